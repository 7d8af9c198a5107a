/*
 * Ordered (AVL) tree of nodes embedded in the caller's records. The compare
 * function answers whether the first node is less than, equal to or greater
 * than the second; searches pass a key node of the same record type. No
 * locking: the owner's lock guards the tree.
 */
#ifndef AVL_H
#define AVL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum avl_compare_e { AVL_LESS = -1, AVL_EQUAL = 0, AVL_GREATER = 1 } avl_compare_t;

typedef struct avl_node {
    struct avl_node *left;
    struct avl_node *right;
    struct avl_node *parent;
    int32_t height;
} avl_node_type;

typedef avl_compare_t (*avl_compare_fn)(const avl_node_type *a, const avl_node_type *b);

typedef struct avl_tree {
    avl_node_type *root;
    avl_compare_fn compare;
    uint64_t count;
} avl_tree;

void avl_tree_init(avl_tree *t, avl_compare_fn compare);
/* 1 inserted, 0 when an equal node is already there (nothing changes). */
int avl_insert(avl_tree *t, avl_node_type *n);
/* Unlinks a node that is in the tree. */
void avl_delete(avl_tree *t, avl_node_type *n);
/* The node equal to the key, or NULL. */
avl_node_type *avl_search(const avl_tree *t, const avl_node_type *key);
/* The first node not less than the key / strictly greater than the key. */
avl_node_type *avl_search_ge(const avl_tree *t, const avl_node_type *key);
avl_node_type *avl_search_next(const avl_tree *t, const avl_node_type *key);
avl_node_type *avl_first(const avl_tree *t);
avl_node_type *avl_tree_rightmost(const avl_tree *t);
avl_node_type *avl_next(const avl_node_type *n);
avl_node_type *avl_prev(const avl_node_type *n);
/* Calls fn on each node in order until it answers non-zero; returns that
 * answer or 0. fn may delete the node it is given. */
typedef int (*avl_visit_fn)(avl_node_type *n, void *arg);
int avl_tree_visit(avl_tree *t, avl_visit_fn fn, void *arg);

#ifdef __cplusplus
}
#endif

#endif
