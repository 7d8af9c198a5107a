/*
 * Configuration dispatcher of the telemetry library: a component hands it
 * a node table of path components and a leaf table of verifiers and
 * appliers; each change under the registered subtree is matched against the
 * node table from its root component, key components are collected, and the
 * leaf's verifier (verify phase) or applier (apply phase) runs with the
 * change, the component's context and the keys. Around every applied change
 * the batch notification runs with type 1 (start) and 2 (done); after it,
 * type 3 when the change left the registered subtree empty (the process may
 * end) and type 4 when the subtree holds configuration again after that
 * (the process keeps running).
 *
 * Also here: the role, checkpoint and interface calls of the telemetry
 * library that the daemon's platform library makes. This stand-in records
 * them (mdt_stub_role_events) and answers as the library would.
 */
#ifndef MDT_CFG_H
#define MDT_CFG_H

#include <stdint.h>

#include "dravo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Node kinds. */
#define MDT_CFG_NODE_NAME 1  /* fixed component name */
#define MDT_CFG_NODE_SKEY 2  /* string key */
#define MDT_CFG_NODE_NKEY 5  /* numeric key */

/* Leaf value kinds. */
#define MDT_CFG_VAL_FIXED 1  /* 32-bit number or flag */
#define MDT_CFG_VAL_TEXT 3
#define MDT_CFG_VAL_TUPLE 5

#define MDT_CFG_MAX_KEYS 4

/* Key values of a change: texts of string keys, numbers of numeric keys. */
typedef struct mdt_cfg_keys {
    uint32_t count;
    const char *text[MDT_CFG_MAX_KEYS];
    uint32_t num[MDT_CFG_MAX_KEYS];
} mdt_cfg_keys_t;

typedef int (*mdt_cfg_verify_fn)(const dravo_change_t *chg, char **msg, int *accept, void *infra,
                                 const mdt_cfg_keys_t *keys);
typedef int (*mdt_cfg_apply_fn)(const dravo_change_t *chg, void *infra, const mdt_cfg_keys_t *keys);
typedef int (*mdt_cfg_notify_fn)(int type, void *infra);

typedef struct mdt_cfg_parse_node {
    const char *name;   /* null for a key node */
    int32_t kind;       /* MDT_CFG_NODE_ */
    int32_t child;      /* first child, -1 none */
    int32_t sibling;    /* next sibling, -1 none */
    int32_t leaf;       /* leaf index, -1 none */
    int32_t container;  /* 1 when it has children */
} mdt_cfg_parse_node_t;

typedef struct mdt_cfg_term {
    int32_t kind;       /* MDT_CFG_VAL_ */
    mdt_cfg_verify_fn verify;  /* null: every change accepted */
    mdt_cfg_apply_fn apply;
} mdt_cfg_term_t;

typedef struct mdt_cfg_bgen {
    const mdt_cfg_parse_node_t *nodes;
    const mdt_cfg_term_t *terms;
    uint32_t nterms;
} mdt_cfg_bgen_t;

typedef struct mdt_cfg_ctx {
    uint32_t kind;
    mdt_cfg_notify_fn notify;
    void *infra;
    const mdt_cfg_bgen_t *bgen;
} mdt_cfg_ctx_t;

/*
 * Binds "/cfg/gl/" for a component. cfg_ctx (an mdt_cfg_ctx_t, or null for
 * a plain connection) is the context the dispatch functions below expect.
 * 0 or the data store's status.
 */
zumet tessal_mdt_dravo_bind(dravo_conn_t *conn, void *cfg_ctx);
zumet tessal_mdt_dravo_unbind(dravo_conn_t conn);

/* Dispatch functions to register with dravo_register_verification4 (ctx:
 * the mdt_cfg_ctx_t). A change no leaf matches is refused. */
int tessal_mdt_cfg_verify_func(dravo_conn_t conn, void *ctx, const dravo_change_t *chg, char **msg, int *accept);
int tessal_mdt_cfg_apply_func(dravo_conn_t conn, void *ctx, const dravo_change_t *chg);
void tessal_mdt_cfg_abort_func(dravo_conn_t conn, void *ctx);

/*
 * The initial batch: every item already configured under path (relative to
 * the connection's root) goes to its leaf's applier as a create, between
 * one batch start and one batch end. 0 or the data store's status.
 */
zumet tessal_mdt_cfg_replay(dravo_conn_t conn, const char *path, void *ctx);

/* Finds the leaf of a path relative to the table's root component; fills
 * the key count and numbers (texts null). The leaf index, or -1. */
int mdt_cfg_find_leaf(const mdt_cfg_bgen_t *bgen, const char *path, mdt_cfg_keys_t *keys);

/* The platform library's hand-over at start: the role query, the batch
 * notification, the checkpoint-table initialiser and the infra context. */
typedef struct mdt_init_args {
    int (*is_active_role)(void);
    mdt_cfg_notify_fn cfg_notify;
    int (*chkpt_table_init)(uint32_t tbl, uint64_t *tbl_id, const char *path,
                            int (*handler)(int op, uint32_t tbl, uint64_t tbl_id, const char *path));
    void *infra;
} mdt_init_args_t;
zumet mdt_init(const mdt_init_args_t *args);

/* Role calls; recorded in order (codes of the change: 0 active, 1 standby
 * to active, 2 standby, 3 active to standby; roles 1 active, 2 standby). */
void mdt_proc_role_change_cb(int code);
void mdt_ha_role_change(int role);
/* Dial-in TLS settings and the subscription resync after a role change;
 * recorded like the role calls ("tls:N", "tls_mutual:N", "sync"). */
void mdt_sub_set_dialin_tls(int on);
void mdt_sub_set_dialin_tls_mutual(int on);
void mdt_sub_sync_init(void);
/* The recorded role calls as text ("change:N" and "role:N" joined by ","). */
const char *mdt_stub_role_events(void);

/*
 * Looks an interface up (platform fact "intf.<name>" =
 * "<ipv4>#<ipv6>#<vrf>#up|down"; unknown interfaces are down with no
 * addresses) and, with a handler, registers it for interface changes.
 * 0 or ENOENT.
 *
 * Changes are seen when the platform description is written: the handler
 * runs on the event manager whose handler made the registration (none when
 * it was made outside one), with family 10 when the IPv6 address changed
 * and 2 otherwise. A registration of the same interface, handler and
 * context is made once.
 */
typedef void (*mdt_im_notify_fn)(void *ctx, const char *intf, int family);
int mdt_im_lookup_and_register(const char *intf, mdt_im_notify_fn fn, void *ctx, uint32_t *ipv4,
                               uint8_t ipv6[16], char *vrf, uint32_t vrf_len, int *up);

#ifdef __cplusplus
}
#endif

#endif
