/*
 * Platform feature query: whether forwarding shares next-hop ids over
 * interfaces of a type. The platform description ("<root>/etc/platform.conf")
 * lists the types in "nhid_ifh_types" (comma-separated, decimal or 0x
 * hexadecimal); without that fact every type is supported.
 */
#ifndef PLAT_IFHTYPE_H
#define PLAT_IFHTYPE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when interfaces of the type get next-hop ids, else 0. */
int platform_ifhtype_support_nhid(uint16_t type);

#ifdef __cplusplus
}
#endif

#endif
