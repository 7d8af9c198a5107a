/*
 * Table infrastructure: typed objects kept in tables, changed through
 * create/modify/delete updates that the library applies by calling the
 * object operations each type registered by position. Deleted objects wait
 * on the instance's deleted list until a sweep destroys them; the library
 * calls the instance's garbage-collection callback when something waits.
 */
#pragma once

#include <stdint.h>

#include "zumet.h"

#define TI_ERR_NO_OPS ((zumet)0xACDB8016u) /* no operations for the type, or a wrong object kind */
#define TI_ERR_INVAL 22u
#define TI_ERR_NOENT 19u
#define TI_ERR_NOMEM 12u /* the instance could not be allocated */
#define TI_MAX_TYPES 64u
#define TI_OP_POSITIONS 29u /* slots 0 to 28 */

/* Operation positions. */
enum ti_op_pos {
    TI_OP_CREATE = 0,
    TI_OP_DESTROY = 1,
    TI_OP_MODIFY = 2,
    TI_OP_DELETE = 3,
    TI_OP_TABLE_GET = 3,
    TI_OP_BIND_CHILD = 4,
    TI_OP_UNBIND_CHILD = 5,
    TI_OP_HAS_CHILDREN = 6,
    TI_OP_LOOKUP_CHILD = 7,
    TI_OP_WALK = 8,
    TI_OP_GET_GE = 12,
    TI_OP_ZOMBIE_CHOICE = 13, /* flag: the list (1) a deleted object waits on, 0 none */
    TI_OP_DELETE_LIST = 14,
    TI_OP_ZOMBIE_LIST = 15,
    TI_OP_ZOMBIE_EXPIRED = 16, /* flag: the zombie may go */
    TI_OP_READY_FOR_SWEEP = 17,
    TI_OP_IS_ENTRY = 24,
    TI_OP_GET_NEXT = 25,
    TI_OP_CHKPT_RECOVER = 26, /* key: the record area, key_len its length, objid */
    TI_OP_CHKPT_ENCODE = 27,  /* obj into the area at result_buf (TI_CHKPT_AREA bytes) */
    TI_OP_CHKPT_ID_SET = 28,  /* obj gets objid */
};

/* Transaction lists. */
#define TI_LIST_ZOMBIE 1u
#define TI_LIST_DELETE 2u

/* Object flags. */
#define TI_FLAG_STALE 0x1u
#define TI_FLAG_CLEAR 0x2u
#define TI_FLAG_DELETE_PENDING 0x4u

/* Walk kinds over a table's children. */
#define TI_WALK_MARK_STALE 3u
#define TI_WALK_SWEEP_STALE 4u
#define TI_WALK_CLEAR 5u

/* The header every object starts with. */
typedef struct ti_obj_hdr {
    uint32_t type;
    struct ti_obj_hdr *parent;
    struct ti_obj_hdr *del_next; /* on the deleted list */
    uint32_t deleted;
    uint32_t flags;  /* TI_FLAG_ */
    uint64_t mod_ms; /* the instance's clock when it became a zombie */
} ti_obj_hdr_t;

/* Table headers add the child type. */
typedef struct ti_table_hdr {
    ti_obj_hdr_t obj;
    uint32_t child_type;
} ti_table_hdr_t;

typedef struct ti_infra *ti_handle_t;

/* One update: the type, its key and parent, whether it carries data, and
 * (out) the object it found or made. */
typedef struct ti_update {
    uint32_t obj_type;
    const void *key;
    uint32_t key_len;
    ti_obj_hdr_t *parent;
    const void *data;
    uint32_t force; /* delete even when the object would stay */
    ti_obj_hdr_t *found;
    uint32_t immediate; /* a delete destroys at once, never a zombie */
} ti_update_t;

/* The argument of every operation: the instance, the update being applied
 * (or null), the object it works on, an object to bind or a key to look
 * for, and (out) an object and a flag. */
typedef struct ti_op_args {
    ti_handle_t ti;
    ti_update_t *update;
    ti_obj_hdr_t *obj;
    ti_obj_hdr_t *child;
    const void *key;
    ti_obj_hdr_t *result;
    int flag;
    int (*walk_fn)(ti_obj_hdr_t *obj, void *ctx);
    void *walk_ctx;
    uint32_t key_len;
    uint64_t objid;    /* checkpoint object id */
    void *result_buf;  /* checkpoint record area to fill */
} ti_op_args_t;
typedef zumet (*ti_op_fn)(ti_op_args_t *a);

typedef struct ti_infra_args {
    uint32_t a, b, c, d;
    void (*gc_cb)(void);
    uint64_t (*now_ms)(void); /* the instance's real clock; null: the system's */
} ti_infra_args_t;

void ti_infra_init_args(ti_infra_args_t *args, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
void ti_infra_set_gc_timer_callback(ti_infra_args_t *args, void (*cb)(void));
void ti_infra_set_clock(ti_infra_args_t *args, uint64_t (*now_ms)(void));
zumet ti_infra_init(const ti_infra_args_t *args, ti_handle_t *out);
/* Destroys what waits on the deleted list; *out becomes null. */
zumet ti_infra_deinit(ti_handle_t *ti);

/* Registers the operation table of a type (TI_OP_POSITIONS entries, null
 * where the type has none). */
zumet ti_register_ops(ti_handle_t ti, uint32_t type, const ti_op_fn *ops);
ti_op_fn ti_op_get(ti_handle_t ti, uint32_t type, uint32_t pos);
/* Calls position pos of type; TI_ERR_NO_OPS when it is missing. */
zumet ti_op_call(ti_handle_t ti, uint32_t type, uint32_t pos, ti_op_args_t *a);

/* Create or modify: a table (no parent) is made when its get operation
 * finds none; a child is looked up in its parent and then modified or
 * created. */
zumet ti_obj_update_handler(ti_handle_t ti, ti_update_t *u, uint32_t table_type, uint32_t flags);
/* Delete: the type's delete operation answers 0 to remove the object;
 * anything else keeps it. Unless the update is immediate, a type whose
 * zombie choice (slot 13) names list 1 keeps the object bound as a zombie
 * (Delete-Pending, aged from now); otherwise it leaves its table and waits
 * on the deleted list (list 2). An update that finds a zombie takes it
 * back. */
zumet ti_obj_delete_handler(ti_handle_t ti, ti_update_t *u, uint32_t table_type);
/* Takes an object off the deleted and zombie lists (its destroy operation
 * does). */
void ti_obj_detach_pending(ti_handle_t ti, ti_obj_hdr_t *obj);
/* Destroys every deleted object whose type's slot 17 (when it has one)
 * says this thread may; the others wait for a later sweep (the
 * garbage-collection callback is called again). How many it destroyed. */
uint32_t ti_nfn_sweep_all_del_txlist(ti_handle_t ti);
uint32_t ti_del_pending(ti_handle_t ti);
uint64_t ti_now_ms(ti_handle_t ti);

/* Zombies (list 1), oldest first. An object made a zombie again is aged
 * from now. Taking it back clears Delete-Pending. */
zumet ti_zombie_add(ti_handle_t ti, ti_obj_hdr_t *obj);
void ti_zombie_remove(ti_handle_t ti, ti_obj_hdr_t *obj);
/* Destroys (slot 1) the zombies of a type: every one with force, else
 * those whose expiry (slot 16) says so, of those slot 17 lets this thread
 * destroy; how many. */
uint32_t ti_zombie_sweep(ti_handle_t ti, uint32_t type, int force);
uint32_t ti_zombie_count(ti_handle_t ti, uint32_t type);
/* Age in seconds of the oldest zombie of the type; 0 without one. */
uint32_t ti_zombie_age_secs(ti_handle_t ti, uint32_t type);

/* Walk of kind 3 (sets Stale on every child), 4 (destroys the Stale ones)
 * or 5 (destroys every one) over the children of a table, through the
 * table's walk (slot 8); a child leaves through its parent's unbind (slot
 * 5) and its destroy (slot 1), which detaches it (ti_obj_detach_pending).
 * A child that an earlier destroy of the walk detached is skipped. How
 * many children it touched in *count. */
zumet ti_obj_walk(ti_handle_t ti, ti_obj_hdr_t *table, uint32_t kind, uint32_t *count);

/*
 * Checkpoint of one object type over the checkpoint service (table name:
 * the type). Each record is an area of TI_CHKPT_AREA bytes that the
 * type's encode operation (slot 27) fills; the type's id operation (slot
 * 28) keeps the record's object id. The first registration of a type,
 * unless TI_CHKPT_NO_RECOVER, hands every record the table holds to the
 * type's recover operation (slot 26); a record it refuses, or one that
 * cannot be read whole, is traced and deleted, and only the others count.
 */
#define TI_CHKPT_AREA 4080u
#define TI_CHKPT_NO_RECOVER 0x1u
#define TI_ERR_CHKPT_NOT_REG ((zumet)0xACDB8018u) /* the type has no checkpoint table */
zumet ti_chkpt_table_register(ti_handle_t ti, uint32_t type, uint32_t capacity, uint32_t version, uint32_t flags);
zumet ti_chkpt_table_unregister(ti_handle_t ti, uint32_t type);
/* Writes the record of obj (its type's table). */
zumet ti_chkpt_add_entry(ti_handle_t ti, ti_obj_hdr_t *obj);
zumet ti_chkpt_delete_entry(ti_handle_t ti, uint32_t type, uint64_t objid);
/* Records of the type (0 when not registered). */
uint32_t ti_chkpt_get_obj_cnt(ti_handle_t ti, uint32_t type);
/* Records refused by recovery since the instance began. */
uint32_t ti_chkpt_refused_cnt(ti_handle_t ti, uint32_t type);
