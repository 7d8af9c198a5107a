/*
 * SRv6 utility calls: endpoint behaviours, micro-SID carriers and the
 * platform's SRv6 encapsulation function.
 */
#ifndef SRV6_UTIL_H
#define SRV6_UTIL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Endpoint behaviour codes that only shift micro-SIDs (uN, uA). */
#define SRV6_END_FUNC_UN_SHIFT 42u
#define SRV6_END_FUNC_UA_SHIFT 51u

/* SID formats. */
#define SRV6_SID_FORMAT_BASE 1u
#define SRV6_SID_FORMAT_USID_F3216 2u

/* True for a behaviour that shifts micro-SIDs only. */
int srv6_util_endpoint_is_usid_shift_only(uint32_t end_func);

/* Micro-SID slots in a carrier of carrier_len bits: under the micro-SID
 * format, the 16-bit slots after the 32-bit block; 1 under any other
 * format; 0 for a length the format cannot hold. */
uint32_t srv6_util_get_num_usid_slots_in_carrier_with_fmt(uint32_t carrier_len, uint32_t format);

/* The platform's SRv6 encapsulation function: the platform fact
 * "srv6_encap_func" (default 1). */
uint8_t srv6_platform_get_encap_func(void);

#ifdef __cplusplus
}
#endif

#endif
