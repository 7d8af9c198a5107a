// Record framing of the update stream: the two header forms, records that
// do not fit, and records too long for the short header.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include "rib_clear.h"
#include "rib_errors.h"
#include "rib_path.h"
#include "rib_route.h"
#include "rib_server_redist.h"
#include "rib_wire.h"
#include "tarnel/rib_lib_api.h"

namespace {
struct fill {
    size_t len;
};
size_t encode_fill(void *ctx, uint8_t *buf, size_t space)
{
    size_t len = static_cast<fill *>(ctx)->len;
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
        zumet rc = rib_server_redist_pack_gpb_message(c, 0xE0800000u, 10, 51, encode_fill, &f, buf.data(), &left);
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
    free(pl);
}
