/*
 * Label RPF neighbour lists: the neighbours from which labelled traffic for
 * a prefix is accepted. Each table keeps the distinct lists once, counted
 * by the route heads that use them; a head points at its list through its
 * rewrite-lists record. The database takes its own lock, always inside the
 * table lock.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "avl.h"
#include "rib_dtl.h"
#include "rib_lock.h"
#include "zumet.h"

struct rib_db_t;
struct rib_route_head_t;
struct rib_server_route_mod_args;

/* One neighbour as the batch item carries it (24 bytes). */
struct coprin_rpf_nbr_st {
    uint32_t afi; /* 1 IPv4, 2 IPv6 */
    uint32_t pad; /* not compared */
    uint8_t addr[16];
};
static_assert(sizeof(coprin_rpf_nbr_st) == 24, "RPF neighbour entry is 24 bytes");

#define LABEL_RPF_FLAG_STALE 0x1u
#define LABEL_RPF_FLAG_IPV6 0x2u

struct label_rpf_head_t {
    avl_node_type node;
    uint16_t nbr_count;
    uint16_t flags;
    uint16_t client_id;
    uint32_t ref_count;
    coprin_rpf_nbr_st *nbrs;
};

struct label_rpf_db_t {
    rib_rwlock_t *lock;
    avl_tree tree;
};

struct rib_route_local_label_t;

/* The rewrite lists of a route head; freed when all are empty. The link
 * (kind 16) queues the head on the protocol's RPF-list queue while the
 * head's list belongs to that protocol. */
#define RIB_DTL_RW_LISTS 16u
struct rib_rw_lists_t {
    rib_route_head_t *head;
    rib_route_local_label_t *labels; /* sorted; the first is the active label */
    label_rpf_head_t *rpf;
    rib_dtl_link_t rpf_link;
    uint16_t rpf_protoid; /* the protocol whose queue holds rpf_link */
    /* IID rewrite elements of the head, in the order they came */
    struct rib_server_iid_rw_t *iid_first, *iid_last;
    uint32_t iid_count;
};

/* Head marks. */
#define RIB_HEAD_MARK_RPF 0x0080u       /* bit 7: the head's neighbours went to forwarding */
#define RIB_HEAD_MARK_RPF_KEEP 0x0100u  /* bit 8: the producer keeps the list as it is */

/* Route item flags. */
#define RIB_ITEM_FLAG_RPF 0x40000u
#define RIB_ITEM_FLAG_RPF_KEEP 0x400000u

/* Batch layout of a list: count at byte 1, entries from byte 8. */
#define RIB_RPF_LIST_HEAD 8u

int label_rpf_db_init(label_rpf_db_t *db);
/* Frees whatever lists remain (stale, unreferenced) and the lock. */
void label_rpf_db_destroy(label_rpf_db_t *db);
avl_compare_t label_rpf_nbr_list_compare(const coprin_rpf_nbr_st *a, uint16_t na, const coprin_rpf_nbr_st *b,
                                         uint16_t nb);
avl_compare_t label_rpf_head_compare(const avl_node_type *n1, const avl_node_type *n2);
label_rpf_head_t *label_rpf_head_add(label_rpf_db_t *db, uint16_t client_id, const coprin_rpf_nbr_st *nbrs,
                                     uint16_t count, bool ipv6);
void label_rpf_head_unlink(label_rpf_db_t *db, label_rpf_head_t *h);
void label_rpf_head_flags_set(label_rpf_head_t *h, uint16_t bits);
void label_rpf_head_flags_clear(label_rpf_head_t *h, uint16_t bits);
int label_rpf_head_flags_test(const label_rpf_head_t *h, uint16_t bits);
/* Walks in list order; the caller holds the database lock. */
label_rpf_head_t *label_rpf_db_get_first(label_rpf_db_t *db);
label_rpf_head_t *label_rpf_db_get_next(label_rpf_db_t *db, label_rpf_head_t *h);
/* Marks the lists of the client (0xFFFF: of every client) stale, their
 * counts 0; returns how many. */
uint32_t label_rpf_db_mark_stale(label_rpf_db_t *db, uint16_t client_id);

label_rpf_head_t *rib_route_head_rpf_head_get(const rib_route_head_t *h);
/* Attaches the list of a route item (item flags; the list's bytes, avail
 * of them received) to the head: 0, 0xa2d28000 when the list does not fit
 * the bytes, 0xa2d28200 when it cannot be stored. */
zumet rib_server_route_add_rpf_list(rib_db_t *db, const rib_server_route_mod_args *args, uint16_t client_id,
                                    rib_route_head_t *h, uint32_t item_flags, const uint8_t *list, size_t avail,
                                    const coprin_rpf_nbr_st **out_nbr);
void rib_server_route_delete_rpf_list(rib_db_t *db, rib_route_head_t *h);

/* The head's rewrite lists: made on first use (an empty pool stops the
 * server), the record freed once it holds nothing. */
rib_rw_lists_t *rib_route_head_create_rw_lists(rib_db_t *db, rib_route_head_t *h);
void rib_route_head_free_rw_lists(rib_db_t *db, rib_route_head_t *h);
/* True when the head's record, if any, holds no label, RPF list, queued
 * link or IID entry, and table db holds no SRv6 opcode for the head. */
bool rib_route_head_rw_lists_empty(const rib_db_t *db, const rib_route_head_t *h);
bool rib_route_head_has_rpf_head(const rib_route_head_t *h);
/* The head's route went to forwarding with its label neighbours: marks
 * them sent when it has any. */
void rib_route_head_rpf_mark_sent(rib_route_head_t *h);
bool rib_route_head_rpf_sent(const rib_route_head_t *h);
