// gNMI Sets committed together: Sets that wait for the store's flush are
// committed in one, each answered once that flush is on disk, and a Set the
// store refuses is refused alone while the others commit. Plain edits (the
// configuration service's merges) behind one held commit are each answered
// once stored. Through the front end's calls, against a real data store
// broker that a test kills.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dravo.h"
#include "dravo_testsupport.h"
#include "event_mgr.h"
#include "tessa_test.h"
#include "yfed_test_calls.h"
#include "yfed_test_verifier.h"

namespace {

using yfed_test::Verifier;

constexpr const char *kIetf = "ietf-interfaces:interfaces/interface[name=";

std::string entry(int i) { return std::string(kIetf) + "Gi0/0/1/" + std::to_string(i) + "]"; }

std::string value(int i, const std::string &desc)
{
    return R"({"name":"Gi0/0/1/)" + std::to_string(i) + R"(","description":")" + desc + R"("})";
}

// The answers of n Sets made from n threads at once (entry i, description
// desc(i)), in order.
std::vector<std::string> sets_at_once(int n, int64_t first_req, const std::function<std::string(int)> &desc)
{
    std::vector<std::string> got(n);
    std::vector<std::thread> th;
    for (int i = 0; i < n; i++)
        th.emplace_back([&, i] { got[i] = yfed_test::gnmi_set(first_req + i, entry(i), value(i, desc(i))); });
    for (std::thread &t : th)
        t.join();
    return got;
}

class YfedCommit : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(broker_.ready());
        yfed_test::install_models(root_);
        yfed_test::use_built_plugins();
    }
    tessa_test::TempRoot root_;
    dravo_test::Broker broker_;
};

// Whether the store holds entry i with description want, read by another
// process (the store's command-line tool).
bool stored(int i, const std::string &want)
{
    std::string found, value;
    const std::string dir = "/cfg/gl/yang/";
    if (tessa_test::run_capture({tessa_test::bin_path("dravo"), "find", dir,
                                 ".*%3DGi0%2F0%2F1%2F" + std::to_string(i) + "%5D/description"},
                                &found) != 0)
        return false;
    std::string item = found.substr(0, found.find('\n'));
    return !item.empty() && tessa_test::run_capture({tessa_test::bin_path("dravo"), "get", dir + item}, &value) == 0 &&
           value.substr(0, value.find('\n')) == want;
}

TEST_F(YfedCommit, SetsAtOnceAllDurableAfterAKillRightAfterTheirAnswers)
{
    // A first Set loads the plug-ins and the running tree.
    ASSERT_EQ(yfed_test::gnmi_set(1, entry(99), value(99, "first")), "set:");
    for (int round = 0; round < 3; round++) {
        const std::string tag = "r" + std::to_string(round) + "-";
        std::vector<std::string> got = sets_at_once(24, 1000 * (round + 1), [&](int i) { return tag + std::to_string(i); });
        for (int i = 0; i < 24; i++)
            ASSERT_EQ(got[i], "set:") << "Set " << i;
        // Killed the moment the last answer came: every answered Set must
        // be on disk.
        broker_.crash();
        ASSERT_TRUE(broker_.start());
        for (int i = 0; i < 24; i++)
            EXPECT_TRUE(stored(i, tag + std::to_string(i))) << "entry " << i << " after the kill of round " << round;
    }
}

TEST_F(YfedCommit, OneSetTheStoreRefusesAmongGoodOnesIsRefusedAlone)
{
    ASSERT_EQ(yfed_test::gnmi_set(1, entry(99), value(99, "first")), "set:");
    Verifier v;
    ASSERT_TRUE(v.start());
    std::vector<std::string> got;
    std::thread sets([&] { got = sets_at_once(16, 5000, [](int i) { return i == 5 ? "refuse-me" : "good" + std::to_string(i); }); });
    // The first change is held until every Set has been asked for.
    ASSERT_TRUE(tessa_test::wait_for([&] {
        std::lock_guard<std::mutex> lk(v.mu);
        return v.held;
    }));
    v.release();
    sets.join();
    for (int i = 0; i < 16; i++) {
        if (i == 5) {
            EXPECT_NE(got[i].find("description refused by the test's verifier"), std::string::npos) << got[i];
            EXPECT_FALSE(stored(i, "refuse-me"));
        } else {
            EXPECT_EQ(got[i], "set:") << "Set " << i;
            EXPECT_TRUE(stored(i, "good" + std::to_string(i))) << "entry " << i;
        }
    }
}

// The commit ids of plain edits, by request id (0: refused).
struct EditIds {
    std::mutex mu;
    std::condition_variable cv;
    std::map<int64_t, uint32_t> id;
};
EditIds &edits = *new EditIds();

int on_plain_edit(int64_t req, const char *status, int32_t, int64_t, uint32_t commit_id)
{
    {
        std::lock_guard<std::mutex> lk(edits.mu);
        edits.id[req] = status && *status ? 0 : commit_id;
    }
    edits.cv.notify_all();
    return 0;
}

// The first edit is committed on its caller's thread, held by the store's
// verifier; the others come meanwhile and are committed after it by a reply
// thread. Each is answered with a commit id of its own, and each answered
// edit is on disk when the broker is killed right after the last answer.
TEST_F(YfedCommit, PlainEditsBehindAHeldCommitAreEachAnsweredAndDurable)
{
    ASSERT_EQ(yfed_test::gnmi_set(1, entry(99), value(99, "first")), "set:");
    Verifier v;
    ASSERT_TRUE(v.start());
    constexpr int kEdits = 16;
    constexpr int64_t kFirst = 7000;
    std::atomic<int> called{0};
    std::vector<std::thread> th;
    for (int i = 0; i < kEdits; i++)
        th.emplace_back([&, i] {
            std::string json =
                R"({"ietf-interfaces:interfaces":{"interface":[)" + value(i, "plain" + std::to_string(i)) + "]}}";
            EXPECT_EQ(yfed_api_edit_config(kFirst + i, nullptr, json.c_str(), "u", "p", 1, on_plain_edit, kFirst + i,
                                           0, 0, 0),
                      0u);
            called++;
        });
    // One call is held in its commit; the others have been made.
    ASSERT_TRUE(tessa_test::wait_for([&] {
        std::lock_guard<std::mutex> lk(v.mu);
        return v.held && called.load() >= kEdits - 1;
    }));
    v.release();
    for (std::thread &t : th)
        t.join();
    std::set<uint32_t> ids;
    {
        std::unique_lock<std::mutex> lk(edits.mu);
        bool all = edits.cv.wait_for(lk, std::chrono::seconds(60), [&] {
            for (int i = 0; i < kEdits; i++)
                if (!edits.id.count(kFirst + i))
                    return false;
            return true;
        });
        for (int i = 0; i < kEdits; i++)
            if (edits.id.count(kFirst + i))
                ids.insert(edits.id[kFirst + i]);
        ASSERT_TRUE(all) << ids.size() << " of " << kEdits << " edits answered";
    }
    EXPECT_EQ(ids.size(), size_t(kEdits)) << "a commit id repeats";
    EXPECT_EQ(ids.count(0), 0u) << "an edit was refused";
    broker_.crash();
    ASSERT_TRUE(broker_.start());
    for (int i = 0; i < kEdits; i++)
        EXPECT_TRUE(stored(i, "plain" + std::to_string(i))) << "entry " << i;
}

}  // namespace

namespace {

// Plain edits of the own tree held behind one commit go together in the
// next. The first of them changes the tree, then fails on a member of no
// model; the one after it commits alone: nothing of the failed edit is in
// the tree, and the good edit is.
TEST_F(YfedCommit, AFailedOwnEditLeavesNothingInTheEditsCommittedAfterIt)
{
    ASSERT_EQ(yfed_test::gnmi_set(1, entry(98), value(98, "first")), "set:");
    Verifier v;
    ASSERT_TRUE(v.start());
    std::thread held([] {
        std::string json = R"({"ietf-interfaces:interfaces":{"interface":[)" + value(97, "held") + "]}}";
        EXPECT_EQ(yfed_api_edit_config(8000, nullptr, json.c_str(), "u", "p", 1, on_plain_edit, 8000, 0, 0, 0), 0u);
    });
    ASSERT_TRUE(tessa_test::wait_for([&] {
        std::lock_guard<std::mutex> lk(v.mu);
        return v.held;
    }));
    const char *bad = R"({"tessa-sys:system":{"config":{"hostname":"from-failed-edit"}},"no-such-model:top":{}})";
    const char *good = R"({"tessa-sys:system":{"config":{"motd":"from-good-edit"}}})";
    ASSERT_EQ(yfed_api_edit_config(8001, nullptr, bad, "u", "p", 1, on_plain_edit, 8001, 0, 0, 0), 0u);
    ASSERT_EQ(yfed_api_edit_config(8002, nullptr, good, "u", "p", 1, on_plain_edit, 8002, 0, 0, 0), 0u);
    v.release();
    held.join();
    {
        std::unique_lock<std::mutex> lk(edits.mu);
        ASSERT_TRUE(edits.cv.wait_for(lk, std::chrono::seconds(60), [] {
            return edits.id.count(8000) && edits.id.count(8001) && edits.id.count(8002);
        }));
        EXPECT_NE(edits.id[8000], 0u);
        EXPECT_EQ(edits.id[8001], 0u) << "the edit of an unknown model was taken";
        EXPECT_NE(edits.id[8002], 0u);
    }
    EXPECT_EQ(yfed_test::gnmi_get(8101, "tessa-sys:system/config/hostname"), "get: none");
    EXPECT_EQ(yfed_test::gnmi_get(8102, "tessa-sys:system/config/motd"), "get: data");
}

}  // namespace
