// The pbr and traffic objects of the policy-manager stand-in.
#pragma once

#include <string>

#include "polmgr.h"

namespace polmgr {

// The record of a traffic class map entry of the native tree; false with
// *why on a match value it cannot keep.
bool traffic_class_map(const ondel_yfw_datatree *cm, const std::string &name, std::string *data, std::string *why);

}  // namespace polmgr
