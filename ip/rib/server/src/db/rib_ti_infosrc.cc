// Routes counted per information source, kept in the table infrastructure.
#include <stdlib.h>
#include <string.h>

#include <map>

#include "rib_client_redist.h"
#include "rib_debug.h"
#include "rib_db_hooks.h"
#include "rib_errors.h"
#include "rib_msgcat.h"
#include "rib_ti.h"
#include "rib_ti_infosrc.h"
#include "rib_trace.h"

namespace {
struct infosrc_less {
    bool operator()(const rib_server_infosrc_update_t *a, const rib_server_infosrc_update_t *b) const
    {
        return rib_server_infosrc_key_compare(a, b) < 0;
    }
};
struct infosrc_entry;
using infosrc_tree = std::map<const rib_server_infosrc_update_t *, infosrc_entry *, infosrc_less>;
struct infosrc_table {
    ti_table_hdr_t hdr;
    infosrc_tree tree;
};
struct infosrc_entry {
    ti_obj_hdr_t hdr;
    rib_server_infosrc_update_t key;
    uint32_t count;
};

bool infosrc_zero(const rib_server_infosrc_update_t *k)
{
    static const uint8_t zero[16] = {};
    return k->afi == 1 ? memcmp(k->addr, zero, 4) == 0 : memcmp(k->addr, zero, 16) == 0;
}

infosrc_table *infosrc_table_of(ti_obj_hdr_t *o) { return reinterpret_cast<infosrc_table *>(o); }
infosrc_entry *infosrc_entry_of(ti_obj_hdr_t *o) { return reinterpret_cast<infosrc_entry *>(o); }

zumet rib_server_infosrc_table_create_cb(ti_op_args_t *a)
{
    if (!a->update)
        return RIB_ERR_INVALID_ARG;
    if (rib_ti_infosrc_table_get())
        return 0x42D28E00u;
    auto *t = new (std::nothrow) infosrc_table{};
    if (!t)
        rib_log_mem_alloc_failure("Per-proto per-infosrc table", sizeof(infosrc_table));
    t->hdr.obj.type = RIB_TI_INFOSRC_TABLE_TYPE;
    t->hdr.child_type = RIB_TI_INFOSRC_ENTRY_TYPE;
    rib_ti_infosrc_table_set(t);
    a->update->found = &t->hdr.obj;
    return 0;
}

zumet rib_server_infosrc_table_destroy_cb(ti_op_args_t *a)
{
    infosrc_table *t = infosrc_table_of(a->obj);
    if (rib_ti_infosrc_table_get() == t)
        rib_ti_infosrc_table_set(nullptr);
    ti_obj_detach_pending(a->ti, a->obj);
    for (auto &kv : t->tree)
        free(kv.second);
    delete t;
    return 0;
}

zumet rib_server_infosrc_table_get_cb(ti_op_args_t *a)
{
    auto *t = static_cast<infosrc_table *>(rib_ti_infosrc_table_get());
    a->flag = t != nullptr;
    a->result = t ? &t->hdr.obj : nullptr;
    return 0;
}

zumet rib_server_infosrc_table_bind_child(ti_op_args_t *a)
{
    if (a->obj->type != RIB_TI_INFOSRC_TABLE_TYPE || a->child->type != RIB_TI_INFOSRC_ENTRY_TYPE)
        return RIB_ERR_INVALID_ARG;
    infosrc_entry *e = infosrc_entry_of(a->child);
    RIB_ASSERT_MSG(!infosrc_zero(&e->key),
                   "(entry->infosource.addr.v4) || (!rib_in6_addr_any_test(&entry->infosource.addr.v6))");
    if (!infosrc_table_of(a->obj)->tree.emplace(&e->key, e).second) {
        e->hdr.parent = nullptr;
        return RIB_ERR_INVALID_ARG;
    }
    e->hdr.parent = a->obj;
    return 0;
}

zumet rib_server_infosrc_table_unbind_child(ti_op_args_t *a)
{
    infosrc_entry *e = infosrc_entry_of(a->child);
    if (!e->hdr.parent)
        return 0;
    infosrc_table_of(e->hdr.parent)->tree.erase(&e->key);
    e->hdr.parent = nullptr;
    return 0;
}

zumet rib_server_infosrc_table_has_children(ti_op_args_t *a)
{
    a->flag = !infosrc_table_of(a->obj)->tree.empty();
    return 0;
}

zumet rib_server_infosrc_table_lookup_child(ti_op_args_t *a)
{
    RIB_ASSERT_MSG(a->key != nullptr, "key");
    auto *k = static_cast<const rib_server_infosrc_update_t *>(a->key);
    a->result = nullptr;
    if (infosrc_zero(k))
        return 0;
    infosrc_tree &tree = infosrc_table_of(a->obj)->tree;
    auto it = tree.find(k);
    a->result = it == tree.end() ? nullptr : &it->second->hdr;
    return 0;
}

zumet rib_server_infosrc_table_walk(ti_op_args_t *a)
{
    for (auto &kv : infosrc_table_of(a->obj)->tree)
        if (a->walk_fn && a->walk_fn(&kv.second->hdr, a->walk_ctx))
            break;
    return 0;
}

zumet rib_server_infosrc_table_get_ge(ti_op_args_t *a)
{
    infosrc_tree &tree = infosrc_table_of(a->obj)->tree;
    auto it = a->key ? tree.lower_bound(static_cast<const rib_server_infosrc_update_t *>(a->key)) : tree.begin();
    a->result = it == tree.end() ? nullptr : &it->second->hdr;
    return 0;
}

zumet rib_server_infosrc_table_get_next(ti_op_args_t *a)
{
    infosrc_tree &tree = infosrc_table_of(a->obj)->tree;
    auto it = a->key ? tree.upper_bound(static_cast<const rib_server_infosrc_update_t *>(a->key)) : tree.begin();
    a->result = it == tree.end() ? nullptr : &it->second->hdr;
    return 0;
}

zumet rib_server_infosrc_is_entry(ti_op_args_t *a)
{
    a->flag = a->obj && a->obj->type == RIB_TI_INFOSRC_ENTRY_TYPE;
    return 0;
}

zumet rib_server_infosrc_entry_create(ti_op_args_t *a)
{
    ti_update_t *u = a->update;
    if (!u->parent || u->parent->type != RIB_TI_INFOSRC_TABLE_TYPE)
        return RIB_ERR_INVALID_ARG;
    auto *e = static_cast<infosrc_entry *>(calloc(1, sizeof(infosrc_entry)));
    if (!e)
        rib_log_mem_alloc_failure("PER PROTO PER INFOSRC ENTRY", sizeof(infosrc_entry));
    e->hdr.type = RIB_TI_INFOSRC_ENTRY_TYPE;
    memcpy(&e->key, u->key, sizeof e->key);
    e->count = 1;
    ti_op_args_t b{};
    b.obj = u->parent;
    b.child = &e->hdr;
    zumet rc = ti_op_call(a->ti, RIB_TI_INFOSRC_TABLE_TYPE, TI_OP_BIND_CHILD, &b);
    if (rc != 0) {
        free(e);
        return rc;
    }
    u->found = &e->hdr;
    return 0;
}

zumet rib_server_infosrc_entry_destroy(ti_op_args_t *a)
{
    if (a->obj->type != RIB_TI_INFOSRC_ENTRY_TYPE)
        return TI_ERR_NO_OPS;
    ti_op_args_t b{};
    b.child = a->obj;
    rib_server_infosrc_table_unbind_child(&b);
    ti_obj_detach_pending(a->ti, a->obj);
    free(infosrc_entry_of(a->obj));
    return 0;
}

zumet rib_server_infosrc_entry_modify(ti_op_args_t *a)
{
    if (!a->update->parent || a->update->parent->type != RIB_TI_INFOSRC_TABLE_TYPE)
        return RIB_ERR_INVALID_ARG;
    if (a->obj->type != RIB_TI_INFOSRC_ENTRY_TYPE)
        return TI_ERR_NO_OPS;
    infosrc_entry_of(a->obj)->count++;
    return 0;
}

zumet rib_server_infosrc_entry_delete(ti_op_args_t *a)
{
    ti_op_args_t l{};
    l.obj = a->update->parent;
    l.key = a->update->key;
    ti_op_call(a->ti, RIB_TI_INFOSRC_TABLE_TYPE, TI_OP_LOOKUP_CHILD, &l);
    if (!l.result)
        return 0;
    a->update->found = l.result;
    if (a->update->force)
        return 0;
    infosrc_entry *e = infosrc_entry_of(l.result);
    if (e->count)
        e->count--;
    return e->count == 0 ? 0 : TI_ERR_INVAL;
}
}  // namespace

int rib_server_infosrc_key_compare(const rib_server_infosrc_update_t *a, const rib_server_infosrc_update_t *b)
{
    if (a == b)
        return 0;
    if (!a || !b)
        return a ? 1 : -1;
    if (a->afi == 1 && b->afi == 1) {
        uint32_t x = (uint32_t)a->addr[0] << 24 | a->addr[1] << 16 | a->addr[2] << 8 | a->addr[3];
        uint32_t y = (uint32_t)b->addr[0] << 24 | b->addr[1] << 16 | b->addr[2] << 8 | b->addr[3];
        return x < y ? -1 : x > y ? 1 : 0;
    }
    int c = memcmp(a->addr, b->addr, 16);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

zumet rib_server_infosrc_ti_register()
{
    ti_handle_t h = rib_ti_handle_get();
    ti_op_fn table_ops[TI_OP_POSITIONS] = {};
    table_ops[TI_OP_CREATE] = rib_server_infosrc_table_create_cb;
    table_ops[TI_OP_DESTROY] = rib_server_infosrc_table_destroy_cb;
    table_ops[TI_OP_TABLE_GET] = rib_server_infosrc_table_get_cb;
    table_ops[TI_OP_BIND_CHILD] = rib_server_infosrc_table_bind_child;
    table_ops[TI_OP_UNBIND_CHILD] = rib_server_infosrc_table_unbind_child;
    table_ops[TI_OP_HAS_CHILDREN] = rib_server_infosrc_table_has_children;
    table_ops[TI_OP_LOOKUP_CHILD] = rib_server_infosrc_table_lookup_child;
    table_ops[TI_OP_WALK] = rib_server_infosrc_table_walk;
    table_ops[TI_OP_GET_GE] = rib_server_infosrc_table_get_ge;
    table_ops[TI_OP_IS_ENTRY] = rib_server_infosrc_is_entry;
    table_ops[TI_OP_GET_NEXT] = rib_server_infosrc_table_get_next;
    ti_op_fn entry_ops[TI_OP_POSITIONS] = {};
    entry_ops[TI_OP_CREATE] = rib_server_infosrc_entry_create;
    entry_ops[TI_OP_DESTROY] = rib_server_infosrc_entry_destroy;
    entry_ops[TI_OP_MODIFY] = rib_server_infosrc_entry_modify;
    entry_ops[TI_OP_DELETE] = rib_server_infosrc_entry_delete;
    if (ti_register_ops(h, RIB_TI_INFOSRC_TABLE_TYPE, table_ops) != 0 ||
        ti_register_ops(h, RIB_TI_INFOSRC_ENTRY_TYPE, entry_ops) != 0 || rib_server_infosrc_show_register() != 0)
        return TI_ERR_NO_OPS;
    return 0;
}

zumet rib_server_infosrc_table_fetch(ti_handle_t h, void **out)
{
    if (!h || !out)
        return TI_ERR_INVAL;
    if (!ti_op_get(h, RIB_TI_INFOSRC_TABLE_TYPE, TI_OP_TABLE_GET))
        return TI_ERR_NO_OPS;
    ti_op_args_t a{};
    zumet rc = ti_op_call(h, RIB_TI_INFOSRC_TABLE_TYPE, TI_OP_TABLE_GET, &a);
    if (rc != 0)
        return rc;
    if (!a.flag)
        return TI_ERR_NOENT;
    *out = a.result;
    return 0;
}

zumet rib_server_infosrc_handler(uint32_t op, const rib_server_infosrc_update_t *key)
{
    // An all-zero source has no entry: refused rather than asserted on.
    if (!key || infosrc_zero(key))
        return RIB_ERR_INVALID_ARG;
    void *table = nullptr;
    ti_handle_t h = rib_ti_handle_get();
    RIB_ASSERT_MSG(rib_server_infosrc_table_fetch(h, &table) == 0, "infosrc table");
    ti_update_t u{};
    u.obj_type = RIB_TI_INFOSRC_ENTRY_TYPE;
    u.key = key;
    u.key_len = sizeof *key;
    u.parent = static_cast<ti_obj_hdr_t *>(table);
    u.data = op == 1 ? key : nullptr;
    zumet rc = rib_ti_obj_update_or_delete(h, &u, RIB_TI_INFOSRC_TABLE_TYPE);
    rib_debug_line(RIB_DEBUG_TABLES, "%s infosrc %s afi %u: 0x%x", rib_debug_pre(RIB_DEBUG_TABLES, nullptr),
                   op == 1 ? "ref" : "unref", key->afi, (unsigned)rc);
    // The route code ignores the result: the trace is where it shows.
    // Address and family as a prefix record (length 0), then the result.
    constexpr uint64_t k_tp_infosrc_ref = RIB_TP(0x1e6), k_tp_infosrc_unref = RIB_TP(0x1e7);
    rib_trace_prefix p{};
    rib_trace_prefix_pack_af(key->addr, 0, (int)key->afi, &p);
    rib_trace(RIB_TRACE_COUNTS, op == 1 ? k_tp_infosrc_ref : k_tp_infosrc_unref, p.w[0], p.w[1], p.w[2], p.w[3],
              p.w[4], (uint64_t)rc);
    return rc;
}

zumet rib_server_infosrc_ref(const rib_server_infosrc_update_t *key) { return rib_server_infosrc_handler(1, key); }
zumet rib_server_infosrc_unref(const rib_server_infosrc_update_t *key) { return rib_server_infosrc_handler(0, key); }

zumet rib_server_infosrc_db_init(uint32_t tableid)
{
    if (!rib_db_hooks.welk_is_default_tableid(tableid))
        return TI_ERR_INVAL;
    if (rib_ti_infosrc_table_get() || !rib_ti_handle_get())
        return 0;
    ti_update_t u{};
    u.obj_type = RIB_TI_INFOSRC_TABLE_TYPE;
    u.data = &u;
    return rib_ti_obj_update_or_delete(rib_ti_handle_get(), &u, RIB_TI_INFOSRC_TABLE_TYPE);
}

zumet rib_server_infosrc_db_delete(uint32_t tableid)
{
    if (!rib_db_hooks.welk_is_default_tableid(tableid))
        return TI_ERR_INVAL;
    if (!rib_ti_infosrc_table_get() || !rib_ti_handle_get())
        return 0;
    ti_update_t u{};
    u.obj_type = RIB_TI_INFOSRC_TABLE_TYPE;
    zumet rc = rib_ti_obj_update_or_delete(rib_ti_handle_get(), &u, RIB_TI_INFOSRC_TABLE_TYPE);
    if (rc == 0) {
        // The table object is swept later; updates no longer find it.
        rib_ti_infosrc_table_set(nullptr);
    }
    return rc;
}

uint32_t rib_server_infosrc_count(const rib_server_infosrc_update_t *key)
{
    void *table = nullptr;
    if (!key || rib_server_infosrc_table_fetch(rib_ti_handle_get(), &table) != 0)
        return 0;
    ti_op_args_t a{};
    a.obj = static_cast<ti_obj_hdr_t *>(table);
    a.key = key;
    if (ti_op_call(rib_ti_handle_get(), RIB_TI_INFOSRC_TABLE_TYPE, TI_OP_LOOKUP_CHILD, &a) != 0 || !a.result)
        return 0;
    return infosrc_entry_of(a.result)->count;
}

void rib_infosrc_addr_hex(const rib_server_infosrc_update_t *k, char *buf, uint32_t len)
{
    static const char digits[] = "0123456789abcdef";
    uint32_t n = k->afi == 1 ? 4 : 16, o = 0;
    for (uint32_t i = 0; i < n && o + 2 < len; i++) {
        buf[o++] = digits[k->addr[i] >> 4];
        buf[o++] = digits[k->addr[i] & 0xF];
    }
    if (len)
        buf[o < len ? o : len - 1] = '\0';
}

zumet rib_infosrc_addr_from_hex(const char *text, rib_server_infosrc_update_t *k)
{
    if (!text)
        return RIB_ERR_INVALID_ARG;
    size_t n = strlen(text);
    if (n != 8 && n != 32)
        return RIB_ERR_INVALID_ARG;
    rib_server_infosrc_update_t out{};
    out.afi = n == 8 ? 1 : 2;
    for (size_t i = 0; i < n; i++) {
        char c = text[i];
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0)
            return RIB_ERR_INVALID_ARG;
        out.addr[i / 2] = (uint8_t)(out.addr[i / 2] << 4 | v);
    }
    *k = out;
    return 0;
}

namespace {
rib_infosrc_show_ctx *infosrc_show_ctx_of(ti_op_args_t *a)
{
    return static_cast<rib_infosrc_show_ctx *>(a->walk_ctx);
}

zumet rib_server_infosrc_show_free(ti_op_args_t *a);

zumet rib_server_infosrc_show_init(ti_op_args_t *a)
{
    rib_infosrc_show_ctx *c = infosrc_show_ctx_of(a);
    if (!c)
        return RIB_ERR_INVALID_ARG;
    *c = rib_infosrc_show_ctx{};
    c->record = RIB_INFOSRC_SHOW_RECORD;
    c->rec = static_cast<rib_infosrc_show_rec *>(calloc(1, sizeof(rib_infosrc_show_rec)));  // "rib edm infosrc"
    c->key = static_cast<uint8_t *>(calloc(1, RIB_INFOSRC_KEY_BUF_LEN));                 // "rib edm infosrc key"
    c->naming = static_cast<char *>(calloc(1, RIB_INFOSRC_NAMING_LEN));                 // "rib edm infosrc naming"
    if (!c->rec || !c->key || !c->naming) {
        rib_server_infosrc_show_free(a);
        return TI_ERR_NOENT;
    }
    return 0;
}

zumet rib_server_infosrc_show_free(ti_op_args_t *a)
{
    rib_infosrc_show_ctx *c = infosrc_show_ctx_of(a);
    if (!c)
        return 0;
    free(c->rec);
    free(c->key);
    free(c->naming);
    *c = rib_infosrc_show_ctx{};
    return 0;
}

zumet rib_server_infosrc_show_key(ti_op_args_t *a)
{
    rib_infosrc_show_ctx *c = infosrc_show_ctx_of(a);
    auto *req = static_cast<const rib_infosrc_show_req *>(a->key);
    if (!c || !c->key || !req)
        return RIB_ERR_INVALID_ARG;
    const char *text = req->name;
    if (!text && req->path && req->key_elem < req->path_len) {
        text = req->path[req->key_elem];
        if (text && strcmp(text, "*") == 0) {
            c->has_key = 0;
            return 0;
        }
    }
    rib_server_infosrc_update_t k{};
    zumet rc = rib_infosrc_addr_from_hex(text, &k);
    if (rc != 0)
        return rc;
    memcpy(c->key, &k, sizeof k);
    c->has_key = 1;
    return 0;
}

zumet rib_server_infosrc_show_naming(ti_op_args_t *a)
{
    rib_infosrc_show_ctx *c = infosrc_show_ctx_of(a);
    if (!c || !c->naming || !a->obj || a->obj->type != RIB_TI_INFOSRC_ENTRY_TYPE)
        return RIB_ERR_INVALID_ARG;
    rib_infosrc_addr_hex(&infosrc_entry_of(a->obj)->key, c->naming, RIB_INFOSRC_NAMING_LEN);
    return 0;
}

zumet rib_server_infosrc_show_fill(ti_op_args_t *a)
{
    rib_infosrc_show_ctx *c = infosrc_show_ctx_of(a);
    if (!c || !c->rec || !c->naming || !a->obj || a->obj->type != RIB_TI_INFOSRC_ENTRY_TYPE)
        return RIB_ERR_INVALID_ARG;
    infosrc_entry *e = infosrc_entry_of(a->obj);
    rib_infosrc_addr_hex(&e->key, c->naming, RIB_INFOSRC_NAMING_LEN);
    c->rec->prefix = c->naming;
    c->rec->count = e->count;
    return 0;
}

zumet rib_server_infosrc_show_noop(ti_op_args_t *) { return 0; }
}  // namespace

zumet rib_server_infosrc_show_register()
{
    ti_handle_t h = rib_ti_handle_get();
    static const struct {
        uint32_t pos;
        ti_op_fn fn;
    } show_ops[] = {
        {RIB_TI_OP_SHOW_INIT, rib_server_infosrc_show_init},     {RIB_TI_OP_SHOW_FREE, rib_server_infosrc_show_free},
        {RIB_TI_OP_SHOW_KEY, rib_server_infosrc_show_key},       {RIB_TI_OP_SHOW_NAMING, rib_server_infosrc_show_naming},
        {RIB_TI_OP_SHOW_FILL, rib_server_infosrc_show_fill},     {RIB_TI_OP_SHOW_NOOP, rib_server_infosrc_show_noop},
    };
    ti_op_fn ops[TI_OP_POSITIONS] = {};
    for (uint32_t p = 0; p < TI_OP_POSITIONS; p++)
        ops[p] = ti_op_get(h, RIB_TI_INFOSRC_TABLE_TYPE, p);
    for (const auto &o : show_ops)
        ops[o.pos] = o.fn;
    return ti_register_ops(h, RIB_TI_INFOSRC_TABLE_TYPE, ops) != 0 ? TI_ERR_NO_OPS : 0;
}
