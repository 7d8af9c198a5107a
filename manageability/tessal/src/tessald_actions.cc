// The daemon's actions in the data store: "/action/tessal/gl/" (clear the
// trace buffers, a front-end session, the server statistics) and the
// clear_statistics actions of "/action/gnmi/gl/" and "/action/gnoi/gl/".
// Every handler runs on the library's event thread.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <unistd.h>

#include "dravo.h"
#include "tessald_errors.h"
#include "tessald_infra.h"
#include "vorrik.h"

namespace {

constexpr zumet kNoArgs = TESSALD_ERR_ACTION_NO_ARGS;

struct ActionTree {
    const char *root;
    const char *name;  // for traces
    const char *bind_name, *register_name, *unregister_name, *unbind_name;  // the data-store steps in traces
    dravo_conn_t conn = nullptr;
    dravo_reg_t handle = 0;
    tessal_infra_context_t *ctx = nullptr;
};

ActionTree g_tessal{"/action/tessal/gl/", "tessal_action", "tessal_action_edm_dravo_bind", "tessal_action_edm_dravo_register",
                  "tessal_action_edm_dravo_unregister", "tessal_action_edm_dravo_unbind"};
ActionTree g_gnmi{"/action/gnmi/gl/", "gnmi_action", "gnmi_action_edm_dravo_bind", "gnmi_action_edm_dravo_register",
                  "gnmi_action_edm_dravo_unregister", "gnmi_action_edm_dravo_unbind"};
ActionTree g_gnoi{"/action/gnoi/gl/", "gnoi_action", "gnoi_action_edm_dravo_bind", "gnoi_action_edm_dravo_register",
                  "gnoi_action_edm_dravo_unregister", "gnoi_action_edm_dravo_unbind"};

// Calls a clear slot (no arguments); false when the daemon has none.
bool call_clear(tessal_infra_context_t *ctx, int slot_index)
{
    if (!ctx || !ctx->slot[slot_index])
        return false;
    reinterpret_cast<int (*)(void)>(ctx->slot[slot_index])();
    return true;
}

// Buffers of the clear_trace action, by its value: 1 the daemon's own, 2 the
// front end's, 4 the mapping framework's, 0 all of them.
const char *const kFrontEndBufs[] = {"yfed/errors-tessal", "yfed/events-tessal", "yfed/info-tessal"};
const char *const kFrameworkBufs[] = {"tessal-yfw/processor.trace", "tessal-yfw/map.trace",
                                      "tessal-yfw/merrow.trace",    "tessal-yfw/gaveld.trace",
                                      "tessal-yfw/qt.trace",        "tessal-yfw/me.trace",
                                      "tessal-yfw/bk.trace"};

bool listed_in(const char *name, const char *const *names, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (strcmp(name, names[i]) == 0)
            return true;
    return false;
}

const char *zt_text(zumet st)
{
    static thread_local char buf[32];
    snprintf(buf, sizeof buf, "0x%08x", st);
    return buf;
}

}  // namespace

extern "C" zumet tessal_action_clear_trace_buffers(const char *const *names, size_t count)
{
    zumet rc = 0;
    bool framework_done = false;
    for (size_t i = 0; i < count; i++) {
        const char *name = names[i];
        if (listed_in(name, tessald_trace_buf_names, std::size(tessald_trace_buf_names))) {
            // Writers skip the buffers while one is deleted and made again.
            tessal_vorrik_is_safe.store(0);
            usleep(100000);
            rc = vorrik_delete(name);
            if (rc != 0) {
                vesk_trace(VeskErr, "Tessal-ERR:%s vorrik_delete(%s) failed, %s", "tessal_action_clear_trace_buffers",
                           name, zt_text(rc));
            } else if ((rc = tessald_trace_buffers_init()) != 0) {
                vesk_trace(VeskErr, "Tessal-ERR:%s vorrik_init2(%s) failed, %s", "tessal_action_clear_trace_buffers",
                           name, zt_text(rc));
            }
            tessal_vorrik_is_safe.store(1);
        } else if (listed_in(name, kFrontEndBufs, std::size(kFrontEndBufs))) {
            // The front end makes these buffers only once it traces: one
            // that does not exist is as clear as it can be.
            rc = vorrik_delete(name);
            if (rc == ENOENT)
                rc = 0;
        } else if (listed_in(name, kFrameworkBufs, std::size(kFrameworkBufs))) {
            if (!framework_done) {
                for (const char *f : kFrameworkBufs)
                    vorrik_delete(f);
                framework_done = true;
            }
            rc = 0;
        } else {
            vesk_trace(VeskErr, "Tessal-ERR:%s vorrik buffer (%s) unknown", "tessal_action_clear_trace_buffers", name);
        }
    }
    return rc;
}

extern "C" zumet tessal_action_clear_trace(uint32_t value)
{
    const char *names[16];
    size_t n = 0;
    if (value == 0 || value == 1)
        for (const char *f : tessald_trace_buf_names)
            names[n++] = f;
    if (value == 0 || value == 2)
        for (const char *f : kFrontEndBufs)
            names[n++] = f;
    if (value == 0 || value == 4)
        for (const char *f : kFrameworkBufs)
            names[n++] = f;
    if (n == 0)
        return 0;
    zumet rc = tessal_action_clear_trace_buffers(names, n);
    return value == 4 ? 0 : rc;
}

namespace {

zumet tessal_action_clear_yfed_statistics(tessal_infra_context_t *ctx)
{
    // Slot 5 zeroes the configuration-service counters.
    if (call_clear(ctx, 4))
        return 0;
    vesk_trace(VeskErr, "Tessal-ERR:%s clear_statistics: the daemon gave no handler", __func__);
    return DRAVO_ERR_NOT_SERVED;
}

zumet tessal_action_clear_yfed_session(const dravo_edm_info_t *info)
{
    // The front end keeps its sessions in the daemon itself and offers no
    // call to end one: say so rather than claim it was done.
    vesk_trace(VeskErr, "Tessal-ERR:%s %s is not available on this platform", __func__, info->path);
    return DRAVO_ERR_NOT_SERVED;
}

zumet tessal_action_set(dravo_conn_t, void *arg, dravo_edm_info_t *info)
{
    auto *ctx = static_cast<tessal_infra_context_t *>(arg);
    if (!info || !info->path || !ctx) {
        vesk_trace(VeskErr, "Tessal-ERR:%s Argument info or args is NULL", __func__);
        return kNoArgs;
    }
    if (strcmp(info->path, "clear_statistics") == 0)
        return tessal_action_clear_yfed_statistics(ctx);
    if (strcmp(info->path, "clear_trace") == 0) {
        uint32_t value = 0;  // a flag without a value clears every buffer
        if (info->in_data && info->in_len == sizeof value)
            memcpy(&value, info->in_data, sizeof value);
        return tessal_action_clear_trace(value);
    }
    if (strcmp(info->path, "clear_session") == 0)
        return tessal_action_clear_yfed_session(info);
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
            vesk_trace(VeskErr, "Tessal-ERR:%s dravo_edm_unregister failed: %d %s", t.unregister_name, static_cast<int>(st),
                       dravo_strerror(st));
    }
    t.handle = 0;
    if (t.conn) {
        zumet st = dravo_unbind(t.conn);
        if (st != 0)
            vesk_trace(VeskErr, "Tessal-ERR:%s dravo_unbind failed: %d %s", t.unbind_name, static_cast<int>(st),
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
        vesk_trace(VeskErr, "Tessal-ERR:%s dravo_bind failed: %d %s", t.bind_name, static_cast<int>(st), dravo_strerror(st));
        t.conn = nullptr;
        return st;
    }
    dravo_edm_fns_t *fns = nullptr;
    st = dravo_edm_fns_init(&fns);
    if (st == 0)
        st = dravo_edm_fns_set_init(fns, set);
    if (st != 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s dravo_edm_fns_init failed: %d %s", t.register_name, static_cast<int>(st),
                   dravo_strerror(st));
        dravo_edm_fns_free(fns);
        action_deinit(t);
        return st;
    }
    st = dravo_register_edm2(t.conn, "", fns, ctx->evm, ctx, 0, &t.handle);
    dravo_edm_fns_free(fns);
    if (st != 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s dravo_register_edm2 failed: %d %s", t.register_name, static_cast<int>(st),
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
