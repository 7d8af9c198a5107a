// VRF names as the RIB's operational data names their directories.
#include <gtest/gtest.h>

#include <string>

#include "rib_show_util.h"

namespace {

TEST(RibEdmText, VrfNamesRoundTrip)
{
    const struct {
        const char *name, *encoded;
    } rows[] = {
        {"**iid", "%2a%2aiid/"},
        {"default", "default/"},
        {"VPN_BAN012345678900INTERNACIONA2", "VPN_BAN012345678900INTERNACIONA2/"},
        {"a%b", "a%25b/"},
    };
    for (const auto &r : rows) {
        char enc[RIB_EDM_VRF_DIR_NAME_SIZE], dec[RIB_EDM_VRF_NAME_MAX + 1];
        ASSERT_EQ(rib_edm_encode_vrf_dir_name(r.name, enc, sizeof enc), 0u) << r.name;
        EXPECT_STREQ(enc, r.encoded);
        ASSERT_EQ(rib_edm_decode_vrf_name(enc, dec, sizeof dec), 0u) << enc;
        EXPECT_STREQ(dec, r.name);
    }
    char dec[48];
    EXPECT_EQ(rib_edm_decode_vrf_name("%2a%2aiid", dec, sizeof dec), 0u);
    EXPECT_STREQ(dec, "**iid");
}

TEST(RibEdmText, RefusesWhatDoesNotFitTheBuffer)
{
    // 32 reserved characters encode to 96 bytes, the "/" and the end: 98.
    std::string stars(32, '*');
    char enc[RIB_EDM_VRF_DIR_NAME_SIZE + 8];
    ASSERT_EQ(RIB_EDM_VRF_DIR_NAME_SIZE, 98);
    EXPECT_EQ(rib_edm_encode_vrf_dir_name(stars.c_str(), enc, 98), 0u);
    EXPECT_EQ(strlen(enc), 97u);
    EXPECT_EQ(rib_edm_encode_vrf_dir_name(stars.c_str(), enc, 97), RIB_EDM_TEXT_ERR_ARG);
    EXPECT_STREQ(enc, "");
    char dec[8];
    EXPECT_EQ(rib_edm_decode_vrf_name("abcdefgh/", dec, sizeof dec), RIB_EDM_TEXT_ERR_ARG);
    EXPECT_EQ(rib_edm_decode_vrf_name("abcdefg/", dec, sizeof dec), 0u);
    EXPECT_STREQ(dec, "abcdefg");
}

TEST(RibEdmText, RefusesBadEscapesAndNulls)
{
    char out[16];
    for (const char *bad : {"%", "%2", "%zz", "%00x", "ab%2"})
        EXPECT_EQ(rib_edm_decode_vrf_name(bad, out, sizeof out), RIB_EDM_TEXT_ERR_ARG) << bad;
    EXPECT_EQ(rib_edm_decode_vrf_name(nullptr, out, sizeof out), RIB_EDM_TEXT_ERR_ARG);
    EXPECT_EQ(rib_edm_encode_vrf_dir_name("x", out, 0), RIB_EDM_TEXT_ERR_ARG);
    EXPECT_EQ(rib_edm_encode_vrf_dir_name(nullptr, out, sizeof out), RIB_EDM_TEXT_ERR_ARG);
}

}  // namespace
