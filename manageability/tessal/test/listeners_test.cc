#include <gtest/gtest.h>

#include <fstream>

#include "server/addr_diff.h"
#include "tessa_test.h"
#include "utils/utils.h"

using namespace tessal;

TEST(Listeners, AddressTextAndDiff)
{
    EXPECT_EQ(listen_address_text("2001:db8::1", 57400), "[2001:db8::1]:57400");
    EXPECT_EQ(listen_address_text("10.0.0.1", 57400), "10.0.0.1:57400");
    EXPECT_EQ(listen_address_text("::ffff:10.0.0.1", 57400), "::ffff:10.0.0.1:57400");
    EXPECT_EQ(listen_address_text("", 57400), ":57400");

    using V = std::vector<std::string>;
    struct {
        V existing, wanted, rm, add;
    } cases[] = {
        {{"A", "B"}, {"B", "C"}, {"A"}, {"C"}},
        {{"any"}, {"A", "B"}, {"any"}, {"A", "B"}},
        {{"/misc/app_host/tessal/grpc.sock", "A"}, {"A"}, {"/misc/app_host/tessal/grpc.sock"}, {}},
        {{}, {"A", "A"}, {}, {"A", "A"}},
        {{"a"}, {"A"}, {"a"}, {"A"}},
    };
    for (auto &k : cases) {
        auto [rm, add] = GetAddrDiff(k.existing, k.wanted);
        EXPECT_EQ(rm, k.rm);
        EXPECT_EQ(add, k.add);
    }
}

TEST(Utils, AddressesAndNumbers)
{
    EXPECT_TRUE(IsValidIPv4("10.0.0.1"));
    EXPECT_TRUE(IsValidIPv4("::ffff:10.0.0.1"));
    EXPECT_FALSE(IsValidIPv4("2001:db8::1"));
    EXPECT_TRUE(IsValidIPv6("2001:db8::1"));
    EXPECT_FALSE(IsValidIPv6("::ffff:10.0.0.1"));
    EXPECT_FALSE(IsValidIPv6("host"));

    tessa_test::TempRoot root;
    std::string f = root.path() + "/n";
    EXPECT_EQ(getNumFromFile(f, 75), 75) << "missing file";
    struct {
        const char *text;
        int64_t want;
    } cases[] = {{"50\n", 50}, {"50\r", 50}, {"", 75}, {"5x", 0}, {"50\n\n", 0}, {"-3", -3}};
    for (auto &k : cases) {
        std::ofstream(f, std::ios::trunc) << k.text;
        EXPECT_EQ(getNumFromFile(f, 75), k.want) << k.text;
    }
    EXPECT_EQ(host_path("/misc/../etc"), "");
    EXPECT_EQ(host_path("/misc/config/grpc"), root.path() + "/misc/config/grpc");
}

#include "tessallog/tessallog.h"

TEST(LineFilters, ShowAndCliConfig)
{
    std::string text = "show version\r\nconf t\n\nadmin show platform";
    EXPECT_EQ(tessalGrepShow(text, false), "show version\nadmin show platform\n");
    EXPECT_EQ(tessalGrepShow(text, true), "conf t\n");
    EXPECT_EQ(tessalGrepShow("Show version", false), "");
    EXPECT_EQ(tessalGrepShow("  \n", true), "");
    EXPECT_EQ(tessalGrepCliConfig("do show run\ndomain x\n"), "do show run\n");
}
