// Typed attribute sets and their sorted entry lists.
#include "rib_client_batch_attr_set.h"

#include <string.h>

#include <algorithm>

namespace {
constexpr zumet kInvalidArg = 0xa2d28000u;

// Steps from header to header: a 24-byte value moves off by 28. Fewer than 4 bytes left ends the
// walk.
bool set_has(const uint8_t *set, uint16_t len, uint8_t type)
{
    for (uint32_t off = 0; off + 4 <= len;) {
        if (set[off] == type)
            return true;
        uint16_t l;
        memcpy(&l, set + off + 2, 2);
        off += 4u + l;
    }
    return false;
}

// Laid directly over the set's bytes, so field order and the 8-byte size must stay as they are.
struct nnh {
    uint16_t type;
    uint16_t pad;
    uint32_t value;
};
struct algo_label {
    uint8_t pad[3];
    uint8_t algo;
    uint32_t label;
    uint32_t flags;
};
}  // namespace

int rib_copy_var_attr_set(uint8_t *set, uint16_t *set_len, uint8_t type, const void *value, uint16_t len)
{
    if (!value)
        return 1;
    // The pointer tests come first because set_has reads through both. The sum is taken in 32
    // bits, so a total above 0xFFFF is refused instead of wrapping the 16-bit length.
    if (!set || !set_len || type < 1 || type > 18 || type == 8 || set_has(set, *set_len, type) ||
        (uint32_t)*set_len + 4u + len > 0xFFFF)
        return 0;
    uint8_t *e = set + *set_len;
    e[0] = type;
    e[1] = 0;
    memcpy(e + 2, &len, 2);
    memmove(e + 4, value, len);
    *set_len = (uint16_t)(*set_len + 4u + len);
    return 1;
}

zumet rib_sort_path_attr_type_nnh_set(void *set)
{
    if (!set)
        return kInvalidArg;
    uint16_t n;
    memcpy(&n, set, 2);
    auto *e = reinterpret_cast<nnh *>(static_cast<uint8_t *>(set) + 4);
    auto rank = [](const nnh &x) { return x.type == 2 ? 0 : x.type == 1 ? 1 : 2; };
    // Sorts in place: (type 1, 9), (2, 7), (2, 3) becomes (2, 3), (2, 7), (1, 9). Values count
    // only within type 2; other ties have no guaranteed order.
    std::sort(e, e + n, [&](const nnh &x, const nnh &y) {
        if (rank(x) != rank(y))
            return rank(x) < rank(y);
        return rank(x) == 0 && x.value < y.value;
    });
    return 0;
}

zumet rib_sort_algo_label_set(void *set)
{
    if (!set)
        return kInvalidArg;
    uint16_t n;
    memcpy(&n, static_cast<uint8_t *>(set) + 2, 2);
    auto *e = reinterpret_cast<algo_label *>(static_cast<uint8_t *>(set) + 4);
    // flags takes no part in the comparison, so entries differing only there count as equal.
    std::stable_sort(e, e + n, [](const algo_label &x, const algo_label &y) {
        return x.algo != y.algo ? x.algo < y.algo : x.label < y.label;
    });
    return 0;
}
