/*
 * Checks the tree against std::set, which serves as the model for membership, order and bounds.
 * Records embed the tree node, and a recursive checker verifies parent links, heights and balance
 * after a run of insertions and again after deletions. A second test covers a visit whose callback
 * deletes the node it is given and then stops the walk.
 */
#include "avl.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace {
struct item {
    // Must stay the first member: cmp and key cast a node pointer straight to its item.
    avl_node_type node;
    uint32_t key;
};
avl_compare_t cmp(const avl_node_type *a, const avl_node_type *b)
{
    uint32_t x = reinterpret_cast<const item *>(a)->key, y = reinterpret_cast<const item *>(b)->key;
    return x < y ? AVL_LESS : x > y ? AVL_GREATER : AVL_EQUAL;
}
uint32_t key(const avl_node_type *n) { return reinterpret_cast<const item *>(n)->key; }

// Returns the height of the subtree, so the parent can compare its two sides and verify its own
// stored height from the bottom up.
int check(const avl_node_type *n, const avl_node_type *parent)
{
    if (!n)
        return 0;
    EXPECT_EQ(n->parent, parent);
    int l = check(n->left, n), r = check(n->right, n);
    EXPECT_LE(abs(l - r), 1);
    EXPECT_EQ(n->height, (l > r ? l : r) + 1);
    return n->height;
}
}  // namespace

TEST(Avl, RandomInsertDeleteAgainstSet)
{
    avl_tree t;
    avl_tree_init(&t, cmp);
    std::vector<item> items(2000);
    std::set<uint32_t> ref;
    // A fixed seed repeats the same sequence on each run. Drawing 2000 keys from 5000 values makes
    // duplicates likely, which exercises the refusal of equal nodes.
    std::mt19937 rng(7);
    for (auto &it : items) {
        it.key = rng() % 5000;
        EXPECT_EQ(avl_insert(&t, &it.node), ref.insert(it.key).second ? 1 : 0);
    }
    check(t.root, nullptr);
    EXPECT_EQ(t.count, ref.size());
    for (size_t i = 0; i < items.size(); i += 2) {
        item k{{}, items[i].key};
        // Deletes the node the search found, not items[i].node: with a duplicate key, that one may
        // never have been linked.
        avl_node_type *n = avl_search(&t, &k.node);
        if (n) {
            avl_delete(&t, n);
            ref.erase(items[i].key);
        }
    }
    check(t.root, nullptr);
    EXPECT_EQ(t.count, ref.size());
    std::vector<uint32_t> walk;
    for (avl_node_type *n = avl_first(&t); n; n = avl_next(n))
        walk.push_back(key(n));
    EXPECT_EQ(walk, std::vector<uint32_t>(ref.begin(), ref.end()));
    EXPECT_EQ(key(avl_tree_rightmost(&t)), *ref.rbegin());
    EXPECT_EQ(avl_prev(avl_tree_rightmost(&t)) ? key(avl_prev(avl_tree_rightmost(&t))) : 0,
              *std::next(ref.rbegin()));
    for (uint32_t probe : {0u, 1u, 2500u, 4999u, 6000u}) {
        item k{{}, probe};
        auto ge = ref.lower_bound(probe);
        auto gt = ref.upper_bound(probe);
        avl_node_type *a = avl_search_ge(&t, &k.node), *b = avl_search_next(&t, &k.node);
        // ~0u stands for "no such node"; the keys stay below 5000, so it cannot be mistaken for
        // one.
        EXPECT_EQ(a ? key(a) : ~0u, ge == ref.end() ? ~0u : *ge);
        EXPECT_EQ(b ? key(b) : ~0u, gt == ref.end() ? ~0u : *gt);
    }
}

TEST(Avl, VisitMayDeleteAndStops)
{
    avl_tree t;
    avl_tree_init(&t, cmp);
    item it[5];
    for (uint32_t i = 0; i < 5; i++) {
        it[i].key = i;
        avl_insert(&t, &it[i].node);
    }
    struct ctx {
        avl_tree *t;
        int seen;
    } c{&t, 0};
    int rc = avl_tree_visit(
        &t,
        [](avl_node_type *n, void *a) {
            auto *cx = static_cast<ctx *>(a);
            cx->seen++;
            avl_delete(cx->t, n);
            // The key is still readable because deletion clears just the links. Keys 0 to 3 are
            // visited and deleted, 3 stops the walk with 42, and 4 remains alone as the root.
            return key(n) == 3 ? 42 : 0;
        },
        &c);
    EXPECT_EQ(rc, 42);
    EXPECT_EQ(c.seen, 4);
    EXPECT_EQ(t.count, 1u);
    EXPECT_EQ(key(t.root), 4u);
}
