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
#include "iidmgr_cfg.h"
#include "iidmgr_chkpt.h"
#include "iidmgr_db.h"
#include "rib_db.h"
#include "rib_msgcat.h"
#include "rib_role.h"
#include "rib_server_info.h"
#include "rib_server_iid_rw.h"
#include "rib_server_nhid.h"
#include "rib_trace.h"

namespace {
constexpr size_t k_off_ifh = 16, k_off_table = 20, k_off_nhid = 24, k_off_feature = 28, k_off_sids = 40,
                 k_off_num_sids = 328;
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
constexpr uint32_t k_oper_active_restart = 9, k_oper_standby_walk = 4, k_oper_standby_record = 5,
                   k_oper_standby_delete = 6;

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

// One record back into an NHID entry; the entry or null.
rib_server_nhid_entry_t *data_process(int table, const rib_chkpt_nhid_rec &rec, uint64_t objid, uint32_t oper)
{
    if (table != 1 || objid > UINT32_MAX)  // stat entries come back with the SID manager
        return nullptr;
    rib_db_t *db = nullptr;
    if (rib_db_lookup(rec.tableid, &db, 1, "rib_chkpt_data_process") != 0 &&
        rib_db_create_db_fwd_ref_wrlookup(rec.tableid, &db) != 0)
        return nullptr;
    rib_server_nhid_entry_t *e =
        rib_nhid_lookup_and_recover(db, rec.ifh, rec.addr, rec.nhid, rec.feature, (uint32_t)objid, oper);
    rib_db_release(db, "rib_chkpt_data_process");
    if (e && !rib_is_active()) {
        std::lock_guard<std::mutex> g(g_kept_mu);
        g_kept[objid] = rec;
    }
    return e;
}

zumet table_iterate(int table, uint32_t oper)
{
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
    // Deleted once the walk has moved on; only the active deletes.
    for (chkpt_objid_t o : bad)
        if (rib_is_active())
            chkpt_delete(g_tables[table].hdl, o);
    g_tables[table].walked = true;
    g_tables[table].done = true;
    g_restored += restored;
    g_failed += failed;
    trace_chkpt((uint64_t)table, restored, failed);
    return 0;
}

std::mutex g_walk_mu;  // one walk of a table at a time

// A table offered before the role is known is walked once it is: by the
// standby here, by the active when it registers its tables.
zumet standby_walk(int t)
{
    std::lock_guard<std::mutex> g(g_walk_mu);
    if (g_tables[t].walked || !g_tables[t].hdl)
        return 0;
    zumet rc = table_iterate(t, k_oper_standby_walk);
    if (rc != 0)
        return rc;
    return rib_chkpt_map_nhid_to_prev_routes_or_nhs();
}

// ---- The checkpoint table of IID entries: one record area per entry, the
// encoded entry message and its length word (iidmgr_chkpt.h).
constexpr uint32_t k_iid_capacity = 100000, k_iid_table_off = 200;
struct iid_table {
    std::atomic<chkpt_tbl_hdl_t> hdl{0};
    uint32_t id = 0;
    std::atomic<bool> walked{false};
};
iid_table g_iid;
std::mutex g_iid_walk_mu;
std::atomic<uint32_t> g_iid_restored{0};

// One record back into an IID entry, under both IID-manager tables.
void iid_recover(const void *data, uint32_t len, chkpt_objid_t objid)
{
    rib_server_iid_tables_get();
    iidmgr_db_lock();
    if (iidmgr_chkpt_recover(static_cast<const uint8_t *>(data), len, objid) == 0)
        g_iid_restored++;
    else
        trace_chkpt(0x900u, objid, len);
    iidmgr_db_unlock();
    rib_server_iid_tables_release();
}

zumet iid_walk()
{
    std::lock_guard<std::mutex> g(g_iid_walk_mu);
    if (g_iid.walked || !g_iid.hdl)
        return 0;
    chkpt_iter_t it = nullptr;
    zumet rc = chkpt_iterate_start(g_iid.hdl, &it);
    if (rc != 0)
        return rc;
    std::vector<uint8_t> area(IIDMGR_CHKPT_AREA);
    for (;;) {
        uint32_t len = 0;
        chkpt_objid_t objid = 0;
        if (chkpt_iterate_next(it, area.data(), (uint32_t)area.size(), &len, &objid) != 0 || objid == 0)
            break;
        iid_recover(area.data(), len, objid);
    }
    chkpt_iterate_end(it);
    g_iid.walked = true;
    return 0;
}

// The IID database's record hooks (its lock held): only the active writes
// and deletes, a standby follows the active's records.
uint64_t iid_save(const iidmgr_entry_t *e)
{
    chkpt_tbl_hdl_t hdl = g_iid.hdl;
    if (!e || !hdl || !rib_is_active())
        return 0;
    uint8_t area[IIDMGR_CHKPT_AREA];
    if (iidmgr_entry_chkpt_encode(e, area, sizeof area) != 0)
        return 0;
    chkpt_objid_t objid = 0;
    zumet rc = chkpt_create(hdl, e->iid, &objid);
    if (rc == 0 && objid != 0 && (rc = chkpt_save(hdl, objid, area, sizeof area)) == 0)
        return objid;
    trace_chkpt(0xa00u, e->iid, rc);
    if (objid)
        chkpt_delete(hdl, objid);
    return 0;
}

void iid_drop(const iidmgr_entry_t *e)
{
    chkpt_tbl_hdl_t hdl = g_iid.hdl;
    if (e && e->chkpt_id && hdl && rib_is_active() && chkpt_delete(hdl, e->chkpt_id) != 0)
        trace_chkpt(0xb00u, e->iid, e->chkpt_id);
}

int table_attach_cb(uint32_t id, uint32_t version, chkpt_tbl_hdl_t hdl)
{
    if (rib_is_active() || hdl == 0)
        return 0;
    // The IID table is walked once the IID manager registers it: its
    // database may not exist yet.
    if (g_iid.id && id == g_iid.id && version == 1)
        return 0;
    int t = table_of(id, version);
    if (!t)
        return 0;
    g_tables[t].hdl = hdl;
    return rib_is_standby() ? (int)standby_walk(t) : 0;
}

void ndt_delete(int table, const chkpt_notify_t *n)
{
    if (table != 1)
        return;
    rib_chkpt_nhid_rec rec;
    {
        std::lock_guard<std::mutex> g(g_kept_mu);
        auto it = g_kept.find(n->objid);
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
    if (rib_server_nhid_entry_t *e = rib_nhid_lookup(db, rec.ifh, rec.addr, rec.feature))
        rib_nhid_entry_free_if_unused(db, e, k_oper_standby_delete);
    rib_db_release(db, "rib_server_chkpt_ndt_delete");
}

int record_notify_cb(const chkpt_notify_t *n)
{
    if (rib_is_active())
        return 22;
    if (!n)
        return 22;
    if (g_iid.id && n->tbl_name == g_iid.id && n->version == 1) {
        // A deleted record's entry goes with the active's delete update or
        // the stale sweep; a saved one comes back now, once the walk of the
        // registration (which covers what came before it) is done.
        if (n->op == CHKPT_OP_SAVE && n->data && g_iid.walked)
            iid_recover(n->data, n->len, n->objid);
        return 0;
    }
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
}  // namespace

zumet rib_chkpt_init(rib_server_info *info)
{
    const uint32_t afi = info && info->afi == 1 ? 1 : 2;
    g_tables[1].id = afi;
    g_tables[2].id = afi + 100;
    g_iid.id = afi + k_iid_table_off;
    for (int t = 1; t <= 2; t++) {
        g_tables[t].walked = false;
        g_tables[t].done = false;
    }
    chkpt_appdesc_t d;
    chkpt_appdesc_init(&d);
    d.app_id = k_app_id;
    d.attach = table_attach_cb;
    d.notify = record_notify_cb;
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
    rib_nhid_chkpt_set(nhid_save, nhid_drop);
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
            rc = table_iterate(t, k_oper_active_restart);
            if (rc != 0)
                return rc;
        } else {
            g_tables[t].done = true;
        }
    }
    return 0;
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
    else if (rib_is_active() && chkpt_delete(g_tables[t].hdl, e->chkpt_obj_id) != 0)
        trace_chkpt(0x700u, e->nhid, e->chkpt_obj_id);
    e->chkpt_obj_id = 0;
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
uint32_t rib_chkpt_restored_count() { return g_restored.load(); }

zumet iidmgr_chkpt_register()
{
    const rib_server_info *info = rib_server_info_get();
    if (!info || info->afi != 2 || !g_chkpt_up)
        return 0;
    chkpt_tbldesc_t d;
    chkpt_tbldesc_init(&d);
    d.tbl_name = g_iid.id;
    d.version = 1;
    d.rec_size = IIDMGR_CHKPT_AREA;
    d.word3 = 1;
    int existed = 0;
    chkpt_tbl_hdl_t hdl = 0;
    rib_server_iid_tables_get();
    iidmgr_db_lock();
    zumet rc = chkpt_register(&d, k_iid_capacity, &existed, &hdl);
    if (rc == 0) {
        g_iid.hdl = hdl;
        iidmgr_db_hooks.chkpt_add = iid_save;
        iidmgr_db_hooks.chkpt_delete = iid_drop;
    }
    iidmgr_db_unlock();
    rib_server_iid_tables_release();
    // A restarted active takes its entries back; a standby got the table
    // offered at start-up, or walks it now.
    if (rc == 0 && existed)
        rc = iid_walk();
    return rc;
}

uint32_t rib_chkpt_iid_restored_count() { return g_iid_restored.load(); }
