/*
 * Terminal name space: a terminal's local id (per node) maps to a global id,
 * and per-terminal values live in the data store under
 * "/oper/tty/gl/<global id>/<group>/<name>".
 */
#ifndef TTY_NMSPC_H
#define TTY_NMSPC_H

#include <stdint.h>

#include "dravo.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TTY_NMSPC_ROOT "/oper/tty/gl/"

/* The global id of a local terminal id of this node: 0, or EINVAL for a
 * local id beyond 16 bits. */
int tty_global_id_from_local_id(uint32_t local_id, uint32_t *global_id);

/* Sets one 32-bit value of a terminal; conn is bound to TTY_NMSPC_ROOT.
 * 0 or a data-store status (EINVAL-group for bad names). */
zumet tty_nmspc_set_single_value(dravo_conn_t conn, uint32_t global_id, const char *group, const char *name,
                                 uint32_t value);

#ifdef __cplusplus
}
#endif

#endif
