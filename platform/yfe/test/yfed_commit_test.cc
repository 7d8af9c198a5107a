// gNMI Sets committed together: Sets that wait for the store's flush are
// committed in one, each answered once that flush is on disk, and a Set the
// store refuses is refused alone while the others commit. Plain edits (the
// configuration service's merges) behind one held commit are each answered
// once stored. Through the front end's calls, against a real data store
// broker that a test kills.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dravo.h"
#include "dravo_testsupport.h"
#include "event_mgr.h"
#include "tessa_test.h"
#include "yfed_test_calls.h"

namespace {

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

// A verifier of the store that refuses one description and, for a while,
// holds the first change it sees: the Sets behind it wait for the same flush.
struct Verifier {
    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    std::thread loop{[this] {
        for (;;) {
            event_context_t ctx{};
            ctx.evm = evm;
            if (event_block(&ctx) == 0)
                vesk_event_dispatch(&ctx);
            else if (errno != EINTR)
                return;
        }
    }};
    dravo_conn_t conn = nullptr;
    dravo_reg_t reg{};
    std::mutex mu;
    std::condition_variable cv;
    bool held = false, released = false;

    static int verify(dravo_conn_t, void *ctx, const dravo_change_t *chg, char **msg, int *accept)
    {
        auto *v = static_cast<Verifier *>(ctx);
        {
            std::unique_lock<std::mutex> lk(v->mu);
            if (!v->held) {
                v->held = true;
                v->cv.wait_for(lk, std::chrono::seconds(20), [v] { return v->released; });
            }
        }
        bool bad = chg->value && chg->value_len && memmem(chg->value, chg->value_len, "refuse-me", 9);
        *accept = bad ? 0 : 1;
        if (bad)
            *msg = strdup("description refused by the test's verifier");
        return 0;
    }
    bool start()
    {
        dravo_vrfn_fns_t *fns = nullptr;
        if (_dravo_bind(&conn, "/cfg/gl/yang/", 0) || dravo_vrfn_fns_init(&fns, verify, nullptr, nullptr))
            return false;
        zumet st = dravo_register_verification3(conn, "", 7, fns, evm, this, 0, 0, &reg);
        dravo_vrfn_fns_free(fns);
        return st == 0;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lk(mu);
            released = true;
        }
        cv.notify_all();
    }
    ~Verifier()
    {
        release();
        if (conn) {
            dravo_verification_unregister(conn, reg);
            _dravo_unbind(conn);
        }
        event_manager_stop(evm);
        loop.join();
        event_manager_destroy(evm);
    }
};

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

// What the store holds of entry i's leaf ("" for none), read by another
// process.
std::string leaf_of(int i, const std::string &leaf)
{
    std::string found, value;
    const std::string dir = "/cfg/gl/yang/";
    if (tessa_test::run_capture({tessa_test::bin_path("dravo"), "find", dir,
                                 ".*%3DGi0%2F0%2F1%2F" + std::to_string(i) + "%5D/" + leaf},
                                &found) != 0)
        return "";
    std::string item = found.substr(0, found.find('\n'));
    if (item.empty() || tessa_test::run_capture({tessa_test::bin_path("dravo"), "get", dir + item}, &value) != 0)
        return "";
    return value.substr(0, value.find('\n'));
}

// One Update of a SetRequest (path, JSON value).
std::string update_pb(const std::string &path, const std::string &json)
{
    yfed_test::Pb val;
    val.bytes(11, json);
    return yfed_test::Pb().bytes(1, yfed_test::path_pb(path)).bytes(3, val.b).b;
}

// The interface walks of edits the front end traced after record since:
// how many ended, and the last record's number.
std::pair<size_t, unsigned long> edit_walks(unsigned long since)
{
    std::string out;
    tessa_test::run_capture({tessa_test::bin_path("vorrik_dump"), "-b", "yfw/yfed"}, &out);
    std::istringstream in(out);
    size_t n = 0;
    unsigned long last = since;
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 2 || line[0] != '#')
            continue;
        const unsigned long seq = strtoul(line.c_str() + 1, nullptr, 10);
        if (seq <= since)
            continue;
        last = std::max(last, seq);
        n += line.find("_ietfinterfaces_lvla_interfaces:") != std::string::npos && line.size() >= 4 &&
             line.compare(line.size() - 4, 4, ",End") == 0;
    }
    return {n, last};
}

// Two Sets made while a commit is held, each replacing the entry the other
// adds to: A replaces W and adds X, B replaces X and adds W (native
// entries: a replace drops what it does not give). Whichever commits
// second read, when made, what the first writes; the store must hold what
// one serial order of the two gives, never a mix of both made on the state
// before either. Each Set ends with an add through a mapped model, whose
// traced walk tells the test it has been made.
TEST_F(YfedCommit, SetsThatReadWhatAnotherWritesHoldOneSerialOrder)
{
    ASSERT_EQ(yfed_test::gnmi_set(1, entry(99), value(99, "first")), "set:");
    auto native = [](int i) {
        return "Zorvane-Kelvo-Vesk-ifmgr-cfg:interface-configurations/interface-configuration[active=act]"
               "[interface-name=Gi0/0/1/" +
               std::to_string(i) + "]";
    };
    auto body = [](int i, const char *desc, bool bandwidth) {
        std::string v = R"({"active":"act","interface-name":"Gi0/0/1/)" + std::to_string(i) +
                        R"(","description":")" + desc + "\"";
        return v + (bandwidth ? R"(,"bandwidth":1000})" : "}");
    };
    for (int round = 0; round < 3; round++) {
        const int x = 60 + 4 * round, w = x + 1, za = x + 2, zb = x + 3;
        const std::string a = yfed_test::Pb()
                                  .bytes(3, update_pb(native(w), body(w, "a", false)))
                                  .bytes(4, update_pb(native(x), body(x, "a", true)))
                                  .bytes(4, update_pb(entry(za), value(za, "a")))
                                  .b,
                          b = yfed_test::Pb()
                                  .bytes(3, update_pb(native(x), body(x, "b", false)))
                                  .bytes(4, update_pb(native(w), body(w, "b", true)))
                                  .bytes(4, update_pb(entry(zb), value(zb, "b")))
                                  .b;
        Verifier v;
        ASSERT_TRUE(v.start());
        std::string held_answer;
        std::thread held([&] { held_answer = yfed_test::gnmi_set(9000 + round, entry(98), value(98, "held")); });
        const bool holding = tessa_test::wait_for([&] {
            std::lock_guard<std::mutex> lk(v.mu);
            return v.held;
        });
        const unsigned long since = edit_walks(0).second;
        const int64_t ra = 9100 + 2 * round, rb = ra + 1;
        for (auto [req, set] : {std::pair{ra, &a}, std::pair{rb, &b}})
            EXPECT_EQ(yfed_api_gnmi_edit_config(req, set->data(), static_cast<uint32_t>(set->size()), "u", "p",
                                                yfed_test::on_edit, req, 0),
                      0u);
        size_t walks = 0;
        const bool made = holding && tessa_test::wait_for([&] { return (walks = edit_walks(since).first) >= 2; });
        v.release();
        held.join();
        ASSERT_TRUE(holding);
        ASSERT_TRUE(made) << walks << " walks";
        EXPECT_EQ(held_answer, "set:");
        ASSERT_EQ(yfed_test::await(ra), "set:");
        ASSERT_EQ(yfed_test::await(rb), "set:");
        // A then B: X is B's alone, W is A's with B's add. B then A: the
        // other way round.
        const std::string got = "X " + leaf_of(x, "description") + "/" + leaf_of(x, "bandwidth") + ", W " +
                                leaf_of(w, "description") + "/" + leaf_of(w, "bandwidth");
        EXPECT_TRUE(got == "X b/, W b/1000" || got == "X a/1000, W a/") << "round " << round << ": " << got;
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
