// The AVL iterator: its edge cases and a random walk with deletes beside a
// std::set.
#include <gtest/gtest.h>

#include <stddef.h>

#include <memory>
#include <random>
#include <set>
#include <vector>

#include "avl_iter.h"

namespace {
struct rec {
    avl_node_type node;
    int key;
};
int key_of(const avl_node_type *n) { return reinterpret_cast<const rec *>(n)->key; }

avl_compare_t tree_cmp(const avl_node_type *a, const avl_node_type *b)
{
    return key_of(a) < key_of(b) ? AVL_LESS : key_of(a) > key_of(b) ? AVL_GREATER : AVL_EQUAL;
}
int iter_cmp(const avl_node_type *key, const avl_node_type *node)
{
    return key_of(node) > key_of(key) ? 0 : key_of(node) < key_of(key) ? 2 : 1;
}

class Tree {
public:
    Tree() { avl_tree_init(&t, tree_cmp); }
    void add(int k)
    {
        recs.push_back(std::make_unique<rec>());
        recs.back()->key = k;
        ASSERT_EQ(avl_insert(&t, &recs.back()->node), 1);
    }
    static rec key(int k)
    {
        rec r{};
        r.key = k;
        return r;
    }
    avl_tree t;
    std::vector<std::unique_ptr<rec>> recs;
};

std::vector<int> rest(avl_iter_type *it, avl_node_type *n)
{
    std::vector<int> out;
    for (; n; n = avl_iter_next(it))
        out.push_back(key_of(n));
    return out;
}
}  // namespace

TEST(RibAvlIter, EdgeCases)
{
    avl_iter_type it;
    Tree empty;
    EXPECT_EQ(avl_iter_first(&it, &empty.t, iter_cmp), nullptr);
    EXPECT_EQ(avl_iter_first(nullptr, &empty.t, iter_cmp), nullptr);
    EXPECT_EQ(avl_iter_tree_visit(&empty.t, [](avl_node_type *, void *) { return 0; }, nullptr), 1);

    Tree one;
    one.add(7);
    ASSERT_NE(avl_iter_first(&it, &one.t, iter_cmp), nullptr);
    EXPECT_EQ(avl_iter_next(&it), nullptr);

    Tree t;
    for (int k : {10, 20, 30, 40, 50})
        t.add(k);
    rec k25 = Tree::key(25), k30 = Tree::key(30), k50 = Tree::key(50), k60 = Tree::key(60);
    EXPECT_EQ(rest(&it, avl_iter_first(&it, &t.t, iter_cmp)), (std::vector<int>{10, 20, 30, 40, 50}));
    struct {
        const char *what;
        avl_node_type *(*start)(avl_iter_type *, avl_tree *, avl_iter_compare_fn, const avl_node_type *);
        const rec *key;
        std::vector<int> want;
    } const starts[] = {
        {"at 30", avl_iter_start_at, &k30, {30, 40, 50}},
        {"at 25, not in the tree", avl_iter_start_at, &k25, {}},
        {"after 30", avl_iter_start_after, &k30, {40, 50}},
        {"after 25", avl_iter_start_after, &k25, {30, 40, 50}},
        {"after the largest", avl_iter_start_after, &k50, {}},
        {"at or after 25", avl_iter_start_at_or_after, &k25, {30, 40, 50}},
        {"at or after 30", avl_iter_start_at_or_after, &k30, {30, 40, 50}},
        {"at or after 60", avl_iter_start_at_or_after, &k60, {}},
    };
    for (const auto &s : starts)
        EXPECT_EQ(rest(&it, s.start(&it, &t.t, iter_cmp, &s.key->node)), s.want) << s.what;
    EXPECT_EQ(avl_iter_start_at(nullptr, &t.t, iter_cmp, &k30.node), nullptr);

    // Deleting the current node, then the last one.
    avl_node_type *n = avl_iter_start_at(&it, &t.t, iter_cmp, &k30.node);
    EXPECT_EQ(key_of(avl_iter_delete(&it)), 30);
    EXPECT_EQ(rest(&it, avl_iter_next(&it)), (std::vector<int>{40, 50}));
    n = avl_iter_start_at(&it, &t.t, iter_cmp, &k50.node);
    ASSERT_NE(n, nullptr);
    avl_iter_delete(&it);
    EXPECT_EQ(avl_iter_next(&it), nullptr);
    EXPECT_EQ(rest(&it, avl_iter_first(&it, &t.t, iter_cmp)), (std::vector<int>{10, 20, 40}));
    EXPECT_EQ(key_of(avl_tree_rightmost(&t.t)), 40);

    int seen = 0;
    EXPECT_EQ(avl_iter_tree_visit(
                  &t.t, [](avl_node_type *, void *a) { return ++*static_cast<int *>(a) < 2 ? 1 : 0; }, &seen),
              0);
    EXPECT_EQ(seen, 2);
    EXPECT_DEATH(
        {
            avl_iter_type done;
            avl_iter_first(&done, &empty.t, iter_cmp);
            avl_iter_delete(&done);
        },
        "curr_an != \\(\\(void\\*\\)0\\)");
}

TEST(RibAvlIter, RandomWalkWithDeletesMatchesASet)
{
    std::mt19937 rng(56);
    for (int round = 0; round < 20; round++) {
        Tree t;
        std::set<int> ref;
        int n = 1 + (int)(rng() % 3000);
        while ((int)ref.size() < n) {
            int k = (int)(rng() % 100000);
            if (ref.insert(k).second)
                t.add(k);
        }
        // Walk from a random start, deleting about a third of the nodes.
        rec start = Tree::key((int)(rng() % 100000));
        avl_iter_type it;
        avl_node_type *cur = avl_iter_start_at_or_after(&it, &t.t, iter_cmp, &start.node);
        auto want = ref.lower_bound(start.key);
        while (cur) {
            ASSERT_NE(want, ref.end());
            ASSERT_EQ(key_of(cur), *want);
            if (rng() % 3 == 0) {
                avl_iter_delete(&it);
                want = ref.erase(want);
            } else {
                ++want;
            }
            cur = avl_iter_next(&it);
        }
        EXPECT_EQ(want, ref.end());
        EXPECT_EQ(t.t.count, ref.size());
        std::vector<int> all = rest(&it, avl_iter_first(&it, &t.t, iter_cmp));
        EXPECT_EQ(all, std::vector<int>(ref.begin(), ref.end()));
    }
}
