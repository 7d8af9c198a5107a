// Shared path attribute values and their chains, in process.
#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>

#include <vector>

#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_vpn_attr.h"
#include "rib_vpn_attr_show.h"
#include "rib_vpn_attr_srv6.h"

namespace {
class VpnAttr : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(rib_vpn_attrib_db_create(), 0u); }
    void TearDown() override { EXPECT_EQ(rib_vpn_attrib_db_delete(), 0u); }
};

// A type whose value pool cannot be made fails the whole creation, and
// with it the start-up step; nothing is left half made.
TEST(VpnAttrStartup, AFailedTypeFailsStartup)
{
    for (uint32_t t : {1u, 9u, 18u}) {
        rib_vpn_attrib_db_fail_type_once(t);
        EXPECT_EQ(rib_vpn_attr_db_init(), RIB_ERR_NOMEM) << t;
        for (uint32_t k = 1; k < rib_vpn_attrib_max; k++)
            EXPECT_FALSE(rib_vpn_attrib_db_initialized(k)) << t << " " << k;
        uint8_t v[8] = {1};
        EXPECT_EQ(rib_vpn_attrib_create(rib_vpn_attrib_path_rt, v), nullptr);
    }
    ASSERT_EQ(rib_vpn_attr_db_init(), 0u);
    EXPECT_TRUE(rib_vpn_attrib_db_initialized(18));
    EXPECT_EQ(rib_vpn_attrib_db_delete(), 0u);
}

TEST_F(VpnAttr, SharedValuesCountedPerContent)
{
    const uint8_t rt[8] = {0, 2, 0, 0, 0xfd, 0xe8, 0, 1}, rt2[8] = {0, 2, 0, 0, 0xfd, 0xe8, 0, 2};
    rib_vpn_attrib_container_t *p1 = nullptr, *p2 = nullptr;
    ASSERT_EQ(rib_add_vpn_attrib(&p1, rib_vpn_attrib_path_rt, rt), 1);
    ASSERT_EQ(rib_add_vpn_attrib(&p2, rib_vpn_attrib_path_rt, rt), 1);
    rib_vpn_attrib_t *v = rib_vpn_attrib_find(rib_vpn_attrib_path_rt, rt);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->u.rib_ext.ref_count, 2u);
    EXPECT_EQ(rib_vpn_attrib_value_count(rib_vpn_attrib_path_rt), 1u);
    EXPECT_EQ(rib_vpn_attrib_cont_chain_cmp(p1, p2), 0);
    // No change for an equal value; a different one replaces it.
    EXPECT_EQ(rib_update_vpn_attrib(&p2, rib_vpn_attrib_path_rt, rt), 0);
    EXPECT_EQ(rib_update_vpn_attrib(&p2, rib_vpn_attrib_path_rt, rt2), 1);
    EXPECT_EQ(v->u.rib_ext.ref_count, 1u);
    EXPECT_NE(rib_vpn_attrib_cont_chain_cmp(p1, p2), 0);
    rib_vpn_attrib_chain_release(&p1);
    EXPECT_EQ(rib_vpn_attrib_find(rib_vpn_attrib_path_rt, rt), nullptr);
    EXPECT_EQ(rib_update_vpn_attrib(&p2, rib_vpn_attrib_path_rt, nullptr), 1);
    EXPECT_EQ(p2, nullptr);
    EXPECT_EQ(rib_vpn_attrib_value_count(rib_vpn_attrib_path_rt), 0u);
    EXPECT_EQ(rib_vpn_attrib_cont_count(rib_vpn_attrib_path_rt), 0u);
}

TEST_F(VpnAttr, ChainsSortedClonedAndSets)
{
    const uint8_t comms[2][8] = {{0x43, 1, 0, 1, 0, 0, 0, 5}, {0, 2, 0, 0, 0, 0, 0, 1}};
    rib_vpn_attrib_set_input ec{2, 1, &comms[0][0]};
    const uint32_t ifindex = 7;
    const uint8_t grouping[4] = {0, 0, 0, 9};
    rib_vpn_attrib_container_t *c = nullptr, *copy = nullptr;
    ASSERT_EQ(rib_add_vpn_attrib(&c, rib_attrib_grouping_id, grouping), 1);
    ASSERT_EQ(rib_add_vpn_attrib(&c, rib_attrib_intf_index, &ifindex), 1);
    ASSERT_EQ(rib_add_vpn_attrib(&c, rib_vpn_attrib_extcomm, &ec), 1);
    EXPECT_EQ(rib_add_vpn_attrib(&c, rib_vpn_attrib_mvpn, nullptr), 1);  // nothing to add
    // Sorted by type whatever the order of adding.
    std::vector<int> types;
    for (auto *x = c; x; x = x->next)
        types.push_back(x->vpn_attrib_type);
    EXPECT_EQ(types, (std::vector<int>{1, 9, 15}));
    rib_vpn_attrib_container_t *e = rib_vpn_attrib_chain_get(c, rib_vpn_attrib_extcomm);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->u.ext_comm.num, 2);
    EXPECT_EQ(e->u.ext_comm.flags, 1);
    EXPECT_EQ(rib_vpn_attrib_chain_get(c, rib_vpn_attrib_mvpn), nullptr);
    // An empty set is refused and leaves no container behind.
    rib_vpn_attrib_set_input none{0, 0, nullptr};
    rib_vpn_attrib_container_t *n = nullptr;
    EXPECT_EQ(rib_add_vpn_attrib(&n, rib_attrib_nnh, &none), 0);
    EXPECT_EQ(n, nullptr);

    ASSERT_EQ(rib_clone_vpn_attrib_list(c, &copy), 1);
    EXPECT_EQ(rib_vpn_attrib_cont_chain_cmp(c, copy), 0);
    rib_vpn_attrib_t *v = rib_vpn_attrib_find(rib_vpn_attrib_extcomm, comms[1]);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->u.rib_ext.ref_count, 2u);
    rib_vpn_attrib_chain_release(&c);
    EXPECT_EQ(v->u.rib_ext.ref_count, 1u);
    // A chain that ends first orders first.
    rib_vpn_attrib_container_t *shorter = nullptr;
    ASSERT_EQ(rib_add_vpn_attrib(&shorter, rib_vpn_attrib_extcomm, &ec), 1);
    EXPECT_LT(rib_vpn_attrib_cont_chain_cmp(shorter, copy), 0);
    EXPECT_GT(rib_vpn_attrib_cont_chain_cmp(copy, shorter), 0);
    rib_vpn_attrib_chain_release(&shorter);
    rib_vpn_attrib_chain_release(&copy);
    EXPECT_EQ(rib_vpn_attrib_value_count(rib_vpn_attrib_extcomm), 0u);
}
}  // namespace

// The summary counts values and containers per type with their memory; a
// chain getter of each type finds its own container only.
TEST_F(VpnAttr, SummaryAndTypedGetters)
{
    const uint8_t rt[8] = {0, 2, 0, 0, 0xfd, 0xe8, 0, 1};
    const uint8_t l2[16] = {1, 0, 0, 0, 2};
    const uint8_t ecs[16] = {0, 3, 0, 0, 0, 0, 0, 1, 0, 3, 0, 0, 0, 0, 0, 2};
    rib_vpn_attrib_set_input ec{2, 0x5, ecs};
    rib_vpn_attrib_container_t *a = nullptr, *b = nullptr;
    ASSERT_EQ(rib_add_vpn_attrib(&a, rib_vpn_attrib_path_rt, rt), 1);
    ASSERT_EQ(rib_add_vpn_attrib(&b, rib_vpn_attrib_path_rt, rt), 1);
    ASSERT_EQ(rib_add_vpn_attrib(&a, rib_attrib_l2_info, l2), 1);
    ASSERT_EQ(rib_add_vpn_attrib(&a, rib_vpn_attrib_extcomm, &ec), 1);

    rib_vpn_attrib_summ_bag bag;
    ASSERT_EQ(rib_vpn_attrib_fill_summ_bag(&bag), 0u);
    EXPECT_EQ(bag.VPNAttributeCount[rib_vpn_attrib_path_rt].NumberOfObjectsPresent, 1u);
    EXPECT_EQ(bag.VPNAttributeContainerCount[rib_vpn_attrib_path_rt].NumberOfObjectsPresent, 2u);
    // A container of a pointer type is the size it takes, not the size of
    // the largest set.
    EXPECT_EQ(bag.VPNAttributeContainerCount[rib_vpn_attrib_path_rt].TotalMemoryInBytes,
              2 * (offsetof(rib_vpn_attrib_container_t, u) + sizeof(rib_vpn_attrib_t *)));
    EXPECT_EQ(bag.VPNAttributeCount[rib_vpn_attrib_extcomm].NumberOfObjectsPresent, 2u);
    EXPECT_EQ(bag.VPNAttributeCount[rib_vpn_attrib_extcomm].TotalMemoryInBytes,
              2 * (sizeof(rib_vpn_attrib_t) + rib_vpn_attrib_value_size(rib_vpn_attrib_extcomm)));
    EXPECT_EQ(bag.VPNAttributeCount[rib_vpn_attrib_mvpn].NumberOfObjectsPresent, 0u);

    rib_vpn_attrib_t *v = rib_vpn_attrib_chain_path_rt_get(a);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(memcmp(v->value, rt, 8), 0);
    EXPECT_EQ(rib_vpn_attrib_chain_path_rt_get(b), v);
    ASSERT_NE(rib_vpn_attrib_chain_l2_info_get(a), nullptr);
    EXPECT_EQ(rib_vpn_attrib_chain_l2_info_get(b), nullptr);
    for (auto get : {rib_vpn_attrib_chain_mvpn_get, rib_vpn_attrib_chain_vrf_import_rt_get,
                     rib_vpn_attrib_chain_source_as_rt_get, rib_vpn_attrib_chain_source_rd_get,
                     rib_vpn_attrib_chain_seg_nh_get, rib_vpn_attrib_chain_via_srv6_sid_get,
                     rib_vpn_attrib_chain_vpnpath_info_get, rib_vpn_attrib_chain_ip_tunnel_info_get,
                     rib_vpn_attrib_chain_via_aft_id_get})
        EXPECT_EQ(get(a), nullptr);

    // The set functions: an empty set fails and takes nothing.
    rib_vpn_attrib_container_t *n = nullptr;
    rib_vpn_attrib_set_input none{0, 0, ecs};
    EXPECT_EQ(rib_add_vpn_attrib(&n, rib_attrib_nnh, &none), 0);
    EXPECT_EQ(n, nullptr);
    EXPECT_EQ(rib_vpn_attrib_cont_count(rib_attrib_nnh), 0u);

    rib_vpn_attrib_chain_release(&a);
    rib_vpn_attrib_chain_release(&b);
    ASSERT_EQ(rib_vpn_attrib_fill_summ_bag(&bag), 0u);
    EXPECT_EQ(bag.VPNAttributeCount[rib_vpn_attrib_path_rt].NumberOfObjectsPresent, 0u);
    EXPECT_EQ(bag.VPNAttributeContainerCount[rib_vpn_attrib_extcomm].TotalMemoryInBytes, 0u);
}

TEST(VpnAttrStartup, SummaryNeedsTheDatabases)
{
    if (rib_vpn_attrib_db_initialized(1))
        GTEST_SKIP() << "databases left by another test";
    rib_vpn_attrib_summ_bag bag;
    EXPECT_EQ(rib_vpn_attrib_fill_summ_bag(&bag), (zumet)0x40818600u);
}

// A lookup of a type whose database is not made finds nothing and says so
// in the routing debug, both the exact and the ordered lookup.
TEST(VpnAttrStartup, LookupsBeforeTheDatabasesSaySo)
{
    if (rib_vpn_attrib_db_initialized(rib_vpn_attrib_path_rt))
        GTEST_SKIP() << "databases left by another test";
    static std::string lines;
    lines.clear();
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *line) { lines += line + std::string("\n"); });
    rib_debug_set(RIB_DEBUG_ROUTING, true);
    uint8_t v[8] = {1};
    int next = 0;
    EXPECT_EQ(rib_vpn_attrib_find(rib_vpn_attrib_path_rt, v), nullptr);
    EXPECT_EQ(rib_vpn_attrib_get_greater_equal(rib_vpn_attrib_path_rt, v, &next), nullptr);
    rib_debug_set(RIB_DEBUG_ROUTING, false);
    rib_debug_sink_set(nullptr);
    for (const char *fn : {"rib_vpn_attrib_find", "rib_vpn_attrib_get_greater_equal"})
        EXPECT_NE(lines.find(std::string(fn) + " Path Route Target attribute database is not still initialized in " + fn),
                  std::string::npos)
            << lines;
}

// An update compares the input with what the chain holds, by type: a set by
// its count, members and flags, a SID list by its carriers.
TEST_F(VpnAttr, UpdateComparesTheInputByType)
{
    const uint8_t comms[3][8] = {{0x43, 1, 0, 1, 0, 0, 0, 5}, {0, 2, 0, 0, 0, 0, 0, 1}, {0, 2, 0, 0, 0, 0, 0, 2}};
    const uint8_t other[2][8] = {{0x43, 1, 0, 1, 0, 0, 0, 5}, {0, 2, 0, 0, 0, 0, 0, 9}};
    struct {
        rib_vpn_attrib_set_input in;
        int changed;
    } cases[] = {
        {{2, 1, &comms[0][0]}, 0},  // the same count, communities and flags
        {{2, 3, &comms[0][0]}, 1},  // only the flags
        {{3, 1, &comms[0][0]}, 1},  // one more community
        {{2, 1, &other[0][0]}, 1},  // one community other
    };
    for (const auto &c : cases) {
        rib_vpn_attrib_container_t *chain = nullptr;
        rib_vpn_attrib_set_input start{2, 1, &comms[0][0]};
        ASSERT_EQ(rib_add_vpn_attrib(&chain, rib_vpn_attrib_extcomm, &start), 1);
        EXPECT_EQ(rib_update_vpn_attrib(&chain, rib_vpn_attrib_extcomm, &c.in), c.changed)
            << c.in.num << " " << c.in.flags;
        const rib_ext_comm_set_t *set = rib_vpn_attrib_chain_ext_comm_get(chain);
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->num, c.in.num);
        EXPECT_EQ(set->flags, c.in.flags);
        rib_vpn_attrib_chain_release(&chain);
    }
    EXPECT_EQ(rib_vpn_attrib_value_count(rib_vpn_attrib_extcomm), 0u);

    // A SID list equal to the chain's is no change.
    alignas(rib_vpn_attrib_t) uint8_t nodes[2][sizeof(rib_vpn_attrib_t) + RIB_SRV6_CARRIER_VALUE_LEN] = {};
    rib_srv6_sid_list_t list{};
    list.num_carriers = 2;
    for (int i = 0; i < 2; i++) {
        auto *n = reinterpret_cast<rib_vpn_attrib_t *>(nodes[i]);
        n->value[0] = 0xfc;
        n->value[15] = (uint8_t)(i + 1);
        n->value[RIB_SRV6_CARRIER_LEN_OFF] = 128;
        n->value[RIB_SRV6_CARRIER_META_OFF] = 1;
        list.carriers[i] = n;
    }
    rib_vpn_attrib_container_t *chain = nullptr;
    ASSERT_EQ(rib_vpn_attrib_srv6_sid_list_set(&chain, &list), 1);
    EXPECT_EQ(rib_update_vpn_attrib(&chain, rib_attrib_srv6_sid, &list), 0);
    EXPECT_EQ(rib_vpn_attrib_value_count(rib_attrib_srv6_sid), 2u);
    rib_vpn_attrib_chain_release(&chain);
    EXPECT_EQ(rib_vpn_attrib_value_count(rib_attrib_srv6_sid), 0u);
}
