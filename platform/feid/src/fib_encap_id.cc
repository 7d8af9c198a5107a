// The encapsulation-id service of this machine: ids kept per key in memory.
// Its calls are here; the keys' folding, tables and lists in the feid_ files.
#include "fib_encap_id.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <new>
#include <set>
#include <string>

#include "feid_mgr.h"
#include "plat_root.h"

// C linkage keeps the names unmangled, and default visibility keeps them exported even where a
// build hides its symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

// Callers fill these structs in themselves, so a field that moves or changes size stops the build
// here rather than being misread at run time.
static_assert(sizeof(fib_encap_id_nhid_key_t) == 32);
static_assert(offsetof(fib_encap_id_path_key_t, key_type) == 0x2c);
static_assert(offsetof(fib_encap_id_path_key_t, backups) == 0x50);
static_assert(offsetof(fib_encap_id_path_key_t, via_srv6_sid) == 0x88);
static_assert(offsetof(fib_encap_id_path_key_t, labels) == 0xa8);
static_assert(offsetof(fib_encap_id_path_key_t, num_labels) == 0xdc);
static_assert(offsetof(fib_encap_id_path_key_t, carriers) == 0xe0);
static_assert(offsetof(fib_encap_id_path_key_t, encap_func) == 0x204);
static_assert(offsetof(fib_encap_id_path_key_t, num_carriers) == 0x208);
static_assert(sizeof(fib_encap_id_path_key_t) == 528);

using namespace feid;

namespace {
// Guards g_mgr, the one manager there can be. Where both locks are needed this one is taken before
// the manager's own mu, as on_ready does; the opposite order could deadlock.
std::mutex g_mu;
fib_encap_id_mgr *g_mgr = nullptr;

// The report may be taken off the manager after the service closed: the
// service is looked up again, never reached through the stale argument.
int on_ready(event_context_t *, void *arg)
{
    // The callback is copied out under the locks and called after both are dropped, so it may call
    // back into the service. Clearing ready makes the report a one-time one.
    fib_encap_id_ready_cb cb = nullptr;
    void *ctx = nullptr;
    {
        std::lock_guard<std::mutex> g(g_mu);
        if (g_mgr && g_mgr == arg) {
            std::lock_guard<std::mutex> m(g_mgr->mu);
            cb = g_mgr->ready;
            ctx = g_mgr->ctx;
            g_mgr->ready = nullptr;
        }
    }
    if (cb)
        cb(ctx);
    return 0;
}

// Reads decimal key types parted by commas: "3,5" inserts 3 and 5. strtoul leaves end at v where
// no number starts, which ends the loop, so text that is no number can't hold it in place.
void parse_noprog(fib_encap_id_mgr *h)
{
    const char *v = plat_fact("fib_encap_id_noprog_types", "");
    while (v && *v) {
        char *end;
        unsigned long t = strtoul(v, &end, 10);
        if (end == v)
            break;
        h->noprog.insert((uint32_t)t);
        v = *end == ',' ? end + 1 : end;
    }
}

// The counts say how much of the key's fixed arrays is in use, so a count past its maximum is
// refused before anything folds the key.
bool path_key_ok(const fib_encap_id_path_key_t *k)
{
    return k->num_backups <= FIB_ENCAP_ID_MAX_BACKUPS && k->num_labels <= FIB_ENCAP_ID_MAX_LABELS &&
           k->num_carriers <= FIB_ENCAP_ID_MAX_CARRIERS && k->key_type >= FIB_ENCAP_ID_KEY_LABEL &&
           k->key_type <= FIB_ENCAP_ID_KEY_PATH_LIST;
}

// Runs before the lock and over all keys, so a bad key anywhere in the array refuses the call
// before any reference or id has changed. Refusing n == 0 also lets is_list read keys[0].
zumet check_keys(const fib_encap_id_mgr *h, const fib_encap_id_path_key_t *keys, uint32_t n, const void *ids)
{
    if (!h || !keys || !n || !ids)
        return FIB_ENCAP_ID_EINVAL;
    for (uint32_t i = 0; i < n; i++)
        if (!path_key_ok(&keys[i]))
            return FIB_ENCAP_ID_EINVAL;
    return 0;
}

// The first key alone decides: under version 2 a leading prefix key makes the whole array that
// prefix's list. Under version 1 the same array is handled key by key.
bool is_list(const fib_encap_id_mgr *h, const fib_encap_id_path_key_t *keys)
{
    return h->version == 2 && keys[0].key_type == FIB_ENCAP_ID_KEY_PREFIX;
}
}  // namespace

EXPORT zumet fib_encap_id_mgr_init(event_mgr_t *evm, uint32_t version, fib_encap_id_ready_cb ready, void *ctx,
                                   fib_encap_id_mgr_t **out)
{
    if (!evm || !out || (version != 1 && version != 2))
        return FIB_ENCAP_ID_EINVAL;
    // Held to the end of init: on_ready waits on this lock, so even if the event runs at once it
    // finds g_mgr set. Were the lock dropped before that, the report could find no manager and be
    // lost.
    std::lock_guard<std::mutex> g(g_mu);
    if (g_mgr)
        return FIB_ENCAP_ID_EBUSY;
    auto *h = new (std::nothrow) fib_encap_id_mgr;
    if (!h)
        return FIB_ENCAP_ID_ENOMEM;
    // The fact counts from 0, the version from 1: a fact of 1 gives offered 2, and a caller asking
    // for 2 gets 2. A fact of 0 gives offered 1, and then the version is 1 whatever the caller
    // asked for.
    unsigned long offered = strtoul(plat_fact("fib_encap_id_v2", "1"), nullptr, 10) + 1;
    h->version = offered >= 2 && version >= 2 ? 2 : 1;
    parse_noprog(h);
    h->nhid_capacity = strtoul(plat_fact("fib_encap_id_nhid_capacity", "0"), nullptr, 10);
    h->evm = evm;
    h->ready = ready;
    h->ctx = ctx;
    h->code = event_async_attach(evm, EVENT_ASYNC_ANY, on_ready, h);
    // A negative code means the attach itself failed and there is nothing to detach. If just the
    // send failed, the handler must come off before h is deleted, since h is its argument.
    if (h->code < 0 || event_async_send(evm, h->code, 0) != 0) {
        if (h->code >= 0)
            event_async_detach(evm, h->code);
        delete h;
        return FIB_ENCAP_ID_ENOMEM;
    }
    g_mgr = h;
    *out = h;
    return 0;
}

// h is compared with g_mgr before it is read, so a second close of the same pointer does nothing.
// Taking g_mu also keeps the delete from running while on_ready is inside the manager.
EXPORT void fib_encap_id_mgr_close(fib_encap_id_mgr_t *h)
{
    if (!h)
        return;
    std::lock_guard<std::mutex> g(g_mu);
    if (h != g_mgr)
        return;
    event_async_detach(h->evm, h->code);
    g_mgr = nullptr;
    delete h;
}

// Needs no lock: init settles the version before it hands the manager out.
EXPORT int fib_encap_id_mgr_mpls_v2_api_support(fib_encap_id_mgr_t *h) { return h && h->version == 2; }

EXPORT zumet fib_encap_id_set_cons_ha_role(fib_encap_id_mgr_t *h, uint32_t role)
{
    if (!h)
        return FIB_ENCAP_ID_EINVAL;
    std::lock_guard<std::mutex> g(h->mu);
    h->ha_role = role;
    return 0;
}

EXPORT zumet fib_encap_id_set_cons_issu_role(fib_encap_id_mgr_t *h, uint32_t role)
{
    if (!h)
        return FIB_ENCAP_ID_EINVAL;
    std::lock_guard<std::mutex> g(h->mu);
    h->issu_role = role;
    return 0;
}

EXPORT zumet fib_encap_id_eod(fib_encap_id_mgr_t *h, uint32_t table_id)
{
    if (!h)
        return FIB_ENCAP_ID_EINVAL;
    std::lock_guard<std::mutex> g(h->mu);
    h->eod.insert(table_id);
    return 0;
}

// Each get takes one reference, to be given back by one nhid_del. The capacity stands in the way
// of new keys alone: with a capacity of 2 and two keys held, a third key gets ENOMEM while the
// first two are still served.
EXPORT zumet fib_encap_id_nhid_get(fib_encap_id_mgr_t *h, const fib_encap_id_nhid_key_t *key, fib_encap_id_t *id)
{
    if (!h || !key || !id)
        return FIB_ENCAP_ID_EINVAL;
    std::lock_guard<std::mutex> g(h->mu);
    const folded_key k = nhid_key_of(*key);
    key_node *it = h->ids.find(k);
    if (!it) {
        if (h->nhid_capacity && h->nhid_keys >= h->nhid_capacity)
            return FIB_ENCAP_ID_ENOMEM;
        it = h->ids.try_emplace(k).first;
        it->held.id = new_id(h);
        h->nhid_keys++;
    }
    it->held.refs++;
    *id = it->held.id;
    return 0;
}

// Setting a key already held changes its id and leaves its references as they are; a new key
// starts with one. note_given then moves the next id past this one: an id of 0x1005 set while next
// is 0x1000 makes next 0x1006.
EXPORT zumet fib_encap_id_nhid_set(fib_encap_id_mgr_t *h, const fib_encap_id_nhid_key_t *key, fib_encap_id_t id)
{
    if (!h || !key || id == FIB_ENCAP_ID_INVALID || id == FIB_ENCAP_ID_NONE)
        return FIB_ENCAP_ID_EINVAL;
    std::lock_guard<std::mutex> g(h->mu);
    auto [it, added] = h->ids.try_emplace(nhid_key_of(*key));
    if (added) {
        it->held.refs = 1;
        h->nhid_keys++;
    }
    it->held.id = id;
    note_given(h, id);
    return 0;
}

EXPORT zumet fib_encap_id_nhid_del(fib_encap_id_mgr_t *h, const fib_encap_id_nhid_key_t *key)
{
    if (!h || !key)
        return FIB_ENCAP_ID_EINVAL;
    std::lock_guard<std::mutex> g(h->mu);
    key_node *it = h->ids.find(nhid_key_of(*key));
    if (!it)
        return FIB_ENCAP_ID_ENOENT;
    // The last reference frees the node and its place in the capacity. A later get of the same key
    // is given a new id, since new_id counts upwards.
    if (--it->held.refs == 0) {
        h->ids.erase(it);
        h->nhid_keys--;
    }
    return 0;
}

// A seq of 0 never vouches for the keys, so a list given here is compared in full.
EXPORT zumet fib_encap_id_mpls_get_and_lock(fib_encap_id_mgr_t *h, const fib_encap_id_path_key_t *keys, uint32_t n,
                                            fib_encap_id_t *ids)
{
    uint64_t seq = 0;
    return fib_encap_id_mpls_get_and_lock_next(h, keys, n, ids, &seq);
}

// By passing back the seq of its last call, the caller vouches that these keys are that call's but
// for the prefix. If that call left 7 and list_seq is still 7, the list is taken as vouched for;
// another list in between makes it 8, and the claim is dropped.
EXPORT zumet fib_encap_id_mpls_get_and_lock_next(fib_encap_id_mgr_t *h, const fib_encap_id_path_key_t *keys,
                                                 uint32_t n, fib_encap_id_t *ids, uint64_t *seq)
{
    const uint64_t after = seq ? *seq : 0;
    // Cleared before the checks, so a refused call or one that is no list leaves 0, and the
    // caller's next call vouches for nothing.
    if (seq)
        *seq = 0;
    if (zumet rc = check_keys(h, keys, n, ids))
        return rc;
    std::lock_guard<std::mutex> g(h->mu);
    if (is_list(h, keys)) {
        replace_list(h, keys, n, ids, nullptr, after != 0 && after == h->list_seq);
        if (seq)
            *seq = h->list_seq;
        return 0;
    }
    for (uint32_t i = 0; i < n; i++) {
        // Such a key is given the NOPROG id and takes no reference, which is why mpls_del passes
        // over these types too.
        if (h->noprog.count(keys[i].key_type)) {
            ids[i] = FIB_ENCAP_ID_NOPROG;
            continue;
        }
        uint64_t ph;
        const folded_key f = single_of(keys[i], &ph);
        // A key its prefix's list already holds is counted in that entry, not in ids as well.
        // Otherwise one key could have two ids and two counts.
        if (list_entry *e = listed(h, keys[i], ph)) {
            e->refs++;
            ids[i] = e->id;
            continue;
        }
        auto [it, added] = h->ids.try_emplace(f);
        if (added) {
            it->held.id = new_id(h);
            h->path_singles++;
        }
        it->held.refs++;
        ids[i] = it->held.id;
    }
    return 0;
}

// Takes no lock: the hash comes from the key alone, and prefetch_slot reads published hints whose
// staleness costs no more than a missed prefetch.
EXPORT void fib_encap_id_mpls_prefetch(fib_encap_id_mgr_t *h, const fib_encap_id_path_key_t *key)
{
    if (!h || !key)
        return;
    h->lists.prefetch_slot(prefix_hash_of(*key));
}

// With 100 lists in 256 slots, 200 more need 300 * 4 = 1200 against 256 * 3 = 768, so the table
// doubles once, to 512.
EXPORT void fib_encap_id_mpls_reserve(fib_encap_id_mgr_t *h, uint32_t lists)
{
    if (!h)
        return;
    std::lock_guard<std::mutex> g(h->mu);
    h->lists.reserve(lists);
}

// Takes no references and makes no keys. It stops at the first key not held, and by then the ids
// of the keys before it are already written.
EXPORT zumet fib_encap_id_mpls_lookup(fib_encap_id_mgr_t *h, const fib_encap_id_path_key_t *keys, uint32_t n,
                                      fib_encap_id_t *ids)
{
    if (zumet rc = check_keys(h, keys, n, ids))
        return rc;
    std::lock_guard<std::mutex> g(h->mu);
    for (uint32_t i = 0; i < n; i++) {
        if (h->noprog.count(keys[i].key_type)) {
            ids[i] = FIB_ENCAP_ID_NOPROG;
            continue;
        }
        uint64_t ph;
        const folded_key f = single_of(keys[i], &ph);
        if (const list_entry *e = listed(h, keys[i], ph)) {
            ids[i] = e->id;
            continue;
        }
        const key_node *it = h->ids.find(f);
        if (!it)
            return FIB_ENCAP_ID_ENOENT;
        ids[i] = it->held.id;
    }
    return 0;
}

// A key not held does not stop the call: the rest are still given back, and ENOENT is returned at
// the end. There are no ids here, so keys stands in for them in the check.
EXPORT zumet fib_encap_id_mpls_del(fib_encap_id_mgr_t *h, const fib_encap_id_path_key_t *keys, uint32_t n)
{
    if (zumet rc = check_keys(h, keys, n, keys))
        return rc;
    std::lock_guard<std::mutex> g(h->mu);
    zumet rc = 0;
    // Keys a prefix's list gave back in this call are not given back twice.
    std::set<std::string, std::less<>> released;
    for (uint32_t i = 0; i < n; i++) {
        if (h->noprog.count(keys[i].key_type))
            continue;
        // Under version 2 a prefix key gives back every key its list holds.
        if (h->version == 2 && keys[i].key_type == FIB_ENCAP_ID_KEY_PREFIX) {
            const prefix_key p = prefix_of(keys[i]);
            const uint64_t ph = prefix_hash_of(keys[i]);
            if (list_rec *l = h->lists.find(p, ph)) {
                const char *b = l->bytes();
                // The entries hold lengths, not offsets, so b must move on past gone entries too:
                // with lengths 5, 7 and 4 the third key starts at byte 12, whether or not the
                // second is gone.
                for (uint16_t k = 0; k < l->n; b += l->entries()[k].len, k++) {
                    list_entry &e = l->entries()[k];
                    // One gone already gave its reference back: a single
                    // key of its bytes still gives its own.
                    if (e.gone)
                        continue;
                    // Noted before the key is let go. Given a prefix key and then two more keys of
                    // its list, the first gives back all three and the others are skipped below,
                    // rather than losing a second reference or returning ENOENT.
                    if (e.foreign)
                        released.emplace(b, e.len);
                    else
                        released.emplace(full_of_listed(b, e.len, l->prefix).view());
                    // A foreign key gives its one reference back where its own prefix's keys are.
                    // An own key loses the list's reference: at 3 it goes to unlist with 2 left
                    // for the single gets, at 1 it goes with the record.
                    if (e.foreign)
                        release_foreign(h, b, e.len);
                    else if (--e.refs > 0)
                        unlist(h, e, b, l->prefix, ph);
                }
                // Comes after the loop because it frees the record, while e, b and l->prefix all
                // point into memory the record holds.
                h->lists.erase(p, ph);
                continue;
            }
        }
        uint64_t ph;
        const folded_key k = single_of(keys[i], &ph);
        if (!released.empty() && released.count(k.view()))
            continue;
        if (list_entry *e = listed(h, keys[i], ph)) {
            // The entry is marked rather than taken out: its place and length locate the keys
            // after it, in bytes other lists may share.
            if (--e->refs == 0)
                e->gone = true;
            continue;
        }
        key_node *it = h->ids.find(k);
        if (!it) {
            rc = FIB_ENCAP_ID_ENOENT;
            continue;
        }
        drop_single(h, it);
    }
    return rc;
}

// The ids come from outside. A list goes to replace_list with its ids as given; other keys are set
// one by one, and an INVALID, NONE or NOPROG id leaves its key untouched.
EXPORT zumet fib_encap_id_mpls_set(fib_encap_id_mgr_t *h, const fib_encap_id_path_key_t *keys,
                                   const fib_encap_id_t *ids, uint32_t n)
{
    if (zumet rc = check_keys(h, keys, n, ids))
        return rc;
    std::lock_guard<std::mutex> g(h->mu);
    if (is_list(h, keys)) {
        replace_list(h, keys, n, nullptr, ids);
        return 0;
    }
    for (uint32_t i = 0; i < n; i++) {
        if (ids[i] == FIB_ENCAP_ID_INVALID || ids[i] == FIB_ENCAP_ID_NONE || ids[i] == FIB_ENCAP_ID_NOPROG)
            continue;
        note_given(h, ids[i]);
        uint64_t ph;
        const folded_key f = single_of(keys[i], &ph);
        if (list_entry *l = listed(h, keys[i], ph)) {
            l->id = ids[i];
            continue;
        }
        auto [k, added] = h->ids.try_emplace(f);
        h->path_singles += added;
        held_t &e = k->held;
        e.id = ids[i];
        // A set is no get: a key already held keeps its count, and a new one starts with one
        // reference for a later mpls_del to give back.
        if (!e.refs)
            e.refs = 1;
    }
    return 0;
}

EXPORT uint32_t fib_encap_id_ha_role(fib_encap_id_mgr_t *h)
{
    if (!h)
        return 0;
    std::lock_guard<std::mutex> g(h->mu);
    return h->ha_role;
}

EXPORT uint32_t fib_encap_id_issu_role(fib_encap_id_mgr_t *h)
{
    if (!h)
        return 0;
    std::lock_guard<std::mutex> g(h->mu);
    return h->issu_role;
}

EXPORT int fib_encap_id_eod_seen(fib_encap_id_mgr_t *h, uint32_t table_id)
{
    if (!h)
        return 0;
    std::lock_guard<std::mutex> g(h->mu);
    return h->eod.count(table_id) ? 1 : 0;
}

// For a key in its prefix's list the count includes the list's own reference: one list and two
// single gets make 3. A key not held gives 0, as a null argument does.
EXPORT uint32_t fib_encap_id_mpls_refs(fib_encap_id_mgr_t *h, const fib_encap_id_path_key_t *key)
{
    if (!h || !key)
        return 0;
    std::lock_guard<std::mutex> g(h->mu);
    uint64_t ph;
    const folded_key f = single_of(*key, &ph);
    if (const list_entry *e = listed(h, *key, ph))
        return e->refs;
    const key_node *it = h->ids.find(f);
    return it ? it->held.refs : 0;
}

EXPORT uint32_t fib_encap_id_mpls_count(fib_encap_id_mgr_t *h)
{
    if (!h)
        return 0;
    std::lock_guard<std::mutex> g(h->mu);
    uint32_t n = 0;
    // Both kinds of key share this table, so the tag byte picks out the path keys.
    h->ids.each([&](const key_node &e) { n += e.bytes()[0] == 'p'; });
    h->lists.each([&](list_rec &r) {
        // A foreign entry is a key counted where it is held, and a gone one is no longer held: a
        // list of four with one of each adds 2.
        for (uint16_t k = 0; k < r.n; k++)
            n += !r.entries()[k].gone && !r.entries()[k].foreign;
    });
    return n;
}
