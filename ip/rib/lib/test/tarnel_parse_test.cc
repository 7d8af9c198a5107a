// GRID-list decoding, route and path decoding, and the update-record
// parsers, fed with messages built by the library's own encoders.
#include "tarnel_test_util.h"

#include <tarnel/rib_lib_api.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <pthread.h>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

using namespace tarnel_test;

namespace {

// Encodes messages with the library's own encoders, lays out a few native records by hand, and
// checks what the decoders and update parsers make of them. The builders fill message structs that
// only point at their arrays, so that storage has to live until enc() has run. Record then wraps
// the bytes as an update in one of two header forms, a parser reads it, and a callback copies the
// result into a Seen, whose call count tells accepted records from refused ones. Many cases sit
// exactly on a limit and one past it.
template <typename R> R zero()
{
    R r;
    memset(&r, 0, sizeof r);
    return r;
}

// ---------------------------------------------------------------- GRID

struct KeyStore {
    // Owns the arrays that keys point at. When these vectors grow, only the unique_ptrs move and
    // the arrays stay put, so keys made earlier remain valid.
    std::vector<std::unique_ptr<uint32_t[]>> u32;
    std::vector<std::unique_ptr<ondel_rib_encap_id_path_key_srv6_carrier_info[]>> car;
    std::vector<std::unique_ptr<uint8_t[]>> bytes;
};

// GRID messages use address family 2 for IPv4 and 10 for IPv6, unlike the route messages further
// down, which use 1 and 2. With with_addr false the address is stored but its presence bit is left
// out.
ondel_rib_msg_prefix v4_prefix(uint32_t addr, bool with_addr = true)
{
    auto p = zero<ondel_rib_msg_prefix>();
    p.afi = 2;
    p.addr_len = 32;
    p.ipv4_addr = addr;
    p.has_bits = with_addr ? 0x7 : 0x3;
    return p;
}

// Type 1 gets labels and type 2 gets carriers, both stored in ks; any other type gets neither, and
// the count arguments then have no effect.
ondel_rib_encap_id_key make_key(uint32_t type, KeyStore &ks, uint32_t nlabels = 2, uint32_t ncarriers = 2,
                                uint32_t carrier_len = 16)
{
    auto k = zero<ondel_rib_encap_id_key>();
    k.value_1 = 11;
    k.value_2 = 22;
    k.path_addr = v4_prefix(0x0a000001);
    k.path_prefix_len = 32;
    k.key_type = type;
    k.key_addr = v4_prefix(0x0a000002);
    k.has_bits = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x40;
    if (type == 1) {
        ks.u32.emplace_back(new uint32_t[nlabels]);
        // Values follow the index, so the tenth label is 109 and a shifted copy would be noticed.
        for (uint32_t i = 0; i < nlabels; i++)
            ks.u32.back()[i] = 100 + i;
        k.label.label_value = 7;
        k.label.labels = ks.u32.back().get();
        k.label.n_labels = nlabels;
        k.label.has_bits = 3;
    }
    if (type == 2) {
        ks.car.emplace_back(new ondel_rib_encap_id_path_key_srv6_carrier_info[ncarriers]());
        // One zeroed buffer serves as the sid of every carrier, so carrier_len applies to them
        // all.
        ks.bytes.emplace_back(new uint8_t[carrier_len]());
        for (uint32_t i = 0; i < ncarriers; i++) {
            auto &c = ks.car.back()[i];
            c.sid_fmt = 1;
            // Too large for eight bits on purpose; KeyForms expects 0xff out.
            c.num_slots = 0x1ff;
            c.sid = {ks.bytes.back().get(), carrier_len};
            c.has_bits = 7;
        }
        k.carriers.carriers = ks.car.back().get();
        k.carriers.n_carriers = ncarriers;
        k.carriers.oper.use_first = 1;
        k.carriers.oper.first = 9;
        k.carriers.oper.has_bits = 3;
        k.carriers.has_bits = 3;
    }
    return k;
}

// Builds the encoded list. nids below zero means one id per key; any other value makes the two
// counts disagree. The keys are taken by value so that the list can point at non-const elements.
Bytes grid_msg(std::vector<ondel_rib_encap_id_key> keys, bool with_ids, int nids = -1)
{
    auto l = zero<ondel_rib_grid_sync_list>();
    std::vector<ondel_rib_encap_id> ids(nids < 0 ? keys.size() : nids);
    // Without ids the entries are still in the list, with 0 instead of 1 as their second member.
    for (size_t i = 0; i < ids.size(); i++)
        ids[i] = ondel_rib_encap_id{1000 + i, static_cast<uint8_t>(with_ids ? 1 : 0)};
    l.encap_ids = ids.data();
    l.n_encap_ids = static_cast<uint32_t>(ids.size());
    l.keys = keys.data();
    l.n_keys = static_cast<uint32_t>(keys.size());
    l.with_ids = with_ids;
    l.has_bits = 0x7;
    return enc(&ondel_rib_grid_sync_list_desc, &l);
}

struct GridOut {
    // The vectors are declared before list because its initialiser takes their data pointers. A
    // copied GridOut would still point at the vectors of the original. The 0x5a5a pattern shows
    // whether an id slot was written.
    std::vector<fib_encap_id_t> ids = std::vector<fib_encap_id_t>(RIB_GRID_MAX_KEYS, 0x5a5a);
    std::vector<rib_encap_id_path_key_t> keys = std::vector<rib_encap_id_path_key_t>(RIB_GRID_MAX_KEYS);
    grid_sync_list list{ids.data(), keys.data(), 0, 0};
    int decode(const Bytes &b) { return rib_server_decode_grid_list_update(b.data(), static_cast<uint32_t>(b.size()), &list); }
};

TEST(TarnelGrid, CountsAndIds)
{
    KeyStore ks;
    GridOut g;
    // Without ids only a single key is accepted: two are refused here, one passes just below.
    EXPECT_EQ(g.decode(grid_msg({make_key(3, ks), make_key(3, ks)}, false)), 22);
    GridOut g1;
    ASSERT_EQ(g1.decode(grid_msg({make_key(3, ks)}, false)), 0);
    EXPECT_EQ(g1.list.num_keys, 1u);
    EXPECT_EQ(g1.ids[0], 0x5a5au); // untouched without ids
    EXPECT_EQ(g1.keys[0].key_value_1, 11u);
    EXPECT_EQ(g1.keys[0].path_addr.family, 2);
    // A key's absent fields read zero, whatever its slot held before.
    GridOut reused;
    // A non-zero pattern exposes any field the decoder would leave unwritten.
    memset(reused.keys.data(), 0xa5, reused.keys.size() * sizeof reused.keys[0]);
    ASSERT_EQ(reused.decode(grid_msg({make_key(3, ks)}, false)), 0);
    EXPECT_EQ(reused.keys[0].key_value_1, 11u);
    EXPECT_EQ(reused.keys[0].key_value_16, 0u);
    EXPECT_EQ(reused.keys[0].key_addr.family, 0);

    // A full list is accepted. Its last slot is 1025, whose id is 1000 + 1025 = 2025.
    std::vector<ondel_rib_encap_id_key> many(RIB_GRID_MAX_KEYS, make_key(3, ks));
    GridOut g2;
    ASSERT_EQ(g2.decode(grid_msg(many, true)), 0);
    EXPECT_EQ(g2.list.num_keys, RIB_GRID_MAX_KEYS);
    EXPECT_EQ(g2.ids[1025], 1000u + 1025);
    // One key more than the output arrays can hold has to be refused, not cut short.
    many.push_back(make_key(3, ks));
    GridOut g3;
    EXPECT_EQ(g3.decode(grid_msg(many, true)), 22);
    GridOut g4;
    // Three keys with two ids: when ids are used the counts must match.
    EXPECT_EQ(g4.decode(grid_msg({make_key(3, ks), make_key(3, ks), make_key(3, ks)}, true, 2)), 22);
    GridOut g5;
    // The list itself is well formed, so the refusal has to come from the appended byte. 0x0b is 1
    // * 8 + 3, that is field 1 with wire type 3.
    Bytes bad = grid_msg({make_key(3, ks)}, true);
    bad.push_back(0x0b); // wire type 3 after fields 1, 2 and 4
    EXPECT_EQ(g5.decode(bad), 22);
}

TEST(TarnelGrid, KeyForms)
{
    KeyStore ks;
    // A type 1 key whose label part is empty is refused.
    auto k1 = make_key(1, ks);
    k1.has_bits &= ~(1u << 9);
    k1.label = zero<ondel_rib_encap_id_path_key_label>();
    GridOut g;
    EXPECT_EQ(g.decode(grid_msg({k1}, false)), 22);

    GridOut g2;
    // Too many labels are cut, not refused: of 100 to 111 the first ten are kept, ending at 109.
    ASSERT_EQ(g2.decode(grid_msg({make_key(1, ks, 12)}, false)), 0);
    EXPECT_EQ(g2.keys[0].u.label.key_num_labels, 10);
    EXPECT_EQ(g2.keys[0].u.label.key_labels[9], 109u);
    EXPECT_EQ(g2.keys[0].key_value_15, RIB_NO_LABEL);
    EXPECT_EQ(g2.keys[0].key_value_19, 0u);

    GridOut g3;
    // Carriers are cut in the same way, 13 down to 12.
    ASSERT_EQ(g3.decode(grid_msg({make_key(2, ks, 0, 13)}, false)), 0);
    EXPECT_EQ(g3.keys[0].u.srv6.key_num_carriers, 12);
    EXPECT_EQ(g3.keys[0].u.srv6.key_carriers[0].num_slots, 0xff);
    EXPECT_EQ(g3.keys[0].u.srv6.key_srv6_oper, 1);
    EXPECT_EQ(g3.keys[0].u.srv6.key_srv6_oper_value, 9);
    GridOut g4;
    // A sid longer than 16 bytes is an error for the whole list, unlike a surplus of carriers.
    EXPECT_EQ(g4.decode(grid_msg({make_key(2, ks, 0, 1, 17)}, false)), 22);

    // IPv6 path address: 16 bytes convert, 17 do not; IPv4 without field 3 is 0.
    uint8_t a17[17];
    memset(a17, 0x20, sizeof a17);
    auto k6 = make_key(3, ks);
    k6.path_addr = zero<ondel_rib_msg_prefix>();
    k6.path_addr.afi = 10;
    k6.path_addr.ipv6_addr = {a17, 16};
    k6.path_addr.has_bits = 0xb;
    GridOut g5;
    ASSERT_EQ(g5.decode(grid_msg({k6}, false)), 0);
    EXPECT_EQ(g5.keys[0].path_addr.addr[15], 0x20);
    // Only the length changes; the buffer already has 17 bytes, so encoding stays within it.
    k6.path_addr.ipv6_addr.len = 17;
    GridOut g6;
    EXPECT_EQ(g6.decode(grid_msg({k6}, false)), 22);
    auto k4 = make_key(3, ks);
    k4.path_addr = v4_prefix(0, false);
    GridOut g7;
    ASSERT_EQ(g7.decode(grid_msg({k4}, false)), 0);
    uint32_t v;
    // The address is a byte array, so it is copied out instead of being read through a cast
    // pointer.
    memcpy(&v, g7.keys[0].path_addr.addr, 4);
    EXPECT_EQ(v, 0u);
}

// --------------------------------------------------------------- routes

struct RouteBuilder {
    // Collects a route in plain vectors and joins them to the message only in bytes(), because
    // growing a vector moves its elements.
    ondel_rib_route r = zero<ondel_rib_route>();
    std::vector<ondel_rib_path> paths;
    std::vector<ondel_rib_algo_label> labels;

    RouteBuilder(uint32_t family = 2)
    {
        // Here family 2 is IPv6. Any other value, including the invalid 3 used below, marks the
        // IPv4 address as present instead.
        r.prefix.address.family = family;
        r.prefix.address.ipv6.high = 0x1020;
        r.prefix.address.ipv6.has_bits = 1;
        r.prefix.address.ipv4 = 0x0a;
        r.prefix.address.has_bits = family == 2 ? 0x5 : 0x3;
        r.prefix.prefix_len = 64;
        r.prefix.has_bits = 3;
        ondel_rib_route_set_has_prefix(&r, 1);
    }
    // The reference is good only until the next add_path(), which may move the vector's storage.
    ondel_rib_path &add_path()
    {
        paths.push_back(zero<ondel_rib_path>());
        paths.back().nh_table_id = 0xe0000000;
        paths.back().has_bits = 1;
        return paths.back();
    }
    Bytes bytes()
    {
        r.paths = paths.data();
        r.n_paths = static_cast<uint32_t>(paths.size());
        // An empty vector leaves the field absent.
        ondel_rib_route_set_has_paths(&r, !paths.empty());
        r.algo_labels = labels.data();
        r.n_algo_labels = static_cast<uint32_t>(labels.size());
        ondel_rib_route_set_has_algo_labels(&r, !labels.empty());
        return enc(&ondel_rib_route_desc, &r);
    }
};

struct Decoded {
    // Decodes in the constructor and releases in the destructor, whatever the status, since a
    // failed decode can still hand back a route. Copying one would release the same route twice.
    rib_routetype *r = nullptr;
    zumet z = 0;
    explicit Decoded(const Bytes &b) { z = rib_lib_route_decode(b.data(), static_cast<uint32_t>(b.size()), &r); }
    ~Decoded() { rib_lib_route_release(r); }
    // Paths differ in size: each takes the base length plus 8 bytes per extended community, so the
    // i-th is found by walking over those before it. A path with 3 communities is followed by the
    // next one 24 bytes later than usual. The caller must keep i below path_count.
    rib_pathtype *path(unsigned i)
    {
        uint8_t *p = r->next_hops;
        for (unsigned k = 0; k < i; k++)
            p += RIB_PATH_BASE_LEN + 8u * reinterpret_cast<rib_pathtype *>(p)->ecomm.count;
        return reinterpret_cast<rib_pathtype *>(p);
    }
};

TEST(TarnelRoute, DecodeFailures)
{
    // Field 1 announces five bytes and only one follows.
    Decoded bad(hex("0a 05 08"));
    EXPECT_EQ(bad.z, RIB_CERR_BAD_ARGS);
    EXPECT_EQ(bad.r, nullptr);
    RouteBuilder rb;
    // A present reject mark ends the decode with an AFI error, and no route is handed back.
    rb.r.reject_mark = 1;
    ondel_rib_route_set_has_reject_mark(&rb.r, 1);
    Decoded rej(rb.bytes());
    EXPECT_EQ(rej.z, RIB_CERR_BAD_AFI);
    EXPECT_EQ(rej.r, nullptr);

    RouteBuilder fam3(3);
    Decoded d3(fam3.bytes());
    EXPECT_EQ(d3.z, RIB_CERR_BAD_ARGS);
    ASSERT_NE(d3.r, nullptr); // allocated before the prefix failed
    auto a = zero<ondel_rib_address>();
    uint8_t out[16];
    uint32_t afi;
    a.family = 3;
    a.has_bits = 1;
    // Called directly, the unpacker reports the unknown family as a bad AFI; through the route
    // decoder above, the same family came out as bad arguments.
    EXPECT_EQ(rib_lib_route_address_unpack(&a, out, &afi), RIB_CERR_BAD_AFI);
    a.has_bits = 0;
    EXPECT_EQ(rib_lib_route_address_unpack(&a, out, &afi), RIB_CERR_BAD_ARGS);
    a.family = 2;
    a.has_bits = 1;
    // The high half is absent, so bytes 0 to 7 are zero. The low half is laid out from its lowest
    // byte up, putting 1 in byte 8 and 8 in byte 15.
    a.ipv6.low = 0x0807060504030201ull;
    a.ipv6.has_bits = 2;
    ASSERT_EQ(rib_lib_route_address_unpack(&a, out, &afi), 0u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[7], 0);
    EXPECT_EQ(out[8], 1);
    EXPECT_EQ(out[15], 8);
}

TEST(TarnelRoute, ScalarsFlagsLabelsAndBlocks)
{
    RouteBuilder rb;
    rb.r.prefix.has_bits = 1; // no length
    // Of these bits 0x10 and 0x4 come out unchanged, bit 13 moves to bit 12 and 0x100 is dropped.
    // The last route in this test has 0x10 alone and gets 0, so that bit does not pass in every
    // route.
    rb.r.extended_flags = 0x100 | 0x10 | 0x4 | (1u << 13);
    rb.r.flex_algo = 128;
    // Only the low 16 bits are kept, giving 0x2345.
    rb.r.distance = 0x12345;
    rb.r.table_version = 1ull << 40;
    ondel_rib_route_set_has_extended_flags(&rb.r, 1);
    ondel_rib_route_set_has_flex_algo(&rb.r, 1);
    ondel_rib_route_set_has_distance(&rb.r, 1);
    ondel_rib_route_set_has_table_version(&rb.r, 1);
    // 300 qualifying labels and one carrying field 3.
    rb.labels.push_back(ondel_rib_algo_label{1, 2, 3, 4, 0xf});
    // The mask 0xb leaves out bit 0x4, the one for field 3, so these labels qualify and the entry
    // pushed before them does not.
    for (uint32_t i = 0; i < 300; i++)
        rb.labels.push_back(ondel_rib_algo_label{1000 + i, i & 0xff, 0, 5, 0xb});
    // Ids are narrowed to 16 bits, so 0x10001 is read back as 1.
    uint32_t adv[3] = {0x10001, 2, 3};
    rb.r.advertisement.proto_ids = adv;
    rb.r.advertisement.n_proto_ids = 3;
    rb.r.advertisement.has_bits = 1;
    uint8_t v24[24] = {1}, v8[8] = {2};
    ondel_rib_generic_attr_info mv{0, {v24, 24}, 3}, rt{1, {v8, 8}, 3};
    rb.r.mvpn_attrs.attrs = &mv;
    rb.r.mvpn_attrs.n_attrs = 1;
    rb.r.mvpn_attrs.has_bits = 3;
    rb.r.path_rt_attrs.attrs = &rt;
    rb.r.path_rt_attrs.n_attrs = 1;
    rb.r.path_rt_attrs.has_bits = 3;
    Decoded d(rb.bytes());
    ASSERT_EQ(d.z, 0u);
    EXPECT_EQ(d.r->afi, 2u);
    // A missing length reads as 0xFF, although the builder did store 64 in the unmarked field.
    EXPECT_EQ(d.r->prefix_len, 0xFF);
    EXPECT_EQ(d.r->extended_flags, 0x10u | 0x4 | (1u << 12));
    EXPECT_EQ(d.r->value_35, 128);
    EXPECT_EQ(d.r->value_35_copy, 128);
    EXPECT_EQ(d.r->distance, 0x2345);
    EXPECT_EQ(d.r->table_version, 1ull << 40);
    EXPECT_EQ(d.r->num_algo_labels, RIB_MAX_ALGO_LABELS);
    // The first slot holds 1000 because the label with field 3 is skipped without using up a slot;
    // the cap then cuts the remaining 300, leaving 1255 in slot 255.
    EXPECT_EQ(d.r->algo_label[0].local_label, 1000u);
    EXPECT_EQ(d.r->algo_label[255].local_label, 1255u);
    uint32_t n;
    // The block starts with a 4-byte count, followed by 2-byte ids from offset 4.
    memcpy(&n, d.r->advertisement, 4);
    EXPECT_EQ(n, 3u);
    uint16_t id0;
    memcpy(&id0, d.r->advertisement + 4, 2);
    EXPECT_EQ(id0, 1);
    ASSERT_NE(d.r->generic_attrs[0], nullptr);
    ASSERT_NE(d.r->generic_attrs[1], nullptr);
    // Four bytes come before the attribute's data, whose first byte is 2.
    EXPECT_EQ(d.r->generic_attrs[1][4], 2);

    RouteBuilder v4(1);
    // The same attribute on an IPv4 route is passed over without an error, leaving its slot null.
    // The copy shares rb's pointers, which are still alive here.
    v4.r.mvpn_attrs = rb.r.mvpn_attrs;
    Decoded d4(v4.bytes());
    ASSERT_EQ(d4.z, 0u);
    EXPECT_EQ(d4.r->generic_attrs[0], nullptr);

    RouteBuilder f;
    f.r.extended_flags = 0x10;
    ondel_rib_route_set_has_extended_flags(&f.r, 1);
    Decoded df(f.bytes());
    EXPECT_EQ(df.r->extended_flags, 0u);
}

TEST(TarnelRoute, PathsLimitsAndRoom)
{
    RouteBuilder rb;
    // More than RIB_MAX_PATHS, and each path_id equals its input index, so the ids show which
    // paths were kept.
    for (int i = 0; i < 1030; i++)
        rb.add_path().path_id = static_cast<uint32_t>(i);
    for (auto &p : rb.paths)
        ondel_rib_path_set_has_path_id(&p, 1);
    // The excluded path takes no slot: 1029 remain, the first 1024 are kept, and every output
    // index is one below its path_id.
    rb.paths[0].exclude_mark = 1;
    ondel_rib_path_set_has_exclude_mark(&rb.paths[0], 1);
    uint64_t ec[3] = {1, 2, 3};
    rb.paths[1].ecomm_array.ecomms = ec;
    rb.paths[1].ecomm_array.n_ecomms = 3;
    rb.paths[1].ecomm_array.ecomm_flags = 9;
    rb.paths[1].ecomm_array.has_bits = 3;
    Decoded d(rb.bytes());
    ASSERT_EQ(d.z, 0u);
    EXPECT_EQ(d.r->path_count, RIB_MAX_PATHS);
    EXPECT_EQ(d.path(0)->path_id, 1);
    EXPECT_EQ(d.path(0)->ecomm.count, 3);
    EXPECT_EQ(d.path(0)->ecomm.tag, 9);
    // The route's ecomm pointer refers to the block inside the first path, not to a separate copy.
    EXPECT_EQ(reinterpret_cast<uint8_t *>(d.r->ecomm), reinterpret_cast<uint8_t *>(d.path(0)) + 5228);
    EXPECT_EQ(d.path(1)->path_id, 2);
    // Getting here means stepping over the first path's 24 extra bytes, so wrong spacing would
    // give a wrong id.
    EXPECT_EQ(d.path(1023)->path_id, 1024);
}

struct PathCase {
    // A want_len of 0 means the path is not unpacked; check may then be null, as it runs only for
    // a non-zero length.
    const char *name;
    std::function<void(ondel_rib_path &)> fill;
    uint32_t want_len;
    std::function<void(const rib_pathtype &)> check;
};

TEST(TarnelPath, Unpacking)
{
    // Static storage lets the lambdas below use these arrays without a capture.
    static uint32_t labels[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    static ondel_rib_address addrs[3];
    static ondel_rib_path_srv6_sid_info sids[25];
    static ondel_rib_nnh nnh[3] = {{1, 10, 0, 0, 0x3}, {3, 0, 0, 0, 0x1}, {1, 11, 0, 0, 0x3}};
    static uint64_t ec[3] = {1, 2, 3};
    // Limits are tried from both sides: 10 labels pass and 11 do not, 24 sids pass and 25 do not.
    // Other rows show values being trimmed: all-ones flags lose bit 11 and the top four bits, the
    // evni 0xFF123456 keeps its low 24 bits, and the nnh entry with family 3 is dropped, leaving
    // two of three.
    PathCase cases[] = {
        {"exclude mark", [](ondel_rib_path &p) { ondel_rib_path_set_has_exclude_mark(&p, 1); }, 0, nullptr},
        {"11 labels", [](ondel_rib_path &p) { p.labelstk = labels; p.n_labelstk = 11; ondel_rib_path_set_has_labelstk(&p, 1); }, 0, nullptr},
        {"10 labels", [](ondel_rib_path &p) { p.labelstk = labels; p.n_labelstk = 10; ondel_rib_path_set_has_labelstk(&p, 1); },
         RIB_PATH_BASE_LEN, [](const rib_pathtype &n) { EXPECT_EQ(n.nh_num_labels, 10); EXPECT_EQ(n.nh_labels[9], 10u); }},
        {"no labels", [](ondel_rib_path &) {}, RIB_PATH_BASE_LEN,
         [](const rib_pathtype &n) { EXPECT_EQ(n.nh_labels[0], RIB_NO_LABEL); EXPECT_EQ(n.nh_labels[9], RIB_NO_LABEL); EXPECT_EQ(n.nh_prefix_len, -1); EXPECT_EQ(n.nh_value_19, RIB_NO_LABEL); }},
        {"3 addresses", [](ondel_rib_path &p) { p.remote_backup_addrs = addrs; p.n_remote_backup_addrs = 3; ondel_rib_path_set_has_remote_backup_addrs(&p, 1); }, 0, nullptr},
        {"25 sids", [](ondel_rib_path &p) { p.srv6_sids = sids; p.n_srv6_sids = 25; ondel_rib_path_set_has_srv6_sids(&p, 1); }, 0, nullptr},
        {"24 sids", [](ondel_rib_path &p) { p.srv6_sids = sids; p.n_srv6_sids = 24; ondel_rib_path_set_has_srv6_sids(&p, 1); },
         RIB_PATH_BASE_LEN, [](const rib_pathtype &n) { EXPECT_EQ(n.num_srv6_sids, 24); EXPECT_EQ(n.srv6_sid_info[0].marker, 42); EXPECT_EQ(n.srv6_sid_info[0].prefix_len, 64u); EXPECT_EQ(n.srv6_sid_info[1].marker, 0); }},
        {"flags", [](ondel_rib_path &p) { p.flags = 0xFFFFFFFF; ondel_rib_path_set_has_flags(&p, 1); }, RIB_PATH_BASE_LEN,
         [](const rib_pathtype &n) { EXPECT_EQ(n.flags, 0x0FFFF7FFu); }},
        {"nnh", [](ondel_rib_path &p) { p.nnh = nnh; p.n_nnh = 3; ondel_rib_path_set_has_nnh(&p, 1); }, RIB_PATH_BASE_LEN,
         [](const rib_pathtype &n) { EXPECT_EQ(n.nh_num_nnh, 2); EXPECT_EQ(n.nh_nnh[0].afi, 1); EXPECT_EQ(n.nh_nnh[1].value, 11u); }},
        {"ip tunnel", [](ondel_rib_path &p) { p.ip_tunnel_info.tunnel_type = 14; p.ip_tunnel_info.evni = 0xFF123456; p.ip_tunnel_info.has_bits = 0xc; }, RIB_PATH_BASE_LEN,
         [](const rib_pathtype &n) { EXPECT_EQ(n.ip_tunnel_info.flags, 1u << 1); EXPECT_EQ(n.ip_tunnel_info.evni, 0x123456u); }},
        {"aft id", [](ondel_rib_path &p) { p.via_aft_id = {0, 5, 6, 3, 0xe}; }, RIB_PATH_BASE_LEN,
         [](const rib_pathtype &n) { EXPECT_EQ(n.via_aft_id.aft_id, 5u); EXPECT_EQ(n.via_aft_id.type, 0u); }},
        {"sl id", [](ondel_rib_path &p) { p.sl_id_info = {0, 5, 9, 0x6}; }, RIB_PATH_BASE_LEN,
         [](const rib_pathtype &n) { EXPECT_EQ(n.sl_id_info.sl_id_type, 0); EXPECT_EQ(n.sl_id_info.sl_id, 0u); }},
        {"ecomms", [](ondel_rib_path &p) { p.ecomm_array.ecomms = ec; p.ecomm_array.n_ecomms = 3; p.ecomm_array.has_bits = 2; }, 5256,
         [](const rib_pathtype &n) { EXPECT_EQ(n.ecomm.count, 3); EXPECT_EQ(n.ecomm.values[2], 3u); }},
        {"bad next hop", [](ondel_rib_path &p) { p.nexthop.family = 9; p.nexthop.has_bits = 1; }, 0, nullptr},
        {"v6 next hop without high", [](ondel_rib_path &p) { p.v6_nexthop.has_bits = 2; }, 0, nullptr},
    };
    // Filling the sids after building the table works because the lambdas only refer to the array
    // when they are called.
    for (auto &s : sids) {
        s.sid_prefix.address.family = 2;
        s.sid_prefix.address.ipv6.has_bits = 3;
        s.sid_prefix.address.has_bits = 5;
        s.sid_prefix.prefix_len = 64;
        s.sid_prefix.has_bits = 3;
        s.has_bits = 2;
    }
    // Only the first sid carries this field, which is why its marker is 42 while the second one's
    // is 0.
    sids[0].not_last_in_carrier = 0x101;
    sids[0].has_bits |= 4;
    for (const PathCase &c : cases) {
        auto p = zero<ondel_rib_path>();
        c.fill(p);
        // Through the wire, as the route decoder meets it.
        Bytes b = enc(&ondel_rib_path_desc, &p);
        auto dp = zero<ondel_rib_path>();
        ASSERT_EQ(ondel_rib_path_decode_ext(&dp, b.data(), b.size(), ondel_sys_alloc, nullptr, 0), 0) << c.name;
        // Starts as null so that the free() below is valid even when the unpacker allocates
        // nothing.
        void *slot = nullptr;
        rib_ecomm_block *blk = nullptr;
        uint32_t len = rib_lib_route_path_unpack(&dp, &slot, &blk);
        EXPECT_EQ(len, c.want_len) << c.name;
        if (len && c.check)
            c.check(*static_cast<rib_pathtype *>(slot));
        // 5256 is the 5232-byte base plus 3 * 8 for the communities; only that row expects a block
        // pointer.
        if (c.want_len == 5256) {
            EXPECT_NE(blk, nullptr);
        }
        free(slot);
        ondel_rib_path_free_ext(&dp, ondel_sys_release, nullptr, 0);
    }
}

// -------------------------------------------------------------- parsers

struct Record {
    // st points into buf. Returning a Record by value keeps the vector's storage and with it the
    // pointer, but a copied Record would still refer to the bytes of the original.
    Bytes buf;
    updatetype_local st{};
    // The 16-byte header form: the state already holds type and value.
    static Record long_form(uint32_t type, const Bytes &value, uint32_t kind = 0)
    {
        Record r;
        r.buf = value;
        r.st = updatetype_local{7, kind, static_cast<uint32_t>(16 + value.size()), type, 1,
                                static_cast<uint32_t>(value.size()), r.buf.data()};
        return r;
    }
    // The 8-byte form: a TLV item and its delimiter.
    static Record tlv_form(uint32_t type, const Bytes &value, uint32_t kind = 0)
    {
        Record r;
        // Room for an 8-byte item header, the value and an 8-byte delimiter. A 16-byte value gives
        // 32 bytes here, and a record length of 40 with the outer header.
        r.buf.resize(8 + value.size() + 8);
        uint8_t *pos = r.buf.data();
        uint64_t left = r.buf.size();
        // Stamping moves pos past the header only, so the value is copied and stepped over by
        // hand. The checks are EXPECTs because a fatal gtest assertion cannot be used in a
        // function that returns a value.
        EXPECT_EQ(rib_tlv_stamp(static_cast<uint16_t>(type), static_cast<uint16_t>(value.size()), &pos, &left), 0);
        memcpy(pos, value.data(), value.size());
        pos += value.size();
        EXPECT_EQ(rib_tlv_stamp(0, 0, &pos, &left), 0);
        // Type and value length stay 0 in the state, so the parser has to take them from the TLV
        // item.
        r.st = updatetype_local{7, kind, static_cast<uint32_t>(8 + r.buf.size()), 0, 0,
                                static_cast<uint32_t>(r.buf.size()), r.buf.data()};
        return r;
    }
};

struct Seen {
    // calls adds up over several records, so a refused record is recognised by an unchanged count.
    int calls = 0;
    rib_nhid_update_t nhid{};
    rib_protoid_map_t map{};
    rib_opaque_update_t opq{};
    uint32_t kind = 0;
    Bytes key, data;
    uint32_t table = 0;
    uint16_t path_count = 0;
};

// rec points at a different structure for each type, so it is cast only for the NHID kind. The
// copy lets the test look at it after the parser has returned.
void grid_cb(void *rec, void *ud, uint32_t type)
{
    auto *s = static_cast<Seen *>(ud);
    s->calls++;
    s->kind = type;
    if (type == RIB_ITEM_NHID_UPDATE)
        s->nhid = *static_cast<rib_nhid_update_t *>(rec);
}

Bytes nhid_msg(bool with_priority, bool with_feid)
{
    auto m = zero<ondel_rib_nhid_update>();
    m.priority = 2;
    m.encap_key.table_id = 0xe0000011;
    m.encap_key.nh_addr.family = 1;
    m.encap_key.nh_addr.ipv4 = 0x04030201;
    m.encap_key.nh_addr.has_bits = 3;
    m.encap_key.ifhandle = 5;
    m.encap_key.feature_type = 6;
    m.encap_key.has_bits = 0xf;
    m.feid = 77;
    // The key is present in every message; only priority and feid are optional here.
    m.has_bits = (with_priority ? 1 : 0) | 2 | (with_feid ? 4 : 0);
    return enc(&ondel_rib_nhid_update_desc, &m);
}

TEST(TarnelParse, GridAndNhid)
{
    // Both header forms have to produce the same record.
    for (bool longf : {true, false}) {
        Seen s;
        Bytes v = nhid_msg(true, false);
        Record r = longf ? Record::long_form(49, v) : Record::tlv_form(49, v);
        rib_lib_pvt_parse_grid_update(grid_cb, &r.st, &s);
        ASSERT_EQ(s.calls, 1) << longf;
        // A missing feid does not stop the update; it reads as RIB_FEID_UNSPECIFIED.
        EXPECT_EQ(s.nhid.feid, RIB_FEID_UNSPECIFIED);
        // The message's priority arrives as operation.
        EXPECT_EQ(s.nhid.operation, 2u);
        EXPECT_EQ(s.nhid.key.address.afi, 1u);
        // The address 0x04030201 is stored from its lowest byte up.
        EXPECT_EQ(s.nhid.key.address.addr[0], 1);
        EXPECT_EQ(s.nhid.key.table_id, 0xe0000011u);
        EXPECT_EQ(s.nhid.key.feature_type, 6u);
    }
    Seen s;
    // Without a priority the update is dropped before the callback.
    Record r = Record::long_form(49, nhid_msg(false, true));
    rib_lib_pvt_parse_grid_update(grid_cb, &r.st, &s);
    EXPECT_EQ(s.calls, 0);
    Record r2 = Record::long_form(49, nhid_msg(true, true));
    rib_lib_pvt_parse_grid_update(grid_cb, &r2.st, &s);
    EXPECT_EQ(s.nhid.feid, 77u);

    KeyStore ks;
    Record g = Record::tlv_form(46, grid_msg({make_key(1, ks)}, true));
    Seen sg;
    rib_lib_pvt_parse_grid_update(grid_cb, &g.st, &sg);
    EXPECT_EQ(sg.calls, 1);
    EXPECT_EQ(sg.kind, 46u);
    // The payload is a valid NHID update, but type 47 is not one this parser takes: the record
    // type decides, not the content.
    Record other = Record::long_form(47, nhid_msg(true, true));
    rib_lib_pvt_parse_grid_update(grid_cb, &other.st, &sg);
    EXPECT_EQ(sg.calls, 1);
}

// The GRID parser keeps its 1026-key list off the stack: it runs on a
// thread whose whole stack is far smaller than the list.
TEST(TarnelParse, GridListOnSmallStack)
{
    KeyStore ks;
    struct Arg {
        // The thread function receives a single pointer, so input and result travel together.
        Record r;
        Seen s;
    } arg{Record::long_form(46, grid_msg({make_key(1, ks), make_key(2, ks)}, true)), {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t t;
    ASSERT_EQ(pthread_create(
                  &t, &attr,
                  [](void *p) -> void * {
                      auto *a = static_cast<Arg *>(p);
                      rib_lib_pvt_parse_grid_update(grid_cb, &a->r.st, &a->s);
                      return nullptr;
                  },
                  &arg),
              0);
    // arg lives in this stack frame, so the thread has to end before the result is read and before
    // the test returns.
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(arg.s.calls, 1);
}

void map_cb(uint32_t table, rib_protoid_map_t *rec, void *ud)
{
    auto *s = static_cast<Seen *>(ud);
    s->calls++;
    s->table = table;
    s->map = *rec;
}

TEST(TarnelParse, ProtocolIdMap)
{
    auto m = zero<ondel_coprin_proto_update>();
    // Longer than the native name field keeps: 40 characters survive.
    std::string longname(50, 'x');
    // Narrowed to 16 bits, leaving 5; likewise reg_flags below keeps its low 32 bits, leaving 2.
    m.proto_id = 0x10005;
    m.proto_added = 1;
    m.reg_flags = 0x100000002ull;
    m.proto_name = longname.data();
    m.proto_instance = const_cast<char *>("inst");
    m.has_bits = 0x1f;
    Seen s;
    Record r = Record::tlv_form(47, enc(&ondel_coprin_proto_update_desc, &m));
    rib_lib_pvt_parse_proto_update(map_cb, &r.st, &s);
    ASSERT_EQ(s.calls, 1);
    EXPECT_EQ(s.table, 7u);
    EXPECT_EQ(s.map.proto_id, 5);
    EXPECT_EQ(s.map.proto_value, 2u);
    EXPECT_EQ(std::string(s.map.proto_name), std::string(40, 'x'));
    EXPECT_STREQ(s.map.instance_name, "inst");

    m.has_bits = 0x1e; // no protocol id
    Record r2 = Record::long_form(47, enc(&ondel_coprin_proto_update_desc, &m));
    rib_lib_pvt_parse_proto_update(map_cb, &r2.st, &s);
    EXPECT_EQ(s.calls, 1);

    // Type 38 is a fixed native record with big-endian numbers: the id 0x0102 in bytes 0 and 1,
    // the value 0x100 in bytes 4 to 7, and the name from byte 8.
    Bytes native(92, 0);
    native[0] = 0x01, native[1] = 0x02, native[2] = 0, native[3] = 1;
    native[4] = 0, native[5] = 0, native[6] = 0x01, native[7] = 0x00;
    memcpy(native.data() + 8, "ospf", 5);
    Record r3 = Record::long_form(38, native);
    rib_lib_pvt_parse_proto_update(map_cb, &r3.st, &s);
    ASSERT_EQ(s.calls, 2);
    EXPECT_EQ(s.map.proto_id, 0x0102);
    EXPECT_EQ(s.map.proto_value, 0x100u);
    EXPECT_STREQ(s.map.proto_name, "ospf");
    // One byte short of the 92-byte layout, so it is refused without a callback.
    Record r4 = Record::long_form(38, Bytes(91, 0));
    rib_lib_pvt_parse_proto_update(map_cb, &r4.st, &s);
    EXPECT_EQ(s.calls, 2);
}

void opq_cb(uint32_t, uint32_t kind, rib_opaque_update_t *rec, void *ud)
{
    auto *s = static_cast<Seen *>(ud);
    s->calls++;
    s->kind = kind;
    s->opq = *rec;
    // Key and data are copied as bytes, since the record only points at them.
    s->key.assign(rec->key, rec->key + rec->key_size);
    // Without data both ends of the range are key, which makes an empty range; mixing a null
    // pointer with key would not form a valid one.
    s->data.assign(rec->data ? rec->data : rec->key, rec->data ? rec->data + rec->data_size : rec->key);
}

// Writes the 24-byte header in network byte order, then `actual` bytes of payload. The declared
// sizes are independent of that, so a test can claim more than is there.
Bytes native_opaque(uint16_t key_size, uint32_t data_size, size_t actual)
{
    Bytes v(24 + actual, 0xAB);
    uint16_t p = htons(3), ks = htons(key_size), kind = htons(9);
    uint32_t val = htonl(0x11223344), fl = htonl(1), ds = htonl(data_size);
    memcpy(&v[0], &p, 2);
    memcpy(&v[4], &val, 4);
    memcpy(&v[8], &ks, 2);
    memcpy(&v[10], &kind, 2);
    memcpy(&v[12], &fl, 4);
    memcpy(&v[16], &ds, 4);
    return v;
}

TEST(TarnelParse, Opaque)
{
    Seen s;
    // A data size of 0 gives a null data pointer while the key is still delivered.
    Record r = Record::tlv_form(37, native_opaque(4, 0, 4));
    rib_lib_pvt_parse_opaque_update(opq_cb, &r.st, &s);
    ASSERT_EQ(s.calls, 1);
    EXPECT_EQ(s.kind, 9u);
    EXPECT_EQ(s.opq.proto_id, 3);
    EXPECT_EQ(s.opq.opaque_value, 0x11223344u);
    EXPECT_EQ(s.opq.data, nullptr);
    EXPECT_EQ(s.key.size(), 4u);
    // The header claims 4 + 5 = 9 bytes but 8 follow.
    Record r2 = Record::long_form(37, native_opaque(4, 5, 8));
    rib_lib_pvt_parse_opaque_update(opq_cb, &r2.st, &s);
    EXPECT_EQ(s.calls, 1);
    // Sizes whose 32-bit sum wraps are refused, not trusted.
    Record r3 = Record::long_form(37, native_opaque(0xFFFF, 0xFFFF0000u, 8));
    // The two sizes add up to 0xFFFFFFFF; with the 24-byte header a 32-bit sum would come to 23,
    // which looks smaller than the record.
    rib_lib_pvt_parse_opaque_update(opq_cb, &r3.st, &s);
    EXPECT_EQ(s.calls, 1);

    auto m = zero<ondel_coprin_opaque>();
    uint8_t key[2] = {1, 2}, data[3] = {3, 4, 5};
    // The message's names do not match the native ones: the low 16 bits of opaque_flags become
    // proto_id (3), opaque_type becomes opaque_value, deleted becomes the callback's kind, and
    // data_len becomes opaque_flags.
    m.opaque_flags = 0x10003;
    m.opaque_type = 42;
    m.deleted = 6;
    m.data_len = 8;
    m.key = {key, 2};
    m.data = {data, 3};
    m.has_bits = 0x3f;
    Record r4 = Record::tlv_form(50, enc(&ondel_coprin_opaque_desc, &m));
    rib_lib_pvt_parse_opaque_update(opq_cb, &r4.st, &s);
    ASSERT_EQ(s.calls, 2);
    EXPECT_EQ(s.kind, 6u);
    EXPECT_EQ(s.opq.proto_id, 3);
    EXPECT_EQ(s.opq.opaque_value, 42u);
    EXPECT_EQ(s.opq.opaque_flags, 8u);
    EXPECT_EQ(s.key, Bytes({1, 2}));
    EXPECT_EQ(s.data, Bytes({3, 4, 5}));
}

// native_handler ignores its client argument and counts through this pointer, so it has to be set
// before a native route is parsed.
Seen *g_route_seen;
int g_fixups;
rib_routetype g_native_route;

void pb_route_cb(uint32_t table, rib_routetype *r, void *client)
{
    auto *s = static_cast<Seen *>(client);
    s->calls++;
    s->table = table;
    s->path_count = r->path_count;
}
void native_handler(uint32_t, rib_routetype *r, void *)
{
    g_route_seen->calls++;
    EXPECT_EQ(r, &g_native_route);
}
// Ignores the bytes and returns a fixed object, so the native cases test which functions are
// called and with what, not the decoding.
rib_routetype *native_parser(uint8_t *, rib_tlv_cursor *) { return &g_native_route; }
void fixup(rib_routetype *) { g_fixups++; }

TEST(TarnelParse, Routes)
{
    Seen s;
    rib_fetch_ctx fc{&s, nullptr, pb_route_cb};
    RouteBuilder rb;
    rb.add_path();
    rb.add_path();
    Bytes b = rb.bytes();
    Record r = Record::tlv_form(51, b, 10);
    // An encoded route needs none of the native functions: it goes to the callback in the fetch
    // context.
    rib_lib_pvt_parse_route_update(&r.st, nullptr, nullptr, nullptr, 0, &fc);
    ASSERT_EQ(s.calls, 1);
    EXPECT_EQ(s.path_count, 2);
    // A failing decode reaches no callback (and leaks nothing).
    Record bad = Record::long_form(51, hex("0a 02 0a 05"));
    // The outer field fits its two bytes, but the field inside claims five bytes with none left.
    rib_lib_pvt_parse_route_update(&bad.st, nullptr, nullptr, nullptr, 0, &fc);
    EXPECT_EQ(s.calls, 1);
    // With no callback set, a valid route must be dropped without a call.
    rib_fetch_ctx nocb{&s, nullptr, nullptr};
    Record r2 = Record::long_form(51, b);
    rib_lib_pvt_parse_route_update(&r2.st, nullptr, nullptr, nullptr, 0, &nocb);
    EXPECT_EQ(s.calls, 1);

    Seen sn;
    g_route_seen = &sn;
    g_fixups = 0;
    // The handler runs for all four combinations but the fixup for just one, so it depends on both
    // the kind and the suppress flag; either alone would give two.
    for (uint32_t kind : {2u, 10u}) {
        for (int suppress : {0, 1}) {
            Record n = Record::tlv_form(3, Bytes(16, 0), kind);
            rib_lib_pvt_parse_route_update(&n.st, native_handler, native_parser, fixup, suppress, &fc);
        }
    }
    EXPECT_EQ(sn.calls, 4);
    EXPECT_EQ(g_fixups, 1);
}

TEST(TarnelTlv, StripFetchDelimBounds)
{
    Bytes buf(8 + 3 + 8 + 8);
    uint8_t *pos = buf.data();
    uint64_t left = buf.size();
    // Takes the header and the value from left but moves pos past the header only, hence the step
    // of 3 that follows.
    ASSERT_EQ(rib_tlv_stamp(21, 3, &pos, &left), 0);
    pos += 3;
    ASSERT_EQ(rib_tlv_insert(22, &pos, &left), 0);
    ASSERT_EQ(rib_tlv_and_buf_update(22, &pos, 0, &left), 0);
    ASSERT_EQ(rib_tlv_stamp(0, 0, &pos, &left), 0);
    // The buffer was sized for exactly these items, 8 + 3 + 8 + 8 = 27 bytes, so any other
    // remainder means an item was miscounted.
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(rib_tlv_stamp(1, 0, &pos, &left), -1);
    rib_tlv_cursor c{buf.data(), buf.size()};
    uint8_t *a = rib_tlv_fetch(&c);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(rib_tlv_type(a), 21);
    EXPECT_EQ(rib_tlv_len(a), 3);
    uint8_t *b = rib_tlv_fetch(&c);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(rib_tlv_type(b), 22);
    // The delimiter is not returned as an item; it ends the walk and is then taken by
    // rib_tlv_handle_delim, which leaves the cursor empty.
    EXPECT_EQ(rib_tlv_fetch(&c), nullptr);
    EXPECT_EQ(rib_tlv_handle_delim(&c), 0);
    EXPECT_EQ(c.left, 0u);
    // An item that claims more than the cursor holds is not returned.
    Bytes cut = hex("00 00 00 00 00 05 00 09 01 02");
    // The 8-byte header claims 9 bytes of value and only 2 follow.
    rib_tlv_cursor c2{cut.data(), cut.size()};
    EXPECT_EQ(rib_tlv_strip(&c2), nullptr);
    // A refused item leaves the cursor where it was.
    EXPECT_EQ(c2.left, cut.size());
}

} // namespace
