// The AFT records' key and data: what the library writes reads back, and
// records of the wrong size are refused rather than read past.
#include <gtest/gtest.h>

#include "sl_aft_record.h"

namespace {

TEST(AftRecord, KeyCarriesVrfAndAftIdsWhereTheRibReadsThem)
{
    auto k = slapi_aft::key(slapi_aft::kNhg, 0x60000000u, 0x1122334455667788ull);
    ASSERT_EQ(k.size(), slapi_aft::kKeyLen);
    // Prefix length 16, then 0,0,0,1, the id's low word, the VRF id.
    EXPECT_EQ(k[0], 16);
    EXPECT_EQ(slapi_aft::get_be(k.data() + 1, 4), 1u);
    EXPECT_EQ(slapi_aft::get_be(k.data() + 5, 4), 0x55667788u);
    EXPECT_EQ(slapi_aft::get_be(k.data() + 9, 8), 0x60000000u);
    slapi_aft::Key got;
    ASSERT_TRUE(slapi_aft::parse_key(k.data(), k.size(), &got));
    EXPECT_EQ(got.kind, slapi_aft::kNhg);
    EXPECT_EQ(got.vrf_id, 0x60000000u);
    EXPECT_EQ(got.aft_id, 0x1122334455667788ull);
    k[17] = 9;  // no kind of ours
    EXPECT_FALSE(slapi_aft::parse_key(k.data(), k.size(), &got));
    EXPECT_FALSE(slapi_aft::parse_key(k.data(), k.size() - 1, &got));
}

TEST(AftRecord, DataRoundTripsAndWrongSizesAreRefused)
{
    slapi_aft::Nh n;
    n.afi = 2;
    n.addr[0] = 0x20;
    n.addr[15] = 1;
    n.intf = "Gi0/0/0/1";
    n.vrf = "red";
    auto d = slapi_aft::encode(n);
    slapi_aft::Nh back;
    ASSERT_TRUE(slapi_aft::decode(d.data(), d.size(), &back));
    EXPECT_EQ(back.afi, 2);
    EXPECT_EQ(back.addr[15], 1);
    EXPECT_EQ(back.intf, "Gi0/0/0/1");
    EXPECT_EQ(back.vrf, "red");
    EXPECT_EQ(back.encap, 0u);
    EXPECT_TRUE(back.labels.empty());
    // Encapsulation and labels, which forwarding must see, ride behind.
    n.encap = 1;
    n.labels = {16001, 16002};
    auto dl = slapi_aft::encode(n);
    EXPECT_EQ(dl.size(), d.size() + 5 + 8);
    ASSERT_TRUE(slapi_aft::decode(dl.data(), dl.size(), &back));
    EXPECT_EQ(back.encap, 1u);
    EXPECT_EQ(back.labels, n.labels);
    auto cut = dl;
    cut.pop_back();
    EXPECT_FALSE(slapi_aft::decode(cut.data(), cut.size(), &back));

    slapi_aft::Nhg g;
    g.backup = 7;
    g.members = {{1, 10}, {0xFFFFFFFFFFull, 20}};
    auto e = slapi_aft::encode(g);
    slapi_aft::Nhg gb;
    ASSERT_TRUE(slapi_aft::decode(e.data(), e.size(), &gb));
    EXPECT_EQ(gb.backup, 7u);
    EXPECT_EQ(gb.members, g.members);

    // Short, long and lying lengths: refused, never read past.
    struct Case {
        std::vector<uint8_t> bytes;
        bool nh;
    };
    auto longer = d;
    longer.push_back(0);
    auto lying = e;
    lying[9] = 3;  // three members announced, two present
    for (const Case &c : {Case{{}, true}, Case{std::vector<uint8_t>(d.begin(), d.end() - 1), true}, Case{longer, true},
                          Case{std::vector<uint8_t>(17, 0), true}, Case{lying, false},
                          Case{std::vector<uint8_t>(9, 0), false}}) {
        if (c.nh) {
            slapi_aft::Nh x;
            EXPECT_FALSE(slapi_aft::decode(c.bytes.data(), c.bytes.size(), &x)) << c.bytes.size();
        } else {
            slapi_aft::Nhg x;
            EXPECT_FALSE(slapi_aft::decode(c.bytes.data(), c.bytes.size(), &x)) << c.bytes.size();
        }
    }
}

}  // namespace
