/*
 * An in-order iterator over the platform's AVL trees that can start at the
 * smallest node or at a key and delete the node it stands on without losing
 * its place. The caller owns the iterator and the tree's lock.
 */
#pragma once

#include <stdint.h>

#include "avl.h"

/* The iterator's compare: 0 when node lies after key (go left), 2 when it
 * lies before it (go right), 1 when equal; any other answer ends a search. */
typedef int (*avl_iter_compare_fn)(const avl_node_type *key, const avl_node_type *node);

#define AVL_ITER_STACK 32
#define AVL_ITER_DELETED 0x1u

typedef struct avl_iter_type {
    avl_node_type *curr_an;
    int32_t depth;
    avl_node_type *stack[AVL_ITER_STACK];
    avl_tree *tree;
    avl_node_type *resume;
    avl_iter_compare_fn compare;
    uint32_t flags;
} avl_iter_type;

avl_node_type *avl_iter_first(avl_iter_type *it, avl_tree *tree, avl_iter_compare_fn compare);
avl_node_type *avl_iter_start_at(avl_iter_type *it, avl_tree *tree, avl_iter_compare_fn compare,
                                 const avl_node_type *key);
avl_node_type *avl_iter_start_after(avl_iter_type *it, avl_tree *tree, avl_iter_compare_fn compare,
                                    const avl_node_type *key);
avl_node_type *avl_iter_start_at_or_after(avl_iter_type *it, avl_tree *tree, avl_iter_compare_fn compare,
                                          const avl_node_type *key);
avl_node_type *avl_iter_next(avl_iter_type *it);
/* Removes the current node (there must be one) and returns it; the next
 * avl_iter_next gives its successor. */
avl_node_type *avl_iter_delete(avl_iter_type *it);

/* In order until the visitor answers 0: 1 when every node was accepted
 * (also for an empty tree), 0 when it stopped. The platform's own
 * avl_tree_visit stops on the opposite answer, hence the name. The largest
 * node is the platform's avl_tree_rightmost. */
typedef int (*avl_iter_visit_fn)(avl_node_type *node, void *arg);
int avl_iter_tree_visit(avl_tree *tree, avl_iter_visit_fn visitor, void *arg);
