// Detached subtree copies, the infrastructure queue and the request
// record handed to a library's cleanup.
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include "yfw_lib_ext.h"
#include "yfw_request.h"

namespace {

// Checks that a duplicated subtree stands on its own and that its allocations and frees balance,
// both when the copy succeeds and when an allocation is refused partway. The two counting
// functions are handed to the duplicate and free calls and share these counters, so each test
// resets them before it counts. The rest covers the order of the intrusive queue and the call of a
// library's cleanup when its request is freed.
int g_allocs = 0, g_frees = 0, g_fail_at = 0;

// With g_fail_at at 0 nothing is refused on purpose. At 3, two calls succeed and the third gets
// null; since a refusal is not counted, later calls are refused too until the counters are reset.
void *counting_alloc(size_t size, const char *)
{
    if (g_fail_at && g_allocs + 1 == g_fail_at)
        return nullptr;
    g_allocs++;
    return calloc(1, size);
}

void counting_free(void *p)
{
    // Null is not counted, since no counted allocation stands against it.
    if (p)
        g_frees++;
    free(p);
}

// Four nodes on three levels, with a value on one leaf and an operation on the other, so a copy
// has each kind of content to carry over. The caller frees the tree.
ondel_yfw_datatree *sample()
{
    ondel_yfw_datatree *top = yfw_tree_new("interfaces", nullptr, "urn:q");
    ondel_yfw_datatree *i = yfw_tree_add_child(top, "interface", nullptr, "urn:q");
    yfw_tree_add_child(i, "interface-id", "x/y", "urn:q");
    yfw_tree_set_op(yfw_tree_add_child(i, "output", nullptr, "urn:q"), YFW_MAP_OP_DELETE);
    return top;
}

}  // namespace

TEST(YfwLibExt, DuplicateOutlivesTheSource)
{
    g_allocs = g_frees = g_fail_at = 0;
    ondel_yfw_datatree *src = sample();
    ondel_yfw_datatree copy;
    ASSERT_EQ(0u, ondel_yfw_datatree_duplicate(&copy, src, counting_alloc, counting_free));
    // Freed before the copy is looked at, so a tag, value or namespace still shared with the
    // source would be read from released memory.
    yfw_tree_free(src);
    ASSERT_EQ(1u, copy.child_count);
    const ondel_yfw_datatree &i = copy.children[0];
    EXPECT_STREQ("interface", i.tag);
    ASSERT_EQ(2u, i.child_count);
    EXPECT_STREQ("x/y", i.children[0].value);
    EXPECT_STREQ("urn:q", i.children[0].ns);
    // Parent links must lead into the copy, not back to the freed source.
    EXPECT_EQ(&i, i.children[0].parent);
    EXPECT_TRUE(i.children[1].flags & YFW_NODE_OP);
    EXPECT_EQ(YFW_MAP_OP_DELETE, i.children[1].op);
    EXPECT_TRUE(yfw_map_is_request_delete(&i.children[1]));
    // The root struct lives on the stack, so just what hangs below it is released, and its
    // children pointer is cleared.
    ondel_yfw_datatree_free_ext(&copy, counting_free);
    EXPECT_EQ(g_allocs, g_frees);
    EXPECT_EQ(nullptr, copy.children);
}

TEST(YfwLibExt, FailedDuplicateReleasesWhatItMade)
{
    ondel_yfw_datatree *src = sample();
    for (int at = 1; at <= 12; at++) {
        g_allocs = g_frees = 0;
        g_fail_at = at;
        ondel_yfw_datatree copy;
        zumet s = ondel_yfw_datatree_duplicate(&copy, src, counting_alloc, counting_free);
        // A pass whose refused allocation is not reached gives a full copy, which is freed as
        // usual. Both outcomes have to balance.
        if (s == 0) {
            ondel_yfw_datatree_free_ext(&copy, counting_free);
        } else {
            EXPECT_EQ(YFW_MAP_ERR_NO_CHILDREN, s) << at;
            EXPECT_EQ(nullptr, copy.children) << at;
        }
        EXPECT_EQ(g_allocs, g_frees) << at;
    }
    // Turned off so that the argument errors below cannot come from a refused allocation.
    g_fail_at = 0;
    ondel_yfw_datatree copy;
    EXPECT_EQ(YFW_MAP_ERR_INVALID_ARGS, ondel_yfw_datatree_duplicate(&copy, nullptr, counting_alloc, counting_free));
    EXPECT_EQ(YFW_MAP_ERR_INVALID_ARGS, ondel_yfw_datatree_duplicate(&copy, src, nullptr, counting_free));
    yfw_tree_free(src);
}

TEST(YfwLibExt, QueueKeepsInsertionOrder)
{
    struct Entry {
        // Has to stay the first member: the queue gets the entry's address as a void pointer and
        // keeps its link there.
        queue_elem_t link;
        int v;
    } e[3] = {{{nullptr}, 1}, {{nullptr}, 2}, {{nullptr}, 3}};
    queue_head_t q;
    queue_init(&q);
    EXPECT_EQ(nullptr, queue_dequeue(&q));
    EXPECT_EQ(nullptr, queue_get_next(&q, nullptr));
    for (auto &x : e)
        queue_enqueue(&q, &x);
    EXPECT_EQ(3u, q.count);
    int seen = 0;
    // Starting from null gives the head, and walking takes nothing off. The digits build up as 1,
    // 12, 123.
    for (void *p = queue_get_next(&q, nullptr); p; p = queue_get_next(&q, p))
        seen = seen * 10 + static_cast<Entry *>(p)->v;
    EXPECT_EQ(123, seen);
    EXPECT_EQ(&e[0], queue_dequeue(&q));
    EXPECT_EQ(&e[1], queue_dequeue(&q));
    // A dequeued element can go in again, and lines up behind e[2], which is still waiting.
    queue_enqueue(&q, &e[0]);
    EXPECT_EQ(&e[2], queue_dequeue(&q));
    EXPECT_EQ(&e[0], queue_dequeue(&q));
    EXPECT_EQ(nullptr, queue_dequeue(&q));
    EXPECT_EQ(0u, q.count);
}

namespace {
yfw_map_request *g_cleaned = nullptr;
void cleanup(yfw_map_request *r)
{
    g_cleaned = r;
    // The library's context is released here, by the library's own callback, and cleared so that
    // no stale pointer stays in the record.
    free(r->lib_ctx);
    r->lib_ctx = nullptr;
}
}  // namespace

TEST(YfwLibExt, CleanupGetsTheRequestRecord)
{
    yfw_map_ctx ctx = yfw_request_new(YFW_MAP_REQ_EDIT);
    yfw_map_request *r = ctx->request;
    r->lib_ctx = malloc(16);
    r->lib_ctx_cleanup = cleanup;
    yfw_request_free(ctx);
    // r serves as an address to compare; the record is not read after yfw_request_free.
    EXPECT_EQ(r, g_cleaned);
}
