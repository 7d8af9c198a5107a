// Tables from the VRF registry.
#include "rib_server_welk.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "dravo_tuple.h"
#include "event_conn.h"
#include "event_mgr.h"
#include "rib_db.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_msgcat.h"
#include "rib_server_config.h"
#include "rib_server_slave.h"
#include "rib_trace.h"
#include "welk_c.h"

namespace {
// Keeps the server's tables in step with the VRF registry and answers name and id lookups against
// it. rib_welk_init sets up two client instances, one for lookups and one for notifications, and
// opens an event connection whose open handler binds both and registers the callbacks. A readable
// notification descriptor leads through welk_c_process to the batch handler, and from there to the
// table and end-of-data callbacks, which create or destroy tables. A close unbinds both instances.
// The atomics carry descriptors and flags between these paths; a descriptor starts at -1 and
// returns there on close.
event_mgr *g_evm;
std::atomic<uint32_t> g_afi{2};
std::atomic<uint32_t> g_default_tableid{0};
std::atomic<int> g_lookup_fd{-1};
std::atomic<int> g_reg_fd{-1};
std::atomic<uint32_t> g_registered{0};
std::atomic<uint32_t> g_eod{0};
// True while the registration descriptor has a read watch on the manager. The close handler swaps
// it to false in one step, so a second close does not detach a watch that is already gone.
std::atomic<bool> g_fd_attached{false};
event_conn_t *g_welk_conn;
// The event connection's own copy of the registration descriptor: the
// manager keeps one watch per descriptor, and the original is watched for
// the notifications.
int g_welk_conn_fd = -1;
char g_server_name[64];

constexpr uint64_t k_tp_lookup_early = RIB_TP(0x1f1);  // VRF name
constexpr uint64_t k_tp_registering = RIB_TP(0x1f2);    // default VR id
constexpr uint64_t k_tp_registered = RIB_TP(0x1f3);     // default VR id

const char *welk_pre() { return rib_debug_pre(RIB_DEBUG_TABLES, nullptr); }

// Readiness only says that data is waiting. The processing call does the reading and reaches
// rib_welk_batch_handler, which was handed over at library init.
int rib_welk_fd_ready(event_context_t *, void *)
{
    welk_c_process(WELK_C_KIND_REG);
    return 0;
}

void rib_welk_conn_event(event_conn_t *, unsigned event, void *) { rib_welk_close_handler(event); }

int rib_welk_conn_open(void *)
{
    int fd = rib_welk_lookup_init();
    if (fd < 0)
        return -1;
    // Without a manager no watch is made and the flag stays false, so the close handler has
    // nothing to detach.
    if (g_evm) {
        if (event_file_attach(g_evm, fd, EVENT_FILE_READ, rib_welk_fd_ready, nullptr) != 0)
            return -1;
        g_fd_attached.store(true);
    }
    if (g_welk_conn_fd >= 0)
        close(g_welk_conn_fd);
    // Takes the lowest free descriptor and sets close-on-exec on it. A failed copy gives -1, which
    // goes back to the event connection like the failures above.
    g_welk_conn_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return g_welk_conn_fd;
}

// Registration lost: every table goes to garbage collection.
void rib_welk_stale_handler()
{
    rib_debug_line(RIB_DEBUG_TABLES, "%s WELK connection lost?  In stale registration handler.", welk_pre());
    rib_db_walk_all([](rib_db_t *db, void *) { return (int)rib_server_db_initiate_gc(db); }, nullptr, 1,
                    "WELK connection down");
}

void welk_err(const char *what, const char *kind, const char *name, uint32_t id, zumet rc)
{
    RIB_ERRMSG(err_welk, what, kind, name ? name : "", id, zumet_strerror(rc));
}
}  // namespace

void rib_welk_table_event_callback(int event, const welk_c_notif_t *n)
{
    if (!n) {
        RIB_ERRMSG(err_welk, "WELK invoked callback with NULL table item", "", "", 0u, "");
        return;
    }
    // Other event codes are dropped without a message. The null test has to come first, because
    // everything from here on reads the item.
    if (event != WELK_C_EV_UPDATE && event != WELK_C_EV_DELETE)
        return;
    rib_debug_line(RIB_DEBUG_TABLES, "%s WELK table callback, vrf 0x%x, vr 0x%x tbl 0x%x, name %s, event %s", welk_pre(),
                   n->vrf_id, n->vr_id, n->tbl_id, n->tbl_name[0] ? n->tbl_name : "None",
                   event == WELK_C_EV_DELETE ? "delete" : "update");
    // A withdrawal needs only the table id, so it is handled before the id is decoded, and a
    // failure is logged without being passed on.
    if (event == WELK_C_EV_DELETE) {
        zumet rc = rib_server_destroy_db(n->tbl_id);
        if (rc != 0)
            welk_err("Could not destroy", "table", n->tbl_name, n->tbl_id, rc);
        return;
    }
    uint32_t afi = 0, safi = 0;
    // The family is compared only once the decode has succeeded, since afi is still 0 before that.
    // On a server of family 2, an id that decodes to family 1 is reported and no table is created.
    if (welk_c_tbl_id_decode2(n->tbl_id, &afi, &safi) != 0 || afi != g_afi.load()) {
        RIB_ERRMSG(err_welk, "WELK could not decode table id", "table", n->tbl_name, n->tbl_id, "");
        return;
    }
    zumet rc = rib_server_create_db(n->tbl_id, afi, safi, n->vrf_id, n->vrf_name,
                                    n->tbl_name[0] ? n->tbl_name : "Unknown", 0, 1, 1);
    if (rc != 0) {
        welk_err("Could not create db for table id", "table", n->tbl_name, n->tbl_id, rc);
        return;
    }
    // These defaults hold when configuration cannot be asked yet. The percentage must start at 0,
    // because the getter leaves it alone when the configured threshold is 0.
    uint32_t limit = RIB_DB_DEFAULT_PREFIX_LIMIT, pct = 0;
    if (rib_welk_is_registered()) {
        rc = rib_welk_cfg_prefix_limit_get(n->vrf_name, n->tbl_name, afi, safi, &limit, &pct);
        // Both codes mean that no limit is configured, which is an ordinary case, so the defaults
        // are put back. Other errors end the callback before the limit is applied, with the table
        // already created.
        if (rc == RIB_WELK_ERR_CFG_NOT_REGISTERED || rc == RIB_WELK_ERR_CFG_NONE) {
            limit = RIB_DB_DEFAULT_PREFIX_LIMIT;
            pct = 0;
        } else if (rc != 0) {
            welk_err("Could not get prefix limit", "table", n->tbl_name, n->tbl_id, rc);
            return;
        }
    }
    // Applied by table id, so it has to follow the creation above.
    rib_db_handle_prefix_limit_change(n->tbl_id, limit, pct);
}

int rib_welk_batch_handler(welk_c_batch_t *batch)
{
    // Sampled before the batch is consumed, because consuming it can run the end-of-data callback
    // and set the flag. The batch that brings the end of data therefore still counts as initial
    // data and skips the flush below; the next one sees 1 and flushes.
    bool eod_before = g_eod.load() != 0;
    rib_debug_line(RIB_DEBUG_TABLES, "%s WELK batch handler. is_sync=%d num_items=%d eod=%d\n", welk_pre(),
                   welk_c_batch_is_sync(batch), welk_c_batch_num_items(batch), (int)eod_before);
    welk_c_consume_notif_batch(batch);
    // After the initial data the standby's registrations for the tables
    // this batch created go to the active in one send.
    if (eod_before && rib_is_slave())
        rib_slave_redist_register_flush();
    return 0;
}

void rib_welk_table_eod_callback(int event, const welk_c_notif_t *n)
{
    if (event != WELK_C_EV_UPDATE && event != WELK_C_EV_DELETE)
        return;
    rib_debug_line(RIB_DEBUG_TABLES, "%s WELK EOD callback. event=%s\n", welk_pre(),
                   event == WELK_C_EV_DELETE ? "delete" : "update");
    // The event may be an update or a delete; what counts is the item's own end-of-data mark. The
    // flag is stored before the standby is told, so code run from that call already finds
    // rib_welk_eod_seen() true.
    if (n && n->eod) {
        g_eod.store(1);
        rib_slave_registry_eod();
    }
}

void rib_welk_close_handler(uint32_t event)
{
    rib_debug_line(RIB_DEBUG_TABLES, "%s In WELK close handler.", welk_pre());
    // The event is a bit mask and either bit is enough: 0x2000 or 0x6000 goes on, while 0x1000 is
    // reported and leaves both instances bound.
    if (!(event & (RIB_WELK_CONN_CLOSED | RIB_WELK_CONN_LOST))) {
        RIB_ERRMSG(err_welk, "Unknown event mgr connection event", "", "", event, "");
        return;
    }
    // The watch goes first, while the descriptor is still known and open. After the unbind its
    // number could belong to some other file.
    if (g_fd_attached.exchange(false) && g_evm && g_reg_fd.load() >= 0)
        event_file_attach(g_evm, g_reg_fd.load(), EVENT_FILE_DETACH, rib_welk_fd_ready, nullptr);
    welk_c_unbind(WELK_C_KIND_LOOKUP);
    welk_c_unbind(WELK_C_KIND_REG);
    // With -1 here, rib_welk_vrfid2name refuses requests until the next successful lookup bind.
    g_lookup_fd.store(-1);
    g_reg_fd.store(-1);
}

int rib_welk_lookup_init()
{
    rib_debug_line(RIB_DEBUG_TABLES, "%s WELK conn open handler called", welk_pre());
    // A descriptor of 0 or more means an earlier bind is still held. It is given up first, so that
    // opening again does not bind on top of it; the registration instance below gets the same
    // treatment.
    if (g_lookup_fd.load() >= 0)
        welk_c_unbind(WELK_C_KIND_LOOKUP);
    zumet rc = welk_c_bind(WELK_C_KIND_LOOKUP);
    if (rc != 0) {
        rib_debug_line(RIB_DEBUG_TABLES, "%s WELK lookup bind, %s", welk_pre(), zumet_strerror(rc));
        rib_debug_line(RIB_DEBUG_TABLES, "%s WELK lookup init failed after restart, %s", welk_pre(), zumet_strerror(rc));
        return g_reg_fd.load();
    }
    g_lookup_fd.store(welk_c_fd(WELK_C_KIND_LOOKUP));
    if (g_reg_fd.load() >= 0)
        welk_c_unbind(WELK_C_KIND_REG);
    rc = welk_c_bind(WELK_C_KIND_REG);
    if (rc != 0) {
        rib_debug_line(RIB_DEBUG_TABLES, "%s WELK bind failed, %s", welk_pre(), zumet_strerror(rc));
        return -1;
    }
    g_reg_fd.store(welk_c_fd(WELK_C_KIND_REG));
    // Set ahead of the registration calls and taken back to 0 if one of them fails. A table
    // callback that runs in between thus already reads the configured prefix limit instead of
    // using the default.
    g_registered.store(1);
    rib_trace(RIB_TRACE_STARTUP, k_tp_registering, welk_c_vr_id_dflt());
    const char *fail = nullptr;
    welk_c_reply_t *rep = nullptr;
    // The request is built in steps, and a step runs only if the one before it succeeded. The
    // first failure leaves its text in fail and its code in rc, and all outcomes meet at the two
    // frees below, so request and reply are released on success and failure alike.
    welk_c_mdb_t *m = welk_c_mdb_init(WELK_C_KIND_REG);
    if (!m) {
        fail = "Could not initialize WELK registration mdb";
        rc = WELK_C_ERR_NOMEM;
    } else if ((rc = welk_c_mdb_add_tables_for_vr(m, rib_welk_table_event_callback, welk_c_vr_id_dflt(), g_afi.load(),
                                                  nullptr)) != 0) {
        fail = "Could not add tables for VR for WELK table notifications";
    } else if ((rc = welk_c_mdb_add_state(m, rib_welk_table_eod_callback, WELK_C_STATE_EOD)) != 0) {
        fail = "Could not register CB for EOD notifications";
    } else if ((rc = welk_c_notif_reg(m, &rep)) != 0) {
        // There are two levels of failure: the call itself can fail, or it can succeed and bring a
        // reply whose status is an error. Both have to be clear before the registration counts.
        fail = "Could not register for notifications with WELK";
    } else if (rep && rep->status != 0) {
        fail = "WELK returned error, could not register for all table notifications";
        rc = 42;
    }
    welk_c_mdb_free(m);
    welk_c_reply_free(rep);
    if (fail) {
        welk_err(fail, "vr", "", welk_c_vr_id_dflt(), rc);
        g_registered.store(0);
        rib_debug_line(RIB_DEBUG_TABLES, "%s Could not register for table notifications, %s", welk_pre(), zumet_strerror(rc));
        return g_reg_fd.load();
    }
    rib_debug_line(RIB_DEBUG_TABLES, "%s Registered successfully with WELK for table notifications", welk_pre());
    rib_trace(RIB_TRACE_STARTUP, k_tp_registered, welk_c_vr_id_dflt());
    return g_reg_fd.load();
}

// The manager is read during rib_welk_init, for the registration library and the event connection,
// so a later change does not reach those two.
void rib_welk_evm_set(event_mgr *evm) { g_evm = evm; }

// Sets up the libraries first, then the event connection with its handlers, and opens it last,
// because the open handler binds the instances that the library calls prepare. Most failures end
// the start-up with their code; a failed retry setting is only logged.
zumet rib_welk_init(rib_server_info *info)
{
    if (!info)
        return 22;
    g_afi.store(info->afi);
    // A missing name becomes an empty string, and one longer than 63 characters is cut to fit with
    // its terminator.
    snprintf(g_server_name, sizeof g_server_name, "%s", info->rib_server_name ? info->rib_server_name : "");
    uint32_t rc = welk_c_lib_init(WELK_C_KIND_LOOKUP, g_server_name, nullptr, nullptr, nullptr);
    if (rc != 0) {
        rib_debug_line(RIB_DEBUG_TABLES, "%s WELK lookup library init, %s", welk_pre(), zumet_strerror(rc));
        return rc;
    }
    rc = welk_c_lib_init(WELK_C_KIND_REG, g_server_name, g_evm, rib_welk_batch_handler, rib_welk_stale_handler);
    if (rc != 0) {
        rib_debug_line(RIB_DEBUG_TABLES, "%s WELK reg library init, %s", welk_pre(), zumet_strerror(rc));
        return rc;
    }
    rib_debug_line(RIB_DEBUG_TABLES, "%s Default VR id is 0x%x", welk_pre(), welk_c_vr_id_dflt());
    zumet rc2 = event_conn_create(&g_welk_conn, g_evm, rib_welk_conn_open, nullptr, 2);
    if (rc2 != 0) {
        RIB_ERRMSG(main_init, "WELK event conn create", zumet_strerror(rc2));
        return rc2;
    }
    // Back-off up to an hour: the event library's form of a retry that
    // goes on until the registry answers.
    if ((rc2 = event_conn_setretry(g_welk_conn, 3600, 1)) != 0)
        RIB_ERRMSG(main_init, "WELK event conn setretry", zumet_strerror(rc2));
    // Asked for before the open, so that a loss right after it already finds its handler.
    if ((rc2 = event_conn_notify(g_welk_conn, RIB_WELK_CONN_CLOSED | RIB_WELK_CONN_LOST, rib_welk_conn_event)) != 0) {
        RIB_ERRMSG(main_init, "WELK event conn notify", zumet_strerror(rc2));
        return rc2;
    }
    rc2 = event_conn_open(g_welk_conn);
    // A pending open counts as success: start-up goes on without the registry, and the open
    // handler is left to the connection's retries.
    if (rc2 == EVENT_CONN_OPEN_PENDING) {
        rib_debug_line(RIB_DEBUG_TABLES, "%s WELK event conn open retry, %s", welk_pre(), zumet_strerror(rc2));
        return 0;
    }
    if (rc2 != 0) {
        RIB_ERRMSG(main_init, "WELK event conn open", zumet_strerror(rc2));
        return rc2;
    }
    // The registry hands over the tables that exist now, the default table
    // among them, and then its end of data, in one go.
    welk_c_process(WELK_C_KIND_REG);
    return 0;
}

void rib_welk_default_tableid_init()
{
    g_default_tableid.store(rib_db_afi() == 1 ? welk_c_tbl_id_ipv4_ucast_dflt() : welk_c_tbl_id_ipv6_ucast_dflt());
}

// Reads 0 until rib_welk_default_tableid_init has run.
uint32_t rib_welk_default_tableid() { return g_default_tableid.load(); }

// Worked out afresh from the family given to rib_welk_init, so unlike the cached copy it does not
// depend on the table collection having started.
uint32_t rib_welk_get_default_tableid()
{
    return g_afi.load() == 2 ? welk_c_tbl_id_ipv6_ucast_dflt() : welk_c_tbl_id_ipv4_ucast_dflt();
}

bool rib_welk_is_default_tableid(uint32_t tableid) { return tableid == rib_welk_get_default_tableid(); }

// An id that cannot be decoded and an id of the other family give the same error, so a caller
// cannot tell them apart by the code. With RIB family 2, an id decoding to 1/1 is refused and one
// decoding to 2/1 gives 0.
zumet rib_welk_tableid_afi_check(uint32_t tableid)
{
    uint32_t afi = 0, safi = 0;
    uint32_t rib_afi = rib_db_afi();
    if (welk_c_tbl_id_decode2(tableid, &afi, &safi) != 0)
        return RIB_WELK_ERR_NO_TABLE;
    rib_debug_line(RIB_DEBUG_TABLES, "%s: welk afi/safi = %d/%d for tbl 0x%x,RIB AFI %d", welk_pre(), (int)afi, (int)safi,
                   tableid, (int)rib_afi);
    if (afi != rib_afi) {
        rib_debug_line(RIB_DEBUG_TABLES, "%s: WELK Afi %d of 0x%x does not match RIB AFI %d", welk_pre(), (int)afi, tableid,
                       (int)rib_afi);
        return RIB_WELK_ERR_NO_TABLE;
    }
    return 0;
}

bool rib_welk_is_registered() { return g_registered.load() != 0; }
bool rib_welk_eod_seen() { return g_eod.load() != 0; }

zumet rib_welk_cfg_prefix_limit_get(const char *vrf_name, const char *table_name, uint32_t afi, uint32_t safi,
                                    uint32_t *max, uint32_t *threshold)
{
    (void)afi;
    // The family argument is unused; the path below takes the server's own family.
    dravo_conn_t conn = rib_server_config_welk_conn();
    if (!rib_server_config_prefix_limit_registered() || !conn)
        return RIB_WELK_ERR_CFG_NOT_REGISTERED;
    // Tested after the registration check, so even a call with null arguments gets the
    // not-registered code while no configuration handlers exist.
    if (!vrf_name || !table_name || !max || !threshold)
        return RIB_ERR_INVALID_ARG;
    // A name with a character the data store reserves (an internal VRF's
    // "**iid") cannot be part of a configuration path: no limit can be
    // configured for it, so the defaults hold.
    for (const char *name : {vrf_name, table_name})
        for (const char *c = name; *c; c++)
            if (dravo_is_char_reserved(*c))
                return RIB_WELK_ERR_CFG_NONE;
    // The default VRF has no "vrf/<name>" prefix. For family 2, sub-family 1 and table "default",
    // the path in VRF "red" is
    // "vrf/red/ord_z/afi_safi/0x2/0x1/default/ord_e/rib/table-prefix-limit".
    char path[512];
    int n;
    if (strcmp(vrf_name, "default") == 0)
        n = snprintf(path, sizeof path, "%s/%s/0x%x/0x%x/%s/%s", "afi_safi", "ord_z/afi_safi", g_afi.load(), safi,
                     table_name, "ord_e/rib/table-prefix-limit");
    else
        n = snprintf(path, sizeof path, "vrf/%s/%s/0x%x/0x%x/%s/%s", vrf_name, "ord_z/afi_safi", g_afi.load(), safi,
                     table_name, "ord_e/rib/table-prefix-limit");
    // A cut path would name another item.
    if (n < 0 || (size_t)n >= sizeof path) {
        rib_debug_line(RIB_DEBUG_TABLES, "%s: prefix-limit path of VRF %.64s table %.64s too long", welk_pre(),
                       vrf_name, table_name);
        return RIB_ERR_INVALID_ARG;
    }
    int32_t type = 0;
    void *v = nullptr;
    uint32_t len = 0;
    zumet rc = dravo_item_get(conn, path, &type, &v, &len, 0);
    if (rc == DRAVO_ERR_NOT_FOUND)
        return RIB_WELK_ERR_CFG_NONE;
    if (rc != 0)
        return rc;
    int32_t m = 0, t = 0;
    // The item is a packed pair, maximum first and threshold second. It is unpacked into locals so
    // that the outputs stay untouched if it turns out unusable, and the buffer is released before
    // the checks so that no return path keeps it.
    rc = tuple_unpack(v, len, "%d%d", &m, &t);
    free(v);
    if (rc != 0 || m < 0 || t < 0) {
        rib_debug_line(RIB_DEBUG_TABLES, "%s: unusable prefix limit %d/%d at %s", welk_pre(), (int)m, (int)t, path);
        return RIB_CFG_ERR_VALUE;
    }
    *max = (uint32_t)m;
    // A threshold of 0 means none was given and the caller's value stays. A stored pair of 1000
    // and 0 sets the maximum to 1000 and leaves the threshold as it was.
    if (t)
        *threshold = (uint32_t)t;
    return 0;
}

zumet rib_welk_vrfname2id(const char *vrf_name, uint32_t afi, uint32_t safi, const char *table_name,
                          uint32_t *tableid)
{
    // Only families 1 and 2 with sub-families 1 and 2 are accepted. Bad arguments return before
    // the id is cleared, so the caller's value survives in that case alone.
    if (!vrf_name || !tableid || (afi != 1 && afi != 2) || (safi != 1 && safi != 2))
        return WELK_C_ERR_ARG;
    *tableid = 0;
    welk_c_mdb_t *m = welk_c_mdb_init(WELK_C_KIND_LOOKUP);
    if (!m) {
        // Before the registry client starts there is nothing to look up in.
        if (g_lookup_fd.load() < 0 && !rib_welk_is_registered())
            rib_trace(RIB_TRACE_STARTUP, k_tp_lookup_early, vrf_name);
        else
            welk_err("Could not initialize WELK lookup mdb", "vrf", vrf_name, 0, WELK_C_ERR_NOMEM);
        return WELK_C_ERR_NOT_INIT;
    }
    welk_c_lookup_reply_t *rep = nullptr;
    const char *fail = nullptr;
    // The order of the two requests matters: the VRF goes in first and the table second, so in an
    // answer of two items the table is at index 1. With another count the id stays 0.
    zumet rc = welk_c_mdb_add_vrf_by_vrf_name(m, nullptr, welk_c_vr_id_dflt(), vrf_name, nullptr);
    if (rc != 0)
        fail = "WELK add vrf by vrf name failed";
    else if ((rc = welk_c_mdb_add_tbl_by_vrf_name(m, welk_c_vr_id_dflt(), vrf_name, table_name ? table_name : "",
                                                  afi, safi)) != 0)
        fail = "WELK add tbl by vrf name failed";
    else if ((rc = welk_c_lookup(m, &rep)) != 0)
        fail = "WELK lookup by vrf name failed";
    if (fail)
        welk_err(fail, "vrf", vrf_name, 0, rc);
    else if (rep && rep->count == 2)
        *tableid = rep->items[1].tbl_id;
    welk_c_lookup_reply_free(rep);
    welk_c_mdb_free(m);
    return rc;
}

// Asks for the VRF alone, so the answer is read at index 0. An error status in the reply becomes
// the result even though the lookup call succeeded, and an item without a VRF gives the not-found
// code.
zumet rib_welk_vrfname2vrfid(const char *vrf_name, uint32_t *vrf_id)
{
    if (!vrf_name || !vrf_id)
        return WELK_C_ERR_ARG;
    welk_c_mdb_t *m = welk_c_mdb_init(WELK_C_KIND_LOOKUP);
    if (!m)
        return WELK_C_ERR_NOT_INIT;
    welk_c_lookup_reply_t *rep = nullptr;
    zumet rc = welk_c_mdb_add_vrf_by_vrf_name(m, nullptr, welk_c_vr_id_dflt(), vrf_name, nullptr);
    if (rc == 0)
        rc = welk_c_lookup(m, &rep);
    if (rc != 0)
        welk_err("WELK lookup by vrf name failed", "vrf", vrf_name, 0, rc);
    else if (rep && rep->count) {
        // The answer's own status is the result.
        rc = rep->status ? rep->status : rep->items[0].has_vrf ? 0 : WELK_C_ERR_NOT_FOUND;
        if (rc == 0)
            *vrf_id = rep->items[0].vrf_id;
    }
    welk_c_lookup_reply_free(rep);
    welk_c_mdb_free(m);
    return rc;
}

// A missing buffer, a zero length and an unbound lookup instance share one error code. A name too
// long for the buffer is cut: with a length of 8, "customer" comes back as "custome".
zumet rib_welk_vrfid2name(uint32_t vrf_id, char *buf, size_t len)
{
    if (!buf || !len || g_lookup_fd.load() < 0)
        return WELK_C_ERR_NOT_BOUND;
    welk_c_mdb_t *m = welk_c_mdb_init(WELK_C_KIND_LOOKUP);
    if (!m)
        return WELK_C_ERR_NOMEM;
    welk_c_lookup_reply_t *rep = nullptr;
    zumet rc = welk_c_mdb_add_vrf_by_vrf_id(m, vrf_id);
    if (rc == 0)
        rc = welk_c_lookup(m, &rep);
    // A lookup that succeeds can still bring no reply, no items or an item without a VRF. Turning
    // these into an error here is what makes reading the first item below valid.
    if (rc == 0)
        rc = rep && rep->count && rep->items[0].has_vrf ? 0 : WELK_C_ERR_NOT_FOUND;
    if (rc == 0)
        snprintf(buf, len, "%s", rep->items[0].vrf_name);
    welk_c_lookup_reply_free(rep);
    welk_c_mdb_free(m);
    return rc;
}
