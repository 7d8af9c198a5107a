// The client route record on its own: how many paths a record carries, a
// withdrawal and a head without routes, the room it needs, the byte order
// of the body.
#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "rib_db.h"
#include "rib_debug.h"
#include "rib_path.h"
#include "rib_route.h"
#include "rib_route_pack.h"
#include "rib_server_redist.h"
#include "rib_wire.h"
#include "tarnel/rib_tlv.h"

event_mgr_t *rib_test_timer_evm();

namespace {
constexpr uint32_t kPackTable = 0xE0800000u;

class RibRoutePack : public ::testing::Test {
protected:
    void SetUp() override
    {
        rib_test_timer_evm();
        ASSERT_EQ(rib_db_collection_init(), 0u);
        ASSERT_EQ(rib_server_create_db(kPackTable, 2, 1, 0, "default", "default", 0, 1, 1), 0u);
        ASSERT_EQ(rib_db_lookup(kPackTable, &db_, 1, "test"), 0u);
        h_.prefix[0] = 0x20;
        h_.prefix[1] = 0x01;
        h_.prefix_length = 48;
        h_.change_count = 5;
        r_.head = &h_;
        r_.protoid = 3;
        r_.distance = 20;
        r_.metric = 7;
        r_.priority = 9;
        r_.route_flags = 0x100;
        h_.routes = &r_;
    }
    void TearDown() override
    {
        rib_pathlist_free(r_.pl);
        rib_db_release(db_, "test");
        rib_db_collection_destroy();
    }
    // n attached paths (no next hop to resolve), every k-th a remote backup.
    void paths(uint32_t n, uint32_t backup_every = 0)
    {
        r_.pl = rib_pathlist_alloc((uint16_t)n);
        r_.pl->count = (uint16_t)n;
        for (uint32_t i = 0; i < n; i++) {
            r_.pl->paths[i].ifh = 100 + i;
            r_.pl->paths[i].path_id = (uint16_t)(i % 64 + 1);
            if (backup_every && i % backup_every == 0)
                r_.pl->paths[i].pub_flags = RIB_PATH_PUB_SERVER_BACKUP_ID;
        }
    }
    // Body fields of a written record (big-endian after the swap).
    struct body {
        uint32_t npaths, metric;
        uint16_t distance, protoid;
    };
    body read(const uint8_t *rec)
    {
        const uint8_t *v = rec + RIB_TLV_HDR_LEN;
        return {v[3], be32(v + 52), be16(v + 8), be16(v + 10)};
    }
    rib_db_t *db_ = nullptr;
    rib_route_head_t h_{};
    rib_route_proto_t r_{};
};

TEST_F(RibRoutePack, PathsCarriedByLimitNotificationAndFlags)
{
    paths(300, 10);  // 30 remote backups among them
    db_->max_paths = 512;
    struct row {
        const char *what;
        int notf;
        uint32_t flags, copy_flags;
        uint32_t npaths;
    } rows[] = {
        {"capped at 128", RIB_NOTF_ACTIVE, 0, 0, 128},
        {"cap lifted: every path but the backups, up to what a byte counts", RIB_NOTF_ACTIVE, 0,
         RIB_CLIENT_COPY_NO_PATH_CAP, 255},
        {"withdrawal: no paths", RIB_NOTF_DELETED, 0, 0, 0},
        {"backup withdrawal: no paths", RIB_NOTF_DELETED_BACKUP, 0, 0, 0},
    };
    for (const row &k : rows) {
        std::vector<uint8_t> rec(1 << 20);
        uint32_t room = (uint32_t)rec.size();
        ASSERT_EQ(rib_route_copy_to_client_route_swap(rec.data(), &r_, &h_, nullptr, nullptr, &room, db_, kPackTable, k.flags,
                                                      nullptr, k.notf, k.copy_flags, 0),
                  1)
            << k.what;
        body b = read(rec.data());
        EXPECT_EQ(b.npaths, k.npaths) << k.what;
        EXPECT_EQ(b.metric, 7u) << k.what;
        // Walk the record: as many path entries as counted, then its end.
        rib_tlv_cursor cur{rec.data(), room};
        ASSERT_NE(rib_tlv_strip(&cur), nullptr);
        uint32_t seen = 0;
        while (uint8_t *it = rib_tlv_fetch(&cur)) {
            if (rib_tlv_type(it) != RIB_TLV_ROUTE_PATH)
                continue;
            seen++;
            EXPECT_EQ(be32(it + RIB_TLV_HDR_LEN + 8) & RIB_PATH_PUB_SERVER_BACKUP_ID, 0u) << k.what;
            while (rib_tlv_fetch(&cur)) {
            }
            ASSERT_EQ(rib_tlv_handle_delim(&cur), 0) << k.what;
        }
        ASSERT_EQ(rib_tlv_handle_delim(&cur), 0) << k.what;
        EXPECT_EQ(cur.left, 0u) << k.what;  // the size out is the record's
        EXPECT_EQ(seen, k.npaths) << k.what;
    }
    // Backups asked for: 128 again, remote backups among them; without
    // them the remote backups are told as skipped.
    static std::vector<std::string> lines;
    lines.clear();
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *l) {
        if (strstr(l, "rib_route_copy_to_client_route skip ") || strstr(l, "rib_route_copy_to_client_route copy "))
            lines.emplace_back(l);
    });
    rib_debug_set(RIB_DEBUG_REDIST, true);
    std::vector<uint8_t> rec(1 << 20);
    uint32_t room = (uint32_t)rec.size();
    ASSERT_EQ(rib_route_copy_to_client_route(rec.data(), &r_, &h_, nullptr, nullptr, &room, db_, kPackTable, 0, nullptr,
                                             RIB_NOTF_ACTIVE, 0, 0),
              1);
    rib_debug_set(RIB_DEBUG_REDIST, false);
    rib_debug_sink_set(nullptr);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("rib_route_copy_to_client_route skip 30 backup paths\n"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("rib_route_copy_to_client_route copy 128 paths\n"), std::string::npos) << lines[1];
    room = (uint32_t)rec.size();
    ASSERT_EQ(rib_route_copy_to_client_route_swap(rec.data(), &r_, &h_, nullptr, nullptr, &room, db_, kPackTable,
                                                  RIB_CLIENT_ROUTE_BACKUPS, nullptr, RIB_NOTF_ACTIVE, 0, 0),
              1);
    EXPECT_EQ(read(rec.data()).npaths, 128u);
}

TEST_F(RibRoutePack, HeadWithoutRouteAndTooLittleRoom)
{
    paths(2);
    h_.value = 9;  // the protocol the head last lost
    std::vector<uint8_t> rec(4096, 0xEE);
    uint32_t room = (uint32_t)rec.size();
    ASSERT_EQ(rib_route_copy_to_client_route_swap(rec.data(), nullptr, &h_, nullptr, nullptr, &room, db_, kPackTable, 0,
                                                  nullptr, RIB_NOTF_DELETED, 0, 0),
              1);
    body b = read(rec.data());
    EXPECT_EQ(b.npaths, 0u);
    EXPECT_EQ(b.distance, 255);
    EXPECT_EQ(b.metric, 0xFFFFFFFFu);
    EXPECT_EQ(b.protoid, 9);

    EXPECT_EQ(be32(rec.data() + RIB_TLV_HDR_LEN + 48), 0x10u);

    // Copy flag bit 31 reports the table's own protocol id.
    db_->auto_reg_protoid = 21;
    room = (uint32_t)rec.size();
    ASSERT_EQ(rib_route_copy_to_client_route_swap(rec.data(), &r_, &h_, nullptr, nullptr, &room, db_, kPackTable, 0, nullptr,
                                                  RIB_NOTF_ACTIVE, RIB_CLIENT_COPY_TABLE_PROTOID, 0),
              1);
    EXPECT_EQ(read(rec.data()).protoid, 21);

    // The full record's size, then one byte less: nothing written.
    room = (uint32_t)rec.size();
    ASSERT_EQ(rib_route_copy_to_client_route_swap(rec.data(), &r_, &h_, nullptr, nullptr, &room, db_, kPackTable, 0, nullptr,
                                                  RIB_NOTF_ACTIVE, 0, 0),
              1);
    uint32_t need = room;
    EXPECT_EQ(read(rec.data()).npaths, 2u);
    EXPECT_EQ(read(rec.data()).protoid, 3);
    std::vector<uint8_t> small(need - 1, 0xEE);
    room = need - 1;
    EXPECT_EQ(rib_route_copy_to_client_route_swap(small.data(), &r_, &h_, nullptr, nullptr, &room, db_, kPackTable, 0,
                                                  nullptr, RIB_NOTF_ACTIVE, 0, 0),
              0);
    EXPECT_EQ(room, need - 1);
    EXPECT_EQ(small[0], 0xEE);

    // The unswapped form keeps the body's numbers in host order.
    room = (uint32_t)rec.size();
    ASSERT_EQ(rib_route_copy_to_client_route(rec.data(), &r_, &h_, nullptr, nullptr, &room, db_, kPackTable, 0, nullptr,
                                             RIB_NOTF_ACTIVE, 0, 0),
              1);
    uint16_t distance;
    memcpy(&distance, rec.data() + RIB_TLV_HDR_LEN + 8, 2);
    EXPECT_EQ(distance, 20);

    // Appending paths to a record that has one: the rest follow it.
    r_.pl->count = 2;
    uint8_t *body_p = rec.data() + RIB_TLV_HDR_LEN;
    body_p[3] = 1;
    uint32_t pos = RIB_TLV_HDR_LEN + RIB_LEGACY_ROUTE_LEN_V6;
    uint32_t end = rib_route_copy_add_pathlist(rec.data(), 0, 0, 0, r_.pl, 2, nullptr, 0, pos, db_, &r_);
    EXPECT_GT(end, pos);
    EXPECT_EQ(body_p[3], 2);
    EXPECT_EQ(body_p[2], 1);
    EXPECT_EQ(be32(rec.data() + pos + RIB_TLV_HDR_LEN + 4), 101u);  // the second path's interface
}

// The type byte's two halves go apart: its SVD type to body byte 68, its
// layer-2 route type to the layer-2 entry alone.
TEST_F(RibRoutePack, SvdTypeAndLayer2TypeGoApart)
{
    paths(1);
    r_.type_bits = 0x1u | 0x2u << 2;
    std::vector<uint8_t> rec(4096);
    uint32_t room = (uint32_t)rec.size();
    ASSERT_EQ(rib_route_copy_to_client_route_swap(rec.data(), &r_, &h_, nullptr, nullptr, &room, db_, kPackTable, 0,
                                                  nullptr, RIB_NOTF_ACTIVE, 0, 0),
              1);
    EXPECT_EQ(rec[RIB_TLV_HDR_LEN + 68], 1u);
    rib_tlv_cursor cur{rec.data(), room};
    ASSERT_NE(rib_tlv_strip(&cur), nullptr);
    const uint8_t *l2 = nullptr;
    while (uint8_t *it = rib_tlv_fetch(&cur)) {
        if (rib_tlv_type(it) == RIB_TLV_ROUTE_L2_INFO)
            l2 = it + RIB_TLV_HDR_LEN;
        if (rib_tlv_type(it) == RIB_TLV_ROUTE_PATH) {
            while (rib_tlv_fetch(&cur)) {
            }
            ASSERT_EQ(rib_tlv_handle_delim(&cur), 0);
        }
    }
    ASSERT_NE(l2, nullptr);
    EXPECT_EQ(l2[4], 2u);
}

// The SRv6 function entry: whether the route has a function, the function,
// 0, and the route's SID format, which the route holds with or without a
// function.
TEST_F(RibRoutePack, Srv6FunctionEntryCarriesTheSidFormat)
{
    paths(1);
    struct {
        uint32_t func, format;
    } cases[] = {{48, 2}, {0, 1}, {0, 0}};
    for (const auto &c : cases) {
        r_.srv6_func = c.func;
        r_.sid_format = c.format & 0xFu;
        std::vector<uint8_t> rec(4096);
        uint32_t room = (uint32_t)rec.size();
        ASSERT_EQ(rib_route_copy_to_client_route_swap(rec.data(), &r_, &h_, nullptr, nullptr, &room, db_, kPackTable,
                                                      0, nullptr, RIB_NOTF_ACTIVE, 0, 0),
                  1);
        rib_tlv_cursor cur{rec.data(), room};
        ASSERT_NE(rib_tlv_strip(&cur), nullptr);
        const uint8_t *f = nullptr;
        while (uint8_t *it = rib_tlv_fetch(&cur)) {
            if (rib_tlv_type(it) == RIB_TLV_ROUTE_SRV6_FUNC)
                f = it + RIB_TLV_HDR_LEN;
            if (rib_tlv_type(it) == RIB_TLV_ROUTE_PATH) {
                while (rib_tlv_fetch(&cur)) {
                }
                ASSERT_EQ(rib_tlv_handle_delim(&cur), 0);
            }
        }
        ASSERT_NE(f, nullptr) << c.func;
        EXPECT_EQ(be32(f), c.func ? 1u : 0u) << c.func;
        EXPECT_EQ(be32(f + 4), c.func) << c.func;
        EXPECT_EQ(be32(f + 8), 0u) << c.func;
        EXPECT_EQ(be32(f + 12), c.format) << c.func;
    }
    r_.srv6_func = 0;
    r_.sid_format = 0;
}

// A path names its own OSPF area at byte 72.
TEST_F(RibRoutePack, PathTellsItsOspfArea)
{
    paths(1);
    r_.pl->paths[0].ospf_area_id = 0x0a000001u;
    std::vector<uint8_t> rec(4096);
    uint32_t room = (uint32_t)rec.size();
    ASSERT_EQ(rib_route_copy_to_client_route_swap(rec.data(), &r_, &h_, nullptr, nullptr, &room, db_, kPackTable, 0,
                                                  nullptr, RIB_NOTF_ACTIVE, 0, 0),
              1);
    rib_tlv_cursor cur{rec.data(), room};
    ASSERT_NE(rib_tlv_strip(&cur), nullptr);
    const uint8_t *path = nullptr;
    while (uint8_t *it = rib_tlv_fetch(&cur))
        if (rib_tlv_type(it) == RIB_TLV_ROUTE_PATH) {
            path = it + RIB_TLV_HDR_LEN;
            break;
        }
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(be32(path + 72), 0x0a000001u);
}
}  // namespace

// Attribute arrays follow the advertising protocols: an entry per
// qualifying path that carries the kind, with the path's index among the
// qualifying paths; MVPN in network order, the others as kept.
TEST_F(RibRoutePack, AttributeArraysOfQualifyingPaths)
{
    paths(4);
    r_.pl->paths[0].pub_flags = RIB_PATH_PUB_PIC;  // not qualifying: indexes count from the next
    auto attach = [](rib_path_t *p, uint8_t type, const std::vector<uint8_t> &val) {
        p->attr_len = (uint16_t)(4 + val.size());
        p->attr = static_cast<uint8_t *>(calloc(1, p->attr_len));
        p->attr[0] = type;
        uint16_t len = (uint16_t)val.size();
        memcpy(p->attr + 2, &len, 2);
        memcpy(p->attr + 4, val.data(), val.size());
    };
    std::vector<uint8_t> mvpn(24), rd(8);
    for (size_t i = 0; i < 24; i++)
        mvpn[i] = (uint8_t)(0xA0 + i);
    for (size_t i = 0; i < 8; i++)
        rd[i] = (uint8_t)(0x10 + i);
    attach(&r_.pl->paths[1], RIB_PATH_ATTR_VPN_BASE + 0, mvpn);
    attach(&r_.pl->paths[3], RIB_PATH_ATTR_VPN_BASE + 0, mvpn);
    attach(&r_.pl->paths[2], RIB_PATH_ATTR_VPN_BASE + 4, rd);

    auto entries = [&](const rib_client_route_options_t *opts, uint32_t flags = 0) {
        std::vector<uint8_t> rec(8192, 0xEE);
        uint32_t room = (uint32_t)rec.size();
        EXPECT_EQ(rib_route_copy_to_client_route_swap(rec.data(), &r_, &h_, nullptr, nullptr, &room, db_, kPackTable, flags,
                                                      opts, RIB_NOTF_ACTIVE, 0, 0),
                  1);
        std::map<uint16_t, std::vector<uint8_t>> found;
        for (uint32_t off = 0; off + RIB_TLV_HDR_LEN <= room;) {
            uint16_t type = be16(rec.data() + off + 4), len = be16(rec.data() + off + 6);  // header in network order
            if (type == 6 || type == 11 || type == 8)
                found[type].assign(rec.begin() + off + RIB_TLV_HDR_LEN, rec.begin() + off + RIB_TLV_HDR_LEN + len);
            off += RIB_TLV_HDR_LEN + len;
        }
        return found;
    };
    EXPECT_TRUE(entries(nullptr).empty());
    rib_client_route_options_t all{{1, 1, 1, 1, 1, 1}};
    auto f = entries(&all);
    ASSERT_EQ(f.size(), 2u);  // no path route targets
    const std::vector<uint8_t> &m = f[6];
    ASSERT_EQ(m.size(), 4u + 2 * 28);
    EXPECT_EQ(be16(m.data()), 0);
    EXPECT_EQ(be16(m.data() + 2), 2);
    EXPECT_EQ(std::vector<uint8_t>(m.begin() + 4, m.begin() + 28), mvpn);
    EXPECT_EQ(be32(m.data() + 28), 0u);  // the first qualifying path
    EXPECT_EQ(be32(m.data() + 4 + 28 + 24), 2u);
    const std::vector<uint8_t> &s = f[11];
    ASSERT_EQ(s.size(), 4u + 12);
    uint16_t n;
    memcpy(&n, s.data() + 2, 2);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(std::vector<uint8_t>(s.begin() + 4, s.begin() + 12), rd);
    uint32_t idx;
    memcpy(&idx, s.data() + 12, 4);
    EXPECT_EQ(idx, 1u);
    // Backups included: the PIC path qualifies and the indexes move up.
    f = entries(&all, RIB_CLIENT_ROUTE_BACKUPS);
    ASSERT_EQ(f[6].size(), 4u + 2 * 28);
    EXPECT_EQ(be32(f[6].data() + 28), 1u);
    EXPECT_EQ(be32(f[6].data() + 4 + 28 + 24), 3u);
}
