// Path records filled from a route's paths: the extended communities stop
// at the record's eight, the label slot, and the next-hop table.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <vector>

#include "rib_proto.h"
#include "rib_route_ops.h"
#include "rib_server_edm_show.h"
#include "rib_test_db.h"

namespace {
using namespace rib_test;

class RibEdmFill : public RibDbTest {
protected:
    rib_route_proto_t *add(uint32_t ncomms, uint32_t nh_table, std::vector<uint32_t> labels, uint32_t route_flags)
    {
        char text[32];
        snprintf(text, sizeof text, "2001:db8:%x::", ++n_);
        rib_protoid_td id = rib_proto_create(&db_->protos, "bgp", "", kTable);
        rib_proto_t *p = nullptr;
        EXPECT_EQ(rib_proto_lookup(&db_->protos, id, &p), 0u);
        const pfx x = v6(text, 64);
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, x.b, x.len);
        a.route.present = true;
        a.route.distance = 20;
        a.route.route_flags = route_flags;
        inet_pton(AF_INET6, "fe80::1", a.path.path.nh);
        a.path.path.nh_tableid = nh_table;
        a.path.path.num_labels = (uint8_t)labels.size();
        for (size_t i = 0; i < labels.size(); i++)
            a.path.path.labels[i] = labels[i];
        std::vector<uint8_t> attr;
        if (ncomms) {
            const uint16_t n = (uint16_t)ncomms, vlen = (uint16_t)(4 + 8 * n), flags = 0;
            attr.resize(4 + vlen);
            attr[0] = 1;
            memcpy(&attr[2], &vlen, 2);
            memcpy(&attr[4], &n, 2);
            memcpy(&attr[6], &flags, 2);
            for (uint32_t i = 0; i < n; i++)
                attr[8 + 8 * i + 7] = (uint8_t)(i + 1);
            a.path.path.attr = attr.data();
            a.path.path.attr_len = (uint16_t)attr.size();
        }
        rib_client_proto_t cp{};
        cp.distance = 20;
        cp.reg_flags = 0x100;
        rib_server_route_history h{};
        rib_route_proto_t *r = nullptr;
        zumet err = 0;
        rib_server_route_add(db_, p, 1, &cp, &a, &h, &r, nullptr, &err);
        return r;
    }
    int n_ = 0;
};

TEST_F(RibEdmFill, ExtendedCommunitiesStopAtEight)
{
    for (uint32_t n : {3u, 8u, 9u}) {
        SCOPED_TRACE(n);
        rib_route_proto_t *r = add(n, 0, {}, 0);
        ASSERT_NE(r, nullptr);
        ASSERT_GE(rib_edm_proute_path_count(r), 1u);
        coprin6_edm_path_t rec;
        ASSERT_EQ(rib_edm_path_bag_fill(db_, r, &r->pl->paths[0], &rec), 0u);
        EXPECT_EQ(rec.NumberOfExtendedCommunities, n);
        for (uint32_t i = 0; i < 8; i++)
            EXPECT_EQ(rec.ExtendedCommunities[8 * i + 7], i < n ? i + 1 : 0u) << i;
        rib_edm_path_bag_free(&rec);
    }
}

TEST_F(RibEdmFill, LabelSlotAndNextHopTable)
{
    struct {
        std::vector<uint32_t> labels;
        uint32_t route_flags;
        uint32_t nh_table;
        uint32_t route_label, subscriber, has_stack, nh_table_shown;
        const char *vrf;
    } cases[] = {
        {{16}, 0, 0, 16, 0, 0, 0, nullptr},
        {{16}, 0x400, kTable, 0x100001, 16, 0, 0, nullptr},
        {{0x100001}, 0x400, 0, 0x100001, 0, 0, 0, nullptr},
        {{16, 17}, 0, 0xE0800005u, 16, 0, 1, 0xE0800005u, "Unknown VRF"},
    };
    for (const auto &c : cases) {
        rib_route_proto_t *r = add(0, c.nh_table, c.labels, c.route_flags);
        ASSERT_NE(r, nullptr);
        coprin6_edm_path_t rec;
        ASSERT_EQ(rib_edm_path_bag_fill(db_, r, &r->pl->paths[0], &rec), 0u);
        EXPECT_EQ(rec.RouteLabel, c.route_label);
        EXPECT_EQ(rec.SubscriberParentInterface, c.subscriber);
        EXPECT_EQ(rec.HasSubscriberParentInterface, c.route_flags & 0x400 ? 1u : 0u);
        EXPECT_EQ(rec.has_labelstk, c.has_stack);
        EXPECT_EQ(rec.NextHopTableID, c.nh_table_shown);
        if (c.vrf)
            EXPECT_STREQ(rec.NextHopVRFName, c.vrf);
        else
            EXPECT_EQ(rec.NextHopVRFName, nullptr);
        rib_edm_path_bag_free(&rec);
    }
}
}  // namespace
