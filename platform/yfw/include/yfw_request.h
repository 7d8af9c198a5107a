/*
 * The framework's own side of the mapping framework: building and freeing
 * trees, request contexts, debug-log filters and trace buffers, the texts of
 * the status values. Used by the framework (yfwmap) and by tests, never by
 * mapping libraries.
 */
#ifndef YFW_REQUEST_H
#define YFW_REQUEST_H

#include <stdio.h>

#include "yfw_map.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new root node (tag, value and ns may be NULL). Free with yfw_tree_free. */
ondel_yfw_datatree *yfw_tree_new(const char *tag, const char *value, const char *ns);
/*
 * Appends a child. The returned pointer, and pointers to its siblings, stay
 * valid until the next child is added to the same parent.
 */
ondel_yfw_datatree *yfw_tree_add_child(ondel_yfw_datatree *parent, const char *tag, const char *value,
                                       const char *ns);
void yfw_tree_set_value(ondel_yfw_datatree *node, const char *value);
void yfw_tree_set_op(ondel_yfw_datatree *node, uint32_t op);
void yfw_tree_free(ondel_yfw_datatree *root);
/* A copy of top (tags, values, namespaces, operations) as the one child of
 * a new root whose tag is present but empty. Free with yfw_tree_free. */
ondel_yfw_datatree *yfw_tree_copy_under_root(const ondel_yfw_datatree *top);
/* Nonzero for a node the framework made as a list entry. */
int yfw_tree_is_list_entry(const ondel_yfw_datatree *node);
void yfw_tree_mark_list_entry(ondel_yfw_datatree *node);
/* Number of nodes, the root included. */
size_t yfw_tree_count(const ondel_yfw_datatree *node);
/*
 * Prints a tree, one node a line, two blanks of indent per level:
 * tag, " = \"value\"" when it has one, " op=<name>" when the operation flag
 * is set, " [key]" on key leaves, " {ns}" where the namespace differs from
 * the parent's. A root without a tag prints only its children.
 */
void yfw_tree_print(FILE *out, const ondel_yfw_datatree *node);

/* A debug-log filter writing to out (not closed by the filter). */
ovra_log_filter *ovra_log_filter_new(FILE *out);
void ovra_log_filter_free(ovra_log_filter *filter);

/*
 * Opens the named trace buffer of the framework's trace lines. Returns NULL
 * when it cannot be opened.
 */
struct vorrik_buf *yfw_trace_buffer_open(const char *name);
/* Closes a handle from yfw_trace_buffer_open. */
void yfw_trace_buffer_close(struct vorrik_buf *handle);
/* Prints the lines of the named trace buffer, oldest first. 0 or -1. */
int yfw_trace_buffer_dump(const char *name, FILE *out);
/* "vorrik" or "file": where trace lines go in this build. */
const char *yfw_trace_backend(void);

/*
 * A request context of the given kind with its request record and message,
 * debug level -1 (nothing logged) and tracing off. Free with
 * yfw_request_free, which also frees error_node_name, error_message and,
 * through lib_ctx_cleanup (called with the request record), lib_ctx.
 */
yfw_map_ctx yfw_request_new(uint32_t kind);
void yfw_request_free(yfw_map_ctx ctx);
/* The error path recorded by yfw_oc_error_path, "" when none. */
const char *yfw_request_error_path(yfw_map_ctx ctx);
/* Tree writes made in the context so far (path adds, stitches, list adds,
 * namespace updates). With YFW_TEST_FAIL_WRITE=N in the environment when the
 * context is made, its Nth write is refused and changes nothing (tests of
 * callers' failure handling); its status is that of a store without room,
 * ENOSPC in the errno group, "tree write refused". */
uint32_t yfw_request_writes(yfw_map_ctx ctx);
/* Depth of the node hierarchy and of the instance stack (0 after a balanced walk). */
int yfw_request_hierarchy_depth(yfw_map_ctx ctx);
/* Nonzero while a trim-path scope opened by yfw_map_copy_trim_path_list_ctx is not closed. */
int yfw_request_trim_path_open(yfw_map_ctx ctx);

/* The meaning of a status value of the mapping framework's group. */
const char *yfw_map_status_text(zumet status);

#ifdef __cplusplus
}
#endif

#endif
