/*
 * Optical interface map stand-in: terminal-device indexes and interface
 * names, one "<index> <name>" line each in /etc/ocoptical/ifmap under the
 * runtime root. Nothing is asked of the host.
 */
#ifndef OCOPTICAL_IFMAP_H
#define OCOPTICAL_IFMAP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Name of a terminal-device index into buf (len bytes, cut to fit). 0, or
 * ENOENT when the index is not mapped, EINVAL for a bad argument. */
int ocoptical_ifmap_c_find_ifname(uint32_t index, char *buf, size_t len);
/* Index of an interface name. 0 (*index set), or ENOENT / EINVAL. */
int ocoptical_ifmap_c_find_ifindex(const char *name, uint32_t *index);

#ifdef __cplusplus
}
#endif

#endif
