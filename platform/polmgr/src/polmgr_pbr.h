// The pbr and traffic objects of the policy-manager stand-in.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ocqos_records_bag.h"
#include "polmgr.h"

namespace polmgr {

// The record of a traffic class map entry of the native tree; false with
// *why on a match value it cannot keep.
bool traffic_class_map(const ondel_yfw_datatree *cm, const std::string &name, std::string *data, std::string *why);

// The actions of a pbr policy-map rule of the native tree (next hops and
// VRFs of pbr-redirect, drop, decap-gre, decap-gue-v1), allocated in
// blocks and texts; false with *why on a value it cannot keep.
bool pbr_rule_actions(const ondel_yfw_datatree *rule, std::vector<std::unique_ptr<uint8_t[]>> *blocks,
                      std::vector<std::unique_ptr<std::string>> *texts, policymgr_type182_t **head, uint16_t *count,
                      std::string *why);

// The input pbr service policies of an interface entry of the native tree:
// one directory per policy below "<interface>/pbr/service_policy_in/"
// (interface already in its encoded data-store form).
void pbr_service_policies(const ondel_yfw_datatree *ic, const std::string &ifname, std::vector<Item> *out);

}  // namespace polmgr
