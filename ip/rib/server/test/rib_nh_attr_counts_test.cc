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
#include "rib_server_nh_db.h"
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
// The estimate of one next-hop update: the fixed 4351 and 8, the name
// rounded up past its length, 28 per MVPN and 12 per other attribute entry,
// 88 per destination path and, for multicast root paths, 76 per backup path
// (both at most 256), cut to a multiple of 4; the room needed adds 24 for
// each sent path with a backup address when backups are packed.
TEST(RibNhUpdateSize, EstimateAndRoomNeeded)
{
    uint8_t labels[4 + 12 * 2] = {2, 0};
    struct {
        const char *what;
        uint32_t dest, backup, entry_flags, reg_flags, name;
        std::array<uint32_t, 6> attrs;
        uint64_t estimate;
    } cases[] = {
        {"nothing", 0, 0, 0, 0, 0, {}, 4360},
        {"a name", 0, 0, 0, 0, 6, {}, 4364},
        {"three paths", 3, 0, 0, 0, 0, {}, 4624},
        {"paths capped", 300, 0, 0, 0, 0, {}, 26888},
        {"root paths asked for", 0, 2, 0, RIB_NH_CLIENT_FLAG_MLDP, 0, {}, 4512},
        {"root paths not asked for", 0, 2, 0, 0, 0, {}, 4360},
        {"attributes", 0, 0, 0, 0, 0, {2, 1, 1, 1, 1, 1}, 4476},
        {"label set", 0, 0, RIB_NH_FLAG_ALGO_LABELS, 0, 0, {}, 4400},
        {"past 16 bits", 300, 300, 0, RIB_NH_CLIENT_FLAG_MLDP, 0, {256, 256, 256, 256, 256, 256}, 68872},
    };
    for (const auto &c : cases) {
        rib_server_nh_entry_t e{};
        e.dest_path_count = c.dest;
        e.backup_path_count = c.backup;
        e.flags = c.entry_flags;
        e.algo_label_set = labels;
        rib_nh_client_t reg{};
        reg.flags = c.reg_flags;
        const auto &a = c.attrs;
        EXPECT_EQ(rib_nh_update_size_estimate(&e, &reg, c.name, a[0], a[1], a[2], a[3], a[4], a[5]), c.estimate)
            << c.what;
    }

    std::vector<rib_server_nh_dest_path_t> paths(3);
    paths[0].flags = 0x100;
    paths[2].flags = 0x100;
    rib_server_nh_entry_t e{};
    e.dest_path_count = 3;
    e.dest_paths = paths.data();
    rib_nh_client_t reg{};
    EXPECT_EQ(rib_nh_update_space_needed(&e, &reg, 0), 4624u);
    e.flags = RIB_NH_FLAG_PACK_BACKUP;
    EXPECT_EQ(rib_nh_update_space_needed(&e, &reg, 0), 4624u + 48);
}
}  // namespace
