// FIB encapsulation ids: the service connection and the ids of paths.
#include "rib_server_feid.h"

#include <arpa/inet.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "rib_db.h"
#include "rib_debug.h"
#include "rib_local_label.h"
#include "rib_msgcat.h"
#include "rib_path.h"
#include "rib_path_srv6_sids.h"
#include "rib_redist_hooks.h"
#include "rib_role.h"
#include "rib_route.h"
#include "rib_route_lookup.h"
#include "rib_server_grid_ha.h"
#include "rib_server_nhid.h"
#include "rib_server_nhid_unres_db.h"
#include "rib_trace.h"
#include "rib_vpn_attr.h"
#include "rib_vpn_attr_show.h"
#include "srv6_util.h"
#include "welk_c.h"

namespace {
constexpr uint64_t k_tp_feid_init = RIB_TP(0x160);     // result
constexpr uint64_t k_tp_feid_ready = RIB_TP(0x161);    // role, go-active ran
constexpr uint64_t k_tp_feid_role = RIB_TP(0x162);     // 1 HA 2 ISSU, role, result
constexpr uint64_t k_tp_feid_eod = RIB_TP(0x163);      // table, result
constexpr uint64_t k_tp_feid_path = RIB_TP(0x164);     // proto, client, table, ifh, label, 1 get 0 del, error
constexpr uint64_t k_tp_feid_carriers = RIB_TP(0x165); // table, carriers given, carriers keyed
constexpr uint64_t k_tp_feid_no_sid = RIB_TP(0x166);   // index, carrier count

constexpr uint32_t k_no_label = 0x100001;
// A label record holding this value leaves the key without a label.
constexpr uint32_t k_label_unset = 0x100000;
constexpr zumet k_feid_bad_key = 0xa2d28000u;
constexpr uint32_t k_route_flag_accounting = 0x4;
// Either makes an active route's prefix a candidate for the SID blocks.
constexpr uint32_t k_route_flag_sid_block = 0x4;
constexpr uint16_t k_ext_flag_sid_block = 0x400;

std::mutex g_sid_block_mu;
rib_feid_sid_block_t g_sid_blocks[3];

fib_encap_id_mgr_t *g_handle = nullptr;
std::atomic<bool> g_ready{false};
std::atomic<bool> g_went_active{false};
rib_server_info *g_info = nullptr;
zumet (*g_go_active)(rib_server_info *) = nullptr;
std::atomic<uint8_t> g_encap_func{0};

// After a takeover, the hold the standby set for the old active on a key a
// mirrored path kept (one per key). It stays while the route that holds it
// may still want the id: the mirrored route, then the route of the producer
// that took it over, whose path takes it over in place of a reference of
// its own. It is given back when that route goes or gives the id back.
struct kept_hold {
    fib_encap_id_path_key_t key;
    rib_client_id_t client;
    uint16_t protoid;
};
std::mutex g_kept_mu;
std::map<std::string, kept_hold> g_kept;

std::string kept_name(const fib_encap_id_path_key_t &k)
{
    return std::string(reinterpret_cast<const char *>(&k), sizeof k);
}

// NHID keys whose id the standby set for the active (one hold each) and
// no entry has taken over yet: after a takeover the entry of the key takes
// that hold as its own, so freeing the entry gives back every reference.
std::map<std::string, fib_encap_id_t> g_nhid_given;
// The mirror client of the last takeover: its stale data's purge ends the
// period in which a table's entries may still take those holds over.
uint16_t g_takeover_client = RIB_CLIENT_ID_NONE;

void on_ready(void *)
{
    g_ready.store(true);
    rib_server_issu_milestone_met(0);
    bool run = rib_server_get_ha_role() == ROLE_ACTIVE && g_go_active && !g_went_active.exchange(true);
    rib_trace(RIB_TRACE_STARTUP, k_tp_feid_ready, (uint64_t)rib_server_get_ha_role(), (uint64_t)run);
    if (!run)
        return;
    zumet rc = g_go_active(g_info);
    if (rc != 0) {
        RIB_ERRMSG(go_active, zumet_strerror(rc));
        _exit(255);
    }
}

void prefix_set(fib_encap_id_prefix_t *p, const uint8_t *addr)
{
    p->af = 10;
    p->len = 16;
    if (addr)
        memcpy(p->addr, addr, 16);
}

uint8_t platform_encap_func()
{
    uint8_t f = g_encap_func.load();
    if (!f) {
        f = srv6_platform_get_encap_func();
        if (f)
            g_encap_func.store(f);
    }
    return f;
}

void srv6_key(rib_db_t *db, fib_encap_id_path_key_t *key, const rib_path_sids_t *sids, const uint8_t *via)
{
    key->key_type = FIB_ENCAP_ID_KEY_SRV6;
    key->srv6_zero = 0;
    if (via)
        memcpy(key->via_srv6_sid, via, 16);
    if (!sids) {
        if (!via)
            key->encap_func = platform_encap_func();
        return;
    }
    uint32_t n = rib_path_sids_count(sids);
    // A longer list still reaches the RIB; it is keyed by its first carriers.
    if (n > FIB_ENCAP_ID_MAX_CARRIERS) {
        rib_trace(RIB_TRACE_ERROR, k_tp_feid_carriers, (uint64_t)db->tableid, (uint64_t)n,
                  (uint64_t)FIB_ENCAP_ID_MAX_CARRIERS);
        n = FIB_ENCAP_ID_MAX_CARRIERS;
    }
    for (uint32_t i = 0; i < n; i++) {
        uint32_t format = 0;
        const uint8_t *c = rib_path_sids_at(sids, i, &format);
        if (!c) {
            rib_trace(RIB_TRACE_ERROR, k_tp_feid_no_sid, (uint64_t)i, (uint64_t)n);
            key->num_carriers = 0;
            return;
        }
        key->carriers[i].format = format;
        key->carriers[i].usid_slots = srv6_util_get_num_usid_slots_in_carrier_with_fmt(c[16], format);
        memcpy(key->carriers[i].sid, c, 16);
    }
    key->num_carriers = (uint8_t)n;
    key->encap_func = (uint8_t)rib_path_sids_encap_func(sids);
}

// An address of a key as the log lines write it.
std::string key_addr_text(const fib_encap_id_prefix_t &p)
{
    char t[INET6_ADDRSTRLEN] = "";
    if (!inet_ntop(p.af == 2 ? AF_INET : AF_INET6, p.addr, t, sizeof t))
        t[0] = '\0';
    return t;
}

void log_path(const rib_db_t *db, const rib_route_proto_t *r, const fib_encap_id_path_key_t *key, bool get,
              zumet rc, fib_encap_id_t id)
{
    const char *op = get ? "get" : "delete";
    if (rc != 0) {
        if (rib_debug_on(RIB_DEBUG_ERRORS)) {
            std::string labels;
            for (uint32_t i = 0; i < key->num_labels && i < FIB_ENCAP_ID_MAX_LABELS; i++)
                labels += (i ? " " : "") + std::to_string(key->labels[i]);
            rib_debug_line(RIB_DEBUG_ERRORS,
                           "%s encap id %s failed for %s/%d next-hop %s ifh 0x%x tbl 0x%x labels %s with error %s(%d).",
                           rib_debug_pre(RIB_DEBUG_ERRORS, nullptr), op, key_addr_text(key->prefix).c_str(),
                           (int)key->prefix_len, key_addr_text(key->nexthop).c_str(), key->ifh, key->nh_table_id,
                           labels.empty() ? "None" : labels.c_str(), zumet_strerror(rc), (int)rc);
        }
        rib_trace(RIB_TRACE_ERROR, k_tp_feid_path, (uint64_t)r->protoid, (uint64_t)r->client_id,
                  (uint64_t)db->tableid, (uint64_t)key->ifh,
                  (uint64_t)(key->num_labels ? key->labels[0] : k_no_label), (uint64_t)get, (uint64_t)rc);
        return;
    }
    if (!rib_debug_on(RIB_DEBUG_ENCAPID))
        return;
    // The next hop's table is told when it is not the route's.
    char other[32] = "";
    if (key->nh_table_id && key->nh_table_id != db->tableid)
        snprintf(other, sizeof other, " (nexthop in 0x%x)", key->nh_table_id);
    char ifh[16];
    snprintf(ifh, sizeof ifh, "0x%x", key->ifh);
    const std::string pfx = key_addr_text(key->prefix), nh = key_addr_text(key->nexthop);
    if (get)
        rib_debug_line(RIB_DEBUG_ENCAPID, "%s encap id 0x%lx %s for %s/%u via %s%s interface %s",
                       rib_debug_pre(RIB_DEBUG_ENCAPID, nullptr), (unsigned long)id, op, pfx.c_str(),
                       (unsigned)key->prefix_len, nh.c_str(), other, ifh);
    else
        rib_debug_line(RIB_DEBUG_ENCAPID, "%s encap id %s for %s/%u via %s%s interface %s",
                       rib_debug_pre(RIB_DEBUG_ENCAPID, nullptr), op, pfx.c_str(), (unsigned)key->prefix_len,
                       nh.c_str(), other, ifh);
}
}  // namespace

zumet rib_feid_mgr_init(event_mgr *evm, rib_server_info *info, zumet (*go_active)(rib_server_info *))
{
    g_info = info;
    g_go_active = go_active;
    zumet rc = fib_encap_id_mgr_init(evm, 2, on_ready, info, &g_handle);
    rib_trace(RIB_TRACE_STARTUP, k_tp_feid_init, (uint64_t)rc);
    // The ids' GRID lists wake their receiver on the same manager.
    if (rc == 0)
        rc = rib_grid_wake_attach(evm);
    // The service follows the upgrade role from now on.
    if (rc == 0)
        rib_server_issu_role_listener_set(rib_feid_set_issu_role);
    return rc;
}

void rib_feid_mgr_close_for_test()
{
    rib_server_issu_role_listener_set(nullptr);
    rib_grid_wake_detach();
    fib_encap_id_mgr_close(g_handle);
    g_handle = nullptr;
    g_ready.store(false);
    g_went_active.store(false);
    g_encap_func.store(0);
    std::lock_guard<std::mutex> g(g_kept_mu);
    g_kept.clear();
    g_nhid_given.clear();
    g_takeover_client = RIB_CLIENT_ID_NONE;
}

fib_encap_id_mgr_t *rib_feid_handle_get() { return g_handle; }

bool rib_feid_is_init_ready() { return g_ready.load(); }

void rib_feid_set_ha_role(uint32_t role)
{
    RIB_ASSERT(g_handle);
    zumet rc = fib_encap_id_set_cons_ha_role(g_handle, role);
    rib_trace(RIB_TRACE_STARTUP, k_tp_feid_role, 1ull, (uint64_t)role, (uint64_t)rc);
}

void rib_feid_set_issu_role(uint32_t role)
{
    RIB_ASSERT(g_handle);
    zumet rc = fib_encap_id_set_cons_issu_role(g_handle, role);
    rib_trace(RIB_TRACE_STARTUP, k_tp_feid_role, 2ull, (uint64_t)role, (uint64_t)rc);
}

bool rib_feid_v2_api_support() { return g_handle && fib_encap_id_mgr_mpls_v2_api_support(g_handle); }

zumet rib_feid_eod(rib_db_t *db)
{
    RIB_ASSERT(db && g_handle);
    bool v2 = rib_feid_v2_api_support();
    if (v2 && db->grid_standby_outsync[RIB_DB_NUM_CHANGEQ]) {
        rib_trace(RIB_TRACE_SYNC, k_tp_feid_eod, (uint64_t)db->tableid, 0ull);
        return 0;
    }
    zumet rc = fib_encap_id_eod(g_handle, db->tableid);
    rib_trace(RIB_TRACE_SYNC, k_tp_feid_eod, (uint64_t)db->tableid, (uint64_t)rc);
    if (v2 && rc == 0)
        db->grid_standby_outsync[RIB_DB_NUM_CHANGEQ] = 1;
    return rc;
}

bool rib_feid_is_valid(fib_encap_id_t id) { return id < FIB_ENCAP_ID_NOPROG; }

uint32_t rib_nhid_feature_to_feid_type(uint32_t feature)
{
    switch (feature) {
    case 0: return 1;
    case 1: return 3;
    case 2: return 2;
    default: return 0;
    }
}

namespace {
constexpr uint64_t k_tp_feid_nhid = RIB_TP(0x167); // nhid, table, ifh, 1 get 2 set 3 del, error

fib_encap_id_nhid_key_t nhid_key(const rib_server_nhid_entry_t *e)
{
    fib_encap_id_nhid_key_t k{};
    k.table_id = e->tableid;
    k.ifh = e->ifindex;
    k.af = 10;
    k.len = 16;
    memcpy(k.gateway, e->nh_addr, 16);
    k.type = rib_nhid_feature_to_feid_type(e->feature_type);
    return k;
}

void log_nhid(const rib_server_nhid_entry_t *e, uint32_t op, zumet rc)
{
    if (rc == 0)
        return;
    if (rib_debug_on(RIB_DEBUG_ERRORS)) {
        char gw[INET6_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET6, e->nh_addr, gw, sizeof gw);
        rib_debug_line(RIB_DEBUG_ERRORS, "%s encap id %s failed for nhid 0x%x tbl 0x%x ifh 0x%x next-hop %s with error %s.",
                       rib_debug_pre(RIB_DEBUG_ERRORS, nullptr), op == 3 ? "delete" : "get", e->nhid, e->tableid,
                       e->ifindex, gw, zumet_strerror(rc));
    }
    rib_trace(RIB_TRACE_ERROR, k_tp_feid_nhid, (uint64_t)e->nhid, (uint64_t)e->tableid, (uint64_t)e->ifindex,
              (uint64_t)op, (uint64_t)rc);
}

std::string nhid_name(const fib_encap_id_nhid_key_t &k)
{
    return std::string(reinterpret_cast<const char *>(&k), sizeof k);
}

// The entry takes over the hold the standby set for its key: true with
// the entry holding the id.
bool nhid_take_over(rib_server_nhid_entry_t *e, const fib_encap_id_nhid_key_t &k)
{
    std::lock_guard<std::mutex> g(g_kept_mu);
    // Empty but for a while after a takeover: no key is built for nothing.
    if (g_nhid_given.empty())
        return false;
    auto it = g_nhid_given.find(nhid_name(k));
    if (it == g_nhid_given.end())
        return false;
    e->feid = (int64_t)it->second;
    e->feid_requested = 1;
    g_nhid_given.erase(it);
    return true;
}
}  // namespace

zumet rib_feid_nhid_get(rib_db_t *db, rib_server_nhid_entry_t *e)
{
    RIB_ASSERT(db && e);
    if (e->feid_requested || !g_handle)
        return 0;
    RIB_ASSERT_MSG(e->feid == -2, "nhid encap id not yet asked");
    fib_encap_id_nhid_key_t k = nhid_key(e);
    if (nhid_take_over(e, k))
        return 0;
    fib_encap_id_t id = FIB_ENCAP_ID_NONE;
    zumet rc = fib_encap_id_nhid_get(g_handle, &k, &id);
    // A refusal is asked again with the next addition packed, or the entry
    // would go without an id for as long as it lives.
    if (rc == 0) {
        e->feid_requested = 1;
        e->feid = (int64_t)id;
    }
    log_nhid(e, 1, rc);
    return rc;
}

zumet rib_feid_nhid_set(rib_db_t *db, rib_server_nhid_entry_t *e)
{
    RIB_ASSERT(db && e && g_handle);
    RIB_ASSERT_MSG(e->feid != -1 && e->feid != -2, "nhid encap id given");
    fib_encap_id_nhid_key_t k = nhid_key(e);
    zumet rc = fib_encap_id_nhid_set(g_handle, &k, (fib_encap_id_t)e->feid);
    if (rc == 0) {
        std::lock_guard<std::mutex> g(g_kept_mu);
        g_nhid_given[nhid_name(k)] = (fib_encap_id_t)e->feid;
    }
    log_nhid(e, 2, rc);
    return rc;
}

bool rib_feid_nhid_keep(rib_db_t *db, rib_server_nhid_entry_t *e)
{
    RIB_ASSERT(db && e);
    if (!g_handle || !rib_is_active() || e->feid_requested || e->feid != -2)
        return false;
    return nhid_take_over(e, nhid_key(e));
}

void rib_feid_takeover_client_set(uint16_t client)
{
    std::lock_guard<std::mutex> g(g_kept_mu);
    g_takeover_client = client;
}

std::vector<uint32_t> rib_feid_nhid_given_tables()
{
    std::vector<uint32_t> out;
    std::lock_guard<std::mutex> g(g_kept_mu);
    for (const auto &[name, id] : g_nhid_given) {
        fib_encap_id_nhid_key_t k;
        memcpy(&k, name.data(), sizeof k);
        if (out.empty() || out.back() != k.table_id)
            out.push_back(k.table_id);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void rib_feid_nhid_release_unclaimed(rib_db_t *db, uint32_t tableid)
{
    std::vector<fib_encap_id_nhid_key_t> going;
    uint32_t taken = 0;
    {
        std::lock_guard<std::mutex> g(g_kept_mu);
        // A key's leading bytes are its table id: the table's holds lie together.
        fib_encap_id_nhid_key_t probe{};
        probe.table_id = tableid;
        const std::string pfx = nhid_name(probe).substr(0, sizeof probe.table_id);
        for (auto it = g_nhid_given.lower_bound(pfx);
             it != g_nhid_given.end() && it->first.compare(0, pfx.size(), pfx) == 0;) {
            fib_encap_id_nhid_key_t k;
            memcpy(&k, it->first.data(), sizeof k);
            uint32_t feature = k.type == 1 ? 0 : k.type == 3 ? 1 : k.type == 2 ? 2 : UINT32_MAX;
            rib_server_nhid_entry_t *e =
                db && feature != UINT32_MAX ? rib_nhid_lookup(db, k.ifh, k.gateway, feature) : nullptr;
            if (e && !e->feid_requested && e->feid == -2) {
                e->feid = (int64_t)it->second;
                e->feid_requested = 1;
                taken++;
            } else {
                going.push_back(k);
            }
            it = g_nhid_given.erase(it);
        }
    }
    for (const fib_encap_id_nhid_key_t &k : going) {
        zumet rc = g_handle ? fib_encap_id_nhid_del(g_handle, &k) : 0;
        rib_debug_line(RIB_DEBUG_ENCAPID, "unclaimed nhid encap id of table 0x%x ifh 0x%x given back: %s", tableid,
                       k.ifh, zumet_strerror(rc));
    }
    if (taken)
        rib_debug_line(RIB_DEBUG_ENCAPID, "table 0x%x: %u NHIDs keep their encap ids", tableid, taken);
}

void rib_feid_stale_swept(rib_db_t *db, uint16_t client)
{
    RIB_ASSERT(db);
    {
        std::lock_guard<std::mutex> g(g_kept_mu);
        if (client == RIB_CLIENT_ID_NONE || client != g_takeover_client || g_nhid_given.empty())
            return;
    }
    rib_feid_nhid_release_unclaimed(db, db->tableid);
}

size_t rib_feid_nhid_given_count()
{
    std::lock_guard<std::mutex> g(g_kept_mu);
    return g_nhid_given.size();
}

zumet rib_feid_nhid_del(rib_db_t *db, rib_server_nhid_entry_t *e)
{
    RIB_ASSERT(db && e);
    if (!g_handle)
        return 0;
    fib_encap_id_nhid_key_t k = nhid_key(e);
    zumet rc = fib_encap_id_nhid_del(g_handle, &k);
    if (rc == 0) {
        e->feid = -2;
        // The standby's release of the active's id takes its hold away.
        std::lock_guard<std::mutex> g(g_kept_mu);
        if (!g_nhid_given.empty())
            g_nhid_given.erase(nhid_name(k));
    }
    log_nhid(e, 3, rc);
    return rc;
}

namespace {
// Whether the prefix lies in a configured SID block, for a path with an
// interface and no VPN labels of a route asking for it (route flag 0x4 or
// attribute bit 0x400 of the head's first route).
bool in_sid_block(const rib_route_head_t *rthead, const rib_path_instance_t *path, bool asks)
{
    rib_vpnpath_info_t vpn{};
    rib_path_inst_vpnpath_info_get(path, &vpn);
    if (!rib_path_inst_ifhandle_get(path) || vpn.num_remote_labels || !asks)
        return false;
    std::lock_guard<std::mutex> g(g_sid_block_mu);
    for (const rib_feid_sid_block_t &b : g_sid_blocks) {
        if (!b.len)
            continue;
        bool in = rthead->prefix_length == 0;
        if (!in && rthead->prefix_length >= b.len) {
            uint8_t full = b.len / 8, rest = b.len % 8;
            uint8_t mask = (uint8_t)(0xff00u >> rest);
            in = memcmp(rthead->prefix, b.prefix, full) == 0 &&
                 (!rest || ((rthead->prefix[full] ^ b.prefix[full]) & mask) == 0);
        }
        if (in)
            return true;
    }
    return false;
}
}  // namespace

bool rib_feid_key_sid_block_match(rib_db_t *db, const rib_route_head_t *rthead, const rib_path_instance_t *path)
{
    rib_route_proto_t *active = rthead ? rthead->routes : nullptr;
    if (!db || !active || !path || db->tableid != welk_c_tbl_id_ipv6_ucast_dflt())
        return false;
    active->priv_flags &= (uint16_t)~RIB_PROUTE_PRIV_SID_BLOCK;
    bool asks = (active->route_flags & k_route_flag_sid_block) || (active->ext_flags & k_ext_flag_sid_block);
    if (!in_sid_block(rthead, path, asks))
        return false;
    active->priv_flags |= RIB_PROUTE_PRIV_SID_BLOCK;
    return true;
}

rib_feid_taken_t rib_feid_taken_now(const rib_route_head_t *rthead)
{
    RIB_ASSERT(rthead);
    rib_feid_taken_t t{k_no_label, 0, 0, 0};
    rib_feid_route_local_label_get(rthead, &t.label);
    if (const rib_route_proto_t *active = rthead->routes) {
        t.srv6_behavior = active->srv6_func;
        t.attr_word = active->ext_flags;
        if (active->route_flags & k_route_flag_accounting) {
            t.marks |= RIB_FEID_TAKEN_ACCOUNTING;
            if (rib_redist_hooks.acct_route_mode && rib_redist_hooks.acct_route_mode(active))
                t.marks |= RIB_FEID_TAKEN_ACCOUNTED;
        }
    }
    return t;
}

bool rib_feid_taken_same(const rib_feid_taken_t &a, const rib_feid_taken_t &b)
{
    return a.label == b.label && a.srv6_behavior == b.srv6_behavior && a.attr_word == b.attr_word &&
           a.marks == b.marks;
}

zumet rib_feid_key_create(rib_db_t *db, const rib_route_head_t *rthead, const rib_path_instance_t *path,
                          fib_encap_id_path_key_t *key)
{
    RIB_ASSERT(db && rthead && key);
    return rib_feid_key_create_taken(db, rthead, path, key, rib_feid_taken_now(rthead), true);
}

namespace {
// A key zeroed by 16-byte stores: the string instruction its memset was
// compiled to took more than half of building a key, and a route's
// download builds one for each of its paths and two more.
void key_zero(fib_encap_id_path_key_t *key)
{
#ifdef __SSE2__
    static_assert(sizeof *key % 16 == 0);
    auto *p = reinterpret_cast<char *>(key);
    // The zero is hidden from the compiler, which would make the loop that
    // memset again.
    __m128i z = _mm_setzero_si128();
    __asm__("" : "+x"(z));
    for (size_t i = 0; i < sizeof *key; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), z);
#else
    memset(key, 0, sizeof *key);
#endif
}
}  // namespace

zumet rib_feid_key_create_taken(rib_db_t *db, const rib_route_head_t *rthead, const rib_path_instance_t *path,
                                fib_encap_id_path_key_t *key, const rib_feid_taken_t &taken, bool now)
{
    RIB_ASSERT(db && rthead && key);
    key_zero(key);
    key->version = 1;
    key->table_id = db->tableid;
    prefix_set(&key->prefix, rthead->prefix);
    key->prefix_len = rthead->prefix_length;
    key->local_label = taken.label;
    key->srv6_behavior = taken.srv6_behavior;
    key->attr_word = taken.attr_word;
    bool v2 = rib_feid_v2_api_support();
    if (!path) {
        if (!v2)
            return k_feid_bad_key;
        key->key_type = FIB_ENCAP_ID_KEY_PREFIX;
        return 0;
    }
    key->ifh = rib_path_inst_ifhandle_get(path);
    key->ifh_type = rib_imc_ifh_type_get(key->ifh);
    key->nh_table_id = rib_path_inst_tableid_get(path);
    // The unresolved-NHID mark is the standby's own bookkeeping: the active
    // keys the path without it, and it clears while the id is held.
    key->path_flags = rib_path_inst_flags_get(path) & ~RIB_PATH_PUB_NHID_UNRESOLVED;
    prefix_set(&key->nexthop, v2 && rib_path_inst_test_priv_flags(path, RIB_PATH_PRIV_V4_OVER_V6)
                                  ? rib_path_inst_v4_over_v6_address_get(path)
                                  : rib_path_inst_address_get(path));
    if (const rib_backup_info_t *b = path->backup_info) {
        // The database keeps at most two; a record claiming more is refused.
        if (b->remote_backup_count > FIB_ENCAP_ID_MAX_BACKUPS)
            return k_feid_bad_key;
        key->num_backups = b->remote_backup_count;
        for (uint8_t i = 0; i < b->remote_backup_count; i++)
            prefix_set(&key->backups[i], b->remote_backup[i]);
    }
    key->binding_label = rib_path_inst_binding_label_get(path);

    rib_vpnpath_info_t vpn{};
    rib_path_inst_vpnpath_info_get(path, &vpn);
    uint32_t nlabels = vpn.num_remote_labels;
    if (nlabels > sizeof vpn.remote_labels / sizeof vpn.remote_labels[0])
        nlabels = sizeof vpn.remote_labels / sizeof vpn.remote_labels[0];

    rib_path_sids_t sid_list;
    const rib_path_sids_t *sids = rib_path_sids_get(path, &sid_list) ? &sid_list : nullptr;
    const uint8_t *via = v2 ? rib_path_via_srv6_sid_get(path) : nullptr;
    bool flagged = taken.marks & RIB_FEID_TAKEN_ACCOUNTING;
    bool accounted = taken.marks & RIB_FEID_TAKEN_ACCOUNTED;
    bool shift_only = srv6_util_endpoint_is_usid_shift_only(taken.srv6_behavior);
    if (const rib_vpn_attrib_t *sl = rib_vpn_attrib_chain_sl_id_info_get(path->attr_chain))
        memcpy(&key->segment_list_id, sl->value + 4, 4);
    // Run for every path of a key made now, so the route's mark follows the
    // blocks; a key made again from what was taken marks nothing.
    bool in_block = false;
    if (v2 && now)
        in_block = rib_feid_key_sid_block_match(db, rthead, path);
    else if (v2 && db->tableid == welk_c_tbl_id_ipv6_ucast_dflt())
        in_block = in_sid_block(rthead, path, flagged || (taken.attr_word & k_ext_flag_sid_block));
    bool srv6 = v2 ? (sids || via || flagged || in_block) : (shift_only || sids || accounted);
    if (srv6) {
        srv6_key(db, key, sids, via);
        return 0;
    }
    key->key_type = FIB_ENCAP_ID_KEY_LABEL;
    key->labels[0] = k_no_label;
    key->label_kind = nlabels ? 2 : 0;
    key->num_labels = (uint8_t)nlabels;
    for (uint32_t i = 0; i < nlabels; i++)
        key->labels[i] = vpn.remote_labels[i];
    return 0;
}

bool rib_feid_path_key_by_path(const rib_db_t *db, const rib_route_head_t *rthead)
{
    if (!db || !rthead || !rib_feid_v2_api_support())
        return false;
    if (db->tableid != welk_c_tbl_id_ipv6_ucast_dflt())
        return true;
    if (rthead->routes && (rthead->routes->priv_flags & RIB_PROUTE_PRIV_SID_BLOCK))
        return false;
    std::lock_guard<std::mutex> g(g_sid_block_mu);
    for (const rib_feid_sid_block_t &b : g_sid_blocks)
        if (b.len)
            return false;
    return true;
}

void rib_feid_key_prefix_to(const rib_route_head_t *rthead, fib_encap_id_path_key_t *key)
{
    RIB_ASSERT(rthead && key);
    prefix_set(&key->prefix, rthead->prefix);
    key->prefix_len = rthead->prefix_length;
}

// A mutable path carries its own mark; a path of a shared list is marked
// in its route, by index.
bool rib_path_feid_is_set(const rib_route_proto_t *r, const rib_path_instance_t *path)
{
    RIB_ASSERT(r && path);
    if (path->priv_flags & RIB_PATH_PRIV_MUTABLE)
        return (path->priv_flags & RIB_PATH_PRIV_FEID) != 0;
    return rib_feid_paths_bitmap_test(r->feid_paths_bitmap, path->pathlist_index);
}

void rib_mark_path_feid_set(rib_route_proto_t *r, rib_path_instance_t *path)
{
    RIB_ASSERT(r && path);
    if (path->priv_flags & RIB_PATH_PRIV_MUTABLE)
        path->priv_flags |= RIB_PATH_PRIV_FEID;
    else
        rib_feid_paths_bitmap_set_bit(&r->feid_paths_bitmap, path->pathlist_index);
}

void rib_mark_path_feid_unset(rib_route_proto_t *r, rib_path_instance_t *path)
{
    RIB_ASSERT(r && path);
    if (path->priv_flags & RIB_PATH_PRIV_MUTABLE)
        path->priv_flags &= (uint16_t)~RIB_PATH_PRIV_FEID;
    else
        rib_feid_paths_bitmap_clear_bit(&r->feid_paths_bitmap, path->pathlist_index);
}

namespace {
bool route_holds_ids(const rib_route_proto_t *r)
{
    if (r->feid_paths_bitmap)
        return true;
    for (uint16_t i = 0; r->pl && i < r->pl->count; i++)
        if (rib_path_feid_is_set(r, &r->pl->paths[i].inst))
            return true;
    return false;
}
}  // namespace

int rib_feid_route_local_label_get(const rib_route_head_t *rthead, uint32_t *label)
{
    RIB_ASSERT(rthead && label);
    rib_route_local_label_t *ll = nullptr;
    if (!rib_route_head_local_label_get(rthead, &ll) || !ll || ll->label == k_label_unset)
        return 0;
    *label = ll->label;
    return 1;
}

bool rib_feid_route_has_local_label(const rib_route_head_t *rthead)
{
    uint32_t label;
    return rthead && rib_feid_route_local_label_get(rthead, &label);
}

int rib_feid_path_update(rib_db_t *db, rib_route_proto_t *r, rib_path_instance_t *path)
{
    RIB_ASSERT(db && r && path);
    if (!rib_is_active() || !g_handle || !r->head || r->head->routes != r)
        return 0;
    rib_vpnpath_info_t vpn{};
    rib_path_inst_vpnpath_info_get(path, &vpn);
    if (!rib_feid_route_has_local_label(r->head) && !vpn.num_remote_labels)
        return 0;
    fib_encap_id_t id;
    return (int)rib_feid_path_get(db, r, path, &id, 0);
}

namespace {
bool kept_owner(const kept_hold &k, const rib_route_proto_t *r)
{
    return k.client == r->client_id && k.protoid == r->protoid;
}

// The route's path takes the hold kept for its key over: true with the id.
bool kept_take_over(const rib_route_proto_t *r, const fib_encap_id_path_key_t &key, fib_encap_id_t *feid)
{
    {
        std::lock_guard<std::mutex> g(g_kept_mu);
        // Empty but for a while after a takeover: no key is built for nothing.
        if (g_kept.empty())
            return false;
        auto it = g_kept.find(kept_name(key));
        if (it == g_kept.end() || !kept_owner(it->second, r))
            return false;
        g_kept.erase(it);
    }
    return fib_encap_id_mpls_lookup(g_handle, &key, 1, feid) == 0 && rib_feid_is_valid(*feid);
}

// A path of r gave its reference to the key back: true when r held the
// key's kept hold, which goes with it. A route of the protocol that a
// producer took over holds it from now on, for its own path to take.
bool kept_release(const rib_route_proto_t *r, const fib_encap_id_path_key_t &key)
{
    std::lock_guard<std::mutex> g(g_kept_mu);
    if (g_kept.empty())
        return false;
    auto it = g_kept.find(kept_name(key));
    if (it == g_kept.end() || it->second.protoid != r->protoid)
        return false;
    if (kept_owner(it->second, r)) {
        g_kept.erase(it);
        return true;
    }
    it->second.client = r->client_id;
    return false;
}

// Gives one reference to the key back, and the GRID receiver its delete
// once the service holds the key no more.
zumet give_back(const fib_encap_id_path_key_t &key)
{
    bool gone = false;
    zumet rc = rib_feid_mpls_del(&key, &gone);
    if (rc == 0 && gone) {
        rc = rib_grid_collection_item_enqueue(nullptr, &key, 0);
        rib_debug_line(RIB_DEBUG_ENCAPID, "del enqueue sync %s", zumet_strerror(rc));
    } else if (rc == 0) {
        rib_grid_collection_skip_del_item_enqueue();
    }
    return rc;
}

// A route of the head lost its last path: holds kept for routes of the
// prefix that have no path left go (nothing of theirs can take them over).
void kept_prefix_gone(const rib_db_t *db, const rib_route_head_t *h)
{
    {
        std::lock_guard<std::mutex> g(g_kept_mu);
        if (g_kept.empty())
            return;
    }
    // A key's leading bytes name its prefix: the prefix's holds lie together.
    fib_encap_id_path_key_t probe{};
    probe.version = 1;
    probe.table_id = db->tableid;
    prefix_set(&probe.prefix, h->prefix);
    probe.prefix_len = h->prefix_length;
    const std::string pfx = kept_name(probe).substr(0, offsetof(fib_encap_id_path_key_t, prefix_len) + 1);
    std::vector<fib_encap_id_path_key_t> going;
    {
        std::lock_guard<std::mutex> g(g_kept_mu);
        for (auto it = g_kept.lower_bound(pfx); it != g_kept.end() && it->first.compare(0, pfx.size(), pfx) == 0;) {
            const kept_hold &k = it->second;
            const rib_route_proto_t *q = h->routes;
            while (q && !(q->client_id == k.client && q->protoid == k.protoid))
                q = q->next;
            if (q && rib_route_proto_has_paths(q)) {
                ++it;
                continue;
            }
            going.push_back(k.key);
            it = g_kept.erase(it);
        }
    }
    for (const fib_encap_id_path_key_t &k : going) {
        zumet rc = give_back(k);
        rib_debug_line(RIB_DEBUG_ENCAPID, "kept encap id of table 0x%x /%u given back: %s", db->tableid,
                       (unsigned)h->prefix_length, zumet_strerror(rc));
    }
}
}  // namespace

zumet rib_feid_path_keep(rib_db_t *db, rib_route_proto_t *r, rib_path_instance_t *path, fib_encap_id_t *feid)
{
    RIB_ASSERT(db && r && path && feid);
    *feid = FIB_ENCAP_ID_NONE;
    if (!rib_is_active() || !g_handle || rib_feid_v2_api_support() || !r->head || rib_path_feid_is_set(r, path))
        return FIB_ENCAP_ID_EINVAL;
    fib_encap_id_path_key_t key;
    fib_encap_id_t id = FIB_ENCAP_ID_NONE;
    if (zumet rc = rib_feid_key_create(db, r->head, path, &key))
        return rc;
    if (zumet rc = fib_encap_id_mpls_lookup(g_handle, &key, 1, &id))
        return rc;
    if (!rib_feid_is_valid(id))
        return FIB_ENCAP_ID_ENOENT;
    // The path's own reference; the standby's hold is kept beside it.
    if (zumet rc = rib_feid_path_get(db, r, path, feid, 0))
        return rc;
    if (*feid != id)
        return FIB_ENCAP_ID_ENOENT;
    std::lock_guard<std::mutex> g(g_kept_mu);
    g_kept.try_emplace(kept_name(key), kept_hold{key, r->client_id, r->protoid});
    return 0;
}

bool rib_feid_head_keep(rib_db_t *db, rib_route_head_t *h, uint16_t client)
{
    RIB_ASSERT(db && h);
    if (!rib_is_active() || !g_handle || !rib_feid_v2_api_support() || (h->flags & RIB_HEAD_FLAG_FEID) ||
        !h->routes)
        return false;
    bool mirrored = false;
    for (const rib_route_proto_t *q = h->routes; q && !mirrored; q = q->next)
        mirrored = q->client_id == client && rib_route_proto_has_paths(q);
    if (!mirrored)
        return false;
    fib_encap_id_path_key_t key;
    fib_encap_id_t id = FIB_ENCAP_ID_NONE;
    if (rib_feid_key_create(db, h, nullptr, &key) != 0 || fib_encap_id_mpls_lookup(g_handle, &key, 1, &id) != 0 ||
        !rib_feid_is_valid(id))
        return false;
    h->flags |= RIB_HEAD_FLAG_FEID;
    for (rib_route_proto_t *q = h->routes; q; q = q->next) {
        if (q->client_id != client || !rib_route_proto_has_paths(q))
            continue;
        q->feid_taken = rib_feid_taken_now(h);
        q->feid_taken.label = key.local_label;
        q->feid_taken.srv6_behavior = key.srv6_behavior;
        q->feid_taken.attr_word = key.attr_word;
    }
    return true;
}

size_t rib_feid_kept_count()
{
    std::lock_guard<std::mutex> g(g_kept_mu);
    return g_kept.size();
}

zumet rib_feid_path_get(rib_db_t *db, rib_route_proto_t *r, rib_path_instance_t *path, fib_encap_id_t *feid,
                        int lookup_only)
{
    RIB_ASSERT(db && r && path && feid && g_handle);
    *feid = FIB_ENCAP_ID_NONE;
    fib_encap_id_path_key_t key;
    rib_feid_taken_t now = rib_feid_taken_now(r->head);
    if (zumet rc = rib_feid_key_create_taken(db, r->head, path, &key, now, true)) {
        log_path(db, r, &key, true, rc, *feid);
        return rc;
    }
    // Ids taken under what the head read before (its label, its first
    // route) are given back under it before any is taken under what it
    // reads now.
    if (rib_is_active() && !lookup_only && !rib_feid_taken_same(r->feid_taken, now) && route_holds_ids(r))
        rib_feid_proute_release_all(db, r);
    // A path holding an id is looked up under the key it took it with.
    if (rib_path_feid_is_set(r, path) && !rib_feid_taken_same(r->feid_taken, now))
        if (zumet rc = rib_feid_key_create_taken(db, r->head, path, &key, r->feid_taken, false)) {
            log_path(db, r, &key, true, rc, *feid);
            return rc;
        }
    if (!rib_is_active() || lookup_only || rib_path_feid_is_set(r, path)) {
        zumet rc = fib_encap_id_mpls_lookup(g_handle, &key, 1, feid);
        if (rc == 0 && lookup_only && (rib_feid_is_valid(*feid) || *feid == FIB_ENCAP_ID_NOPROG)) {
            zumet erc = rib_grid_collection_item_enqueue(feid, &key, 1);
            rib_debug_line(RIB_DEBUG_ENCAPID, "get enqueue sync %s", zumet_strerror(erc));
        }
        if (rc != 0)
            *feid = FIB_ENCAP_ID_NONE;
        return rc;
    }
    // A hold kept at takeover for this route is taken over, not added to.
    zumet rc = kept_take_over(r, key, feid) ? 0 : fib_encap_id_mpls_get_and_lock(g_handle, &key, 1, feid);
    if (rc != 0 || !rib_feid_is_valid(*feid)) {
        log_path(db, r, &key, true, rc, *feid);
        if (rc != 0)
            *feid = FIB_ENCAP_ID_NONE;
        return rc;
    }
    rib_mark_path_feid_set(r, path);
    r->feid_taken = now;
    zumet erc = rib_grid_collection_item_enqueue(feid, &key, 1);
    rib_debug_line(RIB_DEBUG_ENCAPID, "get enqueue sync %s", zumet_strerror(erc));
    log_path(db, r, &key, true, 0, *feid);
    return 0;
}

zumet rib_feid_lookup_single(rib_db_t *db, const rib_route_proto_t *r, const rib_path_instance_t *path,
                             fib_encap_id_t *feid)
{
    RIB_ASSERT(feid);
    *feid = FIB_ENCAP_ID_NONE;
    if (!db || !r || !r->head || !g_handle)
        return FIB_ENCAP_ID_EINVAL;
    fib_encap_id_path_key_t key;
    rib_feid_taken_t now = rib_feid_taken_now(r->head);
    // A marked path, or a head holding a list, shows the id under the key
    // it was taken with.
    bool held = path ? rib_path_feid_is_set(r, path) : (r->head->flags & RIB_HEAD_FLAG_FEID) != 0;
    const rib_feid_taken_t &taken = held ? r->feid_taken : now;
    if (zumet rc = rib_feid_key_create_taken(db, r->head, path, &key, taken, rib_feid_taken_same(taken, now)))
        return rc;
    zumet rc = fib_encap_id_mpls_lookup(g_handle, &key, 1, feid);
    // The list may have been taken for another route of the head.
    if (rc != 0 && !path && held && !rib_feid_taken_same(taken, now) &&
        rib_feid_key_create_taken(db, r->head, path, &key, now, true) == 0)
        rc = fib_encap_id_mpls_lookup(g_handle, &key, 1, feid);
    if (rc != 0)
        *feid = FIB_ENCAP_ID_NONE;
    return rc;
}

zumet rib_feid_mpls_del(const fib_encap_id_path_key_t *key, bool *gone)
{
    RIB_ASSERT(key && gone && g_handle);
    *gone = false;
    zumet rc = fib_encap_id_mpls_del(g_handle, key, 1);
    if (rc != 0)
        return rc;
    fib_encap_id_t id;
    if (fib_encap_id_mpls_lookup(g_handle, key, 1, &id) != 0 || id == FIB_ENCAP_ID_NONE ||
        id == FIB_ENCAP_ID_INVALID || (rib_feid_v2_api_support() && id == FIB_ENCAP_ID_NOPROG))
        *gone = true;
    return 0;
}

zumet rib_feid_mpls_set(const fib_encap_id_path_key_t *keys, const fib_encap_id_t *ids, uint32_t n)
{
    RIB_ASSERT(g_handle);
    return fib_encap_id_mpls_set(g_handle, keys, ids, n);
}

int rib_feid_path_release(rib_db_t *db, rib_route_proto_t *r, rib_path_instance_t *path)
{
    RIB_ASSERT(db && r && path);
    if (!rib_is_active() || !rib_path_feid_is_set(r, path))
        return 0;
    RIB_ASSERT(g_handle);
    fib_encap_id_path_key_t key;
    zumet rc = rib_feid_key_create_taken(db, r->head, path, &key, r->feid_taken, false);
    fib_encap_id_t id = FIB_ENCAP_ID_NONE;
    if (rc == 0)
        rc = fib_encap_id_mpls_lookup(g_handle, &key, 1, &id);
    if (rc != 0) {
        rib_mark_path_feid_unset(r, path);
        rib_debug_line(RIB_DEBUG_ENCAPID, "del missing path %s", zumet_strerror(rc));
        log_path(db, r, &key, false, rc, id);
        return (int)rc;
    }
    if (id != FIB_ENCAP_ID_NONE && id != FIB_ENCAP_ID_INVALID) {
        bool gone = false;
        rc = rib_feid_mpls_del(&key, &gone);
        // The route held the key's kept hold too: it goes with the path's.
        if (rc == 0 && !gone && kept_release(r, key))
            rc = rib_feid_mpls_del(&key, &gone);
        if (rc == 0 && gone) {
            rc = rib_grid_collection_item_enqueue(nullptr, &key, 0);
            rib_debug_line(RIB_DEBUG_ENCAPID, "del enqueue sync %s", zumet_strerror(rc));
        } else if (rc == 0) {
            rib_grid_collection_skip_del_item_enqueue();
        }
    }
    rib_mark_path_feid_unset(r, path);
    log_path(db, r, &key, false, rc, id);
    return (int)rc;
}

void rib_feid_proute_release_all(rib_db_t *db, rib_route_proto_t *r)
{
    RIB_ASSERT(db && r);
    for (uint16_t i = 0; r->pl && i < r->pl->count; i++)
        rib_feid_path_release(db, r, &r->pl->paths[i].inst);
}

bool rib_feid_route_or_path_has_encap_id(const rib_route_head_t *h, const rib_route_proto_t *r,
                                         const rib_path_instance_t *path)
{
    if (rib_feid_v2_api_support())
        return h && (h->flags & RIB_HEAD_FLAG_FEID);
    return r && path && rib_path_feid_is_set(r, path);
}

int rib_feid_opaque_install_hook(rib_opaque_head_t *, void *) { return 0; }
int rib_feid_opaque_mirror_install_hook(rib_opaque_head_t *, void *) { return 0; }
int rib_feid_opaque_remove_hook(rib_opaque_head_t *, void *) { return 0; }

namespace {
constexpr uint64_t k_tp_feid_list = RIB_TP(0x16f);      // proto, client, table, count, 1 get 0 del, error, reason
constexpr uint64_t k_tp_feid_sid_block = RIB_TP(0x170); // mode, 0 old 1 new, block text

// Reasons of key-list operations (debug-string indexes).
constexpr uint32_t k_reason_get_failed = 88, k_reason_get_invalid = 89, k_reason_lookup_failed = 90, k_reason_lookup_invalid = 91, k_reason_list_enqueue = 93,
                   k_reason_delete_failed = 94, k_reason_nosync_lookup = 105, k_reason_none = 116;

// The head's change priority's GRID mark: 1 while its changes go to the
// standby one by one.
bool grid_mark(const rib_db_t *db, const rib_route_head_t *h)
{
    return db->grid_standby_outsync[h->link.index % RIB_DB_NUM_CHANGEQ] == 1;
}

void log_list(const rib_db_t *db, const rib_route_head_t *h, const rib_route_proto_t *r, bool get, uint32_t n,
              const fib_encap_id_t *ids, uint32_t reason, zumet rc)
{
    // The prefix is written out only for a line that goes.
    char pfx[80] = "";
    auto text = [&] {
        if (h)
            rib_prefix_text(h->prefix, h->prefix_length, pfx, sizeof pfx);
    };
    if (rc != 0) {
        if (rib_debug_on(RIB_DEBUG_ERRORS)) {
            text();
            rib_debug_line(RIB_DEBUG_ERRORS, "%s encap id %s (%s) failed for %s, num_feid %d, with error %s(%d).",
                           rib_debug_pre(RIB_DEBUG_ERRORS, nullptr), get ? "get" : "delete", rib_debug_string(reason),
                           pfx, (int)n, zumet_strerror(rc), (int)rc);
        }
        if (rc != RIB_FEID_ERR_NOT_PROGRAMMED && rc != RIB_FEID_ERR_NONE)
            rib_trace(RIB_TRACE_ERROR, k_tp_feid_list, (uint64_t)(r ? r->protoid : 0xffff),
                      (uint64_t)(r ? r->client_id : 0xffff), (uint64_t)db->tableid, (uint64_t)n, (uint64_t)get,
                      (uint64_t)rc, (uint64_t)reason);
        return;
    }
    if (!rib_debug_on(RIB_DEBUG_ROUTING))
        return;
    text();
    // The address and its length apart, as the line gives them.
    if (char *slash = strrchr(pfx, '/'))
        *slash = '\0';
    const unsigned len = h ? h->prefix_length : 0;
    if (get)
        rib_debug_line(RIB_DEBUG_ROUTING, "%s %d encap id get for %s/%u", rib_debug_pre(RIB_DEBUG_ROUTING, nullptr),
                       (int)n, pfx, len);
    else
        rib_debug_line(RIB_DEBUG_ROUTING, "%s %d encap id delete for %s/%u",
                       rib_debug_pre(RIB_DEBUG_ROUTING, nullptr), (int)n, pfx, len);
    for (uint32_t i = 0; get && ids && i < n; i++)
        rib_debug_line(RIB_DEBUG_ROUTING, "Get encap idx:%u/%u id:0x%lx", (unsigned)i, (unsigned)n,
                       (unsigned long)ids[i]);
}


void trace_block(uint32_t mode, uint32_t which, const rib_feid_sid_block_t &b)
{
    static const uint8_t zero[16] = {};
    if (!b.len && !memcmp(b.prefix, zero, 16))
        return;
    char t[80];
    rib_prefix_text(b.prefix, b.len, t, sizeof t);
    rib_trace(RIB_TRACE_STARTUP, k_tp_feid_sid_block, (uint64_t)mode, (uint64_t)which, t);
}
}  // namespace

zumet rib_feid_list_is_valid(const fib_encap_id_t *feids, uint32_t n)
{
    if (!n)
        return RIB_FEID_ERR_LIST_EMPTY;
    zumet code = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (rib_feid_is_valid(feids[i]))
            return 0;
        code = feids[i] == FIB_ENCAP_ID_NOPROG ? RIB_FEID_ERR_NOT_PROGRAMMED
               : feids[i] == FIB_ENCAP_ID_NONE ? RIB_FEID_ERR_NONE
                                                : RIB_FEID_ERR_INVALID;
    }
    return code;
}

zumet rib_feid_list_lookup(const fib_encap_id_path_key_t *keys, fib_encap_id_t *feids, uint32_t n, uint32_t *code)
{
    RIB_ASSERT(keys && feids && code && g_handle);
    RIB_ASSERT_MSG(rib_feid_v2_api_support(), "encap id key lists need the second interface version");
    zumet rc = fib_encap_id_mpls_lookup(g_handle, keys, n, feids);
    if (rc != 0) {
        *code = k_reason_lookup_failed;
        return rc;
    }
    rc = rib_feid_list_is_valid(feids, n);
    if (rc == RIB_FEID_ERR_INVALID)
        *code = k_reason_lookup_invalid;
    else if (rc == RIB_FEID_ERR_NOT_PROGRAMMED)
        *code = k_reason_nosync_lookup;
    return rc;
}

zumet rib_feid_list_redist(rib_db_t *db, rib_route_proto_t *r, const fib_encap_id_path_key_t *keys,
                           fib_encap_id_t *feids, uint32_t n)
{
    RIB_ASSERT(db && r && r->head);
    uint32_t reason = k_reason_none;
    zumet rc = rib_feid_list_lookup(keys, feids, n, &reason);
    if (rc == 0 && !grid_mark(db, r->head)) {
        rc = rib_grid_collection_list_enqueue(feids, keys, n, 1);
        reason = rc ? k_reason_list_enqueue : k_reason_none;
    }
    log_list(db, r->head, r, true, n, feids, reason, rc);
    return rc;
}

zumet rib_feid_add_key_to_list(rib_db_t *db, rib_route_proto_t *r, const rib_path_instance_t *path, uint32_t max_keys,
                               fib_encap_id_path_key_t *keys, fib_upd_path_t *fue_path, rib_feid_pair_t *pairs,
                               uint32_t *num_keys, bool pair_it, const rib_feid_key_args_t *args,
                               const rib_feid_taken_t *taken)
{
    RIB_ASSERT(db && r && r->head && keys && num_keys);
    RIB_ASSERT_MSG(rib_feid_v2_api_support(), "encap id key lists need the second interface version");
    RIB_ASSERT_MSG(*num_keys < max_keys, "encap id key list has room");
    RIB_ASSERT(path || args);
    fib_encap_id_path_key_t *k = &keys[*num_keys];
    if (zumet rc = taken ? rib_feid_key_create_taken(db, r->head, path, k, *taken, true)
                         : rib_feid_key_create(db, r->head, path, k))
        return rc;
    if (!path) {
        k->key_type = args->key_type;
    } else if (pair_it) {
        RIB_ASSERT(pairs && fue_path);
        pairs[*num_keys] = rib_feid_pair_t{path, fue_path};
    }
    (*num_keys)++;
    return 0;
}


void rib_feid_list_prefetch(const rib_db_t *db, const rib_route_head_t *h)
{
    if (!g_handle || !db || !h)
        return;
    fib_encap_id_path_key_t k;  // only the prefix's fields are read
    k.table_id = db->tableid;
    memset(&k.prefix, 0, sizeof k.prefix);
    prefix_set(&k.prefix, h->prefix);
    k.prefix_len = h->prefix_length;
    fib_encap_id_mpls_prefetch(g_handle, &k);
}

void rib_feid_lists_reserve(uint32_t n)
{
    if (g_handle && rib_feid_v2_api_support())
        fib_encap_id_mpls_reserve(g_handle, n);
}

zumet rib_feid_list_get_and_encode(rib_db_t *db, rib_route_proto_t *r, const fib_encap_id_path_key_t *keys,
                                   fib_encap_id_t *feids, fib_upd_route_t *fue_route, const rib_feid_pair_t *pairs,
                                   uint32_t n, bool lock, uint64_t *seq)
{
    RIB_ASSERT(db && r && r->head && keys && feids && fue_route && pairs && n >= 1 && g_handle);
    RIB_ASSERT_MSG(rib_feid_v2_api_support(), "encap id key lists need the second interface version");
    rib_route_head_t *h = r->head;
    uint32_t reason = k_reason_none;
    zumet rc;
    if (lock) {
        zumet enq = 0;
        // A list the head holds under another prefix key (its label or
        // first route changed since) goes before this one is taken: the
        // service may name lists by the whole key.
        fib_encap_id_t held = FIB_ENCAP_ID_NONE;
        if ((h->flags & RIB_HEAD_FLAG_FEID) && fib_encap_id_mpls_lookup(g_handle, keys, 1, &held) != 0)
            rib_feid_del_all_for_prefix(db, h);
        rc = seq ? fib_encap_id_mpls_get_and_lock_next(g_handle, keys, n, feids, seq)
                 : fib_encap_id_mpls_get_and_lock(g_handle, keys, n, feids);
        if (rc != 0) {
            reason = k_reason_get_failed;
        } else {
            h->flags &= (uint16_t)~RIB_HEAD_FLAG_FEID;
            zumet valid = rib_feid_list_is_valid(feids, n);
            if (valid == RIB_FEID_ERR_INVALID || valid == RIB_FEID_ERR_NOT_PROGRAMMED) {
                rc = valid;
                reason = valid == RIB_FEID_ERR_INVALID ? k_reason_get_invalid : k_reason_nosync_lookup;
            } else {
                if (valid == 0) {
                    h->flags |= RIB_HEAD_FLAG_FEID;
                    r->feid_taken = rib_feid_taken_now(h);
                    r->feid_taken.label = keys[0].local_label;
                    r->feid_taken.srv6_behavior = keys[0].srv6_behavior;
                    r->feid_taken.attr_word = keys[0].attr_word;
                }
                if (grid_mark(db, h)) {
                    enq = rib_grid_collection_list_enqueue(feids, keys, n, 1);
                    reason = enq ? k_reason_list_enqueue : k_reason_none;
                }
            }
        }
        log_list(db, h, r, true, n, feids, reason, rc ? rc : enq);
    } else {
        rc = rib_feid_list_lookup(keys, feids, n, &reason);
        if (rc != 0 && rc != RIB_FEID_ERR_NOT_PROGRAMMED && rib_debug_on(RIB_DEBUG_ENCAPID))
            rib_debug_line(RIB_DEBUG_ENCAPID, "V2 Lookup returned failure %u %s.", (unsigned)rc, zumet_strerror(rc));
    }
    if (rc != 0)
        for (uint32_t i = 0; i < n; i++)
            feids[i] = FIB_ENCAP_ID_NONE;
    // Forwarding is given no id where the service programs none, but the
    // path list's answer as it is.
    auto shown = [](fib_encap_id_t id) { return id == FIB_ENCAP_ID_NOPROG ? FIB_ENCAP_ID_NONE : id; };
    fib_upd_msg_encode_route_set_prefix_encap_id(fue_route, (int64_t)shown(feids[0]));
    for (uint32_t i = 1; i + 1 < n; i++)
        if (pairs[i].fue_path)
            fib_upd_msg_encode_path_set_encap_id(pairs[i].fue_path, (int64_t)shown(feids[i]));
    fib_upd_msg_encode_route_set_pl_encap_id(fue_route, (int64_t)feids[n - 1]);
    return rc;
}

zumet rib_feid_path_add_to_update(rib_db_t *db, rib_route_proto_t *r, rib_path_instance_t *path, uint32_t max_keys,
                                  fib_encap_id_path_key_t *keys, uint32_t *num_keys, const rib_feid_key_args_t *args)
{
    RIB_ASSERT(db && r && r->head && num_keys);
    if (!g_handle || !rib_feid_route_or_path_has_encap_id(r->head, r, path))
        return 0;
    if (rib_feid_v2_api_support())
        return rib_feid_add_key_to_list(db, r, path, max_keys, keys, nullptr, nullptr, num_keys, false, args);
    fib_encap_id_t id = FIB_ENCAP_ID_NONE;
    return rib_feid_path_get(db, r, path, &id, 1);
}

void rib_feid_route_gone(rib_db_t *db, rib_route_head_t *h)
{
    RIB_ASSERT(db && h);
    if (g_handle && rib_is_active() && !rib_feid_v2_api_support())
        kept_prefix_gone(db, h);
}

zumet rib_feid_del_all_for_prefix(rib_db_t *db, rib_route_head_t *h)
{
    RIB_ASSERT(db && h);
    if (g_handle && rib_is_active() && !rib_feid_v2_api_support())
        kept_prefix_gone(db, h);
    if (!(h->flags & RIB_HEAD_FLAG_FEID))
        return 0;
    fib_encap_id_path_key_t key;
    zumet rc = rib_feid_key_create(db, h, nullptr, &key);
    uint32_t reason = k_reason_none;
    fib_encap_id_t id = FIB_ENCAP_ID_NONE;
    bool gone = false, enqueue_failed = false;
    if (rc == 0) {
        rc = fib_encap_id_mpls_lookup(g_handle, &key, 1, &id);
        // A list taken under what the head read before (a label lost or
        // changed, another first route; the route going has no paths left
        // to show its label) is named by what the route it was taken for
        // kept; any list under this prefix is the head's own.
        for (const rib_route_proto_t *q = h->routes; rc != 0 && q; q = q->next) {
            fib_encap_id_path_key_t k;
            if (rib_feid_key_create_taken(db, h, nullptr, &k, q->feid_taken, false) != 0 ||
                memcmp(&k, &key, sizeof k) == 0)
                continue;
            if (fib_encap_id_mpls_lookup(g_handle, &k, 1, &id) == 0) {
                key = k;
                rc = 0;
            }
        }
    }
    if (rc != 0) {
        h->flags &= (uint16_t)~RIB_HEAD_FLAG_FEID;
        reason = k_reason_lookup_failed;
    } else if (id == FIB_ENCAP_ID_INVALID) {
        rc = RIB_FEID_ERR_INVALID;
        reason = k_reason_lookup_invalid;
    } else if ((rc = rib_feid_mpls_del(&key, &gone)) != 0) {
        reason = k_reason_delete_failed;
    } else {
        h->flags &= (uint16_t)~RIB_HEAD_FLAG_FEID;
        if (grid_mark(db, h)) {
            rc = rib_grid_collection_list_enqueue(nullptr, &key, 1, 0);
            enqueue_failed = rc != 0;
            reason = enqueue_failed ? k_reason_list_enqueue : k_reason_none;
        }
        if (!gone && !enqueue_failed)
            rib_grid_collection_log_del_with_reference();
    }
    log_list(db, h, h->routes, false, 1, nullptr, reason, rc);
    return rc;
}

void rib_feid_sid_block_set(uint32_t mode, const rib_feid_sid_block_t *block)
{
    if (!block || mode >= 3 || !rib_feid_v2_api_support())
        return;
    std::lock_guard<std::mutex> g(g_sid_block_mu);
    trace_block(mode, 0, g_sid_blocks[mode]);
    g_sid_blocks[mode] = *block;
    if (g_sid_blocks[mode].len > 128)
        g_sid_blocks[mode].len = 128;
    trace_block(mode, 1, g_sid_blocks[mode]);
}

bool rib_feid_sid_block_get(uint32_t mode, rib_feid_sid_block_t *out)
{
    if (mode >= 3)
        return false;
    std::lock_guard<std::mutex> g(g_sid_block_mu);
    *out = g_sid_blocks[mode];
    return true;
}
