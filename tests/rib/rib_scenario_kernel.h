// What the kernel shows of the forwarding stand-in's routes, for the
// scenarios that read `ip route show`.
#pragma once

#include <regex>
#include <string>

namespace rib_scenario {

// A route of one next hop reads the same whether it carries its next hop
// or refers to the stand-in's object of it, as a route of one gateway now
// does: "nhid N via G" reads "via G". A group's routes keep their "nhid N".
inline std::string one_hop_as_carried(const std::string &shown)
{
    static const std::regex through_object(" nhid [0-9]+ via ");
    return std::regex_replace(shown, through_object, " via ");
}

}  // namespace rib_scenario
