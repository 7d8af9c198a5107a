// Data-store notifications of AAA user and server-group changes and of
// certificate changes of the configured trustpoint.
#include <cstdio>
#include <cctype>
#include <cstring>
#include <string>

#include "dravo.h"
#include "tessal_aaa.h"
#include "vesk_trace.h"

namespace {

constexpr uint64_t kItemCredentialsChanged = 100;
constexpr uint64_t kItemTrustpointEvent = 130;
constexpr uint32_t kNoService = 0x8081c200;

dravo_conn_t g_aaa_conn;    // event thread only
dravo_reg_t g_aaa_regs[2];  // event thread only; 0 when none
dravo_conn_t g_cepki_conn;  // event thread only

void call_slot1(void *ctx, uint64_t code, const char *text)
{
    auto *c = static_cast<tessal_infra_context_t *>(ctx);
    if (c && c->slot[0])
        reinterpret_cast<tessal_item_fn>(c->slot[0])(code, 0, text, nullptr);
}

void aaa_notify(dravo_conn_t, void *ctx, const dravo_notif_t *)
{
    call_slot1(ctx, kItemCredentialsChanged, nullptr);
}

void cert_notify(dravo_conn_t, void *ctx, const dravo_notif_t *ev)
{
    const char *what = nullptr;
    if (ev && (ev->flags & DRAVO_EVENT_DELETE))
        what = "delete";
    else if (ev && (ev->flags & (DRAVO_EVENT_SET | DRAVO_EVENT_CREATE)))
        what = "change";
    vesk_trace(VeskConf, "Tessal-CONF: Certificate notification for trustpoint: %s", ev && ev->path ? ev->path : "");
    call_slot1(ctx, kItemTrustpointEvent, what);
}

// Trustpoint names go into a pattern: only plain names are accepted, so
// the pattern matches that trustpoint alone.
bool plain_name(const char *s)
{
    if (!s || !*s)
        return false;
    for (const char *p = s; *p; p++)
        if (!(isalnum(static_cast<unsigned char>(*p)) || *p == '-' || *p == '_'))
            return false;
    return true;
}

}  // namespace

extern "C" void tessald_aaa_notify_fn(dravo_conn_t conn, void *ctx, const dravo_notif_t *ev)
{
    aaa_notify(conn, ctx, ev);
}

extern "C" void tessald_notify_cert_change(dravo_conn_t conn, void *ctx, const dravo_notif_t *ev)
{
    cert_notify(conn, ctx, ev);
}

extern "C" int32_t tessald_aaa_dravo_bind_and_register(void *evm, void *ctx)
{
    zumet rc;
    if (!g_aaa_conn) {
        vesk_trace(VeskConf, "%s", "Tessal-CONF: calling dravo_bind for AAA");
        if ((rc = _dravo_bind(&g_aaa_conn, "/cfg/gl/aaa/", 0)) != 0) {
            g_aaa_conn = nullptr;
            return static_cast<int32_t>(rc ? rc : kNoService);
        }
    }
    // Every open of the configuration connection binds again: the earlier
    // registrations are replaced, not added to.
    for (dravo_reg_t &h : g_aaa_regs)
        if (h) {
            dravo_notification_unregister(g_aaa_conn, h);
            h = 0;
        }
    vesk_trace(VeskConf, "%s", "Tessal-CONF: registering for notification on AAA username");
    rc = _dravo_register_notification(g_aaa_conn, "username/.*/.*/(password|secret)", 6, 1, tessald_aaa_notify_fn, evm,
                                      0, ctx, 0, &g_aaa_regs[0]);
    if (rc == 0) {
        vesk_trace(VeskConf, "%s", "Tessal-CONF: registering for notification on AAA group-server");
        rc = _dravo_register_notification(g_aaa_conn, "group-server/.*", 6, 1, tessald_aaa_notify_fn, evm, 0, ctx, 0,
                                          &g_aaa_regs[1]);
    }
    if (rc != 0) {
        vesk_trace(VeskErr, "%s", "Tessal-ERR: registering for notification failed");
        _dravo_unbind(g_aaa_conn);
        g_aaa_conn = nullptr;
        g_aaa_regs[0] = g_aaa_regs[1] = 0;
    }
    return static_cast<int32_t>(rc);
}

extern "C" int32_t tessald_aaa_dravo_unbind(void)
{
    if (!g_aaa_conn)
        return 0;
    zumet rc = _dravo_unbind(g_aaa_conn);
    g_aaa_conn = nullptr;
    g_aaa_regs[0] = g_aaa_regs[1] = 0;
    return static_cast<int32_t>(rc);
}

extern "C" int32_t tessald_cepki_dravo_unbind(void)
{
    if (!g_cepki_conn)
        return 0;
    vesk_trace(VeskConf, "%s", "Tessal-CONF: Calling dravo_unbind for cepki");
    zumet rc = _dravo_unbind(g_cepki_conn);
    g_cepki_conn = nullptr;
    return static_cast<int32_t>(rc);
}

extern "C" int32_t tessald_cepki_dravo_bind_and_register(const char *tp, void *evm, void *ctx)
{
    tessald_cepki_dravo_unbind();
    if (!plain_name(tp))
        return static_cast<int32_t>(0x40818800);
    vesk_trace(VeskConf, "%s", "Tessal-CONF: Calling dravo_bind for cepki");
    zumet rc = _dravo_bind(&g_cepki_conn, "/oper/crypto-cepki/gl/", 0);
    if (rc != 0) {
        g_cepki_conn = nullptr;
        return static_cast<int32_t>(rc);
    }
    char pattern[256];
    snprintf(pattern, sizeof pattern, "pki/trustpoint/%s/(cert|cert_sig|cert_enc)", tp);
    vesk_trace(VeskConf, "Tessal-CONF: Registering for notification for certificate changes under trustpoint %s",
               pattern);
    dravo_reg_t h;
    rc = _dravo_register_notification(g_cepki_conn, pattern, 6, 1, tessald_notify_cert_change, evm, 0, ctx, 0, &h);
    if (rc != 0) {
        vesk_trace(VeskErr, "Tessal-ERR: Registering for notification failed %s", zumet_strerror(rc));
        _dravo_unbind(g_cepki_conn);
        g_cepki_conn = nullptr;
    }
    return static_cast<int32_t>(rc);
}
