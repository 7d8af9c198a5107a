/*
 * Inherited redistribution: a child registration of a table follows the
 * registration of its parent client for the same table. The child reads the
 * change queues only up to its parent's markers; when the parent moves on,
 * its children are woken ("preceding client"). The parent's removal
 * detaches them, and they then read on by themselves; on its
 * re-registration or reset they start again with it
 * (rib_redist_parent_retarget).
 *
 * Every function here runs with the table write-locked; a child's fields
 * change under its client's mutex (order: parent client, then child).
 */
#pragma once

#include <stdint.h>

#include "rib_client.h"
#include "rib_client_redist.h"
#include "rib_db.h"
#include "zumet.h"

#define RIB_REDIST_CAUGHT_ALL 0x7FFFu
#define RIB_ERR_PARENT_NOT_REGISTERED 0x42D2AC00u

/* Makes t (new, full table, no markers yet) a child of the parent client's
 * registration of the table. 0, 0x42D2AC00 when the parent has no
 * registration of the table, 22 when that registration has a parent
 * itself (logged). */
zumet rib_redist_parent_attach(rib_client_t *c, rib_client_t *parent, rib_client_redist_table_t *t);

/* t leaves its parent: the caught-up levels it still owed are given back
 * and the parent's child count lowered. Logs a child that counts as caught
 * up while changes still lie between it and its parent. */
void rib_redist_child_leave(rib_db_t *db, rib_client_redist_table_t *t);

/* The parent registration's markers went back to the queue heads: every
 * child starts again with it, its markers just before the parent's, owes
 * no level of 2..13, and is woken ("redist list") to find itself caught
 * up. */
void rib_redist_parent_retarget(rib_db_t *db, rib_client_redist_table_t *parent);

/* A child's markers go back to the queue heads: the levels it still owed
 * are given back, so it counts as caught up everywhere until it is put out
 * of sync again (client mutex held). */
void rib_redist_child_give_back_levels(rib_client_redist_table_t *t);

/* Every child of the parent registration loses its parent, goes out of
 * sync at 2..13 and is woken ("redist list"). */
void rib_server_redist_reset_parent_marker(rib_db_t *db, rib_client_redist_table_t *parent);

/* The walk of a child at class cls met link l: true when l is its parent's
 * marker of that class; the class is then caught up and in sync, and the
 * walk stops there (client mutex held). */
bool rib_server_redist_child_reached_parent(rib_client_redist_table_t *t, int cls, rib_dtl_link_t *l);

/* Before a parent's marker of class cls moves on: each child goes out of
 * sync at cls and is woken ("preceding client"). */
void rib_server_redist_mark_child_outsync(rib_client_redist_table_t *parent, int cls);

/* 1 when changes lie between the child's and its parent's markers, with
 * the lowest such priority in *prio; with mark set, the child goes out of
 * sync at that priority. 0 for a registration without parent. */
int rib_server_find_route_between_parent_child(rib_client_redist_table_t *t, int mark, int *prio);

/* With no child list request outstanding: the first of the client's
 * registrations from start (null: the first) with changes before its
 * parent's markers, marked out of sync there, into *out with its priority
 * (14 when none). The client is held, no table lock nor its mutex: each
 * registration's queues are walked under its own table's lock, so *out is
 * only valid while the client's registrations stay. */
void rib_server_get_outsync_table_for_child(rib_client_t *c, rib_client_redist_table_t **out,
                                            rib_client_redist_table_t *start, int *prio);

/* The fetch of a client with nothing out of sync whose registrations
 * inherit: changes left between a child's and its parent's markers put it
 * out of sync again (client held, no other lock). */
void rib_redist_child_fetch_check(rib_client_t *c);
