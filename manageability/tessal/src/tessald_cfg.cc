// Verifiers and appliers of the daemon's configuration subtree, the data-store
// connection that registers them, and host-name tracking.
#include "tessald_cfg.h"
#include "tessald_cfg_open.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "aaa_lib.h"
#include "brevo_vrf.h"
#include "dravo_tuple.h"
#include "event_conn.h"
#include "hostname_notify.h"
#include "plat_root.h"
#include "vesk_inet.h"

namespace {

constexpr int kRefuse = 22;
constexpr uint32_t kMaxAddrs = 32;

mdt_cfg_ctx_t tessald_cfg_ctx;
dravo_conn_t dravo_conn_gl;
dravo_reg_t g_cfg_reg;
uint64_t g_hostname_hdl;

bool is_set(const dravo_change_t *c)
{
    return c->flags & (DRAVO_EVENT_CREATE | DRAVO_EVENT_SET);
}

bool is_delete(const dravo_change_t *c)
{
    return c->flags & DRAVO_EVENT_DELETE;
}

tessal_infra_context_t *infra(void *ctx)
{
    return static_cast<tessal_infra_context_t *>(ctx);
}

// The change's text value, or null (absent, not a text, or no terminating
// zero within the value).
const char *text_of(const dravo_change_t *c)
{
    if (!c->value || c->value_len == 0 || c->type != DRAVO_ITEM_DATATYPE_STRING)
        return nullptr;
    const char *s = static_cast<const char *>(c->value);
    return memchr(s, 0, c->value_len) ? s : nullptr;
}

bool u32_of(const dravo_change_t *c, uint32_t *v)
{
    if (!c->value || c->value_len != 4)
        return false;
    memcpy(v, c->value, 4);
    return true;
}

// A sibling leaf under the subtree exists (a failed read counts as absent).
bool leaf_exists(const char *rel)
{
    if (!dravo_conn_gl)
        return false;
    int32_t type = 0;
    void *v = nullptr;
    uint32_t len = 0;
    zumet st = dravo_item_get(dravo_conn_gl, rel, &type, &v, &len, 0);
    free(v);
    return st == 0;
}

int refuse(char **msg, int *accept, const char *text)
{
    *accept = 0;
    if (msg)
        *msg = strdup(text);
    return kRefuse;
}

// Unpacks a tuple of up to 32 texts into t (each malloc'd or null).
zumet unpack_addrs(const dravo_change_t *c, char *t[kMaxAddrs])
{
    std::string fmt;
    for (uint32_t i = 0; i < kMaxAddrs; i++)
        fmt += "%s";
#define A(i) &t[i]
    return tuple_unpack(c->value, c->value_len, fmt.c_str(), A(0), A(1), A(2), A(3), A(4), A(5), A(6), A(7), A(8),
                        A(9), A(10), A(11), A(12), A(13), A(14), A(15), A(16), A(17), A(18), A(19), A(20), A(21),
                        A(22), A(23), A(24), A(25), A(26), A(27), A(28), A(29), A(30), A(31));
#undef A
}

void free_addrs(char *t[kMaxAddrs])
{
    for (uint32_t i = 0; i < kMaxAddrs; i++) {
        free(t[i]);
        t[i] = nullptr;
    }
}

bool number_item(uint32_t item)
{
    switch (item) {
    case 1: case 5: case 7: case 36: case 38: case 40: case 46: case 101: case 118: case 131:
        return true;
    default:
        return false;
    }
}

bool text_item(uint32_t item)
{
    switch (item) {
    case 32: case 42: case 44: case 48: case 50: case 52: case 113: case 114:
        return true;
    default:
        return false;
    }
}

int router_type_counts_port(int rt)
{
    return rt == 13 || rt == 14 || rt == 17 || rt == 20 || rt == 21;
}

// "[addr]:port" (family 10) or "addr:port" (family 2).
int tessald_cfg_grpc_tunnel_dest_str(const mdt_cfg_keys_t *keys, char *buf, size_t len)
{
    const char *addr = keys && keys->count >= 1 && keys->text[0] ? keys->text[0] : "";
    uint32_t port = keys && keys->count >= 2 ? keys->num[1] : 0;
    if (strchr(addr, ':')) {
        snprintf(buf, len, "[%s]:%u", addr, port);
        return 10;
    }
    snprintf(buf, len, "%s:%u", addr, port);
    return 2;
}

void intf_state_text(const char *intf, int family, char *out, size_t len, bool reg, void *ctx);

void tessald_im_notufy_fn(void *ctx, const char *intf, int family)
{
    char state[256];
    intf_state_text(intf, family, state, sizeof state, false, ctx);
    vesk_trace(VeskInfo, "Tessal-INFO:%s Interface %s address %s", __func__, intf, state);
    tessald_slot1(infra(ctx), TESSALD_ITEM_TUNNEL_SRC_INTF_UPDATE, static_cast<uint32_t>(family), intf, state);
}

void intf_state_text(const char *intf, int family, char *out, size_t len, bool reg, void *ctx)
{
    uint32_t v4 = 0;
    uint8_t v6[16] = {};
    char vrf[128] = "";
    int up = 0;
    mdt_im_lookup_and_register(intf, reg ? tessald_im_notufy_fn : nullptr, ctx, &v4, v6, vrf, sizeof vrf, &up);
    if (!up)
        vesk_trace(VeskInfo, "Tessal-INFO:%s Source Interface %s (%s) not UP", __func__, intf, vrf);
    static const uint8_t zero[16] = {};
    char addr[INET6_ADDRSTRLEN] = "";
    if (family == 10 && memcmp(v6, zero, 16) != 0)
        inet_ntop(AF_INET6, v6, addr, sizeof addr);
    else if (v4 != 0)
        inet_ntop(AF_INET, &v4, addr, sizeof addr);
    snprintf(out, len, "%s#%s#%s#%s", intf, addr, vrf, up ? "up" : "down");
}

int tessald_hostname_notify_fn(const char *name, void *arg)
{
    auto *ctx = infra(arg);
    if (!ctx)
        return 0;
    snprintf(ctx->hostname, sizeof ctx->hostname, "%s", name ? name : "kelvo-vesk");
    if (!ctx->slot13)
        return 0;
    return reinterpret_cast<int (*)(const char *)>(ctx->slot13)(ctx->hostname);
}

void tessald_hostname_tracker_init(tessal_infra_context_t *ctx)
{
    if (g_hostname_hdl)
        return;
    snprintf(ctx->hostname, sizeof ctx->hostname, "%s", "kelvo-vesk");
    int rc = hostname_register_notification(static_cast<event_mgr_t *>(ctx->evm), tessald_hostname_notify_fn, ctx,
                                            &g_hostname_hdl);
    if (rc != 0 || !g_hostname_hdl)
        vesk_trace(VeskErr, "Tessal-ERR:%s hostname_register_notification failed - err %d, hndl %lu", __func__, rc,
                   static_cast<unsigned long>(g_hostname_hdl));
}

void trace_failed(const char *call, zumet st)
{
    vesk_trace(VeskErr, "Tessal-ERR: %s failed, error %s", call, dravo_strerror(st));
}

// Binds the configuration connection and registers the subtree on it; a
// failed call skips the rest and leaves no connection (null back).
dravo_conn_t cfg_bind_and_register(const tessald::CfgOpenCalls &calls, tessal_infra_context_t *ctx, int *coid)
{
    dravo_conn_t conn = nullptr;
    zumet st = calls.bind(&conn, &tessald_cfg_ctx);
    if (st != 0) {
        trace_failed("dravo_bind", st);
        return nullptr;
    }
    dravo_vrfn_fns_t *fns = nullptr;
    st = calls.fns_init(&fns, tessal_mdt_cfg_verify_func, tessal_mdt_cfg_apply_func, tessal_mdt_cfg_abort_func);
    if (st != 0) {
        trace_failed("dravo_vrfn_fns_init", st);
        calls.unbind(conn);
        return nullptr;
    }
    const char *paths[] = {"tessal/ord_A/grpc/"};
    st = calls.register_verification(conn, paths, 1, 7, fns, ctx->evm, &tessald_cfg_ctx, 100, 21, &g_cfg_reg);
    dravo_vrfn_fns_free(fns);  // the registration keeps a copy
    if (st != 0) {
        trace_failed("dravo_register_verification4", st);
        calls.unbind(conn);
        return nullptr;
    }
    st = calls.replay(conn, paths[0], &tessald_cfg_ctx);
    if (st != 0)
        trace_failed("initial configuration", st);
    st = calls.conn_to_coid(conn, coid);
    if (st != 0) {
        trace_failed("dravo_conn_to_coid", st);
        *coid = -1;
        return conn;
    }
    vesk_trace(VeskConf, "Tessal-CONF:%s dravo bind/registration successful", "cfg_evc_open");
    return conn;
}

int cfg_evc_open(void *arg)
{
    return tessald::cfg_open_with(tessald::cfg_open_platform_calls(), infra(arg));
}

void cfg_evc_close(event_conn_t *, unsigned, void *)
{
    vesk_trace(VeskConf, "Tessal-CONF:%s cfg_evc_close is called", __func__);
}

}  // namespace

namespace tessald {

const CfgOpenCalls &cfg_open_platform_calls()
{
    static const CfgOpenCalls calls = {tessald_oc_edm_init, tessal_mdt_dravo_bind, tessal_mdt_dravo_unbind,
                                       dravo_vrfn_fns_init, dravo_register_verification4, tessal_mdt_cfg_replay,
                                       dravo_conn_to_coid, tessald_aaa_dravo_bind_and_register};
    return calls;
}

int cfg_open_with(const CfgOpenCalls &calls, tessal_infra_context_t *ctx)
{
    tessald_cfg_ctx = {2, tessald_cfg_notify_fn, ctx, &tessald_cfg_bgen_data};
    // The overlay is optional: the configuration goes on without it.
    uint32_t overlay = calls.overlay_init(ctx->evm);
    int coid = -1;
    dravo_conn_t conn = cfg_bind_and_register(calls, ctx, &coid);
    zumet st = static_cast<zumet>(calls.aaa_bind(ctx->evm, ctx));
    if (st != 0) {
        trace_failed("dravo_bind for AAA", st);
        if (conn)
            calls.unbind(conn);
        vesk_trace(VeskErr, "Tessal-ERR:%s encountered error %s", "cfg_evc_open", dravo_strerror(st));
        return coid;
    }
    if (!conn) {
        vesk_trace(VeskConf, "Tessal-CONF:%s dravo_conn is NULL", "cfg_evc_open");
        return coid;
    }
    // A reopen replaces the connection of the lost broker channel.
    if (dravo_conn_gl && dravo_conn_gl != conn)
        calls.unbind(dravo_conn_gl);
    dravo_conn_gl = conn;
    // A broker that came back between the overlay and the binds above would
    // leave the overlay out until the next reopen, which then never comes.
    if (overlay != 0 && coid >= 0)
        calls.overlay_init(ctx->evm);
    return coid;
}

dravo_conn_t cfg_conn()
{
    return dravo_conn_gl;
}

}  // namespace tessald

extern "C" {

int tessald_cfg_init(tessal_infra_context_t *ctx)
{
    event_conn_t *ec = nullptr;
    zumet st = event_conn_create(&ec, static_cast<event_mgr_t *>(ctx->evm), cfg_evc_open, ctx, 2);
    if (st != 0) {
        vesk_trace(VeskErr, "Tessal-ERR: %s failed, error %s", "event_conn_create", strerror(static_cast<int>(st)));
        return static_cast<int>(st);
    }
    // The broker may be restarted: the connection is opened again by itself.
    event_conn_setretry(ec, 2, 1);
    st = event_conn_notify(ec, EVENT_CONN_DOWN | EVENT_CONN_ERROR, cfg_evc_close);
    if (st != 0) {
        vesk_trace(VeskErr, "Tessal-ERR: %s failed, error %s", "event_conn_notify", strerror(static_cast<int>(st)));
        event_conn_destroy(ec);
        return static_cast<int>(st);
    }
    st = event_conn_open(ec);
    if (st == 0 || st == EVENT_CONN_OPEN_PENDING) {
        vesk_trace(VeskConf, "Tessal-CONF:%s %s: event_conn_open is ok", __func__, "cfg");
    } else {
        vesk_trace(VeskErr, "Tessal-ERR:%s %s: event_conn_open failed, error: %s", __func__, "cfg",
                   strerror(static_cast<int>(st)));
        event_conn_destroy(ec);
        return static_cast<int>(st);
    }
    tessald_hostname_tracker_init(ctx);
    return 0;
}

void close_dravolib(void)
{
    if (dravo_conn_gl) {
        tessal_mdt_dravo_unbind(dravo_conn_gl);
        tessald_aaa_dravo_unbind();
        dravo_conn_gl = nullptr;
        vesk_trace(VeskConf, "Tessal-CONF:%s dravo_unbind", __func__);
    } else {
        vesk_trace(VeskConf, "Tessal-CONF:%s close lib has nothing to close", __func__);
    }
    if (g_hostname_hdl) {
        hostname_unregister_notification(g_hostname_hdl);
        g_hostname_hdl = 0;
    }
}

int tessald_cfg_notify_fn(int type, void *ctx)
{
    switch (type) {
    case 1:
        vesk_trace(VeskConf, "Tessal-CONF: ==Start Processing tessald cfg ==");
        break;
    case 2:
        tessald_slot1(infra(ctx), TESSALD_ITEM_CFG_DONE, 0, nullptr, nullptr);
        vesk_trace(VeskConf, "Tessal-CONF: ==Processing cfg done==");
        break;
    case 3:
        tessald_slot1(infra(ctx), TESSALD_ITEM_PROC_EXIT_CHECK, 0, nullptr, nullptr);
        break;
    case 4:
        tessald_slot1(infra(ctx), TESSALD_ITEM_PROC_KEEP_RUNNING, 0, nullptr, nullptr);
        break;
    default:
        break;
    }
    return 0;
}

int tessald_conf_apply_item(const dravo_change_t *chg, void *arg, const mdt_cfg_keys_t *, uint32_t item)
{
    vesk_trace(VeskInfo, "Tessal-INFO:%s Tessald configuration applying item: %u", __func__, item);
    auto *ctx = infra(arg);
    if (!ctx) {
        vesk_trace(VeskErr, "Tessal-ERR:%s no ctx passed in config port", __func__);
        abort();
    }
    if (!ctx->slot[0]) {
        vesk_trace(VeskErr, "Tessal-ERR:%s Panic, cfg notify func is NULL", __func__);
        abort();
    }
    int result = 0;
    uint32_t value = 0;
    const char *text = nullptr;
    if (number_item(item)) {
        u32_of(chg, &value);
        if (item == 1 && value <= 57343 && router_type_counts_port(platform_get_router_type()))
            tessald_kelvomsg_port_range(value);
    } else if (text_item(item)) {
        text = is_delete(chg) ? nullptr : text_of(chg);
        if (item == 32 || item == 48 || item == 50 || item == 52)
            vesk_trace(VeskConf, "Tessal-CONF:%s value %s for item %u", __func__, text ? text : "", item);
    } else if (item == 11) {
        const char *af = text_of(chg);
        if (af && strcmp(af, "ipv4") == 0)
            value = 1;
        else if (af && strcmp(af, "ipv6") == 0)
            value = 2;
        else if (af && strcmp(af, "dual") == 0)
            value = 3;
        else
            vesk_trace(VeskErr, "Tessal-ERR:%s Not handled address family value", __func__);
    } else if (item == 13) {
        text = text_of(chg);
        vesk_trace(VeskConf, "Tessal-CONF:%s Calling trustpoint set, tp %p", __func__, static_cast<const void *>(text));
        int rc = tessald_cepki_dravo_bind_and_register(text, ctx->evm, ctx);
        if (rc != 0) {
            vesk_trace(VeskErr, "Tessal-ERR: %s failed, error %s", "dravo_bind for cepki",
                       dravo_strerror(static_cast<zumet>(rc)));
            result = rc;
        }
    } else if (item == 14) {
        int rc = tessald_cepki_dravo_unbind();
        if (rc != 0) {
            vesk_trace(VeskErr, "Tessal-ERR: %s failed, error %s", "dravo_unbind for cepki",
                       dravo_strerror(static_cast<zumet>(rc)));
            result = rc;
        }
    } else if (item == 120) {
        char *t[kMaxAddrs] = {};
        zumet st = unpack_addrs(chg, t);
        if (st != 0) {
            vesk_trace(VeskErr, "Tessal-ERR:%s Error unpacking ip address tuple", __func__);
            result = static_cast<int>(st);
        }
        uint32_t count = 0;
        while (count < kMaxAddrs && t[count] && *t[count]) {
            vesk_trace(VeskInfo, "Tessal_INFO: Address: %s", t[count]);
            count++;
        }
        vesk_trace(VeskConf, "Tessal-CONF:%s %s: CfgOper %u, %s = %u", __func__, chg->path, item, "count", count);
        tessald_slot1(ctx, item, count, t, nullptr);
        free_addrs(t);
        return result;
    }
    vesk_trace(VeskConf, "Tessal-CONF:%s %s: CfgOper %u, %s = %u", __func__, chg->path, item, "value", value);
    tessald_slot1(ctx, item, value, text, nullptr);
    vesk_trace(VeskConf, "Tessal-CONF:%s item %u applied", __func__, item);
    return result;
}

int tessald_cfg_apply_common(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys, uint32_t set_code,
                             uint32_t del_code)
{
    if (is_set(chg))
        return tessald_conf_apply_item(chg, ctx, keys, set_code);
    if (is_delete(chg))
        return tessald_conf_apply_item(chg, ctx, keys, del_code);
    vesk_trace(VeskErr, "Tessal-ERR:%s Unexpected apply event: %u", __func__, chg->flags);
    return 0;
}

// ---- Appliers ----

#define PLAIN_APPLIER(fn, set_code, del_code)                                          \
    int fn(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys)           \
    {                                                                                  \
        if (is_set(chg))                                                               \
            return tessald_conf_apply_item(chg, ctx, keys, set_code);                  \
        if (is_delete(chg))                                                            \
            return tessald_conf_apply_item(chg, ctx, keys, del_code);                  \
        vesk_trace(VeskErr, "Tessal-ERR:%s Not handled config event", __func__);       \
        return 0;                                                                      \
    }

PLAIN_APPLIER(tessald_cfg_apply_mutual, 34, 35)
PLAIN_APPLIER(tessald_cfg_apply_trustpoint, 13, 14)
PLAIN_APPLIER(tessald_cfg_apply_certauth, 54, 55)
PLAIN_APPLIER(tessald_cfg_apply_lport, 1, 2)
PLAIN_APPLIER(tessald_cfg_apply_vrf, 32, 33)
PLAIN_APPLIER(tessald_cfg_apply_aaa_authorize, 50, 51)
PLAIN_APPLIER(tessald_cfg_apply_aaa_authenticate, 52, 53)
PLAIN_APPLIER(tessald_cfg_apply_certid, 48, 49)
PLAIN_APPLIER(tessald_cfg_apply_name, 113, 114)
PLAIN_APPLIER(tessald_cfg_apply_address_family, 11, 12)
PLAIN_APPLIER(tessald_cfg_apply_maxreq, 5, 6)
PLAIN_APPLIER(tessald_cfg_apply_pureq, 7, 8)
PLAIN_APPLIER(tessald_cfg_apply_max_streams, 36, 37)
PLAIN_APPLIER(tessald_cfg_apply_max_streams_per_user, 38, 39)
PLAIN_APPLIER(tessald_cfg_apply_tls_cipher_default, 40, 41)
PLAIN_APPLIER(tessald_cfg_apply_tls_cipher_disable, 42, 43)
PLAIN_APPLIER(tessald_cfg_apply_tls_cipher_enable, 44, 45)
PLAIN_APPLIER(tessald_cfg_apply_dscp, 46, 47)
PLAIN_APPLIER(tessald_cfg_apply_min_ka_intvl, 101, 102)
PLAIN_APPLIER(tessald_cfg_apply_memory_limit, 131, 132)
PLAIN_APPLIER(tessald_cfg_apply_tlsv1disable, 115, 116)
PLAIN_APPLIER(tessald_cfg_apply_laddr, 120, 121)
PLAIN_APPLIER(tessald_cfg_apply_ttl, 118, 119)

int tessald_cfg_apply_enter(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys)
{
    return tessald_cfg_apply_common(chg, ctx, keys, 0, 15);
}

int tessald_cfg_apply_notls(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys)
{
    vesk_trace(VeskConf, "Tessal-CONF:%s %s", __func__, is_delete(chg) ? "notls unset" : "notls set");
    return tessald_cfg_apply_common(chg, ctx, keys, 10, 9);
}

int tessald_cfg_apply_local_conn(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys)
{
    vesk_trace(VeskConf, "Tessal-CONF:%s %s", __func__, is_delete(chg) ? "unix socket disabled" : "unix socket enabled");
    return tessald_cfg_apply_common(chg, ctx, keys, 111, 112);
}

int tessald_cfg_apply_srte_policy_service(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys)
{
    bool del = is_delete(chg);
    vesk_trace(VeskConf, "Tessal-CONF:%s sr-te policy-service config is being %s", __func__,
               del ? "removed" : "applied");
    return tessald_conf_apply_item(chg, ctx, keys, del ? 123 : 122);
}

int tessald_cfg_apply_tls(const dravo_change_t *chg, void *, const mdt_cfg_keys_t *)
{
    vesk_trace(VeskConf, "Tessal-CONF:%s %s", __func__,
               is_delete(chg) ? "Deprecated item DELETE" : "Deprecated item SET/CREATE");
    return 0;
}

int tessald_cfg_apply_sl_enter(const dravo_change_t *chg, void *, const mdt_cfg_keys_t *)
{
    vesk_trace(VeskConf, "Tessal-CONF:%s service-layer config is %s", __func__, is_delete(chg) ? "removed" : "applied");
    return 0;
}

int tessald_cfg_apply_sr_enable(const dravo_change_t *chg, void *, const mdt_cfg_keys_t *)
{
    vesk_trace(VeskConf, "Tessal-CONF:%s segment-routing config is %s", __func__, is_delete(chg) ? "removed" : "applied");
    return 0;
}

int tessald_cfg_apply_srte_enable(const dravo_change_t *chg, void *, const mdt_cfg_keys_t *)
{
    vesk_trace(VeskConf, "Tessal-CONF:%s sr-te config is %s", __func__, is_delete(chg) ? "removed" : "applied");
    return 0;
}

// ---- Tunnel appliers ----

int tessald_cfg_apply_grpc_tunnel_dest_enter(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys)
{
    char dest[128];
    int family = tessald_cfg_grpc_tunnel_dest_str(keys, dest, sizeof dest);
    if (is_set(chg))
        tessald_slot1(infra(ctx), 103, static_cast<uint32_t>(family), dest, nullptr);
    else if (is_delete(chg))
        tessald_slot1(infra(ctx), 104, 0, dest, nullptr);
    else
        vesk_trace(VeskErr, "Tessal-ERR:%s Not handled config event", __func__);
    return 0;
}

int tessald_cfg_apply_grpc_tunnel_vrf(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys)
{
    char dest[128];
    int family = tessald_cfg_grpc_tunnel_dest_str(keys, dest, sizeof dest);
    if (is_set(chg))
        tessald_slot1(infra(ctx), 105, static_cast<uint32_t>(family), dest, text_of(chg));
    else if (is_delete(chg))
        tessald_slot1(infra(ctx), 106, static_cast<uint32_t>(family), dest, nullptr);
    else
        vesk_trace(VeskErr, "Tessal-ERR:%s Not handled config event", __func__);
    return 0;
}

int tessald_cfg_apply_grpc_tunnel_src_intf(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys)
{
    char dest[128];
    int family = tessald_cfg_grpc_tunnel_dest_str(keys, dest, sizeof dest);
    if (is_set(chg)) {
        const char *intf = text_of(chg);
        char state[256];
        intf_state_text(intf ? intf : "", family, state, sizeof state, true, ctx);
        tessald_slot1(infra(ctx), 107, static_cast<uint32_t>(family), dest, state);
    } else if (is_delete(chg)) {
        tessald_slot1(infra(ctx), 108, static_cast<uint32_t>(family), dest, "");
    } else {
        vesk_trace(VeskErr, "Tessal-ERR:%s Not handled config event", __func__);
    }
    return 0;
}

int tessald_cfg_apply_grpc_tunnel_target(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys)
{
    char dest[128];
    int family = tessald_cfg_grpc_tunnel_dest_str(keys, dest, sizeof dest);
    if (is_set(chg))
        tessald_slot1(infra(ctx), 110, static_cast<uint32_t>(family), dest, text_of(chg));
    else if (is_delete(chg))
        tessald_slot1(infra(ctx), 110, static_cast<uint32_t>(family), dest, nullptr);
    else
        vesk_trace(VeskErr, "Tessal-ERR:%s Not handled config event", __func__);
    return 0;
}

int tessald_cfg_apply_grpc_tunnel_addr_family(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys)
{
    char dest[200];
    tessald_cfg_grpc_tunnel_dest_str(keys, dest, sizeof dest);
    uint32_t v = 0;
    if (is_set(chg)) {
        u32_of(chg, &v);
        tessald_slot1(infra(ctx), 124, v, dest, nullptr);
    } else {
        tessald_slot1(infra(ctx), 125, 0, dest, nullptr);
    }
    return 0;
}

int tessald_cfg_apply_grpc_tunnel_src_virtual_ip(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys)
{
    char dest[200];
    tessald_cfg_grpc_tunnel_dest_str(keys, dest, sizeof dest);
    uint32_t set_code, del_code;
    if (strstr(chg->path, "source/ipv4")) {
        set_code = 126;
        del_code = 127;
    } else if (strstr(chg->path, "source/ipv6")) {
        set_code = 128;
        del_code = 129;
    } else {
        return 0;
    }
    if (is_set(chg))
        tessald_slot1(infra(ctx), set_code, 0, dest, nullptr);
    else if (is_delete(chg))
        tessald_slot1(infra(ctx), del_code, 0, dest, nullptr);
    else
        vesk_trace(VeskErr, "Tessal-ERR:%s Not handled config event", __func__);
    return 0;
}

// ---- Verifiers ----

int tessald_cfg_verify_enter(const dravo_change_t *chg, char **, int *accept, void *arg, const mdt_cfg_keys_t *)
{
    auto *ctx = infra(arg);
    if (!ctx) {
        vesk_trace(VeskErr, "Tessal-ERR: no ctx passed in config port");
        abort();
    }
    if (!ctx->slot[0]) {
        vesk_trace(VeskErr, "Tessal-ERR: Panic, cfg notify func is NULL");
        abort();
    }
    *accept = 1;
    if (is_delete(chg)) {
        start_guard(2);
        tessald_slot1(ctx, TESSALD_ITEM_CFG_ROOT_VERIFY, 0, nullptr, nullptr);
        stop_guard();
    }
    return 0;
}

int tessald_cfg_verify_tls(const dravo_change_t *, char **msg, int *accept, void *, const mdt_cfg_keys_t *)
{
    *accept = 1;
    if (leaf_exists("tessal/ord_A/grpc/notls")) {
        vesk_trace(VeskInfo, "Tessal-INFO:%s Remove 'grpc no-tls' first!", __func__);
        return refuse(msg, accept, "Remove grpc no-tls first!\n");
    }
    return 0;
}

int tessald_cfg_verify_notls(const dravo_change_t *, char **msg, int *accept, void *, const mdt_cfg_keys_t *)
{
    *accept = 1;
    if (leaf_exists("tessal/ord_A/grpc/tls/enable"))
        return refuse(msg, accept, "Remove grpc tls first!\n");
    if (leaf_exists("tessal/ord_A/grpc/tls/mutual"))
        return refuse(msg, accept, "Remove grpc tls mutual first!\n");
    if (leaf_exists("tessal/ord_A/grpc/tls/trustpoint"))
        return refuse(msg, accept, "Remove grpc trustpoint first!\n");
    if (leaf_exists("tessal/ord_A/grpc/certauth"))
        return refuse(msg, accept, "Remove grpc certauth first!\n");
    return 0;
}

static int needs_running(const dravo_change_t *chg, char **msg, int *accept)
{
    *accept = 0;
    if (is_delete(chg) || leaf_exists("tessal/ord_A/grpc/running")) {
        *accept = 1;
        return 0;
    }
    return refuse(msg, accept, "Need to enable GRPC first\n");
}

int tessald_cfg_verify_lport(const dravo_change_t *chg, char **msg, int *accept, void *, const mdt_cfg_keys_t *)
{
    return needs_running(chg, msg, accept);
}

int tessald_cfg_verify_name(const dravo_change_t *chg, char **msg, int *accept, void *, const mdt_cfg_keys_t *)
{
    return needs_running(chg, msg, accept);
}

int tessald_cfg_verify_min_ka_intvl(const dravo_change_t *chg, char **msg, int *accept, void *,
                                    const mdt_cfg_keys_t *)
{
    return needs_running(chg, msg, accept);
}

int tessald_cfg_verify_local_conn(const dravo_change_t *chg, char **msg, int *accept, void *, const mdt_cfg_keys_t *)
{
    return needs_running(chg, msg, accept);
}

int tessald_cfg_verify_vrf(const dravo_change_t *chg, char **, int *accept, void *, const mdt_cfg_keys_t *)
{
    *accept = 1;
    const char *vrf = text_of(chg);
    if (!vrf)
        return is_delete(chg) ? 0 : kRefuse;
    char nns[64];
    uint32_t rc = brevo_translator_vesk_vrf_to_nns(vrf, nns, sizeof nns);
    if (rc != 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s vrf %s to nns failed 0x%x", __func__, vrf, rc);
        return static_cast<int>(rc);
    }
    if (is_set(chg)) {
        std::string p = std::string("/var/run/netns/") + nns;
        char host[PLAT_PATH_MAX];
        struct stat sb;
        if (plat_path(p.c_str(), host, sizeof host) != 0 || stat(host, &sb) != 0)
            vesk_trace(VeskErr, "Tessal-ERR:%s file(%s) does not exist", __func__, p.c_str());
    }
    return 0;
}

int tessald_cfg_verify_grpc_tunnel_vrf(const dravo_change_t *chg, char **msg, int *accept, void *ctx,
                                       const mdt_cfg_keys_t *keys)
{
    return tessald_cfg_verify_vrf(chg, msg, accept, ctx, keys);
}

static int verify_methodlist(const dravo_change_t *chg, char **msg, int *accept, const char *service,
                             const char *type, const char *null_msg)
{
    *accept = 1;
    if (is_delete(chg))
        return 0;
    const char *name = text_of(chg);
    if (!name)
        return refuse(msg, accept, null_msg);
    int rc = aaa_util_lookup_methodlist(service, type, name);
    if (rc != 0) {
        refuse(msg, accept, "AAA methodlist is undefined");
        tessald_kelvomsg_list_undefined(name);
        return rc;
    }
    return 0;
}

int tessald_cfg_verify_aaa_authorize(const dravo_change_t *chg, char **msg, int *accept, void *,
                                     const mdt_cfg_keys_t *)
{
    return verify_methodlist(chg, msg, accept, "authorization", "exec", "AAA methodlist name was NULL");
}

int tessald_cfg_verify_aaa_authenticate(const dravo_change_t *chg, char **msg, int *accept, void *,
                                        const mdt_cfg_keys_t *)
{
    return verify_methodlist(chg, msg, accept, "authentication", "login",
                             "AAA authenticate methodlist name was NULL");
}

int tessald_cfg_verify_certid(const dravo_change_t *chg, char **msg, int *accept, void *arg, const mdt_cfg_keys_t *)
{
    *accept = 1;
    auto *ctx = infra(arg);
    if (!is_set(chg) || !ctx || !ctx->slot[8])
        return 0;
    auto verify = reinterpret_cast<int (*)(uint64_t, uint64_t, const void *, const char *)>(ctx->slot[8]);
    if (verify(48, 0, text_of(chg), nullptr) == 0)
        return refuse(msg, accept, "Invalid Certificate ID\n");
    return 0;
}

// The sibling limit as a number; false when it cannot be read.
static bool read_limit(const char *rel, uint32_t *v)
{
    if (!dravo_conn_gl)
        return false;
    int32_t type = DRAVO_ITEM_DATATYPE_UINT32;
    void *val = nullptr;
    uint32_t len = 0;
    zumet st = dravo_item_get(dravo_conn_gl, rel, &type, &val, &len, 0);
    bool ok = st == 0 && val && len == 4;
    if (ok)
        memcpy(v, val, 4);
    free(val);
    if (!ok)
        vesk_trace(VeskErr, "Tessal-ERR:%s dravo item get failed with rc %s", __func__, dravo_strerror(st));
    return ok;
}

int tessald_cfg_verify_maxreq(const dravo_change_t *chg, char **msg, int *accept, void *, const mdt_cfg_keys_t *)
{
    *accept = 1;
    uint32_t total, per_user;
    if (!u32_of(chg, &total) || !read_limit("tessal/ord_A/grpc/max-request-per-user", &per_user))
        return 0;
    if (total < per_user)
        return refuse(msg, accept, "Max-request-total less than max-request-per-user");
    return 0;
}

int tessald_cfg_verify_pureq(const dravo_change_t *chg, char **msg, int *accept, void *, const mdt_cfg_keys_t *)
{
    *accept = 1;
    uint32_t total, per_user;
    if (!u32_of(chg, &per_user) || !read_limit("tessal/ord_A/grpc/max-request-total", &total))
        return 0;
    if (per_user > total)
        return refuse(msg, accept, "Max-request-per-user greater than max-request-total");
    return 0;
}

static int verify_ciphers(const dravo_change_t *chg, char **msg, int *accept)
{
    *accept = 1;
    if (!is_set(chg))
        return 0;
    char *why = nullptr;
    if (tls_cipher_verify(text_of(chg), &why) != 0)
        return 0;
    *accept = 0;
    *msg = why ? why : strdup("Invalid cipher list");
    return kRefuse;
}

int tessald_cfg_verify_tls_cipher_disable(const dravo_change_t *chg, char **msg, int *accept, void *,
                                          const mdt_cfg_keys_t *)
{
    return verify_ciphers(chg, msg, accept);
}

int tessald_cfg_verify_tls_cipher_enable(const dravo_change_t *chg, char **msg, int *accept, void *,
                                         const mdt_cfg_keys_t *)
{
    return verify_ciphers(chg, msg, accept);
}

#define ACCEPT_ALL(fn)                                                                             \
    int fn(const dravo_change_t *, char **, int *accept, void *, const mdt_cfg_keys_t *)           \
    {                                                                                              \
        *accept = 1;                                                                               \
        return 0;                                                                                  \
    }

ACCEPT_ALL(tessald_cfg_verify_memory_limit)
ACCEPT_ALL(tessald_cfg_verify_tlsv1disable)
ACCEPT_ALL(tessald_cfg_verify_sl_enter)
ACCEPT_ALL(tessald_cfg_verify_sr_enable)
ACCEPT_ALL(tessald_cfg_verify_srte_enable)
ACCEPT_ALL(tessald_cfg_verify_srte_policy_service)
ACCEPT_ALL(tessald_cfg_verify_grpc_tunnel_addr_family)
ACCEPT_ALL(tessald_cfg_verify_grpc_tunnel_src_intf)
ACCEPT_ALL(tessald_cfg_verify_grpc_tunnel_target)
ACCEPT_ALL(tessald_cfg_verify_grpc_tunnel_src_virtual_ip)

int tessald_cfg_verify_grpc_tunnel_dest_enter(const dravo_change_t *, char **msg, int *accept, void *arg,
                                              const mdt_cfg_keys_t *keys)
{
    auto *ctx = infra(arg);
    *accept = 1;
    if (!ctx || !ctx->slot[0]) {
        vesk_trace(VeskErr, "Tessal-ERR:%s Panic, cfg notify func is NULL", __func__);
        return refuse(msg, accept, "tessald process not ready");
    }
    const char *addr = keys && keys->count >= 1 && keys->text[0] ? keys->text[0] : "";
    struct in_addr a4;
    int rc = inet_pton(AF_INET, addr, &a4);
    if (rc < 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s Destination %s with errno %d", __func__, addr, errno);
        return refuse(msg, accept, "Invalid destination");
    }
    if (rc == 1) {
        if (a4.s_addr == 0 || a4.s_addr == 0xffffffffu) {
            *msg = strdup("Invalid IPv4 address");
            return kRefuse;
        }
        return 0;
    }
    struct in6_addr a6;
    rc = inet_pton(AF_INET6, addr, &a6);
    if (rc < 0)
        return refuse(msg, accept, "Invalid destination");
    if (rc == 1 && ipv6_martian(a6.s6_addr)) {
        *msg = strdup("Invalid IPv6 address");
        return kRefuse;
    }
    return 0;
}

int tessald_cfg_verify_laddr(const dravo_change_t *chg, char **msg, int *accept, void *, const mdt_cfg_keys_t *)
{
    *accept = 0;
    if (is_delete(chg)) {
        vesk_trace(VeskInfo, "Tessal-INFO:%s Deletion of listen address list verified.", __func__);
        *accept = 1;
        return 0;
    }
    char *t[kMaxAddrs] = {};
    if (unpack_addrs(chg, t) != 0)
        return refuse(msg, accept, "Error unpacking ip address tuple");
    std::string err;
    for (uint32_t i = 0; i < kMaxAddrs && t[i] && *t[i]; i++) {
        const char *a = t[i];
        unsigned char buf[16];
        int family = 0;
        if (inet_pton(AF_INET, a, buf) == 1)
            family = AF_INET;
        else if (inet_pton(AF_INET6, a, buf) == 1)
            family = AF_INET6;
        if (!family) {
            err = std::string("Error determining ip address family: ") + a;
            break;
        }
        vesk_trace(VeskInfo, "Tessal_INFO: Address: %s is of family %d", a, family);
        for (uint32_t j = 0; j < i; j++)
            if (strcmp(t[j], a) == 0)
                err = std::string("A duplicate address was found: ") + a;
        const char *why = nullptr;
        if (family == AF_INET) {
            uint32_t v;
            memcpy(&v, buf, 4);
            if (v == 0xffffffffu)
                why = "Given ipv4 address is limited broadcast: ";
            else if (ipv4_is_bad_class(v))
                why = "Given ipv4 address is bad class: ";
            else if (buf[0] >= 224 && buf[0] <= 239)
                why = "Given ipv4 address is multicast: ";
        } else {
            static const unsigned char zero[16] = {};
            static const unsigned char loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
            if (memcmp(buf, zero, 16) == 0)
                why = "Given ipv6 address is unspecified: ";
            else if (memcmp(buf, loop, 16) == 0)
                why = "Given ipv6 address is loopback: ";
            else if (buf[0] == 0xfe && (buf[1] & 0xc0) == 0x80)
                why = "Given ipv6 address is locally linked: ";
            else if (buf[0] == 0xff)
                why = "Given ipv6 address is multicast: ";
        }
        if (why) {
            err = std::string(why) + a;
            break;
        }
    }
    free_addrs(t);
    if (!err.empty()) {
        vesk_trace(VeskErr, "Tessal-ERR:%s %s", __func__, err.c_str());
        *msg = strdup(err.c_str());
        return kRefuse;
    }
    vesk_trace(VeskInfo, "Tessal-INFO:%s Listen address list call verified.", __func__);
    *accept = 1;
    return 0;
}

}  // extern "C"
