// The IID manager's "iid" debug filter, its trace buffers and the end of
// configuration it is told of.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "cfgmgr.h"
#include "iidmgr_cfg.h"
#include "iidmgr_diag.h"
#include "plat_debug.h"
#include "tessa_test.h"

namespace {
const char *const k_root = "/debug/iidmgr_diagtest_test/";

TEST(IidmgrDiag, IidFilterFollowsTheFlag)
{
    ASSERT_EQ(iidmgr_debug_init("diagtest", 1, nullptr), 0u);
    const uint32_t a = htonl(0x0A000005u), b = htonl(0x0A000006u);
    // Off: nothing passes, with or without an IID.
    EXPECT_FALSE(iidmgr_debug_iid_match(nullptr));
    EXPECT_FALSE(iidmgr_debug_iid_match(&a));
    debug_item_t on{};
    on.value_kind = DEBUG_VALUE_BOOL;
    ASSERT_EQ(debug_set(k_root, "iid", &on), 0u);
    EXPECT_TRUE(iidmgr_debug_iid_match(&a));
    EXPECT_TRUE(iidmgr_debug_iid_match(&b));
    // An IID prefix narrows it to that IID (its last four bytes).
    debug_item_t one{};
    one.value_kind = DEBUG_VALUE_TEXT;
    snprintf(one.text, sizeof one.text, "%s", "00000000000000000000ffff0a000005");
    ASSERT_EQ(debug_set(k_root, "iid", &one), 0u);
    EXPECT_TRUE(iidmgr_debug_iid_match(&a));
    EXPECT_FALSE(iidmgr_debug_iid_match(&b));
    EXPECT_TRUE(iidmgr_debug_iid_match(nullptr));
    // Text that is no address leaves the filter as it was.
    snprintf(one.text, sizeof one.text, "%s", "not-hex");
    debug_set(k_root, "iid", &one);
    EXPECT_FALSE(iidmgr_debug_iid_match(&b));
    ASSERT_EQ(debug_unset(k_root, "iid"), 0u);
    EXPECT_FALSE(iidmgr_debug_iid_match(&a));
    // The other flags stay off.
    EXPECT_FALSE(iidmgr_debug_on(IIDMGR_DBG_ERR));
}

TEST(IidmgrDiag, ThreeTraceBuffers)
{
    ASSERT_EQ(iidmgr_trace_init("diagtest", 1), 0u);
    for (int b : {IIDMGR_TRACE_ERROR, IIDMGR_TRACE_SVR, IIDMGR_TRACE_DBG})
        EXPECT_NE(iidmgr_trace_handle(b), nullptr) << b;
    iidmgr_trace_close();
    EXPECT_EQ(iidmgr_trace_handle(IIDMGR_TRACE_ERROR), nullptr);
}

// Records of one buffer: id and first argument.
std::vector<std::pair<uint64_t, uint64_t>> records(const char *buffer)
{
    std::vector<std::pair<uint64_t, uint64_t>> out;
    vorrik_read_buffer(
        buffer,
        [](const vorrik_record_t *r, void *ctx) {
            static_cast<std::vector<std::pair<uint64_t, uint64_t>> *>(ctx)->emplace_back(r->id, r->args[0]);
            return 0;
        },
        &out, nullptr, nullptr, 0);
    return out;
}

TEST(IidmgrCfg, EndOfConfigurationIsTracedAndLogged)
{
    tessa_test::TempRoot root;
    ASSERT_EQ(iidmgr_trace_init("diagtest", 1), 0u);
    iidmgr_debug_init("diagtest", 1, nullptr);  // EEXIST after the test above
    const char *svr = "iidmgr/diagtest_test/svr", *err = "iidmgr/diagtest_test/error";
    const uint64_t reg = (1ull << 32) | 0x10135u, refused = (1ull << 32) | 0x10134u, done = (1ull << 32) | 0x10136u;
    auto log = [] { return tessa_test::read_file(debug_log_path()); };

    // Without the "iid" flag only the trace records come.
    const zumet ok[1] = {0};
    iidmgr_cfg_eoc_reg_cb(nullptr, ok, 1);
    EXPECT_EQ(records(svr), (std::vector<std::pair<uint64_t, uint64_t>>{{reg, 1}}));
    EXPECT_EQ(log().find("End-of-configuration"), std::string::npos);

    debug_item_t on{};
    on.value_kind = DEBUG_VALUE_BOOL;
    ASSERT_EQ(debug_set(k_root, "iid", &on), 0u);
    iidmgr_cfg_eoc_reg_cb(nullptr, ok, 1);
    EXPECT_NE(log().find("iidmgr End-of-configuration registration succeeded"), std::string::npos);
    iidmgr_cfg_eoc_notify_cb(nullptr, 1);
    EXPECT_NE(log().find("iidmgr End-of-configuration notification received, count 1"), std::string::npos);
    EXPECT_EQ(records(svr), (std::vector<std::pair<uint64_t, uint64_t>>{{reg, 1}, {reg, 1}, {done, 1}}));

    // A refused partition is an error record with its code, and no success.
    const zumet bad[2] = {0, CFGMGR_ERR_PARTITION};
    size_t lines = log().size();
    iidmgr_cfg_eoc_reg_cb(nullptr, bad, 2);
    EXPECT_EQ(records(err), (std::vector<std::pair<uint64_t, uint64_t>>{{refused, CFGMGR_ERR_PARTITION}}));
    EXPECT_EQ(records(svr).size(), 3u);
    EXPECT_EQ(log().size(), lines);
    ASSERT_EQ(debug_unset(k_root, "iid"), 0u);
    iidmgr_trace_close();
}
}  // namespace
