/*
 * yfw_map: the YANG mapping framework as the mapping libraries see it.
 *
 * The framework loads a mapping library, binds its registration functions
 * and root walkers by name, builds the request tree, calls the root walker
 * with a per-request context, the source tree and an output tree, and takes
 * the output tree. Everything a library touches is declared here: the
 * registration record, the context and request record, the tree node, the
 * callback shapes, the status values and the operations the libraries call.
 *
 * Files: yfw_tree.cc (tree storage, path adds, look-ups, stitches),
 * yfw_walk_state.cc (request tests, node hierarchy, current list, output
 * list, instance stack, error path, and the framework's request contexts),
 * yfw_log.cc (debug log and trace-buffer lines), yfw_str.cc (bounded
 * copies, named allocations). yfw_request.h is the framework's own side.
 *
 * Threads: one request of one library runs on one thread at a time; nothing
 * here locks, except the process-wide trace sequence number (atomic).
 */
#ifndef YFW_MAP_H
#define YFW_MAP_H

#include <stddef.h>
#include <stdint.h>

#include "zumet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status values (zumet, the mapping framework's group). */
#define YFW_MAP_OK                 ((zumet)0)
#define YFW_MAP_ERR_INVALID_ARGS   ((zumet)0xaaf2a000u) /* source or output missing; refused delete */
#define YFW_MAP_ERR_NO_CHILDREN    ((zumet)0xaaf29e00u) /* children or tag missing; list without keys */
#define YFW_MAP_ERR_UNSUPPORTED    ((zumet)0xaaf2ee00u) /* unsupported node */
#define YFW_MAP_ERR_AUGMENT        ((zumet)0xaaf2f800u) /* augmentation not handled */
#define YFW_MAP_HANDLED            ((zumet)0xaaf2f600u) /* handled, stop descending */
#define YFW_MAP_ERR_INVALID_VALUE  ((zumet)0xaaf2f400u) /* invalid value, error_message set */
#define YFW_MAP_ERR_LIST_KEY       ((zumet)0xaaf2f000u) /* list key error */
#define YFW_MAP_ERR_KEY_DELETE     ((zumet)0xaaf2f200u) /* delete on a key leaf */
#define YFW_MAP_ERR_EXISTS         ((zumet)0xaaf2fc00u) /* addressed node exists */

/* Request kinds: first field of the request message. */
typedef enum yfw_map_request_kind {
    YFW_MAP_REQ_GET_CONFIG = 0,
    YFW_MAP_REQ_EDIT = 1,
    YFW_MAP_REQ_COPY = 8,
    YFW_MAP_REQ_GET = 10,
    YFW_MAP_REQ_EDIT2 = 15,
} yfw_map_request_kind;

/* Kinds 1, 8 and 15, the write kinds that must name list keys. */
#define YFW_MAP_KEYED_KINDS_MASK 0x8102u

/* Node edit operations. */
typedef enum yfw_map_node_edit_op {
    YFW_MAP_OP_MERGE = 0,
    YFW_MAP_OP_REPLACE = 1,
    YFW_MAP_OP_CREATE = 2,
    YFW_MAP_OP_DELETE = 3,
    YFW_MAP_OP_REMOVE = 4,
} yfw_map_node_edit_op;

/* Mapping status written into map_status (with presence bit 0x04). */
typedef enum yfw_map_mapping_status {
    YFW_MAP_MAPPED_LEAF = 1,
    YFW_MAP_MAPPED_LEAF_LIST = 2,
    YFW_MAP_MAPPED_CONTAINER = 3,
    YFW_MAP_MAPPED_LIST_ENTRY = 4,
    YFW_MAP_MAPPED_MATCH_LEAF = 6,
} yfw_map_mapping_status;

/* Bits of the request's replace_flags. */
typedef enum yfw_map_replace_flags {
    YFW_MAP_REPLACE_DELETE_PASS = 0x40,
    YFW_MAP_REPLACE_READD_PASS = 0x80,
    YFW_MAP_REPLACE_ERROR_NODE = 0x100,
} yfw_map_replace_flags;

/* Bits of the request's walk_flags. */
typedef enum yfw_map_walk_flags {
    YFW_MAP_WALK_SELECT_ALL = 0x1,
    YFW_MAP_WALK_SELECTION_LEAF = 0x2,
    YFW_MAP_WALK_MATCH_LEAF = 0x4,
    YFW_MAP_WALK_MATCH_SEEN = 0x10000,
} yfw_map_walk_flags;
#define YFW_MAP_WALK_LEVEL_MASK 0x11111110u

/* Node hierarchy levels. */
#define YFW_MAP_LEVEL_CONTAINER 1
#define YFW_MAP_LEVEL_LIST_ENTRY 2

/* Tree node flags. */
#define YFW_NODE_TAG 0x01        /* flags: tag present */
#define YFW_NODE_VALUE 0x02      /* flags: value present */
#define YFW_NODE_OP 0x10         /* flags: operation present */
#define YFW_NODE_CHILDREN 0x40   /* flags: children present */
#define YFW_NODE2_KEY 0x02       /* flags2: list key leaf */
#define YFW_NODE2_XPATH 0x08     /* flags2: xpath-marked node */
#define YFW_NODE_PRESENCE_MAPPED 0x04
#define YFW_NODE_MARKER_ERROR 5

struct yfw_node_ref;

/*
 * One node of a YANG instance tree. The children of a node are one
 * contiguous array; children and child_count are valid only with
 * YFW_NODE_CHILDREN in flags. flags and flags2 are adjacent so that the
 * 16-bit view of the two holds the key flag as 0x200.
 */
typedef struct ondel_yfw_datatree {
    char *tag;
    char *value;
    char *ns;
    uint32_t op;
    struct ondel_yfw_datatree *children;
    uint32_t child_count;
    uint32_t map_status;
    uint8_t presence;
    uint8_t is_key;
    uint32_t node_marker;
    uint8_t flags;
    uint8_t flags2;
    /* The framework's own: array capacity, parent, value namespace, handle. */
    uint32_t child_cap;
    struct ondel_yfw_datatree *parent;
    char *value_ns;
    struct yfw_node_ref *ref;
} ondel_yfw_datatree;

/* Nonzero when node is not NULL and holds at least one child: the children
 * flag set, the array present and a count above 0. The one test of children
 * for the framework, the front end and the mapping libraries. */
int yfw_node_has_children(const ondel_yfw_datatree *node);
/* The number of children yfw_node_has_children sees: 0 when it sees none. */
uint32_t yfw_node_child_count(const ondel_yfw_datatree *node);

/* Value text handed to value converters. */
typedef struct ondel_string_t {
    const char *str;
    uint32_t len;
} ondel_string_t;

struct yfw_map_ctx_s;
typedef struct yfw_map_ctx_s *yfw_map_ctx;

/* Callback shapes. */
typedef zumet (*yfw_map_walker_fn)(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out);
typedef zumet (*yfw_map_cont_hook_fn)(yfw_map_ctx ctx, const ondel_yfw_datatree *node, unsigned int child_count,
                                      ondel_yfw_datatree *out);
typedef struct xpath_list_type_t xpath_list_type_t;
typedef zumet (*yfw_map_list_key_fn)(yfw_map_ctx ctx, int count, xpath_list_type_t *entries);
typedef char *(*yfw_map_value_conv_fn)(yfw_map_ctx ctx, ondel_string_t value);
typedef void (*yfw_map_reg_fn)(struct yfw_map_reg_mod_t *reg);
typedef int (*yfw_map_init_fn)(void);
typedef void (*yfw_map_cleanup_fn)(void);
typedef zumet (*yfw_map_instance_cb)(yfw_map_ctx ctx, ondel_yfw_datatree *node, ondel_yfw_datatree *out, int flag);

/* Registration record, filled by one yfw_map_reg_* call. */
#define YFW_MAP_REG_TEXT 81
typedef struct yfw_map_reg_mod_t {
    char description[YFW_MAP_REG_TEXT];
    char native_ns[YFW_MAP_REG_TEXT];
    char oc_ns[YFW_MAP_REG_TEXT];
    char native_top[YFW_MAP_REG_TEXT];
    char oc_top[YFW_MAP_REG_TEXT];
    yfw_map_walker_fn oc_to_native_fn;
    void *reserved_fn[2];
    yfw_map_walker_fn native_to_oc_fn;
    uint32_t reg_word_a;
    uint32_t primary_flag;
    void *reserved_ptr;
    int (*reg_check_fn)(void);
} yfw_map_reg_mod_t;

/*
 * Copies one text into a registration field (YFW_MAP_REG_TEXT bytes) for
 * the registration named by fn. A text that does not fit is logged on
 * stderr ("<fn>: <field> "<text>" is longer than 80 characters; left
 * empty") and the field left empty: a registration never stops the
 * process. 0 when copied, -1 when left empty.
 */
int yfw_map_copy_reg_text(const char *fn, const char *field, char *dst, const char *text);
/*
 * Fills a registration record for the registration named by fn: the five
 * texts through yfw_map_copy_reg_text (a native namespace of the native
 * module's name), the two root walkers, reg_word_a 0 and the primary flag.
 * When a text does not fit, every text is left empty, no walker is named,
 * the primary flag is 0 and "<fn>: registration left empty" is logged, so
 * the framework routes nothing to it. Other fields are left as they are.
 */
void yfw_map_fill_registration(yfw_map_reg_mod_t *reg, const char *fn, const char *native_module, const char *oc_ns,
                               const char *description, const char *native_top, const char *oc_top,
                               yfw_map_walker_fn oc_to_native, yfw_map_walker_fn native_to_oc, uint32_t primary);

/* One entry of a template list of native paths (list-key callbacks). */
struct xpath_list_type_t {
    char xpath[250];
    char ns[102];
    char *(*value_fn)(yfw_map_ctx ctx, const ondel_yfw_datatree *node);
    int selected;
    uint32_t list_flag;
    char text[256];
};

/* Tree operations of yfw_map_tree_xpath_operations and the stitches. */
typedef enum yfw_map_tree_op {
    YFW_MAP_TREE_SET = 1,
    YFW_MAP_TREE_LOOKUP = 4,
} yfw_map_tree_op;

/* Node types of a node operation. */
#define YFW_MAP_NODE_CONTAINER 1
#define YFW_MAP_NODE_LIST_ENTRY 2
#define YFW_MAP_NODE_LEAF 3
#define YFW_MAP_NODE_CONTAINER2 4

/* The record of one path operation; callers zero it before filling it. */
typedef struct yfw_map_node_operation {
    ondel_yfw_datatree *node;        /* target tree node */
    ondel_yfw_datatree *result_node; /* left by the framework */
    uint32_t tree_op;                /* yfw_map_tree_op */
    uint32_t node_type;
    char value[300];
    char ns[250];
    char xpath[1000];     /* instance path with keys in brackets, or relative */
    char list_path[1000]; /* schema path of the list, for stitches */
} yfw_map_node_operation;

/* An entry of the request's instance stack. */
typedef struct yfw_map_itree_entry {
    ondel_yfw_datatree *instances;
    uint32_t instance_count;
    yfw_map_instance_cb instance_cb;
} yfw_map_itree_entry;

/* Request message: kind first, then the read options. */
#define YFW_MAP_READ_OPT_MASK 0x00ffu  /* the read-option markers */
#define YFW_MAP_MSG_LEGACY 0x0100u     /* legacy mode */
typedef struct yfw_map_request_msg {
    uint32_t kind;      /* yfw_map_request_kind */
    uint32_t option_flags;  /* read-option markers and mode bits */
    uint32_t data_selector; /* 2: state data only */
} yfw_map_request_msg;

/* An entry of the request's node data: the walk's containers and list
 * entries, outermost first, while they are on the node hierarchy (room
 * for every level of the deepest tree the framework builds). */
typedef struct yfw_map_node_data {
    ondel_yfw_datatree *node;
} yfw_map_node_data;

#define YFW_MAP_NODE_DATA_MAX 64
#define YFW_MAP_OUTPUT_KEYS_MAX 32

typedef struct yfw_map_request {
    yfw_map_request_msg *request_msg;
    ondel_yfw_datatree *reg_dup_datatree;
    ondel_yfw_datatree *root_node;
    ondel_yfw_datatree *parent_node;
    ondel_yfw_datatree *current_node;
    char *error_node_name;
    uint32_t replace_flags;
    uint8_t output_list_count;
    ondel_yfw_datatree *plist;
    uint8_t node_data_count;
    yfw_map_node_data node_data[YFW_MAP_NODE_DATA_MAX];
    uint32_t walk_all;
    uint32_t default_walk;
    void *lib_ctx;
    void (*lib_ctx_cleanup)(struct yfw_map_request *request); /* called with this record */
    uint32_t walk_flags;
    char *error_message;
    /* The framework's word just before replace_pending; nothing in this
     * system sets it (the device-id replace path tests it). */
    uint32_t replace_aux;
    uint32_t replace_pending;
    /* A word for the plug-in: 0 in a fresh record, kept for the record's life. */
    uint32_t plugin_word;
} yfw_map_request;

/* Debug level object: lines of level <= level are logged (-1 none). */
typedef struct yfw_debug_obj {
    int32_t level;
} yfw_debug_obj;

/* A debug-log filter: where its lines go. */
typedef struct ovra_log_filter ovra_log_filter;

struct vorrik_buf;
struct yfw_walk_state;

struct yfw_map_ctx_s {
    yfw_map_request *request;
    yfw_debug_obj debug;
    ovra_log_filter *err_filter;
    ovra_log_filter *trc_filter;
    struct vorrik_buf *trace_buf;
    uint32_t trace_on;
    int list_index;
    char *output_list_key[YFW_MAP_OUTPUT_KEYS_MAX];
    uint32_t list_node_edit_op;
    uint32_t scratch_a;
    uint32_t scratch_b;
    uint32_t dump_a;
    uint32_t dump_b;
    struct yfw_walk_state *walk; /* the framework's own */
};

/*
 * Entry assertion of every traced callback. It stays in builds without
 * assertions: a missing context is a framework fault.
 */
void yfw_map_assert_fail(const char *expr, const char *file, unsigned int line, const char *function)
    __attribute__((noreturn));
#define YFW_MAP_ASSERT_CTX(ctx)                                                                                     \
    ((((void *)0) != (ctx)) ? (void)0                                                                               \
                            : yfw_map_assert_fail("((void *)0) != ctx", __FILE__, __LINE__, __PRETTY_FUNCTION__))

/*
 * Ends the calling walker or callback with the status of a framework or
 * library call that failed (a tree write that did not happen, a copy that
 * did not fit), so that the walk fails with it and nothing is applied.
 */
#define YFW_MAP_TRY(call)                                                                                           \
    do {                                                                                                            \
        const zumet yfw_try_ = (call);                                                                              \
        if (yfw_try_ != YFW_MAP_OK)                                                                                 \
            return yfw_try_;                                                                                        \
    } while (0)

/* ---- Logging and tracing (debug log, trace buffer) ---- */

/* Nonzero when lines of that level (3 trace, 0 error) are wanted. */
int yfw_debug_should_log(const yfw_debug_obj *debug, int level);
/* One debug-log line through a filter; site is the call site's state word. */
void _ovra_dt_log_filter_adv(ovra_log_filter *filter, int a, int b, int c, int d, int e, uint32_t *site,
                             const char *fmt, ...) __attribute__((format(printf, 8, 9)));
/* Next process-wide trace sequence number (from 1). */
unsigned int ret_nc_yfw_trace_index_incr(void);
/* Appends a formatted line to a trace buffer (the trace library's call). */
zumet _lstrace(struct vorrik_buf *handle, uint64_t descriptor, const char *line);
#define YFW_MAP_TRACE_DESC 0x10101000000ULL
#define YFW_MAP_TRACE_LINE_MAX 250

/*
 * Writes text (printf form) at level 3 (is_error 0) or 0 (is_error 1): the
 * debug line "TRC: YFW: ctx=%p,<text>" (or "ERR: YFW: ...") when the debug
 * level wants it, then, when trace_on, the trace-buffer twin
 * "#%u: TRC: %s:%d ctx=%p,<text>" cut to 250 bytes. site is the call site's
 * state word, func and line name the writer.
 */
void yfw_map_log(yfw_map_ctx ctx, int is_error, uint32_t *site, const char *func, int line, const char *fmt, ...)
    __attribute__((format(printf, 6, 7)));
/* Nonzero when yfw_map_log would write anything: a caller may skip the call
 * (and the formatting of its arguments) otherwise. */
static inline int yfw_map_log_wanted(yfw_map_ctx ctx, int is_error)
{
    /* As yfw_debug_should_log at level 0 (errors) or 3 (trace lines). */
    return ctx && (ctx->trace_on || (is_error ? 0 : 3) <= ctx->debug.level);
}

#define YFW_TRC_AT(ctx, func, fmt, ...)                                                        \
    do {                                                                                       \
        static uint32_t yfw_site_ = 0xffffffffu;                                               \
        yfw_map_log((ctx), 0, &yfw_site_, (func), __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__);   \
    } while (0)
#define YFW_ERR_AT(ctx, func, fmt, ...)                                                        \
    do {                                                                                       \
        static uint32_t yfw_site_ = 0xffffffffu;                                               \
        yfw_map_log((ctx), 1, &yfw_site_, (func), __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__);   \
    } while (0)
#define YFW_TRC(ctx, fmt, ...) YFW_TRC_AT(ctx, __func__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define YFW_ERR(ctx, fmt, ...) YFW_ERR_AT(ctx, __func__, fmt __VA_OPT__(, ) __VA_ARGS__)

/*
 * Entry of a traced callback: the context assertion, the line start under
 * the name fn and the argument check; returns from the caller with
 * YFW_MAP_ERR_INVALID_ARGS, after the error line and the error path, when
 * node or out is missing. YFW_MAP_ENTER_AT and YFW_MAP_ENTER write "Start".
 */
#define YFW_MAP_ENTER_LINE(ctx, fn, start, node, out)                                          \
    do {                                                                                       \
        YFW_MAP_ASSERT_CTX(ctx);                                                               \
        YFW_TRC_AT(ctx, fn, start);                                                            \
        if (!(node) || !(out)) {                                                               \
            YFW_ERR_AT(ctx, fn, "Invalid arguments passed!");                                  \
            yfw_oc_error_path(ctx);                                                            \
            return YFW_MAP_ERR_INVALID_ARGS;                                                   \
        }                                                                                      \
    } while (0)
#define YFW_MAP_ENTER_AT(ctx, fn, node, out) YFW_MAP_ENTER_LINE(ctx, fn, "Start", node, out)
#define YFW_MAP_ENTER(ctx, node, out) YFW_MAP_ENTER_AT(ctx, __func__, node, out)

/* Traces a tree, one line per node, under a label. */
void yfw_map_print_datatree_internal(yfw_map_ctx ctx, const ondel_yfw_datatree *node, const char *label);
/*
 * Traces a request's trees under the name fn: "iteration %d" and the tree of
 * each node-data entry, the line mark when not null, then the root, parent,
 * current, registered-copy and plist trees. Nothing without a request.
 */
void yfw_map_print_request(yfw_map_ctx ctx, const char *fn, const char *mark);

/* ---- Texts and named allocations ---- */

char *yfw_strdup(const char *text, const char *alloc_name);
void ovra_named_free(void *p);
/* Bounded copies: 0 on success; on failure the destination is an empty text. */
int yfw_strncpy_s(const char *caller, char *dst, size_t size, const char *src, size_t count);
int yfw_strcpy_s(const char *caller, char *dst, size_t size, const char *src);
/*
 * Copies a value from outside the walk into a fixed buffer for the walker
 * named by caller. A value that does not fit is not stored cut: the buffer
 * is left empty, the error line is written and YFW_MAP_ERR_INVALID_ARGS is
 * returned, for the walker to fail its walk with (YFW_MAP_TRY).
 */
zumet yfw_map_copy_value(yfw_map_ctx ctx, const char *caller, char *dst, size_t size, const char *src);
/*
 * Formats (printf form) a path or value into a fixed buffer for the walker
 * named by caller. A text that does not fit would address another node: the
 * buffer is left empty, the error line is written and
 * YFW_MAP_ERR_INVALID_ARGS is returned, as yfw_map_copy_value does.
 */
zumet yfw_map_format_value(yfw_map_ctx ctx, const char *caller, char *dst, size_t size, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));
int yfw_strcat_s(const char *caller, char *dst, size_t size, const char *src);
/*
 * The integer a scan of prefix followed by "%d" reads from text: 1 with it
 * in *out when text begins with prefix (none: "") and a number that fits an
 * int follows (blanks first allowed, as the scan skips them); else 0 and
 * *out untouched. Outside text never overflows into another value.
 */
int yfw_map_scan_int_after(const char *text, const char *prefix, int *out);
int yfw_strncat_s(const char *caller, char *dst, size_t size, const char *src, size_t count);
/* Bounded copy into a buffer of size bytes: a longer text is cut, always terminated. */
void __strcpy_to_buf(size_t size, char *dst, const char *src);
/* 0 with *diff the comparison of s1 and s2 (at most bound bytes); nonzero on bad arguments. */
int yfw_strcmp_s(const char *caller, const char *s1, size_t bound, const char *s2, int *diff);
void *yfw_gpb_alloc(size_t size, const char *alloc_name);
void yfw_gpb_free(void *p);

/* ---- Request tests ---- */

int yfw_map_do_these_match(const char *a, const char *b);
int yfw_map_is_request_delete(const ondel_yfw_datatree *node);
int yfw_map_is_request_replace(const ondel_yfw_datatree *node);
int yfw_map_is_request_add(yfw_map_ctx ctx, const ondel_yfw_datatree *node);
/* True when a read-option marker is set and the data type is 2. */
int yfw_map_state_only_read(yfw_map_ctx ctx);
int is_legacy_mode(const yfw_map_request_msg *msg);
/* Native namespace of a module: the system's native base and the module name. */
const char *yfw_map_native_ns(const char *module);

/* ---- Stored configuration ----
 * The front end that hosts the walkers lets them read its stored native
 * configuration: the reader answers 1, with the leaf's text in out (at
 * most len bytes, terminated), when the native leaf at path (absolute,
 * list keys as [key='value']) of namespace ns is stored, else 0. Without a
 * reader (the harness) nothing is stored. Set once, before any walk. */
typedef int (*yfw_map_stored_reader_fn)(const char *ns, const char *path, char *out, size_t len);
void yfw_map_set_stored_reader(yfw_map_stored_reader_fn fn);
int yfw_map_stored_value(const char *ns, const char *path, char *out, size_t len);

/* ---- Walk state ---- */

zumet yfw_map_add_to_node_hierarchy(yfw_map_ctx ctx, const ondel_yfw_datatree *node, int level);
zumet yfw_map_remove_from_node_hierarchy(yfw_map_ctx ctx, const ondel_yfw_datatree *node);
zumet yfw_map_update_current_list_node(yfw_map_ctx ctx, const char *list_path);
zumet yfw_add_to_output_list_ctx(yfw_map_ctx ctx, const ondel_yfw_datatree *entry, ondel_yfw_datatree *out);
zumet yfw_remove_from_output_list_ctx(yfw_map_ctx ctx, const ondel_yfw_datatree *entry, ondel_yfw_datatree *out);
zumet yfw_oc_error_path(yfw_map_ctx ctx);
/* The key's leafref test: 0 when entry/<container>/<key> is absent or equals
 * the key; YFW_MAP_ERR_LIST_KEY also when list_path, the leafref's schema
 * path without prefixes, is not the entry's. */
zumet yfw_map_check_oc_leafref(yfw_map_ctx ctx, const char *list_path, const char *container, const char *key,
                               const ondel_yfw_datatree *entry);
/* Value of a leaf of the entry of list_path on the walk (or around the current node). */
zumet yfw_map_get_node_info(yfw_map_ctx ctx, const char *path, const char *leaf, char **value);
/* The same value, or NULL when the walk holds none: an absent leaf is the
 * answer, not a failure. */
char *yfw_map_node_value(yfw_map_ctx ctx, const char *path, const char *leaf);
ondel_yfw_datatree *yfw_map_get_node(yfw_map_ctx ctx, const char *parent_path, const char *tag);
zumet yfw_map_dfs_get_child_match(yfw_map_ctx ctx, const char *list_path, const char *container, const char *leaf,
                                  char **value, ondel_yfw_datatree **node);
int yfw_map_util_itree_stack_size(yfw_map_ctx ctx);
zumet yfw_map_util_itree_stack_push(yfw_map_ctx ctx, ondel_yfw_datatree *nodes, uint32_t count,
                                    yfw_map_instance_cb cb);
zumet yfw_map_util_itree_stack_peak(yfw_map_ctx ctx, yfw_map_itree_entry *top);
zumet yfw_map_util_itree_stack_pop(yfw_map_ctx ctx);
zumet yfw_map_copy_trim_path_list_ctx(yfw_map_ctx ctx, const char *path);
void yfw_map_free_trim_path_list_ctx(yfw_map_ctx ctx);
void yfw_map_datatree_reset_trim_path_ctx(yfw_map_ctx ctx);

/* ---- Tree operations ---- */

/* Flag of the last argument: strip the request's trim path from the path's front. */
#define YFW_MAP_PATH_TRIM 0x20

/*
 * Adds path under tree (absolute: from the tree's root, through the list
 * entries current for the request; relative: below tree), reusing nodes on
 * the way. The last node takes value (copy) and src's edit operation; with
 * list_flag 1 it is a new list entry (or leaf-list instance) that becomes
 * the current entry of its path. *created receives the last node: valid
 * until the next add below the same parent. A path equal to the environment
 * variable YFW_TEST_REFUSE_PATH, or the write a test names by its number
 * (yfw_request_writes), is refused with 0xaaf2f400 (tests of callers'
 * failure handling).
 */
zumet yfw_map_datatree_add_path_flagged(yfw_map_ctx ctx, ondel_yfw_datatree *tree, const char *path, const char *ns,
                                        const char *value, const ondel_yfw_datatree *src, ondel_yfw_datatree **created,
                                        int list_flag, int last_flag);
zumet yfw_map_datatree_add_path(yfw_map_ctx ctx, ondel_yfw_datatree *tree, const char *path, const char *ns,
                                const char *value, const ondel_yfw_datatree *src, int list_flag, int last_flag);
/*
 * A native interface configuration's two keys, active ("act") then the
 * interface name, marked as keys and written in the native model's key
 * order, so that every mapping naming an interface reaches the one entry.
 * name_src and active_src give each its edit operation; last_flag as for
 * yfw_map_datatree_add_path_flagged. The first failure is the answer.
 */
zumet yfw_map_add_if_cfg_keys(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *name,
                              const ondel_yfw_datatree *name_src, const ondel_yfw_datatree *active_src, int last_flag);
/* On reads: requests the native leaf named by the components (each "/x"). */
zumet yfw_map_add_leaf_from_xpath(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out,
                                  const char *top, const char *ns, const char *const *comps, int count);
zumet yfw_map_datatree_update_namespace(yfw_map_ctx ctx, ondel_yfw_datatree *tree, const char *path, const char *ns,
                                        int flag);
zumet yfw_map_datatree_add_data_ns(yfw_map_ctx ctx, ondel_yfw_datatree *node, const char *path, const char *ns);
zumet yfw_map_validate_data_ns(yfw_map_ctx ctx, const ondel_yfw_datatree *node, const char *ns, int flag);
/* Makes or finds the entry of the components' list keyed by entry's marked keys. */
zumet yfw_map_auto_stitch_list_to_list(yfw_map_ctx ctx, const ondel_yfw_datatree *entry, ondel_yfw_datatree *out,
                                       const char *ns, const char *const *comps, int count);
zumet yfw_map_stitch_list_to_list(yfw_map_ctx ctx, yfw_map_node_operation *op);
zumet yfw_map_stitch_container_to_list(yfw_map_ctx ctx, yfw_map_node_operation *op);
zumet yfw_map_tree_xpath_operations(yfw_map_ctx ctx, yfw_map_node_operation *op);
zumet yfw_map_search_list(yfw_map_ctx ctx, ondel_yfw_datatree *tree, ondel_yfw_datatree **entry,
                          const char *list_path, const char *key_value, const char *key, const char *ns);
zumet yfw_map_search_or_add_list(yfw_map_ctx ctx, ondel_yfw_datatree *tree, ondel_yfw_datatree **entry,
                                 const char *list_path, const char *key_value, const char *key, const char *ns);
zumet yfw_map_get_list(yfw_map_ctx ctx, ondel_yfw_datatree **node, const char *list_path, const char *ns);
zumet yfw_map_get_subtrees(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree **children,
                           uint32_t *count);
zumet yfw_map_datatree_get_subtree(const ondel_yfw_datatree *node, ondel_yfw_datatree **found, const char *name,
                                   const char *value, int flag);
/* The node found the same way, or NULL when there is none. */
ondel_yfw_datatree *yfw_map_subtree(const ondel_yfw_datatree *node, const char *name, const char *value);
zumet yfw_map_get_last_token_from_path(yfw_map_ctx ctx, const char *path, const char **token);

#ifdef __cplusplus
}

#include <string>

/*
 * "[key='value']" as a path text holds any value: in a key's value (quoted
 * or not) a backslash takes the next character as it is, so the single
 * quote, ']' and the backslash are escaped; the rest need not be.
 */
inline std::string yfw_map_key_predicate(const char *key, const char *value)
{
    std::string s = std::string("[") + key + "='";
    for (const char *p = value; *p; p++) {
        if (*p == '\\' || *p == '\'' || *p == ']')
            s += '\\';
        s += *p;
    }
    return s + "']";
}

/* The shapes some libraries call with one more argument. */
inline int yfw_map_is_request_add(yfw_map_ctx ctx, const ondel_yfw_datatree *node, const ondel_yfw_datatree *)
{
    return yfw_map_is_request_add(ctx, node);
}
inline zumet yfw_map_check_oc_leafref(yfw_map_ctx ctx, const char *list_path, const char *container,
                                      const ondel_yfw_datatree *key, const ondel_yfw_datatree *entry)
{
    return yfw_map_check_oc_leafref(ctx, list_path, container, key ? key->tag : nullptr, entry);
}
#endif

#endif
