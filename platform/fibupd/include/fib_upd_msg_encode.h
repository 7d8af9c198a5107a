/*
 * FIB update messages: what the RIB sends forwarding through the bulk
 * download, and the decoder forwarding reads them with.
 *
 * The layout is this build's own, every field big-endian. A buffer starts
 * with a 12-byte head {u32 family, u32 global flags, u32 record count},
 * followed by records {u16 type, u16 flags, u32 body length, body}:
 *   1 table        {u32 table id, u32 flags}; the routes after it are of
 *                  that table
 *   2 route (pb)   a route as the RIB's protocol-buffer route message (the
 *                  consistency check's view of a prefix)
 *   3 route        a FIB route (FIB_UPD_ROUTE_FIXED bytes: byte 55 the
 *                  statistics type, 58 the IID type, 59 the route's
 *                  sections; then with section FIB_UPD_ROUTE_SEC_ENCAP_IDS
 *                  {i64 prefix id, i64 path-list id}; with section
 *                  FIB_UPD_ROUTE_SEC_AFT_TXN (an AFT transaction id that is
 *                  not 0) {u64 the id}; then its paths, each
 *                  FIB_UPD_PATH_FIXED bytes (bytes 46-47 the path's
 *                  sections), 4 per out label and its
 *                  sections in bit order; then its label neighbours,
 *                  FIB_UPD_LABEL_NBR_LEN bytes each {u32 table id, 16
 *                  address}; their count is byte 1)
 *                  Path sections: ENCAP_ID {i64 id}; NNH {u8 count, 3
 *                  spare, count x {u32 type, u32 value}}; SRV6_SIDS {u8
 *                  count, 3 spare, u32 SID format, count x 16}; PW {u32
 *                  AC interface, u32
 *                  cross-connect id, u32 split-horizon group, u32 bridge};
 *                  VIA_SID {16 SID, u32 its recursion length}; TUNNEL {u32
 *                  tunnel flags, u32 EVNI, u64 RTEP id, u8 type, 3 spare};
 *                  SL_ID {u32 segment-list id type, u32 segment-list id};
 *                  SUBSCRIBER {u32 subscriber interface}; L2_XCID {u32 layer-2
 *                  subscriber cross-connect id}; PNODE {16 P-node address};
 *                  QNODE {16 Q-node address}; SRV6_END {u32 SRv6 end
 *                  operation, u32 local SID format}; SRV6_ENCAP {u32 SRv6
 *                  encapsulation operation}; IDS {u32 tunnel id, u32
 *                  recursion length, u32 statistics id, u32 grouping id};
 *                  VIA_AFT {u32 VRF id, u32 type, u64 AFT id}. ENCAP_ID,
 *                  IDS and VIA_AFT are there when their fields are not
 *                  the none value (-2 for the id, 0 for the others),
 *                  whatever the path's sec says: few paths have any, and
 *                  paths are most of a route's bytes.
 *   4 label verify {u32 scan id, u32 entry count, 40 bytes per entry}
 *   5 attribute    {u32 attribute id, u32 flags (FIB_UPD_ATTR_DELETED: no
 *                  data), u32 data length, data}
 *   6 opaque       {u32 opaque type (not 0: that is an attribute), u32
 *                  operation (1 add, 2 delete), u32 key length, u32 data
 *                  length, key, data}
 *   7 SRv6         an SRv6 locator or SID of the node (FIB_UPD_SRV6_LEN
 *                  bytes): {u8 object (1 locator, 2 SID), u8 operation (1
 *                  add, 2 delete), u8 prefix length, u8 operational (a
 *                  locator: 1 up, 0 down; a SID: 0), u32 locator id, u32
 *                  function value (a SID; 0 for a locator), u32 SID format,
 *                  u32 endpoint behaviour (a SID; 0 for a locator), u32
 *                  algorithm (a locator; 0 for a SID), 16 prefix (the
 *                  locator's prefix or the SID), 16 adjacency (a uA SID's
 *                  next hop, else zero), 80 name (the locator's, or the
 *                  SID's interface; NUL padded, the last byte NUL)}
 * A table record's flag FIB_UPD_TABLE_FLAG_OPAQUES says the section is the
 * table's opaque pass (it may hold no record); FIB_UPD_TABLE_FLAG_CONVERGED,
 * with the end of data, that the table has converged: what forwarding was
 * not given of it by then is not the RIB's.
 * The encoder never leaves a partial record: a record that does not fit is
 * refused whole and the buffer is marked out of space.
 */
#ifndef FIB_UPD_MSG_ENCODE_H
#define FIB_UPD_MSG_ENCODE_H

#include <stddef.h>
#include <stdint.h>

#include "plat_cursor.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FIB_UPD_HEAD_LEN 12u
#define FIB_UPD_REC_HEAD_LEN 8u

#define FIB_UPD_REC_TABLE 1u
#define FIB_UPD_REC_ROUTE_PB 2u
#define FIB_UPD_REC_ROUTE 3u
#define FIB_UPD_REC_LABEL_VERIFY 4u
#define FIB_UPD_REC_ATTRIBUTE 5u
#define FIB_UPD_REC_OPAQUE 6u
#define FIB_UPD_REC_SRV6 7u

#define FIB_UPD_TABLE_FLAG_CONVERGED 0x04u
#define FIB_UPD_TABLE_FLAG_OPAQUES 0x08u
#define FIB_UPD_ATTR_DELETED 0x1u
#define FIB_UPD_OPAQUE_ADD 1u
#define FIB_UPD_OPAQUE_DELETE 2u

/* SRv6 records: what they name and what is done to it. */
#define FIB_UPD_SRV6_LOCATOR 1u
#define FIB_UPD_SRV6_SID 2u
#define FIB_UPD_SRV6_ADD 1u
#define FIB_UPD_SRV6_DELETE 2u
#define FIB_UPD_SRV6_NAME_LEN 80u
#define FIB_UPD_SRV6_LEN (24u + 32u + FIB_UPD_SRV6_NAME_LEN)

/* Global flags. */
#define FIB_UPD_GFLAG_EOD 0x2u
#define FIB_UPD_GFLAG_CAUGHT_PARENT 0x8u
#define FIB_UPD_GFLAG_CHECK_START 0x10u
#define FIB_UPD_GFLAG_CHECK_END 0x20u
#define FIB_UPD_GFLAG_CHECK_DATA 0x40u

/* Route flag 1: the route is withdrawn. */
#define FIB_UPD_ROUTE_FLAG_WITHDRAW 0x1u

/* What a path carries that forwarding may only record. */
#define FIB_UPD_PATH_KIND_LABELLED 0x1u
#define FIB_UPD_PATH_KIND_SRV6 0x2u
#define FIB_UPD_PATH_KIND_NNH 0x4u
#define FIB_UPD_PATH_KIND_PW 0x8u

/* As many paths as a RIB table lets a route hold. */
#define FIB_UPD_MAX_PATHS 1024u
#define FIB_UPD_MAX_LABELS 16u
#define FIB_UPD_VERIFY_ENTRY_LEN 40u
#define FIB_UPD_ROUTE_FIXED 60u
#define FIB_UPD_PATH_FIXED 48u
#define FIB_UPD_MAX_LABEL_NBRS 16u
#define FIB_UPD_LABEL_NBR_LEN 20u

/* Optional sections of a route and of a path, present when their bit is
 * set (the encoder sets them from the fields). */
#define FIB_UPD_ROUTE_SEC_ENCAP_IDS 0x1u
#define FIB_UPD_ROUTE_SEC_AFT_TXN 0x2u
#define FIB_UPD_PATH_SEC_ENCAP_ID 0x1u
#define FIB_UPD_PATH_SEC_NNH 0x2u
#define FIB_UPD_PATH_SEC_SRV6_SIDS 0x4u
#define FIB_UPD_PATH_SEC_PW 0x8u
#define FIB_UPD_PATH_SEC_VIA_SID 0x10u
#define FIB_UPD_PATH_SEC_TUNNEL 0x20u
#define FIB_UPD_PATH_SEC_SL_ID 0x40u
#define FIB_UPD_PATH_SEC_SUBSCRIBER 0x80u
#define FIB_UPD_PATH_SEC_L2_XCID 0x100u
#define FIB_UPD_PATH_SEC_PNODE 0x200u
#define FIB_UPD_PATH_SEC_QNODE 0x400u
#define FIB_UPD_PATH_SEC_SRV6_END 0x800u
#define FIB_UPD_PATH_SEC_SRV6_ENCAP 0x1000u
#define FIB_UPD_PATH_SEC_IDS 0x2000u
#define FIB_UPD_PATH_SEC_VIA_AFT 0x4000u
#define FIB_UPD_PATH_SEC_ALL 0x7fffu
/* The sections the encoder sets from the path's fields alone. */
#define FIB_UPD_PATH_SEC_FROM_FIELDS (FIB_UPD_PATH_SEC_ENCAP_ID | FIB_UPD_PATH_SEC_IDS | FIB_UPD_PATH_SEC_VIA_AFT)

/* Next-next hops: 1 an IPv4 address, 2 an interface index. */
#define FIB_UPD_NNH_ADDR 1u
#define FIB_UPD_NNH_IFINDEX 2u
#define FIB_UPD_MAX_NNH 16u
#define FIB_UPD_MAX_SIDS 24u
/* Tunnel flag: the path carries an EVNI. */
#define FIB_UPD_TUNNEL_FLAG_EVNI 0x10u
/* Segment-list id types: 1 SRv6, 2 MPLS. */
#define FIB_UPD_SL_ID_SRV6 1u
#define FIB_UPD_SL_ID_MPLS 2u
/* SID format 2 is the micro-SID format "f3216". */
#define FIB_UPD_SID_FMT_F3216 2u

typedef struct fib_upd_buf {
    uint8_t *mem;
    size_t size;
    size_t used;
    uint32_t afi;
    uint32_t gflags;
    uint32_t count;
    int out_of_space;
    size_t last_table; /* offset of the last table record, 0 none */
} fib_upd_buf_t;

typedef struct fib_upd_path {
    uint32_t flags;
    uint32_t weight;
    uint32_t ifhandle;
    uint32_t nh_tableid;
    uint8_t nexthop[16];
    uint16_t path_id;
    uint16_t backup_id;
    uint32_t nhid;
    uint32_t stats_id;
    uint32_t grouping_id;
    uint32_t tunnel_id;
    uint32_t via_label;
    uint32_t recursion_len;
    uint8_t kinds;
    uint8_t nlabels;
    uint32_t labels[FIB_UPD_MAX_LABELS];
    int64_t encap_id; /* FIB encapsulation id, -2 none */
    /* An AFT next hop (or group) the path forwards through, in the VRF of
     * that id (0: none); such a path has no plain next hop. */
    uint32_t via_aft_vrf;
    uint32_t via_aft_type;
    uint64_t via_aft_id;
    /* The path's attribute chain; sec says which parts are set. */
    uint16_t sec;
    uint8_t nnnh;
    struct {
        uint32_t type;
        uint32_t value;
    } nnh[FIB_UPD_MAX_NNH];
    uint8_t nsids;
    uint32_t sid_fmt;
    uint8_t sids[FIB_UPD_MAX_SIDS][16];
    uint32_t pw_ac_ifh;
    uint32_t pw_xconnect_id;
    uint32_t pw_shg_id;
    uint32_t pw_bridge_id;
    uint8_t via_sid[16];
    uint32_t via_sid_rec_len;
    uint32_t tunnel_flags;
    uint32_t evni;
    uint64_t rtep_id;
    uint8_t tunnel_type;
    uint32_t sl_id_type;
    uint32_t sl_id;
    /* The path's VPN value where it names no out label: the subscriber
     * interface, or the layer-2 subscriber cross-connect id. */
    uint32_t subscriber_ifh;
    uint32_t l2_xconnect_id;
    /* Remote backups: the P node and the Q node. */
    uint8_t pnode[16];
    uint8_t qnode[16];
    /* The route's SRv6 endpoint behaviour and SID format, and the SRv6
     * encapsulation operation. */
    uint32_t srv6_end_op;
    uint32_t srv6_local_sid_fmt;
    uint32_t srv6_encap_op;
} fib_upd_path_t;

/* A neighbour labelled traffic for the route is accepted from. */
typedef struct fib_upd_label_nbr {
    uint32_t tableid;
    uint8_t addr[16];
} fib_upd_label_nbr_t;

typedef struct fib_upd_route {
    fib_upd_buf_t *buf;
    uint8_t prefix_len;
    uint8_t prefix[16];
    uint64_t version;
    uint32_t flags;
    uint32_t flags2;
    uint32_t ext_flags;
    uint32_t attr_id;
    uint32_t local_label;
    uint8_t label_type;
    uint8_t li_type;
    uint8_t traffic_index;
    uint8_t flow_tag;
    uint8_t fwd_class;
    uint8_t origin;
    uint8_t rr_disabled;
    uint8_t stats_type; /* statistics accounting type, 0 none */
    uint8_t iid_type;   /* 0 none, 1 large SID stack, 2 and 3 layer-2 */
    uint16_t qppb;
    uint64_t aft_txn_id; /* AFT transaction id, 0 none */
    /* FIB encapsulation ids of the prefix and of the path list, -2 none. */
    int64_t prefix_encap_id;
    int64_t pl_encap_id;
    uint8_t nlabel_nbrs;
    fib_upd_label_nbr_t label_nbrs[FIB_UPD_MAX_LABEL_NBRS];
    uint16_t npaths;
    fib_upd_path_t paths[FIB_UPD_MAX_PATHS];
} fib_upd_route_t;

/* Once per process; 0. */
int fib_upd_msg_encode_module_startup(void);

/* ---- buffers */

/* A buffer over caller memory (not owned); NULL when the memory cannot hold
 * the head or no handle can be allocated. Freed with _buffer_free. */
fib_upd_buf_t *fib_upd_msg_encode_buffer_init(void *mem, size_t size, uint32_t afi);
void fib_upd_msg_encode_buffer_free(fib_upd_buf_t *b);
void fib_upd_msg_encode_buffer_add_global_flag(fib_upd_buf_t *b, uint32_t flag);
uint32_t fib_upd_msg_encode_buffer_get_global_flags(const fib_upd_buf_t *b);
/* cb gets the flags present and returns flags to add. */
void fib_upd_msg_encode_buffer_conditional_add_global_flags_post_encode(fib_upd_buf_t *b,
                                                                        uint32_t (*cb)(uint32_t present, void *ctx),
                                                                        void *ctx);
size_t fib_upd_msg_encode_buffer_get_space_used(const fib_upd_buf_t *b);
uint32_t fib_upd_msg_encode_buffer_get_count(const fib_upd_buf_t *b);
/* Non-zero once a record was refused for want of room. */
int fib_upd_msg_encode_buffer_out_of_space(const fib_upd_buf_t *b);
/* Writes the head; the bytes to send. */
size_t fib_upd_msg_encode_buffer_bake_for_fundle(fib_upd_buf_t *b);
/* A record written in place: its body's room (0 when not even its head
 * fits), its body, and the commit of body_len bytes. */
size_t fib_upd_msg_encode_buffer_record_space(const fib_upd_buf_t *b);
uint8_t *fib_upd_msg_encode_buffer_record_body(fib_upd_buf_t *b);
void fib_upd_msg_encode_buffer_record_commit(fib_upd_buf_t *b, uint16_t type, size_t body_len);
/* One line on the buffer for the send trace (to out, at most n bytes). */
void fib_upd_msg_encode_trace_fundle_xmit(const fib_upd_buf_t *b, char *out, size_t n);

/* ---- messages: 0 when stored, -1 without room (nothing written). */
int fib_upd_msg_encode_table(fib_upd_buf_t *b, uint32_t tableid, uint32_t flags);
/* Adds flags to the last table record (none: nothing). */
void fib_upd_msg_encode_table_add_flags(fib_upd_buf_t *b, uint32_t flags);
/* A table's attribute (data NULL and len 0 with FIB_UPD_ATTR_DELETED) and
 * opaque data. */
int fib_upd_msg_encode_attribute(fib_upd_buf_t *b, uint32_t attr_id, uint32_t flags, const uint8_t *data,
                                 uint32_t len);
int fib_upd_msg_encode_opaque(fib_upd_buf_t *b, uint32_t type, uint32_t op, const uint8_t *key, uint32_t key_len,
                              const uint8_t *data, uint32_t data_len);
/* Non-zero when the attribute (type 0) or opaque message would fit the
 * buffer holding nothing but one table record. */
int fib_upd_msg_encode_opaque_fits_empty(const fib_upd_buf_t *b, uint32_t type, uint32_t key_len, uint32_t data_len);
/* count entries of 40 bytes each; the count is checked in 64 bits against
 * the room. */
int fib_upd_msg_encode_route_label_verify(fib_upd_buf_t *b, uint32_t scan_id, uint32_t count,
                                          const uint8_t *entries);

/* An SRv6 locator or SID (FIB_UPD_REC_SRV6). */
typedef struct fib_upd_srv6 {
    uint8_t object; /* FIB_UPD_SRV6_LOCATOR or _SID */
    uint8_t op;     /* FIB_UPD_SRV6_ADD or _DELETE */
    uint8_t prefix_len;
    uint8_t operational;
    uint32_t locator_id;
    uint32_t function;
    uint32_t format;
    uint32_t behavior;
    uint32_t algorithm;
    uint8_t prefix[16];
    uint8_t adjacency[16];
    char name[FIB_UPD_SRV6_NAME_LEN];
} fib_upd_srv6_t;
/* 0, or -1 without room or for a record that is not one (object or
 * operation unknown, prefix length above 128, name not ended). */
int fib_upd_msg_encode_srv6(fib_upd_buf_t *b, const fib_upd_srv6_t *s);

/* A route handle (zeroed, unbound); NULL without memory. */
fib_upd_route_t *fib_upd_msg_encode_route_alloc(void);
void fib_upd_msg_encode_route_free(fib_upd_route_t *r);
/* Clears the route and binds it to a buffer. */
void fib_upd_msg_encode_route_init(fib_upd_route_t *r, fib_upd_buf_t *b);
void fib_upd_msg_encode_route_set_prefix(fib_upd_route_t *r, const uint8_t *prefix, uint8_t len);
void fib_upd_msg_encode_route_set_version(fib_upd_route_t *r, uint64_t version);
void fib_upd_msg_encode_route_add_flags(fib_upd_route_t *r, uint32_t flags);
void fib_upd_msg_encode_route_add_flags2(fib_upd_route_t *r, uint32_t flags);
void fib_upd_msg_encode_route_add_ext_flags(fib_upd_route_t *r, uint32_t flags);
void fib_upd_msg_encode_route_set_li_type(fib_upd_route_t *r, uint8_t type);
void fib_upd_msg_encode_route_set_stats_type(fib_upd_route_t *r, uint8_t type);
/* 1 disables round-robin over the route's paths. */
void fib_upd_msg_encode_route_set_rr_disabled(fib_upd_route_t *r, uint8_t disabled);
void fib_upd_msg_encode_route_set_iid_type(fib_upd_route_t *r, uint8_t type);
void fib_upd_msg_encode_route_set_aft_txn_id(fib_upd_route_t *r, uint64_t id);
/* The forwarding code of the protocol the route came from (0 none). */
void fib_upd_msg_encode_route_set_origin(fib_upd_route_t *r, uint8_t code);
/* Path index, or -1 when the route holds FIB_UPD_MAX_PATHS already. The
 * new path is clear but for its label, NNH and SID entries, which only
 * their counts (0) make valid. */
int fib_upd_msg_encode_route_add_path(fib_upd_route_t *r);
/* -1 when the route holds FIB_UPD_MAX_LABEL_NBRS already. */
int fib_upd_msg_encode_route_add_label_nbr(fib_upd_route_t *r, uint32_t tableid, const uint8_t *addr);
/* -1 when n exceeds FIB_UPD_MAX_LABELS (nothing set). */
int fib_upd_msg_encode_path_set_labels(fib_upd_path_t *p, uint32_t n, const uint32_t *labels);
/* The path's attribute chain. An NNH beyond FIB_UPD_MAX_NNH and more SIDs
 * than FIB_UPD_MAX_SIDS are refused (-1, nothing set). */
int fib_upd_msg_encode_path_add_nnh(fib_upd_path_t *p, uint32_t type, uint32_t value);
int fib_upd_msg_encode_path_set_srv6_sids(fib_upd_path_t *p, uint32_t n, const uint8_t (*sids)[16]);
/* The SID format of the path's SID list (sent with the list). */
void fib_upd_msg_encode_path_set_srv6_sid_format(fib_upd_path_t *p, uint32_t fmt);
void fib_upd_msg_encode_path_set_pw(fib_upd_path_t *p, uint32_t ac_ifh, uint32_t xconnect_id, uint32_t shg_id,
                                    uint32_t bridge_id);
void fib_upd_msg_encode_path_set_via_srv6_sid(fib_upd_path_t *p, const uint8_t *sid, uint32_t rec_len);
void fib_upd_msg_encode_path_set_tunnel(fib_upd_path_t *p, uint32_t flags, uint32_t evni, uint64_t rtep_id,
                                        uint8_t type);
/* A segment-list id of the SRv6 type marks the path as SRv6. */
void fib_upd_msg_encode_path_set_sl_id(fib_upd_path_t *p, uint32_t type, uint32_t id);
/* The VPN value of a path that carries no out label. */
void fib_upd_msg_encode_path_set_subscriber_intf(fib_upd_path_t *p, uint32_t ifh);
void fib_upd_msg_encode_path_set_l2_subscriber_xcid(fib_upd_path_t *p, uint32_t id);
/* The first and second remote backups. */
void fib_upd_msg_encode_path_set_pnode(fib_upd_path_t *p, const uint8_t *addr);
void fib_upd_msg_encode_path_set_qnode(fib_upd_path_t *p, const uint8_t *addr);
/* The endpoint behaviour and SID format of an SRv6 local SID route (one
 * section: either setter adds it). */
void fib_upd_msg_encode_path_set_srv6_end_op(fib_upd_path_t *p, uint32_t op);
void fib_upd_msg_encode_path_set_srv6_local_sid_format(fib_upd_path_t *p, uint32_t fmt);
void fib_upd_msg_encode_path_set_srv6_encap_op(fib_upd_path_t *p, uint32_t op);
/* Marks the path as one forwarding records as SRv6. */
void fib_upd_msg_encode_path_set_srv6(fib_upd_path_t *p);
/* Encapsulation ids (-2 none, the value after route init and path add). */
void fib_upd_msg_encode_route_set_prefix_encap_id(fib_upd_route_t *r, int64_t id);
void fib_upd_msg_encode_route_set_pl_encap_id(fib_upd_route_t *r, int64_t id);
void fib_upd_msg_encode_path_set_encap_id(fib_upd_path_t *p, int64_t id);
/* Stores the route in its buffer: 0, or -1 without room. */
int fib_upd_msg_encode_route_encode(fib_upd_route_t *r);
/* Bytes the route takes as a record body. */
size_t fib_upd_msg_encode_route_size(const fib_upd_route_t *r);
/* Non-zero when the route would fit the buffer holding nothing but one
 * table record: a route refused by such a buffer never goes. */
int fib_upd_msg_encode_route_fits_empty(const fib_upd_route_t *r);

/* ---- decoder (input from outside: every length checked) */

typedef struct fib_upd_head {
    uint32_t afi;
    uint32_t gflags;
    uint32_t count;
} fib_upd_head_t;

typedef struct fib_upd_rec {
    uint16_t type;
    uint16_t flags;
    uint32_t len;
    const uint8_t *body;
} fib_upd_rec_t;

/* 0 or -1. */
int fib_upd_msg_decode_head(plat_cursor *c, fib_upd_head_t *h);
/* 0 a record, 1 at the end (nothing left), -1 malformed. */
int fib_upd_msg_decode_next(plat_cursor *c, fib_upd_rec_t *rec);
int fib_upd_msg_decode_table(const fib_upd_rec_t *rec, uint32_t *tableid, uint32_t *flags);
int fib_upd_msg_decode_route(const fib_upd_rec_t *rec, fib_upd_route_t *r);
/* *entries points into the record. */
int fib_upd_msg_decode_label_verify(const fib_upd_rec_t *rec, uint32_t *scan_id, uint32_t *count,
                                    const uint8_t **entries);
/* data and key point into the record. */
int fib_upd_msg_decode_attribute(const fib_upd_rec_t *rec, uint32_t *attr_id, uint32_t *flags, const uint8_t **data,
                                 uint32_t *len);
int fib_upd_msg_decode_opaque(const fib_upd_rec_t *rec, uint32_t *type, uint32_t *op, const uint8_t **key,
                              uint32_t *key_len, const uint8_t **data, uint32_t *data_len);
int fib_upd_msg_decode_srv6(const fib_upd_rec_t *rec, fib_upd_srv6_t *s);
/* Walks a whole buffer: 0 when every record is well formed and the count
 * matches the head, else -1. */
int fib_upd_msg_decode_check(const uint8_t *buf, size_t len);

#ifdef __cplusplus
}
#endif

#endif
