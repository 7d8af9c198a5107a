// The RIB's configuration items, their verifiers and appliers, the start-up
// gate of the recursion depth, end of configuration and the standby's
// self-restart.
#include "rib_server_config.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "acct_lib.h"
#include "backend.h"
#include "cfgmgr.h"
#include "dravo_tuple.h"
#include "event_mgr.h"
#include "rib_client.h"
#include "rib_client_redist.h"
#include "rib_db.h"
#include "rib_dtl.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_msgcat.h"
#include "rib_role.h"
#include "rib_server_acct.h"
#include "rib_server_config_trace.h"
#include "rib_server_nh_notify.h"
#include "rib_server_welk.h"
#include "rib_timer.h"
#include "rib_trace.h"
#include "sidmgr_standin.h"
#include "sysmgr.h"
#include "welk_c.h"

// Data-store changes enter through verify_cb and apply_cb, which use a schema table to reach the
// handler of an item: verifiers refuse a bad value with a message, appliers carry it into tables,
// clients or globals. rib_server_config_init binds the connections and registers the three schemas
// in a fixed order, and fills g_restart before the recursion depth is read. The depth is treated
// differently before start-up configuration is complete, on the active, and on the standby, where
// a new value leads to a process restart. End of configuration arrives separately and is kept in
// g_eoc.
uint32_t rib_routing_depth = RIB_CFG_DEFAULT_DEPTH;
bool rib_instrument_set = false;

namespace {

constexpr uint32_t k_delete = DRAVO_EVENT_DELETE;
constexpr int k_einval = 22;

// Shared by the start-up gate and the standby's restart: the semaphore to post, the event manager
// that runs restart_self, and the code returned by event_async_attach. An async_code of -1 means
// that no self-restart can be requested.
struct restart_ctx {
    sem_t *sem = nullptr;
    event_mgr_t *evm = nullptr;
    int async_code = -1;
};

// The address is handed out as the context of k_depth_schema, of the async event and, as an
// integer, of the restart timer, so the object needs static lifetime.
restart_ctx g_restart;
rib_timer_t *g_restart_timer;
// g_rib_conn carries the five global items and g_rib_conn2 the depth and instrumentation items,
// both below the same root. A null g_startup_conn also tells startup_done_notify that there is no
// watch to end.
dravo_conn_t g_welk_conn, g_rib_conn, g_rib_conn2, g_startup_conn;
dravo_reg_t g_startup_reg;
std::atomic<bool> g_prefix_limit_registered{false};
std::atomic<bool> g_global_registered{false};
std::atomic<bool> g_startup_seen{false};
std::atomic<bool> g_eoc{false};
std::atomic<uint32_t> g_fundle_hist{RIB_REDIST_HIST_FUNDLE};
std::atomic<uint32_t> g_proto_hist{RIB_REDIST_HIST_CLIENT};
std::atomic<bool> g_keep_fundle{false};
// -1 when no depth is configured, which a delete restores. Otherwise it is the last value
// apply_routing_depth accepted, even if that value was not put in force.
int32_t g_last_depth = -1;
std::once_flag g_paths_once;
char g_paths[5][128];

// Any family but 1 counts as IPv6. The result is both printed into the registered paths and
// compared with the family key of a change, so a process handles the limits of its own family.
uint32_t afi() { return rib_db_afi() == 1 ? 1u : 2u; }
const char *family_word() { return afi() == 1 ? "ipv4" : "ipv6"; }
const char *cfg_pre() { return rib_debug_pre(RIB_DEBUG_ROUTING, nullptr); }

// A change without a value is a delete even if the flag is clear, so code past this test can rely
// on a non-null value.
bool is_delete(const dravo_change_t *chg) { return (chg->flags & k_delete) || !chg->value; }

// Gives a message its own heap copy, which is what lets verifiers format their text in a local
// array.
char *msg_dup(const char *text) { return strdup(text); }

// One mask bit per key: with a mask of 6, keys 1 and 2 are open and key 0 is concrete. Handlers
// test this before they read a key they depend on.
bool key_open(const backend_args_t *a, uint32_t i) { return (a->wildcard_mask >> i) & 1u; }
uint32_t key_int(const backend_args_t *a, uint32_t i) { return *static_cast<const uint32_t *>(a->keys[i]); }
const char *key_str(const backend_args_t *a, uint32_t i) { return static_cast<const char *>(a->keys[i]); }

// A 32-bit value of either integer type; false for anything else.
bool value_u32(const dravo_change_t *chg, uint32_t *out)
{
    // Length and type must both fit; on failure *out is untouched, so a default the caller put
    // there survives.
    if (!chg->value || chg->value_len != 4 ||
        (chg->type != DRAVO_ITEM_DATATYPE_UINT32 && chg->type != DRAVO_ITEM_DATATYPE_INT32))
        return false;
    memcpy(out, chg->value, 4);
    return true;
}

/* ---- Prefix limits ---- */

// The value check of both verifiers.
int verify_limit_value(const dravo_change_t *chg, char **msg, int *accept)
{
    // A delete carries nothing to check and is accepted without touching msg or accept.
    if (is_delete(chg))
        return 0;
    int32_t max = 0, thr = 0;
    if (tuple_unpack(chg->value, chg->value_len, "%d%d", &max, &thr) != 0) {
        *accept = 0;
        *msg = msg_dup("Could not parse maximum prefix");
        return k_einval;
    }
    // The cast makes one comparison cover both ends: a maximum of -1 becomes 4294967295, which is
    // above 10000000 and is refused like any value that is too large.
    if ((uint32_t)max > RIB_CFG_MAX_PREFIX_LIMIT) {
        char text[512];
        snprintf(text, sizeof text, "Invalid maximum prefix: %d.  Greater than platform limit %d", max,
                 (int)RIB_CFG_MAX_PREFIX_LIMIT);
        *accept = 0;
        *msg = msg_dup(text);
        return k_einval;
    }
    return 0;
}

// Refuses a change with the given code; a null text means that the message is the error string of
// that code.
int refuse_code(zumet code, const char *text, char **msg, int *accept)
{
    *accept = 0;
    *msg = msg_dup(text ? text : zumet_strerror(code));
    return (int)code;
}

int verify_limit_vrf(const dravo_change_t *chg, const backend_args_t *a, char **msg, int *accept)
{
    // Keys: VRF, family, sub-address family, table.
    if (key_open(a, 1) || key_open(a, 2))
        return refuse_code(RIB_WELK_ERR_CFG_NONE, nullptr, msg, accept);
    // A family other than this process's own is refused here, before the value is looked at.
    if (key_int(a, 1) != afi())
        return refuse_code(RIB_ERR_BAD_AFI, nullptr, msg, accept);
    uint32_t safi = key_int(a, 2);
    // In the standard numbering 1 is unicast and 2 is multicast.
    if (safi != 1 && safi != 2)
        return refuse_code(RIB_CFG_ERR_SAFI, "SAFI not supported", msg, accept);
    return verify_limit_value(chg, msg, accept);
}

// The keys are not looked at in this step; apply_af_tbl_prefix_limit checks family and sub-address
// family when the change is applied.
int verify_limit_default(const dravo_change_t *chg, const backend_args_t *, char **msg, int *accept)
{
    return verify_limit_value(chg, msg, accept);
}

// "________" stands for the default table.
zumet table_name(const char *in, const char **out)
{
    // The result points at a literal or back into the caller's key, so it must not be freed and
    // lives no longer than the key. On a refused name *out is not set.
    if (strcmp(in, "________") == 0 || strcmp(in, "default") == 0) {
        *out = "default";
        return 0;
    }
    if (!welk_c_check_name_tbl(in))
        return (zumet)k_einval;
    *out = in;
    return 0;
}

// k is the index of the family key; sub-address family and table follow at k + 1 and k + 2. This
// lets one body serve both paths, whose keys differ only by the leading VRF name.
zumet apply_af_tbl_prefix_limit(const dravo_change_t *chg, const char *vrf, const backend_args_t *a, uint32_t k)
{
    if (key_open(a, k) || key_open(a, k + 1))
        return RIB_WELK_ERR_CFG_NONE;
    if (key_int(a, k) != afi())
        return RIB_ERR_BAD_AFI;
    uint32_t safi = key_int(a, k + 1);
    const char *tbl = nullptr;
    zumet rc = table_name(key_str(a, k + 2), &tbl);
    if (rc != 0)
        return rc;
    // Without the registration the name is not resolved to a table id: the change is traced with
    // zeros and reported as success, and no limit is set by this call.
    if (!rib_welk_is_registered()) {
        rib_trace(RIB_TRACE_STARTUP, RIB_TP_CFG_PREFIX_LIMIT, (uint32_t)0, (uint32_t)0);
        return 0;
    }
    uint32_t tableid = 0;
    if ((rc = rib_welk_vrfname2id(vrf, afi(), safi, tbl, &tableid)) != 0)
        return rc;
    // Table id 0 is taken as no table to act on, which is not an error.
    if (tableid == 0)
        return 0;
    // These are the values a delete applies: the platform maximum of 10000000 and a threshold of
    // 0. A set overwrites both from the tuple.
    int32_t max = (int32_t)RIB_CFG_MAX_PREFIX_LIMIT, thr = 0;
    if (!is_delete(chg)) {
        if (tuple_unpack(chg->value, chg->value_len, "%d%d", &max, &thr) != 0)
            return RIB_CFG_ERR_VALUE;
        // The verifier saw the same value; a start-up scan did not.
        if ((uint32_t)max > RIB_CFG_MAX_PREFIX_LIMIT)
            return (zumet)k_einval;
    }
    // The pointer serves only to take the reference and give it back; the limit itself is applied
    // by table id.
    rib_db_t *db = nullptr;
    if ((rc = rib_db_create_db_fwd_ref_wrlookup(tableid, &db)) != 0)
        return rc;
    rib_db_release(db, "rib_apply_af_tbl_prefix_limit");
    rib_trace(RIB_TRACE_STARTUP, RIB_TP_CFG_PREFIX_LIMIT, tableid, (uint32_t)max);
    rib_db_handle_prefix_limit_change(tableid, (uint32_t)max, (uint32_t)thr);
    return 0;
}

// Here key 0 is the VRF name, so the family starts at key 1. The name must be concrete and well
// formed before it is used for the table lookup.
int apply_limit_vrf(const dravo_change_t *chg, const backend_args_t *a)
{
    if (key_open(a, 0))
        return (int)RIB_WELK_ERR_CFG_NONE;
    if (!welk_c_check_name_vrf(key_str(a, 0)))
        return k_einval;
    return (int)apply_af_tbl_prefix_limit(chg, key_str(a, 0), a, 1);
}

// This path has no VRF key, so the family is key 0 and the VRF name is supplied as a constant.
int apply_limit_default(const dravo_change_t *chg, const backend_args_t *a)
{
    return (int)apply_af_tbl_prefix_limit(chg, "default", a, 0);
}

// vrf/<vrf>/ord_z/afi_safi/<afi>/<safi>/<table>/ord_e/rib/table-prefix-limit
// and the same from afi_safi/ord_z/afi_safi/ for the default VRF.
const backend_node_t k_welk_nodes[] = {
    /* 0 */ {"vrf", BACKEND_NODE_NAME, 1, 10, -1, 1},
    /* 1 */ {nullptr, BACKEND_NODE_STRKEY, 2, -1, -1, 1},
    /* 2 */ {"ord_z", BACKEND_NODE_NAME, 3, -1, -1, 1},
    /* 3 */ {"afi_safi", BACKEND_NODE_NAME, 4, -1, -1, 1},
    /* 4 */ {nullptr, BACKEND_NODE_INTKEY, 5, -1, -1, 1},
    /* 5 */ {nullptr, BACKEND_NODE_INTKEY, 6, -1, -1, 1},
    /* 6 */ {nullptr, BACKEND_NODE_STRKEY, 7, -1, -1, 1},
    /* 7 */ {"ord_e", BACKEND_NODE_NAME, 8, -1, -1, 1},
    /* 8 */ {"rib", BACKEND_NODE_NAME, 9, -1, -1, 1},
    /* 9 */ {"table-prefix-limit", BACKEND_NODE_NAME, -1, -1, 0, 0},
    /* 10 */ {"afi_safi", BACKEND_NODE_NAME, 11, -1, -1, 1},
    /* 11 */ {"ord_z", BACKEND_NODE_NAME, 12, -1, -1, 1},
    /* 12 */ {"afi_safi", BACKEND_NODE_NAME, 13, -1, -1, 1},
    /* 13 */ {nullptr, BACKEND_NODE_INTKEY, 14, -1, -1, 1},
    /* 14 */ {nullptr, BACKEND_NODE_INTKEY, 15, -1, -1, 1},
    /* 15 */ {nullptr, BACKEND_NODE_STRKEY, 16, -1, -1, 1},
    /* 16 */ {"ord_e", BACKEND_NODE_NAME, 17, -1, -1, 1},
    /* 17 */ {"rib", BACKEND_NODE_NAME, 18, -1, -1, 1},
    /* 18 */ {"table-prefix-limit", BACKEND_NODE_NAME, -1, -1, 1, 0},
};
// The order matters: leaf node 9 refers to entry 0 and leaf node 18 to entry 1.
const backend_handler_t k_welk_handlers[] = {
    {1, nullptr, nullptr, nullptr, nullptr, verify_limit_vrf, apply_limit_vrf},
    {1, nullptr, nullptr, nullptr, nullptr, verify_limit_default, apply_limit_default},
};
const backend_schema_t k_welk_schema = {k_welk_nodes, std::size(k_welk_nodes), k_welk_handlers,
                                        std::size(k_welk_handlers), nullptr};

/* ---- Global items ---- */

int apply_nh_damping(const dravo_change_t *chg, const backend_args_t *a)
{
    // Keys: "all", family.
    if (key_open(a, 1))
        return (int)RIB_WELK_ERR_CFG_NONE;
    // The family key is a word here, "ipv4" or "ipv6", unlike the integer keys of the prefix
    // limits.
    if (strcmp(key_str(a, 1), family_word()) != 0)
        return (int)RIB_ERR_BAD_AFI;
    // The item works in reverse: its presence turns damping off and its removal turns it on again.
    // The value is not read.
    if (is_delete(chg))
        rib_nh_enable_damping();
    else
        rib_nh_disable_damping();
    return 0;
}

// A ring of 0 entries is overrun by the next write and a huge one stops the
// server on allocation: both are refused.
int verify_hist_size(const dravo_change_t *chg, const backend_args_t *, char **msg, int *accept)
{
    if (is_delete(chg))
        return 0;
    uint32_t v = 0;
    if (!value_u32(chg, &v)) {
        *accept = 0;
        *msg = msg_dup("Could not parse history size");
        return k_einval;
    }
    if (v == 0 || v > RIB_CFG_MAX_HIST_SIZE) {
        char text[128];
        snprintf(text, sizeof text, "Invalid history size: %u.  Must be between 1 and %u", v, RIB_CFG_MAX_HIST_SIZE);
        *accept = 0;
        *msg = msg_dup(text);
        return k_einval;
    }
    return 0;
}

// Argument of one walk over the clients. fundle selects which of the two groups is resized: 1 for
// clients that is_fundle accepts, 0 for the rest.
struct resize_walk {
    uint32_t old_size, new_size;
    int fundle;
};

// Only the first six characters count, so a name that continues after "fundle" matches as well. A
// client without a name belongs to the other group.
bool is_fundle(const rib_client_t *c) { return c->proc_name && strncmp(c->proc_name, "fundle", 6) == 0; }

int resize_one(rib_client_t *c, void *data)
{
    auto *w = static_cast<resize_walk *>(data);
    rib_client_redist_t *r = c->redist;
    // Skips clients without redistribution state or without a ring, those of the other group, and
    // rings that already have the wanted size.
    if (!r || is_fundle(c) != (w->fundle == 1) || !r->hist || r->hist_count == w->new_size)
        return 0;
    rib_debug_line(RIB_DEBUG_REDIST, "%s Client name %s (id %d)", cfg_pre(), c->proc_name ? c->proc_name : "",
                   (int)c->client_id);
    // rib_resize_redist_hist_ring requires the client mutex to be held, as it replaces the ring
    // and frees the entries that no longer fit.
    rib_pthread_mutex_lock(c->mutex, "rib_resize_redist_hist_buffers");
    rib_resize_redist_hist_ring(r, w->new_size);
    rib_pthread_mutex_unlock(c->mutex, "rib_resize_redist_hist_buffers");
    return 0;
}

// Serves both history items; fundle picks the default, the stored size and the group of clients to
// walk.
int apply_hist_size(const dravo_change_t *chg, int fundle)
{
    // A delete falls back to the built-in size of the group, since v is then not overwritten.
    uint32_t v = fundle ? RIB_REDIST_HIST_FUNDLE : RIB_REDIST_HIST_CLIENT;
    // The range is tested again because a start-up scan applies values that no verifier has seen;
    // a size of 0 must never reach the ring code.
    if (!is_delete(chg) && (!value_u32(chg, &v) || v == 0 || v > RIB_CFG_MAX_HIST_SIZE))
        return k_einval;
    std::atomic<uint32_t> &size = fundle ? g_fundle_hist : g_proto_hist;
    resize_walk w{size.load(), v, fundle};
    rib_debug_line(RIB_DEBUG_REDIST,
                   fundle ? "%s %s: FUNDLE redist buffer resize, newvalue %d oldvalue %d"
                          : "%s %s: Proto redist buffer resize, newvalue %d oldvalue %d",
                   cfg_pre(), fundle ? "rib_apply_fundle_redist_hist_size" : "rib_apply_proto_redist_hist_size", (int)v,
                   (int)w.old_size);
    // The new size is stored and both sizes are passed on before the walk over the existing rings.
    // If the walk fails, the new size stays in force and the error is returned.
    size.store(v);
    rib_client_redist_hist_sizes_set(g_fundle_hist.load(), g_proto_hist.load());
    int rc = rib_client_traverse_collection(resize_one, nullptr, &w, 1, "rib_resize_redist_hist_buffers");
    if (rc != 0)
        rib_debug_line(RIB_DEBUG_REDIST,
                       fundle ? "%s Could not traverse client collection for resizing FUNDLE redist history buffer, %s"
                              : "%s Could not traverse client collection for resizing proto redist history buffer, %s",
                       cfg_pre(), zumet_strerror((zumet)rc));
    return rc;
}

int apply_fundle_hist(const dravo_change_t *chg, const backend_args_t *) { return apply_hist_size(chg, 1); }
int apply_proto_hist(const dravo_change_t *chg, const backend_args_t *) { return apply_hist_size(chg, 0); }

// Cleans up a disconnected fundle client whose state had been kept. fetch_and clears the flag and
// returns the old flags in one step, so a second pass finds the bit clear and does nothing. The
// earlier tests come first so that the flag of any other client is left alone.
int keep_cleanup_one(rib_client_t *c, void *)
{
    // Once: a kept client's state goes with the first clean-up.
    if (is_fundle(c) && (c->flags.load() & RIB_CLIENT_FLAG_DISCONNECT) && !c->ug &&
        (c->flags.fetch_and(~RIB_CLIENT_FLAG_KEPT) & RIB_CLIENT_FLAG_KEPT))
        rib_server_cleanup_client_state(c);
    return 0;
}

int apply_keep_fundle(const dravo_change_t *chg, const backend_args_t *)
{
    bool on = !is_delete(chg);
    // Clean-up runs only on the change from on to off. Off to off returns because the old value
    // equals the new one; on to on and off to on return because the switch is now on.
    if (g_keep_fundle.exchange(on) == on || on)
        return 0;
    int rc = rib_client_traverse_collection(keep_cleanup_one, nullptr, nullptr, 1, "rib_keep_fundle_client_cleanup");
    if (rc != 0)
        rib_debug_line(RIB_DEBUG_REDIST, "%s Could not traverse client collection for cleaning up old fundle connections, %s",
                       cfg_pre(), zumet_strerror((zumet)rc));
    return rc;
}

// ord_z/<all>/address/<family>/{nh_damping, redist-history/size/{fundle,
// protocols}, redist-history/keep/fundle, rump/always-replicate}
const backend_node_t k_rib_nodes[] = {
    /* 0 */ {"ord_z", BACKEND_NODE_NAME, 1, -1, -1, 1},
    /* 1 */ {nullptr, BACKEND_NODE_STRKEY, 2, -1, -1, 1},
    /* 2 */ {"address", BACKEND_NODE_NAME, 3, -1, -1, 1},
    /* 3 */ {nullptr, BACKEND_NODE_STRKEY, 4, -1, -1, 1},
    /* 4 */ {"nh_damping", BACKEND_NODE_NAME, -1, 5, 0, 0},
    /* 5 */ {"redist-history", BACKEND_NODE_NAME, 6, 11, -1, 1},
    /* 6 */ {"size", BACKEND_NODE_NAME, 7, 9, -1, 1},
    /* 7 */ {"fundle", BACKEND_NODE_NAME, -1, 8, 1, 0},
    /* 8 */ {"protocols", BACKEND_NODE_NAME, -1, -1, 2, 0},
    /* 9 */ {"keep", BACKEND_NODE_NAME, 10, -1, -1, 1},
    /* 10 */ {"fundle", BACKEND_NODE_NAME, -1, -1, 3, 0},
    /* 11 */ {"rump", BACKEND_NODE_NAME, 12, -1, -1, 1},
    /* 12 */ {"always-replicate", BACKEND_NODE_NAME, -1, -1, 4, 0},
};
// Entries are addressed by the handler index in k_rib_nodes. The two size items share one
// verifier, and the last entry, for "always-replicate", has neither a verifier nor an applier.
const backend_handler_t k_rib_handlers[] = {
    {1, nullptr, nullptr, nullptr, nullptr, nullptr, apply_nh_damping},
    {1, nullptr, nullptr, nullptr, nullptr, verify_hist_size, apply_fundle_hist},
    {1, nullptr, nullptr, nullptr, nullptr, verify_hist_size, apply_proto_hist},
    {1, nullptr, nullptr, nullptr, nullptr, nullptr, apply_keep_fundle},
    {3, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};
const backend_schema_t k_rib_schema = {k_rib_nodes, std::size(k_rib_nodes), k_rib_handlers,
                                       std::size(k_rib_handlers), nullptr};

/* ---- Recursion depth and instrumentation ---- */

void post_sem(restart_ctx *ctx)
{
    if (ctx && ctx->sem)
        sem_post(ctx->sem);
}

// A failed role lookup counts as not active.
bool proc_role_is_active()
{
    int role = 0;
    return sysmgr_get_proc_role(&role) == 0 && role == SYSMGR_ROLE_ACTIVE;
}

// Until start-up configuration is complete the value is simply taken. After that the active keeps
// its running depth and only reports a difference, while a standby restarts to pick the new depth
// up. A delete is handled as a change to the default of 15.
int apply_routing_depth(const dravo_change_t *chg, const backend_args_t *a)
{
    auto *ctx = static_cast<restart_ctx *>(a->ctx);
    bool del = is_delete(chg);
    uint32_t v = RIB_CFG_DEFAULT_DEPTH;
    if (!del && !value_u32(chg, &v))
        return k_einval;
    // This is asked of the data store on each change and not cached, so the first change after
    // completion already takes the later branches.
    if (!rib_server_config_startup_done()) {
        rib_routing_depth = v;
        rib_trace(RIB_TRACE_STARTUP, RIB_TP_CFG_DEPTH, v, (uint32_t)0);
        rib_debug_line(RIB_DEBUG_ROUTING, "%s startup config: rib_routing_depth is now %d", cfg_pre(), (int)v);
        g_startup_seen.store(true);
        post_sem(ctx);
    } else if (rib_server_get_ha_role() == ROLE_ACTIVE) {
        // Stays quiet when nothing new is asked for. With a running depth of 15, a change to 20 is
        // reported; a repeated 20 matches g_last_depth, and a return to 15 matches the running
        // depth, so neither is reported.
        if (!(g_startup_seen.load() && (v == rib_routing_depth || (int32_t)v == g_last_depth))) {
            rib_trace(RIB_TRACE_STARTUP, RIB_TP_CFG_DEPTH, v, (uint32_t)1);
            RIB_ERRMSG(recursion_depth_changed);
        }
    } else if (proc_role_is_active() || v == rib_routing_depth) {
        // Reached when the HA role is not active. The process role is asked as well, and a process
        // that is active by that measure takes the value without a restart.
        rib_routing_depth = v;
    } else {
        rib_trace(RIB_TRACE_STARTUP, RIB_TP_CFG_DEPTH, v, (uint32_t)2);
        rib_debug_line(RIB_DEBUG_ROUTING, "%s standby: rib_routing_depth is now %d.  Restarting", cfg_pre(), (int)v);
        // Without an event manager and an attached async event there is no way to reach
        // restart_self, so the change is only traced and rib_routing_depth keeps its old value.
        if (ctx && ctx->evm && ctx->async_code >= 0) {
            // The timer is created on first use and then reused until rib_server_config_reset
            // frees it. If it cannot be created, the restart is requested at once.
            if (!g_restart_timer)
                g_restart_timer = rib_timer_new(RIB_TIMER_SELF_RESTART, (uint64_t)(uintptr_t)ctx);
            if (g_restart_timer) {
                rib_debug_line(RIB_DEBUG_ROUTING, "%s standby: Starting the self restart timer", cfg_pre());
                // A further change while the timer runs pushes the expiry back, so several quick
                // changes end in one restart.
                if (!rib_timer_restart_if_running(g_restart_timer, {5, 0}))
                    rib_timer_start(g_restart_timer, {5, 0});
            } else {
                rib_server_config_self_restart_send((uint64_t)(uintptr_t)ctx);
            }
        } else {
            rib_trace(RIB_TRACE_STARTUP, RIB_TP_CFG_DEPTH, v, (uint32_t)3);
            rib_debug_line(RIB_DEBUG_ROUTING, "%s standby: Unable to send async message to restart process", cfg_pre());
        }
    }
    // Updated in every accepted case, also when the active kept its running depth; the comparison
    // above depends on this.
    g_last_depth = del ? -1 : (int32_t)v;
    return 0;
}

int apply_instrument(const dravo_change_t *chg, const backend_args_t *)
{
    // Presence alone switches it on; the value is not read.
    rib_instrument_set = !is_delete(chg);
    rib_dtl_validation_set(rib_instrument_set);
    return 0;
}

const backend_node_t k_depth_nodes[] = {
    {"maxdepth", BACKEND_NODE_NAME, -1, 1, 0, 0},
    {"instrument_set", BACKEND_NODE_NAME, -1, -1, 1, 0},
};
// Neither item has a verifier, so the type check of the depth is done in apply_routing_depth.
const backend_handler_t k_depth_handlers[] = {
    {1, nullptr, nullptr, nullptr, nullptr, nullptr, apply_routing_depth},
    {1, nullptr, nullptr, nullptr, nullptr, nullptr, apply_instrument},
};
const backend_schema_t k_depth_schema = {k_depth_nodes, std::size(k_depth_nodes), k_depth_handlers,
                                         std::size(k_depth_handlers), &g_restart};

// Runs as the handler of the async event attached in rib_server_config_init and triggered by
// rib_server_config_self_restart_send.
int restart_self(event_context_t *, void *)
{
    rib_trace(RIB_TRACE_STARTUP, RIB_TP_CFG_RESTART, (uint32_t)0);
    // Does not return: the process manager starts the process again, or the
    // process ends, which outside a supervisor has the same effect.
    sysmgr_restart_self();
    return 0;
}

/* ---- Data-store dispatch ---- */

int verify_cb(dravo_conn_t, void *ctx, const dravo_change_t *chg, char **msg, int *accept)
{
    // ctx is the schema passed to register_paths, which is how one pair of callbacks serves all
    // three tables.
    return backend_verifyonly(static_cast<const backend_schema_t *>(ctx), chg, msg, accept);
}

int apply_cb(dravo_conn_t, void *ctx, const dravo_change_t *chg)
{
    return backend_apply(static_cast<const backend_schema_t *>(ctx), chg);
}

zumet cfg_bind(dravo_conn_t *conn, const char *root, uint32_t mode)
{
    // The data-store client library is linked in: it is always installed.
    return dravo_bind(conn, root, mode);
}

zumet register_paths(dravo_conn_t conn, const char *const *paths, uint32_t n, uint32_t evmask,
                     const backend_schema_t *schema, event_mgr *evm)
{
    dravo_vrfn_fns_t *fns = nullptr;
    zumet rc = dravo_vrfn_fns_init(&fns, verify_cb,
                                   apply_cb, nullptr);
    if (rc != 0)
        return rc;
    dravo_reg_t h = 0;
    // The interface takes a non-const context, hence the const_cast; both callbacks turn it back
    // into a const schema.
    rc = dravo_register_verification4(conn, paths, n, evmask, fns, evm, const_cast<backend_schema_t *>(schema), 0, 0,
                                      &h);
    // Freed whether or not the registration succeeded, so no path leaks the function set.
    dravo_vrfn_fns_free(fns);
    return rc;
}

void startup_done_notify(dravo_conn_t, void *, const dravo_notif_t *)
{
    // A notification says only that the item was written, so its value is read again. The null
    // check makes a late notification harmless once the watch has ended.
    if (!rib_server_config_startup_done() || !g_startup_conn)
        return;
    // The registration belongs to the connection and is dropped before the connection is closed.
    // The waiter is released last.
    dravo_notification_unregister(g_startup_conn, g_startup_reg);
    dravo_unbind(g_startup_conn);
    g_startup_conn = nullptr;
    g_startup_reg = 0;
    post_sem(&g_restart);
}

void eoc_reg_result(void *, const zumet *codes, uint32_t count)
{
    int bad = -1;
    // Each failure is logged, but only the last failing index is kept: if entries 1 and 2 of three
    // fail, the line below names index 2.
    for (uint32_t i = 0; i < count; i++)
        if (codes[i] != 0) {
            bad = (int)i;
            RIB_ERRMSG(generic_error, "End-of-configuration registration failed", zumet_strerror(codes[i]));
        }
    if (bad >= 0)
        rib_debug_line(RIB_DEBUG_ROUTING, "%s End-of-configuration registration failed, index %d", cfg_pre(), bad);
    else
        rib_debug_line(RIB_DEBUG_ROUTING, "%s End-of-configuration registration succeeded", cfg_pre());
}

void eoc_notify(void *, uint32_t count)
{
    rib_debug_line(RIB_DEBUG_ROUTING, "%s End-of-configuration notification received, count %d", cfg_pre(), (int)count);
    // One half of rib_cfg_eoc_rcvd, which also needs the SID manager's side.
    g_eoc.store(true);
    rib_trace(RIB_TRACE_STARTUP, RIB_TP_CFG_EOC, count);
}

void acct_cb(uint32_t type, int enabled, const acct_prefix_cfg_t *cfg)
{
    if (type == ACCT_CB_NHID_FEATURE) {
        rib_acct_nhid_feature_cb(enabled);
        return;
    }
    // Zeroed first, so a call without a configuration passes on an empty one.
    rib_acct_cfg_t c{};
    if (cfg)
        memcpy(&c, cfg, sizeof c);
    rib_acct_cfg_update(type, enabled, c);
}

// Reads "maxdepth" at start-up; the semaphore is posted when it is there or
// when start-up configuration is (or becomes) complete.
zumet read_depth(sem_t *sem)
{
    int32_t type = 0;
    void *v = nullptr;
    uint32_t len = 0;
    // A failed read is not a start-up error: every path of this function returns 0, and
    // rib_routing_depth then keeps the value it had.
    zumet rc = dravo_item_get(g_rib_conn2, "maxdepth", &type, &v, &len, 0);
    uint32_t depth = 0;
    if (rc == 0 && v && len == 4 && (type == DRAVO_ITEM_DATATYPE_UINT32 || type == DRAVO_ITEM_DATATYPE_INT32)) {
        memcpy(&depth, v, 4);
        free(v);
        rib_routing_depth = depth;
        rib_debug_line(RIB_DEBUG_ROUTING, "%s process startup: rib_routing_depth is now %d", cfg_pre(), (int)depth);
        if (sem)
            sem_post(sem);
        return 0;
    }
    // Also reached when an item was found with an unexpected type or length, so v may still own
    // memory here; freeing null does nothing.
    free(v);
    if (!sem)
        return 0;
    if (rib_server_config_startup_done()) {
        sem_post(sem);
        return 0;
    }
    // Waits for completion by watching the "done" item. If the watch cannot be set up, the
    // semaphore is posted at once, as otherwise nothing here would release the waiter.
    if (cfg_bind(&g_startup_conn, "/ipc/gl/config/startup/", DRAVO_BIND_OPTION_OPER) != 0 ||
        dravo_register_notification(g_startup_conn, "done", DRAVO_EVENT_SET | DRAVO_EVENT_CREATE, 0,
                                    startup_done_notify, g_restart.evm, 0, nullptr, 0, &g_startup_reg) != 0) {
        sem_post(sem);
        return 0;
    }
    // Asked again after registering: completion between the first check and the registration would
    // otherwise raise no notification and leave the waiter blocked.
    if (rib_server_config_startup_done())
        sem_post(sem);
    return 0;
}

}  // namespace

void rib_server_config_get_dravo_paths_for_afi(const char *out[5])
{
    static const char *const items[] = {"nh_damping", "redist-history/size/fundle", "redist-history/size/protocols",
                                        "redist-history/keep/fundle", "rump/always-replicate"};
    // The family is fixed by the first call. For IPv4 the first entry becomes
    // "ord_z/all/address/ipv4/nh_damping".
    std::call_once(g_paths_once, [] {
        uint32_t cntr = 0;
        for (const char *item : items) {
            snprintf(g_paths[cntr], sizeof g_paths[cntr], "%sall/address/%s/%s", "ord_z/", family_word(), item);
            cntr++;
        }
        RIB_ASSERT_MSG(cntr <= 5, "cntr <= 5");
    });
    // The pointers refer to static storage that the caller must not free.
    for (int i = 0; i < 5; i++)
        out[i] = g_paths[i];
}

zumet rib_server_config_init(event_mgr *evm, sem_t *sem)
{
    // 1. Prefix limits, the named VRFs first.
    zumet rc = cfg_bind(&g_welk_conn, "/cfg/gl/welk/", DRAVO_BIND_OPTION_DEFAULT);
    // An error returns at once and leaves what was set up so far in place; rib_server_config_reset
    // drops the connections.
    if (rc != 0)
        return rc;
    char vrf_path[160], dflt_path[160];
    snprintf(vrf_path, sizeof vrf_path, "%s/0x%x/.*/.*/ord_e/rib/table-prefix-limit", "vrf/.*/ord_z/afi_safi", afi());
    snprintf(dflt_path, sizeof dflt_path, "%s/0x%x/.*/.*/ord_e/rib/table-prefix-limit", "afi_safi/ord_z/afi_safi",
             afi());
    const char *p1[] = {vrf_path}, *p2[] = {dflt_path};
    // Both take every event: a limit of the default VRF changes in place too.
    if ((rc = register_paths(g_welk_conn, p1, 1, 7, &k_welk_schema, evm)) != 0 ||
        (rc = register_paths(g_welk_conn, p2, 1, 7, &k_welk_schema, evm)) != 0)
        return rc;
    // Set only after both registrations succeeded, as the accessor promises both.
    g_prefix_limit_registered.store(true);

    // 2, 3. The five global items.
    const char *paths[5];
    rib_server_config_get_dravo_paths_for_afi(paths);
    if ((rc = cfg_bind(&g_rib_conn, "/cfg/gl/rib/", DRAVO_BIND_OPTION_DEFAULT)) != 0 ||
        (rc = register_paths(g_rib_conn, paths, 5, 7, &k_rib_schema, evm)) != 0)
        return rc;
    // What was configured before this start.
    if ((rc = backend_scan(&k_rib_schema, g_rib_conn, "ord_z/", 0, evm)) != 0)
        return rc;

    // 4. The depth, read directly.
    g_restart.evm = evm;
    if ((rc = cfg_bind(&g_rib_conn2, "/cfg/gl/rib/", DRAVO_BIND_OPTION_DEFAULT)) != 0)
        return rc;
    if (sem) {
        // Set before read_depth runs, because startup_done_notify posts through g_restart and not
        // through a parameter.
        g_restart.sem = sem;
        if (proc_role_is_active()) {
            g_restart.async_code = -1;
        } else {
            // Attached only for a process that is not active, and only when a semaphore was given.
            // In the other cases async_code stays -1 and a depth change cannot restart the
            // process.
            g_restart.async_code = evm ? event_async_attach(evm, EVENT_ASYNC_ANY, restart_self, &g_restart) : -1;
            // Failure to attach is not fatal: start-up goes on, and a later depth change on the
            // standby is traced instead of causing a restart.
            if (g_restart.async_code < 0) {
                g_restart.async_code = -1;
                rib_trace(RIB_TRACE_STARTUP, RIB_TP_CFG_RESTART, (uint32_t)1);
                rib_debug_line(RIB_DEBUG_ROUTING, "%s: Unable to attach async events to restart standby process.",
                               cfg_pre());
            }
        }
    }
    if ((rc = read_depth(sem)) != 0)
        return rc;

    // 5. "maxdepth" and "instrument_set".
    const char *dpaths[] = {"maxdepth", "instrument_set"};
    if ((rc = register_paths(g_rib_conn2, dpaths, 2, 7, &k_depth_schema, evm)) != 0)
        return rc;
    {
        int32_t type = 0;
        void *v = nullptr;
        uint32_t len = 0;
        // As in apply_instrument, finding the item is enough and its content is ignored.
        if (dravo_item_get(g_rib_conn2, "instrument_set", &type, &v, &len, 0) == 0) {
            rib_instrument_set = true;
            rib_dtl_validation_set(true);
        }
        free(v);
    }
    if (sem)
        sem_post(sem);
    g_global_registered.store(true);

    // 6. Accounting.
    if ((rc = acct_lib_init(evm)) != 0 || (rc = acct_lib_register_cb(ACCT_CB_NHID_FEATURE, acct_cb)) != 0 ||
        (rc = acct_lib_register_cb(ACCT_CB_PREFIX_CFG, acct_cb)) != 0)
        return rc;

    // 7. End of configuration.
    static const char parts[3][CFGMGR_PARTITION_LEN] = {"/cfg/gl/rib/",
                                                         "/cfg/gl/welk/vrf/.*/ord_z/afi_safi/.*/.*/.*/ord_e/rib/",
                                                         "/cfg/gl/welk/afi_safi/ord_z/afi_safi/.*/.*/.*/ord_e/rib/"};
    // Without an event manager there is nothing to deliver the notification, so this counts as a
    // partition error and is returned like a failed registration.
    rc = evm ? cfgmgr_register_partition_done_notification(evm, parts, 3, eoc_reg_result, eoc_notify, nullptr)
             : CFGMGR_ERR_PARTITION;
    if (rc != 0)
        RIB_ERRMSG(generic_error, "cfgmgr_register_partition_done_notification failed", zumet_strerror(rc));
    return rc;
}

int rib_server_config_startup_done()
{
    dravo_conn_t c = nullptr;
    // Each call uses its own short-lived connection. If the bind fails, the answer is "not
    // complete".
    if (dravo_bind(&c, "/ipc/gl/config/startup/", DRAVO_BIND_OPTION_OPER) != 0)
        return 0;
    int32_t type = 0;
    void *v = nullptr;
    uint32_t len = 0;
    int done = 0;
    if (dravo_item_get(c, "done", &type, &v, &len, 0) == 0) {
        // Recorded as soon as the item exists, even when its value says that start-up is not
        // finished.
        g_startup_seen.store(true);
        // For a flag item, existence is the answer. Otherwise the first four bytes are read as an
        // integer: 0 means not complete, any other value complete, and a shorter or missing value
        // also means not complete.
        if (type == DRAVO_ITEM_DATATYPE_FLAG)
            done = 1;
        else if (v && len >= 4) {
            int32_t x;
            memcpy(&x, v, 4);
            done = x != 0;
        }
    }
    free(v);
    dravo_unbind(c);
    return done;
}

// Both sides must have finished; the SID manager is asked only after this process's own partitions
// are done.
bool rib_cfg_eoc_rcvd() { return g_eoc.load() && sidmgr_cfg_eoc_rcvd(); }

void rib_server_config_self_restart_send(uint64_t context)
{
    // The context is the address of g_restart carried as an integer, since timers take a 64-bit
    // value.
    auto *ctx = reinterpret_cast<restart_ctx *>((uintptr_t)context);
    // A context without an event manager or attached event is only logged, so the restart is
    // dropped and not retried from here.
    if (!ctx || !ctx->evm || ctx->async_code < 0 || event_async_send(ctx->evm, ctx->async_code, 0) != 0)
        rib_debug_line(RIB_DEBUG_ROUTING, "%s standby: Failed to send async message to restart process", cfg_pre());
}

dravo_conn_t rib_server_config_welk_conn() { return g_welk_conn; }
bool rib_server_config_prefix_limit_registered() { return g_prefix_limit_registered.load(); }
uint32_t rib_server_config_fundle_hist_size() { return g_fundle_hist.load(); }
uint32_t rib_server_config_proto_hist_size() { return g_proto_hist.load(); }
bool rib_server_config_keep_fundle_hist() { return g_keep_fundle.load(); }

void rib_server_config_reset()
{
    // Includes the start-up watch, which may still be open if completion never arrived.
    for (dravo_conn_t *c : {&g_welk_conn, &g_rib_conn, &g_rib_conn2, &g_startup_conn})
        if (*c) {
            dravo_unbind(*c);
            *c = nullptr;
        }
    acct_lib_reset();
    if (g_restart_timer) {
        // The timer is stopped and freed before g_restart is cleared, because its context points
        // there.
        rib_timer_stop_if_running(g_restart_timer);
        rib_timer_free(g_restart_timer);
        g_restart_timer = nullptr;
    }
    g_restart = restart_ctx{};
    g_prefix_limit_registered.store(false);
    g_global_registered.store(false);
    g_startup_seen.store(false);
    g_eoc.store(false);
    g_fundle_hist.store(RIB_REDIST_HIST_FUNDLE);
    g_proto_hist.store(RIB_REDIST_HIST_CLIENT);
    // The client module is given both sizes in init's place too, so it has to be told about the
    // defaults as well as the atomics above.
    rib_client_redist_hist_sizes_set(RIB_REDIST_HIST_FUNDLE, RIB_REDIST_HIST_CLIENT);
    g_keep_fundle.store(false);
    g_last_depth = -1;
    rib_routing_depth = RIB_CFG_DEFAULT_DEPTH;
    rib_instrument_set = false;
}

uint32_t rib_server_config_routing_depth() { return rib_routing_depth; }
int32_t rib_server_config_depth_configured() { return g_last_depth; }
