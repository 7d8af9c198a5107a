// SRv6 utility calls: shift-only behaviours, carrier slots, format layouts
// and carrier unpacking, management records, the platform's
// encapsulation function.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <fstream>

#include "plat_root.h"
#include "srv6_util.h"
#include "tessa_test.h"

// Checks the utility calls against fixed tables of inputs and expected results. Most tests call
// pure functions and need no setup. The two platform-fact tests work in a temporary root: they
// check the default, write a configuration file there, reload the facts and read again. The tests
// of management records also free the texts they receive, as callers must.
TEST(Srv6Util, ShiftOnlyBehaviours)
{
    for (uint32_t f : {SRV6_END_FUNC_UN_SHIFT, SRV6_END_FUNC_UA_SHIFT})
        EXPECT_TRUE(srv6_util_endpoint_is_usid_shift_only(f)) << f;
    // Includes micro-SID behaviours that do more than shift, such as 48 and 57, so a test by range
    // instead of by exact code would fail here.
    for (uint32_t f : {0u, 2u, 48u, 57u, 62u})
        EXPECT_FALSE(srv6_util_endpoint_is_usid_shift_only(f)) << f;
}

TEST(Srv6Util, CarrierSlots)
{
    // Covers the edges: 48 bits leave room for exactly one slot after the block, 32 bits for none,
    // and 129 is longer than a SID. The base format has one slot whatever the micro-SID arithmetic
    // would give.
    struct {
        uint32_t len, fmt, slots;
    } cases[] = {{128, SRV6_SID_FORMAT_USID_F3216, 6}, {64, SRV6_SID_FORMAT_USID_F3216, 2},
                 {48, SRV6_SID_FORMAT_USID_F3216, 1}, {32, SRV6_SID_FORMAT_USID_F3216, 0},
                 {128, SRV6_SID_FORMAT_BASE, 1},      {129, SRV6_SID_FORMAT_USID_F3216, 0}};
    for (auto &c : cases)
        EXPECT_EQ(c.slots, srv6_util_get_num_usid_slots_in_carrier_with_fmt(c.len, c.fmt)) << c.len << " " << c.fmt;
}

TEST(Srv6Util, EncapFunctionIsAPlatformFact)
{
    tessa_test::TempRoot root;
    plat_fact_reload();
    // Nothing has been written to the temporary root yet, so this reads the built-in default.
    EXPECT_EQ(1, srv6_platform_get_encap_func());
    plat_mkdirs((root.path() + "/etc").c_str(), 0755);
    std::ofstream(root.path() + "/etc/platform.conf") << "srv6_encap_func=3\n";
    // The reload has to stand between writing the file and reading the fact, so that the new text
    // is the one looked up.
    plat_fact_reload();
    EXPECT_EQ(3, srv6_platform_get_encap_func());
    plat_fact_reload();
}

TEST(Srv6Util, UsidReplicationIsAPlatformFact)
{
    tessa_test::TempRoot root;
    plat_fact_reload();
    EXPECT_EQ(0u, srv6_platform_get_usid_endpoint_replication(42));
    plat_mkdirs((root.path() + "/etc").c_str(), 0755);
    // The value has equals signs of its own, so this also checks that the configuration line is
    // split at the first one only.
    std::ofstream(root.path() + "/etc/platform.conf") << "srv6_usid_endpoint_replication=42=0x6,51=0x3f\n";
    plat_fact_reload();
    EXPECT_EQ(0x6u, srv6_platform_get_usid_endpoint_replication(42));
    EXPECT_EQ(0x1fu, srv6_platform_get_usid_endpoint_replication(51)) << "bits beyond the five flags dropped";
    // 43 is next to a listed behaviour but not in the list, so a well-formed list must still give
    // 0 for it.
    EXPECT_EQ(0u, srv6_platform_get_usid_endpoint_replication(43));
    // Opening the stream again truncates the file, so the earlier list is gone. The colon stands
    // where the parser needs an equals sign.
    std::ofstream(root.path() + "/etc/platform.conf") << "srv6_usid_endpoint_replication=42:6\n";
    plat_fact_reload();
    EXPECT_EQ(0u, srv6_platform_get_usid_endpoint_replication(42)) << "a malformed list names nothing";
    plat_fact_reload();
}

TEST(Srv6Util, FormatLayouts)
{
    // One row for each known format, then values on both sides of them and the largest 32-bit
    // value, which must be refused.
    struct {
        uint32_t fmt;
        int rc;
        uint8_t block, usid;
        uint32_t per_carrier;
    } cases[] = {{SRV6_SID_FORMAT_BASE, 0, 0, 0, 1},
                 {SRV6_SID_FORMAT_USID_F3216, 0, 32, 16, 6},
                 {0, SRV6_UTIL_ERR_BAD_FORMAT, 0, 0, 0},
                 {3, SRV6_UTIL_ERR_BAD_FORMAT, 0, 0, 0},
                 {0xffffffffu, SRV6_UTIL_ERR_BAD_FORMAT, 0, 0, 0}};
    for (auto &c : cases) {
        srv6_sid_fmt_info_t f{};
        ASSERT_EQ(c.rc, srv6_sid_fmt_get_info(c.fmt, &f)) << c.fmt;
        // For a refused format the layout holds nothing of use, so null is passed instead; this
        // also checks that a null layout gives 0.
        EXPECT_EQ(c.per_carrier, srv6_util_get_max_sids_per_carrier(c.rc ? nullptr : &f)) << c.fmt;
        if (c.rc == 0) {
            EXPECT_EQ(f.type, c.fmt);
            EXPECT_EQ(f.block_len, c.block);
            EXPECT_EQ(f.usid_len, c.usid);
            EXPECT_EQ(f.carrier_len, 128);
        }
    }
    EXPECT_EQ(SRV6_UTIL_ERR_BAD_FORMAT, srv6_sid_fmt_get_info(SRV6_SID_FORMAT_BASE, nullptr));
    // A layout whose block fills the carrier leaves no room.
    srv6_sid_fmt_info_t full{SRV6_SID_FORMAT_USID_F3216, 128, 16, 128, 1};
    // Block and carrier are both 128 bits, the equal case of the limit check.
    EXPECT_EQ(0u, srv6_util_get_max_sids_per_carrier(&full));
}

TEST(Srv6Util, CarrierUnpacking)
{
    // fc00:0:1:2:3:: carries three micro-SIDs after its 32-bit block.
    const uint8_t carrier[16] = {0xfc, 0, 0, 0, 0, 1, 0, 2, 0, 3};
    srv6_sid_fmt_info_t usid{}, base{};
    ASSERT_EQ(0, srv6_sid_fmt_get_info(SRV6_SID_FORMAT_USID_F3216, &usid));
    ASSERT_EQ(0, srv6_sid_fmt_get_info(SRV6_SID_FORMAT_BASE, &base));
    struct {
        const srv6_sid_fmt_info_t *fmt;
        // The rows each stop the unpacking for a different reason: the empty fourth slot after 3
        // SIDs, then max at 2, cap at 1 and max at 0. The base format gives one SID although max
        // is 6, and a null layout gives none.
        uint32_t max, cap, n;
    } cases[] = {{&usid, 6, 8, 3}, {&usid, 2, 8, 2}, {&usid, 6, 1, 1}, {&usid, 0, 8, 0},
                 {&base, 6, 8, 1}, {nullptr, 6, 8, 0}};
    for (auto &c : cases) {
        uint8_t sids[8][16];
        // Filling with a non-zero byte shows that the call clears the tail of each SID itself;
        // leftover 0xee bytes would fail the comparison.
        memset(sids, 0xee, sizeof sids);
        ASSERT_EQ(c.n, rib_srv6_unpack_srv6_carrier_to_sids(carrier, c.fmt, c.max, sids, c.cap)) << c.max;
        for (uint32_t j = 0; j < c.n; j++) {
            uint8_t want[16] = {};
            if (c.fmt == &base) {
                memcpy(want, carrier, 16);
            } else {
                want[0] = 0xfc;
                // The carrier's micro-SIDs are 1, 2 and 3, so slot j holds j + 1, with its low
                // byte at byte 5 after the 4-byte block.
                want[5] = (uint8_t)(j + 1);
            }
            EXPECT_EQ(0, memcmp(sids[j], want, 16)) << j;
        }
    }
}

TEST(Srv6Util, ManagementRecords)
{
    struct {
        uint32_t fmt;
        int rc;
        const char *desc, *detail;
    } fmts[] = {{SRV6_SID_FORMAT_BASE, 0, "base", "Base Format"},
                {SRV6_SID_FORMAT_USID_F3216, 0, "f3216", "Micro-segment F3216 Format"},
                {7, SRV6_UTIL_ERR_BAD_FORMAT, nullptr, nullptr}};
    for (auto &c : fmts) {
        // 99 is no format, so the check below passes only if the call wrote the type.
        uint32_t type = 99;
        char *d = nullptr, *dd = nullptr;
        ASSERT_EQ(c.rc, srv6_mgmt_util_edm_fmt_bag_fill(c.fmt, &type, &d, &dd)) << c.fmt;
        if (c.rc == 0) {
            EXPECT_EQ(type, c.fmt);
            EXPECT_STREQ(d, c.desc);
            EXPECT_STREQ(dd, c.detail);
        } else {
            // The pointers started as null, so this shows that a refused format allocates nothing.
            EXPECT_EQ(d, nullptr);
            EXPECT_EQ(dd, nullptr);
        }
        // Freeing null does nothing, so the refused row needs no case of its own.
        free(d);
        free(dd);
    }
    // Takes both ends of the known range, 1 and 7, and the first value outside each end. 0 and 8
    // must give the same record.
    struct {
        uint32_t headend, type;
        const char *desc;
    } heads[] = {{1, 1, "T"}, {4, 4, "H.Encaps"}, {7, 7, "H.Encaps.L2.Red"}, {0, 0, "Unknown"}, {8, 0, "Unknown"}};
    for (auto &c : heads) {
        uint32_t type = 99;
        char *d = nullptr;
        srv6_mgmt_util_edm_headend_bag_fill(c.headend, &type, &d);
        EXPECT_EQ(type, c.type) << c.headend;
        EXPECT_STREQ(d, c.desc) << c.headend;
        free(d);
    }
}
