// The table-infrastructure instance of the server and its collection timer.
#include "rib_ti.h"

#include <atomic>

#include "rib_db_hooks.h"
#include "rib_errors.h"
#include "rib_timer.h"
#include "rib_timer_handlers.h"
#include "rib_trace.h"

namespace {
constexpr uint64_t k_tp_ti_gc_slow = RIB_TP(0x1f4);  // starts without a sweep
std::atomic<ti_handle_t> g_ti_handle{nullptr};
enum { k_ti_root_ctx, k_ti_root_idblock, k_ti_root_iid, k_ti_root_static_ep, k_ti_root_infosrc, k_ti_root_count };
std::atomic<void *> g_ti_roots[k_ti_root_count];
std::atomic<rib_timer_t *> g_ti_gc_timer{nullptr};
std::atomic<uint32_t> g_ti_gc_starts{0};
std::atomic<rib_db_t *(*)(int)> g_ti_gc_iid_hold{nullptr};
}  // namespace

void rib_ti_gc_iid_hold_set(rib_db_t *(*hold)(int take)) { g_ti_gc_iid_hold.store(hold); }

zumet rib_ti_db_init()
{
    ti_infra_args_t args;
    ti_infra_init_args(&args, 16, 1, 2, 2);
    ti_infra_set_gc_timer_callback(&args, rib_ti_gc_timer_start);
    ti_handle_t h = nullptr;
    zumet rc = ti_infra_init(&args, &h);
    if (rc != 0)
        return rc;
    g_ti_handle.store(h);
    g_ti_gc_starts.store(0);
    rib_timer_t *t = rib_timer_new(RIB_TIMER_TI_GC, 0);
    rc = t ? 0 : RIB_ERR_NOMEM;
    if (t)
        g_ti_gc_timer.store(t);
    if (rc == 0)
        rc = rib_server_infosrc_ti_register();
    // A half-made instance is taken down again: nothing may reach it.
    if (rc != 0)
        rib_ti_db_deinit();
    return rc;
}

zumet rib_ti_db_deinit()
{
    if (rib_timer_t *t = g_ti_gc_timer.exchange(nullptr))
        rib_timer_free(t);
    ti_handle_t h = g_ti_handle.load();
    if (h && rib_ti_infosrc_table_get()) {
        // Queued as deleted, so that the final sweep frees it and its entries.
        ti_update_t u{};
        u.obj_type = RIB_TI_INFOSRC_TABLE_TYPE;
        ti_obj_delete_handler(h, &u, RIB_TI_INFOSRC_TABLE_TYPE);
    }
    zumet rc = ti_infra_deinit(&h);
    g_ti_handle.store(h);
    for (auto &r : g_ti_roots)
        r.store(nullptr);
    return rc;
}

ti_handle_t rib_ti_handle_get() { return g_ti_handle.load(); }
void rib_ti_handle_set(ti_handle_t h) { g_ti_handle.store(h); }
void *rib_ti_sidmgr_ctx_table_get() { return g_ti_roots[k_ti_root_ctx].load(); }
void rib_ti_sidmgr_ctx_table_set(void *t) { g_ti_roots[k_ti_root_ctx].store(t); }
void *rib_ti_sidmgr_idblock_table_get() { return g_ti_roots[k_ti_root_idblock].load(); }
void rib_ti_sidmgr_idblock_table_set(void *t) { g_ti_roots[k_ti_root_idblock].store(t); }
void *rib_ti_iidmgr_table_get() { return g_ti_roots[k_ti_root_iid].load(); }
void rib_ti_iidmgr_table_set(void *t) { g_ti_roots[k_ti_root_iid].store(t); }
void *rib_ti_sidmgr_static_endpoint_table_get() { return g_ti_roots[k_ti_root_static_ep].load(); }
void rib_ti_sidmgr_static_endpoint_table_set(void *t) { g_ti_roots[k_ti_root_static_ep].store(t); }
void *rib_ti_infosrc_table_get() { return g_ti_roots[k_ti_root_infosrc].load(); }
void rib_ti_infosrc_table_set(void *t) { g_ti_roots[k_ti_root_infosrc].store(t); }
void *rib_ti_gc_timer_get() { return g_ti_gc_timer.load(); }
uint32_t rib_ti_gc_start_count() { return g_ti_gc_starts.load(); }

zumet rib_ti_obj_update_or_delete(ti_handle_t h, ti_update_t *update, uint32_t table_type)
{
    if (!update)
        return RIB_ERR_INVALID_ARG;
    return update->data ? ti_obj_update_handler(h, update, table_type, 0)
                        : ti_obj_delete_handler(h, update, table_type);
}

void rib_ti_gc_timer_start()
{
    rib_timer_t *t = g_ti_gc_timer.load();
    if (!t || rib_timer_running(t))
        return;
    uint32_t before = g_ti_gc_starts.fetch_add(1);
    rib_timer_start(t, {before < RIB_TI_GC_SLOW_AFTER ? 15 : 60, 0});
    if (before + 1 == RIB_TI_GC_SLOW_AFTER)
        rib_trace(RIB_TRACE_SYNC, k_tp_ti_gc_slow, (uint64_t)RIB_TI_GC_SLOW_AFTER);
}

// Timer kind 23, under the IID manager's tables and lock.
void rib_ti_db_gc_timer_handler(uint64_t)
{
    ti_handle_t h = g_ti_handle.load();
    if (!h)
        return;
    rib_db_t *(*hold)(int) = g_ti_gc_iid_hold.load();
    rib_db_t *dflt = hold ? hold(1) : nullptr;
    if (rib_db_hooks.srv6_set_locked)
        rib_db_hooks.srv6_set_locked(dflt);
    uint32_t swept = ti_nfn_sweep_all_del_txlist(h);
    // A round that freed something was a sweep, even when objects not yet
    // ready re-armed the timer from inside it.
    rib_timer_t *t = g_ti_gc_timer.load();
    if (swept || !t || !rib_timer_running(t))
        g_ti_gc_starts.store(0);
    if (rib_db_hooks.srv6_reset_locked)
        rib_db_hooks.srv6_reset_locked();
    if (hold)
        hold(0);
}
