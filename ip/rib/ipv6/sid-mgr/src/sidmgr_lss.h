/*
 * Large SID stacks: where the platform's head end pushes at most N carriers
 * (the platform fact srv6_headend_params; 0 or absent: off), a path of the
 * default IPv6 unicast table whose SRv6 SID list holds more carriers is
 * split. Its first carriers (all but the last N - 1, at most 7) become the
 * context of an IID of the internal protocol "local-iid", instance
 * "sidmgr", owned by the RIB's internal client; the IID's SID, in the SID
 * block of the stack's first SID, goes in front of the path's carriers as
 * an internal carrier. The IID is held while that carrier's shared value
 * lives: the last path to let go of it gives the IID back.
 */
#pragma once

#include <stdint.h>

#include "zumet.h"

struct rib_db_t;
struct rib_route_proto_t;
struct rib_path_instance_t;

/* The IID contexts a path's stack held before a change. */
typedef struct rib_lss_ctx_array rib_lss_ctx_array_t;

bool rib_server_lss_is_enabled();
/* Only the default IPv6 unicast table can have large SID stacks. */
bool rib_server_lss_enabled_for_table(uint32_t tableid);
uint16_t rib_server_lss_internal_protoid_get();
zumet rib_server_lss_register_internal_route_proto();
/* End of data of the internal protocol (registered first when missing). */
void rib_server_srv6_lss_eod();

/* Around one batch's work in the table: the internal client is taken
 * before the table (client locks come first) and let go after the table's
 * last item, when the carriers freed meanwhile give their IIDs back. */
void rib_server_cache_lss_proto(uint32_t tableid);
void rib_server_release_cached_lss_proto(rib_db_t *db);

/* The split of a path's stack: 0, or non-zero when it cannot be split
 * (its route then answers -9). */
int rib_server_lss_handle_split(rib_db_t *db, rib_route_proto_t *r, rib_path_instance_t *inst);
/* Before a path's update in place: the contexts its stack holds; after the
 * update and the new split, those the update let go are given back. */
int rib_server_lss_ctx_array_build(rib_path_instance_t *inst, rib_route_proto_t *r, rib_lss_ctx_array_t **out);
void rib_server_srv6_del_iid_from_lss_ctx_array(rib_db_t *db, int immediate, rib_lss_ctx_array_t *arr);
void rib_server_lss_ctx_array_free(rib_lss_ctx_array_t *arr);
/* A path leaves its route: its internal carriers go, and with the last
 * hold on one, its IID. */
zumet rib_server_lss_path_delete(rib_db_t *db, rib_route_proto_t *r, rib_path_instance_t *inst);
/* The attribute database freed an internal carrier's shared value. */
void rib_server_lss_carrier_gone(const uint8_t *sid);
