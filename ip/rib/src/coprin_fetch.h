/*
 * Fetching the update stream and registering for redistribution.
 *
 * A fetch takes (kind, argument) pairs ended by COPRIN_FETCH_END; every
 * kind takes a handler except COPRIN_FETCH_READ_LIMIT, which takes a
 * 32-bit number. libcoprin's fetch reads kinds 2 and 21 and unknown values
 * without an argument (the next word is the next kind). Handlers get the fetch's user data as their last argument
 * and run without the connection lock; records they are handed live in the
 * fetch's buffer (routes: until the handler returns).
 *
 *   ROUTE, ROUTE2      (uint32_t table, rib_routetype *route, void *user)
 *                      routes without paths are withdrawals
 *   CONVERGE, REDIST_CONVERGE  (uint32_t table, void *user)
 *   CLEAR              (uint32_t table, void *prefix or null, uint32_t prefix length, void *user)
 *   CLEAR2             (const coprin_fetch_clear *clear, void *user)
 *   TABLE_EVENT        (uint32_t words[4] in host order, void *user)
 *   MARKER             (uint32_t table, void *marker, void *user)
 *   NEXTHOP            core: (uint32_t table, void *record, void *user), the
 *                      family's next-hop record in host order; libcoprin:
 *                      (uint32_t table, const coprin_nh_notice *nh, void *user)
 *   NEXTHOP_BATCH      core: (uint32_t table, void *record, uint32_t len, void *user),
 *                      the fixed part in host order and len bytes of record
 *                      from it, entries included; libcoprin:
 *                      (uint32_t table, coprin_nh_batch_update *nh, void *user)
 *   FIB_UG             (uint32_t type, uint32_t default_flag, uint32_t value,
 *                       uint32_t count, uint32_t *nodes, void *user)
 *   FIB_FEEDBACK       (uint32_t table, uint16_t protoid, uint32_t cookie, void *user)
 *   FIB_REFUSED        (uint32_t table, uint16_t protoid, uint32_t cookie, uint8_t prefix_len,
 *                       const uint8_t *prefix, const char *why, uint32_t why_len, void *user):
 *                      a route of the table forwarding refused, before the
 *                      answer of the cookie that carries it (an answer naming
 *                      many may come over several fetch buffers: FIB_FEEDBACK
 *                      follows the last); prefix null (length 0xff) when it
 *                      refused more than the answer names
 *   FIB_REFUSED_OBJECT (uint32_t table, uint16_t protoid, uint32_t cookie, uint8_t object,
 *                       uint8_t prefix_len, const uint8_t *prefix, const char *why,
 *                       uint32_t why_len, void *user): the same for an SRv6
 *                      locator (object 1, its prefix) or SID (2, the SID)
 *                      of the table, never handed to FIB_REFUSED
 *   FIB_WHOLE          (uint32_t table, uint16_t protoid, uint32_t cookie, void *user):
 *                      before the cookie's FIB_FEEDBACK, when its answer
 *                      names every refusal of the table still standing (a
 *                      cookie given with nothing pending): a route it does
 *                      not name, and no "more", is installed
 *   PROTOID_MAP, OPAQUE, GRID  the update parsers' handler forms (tarnel/rib_lib_api.h)
 *   BUFFER_END, STATE_SYNC_DONE, DISCONNECT  (void *user)
 */
#ifndef COPRIN_FETCH_H
#define COPRIN_FETCH_H

#include <stdint.h>

#include "coprin_client.h"
#include "coprin_route.h"
#include "tarnel/rib_native.h"
#include "zumet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fetch kinds. */
enum rib_redist_callback_type {
    COPRIN_FETCH_ROUTE = 1,
    COPRIN_FETCH_NEXTHOP = 3,
    COPRIN_FETCH_NEXTHOP_BATCH = 4,
    COPRIN_FETCH_NEXTHOP_CONVERGE = 5,
    COPRIN_FETCH_CONVERGE = 6,
    COPRIN_FETCH_CLEAR = 7,
    COPRIN_FETCH_ROUTE2 = 8,
    COPRIN_FETCH_TABLE_EVENT = 9,
    COPRIN_FETCH_REDIST_CONVERGE = 10,
    COPRIN_FETCH_READ_LIMIT = 11,
    COPRIN_FETCH_MARKER = 12,
    COPRIN_FETCH_FIB_FEEDBACK = 13,
    COPRIN_FETCH_FIB_UG = 14,
    COPRIN_FETCH_PROTOID_MAP = 15,
    COPRIN_FETCH_OPAQUE = 16,
    COPRIN_FETCH_BUFFER_END = 17,
    COPRIN_FETCH_STATE_SYNC_DONE = 18,
    COPRIN_FETCH_DISCONNECT = 19,
    COPRIN_FETCH_GRID = 20,
    COPRIN_FETCH_SRV6 = 21,
    COPRIN_FETCH_SRV6_CONFIG = 22,
    COPRIN_FETCH_SRV6_OPCODE = 23,
    COPRIN_FETCH_IID = 24,
    COPRIN_FETCH_SRV6_STATIC_END = 25,
    COPRIN_FETCH_CLEAR2 = 26,
    COPRIN_FETCH_FIB_REFUSED = 27,
    COPRIN_FETCH_FIB_REFUSED_OBJECT = 28,
    COPRIN_FETCH_FIB_WHOLE = 29,
    COPRIN_FETCH_KINDS = 30,
    COPRIN_FETCH_END = 254,
    RIB_REDIST_NEXTHOPS_BATCH_CALLBACK = COPRIN_FETCH_NEXTHOP_BATCH,
    RIB_REDIST_CLEAR_CALLBACK = COPRIN_FETCH_CLEAR,
    RIB_REDIST_ROUTE_CALLBACK2 = COPRIN_FETCH_ROUTE2,
    RIB_REDIST_OPAQUE_CALLBACK = COPRIN_FETCH_OPAQUE,
    RIB_REDIST_ARGS_END = COPRIN_FETCH_END
};

/* A clear as the CLEAR2 handler gets it: for a whole table only the table
 * id is set; a prefix clear carries the prefix (in the fetch's buffer), its
 * length, its kind (0 a clear request, 1 a SID route the SID manager
 * cleared) and the kind's 240-byte block (its words at 0, 8 and 232 in
 * host order). */
typedef struct coprin_fetch_clear {
    void *prefix;
    uint8_t prefix_len;
    uint32_t table_id;
    uint32_t kind;
    uint8_t block[240];
} coprin_fetch_clear;

/* Redistribution update modes. */
#define COPRIN_UPDATE_MODE_ROUTE 2u
#define COPRIN_UPDATE_MODE_ROUTE2 10u
#define COPRIN_REDIST_REGISTER 0x1u

#define COPRIN_FETCH_DECLARE(P)                                                                            \
    /* 0, or minus the status (also stored through status). */                                             \
    int P##_fetch_update(coprin_conn_p conn, void *user, zumet *status, ...);                             \
    /* Protocol id (0xFFFE for the whole table), 0xFFFF on failure. */                                     \
    uint16_t P##_protocol_redist(coprin_conn_p conn, const char *name, const char *inst, uint32_t table,   \
                                 uint32_t flags, uint32_t mode, zumet *status);                            \
    /* 1 on success. */                                                                                    \
    int P##_redist_reset(coprin_conn_p conn, uint32_t table, zumet *status);                               \
    zumet P##_redist_enable_rcmd_markers(coprin_conn_p conn, const char *name, const char *inst, uint32_t table); \
    /* Clears every table of the client of that process and node name. */                                  \
    zumet P##_purge_client(coprin_conn_p conn, const char *proc_name, const char *node_name);             \
    /* Redistribution batches: init with an update mode (10, 18, 20, 21),   \
     * register/unregister items (count out: items so far), finish (the   \
     * server's status; count out: items sent). A finish right after init  \
     * (no item) is still sent, and logged as a client error; a finish     \
     * with no batch begun since the last one: 0xa2d28000. */             \
    zumet P##_redist_batch_init(coprin_conn_p conn, uint32_t mode);                                        \
    zumet P##_redist_batch_init2(coprin_conn_p conn, uint32_t mode, uint64_t batch_flags);                 \
    zumet P##_redist_batch_register(coprin_conn_p conn, int reg, uint32_t table, uint32_t mode,             \
                                    uint32_t redist_flags, uint64_t common_flags, uint32_t *count);        \
    zumet P##_redist_batch_finish(coprin_conn_p conn, uint32_t *count);                                    \
    void P##_redist_batch_free(coprin_conn_p conn);

COPRIN_FETCH_DECLARE(coprin6)
COPRIN_FETCH_DECLARE(coprin4)

/* libcoprin: the family of the connection chooses the build. A ROUTE
 * handler gets legacy first-form routes as generic routes
 * (void (*)(uint32_t table, coprin_route *route, void *user), valid until it
 * returns) and protocol-buffer routes as ROUTE2 handlers do when no ROUTE2
 * handler is given. */
zumet coprin_fetch_update(coprin_conn_p conn, void *user, ...);
/* Status; the protocol id through *protoid. */
zumet coprin_protocol_redist2(coprin_conn_p conn, const char *name, const char *inst, uint32_t table, uint32_t flags,
                              uint32_t mode, uint16_t *protoid);
zumet coprin_redist_reset(coprin_conn_p conn, uint32_t table);
zumet coprin_redist_enable_rcmd_markers(coprin_conn_p conn, const char *name, const char *inst, uint32_t table);
/* The generic fetch's kind-1 converters: the per-family route (raw-path
 * form, the core's route handler type) to a generic route handed to the
 * ROUTE handler of fetch_table. */
void coprin_redist_fn_6(uint32_t table, rib_routetype *route, void *fetch_table);
void coprin_redist_fn_4(uint32_t table, rib_routetype *route, void *fetch_table);
/* The second-form route converters (kind 8): a generic redistributed route
 * handed to the caller's kind-8 handler. */
void coprin_redist_fn_62(uint32_t table, rib_routetype *route, void *fetch_table);
void coprin_redist_fn_42(uint32_t table, rib_routetype *route, void *fetch_table);
/* A handler table of the caller's data and one handler, for kind 22 only
 * (another kind stops the process); free() it. 0, or 0xa2d28200 with a
 * null table. */
zumet coprin_alloc_and_set_fetch_opaque_type(void *user, int kind, void *handler, void **table_out);

#ifdef __cplusplus
}
#endif

#endif
