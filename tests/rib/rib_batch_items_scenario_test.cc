// Route items the server refuses for want of a subsystem, and protocol
// purges by kind, against the real coprin6 and coprin4.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "coprin.h"
#include "coprin_batch.h"
#include "coprin_client.h"
#include "coprin_generic_calls.h"
#include "rib_scenario_fixture.h"
#include "tessa_test.h"

namespace {
using namespace rib_scenario;

class RibBatchItems : public RibScenario {
protected:
    void prefix(uint32_t i, uint8_t *b)
    {
        memset(b, 0, 16);
        if (GetParam().afi == 1) {
            b[0] = 10;
            b[1] = 77;
            b[2] = (uint8_t)i;
        } else {
            b[0] = 0x20;
            b[1] = 0x01;
            b[2] = 0x0d;
            b[3] = 0xb8;
            b[5] = (uint8_t)i;
        }
    }
    // One route with one path; the batch result, the route's state and
    // its path result in *route and *path.
    int send_route(coprin_conn_p c, uint16_t proto, uint32_t i, int32_t *route, int32_t *path)
    {
        uint8_t p[16], nh[16] = {};
        prefix(i, p);
        if (GetParam().afi == 1) {
            nh[0] = 192;
            nh[2] = 2;
            nh[3] = 1;
        } else {
            nh[0] = 0xfe;
            nh[1] = 0x80;
            nh[15] = 1;
        }
        a_.init(buf_, GetParam().table, proto);
        EXPECT_EQ(a_.add_route(buf_, p, GetParam().afi == 1 ? 24 : 48, 0, 0), 1);
        EXPECT_EQ(a_.add_path(buf_, 0, 0, nh, nullptr, 0, 0, 0), 1);
        int br = a_.send(c, buf_, out_);
        *route = *path = -100;
        uint8_t *r = a_.first_route(out_);
        if (r) {
            *route = rib_batch_route_out_result(r);
            if (uint8_t *pp = a_.first_path(r))
                *path = rib_batch_path_out_result(pp);
        }
        return br;
    }
    // 3 while the prober's route is the active one, 1 while another's is.
    int32_t probe(coprin_conn_p c, uint16_t proto, uint32_t i)
    {
        int32_t route, path;
        send_route(c, proto, i, &route, &path);
        return path;
    }
};

// A route of the local IID protocol without an IID request is refused
// (state 5): none of its paths is added.
TEST_P(RibBatchItems, IidRoutesWithoutARequestAreRefused)
{
    coprin_conn_p c = bind(), other = bind();
    uint16_t iid = reg(c, 25, "", 1, 0);
    uint16_t st = reg(other, 3, "", 200, 0);
    ASSERT_NE(iid, 0xFFFF);
    ASSERT_NE(st, 0xFFFF);
    int32_t route, path;
    EXPECT_NE(send_route(c, iid, 1, &route, &path), BATCH_ALL_ACTIVE);
    EXPECT_EQ(path, 4);
    EXPECT_EQ(route, 5);
    // Nothing of it reached the table: a far worse producer is active.
    EXPECT_EQ(probe(other, st, 1), 3);
}

// Purge of a protocol with a flag removes every client's stale routes of
// it; without a flag only the asking client's routes go.
TEST_P(RibBatchItems, PurgeByKind)
{
    coprin_conn_p a = bind(), b = bind(), prober = bind();
    uint16_t ospf = reg(a, 7, "", 5, 300);
    ASSERT_EQ(reg(b, 7, "", 5, 300), ospf);
    uint16_t st = reg(prober, 3, "", 200, 0);
    ASSERT_NE(ospf, 0xFFFF);
    int32_t route, path;
    ASSERT_EQ(send_route(a, ospf, 1, &route, &path), BATCH_ALL_ACTIVE);
    ASSERT_EQ(send_route(b, ospf, 2, &route, &path), BATCH_ALL_ACTIVE);
    ASSERT_EQ(probe(prober, st, 1), 1);
    ASSERT_EQ(probe(prober, st, 2), 1);
    // a goes; its route stays, stale, for its purge time.
    coprin_unbind(&conns_[0]);
    EXPECT_EQ(probe(prober, st, 1), 1);
    // The server handles a's close on its own time: purge until its route
    // is stale and goes (it stays stale for 300 s).
    EXPECT_TRUE(tessa_test::wait_for([&] {
        EXPECT_EQ(coprin_purge_protocol(b, ospf, GetParam().table, 1, 0), 0u);
        return probe(prober, st, 1) == 3;  // a's stale route is gone
    }));
    EXPECT_EQ(probe(prober, st, 2), 1);  // b's own route was not stale
    EXPECT_EQ(coprin_purge_protocol(b, ospf, GetParam().table, 0, 0), 0u);
    EXPECT_EQ(probe(prober, st, 2), 3);
    // A protocol the client never registered.
    EXPECT_EQ(coprin_purge_protocol(b, st, GetParam().table, 0, 0), 0x42d29600u);
}

INSTANTIATE_TEST_SUITE_P(Families, RibBatchItems,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });
}  // namespace
