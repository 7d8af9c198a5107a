// The SID manager inside a running coprin6: sidmgr_action's locator,
// SRv6 and clear actions, the locator state under the operational root,
// the uN route of an operational locator in the IPv6 RIB, and uA SIDs for
// the SID requests of a local SRv6 protocol's routes.
#include <arpa/inet.h>
#include <string.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "bag.h"
#include "coprin_batch_generic.h"
#include "coprin_batch_route.h"
#include "coprin_route_generic.h"
#include "coprin_srv6.h"
#include "dravo.h"
#include "rib_batch_records.h"
#include "rib_errors.h"
#include "rib_scenario_fixture.h"
#include "sidmgr_edm_bag.h"
#include "sidmgr_types.h"

namespace {
using namespace rib_scenario;

constexpr uint8_t k_local_srv6 = 24;

struct in6 {
    uint8_t b[16];
};
in6 a6(const char *t)
{
    in6 a{};
    EXPECT_EQ(inet_pton(AF_INET6, t, a.b), 1) << t;
    return a;
}

struct sid_answer {
    int32_t route = -100, path = -100;
    int send = -100;
    srv6_sid_alloc_res_t res{};
    uint64_t caller = 0;
    in6 prefix{};
    uint8_t len = 0;
};

class SidMgr : public RibScenario {
protected:
    void SetUp() override
    {
        RibScenario::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(dravo_bind(&oper_, SIDMGR_OPER_ROOT, DRAVO_BIND_OPTION_OPER), 0u);
    }
    void TearDown() override
    {
        if (oper_)
            dravo_unbind(oper_);
        RibScenario::TearDown();
    }
    int action(const std::vector<std::string> &args, std::string *err_out = nullptr)
    {
        std::vector<std::string> argv{tessa_test::bin_path("sidmgr_action")};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string out = root_->host("/action.out");
        unlink(out.c_str());
        int st = Proc(argv, {}, out).wait();
        if (err_out)
            *err_out = tessa_test::read_file(out);
        return st >= 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    int locator(const char *name, const char *prefix, const char *len, const char *create, const char *arg = "0x2")
    {
        return action({"-T", "0xc9", name, prefix, len, create, arg, "0x0"});
    }
    // The locator's record: 0 and filled, or the read's code.
    zumet get_locator(const char *name, srv6_locator_info_t *r)
    {
        int32_t type = 0;
        void *buf = nullptr;
        uint32_t len = 0;
        std::string path = std::string("locator/") + name;
        zumet rc = dravo_item_get(oper_, path.c_str(), &type, &buf, &len, 0);
        if (rc == 0) {
            EXPECT_EQ(bag_decode(buf, len, r, &srv6_locator_info_bag), 0u);
        }
        free(buf);
        return rc;
    }
    srv6_sidmgr_summary_t summary()
    {
        srv6_sidmgr_summary_t s{};
        int32_t type = 0;
        void *buf = nullptr;
        uint32_t len = 0;
        EXPECT_EQ(dravo_item_get(oper_, "summary", &type, &buf, &len, 0), 0u);
        if (buf) {
            EXPECT_EQ(bag_decode(buf, len, &s, &srv6_sidmgr_summary_bag), 0u);
        }
        free(buf);
        // The counts are all the cases read.
        srv6_sidmgr_summary_t counts{};
        counts.LocatorsCount = s.LocatorsCount;
        counts.OperLocatorsCount = s.OperLocatorsCount;
        counts.SIDSCount = s.SIDSCount;
        counts.StaleSIDSCount = s.StaleSIDSCount;
        bag_free_indirections(&s, &srv6_sidmgr_summary_bag);
        return counts;
    }
    // Whether the IPv6 RIB holds the prefix exactly; its path count.
    int route_paths(coprin_conn_p c, const char *prefix, uint32_t len)
    {
        in6 p = a6(prefix);
        int found = 0;
        coprin_route2 *r = nullptr;
        zumet rc = coprin_route_lookup2(c, GetParam().table, p.b, len, 0, &found, &r);
        int n = rc == 0 && found && r ? r->path_count : -1;
        free(r);
        return n;
    }
    sid_answer send_sid(coprin_conn_p c, uint16_t pid, const sidmgr_sid_req &req, int npaths, bool free_it = false,
                        bool delete_route = false)
    {
        static const uint8_t any[16] = {};
        a_.init(buf_, GetParam().table, pid);
        EXPECT_EQ(coprin6_batch_buffer_init_route(buf_, any, 128), 1);
        if (delete_route) {
            EXPECT_EQ(coprin6_batch_buffer_route_set_fields(buf_, 0, 0, 0, 0, 1), 1);
        }
        EXPECT_EQ(free_it ? coprin6_batch_buffer_free_srv6_sid_req(buf_, &req, 0x77)
                          : coprin6_batch_buffer_add_srv6_sid_req(buf_, &req, 0x77),
                  1);
        EXPECT_EQ(coprin6_batch_buffer_add_route3(buf_), 1);
        for (int i = 0; i < npaths; i++) {
            in6 nh = a6(i ? "4::4" : "3::3");
            EXPECT_EQ(a_.add_path(buf_, 0, 0, nh.b, nullptr, 0x4090 + (uint32_t)i, 0, 0), 1);
        }
        sid_answer s;
        s.send = a_.send(c, buf_, out_);
        uint8_t *r = a_.first_route(out_);
        if (!r)
            return s;
        s.route = rib_batch_route_out_result(r);
        memcpy(s.prefix.b, r + 8, 16);
        s.len = r[1];
        EXPECT_EQ(coprin_batch_route_out_get_srv6_sid_alloc(&r, &s.res, &s.caller), 0u);
        if (uint8_t *p = a_.first_path(r))
            s.path = rib_batch_path_out_result(p);
        return s;
    }
    sidmgr_sid_req ua_req(const char *adj) const
    {
        sidmgr_sid_req r{};
        r.locator_id = 1;
        r.behavior = SIDMGR_BEH_UA;
        r.opcode = 0xffff;
        snprintf(r.ifname, sizeof r.ifname, "dummy_interface_0x4090");
        memcpy(r.adj_addr, a6(adj).b, 16);
        return r;
    }
    dravo_conn_t oper_ = nullptr;
};

TEST_P(SidMgr, LocatorActions)
{
    coprin_conn_p c = bind();
    // Refused by the tool before anything is sent: status 2, a reason.
    struct {
        const char *what;
        std::vector<std::string> args;
    } bad[] = {
        {"no type", {}},
        {"type not a number", {"-T", "abc"}},
        {"unknown type", {"-T", "0x99"}},
        {"SRv6 value 2", {"-T", "0xc8", "2"}},
        {"clear with an argument", {"-T", "0xca", "1"}},
        {"locator arguments missing", {"-T", "0xc9", "usid", "fccc:cc00:1::", "0x30", "0x1", "0x2"}},
        {"name with a slash", {"-T", "0xc9", "a/b", "fccc:cc00:1::", "0x30", "0x1", "0x2", "0x0"}},
        {"prefix not IPv6", {"-T", "0xc9", "usid", "10.0.0.1", "0x30", "0x1", "0x2", "0x0"}},
        {"length over 128", {"-T", "0xc9", "usid", "fccc:cc00:1::", "0x81", "0x1", "0x2", "0x0"}},
        {"create 2", {"-T", "0xc9", "usid", "fccc:cc00:1::", "0x30", "0x2", "0x2", "0x0"}},
        {"negative argument", {"-T", "0xc9", "usid", "fccc:cc00:1::", "0x30", "0x1", "-1", "0x0"}},
    };
    for (const auto &x : bad) {
        std::string err;
        EXPECT_EQ(action(x.args, &err), 2) << x.what;
        EXPECT_NE(err.find("sidmgr_action: "), std::string::npos) << x.what << ": " << err;
        EXPECT_NE(err.find("usage: sidmgr_action -T"), std::string::npos) << x.what << ": " << err;
    }
    // Refused by the manager: status 1, nothing made.
    struct {
        const char *what, *prefix, *len, *arg;
    } refused[] = {
        {"micro-SID locator not /48", "fccc:cc00:1::", "0x40", "0x2"},
        {"host bits set", "fccc:cc00:1::1", "0x30", "0x2"},
        {"base locator too long", "fccc:cc00:1::", "0x78", "0x1"},
        {"unknown format", "fccc:cc00:1::", "0x30", "0x7"},
        {"length 0", "::", "0x0", "0x2"},
    };
    for (const auto &x : refused) {
        std::string err;
        EXPECT_EQ(action({"-T", "0xc9", "usid", x.prefix, x.len, "0x1", x.arg, "0x0"}, &err), 1) << x.what;
        EXPECT_NE(err.find("sidmgr_action: /action/sidmgr/gl/locator refused: 0xa2d28000"), std::string::npos)
            << x.what << ": " << err;
    }
    // A name the standby's record cannot carry, and a seventeenth locator,
    // would be lost at a switchover: refused.
    EXPECT_EQ(locator(std::string(60, 'n').c_str(), "fccc:cc00:1::", "0x30", "0x1"), 1);
    for (int i = 0; i < 16; i++) {
        const std::string n = "l" + std::to_string(i), p = "fccc:cd" + std::to_string(10 + i) + "::";
        ASSERT_EQ(locator(n.c_str(), p.c_str(), "0x30", "0x1"), 0) << n;
    }
    EXPECT_EQ(locator("seventeen", "fccc:ce00:1::", "0x30", "0x1"), 1);
    for (int i = 0; i < 16; i++)
        ASSERT_EQ(locator(("l" + std::to_string(i)).c_str(), "::", "0x30", "0x0"), 0);
    EXPECT_EQ(action({"-T", "0xca"}), 0);
    srv6_locator_info_t r{};
    EXPECT_EQ(get_locator("usid", &r), DRAVO_ERR_NOT_FOUND);
    EXPECT_EQ(summary().LocatorsCount, 0u);

    // Made: operational, its uN route in the RIB through the node itself.
    ASSERT_EQ(locator("usid", "fccc:cc00:1::", "0x30", "0x1"), 0);
    ASSERT_EQ(get_locator("usid", &r), 0u);
    EXPECT_STREQ(r.Name, "usid");
    EXPECT_EQ(r.ID, 1u);
    EXPECT_STREQ(r.Prefix, "fccc:cc00:1::/48");
    EXPECT_TRUE(r.IsOperational);
    EXPECT_TRUE(r.IsMicroSegment);
    bag_free_indirections(&r, &srv6_locator_info_bag);
    EXPECT_EQ(route_paths(c, "fccc:cc00:1::", 48), 1);
    // The same again changes nothing; another prefix under the name, or
    // the prefix under another name, is refused.
    EXPECT_EQ(locator("usid", "fccc:cc00:1::", "0x30", "0x1"), 0);
    EXPECT_EQ(locator("usid", "fccc:cc00:2::", "0x30", "0x1"), 1);
    EXPECT_EQ(locator("other", "fccc:cc00:1::", "0x30", "0x1"), 1);
    EXPECT_EQ(summary().LocatorsCount, 1u);

    // SRv6 off takes the locator down and its route out; on brings both back.
    EXPECT_EQ(action({"-T", "0xc8", "0"}), 0);
    ASSERT_EQ(get_locator("usid", &r), 0u);
    EXPECT_FALSE(r.IsOperational);
    bag_free_indirections(&r, &srv6_locator_info_bag);
    EXPECT_EQ(route_paths(c, "fccc:cc00:1::", 48), -1);
    EXPECT_EQ(action({"-T", "0xc8", "1"}), 0);
    EXPECT_EQ(route_paths(c, "fccc:cc00:1::", 48), 1);

    // Removed (by name: the prefix plays no part), twice.
    EXPECT_EQ(locator("usid", "fccc:ccc1:1::", "0x30", "0x0"), 0);
    EXPECT_EQ(get_locator("usid", &r), DRAVO_ERR_NOT_FOUND);
    EXPECT_EQ(route_paths(c, "fccc:cc00:1::", 48), -1);
    EXPECT_EQ(locator("usid", "fccc:ccc1:1::", "0x30", "0x0"), 0);

    // Ids go on counting until they are cleared.
    ASSERT_EQ(locator("b", "cafe:bb00:8::", "0x30", "0x1"), 0);
    ASSERT_EQ(get_locator("b", &r), 0u);
    EXPECT_EQ(r.ID, 2u);
    bag_free_indirections(&r, &srv6_locator_info_bag);
    EXPECT_EQ(locator("b", "cafe:bb00:8::", "0x30", "0x0"), 0);
    EXPECT_EQ(action({"-T", "0xca"}), 0);
    ASSERT_EQ(locator("b", "cafe:bb00:8::", "0x30", "0x1"), 0);
    ASSERT_EQ(get_locator("b", &r), 0u);
    EXPECT_EQ(r.ID, 1u);
    bag_free_indirections(&r, &srv6_locator_info_bag);
}

TEST_P(SidMgr, UaSids)
{
    coprin_conn_p c = bind();
    const uint16_t pid = reg(c, k_local_srv6, "t1", 1);
    ASSERT_NE(pid, 0xFFFF);
    auto send = [&](const sidmgr_sid_req &req, int npaths, bool free_it = false) {
        return send_sid(c, pid, req, npaths, free_it);
    };
    sidmgr_sid_req ua = ua_req("fe80:1:1::2");

    // No locator yet: refused, the paths stay out.
    sid_answer s = send(ua, 1);
    EXPECT_EQ(s.route, 1);
    EXPECT_EQ(s.path, 4);
    EXPECT_EQ(s.res.result, (uint32_t)SIDMGR_ALLOC_NO_LOCATOR);

    ASSERT_EQ(locator("usid", "fccc:cc00:1::", "0x30", "0x1"), 0);
    s = send(ua, 1);
    EXPECT_EQ(s.send, 8);  // all active SIDs
    EXPECT_EQ(s.route, 11);
    EXPECT_EQ(s.path, 3);
    EXPECT_EQ(s.caller, 0x77u);
    EXPECT_EQ(s.res.result, (uint32_t)SIDMGR_ALLOC_OK);
    EXPECT_EQ(s.res.function, 0xE000u);
    EXPECT_EQ(s.len, 48u);
    EXPECT_EQ(memcmp(s.prefix.b, a6("fccc:cc00:e000::").b, 16), 0);
    EXPECT_EQ(memcmp(s.res.sid, s.prefix.b, 16), 0);
    EXPECT_EQ(route_paths(c, "fccc:cc00:e000::", 48), 1);
    {
        // Its record: behaviour, context, owner, locator.
        int32_t type = 0;
        void *buf = nullptr;
        uint32_t len = 0;
        ASSERT_EQ(dravo_item_get(oper_, "sid/fccc:cc00:e000::", &type, &buf, &len, 0), 0u);
        srv6_sid_info_t r{};
        EXPECT_EQ(bag_decode(buf, len, &r, &srv6_sid_info_bag), 0u);
        free(buf);
        EXPECT_STREQ(r.SID, "fccc:cc00:e000::");
        EXPECT_EQ(r.SIDBehavior.Type, (uint32_t)SIDMGR_BEH_UA);
        EXPECT_EQ(r.SIDContext.Key.value.disc, (uint32_t)SIDMGR_BEH_UA);
        EXPECT_STREQ(r.SIDContext.Key.value.u.U_A_ShiftOnly.U_A_BaseCtx.IFName, "dummy_interface_0x4090");
        EXPECT_STREQ(r.Locator, "usid");
        EXPECT_EQ(r.SIDFunctionValue, 0xE000u);
        ASSERT_EQ(r.OwnerList.count, 1u);
        EXPECT_EQ(r.State, 1u);
        bag_free_indirections(&r, &srv6_sid_info_bag);
    }

    // The same request keeps its SID; another adjacency gets the next.
    s = send(ua, 2);
    EXPECT_EQ(s.route, 11);
    EXPECT_EQ(s.res.function, 0xE000u);
    EXPECT_EQ(route_paths(c, "fccc:cc00:e000::", 48), 2);
    sidmgr_sid_req other = ua;
    memcpy(other.adj_addr, a6("fe80:1:1::3").b, 16);
    s = send(other, 1);
    EXPECT_EQ(s.res.function, 0xE001u);
    EXPECT_EQ(summary().SIDSCount, 2u);

    // Refusals: the paths stay out and nothing is allocated.
    struct {
        const char *what;
        void (*bend)(sidmgr_sid_req &);
        uint32_t result;
    } refusals[] = {
        {"unknown locator", [](sidmgr_sid_req &r) { r.locator_id = 9; }, SIDMGR_ALLOC_NO_LOCATOR},
        {"not uA", [](sidmgr_sid_req &r) { r.behavior = 7; }, SIDMGR_ALLOC_INVALID},
        {"interface name unterminated", [](sidmgr_sid_req &r) { memset(r.ifname, 'x', sizeof r.ifname); },
         SIDMGR_ALLOC_INVALID},
        {"explicit function outside the block", [](sidmgr_sid_req &r) { r.opcode = 0x100; }, SIDMGR_ALLOC_INVALID},
        {"explicit function in use", [](sidmgr_sid_req &r) {
             r.opcode = 0xE001;
             r.adj_addr[15] = 9;
         }, SIDMGR_ALLOC_INVALID},
    };
    for (const auto &x : refusals) {
        sidmgr_sid_req r = ua;
        x.bend(r);
        s = send(r, 1);
        EXPECT_EQ(s.route, 1) << x.what;
        EXPECT_EQ(s.path, 4) << x.what;
        EXPECT_EQ(s.res.result, x.result) << x.what;
    }
    EXPECT_EQ(summary().SIDSCount, 2u);

    // A free gives the SID back.
    s = send(other, 0, true);
    EXPECT_EQ(s.route, 11);
    EXPECT_EQ(s.res.freed, 1u);
    EXPECT_EQ(summary().SIDSCount, 1u);

    // The locator gone, its SID is stale until the clear. A new locator
    // made after the ids are cleared does not take the stale SID's id, so
    // the SID does not come back to life under it.
    ASSERT_EQ(locator("usid", "fccc:cc00:1::", "0x30", "0x0"), 0);
    EXPECT_EQ(summary().StaleSIDSCount, 1u);
    EXPECT_EQ(action({"-T", "0xca"}), 0);
    ASSERT_EQ(locator("next", "fccc:cc00:2::", "0x30", "0x1"), 0);
    srv6_locator_info_t li{};
    ASSERT_EQ(get_locator("next", &li), 0u);
    EXPECT_EQ(li.ID, 2u);
    bag_free_indirections(&li, &srv6_locator_info_bag);
    EXPECT_EQ(summary().StaleSIDSCount, 1u);
    ASSERT_EQ(locator("next", "fccc:cc00:2::", "0x30", "0x0"), 0);
    EXPECT_EQ(action({"-T", "0xcb"}), 0);
    srv6_sidmgr_summary_t sum = summary();
    EXPECT_EQ(sum.SIDSCount, 0u);
    EXPECT_EQ(sum.StaleSIDSCount, 0u);
}

// A SID asked for by an item that deletes its route and adds no path is
// held by nothing: it goes back at once, and the route says so.
TEST_P(SidMgr, SidOfADeletedRouteIsFreedAtOnce)
{
    coprin_conn_p c = bind();
    const uint16_t pid = reg(c, k_local_srv6, "t1", 1);
    ASSERT_NE(pid, 0xFFFF);
    ASSERT_EQ(locator("usid", "fccc:cc00:1::", "0x30", "0x1"), 0);
    sid_answer s = send_sid(c, pid, ua_req("fe80:1:1::2"), 0, false, true);
    EXPECT_EQ(s.route, 10) << "SID/RW combo failed, SID courtesy deleted";
    EXPECT_EQ(s.res.result, (uint32_t)SIDMGR_ALLOC_OK);
    EXPECT_EQ(s.res.freed, 1u);
    EXPECT_EQ(summary().SIDSCount, 0u);
    EXPECT_EQ(route_paths(c, "fccc:cc00:e000::", 48), -1);
    // With a path the route holds it.
    s = send_sid(c, pid, ua_req("fe80:1:1::2"), 1, false, true);
    EXPECT_EQ(s.route, 11);
    EXPECT_EQ(summary().SIDSCount, 1u);
}

// Clients asking for the same uA share its SID; it goes once the last of
// them frees it, or is stale (and cleared) once they have all gone, the
// last keeping its data for a purge time.
TEST_P(SidMgr, SharedUaSids)
{
    coprin_conn_p c1 = bind(), c2 = bind();
    const uint16_t p1 = reg(c1, k_local_srv6, "t1", 1), p2 = reg(c2, k_local_srv6, "t2", 1, 120);
    ASSERT_NE(p1, 0xFFFF);
    ASSERT_NE(p2, 0xFFFF);
    ASSERT_EQ(locator("usid", "fccc:cc00:1::", "0x30", "0x1"), 0);
    const sidmgr_sid_req ua = ua_req("fe80:1:1::2");
    EXPECT_EQ(send_sid(c1, p1, ua, 1).res.function, 0xE000u);
    EXPECT_EQ(send_sid(c2, p2, ua, 1).res.function, 0xE000u);
    EXPECT_EQ(summary().SIDSCount, 1u);
    // Freed by one: still the other's.
    EXPECT_EQ(send_sid(c1, p1, ua, 0, true).route, 11);
    EXPECT_EQ(summary().SIDSCount, 1u);
    EXPECT_EQ(send_sid(c1, p1, ua, 0, true).res.result, (uint32_t)SIDMGR_ALLOC_INVALID);  // not c1's now
    EXPECT_EQ(summary().StaleSIDSCount, 0u);
    // The other client goes: the SID is stale, and the clear frees it.
    unbind(c2);
    EXPECT_TRUE(tessa_test::wait_for([&] { return summary().StaleSIDSCount == 1u; }));
    EXPECT_EQ(action({"-T", "0xcb"}), 0);
    EXPECT_EQ(summary().SIDSCount, 0u);
    // The function value is free again.
    EXPECT_EQ(send_sid(c1, p1, ua_req("fe80:1:1::9"), 1).res.function, 0xE000u);
}

// A client protocol's SIDs follow its life: a client without a purge time
// gives them back as it goes; one with a purge time leaves them stale,
// until a client asks for them again or the purge time ends; an
// unregistration sweeps them.
TEST_P(SidMgr, SidsOfClosingAndUnregisteringClients)
{
    coprin_conn_p quick = bind(), keeper = bind();
    const uint16_t pq = reg(quick, k_local_srv6, "t1", 1), pk = reg(keeper, k_local_srv6, "t2", 1, 120);
    ASSERT_NE(pq, 0xFFFF);
    ASSERT_NE(pk, 0xFFFF);
    ASSERT_EQ(locator("usid", "fccc:cc00:1::", "0x30", "0x1"), 0);
    EXPECT_EQ(send_sid(quick, pq, ua_req("fe80:1:1::2"), 1).res.function, 0xE000u);
    EXPECT_EQ(send_sid(keeper, pk, ua_req("fe80:1:1::3"), 1).res.function, 0xE001u);
    ASSERT_EQ(summary().SIDSCount, 2u);
    unbind(quick);
    EXPECT_TRUE(tessa_test::wait_for([&] { return summary().SIDSCount == 1u; }));
    EXPECT_EQ(summary().StaleSIDSCount, 0u);
    unbind(keeper);
    EXPECT_TRUE(tessa_test::wait_for([&] { return summary().StaleSIDSCount == 1u; }));
    srv6_sidmgr_summary_t sum = summary();
    EXPECT_EQ(sum.SIDSCount, 1u);
    // The producer back: its request keeps the SID's value, no longer stale.
    coprin_conn_p back = bind();
    const uint16_t pb = reg(back, k_local_srv6, "t2", 1, 120);
    ASSERT_EQ(pb, pk);
    EXPECT_EQ(send_sid(back, pb, ua_req("fe80:1:1::3"), 1).res.function, 0xE001u);
    EXPECT_EQ(send_sid(back, pb, ua_req("fe80:1:1::4"), 1).res.function, 0xE000u);
    sum = summary();
    EXPECT_EQ(sum.SIDSCount, 2u);
    EXPECT_EQ(sum.StaleSIDSCount, 0u);
    // Unregistered, its holds go: its own SID with them; the shared one
    // is left to the departed producer's stale hold, if the returning
    // client did not take that one's id over.
    rib_batch_proto_chain *ch = a_.proto_alloc(1);
    EXPECT_EQ(a_.del_proto(ch, GetParam().table, pb), 1);
    coprin_batch_proto_result res[1];
    uint32_t n = 0;
    a_.proto_send(back, ch, res, 1, &n);
    a_.proto_free(ch);
    EXPECT_EQ(n, 1u);
    sum = summary();
    EXPECT_LE(sum.SIDSCount, 1u);
    EXPECT_EQ(sum.StaleSIDSCount, sum.SIDSCount);
    const uint32_t left = sum.SIDSCount;
    // A stale hold goes when its purge time ends.
    coprin_conn_p brief = bind();
    const uint16_t pr = reg(brief, k_local_srv6, "t3", 1, 1);
    ASSERT_NE(pr, 0xFFFF);
    EXPECT_EQ(send_sid(brief, pr, ua_req("fe80:1:1::5"), 1).route, 11);
    EXPECT_EQ(summary().SIDSCount, left + 1);
    unbind(brief);
    EXPECT_TRUE(tessa_test::wait_for([&] { return summary().SIDSCount == left; }));
}

// A client protocol gives back all its SIDs at once; a SID another client
// holds stays, and an unknown protocol is refused.
TEST_P(SidMgr, FreeAllSidsOfAProtocol)
{
    coprin_conn_p c1 = bind(), c2 = bind();
    const uint16_t p1 = reg(c1, k_local_srv6, "t1", 1), p2 = reg(c2, k_local_srv6, "t2", 1);
    ASSERT_NE(p1, 0xFFFF);
    ASSERT_NE(p2, 0xFFFF);
    ASSERT_EQ(locator("usid", "fccc:cc00:1::", "0x30", "0x1"), 0);
    const sidmgr_sid_req shared = ua_req("fe80:1:1::2");
    EXPECT_EQ(send_sid(c1, p1, shared, 1).res.function, 0xE000u);
    EXPECT_EQ(send_sid(c1, p1, ua_req("fe80:1:1::3"), 1).res.function, 0xE001u);
    EXPECT_EQ(send_sid(c2, p2, shared, 1).res.function, 0xE000u);
    ASSERT_EQ(summary().SIDSCount, 2u);
    EXPECT_EQ(coprin6_free_all_srv6_sid_req(c1, GetParam().table, 0x7777, 0, 0), RIB_ERR_NOT_FOUND);
    EXPECT_EQ(coprin6_free_all_srv6_sid_req(c1, GetParam().table, p1, 0, 0), 0u);
    EXPECT_EQ(summary().SIDSCount, 1u);
    // The one left is the other client's: freeing it is no longer c1's.
    EXPECT_EQ(send_sid(c1, p1, shared, 0, true).res.result, (uint32_t)SIDMGR_ALLOC_INVALID);
    EXPECT_EQ(coprin6_free_all_srv6_sid_req(c2, GetParam().table, p2, 0, 0), 0u);
    EXPECT_EQ(summary().SIDSCount, 0u);
}

INSTANTIATE_TEST_SUITE_P(Family, SidMgr, ::testing::Values(family{2, "coprin6", 0xE0800000u}));

// The IPv4 server has no SID manager: nothing serves its operational root.
TEST(SidMgrV4, NoActionRoot)
{
    TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    Proc server({tessa_test::bin_path("coprin4")}, {{"RIB_STARTUP_PERIOD_SECS", "1"}}, root.host("/server.out"));
    const std::string svc = root.host("/dev/ip/coprin4");
    ASSERT_TRUE(tessa_test::wait_for([&] { return access(svc.c_str(), F_OK) == 0; }));
    dravo_conn_t oper = nullptr;
    ASSERT_EQ(dravo_bind(&oper, SIDMGR_OPER_ROOT, DRAVO_BIND_OPTION_OPER), 0u);
    int32_t type = 0;
    void *buf = nullptr;
    uint32_t len = 0;
    // Absent, not unreachable: the broker answers the same connection.
    EXPECT_EQ(dravo_item_get(oper, "summary", &type, &buf, &len, 0), DRAVO_ERR_NOT_FOUND);
    free(buf);
    dravo_unbind(oper);
    dravo_conn_t cfg = nullptr;
    ASSERT_EQ(_dravo_bind(&cfg, "/cfg/test/", 0), 0u);
    ASSERT_EQ(dravo_item_set(cfg, "probe", DRAVO_ITEM_DATATYPE_STRING, "up", 3, 0), 0u);
    buf = nullptr;
    EXPECT_EQ(dravo_item_get(cfg, "probe", &type, &buf, &len, 0), 0u);
    free(buf);
    _dravo_unbind(cfg);
}
}  // namespace
