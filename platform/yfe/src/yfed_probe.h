// Ping and traceroute actions of the front-end stand-in: the host's ping
// and traceroute, run with an argument vector built from the request's
// members (never through a shell) inside the default VRF's network
// namespace, bounded in count and time, their output turned into the
// device's reply records.
//
// Namespace: the default VRF's registration (/var/run/netns/global-vrf
// under the runtime root) when it is a network namespace; otherwise the
// daemon's own.
#pragma once

#include <string>

#include "yfed_store.h"

namespace yfe {

// Answers the ping ("Zorvane-Kelvo-Vesk-ping-act:ping") and traceroute
// ("Zorvane-Kelvo-Vesk-traceroute-act:traceroute") actions. false for any
// other key; true with *reply, or with *err_body for an error.
bool probe_action(const std::string &ns, const std::string &key, const Json &body, std::string *reply,
                  std::string *err_body);

// Reply records of the tools' output (for tests): the ping record of one
// address family and the traceroute record.
Json ping_record(const std::string &output, const std::string &destination);
Json traceroute_record(const std::string &output);

}  // namespace yfe
