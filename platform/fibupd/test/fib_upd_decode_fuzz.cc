// FIB update buffers as forwarding receives them.
#include <stddef.h>
#include <stdint.h>

#include "fib_upd_msg_encode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fib_upd_msg_decode_check(data, size);
    return 0;
}
