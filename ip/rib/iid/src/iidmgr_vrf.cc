// The internal VRF's registration with the registry's producer library.
#include "iidmgr_vrf.h"

#include <stdio.h>
#include <stdlib.h>

#include <atomic>

#include "iidmgr_diag.h"
#include "welk_sh_cfg_nb_prod.h"

iidmgr_vrf_timer_ops iidmgr_vrf_timer;
void (*iidmgr_vrf_created)(uint32_t vrf_id);

namespace {
struct vrf_ctx {
    char name[257];
    void *evm;
    welk_prod_hdl_t prod_hdl;
    uint32_t flow_control;
    std::atomic<uint32_t> state{0};
    std::atomic<uint32_t> retries{0};
} g_iidmgr_internal_vrf_ctx;

const char *vrf_rc_text(uint32_t rc) { return rc ? zumet_strerror((zumet)rc) : "Success"; }

void retry_in_10s()
{
    if (!iidmgr_vrf_timer.start)
        return;
    if (iidmgr_vrf_timer.stop && iidmgr_vrf_timer.running && iidmgr_vrf_timer.running())
        iidmgr_vrf_timer.stop();
    iidmgr_vrf_timer.start(10);
    g_iidmgr_internal_vrf_ctx.retries++;
}

void stop_retry()
{
    if (iidmgr_vrf_timer.stop && iidmgr_vrf_timer.running && iidmgr_vrf_timer.running())
        iidmgr_vrf_timer.stop();
}

// Packs and programs "**iid"; state 5 when every step went through.
void program()
{
    vrf_ctx &c = g_iidmgr_internal_vrf_ctx;
    char vrf[33];
    snprintf(vrf, sizeof vrf, "%s%s", "**", "iid");
    if (welk_sh_cfg_nb_prod_prgram_batch_start(c.prod_hdl, 0) != 0)
        return;
    void *buf = welk_sh_cfg_nb_prod_program_get_buffer(c.prod_hdl, 1);
    if (!buf)
        return;
    if (welk_sh_cfg_nb_prod_program_pack_vrf(buf, vrf, c.prod_hdl) != 0 ||
        welk_sh_cfg_nb_prod_program_vrf(c.prod_hdl, 0, 1, 0, buf) != 0 ||
        welk_sh_cfg_nb_prod_prgram_batch_end(c.prod_hdl, 0) != 0)
        return;
    c.state = IIDMGR_VRF_REQUESTED;
}

// A callback for another producer than ours would act on someone else's
// registration: it is ignored.
bool ours(welk_prod_hdl_t h) { return h && h == g_iidmgr_internal_vrf_ctx.prod_hdl; }

void reg_cb(welk_prod_hdl_t h, uint32_t rc)
{
    iidmgr_debug_line(IIDMGR_DBG_VRF, 0, "%s: prod_hdl: %p, rc: %s", "iidmgr_internal_vrf_reg_cb", (void *)h,
                      vrf_rc_text(rc));
    if (!ours(h) || rc != 0)
        return;
    g_iidmgr_internal_vrf_ctx.state = IIDMGR_VRF_WELK_REGISTERED;
    program();
}

void fc_cb(welk_prod_hdl_t h, uint32_t word)
{
    if (!ours(h))
        return;
    vrf_ctx &c = g_iidmgr_internal_vrf_ctx;
    iidmgr_debug_line(IIDMGR_DBG_VRF, 0, "%s: prod_hdl: %p, flow control: %d, state: %d", "iidmgr_internal_vrf_fc_cb",
                      (void *)h, (int)word, (int)c.state.load());
    if (c.state == IIDMGR_VRF_WELK_REGISTERED && word == 0)
        program();
    else
        c.flow_control = word;
}

void vrf_cb(welk_prod_hdl_t h, int oper, uint32_t count, welk_prod_vrf_result_t *res)
{
    uint32_t rc = res ? res->rc : 1, vrf_id = res ? res->vrf_id : 0;
    free(res);
    iidmgr_debug_line(IIDMGR_DBG_VRF, 0, "%s: prod_hdl: %p, oper: %d, state: %d, rc: %s",
                      "iidmgr_internal_vrf_create_vrf_cb", (void *)h, oper,
                      (int)g_iidmgr_internal_vrf_ctx.state.load(), vrf_rc_text(rc));
    if (!ours(h) || count != 1)
        return;
    if (rc == 0) {
        g_iidmgr_internal_vrf_ctx.state = IIDMGR_VRF_CREATED;
        if (iidmgr_vrf_created)
            iidmgr_vrf_created(vrf_id);
    }
}

void connect_cb(int connected, welk_prod_hdl_t h, uint32_t rc)
{
    vrf_ctx &c = g_iidmgr_internal_vrf_ctx;
    iidmgr_debug_line(IIDMGR_DBG_VRF, 0, "%s: prod_hdl: %p, connected: %d, state: %d, rc: %s",
                      "iidmgr_internal_vrf_connect_cb", (void *)h, connected, (int)c.state.load(), vrf_rc_text(rc));
    if (h)
        c.prod_hdl = h;
    if (rc == WELK_PROD_ERR_RETRY) {
        retry_in_10s();
        c.state = IIDMGR_VRF_WELK_DISCONNECTED;
        return;
    }
    if (rc != 0 || !connected) {
        stop_retry();
        c.state = IIDMGR_VRF_WELK_DISCONNECTED;
        return;
    }
    stop_retry();
    c.state = IIDMGR_WELK_STATE_CONNECTED;
    uint32_t r = welk_sh_cfg_nb_prod_register(c.prod_hdl, reg_cb, fc_cb, vrf_cb, 1);
    iidmgr_debug_line(IIDMGR_DBG_VRF, 0, "%s: state: %d, rc: %s", "iidmgr_internal_vrf_register", (int)c.state.load(),
                      vrf_rc_text(r));
    if (r == 0xa49ad400u) {
        c.state = IIDMGR_VRF_WELK_REGISTERED;
        program();
    }
}
}  // namespace

zumet iidmgr_internal_vrf_init(const char *proc_name, void *evm, int test)
{
    vrf_ctx &c = g_iidmgr_internal_vrf_ctx;
    snprintf(c.name, sizeof c.name, "%s%s", proc_name ? proc_name : "", test ? "_test" : "");
    c.evm = evm;
    c.prod_hdl = nullptr;
    c.flow_control = 0;
    c.state = IIDMGR_VRF_INIT;
    iidmgr_internal_vrf_connect();
    return 0;
}

zumet iidmgr_internal_vrf_connect()
{
    vrf_ctx &c = g_iidmgr_internal_vrf_ctx;
    if (c.state != IIDMGR_VRF_INIT)
        return IIDMGR_VRF_ERR_STATE;
    welk_prod_hdl_t h = nullptr;
    zumet rc = welk_sh_cfg_nb_prod_init(connect_cb, "iid_mgr", c.evm, &h);
    iidmgr_debug_line(IIDMGR_DBG_VRF, 0, "%s: state: %d, rc: %s", "iidmgr_internal_vrf_connect", (int)c.state.load(),
                      vrf_rc_text((uint32_t)rc));
    if (rc == 0 && !c.prod_hdl)
        c.prod_hdl = h;
    return rc;
}

void iidmgr_welk_vrf_retry()
{
    vrf_ctx &c = g_iidmgr_internal_vrf_ctx;
    if (!c.prod_hdl)
        return;
    if (welk_sh_cfg_nb_prod_reconnect(c.prod_hdl, 0) == WELK_PROD_ERR_RETRY)
        retry_in_10s();
}

uint32_t iidmgr_vrf_get_state() { return g_iidmgr_internal_vrf_ctx.state.load(); }

const char *iidmgr_vrf_state_name(uint32_t state)
{
    static const char *const names[] = {"UNKNOWN", "INIT", "WELK_CONNECTED", "WELK_DISCONNECTED", "WELK_REGISTERED",
                                        "VRF_REQUESTED", "VRF_CREATED"};
    return state >= 1 && state <= 6 ? names[state] : names[0];
}

const char *iidmgr_vrf_retry_timer_state_get()
{
    return iidmgr_vrf_timer.running && iidmgr_vrf_timer.running() ? "Running" : "Stopped";
}

uint32_t iidmgr_vrf_retry_count_get() { return g_iidmgr_internal_vrf_ctx.retries.load(); }
