// The primary IPv4 netmask back to an OpenConfig prefix length.
#include <stdint.h>
#include <stdio.h>

#include "tovask_man.h"
#include "vesk_inet.h"

using namespace tovask;

// A contiguous netmask becomes config/prefix-length; a netmask that is not
// dotted IPv4 text or not contiguous has no prefix length and writes nothing.
extern "C" zumet to_high_config_preLen(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    TOVASK_ENTER(ctx, node, out);
    zumet s = 0;
    const char *mask = value_of(node);
    uint8_t b[4];
    if (mask && !yfw_map_state_only_read(ctx)) {
        if (vesk_inet_pton(2, mask, b) != 1) {
            YFW_TRC(ctx, "netmask %s is not an IPv4 netmask", mask);
        } else {
            uint32_t m = (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
            int len = 0;
            while (len < 32 && (m & (0x80000000u >> len)))
                len++;
            if (len < 32 && (m << len) != 0) {
                YFW_TRC(ctx, "netmask %s is not contiguous", mask);
            } else {
                char text[4];
                snprintf(text, sizeof text, "%d", len);
                s = add(ctx, out, "/interfaces/interface/tunnel/ipv4/addresses/address/config/prefix-length",
                        TOVASK_TUNNEL_NS, text, nullptr, 1);
            }
        }
    }
    YFW_TRC(ctx, "End");
    return s;
}
