/*
 * Route lookups, listings, advertisement flags and the legacy single-route
 * requests of the RIB client core, with the legacy route record they
 * return.
 *
 * Legacy route record (ipv6_routetype / ipv4_routetype): the route's fixed
 * part (128 bytes, IPv4 112) then 128 path slots (88 bytes, IPv4 56).
 * Fixed part, IPv6 offsets (IPv4: prefix at 12, every field from 32 sixteen
 * bytes lower): 0 prefix length, 1 paths in the server, 2 index of the last
 * path sent, 3 path count, 5 priority, 6 u16 route type, 8 u16 distance,
 * 10 u16 protocol id, 16 prefix, 32 table id, 36 local label, 40 u16 its
 * protocol id, 44 tag, 48 route flags, 52 metric, 56 route version, 60
 * attribute id, 72.. seven attribute references (entry types 7, 6, 8, 9,
 * 10, 11, 15; null when absent). Path slot, IPv6 offsets (IPv4: next hop
 * 12, information source 16, every later field 28 lower): 0 next-hop table,
 * 4 interface, 8 flags, 16 next hop, 32 information source, 48 value,
 * 52 load metric, 56 three labels, 68 tunnel id, 72 area, 76 path id,
 * 77 backup id, 78 label count, 79 remote backups.
 * As a lookup returns it (coprin6_route_lookup) every number is in host
 * order and the paths sit in their slots.
 */
#ifndef COPRIN_ROUTE_H
#define COPRIN_ROUTE_H

#include <stddef.h>
#include <stdint.h>

#include "zumet.h"

typedef struct rib_client_struct *coprin_conn_p;
struct rib_ecomm_block;

#ifdef __cplusplus
extern "C" {
#endif

#define COPRIN6_ROUTE_FIXED_LEN 128u
#define COPRIN6_PATH_SLOT_LEN 88u
#define COPRIN4_ROUTE_FIXED_LEN 112u
#define COPRIN4_PATH_SLOT_LEN 56u
#define COPRIN_ROUTE_MAX_SLOTS 128u
/* A lookup's route read whole, as its reply holds it (entries of many
 * paths outgrow the route record). */
#define COPRIN_ROUTE_LOOKUP_ROOM 221544u

typedef struct ipv6_routetype {
    uint64_t w[(COPRIN6_ROUTE_FIXED_LEN + COPRIN_ROUTE_MAX_SLOTS * COPRIN6_PATH_SLOT_LEN) / 8];
} ipv6_routetype;
typedef struct ipv4_routetype {
    uint64_t w[(COPRIN4_ROUTE_FIXED_LEN + COPRIN_ROUTE_MAX_SLOTS * COPRIN4_PATH_SLOT_LEN) / 8];
} ipv4_routetype;
/* The second form (redistribution, kind 8): the same record with its paths
 * left in entry form after the attribute references. */
typedef ipv6_routetype ipv6_routetype2;
typedef ipv4_routetype ipv4_routetype2;

/* Walks the routes of a get-routes reply. */
typedef struct coprin_get_route_iter {
    uint32_t count;
    uint32_t next;
    uint8_t *pos;
    uint64_t left;
} coprin_get_route_iter;

/* Protocol names of one id in a protocol-id answer (96 entries). */
#define COPRIN_PROTO_INFO_ENTRIES 96u
typedef struct coprin_proto_info {
    char proto_name[41];
    char instance[41];
} coprin_proto_info;

/* The legacy single-route add. coprin6_route_add_args_init zero-fills it
 * and sets the labels to no label with a count of 0. */
typedef struct coprin_route_add_args {
    coprin_conn_p conn;
    uint16_t protoid;
    uint32_t table_id;
    uint8_t prefix[16];
    uint8_t prefix_len;
    uint8_t next_hop[16];
    uint32_t v72;
    uint32_t v76;
    uint8_t addr2[16];
    uint32_t v96[4];
    uint16_t v112;
    uint32_t v116[4];
    uint8_t v132;
    uint32_t v136;
    uint16_t label_count;
    uint32_t labels[4];
    zumet *status_out;
    uint8_t *result_out;
    uint32_t afi; /* the generic coprin_route_add: must be the connection's family */
} coprin_route_add_args;

typedef struct coprin_route_add_result {
    uint32_t value;
    uint8_t result;
} coprin_route_add_result;

#define COPRIN_ROUTE_DECLARE(P, R)                                                                            \
    /* 1 and the route (converted) when one answers, else 0; "not found" is 0 with status 0. */             \
    int P##_route_lookup(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen, uint32_t flags,  \
                         R *route, zumet *status);                                                             \
    /* The same, the route as it arrived (paths in entry form, numbers big-endian). */                       \
    int P##_route_lookup_internal(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen,        \
                                  uint32_t flags, R *route, zumet *status);                                    \
    int P##_route_lookup_longer_internal(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen,  \
                                         R *route, zumet *status);                                             \
    int P##_route_lookup_longer_range_internal(coprin_conn_p conn, uint32_t table, const void *addr,           \
                                               uint32_t min_len, uint32_t max_len, R *route, zumet *status);   \
    /* An internal lookup (plen_field and flags as sent) into a record of room bytes, at least a route   \
     * record: a route whose path entries outgrow the route record's slots still fits a larger one. */      \
    int P##_route_lookup_internal_room(coprin_conn_p conn, uint32_t table, const void *addr,                  \
                                       uint32_t plen_field, uint32_t flags, void *route, size_t room,         \
                                       zumet *status);                                                        \
    /* Converts a route of the lookups in place (once). */                                                   \
    void P##_route_xform(R *route);                                                                            \
    void P##_route_free(R *route);                                                                             \
    /* Status (61: nothing found); the reply (free()) holds count routes. */                                 \
    zumet P##_get_routes(coprin_conn_p conn, uint32_t table, const char *proto, const char *inst,             \
                         const void *start, uint32_t start_len, const void *filter, uint32_t filter_len,       \
                         uint8_t *flag, uint32_t *count, uint32_t value, uint8_t **reply_out);                 \
    zumet P##_get_route_get_first_route(uint8_t *reply, coprin_get_route_iter *it, R **route);               \
    /* 0x42d29400 after the last route. */                                                                    \
    zumet P##_get_route_get_next_route(coprin_get_route_iter *it, R **route);                                \
    /* 0, or all ones. */                                                                                     \
    int P##_set_advertising_flag(coprin_conn_p conn, uint32_t table, const void *prefix, uint32_t plen,        \
                                 uint16_t protoid, uint32_t flag);                                             \
    int P##_set_advertising_flag2(coprin_conn_p conn, uint32_t table, const void *prefix, uint32_t plen,       \
                                  uint16_t protoid, uint32_t flag, const struct rib_ecomm_block *comms);       \
    int P##_set_advertising_flag3(coprin_conn_p conn, uint32_t table, const void *prefix, uint32_t plen,       \
                                  uint16_t protoid, uint32_t flag, uint8_t opaque_flags, uint32_t opaque_value, \
                                  const struct rib_ecomm_block *comms);                                        \
    /* info: 96 entries indexed by protocol id. 22 for more than 96 ids. */                                  \
    zumet P##_batch_protoid_to_proto_info(coprin_conn_p conn, uint32_t table, const uint16_t *ids,             \
                                          uint32_t count, coprin_proto_info *info);                            \
    zumet P##_free_all_srv6_sid_req(coprin_conn_p conn, uint32_t table, uint16_t protoid, uint32_t v1,         \
                                    uint32_t v2);                                                              \
    /* Data bytes copied, all ones on failure. pair: done mark, not-ready mark. */                           \
    int P##_get_check(coprin_conn_p conn, coprin_conn_p conn2, uint32_t table, uint32_t inclusive,             \
                      const void *start, uint32_t start_len, const void *mask, void *last_out,                 \
                      uint32_t *last_len_out, void *data_out, uint32_t reply_size, uint32_t pair_out[2]);      \
    void P##_route_add_args_init(coprin_route_add_args *args);                                                 \
    /* The reply's value; -7 no connection, -3 bits beyond the length, -5 the request failed. */             \
    int P##_route_add(coprin_route_add_args *args, coprin_route_add_result *result);                          \
    /* -1, 0 or 1 on two generic paths (coprin_path). */                                                      \
    int P##_route_path_compare(const void *a, const void *b);

COPRIN_ROUTE_DECLARE(coprin6, ipv6_routetype)
COPRIN_ROUTE_DECLARE(coprin4, ipv4_routetype)

/* Advertisement checks on a route as coprin6_route_lookup returns it: 1
 * when the route's protocol is the id or the id is among its advertising
 * protocols; the mask forms test bit n (byte n / 8, bit n % 8) of a 12-byte
 * mask; the copy zeroes the mask and sets the bit of every advertising
 * protocol (not the route's own). */
int coprin6_route_check_advertisement(const ipv6_routetype *route, uint16_t protoid);
int coprin6_route_check_advertisement_mask(const ipv6_routetype *route, const uint8_t *mask);
void coprin6_route_copy_advertisement_mask(const ipv6_routetype *route, uint8_t *mask);

#ifdef __cplusplus
}
#endif

#endif
