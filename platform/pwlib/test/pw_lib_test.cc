// The password library stand-in: each type round-trips, malformed and
// foreign secrets are refused, the type-6 key file is 0600 and a key file
// others can read is not used.
#include <gtest/gtest.h>

#include <crypt.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "plat_root.h"
#include "pw_lib.h"
#include "tessa_test.h"

namespace {

std::string take(char *p)
{
    std::string s = p ? p : "<null>";
    free(p);
    return s;
}

TEST(PwLib, Type10IsOneWayAndChecksAgainstItsHash)
{
    char *h = pw_encrypt("clear-pass", 10);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(strncmp(h, "$6$", 3), 0) << h;
    EXPECT_EQ(strstr(h, "clear-pass"), nullptr);
    struct crypt_data d;
    memset(&d, 0, sizeof d);
    EXPECT_STREQ(crypt_r("clear-pass", h, &d), h);
    char *h2 = pw_encrypt("clear-pass", 10);
    EXPECT_STRNE(h, h2) << "salted";
    free(h);
    free(h2);
    EXPECT_EQ(pw_encrypt(nullptr, 10), nullptr);
    EXPECT_EQ(pw_encrypt("x", 3), nullptr);
}

TEST(PwLib, Type7RoundTripsAndRefusesMalformedTexts)
{
    for (const char *clear : {"k", "tacacs-key", "with space"}) {
        char *s = pw_encrypt(clear, 7);
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(pw_valid(s, 7)) << s;
        EXPECT_EQ(strstr(s, clear), nullptr);
        EXPECT_EQ(take(pw_decrypt(s, 7)), clear);
        free(s);
    }
    for (const char *bad : {"", "1", "a1ff", "99ff", "0fzz", "0fa"})
        EXPECT_FALSE(pw_valid(bad, 7)) << bad;
    EXPECT_FALSE(pw_valid("00ff", 6));
    EXPECT_EQ(pw_decrypt("0fzz", 7), nullptr);
}

TEST(PwLib, Type6UsesAPrivateKeyFile)
{
    tessa_test::TempRoot root;
    char *s = pw_encrypt_type6("radius-secret");
    ASSERT_NE(s, nullptr);
    EXPECT_GE(strlen(s), 48u);
    EXPECT_TRUE(pw_valid_type6(s));
    EXPECT_EQ(take(pw_decrypt_type6(s)), "radius-secret");
    char path[PLAT_PATH_MAX];
    ASSERT_EQ(plat_path("/var/run/pwlib/type6.key", path, sizeof path), 0);
    struct stat st;
    ASSERT_EQ(stat(path, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A changed byte fails the tag; a short or non-hex text is no secret.
    std::string t = s;
    t[t.size() - 1] = t[t.size() - 1] == '0' ? '1' : '0';
    EXPECT_EQ(pw_decrypt_type6(t.c_str()), nullptr);
    EXPECT_FALSE(pw_valid_type6(std::string(47, 'a').c_str()));
    EXPECT_FALSE(pw_valid_type6(std::string(60, 'g').c_str()));
    // A key file others may read is not used.
    ASSERT_EQ(chmod(path, 0644), 0);
    EXPECT_EQ(pw_decrypt_type6(s), nullptr);
    free(s);
}

}  // namespace
