/*
 * Records the daemon hands its platform library through slots 6 and 7 of
 * the callback table: the open streams and the server state. Each record
 * and every text in it is a heap block (malloc) that the library frees.
 */
#ifndef VESK_OPER_RECORDS_H
#define VESK_OPER_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TESSALD_MAX_STREAMS_LISTED 128

typedef enum tessald_stream_e {
    TESSALD_STREAM_DIALIN = 1,         /* telemetry dial-in subscription */
    TESSALD_STREAM_GNMI_SUBSCRIBE = 2, /* gNMI Subscribe */
    TESSALD_STREAM_OTHER = 3,
} tessald_stream_e;

typedef struct tessald_grpc_stream {
    int64_t stream_id; /* key in the stream table, from 1 */
    char *user;
    char *ip; /* peer address */
    int32_t port;
    tessald_stream_e stream_type;
    int64_t request_id;
    char *created; /* RFC 3339 */
    uint32_t duration; /* whole seconds since creation */
} tessald_grpc_stream;

typedef struct tessald_grpc_streams {
    uint32_t count;
    tessald_grpc_stream *s[TESSALD_MAX_STREAMS_LISTED];
} tessald_grpc_streams;

typedef enum tessald_af_type { TESSALD_AF_IPV4 = 0, TESSALD_AF_IPV6 = 1, TESSALD_AF_BOTH = 2 } tessald_af_type;

typedef enum tessald_svr_disable_reason {
    TESSALD_SVR_RUNNING = 0,
    TESSALD_SVR_NS_PROC_SHUT = 1,
    TESSALD_SVR_ADDR_IN_USE = 2,
} tessald_svr_disable_reason;

typedef struct tessald_grpc_state {
    tessald_af_type af;
    uint32_t port;
    char *vrf;
    int32_t tls;
    int32_t tls_mutual;
    char *trustpoint;
    int32_t certauth;
    int32_t tlsv1_0;
    uint32_t max_requests;
    uint32_t max_requests_per_user;
    uint32_t max_streams;
    uint32_t max_streams_per_user;
    uint8_t dscp;
    int32_t cipher_default; /* tessal_tls_cipher_default */
    char *cipher_disable;
    char *cipher_enable;
    char *oper_cipher_disable;
    char *oper_cipher_enable;
    char *certificate_id;
    int32_t server;
    tessald_svr_disable_reason svr_disable_reason;
    char *svr_name;
    uint8_t ttl;
    uint16_t memory_limit;
    char **laddrs;
    uint8_t laddrs_count;
} tessald_grpc_state_t;

/* Slot 6: the open streams by ascending id (at most 128), or NULL when none. */
tessald_grpc_streams *tessald_grpc_streams_get_c(void);
/* Slot 7: a new server-state record. */
tessald_grpc_state_t *tessald_grpc_state_get_c(void);

#ifdef __cplusplus
}

static_assert(offsetof(tessald_grpc_stream, request_id) == 32 && sizeof(tessald_grpc_stream) == 56,
              "slot-6 record layout");
static_assert(offsetof(tessald_grpc_state_t, dscp) == 56 && offsetof(tessald_grpc_state_t, cipher_default) == 60 &&
                  offsetof(tessald_grpc_state_t, svr_name) == 112 && offsetof(tessald_grpc_state_t, laddrs) == 128 &&
                  sizeof(tessald_grpc_state_t) == 144,
              "slot-7 record layout");
#endif

#endif
