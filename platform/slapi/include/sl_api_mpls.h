/*
 * sl_api MPLS: the client's MPLS registration, label blocks and incoming
 * label entries (ILMs, each with its next-hop label forwarding entries,
 * NHLFEs) of the service-layer library stand-in. Included by sl_api.h.
 *
 * Batches and objects follow sl_api.h: an object placed into a batch
 * belongs to it; a process call that returns 0 keeps the batch until it
 * answers, once, through the callback; an answer of 0 means every element
 * succeeded, SL_API_SOME_ERR that some failed (read each element's result),
 * anything else that the whole batch failed.
 *
 * The stand-in keeps everything in memory: the RIB holds no label blocks
 * and no ILMs. Labels, blocks and ILMs are checked against the limits below.
 */
#ifndef SL_API_MPLS_H
#define SL_API_MPLS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sl_api_mpls_reg_s *sl_api_mpls_reg_t;
typedef struct sl_api_mpls_stats_s *sl_api_mpls_stats_t;
typedef struct sl_api_label_blk_s *sl_api_label_blk_t;
typedef struct sl_api_ilm_s *sl_api_ilm_t;
typedef struct sl_api_nhlfe_s *sl_api_nhlfe_t;

typedef uint32_t sl_api_label_blk_ctx_t; /* 1 SRGB, 2 CBF */
typedef uint32_t sl_api_label_action_t;  /* 1 swap ... 6 push, as the schema numbers them */
typedef uint32_t sl_api_ilm_type_t;      /* 1 local label, 2 IPv4 prefix, 3 IPv6 prefix */

/* Limits of the stand-in. */
enum {
    SL_API_MPLS_MAX_LABELS_PER_BLOCK = 65536,
    SL_API_MPLS_MAX_BLOCKS_PER_BATCH = 256,
    SL_API_MPLS_MIN_LABEL = 16000,
    SL_API_MPLS_LABEL_TABLE_SIZE = 1048576,
    SL_API_MPLS_MAX_ILMS_PER_BATCH = 1024,
    SL_API_MPLS_MAX_NHLFE_PER_ILM = 64,
    SL_API_MPLS_MAX_LABELS_PER_NHLFE = 10,
    SL_API_MPLS_MAX_REMOTE_PER_NHLFE = 2,
    SL_API_MPLS_MAX_CLIENT_NAME = 32,
};

/* MPLS codes of the service layer's error numbering, and the stand-in's
 * internal "not set" answers of reads. */
enum {
    SL_API_RPC_MPLS_ILM_TOO_MANY_ILMS = 32769,
    SL_API_RPC_MPLS_LABEL_BLK_TOO_MANY_LABEL_BLKS = 32772,
    SL_API_RPC_MPLS_NOT_REGISTERED = 32773,
    SL_API_ILM_INVALID_NUM_NHLFE = 36867,
    SL_API_ILM_INVALID_LABEL = 36868,
    SL_API_ILM_DELETE_FAILED = 36869,
    SL_API_ILM_EEXIST = 36875,
    SL_API_ILM_INVALID_ELSP_EXP = 36877,
    SL_API_ILM_ELSP_EXP_OR_DFLT_ALREADY_SET = 36878,
    SL_API_ILM_ADD_NO_PATHS = 36879,
    SL_API_ILM_UPDATE_NO_PATHS = 36880,
    SL_API_ILM_INVALID_PREFIX_LEN = 36885,
    SL_API_ILM_HOST_BITS_SET = 36886,
    SL_API_ILM_INVALID_PREFIX_SZ = 36887,
    SL_API_ILM_VRF_NAME_TOOLONG = 36896,
    SL_API_NHLFE_NH_INVALID_ADDR_SZ = 40962,
    SL_API_NHLFE_VRF_NAME_TOOLONG = 40964,
    SL_API_NHLFE_NH_INTF_NAME_TOOLONG = 40966,
    SL_API_NHLFE_INVALID_LABEL_COUNT = 40967,
    SL_API_NHLFE_INVALID_LABEL = 40969,
    SL_API_NHLFE_INVALID_REMOTE_ADDR_COUNT = 40971,
    SL_API_NHLFE_REMOTE_ADDR_INVALID_SZ = 40972,
    SL_API_NHLFE_PRIMARY_ID_REPEATED = 40976,
    SL_API_NHLFE_NEXT_HOP_MISSING = 40981,
    SL_API_NHLFE_LABEL_ACTION_INVALID = 40982,
    SL_API_NHLFE_LABEL_ACTION_MISSING = 40985,
    SL_API_NHLFE_INVALID_ELSP_EXP = 40988,
    SL_API_LABEL_BLK_LSD_LABEL_BLK_NOT_FOUND = 45059,
    SL_API_LABEL_BLK_INVALID_BLOCK_SIZE = 45062,
    SL_API_LABEL_BLK_INVALID_START_LABEL = 45063,
    SL_API_LABEL_BLK_EEXIST = 45064,
    SL_API_LABEL_BLK_TYPE_INVALID = 45066,
    SL_API_LABEL_BLK_CLIENT_NAME_TOOLONG = 45067,
    SL_API_MPLS_REG_ERR = 49153,
    SL_API_MPLS_UNREG_ERR = 49154,
    SL_API_MPLS_EOF_ERR = 49155,
    SL_API_NHLFE_NO_VRF_NAME = 0x100005,
    SL_API_NHLFE_NO_INTERFACE = 0x100008,
    SL_API_LABEL_BLK_NO_CLIENT_NAME = 0x100009,
    SL_API_ILM_NO_DEFAULT_ELSP = 0x10000a,
    SL_API_ILM_NO_ELSP_EXP = 0x10000b,
    SL_API_NHLFE_NO_DEFAULT_ELSP = 0x100044,
    SL_API_NHLFE_NO_ELSP_EXP = 0x100045,
};

/* Traces into the library's trace buffer. */
void sl_api_mpls_err_trace(const char *text, sl_api_errcode_t err);
void sl_api_mpls_evt_trace(const char *text);

/* ---- registration: register, unregister (drops every block and ILM),
 * end of file (the client has re-sent its state) ---- */
sl_api_batch_t sl_api_mpls_reg_msg_batch_ctor(sl_api_errcode_t *err);
void sl_api_mpls_reg_msg_batch_dtor(sl_api_batch_t batch);
sl_api_mpls_reg_t sl_api_mpls_reg_msg_ctor(sl_api_errcode_t *err);
void sl_api_mpls_reg_msg_dtor(sl_api_mpls_reg_t msg);
sl_api_errcode_t sl_api_mpls_reg_msg_set_purge_timer(sl_api_mpls_reg_t msg, uint32_t seconds);
sl_api_errcode_t sl_api_mpls_reg_msg_batch_set_msg(sl_api_batch_t batch, sl_api_mpls_reg_t msg, sl_api_errcode_t err);
sl_api_errcode_t sl_api_mpls_reg_msg_batch_mpls_register(sl_api_batch_t batch, sl_api_batch_cb_t cb, uint64_t ctx);
sl_api_errcode_t sl_api_mpls_reg_msg_batch_mpls_unregister(sl_api_batch_t batch, sl_api_batch_cb_t cb, uint64_t ctx);
sl_api_errcode_t sl_api_mpls_reg_msg_batch_mpls_eof(sl_api_batch_t batch, sl_api_batch_cb_t cb, uint64_t ctx);
sl_api_mpls_reg_t sl_api_mpls_reg_msg_batch_get_msg(sl_api_batch_t batch, sl_api_errcode_t *err);
sl_api_errcode_t sl_api_mpls_reg_msg_get_op_result(sl_api_mpls_reg_t msg, sl_api_errcode_t *result);

/* ---- limits ---- */
sl_api_errcode_t sl_api_mpls_max_labels_per_block(uint32_t *v);
sl_api_errcode_t sl_api_mpls_max_label_blocks_per_batch(uint32_t *v);
sl_api_errcode_t sl_api_mpls_min_label(uint32_t *v);
sl_api_errcode_t sl_api_mpls_platform_label_table_size(uint32_t *v);
sl_api_errcode_t sl_api_max_ilms_per_batch(uint32_t *v);
sl_api_errcode_t sl_api_max_nhlfe_per_ilm(uint32_t *v);

/* ---- statistics: one object with the block and ILM counts ---- */
sl_api_batch_t sl_api_mpls_global_stats_batch_ctor(uint32_t flags, sl_api_errcode_t *err);
void sl_api_mpls_global_stats_batch_dtor(sl_api_batch_t batch);
sl_api_errcode_t sl_api_mpls_get_global_stats(sl_api_batch_t batch, sl_api_batch_cb_t cb, uint64_t ctx);
sl_api_errcode_t sl_api_mpls_global_stats_batch_get_stats_count(sl_api_batch_t batch, uint32_t *count);
sl_api_mpls_stats_t sl_api_mpls_global_stats_batch_get_stats(sl_api_batch_t batch, uint32_t idx,
                                                             sl_api_errcode_t *err);
sl_api_errcode_t sl_api_mpls_global_stats_get_label_blk_count(sl_api_mpls_stats_t stats, uint32_t *count);
sl_api_errcode_t sl_api_mpls_global_stats_get_ilm_count(sl_api_mpls_stats_t stats, uint32_t *count);

/* ---- label blocks ---- */
sl_api_batch_t sl_api_label_blk_batch_ctor(uint32_t count, sl_api_errcode_t *err);
void sl_api_label_blk_batch_dtor(sl_api_batch_t batch);
sl_api_label_blk_t sl_api_label_blk_ctor(sl_api_errcode_t *err);
void sl_api_label_blk_dtor(sl_api_label_blk_t blk);
sl_api_errcode_t sl_api_label_blk_set_start_label(sl_api_label_blk_t blk, uint32_t label);
sl_api_errcode_t sl_api_label_blk_set_block_size(sl_api_label_blk_t blk, uint32_t size);
sl_api_errcode_t sl_api_label_blk_set_block_ctx(sl_api_label_blk_t blk, sl_api_label_blk_ctx_t ctx);
sl_api_errcode_t sl_api_label_blk_set_client_name(sl_api_label_blk_t blk, const char *name);
/* Next element: the block (owned by the batch afterwards) or null, with
 * the code the library answers for that element when non-zero. */
sl_api_errcode_t sl_api_label_blk_batch_set_blk(sl_api_batch_t batch, sl_api_label_blk_t blk, sl_api_errcode_t err);
sl_api_errcode_t sl_api_label_blk_batch_blk_add(sl_api_batch_t batch, sl_api_batch_cb_t cb, uint64_t ctx);
sl_api_errcode_t sl_api_label_blk_batch_blk_delete(sl_api_batch_t batch, sl_api_batch_cb_t cb, uint64_t ctx);
/* Up to count blocks (0: the batch maximum) in start-label order from the
 * first element's start label on (after it with get_next). */
sl_api_errcode_t sl_api_label_blk_batch_blk_get(sl_api_batch_t batch, uint32_t count, uint8_t get_next,
                                                sl_api_batch_cb_t cb, uint64_t ctx);
sl_api_errcode_t sl_api_label_blk_batch_get_blk_count(sl_api_batch_t batch, uint32_t *count);
sl_api_label_blk_t sl_api_label_blk_batch_get_blk(sl_api_batch_t batch, uint32_t idx, sl_api_errcode_t *err);
sl_api_errcode_t sl_api_label_blk_batch_get_eof(sl_api_batch_t batch, uint8_t *eof);
sl_api_errcode_t sl_api_label_blk_get_op_result(sl_api_label_blk_t blk, sl_api_errcode_t *result);
sl_api_errcode_t sl_api_label_blk_get_start_label(sl_api_label_blk_t blk, uint32_t *label);
sl_api_errcode_t sl_api_label_blk_get_block_size(sl_api_label_blk_t blk, uint32_t *size);
sl_api_errcode_t sl_api_label_blk_get_block_ctx(sl_api_label_blk_t blk, sl_api_label_blk_ctx_t *ctx);
/* SL_API_LABEL_BLK_NO_CLIENT_NAME when the block has none. */
sl_api_errcode_t sl_api_label_blk_get_client_name(sl_api_label_blk_t blk, char *buf, uint32_t size);

/* ---- incoming label entries ---- */
sl_api_batch_t sl_api_ilm_batch_ctor(uint32_t count, sl_api_errcode_t *err);
void sl_api_ilm_batch_dtor(sl_api_batch_t batch);
sl_api_ilm_t sl_api_ilm_ctor(uint16_t num_paths, sl_api_errcode_t *err);
void sl_api_ilm_dtor(sl_api_ilm_t ilm);
sl_api_errcode_t sl_api_ilm_set_vrf_name(sl_api_ilm_t ilm, const char *name);
/* Keys of entries to program (host bits refused when processed). */
sl_api_errcode_t sl_api_ilm_set_ipv4_prefix(sl_api_ilm_t ilm, uint32_t prefix, uint32_t len);
sl_api_errcode_t sl_api_ilm_set_ipv6_prefix(sl_api_ilm_t ilm, const uint8_t *prefix, uint32_t size, uint32_t len);
/* Keys that start a read. */
sl_api_errcode_t sl_api_ilm_set_ipv4_prefix_key(sl_api_ilm_t ilm, uint32_t prefix, uint32_t len);
sl_api_errcode_t sl_api_ilm_set_ipv6_prefix_key(sl_api_ilm_t ilm, const uint8_t *prefix, uint32_t size,
                                                uint32_t len);
sl_api_errcode_t sl_api_ilm_set_local_label(sl_api_ilm_t ilm, uint32_t label);
sl_api_errcode_t sl_api_ilm_set_elsp_exp(sl_api_ilm_t ilm, uint8_t exp);
sl_api_errcode_t sl_api_ilm_set_default_elsp_path(sl_api_ilm_t ilm);
/* Path idx of the entry; owned by it. */
sl_api_nhlfe_t sl_api_ilm_get_nhlfe(sl_api_ilm_t ilm, uint16_t idx, sl_api_errcode_t *err);
sl_api_errcode_t sl_api_ilm_batch_set_ilm(sl_api_batch_t batch, sl_api_ilm_t ilm, sl_api_errcode_t err);
sl_api_errcode_t sl_api_ilm_batch_ilm_add(sl_api_batch_t batch, sl_api_batch_cb_t cb, uint64_t ctx);
sl_api_errcode_t sl_api_ilm_batch_ilm_update(sl_api_batch_t batch, sl_api_batch_cb_t cb, uint64_t ctx);
sl_api_errcode_t sl_api_ilm_batch_ilm_delete(sl_api_batch_t batch, sl_api_batch_cb_t cb, uint64_t ctx);
/* Up to count entries (0: the batch maximum) in key order (label entries,
 * then IPv4 and IPv6 prefixes by VRF) from the first element's key on
 * (after it with get_next); an element without key reads from the start. */
sl_api_errcode_t sl_api_ilm_batch_ilm_get(sl_api_batch_t batch, uint32_t count, uint8_t get_next,
                                          sl_api_batch_cb_t cb, uint64_t ctx);
sl_api_errcode_t sl_api_ilm_batch_get_eof(sl_api_batch_t batch, uint8_t *eof);
sl_api_errcode_t sl_api_ilm_batch_get_ilm_count(sl_api_batch_t batch, uint32_t *count);
sl_api_ilm_t sl_api_ilm_batch_get_ilm(sl_api_batch_t batch, uint32_t idx, sl_api_errcode_t *err);
sl_api_errcode_t sl_api_ilm_get_op_result(sl_api_ilm_t ilm, sl_api_errcode_t *result);
sl_api_errcode_t sl_api_ilm_get_key_type(sl_api_ilm_t ilm, sl_api_ilm_type_t *type);
sl_api_errcode_t sl_api_ilm_get_local_label(sl_api_ilm_t ilm, uint32_t *label);
/* 0 when set, SL_API_ILM_NO_DEFAULT_ELSP / SL_API_ILM_NO_ELSP_EXP when not. */
sl_api_errcode_t sl_api_ilm_get_default_elsp_path(sl_api_ilm_t ilm);
sl_api_errcode_t sl_api_ilm_get_elsp_exp(sl_api_ilm_t ilm, uint8_t *exp);
sl_api_errcode_t sl_api_ilm_get_ipv4_prefix(sl_api_ilm_t ilm, uint32_t *prefix, uint8_t *len);
sl_api_errcode_t sl_api_ilm_get_ipv6_prefix(sl_api_ilm_t ilm, uint8_t *buf, uint32_t size, uint8_t *len);
sl_api_errcode_t sl_api_ilm_get_vrf_name(sl_api_ilm_t ilm, char *buf, uint32_t size);
sl_api_errcode_t sl_api_ilm_get_num_nhlfe(sl_api_ilm_t ilm, uint16_t *n);

/* ---- paths (NHLFEs) ---- */
sl_api_errcode_t sl_api_nhlfe_set_ipv4_next_hop(sl_api_nhlfe_t p, uint32_t addr);
sl_api_errcode_t sl_api_nhlfe_set_ipv6_next_hop(sl_api_nhlfe_t p, const uint8_t *addr, uint32_t size);
sl_api_errcode_t sl_api_nhlfe_set_interface_name(sl_api_nhlfe_t p, const char *name);
sl_api_errcode_t sl_api_nhlfe_set_load_metric(sl_api_nhlfe_t p, uint32_t v);
sl_api_errcode_t sl_api_nhlfe_set_vrf_name(sl_api_nhlfe_t p, const char *name);
sl_api_errcode_t sl_api_nhlfe_set_label_action(sl_api_nhlfe_t p, sl_api_label_action_t action);
sl_api_errcode_t sl_api_nhlfe_set_path_id(sl_api_nhlfe_t p, uint32_t id);
sl_api_errcode_t sl_api_nhlfe_set_protected_bitmap(sl_api_nhlfe_t p, uint64_t bitmap);
sl_api_errcode_t sl_api_nhlfe_set_num_remote_labels(sl_api_nhlfe_t p, uint8_t n);
sl_api_errcode_t sl_api_nhlfe_set_remote_label(sl_api_nhlfe_t p, uint8_t idx, uint32_t label);
sl_api_errcode_t sl_api_nhlfe_set_num_remote_backup_addr(sl_api_nhlfe_t p, uint8_t n);
sl_api_errcode_t sl_api_nhlfe_set_ipv4_remote_backup_addr(sl_api_nhlfe_t p, uint8_t idx, uint32_t addr);
sl_api_errcode_t sl_api_nhlfe_set_ipv6_remote_backup_addr(sl_api_nhlfe_t p, uint8_t idx, const uint8_t *addr,
                                                          uint32_t size);
sl_api_errcode_t sl_api_nhlfe_set_elsp_exp(sl_api_nhlfe_t p, uint8_t exp);
sl_api_errcode_t sl_api_nhlfe_set_default_elsp_path(sl_api_nhlfe_t p);
sl_api_errcode_t sl_api_nhlfe_set_path_priority(sl_api_nhlfe_t p, uint8_t v);
sl_api_errcode_t sl_api_nhlfe_set_path_setid(sl_api_nhlfe_t p, uint8_t v);
sl_api_errcode_t sl_api_nhlfe_set_path_down(sl_api_nhlfe_t p, uint8_t down);

/* Family of the next hop set: 0 none, 1 IPv4, 2 IPv6. */
sl_api_errcode_t sl_api_nhlfe_get_afi(sl_api_nhlfe_t p, sl_api_afi_t *afi);
sl_api_errcode_t sl_api_nhlfe_get_ipv4_next_hop(sl_api_nhlfe_t p, uint32_t *addr);
sl_api_errcode_t sl_api_nhlfe_get_ipv6_next_hop(sl_api_nhlfe_t p, uint8_t *buf, uint32_t size);
/* SL_API_NHLFE_NO_INTERFACE / SL_API_NHLFE_NO_VRF_NAME when not set. */
sl_api_errcode_t sl_api_nhlfe_get_interface_name(sl_api_nhlfe_t p, char *buf, uint32_t size);
sl_api_errcode_t sl_api_nhlfe_get_load_metric(sl_api_nhlfe_t p, uint32_t *v);
sl_api_errcode_t sl_api_nhlfe_get_vrf_name(sl_api_nhlfe_t p, char *buf, uint32_t size);
sl_api_errcode_t sl_api_nhlfe_get_label_action(sl_api_nhlfe_t p, sl_api_label_action_t *action);
sl_api_errcode_t sl_api_nhlfe_get_path_id(sl_api_nhlfe_t p, uint16_t *id);
sl_api_errcode_t sl_api_nhlfe_get_protected_bitmap(sl_api_nhlfe_t p, uint64_t *bitmap);
sl_api_errcode_t sl_api_nhlfe_get_num_remote_labels(sl_api_nhlfe_t p, uint8_t *n);
sl_api_errcode_t sl_api_nhlfe_get_remote_label(sl_api_nhlfe_t p, uint8_t idx, uint32_t *label);
sl_api_errcode_t sl_api_nhlfe_get_num_remote_backup_addr(sl_api_nhlfe_t p, uint8_t *n);
sl_api_errcode_t sl_api_nhlfe_get_ipv4_remote_backup_addr(sl_api_nhlfe_t p, uint8_t idx, uint32_t *addr);
sl_api_errcode_t sl_api_nhlfe_get_ipv6_remote_backup_addr(sl_api_nhlfe_t p, uint8_t idx, uint8_t *buf,
                                                          uint32_t size);
/* SL_API_NHLFE_NO_DEFAULT_ELSP / SL_API_NHLFE_NO_ELSP_EXP when not set. */
sl_api_errcode_t sl_api_nhlfe_get_default_elsp_path(sl_api_nhlfe_t p);
sl_api_errcode_t sl_api_nhlfe_get_elsp_exp(sl_api_nhlfe_t p, uint8_t *exp);
sl_api_errcode_t sl_api_nhlfe_get_path_priority(sl_api_nhlfe_t p, uint8_t *v);
sl_api_errcode_t sl_api_nhlfe_get_path_setid(sl_api_nhlfe_t p, uint32_t *v);
sl_api_errcode_t sl_api_nhlfe_get_path_down(sl_api_nhlfe_t p, uint8_t *down);

#ifdef __cplusplus
}
#endif

#endif
