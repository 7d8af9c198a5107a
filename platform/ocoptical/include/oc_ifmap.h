/*
 * Interface-map producer stand-in: publishes a terminal-device interface
 * name with its index into /etc/ocoptical/ifmap under the runtime root, the
 * file the interface-map readers (ocoptical_ifmap.h) take their names from.
 * Each publication rewrites the file whole and renames it into place, so a
 * reader in another process sees the old map or the new one, never half.
 */
#ifndef OC_IFMAP_H
#define OC_IFMAP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the map's directory. 0, or an errno value. */
int oc_ifmap_p_init(void);
/* add nonzero: index names name (an earlier line of the index is replaced);
 * add 0: the index's line is removed. name: 1 to 63 printable characters
 * without blanks. 0, or EINVAL for a bad name, or an errno value of the
 * write (the map is then unchanged). */
int oc_ifmap_publish(const char *name, uint32_t index, int add);

#ifdef __cplusplus
}
#endif

#endif
