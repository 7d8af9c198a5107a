// Helpers the road's files share (yfed_road.h: the road of a request;
// yfed_road.cc loads and serves, yfed_road_edit.cc edits, yfed_road_get.cc
// reads, yfed_road_oper.cc builds the stand-ins' operational trees).
#pragma once

#include <string>
#include <vector>

#include "yfed_road.h"

namespace yfe {

// The namespace text of a native module.
std::string native_ns(const char *module);

// Whether ns is the namespace of a native operational model ("-oper").
bool is_oper_ns(const char *ns);

// An error as the road answers one: its tag and message joined by '\n'.
std::string err2(const std::string &tag, const std::string &msg);

// Whether n has children.
bool kids(const ondel_yfw_datatree *n);

// A request path as the dispatch takes it.
std::vector<yfw::PathElem> to_path(const std::vector<Elem> &elems);

// "module:tag" apart; no module: "".
void split_name(const std::string &name, std::string *module, std::string *tag);

// A holder whose one child is a copy of top: the shape of a native edit.
ondel_yfw_datatree *wrap(const ondel_yfw_datatree *top);

// Whether the entry holds every key leaf of keys with its value.
bool key_matches(const ondel_yfw_datatree *entry, const std::map<std::string, std::string> &keys);

// Whether the entry n holds a key leaf with a value.
bool has_valued_keys(const ondel_yfw_datatree *n);

// The node of a tree rooted at top that the path's elements after the
// first name; NULL when absent. A list entry the walkers wrote without its
// keys is taken when it is the only one.
const ondel_yfw_datatree *node_at(const ondel_yfw_datatree *top, const std::vector<Elem> &elems);

// A trace buffer for every walk the front end runs.
struct vorrik_buf *trace_buf();

// The host's clock and boot time as the system's state, added to what
// the store holds of it (the host name); t is NULL or that tree.
ondel_yfw_datatree *host_system_state(ondel_yfw_datatree *t);

// Native operational trees that stand-ins hold outside the data store,
// built for a read: the host's memory; the interfaces the interface manager's stand-in knows
// ("/etc/imc/interfaces": "<handle> <name> [<type>]" per line), as the
// interface manager's operational model gives them. NULL when the stand-in
// holds nothing.
ondel_yfw_datatree *provided_oper(const ondel_yfw_datatree *top);

}  // namespace yfe
