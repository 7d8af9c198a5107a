// The YANG types of the leaves in the schema table, read once from their
// type texts, and the checks of a value against one: as text (a gNMI scalar
// value, a native leaf) or as RFC 7951 encodes it in JSON. The type text
// of the table:
//   base[{facet}]   or   union:T+T+...
// base: string, boolean, empty, int8..uint64, decimal64, enum:A|B,
// identity:MODULE[=NAME,NAME] (the module that defines the identities; no
// names: any name), ip, ipv4, ipv6, ip-prefix, ipv4-prefix, ipv6-prefix,
// domain (a domain name), host (an address or a domain name), mac, hex
// (hexadecimal digits), date-time (a date and time with its offset, as the
// OpenConfig date-and-time type).
// facet: integers a range "lo..hi|v|lo..hi" (min and max as YANG says);
// decimal64 its fraction digits and an optional range of decimal bounds
// "2;0.00..max"; strings and hex a length "len=lo..hi", strings patterns
// "pattern=REGEX" (XSD regular expressions, anchored), facets joined by ";".
// A leafref is "leafref{PATH}:T": PATH its published path (a module named
// where it changes, predicates kept), T the type of its target.
#pragma once

#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "yfed_store.h"

namespace yfe {

struct YType {
    enum Base {
        String, Boolean, Empty, Int, Decimal64, Enum, Identity, Ip, Ipv4, Ipv6, IpPrefix, Ipv4Prefix, Ipv6Prefix,
        Domain, Host, Mac, Hex, DateTime, Union
    } base = String;
    bool is_signed = false;
    int bits = 0;  // integers
    // Integer ranges, or string and hex lengths; empty: what the base allows.
    std::vector<std::pair<__int128, __int128>> ranges;
    std::vector<std::string> names;  // enum values; identity names (empty: any)
    std::string module;              // the identities' defining module
    std::vector<YType> members;      // union
    int fraction_digits = 0;         // decimal64; its ranges in units of 10^-fraction_digits
    std::vector<std::string> patterns;                      // strings: published texts
    std::vector<std::shared_ptr<const std::regex>> regexes;  // ... and read
    std::string leafref;             // a leafref's path ("" for other types); the rest is its target's type
};

// Reads a type text of the table; false and *why when it does not read.
bool ytype_parse(const std::string &text, YType *t, std::string *why);

// Whether text is a value of t. leaf_module: the module of the leaf, the
// one an identity may omit (RFC 7951 6.8). *why says why not.
bool ytype_text_ok(const YType &t, const std::string &text, const std::string &leaf_module, std::string *why);

// Whether v is a value of t as RFC 7951 encodes it: integers of at most 32
// bits as JSON numbers, 64-bit integers and decimal64 as strings, booleans
// as true or false, empty as [null], everything else as a string.
bool ytype_json_ok(const YType &t, const Json &v, const std::string &leaf_module, std::string *why);

// The identity's own name when text is an identity value of t (or of one
// of its union's types) named with its module; "" otherwise.
std::string ytype_identity_name(const YType &t, const std::string &text);

// The RFC 7951 JSON of a value read back as text (or already typed): the
// first type of a union that takes it decides; an identity is qualified by
// its defining module. A text of no member is kept as it came.
Json ytype_json_of(const YType &t, const Json &v);

}  // namespace yfe
