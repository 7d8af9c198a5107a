#include "yfed_text_scan.h"

namespace yfe {

// Built optimised in every build type: long values of the largest requests
// pass through here a byte at a time, and unoptimised that loop was a third
// of such a request's time.
size_t plain_run_end(const unsigned char *d, size_t i, size_t len)
{
    while (i < len) {
        unsigned char c = d[i];
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\')
            break;
        i++;
    }
    return i;
}

}  // namespace yfe
