// The IID database through its interface: references, zombies and hold
// times, stale and recovered entries, the out-of-resource states, and the
// IIDs and maxima from outside that it refuses.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "dravo.h"
#include "event_mgr.h"
#include "iidmgr_cfg.h"
#include "iidmgr_db.h"
#include "iidmgr_vrf.h"
#include "kelvo.h"
#include "plat_root.h"
#include "iidmgr_diag.h"
#include "plat_debug.h"
#include "tessa_test.h"
#include "vorrik.h"

namespace {
uint64_t g_now = 1000;
std::vector<coprin_iid_update_t> g_deleted;
uint32_t g_queued;
bool g_held[2];  // the tables this thread holds (0 IID, 1 default)

class IidDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_now = 1000;
        g_deleted.clear();
        g_queued = 0;
        iidmgr_db_hooks = {};
        iidmgr_db_hooks.now_ms = [] { return g_now; };
        iidmgr_db_hooks.set_queued = [](iidmgr_entry_t *) { g_queued++; };
        iidmgr_db_hooks.deleted = [](const iidmgr_entry_t *, const coprin_iid_update_t *u) { g_deleted.push_back(*u); };
        iidmgr_db_hooks.local_iid_protoid = 77;
        iidmgr_holdtime_ms_set(IIDMGR_DEFAULT_HOLD_MS);
        iidmgr_test_max_iids_reset();
        ASSERT_EQ(iidmgr_db_init(), 0u);
    }
    void TearDown() override
    {
        iidmgr_db_destroy();
        iidmgr_test_max_iids_reset();
        iidmgr_db_hooks = {};
    }
    static iidmgr_add_req_t vpws(uint32_t evi)
    {
        iidmgr_add_req_t r{};
        r.producer = IIDMGR_PRODUCER;
        r.ctx.kind = COPRIN_IID_CTX_EVPN_VPWS;
        r.ctx.u.evpn_vpws.evi = evi;
        return r;
    }
    static uint32_t add(const iidmgr_add_req_t &r)
    {
        coprin_iid_info_t info{};
        EXPECT_EQ(iidmgr_add_iid(&r, &info), 0u);
        return info.iid;
    }
    static zumet del(const iidmgr_add_req_t &r, int immediate = 0)
    {
        iidmgr_del_req_t d{};
        d.kind = 1;
        d.value = IIDMGR_PRODUCER;
        d.ctx = r.ctx;
        return iidmgr_delete_iid(&d, immediate, nullptr);
    }
    static iidmgr_entry_t *entry(uint32_t iid) { return iidmgr_entry_by_value(iid); }
    static iidmgr_table_t *table() { return iidmgr_db_table(); }
};
}  // namespace

TEST_F(IidDb, EqualContextsShareOneIid)
{
    iidmgr_add_req_t a = vpws(1), b = vpws(1), c = vpws(2);
    uint32_t ia = add(a);
    EXPECT_EQ(ia, IIDMGR_IID_MIN);
    EXPECT_EQ(add(b), ia);
    EXPECT_EQ(entry(ia)->refcount, 2);
    EXPECT_EQ(add(c), ia + 1);
    ASSERT_EQ(del(a), 0u);
    EXPECT_EQ(entry(ia)->refcount, 1);
    EXPECT_EQ(iidmgr_zombie_count(), 0u);

    // Contexts equal in the order: ELAN without its encapsulation, LSS
    // without its fifth and sixth SIDs.
    iidmgr_add_req_t e1 = vpws(0), e2;
    e1.ctx = {};
    e1.ctx.kind = COPRIN_IID_CTX_EVPN_ELAN;
    e1.ctx.u.evpn_elan.evi = 9;
    e1.ctx.u.evpn_elan.encap = 1;
    e2 = e1;
    e2.ctx.u.evpn_elan.encap = 2;
    EXPECT_EQ(add(e1), add(e2));
    iidmgr_add_req_t l1 = vpws(0), l2;
    l1.ctx = {};
    l1.ctx.kind = COPRIN_IID_CTX_LSS;
    l1.ctx.u.lss.num_sids = 6;
    l1.ctx.u.lss.sids[4][0] = 1;
    l2 = l1;
    l2.ctx.u.lss.sids[4][0] = 2;
    l2.ctx.u.lss.sids[5][15] = 3;
    EXPECT_EQ(add(l1), add(l2));
    l2.ctx.u.lss.sids[3][0] = 4;
    EXPECT_NE(add(l1), add(l2));

    coprin_iid_info_t info{};
    EXPECT_EQ(iidmgr_lookup_iid_by_ctx(&c.ctx, IIDMGR_PRODUCER, &info), 0u);
    EXPECT_EQ(info.iid, ia + 1);
    iidmgr_add_req_t none = vpws(99);
    EXPECT_EQ(iidmgr_lookup_iid_by_ctx(&none.ctx, IIDMGR_PRODUCER, &info), IIDMGR_CTX_NOT_FOUND);
    EXPECT_EQ(iidmgr_lookup_iid_by_ctx(&none.ctx, 11, &info), IIDMGR_ERR_NO_PRODUCER);
    EXPECT_EQ(iidmgr_lookup_iid_by_value(0x0A000999u, &info), IIDMGR_ERR_NOT_FOUND);
}

TEST_F(IidDb, ZombiesKeepTheirIidForTheHoldTime)
{
    iidmgr_add_req_t a = vpws(1), b = vpws(2);
    uint32_t ia = add(a), ib = add(b);
    ASSERT_EQ(del(a), 0u);
    iidmgr_entry_t *z = entry(ia);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->refcount, 0);
    EXPECT_TRUE(z->hdr.flags & IIDMGR_FLAG_DELETE_PENDING);
    EXPECT_TRUE(g_deleted.empty());
    EXPECT_EQ(iidmgr_zombie_count(), 1u);
    // Added again within the hold time: the same IID, count 1.
    g_now += IIDMGR_DEFAULT_HOLD_MS - 1;
    EXPECT_EQ(iidmgr_zombie_age_secs(), (IIDMGR_DEFAULT_HOLD_MS - 1) / 1000);
    EXPECT_EQ(add(a), ia);
    EXPECT_EQ(entry(ia)->refcount, 1);
    EXPECT_FALSE(entry(ia)->hdr.flags & IIDMGR_FLAG_DELETE_PENDING);
    EXPECT_EQ(iidmgr_zombie_count(), 0u);
    EXPECT_EQ(iidmgr_zombie_age_secs(), 0u);
    iidmgr_sweep_zombies(0);
    EXPECT_NE(entry(ia), nullptr);

    // Past the hold time the sweep destroys it and consumers hear of it.
    ASSERT_EQ(del(a), 0u);
    g_now += IIDMGR_DEFAULT_HOLD_MS - 1;
    iidmgr_sweep_zombies(0);
    EXPECT_NE(entry(ia), nullptr);
    g_now += 1;
    iidmgr_sweep_zombies(0);
    EXPECT_EQ(entry(ia), nullptr);
    ASSERT_EQ(g_deleted.size(), 1u);
    EXPECT_EQ(g_deleted[0].iid, ia);
    EXPECT_EQ(g_deleted[0].proto_id, 77u);

    // Immediate deletes, and a hold time of 0, destroy at once; a forced
    // sweep takes every zombie.
    ASSERT_EQ(del(b, 1), 0u);
    EXPECT_EQ(entry(ib), nullptr);
    iidmgr_holdtime_ms_set(0);
    uint32_t ic = add(vpws(3));
    ASSERT_EQ(del(vpws(3)), 0u);
    EXPECT_EQ(entry(ic), nullptr);
    iidmgr_holdtime_ms_set(IIDMGR_DEFAULT_HOLD_MS);
    uint32_t id = add(vpws(4));
    ASSERT_EQ(del(vpws(4)), 0u);
    iidmgr_sweep_zombies(1);
    EXPECT_EQ(entry(id), nullptr);
    EXPECT_EQ(iidmgr_zombie_count(), 0u);
    EXPECT_EQ(table()->iidt_free_iids, IIDMGR_POOL_SIZE);
}

TEST_F(IidDb, RecoveredAndStaleEntries)
{
    iidmgr_add_req_t a = vpws(1), b = vpws(2);
    ASSERT_EQ(iidmgr_recover_iid(&a.ctx, 0x0A000123u, 0x55), 0u);
    iidmgr_entry_t *e = entry(0x0A000123u);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->refcount, 0);
    EXPECT_EQ(e->hdr.flags, IIDMGR_FLAG_STALE);
    EXPECT_EQ(e->chkpt_id, 0x55u);
    // Claimed by an add of its context: the same IID, count 1, not stale.
    EXPECT_EQ(add(a), 0x0A000123u);
    EXPECT_EQ(e->refcount, 1);
    EXPECT_EQ(e->hdr.flags, 0u);
    // A new context is not given a recovered IID.
    ASSERT_EQ(iidmgr_recover_iid(&b.ctx, 0x0A000001u, 0x56), 0u);
    EXPECT_EQ(add(vpws(3)), 0x0A000002u);
    // The mirror's client went away: everything stale, the sweep clears
    // what nobody claimed again.
    iidmgr_rib_master_close();
    EXPECT_EQ(add(a), 0x0A000123u);
    iidmgr_sweep_all_stale_iid();
    EXPECT_NE(entry(0x0A000123u), nullptr);
    EXPECT_EQ(entry(0x0A000001u), nullptr);
    EXPECT_EQ(entry(0x0A000002u), nullptr);
}

TEST_F(IidDb, OutOfResourceStatesAndThresholds)
{
    EXPECT_EQ(table()->yellow_threshold, 7865u);
    EXPECT_EQ(table()->green_threshold, 13108u);
    // A maximum of 200: yellow at 6 free (200 - 194), green above 10.
    uint32_t prev = 0;
    ASSERT_EQ(iidmgr_test_max_iids_set(200, &prev), 0u);
    EXPECT_EQ(prev, IIDMGR_POOL_SIZE);
    EXPECT_EQ(table()->yellow_threshold, 6u);
    EXPECT_EQ(table()->green_threshold, 10u);
    std::vector<iidmgr_add_req_t> reqs;
    for (uint32_t i = 0; i < 200; i++)
        reqs.push_back(vpws(i));
    for (uint32_t i = 0; i < 194; i++)
        add(reqs[i]);
    EXPECT_EQ(iidmgr_oor_state_get(), IIDMGR_OOR_YELLOW);
    for (uint32_t i = 194; i < 200; i++)
        add(reqs[i]);
    EXPECT_EQ(iidmgr_oor_state_get(), IIDMGR_OOR_RED);
    coprin_iid_info_t info{};
    iidmgr_add_req_t more = vpws(1000);
    EXPECT_EQ(iidmgr_add_iid(&more, &info), IIDMGR_ERR_OUT_OF_IIDS);
    // Red stays until more than 10 are free.
    for (uint32_t i = 0; i < 10; i++)
        ASSERT_EQ(del(reqs[i], 1), 0u);
    EXPECT_EQ(iidmgr_oor_state_get(), IIDMGR_OOR_RED);
    ASSERT_EQ(del(reqs[10], 1), 0u);
    EXPECT_EQ(iidmgr_oor_state_get(), IIDMGR_OOR_GREEN);
    EXPECT_EQ(table()->oor_counts[IIDMGR_OOR_GREEN], 1u);
    EXPECT_EQ(table()->oor_counts[IIDMGR_OOR_RED], 1u);
}

TEST_F(IidDb, IidsAndMaximaFromOutsideAreChecked)
{
    iidmgr_add_req_t a = vpws(1);
    uint32_t out = 0;
    struct {
        const char *what;
        uint32_t iid;
        zumet rc;
    } const cases[] = {
        {"low 18 bits 0", 0x0A000000u, IIDMGR_ERR_INVALID_REQ},
        {"above the pool", 0x0A040000u, IIDMGR_ERR_INVALID_REQ},
        {"another producer", 0x0B000001u, IIDMGR_ERR_INVALID_REQ},
        {"bits 23-18 set", 0x0AFC0001u, IIDMGR_ERR_INVALID_REQ},
        {"none", 0, IIDMGR_ERR_INVALID_ARG},
        {"the last of the pool", 0x0A03FFFFu, 0},
    };
    for (const auto &k : cases) {
        EXPECT_EQ(iidmgr_sync_add_iid(&a, k.iid, &out), k.rc) << k.what;
        EXPECT_EQ(iidmgr_recover_iid(&a.ctx, k.iid, 1), k.rc == 0 ? 0u : k.rc) << k.what;
    }
    EXPECT_EQ(out, 0x0A03FFFFu);
    EXPECT_EQ(entry(0x0A03FFFFu)->refcount, 1);
    // The same context under another IID would break the index.
    EXPECT_EQ(iidmgr_sync_add_iid(&a, 0x0A000010u, &out), IIDMGR_ERR_INVALID_REQ);
    // The same IID: a new reference.
    EXPECT_EQ(iidmgr_sync_add_iid(&a, 0x0A03FFFFu, &out), 0u);
    EXPECT_EQ(entry(0x0A03FFFFu)->refcount, 2);

    // Maxima at or below the IIDs in use, above the pool, or 0 are refused
    // and change nothing.
    add(vpws(2));
    uint32_t prev = 0;
    auto logged = [](const char *text) {
        std::ifstream f(kelvo_syslog_path());
        std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            n++;
        return n;
    };
    const char *const max_check = "iid_table->iidt_free_iids > (current_max_iid_count - new_max_iid_count)";
    const size_t max_before = logged(max_check);
    for (uint64_t bad : {0ull, 1ull, 2ull, 262144ull, 1ull << 32, 44278733ull})
        EXPECT_EQ(iidmgr_test_max_iids_set(bad, &prev), 22u) << bad;
    // Of those, the maxima at or below the IIDs in use fail the count check.
    EXPECT_EQ(logged(max_check), max_before + 2);
    EXPECT_EQ(table()->iidt_max_iids, IIDMGR_POOL_SIZE);
    ASSERT_EQ(iidmgr_test_max_iids_set(3, &prev), 0u);
    EXPECT_EQ(table()->iidt_free_iids, 1u);
    add(vpws(3));
    EXPECT_EQ(table()->iidt_free_iids, 0u);
    // No IID free: a set-value add is refused, not counted below 0.
    iidmgr_add_req_t d = vpws(4);
    const size_t free_before = logged("check failed: iid_table->iidt_free_iids >= 1");
    EXPECT_EQ(iidmgr_sync_add_iid(&d, 0x0A000100u, &out), IIDMGR_ERR_OUT_OF_IIDS);
    EXPECT_EQ(table()->iidt_free_iids, 0u);
    EXPECT_EQ(logged("check failed: iid_table->iidt_free_iids >= 1"), free_before + 1);
}

// Each entry's history: created (sticky), a reference back, references
// released while others remain, and the delete (sticky) when the last goes.
TEST_F(IidDb, EntriesKeepTheirEventHistory)
{
    ASSERT_EQ(iidmgr_evh_class_init(), 0u);
    ASSERT_EQ(iidmgr_evh_class_init(), 0u);
    const evh_class_t *cls = iidmgr_evh_class();
    ASSERT_EQ(evh_class_find("IIDMGR-IID-EVENT-CLASS"), cls);
    EXPECT_EQ(evh_class_depth(cls), 6u);
    iidmgr_add_req_t r = vpws(5);
    const uint32_t iid = add(r);
    add(r);
    add(r);
    ASSERT_EQ(del(r), 0u);
    ASSERT_EQ(del(r), 0u);
    auto events = [&] {
        std::vector<std::pair<uint8_t, uint8_t>> v;
        evh_event_t ev[EVH_DEPTH_MAX + EVH_STICKY_MAX];
        uint8_t sticky[EVH_DEPTH_MAX + EVH_STICKY_MAX];
        const iidmgr_entry_t *e = iidmgr_entry_by_value(iid);
        uint32_t n = e ? evh_events(&e->hist, ev, sticky, EVH_DEPTH_MAX + EVH_STICKY_MAX) : 0;
        for (uint32_t i = 0; i < n; i++)
            v.push_back({ev[i].type, (uint8_t)(sticky[i] << 1 | ev[i].many)});
        return v;
    };
    using ev = std::vector<std::pair<uint8_t, uint8_t>>;
    EXPECT_EQ(events(), (ev{{IIDMGR_EVT_CREATE, 2}, {IIDMGR_EVT_MODIFY, 1}, {IIDMGR_EVT_REF_DEC, 1}}));
    ASSERT_EQ(del(r), 0u);
    // A zombie: the delete stays beside the ring; asked again, it is modified.
    EXPECT_EQ(events(), (ev{{IIDMGR_EVT_CREATE, 2}, {IIDMGR_EVT_DELETE, 2}, {IIDMGR_EVT_MODIFY, 1},
                            {IIDMGR_EVT_REF_DEC, 1}}));
    EXPECT_EQ(add(r), iid);
    EXPECT_EQ(events().back(), (std::pair<uint8_t, uint8_t>{IIDMGR_EVT_MODIFY, 0}));
    EXPECT_STREQ(evh_type_name(cls, IIDMGR_EVT_REF_DEC), "object refcount decrement");
    iidmgr_evh_class_destroy();
    EXPECT_EQ(iidmgr_evh_class(), nullptr);
    EXPECT_EQ(evh_class_find("IIDMGR-IID-EVENT-CLASS"), nullptr);
    // Entries outlive the class and keep nothing more.
    ASSERT_EQ(del(r), 0u);
    EXPECT_TRUE(events().empty());
}

// The clear walk takes every entry, zombies too, and consumers hear of each.
TEST_F(IidDb, ClearTakesEveryEntry)
{
    const uint32_t a = add(vpws(1)), b = add(vpws(2));
    add(vpws(3));
    ASSERT_EQ(del(vpws(2)), 0u);
    ASSERT_EQ(iidmgr_zombie_count(), 1u);
    iidmgr_clear_all_iids();
    EXPECT_EQ(entry(a), nullptr);
    EXPECT_EQ(entry(b), nullptr);
    EXPECT_EQ(iidmgr_entry_first(), nullptr);
    EXPECT_EQ(iidmgr_zombie_count(), 0u);
    EXPECT_EQ(g_deleted.size(), 3u);
    EXPECT_EQ(table()->iidt_free_iids, IIDMGR_POOL_SIZE);
    EXPECT_EQ(table()->entries, 0u);
}

// A zombie sweep destroys only the entries whose tables this thread holds:
// the IID table for every entry, and the default table too for a large-SID
// stack's.
TEST_F(IidDb, SweepsTouchOnlyEntriesOfHeldTables)
{
    iidmgr_db_hooks.slot_held = [](int which) { return g_held[which ? 1 : 0]; };
    iidmgr_add_req_t lss{};
    lss.producer = IIDMGR_PRODUCER;
    lss.ctx.kind = COPRIN_IID_CTX_LSS;
    lss.ctx.u.lss.num_sids = 1;
    const iidmgr_add_req_t v = vpws(91);
    struct {
        bool iid_table, default_table;
        bool vpws_left, lss_left;
    } rows[] = {
        {false, false, true, true},
        {false, true, true, true},
        {true, false, false, true},
        {true, true, false, false},
    };
    for (auto &r : rows) {
        ASSERT_NE(add(v), 0u);
        ASSERT_NE(add(lss), 0u);
        ASSERT_EQ(del(v), 0u);
        ASSERT_EQ(del(lss), 0u);
        g_held[0] = r.iid_table;
        g_held[1] = r.default_table;
        iidmgr_sweep_zombies(1);
        coprin_iid_info_t info{};
        EXPECT_EQ(iidmgr_lookup_iid_by_ctx_info(&v, &info) == 0, r.vpws_left) << r.iid_table << r.default_table;
        EXPECT_EQ(iidmgr_lookup_iid_by_ctx_info(&lss, &info) == 0, r.lss_left) << r.iid_table << r.default_table;
        g_held[0] = g_held[1] = true;
        iidmgr_sweep_zombies(1);
        EXPECT_EQ(iidmgr_zombie_count(), 0u);
    }
}

// Every add and delete is a change applied through the table
// infrastructure: the table's look-up, then the entry's create, modify or
// delete; what a change cannot be is refused before anything changes.
TEST_F(IidDb, ChangesGoThroughTheTableInfrastructure)
{
    const iidmgr_add_req_t a = vpws(101), b = vpws(102);
    const uint32_t ia = add(a);
    ASSERT_EQ(add(a), ia);  // a second reference: modified
    struct {
        const char *what;
        int add;
        uint32_t producer, op, iid, given, evi;
        zumet rc;
        uint32_t result;
    } rows[] = {
        {"another producer", 1, 11, 1, 0, 0, 101, IIDMGR_ERR_INVALID_ARG, 0},
        {"no such operation", 1, 10, 3, 0, 0, 103, IIDMGR_ERR_INVALID_ARG, 0},
        {"a set without its IID given", 1, 10, 2, 0x0A000100u, 0, 103, IIDMGR_ERR_INVALID_REQ, 0},
        {"a set of an IID outside the pool", 1, 10, 2, 0x0A040000u, 1, 103, IIDMGR_ERR_INVALID_REQ, 0},
        {"a set of a held IID for another context", 1, 10, 2, ia, 1, 102, IIDMGR_ERR_INVALID_REQ, 0},
        {"a set of a new IID for a context that has one", 1, 10, 2, 0x0A000100u, 1, 101, IIDMGR_ERR_INVALID_REQ,
         0},
        {"a delete of what has no entry", 0, 10, 1, 0, 0, 102, IIDMGR_ERR_NOT_FOUND, 0},
        {"an allocation", 1, 10, 1, 0, 0, 101, 0, ia},
        {"a set of a held IID", 1, 10, 2, ia, 1, 101, 0, ia},
        {"a delete by IID", 0, 10, 2, ia, 1, 0, 0, ia},
        {"a delete by context", 0, 10, 1, 0, 0, 101, 0, ia},
    };
    for (auto &r : rows) {
        coprin_iid_info_t info{};
        iidmgr_update_t u{};
        u.ctx = vpws(r.evi).ctx;
        u.producer = r.producer;
        u.op = r.op;
        u.iid = r.iid;
        u.iid_given = r.given;
        u.result = &info;
        EXPECT_EQ(iidmgr_iid_update_apply(r.add, &u, 0), r.rc) << r.what;
        EXPECT_EQ(info.iid, r.result) << r.what;
    }
    // Four references taken, two given back: still live.
    EXPECT_EQ(iidmgr_entry_by_value(ia)->refcount, 2);
    EXPECT_EQ(iidmgr_lookup_iid_by_ctx_info(&b, nullptr), IIDMGR_CTX_NOT_FOUND);
    EXPECT_EQ(iidmgr_db_table()->entries, 1u);
    EXPECT_EQ(iidmgr_iid_update_apply(1, nullptr, 0), IIDMGR_ERR_INVALID_ARG);

    // A set of a zombie's IID for another context leaves it a zombie.
    ASSERT_EQ(del(a), 0u);
    ASSERT_EQ(del(a), 0u);
    ASSERT_EQ(iidmgr_zombie_count(), 1u);
    uint32_t out = 0;
    EXPECT_EQ(iidmgr_sync_add_iid(&b, ia, &out), IIDMGR_ERR_INVALID_REQ);
    EXPECT_EQ(iidmgr_zombie_count(), 1u);
    EXPECT_EQ(iidmgr_entry_by_value(ia)->hdr.flags, IIDMGR_FLAG_DELETE_PENDING);
    // Its own context takes it back.
    EXPECT_EQ(iidmgr_sync_add_iid(&a, ia, &out), 0u);
    EXPECT_EQ(out, ia);
    EXPECT_EQ(iidmgr_zombie_count(), 0u);
    EXPECT_EQ(iidmgr_entry_by_value(ia)->refcount, 1);
}

// With the "iid" flag on, a second reference and a delete that leaves
// references each write their line.
TEST_F(IidDb, ModifyAndRefcountDecrementAreLogged)
{
    tessa_test::TempRoot root;
    iidmgr_debug_init("dbtest", 1, nullptr);
    debug_item_t on{};
    on.value_kind = DEBUG_VALUE_BOOL;
    ASSERT_EQ(debug_set("/debug/iidmgr_dbtest_test/", "iid", &on), 0u);
    auto log = [] { return tessa_test::read_file(debug_log_path()); };
    const iidmgr_add_req_t a = vpws(301);
    const uint32_t ia = add(a);
    char text[160];
    EXPECT_EQ(log().find("Modifying iid id"), std::string::npos);
    add(a);
    snprintf(text, sizeof text,
             "iidmgr_entry_modify: Modifying iid id 0x%x entry back to valid state with ref count : 2", ia);
    EXPECT_NE(log().find(text), std::string::npos) << log();
    ASSERT_EQ(del(a), 0u);
    snprintf(text, sizeof text, "iidmgr_entry_lookup: Lookup resulted in Refcount Decrement for id 0x%x", ia);
    EXPECT_NE(log().find(text), std::string::npos) << log();
    // The last reference going is a delete, not a decrement.
    auto count = [&](const std::string &text) {
        size_t n = 0;
        const std::string l = log();
        for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1))
            n++;
        return n;
    };
    const size_t decrements = count("Refcount Decrement");
    ASSERT_EQ(del(a), 0u);
    EXPECT_EQ(count("Refcount Decrement"), decrements);
    snprintf(text, sizeof text, "iidmgr_delete_iid Delete of iid: 0x%x [immediate: 0]", ia);
    EXPECT_NE(log().find(text), std::string::npos) << log();
    snprintf(text, sizeof text, "iidmgr_add_iid: Alloc of iid: 0x%x", ia);
    EXPECT_NE(log().find(text), std::string::npos);
    snprintf(text, sizeof text, "iidmgr_get_next_iid_value: Got iid value : 0x%x", ia);
    EXPECT_NE(log().find(text), std::string::npos);
    ASSERT_EQ(debug_unset("/debug/iidmgr_dbtest_test/", "iid"), 0u);
}

// An immediate delete takes the entry out of its table at once (its IID
// free again, consumers told); the entry itself waits on the table
// infrastructure's deleted list for a sweep on a thread that holds its
// tables.
TEST_F(IidDb, ImmediateDeletesWaitForASweepThatMay)
{
    iidmgr_db_hooks.slot_held = [](int which) { return g_held[which ? 1 : 0]; };
    const iidmgr_add_req_t a = vpws(111);
    const uint32_t ia = add(a);
    ti_handle_t ti = iidmgr_db_ti();
    const uint32_t pending = ti_del_pending(ti);
    ASSERT_EQ(del(a, 1), 0u);
    EXPECT_EQ(iidmgr_entry_by_value(ia), nullptr);
    ASSERT_EQ(g_deleted.size(), 1u);
    EXPECT_EQ(g_deleted[0].iid, ia);
    EXPECT_EQ(iidmgr_db_table()->iidt_free_iids, IIDMGR_POOL_SIZE);
    EXPECT_EQ(ti_del_pending(ti), pending + 1);
    EXPECT_EQ(add(vpws(112)), ia);  // the IID is given out again
    g_held[0] = g_held[1] = false;
    EXPECT_EQ(ti_nfn_sweep_all_del_txlist(ti), 0u);
    EXPECT_EQ(ti_del_pending(ti), pending + 1);
    g_held[0] = g_held[1] = true;
    EXPECT_EQ(ti_nfn_sweep_all_del_txlist(ti), 1u);
    EXPECT_EQ(ti_del_pending(ti), pending);
    EXPECT_EQ(g_deleted.size(), 1u);  // told once
}

// A delete that finds no reference to give back (a recovered entry nobody
// claimed) is traced with the IID and still deletes.
TEST_F(IidDb, DeleteOfAnUnheldEntryIsTraced)
{
    tessa_test::TempRoot root;
    ASSERT_EQ(iidmgr_trace_init("dbtest", 1), 0u);
    const iidmgr_add_req_t a = vpws(121);
    ASSERT_EQ(iidmgr_recover_iid(&a.ctx, 0x0A000042u, 7), 0u);
    ASSERT_EQ(iidmgr_entry_by_value(0x0A000042u)->refcount, 0);
    ASSERT_EQ(iidmgr_delete_iid_by_value(0x0A000042u, 1), 0u);
    EXPECT_EQ(iidmgr_entry_by_value(0x0A000042u), nullptr);
    std::vector<std::pair<uint64_t, uint64_t>> got;
    vorrik_read_buffer(
        "iidmgr/dbtest_test/error",
        [](const vorrik_record_t *r, void *ctx) {
            static_cast<std::vector<std::pair<uint64_t, uint64_t>> *>(ctx)->emplace_back(r->id, r->args[0]);
            return 0;
        },
        &got, nullptr, nullptr, 0);
    EXPECT_EQ(got, (std::vector<std::pair<uint64_t, uint64_t>>{{(1ull << 32) | 0x10131u, 0x0A000042u}}));
    iidmgr_trace_close();
}

// The hold time the configuration item sets, on the database's clock with
// the sweep the timer runs: 180 s unset, 300 s for 5 minutes, 180 s once
// the setting is removed (still shown as configured), none for 0.
TEST_F(IidDb, ConfiguredHoldTimesOnTheClock)
{
    static uint32_t changed;
    changed = 0;
    iidmgr_holdtime_changed = [] { changed++; };
    struct {
        const char *what;
        bool apply;  // through the item: a value, or its removal
        uint32_t flags, minutes;
        uint64_t life_ms;
        bool configured;
    } const cases[] = {
        {"not configured", false, 0, 0, 180000, false},
        {"5 minutes", true, 0, 5, 300000, true},
        {"removed", true, DRAVO_EVENT_DELETE, 0, 180000, true},
        {"0 minutes", true, 0, 0, 0, true},
    };
    uint32_t evi = 10, applied = 0;
    for (const auto &k : cases) {
        if (k.apply) {
            ASSERT_EQ(iidmgr_cfg_holdtime_apply(k.flags, DRAVO_ITEM_DATATYPE_UINT32, &k.minutes, 4, nullptr, 0), 0)
                << k.what;
            EXPECT_EQ(changed, ++applied) << k.what;
        }
        EXPECT_EQ(iidmgr_holdtime_is_configured(), k.configured) << k.what;
        EXPECT_EQ(iidmgr_holdtime_secs_get() * 1000ull, k.life_ms) << k.what;
        const iidmgr_add_req_t r = vpws(evi++);
        const uint32_t iid = add(r);
        ASSERT_EQ(del(r), 0u) << k.what;
        if (k.life_ms == 0) {
            EXPECT_EQ(entry(iid), nullptr) << k.what;
            continue;
        }
        g_now += k.life_ms - 1;
        iidmgr_sweep_zombies(0);
        EXPECT_NE(entry(iid), nullptr) << k.what;
        g_now += 1;
        iidmgr_sweep_zombies(0);
        EXPECT_EQ(entry(iid), nullptr) << k.what;
    }

    // A new hold time above 0 takes every current zombie at once; a value
    // of 0 leaves them to the timer's sweep.
    auto apply = [](uint32_t minutes) {
        return iidmgr_cfg_holdtime_apply(0, DRAVO_ITEM_DATATYPE_UINT32, &minutes, 4, nullptr, 0);
    };
    ASSERT_EQ(apply(10), 0);
    const uint32_t a = add(vpws(90)), b = add(vpws(91));
    ASSERT_EQ(del(vpws(90)), 0u);
    ASSERT_EQ(del(vpws(91)), 0u);
    ASSERT_EQ(apply(0), 0);
    EXPECT_EQ(iidmgr_zombie_count(), 2u);
    const size_t told = g_deleted.size();
    ASSERT_EQ(apply(10), 0);
    EXPECT_EQ(iidmgr_zombie_count(), 0u);
    EXPECT_EQ(entry(a), nullptr);
    EXPECT_EQ(entry(b), nullptr);
    EXPECT_EQ(g_deleted.size(), told + 2);
    const uint32_t c = add(vpws(92));
    ASSERT_EQ(del(vpws(92)), 0u);
    ASSERT_EQ(apply(2), 0);
    EXPECT_EQ(entry(c), nullptr);
    iidmgr_holdtime_changed = nullptr;
    iidmgr_holdtime_set(-1);
}

// A registry that answers the internal VRF's connect with its retry code:
// one reconnect per 10 s timer expiry, the count growing with each, until
// it answers; the timer is stopped then.
TEST(IidVrf, RetriesEveryTenSecondsWhileTheRegistryAsks)
{
    tessa_test::TempRoot root;
    const std::string conf = root.host("/etc/platform.conf");
    ASSERT_EQ(plat_mkdirs_for(conf.c_str()), 0);
    std::ofstream(conf) << "welk_producer_connect=retry\n";
    static std::atomic<uint32_t> starts, stops, last_secs;
    static std::atomic<bool> running;
    starts = stops = last_secs = 0;
    running = false;
    iidmgr_vrf_timer = {[](uint32_t s) { starts++, last_secs = s, running = true; },
                        [] { stops++, running = false; }, [] { return running.load(); }};
    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    std::thread loop([evm] {
        for (;;) {
            event_context_t ctx{};
            ctx.evm = evm;
            if (event_block(&ctx) != 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            vesk_event_dispatch(&ctx);
        }
    });
    ASSERT_EQ(iidmgr_internal_vrf_init("coprin6", evm, 1), 0u);
    ASSERT_TRUE(tessa_test::wait_for([] { return starts.load() == 1; }));
    EXPECT_EQ(iidmgr_vrf_get_state(), IIDMGR_VRF_WELK_DISCONNECTED);
    EXPECT_EQ(iidmgr_vrf_retry_count_get(), 1u);
    EXPECT_STREQ(iidmgr_vrf_retry_timer_state_get(), "Running");
    // Each expiry: one reconnect, the timer again for 10 s, one more retry.
    for (uint32_t n = 2; n <= 4; n++) {
        running = false;
        iidmgr_welk_vrf_retry();
        EXPECT_EQ(starts.load(), n);
        EXPECT_EQ(last_secs.load(), 10u);
        EXPECT_EQ(iidmgr_vrf_retry_count_get(), n);
    }
    // The registry answers: connected, the timer stopped, no more retries.
    std::ofstream(conf) << "\n";
    running = false;
    iidmgr_welk_vrf_retry();
    ASSERT_TRUE(tessa_test::wait_for([] { return iidmgr_vrf_get_state() >= IIDMGR_WELK_STATE_CONNECTED &&
                                                 iidmgr_vrf_get_state() != IIDMGR_VRF_WELK_DISCONNECTED; }))
        << iidmgr_vrf_get_state();
    EXPECT_EQ(iidmgr_vrf_retry_count_get(), 4u);
    EXPECT_EQ(starts.load(), 4u);
    EXPECT_STREQ(iidmgr_vrf_retry_timer_state_get(), "Stopped");
    event_manager_stop(evm);
    loop.join();
    event_manager_destroy(evm);
    iidmgr_vrf_timer = {};
}
