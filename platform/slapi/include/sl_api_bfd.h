/*
 * sl_api BFD: the client's BFD registration, IPv4 and IPv6 sessions, their
 * states and the session-event subscription of the service-layer library
 * stand-in. Included by sl_api.h; batches follow its rules.
 *
 * Registration opcodes of sl_api_bfd_reg_batch_process: 1 register,
 * 2 unregister (drops the family's sessions), 3 end of file, 4 subscribe to
 * the family's session events, 5 unsubscribe. A subscription's reply (an
 * entry of event kind 2) and its events (entries of kind 1, one session
 * each) come through the callback and correlator of the subscribe call
 * until an unsubscribe or a newer subscription of the family.
 *
 * Sessions live in memory; their states change only through the control
 * socket ("bfd ..."), as no packets are exchanged here.
 */
#ifndef SL_API_BFD_H
#define SL_API_BFD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sl_api_bfd_reg_s *sl_api_bfd_reg_t;
typedef struct sl_api_bfd_s *sl_api_bfd_t;
typedef struct sl_api_bfd_stats_s *sl_api_bfd_stats_t;
typedef uint32_t sl_api_bfd_reg_op_t;
typedef uint32_t sl_api_bfd_session_type_t;      /* 1 single hop, 2 multi hop */
typedef uint32_t sl_api_bfd_event_notif_type_t; /* 1 session state, 2 subscribe reply */

enum {
    SL_API_BFD_MAX_PER_BATCH = 1024,
    SL_API_BFD_MIN_TX_SINGLE = 15000,
    SL_API_BFD_MIN_TX_MULTI = 50000,
    SL_API_BFD_MIN_MULT = 3,
    SL_API_RPC_BFD_TOO_MANY_BFD_SESSIONS = 24577,
    SL_API_RPC_BFD_V4_NOT_REGISTERED = 24582,
    SL_API_RPC_BFD_V6_NOT_REGISTERED = 24583,
    SL_API_BFD_INTF_NAME_TOOLONG = 28673,
    SL_API_BFD_INTF_NOT_FOUND = 28674,
    SL_API_BFD_INTF_NAME_MISSING = 28676,
    SL_API_BFD_INVALID_NBR = 28678,
    SL_API_BFD_VRF_NAME_TOOLONG = 28679,
    SL_API_BFD_BAD_PARAMETER = 28680,
    SL_API_BFD_VRF_NOT_FOUND = 28682,
    SL_API_BFD_INVALID_PREFIX_SIZE = 28683,
    SL_API_BFD_INVALID_SESSION_TYPE = 28684,
    SL_API_BFD_SESSION_NOT_FOUND = 28686,
    SL_API_BFD_SESSION_EXISTS = 28687,
};

sl_api_bfd_reg_t sl_api_bfd_reg_ctor(sl_api_errcode_t *err);
void sl_api_bfd_reg_dtor(sl_api_bfd_reg_t reg);
sl_api_errcode_t sl_api_bfd_reg_set_opcode(sl_api_bfd_reg_t reg, sl_api_bfd_reg_op_t op);
sl_api_batch_t sl_api_bfd_reg_batch_ctor(sl_api_errcode_t *err);
void sl_api_bfd_reg_batch_dtor(sl_api_batch_t batch);
sl_api_errcode_t sl_api_bfd_reg_batch_set_object(sl_api_batch_t batch, sl_api_bfd_reg_t reg);
sl_api_errcode_t sl_api_bfd_reg_batch_process(sl_api_batch_t batch, sl_api_afi_t afi, sl_api_batch_cb_t cb,
                                              uint64_t ctx);

sl_api_errcode_t sl_api_max_bfds_per_batch(uint32_t *v);
sl_api_errcode_t sl_api_get_min_tx_interval(sl_api_bfd_session_type_t type, uint32_t *v);
sl_api_errcode_t sl_api_get_min_detect_multplr(sl_api_bfd_session_type_t type, uint32_t *v);

sl_api_batch_t sl_api_bfd_global_stats_batch_ctor(uint32_t flags, sl_api_errcode_t *err);
void sl_api_bfd_global_stats_batch_dtor(sl_api_batch_t batch);
sl_api_errcode_t sl_api_bfd_get_global_stats(sl_api_batch_t batch, sl_api_afi_t afi, sl_api_batch_cb_t cb,
                                             uint64_t ctx);
sl_api_errcode_t sl_api_bfd_global_stats_batch_get_stats_count(sl_api_batch_t batch, uint32_t *count);
sl_api_bfd_stats_t sl_api_bfd_global_stats_batch_get_stats(sl_api_batch_t batch, uint32_t idx, sl_api_errcode_t *err);
sl_api_errcode_t sl_api_bfd_global_stats_get_bfd_count(sl_api_bfd_stats_t stats, uint32_t *count);
sl_api_errcode_t sl_api_bfd_global_stats_get_sequence_num(sl_api_bfd_stats_t stats, uint64_t *seq);

sl_api_batch_t sl_api_bfd_batch_ctor(uint32_t count, sl_api_errcode_t *err);
void sl_api_bfd_batch_dtor(sl_api_batch_t batch);
sl_api_bfd_t sl_api_bfd_ctor(sl_api_errcode_t *err);
void sl_api_bfd_dtor(sl_api_bfd_t bfd);
sl_api_errcode_t sl_api_bfd_set_ipv4_nbr(sl_api_bfd_t bfd, uint32_t addr);
sl_api_errcode_t sl_api_bfd_set_ipv4_src(sl_api_bfd_t bfd, uint32_t addr);
sl_api_errcode_t sl_api_bfd_set_ipv6_nbr(sl_api_bfd_t bfd, const uint8_t *addr, uint32_t size);
sl_api_errcode_t sl_api_bfd_set_ipv6_src(sl_api_bfd_t bfd, const uint8_t *addr, uint32_t size);
/* A null name clears it. */
sl_api_errcode_t sl_api_bfd_set_interface_name(sl_api_bfd_t bfd, const char *name);
sl_api_errcode_t sl_api_bfd_set_vrf_name(sl_api_bfd_t bfd, const char *name);
sl_api_errcode_t sl_api_bfd_set_session_type(sl_api_bfd_t bfd, sl_api_bfd_session_type_t type);
sl_api_errcode_t sl_api_bfd_set_tx_intrvl_usec(sl_api_bfd_t bfd, uint32_t usec);
sl_api_errcode_t sl_api_bfd_set_detect_mult(sl_api_bfd_t bfd, uint32_t mult);
sl_api_errcode_t sl_api_bfd_set_sequence_num(sl_api_bfd_t bfd, uint64_t seq);
sl_api_errcode_t sl_api_bfd_batch_set_bfd(sl_api_batch_t batch, sl_api_bfd_t bfd, sl_api_errcode_t err);
sl_api_errcode_t sl_api_bfd_batch_bfd_add(sl_api_batch_t batch, sl_api_afi_t afi, sl_api_batch_cb_t cb, uint64_t ctx);
sl_api_errcode_t sl_api_bfd_batch_bfd_update(sl_api_batch_t batch, sl_api_afi_t afi, sl_api_batch_cb_t cb,
                                             uint64_t ctx);
sl_api_errcode_t sl_api_bfd_batch_bfd_delete(sl_api_batch_t batch, sl_api_afi_t afi, sl_api_batch_cb_t cb,
                                             uint64_t ctx);
/* Up to count sessions (0: the batch maximum) in key order from the first
 * element's key on (after it with get_next); an element without key (no
 * session type) reads from the start. */
sl_api_errcode_t sl_api_bfd_batch_bfd_get(sl_api_batch_t batch, sl_api_afi_t afi, uint32_t count, uint8_t get_next,
                                          sl_api_batch_cb_t cb, uint64_t ctx);
sl_api_errcode_t sl_api_bfd_batch_get_eof(sl_api_batch_t batch, uint8_t *eof);
sl_api_errcode_t sl_api_bfd_batch_get_bfd_count(sl_api_batch_t batch, uint32_t *count);
sl_api_bfd_t sl_api_bfd_batch_get_bfd(sl_api_batch_t batch, uint32_t idx, sl_api_errcode_t *err);
sl_api_errcode_t sl_api_bfd_get_op_result(sl_api_bfd_t bfd, sl_api_errcode_t *result);
sl_api_errcode_t sl_api_bfd_event_get_notif_type(sl_api_bfd_t bfd, sl_api_bfd_event_notif_type_t *type);
/* SL_API_BFD_VRF_NOT_FOUND / SL_API_BFD_INTF_NOT_FOUND when not set. */
sl_api_errcode_t sl_api_bfd_get_vrf_name(sl_api_bfd_t bfd, char *buf, uint32_t size);
sl_api_errcode_t sl_api_bfd_get_interface_name(sl_api_bfd_t bfd, char *buf, uint32_t size);
sl_api_errcode_t sl_api_bfd_get_ipv4_nbr(sl_api_bfd_t bfd, uint32_t *addr);
sl_api_errcode_t sl_api_bfd_get_ipv4_src(sl_api_bfd_t bfd, uint32_t *addr);
sl_api_errcode_t sl_api_bfd_get_ipv6_nbr(sl_api_bfd_t bfd, uint8_t *buf, uint32_t size);
sl_api_errcode_t sl_api_bfd_get_ipv6_src(sl_api_bfd_t bfd, uint8_t *buf, uint32_t size);
sl_api_errcode_t sl_api_bfd_get_session_type(sl_api_bfd_t bfd, uint32_t *type);
/* State: 1 up, 2 down, 3 neighbour unconfigured; diagnostic 0-8. */
sl_api_errcode_t sl_api_bfd_get_state(sl_api_bfd_t bfd, uint32_t *state);
sl_api_errcode_t sl_api_bfd_get_diag(sl_api_bfd_t bfd, uint32_t *diag);
sl_api_errcode_t sl_api_bfd_get_sequence_num(sl_api_bfd_t bfd, uint64_t *seq);
sl_api_errcode_t sl_api_bfd_get_tx_intrvl_usec(sl_api_bfd_t bfd, uint32_t *usec);
sl_api_errcode_t sl_api_bfd_get_detect_mult(sl_api_bfd_t bfd, uint32_t *mult);

#ifdef __cplusplus
}
#endif

#endif
