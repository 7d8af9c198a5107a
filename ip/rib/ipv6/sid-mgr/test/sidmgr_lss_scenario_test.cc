// Large SID stacks in a running coprin6 whose platform's head end pushes
// one carrier: a path whose stack needs more is split behind an IID of the
// internal "local-iid" protocol, paths with the same stack share that IID,
// and the IID goes back once the last of them is gone, also when a
// synchronous delete or the protocol's unregistration takes the path.
// Without the platform fact nothing is split.
#include <arpa/inet.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "coprin_batch_generic.h"
#include "coprin_generic_calls.h"
#include "coprin_requests.h"
#include "dravo.h"
#include "rib_scenario_fixture.h"
#include "rib_scenario_sid.h"

namespace {
using namespace rib_scenario;

constexpr uint8_t k_static = 3;

std::vector<uint8_t> a6(const char *t)
{
    std::vector<uint8_t> a(16, 0);
    EXPECT_EQ(inet_pton(AF_INET6, t, a.data()), 1) << t;
    return a;
}

class SidMgrLss : public RibScenario {
protected:
    std::string platform_facts() const override { return "srv6_headend_params=1\n"; }
    void SetUp() override
    {
        RibScenario::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(dravo_bind(&show_, "/oper/coprin-6/gl/iidmgr/gl/act/", DRAVO_BIND_OPTION_OPER), 0u);
    }
    void TearDown() override
    {
        if (show_)
            dravo_unbind(show_);
        RibScenario::TearDown();
    }
    // The IIDs in use, by prefix.
    std::vector<std::string> active_iids()
    {
        std::vector<std::string> v;
        dravo_list_t list = nullptr;
        uint32_t count = 0;
        if (dravo_list(show_, "iid_all-actv/", nullptr, &count, &list, 0) != 0)
            return v;
        const char *name;
        int32_t type;
        uint32_t len;
        while (dravo_list_next(list, &name, &type, &len) == 0)
            v.push_back(name);
        dravo_list_free(list);
        return v;
    }
    // One route of one path over fe80::1 carrying the list, or its delete.
    int send_route(coprin_conn_p c, uint16_t proto, const char *prefix, const std::vector<uint8_t> *sids)
    {
        auto p = a6(prefix), nh = a6("fe80::1");
        a_.init(buf_, GetParam().table, proto);
        EXPECT_EQ(a_.add_route(buf_, p.data(), 64, 1, sids ? 0 : 1), 1);
        if (sids) {
            EXPECT_EQ(coprin_batch_buffer_add_path_init(c, buf_, 0, nh.data(), 0, 0, 2, nullptr), 1);
            EXPECT_EQ(coprin_batch_buffer_path_set_srv6_sid_list(c, buf_, sids->data()), 1);
            EXPECT_EQ(coprin_batch_buffer_add_path_done(c, buf_), 1);
        }
        return a_.send(c, buf_, out_);
    }
    dravo_conn_t show_ = nullptr;
};

TEST_P(SidMgrLss, StacksBeyondTheHeadEndShareAnIidUntilTheLastGoes)
{
    coprin_conn_p c = bind();
    const uint16_t st = reg(c, k_static, "", 1);
    ASSERT_NE(st, 0xFFFF);
    // Seven micro-SIDs fill two carriers; three fit in one.
    const auto big = sid_list(2, 4, 7, 32, 16), small = sid_list(2, 4, 3, 32, 16);
    ASSERT_EQ(send_route(c, st, "2001:db8:1::", &big), BATCH_ALL_ACTIVE);
    std::vector<std::string> iids;
    ASSERT_TRUE(tessa_test::wait_for([&] { return (iids = active_iids()).size() == 1; }));
    // The IID's SID sits in the block of the stack's first SID.
    EXPECT_EQ(iids[0].rfind("fcbb:bb00:fffe:", 0), 0u) << iids[0];

    ASSERT_EQ(send_route(c, st, "2001:db8:2::", &big), BATCH_ALL_ACTIVE);
    ASSERT_EQ(send_route(c, st, "2001:db8:3::", &small), BATCH_ALL_ACTIVE);
    EXPECT_EQ(active_iids(), iids);

    ASSERT_EQ(send_route(c, st, "2001:db8:1::", nullptr), BATCH_ALL_ACTIVE);
    EXPECT_EQ(active_iids(), iids);
    ASSERT_EQ(send_route(c, st, "2001:db8:2::", nullptr), BATCH_ALL_ACTIVE);
    EXPECT_TRUE(tessa_test::wait_for([&] { return active_iids().empty(); })) << active_iids().size();

    // The same path sent again keeps its one split; a path told apart by
    // another long stack gets an IID of its own; the route's delete gives
    // both back.
    auto other = big;
    other[kSidListHdr + 13] = 0x7f;  // the first micro-SID
    ASSERT_EQ(send_route(c, st, "2001:db8:4::", &big), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(tessa_test::wait_for([&] { return active_iids().size() == 1; }));
    ASSERT_EQ(send_route(c, st, "2001:db8:4::", &big), BATCH_ALL_ACTIVE);
    EXPECT_EQ(active_iids().size(), 1u);
    ASSERT_EQ(send_route(c, st, "2001:db8:4::", &other), BATCH_ALL_ACTIVE);
    EXPECT_TRUE(tessa_test::wait_for([&] { return active_iids().size() == 2; })) << active_iids().size();
    ASSERT_EQ(send_route(c, st, "2001:db8:4::", nullptr), BATCH_ALL_ACTIVE);
    EXPECT_TRUE(tessa_test::wait_for([&] { return active_iids().empty(); })) << active_iids().size();
}

// Outside a batch the IID goes back as the path goes, not at the next
// batch.
TEST_P(SidMgrLss, TheIidGoesBackWithAPathTakenOutsideABatch)
{
    coprin_conn_p c = bind();
    const uint16_t st = reg(c, k_static, "", 1);
    ASSERT_NE(st, 0xFFFF);
    const auto big = sid_list(2, 4, 7, 32, 16);
    struct {
        const char *what;
        std::function<void()> take;
    } cases[] = {
        {"synchronous delete",
         [&] {
             auto p = a6("2001:db8:5::"), none = a6("::");
             uint8_t version = 0;
             zumet status = 1;
             coprin6_route_delete(c, st, GetParam().table, p.data(), 64, none.data(), 0, 0, &version, &status);
             EXPECT_EQ(status, 0u);
         }},
        {"unregistration", [&] { EXPECT_EQ(coprin_protocol_unregister(c, st, GetParam().table), 0u); }},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(send_route(c, st, "2001:db8:5::", &big), BATCH_ALL_ACTIVE);
        ASSERT_TRUE(tessa_test::wait_for([&] { return active_iids().size() == 1; }));
        k.take();
        EXPECT_TRUE(tessa_test::wait_for([&] { return active_iids().empty(); })) << active_iids().size();
    }
}

INSTANTIATE_TEST_SUITE_P(Family, SidMgrLss, ::testing::Values(family{2, "coprin6", 0xE0800000u}));

class SidMgrNoLss : public SidMgrLss {
protected:
    std::string platform_facts() const override { return ""; }
};

TEST_P(SidMgrNoLss, NothingIsSplitWithoutTheHeadEndFact)
{
    coprin_conn_p c = bind();
    const uint16_t st = reg(c, k_static, "", 1);
    ASSERT_NE(st, 0xFFFF);
    const auto big = sid_list(2, 4, 7, 32, 16);
    ASSERT_EQ(send_route(c, st, "2001:db8:1::", &big), BATCH_ALL_ACTIVE);
    EXPECT_TRUE(active_iids().empty());
}

INSTANTIATE_TEST_SUITE_P(Family, SidMgrNoLss, ::testing::Values(family{2, "coprin6", 0xE0800000u}));
}  // namespace
