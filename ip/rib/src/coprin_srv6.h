/*
 * libcoprin: path-protection bitmaps, SRv6 SID result texts, IID prefix
 * encodings, and the family-generic redistribution-batch registrations
 * (opaque, SRv6 and IID update consumers among them).
 */
#ifndef COPRIN_SRV6_H
#define COPRIN_SRV6_H

#include <stdint.h>

#include "coprin_client.h"
#include "zumet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Which primary paths a backup path protects: 512 bits, path ids 1 to 64
 * in bits 0 to 63 (72 bytes, as batch items carry it). */
typedef struct coprin_path_protected_bitmap {
    uint32_t nbits;
    uint32_t reserved;
    uint64_t words[8];
} coprin_path_protected_bitmap_t;

/* A null bitmap or a path id outside 1..64 stops the process. */
void coprin_path_protected_bitmap_init(coprin_path_protected_bitmap_t *bm);
void coprin_path_protected_bitmap_set(coprin_path_protected_bitmap_t *bm, uint32_t path_id);
int coprin_path_protected_bitmap_test(const coprin_path_protected_bitmap_t *bm, uint32_t path_id);
void coprin_path_protected_bitmap_clear(coprin_path_protected_bitmap_t *bm, uint32_t path_id);
void coprin_path_protected_bitmap_clear_all(coprin_path_protected_bitmap_t *bm);
int coprin_path_protected_bitmap_is_empty(const coprin_path_protected_bitmap_t *bm);
uint32_t coprin_path_protected_bitmap_get_set_bit_cnt(const coprin_path_protected_bitmap_t *bm);
void coprin_path_protected_bitmap_copy(coprin_path_protected_bitmap_t *dst, const coprin_path_protected_bitmap_t *src);
/* Path id i + 1 for every bit i of the mask. */
void coprin_path_protected_bitmap_legacy_copy(coprin_path_protected_bitmap_t *bm, uint64_t mask);
/* 1 and the first free path id while fewer than 64 are set, else 0. */
int coprin_path_protected_bitmap_find_first_clear(const coprin_path_protected_bitmap_t *bm, uint32_t *path_id);

const char *coprin_srv6_sid_result_to_string(uint32_t result);
/* 1 for format 1, 2 for format 2, 0 otherwise. */
uint32_t coprin_srv6_get_fmt_bitmap_from_fmt_type(uint32_t fmt_type);

/* An IID prefix: family 2, 16 address bytes, length 128. */
typedef struct coprin_iid_prefix {
    uint32_t afi;
    uint8_t addr[16];
    uint32_t prefix_len;
} coprin_iid_prefix;
typedef coprin_iid_prefix coprin_iid_prefix_t;

/* The context of an IID, laid out as the IID request (coprin_iid_req_t,
 * 152 bytes): its kind, then kind-specific words (kind 4: the VRF id at 8
 * and the AFT id at 16; kind 2: the SID format at 28 and the first SID at
 * 40). */
typedef struct coprin_iid_ctx {
    uint32_t kind;
    uint32_t reserved;
    uint64_t vrf_id;
    uint32_t aft_id;
    uint8_t rest[132];
} coprin_iid_ctx;

#define COPRIN_IID_TABLE_ID 0xe0803fffu

uint32_t coprin6_batch_get_iid_tableid(void);
zumet coprin6_clear_iid_by_vrfid(void);
/* 22 without an out record. */
int rib_lib_iid_get_prefix_from_vrf_aft_ids(uint64_t vrf_id, uint32_t aft_id, coprin_iid_prefix *out);
int rib_lib_iid_get_vrf_aft_ids_from_prefix(const coprin_iid_prefix *prefix, uint64_t *vrf_id, uint32_t *aft_id);
/* The prefix of an IID: kind-4 contexts by VRF and AFT id, IIDs without a
 * context in the IPv4-mapped form. 0xa2d28000 without an out record. */
zumet coprin6_iid_get_prefix_from_iid(uint32_t iid, const coprin_iid_ctx *ctx, coprin_iid_prefix *out);
zumet coprin_iid_get_prefix_from_iid(uint32_t afi, uint32_t iid, const coprin_iid_ctx *ctx, coprin_iid_prefix *out);
/* The IID (and for the VRF form, the context) a prefix encodes. */
zumet coprin6_iid_get_iid_from_prefix(const coprin_iid_prefix *prefix, uint32_t *iid, const uint8_t block[16],
                                      uint32_t base, uint32_t fmt_type, coprin_iid_ctx *ctx);
zumet coprin_iid_get_iid_from_prefix(const coprin_iid_prefix *prefix, uint32_t *iid, const uint8_t block[16],
                                     uint32_t base, uint32_t fmt_type, coprin_iid_ctx *ctx);
/* The IPv4-mapped form as text: 0, 22 without room or buffer. */
int rib_lib_iid_get_str(uint32_t iid, char *buf, uint32_t size);
/* "xxxx.xxxx.xxxx.xxxx.xxxx": 0, or 0xa2d28000 below 25 bytes. */
zumet coprin_iid_esi_to_string(const uint8_t esi[10], char *buf, uint32_t size);

/* Redistribution batches through the connection's family (coprin_fetch.h
 * has the per-family forms). A null count stops the process. */
zumet coprin_redist_batch_init(coprin_conn_p conn, uint32_t mode);
zumet coprin_redist_batch_init2(coprin_conn_p conn, uint32_t mode, uint64_t batch_flags);
zumet coprin_redist_batch_register_common(coprin_conn_p conn, int reg, uint32_t table, uint32_t mode,
                                          uint32_t proto_flags, uint64_t common_flags, uint32_t *count);
/* Common flags 0xfff87f. */
zumet coprin_redist_batch_register(coprin_conn_p conn, int reg, uint32_t table, uint32_t mode, uint32_t proto_flags,
                                   uint32_t *count);
/* Update mode 18, protocol flags 256. */
zumet coprin_batch_register_as_opaque_consumer(coprin_conn_p conn, int reg, uint32_t table, uint64_t common_flags,
                                               uint32_t *count);
/* Update mode 20 on the table; update mode 21 on the IID table. */
zumet coprin_batch_register_as_srv6_update_consumer(coprin_conn_p conn, int reg, uint32_t table, uint64_t common_flags);
zumet coprin_batch_register_as_iid_update_consumer(coprin_conn_p conn, int reg, uint64_t common_flags);
zumet coprin_redist_batch_finish(coprin_conn_p conn, uint32_t *count);
void coprin_redist_batch_free(coprin_conn_p conn);

/* The SID manager's SID request as the client copies it whole: the
 * client reads only the locator id and the explicit opcode. */
typedef struct srv6_sid_req_t {
    uint32_t locator_id; /* 0 and 0xffffffff refused */
    uint8_t body[228];
    uint32_t opcode; /* 0xffff0000, 0xffff, 0xffffffff: none asked for */
    uint32_t pad;
} srv6_sid_req_t;

/* One SID of a path's SID list (48 bytes; the first 32 travel in the path
 * entry) and the list: a count (1 to 24), the headend behaviour, then the
 * SIDs. */
typedef struct coprin_srv6_sid_info {
    uint32_t behavior; /* 0xffff: none */
    uint32_t fmt;      /* 1, or 2 for micro-SIDs */
    uint8_t sid[16];
    uint8_t sid_len; /* bits */
    uint8_t block_len, node_len, func_len, cleared, arg_len;
    uint8_t pad[18];
} coprin_srv6_sid_info;
typedef struct coprin_srv6_sid_info_list {
    uint8_t count;
    uint8_t pad[3];
    uint32_t headend_behavior;
    uint8_t pad2[8];
    coprin_srv6_sid_info sids[];
} coprin_srv6_sid_info_list;
/* Zeroes the list's head and count SIDs (16 + 48 x count bytes): 1; -1
 * for a missing list or a count of 0. */
int coprin_batch_buffer_srv6_sid_info_list_init(void *list, uint8_t count);

/* The caller's SID block of a format, in a table indexed by the format's
 * operation mode minus 1. */
typedef struct coprin_srv6_sid_block {
    uint32_t present;
    uint8_t block[16];
    uint32_t block_len; /* bits */
} coprin_srv6_sid_block_t;
#define COPRIN_SRV6_SID_BLOCK_TABLE_LEN 2

/* SID filling and validation: the results of coprin_srv6_sid_result_to_string. */
uint32_t coprin_srv6_fill_and_validate_sid_info_by_fmt(uint32_t fmt, uint32_t behavior,
                                                       const coprin_srv6_sid_block_t *blocks, uint32_t allowed_fmts,
                                                       coprin_srv6_sid_info *out, const uint8_t sid[16]);
/* Formats 1 then 2, the first allowed whose block starts the SID; the
 * caller's structure (block, node, function, a byte, argument lengths)
 * when given. */
uint32_t coprin_srv6_fill_and_validate_sid_info(uint32_t behavior, const uint8_t *structure,
                                                const coprin_srv6_sid_block_t *blocks, uint32_t allowed_fmts,
                                                coprin_srv6_sid_info *out, const uint8_t sid[16]);
uint32_t coprin_srv6_validate_sid(coprin_srv6_sid_info *info, const coprin_srv6_sid_block_t *blocks,
                                  uint32_t allowed_fmts);
/* Every SID in order, the first failure answered; a micro-SID list is
 * also packed into carriers. A list marked for the network I/O path is
 * refused (15); the netio form marks it and validates it. */
#define COPRIN_SRV6_SID_LIST_NETIO_MARK 81
uint32_t coprin_srv6_validate_sid_list(coprin_srv6_sid_info_list *list, const coprin_srv6_sid_block_t *blocks,
                                       uint32_t allowed_fmts);
uint32_t coprin_srv6_validate_sid_list_for_netio(coprin_srv6_sid_info_list *list, const coprin_srv6_sid_block_t *blocks,
                                                 uint32_t allowed_fmts);
/* The SID structure of a format and behaviour (16 bytes) from the SID-format
 * library; that library's result. */
int rib_srv6_update_sid_struct(uint32_t fmt, uint32_t behavior, const coprin_srv6_sid_block_t *block,
                               uint8_t out[16]);

/* SID request entries (route entry 14, 256 bytes: the 240-byte SID
 * request, the context, the free and immediate flags) on the open route
 * of an IPv6 buffer: 1; 23 for a locator id of 0 or 0xffffffff; 24 when
 * the route's prefix is not ::; the entry writer's refusals (-1, 14, 15)
 * otherwise. A missing buffer or request stops the process. */
struct rib_batch_buffer;
int coprin6_batch_buffer_add_srv6_sid_req(struct rib_batch_buffer *b, const void *req, uint64_t ctx);
int coprin6_batch_buffer_free_srv6_sid_req(struct rib_batch_buffer *b, const void *req, uint64_t ctx);
int coprin6_batch_buffer_immediate_free_srv6_sid_req(struct rib_batch_buffer *b, const void *req, uint64_t ctx);
/* Through the connection's family: 3 on an IPv4 connection. */
int coprin_batch_buffer_add_srv6_sid_req(coprin_conn_p conn, struct rib_batch_buffer *b, const void *req,
                                         uint64_t ctx);
int coprin_batch_buffer_free_srv6_sid_req(coprin_conn_p conn, struct rib_batch_buffer *b, const void *req,
                                          uint64_t ctx);
int coprin_batch_buffer_immediate_free_srv6_sid_req(coprin_conn_p conn, struct rib_batch_buffer *b,
                                                    const void *req, uint64_t ctx);

#ifdef __cplusplus
}
#endif

#endif
