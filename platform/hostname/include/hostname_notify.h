/*
 * Host-name service: tells a registered handler the device's host name
 * (platform fact "hostname"; none when unset) on its event manager, once
 * soon after registration.
 */
#ifndef HOSTNAME_NOTIFY_H
#define HOSTNAME_NOTIFY_H

#include <stdint.h>

#include "event_mgr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* name: the host name or null; valid during the call. */
typedef int (*hostname_notify_fn)(const char *name, void *arg);
/* 0 with *handle non-zero, or an errno value. */
int hostname_register_notification(event_mgr_t *evm, hostname_notify_fn fn, void *arg, uint64_t *handle);
/* Stops further calls. 0 or EINVAL. */
int hostname_unregister_notification(uint64_t handle);

#ifdef __cplusplus
}
#endif

#endif
