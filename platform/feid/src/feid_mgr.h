// The encapsulation-id service's state and the steps its calls share:
// folding keys (feid_fold.cc) and holding them in lists and on their own
// (feid_list_ops.cc). Every step expects the manager's lock held.
#pragma once

#include <stdint.h>

#include <mutex>
#include <set>
#include <vector>

#include "feid_keys.h"
#include "feid_lists.h"
#include "fib_encap_id.h"

struct fib_encap_id_mgr {
    std::mutex mu;
    uint32_t version = 2;
    std::set<uint32_t> noprog;
    size_t nhid_capacity = 0; // 0: no limit
    size_t nhid_keys = 0;
    uint32_t ha_role = 0, issu_role = 0;
    std::set<uint32_t> eod;
    // Keys held on their own by their folded bytes (a path key is mostly
    // unused room), a tag byte apart the two kinds; path keys among them.
    feid::id_table ids;
    size_t path_singles = 0;
    // Version 2: the keys each prefix's last list holds, one reference each
    // (and those of single gets of the same keys).
    feid::rec_table lists;
    // replace_list's room, kept from call to call.
    std::vector<feid::folded_key> folds;
    struct pick {
        uint32_t fold;  // its folds index, and its picks index
        fib_encap_id_t id;
        uint32_t refs;
        bool foreign;
        uint64_t hash;          // of its folded bytes
        uint32_t first, last;   // its first and last place in the list
    };
    std::vector<pick> picks;
    std::vector<int32_t> pick_of;  // each place's pick, -1 for none
    std::vector<uint8_t> kept;
    // The keys of the last list, by place, as replace_list folded them: a
    // route's paths are mostly those of the route before it, and a key of
    // its prefix's own list folds without the prefix, so most keys fold as
    // the one in their place did (a compare where the fold was a fifth of
    // a list's cost).
    struct fold_memo {
        fib_encap_id_path_key_t key;
        feid::folded_key f;
        uint64_t hash = 0;
        bool valid = false;
    };
    std::vector<fold_memo> memo;
    // The length of the last get's list when each of its keys was of its
    // prefix's own list, else 0. A list of that length whose every key is
    // the memo's in its place but for the prefix, which is its first key's,
    // folds to the same picks (folds, places) as that list did.
    uint32_t shape_n = 0;
    // Counts replace_list's calls: a caller whose keys are its last call's
    // but for the prefix, with no list between, is told apart by it.
    uint64_t list_seq = 0;
    // Counts fold_list's calls: folds and picks are only written there, so
    // lists made under one count hold the same bytes.
    uint64_t fold_seq = 0;
    fib_encap_id_t next = 0x1000;
    event_mgr_t *evm = nullptr;
    int code = -1;
    fib_encap_id_ready_cb ready = nullptr;
    void *ctx = nullptr;
};

namespace feid {
inline fib_encap_id_t new_id(fib_encap_id_mgr *h) { return h->next++; }

// An id set from outside (a standby taking the active's ids) is held from
// now on: the ids handed out later start past it, or a key new after a
// takeover could be given an id another key holds.
inline void note_given(fib_encap_id_mgr *h, fib_encap_id_t id)
{
    if (id >= h->next && id < FIB_ENCAP_ID_NOPROG - 1)
        h->next = id + 1;
}

// Folding (feid_fold.cc).
void fold_key(char tag, const void *k, size_t n, folded_key *f, const void *head = nullptr);
void unfold_key(const char *f, size_t len, void *k, size_t n);
folded_key nhid_key_of(const fib_encap_id_nhid_key_t &k);
folded_key single_of(const fib_encap_id_path_key_t &k, uint64_t *prefix_hv);
void fold_listed(const fib_encap_id_path_key_t &k, folded_key *f);
bool same_but_prefix(const fib_encap_id_path_key_t &a, const fib_encap_id_path_key_t &b);
uint64_t fold_listed_at(fib_encap_id_mgr *h, uint32_t i, const fib_encap_id_path_key_t &k, folded_key *f);
folded_key full_of_listed(const char *b, size_t len, const prefix_key &p);

// Holding keys (feid_list_ops.cc).
list_entry *listed(fib_encap_id_mgr *h, const fib_encap_id_path_key_t &k, uint64_t prefix_hv);
void unlist(fib_encap_id_mgr *h, const list_entry &e, const char *bytes, const prefix_key &prefix, uint64_t prefix_hv);
void drop_single(fib_encap_id_mgr *h, key_node *k);
fib_encap_id_t hold_single(fib_encap_id_mgr *h, const fib_encap_id_path_key_t &key, const fib_encap_id_t *given,
                           bool take);
void release_foreign(fib_encap_id_mgr *h, const char *f, size_t len);
void fold_list(fib_encap_id_mgr *h, const fib_encap_id_path_key_t *keys, uint32_t n, fib_encap_id_t *out,
               const fib_encap_id_t *given);
void replace_list(fib_encap_id_mgr *h, const fib_encap_id_path_key_t *keys, uint32_t n, fib_encap_id_t *out,
                  const fib_encap_id_t *given, bool vouched = false);
}  // namespace feid
