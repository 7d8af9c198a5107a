/*
 * Local labels: the MPLS label a protocol assigns to a prefix. Each
 * (protocol, client) owns at most one label record on the prefix's head;
 * the head keeps them in its rewrite lists sorted by distance, metric and
 * ids, the first being the active label. Each label is also linked on its
 * protocol's local-label queue. Callers hold the table for writing.
 */
#pragma once

#include <stdint.h>

#include "chunk.h"
#include "rib_dtl.h"
#include "rib_path.h"
#include "zumet.h"

struct rib_db_t;
struct rib_route_head_t;
struct rib_route_proto_t;
struct rib_proto_s;
struct rib_client_proto_s;
struct rib_client_s;
struct rib_server_route_history;
struct coprin_rpf_nbr_st;

#define RIB_DTL_LOCAL_LABEL 10u
#define RIB_LOCAL_LABEL_FLAG_PREFER_AIB 0x1u
#define RIB_LOCAL_LABEL_FLAG_WITHHOLD 0x2u
/* Algorithm-label set: a 4-byte header (count first), then up to 256
 * entries of 12 bytes. */
#define RIB_ALGO_LABEL_SET_BYTES 3076u
#define RIB_ALGO_LABEL_MAX 256u
/* A distance that keeps the label's own. */
#define RIB_LOCAL_LABEL_KEEP_DISTANCE 256u

struct rib_route_local_label_t {
    rib_route_local_label_t *next;
    rib_dtl_link_t link;
    uint16_t protoid;
    uint16_t client_id;
    uint8_t stale;
    uint8_t mirrored;
    uint8_t redist_only;
    uint8_t flags;
    uint8_t *algo_labels;
    rib_route_head_t *head;
    uint32_t label;
    uint32_t distance;
    uint32_t metric;
};
static_assert(sizeof(rib_route_local_label_t) <= 72, "a local label fits its pool element");

/* counter may be null. A missing pool stops the process. */
rib_route_local_label_t *rib_route_local_label_create(chunk_t *pool, uint32_t *counter);
void rib_route_local_label_free(rib_route_local_label_t *l, chunk_t *pool, uint32_t *counter);
/* The label of (protocol, client) on the head, else a stale label of the
 * protocol that the client may take over, else null. */
rib_route_local_label_t *rib_route_local_label_find(rib_db_t *db, rib_route_head_t *h, rib_proto_s *proto,
                                                    uint16_t client_id);

/* What a producer asks of a label. algo: the set's count and entries as the
 * route attribute carries them (null or count 0: no set). */
struct rib_local_label_args {
    uint32_t label;
    const uint8_t *algo;
    uint32_t distance;
    bool redist_only_given;
    bool redist_only;
    bool flags_given;
    bool prefer_aib;
    bool withhold;
    uint32_t metric;
};
/* 0, or 0xa2d28200 when no label can be had. */
zumet rib_route_local_label_set(rib_db_t *db, rib_route_head_t *h, rib_proto_s *proto, rib_client_s *client,
                                const rib_local_label_args *a, bool *changed);
/* Deletes the label (found when null); *deleted tells whether one went. */
void rib_route_local_label_delete(rib_db_t *db, rib_route_head_t *h, rib_route_local_label_t *l,
                                  rib_proto_s *proto, uint16_t client_id, bool *deleted);
void rib_route_local_label_list_insert(rib_route_head_t *h, rib_route_local_label_t *l);
void rib_route_local_label_requeue(rib_route_head_t *h, rib_route_local_label_t *l);
void rib_route_local_label_unlink(rib_route_head_t *h, rib_route_local_label_t *l);
/* 1 and the active label when the head's forwarding uses it, else 0. */
int rib_route_head_local_label_get(const rib_route_head_t *h, rib_route_local_label_t **out);
/* After a route's metric changed: its label follows. */
void rib_route_local_label_metric_update_post_path_del(rib_route_proto_t *r, rib_db_t *db);

/* Everything in the head's rewrite lists goes with the head (the route
 * tree's free function and the table's end). */
void rib_route_head_release_rw_lists(rib_db_t *db, rib_route_head_t *h);

/* The local-label part of a route item: label RIB_LABEL_NONE removes the
 * producer's label. list/avail: the item's RPF list and the bytes received
 * for it (null when the item carries none); item_flags: the route flags.
 * Returns 0, -3, -1 or 11; *err gets the error code. */
int rib_server_route_local_label_update(rib_db_t *db, rib_proto_s *proto, rib_client_s *client,
                                        rib_client_proto_s *cproto, const uint8_t *prefix, uint8_t len,
                                        const rib_local_label_args *a, bool proceed_without_label,
                                        uint32_t item_flags, const uint8_t *list, uint64_t avail,
                                        const coprin_rpf_nbr_st **out_rpf, zumet *err,
                                        rib_server_route_history *hist);

/* The local label of a batch route item (wire order): with registration
 * flag 0x80 the producer's label is set or removed and the item's RPF list
 * attached; else a label other than none is logged as a mismatch. A
 * change of the route's label view goes into the item's history hist.
 * Returns the route state: unchanged, or -3, 3 or 1 after a refusal. */
int rib_batch_route_local_label(rib_db_t *db, rib_proto_s *proto, rib_client_s *client, rib_client_proto_s *cproto,
                                const uint8_t *prefix, uint8_t len, const uint8_t *item, const uint8_t *set,
                                uint32_t set_len, const uint8_t *rpf_list, int state, rib_server_route_history *hist);
