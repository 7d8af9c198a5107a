// The producer-block layer of the IID manager over the table
// infrastructure.
#include "iidmgr_prod_blk.h"

#include <stdlib.h>
#include <time.h>

#include <map>
#include <new>

#include "iidmgr_diag.h"

iidmgr_prod_blk_hooks_t iidmgr_prod_blk_hooks;

namespace {
constexpr zumet k_inval = IIDMGR_ERR_INVALID_ARG;
constexpr zumet k_child_bound = 0x42d29600u;

struct root_t {
    ti_table_hdr_t hdr;
    std::map<uint32_t, iidmgr_prod_blk_t *> blocks;
};

ti_handle_t ti() { return iidmgr_prod_blk_hooks.ti ? iidmgr_prod_blk_hooks.ti() : nullptr; }
root_t *root() { return iidmgr_prod_blk_hooks.root_get ? static_cast<root_t *>(iidmgr_prod_blk_hooks.root_get()) : nullptr; }
void root_set(root_t *r)
{
    if (iidmgr_prod_blk_hooks.root_set)
        iidmgr_prod_blk_hooks.root_set(r);
}
root_t *root_of(ti_obj_hdr_t *o) { return o && o->type == IIDMGR_TI_PROD_BLK_TABLE ? reinterpret_cast<root_t *>(o) : nullptr; }
iidmgr_prod_blk_t *blk_of(ti_obj_hdr_t *o)
{
    return o && o->type == IIDMGR_TI_PROD_BLK ? reinterpret_cast<iidmgr_prod_blk_t *>(o) : nullptr;
}

const char *rc_text(zumet rc) { return rc ? zumet_strerror(rc) : "Success"; }

uint64_t stamp()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

// The block's IID table goes with it.
void blk_free(iidmgr_prod_blk_t *b)
{
    if (b->child && b->child == iidmgr_db_table())
        iidmgr_db_destroy();
    free(b);
}

// ---- type 15, the root
zumet root_create(ti_op_args_t *a)
{
    if (!a->update)
        return k_inval;
    auto *r = new (std::nothrow) root_t{};
    zumet rc = r ? 0 : (zumet)0xa2d28200u;
    if (r) {
        r->hdr.obj.type = IIDMGR_TI_PROD_BLK_TABLE;
        r->hdr.child_type = IIDMGR_TI_PROD_BLK;
        root_set(r);
        a->update->found = &r->hdr.obj;
    }
    iidmgr_debug_line(IIDMGR_DBG_PROD_BLK, 0, "%s : Prod blk table create obj: %p rc: %s ", "iidmgr_prod_blk_table_create",
                      (void *)r, rc_text(rc));
    return rc;
}
zumet root_destroy(ti_op_args_t *a)
{
    root_t *r = root_of(a->obj);
    if (!r)
        return k_inval;
    if (root() == r)
        root_set(nullptr);
    ti_obj_detach_pending(a->ti, a->obj);
    for (auto &kv : r->blocks)
        blk_free(kv.second);
    delete r;
    return 0;
}
zumet root_noop(ti_op_args_t *) { return 0; }
zumet root_lookup(ti_op_args_t *a)
{
    root_t *r = root();
    a->flag = r != nullptr;
    a->result = r ? &r->hdr.obj : nullptr;
    return 0;
}
zumet root_bind(ti_op_args_t *a)
{
    root_t *r = root_of(a->obj);
    iidmgr_prod_blk_t *b = blk_of(a->child);
    zumet rc = r && b && r->blocks.emplace(b->id, b).second ? 0 : k_inval;
    if (rc == 0)
        b->hdr.parent = a->obj;
    // The bind's line says "unbind": the system's own text, kept as it is.
    iidmgr_debug_line(IIDMGR_DBG_PROD_BLK, 0, "%s: Prod blk unbind child id: %d blk_tbl: %p rc: %s",
                      "iidmgr_prod_blk_table_bind_child", b ? (int)b->id : -1, (void *)r, rc_text(rc));
    return rc;
}
zumet root_unbind(ti_op_args_t *a)
{
    root_t *r = root_of(a->obj);
    iidmgr_prod_blk_t *b = blk_of(a->child);
    if (!r || !b)
        return k_inval;
    auto it = r->blocks.find(b->id);
    if (it != r->blocks.end() && it->second == b)
        r->blocks.erase(it);
    b->hdr.parent = nullptr;
    return 0;
}
zumet root_has_children(ti_op_args_t *a)
{
    root_t *r = root_of(a->obj);
    a->flag = r && !r->blocks.empty();
    return r ? 0 : k_inval;
}
zumet root_lookup_child(ti_op_args_t *a)
{
    root_t *r = root_of(a->obj);
    if (!r || !a->key)
        return k_inval;
    auto it = r->blocks.find(*static_cast<const uint32_t *>(a->key));
    a->result = it == r->blocks.end() ? nullptr : &it->second->hdr;
    iidmgr_debug_line(IIDMGR_DBG_PROD_BLK, 0, "%s: Prod blk lookup entry: %p ", "iidmgr_prod_blk_table_lookup_child",
                      (void *)a->result);
    return 0;
}
zumet root_walk(ti_op_args_t *a)
{
    root_t *r = root_of(a->obj);
    if (!r)
        return k_inval;
    for (auto &kv : r->blocks)
        if (a->walk_fn && a->walk_fn(&kv.second->hdr, a->walk_ctx))
            break;
    return 0;
}
// Next after the key's block, or at or after the key (first child).
zumet root_next(ti_op_args_t *a, bool after)
{
    root_t *r = root_of(a->obj);
    if (!r)
        return k_inval;
    auto it = !a->key ? r->blocks.begin()
                      : after ? r->blocks.upper_bound(*static_cast<const uint32_t *>(a->key))
                              : r->blocks.lower_bound(*static_cast<const uint32_t *>(a->key));
    a->result = it == r->blocks.end() ? nullptr : &it->second->hdr;
    return 0;
}
zumet root_next_child(ti_op_args_t *a) { return root_next(a, true); }
zumet root_get_ge(ti_op_args_t *a) { return root_next(a, false); }

// ---- type 16, a block
zumet blk_create(ti_op_args_t *a)
{
    ti_update_t *u = a->update;
    if (!u || !u->key || !root_of(u->parent))
        return k_inval;
    const uint32_t id = *static_cast<const uint32_t *>(u->key);
    iidmgr_prod_blk_t *b = nullptr;
    zumet rc = 0;
    if (id != IIDMGR_PRODUCER) {
        rc = k_inval;
    } else if (!(b = static_cast<iidmgr_prod_blk_t *>(calloc(1, sizeof *b)))) {
        rc = 0xa2d28200u;
    } else {
        b->hdr.type = IIDMGR_TI_PROD_BLK;
        b->id = id;
        b->create_stamp = stamp();
        ti_op_args_t bind{};
        bind.ti = a->ti;
        bind.obj = u->parent;
        bind.child = &b->hdr;
        if ((rc = root_bind(&bind)) != 0) {
            iidmgr_trace(IIDMGR_TRACE_ERROR, (2ull << 32) | 0x1010cu, (uint64_t)id, (uint64_t)rc);
        } else if ((rc = iidmgr_db_init()) != 0) {
            iidmgr_trace(IIDMGR_TRACE_ERROR, (1ull << 32) | 0x10106u, (uint64_t)rc);
            root_unbind(&bind);
        } else {
            b->child = iidmgr_db_table();
            u->found = &b->hdr;
        }
        if (rc != 0) {
            free(b);
            b = nullptr;
        }
    }
    if (rc != 0)
        iidmgr_trace(IIDMGR_TRACE_ERROR, (1ull << 32) | 0x1010du, (uint64_t)rc);
    iidmgr_debug_line(IIDMGR_DBG_PROD_BLK, 0, "%s: Prod blk creation id: %d ret: %p rc: %s", "iidmgr_prod_blk_create",
                      (int)id, (void *)b, rc_text(rc));
    return rc;
}
zumet blk_destroy(ti_op_args_t *a)
{
    iidmgr_prod_blk_t *b = blk_of(a->obj);
    if (!b)
        return k_inval;
    iidmgr_debug_line(IIDMGR_DBG_PROD_BLK, 0, "%s: Destroying prod blk id: 0x%x", "iidmgr_prod_blk_destroy", b->id);
    ti_obj_detach_pending(a->ti, a->obj);
    blk_free(b);
    return 0;
}
// Called by the delete: finds the block in its parent (0 removes it).
zumet blk_lookup(ti_op_args_t *a)
{
    ti_update_t *u = a->update;
    root_t *r = root_of(a->obj);
    if (!u || !u->key || !r)
        return k_inval;
    const uint32_t id = *static_cast<const uint32_t *>(u->key);
    auto it = r->blocks.find(id);
    u->found = it == r->blocks.end() ? nullptr : &it->second->hdr;
    iidmgr_debug_line(IIDMGR_DBG_PROD_BLK, 0, "%s: Lookup prod blk id: %d ret: %p", "iidmgr_prod_blk_lookup", (int)id,
                      (void *)u->found);
    return u->found ? 0 : (zumet)TI_ERR_NOENT;
}
zumet blk_bind(ti_op_args_t *a)
{
    iidmgr_prod_blk_t *b = blk_of(a->obj);
    if (!b || !a->child)
        return k_inval;
    iidmgr_debug_line(IIDMGR_DBG_PROD_BLK, 0, "%s: Binding prod blk id: %d child: %p", "iidmgr_prod_blk_bind_child",
                      (int)b->id, (void *)a->child);
    if (b->child)
        return k_child_bound;
    b->child = reinterpret_cast<iidmgr_table_t *>(a->child);
    return 0;
}
zumet blk_unbind(ti_op_args_t *a)
{
    iidmgr_prod_blk_t *b = blk_of(a->obj);
    if (!b)
        return k_inval;
    b->child = nullptr;
    return 0;
}
zumet blk_has_child(ti_op_args_t *a)
{
    iidmgr_prod_blk_t *b = blk_of(a->obj);
    a->flag = b && b->child;
    return b ? 0 : k_inval;
}
zumet blk_get_child(ti_op_args_t *a)
{
    iidmgr_prod_blk_t *b = blk_of(a->obj);
    a->result = b ? reinterpret_cast<ti_obj_hdr_t *>(b->child) : nullptr;
    return b ? 0 : k_inval;
}
zumet blk_walk_child(ti_op_args_t *a)
{
    iidmgr_prod_blk_t *b = blk_of(a->obj);
    if (!b)
        return k_inval;
    if (b->child && a->walk_fn)
        a->walk_fn(reinterpret_cast<ti_obj_hdr_t *>(b->child), a->walk_ctx);
    return 0;
}
}  // namespace

zumet iidmgr_prod_blk_register()
{
    ti_handle_t h = ti();
    if (!h)
        return k_inval;
    ti_op_fn root_ops[TI_OP_POSITIONS] = {};
    root_ops[0] = root_create;
    root_ops[1] = root_destroy;
    root_ops[2] = root_noop;
    root_ops[3] = root_lookup;
    root_ops[4] = root_bind;
    root_ops[5] = root_unbind;
    root_ops[6] = root_has_children;
    root_ops[7] = root_lookup_child;
    root_ops[8] = root_walk;
    root_ops[10] = root_next_child;
    root_ops[12] = root_get_ge;
    ti_op_fn blk_ops[TI_OP_POSITIONS] = {};
    blk_ops[0] = blk_create;
    blk_ops[1] = blk_destroy;
    blk_ops[3] = blk_lookup;
    blk_ops[4] = blk_bind;
    blk_ops[5] = blk_unbind;
    blk_ops[6] = blk_has_child;
    blk_ops[7] = blk_get_child;
    blk_ops[8] = blk_walk_child;
    zumet rc = ti_register_ops(h, IIDMGR_TI_PROD_BLK_TABLE, root_ops);
    if (rc == 0)
        rc = ti_register_ops(h, IIDMGR_TI_PROD_BLK, blk_ops);
    if (rc == 0) {
        ti_update_t u{};
        u.obj_type = IIDMGR_TI_PROD_BLK_TABLE;
        u.data = &u;
        rc = ti_obj_update_handler(h, &u, IIDMGR_TI_PROD_BLK_TABLE, 0);
    }
    if (rc != 0)
        iidmgr_trace(IIDMGR_TRACE_ERROR, (1ull << 32) | 0x1010eu, (uint64_t)rc);
    return rc;
}

zumet iidmgr_prod_blk_add_blk(uint32_t id)
{
    ti_handle_t h = ti();
    root_t *r = root();
    zumet rc = 0;
    if (!h || !r) {
        rc = k_inval;
    } else if (!r->blocks.count(id)) {
        ti_update_t u{};
        u.obj_type = IIDMGR_TI_PROD_BLK;
        u.key = &id;
        u.key_len = sizeof id;
        u.parent = &r->hdr.obj;
        u.data = &id;
        rc = ti_obj_update_handler(h, &u, IIDMGR_TI_PROD_BLK_TABLE, 0);
    }
    if (rc != 0)
        iidmgr_trace(IIDMGR_TRACE_ERROR, (2ull << 32) | 0x10103u, (uint64_t)id, (uint64_t)rc);
    iidmgr_debug_line(IIDMGR_DBG_PROD_BLK, 0, "%s: Adding prod blk for id %d rc: %s", "iidmgr_prod_blk_add_blk",
                      (int)id, rc_text(rc));
    return rc;
}

zumet iidmgr_prod_blk_delete_blk(uint32_t id)
{
    ti_handle_t h = ti();
    root_t *r = root();
    zumet rc = k_inval;
    if (h && r) {
        ti_update_t u{};
        u.obj_type = IIDMGR_TI_PROD_BLK;
        u.key = &id;
        u.key_len = sizeof id;
        u.parent = &r->hdr.obj;
        rc = ti_obj_delete_handler(h, &u, IIDMGR_TI_PROD_BLK_TABLE);
    }
    if (rc != 0)
        iidmgr_trace(IIDMGR_TRACE_ERROR, (2ull << 32) | 0x10103u, (uint64_t)id, (uint64_t)rc);
    iidmgr_debug_line(IIDMGR_DBG_PROD_BLK, 0, "%s: Deleting prod blk for id %d rc: %s", "iidmgr_prod_blk_delete_blk",
                      (int)id, rc_text(rc));
    return rc;
}

zumet iidmgr_prod_blk_root_delete()
{
    ti_handle_t h = ti();
    if (!h)
        return k_inval;
    ti_update_t u{};
    u.obj_type = IIDMGR_TI_PROD_BLK_TABLE;
    return ti_obj_delete_handler(h, &u, IIDMGR_TI_PROD_BLK_TABLE);
}

iidmgr_prod_blk_t *iidmgr_prod_blk_lookup(uint32_t id)
{
    root_t *r = root();
    if (!r)
        return nullptr;
    auto it = r->blocks.find(id);
    return it == r->blocks.end() ? nullptr : it->second;
}

uint32_t iidmgr_prod_blk_count()
{
    root_t *r = root();
    return r ? (uint32_t)r->blocks.size() : 0;
}
