// IIDs asked for by routes of a "local-iid" protocol through libcoprin:
// the route result's states, the route going under the IID prefix, one
// reference per client protocol, frees, and the IID updates a registered
// consumer receives.
#include <arpa/inet.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "coprin_fetch.h"
#include "coprin_batch_generic.h"
#include "coprin_batch_route.h"
#include "coprin_iid.h"
#include "coprin_srv6.h"
#include "bag.h"
#include "dravo.h"
#include "dravo_tuple.h"
#include "iidmgr_edm_bag.h"
#include "rib_batch_records.h"
#include "rib_scenario_events.h"
#include "rib_scenario_fixture.h"

namespace {
using namespace rib_scenario;

constexpr uint32_t k_iid_table = 0xE0803FFFu;
constexpr uint8_t k_local_iid = 25, k_static = 3;

coprin_iid_req_t vpws(uint32_t evi)
{
    coprin_iid_req_t r{};
    r.kind = COPRIN_IID_CTX_EVPN_VPWS;
    r.u.evpn_vpws.evi = evi;
    r.u.evpn_vpws.eth_tag = 7;
    r.u.evpn_vpws.type = 1;
    return r;
}
coprin_iid_req_t aft(uint64_t vrf, uint64_t id)
{
    coprin_iid_req_t r{};
    r.kind = COPRIN_IID_CTX_AFT_NHG;
    r.u.aft_nhg.vrf_id = vrf;
    r.u.aft_nhg.aft_id = id;
    return r;
}

struct iid_result {
    int32_t state = -100;
    uint32_t iid = 0;
    uint8_t addr[16] = {};
    uint8_t len = 0;
    uint64_t caller = 0;
    int32_t path = -100;  // the first path's result
};

// An IID update consumer on its own event loop.
struct iid_consumer {
    event_mgr_t *evm = nullptr;
    std::thread loop;
    coprin_conn_p conn = nullptr;
    std::atomic<int> pulses{0};
    std::mutex mu;
    struct update {
        uint32_t iid, op, kind, evi;
    };
    std::vector<update> seen;

    static int on_pulse(event_context_t *, void *arg)
    {
        static_cast<iid_consumer *>(arg)->pulses++;
        return 0;
    }
    static void on_iid(uint32_t, coprin_iid_update_t *u, uint32_t op, void *user)
    {
        auto *c = static_cast<iid_consumer *>(user);
        std::lock_guard<std::mutex> g(c->mu);
        c->seen.push_back({u->iid, op, u->req.kind, u->req.u.evpn_vpws.evi});
    }
    iid_consumer()
    {
        evm = event_manager_create(nullptr, 0, 0, 0);
        EXPECT_EQ(coprin_notify_afi(2, evm, 120, on_pulse, this), 0u);
        loop = event_loop(evm);
        EXPECT_GE(coprin_bind_mevm(2, evm, &conn), 0);
    }
    ~iid_consumer()
    {
        if (conn)
            coprin_unbind(&conn);
        coprin6_unnotify(evm);
        event_manager_stop(evm);
        loop.join();
        event_manager_destroy(evm);
    }
    template <class F>
    bool read_until(F done)
    {
        return tessa_test::wait_for([&] {
            if (pulses.load() > 0) {
                pulses = 0;
                EXPECT_EQ(coprin_fetch_update(conn, this, COPRIN_FETCH_IID, (void *)on_iid, COPRIN_FETCH_END), 0u);
            }
            std::lock_guard<std::mutex> g(mu);
            return done();
        });
    }
};

class RibIid : public RibScenario {
protected:
    bool v6() const { return GetParam().afi == 2; }
    uint16_t reg_in(coprin_conn_p c, uint32_t table, uint8_t name_id, const char *inst, uint32_t purge = 0)
    {
        rib_batch_proto_chain *ch = a_.proto_alloc(1);
        coprin_batch_proto_reg r{};
        r.name_id = name_id;
        snprintf(r.instance, sizeof r.instance, "%s", inst);
        r.tableid = table;
        r.distance = 1;
        r.purge_time = purge;
        EXPECT_EQ(a_.add_proto(ch, &r), 1);
        coprin_batch_proto_result res[1];
        uint32_t n = 0;
        a_.proto_send(c, ch, res, 1, &n);
        a_.proto_free(ch);
        return n == 1 ? res[0].protoid : 0xFFFF;
    }
    // One route of the protocol in the table: its request entry (none
    // when req is null), free or allocate, route flags and paths.
    iid_result send(coprin_conn_p c, uint32_t table, uint16_t pid, const coprin_iid_req_t *req, bool free_it = false,
                    uint32_t route_flags = 0, int npaths = 0, uint32_t immediate = 0, const uint8_t *pfx = nullptr)
    {
        static const uint8_t any[16] = {};
        a_.init(buf_, table, pid);
        EXPECT_EQ(coprin6_batch_buffer_init_route(buf_, pfx ? pfx : any, pfx ? 64 : 0), 1);
        if (route_flags) {
            EXPECT_EQ(coprin6_batch_buffer_route_set_fields(buf_, 1, route_flags, 0, 0, 0), 1);
        }
        if (req) {
            EXPECT_EQ(free_it ? coprin6_batch_buffer_free_iid_req(buf_, req, immediate, 0x1234)
                              : coprin6_batch_buffer_add_iid_req(buf_, req, 0x1234),
                      1);
        }
        EXPECT_EQ(coprin6_batch_buffer_add_route3(buf_), 1);
        for (int i = 0; i < npaths; i++) {
            addr nh = nexthop(2, (uint32_t)i);
            EXPECT_EQ(coprin6_batch_buffer_add_path(buf_, 0, 0, nh.b, nullptr, 0, 0, 0), 1);
        }
        a_.send(c, buf_, out_);
        iid_result res;
        uint8_t *r = a_.first_route(out_);
        if (!r)
            return res;
        res.state = rib_batch_route_out_result(r);
        memcpy(res.addr, r + 8, 16);
        res.len = r[1];
        uint8_t alloc[192];
        EXPECT_EQ(coprin_batch_route_out_get_iid_alloc(c, &r, alloc, &res.caller), 0u);
        memcpy(&res.iid, alloc + 152, 4);
        if (uint8_t *p = a_.first_path(r))
            res.path = rib_batch_path_out_result(p);
        return res;
    }
    iid_result send_v4(coprin_conn_p c, uint16_t pid)
    {
        a_.init(buf_, GetParam().table, pid);
        addr p = prefix_of(1, 3);
        EXPECT_EQ(a_.add_route(buf_, p.b, 24, 1, 0), 1);
        a_.send(c, buf_, out_);
        iid_result res;
        if (uint8_t *r = a_.first_route(out_))
            res.state = rib_batch_route_out_result(r);
        return res;
    }
};

// The states of single requests, case by case.
TEST_P(RibIid, RequestStates)
{
    coprin_conn_p c = bind();
    if (!v6()) {
        // No IID manager: a local-iid route without a request is refused
        // like on the IPv6 server, and IID update registrations are empty.
        uint16_t pid = reg_in(c, GetParam().table, k_local_iid, "i1");
        ASSERT_NE(pid, 0xFFFF);
        EXPECT_EQ(send_v4(c, pid).state, 5);
        uint32_t n = 0;
        ASSERT_EQ(coprin_redist_batch_init(c, 21), 0u);
        EXPECT_EQ(coprin_batch_register_as_iid_update_consumer(c, 1, 1), 0u);
        EXPECT_EQ(coprin_redist_batch_finish(c, &n), 0u);
        coprin_redist_batch_free(c);
        return;
    }
    const uint16_t iid = reg_in(c, k_iid_table, k_local_iid, "i1");
    const uint16_t stat = reg_in(c, k_iid_table, k_static, "");
    ASSERT_NE(iid, 0xFFFF);
    ASSERT_NE(stat, 0xFFFF);
    coprin_iid_req_t none{}, bad = vpws(1), v1 = vpws(1);
    bad.kind = 7;
    uint8_t pfx[16] = {0x20, 0x01, 0x0d, 0xb8};

    // Another protocol: a request of context 0 is no request, its route
    // goes in; any other is refused and the route stays out.
    iid_result r = send(c, k_iid_table, stat, &none, false, 0, 1, 0, pfx);
    EXPECT_EQ(r.path, 3);
    r = send(c, k_iid_table, stat, &v1, false, 0, 1, 0, pfx);
    EXPECT_EQ(r.state, 18);
    EXPECT_EQ(r.path, 4);

    struct {
        const char *what;
        const coprin_iid_req_t *req;
        int32_t state;
    } refused[] = {
        {"local-iid without a request", nullptr, 5},
        {"context 0", &none, 5},
        {"unknown context", &bad, 19},
    };
    for (const auto &x : refused)
        EXPECT_EQ(send(c, k_iid_table, iid, x.req).state, x.state) << x.what;

    // An allocation: the route goes under ::ffff:<IID>/128, the caller's
    // value comes back.
    r = send(c, k_iid_table, iid, &v1);
    ASSERT_EQ(r.state, 16);
    EXPECT_EQ(r.iid >> 24, 0x0Au);
    EXPECT_EQ(r.len, 128u);
    const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    EXPECT_EQ(memcmp(r.addr, mapped, 12), 0);
    EXPECT_EQ((uint32_t)(r.addr[12] << 24 | r.addr[13] << 16 | r.addr[14] << 8 | r.addr[15]), r.iid);
    EXPECT_EQ(r.caller, 0x1234u);
    const uint32_t first = r.iid;
    // Asked again by the same client protocol: the same IID, still one hold.
    EXPECT_EQ(send(c, k_iid_table, iid, &v1).iid, first);
    // A free of a route with paths is refused and touches nothing.
    r = send(c, k_iid_table, iid, &v1, true, 0, 1);
    EXPECT_EQ(r.state, 15);
    EXPECT_EQ(send(c, k_iid_table, iid, &v1).iid, first);
    // Freed at once: the one hold goes and the IID with it.
    EXPECT_EQ(send(c, k_iid_table, iid, &v1, true, 0, 0, 1).state, 16);
    EXPECT_EQ(send(c, k_iid_table, iid, &v1, true, 0, 0, 1).state, 20);
    // An unknown AFT group freed with route flag 0x20 goes by the prefix
    // its context names.
    coprin_iid_req_t g = aft(0x60000000u, 0x42);
    EXPECT_EQ(send(c, k_iid_table, iid, &g, true).state, 20);
    r = send(c, k_iid_table, iid, &g, true, 0x20);
    EXPECT_EQ(r.state, 16);
    // The AFT form of the client library's prefix of that context.
    coprin_iid_ctx gctx{};
    memcpy(&gctx, &g, sizeof gctx);
    coprin_iid_prefix want{};
    ASSERT_EQ(coprin_iid_get_prefix_from_iid(2, 0, &gctx, &want), 0u);
    EXPECT_EQ(want.addr[3], 2u);
    EXPECT_EQ(memcmp(r.addr, want.addr, 16), 0);
    EXPECT_EQ(r.len, 128u);
}

// A client holding an IID through two local-iid instances keeps one hold
// per instance: each allocates, and each free lets go of its own.
TEST_P(RibIid, TwoInstancesOfOneClientHoldTheSameIid)
{
    if (!v6())
        GTEST_SKIP() << "the IPv4 server has no IID manager";
    coprin_conn_p c = bind();
    const uint16_t a = reg_in(c, k_iid_table, k_local_iid, "a"), b = reg_in(c, k_iid_table, k_local_iid, "b");
    ASSERT_NE(a, 0xFFFF);
    ASSERT_NE(b, 0xFFFF);
    coprin_iid_req_t v = vpws(9);
    iid_result ra = send(c, k_iid_table, a, &v);
    iid_result rb = send(c, k_iid_table, b, &v);
    ASSERT_EQ(ra.state, 16);
    ASSERT_EQ(rb.state, 16);
    EXPECT_EQ(rb.iid, ra.iid);
    EXPECT_EQ(send(c, k_iid_table, a, &v, true, 0, 0, 1).state, 16);
    // b still holds it: a new allocation by a finds the same IID.
    EXPECT_EQ(send(c, k_iid_table, a, &v).iid, ra.iid);
    EXPECT_EQ(send(c, k_iid_table, a, &v, true, 0, 0, 1).state, 16);
    EXPECT_EQ(send(c, k_iid_table, b, &v, true, 0, 0, 1).state, 16);
    EXPECT_EQ(send(c, k_iid_table, b, &v, true, 0, 0, 1).state, 20);
}

// A consumer registered for IID updates gets a record for each IID set
// and, once the IID is gone, its delete.
TEST_P(RibIid, RegisteredConsumerReceivesSetsAndDeletes)
{
    if (!v6())
        GTEST_SKIP() << "the IPv4 server has no IID manager";
    coprin_conn_p p = bind();
    const uint16_t pid = reg_in(p, k_iid_table, k_local_iid, "i1");
    ASSERT_NE(pid, 0xFFFF);
    coprin_iid_req_t v = vpws(21);
    const iid_result r = send(p, k_iid_table, pid, &v);
    ASSERT_EQ(r.state, 16);

    iid_consumer c;
    uint32_t n = 0;
    ASSERT_EQ(coprin6_redist_batch_init2(c.conn, COPRIN_UPDATE_MODE_ROUTE2, 0x2), 0u);
    ASSERT_EQ(coprin6_redist_batch_register(c.conn, 1, k_iid_table, COPRIN_UPDATE_MODE_ROUTE2, 0, 0, &n), 0u);
    ASSERT_EQ(coprin6_redist_batch_finish(c.conn, &n), 0u);
    coprin6_redist_batch_free(c.conn);
    ASSERT_EQ(coprin_redist_batch_init(c.conn, 21), 0u);
    ASSERT_EQ(coprin_batch_register_as_iid_update_consumer(c.conn, 1, 1), 0u);
    ASSERT_EQ(coprin_redist_batch_finish(c.conn, &n), 0u);
    coprin_redist_batch_free(c.conn);
    auto has = [&](uint32_t op) {
        for (const auto &u : c.seen)
            if (u.iid == r.iid && u.op == op && u.kind == COPRIN_IID_CTX_EVPN_VPWS && u.evi == 21)
                return true;
        return false;
    };
    ASSERT_TRUE(c.read_until([&] { return has(0); }));
    EXPECT_FALSE(has(1));
    EXPECT_EQ(send(p, k_iid_table, pid, &v, true, 0, 0, 1).state, 16);
    EXPECT_TRUE(c.read_until([&] { return has(1); }));
}

// A client that closes with a restart time leaves its holds stale: they
// go when its protocol's purge time runs out, and with no hold time the
// IID goes with them.
TEST_P(RibIid, StaleHoldsOfAClosedClientAreSwept)
{
    if (!v6())
        GTEST_SKIP() << "the IPv4 server has no IID manager";
    dravo_conn_t cfg = nullptr;
    ASSERT_EQ(dravo_bind(&cfg, "/cfg/gl/iidmgr/", DRAVO_BIND_OPTION_DEFAULT), 0u);
    uint32_t zero = 0;
    ASSERT_EQ(dravo_item_set(cfg, "ord_0/iid/holdtime", DRAVO_ITEM_DATATYPE_UINT32, &zero, 4, 0), 0u);
    dravo_unbind(cfg);
    iid_consumer c;
    coprin_conn_p p = bind();
    const uint16_t pid = reg_in(p, k_iid_table, k_local_iid, "i1", 1);
    ASSERT_NE(pid, 0xFFFF);
    coprin_iid_req_t v = vpws(33);
    const iid_result r = send(p, k_iid_table, pid, &v);
    ASSERT_EQ(r.state, 16);
    uint32_t n = 0;
    ASSERT_EQ(coprin6_redist_batch_init2(c.conn, COPRIN_UPDATE_MODE_ROUTE2, 0x2), 0u);
    ASSERT_EQ(coprin6_redist_batch_register(c.conn, 1, k_iid_table, COPRIN_UPDATE_MODE_ROUTE2, 0, 0, &n), 0u);
    ASSERT_EQ(coprin6_redist_batch_finish(c.conn, &n), 0u);
    coprin6_redist_batch_free(c.conn);
    ASSERT_EQ(coprin_redist_batch_init(c.conn, 21), 0u);
    ASSERT_EQ(coprin_batch_register_as_iid_update_consumer(c.conn, 1, 1), 0u);
    ASSERT_EQ(coprin_redist_batch_finish(c.conn, &n), 0u);
    coprin_redist_batch_free(c.conn);
    auto has = [&](uint32_t op) {
        for (const auto &u : c.seen)
            if (u.iid == r.iid && u.op == op)
                return true;
        return false;
    };
    ASSERT_TRUE(c.read_until([&] { return has(0); }));
    coprin_unbind(&conns_.back());
    EXPECT_TRUE(c.read_until([&] { return has(1); }));
}

// The IID manager's show data: the manager record, an entry by its
// prefix with its owner, and a zombie only in the views that show them.
TEST_P(RibIid, ShowDataListsEntriesInTheirViews)
{
    dravo_conn_t show = nullptr;
    ASSERT_EQ(dravo_bind(&show, "/oper/coprin-6/gl/iidmgr/gl/act/", DRAVO_BIND_OPTION_OPER), 0u);
    auto names = [&](const char *path) {
        std::vector<std::string> v;
        dravo_list_t list = nullptr;
        uint32_t count = 0;
        if (dravo_list(show, path, nullptr, &count, &list, 0) != 0)
            return v;
        const char *name;
        int32_t type;
        uint32_t len;
        while (dravo_list_next(list, &name, &type, &len) == 0)
            v.push_back(name);
        dravo_list_free(list);
        return v;
    };
    auto get = [&](const std::string &path, void *rec, const bag_desc_t *d) {
        int32_t type = 0;
        void *buf = nullptr;
        uint32_t len = 0;
        zumet rc = dravo_item_get(show, path.c_str(), &type, &buf, &len, 0);
        if (rc == 0) {
            EXPECT_EQ(bag_decode(buf, len, rec, d), 0u);
        }
        free(buf);
        return rc;
    };
    if (!v6()) {
        // Nothing serves the root: the IPv4 server has no IID manager.
        iidmgr_info_t m{};
        EXPECT_NE(get("mgr", &m, &iidmgr_info_bag), 0u);
        dravo_unbind(show);
        return;
    }
    coprin_conn_p c = bind();
    const uint16_t pid = reg_in(c, k_iid_table, k_local_iid, "i1");
    ASSERT_NE(pid, 0xFFFF);
    coprin_iid_req_t a = vpws(41), b = vpws(42);
    const iid_result ra = send(c, k_iid_table, pid, &a), rb = send(c, k_iid_table, pid, &b);
    ASSERT_EQ(ra.state, 16);
    ASSERT_EQ(rb.state, 16);
    // b is released with the default hold time: a zombie.
    ASSERT_EQ(send(c, k_iid_table, pid, &b, true).state, 16);
    char an[64], bn[64];
    inet_ntop(AF_INET6, ra.addr, an, sizeof an);
    inet_ntop(AF_INET6, rb.addr, bn, sizeof bn);
    using V = std::vector<std::string>;
    EXPECT_EQ(names(""), (V{"iid/", "iid_all/", "iid_all-actv/", "iid_all-stale/", "mgr"}));
    EXPECT_EQ(names("iid_all/"), (V{an, bn}));
    EXPECT_EQ(names("iid_all-actv/"), (V{an}));
    EXPECT_EQ(names("iid_all-stale/"), (V{bn}));
    EXPECT_EQ(names("iid/"), (V{std::string(an) + "/"}));

    iidmgr_info_t m{};
    ASSERT_EQ(get("mgr", &m, &iidmgr_info_bag), 0u);
    EXPECT_EQ(m.InternalIDMgrSummary.ProdID, 10u);
    EXPECT_EQ(m.InternalIDMgrSummary.ProdInternalIDCount, 1u);
    EXPECT_EQ(m.InternalIDMgrSummary.ProdStaleInternalIDCount, 1u);
    // Both entries, the zombie too, keep their checkpoint records.
    EXPECT_EQ(m.InternalIDMgrSummary.ProdCheckpointObjectCount, 2u);
    EXPECT_EQ(m.InternalIDMgrSummary.InternalIDsOutOfResourceSummary.OORYellowFreeInternalIDThreshold, 7865u);
    EXPECT_EQ(m.InternalIDMgrSummary.InternalIDsOutOfResourceSummary.OORGreenFreeInternalIDThreshold, 13108u);
    EXPECT_EQ(m.PlatformCapabilities.InternalIDHoldtimeMins, 3u);
    EXPECT_FALSE(m.InternalIDMgrParams.IsInternalIDHoldtimeConfigured);
    bag_free_indirections(&m, &iidmgr_info_bag);

    iidmgr_iid_info_t r{};
    ASSERT_EQ(get(std::string("iid/") + an + "/info", &r, &iidmgr_iid_info_bag), 0u);
    EXPECT_EQ(r.InternalID, ra.iid);
    EXPECT_EQ(memcmp(r.IID, ra.addr, 16), 0);
    EXPECT_EQ(r.State, 1u);
    EXPECT_EQ(r.ReferenceCount, 1u);
    EXPECT_EQ(r.InternalIDTableID, k_iid_table);
    EXPECT_EQ(r.InternalIDContext.Key.value.disc, COPRIN_IID_CTX_EVPN_VPWS);
    EXPECT_EQ(r.InternalIDContext.Key.value.u.EVPN_VPWS.EVI, 41u);
    ASSERT_EQ(r.OwnerList.count, 1u);
    EXPECT_STREQ(r.OwnerList.data[0].Owner, "i1");
    EXPECT_EQ(r.OwnerList.data[0].ProtoID, pid);
    bag_free_indirections(&r, &iidmgr_iid_info_bag);
    iidmgr_iid_info_t z{};
    EXPECT_NE(get(std::string("iid/") + bn + "/info", &z, &iidmgr_iid_info_bag), 0u);
    EXPECT_NE(get(std::string("iid_all-actv/") + bn, &z, &iidmgr_iid_info_bag), 0u);
    ASSERT_EQ(get(std::string("iid_all-stale/") + bn, &z, &iidmgr_iid_info_bag), 0u);
    EXPECT_EQ(z.State, 2u);
    EXPECT_EQ(z.OwnerList.count, 0u);
    bag_free_indirections(&z, &iidmgr_iid_info_bag);
    dravo_unbind(show);
}

// Listings page in IID order, directories named with their final "/" and
// listed as such; a record reads the same, byte for byte, by a get under
// each view that shows it and in a datalist.
TEST_P(RibIid, ShowPagesAndRecordsAgreeAcrossViews)
{
    if (!v6())
        return;  // the IPv4 server has no IID manager
    dravo_conn_t show = nullptr;
    ASSERT_EQ(dravo_bind(&show, "/oper/coprin-6/gl/iidmgr/gl/act/", DRAVO_BIND_OPTION_OPER), 0u);
    coprin_conn_p c = bind();
    const uint16_t pid = reg_in(c, k_iid_table, k_local_iid, "i2");
    ASSERT_NE(pid, 0xFFFF);
    coprin_iid_req_t q[3] = {vpws(61), vpws(62), vpws(63)};
    std::string n[3];
    for (int i = 0; i < 3; i++) {
        const iid_result r = send(c, k_iid_table, pid, &q[i]);
        ASSERT_EQ(r.state, 16);
        char a[64];
        inet_ntop(AF_INET6, r.addr, a, sizeof a);
        n[i] = a;
    }
    ASSERT_EQ(send(c, k_iid_table, pid, &q[1], true).state, 16);  // a zombie
    using E = std::vector<std::pair<std::string, int32_t>>;
    const int32_t bag = DRAVO_ITEM_DATATYPE_BAG;
    struct row {
        std::string path;
        uint32_t count;
        std::string start;
        E want;
        uint32_t more;
    } rows[] = {
        {"", 100, "", {{"iid/", 0}, {"iid_all/", 0}, {"iid_all-actv/", 0}, {"iid_all-stale/", 0}, {"mgr", bag}}, 0},
        {"iid_all/", 100, "", {{n[0], bag}, {n[1], bag}, {n[2], bag}}, 0},
        {"iid_all/", 1, "", {{n[0], bag}}, 1},
        {"iid_all/", 1, n[0], {{n[1], bag}}, 1},
        {"iid_all/", 2, n[0], {{n[1], bag}, {n[2], bag}}, 0},
        {"iid_all/", 100, "::ffff:1.2.3.4", {}, 0},  // a start that names nothing
        {"iid_all-actv/", 1, n[0], {{n[2], bag}}, 0},
        {"iid_all-stale/", 100, "", {{n[1], bag}}, 0},
        {"iid/", 100, "", {{n[0] + "/", 0}, {n[2] + "/", 0}}, 0},
        {"iid/", 1, n[0] + "/", {{n[2] + "/", 0}}, 0},
        {"iid/" + n[0] + "/", 100, "", {{"info", bag}}, 0},
    };
    for (const row &r : rows) {
        dravo_list_t list = nullptr;
        uint32_t more = 9;
        ASSERT_EQ(dravo_list_page(show, r.path.c_str(), r.start.c_str(), r.count, &list, &more, 0), 0u)
            << r.path << " " << r.start;
        E got;
        const char *name;
        int32_t type;
        uint32_t len;
        while (dravo_list_next(list, &name, &type, &len) == 0)
            got.emplace_back(name, type);
        dravo_list_free(list);
        EXPECT_EQ(got, r.want) << r.path << " " << r.start;
        EXPECT_EQ(more, r.more) << r.path << " " << r.start;
    }
    // Nothing below a zombie, and no records where only names live.
    for (const char *p : {"iid/", "", "iid/x/"}) {
        dravo_datalist_t dl = nullptr;
        uint32_t count = 0;
        if (dravo_datalist(show, p, nullptr, &count, &dl, 0) == 0) {
            EXPECT_EQ(count, 0u) << p;
            dravo_datalist_free(dl);
        }
    }
    dravo_list_t none = nullptr;
    uint32_t more = 0;
    EXPECT_NE(dravo_list_page(show, ("iid/" + n[1] + "/").c_str(), "", 100, &none, &more, 0), 0u);

    // The record, its age (which moves between reads) aside, in bytes.
    auto canon = [](const void *buf, uint32_t len) {
        iidmgr_iid_info_t r{};
        EXPECT_EQ(bag_decode(buf, len, &r, &iidmgr_iid_info_bag), 0u);
        r.CreateTimestamp.AgeInNanoSeconds = 0;
        void *out = nullptr;
        uint32_t olen = 0;
        EXPECT_EQ(bag_encode(&out, &olen, &r, &iidmgr_iid_info_bag), 0u);
        std::string bytes(static_cast<const char *>(out), olen);
        free(out);
        bag_free_indirections(&r, &iidmgr_iid_info_bag);
        return bytes;
    };
    auto get = [&](const std::string &path) {
        int32_t type = 0;
        void *buf = nullptr;
        uint32_t len = 0;
        if (dravo_item_get(show, path.c_str(), &type, &buf, &len, 0) != 0)
            return std::string();
        std::string b = canon(buf, len);
        free(buf);
        return b;
    };
    dravo_datalist_t dl = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(dravo_datalist(show, "iid_all/", nullptr, &count, &dl, 0), 0u);
    EXPECT_EQ(count, 3u);
    const char *name;
    int32_t type;
    const void *data;
    uint32_t len, word;
    int seen = 0;
    while (dravo_datalist_next(dl, &name, &type, &data, &len, &word) == 0) {
        const std::string rec = canon(data, len);
        ASSERT_FALSE(rec.empty());
        EXPECT_EQ(get(std::string("iid_all/") + name), rec) << name;
        const bool zombie = name == n[1];
        EXPECT_EQ(get(std::string(zombie ? "iid_all-stale/" : "iid_all-actv/") + name), rec) << name;
        EXPECT_EQ(get(std::string(zombie ? "iid_all-actv/" : "iid_all-stale/") + name), "") << name;
        EXPECT_EQ(get(std::string("iid/") + name + "/info"), zombie ? "" : rec) << name;
        seen++;
    }
    dravo_datalist_free(dl);
    EXPECT_EQ(seen, 3);
    dravo_unbind(show);
}

// IIDs live on in checkpoint records: a server killed and started again
// has every one back with its old value, held by no one until its clients
// ask again.
TEST_P(RibIid, IidsComeBackAfterARestart)
{
    if (!v6())
        return;  // the IPv4 server has no IID manager
    coprin_conn_p c = bind();
    const uint16_t pid = reg_in(c, k_iid_table, k_local_iid, "i1");
    ASSERT_NE(pid, 0xFFFF);
    coprin_iid_req_t a = vpws(51), b = vpws(52);
    const iid_result ra = send(c, k_iid_table, pid, &a), rb = send(c, k_iid_table, pid, &b);
    ASSERT_EQ(ra.state, 16);
    ASSERT_EQ(rb.state, 16);
    server_->stop(SIGKILL);
    const std::string svc = root_->host("/dev/ip/coprin6");
    ASSERT_EQ(unlink(svc.c_str()), 0);
    server_ = std::make_unique<tessa_test::Proc>(std::vector<std::string>{tessa_test::bin_path(GetParam().prog)},
                                                 std::map<std::string, std::string>{{"RIB_STARTUP_PERIOD_SECS", "1"}},
                                                 root_->host("/server.out"));
    ASSERT_TRUE(tessa_test::wait_for([&] { return access(svc.c_str(), F_OK) == 0; }))
        << tessa_test::read_file(root_->host("/server.out"));
    dravo_conn_t show = nullptr;
    ASSERT_EQ(dravo_bind(&show, "/oper/coprin-6/gl/iidmgr/gl/act/", DRAVO_BIND_OPTION_OPER), 0u);
    for (const iid_result *r : {&ra, &rb}) {
        char name[64];
        inet_ntop(AF_INET6, r->addr, name, sizeof name);
        iidmgr_iid_info_t z{};
        int32_t type = 0;
        void *buf = nullptr;
        uint32_t len = 0;
        EXPECT_TRUE(tessa_test::wait_for([&] {
            free(buf);
            buf = nullptr;
            return dravo_item_get(show, (std::string("iid_all/") + name).c_str(), &type, &buf, &len, 0) == 0;
        })) << name << tessa_test::read_file(root_->host("/server.out"));
        if (!buf)
            continue;
        ASSERT_EQ(bag_decode(buf, len, &z, &iidmgr_iid_info_bag), 0u);
        free(buf);
        EXPECT_EQ(z.InternalID, r->iid) << name;
        EXPECT_EQ(z.ReferenceCount, 0u) << name;
        EXPECT_EQ(z.OwnerList.count, 0u) << name;
        bag_free_indirections(&z, &iidmgr_iid_info_bag);
    }
    dravo_unbind(show);
}

// A table whose maximum is lowered to 3 turns red with its last IID given:
// allocations get state 22 until more than its green threshold (1) is
// free again; 0 restores the default maximum and thresholds.
TEST_P(RibIid, AllocationsOfARedTableAreRefused)
{
    if (!v6())
        return;  // the IPv4 server has no IID manager
    dravo_conn_t act = nullptr, show = nullptr;
    ASSERT_EQ(dravo_bind(&act, "/action/iidmgr/gl/", DRAVO_BIND_OPTION_OPER), 0u);
    ASSERT_EQ(dravo_bind(&show, "/oper/coprin-6/gl/iidmgr/gl/act/", DRAVO_BIND_OPTION_OPER), 0u);
    auto oor = [&] {
        iidmgr_info_t m{};
        int32_t type = 0;
        void *buf = nullptr;
        uint32_t len = 0;
        if (dravo_item_get(show, "mgr", &type, &buf, &len, 0) == 0) {
            EXPECT_EQ(bag_decode(buf, len, &m, &iidmgr_info_bag), 0u);
        }
        free(buf);
        iid_oor_summary_t o = m.InternalIDMgrSummary.InternalIDsOutOfResourceSummary;
        bag_free_indirections(&m, &iidmgr_info_bag);
        return o;
    };
    uint32_t max = 3;
    ASSERT_EQ(dravo_item_set(act, "test/maxiids", DRAVO_ITEM_DATATYPE_UINT32, &max, 4, 0), 0u);
    EXPECT_EQ(oor().OORYellowFreeInternalIDThreshold, 1u);
    EXPECT_EQ(oor().OORGreenFreeInternalIDThreshold, 1u);
    coprin_conn_p c = bind();
    const uint16_t pid = reg_in(c, k_iid_table, k_local_iid, "i1");
    ASSERT_NE(pid, 0xFFFF);
    coprin_iid_req_t ctx[4] = {vpws(61), vpws(62), vpws(63), vpws(64)};
    struct {
        const char *what;
        int ctx;
        bool free_it;
        int32_t state;
        uint32_t oor;  // the table's state after
    } const steps[] = {
        {"first of three", 0, false, 16, 0},
        {"second: one free, yellow", 1, false, 16, 1},
        {"last: none free, red", 2, false, 16, 2},
        {"a fourth while red", 3, false, 22, 2},
        {"one freed", 0, true, 16, 2},
        {"red until more than 1 is free", 3, false, 22, 2},
        {"two free: green", 1, true, 16, 0},
        {"given again: one free, yellow", 3, false, 16, 1},
    };
    for (const auto &k : steps) {
        EXPECT_EQ(send(c, k_iid_table, pid, &ctx[k.ctx], k.free_it, 0, 0, 1).state, k.state) << k.what;
        EXPECT_EQ(oor().OutOfResourcesState, k.oor) << k.what;
    }
    max = 0;
    ASSERT_EQ(dravo_item_set(act, "test/maxiids", DRAVO_ITEM_DATATYPE_UINT32, &max, 4, 0), 0u);
    const iid_oor_summary_t o = oor();
    EXPECT_EQ(o.OutOfResourcesState, 0u);
    EXPECT_EQ(o.OORYellowFreeInternalIDThreshold, 7865u);
    EXPECT_EQ(o.OORGreenFreeInternalIDThreshold, 13108u);
    EXPECT_EQ(send(c, k_iid_table, pid, &ctx[0]).state, 16);
    dravo_unbind(show);
    dravo_unbind(act);
}

// An IID whose route head its table refuses (the table is at its prefix
// limit): state 13, and the reference the request took is given back.
TEST_P(RibIid, AllocationWhoseRouteHeadIsRefused)
{
    if (!v6())
        return;  // the IPv4 server has no IID manager
    const uint32_t table = GetParam().table;
    coprin_conn_p c = bind();
    const uint16_t st = reg_in(c, table, k_static, ""), pid = reg_in(c, table, k_local_iid, "i1");
    ASSERT_NE(st, 0xFFFF);
    ASSERT_NE(pid, 0xFFFF);
    uint8_t pfx[16] = {0x20, 0x01, 0x0d, 0xb8};
    coprin_iid_req_t none{};
    ASSERT_EQ(send(c, table, st, &none, false, 0, 1, 0, pfx).path, 3);
    dravo_conn_t welk = nullptr;
    ASSERT_EQ(dravo_bind(&welk, "/cfg/gl/welk/", DRAVO_BIND_OPTION_DEFAULT), 0u);
    void *v = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(tuple_pack(&v, &len, "%d%d", 1, 0), 0u);
    ASSERT_EQ(dravo_item_set(welk, "afi_safi/ord_z/afi_safi/0x2/0x1/default/ord_e/rib/table-prefix-limit",
                             DRAVO_ITEM_DATATYPE_TUPLE, v, len, 0),
              0u);
    free(v);
    // Once the limit is in force a new IID prefix gets no route head.
    uint32_t evi = 200;
    iid_result r;
    ASSERT_TRUE(tessa_test::wait_for([&] {
        coprin_iid_req_t q = vpws(evi++);
        r = send(c, table, pid, &q);
        return r.state != 16;
    }));
    EXPECT_EQ(r.state, 13);
    // Nothing holds the IID: a free finds none.
    coprin_iid_req_t last = vpws(evi - 1);
    EXPECT_EQ(send(c, table, pid, &last, true, 0, 0, 1).state, 20);
    ASSERT_EQ(dravo_item_delete(welk, "afi_safi/ord_z/afi_safi/0x2/0x1/default/ord_e/rib/table-prefix-limit", 0), 0u);
    dravo_unbind(welk);
    EXPECT_TRUE(tessa_test::wait_for([&] { return send(c, table, pid, &last).state == 16; }));
}

// A client that closes with a restart time leaves its holds stale; once it
// is back, what it asks again is held afresh with the same IID, and at the
// end of the restart time only what it did not ask again goes.
TEST_P(RibIid, AClientBackKeepsWhatItAsksAgain)
{
    if (!v6())
        return;  // the IPv4 server has no IID manager
    dravo_conn_t cfg = nullptr, show = nullptr;
    ASSERT_EQ(dravo_bind(&cfg, "/cfg/gl/iidmgr/", DRAVO_BIND_OPTION_DEFAULT), 0u);
    uint32_t zero = 0;
    ASSERT_EQ(dravo_item_set(cfg, "ord_0/iid/holdtime", DRAVO_ITEM_DATATYPE_UINT32, &zero, 4, 0), 0u);
    dravo_unbind(cfg);
    ASSERT_EQ(dravo_bind(&show, "/oper/coprin-6/gl/iidmgr/gl/act/", DRAVO_BIND_OPTION_OPER), 0u);
    // The holders of an IID: client id and stale flag each; none when the
    // IID is gone.
    auto owners = [&](const iid_result &r) {
        std::vector<std::pair<uint32_t, uint32_t>> v;
        char name[64];
        inet_ntop(AF_INET6, r.addr, name, sizeof name);
        int32_t type = 0;
        void *buf = nullptr;
        uint32_t len = 0;
        iidmgr_iid_info_t z{};
        if (dravo_item_get(show, (std::string("iid_all/") + name).c_str(), &type, &buf, &len, 0) == 0 &&
            bag_decode(buf, len, &z, &iidmgr_iid_info_bag) == 0) {
            EXPECT_EQ(z.InternalID, r.iid);
            for (uint32_t i = 0; i < z.OwnerList.count; i++)
                v.emplace_back(z.OwnerList.data[i].ClientID, z.OwnerList.data[i].IsStale);
        }
        bag_free_indirections(&z, &iidmgr_iid_info_bag);
        free(buf);
        return v;
    };
    using O = std::vector<std::pair<uint32_t, uint32_t>>;
    coprin_conn_p p = bind();
    const uint32_t first = (uint32_t)coprin_get_my_client_id(p);
    const uint16_t pid = reg_in(p, k_iid_table, k_local_iid, "i1", 4);
    ASSERT_NE(pid, 0xFFFF);
    coprin_iid_req_t x = vpws(71), y = vpws(72);
    const iid_result rx = send(p, k_iid_table, pid, &x), ry = send(p, k_iid_table, pid, &y);
    ASSERT_EQ(rx.state, 16);
    ASSERT_EQ(ry.state, 16);
    EXPECT_EQ(owners(rx), (O{{first, 0}}));
    coprin_unbind(&conns_.back());
    ASSERT_TRUE(tessa_test::wait_for([&] { return owners(rx) == O{{first, 1}}; })) << owners(rx).size();
    EXPECT_EQ(owners(ry), (O{{first, 1}}));

    coprin_conn_p q = bind();
    const uint32_t again = (uint32_t)coprin_get_my_client_id(q);
    const uint16_t qpid = reg_in(q, k_iid_table, k_local_iid, "i1", 4);
    ASSERT_NE(qpid, 0xFFFF);
    const iid_result qx = send(q, k_iid_table, qpid, &x);
    ASSERT_EQ(qx.state, 16);
    EXPECT_EQ(qx.iid, rx.iid);
    for (const auto &[id, stale] : owners(rx))
        EXPECT_EQ(stale, id == again ? 0u : 1u) << id;
    // The restart time ends: the stale holds go, y with its last one.
    EXPECT_TRUE(tessa_test::wait_for([&] { return owners(ry).empty(); }));
    EXPECT_EQ(owners(rx), (O{{again, 0}}));
    dravo_unbind(show);
}

INSTANTIATE_TEST_SUITE_P(Families, RibIid,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });
}  // namespace
