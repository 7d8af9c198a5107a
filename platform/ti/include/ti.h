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
#define TI_OP_POSITIONS 26u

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
    TI_OP_IS_ENTRY = 24,
    TI_OP_GET_NEXT = 25,
};

/* The header every object starts with. */
typedef struct ti_obj_hdr {
    uint32_t type;
    struct ti_obj_hdr *parent;
    struct ti_obj_hdr *del_next; /* on the deleted list */
    uint32_t deleted;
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
} ti_op_args_t;
typedef zumet (*ti_op_fn)(ti_op_args_t *a);

typedef struct ti_infra_args {
    uint32_t a, b, c, d;
    void (*gc_cb)(void);
} ti_infra_args_t;

void ti_infra_init_args(ti_infra_args_t *args, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
void ti_infra_set_gc_timer_callback(ti_infra_args_t *args, void (*cb)(void));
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
/* Delete: the type's delete operation answers 0 to remove the object,
 * which then waits on the deleted list; anything else keeps it. */
zumet ti_obj_delete_handler(ti_handle_t ti, ti_update_t *u, uint32_t table_type);
/* Takes an object off the deleted list (its destroy operation does). */
void ti_obj_detach_pending(ti_handle_t ti, ti_obj_hdr_t *obj);
/* Destroys every deleted object; how many. */
uint32_t ti_nfn_sweep_all_del_txlist(ti_handle_t ti);
uint32_t ti_del_pending(ti_handle_t ti);
