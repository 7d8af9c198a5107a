/*
 * The next-hop batch message (type 32884), registered on the client
 * channel at start-up: a header of 28 bytes (the item area's length at
 * 24) and items of the family's size, each a codec entry of type 30 and a
 * delimiter. The reply is the 4-byte result in host order, or the record
 * of a synchronous registration.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "event_mgr.h"
#include "zumet.h"

#define RIB_NH_BATCH_MSG_TYPE 32884u
#define RIB_NH_BATCH_HDR_LEN 28u

/* Item types. */
#define COPRIN_NH_BATCH_INIT_ITEM 0u
#define COPRIN_NH_BATCH_REGISTER_ITEM 1u
#define COPRIN_NH_BATCH_UNREGISTER_ITEM 2u
#define COPRIN_NH_BATCH_REGISTER_CONVERGE_ITEM 3u
#define COPRIN_NH_BATCH_UNREGISTER_CONVERGE_ITEM 4u
#define COPRIN_NH_BATCH_SYNC_REGISTER_ITEM 5u
#define COPRIN_NH_BATCH_FINISH_ITEM 6u
#define COPRIN_NH_BATCH_NULL_ITEM 7u

/* The items of one message from the client of that channel datum; reply
 * gets the record of a synchronous registration that was the last item
 * handled (empty otherwise). Returns the last item's result. */
zumet rib_server_nh_batch_process(uint64_t client_datum, const uint8_t *msg, size_t len, std::vector<uint8_t> *reply);
int rib_server_nh_batch_handler(event_context_t *ev, void *msg);

struct rib_route_head_t;
/* The paths of the head's active route that a next-hop update reports and
 * that carry the attribute kind, at most 256 each: MVPN (client flag
 * 0x100), path route target (0x200), VRF import route target (0x400),
 * source-AS route target (0x800), source route distinguisher (0x1000),
 * segmented next hop (0x4000); a kind not asked for counts 0. Reported are
 * the paths with path flag 0x1000 when the route has one (has_0x1000), else
 * those without 0x8, 0x10 and 0x100 that carry 0x2000 or lack 0x1000. No
 * head: all 0. */
void rib_nh_update_attr_counts_get(uint32_t client_flags, const rib_route_head_t *h, uint32_t *mvpn,
                                   uint32_t *path_rt, uint32_t *vrf_import_rt, uint32_t *source_as_rt,
                                   uint32_t *source_rd, uint32_t *seg_nh, bool has_0x1000);
/* Estimated encoded size of one next-hop update (type 5) of the entry for
 * the registration: a multiple of 4, full width. */
struct rib_server_nh_entry_t;
struct rib_nh_client_t;
uint64_t rib_nh_update_size_estimate(const rib_server_nh_entry_t *e, const rib_nh_client_t *reg, uint32_t name_len,
                                     uint32_t mvpn, uint32_t path_rt, uint32_t vrf_import_rt, uint32_t source_as_rt,
                                     uint32_t source_rd, uint32_t seg_nh);
/* The room a type-5 update needs before it is written: the estimate, with
 * the registration's attribute counts, plus 24 bytes for every sent
 * destination path that carries a backup address. */
uint64_t rib_nh_update_space_needed(const rib_server_nh_entry_t *e, const rib_nh_client_t *reg, uint32_t name_len);
uint32_t rib_nh_update_count_mvpn_paths(const rib_route_head_t *h, bool has_0x1000);
uint32_t rib_nh_update_count_path_rt_paths(const rib_route_head_t *h, bool has_0x1000);
uint32_t rib_nh_update_count_vrf_import_rt_paths(const rib_route_head_t *h, bool has_0x1000);
uint32_t rib_nh_update_count_source_as_rt_paths(const rib_route_head_t *h, bool has_0x1000);
uint32_t rib_nh_update_count_source_rd_paths(const rib_route_head_t *h, bool has_0x1000);
uint32_t rib_nh_update_count_seg_nh_paths(const rib_route_head_t *h, bool has_0x1000);
