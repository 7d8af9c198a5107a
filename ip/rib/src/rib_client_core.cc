// Client core of one family (RIB_AF 6 or 4): connection record, bind,
// re-bind, unbind, notification table, the self-binding event connection
// and the synchronous-request send routines.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include "event_conn.h"
#include "kelvo.h"
#include "msg_chan.h"
#include "plat_root.h"
#include "platform_node.h"
#include "rib_client_lwm.h"
#include "rib_errors.h"
#include "rib_lib_msg.h"
#include "rib_lwm_msg.h"
#include "tarnel/ondel_msgs.h"
#include "tarnel/rib_tlv.h"

#if RIB_AF == 6
// The token paste gives each family build its own symbol set from one source: P(bind) becomes
// coprin6_bind here and coprin4_bind in the other build.
#define P(name) coprin6_##name
#define RIB_FAMILY 2u
#define RIB_CHAN "/dev/ip/coprin6"
#else
#define P(name) coprin4_##name
#define RIB_FAMILY 1u
#define RIB_CHAN "/dev/ip/coprin4"
#endif
// Adjacent string literals join, so the v6 build gets "/dev/ip/coprin6_active". rib_bind_option
// searches these names for the suffix, so a renamed channel changes the option sent in the bind
// request.
#define RIB_CHAN_ACTIVE RIB_CHAN "_active"
#define RIB_CHAN_STANDBY RIB_CHAN "_standby"
#define EXPORT extern "C" __attribute__((visibility("default")))
#if RIB_AF == 4
// Functions whose names are fixed as coprin4_ get default visibility in the v4 build alone; the
// other build compiles them with plain C linkage and no visibility attribute.
#define EXPORT_V4 EXPORT
#else
#define EXPORT_V4 extern "C"
#endif

#define RIB_CONNECT_FLAGS 0x20000u

namespace {
// The client version of every bind request: the server sizes its update
// blocks by it, and 2 matches the 512 KiB read buffers.
enum rib_client_version_t : uint32_t { RIB_CLIENT_VERSION = 2 };
// Lock order is this lock first, then a connection's mutex. Bind, rebind and unbind hold it for
// writing; sends hold it for reading, so sends on different connections run side by side but none
// overlaps a change of channel.
pthread_rwlock_t g_bind_lock = PTHREAD_RWLOCK_INITIALIZER;

struct notif_entry {
    event_mgr_t *evm;
    struct sigevent *ev;
};
// A slot with a null evm is free. The table owns each ev: rib_client_add_sigevent allocates it and
// rib_client_remove_sigevent frees it, both under g_notif_lock.
notif_entry g_notif[4];
pthread_rwlock_t g_notif_lock = PTHREAD_RWLOCK_INITIALIZER;

// State of the self-binding connection, one per family build. The event connection's callbacks get
// it as their argument: the open callback fills handle, and the down event clears it through
// unbind.
struct ecm_ctx {
    uint32_t family = RIB_FAMILY;
    const char *chan = RIB_CHAN;
    coprin_conn_p handle = nullptr;
    event_conn_t *ec = nullptr;
    event_mgr_t *evm = nullptr;
    coprin_state_cb state_cb = nullptr;
};
ecm_ctx g_ecm;

// For failures after which the lock state is unknown and the caller has no way to go on; the
// process ends here.
[[noreturn]] void lock_fatal(const char *func, const char *step, int err)
{
    RIB_LIB_ERRMSG(err_lock_fatal, func, step, strerror(err));
    abort();
}

// Logs the same message as lock_fatal but returns, for callers that can still unwind and report an
// error.
void lock_warn(const char *func, const char *step, int err) { RIB_LIB_ERRMSG(err_lock_fatal, func, step, strerror(err)); }

// The option comes from the channel name: a name with "_standby" gives 2, one with "_active" gives
// 1, and the plain channel gives 0.
uint32_t rib_bind_option(const char *name)
{
    if (strstr(name, "standby"))
        return 2;
    if (strstr(name, "active"))
        return 1;
    return 0;
}

// The last path component of this process's program, at most 39 characters.
int own_proc_name(char *out, size_t len)
{
    char buf[257];
    if (procfs_get_name(getpid(), buf, sizeof buf) != 0)
        return -1;
    // A name without a slash is used whole. One that ends in a slash leaves an empty base, which
    // the last line turns into -1.
    const char *base = strrchr(buf, '/');
    base = base ? base + 1 : buf;
    snprintf(out, len, "%.39s", base);
    return out[0] ? 0 : -1;
}

// Written byte by byte, so it works at unaligned offsets and on either host byte order: 24 is
// stored as 00 00 00 18.
void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}
uint32_t get_be32(const uint8_t *p) { return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3]; }
void put_be64(uint8_t *p, uint64_t v)
{
    put_be32(p, (uint32_t)(v >> 32));
    put_be32(p + 4, (uint32_t)v);
}

// Looks up the event template for a bind. A null evm means slot 0, and an empty slot 0 is no
// error: the bind then goes without notification. A non-null evm has to be in the table, or
// *missing tells the caller to refuse the bind.
const struct sigevent *rib_client_find_sigevent(event_mgr_t *evm, bool *missing)
{
    *missing = false;
    const struct sigevent *ev = nullptr;
    pthread_rwlock_rdlock(&g_notif_lock);
    if (!evm) {
        ev = g_notif[0].evm ? g_notif[0].ev : nullptr;
    } else {
        for (auto &e : g_notif)
            if (e.evm == evm)
                ev = e.ev;
        *missing = ev == nullptr;
    }
    pthread_rwlock_unlock(&g_notif_lock);
    return ev;
}

// Makes an unbound record, its ids all ones until a bind reply fills them. On failure everything
// made so far is released and null is returned.
coprin_conn_p rib_client_struct_init(uint32_t family, uint64_t opaque)
{
    // The zero fill matters: conn 0 means no channel, and the null nh_buff and redist_buff can be
    // passed to free even if no batch was ever started.
    auto *r = static_cast<rib_client_struct *>(calloc(1, sizeof(rib_client_struct)));
    if (!r)
        return nullptr;
    r->client_id = 0xFFFFFFFFu;
    r->my_node_id = 0xFFFFFFFFu;
    r->server_node_id = 0xFFFFFFFFu;
    r->family = family;
    r->opaque = opaque;
    // calloc runs no constructors, so the tree is created separately and needs its own delete on
    // every path that frees the record.
    r->notif_tree = new (std::nothrow) rib_prot_notif_tree();
    if (!r->notif_tree) {
        free(r);
        return nullptr;
    }
    // Error-checking first, then recursive: the connection mutex nests.
    pthread_mutexattr_t a;
    const char *step = "mutexattr init";
    int rc = pthread_mutexattr_init(&a);
    if (rc == 0) {
        step = "mutexattr setrecursive";
        rc = pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK);
        if (rc == 0)
            rc = pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
        if (rc == 0) {
            step = "lock init";
            rc = pthread_mutex_init(&r->mutex, &a);
        }
        // The attribute object can go once the mutex is initialised; destroying it does not affect
        // the mutex. It is destroyed on the failure paths too, and step still names the call that
        // failed.
        pthread_mutexattr_destroy(&a);
    }
    if (rc != 0) {
        lock_warn("rib_client_struct_init", step, rc);
        delete r->notif_tree;
        free(r);
        return nullptr;
    }
    return r;
}

// Frees the record and what it owns, but neither the mutex nor the channel. Both callers
// disconnect and destroy the mutex first.
void rib_client_free_client_struct(coprin_conn_p r)
{
    r->client_id = 0xFFFFFFFFu;
    free(r->nh_buff);
    free(r->redist_buff);
    delete r->notif_tree;
    free(r);
}

// Command 24. The caller holds the bind lock for writing (locked = false)
// or nothing (locked = true: the send takes the connection lock).
zumet rib_client_bind_data(coprin_conn_p r, const struct sigevent *ev, uint64_t cookie, uint32_t option, uint32_t version,
                bool take_lock)
{
    if (!r)
        return RIB_ERR_INVALID_ARG;
    uint8_t req[RIB_LWM_REQ_AREA] = {};
    auto *arg = reinterpret_cast<rib_bind_data_arg *>(req);
    char node[32];
    char proc[RIB_LWM_PROC_NAME_LEN];
    // The node id goes into the record as well as deciding whether the request can be built,
    // because P(collocated) later compares it with the server's.
    const bool have_id = platform_get_my_nodeid(&r->my_node_id) == 0;
    if (!have_id)
        r->my_node_id = 0xFFFFFFFFu;
    // Nothing is sent unless the node id, node name and process name are all known.
    if (platform_get_node_name(node, sizeof node) != 0 || !have_id || own_proc_name(proc, sizeof proc) != 0)
        return RIB_ERR_BIND_BUILD;
    // The flag is inverted: 1 says there is no event, 0 says the notification field holds one.
    put_be32(req + offsetof(rib_bind_data_arg, no_notification), ev ? 0 : 1);
    if (ev)
        memcpy(&arg->notification, ev, sizeof arg->notification);
    put_be64(req + offsetof(rib_bind_data_arg, cookie), cookie);
    snprintf(arg->node_name, sizeof arg->node_name, "%s", node);
    snprintf(arg->proc_name, sizeof arg->proc_name, "%s", proc);
    uint8_t *pos = arg->tlv;
    uint64_t left = sizeof arg->tlv;
    // The stamp writes the item header and moves pos on, so pos[0] below is the first payload
    // byte. The four payload bytes are the version, a zero and the 16-bit option.
    rib_tlv_stamp(RIB_TLV_BIND_OPTS, 4, &pos, &left);
    pos[0] = (uint8_t)version;
    pos[1] = 0;
    uint16_t opt = (uint16_t)option;
    memcpy(pos + 2, &opt, 2);  // host order
    pos += 4;
    // A zero-length delimiter closes the item list.
    rib_tlv_stamp(RIB_TLV_DELIMIT, 0, &pos, &left);

    uint32_t cap = rib_lwm_sizes<RIB_AF>::cmd[RIB_LWM_BIND_DATA].reply_cap;
    auto *reply = static_cast<uint8_t *>(calloc(1, cap));
    if (!reply)
        return RIB_ERR_NOMEM;
    // rib_client_lwm_send takes the bind lock for reading. Bind and rebind already hold it for
    // writing and would block on themselves, so they pass take_lock as false.
    zumet st = take_lock ? rib_client_lwm_send(r, RIB_LWM_BIND_DATA, req, 172, reply, cap)
                         : rib_client_lwm_send_no_lock(r, RIB_LWM_BIND_DATA, req, 172, reply, cap);
    // Cleared before the reply is looked at. A rebind reuses the record, and a failed bind or a
    // reply without a version must not leave the previous server's version for the fetch code to
    // use.
    r->server_version = 0;
    if (st != 0) {
        r->server_node_id = 0xFFFFFFFFu;
        r->client_id = 0xFFFFFFFFu;
        free(reply);
        return st;
    }
    // Items start right after the fixed result. Types other than the bind reply are skipped, and
    // if several carry a version the last one stands.
    rib_tlv_cursor c{reply + sizeof(rib_bind_data_res), cap - sizeof(rib_bind_data_res)};
    uint8_t *item;
    while ((item = rib_tlv_fetch(&c)) != nullptr) {
        if (rib_tlv_type(item) != RIB_TLV_BIND_REPLY)
            continue;
        // The version is taken only if the item decodes and the field is present; otherwise
        // server_version stays 0 and the bind still succeeds.
        ondel_rib_bind_reply br{};
        if (ondel_rib_bind_reply_decode_ext(&br, item + RIB_TLV_HDR_LEN, rib_tlv_len(item), nullptr, nullptr, 0) == 0 &&
            ondel_rib_bind_reply_has_server_version(&br))
            r->server_version = br.server_version;
    }
    r->server_node_id = get_be32(reply + offsetof(rib_bind_data_res, server_node_id));
    r->client_id = get_be32(reply + offsetof(rib_bind_data_res, client_id));
    free(reply);
    return 0;
}

// Tears down a record that was never handed to a caller, so no other thread can hold its mutex.
// After a failed connect conn is 0 and the disconnect is skipped.
void rib_client_handle_bind_failure(coprin_conn_p r)
{
    if (r->conn && msg_chan_disconnect(r->conn) != 0)
        lock_warn("rib_client_handle_bind_failure", "disconnect", errno);
    int rc = pthread_mutex_destroy(&r->mutex);
    if (rc != 0)
        lock_warn("rib_client_handle_bind_failure", "destroy", rc);
    rib_client_free_client_struct(r);
}

// Returns the connection id, or -1. The write lock covers connect, request and reply, so no locked
// send in this process runs meanwhile. The do/while(false) lets every failure break to the single
// unlock at the end.
int rib_client_bind_internal(event_mgr_t *evm, coprin_conn_p *handle, const char *chan, uint32_t family, uint64_t opaque,
                  const msg_chan_version_t *version)
{
    int rc = pthread_rwlock_wrlock(&g_bind_lock);
    if (rc != 0) {
        lock_warn("rib_client_bind_internal", "lock bind mutex", rc);
        return -1;
    }
    int result = -1;
    do {
        if (!handle)
            break;
        // A non-null handle is logged and the bind goes on; the old pointer is overwritten on
        // success and its record is not released here.
        if (*handle)
            RIB_LIB_ERRMSG(err_possible_connection_leak);
        bool missing;
        const struct sigevent *ev = rib_client_find_sigevent(evm, &missing);
        if (missing)
            break;
        coprin_conn_p r = rib_client_struct_init(family, opaque);
        if (!r)
            break;
        // The record gets its own copy of the event with the pulse pointer set to itself, so
        // connections sharing one table entry still deliver distinct pointers and the table's
        // template stays unchanged.
        if (ev) {
            memcpy(&r->notification, ev, sizeof r->notification);
            event_pulse_ptr_set(&r->notification, r, 0);
        }
        int crc = version ? msg_chan_connect_xversion(chan, 0, 0, &r->conn, version)
                          : msg_chan_connect(chan, RIB_CONNECT_FLAGS, 0, &r->conn);
        if (crc != 0) {
            // Zeroed so that the failure handler does not disconnect a channel that was never
            // opened.
            r->conn = 0;
            rib_client_handle_bind_failure(r);
            break;
        }
        // With an event the cookie is the record's address; without one it is 0.
        if (rib_client_bind_data(r, ev ? &r->notification : nullptr, ev ? (uint64_t)(uintptr_t)r : 0, rib_bind_option(chan),
                      RIB_CLIENT_VERSION, false) != 0) {
            rib_client_handle_bind_failure(r);
            break;
        }
        int connid = -1;
        if (msg_get_conn_connid(r->conn, &connid) != 0) {
            rib_client_handle_bind_failure(r);
            break;
        }
        *handle = r;
        // The handle was written just before this, after the last step that can fail, so a failed
        // bind leaves the caller's handle as it was.
        result = connid;
    } while (false);
    rc = pthread_rwlock_unlock(&g_bind_lock);
    if (rc != 0)
        lock_warn("rib_client_bind_internal", "unlock bind mutex", rc);
    return result;
}

// Moves an existing record to a new channel. The handle, opaque value and notification tree stay
// as they are, while the channel, ids and server version are replaced. Returns the new connection
// id, or -1.
int rib_client_rebind(coprin_conn_p r, const char *chan)
{
    if (!r)
        return -1;
    int rc = pthread_rwlock_wrlock(&g_bind_lock);
    if (rc != 0) {
        lock_warn("rib_client_rebind", "lock bind mutex", rc);
        return -1;
    }
    rc = pthread_mutex_lock(&r->mutex);
    if (rc != 0) {
        lock_warn("rib_client_rebind", "lock", rc);
        pthread_rwlock_unlock(&g_bind_lock);
        return -1;
    }
    int result = -1;
    msg_conn_t fresh = 0;
    // The new channel is opened before the old one is closed. If the connect fails, the record
    // keeps its old channel although the call returns -1.
    if (msg_chan_connect(chan, RIB_CONNECT_FLAGS, 0, &fresh) == 0) {
        msg_conn_t old = r->conn;
        r->conn = fresh;
        if (old)
            msg_chan_disconnect(old);
        // The pulse pointer equals the record only if the bind had an event, so a connection bound
        // without one is rebound without one.
        bool own = event_pulse_ptr(&r->notification) == r;
        if (rib_client_bind_data(r, own ? &r->notification : nullptr, own ? (uint64_t)(uintptr_t)r : 0, rib_bind_option(chan),
                      RIB_CLIENT_VERSION, false) == 0 &&
            msg_get_conn_connid(r->conn, &result) == 0) {
        } else {
            // The old channel is already gone at this point. With conn at 0,
            // rib_client_lwm_send_no_lock returns RIB_ERR_NO_CONN until a later rebind succeeds;
            // the record stays valid and is still the caller's to unbind.
            msg_chan_disconnect(r->conn);
            r->conn = 0;
            result = -1;
        }
    }
    pthread_mutex_unlock(&r->mutex);
    pthread_rwlock_unlock(&g_bind_lock);
    return result;
}

int rib_lib_connect_client_ecm_open(void *arg)
{
    auto *ctx = static_cast<ecm_ctx *>(arg);
    // A handle still in place means a live record; binding over it would lose that record.
    if (ctx->handle)
        return -1;
    return rib_client_bind_internal(ctx->evm, &ctx->handle, ctx->chan, ctx->family, 0, nullptr);
}

void ecm_notify(event_conn_t *ec, unsigned event, void *arg)
{
    auto *ctx = static_cast<ecm_ctx *>(arg);
    if (event == EVENT_CONN_DOWN) {
        // The callback runs before the unbind, so it still sees a usable handle. After the unbind
        // the handle is null, which is what the open callback requires before it binds again.
        if (ctx->state_cb)
            ctx->state_cb(EVENT_CONN_DOWN, ctx->handle, ctx->family);
        P(unbind)(&ctx->handle);
    } else if (event == EVENT_CONN_UP) {
        event_conn_setretry(ec, 60, 1);
        if (ctx->state_cb)
            ctx->state_cb(EVENT_CONN_UP, ctx->handle, ctx->family);
    }
}
}  // namespace

// On success the caller holds both the bind lock for reading and the connection mutex; on failure
// it holds neither. Each success needs one rib_client_mutex_unlock_inline.
int rib_client_mutex_lock_inline(coprin_conn_p conn, const char *func, int line)
{
    (void)func;
    (void)line;
    int rc = pthread_rwlock_rdlock(&g_bind_lock);
    if (rc != 0)
        lock_fatal("rib_client_mutex_lock_inline", "lock bind mutex", rc);
    // A busy mutex is waited for with a blocking lock. As the mutex is recursive, the owning
    // thread gets it again at once.
    rc = pthread_mutex_trylock(&conn->mutex);
    if (rc == EBUSY)
        rc = pthread_mutex_lock(&conn->mutex);
    if (rc != 0)
        pthread_rwlock_unlock(&g_bind_lock);
    return rc;
}

// Releases in the reverse order of locking. A mutex error is returned, but the bind lock is
// released even then.
int rib_client_mutex_unlock_inline(coprin_conn_p conn)
{
    int rc = pthread_mutex_unlock(&conn->mutex);
    int rc2 = pthread_rwlock_unlock(&g_bind_lock);
    if (rc2 != 0)
        lock_fatal("rib_client_mutex_unlock_inline", "unlock bind mutex", rc2);
    return rc;
}

// The request buffer starts with room for the header, which is filled in here; body_len does not
// count it. The result is an errno value if the send fails, otherwise the status word that opens
// the reply.
zumet rib_client_lwm_send_no_lock(coprin_conn_p conn, uint32_t command, void *request, uint32_t body_len,
                                  void *reply, uint32_t reply_cap)
{
    // A missing reply buffer is a programming error and ends the process, even when there is no
    // connection.
    if (!reply)
        abort();
    if (!conn || !conn->conn)
        return RIB_ERR_NO_CONN;
    auto *req = static_cast<uint8_t *>(request);
    uint32_t type = RIB_LWM_MSG_TYPE;
    memcpy(req, &type, 4);
    put_be32(req + 20, command);
    ssize_t n = msg_send(conn->conn, req, RIB_LWM_HDR_LEN + body_len, reply, reply_cap);
    if (n < 0)
        return (zumet)errno;
    // Fewer than four bytes cannot hold the status word, so the reply buffer is not read.
    if (n < 4)
        return RIB_ERR_NO_CONN;
    return get_be32(static_cast<uint8_t *>(reply));
}

zumet rib_client_lwm_send(coprin_conn_p conn, uint32_t command, void *request, uint32_t body_len, void *reply,
                          uint32_t reply_cap)
{
    if (!conn)
        return RIB_ERR_NO_CONN;
    int rc = rib_client_mutex_lock_inline(conn, "rib_client_lwm_send", __LINE__);
    if (rc != 0) {
        lock_warn("rib_client_lwm_send", "lock", rc);
        return RIB_ERR_NO_CONN;
    }
    zumet st = rib_client_lwm_send_no_lock(conn, command, request, body_len, reply, reply_cap);
    rib_client_mutex_unlock_inline(conn);
    return st;
}

// Sends a complete message built by the caller and returns the raw reply length: negative if the
// send failed, 0 for a null connection or a lock failure. The reply is not interpreted, so callers
// compare the length with what they need.
long rib_client_batch_send(coprin_conn_p conn, const void *msg, uint32_t len, void *reply, uint32_t reply_cap)
{
    if (!conn)
        return 0;
    int rc = rib_client_mutex_lock_inline(conn, "rib_client_batch_send", __LINE__);
    if (rc != 0) {
        lock_warn("rib_client_batch_send", "lock", rc);
        return 0;
    }
    ssize_t n = msg_send(conn->conn, msg, len, reply, reply_cap);
    rib_client_mutex_unlock_inline(conn);
    return (long)n;
}

EXPORT int P(bind)(coprin_conn_p *h) { return rib_client_bind_internal(nullptr, h, RIB_CHAN, RIB_FAMILY, 0, nullptr); }
EXPORT int P(bind_v2)(coprin_conn_p *h, uint64_t opaque)
{
    return rib_client_bind_internal(nullptr, h, RIB_CHAN, RIB_FAMILY, opaque, nullptr);
}
EXPORT int P(bind_active)(coprin_conn_p *h) { return rib_client_bind_internal(nullptr, h, RIB_CHAN_ACTIVE, RIB_FAMILY, 0, nullptr); }
EXPORT int P(bind_standby)(coprin_conn_p *h)
{
    return rib_client_bind_internal(nullptr, h, RIB_CHAN_STANDBY, RIB_FAMILY, 0, nullptr);
}
// The evm has to be registered through P(notify) first; a non-null evm that is not in the table
// makes the bind return -1.
EXPORT int P(bind_mevm)(event_mgr_t *evm, coprin_conn_p *h)
{
    return rib_client_bind_internal(evm, h, RIB_CHAN, RIB_FAMILY, 0, nullptr);
}
EXPORT int P(bind_active_mevm)(event_mgr_t *evm, coprin_conn_p *h)
{
    return rib_client_bind_internal(evm, h, RIB_CHAN_ACTIVE, RIB_FAMILY, 0, nullptr);
}
EXPORT int P(bind_standby_mevm)(event_mgr_t *evm, coprin_conn_p *h)
{
    return rib_client_bind_internal(evm, h, RIB_CHAN_STANDBY, RIB_FAMILY, 0, nullptr);
}
EXPORT int P(bind_primary_active)(coprin_conn_p *h)
{
    // Passing a version selects msg_chan_connect_xversion in rib_client_bind_internal; the other
    // bind calls pass null.
    msg_chan_version_t v{};
    v.word[2] = 1;
    v.word[3] = 1;
    v.word[4] = 2;
    return rib_client_bind_internal(nullptr, h, RIB_CHAN_ACTIVE, RIB_FAMILY, 0, &v);
}
EXPORT int P(rebind)(coprin_conn_p conn) { return rib_client_rebind(conn, RIB_CHAN); }
EXPORT int P(rebind_active)(coprin_conn_p conn) { return rib_client_rebind(conn, RIB_CHAN_ACTIVE); }
EXPORT int P(rebind_standby)(coprin_conn_p conn) { return rib_client_rebind(conn, RIB_CHAN_STANDBY); }

// The caller's handle is nulled, so a second call with the same variable does nothing. A thread
// inside coprin4_mutex_lock must not call this: its own read lock keeps the write lock from being
// granted.
EXPORT void P(unbind)(coprin_conn_p *handle)
{
    int rc = pthread_rwlock_wrlock(&g_bind_lock);
    if (rc != 0)
        lock_fatal("rib_client_unbind", "lock bind mutex", rc);
    if (handle && *handle) {
        coprin_conn_p r = *handle;
        *handle = nullptr;
        // The write lock alone is not enough, since coprin4_mutex_only_lock takes the mutex
        // without the bind lock; this waits for such holders.
        if ((rc = pthread_mutex_lock(&r->mutex)) != 0)
            lock_fatal("rib_client_unbind", "lock", rc);
        if (r->conn && msg_chan_disconnect(r->conn) != 0)
            RIB_LIB_ERRMSG(unbind, "disconnect", strerror(errno));
        r->conn = 0;
        event_pulse_ptr_set(&r->notification, nullptr, 0);
        // The mutex has to be unlocked before it is destroyed; destroying a locked one is
        // undefined.
        if ((rc = pthread_mutex_unlock(&r->mutex)) != 0)
            lock_fatal("rib_client_unbind", "unlock", rc);
        if ((rc = pthread_mutex_destroy(&r->mutex)) != 0)
            lock_fatal("rib_client_unbind", "destroy", rc);
        rib_client_free_client_struct(r);
    }
    pthread_rwlock_unlock(&g_bind_lock);
}

namespace {
zumet rib_client_add_sigevent(event_mgr_t *evm, int pulse_code, event_handler_t handler, void *arg)
{
    if (!handler)
        return 22;
    auto *ev = static_cast<struct sigevent *>(calloc(1, sizeof(struct sigevent)));
    if (!ev)
        return 12;
    // The code returned by the attach goes into the event, not the pulse_code argument.
    int code = event_async_attach(evm, pulse_code, handler, arg);
    if (code == -1) {
        free(ev);
        return 22;
    }
    int rc = event_init_sigevent(evm, code, 0, 0, ev);
    if (rc != 0) {
        free(ev);
        return (zumet)rc;
    }
    zumet result = RIB_ERR_TABLE_FULL;
    pthread_rwlock_wrlock(&g_notif_lock);
    // A manager already in the table keeps its first event: the new one is freed and the call
    // succeeds.
    for (auto &e : g_notif)
        if (e.evm == evm) {
            result = 0;
            free(ev);
            ev = nullptr;
            break;
        }
    if (ev)
        for (auto &e : g_notif)
            if (!e.evm) {
                // Ownership moves to the table, and nulling ev makes the free at the end a no-op.
                // With all four slots taken by other managers ev is still set, gets freed there,
                // and RIB_ERR_TABLE_FULL is returned.
                e.evm = evm;
                e.ev = ev;
                ev = nullptr;
                result = 0;
                break;
            }
    pthread_rwlock_unlock(&g_notif_lock);
    free(ev);
    return result;
}

zumet rib_client_remove_sigevent(event_mgr_t *evm)
{
    zumet result = RIB_ERR_TABLE_FULL;
    pthread_rwlock_wrlock(&g_notif_lock);
    // The test for a non-null evm keeps a null argument from matching the free slots. Connections
    // bound earlier hold their own copy of the event and are not changed.
    for (auto &e : g_notif)
        if (e.evm && e.evm == evm) {
            free(e.ev);
            e.ev = nullptr;
            e.evm = nullptr;
            result = 0;
        }
    pthread_rwlock_unlock(&g_notif_lock);
    return result;
}

}  // namespace

EXPORT zumet P(notify)(event_mgr_t *evm, int pulse_code, event_handler_t handler, void *arg)
{
    return rib_client_add_sigevent(evm, pulse_code, handler, arg);
}
EXPORT zumet P(unnotify)(event_mgr_t *evm) { return rib_client_remove_sigevent(evm); }
EXPORT zumet P(client_bind_data)(coprin_conn_p conn, const struct sigevent *notification, uint64_t cookie, int,
                                 uint32_t client_version)
{
    return rib_client_bind_data(conn, notification, cookie, 2, client_version, true);
}

EXPORT coprin_conn_p P(connect_client)(event_mgr_t *evm, event_handler_t handler, coprin_state_cb state_cb,
                                       zumet *status)
{
    zumet st = 0;
    if (!g_ecm.ec) {
        g_ecm.evm = evm;
        st = event_conn_create(&g_ecm.ec, evm, rib_lib_connect_client_ecm_open, &g_ecm, 2);
        if (st == 0)
            st = event_conn_setretry(g_ecm.ec, 60, 1);
        if (st == 0)
            st = event_conn_notify(g_ecm.ec, EVENT_CONN_UP | EVENT_CONN_DOWN, ecm_notify);
        if (st == 0) {
            g_ecm.state_cb = state_cb;
            // Registration has to come before event_conn_open, because the open callback binds
            // with this evm and is refused if the table has no entry for it. The handler's
            // argument is the family, 2 or 1.
            st = P(notify)(evm, 128, handler, (void *)(uintptr_t)RIB_FAMILY);
        }
        if (st == 0) {
            st = event_conn_open(g_ecm.ec);
            // Pending counts as success, so the returned handle may still be null; the state
            // callback delivers it with EVENT_CONN_UP.
            if (st == EVENT_CONN_OPEN_PENDING)
                st = 0;
        }
    }
    if (status)
        *status = st;
    return g_ecm.handle;
}

EXPORT void P(destroy_client)(zumet *status)
{
    zumet st = 0;
    if (g_ecm.ec) {
        // If the destroy fails, ec is kept and the call can be repeated. With no event connection
        // the status is 0.
        st = event_conn_destroy(g_ecm.ec);
        if (st == 0) {
            g_ecm.ec = nullptr;
            // The handle stays bound and is the caller's to unbind; a later
            // connect binds anew instead of handing it out again.
            g_ecm.handle = nullptr;
        }
    }
    if (status)
        *status = st;
}

EXPORT uint32_t P(get_conn_afi)(coprin_conn_p conn) { return conn ? conn->family : 0xFFFFFFFFu; }
EXPORT uint32_t P(conn_p_get_msg_conn)(coprin_conn_p conn) { return conn ? conn->conn : 0; }
EXPORT uint32_t P(get_my_client_id)(coprin_conn_p conn) { return conn ? conn->client_id : 0xFFFFFFFFu; }
EXPORT int P(collocated)(coprin_conn_p conn) { return conn && conn->server_node_id == conn->my_node_id ? 1 : 0; }

EXPORT_V4 uint64_t coprin4_get_conn_opaque(coprin_conn_p conn) { return conn ? conn->opaque : 0; }

// Null means an absent id or a null connection, and equally an id that was stored with a null
// pointer.
EXPORT_V4 void *coprin4_get_conn_notification(coprin_conn_p conn, uint32_t id)
{
    if (!conn)
        return nullptr;
    auto it = conn->notif_tree->find(id);
    return it == conn->notif_tree->end() ? nullptr : it->second;
}

EXPORT_V4 void *coprin4_get_conn_notification_first(coprin_conn_p conn)
{
    if (!conn || conn->notif_tree->empty())
        return nullptr;
    return conn->notif_tree->begin()->second;
}

namespace {
// Removing an absent id is no error.
int rib_client_proto_notif_rem(coprin_conn_p conn, uint32_t id)
{
    conn->notif_tree->erase(id);
    return 0;
}
}  // namespace

// Adding does not replace: a second add of id 5 returns 17 and the first pointer stays. The
// pointers remain the caller's, since neither removal nor freeing the connection frees what they
// point to.
EXPORT_V4 int coprin4_set_conn_notification(coprin_conn_p conn, void *ptr, uint32_t id, int add)
{
    if (!conn)
        return 22;
    if (!add)
        return rib_client_proto_notif_rem(conn, id);
    // The allocation failure is caught here so that no exception crosses the C interface.
    try {
        return conn->notif_tree->emplace(id, ptr).second ? 0 : 17;
    } catch (const std::bad_alloc &) {
        return 12;
    }
}

EXPORT_V4 int coprin4_mutex_lock(coprin_conn_p conn)
{
    return conn ? rib_client_mutex_lock_inline(conn, "coprin4_mutex_lock", __LINE__) : 22;
}
EXPORT_V4 int coprin4_mutex_unlock(coprin_conn_p conn) { return conn ? rib_client_mutex_unlock_inline(conn) : 22; }
// Takes the connection mutex without the bind lock and pairs with coprin4_mutex_only_unlock.
// Ending it with coprin4_mutex_unlock would release a bind lock this thread does not hold.
EXPORT_V4 int coprin4_mutex_only_lock(coprin_conn_p conn) { return conn ? pthread_mutex_lock(&conn->mutex) : 22; }
EXPORT_V4 int coprin4_mutex_only_unlock(coprin_conn_p conn) { return conn ? pthread_mutex_unlock(&conn->mutex) : 22; }
