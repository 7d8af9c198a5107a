// The service's VRF record, its registration with the VRF library, and the
// listening sockets (created, bound into the VRF, listening).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "zumet.h"
#include "kelvo.h"
#include "plat_sock.h"
#include "ssh_errors.h"
#include "ssh_msg.h"
#include "ssh_oper.h"
#include "ssh_trace_points.h"
#include "sshd_backup.h"
#include "welk_c.h"

namespace {

// Trace groups of this file (area 2, server).

int g_welk_handle = -1;  // handle of the VRF library connection
// transport_handle() fills the slot on first use and returns the same number at each later open;
// -1 means not made yet.
int g_tcp_handle = -1;   // handle of the TCP transport connection
event_conn_t *g_welk_conn;

// Two names match when their lengths and characters agree, so "red" and "redx" differ already by
// length, 3 against 4. Reading stops one character past the limit, which means an overlong name
// counts as the limit plus one.
bool same_name(const char *a, const char *b)
{
    size_t la = strnlen(a, SSHD_BACKUP_VRF_NAME_MAX + 1), lb = strnlen(b, SSHD_BACKUP_VRF_NAME_MAX + 1);
    return la == lb && strncmp(a, b, SSHD_BACKUP_VRF_NAME_MAX) == 0;
}

// The default VRF needs no notification for its id, so sshd_backup_welk_init() and
// sshd_backup_delete_all_vrfs() use this test to leave it out of registering and unregistering.
bool is_default(const char *n) { return same_name(n, "default"); }

// The transports are always there on this platform: each event connection
// watches a handle of its own that never hangs up (the manager keeps one
// watch per descriptor, so the sockets themselves cannot serve as handles).
int transport_handle(int *slot)
{
    // The counter is never written here, so it never becomes readable. If eventfd() fails the slot
    // stays -1, the open callback returns that as its own failure, and the next attempt tries to
    // create it again.
    if (*slot < 0)
        *slot = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return *slot;
}

// Puts the service back to having no sockets, and can be called when one or both are already -1.
// The watch is dropped before the close because the number may be handed out again for an
// unrelated file.
void close_sockets(sshd_backup_service *svc)
{
    for (int32_t *fd : {&svc->sock_v4, &svc->sock_v6}) {
        if (*fd >= 0) {
            event_file_attach(sshd_backup_evm, *fd, EVENT_FILE_DETACH, nullptr, nullptr);
            vesk_close(*fd);
        }
        *fd = -1;
    }
    // sshd_backup_listen() returns at once while this flag is set, so it must fall with the
    // sockets or a new pair would never start listening.
    svc->listening = 0;
}

// Moves one socket into a VRF (SET) or out of it (CLEAR). It returns the result of the option call
// unchanged, and callers read errno straight after a failure for their trace.
int set_vrf_opt(int fd, uint32_t vrf_id, uint32_t op)
{
    vesk_vrf_opt v;
    memset(&v, 0, sizeof(v));
    v.vrf_id = vrf_id;
    v.op = op;
    return _vesk_setsockopt(fd, VESK_SOL_VRF, VESK_SO_VRF, &v, sizeof(v));
}

// Runs when the library's descriptor has data. welk_c_process() works through what has arrived,
// and VRF changes come out in sshd_backup_welk_reg_vrf_cb(), the callback given at registration.
int welk_event(event_context_t *, void *)
{
    welk_c_process(WELK_C_KIND_REG);
    return 0;
}

int always_consume(welk_c_batch_t *) { return 1; }

// Open callback of the VRF library connection, used for the first open and for retries. It binds
// to the library, watches its descriptor and registers the configured VRFs; a handle of 0 or more
// reports the connection as up, and -1 as failed.
int sshd_backup_welk_init(void *)
{
    std::lock_guard<std::recursive_mutex> g(sshd_backup_loop_lock);
    uint32_t rc = welk_c_bind(WELK_C_KIND_REG);
    if (rc != 0) {
        ssh_tracep<SSH_TP(2, 1, 0x0AF, 2, 0)>(ssh_trace_error_buf, rc);
        return -1;
    }
    event_file_attach(sshd_backup_evm, welk_c_fd(WELK_C_KIND_REG), EVENT_FILE_READ, welk_event, nullptr);
    // Registrations are made anew at each open, and a successful one overwrites the id in reg_id.
    // A failure for one VRF is traced by the register function and does not stop the others or
    // fail the open.
    for (sshd_backup_service *s = sshd_backup_service_queue; s; s = s->next)
        for (sshd_backup_vrf *v = s->vrf; v; v = v->next)
            if (!is_default(v->name))
                sshd_backup_register_vrf_with_welk(v, &v->reg_id);
    return transport_handle(&g_welk_handle);
}

void sshd_backup_welk_disconnect_hdlr(event_conn_t *, unsigned event, void *)
{
    if (!(event & EVENT_CONN_DOWN))
        return;
    std::lock_guard<std::recursive_mutex> g(sshd_backup_loop_lock);
    ssh_tracep<SSH_TP(2, 1, 0x0B0, 1, 0)>(ssh_trace_event_buf);
    // The watch is removed before the unbind, while the descriptor can still be asked for, so the
    // event manager is not left watching a number that the library may close.
    int fd = welk_c_fd(WELK_C_KIND_REG);
    if (fd >= 0)
        event_file_attach(sshd_backup_evm, fd, EVENT_FILE_DETACH, nullptr, nullptr);
    welk_c_unbind(WELK_C_KIND_REG);
}

// Carries a VRF change over to the listening sockets. An update supplies the id, after which the
// pair is bound into the VRF, watched again and set listening; a delete takes the pair out. Where
// a step fails half way, sshd_backup_open_tcp_port() replaces both sockets instead of repairing
// them.
void sshd_backup_welk_reg_vrf_cb(int event, const welk_c_notif_t *n)
{
    if (!n || !n->vrf_name[0]) {
        ssh_tracep<SSH_TP(2, 1, 0x051, 1, 0)>(ssh_trace_error_buf);
        return;
    }
    sshd_backup_service *svc = sshd_backup_find_service(SSHD_BACKUP_SERVICE);
    if (event == WELK_C_EV_UPDATE) {
        // Id 0 marks a VRF whose id is not known yet, as sshd_backup_tcp_conn_open() reads it, so
        // an update carrying it has nothing to bind to.
        if (n->vrf_id == 0) {
            ssh_tracep<SSH_TP(2, 1, 0x061, 4, 0x04)>(ssh_trace_error_buf, n->vrf_id, n->vrf_name,
                                                     svc ? svc->type : 0u);
            return;
        }
        // The bind below works on the pair, so both sockets must exist. Otherwise the update is
        // dropped before its id is stored.
        if (!svc || svc->sock_v4 < 0 || svc->sock_v6 < 0)
            return;
        // With must_exist set, only the VRF already held by the service is updated. If it holds
        // "red", an update for "blue" gives a null pointer here and changes nothing.
        sshd_backup_vrf *v = sshd_backup_add_vrf(n->vrf_name, n->vrf_id, 1, svc);
        if (!v) {
            char text[200];
            snprintf(text, sizeof(text), "Vrf_id:=0x%x,Vrf_name:=%s, Welk Update failed ", n->vrf_id, n->vrf_name);
            SSH_LOG(backupsshd, err_general, text);
            return;
        }
        if (sshd_backup_vrf_bind(v->vrf_id, svc) < 0) {
            ssh_tracep<SSH_TP(2, 1, 0x086, 7, 0x02)>(ssh_trace_error_buf, v->name, v->vrf_id, errno, svc->protocol,
                                                     svc->port, svc->type);
            // The bind may have stopped after the IPv4 socket, leaving the two in different
            // states. Opening the port again closes both and starts from new ones.
            sshd_backup_open_tcp_port(svc);
            return;
        }
        v->is_vrf_binded = 1;
        svc->vrf_bound = 1;
        // Moving into the VRF gave the descriptors new sockets: watch those.
        event_file_attach(sshd_backup_evm, svc->sock_v4, EVENT_FILE_READ, sshd_backup_conn_handler, &svc->sock_v4);
        event_file_attach(sshd_backup_evm, svc->sock_v6, EVENT_FILE_READ, sshd_backup_conn_handler, &svc->sock_v6);
        if (sshd_backup_listen(svc) != 0)
            sshd_backup_open_tcp_port(svc);
        return;
    }
    if (event != WELK_C_EV_DELETE)
        return;
    // Only the VRF held now counts. A late delete for a name that has since been replaced is
    // traced and must not disturb the present sockets.
    if (!svc || !svc->vrf || !same_name(svc->vrf->name, n->vrf_name)) {
        ssh_tracep<SSH_TP(2, 1, 0x0C3, 4, 0x02)>(ssh_trace_error_buf, n->vrf_name, n->vrf_id, svc ? svc->type : 0u);
        return;
    }
    sshd_backup_vrf *v = svc->vrf;
    // Differing ids are only traced. The clearing below goes by the id in the notification, not by
    // the stored one.
    if (n->vrf_id != v->vrf_id)
        ssh_tracep<SSH_TP(2, 1, 0x0C4, 5, 0x02)>(ssh_trace_error_buf, v->name, v->vrf_id, n->vrf_id, svc->type);
    // Becomes true only if both sockets could be taken out of the VRF. With id 0 there is nothing
    // to name in the clear request, so it stays false and the sockets are replaced.
    bool clean = false;
    if (n->vrf_id != 0) {
        clean = true;
        // The loop carries on after a failure, so the second socket is still cleared and each
        // failure gets its own trace.
        for (int fd : {svc->sock_v4, svc->sock_v6}) {
            if (fd < 0 || set_vrf_opt(fd, n->vrf_id, VESK_VRF_OP_CLEAR) != 0) {
                clean = false;
                ssh_tracep<SSH_TP(2, 1, 0x063, 6, 0)>(ssh_trace_error_buf, n->vrf_id, errno,
                                                      fd == svc->sock_v4 ? 4u : 6u, svc->port, svc->type);
            }
        }
    } else {
        ssh_tracep<SSH_TP(2, 1, 0x058, 5, 0)>(ssh_trace_error_buf, svc->type, svc->sock_v4, svc->sock_v6,
                                              svc->protocol);
    }
    // The id must be zeroed before the port is opened again: sshd_backup_tcp_conn_open() binds to
    // whatever non-zero id it finds, and would put the new sockets back into the deleted VRF.
    v->is_vrf_binded = 0;
    v->vrf_id = 0;
    if (!clean)
        sshd_backup_open_tcp_port(svc);
}

// Open callback of the TCP transport connection. It creates the socket pair, sets the options,
// binds into the VRF if its id is known, adds the watches and starts listening. Success returns
// the transport handle and marks the service open; -1 reports a failed open, which the
// connection's retry setting covers.
int sshd_backup_tcp_conn_open(void *arg)
{
    std::lock_guard<std::recursive_mutex> g(sshd_backup_loop_lock);
    auto *ctx = static_cast<sshd_backup_conn_ctx *>(arg);
    sshd_backup_service *svc = sshd_backup_find_service(ctx->type);
    if (!svc) {
        ssh_tracep<SSH_TP(2, 1, 0x0A8, 2, 0)>(ssh_trace_error_buf, ctx->type);
        return -1;
    }
    // This callback can run again for a service that still has sockets, by a retry or by
    // sshd_backup_open_tcp_port(). Closing them first keeps the old descriptors from leaking.
    close_sockets(svc);
    svc->sock_v4 = vsocket(AF_INET, SOCK_STREAM, 0);
    if (svc->sock_v4 < 0) {
        ssh_tracep<SSH_TP(2, 1, 0x078, 6, 0)>(ssh_trace_error_buf, errno, 4, svc->protocol, svc->port, svc->type);
        return -1;
    }
    svc->sock_v6 = vsocket(AF_INET6, SOCK_STREAM, 0);
    if (svc->sock_v6 < 0) {
        ssh_tracep<SSH_TP(2, 1, 0x078, 6, 0)>(ssh_trace_error_buf, errno, 6, svc->protocol, svc->port, svc->type);
        // The IPv4 socket is given up when IPv6 fails, since the bind and listen functions expect
        // both to exist.
        vesk_close(svc->sock_v4);
        svc->sock_v4 = -1;
        return -1;
    }
    int one = 1, keepidle = 30;
    vesk_linger lg = {1, 15};
    struct {
        int level, opt;
        const void *val;
        socklen_t len;
    } opts[] = {{VESK_SOL_SOCKET, VESK_SO_REUSEADDR, &one, 4},    {VESK_SOL_SOCKET, VESK_SO_KEEPALIVE, &one, 4},
                {VESK_SOL_SOCKET, VESK_SO_NBIO, &one, 4},         {VESK_IPPROTO_TCP, VESK_TCP_KEEPALIVE, &keepidle, 4},
                {VESK_SOL_SOCKET, VESK_SO_LINGER, &lg, sizeof(lg)}};
    // An option that cannot be set is traced and passed over; the remaining options and the other
    // socket are still handled.
    for (int fd : {svc->sock_v4, svc->sock_v6})
        for (auto &o : opts)
            if (_vesk_setsockopt(fd, o.level, o.opt, o.val, o.len) != 0)
                ssh_tracep<SSH_TP(2, 1, 0x079, 7, 0)>(ssh_trace_error_buf, o.opt, errno, fd == svc->sock_v4 ? 4u : 6u,
                                                      svc->protocol, svc->port, svc->type);
    // Unlike the socket options above, a type of service that cannot be set fails the whole open.
    if (ssh_set_ip_tos(svc->sock_v4, AF_INET, static_cast<int>(sshd_backup_cfg.tos)) != 0 ||
        ssh_set_ip_tos(svc->sock_v6, AF_INET6, static_cast<int>(sshd_backup_cfg.tos)) != 0)
        return -1;
    if (svc->type == 1 || svc->type == 2)
        for (int fd : {svc->sock_v4, svc->sock_v6})
            if (_vesk_setsockopt(fd, VESK_SOL_SOCKET, VESK_SO_ERR_EXT, &one, 4) != 0)
                ssh_tracep<SSH_TP(2, 1, 0x0CC, 7, 0)>(ssh_trace_error_buf, errno, fd == svc->sock_v4 ? 4u : 6u, fd,
                                                      svc->protocol, svc->port, svc->type);
    // New sockets are in no VRF yet, so the mark left by the earlier pair must not survive. It is
    // set again only after a bind.
    svc->vrf_bound = 0;
    if (svc->vrf) {
        // A known id is bound right here. With id 0 the sockets are left unbound, and the update
        // notification does the binding once it brings the id.
        if (svc->vrf->vrf_id != 0) {
            if (sshd_backup_vrf_bind(svc->vrf->vrf_id, svc) < 0) {
                ssh_tracep<SSH_TP(2, 1, 0x09C, 7, 0x02)>(ssh_trace_error_buf, svc->vrf->name, svc->vrf->vrf_id, errno,
                                                         svc->protocol, svc->port, svc->type);
                close_sockets(svc);
                return -1;
            }
            svc->vrf->is_vrf_binded = 1;
            svc->vrf_bound = 1;
        } else {
            ssh_tracep<SSH_TP(2, 2, 0x010, 5, 0x02)>(ssh_trace_event_buf, svc->vrf->name, svc->port, svc->protocol,
                                                     svc->type);
            // A reg_id other than 0 means a registration is already in place, and repeating it on
            // every retry would only add duplicates.
            if (svc->vrf->reg_id == 0)
                sshd_backup_register_vrf_with_welk(svc->vrf, &svc->vrf->reg_id);
        }
    }
    bool ok = true;
    if (event_file_attach(sshd_backup_evm, svc->sock_v4, EVENT_FILE_READ, sshd_backup_conn_handler,
                          &svc->sock_v4) != 0) {
        SSH_LOG(backupsshd, err_general, "event_file_attach v4 sock failed ");
        ok = false;
    } else if (event_file_attach(sshd_backup_evm, svc->sock_v6, EVENT_FILE_READ, sshd_backup_conn_handler,
                                 &svc->sock_v6) != 0) {
        SSH_LOG(backupsshd, err_general, "event_file_attach v6 sock failed ");
        ok = false;
    } else {
        // A standard error on a plain file cannot hang up (and cannot be
        // watched): there is nothing to register then.
        int rc = event_file_attach(sshd_backup_evm, 2, EVENT_FILE_DISCONNECT, sshd_backup_stderr_handler, nullptr);
        if (rc != 0 && rc != EPERM) {
            SSH_LOG(backupsshd, err_general, "unable to register for disconnect on stder");
            ok = false;
        }
    }
    // Listening here is only for sockets bound into a VRF. While the id is unknown the open
    // succeeds without listening, and sshd_backup_welk_reg_vrf_cb() starts it later.
    if (ok && (!svc->vrf_bound || sshd_backup_listen(svc) == 0)) {
        svc->state = SSHD_STATE_OPEN;
        return transport_handle(&g_tcp_handle);
    }
    // Any failure from the watches onward ends here: the bound mark is withdrawn together with the
    // sockets it described.
    if (svc->vrf)
        svc->vrf->is_vrf_binded = 0;
    close_sockets(svc);
    return -1;
}

// Takes the sockets down when the transport goes away. The VRF record keeps its name, id and
// registration, so the next open can bind again without waiting for a new notification.
void sshd_backup_tcp_disconnect_hdlr(event_conn_t *, unsigned event, void *arg)
{
    std::lock_guard<std::recursive_mutex> g(sshd_backup_loop_lock);
    auto *ctx = static_cast<sshd_backup_conn_ctx *>(arg);
    sshd_backup_service *svc = sshd_backup_find_service(ctx->type);
    if (!svc) {
        ssh_tracep<SSH_TP(2, 1, 0x0A8, 2, 0)>(ssh_trace_error_buf, ctx->type);
        return;
    }
    // Either bit is enough; together they make 0x6000, the mask given to event_conn_notify(). With
    // both sockets closed already there is nothing to do, and the service state is left alone.
    if (!(event & (0x4000u | 0x2000u)) || (svc->sock_v4 < 0 && svc->sock_v6 < 0))
        return;
    if (svc->vrf)
        svc->vrf->is_vrf_binded = 0;
    svc->listening = 0;
    for (int32_t *fd : {&svc->sock_v4, &svc->sock_v6}) {
        if (*fd < 0)
            continue;
        if (event_file_attach(sshd_backup_evm, *fd, EVENT_FILE_DETACH, nullptr, nullptr) != 0)
            SSH_LOG(backupsshd, err_errno,
                    fd == &svc->sock_v4 ? "event_file_attach unregister for v4 sock upon port closure failed "
                                        : "event_file_attach unregister for v6 sock upon port closure failed ",
                    strerror(errno));
        vesk_close(*fd);
        *fd = -1;
    }
    svc->state = SSHD_STATE_CLOSED;
}

}  // namespace

// A service holds at most one VRF record, which it owns until sshd_backup_delete_all_vrfs() frees
// it. Without a record one is added, unless must_exist is set; the same name gets the new id;
// another name is refused with a null pointer. If "red" is held with id 0, adding "red" with 5
// stores 5, while adding "blue" leaves "red" as it was.
sshd_backup_vrf *sshd_backup_add_vrf(const char *name, uint32_t vrf_id, int must_exist, sshd_backup_service *svc)
{
    if (!name || !name[0]) {
        ssh_tracep<SSH_TP(2, 1, 0x051, 1, 0)>(ssh_trace_error_buf);
        return nullptr;
    }
    if (!svc)
        return nullptr;
    // Zeroed memory matters for a new record: reg_id 0 says that it is not registered, and
    // is_vrf_binded 0 that no socket is in it.
    auto *v = static_cast<sshd_backup_vrf *>(calloc(1, sizeof(sshd_backup_vrf)));
    if (!v) {
        SSH_LOG(backupsshd, err_malloc, "VRF ADD", strerror(errno));
        return nullptr;
    }
    snprintf(v->name, sizeof(v->name), "%s", name);
    v->vrf_id = vrf_id;
    if (!svc->vrf) {
        if (must_exist) {
            free(v);
            return nullptr;
        }
        svc->vrf = v;
        return v;
    }
    sshd_backup_vrf *cur = svc->vrf;
    free(v);
    if (same_name(cur->name, name)) {
        // A bind made for the old id says nothing about the new one, so the mark is cleared until
        // sshd_backup_vrf_bind() has run again.
        if (cur->vrf_id != vrf_id) {
            ssh_tracep<SSH_TP(2, 2, 0x00F, 5, 0x02)>(ssh_trace_event_buf, cur->name, cur->vrf_id, vrf_id,
                                                     svc ? svc->type : 0u);
            cur->is_vrf_binded = 0;
        }
        cur->vrf_id = vrf_id;
        return cur;
    }
    return nullptr;
}

// Frees the service's record, if it has one. The registration goes first because its id is stored
// in the record. The sockets are not touched, so taking them out of the VRF is up to the caller.
void sshd_backup_delete_all_vrfs(sshd_backup_service *svc)
{
    if (!svc || !svc->vrf)
        return;
    if (!is_default(svc->vrf->name))
        sshd_backup_unregister_vrf_with_welk(&svc->vrf->reg_id);
    free(svc->vrf);
    svc->vrf = nullptr;
}

void sshd_backup_unset_is_vrf_binded_all_vrfs(sshd_backup_service *svc)
{
    if (svc && svc->vrf)
        svc->vrf->is_vrf_binded = 0;
}

// Asks the library to report changes of this VRF, by name, to sshd_backup_welk_reg_vrf_cb(). The
// id goes to *slot only on full success; on failure *slot keeps its value. Returns 0 when
// registered, SSH_ERR_NO_VRF for a null record and -1 otherwise.
int sshd_backup_register_vrf_with_welk(sshd_backup_vrf *vrf, uint64_t *slot)
{
    if (!vrf)
        return static_cast<int>(SSH_ERR_NO_VRF);
    welk_c_mdb_t *mdb = welk_c_mdb_init(2);
    if (!mdb)
        return -1;
    welk_c_reply_t *rep = nullptr;
    int result = -1;
    uint32_t rc = welk_c_mdb_add_vrf_by_vrf_name(mdb, sshd_backup_welk_reg_vrf_cb, welk_c_vr_id_dflt(), vrf->name, vrf->name);
    if (rc == 0)
        rc = welk_c_notif_reg(mdb, &rep);
    // Success takes three things: the call worked, a reply came, and its status is 0. Each way to
    // fail has its own trace.
    if (rc != 0 || !rep || rep->status != 0) {
        if (rc != 0)
            ssh_tracep<SSH_TP(2, 1, 0x0AC, 3, 0x04)>(ssh_trace_error_buf, rc, vrf->name);
        else if (!rep)
            ssh_tracep<SSH_TP(2, 1, 0x0AD, 2, 0x02)>(ssh_trace_error_buf, vrf->name);
        else
            ssh_tracep<SSH_TP(2, 1, 0x0AE, 3, 0x04)>(ssh_trace_error_buf, rep->status, vrf->name);
    } else {
        *slot = rep->reg_id;
        result = 0;
    }
    welk_c_reply_free(rep);
    welk_c_mdb_free(mdb);
    return result;
}

// Zeroing the slot makes a second call do nothing, and lets sshd_backup_tcp_conn_open() register
// the VRF again.
void sshd_backup_unregister_vrf_with_welk(uint64_t *slot)
{
    if (*slot)
        welk_c_notif_unreg(1, *slot);
    *slot = 0;
}

// Sets up the library first and then the connection that drives it. The disconnect handler is in
// place before the open, so an early loss is not missed. An open still pending counts as success,
// as sshd_backup_welk_init() does the rest when it runs.
int sshd_backup_register_with_welk(event_mgr_t *evm)
{
    if (welk_c_lib_init(WELK_C_KIND_REG, "sshd", evm, always_consume, nullptr) != 0)
        return -1;
    if (event_conn_create(&g_welk_conn, evm, sshd_backup_welk_init, nullptr, 2) != 0)
        return -1;
    event_conn_setretry(g_welk_conn, 5, 1);
    event_conn_notify(g_welk_conn, 0x6000, sshd_backup_welk_disconnect_hdlr);
    zumet rc = event_conn_open(g_welk_conn);
    return rc == 0 || rc == EVENT_CONN_OPEN_PENDING ? 0 : -1;
}

// On return *slot holds a live connection only if the result is 0 or EVENT_CONN_OPEN_PENDING. On
// any other result the connection has been destroyed and *slot is null, so the caller has nothing
// to release.
zumet sshd_backup_tcp_conn_create(sshd_backup_conn_ctx *ctx, event_conn_t **slot)
{
    zumet rc = event_conn_create(slot, ctx->evm, sshd_backup_tcp_conn_open, ctx, 2);
    if (rc != 0) {
        char text[96];
        snprintf(text, sizeof(text), "%s(0x%x)", zumet_strerror(rc), rc);
        SSH_LOG(backupsshd, err_errno, "Failed to create event Connection", text);
        *slot = nullptr;
        return rc;
    }
    // A failed open is tried again, as a transport that comes back later.
    event_conn_setretry(*slot, 5, 1);
    rc = event_conn_notify(*slot, 0x6000, sshd_backup_tcp_disconnect_hdlr);
    if (rc != 0) {
        SSH_LOG(backupsshd, err_errno, "Failed to notify event Connection", zumet_strerror(rc));
        event_conn_destroy(*slot);
        *slot = nullptr;
        return rc;
    }
    rc = event_conn_open(*slot);
    if (rc == 0 || rc == EVENT_CONN_OPEN_PENDING)
        return rc;
    SSH_LOG(backupsshd, err_errno, "Failed to open event connection", zumet_strerror(rc));
    event_conn_destroy(*slot);
    *slot = nullptr;
    return rc;
}

// Replaces the transport connection, which makes sshd_backup_tcp_conn_open() build new sockets.
// Which service that concerns follows from sshd_backup_tcp_ctx; svc serves only to record the
// waiting state and may be null. An error other than pending goes to sshd_backup_main_cleanup().
void sshd_backup_open_tcp_port(sshd_backup_service *svc)
{
    if (sshd_backup_tcp_conn) {
        event_conn_destroy(sshd_backup_tcp_conn);
        sshd_backup_tcp_conn = nullptr;
    }
    zumet rc = sshd_backup_tcp_conn_create(&sshd_backup_tcp_ctx, &sshd_backup_tcp_conn);
    if (rc == EVENT_CONN_OPEN_PENDING) {
        if (svc)
            svc->state = SSHD_STATE_WAIT_TRANSPORT;
    } else if (rc != 0) {
        SSH_LOG(backupsshd, err_errno, "Failed to open tcp port", zumet_strerror(rc));
        sshd_backup_main_cleanup(-22);
    }
}

// Puts both sockets into the VRF and binds them to the service port there. It stops at the first
// failure, possibly with IPv4 already bound, so its callers discard the pair on a negative result.
int sshd_backup_vrf_bind(uint32_t vrf_id, sshd_backup_service *svc)
{
    for (int fd : {svc->sock_v4, svc->sock_v6}) {
        bool v4 = fd == svc->sock_v4;
        if (set_vrf_opt(fd, vrf_id, VESK_VRF_OP_SET) != 0)
            return -1;
        vesk_vbind_req req;
        memset(&req, 0, sizeof(req));
        req.vrf_id = vrf_id;
        req.addr.len = v4 ? 16 : 32;
        req.addr.family = v4 ? AF_INET : AF_INET6;
        // The port fills the first two bytes of the address data in network order: 22 becomes 0x00
        // 0x16. The rest stays zero from the memset, which is the wildcard address.
        uint16_t port = htons(static_cast<uint16_t>(svc->port));
        memcpy(req.addr.data, &port, 2);
        req.addrlen = v4 ? 16 : 32;
        int rc = vbind(fd, &req);
        if (rc != 0)
            return rc;
        // A VRF error comes back as a positive number made of its low nine bits, so 0x203 gives 3.
        // A failed option call gives -1 instead.
        if (req.vrf_err != 0)
            return static_cast<int>(req.vrf_err & 0x1ff);
    }
    return 0;
}

// Starts listening on both sockets, once: the flag makes repeated calls return 0. If the IPv6 call
// fails, IPv4 may be listening already while the flag is still 0, so the callers replace the pair.
int sshd_backup_listen(sshd_backup_service *svc)
{
    if (svc->listening)
        return 0;
    for (int fd : {svc->sock_v4, svc->sock_v6}) {
        int rc = _vesk_listen(fd, 5);
        if (rc != 0) {
            ssh_tracep<SSH_TP(2, 1, 0x055, 6, 0)>(ssh_trace_error_buf, errno, fd == svc->sock_v4 ? 4u : 6u,
                                                  svc->protocol, svc->port, svc->type);
            return rc;
        }
    }
    svc->listening = 1;
    ssh_tracep<SSH_TP(2, 2, 0x00B, 4, 0)>(ssh_trace_event_buf, svc->port, svc->protocol, svc->type);
    // Reading the option back only feeds the trace; a failure here does not change the result.
    for (int fd : {svc->sock_v4, svc->sock_v6}) {
        int v = 0;
        socklen_t l = sizeof(v);
        int rc = _vesk_getsockopt(fd, VESK_SOL_SOCKET, VESK_SO_ERR_EXT, &v, &l);
        unsigned which = fd == svc->sock_v4 ? 1u : 2u;
        if (rc == 0)
            ssh_tracep<SSH_TP(2, 2, 0x01B, 7, 0)>(ssh_trace_event_buf, which, fd, svc->port, svc->protocol, svc->type, v);
        else
            ssh_tracep<SSH_TP(2, 1, 0x0CB, 7, 0)>(ssh_trace_error_buf, which, fd, svc->port, svc->protocol, svc->type,
                                                  errno);
    }
    return 0;
}
