/*
 * The harness of coprin_test: connections to the RIB servers (each with an
 * event thread that sets the connection's pulse bit when the RIB has
 * updates for it), protocol registration, data-store connections to a
 * RIB's operational data, and the waits for a pulse. Helpers whose name
 * ends in _base are called through a macro that passes the caller's place
 * and named arguments as a compound literal.
 */
#ifndef COPRIN_TEST_HARNESS_H
#define COPRIN_TEST_HARNESS_H

#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <pthread.h>
#include <stdbool.h>
#include <stdint.h>

#include "coprin.h"
#include "coprin_batch.h"
#include "coprin_test_check.h"
#include "dravo.h"
#include "event_conn.h"
#include "event_mgr.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define COPRIN_IPV4 1
#define COPRIN_IPV6 2
#define COPRIN_TEST_V4_DEFAULT_TABLE 0xe0000000u
#define COPRIN_TEST_V6_DEFAULT_TABLE 0xe0800000u

#define RIB_PROTO_NAMEID_STATIC 3
#define RIB_PROTO_NAMEID_BGP 4
#define RIB_PROTO_NAMEID_ISIS 6
#define RIB_PROTO_NAMEID_LOCAL_SRV6 24

#define RLTOT_COPRIN4 0
#define RLTOT_COPRIN6 1

typedef struct coprin_test_zeltf_conn_ctx {
    uint32_t afi;
    int standby;
    coprin_conn_p rib_connp;
    rib_batch_buffer *buff;
    rib_batch_proto_chain *protobuff;
    rib_batch_args_out *outargbuff;
    uint16_t client_id;
    int pulse; /* under the harness lock */
    struct coprin_test_zeltf_conn_ctx *active;
    event_mgr_t *evm;
    pthread_t evthread;
    bool evthread_started;
    event_conn_t *evc;  /* binds the connection, on the event manager's thread when retried */
    int bound;          /* set (atomically) once evc's open bound rib_connp */
    unsigned evc_error; /* the event connection's last error notification */
} coprin_test_zeltf_conn_ctx;

typedef struct coprin_test_zeltf_protocol_ctx {
    uint16_t protoid;
    uint32_t tableid;
    uint32_t afi;
    uint32_t nameid; /* non-zero while registered */
    bool single_call;
} coprin_test_zeltf_protocol_ctx;

typedef struct rib_test_client_oper_ctx {
    dravo_conn_t active_dravo;
    dravo_conn_t standby_dravo;
    int type;
} rib_test_client_oper_ctx;

/* The default table of a family. */
uint32_t coprin_test_default_table(uint32_t afi);
const char *coprin_test_afi_name(uint32_t afi);

typedef struct coprin_test_conn_args {
    uint32_t afi;
    coprin_test_zeltf_conn_ctx *ctx;
    int standby;
    coprin_test_zeltf_conn_ctx *active_ctx;
} coprin_test_conn_args;
void coprin_test_zeltf_setup_connection_base(const char *file, const char *func, int line, coprin_test_conn_args a);
#define coprin_test_zeltf_setup_connection(ctxp, ...)                                                          \
    coprin_test_zeltf_setup_connection_base(CT_PLACE, (coprin_test_conn_args){.ctx = (ctxp), __VA_ARGS__})
void coprin_test_zeltf_teardown_connection(coprin_test_zeltf_conn_ctx *ctx);

typedef struct coprin_test_oper_args {
    int type;
} coprin_test_oper_args;
bool coprin_test_zeltf_setup_oper_base(const char *file, const char *func, int line, rib_test_client_oper_ctx *oper,
                                       coprin_test_oper_args a);
#define coprin_test_zeltf_setup_oper(operp, ...)                                                               \
    coprin_test_zeltf_setup_oper_base(CT_PLACE, (operp), (coprin_test_oper_args){__VA_ARGS__})
void coprin_test_zeltf_teardown_oper(rib_test_client_oper_ctx *oper);

typedef struct coprin_test_proto_reg_args {
    uint32_t proto_nameid;
    uint32_t tableid;
    const char *proc_id;
    uint32_t distance;
    uint32_t reg_word1;
    uint32_t reg_word2;
    uint64_t proto_flags;
    bool mark_update_complete;
    const char *name;
    bool non_batching;
    int expected_batch_result;
    uint32_t expected_protoreg_result;
} coprin_test_proto_reg_args;
int coprin_test_zeltf_register_proto_base(const char *file, const char *func, int line,
                                          coprin_test_zeltf_conn_ctx *conn, coprin_test_zeltf_protocol_ctx *proto,
                                          coprin_test_proto_reg_args a);
#define COPRIN_TEST_PROTO_REG_DEFAULTS                                                                         \
    .proc_id = "coprin_test_zeltf", .distance = 255, .reg_word1 = 10, .reg_word2 = 2,                          \
    .expected_batch_result = BATCH_ALL_ACTIVE, .expected_protoreg_result = BATCH_PROTOREG_SUCCESS
#define coprin_test_zeltf_register_proto(connp, protop, ...)                                                   \
    coprin_test_zeltf_register_proto_base(CT_PLACE, (connp), (protop),                                         \
                                          (coprin_test_proto_reg_args){COPRIN_TEST_PROTO_REG_DEFAULTS, __VA_ARGS__})
void coprin_test_zeltf_unregister_proto_base(const char *file, const char *func, int line,
                                             coprin_test_zeltf_conn_ctx *conn, coprin_test_zeltf_protocol_ctx *proto);
#define coprin_test_zeltf_unregister_proto(connp, protop)                                                      \
    coprin_test_zeltf_unregister_proto_base(CT_PLACE, (connp), (protop))

/* Waits for the connection's pulse (see the header comment). */
bool coprin_test_zeltf_wait_rib_notify(const char *func, int line, bool expect_pulse, int secs,
                                       coprin_test_zeltf_conn_ctx *ctx);
#define coprin_test_zeltf_get_rib_notify(ctxp) coprin_test_zeltf_wait_rib_notify(__func__, __LINE__, true, 2, (ctxp))
#define coprin_test_zeltf_no_rib_notify(ctxp) coprin_test_zeltf_wait_rib_notify(__func__, __LINE__, false, 1, (ctxp))
/* Waits up to secs for the pulse and consumes it; logs nothing: true when
 * it came. */
bool coprin_test_zeltf_wait_rib_pulse(coprin_test_zeltf_conn_ctx *ctx, int secs);
#define coprin_test_zeltf_no_rib_notify_secs(ctxp, s)                                                          \
    coprin_test_zeltf_wait_rib_notify(__func__, __LINE__, false, (s), (ctxp))

/* True when the platform names a standby node (fact "standby_node"). */
bool coprin_test_zeltf_standby_present(void);

/* True when the grid show program is installed under the runtime root. */
bool coprin_test_grid_show_present(void);
/* Stop or start a process on the standby node (fact "standby_node")
 * through its supervisor; answered once the process is down or up. A
 * failure, or no standby node, fails the hard check. */
#define coprin_test_shutdown_process_standby(name) coprin_test_process_standby_base(CT_PLACE, (name), false)
#define coprin_test_start_process_standby(name) coprin_test_process_standby_base(CT_PLACE, (name), true)
void coprin_test_process_standby_base(const char *file, const char *func, int line, const char *name, bool start);

/* An interface's handle, 0 when there is none; Null0's, looked up once. */
uint32_t rib_test_get_ifhandle(const char *name);
uint32_t rib_test_get_null0_ifhandle(void);

/* The RIB protocol name id of a suite's test protocol id (0 BGP, 1 ISIS,
 * 2 static, 3 local SRv6). */
uint32_t helper_test_proto_id_to_name_id(int test_proto_id);

#ifdef __cplusplus
}
#endif

#endif
