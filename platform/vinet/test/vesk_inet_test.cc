// The address library: conversions of valid and invalid texts, names never
// looked up, the hexadecimal text of a record, the router type.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <filesystem>
#include <fstream>

#include "plat_root.h"
#include "tessa_test.h"
#include "vesk_inet.h"

namespace {

TEST(VeskInet, Pton)
{
    struct {
        int family;
        const char *text;
        int want;
    } cases[] = {
        {AF_INET, "192.0.2.1", 1},  {AF_INET, "192.0.2.256", 0}, {AF_INET, "2001:db8::1", 0},
        {AF_INET6, "2001:db8::1", 1}, {AF_INET6, "192.0.2.1", 0}, {AF_INET6, "example.com", 0},
        {AF_INET, "", 0},            {17, "192.0.2.1", -1},
    };
    unsigned char buf[16];
    for (const auto &c : cases)
        EXPECT_EQ(vesk_inet_pton(c.family, c.text, buf), c.want) << c.text;
    EXPECT_EQ(vesk_inet_pton(AF_INET, nullptr, buf), 0);
}

TEST(VeskInet, AddrAndNtoa)
{
    EXPECT_EQ(ntohl(vesk_inet_addr("10.0.0.1")), 0x0a000001u);
    EXPECT_EQ(vesk_inet_addr("10.0.0"), 0xffffffffu);
    EXPECT_EQ(vesk_inet_addr(nullptr), 0xffffffffu);
    EXPECT_STREQ(vesk_inet_ntoa(htonl(0xffffff00u)), "255.255.255.0");
    EXPECT_STREQ(vesk_inet_ntoa(0), "0.0.0.0");
}

TEST(VeskInet, HexText)
{
    vesk_ip_addr_t a{};
    a.family = 10;
    a.length = 16;
    ASSERT_EQ(vesk_inet_pton(AF_INET6, "2001:db8::1", a.addr), 1);
    char buf[46];
    ASSERT_EQ(ip_addr2hex_string2(&a, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "20010db8000000000000000000000001");
    char small[8];
    EXPECT_EQ(ip_addr2hex_string2(&a, small, sizeof small), -1);
    EXPECT_STREQ(small, "");
    a.length = 40;
    EXPECT_EQ(ip_addr2hex_string2(&a, buf, sizeof buf), -1);
}

TEST(VeskInet, NumericOnly)
{
    struct addrinfo hints {};
    struct addrinfo *res = nullptr;
    ASSERT_EQ(getaddrinfo_vesk("2001:db8::6", nullptr, &hints, &res), 0);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->ai_family, AF_INET6);
    freeaddrinfo_vesk(res);
    res = nullptr;
    hints.ai_family = AF_INET6;
    EXPECT_NE(getaddrinfo_vesk("192.0.2.1", nullptr, &hints, &res), 0);
    hints.ai_family = 0;
    // A name that any resolver knows is still refused.
    EXPECT_EQ(getaddrinfo_vesk("localhost", nullptr, &hints, &res), EAI_NONAME);
    EXPECT_EQ(res, nullptr);
    freeaddrinfo_vesk(nullptr);
}

TEST(VeskInet, RouterTypeFromThePlatformDescription)
{
    tessa_test::TempRoot root;
    plat_fact_reload();
    EXPECT_EQ(platform_get_router_type(), 0);
    std::filesystem::create_directories(root.host("/etc"));
    for (auto [text, want] : {std::pair{"13", 13}, {"16", 16}, {"junk", 0}, {"-4", 0}}) {
        std::ofstream(root.host("/etc/platform.conf")) << "platform.router_type = " << text << "\n";
        plat_fact_reload();
        EXPECT_EQ(platform_get_router_type(), want) << text;
    }
    plat_fact_reload();
}

}  // namespace

TEST(VeskInet, Ntop)
{
    uint8_t v4[4] = {10, 1, 2, 3}, v6[16] = {0x20, 0x01, 0x0d, 0xb8};
    char buf[64];
    EXPECT_STREQ(vesk_inet_ntop(AF_INET, v4, buf, sizeof buf), "10.1.2.3");
    EXPECT_STREQ(vesk_inet_ntop(AF_INET6, v6, buf, sizeof buf), "2001:db8::");
    EXPECT_EQ(vesk_inet_ntop(AF_INET, v4, buf, 4), nullptr);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(vesk_inet_ntop(7, v4, buf, sizeof buf), nullptr);
}
