// NHID checkpoint records of either table as storage or the active hands
// them over: the first byte picks the table, the rest is the record.
#include <stddef.h>
#include <stdint.h>

#include "rib_server_chkpt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    rib_chkpt_nhid_rec out;
    if (rib_chkpt_nhid_decode(1 + (data[0] & 1), data + 1, (uint32_t)(size - 1), &out) == 0) {
        uint8_t buf[RIB_CHKPT_STAT_NHID_REC_LEN];
        uint32_t len = 0;
        if (rib_chkpt_nhid_encode(&out, buf, sizeof buf, &len) != 0)
            __builtin_trap();
    }
    return 0;
}
