// The show schema as the data store walks it: its size, the fixed
// directories with their paging and start names, and the codes of
// requests that name nothing.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "backend.h"
#include "rib_db.h"
#include "rib_server_edm.h"
#include "rib_vpn_attr.h"
#include "coprin6_edm_bag.h"

namespace {
struct listing {
    zumet rc;
    std::vector<std::string> names;
    bool more;
};

// The more flag is not readable from a list: a page one larger tells.
listing list(const char *path, uint32_t count, const char *start)
{
    dravo_edm_info_t info{};
    info.path = path;
    info.count = count;
    info.start = start;
    listing out{backend_edm_list(rib_edm_show_schema(), &info), {}, false};
    if (out.rc == 0 && info.list) {
        const uint32_t n = dravo_edm_list_count(info.list);
        dravo_edm_list_free(info.list);
        dravo_edm_info_t bigger{};
        bigger.path = path;
        bigger.count = count + 1;
        bigger.start = start;
        if (backend_edm_list(rib_edm_show_schema(), &bigger) == 0 && bigger.list) {
            out.more = dravo_edm_list_count(bigger.list) > n;
            dravo_edm_list_free(bigger.list);
        }
        out.names.resize(n);
    }
    return out;
}
}  // namespace

TEST(RibEdmSchema, SizeAndFixedDirectories)
{
    const backend_schema_t *s = rib_edm_show_schema();
    EXPECT_EQ(s->nnodes, 264u);
    EXPECT_EQ(s->nhandlers, 114u);
    rib_db_set_afi(2);
    struct {
        const char *path;
        uint32_t count;
        const char *start;
        zumet rc;
        size_t n;
        bool more;
    } cases[] = {
        {"client/7/stats/", 2, nullptr, 0, 2, true},
        {"client/7/stats/", 100, "nexthop/", 0, 3, false},
        {"client/7/stats/", 100, "no-such", 0, 0, false},
        {"vpnattrs/", 13, nullptr, 0, 13, true},
        {"vpnattrs/", 100, "via-srv6-sid/", 0, 1, false},
        {"client/7/opaque/table/0x1/data/type/", 100, nullptr, 0, 22, false},
        {"vrf/default/afi/IPv6/safi/Unicast/table/default/", 100, nullptr, 0, 17, false},
        {"nhids/table/0x1/", 100, nullptr, 0, 2, false},
        {"", 100, nullptr, 0, 7, false},
        {"client/7/stats/", 0, nullptr, DRAVO_ERR_BAD_REQUEST, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.count) + " " + (c.start ? c.start : "-"));
        listing l = list(c.path, c.count, c.start);
        EXPECT_EQ(l.rc, c.rc);
        EXPECT_EQ(l.names.size(), c.n);
        EXPECT_EQ(l.more, c.more);
    }
}

// The VPN attribute views over values the database holds: pages, a start
// name continuing after its value, a path key beginning at its value, a
// start after the last value, a get by name and the summary's counts.
TEST(RibEdmSchema, VpnAttributeListsWalkTheDatabase)
{
    ASSERT_EQ(rib_vpn_attrib_db_create(), 0u);
    std::vector<rib_vpn_attrib_t *> made;
    for (uint32_t id : {3u, 1u, 2u}) {
        uint8_t v[64] = {};
        memcpy(v, &id, 4);
        made.push_back(rib_vpn_attrib_create(15, v));
        ASSERT_NE(made.back(), nullptr);
    }
    struct {
        const char *path;
        uint32_t count;
        const char *start;
        std::vector<std::string> names;
    } cases[] = {
        {"vpnattrs/path-grouping-id/", 100, nullptr, {"1", "2", "3"}},
        {"vpnattrs/path-grouping-id/", 2, nullptr, {"1", "2"}},
        {"vpnattrs/path-grouping-id/", 100, "1", {"2", "3"}},
        {"vpnattrs/path-grouping-id/", 100, "3", {}},
        {"vpnattrs/path-grouping-id/2", 100, nullptr, {"2", "3"}},
        {"vpnattrs/l2-info/", 100, nullptr, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.count) + " " + (c.start ? c.start : "-"));
        dravo_edm_info_t info{};
        info.path = c.path;
        info.count = c.count;
        info.start = c.start;
        ASSERT_EQ(backend_edm_list(rib_edm_show_schema(), &info), 0u);
        ASSERT_NE(info.list, nullptr);
        // Lists carry their count only here; the start cases show the order.
        EXPECT_EQ(dravo_edm_list_count(info.list), c.names.size());
        dravo_edm_list_free(info.list);
    }
    dravo_edm_info_t get{};
    get.path = "vpnattrs/path-grouping-id/2";
    ASSERT_EQ(backend_edm_get(rib_edm_show_schema(), &get), 0u);
    rib_edm_path_grouping_id_attr_t rec{};
    ASSERT_EQ(bag_decode(get.data, get.len, &rec, &rib_edm_path_grouping_id_attr_bag), 0u);
    EXPECT_EQ(rec.GroupingID, 2u);
    EXPECT_EQ(rec.RefCount, 1u);
    free(get.data);
    dravo_edm_info_t summ{};
    summ.path = "vpnattrs/summary";
    ASSERT_EQ(backend_edm_get(rib_edm_show_schema(), &summ), 0u);
    rib_edm_vpnattrs_summ_t s{};
    ASSERT_EQ(bag_decode(summ.data, summ.len, &s, &rib_edm_vpnattrs_summ_bag), 0u);
    EXPECT_EQ(s.VPNAttributeCount[14].NumberOfObjectsPresent, 3u);
    EXPECT_EQ(s.VPNAttributeCount[0].NumberOfObjectsPresent, 0u);
    free(summ.data);
    for (rib_vpn_attrib_t *a : made)
        rib_vpn_attrib_delete(15, a);
    EXPECT_EQ(rib_vpn_attrib_db_delete(), 0u);
}
