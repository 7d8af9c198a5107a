// libcoprin's per-family lookup members, the advertisement checks of a
// first-form route and the synchronous next-hop registration, against the
// real coprin6 and coprin4; the next-hop update conversion on its own.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <thread>
#include <vector>

#include "coprin_generic_calls.h"
#include "coprin_nh_update.h"
#include "coprin_route_generic.h"
#include "coprin_srv6.h"
#include "rib_errors.h"
#include "rib_scenario_fixture.h"

namespace {
using namespace rib_scenario;

class RibClientMembers : public RibScenario {
protected:
    bool v6() const { return GetParam().afi == 2; }
    uint8_t plen() const { return v6() ? 48 : 24; }
    int add(coprin_conn_p c, uint16_t proto, uint8_t i, uint32_t n)
    {
        a_.init(buf_, GetParam().table, proto);
        addr p = prefix_of(GetParam().afi, i);
        EXPECT_EQ(a_.add_route(buf_, p.b, plen(), 0, 0), 1);
        for (uint32_t k = 1; k <= n; k++) {
            addr h = nexthop(GetParam().afi, (uint8_t)k);
            EXPECT_EQ(a_.add_path(buf_, 0, 0, h.b, nullptr, 10 * k, 0, 0), 1);
        }
        return a_.send(c, buf_, out_);
    }
};
}  // namespace

// The members of the connection's family answer as the generic calls do;
// the other family's members are not the generic dispatch's business.
TEST_P(RibClientMembers, LookupMembersAndAdvertisementChecks)
{
    const uint32_t table = GetParam().table;
    coprin_conn_p c = bind();
    uint16_t pid = reg(c, 3, "", 1);
    ASSERT_NE(pid, 0xFFFF);
    ASSERT_EQ(add(c, pid, 4, 2), BATCH_ALL_ACTIVE);
    addr p = prefix_of(GetParam().afi, 4), none = prefix_of(GetParam().afi, 5), cover{};
    cover.b[0] = p.b[0];

    std::vector<uint8_t> mem(COPRIN_ROUTE_SIZE(4));
    auto *r = reinterpret_cast<coprin_route *>(mem.data());
    zumet st = 1;
    auto exact = v6() ? coprin_route_lookup_6 : coprin_route_lookup_4;
    ASSERT_EQ(exact(c, table, p.b, plen(), 0, r, mem.size(), &st), 1);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(r->afi, GetParam().afi);
    EXPECT_EQ(r->source, pid);
    EXPECT_EQ(r->path_count, 2);
    EXPECT_EQ(exact(c, table, none.b, plen(), 0, r, mem.size(), &st), 0);
    EXPECT_EQ(st, 0u);
    auto longer = v6() ? coprin_route_lookup_longer_6 : coprin_route_lookup_longer_4;
    ASSERT_EQ(longer(c, table, cover.b, 8, r, mem.size(), &st), 1);
    EXPECT_EQ(r->prefix_len, plen());
    auto range = v6() ? coprin_route_lookup_longer_range_6 : coprin_route_lookup_longer_range_4;
    EXPECT_EQ(range(c, table, cover.b, 8, plen(), r, mem.size(), &st), 1);
    EXPECT_EQ(range(c, table, cover.b, plen(), 8, r, mem.size(), &st), 0);

    // Second forms: a route of the caller's own.
    coprin_route2 *r2 = nullptr;
    auto exact2 = v6() ? coprin_route_lookup_62 : coprin_route_lookup_42;
    ASSERT_EQ(exact2(c, table, p.b, plen(), 0, &r2, &st), 1);
    ASSERT_NE(r2, nullptr);
    EXPECT_EQ(r2->source, pid);
    EXPECT_EQ(r2->path_count, 2);
    free(r2);
    auto longer2 = v6() ? coprin_route_lookup_longer_62 : coprin_route_lookup_longer_42;
    ASSERT_EQ(longer2(c, table, cover.b, 8, &r2, &st), 1);
    free(r2);
    auto range2 = v6() ? coprin_route_lookup_longer_range_62 : coprin_route_lookup_longer_range_42;
    EXPECT_EQ(range2(c, table, cover.b, plen(), 8, &r2, &st), 0);
    EXPECT_EQ(r2, nullptr);
    EXPECT_EQ(exact2(c, table, p.b, plen(), 0, nullptr, &st), 0);
    EXPECT_EQ(st, RIB_ERR_INVALID_ARG);

    // A first-form route knows only its own protocol.
    ASSERT_EQ(exact(c, table, p.b, plen(), 0, r, mem.size(), &st), 1);
    EXPECT_EQ(coprin_route_check_advertisement(r, pid), 1);
    EXPECT_EQ(coprin_route_check_advertisement(r, (uint16_t)(pid + 1)), 0);
    EXPECT_EQ(coprin_route_check_advertisement(nullptr, pid), 0);
    uint8_t mask[12] = {};
    EXPECT_EQ(coprin_route_check_advertisement_mask(r, mask), 0);
    mask[pid / 8] = (uint8_t)(1u << (pid % 8));
    EXPECT_EQ(coprin_route_check_advertisement_mask(r, mask), 1);
    coprin_route_copy_advertisement_mask(r, mask);
    EXPECT_EQ(std::vector<uint8_t>(mask, mask + 12), std::vector<uint8_t>(12, 0));
}

// The synchronous registration reports the server's answer (the record of
// the next hop, unresolved here) and sends nothing for a bad request.
TEST_P(RibClientMembers, SyncNextHopRegistrationReportsTheServer)
{
    const uint32_t table = GetParam().table;
    coprin_conn_p c = bind();
    addr gw = nexthop(GetParam().afi, 1), ones;
    memset(ones.b, 0xFF, sizeof ones.b);
    auto *out = static_cast<coprin_nh_batch_update *>(calloc(1, sizeof(coprin_nh_batch_update)));
    ASSERT_NE(out, nullptr);
    zumet st = coprin_nh_batch_sync_register(c, table, gw.b, v6() ? 128 : 32, 1, 0, 0, out);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(memcmp(out->prefix, gw.b, v6() ? 16 : 4), 0);
    EXPECT_EQ(out->prefix_len, v6() ? 128u : 32u);
    EXPECT_EQ(out->value48, 0xffffu);  // no protocol resolves it
    EXPECT_EQ(out->n_paths, 0u);
    EXPECT_EQ(coprin_nh_batch_sync_register2(c, 0, gw.b, 32, 0, out), RIB_ERR_TABLE_NOT_FOUND);
    EXPECT_EQ(coprin_nh_batch_sync_register2(c, table, ones.b, 32, 0, out), RIB_ERR_INVALID_ARG);
    EXPECT_EQ(coprin_nh_batch_sync_register2(c, table, gw.b, v6() ? 129 : 33, 0, out), RIB_ERR_INVALID_ARG);
    EXPECT_EQ(coprin_nh_batch_sync_register2(nullptr, table, gw.b, 32, 0, out), RIB_ERR_BAD_AFI);
    // The connection still answers.
    uint32_t pair[2] = {};
    EXPECT_EQ(coprin_get_table_status(c, table, pair), 0u);
    free(out);
}

// A batch opened in upgrade mode takes 12-byte items (664 fit), keeps the
// connection in that mode, and goes out as the upgrade message, which the
// server serves: the finish reports its last item's status.
TEST_P(RibClientMembers, UpgradeModeRedistributionBatch)
{
    const uint32_t table = GetParam().table;
    coprin_conn_p c = bind(), plain = bind();
    auto fill = [&](coprin_conn_p conn, uint32_t *count) {
        zumet st = 0;
        for (int i = 0; i < 1000 && st == 0; i++)
            st = coprin_redist_batch_register(conn, 1, table, 10, 0, count);
        return st;
    };
    uint32_t count = 0;
    ASSERT_EQ(coprin_redist_batch_init2(plain, 10, 0), 0u);
    EXPECT_EQ(fill(plain, &count), RIB_ERR_REDIST_FULL);
    EXPECT_EQ(count, 498u);

    ASSERT_EQ(coprin_redist_batch_init2(c, 10, 0x2), 0u);
    EXPECT_EQ(fill(c, &count), RIB_ERR_REDIST_FULL);
    EXPECT_EQ(count, 664u);
    zumet st = coprin_redist_batch_finish(c, &count);
    EXPECT_EQ(st, 0u);
    // Still upgrade mode without the flag; no opaque consumers there.
    EXPECT_EQ(coprin_redist_batch_init2(c, 18, 0), RIB_ERR_INVALID_ARG);
    ASSERT_EQ(coprin_redist_batch_init2(c, 10, 0), 0u);
    EXPECT_EQ(fill(c, &count), RIB_ERR_REDIST_FULL);
    EXPECT_EQ(count, 664u);
    // The plain connection's batch still goes out and is served.
    coprin_redist_batch_free(plain);
    ASSERT_EQ(coprin_redist_batch_init2(plain, 10, 0), 0u);
    ASSERT_EQ(coprin_redist_batch_register(plain, 1, table, 10, 0, &count), 0u);
    EXPECT_EQ(coprin_redist_batch_finish(plain, &count), 0u);
    EXPECT_EQ(count, 1u);
}

INSTANTIATE_TEST_SUITE_P(Families, RibClientMembers,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });

// One buffer per thread, kept across calls.
TEST(CoprinNhUpdate, SyncBufferIsPerThread)
{
    void *a = coprin_nh_sync_get_buffer();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(coprin_nh_sync_get_buffer(), a);
    void *b = nullptr;
    std::thread([&] { b = coprin_nh_sync_get_buffer(); }).join();
    EXPECT_NE(b, nullptr);
    EXPECT_NE(b, a);
}

namespace {
// A next-hop batch update record: the fixed part, then the entries the
// server writes behind it for that many paths (alen-byte addresses, path
// i over interface 100 + i) and MLDP paths.
std::vector<uint8_t> nh_record(const void *fixed, size_t n, int paths, int mldp, size_t alen)
{
    std::vector<uint8_t> v(static_cast<const uint8_t *>(fixed), static_cast<const uint8_t *>(fixed) + n);
    auto be = [&](uint32_t x, int bytes) {
        for (int i = bytes - 1; i >= 0; i--)
            v.push_back((uint8_t)(x >> (8 * i)));
    };
    auto tlv = [&](uint16_t type, uint16_t len) { be(0, 4), be(type, 2), be(len, 2); };
    tlv(40, 4), be(0, 4);
    for (int i = 0; i < 256; i++)
        tlv(41, 4), be(0, 4);
    tlv(0, 0), tlv(0, 0);  // the ids, then no algorithm labels
    for (int i = 0; i < paths + mldp; i++) {
        tlv(4, (uint16_t)(16 + 2 * alen)), be(100 + i, 4), be(0, 4);
        v.insert(v.end(), 2 * alen, (uint8_t)(i + 1));
        be(0, 4), be(0, 4);
        tlv(14, 4), be(0x10 + i, 4), tlv(0, 0);
    }
    if (paths) {
        be(0, 4);  // no protocol name
        for (uint16_t type : {6, 8, 9, 10, 11, 15}) {
            static const uint16_t bit[16] = {0, 0, 0, 0, 0, 0, 0x1, 0, 0x2, 0x4, 0x8, 0x10, 0, 0, 0, 0x20};
            tlv(type, 4), be(bit[type], 2), be(0, 2), tlv(0, 0);
        }
    }
    return v;
}
}  // namespace

// Both families' records land on the same generic fields.
TEST(CoprinNhUpdate, FamilyRecordsConvert)
{
    auto *g = static_cast<coprin_nh_batch_update *>(malloc(sizeof(coprin_nh_batch_update)));
    ASSERT_NE(g, nullptr);
    memset(g, 0xAB, sizeof *g);

    coprin6_nh_batch_update r6{};
    r6.value0 = 7;
    r6.prefix[0] = 0x20;
    r6.prefix[15] = 1;
    r6.prefix_len = 128;
    r6.dest_metric = 42;
    r6.value56[3] = 9;
    r6.n_paths = 2;
    r6.n_mldp_paths = 1;
    r6.mldp_index[0] = 0xFFFFFFFFu;
    r6.mldp_index[255] = 3;
    // Announced paths need their entries.
    EXPECT_EQ(coprin_ipv6_nh_update_to_ip_batch_nh_update(&r6, sizeof r6, g), RIB_ERR_INVALID_ARG);
    std::vector<uint8_t> rec6 = nh_record(&r6, sizeof r6, 2, 1, 16);
    ASSERT_EQ(coprin_ipv6_nh_update_to_ip_batch_nh_update(rec6.data(), rec6.size(), g), 0u);
    EXPECT_EQ(g->value0, 7u);
    EXPECT_EQ(memcmp(g->prefix, r6.prefix, 16), 0);
    EXPECT_EQ(g->prefix_len, 128);
    EXPECT_EQ(g->dest_metric, 42u);
    EXPECT_EQ(g->value56[3], 9u);
    EXPECT_EQ(g->n_paths, 2);
    EXPECT_EQ(g->n_mldp_paths, 1);
    EXPECT_EQ(g->mldp_index[0], 0xFFFFFFFFu);
    EXPECT_EQ(g->mldp_index[255], 3u);
    EXPECT_EQ(g->num_algo_labels, 0);
    EXPECT_EQ(g->name_len, 0);
    EXPECT_EQ(g->paths[1].ifhandle, 101u);
    EXPECT_EQ(g->paths[1].nexthop[15], 2);
    EXPECT_EQ(g->mldp_paths[0].ifhandle, 102u);
    EXPECT_EQ(g->mldp_paths[0].flags, 0x12u);

    coprin4_nh_batch_update r4{};
    r4.prefix[0] = 10;
    r4.prefix_len = 32;
    r4.dest_metric = 5;
    r4.n_paths = 1;
    std::vector<uint8_t> rec4 = nh_record(&r4, sizeof r4, 1, 0, 4);
    ASSERT_EQ(coprin_ipv4_nh_update_to_ip_batch_nh_update(rec4.data(), rec4.size(), g), 0u);
    EXPECT_EQ(g->paths[0].ifhandle, 100u);
    EXPECT_EQ(g->paths[0].nexthop[3], 1);
    EXPECT_EQ(g->paths[0].nexthop[4], 0);
    EXPECT_EQ(g->paths[0].addr2[3], 1);
    EXPECT_EQ(g->paths[0].flags, 0x10u);
    EXPECT_EQ(g->prefix[0], 10);
    EXPECT_EQ(g->prefix[4], 0);
    EXPECT_EQ(g->prefix_len, 32);
    EXPECT_EQ(g->dest_metric, 5u);
    EXPECT_EQ(g->n_paths, 1);

    // Short, cut or missing records are refused.
    EXPECT_EQ(coprin_ipv6_nh_update_to_ip_batch_nh_update(&r6, sizeof r6 - 1, g), RIB_ERR_INVALID_ARG);
    EXPECT_EQ(coprin_ipv4_nh_update_to_ip_batch_nh_update(rec4.data(), rec4.size() - 1, g), RIB_ERR_INVALID_ARG);
    EXPECT_EQ(coprin_ipv4_nh_update_to_ip_batch_nh_update(nullptr, sizeof r4, g), RIB_ERR_INVALID_ARG);
    EXPECT_EQ(coprin_ipv4_nh_update_to_ip_batch_nh_update(&r4, sizeof r4, nullptr), RIB_ERR_INVALID_ARG);
    free(g);
}
