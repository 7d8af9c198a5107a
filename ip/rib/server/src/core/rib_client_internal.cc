// The RIB's own clients (internal and standby mirror) and the client-wide
// wake-ups: the client functions that go through the channel layer, kept
// apart so the client records do not depend on it.
#include <string.h>

#include <atomic>

#include "rib_batch.h"
#include "rib_client.h"
#include "rib_core_hooks.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_io.h"
#include "rib_msgcat.h"
#include "rib_proto_reg.h"
#include "rib_role.h"
#include "rib_trace.h"
#include "rib_util.h"

namespace {
// Both ids double as "already created" marks: 2500 means there is no such client yet. They are
// atomic, so the getters read them without taking the collection lock.
std::atomic<rib_client_id_t> g_internal_id{RIB_CLIENT_ID_NONE};
std::atomic<rib_client_id_t> g_standby_id{RIB_CLIENT_ID_NONE};
}  // namespace

// Only the ids are forgotten; no client is released here. The next create call then makes a new
// client instead of returning early.
void rib_client_internal_reset()
{
    g_internal_id = RIB_CLIENT_ID_NONE;
    g_standby_id = RIB_CLIENT_ID_NONE;
}

namespace {
// *element_err tells an error of entering the client in the collection
// from one of its creation or binding.
zumet create_named_client(const char *proc_name, rib_client_id_t *id_out, bool rib_master, bool *element_err = nullptr)
{
    rib_client_t *c = rib_client_create(0);
    if (!c)
        return RIB_ERR_NOMEM;
    rib_client_id_t id;
    // Success leaves the collection and the client write-locked, so the master marks and the open
    // reference below are set before another thread can look the client up.
    zumet rc = rib_client_create_element(&id, c, 0);
    if (rc != 0) {
        if (element_err)
            *element_err = true;
        // The client never got into the collection, so it is deleted directly. Once it is entered,
        // a failure has to go through its reference count and the garbage collection instead.
        rib_client_delete(c);
        return rc;
    }
    if (rib_master) {
        c->rib_master = 1;
        c->was_rib_master = 1;
    }
    rib_client_count_inc(c, RIB_DBG_STR_OPEN);
    // Activation is given the id, not the pointer, and runs with the locks dropped; c is not used
    // after this line.
    rib_client_release(c, "rib_client_internal_client_create");
    const char *node = rib_server_get_node_name();
    rc = rib_server_activate_client(id, nullptr, 0, node ? node : "", proc_name, 0, 2);
    if (rc != 0) {
        rib_client_t *d = nullptr;
        // The locks were dropped, so the client is looked up again by id rather than through the
        // old pointer. The count_dec gives back the open reference taken above.
        if (rib_client_lookup_exclusive(id, 1, &d, "rib_client_internal_client_create") == 0) {
            rib_client_count_dec(d, RIB_DBG_STR_CLOSE);
            rib_client_release(d, "rib_client_internal_client_create");
        }
        rib_client_gc();
        return rc;
    }
    *id_out = id;
    return 0;
}
}  // namespace

// Repeated calls return 0 without creating a second client. After a failure the id stays 2500, so
// a later call tries again.
zumet rib_client_internal_client_create()
{
    if (g_internal_id.load() != RIB_CLIENT_ID_NONE)
        return 0;
    rib_client_id_t id;
    zumet rc = create_named_client("rib_internal", &id, false);
    if (rc == 0)
        g_internal_id = id;
    return rc;
}

rib_client_id_t rib_client_internal_client_id_get() { return g_internal_id.load(); }

zumet rib_client_create_slave_client()
{
    if (g_standby_id.load() != RIB_CLIENT_ID_NONE)
        return 0;
    rib_client_id_t id;
    bool element_err = false;
    zumet rc = create_named_client("rib_master", &id, true, &element_err);
    // Only an error of entering the collection, such as 0x42D2A800 when it is full, reaches the
    // caller as it is. A failed creation or activation is reported as RIB_ERR_NOMEM.
    if (rc != 0)
        return element_err ? rc : RIB_ERR_NOMEM;
    // Logged before the id is stored, so the previous id still shows the old value.
    rib_debug_line(RIB_DEBUG_SLAVE, "%s %s standby clientid is %d (prev id %d)", rib_debug_pre(RIB_DEBUG_SLAVE, nullptr),
                   "rib_client_create_slave_client", id, (int)g_standby_id.load());
    rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: Client (clientid: %d) set as rib_master",
                   rib_debug_pre(RIB_DEBUG_SLAVE, nullptr), "rib_client_create_slave_client", id);
    g_standby_id = id;
    return 0;
}

rib_client_id_t rib_client_slave_client_id_get() { return g_standby_id.load(); }
void rib_client_slave_client_id_clear() { g_standby_id = RIB_CLIENT_ID_NONE; }
bool rib_client_is_mirror(uint16_t client_id)
{
    // Without a standby client g_standby_id is itself 2500, so an id of 2500 would compare equal;
    // the first test rules that out. The role is read on each call, so the answer turns false once
    // this RIB is no longer standby, even with the id still set.
    return client_id != RIB_CLIENT_ID_NONE && client_id == g_standby_id.load() && rib_is_standby();
}

void rib_client_set_rib_master(rib_client_t *c, int on)
{
    if (!c) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s Warning: NULL client %s as rib_master",
                       rib_debug_pre(RIB_DEBUG_SLAVE, nullptr), "rib_client_set_rib_master", on ? "set" : "unset");
        return;
    }
    c->rib_master = on ? 1 : 0;
    // This mark is sticky: setting and then unsetting a client leaves rib_master 0 and
    // was_rib_master 1.
    if (on)
        c->was_rib_master = 1;
}

zumet rib_client_notify_fib_ug_updates(rib_client_id_t id)
{
    rib_client_t *c;
    zumet rc = rib_client_lookup(id, 1, &c, "rib_client_notify_fib_ug_updates");
    if (rc != 0)
        return rc;
    c->flags |= RIB_CLIENT_FLAG_FIB_UG_NOTIFY;
    rib_debug_line(RIB_DEBUG_REDIST, "%s Client %s registered for ug updates notification",
                   rib_debug_pre(RIB_DEBUG_REDIST, nullptr), c->proc_name);
    rib_client_release(c, "rib_client_notify_fib_ug_updates");
    return 0;
}

void rib_client_set_state_sync_done_notify(rib_client_t *c)
{
    // Taken after the client lock that the walk below holds, as the lock order asks. It covers the
    // wake state that the notification works on.
    rib_pthread_mutex_lock(c->mutex, "rib_client_set_state_sync_done_notify");
    // The flag is set before the wake-up, so a client that wakes finds the reason already there.
    c->flags |= RIB_CLIENT_FLAG_STATE_SYNC_DONE;
    rib_notify_client(c, 1, RIB_DBG_STR_STATE_SYNC_DONE);
    rib_pthread_mutex_unlock(c->mutex, "rib_client_set_state_sync_done_notify");
}

void rib_client_notify_all_state_sync_done()
{
    int rc = rib_client_traverse_collection(
        [](rib_client_t *c, void *) {
            rib_client_set_state_sync_done_notify(c);
            return 0;
        },
        nullptr, nullptr, 1, "rib_client_notify_all_state_sync_done");
    if (rc != 0)
        RIB_ERRMSG(generic_error, "rib_client_notify_all_state_sync_done",
                   "Could not traverse client collection for notifying state sync done");
}

void rib_client_disconnect_non_collocated()
{
    int rc = rib_client_traverse_collection(
        [](rib_client_t *c, void *) {
            // These are prefix matches, so "coprin4_x" is exempt as well as "coprin4". Such
            // clients are skipped whatever node they run on.
            if (strncmp(c->proc_name, "fundle", 6) == 0 || strncmp(c->proc_name, "coprin4", 7) == 0 ||
                strncmp(c->proc_name, "coprin6", 7) == 0)
                return 0;
            if (!rib_server_client_non_collocated(c->node_name))
                return 0;
            rib_pthread_mutex_lock(c->mutex, "rib_client_disconnect_non_collocated");
            // The client is only marked and woken here, not closed. The walk asks for read access,
            // which is enough because flags is atomic and the wake-up runs under the client mutex.
            c->flags |= RIB_CLIENT_FLAG_DISCONNECT;
            rib_notify_client(c, 1, RIB_DBG_STR_DISCONNECT_NON_COLLOCATED);
            rib_pthread_mutex_unlock(c->mutex, "rib_client_disconnect_non_collocated");
            return 0;
        },
        nullptr, nullptr, 0, "rib_client_disconnect_non_collocated");
    if (rc != 0)
        RIB_ERRMSG(generic_error, "rib_client_disconnect_non_collocated",
                   "Could not traverse client collection for notifyingclient disconnect");
}


void rib_server_cleanup_client_state(rib_client_t *c)
{
    // Markers first: the closing client's own withdrawals owe it nothing.
    rib_core_hooks.redist_unregister_all(c);
    rib_core_hooks.redist_grid_client_gone(c);
    rib_core_hooks.nh_unregister_all_dbs(c);
    rib_client_proto_close_all(c);
    // proc_name may be null, so it is tested before the compare. Unsetting rib_master below makes
    // this block run once per client: a second pass fails the test.
    if (rib_is_slave() && c->rib_master && c->proc_name && strncmp(c->proc_name, "rib_master", 10) == 0) {
        // This hook may be left unset, while the ones above are called without a test and must be
        // installed before a client is cleaned up.
        if (rib_core_hooks.slave_tables_unregister)
            rib_core_hooks.slave_tables_unregister();
        rib_client_set_rib_master(c, 0);
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: Client (clientid: %d) unset as rib_master",
                       rib_debug_pre(RIB_DEBUG_SLAVE, nullptr), "rib_server_cleanup_client_state", c->client_id);
    }
    // Dropped last, because the steps above still use the client. For the RIB's own clients it
    // balances the open reference taken in create_named_client.
    rib_client_count_dec(c, RIB_DBG_STR_CLOSE);
}
