// The trace decoder's callback on every record a damaged or crafted trace
// buffer image yields.
#include <cstdint>
#include <cstring>

#include "ssh_trace_decode.h"
#include "vorrik.h"

namespace {
int each(const vorrik_record_t *rec, void *)
{
    char out[2048];
    (void)ssh_trace_decode(rec, out, sizeof out, "fuzz", nullptr);
    char small[7];
    (void)ssh_trace_decode(rec, small, sizeof small, "fuzz", nullptr);
    return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint64_t skipped = 0;
    char err[128];
    (void)vorrik_read_image(data, size, each, nullptr, &skipped, err, sizeof err);
    return 0;
}
