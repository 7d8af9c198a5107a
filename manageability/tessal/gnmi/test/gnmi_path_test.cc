// Path texts and subscription hashes.
#include <gtest/gtest.h>

#include "gnmi/gnmi_path.h"

using namespace tessal::gnmi_srv;

namespace {

// Checks how gNMI paths become text, how subscriptions become keys and hashes, and how
// subscription intervals are accepted or refused. path() builds a gnmi::Path from literal names
// and keys, and the PathText tests hand it to PathToString and compare the text or the error. The
// later tests call fullPathText, subscriptionKey, subscriptionHash and checkIntervals directly
// with literal values. Most are tables with one row per rule, and the tests share no state.
gnmi::Path path(std::initializer_list<std::pair<const char *, std::map<std::string, std::string>>> elems)
{
    gnmi::Path p;
    for (const auto &[name, keys] : elems) {
        gnmi::PathElem *e = p.add_elem();
        e->set_name(name);
        // A protobuf map has no defined order, so the sorted keys in the expected a[b=2][z=1] must
        // come from PathToString and not from the order of insertion here.
        for (const auto &[k, v] : keys)
            (*e->mutable_key())[k] = v;
    }
    return p;
}

TEST(PathText, Cases)
{
    // A null err means that the call succeeds and gives text. Otherwise the message must match
    // exactly, with the element's index counted from 0, and the output is not compared.
    struct Case {
        gnmi::Path p;
        const char *text;
        const char *err;
    } cases[] = {
        {path({}), "", nullptr},
        {path({{"interfaces", {}}, {"interface", {{"name", "eth0"}}}, {"state", {}}}),
         "interfaces/interface[name=eth0]/state", nullptr},
        {path({{"a", {{"z", "1"}, {"b", "2"}}}}), "a[b=2][z=1]", nullptr},
        // Key values that hold the separators are escaped.
        {path({{"a", {{"k", "x]/y"}}}}), "a[k=x\\]\\/y]", nullptr},
        {path({{"a", {{"k", "x\\"}}}}), "a[k=x\\\\]", nullptr},
        {path({{"a", {}}, {"", {}}}), "", "element at index 1: empty name"},
        {path({{"a", {{"", "v"}}}}), "", "element at index 0: empty key name"},
    };
    for (const Case &c : cases) {
        // The non-empty start value shows that success replaces the output instead of appending to
        // it, also for the empty path.
        std::string out = "stale";
        auto err = PathToString(&c.p, &out);
        if (c.err) {
            ASSERT_TRUE(err.has_value()) << c.p.ShortDebugString();
            EXPECT_EQ(*err, c.err);
        } else {
            EXPECT_FALSE(err.has_value()) << *err;
            EXPECT_EQ(out, c.text);
        }
    }
    // A null path counts as an empty one: no error, and the old output is cleared.
    std::string out = "stale";
    EXPECT_FALSE(PathToString(nullptr, &out).has_value());
    EXPECT_EQ(out, "");

    // Before escaping these two paths gave one text.
    std::string t1, t2;
    // Unescaped, the single key value v]/b[k=w would be written as a[k=v]/b[k=w], which is exactly
    // the text of the two elements of p2.
    gnmi::Path p1 = path({{"a", {{"k", "v]/b[k=w"}}}});
    gnmi::Path p2 = path({{"a", {{"k", "v"}}}, {"b", {{"k", "w"}}}});
    ASSERT_FALSE(PathToString(&p1, &t1).has_value());
    ASSERT_FALSE(PathToString(&p2, &t2).has_value());
    EXPECT_NE(t1, t2);
}

TEST(PathText, FullPath)
{
    // The origin goes in front with a colon, except yang in either case, which is dropped. The
    // slash between prefix and path appears only when both have text, so "p" with an empty path
    // stays "p".
    struct Case {
        const char *origin, *prefix, *path, *full;
    } cases[] = {
        {"openconfig-interfaces", "interfaces", "interface[name=eth0]/state",
         "openconfig-interfaces:interfaces/interface[name=eth0]/state"},
        {"yang", "interfaces", "x", "interfaces/x"},
        {"YANG", "", "x", "x"},
        {"", "p", "", "p"},
        {"o", "", "x", "o:x"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fullPathText(c.origin, c.prefix, c.path), c.full);
}

TEST(SubscriptionHash, OrderAndSeparation)
{
    // The fields run together without separators and the flag is spelled out, so this literal pins
    // both their order and their number format.
    EXPECT_EQ(subscriptionKey("a/b", 10000000000, 0, 2, 0, 4, false), "a/b100000000204false");
    EXPECT_EQ(subscriptionHash({"x", "y"}), subscriptionHash({"y", "x"}));
    // The concatenations are equal; the lists are not.
    EXPECT_NE(subscriptionHash({"ab", "c"}), subscriptionHash({"a", "bc"}));
    // An empty key still counts as an entry. Hashing only the joined text would make these two
    // lists equal, and likewise the two below.
    EXPECT_NE(subscriptionHash({"a"}), subscriptionHash({"a", ""}));
    EXPECT_NE(subscriptionHash({}), subscriptionHash({""}));
}

}  // namespace

#include "gnmi/gnmi_subscribe.h"

namespace {

TEST(SubscribeIntervals, Table)
{
    // Intervals are in nanoseconds. The upper limit is the largest 32-bit count of milliseconds,
    // and its product is far below the 64-bit range, so max + 1 does not wrap.
    const uint64_t ms = 1000000, max = 4294967295ULL * ms;
    const int STREAM = gnmi::SubscriptionList::STREAM, ONCE = gnmi::SubscriptionList::ONCE;
    // sampleAfter is the interval as checkIntervals leaves it. ON_CHANGE rows go from 10000 ms to
    // 0, even the ONCE row that is then refused for its heartbeat, so the clearing comes before
    // that check. A refused sample interval stays as it was. A zero SAMPLE interval is refused for
    // STREAM but accepted for ONCE, and the POLL row passes with 1 ns in both fields.
    struct Case {
        int list, mode;
        uint64_t sample, hb;
        grpc::StatusCode code;
        const char *msg;
        uint64_t sampleAfter;
    } cases[] = {
        {STREAM, gnmi::TARGET_DEFINED, 0, 0, grpc::StatusCode::OK, "", 0},
        {STREAM, gnmi::TARGET_DEFINED, ms - 1, 0, grpc::StatusCode::INVALID_ARGUMENT, "sample interval less than 1 ms", ms - 1},
        {STREAM, gnmi::TARGET_DEFINED, max + 1, 0, grpc::StatusCode::INVALID_ARGUMENT,
         "sample interval greater than 4294967295 ms", max + 1},
        {STREAM, gnmi::TARGET_DEFINED, max, 1, grpc::StatusCode::INVALID_ARGUMENT, "heartbeat interval less than 1 ms", max},
        {STREAM, gnmi::TARGET_DEFINED, 0, max + 1, grpc::StatusCode::INVALID_ARGUMENT,
         "heartbeat interval greater than 4294967295 ms", 0},
        {STREAM, gnmi::SAMPLE, 0, 0, grpc::StatusCode::UNIMPLEMENTED, "sample interval 0 is not supported", 0},
        {STREAM, gnmi::SAMPLE, ms, ms, grpc::StatusCode::INVALID_ARGUMENT, "heartbeat interval specified for SAMPLE mode", ms},
        {STREAM, gnmi::SAMPLE, 500000, 0, grpc::StatusCode::INVALID_ARGUMENT, "sample interval less than 1 ms", 500000},
        {STREAM, gnmi::SAMPLE, max, 0, grpc::StatusCode::OK, "", max},
        {STREAM, gnmi::ON_CHANGE, 10000 * ms, 0, grpc::StatusCode::OK, "", 0},
        {ONCE, gnmi::ON_CHANGE, 10000 * ms, 1, grpc::StatusCode::INVALID_ARGUMENT, "heartbeat interval less than 1 ms", 0},
        {ONCE, gnmi::SAMPLE, 0, 0, grpc::StatusCode::OK, "", 0},
        {gnmi::SubscriptionList::POLL, gnmi::TARGET_DEFINED, 1, 1, grpc::StatusCode::OK, "", 1},
    };
    int i = 0;
    for (const Case &c : cases) {
        // checkIntervals writes through the pointer, so it gets a copy and the row stays constant.
        uint64_t s = c.sample;
        grpc::Status st = tessal::gnmi_srv::checkIntervals(c.list, c.mode, &s, c.hb);
        EXPECT_EQ(st.error_code(), c.code) << i;
        EXPECT_EQ(st.error_message(), c.msg) << i;
        EXPECT_EQ(s, c.sampleAfter) << i;
        i++;
    }
}

}  // namespace
