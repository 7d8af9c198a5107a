// The RIB's show utilities: VRF directory names both ways, the registry's
// VRFs and their names by VRF and table id, table paths and dates.
#include "rib_show_util.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "plat_root.h"
#include "tessa_test.h"
#include "welk_c.h"

// Runs each name through encoder and decoder, then probes malformed escapes and the exact buffer
// limits.
TEST(RibShowUtil, VrfDirectoryNames)
{
    // The "a%b" row shows that the escape character is itself escaped, without which the way back
    // would be ambiguous.
    struct {
        const char *name, *dir;
    } cases[] = {{"**iid", "%2a%2aiid/"},
                 {"default", "default/"},
                 {"abcdefghijklmnopqrstuvwxyz_01234", "abcdefghijklmnopqrstuvwxyz_01234/"},
                 {"a%b", "a%25b/"}};
    for (auto &c : cases) {
        char enc[RIB_EDM_VRF_DIR_NAME_SIZE], dec[RIB_EDM_VRF_NAME_MAX + 1];
        ASSERT_EQ(rib_edm_encode_vrf_dir_name(c.name, enc, sizeof enc), 0u) << c.name;
        EXPECT_STREQ(enc, c.dir);
        ASSERT_EQ(rib_edm_decode_vrf_name(enc, dec, sizeof dec), 0u) << enc;
        EXPECT_STREQ(dec, c.name);
    }
    char out[16];
    // The closing slash is optional for the decoder.
    EXPECT_EQ(rib_edm_decode_vrf_name("%2a%2aiid", out, sizeof out), 0u);
    EXPECT_STREQ(out, "**iid");
    // Refusals leave an empty text.
    for (const char *bad : {"%", "%2", "%zz", "%00x", "%2g"}) {
        // Seeds the buffer so that the empty text checked below must come from the refusal. The
        // inputs cover missing digits, a bad first or second digit, and an encoded NUL.
        strcpy(out, "x");
        EXPECT_EQ(rib_edm_decode_vrf_name(bad, out, sizeof out), RIB_EDM_TEXT_ERR_ARG) << bad;
        EXPECT_STREQ(out, "") << bad;
    }
    // The encoded text has 10 characters, so 10 bytes lack the terminator and 11 are just enough.
    EXPECT_EQ(rib_edm_encode_vrf_dir_name("**iid", out, 10), RIB_EDM_TEXT_ERR_ARG);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(rib_edm_encode_vrf_dir_name("**iid", out, 11), 0u);
    // "abcd" needs 5 bytes once the slash is dropped, while "abc" fits the 4 given.
    EXPECT_EQ(rib_edm_decode_vrf_name("abcd/", out, 4), RIB_EDM_TEXT_ERR_ARG);
    EXPECT_EQ(rib_edm_decode_vrf_name("abc/", out, 4), 0u);
    EXPECT_EQ(rib_edm_decode_vrf_name(nullptr, out, sizeof out), RIB_EDM_TEXT_ERR_ARG);
    EXPECT_EQ(rib_edm_encode_vrf_dir_name(nullptr, out, sizeof out), RIB_EDM_TEXT_ERR_ARG);
    EXPECT_EQ(rib_edm_encode_vrf_dir_name("x", out, 0), RIB_EDM_TEXT_ERR_ARG);
}

// Walks the registry with different leading names, checks retry after a refused step, then looks
// names up by VRF and table id.
TEST(RibShowUtil, VrfsOfTheRegistry)
{
    tessa_test::TempRoot root;
    ASSERT_EQ(plat_mkdirs(root.host("/var/run/netns").c_str(), 0755), 0);
    // A file in this folder stands for each VRF the test wants listed; "default" is expected
    // without one.
    for (const char *n : {"red", "blue"}) {
        FILE *f = fopen(root.host(std::string("/var/run/netns/") + n).c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
    }
    // Drains a complete walk into a vector. It uses EXPECT checks because gtest's ASSERT macros
    // return without a value and cannot be used in a lambda that returns one.
    auto walk = [](const char *first) {
        std::vector<std::string> names;
        rib_vrf_walk_t *w = nullptr;
        EXPECT_EQ(rib_get_all_vrfs_("test", first, &w), 0u);
        char name[RIB_EDM_VRF_NAME_MAX + 1];
        uint32_t rc;
        while ((rc = rib_iterate_all_vrfs_(w, name, sizeof name)) == 0)
            names.emplace_back(name);
        EXPECT_EQ(rc, RIB_UTIL_ERR_END);
        // Asks once more after the end, which must stay the end.
        EXPECT_EQ(rib_iterate_all_vrfs_(w, name, sizeof name), RIB_UTIL_ERR_END);
        rib_free_all_vrfs_(w);
        return names;
    };
    EXPECT_EQ(walk("default"), (std::vector<std::string>{"default", "blue", "red"}));
    // Moving "red" forward must leave "default" ahead of "blue".
    EXPECT_EQ(walk("red"), (std::vector<std::string>{"red", "default", "blue"}));
    EXPECT_EQ(walk(nullptr), (std::vector<std::string>{"default", "blue", "red"}));
    // An unlisted leading name is ignored, not reported as an error.
    EXPECT_EQ(walk("green"), (std::vector<std::string>{"default", "blue", "red"}));
    // A buffer too small is refused and the walk stays where it was.
    rib_vrf_walk_t *w = nullptr;
    ASSERT_EQ(rib_get_all_vrfs_("test", "default", &w), 0u);
    // Four bytes cannot hold "default", which needs eight.
    char small[4], name[RIB_EDM_VRF_NAME_MAX + 1];
    EXPECT_EQ(rib_iterate_all_vrfs_(w, small, sizeof small), RIB_EDM_TEXT_ERR_ARG);
    // The same name comes back after the refusal, which shows that the position did not move.
    EXPECT_EQ(rib_iterate_all_vrfs_(w, name, sizeof name), 0u);
    EXPECT_STREQ(name, "default");
    rib_free_all_vrfs_(w);
    EXPECT_EQ(rib_get_all_vrfs_("test", "default", nullptr), RIB_EDM_TEXT_ERR_ARG);

    // Asks for the id instead of assuming one, and builds the rows below from it.
    uint32_t red = 0;
    ASSERT_EQ(welk_c_lookup_vrf_id("red", &red), 0u);
    // One table drives both lookups; by_table picks the function. The two failing rows expect
    // different registry codes, so they also show that codes are passed through unchanged. The
    // table id of "red" is the default table id with the VRF's offset from the default VRF id
    // merged in.
    struct {
        bool by_table;
        uint32_t id;
        uint32_t rc;
        const char *name;
    } cases[] = {
        {false, welk_c_vrf_id_dflt(), 0, "default"},
        {false, red, 0, "red"},
        {false, 0x12345u, WELK_C_ERR_NOT_FOUND, ""},
        {true, welk_c_tbl_id_ipv6_ucast_dflt(), 0, "default"},
        {true, welk_c_tbl_id_ipv4_ucast_dflt() | (red - welk_c_vrf_id_dflt()), 0, "red"},
        {true, 0x1234u, WELK_C_ERR_ARG, ""},
    };
    for (auto &c : cases) {
        // Starts as "x" so that the empty names expected on failure prove the buffer was cleared.
        char n[RIB_EDM_VRF_NAME_MAX + 1] = "x";
        EXPECT_EQ(c.by_table ? rib_get_vrf_name_from_tbl_id("test", c.id, n, sizeof n)
                             : rib_get_vrf_name_from_vrf_id("test", c.id, n, sizeof n),
                  c.rc)
            << std::hex << c.id;
        EXPECT_STREQ(n, c.name) << std::hex << c.id;
    }
    // "red" takes four bytes with its terminator, so a stated size of 3 is one short.
    EXPECT_EQ(rib_get_vrf_name_from_vrf_id("test", red, small, 3), RIB_EDM_TEXT_ERR_ARG);
}

// Checks table paths, the AFI and SAFI texts in both directions, and the date format with its
// smallest buffer.
TEST(RibShowUtil, TableFormsAndDates)
{
    // In the second row the VRF's asterisks are escaped but the table's is not: table names go
    // into the path unchanged.
    struct {
        uint32_t afi, safi;
        const char *vrf, *table, *path;
    } cases[] = {
        {1, 1, "default", "default", "vrf/default/afi/IPv4/safi/Unicast/table/default/"},
        {2, 2, "**iid", "t*1", "vrf/%2a%2aiid/afi/IPv6/safi/Multicast/table/t*1/"},
    };
    for (auto &c : cases) {
        char out[160];
        ASSERT_EQ(rib_edm_table_dir_path(c.vrf, c.afi, c.safi, c.table, out, sizeof out), 0u);
        EXPECT_STREQ(out, c.path);
        EXPECT_EQ(rib_edm_afi_from_text(rib_edm_afi_name(c.afi)), c.afi);
        EXPECT_EQ(rib_edm_safi_from_text(rib_edm_safi_name(c.safi)), c.safi);
    }
    char out[160];
    // AFI 3 has no text, so no path can be formed.
    EXPECT_EQ(rib_edm_table_dir_path("default", 3, 1, "default", out, sizeof out), RIB_EDM_TEXT_ERR_ARG);
    // The path is longer than 20 bytes; the next check makes sure no cut path is left behind.
    EXPECT_EQ(rib_edm_table_dir_path("default", 1, 1, "default", out, 20), RIB_EDM_TEXT_ERR_ARG);
    EXPECT_STREQ(out, "");
    // A slash would split the table name into two path components, and an empty name would leave
    // none.
    EXPECT_EQ(rib_edm_table_dir_path("default", 1, 1, "a/b", out, sizeof out), RIB_EDM_TEXT_ERR_ARG);
    EXPECT_EQ(rib_edm_table_dir_path("default", 1, 1, "", out, sizeof out), RIB_EDM_TEXT_ERR_ARG);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(rib_edm_afi_name(0), nullptr);
    // Lower case is not accepted, since the texts must match exactly.
    EXPECT_EQ(rib_edm_afi_from_text("ipv4"), 0u);
    EXPECT_EQ(rib_edm_safi_from_text(nullptr), 0u);

    char d[32];
    EXPECT_EQ(rib_edm_format_date(0, d, sizeof d), 19u);
    EXPECT_STREQ(d, "1970-01-01 00:00:00");
    // Holds in any host time zone because the function formats in UTC.
    EXPECT_EQ(rib_edm_format_date(1766000000, d, sizeof d), 19u);
    EXPECT_STREQ(d, "2025-12-17 19:33:20");
    // One byte short: 19 characters fit, their terminator does not.
    EXPECT_EQ(rib_edm_format_date(0, d, 19), 0u);
    EXPECT_STREQ(d, "");
}

// Pins the numbering at its first and last entries and takes each of the 22 types to text and
// back.
TEST(RibShowUtil, OpaqueTypeTexts)
{
    EXPECT_STREQ(show_edm_get_opaque_type_str(0), "attribute");
    EXPECT_STREQ(show_edm_get_opaque_type_str(15), "ipv6-adjacency");
    EXPECT_STREQ(show_edm_get_opaque_type_str(21), "policy");
    // The first number past the table falls back to a text instead of reading beyond it.
    EXPECT_STREQ(show_edm_get_opaque_type_str(22), "unknown");
    for (uint32_t t = 0; t < 22; t++)
        EXPECT_EQ(show_edm_opaque_type_from_str(show_edm_get_opaque_type_str(t)), (int)t);
    // The fallback text is no type, so it must not be mistaken for one.
    EXPECT_EQ(show_edm_opaque_type_from_str("unknown"), -1);
    EXPECT_EQ(show_edm_opaque_type_from_str(nullptr), -1);
}
