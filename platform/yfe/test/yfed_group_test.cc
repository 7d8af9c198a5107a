// gNMI Sets that read what another writes, made behind one held commit:
// the store holds what one serial order of them gives. Alone in its
// process: the walks it waits on are traced into a buffer the front end
// opens once, under the root of the first test that walks.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "dravo_testsupport.h"
#include "tessa_test.h"
#include "yfed_test_calls.h"
#include "yfed_test_verifier.h"

namespace {

constexpr const char *kIetf = "ietf-interfaces:interfaces/interface[name=";

std::string entry(int i) { return std::string(kIetf) + "Gi0/0/1/" + std::to_string(i) + "]"; }

std::string value(int i, const std::string &desc)
{
    return R"({"name":"Gi0/0/1/)" + std::to_string(i) + R"(","description":")" + desc + R"("})";
}

class YfedGroup : public ::testing::Test {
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
TEST_F(YfedGroup, SetsThatReadWhatAnotherWritesHoldOneSerialOrder)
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
        yfed_test::Verifier v;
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

}  // namespace
