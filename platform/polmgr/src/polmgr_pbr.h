// The pbr and traffic objects of the policy-manager stand-in.
#pragma once

#include <string>
#include <vector>

#include "polmgr.h"

namespace polmgr {

// The record of a traffic class map entry of the native tree; false with
// *why on a match value it cannot keep.
bool traffic_class_map(const ondel_yfw_datatree *cm, const std::string &name, std::string *data, std::string *why);

// The input pbr service policies of an interface entry of the native tree:
// one directory per policy below "<interface>/pbr/service_policy_in/"
// (interface already in its encoded data-store form).
void pbr_service_policies(const ondel_yfw_datatree *ic, const std::string &ifname, std::vector<Item> *out);

}  // namespace polmgr
