// Hexadecimal address text both ways and the printable form.
#include <gtest/gtest.h>

#include <string>

#include "addr_text.h"

TEST(AddrText, HexTextBothWays)
{
    // The bad texts fail at different checks: "c00002" has 6 digits and "2001:db8::1" has 11
    // characters, so both fail on length, while "c000020g" has the right length and fails on its
    // last digit.
    struct {
        const char *text;
        zumet rc;
        uint8_t family;
        const char *printable;
    } cases[] = {
        {"20010db8000000000000000000000001", 0, 10, "2001:db8::1"},
        {"20010DB8000000000000000000000001", 0, 10, "2001:db8::1"},
        {"c0000201", 0, 2, "192.0.2.1"},
        {"", 0, 10, "::"},
        {"c00002", ADDR_TEXT_ERR_PARSE, 0, ""},
        {"c000020g", ADDR_TEXT_ERR_PARSE, 0, ""},
        {"2001:db8::1", ADDR_TEXT_ERR_PARSE, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ip_addr_text_t a;
        ASSERT_EQ(hex_string2ip_addr(c.text, &a), c.rc);
        EXPECT_EQ(a.family, c.family);
        char out[64];
        if (c.rc) {
            // A refused text leaves a cleared record of family 0, which the printable form must
            // refuse too.
            EXPECT_EQ(ip_addr_string(&a, out, sizeof out), ADDR_TEXT_ERR_PARSE);
            continue;
        }
        ASSERT_EQ(ip_addr_string(&a, out, sizeof out), 0u);
        EXPECT_STREQ(out, c.printable);
        ASSERT_EQ(ip_addr2hex_string(&a, out, sizeof out), 0u);
        std::string lower = c.text;
        for (auto &ch : lower)
            ch = (char)tolower(ch);
        // The output is lower case whatever the input was, and the empty text comes back as the 32
        // zeros of the address it stands for.
        EXPECT_EQ(out, *c.text ? lower : std::string(32, '0'));
    }
    ip_addr_text_t v4;
    ASSERT_EQ(hex_string2ip_addr("c0000201", &v4), 0u);
    // One byte short of the 9 that an IPv4 address needs.
    char small[8];
    EXPECT_EQ(ip_addr2hex_string(&v4, small, sizeof small), ADDR_TEXT_ERR_PARSE);
    EXPECT_STREQ(small, "");
}
