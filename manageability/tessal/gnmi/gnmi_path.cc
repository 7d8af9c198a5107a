/*
 * Renders gNMI paths as text and reduces a list of subscription keys to one 64-bit hash that does
 * not depend on their order. PathToString joins the elements that pathElemToString renders, and
 * fullPathText puts origin and prefix in front. subscriptionKey appends the subscription's
 * settings to such a text, and subscriptionHash digests the resulting keys. No state is shared
 * between calls.
 */
#include "gnmi/gnmi_path.h"

#include <algorithm>
#include <cctype>

namespace tessal::gnmi_srv {

namespace {

std::string escapeKeyValue(const std::string &v)
{
    std::string out;
    out.reserve(v.size());
    for (char c : v) {
        // The value 1/0 becomes 1\/0, so its slash cannot be taken for the one between elements.
        if (c == '\\' || c == ']' || c == '/')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

constexpr uint64_t kFnvOffset = 14695981039346656037ULL;
constexpr uint64_t kFnvPrime = 1099511628211ULL;

// The running hash stays in *h, so consecutive calls hash their pieces as one byte sequence.
void fnv(uint64_t *h, const void *data, size_t n)
{
    const auto *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < n; i++) {
        *h ^= p[i];
        *h *= kFnvPrime;
    }
}

}  // namespace

std::optional<std::string> pathElemToString(const std::string &name, const std::map<std::string, std::string> &keys,
                                            std::string *out)
{
    if (name.empty())
        return "empty name";
    std::string s = name;
    for (const auto &[k, v] : keys) {  // std::map: ascending byte order
        if (k.empty())
            return "empty key name";
        s += "[" + k + "=" + escapeKeyValue(v) + "]";
    }
    *out = std::move(s);
    return std::nullopt;
}

std::optional<std::string> PathToString(const gnmi::Path *p, std::string *out)
{
    // Cleared first and filled only at the end, so an error leaves an empty text rather than a
    // partial path.
    out->clear();
    if (!p)
        return std::nullopt;
    std::string s;
    for (int i = 0; i < p->elem_size(); i++) {
        std::string e;
        if (auto err = pathElemToString(p->elem(i).name(), p->elem(i).key(), &e))
            return "element at index " + std::to_string(i) + ": " + *err;
        if (i > 0)
            s += "/";
        s += e;
    }
    *out = std::move(s);
    return std::nullopt;
}

std::string fullPathText(const std::string &origin, const std::string &prefix, const std::string &path)
{
    std::string lower = origin;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The lower-case copy serves only the comparison; an origin that is kept appears in the
    // caller's spelling.
    std::string s = origin.empty() || lower == "yang" ? "" : origin + ":";
    s += prefix;
    if (!prefix.empty() && !path.empty())
        s += "/";
    return s + path;
}

std::string subscriptionKey(const std::string &fullPath, uint64_t sampleNs, uint64_t heartbeat, int subMode,
                            int listMode, int encoding, bool updatesOnly)
{
    // The interval enters in whole microseconds, so 1500 ns and 1999 ns both give 1.
    return fullPath + std::to_string(sampleNs / 1000) + std::to_string(heartbeat) + std::to_string(subMode) +
           std::to_string(listMode) + std::to_string(encoding) + (updatesOnly ? "true" : "false");
}

uint64_t subscriptionHash(std::vector<std::string> keys)
{
    // Sorting the function's own copy removes the order of the list. Duplicates stay and change
    // the hash.
    std::sort(keys.begin(), keys.end());
    uint64_t h = kFnvOffset;
    for (const std::string &k : keys) {
        unsigned char len[8];
        uint64_t n = k.size();
        // Lowest byte first whatever the machine's byte order: a length of 300 gives 44, 1 and six
        // zeros.
        for (int i = 0; i < 8; i++)
            len[i] = static_cast<unsigned char>(n >> (8 * i));
        fnv(&h, len, sizeof len);
        fnv(&h, k.data(), k.size());
    }
    return h;
}

}  // namespace tessal::gnmi_srv
