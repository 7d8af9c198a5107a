/*
 * Checks the named allocator from outside, through its four public calls: zeroing, alignment,
 * per-name counts, the report text, refused sizes and use from several threads. The counts are
 * shared by the whole process, so each test uses allocation names of its own and expects them back
 * at zero once its blocks are freed.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "ovra.h"

namespace {

TEST(Ovra, AccountsPerNameAndZeroes)
{
    uint64_t blocks, bytes;
    char *a = static_cast<char *>(ovra_named_calloc_(3, 10, "YFW MAP test"));
    char *b = static_cast<char *>(ovra_named_calloc_(1, 5, "YFW MAP test"));
    void *c = ovra_named_calloc_(2, 8, "other test");
    ASSERT_TRUE(a && b && c);
    for (int i = 0; i < 30; i++)
        EXPECT_EQ(a[i], 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % alignof(std::max_align_t), 0u);
    ovra_named_usage("YFW MAP test", &blocks, &bytes);
    EXPECT_EQ(blocks, 2u);
    // 3 * 10 + 1 * 5: only the requested bytes count, not the header before each block.
    EXPECT_EQ(bytes, 35u);

    char *text = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&text, &len);
    ovra_named_report(f);
    // The stream must be closed before text is read; the buffer is malloc memory that the test
    // frees.
    fclose(f);
    EXPECT_NE(std::string(text).find("YFW MAP test 2 35\n"), std::string::npos);
    free(text);

    ovra_named_free(a);
    ovra_named_free(b);
    ovra_named_free(c);
    ovra_named_free(nullptr);
    ovra_named_usage("YFW MAP test", &blocks, &bytes);
    EXPECT_EQ(blocks, 0u);
    EXPECT_EQ(bytes, 0u);
    ovra_named_usage("never used", &blocks, &bytes);
    EXPECT_EQ(blocks, 0u);
}

TEST(Ovra, RefusesOverflow)
{
    EXPECT_EQ(ovra_named_calloc_(SIZE_MAX / 2, 4, "big"), nullptr);
    // Here the product fits, but adding the header would overflow.
    EXPECT_EQ(ovra_named_calloc_(1, SIZE_MAX - 8, "big"), nullptr);
}

TEST(Ovra, ThreadsAllocateAndFreeAcross)
{
    std::vector<void *> blocks(4000);
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; t++)
        ts.emplace_back([t, &blocks] {
            for (int i = 0; i < 1000; i++)
                blocks[t * 1000 + i] = ovra_named_calloc_(1, 16, "threads");
        });
    for (auto &t : ts)
        t.join();
    ts.clear();
    // Thread t frees what thread t + 1 allocated, and thread 3 what thread 0 did. The joins above
    // ensure every pointer is stored first.
    for (int t = 0; t < 4; t++)
        ts.emplace_back([t, &blocks] {
            for (int i = 0; i < 1000; i++)
                ovra_named_free(blocks[((t + 1) % 4) * 1000 + i]);
        });
    for (auto &t : ts)
        t.join();
    uint64_t n, bytes;
    ovra_named_usage("threads", &n, &bytes);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(bytes, 0u);
}

}  // namespace
