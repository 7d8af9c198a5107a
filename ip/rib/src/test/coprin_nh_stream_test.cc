// Next-hop, next-hop batch, next-hop converge, FIB feedback, update-group,
// GRID and clear records of the update stream through the reader to their
// handlers, and the next-hop batch update with its entries on to the
// generic record.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "coprin_fetch.h"
#include "coprin_nh_update.h"
#include "rib_client_stream.h"
#include "rib_errors.h"
#include "tarnel/ondel_msgs.h"
#include "tarnel/rib_lib_api.h"

namespace {
struct seen {
    int nh_batch = 0, converge = 0, nh_converge = 0, feedback = 0;
    uint32_t table = 0, a = 0, b = 0, v32 = 0;
    uint16_t v16 = 0;
    coprin6_nh_batch_update rec{};
};
seen *S(void *u) { return static_cast<seen *>(u); }
void on_nh_batch(uint32_t table, void *rec, uint32_t, void *u)
{
    S(u)->nh_batch++;
    S(u)->table = table;
    memcpy(&S(u)->rec, rec, sizeof S(u)->rec);
}
void on_nh_converge(uint32_t, uint32_t a, uint32_t b, void *u)
{
    S(u)->nh_converge++;
    S(u)->a = a;
    S(u)->b = b;
}
void on_converge(uint32_t, void *u) { S(u)->converge++; }
void on_feedback(uint32_t, uint16_t v16, uint32_t v32, void *u)
{
    S(u)->feedback++;
    S(u)->v16 = v16;
    S(u)->v32 = v32;
}

struct writer {
    std::vector<uint8_t> v;
    void be(uint64_t x, int n)
    {
        for (int i = n - 1; i >= 0; i--)
            v.push_back((uint8_t)(x >> (8 * i)));
    }
};
// One version-1 block holding one record of the type whose data is an
// entry wrapping value.
std::vector<uint8_t> block(uint16_t type, const std::vector<uint8_t> &value)
{
    writer w;
    uint32_t rec = 16 + 8 + (uint32_t)value.size();
    w.be(8 + rec, 4), w.be(1, 2), w.be(0, 2);
    w.be(0xe0800000u, 4), w.be(type, 2), w.be(0, 2), w.be(0, 4), w.be(rec, 4);
    w.be(0, 4), w.be(30, 2), w.be(value.size(), 2);
    w.v.insert(w.v.end(), value.begin(), value.end());
    return w.v;
}
void put_be(std::vector<uint8_t> &v, size_t off, uint64_t x, int n)
{
    for (int i = 0; i < n; i++)
        v[off + i] = (uint8_t)(x >> (8 * (n - 1 - i)));
}
}  // namespace

TEST(CoprinNhStream, RecordsReachTheirHandlers)
{
    std::vector<uint8_t> nhb(1112 + 16, 0);
    put_be(nhb, 0, 0x01020304, 4);
    nhb[8] = 0x20;
    put_be(nhb, 24, 64, 2);
    put_be(nhb, 72, 77, 4);
    put_be(nhb, 84, 2, 2);
    // The root indexes are in host order.
    const uint32_t root = 9;
    memcpy(nhb.data() + 88 + 4 * 3, &root, 4);
    std::vector<uint8_t> conv(12, 0), conv0(12, 0), fb(8, 0);
    put_be(conv, 4, 1, 4), put_be(conv, 8, 7, 4);
    put_be(conv0, 8, 5, 4);
    put_be(fb, 0, 0x1234, 2), put_be(fb, 4, 0xdeadbeef, 4);

    struct Case {
        const char *name;
        uint16_t type;
        std::vector<uint8_t> value;
        int nh_batch, nh_converge, converge, feedback;
    } cases[] = {
        {"next-hop batch", 5, nhb, 1, 0, 0, 0},
        {"next-hop batch too short", 5, std::vector<uint8_t>(100, 0), 0, 0, 0, 0},
        {"converge with value A", 6, conv, 0, 1, 1, 0},
        {"converge without value A", 6, conv0, 0, 1, 0, 0},
        {"converge too short", 6, std::vector<uint8_t>(8, 0), 0, 0, 0, 0},
        {"FIB feedback", 14, fb, 0, 0, 0, 1},
    };
    for (const Case &c : cases) {
        void *h[COPRIN_FETCH_KINDS] = {};
        h[COPRIN_FETCH_NEXTHOP_BATCH] = (void *)on_nh_batch;
        h[COPRIN_FETCH_NEXTHOP_CONVERGE] = (void *)on_nh_converge;
        h[COPRIN_FETCH_CONVERGE] = (void *)on_converge;
        h[COPRIN_FETCH_FIB_FEEDBACK] = (void *)on_feedback;
        seen s;
        auto blk = block(c.type, c.value);
        uint16_t flags;
        rib_client_process_update_block(blk.data(), (uint32_t)blk.size(), 1, h, false, &s, &flags);
        EXPECT_EQ(s.nh_batch, c.nh_batch) << c.name;
        EXPECT_EQ(s.nh_converge, c.nh_converge) << c.name;
        EXPECT_EQ(s.converge, c.converge) << c.name;
        EXPECT_EQ(s.feedback, c.feedback) << c.name;
        if (s.nh_batch) {
            EXPECT_EQ(s.table, 0xe0800000u);
            EXPECT_EQ(s.rec.value0, 0x01020304u);
            EXPECT_EQ(s.rec.prefix[0], 0x20);
            EXPECT_EQ(s.rec.prefix_len, 64);
            EXPECT_EQ(s.rec.dest_metric, 77u);
            EXPECT_EQ(s.rec.n_paths, 2);
            EXPECT_EQ(s.rec.mldp_index[3], 9u);
            // The record announces paths but carries no entries: refused;
            // without paths its fixed part converts.
            std::unique_ptr<coprin_nh_batch_update> g(new coprin_nh_batch_update);
            EXPECT_EQ(coprin_ipv6_nh_update_to_ip_batch_nh_update(&s.rec, sizeof s.rec, g.get()), RIB_ERR_INVALID_ARG);
            coprin6_nh_batch_update bare = s.rec;
            bare.n_paths = 0;
            ASSERT_EQ(coprin_ipv6_nh_update_to_ip_batch_nh_update(&bare, sizeof bare, g.get()), 0u);
            EXPECT_EQ(g->dest_metric, 77u);
            EXPECT_EQ(g->mldp_index[3], 9u);
        }
        if (s.nh_converge && c.type == 6 && c.converge) {
            EXPECT_EQ(s.a, 1u);
            EXPECT_EQ(s.b, 7u);
        }
        if (s.feedback) {
            EXPECT_EQ(s.v16, 0x1234);
            EXPECT_EQ(s.v32, 0xdeadbeefu);
        }
    }
}

namespace {
void be_at(std::vector<uint8_t> &v, uint64_t x, int n)
{
    for (int i = n - 1; i >= 0; i--)
        v.push_back((uint8_t)(x >> (8 * i)));
}
// Type-length-value items as the server writes them.
struct items {
    std::vector<uint8_t> v;
    items &tlv(uint16_t type, const std::vector<uint8_t> &val)
    {
        be_at(v, 0, 4), be_at(v, type, 2), be_at(v, val.size(), 2);
        v.insert(v.end(), val.begin(), val.end());
        return *this;
    }
    items &delim() { return tlv(0, {}); }
    items &raw(const std::vector<uint8_t> &b)
    {
        v.insert(v.end(), b.begin(), b.end());
        return *this;
    }
};
std::vector<uint8_t> w32(uint32_t x)
{
    std::vector<uint8_t> v;
    be_at(v, x, 4);
    return v;
}
std::vector<uint8_t> cat(std::vector<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> v;
    for (auto &p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}
// A version-1 block of records (type, payload type, data).
std::vector<uint8_t> blocks(const std::vector<std::tuple<uint16_t, uint32_t, std::vector<uint8_t>>> &recs)
{
    std::vector<uint8_t> body;
    for (auto &[type, payload, data] : recs) {
        be_at(body, 0xe0800000u, 4), be_at(body, type, 2), be_at(body, 0, 2), be_at(body, payload, 4);
        be_at(body, 16 + data.size(), 4);
        body.insert(body.end(), data.begin(), data.end());
    }
    std::vector<uint8_t> v;
    be_at(v, 8 + body.size(), 4), be_at(v, 1, 2), be_at(v, 0, 2);
    v.insert(v.end(), body.begin(), body.end());
    return v;
}

// A next-hop batch update with two paths and one MLDP path, and what can
// be spoiled in it.
struct nh_opts {
    uint16_t n_paths = 2, path_type = 4, empty_rt_kind = 0x2, src_as_count = 2, name_n = 6;
    bool extra_sub = false, algo_intruder = false, name_term = true, swap_arrays = false;
    size_t cut = 0;
};
std::vector<uint8_t> nh_batch_record(const nh_opts &o)
{
    std::vector<uint8_t> fixed(1112, 0);
    put_be(fixed, 0, 0xe0800000u, 4);
    fixed[8] = 0x20, fixed[9] = 0x01;
    put_be(fixed, 24, 64, 2);
    put_be(fixed, 72, 5, 4);
    put_be(fixed, 84, o.n_paths, 2);
    put_be(fixed, 86, 1, 2);
    items e;
    e.tlv(32, fixed).tlv(40, w32(3));
    for (uint32_t i = 0; i < 256; i++)
        e.tlv(41, w32(i < 3 ? 100 + i : 0));
    e.delim();
    e.tlv(25, cat({{1, 2, 0, 128}, w32(16001), w32(10)}));
    e.tlv(25, cat({{2, 2, 0, 130}, w32(1), w32(1)}));  // a later version: passed over
    if (o.algo_intruder)
        e.tlv(26, w32(0));
    e.tlv(25, cat({{1, 1, 0, 129}, w32(16002), w32(99)}));
    e.delim();
    auto body = [](uint32_t ifh, uint8_t nh) {
        std::vector<uint8_t> b = cat({w32(ifh), w32(0)});
        std::vector<uint8_t> a(16, 0), src(16, 0);
        a[0] = 0xfe, a[1] = 0x80, a[15] = nh;
        src[0] = 0x20, src[15] = 9;
        return cat({b, a, src, w32(0xe0800000u), w32(0)});
    };
    std::vector<uint8_t> backup(16, 0);
    backup[0] = 0x20, backup[15] = 0xbb;
    e.tlv(o.path_type, body(7, 1)).tlv(13, w32(55)).tlv(14, w32(0x100)).tlv(39, backup);
    if (o.extra_sub)
        e.tlv(99, w32(0));
    e.delim();
    e.tlv(4, body(8, 2)).tlv(14, w32(0x2)).delim();
    e.tlv(4, body(9, 3)).tlv(14, w32(0x4)).delim();
    std::vector<uint8_t> name = {(uint8_t)o.name_n, 'o', 's', 'p', 'f', ' ', '1', (uint8_t)(o.name_term ? 0 : 'x')};
    e.raw(name);
    std::vector<uint8_t> mvpn(28, 0x11), rt(12, 0x22);
    std::vector<std::vector<uint8_t>> arrays = {
        cat({{0, 0, 0, 1}, mvpn}),
        {0, (uint8_t)o.empty_rt_kind, 0, 0},
        {0, 0x4, 0, 0},
        cat({{0, 0, 0, (uint8_t)o.src_as_count}, rt, rt}),
        {0, 0x10, 0, 0},
        {0, 0x20, 0, 0},
    };
    uint16_t types[6] = {6, 8, 9, 10, 11, 15};
    if (o.swap_arrays)
        std::swap(types[2], types[3]);
    for (int k = 0; k < 6; k++)
        e.tlv(types[k], arrays[k]).delim();
    if (o.cut)
        e.v.resize(e.v.size() - o.cut);
    return e.v;
}

struct batch_seen {
    int calls = 0, converge = 0;
    zumet st = 1;
    coprin_nh_batch_update *g = nullptr;
};
void on_batch_convert(uint32_t, void *rec, uint32_t len, void *u)
{
    auto *s = static_cast<batch_seen *>(u);
    s->calls++;
    s->st = coprin_ipv6_nh_update_to_ip_batch_nh_update(rec, len, s->g);
}
void on_batch_converge(uint32_t, void *u) { static_cast<batch_seen *>(u)->converge++; }
}  // namespace

// The entries behind a next-hop batch update's fixed part reach the
// generic record: ids, algorithm labels, paths with their sub-entries,
// MLDP paths, the protocol name and the attribute arrays.
TEST(CoprinNhStream, BatchUpdateEntriesReachTheGenericRecord)
{
    std::unique_ptr<coprin_nh_batch_update> g(new coprin_nh_batch_update);
    batch_seen s;
    s.g = g.get();
    void *h[COPRIN_FETCH_KINDS] = {};
    h[COPRIN_FETCH_NEXTHOP_BATCH] = (void *)on_batch_convert;
    auto blk = blocks({{5, 0, nh_batch_record({})}});
    uint16_t flags;
    rib_client_process_update_block(blk.data(), (uint32_t)blk.size(), 1, h, false, &s, &flags);
    ASSERT_EQ(s.calls, 1);
    ASSERT_EQ(s.st, 0u);
    EXPECT_EQ(g->dest_metric, 5u);
    EXPECT_EQ(g->first_value, 3u);
    EXPECT_EQ(g->values[2], 102u);
    EXPECT_EQ(g->values[3], 0u);
    ASSERT_EQ(g->num_algo_labels, 2);
    EXPECT_EQ(g->algo_labels[0].algo, 128);
    EXPECT_EQ(g->algo_labels[0].label, 16001u);
    EXPECT_EQ(g->algo_labels[0].metric, 10u);
    EXPECT_EQ(g->algo_labels[1].algo, 129);
    EXPECT_EQ(g->algo_labels[1].metric, 0xFFFFFFFFu);
    ASSERT_EQ(g->n_paths, 2);
    EXPECT_EQ(g->paths[0].ifhandle, 7u);
    EXPECT_EQ(g->paths[0].nexthop[15], 1);
    EXPECT_EQ(g->paths[0].addr2[15], 9);
    EXPECT_EQ(g->paths[0].backup[15], 0xbb);
    EXPECT_EQ(g->paths[0].table_id, 0xe0800000u);
    EXPECT_EQ(g->paths[0].nhid, 55u);
    EXPECT_EQ(g->paths[0].flags, 0x100u);
    EXPECT_EQ(g->paths[1].ifhandle, 8u);
    EXPECT_EQ(g->paths[1].flags, 0x2u);
    EXPECT_EQ(g->paths[1].backup[15], 0);
    ASSERT_EQ(g->n_mldp_paths, 1);
    EXPECT_EQ(g->mldp_paths[0].ifhandle, 9u);
    EXPECT_EQ(g->mldp_paths[0].nexthop[15], 3);
    EXPECT_EQ(g->mldp_paths[0].flags, 0x4u);
    EXPECT_EQ(g->name_len, 6);
    EXPECT_STREQ(g->name, "ospf 1");
    EXPECT_EQ(std::vector<uint16_t>(g->attr_counts, g->attr_counts + 6), (std::vector<uint16_t>{1, 0, 0, 2, 0, 0}));
    EXPECT_EQ(g->mvpn[0][27], 0x11);
    EXPECT_EQ(g->attrs[2][1][11], 0x22);
}

// A malformed next-hop batch update is refused whole, and the records
// behind it are still read.
TEST(CoprinNhStream, MalformedBatchUpdatesAreRefused)
{
    struct Case {
        const char *name;
        nh_opts o;
    } cases[] = {
        {"a path entry of another type", [] { nh_opts o; o.path_type = 5; return o; }()},
        {"an unknown path sub-entry", [] { nh_opts o; o.extra_sub = true; return o; }()},
        {"another entry among the algorithm labels", [] { nh_opts o; o.algo_intruder = true; return o; }()},
        {"more paths announced than sent", [] { nh_opts o; o.n_paths = 3; return o; }()},
        {"more paths than a record holds", [] { nh_opts o; o.n_paths = 300; return o; }()},
        {"a name without its terminator", [] { nh_opts o; o.name_term = false; return o; }()},
        {"a name longer than the record", [] { nh_opts o; o.name_n = 200; return o; }()},
        {"an empty array without its bit", [] { nh_opts o; o.empty_rt_kind = 0x4; return o; }()},
        {"an array count past its bytes", [] { nh_opts o; o.src_as_count = 3; return o; }()},
        {"arrays out of order", [] { nh_opts o; o.swap_arrays = true; return o; }()},
        {"cut in the last array", [] { nh_opts o; o.cut = 12; return o; }()},
        {"cut in the ids", [] { nh_opts o; o.cut = 3000; return o; }()},
    };
    std::unique_ptr<coprin_nh_batch_update> g(new coprin_nh_batch_update);
    for (const Case &c : cases) {
        batch_seen s;
        s.g = g.get();
        void *h[COPRIN_FETCH_KINDS] = {};
        h[COPRIN_FETCH_NEXTHOP_BATCH] = (void *)on_batch_convert;
        h[COPRIN_FETCH_CONVERGE] = (void *)on_batch_converge;
        auto blk = blocks({{5, 0, nh_batch_record(c.o)}, {7, 0, {}}});
        uint16_t flags;
        rib_client_process_update_block(blk.data(), (uint32_t)blk.size(), 1, h, false, &s, &flags);
        EXPECT_EQ(s.calls, 1) << c.name;
        EXPECT_EQ(s.st, RIB_ERR_INVALID_ARG) << c.name;
        EXPECT_EQ(s.converge, 1) << c.name;
    }
    // Without paths the entries are not read.
    std::vector<uint8_t> fixed(1112, 0);
    put_be(fixed, 72, 9, 4);
    auto blk = blocks({{5, 0, items().tlv(32, fixed).v}});
    batch_seen s;
    s.g = g.get();
    void *h[COPRIN_FETCH_KINDS] = {};
    h[COPRIN_FETCH_NEXTHOP_BATCH] = (void *)on_batch_convert;
    uint16_t flags;
    rib_client_process_update_block(blk.data(), (uint32_t)blk.size(), 1, h, false, &s, &flags);
    EXPECT_EQ(s.st, 0u);
    EXPECT_EQ(g->dest_metric, 9u);
    EXPECT_EQ(g->name_len, 0);
}

namespace {
struct other_seen {
    int nh = 0, ug = 0, grid = 0, clear = 0, clear2 = 0;
    std::vector<uint32_t> words;
    std::string name;
    uint32_t clear_len = 0, grid_kind = 0;
    coprin_fetch_clear c2{};
    bool prefix = false;
};
other_seen *O(void *u) { return static_cast<other_seen *>(u); }
void on_nh(uint32_t, void *rec, void *u)
{
    auto *r = static_cast<uint8_t *>(rec);
    O(u)->nh++;
    O(u)->words.clear();
    for (uint32_t off : {16u, 40u, 44u, 48u, 52u, 56u, 64u, 68u}) {
        uint32_t v;
        memcpy(&v, r + off, 4);
        O(u)->words.push_back(v);
    }
    O(u)->name = O(u)->words.back() ? reinterpret_cast<char *>(r + 72) : "";
}
void on_ug(uint32_t type, uint32_t dflt, uint32_t value, uint32_t count, uint32_t *nodes, void *u)
{
    O(u)->ug++;
    O(u)->words = {type, dflt, value, count};
    for (uint32_t i = 0; i < count; i++) {
        uint32_t v;
        memcpy(&v, nodes + i, 4);
        O(u)->words.push_back(v);
    }
}
void on_grid(void *rec, void *u, uint32_t kind)
{
    O(u)->grid++;
    O(u)->grid_kind = kind;
    if (kind == RIB_ITEM_NHID_UPDATE)
        O(u)->words = {static_cast<rib_nhid_update_t *>(rec)->operation};
}
void on_clear(uint32_t, void *prefix, uint32_t len, void *u)
{
    O(u)->clear++;
    O(u)->clear_len = len;
    O(u)->prefix = prefix != nullptr;
}
void on_clear2(const coprin_fetch_clear *c, void *u)
{
    O(u)->clear2++;
    O(u)->c2 = *c;
}
}  // namespace

// Next-hop updates, update-group notices, GRID and next-hop-id updates and
// clears reach their handlers in host order; malformed ones are skipped.
TEST(CoprinNhStream, OtherRecordsReachTheirHandlers)
{
    auto nh_value = [](uint32_t n, const std::string &text, bool term) {
        std::vector<uint8_t> v(72, 0);
        v[0] = 0x20;
        put_be(v, 16, 64, 4);
        for (int i = 0; i < 7; i++)
            put_be(v, 40 + 4 * i, 10 + i, 4);
        put_be(v, 68, n, 4);
        v.insert(v.end(), text.begin(), text.end());
        if (term)
            v.push_back(0);
        while (v.size() % 4)
            v.push_back(0);
        return v;
    };
    std::vector<uint8_t> ug = cat({w32(3), w32(1), w32(9), w32(2), w32(11), w32(12)});
    std::vector<uint8_t> ug_bad = cat({w32(3), w32(1), w32(9), w32(5), w32(11), w32(12)});
    ondel_rib_nhid_update m{};
    m.priority = 2;
    m.has_bits = 1;
    size_t n = ondel_msg_encode(&ondel_rib_nhid_update_desc, &m, nullptr, 0, nullptr, nullptr, 0);
    std::vector<uint8_t> nhid(n);
    ondel_msg_encode(&ondel_rib_nhid_update_desc, &m, nhid.data(), nhid.size(), nullptr, nullptr, 0);
    std::vector<uint8_t> clear(264, 0);
    clear[0] = 0x20;
    put_be(clear, 16, 48, 4);
    put_be(clear, 20, 1, 4);
    put_be(clear, 24, 0x01020304, 4);
    put_be(clear, 24 + 232, 0x0a0b0c0d, 4);

    struct Case {
        const char *name;
        uint16_t type;
        uint32_t payload;
        std::vector<uint8_t> data;
        int nh, ug, grid, clear;
    } cases[] = {
        {"next hop", 4, 0, items().tlv(31, nh_value(11, "ospf 1 a", true)).delim().v, 1, 0, 0, 0},
        {"next hop without a name", 4, 0, items().tlv(31, nh_value(0, "", false)).delim().v, 1, 0, 0, 0},
        {"next hop name past its bytes", 4, 0, items().tlv(31, nh_value(40, "ospf", true)).delim().v, 0, 0, 0, 0},
        {"next hop name without terminator", 4, 0, items().tlv(31, nh_value(4, "ospf", false)).delim().v, 0, 0, 0, 0},
        {"next hop without its delimiter", 4, 0, items().tlv(31, nh_value(0, "", false)).v, 0, 0, 0, 0},
        {"next hop too short", 4, 0, items().tlv(31, std::vector<uint8_t>(40, 0)).delim().v, 0, 0, 0, 0},
        {"update-group notice", 15, 0, items().tlv(34, ug).v, 0, 1, 0, 0},
        {"update-group notice with too many nodes", 15, 0, items().tlv(34, ug_bad).v, 0, 0, 0, 0},
        {"next-hop id update", 19, RIB_ITEM_NHID_UPDATE, nhid, 0, 0, 1, 0},
        {"GRID list that does not decode", 19, RIB_ITEM_GRID_LIST, {0xff, 0xff}, 0, 0, 0, 0},
        {"clear table", 8, 0, std::vector<uint8_t>(264, 0), 0, 0, 0, 1},
        {"clear prefix", 9, 0, clear, 0, 0, 0, 1},
        {"clear prefix cut short", 9, 0, std::vector<uint8_t>(40, 0), 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        void *h[COPRIN_FETCH_KINDS] = {};
        h[COPRIN_FETCH_NEXTHOP] = (void *)on_nh;
        h[COPRIN_FETCH_FIB_UG] = (void *)on_ug;
        h[COPRIN_FETCH_GRID] = (void *)on_grid;
        h[COPRIN_FETCH_CLEAR] = (void *)on_clear;
        h[COPRIN_FETCH_CLEAR2] = (void *)on_clear2;
        other_seen s;
        auto blk = blocks({{c.type, c.payload, c.data}});
        uint16_t flags;
        rib_client_process_update_block(blk.data(), (uint32_t)blk.size(), 1, h, false, &s, &flags);
        EXPECT_EQ(s.nh, c.nh) << c.name;
        EXPECT_EQ(s.ug, c.ug) << c.name;
        EXPECT_EQ(s.grid, c.grid) << c.name;
        EXPECT_EQ(s.clear, c.clear) << c.name;
        EXPECT_EQ(s.clear2, c.clear) << c.name;
        if (s.nh && c.data.size() > 100) {
            EXPECT_EQ(s.words, (std::vector<uint32_t>{64, 10, 11, 12, 13, 14, 16, 11})) << c.name;
            EXPECT_EQ(s.name, "ospf 1 a");
        }
        if (s.ug) {
            EXPECT_EQ(s.words, (std::vector<uint32_t>{3, 1, 9, 2, 11, 12}));
        }
        if (s.grid) {
            EXPECT_EQ(s.grid_kind, RIB_ITEM_NHID_UPDATE);
            EXPECT_EQ(s.words, std::vector<uint32_t>{2});
        }
        if (s.clear && c.type == 8) {
            EXPECT_FALSE(s.prefix);
            EXPECT_EQ(s.c2.prefix, nullptr);
            EXPECT_EQ(s.c2.table_id, 0xe0800000u);
        }
        if (s.clear && c.type == 9) {
            // The prefix length goes to the first handler; the second gets
            // the kind and the block's words in host order.
            EXPECT_TRUE(s.prefix);
            EXPECT_EQ(s.clear_len, 48u);
            EXPECT_EQ(s.c2.prefix_len, 48);
            EXPECT_EQ(s.c2.kind, 1u);
            uint32_t w0, w232;
            memcpy(&w0, s.c2.block, 4);
            memcpy(&w232, s.c2.block + 232, 4);
            EXPECT_EQ(w0, 0x01020304u);
            EXPECT_EQ(w232, 0x0a0b0c0du);
        }
    }
}
