// Hold time, its configuration item and the IID manager's actions.
#include "iidmgr_cfg.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "backend.h"
#include "cfgmgr.h"
#include "dravo.h"
#include "iidmgr_db.h"
#include "iidmgr_diag.h"

// Keeps the hold time in minutes and connects it to the configuration tree and to the operator
// actions. A change of the item enters through verify_cb or apply_cb, runs through k_schema to the
// two holdtime handlers and ends in holdtime_store, which also hands the value in milliseconds to
// the database. An action enters through action_cb and is told apart by its path. Changes on
// either way run under guard, which takes the tables hook and then g_lock. g_cfg and g_act mark
// which side is bound, and each shutdown also serves as the clean-up of its own failed init.
void (*iidmgr_holdtime_changed)();
void (*iidmgr_tables_get)();
void (*iidmgr_tables_release)();

namespace {
// Recursive, so code that already runs under guard, such as the iidmgr_holdtime_changed hook, may
// take the lock again on the same thread; each lock still needs its own unlock.
std::recursive_mutex g_lock;
// Minutes; -1 means never configured, which is different from 0.
int32_t g_holdtime = -1;
dravo_conn_t g_cfg, g_act;
dravo_reg_t g_cfg_reg, g_act_reg;

// Tables first, then the lock, and the reverse on the way out. A path that took them in the other
// order could deadlock with this one. The two hooks are tested separately, so they must be set as
// a pair and not change while a guard is alive.
struct guard {
    guard()
    {
        if (iidmgr_tables_get)
            iidmgr_tables_get();
        iidmgr_db_lock();
    }
    ~guard()
    {
        iidmgr_db_unlock();
        if (iidmgr_tables_release)
            iidmgr_tables_release();
    }
};

// The caller holds the lock. A negative value selects the default; 60 minutes become 3600000 ms.
// The 32-bit product holds up to 71582 minutes, and only the configuration path limits the value
// to 60.
void holdtime_store(int32_t minutes)
{
    g_holdtime = minutes;
    iidmgr_holdtime_ms_set(minutes < 0 ? IIDMGR_DEFAULT_HOLD_MS : (uint32_t)minutes * 60000u);
}

// Takes signed and unsigned words alike: an int32 of -5 comes out as 4294967291 and so fails the
// callers' upper limit. memcpy because the value need not be aligned.
bool u32_of(int32_t type, const void *v, uint32_t len, uint32_t *out)
{
    if (!v || len != 4 || (type != DRAVO_ITEM_DATATYPE_UINT32 && type != DRAVO_ITEM_DATATYPE_INT32))
        return false;
    memcpy(out, v, 4);
    return true;
}

int verify_handler(const dravo_change_t *chg, const backend_args_t *, char **msg, int *accept)
{
    return iidmgr_cfg_holdtime_verify(chg->flags, chg->type, chg->value, chg->value_len, msg, accept);
}
int apply_handler(const dravo_change_t *chg, const backend_args_t *)
{
    return iidmgr_cfg_holdtime_apply(chg->flags, chg->type, chg->value, chg->value_len, chg->old_value,
                                     chg->old_len);
}
// ord_0/iid/holdtime
const backend_node_t k_nodes[] = {
    {"ord_0", BACKEND_NODE_NAME, 1, -1, -1, 1},
    {"iid", BACKEND_NODE_NAME, 2, -1, -1, 1},
    {"holdtime", BACKEND_NODE_NAME, -1, -1, 0, 0},
};
const backend_handler_t k_handlers[] = {{1, nullptr, nullptr, nullptr, nullptr, verify_handler, apply_handler}};
// The 3 and the 1 match the rows of k_nodes and k_handlers, so a new row has to raise them.
const backend_schema_t k_schema = {k_nodes, 3, k_handlers, 1, nullptr};

int verify_cb(dravo_conn_t, void *, const dravo_change_t *chg, char **msg, int *accept)
{
    return backend_verifyonly(&k_schema, chg, msg, accept);
}
int apply_cb(dravo_conn_t, void *, const dravo_change_t *chg) { return backend_apply(&k_schema, chg); }

// The upper 32 bits of these ids equal the number of values that the iidmgr_trace call passes, one
// for each here; keep the two in step.
constexpr uint64_t k_tp_eoc_reg_failed = (1ull << 32) | 0x10134u;  // code
constexpr uint64_t k_tp_eoc_reg = (1ull << 32) | 0x10135u;         // partitions
constexpr uint64_t k_tp_eoc_done = (1ull << 32) | 0x10136u;        // partitions done

zumet action_cb(dravo_conn_t, void *, dravo_edm_info_t *info)
{
    if (!info || !info->path)
        return (zumet)22;
    return iidmgr_edm_action_test_max_iids(info->path, info->in_type, info->in_data, info->in_len);
}
}  // namespace

void iidmgr_db_lock() { g_lock.lock(); }
void iidmgr_db_unlock() { g_lock.unlock(); }

int32_t iidmgr_holdtime_get() { return g_holdtime; }
// Only stores the value: unlike the configuration's apply it neither sweeps zombies nor calls
// iidmgr_holdtime_changed.
void iidmgr_holdtime_set(int32_t minutes)
{
    guard g;
    holdtime_store(minutes);
}
bool iidmgr_holdtime_is_configured() { return g_holdtime != -1; }
// 0 minutes give 0 seconds, while -1 gives the 180 seconds of an unconfigured hold time.
uint32_t iidmgr_holdtime_secs_get() { return g_holdtime < 0 ? 180u : (uint32_t)g_holdtime * 60u; }

// A delete is accepted without a look at the value. An update passes with 0 to 60; 61, a wrong
// type or a wrong length clears accept and puts a strdup copy into msg, which then belongs to the
// caller. msg stays untouched on success.
int iidmgr_cfg_holdtime_verify(uint32_t flags, int32_t type, const void *value, uint32_t len, char **msg,
                               int *accept)
{
    *accept = 1;
    const bool update = !(flags & DRAVO_EVENT_DELETE);
    uint32_t v = 0;
    int rc = 0;
    // A value that is not one 32-bit word would be read past its end.
    if (update && (!u32_of(type, value, len, &v) || v >= 61)) {
        *accept = 0;
        *msg = strdup("Out of range value passed");
        rc = 22;
    }
    iidmgr_debug_line(IIDMGR_DBG_IID, 0, "%s: holdtime: %d verification, update: %d, rc: %s", "iidmgr_cfg_holdtime_verify",
                      (int)v, update ? 1 : 0, rc ? zumet_strerror(rc) : "Success");
    return rc;
}

// Repeats the range check of the verifier, since nothing here shows that the verifier ran; a
// refused value returns 22 before anything is stored.
int iidmgr_cfg_holdtime_apply(uint32_t flags, int32_t type, const void *value, uint32_t len, const void *old_value,
                              uint32_t old_len)
{
    bool del = flags & DRAVO_EVENT_DELETE;
    uint32_t v = 0;
    if (!del && (!u32_of(type, value, len, &v) || v >= 61))
        return 22;
    // The old value serves only the debug line below; one that cannot be read is shown as 0.
    if (del && !u32_of(type, old_value, old_len, &v))
        v = 0;
    iidmgr_debug_line(IIDMGR_DBG_IID, 0, "%s: holdtime: %d apply, update: %d ", "iidmgr_cfg_holdtime_apply", (int)v,
                      del ? 0 : 1);
    guard g;
    // A deleted setting still counts as configured, with 3 minutes.
    holdtime_store(del ? 3 : (int32_t)v);
    // Runs after the store, so the sweep already sees the new hold time. A delete or a value of 0
    // skips it.
    if (!del && iidmgr_holdtime_secs_get() != 0)
        iidmgr_sweep_zombies(1);
    if (iidmgr_holdtime_changed)
        iidmgr_holdtime_changed();
    return 0;
}

// The steps run in order, and the first failure skips the rest through the rc tests and ends in
// the shutdown. A repeated call while bound returns 0 and registers nothing twice.
zumet iidmgr_cfg_init(void *evm)
{
    if (!evm)
        return (zumet)22;
    if (g_cfg)
        return 0;
    zumet rc = dravo_bind(&g_cfg, "/cfg/gl/iidmgr/", DRAVO_BIND_OPTION_DEFAULT);
    if (rc != 0) {
        // Null again, so that a later call tries anew and the shutdown finds nothing to undo.
        g_cfg = nullptr;
        return rc;
    }
    dravo_vrfn_fns_t *fns = nullptr;
    rc = dravo_vrfn_fns_init(&fns, verify_cb, apply_cb, nullptr);
    if (rc == 0)
        rc = dravo_register_verification3(g_cfg, "ord_0/iid/", DRAVO_EVENT_CREATE | DRAVO_EVENT_SET | DRAVO_EVENT_DELETE,
                                          fns, evm, nullptr, 0, 0, &g_cfg_reg);
    dravo_vrfn_fns_free(fns);
    if (rc == 0)
        rc = backend_scan(&k_schema, g_cfg, "ord_0/iid/", 0, evm);
    static const char parts[1][CFGMGR_PARTITION_LEN] = {"/cfg/gl/iidmgr/"};
    if (rc == 0)
        rc = cfgmgr_register_partition_done_notification(evm, parts, 1, iidmgr_cfg_eoc_reg_cb, iidmgr_cfg_eoc_notify_cb,
                                                         nullptr);
    if (rc != 0)
        iidmgr_cfg_shutdown();
    return rc;
}

// Stops at the first refused partition, so success is traced only when none was refused. Null
// codes count as no refusal.
void iidmgr_cfg_eoc_reg_cb(void *, const zumet *codes, uint32_t count)
{
    for (uint32_t i = 0; codes && i < count; i++)
        if (codes[i] == CFGMGR_ERR_PARTITION) {
            iidmgr_trace(IIDMGR_TRACE_ERROR, k_tp_eoc_reg_failed, (uint64_t)codes[i]);
            return;
        }
    iidmgr_trace(IIDMGR_TRACE_SVR, k_tp_eoc_reg, (uint64_t)count);
    iidmgr_debug_line(IIDMGR_DBG_IID, 0, "iidmgr End-of-configuration registration succeeded");
}

void iidmgr_cfg_eoc_notify_cb(void *, uint32_t count)
{
    iidmgr_debug_line(IIDMGR_DBG_IID, 0, "iidmgr End-of-configuration notification received, count %d", (int)count);
    iidmgr_trace(IIDMGR_TRACE_SVR, k_tp_eoc_done, (uint64_t)count);
}

// Also runs after an init that failed half way, hence the separate test of g_cfg_reg. The
// registration goes before the connection it was made on, and the cleared fields let init run
// again.
void iidmgr_cfg_shutdown()
{
    if (!g_cfg)
        return;
    if (g_cfg_reg)
        dravo_verification_unregister(g_cfg, g_cfg_reg);
    dravo_unbind(g_cfg);
    g_cfg = nullptr;
    g_cfg_reg = 0;
}

// Unlike iidmgr_cfg_init, a call while bound is an error and not a quiet success.
zumet iidmgr_edm_action_init(void *evm)
{
    if (g_act)
        return (zumet)0x40824200u;
    zumet rc = dravo_bind(&g_act, "/action/iidmgr/gl/", DRAVO_BIND_OPTION_OPER);
    if (rc != 0) {
        g_act = nullptr;
        return rc;
    }
    dravo_edm_fns_t *fns = nullptr;
    rc = dravo_edm_fns_init(&fns);
    if (rc == 0)
        rc = dravo_edm_fns_set_init(fns, action_cb);
    if (rc == 0)
        rc = dravo_register_edm2(g_act, "", fns, evm, nullptr, 0, &g_act_reg);
    dravo_edm_fns_free(fns);
    if (rc != 0)
        iidmgr_edm_action_shutdown();
    return rc;
}

void iidmgr_edm_action_shutdown()
{
    if (!g_act)
        return;
    if (g_act_reg)
        dravo_edm_unregister(g_act, g_act_reg);
    dravo_unbind(g_act);
    g_act = nullptr;
    g_act_reg = 0;
}

// The tag goes only into the debug line; an unknown path is logged with 0 and falls through to the
// final 22.
zumet iidmgr_edm_action_test_max_iids(const char *path, int32_t type, const void *value, uint32_t len)
{
    if (!path)
        return (zumet)22;
    // The action's tag, as its path names it.
    const int tag = strcmp(path, "test/maxiids") == 0       ? 11
                    : strcmp(path, "clear/iid/all") == 0    ? 3
                    : strcmp(path, "clear/iid/zombie") == 0 ? 1
                                                            : 0;
    iidmgr_debug_line(IIDMGR_DBG_IID, 0, "%s: Got a EDM action set [id] : %d", "iidmgr_edm_action_set", tag);
    if (strcmp(path, "test/maxiids") == 0) {
        uint32_t v = 0;
        // Not a u32 is refused rather than trusted.
        if (type != DRAVO_ITEM_DATATYPE_UINT32 || !u32_of(type, value, len, &v))
            return (zumet)22;
        // Taken after the value has been checked, so a refused request never waits for the lock.
        guard g;
        if (v == 0) {
            iidmgr_test_max_iids_reset();
            return 0;
        }
        return iidmgr_test_max_iids_set(v, nullptr);
    }
    if (strcmp(path, "clear/iid/all") == 0) {
        guard g;
        iidmgr_clear_all_iids();
        // Under the same guard as the clear, so no other holder of the lock gets in between the
        // two.
        iidmgr_sweep_zombies(1);
        return 0;
    }
    if (strcmp(path, "clear/iid/zombie") == 0) {
        guard g;
        iidmgr_sweep_zombies(1);
        return 0;
    }
    return (zumet)22;
}
