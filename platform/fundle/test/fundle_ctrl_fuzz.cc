// Packets a consumer sends the producer, and data packets a consumer reads.
#include <stddef.h>
#include <stdint.h>

#include "fundle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fundle_consumer_msg_t m;
    fundle_decode_consumer_msg(data, size, &m);
    static fundle_consumer_msg_t many[FUNDLE_REFUSALS_PER_PACKET];
    fundle_decode_refusals(data, size, many);
    fundle_data_t d;
    fundle_decode_data(data, size, &d);
    return 0;
}
