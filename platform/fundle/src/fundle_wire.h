// Packets of the bulk download, both directions (fundle.h gives them).
#pragma once

#include <stddef.h>
#include <stdint.h>

void fundle_put_header(uint8_t *p, uint32_t type, uint32_t len);
void fundle_put_data_header(uint8_t *p, uint32_t len, uint32_t ug, uint32_t tableid, uint32_t seq, uint32_t prio);
void fundle_patch_data_header(uint8_t *p, uint32_t len, uint32_t seq);
void fundle_put32(uint8_t *p, uint32_t v);
