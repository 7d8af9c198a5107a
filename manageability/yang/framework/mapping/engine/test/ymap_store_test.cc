// Both legs of a read through the data store: an edit committed by yfwmap
// is read back as the native reply of a later read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dravo_testsupport.h"
#include "tessa_test.h"

namespace {

// Runs yfwmap as separate processes, so what one run commits can reach the next only through the
// store. The tests set up a temporary root, and a broker where the commit should succeed, before
// the first run, then judge each run by its exit status and printed text.
std::string req(const char *name)
{
    return tessa_test::src_path(std::string("manageability/yang/framework/mapping/engine/test/requests/") + name);
}

int yfwmap(const std::vector<std::string> &args, std::string *out)
{
    std::vector<std::string> argv = {tessa_test::bin_path("yfwmap"), "--plugin",
                                     tessa_test::bin_path("../lib/libymap_toy.so"), "--quiet-registrations"};
    argv.insert(argv.end(), args.begin(), args.end());
    return tessa_test::run_capture(argv, out);
}

// The order matters: the edit supplies what the first read finds, and the delete removes it so
// that the same read then ends with status 1.
TEST(YfwmapStore, CommitThenReadBack)
{
    // Declared before the broker, so it is destroyed after it.
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    std::string out;
    ASSERT_EQ(yfwmap({"--kind", "1", "--request", req("hostname_edit.xml"), "--commit"}, &out), 0) << out;
    EXPECT_NE(out.find("commit: done"), std::string::npos) << out;

    ASSERT_EQ(yfwmap({"--kind", "0", "--request", req("hostname_select.xml"), "--reply-store"}, &out), 0) << out;
    size_t oc = out.find("\noc:\n");
    ASSERT_NE(oc, std::string::npos) << out;
    // Compares everything from the marker to the end of the output, so an extra leaf or trailing
    // line fails too.
    EXPECT_EQ(out.substr(oc), "\noc:\nsystem {http://openconfig.net/yang/system}\n  config\n    hostname = \"router-9\"\n")
        << out;

    ASSERT_EQ(yfwmap({"--kind", "1", "--request", req("hostname_delete.xml"), "--commit"}, &out), 0) << out;
    EXPECT_EQ(yfwmap({"--kind", "0", "--request", req("hostname_select.xml"), "--reply-store"}, &out), 1) << out;
    EXPECT_NE(out.find("reply: not read: nothing stored"), std::string::npos) << out;
}

// Without a broker the commit reports why, changes nothing and fails.
TEST(YfwmapStore, NoBrokerIsReported)
{
    tessa_test::TempRoot root;
    std::string out;
    EXPECT_EQ(yfwmap({"--kind", "1", "--request", req("hostname_edit.xml"), "--commit"}, &out), 1) << out;
    EXPECT_NE(out.find("commit: not done:"), std::string::npos) << out;
}

}  // namespace
