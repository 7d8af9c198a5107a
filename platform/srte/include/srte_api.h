/*
 * SR-TE policy client library (stand-in).
 *
 * The library owns the SR-TE policies of its client and its request
 * counters. Policies are kept by key (headend, color, endpoint) and, with
 * the counters and flags, written to "/var/run/srte/policies" (0600) under
 * the runtime root after every change, so that srte_show lists them from
 * another process. Every function is safe to call from several threads.
 *
 * Results are injectable for tests: "/etc/srte.conf" under the runtime
 * root, read at each call, may hold key=value lines init_rc, add_rc, del_rc,
 * active_rc and standby_rc; a non-zero value is returned by that call
 * instead of doing the work.
 */
#ifndef SRTE_API_H
#define SRTE_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Kind of a refused request, counted with the add or delete errors. */
typedef uint32_t srte_rpc_error_type_t;
#define SRTE_RPC_ERR_ENCODE 0u
#define SRTE_RPC_ERR_AUTHEN 1u
#define SRTE_RPC_ERR_AUTHOR 2u
#define SRTE_RPC_ERR_NOT_READY 3u
#define SRTE_RPC_ERR_KINDS 4u

/* Non-zero once srte_api_init() has succeeded. */
int srte_api_is_initialized(void);
/* Initialises the library for the client named by the NUL-terminated text,
 * which must stay allocated. 0, or the injected result. */
int srte_api_init(const char *client_name);

int srte_api_is_service_enabled(void);
void srte_api_set_service_enabled(void);
void srte_api_set_service_disabled(void);

/* 0 when the role was changed. */
int srte_api_change_proc_role_to_active(void);
int srte_api_change_proc_role_to_standby(void);

void srte_api_stats_increment_add_requests(void);
void srte_api_stats_increment_add_responses(void);
void srte_api_stats_increment_add_errors(srte_rpc_error_type_t kind);
void srte_api_stats_increment_del_requests(void);
void srte_api_stats_increment_del_responses(void);
void srte_api_stats_increment_del_errors(srte_rpc_error_type_t kind);

/*
 * The block holds one encoded PolicyMsg of len bytes; it is only read, and
 * not kept after the call. Add stores (or replaces) each policy by its key;
 * delete removes each policy by its key. 0 when the whole request was done;
 * otherwise nothing was changed: SRTE_RC_BAD_MSG for a block that does not
 * decode, SRTE_RC_NO_POLICY when a policy to delete is not there, or the
 * injected result.
 */
#define SRTE_RC_BAD_MSG 22u
#define SRTE_RC_NO_POLICY 2u
unsigned srte_policy_add(void *block, unsigned len);
unsigned srte_policy_delete(void *block, unsigned len);

#ifdef __cplusplus
}
#endif

#endif
