// Internal shape of a managed timer tree, shared by mgd_timer.cc and
// event_timer.cc.
#pragma once

#include <cstdint>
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
    std::set<std::pair<std::pair<int64_t, uint64_t>, mgd_timer_leaf *>> order;  // started leaves
    std::set<mgd_timer_leaf *> leaves;
    uint64_t next_seq = 1;
};

namespace mgd_impl {
// Registers a tree made by hand (event_timer.cc) like mgd_timer_tree_new().
mgd_timer_tree *tree_register(mgd_timer_tree *t);
}
