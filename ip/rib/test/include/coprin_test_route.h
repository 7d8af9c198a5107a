/*
 * Route and path helpers over a connection's batch buffer: nothing is
 * sent until helper_route_send runs. The forms without _base expect a
 * local ctx whose rib and proto arrays are the defaults.
 */
#ifndef COPRIN_TEST_ROUTE_H
#define COPRIN_TEST_ROUTE_H

#include "coprin_batch_generic.h"
#include "coprin_route_generic.h"
#include "coprin_test_harness.h"

#ifdef __cplusplus
extern "C" {
#endif

#define COPRIN_TEST_LABEL_END 0x100001u
#define COPRIN_ROUTE_PRIORITY_LOCAL 3
#define COPRIN_ROUTE_PRIORITY_RECURSIVE_SVD_REM 12
#define PF_RECURSE_LENGTH_HOST_SET 0x800u
#define COPRIN_PATH_ID_MIN 1
#define COPRIN_PATH_ID_MAX 64
#define COPRIN_LOOKUP_FRR_BACKUPS 0x80u
#define IPV4_LOOKUP_RECURSE 0x8u
#define LOOKUP_PACK_VPN_ATTR 0x8000u
#define PF_USE_ENTROPY_LBL 0x8000000u
#define RIB_BIT_TO_PATHID(b) ((b) + 1)

/* One extended community of a path, as helper_populate_ecomms_array reads
 * it; the entry after the last has its end word set. */
typedef struct helper_ecomm_entry {
    uint16_t type;
    uint8_t field1, field2;
    uint32_t value;
    uint16_t flags;
    uint16_t end;
} helper_ecomm_entry;

/* A path's community list: a count, then up to 8 communities. */
typedef struct helper_ecomms {
    uint32_t count;
    uint16_t flags;
    uint64_t values[8]; /* type high byte first, the two fields, value */
} helper_ecomms;

/* Fills list from entries (an empty list when the first entry ends it);
 * false for more than 8 entries. */
bool helper_populate_ecomms_array(const helper_ecomm_entry *entries, helper_ecomms *list);

/* The flexible algorithm of a route; with the locator flag it is the
 * route's SRv6 algorithm too. */
#define COPRIN_ALGO_DEFAULT 0
#define COPRIN_ALGO_INFO_FLAG_LOCATOR 0x1u
typedef struct rib_algo_info {
    uint8_t algo_id;
    uint32_t flags;
} rib_algo_info;

/* Segment-list id of a path: 1 SRv6, 2 MPLS. */
typedef struct rib_sl_id_info {
    uint32_t sl_id_type;
    uint32_t sl_id;
} rib_sl_id_info;

typedef struct helper_path_args {
    uint32_t table_id;
    const char *nexthop;
    uint32_t ifhandle;
    bool v6_over_v4;
    const uint32_t *label_stack; /* ended by COPRIN_TEST_LABEL_END */
    uint8_t recursion_len;
    uint32_t path_metric;
    uint16_t path_id;
    uint64_t path_flags;
    uint32_t load_metric;
    uint16_t rt_type; /* the path's route type: written by the whole-path writer only */
    uint32_t binding_label;
    uint32_t grouping_id;
    const coprin_path_protected_bitmap_t *protected_bitmap;
    uint64_t protected_bitmap_value; /* legacy mask: bit n-1 for path id n */
    uint8_t remote_backup_count;     /* at most 2 */
    const char *remote_backups[2];
    const char *via_srv6_sid; /* IPv6 text */
    uint8_t via_srv6_sid_flags;
    const char *const *sid_list; /* null-ended SRv6 SID texts */
    uint32_t sid_list_fmt;       /* 0 means 1 */
    const rib_sl_id_info *sl_id_info;
    int expected_sl_id_result; /* 0: success */
    const helper_ecomm_entry *ecomms_array;
    const helper_ecomms *ecomms; /* a prepared list */
    const void *mvpn_attr;     /* 24 bytes */
    const void *path_rt_attr;  /* 8 bytes */
    const void *vrf_import_rt; /* 8 bytes */
    const char *source; /* information source; none: the family default */
    uint32_t source_afi; /* 0: IPv6 for a v6-over-v4 path, else the route's */
    bool is_delete;
    bool is_backup;
    int expected_init_result; /* 0: success */
    bool end;
} helper_path_args;

#define HELPER_PATH_END {.end = true}

/* The head of an algorithm label set: a zero word, the count, then count
 * entries right behind it. A set with room for n entries takes
 * coprin_sizeof_algo_label_set_td(n) bytes. */
typedef struct helper_algo_label_set {
    uint16_t reserved;
    uint16_t count;
} helper_algo_label_set;
#define HELPER_ALGO_LABELS(set) ((coprin_batch_algo_label *)((helper_algo_label_set *)(set) + 1))
#define HELPER_ALGO_LABELS_CONST(set) ((const coprin_batch_algo_label *)((const helper_algo_label_set *)(set) + 1))

/* True when the set and count entries from the RIB are the same; logs
 * each difference. */
bool helper_verify_same_algo_label_set_base(const char *file, const char *func, int line,
                                            const helper_algo_label_set *set, uint32_t count,
                                            const struct coprin_algo_label *entries);
#define helper_verify_same_algo_label_set(set, count, entries)                                                 \
    helper_verify_same_algo_label_set_base(CT_PLACE, (set), (count), (entries))

typedef struct helper_route_args {
    coprin_test_zeltf_conn_ctx *rib_array;
    coprin_test_zeltf_protocol_ctx *proto_array;
    uint32_t afi;
    const char *prefix;
    uint8_t prefix_len;
    bool default_route;
    uint32_t prefix_flags;
    uint64_t extended_flags;
    uint16_t distance; /* 256: not set */
    uint32_t tag;
    uint8_t priority;
    uint32_t attribute_id;
    uint32_t local_label;
    const char *const *rpf_nbrs; /* null-ended, from helper_nbrs */
    bool skip_table_init;
    bool no_paths;
    bool is_delete; /* delete the route (helper_del_route) */
    bool flush_paths; /* the given paths replace all; with no_paths the route goes */
    const uint32_t *end_func_type; /* SRv6 end-function type of the route */
    const void *sid_req;           /* SRv6 SID request (240 bytes) */
    bool free_sid, free_sid_immediate; /* free the SID instead of asking for it */
    uint64_t sid_ctx;              /* handed back with the allocation */
    int expected_sid_result;       /* 0: success */
    const rib_algo_info *algo_info;
    int expected_algoinfo_result; /* 0: success */
    const helper_algo_label_set *algo_labels;
    int expected_algolabel_result; /* 0: success */
    const helper_path_args *paths;
} helper_route_args;

bool helper_add_route_base(const char *file, const char *func, int line, helper_route_args a);
#define helper_add_route(...)                                                                                  \
    helper_add_route_base(CT_PLACE, (helper_route_args){.rib_array = ctx->rib, .proto_array = ctx->proto,      \
                                                        .afi = COPRIN_IPV4, .distance = 256, __VA_ARGS__})
#define helper_add_route_v6(...) helper_add_route(.afi = COPRIN_IPV6, __VA_ARGS__)
#define helper_del_route(...) helper_add_route(.no_paths = true, .flush_paths = true, __VA_ARGS__)

/* The path step: the first path of paths into the route item open in the
 * connection's batch buffer. The form takes ctx->rib[afi] and
 * ctx->proto[afi] of the caller's afi. */
bool helper_add_path_base(const char *file, const char *func, int line, coprin_test_zeltf_conn_ctx *rib,
                          coprin_test_zeltf_protocol_ctx *proto, const helper_path_args *paths);
#define helper_add_path(paths_) helper_add_path_base(CT_PLACE, &ctx->rib[afi], &ctx->proto[afi], (paths_))
/* A null-ended list of RPF neighbour texts in static storage. */
#define helper_nbrs(...) ((const char *const[]){__VA_ARGS__, NULL})
/* A path array built in place from the listed elements, end element added. */
#define helper_paths(...) ((const helper_path_args[]){__VA_ARGS__, HELPER_PATH_END})

typedef struct helper_attr_args {
    coprin_test_zeltf_conn_ctx *rib_array;
    coprin_test_zeltf_protocol_ctx *proto_array;
    uint32_t afi;
    uint32_t id;
} helper_attr_args;
bool helper_add_attribute_base(const char *file, const char *func, int line, helper_attr_args a);
bool helper_del_attribute_base(const char *file, const char *func, int line, helper_attr_args a);
#define helper_add_attribute(...)                                                                              \
    helper_add_attribute_base(CT_PLACE, (helper_attr_args){.rib_array = ctx->rib, .proto_array = ctx->proto,  \
                                                           .afi = COPRIN_IPV4, __VA_ARGS__})
#define helper_del_attribute(...)                                                                              \
    helper_del_attribute_base(CT_PLACE, (helper_attr_args){.rib_array = ctx->rib, .proto_array = ctx->proto,  \
                                                           .afi = COPRIN_IPV4, __VA_ARGS__})

/* An expected table result of a send; a list ends with table id 0. */
typedef struct helper_table_result {
    uint32_t tableid;
    int result;
} helper_table_result;

typedef struct helper_send_args {
    coprin_test_zeltf_conn_ctx *rib_array;
    uint32_t afi;
    int expected_send_result;
    int expected_route_result;
    int expected_path_result;
    /* Per path in send order, ended by HELPER_RESULTS_END; replaces
     * expected_path_result when given. */
    const int *expected_path_results;
    const helper_table_result *expected_table_result; /* in reply order */
    /* Checked against each route's result unless left unchecked. */
    uint32_t expected_attribute_id;
    void *sid_alloc_res_out; /* 296 bytes: the first route's SRv6 allocation result */
} helper_send_args;
#define HELPER_RESULTS_END 0x7fffffff
#define HELPER_ATTRIBUTE_ID_UNCHECKED 0xffffffffu
#define helper_path_results(...) .expected_path_results = (const int[]){__VA_ARGS__, HELPER_RESULTS_END}
bool helper_route_send_base(const char *file, const char *func, int line, helper_send_args a);
#define helper_route_send_v6(...) helper_route_send(.afi = COPRIN_IPV6, __VA_ARGS__)
/* SID routes: all active SIDs (8), each route an active SID (11). */
#define helper_send_srv6_sid(...)                                                                              \
    helper_route_send(.afi = COPRIN_IPV6, .expected_send_result = 8, .expected_route_result = 11, __VA_ARGS__)
#define helper_route_send(...)                                                                                 \
    helper_route_send_base(CT_PLACE, (helper_send_args){.rib_array = ctx->rib, .afi = COPRIN_IPV4,             \
                                                        .expected_send_result = BATCH_ALL_ACTIVE,             \
                                                        .expected_route_result = 4,                          \
                                                        .expected_path_result = 3,                           \
                                                        .expected_attribute_id = HELPER_ATTRIBUTE_ID_UNCHECKED, \
                                                        __VA_ARGS__})

typedef struct helper_get_route_args {
    coprin_test_zeltf_conn_ctx *rib_array;
    coprin_test_zeltf_protocol_ctx *proto_array;
    uint32_t afi;
    const char *prefix;
    uint8_t prefix_len;
    uint32_t flags;
    bool expect_failed_lookup;
} helper_get_route_args;
/* Sets *route to the route the lookup gave (null when none); the record
 * stays valid until the helper's next call or coprin_test_route_release. */
bool helper_get_route_base(const char *file, const char *func, int line, coprin_route2 **route,
                           helper_get_route_args a);
#define helper_get_route(routep, ...)                                                                          \
    helper_get_route_base(CT_PLACE, (routep), (helper_get_route_args){.rib_array = ctx->rib,                   \
                                                                      .proto_array = ctx->proto,              \
                                                                      .afi = COPRIN_IPV4, __VA_ARGS__})
#define helper_get_route_v6(routep, ...) helper_get_route((routep), .afi = COPRIN_IPV6, __VA_ARGS__)
/* The flexible algorithm a looked-up route carries, and its SRv6 one. */
uint8_t helper_route_algo_id(const coprin_route2 *route);
uint8_t helper_route_srv6_algo_id(const coprin_route2 *route);
/* Path i of a looked-up route, null past the last. */
const coprin_path *helper_route_path(const coprin_route2 *route, uint32_t i);
void coprin_test_route_release(void);

/* Parses an address text of a family into 16 bytes (IPv4 in the first 4);
 * a text that does not parse is logged as an error and gives false. */
bool helper_parse_addr(const char *file, const char *func, int line, uint32_t afi, const char *text,
                       uint8_t out[16], const char *what);

/* The program's two running IPv4 addresses (from 0.0.0.0 and 0.6.0.0),
 * each stepped by one per call and written into buf (64 bytes): the
 * dotted text, or for IPv6 "::ffff:" and the dotted text. */
char *rib_test_next_prefix_str(char *buf, uint32_t afi);
char *rib_test_next_nexthop_str(char *buf, uint32_t afi);
/* Clears the program's 64-byte text buffer; the counters go on. */
void rib_test_reset_prefix_buf(void);
/* The text of an IPv6 address, in the next buffer of a rotating pool. */
const char *rib_test_ipv6_addr_to_str(const uint8_t *addr);
/* An address text of either family parsed into one static buffer (each
 * call overwrites the last); a text that does not parse is logged and
 * leaves the buffer zero. */
const uint8_t *helper_temp_addr_base(const char *file, const char *func, int line, const char *text);
#define helper_temp_addr(text) helper_temp_addr_base(CT_PLACE, (text))
/* Ends the case as skipped when large-SID-stack splitting is in state
 * (1 enabled, 0 disabled): on when the platform's SRv6 head-end
 * parameters are not zero. */
void helper_skip_if_lss(int state);

#ifdef __cplusplus
}
#endif

#endif
