/*
 * Internals of one build of the client core: the connection record, the
 * lock helpers and the synchronous-request send routines. Not exported.
 */
#pragma once

#include <pthread.h>
#include <signal.h>
#include <stdint.h>

#include <map>
#include <new>

#include "coprin_client.h"
#include "ovra.h"
#include "zumet.h"

/* The protocol-notification entries are accounted under their own
 * allocation name, so the memory display shows what they hold. */
template <class T> struct rib_prot_notif_alloc {
    using value_type = T;
    rib_prot_notif_alloc() = default;
    template <class U> rib_prot_notif_alloc(const rib_prot_notif_alloc<U> &) {}
    T *allocate(size_t n)
    {
        void *p = ovra_named_calloc_(n, sizeof(T), "RIB Clnt Prot Notif");
        if (!p)
            throw std::bad_alloc();
        return static_cast<T *>(p);
    }
    void deallocate(T *p, size_t) { ovra_named_free(p); }
    template <class U> bool operator==(const rib_prot_notif_alloc<U> &) const { return true; }
};
using rib_prot_notif_tree =
    std::map<uint32_t, void *, std::less<uint32_t>, rib_prot_notif_alloc<std::pair<const uint32_t, void *>>>;

struct rib_client_struct {
    uint32_t conn;
    pthread_mutex_t mutex;
    uint32_t family;
    uint32_t upgrade_mode;
    struct sigevent notification;
    void *nh_buff;
    void *redist_buff;
    uint32_t my_node_id;
    uint32_t server_node_id;
    rib_prot_notif_tree *notif_tree;
    uint32_t client_id;
    uint32_t server_version;
    uint64_t opaque;
};
static_assert(sizeof(struct sigevent) == 64, "notification event is 64 bytes");

zumet rib_client_lwm_send(coprin_conn_p conn, uint32_t command, void *request, uint32_t body_len, void *reply,
                          uint32_t reply_cap);
zumet rib_client_lwm_send_no_lock(coprin_conn_p conn, uint32_t command, void *request, uint32_t body_len,
                                  void *reply, uint32_t reply_cap);
long rib_client_batch_send(coprin_conn_p conn, const void *msg, uint32_t len, void *reply, uint32_t reply_cap);
/* Takes the bind lock (read) and the connection mutex; 0 or an error. */
int rib_client_mutex_lock_inline(coprin_conn_p conn, const char *func, int line);
int rib_client_mutex_unlock_inline(coprin_conn_p conn);

#include <string.h>

#include "rib_errors.h"
#include "rib_lib_msg.h"

/* Runs body(buffer) under the connection lock. A lock that cannot be taken
 * or given back is logged under fn; nothing is built or sent without it,
 * and the caller hears the lock error rather than a success. */
template <class F>
zumet rib_client_locked(coprin_conn_p conn, const char *fn, F body)
{
    if (int rc = rib_client_mutex_lock_inline(conn, fn, __LINE__); rc != 0) {
        RIB_LIB_ERRMSG(err_lock_fatal, fn, "lock", strerror(rc));
        return RIB_ERR_LOCK;
    }
    zumet st = body();
    if (int rc = rib_client_mutex_unlock_inline(conn); rc != 0)
        RIB_LIB_ERRMSG(err_lock_fatal, fn, "unlock", strerror(rc));
    return st;
}
