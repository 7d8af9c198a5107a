#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <thread>

#include "plat_root.h"
#include "tessa_test.h"
#include "yfed_api.h"

TEST(YfedApi, SerialNumberAndSnapshotComeFromFacts)
{
    tessa_test::TempRoot root;
    plat_fact_reload();
    char *sn = nullptr;
    ASSERT_EQ(yfed_inv_get_serialnum(&sn), 0u);
    EXPECT_STREQ(sn, "TSA0000TEST");
    free(sn);
    EXPECT_EQ(yfed_is_snapshot_id_present(), 0);

    plat_mkdirs((root.path() + "/etc").c_str(), 0755);
    std::ofstream(root.host("/etc/platform.conf")) << "serial_number=SN42\nyfed_snapshot_present=1\n";
    plat_fact_reload();
    ASSERT_EQ(yfed_inv_get_serialnum(&sn), 0u);
    EXPECT_STREQ(sn, "SN42");
    free(sn);
    EXPECT_EQ(yfed_is_snapshot_id_present(), 1);
    plat_fact_reload();
}

TEST(YfedApi, TrustpointCopiesMaterialOrRefuses)
{
    tessa_test::TempRoot root;
    EXPECT_EQ(yfed_get_cert_key_from_tp("tp1"), YFED_ERR_NO_ENTRY);
    EXPECT_EQ(yfed_get_cert_key_from_tp("../x"), YFED_ERR_INVALID_ARG);
    EXPECT_EQ(yfed_get_cert_key_from_tp(""), YFED_ERR_INVALID_ARG);
    plat_mkdirs((root.path() + "/misc/config/pki").c_str(), 0755);
    std::ofstream(root.host("/misc/config/pki/tp1.pem")) << "CERT";
    std::ofstream(root.host("/misc/config/pki/tp1.key")) << "KEY";
    ASSERT_EQ(yfed_get_cert_key_from_tp("tp1"), 0u);
    EXPECT_EQ(tessa_test::read_file(root.host("/misc/config/grpc/tessal.pem")), "CERT");
    struct stat st;
    ASSERT_EQ(stat(root.host("/misc/config/grpc/tessal.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(YfedApi, EventLoopRunsUntilStopped)
{
    yfed_ovdm_t o;
    ASSERT_EQ(yfed_ovdm_create(&o), 0u);
    static yfed_clnt_t clnt{o, "tessal", "zorvane-grpc:errors"};
    EXPECT_EQ(yfed_event_loop_entry(nullptr), YFED_ERR_NOT_INIT);
    ASSERT_EQ(yfed_lib_init(&clnt, nullptr, nullptr), 0u);
    static int ready;
    yfed_set_tessal_cb([](void *) { ready = 1; return 0; });
    std::thread t([] { yfed_event_loop_entry(nullptr); });
    ASSERT_TRUE(tessa_test::wait_for([] { return ready == 1; }));
    yfed_lib_stop();
    t.join();
    EXPECT_STRNE(yfed_get_zumet_string(YFED_ERR_NO_ENTRY), "");
}
