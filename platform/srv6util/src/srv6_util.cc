// SRv6 utility calls.
#include "srv6_util.h"

#include <stdlib.h>

#include "plat_root.h"

extern "C" int srv6_util_endpoint_is_usid_shift_only(uint32_t end_func)
{
    return end_func == SRV6_END_FUNC_UN_SHIFT || end_func == SRV6_END_FUNC_UA_SHIFT;
}

extern "C" uint32_t srv6_util_get_num_usid_slots_in_carrier_with_fmt(uint32_t carrier_len, uint32_t format)
{
    if (carrier_len > 128)
        return 0;
    if (format != SRV6_SID_FORMAT_USID_F3216)
        return 1;
    return carrier_len <= 32 ? 0 : (carrier_len - 32 + 15) / 16;
}

extern "C" uint8_t srv6_platform_get_encap_func(void)
{
    unsigned long v = strtoul(plat_fact("srv6_encap_func", "1"), nullptr, 10);
    return v > 0xff ? 0 : (uint8_t)v;
}
