// The `portnvrf` configuration item: verify, apply, and the service queue.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zumet.h"
#include "backend.h"
#include "dravo_tuple.h"
#include "kelvo.h"
#include "plat_sock.h"
#include "ssh_msg.h"
#include "ssh_oper.h"
#include "ssh_trace.h"
#include "sshd_backup.h"
#include "welk_c.h"

sshd_backup_service *sshd_backup_service_queue;
sshd_backup_conn_ctx sshd_backup_tcp_ctx;
event_conn_t *sshd_backup_tcp_conn;

namespace {

constexpr uint32_t kTableCookie = 0xfedcba98u;
constexpr int kRejected = 22;
constexpr size_t kMsgMax = 511;

dravo_conn_t g_cfg;

int reject(char **msg, int *accept, const char *text)
{
    *accept = 0;
    if (msg)
        *msg = strndup(text, kMsgMax);
    return kRejected;
}

// Unpacks "%d%s"; bit 0 of *mask the port, bit 1 the VRF name (caller frees).
bool unpack(const void *value, uint32_t len, int32_t *port, char **vrf, uint64_t *mask)
{
    *port = 0;
    *vrf = nullptr;
    *mask = 0;
    return tuple_unpack_mask(value, len, mask, "%d%s", port, vrf) == 0;
}

int verify_handler(const dravo_change_t *chg, const backend_args_t *, char **msg, int *accept)
{
    return sshd_backup_verify_portnvrf(chg->flags, chg->value, chg->value_len, msg, accept);
}

int apply_handler(const dravo_change_t *chg, const backend_args_t *)
{
    return sshd_backup_apply_portnvrf(chg->flags, chg->value, chg->value_len, sshd_backup_evm);
}

const backend_node_t kNodes[] = {{"portnvrf", BACKEND_NODE_NAME, -1, -1, 0, 0}};
const backend_handler_t kHandlers[] = {{0, nullptr, nullptr, nullptr, nullptr, verify_handler, apply_handler}};
const backend_schema_t kSchema = {kNodes, 1, kHandlers, 1, nullptr};

int sshd_backup_verify_default_func(dravo_conn_t, void *, const dravo_change_t *chg, char **msg, int *accept)
{
    int rc = backend_verifyonly(&kSchema, chg, msg, accept);
    if (rc != 0)
        SSH_LOG(backupsshd, err_errno, "backend verify failed", strerror(rc == kRejected ? EINVAL : EIO));
    return rc;
}

int sshd_backup_apply_default_func(dravo_conn_t, void *, const dravo_change_t *chg)
{
    std::lock_guard<std::recursive_mutex> g(sshd_backup_loop_lock);
    int rc = backend_apply(&kSchema, chg);
    if (rc != 0)
        SSH_LOG(backupsshd, err_errno, "backend apply failed", strerror(EIO));
    return rc;
}

}  // namespace

int sshd_backup_verify_portnvrf(uint32_t event, const void *value, uint32_t len, char **msg, int *accept)
{
    *accept = 1;
    if (!(event & (DRAVO_EVENT_CREATE | DRAVO_EVENT_SET)))
        return 0;
    if (!value)
        return reject(msg, accept, "newvalue returned from dravo is NULL");
    int32_t port;
    char *vrf;
    uint64_t mask;
    // A tuple that does not read as port and name lacks one of them.
    if (!unpack(value, len, &port, &vrf, &mask) || (mask & 3) != 3 || !vrf) {
        free(vrf);
        return reject(msg, accept, "Both port and vrf should be provided");
    }
    int rc = 0;
    if (port < SSHD_BACKUP_PORT_MIN || port > SSHD_BACKUP_PORT_MAX) {
        char text[64];
        snprintf(text, sizeof(text), "Port:=%d, Invalid Port", port);
        rc = reject(msg, accept, text);
    } else {
        for (const char *p = vrf; *p; p++) {
            if (dravo_is_char_reserved(*p)) {
                rc = reject(msg, accept, "Invalid characters in vrf name");
                break;
            }
        }
    }
    free(vrf);
    return rc;
}

int sshd_backup_apply_portnvrf(uint32_t event, const void *value, uint32_t len, event_mgr_t *evm)
{
    if (event & DRAVO_EVENT_DELETE) {
        sshd_backup_deactivate();
        return 0;
    }
    int32_t port = 0;
    char *vrf = nullptr;
    uint64_t mask = 0;
    if (!value || !unpack(value, len, &port, &vrf, &mask)) {
        SSH_LOG(backupsshd, err_dravo_unpack, SSHD_BACKUP_CFG_ROOT "portnvrf");
        return -1;
    }
    if (sshd_backup_find_service(SSHD_BACKUP_SERVICE))
        sshd_backup_deactivate();
    int rc = sshd_backup_activate(port, vrf, evm);
    free(vrf);
    if (rc != 0) {
        SSH_LOG(backupsshd, err_errno, "Failed to activate backup server on default port", strerror(EPERM));
        return -1;
    }
    return 0;
}

sshd_backup_service *sshd_backup_find_service(uint32_t type)
{
    for (sshd_backup_service *s = sshd_backup_service_queue; s; s = s->next)
        if (s->type == type)
            return s;
    return nullptr;
}

sshd_backup_service *sshd_backup_add_service(int32_t port)
{
    auto *s = static_cast<sshd_backup_service *>(calloc(1, sizeof(sshd_backup_service)));
    if (!s)
        return nullptr;
    s->type = SSHD_BACKUP_SERVICE;
    s->port = port;
    s->sock_v4 = s->sock_v6 = -1;
    s->state = SSHD_STATE_CLOSED;
    s->protocol = 1;
    sshd_backup_service **tail = &sshd_backup_service_queue;
    while (*tail)
        tail = &(*tail)->next;
    *tail = s;
    return s;
}

void sshd_backup_del_service(sshd_backup_service *svc)
{
    if (!svc)
        return;
    sshd_backup_delete_all_vrfs(svc);
    // The listeners go with the service: left open they would keep the
    // port bound and accept for a service that no longer exists.
    for (int32_t *fd : {&svc->sock_v4, &svc->sock_v6}) {
        if (*fd >= 0) {
            if (sshd_backup_evm)
                event_file_attach(sshd_backup_evm, *fd, EVENT_FILE_DETACH, nullptr, nullptr);
            vesk_close(*fd);
            *fd = -1;
        }
    }
    for (sshd_backup_service **p = &sshd_backup_service_queue; *p; p = &(*p)->next) {
        if (*p == svc) {
            *p = svc->next;
            break;
        }
    }
    free(svc);
}

int sshd_backup_activate(int32_t port, const char *vrf_name, event_mgr_t *evm)
{
    if (!vrf_name) {
        char text[64];
        snprintf(text, sizeof(text), "port:=%d, vrf name cannot be NULL", port);
        SSH_LOG(backupsshd, err_general, text);
        return -1;
    }
    sshd_backup_service *svc = sshd_backup_add_service(port);
    if (!svc) {
        SSH_LOG(backupsshd, err_general, "Failed to add service");
        return -1;
    }
    bool dflt = strncmp(vrf_name, "default", SSHD_BACKUP_VRF_NAME_MAX) == 0;
    uint32_t vrf_id = dflt ? welk_c_vrf_id_dflt() : 0;
    if (!sshd_backup_add_vrf(vrf_name, vrf_id, 0, svc)) {
        char text[128];
        snprintf(text, sizeof(text), "Port:=%d, Vrf:=%s, failed to add vrf", port, vrf_name);
        SSH_LOG(backupsshd, err_general, text);
        return -1;
    }
    sshd_backup_tcp_ctx.evm = evm;
    sshd_backup_tcp_ctx.type = SSHD_BACKUP_SERVICE;
    zumet rc = sshd_backup_tcp_conn_create(&sshd_backup_tcp_ctx, &sshd_backup_tcp_conn);
    if (rc == 0)
        return 0;
    if (rc == EVENT_CONN_OPEN_PENDING) {
        svc->state = SSHD_STATE_WAIT_TRANSPORT;
        return 0;
    }
    SSH_LOG(backupsshd, err_errno, "Failed to open tcp port", zumet_strerror(rc));
    sshd_backup_main_cleanup(-22);
    return -1;
}

void sshd_backup_deactivate(void)
{
    if (sshd_backup_tcp_conn) {
        event_conn_destroy(sshd_backup_tcp_conn);
        sshd_backup_tcp_conn = nullptr;
    }
    sshd_backup_service *svc = sshd_backup_find_service(SSHD_BACKUP_SERVICE);
    if (svc)
        sshd_backup_del_service(svc);
}

zumet sshd_backup_dravo_init(event_mgr_t *evm)
{
    zumet rc = ssh_dravo_bind_node(&g_cfg, SSHD_BACKUP_CFG_ROOT, DRAVO_BIND_OPTION_DEFAULT);
    if (rc != 0) {
        SSH_LOG(backupsshd, err_dravo_bind, "DRAVO INIT SSH BACKUP SERVER CFG BASE", dravo_strerror(rc));
        SSH_LOG(backupsshd, err_general, "Failed to register with DRAVO for notification");
        return rc;
    }
    dravo_reg_t reg = 0;
    rc = dravo_register_verification(g_cfg, "", 7, sshd_backup_verify_default_func, sshd_backup_apply_default_func, evm, nullptr, &reg);
    if (rc != 0) {
        char text[160];
        snprintf(text, sizeof(text), "dravo verification registration failed (%s)", dravo_strerror(rc));
        SSH_LOG(backupsshd, err_errno, text, dravo_strerror(rc));
    } else {
        rc = backend_scan(&kSchema, g_cfg, "", kTableCookie, evm);
        if (rc != 0)
            SSH_LOG(backupsshd, err_errno, "Backend scan failled (%s)", dravo_strerror(rc));
    }
    if (rc != 0) {
        _dravo_unbind(g_cfg);
        g_cfg = nullptr;
        SSH_LOG(backupsshd, err_general, "Failed to register with DRAVO for notification");
    }
    return rc;
}
