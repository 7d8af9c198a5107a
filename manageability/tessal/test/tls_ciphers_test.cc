/*
 * Checks how the TLS cipher settings turn into the list of suites in use, and how that list is
 * reported and named. Suites are picked by their row in the cipher table, so most cases hold no
 * literal names. The mode, the enabled list and the disabled list together give the effective
 * list; the operational report works from the copy stored in operational. CfgMgmt adds the change
 * mark, which depends on the mode and on whether TLS is on.
 */
#include <gtest/gtest.h>

#include "cfg/cfg_mgmt.h"
#include "cfg/tls_ciphers.h"
#include "svr/tls_material.h"

using namespace tessal;

namespace {

// Rows count from 1, and at() throws for a row outside the table.
std::vector<uint16_t> rows(std::initializer_list<int> rs)
{
    std::vector<uint16_t> out;
    for (int r : rs)
        out.push_back(tlsCipherTable().at(static_cast<size_t>(r - 1)).id);
    return out;
}

std::string name(int row)
{
    return tlsCipherTable().at(static_cast<size_t>(row - 1)).name;
}

}  // namespace

// Mode 1 takes the enabled names in the order given, duplicates included; mode 2 takes the table
// without the disabled names, and so does the unlisted mode 7. A choice that would leave nothing
// falls back to the default list.
TEST(CipherSelection, EffectiveListTable)
{
    std::string all;
    for (int r = 1; r <= 14; r++)
        all += (r > 1 ? "," : "") + name(r);
    struct Case {
        uint8_t mode;
        std::string enable, disable;
        std::vector<uint16_t> expect;
    } cases[] = {
        {0, "", "", tlsCipherDefaultList()},
        {2, "", name(13) + "," + name(14), rows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})},
        {2, "", all, tlsCipherDefaultList()},
        {1, name(14) + "," + name(3), "", {53, 49199}},
        {1, "", "", tlsCipherDefaultList()},
        {1, name(13) + "," + name(13), "", {47, 47}},
        {7, "", name(1), rows({2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14})},
    };
    for (auto &k : cases) {
        TLSCiphers c;
        c.cDefault = k.mode;
        c.SetTLSCipherEnable(k.enable);
        c.SetTLSCipherDisable(k.disable);
        EXPECT_EQ(c.TLSCipherEffective(), k.expect) << int(k.mode) << " " << k.enable << " / " << k.disable;
    }
}

TEST(CipherSelection, OperationalReport)
{
    TLSCiphers c;
    auto [in0, out0] = c.TLSCipherOperEnableDisable();
    EXPECT_EQ(in0, "");
    // Commas plus one is the number of names: before operational is set, all 14 rows are reported
    // as disabled.
    EXPECT_EQ(std::count(out0.begin(), out0.end(), ',') + 1, 14);
    c.cDefault = 1;
    c.SetTLSCipherEnable(name(14) + "," + name(3));
    c.operational = c.TLSCipherEffective();
    auto [in, out] = c.TLSCipherOperEnableDisable();
    // The report follows table order: rows 14 and 3 were enabled in that order but come back as 3,
    // 14.
    EXPECT_EQ(in, name(3) + "," + name(14));
    std::string rest;
    for (int r = 1; r <= 14; r++)
        if (r != 3 && r != 14)
            rest += (rest.empty() ? "" : ",") + name(r);
    EXPECT_EQ(out, rest);
}

// Names are split at commas without trimming, so the space after the comma makes the second name
// unknown while the first still maps. Unknown names are joined again in one error, and OpenSSL's
// own spelling is not accepted.
TEST(CipherSelection, NameMappingTable)
{
    struct {
        std::string text, names, err;
        size_t nids;
    } cases[] = {
        {name(13) + ", " + name(14), name(13), "unknown cipher ' " + name(14) + "'", 1},
        {"AES128-SHA", "", "unknown cipher 'AES128-SHA'", 0},
        {"foo,bar", "", "unknown cipher 'foo,bar'", 0},
        {"", "", "unknown cipher ''", 0},
        {name(1) + "," + name(2), name(1) + "," + name(2), "", 2},
    };
    for (auto &k : cases) {
        CipherMapResult r = TLSCipherMap(k.text);
        EXPECT_EQ(r.names, k.names) << k.text;
        EXPECT_EQ(r.err, k.err) << k.text;
        EXPECT_EQ(r.ids.size(), k.nids) << k.text;
    }
}

TEST(CipherSelection, SettersMarkOnlyInTheirModeWithTLS)
{
    CfgMgmt c;
    c.SetTLS(true);
    c.ClearCfgChg();
    // Unknown names stored as found, error returned, mark in mode only.
    EXPECT_EQ(c.SetTLSCipherDisable(name(13) + ",x"), "unknown cipher 'x'");
    EXPECT_EQ(c.TLSCipherDisable(), name(13));
    EXPECT_FALSE(c.IsCfgChg()) << "mode 0";
    c.SetTLSCipherDefault(2);
    EXPECT_TRUE(c.IsCfgChg());
    c.ClearCfgChg();
    // Same set: nothing, no error even with unknown names.
    EXPECT_EQ(c.SetTLSCipherDisable(name(13) + "," + name(13)), "");
    // Row 13 is already stored, so once the unknown name is dropped the set is unchanged.
    EXPECT_EQ(c.SetTLSCipherDisable(name(13) + ",nope"), "");
    EXPECT_FALSE(c.IsCfgChg());
    EXPECT_EQ(c.SetTLSCipherDisable(name(14)), "");
    EXPECT_TRUE(c.IsCfgChg());
    c.ClearCfgChg();
    c.SetTLSCipherEnable(name(1));  // mode 2: enabled list does not mark
    EXPECT_FALSE(c.IsCfgChg());
    c.UnsetTLSCipherDisable();
    EXPECT_TRUE(c.IsCfgChg());
    c.ClearCfgChg();
    c.UnsetTLSCipherDisable();  // already empty
    EXPECT_FALSE(c.IsCfgChg());
    c.SetTLS(false);
    // Clears whatever mark switching TLS off may have left, so the check below sees just the two
    // setters.
    c.ClearCfgChg();
    c.SetTLSCipherDefault(1);
    c.SetTLSCipherEnable(name(2));
    EXPECT_FALSE(c.IsCfgChg()) << "TLS off";
    // The settings were stored although nothing was marked, and row 2 has replaced the row 1
    // enabled earlier.
    EXPECT_EQ(c.SetTLSCipherOperational(), rows({2}));
}

TEST(CipherSelection, OpenSSLNamesFollowIds)
{
    EXPECT_EQ(openssl_cipher_names(rows({3, 13})), "ECDHE-RSA-AES128-GCM-SHA256:AES128-SHA");
    EXPECT_EQ(openssl_cipher_names(tlsCipherDefaultList()).size() > 0, true);
    size_t colons = 0;
    for (char ch : openssl_cipher_names(tlsCipherDefaultList()))
        colons += ch == ':';
    // 14 names need 13 separators; a suite without an OpenSSL name would lower the count.
    EXPECT_EQ(colons, 13u) << "every table suite is known to OpenSSL";
}
