// The stand-in's data-store side (polmgr_store.cc).
#pragma once

#include <string>
#include <vector>

#include "dravo.h"
#include "polmgr.h"

namespace polmgr {

// Where the barrier of polmgr and polmgrd lives: a token set below
// "/cfg/gl/yang/" reaches polmgrd after every change committed before it,
// and polmgrd answers with the same token below "/cfg/gl/policymgr/" once
// those are kept.
inline const char *const kSyncAsk = ".polmgrd/sync";
inline const char *const kSyncDone = ".polmgrd/synced";

struct Conns {
    dravo_conn_t pol = nullptr, intf = nullptr;
    Conns() = default;
    Conns(const Conns &) = delete;
    Conns &operator=(const Conns &) = delete;
    ~Conns();
    zumet bind();
    dravo_conn_t of(const std::string &root) const;
};

// The stored native tree of one top ("policy-manager" or
// "interface-configurations"), NULL with *err empty when none is stored.
ondel_yfw_datatree *read_tree(const char *which, std::string *err);
// Turns the all flags of t into the names stored.
zumet expand(const Conns &c, Touched *t);
// Brings the records of what t names in line with the native trees.
zumet sync(const Conns &c, const Touched &t, std::vector<std::string> *errors);
// One batch per root.
zumet write_items(const Conns &c, const std::vector<Item> &items);
// Waits until polmgrd has answered a token set after every change committed
// before the call (bounded: false when it does not answer).
bool wait_for_daemon();

}  // namespace polmgr
