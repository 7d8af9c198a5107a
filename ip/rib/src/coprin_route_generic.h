/*
 * libcoprin: family-independent routes and paths, converted from the
 * per-family legacy route records of the lookups (coprin_route.h).
 */
#ifndef COPRIN_ROUTE_GENERIC_H
#define COPRIN_ROUTE_GENERIC_H

#include <stddef.h>
#include <stdint.h>

#include "coprin_route.h"

#ifdef __cplusplus
extern "C" {
#endif

struct coprin_nnh {
    uint8_t kind; /* 1 address, 2 interface index */
    uint8_t pad[3];
    uint32_t value;
};

/* One path of a family-independent route. */
typedef struct coprin_path {
    uint32_t nh_table_id;
    uint32_t ifh;
    uint32_t flags;
    uint8_t pad12[4];
    uint8_t nh_address[16];
    uint8_t infosource[16];
    uint32_t infosource_afi; /* 2 IPv6, 1 IPv4 */
    uint8_t pad52[4];
    uint8_t nh_prefix_address[16]; /* all ones when absent */
    int32_t nh_prefix_len;         /* -1 when absent */
    uint32_t path_value;
    uint32_t load_metric;
    uint32_t labels[10];
    uint32_t tunnel_id;
    uint32_t area_id;
    uint16_t path_id;
    uint16_t backup_path_id;
    uint8_t num_labels;
    uint8_t num_remote_backups;
    uint8_t recursion_len;
    uint8_t num_srv6_sids;
    uint32_t nhid;
    uint8_t remote_backup[2][16];
    uint8_t ipv6_nh[16];
    uint32_t binding_label;
    uint8_t pad196[4];
    uint8_t via_srv6_sid[24];
    uint16_t num_nnh;
    uint8_t pad226[2];
    struct coprin_nnh nnh[512];
    uint32_t ifindex_attr;
    uint8_t srv6_sid_info[24][32];
    uint32_t srv6_headend;
    uint32_t srv6_format;
    uint8_t iid_attr[40];
    uint8_t l2_info[16];
    uint8_t grouping_info[8];
    uint8_t ip_tunnel_info[24];
    uint8_t via_aft_id[24];
    uint32_t sl_id_type;
    uint32_t sl_id;
    uint16_t num_ecomms;
    uint16_t ecomm_flags;
    uint8_t ecomms[4]; /* 8 bytes each, running past the record */
} coprin_path;

/* A route of a lookup: the header, then path_count paths. */
typedef struct coprin_route {
    uint32_t afi;
    uint8_t prefix_len;
    uint8_t aux;
    uint8_t priority;
    uint8_t traffic_index;
    uint16_t paths_in_server;
    uint16_t last_path_index;
    uint16_t path_count;
    uint16_t route_type;
    uint16_t distance;
    uint16_t source;
    uint8_t pad20[4];
    uint8_t prefix[16];
    uint32_t table_id;
    uint32_t tag;
    uint32_t flags;
    uint32_t metric;
    uint32_t version;
    uint32_t attribute_id;
    uint8_t precedence;
    uint8_t qos_group;
    uint8_t flow_tag;
    uint8_t forwarding_class;
    uint8_t pad68[4];
    uint64_t extended_flags;
    uint8_t zero80[16];
    uint8_t pad96[40];
    coprin_path paths[];
} coprin_route;

/* Bytes a route of n paths takes. */
#define COPRIN_ROUTE_SIZE(n) (sizeof(coprin_route) + (size_t)(n) * sizeof(coprin_path))

/* Convert a route as a lookup returned it unconverted (the _internal
 * lookups: paths in entry form, numbers big-endian), in place, into out,
 * which holds out_size bytes. 0, or 0x42d2a800 when its paths do not fit,
 * or 0xa2d28000 for a malformed route. */
zumet coprin_route_v6_to_generic(ipv6_routetype *in, coprin_route *out, size_t out_size);
zumet coprin_route_v4_to_generic(ipv4_routetype *in, coprin_route *out, size_t out_size);

struct coprin_algo_label {
    uint8_t reserved[3];
    uint8_t algo_id;
    uint32_t label;
    uint32_t metric; /* all ones when the entry carries none */
};

#define COPRIN_ROUTE2_MAX_ALGO_LABELS 256u

/* A redistributed route (and a route of the second-form lookups): the
 * header, then path_count paths back to back, each sizeof(coprin_path)
 * + 8 * num_ecomms bytes, then copies of the attribute arrays. */
typedef struct coprin_route2 {
    uint32_t afi;
    uint8_t prefix_len;
    uint8_t aux;
    uint8_t priority;
    uint8_t traffic_index;
    uint16_t paths_in_server;
    uint16_t last_path_index;
    uint16_t path_count;
    uint16_t route_type;
    uint16_t distance;
    uint16_t source;
    uint8_t pad20[4];
    uint8_t prefix[16];
    uint32_t table_id;
    uint32_t local_label;
    uint16_t local_label_protoid;
    uint8_t pad50[2];
    uint32_t srv6_func;
    uint32_t srv6_fmt;
    uint32_t tag;
    uint32_t flags;
    uint32_t metric;
    uint32_t version;
    uint8_t pad76[4];
    uint64_t table_version;
    uint64_t modify_time_ns;
    struct coprin_algo_label algo_label[COPRIN_ROUTE2_MAX_ALGO_LABELS];
    uint32_t attribute_id;
    uint8_t precedence;
    uint8_t qos_group;
    uint8_t flow_tag;
    uint8_t forwarding_class;
    uint64_t extended_flags;
    uint8_t svd_type;
    uint8_t l2_type;
    uint8_t pad3186[6];
    struct {
        uint64_t aft_id;
        uint32_t vrf_id;
        uint64_t transaction_id;
    } aft_id;
    uint8_t pad3216[4];
    uint8_t flex_algo[4];      /* the algorithm in the last byte */
    uint8_t flex_algo_sr[4];   /* the same when extended flag 0x4 is set */
    uint16_t num_algo_labels;
    uint8_t pad3230[2];
    uint8_t *advertisement;    /* u32 count, then u16 protocol ids */
    uint8_t *ecomm;            /* the first path's community list that has one */
    uint8_t *attrs[6];         /* MVPN, path RT, VRF-import RT, source-AS RT, source RD, segmented NH */
    uint8_t paths[];
} coprin_route2;

/* Bytes one path of a redistributed route takes. */
#define COPRIN_PATH2_SIZE(p) (sizeof(coprin_path) + 8u * (p)->num_ecomms)

/* The second form: the route (as a lookup returned it unconverted, or as
 * the update stream carries it) converted into the calling thread's block,
 * which the next conversion on the thread reuses. Null when the block
 * cannot be had or the route is malformed (logged as a corrupt record). */
coprin_route2 *coprin_route_redist_v6_to_generic(ipv6_routetype *in);
coprin_route2 *coprin_route_redist_v4_to_generic(ipv4_routetype *in);

struct rib_routetype;
/* The second form from a protocol-buffer route of the update stream (the
 * wire codecs' record), converted into the calling thread's block as the
 * forms above. Null when the block cannot hold it (logged). */
coprin_route2 *coprin_route_pb_to_generic(const struct rib_routetype *in);

/* Second-form lookups through the connection's family: the status, *found
 * 1 with *route a new route (free()) when one answers. */
zumet coprin_route_lookup2(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen, uint32_t flags,
                           int *found, coprin_route2 **route);
zumet coprin_route_lookup_longer2(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen, int *found,
                                  coprin_route2 **route);
zumet coprin_route_lookup_longer_range2(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t min_len,
                                        uint32_t max_len, int *found, coprin_route2 **route);

/* The paths of a redistributed route, one after the other. */
typedef struct coprin_redist_path_iter {
    const coprin_route2 *route;
    uint32_t remaining;
    const coprin_path *current;
} coprin_redist_path_iter;

/* 0xa2d28000 for a null argument; *path is null after the last path. */
zumet coprin_redist_route_get_first_path(const coprin_route2 *route, coprin_redist_path_iter *it,
                                         const coprin_path **path);
zumet coprin_redist_route_get_next_path(coprin_redist_path_iter *it, const coprin_path **path);
zumet coprin_redist_route_get_first_path_afi(uint32_t afi, const coprin_route2 *route, coprin_redist_path_iter *it,
                                             const coprin_path **path);
zumet coprin_redist_route_get_next_path_afi(uint32_t afi, coprin_redist_path_iter *it, const coprin_path **path);
/* *out 1 when a path carries a label / a binding label; the route's SR
 * prefix-SID flag (route flag bit 27). */
zumet coprin_redist_route_is_label_attached(const coprin_route2 *route, int *out);
zumet coprin_redist_route_has_binding_label(const coprin_route2 *route, int *out);
zumet coprin_redist_route_is_sr_prefix_sid(const coprin_route2 *route, int *out);
/* 1 when the route's protocol is the id, or the id is in its advertisement
 * list; the mask forms test bit n (byte n / 8, bit n % 8) of a 12-byte mask. */
int coprin_route_check_advertisement2(const coprin_route2 *route, uint16_t protoid);
int coprin_route_check_advertisement_mask2(const coprin_route2 *route, const uint8_t *mask);
/* Zeroes the 12-byte mask and sets the bit of every listed id. */
void coprin_route_copy_advertisement_mask2(const coprin_route2 *route, uint8_t *mask);

/* Through the connection's family: 1 and the route when one answers. */
int coprin_route_lookup(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen, uint32_t flags,
                        coprin_route *out, size_t out_size, zumet *status);
int coprin_route_path_compare(coprin_conn_p conn, const coprin_path *a, const coprin_path *b);
/* The first-form lookups of more specific routes: status, *found 1 and the
 * route in out (out_size bytes) when one answers. */
zumet coprin_route_lookup_longer(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen, int *found,
                                 coprin_route *out, size_t out_size);
zumet coprin_route_lookup_longer_range(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t min_len,
                                       uint32_t max_len, int *found, coprin_route *out, size_t out_size);
/* Listings through the connection's family (coprin_route.h); the walk
 * converts each route into out (out_size bytes): *present 1 while one
 * comes; 0xa2d28000 for a null iterator, mark or route. */
zumet coprin_get_routes(coprin_conn_p conn, uint32_t table, const char *proto, const char *inst, const void *start,
                        uint32_t start_len, const void *filter, uint32_t filter_len, uint8_t *flag, uint32_t *count,
                        uint32_t value, uint8_t **reply_out);
zumet coprin_get_route_get_first_route(coprin_conn_p conn, uint8_t *reply, coprin_get_route_iter *it, int *present,
                                       coprin_route *out, size_t out_size);
zumet coprin_get_route_get_next_route(coprin_conn_p conn, coprin_get_route_iter *it, int *present, coprin_route *out,
                                      size_t out_size);
/* The per-family members behind the generic lookups: 1 when a route was
 * found and converted into out (out_size bytes), the status in *status.
 * Addresses by pointer in both families. */
#define COPRIN_LOOKUP_MEMBERS_DECLARE(F)                                                                       \
    int coprin_route_lookup_##F(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen,          \
                                uint32_t flags, coprin_route *out, size_t out_size, zumet *status);           \
    int coprin_route_lookup_longer_##F(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen,   \
                                       coprin_route *out, size_t out_size, zumet *status);                    \
    int coprin_route_lookup_longer_range_##F(coprin_conn_p conn, uint32_t table, const void *addr,            \
                                             uint32_t min_len, uint32_t max_len, coprin_route *out,           \
                                             size_t out_size, zumet *status);                                 \
    /* The second forms: *route a new generic redistributed route (the caller frees it). */                  \
    int coprin_route_lookup_##F##2(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen,       \
                                   uint32_t flags, coprin_route2 **route, zumet *status);                     \
    int coprin_route_lookup_longer_##F##2(coprin_conn_p conn, uint32_t table, const void *addr,               \
                                          uint32_t plen, coprin_route2 **route, zumet *status);               \
    int coprin_route_lookup_longer_range_##F##2(coprin_conn_p conn, uint32_t table, const void *addr,         \
                                                uint32_t min_len, uint32_t max_len, coprin_route2 **route,    \
                                                zumet *status);
COPRIN_LOOKUP_MEMBERS_DECLARE(6)
COPRIN_LOOKUP_MEMBERS_DECLARE(4)

/* First-form routes carry no advertisement list: the checks see the
 * route's own protocol (source) only, and the copied mask stays empty. */
int coprin_route_check_advertisement(const coprin_route *route, uint16_t protoid);
int coprin_route_check_advertisement_mask(const coprin_route *route, const uint8_t *mask);
void coprin_route_copy_advertisement_mask(const coprin_route *route, uint8_t *mask);

/* IPv6 only: 0xa2d28400 for every other family. */
zumet coprin_free_all_srv6_sid_req(coprin_conn_p conn, uint32_t table, uint16_t protoid, uint32_t v1, uint32_t v2);

#ifdef __cplusplus
}
#endif

#endif
