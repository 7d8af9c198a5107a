// Which paths of a route are one path, through libcoprin against the real
// coprin6 and coprin4: a grouping id tells two paths to one next hop apart,
// paths with an interface index come first, a delete finds a path whatever
// its interface index.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "coprin.h"
#include "coprin_batch.h"
#include "coprin_batch_path.h"
#include "coprin_client.h"
#include "coprin_requests.h"
#include "coprin_route_generic.h"
#include "dravo_testsupport.h"
#include "rib_client_batch_buf.h"
#include "rib_scenario_family.h"
#include "tessa_test.h"

namespace {
using namespace rib_scenario;

// One test body drives either family through these pointers. PATH_API fills them by position, and
// intf and grouping have the same signature, so swapping those two would still compile and set the
// wrong attribute.
struct path_api {
    int (*init)(rib_batch_buffer *, const void *, const coprin_batch_path_params *);
    int (*done)(rib_batch_buffer *);
    int (*intf)(rib_batch_buffer *, uint32_t);
    int (*grouping)(rib_batch_buffer *, uint32_t);
    int (*delete2)(rib_batch_buffer *, const void *, uint32_t, uint32_t, uint32_t);
};
#define PATH_API(P)                                                                                          \
    path_api                                                                                                 \
    {                                                                                                        \
        P##_batch_buffer_add_path_init, P##_batch_buffer_add_path_done, P##_batch_buffer_path_set_intf_index, \
            P##_batch_buffer_path_set_grouping_id, P##_batch_buffer_delete_path2                             \
    }

// Paths vary in length, so the step is the current path's own size in bytes; plain p + 1 would
// land inside or past the next path.
const coprin_path *next_path(const coprin_path *p)
{
    return reinterpret_cast<const coprin_path *>(reinterpret_cast<const uint8_t *>(p) + COPRIN_PATH2_SIZE(p));
}

class RibPathIdentity : public RibFamilyScenario {
protected:
    void SetUp() override
    {
        RibFamilyScenario::SetUp();
        p_ = GetParam().afi == 1 ? PATH_API(coprin4) : PATH_API(coprin6);
    }
    uint32_t alen() const { return GetParam().afi == 1 ? 4 : 16; }
    // The route's paths as (next-hop last byte, grouping id, interface index).
    std::vector<std::vector<uint32_t>> paths(coprin_conn_p c, const std::vector<uint8_t> &pfx)
    {
        std::vector<std::vector<uint32_t>> v;
        int found = 0;
        coprin_route2 *r = nullptr;
        EXPECT_EQ(coprin_route_lookup2(c, GetParam().table, pfx.data(), plen(), 0, &found, &r), 0u);
        // A prefix that is not found gives an empty list, the same as a route without paths. free
        // accepts a null r.
        if (!found || !r) {
            free(r);
            return v;
        }
        const coprin_path *p = reinterpret_cast<const coprin_path *>(r->paths);
        for (int i = 0; i < r->path_count; i++, p = next_path(p)) {
            uint32_t grouping;
            // The id is copied out as four bytes, so the read does not depend on the field's
            // alignment.
            memcpy(&grouping, p->grouping_info, 4);
            v.push_back({p->nh_address[alen() - 1], grouping, p->ifindex_attr});
        }
        free(r);
        return v;
    }
    // Adds one path to the route last put in buf_. A grouping or intf of 0 leaves that attribute
    // unset; both must be set between init and done. Returns -1 if an earlier step fails,
    // otherwise what done returns, 1 being success.
    int add_path(const std::vector<uint8_t> &nh, uint32_t grouping, uint32_t intf)
    {
        coprin_batch_path_params prm{};
        if (p_.init(buf_, nh.data(), &prm) != 1)
            return -1;
        if (grouping && p_.grouping(buf_, grouping) != 1)
            return -1;
        if (intf && p_.intf(buf_, intf) != 1)
            return -1;
        return p_.done(buf_);
    }
    path_api p_{};
};

TEST_P(RibPathIdentity, GroupingIdAndInterfaceIndex)
{
    coprin_conn_p c = bind();
    uint16_t st = reg(c, 13, "1", 20);
    ASSERT_NE(st, 0xFFFF);
    auto pfx = addr("10.1.0.0", "2001:db8:1::");
    auto nh1 = addr("192.0.2.1", "fe80::1"), nh2 = addr("192.0.2.2", "fe80::2");

    a_.init(buf_, GetParam().table, st);
    ASSERT_EQ(a_.add_route(buf_, pfx.data(), plen(), 20, 0), 1);
    // Grouping 12 goes in before 11, and the path with an interface last of the distinct ones, so
    // the order expected below cannot come from the order of adding.
    ASSERT_EQ(add_path(nh1, 12, 0), 1);
    ASSERT_EQ(add_path(nh1, 11, 0), 1);
    ASSERT_EQ(add_path(nh2, 0, 7), 1);
    ASSERT_EQ(add_path(nh1, 11, 0), 1);  // the same path again
    EXPECT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
    // Four adds leave three paths: the repeated {1, 11, 0} merged, while 11 and 12 stayed apart
    // despite their shared next hop.
    EXPECT_EQ(paths(c, pfx), (std::vector<std::vector<uint32_t>>{{2, 0, 7}, {1, 11, 0}, {1, 12, 0}}));

    // A delete names no interface index and still finds the path.
    a_.init(buf_, GetParam().table, st);
    // The route is named again because the delete that follows applies to the prefix the buffer is
    // at.
    ASSERT_EQ(a_.add_route(buf_, pfx.data(), plen(), 20, 0), 1);
    ASSERT_EQ(p_.delete2(buf_, nh2.data(), 0, 0, 0), 1);
    EXPECT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
    // nh2 was added with interface 7 and is gone; both paths to nh1 are untouched.
    EXPECT_EQ(paths(c, pfx), (std::vector<std::vector<uint32_t>>{{1, 11, 0}, {1, 12, 0}}));
}

INSTANTIATE_TEST_SUITE_P(Families, RibPathIdentity,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });
}  // namespace
