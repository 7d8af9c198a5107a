// The policy-manager stand-in's shared part: the native policy-manager and
// interface-configuration trees turned into the records the policy manager
// keeps in the data store.
//
// Records, relative to their roots:
//   "/cfg/gl/policymgr/": "policymap/type/0x%x/name/%s/def" (policy_map_bg)
//   and "classmap/type/0x%x/name/%s/def" (class_map_bg), names encoded;
//   "/cfg/if/act/": "%s/qos/service_policy_in/%s" and
//   "%s/qos/service_policy_out/%s" (flags), interface and policy names
//   encoded, the interface name with every "/" as "_".
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "yfw_map.h"

namespace polmgr {

inline const char *const kPolicyRoot = "/cfg/gl/policymgr/";
inline const char *const kIfRoot = "/cfg/if/act/";

// Object types of the policy manager: the native type names "qos", "pbr"
// and "traffic" of policy maps, class maps and rules.
inline const unsigned kTypeQos = 0x1;
inline const unsigned kTypePbr = 0x2;
inline const unsigned kTypeTraffic = 0x3;
inline const unsigned kTypes[] = {kTypeQos, kTypePbr, kTypeTraffic};
// The type of a native type name, 0 for none of these.
unsigned type_code(const char *type);

// A policy map or class map: its type and name.
using Named = std::pair<unsigned, std::string>;

// One record to write (data set) or remove (data empty and remove true).
struct Item {
    std::string root;  // kPolicyRoot or kIfRoot
    std::string path;  // relative to root
    int32_t type = 0;
    std::string data;
    bool remove = false;
};

// What a change touched: policy maps and class maps by type and name and
// interfaces by data-store name; an all flag stands for every one of a kind.
struct Touched {
    bool all_pmaps = false, all_cmaps = false, all_intfs = false;
    std::set<Named> pmaps, cmaps;
    std::set<std::string> intfs;
};

// The notice path of a native tree item (relative to "/cfg/gl/yang/") into
// what it touches; false when it is not a tree the stand-in keeps.
bool touched_by(const std::string &path, Touched *t);

// The records of the touched objects: those the trees hold are set, the
// named ones they lack removed (an all flag removes nothing: the caller
// lists the store for that; so are the stale service policies of a touched
// interface). pm and ifc: the stored "policy-manager" and
// "interface-configurations" trees, either NULL when nothing is stored.
// A malformed object is left as it is and reported in *errors.
void build(const ondel_yfw_datatree *pm, const ondel_yfw_datatree *ifc, const Touched &t, std::vector<Item> *out,
           std::vector<std::string> *errors);

// The data-store name of an interface: the interface manager's internal
// name ("/" as "_"); empty for a name of more than 63 characters, which the
// interface manager does not take.
std::string store_ifname(const std::string &name);

// A name as one data-store path component, and back. encode gives "" when
// the text cannot be encoded; decode gives the text itself when it is not
// an encoded component.
std::string encode(const std::string &text);
std::string decode(const std::string &text);

}  // namespace polmgr
