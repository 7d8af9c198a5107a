// Feeds arbitrary bytes to the trace-buffer reader as a buffer image.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vorrik.h"

namespace {

// Walks each string argument to its terminating NUL, so a bad pointer or a missing terminator from
// vorrik_read_image shows up as a bad read; the call's result is dropped, since a refused image is
// an ordinary outcome.
int touch(const vorrik_record_t *rec, void *ctx)
{
    size_t *sum = static_cast<size_t *>(ctx);
    for (unsigned i = 0; i < rec->nargs; i++)
        if (rec->str_mask & (1u << i))
            *sum += strlen(reinterpret_cast<const char *>(static_cast<uintptr_t>(rec->args[i])));
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t sum = 0;
    uint64_t skipped = 0;
    char err[256];
    vorrik_read_image(data, size, touch, &sum, &skipped, err, sizeof err);
    return 0;
}
