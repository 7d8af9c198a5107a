// SRv6 SID lists on attribute chains, their caches, and the show forms of
// attribute values (name and key round trips, records, failures).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "rib_vpn_attr.h"
#include "rib_vpn_attr_show.h"
#include "rib_vpn_attr_srv6.h"
#include "rib_test_trace.h"

namespace {
class VpnAttrSrv6 : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(rib_vpn_attrib_db_create(), 0u); }
    void TearDown() override { EXPECT_EQ(rib_vpn_attrib_db_delete(), 0u); }
};

// A client list of n SIDs in fcbb:bb00:<i>::/48 (block 32, micro-SID 16).
std::vector<uint8_t> client_list(uint32_t n, uint32_t format, uint32_t headend = 4)
{
    std::vector<uint8_t> buf(sizeof(rib_client_srv6_sid_list_t) + n * sizeof(rib_client_srv6_sid_t));
    auto *l = reinterpret_cast<rib_client_srv6_sid_list_t *>(buf.data());
    l->count = (uint8_t)n;
    l->headend = headend;
    for (uint32_t i = 0; i < n; i++) {
        rib_client_srv6_sid_t &s = l->sids[i];
        char a[64];
        snprintf(a, sizeof a, "fcbb:bb00:%x::", i + 1);
        inet_pton(AF_INET6, a, s.sid);
        s.format = format;
        s.sid_len = 48;
        s.block_len = 32;
        s.node_len = 16;
    }
    return buf;
}
}  // namespace

TEST_F(VpnAttrSrv6, CacheFromClientListThenChain)
{
    struct tc {
        uint32_t sids, format, function;
        int result;
        uint8_t carriers;
        uint32_t first_meta;
    } cases[] = {
        {3, 1, 0, 0, 3, 1},    // one SID per carrier
        {3, 2, 0, 0, 1, 3},    // three micro-SIDs in one carrier
        {7, 2, 0, 0, 2, 6},    // six fit behind a 32-bit block
        {13, 1, 0, -10, 0, 0}, // more SIDs than carriers
        {3, 2, 81, -10, 0, 0}, // this function takes no packing
    };
    for (const auto &c : cases) {
        auto buf = client_list(c.sids, c.format);
        rib_allocated_sid_list_t cache;
        int result = 99;
        rib_server_attr_get_sid_list(reinterpret_cast<rib_client_srv6_sid_list_t *>(buf.data()), &cache, &result,
                                     c.function);
        EXPECT_EQ(result, c.result) << c.sids << " " << c.format;
        if (result != 0)
            continue;
        ASSERT_EQ(cache.list.num_carriers, c.carriers);
        EXPECT_EQ(cache.list.transit_type, 4u);
        EXPECT_EQ(cache.list.format, c.format);
        uint32_t meta;
        memcpy(&meta, cache.list.carriers[0]->value + RIB_SRV6_CARRIER_META_OFF, 4);
        EXPECT_EQ(meta, c.first_meta);
        if (c.format == 2) {
            // Block, then the micro-SIDs in order.
            const uint8_t *v = cache.list.carriers[0]->value;
            EXPECT_EQ(v[0], 0xfc);
            EXPECT_EQ(v[4], 0x00);
            EXPECT_EQ(v[5], 0x01);
            EXPECT_EQ(v[7], 0x02);
            EXPECT_EQ(v[RIB_SRV6_CARRIER_LEN_OFF], 32 + 16 * c.first_meta);
        }
        // Two chains from the same cache share the carriers.
        rib_vpn_attrib_container_t *a = nullptr, *b = nullptr;
        ASSERT_EQ(rib_vpn_attrib_srv6_sid_list_set(&a, &cache.list), 1);
        ASSERT_EQ(rib_vpn_attrib_srv6_sid_list_set(&b, &cache.list), 1);
        EXPECT_EQ(rib_vpn_attrib_value_count(rib_attrib_srv6_sid), c.carriers);
        rib_srv6_sid_list_t *sa = rib_vpn_attrib_chain_srv6_sid_list_get(a);
        ASSERT_NE(sa, nullptr);
        EXPECT_EQ(sa->carriers[0], rib_vpn_attrib_chain_srv6_sid_list_get(b)->carriers[0]);
        EXPECT_EQ(sa->carriers[0]->u.rib_ext.ref_count, 2u);
        EXPECT_EQ(rib_vpn_attrib_cont_chain_cmp(a, b), 0);
        // A clone takes its own references.
        rib_vpn_attrib_container_t *cl = nullptr;
        ASSERT_EQ(rib_clone_vpn_attrib_list(a, &cl), 1);
        EXPECT_EQ(sa->carriers[0]->u.rib_ext.ref_count, 3u);
        for (auto **ch : {&a, &b, &cl})
            rib_vpn_attrib_chain_release(ch);
        EXPECT_EQ(rib_vpn_attrib_value_count(rib_attrib_srv6_sid), 0u);
    }
}

TEST_F(VpnAttrSrv6, HeapCopiesAndInternalCarriers)
{
    auto buf = client_list(3, 1);
    rib_allocated_sid_list_t cache;
    int result;
    rib_server_attr_get_sid_list(reinterpret_cast<rib_client_srv6_sid_list_t *>(buf.data()), &cache, &result, 0);
    ASSERT_EQ(result, 0);
    rib_srv6_sid_list_t *heap = nullptr;
    ASSERT_EQ(rib_server_sid_list_clone(&heap, &cache.list), 0);
    ASSERT_EQ(rib_server_sid_list_clone(&heap, &cache.list), 0);  // the old entries are freed first
    rib_allocated_sid_list_t back;
    rib_server_sid_list_to_cache(heap, &back);
    EXPECT_EQ(back.list.num_carriers, 3u);
    EXPECT_EQ(memcmp(back.list.carriers[2]->value, cache.list.carriers[2]->value, RIB_SRV6_CARRIER_VALUE_LEN), 0);
    rib_server_sid_list_free(&heap);
    EXPECT_EQ(heap, nullptr);

    rib_vpn_attrib_container_t *chain = nullptr;
    uint8_t sid[16];
    inet_pton(AF_INET6, "fc00::99", sid);
    EXPECT_EQ(rib_server_lss_add_internal_sid_to_sidlist(&chain, sid, 64), 0x42d2a000u);  // no list yet
    EXPECT_EQ(rib_server_lss_add_internal_sid_to_sidlist(nullptr, sid, 64), 22u);
    ASSERT_EQ(rib_vpn_attrib_srv6_sid_list_set(&chain, &cache.list), 1);
    ASSERT_EQ(rib_server_lss_add_internal_sid_to_sidlist(&chain, sid, 64), 0u);
    rib_srv6_sid_list_t *sl = rib_vpn_attrib_chain_srv6_sid_list_get(chain);
    ASSERT_EQ(sl->num_carriers, 4u);
    EXPECT_EQ(sl->carriers[0]->value[RIB_SRV6_CARRIER_INTERNAL_OFF], 1);
    rib_srv6_sid_list_t *plain = rib_server_sid_list_without_internal(sl);
    ASSERT_EQ(plain->num_carriers, 3u);
    EXPECT_EQ(plain->carriers[0], sl->carriers[1]);
    free(plain);
    EXPECT_EQ(rib_vpn_attrib_value_count(rib_attrib_srv6_sid), 4u);
    rib_server_lss_remove_internal_sids_from_sidlist(&chain);
    EXPECT_EQ(sl->num_carriers, 3u);
    EXPECT_EQ(sl->carriers[3], nullptr);
    EXPECT_EQ(memcmp(sl->carriers[0]->value, cache.list.carriers[0]->value, RIB_SRV6_CARRIER_VALUE_LEN), 0);
    EXPECT_EQ(rib_vpn_attrib_value_count(rib_attrib_srv6_sid), 3u);
    rib_vpn_attrib_chain_release(&chain);
}

TEST_F(VpnAttrSrv6, ShowNameKeyRoundTrip)
{
    struct tc {
        uint32_t type;
        std::vector<uint8_t> value;
    } cases[] = {
        {1, {1, 2, 3, 4, 5, 6, 7, 8}},
        {8, {2, 0, 0, 0, 0x44, 0x33, 0, 0}},
        {9, {0x10, 0x20, 0, 0}},
        {12, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}},
        {15, {7, 0, 0, 0}},
        {17, {9, 0, 0, 0, 0, 0, 0, 0, 0x0b, 0, 0, 0x60, 1, 0, 0, 0}},
        {18, {3, 0, 0, 0, 0x2a, 0, 0, 0}},
    };
    for (auto &c : cases) {
        std::vector<uint8_t> v = c.value;
        v.resize(rib_vpn_attrib_value_size(c.type));
        rib_vpn_attrib_t *a = rib_vpn_attrib_create(c.type, v.data());
        ASSERT_NE(a, nullptr);
        char *name = nullptr;
        ASSERT_EQ(rib_vpn_attribute_build_edm_name(c.type, a, &name), 0u) << c.type;
        EXPECT_LT(strlen(name), rib_vpn_attribute_edm_name_size(c.type));
        uint8_t *back = nullptr;
        ASSERT_EQ(rib_vpn_attribute_build_edm_key(c.type, nullptr, name, &back), 0u) << c.type << " " << name;
        EXPECT_EQ(memcmp(back, v.data(), v.size()), 0) << c.type << " " << name;
        EXPECT_EQ(rib_vpn_attrib_find(c.type, back), a);
        free(back);
        free(name);
        rib_vpn_attr_edm_rec rec;
        ASSERT_EQ(rib_vpn_attribute_edm_encode(c.type, a, &rec), 0u);
        bool has_refs = false;
        for (uint32_t i = 0; i < rec.num; i++)
            has_refs |= (strcmp(rec.field[i].name, "RefCount") == 0 || strcmp(rec.field[i].name, "ref_count") == 0) &&
                        strcmp(rec.field[i].text, "1") == 0;
        EXPECT_TRUE(has_refs) << c.type;
        rib_vpn_attrib_delete(c.type, a);
    }
    // A next-next hop of an unknown kind still has a name, and is traced.
    rib_test::trace_buffers();
    const size_t before = rib_test::traced(RIB_TRACE_ERROR, RIB_TP(0x2e0)).size();
    const uint8_t odd[8] = {3, 0, 0, 0, 0x44, 0, 0, 0};
    rib_vpn_attrib_t *nnh = rib_vpn_attrib_create(8, odd);
    ASSERT_NE(nnh, nullptr);
    char *odd_name = nullptr;
    ASSERT_EQ(rib_vpn_attribute_build_edm_name(8, nnh, &odd_name), 0u);
    EXPECT_STREQ(odd_name, "3 44");
    free(odd_name);
    rib_vpn_attrib_delete(8, nnh);
    auto traced = rib_test::traced(RIB_TRACE_ERROR, RIB_TP(0x2e0));
    ASSERT_EQ(traced.size(), before + 1);
    EXPECT_EQ(traced.back(), (std::vector<uint64_t>{3}));
    // Every item is needed; types without a show form and missing texts are
    // refused and allocate nothing.
    uint8_t *out = nullptr;
    EXPECT_EQ(rib_vpn_attribute_build_edm_key(12, nullptr, "1 2 3", &out), RIB_VPN_ATTR_SHOW_ERR_ARG);
    EXPECT_EQ(rib_vpn_attribute_build_edm_key(1, nullptr, "01 02", &out), RIB_VPN_ATTR_SHOW_ERR_ARG);
    EXPECT_EQ(rib_vpn_attribute_build_edm_key(13, nullptr, "nonsense 64", &out), RIB_VPN_ATTR_SHOW_ERR_ARG);
    EXPECT_EQ(rib_vpn_attribute_build_edm_key(3, nullptr, "1", &out), RIB_VPN_ATTR_SHOW_ERR_ARG);
    EXPECT_EQ(rib_vpn_attribute_build_edm_key(9, nullptr, nullptr, &out), RIB_VPN_ATTR_SHOW_ERR_ARG);
    EXPECT_EQ(out, nullptr);
    char *name = nullptr;
    EXPECT_EQ(rib_vpn_attribute_build_edm_name(9, nullptr, &name), RIB_VPN_ATTR_SHOW_ERR_ARG);
    // The SID carrier and tunnel-info names read back.
    uint8_t carrier[32];
    uint8_t addr[16];
    inet_pton(AF_INET6, "fcbb:bb00:1::", addr);
    rib_srv6_carrier_fill(carrier, addr, 48, 1, 1);
    rib_vpn_attrib_t *c = rib_vpn_attrib_create(10, carrier);
    ASSERT_EQ(rib_vpn_attribute_build_edm_name(10, c, &name), 0u);
    EXPECT_STREQ(name, "48 fcbb:bb00:1:: 0x1 1");
    ASSERT_EQ(rib_vpn_attribute_build_edm_key(10, nullptr, name, &out), 0u);
    EXPECT_EQ(memcmp(out, carrier, 32), 0);
    free(out);
    free(name);
    rib_vpn_attrib_delete(10, c);
}

TEST_F(VpnAttrSrv6, ChainGettersStopAtHigherTypes)
{
    rib_vpn_attrib_container_t *chain = nullptr;
    uint32_t grouping = 5, ifindex = 9;
    ASSERT_EQ(rib_add_vpn_attrib(&chain, rib_attrib_grouping_id, &grouping), 1);
    ASSERT_EQ(rib_add_vpn_attrib(&chain, rib_attrib_intf_index, &ifindex), 1);
    ASSERT_NE(rib_vpn_attrib_chain_grouping_id_get(chain), nullptr);
    const auto *intf = rib_vpn_attrib_chain_intf_index_get(chain);
    ASSERT_NE(intf, nullptr);
    uint32_t v;
    memcpy(&v, intf->value, 4);
    EXPECT_EQ(v, 9u);
    EXPECT_EQ(rib_vpn_attrib_chain_iid_get(chain), nullptr);
    EXPECT_EQ(rib_vpn_attrib_chain_ext_comm_get(chain), nullptr);
    EXPECT_EQ(rib_vpn_attrib_chain_srv6_sid_list_get(chain), nullptr);
    EXPECT_EQ(rib_vpn_attrib_chain_sl_id_info_get(chain), nullptr);
    rib_vpn_attrib_chain_release(&chain);
}
