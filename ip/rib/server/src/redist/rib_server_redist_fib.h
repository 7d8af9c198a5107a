/*
 * Update mode 3: an update group's client reads one table of its
 * registrations into a FIB update buffer (the walk of the change queues
 * from its markers), and one route head becomes one FIB update message.
 */
#pragma once

#include <stdint.h>

#include "fib_upd_msg_encode.h"
#include "rib_client.h"
#include "rib_db.h"
#include "rib_route_pack.h"

struct rib_server_ug_t;
struct rib_route_head_t;
struct rib_route_proto_t;
struct rib_client_redist_table_t;
struct rib_client_redist_t;

struct rib_fib_pack_out {
    uint32_t tableid;
    int prio;           /* change class of the data */
    bool data_packed;   /* any record in the buffer */
    bool caught_parent; /* a child reached its parent everywhere (not yet frozen) */
    bool more;          /* the client still owes data */
    bool converged;     /* the table's end of data went as converged */
    bool out_of_space;  /* the encoder refused what came next */
    uint32_t entries;
    /* Given by the caller: called by the encoder once the buffer is filled,
     * with the global flags present and this record (the counts above set),
     * for the flags to add. */
    uint32_t (*post_encode)(uint32_t present, void *ctx);
    void *post_ctx;
    /* The encoder's line on the buffer as baked, for the send's trace. */
    char xmit[128];
};

/* Packs the client's most urgent out-of-sync table into a FIB update
 * buffer at buf (capacity bytes), marking end of data once the table is in
 * sync. Client held for writing, no other lock. Returns the bytes left. */
int64_t rib_server_redist_pack_fib(rib_client_t *c, uint8_t *buf, int64_t capacity, rib_fib_pack_out *o);

/* Test hold point, null in the product. An ordinary group's walk asks it
 * (released false) before each route head whether to let its table go as
 * for a waiting batch, and when it does calls it again (released true)
 * while the table, its next-hop mutex and the client mutex are let go. */
extern bool (*rib_fib_walk_yield_hook)(uint32_t tableid, bool released);

/* End of data of a table in the FIB buffer b (client mutex held); once
 * the client owes nothing more its notification cycle ends: woken bit,
 * watchdog and the group's data-pending flag cleared. */
void rib_server_mark_eod_for_fib(rib_client_t *c, fib_upd_buf_t *b);

/* The group sent a buffer of the table (group lock held). */
void rib_server_redist_fib_sent(rib_server_ug_t *ug, uint32_t tableid);

/* ---- one route head (rib_server_fib_route.cc) */

/* 1 when the head was encoded or needs no message, 0 when the encoder
 * refused it (nothing stays in the buffer; the walk retries it in the next
 * buffer). cache: a route handle kept across calls (allocated into *cache
 * when empty), or null. t and hist are null for the checker. Paths carry
 * their NHIDs; encapsulation ids are taken with feid_lock (an ordinary
 * group's walk), else only looked up. */
/* A walk pass over a table (held from begin to end) begins or ends on
 * this thread: within it the packer may reuse what it made of a path for
 * an earlier head. */
void rib_server_redist_pack_fib_pass(bool begin);
int rib_server_redist_pack_fib_route(fib_upd_buf_t *b, fib_upd_route_t **cache, rib_route_head_t *h,
                                     rib_client_redist_table_t *t, rib_client_redist_t *hist, uint64_t now,
                                     rib_db_t *db, uint16_t *entries, bool checker, bool feid_lock = false);
/* The protocol routes a head's FIB route is packed from, in order: the
 * routes owning its diversion paths (*type 2) when the head is marked for
 * diversion and its first route carries no route-level diversion mark,
 * else the head's active routes (*type 1). 1 or 2 (0 for a head without
 * routes). A diversion head without a diversion path falls back to the
 * active routes (traced). db may be null: the first route alone. */
int rib_server_fib_proutes_select(rib_db_t *db, const rib_route_head_t *h, const rib_route_proto_t *out[2],
                                  uint8_t *type);
/* rib_server_get_diversion_proutes: rib_route_pack.h. */
/* *out: the first of those routes, or null. 1. */
int rib_server_compute_diversion_paths(rib_db_t *db, const rib_route_head_t *h, const rib_route_proto_t **out);
/* Entries of a message's attribute chains. */
struct fib_attr_counts {
    uint16_t nnh = 0;
    uint16_t sids = 0;
};
struct rib_path_t;
struct rib_sid_list_args;
/* A path's SRv6 SID stack into its FIB path (the SIDs and their format):
 * the number of SIDs added, or -1 when the FIB path cannot hold them. */
int rib_server_redist_pack_fib_srv6_sid_stack(fib_upd_path_t *x, const rib_sid_list_args *sl);
/* The path's attribute chain into its FIB path: NNH entries (addresses and
 * interface indexes; other kinds traced), the SRv6 SID stack, the
 * pseudowire, the via SRv6 SID and its recursion length, the path-grouping
 * id, the tunnel (path flags gain 0x1000000, 0x3000000 for an
 * auto-created one) and the segment-list id; counts grow by what went. 0,
 * or -1 when the chain does not fit a FIB path. */
int rib_server_fib_path_attrs_pack(const rib_path_t *p, fib_upd_path_t *x, uint32_t *path_flags,
                                   fib_attr_counts *counts);

/* Message priority 0..4 of data of change class cls in the table. */
uint32_t rib_redist_priority_to_fundle_priority(uint32_t cls, uint32_t tableid);
