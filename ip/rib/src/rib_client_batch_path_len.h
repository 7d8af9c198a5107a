// Bytes an open path add item holds past its fixed part: its attribute set
// and VPN attributes (client core internal).
#pragma once

#include <stdint.h>

uint32_t coprin6_batch_path_extra_len(const uint8_t *path);
uint32_t coprin4_batch_path_extra_len(const uint8_t *path);

struct rib_batch_buffer;
/* True when the open route's RPF list is already written behind its paths:
 * no path may follow it, as the reader takes the route's paths first. */
bool coprin6_batch_rpf_list_written(const rib_batch_buffer *b);
bool coprin4_batch_rpf_list_written(const rib_batch_buffer *b);
