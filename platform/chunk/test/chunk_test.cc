#include "chunk.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

TEST(Chunk, TakeReturnAcrossChunks)
{
    chunk_t *p = chunk_create("route_head", 20, 3, 0, 0, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(chunk_name(p), "route_head");
    EXPECT_EQ(chunk_elem_size(p), 24u);
    std::vector<void *> v;
    std::set<void *> seen;
    for (int i = 0; i < 10; i++) {
        void *e = chunk_malloc(p);
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(seen.insert(e).second);
        for (int j = 0; j < 24; j++)
            EXPECT_EQ(static_cast<uint8_t *>(e)[j], 0);
        memset(e, 0xAB, 24);
        v.push_back(e);
    }
    EXPECT_EQ(chunk_inuse(p), 10u);
    EXPECT_EQ(chunk_bytes(p), 4u * 3 * 24);
    for (void *e : v)
        EXPECT_EQ(chunk_free(p, e), 1);
    EXPECT_EQ(chunk_inuse(p), 0u);
    // Returned elements are reused before the pool grows again.
    void *e = chunk_malloc(p);
    EXPECT_TRUE(seen.count(e));
    EXPECT_EQ(chunk_bytes(p), 4u * 3 * 24);
    chunk_free(p, e);
    chunk_destroy(p);
}

TEST(Chunk, RefusesForeignMisalignedAndDoubleReturn)
{
    chunk_t *p = chunk_create("x", 16, 8, 0, 0, nullptr);
    void *e = chunk_malloc(p);
    int local = 0;
    EXPECT_EQ(chunk_free(p, &local), 0);
    EXPECT_EQ(chunk_free(p, static_cast<uint8_t *>(e) + 4), 0);
    EXPECT_EQ(chunk_free(p, e), 1);
    EXPECT_EQ(chunk_free(p, e), 0);
    EXPECT_EQ(chunk_free(nullptr, e), 0);
    chunk_destroy(p);
    EXPECT_EQ(chunk_create("z", 0, 8, 0, 0, nullptr), nullptr);
    EXPECT_EQ(chunk_create("z", 8, 0, 0, 0, nullptr), nullptr);
}

TEST(Chunk, ComputeMaxCapsChunkSize)
{
    EXPECT_EQ(chunk_compute_max(8192, 8209, 112, 0), 8192u);
    EXPECT_EQ(chunk_compute_max(1u << 30, 0, 1024, 0), (64u << 20) / 1024);
    EXPECT_EQ(chunk_compute_max(0, 0, 8, 0), 1u);
}

// Blocks of 2 MiB and more are mapped separately: fresh elements and reused
// ones both come zero-filled, and returns are checked across blocks.
TEST(Chunk, LargeBlocksZeroFilledAndReused)
{
    const uint32_t per = 12000, size = 200;  // 2.4 MB a block
    chunk_t *p = chunk_create("big", size, per, 0, 0, nullptr);
    ASSERT_NE(p, nullptr);
    std::vector<uint8_t *> v;
    for (uint32_t i = 0; i < per + 10; i++) {
        auto *e = static_cast<uint8_t *>(chunk_malloc(p));
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(e[0] | e[size / 2] | e[size - 1], 0) << i;
        memset(e, 0xCD, size);
        v.push_back(e);
    }
    EXPECT_EQ(chunk_bytes(p), 2ull * per * size);
    EXPECT_EQ(chunk_free(p, v[per - 1] + size), 0);  // past the first block's elements
    EXPECT_EQ(chunk_free(p, v[per] + size / 2), 0);
    EXPECT_EQ(chunk_free(p, v[per]), 1);  // first of the second block
    for (uint32_t i = 0; i < 5; i++)
        EXPECT_EQ(chunk_free(p, v[i]), 1);
    for (uint32_t i = 0; i < 6; i++) {
        auto *e = static_cast<uint8_t *>(chunk_malloc(p));
        ASSERT_NE(e, nullptr);
        for (uint32_t j = 0; j < size; j++)
            ASSERT_EQ(e[j], 0);
    }
    EXPECT_EQ(chunk_inuse(p), (uint64_t)per + 10);
    chunk_destroy(p);
}

// Whether the mapping that holds a carries the flag (two letters of
// VmFlags in /proc/self/smaps).
bool vma_flag(const void *a, const char *flag)
{
    FILE *f = fopen("/proc/self/smaps", "r");
    if (!f)
        return false;
    char line[512];
    bool in = false, found = false;
    while (fgets(line, sizeof line, f)) {
        unsigned long lo, hi;
        if (sscanf(line, "%lx-%lx ", &lo, &hi) == 2 && strchr(line, '-') < strchr(line, ' ')) {
            in = (uintptr_t)a >= lo && (uintptr_t)a < hi;
            continue;
        }
        if (in && strncmp(line, "VmFlags:", 8) == 0) {
            std::string flags = std::string(" ") + (line + 8);
            found = flags.find(std::string(" ") + flag + " ") != std::string::npos ||
                    flags.find(std::string(" ") + flag + "\n") != std::string::npos;
            break;
        }
    }
    fclose(f);
    return found;
}

// A growing pool's next 2 MiB, and near a block's end the next block's
// first, are asked to be faulted in ahead of the taker; what the taker wrote
// stays, and a pool destroyed while pages are still being faulted in goes
// cleanly. The blocks are not advised onto huge pages: on a host with
// fragmented memory each would cost a compaction, often on the taker's own
// fault. What is asked is checked, not what the host keeps resident.
TEST(Chunk, PagesAheadOfTheTakerBecomeResident)
{
    const size_t step = 2u << 20;
    const uint32_t size = 256, per = 3 * step / size;  // three steps a block
    chunk_t *p = chunk_create("ahead", size, per, 0, 0, nullptr);
    ASSERT_NE(p, nullptr);
    auto *first = static_cast<uint8_t *>(chunk_malloc(p));
    ASSERT_NE(first, nullptr);
    memset(first, 0xEE, size);
    EXPECT_FALSE(vma_flag(first, "hg"));
    // The 2 MiB behind the first are asked for with the first take.
    EXPECT_EQ(chunk_prefaulted(p), 2 * step);  // one step ahead, no more
    // Into the last step: the next block is mapped and its first step asked for.
    std::vector<uint8_t *> v{first};
    for (uint32_t i = 1; i < per; i++) {
        auto *e = static_cast<uint8_t *>(chunk_malloc(p));
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(e[0] | e[size - 1], 0) << i;
        e[0] = 1;
        v.push_back(e);
    }
    EXPECT_EQ(first[size - 1], 0xEE);
    EXPECT_EQ(chunk_bytes(p), (uint64_t)per * size);  // the next block is not the pool's yet
    auto *next = static_cast<uint8_t *>(chunk_malloc(p));
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next[0] | next[size - 1], 0);
    EXPECT_EQ(chunk_bytes(p), 2ull * per * size);
    for (uint8_t *e : v)
        EXPECT_EQ(chunk_free(p, e), 1);
    chunk_destroy(p);
    // Destroyed at once, while its pages may still be asked for.
    for (int k = 0; k < 4; k++) {
        chunk_t *q = chunk_create("gone", size, per, 0, 0, nullptr);
        for (uint32_t i = 0; i < per; i++)
            ASSERT_NE(chunk_malloc(q), nullptr);
        chunk_destroy(q);
    }
}

// A child forked while the parent's pages are being faulted in has its own
// pools grow, fault ahead and go.
TEST(Chunk, ForkedChildGrowsAndDestroysPools)
{
    const uint32_t size = 256, per = (4u << 20) / size;
    chunk_t *p = chunk_create("parent", size, per, 0, 0, nullptr);
    for (uint32_t i = 0; i < per; i++)
        ASSERT_NE(chunk_malloc(p), nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        chunk_t *q = chunk_create("child", size, per, 0, 0, nullptr);
        bool ok = q != nullptr;
        for (uint32_t i = 0; ok && i < 2 * per; i++)
            ok = chunk_malloc(q) != nullptr;
        chunk_destroy(q);
        chunk_destroy(p);
        _exit(ok ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    chunk_destroy(p);
}
