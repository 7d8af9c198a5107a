/*
 * Timer layer: every timer of the server is a leaf of one managed timer
 * tree on the main event manager. Expiries arrive as one asynchronous event;
 * rib_timer_timeout() takes the expired leaves one by one and calls the
 * owner's handler by the leaf's kind.
 *
 * The timer-tree mutex is the innermost lock of the server and is released
 * while a handler runs, so a handler may start, stop or free any leaf.
 */
#pragma once

#include <stdint.h>
#include <time.h>

#include "event_mgr.h"
#include "mgd_timer.h"
#include "zumet.h"

enum rib_timer_kind : uint16_t {
    RIB_TIMER_CLIENT_WAKE = 0,
    RIB_TIMER_PROTO_GC = 1,
    RIB_TIMER_DB_GC = 2,
    RIB_TIMER_DB_PREFIX_LIMIT_NOTIFY = 3,
    RIB_TIMER_DB_PREFIX_LIMIT_EVAL = 4,
    RIB_TIMER_GC_OPAQUE = 5,
    RIB_TIMER_END_DB_STARTUP = 6,
    RIB_TIMER_PROTO_PURGE = 7,
    RIB_TIMER_NH_UNDAMP = 8,
    RIB_TIMER_ROUTE_LOOP = 9,
    RIB_TIMER_PROTO_CONVERGE = 10,
    RIB_TIMER_CLIENT_TABLES_GC = 11,
    RIB_TIMER_PROTO_NOTIFY = 12,
    RIB_TIMER_WAKE_UG = 13,
    RIB_TIMER_FEEDBACK_COOKIE = 14,
    RIB_TIMER_NHID_UNRES = 15,
    RIB_TIMER_SELF_RESTART = 16,
    RIB_TIMER_SIDMGR_LOC_RETRY = 17,
    RIB_TIMER_SIDMGR_OPCODE_HOLD = 18,
    RIB_TIMER_IID_HOLD = 19,
    RIB_TIMER_IID_VRF_RETRY = 20,
    RIB_TIMER_SIDMGR_IMC_RESYNC = 21,
    RIB_TIMER_SIDMGR_CFG_EOC = 22,
    RIB_TIMER_TI_GC = 23,
    RIB_TIMER_KIND_COUNT = 24
};

typedef void (*rib_timer_handler_fn)(uint64_t context);
struct rib_timer_kind_def {
    const char *text;     /* debug text, null for kind 0 */
    bool trace;           /* writes a trace point with the context */
    rib_timer_handler_fn handler;
};
/* The row of a kind; kinds above 23 give the "Unknown" row (no handler). */
const rib_timer_kind_def *rib_timer_kind_get(uint16_t kind);
/* Sets the handler of a kind that a folder above the core owns; called
 * before the tree starts (no lock). */
void rib_timer_kind_handler_set(uint16_t kind, void (*handler)(uint64_t context));

typedef mgd_timer_leaf_t rib_timer_t;
struct rib_timer_period {
    time_t sec;
    long nsec;
};

zumet rib_timer_tree_init(event_mgr_t *evm);
rib_timer_t *rib_timer_new(uint16_t kind, uint64_t context);
void rib_timer_set_context(rib_timer_t *leaf, uint64_t context);
void rib_timer_start(rib_timer_t *leaf, rib_timer_period period);
int rib_timer_running(rib_timer_t *leaf);
int rib_timer_expired(rib_timer_t *leaf);
rib_timer_period rib_timer_remaining(rib_timer_t *leaf);
int rib_timer_restart_if_running(rib_timer_t *leaf, rib_timer_period period);
int rib_timer_stop_if_running(rib_timer_t *leaf);
void rib_timer_free(rib_timer_t *leaf);
uint32_t rib_timer_remaining_secs(rib_timer_t *leaf);
/* Whether a leaf is past its time and not yet taken by the expiry walk. */
bool rib_timer_any_due();
/* Now on the clock the leaves' periods are measured on (nanoseconds). */
int64_t rib_timer_now_ns();
/* The handler of the tree's asynchronous event. */
void rib_timer_timeout();
