/*
 * sl_api gRIBI calls: forwarding-table (AFT) objects programmed by gRIBI
 * clients: next hops, next-hop groups and IPv4/IPv6 entries, kept per
 * network instance with their references (an object still referenced by
 * another is not deleted).
 *
 * Route kinds (sl_api_route_ctor's second argument): 4 next hop (one path),
 * 5 next-hop group (count = members), 6 IPv4 entry and 7 IPv6 entry (one
 * path: the group reference).
 *
 * Programming: sl_api_aft_route_batch_gribi_rib_mr answers twice through
 * two callbacks: the acceptance callback (no batch, code 0 when taken),
 * then the response callback with the batch, each route carrying its
 * result (RIB programmed, or the refusal). With the RIB-and-FIB ack type a
 * second response batch follows with the FIB result of every programmed
 * route; this stand-in has no FIB feedback, so the FIB result follows the
 * RIB result (traced as such).
 */
#ifndef SL_API_GRIBI_H
#define SL_API_GRIBI_H

#include "sl_api.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t sl_api_obj_op_t;     /* 1 add, 2 update, 3 delete */
typedef uint32_t sl_api_encap_t;      /* 0 none, 2 MPLS, 3 IPv4, 4 IPv6, 5 GRE, 6 invalid */
typedef uint32_t sl_api_ack_type_t;   /* 1 RIB, 2 RIB and FIB */
typedef uint32_t sl_api_ack_status_t; /* 1 programmed, 2 not programmed */
typedef uint32_t sl_vertical_e;       /* 0 gRIBI */
typedef struct sl_api_nhg_nh_s *sl_api_nhg_nh_t;

enum {
    SL_API_ROUTE_TYPE_NH = 4,
    SL_API_ROUTE_TYPE_NHG = 5,
    SL_API_ROUTE_TYPE_IPV4_ENTRY = 6,
    SL_API_ROUTE_TYPE_IPV6_ENTRY = 7,
};

enum {
    SL_API_EAGAIN = 2,
    SL_API_OTHER_AFI = 0x100002,        /* the path holds the other address family */
    SL_API_AFT_NOT_FOUND = 0x100030,    /* replace or delete of an object that does not exist */
    SL_API_AFT_MISSING_REF = 0x100031,  /* a referenced next hop or group does not exist */
    SL_API_AFT_CANCELLED = 0x100032,    /* dropped: another client became primary */
    SL_API_AFT_NO_VALUE = 0x100033,     /* the object has no such value */
    SL_API_AFT_BAD_OBJECT = 0x100034,   /* the object lacks its key or is of another kind */
    SL_API_AFT_REFERENCED = 0x100037,   /* still referenced: kept */
    SL_API_RIB_PROGRAMMED = 0x100029,
    SL_API_FIB_PROGRAMMED = 0x10002A,
    SL_API_AFT_NO_SUCH_VRF = 0x10003B,
    SL_API_FIB_FAILED = 0x10003C,
    SL_API_AFT_NO_METADATA = 0x10003F,
    SL_API_AFT_RIB_CANNOT_HOLD = 0x100040, /* RIB mode: the RIB has no place for a part of the object */
};

#define SL_API_AFT_METADATA_MAX 16

typedef void (*sl_api_gribi_cb_t)(sl_api_batch_t batch, sl_api_errcode_t err, uint64_t ctx);

/* Readiness callback of a vertical; told the current state at once. */
sl_api_errcode_t sl_api_service_ready_cb_set(sl_vertical_e vertical, sl_api_service_cb_t cb);
/* Text of a code; never null. */
const char *sl_api_errcode_to_string(sl_api_errcode_t err);
sl_api_errcode_t sl_api_check_ack_type_supported(sl_api_ack_type_t ack);

/* ---- objects ---- */
sl_api_errcode_t sl_api_route_set_aft_id(sl_api_route_t route, uint64_t id);
sl_api_errcode_t sl_api_route_set_backup_nhg_id(sl_api_route_t route, uint64_t id);
sl_api_errcode_t sl_api_route_set_ipv4entry_prefix(sl_api_route_t route, uint32_t addr, uint32_t len);
sl_api_errcode_t sl_api_route_set_ipv6entry_prefix(sl_api_route_t route, const uint8_t *addr, uint32_t size,
                                                   uint32_t len);
/* At most SL_API_AFT_METADATA_MAX bytes; (null, 0) sets empty metadata. */
sl_api_errcode_t sl_api_route_set_metadata(sl_api_route_t route, const uint8_t *buf, uint32_t len);
sl_api_nhg_nh_t sl_api_route_get_nhg_nh(sl_api_route_t route, uint16_t idx, sl_api_errcode_t *err);
sl_api_errcode_t sl_api_nhg_nh_set_aft_id(sl_api_nhg_nh_t nh, uint64_t id);
sl_api_errcode_t sl_api_nhg_nh_set_weight(sl_api_nhg_nh_t nh, uint64_t weight);
sl_api_errcode_t sl_api_path_set_aft_id(sl_api_path_t path, uint64_t id);
sl_api_errcode_t sl_api_path_set_decap_type(sl_api_path_t path, sl_api_encap_t v);
sl_api_errcode_t sl_api_path_set_ipv4_encap(sl_api_path_t path, uint32_t src, uint32_t dst);
sl_api_errcode_t sl_api_path_set_ipv6_encap(sl_api_path_t path, const uint8_t *src, uint32_t src_size,
                                            const uint8_t *dst, uint32_t dst_size);
/* Exactly 6 bytes. */
sl_api_errcode_t sl_api_path_set_nh_mac(sl_api_path_t path, const uint8_t *mac, uint32_t len);

sl_api_errcode_t sl_api_route_get_type(sl_api_route_t route, sl_api_route_type_t *type);
sl_api_errcode_t sl_api_route_get_rib_fib_status(sl_api_route_t route, sl_api_ack_status_t *rib,
                                                 sl_api_ack_status_t *fib);
sl_api_errcode_t sl_api_route_get_aft_id(sl_api_route_t route, uint64_t *id);
sl_api_errcode_t sl_api_route_get_backup_nhg_id(sl_api_route_t route, uint64_t *id);
sl_api_errcode_t sl_api_route_get_metadata(sl_api_route_t route, uint8_t *buf, uint32_t size, uint32_t *len);
sl_api_errcode_t sl_api_route_get_err_string(sl_api_route_t route, char *buf, uint32_t size);
sl_api_errcode_t sl_api_route_get_vrf_name(sl_api_route_t route, char *buf, uint32_t size);
sl_api_errcode_t sl_api_path_get_aft_id(sl_api_path_t path, uint64_t *id);
sl_api_errcode_t sl_api_path_get_decap_type(sl_api_path_t path, sl_api_encap_t *v);
sl_api_errcode_t sl_api_path_get_ipv4_encap(sl_api_path_t path, uint32_t *src, uint32_t *dst);
sl_api_errcode_t sl_api_path_get_ipv6_encap(sl_api_path_t path, uint8_t *src, uint32_t src_size, uint8_t *dst,
                                            uint32_t dst_size);
sl_api_errcode_t sl_api_path_get_nh_mac(sl_api_path_t path, uint8_t *buf, uint32_t size);
sl_api_errcode_t sl_api_nhg_nh_get_aft_id(sl_api_nhg_nh_t nh, uint64_t *id);
sl_api_errcode_t sl_api_nhg_nh_get_weight(sl_api_nhg_nh_t nh, uint32_t *weight);

/* ---- batches ---- */
/* A batch made by sl_api_route_batch_ctor with no name; each route placed
 * with its own network instance and operation id. */
sl_api_errcode_t sl_api_aft_route_batch_gribi_rib_mr(sl_api_batch_t batch, uint64_t ctx, sl_api_ack_type_t ack,
                                                     sl_api_gribi_cb_t resp_cb, sl_api_gribi_cb_t sync_cb);
/* Operations pushed before this call and not yet done fail with
 * SL_API_AFT_CANCELLED. */
void sl_api_route_batch_gribi_cancel_operations(void);
/* One page of objects of one kind: of instance vrf after the resume route
 * (vrf_next 0), or the first page of the instance after vrf (the first
 * instance when vrf is null) (vrf_next 1). The library takes the resume
 * route. Answers SL_API_AFT_NO_SUCH_VRF for an unknown named instance; a
 * batch with vrf_eof set when no instance follows. */
sl_api_errcode_t sl_api_route_batch_gribi_route_get(const char *vrf, uint32_t type, uint8_t vrf_next,
                                                    uint8_t first, sl_api_route_t resume, sl_api_gribi_cb_t cb,
                                                    uint64_t ctx);
sl_api_errcode_t sl_api_route_batch_get_vrf_eof(sl_api_batch_t batch, uint8_t *eof);
sl_api_route_t sl_api_route_batch_detach_route(sl_api_batch_t batch, uint32_t idx, sl_api_errcode_t *err);
/* Deletes every object of an instance (or of all, all = 1). Answers 0, or
 * SL_API_SOME_ERR with one route per object kept because it is still
 * referenced from another instance (result SL_API_AFT_REFERENCED), or
 * SL_API_AFT_NO_SUCH_VRF. */
sl_api_errcode_t sl_api_route_batch_gribi_route_flush(const char *vrf, uint8_t all, sl_api_gribi_cb_t cb,
                                                      uint64_t ctx);

#ifdef __cplusplus
}
#endif

#endif
