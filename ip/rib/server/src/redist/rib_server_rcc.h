/*
 * The route consistency checker: checkers ask through the check producer
 * (rt_check.h); update group 2 answers on-demand checks (one table, or
 * the RIB's view of single prefixes), group 3 runs the background scan
 * over every table at the checker's pace. Their data is FIB update
 * buffers framed by the check flags, sent back through the producer.
 *
 * Lock order: group 2's or group 3's subscription lock, collection, group,
 * the checker's request lock.
 */
#pragma once

#include <stdint.h>

#include "fib_upd_msg_encode.h"
#include "rib_client.h"
#include "rt_check.h"
#include "zumet.h"

struct event_mgr;
struct rib_server_ug_t;

/* At go-active: the producer; 0, or the failure (logged). */
zumet rib_ug_rcc_producer_init(event_mgr *evm);

/* Producer callbacks (the event manager's thread). */
int rib_ug_start_rcc(rt_check_req_t *req);
int rib_ug_rcc_bg_notify(rt_check_req_t *req);
int rib_ug_rcc_send_cb(rt_check_req_t *req);

/* A table joins or leaves the background scan (group 3). */
void rib_ug_bg_rcc_subscribe_table(uint32_t tableid);
void rib_ug_bg_rcc_unsubscribe_table(uint32_t tableid);
/* A table was created (reg 1) or destroyed (reg 0): a scan that holds its
 * tables takes a new one and lets a destroyed one go. No lock held. */
void rib_ug_bg_rcc_table_changed(uint32_t tableid, int reg);
/* Set only by a test-only server build, so a test can act in a gap of a
 * check: called with "start" by a background start once it listed the
 * tables, before it subscribes them; "notified" by every background notice
 * once it unlocked the group, where a scan may already have ended and freed
 * the request it kept; "started" once a start is through; "end" by a scan
 * or an on-demand check that finished, before it ends, and "ended" after;
 * "close" by an end (background or on-demand, an abort too) once it took
 * the request, before its tables go; "demand" by an on-demand start once it unlocked the group, where an
 * abort may already have freed its request; "sent" by an error check whose
 * data went, before it ends; "stored" by the send callback once it kept an
 * error check and unlocked the group, before it sends; "woken" by a checker
 * group's timed wake once it is through. No lock held. */
extern void (*rib_rcc_bg_test_point)(const char *point);

/* Ends the on-demand check of the table (0: the kept request's), or the
 * background scan, reporting reason to the checker. No group lock held. */
void rib_ug_stop_rcc(uint32_t tableid, uint32_t reason);
void rib_ug_stop_bg_rcc(uint32_t reason);

/* The wake timer of every group: the checker's groups send through the
 * check producer, the others through the bulk download. */
void rib_ug_wake_timer_expired(uint64_t ug_id);

/* A route-label verify message of the request's entries (one in single
 * mode): 0, 12 when it cannot be allocated, 22 when the request holds
 * fewer entries than asked or an empty buffer could not hold them, or the
 * encoder's status. */
int rib_server_pack_route_label_verify(fib_upd_buf_t *b, uint32_t scan_id, int single, const rt_check_req_t *req);

/* The RIB's view of the request's prefixes (the request's current prefix
 * alone in single mode) into b. done 1 when the check needs no other
 * buffer, retry 1 when it must be tried again; packed counts the prefixes.
 * 0, or 22 when the request can never be answered (done is then 1). */
zumet rib_server_check_rcc_error(rt_check_req_t *req, int label_verify, int *done, int *retry, uint32_t *packed,
                                 rib_client_t *c, rib_server_ug_t *ug, fib_upd_buf_t *b, int single);
