#include "p4rt_lib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "plat_root.h"
#include "tessa_test.h"

// Entries marked skipped on the way in are left alone; the others get the
// steered result, and only programmed ones count as present.
TEST(P4rtLib, TableWriteHonoursSkippedEntries)
{
    p4rt_api_table_info_s t{};
    ASSERT_EQ(p4rt_api_table_alloc_entries(&t, 2), 0u);
    ASSERT_EQ(t.num_entries, 2u);
    p4rt_api_table_entry_s *a = p4rt_api_table_entry_get_index(&t, 0);
    p4rt_api_table_entry_s *b = p4rt_api_table_entry_get_index(&t, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(p4rt_api_table_entry_get_index(&t, 2), nullptr);
    a->update = P4RT_API_TABLE_ENTRY_INSERT;
    b->update = P4RT_API_TABLE_ENTRY_INSERT;
    b->rc = P4RT_RC_MISSING;
    EXPECT_EQ(p4rt_api_table_write(&t), 0u);
    EXPECT_EQ(a->rc, 0u);
    EXPECT_EQ(b->rc, P4RT_RC_MISSING);
    p4rt_api_table_free_entries(&t);
    EXPECT_EQ(t.entries, nullptr);
}

TEST(P4rtLib, PacketBufferAreaFollowsHeader)
{
    p4rt_packet_buffer_s *b = p4rt_packet_buf_alloc(60);
    ASSERT_NE(b, nullptr);
    uint8_t *p = p4rt_packet_buf_get_pkt_ptr(b);
    EXPECT_EQ(p, reinterpret_cast<uint8_t *>(b) + 44);
    memset(p, 0xab, 60);
    b->packet_len = 60;
    EXPECT_EQ(p4rt_packet_buf_inject(b), 0u);
}

// The stand-in's own log keeps one line a call, within its bound: past it
// the log moves aside to ".1" (one older file only) and starts afresh. Run
// in a child of its own: the log stays open once the first line went.
TEST(P4rtLib, OwnLogStaysWithinItsBound)
{
    tessa_test::TempRoot root;
    ASSERT_EQ(0, system(("mkdir -p '" + root.host("/etc") + "'").c_str()));
    std::ofstream(root.host("/etc/platform.conf")) << "p4rt_log_max_bytes=4096\n";
    plat_fact_reload();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string text(100, 'x');
        for (int i = 0; i < 1000; i++)
            p4rt_vorrik_string(text.c_str());
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct stat now, older;
    ASSERT_EQ(0, stat(root.host("/var/log/p4rt_lib.log").c_str(), &now));
    ASSERT_EQ(0, stat(root.host("/var/log/p4rt_lib.log.1").c_str(), &older));
    const off_t line = 108;  // "trace: " and the text and its end
    EXPECT_LE(now.st_size, 4096 + line);
    EXPECT_GT(older.st_size, 4096 - line);
    EXPECT_LE(older.st_size, 4096 + line);
    EXPECT_NE(0, access(root.host("/var/log/p4rt_lib.log.2").c_str(), F_OK));
}
