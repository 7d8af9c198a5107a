// Collection and loop quarantine against the real coprin6 and coprin4: a
// protocol's creation and, once its producer unregistered and the
// collectors ran, its deletion reach the data store; a route whose next hop
// resolves through itself is quarantined and comes back once the next hop
// is reachable another way.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "coprin.h"
#include "coprin_batch.h"
#include "coprin_batch_aft.h"
#include "coprin_batch_generic.h"
#include "coprin_batch_path.h"
#include "coprin_batch_route.h"
#include "coprin_batch_rpf.h"
#include "coprin_client.h"
#include "coprin_requests.h"
#include "dravo.h"
#include "dravo_testsupport.h"
#include "rib_client_batch_buf.h"
#include "rib_lwm_msg.h"
#include "tessa_test.h"

namespace {
using tessa_test::Proc;
using tessa_test::TempRoot;

// Runs every scenario once per address family against a live server process, with this struct
// carrying what differs between the two runs. The fixture starts a broker, subscribes to table
// notices, starts the server and only then binds a client connection with its batch buffers. Tests
// register a protocol, fill the shared batch buffer, send it and judge the outcome from result
// records, lookups and notices. Notices pass from the subscription callback into a locked list
// that seen() drains and searches. One test checks the bytes in the buffer and sends nothing.
struct family {
    uint32_t afi;
    const char *prog;
    uint32_t table;
    const char *ipc_root;
    const char *action_root;
    uint32_t (*next_hop)(coprin_conn_p, uint32_t, const void *, uint32_t, uint32_t, uint32_t, void *, uint32_t *,
                         zumet *);
};

// Shared between the subscription callback, which appends, and seen(), which searches; both take
// the mutex. Entries are never removed, so a notice that arrived early still satisfies a later
// wait.
struct notices {
    std::mutex mu;
    std::vector<std::string> seen;
};
// Stores each event as its decimal flags, a space and the path, for example "4
// table/3758096384/proto/5". Tests compare whole strings, so a change of this format must be made
// in their expectations too.
void on_notice(dravo_conn_t, void *ctx, const dravo_notif_t *ev)
{
    auto *n = static_cast<notices *>(ctx);
    std::lock_guard<std::mutex> g(n->mu);
    n->seen.push_back(std::to_string(ev->flags) + " " + ev->path);
}

// 10.1.<i>.0 or 2001:db8:1:<i>:: and an address inside it.
std::vector<uint8_t> addr(uint32_t afi, uint8_t i, uint8_t host)
{
    // Family 1 gets 4 bytes; any other value takes the 16-byte IPv6 form. Tests rely on this to
    // build IPv6 neighbours with addr(2, ...) even while they run for IPv4.
    std::vector<uint8_t> a(afi == 1 ? 4 : 16, 0);
    if (afi == 1) {
        a = {10, 1, i, host};
    } else {
        // With i = 9 and host = 1 this gives 2001:db8:1:9::1. The prefix is the first eight bytes,
        // so host 0 is the /64 itself and other hosts lie inside it.
        a[0] = 0x20, a[1] = 0x01, a[2] = 0x0d, a[3] = 0xb8, a[5] = 1, a[7] = i, a[15] = host;
    }
    return a;
}

class RibGcScenario : public ::testing::TestWithParam<family> {
protected:
    // The order matters: the broker must be ready before anything binds to it, and the
    // subscription exists before the server starts, so no early notice is missed. A failed ASSERT
    // returns early and leaves the later pointers null, which TearDown checks for.
    void SetUp() override
    {
        root_ = std::make_unique<TempRoot>();
        broker_ = std::make_unique<dravo_test::Broker>();
        ASSERT_TRUE(broker_->ready());
        ASSERT_EQ(dravo_bind(&sub_, GetParam().ipc_root, DRAVO_BIND_OPTION_OPER), 0u);
        // The callback keeps the address of notices_, which therefore has to live until sub_ is
        // unbound in TearDown.
        ASSERT_EQ(dravo_register_notification(sub_, "table/.*", DRAVO_EVENT_SET | DRAVO_EVENT_DELETE, 0, on_notice,
                                              nullptr, 0, &notices_, 0, &reg_),
                  0u);
        server_ = std::make_unique<Proc>(std::vector<std::string>{tessa_test::bin_path(GetParam().prog)},
                                         std::map<std::string, std::string>{{"RIB_STARTUP_PERIOD_SECS", "1"}}, root_->host("/server.out"));
        const std::string svc = root_->host(std::string("/dev/ip/") + GetParam().prog);
        // The server is a separate process; its service path appearing under the temporary root is
        // the sign that a client can bind.
        ASSERT_TRUE(tessa_test::wait_for([&] { return access(svc.c_str(), F_OK) == 0; }));
        ASSERT_GE(coprin_bind(GetParam().afi, &conn_), 0);
        buf_ = coprin_batch_buffer_allocate(conn_);
        out_ = GetParam().afi == 1 ? coprin4_batch_args_out_allocate() : coprin6_batch_args_out_allocate();
    }
    // Releases in dependency order: both buffers before the connection, since freeing the batch
    // buffer takes conn_, then the server, the subscription and the broker. The temporary root
    // goes last because the server writes its output file there.
    void TearDown() override
    {
        if (buf_)
            coprin_batch_buffer_free(conn_, buf_);
        if (out_)
            (GetParam().afi == 1 ? coprin4_batch_args_out_free : coprin6_batch_args_out_free)(out_);
        if (conn_)
            coprin_unbind(&conn_);
        server_.reset();
        if (sub_)
            dravo_unbind(sub_);
        broker_.reset();
        root_.reset();
    }
    // Registers one protocol through a chain of one entry and returns the id assigned to it.
    // 0xFFFF stands for failure and is returned unless exactly one result came back, so callers
    // assert against it before using the id.
    uint16_t reg(uint8_t name_id, uint64_t flags = 0)
    {
        rib_batch_proto_chain *ch = coprin_batch_proto_buffer_allocate(conn_, 1);
        coprin_batch_proto_reg r{};
        r.name_id = name_id;
        r.flags = flags;
        r.tableid = GetParam().table;
        r.distance = 110;
        EXPECT_EQ(coprin_batch_buffer_add_proto(conn_, ch, &r), 1);
        coprin_batch_proto_result res[1];
        uint32_t n = 0;
        coprin_batch_proto_buffer_send(conn_, ch, res, 1, &n);
        coprin_batch_proto_buffer_free(conn_, ch);
        return n == 1 ? res[0].protoid : 0xFFFF;
    }
    // Sends a one-entry delete chain for the id. The result record is not examined here; callers
    // see the effect through lookups and the delete notice.
    void unreg(uint16_t protoid)
    {
        rib_batch_proto_chain *ch = coprin_batch_proto_buffer_allocate(conn_, 1);
        EXPECT_EQ(coprin_batch_buffer_del_proto(conn_, ch, GetParam().table, protoid), 1);
        coprin_batch_proto_result res[1];
        uint32_t n = 0;
        coprin_batch_proto_buffer_send(conn_, ch, res, 1, &n);
        coprin_batch_proto_buffer_free(conn_, ch);
    }
    // Sends a batch of one route with one path and returns the send result, which callers expect
    // to be at least 0. It uses EXPECT because gtest's ASSERT macros can only be used in functions
    // returning void.
    int route(uint16_t protoid, const std::vector<uint8_t> &prefix, uint8_t len, const std::vector<uint8_t> &nh,
              uint32_t ifh)
    {
        // Starts the shared buffer afresh for this table and protocol, so what an earlier call
        // wrote is not sent again.
        coprin_batch_buffer_init(conn_, buf_, GetParam().table, protoid);
        EXPECT_EQ(coprin_batch_buffer_add_route(conn_, buf_, prefix.data(), len, 1, 0), 1);
        EXPECT_EQ(coprin_batch_buffer_add_path(conn_, buf_, ifh, 0, nh.data(), coprin_client_get_afi(conn_), nullptr, 0, 0, 0), 1);
        return coprin_batch_buffer_send(conn_, buf_, out_);
    }
    // Returns the interface number the server resolves the address to, or 0 when no route serves
    // it. The next hop itself and the two other outputs are discarded; 16 bytes hold a next hop of
    // either family.
    uint32_t next_hop_ifh(const std::vector<uint8_t> &a)
    {
        uint8_t nh[16];
        uint32_t value = 0;
        zumet st = 0;
        return GetParam().next_hop(conn_, GetParam().table, a.data(), 0, 0, 0, nh, &value, &st);
    }
    // Route lookup (command 6) of exactly that prefix: 0 while it serves.
    zumet exact_lookup(const std::vector<uint8_t> &prefix, uint32_t len)
    {
        const bool v4 = GetParam().afi == 1;
        std::vector<uint8_t> req(24 + 512, 0), reply(65536);
        // Writes a 32-bit field most significant byte first, whatever the host's order: a length
        // of 24 becomes 00 00 00 18.
        auto put = [&](size_t off, uint32_t v) {
            for (int i = 0; i < 4; i++)
                req[off + i] = (uint8_t)(v >> (24 - 8 * i));
        };
        using r4 = rib_lwm_route_lookup_req<4>;
        using r6 = rib_lwm_route_lookup_req<6>;
        put(v4 ? offsetof(r4, table_id) : offsetof(r6, table_id), GetParam().table);
        // The address is already a byte string in network order, so it is copied unchanged, 4 or
        // 16 bytes by family.
        memcpy(req.data() + (v4 ? offsetof(r4, addr) : offsetof(r6, addr)), prefix.data(), prefix.size());
        put(v4 ? offsetof(r4, prefix_len) : offsetof(r6, prefix_len), len);
        // The request vector is deliberately roomy; the length sent is the one the command table
        // gives for this family, not the vector's size.
        uint32_t body = v4 ? rib_lwm_sizes<4>::cmd[RIB_LWM_ROUTE_LOOKUP].body_len
                           : rib_lwm_sizes<6>::cmd[RIB_LWM_ROUTE_LOOKUP].body_len;
        return (v4 ? coprin4_lwm_send : coprin6_lwm_send)(conn_, RIB_LWM_ROUTE_LOOKUP, req.data(), body,
                                                          reply.data(), (uint32_t)reply.size());
    }
    bool seen(const std::string &s)
    {
        // Drain before taking the lock: on_notice takes the same non-recursive mutex, so holding
        // it while callbacks are delivered could deadlock. Because each call drains, seen() can be
        // polled from wait_for.
        dravo_dispatch_drain(nullptr, 100);
        std::lock_guard<std::mutex> g(notices_.mu);
        for (auto &x : notices_.seen)
            if (x == s)
                return true;
        return false;
    }
    std::unique_ptr<TempRoot> root_;
    std::unique_ptr<dravo_test::Broker> broker_;
    std::unique_ptr<Proc> server_;
    dravo_conn_t sub_ = nullptr;
    dravo_reg_t reg_ = 0;
    notices notices_;
    coprin_conn_p conn_ = nullptr;
    rib_batch_buffer *buf_ = nullptr;
    rib_batch_args_out *out_ = nullptr;
};

// Follows one protocol from its creation notice to its delete notice without using the collector
// trigger, so the server's own periodic collection has to do the work.
TEST_P(RibGcScenario, ProtocolCreationAndCollectedDeletionReachTheDataStore)
{
    uint16_t pid = reg(7);  // ospf
    ASSERT_NE(pid, 0xFFFF);
    std::string path = "table/" + std::to_string(GetParam().table) + "/proto/" + std::to_string(pid);
    ASSERT_TRUE(tessa_test::wait_for([&] { return seen("1 " + path); }));
    ASSERT_GE(route(pid, addr(GetParam().afi, 1, 0), GetParam().afi == 1 ? 24 : 64, addr(GetParam().afi, 9, 1), 3),
              0);
    // Guards the later wait: were a delete notice already recorded here, the final check would
    // pass without any collection.
    EXPECT_FALSE(seen("4 " + path));
    // Unregistered: its routes go at once, the protocol once collected.
    unreg(pid);
    // Host 5 lies inside the route sent above, so 0 means the route has stopped serving. There is
    // no wait, since routes must be gone when the unregistration returns.
    EXPECT_EQ(next_hop_ifh(addr(GetParam().afi, 1, 5)), 0u);
    // The long limit leaves time for a periodic collection; the tests that pull the trigger allow
    // only 10 seconds.
    EXPECT_TRUE(tessa_test::wait_for([&] { return seen("4 " + path); }, std::chrono::seconds(90)));
}

// The test trigger runs the collectors at once; the accounting actions
// take their feature numbers within range only.
TEST_P(RibGcScenario, TestActions)
{
    dravo_conn_t act = nullptr;
    ASSERT_EQ(dravo_bind(&act, GetParam().action_root, DRAVO_BIND_OPTION_OPER), 0u);
    auto set = [&](const char *path, uint32_t v) {
        return dravo_item_set(act, path, DRAVO_ITEM_DATATYPE_UINT32, &v, 4, 0);
    };
    // Each pair sits on either side of a limit: set takes 2 and refuses 3, unset takes 3 and
    // refuses 4. The two actions therefore have different upper bounds.
    struct {
        const char *path;
        uint32_t value;
        zumet want;
    } rows[] = {
        {"test/accounting_intf/set", 2, 0},
        {"test/accounting_intf/set", 3, 0xa2d28000u},
        {"test/accounting_intf/unset", 3, 0},
        {"test/accounting_intf/unset", 4, 0xa2d28000u},
    };
    for (auto &r : rows)
        EXPECT_EQ(set(r.path, r.value), r.want) << r.path << " " << r.value;

    uint16_t pid = reg(7);
    ASSERT_NE(pid, 0xFFFF);
    std::string path = "table/" + std::to_string(GetParam().table) + "/proto/" + std::to_string(pid);
    unreg(pid);
    // The trigger has to follow the unregistration, because a protocol that is still registered is
    // not due for collection.
    ASSERT_EQ(set("test/gc/trigger", 0), 0u);
    EXPECT_TRUE(tessa_test::wait_for([&] { return seen("4 " + path); }, std::chrono::seconds(10)));
    dravo_unbind(act);
}

// A producer registered for local labels sends labels with RPF lists
// behind the routes' paths, written in its own byte order. A list naming
// an unknown family (built by hand: the writers would not be asked for one
// by a real producer) refuses that label; the batch goes on with the next
// route, and the producer's unregistration sweeps its labels and lists.
TEST_P(RibGcScenario, LocalLabelsWithRpfLists)
{
    const uint32_t afi = GetParam().afi;
    uint16_t pid = reg(7, 0x80);
    ASSERT_NE(pid, 0xFFFF);
    coprin_batch_buffer_init(conn_, buf_, GetParam().table, pid);
    const std::vector<uint8_t> v4_nbr = {10, 0, 0, 1}, v6_nbr = addr(2, 8, 1);
    // Appends one route to the open batch. Label 0 makes a plain route without the list flag;
    // otherwise nbr_family 1 or 2 gets a list from the writers and any other value gets a
    // hand-built one. An ASSERT failing in here leaves only the lambda, not the test.
    auto labelled = [&](uint8_t i, uint32_t label, uint32_t nbr_family, bool with_path = true) {
        std::vector<uint8_t> p = addr(afi, i, 0);
        ASSERT_EQ(coprin_batch_buffer_add_route2(conn_, buf_, p.data(), afi == 1 ? 24 : 64, 1,
                                                 label ? COPRIN_ROUTE_FLAG_RPF_LIST : 0, 0, 0, 0, 0),
                  1);
        if (with_path) {
            ASSERT_EQ(coprin_batch_buffer_add_path(conn_, buf_, 3, 0, addr(afi, 9, 1).data(), coprin_client_get_afi(conn_), nullptr, 0, 0, 0),
                      1);
        }
        if (!label)
            return;
        // route_in is the route's offset plus one, so a value of 1 means the item starts directly
        // behind the header.
        uint8_t *item = buf_->msg + 48 + buf_->route_in - 1;  // items follow the 48-byte header
        // The label occupies bytes 20 to 23 of the route item, most significant byte first: 1000
        // is stored as 00 00 03 e8.
        for (int k = 0; k < 4; k++)
            item[20 + k] = (uint8_t)(label >> (24 - 8 * k));
        if (nbr_family == 1 || nbr_family == 2) {
            // Both families in one list, whichever the table's.
            ASSERT_EQ(coprin_batch_buffer_add_rpf_list_init(conn_, buf_, 0, 2), 1);
            ASSERT_EQ(coprin_batch_buffer_add_rpf_neighbor(conn_, buf_, 1, v4_nbr.data()), 1);
            ASSERT_EQ(coprin_batch_buffer_add_rpf_neighbor(conn_, buf_, 2, v6_nbr.data()), 1);
            return;
        }
        // Builds an 8-byte list header and one 24-byte entry at the end of the data. Byte 1 is the
        // entry count, the family sits at offset 8 in host order, and the address starts at 16,
        // giving 10.0.0.1.
        uint8_t *l = buf_->msg + 48 + buf_->data_len;
        memset(l, 0, 8 + 24);
        l[1] = 1;
        memcpy(l + 8, &nbr_family, 4);
        l[16] = 10, l[19] = 1;
        // No writer was involved, so the length must be advanced by hand; otherwise the next route
        // would overwrite this list.
        buf_->data_len += 8 + 24;
    };
    labelled(1, 1000, 1);
    // Family 7 is the unknown one. It comes second so that the two routes after it show the reader
    // stepping over the refused list to the right place.
    labelled(2, 1001, 7);
    labelled(4, 1002, 2, false);  // a label alone: its list right behind the route part
    labelled(3, 0, 0);
    EXPECT_EQ(coprin_batch_buffer_send(conn_, buf_, out_), 1);  // one route refused
    auto first = afi == 1 ? coprin4_batch_args_out_first_route : coprin6_batch_args_out_first_route;
    auto next = afi == 1 ? coprin4_batch_args_out_next_route : coprin6_batch_args_out_next_route;
    // Results come back in the order the routes were added, so index 1 is the route with family 7,
    // not the prefix numbered 1.
    std::vector<int32_t> states;
    for (uint8_t *r = first(out_); r; r = next(out_, r))
        states.push_back(rib_batch_route_out_result(r));
    ASSERT_EQ(states.size(), 4u);
    EXPECT_GT(states[0], 0);
    EXPECT_EQ(states[1], -3);
    EXPECT_GT(states[2], 0);
    // The plain route and the labelled route with a path must end in the same state: carrying a
    // label and list does not change how the route itself is judged.
    EXPECT_EQ(states[3], states[0]);
    // Unregistered: routes, labels and lists go; the protocol is collected.
    std::string path = "table/" + std::to_string(GetParam().table) + "/proto/" + std::to_string(pid);
    unreg(pid);
    dravo_conn_t act = nullptr;
    ASSERT_EQ(dravo_bind(&act, GetParam().action_root, DRAVO_BIND_OPTION_OPER), 0u);
    uint32_t v = 0;
    ASSERT_EQ(dravo_item_set(act, "test/gc/trigger", DRAVO_ITEM_DATATYPE_UINT32, &v, 4, 0), 0u);
    EXPECT_TRUE(tessa_test::wait_for([&] { return seen("4 " + path); }, std::chrono::seconds(10)));
    dravo_unbind(act);
    // After the sweep the exact prefix is no longer served; the quarantine test expects this same
    // status for a route without a usable path.
    EXPECT_EQ(exact_lookup(addr(afi, 1, 0), afi == 1 ? 24 : 64), 0x42d29400u);
}

// The RPF writers lay the list out behind the route's paths exactly, and
// refuse, leaving the buffer as it was, what the reader would misread.
TEST_P(RibGcScenario, RpfListWriters)
{
    const uint32_t afi = GetParam().afi;
    const uint8_t plen = afi == 1 ? 24 : 64;
    const std::vector<uint8_t> pfx = addr(afi, 1, 0), nh = addr(afi, 9, 1), a4 = {10, 0, 0, 1};
    const std::vector<uint8_t> a6 = addr(2, 8, 1);
    // Hides the fixture's route(): this one only appends to the buffer, with the flags under test,
    // and sends nothing.
    auto route = [&](uint32_t flags) {
        ASSERT_EQ(coprin_batch_buffer_add_route2(conn_, buf_, pfx.data(), plen, 1, flags, 0, 0, 0, 0), 1);
    };
    auto path = [&] {
        ASSERT_EQ(coprin_batch_buffer_add_path(conn_, buf_, 3, 0, nh.data(), coprin_client_get_afi(conn_), nullptr, 0, 0, 0), 1);
    };
    auto init = [&](uint8_t count) { return coprin_batch_buffer_add_rpf_list_init(conn_, buf_, 0, count); };
    auto nbr = [&](uint32_t fam) {
        return coprin_batch_buffer_add_rpf_neighbor(conn_, buf_, fam, fam == 1 ? a4.data() : a6.data());
    };
    const uint32_t flag = COPRIN_ROUTE_FLAG_RPF_LIST;
    // Each row first brings a fresh buffer into a certain state, then makes the one call that must
    // be refused. The setups have to succeed, so only the last call is at fault.
    struct {
        const char *name;
        std::function<void()> setup;
        std::function<int()> call;
    } refusals[] = {
        {"no open route", [] {}, [&] { return init(1); }},
        {"route without the list flag", [&] { route(0); path(); }, [&] { return init(1); }},
        {"a second list header", [&] { route(flag); path(); EXPECT_EQ(init(1), 1); }, [&] { return init(1); }},
        {"neighbour without a header", [&] { route(flag); path(); }, [&] { return nbr(1); }},
        {"neighbour past the announced count",
         [&] { route(flag); path(); EXPECT_EQ(init(1), 1); EXPECT_EQ(nbr(1), 1); }, [&] { return nbr(2); }},
        {"header after a table item closed the route",
         [&] { route(flag); path(); EXPECT_EQ(coprin_batch_table_init(conn_, buf_, GetParam().table, 1), 1); },
         [&] { return init(1); }},
        {"neighbour without an address", [&] { route(flag); path(); EXPECT_EQ(init(1), 1); },
         [&] { return coprin_batch_buffer_add_rpf_neighbor(conn_, buf_, 1, nullptr); }},
    };
    for (auto &r : refusals) {
        coprin_batch_buffer_init2(conn_, buf_);
        r.setup();
        // Taken after the setup, so the comparison covers the refused call alone and shows that it
        // wrote no partial data.
        const uint32_t before = buf_->data_len;
        EXPECT_EQ(r.call(), -1) << r.name;
        EXPECT_EQ(buf_->data_len, before) << r.name;
    }
    // A connection without a family.
    EXPECT_EQ(coprin_batch_buffer_add_rpf_list_init(nullptr, buf_, 0, 1), 3);
    // A missing connection answers 3, distinct from the -1 given for a call made in the wrong
    // state.
    EXPECT_EQ(coprin_batch_buffer_add_rpf_neighbor(nullptr, buf_, 1, a4.data()), 3);

    // The layout: after the last path, the caller's first byte and the
    // count, then 24-byte entries in host order; the path count stays.
    coprin_batch_buffer_init2(conn_, buf_);
    route(flag);
    path();
    path();
    // Both positions are taken before the list is written: item finds the route's header again,
    // and at marks where the list must begin.
    const uint8_t *item = buf_->msg + 48 + buf_->route_in - 1;
    const uint32_t at = buf_->data_len;
    ASSERT_EQ(coprin_batch_buffer_add_rpf_list_init(conn_, buf_, 0x5a, 2), 1);
    ASSERT_EQ(nbr(1), 1);
    ASSERT_EQ(nbr(2), 1);
    ASSERT_EQ(buf_->data_len, at + 8 + 2 * 24);
    // Bytes 4 and 5 of the route item hold the path count, high byte first. It stays 2, so list
    // entries are not counted as paths.
    EXPECT_EQ(item[4] << 8 | item[5], 2);
    const uint8_t *l = buf_->msg + 48 + at;
    EXPECT_EQ(l[0], 0x5a);
    EXPECT_EQ(l[1], 2);
    // Starts zeroed so that the comparison of all 48 bytes also checks the padding, such as the 12
    // bytes behind an IPv4 address.
    uint8_t want[2][24] = {};
    const uint32_t fams[2] = {1, 2};
    memcpy(want[0], &fams[0], 4);
    memcpy(want[0] + 8, a4.data(), 4);
    memcpy(want[1], &fams[1], 4);
    memcpy(want[1] + 8, a6.data(), 16);
    EXPECT_EQ(memcmp(l + 8, want, sizeof want), 0);

    // A route without paths takes its list right behind the route part.
    coprin_batch_buffer_init2(conn_, buf_);
    route(flag);
    // A count of zero is a valid list, and it makes even the first neighbour one too many.
    EXPECT_EQ(init(0), 1);
    EXPECT_EQ(nbr(1), -1);

    // No room: a small buffer filled with paths up to its capacity (past
    // its limit, so what still fits answers 2) refuses what does not fit.
    // The capacity holds a route of the most plain paths, so these paths
    // carry full next-next-hop sets.
    rib_batch_buffer *small = coprin_batch_buffer_allocate_mini(conn_);
    ASSERT_NE(small, nullptr);
    // The lambdas write through buf_, so swapping the pointers aims them at the small buffer. They
    // are swapped back before the free, leaving TearDown the buffer it owns.
    std::swap(small, buf_);
    coprin_batch_buffer_init2(conn_, buf_);
    route(flag);
    std::vector<coprin_batch_nnh> nnhs(512);
    for (uint32_t i = 0; i < nnhs.size(); i++)
        nnhs[i] = coprin_batch_nnh{1, 0, i + 1};
    const std::array<uint8_t, 16> no_source{};
    coprin_batch_path_params prm{};
    ASSERT_EQ(coprin_batch_buffer_path_params_init(&prm), 1);
    prm.ifh = 3;
    prm.infosrc_afi = afi;
    prm.infosrc = no_source.data();
    prm.num_nnh = (uint16_t)nnhs.size();
    int rc;
    // Each path is written in three steps: open, next-next-hop set, close. Both 1 and 2 mean
    // success, with 2 reported once the limit is passed; the loop ends when another path cannot be
    // opened.
    while ((rc = coprin_batch_buffer_add_path_init2(conn_, buf_, nh.data(), &prm)) == 1 || rc == 2) {
        rc = coprin_batch_buffer_path_set_nnh_set(conn_, buf_, (uint16_t)nnhs.size(), nnhs.data());
        ASSERT_TRUE(rc == 1 || rc == 2) << rc;
        rc = coprin_batch_buffer_add_path_done(conn_, buf_);
        ASSERT_TRUE(rc == 1 || rc == 2) << rc;
    }
    uint32_t before = buf_->data_len;
    // How much space the last path leaves depends on the sizes involved, so both outcomes are
    // covered: with fewer than 8 bytes left not even the list header fits.
    if (buf_->capacity - before < 8) {
        EXPECT_EQ(init(255), -1);
    } else {
        // 255 is the largest count a byte can announce, so space rather than the count ends the
        // loop below. With 100 bytes left, the header leaves 92, three entries take 72, and the
        // fourth does not fit in the remaining 20.
        EXPECT_EQ(init(255), 2);
        int n = 0;
        while ((rc = nbr(2)) == 2)
            n++;
        EXPECT_EQ(rc, -1);
        EXPECT_LT(n, 255);
        EXPECT_EQ(buf_->data_len, before + 8 + 24u * n);
        EXPECT_GT(buf_->data_len + 24, buf_->capacity);
    }
    std::swap(small, buf_);
    coprin_batch_buffer_free(conn_, small);
}

// A route opened in steps takes its local label through the setter. Once
// its RPF list is written no path writer adds to it (the reader takes the
// route's paths before the list), so the batch the server reads stays
// sound.
TEST_P(RibGcScenario, LocalLabelSetterAndNoPathAfterTheRpfList)
{
    const uint32_t afi = GetParam().afi;
    const uint8_t plen = afi == 1 ? 24 : 64;
    uint16_t pid = reg(7, 0x80);
    ASSERT_NE(pid, 0xFFFF);
    const std::vector<uint8_t> nh = addr(afi, 9, 1), a4 = {10, 0, 0, 1};
    EXPECT_EQ(coprin_batch_buffer_route_set_local_label(conn_, buf_, 1005), -1);  // no open route
    EXPECT_EQ(coprin_batch_buffer_route_set_local_label(nullptr, buf_, 1005), 3);
    coprin_batch_buffer_init(conn_, buf_, GetParam().table, pid);
    // Opens a route, sets its fields and label, then finishes it with add_route3. The label must
    // be set in between: the setter is refused before a route is open and again once it is
    // finished, although paths and a list may still follow.
    auto open = [&](uint8_t i, uint32_t label) {
        std::vector<uint8_t> p = addr(afi, i, 0);
        ASSERT_EQ(coprin_batch_buffer_init_route(conn_, buf_, p.data(), plen), 1);
        ASSERT_EQ(afi == 1 ? coprin4_batch_buffer_route_set_fields(buf_, 1, COPRIN_ROUTE_FLAG_RPF_LIST, 0, 0, 0)
                           : coprin6_batch_buffer_route_set_fields(buf_, 1, COPRIN_ROUTE_FLAG_RPF_LIST, 0, 0, 0),
                  1);
        ASSERT_EQ(coprin_batch_buffer_route_set_local_label(conn_, buf_, label), 1);
        // Located while the route is open, but read after add_route3, so the check covers the
        // label as it stands in the finished item.
        const uint8_t *item = buf_->msg + 48 + buf_->route_in - 1;
        ASSERT_EQ(coprin_batch_buffer_add_route3(conn_, buf_), 1);
        EXPECT_EQ((uint32_t)item[20] << 24 | item[21] << 16 | item[22] << 8 | item[23], label);
        EXPECT_EQ(coprin_batch_buffer_route_set_local_label(conn_, buf_, label), -1);  // finished
    };
    open(5, 1005);
    ASSERT_EQ(coprin_batch_buffer_add_path(conn_, buf_, 3, 0, nh.data(), coprin_client_get_afi(conn_), nullptr, 0, 0, 0), 1);
    ASSERT_EQ(coprin_batch_buffer_add_rpf_list_init(conn_, buf_, 0, 1), 1);
    ASSERT_EQ(coprin_batch_buffer_add_rpf_neighbor(conn_, buf_, 1, a4.data()), 1);
    const uint8_t *item = buf_->msg + 48 + buf_->route_in - 1;
    coprin_batch_path_params prm{};
    struct {
        const char *name;
        std::function<int()> call;
    } writers[] = {
        {"add_path", [&] { return coprin_batch_buffer_add_path(conn_, buf_, 3, 0, nh.data(), coprin_client_get_afi(conn_), nullptr, 0, 0, 0); }},
        {"delete_path", [&] { return coprin_batch_buffer_delete_path(conn_, buf_, nh.data(), 3, 0); }},
        {"add_path_init",
         [&] {
             return afi == 1 ? coprin4_batch_buffer_add_path_init(buf_, nh.data(), &prm)
                             : coprin6_batch_buffer_add_path_init(buf_, nh.data(), &prm);
         }},
        {"del_path_init",
         [&] {
             return afi == 1 ? coprin4_batch_buffer_del_path_init(buf_, nh.data(), &prm)
                             : coprin6_batch_buffer_del_path_init(buf_, nh.data(), &prm);
         }},
    };
    // All four writers must leave both the data length and the path count of 1 alone. A path added
    // now would lie behind the list, where the reader does not look for paths.
    for (auto &w : writers) {
        const uint32_t before = buf_->data_len;
        EXPECT_EQ(w.call(), -1) << w.name;
        EXPECT_EQ(buf_->data_len, before) << w.name;
        EXPECT_EQ(item[4] << 8 | item[5], 1) << w.name;
    }
    // A label alone, its list right behind the route part.
    open(6, 1006);
    ASSERT_EQ(coprin_batch_buffer_add_rpf_list_init(conn_, buf_, 0, 1), 1);
    ASSERT_EQ(coprin_batch_buffer_add_rpf_neighbor(conn_, buf_, 1, a4.data()), 1);
    EXPECT_EQ(coprin_batch_buffer_send(conn_, buf_, out_), BATCH_ALL_ACTIVE);
    auto first = afi == 1 ? coprin4_batch_args_out_first_route : coprin6_batch_args_out_first_route;
    auto next = afi == 1 ? coprin4_batch_args_out_next_route : coprin6_batch_args_out_next_route;
    std::vector<int32_t> states;
    for (uint8_t *r = first(out_); r; r = next(out_, r))
        states.push_back(rib_batch_route_out_result(r));
    ASSERT_EQ(states.size(), 2u);
    EXPECT_GT(states[0], 0);
    EXPECT_GT(states[1], 0);
    EXPECT_EQ(exact_lookup(addr(afi, 5, 0), plen), 0u);
}

// Sends the looping route once and never again, so its return to service comes from the server
// resolving its next hop anew.
TEST_P(RibGcScenario, LoopingRouteIsQuarantinedUntilItsNextHopResolves)
{
    uint16_t pid = reg(3);  // static
    ASSERT_NE(pid, 0xFFFF);
    const uint32_t afi = GetParam().afi;
    const uint8_t len = afi == 1 ? 24 : 64, host_len = afi == 1 ? 32 : 128;
    // 10.1.2.0/24 through 10.1.2.1, which nothing but itself covers.
    ASSERT_GE(route(pid, addr(afi, 2, 0), len, addr(afi, 2, 1), 0), 0);
    EXPECT_EQ(exact_lookup(addr(afi, 2, 0), len), 0x42d29400u);  // quarantined: no usable path
    EXPECT_EQ(next_hop_ifh(addr(afi, 2, 5)), 0u);
    // The next hop becomes attached: within a resolution period the route
    // serves again, resolving to that interface.
    ASSERT_GE(route(pid, addr(afi, 2, 1), host_len, addr(afi, 9, 9), 7), 0);
    EXPECT_TRUE(tessa_test::wait_for([&] { return next_hop_ifh(addr(afi, 2, 5)) == 7u; }));
    EXPECT_EQ(exact_lookup(addr(afi, 2, 0), len), 0u);
}

// The values follow the member order of family, so a reordered struct needs reordered values here.
// The generator uses the program name as the test suffix; gtest requires such names to be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Families, RibGcScenario,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u, "/ipc/gl/coprin-6/", "/action/rib/gl/ipv6/", coprin6_next_hop},
                                           family{1, "coprin4", 0xE0000000u, "/ipc/gl/coprin-4/", "/action/rib/gl/ipv4/", coprin4_next_hop}),
                         [](const auto &info) { return std::string(info.param.prog); });
}  // namespace
