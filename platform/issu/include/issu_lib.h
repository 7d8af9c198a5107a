/*
 * In-service upgrade library stand-in. A client process initialises it on
 * an event manager, names and starts its milestones, reports them met, asks
 * whether it is ready, and registers for the upgrade's phases. Nothing here
 * upgrades software: the library keeps what it is told, answers readiness
 * from it, and hands a phase the process manager delivers
 * (issu_lib_phase_deliver) to the registered callback. The debug log of an
 * aborted upgrade is a record under the runtime root naming the script,
 * the node id and the process that asked; no script is run.
 *
 * Thread safety: every call may be made from any thread; a phase callback
 * runs on the delivering thread without the library's lock.
 */
#ifndef ISSU_LIB_H
#define ISSU_LIB_H

#include <stdint.h>

#include "zumet.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct issu_lib issu_lib_t;
typedef void (*issu_phase_cb_t)(issu_lib_t *lib, uint32_t phase, void *ctx);

/* Upgrade phase codes the library delivers; the abort phase is the only
 * one with a fixed code. */
#define ISSU_PHASE_ABORT 32u

/* Milestone states (issu_lib_milestone_state). */
#define ISSU_MILESTONE_UNKNOWN 0u
#define ISSU_MILESTONE_REGISTERED 1u
#define ISSU_MILESTONE_STARTED 2u
#define ISSU_MILESTONE_MET 3u

/* 0 with *out set, or the invalid-argument code for no event manager or an
 * empty client name. One handle per client name: a second init of the same
 * name answers the handle already made. */
zumet issu_lib_init(void *evm, const char *client, issu_lib_t **out);
/* Names a milestone and the debug script of its upgrade. */
zumet issu_lib_milestone_register(issu_lib_t *lib, uint32_t id, const char *name, const char *script);
/* Starts a milestone (named or not); a milestone started or met already is
 * refused with the exists code. */
zumet issu_lib_milestone_start(issu_lib_t *lib, uint32_t id);
/* A started milestone is met; one not started is refused with the
 * not-found code. */
zumet issu_lib_milestone_met(issu_lib_t *lib, uint32_t id);
/* *ready 1 when at least one milestone was started and every started one
 * is met. */
zumet issu_lib_is_ready(issu_lib_t *lib, int *ready);
/* The callback for phases 1 to nphases (at most 64). */
zumet issu_lib_phase_register(issu_lib_t *lib, uint32_t nphases, issu_phase_cb_t cb, void *ctx);
/* The process manager's delivery of a phase: runs the callback when one is
 * registered for the phase; the not-found code otherwise. */
zumet issu_lib_phase_deliver(issu_lib_t *lib, uint32_t phase);
uint32_t issu_lib_milestone_state(issu_lib_t *lib, uint32_t id);

/* Records the request for the upgrade's debug collection at
 * "/var/log/issu/<process>.<node id>" (one line: the script). 0 or the
 * code of the errno of the file that could not be written. */
zumet issu_debug_log_create(const char *script, uint32_t nodeid, const char *process);

/* Drops every handle (tests). */
void issu_lib_reset(void);

#ifdef __cplusplus
}
#endif

#endif
