/*
 * FIB download work that is not built yet (the consistency-check
 * producer), in the least
 * form that lets the server start and serve binds. Update groups and the
 * producer are in rib_server_update_group.h.
 */
#pragma once

#include <stdint.h>

#include "rib_server_update_group.h"
#include "zumet.h"

struct event_mgr;

zumet rib_ug_rcc_producer_init(event_mgr *evm);

/* Timer kind 14 (rib_server_feedback_cookies.cc): the cookie's id. */
void rib_server_redist_feedback_cookie_eval_ugs_timeout(uint64_t cookie);
/* The table's waiting cookies are evaluated again soon (a group sent). */
void rib_feedback_cookie_rearm_table(uint32_t tableid);
/* Creation (batch handler: table write-locked, client held). */
struct rib_db_t;
struct rib_client_proto_s;
void rib_feedback_cookie_alloc_and_insert(rib_db_t *db, rib_client_proto_s *cproto, uint32_t cookie);
/* A closing protocol's cookies go without answers (client held). */
void rib_client_proto_close_feedback_cookie_cleanup(rib_client_t *c, uint32_t tableid, rib_client_proto_s *cproto);
