// Show data of tables and of the protocols inside them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "coprin4_edm_bag.h"
#include "coprin6_edm_bag.h"
#include "rib_db.h"
#include "rib_pathlist_shared.h"
#include "rib_proto.h"
#include "rib_route.h"
#include "rib_server_edm.h"
#include "rib_server_edm_show.h"

namespace {

rib_proto_t *proto_at(rib_db_t *db, int id)
{
    return static_cast<rib_proto_t *>(rib_array_get(&db->protos, id));
}

// Paths of the protocol's routes in state 0 or 1, primary and backup.
uint32_t proto_paths(const rib_proto_t *p)
{
    uint32_t n = 0;
    for (rib_dtl_link_t *l = p->changeq.head; l; l = l->next) {
        const rib_route_proto_t *r = rib_edm_proute_of_link(l);
        if (r && rib_edm_proute_state(r) <= 1)
            n += rib_edm_proute_path_count(r);
    }
    return n;
}

void proto_fill(coprin6_edm_proto_t *rec, const rib_proto_t *p)
{
    *rec = {};
    rec->ProtocolNames = const_cast<char *>(p->name);
    rec->Instance = const_cast<char *>(p->instance);
    rec->RedistributionClientCount = p->num_redist_clients;
    rec->ProtocolClientsCount = p->num_clients;
    rec->RoutesCounts = p->num_routes;
    rec->ActiveRoutesCount = p->num_active_routes;
    rec->DeletedRoutesCount = p->num_deleted_routes;
    rec->PathsCount = proto_paths(p);
    rec->ProtocolRouteMemory = p->num_routes * 168u + rec->PathsCount * 40u;
    const int64_t backups = (int64_t)p->num_routes - p->num_deleted_routes - p->num_active_routes;
    rec->BackupRoutesCount = backups > 0 ? (uint32_t)backups : 0;
}

void obj_count(rib_edm_count_stats_t *c, uint32_t count, uint32_t size)
{
    c->NumberOfObjectsPresent = count;
    c->TotalMemoryInBytes = count * size;
}

}  // namespace

zumet rib_edm_proto_bag_encode(const rib_proto_t *p, void **buf, uint32_t *len)
{
    coprin6_edm_proto_t rec;
    proto_fill(&rec, p);
    return bag_encode(buf, len, &rec, rib_edm_desc(&coprin6_edm_proto_bag, &coprin4_edm_proto_bag));
}

zumet rib_edm_table_bag_encode(uint32_t tableid, void **buf, uint32_t *len)
{
    rib_edm_db_hold h("rib_edm_table_bag_encode");
    if (zumet rc = rib_db_lookup(tableid, &h.db, 0, h.caller); rc != 0)
        return rc;
    rib_db_t *db = h.db;
    coprin6_edm_table_t rec{};
    rec.tableid = db->tableid;
    rec.afi = db->ident.afi;
    rec.safi = db->ident.safi;
    rec.vrf_name = db->ident.vrf_name ? db->ident.vrf_name : const_cast<char *>("");
    rec.table_name = db->ident.table_name ? db->ident.table_name : const_cast<char *>("");
    rec.Version = rec.table_version = db->table_version;
    rec.conf_prefix_limit = db->conf_prefix_limit;
    rec.current_prefix_count = db->current_prefix_count;
    rec.num_svdlcl_prefix = (uint32_t)db->num_svdlcl_prefix;
    rec.num_svdrem_prefix = (uint32_t)db->num_svdrem_prefix;
    rec.prefix_limit_notified = (db->flags & RIB_DB_FLAG_PREFIX_LIMIT_NOTIFIED) != 0;
    rec.fwd_referenced = (db->flags & RIB_DB_FLAG_FWD_REFERENCED) != 0;
    rec.deleted = (db->flags & RIB_DB_FLAG_DELETED) != 0;
    rec.initial_converge = db->initial_converge != 0;
    rib_pathlist_shared_db_stats pls{};
    rib_pathlist_shared_db_stats_get(db, &pls);
    static_assert(sizeof pls.counters == offsetof(rib_pathlist_shared_db_stats_t, StatisticsPerPathListSize) - 4);
    memcpy(&rec.pathlist_stats, &pls.counters, sizeof pls.counters);
    rec.pathlist_stats.StatisticsPerPathListSize.count = pls.num_sizes;
    rec.pathlist_stats.StatisticsPerPathListSize.data = reinterpret_cast<rib_pathlist_stats_t *>(pls.sizes);
    static_assert(sizeof rec.path_stats == sizeof db->shared_path_db.stats);
    memcpy(&rec.path_stats, &db->shared_path_db.stats, sizeof rec.path_stats);
    rib_edm_table_counters_t counters{};
    obj_count(&counters.PrefixCount, db->current_prefix_count, 184);
    obj_count(&counters.ProtocolInstancePrefixCount, db->route_counter.count, 168);
    obj_count(&counters.RewriteListCount, db->rw_lists_count, 112);
    obj_count(&counters.RewriteLocalLabelCount, db->rw_local_label_count, 72);
    obj_count(&counters.RewriteInternalIDCount, db->rw_iid_count, 64);
    obj_count(&counters.SharedPathCount, (uint32_t)db->shared_path_db.mem_count, 96);
    if (db->pathlist_db) {
        counters.SharedPathListCount.NumberOfObjectsPresent = db->pathlist_db->mem_count;
        counters.SharedPathListCount.TotalMemoryInBytes = (uint32_t)db->pathlist_db->mem_bytes;
    }
    // Opaque objects: count and memory as the table keeps them.
    static_assert(sizeof counters.OpaqueCount / sizeof counters.OpaqueCount[0] == IP_OPAQUE_TYPE_MAX);
    for (uint32_t t = 0; t < IP_OPAQUE_TYPE_MAX; t++) {
        const rib_opaque_mem_t &head = db->opaque_db.head_mem[t], &cdata = db->opaque_db.cdata_mem[t];
        counters.OpaqueCount[t] = {(uint32_t)head.count, (uint32_t)head.bytes};
        counters.ProtocolInstanceOpaqueCount[t] = {(uint32_t)cdata.count, (uint32_t)cdata.bytes};
    }
    rec.PrivateCounters = counters;
    zumet rc = bag_encode(buf, len, &rec, rib_edm_desc(&coprin6_edm_table_bag, &coprin4_edm_table_bag));
    rib_pathlist_shared_db_stats_free(&pls);
    return rc;
}

namespace {
// The table's info record as the reply, whichever path named the table.
zumet info_reply(dravo_edm_info_t *info, uint32_t tableid)
{
    void *buf = nullptr;
    uint32_t len = 0;
    if (zumet rc = rib_edm_table_bag_encode(tableid, &buf, &len); rc != 0)
        return rc;
    rib_edm_get_reply(info, buf, len);
    return 0;
}
}  // namespace

zumet rib_edm_vrf_table_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 5)
        return DRAVO_ERR_BAD_REQUEST;
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_id_from_keys(args, 0, &tableid); rc != 0)
        return rc;
    const char *leaf = rib_edm_key_text(args, 4);
    if (!leaf || strcmp(leaf, "info") != 0)
        return DRAVO_ERR_NOT_SERVED;
    return info_reply(info, tableid);
}

zumet rib_edm_table_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 2)
        return DRAVO_ERR_BAD_REQUEST;
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_key(args, 0, &tableid); rc != 0)
        return rc;
    const char *leaf = rib_edm_key_text(args, 1);
    if (!leaf || strcmp(leaf, "info") != 0)
        return DRAVO_ERR_NOT_FOUND;
    return info_reply(info, tableid);
}

namespace {
// The table of a request's first four keys, read-locked.
zumet table_of_keys(const backend_args_t *args, uint32_t nkeys, rib_edm_db_hold *h)
{
    if (!args || args->nkeys < nkeys)
        return DRAVO_ERR_BAD_REQUEST;
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_id_from_keys(args, 0, &tableid); rc != 0)
        return rc;
    return rib_db_lookup(tableid, &h->db, 0, h->caller);
}

zumet dir_reply(dravo_edm_info_t *info, const std::vector<std::string> &names, int32_t type, bool empty_not_found)
{
    if (names.empty() && empty_not_found)
        return DRAVO_ERR_NOT_FOUND;
    dravo_edm_list_t list = nullptr;
    if (zumet rc = dravo_edm_list_create(&list); rc != 0)
        return rc;
    for (const auto &n : names) {
        if (zumet rc = dravo_edm_list_add(list, n.c_str(), type, 0); rc != 0) {
            dravo_edm_list_free(list);
            return rc;
        }
    }
    info->list = list;
    return 0;
}
}  // namespace

zumet rib_edm_table_protos_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info)
        return DRAVO_ERR_NOT_FOUND;
    rib_edm_db_hold h("rib_edm_table_protos_list");
    if (zumet rc = table_of_keys(args, 4, &h); rc != 0)
        return rc;
    std::vector<std::string> names;
    for (int id = 0; id < RIB_PROTO_MAX; id++) {
        const rib_proto_t *p = proto_at(h.db, id);
        if (!p)
            continue;
        std::string n = std::string(p->name, strnlen(p->name, RIB_PROTO_NAME_LEN + 1)) + "/";
        bool seen = false;
        for (const auto &x : names)
            seen = seen || x == n;
        if (!seen)
            names.push_back(n);
    }
    return dir_reply(info, names, DRAVO_ITEM_DATATYPE_DIR, false);
}

zumet rib_edm_table_as_instance_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info)
        return DRAVO_ERR_NOT_FOUND;
    rib_edm_db_hold h("rib_edm_table_as_instance_list");
    if (zumet rc = table_of_keys(args, 5, &h); rc != 0)
        return rc;
    const char *name = rib_edm_key_text(args, 4);
    if (!name)
        return DRAVO_ERR_BAD_REQUEST;
    std::vector<std::string> names;
    for (int id = 0; id < RIB_PROTO_MAX; id++) {
        const rib_proto_t *p = proto_at(h.db, id);
        if (!p || strncmp(p->name, name, RIB_PROTO_NAME_LEN + 1) != 0)
            continue;
        names.push_back(std::string(p->instance[0] ? p->instance : "________") + "/");
    }
    return dir_reply(info, names, DRAVO_ITEM_DATATYPE_DIR, true);
}

zumet rib_edm_table_proto_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info)
        return DRAVO_ERR_NOT_FOUND;
    if (!args || args->nkeys < 7)
        return DRAVO_ERR_BAD_REQUEST;
    const char *name = rib_edm_key_text(args, 4), *inst = rib_edm_key_text(args, 5), *leaf = rib_edm_key_text(args, 6);
    if (!name || !inst || !leaf || strcmp(leaf, "info") != 0)
        return DRAVO_ERR_NOT_FOUND;
    rib_edm_db_hold h("rib_edm_table_proto_get");
    if (zumet rc = table_of_keys(args, 7, &h); rc != 0)
        return rc;
    const rib_protoid_td id = rib_proto_find_index(&h.db->protos, name, rib_edm_instance_key(inst));
    rib_proto_t *p = nullptr;
    if (id == RIB_PROTOID_NONE || rib_proto_lookup(&h.db->protos, id, &p) != 0 || !p)
        return DRAVO_ERR_NOT_FOUND;
    void *buf = nullptr;
    uint32_t len = 0;
    if (zumet rc = rib_edm_proto_bag_encode(p, &buf, &len); rc != 0)
        return rc;
    rib_edm_get_reply(info, buf, len);
    return 0;
}

namespace {
zumet protos_datalist(dravo_edm_info_t *info, const backend_args_t *args, bool ipc)
{
    if (!info)
        return DRAVO_ERR_BAD_REQUEST;
    rib_edm_db_hold h(ipc ? "rib_edm_table_ipc_protos_datalist" : "rib_edm_table_protos_datalist");
    if (zumet rc = table_of_keys(args, 4, &h); rc != 0)
        return rc;
    dravo_edm_list_t list = nullptr;
    if (zumet rc = dravo_edm_datalist_create(&list); rc != 0)
        return rc;
    for (int id = 0; id <= h.db->protos.high_index && id < RIB_PROTO_MAX; id++) {
        const rib_proto_t *p = proto_at(h.db, id);
        if (!p)
            continue;
        char name[8];
        snprintf(name, sizeof name, "%d", id);
        zumet rc;
        if (ipc) {
            // Raw: name and instance, 40 bytes each, zero-filled.
            char raw[80] = {};
            memcpy(raw, p->name, strnlen(p->name, 40));
            memcpy(raw + 40, p->instance, strnlen(p->instance, 40));
            rc = dravo_edm_datalist_add(list, name, DRAVO_ITEM_DATATYPE_RAW, 0, raw, sizeof raw);
        } else {
            coprin6_edm_proto_t rec;
            proto_fill(&rec, p);
            rc = rib_edm_datalist_add_record(list, name, &rec,
                                             rib_edm_desc(&coprin6_edm_proto_bag, &coprin4_edm_proto_bag));
        }
        if (rc != 0) {
            dravo_edm_datalist_free(list);
            return rc;
        }
    }
    info->list = list;
    return 0;
}

// The route-summary counter group of a protocol route.
void route_count(rib_edm_route_count_t *c, const rib_route_proto_t *r)
{
    const uint32_t n = rib_edm_proute_path_count(r);
    if (!c || !r || n == 0)
        return;
    if (r->head && r->head->routes == r) {
        c->ActiveRoutesCount++;
        c->num_active_paths += n;
    } else {
        c->num_backup_routes++;
        c->num_backup_paths += n;
    }
}
}  // namespace

void rib_edm_proto_route_count(const rib_route_proto_t *r, rib_edm_route_count_t *c) { route_count(c, r); }

zumet rib_edm_table_protos_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    return protos_datalist(info, args, false);
}

zumet rib_edm_table_ipc_protos_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    return protos_datalist(info, args, true);
}

zumet rib_edm_table_summary_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info)
        return DRAVO_ERR_NOT_FOUND;
    if (!args || args->nkeys < 1)
        return DRAVO_ERR_BAD_REQUEST;
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_key(args, 0, &tableid); rc != 0)
        return rc;
    rib_edm_db_hold h("rib_edm_table_summary_list");
    if (zumet rc = rib_db_lookup(tableid, &h.db, 0, h.caller); rc != 0)
        return rc;
    std::vector<std::string> names;
    for (int id = 0; id < RIB_PROTO_MAX; id++) {
        const rib_proto_t *p = proto_at(h.db, id);
        if (p && p->num_clients > 0)
            names.push_back(std::to_string(id));
    }
    return dir_reply(info, names, DRAVO_ITEM_DATATYPE_BAG, false);
}

zumet rib_edm_table_summary_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 1)
        return DRAVO_ERR_BAD_REQUEST;
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_key(args, 0, &tableid); rc != 0)
        return rc;
    rib_edm_db_hold h("rib_edm_table_summary_datalist");
    if (zumet rc = rib_db_lookup(tableid, &h.db, 0, h.caller); rc != 0)
        return rc;
    dravo_edm_list_t list = nullptr;
    if (zumet rc = dravo_edm_datalist_create(&list); rc != 0)
        return rc;
    for (int id = 0; id < RIB_PROTO_MAX; id++) {
        const rib_proto_t *p = proto_at(h.db, id);
        if (!p || p->num_clients == 0)
            continue;
        rib_edm_proto_route_summ_detail_t rec{};
        rec.name = const_cast<char *>(p->name);
        rec.Instance = const_cast<char *>(p->instance);
        rec.proto_route_count.ActiveRoutesCount = p->num_active_routes;
        const int64_t backups = (int64_t)p->num_routes - p->num_active_routes - p->num_deleted_routes;
        rec.proto_route_count.num_backup_routes = backups > 0 ? (uint32_t)backups : 0;
        rib_edm_route_count_t *types[15] = {
            &rec.rtype_ospf_intra, &rec.rtype_ospf_inter, &rec.rtype_ospf_extern1, &rec.rtype_ospf_extern2,
            &rec.rtype_isis_sum,   &rec.rtype_isis_l1,    &rec.rtype_isis_l2,      &rec.rtype_isis_l1_ia,
            &rec.rtype_bgp_int,    &rec.rtype_bgp_ext,    &rec.rtype_bgp_loc,      &rec.rtype_ospf_nssa1,
            &rec.rtype_ospf_nssa2, &rec.rtype_igrp2_int,  &rec.rtype_igrp2_ext};
        for (rib_dtl_link_t *l = p->changeq.head; l; l = l->next) {
            const rib_route_proto_t *r = rib_edm_proute_of_link(l);
            if (!r || rib_edm_proute_state(r) > 1)
                continue;
            const uint32_t n = rib_edm_proute_path_count(r);
            if (n) {
                if (r->head && r->head->routes == r)
                    rec.proto_route_count.num_active_paths += n;
                else
                    rec.proto_route_count.num_backup_paths += n;
            }
            for (int bit = 1; bit <= 15; bit++)
                if (r->route_type >> bit & 1)
                    route_count(types[bit - 1], r);
        }
        char name[8];
        snprintf(name, sizeof name, "%d", id);
        if (zumet rc = rib_edm_datalist_add_record(list, name, &rec,
                                                   &rib_edm_proto_route_summ_detail_bag);
            rc != 0) {
            dravo_edm_datalist_free(list);
            return rc;
        }
    }
    info->list = list;
    return 0;
}
