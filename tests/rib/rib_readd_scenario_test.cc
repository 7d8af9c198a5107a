// Routes deleted and added again before the collection frees their heads,
// against the real coprin6 and coprin4: the add again gives the results,
// routes, paths, path lists and show output the first add gave, whether
// the routes come in one batch (each item after the first like it takes
// its list) or one per batch (each built path by path).
#include <gtest/gtest.h>

#include <string.h>

#include <regex>
#include <string>
#include <vector>

#include "coprin.h"
#include "coprin_batch.h"
#include "rib_scenario_gc.h"
#include "rib_scenario_records.h"

namespace {
using namespace rib_scenario;

class RibReadd : public RibRecordScenario {
protected:
    uint8_t plen() const { return afi() == 1 ? 24 : 64; }
    // Set s, route i: 10.<s>.<i>.0/24 or 2001:db8:<s>:<i>::/64.
    void prefix(uint8_t s, uint8_t i, uint8_t *b) const
    {
        memset(b, 0, 16);
        if (afi() == 1)
            b[0] = 10, b[1] = s, b[2] = i;
        else
            b[0] = 0x20, b[1] = 0x01, b[2] = 0x0d, b[3] = 0xb8, b[5] = s, b[7] = i;
    }
    // Routes 0..2 have 8 paths, 3..5 two: the batch changes shape midway.
    static uint32_t paths_of(uint8_t i) { return i < 3 ? 8 : 2; }
    void put_route(uint8_t s, uint8_t i, bool del)
    {
        uint8_t p[16];
        prefix(s, i, p);
        ASSERT_EQ(a_.add_route(buf_, p, plen(), 0, del ? 1 : 0), 1);
        for (uint32_t k = 0; k < paths_of(i) && !del; k++) {
            addr nh = nexthop(afi(), k);
            ASSERT_EQ(a_.add_path(buf_, 0, 0, nh.b, nullptr, 10 + k, 0, 0), 1);
        }
    }
    std::vector<std::string> send_set(coprin_conn_p c, uint16_t proto, uint8_t s, bool del, bool one_per_batch)
    {
        std::vector<std::string> v;
        a_.init(buf_, GetParam().table, proto);
        for (uint8_t i = 0; i < 6; i++) {
            put_route(s, i, del);
            if (one_per_batch || i == 5) {
                EXPECT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
                for (std::string &r : replies())
                    v.push_back(r);
                a_.init(buf_, GetParam().table, proto);
            }
        }
        return v;
    }
    // The route record of set s, route i, without its prefix either.
    std::string route_record(uint8_t s, uint8_t i)
    {
        uint8_t p[16];
        prefix(s, i, p);
        return RibRecordScenario::route_record(p, plen(),
                                               [](coprin6_edm_route_t &r) { memset(r.Prefix, 0, sizeof r.Prefix); });
    }
    std::vector<std::string> route_records(uint8_t s)
    {
        std::vector<std::string> v;
        for (uint8_t i = 0; i < 6; i++)
            v.push_back(route_record(s, i));
        return v;
    }
};

// Set 1 goes in one batch each time: added again, each item after the
// first of its shape takes that item's list as a fresh one does. Set 2 is
// added again one route per batch, each built path by path.
TEST_P(RibReadd, AddedAgainBeforeTheCollectionAsWhenFresh)
{
    coprin_conn_p c = bind();
    const uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    const coprin6_edm_table_t t0 = table();
    const std::vector<std::string> fresh1 = send_set(c, st, 1, false, false);
    const coprin6_edm_table_t t1 = table();
    const std::vector<std::string> fresh2 = send_set(c, st, 2, false, false);
    ASSERT_EQ(fresh1.size(), 6u);
    ASSERT_EQ(fresh2.size(), 6u);
    // Times in the listing are to the second.
    const std::regex clock("[0-9]{2}:[0-9]{2}:[0-9]{2}");
    auto routes = [&] { return std::regex_replace(plorin("-d -I"), clock, "T"); };
    const std::string routes_fresh = routes(), lists_fresh = plorin("-S -d");
    const std::vector<std::string> rec1 = route_records(1), rec2 = route_records(2);
    EXPECT_EQ(rec1, rec2);
    ASSERT_NE(routes_fresh.find("[1/17] via"), std::string::npos) << routes_fresh;

    send_set(c, st, 1, true, false);
    send_set(c, st, 2, true, false);
    // Deleted, with their heads still counted until the collection.
    const coprin6_edm_table_t gone = table();
    EXPECT_EQ(gone.current_prefix_count, 12u);
    EXPECT_EQ(routes().find("via"), std::string::npos);

    const std::vector<std::string> again1 = send_set(c, st, 1, false, false);
    const coprin6_edm_table_t t2 = table();
    const std::vector<std::string> again2 = send_set(c, st, 2, false, true);
    EXPECT_EQ(again1, fresh1);
    EXPECT_EQ(again2, fresh2);
    EXPECT_EQ(route_records(1), rec1);
    EXPECT_EQ(route_records(2), rec2);
    EXPECT_EQ(routes(), routes_fresh);
    EXPECT_EQ(plorin("-S -d"), lists_fresh);
    const coprin6_edm_table_t t3 = table();
    EXPECT_EQ(t3.current_prefix_count, 12u);
    EXPECT_EQ(t3.num_svdlcl_prefix + t3.num_svdrem_prefix, 12u);
    // The lists were saved and shared as by the first add of the set.
    auto &a = t1.pathlist_stats, &b = t0.pathlist_stats, &x = t2.pathlist_stats, &y = gone.pathlist_stats;
    EXPECT_EQ(x.num_pathlist_save_ops - y.num_pathlist_save_ops, a.num_pathlist_save_ops - b.num_pathlist_save_ops);
    EXPECT_EQ(x.num_pathlist_clone_ops - y.num_pathlist_clone_ops, a.num_pathlist_clone_ops - b.num_pathlist_clone_ops);
    EXPECT_EQ(x.num_shared_pathlist_search_hit - y.num_shared_pathlist_search_hit,
              a.num_shared_pathlist_search_hit - b.num_shared_pathlist_search_hit);
    EXPECT_EQ(x.num_cumulative_pathlist_creates - y.num_cumulative_pathlist_creates,
              a.num_cumulative_pathlist_creates - b.num_cumulative_pathlist_creates);
    EXPECT_EQ(t3.pathlist_stats.num_immutable_pathlists, t1.pathlist_stats.num_immutable_pathlists);
    EXPECT_EQ(t3.pathlist_stats.sum_of_all_refcounts, 12u);

    // Once collected nothing of the deleted routes is left to find.
    ASSERT_EQ(rib_scenario_collect(afi()), 0u);
    EXPECT_EQ(routes(), routes_fresh);
    EXPECT_EQ(route_records(1), rec1);
    EXPECT_EQ(table().current_prefix_count, 12u);
}

// Heads that also hold another producer's live route are not left empty
// by the delete: their routes are built path by path again, and the items
// around them still take the list, as when fresh.
TEST_P(RibReadd, HeadsWithAnotherProducersRouteInTheBatch)
{
    coprin_conn_p c = bind(), c2 = bind();
    const uint16_t st = reg(c, 3, "", 1), bgp = reg(c2, 4, "", 200);
    ASSERT_NE(st, 0xFFFF);
    ASSERT_NE(bgp, 0xFFFF);
    for (uint8_t s : {3, 4}) {
        a_.init(buf_, GetParam().table, bgp);
        for (uint8_t i : {1, 4}) {
            uint8_t p[16];
            prefix(s, i, p);
            ASSERT_EQ(a_.add_route(buf_, p, plen(), 0, 0), 1);
            addr nh = nexthop(afi(), 9);
            ASSERT_EQ(a_.add_path(buf_, 0, 0, nh.b, nullptr, 1, 0, 0), 1);
        }
        ASSERT_EQ(a_.send(c2, buf_, out_), BATCH_ALL_ACTIVE);
    }
    const std::vector<std::string> fresh3 = send_set(c, st, 3, false, false);
    const std::vector<std::string> fresh4 = send_set(c, st, 4, false, false);
    const std::regex clock("[0-9]{2}:[0-9]{2}:[0-9]{2}");
    auto routes = [&] { return std::regex_replace(plorin("-d -I"), clock, "T"); };
    const std::string routes_fresh = routes(), lists_fresh = plorin("-S -d");
    const std::vector<std::string> rec3 = route_records(3);
    EXPECT_EQ(route_records(4), rec3);
    send_set(c, st, 3, true, false);
    send_set(c, st, 4, true, false);
    EXPECT_EQ(send_set(c, st, 3, false, false), fresh3);
    EXPECT_EQ(send_set(c, st, 4, false, true), fresh4);
    EXPECT_EQ(route_records(3), rec3);
    EXPECT_EQ(route_records(4), rec3);
    EXPECT_EQ(routes(), routes_fresh);
    EXPECT_EQ(plorin("-S -d"), lists_fresh);
    EXPECT_EQ(table().pathlist_stats.sum_of_all_refcounts, 16u);
}

INSTANTIATE_TEST_SUITE_P(Families, RibReadd,
                         ::testing::Values(family{1, "coprin4", 0xE0000000u}, family{2, "coprin6", 0xE0800000u}),
                         [](const auto &i) { return std::string(i.param.prog); });
}  // namespace
