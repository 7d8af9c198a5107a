// Attribute counts of a next-hop update: which paths of the resolving
// route are reported, which attribute kinds the client asked for, and the
// cap of 256 per kind.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <array>
#include <vector>

#include "rib_path.h"
#include "rib_route.h"
#include "rib_server_nh_batch.h"
#include "rib_vpn_attr.h"

namespace {
struct fake_route {
    rib_route_head_t head{};
    rib_route_proto_t route{};
    rib_pathlist_t *pl = nullptr;
    explicit fake_route(uint16_t n)
    {
        pl = static_cast<rib_pathlist_t *>(calloc(1, sizeof(rib_pathlist_t) + n * sizeof(rib_path_t)));
        pl->count = pl->cap = n;
        route.pl = pl;
        route.head = &head;
        head.routes = &route;
    }
    ~fake_route()
    {
        for (uint16_t i = 0; i < pl->count; i++)
            while (rib_vpn_attrib_container_t *c = pl->paths[i].inst.attr_chain)
                rib_vpn_attrib_cont_remove(&pl->paths[i].inst.attr_chain, c);
        free(pl);
    }
    void path(uint16_t i, uint32_t flags, std::vector<uint32_t> kinds)
    {
        pl->paths[i].pub_flags = flags;
        for (uint32_t k : kinds) {
            rib_vpn_attrib_container_t *c = nullptr;
            ASSERT_EQ(rib_vpn_attrib_cont_add_empty(&pl->paths[i].inst.attr_chain, k, &c), 1);
        }
    }
};

std::array<uint32_t, 6> counts(uint32_t client_flags, const rib_route_head_t *h, bool has_0x1000)
{
    std::array<uint32_t, 6> c;
    c.fill(0xdead);
    rib_nh_update_attr_counts_get(client_flags, h, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], has_0x1000);
    return c;
}

class RibNhAttrCounts : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(rib_vpn_attrib_db_create(), 0u); }
    void TearDown() override { rib_vpn_attrib_db_delete(); }
};

TEST_F(RibNhAttrCounts, ReportedPathsAndAskedKinds)
{
    fake_route r(5);
    r.path(0, 0, {rib_vpn_attrib_mvpn, rib_vpn_attrib_path_rt});
    r.path(1, 0x8, {rib_vpn_attrib_mvpn});                          // never reported
    r.path(2, 0x1000, {rib_vpn_attrib_mvpn, rib_vpn_attrib_seg_nh}); // only among the 0x1000 paths
    r.path(3, 0x1000 | 0x2000, {rib_vpn_attrib_source_rd});         // reported either way
    r.path(4, 0x100, {rib_vpn_attrib_vrf_import_rt, rib_vpn_attrib_source_as_rt});
    const uint32_t all = 0x100 | 0x200 | 0x400 | 0x800 | 0x1000 | 0x4000;
    struct {
        const char *what;
        uint32_t flags;
        bool has_0x1000;
        bool head;
        std::array<uint32_t, 6> want; // mvpn, path rt, vrf import rt, source-AS rt, source rd, seg nh
    } cases[] = {
        {"every kind, ordinary paths", all, false, true, {1, 1, 0, 0, 1, 0}},
        {"every kind, the 0x1000 paths", all, true, true, {1, 0, 0, 0, 1, 1}},
        {"MVPN only", 0x100, false, true, {1, 0, 0, 0, 0, 0}},
        {"none asked", 0, false, true, {0, 0, 0, 0, 0, 0}},
        {"no route head", all, false, false, {0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(counts(c.flags, c.head ? &r.head : nullptr, c.has_0x1000), c.want) << c.what;
}

TEST_F(RibNhAttrCounts, AtMost256PerKind)
{
    fake_route r(300);
    for (uint16_t i = 0; i < 300; i++)
        r.path(i, 0, {rib_vpn_attrib_mvpn});
    EXPECT_EQ(counts(0x100, &r.head, false)[0], 256u);
}
}  // namespace
