// Unresolved next-hop ids and the interface lookups of next-hop ids.
#include "rib_server_nhid_unres_db.h"

#include <errno.h>
#include <string.h>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <tuple>

#include "event_conn.h"
#include "imc_client.h"
#include "plat_ifhtype.h"
#include "rib_debug.h"
#include "rib_msgcat.h"
#include "rib_role.h"
#include "rib_timer.h"
#include "rib_trace.h"

namespace {
constexpr uint64_t k_tp_imc = RIB_TP(0x171); // 1 bind, 2 type, 3 null0, 4 issu map, 9 thread's unbind; handle, error

// Tree order: table, address, prefix length, type, flags.
typedef std::tuple<uint32_t, std::array<uint8_t, 16>, uint8_t, uint8_t, uint16_t> unres_key;

// Builds the one key form used by insert, lookup and walk. A null address becomes sixteen zero
// bytes, so it finds the same record as an explicit zero address. For example, a null address with
// length 0 in table 5 gives {5, zeros, 0, type, flags}. A non-null address must have 16 readable
// bytes, whatever the prefix length.
unres_key key_of(const uint8_t *addr, uint8_t len, uint16_t flags, uint32_t table, uint8_t type)
{
    std::array<uint8_t, 16> a{};
    if (addr)
        memcpy(a.data(), addr, 16);
    return unres_key{table, a, len, type, flags};
}
}  // namespace

// The tree owns its entries, which are freed on removal or when the database is freed. The lock
// pointer doubles as the open flag: null means not initialised or already freed.
struct rib_nhid_unres_db_t {
    std::shared_mutex *lock = nullptr;
    std::map<unres_key, rib_nhid_unres_entry_t *> tree;
    rib_timer_t *timer = nullptr;
};

namespace {
rib_nhid_unres_db_t g_db;
// Null until a callback is registered; the timer then does nothing but re-arm itself.
std::atomic<zumet (*)()> g_retry{nullptr};
// Cached Null0 handle, where 0 means not known yet.
std::atomic<uint32_t> g_null0{0};
}  // namespace

rib_nhid_unres_db_t *rib_nhid_unres_db_get() { return &g_db; }
bool rib_nhid_unres_db_is_open(const rib_nhid_unres_db_t *db) { return db && db->lock; }

// A second call on an open database returns 0 and leaves its records and timer alone. Returns 12
// when the lock cannot be allocated, and the database then stays closed.
zumet rib_nhid_unres_db_init(rib_nhid_unres_db_t *db)
{
    RIB_ASSERT(db);
    if (db->lock)
        return 0;
    db->lock = new (std::nothrow) std::shared_mutex;
    if (!db->lock)
        return 12;
    db->tree.clear();
    db->timer = rib_timer_new(RIB_TIMER_NHID_UNRES, 0);
    rib_nhid_unres_db_timer_start();
    return 0;
}

void rib_nhid_unres_db_free(rib_nhid_unres_db_t *db)
{
    if (!db || !db->lock)
        return;
    // The timer goes first, before the tree and lock that its handler reads are torn down.
    if (db->timer) {
        rib_timer_stop_if_running(db->timer);
        rib_timer_free(db->timer);
        db->timer = nullptr;
    }
    {
        std::unique_lock<std::shared_mutex> g(*db->lock);
        for (auto &kv : db->tree)
            delete kv.second;
        db->tree.clear();
    }
    // The inner scope has released the mutex by now; deleting it while the guard still held it
    // would make the guard unlock freed memory.
    delete db->lock;
    db->lock = nullptr;
}

void rib_nhid_unres_db_timer_start()
{
    if (g_db.timer && !rib_timer_running(g_db.timer))
        rib_timer_start(g_db.timer, rib_timer_period{60, 0});
}

// Search and insert run under one exclusive lock, so two threads adding the same key get the same
// entry and no duplicate is made. The database must be open. Null means out of memory.
rib_nhid_unres_entry_t *rib_nhid_unres_entry_find_and_add(rib_nhid_unres_db_t *db, const uint8_t *addr,
                                                          uint8_t prefix_len, uint16_t flags, uint32_t tableid,
                                                          uint8_t type)
{
    RIB_ASSERT(db && db->lock);
    unres_key k = key_of(addr, prefix_len, flags, tableid, type);
    std::unique_lock<std::shared_mutex> g(*db->lock);
    auto it = db->tree.find(k);
    if (it != db->tree.end())
        return it->second;
    auto *e = new (std::nothrow) rib_nhid_unres_entry_t{};
    if (!e)
        return nullptr;
    // These fields repeat the key, and the walk rebuilds the key from them to find its successor.
    // Changing one while the entry is in the tree would send the walk to the wrong place.
    e->tableid = tableid;
    if (addr)
        memcpy(e->addr, addr, 16);
    e->type = type;
    e->prefix_len = prefix_len;
    e->flags = flags;
    // The key cannot be present here, as the search above missed and the exclusive lock has been
    // held since.
    RIB_ASSERT_MSG(db->tree.emplace(k, e).second, "unresolved nhid insert");
    return e;
}

// All five key parts must match, flags included; a key that is not there is ignored. The entry is
// freed here, so pointers to it obtained earlier end with this call.
void rib_nhid_unres_entry_find_and_remove(rib_nhid_unres_db_t *db, const uint8_t *addr, uint8_t prefix_len,
                                          uint16_t flags, uint32_t tableid, uint8_t type)
{
    RIB_ASSERT(db && db->lock);
    std::unique_lock<std::shared_mutex> g(*db->lock);
    auto it = db->tree.find(key_of(addr, prefix_len, flags, tableid, type));
    if (it == db->tree.end())
        return;
    delete it->second;
    db->tree.erase(it);
}

// Paths of any table add and remove records while a reader walks: the
// tree is read under the lock too.
rib_nhid_unres_entry_t *rib_nhid_unres_entry_find(rib_nhid_unres_db_t *db, const uint8_t *addr, uint8_t prefix_len,
                                                  uint16_t flags, uint32_t tableid, uint8_t type)
{
    if (!db || !db->lock)
        return nullptr;
    std::shared_lock<std::shared_mutex> g(*db->lock);
    auto it = db->tree.find(key_of(addr, prefix_len, flags, tableid, type));
    return it == db->tree.end() ? nullptr : it->second;
}

rib_nhid_unres_entry_t *rib_nhid_unres_db_first_entry(rib_nhid_unres_db_t *db)
{
    if (!db || !db->lock)
        return nullptr;
    std::shared_lock<std::shared_mutex> g(*db->lock);
    return db->tree.empty() ? nullptr : db->tree.begin()->second;
}

rib_nhid_unres_entry_t *rib_nhid_unres_db_next_entry(rib_nhid_unres_db_t *db, const rib_nhid_unres_entry_t *e)
{
    RIB_ASSERT(db && e);
    if (!db->lock)
        return nullptr;
    std::shared_lock<std::shared_mutex> g(*db->lock);
    // The successor is the first key strictly greater than the one in e, so e need not be in the
    // tree, only readable. With records in tables 1 and 3 alone, stepping from the last one of
    // table 1 gives the first of table 3.
    auto it = db->tree.upper_bound(key_of(e->addr, e->prefix_len, e->flags, e->tableid, e->type));
    return it == db->tree.end() ? nullptr : it->second;
}

uint32_t rib_nhid_unres_db_count(rib_nhid_unres_db_t *db)
{
    if (!db || !db->lock)
        return 0;
    std::shared_lock<std::shared_mutex> g(*db->lock);
    return (uint32_t)db->tree.size();
}

void rib_nhid_unres_retry_set(zumet (*retry)()) { g_retry.store(retry); }

void rib_nhid_unres_timer(uint64_t)
{
    rib_debug_line(RIB_DEBUG_TIMERS, "%s Nhid unresolved db timer kicking in", rib_debug_pre(RIB_DEBUG_TIMERS, nullptr));
    // Records are made on the standby and while recovering; with none the
    // mapping, which takes every table, has nothing to do.
    zumet (*retry)() = g_retry.load();
    // The count has released the database lock by the time the callback runs, so the callback can
    // add or remove records itself.
    if (retry && rib_nhid_unres_db_count(&g_db) != 0)
        retry();
    // Re-armed on every expiry, even with no records or no callback, and only after the retry has
    // returned, so a slow retry delays the next round instead of overlapping it.
    rib_nhid_unres_db_timer_start();
}

namespace {
// Each thread binds its own handle and keeps it until it ends.
struct thread_imc_db {
    imc_db_t db = nullptr;
    ~thread_imc_db()
    {
        if (!db)
            return;
        int rc = imc_db_unbind(db);
        rib_trace(rc ? RIB_TRACE_ERROR : RIB_TRACE_STARTUP, k_tp_imc, 9ull, 0ull, (uint64_t)rc);
    }
};

// Returns the calling thread's handle, binding it on first use. Only a successful bind is kept:
// after a failure the caller gets null and the thread's next call tries again.
imc_db_t thread_db()
{
    thread_local thread_imc_db held;
    if (held.db)
        return held.db;
    imc_db_t db = nullptr;
    int rc = imc_db_bind(10, 264, &db);
    if (rc != 0) {
        rib_trace(RIB_TRACE_ERROR, k_tp_imc, 1ull, 0ull, (uint64_t)rc);
        return nullptr;
    }
    held.db = db;
    return db;
}
}  // namespace

// Returns 0 for every failure: no handle, a failed call, or an error reported for the interface
// itself.
uint16_t rib_imc_ifh_type_get(uint32_t ifh)
{
    imc_db_t db = thread_db();
    if (!db) {
        rib_trace(RIB_TRACE_ERROR, k_tp_imc, 2ull, (uint64_t)ifh, 0ull);
        return 0;
    }
    uint16_t type = 0;
    int err = 0;
    int rc = imc_interface_get_type(db, 1, &ifh, &type, &err);
    if (rc == 0 && err == 0)
        return type;
    // Two results come back: rc for the call as a whole and err for the single interface asked
    // about. Only a failed call is logged; an interface error just yields 0.
    if (rc != 0)
        rib_debug_line(RIB_DEBUG_ROUTING, "%s Imc get interface type lookup failed %s",
                       rib_debug_pre(RIB_DEBUG_ROUTING, nullptr), strerror(rc));
    return 0;
}

// Answers from the cache once a lookup has succeeded. Otherwise it binds a handle of its own,
// separate from the per-thread one, and unbinds it before returning.
uint32_t rib_imc_null0_ifh_get()
{
    if (uint32_t h = g_null0.load())
        return h;
    imc_db_t db = nullptr;
    int rc = imc_db_bind(12, 2, &db);
    if (rc != 0) {
        rib_trace(RIB_TRACE_ERROR, k_tp_imc, 3ull, 0ull, (uint64_t)rc);
        return 0;
    }
    uint32_t ifh = 0;
    int err = 0;
    rc = imc_interface_find(db, "Null0", &ifh, &err);
    if (rc != 0 || err != 0) {
        // Drops whatever a failed lookup may have written, so that the store below leaves the
        // cache at 0.
        ifh = 0;
        rib_debug_line(RIB_DEBUG_ERRORS, "%s Imc get interface handle for %s failed %s (%s)",
                       rib_debug_pre(RIB_DEBUG_ERRORS, nullptr), "Null0", strerror(rc), strerror(err));
        rib_trace(RIB_TRACE_ERROR, k_tp_imc, 3ull, 0ull, (uint64_t)(rc ? rc : err));
    }
    imc_db_unbind(db);
    g_null0.store(ifh);  // a failure is asked again next time
    return ifh;
}

zumet rib_imc_ifh_issu_map(uint32_t ifh, uint32_t *new_ifh)
{
    RIB_ASSERT(new_ifh);
    *new_ifh = 0;
    imc_db_t db = thread_db();
    if (!db) {
        rib_trace(RIB_TRACE_ERROR, k_tp_imc, 4ull, (uint64_t)ifh, 22ull);
        return 22;
    }
    int err = 0;
    int rc = imc_issu_map_ifh_v1_to_v2(db, 1, &ifh, new_ifh, &err);
    if (rc != 0 || err != 0) {
        rib_trace(RIB_TRACE_ERROR, k_tp_imc, 4ull, (uint64_t)ifh, (uint64_t)(rc ? rc : err));
        // The call's own error takes precedence over the interface's: rc 0 with err 2 returns 2,
        // while rc 5 returns 5 whatever err holds.
        return (zumet)(rc ? rc : err);
    }
    return 0;
}

// A failed type lookup reaches the platform check as type 0, so the answer is then whatever the
// platform says for that type.
bool rib_imc_ifh_supports_nhid(uint32_t ifh) { return platform_ifhtype_support_nhid(rib_imc_ifh_type_get(ifh)) != 0; }

namespace {
// Guards the connection and control handle below. The two flags are atomics so that they can be
// read without it.
std::mutex g_imc_mu;
event_conn_t *g_imc_conn = nullptr;
imc_ctl_t g_imc_ctl = nullptr;
std::atomic<bool> g_in_sync{false};
std::atomic<bool> g_imc_absent{false};

void set_in_sync()
{
    g_in_sync.store(true);
    rib_trace(RIB_TRACE_STARTUP, k_tp_imc, 5ull, 1ull, 0ull);
}

// The interface manager's report: an upgrading secondary has its handles.
int on_mapping_complete(void *)
{
    // The flag is set before the milestone is reported, so code that reacts to the milestone
    // already sees the handles as in sync. Neither step here takes g_imc_mu, which imc_open holds
    // while it registers this callback.
    set_in_sync();
    rib_server_issu_milestone_met(2);
    return 0;
}

// The caller holds g_imc_mu. The handle is forgotten even when the unbind fails, so the next open
// starts from a fresh bind.
void ctl_unbind_locked()
{
    if (!g_imc_ctl) {
        rib_trace(RIB_TRACE_STARTUP, k_tp_imc, 6ull, 0ull, 0ull);
        return;
    }
    if (int rc = imc_ctl_server_unbind(g_imc_ctl))
        rib_trace(RIB_TRACE_ERROR, k_tp_imc, 6ull, 0ull, (uint64_t)rc);
    g_imc_ctl = nullptr;
}

// Open handler of the event connection: returns the connection id, or -1 on failure. Each step
// runs only if the previous one succeeded, so the first error falls through to a single cleanup
// that gives back the control handle if one was bound.
int imc_open(void *)
{
    std::lock_guard<std::mutex> g(g_imc_mu);
    uint32_t attr[66] = {10};
    int rc = imc_ctl_server_bind(attr, sizeof attr, &g_imc_ctl);
    // No interface manager on this node (its file is not there): no handle
    // waits to be mapped again.
    g_imc_absent.store(rc == ENOENT);
    int connid = -1;
    if (rc == 0)
        rc = imc_conn_ctx_to_connid(g_imc_ctl, &connid);
    if (rc == 0)
        rc = imc_register_callback(g_imc_ctl, on_mapping_complete, nullptr);
    if (rc != 0) {
        rib_trace(RIB_TRACE_ERROR, k_tp_imc, 7ull, 0ull, (uint64_t)rc);
        if (g_imc_ctl)
            ctl_unbind_locked();
        return -1;
    }
    // Asked after the callback is registered, because the mapping may have completed earlier and
    // the callback need not report that again. A failed query is only traced; the open still
    // succeeds and the callback can set the flag later.
    int complete = 0;
    if (imc_issu_is_mapping_complete(g_imc_ctl, &complete) != 0)
        rib_trace(RIB_TRACE_ERROR, k_tp_imc, 8ull, 0ull, 0ull);
    else if (complete)
        set_in_sync();
    return connid;
}

// Reacts to down or error, alone or together; other events are logged and change nothing. Clearing
// the flag means that handles count as in sync again only after a new open or callback confirms
// it.
void imc_down(event_conn_t *, unsigned event, void *)
{
    if (!(event & (EVENT_CONN_DOWN | EVENT_CONN_ERROR))) {
        RIB_ERRMSG(main_init, "Imc disconnect Invalid condition received", "");
        return;
    }
    std::lock_guard<std::mutex> g(g_imc_mu);
    ctl_unbind_locked();
    g_in_sync.store(false);
}
}  // namespace

// Creates the connection once; later calls return 0 while it exists. Failing to register the down
// handler is logged but does not stop the open.
zumet rib_nhid_imc_connect(event_mgr *evm, rib_server_info *)
{
    event_conn_t *c = nullptr;
    {
        std::lock_guard<std::mutex> g(g_imc_mu);
        if (g_imc_conn)
            return 0;
        zumet rc = event_conn_create(&g_imc_conn, evm, imc_open, evm, 2);
        if (rc != 0) {
            RIB_ERRMSG(main_init, "Imc event conn create", zumet_strerror(rc));
            g_imc_conn = nullptr;
            return rc;
        }
        if ((rc = event_conn_notify(g_imc_conn, EVENT_CONN_DOWN | EVENT_CONN_ERROR, imc_down)) != 0)
            RIB_ERRMSG(main_init, "Imc event_conn_notify", zumet_strerror(rc));
        // Back again when the interface manager is.
        event_conn_setretry(g_imc_conn, 2, 1);
        // Copied so that the open below can use the connection after the lock is released;
        // std::mutex is not recursive, and imc_open locks it again.
        c = g_imc_conn;
    }
    // The open runs here and takes the lock itself.
    zumet rc = event_conn_open(c);
    // A pending open counts as success.
    if (rc != 0 && rc != EVENT_CONN_OPEN_PENDING) {
        RIB_ERRMSG(main_init, "Imc event_conn_open", zumet_strerror(rc));
        return rc;
    }
    return 0;
}

bool rib_imc_ifh_in_sync() { return g_in_sync.load(); }
bool rib_imc_absent() { return g_imc_absent.load(); }

void rib_nhid_imc_condition_for_test(unsigned condition) { imc_down(nullptr, condition, nullptr); }

void rib_imc_null0_forget_for_test() { g_null0.store(0); }

void rib_nhid_imc_disconnect_for_test()
{
    event_conn_t *c;
    {
        std::lock_guard<std::mutex> g(g_imc_mu);
        c = g_imc_conn;
        // Clearing the pointer under the lock lets a later rib_nhid_imc_connect build a new
        // connection. The old one is destroyed outside the lock, so a handler run by the
        // destruction could still take it.
        g_imc_conn = nullptr;
    }
    if (c)
        event_conn_destroy(c);
    std::lock_guard<std::mutex> g(g_imc_mu);
    ctl_unbind_locked();
    g_in_sync.store(false);
}
