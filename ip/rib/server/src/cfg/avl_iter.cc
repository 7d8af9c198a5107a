// In-order iteration over AVL trees with an explicit ancestor stack.
#include "avl_iter.h"

#include <string.h>

#include "rib_msgcat.h"

namespace {
void reset(avl_iter_type *it, avl_tree *tree, avl_iter_compare_fn compare)
{
    memset(it, 0, sizeof *it);
    it->tree = tree;
    it->compare = compare;
}

void push(avl_iter_type *it, avl_node_type *n)
{
    // Past the stack's depth the ancestor is not remembered; AVL trees of
    // any size the server holds stay far below it.
    if (it->depth < AVL_ITER_STACK)
        it->stack[it->depth++] = n;
}

avl_node_type *descend_left(avl_iter_type *it, avl_node_type *n)
{
    while (n && n->left) {
        push(it, n);
        n = n->left;
    }
    it->curr_an = n;
    return n;
}

avl_node_type *position_at(avl_iter_type *it, const avl_node_type *key)
{
    avl_node_type *n = it->tree ? it->tree->root : nullptr;
    while (n && it->compare) {
        int c = it->compare(key, n);
        if (c == 0) {
            push(it, n);
            n = n->left;
        } else if (c == 2) {
            n = n->right;
        } else if (c == 1) {
            it->curr_an = n;
            return n;
        } else {
            break;
        }
    }
    it->curr_an = nullptr;
    return nullptr;
}
}  // namespace

avl_node_type *avl_iter_first(avl_iter_type *it, avl_tree *tree, avl_iter_compare_fn compare)
{
    if (!it)
        return nullptr;
    reset(it, tree, compare);
    return tree ? descend_left(it, tree->root) : nullptr;
}

avl_node_type *avl_iter_start_at(avl_iter_type *it, avl_tree *tree, avl_iter_compare_fn compare,
                                 const avl_node_type *key)
{
    if (!it)
        return nullptr;
    reset(it, tree, compare);
    return key ? position_at(it, key) : nullptr;
}

avl_node_type *avl_iter_start_after(avl_iter_type *it, avl_tree *tree, avl_iter_compare_fn compare,
                                    const avl_node_type *key)
{
    if (!it)
        return nullptr;
    avl_node_type *n = tree && key ? avl_search_next(tree, key) : nullptr;
    return n ? avl_iter_start_at(it, tree, compare, n) : (reset(it, tree, compare), nullptr);
}

avl_node_type *avl_iter_start_at_or_after(avl_iter_type *it, avl_tree *tree, avl_iter_compare_fn compare,
                                          const avl_node_type *key)
{
    if (!it)
        return nullptr;
    avl_node_type *n = tree && key ? avl_search_ge(tree, key) : nullptr;
    return n ? avl_iter_start_at(it, tree, compare, n) : (reset(it, tree, compare), nullptr);
}

avl_node_type *avl_iter_next(avl_iter_type *it)
{
    if (!it)
        return nullptr;
    if (it->flags & AVL_ITER_DELETED) {
        avl_node_type *resume = it->resume;
        it->flags &= ~AVL_ITER_DELETED;
        it->resume = nullptr;
        if (!resume) {
            it->curr_an = nullptr;
            return nullptr;
        }
        return avl_iter_start_at(it, it->tree, it->compare, resume);
    }
    avl_node_type *c = it->curr_an;
    if (!c)
        return nullptr;
    if (c->right)
        return descend_left(it, c->right);
    it->curr_an = it->depth > 0 ? it->stack[--it->depth] : nullptr;
    return it->curr_an;
}

avl_node_type *avl_iter_delete(avl_iter_type *it)
{
    RIB_ASSERT_MSG(it && it->curr_an, "curr_an != ((void*)0)");
    avl_node_type *gone = it->curr_an;
    avl_node_type *next = avl_iter_next(it);
    avl_delete(it->tree, gone);
    it->resume = next;
    it->flags |= AVL_ITER_DELETED;
    return gone;
}

int avl_iter_tree_visit(avl_tree *tree, avl_iter_visit_fn visitor, void *arg)
{
    avl_iter_type it;
    for (avl_node_type *n = avl_iter_first(&it, tree, nullptr); n; n = avl_iter_next(&it))
        if (visitor(n, arg) == 0)
            return 0;
    return 1;
}
