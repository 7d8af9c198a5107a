// FIB update messages: what the encoder stores the decoder reads back, and
// what does not fit or is malformed is refused whole.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "fib_upd_msg_encode.h"

namespace {
struct Buf {
    std::vector<uint8_t> mem;
    fib_upd_buf_t *b;
    explicit Buf(size_t n) : mem(n), b(fib_upd_msg_encode_buffer_init(mem.data(), n, 2)) {}
    ~Buf() { fib_upd_msg_encode_buffer_free(b); }
};

fib_upd_route_t *route_with_paths(fib_upd_buf_t *b, int n)
{
    fib_upd_route_t *r = fib_upd_msg_encode_route_alloc();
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
        r->paths[k].via_aft_id = 0x1122334455660000ull + (uint64_t)i;
        uint32_t labels[2] = {16000u + (uint32_t)i, 24000};
        EXPECT_EQ(fib_upd_msg_encode_path_set_labels(&r->paths[k], (uint32_t)(i % 3), labels), 0);
    }
    return r;
}
}  // namespace

TEST(FibUpd, RouteAndTableRoundTrip)
{
    Buf x(4096);
    ASSERT_TRUE(x.b);
    ASSERT_EQ(fib_upd_msg_encode_table(x.b, 0xe0800000u, 0), 0);
    fib_upd_route_t *r = route_with_paths(x.b, 4);
    ASSERT_EQ(fib_upd_msg_encode_route_encode(r), 0);
    fib_upd_msg_encode_buffer_add_global_flag(x.b, FIB_UPD_GFLAG_EOD);
    size_t len = fib_upd_msg_encode_buffer_bake_for_fundle(x.b);
    ASSERT_EQ(fib_upd_msg_decode_check(x.mem.data(), len), 0);

    plat_cursor c;
    cursor_init(&c, x.mem.data(), len);
    fib_upd_head_t h;
    ASSERT_EQ(fib_upd_msg_decode_head(&c, &h), 0);
    EXPECT_EQ(h.afi, 2u);
    EXPECT_EQ(h.gflags, FIB_UPD_GFLAG_EOD);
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
        EXPECT_EQ(d->paths[i].nlabels ? d->paths[i].labels[0] : 0, i % 3 ? 16000u + (uint32_t)i : 0u);
        EXPECT_EQ(!!(d->paths[i].kinds & FIB_UPD_PATH_KIND_LABELLED), i % 3 != 0);
        EXPECT_EQ(d->paths[i].via_aft_vrf, (uint32_t)i);
        EXPECT_EQ(d->paths[i].via_aft_type, 2u);
        EXPECT_EQ(d->paths[i].via_aft_id, 0x1122334455660000ull + (uint64_t)i);
    }
    EXPECT_EQ(fib_upd_msg_decode_next(&c, &rec), 1);
    fib_upd_msg_encode_route_free(d);
    fib_upd_msg_encode_route_free(r);
}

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
        r->qppb = 0xc805;  // the neighbours of the IID type in the layout
        ASSERT_EQ(fib_upd_msg_encode_route_encode(r), 0) << c.what;
        fib_upd_msg_encode_route_free(r);
        size_t len = fib_upd_msg_encode_buffer_bake_for_fundle(x.b);
        ASSERT_EQ(fib_upd_msg_decode_check(x.mem.data(), len), 0) << c.what;
        plat_cursor cur;
        cursor_init(&cur, x.mem.data(), len);
        fib_upd_head_t h;
        fib_upd_rec_t rec;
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
        EXPECT_EQ(b[53], c.origin) << c.what;
        EXPECT_EQ(b[55], c.stats) << c.what;
        EXPECT_EQ(b[58], c.iid) << c.what;
        EXPECT_EQ(b[60], (uint8_t)(c.txn >> 56)) << c.what;
        EXPECT_EQ(b[67], (uint8_t)c.txn) << c.what;
    }
}

TEST(FibUpd, RecordThatDoesNotFitIsRefusedWhole)
{
    Buf x(FIB_UPD_HEAD_LEN + FIB_UPD_REC_HEAD_LEN + FIB_UPD_ROUTE_FIXED + FIB_UPD_PATH_FIXED);
    fib_upd_route_t *r = route_with_paths(x.b, 1);
    ASSERT_EQ(fib_upd_msg_encode_route_encode(r), 0);
    EXPECT_FALSE(fib_upd_msg_encode_buffer_out_of_space(x.b));
    size_t used = fib_upd_msg_encode_buffer_get_space_used(x.b);
    EXPECT_EQ(fib_upd_msg_encode_route_encode(r), -1);
    EXPECT_TRUE(fib_upd_msg_encode_buffer_out_of_space(x.b));
    EXPECT_EQ(fib_upd_msg_encode_buffer_get_space_used(x.b), used);
    EXPECT_EQ(fib_upd_msg_encode_buffer_get_count(x.b), 1u);
    fib_upd_msg_encode_route_free(r);
}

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
    for (const Case &c : cases) {
        Buf x(c.size);
        ASSERT_EQ(fib_upd_msg_encode_table(x.b, 1, 0), 0) << c.what;
        fib_upd_route_t *r = route_with_paths(x.b, c.paths);
        for (uint16_t i = 0; i < r->npaths; i++)
            r->paths[i].nlabels = 0;  // fixed-size paths
        EXPECT_EQ(fib_upd_msg_encode_route_fits_empty(r) != 0, c.fits) << c.what;
        EXPECT_EQ(fib_upd_msg_encode_route_encode(r) == 0, c.fits) << c.what << ": behind the table record";
        fib_upd_msg_encode_route_free(r);
    }
}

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
    EXPECT_EQ(fib_upd_msg_encode_route_label_verify(x.b, 1, 0x6666667u, e), -1);
    EXPECT_EQ(fib_upd_msg_encode_route_label_verify(x.b, 1, 1, e), 0);
    EXPECT_EQ(fib_upd_msg_encode_route_label_verify(x.b, 1, 0, nullptr), 0);
}

TEST(FibUpd, LabelNeighboursRoundTripUpToTheLimit)
{
    Buf x(8192);
    fib_upd_route_t *r = route_with_paths(x.b, 2);
    uint8_t a[16] = {10, 0, 0, 0};
    for (uint32_t i = 0; i < FIB_UPD_MAX_LABEL_NBRS; i++) {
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
    EXPECT_EQ(back.npaths, 2);
    ASSERT_EQ(back.nlabel_nbrs, FIB_UPD_MAX_LABEL_NBRS);
    for (uint32_t i = 0; i < FIB_UPD_MAX_LABEL_NBRS; i++) {
        EXPECT_EQ(back.label_nbrs[i].tableid, 0xe0000000u + i);
        EXPECT_EQ(back.label_nbrs[i].addr[3], i);
    }
}

TEST(FibUpd, DecoderRefusesMalformedBuffers)
{
    Buf x(4096);
    fib_upd_route_t *r = route_with_paths(x.b, 2);
    ASSERT_EQ(fib_upd_msg_encode_route_encode(r), 0);
    size_t len = fib_upd_msg_encode_buffer_bake_for_fundle(x.b);
    fib_upd_msg_encode_route_free(r);
    ASSERT_EQ(fib_upd_msg_decode_check(x.mem.data(), len), 0);
    struct Case {
        const char *what;
        size_t at;
        uint8_t value;
        size_t cut;
    };
    const size_t body = FIB_UPD_HEAD_LEN + FIB_UPD_REC_HEAD_LEN;
    const Case cases[] = {
        {"count above the records", 11, 2, 0},
        {"record longer than the buffer", FIB_UPD_HEAD_LEN + 6, 0xff, 0},
        {"unknown record type", FIB_UPD_HEAD_LEN + 1, 9, 0},
        {"prefix longer than 128", body, 200, 0},
        {"more paths than the route holds", body + 3, 3, 0},
        {"label count above the limit", body + FIB_UPD_ROUTE_FIXED + 61, 17, 0},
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
