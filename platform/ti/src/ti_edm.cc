// Show data of table-infrastructure objects through their type's show
// operations.
#include "ti_edm.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bag.h"

namespace {
constexpr zumet k_not_served = 0x40818400u;
constexpr zumet k_not_found = 0x40818600u;
constexpr zumet k_bad_request = 0x40818800u;

bool has_show_ops(ti_handle_t ti, uint32_t type)
{
    for (uint32_t p : {TI_EDM_OP_INIT, TI_EDM_OP_FREE, TI_EDM_OP_KEY, TI_EDM_OP_NAMING, TI_EDM_OP_FILL})
        if (!ti_op_get(ti, type, p))
            return false;
    return ti_op_get(ti, type, TI_OP_TABLE_GET) != nullptr;
}

// A request's context, freed by its type's operation when the scope ends.
struct show_ctx {
    ti_handle_t ti;
    uint32_t type;
    ti_edm_ctx_t ctx{};
    bool inited = false;
    show_ctx(ti_handle_t t, uint32_t ty) : ti(t), type(ty) {}
    ~show_ctx()
    {
        if (inited) {
            ti_op_args_t a{};
            a.ti = ti;
            a.walk_ctx = &ctx;
            ti_op_call(ti, type, TI_EDM_OP_FREE, &a);
        }
    }
    show_ctx(const show_ctx &) = delete;
    show_ctx &operator=(const show_ctx &) = delete;
    zumet op(uint32_t pos, ti_obj_hdr_t *obj = nullptr, const void *key = nullptr)
    {
        ti_op_args_t a{};
        a.ti = ti;
        a.obj = obj;
        a.key = key;
        a.walk_ctx = &ctx;
        return ti_op_call(ti, type, pos, &a);
    }
    zumet init(const backend_args_t *args)
    {
        zumet rc = op(TI_EDM_OP_INIT);
        inited = rc == 0;
        ctx.tag = args ? args->tag : 0;
        return rc;
    }
    // Whether the type's filter keeps the object in this request.
    bool shown(ti_obj_hdr_t *obj)
    {
        if (!ti_op_get(ti, type, TI_EDM_OP_FILTER))
            return true;
        ti_op_args_t a{};
        a.ti = ti;
        a.obj = obj;
        a.walk_ctx = &ctx;
        return ti_op_call(ti, type, TI_EDM_OP_FILTER, &a) == 0 && a.flag;
    }
    // The key of a request text; has_key tells whether there was one.
    zumet key(const char *text)
    {
        ti_edm_req_t req{};
        req.name = text;
        return op(TI_EDM_OP_KEY, nullptr, &req);
    }
    ti_obj_hdr_t *table()
    {
        ti_op_args_t a{};
        a.ti = ti;
        if (ti_op_call(ti, type, TI_OP_TABLE_GET, &a) != 0 || !a.flag)
            return nullptr;
        return a.result;
    }
    // The filled record, encoded.
    zumet encode(ti_obj_hdr_t *obj, void **buf, uint32_t *len)
    {
        if (zumet rc = op(TI_EDM_OP_FILL, obj); rc != 0)
            return rc;
        if (!ctx.rec || (!ctx.record && !ctx.desc))
            return k_not_found;
        const bag_desc_t *desc = ctx.desc;
        if (!desc) {
            const std::string sym = std::string(ctx.record) + "_bag_getfn";
            auto getfn = reinterpret_cast<const bag_desc_t *(*)()>(dlsym(RTLD_DEFAULT, sym.c_str()));
            desc = getfn ? getfn() : nullptr;
        }
        if (!desc)
            return k_not_found;
        return bag_encode(buf, len, ctx.rec, desc);
    }
};

const char *last_key(const backend_args_t *args)
{
    if (!args || !args->nkeys || (args->wildcard_mask >> (args->nkeys - 1) & 1))
        return nullptr;
    return static_cast<const char *>(args->keys[args->nkeys - 1]);
}

struct walk_state {
    std::vector<ti_obj_hdr_t *> objs;
};

int collect(ti_obj_hdr_t *obj, void *arg)
{
    static_cast<walk_state *>(arg)->objs.push_back(obj);
    return 0;
}
}  // namespace

zumet ti_edm_get(ti_handle_t ti, dravo_edm_info_t *info, const backend_args_t *args, uint32_t table_type)
{
    if (!ti || !info || !table_type || !has_show_ops(ti, table_type))
        return k_not_served;
    const char *k = last_key(args);
    if (!k || !*k)
        return k_bad_request;
    show_ctx s(ti, table_type);
    if (zumet rc = s.init(args); rc != 0)
        return rc;
    if (zumet rc = s.key(k); rc != 0)
        return rc;
    if (!s.ctx.has_key)
        return k_bad_request;
    ti_obj_hdr_t *table = s.table();
    if (!table)
        return k_not_found;
    ti_op_args_t a{};
    a.ti = ti;
    a.obj = table;
    a.key = s.ctx.key;
    if (ti_op_call(ti, table_type, TI_OP_LOOKUP_CHILD, &a) != 0 || !a.result || a.result->deleted ||
        !s.shown(a.result))
        return k_not_found;
    void *buf = nullptr;
    uint32_t len = 0;
    if (zumet rc = s.encode(a.result, &buf, &len); rc != 0)
        return rc;
    info->type = DRAVO_ITEM_DATATYPE_BAG;
    info->data = buf;
    info->len = len;
    return 0;
}

zumet ti_edm_data_list(ti_handle_t ti, int datalist, dravo_edm_info_t *info, const backend_args_t *args,
                                  const uint32_t max[2])
{
    if (!ti || !info || !args || !max || !max[0] || !has_show_ops(ti, max[0]))
        return k_not_served;
    const uint32_t type = max[0];
    show_ctx s(ti, type);
    if (zumet rc = s.init(args); rc != 0)
        return rc;
    // Continued: after the start name; else from the path's key on.
    const bool after = args->start && *args->start;
    const char *from = after ? args->start : last_key(args);
    bool keyed = false;
    if (from && *from) {
        if (zumet rc = s.key(from); rc != 0)
            return rc;
        keyed = s.ctx.has_key != 0;
    }
    ti_obj_hdr_t *table = s.table();
    walk_state w;
    if (table && s.ctx.by_next) {
        // Key order: the first at or after the key (a zeroed key: the
        // first of all), or after it, then one next after another.
        ti_op_args_t a{};
        a.ti = ti;
        a.obj = table;
        a.key = s.ctx.key;
        if (zumet rc = ti_op_call(ti, type, after && keyed ? TI_OP_GET_NEXT : TI_OP_GET_GE, &a); rc != 0)
            return rc;
        if (after && !keyed)
            a.result = nullptr;  // a start name that names nothing ends the list
        // The page and one more tell whether there is more.
        uint64_t cap = backend_page_size(args->count);
        if (max[1] && max[1] < cap)
            cap = max[1];
        cap++;
        uint64_t shown = 0;
        for (ti_obj_hdr_t *o = a.result; o && shown < cap; o = a.result) {
            if (!o->deleted && s.shown(o))
                shown++;
            w.objs.push_back(o);
            a = ti_op_args_t{};
            a.ti = ti;
            a.obj = table;
            a.child = o;
            a.key = s.ctx.key;
            if (zumet rc = ti_op_call(ti, type, TI_OP_GET_NEXT, &a); rc != 0)
                return rc;
        }
    } else if (table) {
        // The first object: the one at or after the key, or after it.
        ti_obj_hdr_t *first = nullptr;
        if (keyed) {
            ti_op_args_t a{};
            a.ti = ti;
            a.obj = table;
            a.key = s.ctx.key;
            if (zumet rc = ti_op_call(ti, type, after ? TI_OP_GET_NEXT : TI_OP_GET_GE, &a); rc != 0)
                return rc;
            first = a.result;
        }
        ti_op_args_t a{};
        a.ti = ti;
        a.obj = table;
        a.walk_fn = collect;
        a.walk_ctx = &w;
        if (zumet rc = ti_op_call(ti, type, TI_OP_WALK, &a); rc != 0)
            return rc;
        if (keyed) {
            auto it = std::find(w.objs.begin(), w.objs.end(), first);
            w.objs.erase(w.objs.begin(), it);
        }
    }
    dravo_edm_list_t list = nullptr;
    if (zumet rc = datalist ? dravo_edm_datalist_create(&list) : dravo_edm_list_create(&list); rc != 0)
        return rc;
    auto fail = [&](zumet rc) {
        datalist ? dravo_edm_datalist_free(list) : dravo_edm_list_free(list);
        return rc;
    };
    uint32_t n = backend_page_size(args->count);
    if (max[1] && max[1] < n)
        n = max[1];
    uint32_t added = 0;
    for (ti_obj_hdr_t *obj : w.objs) {
        if (obj->deleted || !s.shown(obj))
            continue;
        if (zumet rc = s.op(TI_EDM_OP_NAMING, obj); rc != 0)
            return fail(rc);
        const std::string name = s.ctx.naming ? s.ctx.naming : "";
        if (added == n) {
            dravo_edm_list_set_more_flag(list);
            break;
        }
        zumet rc;
        if (datalist) {
            void *buf = nullptr;
            uint32_t len = 0;
            if ((rc = s.encode(obj, &buf, &len)) == 0)
                rc = dravo_edm_datalist_add(list, name.c_str(), DRAVO_ITEM_DATATYPE_BAG, 0, buf, len);
            free(buf);
        } else {
            const bool dir = !name.empty() && name.back() == '/';
            rc = dravo_edm_list_add(list, name.c_str(), dir ? 0 : DRAVO_ITEM_DATATYPE_BAG, 0);
        }
        if (rc != 0)
            return fail(rc);
        added++;
    }
    info->list = list;
    return 0;
}
