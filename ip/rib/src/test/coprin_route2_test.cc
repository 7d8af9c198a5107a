// Redistributed routes of the legacy stream reach a generic kind-8 handler
// in the family-independent form: a stand-in server on the IPv6 channel
// answers the fetch with the block the test built.
#include <gtest/gtest.h>

#include <string.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "coprin.h"
#include "coprin_fetch.h"
#include "coprin_route_generic.h"
#include "event_mgr.h"
#include "msg_server.h"
#include "rib_errors.h"
#include "rib_lwm_msg.h"
#include "tarnel/rib_native.h"
#include "tessa_test.h"

namespace {
struct bytes : std::vector<uint8_t> {
    bytes &be(uint64_t v, int n)
    {
        for (int i = n - 1; i >= 0; i--)
            push_back((uint8_t)(v >> (8 * i)));
        return *this;
    }
    bytes &raw(const std::vector<uint8_t> &v)
    {
        insert(end(), v.begin(), v.end());
        return *this;
    }
    bytes &tlv(uint16_t type, const std::vector<uint8_t> &value) { return be(0, 4).be(type, 2).be(value.size(), 2).raw(value); }
    bytes &delim() { return tlv(0, {}); }
};
std::vector<uint8_t> words(std::initializer_list<uint64_t> w, int n = 4)
{
    bytes b;
    for (uint64_t v : w)
        b.be(v, n);
    return b;
}

struct sub {
    uint16_t type;
    std::vector<uint8_t> value;
};
struct path {
    uint8_t nh_last;
    std::vector<sub> subs;
    uint16_t entry_type = 4;
    uint8_t remote_backups = 0;
};

// One IPv6 route in the legacy second form: the route entry, the paths
// each with its list, the route's entries and the delimiter.
bytes route(uint8_t last, const std::vector<path> &paths, const std::vector<sub> &entries)
{
    std::vector<uint8_t> fixed(128);
    fixed[0] = 64;
    fixed[1] = fixed[3] = (uint8_t)paths.size();
    fixed[2] = paths.empty() ? 0 : (uint8_t)(paths.size() - 1);
    fixed[9] = 20;  // distance
    fixed[11] = 7;  // protocol id
    fixed[16] = 0x20;
    fixed[17] = 0x01;
    fixed[23] = last;
    fixed[35] = 0xe0;  // table id
    fixed[51] = 0x11;  // route flags
    fixed[63] = 9;     // attribute id
    bytes b;
    b.tlv(3, fixed);
    for (const path &p : paths) {
        std::vector<uint8_t> v(84);
        v[7] = 5;  // interface
        v[16] = 0xfe;
        v[31] = p.nh_last;
        uint32_t l = 16;  // labels as the server leaves them, host order
        memcpy(v.data() + 56, &l, 4);
        v[78] = 1;
        v[79] = p.remote_backups;
        b.tlv(p.entry_type, v);
        for (const sub &s : p.subs)
            b.tlv(s.type, s.value);
        b.delim();
    }
    for (const sub &s : entries)
        b.tlv(s.type, s.value);
    b.delim();
    return b;
}

// A v0 block of type-10 records and a converge, flagged end of data.
bytes block(const std::vector<bytes> &routes)
{
    bytes recs;
    for (const bytes &r : routes)
        recs.be(0xe0, 4).be(8 + r.size(), 2).be(10, 2).raw(r);
    recs.be(0xe0, 4).be(8, 2).be(7, 2);
    bytes b;
    b.be(8 + recs.size(), 4).be(1, 2).be(0, 2).raw(recs);
    bytes reply;
    reply.be(b.size(), 4).raw(b);
    return reply;
}

std::mutex g_mu;
std::vector<uint8_t> g_reply;

int on_open(msg_conn_t ci)
{
    msg_conn_save_datum(ci, 1);
    return 1;
}
int on_close(msg_conn_t) { return 0; }
int on_lwm(event_context_t *ev, void *msg)
{
    const auto *m = static_cast<const uint8_t *>(msg);
    uint32_t cmd = ev->msg_len >= 24 ? ((uint32_t)m[20] << 24 | m[21] << 16 | m[22] << 8 | m[23]) : 0xFFFF;
    if (cmd != RIB_LWM_FETCH) {
        uint8_t reply[300] = {};
        return msg_reply(ev->msg_conn, 0, reply, sizeof reply), 0;
    }
    std::lock_guard<std::mutex> l(g_mu);
    return msg_reply(ev->msg_conn, 0, g_reply.data(), g_reply.size()), 0;
}

struct stand_in {
    event_mgr_t *evm = nullptr;
    std::thread loop;
    stand_in()
    {
        evm = event_manager_create("/dev/ip/coprin6", 0, 0, 0);
        EXPECT_NE(evm, nullptr);
        EXPECT_EQ(msg_chan_attach_defaults(evm, on_open, on_close), 0);
        EXPECT_EQ(msg_handler_attach(evm, RIB_LWM_MSG_TYPE, on_lwm, nullptr), 0);
        loop = std::thread([this] {
            for (;;) {
                event_context_t ctx{};
                ctx.evm = evm;
                if (event_block(&ctx) != 0) {
                    if (errno == EINTR)
                        continue;
                    return;
                }
                vesk_event_dispatch(&ctx);
            }
        });
    }
    ~stand_in()
    {
        event_manager_stop(evm);
        loop.join();
        event_manager_destroy(evm);
    }
};

// What a handler keeps of each route (the record is the thread's block).
struct got {
    std::vector<std::vector<uint8_t>> routes;
    std::vector<size_t> ecomm_off;  // the first community list from the header
    std::vector<std::string> checks;  // what the route helpers said, per route
    int converges = 0;
};
void on_route2(uint32_t table, coprin_route2 *r, void *user)
{
    auto *g = static_cast<got *>(user);
    EXPECT_EQ(table, 0xe0u);
    auto *p = reinterpret_cast<uint8_t *>(r);
    size_t len = sizeof *r;
    for (uint32_t i = 0; i < r->path_count; i++)
        len += COPRIN_PATH2_SIZE(reinterpret_cast<const coprin_path *>(p + len));
    g->routes.emplace_back(p, p + len);
    g->ecomm_off.push_back(r->ecomm ? (size_t)(r->ecomm - p) : 0);
    // The helpers, while the advertisement list is still there.
    coprin_redist_path_iter it;
    const coprin_path *path = nullptr;
    std::string c = "walk";
    for (zumet z = coprin_redist_route_get_first_path(r, &it, &path); z == 0 && path;
         z = coprin_redist_route_get_next_path(&it, &path))
        c += " " + std::to_string(path->nh_address[15]);
    int label = -1, binding = -1;
    coprin_redist_route_is_label_attached(r, &label);
    coprin_redist_route_has_binding_label(r, &binding);
    uint8_t mask[12] = {}, copy[12];
    mask[0] = 0x08;  // protocol 3
    coprin_route_copy_advertisement_mask2(r, copy);
    c += " label " + std::to_string(label) + " binding " + std::to_string(binding) + " adv " +
         std::to_string(coprin_route_check_advertisement2(r, 3)) + std::to_string(coprin_route_check_advertisement2(r, 7)) +
         std::to_string(coprin_route_check_advertisement2(r, 5)) + " mask " +
         std::to_string(coprin_route_check_advertisement_mask2(r, mask)) + " copy " + std::to_string(copy[0]);
    g->checks.push_back(c);
}
void on_converge(uint32_t, void *user) { static_cast<got *>(user)->converges++; }

class CoprinRoute2 : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GE(coprin_bind(COPRIN_AFI_IPV6, &h_), 0); }
    void TearDown() override { coprin_unbind(&h_); }
    got fetch(const std::vector<bytes> &routes)
    {
        {
            std::lock_guard<std::mutex> l(g_mu);
            g_reply = block(routes);
        }
        got g;
        EXPECT_EQ(coprin_fetch_update(h_, &g, COPRIN_FETCH_ROUTE2, (void *)on_route2, COPRIN_FETCH_CONVERGE,
                                      (void *)on_converge, COPRIN_FETCH_END),
                  0u);
        return g;
    }
    tessa_test::TempRoot root_;
    stand_in server_;
    coprin_conn_p h_ = nullptr;
};

const coprin_route2 &hdr(const std::vector<uint8_t> &r) { return *reinterpret_cast<const coprin_route2 *>(r.data()); }
const coprin_path &path_at(const std::vector<uint8_t> &r, size_t off)
{
    return *reinterpret_cast<const coprin_path *>(r.data() + off);
}
}  // namespace

TEST_F(CoprinRoute2, PathsAndRouteEntriesFillTheGenericRoute)
{
    std::vector<uint8_t> label_stack = words({0x0001, 0}, 2);
    label_stack[2] = 10;
    label_stack[3] = 4;
    for (uint32_t l : {100u, 200u, 300u, 400u})
        label_stack.insert(label_stack.end(), {(uint8_t)(l >> 24), (uint8_t)(l >> 16), (uint8_t)(l >> 8), (uint8_t)l});
    std::vector<uint8_t> resolving(24, 0);
    resolving[0] = 0x20;
    resolving[19] = 48;
    std::vector<uint8_t> backup(16, 0);
    backup[15] = 0x77;
    std::vector<uint8_t> comms = words({3, 0x8000}, 2);
    for (uint64_t c : {0x0102030405060708ull, 2ull, 3ull})
        for (int i = 7; i >= 0; i--)
            comms.push_back((uint8_t)(c >> (8 * i)));
    std::vector<uint8_t> algo1 = words({0x01020011, 16001, 30}), algo2 = words({0x01010082, 16002, 0});
    uint64_t xflags = 0x4;
    std::vector<uint8_t> xf(8);
    memcpy(xf.data(), &xflags, 8);
    bytes r = route(1,
                    {{1, {{13, words({0x1234})}, {17, words({24001})}, {18, resolving}, {43, label_stack}}},
                     {2, {{5, comms}, {39, backup}, {39, backup}, {20, words({0x01010000, 0x0a000001})},
                          {21, words({0x01010000, 42})}}, 4, 2},
                     {3, {{100, {1, 1, 0, 0, 6, 0}}}}},
                    {{7, {1, 0, 0, 0, 3, 0, 0, 0}}, {16, {5}}, {19, xf}, {25, algo1}, {25, algo2}, {27, {128}}, {107, words({0, 77, 5, 0, 9, 0})},
                     {108, words({0, 1000, 0, 42})}});
    got g = fetch({r});
    ASSERT_EQ(g.routes.size(), 1u);
    EXPECT_EQ(g.converges, 1);
    const auto &rt = g.routes[0];
    const coprin_route2 &h = hdr(rt);
    EXPECT_EQ(h.afi, 2u);
    EXPECT_EQ(h.prefix_len, 64);
    EXPECT_EQ(h.path_count, 3);
    EXPECT_EQ(h.distance, 20);
    EXPECT_EQ(h.source, 7);
    EXPECT_EQ(h.prefix[7], 1);
    EXPECT_EQ(h.table_id, 0xe0u);
    EXPECT_EQ(h.flags, 0x11u);
    EXPECT_EQ(h.attribute_id, 9u);
    EXPECT_EQ(h.forwarding_class, 5);
    EXPECT_EQ(h.extended_flags, 4u);
    EXPECT_EQ(h.modify_time_ns, 1000u);
    EXPECT_EQ(h.table_version, 42u);
    EXPECT_EQ(h.aft_id.aft_id, 77u);
    EXPECT_EQ(h.aft_id.vrf_id, 5u);
    EXPECT_EQ(h.aft_id.transaction_id, 9ull << 32);
    EXPECT_EQ(h.flex_algo[3], 128);
    EXPECT_EQ(h.flex_algo_sr[3], 128);  // extended flag 0x4
    ASSERT_EQ(h.num_algo_labels, 2);
    EXPECT_EQ(h.algo_label[0].algo_id, 0x11);
    EXPECT_EQ(h.algo_label[0].label, 16001u);
    EXPECT_EQ(h.algo_label[0].metric, 30u);
    EXPECT_EQ(h.algo_label[1].metric, 0xFFFFFFFFu);  // a version-1 entry has none

    const size_t p0 = sizeof(coprin_route2), p1 = p0 + sizeof(coprin_path), p2 = p1 + sizeof(coprin_path) + 24;
    const coprin_path &a = path_at(rt, p0), &b = path_at(rt, p1), &c = path_at(rt, p2);
    EXPECT_EQ(a.ifh, 5u);
    EXPECT_EQ(a.nh_address[15], 1);
    EXPECT_EQ(a.nhid, 0x1234u);
    EXPECT_EQ(a.binding_label, 24001u);
    EXPECT_EQ(a.nh_prefix_address[0], 0x20);
    EXPECT_EQ(a.nh_prefix_len, 48);
    EXPECT_EQ(a.num_labels, 4);
    EXPECT_EQ(a.labels[3], 400u);
    EXPECT_EQ(a.labels[4], RIB_NO_LABEL);
    EXPECT_EQ(a.num_ecomms, 0);
    // The second path's communities: the header points at its list and
    // the third path starts 24 bytes later than a plain one.
    EXPECT_EQ(g.ecomm_off[0], p1 + offsetof(coprin_path, num_ecomms));
    EXPECT_EQ(b.num_ecomms, 3);
    EXPECT_EQ(b.ecomm_flags, 0x8000);
    uint64_t c0;
    memcpy(&c0, rt.data() + p1 + offsetof(coprin_path, ecomms), 8);
    EXPECT_EQ(c0, 0x0102030405060708ull);
    EXPECT_EQ(b.num_remote_backups, 2);
    EXPECT_EQ(b.remote_backup[1][15], 0x77);
    EXPECT_EQ(b.binding_label, RIB_NO_LABEL);
    EXPECT_EQ(b.nh_prefix_len, -1);
    ASSERT_EQ(b.num_nnh, 2);
    EXPECT_EQ(b.nnh[0].kind, 1);
    EXPECT_EQ(b.nnh[1].kind, 2);
    EXPECT_EQ(b.nnh[1].value, 42u);
    EXPECT_EQ(c.nh_address[15], 3);
    EXPECT_EQ(c.recursion_len, 6);
    EXPECT_EQ(c.labels[0], 16u);
    // Path walk, label tests and the advertisement list (protocol 3; the
    // route's own protocol is 7).
    EXPECT_EQ(g.checks[0], "walk 1 2 3 label 1 binding 1 adv 110 mask 1 copy 8");
}

// Each route's header is its own: a route without the modify entry does
// not show the table version and change time of the route before it.
TEST_F(CoprinRoute2, RouteWithoutModifyEntryKeepsNothingOfThePreviousRoute)
{
    bytes with = route(1, {{1, {}}}, {{108, words({0, 1000, 0, 42})}, {27, {3}}});
    bytes without = route(2, {}, {});
    got g = fetch({with, without});
    ASSERT_EQ(g.routes.size(), 2u);
    EXPECT_EQ(hdr(g.routes[0]).table_version, 42u);
    EXPECT_EQ(hdr(g.routes[1]).table_version, 0u);
    EXPECT_EQ(hdr(g.routes[1]).modify_time_ns, 0u);
    EXPECT_EQ(hdr(g.routes[1]).flex_algo[3], 0);
    EXPECT_EQ(hdr(g.routes[1]).path_count, 0);
    EXPECT_EQ(g.checks[1], "walk label 0 binding 0 adv 010 mask 0 copy 0");
}

// A malformed route is logged and skipped; the routes and records after
// it are still read.
TEST_F(CoprinRoute2, MalformedRoutesAreSkippedAndReadingGoesOn)
{
    std::vector<uint8_t> backup(16, 1);
    struct {
        const char *what;
        bytes bad;
    } cases[] = {
        {"path entry of another type", route(1, {{1, {}, 5}}, {})},
        {"unknown path entry", route(1, {{1, {{77, words({1})}}}}, {})},
        {"three remote backups", route(1, {{1, {{39, backup}, {39, backup}, {39, backup}}, 4, 3}}, {})},
        {"more paths counted than sent", [] {
             bytes r = route(1, {{1, {}}}, {});
             r[8 + 3] = 2;
             return r;
         }()},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        got g = fetch({k.bad, route(9, {{9, {}}}, {})});
        ASSERT_EQ(g.routes.size(), 1u);
        EXPECT_EQ(hdr(g.routes[0]).prefix[7], 9);
        EXPECT_EQ(g.converges, 1);
    }
}
