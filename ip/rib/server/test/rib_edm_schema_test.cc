// The show schema as the data store walks it: its size, the fixed
// directories with their paging and start names, and the codes of
// requests that name nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend.h"
#include "rib_db.h"
#include "rib_server_edm.h"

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
    EXPECT_EQ(s->nnodes, 261u);
    EXPECT_EQ(s->nhandlers, 112u);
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
