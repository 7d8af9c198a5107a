/*
 * Management-service statistics library (stand-in).
 *
 * A client registers a service and its RPC names with a callback per RPC.
 * A read of the data-store tree the client bound (list_service, list_rpc,
 * get_rpc, datalist_rpc, called from the client's handlers) makes the
 * library ask the RPC's callback for a record (operation 0), encode it with
 * the registered "statistics" description and hand it back (operation 1).
 * Registrations and callbacks are appended to "/var/log/mgmt_stats.log"
 * under the runtime root, which mgmt_stats_show prints. Thread-safe.
 */
#ifndef MGMT_STATS_H
#define MGMT_STATS_H

#include <stdint.h>

#include "dravo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The callback of one RPC: name "<service>_<rpc>", the library's record
 * (mgmt_stats_record_t), operation 0 fill or 1 release. */
typedef int (*stats_rpc_cb_t)(char *rpc_name, void *record, uint8_t op);

struct rpc {
    char *rpc_name;
    stats_rpc_cb_t callback_fn;
};

struct stats {
    char *service_name;
    uint8_t num_rpcs;
    struct rpc *rpcs;
};

typedef struct tessald_common_stats {
    uint64_t requests, responses, unauthenticated, permissionDenied, resourceExhausted, unavailable, unimplemented,
        invalidArg, internal, aborted, cancelled, unknown, notFound, alreadyExists, failedPrecondition, dataLoss,
        outOfRange, deadlineExceeded;
} tessald_common_stats_t;

typedef struct tessald_user_info {
    char *username;
    char *clientIPAddress;
    char *addressType;
    int32_t portNum;
    int32_t authenticated;
} tessald_user_info_t;

typedef struct tessald_audit_stats {
    tessald_user_info_t *user_info;
    int32_t length;
} tessald_audit_stats_t;

typedef struct tessald_service_stats {
    tessald_common_stats_t common_service_stats;
    tessald_audit_stats_t audit_service_stats;
    int32_t tessald_service_rpc_type;
} tessald_service_stats_t;

/* The library's record of one RPC, native layout of the "statistics"
 * description. */
typedef struct mgmt_stats_user {
    char *username;
    uint32_t ip_type; /* 0 IPv4 (0.0.0.0: no address), 1 IPv6 */
    uint32_t pad;
    union {
        uint32_t v4; /* host order */
        uint8_t v6[16];
    } addr;
    int32_t port;
    uint32_t authenticated;
} mgmt_stats_user_t;

#define MGMT_STATS_HEALTH_GET 0u
#define MGMT_STATS_HEALTH_SET 1u
#define MGMT_STATS_HEALTH_NONE 2u
#define MGMT_STATS_HEALTH_SRTE_ADD 3u
#define MGMT_STATS_HEALTH_SRTE_DELETE 4u
#define MGMT_STATS_HEALTH_UNSET 5u

typedef struct mgmt_stats_record {
    uint64_t common[18];
    uint32_t num_users;
    uint32_t pad;
    mgmt_stats_user_t *users;
    uint32_t health_kind; /* MGMT_STATS_HEALTH_ */
    uint32_t pad2;
    union {
        struct {
            uint64_t configRequests, operationalRequests, stateRequests, configResponses, operationalResponses,
                stateResponses;
        } get;
        struct {
            uint64_t updatePaths, deletePaths, replacePaths;
        } set;
        uint32_t srte_enabled;
    } health;
    int32_t rpc_type; /* the last tessald_service_rpc_type received; not encoded */
    uint32_t pad3;
} mgmt_stats_record_t;

/* A record of n RPCs (zeroed; names and callbacks for the caller to fill,
 * each name malloc'ed and owned by the record). NULL when n is 0 or more
 * than 255. */
struct stats *init_service(int num_rpcs);
/* 0, or EEXIST for a service of that name, EINVAL for a malformed record.
 * The library keeps the record until unregister_service. */
int register_service(struct stats *s);
/* The registered record of that name, now withdrawn (the caller frees it
 * with free_service), or NULL. */
struct stats *unregister_service(const char *service_name);
void free_service(struct stats *s);

/*
 * The client's answer for record (the void * given to the RPC's callback).
 * kind 0: the library takes st's counters and its audit entries (the array
 * and its texts, malloc'ed by the client, now owned by the library); kind
 * 1: the library releases what the record holds. 0, or EINVAL.
 */
int stats_service_cb(tessald_service_stats_t st, void *record, int kind);

/* Data-store handlers below the client's bind point. */
zumet list_service(dravo_conn_t conn, void *ctx, dravo_edm_info_t *info);
zumet list_rpc(dravo_conn_t conn, void *ctx, dravo_edm_info_t *info);
zumet get_rpc(dravo_conn_t conn, void *ctx, dravo_edm_info_t *info);
zumet datalist_rpc(dravo_conn_t conn, void *ctx, dravo_edm_info_t *info);

#ifdef __cplusplus
}
#endif

#endif
