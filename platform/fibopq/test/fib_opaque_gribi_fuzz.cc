// Fuzzer of the gRIBI key decoder: arbitrary bytes decode or are refused,
// and a decoded key encodes back to the same bytes.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fib_opaque_gribi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 5121)
        return 0;
    ondel_fib_gribi_key_t *k = nullptr;
    if (ondel_fib_opaque_gribi_key_decode(data, (uint32_t)size, &k) != 0) {
        if (k)
            abort();
        return 0;
    }
    std::vector<uint8_t> again(size);
    const int n = ondel_fib_opaque_gribi_key_encode_ext(k->prefix, k->prefix_bits, k->tail, k->tail_len, again.data(),
                                                        again.size());
    if (n != (int)size || memcmp(again.data(), data, size) != 0)
        abort();
    ondel_fib_opaque_gribi_key_free(k);
    return 0;
}
