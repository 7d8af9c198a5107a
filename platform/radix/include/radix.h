/*
 * Radix tree of (prefix, prefix length) keys up to 128 bits, with the node
 * embedded in the caller's record. The tree is told where, relative to the
 * node, the record keeps its prefix (16 bytes; an IPv4 prefix uses the first
 * 4) and its 8-bit prefix length. Branch points between records are glue
 * nodes the tree allocates itself. Walks are in preorder: a prefix comes
 * before the longer prefixes it covers, and the 0 branch before the 1
 * branch. No locking: the owner's lock guards the tree.
 */
#ifndef RADIX_H
#define RADIX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct radix_node_s {
    struct radix_node_s *parent;
    struct radix_node_s *child[2];
    uint8_t glue;
    uint8_t len; /* the key's length, kept by the tree (the lookups' way down) */
    /* A glue node's first key bytes, from its padding: a glue node keeps no
     * key of its own (its records carry it), and these let a lookup that
     * leaves the tree early stop there. */
    uint8_t lead[6];
} radix_node_t;

typedef void (*radix_free_fn)(radix_node_t *node, void *ctx);

typedef struct radix_tree_s {
    radix_node_t *root;
    ptrdiff_t key_off; /* prefix, relative to the node */
    ptrdiff_t len_off; /* prefix length, relative to the node */
    radix_free_fn free_fn;
    void *ctx;
    uint64_t count; /* records, not glue */
    uint64_t gen;   /* changes with every insert and delete */
    /* The record inserted last while it is in the tree, or NULL: a key
     * near it starts its way down there (tables fill in key order). */
    radix_node_t *finger;
} radix_tree_t;

/* Where a search for a key ended, for an insert of the same key into the
 * unchanged tree (one way down instead of two). */
typedef struct radix_hint_s {
    const radix_tree_t *tree;
    uint64_t gen;
    radix_node_t *last; /* the deepest node on the key's way, or NULL */
    uint8_t key[16];
    uint32_t len;
} radix_hint_t;

void radix_init(radix_tree_t *t, ptrdiff_t key_off, ptrdiff_t len_off, radix_free_fn free_fn, void *ctx);
/* Unlinks every record (handing each to the free function when there is
 * one) and frees the glue. */
void radix_destroy(radix_tree_t *t);

/* 0 inserted; 17 (EEXIST) when the key is there; 22 for a length above 128;
 * 12 when a glue node cannot be allocated. */
int radix_insert(radix_tree_t *t, radix_node_t *n);
/* radix_insert, starting where the hint's search ended when the hint is of
 * this tree as it is and of the record's key (else as radix_insert). */
int radix_insert_hinted(radix_tree_t *t, radix_node_t *n, const radix_hint_t *hint);
/* Unlinks a record that is in the tree (the free function is not called). */
void radix_delete(radix_tree_t *t, radix_node_t *n);

radix_node_t *radix_search_exact(const radix_tree_t *t, const uint8_t *prefix, uint32_t len);
/* radix_search_exact, filling a hint for a following insert of the key. */
radix_node_t *radix_search_exact_hint(const radix_tree_t *t, const uint8_t *prefix, uint32_t len, radix_hint_t *hint);
/* The longest record covering (addr, len), or NULL. */
radix_node_t *radix_longest_match(const radix_tree_t *t, const uint8_t *addr, uint32_t len);
/* The nearest record above a record, or NULL. */
radix_node_t *radix_parent(const radix_tree_t *t, const radix_node_t *n);
radix_node_t *radix_first(const radix_tree_t *t);
radix_node_t *radix_next(const radix_tree_t *t, const radix_node_t *n);
/* The first record after the key in preorder (strict), or at or after it. */
radix_node_t *radix_next_key(const radix_tree_t *t, const uint8_t *prefix, uint32_t len);
radix_node_t *radix_ge_key(const radix_tree_t *t, const uint8_t *prefix, uint32_t len);
/* Calls fn on every record covered by (prefix, len) in preorder until it
 * answers non-zero; returns that answer or 0. fn may delete the record it
 * is given. */
typedef int (*radix_walk_fn)(radix_node_t *n, void *arg);
int radix_walk_subtree(radix_tree_t *t, const uint8_t *prefix, uint32_t len, radix_walk_fn fn, void *arg);

const uint8_t *radix_key(const radix_tree_t *t, const radix_node_t *n);
uint32_t radix_len(const radix_tree_t *t, const radix_node_t *n);

#ifdef __cplusplus
}
#endif

#endif
