// Opaque data of a table: ordering by distance, reuse, empty heads,
// explicit deletes, stale marking, sweeps, collection and the key helpers.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bag.h"
#include "coprin6_edm_bag.h"
#include "rib_client.h"
#include "rib_db.h"
#include "rib_db_hooks.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_opaque_db.h"
#include "rib_proto.h"
#include "rib_role.h"
#include "rib_server_edm_show.h"
#include "rib_stats.h"
#include "rib_test_trace.h"
#include "rib_timer.h"

event_mgr_t *rib_test_timer_evm();

namespace {
class RibOpaqueDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        rib_test_timer_evm();
        rib_db_set_afi(2);
        ASSERT_EQ(rib_db_collection_init(), 0u);
        ASSERT_EQ(rib_server_create_db(5, 2, 1, 0, "default", "default", 0, 1, 1), 0u);
        ASSERT_EQ(rib_db_lookup(5, &db_, 1, "t"), 0u);
        odb_ = &db_->opaque_db;
    }
    void TearDown() override
    {
        rib_db_release(db_, "t");
        rib_db_collection_destroy();
    }
    rib_opaque_head_t *add(uint32_t type, const std::string &key, uint16_t client, uint16_t proto, uint32_t dist,
                           const std::string &data, int explicit_del = 0, zumet *out = nullptr)
    {
        zumet err = 1;
        rib_opaque_head_t *h = rib_opaque_add(odb_, nullptr, client, nullptr, type, (uint32_t)key.size(),
                                              (const uint8_t *)key.data(), proto, dist, (uint32_t)data.size(),
                                              (const uint8_t *)data.data(), &err, explicit_del);
        EXPECT_EQ(err, 0u);
        if (out)
            *out = err;
        return h;
    }
    zumet del(uint32_t type, const std::string &key, uint16_t client)
    {
        zumet err = 0;
        rib_opaque_delete(odb_, nullptr, client, nullptr, type, (uint32_t)key.size(), (const uint8_t *)key.data(),
                          &err);
        return err;
    }
    static std::string data_of(const rib_opaque_client_data_t *cd)
    {
        return std::string((const char *)cd->data, cd->data_len);
    }
    rib_db_t *db_ = nullptr;
    rib_opaque_db_t *odb_ = nullptr;
};
}  // namespace

TEST_F(RibOpaqueDb, ListByDistanceReuseAndEmptyHeads)
{
    rib_opaque_head_t *h = add(18, "k", 1, 1, 20, "aa");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(add(18, "k", 2, 2, 10, "bbb"), h);
    EXPECT_EQ(add(18, "k", 3, 3, 15, "c"), h);
    // The distance-10 data is in force; the rest follow in distance order.
    std::string order;
    for (auto *cd = h->cdata; cd; cd = cd->next)
        order += std::to_string(cd->distance) + " ";
    EXPECT_EQ(order, "10 15 20 ");
    EXPECT_EQ(data_of(h->cdata), "bbb");
    EXPECT_EQ(odb_->cdata_mem[18].count, 3u);

    // Another head behind it; an add of the same length reuses the entry and
    // requeues the head at the tail, another length replaces it.
    rib_opaque_head_t *h2 = add(18, "other", 1, 1, 20, "x");
    ASSERT_EQ(odb_->changeq[18].tail, &h2->link);
    rib_opaque_client_data_t *mine = rib_opaque_client_data_find(h, 1, nullptr);
    EXPECT_EQ(add(18, "k", 1, 1, 20, "zz"), h);
    EXPECT_EQ(rib_opaque_client_data_find(h, 1, nullptr), mine);
    EXPECT_EQ(data_of(mine), "zz");
    EXPECT_EQ(odb_->changeq[18].tail, &h->link);
    add(18, "k", 1, 1, 5, "longer");
    EXPECT_EQ(data_of(h->cdata), "longer");
    EXPECT_EQ(odb_->cdata_mem[18].count, 4u);
    EXPECT_EQ(odb_->cdata_mem[18].bytes, 3u + 1u + 6u + 1u);

    // Deleting the last data leaves an empty head; a later add takes it up.
    for (uint16_t c : {1, 2, 3})
        EXPECT_EQ(del(18, "k", c), 0u);
    EXPECT_EQ(rib_opaque_head_find(odb_, 18, 1, (const uint8_t *)"k"), h);
    EXPECT_TRUE(h->empty);
    EXPECT_EQ(del(18, "k", 1), RIB_ERR_OPAQUE_NOT_FOUND);
    EXPECT_EQ(add(18, "k", 4, 4, 1, "n"), h);
    EXPECT_FALSE(h->empty);
    // Data the client does not own, and keys that were never stored.
    EXPECT_EQ(del(18, "k", 9), RIB_ERR_OPAQUE_NOT_FOUND);
    EXPECT_EQ(del(18, "none", 4), RIB_ERR_OPAQUE_NOT_FOUND);
    EXPECT_EQ(del(17, "k", 4), RIB_ERR_OPAQUE_NOT_FOUND);
}

TEST_F(RibOpaqueDb, ExplicitDeleteBlocksDeletesAndSchedulesCollection)
{
    add(18, "k", 1, 1, 10, "d", 1);
    EXPECT_TRUE(rib_timer_running(odb_->gc_timer));
    EXPECT_EQ(del(18, "k", 1), RIB_ERR_OPAQUE_NOT_FOUND);
    // With no reader in the way the collector removes it and the memory
    // counters return to zero.
    rib_gc_opaque_heads(odb_);
    EXPECT_EQ(rib_opaque_head_find(odb_, 18, 1, (const uint8_t *)"k"), nullptr);
    EXPECT_EQ(odb_->head_mem[18].count, 0u);
    EXPECT_EQ(odb_->head_mem[18].bytes, 0u);
    EXPECT_EQ(odb_->cdata_mem[18].count, 0u);
    EXPECT_EQ(rib_opaque_can_be_deleted(odb_), 1);
}

TEST_F(RibOpaqueDb, StaleMarkingFollowsClientFlagsAndSweepsTakeStaleOnly)
{
    struct {
        uint32_t type;
        uint64_t flags;
        bool stale;
    } cases[] = {
        {3, 1u << 1, true},     // type 3 answers to bit 0 or bit 1
        {3, 1u << 0, true},
        {3, 1u << 4, false},
        {18, 1u << 23, true},
        {18, 1u << 18, false},
        {12, 0xFFFFFFFFull, false},  // never
        {9, 1u << 14, true},
        {10, 1u << 13, true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " flags 0x" << std::hex << c.flags);
        rib_opaque_head_t *h = add(c.type, "key", 7, 3, 10, "v");
        EXPECT_EQ(rib_opaque_mark_data_stale(odb_, 7, c.flags), c.stale ? 1u : 0u);
        EXPECT_EQ((h->cdata->flags & RIB_OPAQUE_CD_STALE) != 0, c.stale);
        // A stale-only sweep takes exactly what was marked.
        EXPECT_EQ(rib_server_gc_sweep_client_opaques(odb_, 3, 7, RIB_OPAQUE_ALL_TYPES, 1, 0, 0),
                  c.stale && c.type != 12 ? 1u : 0u);
        if (!c.stale) {
            EXPECT_EQ(rib_server_gc_sweep_client_opaques(odb_, 3, 7, RIB_OPAQUE_ALL_TYPES, 0, 0, 0),
                      c.type == 12 ? 0u : 1u);
        }
        if (c.type != 12) {
            EXPECT_TRUE(h->empty);
        }
    }
    // A restarted producer's add takes over its stale entry.
    rib_opaque_head_t *h = add(18, "gr", 7, 3, 10, "v");
    rib_opaque_mark_data_stale(odb_, 7, 1u << 23);
    EXPECT_EQ(add(18, "gr", 8, 3, 10, "w"), h);
    EXPECT_EQ(h->cdata->client_id, 8);
    EXPECT_EQ(h->cdata->flags & RIB_OPAQUE_CD_STALE, 0u);
    EXPECT_EQ(h->cdata->next, nullptr);
}

// Every sweep is traced as it starts and ends the protocol's stale-opaque
// mark, whoever called it.
TEST_F(RibOpaqueDb, SweepIsTracedAndEndsTheStaleMark)
{
    rib_protoid_td id = rib_proto_create(&db_->protos, "bgp", "1", 5);
    rib_proto_t *p = nullptr;
    ASSERT_EQ(rib_proto_lookup(&db_->protos, id, &p), 0u);
    add(3, "key", 7, id, 10, "v");
    p->flags |= RIB_PROTO_FLAG_STALE_OPAQUES;
    rib_test::trace_buffers();
    const size_t before = rib_test::traced(RIB_TRACE_SYNC, RIB_TP(0x2c2)).size();
    EXPECT_EQ(rib_server_gc_sweep_client_opaques(odb_, id, 7, RIB_OPAQUE_ALL_TYPES, 1, 0, 0), 0u);
    auto traced = rib_test::traced(RIB_TRACE_SYNC, RIB_TP(0x2c2));
    ASSERT_EQ(traced.size(), before + 1);
    EXPECT_EQ(traced.back(), (std::vector<uint64_t>{5, id, 7, 1}));
    EXPECT_EQ(p->flags & RIB_PROTO_FLAG_STALE_OPAQUES, 0u);
    EXPECT_EQ(rib_server_gc_sweep_client_opaques(odb_, id, 7, RIB_OPAQUE_ALL_TYPES, 0, 0, 0), 1u);
    rib_opaque_db_gc_schedule(odb_);
    rib_gc_opaque_heads(odb_);
}

TEST(RibOpaqueFlags, RegistrationFlagsConvertToTypeBits)
{
    struct {
        uint64_t client;
        uint32_t types;
    } cases[] = {
        {0x7F, 0x7F},
        {1u << 11, 1u << 7},   {1u << 12, 1u << 8},   {1u << 14, 1u << 9},  {1u << 13, 1u << 10},
        {1u << 15, 1u << 11},  {1u << 16, 1u << 13},  {1u << 17, 3u << 14}, {1u << 18, 1u << 16},
        {1u << 19, 1u << 17},  {1u << 23, 1u << 18},  {1u << 20, 1u << 19}, {1u << 21, 1u << 20},
        {1u << 22, 1u << 21},  {0xfff87f, 0x3FEFFF},  {0, 0},               {1ull << 40, 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(rib_redist_register_flags_convert(c.client), c.types) << std::hex << c.client;
}

TEST_F(RibOpaqueDb, GribiKeysMatchTheirVrf)
{
    // Key: prefix length, then a prefix whose bytes 4..7 are the AFT id and
    // 8..15 the VRF id.
    uint8_t key[17] = {16, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 42};
    zumet err;
    rib_opaque_head_t *h = rib_opaque_add(odb_, nullptr, 1, nullptr, 18, sizeof key, key, 1, 1, 1,
                                          (const uint8_t *)"x", &err, 0);
    uint32_t vrf = 0, aft = 0;
    ASSERT_EQ(rib_opaque_gribi_key_vrf_aft_get(h, &vrf, &aft), 0);
    EXPECT_EQ(aft, 9u);
    EXPECT_EQ(vrf, 42u);
    EXPECT_TRUE(rib_opaque_gribi_vrf_match(h, 42));
    EXPECT_TRUE(rib_opaque_gribi_vrf_match(h, 0));
    EXPECT_FALSE(rib_opaque_gribi_vrf_match(h, 41));
    // A prefix up to 16 bytes gives the ids as one zero-filled to 16 would;
    // a longer one gives none.
    struct {
        std::vector<uint8_t> key;
        int rc;
        uint32_t aft;
    } prefixes[] = {
        {{8, 0, 0, 0, 1, 0, 0, 0, 7}, 0, 7},
        {{12, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 1, 0xaa}, 0, 5},
        {{17, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 42, 0}, 22, 0},
    };
    for (auto &p : prefixes) {
        rib_opaque_head_t *ph = rib_opaque_add(odb_, nullptr, 1, nullptr, 18, (uint32_t)p.key.size(), p.key.data(),
                                               1, 1, 0, nullptr, &err, 0);
        vrf = aft = 0xffff;
        EXPECT_EQ(rib_opaque_gribi_key_vrf_aft_get(ph, &vrf, &aft), p.rc) << p.key.size();
        if (p.rc == 0) {
            EXPECT_EQ(aft, p.aft);
            EXPECT_EQ(vrf, 0u);
        }
    }
    // A key that does not decode matches no VRF, and is traced.
    rib_test::trace_buffers();
    const size_t before = rib_test::traced(RIB_TRACE_ERROR, RIB_TP(0x2e1)).size();
    uint8_t bad[3] = {16, 1, 2};  // says 16 bytes, carries 2
    rib_opaque_head_t *b = rib_opaque_add(odb_, nullptr, 1, nullptr, 18, sizeof bad, bad, 1, 1, 0, nullptr, &err, 0);
    EXPECT_EQ(rib_opaque_gribi_key_vrf_aft_get(b, &vrf, &aft), 22);
    EXPECT_FALSE(rib_opaque_gribi_vrf_match(b, 42));
    auto traced = rib_test::traced(RIB_TRACE_ERROR, RIB_TP(0x2e1));
    ASSERT_EQ(traced.size(), before + 1);
    EXPECT_EQ(traced.back(), (std::vector<uint64_t>{3, 42}));
    rib_opaque_head_t *other = rib_opaque_add(odb_, nullptr, 1, nullptr, 17, sizeof key, key, 1, 1, 0, nullptr, &err, 0);
    EXPECT_FALSE(rib_opaque_gribi_vrf_match(other, 0));
    // The VRF filter of a sweep keeps other VRFs' data.
    EXPECT_EQ(rib_server_gc_sweep_client_opaques(odb_, 1, 1, 1u << 23, 0, 1, 41), 0u);
    EXPECT_EQ(rib_server_gc_sweep_client_opaques(odb_, 1, 1, 1u << 23, 0, 1, 42), 1u);
}

// On a standby the mirror's copy of the active's data gives way to what a
// producer here holds for the protocol, takes over what it left stale, and
// its deletes never fail; off a standby the same client is an ordinary one.
TEST_F(RibOpaqueDb, TheStandbysMirrorGivesWayAndNeverFailsADelete)
{
    struct role_guard {
        explicit role_guard(uint32_t r) { rib_server_set_ha_role(r); }
        ~role_guard() { rib_server_set_ha_role(1); }
    };
    struct held {
        uint16_t client, proto;
        std::string data;
        uint32_t flags;
        bool operator==(const held &) const = default;
    };
    auto list = [&](const std::string &key) {
        std::vector<held> out;
        if (rib_opaque_head_t *h = rib_opaque_head_find(odb_, 18, (uint32_t)key.size(), (const uint8_t *)key.data()))
            for (auto *cd = h->cdata; cd; cd = cd->next)
                out.push_back({cd->client_id, cd->protoid, data_of(cd), cd->flags});
        return out;
    };
    char name[] = "rib_master";
    rib_client_t mirror{};
    mirror.client_id = 50;
    mirror.rib_master = 1;
    mirror.proc_name = name;
    auto mirror_add = [&](const std::string &key, uint16_t proto, const std::string &data) {
        zumet err = 1;
        EXPECT_NE(rib_opaque_add(odb_, &mirror, 50, nullptr, 18, (uint32_t)key.size(), (const uint8_t *)key.data(),
                                 proto, 254, (uint32_t)data.size(), (const uint8_t *)data.data(), &err, 0),
                  nullptr);
        EXPECT_EQ(err, 0u);
    };
    auto mirror_del = [&](const std::string &key) {
        zumet err = 1;
        rib_opaque_delete(odb_, &mirror, 50, nullptr, 18, (uint32_t)key.size(), (const uint8_t *)key.data(), &err);
        return err;
    };
    static std::string lines;
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *line) { lines += line; });
    rib_debug_set(RIB_DEBUG_ROUTING, true);
    {
        role_guard standby(2);
        add(18, "k", 7, 3, 20, "abc");
        const std::vector<held> producers = {{7, 3, "abc", 0}};
        // The same size, and another size: the producer's data stays.
        for (const char *d : {"xyz", "a longer one"}) {
            SCOPED_TRACE(d);
            lines.clear();
            mirror_add("k", 3, d);
            EXPECT_EQ(list("k"), producers);
            EXPECT_NE(lines.find("Found existing opaque from Standby Protocol, client-id 7, convert this mirror install "
                                 "to NOOP"),
                      std::string::npos)
                << lines;
        }
        // Another protocol's copy is the mirror's own, marked mirrored.
        mirror_add("k", 4, "def");
        EXPECT_EQ(list("k"), (std::vector<held>{{7, 3, "abc", 0}, {50, 4, "def", RIB_OPAQUE_CD_MIRRORED}}));
        // What the producer left stale the mirror takes over (behind its
        // entry of equal distance).
        rib_opaque_mark_data_stale(odb_, 7, 1u << 23);
        mirror_add("k", 3, "new");
        EXPECT_EQ(list("k"), (std::vector<held>{{50, 4, "def", RIB_OPAQUE_CD_MIRRORED},
                                                {50, 3, "new", RIB_OPAQUE_CD_MIRRORED}}));
        // Deletes: each of ours, then nothing of ours, then a key never
        // stored: no error; another client is refused as ever.
        EXPECT_EQ(mirror_del("k"), 0u);
        EXPECT_EQ(mirror_del("k"), 0u);
        EXPECT_TRUE(list("k").empty());
        EXPECT_EQ(mirror_del("k"), 0u);
        EXPECT_EQ(mirror_del("never"), 0u);
        EXPECT_EQ(del(18, "never", 9), RIB_ERR_OPAQUE_NOT_FOUND);
    }
    // Off a standby the client's data sits beside the producer's and its
    // deletes fail like any client's.
    add(18, "a", 7, 3, 20, "abc");
    mirror_add("a", 3, "xyz");
    EXPECT_EQ(list("a"), (std::vector<held>{{7, 3, "abc", 0}, {50, 3, "xyz", 0}}));
    EXPECT_EQ(mirror_del("a"), 0u);
    EXPECT_EQ(mirror_del("a"), RIB_ERR_OPAQUE_NOT_FOUND);
    rib_debug_set(RIB_DEBUG_ROUTING, false);
    rib_debug_sink_set(nullptr);
}

// An add counts in the protocol's statistics of the type; an explicit
// delete is counted as an operation that is no add.
TEST_F(RibOpaqueDb, AnExplicitDeleteCountsAsNoAdd)
{
    rib_client_proto_t cp{};
    zumet err = 1;
    for (int explicit_del : {0, 1})
        EXPECT_NE(rib_opaque_add(odb_, nullptr, 1, &cp, 18, 1, (const uint8_t *)"k", 1, 10, 1, (const uint8_t *)"d",
                                 &err, explicit_del),
                  nullptr);
    ASSERT_NE(cp.stats.opaque[18], nullptr);
    EXPECT_EQ(cp.stats.opaque[18]->total_registration, 2u);
    EXPECT_EQ(cp.stats.opaque[18]->total_add, 1u);
    EXPECT_EQ(cp.stats.opaque[18]->success, 2u);
    rib_stats_client_proto_delete(&cp.stats);
}

// With no head to be had the add stores nothing and answers null, and the
// client protocol still counts the operation, not as a success.
TEST_F(RibOpaqueDb, AddWithoutAHeadIsCountedAndStoresNothing)
{
    rib_client_proto_t cp{};
    zumet err = 1;
    chunk_t *pool = odb_->rib_opaque_head_chunk;
    odb_->rib_opaque_head_chunk = nullptr;  // the pool hands out nothing
    EXPECT_EQ(rib_opaque_add(odb_, nullptr, 1, &cp, 18, 1, (const uint8_t *)"k", 1, 10, 1, (const uint8_t *)"d", &err,
                             0),
              nullptr);
    odb_->rib_opaque_head_chunk = pool;
    EXPECT_EQ(rib_opaque_head_find(odb_, 18, 1, (const uint8_t *)"k"), nullptr);
    ASSERT_NE(cp.stats.opaque[18], nullptr);
    EXPECT_EQ(cp.stats.opaque[18]->total_registration, 1u);
    EXPECT_EQ(cp.stats.opaque[18]->total_add, 1u);
    EXPECT_EQ(cp.stats.opaque[18]->success, 0u);
    EXPECT_EQ(cp.stats.opaque_ops, 1u);
    rib_stats_client_proto_delete(&cp.stats);
}

// The encapsulation-id hooks of the adjacency types (14, 15): install on an
// add, mirror install for the standby's mirror, remove before data goes
// (replaced, deleted or swept); a hook's failure becomes the add's or
// delete's error; other types never reach them.
namespace {
struct hook_call {
    char what;  // i install, m mirror install, r remove
    uint32_t type;
    std::string data;
    bool operator==(const hook_call &) const = default;
};
std::vector<hook_call> g_hook_calls;
int g_hook_rc = 0;
template <char W> int record_hook(rib_opaque_head_t *h, void *cd)
{
    auto *d = static_cast<rib_opaque_client_data_t *>(cd);
    g_hook_calls.push_back({W, h->type, std::string((const char *)d->data, d->data_len)});
    return g_hook_rc;
}

class RibOpaqueAdjHooks : public RibOpaqueDb {
protected:
    void SetUp() override
    {
        RibOpaqueDb::SetUp();
        saved_ = rib_db_hooks;
        rib_db_hooks.nh_feid_opaque_install = record_hook<'i'>;
        rib_db_hooks.nh_feid_opaque_mirror_install = record_hook<'m'>;
        rib_db_hooks.nh_feid_opaque_remove = record_hook<'r'>;
        g_hook_calls.clear();
        g_hook_rc = 0;
    }
    void TearDown() override
    {
        rib_db_hooks = saved_;
        rib_server_set_ha_role(1);
        RibOpaqueDb::TearDown();
    }
    zumet add_rc(uint32_t type, const std::string &key, uint16_t client, const std::string &data)
    {
        zumet err = 1;
        rib_opaque_add(odb_, nullptr, client, nullptr, type, (uint32_t)key.size(), (const uint8_t *)key.data(), 3, 20,
                       (uint32_t)data.size(), (const uint8_t *)data.data(), &err, 0);
        return err;
    }
    rib_db_hooks_t saved_{};
};

TEST_F(RibOpaqueAdjHooks, AdjacencyDataReachesTheHooks)
{
    using calls = std::vector<hook_call>;
    for (uint32_t type : {IP_OPAQUE_TYPE_IPV4_ADJ, IP_OPAQUE_TYPE_IPV6_ADJ}) {
        SCOPED_TRACE(type);
        g_hook_calls.clear();
        EXPECT_EQ(add_rc(type, "k", 7, "abc"), 0u);
        EXPECT_EQ(g_hook_calls, (calls{{'i', type, "abc"}}));
        g_hook_calls.clear();
        EXPECT_EQ(add_rc(type, "k", 7, "xyz"), 0u);  // the same size: reused
        EXPECT_EQ(g_hook_calls, (calls{{'r', type, "abc"}, {'i', type, "xyz"}}));
        g_hook_calls.clear();
        EXPECT_EQ(add_rc(type, "k", 7, "longer"), 0u);  // another size: freed
        EXPECT_EQ(g_hook_calls, (calls{{'r', type, "xyz"}, {'i', type, "longer"}}));
        g_hook_calls.clear();
        EXPECT_EQ(del(type, "k", 7), 0u);
        EXPECT_EQ(g_hook_calls, (calls{{'r', type, "longer"}}));
        g_hook_calls.clear();
        add_rc(type, "s", 7, "swept");
        g_hook_calls.clear();
        EXPECT_EQ(rib_server_gc_sweep_client_opaques(odb_, 3, 7, RIB_OPAQUE_ALL_TYPES, 0, 0, 0), 1u);
        EXPECT_EQ(g_hook_calls, (calls{{'r', type, "swept"}}));
    }
    // Other types never reach them.
    g_hook_calls.clear();
    for (uint32_t type : {13u, 16u, 18u}) {
        EXPECT_EQ(add_rc(type, "k", 7, "abc"), 0u);
        EXPECT_EQ(del(type, "k", 7), 0u);
    }
    EXPECT_TRUE(g_hook_calls.empty());

    // A failing hook's code is the operation's error; the data is stored
    // or deleted all the same.
    g_hook_rc = 0x42d2a000;
    EXPECT_EQ(add_rc(IP_OPAQUE_TYPE_IPV6_ADJ, "f", 7, "abc"), 0x42d2a000u);
    EXPECT_NE(rib_opaque_head_find(odb_, IP_OPAQUE_TYPE_IPV6_ADJ, 1, (const uint8_t *)"f")->cdata, nullptr);
    EXPECT_EQ(del(IP_OPAQUE_TYPE_IPV6_ADJ, "f", 7), 0x42d2a000u);
    EXPECT_EQ(rib_opaque_head_find(odb_, IP_OPAQUE_TYPE_IPV6_ADJ, 1, (const uint8_t *)"f")->cdata, nullptr);
    g_hook_rc = 0;

    // On a standby: the mirror's install takes the mirror hook, its delete
    // no remove hook; another client's install none.
    rib_server_set_ha_role(2);
    char name[] = "rib_master";
    rib_client_t mirror{};
    mirror.client_id = 50;
    mirror.rib_master = 1;
    mirror.proc_name = name;
    g_hook_calls.clear();
    zumet err = 1;
    rib_opaque_add(odb_, &mirror, 50, nullptr, IP_OPAQUE_TYPE_IPV4_ADJ, 1, (const uint8_t *)"m", 4, 254, 3,
                   (const uint8_t *)"mir", &err, 0);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(add_rc(IP_OPAQUE_TYPE_IPV4_ADJ, "p", 7, "own"), 0u);
    EXPECT_EQ(g_hook_calls, (calls{{'m', IP_OPAQUE_TYPE_IPV4_ADJ, "mir"}}));
    g_hook_calls.clear();
    rib_opaque_delete(odb_, &mirror, 50, nullptr, IP_OPAQUE_TYPE_IPV4_ADJ, 1, (const uint8_t *)"m", &err);
    EXPECT_EQ(err, 0u);
    EXPECT_TRUE(g_hook_calls.empty());
}
}  // namespace

// The table's info record counts each type's opaque heads and the
// protocols' data under them, with their memory, as the table keeps them.
TEST_F(RibOpaqueDb, TableRecordCountsOpaqueObjects)
{
    add(18, "k", 1, 1, 20, "aa");
    add(18, "k", 2, 1, 30, "bbb");
    add(3, "other", 1, 1, 20, "x");
    const rib_opaque_mem_t heads18 = odb_->head_mem[18], data18 = odb_->cdata_mem[18];
    ASSERT_EQ(heads18.count, 1u);
    ASSERT_EQ(data18.count, 2u);
    rib_db_release(db_, "t");
    void *buf = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(rib_edm_table_bag_encode(5, &buf, &len), 0u);
    coprin6_edm_table_t rec{};
    ASSERT_EQ(bag_decode(buf, len, &rec, &coprin6_edm_table_bag), 0u);
    free(buf);
    const rib_edm_table_counters_t &c = rec.PrivateCounters;
    EXPECT_EQ(c.OpaqueCount[18].NumberOfObjectsPresent, 1u);
    EXPECT_EQ(c.OpaqueCount[18].TotalMemoryInBytes, (uint32_t)heads18.bytes);
    EXPECT_EQ(c.ProtocolInstanceOpaqueCount[18].NumberOfObjectsPresent, 2u);
    EXPECT_EQ(c.ProtocolInstanceOpaqueCount[18].TotalMemoryInBytes, (uint32_t)data18.bytes);
    EXPECT_EQ(c.OpaqueCount[3].NumberOfObjectsPresent, 1u);
    EXPECT_EQ(c.ProtocolInstanceOpaqueCount[3].NumberOfObjectsPresent, 1u);
    EXPECT_EQ(c.OpaqueCount[0].NumberOfObjectsPresent, 0u);
    bag_free_indirections(&rec, &coprin6_edm_table_bag);
    ASSERT_EQ(rib_db_lookup(5, &db_, 1, "t"), 0u);
}
