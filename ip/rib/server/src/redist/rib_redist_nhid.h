/*
 * NHID records of the update stream: a client that reads the table learns
 * which next-hop ids exist (with their FIB encapsulation id) and which go.
 */
#pragma once

#include <stdint.h>

#include "rib_client.h"
#include "rib_dtl.h"
#include "zumet.h"

#define RIB_UPD_NHID 19u
#define RIB_MSG_KIND_NHID 49u
/* Change priorities: the index of a table's change queues, in order of
 * urgency (14 and 15 are not queues a reader walks). */
enum rib_route_priority_t {
    RIB_PRIORITY_PROTOIDS = 0,
    RIB_PRIORITY_OPAQUE = 1,
    RIB_PRIORITY_NHID_ADD = 2,
    RIB_PRIORITY_LOCAL = 3,
    RIB_PRIORITY_CONNECTED = 4,
    RIB_PRIORITY_NON_RECURSIVE_CRITICAL = 5,
    RIB_PRIORITY_NON_RECURSIVE_HIGH = 6,
    RIB_PRIORITY_NON_RECURSIVE_MEDIUM = 7,
    RIB_PRIORITY_NON_RECURSIVE_LOW = 8,
    RIB_PRIORITY_STATIC = 9,
    RIB_PRIORITY_RECURSIVE = 10, /* to 12 */
    RIB_PRIORITY_NHID_DEL = 13,
    RIB_PRIORITY_UNKNOWN = 14,
    RIB_PRIORITY_NHID_PENDING = 15,
};
/* Link type of an NHID entry on a table's change queues. */
#define RIB_DTL_NHID 12u
/* FIB encap ids that mean none: invalid, and not obtained. */
#define RIB_NHID_FEID_NONE ((int64_t)-1)
#define RIB_NHID_FEID_PENDING ((int64_t)-2)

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

struct rib_db_t;

/* The table walk at an NHID link (class cls; the entry is the next-hop
 * side's, rib_server_nhid.h): an entry without a FIB encap id is passed
 * over; otherwise its record is packed at *pos (moved on).
 * Returns 1 when a record was packed, 0 when the entry was passed over,
 * -1 when it did not fit (the walk stops before it). Either way the
 * table's collector is scheduled. Table locked, client mutex held. */
int rib_server_redist_nhid_step(rib_client_t *c, rib_db_t *db, uint32_t tableid, uint32_t cls, rib_dtl_link_t *l,
                                uint8_t **pos, int64_t *left);
