// Internal shape of a managed timer tree, shared by mgd_timer.cc and
// event_timer.cc.
#pragma once

#include <cstdint>
#include <climits>
#include <mutex>
#include <set>
#include <utility>

#include <signal.h>

#include "mgd_timer.h"

struct mgd_timer_leaf {
    mgd_timer_tree *tree = nullptr;
    uint16_t type = 0;
    uint64_t context = 0;   // guarded by the tree's mutex
    bool started = false;
    bool announced = false; // its expiry was delivered already
    int64_t deadline = 0;
    uint64_t seq = 0;
    // The tree's list of every leaf it made (guarded by the tree's mutex).
    mgd_timer_leaf *prev = nullptr, *next = nullptr;
};

// Started leaves by deadline, then by start (seq is unique). A leaf's
// deadline and seq change only while it is out of the set.
struct mgd_timer_due_first {
    bool operator()(const mgd_timer_leaf *a, const mgd_timer_leaf *b) const
    {
        return a->deadline != b->deadline ? a->deadline < b->deadline : a->seq < b->seq;
    }
};

struct mgd_timer_tree {
    uint64_t id = 0;
    bool has_ev = false;
    struct sigevent ev;
    // event_timer_attach(): deliver as this manager's pulse instead.
    event_mgr_t *evm = nullptr;
    int code = -1;
    uint16_t leaf_type = 0;
    event_timer_handler_t handler = nullptr;
    void *handler_arg = nullptr;

    std::mutex mu;  // guards every field below and the leaves' fields
    std::set<mgd_timer_leaf *, mgd_timer_due_first> order;  // started leaves
    mgd_timer_leaf *leaves = nullptr;  // every leaf made, freed with the tree
    uint64_t next_seq = 1;
    // The deadline the expiry thread was last given for this tree
    // (INT64_MAX: none); unchanged, it is not told again.
    int64_t armed = INT64_MAX;
};

namespace mgd_impl {
// Registers a tree made by hand (event_timer.cc) like mgd_timer_tree_new().
mgd_timer_tree *tree_register(mgd_timer_tree *t);
}
