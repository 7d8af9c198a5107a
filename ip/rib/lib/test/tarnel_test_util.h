// Small helpers shared by the libtarnel tests.
#pragma once

#include <tarnel/ondel_msgs.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace tarnel_test {

using Bytes = std::vector<uint8_t>;

inline Bytes hex(const std::string &s)
{
    Bytes out;
    std::string digits;
    for (char c : s)
        if (isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Encodes a record through the engine: sizes with a null buffer first and
// checks that the sized and written lengths agree.
inline Bytes enc(const ondel_msg_desc *d, const void *rec, uint32_t flags = 0)
{
    size_t n = ondel_msg_encode(d, rec, nullptr, 0, nullptr, nullptr, flags);
    Bytes out(n);
    size_t m = ondel_msg_encode(d, rec, out.data(), out.size(), nullptr, nullptr, flags);
    if (m != n)
        abort();
    return out;
}

// An allocator that counts live blocks and can be told to fail.
struct CountingAlloc {
    long live = 0;
    long calls = 0;
    long fail_at = -1; // fail the call with this index
    static void *alloc(size_t n, void *ctx)
    {
        auto *c = static_cast<CountingAlloc *>(ctx);
        if (c->calls++ == c->fail_at)
            return nullptr;
        c->live++;
        return malloc(n ? n : 1);
    }
    static void release(void *p, void *ctx)
    {
        static_cast<CountingAlloc *>(ctx)->live--;
        free(p);
    }
};

} // namespace tarnel_test
