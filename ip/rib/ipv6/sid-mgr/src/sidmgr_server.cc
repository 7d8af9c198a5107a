// The SRv6 SID manager of the IPv6 RIB (see sidmgr_server.h).
#include "sidmgr_server.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "coprin_srv6_update.h"
#include "imc_client.h"
#include "plat_root.h"
#include "rib_batch.h"
#include "rib_client.h"
#include "rib_core_hooks.h"
#include "rib_db.h"
#include "rib_db_hooks.h"
#include "rib_errors.h"
#include "rib_gc.h"
#include "rib_io.h"
#include "rib_lock.h"
#include "rib_pathlist_shared.h"
#include "rib_proto.h"
#include "rib_proto_reg.h"
#include "rib_proto_sync.h"
#include "rib_role.h"
#include "rib_stats.h"
#include "rib_route.h"
#include "rib_route_ops.h"
#include "rib_server_feid.h"
#include "rib_trace.h"
#include "rib_redist_links.h"
#include "rib_util.h"
#include "rib_wire.h"
#include "sidmgr_standin.h"
#include "tarnel/ondel_msgs.h"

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
    bool mirrored_up;  // operational on the active (standby only)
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
    bool operator==(const sid_key &o) const { return !(*this < o) && !(o < *this); }
};
// One client protocol's hold on a SID; mirrored holds name no protocol.
struct hold_key {
    uint16_t client_id;
    uint32_t tableid;
    uint16_t protoid;
    bool operator<(const hold_key &o) const
    {
        return std::tie(client_id, tableid, protoid) < std::tie(o.client_id, o.tableid, o.protoid);
    }
};
struct sid_entry {
    uint8_t sid[16];
    uint32_t sid_len;
    uint32_t function;
    uint32_t format;
    uint8_t app[8];  // application data: none is given here, the active's when mirrored
    std::map<hold_key, bool> holds;  // stale while its client is away
};
hold_key hold_of(const rib_client_t *c, const rib_proto_s *proto)
{
    return {c->client_id, proto ? proto->tableid : 0u, proto ? proto->protoid : (uint16_t)0xFFFF};
}

std::mutex g_mu;  // after any table lock, never before one
bool g_configured;
std::map<std::string, locator> g_locators;
std::map<sid_key, sid_entry> g_sids;
std::map<uint32_t, sid_key> g_functions;  // function value in use (per block: one block here)
uint32_t g_next_locator_id = 1;
// Read by the update packing too, which holds no lock of the route path.
std::atomic<uint16_t> g_un_protoid{0xFFFF};

// What SRv6 consumers read on the default table's change queue: one link
// for the locators and global state, one per function value ever given
// (re-queued on every change, so a reader gets the latest state). Touched
// with the default table held for writing, then the manager's lock.
constexpr int k_srv6_changeq = 2;
struct cfg_link_t {
    rib_dtl_link_t link;
    rib_db_t *on;  // the table whose queue holds it
};
cfg_link_t g_cfg_link;
struct fn_link_t {
    rib_dtl_link_t link;
    rib_db_t *on;
    uint32_t function;
    sid_key key;  // the last SID of the value, for its delete
    uint8_t sid[16];
    uint32_t sid_len;
    uint32_t format;
    uint8_t app[8];
};
// Never destroyed: a table's queue may hold the links until the end.
std::map<uint32_t, fn_link_t *> &g_fn_links = *new std::map<uint32_t, fn_link_t *>;
// Forwarding learns each locator on its own: one link per name, queued as
// an add while the locator exists (again when its state changes) and as a
// delete once it is gone. The table walk's readers take the locators from
// the link above; these are forwarding's only.
struct loc_link_t {
    rib_dtl_link_t link;
    rib_db_t *on;
    std::string name;
    locator last;  // as last queued
    bool up;
    bool live;
};
std::map<std::string, loc_link_t *> &g_loc_links = *new std::map<std::string, loc_link_t *>;
// The links queued as adds (live), the only ones a removed locator's
// delete is looked for among: the names ever used only grow.
std::map<std::string, loc_link_t *> &g_live_loc_links = *new std::map<std::string, loc_link_t *>;

// The active's static endpoints, mirrored: one link per SID, queued as an
// add while the endpoint exists. Its delete is the same link queued as a
// delete and left to the collection, which frees it once every reader
// passed it (a SID is no bounded key: a link kept for every SID ever seen
// would only grow).
struct ep_link_t {
    rib_dtl_link_t link;
    rib_db_t *on;
    coprin_srv6_static_endpoint_entry e;
};
std::string ep_key(const coprin_srv6_static_endpoint_entry &e)
{
    return std::string((const char *)e.sid.addr, 16) + (char)e.sid.len;
}
std::map<std::string, ep_link_t *> g_eps;
std::set<ep_link_t *> g_ep_dels;  // queued deletes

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
    int fwd = 0;
    zumet err = 0;
    uint16_t id = rib_protocol_register_int(tableid, "local-srv6", "sidmgr", 1, 0, 0, 0, c, &fwd, &err);
    if (id == 0xFFFF)
        return err ? err : RIB_ERR_INVALID_ARG;
    g_un_protoid = id;
    return 0;
}

// Puts the locator's uN route into the default table, or takes it out.
// No lock of the manager is held: the client and the table come first.
zumet un_route(const uint8_t *prefix, uint32_t plen, uint32_t format, bool add)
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
    // Add and delete alike: the behaviour and format decide its replicas.
    a.route.srv6_func = SIDMGR_BEH_UN;
    a.route.sid_format = (uint8_t)(format & 0xFu);
    rib_server_route_history hist{};
    zumet err = 0;
    int r;
    if (add) {
        a.route.present = true;
        a.route.priority = proto->priority;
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
    uint32_t format;
    bool add;
    std::string name;
};

// Brings every locator's route in line with its state; called without the
// manager's lock.
void apply(const std::vector<route_op> &ops)
{
    for (const route_op &o : ops) {
        zumet rc = un_route(o.prefix, o.plen, o.format, o.add);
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
    // The standby's locator routes are the active's, mirrored.
    if (rib_is_slave())
        return;
    for (auto &[name, l] : g_locators) {
        bool want = operational(l);
        if (want == l.route_installed)
            continue;
        route_op o{};
        memcpy(o.prefix, l.prefix, 16);
        o.plen = l.plen;
        o.format = l.format;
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

// A micro-SID locator is its block and one node micro-SID; a base one
// leaves room for a 16-bit function. The standby checks what the active
// sends by the same rule.
bool locator_shape_ok(uint32_t fmt, uint32_t plen, uint32_t algo)
{
    if (fmt != SIDMGR_FMT_BASE && fmt != SIDMGR_FMT_USID)
        return false;
    if (plen == 0 || (fmt == SIDMGR_FMT_USID ? plen != 48 : plen > 112))
        return false;
    return algo <= 255;
}

// The SID block of each operating mode (1 base, 2 micro-segment) as last
// given to the encapsulation ids: that of the first locator (lowest id) of
// the mode's format, zero when there is none. Under the lock.
rib_feid_sid_block_t g_sid_block_given[3];
// The micro-segment mode's block as the manager holds it, encapsulation
// ids or not: the block IID SIDs are formed in (read under its own lock by
// show data, which holds the IID tables).
std::mutex g_iid_block_mu;
rib_feid_sid_block_t g_iid_block;

void sidmgr_sid_block_set_sid_block(uint32_t mode, const rib_feid_sid_block_t *b)
{
    // Without the second interface nothing is kept: given again later.
    if (!rib_feid_v2_api_support() || memcmp(&g_sid_block_given[mode], b, sizeof *b) == 0)
        return;
    g_sid_block_given[mode] = *b;
    rib_feid_sid_block_set(mode, b);
}

void sid_blocks_sync()
{
    for (uint32_t mode : {1u, 2u}) {
        const uint32_t fmt = mode == 2 ? SIDMGR_FMT_USID : SIDMGR_FMT_BASE;
        const locator *first = nullptr;
        for (auto &[n, l] : g_locators)
            if (l.format == fmt && (!first || l.id < first->id))
                first = &l;
        rib_feid_sid_block_t b{};
        if (first) {
            // A micro-SID locator is its 32-bit block and one micro-SID.
            b.len = (uint8_t)(mode == 2 ? 32 : first->plen);
            memcpy(b.prefix, first->prefix, 16);
            mask(b.prefix, b.len);
        }
        if (mode == 2) {
            std::lock_guard<std::mutex> g(g_iid_block_mu);
            g_iid_block = b;
        }
        sidmgr_sid_block_set_sid_block(mode, &b);
    }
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
    for (int i = 15; i >= 0 && bit < 128; i--, bit++)
        if (function >> i & 1)
            sid[bit / 8] |= (uint8_t)(0x80 >> (bit % 8));
    *len = 128;
}

// A table's members go (sidmgr_table_gone) before it is freed, so a link
// that is queued is on the queue of the live table *on.
void unqueue(rib_dtl_link_t *l, rib_db_t **on)
{
    if (rib_dtl_is_queued(l) && *on)
        rib_server_dtl_remove_middle(&(*on)->changeq[k_srv6_changeq], l);
    *on = nullptr;
}

void requeue(rib_db_t *db, rib_dtl_link_t *l, rib_db_t **on, uint16_t kind)
{
    rib_dtl_queue_t *q = &db->changeq[k_srv6_changeq];
    unqueue(l, on);
    *on = db;
    rib_dtl_set_kind(l, kind);
    rib_server_dtl_insert_tail(q, l);
    rib_notify_preceding_clients(l);
}

// Under the lock, the default table held for writing: readers learn the
// value's current state.
void fn_queue(rib_db_t *db, uint32_t function)
{
    if (!db || db->tableid != k_v6_default_table)
        return;
    fn_link_t *&f = g_fn_links[function];
    if (!f) {
        f = new fn_link_t{};
        f->function = function;
    }
    auto it = g_functions.find(function);
    if (it != g_functions.end()) {
        f->key = it->second;
        auto e = g_sids.find(it->second);
        if (e != g_sids.end()) {
            memcpy(f->sid, e->second.sid, 16);
            f->sid_len = e->second.sid_len;
            f->format = e->second.format;
            memcpy(f->app, e->second.app, sizeof f->app);
        }
    }
    requeue(db, &f->link, &f->on, it != g_functions.end() ? RIB_DTL_SRV6_OPCODE : RIB_DTL_SRV6_OPCODE_DEL);
}

bool locator_up(const locator &l) { return operational(l) && (l.route_installed || (rib_is_slave() && l.mirrored_up)); }

bool same_locator(const locator &a, const locator &b)
{
    return a.id == b.id && a.plen == b.plen && memcmp(a.prefix, b.prefix, 16) == 0 && a.format == b.format &&
           a.algorithm == b.algorithm;
}

// Under the lock, the default table held for writing: each locator link
// follows its locator; all present ones again for a new reader (force).
void loc_sync(rib_db_t *db, bool force)
{
    for (auto &[name, l] : g_locators) {
        loc_link_t *&k = g_loc_links[name];
        if (!k) {
            k = new loc_link_t{};
            k->name = name;
        }
        const bool up = locator_up(l);
        if (!force && k->live && k->up == up && same_locator(k->last, l))
            continue;
        k->last = l;
        k->up = up;
        k->live = true;
        g_live_loc_links[name] = k;
        requeue(db, &k->link, &k->on, RIB_DTL_SRV6_LOCATOR);
    }
    for (auto it = g_live_loc_links.begin(); it != g_live_loc_links.end();) {
        loc_link_t *k = it->second;
        if (g_locators.count(it->first)) {
            ++it;
            continue;
        }
        k->live = false;
        requeue(db, &k->link, &k->on, RIB_DTL_SRV6_LOCATOR_DEL);
        it = g_live_loc_links.erase(it);
    }
}

void cfg_queue(rib_db_t *db, bool force = false)
{
    if (db && db->tableid == k_v6_default_table) {
        requeue(db, &g_cfg_link.link, &g_cfg_link.on, RIB_DTL_SRV6_LOCATOR);
        loc_sync(db, force);
    }
}

// The default table this thread's collection sweep holds (sidmgr_set_locked).
thread_local rib_db_t *t_locked_db;

// Runs fn with the default table held for writing and the manager's lock;
// without the table (not yet made) fn gets none. A table the sweep on this
// thread holds is used as it is: taking it again would wait for ever.
template <typename F> void with_default_db(F fn)
{
    rib_db_t *db = nullptr;
    bool taken = !t_locked_db && v6() && rib_db_lookup(k_v6_default_table, &db, 1, "sidmgr_queue") == 0;
    {
        std::lock_guard<std::mutex> g(g_mu);
        fn(t_locked_db ? t_locked_db : taken ? db : nullptr);
    }
    if (taken)
        rib_db_release(db, "sidmgr_queue");
}

// The wire end-function type of an internal end-function code (0 when none).
uint32_t sidmgr_server_map_ctx_type_to_gpb_ctx_type(uint32_t end_func)
{
    for (uint32_t b = 1; b < 48; b++)
        if (coprin_srv6_behavior_to_end_func(b) == end_func)
            return b;
    return 0;
}

constexpr zumet k_no_room = 0x42D2B000u, k_link_invalid = 0xA2D28000u;
constexpr uint16_t k_upd_srv6 = 20;

// One SRv6 update record (the message after a long header).
zumet pack_update(rib_client_redist_table_t *t, const ondel_coprin_srv6_update &m, uint8_t **pos, int64_t *left)
{
    size_t n = ondel_msg_encode(&ondel_coprin_srv6_update_desc, &m, nullptr, 0, nullptr, nullptr, 0);
    if (n == 0 || (uint64_t)*left < n + 16)
        return k_no_room;
    uint8_t *p = *pos;
    memset(p, 0, 16);
    if (ondel_msg_encode(&ondel_coprin_srv6_update_desc, &m, p + 16, n, nullptr, nullptr, 0) != n)
        return k_link_invalid;
    put32(p, t->tableid);
    put16(p + 4, k_upd_srv6);
    put32(p + 12, (uint32_t)(n + 16));
    *pos += n + 16;
    *left -= (int64_t)(n + 16);
    if (t->client->redist)
        rib_stats_redist_srv6_update(&t->client->redist->stats);
    return 0;
}

// Registration bits: 0x1 configuration (taken by every registration),
// 0x2 SIDs, 0x4 static endpoints.
constexpr uint16_t k_srv6_reg_cfg = 0x1, k_srv6_reg_all = 0x7, k_srv6_reg_static = 0x4;
bool srv6_reader(const rib_client_redist_table_t *t)
{
    return t && t->client && (t->client->srv6_redist_reg & k_srv6_reg_cfg);
}

// The global state and every locator (at most the record's 16).
zumet rib_server_pack_srv6_glb_update(rib_db_t *, rib_dtl_link_t *l, rib_client_redist_table_t *t, uint8_t **pos,
                                      int64_t *left)
{
    if (!t || !t->client)
        return k_link_invalid;
    if (!srv6_reader(t) || l != &g_cfg_link.link)
        return 0;
    std::lock_guard<std::mutex> g(g_mu);
    ondel_coprin_srv6_update m;
    memset(&m, 0, sizeof m);
    m.type = ONDEL_COPRIN_SRV6_UPDATE_TYPE_CFG;
    ondel_coprin_srv6_update_set_has_type(&m, 1);
    ondel_coprin_srv6_update_set_has_cfg_update(&m, 1);
    ondel_coprin_srv6_cfg_update &c = m.cfg_update;
    c.glb_info.state = g_configured ? 1 : 0;
    c.glb_info.last_alloc_loc_id = g_next_locator_id - 1;
    ondel_coprin_srv6_glb_info_set_has_state(&c.glb_info, 1);
    ondel_coprin_srv6_glb_info_set_has_last_alloc_loc_id(&c.glb_info, 1);
    ondel_coprin_srv6_cfg_update_set_has_glb_info(&c, 1);
    std::vector<ondel_coprin_srv6_locator> locs;
    for (auto &[name, l] : g_locators) {
        if (locs.size() == COPRIN_SRV6_MAX_LOCATORS)
            break;
        // The record's name is shorter than ours: a longer one would come
        // out another name.
        if (name.size() >= sizeof(coprin_srv6_locator_record::name))
            continue;
        ondel_coprin_srv6_locator r;
        memset(&r, 0, sizeof r);
        r.name = const_cast<char *>(name.c_str());
        r.prefix.addr = ondel_bytes{l.prefix, 16};
        r.prefix.prefix_len = l.plen;
        ondel_coprin_srv6_prefix_set_has_addr(&r.prefix, 1);
        ondel_coprin_srv6_prefix_set_has_prefix_len(&r.prefix, 1);
        r.id = l.id;
        r.fmt = l.format;
        r.fsm_state = operational(l) && l.route_installed ? 1 : 0;
        r.algo_id = l.algorithm;
        ondel_coprin_srv6_locator_set_has_name(&r, 1);
        ondel_coprin_srv6_locator_set_has_prefix(&r, 1);
        ondel_coprin_srv6_locator_set_has_id(&r, 1);
        ondel_coprin_srv6_locator_set_has_fmt(&r, 1);
        ondel_coprin_srv6_locator_set_has_fsm_state(&r, 1);
        ondel_coprin_srv6_locator_set_has_algo_id(&r, 1);
        locs.push_back(r);
    }
    c.locator = locs.data();
    c.n_locator = (uint32_t)locs.size();
    if (!locs.empty())
        ondel_coprin_srv6_cfg_update_set_has_locator(&c, 1);
    return pack_update(t, m, pos, left);
}

// A function value's SID, or its delete, under the manager's own protocol.
zumet rib_server_pack_srv6_opcode_update(rib_db_t *, rib_dtl_link_t *l, rib_client_redist_table_t *t, uint8_t **pos,
                                         int64_t *left)
{
    if (!t || !t->client)
        return k_link_invalid;
    if (!srv6_reader(t))
        return 0;
    auto *f = reinterpret_cast<fn_link_t *>(l);
    std::lock_guard<std::mutex> g(g_mu);
    const bool del = rib_dtl_kind(l) == RIB_DTL_SRV6_OPCODE_DEL;
    ondel_coprin_srv6_update m;
    memset(&m, 0, sizeof m);
    m.type = ONDEL_COPRIN_SRV6_UPDATE_TYPE_OPCODE;
    ondel_coprin_srv6_update_set_has_type(&m, 1);
    ondel_coprin_srv6_update_set_has_opcode_update(&m, 1);
    ondel_coprin_srv6_opcode_update &o = m.opcode_update;
    o.locator_id = f->key.locator_id;
    o.sid_opcode = f->function;
    o.is_delete = del ? 1 : 0;
    o.proto_id = g_un_protoid.load();  // 0xffff until the manager's protocol is registered
    ondel_coprin_srv6_opcode_update_set_has_proto_id(&o, 1);
    ondel_coprin_srv6_opcode_update_set_has_locator_id(&o, 1);
    ondel_coprin_srv6_opcode_update_set_has_sid_opcode(&o, 1);
    ondel_coprin_srv6_opcode_update_set_has_sid_ctx(&o, 1);
    ondel_coprin_srv6_opcode_update_set_has_is_delete(&o, 1);
    o.sid_ctx.end_func_type = (ondel_coprin_srv6_end_func_type)sidmgr_server_map_ctx_type_to_gpb_ctx_type(f->key.behavior);
    ondel_coprin_srv6_sid_ctx_set_has_end_func_type(&o.sid_ctx, 1);
    // An opcode update always carries the entry's eight bytes.
    o.sid_ctx.app_data = f->app;
    o.sid_ctx.n_app_data = sizeof f->app;
    ondel_coprin_srv6_sid_ctx_set_has_app_data(&o.sid_ctx, 1);
    ondel_coprin_srv6_ua_ctx &u = o.sid_ctx.ua_ctx;
    uint8_t adj[16] = {};
    memcpy(adj, f->key.adj.data(), std::min<size_t>(16, f->key.adj.size()));
    // The next hop as a bare 16-byte address (read back as a /128), written
    // because it is not empty; the interface goes by name, its handle as 0.
    u.nh_addr.addr = ondel_bytes{adj, 16};
    ondel_coprin_srv6_prefix_set_has_addr(&u.nh_addr, 1);
    u.if_handle = 0;
    ondel_coprin_srv6_ua_ctx_set_has_if_handle(&u, 1);
    u.ifname = const_cast<char *>(f->key.ifname.c_str());
    ondel_coprin_srv6_ua_ctx_set_has_ifname(&u, 1);
    ondel_coprin_srv6_sid_ctx_set_has_ua_ctx(&o.sid_ctx, 1);
    return pack_update(t, m, pos, left);
}

}  // namespace

// A static endpoint, or its delete: its SID, behaviour and application
// data (readers registered for static endpoints, flag 0x4).
zumet rib_server_pack_srv6_static_endpoint_update(rib_db_t *, rib_dtl_link_t *l, rib_client_redist_table_t *t,
                                                  uint8_t **pos, int64_t *left)
{
    if (!t || !t->client)
        return k_link_invalid;
    if (!(t->client->srv6_redist_reg & k_srv6_reg_static))
        return 0;
    auto *k = reinterpret_cast<ep_link_t *>(l);
    std::lock_guard<std::mutex> g(g_mu);
    coprin_srv6_static_endpoint_entry e = k->e;
    ondel_coprin_srv6_update m;
    memset(&m, 0, sizeof m);
    m.type = ONDEL_COPRIN_SRV6_UPDATE_TYPE_STATIC_ENDPOINT;
    ondel_coprin_srv6_update_set_has_type(&m, 1);
    ondel_coprin_srv6_update_set_has_static_endpoint_update(&m, 1);
    ondel_coprin_srv6_static_endpoint_update &u = m.static_endpoint_update;
    u.sid.addr = ondel_bytes{e.sid.addr, 16};
    u.sid.prefix_len = e.sid.len;
    ondel_coprin_srv6_prefix_set_has_addr(&u.sid, 1);
    ondel_coprin_srv6_prefix_set_has_prefix_len(&u.sid, 1);
    ondel_coprin_srv6_static_endpoint_update_set_has_sid(&u, 1);
    const uint32_t beh = sidmgr_server_map_ctx_type_to_gpb_ctx_type(e.behavior);
    u.behavior = beh;
    ondel_coprin_srv6_static_endpoint_update_set_has_behavior(&u, 1);
    u.sid_ctx.end_func_type = (ondel_coprin_srv6_end_func_type)beh;
    ondel_coprin_srv6_sid_ctx_set_has_end_func_type(&u.sid_ctx, 1);
    u.sid_ctx.app_data = e.ctx.app_data;
    u.sid_ctx.n_app_data = sizeof e.ctx.app_data;
    ondel_coprin_srv6_sid_ctx_set_has_app_data(&u.sid_ctx, 1);
    ondel_coprin_srv6_static_endpoint_update_set_has_sid_ctx(&u, 1);
    u.is_delete = rib_dtl_kind(l) == RIB_DTL_SRV6_STATIC_DEL ? 1 : 0;
    ondel_coprin_srv6_static_endpoint_update_set_has_is_delete(&u, 1);
    return pack_update(t, m, pos, left);
}

namespace {
void copy_name(char *out, const std::string &n)
{
    memset(out, 0, FIB_UPD_SRV6_NAME_LEN);
    memcpy(out, n.data(), std::min<size_t>(n.size(), FIB_UPD_SRV6_NAME_LEN - 1));
}

// The records made here are well formed (names cut and ended): a refusal
// is want of room, and the record goes in the next buffer.
zumet fib_srv6_encode(rib_client_t *c, fib_upd_buf_t *b, const fib_upd_srv6_t &r)
{
    if (fib_upd_msg_encode_srv6(b, &r) != 0)
        return k_no_room;
    if (c->redist)
        rib_stats_redist_srv6_update(&c->redist->stats);
    return 0;
}
}  // namespace

zumet rib_server_pack_srv6_updates(rib_db_t *, rib_dtl_link_t *l, rib_client_redist_table_t *t, fib_upd_buf_t *b)
{
    if (!t || !t->client || !l || !b)
        return k_link_invalid;
    if (!srv6_reader(t))
        return 0;
    const uint16_t kind = rib_dtl_kind(l);
    fib_upd_srv6_t r;
    memset(&r, 0, sizeof r);
    std::lock_guard<std::mutex> g(g_mu);
    if (kind == RIB_DTL_SRV6_LOCATOR || kind == RIB_DTL_SRV6_LOCATOR_DEL) {
        // The global link is the table walk's (the state is in each record).
        if (l == &g_cfg_link.link)
            return 0;
        auto *k = reinterpret_cast<loc_link_t *>(l);
        r.object = FIB_UPD_SRV6_LOCATOR;
        r.op = kind == RIB_DTL_SRV6_LOCATOR ? FIB_UPD_SRV6_ADD : FIB_UPD_SRV6_DELETE;
        r.prefix_len = (uint8_t)k->last.plen;
        r.operational = kind == RIB_DTL_SRV6_LOCATOR && k->up ? 1 : 0;
        r.locator_id = k->last.id;
        r.format = k->last.format;
        r.algorithm = k->last.algorithm;
        memcpy(r.prefix, k->last.prefix, 16);
        copy_name(r.name, k->name);
        return fib_srv6_encode(t->client, b, r);
    }
    if (kind == RIB_DTL_SRV6_OPCODE || kind == RIB_DTL_SRV6_OPCODE_DEL) {
        auto *f = reinterpret_cast<fn_link_t *>(l);
        // A value freed before it was ever given has no SID to name.
        if (f->sid_len == 0)
            return 0;
        r.object = FIB_UPD_SRV6_SID;
        r.op = kind == RIB_DTL_SRV6_OPCODE ? FIB_UPD_SRV6_ADD : FIB_UPD_SRV6_DELETE;
        r.prefix_len = (uint8_t)f->sid_len;
        r.locator_id = f->key.locator_id;
        r.function = f->function;
        r.format = f->format;
        r.behavior = f->key.behavior;
        memcpy(r.prefix, f->sid, 16);
        memcpy(r.adjacency, f->key.adj.data(), std::min<size_t>(16, f->key.adj.size()));
        copy_name(r.name, f->key.ifname);
        return fib_srv6_encode(t->client, b, r);
    }
    return k_link_invalid;
}

namespace {
zumet srv6_reg(uint16_t client_id, uint32_t tableid, uint64_t flags, bool reg)
{
    const char *fn = "rib_server_srv6_register";
    if (!v6())
        return RIB_ERR_UNKNOWN_CMD;
    if (tableid != k_v6_default_table)
        return RIB_ERR_INVALID_ARG;
    rib_client_t *c = nullptr;
    if (zumet rc = rib_client_lookup(client_id, 1, &c, fn); rc != 0)
        return rc;
    rib_pthread_mutex_lock(c->mutex, fn);
    c->srv6_redist_reg = reg ? (uint16_t)(c->srv6_redist_reg | k_srv6_reg_cfg | (flags & k_srv6_reg_all))
                             : (uint16_t)(c->srv6_redist_reg & ~k_srv6_reg_all);
    rib_pthread_mutex_unlock(c->mutex, fn);
    rib_client_release(c, fn);
    if (reg) {
        // The newcomer may have passed the links already: it reads them
        // again (the others read the same state twice).
        with_default_db([](rib_db_t *db) {
            if (!db)
                return;
            cfg_queue(db, true);
            for (auto &[f, l] : g_fn_links)
                fn_queue(db, f);
            for (auto &[k, l] : g_eps)
                requeue(db, &l->link, &l->on, RIB_DTL_SRV6_STATIC);
        });
    }
    return 0;
}
}  // namespace

zumet rib_server_srv6_register(uint16_t client_id, uint32_t tableid, uint64_t flags)
{
    return srv6_reg(client_id, tableid, flags, true);
}
zumet rib_server_srv6_unregister(uint16_t client_id, uint32_t tableid, uint64_t flags)
{
    return srv6_reg(client_id, tableid, flags, false);
}

// The manager's state starts empty; its checkpointed opcode and context
// tables and their recovery are not built, which the start-up trace says.
zumet sidmgr_server_init(event_mgr *)
{
    rib_trace(RIB_TRACE_STARTUP, RIB_TP_STANDIN, "sid manager");
    if (v6()) {
        rib_redist_link_packer_set(RIB_DTL_SRV6_LOCATOR, rib_server_pack_srv6_glb_update);
        rib_redist_link_packer_set(RIB_DTL_SRV6_OPCODE, rib_server_pack_srv6_opcode_update);
        rib_redist_link_packer_set(RIB_DTL_SRV6_OPCODE_DEL, rib_server_pack_srv6_opcode_update);
        rib_redist_link_packer_set(RIB_DTL_SRV6_STATIC, rib_server_pack_srv6_static_endpoint_update);
        rib_redist_link_packer_set(RIB_DTL_SRV6_STATIC_DEL, rib_server_pack_srv6_static_endpoint_update);
        for (uint16_t k : {RIB_DTL_SRV6_LOCATOR, RIB_DTL_SRV6_LOCATOR_DEL, RIB_DTL_SRV6_OPCODE, RIB_DTL_SRV6_OPCODE_DEL})
            rib_redist_fib_link_packer_set(k, rib_server_pack_srv6_updates);
    }
    return 0;
}
zumet sidmgr_debug_init(event_mgr *) { return 0; }
// The mirrored locators get their own routes on the new active.
zumet sidmgr_server_go_active(event_mgr *)
{
    std::vector<route_op> ops;
    bool state;
    {
        std::lock_guard<std::mutex> g(g_mu);
        sync_ops(&ops);
        state = g_configured || !g_locators.empty();
    }
    apply(ops);
    // Without SRv6 state the table is not touched.
    if (state)
        with_default_db([](rib_db_t *db) { cfg_queue(db); });
    return 0;
}
zumet sidmgr_server_go_standby(event_mgr *) { return 0; }
bool sidmgr_srv6_is_supported() { return v6(); }
uint32_t rib_srv6_end_func_with_usd(uint32_t code)
{
    if ((code != 2 && code != 6) || plat_fact_range("srv6_psp_with_usd", 0, 1, 0) != 1)
        return code;
    return code == 2 ? 29 : 33;
}
bool sidmgr_cfg_eoc_rcvd() { return true; }
void rib_srv6_iid_sid_block_get(uint8_t block[16], uint8_t *len)
{
    std::lock_guard<std::mutex> g(g_iid_block_mu);
    if (block)
        memcpy(block, g_iid_block.prefix, 16);
    if (len)
        *len = g_iid_block.len;
}

void sidmgr_set_locked(rib_db_t *db) { t_locked_db = db && db->tableid == k_v6_default_table ? db : nullptr; }
void sidmgr_reset_locked() { t_locked_db = nullptr; }
rib_db_t *sidmgr_locked_db() { return t_locked_db; }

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
            if (!locator_shape_ok(fmt, a->prefix_len, a->arg_hi))
                return RIB_ERR_INVALID_ARG;
            // What the standby's record cannot carry would be lost at a
            // switchover.
            if (name.size() >= sizeof(coprin_srv6_locator_record::name) ||
                (it == g_locators.end() && g_locators.size() >= COPRIN_SRV6_MAX_LOCATORS))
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
        sid_blocks_sync();
        sync_ops(&ops);
    }
    apply(ops);
    with_default_db([](rib_db_t *db) { cfg_queue(db); });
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
    with_default_db([](rib_db_t *db) { cfg_queue(db); });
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
    // Ids a removed locator's SIDs still name stay taken, so no new
    // locator takes those SIDs over.
    uint32_t next = 1;
    for (auto &[n, l] : g_locators)
        next = l.id >= next ? l.id + 1 : next;
    for (auto &[k, e] : g_sids)
        next = k.locator_id >= next ? k.locator_id + 1 : next;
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
            for (auto &[h, st] : e.holds)
                ids.insert(h.client_id);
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

// Under the lock: a SID whose locator is gone or down, or whose holds are
// all stale or of clients that have gone, is stale.
bool stale(const sid_key &k, const sid_entry &e, const std::set<uint16_t> &gone)
{
    const locator *l = locator_by_id(k.locator_id);
    if (!l || !operational(*l))
        return true;
    for (auto &[h, st] : e.holds)
        if (!st && !gone.count(h.client_id))
            return false;
    return true;
}

// Under the lock: a SID nothing holds goes, and its readers learn it.
void drop_if_unheld(rib_db_t *db, std::map<sid_key, sid_entry>::iterator it)
{
    if (!it->second.holds.empty())
        return;
    const uint32_t fn = it->second.function;
    g_functions.erase(fn);
    g_sids.erase(it);
    fn_queue(db, fn);
}
}  // namespace

uint32_t sidmgr_clear_stale_sids()
{
    const std::set<uint16_t> gone = gone_owners();
    uint32_t n = 0;
    with_default_db([&](rib_db_t *db) {
        for (auto it = g_sids.begin(); it != g_sids.end();) {
            if (!stale(it->first, it->second, gone)) {
                ++it;
                continue;
            }
            const uint32_t fn = it->second.function;
            g_functions.erase(fn);
            it = g_sids.erase(it);
            fn_queue(db, fn);
            n++;
        }
    });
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
    out->operational = operational(l) && (l.route_installed || (rib_is_slave() && l.mirrored_up));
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

std::vector<sidmgr_rw_opcode> sidmgr_rw_opcodes(uint32_t tableid, const uint8_t prefix[16], uint32_t prefix_len)
{
    std::vector<sidmgr_rw_opcode> v;
    if (!prefix || !v6() || tableid != k_v6_default_table)
        return v;
    std::lock_guard<std::mutex> g(g_mu);
    for (auto &[fn, key] : g_functions) {
        auto it = g_sids.find(key);
        if (it == g_sids.end())
            continue;
        const sid_entry &e = it->second;
        if (e.sid_len != prefix_len || memcmp(e.sid, prefix, 16) != 0)
            continue;
        for (auto &[h, stale] : e.holds)
            v.push_back({h.client_id, h.protoid, key.locator_id, e.function, key.behavior, e.format, stale,
                         h.protoid == 0xFFFF});
    }
    return v;
}

bool rib_route_head_has_srv6_rw_opcode(const rib_db_t *db, const rib_route_head_t *h)
{
    return db && h && !sidmgr_rw_opcodes(db->tableid, h->prefix, h->prefix_length).empty();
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
        for (auto &[h, st] : e.holds)
            if (std::find(x.owners.begin(), x.owners.end(), h.client_id) == x.owners.end())
                x.owners.push_back(h.client_id);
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

zumet rib_server_route_srv6_sid_handle(rib_db_t *db, rib_client_t *c, rib_proto_s *proto, const uint8_t *entry,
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
    srv6_sid_alloc_res_t res{};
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
        if (!c || !found->second.holds.count(hold_of(c, proto)))
            return answer(SIDMGR_ALLOC_INVALID);  // not this client protocol's
        memcpy(res.sid, found->second.sid, 16);
        res.sid_len = found->second.sid_len;
        res.function = found->second.function;
        res.format = found->second.format;
        // A shared SID stays while another client holds it.
        found->second.holds.erase(hold_of(c, proto));
        drop_if_unheld(db, found);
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
        fn_queue(db, fn);
    } else if (!opcode_none(req.opcode) && req.opcode != found->second.function) {
        return answer(SIDMGR_ALLOC_INVALID);
    }
    // Asked for again, a stale hold is current once more.
    if (c)
        found->second.holds[hold_of(c, proto)] = false;
    memcpy(res.sid, found->second.sid, 16);
    res.sid_len = found->second.sid_len;
    res.function = found->second.function;
    res.format = found->second.format;
    return answer(SIDMGR_ALLOC_OK);
}

uint32_t rib_proto_mark_stale_srv6_opcode(rib_db_t *, rib_proto_s *proto, uint16_t client_id)
{
    if (!proto)
        return 0;
    std::lock_guard<std::mutex> g(g_mu);
    uint32_t n = 0;
    for (auto &[k, e] : g_sids)
        for (auto &[h, st] : e.holds)
            if (h.client_id == client_id && h.tableid == proto->tableid && h.protoid == proto->protoid) {
                st = true;
                n++;
            }
    if (n)
        proto->flags |= RIB_PROTO_FLAG_STALE_SRV6;
    return n;
}

uint32_t rib_server_gc_sweep_client_srv6_opcode(rib_db_t *db, rib_proto_s *proto, uint16_t client_id,
                                                int stale_only)
{
    if (!proto)
        return 0;
    std::lock_guard<std::mutex> g(g_mu);
    uint32_t n = 0;
    for (auto it = g_sids.begin(); it != g_sids.end();) {
        auto next = std::next(it);
        auto &holds = it->second.holds;
        for (auto h = holds.begin(); h != holds.end();) {
            const bool mine = (client_id == RIB_GC_ALL_CLIENTS || h->first.client_id == client_id) &&
                              h->first.tableid == proto->tableid && h->first.protoid == proto->protoid;
            if (mine && (!stale_only || h->second)) {
                h = holds.erase(h);
                n++;
            } else {
                ++h;
            }
        }
        drop_if_unheld(db, it);
        it = next;
    }
    proto->flags &= ~RIB_PROTO_FLAG_STALE_SRV6;
    return n;
}

zumet rib_server_free_all_srv6_sid(uint16_t client_id, uint32_t tableid, uint16_t protoid, uint32_t, uint32_t)
{
    const char *fn = "rib_server_free_all_srv6_sid";
    if (!v6())
        return RIB_ERR_BAD_AFI;
    rib_db_t *db = nullptr;
    if (zumet rc = rib_db_lookup(tableid, &db, 1, fn); rc != 0)
        return rc;
    rib_proto_t *p = nullptr;
    const zumet rc = rib_proto_lookup(&db->protos, protoid, &p) == 0 ? 0 : RIB_ERR_NOT_FOUND;
    if (rc == 0)
        rib_server_gc_sweep_client_srv6_opcode(db, p, client_id, 0);
    rib_db_release(db, fn);
    return rc;
}

void sidmgr_server_reset()
{
    std::lock_guard<std::mutex> g(g_mu);
    g_configured = false;
    g_locators.clear();
    sid_blocks_sync();
    g_sids.clear();
    g_functions.clear();
    g_next_locator_id = 1;
    // The start state has told no reader anything: a locator left live
    // would come out as a delete of one the next readers never had.
    unqueue(&g_cfg_link.link, &g_cfg_link.on);
    for (auto &[f, l] : g_fn_links)
        unqueue(&l->link, &l->on);
    for (auto &[n, l] : g_loc_links) {
        unqueue(&l->link, &l->on);
        l->live = false;
    }
    g_live_loc_links.clear();
    for (auto &[k, l] : g_eps) {
        unqueue(&l->link, &l->on);
        delete l;
    }
    g_eps.clear();
    for (ep_link_t *l : g_ep_dels) {
        unqueue(&l->link, &l->on);
        delete l;
    }
    g_ep_dels.clear();
    // The uN protocol stays registered in its table.
}

void sidmgr_table_gone(rib_db_t *db)
{
    std::lock_guard<std::mutex> g(g_mu);
    for (auto &[k, l] : g_eps)
        if (l->on == db)
            unqueue(&l->link, &l->on);
    for (auto it = g_ep_dels.begin(); it != g_ep_dels.end();) {
        if ((*it)->on != db) {
            ++it;
            continue;
        }
        unqueue(&(*it)->link, &(*it)->on);
        delete *it;
        it = g_ep_dels.erase(it);
    }
    if (g_cfg_link.on == db)
        unqueue(&g_cfg_link.link, &g_cfg_link.on);
    for (auto &[f, l] : g_fn_links)
        if (l->on == db)
            unqueue(&l->link, &l->on);
    for (auto &[n, l] : g_loc_links)
        if (l->on == db)
            unqueue(&l->link, &l->on);
}

void srv6_sidmgr_set_glb_cfg_state(bool configured, int)
{
    sidmgr_standin_srv6_rec()->configured = configured;
    std::lock_guard<std::mutex> g(g_mu);
    g_configured = configured;
}

zumet rib_db_sidmgr_slave_locator_update(rib_db_t *db, rib_client_t *, const coprin_srv6_config *cfg)
{
    sidmgr_standin_srv6_rec()->locator_updates++;
    if (!cfg)
        return RIB_ERR_INVALID_ARG;
    if (!v6())
        return RIB_ERR_BAD_AFI;
    std::lock_guard<std::mutex> g(g_mu);
    std::map<std::string, locator> next;
    const uint32_t sent = cfg->glb.locator_glb < 0xfffffffeu ? cfg->glb.locator_glb : 0;
    uint32_t next_id = sent + 1 > g_next_locator_id ? sent + 1 : g_next_locator_id;
    for (const coprin_srv6_locator_record &r : cfg->locators) {
        if (!r.name[0])
            continue;
        const uint32_t fmt = r.fmt ? r.fmt : SIDMGR_FMT_BASE;
        // A record this manager could not have made is passed over.
        if (!name_ok(r.name, sizeof r.name) || !locator_shape_ok(fmt, r.prefix.len, r.algo_id) || r.id == 0 ||
            r.id >= 0xfffffffeu) {
            rib_trace(RIB_TRACE_STARTUP, RIB_TP_STANDIN, "sid manager: mirrored locator refused");
            continue;
        }
        locator l{};
        auto old = g_locators.find(r.name);
        l.created_ns = old != g_locators.end() && old->second.id == r.id ? old->second.created_ns : now_ns();
        l.id = r.id;
        memcpy(l.prefix, r.prefix.addr, 16);
        l.plen = r.prefix.len;
        mask(l.prefix, l.plen);
        l.format = fmt;
        l.algorithm = r.algo_id;
        l.mirrored_up = r.fsm_state == 1;
        next_id = l.id >= next_id ? l.id + 1 : next_id;
        next.emplace(r.name, l);
    }
    g_locators = std::move(next);
    g_next_locator_id = next_id;
    sid_blocks_sync();
    cfg_queue(db);
    return 0;
}

void rib_db_sidmgr_slave_opcode_update(rib_db_t *db, rib_client_t *c, const coprin_srv6_opcode_entry *rec,
                                       uint32_t tableid, uint32_t flag, void *)
{
    sidmgr_standin_srv6 *m = sidmgr_standin_srv6_rec();
    m->opcode_updates++;
    m->last_opcode_table = tableid;
    m->last_opcode_flag = flag;
    if (!rec || !v6())
        return;
    const uint32_t fn = rec->opcode;
    if (fn < SIDMGR_LIB_START || fn >= SIDMGR_LIB_END || !memchr(rec->ctx.name2, 0, sizeof rec->ctx.name2)) {
        rib_trace(RIB_TRACE_STARTUP, RIB_TP_STANDIN, "sid manager: mirrored opcode refused");
        return;
    }
    sid_key key{rec->locator_id, rec->behavior, rec->ctx.name2, std::string((const char *)rec->ctx.addr, 16)};
    std::lock_guard<std::mutex> g(g_mu);
    auto drop = [&](const sid_key &k) {
        auto s = g_sids.find(k);
        if (s == g_sids.end())
            return;
        g_functions.erase(s->second.function);
        g_sids.erase(s);
    };
    auto held = g_functions.find(fn);
    if (flag) {
        if (held != g_functions.end() && held->second == key)
            drop(key);
    } else {
        const locator *l = locator_by_id(key.locator_id);
        if (!l) {
            rib_trace(RIB_TRACE_STARTUP, RIB_TP_STANDIN, "sid manager: mirrored opcode without its locator");
            return;
        }
        // The active's value wins over what this manager held under it.
        if (held != g_functions.end() && !(held->second == key))
            drop(held->second);
        drop(key);
        sid_entry e{};
        build_sid(*l, fn, e.sid, &e.sid_len);
        e.function = fn;
        e.format = l->format;
        memcpy(e.app, rec->ctx.app_data, sizeof e.app);
        if (c)
            e.holds[hold_of(c, nullptr)] = false;
        g_sids.emplace(key, e);
        g_functions.emplace(fn, key);
    }
    fn_queue(db, fn);
}

zumet rib_db_sidmgr_stby_chkpt_static_endpoint_update(const coprin_srv6_static_endpoint_entry *rec, uint32_t flag,
                                                      rib_db_t *db, int)
{
    sidmgr_standin_srv6 *m = sidmgr_standin_srv6_rec();
    m->endpoint_updates++;
    m->last_endpoint_flag = flag;
    if (!rec)
        return RIB_ERR_INVALID_ARG;
    if (!v6())
        return RIB_ERR_BAD_AFI;
    // Readers learn it on the default table's queue, which the caller holds.
    if (!db || db->tableid != k_v6_default_table || rec->sid.len == 0 || rec->sid.len > 128)
        return RIB_ERR_INVALID_ARG;
    coprin_srv6_static_endpoint_entry e = *rec;
    mask(e.sid.addr, e.sid.len);
    const std::string key = ep_key(e);
    {
        std::lock_guard<std::mutex> g(g_mu);
        auto it = g_eps.find(key);
        if (!flag) {
            ep_link_t *l = it != g_eps.end() ? it->second : (g_eps[key] = new ep_link_t{});
            l->e = e;
            requeue(db, &l->link, &l->on, RIB_DTL_SRV6_STATIC);
            return 0;
        }
        // A delete of an endpoint not held here is done.
        if (it == g_eps.end())
            return 0;
        ep_link_t *l = it->second;
        g_eps.erase(it);
        g_ep_dels.insert(l);
        requeue(db, &l->link, &l->on, RIB_DTL_SRV6_STATIC_DEL);
    }
    // Without readers nothing else would come to free it.
    rib_server_gc_db_schedule(db);
    return 0;
}

void rib_server_srv6_static_endpoint_del_redist_delete(rib_db_t *db, rib_dtl_link_t *link)
{
    std::lock_guard<std::mutex> g(g_mu);
    auto *l = reinterpret_cast<ep_link_t *>(link);
    auto it = g_ep_dels.find(l);
    if (it == g_ep_dels.end() || l->on != db)
        return;
    unqueue(&l->link, &l->on);
    g_ep_dels.erase(it);
    delete l;
}
