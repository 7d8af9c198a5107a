/*
 * BGP extended-community helpers the RIB needs: the cost-community
 * comparison of two community sets. A cost community is an 8-byte extended
 * community of type 0x43, sub-type 0x01: point of insertion (1 byte),
 * community id (1 byte), cost (32-bit, big-endian).
 */
#ifndef BGP_EXTCOMM_H
#define BGP_EXTCOMM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BGP_EXTCOMM_FLAG_COST 0x1u
#define BGP_EXTCOMM_COST_DEFAULT 0x7FFFFFFFu

typedef struct bgp_extcomm_set {
    uint16_t count;
    uint16_t flags; /* bit 0: the set carries a cost community */
    const uint64_t *values; /* each community as 8 wire bytes read big-endian */
} bgp_extcomm_set_t;

/*
 * Compares the cost communities of two sets: for each (point of insertion,
 * community id) present in either set, lowest first, the lower cost wins;
 * a set without that community counts the default cost 0x7FFFFFFF; for a
 * repeated community the lowest cost of the set counts. Negative when a is
 * preferred, positive when b is, 0 when equal. `flags` must be 0.
 */
int bgp_extcomm_cost_compare(const bgp_extcomm_set_t *a, const bgp_extcomm_set_t *b, uint32_t flags);

/* A cost community value. */
uint64_t bgp_extcomm_cost_make(uint8_t poi, uint8_t id, uint32_t cost);

#ifdef __cplusplus
}
#endif

#endif
