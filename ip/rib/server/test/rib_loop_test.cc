// Loop detection: looping paths go to quarantine and come back once their
// next hop resolves another way; the loop-resolution timer's periods.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include "plat_root.h"
#include "rib_batch.h"
#include "rib_client.h"
#include "rib_db.h"
#include "rib_db_converge.h"
#include "rib_db_hooks.h"
#include "rib_debug.h"
#include "rib_gc.h"
#include "rib_loop.h"
#include "rib_pathlist_shared.h"
#include "rib_route_pack.h"
#include "rib_proto.h"
#include "rib_route_lookup.h"
#include "rib_route_ops.h"
#include "rib_server_redist.h"
#include "rib_test_db.h"
#include "rib_test_trace.h"
#include "rib_ti.h"
#include "rib_timer.h"
#include "tarnel/rib_lib_api.h"
#include "tarnel/rib_tlv.h"
#include "tessa_test.h"

#include <string>
#include <vector>

namespace {
using rib_test::kTable;

class RibLoop : public rib_test::RibDbTest {
protected:
    void SetUp() override
    {
        RibDbTest::SetUp();
        if (HasFatalFailure())
            return;
        rib_protoid_td id = rib_proto_create(&db_->protos, "static", "", kTable);
        ASSERT_EQ(rib_proto_lookup(&db_->protos, id, &proto_), 0u);
    }
    void after_release() override { rib_loop_table_free(kTable); }
    // A route of one path: through an interface, or a next hop alone.
    rib_route_head_t *add(const char *prefix, uint8_t len, const char *nh, uint32_t ifh, const char *src = nullptr,
                          uint16_t path_id = 0, uint64_t protects = 0)
    {
        uint8_t p[16] = {};
        inet_pton(AF_INET6, prefix, p);
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, p, len);
        a.route.present = true;
        a.route.distance = 1;
        inet_pton(AF_INET6, nh, a.path.path.nh);
        a.path.path.ifh = ifh;
        a.path.path.nh_tableid = kTable;
        if (src) {
            inet_pton(AF_INET6, src, a.path.path.infosrc);
            a.path.path.infosrc_af = 2;
        }
        a.path.path.path_id = path_id;
        a.path.protected_bm.words[0] = protects;
        a.path.has_protected = protects != 0;
        rib_client_proto_t cp{};
        cp.reg_flags = 0x100;
        rib_server_route_history h{};
        rib_route_head_t *head = nullptr;
        zumet err = 0;
        EXPECT_GE(rib_server_route_add(db_, proto_, 1, &cp, &a, &h, nullptr, &head, &err), 0);
        rib_server_pathlist_save_mutable_to_share_db(db_, head->routes, __func__);
        return head;
    }
    void del(const char *prefix, uint8_t len)
    {
        uint8_t p[16] = {};
        inet_pton(AF_INET6, prefix, p);
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, p, len);
        uint32_t n;
        zumet err;
        rib_server_route_delete(db_, proto_, 1, &a, nullptr, &n, &err);
    }
    void expire()
    {
        rib_db_release(db_, "test");
        rib_server_loop_resolution_timer_expired(kTable);
        ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
    }
    rib_proto_t *proto_ = nullptr;
};
}  // namespace

TEST_F(RibLoop, NextHopLookupFindsLoops)
{
    add("2001:db8:1::", 48, "fe80::1", 5);
    rib_route_head_t *self = add("2001:db8:2::", 48, "2001:db8:2::1", 0);   // through itself
    rib_route_head_t *chain = add("2001:db8:3::", 48, "2001:db8:4::1", 0);  // 3 -> 4 -> 3
    add("2001:db8:4::", 48, "2001:db8:3::1", 0);
    struct {
        const char *nh;
        const rib_route_head_t *origin;
        int resolved, loop;
        uint32_t ifh;
    } rows[] = {
        {"2001:db8:1::9", self, 1, 0, 5},   // attached
        {"2001:db8:2::9", self, 0, 1, 0},   // back to the route itself
        {"2001:db8:3::9", chain, 0, 1, 0},  // round the chain
        {"2001:db8:9::9", self, 0, 0, 0},   // nothing covers it: unresolved, no loop
    };
    for (auto &r : rows) {
        uint8_t nh[16];
        inet_pton(AF_INET6, r.nh, nh);
        uint32_t ifh = 7;
        rib_route_head_t *rh = nullptr;
        int loop = 9;
        EXPECT_EQ(rib_server_routing_nexthop_lookup(db_, nh, r.origin, &ifh, &rh, &loop), r.resolved) << r.nh;
        EXPECT_EQ(loop, r.loop) << r.nh;
        EXPECT_EQ(ifh, r.ifh) << r.nh;
    }
}

// A next hop whose route has a resolving path and a path that comes back
// loops all the same; the quarantined route stays so at the timer's expiry
// while that lasts, and comes back once the other path resolves elsewhere.
TEST_F(RibLoop, ResolvingPathDoesNotHideALoopUnderAnother)
{
    add("2001:db8:2::", 48, "fe80::1", 5);
    add("2001:db8:1::1", 128, "2001:db8:2::1", 0);
    add("2001:db8:1::1", 128, "2001:db8:3::1", 0);  // under the /48 below
    rib_route_head_t *cover = add("2001:db8:3::", 48, "2001:db8:1::1", 0);
    uint8_t nh[16];
    inet_pton(AF_INET6, "2001:db8:1::1", nh);
    uint32_t ifh = 7;
    rib_route_head_t *rh = nullptr;
    int loop = 0;
    EXPECT_EQ(rib_server_routing_nexthop_lookup(db_, nh, cover, &ifh, &rh, &loop), 0);
    EXPECT_EQ(loop, 1);
    EXPECT_EQ(ifh, 0u);
    EXPECT_EQ(rh, nullptr);

    EXPECT_EQ(rib_server_check_route_loops(db_, cover), 1u);
    EXPECT_FALSE(rib_route_head_is_live(cover));
    expire();
    EXPECT_EQ(rib_loop_quarantine_count(kTable), 1u);
    EXPECT_FALSE(rib_route_head_is_live(cover));

    add("2001:db8:3::1", 128, "fe80::3", 6);  // the second path resolves apart
    expire();
    EXPECT_EQ(rib_loop_quarantine_count(kTable), 0u);
    EXPECT_TRUE(rib_route_head_is_live(cover));
    EXPECT_EQ(rib_server_routing_nexthop_lookup(db_, nh, cover, &ifh, &rh, &loop), 1);
    EXPECT_EQ(loop, 0);
    EXPECT_EQ(ifh, 6u);
}

// A next hop no route covered at one check is looked at again once a route
// comes over it: the route's own insert, or more changes of the table.
TEST_F(RibLoop, UncoveredNextHopIsLookedAtAgainOnceCovered)
{
    rib_route_head_t *a = add("2001:db8:1::", 48, "2001:db8:9::1", 0);
    EXPECT_EQ(rib_server_check_route_loops(db_, a), 0u);
    EXPECT_EQ(rib_server_check_route_loops(db_, a), 0u);
    add("2001:db8:7::", 48, "fe80::7", 7);
    del("2001:db8:7::", 48);
    EXPECT_EQ(rib_server_check_route_loops(db_, a), 0u);
    // The route over the next hop goes through itself.
    rib_route_head_t *self = add("2001:db8:9::", 48, "2001:db8:9::1", 0);
    EXPECT_EQ(rib_server_check_route_loops(db_, self), 1u);
    EXPECT_FALSE(rib_route_head_is_live(self));

    // Two routes between the checks: 8::1 is under c, whose next hop is
    // under b, whose next hop is 8::1.
    rib_route_head_t *b = add("2001:db8:2::", 48, "2001:db8:8::1", 0);
    EXPECT_EQ(rib_server_check_route_loops(db_, b), 0u);
    add("2001:db8:8::", 48, "2001:db8:2::1", 0);
    rib_route_head_t *d = add("2001:db8:3::", 48, "2001:db8:8::1", 0);
    EXPECT_EQ(rib_server_check_route_loops(db_, d), 1u);
    EXPECT_EQ(rib_server_check_route_loops(db_, b), 1u);
    EXPECT_TRUE(rib_route_head_is_live(a));
}

// Wide recursion is no loop: 64 paths over a route of 64 paths each reach
// one attached route thousands of times over, and the walk takes each
// shared head once instead of counting every visit against a budget.
TEST_F(RibLoop, WideRecursionIsNoLoop)
{
    add("2001:db8:c::", 48, "fe80::5", 5);
    char nh_text[64];
    for (int i = 1; i <= 64; i++) {
        snprintf(nh_text, sizeof nh_text, "2001:db8:c::%x", i);
        add("2001:db8:b::", 48, nh_text, 0);
        snprintf(nh_text, sizeof nh_text, "2001:db8:b::%x", i);
        add("2001:db8:a::", 48, nh_text, 0);
    }
    rib_route_head_t *top = add("2001:db8:f::", 48, "2001:db8:a::1", 0);
    uint8_t nh[16];
    inet_pton(AF_INET6, "2001:db8:a::1", nh);
    uint32_t ifh = 0;
    rib_route_head_t *rh = nullptr;
    int loop = 0;
    EXPECT_EQ(rib_server_routing_nexthop_lookup(db_, nh, top, &ifh, &rh, &loop), 1);
    EXPECT_EQ(loop, 0);
    EXPECT_EQ(ifh, 5u);
    EXPECT_EQ(rib_server_check_route_loops(db_, top), 0u);
    EXPECT_TRUE(rib_route_head_is_live(top));
    EXPECT_EQ(rib_loop_quarantine_count(kTable), 0u);
}

// A route whose only path loops loses it to quarantine; the timer runs 10 s
// while nothing resolves; once the next hop is reachable another way the
// path comes back, the head is live again and the quarantine empties.
TEST_F(RibLoop, QuarantineAndReturn)
{
    rib_route_head_t *h = add("2001:db8:2::", 48, "2001:db8:2::1", 0);
    EXPECT_EQ(rib_server_check_route_loops(db_, h), 1u);
    EXPECT_FALSE(rib_route_head_is_live(h));
    EXPECT_TRUE(h->flags & RIB_HEAD_FLAG_QUARANTINED);
    EXPECT_EQ(rib_loop_quarantine_count(kTable), 1u);
    EXPECT_EQ(rib_loop_quarantined_paths(kTable, h, h->routes), 1u);
    EXPECT_GE(rib_loop_timer_remaining(kTable), 9u);

    rib_test::trace_buffers();
    auto unresolved = [] { return rib_test::traced(RIB_TRACE_NHID, RIB_TP(0x1ea)).size(); };
    const size_t traced = unresolved();
    expire();  // still looping: back to 10 s, and traced
    EXPECT_EQ(rib_loop_quarantine_count(kTable), 1u);
    EXPECT_GE(rib_loop_timer_remaining(kTable), 9u);
    EXPECT_FALSE(db_->flags & RIB_DB_FLAG_LOOP_IMMEDIATE);
    // (each pass traces it: the table's convergence check passes again)
    ASSERT_GT(unresolved(), traced);
    const size_t after_first = unresolved();
    EXPECT_EQ(rib_test::traced(RIB_TRACE_NHID, RIB_TP(0x1ea)).back(),
              (std::vector<uint64_t>{48 * 4 + 2, 0x20010DB8u, 0x00020000u, 0, 0, kTable}));

    add("2001:db8:2::1", 128, "fe80::2", 3);  // a more specific, attached route
    uint64_t version = db_->table_version;
    // The route had no usable path: it comes back to the next-hop side as a
    // new head, out of quarantine already.
    static std::vector<std::string> events;
    static decltype(rib_db_hooks.nh_event) real;
    events.clear();
    real = rib_db_hooks.nh_event;
    rib_db_hooks.nh_event = [](rib_db_t **db, rib_server_route_history *hist, const char *caller) {
        events.push_back(std::string(caller) + (hist->new_head ? " new head" : "") +
                         (hist->route_changed ? " route changed" : "") +
                         ((hist->rthead->flags & RIB_HEAD_FLAG_QUARANTINED) ? " quarantined" : ""));
        real(db, hist, caller);
    };
    expire();
    rib_db_hooks.nh_event = real;
    EXPECT_EQ(events, (std::vector<std::string>{"rib_server_reeval_route new head"}));
    EXPECT_EQ(unresolved(), after_first) << "resolved: no trace";
    EXPECT_EQ(rib_loop_quarantine_count(kTable), 0u);
    ASSERT_TRUE(rib_route_head_is_live(h));
    EXPECT_FALSE(h->flags & RIB_HEAD_FLAG_QUARANTINED);
    EXPECT_GT(db_->table_version, version);  // announced like any change
}

// An address under a prefix whose active route has only quarantined paths
// is covered by it and resolves nothing, though a shorter prefix has a
// usable path; once the paths come back the prefix answers.
TEST_F(RibLoop, QuarantinedPrefixCoversItsAddressesWithNothing)
{
    rib_route_head_t *wide = add("2001:db8::", 32, "fe80::9", 3);
    rib_route_head_t *h = add("2001:db8:2::", 48, "2001:db8:2::1", 0);
    ASSERT_EQ(rib_server_check_route_loops(db_, h), 1u);
    uint8_t a[16];
    inet_pton(AF_INET6, "2001:db8:2::5", a);
    EXPECT_EQ(rib_server_db_lookup_longest_match(db_, a, 128), nullptr);
    inet_pton(AF_INET6, "2001:db8:3::5", a);
    EXPECT_EQ(rib_server_db_lookup_longest_match(db_, a, 128), wide);
    add("2001:db8:2::1", 128, "fe80::2", 3);
    expire();
    inet_pton(AF_INET6, "2001:db8:2::5", a);
    EXPECT_EQ(rib_server_db_lookup_longest_match(db_, a, 128), h);
}

// With next-hop debugging each path's next-hop lookup tells what it found:
// the path through the attached route resolves on its interface, the one
// through its own route loops and resolves nothing.
TEST_F(RibLoop, NextHopLookupDebugTellsTheLoop)
{
    rib_route_head_t *a = add("2001:db8:6::", 48, "fe80::1", 5);
    rib_route_head_t *h = add("2001:db8:5::", 48, "2001:db8:6::1", 0);
    add("2001:db8:5::", 48, "2001:db8:5::1", 0);  // through itself
    ASSERT_EQ(h->routes->pl->count, 2u);
    static std::string lines;
    lines.clear();
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *line) { lines += line + std::string("\n"); });
    rib_debug_set(RIB_DEBUG_NEXTHOP, true);
    EXPECT_EQ(rib_server_check_route_loops(db_, h), 1u);
    rib_debug_set(RIB_DEBUG_NEXTHOP, false);
    rib_debug_sink_set(nullptr);
    char resolved[160];
    snprintf(resolved, sizeof resolved,
             "Looked up 2001:db8:6::1/128, path count 1, ifhandle 0x5, resolving rthead %p, loop No", (void *)a);
    EXPECT_NE(lines.find(resolved), std::string::npos) << lines;
    EXPECT_NE(lines.find("Looked up 2001:db8:5::1/128, path count 0, ifhandle 0x0, resolving rthead (nil), loop Yes"),
              std::string::npos)
        << lines;
}

// A caller that found another head covering the next hop than the lookup
// finds is told so; the head it found is not taken for the answer.
TEST_F(RibLoop, NextHopLookupTellsAHeadOtherThanTheCallersOwn)
{
    rib_route_head_t *a = add("2001:db8:6::", 48, "fe80::1", 5);
    rib_route_head_t *other = add("2001:db8:7::", 48, "fe80::2", 6);
    static std::string lines;
    uint8_t nh[16];
    inet_pton(AF_INET6, "2001:db8:6::1", nh);
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *line) { lines += line + std::string("\n"); });
    rib_debug_set(RIB_DEBUG_NEXTHOP, true);
    for (const rib_route_head_t *passed : {a, other}) {
        lines.clear();
        uint32_t ifh = 0;
        rib_route_head_t *rh = nullptr;
        int loop = 0;
        EXPECT_EQ(rib_server_routing_nexthop_lookup(db_, nh, nullptr, &ifh, &rh, &loop, passed), 1);
        EXPECT_EQ(ifh, 5u);
        EXPECT_EQ(rh, a);
        char told[200];
        snprintf(told, sizeof told,
                 "Route lookup error looking up 2001:db8:6::1/128 found %p 2001:db8:6::/48 was passed %p "
                 "2001:db8:7::/48",
                 (void *)a, (const void *)other);
        EXPECT_EQ(lines.find(told) != std::string::npos, passed == other) << lines;
        EXPECT_EQ(lines.find("Route lookup error") != std::string::npos, passed == other) << lines;
    }
    rib_debug_set(RIB_DEBUG_NEXTHOP, false);
    rib_debug_sink_set(nullptr);
}

// A chain of next hops deeper than the recursion depth is taken for a loop,
// and the log says where the depth ran out.
TEST_F(RibLoop, ChainDeeperThanTheRecursionDepthIsALoopAndLogged)
{
    const int n = RIB_RECURSION_DEPTH + 2;
    char prefix[64], nh[64];
    snprintf(prefix, sizeof prefix, "2001:db8:%x::", n);
    add(prefix, 48, "fe80::1", 5);
    rib_route_head_t *first = nullptr;
    for (int i = n - 1; i >= 0; i--) {
        snprintf(prefix, sizeof prefix, "2001:db8:%x::", i);
        snprintf(nh, sizeof nh, "2001:db8:%x::1", i + 1);
        first = add(prefix, 48, nh, 0);
    }
    EXPECT_EQ(rib_server_check_route_loops(db_, first), 1u);
    char path[PLAT_PATH_MAX];
    ASSERT_EQ(plat_path("/var/log/syslog", path, sizeof path), 0);
    const std::string log = tessa_test::read_file(path);
    EXPECT_NE(log.find("NEXTHOP_RESOLUTION_DEPTH : Recursion depth limit exceeded when resolving prefix "
                       "2001:db8:1::1/128 in Vrf: "),
              std::string::npos)
        << log;
    snprintf(nh, sizeof nh, ". Reached prefix 2001:db8:%x::1/128", RIB_RECURSION_DEPTH + 1);
    EXPECT_NE(log.find(nh), std::string::npos) << log;
}

// Two routes resolving through each other: the check that quarantines
// their paths logs the loop, naming the producer of the route it came back
// to; a lookup that does not ask for it logs nothing.
TEST_F(RibLoop, LoopOfTwoRoutesIsLoggedWithItsProducer)
{
    rib_route_head_t *a = add("2001:db8:3::", 48, "2001:db8:4::1", 0);
    add("2001:db8:4::", 48, "2001:db8:3::1", 0);
    char path[PLAT_PATH_MAX];
    ASSERT_EQ(plat_path("/var/log/syslog", path, sizeof path), 0);
    const std::string told = "SERVER_ROUTING_DEPTH : Recursion loop looking up prefix 2001:db8:4::1 in Vrf: ";
    uint8_t nh[16] = {};
    inet_pton(AF_INET6, "2001:db8:4::1", nh);
    uint32_t ifh = 0;
    rib_route_head_t *rh = nullptr;
    int loop = 0;
    EXPECT_EQ(rib_server_routing_nexthop_lookup(db_, nh, a, &ifh, &rh, &loop), 0);
    EXPECT_EQ(loop, 1);
    EXPECT_EQ(tessa_test::read_file(path).find(told), std::string::npos);
    EXPECT_EQ(rib_server_check_route_loops(db_, a), 1u);
    const std::string log = tessa_test::read_file(path);
    const size_t at = log.find(told);
    ASSERT_NE(at, std::string::npos) << log;
    const size_t eol = log.find('\n', at);
    EXPECT_NE(log.substr(at, eol - at).find("\" added by static"), std::string::npos) << log;
}

// A quarantined route's other path that came to loop meanwhile, through
// a change no check of the route saw, joins the quarantine at the next
// re-evaluation, and the route's change is announced.
TEST_F(RibLoop, PathThatCameToLoopMeanwhileJoinsTheQuarantine)
{
    add("2001:db8:6::", 48, "fe80::1", 5);
    rib_route_head_t *h = add("2001:db8:5::", 48, "2001:db8:5::1", 0);  // through itself
    add("2001:db8:5::", 48, "2001:db8:6::1", 0);                        // through the attached route
    ASSERT_EQ(h->routes->pl->count, 2u);
    EXPECT_EQ(rib_server_check_route_loops(db_, h), 1u);
    ASSERT_TRUE(rib_route_head_is_live(h));
    // The attached route now leads back: 5 -> 6 -> 5.
    del("2001:db8:6::", 48);
    add("2001:db8:6::", 48, "2001:db8:5::1", 0);
    static std::string lines;
    lines.clear();
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *line) { lines += line; });
    rib_debug_set(RIB_DEBUG_NEXTHOP, true);
    const uint64_t version = db_->table_version;
    // The route that had usable paths is told to the next-hop side as
    // changed, though it has none left.
    static std::vector<std::string> events;
    static decltype(rib_db_hooks.nh_event) real;
    events.clear();
    real = rib_db_hooks.nh_event;
    rib_db_hooks.nh_event = [](rib_db_t **db, rib_server_route_history *hist, const char *caller) {
        events.push_back(std::string(caller) + (hist->new_head ? " new head" : "") +
                         (hist->route_changed ? " route changed" : "") +
                         (hist->old_active_route == hist->rthead->routes ? " same route" : ""));
        real(db, hist, caller);
    };
    expire();
    rib_db_hooks.nh_event = real;
    rib_debug_set(RIB_DEBUG_NEXTHOP, false);
    rib_debug_sink_set(nullptr);
    EXPECT_EQ(events, (std::vector<std::string>{"rib_server_reeval_route route changed same route"}));
    EXPECT_FALSE(rib_route_head_is_live(h));
    EXPECT_EQ(rib_loop_quarantined_paths(kTable, h, h->routes), 2u);
    EXPECT_EQ(rib_loop_quarantine_count(kTable), 1u);
    EXPECT_GT(db_->table_version, version);
    EXPECT_NE(lines.find("Route 2001:db8:5::/48 additional 1 looping paths found during nh save"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("Moving path 2001:db8:6::1, ifhandle 0x0, tableid 0x"), std::string::npos) << lines;
}

// A reader that asks for quarantined paths gets them after the route's
// own, in the client record and in the protocol-buffer route; one that does
// not ask gets none. The records say what they copied.
TEST_F(RibLoop, QuarantinedPathsGoToReadersThatAskForThem)
{
    rib_route_head_t *h = add("2001:db8:2::", 48, "2001:db8:2::1", 0);
    ASSERT_EQ(rib_server_check_route_loops(db_, h), 1u);
    ASSERT_EQ(rib_loop_quarantined_paths(kTable, h, h->routes), 1u);
    static std::vector<std::string> lines;
    lines.clear();
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *l) { lines.emplace_back(l); });
    for (int k : {RIB_DEBUG_REDIST, RIB_DEBUG_BKUPPATH})
        rib_debug_set(k, true);
    auto seen = [](const char *text) {
        for (const std::string &l : lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    };
    std::vector<uint8_t> rec(4096);
    uint32_t plain = (uint32_t)rec.size(), asked = (uint32_t)rec.size();
    ASSERT_EQ(rib_route_lookup_record_put(rec.data(), db_, h, &plain, 0), 1);
    EXPECT_EQ(rec[RIB_TLV_HDR_LEN + 3], 0u) << "paths without asking";
    EXPECT_FALSE(seen("quarantine paths"));
    ASSERT_EQ(rib_route_lookup_record_put(rec.data(), db_, h, &asked, RIB_CLIENT_EXTRA_QUARANTINE), 1);
    EXPECT_EQ(rec[RIB_TLV_HDR_LEN + 3], 1u) << "paths when asked";
    EXPECT_GT(asked, plain);
    EXPECT_TRUE(seen("rib_route_copy_to_client_route copy 1 quarantine paths. num_paths=1"));
    const std::string sizes = "Packed prefix 2001:db8:2::/48, route size " + std::to_string(asked) +
                              ", adv size 12, mvpn size 0, path rt attr size 0,, vrf import rt size 0, src as rt size 0, "
                              "src rd size 0, seg nh size 0, num advs 0, first adv -1";
    EXPECT_TRUE(seen(sizes.c_str())) << sizes;
    // Each path the record selects is written with backup-path debugging.
    rib_route_head_t *attached = add("2001:db8:1::", 48, "fe80::1", 5, nullptr, 3);
    uint32_t room = (uint32_t)rec.size();
    ASSERT_EQ(rib_route_lookup_record_put(rec.data(), db_, attached, &room, 0), 1);
    EXPECT_TRUE(seen("rib_route_copy_add_pathlist ifhandle = 0x5, path id = 3, backup path id = 0 flags = 0x"));

    std::vector<uint8_t> buf(4096);
    lines.clear();
    const size_t without = rib_server_redist_route_gpb_encode(h->routes, h, kTable, RIB_NOTF_ACTIVE, 0, buf.data(), buf.size());
    EXPECT_FALSE(seen("quarantine paths"));
    EXPECT_TRUE(seen("rib_server_route_count_paths_and_flags copy 0 paths"));
    lines.clear();
    const size_t with = rib_server_redist_route_gpb_encode(h->routes, h, kTable, RIB_NOTF_ACTIVE,
                                                           RIB_REDIST_TBL_QUARANTINE, buf.data(), buf.size());
    EXPECT_GT(with, without);
    EXPECT_TRUE(seen("rib_server_route_count_paths_and_flags copy 1 paths"));
    EXPECT_TRUE(seen("rib_server_route_paths_gpb_pack copy 1 quarantine paths. num_paths =  1 "));
    for (int k : {RIB_DEBUG_REDIST, RIB_DEBUG_BKUPPATH})
        rib_debug_set(k, false);
    rib_debug_sink_set(nullptr);
}

// The end of a batch's work on a table that processed routes starts the
// resolution at once while prefixes are quarantined; one that processed
// none leaves the timer alone.
TEST_F(RibLoop, BatchEndStartsResolutionAtOnce)
{
    rib_route_head_t *h = add("2001:db8:2::", 48, "2001:db8:2::1", 0);
    ASSERT_EQ(rib_server_check_route_loops(db_, h), 1u);
    ASSERT_GE(rib_loop_timer_remaining(kTable), 9u);
    for (bool processed : {false, true}) {
        bool pending = true;
        rib_db_t *db = db_;
        rib_server_handle_prev_table_ops(&db, processed, &pending);
        EXPECT_EQ(db, nullptr);
        EXPECT_FALSE(pending);
        ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
        if (processed) {
            EXPECT_TRUE(db_->flags & RIB_DB_FLAG_LOOP_IMMEDIATE);
            EXPECT_LE(rib_loop_timer_remaining(kTable), 1u);
        } else {
            EXPECT_FALSE(db_->flags & RIB_DB_FLAG_LOOP_IMMEDIATE);
            EXPECT_GE(rib_loop_timer_remaining(kTable), 9u);
        }
    }
}

// A looping backup leaves the primary it protects unprotected while it is
// quarantined, and protects it again when it comes back; the route's list
// can be changed all along.
TEST_F(RibLoop, QuarantinedBackupGivesUpItsProtectionUntilItReturns)
{
    add("2001:db8:2::", 48, "fe80::1", 5, nullptr, 1);
    rib_route_head_t *h = add("2001:db8:2::", 48, "2001:db8:2::9", 0, nullptr, 0, 0x1);  // through itself
    auto path = [&](uint32_t ifh) -> const rib_path_t * {
        for (uint16_t i = 0; i < rib_route_proto_num_paths(h->routes); i++)
            if (h->routes->pl->paths[i].ifh == ifh)
                return &h->routes->pl->paths[i];
        return nullptr;
    };
    ASSERT_TRUE(path(5) && path(0));
    EXPECT_EQ(path(5)->backup_id, 65);
    EXPECT_EQ(rib_server_check_route_loops(db_, h), 1u);
    ASSERT_TRUE(path(5));
    EXPECT_FALSE(path(0));
    EXPECT_EQ(path(5)->backup_id, 0);
    EXPECT_FALSE(path(5)->pub_flags & RIB_PATH_PUB_PROTECTED);
    add("2001:db8:2::", 48, "fe80::1", 5, nullptr, 1);  // the list is copied and saved again

    add("2001:db8:2::9", 128, "fe80::2", 3);  // the backup's next hop resolves
    expire();
    ASSERT_TRUE(path(5) && path(0));
    EXPECT_EQ(path(5)->backup_id, 65);
    EXPECT_TRUE(path(5)->pub_flags & RIB_PATH_PUB_PROTECTED);
    EXPECT_EQ(path(0)->num_protected, 1);
    add("2001:db8:2::", 48, "fe80::1", 5, nullptr, 1);
}

// A path that fails to come back stays quarantined, and so does its prefix;
// the route's other paths still come back, and the next round returns it.
TEST_F(RibLoop, FailedReturnKeepsThePathQuarantined)
{
    add("2001:db8:2::", 48, "2001:db8:2::1", 0);
    rib_route_head_t *h = add("2001:db8:2::", 48, "2001:db8:2::2", 0);
    ASSERT_EQ(rib_server_check_route_loops(db_, h), 2u);
    ASSERT_EQ(rib_loop_quarantined_paths(kTable, h, h->routes), 2u);
    add("2001:db8:2::", 120, "fe80::2", 3);  // both next hops attached now
    db_->initial_converge = 1;  // no convergence check: one round per expiry

    rib_loop_fail_next_return();
    expire();
    ASSERT_NE(h->routes, nullptr);
    rib_route_proto_t *r = rib_route_head_find_proto(h, proto_->protoid, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(rib_pathlist_count(r->pl), 1u);
    EXPECT_EQ(rib_loop_quarantined_paths(kTable, h, r), 1u);
    EXPECT_EQ(rib_loop_quarantine_count(kTable), 1u);
    EXPECT_GE(rib_loop_timer_remaining(kTable), 1u);

    expire();
    EXPECT_EQ(rib_pathlist_count(r->pl), 2u);
    EXPECT_EQ(rib_loop_quarantined_paths(kTable, h, r), 0u);
    EXPECT_EQ(rib_loop_quarantine_count(kTable), 0u);
}

// A quarantined path stops counting for its information source and counts
// again once it comes back.
TEST_F(RibLoop, QuarantineLeavesTheInformationSourceCounts)
{
    ASSERT_EQ(rib_ti_db_init(), 0u);
    ASSERT_EQ(rib_server_infosrc_db_init(kTable), 0u);
    rib_protoid_td id = rib_proto_create(&db_->protos, "bgp", "", kTable);
    ASSERT_EQ(rib_proto_lookup(&db_->protos, id, &proto_), 0u);
    rib_server_infosrc_update_t k{};
    inet_pton(AF_INET6, "2001:db8:f::1", k.addr);
    k.afi = 2;
    rib_route_head_t *h = add("2001:db8:2::", 48, "2001:db8:2::1", 0, "2001:db8:f::1");
    EXPECT_EQ(rib_server_infosrc_count(&k), 1u);
    EXPECT_EQ(rib_server_check_route_loops(db_, h), 1u);
    EXPECT_EQ(rib_server_infosrc_count(&k), 0u);
    add("2001:db8:2::1", 128, "fe80::2", 3);
    expire();
    EXPECT_EQ(rib_loop_quarantine_count(kTable), 0u);
    EXPECT_EQ(rib_server_infosrc_count(&k), 1u);
    EXPECT_EQ(rib_ti_db_deinit(), 0u);
}

// Of two quarantined prefixes one resolves: the timer restarts at 1 s; a
// quarantined prefix whose route went is dropped at the next expiry.
TEST_F(RibLoop, PartialProgressAndDeletedRoutes)
{
    rib_route_head_t *a = add("2001:db8:2::", 48, "2001:db8:2::1", 0);
    rib_route_head_t *b = add("2001:db8:5::", 48, "2001:db8:5::1", 0);
    rib_server_check_route_loops(db_, a);
    rib_server_check_route_loops(db_, b);
    EXPECT_EQ(rib_loop_quarantine_count(kTable), 2u);
    add("2001:db8:2::1", 128, "fe80::2", 3);
    expire();
    EXPECT_EQ(rib_loop_quarantine_count(kTable), 1u);
    EXPECT_TRUE(db_->flags & RIB_DB_FLAG_LOOP_IMMEDIATE);
    EXPECT_LE(rib_loop_timer_remaining(kTable), 1u);
    // An immediate start while one is pending changes nothing.
    rib_server_loop_resolution_timer_start(db_, 1);
    rib_server_loop_resolution_timer_start(db_, 0);
    EXPECT_LE(rib_loop_timer_remaining(kTable), 1u);

    // The looping route's producer deletes it: the route stays, deleted,
    // until collection and the next expiry drops the prefix.
    del("2001:db8:5::", 48);
    ASSERT_EQ(rib_server_db_lookup_exact_head(db_, b->prefix, 48), b);
    EXPECT_EQ(rib_route_head_count_live_routes(b), 0u);
    EXPECT_FALSE(rib_route_proto_has_paths(b->routes));
    expire();
    EXPECT_EQ(rib_loop_quarantine_count(kTable), 0u);
    EXPECT_EQ(rib_loop_timer_remaining(kTable), 0u);
    rib_loop_table_free(kTable);
    EXPECT_EQ(rib_loop_quarantine_count(kTable), 0u);
}

// Before its initial convergence a table looks at its quarantine once more:
// paths that come back hold convergence for one round; then the table
// converges and each protocol's change queue gets a converge marker.
TEST_F(RibLoop, QuarantineReevaluatedBeforeInitialConvergence)
{
    rib_route_head_t *h = add("2001:db8:2::", 48, "2001:db8:2::1", 0);
    rib_server_check_route_loops(db_, h);
    add("2001:db8:2::1", 128, "fe80::2", 3);
    db_->num_protos_outsync = 0;
    db_->initial_converge = 0;
    rib_server_db_check_convergence(db_);
    EXPECT_EQ(db_->initial_converge, 0u);
    EXPECT_EQ(rib_loop_quarantine_count(kTable), 0u);
    EXPECT_TRUE(rib_route_head_is_live(h));
    EXPECT_EQ(proto_->changeq.tail ? rib_dtl_kind(proto_->changeq.tail) : 99, 0);  // routes only
    rib_server_db_check_convergence(db_);
    EXPECT_EQ(db_->initial_converge, 1u);
    ASSERT_NE(proto_->changeq.tail, nullptr);
    EXPECT_EQ(rib_dtl_kind(proto_->changeq.tail), RIB_DTL_CONVERGE_MARKER);
}

// A route whose paths all wait in quarantine is no deleted route: the
// protocol collector leaves it.
TEST_F(RibLoop, QuarantinedRouteSurvivesCollection)
{
    rib_route_head_t *h = add("2001:db8:2::", 48, "2001:db8:2::1", 0);
    rib_server_check_route_loops(db_, h);
    ASSERT_FALSE(rib_route_head_is_live(h));
    EXPECT_EQ(rib_gc_proto(db_, proto_), 0);
    ASSERT_EQ(rib_server_db_lookup_exact_head(db_, h->prefix, 48), h);
    EXPECT_NE(rib_route_head_find_proto(h, proto_->protoid, 1), nullptr);
    add("2001:db8:2::1", 128, "fe80::2", 3);
    expire();
    EXPECT_TRUE(rib_route_head_is_live(h));
}

// Another RIB process that asks for quarantined paths (pack flag 0x20) gets
// them after the route's own; other readers get only the usable path.
TEST_F(RibLoop, QuarantinedPathsGoToTheReadersThatAsk)
{
    add("2001:db8:2::", 48, "fe80::1", 5);
    rib_route_head_t *h = add("2001:db8:2::", 48, "2001:db8:2::1", 0);  // through itself
    ASSERT_EQ(rib_server_check_route_loops(db_, h), 1u);
    ASSERT_EQ(rib_loop_quarantined_paths(kTable, h, h->routes), 1u);
    for (uint32_t pack : {0u, (uint32_t)RIB_REDIST_TBL_QUARANTINE}) {
        rib_redist_route_args a{};
        a.r = h->routes;
        a.h = h;
        a.tableid = kTable;
        a.notf = RIB_NOTF_ACTIVE;
        a.pack_flags = pack;
        std::vector<uint8_t> buf(8192);
        size_t n = rib_server_redist_route_encode_args(&a, buf.data(), buf.size());
        ASSERT_LE(n, buf.size());
        rib_routetype *out = nullptr;
        ASSERT_EQ(rib_lib_route_decode(buf.data(), (uint32_t)n, &out), 0u);
        ASSERT_EQ(out->path_count, pack ? 2 : 1);
        auto *p = reinterpret_cast<rib_pathtype *>(out->next_hops);
        EXPECT_EQ(p->nh_value_2, 5u);
        if (pack) {
            auto *q = reinterpret_cast<rib_pathtype *>(out->next_hops + RIB_PATH_BASE_LEN);
            uint8_t want[16];
            inet_pton(AF_INET6, "2001:db8:2::1", want);
            EXPECT_EQ(memcmp(q->nh_address, want, 16), 0);
        }
        rib_lib_route_release(out);
    }
}

// The quarantine walks visit quarantined prefixes in prefix order; the
// longer-prefix lookup finds the first live head under a prefix, within a
// length bound when asked.
TEST_F(RibLoop, QuarantineWalksAndLongerPrefix)
{
    rib_route_head_t *q3 = add("2001:db8:3::", 48, "2001:db8:3::1", 0);
    rib_route_head_t *q2 = add("2001:db8:2::", 48, "2001:db8:2::1", 0);
    rib_route_head_t *l5 = add("2001:db8:5::", 48, "fe80::2", 3);
    rib_route_head_t *l51 = add("2001:db8:5:1::", 64, "fe80::2", 3);
    EXPECT_EQ(rib_server_db_lookup_first_quarantine_route(db_), nullptr);
    ASSERT_EQ(rib_server_check_route_loops(db_, q3), 1u);
    ASSERT_EQ(rib_server_check_route_loops(db_, q2), 1u);
    EXPECT_EQ(rib_server_db_lookup_first_quarantine_route(db_), q2);
    EXPECT_EQ(rib_server_db_lookup_next_quarantine_route(db_, q2), q3);
    EXPECT_EQ(rib_server_db_lookup_next_quarantine_route(db_, q3), nullptr);
    uint8_t p[16] = {};
    inet_pton(AF_INET6, "2001:db8:2::", p);
    EXPECT_EQ(rib_server_db_lookup_next_quarantine_route_by_prefix(db_, p, 48), q3);
    EXPECT_EQ(rib_server_db_lookup_next_quarantine_route_by_prefix(db_, p, 47), q2);

    struct {
        const char *prefix;
        uint32_t len, bound;
        int bounded;
        rib_route_head_t *want;
    } const cases[] = {
        {"2001:db8::", 32, 0, 0, l5},        // quarantined heads are skipped
        {"2001:db8::", 32, 47, 1, nullptr},  // nothing of length 47 or less
        {"2001:db8:5::", 48, 48, 1, l5},
        {"2001:db8:5::", 49, 0, 0, l51},
        {"2001:db8:5::", 49, 63, 1, nullptr},
        {"2001:db8:6::", 48, 0, 0, nullptr},
        {"2001:db8::", 200, 0, 0, nullptr},  // no such length
    };
    for (const auto &c : cases) {
        memset(p, 0, sizeof p);
        inet_pton(AF_INET6, c.prefix, p);
        EXPECT_EQ(rib_server_db_lookup_longer_prefix(db_, p, c.len | c.bound << 16, c.bounded), c.want)
            << c.prefix << "/" << c.len << " bound " << c.bound;
    }
}
