// The configuration stand-in's lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "coprin_test_addr_agent.h"
#include "coprin_test_config.h"

namespace {

// Feeds text to the configuration parser and compares the items or the error message it gives
// back, then does the same for the reader of start-up files. Both take a buffer with a fixed
// capacity from the caller, and the tests cover what happens at that limit as well as inside it.
TEST(CoprinTestConfig, ParsesInterfacesAndAddresses)
{
    coprin_test_cfg_item items[8];
    size_t n = 0;
    char err[128] = "";
    std::string text = "interface Loopback1\n ipv4 address 10.1.1.1 255.255.255.0\n ipv6 address 2001:db8::1/64\n!\n\n";
    ASSERT_TRUE(coprin_test_config_parse(text.data(), text.size(), items, 8, &n, err, sizeof err)) << err;
    // The "!" line and the empty line add no item, so five lines give three.
    ASSERT_EQ(n, 3u);
    EXPECT_STREQ(items[0].intf, "Loopback1");
    // Family 0 marks the interface line itself; 4 and 6 mark addresses.
    EXPECT_EQ(items[0].family, 0);
    EXPECT_EQ(items[1].family, 4);
    EXPECT_EQ(items[1].len, 24);
    EXPECT_EQ(items[1].addr[0], 10);
    EXPECT_EQ(items[2].family, 6);
    EXPECT_EQ(items[2].len, 64);
    // An address item carries the name of the interface line above it.
    EXPECT_STREQ(items[2].intf, "Loopback1");
}

TEST(CoprinTestConfig, RefusesWhatItDoesNotKnow)
{
    const struct {
        std::string text, error;
    } rows[] = {
        {"ipv4 address 1.1.1.1 255.0.0.0\n", "line 1: address outside an interface"},
        {"interface X\nipv4 address 1.1.1.1 255.0.255.0\n", "line 2: ipv4 address needs"},
        {"interface X\nipv4 address 3.3.3.0/24\n", "line 2: not a configuration line"},
        {"interface X\nipv6 address 1::1/129\n", "line 2: ipv6 address needs"},
        {"interface X\nipv6 address 1::1/\n", "line 2: ipv6 address needs"},
        {"interface X\nipv6 address zz/64\n", "line 2: ipv6 address needs"},
        {"interface ../etc\n", "line 1: interface needs"},
        {"interface a b\n", "line 1: interface needs"},
        {"router bgp 1\n", "line 1: not a configuration line"},
        {std::string("interface \0x\n", 13), "line 1: line holds a NUL byte"},
        {std::string(600, 'x'), "line 1: line too long"},
    };
    for (const auto &r : rows) {
        coprin_test_cfg_item items[4];
        size_t n = 0;
        char err[128] = "";
        EXPECT_FALSE(coprin_test_config_parse(r.text.data(), r.text.size(), items, 4, &n, err, sizeof err)) << r.text;
        // rfind with position 0 is a prefix test, so the rows need not spell out the whole
        // message.
        EXPECT_EQ(std::string(err).rfind(r.error, 0), 0u) << r.text << " => " << err;
    }
    // With room for one item, the second valid line is the one refused.
    coprin_test_cfg_item one[1];
    size_t n = 0;
    char err[128];
    std::string two = "interface A\ninterface B\n";
    EXPECT_FALSE(coprin_test_config_parse(two.data(), two.size(), one, 1, &n, err, sizeof err));
    EXPECT_STREQ(err, "line 2: too many items");
}

}  // namespace

// A start-up file is read whole or refused: one byte short of the buffer
// fits, a file that fills it does not.
TEST(CoprinTestConfig, StartUpFileReadWholeOrRefused)
{
    // The buffer has 64 bytes and one goes to the terminator, so 63 bytes fit and 64 do not.
    const struct {
        size_t size;
        bool ok;
    } cases[] = {{0, true}, {15, true}, {63, true}, {64, false}, {100, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        FILE *f = tmpfile();
        ASSERT_NE(f, nullptr);
        std::string body(c.size, '!');
        ASSERT_EQ(fwrite(body.data(), 1, body.size(), f), body.size());
        rewind(f);
        char text[64];
        // Starting with 99 and "stale" proves that the reader sets both the length and the message
        // on success and on failure.
        size_t len = 99;
        char err[64] = "stale";
        EXPECT_EQ(coprin_test_startup_config_read(f, text, sizeof text, &len, err, sizeof err), c.ok);
        EXPECT_EQ(len, c.ok ? c.size : 0u);
        EXPECT_EQ(strlen(text), len);
        EXPECT_STREQ(err, c.ok ? "" : "more than 63 bytes");
        fclose(f);
    }
}
