/*
 * sl_api: the service-layer server library (stand-in).
 *
 * Holds the service-layer state behind the daemon's service-layer services:
 * client sessions, VRF registrations, IPv4 and IPv6 routes, route
 * notifications and interface registrations. Every call returns a 32-bit
 * code: 0, or a value of the service layer's error numbering (SLErrno).
 *
 * Batches: a constructor returns a batch; objects made by their own
 * constructors are attached to it and then belong to it. A process, get,
 * enable or register call takes the batch and returns at once; when it
 * returns 0 the library owns the batch until it hands it back, once, through
 * the callback given, on one of its own threads, with the correlator given.
 * The receiver frees it with the destructor of its family. A call that
 * returns non-zero leaves the batch with the caller and calls back nothing.
 *
 * This stand-in keeps its state in memory (routes are indexed per address
 * family and VRF). A control socket under the runtime root
 * ("/dev/slapi/ctl", see slapi_ctl) lets another process set interface
 * states, delay, drop or fail answers (or send them without their batch)
 * and flip readiness.
 *
 * Threads: callbacks run on the library's worker thread, one at a time and
 * in the order of the calls that caused them.
 */
#ifndef SL_API_H
#define SL_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t sl_api_errcode_t;
typedef uint32_t sl_api_afi_t;        /* 1 IPv4, 2 IPv6 */
typedef uint32_t sl_api_route_type_t; /* 1 IPv4, 2 IPv6 */

/* Codes the library answers with (the service layer's error numbering). */
enum {
    SL_API_OK = 0,
    SL_API_NOT_CONNECTED = 1,
    SL_API_ENOMEM = 3,
    SL_API_EINVAL = 5,
    SL_API_NOT_AVAILABLE = 7,
    SL_API_SOME_ERR = 10,
    SL_API_INIT_STATE_CLEAR = 0x501,
    SL_API_INIT_STATE_READY = 0x502,
    SL_API_INIT_UNSUPPORTED_VER = 0x503,
    SL_API_RPC_VRF_TOO_MANY_VRF_REG_MSGS = 4097,
    SL_API_VRF_NAME_TOOLONG = 8193,
    SL_API_VRF_NOT_FOUND = 8194,
    SL_API_VRF_REG_INVALID_ADMIN_DISTANCE = 8196,
    SL_API_VRF_REG_VRF_NAME_MISSING = 8201,
    SL_API_RPC_ROUTE_TOO_MANY_ROUTES = 12289,
    SL_API_RPC_ROUTE_VRF_NAME_TOOLONG = 12290,
    SL_API_RPC_ROUTE_VRF_TABLE_NOT_REGISTERED = 12293,
    SL_API_RPC_ROUTE_VRF_NAME_MISSING = 12294,
    SL_API_RPC_ROUTE_NOTIF_SRC_PROTO_TOOLONG = 12297,
    SL_API_RPC_ROUTE_NOTIF_SRC_PROTO_TAG_TOOLONG = 12298,
    SL_API_ROUTE_ADD_NO_PATHS = 16385,
    SL_API_ROUTE_UPDATE_NO_PATHS = 16386,
    SL_API_ROUTE_INVALID_PREFIX_LEN = 16387,
    SL_API_ROUTE_INVALID_ADMIN_DISTANCE = 16388,
    SL_API_ROUTE_INVALID_NUM_PATHS = 16389,
    SL_API_ROUTE_INVALID_PREFIX_SZ = 16390,
    SL_API_ROUTE_EEXIST = 16396,
    SL_API_ROUTE_HOST_BITS_SET = 16397,
    SL_API_ROUTE_TOOMANY_PRIMARY_PATHS = 16400,
    SL_API_PATH_INVALID_LABEL_COUNT = 20483,
    SL_API_PATH_INVALID_ID = 20484,
    SL_API_PATH_VRF_NAME_TOOLONG = 20485,
    SL_API_PATH_NH_INTF_NAME_TOOLONG = 20486,
    SL_API_PATH_NH_INVALID_ADDR_SZ = 20487,
    SL_API_PATH_INVALID_REMOTE_ADDR_COUNT = 20490,
    SL_API_PATH_REMOTE_ADDR_INVALID_SZ = 20491,
    SL_API_PATH_PRIMARY_ID_REPEATED = 20495,
    SL_API_PATH_ROUTER_MAC_ADDR_INVALID_SZ = 20502,
    SL_API_RPC_INTF_TOO_MANY_INTERFACES = 53249,
    SL_API_RPC_INTF_API_CLIENT_NOT_REGISTERED = 53251,
    SL_API_INTF_INTERFACE_NAME_MISSING = 57345,
    SL_API_INTF_INTERFACE_NAME_TOOLONG = 57346,
    SL_API_INTF_INTERFACE_NOT_FOUND = 57351,
    SL_API_INTERNAL = 0x100000,
    SL_API_NO_VRF_NAME = 0x100005,  /* path VRF-name read: the path has none */
    SL_API_NO_INTERFACE = 0x100008, /* path interface read: the path has none */
};

/* Version of the service-layer API this library serves. */
#define SL_API_MAJOR_VERSION 0
#define SL_API_MINOR_VERSION 5
#define SL_API_SUB_VERSION 0

/* Handles. Batches of every family share one handle type. */
typedef struct sl_api_batch_s *sl_api_batch_t;
typedef struct sl_api_route_s *sl_api_route_t;
typedef struct sl_api_path_s *sl_api_path_t;
typedef struct sl_api_vrf_reg_s *sl_api_vrf_reg_t;
typedef struct sl_api_intf_s *sl_api_intf_t;
typedef struct sl_api_stats_s *sl_api_stats_t;
typedef struct sl_api_client_init_msg_s *sl_api_client_init_msg_t;

/* Callbacks, called on the library's thread. */
typedef uint8_t (*sl_api_service_cb_t)(uint32_t status);
typedef void (*sl_api_batch_cb_t)(sl_api_batch_t batch, sl_api_errcode_t err, uint64_t correlator);
typedef void (*sl_api_client_init_cb_t)(sl_api_errcode_t err, uint64_t correlator);
typedef void (*sl_api_fatal_nfn_cb_t)(sl_api_batch_t batch, sl_api_errcode_t err);

typedef struct {
    uint32_t distinguisher_instance;
    char distinguisher_name[12];
} sl_api_extended_init_params_t;

typedef struct {
    sl_api_service_cb_t service_cb;
    void *replay_rib_cb;
    uint64_t context;
    sl_api_extended_init_params_t ext_init;
} sl_api_init_params_t;

/* ---- start, readiness, role, traces ---- */

/* Starts the library's threads; the service callback then reports 0 (up)
 * or non-zero (down) on every change. A second call answers 0 and changes
 * nothing. */
sl_api_errcode_t sl_api_init(const sl_api_init_params_t *params);
/* 0 when batches are taken, else SL_API_NOT_AVAILABLE. */
sl_api_errcode_t sl_api_is_server_ready(void);
/* Node role: the standby's library reports itself down. */
sl_api_errcode_t sl_api_set_active(void);
sl_api_errcode_t sl_api_set_standby(void);
/* Counts one wait of the caller that ran out. */
void sl_api_handle_timeout(void);
/* Number of sl_api_handle_timeout calls so far. */
uint64_t sl_api_timeout_count(void);
/* Trace lines into the library's trace buffer "sl_api"; texts are copied. */
void sl_api_vorrik(const char *text, int flags);
void sl_api_route_err_trace(const char *text, sl_api_errcode_t err);
void sl_api_route_evt_trace(const char *text);

/* ---- client session ---- */
sl_api_client_init_msg_t sl_api_client_init_msg_ctor(uint32_t flags, sl_api_errcode_t *err);
void sl_api_client_init_msg_dtor(sl_api_client_init_msg_t msg);
sl_api_errcode_t sl_api_client_init_msg_set_version(sl_api_client_init_msg_t msg, uint32_t major, uint32_t minor,
                                                    uint32_t sub);
sl_api_errcode_t sl_api_client_init_msg_set_fatal_nfn_cb(sl_api_client_init_msg_t msg, sl_api_fatal_nfn_cb_t cb);
/* On 0 the library keeps msg and answers once through cb; the answer is
 * SL_API_INIT_STATE_CLEAR (no earlier client), SL_API_INIT_STATE_READY (state
 * of an earlier client kept) or SL_API_INIT_UNSUPPORTED_VER. */
sl_api_errcode_t sl_api_client_init(sl_api_client_init_msg_t msg, sl_api_client_init_cb_t cb, uint64_t correlator);
/* The client left (its init stream ended with no newer one): each VRF it
 * registered is unregistered, its routes with it, once the VRF's purge
 * interval has passed, unless a client registers that VRF again first; the
 * MPLS registration, its label blocks and incoming labels likewise after the
 * MPLS purge interval, and the L2 registration, its bridge domains and routes
 * after the L2 purge interval (the library's own: "l2 purge SECONDS"). */
sl_api_errcode_t sl_api_client_unreg(void);
sl_api_errcode_t sl_api_get_server_version(uint32_t *major, uint32_t *minor, uint32_t *sub);

/* ---- limits ---- */
sl_api_errcode_t sl_api_max_vrf_name_len(uint32_t *v);
sl_api_errcode_t sl_api_max_interface_name_len(uint32_t *v);
sl_api_errcode_t sl_api_max_paths(uint32_t *v);
sl_api_errcode_t sl_api_max_primary_paths(uint32_t *v);
sl_api_errcode_t sl_api_max_backup_paths(uint32_t *v);
sl_api_errcode_t sl_api_max_path_labels(uint32_t *v);
sl_api_errcode_t sl_api_primary_path_id_range(uint32_t *min, uint32_t *max);
sl_api_errcode_t sl_api_pure_backup_path_id_range(uint32_t *min, uint32_t *max);
sl_api_errcode_t sl_api_max_remote_backup_addr(uint32_t *v);
sl_api_errcode_t sl_api_max_l2_bd_name_len(uint32_t *v);
sl_api_errcode_t sl_api_max_l2_pmsi_tunnel_id_len(uint32_t *v);
sl_api_errcode_t sl_api_mpls_max_label_blk_client_name_len(uint32_t *v);
sl_api_errcode_t sl_api_max_intfs_reg_per_batch(uint32_t *v);
sl_api_errcode_t sl_api_max_vrf_reg_msg_per_batch(uint32_t *v);
sl_api_errcode_t sl_api_max_routes_per_batch(uint32_t *v);

/* ---- any batch ---- */
/* Interface batches: 1 answers a (un)subscription, 2 carries events. */
sl_api_errcode_t sl_api_batch_get_cb_type(sl_api_batch_t batch, uint32_t *type);
sl_api_errcode_t sl_api_batch_set_correlator(sl_api_batch_t batch, uint64_t correlator);
sl_api_errcode_t sl_api_batch_get_correlator(sl_api_batch_t batch, uint64_t *correlator);

/* ---- route batches and objects ---- */
sl_api_batch_t sl_api_route_batch_ctor(const char *vrf_name, uint32_t count, sl_api_errcode_t *err);
void sl_api_route_batch_dtor(sl_api_batch_t batch);
sl_api_route_t sl_api_route_ctor(uint16_t num_paths, sl_api_afi_t afi, sl_api_errcode_t *err);
void sl_api_route_dtor(sl_api_route_t route);
sl_api_errcode_t sl_api_route_set_ipv4_prefix(sl_api_route_t route, uint32_t prefix, uint32_t len);
sl_api_errcode_t sl_api_route_set_ipv6_prefix(sl_api_route_t route, const uint8_t *prefix, uint32_t size, uint32_t len);
sl_api_errcode_t sl_api_route_set_ipv4_prefix_key(sl_api_route_t route, uint32_t prefix, uint32_t len);
sl_api_errcode_t sl_api_route_set_ipv6_prefix_key(sl_api_route_t route, const uint8_t *prefix, uint32_t size,
                                                  uint32_t len);
/* Places route (or, when null, an empty entry) as the batch's next entry
 * with err as its result. The batch owns the route afterwards. */
sl_api_errcode_t sl_api_route_batch_set_route_operation(sl_api_batch_t batch, sl_api_route_t route, const char *vrf,
                                                        uint32_t op, uint64_t op_id, sl_api_errcode_t err);
sl_api_errcode_t sl_api_route_batch_set_route(sl_api_batch_t batch, sl_api_route_t route, uint32_t flags);
sl_api_errcode_t sl_api_route_batch_route_add(sl_api_batch_t batch, sl_api_afi_t afi, sl_api_batch_cb_t cb,
                                              uint64_t correlator);
sl_api_errcode_t sl_api_route_batch_route_update(sl_api_batch_t batch, sl_api_afi_t afi, sl_api_batch_cb_t cb,
                                                 uint64_t correlator);
sl_api_errcode_t sl_api_route_batch_route_delete(sl_api_batch_t batch, sl_api_afi_t afi, sl_api_batch_cb_t cb,
                                                 uint64_t correlator);
/* Answers with up to count routes from the key on (after it with get_next). */
sl_api_errcode_t sl_api_route_batch_route_get(sl_api_batch_t batch, sl_api_afi_t afi, uint32_t count,
                                              uint8_t get_next, sl_api_batch_cb_t cb, uint64_t correlator);
sl_api_errcode_t sl_api_route_batch_get_route_count(sl_api_batch_t batch, uint32_t *count);
sl_api_route_t sl_api_route_batch_get_route_operation(sl_api_batch_t batch, uint32_t idx, uint32_t *op,
                                                      uint64_t *op_id, sl_api_errcode_t *err);
sl_api_route_t sl_api_route_batch_get_route(sl_api_batch_t batch, uint32_t idx, sl_api_errcode_t *err);
/* End-of-file flag of a route or VRF read answer. */
sl_api_errcode_t sl_api_route_batch_get_eof(sl_api_batch_t batch, uint8_t *eof);
sl_api_errcode_t sl_api_route_batch_get_vrf_name(sl_api_batch_t batch, char *buf, uint32_t size);
/* 0 for a batch of routes, else 1 VRF added, 2 deleted, 3 updated. */
sl_api_errcode_t sl_api_route_batch_get_table_event(sl_api_batch_t batch, uint32_t *event);
sl_api_errcode_t sl_api_route_batch_get_soc_eoc(sl_api_batch_t batch, uint8_t *soc, uint8_t *eoc);
sl_api_errcode_t sl_api_route_get_op_result(sl_api_route_t route, sl_api_errcode_t *result);

sl_api_errcode_t sl_api_route_set_admin_distance(sl_api_route_t route, uint32_t v);
sl_api_errcode_t sl_api_route_set_local_label(sl_api_route_t route, uint32_t v);
sl_api_errcode_t sl_api_route_set_tag(sl_api_route_t route, uint32_t v);
sl_api_errcode_t sl_api_route_set_rt_flags(sl_api_route_t route, uint32_t v);
sl_api_path_t sl_api_route_get_path(sl_api_route_t route, uint16_t idx, sl_api_errcode_t *err);

sl_api_errcode_t sl_api_path_set_ipv6_next_hop(sl_api_path_t path, const uint8_t *addr, uint32_t size);
sl_api_errcode_t sl_api_path_set_ipv4_next_hop(sl_api_path_t path, uint32_t addr);
sl_api_errcode_t sl_api_path_set_interface_name(sl_api_path_t path, const char *name);
sl_api_errcode_t sl_api_path_set_load_metric(sl_api_path_t path, uint32_t v);
sl_api_errcode_t sl_api_path_set_encap_type(sl_api_path_t path, uint32_t v);
sl_api_errcode_t sl_api_path_set_router_mac(sl_api_path_t path, const uint8_t *mac, uint32_t size);
sl_api_errcode_t sl_api_path_set_vrf_name(sl_api_path_t path, const char *name);
sl_api_errcode_t sl_api_path_set_metric(sl_api_path_t path, uint32_t v);
sl_api_errcode_t sl_api_path_set_path_id(sl_api_path_t path, uint32_t v);
sl_api_errcode_t sl_api_path_set_protected_bitmap(sl_api_path_t path, uint64_t v);
sl_api_errcode_t sl_api_path_set_num_remote_labels(sl_api_path_t path, uint32_t n);
sl_api_errcode_t sl_api_path_set_remote_label(sl_api_path_t path, uint32_t idx, uint32_t label);
sl_api_errcode_t sl_api_path_set_num_remote_backup_addr(sl_api_path_t path, uint32_t n);
sl_api_errcode_t sl_api_path_set_ipv6_remote_backup_addr(sl_api_path_t path, uint32_t idx, const uint8_t *addr,
                                                         uint32_t size);
sl_api_errcode_t sl_api_path_set_ipv4_remote_backup_addr(sl_api_path_t path, uint32_t idx, uint32_t addr);

sl_api_errcode_t sl_api_route_get_afi(sl_api_route_t route, sl_api_afi_t *afi);
sl_api_errcode_t sl_api_route_get_prefix_len(sl_api_route_t route, uint8_t *len);
sl_api_errcode_t sl_api_route_get_ipv4_prefix(sl_api_route_t route, uint32_t *prefix);
sl_api_errcode_t sl_api_route_get_ipv6_prefix(sl_api_route_t route, uint8_t *buf, uint32_t size);
sl_api_errcode_t sl_api_route_get_admin_distance(sl_api_route_t route, uint16_t *v);
sl_api_errcode_t sl_api_route_get_local_label(sl_api_route_t route, uint32_t *v);
sl_api_errcode_t sl_api_route_get_tag(sl_api_route_t route, uint32_t *v);
sl_api_errcode_t sl_api_route_get_rt_flags(sl_api_route_t route, uint32_t *v);
sl_api_errcode_t sl_api_route_get_src_proto(sl_api_route_t route, char *proto, uint32_t proto_size, char *tag,
                                            uint32_t tag_size);
sl_api_errcode_t sl_api_route_get_num_paths(sl_api_route_t route, uint16_t *n);

sl_api_errcode_t sl_api_path_get_afi(sl_api_path_t path, sl_api_afi_t *afi);
sl_api_errcode_t sl_api_path_get_ipv4_next_hop(sl_api_path_t path, uint32_t *addr);
sl_api_errcode_t sl_api_path_get_ipv6_next_hop(sl_api_path_t path, uint8_t *buf, uint32_t size);
sl_api_errcode_t sl_api_path_get_interface_name(sl_api_path_t path, char *buf, uint32_t size);
sl_api_errcode_t sl_api_path_get_load_metric(sl_api_path_t path, uint32_t *v);
sl_api_errcode_t sl_api_path_get_vrf_name(sl_api_path_t path, char *buf, uint32_t size);
sl_api_errcode_t sl_api_path_get_metric(sl_api_path_t path, uint32_t *v);
sl_api_errcode_t sl_api_path_get_path_id(sl_api_path_t path, uint16_t *v);
sl_api_errcode_t sl_api_path_get_protected_bitmap(sl_api_path_t path, uint64_t *v);
sl_api_errcode_t sl_api_path_get_num_remote_labels(sl_api_path_t path, uint8_t *n);
sl_api_errcode_t sl_api_path_get_remote_label(sl_api_path_t path, uint8_t idx, uint32_t *label);
sl_api_errcode_t sl_api_path_get_num_remote_backup_addr(sl_api_path_t path, uint8_t *n);
sl_api_errcode_t sl_api_path_get_ipv4_remote_backup_addr(sl_api_path_t path, uint8_t idx, uint32_t *addr);
sl_api_errcode_t sl_api_path_get_ipv6_remote_backup_addr(sl_api_path_t path, uint8_t idx, uint8_t *buf,
                                                         uint32_t size);
sl_api_errcode_t sl_api_path_get_encap_type(sl_api_path_t path, uint32_t *v);
sl_api_errcode_t sl_api_path_get_router_mac(sl_api_path_t path, uint8_t *buf, uint32_t size);

/* ---- route notifications ---- */
/* An enable with an empty VRF name subscribes the caller's channel for the
 * address family (VRF events and the routes of enabled VRFs follow through
 * the same callback); a disable with an empty name ends the subscription. */
sl_api_batch_t sl_api_route_notif_batch_ctor(const char *vrf, const char *src_proto, const char *src_proto_tag,
                                             sl_api_errcode_t *err);
void sl_api_route_notif_batch_dtor(sl_api_batch_t batch);
sl_api_errcode_t sl_api_route_notif_batch_enable(sl_api_batch_t batch, sl_api_afi_t afi, sl_api_batch_cb_t cb,
                                                 uint64_t correlator);
sl_api_errcode_t sl_api_route_notif_batch_disable(sl_api_batch_t batch, sl_api_afi_t afi, sl_api_batch_cb_t cb,
                                                  uint64_t correlator);
/* 0 when the batch answers a request, non-zero when it carries notifications. */
int sl_api_route_notif_batch_verify(sl_api_batch_t batch);

/* ---- route global statistics ---- */
sl_api_batch_t sl_api_route_global_stats_batch_ctor(uint32_t flags, sl_api_errcode_t *err);
void sl_api_route_global_stats_batch_dtor(sl_api_batch_t batch);
sl_api_errcode_t sl_api_route_route_get_global_stats(sl_api_batch_t batch, sl_api_afi_t afi, sl_api_batch_cb_t cb,
                                                     uint64_t correlator);
sl_api_errcode_t sl_api_route_global_stats_batch_get_stats_count(sl_api_batch_t batch, uint32_t *count);
sl_api_stats_t sl_api_route_global_stats_batch_get_stats(sl_api_batch_t batch, uint32_t idx, sl_api_errcode_t *err);
sl_api_errcode_t sl_api_route_global_stats_get_vrf_reg_count(sl_api_stats_t stats, uint32_t *count);
sl_api_errcode_t sl_api_route_global_stats_get_routes_count(sl_api_stats_t stats, uint32_t *count);

/* ---- VRF registrations ---- */
sl_api_batch_t sl_api_vrf_reg_msg_batch_ctor(uint32_t count, sl_api_errcode_t *err);
void sl_api_vrf_reg_msg_batch_dtor(sl_api_batch_t batch);
sl_api_vrf_reg_t sl_api_vrf_reg_msg_ctor(const char *vrf, sl_api_route_type_t type, uint32_t purge_seconds,
                                         uint32_t admin_distance, sl_api_errcode_t *err);
sl_api_vrf_reg_t sl_api_vrf_reg_msg_ctor_key(const char *vrf, sl_api_route_type_t type, sl_api_errcode_t *err);
void sl_api_vrf_reg_msg_dtor(sl_api_vrf_reg_t vrf);
/* Next slot: the object (owned by the batch afterwards) or, when null, the
 * code with which the library answers that slot. */
sl_api_errcode_t sl_api_vrf_reg_msg_batch_set_msg(sl_api_batch_t batch, sl_api_vrf_reg_t vrf, sl_api_errcode_t err);
sl_api_errcode_t sl_api_vrf_reg_msg_batch_route_register(sl_api_batch_t batch, sl_api_route_type_t type,
                                                         sl_api_batch_cb_t cb, uint64_t correlator);
sl_api_errcode_t sl_api_vrf_reg_msg_batch_route_unregister(sl_api_batch_t batch, sl_api_route_type_t type,
                                                           sl_api_batch_cb_t cb, uint64_t correlator);
sl_api_errcode_t sl_api_vrf_reg_msg_batch_route_eof(sl_api_batch_t batch, sl_api_route_type_t type,
                                                    sl_api_batch_cb_t cb, uint64_t correlator);
sl_api_errcode_t sl_api_vrf_reg_msg_batch_vrf_reg_get(sl_api_batch_t batch, sl_api_route_type_t type, uint32_t count,
                                                      uint8_t get_next, sl_api_batch_cb_t cb, uint64_t correlator);
sl_api_errcode_t sl_api_vrf_reg_msg_batch_vrf_reg_get_stats(sl_api_batch_t batch, sl_api_route_type_t type,
                                                            uint32_t count, uint8_t get_next, sl_api_batch_cb_t cb,
                                                            uint64_t correlator);
sl_api_errcode_t sl_api_vrf_reg_msg_batch_get_count(sl_api_batch_t batch, uint32_t *count);
sl_api_vrf_reg_t sl_api_vrf_reg_msg_batch_get_msg(sl_api_batch_t batch, uint32_t idx, sl_api_errcode_t *err);
sl_api_errcode_t sl_api_vrf_reg_msg_get_op_result(sl_api_vrf_reg_t vrf, sl_api_errcode_t *result);
sl_api_errcode_t sl_api_vrf_reg_msg_get_vrf_name(sl_api_vrf_reg_t vrf, char *buf, uint32_t size);
sl_api_errcode_t sl_api_vrf_reg_msg_get_admin_distance(sl_api_vrf_reg_t vrf, uint32_t *v);
sl_api_errcode_t sl_api_vrf_reg_msg_get_purge_time(sl_api_vrf_reg_t vrf, uint32_t *v);
sl_api_stats_t sl_api_route_vrf_reg_get_stats_obj(sl_api_vrf_reg_t vrf, sl_api_errcode_t *err);
sl_api_errcode_t sl_api_route_vrf_reg_stats_get_routes_count(sl_api_stats_t stats, uint32_t *count);

/* ---- interface registrations ---- */
/* Operations of sl_api_intf_reg_batch_process: 1 register, 2 unregister,
 * 3 end of registrations, 4 subscribe, 5 unsubscribe, 6 enable and 7 disable
 * notifications of the listed interfaces. */
sl_api_batch_t sl_api_intf_reg_batch_ctor(uint32_t count, sl_api_errcode_t *err);
void sl_api_intf_reg_batch_dtor(sl_api_batch_t batch);
sl_api_intf_t sl_api_intf_reg_ctor(sl_api_errcode_t *err);
void sl_api_intf_reg_dtor(sl_api_intf_t intf);
sl_api_errcode_t sl_api_intf_reg_set_interface_name(sl_api_intf_t intf, const char *name);
sl_api_errcode_t sl_api_intf_reg_batch_set_intf(sl_api_batch_t batch, sl_api_intf_t intf, sl_api_errcode_t err);
sl_api_errcode_t sl_api_intf_reg_batch_process(sl_api_batch_t batch, uint32_t op, sl_api_batch_cb_t cb,
                                               uint64_t correlator);
sl_api_errcode_t sl_api_intf_reg_batch_get(sl_api_batch_t batch, uint32_t count, uint8_t get_next,
                                           sl_api_batch_cb_t cb, uint64_t correlator);
sl_api_errcode_t sl_api_intf_reg_batch_get_eof(sl_api_batch_t batch, uint8_t *eof);
sl_api_errcode_t sl_api_intf_reg_batch_get_intf_count(sl_api_batch_t batch, uint32_t *count);
sl_api_intf_t sl_api_intf_reg_batch_get_intf(sl_api_batch_t batch, uint32_t idx, sl_api_errcode_t *err);
sl_api_errcode_t sl_api_intf_reg_get_op_result(sl_api_intf_t intf, sl_api_errcode_t *result);
sl_api_errcode_t sl_api_intf_reg_get_interface_name(sl_api_intf_t intf, char *buf, uint32_t size);
/* 1 down, 2 up. */
sl_api_errcode_t sl_api_intf_reg_get_state(sl_api_intf_t intf, uint32_t *state);
sl_api_errcode_t sl_api_intf_reg_get_sequence_num(sl_api_intf_t intf, uint64_t *seq);
sl_api_batch_t sl_api_intf_reg_global_stats_batch_ctor(uint32_t flags, sl_api_errcode_t *err);
void sl_api_intf_reg_global_stats_batch_dtor(sl_api_batch_t batch);
sl_api_errcode_t sl_api_intf_reg_get_global_stats(sl_api_batch_t batch, sl_api_batch_cb_t cb, uint64_t correlator);
sl_api_errcode_t sl_api_intf_reg_global_stats_batch_get_stats_count(sl_api_batch_t batch, uint32_t *count);
sl_api_stats_t sl_api_intf_reg_global_stats_batch_get_stats(sl_api_batch_t batch, uint32_t idx,
                                                            sl_api_errcode_t *err);
sl_api_errcode_t sl_api_intf_reg_global_stats_get_sequence_num(sl_api_stats_t stats, uint64_t *seq);
sl_api_errcode_t sl_api_intf_reg_global_stats_get_intf_reg_count(sl_api_stats_t stats, uint32_t *count);

#ifdef __cplusplus
}
#endif

#include "sl_api_bfd.h"
#include "sl_api_l2.h"
#include "sl_api_mpls.h"

#endif
