/*
 * Protocol registrations, child redistribution registrations and next-hop
 * tracking of the RIB client core.
 */
#ifndef COPRIN_REGISTRATIONS_H
#define COPRIN_REGISTRATIONS_H

#include <stdint.h>

#include "zumet.h"

typedef struct rib_client_struct *coprin_conn_p;

#ifdef __cplusplus
extern "C" {
#endif

/* One protocol instance's registration with a table. */
typedef struct coprin_proto_reg_record {
    const char *name;
    const char *instance;
    uint32_t table_id;
    uint32_t distance;
    uint32_t max_metric;
    uint32_t purge_time; /* seconds */
    uint16_t *protoid_out; /* optional */
    uint64_t flags;        /* coprin_proto_reg_flags */
} coprin_proto_reg_record;

/* What a next-hop registration resolved to. */
typedef struct coprin_nh_result {
    uint8_t resolved[16];
    uint32_t distance;
    uint32_t metric;
    uint32_t flags;
    uint32_t protoid; /* 0xffff when unresolved */
    uint32_t table_id;
    uint8_t name_len;
    char name[84]; /* terminated */
} coprin_nh_result;

/* Next-hop batch item types. */
#define COPRIN_NH_BATCH_INIT 0u
#define COPRIN_NH_BATCH_REGISTER 1u
#define COPRIN_NH_BATCH_UNREGISTER 2u
#define COPRIN_NH_BATCH_REGISTER_CONVERGE 3u
#define COPRIN_NH_BATCH_UNREGISTER_CONVERGE 4u
#define COPRIN_NH_BATCH_SYNC_REGISTER 5u
#define COPRIN_NH_BATCH_FINISH 6u
#define COPRIN_NH_BATCH_NULL 7u
#define COPRIN_NH_BATCH_MAX_ITEMS 100u

#define COPRIN_REGISTRATIONS_DECLARE(P)                                                                        \
    /* Protocol id, 0xffff on failure (status required). */                                                  \
    uint16_t P##_register_protocol_2(coprin_conn_p conn, const coprin_proto_reg_record *rec, zumet *status);   \
    uint16_t P##_register_protocol(coprin_conn_p conn, const char *name, const char *inst, uint32_t table,     \
                                   uint32_t distance, uint32_t max_metric, uint32_t purge_time, zumet *status); \
    uint16_t P##_findpdb(coprin_conn_p conn, const char *name, const char *inst, uint32_t table, zumet *status); \
    /* All ones keeps a value. 1 on success. */                                                               \
    int P##_modify_protocol(coprin_conn_p conn, uint16_t protoid, uint32_t table, uint32_t distance,           \
                            uint32_t max_metric, uint32_t purge_time, zumet *status);                          \
    zumet P##_protocol_unregister(coprin_conn_p conn, uint16_t protoid, uint32_t table);                       \
    /* 0, or all ones. protoid 0xfffe: all of the client's protocols. */                                      \
    int P##_purge_protocol(coprin_conn_p conn, uint16_t protoid, uint32_t table, uint32_t purge_flag,          \
                           uint32_t value, zumet *status);                                                     \
    zumet P##_update_complete(coprin_conn_p conn, uint16_t protoid, uint32_t table);                           \
    /* A redistribution registration made on behalf of the parent connection's client. */                   \
    uint16_t P##_child_protocol_redist(coprin_conn_p conn, const char *name, const char *inst, uint32_t table,  \
                                       int reg, uint32_t mode, coprin_conn_p parent, uint32_t child_flags,     \
                                       zumet *status);                                                         \
    /* The interface of the resolution, 0 on failure. */                                                     \
    uint32_t P##_next_hop_register(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen,        \
                                   uint32_t v1, uint32_t v2, coprin_nh_result *out, zumet *status);            \
    void P##_next_hop_unregister(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t v1,            \
                                 uint32_t v2, uint32_t v3, zumet *status);                                     \
    zumet P##_nh_batch_init(coprin_conn_p conn, uint8_t init_flag);                                            \
    zumet P##_nh_batch_register(coprin_conn_p conn, int reg, uint32_t table, const void *addr, uint32_t plen,  \
                                uint32_t flags);                                                               \
    zumet P##_nh_batch_register_converge(coprin_conn_p conn, uint32_t table);                                  \
    zumet P##_nh_batch_unregister_converge(coprin_conn_p conn, uint32_t table);                                \
    zumet P##_nh_batch_finish(coprin_conn_p conn);                                                             \
    void P##_nh_batch_free(coprin_conn_p conn);                                                                \
    /* update_out (512 KB) receives the current resolution as one next-hop batch update record. */           \
    zumet P##_nh_batch_sync_register(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen,      \
                                     uint32_t flags, void *update_out);

COPRIN_REGISTRATIONS_DECLARE(coprin6)
COPRIN_REGISTRATIONS_DECLARE(coprin4)

#ifdef __cplusplus
}
#endif

#endif
