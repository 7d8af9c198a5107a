// The IID manager's "iid" debug filter and its trace buffers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include "iidmgr_diag.h"
#include "plat_debug.h"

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
}  // namespace
