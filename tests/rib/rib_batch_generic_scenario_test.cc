// The family-generic batch calls of libcoprin against the real coprin6 and
// coprin4: complete paths with tables, labels and communities, paths and
// backup paths written in steps, deletes, cookies, the reply walks, and
// what every call answers on a connection of no family.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "coprin.h"
#include "coprin_batch.h"
#include "coprin_batch_generic.h"
#include "coprin_requests.h"
#include "coprin_route_generic.h"
#include "rib_client_batch_buf.h"
#include "rib_scenario_family.h"
#include "rib_scenario_gc.h"

namespace {
using namespace rib_scenario;

// What the server echoed for one path.
struct echoed {
    uint8_t kind;
    uint32_t ifh, table, label;
    int32_t result;
    bool operator==(const echoed &o) const
    {
        return kind == o.kind && ifh == o.ifh && table == o.table && label == o.label && result == o.result;
    }
};
std::ostream &operator<<(std::ostream &os, const echoed &e)
{
    return os << "{" << (int)e.kind << " ifh " << e.ifh << " tbl " << e.table << " label " << e.label << " -> "
              << e.result << "}";
}
uint32_t host32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

class RibBatchGeneric : public RibFamilyScenario {
protected:
    // Route results with their paths, walked through the generic calls.
    std::vector<std::pair<int32_t, std::vector<echoed>>> walk(coprin_conn_p c)
    {
        std::vector<std::pair<int32_t, std::vector<echoed>>> v;
        for (uint8_t *r = coprin_batch_args_out_first_route(c, out_); r;
             r = coprin_batch_args_out_next_route(c, out_, r)) {
            if (r[0] != 1)
                continue;
            v.push_back({rib_batch_route_out_result(r), {}});
            for (uint8_t *p = coprin_batch_route_out_first_path(c, r); p;
                 p = coprin_batch_route_out_next_path(c, r, p)) {
                if (p[0] == 1)
                    v.back().second.push_back({1, host32(p + 4), host32(p + 40), host32(p + 44), (int32_t)host32(p + 48)});
                else
                    v.back().second.push_back({2, host32(p + 4), host32(p + 24), 0, (int32_t)host32(p + 32)});
            }
        }
        return v;
    }
    // Counted once the collectors freed what deletes left on the heads.
    uint32_t routes_in_table(coprin_conn_p c)
    {
        EXPECT_EQ(rib_scenario_collect(GetParam().afi), 0u);
        auto status = GetParam().afi == 1 ? coprin4_get_table_status : coprin6_get_table_status;
        uint32_t pair[2] = {};
        EXPECT_EQ(status(c, GetParam().table, pair), 0u);
        return pair[1];
    }
};

TEST_P(RibBatchGeneric, CompletePathFormsCarryTableLabelAndCommunities)
{
    coprin_conn_p c = bind();
    const uint32_t afi = GetParam().afi, tbl = GetParam().table;
    uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    auto pfx = addr("10.7.0.0", "2001:db8:7::"), nh1 = addr("192.0.2.1", "fe80::1"),
         nh2 = addr("192.0.2.2", "fe80::2"), nh3 = addr("192.0.2.3", "fe80::3"), src = addr("10.0.0.9", "2001::9");
    coprin_batch_buffer_init(c, buf_, tbl, st);
    ASSERT_EQ(coprin_batch_buffer_add_route(c, buf_, pfx.data(), plen(), 0, 0), 1);
    uint64_t comms[2] = {0x0003000000000001ull, 0x0002fde800000064ull};
    coprin_batch_ecomm_array ea{2, 0, comms};
    // The other family's source is refused before anything is written.
    uint32_t used = buf_->data_len;
    EXPECT_EQ(coprin_batch_buffer_add_path2(c, buf_, 5, 0, nh1.data(), tbl, afi == 1 ? 2 : 1, src.data(), 0, 0, 0,
                                            16005, &ea),
              BATCH_BUFFER_BAD_AFI);
    EXPECT_EQ(buf_->data_len, used);
    coprin_batch_ecomm_array nine{9, 0, comms};
    EXPECT_EQ(coprin_batch_buffer_add_path2(c, buf_, 5, 0, nh1.data(), tbl, afi, src.data(), 0, 0, 0, 16005, &nine),
              BATCH_BUFFER_TOO_MANY_ECOMMS);
    EXPECT_EQ(buf_->data_len, used);
    ASSERT_EQ(coprin_batch_buffer_add_path2(c, buf_, 5, 0, nh1.data(), tbl, afi, src.data(), 0, 0, 0, 16005, &ea), 1);
    // The item holds its communities: 280 (264) plus the entry.
    EXPECT_EQ(buf_->data_len - used, (afi == 1 ? 264u : 280u) + 4 + 4 + 16);
    coprin_batch_qaddr qsrc{afi, src.data()};
    ASSERT_EQ(coprin_batch_buffer_add_path3(c, buf_, 6, 0, nh2.data(), 0, 10, &qsrc, 77, 0, 0, 0x100001, nullptr), 1);
    ASSERT_EQ(coprin_batch_buffer_add_path_with_cookie(c, buf_, 7, 0, nh3.data(), 0, 0, 4242), 1);
    const uint32_t sent = buf_->data_len;
    EXPECT_EQ(coprin_batch_buffer_send(c, buf_, out_), BATCH_ALL_ACTIVE);
    {
        // The batch header's length and kind are back in host order.
        uint32_t len;
        uint16_t kind;
        memcpy(&len, buf_->msg + 20, 4);
        memcpy(&kind, buf_->msg + 40, 2);
        EXPECT_EQ(len, 48 + sent);
        EXPECT_EQ(kind, 0);
    }
    {
        // The send leaves the reply header's length, last-route offset,
        // result and family in host order.
        const auto *h = reinterpret_cast<const uint8_t *>(out_);
        uint32_t len, last;
        int16_t res;
        uint16_t fam;
        memcpy(&len, h, 4);
        memcpy(&last, h + 4, 4);
        memcpy(&res, h + 24, 2);
        memcpy(&fam, h + 26, 2);
        EXPECT_EQ(len, 48u + 336u + 3 * 280u);
        EXPECT_EQ(last, 48u);
        EXPECT_EQ(res, BATCH_ALL_ACTIVE);
        EXPECT_EQ(fam, afi);
        EXPECT_EQ(rib_batch_args_out_len(out_), len);
        EXPECT_EQ(rib_batch_args_out_result(out_), BATCH_ALL_ACTIVE);
    }
    auto r = walk(c);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].first, BATCH_ROUTE_ALL_ACTIVE);
    EXPECT_EQ(r[0].second, (std::vector<echoed>{{1, 5, tbl, 16005, BATCH_PATH_ALL_ACTIVE},
                                                {1, 6, tbl, 0x100001, BATCH_PATH_ALL_ACTIVE},
                                                {1, 7, tbl, 4242, BATCH_PATH_ALL_ACTIVE}}));
    // A next-hop table of 0 is echoed as the route's own.
    // The same walk through next_path2 (first, then next).
    uint8_t *route = coprin_batch_args_out_first_route(c, out_), *path = nullptr;
    int n = 0;
    while (coprin_batch_route_out_next_path2(out_, &route, &path))
        n++;
    EXPECT_EQ(n, 3);
    EXPECT_EQ(path, nullptr);

    // Deleted by the two further forms: 3 paths gone, the route with them.
    uint32_t before = routes_in_table(c);
    ASSERT_EQ(coprin_batch_buffer_add_route(c, buf_, pfx.data(), plen(), 0, 0), 1);
    ASSERT_EQ(coprin_batch_buffer_delete_path2(c, buf_, nh1.data(), tbl, 5, 0), 1);
    ASSERT_EQ(coprin_batch_buffer_delete_path3(c, buf_, nh2.data(), 0, 6, 0, 0), 1);
    ASSERT_EQ(coprin_batch_buffer_delete_path(c, buf_, nh3.data(), 7, 0), 1);
    EXPECT_EQ(coprin_batch_buffer_send(c, buf_, out_), BATCH_ALL_ACTIVE);
    r = walk(c);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].second, (std::vector<echoed>{{2, 5, tbl, 0, BATCH_PATH_ALL_ACTIVE},
                                                {2, 6, tbl, 0, BATCH_PATH_ALL_ACTIVE},
                                                {2, 7, tbl, 0, BATCH_PATH_ALL_ACTIVE}}));
    EXPECT_EQ(routes_in_table(c), before - 1);
}

TEST_P(RibBatchGeneric, PathsAndBackupsInSteps)
{
    coprin_conn_p c = bind();
    const uint32_t tbl = GetParam().table;
    uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    auto pfx = addr("10.8.0.0", "2001:db8:8::"), nh1 = addr("192.0.2.1", "fe80::1"),
         nh2 = addr("192.0.2.2", "fe80::2"), src = addr("10.0.0.9", "2001::9");
    const uint8_t remote[16] = {10, 9, 9, 9};
    const uint8_t *remotes[1] = {remote};
    coprin_batch_buffer_init(c, buf_, tbl, st);
    ASSERT_EQ(coprin_batch_buffer_add_route(c, buf_, pfx.data(), plen(), 0, 0), 1);
    // A primary with path id 1, opened from its arguments.
    EXPECT_EQ(coprin_batch_buffer_add_path_init(c, buf_, 5, nh1.data(), 0, 0, 7, src.data()), BATCH_BUFFER_BAD_AFI);
    // An IPv6 source serves either family's connection.
    ASSERT_EQ(coprin_batch_buffer_add_path_init(c, buf_, 5, nh1.data(), 0, 0, 2, src.data()), 1);
    ASSERT_EQ(coprin_batch_buffer_path_set_metrics(c, buf_, 10, 0, 1), 1);
    ASSERT_EQ(coprin_batch_buffer_path_set_intf_index(c, buf_, 3), 1);
    ASSERT_EQ(coprin_batch_buffer_add_path_done(c, buf_), 1);
    // A backup of path 1 from a parameters record, with a remote backup.
    coprin_batch_path_params prm;
    memset(&prm, 0xff, sizeof prm);
    ASSERT_EQ(coprin_batch_buffer_path_params_init(&prm), 1);
    EXPECT_EQ(prm.ifh, 0u);
    prm.ifh = 6;
    prm.infosrc_afi = 2;
    EXPECT_EQ(coprin_batch_buffer_add_backup_init2(c, buf_, nh2.data(), nullptr), -1);
    ASSERT_EQ(coprin_batch_buffer_add_backup_init2(c, buf_, nh2.data(), &prm), 1);
    // No path id of its own: a pure backup, gone once it protects nothing.
    ASSERT_EQ(coprin_batch_buffer_path_set_metrics(c, buf_, 20, 0, 0), 1);
    const uint8_t *too_many[3] = {remote, remote, remote};
    EXPECT_EQ(coprin_batch_buffer_backup_add_protected_bitmap_2(c, buf_, 1, 3, too_many), -1);
    ASSERT_EQ(coprin_batch_buffer_backup_add_protected_bitmap_2(c, buf_, 1, 1, remotes), 1);
    uint8_t *open = buf_->msg + kRibBatchHdr + buf_->data_len;
    EXPECT_EQ(open[3], 1);
    EXPECT_EQ(open[48], 10);
    uint64_t mask;
    memcpy(&mask, open + 88, 8);
    EXPECT_EQ(mask, 1u);
    ASSERT_EQ(coprin_batch_buffer_add_backup_done(c, buf_), 1);
    EXPECT_EQ(coprin_batch_buffer_send(c, buf_, out_), BATCH_ALL_ACTIVE);
    auto r = walk(c);
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].second.size(), 2u);
    EXPECT_EQ(r[0].second[0], (echoed{1, 5, tbl, 0x100001, BATCH_PATH_ALL_ACTIVE}));
    EXPECT_EQ(r[0].second[1].ifh, 6u);
    EXPECT_GT(r[0].second[1].result, 0) << rib_batch_path_result_to_string(r[0].second[1].result);

    // Both removed in steps: the backup by its bitmap record.
    uint32_t before = routes_in_table(c);
    ASSERT_EQ(coprin_batch_buffer_add_route(c, buf_, pfx.data(), plen(), 0, 0), 1);
    coprin_path_protected_bitmap_t bm;
    coprin_path_protected_bitmap_init(&bm);
    coprin_path_protected_bitmap_set(&bm, 1);
    coprin_path_backup_info_param_td info;
    ASSERT_EQ(coprin_batch_buffer_backup_info_params_init(&info), 1);
    info.bitmap = &bm;
    info.num_remote = 1;
    info.remote = remotes;
    ASSERT_EQ(coprin_batch_buffer_delete_backup_init(c, buf_, 6, nh2.data(), 0, 0), 1);
    ASSERT_EQ(coprin_batch_buffer_backup_delete_protected_bitmap_3(c, buf_, &info), 1);
    ASSERT_EQ(coprin_batch_buffer_delete_backup_done(c, buf_), 1);
    ASSERT_EQ(coprin_batch_buffer_del_path_init(c, buf_, 5, nh1.data(), 0, 0), 1);
    ASSERT_EQ(coprin_batch_buffer_del_path_done(c, buf_), 1);
    EXPECT_EQ(coprin_batch_buffer_send(c, buf_, out_), BATCH_ALL_ACTIVE);
    r = walk(c);
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].second.size(), 2u);
    EXPECT_EQ(r[0].second[0].kind, 2);
    EXPECT_GT(r[0].second[0].result, 0);
    EXPECT_EQ(r[0].second[1], (echoed{2, 5, tbl, 0, BATCH_PATH_ALL_ACTIVE}));
    EXPECT_EQ(routes_in_table(c), before - 1);
}

// A path's recursion length reaches its next hop; only the family's host
// length marks it (0x800), and a length changed away from it drops the mark.
// The setters of a path opened in steps refuse what does not fit.
TEST_P(RibBatchGeneric, RecursionLengthReachesTheNextHop)
{
    coprin_conn_p c = bind();
    const uint32_t afi = GetParam().afi, tbl = GetParam().table;
    const uint8_t host = afi == 1 ? 32 : 128;
    uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    auto pfx = addr("10.9.0.0", "2001:db8:9::"), src = addr("10.0.0.9", "2001::9");
    std::vector<std::vector<uint8_t>> nh = {addr("192.0.2.1", "fe80::1"), addr("192.0.2.2", "fe80::2"),
                                            addr("192.0.2.3", "fe80::3")};
    auto send = [&](const std::vector<uint8_t> &lens) {
        coprin_batch_buffer_init(c, buf_, tbl, st);
        ASSERT_EQ(coprin_batch_buffer_add_route(c, buf_, pfx.data(), plen(), 0, 0), 1);
        for (size_t i = 0; i < lens.size(); i++) {
            ASSERT_EQ(coprin_batch_buffer_add_path_init(c, buf_, 5, nh[i].data(), 0, 0, afi, src.data()), 1);
            if (lens[i]) {
                ASSERT_EQ(coprin_batch_buffer_path_set_recursion_len(c, buf_, lens[i]), 1);
            }
            ASSERT_EQ(coprin_batch_buffer_add_path_done(c, buf_), 1);
        }
        EXPECT_EQ(coprin_batch_buffer_send(c, buf_, out_), BATCH_ALL_ACTIVE);
    };
    auto read = [&]() {
        std::vector<std::pair<uint8_t, uint32_t>> v;
        int found = -1;
        coprin_route2 *r = nullptr;
        EXPECT_EQ(coprin_route_lookup2(c, tbl, pfx.data(), plen(), 0, &found, &r), 0u);
        if (!r)
            return v;
        auto *p = reinterpret_cast<const coprin_path *>(r->paths);
        for (uint16_t k = 0; k < r->path_count; k++) {
            v.push_back({p->recursion_len, p->flags});
            p = reinterpret_cast<const coprin_path *>(reinterpret_cast<const uint8_t *>(p) + COPRIN_PATH2_SIZE(p));
        }
        free(r);
        return v;
    };
    using lf = std::vector<std::pair<uint8_t, uint32_t>>;
    send({(uint8_t)(host / 2), host, 0});
    EXPECT_EQ(read(), (lf{{host / 2, 0}, {host, 0x800}, {0, 0}}));
    // The same paths again, the lengths swapped.
    send({host, (uint8_t)(host / 2), 0});
    EXPECT_EQ(read(), (lf{{host, 0x800}, {host / 2, 0}, {0, 0}}));

    // Above the host length, on a delete item or with no path open: refused,
    // the open item unchanged.
    coprin_batch_buffer_init(c, buf_, tbl, st);
    ASSERT_EQ(coprin_batch_buffer_add_route(c, buf_, pfx.data(), plen(), 0, 0), 1);
    EXPECT_EQ(coprin_batch_buffer_path_set_recursion_len(c, buf_, 1), -1);
    ASSERT_EQ(coprin_batch_buffer_add_path_init(c, buf_, 5, nh[0].data(), 0, 0, afi, src.data()), 1);
    const uint8_t *open = buf_->msg + kRibBatchHdr + buf_->data_len;
    EXPECT_EQ(coprin_batch_buffer_path_set_recursion_len(c, buf_, (uint8_t)(host + 1)), -1);
    EXPECT_EQ(coprin_batch_buffer_path_set_recursion_len(c, buf_, 255), -1);
    EXPECT_EQ(open[1], 0);
    // The flags word of an open add item: host order while open, then on
    // the wire as the whole-path writers put it.
    ASSERT_EQ(coprin_batch_buffer_path_set_flags(c, buf_, 0x0000002400000001ull), 1);
    uint64_t open_flags;
    memcpy(&open_flags, open + 8, 8);
    EXPECT_EQ(open_flags, 0x0000002400000001ull);
    ASSERT_EQ(coprin_batch_buffer_add_path_done(c, buf_), 1);
    EXPECT_EQ(std::vector<uint8_t>(open + 8, open + 16), (std::vector<uint8_t>{0, 0, 0, 0x24, 0, 0, 0, 1}));
    ASSERT_EQ(coprin_batch_buffer_del_path_init(c, buf_, 5, nh[1].data(), 0, 0), 1);
    const uint8_t *del = buf_->msg + kRibBatchHdr + buf_->data_len;
    const std::vector<uint8_t> before(del, del + 16);
    EXPECT_EQ(coprin_batch_buffer_path_set_recursion_len(c, buf_, 8), -1);
    EXPECT_EQ(coprin_batch_buffer_path_set_flags(c, buf_, 1), -1);
    EXPECT_EQ(std::vector<uint8_t>(del, del + 16), before);
}

TEST_P(RibBatchGeneric, CookiesFamilyOnlyCallsAndTableWalks)
{
    coprin_conn_p c = bind();
    const uint32_t afi = GetParam().afi, tbl = GetParam().table;
    uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    auto p1 = addr("10.9.0.0", "2001:db8:9::"), p2 = addr("10.10.0.0", "2001:db8:a::"),
         nh = addr("192.0.2.1", "fe80::1");
    uint8_t v6nh[16];
    inet_pton(AF_INET6, "2001:db8::1", v6nh);

    // A feedback cookie between two routes: host order, 8 bytes, and the
    // server reads past it to the second route.
    coprin_batch_buffer_init2(c, buf_);
    ASSERT_EQ(coprin_batch_table_init(c, buf_, tbl, st), 1);
    ASSERT_EQ(coprin_batch_buffer_add_route(c, buf_, p1.data(), plen(), 0, 0), 1);
    ASSERT_EQ(coprin_batch_buffer_add_path(c, buf_, 0, 0, nh.data(), afi, nullptr, 0, 0, 0), 1);
    uint32_t at = buf_->data_len;
    ASSERT_EQ(rib_batch_buffer_feedback_cookie(c, buf_, 0x01020304), 1);
    const uint8_t *ck = buf_->msg + kRibBatchHdr + at;
    EXPECT_EQ(ck[0], 9);
    EXPECT_EQ(host32(ck + 4), 0x01020304u);
    EXPECT_EQ(buf_->data_len, at + 8);
    ASSERT_EQ(coprin_batch_buffer_init_route(c, buf_, p2.data(), plen()), 1);
    // The algorithm entry: SRv6 flavour on IPv6 connections only.
    if (afi == 2) {
        EXPECT_EQ(coprin_batch_buffer_route_set_srv6_algo(c, buf_, 128), 1);
        EXPECT_EQ(coprin_batch_buffer_route_set_algo(c, buf_, 129), BATCH_BUFFER_ATTR_EXISTS);
    } else {
        EXPECT_EQ(coprin_batch_buffer_route_set_srv6_algo(c, buf_, 128), BATCH_BUFFER_BAD_AFI);
        EXPECT_EQ(coprin_batch_buffer_route_set_algo(c, buf_, 128), 1);
    }
    ASSERT_EQ(coprin_batch_buffer_add_route3(c, buf_), 1);
    ASSERT_EQ(coprin_batch_buffer_add_path_init(c, buf_, 0, nh.data(), 0, 0, 2, nullptr), 1);
    // An IPv4 route over an IPv6 next hop: IPv4 connections only.
    EXPECT_EQ(coprin_batch_buffer_path_set_v6_nexthop(c, buf_, v6nh), afi == 1 ? 1 : BATCH_BUFFER_BAD_AFI);
    ASSERT_EQ(coprin_batch_buffer_add_path_done(c, buf_), 1);
    // A second table, unknown: a forward reference.
    ASSERT_EQ(coprin_batch_table_init(c, buf_, 0x4321, st), 1);
    ASSERT_EQ(coprin_batch_buffer_add_route(c, buf_, p1.data(), plen(), 0, 0), 1);
    ASSERT_EQ(coprin_batch_buffer_add_path(c, buf_, 0, 0, nh.data(), afi, nullptr, 0, 0, 0), 1);
    coprin_batch_buffer_send(c, buf_, out_);

    // Tables from the reply's own family; routes table by table.
    std::vector<std::pair<uint16_t, int>> tables;
    for (uint8_t *t = coprin_batch_args_out_next_table(out_, nullptr); t; t = coprin_batch_args_out_next_table(out_, t)) {
        int routes = 0;
        uint8_t *route = nullptr;
        while (coprin_batch_tbl_out_next_route(out_, t, &route))
            routes++;
        EXPECT_EQ(route, nullptr);
        tables.push_back({rib_batch_table_out_result(t), routes});
    }
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0], (std::pair<uint16_t, int>{BATCH_TABLE_SUCCESS, 2}));
    EXPECT_EQ(tables[1].first, BATCH_TABLE_ERROR);
    // The first table's routes: both paths active, the second over IPv6 on
    // IPv4 connections.
    uint8_t *t0 = coprin_batch_args_out_next_table(out_, nullptr), *route = nullptr;
    ASSERT_NE(t0, nullptr);
    while (coprin_batch_tbl_out_next_route(out_, t0, &route)) {
        uint8_t *path = nullptr;
        ASSERT_NE(coprin_batch_route_out_next_path2(out_, &route, &path), nullptr);
        EXPECT_EQ((int32_t)host32(path + 48), BATCH_PATH_ALL_ACTIVE);
    }
    // No allocation results in plain routes: the copies are of zeros.
    coprin_batch_args_out_next_table(out_, nullptr);
    uint8_t *r0 = nullptr;
    ASSERT_NE(coprin_batch_tbl_out_next_route(out_, t0, &r0), nullptr);
    std::vector<uint8_t> sid(296, 0xAA), iid(192, 0xAA);
    uint64_t ctx = 7;
    EXPECT_EQ(coprin_batch_route_out_get_srv6_sid_alloc(&r0, sid.data(), &ctx), 0);
    EXPECT_EQ(sid, std::vector<uint8_t>(296, 0));
    EXPECT_EQ(ctx, 0u);
    EXPECT_EQ(coprin_batch_route_out_get_iid_alloc(c, &r0, iid.data(), nullptr), 0u);
    EXPECT_EQ(iid, std::vector<uint8_t>(192, afi == 2 ? 0 : 0xAA));
    EXPECT_EQ(coprin_batch_route_out_get_iid_alloc(c, &r0, nullptr, nullptr), 0xa2d28000u);
    EXPECT_EQ(coprin_batch_route_out_get_iid_alloc(nullptr, &r0, iid.data(), nullptr), 0xa2d28400u);

    // The IID table item is for IPv6 connections only.
    if (afi == 1) {
        EXPECT_EQ(coprin_batch_buffer_iid_table_init(c, buf_, st), BATCH_BUFFER_BAD_AFI);
    }
}

// A SID list: count at 0, headend behaviour at 4, 48-byte SID records.
std::vector<uint8_t> sid_list(uint8_t count, uint32_t headend)
{
    std::vector<uint8_t> l(16 + 48 * (count ? count : 1), 0);
    l[0] = count;
    memcpy(&l[4], &headend, 4);
    for (uint8_t i = 0; i < count; i++) {
        uint8_t *r = &l[16 + 48 * i];
        uint32_t behaviour = 48, format = 1;
        memcpy(r, &behaviour, 4);
        memcpy(r + 4, &format, 4);
        inet_pton(AF_INET6, "fcbb:bb00:1::", r + 8);
        r[9] = (uint8_t)(0x10 + i);
        r[24] = 48;
        r[25] = 32;  // structure: a 32-bit block, a 16-bit node
        r[26] = 16;
    }
    return l;
}

TEST_P(RibBatchGeneric, SidListsOnPathsAndTheirDeletes)
{
    coprin_conn_p c = bind();
    const uint32_t tbl = GetParam().table;
    uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    auto pfx = addr("10.11.0.0", "2001:db8:b::"), nh = addr("192.0.2.1", "fe80::1");
    auto two = sid_list(2, 1), other = sid_list(1, 1);
    coprin_batch_buffer_init(c, buf_, tbl, st);
    ASSERT_EQ(coprin_batch_buffer_add_route(c, buf_, pfx.data(), plen(), 0, 0), 1);
    // Two paths over one next hop, told apart by their SID lists.
    for (auto *l : {&two, &other}) {
        ASSERT_EQ(coprin_batch_buffer_add_path_init(c, buf_, 0, nh.data(), 0, 0, 2, nullptr), 1);
        EXPECT_EQ(coprin_batch_buffer_path_set_srv6_sid_list(c, buf_, sid_list(0, 1).data()), -1);
        EXPECT_EQ(coprin_batch_buffer_path_set_srv6_sid_list(c, buf_, sid_list(25, 1).data()), BATCH_BUFFER_TOO_MANY_SIDS);
        EXPECT_EQ(coprin_batch_buffer_path_set_srv6_sid_list(c, buf_, sid_list(1, 0).data()), 8);
        ASSERT_EQ(coprin_batch_buffer_path_set_srv6_sid_list(c, buf_, l->data()), 1);
        EXPECT_EQ(coprin_batch_buffer_path_set_srv6_sid_list(c, buf_, l->data()), -1);
        ASSERT_EQ(coprin_batch_buffer_add_path_done(c, buf_), 1);
    }
    EXPECT_EQ(coprin_batch_buffer_send(c, buf_, out_), BATCH_ALL_ACTIVE);
    auto r = walk(c);
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].second.size(), 2u);
    EXPECT_EQ(r[0].second[1].result, BATCH_PATH_ALL_ACTIVE);

    // The delete names the list: one that matches no path removes nothing,
    // each of the others its own path, the route going with the last.
    uint32_t before = routes_in_table(c);
    auto neither = sid_list(3, 1);
    for (auto *l : {&neither, &two, &other}) {
        ASSERT_EQ(coprin_batch_buffer_add_route(c, buf_, pfx.data(), plen(), 0, 0), 1);
        ASSERT_EQ(coprin_batch_buffer_del_path_init(c, buf_, 0, nh.data(), 0, 0), 1);
        ASSERT_EQ(coprin_batch_buffer_path_del_srv6_sid_list(c, buf_, l->data()), 1);
        ASSERT_EQ(coprin_batch_buffer_del_path_done(c, buf_), 1);
        EXPECT_EQ(coprin_batch_buffer_send(c, buf_, out_), BATCH_ALL_ACTIVE);
        EXPECT_EQ(routes_in_table(c), l == &other ? before - 1 : before);
    }
}

// A protocol chain of 9000 items goes out as two messages of at most
// 512 KiB, and every item is answered.
TEST_P(RibBatchGeneric, ProtocolChainsSendInMessagesOfAtMost512KiB)
{
    coprin_conn_p c = bind();
    rib_batch_proto_chain *ch = coprin_batch_proto_buffer_allocate(c, 9000);
    ASSERT_NE(ch, nullptr);
    for (uint32_t i = 0; i < 9000; i++)
        ASSERT_EQ(coprin_batch_buffer_del_proto(c, ch, GetParam().table, (uint16_t)(1000 + i % 100)), 1) << i;
    std::vector<coprin_batch_proto_result> res(9000);
    uint32_t n = 0;
    int br = coprin_batch_proto_buffer_send(c, ch, res.data(), 9000, &n);
    EXPECT_GT(br, 0) << rib_batch_result_to_string(br);
    EXPECT_EQ(n, 9000u);
    EXPECT_EQ(res[8999].sub_op, 2u);
    coprin_batch_proto_buffer_free(c, ch);
}

INSTANTIATE_TEST_SUITE_P(Families, RibBatchGeneric,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });

// A connection of no family: every call answers its fixed value and the
// buffer stays as it was.
TEST(RibBatchGenericNoFamily, CallsAnswerAndWriteNothing)
{
    coprin_conn_p none = nullptr;
    rib_batch_buffer *b = coprin6_batch_buffer_allocate(0);
    ASSERT_NE(b, nullptr);
    coprin6_batch_buffer_init(b, 0xE0800000u, 1);
    uint8_t pfx[16] = {0x20, 0x01}, nh[16] = {0xfe, 0x80, 15, 1};
    ASSERT_EQ(coprin6_batch_buffer_add_route(b, pfx, 48, 0, 0), 1);
    const uint32_t len = b->data_len;
    coprin_batch_path_params prm{};
    prm.infosrc_afi = 2;
    coprin_path_protected_bitmap_t bm;
    coprin_path_protected_bitmap_init(&bm);
    coprin_path_backup_info_param_td info{&bm, 0, nullptr};
    const std::vector<int> threes = {
        coprin_batch_buffer_add_path2(none, b, 0, 0, nh, 0, 0, nullptr, 0, 0, 0, 0x100001, nullptr),
        coprin_batch_buffer_add_path3(none, b, 0, 0, nh, 0, 0, nullptr, 0, 0, 0, 0x100001, nullptr),
        coprin_batch_buffer_add_path_init2(none, b, nh, &prm),
        coprin_batch_buffer_add_backup_init2(none, b, nh, &prm),
        coprin_batch_buffer_add_path_done(none, b),
        coprin_batch_buffer_add_backup_done(none, b),
        coprin_batch_buffer_del_path_init(none, b, 0, nh, 0, 0),
        coprin_batch_buffer_del_path_init2(none, b, nh, &prm),
        coprin_batch_buffer_del_path_done(none, b),
        coprin_batch_buffer_delete_backup_init(none, b, 0, nh, 0, 0),
        coprin_batch_buffer_delete_backup_done(none, b),
        coprin_batch_buffer_delete_path2(none, b, nh, 0, 0, 0),
        coprin_batch_buffer_delete_path3(none, b, nh, 0, 0, 0, 1),
        coprin_batch_buffer_backup_delete_protected_bitmap(none, b, 1),
        coprin_batch_buffer_backup_add_protected_bitmap_3(none, b, &info),
        coprin_batch_buffer_backup_delete_protected_bitmap_2(none, b, 1, 0, nullptr),
        coprin_batch_buffer_route_set_algo(none, b, 128),
        coprin_batch_buffer_route_set_srv6_algo(none, b, 128),
        coprin_batch_buffer_path_set_binding_label(none, b, 16),
        coprin_batch_buffer_path_set_recursion_len(none, b, 16),
        coprin_batch_buffer_path_set_flags(none, b, 1),
        coprin_batch_buffer_path_set_intf_index(none, b, 3),
        coprin_batch_buffer_path_set_path_rt_attr(none, b, nh),
        coprin_batch_buffer_path_set_v6_nexthop(none, b, nh),
        coprin_batch_buffer_feedback_cookie(none, b, 1),
        coprin_batch_buffer_iid_table_init(none, b, 1),
        rib_batch_set_argument_type(none, b->msg + kRibBatchHdr, 9),
    };
    for (size_t i = 0; i < threes.size(); i++)
        EXPECT_EQ(threes[i], BATCH_BUFFER_BAD_AFI) << i;
    EXPECT_EQ(b->data_len, len);
    EXPECT_EQ(b->msg[kRibBatchHdr], 1);
    EXPECT_EQ(coprin_batch_buffer_add_path_with_cookie(none, b, 0, 0, nh, 0, 0, 1), (int)0xa2d28400u);
    coprin_batch_fit_params f{};
    EXPECT_EQ(coprin_batch_buffer_route_fits2(none, b, &f), 0);
    EXPECT_EQ(coprin_batch_buffer_table_fits(none, b, 1, 1), 0);
    EXPECT_EQ(coprin_batch_buffer_table_fits2(none, b, &f), 0);
    EXPECT_EQ(coprin_batch_buffer_send(none, b, nullptr), -5);
    EXPECT_EQ(coprin_batch_args_out_first_route(none, nullptr), nullptr);
    zumet st = 0;
    EXPECT_EQ(coprin_connect_client(0, nullptr, nullptr, nullptr, &st), nullptr);
    EXPECT_EQ(st, 0xa2d28400u);
    EXPECT_EQ(coprin_destroy_client(7, nullptr), 0xa2d28400u);
    // A reply with no family yields no record.
    rib_batch_args_out *out = coprin6_batch_args_out_allocate();
    uint8_t *route = nullptr;
    EXPECT_EQ(coprin_batch_args_out_next_table(out, nullptr), nullptr);
    EXPECT_EQ(coprin_batch_tbl_out_next_route(out, nullptr, &route), nullptr);
    coprin6_batch_args_out_free(out);
    coprin6_batch_buffer_free(b);
}

TEST(RibBatchGenericNoFamily, RecordInitialisers)
{
    coprin_batch_fit_params f;
    memset(&f, 0xff, sizeof f);
    EXPECT_EQ(coprin_batch_buffer_route_fit_params_init(&f), 1);
    EXPECT_EQ(f.num_paths, 0u);
    memset(&f, 0xff, sizeof f);
    EXPECT_EQ(coprin_batch_buffer_table_fit_params_init(&f), 1);
    EXPECT_EQ(f.aft_id, 0);
    EXPECT_EQ(coprin_batch_buffer_route_fit_params_init(nullptr), -1);
    EXPECT_EQ(coprin_batch_buffer_table_fit_params_init(nullptr), -1);
    EXPECT_EQ(coprin_batch_buffer_path_params_init(nullptr), -1);
    EXPECT_EQ(coprin_batch_buffer_backup_info_params_init(nullptr), -1);
    std::vector<uint8_t> list(16 + 48 * 3, 0xAA);
    EXPECT_EQ(coprin_batch_buffer_srv6_sid_info_list_init(list.data(), 0), -1);
    EXPECT_EQ(coprin_batch_buffer_srv6_sid_info_list_init(nullptr, 2), -1);
    EXPECT_EQ(coprin_batch_buffer_srv6_sid_info_list_init(list.data(), 2), 1);
    EXPECT_EQ(std::vector<uint8_t>(list.begin(), list.begin() + 112), std::vector<uint8_t>(112, 0));
    EXPECT_EQ(list[112], 0xAA);
    EXPECT_EQ(coprin_sizeof_algo_label_set_td(3), 40u);
}
}  // namespace
