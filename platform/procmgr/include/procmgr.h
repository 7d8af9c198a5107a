/*
 * Process-manager connection stand-in. A process makes a handle on an
 * event manager with its connect, disconnect, error and notify callbacks,
 * connects, says it is ready and registers for notices of a kind about a
 * process. No manager process runs here: connecting succeeds locally (the
 * connect callback runs with 0 on the connecting thread), readiness and
 * registrations are kept, and a notice is handed to every handle
 * registered for its kind and process by procmgr_deliver, the manager's
 * side of the stand-in (the in-service-upgrade notices among them).
 *
 * Thread safety: every call may be made from any thread; callbacks run on
 * the calling thread without the stand-in's lock.
 */
#ifndef PROCMGR_H
#define PROCMGR_H

#include <stdint.h>
#include <sys/types.h>

#include "zumet.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct procmgr procmgr_t;

#define PROCMGR_SERVICE_NAME_MAX 64

/* A notice: its code and sub-kind, a value (the new in-service-upgrade
 * role for sub-kind 7) and two service names. */
typedef struct procmgr_notice {
    uint32_t code;
    uint32_t subkind;
    uint32_t value;
    char service[2][PROCMGR_SERVICE_NAME_MAX];
} procmgr_notice_t;

typedef struct procmgr_callbacks {
    void (*connect)(procmgr_t *h, zumet rc, void *ctx);
    void (*disconnect)(procmgr_t *h, void *ctx);
    void (*error)(procmgr_t *h, zumet rc, void *ctx);
    void (*notify)(procmgr_t *h, const procmgr_notice_t *n, void *ctx);
} procmgr_callbacks_t;

/* 0 with *out set; the invalid-argument code without an event manager, a
 * callback record or out. */
zumet procmgr_create(void *evm, const procmgr_callbacks_t *cbs, void *ctx, procmgr_t **out);
/* Connects (the connect callback runs with the result); 0. */
zumet procmgr_connect(procmgr_t *h);
/* The process is in the given state (2: ready). */
zumet procmgr_proc_ready(procmgr_t *h, pid_t pid, uint32_t state);
/* Notices of the kind about the process; only after connecting (else the
 * not-connected code). */
zumet procmgr_notify_register(procmgr_t *h, uint32_t kind, pid_t pid);
void procmgr_destroy(procmgr_t *h);

/* The manager's side: hands the notice to every handle registered for the
 * kind about the process; the number of handles told. */
uint32_t procmgr_deliver(uint32_t kind, pid_t pid, const procmgr_notice_t *n);
/* The state a process said it is in, 0 when it said none. */
uint32_t procmgr_proc_state(pid_t pid);

#ifdef __cplusplus
}
#endif

#endif
