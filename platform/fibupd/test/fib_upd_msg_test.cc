// FIB update messages: what the encoder stores the decoder reads back, and
// what does not fit or is malformed is refused whole.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <iterator>
#include <string>
#include <vector>

#include "fib_upd_msg_encode.h"

namespace {
// A message buffer together with the memory it is written into. mem is declared before b, so it
// exists when the init call takes its address, and it is destroyed only after the destructor has
// released the handle. The 2 is the address family that RouteAndTableRoundTrip reads back from the
// head. Pass a Buf by reference: a copy would hold the same handle and release it a second time.
struct Buf {
    std::vector<uint8_t> mem;
    fib_upd_buf_t *b;
    explicit Buf(size_t n) : mem(n), b(fib_upd_msg_encode_buffer_init(mem.data(), n, 2)) {}
    ~Buf() { fib_upd_msg_encode_buffer_free(b); }
};

// Builds a route bound to b with n paths and returns it unencoded; the caller releases it with
// fib_upd_msg_encode_route_free. The values follow from the path's index, so a decoded path tells
// which one it was: path 2 has weight 3, a next hop ending in 2, AFT VRF 2 and the two labels
// 16002 and 24000.
fib_upd_route_t *route_with_paths(fib_upd_buf_t *b, int n)
{
    fib_upd_route_t *r = fib_upd_msg_encode_route_alloc();
    // Init ties the route to its buffer; the encode call later takes the route alone and writes to
    // the buffer named here.
    fib_upd_msg_encode_route_init(r, b);
    uint8_t pfx[16] = {0x20, 0x01, 0x0d, 0xb8};
    fib_upd_msg_encode_route_set_prefix(r, pfx, 48);
    fib_upd_msg_encode_route_set_version(r, 0x1122334455667788ull);
    fib_upd_msg_encode_route_add_flags(r, 0x800);
    fib_upd_msg_encode_route_add_ext_flags(r, 0x40);
    for (int i = 0; i < n; i++) {
        int k = fib_upd_msg_encode_route_add_path(r);
        r->paths[k].weight = (uint32_t)i + 1;
        r->paths[k].nexthop[15] = (uint8_t)i;
        r->paths[k].via_aft_vrf = (uint32_t)i;
        r->paths[k].via_aft_type = 2;
        // Type and id are non-zero even for path 0, whose VRF is 0, so each path built here has an
        // AFT next hop to encode.
        r->paths[k].via_aft_id = 0x1122334455660000ull + (uint64_t)i;
        uint32_t labels[2] = {16000u + (uint32_t)i, 24000};
        // The label count runs 0, 1, 2, 0 and so on. The check is an EXPECT because a failing
        // ASSERT returns without a value, which a function that returns the route cannot do.
        EXPECT_EQ(fib_upd_msg_encode_path_set_labels(&r->paths[k], (uint32_t)(i % 3), labels), 0);
    }
    return r;
}

// Paths of FIB_UPD_PATH_FIXED bytes each: no labels, no AFT next hop.
void plain_paths(fib_upd_route_t *r)
{
    // Weights and next hop addresses stay as they were. Call this before sizing or encoding the
    // route, since tests that compute a record's length from the FIXED constants depend on it.
    for (uint16_t i = 0; i < r->npaths; i++) {
        r->paths[i].nlabels = 0;
        r->paths[i].via_aft_vrf = r->paths[i].via_aft_type = 0;
        r->paths[i].via_aft_id = 0;
    }
}
}  // namespace

// Encodes a table record and a route into one buffer, then walks the baked bytes by hand with a
// cursor: head first, then one record per decode_next call. The records must be read in the order
// they were written, and each is passed to the decoder of its own type.
TEST(FibUpd, RouteAndTableRoundTrip)
{
    Buf x(4096);
    ASSERT_TRUE(x.b);
    ASSERT_EQ(fib_upd_msg_encode_table(x.b, 0xe0800000u, 0), 0);
    fib_upd_route_t *r = route_with_paths(x.b, 4);
    // Each optional field goes on one path only, with the others left at 0, so a value that strays
    // to a neighbouring path during decoding shows up in the loop below.
    r->paths[1].tunnel_id = 0x77;
    r->paths[2].recursion_len = 3;
    r->paths[3].stats_id = 9;
    r->paths[3].grouping_id = 5;
    ASSERT_EQ(fib_upd_msg_encode_route_encode(r), 0);
    // The flag belongs to the head, not to a record, so it can be added after the route is
    // encoded, as long as the buffer has not been baked.
    fib_upd_msg_encode_buffer_add_global_flag(x.b, FIB_UPD_GFLAG_EOD);
    // Baking finishes the message and gives its length. Decoding is bounded by that length and not
    // by the 4096 bytes of mem, whose rest holds no records.
    size_t len = fib_upd_msg_encode_buffer_bake_for_fundle(x.b);
    ASSERT_EQ(fib_upd_msg_decode_check(x.mem.data(), len), 0);

    plat_cursor c;
    cursor_init(&c, x.mem.data(), len);
    fib_upd_head_t h;
    ASSERT_EQ(fib_upd_msg_decode_head(&c, &h), 0);
    EXPECT_EQ(h.afi, 2u);
    EXPECT_EQ(h.gflags, FIB_UPD_GFLAG_EOD);
    // The table record counts like the route does: one table and one route make 2.
    EXPECT_EQ(h.count, 2u);
    fib_upd_rec_t rec;
    ASSERT_EQ(fib_upd_msg_decode_next(&c, &rec), 0);
    uint32_t t, f;
    ASSERT_EQ(fib_upd_msg_decode_table(&rec, &t, &f), 0);
    EXPECT_EQ(t, 0xe0800000u);
    ASSERT_EQ(fib_upd_msg_decode_next(&c, &rec), 0);
    fib_upd_route_t *d = fib_upd_msg_encode_route_alloc();
    ASSERT_EQ(fib_upd_msg_decode_route(&rec, d), 0);
    EXPECT_EQ(d->prefix_len, 48);
    EXPECT_EQ(memcmp(d->prefix, r->prefix, 16), 0);
    EXPECT_EQ(d->version, r->version);
    EXPECT_EQ(d->flags, 0x800u);
    EXPECT_EQ(d->ext_flags, 0x40u);
    ASSERT_EQ(d->npaths, 4);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(d->paths[i].weight, (uint32_t)i + 1);
        EXPECT_EQ(d->paths[i].nlabels, i % 3);
        // The first label is looked at only when there is one, as entries beyond nlabels are not
        // part of the result. Path 1 gives 16001, path 2 gives 16002, and paths 0 and 3 compare 0
        // with 0.
        EXPECT_EQ(d->paths[i].nlabels ? d->paths[i].labels[0] : 0, i % 3 ? 16000u + (uint32_t)i : 0u);
        EXPECT_EQ(!!(d->paths[i].kinds & FIB_UPD_PATH_KIND_LABELLED), i % 3 != 0);
        EXPECT_EQ(d->paths[i].via_aft_vrf, (uint32_t)i);
        EXPECT_EQ(d->paths[i].via_aft_type, 2u);
        EXPECT_EQ(d->paths[i].via_aft_id, 0x1122334455660000ull + (uint64_t)i);
        EXPECT_EQ(d->paths[i].tunnel_id, i == 1 ? 0x77u : 0u);
        EXPECT_EQ(d->paths[i].recursion_len, i == 2 ? 3u : 0u);
        EXPECT_EQ(d->paths[i].stats_id, i == 3 ? 9u : 0u);
        EXPECT_EQ(d->paths[i].grouping_id, i == 3 ? 5u : 0u);
        EXPECT_EQ(d->paths[i].sec, 0) << "sections of the fields alone are not the path's attribute chain";
    }
    // The walk ends with 1, which is neither a record (0) nor an error; nothing may be left behind
    // the route.
    EXPECT_EQ(fib_upd_msg_decode_next(&c, &rec), 1);
    fib_upd_msg_encode_route_free(d);
    fib_upd_msg_encode_route_free(r);
}

// Sets the route's small fields through their setters and checks them twice: as the decoder
// returns them, and as raw bytes at fixed offsets. The second check catches an encoder and a
// decoder that agree with each other but have both moved away from the layout.
TEST(FibUpd, RouteFieldsOfTheirSettersRoundTrip)
{
    struct Case {
        const char *what;
        uint8_t stats, rr, iid, origin;
        uint64_t txn;
    };
    const Case cases[] = {
        {"all unset", 0, 0, 0, 0, 0},
        {"accounted, round-robin disabled", 2, 1, 0, 0, 0},
        {"large SID stack IID", 1, 0, 1, 0, 0},
        {"layer-2 IID types", 0, 0, 3, 0, 0},
        {"origin code and a full transaction id", 0, 0, 0, 25, 0xfedcba9876543210ull},
        {"every byte at its limit", 0xff, 0xff, 0xff, 0xff, ~0ull},
    };
    for (const Case &c : cases) {
        Buf x(1024);
        fib_upd_route_t *r = route_with_paths(x.b, 1);
        fib_upd_msg_encode_route_set_stats_type(r, c.stats);
        fib_upd_msg_encode_route_set_rr_disabled(r, c.rr);
        fib_upd_msg_encode_route_set_iid_type(r, c.iid);
        fib_upd_msg_encode_route_set_origin(r, c.origin);
        fib_upd_msg_encode_route_set_aft_txn_id(r, c.txn);
        // Set in each case to a non-zero pattern, so a write to the IID type that spills into the
        // adjacent bytes, or the reverse, changes one of the two values read back.
        r->qppb = 0xc805;  // the neighbours of the IID type in the layout
        ASSERT_EQ(fib_upd_msg_encode_route_encode(r), 0) << c.what;
        fib_upd_msg_encode_route_free(r);
        size_t len = fib_upd_msg_encode_buffer_bake_for_fundle(x.b);
        ASSERT_EQ(fib_upd_msg_decode_check(x.mem.data(), len), 0) << c.what;
        plat_cursor cur;
        cursor_init(&cur, x.mem.data(), len);
        fib_upd_head_t h;
        fib_upd_rec_t rec;
        // One static record serves all the cases and is not cleared between them, so a field that
        // the decoder skipped would still show the value of the case before.
        static fib_upd_route_t d;
        ASSERT_EQ(fib_upd_msg_decode_head(&cur, &h), 0);
        ASSERT_EQ(fib_upd_msg_decode_next(&cur, &rec), 0);
        ASSERT_EQ(fib_upd_msg_decode_route(&rec, &d), 0) << c.what;
        EXPECT_EQ(d.stats_type, c.stats) << c.what;
        EXPECT_EQ(d.rr_disabled, c.rr) << c.what;
        EXPECT_EQ(d.iid_type, c.iid) << c.what;
        EXPECT_EQ(d.origin, c.origin) << c.what;
        EXPECT_EQ(d.aft_txn_id, c.txn) << c.what;
        EXPECT_EQ(d.qppb, 0xc805) << c.what;
        EXPECT_EQ(d.npaths, 1) << c.what;
        // The layout's bytes, read against the header's description.
        const uint8_t *b = x.mem.data() + FIB_UPD_HEAD_LEN + FIB_UPD_REC_HEAD_LEN;
        // b points at the route's body. The route is the first record here, so only the head and
        // one record head lie in front of it.
        EXPECT_EQ(b[53], c.origin) << c.what;
        EXPECT_EQ(b[55], c.stats) << c.what;
        EXPECT_EQ(b[58], c.iid) << c.what;
        // A transaction id of 0 takes no section at all, and the decoder then reports 0. Only a
        // non-zero id sets the bit in byte 59 and adds its eight bytes.
        EXPECT_EQ(b[59], c.txn ? FIB_UPD_ROUTE_SEC_AFT_TXN : 0u) << c.what;
        if (c.txn) {  // its section, the first after the fixed part here
            // The id is stored with its highest byte first: 0xfedcba9876543210 puts 0xfe at the
            // section's start and 0x10 seven bytes later.
            EXPECT_EQ(b[FIB_UPD_ROUTE_FIXED], (uint8_t)(c.txn >> 56)) << c.what;
            EXPECT_EQ(b[FIB_UPD_ROUTE_FIXED + 7], (uint8_t)c.txn) << c.what;
        }
    }
}

namespace {
// The one route record of a baked buffer, decoded (into static memory).
const fib_upd_route_t *decode_one(Buf &x, int *rc)
{
    // Baking happens in here, so callers encode their route and pass the buffer on unbaked.
    size_t len = fib_upd_msg_encode_buffer_bake_for_fundle(x.b);
    *rc = fib_upd_msg_decode_check(x.mem.data(), len);
    plat_cursor cur;
    cursor_init(&cur, x.mem.data(), len);
    fib_upd_head_t h;
    fib_upd_rec_t rec;
    // The result lives until the next call, which overwrites it through the same pointer. Compare
    // or copy what is needed from one buffer before decoding another.
    static fib_upd_route_t d;
    // The non-zero fill makes an omission visible: a field the decoder does not write reads as
    // 0xa5 bytes instead of a plausible 0. When rc is not 0 the record may still hold this fill,
    // so callers assert rc before they look at it.
    memset(&d, 0xa5, sizeof d);
    if (fib_upd_msg_decode_head(&cur, &h) != 0 || fib_upd_msg_decode_next(&cur, &rec) != 0 ||
        fib_upd_msg_decode_route(&rec, &d) != 0)
        *rc = -1;
    // rc is 0 only when the whole buffer passed the check and the head, the first record and its
    // route all decoded as well. A first record of another type also ends in -1.
    return &d;
}
}  // namespace

// Encapsulation ids of the route and of each path: a section of their own
// only when one is set, each id passed as it is (sentinels too).
TEST(FibUpd, EncapIdsRoundTripInSectionsOfTheirOwn)
{
    struct Case {
        const char *what;
        int64_t prefix, pl, path0, path1;
        size_t extra; /* bytes beyond the record without ids */
    };
    const Case cases[] = {
        {"none anywhere", -2, -2, -2, -2, 0},
        {"prefix and path-list ids", 0x100, 0x101, -2, -2, 16},
        {"only the path list, not programmed", -2, -3, -2, -2, 16},
        {"one path's id", -2, -2, 0x7fff0000aaaa5555, -2, 8},
        {"all set, an invalid one among them", 1, -1, 2, 3, 32},
    };
    // Holds the record's size without ids. It is taken from the first case, which therefore has to
    // stay the one with nothing set; the later cases are measured against it.
    size_t plain = 0;
    for (const Case &c : cases) {
        Buf x(4096);
        fib_upd_route_t *r = route_with_paths(x.b, 2);
        fib_upd_msg_encode_route_set_prefix_encap_id(r, c.prefix);
        fib_upd_msg_encode_route_set_pl_encap_id(r, c.pl);
        fib_upd_msg_encode_path_set_encap_id(&r->paths[0], c.path0);
        // Here -2 means that no id is set and is the only value that takes no space. -1 and -3 are
        // stored like real ids and must come back unchanged.
        fib_upd_msg_encode_path_set_encap_id(&r->paths[1], c.path1);
        ASSERT_EQ(fib_upd_msg_encode_route_encode(r), 0) << c.what;
        size_t size = fib_upd_msg_encode_route_size(r);
        if (!plain)
            plain = size;
        // The route's two ids share a section of 16 bytes, written whole even if only one is set,
        // while each path's id takes 8. With everything set that makes 16 + 8 + 8 = 32.
        EXPECT_EQ(size, plain + c.extra) << c.what;
        fib_upd_msg_encode_route_free(r);
        int rc = 0;
        const fib_upd_route_t *d = decode_one(x, &rc);
        ASSERT_EQ(rc, 0) << c.what;
        EXPECT_EQ(d->prefix_encap_id, c.prefix) << c.what;
        EXPECT_EQ(d->pl_encap_id, c.pl) << c.what;
        ASSERT_EQ(d->npaths, 2) << c.what;
        EXPECT_EQ(d->paths[0].encap_id, c.path0) << c.what;
        EXPECT_EQ(d->paths[1].encap_id, c.path1) << c.what;
        // The second path starts right after whatever sections the first one has. Its weight is
        // correct only if the decoder stepped over exactly the bytes that were encoded.
        EXPECT_EQ(d->paths[1].weight, 2u) << c.what << ": the next path after the section";
        const uint8_t *b = x.mem.data() + FIB_UPD_HEAD_LEN + FIB_UPD_REC_HEAD_LEN;
        // Byte 59 has the route's own section bits. Ids of paths must not show here, so the case
        // with only a path's id expects 0, and no transaction id is set that could add its bit.
        EXPECT_EQ(b[59], c.prefix != -2 || c.pl != -2 ? FIB_UPD_ROUTE_SEC_ENCAP_IDS : 0u) << c.what;
    }
}

// Each part of a path's attribute chain in its section, alone and all
// together, and a plain path after it; limits refuse without setting.
TEST(FibUpd, PathAttributeSectionsRoundTrip)
{
    // The rows differ in their second byte, so SIDs decoded in the wrong order fail the
    // comparison.
    uint8_t sids[3][16] = {{0xfc, 1}, {0xfc, 2}, {0xfc, 3}};
    uint8_t via[16] = {0xfc, 0, 0, 9};
    struct Case {
        const char *what;
        uint16_t sec;
        size_t bytes;
    };
    const Case cases[] = {
        {"NNH", FIB_UPD_PATH_SEC_NNH, 4 + 2 * 8},
        {"SRv6 SIDs", FIB_UPD_PATH_SEC_SRV6_SIDS, 8 + 3 * 16},
        {"pseudowire", FIB_UPD_PATH_SEC_PW, 16},
        {"via SRv6 SID", FIB_UPD_PATH_SEC_VIA_SID, 20},
        {"tunnel", FIB_UPD_PATH_SEC_TUNNEL, 20},
        {"segment-list id", FIB_UPD_PATH_SEC_SL_ID, 8},
        {"subscriber interface", FIB_UPD_PATH_SEC_SUBSCRIBER, 4},
        {"layer-2 subscriber cross-connect id", FIB_UPD_PATH_SEC_L2_XCID, 4},
        {"P node", FIB_UPD_PATH_SEC_PNODE, 16},
        {"P and Q nodes", FIB_UPD_PATH_SEC_PNODE | FIB_UPD_PATH_SEC_QNODE, 32},
        {"SRv6 end operation and local SID format", FIB_UPD_PATH_SEC_SRV6_END, 8},
        {"SRv6 encapsulation operation", FIB_UPD_PATH_SEC_SRV6_ENCAP, 4},
        {"all of them", FIB_UPD_PATH_SEC_ALL & ~FIB_UPD_PATH_SEC_FROM_FIELDS,
         4 + 16 + 8 + 48 + 16 + 20 + 20 + 8 + 4 + 4 + 16 + 16 + 8 + 4},
    };
    uint8_t pnode[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x50};
    uint8_t qnode[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x51};
    // Each on a path with an AFT next hop and labels, then on a path with
    // nothing else (sized and written apart from the others).
    const size_t ncases = std::size(cases);
    // The first pass over the table uses the paths as built, the second the stripped ones. With 13
    // cases, k = 13 is the first case again, now on a plain path.
    for (size_t k = 0; k < 2 * ncases; k++) {
        const Case &c = cases[k % ncases];
        const bool bare = k >= ncases;
        const std::string what = std::string(c.what) + (bare ? ", on a plain path" : "");
        Buf x(4096);
        fib_upd_route_t *r = route_with_paths(x.b, 2);
        if (bare)
            plain_paths(r);
        // Measured after plain_paths and before any attribute is set, so the growth checked later
        // is the attribute sections' alone in both passes. With all of them set it comes to 192
        // bytes.
        size_t plain = fib_upd_msg_encode_route_size(r);
        fib_upd_path_t *p = &r->paths[0];
        if (c.sec & FIB_UPD_PATH_SEC_NNH) {
            // Two entries of different type give the 4 + 2 * 8 bytes of the table: a 4-byte start
            // of the section and 8 bytes an entry.
            ASSERT_EQ(fib_upd_msg_encode_path_add_nnh(p, FIB_UPD_NNH_ADDR, 0x0a000001), 0);
            ASSERT_EQ(fib_upd_msg_encode_path_add_nnh(p, FIB_UPD_NNH_IFINDEX, 12), 0);
        }
        if (c.sec & FIB_UPD_PATH_SEC_SRV6_SIDS) {
            ASSERT_EQ(fib_upd_msg_encode_path_set_srv6_sids(p, 3, sids), 0);
            // The format travels inside the SID section's first 8 bytes and has no section bit of
            // its own.
            fib_upd_msg_encode_path_set_srv6_sid_format(p, FIB_UPD_SID_FMT_F3216);
        }
        if (c.sec & FIB_UPD_PATH_SEC_PW)
            fib_upd_msg_encode_path_set_pw(p, 0x44, 501, 7, 9);
        if (c.sec & FIB_UPD_PATH_SEC_VIA_SID)
            fib_upd_msg_encode_path_set_via_srv6_sid(p, via, 48);
        if (c.sec & FIB_UPD_PATH_SEC_TUNNEL)
            fib_upd_msg_encode_path_set_tunnel(p, FIB_UPD_TUNNEL_FLAG_EVNI, 0xabcdef, 0x100000099ull, 3);
        if (c.sec & FIB_UPD_PATH_SEC_SL_ID)
            fib_upd_msg_encode_path_set_sl_id(p, FIB_UPD_SL_ID_MPLS, 0x777);
        if (c.sec & FIB_UPD_PATH_SEC_SUBSCRIBER)
            fib_upd_msg_encode_path_set_subscriber_intf(p, 0x8040);
        if (c.sec & FIB_UPD_PATH_SEC_L2_XCID)
            fib_upd_msg_encode_path_set_l2_subscriber_xcid(p, 0xc0de);
        if (c.sec & FIB_UPD_PATH_SEC_PNODE)
            fib_upd_msg_encode_path_set_pnode(p, pnode);
        if (c.sec & FIB_UPD_PATH_SEC_QNODE)
            fib_upd_msg_encode_path_set_qnode(p, qnode);
        if (c.sec & FIB_UPD_PATH_SEC_SRV6_END) {
            // The end operation and the local SID format share one section of 8 bytes, so setting
            // both still adds a single bit to sec.
            fib_upd_msg_encode_path_set_srv6_end_op(p, 63);
            fib_upd_msg_encode_path_set_srv6_local_sid_format(p, FIB_UPD_SID_FMT_F3216);
        }
        if (c.sec & FIB_UPD_PATH_SEC_SRV6_ENCAP)
            fib_upd_msg_encode_path_set_srv6_encap_op(p, 5);
        EXPECT_EQ(fib_upd_msg_encode_route_size(r), plain + c.bytes) << what;
        ASSERT_EQ(fib_upd_msg_encode_route_encode(r), 0) << what;
        fib_upd_msg_encode_route_free(r);
        int rc = 0;
        const fib_upd_route_t *d = decode_one(x, &rc);
        ASSERT_EQ(rc, 0) << what;
        const fib_upd_path_t &q = d->paths[0];
        // An exact comparison, so a bit too many fails as well as a missing one. Sections that
        // come from plain fields, such as the AFT next hop of the first pass, are not reported in
        // sec, which is why the case with everything masks them out.
        EXPECT_EQ(q.sec, c.sec) << what;
        if (c.sec & FIB_UPD_PATH_SEC_NNH) {
            ASSERT_EQ(q.nnnh, 2) << what;
            EXPECT_EQ(q.nnh[0].type, FIB_UPD_NNH_ADDR);
            EXPECT_EQ(q.nnh[0].value, 0x0a000001u);
            EXPECT_EQ(q.nnh[1].value, 12u);
            EXPECT_TRUE(q.kinds & FIB_UPD_PATH_KIND_NNH);
        }
        if (c.sec & FIB_UPD_PATH_SEC_SRV6_SIDS) {
            ASSERT_EQ(q.nsids, 3) << what;
            EXPECT_EQ(q.sid_fmt, FIB_UPD_SID_FMT_F3216) << what;
            EXPECT_EQ(memcmp(q.sids, sids, sizeof sids), 0) << what;
        }
        if (c.sec & FIB_UPD_PATH_SEC_PW) {
            EXPECT_EQ(q.pw_ac_ifh, 0x44u);
            EXPECT_EQ(q.pw_xconnect_id, 501u);
            EXPECT_EQ(q.pw_shg_id, 7u);
            EXPECT_EQ(q.pw_bridge_id, 9u);
        }
        if (c.sec & FIB_UPD_PATH_SEC_VIA_SID) {
            EXPECT_EQ(memcmp(q.via_sid, via, 16), 0);
            EXPECT_EQ(q.via_sid_rec_len, 48u);
        }
        if (c.sec & FIB_UPD_PATH_SEC_TUNNEL) {
            EXPECT_EQ(q.tunnel_flags, FIB_UPD_TUNNEL_FLAG_EVNI);
            EXPECT_EQ(q.evni, 0xabcdefu);
            EXPECT_EQ(q.rtep_id, 0x100000099ull);
            EXPECT_EQ(q.tunnel_type, 3);
        }
        if (c.sec & FIB_UPD_PATH_SEC_SL_ID) {
            EXPECT_EQ(q.sl_id_type, FIB_UPD_SL_ID_MPLS);
            EXPECT_EQ(q.sl_id, 0x777u);
        }
        // An attribute that was not sent must read as 0. decode_one filled the record with 0xa5
        // beforehand, so these checks hold only if the decoder clears what is absent.
        EXPECT_EQ(q.subscriber_ifh, c.sec & FIB_UPD_PATH_SEC_SUBSCRIBER ? 0x8040u : 0u) << what;
        EXPECT_EQ(q.l2_xconnect_id, c.sec & FIB_UPD_PATH_SEC_L2_XCID ? 0xc0deu : 0u) << what;
        EXPECT_EQ(q.pnode[15], c.sec & FIB_UPD_PATH_SEC_PNODE ? 0x50 : 0) << what;
        EXPECT_EQ(q.qnode[15], c.sec & FIB_UPD_PATH_SEC_QNODE ? 0x51 : 0) << what;
        if (c.sec & FIB_UPD_PATH_SEC_PNODE) {
            EXPECT_EQ(memcmp(q.pnode, pnode, 16), 0) << what;
        }
        EXPECT_EQ(q.srv6_end_op, c.sec & FIB_UPD_PATH_SEC_SRV6_END ? 63u : 0u) << what;
        EXPECT_EQ(q.srv6_local_sid_fmt, c.sec & FIB_UPD_PATH_SEC_SRV6_END ? FIB_UPD_SID_FMT_F3216 : 0u) << what;
        EXPECT_EQ(q.srv6_encap_op, c.sec & FIB_UPD_PATH_SEC_SRV6_ENCAP ? 5u : 0u) << what;
        // None of these is forwarding's record-only SRv6 mark by itself.
        if (!(c.sec & (FIB_UPD_PATH_SEC_SRV6_SIDS | FIB_UPD_PATH_SEC_VIA_SID))) {
            // The segment-list id fits in with this because the test sets it with the MPLS type;
            // with the SRv6 type it would set the mark.
            EXPECT_FALSE(q.kinds & FIB_UPD_PATH_KIND_SRV6) << what;
        }
        EXPECT_EQ(d->paths[1].sec, 0) << what;
        EXPECT_EQ(d->paths[1].weight, 2u) << what << ": the next path after the sections";
    }
    // The setters work on a path that belongs to no route, which is enough for testing their
    // limits. Zero-initialising it makes both counts start at 0.
    fib_upd_path_t p{};
    for (uint32_t i = 0; i < FIB_UPD_MAX_NNH; i++)
        ASSERT_EQ(fib_upd_msg_encode_path_add_nnh(&p, FIB_UPD_NNH_IFINDEX, i), 0);
    // The refused entry must leave the count at the limit, so the entries already added stay
    // usable.
    EXPECT_EQ(fib_upd_msg_encode_path_add_nnh(&p, FIB_UPD_NNH_IFINDEX, 99), -1);
    EXPECT_EQ(p.nnnh, FIB_UPD_MAX_NNH);
    // One row more than a path holds, so the array really has as many SIDs as the refused call
    // claims.
    uint8_t many[FIB_UPD_MAX_SIDS + 1][16] = {};
    EXPECT_EQ(fib_upd_msg_encode_path_set_srv6_sids(&p, FIB_UPD_MAX_SIDS + 1, many), -1);
    // The setter refuses before it changes anything: the count is still 0, not cut down to the
    // maximum.
    EXPECT_EQ(p.nsids, 0);
}

// A record decoded into again keeps nothing of the path before it.
TEST(FibUpd, RecordDecodedAgainKeepsNoEarlierAttributes)
{
    Buf x(4096), y(4096);
    fib_upd_route_t *r = route_with_paths(x.b, 1);
    uint8_t via[16] = {0xfc};
    // x gets a path with non-zero attributes of many kinds, y a path with none. The two are
    // encoded in separate buffers so that one can be decoded after the other.
    fib_upd_msg_encode_path_set_pw(&r->paths[0], 1, 2, 3, 4);
    fib_upd_msg_encode_path_set_via_srv6_sid(&r->paths[0], via, 48);
    fib_upd_msg_encode_path_set_tunnel(&r->paths[0], FIB_UPD_TUNNEL_FLAG_EVNI, 5, 6, 7);
    fib_upd_msg_encode_path_set_sl_id(&r->paths[0], FIB_UPD_SL_ID_SRV6, 8);
    uint8_t one[1][16] = {{0xfc}};
    fib_upd_msg_encode_path_set_srv6_sids(&r->paths[0], 1, one);
    fib_upd_msg_encode_path_set_srv6_sid_format(&r->paths[0], FIB_UPD_SID_FMT_F3216);
    fib_upd_msg_encode_path_set_subscriber_intf(&r->paths[0], 9);
    fib_upd_msg_encode_path_set_l2_subscriber_xcid(&r->paths[0], 10);
    fib_upd_msg_encode_path_set_pnode(&r->paths[0], via);
    fib_upd_msg_encode_path_set_qnode(&r->paths[0], via);
    fib_upd_msg_encode_path_set_srv6_end_op(&r->paths[0], 42);
    fib_upd_msg_encode_path_set_srv6_local_sid_format(&r->paths[0], 2);
    fib_upd_msg_encode_path_set_srv6_encap_op(&r->paths[0], 4);
    ASSERT_EQ(fib_upd_msg_encode_route_encode(r), 0);
    fib_upd_msg_encode_route_free(r);
    r = route_with_paths(y.b, 1);
    ASSERT_EQ(fib_upd_msg_encode_route_encode(r), 0);
    fib_upd_msg_encode_route_free(r);
    int rc = 0;
    const fib_upd_route_t *d = decode_one(x, &rc);
    ASSERT_EQ(rc, 0);
    // Makes sure the first decode did fill the record with attributes; otherwise the zeros
    // expected below would say little.
    ASSERT_EQ(d->paths[0].sl_id, 8u);
    ASSERT_EQ(d->paths[0].sid_fmt, FIB_UPD_SID_FMT_F3216);
    // decode_one fills the record anew before decoding, so an attribute that the decoder leaves
    // alone shows up below as 0xa5 bytes, not as the value that came from x.
    d = decode_one(y, &rc);  // the same record
    ASSERT_EQ(rc, 0);
    const fib_upd_path_t &q = d->paths[0];
    EXPECT_EQ(q.sec, 0);
    // The values are joined with a bitwise or, which gives 0 only when each of them is 0. If one
    // of these lines fails, look at its fields one by one.
    EXPECT_EQ(q.pw_ac_ifh | q.pw_xconnect_id | q.pw_shg_id | q.pw_bridge_id, 0u);
    EXPECT_EQ(q.via_sid[0] | q.via_sid_rec_len, 0u);
    EXPECT_EQ(q.tunnel_flags | q.evni | q.tunnel_type | q.sl_id_type | q.sl_id | q.sid_fmt | q.nsids, 0u);
    EXPECT_EQ(q.rtep_id, 0u);
    EXPECT_EQ(q.subscriber_ifh | q.l2_xconnect_id | q.pnode[0] | q.qnode[0], 0u);
    EXPECT_EQ(q.srv6_end_op | q.srv6_local_sid_fmt | q.srv6_encap_op, 0u);
}

// A route handle serves one route after another: a path added anew holds
// nothing of the path that was there before, though its label, NNH and SID
// entries are left as they were beyond their counts.
TEST(FibUpd, PathAddedToAReusedHandleHoldsNothingOfTheLastRoute)
{
    Buf x(4096), y(4096);
    fib_upd_route_t *r = route_with_paths(x.b, 2);
    fib_upd_path_t *p = &r->paths[1];
    uint8_t via[16] = {0xfc}, two[2][16] = {{0xfc, 1}, {0xfc, 2}};
    // Path 1 is loaded because the second route uses that slot again. Its sections, formats and
    // encapsulation id are what could leak into the new path.
    ASSERT_EQ(fib_upd_msg_encode_path_add_nnh(p, FIB_UPD_NNH_ADDR, 7), 0);
    ASSERT_EQ(fib_upd_msg_encode_path_set_srv6_sids(p, 2, two), 0);
    fib_upd_msg_encode_path_set_srv6_sid_format(p, FIB_UPD_SID_FMT_F3216);
    fib_upd_msg_encode_path_set_pw(p, 1, 2, 3, 4);
    fib_upd_msg_encode_path_set_tunnel(p, FIB_UPD_TUNNEL_FLAG_EVNI, 5, 6, 7);
    fib_upd_msg_encode_path_set_pnode(p, via);
    fib_upd_msg_encode_path_set_srv6_local_sid_format(p, 2);
    fib_upd_msg_encode_path_set_encap_id(p, 0x1234);
    ASSERT_EQ(fib_upd_msg_encode_route_encode(r), 0);
    // The same handle again: one path with a SID and an end operation only.
    fib_upd_msg_encode_route_init(r, y.b);
    uint8_t pfx[16] = {10, 1};
    fib_upd_msg_encode_route_set_prefix(r, pfx, 16);
    // The indexes start at 0 again, so init has emptied the path list while the storage behind it
    // is kept.
    ASSERT_EQ(fib_upd_msg_encode_route_add_path(r), 0);
    ASSERT_EQ(fib_upd_msg_encode_route_add_path(r), 1);
    // Only one SID this time where the slot held two, and no format is given: the old count and
    // the old format must both be gone.
    ASSERT_EQ(fib_upd_msg_encode_path_set_srv6_sids(&r->paths[1], 1, two), 0);
    fib_upd_msg_encode_path_set_srv6_end_op(&r->paths[1], 42);
    ASSERT_EQ(fib_upd_msg_encode_route_encode(r), 0);
    fib_upd_msg_encode_route_free(r);
    int rc = 0;
    const fib_upd_route_t *d = decode_one(y, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(d->npaths, 2);
    const fib_upd_path_t &a = d->paths[0], &q = d->paths[1];
    EXPECT_EQ(a.sec, 0);
    EXPECT_EQ(a.weight | a.nexthop[15] | a.via_aft_vrf | a.via_aft_type | a.nlabels, 0u);
    EXPECT_EQ(a.via_aft_id, 0u);
    // An unset encapsulation id is -2 and not 0, so adding a path has to store that value; zeroing
    // the path would not do.
    EXPECT_EQ(a.encap_id, -2);
    // The bits of the NNH, pseudowire, tunnel and P node sections set for the first route would
    // appear here if adding the path had not cleared them.
    EXPECT_EQ(q.sec, FIB_UPD_PATH_SEC_SRV6_SIDS | FIB_UPD_PATH_SEC_SRV6_END);
    EXPECT_EQ(q.nsids, 1);
    EXPECT_EQ(q.sids[0][1], 1);
    EXPECT_EQ(q.sid_fmt | q.srv6_local_sid_fmt | q.nnnh | q.nlabels, 0u);
    EXPECT_EQ(q.srv6_end_op, 42u);
    EXPECT_EQ(q.encap_id, -2);
}

// Counts of a path's sections beyond what a path holds are refused.
TEST(FibUpd, DecoderRefusesPathSectionsBeyondTheirLimits)
{
    for (uint16_t sec : {FIB_UPD_PATH_SEC_NNH, FIB_UPD_PATH_SEC_SRV6_SIDS}) {
        Buf x(4096);
        fib_upd_route_t *r = route_with_paths(x.b, 1);
        if (sec == FIB_UPD_PATH_SEC_NNH)
            fib_upd_msg_encode_path_add_nnh(&r->paths[0], FIB_UPD_NNH_ADDR, 1);
        else {
            uint8_t s[1][16] = {};
            fib_upd_msg_encode_path_set_srv6_sids(&r->paths[0], 1, s);
        }
        ASSERT_EQ(fib_upd_msg_encode_route_encode(r), 0);
        fib_upd_msg_encode_route_free(r);
        size_t len = fib_upd_msg_encode_buffer_bake_for_fundle(x.b);
        // Passing here first shows that the refusals below come from the one byte that is changed.
        ASSERT_EQ(fib_upd_msg_decode_check(x.mem.data(), len), 0);
        // Where the first path's section begins, right after the fixed parts of the route and the
        // path. Its first byte is the entry count.
        const size_t count_at = FIB_UPD_HEAD_LEN + FIB_UPD_REC_HEAD_LEN + FIB_UPD_ROUTE_FIXED + FIB_UPD_PATH_FIXED;
        std::vector<uint8_t> m(x.mem.begin(), x.mem.begin() + (long)len);
        m[count_at] = sec == FIB_UPD_PATH_SEC_NNH ? FIB_UPD_MAX_NNH + 1 : FIB_UPD_MAX_SIDS + 1;
        EXPECT_EQ(fib_upd_msg_decode_check(m.data(), m.size()), -1) << sec;
        m[count_at] = 2;  // one entry more than the record holds
        // A count of 2 is within both limits, so here the decoder has to notice that the count and
        // the length of the record disagree.
        EXPECT_EQ(fib_upd_msg_decode_check(m.data(), m.size()), -1) << sec;
    }
}

// The buffer has room for exactly one plain route. The first encode fills it to the last byte and
// is no shortage; the second must fail, raise the out-of-space mark, and leave the used size and
// the count as they were, so that what is already written can still be sent.
TEST(FibUpd, RecordThatDoesNotFitIsRefusedWhole)
{
    Buf x(FIB_UPD_HEAD_LEN + FIB_UPD_REC_HEAD_LEN + FIB_UPD_ROUTE_FIXED + FIB_UPD_PATH_FIXED);
    fib_upd_route_t *r = route_with_paths(x.b, 1);
    plain_paths(r);
    ASSERT_EQ(fib_upd_msg_encode_route_encode(r), 0);
    EXPECT_FALSE(fib_upd_msg_encode_buffer_out_of_space(x.b));
    size_t used = fib_upd_msg_encode_buffer_get_space_used(x.b);
    EXPECT_EQ(fib_upd_msg_encode_route_encode(r), -1);
    EXPECT_TRUE(fib_upd_msg_encode_buffer_out_of_space(x.b));
    EXPECT_EQ(fib_upd_msg_encode_buffer_get_space_used(x.b), used);
    EXPECT_EQ(fib_upd_msg_encode_buffer_get_count(x.b), 1u);
    fib_upd_msg_encode_route_free(r);
}

// Asks whether a route could fit a fresh buffer at all, so a caller can tell a route that needs
// the next buffer from one that no buffer of this size will take. The answer is compared with a
// real encode behind a table record.
TEST(FibUpd, RouteLargerThanAnEmptyBufferIsKnownNeverToFit)
{
    // Room after the head and a table record, for one route record.
    const size_t room = FIB_UPD_HEAD_LEN + 2 * FIB_UPD_REC_HEAD_LEN + 8 + FIB_UPD_ROUTE_FIXED + 3 * FIB_UPD_PATH_FIXED;
    struct Case {
        const char *what;
        size_t size;
        int paths;
        bool fits;
    };
    const Case cases[] = {
        {"exactly the room", room, 3, true},
        {"a byte short", room - 1, 3, false},
        {"fewer paths", room - 1, 2, true},
        {"the most paths a route holds in the largest buffer", 1 << 20, (int)FIB_UPD_MAX_PATHS, true},
    };
    // A table record counts as part of an empty buffer here. One byte short of the room, three
    // paths would still fit behind the head alone, yet the answer has to be no. Dropping one path
    // makes the same size sufficient.
    for (const Case &c : cases) {
        Buf x(c.size);
        ASSERT_EQ(fib_upd_msg_encode_table(x.b, 1, 0), 0) << c.what;
        fib_upd_route_t *r = route_with_paths(x.b, c.paths);
        plain_paths(r);
        EXPECT_EQ(fib_upd_msg_encode_route_fits_empty(r) != 0, c.fits) << c.what;
        EXPECT_EQ(fib_upd_msg_encode_route_encode(r) == 0, c.fits) << c.what << ": behind the table record";
        fib_upd_msg_encode_route_free(r);
    }
}

// Each limit is tried one step beyond its maximum and must give -1. No route is encoded here, as
// the limits are enforced while it is being built.
TEST(FibUpd, LimitsOfPathsLabelsAndVerifyEntries)
{
    Buf x(1 << 16);
    fib_upd_route_t *r = route_with_paths(x.b, (int)FIB_UPD_MAX_PATHS);
    EXPECT_EQ(fib_upd_msg_encode_route_add_path(r), -1);
    uint32_t labels[FIB_UPD_MAX_LABELS + 1] = {};
    EXPECT_EQ(fib_upd_msg_encode_path_set_labels(&r->paths[0], FIB_UPD_MAX_LABELS + 1, labels), -1);
    fib_upd_msg_encode_route_free(r);
    // A count whose bytes wrap in 32 bits is refused, not written short.
    uint8_t e[FIB_UPD_VERIFY_ENTRY_LEN] = {};
    // e holds a single entry, so this count has to be refused on its size alone, before any entry
    // is read. The call after it succeeds, so the refusal has not spoiled the buffer.
    EXPECT_EQ(fib_upd_msg_encode_route_label_verify(x.b, 1, 0x6666667u, e), -1);
    EXPECT_EQ(fib_upd_msg_encode_route_label_verify(x.b, 1, 1, e), 0);
    // With no entries the pointer is not needed and may be null.
    EXPECT_EQ(fib_upd_msg_encode_route_label_verify(x.b, 1, 0, nullptr), 0);
}

// Fills a route with as many label neighbours as it can hold. Table id and address both count up
// with the index, so entries that are swapped, lost or mixed with each other are noticed.
TEST(FibUpd, LabelNeighboursRoundTripUpToTheLimit)
{
    Buf x(8192);
    fib_upd_route_t *r = route_with_paths(x.b, 2);
    uint8_t a[16] = {10, 0, 0, 0};
    for (uint32_t i = 0; i < FIB_UPD_MAX_LABEL_NBRS; i++) {
        // The same array is passed each time with only its fourth byte changed, so add_label_nbr
        // has to store the address's contents and not the pointer.
        a[3] = (uint8_t)i;
        ASSERT_EQ(fib_upd_msg_encode_route_add_label_nbr(r, 0xe0000000u + i, a), 0);
    }
    EXPECT_EQ(fib_upd_msg_encode_route_add_label_nbr(r, 0xe0000000u, a), -1) << "beyond what a route holds";
    ASSERT_EQ(fib_upd_msg_encode_route_encode(r), 0);
    fib_upd_msg_encode_route_free(r);
    size_t len = fib_upd_msg_encode_buffer_bake_for_fundle(x.b);
    ASSERT_EQ(fib_upd_msg_decode_check(x.mem.data(), len), 0);
    plat_cursor c;
    cursor_init(&c, x.mem.data(), len);
    fib_upd_head_t h;
    fib_upd_rec_t rec;
    static fib_upd_route_t back;
    ASSERT_EQ(fib_upd_msg_decode_head(&c, &h), 0);
    ASSERT_EQ(fib_upd_msg_decode_next(&c, &rec), 0);
    ASSERT_EQ(fib_upd_msg_decode_route(&rec, &back), 0);
    // Neighbours and paths share the record, so the path count shows that a full neighbour list
    // does not disturb the paths.
    EXPECT_EQ(back.npaths, 2);
    ASSERT_EQ(back.nlabel_nbrs, FIB_UPD_MAX_LABEL_NBRS);
    for (uint32_t i = 0; i < FIB_UPD_MAX_LABEL_NBRS; i++) {
        EXPECT_EQ(back.label_nbrs[i].tableid, 0xe0000000u + i);
        EXPECT_EQ(back.label_nbrs[i].addr[3], i);
    }
}

// Takes one valid buffer and damages a fresh copy of it for each case, a single byte or a cut at
// the end, so each refusal has just one cause. decode_check must turn down the buffer as a whole,
// even if the damage is in its last record.
TEST(FibUpd, DecoderRefusesMalformedBuffers)
{
    Buf x(4096);
    fib_upd_route_t *r = route_with_paths(x.b, 2);
    // Without labels and AFT next hops each path is exactly FIB_UPD_PATH_FIXED bytes long, which
    // the offsets of the cases below depend on.
    plain_paths(r);
    ASSERT_EQ(fib_upd_msg_encode_route_encode(r), 0);
    size_t len = fib_upd_msg_encode_buffer_bake_for_fundle(x.b);
    fib_upd_msg_encode_route_free(r);
    ASSERT_EQ(fib_upd_msg_decode_check(x.mem.data(), len), 0);
    // A case either writes value at offset at or, if cut is not 0, drops that many bytes from the
    // end and ignores the other two. A cut of len - 6 leaves 6 bytes, too few for a head.
    struct Case {
        const char *what;
        size_t at;
        uint8_t value;
        size_t cut;
    };
    // Start of the route's body. Byte 0 is the prefix length, byte 1 the number of label
    // neighbours, byte 3 the low part of the path count and byte 59 the section bits. In a path,
    // byte 45 is the label count and bytes 46 and 47 have section bits.
    const size_t body = FIB_UPD_HEAD_LEN + FIB_UPD_REC_HEAD_LEN;
    const Case cases[] = {
        {"count above the records", 11, 2, 0},
        {"record longer than the buffer", FIB_UPD_HEAD_LEN + 6, 0xff, 0},
        {"unknown record type", FIB_UPD_HEAD_LEN + 1, 9, 0},
        {"prefix longer than 128", body, 200, 0},
        {"more paths than the route holds", body + 3, 3, 0},
        {"label count above the limit", body + FIB_UPD_ROUTE_FIXED + 45, 17, 0},
        {"a route section this build does not know", body + 59, 0x80, 0},
        {"route ids the record does not hold", body + 59, FIB_UPD_ROUTE_SEC_ENCAP_IDS, 0},
        {"a path section this build does not know", body + FIB_UPD_ROUTE_FIXED + 46, 0x80, 0},
        {"a path id the record does not hold", body + FIB_UPD_ROUTE_FIXED + FIB_UPD_PATH_FIXED + 47,
         FIB_UPD_PATH_SEC_ENCAP_ID, 0},
        {"label neighbours above the limit", body + 1, FIB_UPD_MAX_LABEL_NBRS + 1, 0},
        {"label neighbours the record does not hold", body + 1, 1, 0},
        {"cut short", 0, 0, 5},
        {"head only half there", 0, 0, len - 6},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> m(x.mem.begin(), x.mem.begin() + (long)len);
        if (c.cut)
            m.resize(m.size() - c.cut);
        else
            m[c.at] = c.value;
        EXPECT_EQ(fib_upd_msg_decode_check(m.data(), m.size()), -1) << c.what;
    }
}

// Only a segment-list id of the SRv6 type makes the path one forwarding
// records as SRv6.
TEST(FibUpd, SegmentListIdTypeDecidesTheSrv6Mark)
{
    const struct {
        uint32_t type;
        bool srv6;
    } cases[] = {{FIB_UPD_SL_ID_SRV6, true}, {FIB_UPD_SL_ID_MPLS, false}};
    for (const auto &c : cases) {
        Buf x(4096);
        fib_upd_route_t *r = route_with_paths(x.b, 1);
        fib_upd_msg_encode_path_set_sl_id(&r->paths[0], c.type, 0x200);
        ASSERT_EQ(fib_upd_msg_encode_route_encode(r), 0);
        fib_upd_msg_encode_route_free(r);
        int rc = 0;
        const fib_upd_route_t *d = decode_one(x, &rc);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(d->paths[0].sl_id_type, c.type);
        EXPECT_EQ(d->paths[0].sl_id, 0x200u);
        // Type and id come back the same way in both cases; only the derived mark differs.
        EXPECT_EQ(!!(d->paths[0].kinds & FIB_UPD_PATH_KIND_SRV6), c.srv6) << c.type;
    }
}

// A table's attributes and opaque data travel in records of their own; the
// table record says the section carries them.
TEST(FibUpd, AttributeAndOpaqueRecordsRoundTrip)
{
    Buf x(4096);
    ASSERT_EQ(fib_upd_msg_encode_table(x.b, 0xe0000000u, 0), 0);
    const uint8_t data[] = {1, 2, 3, 4, 5};
    const uint8_t key[] = {0, 0, 0, 7, 9};
    ASSERT_EQ(fib_upd_msg_encode_attribute(x.b, 0x1234, 0, data, sizeof data), 0);
    ASSERT_EQ(fib_upd_msg_encode_attribute(x.b, 0x99, FIB_UPD_ATTR_DELETED, nullptr, 0), 0);
    // Five key bytes but only three of the data bytes are sent, so the two lengths differ and
    // cannot be mixed up unnoticed.
    ASSERT_EQ(fib_upd_msg_encode_opaque(x.b, 14, FIB_UPD_OPAQUE_ADD, key, sizeof key, data, 3), 0);
    ASSERT_EQ(fib_upd_msg_encode_opaque(x.b, 15, FIB_UPD_OPAQUE_DELETE, key, 4, nullptr, 0), 0);
    // The table record was written first, before it was known what would follow. This call changes
    // the flags in the record already in the buffer, so it has to come before baking.
    fib_upd_msg_encode_table_add_flags(x.b, FIB_UPD_TABLE_FLAG_OPAQUES);
    size_t len = fib_upd_msg_encode_buffer_bake_for_fundle(x.b);
    ASSERT_EQ(fib_upd_msg_decode_check(x.mem.data(), len), 0);

    plat_cursor c;
    cursor_init(&c, x.mem.data(), len);
    fib_upd_head_t h;
    ASSERT_EQ(fib_upd_msg_decode_head(&c, &h), 0);
    // One table, two attributes and two opaque records.
    EXPECT_EQ(h.count, 5u);
    fib_upd_rec_t rec;
    uint32_t t, f, id, n, type, op, kl;
    const uint8_t *d, *k;
    ASSERT_EQ(fib_upd_msg_decode_next(&c, &rec), 0);
    ASSERT_EQ(fib_upd_msg_decode_table(&rec, &t, &f), 0);
    EXPECT_EQ(f, FIB_UPD_TABLE_FLAG_OPAQUES);
    ASSERT_EQ(fib_upd_msg_decode_next(&c, &rec), 0);
    ASSERT_EQ(fib_upd_msg_decode_attribute(&rec, &id, &f, &d, &n), 0);
    EXPECT_EQ(id, 0x1234u);
    EXPECT_EQ(f, 0u);
    ASSERT_EQ(n, sizeof data);
    EXPECT_EQ(memcmp(d, data, n), 0);
    ASSERT_EQ(fib_upd_msg_decode_next(&c, &rec), 0);
    ASSERT_EQ(fib_upd_msg_decode_attribute(&rec, &id, &f, &d, &n), 0);
    EXPECT_EQ(id, 0x99u);
    EXPECT_EQ(f, FIB_UPD_ATTR_DELETED);
    // A deleted attribute is its id and flag only. With a length of 0 the data pointer is not
    // looked at.
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(fib_upd_msg_decode_next(&c, &rec), 0);
    ASSERT_EQ(fib_upd_msg_decode_opaque(&rec, &type, &op, &k, &kl, &d, &n), 0);
    EXPECT_EQ(type, 14u);
    EXPECT_EQ(op, FIB_UPD_OPAQUE_ADD);
    ASSERT_EQ(kl, sizeof key);
    EXPECT_EQ(memcmp(k, key, kl), 0);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(memcmp(d, data, n), 0);
    ASSERT_EQ(fib_upd_msg_decode_next(&c, &rec), 0);
    ASSERT_EQ(fib_upd_msg_decode_opaque(&rec, &type, &op, &k, &kl, &d, &n), 0);
    EXPECT_EQ(type, 15u);
    EXPECT_EQ(op, FIB_UPD_OPAQUE_DELETE);
    EXPECT_EQ(kl, 4u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(fib_upd_msg_decode_next(&c, &rec), 1);

    // Malformed: lengths beyond the record, a deleted attribute with data,
    // an unknown operation.
    const size_t attr = FIB_UPD_HEAD_LEN + FIB_UPD_REC_HEAD_LEN + 8 + FIB_UPD_REC_HEAD_LEN;
    // Body of the first opaque record. An attribute's body is 12 bytes and then its data without
    // padding, so the first takes 12 + 5 and the deleted one 12, each followed by the next
    // record's head.
    const size_t opq = attr + 12 + sizeof data + FIB_UPD_REC_HEAD_LEN + 12 + FIB_UPD_REC_HEAD_LEN;
    const struct {
        const char *what;
        size_t at;
        uint8_t value;
    } cases[] = {
        {"attribute data longer than its record", attr + 11, 6},
        {"deleted attribute carrying data", attr + 7, FIB_UPD_ATTR_DELETED},
        {"opaque key longer than its record", opq + 11, 0xff},
        {"opaque data longer than its record", opq + 15, 4},
        {"opaque operation unknown", opq + 7, 3},
        {"opaque of type 0, an attribute's", opq + 3, 0},
    };
    for (const auto &cs : cases) {
        std::vector<uint8_t> m(x.mem.begin(), x.mem.begin() + (long)len);
        // The offsets hit the low byte of 4-byte fields. An attribute has its flags up to byte 7
        // and its length up to byte 11; an opaque record has type, operation, key length and data
        // length ending at bytes 3, 7, 11 and 15. The lengths 6 and 4 are one more than the 5 and
        // 3 bytes sent.
        m[cs.at] = cs.value;
        EXPECT_EQ(fib_upd_msg_decode_check(m.data(), m.size()), -1) << cs.what;
    }
}

// The buffer has room for one record with a 16-byte body. Refused records must not use up any of
// it, so a smaller one can still follow.
TEST(FibUpd, AttributeAndOpaqueThatDoNotFitAreRefusedWhole)
{
    Buf x(FIB_UPD_HEAD_LEN + FIB_UPD_REC_HEAD_LEN + 16);
    const uint8_t data[8] = {};
    // An opaque body starts with 16 bytes of fields, so a single key byte makes it 17, one too
    // many.
    EXPECT_EQ(fib_upd_msg_encode_opaque(x.b, 1, FIB_UPD_OPAQUE_ADD, data, 1, data, 0), -1);
    // With neither key nor data this one would fit exactly, so it is the type that gets it
    // refused.
    EXPECT_EQ(fib_upd_msg_encode_opaque(x.b, 0, FIB_UPD_OPAQUE_ADD, nullptr, 0, nullptr, 0), -1) << "type 0";
    EXPECT_EQ(fib_upd_msg_encode_buffer_get_space_used(x.b), (size_t)FIB_UPD_HEAD_LEN);
    // 12 bytes of fields and 4 of data fill the 16 to the last byte. After that not even an
    // attribute without data has room.
    EXPECT_EQ(fib_upd_msg_encode_attribute(x.b, 1, 0, data, 4), 0);
    EXPECT_EQ(fib_upd_msg_encode_attribute(x.b, 1, 0, data, 0), -1);
    EXPECT_TRUE(fib_upd_msg_encode_buffer_out_of_space(x.b));
    EXPECT_EQ(fib_upd_msg_encode_buffer_get_count(x.b), 1u);
}

// An SRv6 locator and a SID read back field for field; what names neither,
// or whose name does not end, is refused; a short body is malformed.
TEST(FibUpd, Srv6RecordsRoundTripAndBadOnesAreRefused)
{
    Buf x(4096);
    ASSERT_EQ(fib_upd_msg_encode_table(x.b, 0xe0800000u, 0), 0);
    // Zero-initialised because the round trip is compared byte for byte: fields not set here and
    // the rest of name after its end must have a known value.
    fib_upd_srv6_t loc{};
    loc.object = FIB_UPD_SRV6_LOCATOR;
    loc.op = FIB_UPD_SRV6_ADD;
    loc.prefix_len = 48;
    loc.operational = 1;
    loc.locator_id = 3;
    loc.format = 2;
    loc.algorithm = 128;
    loc.prefix[0] = 0xfc;
    snprintf(loc.name, sizeof loc.name, "usid");
    fib_upd_srv6_t sid{};
    sid.object = FIB_UPD_SRV6_SID;
    sid.op = FIB_UPD_SRV6_DELETE;
    sid.prefix_len = 128;
    sid.locator_id = 3;
    sid.function = 0xe000;
    sid.format = 1;
    sid.behavior = 51;
    memset(sid.prefix, 0xab, 16);
    memset(sid.adjacency, 0xcd, 16);
    // One byte less than the array, so the zero from the initialisation remains as the name's end.
    memset(sid.name, 'i', sizeof sid.name - 1);  // the longest name
    ASSERT_EQ(fib_upd_msg_encode_srv6(x.b, &loc), 0);
    ASSERT_EQ(fib_upd_msg_encode_srv6(x.b, &sid), 0);

    struct {
        const char *what;
        // Changes one thing in an otherwise good record. The lambdas capture nothing, so they
        // convert to plain function pointers.
        void (*spoil)(fib_upd_srv6_t *);
    } bad[] = {
        {"object 0", [](fib_upd_srv6_t *s) { s->object = 0; }},
        {"object 3", [](fib_upd_srv6_t *s) { s->object = 3; }},
        {"operation 3", [](fib_upd_srv6_t *s) { s->op = 3; }},
        {"length 129", [](fib_upd_srv6_t *s) { s->prefix_len = 129; }},
        {"operational 2", [](fib_upd_srv6_t *s) { s->operational = 2; }},
        {"name not ended", [](fib_upd_srv6_t *s) { memset(s->name, 'n', sizeof s->name); }},
    };
    for (const auto &b : bad) {
        // A fresh copy of the locator each time, so the spoiled values do not add up over the
        // cases.
        fib_upd_srv6_t s = loc;
        b.spoil(&s);
        EXPECT_EQ(fib_upd_msg_encode_srv6(x.b, &s), -1) << b.what;
    }
    EXPECT_FALSE(fib_upd_msg_encode_buffer_out_of_space(x.b)) << "a bad record is no want of room";
    size_t len = fib_upd_msg_encode_buffer_bake_for_fundle(x.b);
    ASSERT_EQ(fib_upd_msg_decode_check(x.mem.data(), len), 0);

    plat_cursor c;
    cursor_init(&c, x.mem.data(), len);
    fib_upd_head_t h;
    ASSERT_EQ(fib_upd_msg_decode_head(&c, &h), 0);
    // The table, the locator and the SID; none of the refused records was counted or written.
    EXPECT_EQ(h.count, 3u);
    fib_upd_rec_t rec;
    // Steps over the table record, which is not looked at further here.
    ASSERT_EQ(fib_upd_msg_decode_next(&c, &rec), 0);
    for (const fib_upd_srv6_t *want : {&loc, &sid}) {
        ASSERT_EQ(fib_upd_msg_decode_next(&c, &rec), 0);
        EXPECT_EQ(rec.type, FIB_UPD_REC_SRV6);
        EXPECT_EQ(rec.len, FIB_UPD_SRV6_LEN);
        // Left uninitialised on purpose of the comparison below: the decoder has to write the
        // whole structure, including the part of name after its end.
        fib_upd_srv6_t got;
        ASSERT_EQ(fib_upd_msg_decode_srv6(&rec, &got), 0);
        EXPECT_EQ(memcmp(&got, want, sizeof got), 0);
    }

    // Decoded from the wire: a body cut short, and a name without its end.
    std::vector<uint8_t> m(x.mem.begin(), x.mem.begin() + (long)len);
    // The SID is the last record and its name the last field, so the buffer's final byte is the
    // zero that ends the longest name. Overwriting it leaves the name without an end.
    m[len - 1] = 'x';  // the last byte of the SID's name
    EXPECT_EQ(fib_upd_msg_decode_check(m.data(), len), -1) << "name not ended";
    // rec still describes the SID, the last record the loop read. Only the length in the copy is
    // changed, first to one byte less than FIB_UPD_SRV6_LEN and then to one more; the body must
    // match that length exactly.
    fib_upd_rec_t cut = rec;
    cut.len -= 1;
    fib_upd_srv6_t got;
    EXPECT_EQ(fib_upd_msg_decode_srv6(&cut, &got), -1) << "short";
    cut.len += 2;
    EXPECT_EQ(fib_upd_msg_decode_srv6(&cut, &got), -1) << "long";

    // One that does not fit is refused whole, for want of room.
    Buf small(FIB_UPD_HEAD_LEN + FIB_UPD_REC_HEAD_LEN + FIB_UPD_SRV6_LEN - 1);
    EXPECT_EQ(fib_upd_msg_encode_srv6(small.b, &loc), -1);
    EXPECT_TRUE(fib_upd_msg_encode_buffer_out_of_space(small.b));
    EXPECT_EQ(fib_upd_msg_encode_buffer_get_count(small.b), 0u);
}
