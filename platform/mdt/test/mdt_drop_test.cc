// A subscription that ends takes its reads with it: what it had asked of the
// front end and not yet been answered is dropped there, not left to run.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "mdt_api.h"
#include "tessa_test.h"
#include "yfed_api.h"

namespace {

int take_all(int64_t, const void *, uint32_t, int32_t, void *) { return 0; }

}  // namespace

TEST(MdtDrop, AnEndedSessionsReadIsDroppedAtTheFrontEnd)
{
    tessa_test::TempRoot root;
    ASSERT_EQ(0, system(("mkdir -p '" + root.host("/etc") + "'").c_str()));
    // Every read waits long in the front end's queue before it may run.
    std::ofstream(root.host("/etc/yfed.conf")) << "delay_ms=600000\n";
    ASSERT_EQ(0, mdt_conn_dialin_init_go(take_all));
    void *h = nullptr;
    ASSERT_EQ(0, mdt_sub_gnmi_req_alloc(1, 8, 0, 0, 0, "", nullptr, &h));
    ASSERT_EQ(0, mdt_sub_gnmi_req_user(h, "watcher"));
    ASSERT_EQ(0, mdt_sub_gnmi_path_add(0, "openconfig-system:system/config", h, 1000000000, 2, 0, 0));
    uint64_t session = 0;
    ASSERT_EQ(0, mdt_sub_gnmi_subscribe(1, 5, &session, 0, "127.0.0.1", 1, 0, h));
    ASSERT_TRUE(tessa_test::wait_for([] { return yfed_stub_jobs_queued() == 1; }));
    ASSERT_EQ(0, mdt_sub_gnmi_unsubscribe(1, session, "127.0.0.1", 1));
    EXPECT_TRUE(tessa_test::wait_for([] { return yfed_stub_jobs_queued() == 0; }))
        << "the read of an ended subscription is still queued";
    EXPECT_TRUE(tessa_test::wait_for([] { return mdt_stub_session_threads() == 0; }))
        << "the ended session's thread still waits";
}
