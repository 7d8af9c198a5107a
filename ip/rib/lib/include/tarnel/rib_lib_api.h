/*
 * The hand-written converters of libtarnel: GRID-list decoding, route and
 * path decoding into the native records of rib_native.h, and the parsers
 * of the update stream's GRID, protocol-id map, route and opaque records.
 *
 * Files: rib_lib_grid_dec (GRID list), rib_lib_route_decode (route,
 * addresses, attribute blocks), rib_lib_route_path (one path),
 * rib_lib_api_parse (the four record parsers). None keeps state.
 */
#ifndef TARNEL_RIB_LIB_API_H
#define TARNEL_RIB_LIB_API_H

#include <stdint.h>
#include <zumet.h>

#include <tarnel/ondel_msgs.h>
#include <tarnel/rib_native.h>
#include <tarnel/rib_tlv.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef RIB_CERR_BAD_ARGS
#define RIB_CERR_BAD_ARGS ((zumet)2731704320u)
#define RIB_CERR_NOMEM ((zumet)2731704832u)
#define RIB_CERR_BAD_AFI ((zumet)2731705344u)
#endif

/* Update-stream item types the parsers accept. */
#define RIB_ITEM_NATIVE_ROUTE 3u
#define RIB_ITEM_NATIVE_OPAQUE 37u
#define RIB_ITEM_NATIVE_PROTOID 38u
#define RIB_ITEM_GRID_LIST 46u
#define RIB_ITEM_PB_PROTOID 47u
#define RIB_ITEM_NHID_UPDATE 49u
#define RIB_ITEM_PB_OPAQUE 50u
#define RIB_ITEM_PB_ROUTE 51u

/* ------------------------------------------------------------ GRID list */

/* Rebuilds the native list from an ondel_rib_grid_sync_list message.
 * Returns 0 or 22 (the list or a key does not convert); the list is then
 * partly filled. Both arrays of the list must hold RIB_GRID_MAX_KEYS; each
 * key it fills is cleared first, the ids are left as they are without ids. */
int rib_server_decode_grid_list_update(const uint8_t *buf, uint32_t buf_len, grid_sync_list *rib_grid_list);
/* 0 or 22. */
int rib_server_decode_ip_addr(struct ip_addr *out, const struct ondel_rib_msg_prefix *msg);

/* ------------------------------------------------------- route decoding */

/* Decodes an ondel_rib_route message into a new native route. Sets *out to
 * null first, then to the route once it is allocated (also when a later
 * step fails). The caller releases it with rib_lib_route_release(). */
zumet rib_lib_route_decode(const uint8_t *buf, uint32_t len, rib_routetype **out);
/* Releases the route's seven attribute blocks and the route (free). */
void rib_lib_route_release(rib_routetype *route);

zumet rib_lib_route_address_unpack(const struct ondel_rib_address *msg, uint8_t addr[16], uint32_t *afi);
zumet rib_lib_route_prefix_unpack(const struct ondel_rib_prefix *msg, uint8_t addr[16], int32_t *prefix_len,
                                  uint32_t *afi);
/* Block: u16 tag, u16 count, per entry value_size bytes then a u32 id. */
zumet rib_lib_route_generic_attributes_unpack(const struct ondel_rib_generic_attr_array *msg, uint32_t value_size,
                                              uint8_t **block);
/* Block: u32 count, then count u16 protocol ids. */
zumet rib_lib_route_advertisement_unpack(const struct ondel_rib_client_advertisement *msg, uint8_t **block);

/* Length the native path of this message takes: 0 when it is left out. */
uint32_t rib_lib_path_len(const struct ondel_rib_path *msg);
/* Unpacks one path into *slot (zeroed first), or into a new calloc'd path
 * when *slot is null. Returns its length, 0 when the path is left out.
 * *ecomm (when given) receives the path's extended-community block. */
uint32_t rib_lib_route_path_unpack(const struct ondel_rib_path *msg, void **slot, struct rib_ecomm_block **ecomm);

/* ------------------------------------------------------------- parsers */

typedef void (*rib_route_func_pointer)(uint32_t table_id, rib_routetype *route, void *fetch_ctx);
typedef void (*rib_grid_update_func_pointer)(void *record, void *user_data, uint32_t item_type);
typedef void (*rib_protoid_map_func_pointer)(uint32_t table_id, rib_protoid_map_t *rec, void *user_data);
typedef void (*rib_opaque_update_func_pointer)(uint32_t table_id, uint32_t opaque_kind, rib_opaque_update_t *rec,
                                               void *user_data);
/* The client's parser of native (type 3) routes: (stripped item or null for
 * the 16-byte header form, cursor) -> a route it owns. */
typedef rib_routetype *(*rib_native_route_parser)(uint8_t *item, rib_tlv_cursor *cursor);
typedef void (*rib_native_route_fixup)(rib_routetype *route);
typedef void (*rib_pb_route_func)(uint32_t table_id, rib_routetype *route, void *client_ctx);

/* The fetch context: pointer-sized slots; slot 0 the client's context,
 * slot 2 its callback for protocol-buffer routes. */
typedef struct rib_fetch_ctx {
    void *client_ctx;
    void *slot1;
    rib_pb_route_func pb_route_cb;
} rib_fetch_ctx;

void rib_lib_pvt_parse_grid_update(rib_grid_update_func_pointer handler, updatetype_local *st, void *user_data);
void rib_lib_pvt_parse_proto_update(rib_protoid_map_func_pointer handler, updatetype_local *st, void *user_data);
void rib_lib_pvt_parse_route_update(updatetype_local *st, rib_route_func_pointer handler,
                                    rib_native_route_parser parser, rib_native_route_fixup fixup, int no_fixup,
                                    void *fetch_ctx);
void rib_lib_pvt_parse_opaque_update(rib_opaque_update_func_pointer handler, updatetype_local *st,
                                     void *user_data);

#ifdef __cplusplus
}
#endif

#endif
