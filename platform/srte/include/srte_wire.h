// The few fields of an encoded SR-TE policy request that the library reads:
// each policy's key and its number of candidate paths. Everything else is
// kept as the bytes it came in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace srte {

struct IpAddr {
    uint32_t v4 = 0;
    std::string v6;
    bool operator<(const IpAddr &o) const { return v4 != o.v4 ? v4 < o.v4 : v6 < o.v6; }
    bool operator==(const IpAddr &o) const { return v4 == o.v4 && v6 == o.v6; }
};

struct PolicyKey {
    IpAddr headend;
    uint32_t color = 0;
    IpAddr endpoint;
    bool operator<(const PolicyKey &o) const
    {
        if (!(headend == o.headend))
            return headend < o.headend;
        if (color != o.color)
            return color < o.color;
        return endpoint < o.endpoint;
    }
};

struct WirePolicy {
    PolicyKey key;
    size_t candidate_paths = 0;
    std::string bytes;  // the encoded Policy
};

// Splits an encoded PolicyMsg into its policies. False when the bytes are
// not a well-formed encoding (truncated field, bad wire type, overlong
// varint); out is then unspecified.
bool parse_policy_msg(const uint8_t *p, size_t len, std::vector<WirePolicy> *out);

// Reads one encoded Policy. False when malformed.
bool parse_policy(const uint8_t *p, size_t len, WirePolicy *out);

// "10.0.0.1", "2001:db8::1", "10.0.0.1/2001:db8::1" when both are set,
// "-" when neither; a v6 that is not 16 bytes is shown in hex.
std::string addr_text(const IpAddr &a);
std::string key_text(const PolicyKey &k);

}  // namespace srte
