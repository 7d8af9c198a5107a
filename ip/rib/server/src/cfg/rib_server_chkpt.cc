// The NHID checkpoint records and their checks.
#include "rib_server_chkpt.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "chkpt.h"
#include "rib_server_acct.h"
#include "rib_db.h"
#include "rib_debug.h"
#include "rib_msgcat.h"
#include "rib_pathlist_shared.h"
#include "rib_role.h"
#include "rib_server_nh_db.h"
#include "rib_server_nhid.h"
#include "rib_server_nhid_unres_db.h"
#include "rib_trace.h"

namespace {
constexpr size_t k_off_ifh = offsetof(rib_chkpt_nhid_t, ifh), k_off_table = offsetof(rib_chkpt_nhid_t, tableid),
                 k_off_nhid = offsetof(rib_chkpt_nhid_t, nhid), k_off_feature = offsetof(rib_chkpt_nhid_t, feature),
                 k_off_sids = offsetof(rib_chkpt_stat_nhid_t, sids),
                 k_off_num_sids = offsetof(rib_chkpt_stat_nhid_t, num_sids);
static_assert(k_off_sids + RIB_CHKPT_MAX_SIDS * RIB_CHKPT_SID_ENTRY_LEN == k_off_num_sids, "SID list");

void put32(uint8_t *p, uint32_t v)
{
    v = htonl(v);
    memcpy(p, &v, 4);
}
uint32_t get32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return ntohl(v);
}
}  // namespace

int rib_chkpt_nhid_table_index(uint8_t feature) { return feature == RIB_CHKPT_FEATURE_STAT ? 2 : 1; }

zumet rib_chkpt_nhid_encode(const rib_chkpt_nhid_rec *in, uint8_t *buf, size_t size, uint32_t *len)
{
    if (!in || !buf || !len || size < RIB_CHKPT_STAT_NHID_REC_LEN || in->num_sids > RIB_CHKPT_MAX_SIDS)
        return (zumet)22;
    memset(buf, 0, RIB_CHKPT_STAT_NHID_REC_LEN);
    memcpy(buf, in->addr, 16);
    put32(buf + k_off_ifh, in->ifh);
    put32(buf + k_off_table, in->tableid);
    put32(buf + k_off_nhid, in->nhid);
    buf[k_off_feature] = in->feature;
    bool stat = in->feature == RIB_CHKPT_FEATURE_STAT;
    if (stat && in->num_sids) {
        buf[k_off_num_sids] = in->num_sids;
        memcpy(buf + k_off_sids, in->sids, (size_t)in->num_sids * RIB_CHKPT_SID_ENTRY_LEN);
    }
    *len = stat ? RIB_CHKPT_STAT_NHID_REC_LEN : RIB_CHKPT_NHID_REC_LEN;
    return 0;
}

zumet rib_chkpt_nhid_decode(int table, const void *data, uint32_t len, rib_chkpt_nhid_rec *out)
{
    if (!data || !out || (table != 1 && table != 2))
        return (zumet)22;
    if (len != (table == 2 ? RIB_CHKPT_STAT_NHID_REC_LEN : RIB_CHKPT_NHID_REC_LEN))
        return (zumet)22;
    const auto *p = static_cast<const uint8_t *>(data);
    if (rib_chkpt_nhid_table_index(p[k_off_feature]) != table)
        return (zumet)22;
    memset(out, 0, sizeof *out);
    memcpy(out->addr, p, 16);
    out->ifh = get32(p + k_off_ifh);
    out->tableid = get32(p + k_off_table);
    out->nhid = get32(p + k_off_nhid);
    out->feature = p[k_off_feature];
    if (table == 2) {
        // The count comes from storage or the active: more than the list
        // holds would read past it.
        if (p[k_off_num_sids] > RIB_CHKPT_MAX_SIDS)
            return (zumet)22;
        out->num_sids = p[k_off_num_sids];
        memcpy(out->sids, p + k_off_sids, (size_t)out->num_sids * RIB_CHKPT_SID_ENTRY_LEN);
    }
    return 0;
}

// ---- The checkpoint tables of NHID entries.

namespace {
constexpr uint32_t k_app_id = 1445;
constexpr uint32_t k_capacity[3] = {0, 1000, 8000};
constexpr uint32_t k_oper_active_restart = RIB_NHID_OPER_CHKPT_ACTIVE_RESTART,
                   k_oper_standby_walk = RIB_NHID_OPER_CHKPT_STANDBY_WALK,
                   k_oper_standby_record = RIB_NHID_OPER_CHKPT_STANDBY_RECORD,
                   k_oper_standby_delete = RIB_NHID_OPER_CHKPT_STANDBY_DELETE;

struct chkpt_table {
    chkpt_tbl_hdl_t hdl = 0;
    uint32_t id = 0;
    std::atomic<bool> walked{false}, done{false};
};
chkpt_table g_tables[3];  // 1 and 2
std::atomic<bool> g_chkpt_up{false};
std::atomic<uint32_t> g_restored{0}, g_failed{0};
// The standby's records by object id: a delete notice names only the id.
std::mutex g_kept_mu;
std::unordered_map<uint64_t, rib_chkpt_nhid_rec> g_kept;

uint32_t rec_len(int table) { return table == 2 ? RIB_CHKPT_STAT_NHID_REC_LEN : RIB_CHKPT_NHID_REC_LEN; }

int table_of(uint32_t id, uint32_t version)
{
    for (int t = 1; t <= 2; t++)
        if (g_tables[t].id == id && version == 1)
            return t;
    return 0;
}

// NHID checkpoint events: what (table walked: the table; 0x100 a refused
// record, 0x200 one not restored, 0x300 an unknown operation, 0x400-0x700
// create, save and delete failures, 0x800 a delete of a record not kept),
// then two values.
constexpr uint64_t k_tp_chkpt = RIB_TP(0x180);
void trace_chkpt(uint64_t what, uint64_t a, uint64_t b) { rib_trace(RIB_TRACE_NHID, k_tp_chkpt, what, a, b); }

static_assert(sizeof(rib_stat_nhid_sid_t) == RIB_CHKPT_SID_ENTRY_LEN, "a record's SID entry is an entry's slot");

// One record back into an NHID entry; the entry or null.
rib_server_nhid_entry_t *data_process(int table, const rib_chkpt_nhid_rec &rec, uint64_t objid, uint32_t oper)
{
    if ((table != 1 && table != 2) || objid > UINT32_MAX)
        return nullptr;
    rib_db_t *db = nullptr;
    if (rib_db_lookup(rec.tableid, &db, 1, "rib_chkpt_data_process") != 0 &&
        rib_db_create_db_fwd_ref_wrlookup(rec.tableid, &db) != 0)
        return nullptr;
    rib_server_nhid_entry_t *e = nullptr;
    if (table == 1) {
        e = rib_nhid_lookup_and_recover(db, rec.ifh, rec.addr, rec.nhid, rec.feature, (uint32_t)objid, oper);
    } else if (rib_stat_nhid_entry_t *s = rib_stat_nhid_lookup_and_recover(
                   db, rec.ifh, rec.addr, rec.num_sids, reinterpret_cast<const rib_stat_nhid_sid_t *>(rec.sids),
                   rec.nhid, (uint32_t)objid, oper)) {
        e = &s->nhid;
    }
    rib_db_release(db, "rib_chkpt_data_process");
    if (e && !rib_is_active()) {
        std::lock_guard<std::mutex> g(g_kept_mu);
        g_kept[((uint64_t)table << 32) | objid] = rec;  // ids are per table
    }
    return e;
}

}  // namespace

zumet rib_chkpt_table_iterate(int table, uint32_t oper)
{
    if (table != 1 && table != 2)
        return (zumet)22;
    chkpt_iter_t it = nullptr;
    zumet rc = chkpt_iterate_start(g_tables[table].hdl, &it);
    if (rc != 0)
        return rc;
    uint8_t buf[RIB_CHKPT_STAT_NHID_REC_LEN];
    uint32_t restored = 0, failed = 0;
    std::vector<chkpt_objid_t> bad;
    for (;;) {
        uint32_t len = 0;
        chkpt_objid_t objid = 0;
        if (chkpt_iterate_next(it, buf, sizeof buf, &len, &objid) != 0 || objid == 0)
            break;
        rib_chkpt_nhid_rec rec;
        if (rib_chkpt_nhid_decode(table, buf, len, &rec) != 0 || !data_process(table, rec, objid, oper)) {
            failed++;
            bad.push_back(objid);
        } else {
            restored++;
        }
    }
    chkpt_iterate_end(it);
    // Deleted once the walk has moved on.
    for (chkpt_objid_t o : bad)
        rib_chkpt_record_delete(table, o);
    g_tables[table].walked = true;
    g_tables[table].done = true;
    g_restored += restored;
    g_failed += failed;
    trace_chkpt((uint64_t)table, restored, failed);
    return 0;
}

namespace {

std::mutex g_walk_mu;  // one walk of a table at a time

// A table offered before the role is known is walked once it is: by the
// standby here, by the active when it registers its tables.
zumet standby_walk(int t)
{
    std::lock_guard<std::mutex> g(g_walk_mu);
    if (g_tables[t].walked || !g_tables[t].hdl)
        return 0;
    zumet rc = rib_chkpt_table_iterate(t, k_oper_standby_walk);
    if (rc != 0)
        return rc;
    return rib_chkpt_map_nhid_to_prev_routes_or_nhs();
}

int rib_chkpt_table_attach_cb(uint32_t id, uint32_t version, chkpt_tbl_hdl_t hdl)
{
    if (rib_is_active() || hdl == 0)
        return 0;
    int t = table_of(id, version);
    if (!t)
        return 0;
    g_tables[t].hdl = hdl;
    return rib_is_standby() ? (int)standby_walk(t) : 0;
}

void ndt_delete(int table, const chkpt_notify_t *n)
{
    rib_chkpt_nhid_rec rec;
    {
        std::lock_guard<std::mutex> g(g_kept_mu);
        auto it = g_kept.find(((uint64_t)table << 32) | n->objid);
        if (it == g_kept.end()) {
            trace_chkpt(0x800u, n->objid, 0);
            return;
        }
        rec = it->second;
        g_kept.erase(it);
    }
    rib_db_t *db = nullptr;
    if (rib_db_lookup(rec.tableid, &db, 1, "rib_server_chkpt_ndt_delete") != 0)
        return;
    rib_server_nhid_entry_t *e = nullptr;
    if (table == 1)
        e = rib_nhid_lookup(db, rec.ifh, rec.addr, rec.feature);
    else if (rib_stat_nhid_entry_t *s = rib_stat_nhid_lookup_sids(
                 db, rec.ifh, rec.addr, rec.num_sids, reinterpret_cast<const rib_stat_nhid_sid_t *>(rec.sids)))
        e = &s->nhid;
    if (e)
        rib_nhid_entry_free_if_unused(db, e, k_oper_standby_delete);
    rib_db_release(db, "rib_server_chkpt_ndt_delete");
}

int rib_chkpt_record_notify_cb(const chkpt_notify_t *n)
{
    if (rib_is_active())
        return 22;
    if (!n)
        return 22;
    int t = table_of(n->tbl_name, n->version);
    if (!t || (g_tables[t].hdl && g_tables[t].hdl != n->tbl_hdl))
        return 0;
    switch (n->op) {
    case CHKPT_OP_CREATE:
        return 0;
    case CHKPT_OP_DELETE:
        ndt_delete(t, n);
        return 0;
    case CHKPT_OP_SAVE: {
        rib_chkpt_nhid_rec rec;
        // The active's bytes: a record of the wrong length or with too many
        // SIDs is refused, not read past.
        if (!n->data || n->len != rec_len(t) || rib_chkpt_nhid_decode(t, n->data, n->len, &rec) != 0) {
            trace_chkpt(0x100u | (uint64_t)t, n->len, 22);
            return 22;
        }
        if (!data_process(t, rec, n->objid, k_oper_standby_record))
            trace_chkpt(0x200u | (uint64_t)t, n->objid, 0);
        return 0;
    }
    default:
        trace_chkpt(0x300u | (uint64_t)t, n->op, 0);
        return 0;
    }
}

zumet nhid_save(rib_server_nhid_entry_t *e) { return rib_chkpt_nhid_create(e); }
void nhid_drop(rib_server_nhid_entry_t *e) { rib_chkpt_nhid_delete(e); }
bool nhid_missing(const rib_server_nhid_entry_t *e)
{
    return rib_chkpt_obj_is_empty(rib_chkpt_nhid_table_index((uint8_t)e->feature_type), e->chkpt_obj_id);
}
}  // namespace

zumet rib_chkpt_init(rib_server_info *info)
{
    // Recovered records land in it: open before the application attaches.
    if (zumet rc = rib_nhid_unres_db_init(rib_nhid_unres_db_get()); rc != 0) {
        RIB_ERRMSG(main_init, "RIB Nhid unresolved db initialization failed", zumet_strerror(rc));
        return rc;
    }
    const uint32_t afi = info && info->afi == 1 ? 1 : 2;
    g_tables[1].id = afi;
    g_tables[2].id = afi + 100;
    for (int t = 1; t <= 2; t++) {
        g_tables[t].walked = false;
        g_tables[t].done = false;
    }
    chkpt_appdesc_t d;
    chkpt_appdesc_init(&d);
    d.app_id = k_app_id;
    d.attach = rib_chkpt_table_attach_cb;
    d.notify = rib_chkpt_record_notify_cb;
    const char *name = info && info->rib_server_name ? info->rib_server_name : "coprin";
    snprintf(d.name, sizeof d.name, "%s", name);
    snprintf(d.name2, sizeof d.name2, "%s", name);
    d.word1 = d.word2 = 1;
    zumet rc = chkpt_init(&d);
    if (rc != 0 && rc != CHKPT_ERR_ALREADY_INIT) {
        RIB_ERRMSG(main_init, "RIB chkpoint init", zumet_strerror(rc));
        return rc;
    }
    g_chkpt_up = true;
    rib_nhid_chkpt_set(nhid_save, nhid_drop, nhid_missing);
    return 0;
}

zumet rib_chkpt_tables_register()
{
    for (int t = 1; t <= 2; t++) {
        chkpt_tbldesc_t d;
        chkpt_tbldesc_init(&d);
        d.tbl_name = g_tables[t].id;
        d.version = 1;
        d.rec_size = rec_len(t);
        d.word3 = 1;
        int existed = 0;
        chkpt_tbl_hdl_t hdl = 0;
        zumet rc = chkpt_register(&d, k_capacity[t], &existed, &hdl);
        if (rc != 0)
            return rc;
        g_tables[t].hdl = hdl;
        std::lock_guard<std::mutex> g(g_walk_mu);
        if (g_tables[t].walked)
            continue;
        if (existed) {
            rc = rib_chkpt_table_iterate(t, k_oper_active_restart);
            if (rc != 0)
                return rc;
        } else {
            g_tables[t].done = true;
        }
    }
    return 0;
}

zumet rib_chkpt_goactive()
{
    zumet rc = chkpt_goactive();
    trace_chkpt(0x900u, rc, 0);
    return rc;
}

bool rib_chkpt_obj_is_empty(int table, uint64_t objid)
{
    if (objid == 0 || table < 1 || table > 2 || !g_tables[table].hdl)
        return true;
    uint32_t size = 0;
    return chkpt_getsize(g_tables[table].hdl, objid, &size) != 0 || size == 0;
}

zumet rib_chkpt_nhid_create(rib_server_nhid_entry_t *e)
{
    if (!e || e->chkpt_obj_id)
        return (zumet)22;
    const int t = rib_chkpt_nhid_table_index((uint8_t)e->feature_type);
    if (!g_chkpt_up || !g_tables[t].hdl)
        return 0;  // tables not registered yet: the go-active walk saves what is missing
    chkpt_objid_t objid = 0;
    zumet rc = chkpt_create(g_tables[t].hdl, ((uint64_t)e->tableid << 32) | e->nhid, &objid);
    if (rc != 0 || objid == 0 || objid > UINT32_MAX) {
        trace_chkpt(0x400u, e->nhid, rc);
        if (rc == 0)
            chkpt_delete(g_tables[t].hdl, objid);
        return rc ? rc : (zumet)22;
    }
    e->chkpt_obj_id = (uint32_t)objid;
    rib_chkpt_nhid_rec rec{};
    memcpy(rec.addr, e->nh_addr, 16);
    rec.ifh = e->ifindex;
    rec.tableid = e->tableid;
    rec.nhid = e->nhid;
    rec.feature = (uint8_t)e->feature_type;
    if (rib_nhid_entry_is_stat(e)) {
        const auto *st = reinterpret_cast<const rib_stat_nhid_entry_t *>(e);
        rec.num_sids = st->num_sids;
        memcpy(rec.sids, st->sids, (size_t)st->num_sids * sizeof st->sids[0]);
    }
    uint8_t buf[RIB_CHKPT_STAT_NHID_REC_LEN];
    uint32_t len = 0;
    rc = rib_chkpt_nhid_encode(&rec, buf, sizeof buf, &len);
    if (rc == 0)
        rc = chkpt_save(g_tables[t].hdl, objid, buf, len);
    if (rc != 0) {
        trace_chkpt(0x500u, e->nhid, rc);
        rib_chkpt_nhid_delete(e);
    }
    return rc;
}

void rib_chkpt_nhid_delete(rib_server_nhid_entry_t *e)
{
    if (!e)
        return;
    const int t = rib_chkpt_nhid_table_index((uint8_t)e->feature_type);
    if (rib_chkpt_obj_is_empty(t, e->chkpt_obj_id))
        trace_chkpt(0x600u, e->nhid, e->chkpt_obj_id);
    else
        rib_chkpt_record_delete(t, e->chkpt_obj_id);
    e->chkpt_obj_id = 0;
}

void rib_chkpt_record_delete(int table, uint64_t objid)
{
    if ((table != 1 && table != 2) || !rib_is_active())
        return;
    if (chkpt_delete(g_tables[table].hdl, objid) != 0)
        trace_chkpt(0x700u, (uint64_t)table, objid);
}

zumet rib_chkpt_standby_walk()
{
    zumet rc = 0;
    for (int t = 1; t <= 2 && rc == 0; t++)
        rc = standby_walk(t);
    return rc;
}

bool rib_chkpt_all_tables_recovered() { return g_tables[1].walked && g_tables[2].walked; }
bool rib_chkpt_all_tables_done() { return g_tables[1].done && g_tables[2].done; }
int rib_chkpt_all_tables_empty() { return rib_chkpt_all_tables_done() ? 1 : 0; }
uint32_t rib_chkpt_restored_count() { return g_restored.load(); }

namespace {
constexpr const char *k_map_owner = "rib_chkpt_map_nhid_to_prev_routes_or_nhs";

void map_nh(rib_db_t *db, const rib_nhid_unres_entry_t &u, rib_nhid_unres_db_t *unres)
{
    rib_server_nh_db_t *nh = rib_server_nh_db_get(db, false);
    rib_server_nh_entry_t *e = nullptr;
    if (nh) {
        rib_server_nh_db_lock(nh, k_map_owner);
        e = rib_nh_tree_find(nh->res_nh_db_avl, u.addr, u.prefix_len, u.flags);
        if (!e)
            e = rib_nh_tree_find(nh->unres_nh_db_avl, u.addr, u.prefix_len, u.flags);
        if (e) {
            rib_nhid_map_nh_entry(db, e, 8);
            rib_server_nh_event_damp_and_notify(db, e);
        }
        rib_server_nh_db_unlock(nh, k_map_owner);
    }
    if (!e)
        rib_nhid_unres_entry_find_and_remove(unres, u.addr, u.prefix_len, u.flags, u.tableid, RIB_NHID_UNRES_NH);
}

zumet map_route(rib_db_t *db, const rib_nhid_unres_entry_t &u, rib_nhid_unres_db_t *unres)
{
    rib_route_head_t *h = rib_server_db_lookup_exact_head(db, u.addr, u.prefix_len);
    if (!h || !h->routes) {
        rib_nhid_unres_entry_find_and_remove(unres, u.addr, u.prefix_len, 0, u.tableid, RIB_NHID_UNRES_ROUTE);
        return 0;
    }
    const bool acct = rib_acct_cfg_is_enabled();
    uint32_t left = 0;
    for (rib_route_proto_t *r = h->routes; r; r = r->next) {
        if (int rc = rib_server_pathlist_clone_to_mutable(db, r, 7, k_map_owner); rc != 0)
            return (zumet)rc;
        const bool accounted = acct && rib_acct_proute_is_accounted(r);
        // The list is the route's own now: its paths' fields are theirs.
        for (uint16_t i = 0; r->pl && i < r->pl->count; i++) {
            rib_path_t &path = r->pl->paths[i];
            if (!(path.pub_flags & RIB_PATH_PUB_NHID_UNRESOLVED))
                continue;
            if (!path.nhid_handle)
                rib_path_inst_nhid_attach(db, &path.inst, h, 7);
            if (accounted)
                rib_path_inst_stat_nhid_attach(db, &path.inst, h, 7);
            if (path.pub_flags & RIB_PATH_PUB_NHID_UNRESOLVED)
                left++;
        }
        rib_server_pathlist_save_mutable_to_share_db(db, r, k_map_owner);
    }
    rib_pathlist_shared_db_sweep_del_list(db);
    char text[INET6_ADDRSTRLEN] = "";
    inet_ntop(rib_db_afi() == 1 ? AF_INET : AF_INET6, u.addr, text, sizeof text);
    const char *pre = rib_debug_pre(RIB_DEBUG_NEXTHOP, nullptr);
    // An attach that still finds nothing records the route again itself;
    // the record is made sure of here either way.
    if (left) {
        rib_nhid_unres_entry_find_and_add(unres, u.addr, u.prefix_len, 0, u.tableid, RIB_NHID_UNRES_ROUTE);
        rib_debug_prefix_buginf(RIB_DEBUG_NEXTHOP, u.addr, u.prefix_len,
                                "%s Prefix %s/%d to be kept in NHID unresolved DB with %d paths with unresolved NHID",
                                pre, text, (int)u.prefix_len, (int)left);
    } else {
        rib_nhid_unres_entry_find_and_remove(unres, u.addr, u.prefix_len, 0, u.tableid, RIB_NHID_UNRES_ROUTE);
        rib_debug_prefix_buginf(RIB_DEBUG_NEXTHOP, u.addr, u.prefix_len, "%s Removing prefix %s/%d from NHID unresolved DB",
                                pre, text, (int)u.prefix_len);
    }
    return 0;
}
}  // namespace

zumet rib_chkpt_map_nhid_to_prev_routes_or_nhs()
{
    rib_nhid_unres_db_t *unres = rib_nhid_unres_db_get();
    if (!rib_nhid_unres_db_is_open(unres))
        return 0;
    rib_db_collection_wrlock(k_map_owner);
    rib_db_t *db = nullptr;
    zumet rc = 0;
    // Each entry is copied before it is handled (handling may remove it),
    // and the next one found from the copy's key.
    rib_nhid_unres_entry_t *p = rib_nhid_unres_db_first_entry(unres);
    while (p && rc == 0) {
        const rib_nhid_unres_entry_t u = *p;
        if (!db || db->tableid != u.tableid) {
            if (db)
                rib_db_release_no_collect(db, k_map_owner);
            db = nullptr;
            if ((rc = rib_db_lookup_no_collect(u.tableid, &db, 1, k_map_owner)) != 0) {
                db = nullptr;
                break;
            }
        }
        if (u.type == RIB_NHID_UNRES_NH)
            map_nh(db, u, unres);
        else
            rc = map_route(db, u, unres);
        p = rib_nhid_unres_db_next_entry(unres, &u);
    }
    if (db)
        rib_db_release_no_collect(db, k_map_owner);
    rib_db_collection_unlock(k_map_owner);
    return rc;
}
