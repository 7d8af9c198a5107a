/*
 * Stand-in of the model-driven telemetry library: gNMI subscriptions by
 * path text, sampled from the YANG front end's tree, encoded as gNMI
 * SubscribeResponse records and handed to the daemon's dial-in callback on
 * the library's own threads (one thread per session).
 *
 * Tests steer it through /etc/mdt.conf (read at every call), key=value:
 *   fail=subscribe   refuse mdt_sub_gnmi_subscribe
 *   min_interval_ms=N  floor of the STREAM sampling period (default 100)
 *   sub.NAME=PATH[,PATH...]  a dial-in subscription's paths (path text)
 *   sub.NAME.interval_ms=N   its sampling period (default 1000)
 *   proto_chunks=N   replies per proto-file request (default 1)
 *   proto_no_reply=1 never answer proto-file requests
 *   dialout.NAME=TARGET      a dial-out destination ("vrf#host:port,...$dscp"),
 *                            asked for every 500 ms until it is up
 *   dialout.NAME.path=PATH   its sampled path (path text)
 *   dialout.NAME.tls=1 .host=H .domain=D .type=0|1 .compression=C .interval_ms=N
 *   close_vrf=VRF            ask the daemon once to close the VRF's dialers
 */
#ifndef MDT_API_H
#define MDT_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of a record handed to the daemon. */
#define MDT_FLAG_CLOSE 0x1
#define MDT_FLAG_ERR_TEXT 0x10
#define MDT_FLAG_SYNC_DONE 0x20
#define MDT_FLAG_SOURCE 0x100

/* The daemon's dial-in data callback: 0, 14 full, 15 no channel, 16
 * closing, or a backlog hint. */
typedef int (*mdt_dialin_send_fn)(int64_t chan_id, const void *data, uint32_t len, int32_t flags, void *key_map);
int mdt_conn_dialin_init_go(mdt_dialin_send_fn fn);

/* 0, or 2 when n is 0. The library keeps copies of the texts. */
int mdt_sub_gnmi_req_alloc(uint32_t n, int32_t encoding, uint32_t dscp, int32_t list_mode, uint8_t updates_only,
                           const char *compression, const char *target, void **handle);
int mdt_sub_gnmi_path_add(int64_t index, const char *path, void *handle, uint64_t sample_ns, int32_t sub_mode,
                          int32_t zero, uint64_t heartbeat_ns);
/* 0 when accepted: the library owns the handle from then on. */
int mdt_sub_gnmi_subscribe(int64_t req_id, int64_t chan_id, uint64_t *session, uint64_t hash, const char *host,
                           int32_t port, uint32_t dscp, void *handle);
int mdt_sub_gnmi_client_poll(uint64_t session);
/* The client's request id and address name the session to the library. */
int mdt_sub_gnmi_unsubscribe(int64_t req_id, uint64_t session, const char *client_ip, uint32_t client_port);
int mdt_sub_gnmi_req_free(void *handle);
/* The stand-in's own: the subscriber's user name, under whose bound at the
 * front end the session's reads run (the daemon tells it after the alloc;
 * without it the reads are the library's own). 0, or 1 without a handle. */
int mdt_sub_gnmi_req_user(void *handle, const char *user);
/* Pacing: the free room of the session's queue. */
int mdtbk_gnmi_dstep_msg_notify(uint64_t id, int64_t free_room);

void mdt_go_trace_info(const char *text);
void mdt_go_trace_error(const char *text);

/* The library's dial-in subscription request (88 bytes, passed by value). */
struct _mdt_grpc_subreq_s {
    int64_t mdtgrpcreq_id;
    int64_t mdtgrpcreq_chan_id;
    const char *mdtgrpcreq_sub_idstr;
    uint64_t mdtgrpcreq_encode;
    uint64_t *mdtgrpcreq_sess_id;
    uint64_t mdtgrpcreq_hash;
    const char *mdtgrpcreq_client_ip;
    uint32_t mdtgrpcreq_client_port;
    uint32_t mdtgrpcreq_dscp;
    uint32_t mdtgrpcreq_mode;
    const char *mdtgrpcreq_compression;
    void *mdtgrpcreq_data;
};
#ifdef __cplusplus
static_assert(sizeof(struct _mdt_grpc_subreq_s) == 88, "the library's subscription request is 88 bytes");
#endif
/* 0 scheduled (*mdtgrpcreq_sess_id set); 1 unrecognized subscription name,
 * 2 unresolved (no paths), 3 invalid encoding. */
int mdt_sub_grpc_subscribe(struct _mdt_grpc_subreq_s req);
int mdt_sub_dialin_client_close(uint64_t handle);
int mdt_sub_dialin_client_resume(uint64_t handle);

/* Proto files: replies come through the get-reply callback registered
 * with mdt_get_proto_init, on the library's own thread. */
typedef int (*mdt_get_rsp_fn)(int64_t req_id, int32_t last, const void *data, uint32_t len, const char *status,
                              int32_t unused, int64_t chan_id);
int mdt_get_proto_init(mdt_get_rsp_fn fn);
/* 0 when the request was queued; non-zero for a missing path. */
int mdt_get_proto_req(int64_t req_id, const char *yang_path, int64_t chan_id);
int mdt_get_proto_close(int64_t chan_id);

/* Dial-out: the daemon's callbacks. */
typedef int (*mdt_conn_establish_fn)(uint64_t req_id, uint64_t dstep_id, int use_tls, const char *target,
                                     const char *tls_host, const char *domain, uint64_t sub_id, int dialer_type,
                                     const char *compression);
typedef int (*mdt_dialout_send_fn)(uint64_t chan_id, const void *data, uint32_t len, uint32_t flags);
typedef int (*mdt_dialout_close_fn)(uint64_t chan_id);
typedef int (*mdt_dialout_close_vrf_fn)(const char *vrf);
int mdt_conn_grpc_init_go(mdt_conn_establish_fn establish, mdt_dialout_send_fn send, mdt_dialout_close_fn close,
                          mdt_dialout_close_vrf_fn close_vrf);
/* status 0 with the channel id; 1 with -1; -1 with 0. */
int mdt_conn_grpc_establish_done(int64_t req_id, int32_t status, int64_t chan_id);
int mdt_sub_grpc_conn_client_close(int64_t req_id);
int mdt_sub_grpc_conn_client_resume(int64_t req_id);

/* Statistics: type 1 dial-in, 2 dial-out; the block of 40-byte records is
 * the library's to free. */
typedef int (*mdt_stats_collect_fn)(uint64_t type, uint32_t *count, void **records);
int mdt_go_stats_collect_init(mdt_stats_collect_fn fn);

/* The front end is ready (told 10 s after it came up). */
int mdt_sub_set_yfed_ready(void);
/* The front end's data-store path callback. */
void mdt_sub_add_dravo_path_cb(const char *path);

/* Dial-out outcomes seen so far: "req status chan" lines, oldest first. */
int mdt_stub_dialout_results(char *buf, uint32_t len);
/* Collected statistics of a type: count, or -1 without a callback. */
int mdt_stub_collect_stats(uint64_t type, uint64_t *words, uint32_t max_records);

/* Sessions alive and the subscription hash of one (0 when unknown). */
int mdt_stub_sessions(void);
uint64_t mdt_stub_session_hash(uint64_t session);
/* Session threads still running, those of ended sessions among them (an
   ended session's thread stops at its next step). */
int mdt_stub_session_threads(void);

#ifdef __cplusplus
}
#endif

#endif
