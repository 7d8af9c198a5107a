// Small services: prefix trace packing, protocol letters, trace buffers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "rib_server_info.h"
#include "rib_trace.h"
#include "rib_util.h"
#include "tessa_test.h"

TEST(RibTracePrefix, PacksBothFamilies)
{
    rib_trace_prefix p{};
    uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8};
    rib_trace_prefix_pack_in6(v6, 32, &p);
    EXPECT_EQ(p.w[0], 130u);
    EXPECT_EQ(p.w[1], 0x20010DB8u);
    EXPECT_EQ(p.w[2] | p.w[3] | p.w[4], 0u);
    uint8_t v4[4] = {10, 0, 0, 0};
    rib_trace_prefix_pack_af(v4, 8, 1, &p);
    EXPECT_EQ(p.w[0], 33u);
    EXPECT_EQ(p.w[1], 0x0A000000u);
    EXPECT_EQ(p.w[2] | p.w[3] | p.w[4], 0u);
    rib_trace_prefix q{{1, 2, 3, 4, 5}};
    rib_trace_prefix_pack_af(v4, 8, 7, &q);  // other families write nothing
    EXPECT_EQ(q.w[0], 1u);
}

TEST(RibUtil, ProtocolLetters)
{
    EXPECT_EQ(rib_edm_proto_type_from_name("local-srv6"), 's');
    EXPECT_EQ(rib_edm_proto_type_from_name("local-iid"), 'z');
    EXPECT_EQ(rib_edm_proto_type_from_name("local-xyz"), 'L');
    EXPECT_EQ(rib_edm_proto_type_from_name("ospfv3"), 'O');
    EXPECT_EQ(rib_edm_proto_type_from_name("nothing"), '?');
    EXPECT_EQ(rib_edm_proto_type_from_name(nullptr), '?');
    EXPECT_EQ(rib_srv6_alloc_result_to_zumet(2), 0x42D2D000u);
    EXPECT_EQ(rib_srv6_alloc_result_to_zumet(9), 0u);
}

TEST(RibTraceBuffers, FailureStopsAtTheFailingBuffer)
{
    tessa_test::TempRoot root;
    rib_server_info info{};
    info.rib_server_name = "coprin6";
    std::string dir = root.host("/dev/shmem/vorrik/rib/coprin6");
    std::filesystem::create_directories(dir + "/rib-sync/x");  // a folder where the file goes
    EXPECT_NE(rib_vorrik_buffers_init(&info), 0u);
    for (const char *b : {"rib-error", "rib-slave", "rib-nhid", "rib-fundle", "rib-clear"})
        EXPECT_TRUE(tessa_test::file_exists(dir + "/" + b)) << b;
    for (const char *b : {"rib-counts", "rib-startup", "rib-io"})
        EXPECT_FALSE(tessa_test::file_exists(dir + "/" + b)) << b;
}
