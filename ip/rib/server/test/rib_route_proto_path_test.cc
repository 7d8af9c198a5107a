// Per-protocol routes around their paths: flag updates, advertisements on a
// head, protection release and idle pure backups, PIC tests, path kinds,
// attribute-set lookups, SID-list order, collected arrays and the update
// size estimates.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "rib_adv.h"
#include "rib_aft.h"
#include "kelvo.h"
#include "rib_client.h"
#include "rib_db.h"
#include "rib_db_hooks.h"
#include "rib_test_db.h"
#include "rib_proto.h"
#include "rib_route_ops.h"
#include "rib_gc.h"
#include "rib_pathlist_shared.h"
#include "rib_route_proto_path.h"
#include "rib_vpn_attr.h"
#include "rib_vpn_attr_show.h"
#include "tessa_test.h"

namespace {
using namespace rib_test;

// A table with one protocol, "bgp" instance "1", through which the tests here send routes. add()
// and del() go through the server's own entry points, so a call runs the whole update path, and
// route() then reads back the record that a client's route left on the head. Every call builds its
// arguments afresh, so a field that a test leaves out is sent as its default and does not keep
// what an earlier call sent.
class RibRouteProtoPath : public RibDbTest {
protected:
    // The base fixture goes first, because the protocol is created in the table it provides.
    void SetUp() override
    {
        RibDbTest::SetUp();
        // A fatal assertion in the base SetUp leaves just that function. Without this test the
        // code below would run on a table that may not have been made.
        if (HasFatalFailure())
            return;
        // Creation hands back an id. The record itself comes from the lookup, and the tests use it
        // for its protoid and its deleted-route counter.
        rib_protoid_td id = rib_proto_create(&db_->protos, "bgp", "1", kTable);
        ASSERT_EQ(rib_proto_lookup(&db_->protos, id, &proto_), 0u);
    }
    // One path as a client sends it. Tests fill it by position, so the order of the members
    // matters: {"fe80::1", 10, 1, 0x2} is metric 10, path id 1 and protection of path 2. In
    // protects, bit n-1 stands for path id n, so 0x1 names path 1 and 0x2 names path 2.
    struct path_spec {
        const char *nh = "fe80::1";
        uint32_t metric = 0;
        uint16_t path_id = 0;
        uint64_t protects = 0;
        uint64_t flags = 0;
        uint32_t table = 0;
        // This word goes out untouched, while flags holds public flags, is cut to 32 bits and is
        // converted by path_args_of. Argument bits above 31 therefore need word. All ones means
        // "not given", so a word of 0 is really sent, as a word with no flag set.
        uint64_t word = ~0ull;  // the client's flag word as sent, when given
    };
    // Sends one route with one path and returns the server's result. In these tests 2 is a change
    // and 4 an update that changed nothing; tests that care just for success check for a result of
    // at least 0. The history and the error value are dropped, so a failure shows in the result
    // alone.
    int add(uint16_t client, const pfx &x, const path_spec &ps, uint32_t route_flags = 0, uint16_t ext_flags = 0x0080)
    {
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, x.b, x.len);
        a.route.present = true;
        a.route.distance = 20;
        a.route.route_flags = route_flags;
        a.route.ext_flags = ext_flags;
        inet_pton(AF_INET6, ps.nh, a.path.path.nh);
        a.path.path.metric = ps.metric;
        a.path.path.path_id = ps.path_id;
        a.path.path.client_flags = ps.word != ~0ull ? ps.word : path_args_of((uint32_t)ps.flags);
        a.path.path.nh_tableid = ps.table;
        a.path.protected_bm.words[0] = ps.protects;
        // Derived from the bitmap, so that a spec with protects 0 sends a path that claims no
        // protection.
        a.path.has_protected = ps.protects != 0;
        rib_client_proto_t cp{};
        cp.distance = 7;
        cp.reg_flags = 0x100;
        rib_server_route_history h{};
        zumet err = 0;
        return rib_server_route_add(db_, proto_, client, &cp, &a, &h, nullptr, nullptr, &err);
    }
    // Names the path by next hop and table, with no path id. With protects at 0 the path itself is
    // withdrawn; with bits set, the protection of those path ids is withdrawn.
    int del(uint16_t client, const pfx &x, const char *nh, uint64_t protects = 0, uint32_t table = 0)
    {
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, x.b, x.len);
        inet_pton(AF_INET6, nh, a.path.path.nh);
        a.path.path.nh_tableid = table;
        a.path.protected_bm.words[0] = protects;
        a.path.has_protected = protects != 0;
        uint32_t n;
        zumet err;
        return rib_server_route_delete(db_, proto_, client, &a, nullptr, &n, &err);
    }
    // The record of this protocol and client on the prefix, or null when either the head or the
    // record is not found. Tests ask again after an update or a delete instead of relying on an
    // earlier pointer.
    rib_route_proto_t *route(const pfx &x, uint16_t client = 1)
    {
        rib_route_head_t *h = rib_server_db_lookup_exact_route(db_, x.b, x.len);
        return h ? rib_route_head_find_proto(h, proto_->protoid, client) : nullptr;
    }
    rib_proto_t *proto_ = nullptr;
};

// The client's 64-bit path flag word sets the public flags bit by bit, the
// upper word included; an update leaves bits 9 and 42 and never clears 38.
TEST_F(RibRouteProtoPath, PathFlagWordMapsToPublicFlags)
{
    // The first row traced: 0x9800000200 has bits 9, 35, 36 and 39 and gives 0x2604. The update
    // sends bits 35 and 36 alone; 0x2000, which came from bit 39, goes, while 0x4, which came from
    // bit 9, stays, leaving 0x604. Bits 44 to 50 land 23 places lower, so 0x7F00000000000 becomes
    // 0x0FE00000 and bit 50 alone becomes 0x08000000.
    struct {
        const char *what;
        uint64_t created, updated;
        uint32_t pub_created, pub_updated;
        bool backup;
    } cases[] = {
        {"labelled BGP path, bit 39 cleared", 0x9800000200ull, 0x1800000000ull, 0x2604, 0x604, false},
        {"BGP backup path (bit 33)", 0x200000000ull, 0, 0x10, 0, true},
        {"local path (bit 12)", 0x1000, 0x1000, 0x2, 0x2, false},
        {"bits 44 to 50", 0x7F00000000000ull, 0x4000000000000ull, 0x0FE00000, 0x08000000, false},
        {"bit 25 counts only with 26", 0x2000000, 0x6000000, 0, 0x60000, false},
        {"bit 38 is never cleared", 0x4000000000ull, 0, 0x1000, 0x1000, false},
        {"bit 42 is taken at creation only", 1ull << 42, 0, 0x80000, 0x80000, false},
        {"of bits 0 to 9 and 13 to 24 only 9 sets, kept by an update", 0x1FFE3FFull, 0, 0x4, 0x4, false},
    };
    int i = 0;
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has a prefix length of its own, 64, 65 and so on, and so a route of its own.
        // Flags that an update keeps cannot leak from one case into the next.
        pfx x = v6("2001:db8:77::", (uint8_t)(64 + i++));
        path_spec ps{"fe80::7"};
        ps.word = c.created;
        ASSERT_GE(add(1, x, ps), 0);
        rib_route_proto_t *r = route(x);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->pl->count, 1u);
        EXPECT_EQ(r->pl->paths[0].pub_flags, c.pub_created);
        EXPECT_EQ(rib_path_is_backup(&r->pl->paths[0]), c.backup);
        // Several rows update with 0. That is sent as an empty word and tells the flags an update
        // clears from those it keeps.
        ps.word = c.updated;
        ASSERT_GE(add(1, x, ps), 0);
        r = route(x);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->pl->paths[0].pub_flags, c.pub_updated);
    }
    // Public flags turned into an argument word and back come out unchanged. The value leaves out
    // 0x2, 0x4 and the pair 0x60000, which the rows above reach from the argument side.
    EXPECT_EQ(rib_path_args_flags_to_public(rib_path_public_flags_to_args(0x0FE93638u)), 0x0FE93638u);
}

// Dropping route flag bits 13 and 16 or extended flag 0x0800 leaves a mark
// for the redistribution filter; the server's own bits are no change.
TEST_F(RibRouteProtoPath, AttributeUpdateMarksDroppedFlags)
{
    // The first three rows each drop one flag and expect its mark. The last sends the same flags
    // twice and expects no mark, so the mark stands for the drop and not for holding the flag.
    struct {
        uint32_t flags_before, flags_after;
        uint16_t ext_before, ext_after;
        uint16_t priv;
    } cases[] = {
        {1u << 13, 0, 0x0080, 0x0080, RIB_PROUTE_PRIV_BIT13_DROPPED},
        {1u << 16, 0, 0x0080, 0x0080, RIB_PROUTE_PRIV_BIT16_DROPPED},
        {0, 0, 0x0800, 0x0000, RIB_PROUTE_PRIV_EXT_0800_DROPPED},
        {1u << 13, 1u << 13, 0x0800, 0x0800, 0},
    };
    int i = 0;
    for (auto &c : cases) {
        SCOPED_TRACE(i);
        pfx x = v6("2001:db8::", (uint8_t)(64 + i++));
        ASSERT_EQ(add(1, x, {}, c.flags_before, c.ext_before), 2);
        add(1, x, {}, c.flags_after, c.ext_after);
        rib_route_proto_t *r = route(x);
        ASSERT_NE(r, nullptr);
        // Masked to the three marks, so that other private flags on the route do not disturb the
        // comparison.
        EXPECT_EQ(r->priv_flags & (RIB_PROUTE_PRIV_BIT13_DROPPED | RIB_PROUTE_PRIV_BIT16_DROPPED |
                                   RIB_PROUTE_PRIV_EXT_0800_DROPPED),
                  c.priv);
    }
    // Extended flag 0x0008 given later raises route flag bit 23; taking it
    // away clears the bit.
    pfx y = v6("2001:db8:1::", 64);
    ASSERT_EQ(add(1, y, {}, 0, 0x0080), 2);
    // The extended flags go from 0x0080 to 0x0008 here and to 0x0000 below, so bit 23 of the route
    // flags has to follow an update in both directions.
    add(1, y, {}, 0, 0x0008);
    EXPECT_TRUE(route(y)->route_flags & (1u << 23));
    add(1, y, {}, 0, 0x0000);
    EXPECT_FALSE(route(y)->route_flags & (1u << 23));

    // From here the update function is called directly, with attributes copied from the stored
    // route. A later result of 1 can then come just from the field that the step changed. An
    // attribute that the function starts to compare has to be copied here as well, or the first
    // check may see a difference.
    rib_route_proto_t *r = route(y);
    rib_route_attrs a{};
    a.present = true;
    a.distance = r->distance;
    // The exclusive or flips each of the server's own bits to the opposite of what the route
    // holds. The result must still be 0, which shows that a client's word cannot change those
    // bits.
    a.route_flags = r->route_flags ^ RIB_ROUTE_FLAGS_SERVER;
    a.ext_flags = 0x0080;
    a.priority = r->priority;
    a.attr_id = r->attr_id;
    a.route_type = r->route_type;
    a.tag = r->tag;
    a.traffic_index = r->traffic_index;
    a.route_precedence = r->route_precedence;
    a.qos_group = r->qos_group;
    a.flow_tag = r->flow_tag;
    a.fwd_class = r->fwd_class;
    a.type_bits = r->type_bits;
    a.flex_algo = r->flex_algo;
    a.srv6_func = r->srv6_func;
    a.sid_format = r->sid_format;
    EXPECT_EQ(rib_route_proto_update_attrs(db_, proto_, r, &a), 0);
    // The SID format is a route attribute of its own: stored, copied and
    // compared.
    a.sid_format = 2;
    // The result is 1 when something was stored and 0 when nothing differed. The second call with
    // the same arguments proves that the new value was really kept.
    EXPECT_EQ(rib_route_proto_update_attrs(db_, proto_, r, &a), 1);
    EXPECT_EQ(r->sid_format, 2u);
    EXPECT_EQ(rib_route_proto_update_attrs(db_, proto_, r, &a), 0);
    rib_route_proto_t copy{};
    rib_route_init_proute(&copy, &a);
    EXPECT_EQ(copy.sid_format, 2u);

    // The transaction block: copied at creation, taken whole only when the
    // transaction id that names it differs.
    const rib_route_aft first{11, 1, 100}, same_id{22, 2, 100}, next{33, 3, 101};
    a.aft = &first;
    rib_route_init_proute(&copy, &a);
    ASSERT_NE(copy.aft, nullptr);
    EXPECT_EQ(copy.aft->aft_id, 11u);
    // This copy lives on the stack and sits on no head, so no route removal will release its
    // block. It has to be freed by hand.
    rib_aft_route_free(&copy);
    EXPECT_EQ(rib_route_proto_update_attrs(db_, proto_, r, &a), 1);
    a.aft = &same_id;
    // Nothing is taken from same_id: the route keeps aft_id 11 and does not get 22.
    EXPECT_EQ(rib_route_proto_update_attrs(db_, proto_, r, &a), 0);
    ASSERT_NE(r->aft, nullptr);
    EXPECT_EQ(r->aft->aft_id, 11u);
    a.aft = &next;
    EXPECT_EQ(rib_route_proto_update_attrs(db_, proto_, r, &a), 1);
    EXPECT_EQ(r->aft->aft_id, 33u);
    EXPECT_EQ(r->aft->vrf_id, 3u);
    // No block in the arguments is a change of its own when the route holds one: the held block is
    // dropped and the result is 1.
    a.aft = nullptr;
    EXPECT_EQ(rib_route_proto_update_attrs(db_, proto_, r, &a), 1);
    EXPECT_EQ(r->aft, nullptr);
}

// Route flags with bit 15 (0x8000) are no flags at all: an update of pure
// backup paths only leaves the route's flags as they were, and the bit never
// becomes a flag of the route.
TEST_F(RibRouteProtoPath, AbsentRouteFlagsLeaveTheRouteFlags)
{
    // kAbsent is the bit that declares the rest of the word absent. In the second row kNonFib
    // comes with it and must not reach the route. The last two rows show the exception: 0x2 and
    // 0x8 are folded in from the backup path, so they still arrive, as in kNonFib plus kAbsent |
    // 0x2 giving kNonFib | 0x2.
    const uint32_t kNonFib = 1u << 30, kAbsent = 1u << 15;
    struct {
        uint32_t primary, backup, want;
    } cases[] = {
        {kNonFib, kAbsent, kNonFib},                // the flag is not removed
        {0, kNonFib | kAbsent, 0},                  // the flag is not added
        {kNonFib, kNonFib | kAbsent, kNonFib},      // nothing changes
        {kNonFib, kAbsent | 0x2, kNonFib | 0x2},    // folded from the backup path's bit 43
        {0x8, kAbsent | 0x8, 0x8},                  // folded from its bit 23, already held
    };
    int i = 0;
    for (auto &c : cases) {
        SCOPED_TRACE(i);
        pfx x = v6("2001:db8:2::", (uint8_t)(64 + i++));
        ASSERT_EQ(add(1, x, {.nh = "fe80::2", .path_id = 1}, c.primary), 2);
        // The result is left unchecked because the rows differ in whether the route changes. The
        // flags read below decide the case.
        add(1, x, {.nh = "fe80::4", .path_id = 2, .protects = 1}, c.backup);
        ASSERT_NE(route(x), nullptr);
        EXPECT_EQ(route(x)->route_flags, c.want);
    }
    // A path-less route taken up again by pure backup paths keeps its flags.
    pfx z = v6("2001:db8:4::", 64);
    ASSERT_EQ(add(1, z, {.nh = "fe80::2", .path_id = 1}, kNonFib), 2);
    del(1, z, "fe80::2");
    add(1, z, {.nh = "fe80::4", .path_id = 2, .protects = 1}, kAbsent | 0x2);
    // Read through the plain head lookup instead of route(), which uses the exact-route lookup.
    // The withdrawal took the route's one path, and the backup path that follows must find the old
    // record with its flags.
    rib_route_head_t *zh = rib_server_db_lookup_exact_head(db_, z.b, z.len);
    rib_route_proto_t *zr = zh ? rib_route_head_find_proto(zh, proto_->protoid, 1) : nullptr;
    ASSERT_NE(zr, nullptr);
    EXPECT_EQ(zr->route_flags, kNonFib | 0x2);
    // A route made from absent flags holds none of them.
    pfx y = v6("2001:db8:3::", 64);
    add(1, y, {.nh = "fe80::4", .path_id = 2, .protects = 1}, kNonFib | kAbsent);
    // Passes as well when the lookup finds no route, since this prefix has had nothing but a
    // backup path so far. When there is a route, neither the flag nor the marker bit may be on it.
    if (rib_route_proto_t *r = route(y)) {
        EXPECT_EQ(r->route_flags & (kNonFib | kAbsent), 0u);
    }
    // A primary path with real flags then sets them in the normal way. The equality below also
    // shows that bit 15 was not left behind.
    ASSERT_EQ(add(1, y, {.nh = "fe80::2", .path_id = 1}, kNonFib), 2);
    EXPECT_EQ(route(y)->route_flags, kNonFib);
}

// Runs on a bare record without a table. The result is 2 when bit 30 of the route changed and 4
// when it did not. In the last row the word has bit 30 but also bit 15, so it carries no flags and
// the route stays as it was.
TEST_F(RibRouteProtoPath, DeleteFlagUpdate)
{
    struct {
        uint32_t route_flags, word;
        int result;
        bool bit30;
    } cases[] = {
        {0, 1u << 30, 2, true},
        {1u << 30, 0, 2, false},
        {1u << 30, 1u << 30, 4, true},
        {0, (1u << 30) | (1u << 15), 4, false},
    };
    for (auto &c : cases) {
        rib_route_proto_t r{};
        r.route_flags = c.route_flags;
        EXPECT_EQ(rib_route_delete_flag_update(c.word, &r), c.result);
        EXPECT_EQ((r.route_flags >> 30 & 1) != 0, c.bit30);
    }
}

// The head is a plain zeroed structure, so the list functions are tested without a table. The
// communities take 8 bytes each and both descriptions point at the same buffer; they differ in the
// count.
TEST_F(RibRouteProtoPath, AdvertisementsOnAHead)
{
    rib_route_head_t h{};
    uint8_t comm[8 * 9] = {};
    rib_adv_comms nine{9, 0, comm}, two{2, 1, comm};
    // Nine communities are refused with null and nothing is created, while two are accepted below.
    EXPECT_EQ(rib_route_advertisement_create(5, 1, 0, 0, &nine), nullptr);
    rib_route_advertisement_t *a = rib_route_advertisement_create(5, 1, 3, 0x77, &two);
    rib_route_advertisement_t *b = rib_route_advertisement_create(6, 2, 0, 0, nullptr);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->comm_count, 2);
    rib_route_head_add_advertisement(&h, a);
    rib_route_head_add_advertisement(&h, b);
    EXPECT_EQ(h.adverts, b);  // newest first
    EXPECT_EQ(a->head, &h);
    EXPECT_EQ(rib_route_head_find_advertisement(&h, 5, 1), a);
    EXPECT_EQ(rib_route_head_find_advertisement(&h, 5, 2), nullptr);
    // A fresh record of the protocol is not taken by another client...
    EXPECT_EQ(rib_route_head_claim_advertisement(&h, 5, 9), nullptr);
    // ...a stale one is, and it comes back clean.
    a->stale = 1;
    // The claim ignores the old client id: the record was made for client 1 and now belongs to
    // client 9. What decides is the protocol together with the stale mark, which the claim clears.
    EXPECT_EQ(rib_route_head_claim_advertisement(&h, 5, 9), a);
    EXPECT_EQ(a->client_id, 9);
    EXPECT_EQ(a->stale, 0u);
    // Removal unlinks the record and does not free it, which is why the same pointer can be tried
    // again for a result of 0. The caller still owns both records and frees them at the end.
    EXPECT_EQ(rib_route_head_remove_advertisement(&h, a), 1);
    EXPECT_EQ(rib_route_head_remove_advertisement(&h, a), 0);
    EXPECT_EQ(h.adverts, b);
    EXPECT_EQ(rib_route_head_remove_advertisement(&h, b), 1);
    free(a);
    free(b);
}

// A primary that protects another path stays as pure backup 65 with metric
// 0; once nothing is protected the idle backup goes, and a route left with
// only such backups goes with its head.
TEST_F(RibRouteProtoPath, ProtectionReleaseAndIdlePureBackups)
{
    pfx x = v6("2001:db8:2::", 64);
    // The protection is sent before path 2 exists. It is kept with path 1 and takes effect when
    // path 2 arrives, which then shows backup_id 1.
    ASSERT_EQ(add(1, x, {"fe80::1", 10, 1, 0x2}), 2);  // protects primary 2
    ASSERT_EQ(add(1, x, {"fe80::2", 20, 2}), 2);
    rib_route_proto_t *r = route(x);
    ASSERT_EQ(r->pl->count, 2);
    EXPECT_EQ(r->pl->paths[1].backup_id, 1);

    // The withdrawal names no protection, so just the primary role of path 1 ends. Its id goes
    // from 1 to 65 and its metric from 10 to 0, path 2 now points at 65, and the route metric is
    // 20, so the backup's 0 does not count towards it.
    EXPECT_EQ(del(1, x, "fe80::1"), 2);
    r = route(x);
    ASSERT_EQ(r->pl->count, 2);
    EXPECT_EQ(r->pl->paths[0].path_id, 65);
    EXPECT_EQ(r->pl->paths[0].metric, 0u);
    EXPECT_EQ(r->pl->paths[1].backup_id, 65);
    ASSERT_NE(r->backup_bitmap, nullptr);
    EXPECT_EQ(r->metric, 20u);

    // The protected primary goes: backup 65 protects nothing and goes too.
    del(1, x, "fe80::2");
    EXPECT_EQ(rib_server_db_lookup_exact_route(db_, x.b, x.len), nullptr);
    EXPECT_GE(proto_->num_deleted_routes, 1u);

    // Pure backup next to a primary it no longer protects after a
    // protection-only delete.
    pfx y = v6("2001:db8:3::", 64);
    ASSERT_EQ(add(1, y, {"fe80::1", 10, 1}), 2);
    // Path id 0 with a protected path makes a pure backup from the start, and the server gives it
    // id 65. The primary keeps the first place in the list.
    add(1, y, {"fe80::9", 5, 0, 0x1});
    r = route(y);
    ASSERT_EQ(r->pl->count, 2);
    EXPECT_EQ(r->pl->paths[1].path_id, 65);
    // The protection bits make this a withdrawal of the protection of path 1 alone. The backup
    // then has nothing left to protect and is removed too, and with the last backup the route's
    // bitmap goes.
    EXPECT_EQ(del(1, y, "fe80::9", 0x1), 2);
    r = route(y);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->pl->count, 1);
    EXPECT_EQ(r->backup_bitmap, nullptr);
}

TEST_F(RibRouteProtoPath, PicPathsAndRedistTests)
{
    pfx x = v6("2001:db8:4::", 64);
    ASSERT_EQ(add(1, x, {"fe80::1", 10, 1, 0, RIB_PATH_PUB_PIC}), 2);
    rib_route_proto_t *r = route(x);
    EXPECT_TRUE(rib_route_proto_has_pic_paths(r));
    EXPECT_TRUE(rib_route_proto_all_paths_pic(r));
    // A route whose paths are all PIC paths is not active for redistribution. One ordinary path
    // added below is enough to make it so.
    EXPECT_FALSE(rib_route_proto_is_active_for_redist(r, r->head));
    add(1, x, {"fe80::2", 10, 2});
    r = route(x);
    EXPECT_FALSE(rib_route_proto_all_paths_pic(r));
    EXPECT_TRUE(rib_route_proto_is_active_for_redist(r, r->head));
    EXPECT_FALSE(rib_route_proto_has_pic_paths(nullptr));
    EXPECT_FALSE(rib_route_active_srv6_end_func_set(r));

    static const uint8_t zero[16] = {}, one[16] = {1};
    // A null address is not a zero address. A caller that wants to treat both alike has to test
    // for null itself.
    EXPECT_FALSE(rib_addr_is_zero(nullptr));
    EXPECT_TRUE(rib_addr_is_zero(zero));
    EXPECT_FALSE(rib_addr_is_zero(one));
    // Client flags turned into internal ones and back must give the same word, here with the top
    // bit set as well.
    EXPECT_EQ(rib_route_internal_flags_to_client(rib_route_client_flags_to_internal(0x80001234u)), 0x80001234u);
    EXPECT_TRUE(rib_route_flag_bit7(0x80));
}

// The active route's path that resolves in another table and was
// registered there leaves a record on the head's cross-table list.
TEST_F(RibRouteProtoPath, CrossTablePathLeavesARecord)
{
    const uint32_t vrf = 0x60000007u;
    // Next-hop tracking would take the record on the route's event; it is
    // read here as the route database leaves it.
    auto saved = rib_db_hooks.nh_event;
    // A hook that does nothing takes the place of the real one, so the record stays on the head
    // until the test has read it.
    rib_db_hooks.nh_event = [](rib_db_t **, rib_server_route_history *, const char *) {};
    // The hook table is global. Putting the old hook back in a destructor covers a failed ASSERT
    // too, which returns from the test early and would otherwise leave the empty hook in place for
    // later tests.
    struct restore {
        decltype(saved) fn;
        ~restore() { rib_db_hooks.nh_event = fn; }
    } keep{saved};
    pfx x = v6("2001:db8:5::", 64);
    path_spec a{"fe80::1", 10, 1};
    a.table = vrf;
    ASSERT_EQ(add(1, x, a), 2);
    // A second path keeps the route and its head alive after the first is withdrawn, so there is
    // still a head to carry the record.
    ASSERT_EQ(add(1, x, {"fe80::2", 10, 2}), 2);
    rib_route_proto_t *r = route(x);
    // Path lists are shared, so the route gets a list of its own before a path in it is written,
    // and the list goes back to the shared store afterwards. Writing without the clone could
    // change other routes that use the same list.
    rib_server_pathlist_clone_to_mutable(db_, r, 0, __func__);
    // Set by hand here to mark the next hop as registered in the other table, the condition under
    // which the withdrawal leaves a record.
    rib_path_inst_set_priv_flags(&r->pl->paths[0].inst, RIB_PATH_PRIV_XTABLE_NH);
    rib_server_pathlist_save_mutable_to_share_db(db_, r, __func__);
    EXPECT_EQ(del(1, x, "fe80::1", 0, vrf), 2);
    rib_route_head_t *h = rib_server_db_lookup_exact_route(db_, x.b, x.len);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->xtbl_path_list, nullptr);
    ASSERT_EQ(h->xtbl_path_list->q.count, 1u);
    // The queue knows just its links. The cast relies on the link being the first member of the
    // entry.
    auto *e = reinterpret_cast<rib_xtbl_pl_entry_t *>(h->xtbl_path_list->q.head);
    EXPECT_EQ(e->tableid, vrf);
    EXPECT_EQ(e->addr[15], 1);
    // A path in the route's own table leaves none.
    EXPECT_EQ(add(1, x, {"fe80::3", 10, 3}), 2);
    del(1, x, "fe80::3");
    EXPECT_EQ(h->xtbl_path_list->q.count, 1u);
    // With the hook silenced nobody has taken the record, so the test frees the list itself. The
    // call also clears the head's pointer.
    rib_route_head_free_xtbl_list(h);
    EXPECT_EQ(h->xtbl_path_list, nullptr);
}

// Moving a path into quarantine marks it and takes it out of the PIC count;
// releasing the quarantine brings every path back unmarked.
TEST_F(RibRouteProtoPath, QuarantineMoves)
{
    pfx x = v6("2001:db8:6::", 64);
    ASSERT_EQ(add(1, x, {"fe80::1", 10, 1, 0, RIB_PATH_PUB_PIC}), 2);
    ASSERT_EQ(add(1, x, {"fe80::2", 30, 2}), 2);
    rib_route_proto_t *r = route(x);
    EXPECT_EQ(r->pic_count, 1);
    // Starts as null: the first move creates the quarantine list.
    rib_pathlist_t *q = nullptr;
    rib_path_args a{};
    inet_pton(AF_INET6, "fe80::1", a.path.nh);
    // The move edits the route's list in place, so the clone has to come first and the save after
    // the last edit, below.
    rib_server_pathlist_clone_to_mutable(db_, r, 0, __func__);
    ASSERT_EQ(rib_route_proto_move_path(&q, &r->pl, &a, true, r, db_), 0);
    // A path that is not in the list gives -1 and a logged check failure, and the program goes on.
    // The text looked for in the log is the condition as the check prints it, with the null
    // constant expanded, so rewording that check breaks this test.
    EXPECT_EQ(rib_route_proto_move_path(&q, &r->pl, &a, true, r, db_), -1);  // no longer there
    EXPECT_NE(tessa_test::read_file(kelvo_syslog_path()).find("err: RIB check failed: path != ((void*)0)"),
              std::string::npos);
    // The metric is worked out again once the path has left: 10 was the moved path's, and 30 is
    // what the remaining path gives.
    rib_route_proto_recompute_metric(r);
    rib_server_pathlist_save_mutable_to_share_db(db_, r, __func__);
    ASSERT_EQ(rib_pathlist_count(q), 1u);
    EXPECT_TRUE(rib_path_inst_test_priv_flags(&q->paths[0].inst, RIB_PATH_PRIV_QUARANTINED));
    EXPECT_EQ(r->pic_count, 0);
    EXPECT_EQ(rib_route_proto_num_paths(r), 1u);
    EXPECT_EQ(r->metric, 30u);

    // Takes the address of the list because it empties and releases it, leaving null. The metric
    // returns to 10, the lower of 10 and 30, without a separate recompute call.
    rib_route_proto_move_quarantined_paths(db_, r, &q);
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(rib_route_proto_num_paths(r), 2u);
    EXPECT_EQ(r->pic_count, 1);
    EXPECT_EQ(r->metric, 10u);
    for (uint16_t i = 0; i < r->pl->count; i++)
        EXPECT_FALSE(rib_path_inst_test_priv_flags(&r->pl->paths[i].inst, RIB_PATH_PRIV_QUARANTINED));
}

TEST_F(RibRouteProtoPath, PathKindsAndAttributeSets)
{
    // A path counts as a backup by an id such as 65 or by its backup flag. Going from 1 to 65 is a
    // change; 65 to 66 stays a backup. In the last row 0x8 is dropped, but that flag has no say in
    // the matter.
    struct {
        rib_pathid_td old_id, new_id;
        uint32_t old_flags, new_flags;
        int changed;
    } cases[] = {
        {1, 65, 0, 0, 1}, {65, 66, 0, 0, 0}, {1, 2, 0, RIB_PATH_PUB_BACKUP, 1}, {1, 2, 0x8, 0, 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(rib_path_backup_status_changed(c.old_id, c.new_id, c.old_flags, c.new_flags), c.changed);

    // Entries: grouping id (9), via-AFT-id (11), IID (5), one truncated.
    std::vector<uint8_t> set;
    // Appends one entry: a type byte, a zero byte, the length in two bytes of host order, then the
    // value with no padding after it. The three entries below take 8, 28 and 44 bytes.
    auto put = [&set](uint8_t type, std::vector<uint8_t> v) {
        uint16_t l = (uint16_t)v.size();
        set.push_back(type);
        set.push_back(0);
        set.insert(set.end(), (uint8_t *)&l, (uint8_t *)&l + 2);
        set.insert(set.end(), v.begin(), v.end());
    };
    put(9, {1, 2, 3, 4});
    put(11, std::vector<uint8_t>(24, 7));
    put(5, std::vector<uint8_t>(40, 1));
    const uint8_t *g = rib_attr_set_find_grouping_id(set.data(), (uint16_t)set.size());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g[3], 4);
    ASSERT_NE(rib_attr_set_find_via_aft_id(set.data(), (uint16_t)set.size()), nullptr);
    // The first 8 bytes are the grouping entry, 4 of header and 4 of value. The search ends there
    // and does not read the header that starts at offset 8.
    EXPECT_EQ(rib_attr_set_find_via_aft_id(set.data(), 8), nullptr);  // cut inside the grouping id's next entry
    EXPECT_EQ(rib_attr_set_find_grouping_id(nullptr, 0), nullptr);

    struct seen_t {
        std::vector<uint32_t> types;
        uint32_t present = 0;
    } seen;
    // Called for kinds that the set lacks as well, with a null value, so types lists the kinds
    // walked and present counts the three that were found. The callback returns 1 at kind 17, yet
    // 18 still follows and the walk returns 1: a nonzero answer is kept but does not end the walk.
    auto fn = [](void *chain, uint32_t t, const uint8_t *v, uint16_t) -> int {
        auto *s = static_cast<seen_t *>(chain);
        s->types.push_back(t);
        s->present += v != nullptr;
        return t == 17 && v;
    };
    EXPECT_EQ(rib_path_inst_attr_set_walk(set.data(), (uint16_t)set.size(), &seen, fn), 1);
    EXPECT_EQ(seen.types, (std::vector<uint32_t>{8, 9, 11, 12, 13, 15, 16, 17, 18}));
    EXPECT_EQ(seen.present, 3u);

    // The path borrows the buffer of set, so these checks have to come before set is cleared for
    // the SID lists.
    rib_path_t p{};
    p.attr = set.data();
    p.attr_len = (uint16_t)set.size();
    EXPECT_TRUE(rib_path_has_iid_attr(&p));
    p.path_id = 66;
    p.backup_id = 3;
    EXPECT_TRUE(rib_path_inst_is_backup_path(&p));
    EXPECT_EQ(rib_path_inst_path_id_get(&p), 66);
    EXPECT_EQ(rib_path_inst_backup_path_id_get(&p), 3);

    // SID lists: a count above 24 or beyond the entry's bytes is refused.
    rib_sid_list_args sl;
    std::vector<uint8_t> sids;
    set.clear();
    // A SID list value is 16 bytes of head and 32 bytes per SID. The count is at byte 0 and the
    // headend at byte 4. Byte 16 + 32 + 8 lies in the second SID and comes out at 32 + 8, because
    // the parsed array leaves out the head.
    sids.assign(16 + 32 * 2, 0);
    sids[0] = 2;
    sids[4] = 9;
    sids[16 + 32 + 8] = 0xfc;
    put(4, sids);
    EXPECT_EQ(rib_server_attr_get_sid_list_args_init(&sl, set.data(), (uint16_t)set.size()), 1);
    EXPECT_EQ(sl.num_sids, 2);
    EXPECT_EQ(sl.headend, 9u);
    EXPECT_EQ(sl.sids[32 + 8], 0xfc);
    set.clear();
    // Three SIDs need 16 + 96 = 112 bytes, but the value still has 80. The count is checked
    // against the entry's length before anything is accepted.
    sids[0] = 3;
    put(4, sids);
    EXPECT_EQ(rib_server_attr_get_sid_list_args_init(&sl, set.data(), (uint16_t)set.size()), 0);
    set.clear();
    // Here the bytes do match the count of 25, so the maximum is the one reason left to refuse the
    // list.
    sids.assign(16 + 32 * 25, 0);
    sids[0] = 25;
    put(4, sids);
    EXPECT_EQ(rib_server_attr_get_sid_list_args_init(&sl, set.data(), (uint16_t)set.size()), 0);
    // Too many SIDs is the client's fault: said at error level, nothing stops.
    const std::string logged = tessa_test::read_file(kelvo_syslog_path());
    EXPECT_NE(logged.find("err: RIB check failed: Num sids in SID Array exceeds Max SIDs!"), std::string::npos);
}

TEST_F(RibRouteProtoPath, SidListOrder)
{
    // The value follows the structure in the same allocation, hence the 32 extra bytes. The
    // carriers differ in the third byte of the value alone, so the order has to come from
    // comparing content.
    auto carrier = [](uint8_t third) {
        auto *c = static_cast<rib_vpn_attrib_t *>(calloc(1, sizeof(rib_vpn_attrib_t) + 32));
        c->value[2] = third;
        return c;
    };
    rib_vpn_attrib_t *c[5] = {carrier(1), carrier(2), carrier(3), carrier(4), carrier(1)};
    // Both lists point at the same first two carriers and part at the third, 3 against 4.
    rib_srv6_sid_list_t a{}, b{};
    a.num_carriers = 3;
    b.num_carriers = 3;
    a.carriers[0] = b.carriers[0] = c[0];
    a.carriers[1] = b.carriers[1] = c[1];
    a.carriers[2] = c[2];
    b.carriers[2] = c[3];
    EXPECT_LT(rib_server_compare_sid_lists(&a, &b), 0);
    EXPECT_GT(rib_server_compare_sid_lists(&b, &a), 0);
    b.carriers[2] = c[2];
    EXPECT_EQ(rib_server_compare_sid_lists(&a, &b), 0);
    // With equal carriers up to the end of the shorter list, the longer one sorts after it.
    b.num_carriers = 2;
    EXPECT_GT(rib_server_compare_sid_lists(&a, &b), 0);
    // A missing list sorts after a present one, and two missing lists are equal.
    EXPECT_LT(rib_server_compare_sid_lists(&a, nullptr), 0);
    EXPECT_GT(rib_server_compare_sid_lists(nullptr, &a), 0);
    EXPECT_EQ(rib_server_compare_sid_lists(nullptr, nullptr), 0);
    // The lists merely borrow the carriers, some of them twice, so each carrier is freed once here
    // and none through a list.
    for (auto *x : c)
        free(x);
}

// A path dropping its diversion flag in place clears the head's mark, unless
// another path of the head still asks for diversion.
TEST_F(RibRouteProtoPath, InPlaceDiversionDropClearsTheHeadMark)
{
    constexpr uint64_t dp = RIB_PATH_PUB_DIVERSION;
    // The mark belongs to the head and not to one route, so dropping the flag needs a look at the
    // other paths of this route and at the routes of other clients. The last two rows both have a
    // second client; what counts is whether its path has the flag, not that it is there.
    struct {
        const char *what;
        uint64_t second_path;  // flags of a second path of the route
        uint64_t other_client;  // flags of another client's route (~0: none)
        bool marked;
    } cases[] = {
        {"the only diversion path", 0, ~0ull, false},
        {"a second path keeps it", dp, ~0ull, true},
        {"another route of the head keeps it", 0, dp, true},
        {"no other diversion path on the head", 0, 0, false},
    };
    int i = 0;
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        pfx x = v6("2001:db8:5::", (uint8_t)(64 + i++));
        path_spec one{"fe80::1"}, two{"fe80::2"};
        one.flags = dp;
        two.flags = c.second_path;
        ASSERT_GE(add(1, x, one), 0);
        ASSERT_GE(add(1, x, two), 0);
        if (c.other_client != ~0ull) {
            path_spec o{"fe80::3"};
            o.flags = c.other_client;
            ASSERT_GE(add(2, x, o), 0);
        }
        rib_route_head_t *h = rib_server_db_lookup_exact_route(db_, x.b, x.len);
        ASSERT_NE(h, nullptr);
        EXPECT_TRUE(h->flags & RIB_HEAD_FLAG_DIVERSION);
        // The same next hop is sent again without the flag, so the path is updated in place and
        // not withdrawn. The head found before is still the one to look at.
        one.flags = 0;
        ASSERT_GE(add(1, x, one), 0);
        EXPECT_EQ((h->flags & RIB_HEAD_FLAG_DIVERSION) != 0, c.marked);
    }
}

TEST_F(RibRouteProtoPath, CollectedArrayHoldsTheTableMaximum)
{
    auto pl = std::make_unique<rib_allocated_pathlist_t>();
    // The init call sets the index to -1, meaning no entry; the last slot is checked to show that
    // the fill reaches the end.
    rib_server_route_alloc_plist_init(pl.get(), true);
    EXPECT_EQ(pl->index[RIB_ALLOC_PLIST_MAX - 1], -1);
    uint16_t saved = db_->max_paths;
    db_->max_paths = 1024;
    uint8_t nh[16] = {0x20, 1};
    rib_alloc_plist_insert_args a{};
    a.nh = nh;
    a.metric = 5;
    a.path_flags = 0x1;
    // The same next hop goes in 1024 times and each time takes a new slot, so this insert does not
    // merge duplicates.
    for (int i = 0; i < 1024; i++)
        ASSERT_EQ(rib_server_route_alloc_plist_insert(pl.get(), db_, &a), 0u);
    // The table's max_paths is the limit: insert 1025 returns an error and the count stays at
    // 1024.
    EXPECT_EQ(rib_server_route_alloc_plist_insert(pl.get(), db_, &a), 0x42D2A800u);
    EXPECT_EQ(pl->count, 1024u);
    // The insert adds 0x2 to the flags it is given, so 0x1 is stored as 0x3.
    EXPECT_EQ(pl->paths[1023].pub_flags, 0x3u);
    EXPECT_EQ(pl->paths[7].nh[1], 1);
    db_->max_paths = saved;
}

TEST_F(RibRouteProtoPath, UpdateSizeEstimates)
{
    // bytes is the estimate for the path itself, whether or not it is packed. The three flags at
    // the end answer calls that take backups and PIC paths, leave out server backups, and leave
    // out PIC paths. Public flag 0x1000 alone keeps a path out of all three; together with 0x2000
    // the path is packed again.
    struct {
        uint32_t pub;
        uint8_t labels;
        uint32_t binding;
        uint32_t bytes;
        bool packed, packed_no_backup_ids, packed_skip_pic;
    } cases[] = {
        {0, 0, RIB_LABEL_NONE, 148, true, true, true},
        {RIB_PATH_PUB_SERVER_BACKUP_ID, 0, RIB_LABEL_NONE, 196, true, false, true},
        {RIB_PATH_PUB_PIC, 4, RIB_LABEL_NONE, 200, true, true, false},
        {0, 1, 16, 160, true, true, true},
        {0x1000, 0, RIB_LABEL_NONE, 148, false, false, false},
        {0x3000, 0, RIB_LABEL_NONE, 148, true, true, true},
    };
    // The list is one block with room for 8 paths, released here with free. It does not move while
    // the loop appends, so the reference to each new path stays good.
    auto pl = std::unique_ptr<rib_pathlist_t, void (*)(rib_pathlist_t *)>(rib_pathlist_alloc(8),
                                                                          [](rib_pathlist_t *p) { free(p); });
    uint32_t total = 0;
    for (auto &c : cases) {
        rib_path_t &p = pl->paths[pl->count++];
        p.pub_flags = c.pub;
        p.num_labels = c.labels;
        p.binding_label = c.binding;
        EXPECT_EQ(rib_tlv_path_size_estimate(&p), c.bytes);
        EXPECT_EQ(rib_tlv_path_is_packed(&p, true, false), c.packed);
        EXPECT_EQ(rib_tlv_path_is_packed(&p, false, false), c.packed_no_backup_ids);
        EXPECT_EQ(rib_tlv_path_is_packed(&p, true, true), c.packed_skip_pic);
        // Adds up what the whole-list estimate must return: 148 + 196 + 200 + 160 + 148 = 852,
        // with the path flagged 0x1000 left out.
        total += c.packed ? c.bytes : 0;
    }
    EXPECT_EQ(rib_tlv_pathlist_size_estimate(pl.get(), 100, true, false), total);
    // The second argument limits how many paths are counted. With 1 the result is the first path's
    // 148 bytes.
    EXPECT_EQ(rib_tlv_pathlist_size_estimate(pl.get(), 1, true, false), 148u);
    EXPECT_EQ(rib_tlv_pathlist_size_estimate(nullptr, 4, true, false), 0u);
    // Without a route the estimate is 0, even though a filled list is passed.
    EXPECT_EQ(rib_tlv_pathlist_size_estimate_with_ecomm(nullptr, pl.get(), nullptr, 4, true, false), 0u);
}
// Argument bit 33 makes a BGP backup path: public flag 0x10, the head's PIC
// mark, and no say in the route metric; taken away, all three go.
TEST_F(RibRouteProtoPath, BgpBackupArgumentBitMakesABackupPath)
{
    pfx x = v6("2001:db8:7::", 64);
    path_spec best{"fe80::1"}, backup{"fe80::2"};
    // The backup has the better metric on purpose. If it had a say, the route metric would be 10
    // and not 20.
    best.metric = 20;
    backup.metric = 10;
    // Bit 33 does not fit in the 32 bits to which flags is cut, so it has to go through word.
    backup.word = 1ull << 33;
    ASSERT_GE(add(1, x, best), 0);
    ASSERT_GE(add(1, x, backup), 0);
    rib_route_head_t *h = rib_server_db_lookup_exact_route(db_, x.b, x.len);
    rib_route_proto_t *r = route(x);
    ASSERT_TRUE(h && r && r->pl && r->pl->count == 2);
    EXPECT_TRUE(r->pl->paths[1].pub_flags & RIB_PATH_PUB_BACKUP);
    EXPECT_FALSE(r->pl->paths[0].pub_flags & RIB_PATH_PUB_BACKUP);
    EXPECT_TRUE(h->flags & RIB_HEAD_FLAG_PIC);
    EXPECT_EQ(r->metric, 20u);
    // 0 is sent as a real, empty word. It turns the same path back into an ordinary one, and the
    // head's mark must go because no other path needs it.
    backup.word = 0;
    ASSERT_GE(add(1, x, backup), 0);
    r = route(x);
    ASSERT_TRUE(r && r->pl && r->pl->count == 2);
    EXPECT_FALSE(r->pl->paths[1].pub_flags & RIB_PATH_PUB_BACKUP);
    EXPECT_FALSE(h->flags & RIB_HEAD_FLAG_PIC);
}

// A path's segment-list id is one shared attribute per value, whichever
// paths hold it; an id of no known type is not shared, and a path re-sent
// without one drops it.
class RibRouteProtoPathAttrs : public RibRouteProtoPath {
protected:
    // The attribute store is created before the table, so that it is there for any path that is
    // added.
    void SetUp() override
    {
        ASSERT_EQ(rib_vpn_attrib_db_create(), 0u);
        RibRouteProtoPath::SetUp();
    }
    // The reverse of SetUp: the table goes first, because its paths still hold attributes that
    // they release into the store. Deleting the store first would leave those releases nowhere to
    // go.
    void TearDown() override
    {
        RibRouteProtoPath::TearDown();
        rib_vpn_attrib_db_delete();
    }
};

TEST_F(RibRouteProtoPathAttrs, SegmentListIdsAreSharedAttributes)
{
    // Builds an entry of type 12 with a value of 8 bytes: the id's type and then the id, both in
    // host order. The resize makes room for the two copies, 12 bytes in all.
    auto sl_entry = [](uint32_t type, uint32_t id) {
        std::vector<uint8_t> e{12, 0, 8, 0};
        e.resize(12);
        memcpy(e.data() + 4, &type, 4);
        memcpy(e.data() + 8, &id, 4);
        return e;
    };
    pfx x = v6("2001:db8:8::", 64), y = v6("2001:db8:9::", 64);
    std::vector<uint8_t> srv6 = sl_entry(1, 0x200), mpls = sl_entry(2, 9), bad = sl_entry(7, 9), none;
    // Like add(), but with an attribute set. An empty vector is sent as a null pointer with length
    // 0, which stands for a path without attributes. The vector belongs to the caller and has to
    // live until the call returns.
    auto add_with = [&](const pfx &p, const char *nh, std::vector<uint8_t> &attr) {
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, p.b, p.len);
        a.route.present = true;
        a.route.distance = 20;
        a.route.ext_flags = 0x0080;
        inet_pton(AF_INET6, nh, a.path.path.nh);
        a.path.path.attr = attr.empty() ? nullptr : attr.data();
        a.path.path.attr_len = (uint16_t)attr.size();
        rib_client_proto_t cp{};
        cp.distance = 7;
        cp.reg_flags = 0x100;
        rib_server_route_history h{};
        zumet err = 0;
        return rib_server_route_add(db_, proto_, 1, &cp, &a, &h, nullptr, nullptr, &err);
    };
    ASSERT_GE(add_with(x, "fe80::1", srv6), 0);
    ASSERT_GE(add_with(x, "fe80::2", mpls), 0);
    ASSERT_GE(add_with(y, "fe80::1", srv6), 0);
    // An id type that is not known does not refuse the path. It is added, and just the attribute
    // is left out.
    ASSERT_GE(add_with(y, "fe80::3", bad), 0);
    EXPECT_EQ(rib_vpn_attrib_value_count(rib_attrib_sl_id_info), 2u) << "one value each, none of type 7";
    const rib_route_proto_t *r = route(x), *s = route(y);
    ASSERT_TRUE(r && r->pl && r->pl->count == 2 && s && s->pl && s->pl->count == 2);
    const rib_vpn_attrib_t *a = rib_vpn_attrib_chain_sl_id_info_get(r->pl->paths[0].inst.attr_chain);
    ASSERT_NE(a, nullptr);
    // Compares the pointers and not the contents: both routes must hold the very same value.
    EXPECT_EQ(a, rib_vpn_attrib_chain_sl_id_info_get(s->pl->paths[0].inst.attr_chain)) << "one shared value";
    EXPECT_NE(rib_vpn_attrib_chain_sl_id_info_get(r->pl->paths[1].inst.attr_chain), nullptr);
    EXPECT_EQ(rib_vpn_attrib_chain_sl_id_info_get(s->pl->paths[1].inst.attr_chain), nullptr);
    // Sending the second path again without attributes drops its id and keeps the path. The first
    // path of the same route must not lose its own.
    ASSERT_GE(add_with(x, "fe80::2", none), 0);
    r = route(x);
    ASSERT_TRUE(r && r->pl && r->pl->count == 2);
    EXPECT_EQ(rib_vpn_attrib_chain_sl_id_info_get(r->pl->paths[1].inst.attr_chain), nullptr);
    EXPECT_NE(rib_vpn_attrib_chain_sl_id_info_get(r->pl->paths[0].inst.attr_chain), nullptr);
}

// Every kind a path's entries, labels and VPN values give is one shared
// value per content: paths with equal values hold one value, a changed
// value is released for the new one, and paths that go release theirs.
TEST_F(RibRouteProtoPathAttrs, EveryAttributeKindFollowsItsPaths)
{
    // The eight bytes that follow the count in the extended community entry below. They are
    // compared with what the store keeps.
    static const uint8_t k_ecomm_value[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // entry is the type byte in the attribute set and type is the kind in the store. The two
    // number spaces differ: entry 2, for instance, is stored as rib_attrib_nnh.
    struct kind {
        uint8_t entry;
        uint32_t type;
        std::vector<uint8_t> value;  // the entry's value; its last byte changes
    };
    const std::vector<kind> kinds = {
        {1, rib_vpn_attrib_extcomm, {1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},  // one community
        {2, rib_attrib_nnh, {1, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0}},  // one address
        {3, rib_attrib_intf_index, {0x34, 0x12, 0, 0}},
        {5, rib_attrib_iid, std::vector<uint8_t>(40, 3)},
        {6, rib_attrib_l2_info, std::vector<uint8_t>(16, 6)},
        {7, rib_attrib_via_srv6_sid, {0x20, 1, 0xd, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 64, 0, 0, 0, 0, 0, 0, 0}},
        {9, rib_attrib_grouping_id, {77, 0, 0, 0}},
        {10, rib_attrib_ip_tunnel_info, std::vector<uint8_t>(24, 1)},
        {11, rib_attrib_via_aft_id, {7, 0, 0, 0, 1, 0, 0, 0, 0x77, 0x77, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {12, rib_attrib_sl_id_info, {2, 0, 0, 0, 0x55, 5, 0, 0}},
        {RIB_PATH_ATTR_VPN_BASE + 0, rib_vpn_attrib_mvpn, std::vector<uint8_t>(24, 2)},
        {RIB_PATH_ATTR_VPN_BASE + 1, rib_vpn_attrib_path_rt, std::vector<uint8_t>(8, 3)},
        {RIB_PATH_ATTR_VPN_BASE + 2, rib_vpn_attrib_vrf_import_rt, std::vector<uint8_t>(8, 4)},
        {RIB_PATH_ATTR_VPN_BASE + 3, rib_vpn_attrib_source_as_rt, std::vector<uint8_t>(8, 5)},
        {RIB_PATH_ATTR_VPN_BASE + 4, rib_vpn_attrib_source_rd, std::vector<uint8_t>(8, 6)},
        {RIB_PATH_ATTR_VPN_BASE + 5, rib_vpn_attrib_seg_nh, std::vector<uint8_t>(8, 7)},
    };
    // The attribute set of all kinds; 'bump' changes every value but those
    // that name the path (grouping, interface-index and via-AFT ids) and
    // the segment-list id.
    auto fixed = [](const kind &k) {
        return k.type == rib_attrib_via_aft_id || k.type == rib_attrib_sl_id_info ||
               k.type == rib_attrib_grouping_id || k.type == rib_attrib_intf_index;
    };
    // set_of(0) is the table as written and set_of(1) changes one byte in each value that is not
    // fixed. That is normally the last byte; for the SRv6 SID it is byte 15, the end of the
    // 16-byte address, and for the IID it is byte 0.
    auto set_of = [&](uint8_t bump) {
        std::vector<uint8_t> set;
        for (const kind &k : kinds) {
            std::vector<uint8_t> v = k.value;
            if (!fixed(k))
                v[k.type == rib_attrib_via_srv6_sid ? 15 : k.type == rib_attrib_iid ? 0 : v.size() - 1] += bump;
            const uint16_t len = (uint16_t)v.size();
            // The length is written low byte first by hand. This matches the host order the parser
            // reads on a little-endian machine.
            set.insert(set.end(), {k.entry, 0, (uint8_t)len, (uint8_t)(len >> 8)});
            set.insert(set.end(), v.begin(), v.end());
        }
        return set;
    };
    // Paths of other next hops, so that no two routes share a list.
    auto add_with = [&](const pfx &p, const char *nh, std::vector<uint8_t> &attr, uint32_t binding) {
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, p.b, p.len);
        a.route.present = true;
        a.route.distance = 20;
        a.route.ext_flags = 0x0080;
        inet_pton(AF_INET6, nh, a.path.path.nh);
        a.path.path.attr = attr.data();
        a.path.path.attr_len = (uint16_t)attr.size();
        // The binding label and the one label have no entry in the set. They end up in the
        // rib_attrib_vpnpath_info value, which is checked along with the other kinds.
        a.path.path.binding_label = binding;
        a.path.path.num_labels = 1;
        a.path.path.labels[0] = 16001;
        rib_client_proto_t cp{};
        cp.distance = 7;
        cp.reg_flags = 0x100;
        rib_server_route_history h{};
        zumet err = 0;
        int rc = rib_server_route_add(db_, proto_, 1, &cp, &a, &h, nullptr, nullptr, &err);
        // As at the end of a batch: lists saved, the ones left swept.
        rib_server_pathlist_save_pending_mutables(db_);
        rib_pathlist_shared_db_sweep_del_list(db_);
        rib_path_shared_db_sweep_del_list(db_);
        return rc;
    };
    // The value of each kind a path holds and its count of holders.
    auto refs = [&](const pfx &p, uint32_t type) -> uint32_t {
        const rib_route_proto_t *r = route(p);
        if (!r || !r->pl || !r->pl->count)
            return 0;
        const rib_vpn_attrib_container_t *c = rib_vpn_attrib_chain_get(r->pl->paths[0].inst.attr_chain, type);
        if (!c)
            return 0;
        // Extended communities and next-next-hops are kept as arrays, so their first element is
        // read. The other kinds have a single value.
        const rib_vpn_attrib_t *v = type == rib_vpn_attrib_extcomm ? c->u.ext_comm.ecomm[0]
                                    : type == rib_attrib_nnh       ? c->u.nnh.nnh[0]
                                                                   : c->u.value;
        return v ? v->u.rib_ext.ref_count : 0;
    };
    std::vector<uint32_t> types;
    for (const kind &k : kinds)
        types.push_back(k.type);
    types.push_back(rib_attrib_vpnpath_info);
    pfx x = v6("2001:db8:8::", 64), y = v6("2001:db8:9::", 64);
    std::vector<uint8_t> first = set_of(0), second = set_of(1);
    ASSERT_EQ(add_with(x, "fe80::1", first, 24001), 2);
    // The next hop differs from that of x. Were the two routes to share a path list, one path
    // would hold the values and the count would be 1 and not 2.
    ASSERT_EQ(add_with(y, "fe80::2", first, 24001), 2);
    for (uint32_t t : types) {
        EXPECT_EQ(rib_vpn_attrib_value_count(t), 1u) << "type " << t;
        EXPECT_EQ(refs(x, t), 2u) << "type " << t;
    }
    {
        const rib_route_proto_t *r = route(x), *s = route(y);
        ASSERT_TRUE(r && r->pl && s && s->pl);
        for (const kind &k : kinds) {
            const rib_vpn_attrib_container_t *a = rib_vpn_attrib_chain_get(r->pl->paths[0].inst.attr_chain, k.type);
            const rib_vpn_attrib_container_t *b = rib_vpn_attrib_chain_get(s->pl->paths[0].inst.attr_chain, k.type);
            ASSERT_TRUE(a && b) << "type " << k.type;
            // The two array kinds have no single value to compare, so they are checked on their
            // own after the loop.
            if (k.type != rib_vpn_attrib_extcomm && k.type != rib_attrib_nnh) {
                EXPECT_EQ(a->u.value, b->u.value) << "type " << k.type;
                EXPECT_EQ(memcmp(a->u.value->value, k.value.data(), rib_vpn_attrib_value_size(k.type)), 0)
                    << "type " << k.type;
            }
        }
        const rib_vpn_attrib_container_t *e = rib_vpn_attrib_chain_get(r->pl->paths[0].inst.attr_chain, 1);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->u.ext_comm.num, 1u);
        EXPECT_EQ(memcmp(e->u.ext_comm.ecomm[0]->value, k_ecomm_value, 8), 0);
        const rib_vpn_attrib_container_t *n = rib_vpn_attrib_chain_get(r->pl->paths[0].inst.attr_chain, 8);
        ASSERT_TRUE(n);
        EXPECT_EQ(n->u.nnh.num, 1u);
        const rib_vpn_attrib_t *vp = rib_vpn_attrib_chain_get(r->pl->paths[0].inst.attr_chain, 14)->u.value;
        // The binding label 24001, then the count of labels, 1, then the label 16001.
        const uint32_t want14[5] = {0, 24001, 1, 16001, 0};
        EXPECT_EQ(memcmp(vp->value, want14, sizeof want14), 0);
    }
    // Sending the same set again must not take a second hold on any value, so the holder counts
    // below stay at 2.
    ASSERT_EQ(add_with(x, "fe80::1", first, 24001), 4) << "equal values change nothing";
    for (uint32_t t : types)
        EXPECT_EQ(refs(y, t), 2u) << "type " << t;
    // x changes every value but the fixed ones: y's are then its own.
    ASSERT_EQ(add_with(x, "fe80::1", second, 24002), 2);
    for (const kind &k : kinds) {
        EXPECT_EQ(rib_vpn_attrib_value_count(k.type), fixed(k) ? 1u : 2u) << "type " << k.type;
        EXPECT_EQ(refs(y, k.type), fixed(k) ? 2u : 1u) << "type " << k.type;
        EXPECT_EQ(refs(x, k.type), fixed(k) ? 2u : 1u) << "type " << k.type;
    }
    EXPECT_EQ(refs(y, rib_attrib_vpnpath_info), 1u);
    // y re-sent with only the entries that name it (grouping, interface
    // index and via-AFT ids) drops every other attribute.
    std::vector<uint8_t> ids;
    for (const kind &k : kinds)
        if (k.type == rib_attrib_grouping_id || k.type == rib_attrib_via_aft_id || k.type == rib_attrib_intf_index) {
            ids.insert(ids.end(), {k.entry, 0, (uint8_t)k.value.size(), 0});
            ids.insert(ids.end(), k.value.begin(), k.value.end());
        }
    // y now sends binding label 24002 as x did, so their label values become equal and are shared
    // again. That is why the label kind counts as kept, with 2 holders.
    ASSERT_EQ(add_with(y, "fe80::2", ids, 24002), 2);
    const rib_route_proto_t *s = route(y);
    ASSERT_TRUE(s && s->pl && s->pl->count == 1);
    for (uint32_t t : types) {
        const bool kept = t == rib_attrib_grouping_id || t == rib_attrib_via_aft_id || t == rib_attrib_intf_index ||
                          t == rib_attrib_vpnpath_info;
        EXPECT_EQ(rib_vpn_attrib_chain_get(s->pl->paths[0].inst.attr_chain, t) != nullptr, kept) << "type " << t;
        // Seen from x, a kind that y dropped has x as its single holder. This includes the
        // segment-list id, which both held until now.
        EXPECT_EQ(refs(x, t), kept ? 2u : 1u) << "type " << t;
    }
}

}  // namespace
