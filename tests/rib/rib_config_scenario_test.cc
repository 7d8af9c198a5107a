// A running RIB server follows its configuration in the data store: prefix
// limits of tables, history sizes, the recursion depth on the active and
// the standby, and the accounting settings of the accounting library.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bag.h"
#include "coprin6_edm_bag.h"
#include "coprin4_edm_bag.h"
#include "coprin.h"
#include "coprin_fetch.h"
#include "coprin_route_generic.h"
#include "dravo.h"
#include "dravo_tuple.h"
#include "plat_root.h"
#include "rib_scenario_show.h"
#include "vorrik.h"

namespace {
using namespace rib_scenario;

struct trace_rec {
    uint64_t id;
    std::vector<uint64_t> args;
};

std::vector<trace_rec> read_trace(const std::string &name)
{
    std::vector<trace_rec> out;
    vorrik_read_buffer(
        name.c_str(),
        [](const vorrik_record_t *r, void *ctx) {
            static_cast<std::vector<trace_rec> *>(ctx)->push_back(
                {r->id, std::vector<uint64_t>(r->args, r->args + r->nargs)});
            return 0;
        },
        &out, nullptr, nullptr, 0);
    return out;
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

constexpr uint64_t k_tp_cfg_depth = 0x5A500000ULL + 71;
constexpr uint64_t k_tp_acct_walk = 0x5A500000ULL + 75;

class RibConfig : public RibShowScenario {
protected:
    void SetUp() override
    {
        RibShowScenario::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(dravo_bind(&welk_, "/cfg/gl/welk/", DRAVO_BIND_OPTION_DEFAULT), 0u);
        ASSERT_EQ(dravo_bind(&rib_, "/cfg/gl/rib/", DRAVO_BIND_OPTION_DEFAULT), 0u);
    }
    void TearDown() override
    {
        if (HasFailure() && root_)
            ADD_FAILURE() << "server output:\n"
                          << tessa_test::read_file(root_->host("/server.out")) << "\nsystem log:\n"
                          << syslog();
        for (dravo_conn_t c : {welk_, rib_})
            if (c)
                dravo_unbind(c);
        RibShowScenario::TearDown();
    }
    uint32_t afi() const { return GetParam().afi; }
    const char *family_word() const { return afi() == 1 ? "ipv4" : "ipv6"; }
    std::string limit_path(const char *table = "default") const
    {
        char p[256];
        snprintf(p, sizeof p, "afi_safi/ord_z/afi_safi/0x%x/0x1/%s/ord_e/rib/table-prefix-limit", afi(), table);
        return p;
    }
    std::string global(const char *item) const
    {
        return std::string("ord_z/all/address/") + family_word() + "/" + item;
    }
    // Sets a tuple; the store's code, the refusal's text in *msg.
    zumet set_tuple(dravo_conn_t c, const std::string &path, std::string *msg, const char *fmt, int32_t a,
                    int32_t b)
    {
        void *v = nullptr;
        uint32_t len = 0;
        zumet rc = fmt[2] ? tuple_pack(&v, &len, fmt, a, b) : tuple_pack(&v, &len, fmt, a);
        EXPECT_EQ(rc, 0u);
        rc = dravo_item_set(c, path.c_str(), DRAVO_ITEM_DATATYPE_TUPLE, v, len, 0);
        free(v);
        if (msg)
            *msg = rc ? dravo_last_message() : "";
        return rc;
    }
    zumet set_u32(dravo_conn_t c, const std::string &path, uint32_t v, std::string *msg = nullptr)
    {
        zumet rc = dravo_item_set(c, path.c_str(), DRAVO_ITEM_DATATYPE_UINT32, &v, 4, 0);
        if (msg)
            *msg = rc ? dravo_last_message() : "";
        return rc;
    }
    coprin6_edm_table_t table_info()
    {
        coprin6_edm_table_t t{};
        std::string rec;
        int32_t type = 0;
        void *buf = nullptr;
        uint32_t len = 0;
        std::string path = std::string("vrf/default/afi/") + (afi() == 1 ? "IPv4" : "IPv6") +
                           "/safi/Unicast/table/default/info";
        if (dravo_item_get(show_, path.c_str(), &type, &buf, &len, 0) == 0) {
            const bag_desc_t *d = afi() == 1 ? &coprin4_edm_table_bag : &coprin6_edm_table_bag;
            EXPECT_EQ(bag_decode(buf, len, &t, d), 0u);
            bag_free_indirections(&t, d);
        }
        free(buf);
        return t;
    }
    bool limit_is(uint32_t want)
    {
        return tessa_test::wait_for([&] { return table_info().conf_prefix_limit == want; });
    }
    // Adds routes first..last-1 with one path each; the results of the
    // routes in order.
    std::vector<int32_t> add_routes(coprin_conn_p c, uint16_t proto, uint32_t first, uint32_t last,
                                    uint32_t route_flags = 0)
    {
        std::vector<int32_t> out;
        for (uint32_t i = first; i < last;) {
            a_.init(buf_, GetParam().table, proto);
            uint32_t n = 0;
            for (; i < last && n < 50; i++, n++) {
                addr p = prefix_of(afi(), i), nh = nexthop(afi(), 0);
                int ok = afi() == 1 ? coprin4_batch_buffer_add_route2(buf_, p.b, 24, 0, route_flags, 0, 0, 0, 0)
                                    : coprin6_batch_buffer_add_route2(buf_, p.b, 48, 0, route_flags, 0, 0, 0, 0);
                EXPECT_EQ(ok, 1);
                EXPECT_EQ(a_.add_path(buf_, 0, 0, nh.b, nullptr, 0, 0, 0), 1);
            }
            a_.send(c, buf_, out_);
            for (uint8_t *r = a_.first_route(out_); r; r = a_.next_route(out_, r))
                if (r[0] == 1)
                    out.push_back(rib_batch_route_out_result(r));
        }
        return out;
    }
    std::string syslog() const { return tessa_test::read_file(root_->host("/var/log/syslog")); }

    dravo_conn_t welk_ = nullptr, rib_ = nullptr;
};

TEST_P(RibConfig, PrefixLimitsOfTheDefaultTable)
{
    std::string msg;
    ASSERT_TRUE(limit_is(10000000u));
    ASSERT_EQ(set_tuple(welk_, limit_path(), &msg, "%d%d", 5000, 80), 0u) << msg;
    ASSERT_TRUE(limit_is(5000u));
    coprin_conn_p c = bind();
    uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    std::vector<int32_t> r = add_routes(c, st, 0, 5001);
    ASSERT_EQ(r.size(), 5001u);
    EXPECT_EQ(std::vector<int32_t>(r.begin(), r.end() - 1), std::vector<int32_t>(5000, 4));
    // Route add's "Table/VRF limit reached" reaches the producer as:
    EXPECT_EQ(r.back(), BATCH_ROUTE_TABLE_LIMIT) << "the route over the limit";

    struct {
        const char *what;
        const char *fmt;
        int32_t max, thr;
        zumet rc;
        const char *msg;
        uint32_t limit;
    } const cases[] = {
        {"the platform limit", "%d%d", 10000000, 0, 0, "", 10000000u},
        {"over the platform limit", "%d%d", 10000001, 0, 22,
         "Invalid maximum prefix: 10000001.  Greater than platform limit 10000000", 10000000u},
        {"negative", "%d%d", -1, 0, 22, "Invalid maximum prefix: -1.  Greater than platform limit 10000000",
         10000000u},
        {"the maximum only", "%d", 7000, 0, 0, "", 7000u},
    };
    for (const auto &k : cases) {
        EXPECT_EQ(set_tuple(welk_, limit_path(), &msg, k.fmt, k.max, k.thr), k.rc) << k.what;
        EXPECT_NE(msg.find(k.msg), std::string::npos) << k.what << ": " << msg;
        EXPECT_TRUE(limit_is(k.limit)) << k.what;
    }
    // Not a pair of integers.
    uint32_t word = 5;
    EXPECT_EQ(dravo_item_set(welk_, limit_path().c_str(), DRAVO_ITEM_DATATYPE_UINT32, &word, 4, 0), 22u);
    EXPECT_NE(std::string(dravo_last_message()).find("Could not parse maximum prefix"), std::string::npos);

    // Removal restores the platform limit; eight underscores name the
    // default table.
    ASSERT_EQ(dravo_item_delete(welk_, limit_path().c_str(), 0), 0u);
    EXPECT_TRUE(limit_is(10000000u));
    ASSERT_EQ(set_tuple(welk_, limit_path("________"), &msg, "%d%d", 6000, 0), 0u) << msg;
    EXPECT_TRUE(limit_is(6000u));
}

TEST_P(RibConfig, HistorySizesAndGlobalItems)
{
    struct {
        const char *item;
        uint32_t value;
        zumet rc;
        const char *msg;
    } const cases[] = {
        {"redist-history/size/protocols", 100, 0, ""},
        {"redist-history/size/protocols", 0, 22, "Invalid history size: 0"},
        {"redist-history/size/protocols", 1000001, 22, "Invalid history size: 1000001"},
        {"redist-history/size/protocols", 1000000, 0, ""},
        {"redist-history/size/fundle", 0, 22, "Invalid history size: 0"},
        {"redist-history/size/fundle", 50, 0, ""},
        {"redist-history/keep/fundle", 1, 0, ""},
        {"nh_damping", 1, 0, ""},
        {"rump/always-replicate", 1, 0, ""},
    };
    coprin_conn_p c = bind();
    uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    std::string msg;
    for (const auto &k : cases) {
        EXPECT_EQ(set_u32(rib_, global(k.item), k.value, &msg), k.rc) << k.item << " " << k.value;
        EXPECT_NE(msg.find(k.msg), std::string::npos) << k.item << ": " << msg;
    }
    const char *text = "many";
    EXPECT_EQ(dravo_item_set(rib_, global("redist-history/size/protocols").c_str(), DRAVO_ITEM_DATATYPE_STRING,
                             text, 5, 0),
              22u);
    for (const char *item : {"redist-history/size/protocols", "redist-history/size/fundle",
                             "redist-history/keep/fundle", "nh_damping"})
        EXPECT_EQ(dravo_item_delete(rib_, global(item).c_str(), 0), 0u) << item;
    // The server still serves.
    EXPECT_EQ(add_routes(c, st, 0, 3), std::vector<int32_t>(3, 4));
    EXPECT_EQ(syslog().find("ENOMEM"), std::string::npos);
}

// Protocol history rings of three consumers shrunk from 5000 to 100: with
// write index 30 (ring wrapped), 3000 and exactly 100 each keeps its 100
// newest entries in order, and a route sent after is the newest.
TEST_P(RibConfig, ShrunkHistoryKeepsTheNewestEntries)
{
    coprin_conn_p c = bind();
    const uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    const uint8_t len = afi() == 1 ? 24 : 48;
    auto name = [&](const uint8_t *p, uint32_t l) { return std::string((const char *)p, afi() == 1 ? 4 : 16) + char(l); };
    struct consumer {
        coprin_conn_p c;
        uint32_t routes;  // routes it reads before the resize
        std::vector<std::string> seen;
    } cons[] = {{nullptr, 100, {}}, {nullptr, 3000, {}}, {nullptr, 5030, {}}};
    for (consumer &k : cons) {
        k.c = bind();
        uint16_t pid = 0;
        ASSERT_EQ(coprin_protocol_redist2(k.c, "static", "", GetParam().table, COPRIN_REDIST_REGISTER,
                                          COPRIN_UPDATE_MODE_ROUTE2, &pid),
                  0u);
    }
    auto read = [&](consumer &k, size_t want) {
        auto on_route = [](uint32_t, coprin_route2 *r, void *user) {
            auto *v = static_cast<std::pair<consumer *, uint32_t> *>(user);
            v->first->seen.push_back(std::string((const char *)r->prefix, v->second == 1 ? 4 : 16) +
                                     char(r->prefix_len));
        };
        std::pair<consumer *, uint32_t> ctx{&k, afi()};
        return tessa_test::wait_for([&] {
            coprin_fetch_update(k.c, &ctx, COPRIN_FETCH_ROUTE2, (void *)+on_route, COPRIN_FETCH_END);
            return k.seen.size() >= want;
        });
    };
    // The history newest first.
    auto history = [&](const consumer &k) {
        std::vector<std::string> out;
        int32_t type = 0;
        void *buf = nullptr;
        uint32_t blen = 0;
        const std::string path = "client/" + std::to_string(coprin_get_my_client_id(k.c)) + "/redist/info/0x1";
        EXPECT_EQ(dravo_item_get(show_, path.c_str(), &type, &buf, &blen, 0), 0u) << path;
        const bag_desc_t *d = afi() == 1 ? &coprin4_edm_client_redist_bag : &coprin6_edm_client_redist_bag;
        coprin6_edm_client_redist_t r{};
        if (buf && bag_decode(buf, blen, &r, d) == 0)
            for (const coprin6_edm_client_history_route_t *h = r.routes; h; h = h->next)
                out.push_back(name(h->Prefix, h->PrefixLength));
        bag_free_indirections(&r, d);
        free(buf);
        return out;
    };
    uint32_t sent = 0;
    std::vector<std::vector<std::string>> before;
    for (consumer &k : cons) {
        ASSERT_EQ(add_routes(c, st, sent, k.routes), std::vector<int32_t>(k.routes - sent, 4));
        sent = k.routes;
        ASSERT_TRUE(read(k, k.routes)) << k.seen.size();
        ASSERT_EQ(k.seen.size(), k.routes);
    }
    for (consumer &k : cons) {
        before.push_back(history(k));
        ASSERT_EQ(before.back().size(), std::min(k.routes, 5000u));
        ASSERT_EQ(before.back().front(), k.seen.back());
    }
    std::string msg;
    ASSERT_EQ(set_u32(rib_, global("redist-history/size/protocols"), 100, &msg), 0u) << msg;
    for (size_t i = 0; i < 3; i++) {
        const std::vector<std::string> want(before[i].begin(), before[i].begin() + 100);
        EXPECT_TRUE(tessa_test::wait_for([&] { return history(cons[i]) == want; })) << cons[i].routes;
    }
    // The next entry goes where the write index was left: newest, with the
    // oldest of the 100 gone.
    ASSERT_EQ(add_routes(c, st, sent, sent + 1), std::vector<int32_t>(1, 4));
    consumer &last = cons[2];
    ASSERT_TRUE(read(last, last.routes + 1));
    std::vector<std::string> want{last.seen.back()};
    want.insert(want.end(), before[2].begin(), before[2].begin() + 99);
    EXPECT_EQ(history(last), want);
    const addr p = prefix_of(afi(), sent);
    EXPECT_EQ(want.front(), name(p.b, len));
}

TEST_P(RibConfig, DepthChangeOnTheActiveOnlyLogs)
{
    const std::string changed = "Maximum recursion depth changed.  Please restart process to take effect.";
    // Before the start-up configuration is complete the value is taken.
    ASSERT_EQ(set_u32(rib_, "maxdepth", 20), 0u);
    const std::string buffer = std::string("rib/") + GetParam().prog + "/rib-startup";
    ASSERT_TRUE(tessa_test::wait_for([&] {
        for (const trace_rec &t : read_trace(buffer))
            if (t.id == k_tp_cfg_depth && t.args == std::vector<uint64_t>{20, 0})
                return true;
        return false;
    }));
    dravo_conn_t ipc = nullptr;
    ASSERT_EQ(dravo_bind(&ipc, "/ipc/gl/config/startup/", DRAVO_BIND_OPTION_OPER), 0u);
    int32_t one = 1;
    ASSERT_EQ(dravo_item_set(ipc, "done", DRAVO_ITEM_DATATYPE_INT32, &one, 4, 0), 0u);
    dravo_unbind(ipc);
    ASSERT_EQ(set_u32(rib_, "maxdepth", 21), 0u);
    ASSERT_TRUE(tessa_test::wait_for([&] { return count_of(syslog(), changed) == 1; })) << syslog();
    // The value last configured again, and the one in force: nothing logged.
    ASSERT_EQ(set_u32(rib_, "maxdepth", 21), 0u);
    ASSERT_EQ(set_u32(rib_, "maxdepth", 20), 0u);
    ASSERT_EQ(set_u32(rib_, "maxdepth", 22), 0u);
    // The changes are applied in turn: once the last one's record is in,
    // every record the ones before it made is too.
    auto logged = [&] {
        std::vector<std::vector<uint64_t>> out;
        for (const trace_rec &t : read_trace(buffer))
            if (t.id == k_tp_cfg_depth && t.args.size() == 2 && t.args[1] == 1)
                out.push_back(t.args);
        return out;
    };
    ASSERT_TRUE(tessa_test::wait_for([&] {
        const auto l = logged();
        return !l.empty() && l.back() == std::vector<uint64_t>{22, 1};
    }));
    EXPECT_EQ(logged(), (std::vector<std::vector<uint64_t>>{{21, 1}, {22, 1}}));
    ASSERT_TRUE(tessa_test::wait_for([&] { return count_of(syslog(), changed) >= 2; }));
    EXPECT_EQ(count_of(syslog(), changed), 2u) << syslog();
    // The show data: the depth taken at start-up is in force, the last
    // one configured waits for a restart.
    coprin6_edm_recursion_depth_max_t m{};
    int32_t type = 0;
    void *buf = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(dravo_item_get(show_, "maxdepth", &type, &buf, &len, 0), 0u);
    const bag_desc_t *d =
        afi() == 1 ? &coprin4_edm_recursion_depth_max_bag : &coprin6_edm_recursion_depth_max_bag;
    EXPECT_EQ(bag_decode(buf, len, &m, d), 0u);
    free(buf);
    EXPECT_EQ(m.current, 20u);
    EXPECT_EQ((int32_t)m.configured, 22);
}

TEST_P(RibConfig, AccountingRecordRewalksTheDefaultTable)
{
    coprin_conn_p c = bind();
    uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    ASSERT_EQ(add_routes(c, st, 0, 3, 0x4), std::vector<int32_t>(3, 4));
    ASSERT_EQ(add_routes(c, st, 10, 12), std::vector<int32_t>(2, 4));
    dravo_conn_t acct = nullptr;
    ASSERT_EQ(dravo_bind(&acct, "/cfg/gl/acct/", DRAVO_BIND_OPTION_DEFAULT), 0u);
    auto set = [&](const char *path, uint32_t mode, uint32_t sw) {
        void *v = nullptr;
        uint32_t len = 0;
        ASSERT_EQ(tuple_pack(&v, &len, "%u%u%s", mode, sw, "pfx-policy"), 0u);
        ASSERT_EQ(dravo_item_set(acct, path, DRAVO_ITEM_DATATYPE_TUPLE, v, len, 0), 0u);
        free(v);
    };
    const std::string buffer = std::string("rib/") + GetParam().prog + "/rib-startup";
    auto walks = [&] {
        std::vector<trace_rec> w;
        for (const trace_rec &t : read_trace(buffer))
            if (t.id == k_tp_acct_walk)
                w.push_back(t);
        return w;
    };
    // A record of family 1 is ignored; family 2 walks: 5 heads, the 3
    // marked ones changed and re-queued.
    set("prefix/1", 1, 1);
    set("prefix/2", 1, 1);
    ASSERT_TRUE(tessa_test::wait_for([&] { return walks().size() == 1; }));
    std::vector<trace_rec> w = walks();
    ASSERT_EQ(w[0].args.size(), 6u);
    EXPECT_EQ(w[0].args[1], 1u);
    EXPECT_EQ(w[0].args[2], 5u);
    EXPECT_EQ(w[0].args[4], 3u);
    EXPECT_EQ(w[0].args[5], 3u);
    // The same record again changes nothing; removal walks once more, with
    // the marked routes no longer accounted.
    set("prefix/2", 1, 1);
    ASSERT_EQ(dravo_item_delete(acct, "prefix/2", 0), 0u);
    ASSERT_TRUE(tessa_test::wait_for([&] { return walks().size() >= 2; }));
    w = walks();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[1].args[1], 0u);
    EXPECT_EQ(w[1].args[4], 3u);
    dravo_unbind(acct);
}

INSTANTIATE_TEST_SUITE_P(Families, RibConfig,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &i) { return std::string(i.param.prog); });

// A standby whose depth is changed after start-up restarts itself 5 s later
// (the process manager counts the second start); the active keeps running.
class RibConfigStandby : public ::testing::TestWithParam<family> {};

TEST_P(RibConfigStandby, DepthChangeRestartsTheStandby)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    const std::string prog = GetParam().prog;
    const std::string out = root.host("/sysmgr.out");
    Proc sup(std::vector<std::string>{tessa_test::bin_path("sysmgr"), "-w", "/var/run/dravo/dravod.sock",
                                      tessa_test::bin_path(prog)},
             std::map<std::string, std::string>{{"TESSA_NODE_ROLE", "standby"}, {"RIB_STARTUP_PERIOD_SECS", "1"}},
             out);
    const std::string count = root.host("/var/run/sysmgr/" + prog);
    ASSERT_TRUE(tessa_test::wait_for([&] { return access(root.host("/dev/ip/" + prog + "_standby").c_str(), F_OK) == 0; }))
        << tessa_test::read_file(out);
    ASSERT_EQ(tessa_test::read_file(count), "1\n");
    dravo_conn_t ipc = nullptr, rib = nullptr;
    ASSERT_EQ(dravo_bind(&ipc, "/ipc/gl/config/startup/", DRAVO_BIND_OPTION_OPER), 0u);
    int32_t one = 1;
    ASSERT_EQ(dravo_item_set(ipc, "done", DRAVO_ITEM_DATATYPE_INT32, &one, 4, 0), 0u);
    ASSERT_EQ(dravo_bind(&rib, "/cfg/gl/rib/", DRAVO_BIND_OPTION_DEFAULT), 0u);
    uint32_t depth = 20;
    ASSERT_EQ(dravo_item_set(rib, "maxdepth", DRAVO_ITEM_DATATYPE_UINT32, &depth, 4, 0), 0u);
    EXPECT_TRUE(tessa_test::wait_for([&] { return tessa_test::read_file(count) == "2\n"; }))
        << tessa_test::read_file(out);
    dravo_unbind(rib);
    dravo_unbind(ipc);
    sup.stop();
}

INSTANTIATE_TEST_SUITE_P(Families, RibConfigStandby,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &i) { return std::string(i.param.prog); });

// The IID manager of the IPv6 server: its hold-time item and its actions.
class RibIidConfig : public RibConfig {};

TEST_P(RibIidConfig, HoldTimeItemAndActions)
{
    dravo_conn_t cfg = nullptr, act = nullptr;
    ASSERT_EQ(dravo_bind(&cfg, "/cfg/gl/iidmgr/", DRAVO_BIND_OPTION_DEFAULT), 0u);
    ASSERT_EQ(dravo_bind(&act, "/action/iidmgr/gl/", DRAVO_BIND_OPTION_OPER), 0u);
    std::string msg;
    struct {
        uint32_t minutes;
        zumet rc;
    } const holds[] = {{60, 0}, {61, 22}, {0, 0}, {5, 0}, {4294967295u, 22}};
    for (const auto &h : holds) {
        EXPECT_EQ(set_u32(cfg, "ord_0/iid/holdtime", h.minutes, &msg), h.rc) << h.minutes;
        EXPECT_EQ(msg, h.rc ? "Out of range value passed" : "") << h.minutes;
    }
    EXPECT_EQ(dravo_item_set(cfg, "ord_0/iid/holdtime", DRAVO_ITEM_DATATYPE_STRING, "5", 2, 0), 22u);
    EXPECT_EQ(dravo_item_delete(cfg, "ord_0/iid/holdtime", 0), 0u);

    struct {
        const char *path;
        int32_t type;
        uint32_t value;
        zumet rc;
    } const actions[] = {
        {"test/maxiids", DRAVO_ITEM_DATATYPE_UINT32, 100, 0},
        {"test/maxiids", DRAVO_ITEM_DATATYPE_UINT32, 262144, 22},
        {"test/maxiids", DRAVO_ITEM_DATATYPE_INT32, 100, 22},
        {"test/maxiids", DRAVO_ITEM_DATATYPE_UINT32, 0, 0},
        {"clear/iid/zombie", DRAVO_ITEM_DATATYPE_UINT32, 1, 0},
        {"clear/iid/all", DRAVO_ITEM_DATATYPE_UINT32, 1, 0},
        {"clear/iid/other", DRAVO_ITEM_DATATYPE_UINT32, 1, 22},
    };
    for (const auto &a : actions)
        EXPECT_EQ(dravo_item_set(act, a.path, a.type, &a.value, 4, 0), a.rc) << a.path << " " << a.value;
    dravo_unbind(act);
    dravo_unbind(cfg);
    // The server still serves.
    coprin_conn_p c = bind();
    EXPECT_NE(reg(c, 3, "", 1), 0xFFFF);
}

INSTANTIATE_TEST_SUITE_P(Families, RibIidConfig, ::testing::Values(family{2, "coprin6", 0xE0800000u}),
                         [](const auto &i) { return std::string(i.param.prog); });


// The IPv6 server's IID manager asks the registry for its internal VRF
// "**iid"; while the registry answers with its retry code it asks again
// every 10 seconds.
TEST(RibIidVrf, InternalVrfIsRegisteredOnceTheRegistryAnswers)
{
    tessa_test::TempRoot root;
    const std::string conf = root.host("/etc/platform.conf");
    ASSERT_EQ(plat_mkdirs_for(conf.c_str()), 0);
    std::ofstream(conf) << "welk_producer_connect=retry\n";
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    Proc server({tessa_test::bin_path("coprin6")}, {{"RIB_STARTUP_PERIOD_SECS", "1"}}, root.host("/server.out"));
    ASSERT_TRUE(tessa_test::wait_for([&] { return access(root.host("/dev/ip/coprin6").c_str(), F_OK) == 0; }));
    const std::string ids = root.host("/var/run/welk/vrf_ids");
    EXPECT_EQ(tessa_test::read_file(ids).find("**iid "), std::string::npos);
    std::ofstream(conf) << "\n";
    EXPECT_TRUE(tessa_test::wait_for([&] { return tessa_test::read_file(ids).find("**iid ") != std::string::npos; }))
        << tessa_test::read_file(root.host("/server.out"));
    server.stop();
}

}  // namespace
