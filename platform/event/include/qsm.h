/*
 * Service publication: makes a manager's channel reachable under a service
 * name ("/dev/ip/coprin6" for the channel "/dev/ip/coprin6_private_42").
 * The service name becomes a link under the runtime root to the channel's
 * socket, replaced atomically, so clients connect by the service name.
 */
#ifndef QSM_H
#define QSM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Publishes channel `chan` (its name `chan_name`, as given at manager
 * creation) as `service`; scope (0x0FFFFFFF: every node) must not be 0.
 * Returns 0 or an errno value (EINVAL for an unknown channel, a name that
 * does not match it or scope 0).
 */
int qsm_add_service(int chan, const char *chan_name, const char *service, uint32_t scope);

/* Withdraws `service` when it is published for `chan_name`; 0, or ENOENT
 * when it is not (nothing changes). */
int qsm_delete_service(int chan, const char *chan_name, const char *service, uint32_t scope);

#ifdef __cplusplus
}
#endif

#endif
