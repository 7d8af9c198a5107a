// The FIB opaque-data codec's gRIBI keys (see fib_opaque_gribi.h).
#include "fib_opaque_gribi.h"

#include <stdlib.h>
#include <string.h>

extern "C" int ondel_fib_opaque_gribi_key_encode_ext(const uint8_t *prefix, uint32_t prefix_bits, const uint8_t *tail,
                                                     uint32_t tail_len, uint8_t *out, size_t cap)
{
    if (!out || prefix_bits % 8 != 0 || prefix_bits > ONDEL_FIB_GRIBI_PREFIX_BITS_MAX || (prefix_bits && !prefix) ||
        (tail_len && !tail))
        return -1;
    // A 128-bit prefix with a 9-byte tail gives 1 + 16 + 9 = 26.
    const size_t bytes = prefix_bits / 8, total = 1 + bytes + tail_len;
    // The length is returned as an int, so a larger total could not be told from an error.
    if (total > cap || total > (size_t)INT32_MAX)
        return -1;
    // The 2040-bit limit makes this at most 255, so the cast loses nothing.
    out[0] = (uint8_t)bytes;
    // A null prefix is allowed when its length is 0, and memcpy must not be given one.
    if (bytes)
        memcpy(out + 1, prefix, bytes);
    if (tail_len)
        memcpy(out + 1 + bytes, tail, tail_len);
    return (int)total;
}

extern "C" int ondel_fib_opaque_gribi_key_decode(const uint8_t *key, uint32_t len, ondel_fib_gribi_key_t **out)
{
    if (!out)
        return -1;
    *out = nullptr;
    // Bytes {16, 1, 2} fail as 17 > 3; passing this also keeps the tail length below from
    // wrapping.
    if (!key || len < 1 || 1u + key[0] > len)
        return -1;
    // Zeroed, so both pointers are null until allocated and a half-built record can be freed.
    auto *k = static_cast<ondel_fib_gribi_key_t *>(calloc(1, sizeof(ondel_fib_gribi_key_t)));
    if (!k)
        return -1;
    const uint32_t bytes = key[0];
    k->has_prefix = bytes != 0;
    k->prefix_bits = bytes * 8;
    k->tail_len = len - 1 - bytes;
    // One byte at least, so that an empty part is a valid pointer.
    k->prefix = static_cast<uint8_t *>(malloc(bytes ? bytes : 1));
    k->tail = static_cast<uint8_t *>(malloc(k->tail_len ? k->tail_len : 1));
    if (!k->prefix || !k->tail) {
        ondel_fib_opaque_gribi_key_free(k);
        return -1;
    }
    // The record holds copies, so it outlives the caller's key buffer.
    memcpy(k->prefix, key + 1, bytes);
    memcpy(k->tail, key + 1 + bytes, k->tail_len);
    *out = k;
    return 0;
}

extern "C" void ondel_fib_opaque_gribi_key_free(ondel_fib_gribi_key_t *key)
{
    if (!key)
        return;
    free(key->prefix);
    free(key->tail);
    free(key);
}
