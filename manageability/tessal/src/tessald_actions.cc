// The daemon's actions in the data store: "/action/tessal/gl/" (clear the
// trace buffers, a front-end session, the server statistics) and the
// clear_statistics actions of "/action/gnmi/gl/" and "/action/gnoi/gl/".
// Every handler runs on the library's event thread.
#include <cstring>

#include "dravo.h"
#include "tessald_infra.h"

namespace {

constexpr zumet kNoArgs = 0x4d058400u;

struct ActionTree {
    const char *root;
    const char *name;  // for traces
    dravo_conn_t conn = nullptr;
    dravo_reg_t handle = 0;
    tessal_infra_context_t *ctx = nullptr;
};

ActionTree g_tessal{"/action/tessal/gl/", "tessal_action"};
ActionTree g_gnmi{"/action/gnmi/gl/", "gnmi_action"};
ActionTree g_gnoi{"/action/gnoi/gl/", "gnoi_action"};

// Calls a clear slot (no arguments); false when the daemon has none.
bool call_clear(tessal_infra_context_t *ctx, int slot_index)
{
    if (!ctx || !ctx->slot[slot_index])
        return false;
    reinterpret_cast<int (*)(void)>(ctx->slot[slot_index])();
    return true;
}

zumet tessal_action_set(dravo_conn_t, void *arg, dravo_edm_info_t *info)
{
    auto *ctx = static_cast<tessal_infra_context_t *>(arg);
    if (!info || !info->path || !ctx) {
        vesk_trace(VeskErr, "Tessal-ERR:%s Argument info or args is NULL", __func__);
        return kNoArgs;
    }
    if (strcmp(info->path, "clear_statistics") == 0) {
        // Slot 5 zeroes the configuration-service counters.
        if (call_clear(ctx, 4))
            return 0;
        vesk_trace(VeskErr, "Tessal-ERR:%s clear_statistics: the daemon gave no handler", __func__);
        return DRAVO_ERR_NOT_SERVED;
    }
    if (strcmp(info->path, "clear_trace") == 0 || strcmp(info->path, "clear_session") == 0) {
        // Trace lines go to the daemon's log file and the front end keeps
        // its sessions itself: neither can be cleared from here.
        vesk_trace(VeskErr, "Tessal-ERR:%s %s is not available on this platform", __func__, info->path);
        return DRAVO_ERR_NOT_SERVED;
    }
    return DRAVO_ERR_NOT_FOUND;
}

zumet clear_statistics_of(const ActionTree &t, int slot_index, dravo_edm_info_t *info, const char *fn)
{
    if (!info || !info->path || !t.ctx) {
        vesk_trace(VeskErr, "Tessal-ERR:%s Argument info or args is NULL", fn);
        return kNoArgs;
    }
    if (strcmp(info->path, "clear_statistics") != 0)
        return DRAVO_ERR_NOT_FOUND;
    if (!call_clear(t.ctx, slot_index)) {
        vesk_trace(VeskErr, "Tessal-ERR:%s the daemon gave no clear handler", fn);
        return DRAVO_ERR_NOT_SERVED;
    }
    return 0;
}

zumet gnmi_action_clear_statistics(dravo_conn_t, void *, dravo_edm_info_t *info)
{
    return clear_statistics_of(g_gnmi, 9, info, __func__);
}

zumet gnoi_action_clear_statistics(dravo_conn_t, void *, dravo_edm_info_t *info)
{
    return clear_statistics_of(g_gnoi, 10, info, __func__);
}

void action_deinit(ActionTree &t)
{
    if (t.conn && t.handle) {
        zumet st = dravo_edm_unregister(t.conn, t.handle);
        if (st != 0)
            vesk_trace(VeskErr, "Tessal-ERR:%s dravo_edm_unregister failed: %d %s", t.name, static_cast<int>(st),
                       dravo_strerror(st));
    }
    t.handle = 0;
    if (t.conn) {
        zumet st = dravo_unbind(t.conn);
        if (st != 0)
            vesk_trace(VeskErr, "Tessal-ERR:%s dravo_unbind failed: %d %s", t.name, static_cast<int>(st),
                       dravo_strerror(st));
    }
    t.conn = nullptr;
}

zumet action_init(ActionTree &t, tessal_infra_context_t *ctx, dravo_edm_fn set)
{
    if (!ctx || !ctx->evm) {
        vesk_trace(VeskErr, "Tessal-ERR:%s evm is NULL", t.name);
        return 0xffffffffu;
    }
    t.ctx = ctx;
    zumet st = dravo_bind(&t.conn, t.root, DRAVO_BIND_OPTION_OPER);
    if (st != 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s dravo_bind failed: %d %s", t.name, static_cast<int>(st), dravo_strerror(st));
        t.conn = nullptr;
        return st;
    }
    dravo_edm_fns_t *fns = nullptr;
    st = dravo_edm_fns_init(&fns);
    if (st == 0)
        st = dravo_edm_fns_set_init(fns, set);
    if (st != 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s dravo_edm_fns_init failed: %d %s", t.name, static_cast<int>(st),
                   dravo_strerror(st));
        dravo_edm_fns_free(fns);
        action_deinit(t);
        return st;
    }
    st = dravo_register_edm2(t.conn, "", fns, ctx->evm, ctx, 0, &t.handle);
    dravo_edm_fns_free(fns);
    if (st != 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s dravo_register_edm2 failed: %d %s", t.name, static_cast<int>(st),
                   dravo_strerror(st));
        action_deinit(t);
        return st;
    }
    return 0;
}

}  // namespace

extern "C" {

uint32_t tessal_action_edm_init(tessal_infra_context_t *ctx)
{
    return action_init(g_tessal, ctx, tessal_action_set);
}

void tessal_action_edm_deinit(void)
{
    action_deinit(g_tessal);
}

uint32_t gnmi_action_edm_init(tessal_infra_context_t *ctx)
{
    return action_init(g_gnmi, ctx, gnmi_action_clear_statistics);
}

void gnmi_action_edm_deinit(void)
{
    action_deinit(g_gnmi);
}

uint32_t gnoi_action_edm_init(tessal_infra_context_t *ctx)
{
    return action_init(g_gnoi, ctx, gnoi_action_clear_statistics);
}

void gnoi_action_edm_deinit(void)
{
    action_deinit(g_gnoi);
}

}  // extern "C"
