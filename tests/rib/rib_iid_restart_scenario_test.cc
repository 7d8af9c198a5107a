// IIDs kept across a restart of the IPv6 server: every IID given out has a
// checkpoint record, a freed one loses it, and a server killed and started
// again hands each context its old IID while new contexts get fresh ones.
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "coprin_batch_generic.h"
#include "coprin_batch_route.h"
#include "coprin_iid.h"
#include "rib_batch_records.h"
#include "rib_scenario_fixture.h"

namespace {
using namespace rib_scenario;

constexpr uint32_t k_iid_table = 0xE0803FFFu;
constexpr uint8_t k_local_iid = 25;

coprin_iid_req_t vpws(uint32_t evi)
{
    coprin_iid_req_t r{};
    r.kind = COPRIN_IID_CTX_EVPN_VPWS;
    r.u.evpn_vpws.evi = evi;
    r.u.evpn_vpws.type = 1;
    return r;
}

class RibIidRestart : public RibScenario {
protected:
    uint16_t local_iid(coprin_conn_p c)
    {
        rib_batch_proto_chain *ch = a_.proto_alloc(1);
        coprin_batch_proto_reg r{};
        r.name_id = k_local_iid;
        snprintf(r.instance, sizeof r.instance, "%s", "r1");
        r.tableid = k_iid_table;
        r.distance = 1;
        EXPECT_EQ(a_.add_proto(ch, &r), 1);
        coprin_batch_proto_result res[1];
        uint32_t n = 0;
        a_.proto_send(c, ch, res, 1, &n);
        a_.proto_free(ch);
        return n == 1 ? res[0].protoid : 0xFFFF;
    }
    // Allocates (or frees at once) the context's IID; the IID, 0 on a refusal.
    uint32_t request(coprin_conn_p c, uint16_t pid, const coprin_iid_req_t &req, bool free_it = false)
    {
        static const uint8_t any[16] = {};
        a_.init(buf_, k_iid_table, pid);
        EXPECT_EQ(coprin6_batch_buffer_init_route(buf_, any, 0), 1);
        EXPECT_EQ(free_it ? coprin6_batch_buffer_free_iid_req(buf_, &req, 1, 0) : coprin6_batch_buffer_add_iid_req(buf_, &req, 0),
                  1);
        EXPECT_EQ(coprin6_batch_buffer_add_route3(buf_), 1);
        a_.send(c, buf_, out_);
        uint8_t *r = a_.first_route(out_);
        if (!r || rib_batch_route_out_result(r) != 16)
            return 0;
        uint8_t alloc[192];
        uint64_t caller = 0;
        EXPECT_EQ(coprin_batch_route_out_get_iid_alloc(c, &r, alloc, &caller), 0u);
        uint32_t iid = 0;
        memcpy(&iid, alloc + 152, 4);
        return iid;
    }
};

TEST_P(RibIidRestart, ContextsGetTheirIidsBack)
{
    coprin_conn_p c = bind();
    uint16_t pid = local_iid(c);
    ASSERT_NE(pid, 0xFFFF);
    const uint32_t a = request(c, pid, vpws(1)), b = request(c, pid, vpws(2)), d = request(c, pid, vpws(3)),
                   f = request(c, pid, vpws(5));
    ASSERT_TRUE(a && b && d && f);
    ASSERT_EQ(request(c, pid, vpws(2), true), b);
    coprin_unbind(&conns_.back());
    conns_.pop_back();

    // Killed: nothing is written on the way out.
    ASSERT_GE(server_->stop(SIGKILL), 0);
    const std::string svc = root_->host("/dev/ip/coprin6");
    unlink(svc.c_str());
    server_ = std::make_unique<Proc>(std::vector<std::string>{tessa_test::bin_path(GetParam().prog)},
                                     std::map<std::string, std::string>{{"RIB_STARTUP_PERIOD_SECS", "1"}},
                                     root_->host("/server2.out"));
    ASSERT_TRUE(tessa_test::wait_for([&] { return access(svc.c_str(), F_OK) == 0; }))
        << tessa_test::stuck_report(server_->pid(), root_->host("/server2.out"));

    c = bind();
    pid = local_iid(c);
    ASSERT_NE(pid, 0xFFFF);
    // Asked in another order than before: each context its own IID.
    EXPECT_EQ(request(c, pid, vpws(3)), d) << tessa_test::read_file(root_->host("/server2.out"));
    EXPECT_EQ(request(c, pid, vpws(1)), a);
    const uint32_t e = request(c, pid, vpws(4));
    EXPECT_NE(e, 0u);
    EXPECT_NE(e, a);
    EXPECT_NE(e, d);
    EXPECT_NE(e, f);
}

INSTANTIATE_TEST_SUITE_P(Families, RibIidRestart, ::testing::Values(family{2, "coprin6", 0xE0800000u}),
                         [](const auto &i) { return std::string(i.param.prog); });
}  // namespace
