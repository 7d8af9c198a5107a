// Show data of a table's shared-path and shared path-list databases, and
// the table-infrastructure objects of a protocol instance. The table stays
// read-locked from the walk until every record is encoded, so no entry can
// go while it is read.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "coprin4_edm_bag.h"
#include "coprin6_edm_bag.h"
#include "rib_db.h"
#include "rib_debug.h"
#include "rib_msgcat.h"
#include "rib_pathlist_shared.h"
#include "rib_server_edm.h"
#include "rib_server_edm_show.h"
#include "rib_shared_path.h"
#include "rib_shared_path_show.h"
#include "rib_server_welk.h"
#include "rib_ti.h"
#include "ti_edm.h"

zumet rib_edm_shared_db_keys_read(const backend_args_t *args, bool after, rib_edm_shared_keys_t *k)
{
    *k = rib_edm_shared_keys_t{};
    // The entry key follows the filter's keys.
    uint32_t entry_key = 4;
    if (args->tag == 21 || args->tag == 23) {
        entry_key = args->tag == 21 ? 5 : 6;
        if (args->nkeys < entry_key + 1)
            return DRAVO_ERR_BAD_REQUEST;
    } else if (args->nkeys < 5) {
        return DRAVO_ERR_BAD_REQUEST;
    }
    if (zumet rc = rib_edm_table_get_filter_info(args, &k->filter); rc != 0)
        return rc;
    if (zumet rc = rib_edm_table_id_from_keys(args, 0, &k->tableid); rc != 0)
        return rc;
    const char *e = rib_edm_key_text(args, entry_key);
    bool past = false;
    if ((!e || !*e) && after && args->start && *args->start) {
        e = args->start;
        past = true;
    }
    if (e && *e) {
        char *end = nullptr;
        const unsigned long long v = strtoull(e, &end, 10);
        if (*e == '-' || *e == '+' || *end || v >= UINT32_MAX)
            return DRAVO_ERR_NOT_FOUND;
        k->start_given = true;
        k->start = (uint32_t)v + (past ? 1 : 0);
    }
    return 0;
}

uint32_t rib_pathlist_shr_proute_users_count(const rib_pathlist_t *pl)
{
    uint32_t users = 0;
    for (rib_route_proto_t *r = rib_pathlist_shared_proute_users_get_first(pl); r;
         r = rib_pathlist_shared_proute_users_get_next(pl, r))
        users++;
    return users;
}

namespace {
enum class mode { get, list, datalist };

void (*g_before_encode)() = nullptr;

struct reply {
    dravo_edm_list_t list = nullptr;
    mode m;
    explicit reply(mode mm) : m(mm) {}
    ~reply()
    {
        if (list)
            m == mode::list ? dravo_edm_list_free(list) : dravo_edm_datalist_free(list);
    }
    zumet create()
    {
        if (m == mode::get)
            return 0;
        return m == mode::list ? dravo_edm_list_create(&list) : dravo_edm_datalist_create(&list);
    }
    // One entry: the get's record, a list's name, a datalist's pair.
    zumet add(dravo_edm_info_t *info, uint32_t index, const void *rec, const bag_desc_t *desc)
    {
        char name[16];
        snprintf(name, sizeof name, "%u", index);
        if (m == mode::get)
            return rib_edm_reply_record(info, rec, desc);
        if (m == mode::list)
            return dravo_edm_list_add(list, name, DRAVO_ITEM_DATATYPE_BAG, 0);
        return rib_edm_datalist_add_record(list, name, rec, desc);
    }
    void hand(dravo_edm_info_t *info)
    {
        if (list)
            info->list = list;
        list = nullptr;
    }
};

uint32_t page_of(const backend_args_t *args, mode m) { return m == mode::get ? 1 : rib_edm_page(args); }

// The keys of a shared-database path and the table's database, held in h.
zumet keys_and_db(const dravo_edm_info_t *info, const backend_args_t *args, mode m, rib_edm_shared_keys_t *k,
                  rib_edm_db_hold *h)
{
    if (!info || !args)
        return DRAVO_ERR_NOT_FOUND;
    if (rib_edm_shared_db_keys_read(args, m != mode::get, k) != 0)
        return DRAVO_ERR_NOT_FOUND;
    return rib_db_lookup(k->tableid, &h->db, 0, h->caller);
}

zumet psdb(dravo_edm_info_t *info, const backend_args_t *args, mode m)
{
    rib_edm_shared_keys_t k;
    rib_edm_db_hold h("rib_edm_psdb_internal");
    if (zumet rc = keys_and_db(info, args, m, &k, &h); rc != 0)
        return rc;
    const uint32_t n = page_of(args, m);
    std::vector<std::pair<uint32_t, const rib_path_shared_t *>> found;
    bool more = false;
    uint32_t index = 0;
    const size_t alen = rib_db_afi() == 1 ? 4 : 16;
    for (avl_node_type *node = avl_first(&h.db->shared_path_db.avl_tree); node; node = avl_next(node), index++) {
        if (index < k.start)
            continue;
        const auto *v = reinterpret_cast<const rib_path_shared_t *>(node);
        // The filter is an address of the server's family; an IPv4 server's
        // value may hold the IPv6 next hop of a path over IPv6.
        if (k.filter.nh && (v->address.afi != rib_db_afi() || memcmp(v->address.addr, k.filter.nh_addr, alen) != 0))
            continue;
        found.emplace_back(index, v);
        if (found.size() == n) {
            more = avl_next(node) != nullptr;
            break;
        }
    }
    if (found.empty())
        return DRAVO_ERR_NOT_FOUND;
    if (g_before_encode)
        g_before_encode();
    reply out(m);
    if (out.create() != 0)
        return DRAVO_ERR_NOT_FOUND;
    const bag_desc_t *desc = rib_path_shared_edm_desc();
    rib_edm_nh_lock nh(h.db, h.caller);
    for (const auto &f : found) {
        rib_edm_shared_path_t rec;
        rib_path_shared_edm_fill(f.second, &rec);
        if (zumet rc = out.add(info, f.first, &rec, desc); rc != 0)
            return rc;
    }
    if (more && out.list)
        dravo_edm_list_set_more_flag(out.list);
    out.hand(info);
    return 0;
}

// A shared path list's record: its users, its size and its paths in order.
zumet pathlist_add(reply *out, dravo_edm_info_t *info, uint32_t index, const rib_pathlist_t *pl)
{
    coprin6_edm_shared_pathlist_t rec{};
    rec.ProtocolRouteReferences = rib_pathlist_shr_proute_users_count(pl);
    rec.PathListSize = pl->count;
    std::vector<coprin6_edm_path_t> paths(pl->count);
    zumet rc = 0;
    uint32_t filled = 0;
    for (; filled < pl->count; filled++) {
        if ((rc = rib_edm_path_bag_fill(nullptr, nullptr, &pl->paths[filled], &paths[filled])) != 0)
            break;
        paths[filled].Pathid = pl->paths[filled].path_id;
        if (filled)
            paths[filled - 1].next = &paths[filled];
    }
    if (rc == 0) {
        rec.Paths = pl->count ? paths.data() : nullptr;
        rc = out->add(info, index, &rec, rib_edm_desc(&coprin6_edm_shared_pathlist_bag, &coprin4_edm_shared_pathlist_bag));
    }
    for (uint32_t i = 0; i < filled; i++)
        rib_edm_path_bag_free(&paths[i]);
    return rc;
}

zumet plsdb(dravo_edm_info_t *info, const backend_args_t *args, mode m)
{
    rib_edm_shared_keys_t k;
    rib_edm_db_hold h("rib_edm_plsdb_internal");
    if (zumet rc = keys_and_db(info, args, m, &k, &h); rc != 0)
        return rc;
    const uint32_t n = page_of(args, m);
    std::vector<std::pair<uint32_t, const rib_pathlist_t *>> found;
    bool more = false;
    uint32_t index = 0;
    if (k.filter.longer) {
        const rib_edm_route_filter_t &f = k.filter;
        rib_route_head_t *head = f.pfx_len ? rib_server_db_lookup_exact_head(h.db, f.pfx, f.pfx_len)
                                           : rib_server_db_lookup_longest_match(h.db, f.pfx, rib_db_max_prefix_len());
        for (rib_route_proto_t *r = head ? head->routes : nullptr; r; r = r->next, index++) {
            if (index < k.start || r->pl_mutable || !r->pl)
                continue;
            if (found.size() == n)
                break;
            found.emplace_back(index, r->pl);
        }
    } else if (h.db->pathlist_db) {
        for (rib_pathlist_t *pl : h.db->pathlist_db->tree) {
            if (index++ < k.start)
                continue;
            if (found.size() == n) {
                more = true;
                break;
            }
            found.emplace_back(index - 1, pl);
        }
    }
    if (found.empty())
        return DRAVO_ERR_NOT_FOUND;
    if (g_before_encode)
        g_before_encode();
    reply out(m);
    if (out.create() != 0)
        return DRAVO_ERR_NOT_FOUND;
    // The paths' NHID entries are read with the table's record (the fill
    // is given no table).
    rib_edm_nh_lock nh(h.db, h.caller);
    for (const auto &f : found)
        if (zumet rc = pathlist_add(&out, info, f.first, f.second); rc != 0)
            return rc;
    if (more && out.list)
        dravo_edm_list_set_more_flag(out.list);
    out.hand(info);
    return 0;
}
}  // namespace

void rib_edm_test_before_shared_encode(void (*fn)()) { g_before_encode = fn; }

zumet rib_edm_psdb_get(dravo_edm_info_t *info, const backend_args_t *args) { return psdb(info, args, mode::get); }
zumet rib_edm_psdb_list(dravo_edm_info_t *info, const backend_args_t *args) { return psdb(info, args, mode::list); }
zumet rib_edm_psdb_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    return psdb(info, args, mode::datalist);
}
zumet rib_edm_plsdb_get(dravo_edm_info_t *info, const backend_args_t *args) { return plsdb(info, args, mode::get); }
zumet rib_edm_plsdb_list(dravo_edm_info_t *info, const backend_args_t *args) { return plsdb(info, args, mode::list); }
zumet rib_edm_plsdb_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    return plsdb(info, args, mode::datalist);
}

// The objects of the table-infrastructure instance live with the server's
// default table: the keys must name it (22 otherwise).
zumet rib_edm_ti_obj_table_check(const backend_args_t *args, uint32_t *tableid)
{
    const char *afi = rib_edm_key_text(args, 1), *safi = rib_edm_key_text(args, 2);
    if (!afi || !safi || (strncmp(afi, "IPv4", 33) != 0 && strncmp(afi, "IPv6", 33) != 0) ||
        (strncmp(safi, "Unicast", 33) != 0 && strncmp(safi, "Multicast", 33) != 0))
        return 22;
    if (rib_edm_table_id_from_keys(args, 0, tableid) != 0 || !rib_welk_is_default_tableid(*tableid))
        return 22;
    return 0;
}

namespace {
enum class ti_mode { get, list, datalist };

zumet ti_obj(dravo_edm_info_t *info, const backend_args_t *args, ti_mode m, const char *fn)
{
    if (!info || !args)
        return DRAVO_ERR_BAD_REQUEST;
    uint32_t tableid = 0;
    if (args->tag != 17 || rib_edm_ti_obj_table_check(args, &tableid) != 0)
        return 22;
    rib_debug_line(RIB_DEBUG_EDM, "%s%s: ident %d", rib_debug_pre(RIB_DEBUG_EDM, nullptr), fn, (int)args->tag);
    rib_edm_db_hold h(fn);
    if (zumet rc = rib_db_lookup(tableid, &h.db, 0, h.caller); rc != 0)
        return rc;
    const uint32_t type = args->tag == 17 ? 21 : 0;
    zumet rc;
    if (m == ti_mode::get) {
        rc = ti_edm_get(rib_ti_handle_get(), info, args, type);
    } else {
        const uint32_t pair[2] = {type, 200};
        rc = ti_edm_data_list(rib_ti_handle_get(), m == ti_mode::datalist ? 1 : 0, info, args, pair);
    }
    if (rc == 0 || rc == DRAVO_ERR_NOT_SERVED)
        return rc;
    return DRAVO_ERR_NOT_FOUND;
}
}  // namespace

zumet rib_edm_ti_obj_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    return ti_obj(info, args, ti_mode::get, "rib_edm_ti_obj_get");
}
zumet rib_edm_ti_obj_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    return ti_obj(info, args, ti_mode::list, "rib_edm_ti_obj_list");
}
zumet rib_edm_ti_obj_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    return ti_obj(info, args, ti_mode::datalist, "rib_edm_ti_obj_datalist");
}
