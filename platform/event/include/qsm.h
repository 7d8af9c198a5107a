/*
 * Service publication: makes a manager's channel reachable under a service
 * name ("/dev/ip/coprin6" for the channel "/dev/ip/coprin6_private_42").
 * The service name becomes a link under the runtime root to the channel's
 * socket, replaced atomically, so clients connect by the service name.
 * A node publication is seen only by clients of the publishing node
 * (plat_node_name()); there it takes precedence over an every-node one.
 */
#ifndef QSM_H
#define QSM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QSM_SCOPE_NODE 4u          /* this node only */
#define QSM_SCOPE_ALL 0x0FFFFFFFu  /* every node */

/*
 * Publishes channel `chan` (its name `chan_name`, as given at manager
 * creation) as `service` with scope QSM_SCOPE_NODE or QSM_SCOPE_ALL.
 * Returns 0 or an errno value (EINVAL for an unknown channel, a name that
 * does not match it or another scope).
 */
int qsm_add_service(int chan, const char *chan_name, const char *service, uint32_t scope);

/* Withdraws the publication of `service` with `scope` when it is
 * `chan_name`'s; 0, or ENOENT when it is not (nothing changes). */
int qsm_delete_service(int chan, const char *chan_name, const char *service, uint32_t scope);

/* The host path a client of this node connects to for `service` into
 * path[len]: 0, ENOENT when it is published for another node only, or an
 * errno value. */
int qsm_resolve(const char *service, char *path, size_t len);

#ifdef __cplusplus
}
#endif

#endif
