/*
 * The IID manager's database: the IID table of producer 10 with its id
 * pool, its context and IID indexes and its out-of-resource state, and the
 * entries with their reference counts and states (live, recovered, stale,
 * zombie). The caller holds the default table and the IID table of the RIB
 * for writing (for reading in the look-ups); the database has no lock of
 * its own.
 *
 * What the server does with a change (queueing the entry's set link,
 * queueing a delete record for consumers, writing and deleting checkpoint
 * records) goes through iidmgr_db_hooks, which the server fills.
 */
#pragma once

#include <stdint.h>

#include "avl.h"
#include "coprin_iid.h"
#include "coprin_srv6.h"
#include "evhist.h"
#include "ti.h"
#include "zumet.h"

#define IIDMGR_PRODUCER 10u
#define IIDMGR_POOL_SIZE 0x3FFFFu /* 262143 */
#define IIDMGR_IID_MIN 0x0A000001u
#define IIDMGR_IID_MAX 0x0A03FFFFu
#define IIDMGR_DEFAULT_HOLD_MS 180000u
/* Object types of the IID table and its entries in the table
 * infrastructure. */
#define IIDMGR_TI_TABLE 13u
#define IIDMGR_TI_ENTRY 14u

#define IIDMGR_ERR_INVALID_ARG ((zumet)0xa2d28000u)
#define IIDMGR_ERR_NOT_FOUND ((zumet)0x42d2bc00u)
#define IIDMGR_ERR_STANDBY_NOT_POPULATED ((zumet)0x42d2c200u)
#define IIDMGR_ERR_INVALID_REQ ((zumet)0x42d2c400u)
#define IIDMGR_ERR_OUT_OF_IIDS ((zumet)0x42d2c600u)
#define IIDMGR_ERR_NO_PRODUCER ((zumet)0x4cdb8002u)
/* A look-up by context that found nothing. */
#define IIDMGR_CTX_NOT_FOUND ((zumet)2)

/* Entry flags. */
#define IIDMGR_FLAG_STALE 0x1u
#define IIDMGR_FLAG_CLEAR 0x2u
#define IIDMGR_FLAG_DELETE_PENDING 0x4u
static_assert(IIDMGR_FLAG_STALE == TI_FLAG_STALE && IIDMGR_FLAG_CLEAR == TI_FLAG_CLEAR &&
                  IIDMGR_FLAG_DELETE_PENDING == TI_FLAG_DELETE_PENDING,
              "the entry's flags are its object flags");

/* Out-of-resource states. */
#define IIDMGR_OOR_GREEN 0u
#define IIDMGR_OOR_YELLOW 1u
#define IIDMGR_OOR_RED 2u

struct iidmgr_table_t;

/* The IID and its prefix, as every allocation and look-up returns them. */
struct coprin_iid_info {
    uint32_t iid;
    uint32_t reserved;
    coprin_iid_prefix_t prefix;
};
typedef coprin_iid_info coprin_iid_info_t;

/* A link of the server's change queues (the entry's set link; bit 0 of
 * type: queued, the kind above it). */
struct iidmgr_link_t {
    void *next;
    void *prev;
    uint16_t type;
    uint8_t index;
};

struct iidmgr_entry_t {
    ti_obj_hdr_t hdr; /* object type 14; its flags are the entry's (IIDMGR_FLAG_) */
    uint64_t mod_ms; /* zombie age counts from it */
    iidmgr_table_t *parent;
    iidmgr_link_t set_link;
    avl_node_type ctx_node;
    coprin_iid_req_t ctx;
    avl_node_type iid_node;
    uint32_t iid;
    coprin_iid_prefix prefix;
    int32_t refcount;
    uint64_t create_stamp;
    uint64_t chkpt_id;
    evh_hist_t hist; /* of the class "IIDMGR-IID-EVENT-CLASS" */
};

struct iidmgr_table_t {
    ti_table_hdr_t hdr; /* object type 13, children of type 14 */
    uint32_t producer;
    uint64_t *pool; /* bit i set: pool index i in use */
    avl_tree ctx_index;
    avl_tree iid_index;
    uint32_t iidt_max_iids;
    uint32_t iidt_free_iids;
    uint32_t yellow_threshold;
    uint32_t green_threshold;
    uint32_t oor_state;
    uint32_t oor_counts[3];
    uint32_t entries;
};

/* Add or look-up request: producer (10), context. */
struct iidmgr_add_req_t {
    uint32_t producer;
    uint32_t reserved;
    coprin_iid_req_t ctx;
};
/* Delete request: kind 1 by context (with producer), kind 2 by IID. */
struct iidmgr_del_req_t {
    uint32_t kind;
    uint32_t reserved;
    uint32_t value; /* IID (kind 2) or producer (kind 1) */
    uint32_t reserved2;
    coprin_iid_req_t ctx;
};

struct iidmgr_db_hooks_t {
    /* The entry's set link goes to the tail of its table's change queue. */
    void (*set_queued)(iidmgr_entry_t *e);
    /* A destroyed entry's set link leaves its queue. */
    void (*set_unqueued)(iidmgr_entry_t *e);
    /* A destroyed entry's update for consumers (not on a standby). */
    void (*deleted)(const iidmgr_entry_t *e, const coprin_iid_update_t *u);
    /* Checkpoint record of a new entry (its id, 0 on failure) and its removal. */
    uint64_t (*chkpt_add)(const iidmgr_entry_t *e);
    void (*chkpt_delete)(const iidmgr_entry_t *e);
    bool (*is_standby)();
    uint64_t (*now_ms)();
    /* A large-SID-stack entry is destroyed: its internal route goes. */
    void (*lss_destroyed)(const iidmgr_entry_t *e);
    uint16_t local_iid_protoid;
    /* The IID table goes: the delete records still queued for consumers
     * go with it. */
    void (*table_destroyed)();
    /* Whether this thread holds the IID table (0) or the default IPv6
     * table (1); without it, the database alone holds both. */
    bool (*slot_held)(int which);
};
extern iidmgr_db_hooks_t iidmgr_db_hooks;

/* Event types of an entry's history. */
#define IIDMGR_EVT_CREATE 1u
#define IIDMGR_EVT_MODIFY 2u
#define IIDMGR_EVT_DELETE 3u
#define IIDMGR_EVT_REF_INC 4u
#define IIDMGR_EVT_REF_DEC 5u
/* The class "IIDMGR-IID-EVENT-CLASS" (idempotent; entries made before it
 * keep no history) and its end. */
zumet iidmgr_evh_class_init();
void iidmgr_evh_class_destroy();
const evh_class_t *iidmgr_evh_class();

/* Start-up: producer 10's table (idempotent); iidmgr_db_destroy frees it
 * and every entry without telling consumers. */
zumet iidmgr_db_init();
void iidmgr_db_destroy();
iidmgr_table_t *iidmgr_db_table();

/* Context order of the context index: <0, 0, >0. */
int iidmgr_entry_ctx_cmp(const coprin_iid_req_t *a, const coprin_iid_req_t *b);

zumet iidmgr_add_iid(const iidmgr_add_req_t *req, coprin_iid_info_t *out);
/* An entry with exactly this IID (from the active or a checkpoint). */
zumet iidmgr_sync_add_iid(const iidmgr_add_req_t *req, uint32_t iid, uint32_t *out);
/* A recovered entry: Stale, count 0, the old checkpoint id kept. */
zumet iidmgr_recover_iid(const coprin_iid_req_t *ctx, uint32_t iid, uint64_t chkpt_id);
zumet iidmgr_lookup_iid_by_ctx(const coprin_iid_req_t *ctx, uint32_t producer, coprin_iid_info_t *out);
zumet iidmgr_lookup_iid_by_ctx_info(const iidmgr_add_req_t *req, coprin_iid_info_t *out);
zumet iidmgr_lookup_iid_by_value(uint32_t iid, coprin_iid_info_t *out);
iidmgr_entry_t *iidmgr_entry_by_value(uint32_t iid);
zumet iidmgr_delete_iid(const iidmgr_del_req_t *req, int immediate, uint32_t *out);
zumet iidmgr_delete_iid_by_value(uint32_t iid, int immediate);
void iidmgr_entry_mark_by_ctx(const iidmgr_add_req_t *req, int set);

/* Entries in IID order (the caller holds the lock). */
iidmgr_entry_t *iidmgr_entry_first();
iidmgr_entry_t *iidmgr_entry_next(const iidmgr_entry_t *e);

/* The table infrastructure's walks 3 (mark stale), 4 (sweep stale) and 5
 * (clear) over every entry of producer 10. */
void iidmgr_rib_master_close();
void iidmgr_sweep_all_stale_iid();
void iidmgr_clear_all_iids();
/* Zombies wait on the table infrastructure's zombie list (type 14).
 * force: every zombie; else those past the hold time. */
void iidmgr_sweep_zombies(int force);
uint32_t iidmgr_zombie_count();
/* Age in seconds of the oldest zombie (0 without one). */
uint32_t iidmgr_zombie_age_secs();
/* The instance the entries live in: the server's, or (for the database
 * alone) one of its own made by iidmgr_db_init; the operations of type 14
 * are registered in it on first use. */
ti_handle_t iidmgr_db_ti();
/* The entry of an object of type 14, else null. */
inline iidmgr_entry_t *iidmgr_entry_of(ti_obj_hdr_t *o)
{
    return o && o->type == IIDMGR_TI_ENTRY ? reinterpret_cast<iidmgr_entry_t *>(o) : nullptr;
}
zumet iidmgr_entry_ti_register(ti_handle_t ti);

/* An IID change as the table infrastructure hands it to the entry
 * operations. */
struct iidmgr_update_t {
    coprin_iid_req_t ctx;
    uint32_t producer;
    uint32_t iid;      /* operation 2 */
    uint64_t chkpt_id; /* recovered entries */
    uint32_t op;       /* 1 allocate, 2 set the given IID */
    uint32_t recovered;
    uint32_t iid_given; /* must be set for operation 2 */
    coprin_iid_info_t *result;
};
/* The key of the IID table's look-ups (type 13 positions 7, 12, 25): by
 * IID when it is not 0, else by context; the change it is looked up for,
 * when there is one. */
struct iidmgr_key_t {
    iidmgr_table_t *table;
    uint32_t iid;
    uint32_t reserved;
    coprin_iid_req_t ctx;
    iidmgr_update_t *update;
};
/* Applies a change to producer 10's table through the table
 * infrastructure: add 1 an update (allocate or set: the table's look-up,
 * then the entry's modify or create), add 0 a delete of the entry by
 * context (operation 1) or IID (operation 2), immediate or a zombie. The
 * invalid-argument code without the producer's table. */
zumet iidmgr_iid_update_apply(int add, iidmgr_update_t *u, int immediate);
/* The IID table's show operations (type 13 positions 18 to 24), kept and
 * registered with the table's other operations; null clears them. */
zumet iidmgr_table_show_ops_set(const ti_op_fn *ops);

uint32_t iidmgr_oor_state_get();
/* Hold time of zombies in ms (0: deletes are immediate). */
void iidmgr_holdtime_ms_set(uint32_t ms);
uint32_t iidmgr_holdtime_ms_get();
/* The process-wide maximum: 0 with the previous maximum in *prev, or 22
 * for a count above the pool or not above the IIDs in use. */
zumet iidmgr_test_max_iids_set(uint64_t count, uint32_t *prev);
void iidmgr_test_max_iids_reset();
