// The forwarding stand-in's kept routes, their show and the show socket's
// requests: adds replace, withdrawals erase, a rejoin's stale routes go at
// end of data, the bounds refuse without keeping an older form, and the
// show's forms are compared byte for byte.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fib_store.h"
#include "plat_root.h"
#include "tessa_test.h"

namespace {
using fib_store::key;
using fib_store::store;

// The table most tests use. The text requests below name it as 0xe0000000 or as 3758096384, the
// same number in decimal, and k_t4 + 1 stands for a neighbouring table that must stay separate.
constexpr uint32_t k_t4 = 0xe0000000u;

// Builds the decoded form of an IPv4 add without going through the encoder. Flags stay zero, so
// the store takes it as an add. An empty hop list gives a route with no paths, which callers turn
// into a withdrawal by setting the flag, or into a malformed route by changing npaths.
std::unique_ptr<fib_upd_route_t> route4(const char *pfx, uint8_t len, std::initializer_list<const char *> hops)
{
    auto r = std::make_unique<fib_upd_route_t>();
    memset(r.get(), 0, sizeof *r);
    // An IPv4 address fills just the first four bytes of the prefix. The other twelve stay zero
    // from the clearing above, which matches the keys k4 builds.
    inet_pton(AF_INET, pfx, r->prefix);
    r->prefix_len = len;
    // Zero would count as a label value, so the absence of one has to be set explicitly here and
    // on each path. With it the show leaves out the local label line and prints "via-label none".
    r->local_label = fib_store::k_no_label;
    for (const char *h : hops) {
        fib_upd_path_t &p = r->paths[r->npaths++];
        inet_pton(AF_INET, h, p.nexthop);
        p.via_label = fib_store::k_no_label;
        p.nh_tableid = k_t4;
    }
    return r;
}

// The lookup key for an IPv4 prefix. The empty initializer zeroes all address bytes before
// inet_pton writes the first four, so the key equals the one the store makes from a route4 prefix.
key k4(const char *pfx, uint8_t len)
{
    key k{len, {}};
    inet_pton(AF_INET, pfx, k.a);
    return k;
}

// The list is written in the expected order and each pair in it is compared both ways. ff00::/8
// comes first although its address is the highest, because length decides before address. ::ff
// before ::100 fails if bytes are compared in the wrong order, and ff00::/128 at the end fails if
// they are compared as signed.
TEST(FibStore, KeysOrderByLengthThenAddressByteByByte)
{
    // Ascending: shorter prefixes first, then addresses as unsigned bytes
    // from the first, differing in the high half, the low half or the last.
    std::vector<key> ks;
    for (auto [pfx, len] : std::vector<std::pair<const char *, uint8_t>>{{"ff00::", 8},
                                                                        {"::", 128},
                                                                        {"::1", 128},
                                                                        {"::ff", 128},
                                                                        {"::100", 128},
                                                                        {"::1:0:0:0", 128},
                                                                        {"0:0:0:1::", 128},
                                                                        {"2001:db8::1", 128},
                                                                        {"2001:db8::2", 128},
                                                                        {"ff00::", 128}}) {
        key k{len, {}};
        ASSERT_EQ(inet_pton(AF_INET6, pfx, k.a), 1) << pfx;
        ks.push_back(k);
    }
    for (size_t i = 0; i < ks.size(); i++) {
        // No key may be less than itself. An ordered container relies on this, and on the one-way
        // answers checked below, to recognise equal keys.
        EXPECT_FALSE(ks[i] < ks[i]) << i;
        for (size_t j = i + 1; j < ks.size(); j++) {
            EXPECT_TRUE(ks[i] < ks[j]) << i << " " << j;
            EXPECT_FALSE(ks[j] < ks[i]) << i << " " << j;
        }
    }
}

TEST(FibStore, AddsReplaceWithdrawalsEraseAndStaleRoutesGoAtEndOfData)
{
    // The arguments are the address family (1 for IPv4, 2 for IPv6), the bound on routes and the
    // bound on paths summed over the routes. Both bounds are wide enough here never to refuse.
    store s(1, 16, 64);
    auto a = route4("1.1.1.1", 32, {"2.2.2.2", "3.3.3.3"});
    ASSERT_TRUE(s.update(k_t4, *a));
    ASSERT_NE(s.find(k_t4, k4("1.1.1.1", 32)), nullptr);
    EXPECT_EQ(s.find(k_t4, k4("1.1.1.1", 32))->paths.size(), 2u);
    EXPECT_EQ(s.find(k_t4 + 1, k4("1.1.1.1", 32)), nullptr) << "tables are apart";
    EXPECT_EQ(s.find(k_t4, k4("1.1.1.1", 31)), nullptr) << "exact prefix only";

    auto b = route4("1.1.1.1", 32, {"5.5.5.5"});
    ASSERT_TRUE(s.update(k_t4, *b));
    // Looked up afresh after the update. The replacement leaves one path, not three, so paths are
    // not merged, while the update count carries over from the form it replaced and reaches 2.
    const fib_store::route *r = s.find(k_t4, k4("1.1.1.1", 32));
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->paths.size(), 1u);
    EXPECT_EQ(r->updates, 2u);
    EXPECT_EQ(s.size(), 1u);

    auto w = route4("1.1.1.1", 32, {});
    // The flag alone makes this a withdrawal. The prefix and its length say which route goes, and
    // no paths are needed.
    w->flags = FIB_UPD_ROUTE_FLAG_WITHDRAW;
    ASSERT_TRUE(s.update(k_t4, *w));
    EXPECT_EQ(s.find(k_t4, k4("1.1.1.1", 32)), nullptr);
    EXPECT_TRUE(s.update(k_t4, *w)) << "withdrawing what is not there changes nothing";
    EXPECT_EQ(s.size(), 0u);

    // After a rejoin only what the producer gives again stays.
    ASSERT_TRUE(s.update(k_t4, *route4("10.0.0.0", 8, {"2.2.2.2"})));
    ASSERT_TRUE(s.update(k_t4, *route4("11.0.0.0", 8, {"2.2.2.2"})));
    ASSERT_TRUE(s.update(k_t4 + 1, *route4("12.0.0.0", 8, {"2.2.2.2"})));
    s.rejoin();
    ASSERT_TRUE(s.update(k_t4, *route4("11.0.0.0", 8, {"3.3.3.3"})));
    EXPECT_EQ(s.end_of_data(k_t4), 1u);
    EXPECT_EQ(s.find(k_t4, k4("10.0.0.0", 8)), nullptr);
    EXPECT_NE(s.find(k_t4, k4("11.0.0.0", 8)), nullptr);
    EXPECT_NE(s.find(k_t4 + 1, k4("12.0.0.0", 8)), nullptr) << "another table's end of data has not come";
    EXPECT_EQ(s.size(), 2u);
}

TEST(FibStore, BoundsAndBadRoutesKeepNothingOld)
{
    // Room for two routes and three paths in total. The steps below depend on the running counts,
    // so their order matters: after the first two adds the store holds two routes with two paths.
    store s(1, 2, 3);
    ASSERT_TRUE(s.update(k_t4, *route4("1.0.0.0", 8, {"2.2.2.2"})));
    ASSERT_TRUE(s.update(k_t4, *route4("2.0.0.0", 8, {"2.2.2.2"})));
    EXPECT_FALSE(s.update(k_t4, *route4("3.0.0.0", 8, {"2.2.2.2"}))) << "route bound";
    EXPECT_EQ(s.find(k_t4, k4("3.0.0.0", 8)), nullptr);
    // The old form's path must be taken off before the new ones are counted: 2 - 1 + 2 = 3 just
    // fits, whereas 2 + 2 = 4 would be refused. No new route is counted, so the full route bound
    // does not matter.
    EXPECT_TRUE(s.update(k_t4, *route4("2.0.0.0", 8, {"3.3.3.3", "4.4.4.4"}))) << "a replace fits the path bound";
    // Beyond the path bound the prefix's older form goes too.
    EXPECT_FALSE(s.update(k_t4, *route4("2.0.0.0", 8, {"3.3.3.3", "4.4.4.4", "5.5.5.5"})));
    // Three paths would have made 1 + 3 = 4. The producer has already replaced the older form, so
    // showing it would be wrong, and the store drops it along with the refused one.
    EXPECT_EQ(s.find(k_t4, k4("2.0.0.0", 8)), nullptr);
    EXPECT_EQ(s.size(), 1u);
    EXPECT_EQ(s.refused(), 2u);
    // One route with one path was left, so this brings the store to exactly two routes and three
    // paths. It succeeds only if the dropped route gave back both its place and its two paths.
    ASSERT_TRUE(s.update(k_t4, *route4("4.0.0.0", 8, {"3.3.3.3", "4.4.4.4"}))) << "what went is counted back";

    // Malformed routes are treated unlike those beyond a bound: they are turned away without
    // touching what is kept for the prefix.
    auto bad = route4("1.0.0.0", 33, {"2.2.2.2"});
    EXPECT_FALSE(s.update(k_t4, *bad)) << "an IPv4 length beyond 32";
    auto many = route4("1.0.0.0", 8, {});
    many->npaths = FIB_UPD_MAX_PATHS + 1;
    EXPECT_FALSE(s.update(k_t4, *many));
    EXPECT_EQ(s.find(k_t4, k4("1.0.0.0", 8))->paths.size(), 1u) << "the kept form stays";
}

// A route with what the show names: a local label of another protocol, the
// AIB preference, a labelled backup path.
std::unique_ptr<fib_upd_route_t> rich()
{
    auto r = route4("1.1.1.1", 32, {"2.2.2.2", "5.5.5.5"});
    r->version = 7;
    r->local_label = 24100;
    // The plain show prints these two bits as words, in a fixed order with the ext_flags one
    // first. The internal form prints them raw, as flags 0x80 and ext-flags 0x40.
    r->flags = fib_store::k_route_label_owner_differs;
    r->ext_flags = fib_store::k_ext_not_preferred_src;
    r->rr_disabled = 1;
    fib_upd_path_t &b = r->paths[1];
    b.flags = fib_store::k_path_backup;
    b.path_id = 2;
    // The count decides how many entries of labels are shown. The first path leaves it at zero and
    // so gets no "labels imposed" line.
    b.nlabels = 2;
    b.labels[0] = 16001;
    b.labels[1] = 16002;
    b.kinds = FIB_UPD_PATH_KIND_LABELLED;
    b.weight = 3;
    r->paths[0].ifhandle = 0x4090;
    return r;
}

// These strings fix the output format, spaces and line ends included, so a change to the show has
// to be made here as well. The last two arguments of show_route ask for the details and for the
// internal values. Each adds lines to the plain form without altering those already there.
TEST(FibStore, ShowFormsByteForByte)
{
    store s(1, 4, 8);
    ASSERT_TRUE(s.update(k_t4, *rich()));
    const fib_store::route *r = s.find(k_t4, k4("1.1.1.1", 32));
    ASSERT_NE(r, nullptr);
    const std::string plain = "1.1.1.1/32, table 0xe0000000, version 7, 2 paths\n"
                              "  local label 24100\n"
                              "  flags: not-preferred-src label-owner-differs\n"
                              "   via 2.2.2.2, ifh 0x4090, weight 0\n"
                              "   via 5.5.5.5, ifh 0x0, weight 3, backup\n"
                              "     labels imposed {16001 16002}\n";
    EXPECT_EQ(fib_store::show_route(1, k_t4, *r, false, false), plain);
    EXPECT_EQ(fib_store::show_route(1, k_t4, *r, true, true),
              "1.1.1.1/32, table 0xe0000000, version 7, 2 paths\n"
              "  local label 24100\n"
              "  flags: not-preferred-src label-owner-differs\n"
              "  attr-id 0x0, traffic-index 0, flow-tag 0, fwd-class 0, qppb 0x0, origin 0\n"
              "  internal: flags 0x80, flags2 0x0, ext-flags 0x40, label-type 0, li-type 0, stats-type 0, "
              "iid-type 0, rr-disabled 1, aft-txn 0x0, updates 1\n"
              "   via 2.2.2.2, ifh 0x4090, weight 0\n"
              "     path-id 0, backup-id 0, nh-table 0xe0000000, recursion-len 0, plain\n"
              "     nhid 0, stats-id 0, grouping-id 0, tunnel-id 0, via-label none\n"
              "     internal: path-flags 0x0, kinds 0x0\n"
              "   via 5.5.5.5, ifh 0x0, weight 3, backup\n"
              "     labels imposed {16001 16002}\n"
              "     path-id 2, backup-id 0, nh-table 0xe0000000, recursion-len 0, labelled\n"
              "     nhid 0, stats-id 0, grouping-id 0, tunnel-id 0, via-label none\n"
              "     internal: path-flags 0x100, kinds 0x1\n");

    // IPv6 addresses in their shortest lower-case form.
    store s6(2, 4, 8);
    // Built by hand because route4 writes IPv4 addresses only. The via label stays zero here,
    // which does not disturb the comparison since the plain form does not print it.
    auto r6 = std::make_unique<fib_upd_route_t>();
    memset(r6.get(), 0, sizeof *r6);
    inet_pton(AF_INET6, "1::1", r6->prefix);
    r6->prefix_len = 128;
    r6->local_label = fib_store::k_no_label;
    r6->npaths = 1;
    // Given in upper case with a leading zero in 0001, so the expected fccc:ccc1:1:e000:: proves
    // that the show formats the bytes itself.
    inet_pton(AF_INET6, "FCCC:CCC1:0001:E000::", r6->paths[0].nexthop);
    ASSERT_TRUE(s6.update(0xe0800000u, *r6));
    key k6{128, {}};
    inet_pton(AF_INET6, "1::1", k6.a);
    EXPECT_EQ(fib_store::show_route(2, 0xe0800000u, *s6.find(0xe0800000u, k6), false, false),
              "1::1/128, table 0xe0800000, version 0, 1 path\n"
              "   via fccc:ccc1:1:e000::, ifh 0x0, weight 0\n");
}

// A path's SID list with its format and segment-list id, and a segment-list
// id alone, as the encoder writes and the decoder reads them.
TEST(FibStore, SegmentListsShowThroughTheDecoder)
{
    // The encoder writes straight into this memory, and the decoder later reads the same bytes. It
    // therefore has to outlive both, while the encoder's own handle can be freed in between.
    std::vector<uint8_t> mem(4096);
    fib_upd_buf_t *b = fib_upd_msg_encode_buffer_init(mem.data(), mem.size(), 1);
    ASSERT_NE(b, nullptr);
    // The deleter hands the route back to the encoder's own free function, also when a failed
    // ASSERT leaves the test early.
    std::unique_ptr<fib_upd_route_t, void (*)(fib_upd_route_t *)> e(fib_upd_msg_encode_route_alloc(),
                                                                     fib_upd_msg_encode_route_free);
    fib_upd_msg_encode_route_init(e.get(), b);
    uint8_t pfx[16] = {1, 1, 1, 1};
    fib_upd_msg_encode_route_set_prefix(e.get(), pfx, 32);
    e->local_label = fib_store::k_no_label;
    struct Case {
        const char *nh;
        int nsids;
        uint32_t fmt, sl_type, sl_id;
        const char *line;
    };
    const Case cases[] = {
        {"2.2.2.2", 1, FIB_UPD_SID_FMT_F3216, FIB_UPD_SL_ID_SRV6, 0x200,
         "     sid-list fmt:f3216, sl-id:0x200, stk:{fccc:ccc1:1:e000::}\n"},
        {"3.3.3.3", 0, 0, FIB_UPD_SL_ID_MPLS, 9, "     sl-id:0x9, type mpls\n"},
        {"4.4.4.4", 2, 1, 0, 0, "     sid-list fmt:1, sl-id:none, stk:{fc00::1, fc00::2}\n"},
    };
    // All three cases become paths of one route, so the show must keep their values apart. An
    // index below zero means that no path could be added, and is checked before it is used.
    for (const Case &c : cases) {
        int k = fib_upd_msg_encode_route_add_path(e.get());
        ASSERT_GE(k, 0);
        fib_upd_path_t *p = &e->paths[k];
        inet_pton(AF_INET, c.nh, p->nexthop);
        p->via_label = fib_store::k_no_label;
        uint8_t sids[2][16];
        inet_pton(AF_INET6, c.nsids == 1 ? "FCCC:CCC1:0001:E000::" : "fc00::1", sids[0]);
        inet_pton(AF_INET6, "fc00::2", sids[1]);
        // With no SIDs the list is left unset, and the second case then shows its segment-list id
        // with a type and no "stk" part.
        if (c.nsids) {
            ASSERT_EQ(fib_upd_msg_encode_path_set_srv6_sids(p, (uint32_t)c.nsids, sids), 0);
            fib_upd_msg_encode_path_set_srv6_sid_format(p, c.fmt);
        }
        // Type 0 stands for no segment-list id in this table. The third case skips the call and is
        // shown as "sl-id:none".
        if (c.sl_type)
            fib_upd_msg_encode_path_set_sl_id(p, c.sl_type, c.sl_id);
    }
    // The route has to be encoded before the buffer is baked, since baking finishes the buffer and
    // returns the length that the decoder is given as its limit.
    ASSERT_EQ(fib_upd_msg_encode_route_encode(e.get()), 0);
    size_t len = fib_upd_msg_encode_buffer_bake_for_fundle(b);
    fib_upd_msg_encode_buffer_free(b);
    plat_cursor cur;
    cursor_init(&cur, mem.data(), len);
    fib_upd_head_t h;
    fib_upd_rec_t rec;
    ASSERT_EQ(fib_upd_msg_decode_head(&cur, &h), 0);
    // No table record was encoded, so the first record after the head is the route itself. That is
    // why the table is passed to update by hand below.
    ASSERT_EQ(fib_upd_msg_decode_next(&cur, &rec), 0);
    auto d = std::make_unique<fib_upd_route_t>();
    ASSERT_EQ(fib_upd_msg_decode_route(&rec, d.get()), 0);
    store s(1, 4, 8);
    ASSERT_TRUE(s.update(k_t4, *d));
    const std::string show = fib_store::show_route(1, k_t4, *s.find(k_t4, k4("1.1.1.1", 32)), true, false);
    for (const Case &c : cases)
        EXPECT_NE(show.find(c.line), std::string::npos) << c.line << " in\n" << show;
    EXPECT_EQ(fib_store::show_route(1, k_t4, *s.find(k_t4, k4("1.1.1.1", 32)), false, false).find("sl-id"),
              std::string::npos)
        << "a detail of the path";
}

// What a path carries in place of out labels, its remote backups and its
// SRv6 endpoint and encapsulation, from the encoder through the decoder to
// the detail show; the route's LI type beside its fields.
TEST(FibStore, VpnValuesRemoteBackupsAndSrv6OperationsShowThroughTheDecoder)
{
    // Each case sets its values through a function, because they need different encoder calls. It
    // is a std::function since some of the lambdas capture the node addresses.
    struct Case {
        const char *what;
        std::function<void(fib_upd_path_t *)> set;
        const char *line; /* the detail line, nullptr: none of these lines */
    };
    uint8_t p4[16] = {10, 0, 0, 80}, q4[16] = {10, 0, 0, 81};
    const Case cases[] = {
        {"a plain path", [](fib_upd_path_t *) {}, nullptr},
        {"a subscriber interface", [](fib_upd_path_t *p) { fib_upd_msg_encode_path_set_subscriber_intf(p, 0x8040); },
         "     subscriber-intf 0x8040\n"},
        {"a layer-2 subscriber cross-connect",
         [](fib_upd_path_t *p) { fib_upd_msg_encode_path_set_l2_subscriber_xcid(p, 0xc0de); },
         "     l2-subscriber-xcid 0xc0de\n"},
        {"a P node alone", [&](fib_upd_path_t *p) { fib_upd_msg_encode_path_set_pnode(p, p4); },
         "     remote backup p-node 10.0.0.80\n"},
        {"P and Q nodes",
         [&](fib_upd_path_t *p) {
             fib_upd_msg_encode_path_set_pnode(p, p4);
             fib_upd_msg_encode_path_set_qnode(p, q4);
         },
         "     remote backup p-node 10.0.0.80, q-node 10.0.0.81\n"},
        {"an SRv6 endpoint with its encapsulation",
         [](fib_upd_path_t *p) {
             fib_upd_msg_encode_path_set_srv6_end_op(p, 63);
             fib_upd_msg_encode_path_set_srv6_local_sid_format(p, FIB_UPD_SID_FMT_F3216);
             fib_upd_msg_encode_path_set_srv6_encap_op(p, 5);
         },
         "     srv6 end-op 63, local-sid fmt:f3216, encap-op 5\n"},
        {"an SRv6 encapsulation alone", [](fib_upd_path_t *p) { fib_upd_msg_encode_path_set_srv6_encap_op(p, 4); },
         "     srv6 encap-op 4\n"},
    };
    // One fragment for each kind of line. A case must show its own line and none of the other
    // kinds, so a value that leaks into the wrong field is caught. The plain path must show none
    // of the four.
    const char *const names[] = {"subscriber-intf", "l2-subscriber-xcid", "remote backup", "srv6 "};
    // Each case gets its own buffer, route and store, so nothing set by an earlier one can appear
    // in its show.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> mem(4096);
        fib_upd_buf_t *b = fib_upd_msg_encode_buffer_init(mem.data(), mem.size(), 1);
        ASSERT_NE(b, nullptr);
        std::unique_ptr<fib_upd_route_t, void (*)(fib_upd_route_t *)> e(fib_upd_msg_encode_route_alloc(),
                                                                         fib_upd_msg_encode_route_free);
        fib_upd_msg_encode_route_init(e.get(), b);
        uint8_t pfx[16] = {1, 1, 1, 1};
        fib_upd_msg_encode_route_set_prefix(e.get(), pfx, 32);
        // The LI type goes with the cases that expect a line, and the plain path gets 0. The check
        // further down then covers both its presence and its absence.
        fib_upd_msg_encode_route_set_li_type(e.get(), c.line ? 18 : 0);
        e->local_label = fib_store::k_no_label;
        int k = fib_upd_msg_encode_route_add_path(e.get());
        ASSERT_GE(k, 0);
        inet_pton(AF_INET, "2.2.2.2", e->paths[k].nexthop);
        e->paths[k].via_label = fib_store::k_no_label;
        c.set(&e->paths[k]);
        ASSERT_EQ(fib_upd_msg_encode_route_encode(e.get()), 0);
        size_t len = fib_upd_msg_encode_buffer_bake_for_fundle(b);
        fib_upd_msg_encode_buffer_free(b);
        plat_cursor cur;
        cursor_init(&cur, mem.data(), len);
        fib_upd_head_t h;
        fib_upd_rec_t rec;
        ASSERT_EQ(fib_upd_msg_decode_head(&cur, &h), 0);
        ASSERT_EQ(fib_upd_msg_decode_next(&cur, &rec), 0);
        auto d = std::make_unique<fib_upd_route_t>();
        ASSERT_EQ(fib_upd_msg_decode_route(&rec, d.get()), 0);
        store s(1, 4, 8);
        ASSERT_TRUE(s.update(k_t4, *d));
        const fib_store::route *r = s.find(k_t4, k4("1.1.1.1", 32));
        ASSERT_NE(r, nullptr);
        const std::string detail = fib_store::show_route(1, k_t4, *r, true, false);
        if (c.line) {
            EXPECT_NE(detail.find(c.line), std::string::npos) << detail;
        }
        for (const char *n : names)
            if (!c.line || std::string(c.line).find(n) == std::string::npos) {
                // For the P node alone, "remote backup" is skipped as expected, and the other
                // three fragments must be missing.
                EXPECT_EQ(detail.find(n), std::string::npos) << n << " in\n" << detail;
            }
        EXPECT_EQ(detail.find("  li-type 18\n") != std::string::npos, c.line != nullptr) << detail;
        // The plain form is the same text in all cases, so none of these values may reach a show
        // without the details option.
        EXPECT_EQ(fib_store::show_route(1, k_t4, *r, false, false),
                  "1.1.1.1/32, table 0xe0000000, version 0, 1 path\n"
                  "   via 2.2.2.2, ifh 0x0, weight 0\n")
            << "details only";
    }
}

// An answer starts with a status digit: 0 and a line end before the show, 1 for something not in
// the table, 2 for a request that cannot be read. The reason follows 1 or 2 on the same line.
TEST(FibStore, RequestsAnswerTheShowOrSayWhy)
{
    store s(1, 4, 8);
    ASSERT_TRUE(s.update(k_t4, *rich()));
    const std::string plain = fib_store::show_route(1, k_t4, *s.find(k_t4, k4("1.1.1.1", 32)), false, false);
    const std::string both = fib_store::show_route(1, k_t4, *s.find(k_t4, k4("1.1.1.1", 32)), true, true);
    // An address without a length means /32, options work in either order, and trailing blanks or
    // line ends are ignored. 0x1ffffffff needs 33 bits and is refused, not cut down to 32. The
    // request with a NUL byte is given its length of 22, as otherwise the string would end after
    // 18 bytes and be a valid request.
    const struct {
        std::string req, want;
    } cases[] = {
        {"0xe0000000 1.1.1.1/32 ", "0\n" + plain},
        {"0xe0000000 1.1.1.1", "0\n" + plain},
        {"3758096384 1.1.1.1/32 di\r\n", "0\n" + both},
        {"0xe0000000 1.1.1.1/32 id", "0\n" + both},
        {"0xe0000000 1.1.1.0/24", "1 1.1.1.0/24 is not in forwarding table 0xe0000000\n"},
        {"0xe0000001 1.1.1.1/32", "1 1.1.1.1/32 is not in forwarding table 0xe0000001\n"},
        {"0xe0000000 1.1.1.1/33", "2 bad prefix 1.1.1.1/33\n"},
        {"0xe0000000 1.1.1.1/", "2 bad prefix 1.1.1.1/\n"},
        {"0xe0000000 1::1/128", "2 bad prefix 1::1/128\n"},
        {"0xe0000000 3.3.3.0/24x", "2 bad prefix 3.3.3.0/24x\n"},
        {"0x1ffffffff 1.1.1.1/32", "2 bad table id 0x1ffffffff\n"},
        {"-1 1.1.1.1/32", "2 bad table id -1\n"},
        {"table 1.1.1.1/32", "2 bad table id table\n"},
        {"0xe0000000 1.1.1.1/32 dx", "2 bad show options dx\n"},
        {"0xe0000000 1.1.1.1/32 d extra", "2 bad request\n"},
        {"0xe0000000", "2 bad request\n"},
        {"", "2 bad request\n"},
        {std::string("0xe0000000 1.1.1.1\0/32", 22), "2 bad request\n"},
        {std::string(fib_store::k_request_max + 1, 'x'), "2 bad request\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fib_store::answer(s, c.req.data(), c.req.size()), c.want) << c.req;
}

// A table's opaque data and attributes: adds replace, deletes erase, a
// rejoin's stale entries go at the table's end of data, the bound refuses,
// and the show lists them byte for byte.
TEST(FibStore, OpaquesAndAttributesAreKeptAndShown)
{
    // The bound of 3 also limits the opaque entries. Type 0 with the four-byte id, type 14 and
    // type 15 fill it. Replacing type 14 needs no new place, so the first refusal is type 16.
    store s(1, 3, 8);
    const uint8_t id[4] = {0, 0, 0x12, 0x34}, key[2] = {7, 9}, data[3] = {1, 2, 3};
    // The last argument is the length of the request text, 18 bytes here and 20 when " d" is
    // added.
    EXPECT_EQ(fib_store::answer(s, "0xe0000000 opaques", 18), "1 no opaque data in forwarding table 0xe0000000\n");
    ASSERT_TRUE(s.update_opaque(k_t4, 0, false, id, 4, data, 3));
    ASSERT_TRUE(s.update_opaque(k_t4, 14, false, key, 2, data, 1));
    ASSERT_TRUE(s.update_opaque(k_t4, 14, false, key, 2, data, 3));  // replaces
    ASSERT_TRUE(s.update_opaque(k_t4, 15, false, key, 2, nullptr, 0));
    EXPECT_FALSE(s.update_opaque(k_t4, 16, false, key, 2, data, 3));  // beyond the bound
    EXPECT_EQ(s.refused(), 1u);
    EXPECT_EQ(fib_store::answer(s, "0xe0000000 opaques", 18),
              "0\nattribute 0x1234, 3 bytes: 010203\nopaque type 14, key 0709, 3 bytes: 010203\n"
              "opaque type 15, key 0709, 0 bytes: \n");
    ASSERT_TRUE(s.update_opaque(k_t4, 15, true, key, 2, nullptr, 0));
    ASSERT_TRUE(s.update_opaque(k_t4, 15, true, key, 2, nullptr, 0));  // already gone
    s.rejoin();
    ASSERT_TRUE(s.update_opaque(k_t4, 14, false, key, 2, data, 2));
    // The return value counts routes only, so it is 0 although an entry was dropped. The type 14
    // entry stays because it was given again after the rejoin, now with two bytes.
    EXPECT_EQ(s.end_of_data(k_t4), 0u);  // no routes dropped; the stale attribute went
    EXPECT_EQ(fib_store::answer(s, "0xe0000000 opaques", 18), "0\nopaque type 14, key 0709, 2 bytes: 0102\n");
    EXPECT_EQ(fib_store::answer(s, "0xe0000000 opaques d", 20), "2 opaques take no show options\n");
}

// The bytes kept are bounded too: an add beyond them is refused (an older
// form of the key goes), and deletes and replacements give room back.
TEST(FibStore, OpaqueBytesAreBounded)
{
    // The fourth argument bounds the opaque bytes, and an entry costs its key plus its data: 2 + 8
    // = 10 for the first. The entry bound of 100 plays no part.
    store s(1, 100, 8, 20);
    const uint8_t k1[2] = {0, 1}, k2[2] = {0, 2}, d[16] = {};
    ASSERT_TRUE(s.update_opaque(k_t4, 14, false, k1, 2, d, 8));   // 10 bytes
    ASSERT_TRUE(s.update_opaque(k_t4, 14, false, k2, 2, d, 8));   // 20
    EXPECT_FALSE(s.update_opaque(k_t4, 15, false, k1, 2, d, 1));  // 23: refused
    ASSERT_TRUE(s.update_opaque(k_t4, 14, false, k2, 2, d, 4));   // replaced: 16
    ASSERT_TRUE(s.update_opaque(k_t4, 15, false, k1, 2, d, 2));   // 20
    EXPECT_FALSE(s.update_opaque(k_t4, 14, false, k1, 2, d, 16)); // would be 28: refused, the old form goes
    EXPECT_EQ(s.refused(), 2u);
    // Ten bytes are left, 6 for type 14 and 4 for type 15. Entries are listed by type before key,
    // so key 0002 of type 14 comes ahead of key 0001 of type 15.
    EXPECT_EQ(fib_store::answer(s, "0xe0000000 opaques", 18),
              "0\nopaque type 14, key 0002, 4 bytes: 00000000\nopaque type 15, key 0001, 2 bytes: 0000\n");
    ASSERT_TRUE(s.update_opaque(k_t4, 15, true, k1, 2, nullptr, 0));
    ASSERT_TRUE(s.update_opaque(k_t4, 14, false, k1, 2, d, 12));  // 6 + 14 = 20
}

// The socket answers one request per connection, and a peer that sends
// nothing does not keep the next one waiting for ever.
TEST(FibStore, SocketAnswersEachConnection)
{
    tessa_test::TempRoot root;
    // Static because serving goes on after serve returns and nothing here ends it, so the store
    // has to outlive the test body.
    static store s(1, 4, 8);
    ASSERT_TRUE(s.update(k_t4, *rich()));
    std::string why;
    ASSERT_TRUE(fib_store::serve(s, fib_store::socket_path(1, 0), &why)) << why;
    std::string host = root.host(fib_store::socket_path(1, 0));
    // One connection for each call: it sends the request if asked to, then reads until the other
    // side closes. The writing side stays open meanwhile, so no end of file tells the server that
    // the request is complete.
    auto ask = [&](const std::string &req, bool send_it) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        memcpy(sa.sun_path, host.c_str(), host.size());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0) << strerror(errno);
        if (send_it) {
            EXPECT_EQ(write(fd, req.data(), req.size()), (ssize_t)req.size());
        }
        std::string out;
        char b[512];
        ssize_t r;
        // An answer may arrive in several pieces, so they are joined until read returns 0 at the
        // close, or fails.
        while ((r = read(fd, b, sizeof b)) > 0)
            out.append(b, (size_t)r);
        close(fd);
        return out;
    };
    // This comes first so that the two requests after it also prove that the server carries on
    // after a silent peer.
    EXPECT_EQ(ask("", false), "2 bad request\n") << "a silent peer is answered after its deadline";
    EXPECT_EQ(ask("0xe0000000 9.9.9.9/32\n", true), "1 9.9.9.9/32 is not in forwarding table 0xe0000000\n");
    // The first 36 characters are the status line and the start of the route line, enough to tell
    // that the show came back. Its full text is compared in the tests above.
    EXPECT_EQ(ask("0xe0000000 1.1.1.1/32\n", true).substr(0, 36), "0\n1.1.1.1/32, table 0xe0000000, vers");
    struct stat st;
    ASSERT_EQ(stat(host.c_str(), &st), 0);
    // The mask leaves the permission bits without the file type. Read and write for the owner
    // alone keep other ordinary users from connecting, as Linux asks for write permission on the
    // socket file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
}  // namespace
