/*
 * Library-side helpers of the mapping framework: detached copies of a
 * request subtree that outlive the walk of its node, and the
 * infrastructure queue that libraries keep per-request tables in.
 */
#ifndef YFW_LIB_EXT_H
#define YFW_LIB_EXT_H

#include <stddef.h>
#include <stdint.h>

#include "yfw_map.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void *(*yfw_alloc_fn)(size_t size, const char *alloc_name);
typedef void (*yfw_free_fn)(void *p);

/*
 * Deep copy of src into dst (a node the caller owns, cleared here): tag,
 * value, namespaces, operation, flags, key and presence marks and every
 * child, each allocated with alloc. The copy has no framework handle: the
 * path calls do not write into it. 0, YFW_MAP_ERR_INVALID_ARGS without src,
 * dst or alloc, YFW_MAP_ERR_NO_CHILDREN when out of memory (what was copied
 * is released with the same rule as below, through free_fn when given).
 */
zumet ondel_yfw_datatree_duplicate(ondel_yfw_datatree *dst, const ondel_yfw_datatree *src, yfw_alloc_fn alloc,
                                   yfw_free_fn free_fn);
/* Releases with free_fn what a copy made by ondel_yfw_datatree_duplicate
 * hangs from node (texts and children); node itself is the caller's. */
void ondel_yfw_datatree_free_ext(ondel_yfw_datatree *node, yfw_free_fn free_fn);

/* The infrastructure queue: every element begins with its link word. */
typedef struct queue_elem {
    struct queue_elem *next;
} queue_elem_t;
typedef struct queue_head {
    queue_elem_t *head;
    queue_elem_t *tail;
    uint32_t count;
} queue_head_t;

void queue_init(queue_head_t *q);
/* Appends elem at the tail. */
void queue_enqueue(queue_head_t *q, void *elem);
/* Takes the head element off; NULL when empty. */
void *queue_dequeue(queue_head_t *q);
/* The element after elem (the head when elem is NULL); NULL at the end. */
void *queue_get_next(queue_head_t *q, void *elem);

#ifdef __cplusplus
}
#endif

#endif
