/*
 * Path-schema dispatch of the data store's back end.
 *
 * A schema is a tree of path components (fixed names, text keys, integer
 * keys) whose nodes may point at a handler entry. The backend_edm_*_cb
 * functions are dravo_edm_fn's whose context is a schema: they walk the
 * requested path through the tree, collect the keys and call the entry's
 * handler. backend_verifyonly and backend_apply do the same for changes.
 */
#ifndef DRAVO_BACKEND_H
#define DRAVO_BACKEND_H

#include "dravo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Node kinds. */
#define BACKEND_NODE_NAME   1 /* fixed name */
#define BACKEND_NODE_STRKEY 2 /* text key ("*") */
#define BACKEND_NODE_INTKEY 5 /* 32-bit integer key ("#"), C notation */

#define BACKEND_MAX_KEYS 32

typedef struct backend_args {
    /* key i: text (const char *) for a text key, const uint32_t * for an integer key */
    const void *keys[BACKEND_MAX_KEYS];
    uint32_t nkeys;
    uint32_t wildcard_mask;   /* bit i: key i left open by the reader */
    uint32_t tag;             /* the handler entry's tag */
    void *ctx;                /* the schema's context */
    uint32_t count;           /* list/datalist: entries wanted (1..100) */
    const char *start;        /* list/datalist: continue after this name, or NULL */
    const char *path;         /* the whole relative path */
} backend_args_t;

typedef zumet (*backend_edm_handler)(dravo_edm_info_t *info, const backend_args_t *args);
typedef int (*backend_verify_handler)(const dravo_change_t *chg, const backend_args_t *args,
                                      char **msg, int *accept);
typedef int (*backend_apply_handler)(const dravo_change_t *chg, const backend_args_t *args);

typedef struct backend_node {
    const char *name;         /* fixed name; NULL for a key */
    int32_t kind;             /* BACKEND_NODE_ */
    int32_t first_child;      /* -1 none */
    int32_t next_sibling;     /* -1 none */
    int32_t handler;          /* index into the handler table, -1 none */
    int32_t container;        /* 1 when it has children */
} backend_node_t;

typedef struct backend_handler {
    uint32_t tag;
    backend_edm_handler get;
    backend_edm_handler list;
    backend_edm_handler datalist;
    backend_edm_handler set;
    backend_verify_handler verify;
    backend_apply_handler apply;
} backend_handler_t;

typedef struct backend_schema {
    const backend_node_t *nodes;   /* node 0 is the root's first component */
    uint32_t nnodes;
    const backend_handler_t *handlers;
    uint32_t nhandlers;
    void *ctx;                     /* handed to every handler as args->ctx */
} backend_schema_t;

/* dravo_edm_fn's taking a backend_schema_t as their context. */
zumet backend_edm_get_cb(dravo_conn_t conn, void *schema, dravo_edm_info_t *info);
zumet backend_edm_list_cb(dravo_conn_t conn, void *schema, dravo_edm_info_t *info);
zumet backend_edm_datalist_cb(dravo_conn_t conn, void *schema, dravo_edm_info_t *info);
zumet backend_edm_set_cb(dravo_conn_t conn, void *schema, dravo_edm_info_t *info);
/* The same with the schema first. */
zumet backend_edm_get(const backend_schema_t *schema, dravo_edm_info_t *info);
zumet backend_edm_list(const backend_schema_t *schema, dravo_edm_info_t *info);
zumet backend_edm_datalist(const backend_schema_t *schema, dravo_edm_info_t *info);

/*
 * Change dispatch: finds the leaf of chg->path (relative to the schema's
 * root) and calls its verify or apply handler; a leaf without one accepts.
 * A path the schema does not hold is accepted and ignored.
 */
int backend_verifyonly(const backend_schema_t *schema, const dravo_change_t *chg, char **msg,
                       int *accept);
int backend_apply(const backend_schema_t *schema, const dravo_change_t *chg);
/*
 * Delivers the current items under root + path to the schema's apply
 * handlers as creations, in path order. cookie: passed through.
 */
zumet backend_scan(const backend_schema_t *schema, dravo_conn_t conn, const char *path,
                   uint32_t cookie, void *evm);

/* Paging rule: the number of entries a list reply may hold for a request. */
uint32_t backend_page_size(uint32_t requested);

#ifdef __cplusplus
}
#endif

#endif
