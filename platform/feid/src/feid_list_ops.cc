// The keys a prefix's list holds, and keys held on their own beside them.
#include <string.h>

#include <algorithm>

#include "feid_mgr.h"

namespace feid {
// The list entry holding a path key, when a list of its prefix names it.
list_entry *listed(fib_encap_id_mgr *h, const fib_encap_id_path_key_t &k, uint64_t prefix_hv)
{
    list_rec *r = h->version == 2 ? h->lists.find(prefix_of(k), prefix_hv) : nullptr;
    if (!r)
        return nullptr;
    folded_key l;
    fold_listed(k, &l);
    return r->find(l.view());
}

// A key a list let go while single gets still hold it goes to the table of
// keys, with its id and what is left of its references.
void unlist(fib_encap_id_mgr *h, const list_entry &e, const char *bytes, const prefix_key &prefix, uint64_t prefix_hv)
{
    folded_key f = full_of_listed(bytes, e.len, prefix);
    f.hv = path_hash(prefix_hv, f);
    key_node *k = h->ids.try_emplace(f).first;
    k->held = held_t{e.id, e.refs};
    h->path_singles++;
}

void drop_single(fib_encap_id_mgr *h, key_node *k)
{
    if (--k->held.refs == 0) {
        h->ids.erase(k);
        h->path_singles--;
    }
}

// A reference on a path key held where its prefix keeps it (taken when
// take, else only the id given is set); its id.
fib_encap_id_t hold_single(fib_encap_id_mgr *h, const fib_encap_id_path_key_t &key, const fib_encap_id_t *given,
                           bool take)
{
    uint64_t ph;
    const folded_key f = single_of(key, &ph);
    if (given)
        note_given(h, *given);
    if (list_entry *e = listed(h, key, ph)) {
        e->refs += take;
        if (given)
            e->id = *given;
        return e->id;
    }
    auto [k, added] = h->ids.try_emplace(f);
    if (added) {
        k->held.id = given ? *given : new_id(h);
        h->path_singles++;
    } else if (given) {
        k->held.id = *given;
    }
    k->held.refs += take || added;
    return k->held.id;
}

// A list lets go of another prefix's key (folded bytes f): its reference
// goes, as a single delete's does.
void release_foreign(fib_encap_id_mgr *h, const char *f, size_t len)
{
    fib_encap_id_path_key_t key;
    unfold_key(f, len, &key, sizeof key);
    uint64_t ph;
    const folded_key k = single_of(key, &ph);
    if (list_entry *e = listed(h, key, ph)) {
        if (--e->refs == 0)
            e->gone = true;
    } else if (key_node *n = h->ids.find(k)) {
        drop_single(h, n);
    }
}

// replace_list's picks from the keys: each key folded (through the memo of
// the last list where it is of the prefix's own list), a key twice in the
// list picked once.
void fold_list(fib_encap_id_mgr *h, const fib_encap_id_path_key_t *keys, uint32_t n, fib_encap_id_t *out,
               const fib_encap_id_t *given)
{
    h->fold_seq++;
    h->shape_n = 0;
    if (h->folds.size() < n)
        h->folds.resize(n);
    h->pick_of.assign(n, -1);
    h->picks.clear();
    bool own = !given;
    for (uint32_t i = 0; i < n; i++) {
        if (!h->noprog.empty() && h->noprog.count(keys[i].key_type)) {
            own = false;
            if (out)
                out[i] = FIB_ENCAP_ID_NOPROG;
            continue;
        }
        if (given && (given[i] == FIB_ENCAP_ID_INVALID || given[i] == FIB_ENCAP_ID_NONE ||
                      given[i] == FIB_ENCAP_ID_NOPROG))
            continue;
        folded_key &f = h->folds[h->picks.size()];
        const bool foreign = !same_prefix(keys[i], keys[0]);
        uint64_t fh;
        own = own && !foreign;
        if (foreign) {
            fold_key('p', &keys[i], sizeof keys[i], &f);
            fh = bytes_hash(f.view());
        } else {
            fh = fold_listed_at(h, i, keys[i], &f);
        }
        // A key twice in the list is held once; the id given last counts.
        auto same = std::find_if(h->picks.begin(), h->picks.end(), [&](const fib_encap_id_mgr::pick &x) {
            return x.hash == fh && h->folds[x.fold].view() == f.view();
        });
        if (same != h->picks.end()) {
            same->last = i;
            h->pick_of[i] = (int32_t)(same - h->picks.begin());
            continue;
        }
        h->pick_of[i] = (int32_t)h->picks.size();
        h->picks.push_back(
            fib_encap_id_mgr::pick{(uint32_t)h->picks.size(), 0, 1, foreign, fh, i, i});
    }
    if (own)
        h->shape_n = n;
}

// The prefix's held keys become those of the list: a key new to it takes a
// reference, one it no longer names gives its reference back. ids null:
// the ids are given (set), else they are handed out. vouched: the caller
// says the keys are, but for their prefix, those of the call before this.
void replace_list(fib_encap_id_mgr *h, const fib_encap_id_path_key_t *keys, uint32_t n, fib_encap_id_t *out,
                  const fib_encap_id_t *given, bool vouched)
{
    h->list_seq++;
    const prefix_key prefix = prefix_of(keys[0]);
    const uint64_t ph = prefix_hash_of(keys[0]);
    // The prefix's slot is asked for first and looked at only once every
    // key is folded: the miss overlaps that work.
    h->lists.prefetch_first(ph);
    bool again = !given && n == h->shape_n && h->memo.size() >= n;
    // A vouched list is the last one's but for the prefix, which folds
    // each key as the memo did then: only its prefix is looked at (the
    // keys' compare was most of a many-path list's fold check).
    for (uint32_t i = 0; again && i < n; i++)
        again = h->memo[i].valid && (vouched || same_but_prefix(keys[i], h->memo[i].key)) &&
                same_prefix(keys[i], keys[0]);
    if (again) {
        for (fib_encap_id_mgr::pick &x : h->picks)
            x.refs = 1;
    } else {
        fold_list(h, keys, n, out, given);
    }
    rec_table::free_slot end;
    list_rec *old = h->lists.find(prefix, ph, &end);
    h->kept.assign(old ? old->n : 0, 0);
    for (fib_encap_id_mgr::pick &x : h->picks) {
        folded_key &f = h->folds[x.fold];
        const fib_encap_id_t *give = given ? &given[x.last] : nullptr;
        if (given)
            for (uint32_t i = x.first; i <= x.last; i++)
                if (h->pick_of[i] == (int32_t)x.fold)
                    note_given(h, given[i]);
        if (x.foreign) {
            // Another prefix's key: a list that named it before holds its
            // reference still, a new one takes one as a single get does.
            x.refs = 0;
            list_entry *held = old ? old->find_foreign(f.view()) : nullptr;
            if (held)
                h->kept[held - old->entries()] = 1;
            x.id = hold_single(h, keys[x.first], give, !held);
            continue;
        }
        list_entry *e = old ? old->find(f.view()) : nullptr;
        key_node *single = nullptr;
        if (!e && h->path_singles) {
            folded_key whole;
            fold_key('p', &keys[x.first], sizeof keys[x.first], &whole);
            whole.hv = path_hash(ph, whole);
            single = h->ids.find(whole);
        }
        if (e) {
            h->kept[e - old->entries()] = 1;
            x.id = e->id;
            x.refs = e->refs;
        } else if (single) {
            // Held on its own until now: the list takes it with its id.
            x.id = single->held.id;
            x.refs = single->held.refs + 1;
            h->ids.erase(single);
            h->path_singles--;
        } else if (!give) {
            x.id = new_id(h);
        }
        if (give)
            x.id = *give;
    }
    if (out)
        for (uint32_t i = 0; i < n; i++)
            if (h->pick_of[i] >= 0)
                out[i] = h->picks[(size_t)h->pick_of[i]].id;
    if (old) {
        const char *b = old->bytes();
        for (uint16_t k = 0; k < old->n; b += old->entries()[k].len, k++) {
            list_entry &e = old->entries()[k];
            if (h->kept[k] || e.gone)
                continue;
            if (e.foreign)
                release_foreign(h, b, e.len);
            else if (--e.refs > 0)
                unlist(h, e, b, old->prefix, ph);
        }
    }
    if (h->picks.empty()) {
        if (old)
            h->lists.erase(prefix, ph);
        return;
    }
    list_rec *r = h->lists.make(prefix, (uint16_t)h->picks.size(), h->fold_seq,
                                [h](uint16_t k) { return h->folds[h->picks[k].fold].view(); });
    for (size_t k = 0; k < h->picks.size(); k++) {
        const folded_key &f = h->folds[h->picks[k].fold];
        r->entries()[k] = list_entry{h->picks[k].id, h->picks[k].refs, (uint16_t)f.n, false, h->picks[k].foreign};
    }
    h->lists.put(r, ph, end);
}
}  // namespace feid
