// The SID context initialiser. The decoders clear whole records (embedded
// SID contexts included) before reading, which is this same clearing.
#include <tarnel/ondel_srv6_sid_ctx.h>

#include <cstring>

extern "C" void ondel_coprin_srv6_sid_ctx_init(struct ondel_coprin_srv6_sid_ctx *rec)
{
    if (rec)
        memset(rec, 0, sizeof *rec);
}
