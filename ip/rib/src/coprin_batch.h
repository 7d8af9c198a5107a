/*
 * Route batches of the RIB client (message 32883): a client writes route,
 * path, table, protocol and marker items into a batch buffer and sends it;
 * the server's reply lands in an out-arguments block whose table, route and
 * path results are walked with the calls below. One set per family
 * (coprin6_*, coprin4_*); libcoprin adds family-generic forms.
 *
 * Writers return 1 (written), 2 (written, the buffer is now over its soft
 * limit: send it), -1 (refused: no buffer, or already over the limit), 3
 * (bad family). A send returns the batch result (rib_batch_result).
 */
#ifndef COPRIN_BATCH_H
#define COPRIN_BATCH_H

#include <stdint.h>

typedef struct rib_client_struct *coprin_conn_p;

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rib_batch_buffer rib_batch_buffer;
typedef struct rib_batch_proto_chain rib_batch_proto_chain;
typedef struct rib_batch_args_out rib_batch_args_out;

/* A protocol registration item. */
typedef struct coprin_batch_proto_reg {
    uint8_t name_id;        /* 1..25 */
    char instance[39];      /* terminated, at most 38 characters */
    uint32_t tableid;
    uint32_t distance;
    uint32_t max_metric;
    uint32_t purge_time;
    uint64_t flags;
} coprin_batch_proto_reg;

/* A protocol result as the reply carries it (60 bytes, host order once
 * received). */
typedef struct coprin_batch_proto_result {
    uint32_t sub_op;
    uint8_t name_id;
    char instance[39];
    uint32_t tableid;
    uint16_t protoid;
    uint16_t reserved;
    uint32_t result;
} coprin_batch_proto_result;

/* The operation byte every item of a batch starts with. */
typedef enum rib_batch_arg_in {
    RIB_BATCH_ARG_ROUTE = 1,
    RIB_BATCH_ARG_ATTRIBUTE = 2,
    RIB_BATCH_ARG_COMPLETE = 3,
    RIB_BATCH_ARG_CONVERGE = 4,
    RIB_BATCH_ARG_OPAQUE = 5,
    RIB_BATCH_ARG_TABLE = 6,
    RIB_BATCH_ARG_PROTO = 7,
    RIB_BATCH_ARG_RCMD_MARKER = 8,
    RIB_BATCH_ARG_FEEDBACK_COOKIE = 9
} rib_batch_arg_in;

/* Typed entries of route and path attribute sets (host order: type, a
 * spare byte, 16-bit value length, the value). */
typedef enum rib_attr_type_t {
    RIB_ATTR_TYPE_ECOMMS = 1,
    RIB_ATTR_TYPE_NNH_SET = 2,
    RIB_ATTR_TYPE_INTF_INDEX = 3,
    RIB_ATTR_TYPE_SRV6_SID_LIST = 4,
    RIB_ATTR_TYPE_IID = 5,
    RIB_ATTR_TYPE_PATH_L2_INFO = 6,
    RIB_ATTR_TYPE_VIA_SRV6_SID = 7,
    RIB_ATTR_TYPE_GROUPING_ID = 9,
    RIB_ATTR_TYPE_IP_TUNNEL_INFO = 10,
    RIB_ATTR_TYPE_VIA_AFT_ID = 11,
    RIB_ATTR_TYPE_SL_ID_INFO = 12,
    RIB_ATTR_TYPE_ALGO_LABEL_SET = 13,
    RIB_ATTR_TYPE_SRV6_SID_REQ = 14,
    RIB_ATTR_TYPE_IID_REQ = 15,
    RIB_ATTR_TYPE_ROUTE_L2_INFO = 16,
    RIB_ATTR_TYPE_ALGO = 17,
    RIB_ATTR_TYPE_AFT_ID = 18
} rib_attr_type_t;

/* Batch results: the reply header's result and what a send returns. */
typedef enum rib_batch_result {
    BATCH_NO_ECMP_SUPPORT_ERR = -7,
    BATCH_THREAD_ERR = -6,
    BATCH_MSG_ERR = -5,
    BATCH_NOMEM_ERR = -4,
    BATCH_INVALID_PARAMETER = -3,
    BATCH_RESULT_UNUSED = 0,
    BATCH_SOME_ERR = 1,
    BATCH_TABLE_LIMIT = 2,
    BATCH_TABLE_NOT_CREATED = 3,
    BATCH_TABLE_MISSING = 4,
    BATCH_SOME_BACKUP = 5,
    BATCH_ALL_ACTIVE = 6,
    BATCH_SOME_BACKUP_WITH_SID = 7,
    BATCH_ALL_ACTIVE_WITH_SID = 8,
    BATCH_SOME_BACKUP_WITH_IID = 9,
    BATCH_ALL_ACTIVE_WITH_IID = 10,
    BATCH_SOME_BACKUP_EXPLICIT_DELETE = 11,
    BATCH_RESULT_LAST = 12
} rib_batch_result;

/* Per-table results of a multi-table batch. */
typedef enum rib_batch_table_result {
    BATCH_TABLE_ERROR = 0,
    BATCH_TABLE_FWD_REF = 1,
    BATCH_TABLE_LIMIT_REACHED = 2,
    BATCH_TABLE_SOME_BACKUP = 3,
    BATCH_TABLE_SUCCESS = 4,
    BATCH_TABLE_RESULT_LAST = 5
} rib_batch_table_result;

/* Per-route results. */
typedef enum rib_batch_route_result {
    BATCH_ROUTE_INVALID_PARAMETER = -3,
    BATCH_ROUTE_UNUSED = 0,
    BATCH_ROUTE_SOME_ERR = 1,
    BATCH_ROUTE_SOME_BACKUP = 2,
    BATCH_ROUTE_TABLE_LIMIT = 3,
    BATCH_ROUTE_ALL_ACTIVE = 4,
    BATCH_ROUTE_ATTR_UNAVAIL = 5,
    BATCH_ROUTE_SID_ALLOC_FAIL = 6,
    BATCH_ROUTE_SID_ALLOC_FAIL_EAGAIN = 7,
    BATCH_ROUTE_SID_ALLOC_FAIL_NORES = 8,
    BATCH_ROUTE_SID_FREE_FAIL = 9,
    BATCH_ROUTE_SID_COURTESY_DELETE = 10,
    BATCH_ROUTE_ALL_ACTIVE_WITH_SID = 11,
    BATCH_ROUTE_SOME_BACKUP_WITH_SID = 12,
    BATCH_ROUTE_IID_ALLOC_FAIL = 13,
    BATCH_ROUTE_IID_ALLOC_FAIL_EAGAIN = 14,
    BATCH_ROUTE_IID_FREE_FAIL = 15,
    BATCH_ROUTE_ALL_ACTIVE_WITH_IID = 16,
    BATCH_ROUTE_SOME_BACKUP_WITH_IID = 17,
    BATCH_ROUTE_IID_INVALID_ATTR = 18,
    BATCH_ROUTE_IID_INVALID_CTX = 19,
    BATCH_ROUTE_IID_FREE_LOOKUP_ERR = 20,
    BATCH_ROUTE_IID_FREE_WRONG_IID = 21,
    BATCH_ROUTE_IID_ALLOC_FAIL_NORES = 22,
    BATCH_ROUTE_SID_ALLOC_FAIL_EXPLICIT = 23,
    BATCH_ROUTE_SID_ALLOC_NOT_SUPPORTED = 24,
    BATCH_ROUTE_EXPLICIT_CONFLICT_OPCODE = 25,
    BATCH_ROUTE_EXPLICIT_CONFLICT_CTX = 26,
    BATCH_ROUTE_EXPLICIT_CONFLICT_BOTH = 27,
    BATCH_ROUTE_EXPLICIT_DELETE_BACKUP = 28,
    BATCH_ROUTE_RESULT_LAST = 29
} rib_batch_route_result;

/* Per-path results. */
typedef enum rib_batch_path_result {
    BATCH_PATH_PATH_ATTRIBUTE_TOO_LARGE = -8,
    BATCH_PATH_NO_ECMP_SUPPORT = -7,
    BATCH_PATH_INVALID_PATHID_CHANGE = -6,
    BATCH_PATH_INVALID_COMBINATION = -5,
    BATCH_PATH_TOO_MANY_PATHS = -4,
    BATCH_PATH_INVALID_PARAMETER = -3,
    BATCH_PATH_NOMEM = -1,
    BATCH_PATH_UNUSED = 0,
    BATCH_PATH_SOME_BACKUP = 1,
    BATCH_PATH_INVALID_TABLEID = 2,
    BATCH_PATH_ALL_ACTIVE = 3,
    BATCH_PATH_TABLE_LIMIT = 4,
    BATCH_PATH_RESULT_LAST = 5
} rib_batch_path_result;

/* What the batch-buffer writers return. */
typedef enum rib_batch_buffer_result {
    BATCH_BUFFER_RESULT_FIRST = -1,
    BATCH_BUFFER_FAILURE = -1,
    BATCH_BUFFER_UNUSED = 0,
    BATCH_BUFFER_SUCCESS = 1,
    BATCH_BUFFER_FULL = 2,
    BATCH_BUFFER_BAD_AFI = 3,
    BATCH_BUFFER_TOO_MANY_ECOMMS = 4,
    BATCH_BUFFER_TOO_MANY_NNHS = 5,
    BATCH_BUFFER_INVALID_INTF_INDEX = 6,
    BATCH_BUFFER_TOO_MANY_SIDS = 7,
    BATCH_BUFFER_INVALID_SRV6_FUNC_TYPE = 8,
    BATCH_BUFFER_INVALID_ALGO_ID = 9,
    BATCH_BUFFER_TOO_MANY_ALGO_ID = 10,
    BATCH_BUFFER_INVALID_IID_PROTO_ID = 11,
    BATCH_BUFFER_INVALID_IID_CTX = 12,
    BATCH_BUFFER_INVALID_IID_TABLE_ID = 13,
    BATCH_BUFFER_INCOMPATIBLE_ATTR_SET = 14,
    BATCH_BUFFER_ATTR_EXISTS = 15,
    BATCH_BUFFER_INVALID_SRV6_SID_FMT_TYPE = 16,
    BATCH_BUFFER_SRV6_SID_FMT_TYPE_MISSING = 17,
    BATCH_BUFFER_INVALID_SRV6_SID_LEN = 18,
    BATCH_BUFFER_INVALID_SRV6_SID_LIST = 19,
    BATCH_BUFFER_SRV6_SID_FMT_MISMATCH = 20,
    BATCH_BUFFER_SRV6_SID_BLK_MISMATCH = 21,
    BATCH_BUFFER_INVALID_SRV6_EXPLICIT_OPCODE = 22,
    BATCH_BUFFER_INVALID_SRV6_LOCATOR_ID = 23,
    BATCH_BUFFER_PREFIX_WITH_ALLOC_REQ = 24,
    BATCH_BUFFER_ASYMMETRIC_VNI = 25,
    BATCH_BUFFER_INVALID_SL_ID_TYPE = 26,
    BATCH_BUFFER_RESULT_LAST = 27
} rib_batch_buffer_result;

/* Protocol results. */
#define BATCH_PROTOREG_SUCCESS 2
#define BATCH_PROTOREG_TBLFWDREF 1

#define COPRIN_BATCH_DECLARE(P)                                                                                  \
    rib_batch_buffer *P##_batch_buffer_allocate(int mini);                                                     \
    void P##_batch_buffer_free(rib_batch_buffer *b);                                                           \
    void P##_batch_buffer_init(rib_batch_buffer *b, uint32_t tableid, uint16_t protoid);                       \
    void P##_batch_buffer_init2(rib_batch_buffer *b);                                                          \
    void P##_batch_buffer_clear(rib_batch_buffer *b);                                                          \
    int P##_batch_buffer_is_empty(const rib_batch_buffer *b);                                                  \
    int P##_batch_table_init(rib_batch_buffer *b, uint32_t tableid, uint16_t protoid);                         \
    int P##_batch_buffer_add_route(rib_batch_buffer *b, const void *prefix, uint8_t len, uint16_t distance,    \
                                   int delete_flag);                                                           \
    int P##_batch_buffer_add_route2(rib_batch_buffer *b, const void *prefix, uint8_t len, uint16_t distance,   \
                                    uint32_t route_flags, uint32_t tag, int delete_flag, uint32_t attr_id,     \
                                    uint8_t property);                                                         \
    int P##_batch_buffer_add_path(rib_batch_buffer *b, uint32_t ifh, uint64_t flags, const void *nexthop,      \
                                  const void *infosrc, uint32_t metric, uint32_t tag, uint16_t route_type);    \
    int P##_batch_buffer_delete_path(rib_batch_buffer *b, const void *nexthop, uint32_t ifh, uint32_t value);  \
    int P##_batch_buffer_complete(rib_batch_buffer *b);                                                        \
    int P##_batch_buffer_converge(rib_batch_buffer *b, uint32_t sync, uint32_t version);                       \
    int P##_batch_buffer_route_fits(const rib_batch_buffer *b, uint32_t paths);                                \
    int P##_batch_buffer_opaque_init(rib_batch_buffer *b, uint8_t sub, uint32_t type, uint32_t key_len,         \
                                     uint32_t data_len);                                                       \
    int P##_batch_buffer_opaque_set_key(rib_batch_buffer *b, uint32_t len, const void *key);                   \
    int P##_batch_buffer_opaque_set_data(rib_batch_buffer *b, uint32_t len, const void *data);                 \
    int P##_batch_buffer_opaque_set_done(rib_batch_buffer *b);                                                 \
    int P##_batch_buffer_add_attribute(rib_batch_buffer *b, uint32_t len, uint32_t attr_id, const void *data); \
    int P##_batch_buffer_delete_attribute(rib_batch_buffer *b, uint32_t attr_id);                              \
    /* 1 when n more bytes stay within the soft limit. */                                                      \
    int P##_batch_buffer_room(const rib_batch_buffer *b, uint64_t n);                                          \
    int P##_batch_buffer_send(coprin_conn_p conn, rib_batch_buffer *b, rib_batch_args_out *out);               \
    rib_batch_proto_chain *P##_batch_proto_buffer_allocate(uint32_t items);                                    \
    void P##_batch_proto_buffer_init(rib_batch_proto_chain *c);                                                \
    void P##_batch_proto_buffer_free(rib_batch_proto_chain *c);                                                \
    int P##_batch_buffer_add_proto(rib_batch_proto_chain *c, const coprin_batch_proto_reg *reg);               \
    int P##_batch_buffer_del_proto(rib_batch_proto_chain *c, uint32_t tableid, uint16_t protoid);              \
    int P##_batch_proto_buffer_send(coprin_conn_p conn, rib_batch_proto_chain *c,                              \
                                    coprin_batch_proto_result *results, uint32_t cap, uint32_t *count);        \
    rib_batch_args_out *P##_batch_args_out_allocate(void);                                                     \
    void P##_batch_args_out_free(rib_batch_args_out *out);                                                     \
    uint8_t *P##_batch_args_out_next_table(rib_batch_args_out *out, uint8_t *table);                           \
    uint8_t *P##_batch_tbl_out_next_route(rib_batch_args_out *out, uint8_t *table, uint8_t *route);            \
    uint8_t *P##_batch_args_out_first_route(rib_batch_args_out *out);                                          \
    uint8_t *P##_batch_args_out_next_route(rib_batch_args_out *out, uint8_t *rec);                             \
    uint8_t *P##_batch_route_out_first_path(uint8_t *route);                                                   \
    uint8_t *P##_batch_route_out_next_path(uint8_t *route, uint8_t *path);

COPRIN_BATCH_DECLARE(coprin6)
COPRIN_BATCH_DECLARE(coprin4)

/* Reply header fields, in host order once a send has filled the block. */
uint32_t rib_batch_args_out_len(const rib_batch_args_out *out);
int16_t rib_batch_args_out_result(const rib_batch_args_out *out);
uint32_t rib_out_arg_get_afi(const rib_batch_args_out *out);

/* Record fields (records are in host order once a walk visited them).
 * Route record: kind 1 at 0, prefix length at 1, path-result count (u16)
 * at 4, prefix at 8, missing attribute id (u32) at 328, result (i32) at
 * 332. Table record: kind 6 at 0, result (u16) at 2, table id at 4,
 * protocol id (u16) at 8. Path add result: kind 1, interface at 4, next
 * hop at 8, information source at 24, table id at 40, label at 44, result
 * (i32) at 48; path delete result: kind 2, table id at 24, result at 32. */
int32_t rib_batch_route_out_result(const uint8_t *route);
uint16_t rib_batch_route_out_num_paths(const uint8_t *route);
int32_t rib_batch_path_out_result(const uint8_t *path);
uint16_t rib_batch_table_out_result(const uint8_t *table);

const char *rib_batch_result_to_string(int v);
const char *rib_batch_table_result_to_string(int v);
const char *rib_batch_route_result_to_string(int v);
const char *rib_batch_path_result_to_string(int v);
const char *rib_batch_buffer_result_to_string(int v);
const char *ribresulttype_to_string(int v);

#ifdef __cplusplus
}
#endif

#endif
