// Table infrastructure: operation tables by type, update and delete
// dispatch, the deleted list and its sweep.
#include "ti.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>

struct ti_infra {
    ti_infra_args_t args;
    ti_op_fn ops[TI_MAX_TYPES][TI_OP_POSITIONS];
    bool registered[TI_MAX_TYPES];
    std::mutex mu;  // the deleted list
    ti_obj_hdr_t *del_head;
    uint32_t del_count;
};

void ti_infra_init_args(ti_infra_args_t *args, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    memset(args, 0, sizeof *args);
    args->a = a;
    args->b = b;
    args->c = c;
    args->d = d;
}

void ti_infra_set_gc_timer_callback(ti_infra_args_t *args, void (*cb)(void)) { args->gc_cb = cb; }

zumet ti_infra_init(const ti_infra_args_t *args, ti_handle_t *out)
{
    if (!args || !out)
        return TI_ERR_INVAL;
    auto *ti = new (std::nothrow) ti_infra{};
    if (!ti)
        return TI_ERR_NOMEM;
    ti->args = *args;
    *out = ti;
    return 0;
}

zumet ti_infra_deinit(ti_handle_t *ti)
{
    if (!ti || !*ti)
        return TI_ERR_INVAL;
    ti_nfn_sweep_all_del_txlist(*ti);
    delete *ti;
    *ti = nullptr;
    return 0;
}

zumet ti_register_ops(ti_handle_t ti, uint32_t type, const ti_op_fn *ops)
{
    if (!ti || !ops || type >= TI_MAX_TYPES)
        return TI_ERR_INVAL;
    memcpy(ti->ops[type], ops, sizeof ti->ops[type]);
    ti->registered[type] = true;
    return 0;
}

ti_op_fn ti_op_get(ti_handle_t ti, uint32_t type, uint32_t pos)
{
    if (!ti || type >= TI_MAX_TYPES || pos >= TI_OP_POSITIONS || !ti->registered[type])
        return nullptr;
    return ti->ops[type][pos];
}

zumet ti_op_call(ti_handle_t ti, uint32_t type, uint32_t pos, ti_op_args_t *a)
{
    ti_op_fn fn = ti_op_get(ti, type, pos);
    if (!fn)
        return TI_ERR_NO_OPS;
    a->ti = ti;
    return fn(a);
}

zumet ti_obj_update_handler(ti_handle_t ti, ti_update_t *u, uint32_t table_type, uint32_t flags)
{
    (void)flags;
    if (!ti || !u)
        return TI_ERR_INVAL;
    u->found = nullptr;
    ti_op_args_t a{};
    a.update = u;
    a.key = u->key;
    if (!u->parent) {
        // A table: made once.
        zumet rc = ti_op_call(ti, u->obj_type, TI_OP_TABLE_GET, &a);
        if (rc != 0)
            return rc;
        if (a.flag) {
            u->found = a.result;
            return 0;
        }
        a = ti_op_args_t{};
        a.update = u;
        return ti_op_call(ti, u->obj_type, TI_OP_CREATE, &a);
    }
    if (u->parent->type != table_type)
        return TI_ERR_INVAL;
    a.obj = u->parent;
    zumet rc = ti_op_call(ti, table_type, TI_OP_LOOKUP_CHILD, &a);
    if (rc != 0)
        return rc;
    ti_obj_hdr_t *existing = a.result;
    a = ti_op_args_t{};
    a.update = u;
    a.key = u->key;
    if (existing) {
        u->found = existing;
        a.obj = existing;
        return ti_op_call(ti, u->obj_type, TI_OP_MODIFY, &a);
    }
    return ti_op_call(ti, u->obj_type, TI_OP_CREATE, &a);
}

namespace {
void ti_defer_destroy(ti_handle_t ti, ti_obj_hdr_t *obj)
{
    void (*cb)(void) = nullptr;
    {
        std::lock_guard<std::mutex> g(ti->mu);
        if (obj->deleted)
            return;
        obj->deleted = 1;
        obj->del_next = ti->del_head;
        ti->del_head = obj;
        ti->del_count++;
        cb = ti->args.gc_cb;
    }
    if (cb)
        cb();
}
}  // namespace

zumet ti_obj_delete_handler(ti_handle_t ti, ti_update_t *u, uint32_t table_type)
{
    if (!ti || !u)
        return TI_ERR_INVAL;
    u->found = nullptr;
    ti_op_args_t a{};
    a.update = u;
    a.key = u->key;
    if (!u->parent) {
        zumet rc = ti_op_call(ti, u->obj_type, TI_OP_TABLE_GET, &a);
        if (rc != 0 || !a.flag)
            return rc;
        u->found = a.result;
        ti_defer_destroy(ti, a.result);
        return 0;
    }
    if (u->parent->type != table_type)
        return TI_ERR_INVAL;
    a.obj = u->parent;
    zumet rc = ti_op_call(ti, u->obj_type, TI_OP_DELETE, &a);
    if (rc != 0 || !u->found)
        return rc == TI_ERR_INVAL && u->found ? 0 : rc;
    // The object leaves its table now; it is freed by the sweep.
    ti_op_args_t ub{};
    ub.obj = u->parent;
    ub.child = u->found;
    ti_op_call(ti, table_type, TI_OP_UNBIND_CHILD, &ub);
    ti_defer_destroy(ti, u->found);
    return 0;
}

void ti_obj_detach_pending(ti_handle_t ti, ti_obj_hdr_t *obj)
{
    std::lock_guard<std::mutex> g(ti->mu);
    for (ti_obj_hdr_t **pp = &ti->del_head; *pp; pp = &(*pp)->del_next)
        if (*pp == obj) {
            *pp = obj->del_next;
            obj->del_next = nullptr;
            ti->del_count--;
            return;
        }
}

uint32_t ti_nfn_sweep_all_del_txlist(ti_handle_t ti)
{
    uint32_t n = 0;
    for (;;) {
        ti_obj_hdr_t *obj;
        {
            std::lock_guard<std::mutex> g(ti->mu);
            obj = ti->del_head;
        }
        if (!obj)
            return n;
        ti_op_args_t a{};
        a.obj = obj;
        if (ti_op_call(ti, obj->type, TI_OP_DESTROY, &a) != 0)
            ti_obj_detach_pending(ti, obj);  // nobody to free it: at least leave the list
        n++;
    }
}

uint32_t ti_del_pending(ti_handle_t ti)
{
    std::lock_guard<std::mutex> g(ti->mu);
    return ti->del_count;
}
