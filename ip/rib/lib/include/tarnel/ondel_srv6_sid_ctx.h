/* The SID context's record initialiser, which the SRv6 update decoders
 * also call on every SID context they embed. */
#ifndef TARNEL_ONDEL_SRV6_SID_CTX_H
#define TARNEL_ONDEL_SRV6_SID_CTX_H

#include <tarnel/ondel_msgs.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Zeroes every member, pointer, count and presence bit of the context and
 * of its seventeen member records; releases nothing. */
void ondel_coprin_srv6_sid_ctx_init(struct ondel_coprin_srv6_sid_ctx *rec);

#ifdef __cplusplus
}
#endif

#endif
