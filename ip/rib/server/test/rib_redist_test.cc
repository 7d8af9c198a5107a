// Record framing of the update stream: the two header forms, records that
// do not fit, and records too long for the short header.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kelvo.h"
#include "rib_clear.h"
#include "rib_errors.h"
#include "rib_path.h"
#include "rib_proto.h"
#include "rib_route_pack.h"
#include "rib_route.h"
#include "rib_server_nh_db.h"
#include "rib_server_nhid.h"
#include "rib_server_redist.h"
#include "rib_wire.h"
#include "tarnel/ondel_codec.h"
#include "tarnel/ondel_msgs.h"
#include "tarnel/rib_lib_api.h"
#include "tessa_test.h"

namespace {
struct fill {
    size_t len;
};
size_t encode_fill(const gpb_encoding_visitor *v, uint8_t *buf, size_t space)
{
    size_t len = static_cast<fill *>(v->ctx)->len;
    if (len <= space)
        memset(buf, 0xAB, len);
    return len;
}

rib_client_t *client(uint32_t version)
{
    auto *c = new rib_client_t{};
    c->version = version;
    c->client_id = 7;
    c->proc_name = const_cast<char *>("consumer");
    return c;
}
}  // namespace

TEST(RibRedistRecord, FormsRoomAndLength)
{
    struct row {
        uint32_t version;
        size_t msg;
        int64_t room;
        zumet rc;
        uint32_t rec_len;  // bytes taken
    } rows[] = {
        {2, 100, 1000, 0, 116},                     // long header: 16 + message
        {1, 100, 1000, 0, 124},                     // short header: 8 + TLV 8 + message + delimiter 8
        {2, 100, 115, 0x42D29200u, 0},              // one byte short: nothing written
        {1, 100, 123, 0x42D29200u, 0},
        {2, 10, 15, 0x42D29200u, 0},                // not even a header
        {2, 70000, 200000, 0, 70016},               // long records are fine in the long form
        {1, 70000, 200000, RIB_ERR_INVALID_ARG, 0}, // too long for the short form: skipped
        {1, 65511, 200000, 0, 65535},               // the longest short-form record
    };
    for (const row &r : rows) {
        rib_client_t *c = client(r.version);
        std::vector<uint8_t> buf(r.room + 8, 0x11);
        int64_t left = r.room;
        fill f{r.msg};
        gpb_encoding_visitor v{encode_fill, nullptr, nullptr, 0xE0800000u, c, 10, 51, &f};
        zumet rc = rib_server_redist_pack_gpb_message(&v, buf.data(), &left);
        EXPECT_EQ(rc, r.rc) << r.version << " " << r.msg;
        EXPECT_EQ(r.room - left, (int64_t)r.rec_len) << r.version << " " << r.msg;
        if (rc == 0) {
            EXPECT_EQ(be32(buf.data()), 0xE0800000u);
            if (r.version < 2) {
                EXPECT_EQ(be16(buf.data() + 4), r.rec_len);
                EXPECT_EQ(be16(buf.data() + 6), 10);
                EXPECT_EQ(be16(buf.data() + 12), 51);  // TLV type, then its length
                EXPECT_EQ(be16(buf.data() + 14), (uint16_t)r.msg);
                EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 16 + r.msg, buf.begin() + 24 + r.msg),
                          std::vector<uint8_t>(8, 0));
            } else {
                EXPECT_EQ(be16(buf.data() + 4), 10);
                EXPECT_EQ(be32(buf.data() + 8), 51u);
                EXPECT_EQ(be32(buf.data() + 12), r.rec_len);
            }
        } else {
            EXPECT_EQ(buf[0], 0x11);  // header untouched
        }
        delete c;
    }
}

// The protocol-id map record carries the protocol's id, its present flag,
// its flags word and names; an instance name only when there is one.
TEST(RibRedistRecord, ProtocolIdMapRecord)
{
    struct {
        const char *instance;
        bool has_instance;
    } rows[] = {{"", false}, {"65001", true}};
    for (const auto &r : rows) {
        rib_client_t *c = client(2);
        rib_proto_t p{};
        snprintf(p.name, sizeof p.name, "%s", "bgp");
        snprintf(p.instance, sizeof p.instance, "%s", r.instance);
        p.protoid = 9;
        p.reg_flags = 0x1234;
        std::vector<uint8_t> buf(512);
        int64_t left = (int64_t)buf.size();
        ASSERT_EQ(rib_server_redist_pack_protoid(c, 0xE0800000u, &p, buf.data(), &left), 0u);
        const size_t len = buf.size() - (size_t)left - 16;
        ondel_coprin_proto_update m;
        memset(&m, 0, sizeof m);
        ASSERT_EQ(ondel_coprin_proto_update_decode_ext(&m, buf.data() + 16, len, ondel_sys_alloc, nullptr, 0), 0);
        EXPECT_TRUE(ondel_coprin_proto_update_has_proto_id(&m));
        EXPECT_EQ(m.proto_id, 9u);
        EXPECT_EQ(m.proto_added, 1u);
        EXPECT_EQ(m.reg_flags, 0x1234u);
        EXPECT_STREQ(m.proto_name, "bgp");
        EXPECT_EQ((bool)ondel_coprin_proto_update_has_proto_instance(&m), r.has_instance) << r.instance;
        if (r.has_instance) {
            EXPECT_STREQ(m.proto_instance, r.instance);
        }
        ondel_coprin_proto_update_free_ext(&m, ondel_sys_release, nullptr, 0);
        delete c;
    }
}

TEST(RibRedistRecord, ConvergeRecords)
{
    uint8_t buf[64] = {}, hdr[4] = {};
    uint8_t *pos = buf;
    int64_t left = 20;
    EXPECT_EQ(rib_server_redist_pack_notification(&pos, hdr, &left, 0xE0000000u, RIB_UPD_CONVERGE), 0u);
    EXPECT_EQ(pos, buf + 16);
    EXPECT_EQ(left, 4);
    EXPECT_EQ(be32(buf), 0xE0000000u);
    EXPECT_EQ(be16(buf + 4), RIB_UPD_CONVERGE);
    EXPECT_EQ(be32(buf + 12), 16u);
    EXPECT_EQ(rib_server_redist_pack_notification(&pos, hdr, &left, 0xE0000000u, RIB_UPD_REDIST_CONVERGE),
              0x42D29200u);
    EXPECT_EQ(pos, buf + 16);
    EXPECT_EQ(left, 4);
}

// Clear-table notices: one record per owing table, in table order, only
// as many as fit (with a byte to spare); what does not fit stays owed and
// keeps end of data back.
TEST(RibRedistRecord, ClearTableRecordsAndRoom)
{
    struct row {
        int64_t room;
        std::vector<uint32_t> sent;  // tables, in order
        bool eod_needed;
    } rows[] = {
        {1000, {0xE0000001u, 0xE0000003u}, true},
        {8 + 280 + 280, {0xE0000001u}, false},  // the second needs a byte more
        {8 + 280 + 281, {0xE0000001u, 0xE0000003u}, true},
        {8 + 280, {}, false},  // not even the first
    };
    for (const row &r : rows) {
        rib_client_t *c = client(2);
        rib_client_proto_t cp[3] = {};
        rib_client_table_t t[3] = {};
        for (uint32_t i = 0; i < 3; i++) {
            t[i].tableid = 0xE0000001u + i;
            t[i].cproto_list = &cp[i];
            cp[i].tableid = t[i].tableid;
            cp[i].clear_table_owed = i != 1;  // the middle table owes nothing
            c->tables_tree[t[i].tableid] = &t[i];
        }
        c->pending_clear_count = 2;
        std::vector<uint8_t> buf(r.room + 8, 0x11);
        int64_t left = r.room;
        bool eod = true;
        uint32_t len = rib_server_pack_clear_updates(c, buf.data(), &left, &eod);
        EXPECT_EQ(eod, r.eod_needed) << r.room;
        EXPECT_EQ(r.room - left, (int64_t)len) << r.room;
        EXPECT_EQ(len, r.sent.empty() ? 0u : 8 + 280 * r.sent.size()) << r.room;
        for (size_t i = 0; i < r.sent.size(); i++) {
            const uint8_t *rec = buf.data() + 8 + 280 * i;
            EXPECT_EQ(be32(rec), r.sent[i]);
            EXPECT_EQ(be16(rec + 4), 8);
            EXPECT_EQ(be32(rec + 12), 280u);
            EXPECT_TRUE(std::all_of(rec + 16, rec + 280, [](uint8_t b) { return b == 0; }));
        }
        EXPECT_EQ(c->pending_clear_count, 2 - r.sent.size()) << r.room;
        EXPECT_EQ(cp[0].clear_table_owed, r.sent.empty() ? 1u : 0u);
        EXPECT_EQ(cp[2].clear_table_owed, r.sent.size() == 2 ? 0u : 1u);
        delete c;
    }
    // A count left over with nothing owed any more is reset, so end of
    // data is not held back for ever.
    rib_client_t *c = client(2);
    c->pending_clear_count = 3;
    uint8_t buf[512];
    int64_t left = 500;
    bool eod = true;
    EXPECT_EQ(rib_server_pack_clear_updates(c, buf, &left, &eod), 0u);
    EXPECT_EQ(c->pending_clear_count, 0u);
    EXPECT_TRUE(eod);
    delete c;
}

// Another RIB process chooses its pack flags; with the path cap lifted a
// route of 130 paths goes out whole, others get 128.
TEST(RibRedistRecord, AnotherRibProcessMayTakeEveryPath)
{
    struct {
        const char *name;
        uint32_t opts, before, after;
    } rows[] = {
        {"coprin6", 0xE00, 0x1, 0x4E1},
        {"coprin4_standby", 0x200, 0x0, 0x420},
        {"coprin6", 0x0, 0x4E1, 0x401},  // a re-registration drops what it no longer asks
        {"ospf", 0xE00, 0x1, 0x1},
        {"xcoprin6", 0x800, 0x0, 0x0},
    };
    for (const auto &r : rows) {
        uint32_t f = r.before;
        rib_redist_pack_flags_apply(r.name, r.opts, &f);
        EXPECT_EQ(f, r.after) << r.name << " " << r.opts;
    }
    rib_route_head_t h{};
    h.prefix[0] = 0x20;
    h.prefix_length = 48;
    auto *pl = static_cast<rib_pathlist_t *>(calloc(1, sizeof(rib_pathlist_t) + 130 * sizeof(rib_path_t)));
    pl->count = pl->cap = 130;
    for (uint32_t i = 0; i < 130; i++) {
        pl->paths[i].ifh = i + 1;
        pl->paths[i].nh[0] = 0xfe;
        pl->paths[i].nh[15] = (uint8_t)i;
    }
    rib_route_proto_t rt{};
    rt.head = &h;
    rt.pl = pl;
    h.routes = &rt;
    for (uint32_t flags : {0u, RIB_REDIST_TBL_NO_PATH_CAP}) {
        std::vector<uint8_t> buf(1 << 20);
        size_t n = rib_server_redist_route_gpb_encode(&rt, &h, 0xE0800000u, RIB_NOTF_ACTIVE, flags, buf.data(),
                                                      buf.size());
        ASSERT_LE(n, buf.size());
        rib_routetype *out = nullptr;
        ASSERT_EQ(rib_lib_route_decode(buf.data(), (uint32_t)n, &out), 0u);
        EXPECT_EQ(out->path_count, flags ? 130 : 128);
        rib_lib_route_release(out);
    }
    // The table's path limit bounds both.
    rib_db_t *db = new rib_db_t{};
    struct {
        uint16_t max_paths;
        uint32_t flags, want;
    } limits[] = {{129, RIB_REDIST_TBL_NO_PATH_CAP, 129}, {64, 0, 64}, {64, RIB_REDIST_TBL_NO_PATH_CAP, 64}};
    for (const auto &l : limits) {
        db->max_paths = l.max_paths;
        rib_redist_route_args a{};
        a.r = &rt;
        a.h = &h;
        a.db = db;
        a.tableid = 0xE0800000u;
        a.notf = RIB_NOTF_ACTIVE;
        a.pack_flags = l.flags;
        std::vector<uint8_t> buf(1 << 20);
        size_t n = rib_server_redist_route_encode_args(&a, buf.data(), buf.size());
        ASSERT_LE(n, buf.size());
        rib_routetype *out = nullptr;
        ASSERT_EQ(rib_lib_route_decode(buf.data(), (uint32_t)n, &out), 0u);
        EXPECT_EQ(out->path_count, l.want) << l.max_paths << " " << l.flags;
        rib_lib_route_release(out);
    }
    delete db;
    free(pl);
}

// A path record names the path's NHID, the prefix that resolves its
// tracked next hop, and its OSPF area unless an advertisement overrides it.
TEST(RibRedistRecord, PathNamesItsNhidResolvingPrefixAndArea)
{
    rib_route_head_t h{}, covering{};
    h.prefix[0] = 0x20;
    h.prefix_length = 48;
    covering.prefix[0] = 0xfe;
    covering.prefix_length = 10;
    auto *pl = static_cast<rib_pathlist_t *>(calloc(1, sizeof(rib_pathlist_t) + sizeof(rib_path_t)));
    pl->count = pl->cap = 1;
    rib_path_t &path = pl->paths[0];
    path.ifh = 1;
    path.ospf_area_id = 7;
    rib_route_proto_t rt{};
    rt.head = &h;
    rt.pl = pl;
    h.routes = &rt;
    auto *nhid = new rib_server_nhid_entry_t{};
    auto *tracked = new rib_server_nh_entry_t{};
    tracked->rthead = &covering;
    struct {
        const char *what;
        uint32_t nhid;
        bool resolved;
        bool with_entries;
        uint32_t want_nhid, want_area;
        int32_t want_len;
    } rows[] = {
        {"no entries", 0x20005, true, false, 0, 7, -1},
        {"NHID and a resolved next hop", 0x20005, true, true, 0x20005, 7, 10},
        {"NHID 0, next hop unresolved", 0, false, true, 0, 7, -1},
    };
    for (const auto &r : rows) {
        nhid->nhid = r.nhid;
        tracked->in_resolved = r.resolved;
        path.nhid_handle = r.with_entries ? nhid : nullptr;
        path.nh_entry = r.with_entries ? &tracked->dep : nullptr;
        std::vector<uint8_t> buf(4096);
        size_t n = rib_server_redist_route_gpb_encode(&rt, &h, 0xE0800000u, RIB_NOTF_ACTIVE, 0, buf.data(), buf.size());
        ASSERT_LE(n, buf.size());
        rib_routetype *out = nullptr;
        ASSERT_EQ(rib_lib_route_decode(buf.data(), (uint32_t)n, &out), 0u) << r.what;
        ASSERT_EQ(out->path_count, 1u) << r.what;
        const auto *d = reinterpret_cast<const rib_pathtype *>(out->next_hops);
        EXPECT_EQ(d->nh_value_16, r.want_nhid) << r.what;
        EXPECT_EQ(d->nh_value_11, r.want_area) << r.what;
        EXPECT_EQ(d->nh_prefix_len, r.want_len) << r.what;
        if (r.want_len > 0) {
            EXPECT_EQ(d->nh_prefix_address[0], 0xfe) << r.what;
        }
        rib_lib_route_release(out);
    }
    // An advertisement that names no area leaves the path's out.
    rib_route_advertisement_t adv{};
    rib_redist_route_args a{};
    a.r = &rt;
    a.h = &h;
    a.tableid = 0xE0800000u;
    a.notf = RIB_NOTF_ACTIVE;
    a.adv = &adv;
    std::vector<uint8_t> buf(4096);
    size_t n = rib_server_redist_route_encode_args(&a, buf.data(), buf.size());
    ASSERT_LE(n, buf.size());
    rib_routetype *out = nullptr;
    ASSERT_EQ(rib_lib_route_decode(buf.data(), (uint32_t)n, &out), 0u);
    EXPECT_EQ(reinterpret_cast<const rib_pathtype *>(out->next_hops)->nh_value_11, 0u);
    rib_lib_route_release(out);
    // An advertisement's communities stand for those of a path of a route
    // with flag 0x1 or 0x2; a path that brings its own as well is not
    // expected, and the warning says so. A route of neither flag keeps the
    // path's own.
    adv.comm_count = 1;
    adv.comms[0][7] = 1;
    path.attr_len = 4 + 4 + 8;
    path.attr = static_cast<uint8_t *>(calloc(1, path.attr_len));
    path.attr[0] = 1;
    const uint16_t body = 12, one = 1;
    memcpy(path.attr + 2, &body, 2);
    memcpy(path.attr + 4, &one, 2);
    path.attr[8 + 7] = 2;
    a.attr_flags = 0x1000;
    const std::string warning = "Strange, connected route has vpn attributes!, 2000::/48 in table 0xe0800000";
    auto warnings = [&] {
        const std::string log = tessa_test::read_file(kelvo_syslog_path());
        size_t count = 0;
        for (size_t at = log.find(warning); at != std::string::npos; at = log.find(warning, at + 1))
            count++;
        return count;
    };
    struct {
        uint32_t route_flags;
        uint8_t want_last_byte;  // 1 the advertisement's, 2 the path's
        bool warned;
    } kinds[] = {{0x0, 2, false}, {0x1, 1, true}, {0x2, 1, true}, {0x4, 2, false}};
    for (const auto &k : kinds) {
        rt.route_flags = k.route_flags;
        const size_t before = warnings();
        n = rib_server_redist_route_encode_args(&a, buf.data(), buf.size());
        ASSERT_LE(n, buf.size());
        EXPECT_EQ(warnings(), before + (k.warned ? 1 : 0)) << k.route_flags;
        ASSERT_EQ(rib_lib_route_decode(buf.data(), (uint32_t)n, &out), 0u);
        const auto *d = reinterpret_cast<const rib_pathtype *>(out->next_hops);
        ASSERT_EQ(d->ecomm.count, 1u) << k.route_flags;
        uint64_t v = d->ecomm.values[0];
        const uint8_t *b = reinterpret_cast<const uint8_t *>(&v);
        EXPECT_EQ(b[0] | b[7], k.want_last_byte) << k.route_flags;  // the one byte set, in either order
        rib_lib_route_release(out);
    }
    rt.route_flags = 0;
    free(path.attr);
    delete tracked;
    delete nhid;
    free(pl);
}

// The route message carries the route's SRv6 endpoint behaviour, the
// SID format it holds and its private flag word.
TEST(RibRedistRecord, RouteCarriesItsSidFormat)
{
    rib_route_head_t h{};
    h.prefix[0] = 0x20;
    h.prefix_length = 48;
    rib_route_proto_t rt{};
    rt.head = &h;
    h.routes = &rt;
    for (uint8_t format : {2, 0}) {
        rt.srv6_func = format ? 48 : 0;
        rt.sid_format = format & 0xFu;
        rt.priv_flags = format ? 0x0421u : 0;
        rib_redist_route_args a{};
        a.r = &rt;
        a.h = &h;
        a.tableid = 0xE0800000u;
        a.notf = RIB_NOTF_ACTIVE;
        std::vector<uint8_t> buf(4096);
        size_t n = rib_server_redist_route_encode_args(&a, buf.data(), buf.size());
        ASSERT_LE(n, buf.size());
        rib_routetype *out = nullptr;
        ASSERT_EQ(rib_lib_route_decode(buf.data(), (uint32_t)n, &out), 0u);
        EXPECT_EQ(out->srv6_func, rt.srv6_func);
        EXPECT_EQ(out->srv6_fmt, (uint32_t)format);
        EXPECT_EQ(out->value_38, rt.priv_flags);
        rib_lib_route_release(out);
    }
}

// Paths a route record carries: PIC and backup paths only when asked for,
// remote backups only with backups, server-kept alternatives never.
TEST(RibRedistRecord, PathsTakenByFlags)
{
    rib_route_head_t h{};
    h.prefix[0] = 0x20;
    h.prefix_length = 48;
    const uint32_t flags[] = {0x0, RIB_PATH_PUB_PIC, RIB_PATH_PUB_SERVER_BACKUP_ID, 0x1000, 0x3000, RIB_PATH_PUB_BACKUP};
    auto *pl = static_cast<rib_pathlist_t *>(calloc(1, sizeof(rib_pathlist_t) + 6 * sizeof(rib_path_t)));
    pl->count = pl->cap = 6;
    for (uint32_t i = 0; i < 6; i++) {
        pl->paths[i].pub_flags = flags[i];
        pl->paths[i].ifh = i + 1;
    }
    rib_route_proto_t rt{};
    rt.head = &h;
    rt.pl = pl;
    h.routes = &rt;
    struct {
        uint32_t redist_flags, attr_flags;
        int notf;
        std::vector<uint32_t> ifhs;
    } rows[] = {
        {0x0, 0x0, RIB_NOTF_ACTIVE, {1, 5}},
        {0x40, 0x0, RIB_NOTF_ACTIVE, {1, 2, 5, 6}},
        {0x8, 0x0, RIB_NOTF_ACTIVE, {1, 3, 5}},
        {0x0, 0x80, RIB_NOTF_BACKUP, {1, 3, 5}},
        {0x48, 0x0, RIB_NOTF_DELETED, {}},
    };
    for (const auto &r : rows) {
        rib_redist_route_args a{};
        a.r = &rt;
        a.h = &h;
        a.tableid = 0xE0800000u;
        a.notf = r.notf;
        a.redist_flags = r.redist_flags;
        a.attr_flags = r.attr_flags;
        std::vector<uint8_t> buf(4096);
        size_t n = rib_server_redist_route_encode_args(&a, buf.data(), buf.size());
        ASSERT_LE(n, buf.size());
        rib_routetype *out = nullptr;
        ASSERT_EQ(rib_lib_route_decode(buf.data(), (uint32_t)n, &out), 0u);
        ASSERT_EQ(out->path_count, r.ifhs.size()) << r.redist_flags;
        if (out->path_count) {
            EXPECT_EQ(reinterpret_cast<rib_pathtype *>(out->next_hops)->nh_value_2, r.ifhs[0]);
        }
        EXPECT_EQ(out->flags & 0x10u, r.notf == RIB_NOTF_BACKUP ? 0x10u : 0u);
        rib_lib_route_release(out);
    }
    free(pl);
}

// Route form 2 of an advertisement: protocol id 0xFFFF, the advertising
// protocols listed, and the paths marked as advertised.
TEST(RibRedistRecord, AdvertisementRecordOverridesThePaths)
{
    rib_route_head_t h{};
    h.prefix[0] = 0x20;
    h.prefix_length = 48;
    auto *pl = static_cast<rib_pathlist_t *>(calloc(1, sizeof(rib_pathlist_t) + sizeof(rib_path_t)));
    pl->count = pl->cap = 1;
    pl->paths[0].ifh = 9;
    rib_route_proto_t rt{};
    rt.head = &h;
    rt.pl = pl;
    rt.protoid = 3;
    h.routes = &rt;
    rib_route_advertisement_t withdrawn{}, v{};
    withdrawn.protoid = 5;
    withdrawn.deleted = 1;
    v.protoid = 4;
    v.opaque_flags = 0x1;
    v.opaque_value = 77;
    v.next = &withdrawn;
    h.adverts = &v;
    rib_redist_route_args a{};
    a.r = &rt;
    a.h = &h;
    a.adv = &v;
    a.notf = RIB_NOTF_ACTIVE;
    a.protoid = 0xFFFF;
    a.protoid_set = true;
    std::vector<uint8_t> buf(4096);
    size_t n = rib_server_redist_route_encode_args(&a, buf.data(), buf.size());
    ASSERT_LE(n, buf.size());
    rib_routetype *out = nullptr;
    ASSERT_EQ(rib_lib_route_decode(buf.data(), (uint32_t)n, &out), 0u);
    EXPECT_EQ(out->source, 0xFFFF);
    ASSERT_NE(out->advertisement, nullptr);
    uint32_t count;
    memcpy(&count, out->advertisement, 4);
    ASSERT_EQ(count, 1u);
    uint16_t id;
    memcpy(&id, out->advertisement + 4, 2);
    EXPECT_EQ(id, 4);
    ASSERT_EQ(out->path_count, 1);
    auto *p = reinterpret_cast<rib_pathtype *>(out->next_hops);
    EXPECT_EQ(p->flags & 0x60000u, 0x40000u);
    rib_lib_route_release(out);
    free(pl);
}

// Algorithm label sets: 20 bytes a label; a set of 0 or more than 256
// labels is left out with an error instead of stopping the server.
TEST(RibRouteRecord, AlgorithmLabelSets)
{
    struct {
        uint32_t count;
        uint32_t size;
    } rows[] = {{0, 0}, {1, 20}, {2, 40}, {256, 5120}, {257, 0}, {1000, 0}};
    std::vector<rib_algo_label_entry_t> labels(1000);
    for (uint32_t i = 0; i < labels.size(); i++)
        labels[i] = {(uint8_t)(128 + i % 100), 16000 + i, 7};
    for (const auto &r : rows) {
        EXPECT_EQ(rib_tlv_get_algo_label_stamp_size_internal(r.count), r.size) << r.count;
        rib_algo_label_set_t set{3, (uint16_t)r.count, labels.data()};
        std::vector<uint8_t> buf(8000, 0xEE);
        uint8_t *pos = buf.data();
        uint64_t left = buf.size();
        EXPECT_EQ(rib_tlv_stamp_route_algo_label_set(&set, &pos, &left), r.size != 0) << r.count;
        EXPECT_EQ((uint32_t)(pos - buf.data()), r.size);
        EXPECT_EQ(left, buf.size() - r.size);
        if (r.count == 2) {
            const uint8_t *v = buf.data() + RIB_TLV_HDR_LEN + 20;  // the second entry's value
            EXPECT_EQ(v[0], 1);
            EXPECT_EQ(v[1], 2);
            EXPECT_EQ(v[3], 129);
            EXPECT_EQ(be32(v + 4), 16001u);  // label and third word big-endian
            EXPECT_EQ(be32(v + 8), 7u);
        }
    }
    rib_algo_label_set_t two{3, 2, labels.data()};
    std::vector<uint8_t> small(39);
    uint8_t *pos = small.data();
    uint64_t left = small.size();
    EXPECT_FALSE(rib_tlv_stamp_route_algo_label_set(&two, &pos, &left));  // no room: nothing written
    EXPECT_EQ(pos, small.data());
}

// Route-head tests of the reports: a PIC head whose active route has no
// interface brings a bgp route along.
TEST(RibRouteRecord, HeadTests)
{
    rib_path_t no_ifh{}, with_ifh{};
    with_ifh.ifh = 5;
    with_ifh.pub_flags = RIB_PATH_PUB_BACKUP;
    auto *pl = static_cast<rib_pathlist_t *>(calloc(1, sizeof(rib_pathlist_t) + sizeof(rib_path_t)));
    pl->count = pl->cap = 1;
    pl->paths[0] = no_ifh;
    rib_route_head_t h{};
    rib_route_proto_t a{}, b{};
    a.pl = pl;
    a.route_flags = 0x1;
    b.route_flags = 0x2;
    a.next = &b;
    h.routes = &a;
    EXPECT_FALSE(rib_route_head_paths_have_no_ifh(&h));  // not a PIC head
    h.flags = RIB_HEAD_FLAG_PIC;
    EXPECT_TRUE(rib_route_head_paths_have_no_ifh(&h));
    a.route_flags |= 0x1000;
    EXPECT_FALSE(rib_route_head_paths_have_no_ifh(&h));
    a.route_flags = 0x1;
    pl->paths[0] = with_ifh;
    EXPECT_FALSE(rib_route_head_paths_have_no_ifh(&h));
    EXPECT_TRUE(rib_route_head_first_proute_flagged(&h));
    EXPECT_TRUE(rib_route_path_is_single_backup_match(&with_ifh, 1, 1));
    EXPECT_FALSE(rib_route_path_is_single_backup_match(&with_ifh, 1, 2));
    EXPECT_FALSE(rib_route_path_is_single_backup_match(&no_ifh, 1, 1));
    EXPECT_EQ(rib_server_num_paths_to_pack(&a, 0), 0u);
    EXPECT_EQ(rib_server_num_paths_to_pack(&a, 4), 1u);
    EXPECT_EQ(rib_server_num_paths_to_pack(&b, 4), 0u);
    free(pl);
}

namespace {
// A typed entry (type, unused byte, 16-bit length, value) of a path's set.
void add_entry(std::vector<uint8_t> &set, uint8_t type, const std::vector<uint8_t> &value)
{
    uint16_t len = (uint16_t)value.size();
    set.push_back(type);
    set.push_back(0);
    set.insert(set.end(), (const uint8_t *)&len, (const uint8_t *)&len + 2);
    set.insert(set.end(), value.begin(), value.end());
}
template <class T>
void put(std::vector<uint8_t> &v, size_t off, T x)
{
    memcpy(v.data() + off, &x, sizeof x);
}
}  // namespace

// Path attribute entries reach the client's native path; values the path
// lacks stay absent.
TEST(RibRedistRecord, PathAttributesReachTheClient)
{
    std::vector<uint8_t> set, v;
    v.assign(4, 0);
    put<uint32_t>(v, 0, 42);
    add_entry(set, 3, v);  // interface index
    v.assign(16, 0);
    put<uint32_t>(v, 0, 7);
    put<uint32_t>(v, 4, 0x300);
    put<uint32_t>(v, 12, 9);
    add_entry(set, 6, v);  // layer-2: no split-horizon group
    v.assign(4, 0);
    put<uint32_t>(v, 0, 1234);
    add_entry(set, 9, v);  // grouping id
    v.assign(24, 0);
    put<uint16_t>(v, 0, (uint16_t)(0x1 | 0x2 | 0x10 | (14 << 5)));
    put<uint32_t>(v, 4, 0x1ABCDEF);
    put<uint64_t>(v, 16, 0x1122334455667788ull);
    add_entry(set, 10, v);  // IP tunnel: type 14 goes out as 0, eVNI cut to 24 bits
    v.assign(24, 0);
    put<uint64_t>(v, 0, 0xAF7ull);
    put<uint32_t>(v, 8, 5);
    put<uint32_t>(v, 12, 2);
    add_entry(set, 11, v);  // via AFT id
    v.assign(8, 0);
    v[0] = 2;
    put<uint32_t>(v, 4, 99);
    add_entry(set, 12, v);  // segment-list id
    rib_route_head_t h{};
    h.prefix[0] = 0x20;
    h.prefix_length = 48;
    auto *pl = static_cast<rib_pathlist_t *>(calloc(1, sizeof(rib_pathlist_t) + sizeof(rib_path_t)));
    pl->count = pl->cap = 1;
    rib_path_t &p = pl->paths[0];
    p.ifh = 3;
    p.recursion_len = 2;
    p.attr = set.data();
    p.attr_len = (uint16_t)set.size();
    rib_route_proto_t rt{};
    rt.head = &h;
    rt.pl = pl;
    h.routes = &rt;
    std::vector<uint8_t> buf(4096);
    size_t n = rib_server_redist_route_gpb_encode(&rt, &h, 0xE0800000u, RIB_NOTF_ACTIVE, 0, buf.data(), buf.size());
    ASSERT_LE(n, buf.size());
    rib_routetype *out = nullptr;
    ASSERT_EQ(rib_lib_route_decode(buf.data(), (uint32_t)n, &out), 0u);
    ASSERT_EQ(out->path_count, 1);
    auto *g = reinterpret_cast<rib_pathtype *>(out->next_hops);
    EXPECT_EQ(g->nh_value_22, 42u);
    EXPECT_EQ(g->l2_info[0], 7u);
    EXPECT_EQ(g->l2_info[1], 0x300u);
    EXPECT_EQ(g->l2_info[2], 0u);
    EXPECT_EQ(g->l2_info[3], 9u);
    EXPECT_EQ(g->grouping_info.grouping_id, 1234u);
    EXPECT_EQ(g->ip_tunnel_info.flags, 0x1 | 0x2 | 0x10);
    EXPECT_EQ(g->ip_tunnel_info.evni, 0xABCDEFu);
    EXPECT_EQ(g->ip_tunnel_info.rtep_id, 0x1122334455667788ull);
    EXPECT_EQ(g->via_aft_id.aft_id, 0xAF7ull);
    EXPECT_EQ(g->via_aft_id.vrf_id, 5u);
    EXPECT_EQ(g->via_aft_id.type, 2u);
    EXPECT_EQ(g->sl_id_info.sl_id_type, 2);
    EXPECT_EQ(g->sl_id_info.sl_id, 99u);
    EXPECT_EQ(g->recursion_len, 2);
    EXPECT_EQ(g->path_id, 0);
    rib_lib_route_release(out);
    free(pl);
}

// IID updates and entries: each context type in its own field, LSS updates
// not sent, LSS entries with their SIDs, and the refusals.
TEST(RibRedistRecord, IidUpdatesAndEntries)
{
    static const uint8_t sids[2][16] = {{0xfc, 0, 1}, {0xfc, 0, 2}};
    struct {
        uint32_t type;
        bool entry;
        size_t size;
        zumet rc;
        bool encoded;
    } rows[] = {
        {1, false, 512, 0, true},  {3, false, 512, 0, true},           {4, false, 512, 0, true},
        {5, false, 512, 0, true},  {6, false, 512, 0, true},           {2, false, 512, 0, false},
        {2, true, 512, 0, true},   {9, false, 512, 0, true},           {4, false, 4, 0x42D2B000u, false},
        {4, true, 0, RIB_ERR_INVALID_ARG, false},
    };
    for (const auto &r : rows) {
        rib_iid_update_rec u{};
        u.ctx.type = r.type;
        u.ctx.evi = 11;
        u.ctx.eth_tag = 12;
        u.ctx.vrf_id = 3;
        u.ctx.aft_id = 0x55;
        u.ctx.policy_id = 7;
        u.ctx.sl_name = "sl-a";
        u.ctx.num_sids = 2;
        u.ctx.sids = sids;
        u.iid = 0x1234;
        u.protoid = 9;
        u.oor = 1;
        std::vector<uint8_t> buf(512);
        size_t len = 99;
        zumet rc = r.entry ? rib_server_encode_iid_entry(&u, buf.data(), r.size, &len)
                           : rib_server_encode_iid_update(buf.data(), r.size, &u, true, &len);
        EXPECT_EQ(rc, r.rc) << r.type << " " << r.entry;
        if (!r.encoded) {
            if (r.rc != RIB_ERR_INVALID_ARG) {
                EXPECT_EQ(len, 0u) << r.type;
            }
            continue;
        }
        ondel_coprin_iid_update m{};
        ASSERT_EQ(ondel_msg_decode(&ondel_coprin_iid_update_desc, &m, buf.data(), len, ondel_sys_alloc, nullptr, 0), 0)
            << r.type;
        EXPECT_EQ(m.iid, 0x1234u);
        EXPECT_EQ(ondel_coprin_iid_update_has_is_delete(&m), !r.entry);
        if (!r.entry) {
            EXPECT_TRUE(m.is_delete);
            EXPECT_EQ(m.proto_id, 9u);
            EXPECT_TRUE(m.oor);
        }
        bool known = r.type >= 1 && r.type <= 6;
        EXPECT_EQ(ondel_coprin_iid_ctx_has_type(&m.iid_ctx), known) << r.type;
        if (r.type == 1) {
            EXPECT_EQ(m.iid_ctx.evpn_vpws.evi, 11u);
        }
        if (r.type == 4) {
            EXPECT_EQ(m.iid_ctx.aft_nhg.aft_id, 0x55u);
        }
        if (r.type == 5) {
            EXPECT_EQ(m.iid_ctx.l2vpn_ip_tunnel.eth_tag, 12u);
        }
        if (r.type == 6) {
            EXPECT_EQ(m.iid_ctx.sl_id.policy_id, 7u);
            EXPECT_STREQ(m.iid_ctx.sl_id.sl_name, "sl-a");
            EXPECT_FALSE(ondel_coprin_iid_sl_id_ctx_has_reserved(&m.iid_ctx.sl_id));
        }
        if (r.type == 2) {
            ASSERT_EQ(m.iid_ctx.lss.n_sids, 2u);
            EXPECT_EQ(m.iid_ctx.lss.sids[1].addr.data[2], 2);
        }
        ondel_msg_free(&ondel_coprin_iid_update_desc, &m, ondel_sys_release, nullptr, 0);
    }
}
