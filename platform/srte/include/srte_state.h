// The SR-TE library stand-in's state and its file, shared by the library
// and by srte_show.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "srte_wire.h"

namespace srte {

inline constexpr const char *kStatePath = "/var/run/srte/policies";

struct Counters {
    uint64_t requests = 0, responses = 0;
    std::array<uint64_t, 5> errors{};  // by srte_rpc_error_type_t; [4]: any other kind
};

struct State {
    std::string client;
    bool initialized = false, enabled = false;
    std::string role = "none";
    Counters add, del;
    std::map<PolicyKey, std::string> policies;  // key -> encoded Policy
};

// The file's text: a line per flag and counter, one per policy with the
// policy's encoding in hex.
std::string state_text(const State &s);
// Parses state_text(); false when the file is missing or malformed.
bool parse_state_text(const std::string &text, State *s);
bool read_state_file(State *s);

}  // namespace srte
