// The GRID collection and the conversions between service and RIB keys.
#include "rib_server_grid_ha.h"

#include <string.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "event_mgr.h"
#include "rib_client.h"
#include "rib_collection.h"
#include "rib_db_converge.h"
#include "rib_debug.h"
#include "rib_io.h"
#include "rib_server_feid.h"
#include "rib_lock.h"
#include "rib_msgcat.h"
#include "rib_redist_grid.h"
#include "rib_stats.h"
#include "rib_trace.h"

namespace {
constexpr zumet k_grid_no_room = 12;
constexpr zumet k_grid_bad_key = 0xa2d28000u;
constexpr uint64_t k_tp_grid_fill = RIB_TP(0x168); // add, keys, error
constexpr uint64_t k_tp_grid_wake = RIB_TP(0x17e); // errno of a wake not posted

struct grid_header {
    rib_stats_grid_t stats;
    rib_dtl_queue_t queue;
};

// Published under the collection's lock; the pointer changes on the threads
// that register the receiver and handle its close, never on the wake's.
std::atomic<rib_collection_t *> g_grid{nullptr};
// A wake that could not be run is owed by the next enqueue. Kept apart from
// the collection, which its close may free under a running wake: one left
// from a collection gone costs a spare wake at most.
std::atomic<bool> g_owed{false};
std::atomic<uint32_t> g_wakes{0};

grid_header *header(rib_collection_t *c) { return static_cast<grid_header *>(c->user_data); }

void report(grid_header *h) { rib_stats_grid_update(&h->stats); }

rib_grid_list_t *from_link(rib_dtl_link_t *l)
{
    return reinterpret_cast<rib_grid_list_t *>(reinterpret_cast<char *>(l) - offsetof(rib_grid_list_t, link));
}

// False when there is no receiver to wake.
bool wake_receiver()
{
    rib_client_id_t id = rib_redist_grid_client();
    if (!rib_client_id_valid(id))
        return false;
    rib_client_t *c;
    if (rib_client_lookup(id, 0, &c, "rib_grid_wake") != 0)
        return false;
    rib_pthread_mutex_lock(c->mutex, "rib_grid_wake");
    rib_notify_client(c, 1, 'B');
    rib_pthread_mutex_unlock(c->mutex, "rib_grid_wake");
    rib_client_release(c, "rib_grid_wake");
    g_wakes.fetch_add(1);
    return true;
}

// Enqueuers hold tables and often the receiver's own client (its batch
// adding or deleting routes), under which the receiver cannot be looked
// up: the wake runs later on the event manager, with nothing held.
std::mutex g_wake_mu; // guards the attachment, never held by a wake
event_mgr_t *g_wake_evm = nullptr;
int g_wake_code = -1;
std::atomic<uint64_t> g_wake_gen{0};  // written under g_wake_mu: the latest attach's number
std::atomic<bool> g_wake_posted{false};
// A wake runs with this held shared, and only for the attachment numbered
// here (0: none; written under g_wake_mu): a detach waits out the one
// running, so the client collection may go after it.
std::shared_mutex g_wake_run;
std::atomic<uint64_t> g_wake_live{0};
// Set while this thread runs a wake: an attach from it cannot wait for it.
thread_local bool t_in_wake = false;

// The next enqueue posts again.
void owe_wake() { g_owed.store(true); }

// True, and owed no more, when a wake is owed or items wait.
bool wake_due()
{
    rib_collection_t *c = g_grid.load();
    if (!c)
        return false;
    rib_pthread_rwlock_wrlock(c->lock, "rib_grid_wake_due");
    grid_header *h = header(c);
    bool due = g_owed.exchange(false) || (h && h->stats.num_in_queue > 0);
    rib_pthread_rwlock_unlock(c->lock, "rib_grid_wake_due");
    return due;
}

int wake_event(event_context_t *, void *arg)
{
    std::shared_lock<std::shared_mutex> r(g_wake_run);
    const uint64_t mine = reinterpret_cast<uintptr_t>(arg);
    // A wake of a replaced attachment may run after its detach returned,
    // its collection gone: it touches nothing. The detach owes what it
    // lost, and the attach that took over posts for whatever waits.
    if (mine != g_wake_gen.load())
        return 0;
    t_in_wake = true;
    g_wake_posted.store(false);
    // With no receiver known yet the wake is owed: the next enqueue or the
    // receiver's registration posts it again.
    if (g_wake_live.load() == mine && !wake_receiver())
        owe_wake();
    t_in_wake = false;
    return 0;
}

void post_wake()
{
    if (g_wake_posted.exchange(true))
        return;  // the posted one has not run yet and covers this item
    int err = 0;
    {
        std::lock_guard<std::mutex> g(g_wake_mu);
        if (g_wake_code >= 0 && event_async_send(g_wake_evm, g_wake_code, 0) == 0)
            return;
        err = g_wake_code >= 0 ? errno : 0;
        g_wake_posted.store(false);
    }
    owe_wake();
    rib_trace(RIB_TRACE_ERROR, k_tp_grid_wake, (uint64_t)err);
}

void addr_in(rib_grid_addr_t *d, const fib_encap_id_prefix_t *s)
{
    d->af = s->af;
    d->len = s->len;
    memcpy(d->addr, s->addr, 16);
}

void addr_out(fib_encap_id_prefix_t *d, const rib_grid_addr_t *s)
{
    d->af = s->af;
    d->len = s->len;
    memcpy(d->addr, s->addr, 16);
}

void list_free(rib_grid_list_t *l)
{
    delete[] l->ids;
    delete[] l->keys;
    delete l;
}

// A list of the converted keys, or null with *rc set.
rib_grid_list_t *rib_grid_get_and_fill_grid_list(const fib_encap_id_t *ids, const fib_encap_id_path_key_t *keys,
                                                uint32_t n, int add, zumet *rc)
{
    RIB_ASSERT(keys && n);
    auto *l = new (std::nothrow) rib_grid_list_t{};
    if (!l) {
        *rc = k_grid_no_room;
        return nullptr;
    }
    l->keys = new rib_grid_key_t[n];
    for (uint32_t i = 0; i < n; i++)
        if ((*rc = rib_grid_copy_path_key_to_feid_key(&l->keys[i], &keys[i])) != 0) {
            list_free(l);
            return nullptr;
        }
    l->num_keys = n;
    l->add = add ? 1 : 0;
    if (add) {
        RIB_ASSERT(ids);
        l->ids = new fib_encap_id_t[n];
        memcpy(l->ids, ids, n * sizeof *ids);
    }
    *rc = 0;
    return l;
}

zumet enqueue(const fib_encap_id_t *ids, const fib_encap_id_path_key_t *keys, uint32_t n, int add,
              const char *ctx)
{
    rib_collection_t *c = g_grid.load();
    if (!c)
        return 0;
    rib_pthread_rwlock_wrlock(c->lock, ctx);
    zumet rc;
    rib_grid_list_t *l = rib_grid_get_and_fill_grid_list(ids, keys, n, add, &rc);
    if (!l) {
        rib_pthread_rwlock_unlock(c->lock, ctx);
        rib_debug_line(RIB_DEBUG_ERRORS, "%s rib_grid_get_and_fill_grid_list failed when %s %u, with rc=%s(%u)", ctx,
                       add ? "adding" : "deleting", n, zumet_strerror(rc), rc);
        rib_trace(RIB_TRACE_ERROR, k_tp_grid_fill, (uint64_t)add, (uint64_t)n, (uint64_t)rc);
        return rc;
    }
    grid_header *h = header(c);
    rib_server_dtl_insert_tail(&h->queue, &l->link);
    bool first = h->stats.num_in_queue++ == 0;
    bool notify = g_owed.exchange(false) || first;
    h->stats.num_enqueue++;
    report(h);
    rib_pthread_rwlock_unlock(c->lock, ctx);
    if (notify)
        post_wake();
    return 0;
}

void count(uint32_t rib_stats_grid_t::*field, const char *ctx)
{
    rib_collection_t *c = g_grid.load();
    if (!c)
        return;
    rib_pthread_rwlock_wrlock(c->lock, ctx);
    header(c)->stats.*field += 1;
    report(header(c));
    rib_pthread_rwlock_unlock(c->lock, ctx);
}
}  // namespace

zumet rib_grid_collection_init()
{
    if (g_grid.load())
        return 0;
    auto *h = new grid_header{};
    rib_collection_t *c = rib_collection_create("grid_db");
    if (!c) {
        delete h;
        return k_grid_no_room;
    }
    rib_server_dtl_queue_init(&h->queue);
    report(h);
    // An owe left from a collection gone is not for this one's items.
    g_owed.store(false);
    rib_pthread_rwlock_wrlock(c->lock, "rib_grid_collection_init");
    c->user_data = h;
    g_grid.store(c);
    rib_pthread_rwlock_unlock(c->lock, "rib_grid_collection_init");
    // Under the second interface the bulk pass resends what the standby
    // lacks; the first keeps ids per path and has no such pass.
    if (!rib_feid_v2_api_support())
        return 0;
    if (zumet rc = rib_server_db_mark_grid_standby_outsync_all_table())
        rib_debug_line(RIB_DEBUG_ERRORS, "rib_grid_collection_init: marking tables out of sync failed %s",
                       zumet_strerror(rc));
    return 0;
}

bool rib_grid_collection_exists() { return g_grid.load() != nullptr; }

zumet rib_grid_collection_destroy()
{
    rib_collection_t *c = g_grid.exchange(nullptr);
    if (!c)
        return 0;
    rib_pthread_rwlock_wrlock(c->lock, "rib_grid_collection_destroy");
    grid_header *h = header(c);
    while (rib_dtl_link_t *l = h->queue.head) {
        RIB_ASSERT(rib_dtl_is_queued(l));
        rib_server_dtl_remove_middle(&h->queue, l);
        list_free(from_link(l));
    }
    h->stats = {};
    report(h);
    c->user_data = nullptr;
    rib_pthread_rwlock_unlock(c->lock, "rib_grid_collection_destroy");
    delete h;
    rib_collection_destroy(&c);
    return 0;
}

zumet rib_grid_collection_item_enqueue(const fib_encap_id_t *id, const fib_encap_id_path_key_t *key, int add)
{
    RIB_ASSERT(key && (!add || id));
    return enqueue(id, key, 1, add, "rib_grid_collection_item_enqueue");
}

zumet rib_grid_collection_list_enqueue(const fib_encap_id_t *ids, const fib_encap_id_path_key_t *keys,
                                       uint32_t num_keys, int add)
{
    return enqueue(ids, keys, num_keys, add, "rib_grid_collection_list_enqueue");
}

rib_grid_list_t *rib_grid_collection_item_dequeue()
{
    rib_collection_t *c = g_grid.load();
    if (!c)
        return nullptr;
    rib_pthread_rwlock_wrlock(c->lock, "rib_grid_collection_item_dequeue");
    grid_header *h = header(c);
    rib_grid_list_t *item = nullptr;
    if (rib_dtl_link_t *l = h->queue.head) {
        RIB_ASSERT(rib_dtl_is_queued(l));
        rib_server_dtl_remove_middle(&h->queue, l);
        item = from_link(l);
        h->stats.num_in_queue--;
        h->stats.num_dequeue++;
    }
    report(h);
    rib_pthread_rwlock_unlock(c->lock, "rib_grid_collection_item_dequeue");
    return item;
}

void rib_grid_collection_item_requeue(rib_grid_list_t *item)
{
    rib_collection_t *c = g_grid.load();
    RIB_ASSERT(item && c);
    rib_pthread_rwlock_wrlock(c->lock, "rib_grid_collection_item_requeue");
    grid_header *h = header(c);
    rib_server_dtl_insert_head(&h->queue, &item->link);
    h->stats.num_in_queue++;
    h->stats.num_requeue++;
    rib_pthread_rwlock_unlock(c->lock, "rib_grid_collection_item_requeue");
}

int rib_grid_collection_item_free(rib_grid_list_t *item)
{
    if (!item)
        return -1;
    list_free(item);
    return 0;
}

int rib_grid_collection_queue_empty(const rib_client_t *cl)
{
    rib_collection_t *c = g_grid.load();
    if (!c || !cl || !(cl->flags & RIB_CLIENT_FLAG_GRID))
        return 1;
    rib_pthread_rwlock_rdlock(c->lock, "rib_grid_collection_queue_empty");
    int empty = header(c)->queue.head == nullptr;
    rib_pthread_rwlock_unlock(c->lock, "rib_grid_collection_queue_empty");
    return empty;
}

void rib_grid_collection_skip_del_item_enqueue()
{
    count(&rib_stats_grid_t::num_enqueue_del_skipped, "rib_grid_collection_skip_del_item_enqueue");
}

void rib_grid_collection_log_del_with_reference()
{
    count(&rib_stats_grid_t::num_enqueue_del_with_ref, "rib_grid_collection_log_del_with_reference");
}

uint32_t rib_grid_wakes_for_test() { return g_wakes.load(); }

zumet rib_grid_wake_attach(event_mgr_t *evm)
{
    uint64_t gen;
    bool lost, failed;
    {
        std::lock_guard<std::mutex> g(g_wake_mu);
        g_wake_live.store(0);
        gen = ++g_wake_gen;
        if (g_wake_code >= 0)
            event_async_detach(g_wake_evm, g_wake_code);
        g_wake_evm = evm;
        g_wake_code =
            evm ? event_async_attach(evm, EVENT_ASYNC_ANY, wake_event, reinterpret_cast<void *>(uintptr_t(gen))) : -1;
        // A wake posted to the old attachment is gone with it.
        lost = g_wake_posted.exchange(false);
        failed = evm && g_wake_code < 0;
        if (failed)
            g_wake_evm = nullptr;
    }
    // The event manager's detach does not wait for a running handler; one
    // running on this thread is the caller's own.
    if (!t_in_wake) {
        std::unique_lock<std::shared_mutex> w(g_wake_run);
    }
    // A lost wake is owed when no attachment takes over; an attachment
    // that does posts for whatever waits.
    if (lost && (failed || !evm))
        owe_wake();
    if (failed)
        return k_grid_no_room;
    if (!evm)
        return 0;
    {
        std::lock_guard<std::mutex> g(g_wake_mu);
        if (g_wake_gen != gen)
            return 0;  // a later attach or detach has it
        g_wake_live.store(gen);
    }
    // A wake skipped or lost while no attachment was live is run now.
    if (wake_due())
        post_wake();
    return 0;
}

void rib_grid_wake_detach() { rib_grid_wake_attach(nullptr); }

void rib_grid_receiver_known()
{
    if (wake_due())
        post_wake();
}

zumet rib_grid_copy_path_key_to_feid_key(rib_grid_key_t *d, const fib_encap_id_path_key_t *s)
{
    RIB_ASSERT(d && s);
    memset(d, 0, sizeof *d);
    d->version = s->version;
    d->table_id = s->table_id;
    addr_in(&d->prefix, &s->prefix);
    d->prefix_len = s->prefix_len;
    d->local_label = s->local_label;
    d->srv6_behavior = s->srv6_behavior;
    d->attr_word = s->attr_word;
    d->key_type = s->key_type;
    if (s->key_type == FIB_ENCAP_ID_KEY_PREFIX || s->key_type == FIB_ENCAP_ID_KEY_PATH_LIST)
        return 0;
    if (s->key_type != FIB_ENCAP_ID_KEY_LABEL && s->key_type != FIB_ENCAP_ID_KEY_SRV6)
        return k_grid_bad_key;
    // Counts come from outside on the standby: never past the arrays.
    if (s->num_backups > FIB_ENCAP_ID_MAX_BACKUPS ||
        (s->key_type == FIB_ENCAP_ID_KEY_LABEL && s->num_labels > FIB_ENCAP_ID_MAX_LABELS) ||
        (s->key_type == FIB_ENCAP_ID_KEY_SRV6 && s->num_carriers > FIB_ENCAP_ID_MAX_CARRIERS))
        return k_grid_bad_key;
    d->ifh = s->ifh;
    d->ifh_type = s->ifh_type;
    d->nh_table_id = s->nh_table_id;
    addr_in(&d->nexthop, &s->nexthop);
    d->num_backups = s->num_backups;
    for (uint8_t i = 0; i < s->num_backups; i++)
        addr_in(&d->backups[i], &s->backups[i]);
    d->binding_label = s->binding_label;
    d->path_flags = s->path_flags;
    d->segment_list_id = s->segment_list_id;
    if (s->key_type == FIB_ENCAP_ID_KEY_LABEL) {
        d->u.label.kind = s->label_kind;
        d->u.label.count = s->num_labels;
        memcpy(d->u.label.labels, s->labels, s->num_labels * sizeof s->labels[0]);
        return 0;
    }
    memcpy(d->u.srv6.word, &s->srv6_zero, 8);
    d->u.srv6.count = s->num_carriers;
    for (uint8_t i = 0; i < s->num_carriers; i++) {
        d->u.srv6.carriers[i].format = s->carriers[i].format;
        d->u.srv6.carriers[i].usid_slots = s->carriers[i].usid_slots;
        memcpy(d->u.srv6.carriers[i].sid, s->carriers[i].sid, 16);
    }
    memcpy(d->via_srv6_sid, s->via_srv6_sid, 16);
    return 0;
}

zumet rib_grid_copy_feid_key_to_path_key(fib_encap_id_path_key_t *d, const rib_grid_key_t *s)
{
    RIB_ASSERT(d && s);
    memset(d, 0, sizeof *d);
    d->version = s->version;
    d->table_id = s->table_id;
    addr_out(&d->prefix, &s->prefix);
    d->prefix_len = s->prefix_len;
    d->local_label = s->local_label;
    d->srv6_behavior = s->srv6_behavior;
    d->attr_word = s->attr_word;
    d->key_type = s->key_type;
    if (s->key_type == FIB_ENCAP_ID_KEY_PREFIX || s->key_type == FIB_ENCAP_ID_KEY_PATH_LIST)
        return 0;
    if (s->key_type != FIB_ENCAP_ID_KEY_LABEL && s->key_type != FIB_ENCAP_ID_KEY_SRV6)
        return k_grid_bad_key;
    if (s->num_backups > FIB_ENCAP_ID_MAX_BACKUPS ||
        (s->key_type == FIB_ENCAP_ID_KEY_LABEL && s->u.label.count > FIB_ENCAP_ID_MAX_LABELS) ||
        (s->key_type == FIB_ENCAP_ID_KEY_SRV6 && s->u.srv6.count > FIB_ENCAP_ID_MAX_CARRIERS))
        return k_grid_bad_key;
    d->ifh = s->ifh;
    d->ifh_type = s->ifh_type;
    d->nh_table_id = s->nh_table_id;
    addr_out(&d->nexthop, &s->nexthop);
    d->num_backups = s->num_backups;
    for (uint8_t i = 0; i < s->num_backups; i++)
        addr_out(&d->backups[i], &s->backups[i]);
    d->binding_label = s->binding_label;
    d->path_flags = s->path_flags;
    d->segment_list_id = s->segment_list_id;
    if (s->key_type == FIB_ENCAP_ID_KEY_LABEL) {
        d->label_kind = s->u.label.kind;
        d->num_labels = s->u.label.count;
        memcpy(d->labels, s->u.label.labels, s->u.label.count * sizeof d->labels[0]);
        if (!s->u.label.count)
            d->labels[0] = 0x100001;
        return 0;
    }
    memcpy(&d->srv6_zero, s->u.srv6.word, 8);
    d->num_carriers = s->u.srv6.count;
    for (uint8_t i = 0; i < s->u.srv6.count; i++) {
        d->carriers[i].format = s->u.srv6.carriers[i].format;
        d->carriers[i].usid_slots = s->u.srv6.carriers[i].usid_slots;
        memcpy(d->carriers[i].sid, s->u.srv6.carriers[i].sid, 16);
    }
    memcpy(d->via_srv6_sid, s->via_srv6_sid, 16);
    return 0;
}

zumet rib_grid_copy_feid_key_list_to_path_key_list(const rib_grid_list_t *list, fib_encap_id_path_key_t *keys)
{
    RIB_ASSERT(list && keys);
    for (uint32_t i = 0; i < list->num_keys; i++)
        if (zumet rc = rib_grid_copy_feid_key_to_path_key(&keys[i], &list->keys[i]))
            return rc;
    return 0;
}
