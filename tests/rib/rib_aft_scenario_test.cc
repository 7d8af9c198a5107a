// AFT ids of gRIBI entries through the real coprin6 and coprin4: a producer
// writes a route's AFT id and its paths' via-AFT-ids with the batch writers,
// a redistribution consumer reads them back decoded; a change of the id
// alone reaches the consumer, a route sent without one loses it; the
// writers refuse what the item cannot take.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "coprin.h"
#include "coprin_batch.h"
#include "coprin_batch_aft.h"
#include "coprin_batch_path.h"
#include "coprin_fetch.h"
#include "coprin_route_generic.h"
#include "dravo_testsupport.h"
#include "event_mgr.h"
#include "rib_scenario_events.h"
#include "tarnel/rib_lib_api.h"
#include "tessa_test.h"

namespace {
using tessa_test::Proc;
using tessa_test::TempRoot;

// One server the tests run against. afi 1 means IPv4 and 2 means IPv6; prog names the binary to
// start, its entry under /dev/ip and the suffix of the test's name, so the three must agree.
struct family {
    uint32_t afi;
    const char *prog;
    uint32_t table;
};

// Nonzero on purpose of the checks: a path that carried no via-AFT-id reads back with VRF 0 and
// cannot be mistaken for one that did.
constexpr uint32_t kVrf = 0x60000005;

// One path as the consumer decoded it.
struct seen_path {
    // nexthop(i) puts i in this byte, so a test can tell which path it is looking at without
    // relying on the order of paths.
    uint8_t nh_last;
    uint64_t via;
    uint32_t via_vrf, via_type;
};
struct seen_route {
    bool aft = false;
    uint64_t aft_id = 0, txn = 0;
    uint32_t vrf = 0;
    std::vector<seen_path> paths;
};

// Redistribution client that keeps the latest state of each route. on_route fills the table under
// mu, and tests take the same lock before they inspect it.
struct consumer : rib_scenario::route_consumer<consumer> {
    using route_consumer::route_consumer;
    std::map<uint8_t, seen_route> table;  // by the prefix's last written byte
    int updates = 0;

    static void on_route(uint32_t, coprin_route2 *r, void *user)
    {
        auto *c = static_cast<consumer *>(user);
        seen_route s;
        // The generic route keeps an AFT id only when the route carried one.
        s.aft = r->aft_id.aft_id || r->aft_id.vrf_id || r->aft_id.transaction_id;
        s.aft_id = r->aft_id.aft_id;
        s.vrf = r->aft_id.vrf_id;
        s.txn = r->aft_id.transaction_id;
        coprin_redist_path_iter it;
        const coprin_path *p = nullptr;
        // The iterator calls set p to null when the paths run out, which ends the loop; a route
        // without paths skips the body.
        for (coprin_redist_route_get_first_path(r, &it, &p); p; coprin_redist_route_get_next_path(&it, &p)) {
            uint64_t aft;
            uint32_t vrf, type;
            // via_aft_id is a raw byte field: the id in bytes 0 to 7, the VRF in 8 to 11, the type
            // in 12 to 15. memcpy reads the values without assuming alignment.
            memcpy(&aft, p->via_aft_id, 8);
            memcpy(&vrf, p->via_aft_id + 8, 4);
            memcpy(&type, p->via_aft_id + 12, 4);
            s.paths.push_back({c->afi == 1 ? p->nh_address[3] : p->nh_address[15], aft, vrf, type});
        }
        uint8_t key = c->afi == 1 ? r->prefix[2] : r->prefix[5];
        std::lock_guard<std::mutex> g(c->mu);
        c->updates++;
        // An update without paths counts as the route's removal, so its key is erased and not kept
        // as an empty entry.
        if (r->path_count)
            c->table[key] = s;
        else
            c->table.erase(key);
    }

};

// Gives every test a private root, broker and server, plus a bound producer connection with one
// registered protocol. The helpers hide the choice between the coprin4 and coprin6 calls, so one
// test body serves both families.
class RibAft : public ::testing::TestWithParam<family> {
protected:
    void SetUp() override
    {
        root_ = std::make_unique<TempRoot>();
        broker_ = std::make_unique<dravo_test::Broker>();
        ASSERT_TRUE(broker_->ready());
        server_ = std::make_unique<Proc>(std::vector<std::string>{tessa_test::bin_path(GetParam().prog)},
                                         std::map<std::string, std::string>{{"RIB_STARTUP_PERIOD_SECS", "1"}}, root_->host("/server.out"));
        const std::string svc = root_->host(std::string("/dev/ip/") + GetParam().prog);
        // A started process need not be serving yet; binding waits until its service path exists.
        ASSERT_TRUE(tessa_test::wait_for([&] { return access(svc.c_str(), F_OK) == 0; }));
        // The bind comes before the allocations below because the batch buffer and the protocol
        // chain are made from conn_.
        ASSERT_GE(coprin_bind(GetParam().afi, &conn_), 0);
        buf_ = coprin_batch_buffer_allocate(conn_);
        out_ = v6() ? coprin6_batch_args_out_allocate() : coprin4_batch_args_out_allocate();
        rib_batch_proto_chain *ch = coprin_batch_proto_buffer_allocate(conn_, 1);
        coprin_batch_proto_reg r{};
        r.name_id = 20;  // application
        r.tableid = GetParam().table;
        r.distance = 5;
        ASSERT_EQ(coprin_batch_buffer_add_proto(conn_, ch, &r), 1);
        coprin_batch_proto_result res[1];
        uint32_t n = 0;
        coprin_batch_proto_buffer_send(conn_, ch, res, 1, &n);
        coprin_batch_proto_buffer_free(conn_, ch);
        // Checked after the chain is freed, so a registration without a result does not skip that
        // free.
        ASSERT_EQ(n, 1u);
        proto_ = res[0].protoid;
    }
    // Runs even when an ASSERT ended SetUp early, hence the null checks. The consumer goes first,
    // while the server still runs; the buffer is freed before the unbind because the free takes
    // conn_; the root goes last, after the processes that used it.
    void TearDown() override
    {
        consumer_.reset();
        if (buf_)
            coprin_batch_buffer_free(conn_, buf_);
        if (out_)
            v6() ? coprin6_batch_args_out_free(out_) : coprin4_batch_args_out_free(out_);
        if (conn_)
            coprin_unbind(&conn_);
        server_.reset();
        broker_.reset();
        root_.reset();
    }
    bool v6() const { return GetParam().afi == 2; }
    // The length ends right after the byte that prefix(i) varies, so different values of i give
    // different routes.
    uint8_t plen() const { return v6() ? 48 : 24; }
    std::vector<uint8_t> prefix(uint8_t i) const
    {
        return v6() ? std::vector<uint8_t>{0x20, 0x01, 0x0d, 0xb8, 0, i, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}
                    : std::vector<uint8_t>{10, 0, i, 0};
    }
    // Gives 192.0.0.i for IPv4 and fe00::i for IPv6.
    std::vector<uint8_t> nexthop(uint8_t i) const
    {
        std::vector<uint8_t> a(v6() ? 16 : 4, 0);
        a[0] = v6() ? 0xfe : 192;
        a.back() = i;
        return a;
    }
    // Opens a path item with all parameters zero; nh must hold 4 or 16 bytes to suit the family.
    // The item takes its via-AFT-id between this call and path_done().
    int path_init(const std::vector<uint8_t> &nh)
    {
        coprin_batch_path_params prm{};
        return v6() ? coprin6_batch_buffer_add_path_init(buf_, nh.data(), &prm)
                    : coprin4_batch_buffer_add_path_init(buf_, nh.data(), &prm);
    }
    int path_done() { return v6() ? coprin6_batch_buffer_add_path_done(buf_) : coprin4_batch_buffer_add_path_done(buf_); }
    // Route i with an AFT id (none when id is 0) over next hops 1..n, each
    // through AFT next hop 100 + k.
    void entry(uint8_t i, uint64_t id, uint64_t txn, uint8_t n)
    {
        std::vector<uint8_t> p = prefix(i);
        // The order matters: init_route opens the route, the AFT id is accepted only until
        // add_route3 finishes it, and the paths follow. A failed ASSERT leaves only this helper,
        // and the calling test runs on.
        ASSERT_EQ(coprin_batch_buffer_init_route(conn_, buf_, p.data(), plen()), 1);
        if (id) {
            coprin_aft_id a{id, kVrf, 0, txn};
            ASSERT_EQ(coprin_batch_buffer_route_set_aft_id(conn_, buf_, &a), 1);
            // The refused second call must leave the batch usable, as the same route is then
            // finished and sent.
            EXPECT_EQ(coprin_batch_buffer_route_set_aft_id(conn_, buf_, &a), -1);  // one per route
        }
        ASSERT_EQ(coprin_batch_buffer_add_route3(conn_, buf_), 1);
        for (uint8_t k = 1; k <= n; k++) {
            ASSERT_EQ(path_init(nexthop(k)), 1);
            coprin_via_aft_id v{100u + k, kVrf, COPRIN_VIA_AFT_NEXT_HOP, {}};
            ASSERT_EQ(coprin_batch_buffer_path_set_via_aft_id(conn_, buf_, &v), 1);
            EXPECT_EQ(coprin_batch_buffer_path_set_via_aft_id(conn_, buf_, &v), -1);  // one per path
            ASSERT_EQ(path_done(), 1);
        }
    }
    int send() { return coprin_batch_buffer_send(conn_, buf_, out_); }
    // Registers a new consumer for the table under test. The fixture owns it, so the reference is
    // good until the next watch() or TearDown.
    consumer &watch()
    {
        consumer_ = std::make_unique<consumer>(GetParam().afi);
        uint16_t pid = 0;
        // The ROUTE2 mode matches the coprin_route2 that on_route decodes. EXPECT is used because
        // ASSERT cannot return from a function with a result.
        EXPECT_EQ(coprin_protocol_redist2(consumer_->conn, "", "", GetParam().table, COPRIN_REDIST_REGISTER,
                                          COPRIN_UPDATE_MODE_ROUTE2, &pid),
                  0u);
        return *consumer_;
    }

    std::unique_ptr<TempRoot> root_;
    std::unique_ptr<dravo_test::Broker> broker_;
    std::unique_ptr<Proc> server_;
    coprin_conn_p conn_ = nullptr;
    rib_batch_buffer *buf_ = nullptr;
    rib_batch_args_out *out_ = nullptr;
    uint16_t proto_ = 0xFFFF;
    std::unique_ptr<consumer> consumer_;
};

TEST_P(RibAft, ConsumerReadsRouteAftIdsAndPathViaAftIds)
{
    // The consumer registers before anything is written here; the next test registers it after the
    // first send and so also needs existing routes to be delivered.
    consumer &c = watch();
    coprin_batch_buffer_init(conn_, buf_, GetParam().table, proto_);
    entry(1, 7, 42, 2);
    // A plain route beside it carries neither.
    std::vector<uint8_t> p = prefix(2), nh = nexthop(9);
    ASSERT_EQ(coprin_batch_buffer_add_route(conn_, buf_, p.data(), plen(), 0, 0), 1);
    ASSERT_EQ(coprin_batch_buffer_add_path(conn_, buf_, 0, 0, nh.data(), coprin_client_get_afi(conn_), nullptr, 0, 0, 0), 1);
    ASSERT_EQ(send(), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(c.read_until([&] { return c.table.size() == 2; }));
    // Locked only after the wait: on_route takes the same mutex, which is not recursive.
    std::lock_guard<std::mutex> g(c.mu);
    const seen_route &e = c.table[1];
    EXPECT_TRUE(e.aft);
    EXPECT_EQ(e.aft_id, 7u);
    EXPECT_EQ(e.vrf, kVrf);
    EXPECT_EQ(e.txn, 42u);
    ASSERT_EQ(e.paths.size(), 2u);
    // Each path is compared with its own next hop, so arrival order is irrelevant: next hop 1 must
    // show 101 and next hop 2 must show 102.
    for (const seen_path &sp : e.paths) {
        EXPECT_EQ(sp.via, 100u + sp.nh_last);
        EXPECT_EQ(sp.via_vrf, kVrf);
        EXPECT_EQ(sp.via_type, COPRIN_VIA_AFT_NEXT_HOP);
    }
    const seen_route &plain = c.table[2];
    EXPECT_FALSE(plain.aft);
    ASSERT_EQ(plain.paths.size(), 1u);
    EXPECT_EQ(plain.paths[0].via_vrf, 0u);
}

TEST_P(RibAft, AChangedIdAloneReachesConsumersAndARouteWithoutOneLosesIt)
{
    // One init serves all three batches below; new items follow each send directly.
    coprin_batch_buffer_init(conn_, buf_, GetParam().table, proto_);
    entry(3, 8, 1, 1);
    ASSERT_EQ(send(), BATCH_ALL_ACTIVE);
    consumer &c = watch();
    // count() comes first because operator[] would insert an empty route for a missing key.
    ASSERT_TRUE(c.read_until([&] { return c.table.count(3) && c.table[3].txn == 1; }));
    // The same route and path under a new transaction.
    entry(3, 8, 2, 1);
    ASSERT_EQ(send(), BATCH_ALL_ACTIVE);
    // Only the transaction differs, 1 against 2. If the server took the route as unchanged, no
    // update would come and this wait would fail.
    ASSERT_TRUE(c.read_until([&] { return c.table[3].txn == 2; }));
    // Sent again without an AFT id: the route no longer has one.
    entry(3, 0, 0, 1);
    ASSERT_EQ(send(), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(c.read_until([&] { return !c.table[3].aft; }));
    std::lock_guard<std::mutex> g(c.mu);
    // A missing key would also read as having no AFT id, so the path count is what proves that the
    // route itself is still there.
    ASSERT_EQ(c.table[3].paths.size(), 1u);
    EXPECT_EQ(c.table[3].paths[0].via, 101u);
}

TEST_P(RibAft, WritersRefuseWhatTheOpenItemCannotTake)
{
    coprin_batch_buffer_init(conn_, buf_, GetParam().table, proto_);
    coprin_aft_id a{1, kVrf, 0, 1};
    coprin_via_aft_id v{1, kVrf, COPRIN_VIA_AFT_NEXT_HOP, {}};
    std::vector<uint8_t> p = prefix(4), nh = nexthop(1);
    // The calls run in order while the array is built, when the batch has been initialised but
    // holds no route or path.
    struct {
        const char *what;
        int got;
    } cases[] = {
        {"finish without an open route", coprin_batch_buffer_add_route3(conn_, buf_)},
        {"route id without a route", coprin_batch_buffer_route_set_aft_id(conn_, buf_, &a)},
        {"via without a path", coprin_batch_buffer_path_set_via_aft_id(conn_, buf_, &v)},
    };
    for (auto &k : cases)
        EXPECT_EQ(k.got, -1) << k.what;
    // A complete route takes no route entry; its path takes a via only
    // while open.
    ASSERT_EQ(coprin_batch_buffer_add_route(conn_, buf_, p.data(), plen(), 0, 0), 1);
    EXPECT_EQ(coprin_batch_buffer_route_set_aft_id(conn_, buf_, &a), -1);
    ASSERT_EQ(path_init(nh), 1);
    // An open path does not make the finished route accept an id again.
    EXPECT_EQ(coprin_batch_buffer_route_set_aft_id(conn_, buf_, &a), -1);
    EXPECT_EQ(coprin_batch_buffer_path_set_via_aft_id(conn_, buf_, nullptr), -1);
    ASSERT_EQ(path_done(), 1);
    EXPECT_EQ(coprin_batch_buffer_path_set_via_aft_id(conn_, buf_, &v), -1);
    // An open route takes no missing value.
    std::vector<uint8_t> q = prefix(5);
    ASSERT_EQ(coprin_batch_buffer_init_route(conn_, buf_, q.data(), plen()), 1);
    EXPECT_EQ(coprin_batch_buffer_route_set_aft_id(conn_, buf_, nullptr), -1);
    ASSERT_EQ(coprin_batch_buffer_add_route3(conn_, buf_), 1);
    // The refusal does not disturb the finished route, which still takes a path next.
    EXPECT_EQ(coprin_batch_buffer_add_route3(conn_, buf_), -1);  // already finished
    ASSERT_EQ(path_init(nh), 1);
    ASSERT_EQ(path_done(), 1);
    // What was written is still a sound batch.
    EXPECT_EQ(send(), BATCH_ALL_ACTIVE);
}

// Two paths over one next hop told apart by their via-AFT-ids are two
// paths; a delete naming one via-AFT-id removes that one only, and a
// delete naming none or an unknown one removes nothing.
TEST_P(RibAft, DeleteByViaAftIdRemovesThatPathOnly)
{
    consumer &c = watch();
    coprin_batch_buffer_init(conn_, buf_, GetParam().table, proto_);
    std::vector<uint8_t> p = prefix(6), nh = nexthop(1);
    ASSERT_EQ(coprin_batch_buffer_init_route(conn_, buf_, p.data(), plen()), 1);
    ASSERT_EQ(coprin_batch_buffer_add_route3(conn_, buf_), 1);
    // Next hop and parameters are the same in both rounds, so the via-AFT-id is all that keeps the
    // paths from being one.
    for (uint64_t via : {201u, 202u}) {
        ASSERT_EQ(path_init(nh), 1);
        coprin_via_aft_id v{via, kVrf, COPRIN_VIA_AFT_NEXT_HOP_GROUP, {}};
        ASSERT_EQ(coprin_batch_buffer_path_set_via_aft_id(conn_, buf_, &v), 1);
        ASSERT_EQ(path_done(), 1);
    }
    ASSERT_EQ(send(), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(c.read_until([&] { return c.table.count(6) && c.table[6].paths.size() == 2; }));

    // Names the route again, then puts a delete item under it. With via 0 the setter is skipped
    // and the delete carries no via-AFT-id.
    auto del = [&](uint64_t via) {
        ASSERT_EQ(coprin_batch_buffer_init_route(conn_, buf_, p.data(), plen()), 1);
        ASSERT_EQ(coprin_batch_buffer_add_route3(conn_, buf_), 1);
        coprin_batch_path_params prm{};
        ASSERT_EQ(v6() ? coprin6_batch_buffer_del_path_init(buf_, nh.data(), &prm)
                       : coprin4_batch_buffer_del_path_init(buf_, nh.data(), &prm),
                  1);
        if (via) {
            coprin_via_aft_id v{via, kVrf, COPRIN_VIA_AFT_NEXT_HOP_GROUP, {}};
            ASSERT_EQ(coprin_batch_buffer_path_del_via_aft_id(conn_, buf_, &v), 1);
            EXPECT_EQ(coprin_batch_buffer_path_del_via_aft_id(conn_, buf_, &v), -1);  // one per path
        }
        ASSERT_EQ(v6() ? coprin6_batch_buffer_del_path_done(buf_) : coprin4_batch_buffer_del_path_done(buf_), 1);
        // The status is not checked; the effect is judged by what the consumer sees.
        send();
    };
    // Of the vias 201 and 202, the first call names none and the second matches neither, so 202
    // must be the one left after the third.
    del(0);
    del(999);
    del(201);
    ASSERT_TRUE(c.read_until([&] { return c.table.count(6) && c.table[6].paths.size() == 1; }));
    std::lock_guard<std::mutex> g(c.mu);
    EXPECT_EQ(c.table[6].paths[0].via, 202u);
    EXPECT_EQ(c.table[6].paths[0].via_type, COPRIN_VIA_AFT_NEXT_HOP_GROUP);
}

// The delete form takes a via-AFT-id only while a delete item is open.
TEST_P(RibAft, DeleteViaAftIdNeedsAnOpenDelete)
{
    coprin_batch_buffer_init(conn_, buf_, GetParam().table, proto_);
    coprin_via_aft_id v{1, kVrf, COPRIN_VIA_AFT_NEXT_HOP, {}};
    std::vector<uint8_t> p = prefix(7), nh = nexthop(1);
    EXPECT_EQ(coprin_batch_buffer_path_del_via_aft_id(conn_, buf_, &v), -1);
    ASSERT_EQ(coprin_batch_buffer_add_route(conn_, buf_, p.data(), plen(), 0, 0), 1);
    ASSERT_EQ(path_init(nh), 1);
    EXPECT_EQ(coprin_batch_buffer_path_del_via_aft_id(conn_, buf_, &v), -1);  // an add item is open
    ASSERT_EQ(path_done(), 1);
    coprin_batch_path_params prm{};
    ASSERT_EQ(v6() ? coprin6_batch_buffer_del_path_init(buf_, nh.data(), &prm)
                   : coprin4_batch_buffer_del_path_init(buf_, nh.data(), &prm),
              1);
    EXPECT_EQ(coprin_batch_buffer_path_del_via_aft_id(conn_, buf_, nullptr), -1);
    // A null connection answers 3, unlike the -1 for a missing value or an item that is not open.
    EXPECT_EQ(coprin_batch_buffer_path_del_via_aft_id(nullptr, buf_, &v), 3);
    // The delete item still closes normally after the refused calls. This batch is never sent, as
    // the test is about return values alone.
    ASSERT_EQ(v6() ? coprin6_batch_buffer_del_path_done(buf_) : coprin4_batch_buffer_del_path_done(buf_), 1);
    EXPECT_EQ(coprin_batch_buffer_path_del_via_aft_id(conn_, buf_, &v), -1);  // closed
}

// Runs every RibAft test once per server. The last argument turns prog into the name suffix, which
// must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Families, RibAft,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &i) { return std::string(i.param.prog); });

}  // namespace
