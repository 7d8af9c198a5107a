// Routes of the legacy form in the update stream (the IPv6 build's
// record), malformed ones among them, and the generic path order.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "coprin_fetch.h"
#include "coprin_fetch_table.h"
#include "coprin_route_generic.h"
#include "coprin_route.h"
#include "kelvo.h"
#include "rib_client_route_legacy.h"
#include "rib_client_stream.h"
#include "tarnel/rib_lib_api.h"
#include "tessa_test.h"

namespace {
// Builds update-stream blocks byte by byte and runs them through the client's reader. legacy_route
// makes a route out of tagged entries, block frames it as a record with a converge behind it, and
// run passes the bytes to the reader with handlers that note in a seen what reached them. A
// converge count of 0 therefore shows that reading stopped at the route. Other tests put the
// generic converter behind the same reader, or call the conversion and the path comparison
// directly. Numbers are written big-endian through be, and a tlv's length covers its value but not
// its own 8 header bytes.
struct bytes : std::vector<uint8_t> {
    void be(uint64_t v, int n)
    {
        for (int i = n - 1; i >= 0; i--)
            push_back((uint8_t)(v >> (8 * i)));
    }
    void tlv(uint16_t type, const std::vector<uint8_t> &value)
    {
        be(0, 4);
        be(type, 2);
        be(value.size(), 2);
        insert(end(), value.begin(), value.end());
    }
    void delim() { tlv(0, {}); }
};

struct path_spec {
    uint8_t nh_last;
    uint16_t nested_type;  // 0: none
};

// A route entry with its paths and one advertising-protocols entry.
bytes legacy_route(uint8_t count, const std::vector<path_spec> &paths, uint16_t path_type = 4,
                   size_t fixed_len = 128)
{
    std::vector<uint8_t> fixed(fixed_len);
    fixed[0] = 48;
    // The count is taken as given, not from paths.size(), so a test can count 3 paths and send
    // only 2.
    fixed[3] = count;
    fixed[10] = 0x01;  // protocol id 0x0102, big-endian
    fixed[11] = 0x02;
    fixed[16] = 0x20;
    fixed[17] = 0x01;
    fixed[35] = 7;  // table id
    bytes b;
    b.tlv(3, fixed);
    for (const path_spec &p : paths) {
        // The interface is big-endian in bytes 4 to 7 and the next hop fills bytes 16 to 31, so
        // nh_last 1 gives fe00::1.
        std::vector<uint8_t> v(84);
        v[7] = 9;  // interface 9
        v[16] = 0xfe;
        v[31] = p.nh_last;
        b.tlv(path_type, v);
        // A nested entry belongs to its path, so it must come before the delimiter that closes the
        // path.
        if (p.nested_type)
            b.tlv(p.nested_type, {1, 2, 3, 4});
        b.delim();
    }
    b.tlv(7, {1, 0, 0, 0, 5, 0, 0, 0});  // host order: one protocol, id 5
    b.delim();
    return b;
}

// A block of one record of the type (v0 or v1 header), then a converge.
bytes block(uint16_t rec_type, const bytes &route, int version)
{
    bytes recs;
    if (version == 0) {
        recs.be(7, 4);
        // The length includes the 8-byte record header: the two-path route with one nested entry
        // is 372 bytes, which gives 380.
        recs.be(8 + route.size(), 2);
        recs.be(rec_type, 2);
        recs.insert(recs.end(), route.begin(), route.end());
    } else {
        // Unwrapped: the route entry's value and what follows it.
        recs.be(7, 4);
        recs.be(rec_type, 2);
        recs.be(0, 2);
        recs.be(3, 4);
        // The route's first 8 bytes, its own entry header, are left out, and the type 3 they
        // carried moves into the record header. For the 372-byte route the length is 16 + 372 - 8,
        // again 380.
        recs.be(16 + route.size() - 8, 4);
        recs.insert(recs.end(), route.begin() + 8, route.end());
    }
    recs.be(7, 4);
    if (version == 0) {
        recs.be(8, 2);
        recs.be(7, 2);
    } else {
        recs.be(7, 2);
        recs.be(0, 2);
        recs.be(0, 4);
        recs.be(16, 4);
    }
    bytes b;
    // The block length counts its own 8 bytes as well: 8 + 380 + 8 = 396 for that route and its
    // converge in version 0.
    b.be(8 + recs.size(), 4);
    b.be(1, 2);
    b.be(0, 2);
    b.insert(b.end(), recs.begin(), recs.end());
    return b;
}

struct seen {
    int routes = 0, converges = 0;
    std::vector<uint8_t> rec;  // the record's fixed part and slots
    uint8_t *adv = nullptr;
};
void on_route(uint32_t table, rib_routetype *r, void *user)
{
    auto *s = static_cast<seen *>(user);
    s->routes++;
    EXPECT_EQ(table, 7u);
    auto *p = reinterpret_cast<uint8_t *>(r);
    // Copies 304 bytes whatever the path count says, so a route that gets here must have that many
    // behind r. The two-path route has 364 after its first entry header.
    s->rec.assign(p, p + 128 + 2 * 88);
    // The record holds a pointer at offset 72. It is kept only for a null check: run's block is
    // gone once run returns, so it must not be followed later.
    memcpy(&s->adv, p + 72, sizeof s->adv);
}
void on_converge(uint32_t, void *user) { static_cast<seen *>(user)->converges++; }

// Takes the block by value because the reader converts it in place. Handlers are stored as void
// pointers, so the compiler does not check their signatures: each must match what the reader calls
// for that kind.
seen run(bytes b, int version, bool raw)
{
    seen s;
    void *h[COPRIN_FETCH_KINDS] = {};
    h[COPRIN_FETCH_ROUTE] = (void *)on_route;
    h[COPRIN_FETCH_ROUTE2] = (void *)on_route;
    h[COPRIN_FETCH_CONVERGE] = (void *)on_converge;
    uint16_t flags;
    rib_client_process_update_block(b.data(), (uint32_t)b.size(), version, h, raw, &s, &flags);
    return s;
}

uint16_t u16at(const std::vector<uint8_t> &v, size_t off)
{
    uint16_t x;
    memcpy(&x, v.data() + off, 2);
    return x;
}
uint32_t u32at(const std::vector<uint8_t> &v, size_t off)
{
    uint32_t x;
    memcpy(&x, v.data() + off, 4);
    return x;
}
}  // namespace

TEST(RibClientLegacy, RoutesReachTheirHandlerWithPathsInSlotsUnlessRaw)
{
    struct {
        uint16_t rec_type;
        int version;
        bool raw;
        bool slots;  // paths copied into their slots
    } cases[] = {{2, 0, false, true}, {2, 1, false, true}, {2, 0, true, false}, {10, 0, false, false}};
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << k.rec_type << "/" << k.version << "/" << k.raw);
        seen s = run(block(k.rec_type, legacy_route(2, {{1, 0}, {2, 43}}), k.version), k.version, k.raw);
        ASSERT_EQ(s.routes, 1);
        EXPECT_EQ(s.converges, 1);
        EXPECT_EQ(s.rec[3], 2);
        ASSERT_NE(s.adv, nullptr);  // the advertising protocols
        // With raw paths, and for record type 10, the entries stay where they were sent: offset
        // 128 is the first path's entry header, and its type is 4 bytes in.
        if (!k.slots) {
            EXPECT_EQ(u16at(s.rec, 128 + 4), 4);  // the first path entry, header in host order
            continue;
        }
        EXPECT_EQ(u16at(s.rec, 10), 0x0102);
        EXPECT_EQ(u32at(s.rec, 32), 7u);
        EXPECT_EQ(u32at(s.rec, 128 + 4), 9u);
        EXPECT_EQ(s.rec[128 + 31], 1);
        // Slots are 88 bytes apart while a sent path value is 84, so the second path's last
        // next-hop byte is at 128 + 88 + 31.
        EXPECT_EQ(s.rec[128 + 88 + 31], 2);
    }
}

TEST(RibClientLegacy, MalformedRoutesAreDroppedWithTheRestOfTheBlock)
{
    struct {
        const char *what;
        bytes route;
    } cases[] = {
        {"path entry of another type", legacy_route(1, {{1, 0}}, 5)},
        {"more paths counted than sent", legacy_route(3, {{1, 0}, {2, 0}})},
        {"advertising protocols past their entry", [] {
             bytes b;
             std::vector<uint8_t> fixed(128);
             // Byte 3 stays 0, so no path is due and the type 7 entry is the only thing wrong with
             // this route.
             fixed[0] = 48;
             b.tlv(3, fixed);
             // The count takes 4 bytes and an id 2, so 100 ids would need 204 bytes where the
             // entry has 6.
             b.tlv(7, {100, 0, 0, 0, 5, 0});  // 100 ids counted, one sent
             b.delim();
             return b;
         }()},
        {"route entry too short", [] {
             bytes b;
             b.tlv(3, std::vector<uint8_t>(40));
             b.delim();
             return b;
         }()},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        seen s = run(block(2, k.route, 0), 0, false);
        EXPECT_EQ(s.routes, 0);
        // The converge behind the bad route is well formed; it is not reported because the route
        // ends the reading of the block.
        EXPECT_EQ(s.converges, 0);
    }
}

// Every reader looks for the entries right after the fixed part.
TEST(RibClientLegacy, RouteItemLongerThanItsFixedPartIsRefused)
{
    for (uint16_t rec_type : {uint16_t{2}, uint16_t{10}}) {
        // With 136 bytes in the route entry, the first path starts 8 bytes later than offset 128,
        // where readers expect it.
        seen s = run(block(rec_type, legacy_route(1, {{1, 0}}, 4, 136), 0), 0, false);
        EXPECT_EQ(s.routes, 0) << rec_type;
    }
}

TEST(RibClientLegacy, ConversionRefusesUnknownPathEntries)
{
    for (uint16_t nested : {uint16_t{43}, uint16_t{50}}) {
        bytes b = legacy_route(1, {{1, nested}});
        rib_tlv_cursor cur{b.data(), b.size()};
        uint8_t *item = rib_tlv_strip(&cur);
        uint8_t *r = rib_client_route_tlv_parse(item, &cur, nullptr);
        // Parsing accepts both nested types; it is the conversion below that tells 43 from 50. The
        // parsed route is used while b is still alive.
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(rib_client_route_xform(r, b.data() + b.size()), nested == 43) << nested;
    }
}

namespace {
struct generic_seen {
    int routes = 0;
    uint16_t source = 0, path_count = 0;
    uint32_t table_id = 0, ifh = 0;
    uint8_t nh_last[2] = {};
};
void on_generic(uint32_t, coprin_route *r, void *user)
{
    auto *s = static_cast<generic_seen *>(user);
    s->routes++;
    s->source = r->source;
    s->table_id = r->table_id;
    s->path_count = r->path_count;
    s->ifh = r->path_count ? r->paths[0].ifh : 0;
    // Stops at 2 because nh_last has two places, whatever path_count says.
    for (uint32_t i = 0; i < r->path_count && i < 2; i++)
        s->nh_last[i] = r->paths[i].nh_address[15];
}
}  // namespace

// The generic fetch's kind-1 converter on first-form routes of a raw-path
// fetch: the handler gets a generic route; a malformed one never reaches it.
TEST(RibClientLegacy, FirstFormRoutesReachGenericHandlers)
{
    struct {
        const char *what;
        bytes route;
        int routes;
    } cases[] = {
        {"two paths", legacy_route(2, {{1, 0}, {2, 43}}), 1},
        {"path entry of another type", legacy_route(1, {{1, 0}}, 5), 0},
        {"more paths counted than sent", legacy_route(3, {{1, 0}, {2, 0}}), 0},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        generic_seen g;
        coprin_fetch_table t{};
        // Two tables are chained: the reader calls coprin_redist_fn_6 with t as its user pointer,
        // and that converter calls on_generic with t.user, which is g. Passing g to the reader
        // directly would give the converter the wrong type.
        t.user = &g;
        t.h[COPRIN_FETCH_ROUTE] = (void *)on_generic;
        void *h[COPRIN_FETCH_KINDS] = {};
        h[COPRIN_FETCH_ROUTE] = (void *)coprin_redist_fn_6;
        bytes b = block(2, k.route, 0);
        uint16_t flags;
        rib_client_process_update_block(b.data(), (uint32_t)b.size(), 0, h, true, &t, &flags);
        ASSERT_EQ(g.routes, k.routes);
        // A refused route leaves g all zero, so the field checks apply only to a delivered one.
        if (!k.routes)
            continue;
        EXPECT_EQ(g.source, 0x0102);
        EXPECT_EQ(g.table_id, 7u);
        ASSERT_EQ(g.path_count, 2);
        EXPECT_EQ(g.ifh, 9u);
        EXPECT_EQ(g.nh_last[0], 1);
        EXPECT_EQ(g.nh_last[1], 2);
    }
    void *table = nullptr;
    int user = 0;
    // The handler is only stored and compared here, not called, so its signature need not suit the
    // kind. The table belongs to the caller, who frees it.
    ASSERT_EQ(coprin_alloc_and_set_fetch_opaque_type(&user, COPRIN_FETCH_SRV6_CONFIG, (void *)on_generic, &table), 0u);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(static_cast<coprin_fetch_table *>(table)->user, &user);
    EXPECT_EQ(static_cast<coprin_fetch_table *>(table)->h[COPRIN_FETCH_SRV6_CONFIG], (void *)on_generic);
    free(table);
}

// Interface, next hop, next-hop table, tunnel id, then remote backups.
TEST(RibClientLegacy, PathOrder)
{
    struct field {
        size_t off;
        uint8_t a, b;
    };
    // Rows with two differing fields fix the order: interface 2 against 1 gives 1 although the
    // next hops say less, and next hop 1 against 2 gives -1 although the table at offset 0 says
    // more.
    struct {
        std::vector<field> f;
        int want;
    } cases[] = {
        {{}, 0},
        {{{4, 1, 2}}, -1},
        {{{4, 2, 1}, {16, 0, 9}}, 1},
        {{{16, 1, 2}, {0, 9, 0}}, -1},
        {{{0, 3, 2}}, 1},
        {{{124, 1, 2}}, -1},
        {{{137, 0, 0}, {144, 1, 2}}, 0},   // no backups: the addresses do not count
        {{{137, 1, 1}, {144, 1, 2}}, -1},
        {{{137, 0, 1}}, -1},
        {{{137, 1, 0}}, 1},
        {{{137, 2, 2}, {160, 5, 4}}, 1},
    };
    for (const auto &k : cases) {
        // Both paths start all zero, so they differ only in the bytes a row lists.
        std::vector<uint8_t> a(5232), b(5232);
        for (const field &f : k.f) {
            a[f.off] = f.a;
            b[f.off] = f.b;
        }
        EXPECT_EQ(coprin6_route_path_compare(a.data(), b.data()), k.want);
        // Swapping the arguments must flip the sign, and the IPv4 function must agree with the
        // IPv6 one on the same bytes.
        EXPECT_EQ(coprin4_route_path_compare(b.data(), a.data()), -k.want);
    }
}

// A record that does not fit what is left of its block is logged and ends
// the block: in a version-1 stream, 12 bytes left cannot hold a header
// (the converge before them is read); a header whose length of 10 is
// shorter than itself ends the block before the converge behind it.
TEST(RibClientLegacy, CutVersion1RecordsAreLoggedAndEndTheBlock)
{
    tessa_test::TempRoot root;
    // Writes a 16-byte header whose length includes itself, so a record without a body, such as a
    // converge, has length 16.
    auto v1 = [](bytes &b, uint16_t type, uint32_t len) {
        b.be(7, 4);
        b.be(type, 2);
        b.be(0, 2);
        b.be(0, 4);
        b.be(len, 4);
    };
    struct {
        const char *what;
        bytes recs;
        int converges;
        const char *logged;
    } cases[] = {
        {"12 bytes left", [&] {
             bytes r;
             v1(r, 7, 16);
             r.be(7, 4);
             r.be(7, 2);
             r.be(0, 2);
             r.be(0, 4);
             return r;
         }(), 1, "fewer bytes remaining than V1 msg contains"},
        {"length 10 with 12 bytes after the header", [&] {
             bytes r;
             v1(r, 7, 10);
             r.insert(r.end(), 12, 0);
             v1(r, 7, 16);
             return r;
         }(), 0, "record shorter than its header"},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.what);
        bytes b;
        // The block length is correct in both rows (36 and 52 bytes), so it is the record inside
        // that ends the reading.
        b.be(8 + k.recs.size(), 4);
        b.be(0, 2);
        b.be(0, 2);
        b.insert(b.end(), k.recs.begin(), k.recs.end());
        seen s = run(b, 1, false);
        EXPECT_EQ(s.converges, k.converges);
        // The rows expect different texts, so a message logged for the first cannot satisfy the
        // second.
        EXPECT_NE(tessa_test::read_file(kelvo_syslog_path()).find(std::string("Error fetching RIB update - ") + k.logged),
                  std::string::npos);
    }
}
