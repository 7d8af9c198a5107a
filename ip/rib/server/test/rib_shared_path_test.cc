// Shared path values: one value per distinct key with a count, deferred
// deletion, the show walk, and a pool failure failing table creation.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <vector>

#include "rib_db.h"
#include "rib_shared_path.h"
#include "rib_shared_path_show.h"
#include "rib_test_db.h"

namespace {
using rib_test::kTable;

// Builds a key in the fixture's table. Fields not set here stay zero from the value
// initialisation, so two calls with the same arguments give equal keys, and a test that changes
// one field knows it is the only difference.
rib_path_shared_t key(const char *nh, uint32_t metric = 0)
{
    rib_path_shared_t k{};
    k.tableid = kTable;
    k.ifh = 7;
    k.address.afi = 2;
    inet_pton(AF_INET6, nh, k.address.addr);
    k.infosource.afi = 2;
    k.metric = metric;
    return k;
}

// Records each reference a test takes so that teardown can give it back, even after a failed
// assertion. `held_` has one entry per reference, not per value: a value taken twice is listed
// twice.
class RibSharedPath : public rib_test::RibDbTest {
protected:
    void TearDown() override
    {
        // The order matters. Dropping the last reference only queues a value for deletion, so the
        // sweep has to follow the derefs, and both need `db_`, which the base teardown must still
        // find held.
        for (rib_path_shared_t *v : held_)
            rib_path_shared_deref(&db_->shared_path_db, v);
        rib_path_shared_db_sweep_del_list(db_);
        RibDbTest::TearDown();
    }
    rib_path_shared_t *ref(const rib_path_shared_t &k, int *existed = nullptr)
    {
        int e;
        rib_path_shared_t *v = rib_path_shared_ref(db_, &k, existed ? existed : &e);
        held_.push_back(v);
        return v;
    }
    void unref(rib_path_shared_t *v)
    {
        // Takes out one entry only, since other entries for the same pointer stand for references
        // still held. The `break` is also needed because `erase` invalidates the iterator.
        for (auto it = held_.begin(); it != held_.end(); ++it)
            if (*it == v) {
                held_.erase(it);
                break;
            }
        rib_path_shared_deref(&db_->shared_path_db, v);
    }
    // Returns a reference to the live counters, so each call sees the effect of the operation just
    // before it.
    const rib_path_shared_db_stats &st() { return db_->shared_path_db.stats; }
    std::vector<rib_path_shared_t *> held_;
};
}  // namespace

TEST_F(RibSharedPath, EqualKeysShareAndEachFieldSeparates)
{
    EXPECT_EQ(st().avg_path_shares, 0u);
    rib_path_shared_t base = key("fe80::1", 5);
    // Starts at a value the call does not return, so the check for 0 fails if the flag is never
    // written.
    int existed = -1;
    rib_path_shared_t *a = ref(base, &existed);
    EXPECT_EQ(existed, 0);
    rib_path_shared_t *b = ref(base, &existed);
    EXPECT_EQ(existed, 1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->refcount, 2u);
    EXPECT_EQ(st().num_current_shared_paths, 1u);
    EXPECT_EQ(st().num_shared_path_search_hit, 1u);
    EXPECT_EQ(st().num_shared_path_search_miss, 1u);
    // Two references over one value: 2 / 1 = 2. With no values at all the average reads 0, as
    // checked at the top.
    EXPECT_EQ(st().avg_path_shares, 2u);
    EXPECT_EQ(db_->shared_path_db.mem_count, 1u);

    // Each case changes a single field of a fresh copy of `base`; were that field left out of the
    // comparison, the lookup would return `a` with `existed` set.
    struct tc {
        const char *field;
        std::function<void(rib_path_shared_t &)> change;
    } cases[] = {
        {"tableid", [](rib_path_shared_t &k) { k.tableid++; }},
        {"ifh", [](rib_path_shared_t &k) { k.ifh++; }},
        {"address", [](rib_path_shared_t &k) { k.address.addr[15]++; }},
        {"address family", [](rib_path_shared_t &k) { k.address.afi = 1; }},
        {"metric", [](rib_path_shared_t &k) { k.metric++; }},
        {"recursion_len", [](rib_path_shared_t &k) { k.recursion_len = 128; }},
        {"load_metric", [](rib_path_shared_t &k) { k.load_metric = 3; }},
        {"ospf_area_id", [](rib_path_shared_t &k) { k.ospf_area_id = 9; }},
        {"nhid", [](rib_path_shared_t &k) { k.nhid_handle = &k; }},
        {"infosource", [](rib_path_shared_t &k) { k.infosource.addr[0] = 0x20; }},
    };
    // Counts the values expected in the tree, starting with `base`. No reference is dropped in the
    // loop, so the ten cases take it from 1 to 11.
    uint32_t n = 1;
    for (auto &c : cases) {
        rib_path_shared_t k = base;
        c.change(k);
        rib_path_shared_t *v = ref(k, &existed);
        EXPECT_EQ(existed, 0) << c.field;
        EXPECT_NE(v, a) << c.field;
        EXPECT_EQ(v->refcount, 1u) << c.field;
        EXPECT_EQ(st().num_current_shared_paths, ++n) << c.field;
        // The count takes no part in the key.
        EXPECT_EQ(rib_path_shared_compare_func(&v->node, &a->node) != AVL_EQUAL, true) << c.field;
    }
    // Only `a` was ever shared, by two references; the ten variants have one each.
    EXPECT_EQ(st().max_share_refcnt, 2u);
    EXPECT_EQ(st().max_paths_in_db, n);
}

TEST_F(RibSharedPath, DeletionIsDeferredToTheSweep)
{
    rib_path_shared_t k = key("fe80::2");
    rib_path_shared_t *v = ref(k);
    unref(v);
    // Still in the tree: a save before the sweep takes it again.
    EXPECT_EQ(db_->shared_path_db.del_tree.count, 1u);
    int existed = 0;
    EXPECT_EQ(ref(k, &existed), v);
    EXPECT_EQ(existed, 1);
    unref(v);
    // Dropped to zero twice before a sweep: named once.
    EXPECT_EQ(db_->shared_path_db.del_tree.count, 1u);
    // The value is in use again while still named in the deletion tree, so the sweep must look at
    // the count before it frees anything. It empties the tree either way.
    v = ref(k);
    rib_path_shared_db_sweep_del_list(db_);
    EXPECT_EQ(db_->shared_path_db.del_tree.count, 0u);
    EXPECT_EQ(st().num_current_shared_paths, 1u);  // the sweep left the taken value alone
    unref(v);
    rib_path_shared_db_sweep_del_list(db_);
    EXPECT_EQ(st().num_current_shared_paths, 0u);
    // Taking a queued value again revives it and creates nothing, so the one creation is matched
    // by one deletion.
    EXPECT_EQ(st().num_total_shared_path_delete, st().num_total_shared_path_create);
    EXPECT_EQ(st().avg_path_shares, 0u);
    EXPECT_EQ(db_->shared_path_db.mem_count, 0u);
    EXPECT_TRUE(rib_server_path_shared_db_can_be_deleted(&db_->shared_path_db));
}

TEST_F(RibSharedPath, ShowWalk)
{
    const char *nhs[] = {"fe80::1", "fe80::2", "fe80::3", "fe80::4"};
    for (const char *nh : nhs)
        ref(key(nh));
    // A second value with the address of `fe80::2` but another metric: five values in all, two of
    // which pass that filter.
    ref(key("fe80::2", 9));
    rib_db_release(db_, "test");  // the walk takes the table for reading
    // `first` is a zero-based index: from 3, the five values leave indexes 3 and 4, hence 2.
    // Indexes count the values the filter skips too: from 2, one of the two `fe80::2` values is
    // still found, though numbering matches alone would stop at 1. `more` is set only when `max`
    // cut the walk short.
    struct tc {
        uint32_t first, max;
        const char *filter;
        uint32_t count;
        int more;
    } cases[] = {
        {0, 10, nullptr, 5, 0}, {0, 5, nullptr, 5, 0}, {0, 2, nullptr, 2, 1}, {3, 10, nullptr, 2, 0},
        {5, 10, nullptr, 0, 0}, {9, 1, nullptr, 0, 0}, {0, 10, "fe80::2", 2, 0}, {0, 1, "fe80::2", 1, 1},
        {2, 10, "fe80::2", 1, 0},
    };
    for (const auto &c : cases) {
        uint8_t a[16]{};
        if (c.filter)
            inet_pton(AF_INET6, c.filter, a);
        uint32_t count = 99;
        int more = 99;
        rib_path_shared_entry *e =
            rib_path_shared_db_lookup(kTable, c.first, c.max, c.filter != nullptr, 2, a, &count, &more);
        // An empty window still returns an array to free; null is the answer for a table that does
        // not exist, checked below.
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(count, c.count) << c.first << " " << c.max;
        EXPECT_EQ(more, c.more) << c.first << " " << c.max;
        for (uint32_t i = 0; i < count; i++) {
            EXPECT_GE(e[i].index, c.first);
            if (c.filter) {
                // The entries point at the shared values themselves, which stay alive here through
                // the references in `held_`.
                EXPECT_EQ(memcmp(e[i].value->address.addr, a, 16), 0);
            }
        }
        free(e);
    }
    uint32_t count = 1;
    int more = 1;
    EXPECT_EQ(rib_path_shared_db_lookup(0xE0800099u, 0, 4, 0, 2, nullptr, &count, &more), nullptr);
    EXPECT_EQ(count, 0u);
    // Teardown drops references through `db_`, so the table must be held for writing again.
    ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
}

TEST_F(RibSharedPath, PoolFailureFailsTableCreation)
{
    rib_db_release(db_, "test");  // creation takes the collection for writing
    rib_path_shared_fail_next_init();
    EXPECT_NE(rib_server_create_db(0xE0800010u, 2, 1, 0, "red", "red", 0, 1, 1), 0u);
    rib_db_t *db = nullptr;
    // A failed creation must not leave the table findable.
    EXPECT_NE(rib_db_lookup(0xE0800010u, &db, 0, "test"), 0u);
    // The next creation is not affected.
    EXPECT_EQ(rib_server_create_db(0xE0800011u, 2, 1, 0, "blue", "blue", 0, 1, 1), 0u);
    ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
}

// The show records decode by their descriptions to what the value holds;
// both descriptions are accepted by the registry (forms and layout agree).
TEST_F(RibSharedPath, ShowRecords)
{
    // The numeric fields get different values, so a record that swaps two of them fails.
    rib_path_shared_t k = key("fe80::5", 11);
    k.recursion_len = 3;
    k.load_metric = 4;
    k.ospf_area_id = 6;
    inet_pton(AF_INET6, "2001:db8::7", k.infosource.addr);
    rib_path_shared_t *v = ref(k);
    ref(k);
    for (const bag_desc_t *d : {rib_path_shared_edm_desc(), rib_path_shared_db_stats_desc()}) {
        char *unnamed = nullptr;
        ASSERT_EQ(bag_desc_unnamed(d->desc, &unnamed), 0u) << d->name;
        EXPECT_STREQ(unnamed, d->desc_types);
        free(unnamed);
    }
    ASSERT_EQ(bag_register_start(), 0u);
    EXPECT_EQ(bag_register(rib_path_shared_edm_desc()), 0u);
    EXPECT_EQ(bag_register(rib_path_shared_db_stats_desc()), 0u);
    bag_register_abort();

    void *buf = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(rib_path_shared_edm_encode(v, &buf, &len), 0u);
    rib_edm_shared_path_t rec;
    ASSERT_EQ(bag_decode(buf, len, &rec, rib_path_shared_edm_desc()), 0u);
    free(buf);
    EXPECT_EQ(rec.Refcount, 2u);
    EXPECT_EQ(rec.IPAddress.afi, 2u);
    EXPECT_EQ(memcmp(rec.IPAddress.u.ipv6, k.address.addr, 16), 0);
    EXPECT_EQ(rec.InfoSource.afi, 2u);
    EXPECT_EQ(memcmp(rec.InfoSource.u.ipv6, k.infosource.addr, 16), 0);
    EXPECT_EQ(rec.Interface, 7u);
    EXPECT_EQ(rec.Metric, 11u);
    EXPECT_EQ(rec.RecursionLength, 3);
    EXPECT_EQ(rec.TableID, kTable);
    EXPECT_EQ(rec.LoadMetric, 4u);
    EXPECT_EQ(rec.OSPFAreaID, 6u);
    // `key` leaves the next-hop handle null, which is shown as 0.
    EXPECT_EQ(rec.NextHopID, 0u);

    ASSERT_EQ(rib_path_shared_db_stats_encode(&st(), &buf, &len), 0u);
    rib_path_shared_db_stats s;
    ASSERT_EQ(bag_decode(buf, len, &s, rib_path_shared_db_stats_desc()), 0u);
    free(buf);
    // Compares whole structs, any padding included, and against the live counters, so no reference
    // may be taken or dropped between the encode and this check.
    EXPECT_EQ(memcmp(&s, &st(), sizeof s), 0);
    EXPECT_EQ(s.num_current_shared_paths, 1u);
    EXPECT_EQ(s.sum_of_all_refcounts, 2u);
}
