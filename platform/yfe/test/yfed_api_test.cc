/*
 * Exercises the yfed C API from outside: device facts, the copying of certificate material, the
 * event loop and the steering file. The tests that need files build them under a TempRoot and then
 * check return codes, output values or the files written. Facts are reloaded after their file
 * changes, while the steering file has to take effect without a reload.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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
    // The string belongs to the caller, so it is freed before sn is used for the next result.
    free(sn);
    EXPECT_EQ(yfed_is_snapshot_id_present(), 0);

    plat_mkdirs((root.path() + "/etc").c_str(), 0755);
    std::ofstream(root.host("/etc/platform.conf")) << "serial_number=SN42\nyfed_snapshot_present=1\n";
    // The temporary stream above has closed by now, so the reload finds both values in the file.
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
    // A name with a path in it and an empty name are invalid arguments, kept apart from a valid
    // name that has no files.
    EXPECT_EQ(yfed_get_cert_key_from_tp("../x"), YFED_ERR_INVALID_ARG);
    EXPECT_EQ(yfed_get_cert_key_from_tp(""), YFED_ERR_INVALID_ARG);
    plat_mkdirs((root.path() + "/misc/config/pki").c_str(), 0755);
    std::ofstream(root.host("/misc/config/pki/tp1.pem")) << "CERT";
    std::ofstream(root.host("/misc/config/pki/tp1.key")) << "KEY";
    ASSERT_EQ(yfed_get_cert_key_from_tp("tp1"), 0u);
    EXPECT_EQ(tessa_test::read_file(root.host("/misc/config/grpc/tessal.pem")), "CERT");
    struct stat st;
    ASSERT_EQ(stat(root.host("/misc/config/grpc/tessal.key").c_str(), &st), 0);
    // The copied key may be read and written by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(YfedApi, EventLoopRunsUntilStopped)
{
    yfed_ovdm_t o;
    ASSERT_EQ(yfed_ovdm_create(&o), 0u);
    static yfed_clnt_t clnt{o, "tessal", "zorvane-grpc:errors"};
    // Has to run before yfed_lib_init, since it expects the loop to refuse to start.
    EXPECT_EQ(yfed_event_loop_entry(nullptr), YFED_ERR_NOT_INIT);
    ASSERT_EQ(yfed_lib_init(&clnt, nullptr, nullptr), 0u);
    // Static because the callback is a lambda without captures and could not reach a local; atomic
    // because the loop's thread sets it while this one polls.
    static std::atomic<int> ready;
    yfed_set_tessal_cb([](void *) { ready = 1; return 0; });
    std::thread t([] { yfed_event_loop_entry(nullptr); });
    // Waits until the callback has run, so that the stop reaches a loop already under way.
    ASSERT_TRUE(tessa_test::wait_for([] { return ready == 1; }));
    yfed_lib_stop();
    t.join();
    EXPECT_STRNE(yfed_get_zumet_string(YFED_ERR_NO_ENTRY), "");
}

// The steering file is read again after every change, however quick and
// whatever its size: each call sees what was written before it.
TEST(YfedApi, SteeringFileChangesReachTheNextCall)
{
    tessa_test::TempRoot root;
    auto cb = [](int64_t, int32_t, const void *, uint32_t, const char *, int32_t, int64_t) { return 0; };
    auto refused = [&](bool oper) {
        zumet st = oper ? yfed_api_get_oper(1, "", nullptr, nullptr, cb, 1, 0, 0)
                        : yfed_api_get_all(1, "", nullptr, nullptr, cb, 1, 0, 0);
        return st == YFED_ERR_INJECTED;
    };
    std::string conf = root.host("/etc/yfed.conf");
    EXPECT_FALSE(refused(true)) << "no folder, no file";
    plat_mkdirs((root.path() + "/etc").c_str(), 0755);
    // Same size each time, rewritten in place or renamed over it.
    const struct {
        // The comma after get_all makes up for its being one letter shorter than get_oper, so file
        // size gives no hint of a change.
        const char *text;
        bool rename, oper, all;
    } cases[] = {
        {"no_reply=all\nfail=get_oper\n", false, true, false},
        {"no_reply=all\nfail=get_all,\n", false, false, true},
        {"no_reply=all\nfail=get_oper\n", true, true, false},
        {"no_reply=all\nfail=get_all,\n", true, false, true},
    };
    // Neighbouring cases expect opposite results, across rounds too, so a call that still used the
    // previous content would fail both checks.
    for (int round = 0; round < 20; round++) {
        for (const auto &c : cases) {
            std::string to = c.rename ? conf + ".new" : conf;
            std::ofstream(to) << c.text;
            if (c.rename) {
                ASSERT_EQ(rename(to.c_str(), conf.c_str()), 0);
            }
            EXPECT_EQ(refused(true), c.oper) << c.text;
            EXPECT_EQ(refused(false), c.all) << c.text;
        }
    }
    // With the file gone the last failure setting must not linger.
    ASSERT_EQ(unlink(conf.c_str()), 0);
    EXPECT_FALSE(refused(true));
    EXPECT_FALSE(refused(false));
}
