// Typed attribute sets of route and path items, and the orders the server
// expects of next-next-hop and algorithm-label sets (client core internal).
#pragma once

#include <stdint.h>

#include "zumet.h"

// Appends an entry (host order) to a set of *set_len bytes: 1, also for a
// missing value (nothing added); 0 for a type already in the set, a type
// outside 1..18 or type 8. The caller checks the room.
int rib_copy_var_attr_set(uint8_t *set, uint16_t *set_len, uint8_t type, const void *value, uint16_t len);
// Next-next-hops (count at 0, 8-byte entries from 4): interface indexes
// (type 2) first by value, then addresses (1), then the rest. 0, or
// 0xa2d28000 for a missing set.
zumet rib_sort_path_attr_type_nnh_set(void *set);
// Algorithm labels (count at 2, 12-byte entries from 4): by algorithm (the
// byte at 3), then label; equal entries keep their order. 0, or 0xa2d28000
// for a missing set. A C call, which libcoprin exports (RIB_EXPORT_SORTS).
#ifdef RIB_EXPORT_SORTS
#define RIB_SORT_API __attribute__((visibility("default")))
#else
#define RIB_SORT_API
#endif
extern "C" RIB_SORT_API zumet rib_sort_algo_label_set(void *set);

struct rib_batch_buffer;
// A route entry of type 13 to 18 of the route opened in steps (results of
// the route setters).
int rib_batch_buffer_route_set_attr_array(rib_batch_buffer *b, uint8_t type, const void *v, uint16_t len);
