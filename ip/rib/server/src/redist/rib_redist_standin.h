/*
 * The feedback cookies' entries for the core and the batch handler. Update
 * groups and the producer are in rib_server_update_group.h, the
 * consistency checker in rib_server_rcc.h.
 */
#pragma once

#include <stdint.h>

#include "rib_server_update_group.h"
#include "zumet.h"

#include "rib_server_rcc.h"

/* Timer kind 14 (rib_server_feedback_cookies.cc): the cookie's id. */
void rib_server_redist_feedback_cookie_eval_ugs_timeout(uint64_t cookie);
/* The table's waiting cookies are evaluated again soon (a group sent). */
void rib_feedback_cookie_rearm_table(uint32_t tableid);
/* Every waiting cookie is evaluated again soon (a group's consumers
 * acknowledged): the producer's acknowledged callback. */
int rib_fundle_process_acked(const void *params);
/* Creation (batch handler: table write-locked, client held). */
struct rib_db_t;
struct rib_client_proto_s;
void rib_feedback_cookie_alloc_and_insert(rib_db_t *db, rib_client_proto_s *cproto, uint32_t cookie);
/* A closing protocol's cookies go without answers (client held). */
void rib_client_proto_close_feedback_cookie_cleanup(rib_client_t *c, uint32_t tableid, rib_client_proto_s *cproto);
// The same with the protocol's table already write-locked.
void rib_client_proto_close_feedback_cookie_cleanup_locked(rib_db_t *db, rib_client_t *c, rib_client_proto_s *cproto);
