// Bounds on JSON and protocol-buffer input from outside: every parse of
// outside JSON in the daemon goes through parseJson, and a decoded request
// can be checked for fields our schema revision does not know and for
// nesting past the bound before anything acts on it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <google/protobuf/message.h>
#include <nlohmann/json.hpp>

#include "plat_json_bounds.h"

namespace tessal {

constexpr size_t kInputMaxDepth = PLAT_JSON_MAX_DEPTH;
constexpr size_t kInputMaxBytes = PLAT_JSON_MAX_BYTES;

// "" when text is within the bounds, else why not: "JSON text of %zu bytes
// is larger than %zu bytes" or "JSON text nests deeper than %zu levels".
std::string jsonBoundError(std::string_view text, size_t maxDepth = kInputMaxDepth,
                           size_t maxBytes = kInputMaxBytes);

// The kind of the top value of JSON text, found by one quick pass that
// builds nothing. It follows plain text only: ASCII strings whose escapes
// are the short ones, integers of at most 18 digits, true, false, null,
// within maxDepth and maxBytes. Unsure for anything else, valid or not
// (then parse it). Any other answer means parseJson accepts the text and
// its top value is of that kind.
enum class JsonShape { Unsure, Object, EmptyObject, Array, String, Number, Bool, Null };
JsonShape jsonQuickShape(std::string_view text, size_t maxDepth = kInputMaxDepth, size_t maxBytes = kInputMaxBytes);

// Parses text as one JSON value within the bounds. False with *err the
// bound's text or the parser's own message; *out is then unchanged.
template <class J>
bool parseJson(std::string_view text, J *out, std::string *err, size_t maxDepth = kInputMaxDepth)
{
    std::string bound = jsonBoundError(text, maxDepth);
    if (!bound.empty()) {
        *err = std::move(bound);
        return false;
    }
    try {
        *out = J::parse(text);
    } catch (const std::exception &e) {
        *err = e.what();
        return false;
    }
    return true;
}

// The same where only the value matters: a discarded value when the text
// is past the bounds or not JSON.
template <class J> J parseJsonOrDiscarded(std::string_view text)
{
    J v;
    std::string err;
    if (!parseJson(text, &v, &err))
        return J(nlohmann::detail::value_t::discarded);
    return v;
}

// What a walk of a decoded message found: its depth (1 for a message with
// no message set inside) and the first field unknown to the schema (0 when
// none), with the full name of the message type that holds it.
struct ProtoScan {
    size_t depth = 0;
    int unknownField = 0;
    std::string unknownIn;
};
// Walks m depth first in field order, stopping below maxDepth + 1 levels
// and at the first unknown field. Fields for which skip returns true are
// not entered.
ProtoScan scanProto(const google::protobuf::Message &m, size_t maxDepth = kInputMaxDepth,
                    const std::function<bool(const google::protobuf::FieldDescriptor &)> &skip = {});

}  // namespace tessal
