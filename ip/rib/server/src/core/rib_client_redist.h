/*
 * Redistribution state of a client: one record per redistributing client
 * with a table record per table it reads and, for per-protocol
 * redistribution, an entry per protocol. The records carry the client's
 * change-queue markers and the out-of-sync levels that order what
 * redistribution still owes the client. Every change runs under the
 * owning client's mutex.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "avl.h"
#include "rib_client.h"
#include "rib_dtl.h"

#define RIB_REDIST_LEVELS 14         /* levels 0..13 */
#define RIB_REDIST_LIST_INSYNC 14    /* list of tables fully in sync */
#define RIB_REDIST_MAGIC 0x0F00F00Du
#define RIB_REDIST_MAGIC_UNINIT 0x0F00F000u
#define RIB_REDIST_OPAQUE_TYPES 22
#define RIB_REDIST_OPAQUE_ALL 0x3FEFFFu
#define RIB_CLIENT_REDIST_TBL_SEND_PROTO_IDS 0x4u
#define RIB_CLIENT_REDIST_TBL_PROTO_IDS_OWED 0x8u
#define RIB_CLIENT_REDIST_TBL_AUTO_PROTO_REG 0x100u
#define RIB_CLIENT_REDIST_TBL_AUTO_REG_OWED 0x200u
#define RIB_REDIST_HIST_FUNDLE 100000u
#define RIB_REDIST_HIST_CLIENT 5000u
#define RIB_REDIST_HIST_FALLBACK 1000u

/* Registration option bits (coprin_proto_redist_flags). */
#define RIB_REDIST_OPT_CONVERGE_AGAIN 0x4u
#define RIB_REDIST_OPT_RCMD 0x20u
#define RIB_REDIST_OPT_PROTO_IDS 0x80u
#define RIB_REDIST_OPT_FIB_OR_OPAQUE 0x100u
/* For another RIB process (client names "coprin4", "coprin6") only. */
#define RIB_REDIST_OPT_QUARANTINE 0x200u
#define RIB_REDIST_OPT_ENCAP_KEYS 0x400u
#define RIB_REDIST_OPT_NO_PATH_CAP 0x800u
#define RIB_REDIST_PROTO_COPY_BITS 0x8000107Au

struct rib_client_redist_table_t;

struct rib_client_redist_table_proto_t {
    rib_dtl_link_t marker; /* kind 2, on the protocol's change queue */
    rib_client_t *client;
    rib_client_redist_table_proto_t *next;
    uint16_t protoid;
    rib_client_redist_table_t *table;
    uint16_t mode;
    uint8_t priority;
    uint8_t insync;
    uint32_t flags; /* redistribution option bits of the registration */
    rib_stats_redist_t stats; /* route updates of this protocol */
};

struct rib_client_redist_table_t {
    rib_dtl_link_t link; /* on one of the 15 lists */
    avl_node_type tree_node; /* in the client's tree, by table id */
    rib_dtl_link_t protoid_marker; /* kind 15 */
    uint32_t init_magic;
    rib_client_t *client;
    rib_client_redist_table_proto_t *protos;
    rib_client_redist_table_t *parent;
    /* Registrations that inherit from this one, linked through next_child
     * (table write lock). */
    rib_client_redist_table_t *children;
    rib_client_redist_table_t *next_child;
    uint32_t child_refcount;
    uint32_t priority_outsync;
    uint32_t tableid;
    uint16_t update_mode;
    uint32_t caught_up_with_parent;
    uint32_t flags;
    uint32_t opaque_flags;
    uint32_t opaque_consumer; /* opaque data wanted (beside a protocol list or alone) */
    uint32_t opaque_registered; /* its markers are on the opaque queues */
    rib_dtl_link_t auto_reg_marker; /* kind 26 */
    /* The protocol id of the last automatic-registration request: the
     * source of the routes of subscriber registrations. */
    uint16_t auto_reg_protoid;
    uint32_t opaque_insync_mask;
    uint32_t num_proto_redist_outsync;
    uint8_t list; /* the list it is on */
    uint32_t entries_packed; /* records packed for it */
    /* The table's version when its markers went in: a head changed since
     * may be one the first walk sent while it still had routes. */
    uint64_t walk_from_version;
    rib_stats_redist_t stats; /* opaque updates of the table */
    struct {
        uint32_t marker_init_magic;
        uint32_t opaque_init_magic;
        rib_dtl_link_t route_markers[12];
        rib_dtl_link_t opaque_markers[RIB_REDIST_OPAQUE_TYPES];
    } complete_table;
};

/* One route record the client was sent, in its route-history ring. */
struct rib_client_redist_hist_route_t {
    uint8_t prefix[16];
    uint8_t prefix_length;
    uint8_t priority; /* the head's class; 14 for a withdrawal */
    uint16_t protoid;
    uint32_t distance; /* 0xff for a withdrawal */
    uint32_t metric;   /* 0xffffffff for a withdrawal */
    uint32_t local_label;
    uint32_t route_flags;
    uint16_t num_paths;
    uint16_t num_nnh;
    uint16_t num_sids;
    uint16_t update_mode;
    uint32_t tableid;
    uint16_t head_flags;
    uint8_t eod; /* set on the entry before an end of data */
    uint8_t eod_value;
    uint64_t time;
    uint64_t aft_txn_id;
    uint16_t *deleted_path_ids; /* only when asked for; owned by the entry */
    uint16_t num_deleted_path_ids;
};

/* One opaque the client was sent (or passed over) of the opaque history. */
struct rib_client_redist_opaque_hist_t {
    uint32_t type;
    uint32_t key_len;
    uint8_t *key; /* copy ("OPAQUE HIST KEY") */
    uint32_t deleted;
    uint64_t time_sent;
    uint32_t tableid;
    uint32_t data_len;
};

struct rib_client_redist_t {
    rib_client_t *client;
    rib_dtl_queue_t redist_table_list[RIB_REDIST_LEVELS + 1];
    uint32_t num_tables_outsync;
    uint16_t num_tables;
    avl_tree table_tree; /* the table registrations by table id */
    uint32_t hist_count;
    uint32_t hist_index; /* next entry written */
    uint32_t hist_used;  /* entries written, up to hist_count */
    /* Some entry was given deleted path ids: until then an entry is
     * written without being read, so a page of the ring is first touched
     * by a write (a first read maps a page that the write must copy, with a
     * TLB flush on every CPU). It fills the hole before the pointer. */
    bool hist_ids_given;
    rib_client_redist_hist_route_t *hist;
    uint32_t opaque_hist_count;
    uint32_t opaque_hist_index; /* next entry written */
    rib_client_redist_opaque_hist_t *opaque_hist;
    rib_stats_redist_t stats; /* SRv6 updates of the client */
};

/* Route-history sizes applied to later allocations (configuration). */
void rib_client_redist_hist_sizes_set(uint32_t fundle, uint32_t client);

/* Zero-filled memory; failure logs ERR_MEM_ALLOC and stops the server. */
void *rib_malloc(size_t size, const char *what);
/* The same where the caller can refuse its step: failure logs
 * GENERIC_ERROR with the allocation's name and answers null. */
void *rib_try_malloc(size_t size, const char *what);
[[noreturn]] void rib_log_mem_alloc_failure(const char *what, size_t size);

rib_client_redist_t *rib_client_redist_alloc(rib_client_t *c, int with_opaque_hist);
/* 0 without redistribution state, else 1. */
int rib_client_redist_opaque_hist_alloc(rib_client_t *c, int on);
/* Adds an opaque to the client's history ring (client mutex held); no-op
 * without a history. */
void rib_client_redist_opaque_hist_add(rib_client_redist_t *r, uint32_t tableid, uint32_t type, const uint8_t *key,
                                       uint32_t key_len, uint32_t deleted, uint32_t data_len, uint64_t now);
/* Frees the state once no table is left; clears the client's pointer. */
void rib_client_redist_free(rib_client_redist_t **slot);

rib_client_redist_table_t *rib_client_redist_table_create(rib_client_redist_t *r, uint32_t tableid, uint16_t mode,
                                                          uint32_t opaque_flags, int at_head, int init_route_markers);
rib_client_redist_table_t *rib_redist_tinfo_find(rib_client_redist_t *r, uint32_t tableid);
/* Order of the client's table registrations: by table id. */
avl_compare_t rib_redist_avl_compare_tinfo(const avl_node_type *a, const avl_node_type *b);
void rib_client_redist_remove_table(rib_client_redist_t *r, rib_client_redist_table_t *t);

/* Neither a protocol list nor opaque data: the whole table. */
bool rib_client_redist_is_full_table(const rib_client_redist_table_t *t);
/* No class out of sync, and either a protocol list alone or every opaque
 * type in sync. */
bool rib_client_redist_table_is_insync(const rib_client_redist_table_t *t);
/* The most urgent class out of sync (the lowest), 14 when none. */
int rib_client_tinfo_get_highest_outsync(const rib_client_redist_table_t *t);

void rib_client_redist_table_outsync(rib_client_redist_table_t *t, int level);
/* 1 when the table moved to another list. */
int rib_client_redist_table_insync(rib_client_redist_table_t *t, int level);

rib_client_redist_table_proto_t *rib_client_redist_table_proto_create(rib_client_redist_table_t *t, uint16_t protoid,
                                                                      uint16_t mode, uint8_t priority);
rib_client_redist_table_proto_t *rib_client_redist_table_proto_find(rib_client_redist_table_t *t, uint16_t protoid);
void rib_client_redist_table_proto_remove(rib_client_redist_table_t *t, uint16_t protoid);
void rib_client_redist_table_proto_outsync(rib_client_redist_table_proto_t *p);
void rib_client_redist_table_proto_insync(rib_client_redist_table_proto_t *p);
void rib_client_tinfo_set_protoid_outsync(rib_client_redist_table_t *t);
void rib_client_tinfo_set_protoid_insync(rib_client_redist_table_t *t);
void rib_client_tinfo_set_auto_proto_reg_outsync(rib_client_redist_table_t *t);
void rib_client_tinfo_set_auto_proto_reg_insync(rib_client_redist_table_t *t);
void rib_client_tinfo_set_optype_outsync(rib_client_redist_table_t *t, rib_dtl_link_t *opaque_marker);
void rib_client_tinfo_set_optype_insync(rib_client_redist_table_t *t, rib_dtl_link_t *opaque_marker);
rib_client_redist_table_t *rib_client_redist_table_from_opaque_marker(rib_dtl_link_t *l);
/* The client a marker (kinds 2, 3, 6, 15, 26) belongs to. */
rib_client_t *rib_client_from_marker(rib_dtl_link_t *l);

/* When a table's start-up ends: each redistributing client (not "fundle")
 * whose first record of the table has protocol entries gets its first
 * entry out of sync and a critical wake. 0 to keep walking. */
int rib_client_check_redist_converge(rib_client_t *c, void *tableid);
void rib_client_startup_redist_complete(uint32_t tableid);
