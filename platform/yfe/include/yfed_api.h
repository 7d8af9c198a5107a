/*
 * YANG front-end library: the set-up calls the management daemon makes at
 * start, and the certificate and exit helpers it relies on.
 *
 * Every call returns a zumet status, 0 on success. Texts handed out by the
 * library are allocated with malloc and freed by the caller.
 */
#ifndef YFED_API_H
#define YFED_API_H

#include <stdint.h>

#include "zumet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Error group of the front end's own codes. */
#define YFED_ERR_INVALID_ARG ((zumet)0x4e3a0100)
#define YFED_ERR_NOT_INIT ((zumet)0x4e3a0200)
#define YFED_ERR_NO_ENTRY ((zumet)0x4e3a0300)
#define YFED_ERR_TOTAL_LIMIT ((zumet)0x4e3a0400)
#define YFED_ERR_USER_LIMIT ((zumet)0x4e3a0500)
#define YFED_ERR_INJECTED ((zumet)0x4e3a0600)

typedef struct yfed_ovdm *yfed_ovdm_t;

/* Client record handed to yfed_lib_init; the library keeps the pointer. */
typedef struct yfed_clnt {
    yfed_ovdm_t ovdm;
    const char *clnt_name;
    const char *error_name;
} yfed_clnt_t;

typedef void (*yfed_dravo_path_cb_t)(const char *path);
typedef int (*yfed_rdy_cb_t)(void *arg);
typedef void (*yfed_exit_or_not_cb_t)(void);

/* Makes the dispatch-manager handle. */
zumet yfed_ovdm_create(yfed_ovdm_t *out);
/* Initialises the library for one client; the readiness callback fires from
 * the event loop once it runs. */
zumet yfed_lib_init(yfed_clnt_t *clnt, yfed_dravo_path_cb_t path_cb, void *conn);
zumet yfed_set_tessal_cb(yfed_rdy_cb_t cb);
zumet yfed_set_exit_or_not_cb(yfed_exit_or_not_cb_t cb);
/* Runs the library's event loop on the calling thread until yfed_lib_stop. */
zumet yfed_event_loop_entry(void *unused);
/* Ends the event loop (process shut-down). */
void yfed_lib_stop(void);

zumet yfed_api_total_request_limit_set(uint32_t limit);
zumet yfed_api_per_user_request_limit_set(uint32_t limit);
/* The largest answer a gNMI Get may build, in bytes (0: no limit); a read
 * whose values pass it is refused with the tag "resource-denied". */
zumet yfed_api_reply_limit_set(uint64_t bytes);
zumet yfed_api_set_methodlist(int enable, const char *list);

/*
 * Requests. Each call checks its arguments and queues the request; the
 * answer comes later on the library's reply thread through the callback
 * given, with the request id and channel id of the call. A get or action
 * answers in chunks, the last with last = 1 or a non-empty status; an edit
 * or commit answers once. Error statuses are JSON under the client's error
 * namespace. A callback that returns -1 (no channel) ends the reply.
 *
 * Edit operation codes: 1 merge, 2 delete, 3 remove, 4 replace, 5 commit
 * replace. Commit modes: 0 commit, 1 commit that must be confirmed within
 * confirm_timeout seconds (else it is rolled back), 3 edit inside a session
 * (the reply's commit id names the session) without commit.
 */
typedef int (*yfed_get_rsp_cb_t)(int64_t req_id, int32_t last, const void *data, uint32_t len, const char *status,
                                 int32_t unused, int64_t chan_id);
typedef int (*yfed_edit_rsp_cb_t)(int64_t req_id, const char *status, int32_t unused, int64_t chan_id,
                                  uint32_t commit_id);
typedef int (*yfed_commit_rsp_cb_t)(int64_t req_id, const char *status, int32_t unused, int64_t chan_id);
typedef void (*yfed_models_rsp_cb_t)(const char *name, const char *ns, const char *revision, const char *version,
                                     int32_t kind, const char *org);

zumet yfed_api_get_config(int64_t req_id, const char *path, const char *user, const char *password,
                          yfed_get_rsp_cb_t cb, int64_t chan_id, int32_t format, int32_t local);
zumet yfed_api_get_oper(int64_t req_id, const char *path, const char *user, const char *password,
                        yfed_get_rsp_cb_t cb, int64_t chan_id, int32_t format, int32_t local);
zumet yfed_api_get_all(int64_t req_id, const char *path, const char *user, const char *password,
                       yfed_get_rsp_cb_t cb, int64_t chan_id, int32_t format, int32_t local);
zumet yfed_api_action_JSON(int64_t req_id, const char *action, const char *user, const char *password,
                           yfed_get_rsp_cb_t cb, int64_t chan_id, int32_t local);
zumet yfed_api_edit_config(int64_t req_id, const char *cli, const char *json, const char *user,
                           const char *password, int32_t oper, yfed_edit_rsp_cb_t cb, int64_t chan_id,
                           int32_t commit_mode, uint32_t confirm_timeout, int32_t local);
zumet yfed_api_edit_config_next(int64_t req_id, const char *cli, const char *json, const char *user,
                                const char *password, int32_t oper, yfed_edit_rsp_cb_t cb, int64_t chan_id,
                                uint32_t session_id, int32_t commit_mode, uint32_t confirm_timeout, int32_t local);
zumet yfed_api_edit_config_commit(int64_t req_id, const char *user, const char *password, yfed_commit_rsp_cb_t cb,
                                  int64_t chan_id, uint32_t session_id, int32_t local);
/* Confirms a commit made with commit mode 1. */
zumet yfed_api_commit_config(int64_t req_id, const char *user, const char *password, yfed_commit_rsp_cb_t cb,
                             int64_t chan_id, uint32_t commit_id, int32_t local);
/* Drops what is still queued for the channel. */
zumet yfed_client_close(int64_t chan_id);
/* The stand-in's own: the calls queued for a reply thread and not yet
 * running. */
int yfed_stub_jobs_queued(void);
/* gNMI forms: the encoded request travels with the call. */
zumet yfed_api_gnmi_get_config(int64_t req_id, const char *path, const char *user, const char *password,
                               yfed_get_rsp_cb_t cb, int64_t chan_id, int32_t format, const void *req,
                               uint32_t req_len, int32_t local);
zumet yfed_api_gnmi_get_oper(int64_t req_id, const char *path, const char *user, const char *password,
                             yfed_get_rsp_cb_t cb, int64_t chan_id, int32_t format, const void *req,
                             uint32_t req_len, int32_t local);
zumet yfed_api_gnmi_get_all(int64_t req_id, const char *path, const char *user, const char *password,
                            yfed_get_rsp_cb_t cb, int64_t chan_id, int32_t format, const void *req,
                            uint32_t req_len, int32_t local);
zumet yfed_api_gnmi_edit_config(int64_t req_id, const void *req, uint32_t req_len, const char *user,
                                const char *password, yfed_edit_rsp_cb_t cb, int64_t chan_id, int32_t local);
/* The stand-in's own: whether every path of an encoded GetRequest names a
 * node of a model the front end serves, asked of a read that held nothing.
 * 0 when so, or when the path is not one the schema table describes (the
 * front end's own tree, a native one) or its read refuses it itself;
 * YFED_ERR_NO_ENTRY with *why, an error body tagged "unknown-element"
 * (freed by the caller), for the first that is not; YFED_ERR_INVALID_ARG
 * for bytes that do not decode. */
zumet yfed_api_gnmi_paths_served(const void *req, uint32_t req_len, char **why);
/* Calls cb once per model found under /pkg/yang before it returns. */
zumet yfed_api_tessal_get_models(yfed_models_rsp_cb_t cb);
/* Counts one request of user against the total and per-user limits:
 * 0 counted, YFED_ERR_TOTAL_LIMIT or YFED_ERR_USER_LIMIT refused. */
zumet yfed_api_request_limit_check_inc(int64_t req_id, const char *user);
zumet yfed_api_request_decr(int64_t req_id, const char *user);
/* Open edit sessions. */
int yfed_api_grpc_current_session(void);

/*
 * The session manager's list of open edit sessions (library
 * plat_yfe_sessions). The process that holds the sessions keeps the list in
 * "/var/run/yfed/sessions" under the runtime root, so every library of the
 * process reads the same sessions. yfed_session_first takes a fresh copy of
 * the list and gives its first session (null when none); the pointers stay
 * valid until the next yfed_session_first of the thread.
 */
typedef struct yfed_session yfed_session_t;
const yfed_session_t *yfed_session_first(void);
const yfed_session_t *yfed_session_next(const yfed_session_t *s);
uint32_t yfed_session_id(const yfed_session_t *s);
uint64_t yfed_session_creation_time(const yfed_session_t *s); /* seconds since the epoch */
uint64_t yfed_session_last_op_time(const yfed_session_t *s);
const char *yfed_session_last_op_req_type(const yfed_session_t *s);
const char *yfed_session_user(const yfed_session_t *s);
uint32_t yfed_session_req_enqueued(const yfed_session_t *s);
uint32_t yfed_session_req_dequeued(const yfed_session_t *s);
uint32_t yfed_session_req_queue_len(const yfed_session_t *s);
uint32_t yfed_session_maxever_req_queue_len(const yfed_session_t *s);

/* Text of an error code; a static string, never NULL. */
const char *yfed_get_zumet_string(zumet code);

/* Puts the trustpoint's certificate and key into the default certificate
 * files. 0 when done; YFED_ERR_NO_ENTRY when the trustpoint has none. */
zumet yfed_get_cert_key_from_tp(const char *trustpoint);
/* The router's serial number, malloc'ed, freed by the caller. */
zumet yfed_inv_get_serialnum(char **out);
/* 1 while a configuration snapshot id is present, else 0. */
int yfed_is_snapshot_id_present(void);

#ifdef __cplusplus
}
#endif

#endif
