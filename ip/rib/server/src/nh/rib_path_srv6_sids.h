/*
 * A path's SRv6 SIDs as next-hop ids and encapsulation ids key them: the
 * list among the attributes its producer gave (the one live paths carry),
 * else the SID list of its attribute chain; for its via-SRv6-SID the
 * chain's value first. Table held.
 */
#pragma once

#include <stdint.h>

#include "rib_route_proto_path.h"
#include "rib_vpn_attr.h"

struct rib_path_instance_t;

struct rib_path_sids_t {
    const rib_srv6_sid_list_t *chain; /* the chain's list, else null */
    rib_sid_list_args given;          /* else the producer's */
};

/* False when the path carries no SID list. */
bool rib_path_sids_get(const rib_path_instance_t *path, rib_path_sids_t *out);
/* The SIDs (carriers) the list says it holds, before any cut. */
uint32_t rib_path_sids_count(const rib_path_sids_t *s);
/* The list's SRv6 encapsulation (headend) function. */
uint32_t rib_path_sids_encap_func(const rib_path_sids_t *s);
/* SID i: its 16 bytes followed by 8 more, its length in bits first; null
 * for a missing carrier or past the list. format: the SID's format. */
const uint8_t *rib_path_sids_at(const rib_path_sids_t *s, uint32_t i, uint32_t *format);
/* The via-SRv6-SID: 16 bytes, then its length in bits; null without. */
const uint8_t *rib_path_via_srv6_sid_get(const rib_path_instance_t *path);
