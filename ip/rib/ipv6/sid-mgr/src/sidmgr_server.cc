// The SRv6 SID manager of the IPv6 RIB (see sidmgr_server.h).
#include "sidmgr_server.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "imc_client.h"
#include "rib_client.h"
#include "rib_core_hooks.h"
#include "rib_db.h"
#include "rib_db_hooks.h"
#include "rib_errors.h"
#include "rib_pathlist_shared.h"
#include "rib_proto.h"
#include "rib_proto_reg.h"
#include "rib_proto_sync.h"
#include "rib_role.h"
#include "rib_route_ops.h"
#include "rib_trace.h"
#include "rib_util.h"

namespace {
constexpr uint32_t k_v6_default_table = 0xe0800000u;
constexpr int k_state_active_sid = 11;
constexpr int k_state_error = 1;
// Route result record offsets (the reply's 336-byte route record).
constexpr size_t k_res_plen = 1, k_res_prefix = 8, k_res_alloc = 24, k_res_context = 320;

struct locator {
    uint32_t id;
    uint8_t prefix[16];
    uint32_t plen;
    uint32_t format;
    uint32_t algorithm;
    bool route_installed;
    uint64_t created_ns;
};

// A uA SID: shared by every request of the same locator, behaviour,
// interface and adjacency (the platform shares uA routes).
struct sid_key {
    uint32_t locator_id;
    uint32_t behavior;
    std::string ifname;
    std::string adj;
    bool operator<(const sid_key &o) const
    {
        return std::tie(locator_id, behavior, ifname, adj) < std::tie(o.locator_id, o.behavior, o.ifname, o.adj);
    }
};
struct sid_entry {
    uint8_t sid[16];
    uint32_t sid_len;
    uint32_t function;
    uint32_t format;
    std::set<uint16_t> owners;  // client ids
};

std::mutex g_mu;  // after any table lock, never before one
bool g_configured;
std::map<std::string, locator> g_locators;
std::map<sid_key, sid_entry> g_sids;
std::map<uint32_t, sid_key> g_functions;  // function value in use (per block: one block here)
uint32_t g_next_locator_id = 1;
uint16_t g_un_protoid = 0xFFFF;

bool v6() { return rib_db_afi() == 2; }

uint64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

bool operational(const locator &) { return g_configured && v6(); }

void mask(uint8_t *a, uint32_t len)
{
    for (uint32_t i = len; i < 128; i++)
        a[i / 8] &= (uint8_t) ~(0x80 >> (i % 8));
}

bool name_ok(const char *n, size_t cap)
{
    size_t len = strnlen(n, cap);
    if (len == 0 || len == cap)
        return false;
    for (size_t i = 0; i < len; i++) {
        char ch = n[i];
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
              ch == '-' || ch == '.'))
            return false;
    }
    return true;
}

// The internal protocol that owns the uN routes, made on first use.
zumet un_proto(rib_client_t *c, uint32_t tableid)
{
    if (g_un_protoid != 0xFFFF)
        return 0;
    int fwd = 0, existed = 0;
    zumet err = 0;
    uint16_t id = rib_protocol_register_int(tableid, "local-srv6", "sidmgr", 1, 0, 0, 0, c, &fwd, &existed, &err);
    if (id == 0xFFFF)
        return err ? err : RIB_ERR_INVALID_ARG;
    g_un_protoid = id;
    return 0;
}

// Puts the locator's uN route into the default table, or takes it out.
// No lock of the manager is held: the client and the table come first.
zumet un_route(const uint8_t *prefix, uint32_t plen, bool add)
{
    const char *fn = "sidmgr_un_route";
    rib_client_t *c = nullptr;
    zumet rc = rib_client_lookup(rib_client_internal_client_id_get(), 1, &c, fn);
    if (rc != 0)
        return rc;
    const uint32_t tableid = k_v6_default_table;
    if ((rc = un_proto(c, tableid)) != 0) {
        rib_client_release(c, fn);
        return rc;
    }
    rib_db_t *db = nullptr;
    if ((rc = rib_db_lookup(tableid, &db, 1, fn)) != 0) {
        rib_client_release(c, fn);
        return rc;
    }
    rib_proto_t *proto = nullptr;
    rib_client_proto_t *cp = rib_client_proto_find(c, tableid, g_un_protoid);
    if (rib_proto_lookup(&db->protos, g_un_protoid, &proto) != 0 || !cp) {
        rib_db_release(db, fn);
        rib_client_release(c, fn);
        return RIB_ERR_INVALID_ARG;
    }
    if (cp->outsync)
        rib_server_client_proto_sync(db, cp, proto);
    rib_server_route_mod_args a;
    rib_server_route_mod_args_init(&a, prefix, (uint8_t)plen);
    a.timestamp = rib_get_timestamp();
    rib_server_route_history hist{};
    zumet err = 0;
    int r;
    if (add) {
        a.route.present = true;
        a.route.priority = proto->priority;
        a.route.srv6_func = SIDMGR_BEH_UN;
        // The locator ends here: traffic to it is the node's own.
        a.path.path.ifh = IMC_IFH_LOOPBACK0;
        a.path.path.nh_tableid = tableid;
        a.replace_all_paths = true;
        rib_route_head_t *h = nullptr;
        r = rib_server_route_add(db, proto, c->client_id, cp, &a, &hist, nullptr, &h, &err);
        if (r < 0 || r == 8)
            rc = err ? err : RIB_ERR_INVALID_ARG;
    } else {
        uint32_t n = 0;
        r = rib_server_route_delete(db, proto, c->client_id, &a, &hist, &n, &err);
    }
    if (rc == 0)
        rib_server_client_proto_route_changed(db, proto, cp, a.timestamp);
    if (hist.rthead) {
        hist.new_active_route = hist.rthead->routes;
        rib_db_hooks.nh_event(&db, &hist, fn);
    }
    rib_pathlist_shared_db_sweep_del_list(db);
    rib_db_release(db, fn);
    rib_client_release(c, fn);
    return rc;
}

struct route_op {
    uint8_t prefix[16];
    uint32_t plen;
    bool add;
    std::string name;
};

// Brings every locator's route in line with its state; called without the
// manager's lock.
void apply(const std::vector<route_op> &ops)
{
    for (const route_op &o : ops) {
        zumet rc = un_route(o.prefix, o.plen, o.add);
        std::lock_guard<std::mutex> g(g_mu);
        auto it = g_locators.find(o.name);
        // A route that could not go in leaves the locator down.
        if (it != g_locators.end() && o.add)
            it->second.route_installed = rc == 0;
    }
}

// Under the lock: the route work that makes the locators' routes follow
// their operational state.
void sync_ops(std::vector<route_op> *ops)
{
    for (auto &[name, l] : g_locators) {
        bool want = operational(l);
        if (want == l.route_installed)
            continue;
        route_op o{};
        memcpy(o.prefix, l.prefix, 16);
        o.plen = l.plen;
        o.add = want;
        o.name = name;
        if (!want)
            l.route_installed = false;
        ops->push_back(o);
    }
}

bool opcode_none(uint32_t op) { return op == 0xffff0000u || op == 0xffffu || op == 0xffffffffu; }

const locator *locator_by_id(uint32_t id)
{
    for (auto &[name, l] : g_locators)
        if (l.id == id)
            return &l;
    return nullptr;
}

// The SID of a function value under a locator.
void build_sid(const locator &l, uint32_t function, uint8_t *sid, uint32_t *len)
{
    memset(sid, 0, 16);
    if (l.format == SIDMGR_FMT_USID) {
        memcpy(sid, l.prefix, 4);  // the block
        sid[4] = (uint8_t)(function >> 8);
        sid[5] = (uint8_t)function;
        *len = 48;
        return;
    }
    memcpy(sid, l.prefix, 16);
    uint32_t bit = l.plen;
    for (int i = 15; i >= 0; i--, bit++)
        if (function >> i & 1)
            sid[bit / 8] |= (uint8_t)(0x80 >> (bit % 8));
    *len = 128;
}
}  // namespace

// The manager's state starts empty; its checkpointed opcode and context
// tables and their recovery are not built, which the start-up trace says.
zumet sidmgr_server_init(event_mgr *)
{
    rib_trace(RIB_TRACE_STARTUP, RIB_TP_STANDIN, "sid manager");
    return 0;
}
zumet rib_server_lss_register_internal_route_proto() { return 0; }
zumet sidmgr_debug_init(event_mgr *) { return 0; }
zumet sidmgr_server_go_active(event_mgr *) { return 0; }
zumet sidmgr_server_go_standby(event_mgr *) { return 0; }
bool rib_server_lss_is_enabled() { return false; }
uint16_t rib_server_lss_internal_protoid_get() { return 0xFFFF; }
void rib_server_srv6_lss_eod() {}
bool sidmgr_srv6_is_supported() { return v6(); }
bool sidmgr_cfg_eoc_rcvd() { return true; }

// No opcode or SRv6 route clear is ever queued: nothing to do but free.
void rib_server_srv6_update_notify_async_cb(void *req) { free(req); }
void rib_server_gc_clear_srv6_opcodes_by_locator_async_cb(void *req) { free(req); }
void rib_server_gc_clear_srv6_routes_by_prefix_async_cb(void *req) { free(req); }

void sidmgr_loc_retry_timer_handler(uint64_t) {}
void sidmgr_opcode_holdtime_timer_handler(uint64_t) {}
void sidmgr_imc_sync_pending_max_timer_handler(uint64_t) {}
void sidmgr_cfg_eoc_pending_max_timer_handler(uint64_t) {}

zumet sidmgr_locator_action_apply(const sidmgr_locator_action *a)
{
    if (!a)
        return RIB_ERR_INVALID_ARG;
    if (!v6())
        return RIB_ERR_BAD_AFI;
    if (!name_ok(a->name, sizeof a->name))
        return RIB_ERR_INVALID_ARG;
    const std::string name(a->name);
    std::vector<route_op> ops;
    {
        std::lock_guard<std::mutex> g(g_mu);
        auto it = g_locators.find(name);
        if (!a->create) {
            // Removing a locator that is gone already is done.
            if (it == g_locators.end())
                return 0;
            if (it->second.route_installed) {
                route_op o{};
                memcpy(o.prefix, it->second.prefix, 16);
                o.plen = it->second.plen;
                o.add = false;
                ops.push_back(o);
            }
            g_locators.erase(it);
        } else {
            const uint32_t fmt = (a->arg & 0xffff) ? (a->arg & 0xffff) : SIDMGR_FMT_BASE;
            if (fmt != SIDMGR_FMT_BASE && fmt != SIDMGR_FMT_USID)
                return RIB_ERR_INVALID_ARG;
            // A micro-SID locator is its block and one node micro-SID; a
            // base one leaves room for a 16-bit function.
            if (a->prefix_len == 0 || (fmt == SIDMGR_FMT_USID ? a->prefix_len != 48 : a->prefix_len > 112))
                return RIB_ERR_INVALID_ARG;
            if (a->arg_hi > 255)
                return RIB_ERR_INVALID_ARG;
            uint8_t p[16];
            memcpy(p, a->prefix, 16);
            mask(p, a->prefix_len);
            if (memcmp(p, a->prefix, 16) != 0)
                return RIB_ERR_INVALID_ARG;
            for (auto &[n, l] : g_locators)
                if (n != name && l.plen == a->prefix_len && memcmp(l.prefix, p, 16) == 0)
                    return RIB_ERR_INVALID_ARG;  // another locator holds the prefix
            if (it != g_locators.end()) {
                locator &l = it->second;
                if (l.plen == a->prefix_len && memcmp(l.prefix, p, 16) == 0 && l.format == fmt &&
                    l.algorithm == a->arg_hi)
                    return 0;  // the same again
                return RIB_ERR_INVALID_ARG;  // a locator is removed before it changes
            }
            locator l{};
            l.id = g_next_locator_id++;
            memcpy(l.prefix, p, 16);
            l.plen = a->prefix_len;
            l.format = fmt;
            l.algorithm = a->arg_hi;
            l.created_ns = now_ns();
            g_locators.emplace(name, l);
            // A locator is SRv6 configuration: it turns SRv6 on.
            g_configured = true;
        }
        sync_ops(&ops);
    }
    apply(ops);
    return 0;
}

zumet sidmgr_srv6_cfg_set(bool configured)
{
    if (!v6())
        return RIB_ERR_BAD_AFI;
    std::vector<route_op> ops;
    {
        std::lock_guard<std::mutex> g(g_mu);
        g_configured = configured;
        sync_ops(&ops);
    }
    apply(ops);
    return 0;
}

bool sidmgr_srv6_cfg_get()
{
    std::lock_guard<std::mutex> g(g_mu);
    return g_configured;
}

zumet sidmgr_clear_locator_ids()
{
    if (!v6())
        return RIB_ERR_BAD_AFI;
    std::lock_guard<std::mutex> g(g_mu);
    uint32_t next = 1;
    for (auto &[n, l] : g_locators)
        next = l.id >= next ? l.id + 1 : next;
    g_next_locator_id = next;
    return 0;
}

namespace {
// Client ids that own SIDs, read under the lock; which of them are gone,
// looked up without it (the client lock comes before the manager's).
std::set<uint16_t> gone_owners()
{
    std::set<uint16_t> ids, gone;
    {
        std::lock_guard<std::mutex> g(g_mu);
        for (auto &[k, e] : g_sids)
            ids.insert(e.owners.begin(), e.owners.end());
    }
    for (uint16_t id : ids) {
        rib_client_t *c = nullptr;
        if (rib_client_lookup(id, 0, &c, "sidmgr_gone_owners") != 0) {
            gone.insert(id);
            continue;
        }
        rib_client_release(c, "sidmgr_gone_owners");
    }
    return gone;
}

// Under the lock: a SID whose locator is gone or down, or whose owners
// have all gone, is stale.
bool stale(const sid_key &k, const sid_entry &e, const std::set<uint16_t> &gone)
{
    const locator *l = locator_by_id(k.locator_id);
    if (!l || !operational(*l))
        return true;
    for (uint16_t id : e.owners)
        if (!gone.count(id))
            return false;
    return true;
}
}  // namespace

uint32_t sidmgr_clear_stale_sids()
{
    const std::set<uint16_t> gone = gone_owners();
    std::lock_guard<std::mutex> g(g_mu);
    uint32_t n = 0;
    for (auto it = g_sids.begin(); it != g_sids.end();) {
        if (!stale(it->first, it->second, gone)) {
            ++it;
            continue;
        }
        g_functions.erase(it->second.function);
        it = g_sids.erase(it);
        n++;
    }
    return n;
}

bool sidmgr_locator_get(const char *name, sidmgr_locator_state *out)
{
    std::lock_guard<std::mutex> g(g_mu);
    auto it = name ? g_locators.find(name) : g_locators.end();
    if (it == g_locators.end())
        return false;
    const locator &l = it->second;
    out->id = l.id;
    memcpy(out->prefix, l.prefix, 16);
    out->prefix_len = l.plen;
    out->format = l.format;
    out->algorithm = l.algorithm;
    out->operational = operational(l) && l.route_installed;
    out->sids = 0;
    for (auto &[k, e] : g_sids)
        out->sids += k.locator_id == l.id;
    return true;
}

uint32_t sidmgr_sid_count(uint32_t *stale_out)
{
    const std::set<uint16_t> gone = gone_owners();
    std::lock_guard<std::mutex> g(g_mu);
    uint32_t s = 0;
    for (auto &[k, e] : g_sids)
        s += stale(k, e, gone);
    if (stale_out)
        *stale_out = s;
    return (uint32_t)g_sids.size();
}

std::vector<sidmgr_sid_state> sidmgr_sids()
{
    const std::set<uint16_t> gone = gone_owners();
    std::lock_guard<std::mutex> g(g_mu);
    std::vector<sidmgr_sid_state> v;
    for (auto &[fn, key] : g_functions) {
        auto it = g_sids.find(key);
        if (it == g_sids.end())
            continue;
        const sid_entry &e = it->second;
        sidmgr_sid_state x{};
        memcpy(x.sid, e.sid, 16);
        x.sid_len = e.sid_len;
        x.function = e.function;
        x.behavior = key.behavior;
        x.format = e.format;
        x.locator_id = key.locator_id;
        for (auto &[n, l] : g_locators)
            if (l.id == key.locator_id)
                x.locator = n;
        x.ifname = key.ifname;
        memcpy(x.adj, key.adj.data(), 16);
        x.owners.assign(e.owners.begin(), e.owners.end());
        x.stale = stale(key, e, gone);
        v.push_back(std::move(x));
    }
    return v;
}

std::vector<std::string> sidmgr_locator_names()
{
    std::lock_guard<std::mutex> g(g_mu);
    std::vector<std::string> v;
    for (auto &[n, l] : g_locators)
        v.push_back(n);
    return v;
}

bool rib_proto_is_local_srv6(const rib_proto_s *proto) { return proto && (proto->flags & RIB_PROTO_FLAG_LOCAL_SRV6); }

zumet rib_server_route_srv6_sid_handle(rib_db_t *, rib_client_t *c, rib_proto_s *proto, const uint8_t *entry,
                                       uint16_t npaths, uint8_t *prefix, uint8_t *plen, uint8_t *result, int *state)
{
    *state = 0;
    if (!entry)
        return 0;  // a route of the local SRv6 protocol without a request
    sidmgr_sid_req req;
    memcpy(&req, entry, sizeof req);
    uint64_t caller;
    uint32_t free_flag;
    memcpy(&caller, entry + 240, 8);
    memcpy(&free_flag, entry + 248, 4);
    sidmgr_sid_alloc_res res{};
    res.locator_id = req.locator_id;
    res.behavior = req.behavior;
    res.freed = free_flag ? 1 : 0;
    auto answer = [&](uint32_t code) {
        res.result = code;
        memcpy(result + k_res_alloc, &res, sizeof res);
        uint8_t be[8];
        for (int i = 0; i < 8; i++)
            be[i] = (uint8_t)(caller >> (56 - 8 * i));
        memcpy(result + k_res_context, be, 8);
        if (code != SIDMGR_ALLOC_OK) {
            *state = k_state_error;
            return (zumet)rib_srv6_alloc_result_to_zumet((int)code);
        }
        memcpy(prefix, res.sid, 16);
        *plen = (uint8_t)res.sid_len;
        memcpy(result + k_res_prefix, res.sid, 16);
        result[k_res_plen] = *plen;
        *state = k_state_active_sid;
        return (zumet)0;
    };
    if (!v6() || !rib_proto_is_local_srv6(proto) || req.behavior != SIDMGR_BEH_UA ||
        !memchr(req.ifname, 0, sizeof req.ifname) || (free_flag && npaths > 0))
        return answer(SIDMGR_ALLOC_INVALID);
    sid_key key{req.locator_id, req.behavior, req.ifname, std::string((const char *)req.adj_addr, 16)};
    std::lock_guard<std::mutex> g(g_mu);
    auto found = g_sids.find(key);
    if (free_flag) {
        if (found == g_sids.end())
            return answer(SIDMGR_ALLOC_INVALID);
        if (!c || !found->second.owners.count(c->client_id))
            return answer(SIDMGR_ALLOC_INVALID);  // not this client's
        memcpy(res.sid, found->second.sid, 16);
        res.sid_len = found->second.sid_len;
        res.function = found->second.function;
        res.format = found->second.format;
        // A shared SID stays while another client holds it.
        found->second.owners.erase(c->client_id);
        if (found->second.owners.empty()) {
            g_functions.erase(found->second.function);
            g_sids.erase(found);
        }
        return answer(SIDMGR_ALLOC_OK);
    }
    const locator *l = locator_by_id(req.locator_id);
    if (!l || !operational(*l) || !l->route_installed)
        return answer(SIDMGR_ALLOC_NO_LOCATOR);
    if (found == g_sids.end()) {
        uint32_t fn = 0;
        if (!opcode_none(req.opcode)) {
            if (req.opcode < SIDMGR_LIB_START || req.opcode >= SIDMGR_LIB_END || g_functions.count(req.opcode))
                return answer(SIDMGR_ALLOC_INVALID);
            fn = req.opcode;
        } else {
            for (uint32_t f = SIDMGR_LIB_START; f < SIDMGR_LIB_END && !fn; f++)
                if (!g_functions.count(f))
                    fn = f;
            if (!fn)
                return answer(SIDMGR_ALLOC_OOR);
        }
        sid_entry e{};
        build_sid(*l, fn, e.sid, &e.sid_len);
        e.function = fn;
        e.format = l->format;
        found = g_sids.emplace(key, e).first;
        g_functions.emplace(fn, key);
    } else if (!opcode_none(req.opcode) && req.opcode != found->second.function) {
        return answer(SIDMGR_ALLOC_INVALID);
    }
    if (c)
        found->second.owners.insert(c->client_id);
    memcpy(res.sid, found->second.sid, 16);
    res.sid_len = found->second.sid_len;
    res.function = found->second.function;
    res.format = found->second.format;
    return answer(SIDMGR_ALLOC_OK);
}

void sidmgr_server_reset()
{
    std::lock_guard<std::mutex> g(g_mu);
    g_configured = false;
    g_locators.clear();
    g_sids.clear();
    g_functions.clear();
    g_next_locator_id = 1;
    // The uN protocol stays registered in its table.
}
