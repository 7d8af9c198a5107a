/*
 * NHID records of the update stream: a client that reads the table learns
 * which next-hop ids exist (with their FIB encapsulation id) and which go.
 */
#pragma once

#include <stdint.h>

#include "rib_client.h"
#include "zumet.h"

#define RIB_UPD_NHID 19u
#define RIB_MSG_KIND_NHID 49u
#define RIB_PRIORITY_NHID_ADD 2u

/* The key of an NHID entry as the record carries it. */
struct rib_nhid_encap_key_t {
    uint32_t tableid;
    uint8_t nh[16]; /* next hop, sent as address family 2 */
    uint32_t ifh;
    uint32_t feature_type;
};

/* One NHID record at dst for the change class cls (2: the NHID is added,
 * carrying its FIB encap id; any other class: it goes). 0 with *left
 * lowered, 0x42D29200 when it does not fit (nothing written). */
zumet rib_server_nhid_pack_encap_id(rib_client_t *c, uint32_t tableid, uint32_t cls, const rib_nhid_encap_key_t *key,
                                    uint64_t feid, uint8_t *dst, int64_t *left);
