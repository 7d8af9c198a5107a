// Bytes an open path add item holds past its fixed part: its attribute set
// and VPN attributes (client core internal).
#pragma once

#include <stdint.h>

uint32_t coprin6_batch_path_extra_len(const uint8_t *path);
uint32_t coprin4_batch_path_extra_len(const uint8_t *path);
