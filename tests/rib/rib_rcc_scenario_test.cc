// The route consistency checker against a live server: a checker asks
// through the check producer for a background scan of every table, an
// on-demand scan of one, the RIB's view of single prefixes and an error
// check with label verification, and gets FIB update buffers framed by the
// check flags, then done. Requests a checker must not be able to harm the
// server with are answered as bad, and the server goes on.
#include <string.h>

#include <map>
#include <thread>
#include <vector>

#include "coprin_batch_generic.h"
#include "dravo.h"
#include "fib_upd_msg_encode.h"
#include "rib_lwm_msg.h"
#include "rib_scenario_fixture.h"
#include "rt_check.h"
#include "welk_c.h"

namespace {
using namespace rib_scenario;

// One checker connection and what a check brought.
struct checker {
    rt_check_checker_t *c = nullptr;
    std::vector<uint8_t> buf = std::vector<uint8_t>(RT_CHECK_MAX_PACKET);
    explicit checker(uint32_t afi)
    {
        tessa_test::wait_for([&] { return (c = rt_check_checker_open(afi)) != nullptr; });
    }
    ~checker() { rt_check_checker_close(c); }

    struct result {
        bool done = false;
        uint32_t reason = 0, count = 0;
        std::vector<uint32_t> gflags;  // of each data buffer
        std::vector<uint32_t> lengths;
        std::map<uint32_t, bool> routes;  // prefix index -> withdrawn
        uint32_t verify_entries = 0;
        bool verify_seen = false;
        bool bad = false;
    };

    bool send(const uint8_t *p, size_t n) { return n && rt_check_checker_send(c, p, n) == 0; }

    // Reads the answers of one check until its done, or with to_end until
    // its last data buffer.
    result until_done(uint32_t kind, uint32_t scan, uint32_t afi, bool to_end = false)
    {
        result r;
        while (!r.done && !(to_end && !r.gflags.empty() && (r.gflags.back() & FIB_UPD_GFLAG_CHECK_END))) {
            rt_check_answer_t a;
            if (rt_check_checker_recv(c, buf.data(), buf.size(), &a, 60000) != 1) {
                r.bad = true;
                return r;
            }
            if (a.kind != kind || a.scan_id != scan)
                continue;
            if (a.type == RT_CHECK_MSG_DONE) {
                r.done = true;
                r.reason = a.reason;
                r.count = a.count;
                continue;
            }
            r.lengths.push_back(a.len);
            if (!a.len) {
                r.gflags.push_back(0);
                continue;
            }
            if (fib_upd_msg_decode_check(a.payload, a.len) != 0)
                r.bad = true;
            plat_cursor cur;
            cursor_init(&cur, a.payload, a.len);
            fib_upd_head_t h;
            fib_upd_msg_decode_head(&cur, &h);
            r.gflags.push_back(h.gflags);
            fib_upd_rec_t rec;
            static fib_upd_route_t rt;
            while (fib_upd_msg_decode_next(&cur, &rec) == 0) {
                if (rec.type == FIB_UPD_REC_ROUTE && fib_upd_msg_decode_route(&rec, &rt) == 0) {
                    uint32_t i = afi == 1 ? (uint32_t)rt.prefix[1] << 8 | rt.prefix[2]
                                          : (uint32_t)rt.prefix[4] << 8 | rt.prefix[5];
                    r.routes[i] = rt.flags & FIB_UPD_ROUTE_FLAG_WITHDRAW;
                }
                uint32_t sid, n;
                const uint8_t *e;
                if (rec.type == FIB_UPD_REC_LABEL_VERIFY && fib_upd_msg_decode_label_verify(&rec, &sid, &n, &e) == 0) {
                    r.verify_seen = true;
                    r.verify_entries = n;
                }
            }
        }
        return r;
    }
};

class RibRcc : public RibScenario {
protected:
    uint32_t afi() const { return GetParam().afi; }
    uint8_t plen() const { return afi() == 1 ? 24 : 48; }
    int send_route(coprin_conn_p c, uint16_t proto, uint32_t i)
    {
        a_.init(buf_, GetParam().table, proto);
        addr p = prefix_of(afi(), i), zero{}, h = nexthop(afi(), 0);
        EXPECT_EQ(a_.add_route(buf_, p.b, plen(), 0, 0), 1);
        EXPECT_EQ(coprin_batch_buffer_add_path2(c, buf_, 0, 0, h.b, 0, afi(), zero.b, 0, 0, 0, 0x100001, nullptr), 1);
        return a_.send(c, buf_, out_);
    }
    void routes(uint32_t n)
    {
        coprin_conn_p p = bind();
        uint16_t proto = reg(p, 3, "", 1);
        ASSERT_NE(proto, 0xFFFF);
        for (uint32_t i = 1; i <= n; i++)
            ASSERT_EQ(send_route(p, proto, i), BATCH_ALL_ACTIVE);
    }
    size_t demand(uint8_t *pkt, uint32_t scan, bool table_scan, uint32_t i, uint8_t len, bool abort = false)
    {
        addr p = prefix_of(afi(), i);
        return rt_check_put_demand(pkt, RT_CHECK_DEMAND_LEN, scan, GetParam().table, table_scan, abort, len, p.b);
    }
    // The check lines say when a table joins a scan.
    void debug_on()
    {
        dravo_conn_t dbg = nullptr;
        ASSERT_EQ(dravo_bind(&dbg, afi() == 1 ? "/debug/ipv4/rib/" : "/debug/ipv6/rib/", DRAVO_BIND_OPTION_DEFAULT),
                  0u);
        int32_t one = 1;
        ASSERT_EQ(dravo_item_set(dbg, "rcc", DRAVO_ITEM_DATATYPE_INT32, &one, 4, 0), 0u);
        dravo_unbind(dbg);
    }
    std::string debug_log() { return tessa_test::read_file(root_->host("/var/log/debug")); }
    // The server takes the debug setting in its own time: the lines are on
    // once an on-demand check of one prefix logs its request, which leaves
    // the background scan alone. *from: the log's length by then.
    void lines_on(checker &k, size_t *from = nullptr)
    {
        uint8_t d[RT_CHECK_DEMAND_LEN];
        for (int tries = 0;; tries++) {
            ASSERT_TRUE(k.send(d, demand(d, 81, false, 1, plen())));
            ASSERT_TRUE(k.until_done(RT_CHECK_KIND_DEMAND, 81, afi()).done);
            const std::string log = debug_log();
            if (log.find("Check data requested") != std::string::npos) {
                if (from)
                    *from = log.size();
                return;
            }
            ASSERT_LT(tries, 100) << log;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    bool logged(uint32_t table)
    {
        char line[64];
        snprintf(line, sizeof line, "Subscribing to table %#x for BG RCC", table);
        return debug_log().find(line) != std::string::npos;
    }
    // The server's status of a table: 0 once it has it.
    uint32_t status(coprin_conn_p c, uint32_t table)
    {
        auto lwm = afi() == 1 ? coprin4_lwm_send : coprin6_lwm_send;
        std::vector<uint8_t> req(24 + 64), reply(512);
        for (int b = 0; b < 4; b++)
            req[offsetof(rib_lwm_table_req, table_id) + b] = (uint8_t)(table >> (24 - 8 * b));
        return lwm(c, RIB_LWM_TABLE_STATUS, req.data(), 12, reply.data(), (uint32_t)reply.size());
    }
    // Makes the VRF's default table of the family; returns once the server has it.
    void make_table(coprin_conn_p c, const char *vrf_name, uint32_t *table)
    {
        FILE *f = fopen(root_->host(std::string("/var/run/netns/") + vrf_name).c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
        ASSERT_EQ(welk_c_lib_init(WELK_C_KIND_LOOKUP, "test", nullptr, nullptr, nullptr), 0u);
        uint32_t vrf = 0;
        ASSERT_EQ(welk_c_lookup_vrf_id(vrf_name, &vrf), 0u);
        *table = GetParam().table + (vrf - welk_c_vrf_id_dflt());
        ASSERT_TRUE(tessa_test::wait_for([&] { return status(c, *table) == 0; }));
    }
    // Route i in the table, of a protocol registered there.
    void route_in(coprin_conn_p c, uint32_t table, uint32_t i)
    {
        rib_batch_proto_chain *ch = a_.proto_alloc(1);
        coprin_batch_proto_reg r{};
        r.name_id = 3;
        r.tableid = table;
        r.distance = 1;
        ASSERT_EQ(a_.add_proto(ch, &r), 1);
        coprin_batch_proto_result res[1];
        uint32_t n = 0;
        a_.proto_send(c, ch, res, 1, &n);
        a_.proto_free(ch);
        ASSERT_EQ(n, 1u);
        a_.init(buf_, table, res[0].protoid);
        addr p = prefix_of(afi(), i), zero{}, h = nexthop(afi(), 0);
        ASSERT_EQ(a_.add_route(buf_, p.b, plen(), 0, 0), 1);
        ASSERT_EQ(coprin_batch_buffer_add_path2(c, buf_, 0, 0, h.b, 0, afi(), zero.b, 0, 0, 0, 0x100001, nullptr), 1);
        ASSERT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
    }
    // At a fast pace the scan ends, with the default table's route 1 and
    // the new table's route 9.
    void scan_brings_both(checker &k, uint32_t scan)
    {
        uint8_t pkt[RT_CHECK_NOTICE_LEN];
        ASSERT_TRUE(k.send(pkt, rt_check_put_notice(pkt, sizeof pkt, RT_CHECK_BG_INTERVAL, scan, 1)));
        checker::result got = k.until_done(RT_CHECK_KIND_BG, scan, afi());
        ASSERT_TRUE(got.done) << tessa_test::read_file(root_->host("/server.out"));
        EXPECT_EQ(got.reason, 0u);
        EXPECT_TRUE(got.routes.count(1)) << "the default table's route";
        EXPECT_TRUE(got.routes.count(9)) << "the new table's route";
    }
};
}  // namespace

TEST_P(RibRcc, BackgroundScanResendsEveryTableBetweenStartAndEnd)
{
    debug_on();
    routes(3);
    checker k(afi());
    size_t from = 0;
    ASSERT_NO_FATAL_FAILURE(lines_on(k, &from));
    uint8_t pkt[RT_CHECK_NOTICE_LEN];
    ASSERT_TRUE(k.send(pkt, rt_check_put_notice(pkt, sizeof pkt, RT_CHECK_BG_START, 41, 1)));
    checker::result r = k.until_done(RT_CHECK_KIND_BG, 41, afi());
    ASSERT_TRUE(r.done) << tessa_test::read_file(root_->host("/server.out"));
    EXPECT_FALSE(r.bad);
    EXPECT_EQ(r.reason, 0u);
    ASSERT_FALSE(r.gflags.empty());
    EXPECT_TRUE(r.gflags.front() & FIB_UPD_GFLAG_CHECK_START);
    EXPECT_TRUE(r.gflags.back() & FIB_UPD_GFLAG_CHECK_END);
    for (size_t i = 1; i < r.gflags.size(); i++)
        EXPECT_FALSE(r.gflags[i] & FIB_UPD_GFLAG_CHECK_START) << "buffer " << i;
    for (uint32_t i = 1; i <= 3; i++)
        EXPECT_TRUE(r.routes.count(i) && !r.routes[i]) << i;
    // The encoder added the framing after encoding: the trace of each
    // buffer as it went names its flags.
    uint32_t traced = 0;
    const std::string log = debug_log(), mark = "Sending fib update: family ";
    for (size_t at = log.find(mark, from); at != std::string::npos; at = log.find(mark, at + 1)) {
        size_t f = log.find("flags 0x", at);
        if (f != std::string::npos)
            traced |= (uint32_t)strtoul(log.c_str() + f + 8, nullptr, 16);
    }
    EXPECT_TRUE(traced & FIB_UPD_GFLAG_CHECK_START) << log;
    EXPECT_TRUE(traced & FIB_UPD_GFLAG_CHECK_END) << log;

    // A second start resends them all again.
    ASSERT_TRUE(k.send(pkt, rt_check_put_notice(pkt, sizeof pkt, RT_CHECK_BG_START, 42, 1)));
    r = k.until_done(RT_CHECK_KIND_BG, 42, afi());
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.routes.size(), 3u);

    // Started slowly, disabled, then resumed at a fast pace: the frozen
    // scan goes on once resumed.
    ASSERT_TRUE(k.send(pkt, rt_check_put_notice(pkt, sizeof pkt, RT_CHECK_BG_START, 43, 3600000)));
    ASSERT_TRUE(k.send(pkt, rt_check_put_notice(pkt, sizeof pkt, RT_CHECK_BG_DISABLE, 43, 0)));
    ASSERT_TRUE(k.send(pkt, rt_check_put_notice(pkt, sizeof pkt, RT_CHECK_BG_RESUME, 44, 1)));
    r = k.until_done(RT_CHECK_KIND_BG, 44, afi());
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.routes.size(), 3u);
    EXPECT_TRUE(server_->running());
}

// A table made while a scan runs joins the scan.
TEST_P(RibRcc, TableCreatedDuringABackgroundScanIsScannedToo)
{
    routes(1);
    debug_on();
    checker k(afi());
    uint8_t pkt[RT_CHECK_NOTICE_LEN];
    // Started slowly: nothing goes before the pace is raised below. A start
    // made before the lines were on is made again: it takes the first's place.
    for (int tries = 0;; tries++) {
        ASSERT_TRUE(k.send(pkt, rt_check_put_notice(pkt, sizeof pkt, RT_CHECK_BG_START, 45, 3600000)));
        if (tessa_test::wait_for([&] { return logged(GetParam().table); }, std::chrono::milliseconds(500)))
            break;
        ASSERT_LT(tries, 60) << debug_log();
    }
    coprin_conn_p c = bind();
    // Asked once the scan holds the family's tables.
    ASSERT_EQ(status(c, GetParam().table), 0u);
    uint32_t table = 0;
    ASSERT_NO_FATAL_FAILURE(make_table(c, "green", &table));
    ASSERT_NO_FATAL_FAILURE(route_in(c, table, 9));
    // A scan that ends is over: one whose last pass ran before the table
    // joined would never bring it, so the pace is raised only once it did.
    ASSERT_TRUE(tessa_test::wait_for([&] { return logged(table); })) << debug_log();
    ASSERT_NO_FATAL_FAILURE(scan_brings_both(k, 45));
}

TEST_P(RibRcc, OnDemandChecksSendTheTableOrOnePrefix)
{
    routes(3);
    checker k(afi());
    uint8_t pkt[RT_CHECK_DEMAND_LEN];
    ASSERT_TRUE(k.send(pkt, demand(pkt, 51, true, 0, 0)));
    checker::result r = k.until_done(RT_CHECK_KIND_DEMAND, 51, afi());
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.reason, 0u);
    EXPECT_EQ(r.routes.size(), 3u);
    EXPECT_GE(r.count, 3u) << "the check counter";
    ASSERT_FALSE(r.gflags.empty());
    EXPECT_TRUE(r.gflags.front() & FIB_UPD_GFLAG_CHECK_START);
    EXPECT_TRUE(r.gflags.back() & FIB_UPD_GFLAG_CHECK_END);

    // One prefix: its route alone, in one buffer with every check flag.
    ASSERT_TRUE(k.send(pkt, demand(pkt, 52, false, 2, plen())));
    r = k.until_done(RT_CHECK_KIND_DEMAND, 52, afi());
    ASSERT_TRUE(r.done);
    ASSERT_EQ(r.gflags.size(), 1u);
    EXPECT_EQ(r.gflags[0] & 0x70u, 0x70u);
    EXPECT_EQ(r.routes.size(), 1u);
    EXPECT_TRUE(r.routes.count(2));
    EXPECT_EQ(r.count, 1u);

    // A prefix the RIB does not have: an empty answer.
    ASSERT_TRUE(k.send(pkt, demand(pkt, 53, false, 9, plen())));
    r = k.until_done(RT_CHECK_KIND_DEMAND, 53, afi());
    ASSERT_TRUE(r.done);
    ASSERT_EQ(r.lengths.size(), 1u);
    EXPECT_EQ(r.lengths[0], 0u);
    EXPECT_EQ(r.count, 0u);
}

TEST_P(RibRcc, ErrorCheckPacksThePrefixesWithTheirLabelVerify)
{
    routes(3);
    checker k(afi());
    std::vector<rt_check_prefix_t> px;
    for (uint32_t i : {1u, 3u, 7u}) {
        rt_check_prefix_t x{plen(), {}};
        memcpy(x.prefix, prefix_of(afi(), i).b, 16);
        px.push_back(x);
    }
    std::vector<uint8_t> verify(2 * RT_CHECK_VERIFY_ENTRY_LEN, 0x5a);
    std::vector<uint8_t> pkt(RT_CHECK_MAX_PACKET);
    ASSERT_TRUE(k.send(pkt.data(), rt_check_put_error(pkt.data(), pkt.size(), 61, GetParam().table, 1, 3, px.data(),
                                                      2, 2, verify.data())));
    checker::result r = k.until_done(RT_CHECK_KIND_ERROR, 61, afi());
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.reason, 0u);
    EXPECT_TRUE(r.verify_seen);
    EXPECT_EQ(r.verify_entries, 2u);
    EXPECT_EQ(r.routes.size(), 2u) << "the two prefixes the RIB has";
    EXPECT_TRUE(r.routes.count(1) && r.routes.count(3));
}

TEST_P(RibRcc, RequestsThatWouldHarmTheServerAreAnsweredAsBad)
{
    routes(1);
    checker k(afi());
    uint8_t d[RT_CHECK_DEMAND_LEN];
    std::vector<uint8_t> pkt(RT_CHECK_MAX_PACKET);
    rt_check_prefix_t one{plen(), {}};
    memcpy(one.prefix, prefix_of(afi(), 1).b, 16);
    struct Case {
        const char *what;
        uint32_t kind;
        size_t len;
        const uint8_t *p;
    };
    // A prefix length past the family's (33 for IPv4, 129 for IPv6).
    size_t too_long = demand(d, 71, false, 1, afi() == 1 ? 33 : 129);
    std::vector<uint8_t> claim(pkt.size());
    // A verify count whose bytes wrap 32 bits, and one above the entries sent.
    size_t wrap = rt_check_put_error(claim.data(), claim.size(), 71, GetParam().table, 1, 1, &one, 0x6666667u, 0,
                                     nullptr);
    std::vector<uint8_t> over(pkt.size());
    std::vector<uint8_t> v(RT_CHECK_VERIFY_ENTRY_LEN);
    size_t above = rt_check_put_error(over.data(), over.size(), 71, GetParam().table, 1, 1, &one, 5, 1, v.data());
    const Case cases[] = {
        {"prefix length past the family's", RT_CHECK_KIND_DEMAND, too_long, d},
        {"verify count wrapping 32 bits", RT_CHECK_KIND_ERROR, wrap, claim.data()},
        {"verify count above the entries sent", RT_CHECK_KIND_ERROR, above, over.data()},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(k.send(c.p, c.len)) << c.what;
        checker::result r = k.until_done(c.kind, 71, afi());
        ASSERT_TRUE(r.done) << c.what;
        EXPECT_EQ(r.reason, RT_CHECK_REASON_BAD) << c.what;
        EXPECT_TRUE(r.routes.empty()) << c.what;
    }
    // The server goes on answering.
    ASSERT_TRUE(k.send(d, demand(d, 72, false, 1, plen())));
    checker::result r = k.until_done(RT_CHECK_KIND_DEMAND, 72, afi());
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.routes.size(), 1u);
    EXPECT_TRUE(server_->running());
}

namespace {
// A server whose background check can be held at points of its start and
// its end (hold_at).
class RibRccHeld : public RibRcc {
protected:
    // While it lives the server's check waits at the point once it gets there.
    struct hold_at {
        std::string hold, held;
        hold_at(const TempRoot &root, const char *point)
            : hold(root.host(std::string("/rcc-") + point + "-hold")),
              held(root.host(std::string("/rcc-") + point + "-held"))
        {
            fclose(fopen(hold.c_str(), "w"));
        }
        ~hold_at() { release(); }
        bool reached() const { return tessa_test::wait_for([&] { return tessa_test::file_exists(held); }); }
        void release() const { unlink(hold.c_str()); }
    };
    uint8_t pkt_[RT_CHECK_NOTICE_LEN];
    bool notice(checker &k, uint32_t type, uint32_t scan, uint32_t interval_ms)
    {
        return k.send(pkt_, rt_check_put_notice(pkt_, sizeof pkt_, type, scan, interval_ms));
    }
    // An error check of the given prefixes, without label verify.
    size_t error_check(std::vector<uint8_t> &pkt, uint32_t scan, std::initializer_list<uint32_t> idx)
    {
        std::vector<rt_check_prefix_t> px;
        for (uint32_t i : idx) {
            rt_check_prefix_t x{plen(), {}};
            memcpy(x.prefix, prefix_of(afi(), i).b, 16);
            px.push_back(x);
        }
        return rt_check_put_error(pkt.data(), pkt.size(), scan, GetParam().table, 0, (uint32_t)px.size(), px.data(),
                                  0, 0, nullptr);
    }
    // At a fast pace the scan sends the n routes of routes(n) between its
    // start and its end, and is done.
    void scan_brings_all(checker &k, uint32_t scan, uint32_t n)
    {
        ASSERT_TRUE(notice(k, RT_CHECK_BG_INTERVAL, scan, 1));
        checker::result r = k.until_done(RT_CHECK_KIND_BG, scan, afi());
        ASSERT_TRUE(r.done) << tessa_test::read_file(root_->host("/server.out"));
        EXPECT_EQ(r.reason, 0u);
        EXPECT_EQ(r.routes.size(), n);
        ASSERT_FALSE(r.gflags.empty());
        EXPECT_TRUE(r.gflags.front() & FIB_UPD_GFLAG_CHECK_START);
        EXPECT_TRUE(r.gflags.back() & FIB_UPD_GFLAG_CHECK_END);
    }
};
}  // namespace

// A table made after the first start listed the tables, before that start
// subscribed any, joins the scan: the start's list does not have it, and
// the scan holds no table yet.
TEST_P(RibRccHeld, TableMadeWhileTheFirstStartListsTheTablesIsScannedToo)
{
    routes(1);
    debug_on();
    checker k(afi());
    ASSERT_NO_FATAL_FAILURE(lines_on(k));
    const std::string hold = root_->host("/rcc-start-hold"), held = root_->host("/rcc-start-held");
    fclose(fopen(hold.c_str(), "w"));
    uint8_t pkt[RT_CHECK_NOTICE_LEN];
    ASSERT_TRUE(k.send(pkt, rt_check_put_notice(pkt, sizeof pkt, RT_CHECK_BG_START, 46, 3600000)));
    ASSERT_TRUE(tessa_test::wait_for([&] { return tessa_test::file_exists(held); }))
        << tessa_test::read_file(root_->host("/server.out"));
    coprin_conn_p c = bind();
    uint32_t table = 0;
    ASSERT_NO_FATAL_FAILURE(make_table(c, "green", &table));
    // The table's creation subscribes it while the start is held.
    bool joined = tessa_test::wait_for([&] { return logged(table); });
    unlink(hold.c_str());
    ASSERT_TRUE(joined) << debug_log();
    ASSERT_TRUE(tessa_test::wait_for([&] { return logged(GetParam().table); })) << debug_log();
    ASSERT_NO_FATAL_FAILURE(route_in(c, table, 9));
    ASSERT_NO_FATAL_FAILURE(scan_brings_both(k, 46));
}

// A start that comes after a scan finished, before that scan ended: the end
// belongs to the request it replaced and leaves the new one alone. Ending
// the new request instead would report the new scan done before it sent a
// thing, and let its tables go.
TEST_P(RibRccHeld, StartBeforeAFinishedScanEndedRunsWhole)
{
    routes(3);
    checker k(afi());
    hold_at end(*root_, "end");
    ASSERT_TRUE(notice(k, RT_CHECK_BG_START, 47, 1));
    ASSERT_TRUE(end.reached()) << tessa_test::read_file(root_->host("/server.out"));
    bool through;
    {
        hold_at started(*root_, "started");
        // Slowly: it sends nothing before the pace is raised.
        ASSERT_TRUE(notice(k, RT_CHECK_BG_START, 48, 3600000));
        through = started.reached();
    }
    {
        // The pace is raised once the end is over.
        hold_at ended(*root_, "ended");
        end.release();
        through = ended.reached() && through;
    }
    ASSERT_TRUE(through) << tessa_test::read_file(root_->host("/server.out"));
    ASSERT_NO_FATAL_FAILURE(scan_brings_all(k, 48, 3));
}

// A start that comes while an ended scan lets its tables go: the tables the
// start took stay with it. Let go, the new scan would have nothing to send.
TEST_P(RibRccHeld, StartWhileAnEndedScanLetsItsTablesGoKeepsThem)
{
    routes(3);
    checker k(afi());
    hold_at close(*root_, "close");
    ASSERT_TRUE(notice(k, RT_CHECK_BG_START, 49, 1));
    ASSERT_TRUE(close.reached()) << tessa_test::read_file(root_->host("/server.out"));
    bool through;
    {
        hold_at started(*root_, "started");
        ASSERT_TRUE(notice(k, RT_CHECK_BG_START, 50, 3600000));
        through = started.reached();
    }
    close.release();
    ASSERT_TRUE(through) << tessa_test::read_file(root_->host("/server.out"));
    // The ended scan is done, with what it sent.
    checker::result r = k.until_done(RT_CHECK_KIND_BG, 49, afi());
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.reason, 0u);
    EXPECT_EQ(r.routes.size(), 3u);
    ASSERT_NO_FATAL_FAILURE(scan_brings_all(k, 50, 3));
}

// A background notice whose scan ends, and frees the request the notice
// kept, before the notice is through: nothing of that request is read once
// the group is unlocked.
TEST_P(RibRccHeld, NoticeWhoseScanEndedAtOnceReadsNothingOfItsRequest)
{
    routes(3);
    checker k(afi());
    bool through;
    {
        hold_at notified(*root_, "notified");
        hold_at ended(*root_, "ended");
        ASSERT_TRUE(notice(k, RT_CHECK_BG_START, 93, 1));
        // The scan runs while the notice waits, and has freed its request
        // once it ended.
        through = notified.reached() && ended.reached();
        notified.release();
    }
    ASSERT_TRUE(through) << tessa_test::read_file(root_->host("/server.out"));
    checker::result r = k.until_done(RT_CHECK_KIND_BG, 93, afi());
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.routes.size(), 3u);
    // The server is still there, and scans.
    ASSERT_TRUE(notice(k, RT_CHECK_BG_START, 94, 3600000));
    ASSERT_NO_FATAL_FAILURE(scan_brings_all(k, 94, 3));
    EXPECT_TRUE(server_->running());
}

// An on-demand table scan aborted from another checker before its start is
// through: nothing of the freed request is read after the group is unlocked.
TEST_P(RibRccHeld, TableScanAbortedAsItStartsReadsNothingOfItsRequest)
{
    routes(3);
    checker k(afi()), other(afi());
    uint8_t d[RT_CHECK_DEMAND_LEN];
    bool through;
    checker::result aborted, bad;
    {
        hold_at held(*root_, "demand");
        ASSERT_TRUE(k.send(d, demand(d, 95, true, 0, 0)));
        through = held.reached();
        ASSERT_TRUE(other.send(d, demand(d, 96, true, 0, 0, true)));
        aborted = k.until_done(RT_CHECK_KIND_DEMAND, 95, afi());
        // The other checker's requests are taken one after the other: once
        // this one is answered the abort is over, and freed the request.
        ASSERT_TRUE(other.send(d, demand(d, 97, false, 1, afi() == 1 ? 33 : 129)));
        bad = other.until_done(RT_CHECK_KIND_DEMAND, 97, afi());
    }
    ASSERT_TRUE(through) << tessa_test::read_file(root_->host("/server.out"));
    ASSERT_TRUE(aborted.done);
    EXPECT_EQ(aborted.reason, RT_CHECK_REASON_ABORT);
    ASSERT_TRUE(bad.done);
    EXPECT_EQ(bad.reason, RT_CHECK_REASON_BAD);
    // The server is still there, and checks the table.
    ASSERT_TRUE(k.send(d, demand(d, 98, true, 0, 0)));
    checker::result r = k.until_done(RT_CHECK_KIND_DEMAND, 98, afi());
    ASSERT_TRUE(r.done) << tessa_test::read_file(root_->host("/server.out"));
    EXPECT_EQ(r.reason, 0u);
    EXPECT_EQ(r.routes.size(), 3u);
    EXPECT_TRUE(server_->running());
}

// A table scan aborted as it starts leaves its table out of the next scan
// of another table: that one brings its own routes alone.
TEST_P(RibRccHeld, TableScanAbortedAsItStartsLeavesItsTableOutOfTheNext)
{
    routes(3);
    coprin_conn_p c = bind();
    uint32_t table = 0;
    ASSERT_NO_FATAL_FAILURE(make_table(c, "green", &table));
    ASSERT_NO_FATAL_FAILURE(route_in(c, table, 9));
    checker k(afi()), other(afi());
    uint8_t d[RT_CHECK_DEMAND_LEN];
    bool through;
    checker::result bad;
    {
        hold_at held(*root_, "demand");
        ASSERT_TRUE(k.send(d, demand(d, 101, true, 0, 0)));
        through = held.reached();
        ASSERT_TRUE(other.send(d, demand(d, 102, true, 0, 0, true)));
        ASSERT_TRUE(other.send(d, demand(d, 103, false, 1, afi() == 1 ? 33 : 129)));
        bad = other.until_done(RT_CHECK_KIND_DEMAND, 103, afi());
    }
    ASSERT_TRUE(through) << tessa_test::read_file(root_->host("/server.out"));
    ASSERT_TRUE(bad.done);
    ASSERT_TRUE(k.until_done(RT_CHECK_KIND_DEMAND, 101, afi()).done);
    addr p = prefix_of(afi(), 0);
    ASSERT_TRUE(k.send(d, rt_check_put_demand(d, sizeof d, 104, table, true, false, 0, p.b)));
    checker::result r = k.until_done(RT_CHECK_KIND_DEMAND, 104, afi());
    ASSERT_TRUE(r.done) << tessa_test::read_file(root_->host("/server.out"));
    EXPECT_EQ(r.reason, 0u);
    EXPECT_EQ(r.routes.size(), 1u);
    EXPECT_TRUE(r.routes.count(9));
}

// A table scan woken before its start subscribed its table, here by the
// end of another checker's error check: the wake finds no table to send
// and waits for the start, which sends the table whole. Reported done at
// that wake, the scan would answer the table empty.
TEST_P(RibRccHeld, TableScanWokenBeforeItsTableIsSubscribedSendsItWhole)
{
    routes(3);
    checker k(afi()), other(afi());
    uint8_t d[RT_CHECK_DEMAND_LEN];
    std::vector<uint8_t> pkt(RT_CHECK_MAX_PACKET);
    rt_check_prefix_t one{plen(), {}};
    memcpy(one.prefix, prefix_of(afi(), 1).b, 16);
    bool through;
    checker::result error;
    {
        hold_at held(*root_, "demand");
        ASSERT_TRUE(k.send(d, demand(d, 121, true, 0, 0)));
        through = held.reached();
        hold_at woken(*root_, "woken");
        ASSERT_TRUE(other.send(pkt.data(), rt_check_put_error(pkt.data(), pkt.size(), 122, GetParam().table, 0, 1,
                                                              &one, 0, 0, nullptr)));
        error = other.until_done(RT_CHECK_KIND_ERROR, 122, afi());
        // The error check's end wakes the on-demand group for the scan kept.
        through = woken.reached() && through;
    }
    ASSERT_TRUE(through) << tessa_test::read_file(root_->host("/server.out"));
    ASSERT_TRUE(error.done);
    EXPECT_EQ(error.routes.size(), 1u);
    checker::result r = k.until_done(RT_CHECK_KIND_DEMAND, 121, afi());
    ASSERT_TRUE(r.done) << tessa_test::read_file(root_->host("/server.out"));
    EXPECT_EQ(r.reason, 0u);
    EXPECT_EQ(r.routes.size(), 3u);
    EXPECT_EQ(r.count, 3u) << "the scan's routes alone, not the error check's";
}

// A scan of a table that finished, whose end comes only after a second
// scan of the same table started: the late end answers the scan it ran,
// done with all it sent, and leaves the second alone, which sends the
// table whole.
TEST_P(RibRccHeld, LateEndOfAFinishedScanLeavesTheNextScanOfItsTableRunning)
{
    routes(3);
    checker k(afi()), other(afi());
    uint8_t d[RT_CHECK_DEMAND_LEN];
    bool through;
    {
        hold_at end(*root_, "end");
        ASSERT_TRUE(k.send(d, demand(d, 131, true, 0, 0)));
        through = end.reached();
        hold_at held(*root_, "demand");
        ASSERT_TRUE(other.send(d, demand(d, 132, true, 0, 0)));
        through = held.reached() && through;
        {
            hold_at ended(*root_, "ended");
            end.release();
            through = ended.reached() && through;
        }
    }
    ASSERT_TRUE(through) << tessa_test::read_file(root_->host("/server.out"));
    // All the first's data went before the second started: it is done, with
    // its own count.
    checker::result first = k.until_done(RT_CHECK_KIND_DEMAND, 131, afi());
    ASSERT_TRUE(first.done);
    EXPECT_EQ(first.reason, 0u);
    EXPECT_EQ(first.routes.size(), 3u);
    EXPECT_EQ(first.count, 3u);
    checker::result r = other.until_done(RT_CHECK_KIND_DEMAND, 132, afi());
    ASSERT_TRUE(r.done) << tessa_test::read_file(root_->host("/server.out"));
    EXPECT_EQ(r.reason, 0u);
    EXPECT_EQ(r.routes.size(), 3u);
    EXPECT_GE(r.count, 3u);
}

// An abort of a table scan all of whose data went, its end not yet taken:
// the scan is answered done with its own count, and the server goes on
// scanning. It had nothing left to stop.
TEST_P(RibRccHeld, AbortAfterAScansDataWentLeavesItDone)
{
    routes(3);
    checker k(afi()), other(afi());
    uint8_t d[RT_CHECK_DEMAND_LEN];
    bool through;
    checker::result sent, bad;
    {
        hold_at end(*root_, "end");
        ASSERT_TRUE(k.send(d, demand(d, 201, true, 0, 0)));
        through = end.reached();
        sent = k.until_done(RT_CHECK_KIND_DEMAND, 201, afi(), true);
        ASSERT_TRUE(other.send(d, demand(d, 202, true, 0, 0, true)));
        // The other checker's requests are taken one after the other: once
        // this one is answered the abort is over.
        ASSERT_TRUE(other.send(d, demand(d, 203, false, 1, afi() == 1 ? 33 : 129)));
        bad = other.until_done(RT_CHECK_KIND_DEMAND, 203, afi());
    }
    ASSERT_TRUE(through) << tessa_test::read_file(root_->host("/server.out"));
    ASSERT_TRUE(bad.done);
    EXPECT_FALSE(sent.done) << "ended before its end was taken";
    EXPECT_EQ(sent.routes.size(), 3u);
    checker::result rest = k.until_done(RT_CHECK_KIND_DEMAND, 201, afi());
    ASSERT_TRUE(rest.done) << tessa_test::read_file(root_->host("/server.out"));
    EXPECT_EQ(rest.reason, 0u);
    EXPECT_EQ(rest.count, 3u);
    EXPECT_EQ(rest.lengths.size(), 0u);
    ASSERT_TRUE(k.send(d, demand(d, 204, true, 0, 0)));
    checker::result r = k.until_done(RT_CHECK_KIND_DEMAND, 204, afi());
    ASSERT_TRUE(r.done) << tessa_test::read_file(root_->host("/server.out"));
    EXPECT_EQ(r.reason, 0u);
    EXPECT_EQ(r.routes.size(), 3u);
}

// A scan that ended, whose table is not let go yet, as a scan of another
// table starts: the new scan sends its own table alone, not what the ended
// scan's table still owes (a route added since it went).
TEST_P(RibRccHeld, NewScanOfAnotherTableSendsNothingOfAnEndedScansTable)
{
    coprin_conn_p p = bind();
    uint16_t proto = reg(p, 3, "", 1);
    ASSERT_NE(proto, 0xFFFF);
    for (uint32_t i = 1; i <= 3; i++)
        ASSERT_EQ(send_route(p, proto, i), BATCH_ALL_ACTIVE);
    coprin_conn_p c = bind();
    uint32_t table = 0;
    ASSERT_NO_FATAL_FAILURE(make_table(c, "green", &table));
    ASSERT_NO_FATAL_FAILURE(route_in(c, table, 9));
    checker k(afi()), other(afi());
    uint8_t d[RT_CHECK_DEMAND_LEN];
    addr none = prefix_of(afi(), 0);
    bool through;
    checker::result sent;
    {
        hold_at close(*root_, "close");
        ASSERT_TRUE(k.send(d, demand(d, 141, true, 0, 0)));
        through = close.reached();
        ASSERT_EQ(send_route(p, proto, 4), BATCH_ALL_ACTIVE);
        ASSERT_TRUE(other.send(d, rt_check_put_demand(d, sizeof d, 142, table, true, false, 0, none.b)));
        // Its data goes while the first end waits; its own end waits there too.
        sent = other.until_done(RT_CHECK_KIND_DEMAND, 142, afi(), true);
    }
    ASSERT_TRUE(through) << tessa_test::read_file(root_->host("/server.out"));
    checker::result first = k.until_done(RT_CHECK_KIND_DEMAND, 141, afi());
    ASSERT_TRUE(first.done);
    EXPECT_EQ(first.reason, 0u);
    EXPECT_EQ(first.routes.size(), 3u);
    ASSERT_FALSE(sent.bad) << tessa_test::read_file(root_->host("/server.out"));
    EXPECT_EQ(sent.routes.size(), 1u);
    EXPECT_TRUE(sent.routes.count(9));
    EXPECT_FALSE(sent.routes.count(4)) << "the ended scan's table";
    checker::result r = other.until_done(RT_CHECK_KIND_DEMAND, 142, afi());
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.reason, 0u);
}

// An error check whose data went, its end not yet taken, as another
// checker's check of one prefix wakes the group: the wake sends that check
// and leaves the error check's data alone. Sent again, the checker would
// get a second answer to its check, with the start and label verify again
// and none of its prefixes.
TEST_P(RibRccHeld, ErrorCheckWokenAgainBeforeItsEndSendsItsDataOnce)
{
    routes(3);
    checker k(afi()), other(afi());
    std::vector<rt_check_prefix_t> px;
    for (uint32_t i : {1u, 3u}) {
        rt_check_prefix_t x{plen(), {}};
        memcpy(x.prefix, prefix_of(afi(), i).b, 16);
        px.push_back(x);
    }
    std::vector<uint8_t> verify(RT_CHECK_VERIFY_ENTRY_LEN, 0x5a);
    std::vector<uint8_t> pkt(RT_CHECK_MAX_PACKET);
    uint8_t d[RT_CHECK_DEMAND_LEN];
    bool through;
    checker::result first;
    {
        hold_at sent(*root_, "sent");
        ASSERT_TRUE(other.send(pkt.data(), rt_check_put_error(pkt.data(), pkt.size(), 151, GetParam().table, 1, 2,
                                                              px.data(), 1, 1, verify.data())));
        through = sent.reached();
        first = other.until_done(RT_CHECK_KIND_ERROR, 151, afi(), true);
        hold_at woken(*root_, "woken");
        ASSERT_TRUE(k.send(d, demand(d, 152, false, 2, plen())));
        through = woken.reached() && through;
    }
    EXPECT_EQ(first.routes.size(), 2u);
    EXPECT_TRUE(first.verify_seen);
    checker::result rest = other.until_done(RT_CHECK_KIND_ERROR, 151, afi());
    ASSERT_TRUE(rest.done) << tessa_test::read_file(root_->host("/server.out"));
    EXPECT_EQ(rest.reason, 0u);
    EXPECT_EQ(rest.lengths.size(), 0u) << "the error check's data again";
    ASSERT_TRUE(through) << tessa_test::read_file(root_->host("/server.out"));
    checker::result single = k.until_done(RT_CHECK_KIND_DEMAND, 152, afi());
    ASSERT_TRUE(single.done);
    EXPECT_EQ(single.reason, 0u);
    EXPECT_EQ(single.routes.size(), 1u);
    EXPECT_TRUE(single.routes.count(2));
    EXPECT_EQ(single.count, 1u);
}

// An on-demand check of one prefix whose data went, its end not yet taken,
// as another checker's check of one prefix starts and its wake sends it:
// each check is answered done with its own data and count. Taken over by
// the new start, the first would be reported aborted with count 0 although
// all its data went; sent again by the wake, its prefix would reach the
// checker twice.
TEST_P(RibRccHeld, SinglePrefixCheckWokenAgainBeforeItsEndSendsItsDataOnce)
{
    routes(3);
    checker k(afi()), other(afi());
    uint8_t d[RT_CHECK_DEMAND_LEN];
    bool through;
    checker::result first, second;
    {
        hold_at end(*root_, "end");
        ASSERT_TRUE(k.send(d, demand(d, 161, false, 2, plen())));
        through = end.reached();
        first = k.until_done(RT_CHECK_KIND_DEMAND, 161, afi(), true);
        ASSERT_TRUE(other.send(d, demand(d, 162, false, 1, plen())));
        // Its own end waits at the same point once its data went.
        second = other.until_done(RT_CHECK_KIND_DEMAND, 162, afi(), true);
    }
    ASSERT_TRUE(through) << tessa_test::read_file(root_->host("/server.out"));
    EXPECT_FALSE(first.done) << "ended before its end was taken";
    EXPECT_FALSE(second.done) << "ended before its end was taken";
    EXPECT_EQ(first.routes.size(), 1u);
    EXPECT_TRUE(first.routes.count(2));
    checker::result rest = k.until_done(RT_CHECK_KIND_DEMAND, 161, afi());
    ASSERT_TRUE(rest.done) << tessa_test::read_file(root_->host("/server.out"));
    EXPECT_EQ(rest.reason, 0u) << "the first check, all of whose data went";
    EXPECT_EQ(rest.lengths.size(), 0u) << "the check's data again";
    EXPECT_EQ(rest.count, 1u);
    EXPECT_EQ(second.routes.size(), 1u);
    EXPECT_TRUE(second.routes.count(1));
    rest = other.until_done(RT_CHECK_KIND_DEMAND, 162, afi());
    ASSERT_TRUE(rest.done) << tessa_test::read_file(root_->host("/server.out"));
    EXPECT_EQ(rest.reason, 0u);
    EXPECT_EQ(rest.lengths.size(), 0u);
    EXPECT_EQ(rest.count, 1u);
}

// An error check whose data went, its end not yet taken, as another
// checker's error check comes and goes through: each check is answered
// done with its own data. Taken over by the new check, the first would be
// reported aborted although all its data went.
TEST_P(RibRccHeld, ErrorCheckStartedWhileAnEarlierOnesEndWaitsLeavesBothTheirOwnAnswers)
{
    routes(3);
    checker k(afi()), other(afi());
    std::vector<uint8_t> pkt(RT_CHECK_MAX_PACKET);
    bool through;
    checker::result first, second;
    {
        hold_at sent(*root_, "sent");
        ASSERT_TRUE(other.send(pkt.data(), error_check(pkt, 171, {1, 3})));
        through = sent.reached();
        first = other.until_done(RT_CHECK_KIND_ERROR, 171, afi(), true);
        // Its own end waits at the same point once its data went.
        ASSERT_TRUE(k.send(pkt.data(), error_check(pkt, 172, {2})));
        second = k.until_done(RT_CHECK_KIND_ERROR, 172, afi(), true);
    }
    ASSERT_TRUE(through) << tessa_test::read_file(root_->host("/server.out"));
    EXPECT_FALSE(first.done) << "ended before its end was taken";
    EXPECT_FALSE(second.done) << "ended before its end was taken";
    checker::result rest = other.until_done(RT_CHECK_KIND_ERROR, 171, afi());
    ASSERT_TRUE(rest.done) << tessa_test::read_file(root_->host("/server.out"));
    EXPECT_EQ(rest.reason, 0u) << "the first check, all of whose data went";
    EXPECT_EQ(rest.lengths.size(), 0u);
    EXPECT_EQ(first.routes.size(), 2u);
    EXPECT_TRUE(first.routes.count(1) && first.routes.count(3));
    rest = k.until_done(RT_CHECK_KIND_ERROR, 172, afi());
    ASSERT_TRUE(rest.done) << tessa_test::read_file(root_->host("/server.out"));
    EXPECT_EQ(rest.reason, 0u);
    EXPECT_EQ(rest.lengths.size(), 0u);
    EXPECT_EQ(second.routes.size(), 1u);
    EXPECT_TRUE(second.routes.count(2));
}

// An error check whose end comes while another checker's error check is
// kept, its data not sent yet: the end answers its own check and leaves
// the kept one alone, which then sends its data and is done. An end that
// took the check kept at that time (a later one may even sit at the first
// one's address) would report the second done before its data, with the
// first one's reason.
TEST_P(RibRccHeld, ErrorCheckEndLeavesALaterCheckKeptBeforeItsDataAlone)
{
    routes(3);
    checker k(afi()), other(afi());
    std::vector<uint8_t> pkt(RT_CHECK_MAX_PACKET);
    hold_at sent(*root_, "sent");
    ASSERT_TRUE(other.send(pkt.data(), error_check(pkt, 181, {1, 3})));
    ASSERT_TRUE(sent.reached()) << tessa_test::read_file(root_->host("/server.out"));
    checker::result first = other.until_done(RT_CHECK_KIND_ERROR, 181, afi(), true);
    hold_at stored(*root_, "stored");
    ASSERT_TRUE(k.send(pkt.data(), error_check(pkt, 182, {2})));
    ASSERT_TRUE(stored.reached()) << tessa_test::read_file(root_->host("/server.out"));
    sent.release();
    // The first is answered while the second waits to send.
    checker::result rest = other.until_done(RT_CHECK_KIND_ERROR, 181, afi());
    stored.release();
    ASSERT_TRUE(rest.done) << tessa_test::read_file(root_->host("/server.out"));
    EXPECT_EQ(rest.reason, 0u);
    EXPECT_EQ(first.routes.size(), 2u);
    checker::result second = k.until_done(RT_CHECK_KIND_ERROR, 182, afi());
    ASSERT_TRUE(second.done) << tessa_test::read_file(root_->host("/server.out"));
    EXPECT_EQ(second.reason, 0u);
    ASSERT_EQ(second.lengths.size(), 1u) << "its data before its done";
    EXPECT_EQ(second.routes.size(), 1u);
    EXPECT_TRUE(second.routes.count(2));
}

// A table scan a newer start replaces while it is still sending ends as
// aborted with the check counter it had: the routes it sent, not 0.
TEST_P(RibRccHeld, ScanReplacedWhileSendingReportsTheRoutesItSent)
{
    routes(20000);
    checker k(afi()), other(afi());
    uint8_t d[RT_CHECK_DEMAND_LEN];
    bool through;
    checker::result aborted;
    {
        hold_at woken(*root_, "woken");
        ASSERT_TRUE(k.send(d, demand(d, 141, true, 0, 0)));
        through = woken.reached();
        ASSERT_TRUE(other.send(d, demand(d, 142, true, 0, 0)));
        aborted = k.until_done(RT_CHECK_KIND_DEMAND, 141, afi());
    }
    ASSERT_TRUE(through) << tessa_test::read_file(root_->host("/server.out"));
    ASSERT_TRUE(aborted.done);
    EXPECT_EQ(aborted.reason, RT_CHECK_REASON_ABORT);
    ASSERT_GT(aborted.routes.size(), 0u) << "the first wake sent nothing";
    ASSERT_LT(aborted.routes.size(), 20000u) << "the first wake sent the table whole";
    EXPECT_EQ(aborted.count, aborted.routes.size());
    checker::result r = other.until_done(RT_CHECK_KIND_DEMAND, 142, afi());
    ASSERT_TRUE(r.done) << tessa_test::read_file(root_->host("/server.out"));
    EXPECT_EQ(r.reason, 0u);
    EXPECT_EQ(r.routes.size(), 20000u);
    EXPECT_EQ(r.count, 20000u);
}

INSTANTIATE_TEST_SUITE_P(Held, RibRccHeld, ::testing::Values(family{1, "coprin4_rcc_start_hold", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });

INSTANTIATE_TEST_SUITE_P(Families, RibRcc,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });
