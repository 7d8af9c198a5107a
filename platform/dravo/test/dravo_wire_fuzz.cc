// The reply and field decoding of broker frames.
#include <cstdint>
#include <string>

#include "dravo_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    dravo_wire::In in(data, size);
    uint8_t type;
    uint32_t id;
    dravo_wire::Reply r;
    if (in.u8(&type) && in.u32(&id) && in.reply(&r))
        in.end();
    // A fresh reader goes back to the first byte, so the same input is also read as a run of
    // strings until one fails.
    dravo_wire::In in2(data, size);
    std::string s;
    while (in2.str(&s, 4096)) {
    }
    return 0;
}
