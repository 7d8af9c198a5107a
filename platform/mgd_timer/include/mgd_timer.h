/*
 * Managed timers: a tree of leaves, each with a 16-bit type and a 64-bit
 * context. When the earliest running leaf expires the tree delivers its
 * notification event (event_init_sigevent(), event_mgr.h) once; the owner's
 * handler then takes the expired leaves one by one with
 * mgd_timer_tree_first_expired(), stops each and acts on it.
 *
 * A leaf is stopped, running (started, not yet due) or expired (started and
 * due, until stopped or restarted). Every call is thread-safe; the tree's
 * lock is never held while owner code runs, so a handler may start, stop or
 * free any leaf, its own included.
 *
 * Files: mgd_timer.cc (trees, leaves, the process's expiry thread and the
 * clock), event_timer.cc (event_timer_attach: a tree whose expiries run a
 * handler per leaf on an event manager).
 */
#ifndef MGD_TIMER_H
#define MGD_TIMER_H

#include <signal.h>
#include <stdint.h>
#include <time.h>

#include "event_mgr.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mgd_timer_tree mgd_timer_tree_t;
typedef struct mgd_timer_leaf mgd_timer_leaf_t;

/* A tree that delivers *ev (copied) when its earliest leaf expires; ev may
 * be null (nothing is delivered; the owner polls). Null with errno. */
mgd_timer_tree_t *mgd_timer_tree_new(const struct sigevent *ev);
/* Frees the tree and every leaf still in it. */
void mgd_timer_tree_free(mgd_timer_tree_t *tree);

/* The expired leaf with the earliest expiry (ties: the earlier start), or
 * null. The leaf stays expired until stopped or restarted. */
mgd_timer_leaf_t *mgd_timer_tree_first_expired(mgd_timer_tree_t *tree);

/* A new stopped leaf, or null with errno. */
mgd_timer_leaf_t *mgd_timer_leaf_new(mgd_timer_tree_t *tree, uint16_t type, uint64_t context);
/* Starts or restarts the leaf to expire `period` from now. 0 or errno. */
int mgd_timer_leaf_start(mgd_timer_leaf_t *leaf, const struct timespec *period);
/* Stops the leaf (running or expired). 0 or errno. */
int mgd_timer_leaf_stop(mgd_timer_leaf_t *leaf);
/* 1 when started and not yet due, else 0 (0 for null). */
int mgd_timer_leaf_running(mgd_timer_leaf_t *leaf);
/* 1 when started and due, else 0 (0 for null). */
int mgd_timer_leaf_expired(mgd_timer_leaf_t *leaf);
/* Time left until expiry; 0 and 0 when stopped, expired or null. */
int mgd_timer_leaf_remaining(mgd_timer_leaf_t *leaf, struct timespec *left);
/* Stops and frees the leaf; null is ignored. */
void mgd_timer_leaf_free(mgd_timer_leaf_t *leaf);
uint64_t mgd_timer_leaf_get_context(mgd_timer_leaf_t *leaf);
void mgd_timer_leaf_set_context(mgd_timer_leaf_t *leaf, uint64_t context);
uint16_t mgd_timer_leaf_get_type(mgd_timer_leaf_t *leaf);
/* The trees' monotonic clock in nanoseconds (a test's clock while one is
 * set), the one every deadline is measured on. */
int64_t mgd_timer_now_ns(void);

/*
 * Timers on an event manager: attaches a tree to evm whose expired leaves
 * are each stopped and handed to handler(leaf, arg) on the manager's
 * threads. `type` is the type of the leaves made by event_timer_leaf_new().
 * Null with errno on failure.
 */
typedef void (*event_timer_handler_t)(mgd_timer_leaf_t *leaf, void *arg);
mgd_timer_tree_t *event_timer_attach(event_mgr_t *evm, uint16_t type, event_timer_handler_t handler, void *arg);
mgd_timer_leaf_t *event_timer_leaf_new(mgd_timer_tree_t *tree, uint64_t context);

/*
 * Tests only: replaces the monotonic clock (nanoseconds) of every tree of
 * the process; null restores it. While replaced, nothing is delivered by
 * itself: the test advances its clock and calls mgd_timer_tree_poll().
 */
void mgd_timer_clock_set(int64_t (*now_ns)(void));
/* Delivers the tree's notification when a leaf is due and not yet
 * announced. Returns 1 when it delivered, else 0. */
int mgd_timer_tree_poll(mgd_timer_tree_t *tree);

#ifdef __cplusplus
}
#endif

#endif
