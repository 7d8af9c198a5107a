/*
 * dravo: the data store client library.
 *
 * One broker process (dravod) holds the store; every process reaches it
 * through this library over one Unix socket under the runtime root.
 * Configuration lives under "/cfg/" and survives a broker restart;
 * operational and action paths are answered by the providers that their
 * owning process registered; verifiers of every process see a change before
 * it is applied; notifications reach their subscribers.
 *
 * Files: dravo_client.cc (connection, calls, callback dispatch),
 * dravo_list.cc (list replies), dravo_backend.cc (path-schema dispatch,
 * backend.h), dravo_tuple.cc (tuples), dravo_string.cc (key encoding).
 *
 * Every call returns a zumet: 0 or one of the DRAVO_ERR_ codes below.
 * Callbacks of a registration run on the event manager given with it (an
 * event_mgr_t *, event_mgr.h: the manager's threads run them through an
 * asynchronous pulse, one at a time); with no event manager (NULL) they run
 * on the library's own callback thread. A callback must not wait for a
 * change that its own registration has to verify.
 */
#ifndef DRAVO_H
#define DRAVO_H

#include <stddef.h>
#include <stdint.h>

#include "zumet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes. */
#define DRAVO_ERR_NOT_SERVED   ((zumet)0x40818400) /* leaf not served by the provider */
#define DRAVO_ERR_NOT_FOUND    ((zumet)0x40818600) /* nothing there; also the end of a list */
#define DRAVO_ERR_BAD_REQUEST  ((zumet)0x40818800) /* malformed request */
#define DRAVO_ERR_EXISTS       ((zumet)0x40818200) /* registration already held on this node */
#define DRAVO_ERR_BAD_PATH     ((zumet)0x40818a00) /* reserved character, bad form or too long */
#define DRAVO_ERR_WRONG_TYPE   ((zumet)0x40818c00) /* item of another type than asked for */
#define DRAVO_ERR_TIMEOUT      ((zumet)0x40818e00) /* provider or verifier did not answer */
#define DRAVO_ERR_NO_BROKER    ((zumet)0x40819000) /* broker not reachable */
#define DRAVO_ERR_REFUSED      ((zumet)0x40819200) /* a verifier refused without a status */
#define DRAVO_ERR_NO_MEMORY    ((zumet)0x40819400)
#define DRAVO_ERR_TOO_BIG      ((zumet)0x40819600) /* value or reply beyond the size limit */
#define DRAVO_ERR_NO_PROVIDER  ((zumet)0x40819800) /* provider went away before answering */
#define DRAVO_ERR_PERSIST      ((zumet)0x40819a00) /* configuration could not be written; change not made */
#define DRAVO_ERR_LIB_ABSENT   ((zumet)0x8081c200) /* client library not installed */

/* Limits. */
#define DRAVO_PATH_MAX      1024u        /* bytes of an absolute path */
#define DRAVO_NAME_MAX      256u         /* bytes of one path component */
#define DRAVO_VALUE_MAX     (4u << 20)   /* bytes of one item value */
#define DRAVO_PAGE_MAX      100u         /* entries per list page */

/* Platform path of the client library whose presence callers test. */
#define DRAVO_LIB_PATH "/pkg/lib/libdravo.so"
/* Platform path of the broker's socket. */
#define DRAVO_SOCK_PATH "/var/run/dravo/dravod.sock"

/* Bind modes. */
#define DRAVO_BIND_OPTION_DEFAULT 0u /* configuration roots */
#define DRAVO_BIND_OPTION_OPER    1u /* show, action, IPC and notice roots */
#define DRAVO_BIND_OPTION_MONITOR 2u /* the monitor root "/oper/" */
#define DRAVO_BIND_OPTION_READ    4u /* read-only use */

/* Item types. */
#define DRAVO_ITEM_DATATYPE_DIR    (-3) /* a directory in a list; its name ends in "/" */
#define DRAVO_ITEM_DATATYPE_ANY    0    /* as the asked type: any */
#define DRAVO_ITEM_DATATYPE_UINT32 1    /* 4 bytes, host order */
#define DRAVO_ITEM_DATATYPE_INT32  2
#define DRAVO_ITEM_DATATYPE_STRING 3    /* text with its terminating zero */
#define DRAVO_ITEM_DATATYPE_FLAG   4    /* presence only, no value */
#define DRAVO_ITEM_DATATYPE_TUPLE  5    /* tuple_pack() encoding */
#define DRAVO_ITEM_DATATYPE_RAW    6
#define DRAVO_ITEM_DATATYPE_BAG    7    /* encoded record (bag_encode) */

/* Event flags of a change. */
#define DRAVO_EVENT_CREATE 1u
#define DRAVO_EVENT_SET    2u
#define DRAVO_EVENT_DELETE 4u

typedef struct dravo_conn *dravo_conn_t;       /* a binding to a subtree */
typedef uint64_t dravo_reg_t;                  /* a registration handle, 0 none */
typedef struct dravo_list *dravo_list_t;       /* a list reply (names, or names with data) */
typedef struct dravo_list *dravo_datalist_t;
typedef struct dravo_list *dravo_edm_list_t;   /* a provider's list reply */

/* ---- Connections ---- */

/*
 * Binds a subtree: root is absolute and ends with "/"; later paths on the
 * connection are relative to it. Connects to the broker on first use.
 */
zumet _dravo_bind(dravo_conn_t *conn, const char *root, uint32_t mode);
#define dravo_bind _dravo_bind
/* Releases the binding and every registration made through it. */
zumet _dravo_unbind(dravo_conn_t conn);
#define dravo_unbind _dravo_unbind
/* The descriptor of the broker channel behind the connection. When the
 * broker goes, the number hangs up but stays taken until this connection
 * asks again or is unbound, so a watcher of it never meets it reused. */
zumet dravo_conn_to_coid(dravo_conn_t conn, int *coid);
/* The root the connection is bound to (owned by the connection). */
const char *dravo_conn_root(dravo_conn_t conn);

/* ---- Items ---- */

/*
 * Reads one item. *type is in/out: in the type asked for (0 any), out the
 * item's type; a stored item of another type gives DRAVO_ERR_WRONG_TYPE.
 * *value is allocated (malloc) and the caller frees it; a value of length 0
 * may come back as NULL. flags: 0.
 */
zumet dravo_item_get(dravo_conn_t conn, const char *path, int32_t *type, void **value,
                     uint32_t *len, uint32_t flags);
/*
 * Writes one item; verifiers registered over the path see the change first.
 * A refusal returns the verifier's status (or DRAVO_ERR_REFUSED) and its
 * message text is kept for dravo_last_message(). flags: 0 or 1.
 */
zumet dravo_item_set(dravo_conn_t conn, const char *path, int32_t type, const void *value,
                     uint32_t len, uint32_t flags);
zumet dravo_item_delete(dravo_conn_t conn, const char *path, uint32_t flags);
/*
 * One change of a batch: a set of path (relative to the connection's root)
 * to type and value, or with type 0 a delete.
 */
typedef struct dravo_batch_op {
    const char *path;
    int32_t type;
    const void *value;
    uint32_t len;
} dravo_batch_op_t;
/*
 * Makes every change of ops, or none: each change's verifiers see it first,
 * and one refusal leaves the store as it was (its status and message as
 * dravo_item_set gives them). The changes are on disk as one record before
 * the call returns 0, so a crash keeps all of them or none. A delete of an
 * absent item does nothing; a later change of a path sees an earlier one of
 * the batch. Provider paths are refused (DRAVO_ERR_NOT_SERVED). n: 1 to
 * 65536; flags: 0.
 */
zumet dravo_batch_apply(dravo_conn_t conn, const dravo_batch_op_t *ops, uint32_t n, uint32_t flags);
/* The message of the last refused change made by this thread ("" none). */
const char *dravo_last_message(void);
/* A short text for a status of this library; any other code gets the text its
 * component registered (zumet_strerror). */
const char *dravo_strerror(zumet status);

/* ---- Lists ---- */

/*
 * Names directly under a directory path (ending in "/"): items and
 * directories ("x/", type -3). filter: NULL or "" (unused). *count is
 * in/out: in the most entries wanted (0 or all ones: all), out the number
 * listed. Pages of at most 100 entries are fetched until none remain.
 */
zumet dravo_list(dravo_conn_t conn, const char *path, const char *filter, uint32_t *count,
                 dravo_list_t *list, uint32_t flags);
/*
 * Items below the root whose relative path matches pattern (a POSIX
 * extended expression matched from the start of the path; a plain path
 * matches everything under it).
 */
zumet dravo_find(dravo_conn_t conn, const char *pattern, const char *filter, uint32_t *count,
                 dravo_list_t *list, uint32_t flags, uint32_t last);
/*
 * Read observation, for a caller that checks later whether anything it read
 * has changed since: while set on the calling thread, each read the thread
 * makes (an item got, a folder listed or searched) is told to fn with the
 * full path read; a folder's ends in "/", a search's is the folder its
 * pattern's plain start names. fn NULL ends it.
 */
typedef void (*dravo_read_fn)(void *ctx, const char *path);
void dravo_read_observe(dravo_read_fn fn, void *ctx);
/*
 * Tells the broker that a change through conn follows shortly, so that it
 * is ready for it when it comes. Only a hint: it has no reply, changes
 * nothing, and is dropped when the broker is not connected or while other
 * calls of this process wait for their replies.
 */
void dravo_change_coming(dravo_conn_t conn);
/*
 * While set on the calling thread, hook->fn(hook->ctx) runs once a call
 * when the call, alone on its link, stops sleeping to look for a reply it
 * expects shortly: time for the caller to ready whoever takes the reply
 * from it. The hook is the caller's and must outlive its setting; NULL
 * ends it.
 */
typedef struct dravo_reply_near {
    void (*fn)(void *ctx);
    void *ctx;
} dravo_reply_near_t;
void dravo_reply_near(const dravo_reply_near_t *hook);
/* As dravo_list / dravo_find, with each item's data. */
zumet dravo_datalist(dravo_conn_t conn, const char *path, const char *filter, uint32_t *count,
                     dravo_datalist_t *list, uint32_t flags);
/*
 * One page of a list (withdata 0) or a datalist (1) of a directory path: at
 * most count entries (1 to 99; any other count 100) after the entry named
 * start (NULL or "": from the first), as the provider walks them. *more
 * (may be NULL) is set to 1 when the provider has more after this page:
 * ask again with the page's last name as start. dravo_list and
 * dravo_datalist gather all pages, at most 1,048,576 entries.
 */
zumet dravo_list_page(dravo_conn_t conn, const char *path, const char *start, uint32_t count,
                      dravo_list_t *list, uint32_t *more, uint32_t withdata);
zumet dravo_find_data(dravo_conn_t conn, const char *pattern, const char *filter,
                      uint32_t *count, dravo_datalist_t *list, uint32_t flags, uint32_t last);
/*
 * One page of a search, as dravo_list_page is of a list: at most count
 * matches (1 to 99; any other count 100) after the match named start (NULL
 * or "": from the first), *more set to 1 when more follow. A reader that
 * may stop part way (its caller gone) asks page by page.
 */
zumet dravo_find_page(dravo_conn_t conn, const char *pattern, const char *start, uint32_t count,
                      dravo_datalist_t *list, uint32_t *more, uint32_t withdata);
/*
 * The next entry: *name points into the list (valid until the list is
 * freed); *type gets the entry's type; *name_len its length. At the end:
 * DRAVO_ERR_NOT_FOUND.
 */
zumet dravo_list_next(dravo_list_t list, const char **name, int32_t *type, uint32_t *name_len);
/* Restarts the walk at the first entry. */
zumet dravo_list_start(dravo_list_t list);
void dravo_list_free(dravo_list_t list);
zumet dravo_datalist_next(dravo_datalist_t list, const char **name, int32_t *type,
                          const void **data, uint32_t *len, uint32_t *word);
/* Restarts a data list's walk at its first entry. */
zumet dravo_datalist_start(dravo_datalist_t list);
void dravo_datalist_free(dravo_datalist_t list);

/* ---- Key encoding ---- */

/* 1 when c may not stand in a path component as it is. */
int dravo_is_char_reserved(char c);
/* Encodes text for one path component (%XX escapes); *out allocated. */
zumet dravo_string_encode(const char *text, char **out, uint32_t *out_len);
/* Decodes a component (up to its first "/" or the end); *out allocated. */
zumet dravo_string_decode(const char *enc, char **out, int32_t *out_len);

/* ---- Verifiers and appliers ---- */

typedef struct dravo_change {
    const char *path;         /* relative to the registration's binding */
    uint32_t flags;           /* DRAVO_EVENT_ */
    int32_t type;             /* type of the new value */
    const void *value;        /* new value; NULL on delete */
    uint32_t value_len;
    int32_t old_type;         /* 0 when the item did not exist */
    const void *old_value;
    uint32_t old_len;
} dravo_change_t;

/*
 * A verifier sets *accept (1 accept, 0 refuse) and returns a status; a
 * refusal is a 0 in *accept or a non-zero status. *msg may be set to a
 * malloc'd text that reaches the writer; the library frees it.
 */
typedef int (*dravo_verify_fn)(dravo_conn_t conn, void *ctx, const dravo_change_t *chg,
                               char **msg, int *accept);
typedef int (*dravo_apply_fn)(dravo_conn_t conn, void *ctx, const dravo_change_t *chg);
typedef void (*dravo_abort_fn)(dravo_conn_t conn, void *ctx);

typedef struct dravo_vrfn_fns {
    dravo_verify_fn verify;
    dravo_apply_fn apply;
    dravo_abort_fn abort;
} dravo_vrfn_fns_t;

/* Allocates a function set (freed with the registration's connection). */
zumet dravo_vrfn_fns_init(dravo_vrfn_fns_t **fns, dravo_verify_fn verify, dravo_apply_fn apply,
                          dravo_abort_fn abort_fn);
zumet dravo_vrfn_fns_verify_init(dravo_vrfn_fns_t *fns, dravo_verify_fn verify);
zumet dravo_vrfn_fns_apply_init(dravo_vrfn_fns_t *fns, dravo_apply_fn apply);
zumet dravo_vrfn_fns_abort_init(dravo_vrfn_fns_t *fns, dravo_abort_fn abort_fn);
void dravo_vrfn_fns_free(dravo_vrfn_fns_t *fns);

/*
 * Registers verify/apply functions for changes under the connection's root
 * whose relative path matches one of the patterns (POSIX extended
 * expressions matched from the start; a plain path covers its subtree; ""
 * the whole root). evmask: the DRAVO_EVENT_ bits wanted. The functions run
 * on evm's dispatcher with ctx. w1, w2: passed through, unused.
 */
zumet dravo_register_verification4(dravo_conn_t conn, const char *const *paths, uint32_t npaths,
                                   uint32_t evmask, const dravo_vrfn_fns_t *fns, void *evm,
                                   void *ctx, uint32_t w1, uint32_t w2, dravo_reg_t *handle);
zumet dravo_register_verification3(dravo_conn_t conn, const char *path, uint32_t evmask,
                                   const dravo_vrfn_fns_t *fns, void *evm, void *ctx,
                                   uint32_t w1, uint32_t w2, dravo_reg_t *handle);
zumet dravo_register_verification(dravo_conn_t conn, const char *path, uint32_t evmask,
                                  dravo_verify_fn verify, dravo_apply_fn apply, void *evm,
                                  void *ctx, dravo_reg_t *handle);
zumet dravo_verification_unregister(dravo_conn_t conn, dravo_reg_t handle);

/* ---- Notifications ---- */

typedef struct dravo_notif {
    const char *path;         /* relative to the registration's binding */
    uint32_t flags;           /* DRAVO_EVENT_ */
    int32_t type;             /* item type */
    const void *value[2];     /* [0] old value, [1] new value (NULL when absent) */
    uint32_t len[2];
} dravo_notif_t;

typedef void (*dravo_notif_fn)(dravo_conn_t conn, void *ctx, const dravo_notif_t *ev);

/*
 * Subscribes to changes of items under the root whose relative path matches
 * pattern (whole-path POSIX extended expression). evmask: DRAVO_EVENT_ bits
 * (SET covers CREATE). w1, w2, w3: passed through, unused.
 */
zumet _dravo_register_notification(dravo_conn_t conn, const char *pattern, uint32_t evmask,
                                   uint32_t w1, dravo_notif_fn fn, void *evm, uint32_t w2,
                                   void *ctx, uint32_t w3, dravo_reg_t *handle);
#define dravo_register_notification _dravo_register_notification
zumet dravo_notification_unregister(dravo_conn_t conn, dravo_reg_t handle);
/*
 * Sends one notification (op: DRAVO_EVENT_) for path under the root to its
 * subscribers without storing anything; data may be NULL.
 */
zumet dravo_edm_generate_notifications(dravo_conn_t conn, const char *path, uint32_t op,
                                       int32_t type, const void *data, uint32_t len);

/* ---- Operational providers (EDM) ---- */

/* A provider's request and reply record. */
typedef struct dravo_edm_info {
    /* request */
    const char *path;         /* relative to the registration's root */
    uint32_t count;           /* list/datalist: entries wanted, 1..100 */
    const char *start;        /* list/datalist: continue after this name, or NULL */
    int32_t in_type;          /* set: the action's value */
    const void *in_data;
    uint32_t in_len;
    /* reply of a get: the store takes data (malloc'd) */
    int32_t type;
    void *data;
    uint32_t len;
    /* reply of a list or datalist */
    dravo_edm_list_t list;
} dravo_edm_info_t;

typedef zumet (*dravo_edm_fn)(dravo_conn_t conn, void *ctx, dravo_edm_info_t *info);

typedef struct dravo_edm_fns {
    dravo_edm_fn get;
    dravo_edm_fn list;
    dravo_edm_fn datalist;
    dravo_edm_fn set;
} dravo_edm_fns_t;

zumet dravo_edm_fns_init(dravo_edm_fns_t **fns);
zumet dravo_edm_fns_get_init(dravo_edm_fns_t *fns, dravo_edm_fn get);
zumet dravo_edm_fns_list_init(dravo_edm_fns_t *fns, dravo_edm_fn list);
zumet dravo_edm_fns_datalist_init(dravo_edm_fns_t *fns, dravo_edm_fn datalist);
zumet dravo_edm_fns_set_init(dravo_edm_fns_t *fns, dravo_edm_fn set);
void dravo_edm_fns_free(dravo_edm_fns_t *fns);

/*
 * Registers a provider for root + subpath on this node: reads, lists and
 * actions under it reach fns on evm's dispatcher with ctx. Another process
 * of the same node holding the same path gives DRAVO_ERR_EXISTS; another
 * node may hold it too (readers reach the provider of their own node
 * first). flag: passed through, unused.
 */
zumet dravo_register_edm2(dravo_conn_t conn, const char *subpath, const dravo_edm_fns_t *fns,
                          void *evm, void *ctx, uint32_t flag, dravo_reg_t *handle);
zumet dravo_edm_unregister(dravo_conn_t conn, dravo_reg_t handle);

/* Provider replies. The list copies names and data. */
zumet dravo_edm_list_create(dravo_edm_list_t *list);
zumet dravo_edm_list_add(dravo_edm_list_t list, const char *name, int32_t type, uint32_t flags);
zumet dravo_edm_list_set_more_flag(dravo_edm_list_t list);
void dravo_edm_list_free(dravo_edm_list_t list);
zumet dravo_edm_datalist_create(dravo_edm_list_t *list);
zumet dravo_edm_datalist_add(dravo_edm_list_t list, const char *name, int32_t type,
                             uint32_t flags, const void *data, uint32_t len);
void dravo_edm_datalist_free(dravo_edm_list_t list);
/* Number of entries in a list. */
uint32_t dravo_edm_list_count(dravo_edm_list_t list);

/* ---- Callback dispatch ---- */

/*
 * Runs every callback queued for evm before returning (for tests and for
 * programs that stop); 0, or DRAVO_ERR_TIMEOUT after limit_ms.
 */
zumet dravo_dispatch_drain(void *evm, uint32_t limit_ms);

/*
 * When the data store restarts, the library connects again by itself (with
 * back-off) and registers again every provider, verifier and subscription
 * of the process; calls made meanwhile fail with DRAVO_ERR_NO_BROKER. Each
 * time that is done, fn(ctx) runs on evm's dispatcher (as the callbacks of
 * registrations do), so the process can read again what it caches.
 * 0 or DRAVO_ERR_BAD_REQUEST.
 */
typedef void (*dravo_reconnect_fn)(void *ctx);
zumet dravo_register_reconnect(void *evm, dravo_reconnect_fn fn, void *ctx);

#ifdef __cplusplus
}
#endif

#endif
