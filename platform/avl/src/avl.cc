// AVL tree with parent links: insert and delete rebalance on the way up.
#include "avl.h"

namespace {
// An empty subtree has height 0 and a leaf height 1, so callers need no null checks.
int32_t h(const avl_node_type *n) { return n ? n->height : 0; }
void fix(avl_node_type *n)
{
    int32_t l = h(n->left), r = h(n->right);
    n->height = (l > r ? l : r) + 1;
}

// Hangs nw where old hung under parent, or at the root when there is no parent. nw may be null,
// which empties the slot. The links of old are left as they were, so the caller still has to set
// or clear them.
void replace_child(avl_tree *t, avl_node_type *parent, avl_node_type *old, avl_node_type *nw)
{
    if (!parent)
        t->root = nw;
    else if (parent->left == old)
        parent->left = nw;
    else
        parent->right = nw;
    if (nw)
        nw->parent = parent;
}

// Lifts the right child y above x and returns y as the new top of the subtree. x must have a right
// child. The left subtree of y lies between x and y in order, so it becomes the right subtree of
// x.
avl_node_type *rotate_left(avl_tree *t, avl_node_type *x)
{
    avl_node_type *y = x->right;
    replace_child(t, x->parent, x, y);
    x->right = y->left;
    if (y->left)
        y->left->parent = x;
    y->left = x;
    x->parent = y;
    // x is now below y, so its height has to be settled before that of y is computed from it.
    fix(x);
    fix(y);
    return y;
}

avl_node_type *rotate_right(avl_tree *t, avl_node_type *x)
{
    avl_node_type *y = x->left;
    replace_child(t, x->parent, x, y);
    x->left = y->right;
    if (y->right)
        y->right->parent = x;
    y->right = x;
    x->parent = y;
    fix(x);
    fix(y);
    return y;
}

// Climbs from n to the root, refreshing heights and rotating where the two sides differ by more
// than one. It does not stop early, so the same walk serves insertion and deletion.
void rebalance(avl_tree *t, avl_node_type *n)
{
    while (n) {
        fix(n);
        int32_t bal = h(n->left) - h(n->right);
        if (bal > 1) {
            // When the inner grandchild is the taller one, a single rotation would only move the
            // excess to the other side, so the child is rotated outwards first.
            if (h(n->left->left) < h(n->left->right))
                rotate_left(t, n->left);
            n = rotate_right(t, n);
        } else if (bal < -1) {
            if (h(n->right->right) < h(n->right->left))
                rotate_right(t, n->right);
            n = rotate_left(t, n);
        }
        n = n->parent;
    }
}

avl_node_type *leftmost(avl_node_type *n)
{
    while (n && n->left)
        n = n->left;
    return n;
}
}  // namespace

extern "C" void avl_tree_init(avl_tree *t, avl_compare_fn compare)
{
    t->root = nullptr;
    t->compare = compare;
    t->count = 0;
}

extern "C" int avl_insert(avl_tree *t, avl_node_type *n)
{
    // link points at the child slot to fill, which is the root slot for an empty tree. An equal
    // node returns before n or the tree has been written to.
    avl_node_type *parent = nullptr, **link = &t->root;
    while (*link) {
        parent = *link;
        avl_compare_t c = t->compare(n, parent);
        if (c == AVL_EQUAL)
            return 0;
        link = c == AVL_LESS ? &parent->left : &parent->right;
    }
    n->left = n->right = nullptr;
    n->parent = parent;
    n->height = 1;
    *link = n;
    t->count++;
    rebalance(t, parent);
    return 1;
}

extern "C" void avl_delete(avl_tree *t, avl_node_type *n)
{
    avl_node_type *start;
    if (n->left && n->right) {
        // Put the in-order successor in n's place.
        avl_node_type *s = leftmost(n->right);
        // Rebalancing must start at the lowest node whose subtree changed. That is the old parent
        // of s, or s itself when s was the direct child of n. It is read here because the
        // relinking below overwrites s->parent.
        start = s->parent == n ? s : s->parent;
        if (s->parent != n) {
            // s is leftmost, so it has no left child, and its right child can take its place.
            replace_child(t, s->parent, s, s->right);
            s->right = n->right;
            s->right->parent = s;
        }
        replace_child(t, n->parent, n, s);
        s->left = n->left;
        s->left->parent = s;
        s->height = n->height;
    } else {
        avl_node_type *child = n->left ? n->left : n->right;
        start = n->parent;
        replace_child(t, n->parent, n, child);
    }
    n->left = n->right = n->parent = nullptr;
    t->count--;
    rebalance(t, start);
}

extern "C" avl_node_type *avl_search(const avl_tree *t, const avl_node_type *key)
{
    avl_node_type *n = t->root;
    while (n) {
        avl_compare_t c = t->compare(key, n);
        if (c == AVL_EQUAL)
            return n;
        n = c == AVL_LESS ? n->left : n->right;
    }
    return nullptr;
}

namespace {
// A node that qualifies is remembered and the search goes left for a smaller one, so the last one
// remembered is the answer. With keys 10, 20 and 30, key 20 gives 20, or 30 when strict; key 31
// gives null.
avl_node_type *search_bound(const avl_tree *t, const avl_node_type *key, bool strict)
{
    avl_node_type *n = t->root, *best = nullptr;
    while (n) {
        avl_compare_t c = t->compare(key, n);
        if (c == AVL_LESS || (c == AVL_EQUAL && !strict)) {
            best = n;
            n = n->left;
        } else {
            n = n->right;
        }
    }
    return best;
}
}  // namespace

extern "C" avl_node_type *avl_search_ge(const avl_tree *t, const avl_node_type *key)
{
    return search_bound(t, key, false);
}
extern "C" avl_node_type *avl_search_next(const avl_tree *t, const avl_node_type *key)
{
    return search_bound(t, key, true);
}
extern "C" avl_node_type *avl_first(const avl_tree *t) { return leftmost(t->root); }
extern "C" avl_node_type *avl_tree_rightmost(const avl_tree *t)
{
    avl_node_type *n = t->root;
    while (n && n->right)
        n = n->right;
    return n;
}

extern "C" avl_node_type *avl_next(const avl_node_type *n)
{
    if (n->right)
        return leftmost(n->right);
    // Without a right subtree the successor is the first ancestor reached from its left side.
    // Climbing past the root gives null, which ends a walk.
    while (n->parent && n->parent->right == n)
        n = n->parent;
    return n->parent;
}

extern "C" avl_node_type *avl_prev(const avl_node_type *n)
{
    if (n->left) {
        n = n->left;
        while (n->right)
            n = n->right;
        return const_cast<avl_node_type *>(n);
    }
    while (n->parent && n->parent->left == n)
        n = n->parent;
    return n->parent;
}

extern "C" int avl_tree_visit(avl_tree *t, avl_visit_fn fn, void *arg)
{
    for (avl_node_type *n = avl_first(t); n;) {
        // Taken before the call, because avl_delete clears the links of n. fn must therefore leave
        // the following node in the tree.
        avl_node_type *next = avl_next(n);
        if (int rc = fn(n, arg))
            return rc;
        n = next;
    }
    return 0;
}
