// Routes to forwarding: a bulk-download consumer joins the server's
// producer, gets the table it asked for as FIB update messages and acks
// them; a second consumer of the same table catches up in a child group
// that merges, which a notice client sees, and a closed consumer is pruned.
// Producer input the server must refuse is refused without harm.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "addr_text.h"
#include "bag.h"
#include "coprin4_edm_bag.h"
#include "coprin6_edm_bag.h"
#include "coprin_batch_generic.h"
#include "event_mgr.h"
#include "coprin_fetch.h"
#include "coprin_generic_calls.h"
#include "coprin_route.h"
#include "dravo.h"
#include "dravo_tuple.h"
#include "fib_upd_msg_encode.h"
#include "fundle.h"
#include "rib_scenario_fixture.h"
#include "tarnel/rib_lib_api.h"

namespace {
using namespace rib_scenario;

// Kinds of the update-group notices.
constexpr uint32_t k_ug_created = 0, k_ug_merged = 1, k_ug_prune = 3;

// What one route record said, copied out because the decoder's record is overwritten by the next
// one. A withdrawn route keeps its entry with withdrawn set, so a test can tell a route that was
// never sent (no entry) from one taken back.
struct fib_route {
    bool withdrawn;
    uint16_t npaths;
    // Weights of the first eight paths at most. npaths holds the full count, so a route of 70
    // paths has npaths 70 and eight weights here.
    uint32_t weights[8];
    // Last byte of the first path's next hop, enough to tell next hops apart: the tests expect 1
    // for nexthop(afi, 0) and 4 for nexthop(afi, 3).
    uint8_t nh_last;
    uint32_t flags;
    uint8_t origin;
    uint8_t rr_disabled;
    uint32_t nhid, stats_id;
    int64_t prefix_id, pl_id, path_id;
    fib_upd_path_t first; /* the first path as decoded */
};

// One forwarding consumer: reads and acks buffers, keeps the routes.
struct fib_reader {
    uint32_t afi;
    // Owned by the reader: closed in the destructor and in rejoin(). Tests that hold
    // acknowledgements back use it directly instead of calling pump().
    fundle_consumer_t *c = nullptr;
    std::vector<uint8_t> buf = std::vector<uint8_t>(FUNDLE_MAX_PACKET);
    std::map<uint32_t, fib_route> routes;  // by prefix index
    // Update group of the last buffer received, empty ones included. It changes when the group
    // this consumer was in merges into another, so a test that compares groups saves the value
    // first.
    uint32_t ug = 0;
    // End-of-download marks seen since the last open. A test waits for it to be nonzero before it
    // takes a missing route as not sent. rejoin() sets it back to 0, so the wait is then for the
    // new download.
    uint32_t eods = 0;
    uint32_t buffers = 0;
    // Set when a payload fails the decoder's check and not cleared again, not even by rejoin(), so
    // one look at the end of a test covers all the buffers pump() read.
    bool bad = false;
    // Attribute and opaque messages as read, in order: "attr ID [deleted]
    // DATA" and "opaque TYPE add|delete KEY DATA".
    std::vector<std::string> opaques;
    uint32_t opaque_tables = 0;  // table sections flagged as carrying them

    uint32_t node_, table_;
    fib_reader(uint32_t family, uint32_t node, uint32_t table) : afi(family), node_(node), table_(table) { open(); }
    // Joins for one table, given as a range whose first and last id are the same. The open is
    // tried again until it gives a handle, since the producer may not be up yet or may be on its
    // way back after an obituary.
    void open()
    {
        const uint32_t r[1][2] = {{table_, table_}};
        uint32_t svc = afi == 1 ? 2 : 3;
        tessa_test::wait_for([&] { return (c = fundle_consumer_open(svc, node_, 1, r)) != nullptr; });
    }
    // After the producer went: joined again, from nothing.
    void rejoin()
    {
        // The old handle is closed before c is replaced, or it would leak. Routes and eods start
        // from nothing, so what is found afterwards came from the new download; ug, buffers, bad
        // and opaques are kept.
        fundle_consumer_close(c);
        c = nullptr;
        routes.clear();
        eods = 0;
        open();
    }
    ~fib_reader() { fundle_consumer_close(c); }

    // The prefix index lies in two bytes, high byte first: bytes 1 and 2 of an IPv4 prefix, 4 and
    // 5 of an IPv6 one. Bytes 0x01 0x2c give 300. Tests look a route up by the number they gave to
    // prefix_of, so the two must agree.
    uint32_t index_of(const uint8_t *p) const { return afi == 1 ? (uint32_t)p[1] << 8 | p[2] : (uint32_t)p[4] << 8 | p[5]; }

    // Reads what is there within a short wait; false when the producer went.
    bool pump()
    {
        fundle_data_t d;
        // Waits at most 100 ms. Nothing to read (0) counts as success, so that until() keeps
        // trying; a negative result means the producer is gone and is the false that the obituary
        // test waits for.
        int rc = fundle_consumer_recv(c, buf.data(), buf.size(), &d, 100);
        if (rc <= 0)
            return rc == 0;
        ug = d.ug_id;
        buffers++;
        // A buffer may come without a payload. It has nothing to decode but still goes on to the
        // acknowledgement below.
        if (d.len) {
            if (fib_upd_msg_decode_check(d.payload, d.len) != 0)
                bad = true;
            plat_cursor cur;
            cursor_init(&cur, d.payload, d.len);
            fib_upd_head_t h;
            // The head comes before the records, so it has to be decoded first: that moves the
            // cursor to where decode_next starts.
            fib_upd_msg_decode_head(&cur, &h);
            if (h.gflags & FIB_UPD_GFLAG_EOD)
                eods++;
            fib_upd_rec_t rec;
            // One decoded route for all readers, overwritten by the next route record. Whatever a
            // test needs later is copied into x before the loop goes on.
            static fib_upd_route_t r;
            while (fib_upd_msg_decode_next(&cur, &rec) == 0) {
                uint32_t a, b, kl, dl, tid;
                const uint8_t *k, *dt;
                if (rec.type == FIB_UPD_REC_TABLE && fib_upd_msg_decode_table(&rec, &tid, &a) == 0 &&
                    (a & FIB_UPD_TABLE_FLAG_OPAQUES))
                    opaque_tables++;
                // Identifiers are printed in decimal and the data is taken by length, not up to a
                // zero byte. Attribute 0x1234 with "attr-data" becomes "attr 4660 attr-data"; its
                // deletion, with no data, becomes "attr 4660 deleted " with the space at the end,
                // which the tests compare too.
                if (rec.type == FIB_UPD_REC_ATTRIBUTE && fib_upd_msg_decode_attribute(&rec, &a, &b, &dt, &dl) == 0)
                    opaques.push_back("attr " + std::to_string(a) + (b & FIB_UPD_ATTR_DELETED ? " deleted " : " ") +
                                      std::string((const char *)dt, dl));
                // The space between key and data is there even when the data is empty: an add
                // reads "opaque 1 add frr-key zz" and a delete "opaque 1 delete frr-key " with a
                // space at the end.
                if (rec.type == FIB_UPD_REC_OPAQUE && fib_upd_msg_decode_opaque(&rec, &a, &b, &k, &kl, &dt, &dl) == 0)
                    opaques.push_back("opaque " + std::to_string(a) +
                                      (b == FIB_UPD_OPAQUE_DELETE ? " delete " : " add ") +
                                      std::string((const char *)k, kl) + " " + std::string((const char *)dt, dl));
                if (rec.type == FIB_UPD_REC_ROUTE && fib_upd_msg_decode_route(&rec, &r) == 0) {
                    fib_route x{};
                    x.withdrawn = r.flags & FIB_UPD_ROUTE_FLAG_WITHDRAW;
                    x.npaths = r.npaths;
                    x.flags = r.flags;
                    x.origin = r.origin;
                    x.rr_disabled = r.rr_disabled;
                    x.prefix_id = r.prefix_encap_id;
                    x.pl_id = r.pl_encap_id;
                    // paths[0] means something only when the record has a path. Without one, as a
                    // withdrawal may come, the path fields of x stay zero and do not show the
                    // paths of the record decoded before.
                    if (r.npaths) {
                        x.first = r.paths[0];
                        x.nhid = r.paths[0].nhid;
                        x.stats_id = r.paths[0].stats_id;
                        x.path_id = r.paths[0].encap_id;
                    }
                    for (uint16_t i = 0; i < r.npaths && i < 8; i++)
                        x.weights[i] = r.paths[i].weight;
                    if (r.npaths)
                        x.nh_last = afi == 1 ? r.paths[0].nexthop[3] : r.paths[0].nexthop[15];
                    // The newest record replaces the whole entry. A route sent again after a
                    // withdrawal therefore reads as not withdrawn, and a withdrawal and an add
                    // read in one pump() leave only the add to be seen.
                    routes[index_of(r.prefix)] = x;
                }
            }
        }
        // Acknowledged last, once the routes are in the map: a cookie's answer waits for this, so
        // when one is answered the routes it covers can already be looked up. A failed
        // acknowledgement is reported like a lost producer.
        return fundle_consumer_ack(c, d.ug_id, d.seq) == 0;
    }
    template <class F>
    bool until(F done)
    {
        // Pumps before it tests, so done() sees what was just read, and is not asked in a round
        // where pump() failed. The wait goes on until done() holds or wait_for gives up.
        return tessa_test::wait_for([&] { return pump() && done(); });
    }
};

// Collects update-group notices over any number of fetches. The library hands them to the static
// callback, which finds its object through the user pointer; the mutex guards seen in the callback
// and in both readers.
struct notices {
    std::mutex mu;
    std::vector<std::pair<uint32_t, uint32_t>> seen;  // kind, first node
    static void on_ug(uint32_t type, uint32_t, uint32_t, uint32_t count, uint32_t *nodes, void *user)
    {
        auto *n = static_cast<notices *>(user);
        std::lock_guard<std::mutex> g(n->mu);
        // A notice may name no nodes. It is then kept with node 0, because nodes[0] must not be
        // read when count is 0.
        n->seen.emplace_back(type, count ? nodes[0] : 0);
    }
    // For failure messages: kind and node in decimal, in order of arrival. A group created and
    // then merged for node 0x200 reads "0:512 1:512 ".
    std::string text()
    {
        std::lock_guard<std::mutex> g(mu);
        std::string t;
        for (auto &s : seen)
            t += std::to_string(s.first) + ":" + std::to_string(s.second) + " ";
        return t;
    }
    bool has(uint32_t kind, uint32_t node)
    {
        std::lock_guard<std::mutex> g(mu);
        for (auto &s : seen)
            if (s.first == kind && s.second == node)
                return true;
        return false;
    }
};

// Run as "fundle_impostor" (this program under another name): a client
// whose name starts as the update groups' do, registered for the whole
// table and never reading, until its standard input closes.
[[maybe_unused]] const bool g_impostor = [] {
    // This runs while the program's globals are set up, before main. In an ordinary test run the
    // variable is not set and it returns at once; in the child that
    // ClientNamedLikeTheGroupsHoldsNoCookieBack starts, it does its work and exits, so no tests
    // run there.
    const char *t = getenv("RIB_FIB_IMPOSTOR_TABLE");
    if (!t)
        return false;
    uint32_t table = (uint32_t)strtoul(t, nullptr, 0);
    // Bit 0x800000 of the table id tells the family: 0xE0800000 has it and gives 2 (IPv6),
    // 0xE0000000 does not and gives 1 (IPv4).
    uint32_t afi = table & 0x800000u ? 2 : 1;
    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    coprin_conn_p c = nullptr;
    // The exit codes 3, 4 and 5 name the step that failed. The parent prints the raw wait status,
    // in which the code is in the second byte: exit code 4 shows as 1024.
    if (!evm || coprin_notify_afi(afi, evm, 120, [](event_context_t *, void *) { return 0; }, nullptr) != 0 || coprin_bind_mevm(afi, evm, &c) < 0)
        _exit(3);
    uint16_t pid = 0;
    if (zumet rc = coprin_protocol_redist2(c, "", "", table, COPRIN_REDIST_REGISTER, COPRIN_UPDATE_MODE_ROUTE2, &pid); rc != 0) {
        fprintf(stderr, "impostor: registration: 0x%x\n", rc);
        _exit(4);
    }
    // Written only once the registration has succeeded. The parent blocks until it has read these
    // six bytes, so its cookie is sent while this client is certainly registered.
    if (write(1, "ready\n", 6) != 6)
        _exit(5);
    char b;
    // Blocks until the parent closes its end of the pipe, then read returns 0. Updates are not
    // fetched here, so whatever the server has for this client stays unread.
    while (read(0, &b, 1) > 0) {
    }
    _exit(0);
}();

// Cookies answered so far, in the order the library reported them. The list is not cleared between
// fetches, so tests can check both the order and that no cookie was answered twice.
struct cookies {
    std::mutex mu;
    std::vector<uint32_t> answered;
    static void on_cookie(uint32_t, uint16_t, uint32_t cookie, void *user)
    {
        auto *k = static_cast<cookies *>(user);
        std::lock_guard<std::mutex> g(k->mu);
        k->answered.push_back(cookie);
    }
    // Returns the number answered since the object was made, not in this call: a test that has
    // seen one answer waits for 2 next. The lock is taken after the fetch, since on_cookie takes
    // the same mutex and holding it across the call could deadlock.
    size_t fetch(coprin_conn_p c)
    {
        coprin_fetch_update(c, this, COPRIN_FETCH_FIB_FEEDBACK, (void *)on_cookie, COPRIN_FETCH_END);
        std::lock_guard<std::mutex> g(mu);
        return answered.size();
    }
};

class RibFib : public RibScenario {
protected:
    uint8_t plen() const { return GetParam().afi == 1 ? 24 : 48; }
    // Sends one route in a batch of its own, with one path for each weight over next hops nh_base,
    // nh_base + 1 and so on. With del those paths are deleted by next hop, so weights must have
    // the same size and nh_base the same value as in the add; the weights themselves and
    // path_flags are then not used. A cookie of 0 means none. Returns the batch's result.
    int send_route(coprin_conn_p c, uint16_t proto, uint32_t i, const std::vector<uint32_t> &weights, bool del = false,
                   uint32_t cookie = 0, uint64_t path_flags = 0, uint32_t nh_base = 0)
    {
        a_.init(buf_, GetParam().table, proto);
        addr p = prefix_of(GetParam().afi, i), zero{};
        EXPECT_EQ(a_.add_route(buf_, p.b, plen(), 0, 0), 1);
        for (size_t k = 0; k < weights.size(); k++) {
            addr h = nexthop(GetParam().afi, nh_base + (uint32_t)k);
            if (del)
                EXPECT_EQ(a_.delete_path(buf_, h.b, 0, 0), 1);
            else
                EXPECT_EQ(coprin_batch_buffer_add_path2(c, buf_, 0, path_flags, h.b, 0, GetParam().afi, zero.b, 0, 0,
                                                        weights[k], 0x100001, nullptr),
                          1);
        }
        // Added after the route and its paths, so that the cookie is in the same batch as the
        // change whose acknowledgement the test waits for.
        if (cookie) {
            EXPECT_EQ(coprin_batch_buffer_feedback_cookie(c, buf_, cookie), 1);
        }
        return a_.send(c, buf_, out_);
    }
    // Routes first to last over one next hop, a hundred to a batch.
    void send_many(coprin_conn_p c, uint16_t proto, uint32_t first, uint32_t last)
    {
        addr zero{}, h = nexthop(GetParam().afi, 0);
        // The inner loop moves i on, so the outer one has no step of its own. Routes 1 to 3000 go
        // out in 30 batches; a last batch may hold fewer than a hundred.
        for (uint32_t i = first; i <= last;) {
            a_.init(buf_, GetParam().table, proto);
            for (uint32_t k = 0; k < 100 && i <= last; k++, i++) {
                addr pfx = prefix_of(GetParam().afi, i);
                ASSERT_EQ(a_.add_route(buf_, pfx.b, plen(), 0, 0), 1);
                ASSERT_EQ(coprin_batch_buffer_add_path2(c, buf_, 0, 0, h.b, 0, GetParam().afi, zero.b, 0, 0, 1,
                                                        0x100001, nullptr),
                          1);
            }
            ASSERT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
        }
    }
    // The show record of route i of the default table, decoded (paths
    // included), once the server shows it; false when it does not.
    bool shown_route(uint32_t i, coprin6_edm_route_t *r)
    {
        const bool v4 = GetParam().afi == 1;
        dravo_conn_t show = nullptr;
        if (dravo_bind(&show, v4 ? "/oper/coprin-4/gl/" : "/oper/coprin-6/gl/", DRAVO_BIND_OPTION_OPER) != 0)
            return false;
        ip_addr_text_t a{};
        a.family = v4 ? 2 : 10;
        a.length = v4 ? 4 : 16;
        memcpy(a.addr, prefix_of(GetParam().afi, i).b, a.length);
        char hex[40], path[160];
        EXPECT_EQ(ip_addr2hex_string(&a, hex, sizeof hex), 0u);
        // The address is written in hex and so is the prefix length: a length of 24 ends the path
        // in "/18", one of 48 in "/30".
        snprintf(path, sizeof path, "vrf/default/afi/%s/safi/Unicast/table/default/route/%s/%x", v4 ? "IPv4" : "IPv6",
                 hex, plen());
        std::string rec;
        // Asked again until the record is there, as the server may show a route a little after it
        // took the batch. The bytes are copied into rec and the library's buffer is freed in the
        // same round, so rec is still good after the unbind.
        bool got = tessa_test::wait_for([&] {
            int32_t type = 0;
            void *b = nullptr;
            uint32_t len = 0;
            if (dravo_item_get(show, path, &type, &b, &len, 0) != 0)
                return false;
            rec.assign(static_cast<char *>(b), len);
            free(b);
            return true;
        });
        dravo_unbind(show);
        return got && bag_decode(rec.data(), (uint32_t)rec.size(), r, v4 ? &coprin4_edm_route_bag : &coprin6_edm_route_bag) == 0;
    }
    void wait_producer()
    {
        // The producer's service shows up as a file under the test's root. Waiting for it first
        // keeps a slow server start out of what the tests go on to check.
        std::string svc = root_->host(std::string("/dev/fundle/") + (GetParam().afi == 1 ? "fundles_coprin4" : "fundles_coprin6"));
        ASSERT_TRUE(tessa_test::wait_for([&] { return access(svc.c_str(), F_OK) == 0; }));
    }
};
}  // namespace

// Route 1 is sent before the consumer joins and route 2 after, so both ways to forwarding are
// covered: the first download and a later change. Deleting route 1's only path must arrive as a
// withdrawal, for which its entry stays in the map.
TEST_P(RibFib, RoutesReachTheConsumerWithWeightsAndWithdrawalsFollow)
{
    wait_producer();
    coprin_conn_p p = bind();
    uint16_t proto = reg(p, 3, "", 1);
    ASSERT_NE(proto, 0xFFFF);
    ASSERT_EQ(send_route(p, proto, 1, {0}), BATCH_ALL_ACTIVE);
    fib_reader f(GetParam().afi, 0x100, GetParam().table);
    ASSERT_TRUE(f.until([&] { return f.routes.count(1) && f.eods; })) << "a joining consumer gets the table";
    EXPECT_FALSE(f.routes[1].withdrawn);
    EXPECT_EQ(f.routes[1].npaths, 1);
    EXPECT_EQ(f.routes[1].nh_last, 1);
    EXPECT_EQ(f.routes[1].origin, 3) << "forwarding's code of a static route";
    EXPECT_EQ(f.routes[1].rr_disabled, 0) << "a single path enables round robin";

    ASSERT_EQ(send_route(p, proto, 2, {1, 2, 3, 4}), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(f.until([&] { return f.routes.count(2); }));
    ASSERT_EQ(f.routes[2].npaths, 4);
    // Checked path by path, so the order of the paths counts too: next hop k was given weight k +
    // 1, and all four fit the eight weights the reader keeps.
    for (uint32_t k = 0; k < 4; k++)
        EXPECT_EQ(f.routes[2].weights[k], k + 1);
    EXPECT_EQ(f.routes[2].rr_disabled, 1) << "weighted paths keep round robin disabled";

    ASSERT_EQ(send_route(p, proto, 1, {0}, true), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(f.until([&] { return f.routes[1].withdrawn; }));
    EXPECT_FALSE(f.bad);
}

// A prefix that is only advertised is not forwarding's: a joining consumer
// is sent nothing of it, nor later; once a route is added to it, the route
// reaches the consumer, and a consumer that joins after that gets it too,
// still without the prefixes that only stayed advertised.
TEST_P(RibFib, AdvertisedPrefixReachesForwardingOnlyOnceRouted)
{
    wait_producer();
    coprin_conn_p p = bind();
    uint16_t proto = reg(p, 3, "", 1);
    ASSERT_NE(proto, 0xFFFF);
    auto advertise = [&](uint32_t i) {
        addr x = prefix_of(GetParam().afi, i);
        return GetParam().afi == 1 ? coprin4_set_advertising_flag(p, GetParam().table, x.b, plen(), proto, 1)
                                   : coprin6_set_advertising_flag(p, GetParam().table, x.b, plen(), proto, 1);
    };
    // Prefixes 5 and 6 are advertised before the consumer joins, 7 after. Only 5 gets a route
    // later, so 6 and 7 are the ones that must stay away to the end.
    ASSERT_EQ(advertise(5), 0);
    ASSERT_EQ(advertise(6), 0);
    ASSERT_EQ(send_route(p, proto, 1, {0}), BATCH_ALL_ACTIVE);
    fib_reader f(GetParam().afi, 0x100, GetParam().table);
    ASSERT_TRUE(f.until([&] { return f.routes.count(1) && f.eods; }));
    EXPECT_EQ(f.routes.count(5), 0u) << "an advertised prefix without a route";
    EXPECT_EQ(f.routes.count(6), 0u);

    ASSERT_EQ(advertise(7), 0);
    ASSERT_EQ(send_route(p, proto, 5, {0}), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(f.until([&] { return f.routes.count(5); })) << "a route added to the advertised prefix";
    EXPECT_FALSE(f.routes[5].withdrawn);
    EXPECT_EQ(f.routes[5].npaths, 1);
    // Route 8 is sent after prefix 7 was advertised. A missing entry proves something only after a
    // later change has arrived, so this one is waited for before anything is said about 7.
    ASSERT_EQ(send_route(p, proto, 8, {0}), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(f.until([&] { return f.routes.count(8); }));

    fib_reader g(GetParam().afi, 0x200, GetParam().table);
    // f is pumped in the same loop, so that it goes on reading and acknowledging while g, in its
    // own group, catches up.
    ASSERT_TRUE(g.until([&] {
        return f.pump() && g.eods && g.routes.count(1) && g.routes.count(5) && g.routes.count(8);
    }));
    for (fib_reader *r : {&f, &g}) {
        EXPECT_EQ(r->routes.count(6), 0u);
        EXPECT_EQ(r->routes.count(7), 0u) << "advertised after the consumer joined";
        EXPECT_FALSE(r->routes[5].withdrawn);
        EXPECT_FALSE(r->bad);
    }
}

// A path over an interface reaches forwarding with its adjacency's NHID,
// an accounted one with its statistics NHID too; under the encap-id
// service's second interface the route, its path and its path list carry
// the ids the walk took, and the prefix's id goes with the route: sent
// again, the route has another.
TEST_P(RibFib, PathsCarryTheirNhidsAndTheRoutesEncapIds)
{
    dravo_conn_t acct = nullptr;
    // The policy is stored before any route is sent, so that it is there when route 21, the
    // accounted one, is resolved.
    ASSERT_EQ(dravo_bind(&acct, "/cfg/gl/acct/", DRAVO_BIND_OPTION_DEFAULT), 0u);
    void *v = nullptr;
    uint32_t vlen = 0;
    ASSERT_EQ(tuple_pack(&v, &vlen, "%u%u%s", 1u, 1u, "pfx-policy"), 0u);
    ASSERT_EQ(dravo_item_set(acct, "prefix/2", DRAVO_ITEM_DATATYPE_TUPLE, v, vlen, 0), 0u);
    free(v);
    dravo_unbind(acct);
    wait_producer();
    coprin_conn_p p = bind();
    uint16_t proto = reg(p, 3, "", 1);
    ASSERT_NE(proto, 0xFFFF);
    fib_reader f(GetParam().afi, 0x100, GetParam().table);
    ASSERT_TRUE(f.until([&] { return f.eods; }));
    uint8_t gw[16] = {};
    if (GetParam().afi == 1)
        gw[0] = 192, gw[3] = 1;
    else
        gw[0] = 0xfe, gw[1] = 0x80, gw[15] = 1;
    auto send = [&](uint32_t i, uint32_t route_flags, bool del) {
        a_.init(buf_, GetParam().table, proto);
        addr pfx = prefix_of(GetParam().afi, i);
        EXPECT_EQ(coprin_batch_buffer_add_route2(p, buf_, pfx.b, plen(), 1, route_flags, 0, del, 0, 0), 1);
        if (!del) {
            EXPECT_EQ(coprin_batch_buffer_add_path(p, buf_, 3, 0, gw, coprin_client_get_afi(p), nullptr, 0, 0, 0), 1);
        }
        return a_.send(p, buf_, out_);
    };
    // The three highest unsigned values, which are -3, -2 and -1 as signed ids, are markers and
    // not ids. The cast turns them into numbers no smaller than (uint64_t)-3, so one comparison
    // refuses all three.
    auto valid = [](int64_t id) { return (uint64_t)id < (uint64_t)-3; };
    ASSERT_GE(send(20, 0, false), 0);
    ASSERT_GE(send(21, 0x4, false), 0);
    ASSERT_TRUE(f.until([&] { return f.routes.count(20) && f.routes.count(21); }));
    // Copies, not references: the entry of route 20 is overwritten when the route is withdrawn and
    // sent again below, and its old ids are compared after that.
    const fib_route plain = f.routes[20], counted = f.routes[21];
    EXPECT_GE(plain.nhid, 0x20001u) << "the adjacency's NHID";
    EXPECT_LE(plain.nhid, 0x3FFFFu);
    EXPECT_EQ(counted.nhid, plain.nhid) << "one adjacency, one NHID";
    EXPECT_EQ(plain.stats_id, 0u) << "no statistics NHID without accounting";
    EXPECT_GE(counted.stats_id, 0x20001u) << "an accounted path's statistics NHID";
    EXPECT_NE(counted.stats_id, counted.nhid);
    for (const fib_route *r : {&plain, &counted}) {
        EXPECT_TRUE(valid(r->prefix_id)) << r->prefix_id;
        EXPECT_TRUE(valid(r->pl_id)) << r->pl_id;
        EXPECT_TRUE(valid(r->path_id)) << r->path_id;
    }
    EXPECT_NE(plain.prefix_id, counted.prefix_id) << "a prefix of its own";
    // The route's show record names the ids forwarding got.
    for (auto [i, r] : {std::pair{20u, &plain}, std::pair{21u, &counted}}) {
        // Zeroed for each route, because the decoder fills in pointers that are released at the
        // end of the round with the family's own descriptor.
        coprin6_edm_route_t shown{};
        ASSERT_TRUE(shown_route(i, &shown)) << i;
        EXPECT_EQ((int64_t)shown.prefix_feid, r->prefix_id) << i;
        ASSERT_NE(shown.RoutePath, nullptr) << i;
        EXPECT_EQ((int64_t)shown.RoutePath->mpls_feid, r->path_id) << i;
        bag_free_indirections(&shown, GetParam().afi == 1 ? &coprin4_edm_route_bag : &coprin6_edm_route_bag);
    }

    // The withdrawal is waited for before the route is sent again. The reader keeps only the
    // newest record, so without the wait the old entry, not withdrawn, would satisfy the next
    // condition and its old id would be compared with itself.
    ASSERT_GE(send(20, 0, true), 0);
    ASSERT_TRUE(f.until([&] { return f.routes[20].withdrawn; }));
    ASSERT_GE(send(20, 0, false), 0);
    ASSERT_TRUE(f.until([&] { return !f.routes[20].withdrawn; }));
    EXPECT_TRUE(valid(f.routes[20].prefix_id));
    EXPECT_NE(f.routes[20].prefix_id, plain.prefix_id) << "the deleted route's id was given back";

    // A route sent again (its weight changed) keeps its ids, and they go
    // with it all the same.
    ASSERT_GE(send_route(p, proto, 22, {5}), 0);
    // The weight tells which of the two sends has arrived: 5 for the first, 7 for the second. The
    // ids may be compared only once the 7 is in, or the first record would be compared with
    // itself.
    ASSERT_TRUE(f.until([&] { return f.routes.count(22) && f.routes[22].weights[0] == 5; }));
    const fib_route first = f.routes[22];
    ASSERT_GE(send_route(p, proto, 22, {7}), 0);
    ASSERT_TRUE(f.until([&] { return f.routes[22].weights[0] == 7; }));
    EXPECT_EQ(f.routes[22].prefix_id, first.prefix_id);
    EXPECT_EQ(f.routes[22].path_id, first.path_id);
    EXPECT_EQ(f.routes[22].pl_id, first.pl_id);
    ASSERT_GE(send_route(p, proto, 22, {7}, true), 0);
    ASSERT_TRUE(f.until([&] { return f.routes[22].withdrawn; }));
    ASSERT_GE(send_route(p, proto, 22, {7}), 0);
    ASSERT_TRUE(f.until([&] { return !f.routes[22].withdrawn; }));
    EXPECT_TRUE(valid(f.routes[22].prefix_id));
    EXPECT_NE(f.routes[22].prefix_id, first.prefix_id) << "a route sent twice gives its id back once deleted";
    EXPECT_FALSE(f.bad);
}

// A table of a few thousand routes goes to a consumer that joins after
// them in many buffers of one download, each buffer's key lists taken
// while the next is packed: every route reaches forwarding with ids of its
// own, those the server shows for it.
TEST_P(RibFib, RoutesOfAManyBufferDownloadEachCarryTheirOwnEncapIds)
{
    wait_producer();
    coprin_conn_p p = bind();
    uint16_t proto = reg(p, 3, "", 1);
    constexpr uint32_t n = 3000;
    // All routes are in the table before the consumer opens, so they come as one download and not
    // as single changes. The buffer count checked below relies on that.
    send_many(p, proto, 1, n);
    fib_reader f(GetParam().afi, 0x100, GetParam().table);
    ASSERT_TRUE(f.until([&] { return f.routes.size() == n && f.eods; })) << f.routes.size();
    EXPECT_GE(f.buffers, 4u) << "a download of several buffers";
    // No id is 0 (the service hands out none) or one of the markers.
    auto valid = [](int64_t id) { return id != 0 && (uint64_t)id < (uint64_t)-3; };
    std::set<int64_t> prefix_ids;
    for (const auto &[i, r] : f.routes) {
        EXPECT_TRUE(valid(r.prefix_id) && valid(r.pl_id) && valid(r.path_id))
            << i << ": " << r.prefix_id << " " << r.pl_id << " " << r.path_id;
        prefix_ids.insert(r.prefix_id);
    }
    EXPECT_EQ(prefix_ids.size(), (size_t)n) << "a prefix id of its own for each route";
    // Looks at a sample, as each look is a request to the server: routes 1, 150, 299 and so on to
    // 2981, then 3000, which makes 22. The step is capped at n so that the last route is included,
    // and the jump to n + 1 ends the loop, which would otherwise stay at n.
    for (uint32_t i = 1; i <= n; i = i == n ? n + 1 : std::min(n, i + 149)) {
        coprin6_edm_route_t shown{};
        ASSERT_TRUE(shown_route(i, &shown)) << i;
        EXPECT_EQ((int64_t)shown.prefix_feid, f.routes[i].prefix_id) << i;
        ASSERT_NE(shown.RoutePath, nullptr) << i;
        EXPECT_EQ((int64_t)shown.RoutePath->mpls_feid, f.routes[i].path_id) << i;
        bag_free_indirections(&shown, GetParam().afi == 1 ? &coprin4_edm_route_bag : &coprin6_edm_route_bag);
    }
    EXPECT_FALSE(f.bad);
}

// Under the second encap-id interface the GRID receiver that is also the
// producer reads the key list the FIB walk took ids for (prefix, path,
// path list), and, once its own batch deletes the route, the prefix key's
// release without ids; the server keeps serving.
TEST_P(RibFib, GridReceiverReadsTheWalksListAndItsOwnPrefixRelease)
{
    wait_producer();
    // What is kept of one key list: whether it came with ids, its key types in order and the first
    // id. The list belongs to the library, so the callback copies out what the checks need.
    struct seen {
        bool ids;
        std::vector<uint32_t> types;
        int64_t first_id;
    };
    std::mutex mu;
    std::vector<seen> lists;
    coprin_conn_p g = bind();
    ASSERT_EQ(coprin_redist_batch_init2(g, 10, 0x1), 0u);
    uint32_t count = 0;
    ASSERT_EQ(coprin_redist_batch_finish(g, &count), 0u);
    // Captures nothing, so that it converts to the plain function pointer the library takes. The
    // mutex and the vector reach it through the user pointer, as the pair named sink below.
    auto on_grid = [](void *record, void *user, uint32_t item_type) {
        if (item_type != RIB_ITEM_GRID_LIST)
            return;
        auto *l = static_cast<grid_sync_list *>(record);
        // encap_id_list is read only when the list says it has ids; a release comes without them,
        // and 0 is kept instead.
        seen s{l->with_ids != 0, {}, l->with_ids ? (int64_t)l->encap_id_list[0] : 0};
        for (uint32_t i = 0; i < l->num_keys; i++)
            s.types.push_back(l->encap_id_key_list[i].key_type);
        auto *me = static_cast<std::pair<std::mutex *, std::vector<seen> *> *>(user);
        std::lock_guard<std::mutex> k(*me->first);
        me->second->push_back(s);
    };
    std::pair<std::mutex *, std::vector<seen> *> sink{&mu, &lists};
    void (*cb)(void *, void *, uint32_t) = on_grid;
    // The lock is taken after the fetch and held only for the predicate, because the callback
    // locks the same mutex. lists keeps everything seen so far, so a list that came in an earlier
    // fetch still counts.
    auto read_until = [&](auto pred) {
        return tessa_test::wait_for([&] {
            EXPECT_EQ(coprin_fetch_update(g, &sink, COPRIN_FETCH_GRID, (void *)cb, COPRIN_FETCH_END), 0u);
            std::lock_guard<std::mutex> k(mu);
            return pred();
        });
    };
    uint16_t proto = reg(g, 3, "", 1);
    ASSERT_NE(proto, 0xFFFF);
    fib_reader f(GetParam().afi, 0x100, GetParam().table);
    ASSERT_TRUE(f.until([&] { return f.eods; }));
    ASSERT_GE(send_route(g, proto, 40, {0}), 0);
    ASSERT_TRUE(f.until([&] { return f.routes.count(40); }));
    // Key types in the order the walk took them: prefix, path, path list. The prefix comes first,
    // so first_id can be compared with the prefix id that forwarding got.
    const std::vector<uint32_t> route_keys{3, 1, 4};
    ASSERT_TRUE(read_until([&] {
        return std::any_of(lists.begin(), lists.end(), [&](const seen &x) { return x.ids && x.types == route_keys; });
    }));
    {
        std::lock_guard<std::mutex> k(mu);
        for (const seen &x : lists)
            if (x.ids && x.types == route_keys) {
                EXPECT_EQ(x.first_id, f.routes[40].prefix_id) << "the prefix id forwarding got";
            }
    }

    ASSERT_GE(send_route(g, proto, 40, {0}, true), 0);
    ASSERT_TRUE(f.until([&] { return f.routes[40].withdrawn; }));
    // The release is told from the walk's lists by two things: it has no ids and it names the
    // prefix key alone.
    ASSERT_TRUE(read_until([&] {
        return std::any_of(lists.begin(), lists.end(),
                           [](const seen &x) { return !x.ids && x.types == std::vector<uint32_t>{3}; });
    })) << "the prefix's release";
    EXPECT_EQ(reg(bind(), 4, "after", 1) != 0xFFFF, true) << "still serving";
    EXPECT_FALSE(f.bad);
}

// A path's attribute chain reaches forwarding with it: next-next hops, a
// pseudowire, a tunnel with its EVNI, the segment-list id; one with more
// next-next hops than a forwarding path holds is withdrawn and the table
// goes on.
TEST_P(RibFib, PathAttributeChainReachesForwarding)
{
    wait_producer();
    coprin_conn_p p = bind();
    uint16_t proto = reg(p, 3, "", 1);
    ASSERT_NE(proto, 0xFFFF);
    fib_reader f(GetParam().afi, 0x100, GetParam().table);
    ASSERT_TRUE(f.until([&] { return f.eods; }));
    // Builds one route with one path. The path stays open between add_path_init and add_path_done,
    // and the attributes have to be set in between. nnh_count must be at least 1, since the first
    // entry is replaced below.
    auto send = [&](uint32_t i, uint16_t nnh_count) {
        a_.init(buf_, GetParam().table, proto);
        addr pfx = prefix_of(GetParam().afi, i), h = nexthop(GetParam().afi, 1), zero{};
        EXPECT_EQ(a_.add_route(buf_, pfx.b, plen(), 0, 0), 1);
        EXPECT_EQ(coprin_batch_buffer_add_path_init(p, buf_, 0, h.b, 0, 0, GetParam().afi, zero.b), 1);
        std::vector<coprin_batch_nnh> nnh(nnh_count, coprin_batch_nnh{2, 0, 40});
        // The first next-next hop is an address and the others are interface 40, so a count of 2
        // gives one of each type and the check by type can tell them apart.
        nnh[0] = coprin_batch_nnh{1, 0, 0x0a000009};
        EXPECT_EQ(coprin_batch_buffer_path_set_nnh_set(p, buf_, nnh_count, nnh.data()), 1);
        const uint32_t l2[4] = {501, 0x44, 7, 9};
        EXPECT_EQ(coprin_batch_buffer_path_set_l2_info(p, buf_, l2), 1);
        // The 4 shifted by five bits comes back as tunnel_type, 0x10203 as the EVNI and 61 as the
        // tunnel id. Each number is used once in the chain, so a value that landed in the wrong
        // field would show.
        uint32_t tun[6] = {0x2 | 0x8 | 4u << 5, 0x10203, 0, 61, 0, 0};
        EXPECT_EQ(coprin_batch_buffer_path_set_ip_tunnel_info(p, buf_, tun), 1);
        const uint32_t sl[2] = {1, 0x777};
        EXPECT_EQ(coprin_batch_buffer_path_set_sl_id_info(p, buf_, sl), 1);
        EXPECT_EQ(coprin_batch_buffer_add_path_done(p, buf_), 1);
        return a_.send(p, buf_, out_);
    };
    ASSERT_GE(send(30, 2), 0);
    ASSERT_TRUE(f.until([&] { return f.routes.count(30); }));
    // A reference into the map, good as long as route 30 is not sent again: adding other routes
    // does not move a map's entries, but a new record for 30 would overwrite this one.
    const fib_upd_path_t &x = f.routes[30].first;
    ASSERT_EQ(f.routes[30].npaths, 1);
    ASSERT_EQ(x.nnnh, 2);
    // The server keeps the set in its own order.
    std::map<uint32_t, uint32_t> by_type{{x.nnh[0].type, x.nnh[0].value}, {x.nnh[1].type, x.nnh[1].value}};
    EXPECT_EQ(by_type[FIB_UPD_NNH_ADDR], 0x0a000009u);
    EXPECT_EQ(by_type[FIB_UPD_NNH_IFINDEX], 40u);
    EXPECT_EQ(x.pw_xconnect_id, 501u);
    EXPECT_EQ(x.pw_ac_ifh, 0x44u);
    EXPECT_EQ(x.flags & 0x3000000u, 0x1000000u) << "a tunnel path";
    EXPECT_EQ(x.tunnel_flags, FIB_UPD_TUNNEL_FLAG_EVNI);
    EXPECT_EQ(x.evni, 0x10203u);
    EXPECT_EQ(x.tunnel_id, 61u);
    EXPECT_EQ(x.tunnel_type, 4);
    EXPECT_EQ(x.sl_id_type, FIB_UPD_SL_ID_SRV6);
    EXPECT_EQ(x.sl_id, 0x777u);

    // One next-next hop over the limit. The server takes the batch, as the result shows, and the
    // route is turned into a withdrawal on its way to forwarding. Route 32, sent after it, shows
    // that the message stream was not broken off.
    ASSERT_GE(send(31, FIB_UPD_MAX_NNH + 1), 0);
    ASSERT_GE(send_route(p, proto, 32, {0}), 0);
    ASSERT_TRUE(f.until([&] { return f.routes.count(31) && f.routes.count(32); }));
    EXPECT_TRUE(f.routes[31].withdrawn) << "more next-next hops than forwarding holds";
    EXPECT_FALSE(f.routes[32].withdrawn);
    EXPECT_FALSE(f.bad);
}

// The reader keeps weights and details for few paths only, so this test goes by npaths: 64
// primaries and 6 backups must arrive as 70 in one route record. Route 7 afterwards shows that the
// table was not held up.
TEST_P(RibFib, RouteWithMorePathsThanOneMultipathHoldsReachesForwarding)
{
    wait_producer();
    coprin_conn_p p = bind();
    uint16_t proto = reg(p, 3, "", 1);
    ASSERT_NE(proto, 0xFFFF);
    fib_reader f(GetParam().afi, 0x100, GetParam().table);
    ASSERT_TRUE(f.until([&] { return f.eods; }));
    // 64 primary paths and 6 pure backups of the first: more than one
    // multipath holds, within the table's maximum.
    a_.init(buf_, GetParam().table, proto);
    addr pfx = prefix_of(GetParam().afi, 6), zero{};
    ASSERT_EQ(a_.add_route(buf_, pfx.b, plen(), 0, 0), 1);
    coprin_batch_path_params prm;
    ASSERT_EQ(coprin_batch_buffer_path_params_init(&prm), 1);
    prm.infosrc_afi = GetParam().afi;
    for (uint32_t k = 0; k < 70; k++) {
        addr h = nexthop(GetParam().afi, k);
        if (k < 64) {
            ASSERT_EQ(coprin_batch_buffer_add_path_init(p, buf_, 0, h.b, 0, 0, GetParam().afi, zero.b), 1);
            ASSERT_EQ(coprin_batch_buffer_path_set_metrics(p, buf_, 10, 1, (uint16_t)(k + 1)), 1);
            ASSERT_EQ(coprin_batch_buffer_add_path_done(p, buf_), 1);
        } else {
            ASSERT_EQ(coprin_batch_buffer_add_backup_init2(p, buf_, h.b, &prm), 1);
            ASSERT_EQ(coprin_batch_buffer_path_set_metrics(p, buf_, 20, 0, 0), 1);
            ASSERT_EQ(coprin_batch_buffer_backup_add_protected_bitmap_2(p, buf_, 1, 0, nullptr), 1);
            ASSERT_EQ(coprin_batch_buffer_add_backup_done(p, buf_), 1);
        }
    }
    ASSERT_EQ(a_.send(p, buf_, out_), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(f.until([&] { return f.routes.count(6) && f.routes[6].npaths == 70; }))
        << "paths: " << (f.routes.count(6) ? f.routes[6].npaths : 0);
    // The table goes on behind it.
    ASSERT_EQ(send_route(p, proto, 7, {0}), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(f.until([&] { return f.routes.count(7); }));
    EXPECT_FALSE(f.bad);
}

// Two protocols give the same prefix, with distances 1 and 110. Their next hops are 0 and 3, so
// nh_last is 1 while the static route forwards and 4 while the diversion route does; origin, 3 or
// 7, has to change along with it.
TEST_P(RibFib, DiversionRouteTakesForwardingAndGivesItBack)
{
    wait_producer();
    coprin_conn_p p = bind();
    uint16_t st = reg(p, 3, "", 1), os = reg(p, 7, "", 110);
    ASSERT_NE(st, 0xFFFF);
    ASSERT_NE(os, 0xFFFF);
    ASSERT_EQ(send_route(p, st, 5, {0}), BATCH_ALL_ACTIVE);
    fib_reader f(GetParam().afi, 0x100, GetParam().table);
    ASSERT_TRUE(f.until([&] { return f.routes.count(5) && f.eods; }));
    EXPECT_EQ(f.routes[5].nh_last, 1);
    EXPECT_EQ(f.routes[5].origin, 3);

    // A less preferred route with a diversion path (flag word bit 40):
    // forwarding takes its paths.
    EXPECT_EQ(send_route(p, os, 5, {0}, false, 0, 1ull << 40, 3), BATCH_SOME_BACKUP);
    ASSERT_TRUE(f.until([&] { return f.routes[5].nh_last == 4; })) << "the diversion route's next hop";
    EXPECT_EQ(f.routes[5].npaths, 1);
    EXPECT_EQ(f.routes[5].origin, 7) << "forwarding's code of the diversion route's protocol";

    // Its diversion path gone, the best route forwards again.
    EXPECT_EQ(send_route(p, os, 5, {0}, true, 0, 0, 3), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(f.until([&] { return f.routes[5].nh_last == 1; })) << "the static route's next hop again";
    EXPECT_EQ(f.routes[5].origin, 3);
    EXPECT_FALSE(f.routes[5].withdrawn);
    EXPECT_FALSE(f.bad);
}

TEST_P(RibFib, SecondConsumerCatchesUpInAChildThatMergesAndAClosedOneIsPruned)
{
    wait_producer();
    coprin_conn_p p = bind();
    uint16_t proto = reg(p, 3, "", 1);
    for (uint32_t i = 1; i <= 20; i++)
        ASSERT_EQ(send_route(p, proto, i, {0}), BATCH_ALL_ACTIVE);
    coprin_conn_p watcher = bind();
    // The watcher asks for notices before any consumer joins, so the creation of the second
    // consumer's group cannot be missed.
    ASSERT_EQ(coprin_notify_fib_ug_updates(watcher), 0u);
    notices n;
    auto fetch_notices = [&] {
        coprin_fetch_update(watcher, &n, COPRIN_FETCH_FIB_UG, (void *)notices::on_ug, COPRIN_FETCH_END);
    };
    fib_reader a(GetParam().afi, 0x100, GetParam().table);
    ASSERT_TRUE(a.until([&] { return a.routes.size() == 20 && a.eods; }));
    uint32_t parent = a.ug;
    {
        fib_reader b(GetParam().afi, 0x200, GetParam().table);
        ASSERT_TRUE(b.until([&] { return b.routes.size() == 20; })) << "the child catches up from the start";
        EXPECT_NE(b.ug, parent);
        // Both consumers are pumped while the merge is awaited, so neither group is left waiting
        // for an acknowledgement. Node 0x200 is b's, so notices about a's own group do not satisfy
        // the condition.
        ASSERT_TRUE(tessa_test::wait_for([&] {
            fetch_notices();
            a.pump();
            b.pump();
            return n.has(k_ug_created, 0x200) && n.has(k_ug_merged, 0x200);
        })) << n.text();
        // Merged: both read the parent's next change.
        ASSERT_EQ(send_route(p, proto, 21, {0}), BATCH_ALL_ACTIVE);
        ASSERT_TRUE(b.until([&] { return b.routes.count(21); }))
            << "b in group " << b.ug << ", parent " << parent << "\n" << tessa_test::read_file(root_->host("/server.out"));
        ASSERT_TRUE(a.until([&] { return a.routes.count(21); }));
        EXPECT_EQ(b.ug, parent);
    }
    ASSERT_TRUE(tessa_test::wait_for([&] {
        fetch_notices();
        a.pump();
        return n.has(k_ug_prune, 0x200);
    })) << "a consumer that went is pruned: " << n.text();
    EXPECT_FALSE(a.bad);
}

TEST_P(RibFib, ProducerInputThatWouldHarmTheServerIsRefused)
{
    wait_producer();
    coprin_conn_p p = bind();
    uint16_t proto = reg(p, 3, "", 1);
    ASSERT_EQ(send_route(p, proto, 1, {0}), BATCH_ALL_ACTIVE);
    const uint32_t t = GetParam().table;
    struct Case {
        const char *what;
        uint32_t first, last;
    };
    // Only the end of each range matters here: one lies before its start, the other covers all
    // 2^32 ids. The open itself gives a handle in both cases, so the outcome is judged by whether
    // the server still serves afterwards.
    const Case cases[] = {
        {"reversed range", t + 5, t},
        {"range as wide as every id", 0, 0xffffffffu},
    };
    for (const Case &c : cases) {
        const uint32_t r[1][2] = {{c.first, c.last}};
        fundle_consumer_t *x = fundle_consumer_open(GetParam().afi == 1 ? 2 : 3, 0x300, 1, r);
        ASSERT_TRUE(x) << c.what;
        fundle_consumer_close(x);
    }
    // A consumer that sends garbage is closed; the server goes on.
    const uint32_t r[1][2] = {{t, t}};
    fundle_consumer_t *x = fundle_consumer_open(GetParam().afi == 1 ? 2 : 3, 0x400, 1, r);
    ASSERT_TRUE(x);
    uint8_t junk[6] = {0, 9, 0, 0, 0, 6};
    // The server may close the connection at any moment here; MSG_NOSIGNAL keeps a write to a
    // closed socket from ending the test program with SIGPIPE.
    send(fundle_consumer_fd(x), junk, sizeof junk, MSG_NOSIGNAL);
    fundle_consumer_close(x);
    // The proof for all the cases above: an ordinary consumer that joins now still gets route 1
    // and the end of the download, and the server process is still there.
    fib_reader f(GetParam().afi, 0x100, t);
    ASSERT_TRUE(f.until([&] { return f.routes.count(1) && f.eods; }));
    EXPECT_TRUE(server_->running());
}

// The producer's obituary: every group goes, the consumers lose the
// producer, join again and get the tables whole.
TEST_P(RibFib, ObituaryDropsTheGroupsAndRejoinedConsumersGetTheTablesAgain)
{
    wait_producer();
    coprin_conn_p p = bind();
    uint16_t proto = reg(p, 3, "", 1);
    for (uint32_t i = 1; i <= 5; i++)
        ASSERT_EQ(send_route(p, proto, i, {0}), BATCH_ALL_ACTIVE);
    fib_reader a(GetParam().afi, 0x100, GetParam().table);
    ASSERT_TRUE(a.until([&] { return a.routes.size() == 5 && a.eods; }));
    uint32_t before = a.ug;
    ASSERT_EQ(fundle_consumer_control(a.c, FUNDLE_CTRL_OBITUARY), 0);
    // pump() is false once receiving or acknowledging fails. Waiting for that makes sure that the
    // withdrawal of route 5 is sent while this consumer has no producer, so it cannot come as a
    // change.
    ASSERT_TRUE(tessa_test::wait_for([&] { return !a.pump(); })) << "the producer went";
    ASSERT_EQ(send_route(p, proto, 5, {0}, true), BATCH_ALL_ACTIVE) << tessa_test::read_file(root_->host("/server.out"));
    a.rejoin();
    // rejoin() emptied the map and eods, so four routes together with an end mark can only be the
    // new download. Route 5 would make it five.
    ASSERT_TRUE(a.until([&] { return a.eods && a.routes.size() == 4; }))
        << a.routes.size() << tessa_test::read_file(root_->host("/server.out"));
    EXPECT_FALSE(a.routes.count(5)) << "a route deleted meanwhile is not sent";
    EXPECT_NE(a.ug, before) << "a new group";
    EXPECT_TRUE(server_->running());
}

TEST_P(RibFib, CookiesAreAnsweredInOrderOnceTheConsumerAcknowledgedTheirRoutes)
{
    wait_producer();
    coprin_conn_p p = bind();
    uint16_t proto = reg(p, 3, "", 1);
    cookies k;
    // No consumer: nothing holds a cookie back, and nothing passes it
    // before its timer's first expiry (3125 ms).
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(send_route(p, proto, 1, {0}, false, 7), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(tessa_test::wait_for([&] { return k.fetch(p) == 1; }));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(3125));

    fib_reader f(GetParam().afi, 0x100, GetParam().table);
    ASSERT_TRUE(f.until([&] { return f.routes.count(1) && f.eods; }));
    ASSERT_EQ(send_route(p, proto, 2, {0}, false, 8), BATCH_ALL_ACTIVE);
    ASSERT_EQ(send_route(p, proto, 3, {0}, false, 9), BATCH_ALL_ACTIVE);
    // The routes reach the consumer, which does not acknowledge them yet:
    // their cookies stay unanswered.
    std::vector<fundle_data_t> held;
    std::vector<std::vector<uint8_t>> bufs;
    // Receives without acknowledging and without pump(), so these buffers are not decoded and
    // f.routes does not show them. A payload longer than a head and one record of eight bytes is
    // taken as one that carries a route.
    ASSERT_TRUE(tessa_test::wait_for([&] {
        std::vector<uint8_t> b(FUNDLE_MAX_PACKET);
        fundle_data_t d;
        if (fundle_consumer_recv(f.c, b.data(), b.size(), &d, 100) == 1) {
            held.push_back(d);
            bufs.push_back(b);
        }
        for (const fundle_data_t &x : held)
            if (x.len > FIB_UPD_HEAD_LEN + FIB_UPD_REC_HEAD_LEN + 8)
                return true;
        return false;
    }));
    // The count stays at 1, the answer to cookie 7 from before. Fifty fetches give the server time
    // to send a wrong answer for 8 or 9.
    for (int i = 0; i < 50; i++)
        EXPECT_EQ(k.fetch(p), 1u) << "answered before forwarding acknowledged";
    for (const fundle_data_t &x : held)
        ASSERT_EQ(fundle_consumer_ack(f.c, x.ug_id, x.seq), 0);
    // Both routes may not have been in the held buffers, so pump() goes on to read and acknowledge
    // the rest; only then can all three cookies be answered.
    ASSERT_TRUE(tessa_test::wait_for([&] { return f.pump() && k.fetch(p) == 3; }));
    std::lock_guard<std::mutex> g(k.mu);
    EXPECT_EQ(k.answered, (std::vector<uint32_t>{7, 8, 9}));
}

// A cookie's test backs off while forwarding is slow (1, 5, 25, 125, 625,
// then 3125 ms). Forwarding's acknowledgement is what the cookie waits
// for, so it is answered at once, not at the next step: held for 1 s, the
// buffers' acknowledgement comes between the steps at 781 ms and 3906 ms.
TEST_P(RibFib, CookieIsAnsweredWhenForwardingAcknowledgesNotAtItsNextTimer)
{
    wait_producer();
    coprin_conn_p p = bind();
    uint16_t proto = reg(p, 3, "", 1);
    fib_reader f(GetParam().afi, 0x100, GetParam().table);
    ASSERT_TRUE(f.until([&] { return f.eods; }));
    cookies k;
    ASSERT_EQ(send_route(p, proto, 1, {0}, false, 31), BATCH_ALL_ACTIVE);
    std::vector<fundle_data_t> held;
    std::vector<std::vector<uint8_t>> bufs;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // For one second buffers are taken and kept unacknowledged, with a fetch after each receive.
    // The short 50 ms wait lets the fetch run some twenty times at least, so an early answer is
    // noticed.
    while (std::chrono::steady_clock::now() < until) {
        std::vector<uint8_t> b(FUNDLE_MAX_PACKET);
        fundle_data_t d;
        if (fundle_consumer_recv(f.c, b.data(), b.size(), &d, 50) == 1) {
            held.push_back(d);
            bufs.push_back(std::move(b));
        }
        ASSERT_EQ(k.fetch(p), 0u) << "answered before forwarding acknowledged";
    }
    ASSERT_FALSE(held.empty());
    const auto acked = std::chrono::steady_clock::now();
    for (const fundle_data_t &x : held)
        ASSERT_EQ(fundle_consumer_ack(f.c, x.ug_id, x.seq), 0);
    ASSERT_TRUE(tessa_test::wait_for([&] { return f.pump() && k.fetch(p) == 1; }));
    // The next timer step would come at 3906 ms, about 2900 ms after this acknowledgement. An
    // answer within 1500 ms can therefore not be the timer's.
    EXPECT_LT(std::chrono::steady_clock::now() - acked, std::chrono::milliseconds(1500))
        << "the answer waited for the cookie's timer";
}

// A cookie given in a batch of its own, after forwarding has every change
// before it, is answered at once, not at its first expiry (3125 ms): the
// groups, caught up, are woken to pass its marker.
TEST_P(RibFib, CookieGivenAfterForwardingHasEverythingIsAnsweredAtOnce)
{
    wait_producer();
    coprin_conn_p p = bind();
    // Two registrations that differ only in their second name, so changes and cookies can be given
    // under separate protocols on one connection.
    uint16_t a = reg(p, 3, "", 1), b = reg(p, 3, "b", 1);
    fib_reader f(GetParam().afi, 0x100, GetParam().table);
    ASSERT_TRUE(f.until([&] { return f.eods; }));
    cookies k;
    // b's change, then a's with a cookie: once that is answered, forwarding
    // has acknowledged both.
    ASSERT_EQ(send_route(p, b, 1, {0}), BATCH_ALL_ACTIVE);
    ASSERT_EQ(send_route(p, a, 2, {0}, false, 41), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(tessa_test::wait_for([&] { return f.pump() && k.fetch(p) == 1; }));
    ASSERT_TRUE(f.routes.count(1));
    const auto sent = std::chrono::steady_clock::now();
    // The batch holds no route, only the cookie, and is given under b, whose change went out
    // earlier without one. Forwarding has nothing left to acknowledge at this point, so no
    // acknowledgement can trigger the answer.
    a_.init(buf_, GetParam().table, b);
    ASSERT_EQ(coprin_batch_buffer_feedback_cookie(p, buf_, 42), 1);
    ASSERT_GE(a_.send(p, buf_, out_), 0);
    ASSERT_TRUE(tessa_test::wait_for([&] { return f.pump() && k.fetch(p) == 2; }));
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(1500))
        << "the cookie waited for its first expiry";
    std::lock_guard<std::mutex> g(k.mu);
    EXPECT_EQ(k.answered, (std::vector<uint32_t>{41, 42}));
}

// A cookie whose batch changed nothing waits on no change queue: with
// forwarding holding everything before it, it is answered at once, not at
// its first expiry (3125 ms). Cases: the cookie alone, right after another
// cookie; a route sent again as it stands, after another protocol's change.
TEST_P(RibFib, CookieAfterABatchThatChangedNothingIsAnsweredAtOnce)
{
    wait_producer();
    coprin_conn_p p = bind();
    uint16_t a = reg(p, 3, "", 1), b = reg(p, 3, "b", 1);
    fib_reader f(GetParam().afi, 0x100, GetParam().table);
    ASSERT_TRUE(f.until([&] { return f.eods; }));
    cookies k;
    ASSERT_EQ(send_route(p, a, 1, {0}, false, 61), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(tessa_test::wait_for([&] { return f.pump() && k.fetch(p) == 1; }));
    struct Case {
        const char *what;
        std::function<void()> send;
    };
    const Case cases[] = {
        {"a cookie alone after a cookie",
         [&] {
             a_.init(buf_, GetParam().table, a);
             EXPECT_EQ(coprin_batch_buffer_feedback_cookie(p, buf_, 62), 1);
             EXPECT_GE(a_.send(p, buf_, out_), 0);
         }},
        {"a route sent again as it stands",
         [&] {
             // The change under b is waited for until the consumer has read and acknowledged it.
             // Only then does a send its unchanged route, so forwarding holds everything when
             // cookie 63 is given.
             ASSERT_EQ(send_route(p, b, 2, {0}), BATCH_ALL_ACTIVE);
             ASSERT_TRUE(tessa_test::wait_for([&] { return f.pump() && f.routes.count(2); }));
             EXPECT_EQ(send_route(p, a, 1, {0}, false, 63), BATCH_ALL_ACTIVE);
         }},
    };
    // The cookie timer's steps, in the server's debug lines: a cookie that
    // waits for its first expiry is armed at the last step at once.
    {
        dravo_conn_t dbg = nullptr;
        ASSERT_EQ(dravo_bind(&dbg, GetParam().afi == 1 ? "/debug/ipv4/rib/" : "/debug/ipv6/rib/",
                             DRAVO_BIND_OPTION_DEFAULT),
                  0u);
        int32_t one = 1;
        ASSERT_EQ(dravo_item_set(dbg, "fib-feedback", DRAVO_ITEM_DATATYPE_INT32, &one, 4, 0), 0u);
        dravo_unbind(dbg);
    }
    const std::string debug = root_->host("/var/log/debug");
    // Number of answers expected so far; cookie 61 has already been answered. It goes up by one
    // for each cookie sent, since fetch() returns the running total.
    size_t want = 1;
    // The server takes the setting in a while: cookies alone until one's
    // timer step is logged.
    auto logged_since = [&](size_t from) {
        // Looks only at what was written after from, the log's size before the cookie was sent, so
        // lines of earlier cookies do not count.
        const std::string d = tessa_test::read_file(debug);
        return d.size() > from && d.find("re-arming cookie", from) != std::string::npos;
    };
    // Sends cookies 90, 91 and so on, at most a hundred, each answered before the next. A missing
    // line within 200 ms only means that the setting is not in force yet, so the next cookie is
    // tried.
    for (uint32_t probe = 90;; probe++) {
        ASSERT_LT(probe, 190u) << "the cookie timer's debug lines never came";
        const size_t from = tessa_test::read_file(debug).size();
        a_.init(buf_, GetParam().table, a);
        ASSERT_EQ(coprin_batch_buffer_feedback_cookie(p, buf_, probe), 1);
        ASSERT_GE(a_.send(p, buf_, out_), 0);
        want++;
        ASSERT_TRUE(tessa_test::wait_for([&] { return f.pump() && k.fetch(p) == want; }));
        if (tessa_test::wait_for([&] { return logged_since(from); }, std::chrono::milliseconds(200)))
            break;
    }
    for (const Case &c : cases) {
        const size_t from = tessa_test::read_file(debug).size();
        c.send();
        want++;
        ASSERT_TRUE(tessa_test::wait_for([&] { return f.pump() && k.fetch(p) == want; })) << c.what;
        auto lines = [&] {
            const std::string d = tessa_test::read_file(debug);
            // substr throws when the start is past the end, so a log that has not grown gives an
            // empty string.
            return d.size() > from ? d.substr(from) : std::string();
        };
        // A timer step must be seen first. Without it the next check, which looks for a line that
        // should be missing, would also pass when nothing was logged at all.
        ASSERT_TRUE(tessa_test::wait_for([&] { return lines().find("re-arming cookie") != std::string::npos; }))
            << c.what << ": no timer step logged\n" << lines();
        EXPECT_EQ(lines().find(" for 3125 ms cnt 0 "), std::string::npos)
            << c.what << ": the cookie waited for its first expiry\n" << lines();
    }
    std::lock_guard<std::mutex> g(k.mu);
    // The count is open because the number of probes varies: 61, at least one probe, then 62 and
    // 63. So only the first answer and the last two are compared.
    ASSERT_GE(k.answered.size(), 4u);
    EXPECT_EQ(k.answered.front(), 61u);
    EXPECT_EQ(std::vector<uint32_t>(k.answered.end() - 2, k.answered.end()), (std::vector<uint32_t>{62, 63}));
}

// A client named as the update groups' clients are, registered for the
// table and never reading, does not hold the cookies back.
TEST_P(RibFib, ClientNamedLikeTheGroupsHoldsNoCookieBack)
{
    wait_producer();
    coprin_conn_p p = bind();
    uint16_t proto = reg(p, 3, "", 1);
    int in[2], out[2];
    // Close-on-exec: only the child's standard input and output stay.
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // dup2 makes copies that do not have close-on-exec, so standard input and output outlive
        // the exec while the pipes' own descriptors close by themselves.
        dup2(in[0], 0);
        dup2(out[1], 1);
        char table[16];
        snprintf(table, sizeof table, "0x%x", GetParam().table);
        setenv("RIB_FIB_IMPOSTOR_TABLE", table, 1);
        char name[] = "fundle_impostor";
        char *argv[] = {name, nullptr};
        // Starts the same program again. With the variable set, the initializer of g_impostor
        // takes over before main; _exit(127) is reached only when the exec failed.
        execv("/proc/self/exe", argv);
        _exit(127);
    }
    // The parent gives up the child's ends. If it kept the writing end of out, the read below
    // would block for ever after a child that died without a word, instead of returning early with
    // its status.
    close(in[0]);
    close(out[1]);
    char ready[6] = {};
    if (read(out[0], ready, 6) != 6) {
        int st = 0;
        waitpid(pid, &st, 0);
        FAIL() << "the impostor did not register, status " << st;
    }
    fib_reader f(GetParam().afi, 0x100, GetParam().table);
    ASSERT_TRUE(f.until([&] { return f.eods; }));
    cookies k;
    ASSERT_EQ(send_route(p, proto, 4, {0}, false, 11), BATCH_ALL_ACTIVE);
    // An expectation and not an assertion: the test has to go on after a failure, to close the
    // pipe and collect the child.
    EXPECT_TRUE(tessa_test::wait_for([&] { return f.pump() && k.fetch(p) == 1; }));
    // The end of its standard input is what makes the child leave its read loop, so this must come
    // before waitpid, which would otherwise wait for ever.
    close(in[1]);
    close(out[0]);
    int st = 0;
    EXPECT_EQ(waitpid(pid, &st, 0), pid);
}

// A cookie waits on the highest change queue its protocol's changes
// reached since its last cookie: the protocol's record shows that queue
// until the cookie comes, then none again.
TEST_P(RibFib, CookieWaitsOnTheQueueItsProtocolsChangesReached)
{
    wait_producer();
    coprin_conn_p p = bind();
    uint16_t proto = reg(p, 3, "", 1);
    fib_reader f(GetParam().afi, 0x100, GetParam().table);
    ASSERT_TRUE(f.until([&] { return f.eods; }));
    const bool v4 = GetParam().afi == 1;
    dravo_conn_t show = nullptr;
    ASSERT_EQ(dravo_bind(&show, v4 ? "/oper/coprin-4/gl/" : "/oper/coprin-6/gl/", DRAVO_BIND_OPTION_OPER), 0u);
    char path[128];
    snprintf(path, sizeof path, "client/%u/proto/table/0x%x/proto/%u", (unsigned)coprin_get_my_client_id(p),
             GetParam().table, (unsigned)proto);
    // The protocol's queue index and its waiting cookies.
    auto record = [&](uint32_t *waiting) -> uint32_t {
        int32_t type = 0;
        void *b = nullptr;
        uint32_t len = 0;
        if (dravo_item_get(show, path, &type, &b, &len, 0) != 0)
            return 0xffffffffu;
        coprin6_edm_client_proto_t r{};
        const bag_desc_t *d = v4 ? &coprin4_edm_client_proto_bag : &coprin6_edm_client_proto_bag;
        int rc = bag_decode(b, len, &r, d);
        free(b);
        if (rc != 0)
            return 0xfffffffeu;
        *waiting = r.feedback_cookies_count;
        // Copied before the decoded record's memory is released. The IPv6 struct serves both
        // families, with the descriptor saying which layout to read.
        uint32_t q = r.fc_lowest_prio;
        bag_free_indirections(&r, d);
        return q;
    };
    uint32_t waiting = 0;
    // 14 stands for no queue here. A queue that the changes did reach is expected from 2 to 13,
    // and giving the cookie sets it back to 14 at once, before the answer comes.
    EXPECT_EQ(record(&waiting), 14u) << "nothing sent yet";
    ASSERT_EQ(send_route(p, proto, 1, {0}), BATCH_ALL_ACTIVE);
    uint32_t q = record(&waiting);
    EXPECT_GE(q, 2u) << "a route's change queue";
    EXPECT_LT(q, 14u);
    cookies k;
    ASSERT_EQ(send_route(p, proto, 2, {0}, false, 21), BATCH_ALL_ACTIVE);
    EXPECT_EQ(record(&waiting), 14u) << "the cookie took the queue";
    ASSERT_TRUE(tessa_test::wait_for([&] { return f.pump() && k.fetch(p) == 1; }));
    EXPECT_EQ(record(&waiting), 14u);
    EXPECT_EQ(waiting, 0u) << "answered";
    EXPECT_TRUE(f.routes.count(2));
    dravo_unbind(show);
}

// An update group passes the table's opaque data into its client's
// opaque history, adds and deletes alike (forwarding's messages carry no
// opaque data), and the table's routes still reach forwarding.
TEST_P(RibFib, GroupRecordsTheTablesOpaquesInItsHistory)
{
    wait_producer();
    coprin_conn_p p = bind();
    // Registered through the batch calls and not through reg(), because the protocol has to be
    // registered with flags for the opaque types it will send.
    rib_batch_proto_chain *ch = a_.proto_alloc(1);
    coprin_batch_proto_reg r{};
    r.name_id = 3;
    r.tableid = GetParam().table;
    r.distance = 1;
    r.flags = 1u << 0 | 1u << 1;  // route attributes (type 0) and IP-FRR opaques (type 1)
    ASSERT_EQ(a_.add_proto(ch, &r), 1);
    coprin_batch_proto_result res[1];
    uint32_t n = 0;
    a_.proto_send(p, ch, res, 1, &n);
    a_.proto_free(ch);
    ASSERT_EQ(n, 1u);
    const uint16_t proto = res[0].protoid;
    auto opaque = [&](bool add) {
        const std::string key = "frr-key", data = "zz";
        coprin_batch_buffer_init(p, buf_, GetParam().table, proto);
        EXPECT_EQ(add ? coprin_batch_buffer_opaque_add_init(p, buf_, 1, key.size(), data.size())
                      : coprin_batch_buffer_opaque_del_init(p, buf_, 1, key.size()),
                  1);
        EXPECT_EQ(coprin_batch_buffer_opaque_set_key(buf_, key.size(), key.data()), 1);
        if (add) {
            EXPECT_EQ(coprin_batch_buffer_opaque_set_data(buf_, data.size(), data.data()), 1);
        }
        EXPECT_EQ(coprin_batch_buffer_opaque_set_done(buf_), 1);
        return coprin_batch_buffer_send(p, buf_, out_);
    };
    auto attribute = [&](bool add) {
        const std::string data = "attr-data";
        coprin_batch_buffer_init(p, buf_, GetParam().table, proto);
        EXPECT_EQ(add ? coprin_batch_buffer_add_attribute(p, buf_, data.size(), 0x1234, data.data())
                      : coprin_batch_buffer_delete_attribute(buf_, 0x1234),
                  1);
        return coprin_batch_buffer_send(p, buf_, out_);
    };
    ASSERT_EQ(opaque(true), BATCH_ALL_ACTIVE);
    ASSERT_EQ(attribute(true), BATCH_ALL_ACTIVE);
    // Joins after the opaque and the attribute were added, so they must come with the table's
    // download. The deletes further down reach the same consumer as changes.
    fib_reader f(GetParam().afi, 0x100, GetParam().table);
    ASSERT_TRUE(f.until([&] { return f.eods; }));
    // Forwarding is given both, in a table section marked as carrying them.
    auto has = [&](const std::string &m) { return std::count(f.opaques.begin(), f.opaques.end(), m) == 1; };
    auto seen_text = [&] {
        std::string t;
        for (const std::string &m : f.opaques)
            t += "[" + m + "] ";
        return t;
    };
    ASSERT_TRUE(f.until([&] { return has("opaque 1 add frr-key zz") && has("attr 4660 attr-data"); }))
        << seen_text();
    EXPECT_GE(f.opaque_tables, 1u);
    const bool v4 = GetParam().afi == 1;
    dravo_conn_t show = nullptr;
    ASSERT_EQ(dravo_bind(&show, v4 ? "/oper/coprin-4/gl/" : "/oper/coprin-6/gl/", DRAVO_BIND_OPTION_OPER), 0u);
    // The update groups' clients' history entries of the table: (type, deleted).
    auto group_history = [&] {
        std::vector<std::pair<uint32_t, bool>> seen;
        uint32_t count = 0;
        dravo_list_t list = nullptr;
        if (dravo_list(show, "client/", nullptr, &count, &list, 0) != 0)
            return seen;
        std::vector<std::string> ids;
        const char *name;
        int32_t type;
        uint32_t len;
        while (dravo_list_next(list, &name, &type, &len) == 0)
            ids.emplace_back(std::string(name).substr(0, std::string(name).find('/')));
        dravo_list_free(list);
        for (const std::string &id : ids) {
            void *b = nullptr;
            uint32_t blen = 0;
            // The type goes in as what is asked for and comes back as what was found, so it is set
            // to ANY again before each request.
            type = DRAVO_ITEM_DATATYPE_ANY;
            if (dravo_item_get(show, ("client/" + id + "/info").c_str(), &type, &b, &blen, 0) != 0)
                continue;
            coprin6_edm_client_t c{};
            const bag_desc_t *cd = v4 ? &coprin4_edm_client_bag : &coprin6_edm_client_bag;
            bool group = bag_decode(b, blen, &c, cd) == 0 && c.pname && strncmp(c.pname, "fundle_ug", 9) == 0;
            free(b);
            bag_free_indirections(&c, cd);
            type = DRAVO_ITEM_DATATYPE_ANY;
            if (!group || dravo_item_get(show, ("client/" + id + "/redist/opaque").c_str(), &type, &b, &blen, 0) != 0)
                continue;
            coprin6_edm_client_redist_opaque_t h{};
            const bag_desc_t *hd = v4 ? &coprin4_edm_client_redist_opaque_bag : &coprin6_edm_client_redist_opaque_bag;
            if (bag_decode(b, blen, &h, hd) == 0)
                for (const coprin6_edm_client_history_opaque_t *e = h.opaques; e; e = e->Next)
                    if (e->TableId == GetParam().table)
                        seen.emplace_back(e->Type, e->IsDeleted != 0);
            free(b);
            bag_free_indirections(&h, hd);
        }
        return seen;
    };
    using entry = std::pair<uint32_t, bool>;
    std::vector<entry> seen;
    ASSERT_TRUE(tessa_test::wait_for([&] {
        seen = group_history();
        return std::count(seen.begin(), seen.end(), entry{1, false}) == 1;
    })) << seen.size();
    ASSERT_EQ(opaque(false), BATCH_ALL_ACTIVE);
    // f is pumped inside the wait, so that its group gets its acknowledgements and can go on to
    // the delete.
    ASSERT_TRUE(tessa_test::wait_for([&] {
        f.pump();
        seen = group_history();
        return std::count(seen.begin(), seen.end(), entry{1, true}) == 1;
    })) << "the delete enters the history too";
    ASSERT_EQ(attribute(false), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(f.until([&] { return has("opaque 1 delete frr-key ") && has("attr 4660 deleted "); }))
        << seen_text();
    // More than one buffer holds goes over several; one larger than any
    // buffer is passed over and holds nothing behind it back.
    auto big = [&](const std::string &key, size_t n) {
        const std::string data(n, 'd');
        coprin_batch_buffer_init(p, buf_, GetParam().table, proto);
        EXPECT_EQ(coprin_batch_buffer_opaque_add_init(p, buf_, 1, key.size(), data.size()), 1) << key;
        EXPECT_EQ(coprin_batch_buffer_opaque_set_key(buf_, key.size(), key.data()), 1);
        EXPECT_EQ(coprin_batch_buffer_opaque_set_data(buf_, data.size(), data.data()), 1);
        EXPECT_EQ(coprin_batch_buffer_opaque_set_done(buf_), 1);
        return coprin_batch_buffer_send(p, buf_, out_);
    };
    const uint32_t before = f.buffers;
    // The one that cannot be sent goes first, so the eight behind it show that it holds nothing
    // back. Those carry 64000 bytes of data, more than the 60000 that already exceed a buffer, so
    // they need two buffers at least.
    ASSERT_EQ(big("too-big", 60000), BATCH_ALL_ACTIVE);
    for (int i = 0; i < 8; i++)
        ASSERT_EQ(big("k" + std::to_string(i), 8000), BATCH_ALL_ACTIVE);
    auto got = [&](const std::string &key) {
        return std::count_if(f.opaques.begin(), f.opaques.end(), [&](const std::string &m) {
            // "opaque 1 add " has 13 characters and a space follows the key, hence 14. For key k0
            // with 8000 bytes of data the whole string is 8016 long, so a value cut short is not
            // counted.
            return m.rfind("opaque 1 add " + key + " ", 0) == 0 && m.size() == 14 + key.size() + 8000;
        });
    };
    ASSERT_TRUE(f.until([&] {
        for (int i = 0; i < 8; i++)
            if (got("k" + std::to_string(i)) != 1)
                return false;
        return true;
    })) << f.opaques.size();
    EXPECT_GE(f.buffers - before, 2u);
    EXPECT_EQ(std::count_if(f.opaques.begin(), f.opaques.end(),
                            [](const std::string &m) { return m.rfind("opaque 1 add too-big", 0) == 0; }),
              0);
    ASSERT_EQ(send_route(p, proto, 3, {0}), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(f.until([&] { return f.routes.count(3); }));
    EXPECT_FALSE(f.bad);
    dravo_unbind(show);
}

// Runs each test above once for IPv6 and once for IPv4. The table id has to fit the family, as the
// bit 0x800000 in it tells the two apart, and the program's name makes the test names distinct.
INSTANTIATE_TEST_SUITE_P(Families, RibFib,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });
