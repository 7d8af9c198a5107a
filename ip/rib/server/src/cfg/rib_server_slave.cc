// The standby's connection to the active RIB: the "rib_standby" thread,
// the event connection that (re)binds, the table registrations and the
// notification pulse that fetches what the active has for us.
#include "rib_server_slave.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "coprin.h"
#include "coprin_fetch.h"
#include "coprin_srv6.h"
#include "event_conn.h"
#include "event_mgr.h"
#include "rib_batch.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_msgcat.h"
#include "rib_proto_reg.h"
#include "rib_role.h"
#include "rib_server_chkpt.h"
#include "rib_server_config.h"
#include "rib_server_nhid_unres_db.h"
#include "rib_server_welk.h"
#include "rib_trace.h"
#include "rib_util.h"

namespace {
constexpr uint16_t k_update_mode = 10;
constexpr uint32_t k_proto_flags = 0x0F80;
constexpr zumet k_batch_full = (zumet)0x42d2b200u;

// The connection's one registration batch, from its start to its send, and
// the registration items. Table locks come before it.
std::recursive_mutex g_reg_mutex;
std::atomic<uint32_t> g_init_sync{0};
std::set<uint32_t> g_slave_registered;  // tables the active has our registration of (g_reg_mutex)
// Of those, the ones in the batch not yet sent: a send the active does not
// take whole leaves them unregistered, so no "in sync" counts on them.
std::set<uint32_t> g_reg_unsent;
event_mgr_t *g_slave_evm = nullptr;
// A fetch asked of the "rib_standby" thread once tables registered outside
// a fetch: the active wakes us only for what it has to send, and a table
// it holds nothing of yet (its start-up) would wait for that.
int g_fetch_code = -1;
event_conn_t *g_ec = nullptr;
// Set by the open handler; cleared only under the "rib_master" client's lock,
// which every fetch holds.
std::atomic<coprin_conn_p> g_conn{nullptr};
// The last "rib_master" client purged: its routes outlive it.
std::atomic<rib_client_id_t> g_mirrored_by{RIB_CLIENT_ID_NONE};
pthread_t g_thread;
std::atomic<bool> g_thread_started{false};
// Once every table the registry names here is registered with the active
// and a fetch begun after the last of those registrations has ended: the
// standby holds what the active had. Cleared when the connection goes and
// when a table registers anew (its routes are still to come).
std::atomic<bool> g_mirror_in_sync{false};
constexpr uint64_t k_tp_mirror_sync = RIB_TP(0x190);  // 1 in sync / 0 no longer, tables registered
// Table registrations sent, and the count a complete fetch had begun
// after (both under g_reg_mutex). A fetch ending with nothing to read
// while a registration raced it is no proof the new table was walked.
uint64_t g_reg_gen = 0;
uint64_t g_fetched_gen = UINT64_MAX;
// Tables a mirrored route of could not be placed in (under g_reg_mutex):
// the first reason, and whether the active has been asked to send the
// table again since. A table asked k_max_asks times in a row without the
// routes placed stays not in sync until the connection is made anew.
struct unplaced_table {
    std::string reason;
    uint32_t asks = 0;
    bool pending = true;
};
std::map<uint32_t, unplaced_table> g_unplaced;
constexpr uint32_t k_max_asks = 3;
// Why the standby is not in sync, for show (under g_reg_mutex).
std::string g_not_in_sync_reason = "not connected to the active";

const char *slave_pre() { return rib_debug_pre(RIB_DEBUG_SLAVE, nullptr); }
uint32_t slave_afi() { return rib_db_afi() == 1 ? COPRIN_AFI_IPV4 : COPRIN_AFI_IPV6; }
const char *slave_role() { return rib_is_slave() ? "Slave-Rib" : "Active-Rib"; }

int unregistered_walk(rib_db_t *db, void *arg)
{
    // A forward reference is not mirrored until the registry confirms it.
    if (db->flags & (RIB_DB_FLAG_DELETED | RIB_DB_FLAG_FWD_REFERENCED))
        return 0;
    std::lock_guard<std::recursive_mutex> g(g_reg_mutex);
    if (!g_slave_registered.count(db->tableid))
        ++*static_cast<uint32_t *>(arg);
    return 0;
}

// Says "in sync" when the standby holds everything: the registry's tables
// all known (its end of data came), each registered, and a fetch begun
// after the last registration complete. Under g_reg_mutex; tables come
// before it, so the walk is done first.
void claim_in_sync(const char *fn)
{
    uint32_t missing = 0;
    rib_db_walk_all(unregistered_walk, &missing, 0, "rib_slave_claim_in_sync");
    std::lock_guard<std::recursive_mutex> g(g_reg_mutex);
    if (!g_conn.load() || g_mirror_in_sync.load())
        return;
    // A table sent again whole with nothing refused since is mirrored.
    if (g_fetched_gen == g_reg_gen)
        for (auto it = g_unplaced.begin(); it != g_unplaced.end();)
            it = it->second.pending ? std::next(it) : g_unplaced.erase(it);
    const char *why = !rib_welk_eod_seen()          ? "the table registry's end of data not yet seen"
                      : missing                     ? "tables not yet registered with the active"
                      : g_fetched_gen != g_reg_gen ? "a table registration not yet fetched"
                      : g_slave_registered.empty() ? "no table registered"
                      : !g_unplaced.empty()        ? g_unplaced.begin()->second.reason.c_str()
                                                   : nullptr;
    if (why) {
        g_not_in_sync_reason = why;
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: standby not in sync: %s (%u tables registered, %u to register)",
                       slave_pre(), fn, why, (unsigned)g_slave_registered.size(), missing);
        return;
    }
    g_not_in_sync_reason.clear();
    g_mirror_in_sync.store(true);
    rib_trace(RIB_TRACE_SLAVE, k_tp_mirror_sync, 1ull, (uint64_t)g_slave_registered.size());
    rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: standby in sync with the active, %u tables", slave_pre(), fn,
                   (unsigned)g_slave_registered.size());
}

zumet register_init(coprin_conn_p c)
{
    zumet rc = c ? coprin_redist_batch_init2(c, k_update_mode, 1) : (zumet)0xa2d28000u;
    if (rc != 0)
        rib_debug_line(RIB_DEBUG_SLAVE, "%s redist buffer init failed. err=%s\n", slave_pre(), zumet_strerror(rc));
    return rc;
}

int register_walk(rib_db_t *db, void *)
{
    if (db->flags & RIB_DB_FLAG_DELETED) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s skip deleted table 0x%x.", slave_pre(), db->tableid);
        return 0;
    }
    zumet rc = rib_slave_register_table(db, 1);
    return rc == 0 ? 0 : -1;
}

// The tables whose routes were not all placed are walked again from their
// start by the active: a protocol that came after its routes is known by
// then. Under the "rib_master" client, so the connection stays.
void ask_unplaced_again(coprin_conn_p conn, const char *fn)
{
    std::vector<uint32_t> tables;
    {
        std::lock_guard<std::recursive_mutex> g(g_reg_mutex);
        for (auto &[t, u] : g_unplaced)
            if (u.pending && u.asks < k_max_asks) {
                u.pending = false;
                u.asks++;
                tables.push_back(t);
            }
        // What the active walks again counts as a registration to fetch.
        if (!tables.empty())
            g_reg_gen++;
    }
    for (uint32_t t : tables) {
        zumet rc = coprin_redist_reset(conn, t);
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: table 0x%x asked of the active again: %s", slave_pre(), fn, t,
                       zumet_strerror(rc));
        if (rc != 0) {
            std::lock_guard<std::recursive_mutex> g(g_reg_mutex);
            if (auto it = g_unplaced.find(t); it != g_unplaced.end())
                it->second.pending = true;
        }
    }
}

// Fetches and replays what the active has for us, on the thread that
// opens the connection or takes its pulses (never two at once).
void fetch_master(const char *fn)
{
    rib_client_id_t id = rib_client_slave_client_id_get();
    if (id == RIB_CLIENT_ID_NONE) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s :RIB, %s: Invalid rib_master instance Rib_master clientid: %d %s %s", slave_pre(),
                       fn, id, rib_server_is_issu_role_secondary() ? "ISSU_SECONDARY" : "ISSU PRIMARY", rib_is_slave() ? "STANDBY RP" : "PRIMARY RP");
        return;
    }
    rib_client_t *c = nullptr;
    if (rib_client_lookup(id, 1, &c, fn) != 0) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: rib_master client %d gone", slave_pre(), fn, id);
        return;
    }
    // Checked again under the client's lock: a purge may have run since.
    coprin_conn_p conn = g_conn.load();
    if (rib_client_slave_client_id_get() != id || !conn) {
        rib_client_release(c, fn);
        return;
    }
    rib_slave_redist_context_t ctx{nullptr, c};
    zumet st = 0;
    // Again while a table registered during the fetch: what the active
    // walks for it may come only after that fetch ended.
    for (uint64_t gen = UINT64_MAX;;) {
        {
            std::lock_guard<std::recursive_mutex> g(g_reg_mutex);
            if (gen == g_reg_gen)
                break;
            gen = g_reg_gen;
        }
        st = coprin_fetch_update(conn, &ctx, COPRIN_FETCH_ROUTE2, (void *)rib_slave_redist_cb, COPRIN_FETCH_CONVERGE,
                                   (void *)rib_slave_table_converge_event, COPRIN_FETCH_PROTOID_MAP,
                                   (void *)rib_slave_protoid_cb, COPRIN_FETCH_GRID, (void *)rib_slave_grid_cb,
                                   COPRIN_FETCH_OPAQUE, (void *)rib_slave_opaque_cb, COPRIN_FETCH_SRV6_CONFIG,
                                   (void *)rib_slave_srv6_cfg_cb, COPRIN_FETCH_SRV6_OPCODE, (void *)rib_slave_srv6_opcode_cb,
                                   COPRIN_FETCH_IID, (void *)rib_slave_iid_cb, COPRIN_FETCH_BUFFER_END,
                                   (void *)rib_slave_buffer_cb, COPRIN_FETCH_SRV6_STATIC_END,
                                   (void *)rib_slave_srv6_static_endpoint_cb, COPRIN_FETCH_END);
        if (st != 0)
            break;
        std::lock_guard<std::recursive_mutex> g(g_reg_mutex);
        g_fetched_gen = gen;
    }
    if (st != 0)
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: fetch failed: %s", slave_pre(), fn, zumet_strerror(st));
    else if (!g_mirror_in_sync.load())
        claim_in_sync(fn);
    if (ctx.db) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: table 0x%x still held after the fetch, released", slave_pre(), fn,
                       ctx.db->tableid);
        rib_slave_rib_db_release(&ctx);
    }
    ask_unplaced_again(conn, fn);
    rib_client_release(c, fn);
}

// The event connection's open handler: the descriptor to watch, or -1 to be
// called again later.
int conn_open(void *)
{
    const char *fn = "rib_slave_conn_init";
    if (g_conn.load())
        return -1;
    if (!rib_imc_ifh_in_sync() && !rib_imc_absent()) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: IM ISSU if mapping complete cb not received, will retry", slave_pre(), fn);
        return -1;
    }
    if (!rib_cfg_eoc_rcvd()) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: Cfgmgr EoC notification pending, will retry", slave_pre(), fn);
        return -1;
    }
    // The active has no one to mirror: no descriptor to watch, and the
    // retry ends with the connection at the switchover.
    if (rib_is_active()) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: node is active, no connection to make", slave_pre(), fn);
        return -1;
    }
    coprin_conn_p c = nullptr;
    int fd = coprin_bind_active(slave_afi(), &c);
    if (fd < 0 || !c) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: Fail to bind 0x%x (errno %d)", slave_pre(), fn, (unsigned)fd, errno);
        return fd < 0 ? fd : -1;
    }
    rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: bind to active RIB successful. fd=0x%x", slave_pre(), fn, (unsigned)fd);
    // A table made on another thread registers once the connection is
    // seen: the batch it joins is a table batch from then on (the consumer
    // batches below hold the lock), else its item is refused or dropped and
    // the table never mirrored.
    register_init(c);
    g_conn.store(c);
    rib_client_create_slave_client();
    const bool walked = rib_db_walk_all(register_walk, nullptr, 1, "Active RIB connection open") == 0;
    {
        std::lock_guard<std::recursive_mutex> g(g_reg_mutex);
        if (walked)
            rib_slave_redist_register_flush();
        else
            rib_debug_line(RIB_DEBUG_SLAVE, "%s %s register tables failed. error %s", slave_pre(), fn, "walk");
        // The SRv6 and IID consumers: the active may serve neither; only logged.
        if (slave_afi() == COPRIN_AFI_IPV6) {
            uint32_t n = 0;
            zumet rc = coprin_redist_batch_init2(c, 20, 0);
            if (rc == 0)
                rc = coprin_batch_register_as_srv6_update_consumer(c, 1, rib_welk_default_tableid(), 7);
            if (rc == 0)
                rc = coprin_redist_batch_finish(c, &n);
            if (rc != 0)
                rib_debug_line(RIB_DEBUG_SLAVE, "%s %s SRv6 consumer registration: %s", slave_pre(), fn, zumet_strerror(rc));
            rc = coprin_redist_batch_init2(c, 21, 0);
            if (rc == 0)
                rc = coprin_batch_register_as_iid_update_consumer(c, 1, 1);
            if (rc == 0)
                rc = coprin_redist_batch_finish(c, &n);
            if (rc != 0)
                rib_debug_line(RIB_DEBUG_SLAVE, "%s %s IID consumer registration: %s", slave_pre(), fn, zumet_strerror(rc));
            register_init(c);
        }
    }
    // What the active holds for us now, without waiting for its wake: an
    // empty table's registration changes nothing there that would wake us.
    fetch_master(fn);
    claim_in_sync(fn);
    return fd;
}

void purge_rib_master()
{
    if (!g_conn.load())
        return;
    rib_client_id_t id = rib_client_slave_client_id_get();
    rib_debug_line(RIB_DEBUG_SLAVE,
                   "%s %s Purged rib_master with client_id = %d master_rib_conn =0x%p rib_is_slave=%s on Node: %s\n",
                   slave_pre(), "rib_slave_purge_rib_master", id, (void *)g_conn.load(), rib_is_slave() ? "TRUE" : "FALSE",
                   rib_server_get_node_name() ? rib_server_get_node_name() : "");
    rib_client_t *c = nullptr;
    coprin_conn_p old = nullptr;
    // Under the client's lock: a pulse's fetch on this connection finishes
    // first, and the next pulse finds no connection. Under the registration
    // lock too: a table made on another thread packs its item into the
    // connection's batch, and the unbind below frees the connection.
    const bool held = id != RIB_CLIENT_ID_NONE && rib_client_lookup(id, 1, &c, "rib_slave_purge_rib_master") == 0;
    {
        std::lock_guard<std::recursive_mutex> g(g_reg_mutex);
        old = g_conn.exchange(nullptr);
        rib_client_slave_client_id_clear();
    }
    if (held)
        rib_client_release(c, "rib_slave_purge_rib_master");
    if (old)
        coprin_unbind(&old);
    if (id != RIB_CLIENT_ID_NONE) {
        g_mirrored_by.store(id);
        zumet rc = rib_server_close_client(id);
        if (rc != 0)
            rib_debug_line(RIB_DEBUG_SLAVE, "%s close of client %d: %s", slave_pre(), id, zumet_strerror(rc));
    }
    if (g_mirror_in_sync.exchange(false))
        rib_trace(RIB_TRACE_SLAVE, k_tp_mirror_sync, 0ull, 0ull);
    rib_slave_mark_register_table_all();
    rib_debug_line(RIB_DEBUG_SLAVE, "%s %s Rib_master_clientid reset to: %d", slave_pre(), "rib_slave_purge_rib_master",
                   rib_client_slave_client_id_get());
}

void conn_notify(event_conn_t *, unsigned event, void *)
{
    rib_debug_line(RIB_DEBUG_SLAVE, "%s %s connection event=0x%x init_sync=%d\n", slave_pre(), "rib_slave_conn_notify",
                   event, (int)g_init_sync.load());
    if (event & (EVENT_CONN_DOWN | EVENT_CONN_ERROR))
        purge_rib_master();
    else if (!(event & EVENT_CONN_UP))
        rib_debug_line(RIB_DEBUG_SLAVE, "%s: unexpected conn notify event 0x%x.", slave_pre(), event);
}

// The notification pulse: fetch and replay what the active has.
int process_master_events(event_context_t *ev, void *)
{
    const char *fn = "rib_slave_process_master_events";
    coprin_conn_p from = nullptr;
    int rc = coprin_evc_to_conn(reinterpret_cast<const struct sigevent *>(ev), &from);
    if (rc != 0) {
        RIB_ERRMSG(generic_error, "Error in coprin_evc_to_conn", strerror(rc));
        return 0;
    }
    rib_debug_line(RIB_DEBUG_SLAVE, "%s :RIB, %s: Received event notification pulse from RIB", slave_pre(), fn);
    fetch_master(fn);
    return 0;
}

int registration_fetch(event_context_t *, void *)
{
    fetch_master("rib_slave_registration_fetch");
    return 0;
}

void *slave_thread(void *)
{
    pthread_setname_np(pthread_self(), "rib_standby");
    char buf[128];
    for (;;) {
        event_context_t ctx{};
        ctx.evm = g_slave_evm;
        ctx.buf = buf;
        ctx.buflen = sizeof buf;
        if (event_block(&ctx) != 0) {
            if (errno == ESHUTDOWN)
                return nullptr;
            if (errno != 0 && errno != EINTR && errno != EAGAIN)
                RIB_ERRMSG(generic_error, "rib_slave_thread: invalid msg, error", strerror(errno));
            continue;
        }
        vesk_event_dispatch(&ctx);
    }
}

zumet init_sync()
{
    std::lock_guard<std::recursive_mutex> g(g_reg_mutex);
    rib_debug_line(RIB_DEBUG_SLAVE, "%s %s init=%d role=%s\n", slave_pre(), "rib_slave_init_sync", (int)g_init_sync.load(),
                   slave_role());
    if (g_init_sync.load() == 1 || !rib_is_slave())
        return 0;
    g_slave_evm = event_manager_create(nullptr, 0, 0, 8);
    if (!g_slave_evm) {
        RIB_ERRMSG(main_init, "Event Manager (rib slave)", strerror(errno));
        return (zumet)12;
    }
    zumet rc = coprin_notify_afi(slave_afi(), g_slave_evm, 128, process_master_events, nullptr);
    if (rc != 0) {
        RIB_ERRMSG(main_init, "coprin_notify_afi", zumet_strerror(rc));
        rib_debug_line(RIB_DEBUG_SLAVE, "%s: coprin_notify failed. afi=%d err=%s", slave_pre(), (int)slave_afi(),
                       zumet_strerror(rc));
        return rc;
    }
    g_fetch_code = event_async_attach(g_slave_evm, EVENT_ASYNC_ANY, registration_fetch, nullptr);
    rc = event_conn_create(&g_ec, g_slave_evm, conn_open, nullptr, 2);
    if (rc != 0) {
        RIB_ERRMSG(main_init, "Slave event conn create", strerror((int)rc));
        return rc;
    }
    // Until the active answers the open is tried every second.
    if (event_conn_setretry(g_ec, 1, 0) != 0)
        RIB_ERRMSG(generic_error, "Slave event conn setretry", "");
    if (event_conn_notify(g_ec, EVENT_CONN_DOWN | EVENT_CONN_ERROR, conn_notify) != 0) {
        RIB_ERRMSG(generic_error, "Slave conn- event_conn_notify", "");
        event_conn_destroy(g_ec);
        g_ec = nullptr;
        return (zumet)22;
    }
    g_init_sync.store(1);
    return 0;
}
}  // namespace

zumet rib_slave_context_init()
{
    if (!rib_is_slave() || rib_client_slave_client_id_get() != RIB_CLIENT_ID_NONE)
        return 0;
    // The active's NHIDs first, so mirrored routes find them.
    if (zumet crc = rib_chkpt_standby_walk(); crc != 0)
        RIB_ERRMSG(main_init, "Checkpoint init", zumet_strerror(crc));
    zumet rc = init_sync();
    if (rc != 0) {
        RIB_ERRMSG(main_init, "Init standby sync context", zumet_strerror(rc));
        return rc;
    }
    rc = rib_client_create_slave_client();
    if (rc != 0)
        RIB_ERRMSG(main_init, "Create standby client", zumet_strerror(rc));
    if (g_thread_started.exchange(true))
        return 0;
    // The first open, before the thread runs; later ones come from the
    // connection's retry on that thread. A fetch never overlaps an open:
    // one between the table registrations and the IID consumer's would
    // pass the active's IIDs by before it asked for them.
    zumet orc = event_conn_open(g_ec);
    if (orc == EVENT_CONN_OPEN_PENDING)
        rib_debug_line(RIB_DEBUG_SLAVE, "%s: Slave event conn_retry, error %s", slave_pre(), zumet_strerror(orc));
    else if (orc != 0) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s Failed to open a connection to master, error %s", slave_pre(),
                       zumet_strerror(orc));
        RIB_ERRMSG(generic_error, "Failed to open connection to master", zumet_strerror(orc));
        event_conn_destroy(g_ec);
        g_ec = nullptr;
        g_init_sync.store(0);
        g_thread_started.store(false);
        return orc;
    }
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, SIGRTMIN + 6);
    sigaddset(&set, SIGRTMIN + 10);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    int trc = pthread_create(&g_thread, nullptr, slave_thread, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (trc != 0) {
        g_thread_started.store(false);
        RIB_ERRMSG(main_init, "Spawn standby slave thread", strerror(trc));
        return (zumet)trc;
    }
    pthread_detach(g_thread);
    rib_debug_line(RIB_DEBUG_SLAVE, "%s spawn standby sync thread successful.\n", slave_pre());
    return 0;
}

zumet rib_slave_conn_destroy()
{
    rib_debug_line(RIB_DEBUG_SLAVE, "%s %s Rib_master_clientid: %d", slave_pre(), "rib_slave_conn_destroy",
                   rib_client_slave_client_id_get());
    zumet rc = 0;
    // The destroy waits for a loss handler still closing the mirror client
    // on the standby's thread: the takeover's hold pass, after this, counts
    // everything that close left stale.
    if (g_ec) {
        rc = event_conn_destroy(g_ec);
        if (rc == 0)
            g_ec = nullptr;
    }
    purge_rib_master();
    // The connection may have gone before the switchover: the routes stay
    // with the id of the client that mirrored them.
    rib_slave_keep_mirrored_feids(g_mirrored_by.exchange(RIB_CLIENT_ID_NONE));
    return rc;
}

zumet rib_slave_redist_register_flush()
{
    // The send and the next start are one step for the table items.
    std::lock_guard<std::recursive_mutex> g(g_reg_mutex);
    coprin_conn_p c = g_conn.load();
    if (!c) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s rib master to A-RIB connection - NULL", slave_pre(),
                       "rib_slave_redist_register_flush");
        return (zumet)0xa2d28000u;
    }
    uint32_t n = 0;
    zumet rc = coprin_redist_batch_finish(c, &n);
    if (rc != 0)
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s send redist batch failed. %s num_sent=%d\n", slave_pre(),
                       "rib_slave_redist_register_flush", zumet_strerror(rc), (int)n);
    else
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s send redist batch successful. num_sent=%d\n", slave_pre(),
                       "rib_slave_redist_register_flush", (int)n);
    if (rc == 0 && n && g_fetch_code >= 0 && g_slave_evm)
        event_async_send(g_slave_evm, g_fetch_code, 0);
    if (rib_slave_registration_answered(rc, g_slave_registered, g_reg_unsent))
        g_mirror_in_sync.store(false);
    register_init(c);
    return rc;
}

bool rib_slave_registration_answered(zumet rc, std::set<uint32_t> &registered, std::set<uint32_t> &unsent)
{
    bool dropped = false;
    if (rc != 0) {
        for (uint32_t t : unsent) {
            registered.erase(t);
            dropped = true;
            rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: table 0x%x not registered with the active", slave_pre(),
                           "rib_slave_redist_register_flush", t);
        }
    }
    unsent.clear();
    return dropped;
}

zumet rib_slave_register_table(rib_db_t *db, int reg)
{
    std::lock_guard<std::recursive_mutex> g(g_reg_mutex);
    bool registered = g_slave_registered.count(db->tableid) != 0;
    if (reg && registered) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s skip table 0x%x.", slave_pre(), db->tableid);
        return 0;
    }
    if (reg && (db->flags & RIB_DB_FLAG_FWD_REFERENCED)) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s skip fwd referenced table 0x%x.", slave_pre(), db->tableid);
        return 0;
    }
    if (!reg && !registered) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s skip table 0x%x.", slave_pre(), db->tableid);
        return 0;
    }
    coprin_conn_p c = g_conn.load();
    if (!c)
        return (zumet)0xa2d28000u;
    uint32_t n = 0;
    zumet rc = 0;
    for (int attempt = 0; attempt < 3; attempt++) {
        rc = coprin_redist_batch_register(c, reg, db->tableid, k_update_mode, k_proto_flags, &n);
        if (rc != k_batch_full)
            break;
        rib_debug_line(RIB_DEBUG_SLAVE, "%s redist buffer full. table=0x%x num_req=%d\n", slave_pre(), db->tableid, (int)n);
        rib_slave_redist_register_flush();
    }
    if (rc != 0) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s error packing table 0x%x for redist. err=%s\n", slave_pre(), db->tableid,
                       zumet_strerror(rc));
        return rc;
    }
    if (reg) {
        g_slave_registered.insert(db->tableid);
        g_reg_unsent.insert(db->tableid);
        g_reg_gen++;
        if (g_mirror_in_sync.exchange(false))
            rib_trace(RIB_TRACE_SLAVE, k_tp_mirror_sync, 0ull, (uint64_t)g_slave_registered.size());
    } else {
        g_slave_registered.erase(db->tableid);
        g_reg_unsent.erase(db->tableid);
    }
    rib_debug_line(RIB_DEBUG_SLAVE,
                   "%s %s add table 0x%x %s to redist batch successful. num_tables=%d redist registration %s\n", slave_pre(),
                   "rib_slave_register_table", db->tableid, reg ? "register" : "unregister", (int)n,
                   reg ? "set" : "reset");
    return 0;
}

void rib_slave_route_not_placed(uint32_t tableid, const char *why)
{
    std::lock_guard<std::recursive_mutex> g(g_reg_mutex);
    unplaced_table &u = g_unplaced[tableid];
    if (u.reason.empty() || !u.pending)
        u.reason = why;
    u.pending = true;
    g_not_in_sync_reason = u.reason;
    if (g_mirror_in_sync.exchange(false)) {
        rib_trace(RIB_TRACE_SLAVE, k_tp_mirror_sync, 0ull, (uint64_t)g_slave_registered.size());
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: standby not in sync: %s", slave_pre(), "rib_slave_route_not_placed",
                       why);
    }
}

zumet rib_slave_mark_register_table_all()
{
    std::lock_guard<std::recursive_mutex> g(g_reg_mutex);
    // A new connection registers every table again: each is walked whole.
    g_unplaced.clear();
    for (uint32_t t : g_slave_registered)
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: mark table 0x%x unregstered.", slave_pre(),
                       "rib_slave_mark_register_table_all", t);
    g_slave_registered.clear();
    g_reg_unsent.clear();
    return 0;
}

void rib_slave_registry_eod()
{
    // The fetches may all have ended before the registry's last table came.
    if (rib_is_slave() && g_conn.load() && !g_mirror_in_sync.load())
        claim_in_sync("rib_slave_registry_eod");
}

const char *rib_slave_sync_text()
{
    if (rib_is_active())
        return "active";
    return g_mirror_in_sync.load() ? "in sync" : "not in sync";
}

std::string rib_slave_sync_reason()
{
    if (rib_is_active() || g_mirror_in_sync.load())
        return "";
    std::lock_guard<std::recursive_mutex> g(g_reg_mutex);
    if (!g_conn.load())
        return "not connected to the active";
    return g_not_in_sync_reason;
}

bool rib_slave_mirroring() { return rib_is_slave() || g_conn.load() != nullptr; }

bool rib_slave_table_registered(uint32_t tableid)
{
    std::lock_guard<std::recursive_mutex> g(g_reg_mutex);
    return g_slave_registered.count(tableid) != 0;
}

namespace {
struct cleanup_walk {
    uint32_t tableid;
    bool current_found;
};

int cleanup_table_client(rib_client_t *c, void *arg)
{
    auto *w = static_cast<cleanup_walk *>(arg);
    const char *fn = "rib_slave_cleanup_table_client";
    const char *name = c->proc_name ? c->proc_name : "";
    if (!c->rib_master && !c->was_rib_master) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s: %s Slave table delete skip, client (%d) %s not master", slave_pre(), fn,
                       c->client_id, name);
        return 0;
    }
    const bool current = c->client_id == rib_client_slave_client_id_get();
    w->current_found = w->current_found || current;
    rib_debug_line(RIB_DEBUG_SLAVE, "%s: %s Slave table delete, client (%d) %s (%s master)", slave_pre(), fn,
                   c->client_id, name, current ? "current" : "old");
    std::vector<uint16_t> protos;
    if (rib_client_table_t *t = rib_client_table_find(c, w->tableid))
        for (rib_client_proto_t *cp = t->cproto_list; cp; cp = cp->next)
            if (!cp->closed)
                protos.push_back(cp->protoid);
    for (uint16_t id : protos) {
        zumet err = 0;
        if (rib_protocol_unregister_int(w->tableid, id, c, &err) != 1)
            rib_debug_line(RIB_DEBUG_SLAVE, "%s: %s close of protocol %d in table 0x%x: %s", slave_pre(), fn, id,
                           w->tableid, zumet_strerror(err));
    }
    return 0;
}
}  // namespace

void rib_slave_cleanup_table(uint32_t tableid)
{
    cleanup_walk w{tableid, false};
    rib_client_traverse_collection(cleanup_table_client, nullptr, &w, 1, "rib_slave_cleanup_table");
    rib_debug_line(RIB_DEBUG_SLAVE, "%s: %s Tableid 0x%X delete, Standby walked all master clients. Current master was %sfound",
                   slave_pre(), "rib_slave_cleanup_table", tableid, w.current_found ? "" : "not ");
}

void rib_slave_table_changed(uint32_t tableid, int reg)
{
    if (!rib_is_slave())
        return;
    if (!reg)
        rib_slave_cleanup_table(tableid);
    if (!g_conn.load())
        return;
    rib_db_t *db = nullptr;
    if (rib_db_lookup(tableid, &db, 0, "rib_slave_table_changed") != 0)
        return;
    std::lock_guard<std::recursive_mutex> g(g_reg_mutex);
    bool before = g_slave_registered.count(tableid) != 0;
    zumet rc = rib_slave_register_table(db, reg);
    rib_db_release(db, "rib_slave_table_changed");
    if (rc == 0 && before != (g_slave_registered.count(tableid) != 0))
        rib_slave_redist_register_flush();
}
