// Byte helpers shared by both sides of the checks.
#pragma once

#include <stdint.h>

void rt_check_wire_header(uint8_t *p, uint32_t type, uint32_t len);
void rt_check_wire_put32(uint8_t *p, uint32_t v);
uint32_t rt_check_wire_get32(const uint8_t *p);
