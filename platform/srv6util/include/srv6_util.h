/*
 * SRv6 utility calls: endpoint behaviours, micro-SID carriers and the
 * platform's SRv6 encapsulation function.
 */
#ifndef SRV6_UTIL_H
#define SRV6_UTIL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Endpoint behaviour codes that only shift micro-SIDs (uN, uA). */
#define SRV6_END_FUNC_UN_SHIFT 42u
#define SRV6_END_FUNC_UA_SHIFT 51u

/* SID formats. */
#define SRV6_SID_FORMAT_BASE 1u
#define SRV6_SID_FORMAT_USID_F3216 2u

/* True for a behaviour that shifts micro-SIDs only. */
int srv6_util_endpoint_is_usid_shift_only(uint32_t end_func);

/* Micro-SID slots in a carrier of carrier_len bits: under the micro-SID
 * format, the 16-bit slots after the 32-bit block; 1 under any other
 * format; 0 for a length the format cannot hold. */
uint32_t srv6_util_get_num_usid_slots_in_carrier_with_fmt(uint32_t carrier_len, uint32_t format);

/* Layout of a SID format: a SID is block_len bits of block followed, under
 * the micro-SID format, by micro-SIDs of usid_len bits each, packed into
 * carriers of carrier_len bits. usid_len 0: one SID is the whole carrier. */
typedef struct srv6_sid_fmt_info {
    uint32_t type;
    uint8_t block_len;
    uint8_t usid_len;
    uint8_t carrier_len;
    uint8_t marks_not_last; /* carriers flag the SIDs that are not their last */
} srv6_sid_fmt_info_t;

/* A format with no layout, or no place to put it. */
#define SRV6_UTIL_ERR_BAD_FORMAT 22

/* Formats 1 and 2: 0 and *out filled; any other format or a null out:
 * SRV6_UTIL_ERR_BAD_FORMAT. */
int srv6_sid_fmt_get_info(uint32_t format, srv6_sid_fmt_info_t *out);

/* The most SIDs a carrier of the format holds: 1 for the base format, 6
 * for micro-SIDs; 0 for a null layout or one with no room. */
uint32_t srv6_util_get_max_sids_per_carrier(const srv6_sid_fmt_info_t *fmt);

/* The SIDs packed into a 16-byte carrier, each as a whole SID (the block,
 * then one micro-SID, then zeros), in slot order, stopping at the first
 * empty slot, after max SIDs or when cap are written. Returns the count
 * written; 0 for a null argument. */
uint32_t rib_srv6_unpack_srv6_carrier_to_sids(const uint8_t *carrier, const srv6_sid_fmt_info_t *fmt, uint32_t max,
                                              uint8_t (*sids)[16], uint32_t cap);

/* 1 for an endpoint function type a route may carry: those the SID
 * manager's behaviour table hands to clients; 0 for any other. */
int srv6_util_end_func_type_is_valid(uint32_t type);

/* 1 for a headend behaviour the platform offers (those the management
 * fill below names, 1 to 7), 0 for any other. */
int srv6_util_headend_is_valid(uint32_t headend);

/* Management records of a format and of a headend behaviour: the record's
 * type and texts, allocated (the caller frees them). The format fill
 * refuses a format with no layout (SRV6_UTIL_ERR_BAD_FORMAT, nothing
 * allocated); a headend behaviour outside the known ones is type 0,
 * "Unknown". */
int srv6_mgmt_util_edm_fmt_bag_fill(uint32_t format, uint32_t *type, char **description, char **detailed);
void srv6_mgmt_util_edm_headend_bag_fill(uint32_t headend, uint32_t *type, char **description);
/* The same for an endpoint behaviour: one outside the known ones is type 0,
 * "Unknown". */
void srv6_mgmt_util_edm_endpoint_bag_fill(uint32_t behavior, uint32_t *type, char **description);

/* The platform's SRv6 encapsulation function: the platform fact
 * "srv6_encap_func" (default 1). */
uint8_t srv6_platform_get_encap_func(void);

/* How the platform replicates the routes of a micro-SID endpoint behaviour:
 * bits of SRV6_USID_REPL_*, from the platform fact
 * "srv6_usid_endpoint_replication", a comma-separated list of
 * behaviour=mask (decimal behaviour, mask in C notation). 0 when the
 * platform names no support for the behaviour (the default). */
#define SRV6_USID_REPL_LOCAL_ONLY 0x01u
#define SRV6_USID_REPL_LOOP 0x02u
#define SRV6_USID_REPL_NON_SHIFT 0x04u
#define SRV6_USID_REPL_COPY 0x08u
#define SRV6_USID_REPL_COMBO_NO_REDIST 0x10u
uint32_t srv6_platform_get_usid_endpoint_replication(uint32_t behavior);

/*
 * SID-format library and the platform's SID parameters, in the least form
 * the client's SID validation relies on. A SID structure is 16 bytes:
 * block, node, function, one byte left 0, argument length (bits), then
 * zeros. Base format: a 40-bit block, 24-bit node, 16-bit function; the
 * micro-SID format: a 32-bit block, a 16-bit node and a 16-bit function
 * (none for the shift-only behaviours). Results are 0 or
 * SRV6_UTIL_ERR_BAD_FORMAT unless said.
 */
#define SRV6_SID_STRUCT_LEN 16
/* A format's operation mode (its slot in a per-format table, plus 1). */
int srv6_sid_fmt_get_op_mode(uint32_t format, uint32_t *mode);
int srv6_sid_fmt_calc_sid_spec(uint32_t format, uint32_t behavior, uint8_t out[SRV6_SID_STRUCT_LEN]);
/* 1 when the structure suits the format: 1 to 128 bits in all, and for
 * micro-SIDs the format's block and node lengths. */
int srv6_sid_fmt_struct_is_valid(uint32_t format, uint32_t behavior, const uint8_t st[SRV6_SID_STRUCT_LEN]);
/* 1 for a SID that is not all zero and sets no bit past sid_len. */
int srv6_sid_fmt_sid_is_valid(uint32_t format, const uint8_t sid[16], uint8_t sid_len);
/* 1 for the service (overlay) behaviours: those ending in a table's or a
 * cross-connect's lookup (16 to 21, 23, 24, and 60 to 68 but 66). */
int srv6_util_endpoint_is_overlay(uint32_t behavior);
/* The behaviour a format uses for an overlay behaviour: itself under the
 * base format, its micro-SID form (16 to 21 -> 60 to 65, 23 -> 67, 24 ->
 * 68, those forms themselves) under the micro-SID format; 0xffff when none. */
uint32_t srv6_sid_fmt_overlay_behavior(uint32_t format, uint32_t behavior);
/* The record update for another image's layout of the structure: refused
 * (non-zero) only for a structure longer than 128 bits. */
int srv6_util_sid_struct_interop_update(uint8_t st[SRV6_SID_STRUCT_LEN]);
/* Platform: the SRv6 carrier width in bits, the fact "srv6_carrier_bits"
 * (default 16); SRV6_UTIL_ERR_BAD_FORMAT when it is not a number. */
int srv6_platform_get_encap_params(uint32_t *carrier_bits);
/* Platform: 0 for a behaviour named in the fact "srv6_unsupported_behaviors"
 * (comma-separated numbers), 1 otherwise. */
int srv6_platform_behavior_supported(uint32_t behavior);
/* Platform: the block ids a format's SIDs may carry, the fact
 * "srv6_block_id_mask" (default 0xff); the block id of a SID is the last
 * 8 bits of its block (blocks of at least 8 bits; a structure that names
 * no block gives block id 0). */
int srv6_platform_get_sid_block_params(uint32_t format, uint32_t *block_id_mask);
int srv6_platform_sid_block_id(const uint8_t sid[16], uint8_t block_len, uint32_t *block_id);
/* Packs a micro-SID list into carriers: SIDs of one block share a carrier
 * up to its slots, at most the fact "srv6_max_carriers" carriers (default
 * 3). 0 when it fits; 4 when it needs more carriers; 6 when a SID carries
 * no micro-SID after its block; 7 for an empty list. */
int srv6_util_usid_list_pack(const uint8_t (*sids)[16], uint32_t count);

#ifdef __cplusplus
}
#endif

#endif
