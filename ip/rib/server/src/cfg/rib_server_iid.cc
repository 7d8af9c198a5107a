// The IID manager in the server: start-up, roles and the hold-time timer
// (kind 19) that sweeps zombie IIDs.
#include <string.h>
#include <time.h>

#include <atomic>

#include "iidmgr_cfg.h"
#include "iidmgr_chkpt.h"
#include "iidmgr_db.h"
#include "iidmgr_diag.h"
#include "iidmgr_prod_blk.h"
#include "iidmgr_vrf.h"
#include "rib_cfg_standin.h"
#include "rib_db.h"
#include "rib_server_chkpt.h"
#include "rib_server_iid_rw.h"
#include "rib_debug.h"
#include "rib_msgcat.h"
#include "rib_server_info.h"
#include "rib_server_redist.h"
#include "rib_ti.h"
#include "rib_timer.h"
#include "rib_trace.h"

namespace {
// Created on the main thread at start-up, used by the management thread.
std::atomic<rib_timer_t *> g_hold_timer{nullptr};

std::atomic<rib_timer_t *> g_vrf_timer{nullptr};
std::atomic<bool> g_iid_supported{false};
// Stale IIDs wait for the next expiry of the hold-time timer.
std::atomic<bool> g_stale_sweep_pending{false};

// A start-up step that failed: its code and step.
zumet init_failed(zumet rc, uint32_t step)
{
    iidmgr_trace(IIDMGR_TRACE_ERROR, (2ull << 32) | 0x10101u, (uint64_t)rc, (uint64_t)step);
    return rc;
}

void vrf_timer_start(uint32_t secs)
{
    if (rib_timer_t *t = g_vrf_timer.load())
        rib_timer_start(t, {(time_t)secs, 0});
}
void vrf_timer_stop()
{
    if (rib_timer_t *t = g_vrf_timer.load())
        rib_timer_stop_if_running(t);
}
bool vrf_timer_running()
{
    rib_timer_t *t = g_vrf_timer.load();
    return t && rib_timer_running(t);
}

// IIDs are IPv6 prefixes of the IPv6 server's IID table.
bool iid_supported()
{
    const rib_server_info *info = rib_server_info_get();
    return info && info->afi == 2;
}

void stale_sweep_start()
{
    if (rib_timer_t *timer = g_hold_timer.load()) {
        rib_timer_stop_if_running(timer);
        rib_timer_start(timer, {0, 1000000});
    }
}

// Under the database lock.
// The collection sweep's hold of both tables and the IID manager's lock.
rib_db_t *gc_hold(int take)
{
    if (!take) {
        iidmgr_db_unlock();
        rib_server_iid_tables_release();
        return nullptr;
    }
    rib_server_iid_tables_get();
    iidmgr_db_lock();
    // The held table the default-table entries link into.
    coprin_iid_req_t dflt{};
    dflt.kind = COPRIN_IID_CTX_LSS;
    return rib_server_iid_entry_table(&dflt);
}

void holdtime_timer_restart()
{
    rib_timer_t *timer = g_hold_timer.load();
    if (!timer)
        return;
    if (g_stale_sweep_pending.load()) {
        stale_sweep_start();
        return;
    }
    if (iidmgr_holdtime_secs_get() == 0) {
        iidmgr_sweep_zombies(0);
        rib_timer_stop_if_running(timer);
        return;
    }
    // The oldest zombie's age, as the table infrastructure keeps it.
    const uint64_t t = iidmgr_zombie_age_secs();
    uint64_t h = iidmgr_holdtime_secs_get();
    rib_timer_stop_if_running(timer);
    rib_timer_start(timer, {(time_t)(h > t ? h - t : 1), 0});
}

// The registry leaves the IPv6 table of "**iid" to this server: made here
// as the registry makes any other VRF's table, so that it converges, takes
// mirrored routes and is registered by a standby with its active.
void iid_vrf_created(uint32_t vrf_id)
{
    zumet rc = rib_server_create_db(RIB_IID_TABLEID, 2, 1, vrf_id, "**iid", "default", 0, 1, 1);
    if (rc != 0)
        rib_debug_line(RIB_DEBUG_TABLES, "%s Could not create the IID table 0x%x: %s",
                       rib_debug_pre(RIB_DEBUG_TABLES, nullptr), RIB_IID_TABLEID, zumet_strerror(rc));
}

}  // namespace

void rib_server_iid_update_from_req(const coprin_iid_req_t *qp, uint32_t iid, char *name, rib_iid_update_rec *out)
{
    const coprin_iid_req_t &q = *qp;
    rib_iid_update_rec u{};
    u.iid = iid;
    u.ctx.type = q.kind;
    switch (q.kind) {
    case COPRIN_IID_CTX_EVPN_VPWS:
        u.ctx.evi = q.u.evpn_vpws.evi;
        u.ctx.eth_tag = q.u.evpn_vpws.eth_tag;
        u.ctx.kind = q.u.evpn_vpws.type;
        break;
    case COPRIN_IID_CTX_LSS:
        memcpy(u.ctx.nh, q.u.lss.nh, 16);
        u.ctx.headend_type = q.u.lss.headend_type;
        u.ctx.fmt = q.u.lss.fmt;
        u.ctx.ifh = q.u.lss.if_handle;
        u.ctx.num_sids = q.u.lss.num_sids < COPRIN_IID_LSS_MAX_SIDS ? q.u.lss.num_sids : COPRIN_IID_LSS_MAX_SIDS;
        u.ctx.sids = q.u.lss.sids;
        break;
    case COPRIN_IID_CTX_EVPN_ELAN:
    case COPRIN_IID_CTX_L2VPN_IP_TUNNEL:
        u.ctx.evi = q.u.evpn_elan.evi;
        u.ctx.eth_tag = q.u.evpn_elan.eth_tag;
        u.ctx.kind = q.u.evpn_elan.type;
        memcpy(u.ctx.esi, q.u.evpn_elan.esi, 10);
        memcpy(u.ctx.nh, q.u.evpn_elan.nh, 16);
        u.ctx.opaque_id = q.u.evpn_elan.opaque_id;
        u.ctx.encap = q.u.evpn_elan.encap;
        break;
    case COPRIN_IID_CTX_AFT_NHG:
        u.ctx.vrf_id = (uint32_t)q.u.aft_nhg.vrf_id;
        u.ctx.aft_id = q.u.aft_nhg.aft_id;
        break;
    case COPRIN_IID_CTX_SL_ID:
        u.ctx.policy_id = q.u.sl_id.policy_id;
        u.ctx.preference = q.u.sl_id.preference;
        // A client's name need not end within its field.
        memset(name, 0, COPRIN_IID_SL_NAME_LEN + 1);
        memcpy(name, q.u.sl_id.name, sizeof q.u.sl_id.name);
        u.ctx.sl_name = name;
        break;
    default:
        break;
    }
    *out = u;
}

zumet rib_server_iid_entry_encode(const iidmgr_entry_t *e, uint8_t *buf, size_t size, size_t *len)
{
    char name[COPRIN_IID_SL_NAME_LEN + 1] = {};
    rib_iid_update_rec u{};
    rib_server_iid_update_from_req(&e->ctx, e->iid, name, &u);
    return rib_server_encode_iid_entry(&u, buf, size, len);
}

zumet iidmgr_init(rib_server_info *info, event_mgr *evm, int flag)
{
    if (!info)
        return 0;
    // The trace buffers exist also where IIDs are not supported.
    if (zumet rc = iidmgr_trace_init(info->rib_server_name, flag); rc != 0) {
        rib_trace(RIB_TRACE_STARTUP, RIB_TP_STARTUP_STEP, "iidmgr trace buffers");
        return rc;
    }
    // IIDs are IPv6 prefixes: only the IPv6 server has them.
    g_iid_supported = info->afi == 2;
    if (!g_iid_supported)
        return 0;
    if (zumet rc = iidmgr_debug_init(info->rib_server_name, flag, evm); rc != 0)
        return init_failed(rc, 2);
    iidmgr_prod_blk_hooks = {rib_ti_handle_get, rib_ti_iidmgr_table_get, rib_ti_iidmgr_table_set};
    if (zumet rc = iidmgr_prod_blk_register(); rc != 0)
        return init_failed(rc, 4);
    // Producer block 10 brings the IID table.
    zumet rc = iidmgr_prod_blk_add_blk(IIDMGR_PRODUCER);
    if (rc != 0)
        return init_failed(rc, 7);
    if ((rc = iidmgr_evh_class_init()) != 0)
        return init_failed(rc, 8);
    iidmgr_chkpt_encoder = rib_server_iid_entry_encode;
    rib_server_iid_db_hooks_install();
    rib_server_iid_evm_set(evm);
    iidmgr_tables_get = rib_server_iid_tables_get;
    iidmgr_tables_release = rib_server_iid_tables_release;
    rib_ti_gc_iid_hold_set(gc_hold);
    iidmgr_db_lock();
    iidmgr_holdtime_changed = holdtime_timer_restart;
    if (!g_hold_timer.load())
        g_hold_timer.store(rib_timer_new(RIB_TIMER_IID_HOLD, 0));
    holdtime_timer_restart();
    iidmgr_db_unlock();
    if (!g_vrf_timer.load())
        g_vrf_timer.store(rib_timer_new(RIB_TIMER_IID_VRF_RETRY, 0));
    iidmgr_vrf_timer = {vrf_timer_start, vrf_timer_stop, vrf_timer_running};
    iidmgr_vrf_created = iid_vrf_created;
    return iidmgr_internal_vrf_init(info->rib_server_name, evm, flag);
}

void iidmgr_welk_vrf_retry_timer_handler(uint64_t) { iidmgr_welk_vrf_retry(); }

bool iidmgr_is_iid_supported() { return g_iid_supported.load(); }

zumet iidmgr_deinit()
{
    if (!g_iid_supported.load())
        return 0;
    rib_ti_gc_iid_hold_set(nullptr);
    iidmgr_edm_action_shutdown();
    // Entries deleted at once wait for a sweep that holds the IID manager's
    // tables; the last chance for one is now, before the manager goes.
    rib_server_iid_tables_get();
    iidmgr_db_lock();
    iidmgr_chkpt_unregister();
    if (ti_handle_t ti = rib_ti_handle_get())
        ti_nfn_sweep_all_del_txlist(ti);
    iidmgr_db_unlock();
    rib_server_iid_tables_release();
    zumet rc = 0;
    if (rib_timer_t *t = g_hold_timer.exchange(nullptr)) {
        iidmgr_db_lock();
        iidmgr_holdtime_changed = nullptr;
        iidmgr_db_unlock();
        rib_timer_free(t);
    }
    if ((rc = iidmgr_prod_blk_root_delete()) != 0) {
        iidmgr_trace(IIDMGR_TRACE_ERROR, (1ull << 32) | 0x1010fu, (uint64_t)rc);
        iidmgr_trace(IIDMGR_TRACE_ERROR, (1ull << 32) | 0x10102u, (uint64_t)rc);
    } else {
        iidmgr_evh_class_destroy();
    }
    iidmgr_vrf_timer = {};
    iidmgr_vrf_created = nullptr;
    if (rib_timer_t *t = g_vrf_timer.exchange(nullptr))
        rib_timer_free(t);
    iidmgr_trace_close();
    return rc;
}

zumet iidmgr_go_active(event_mgr *evm)
{
    if (!iid_supported())
        return 0;
    auto failed = [](zumet rc, uint32_t step) {
        iidmgr_trace(IIDMGR_TRACE_ERROR, (2ull << 32) | 0x1012bu, (uint64_t)rc, (uint64_t)step);
        return rc;
    };
    zumet rc = iidmgr_db_init();
    if (rc != 0)
        return failed(rc, 0);
    // 1. A standby's show root becomes the active one.
    if ((rc = iidmgr_edm_stdby_to_active_init(evm)) != 0) {
        iidmgr_trace(IIDMGR_TRACE_ERROR, (1ull << 32) | 0x10129u, (uint64_t)rc);
        RIB_ERRMSG(mgmnt_init, "IIDMgr Oper re-init", zumet_strerror(rc));
        return failed(rc, 1);
    }
    // 2. The checkpoint records: those of a previous active come back.
    rib_server_iid_tables_get();
    iidmgr_db_lock();
    rc = iidmgr_chkpt_register();
    iidmgr_db_unlock();
    rib_server_iid_tables_release();
    if (rc != 0)
        return failed(rc, 2);
    // 3, 4. Configuration and actions (bound once: a second go-active
    // finds them).
    if ((rc = iidmgr_cfg_init(evm)) != 0)
        return failed(rc, 3);
    if ((rc = iidmgr_edm_action_init(evm)) != 0 && rc != 0x40824200u) {
        RIB_ERRMSG(mgmnt_init, "IIDMgr action EDM server", zumet_strerror(rc));
        return failed(rc, 4);
    }
    return 0;
}

zumet iidmgr_go_standby(event_mgr *)
{
    // Without IIDs the registration has nothing to do: no table is taken.
    if (!iid_supported())
        return 0;
    // The table is registered now so that a later go-active finds it; the
    // standby's entries come from the mirror's updates. A failure is traced
    // and the go-active registers again.
    rib_server_iid_tables_get();
    iidmgr_db_lock();
    zumet rc = iidmgr_chkpt_register();
    iidmgr_db_unlock();
    rib_server_iid_tables_release();
    if (rc != 0)
        iidmgr_trace(IIDMGR_TRACE_ERROR, (1ull << 32) | 0x1012cu, (uint64_t)rc);
    return 0;
}

void iidmgr_sweep_all_stale_iid_locked(rib_db_t *)
{
    if (!g_iid_supported.load())
        return;
    // The converging thread holds the IID table only; the sweep takes the
    // default table first.
    iidmgr_db_lock();
    g_stale_sweep_pending = true;
    stale_sweep_start();
    iidmgr_db_unlock();
}

void iidmgr_rib_master_close_locked(rib_db_t *)
{
    if (!g_iid_supported.load())
        return;
    iidmgr_db_lock();
    iidmgr_rib_master_close();
    iidmgr_db_unlock();
}

void iidmgr_holdtime_timer_handler(uint64_t)
{
    rib_server_iid_tables_get();
    iidmgr_db_lock();
    if (g_stale_sweep_pending.exchange(false)) {
        iidmgr_trace(IIDMGR_TRACE_SVR, (1ull << 32) | 0x10210u, (uint64_t)IIDMGR_PRODUCER);
        iidmgr_debug_line(IIDMGR_DBG_IID, 0, "%s: Sweeping Stale IID for prod_blk: %d after initial convergence",
                          "iidmgr_sweep_all_stale_iid", (int)IIDMGR_PRODUCER);
        iidmgr_sweep_all_stale_iid();
    }
    iidmgr_sweep_zombies(0);
    if (iidmgr_holdtime_get() != 0)
        holdtime_timer_restart();
    iidmgr_db_unlock();
    rib_server_iid_tables_release();
}
