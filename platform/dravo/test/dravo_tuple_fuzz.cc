// Tuple decoding of outside bytes.
#include <cstdint>
#include <cstdlib>

#include "dravo_tuple.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char *a = nullptr, *b = nullptr;
    uint32_t u = 0;
    uint64_t mask = 0;
    // Only a return of 0 hands over strings to free.
    if (tuple_unpack_mask(data, static_cast<uint32_t>(size), &mask, "%s%u%s", &a, &u, &b) == 0) {
        free(a);
        free(b);
    }
    // Runs even when the unpack failed, so sizing meets malformed tuples too.
    tuple_size(data, static_cast<uint32_t>(size));
    return 0;
}
