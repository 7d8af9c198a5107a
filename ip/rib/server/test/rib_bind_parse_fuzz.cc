// Bind requests from the wire.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "rib_bind_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    rib_bind_request req;
    if (rib_bind_request_parse(data, size, &req) == 0) {
        // Accepted names are terminated inside their fields.
        if (!memchr(req.node_name, 0, sizeof req.node_name) || !memchr(req.proc_name, 0, sizeof req.proc_name))
            __builtin_trap();
        if (req.option > 2)
            __builtin_trap();
    }
    return 0;
}
