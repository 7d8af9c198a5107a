// Zombies with ages and forced sweeps, walks 3 to 5, the last slot, and
// the checkpoint of an object type with recovery on registration.
#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <set>
#include <vector>

#include "chkpt.h"
#include "tessa_test.h"
#include "ti.h"

namespace {
constexpr uint32_t kTable = 13, kEntry = 14;
struct entry {
    ti_obj_hdr_t hdr;
    uint32_t key;
    int refs;
    uint64_t objid;
};
struct table {
    ti_table_hdr_t hdr;
    std::map<uint32_t, entry *> kids;
};
table *g_table;
uint64_t g_now;
uint64_t g_hold = 1000;
std::vector<uint32_t> g_destroyed, g_recovered;
std::set<uint32_t> g_held;  // the keys this thread may destroy (slot 17)
uint32_t g_gc_calls;

table *tbl(ti_obj_hdr_t *o) { return reinterpret_cast<table *>(o); }
entry *ent(ti_obj_hdr_t *o) { return reinterpret_cast<entry *>(o); }

zumet t_get(ti_op_args_t *a)
{
    a->flag = g_table != nullptr;
    a->result = g_table ? &g_table->hdr.obj : nullptr;
    return 0;
}
zumet t_create(ti_op_args_t *a)
{
    g_table = new table{};
    g_table->hdr.obj.type = kTable;
    a->update->found = &g_table->hdr.obj;
    return 0;
}
zumet t_destroy(ti_op_args_t *a)
{
    ti_obj_detach_pending(a->ti, a->obj);
    delete tbl(a->obj);
    return 0;
}
zumet t_lookup(ti_op_args_t *a)
{
    auto &k = tbl(a->obj)->kids;
    auto it = k.find(*static_cast<const uint32_t *>(a->key));
    a->result = it == k.end() ? nullptr : &it->second->hdr;
    return 0;
}
zumet t_unbind(ti_op_args_t *a)
{
    tbl(a->obj)->kids.erase(ent(a->child)->key);
    a->child->parent = nullptr;
    return 0;
}
zumet t_walk(ti_op_args_t *a)
{
    for (auto &kv : tbl(a->obj)->kids)
        if (a->walk_fn(&kv.second->hdr, a->walk_ctx))
            break;
    return 0;
}
entry *make(uint32_t key)
{
    auto *e = new entry{};
    e->hdr.type = kEntry;
    e->hdr.parent = &g_table->hdr.obj;
    e->key = key;
    g_table->kids[key] = e;
    return e;
}
zumet e_create(ti_op_args_t *a)
{
    entry *e = make(*static_cast<const uint32_t *>(a->update->key));
    e->refs = 1;
    a->update->found = &e->hdr;
    return 0;
}
zumet e_modify(ti_op_args_t *a)
{
    ent(a->obj)->refs++;
    return 0;
}
zumet e_delete(ti_op_args_t *a)
{
    ti_op_args_t l{};
    l.obj = a->update->parent;
    l.key = a->update->key;
    t_lookup(&l);
    if (!l.result)
        return TI_ERR_NOENT;
    a->update->found = --ent(l.result)->refs <= 0 ? l.result : nullptr;
    return 0;
}
zumet e_destroy(ti_op_args_t *a)
{
    ti_obj_detach_pending(a->ti, a->obj);
    const uint32_t key = ent(a->obj)->key;
    if (a->obj->parent)
        tbl(a->obj->parent)->kids.erase(key);
    g_destroyed.push_back(key);
    delete ent(a->obj);
    // Key 10 takes 11 with it, as a dependent object would go.
    if (key == 10 && g_table && g_table->kids.count(11)) {
        ti_op_args_t b{};
        b.ti = a->ti;
        b.obj = &g_table->kids[11]->hdr;
        e_destroy(&b);
    }
    return 0;
}
zumet e_zombie_choice(ti_op_args_t *a)
{
    a->flag = TI_LIST_ZOMBIE;
    return 0;
}
zumet e_expired(ti_op_args_t *a)
{
    a->flag = ti_now_ms(a->ti) - a->obj->mod_ms >= g_hold;
    return 0;
}
// Records: "E" and the key; objid is the order key.
zumet e_encode(ti_op_args_t *a)
{
    auto *area = static_cast<uint8_t *>(a->result_buf);
    area[0] = 'E';
    memcpy(area + 1, &ent(a->obj)->key, 4);
    a->objid = ent(a->obj)->key;
    return 0;
}
zumet e_id_set(ti_op_args_t *a)
{
    if (a->obj->type != kEntry)
        return TI_ERR_INVAL;
    ent(a->obj)->objid = a->objid;
    return 0;
}
zumet e_recover(ti_op_args_t *a)
{
    auto *area = static_cast<const uint8_t *>(a->key);
    if (a->key_len < 5 || area[0] != 'E')
        return TI_ERR_INVAL;
    uint32_t key;
    memcpy(&key, area + 1, 4);
    entry *e = make(key);
    e->hdr.flags |= TI_FLAG_STALE;
    e->objid = a->objid;
    g_recovered.push_back(key);
    return 0;
}

zumet e_ready(ti_op_args_t *a)
{
    a->flag = g_held.count(ent(a->obj)->key) != 0;
    return 0;
}

class TiLists : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_table = nullptr;
        g_now = 10000;
        g_destroyed.clear();
        g_recovered.clear();
        ti_ = start();
    }
    void TearDown() override { stop(ti_); }
    static ti_handle_t start()
    {
        ti_infra_args_t args;
        ti_infra_init_args(&args, 16, 1, 2, 2);
        ti_infra_set_clock(&args, [] { return g_now; });
        ti_infra_set_gc_timer_callback(&args, [] { g_gc_calls++; });
        ti_handle_t ti = nullptr;
        EXPECT_EQ(ti_infra_init(&args, &ti), 0u);
        ti_op_fn tops[TI_OP_POSITIONS] = {}, eops[TI_OP_POSITIONS] = {};
        tops[TI_OP_CREATE] = t_create, tops[TI_OP_DESTROY] = t_destroy, tops[TI_OP_TABLE_GET] = t_get;
        tops[TI_OP_LOOKUP_CHILD] = t_lookup, tops[TI_OP_UNBIND_CHILD] = t_unbind, tops[TI_OP_WALK] = t_walk;
        eops[TI_OP_CREATE] = e_create, eops[TI_OP_MODIFY] = e_modify, eops[TI_OP_DELETE] = e_delete;
        eops[TI_OP_DESTROY] = e_destroy, eops[TI_OP_ZOMBIE_CHOICE] = e_zombie_choice;
        eops[TI_OP_ZOMBIE_EXPIRED] = e_expired, eops[TI_OP_CHKPT_RECOVER] = e_recover;
        eops[TI_OP_CHKPT_ENCODE] = e_encode, eops[TI_OP_CHKPT_ID_SET] = e_id_set;
        EXPECT_EQ(ti_register_ops(ti, kTable, tops), 0u);
        EXPECT_EQ(ti_register_ops(ti, kEntry, eops), 0u);
        EXPECT_EQ(ti_op_get(ti, kEntry, 28), e_id_set);  // the last slot is kept
        EXPECT_EQ(ti_op_get(ti, kEntry, TI_OP_POSITIONS), nullptr);
        ti_update_t tu{};
        tu.obj_type = kTable;
        tu.data = &tu;
        EXPECT_EQ(ti_obj_update_handler(ti, &tu, kTable, 0), 0u);
        return ti;
    }
    static void stop(ti_handle_t &ti)
    {
        if (!ti)
            return;
        for (auto &kv : g_table->kids) {
            ti_obj_detach_pending(ti, &kv.second->hdr);
            delete kv.second;
        }
        g_table->kids.clear();
        ti_update_t td{};
        td.obj_type = kTable;
        ti_obj_delete_handler(ti, &td, kTable);
        g_table = nullptr;
        ti_infra_deinit(&ti);
    }
    zumet update(uint32_t key, int del, int immediate = 0)
    {
        ti_update_t u{};
        u.obj_type = kEntry;
        u.key = &key;
        u.parent = &g_table->hdr.obj;
        u.data = del ? nullptr : &key;
        u.immediate = (uint32_t)immediate;
        return del ? ti_obj_delete_handler(ti_, &u, kTable) : ti_obj_update_handler(ti_, &u, kTable, 0);
    }
    entry *find(uint32_t key)
    {
        auto it = g_table->kids.find(key);
        return it == g_table->kids.end() ? nullptr : it->second;
    }
    ti_handle_t ti_ = nullptr;
};
}  // namespace

// A released object waits as a zombie (bound, Delete-Pending, aged from its
// release); taken back by an update, swept when expired or forced.
TEST_F(TiLists, ZombieAgesAndSweeps)
{
    for (uint32_t k : {1u, 2u, 3u})
        ASSERT_EQ(update(k, 0), 0u);
    g_now = 10000;
    ASSERT_EQ(update(1, 1), 0u);
    g_now = 10400;
    ASSERT_EQ(update(2, 1), 0u);
    ASSERT_EQ(update(3, 1, 1), 0u);  // immediate: off to the deleted list
    EXPECT_EQ(find(3), nullptr);
    EXPECT_EQ(ti_del_pending(ti_), 1u);
    ASSERT_NE(find(1), nullptr);
    EXPECT_EQ(find(1)->hdr.flags, TI_FLAG_DELETE_PENDING);
    EXPECT_EQ(ti_zombie_count(ti_, kEntry), 2u);
    EXPECT_EQ(ti_zombie_count(ti_, kTable), 0u);

    struct {
        uint64_t now;
        uint32_t age, swept, left;
    } rows[] = {
        {10999, 0, 0, 2},  // the oldest is 999 ms old
        {11000, 1, 1, 1},  // 1 s: the first goes, the second is 600 ms old
        {13000, 2, 1, 0},
    };
    for (auto &r : rows) {
        g_now = r.now;
        EXPECT_EQ(ti_zombie_age_secs(ti_, kEntry), r.age) << r.now;
        EXPECT_EQ(ti_zombie_sweep(ti_, kEntry, 0), r.swept) << r.now;
        EXPECT_EQ(ti_zombie_count(ti_, kEntry), r.left) << r.now;
    }
    EXPECT_EQ(g_destroyed, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(ti_zombie_age_secs(ti_, kEntry), 0u);

    // Taken back: same object, live again; made a zombie again, aged anew.
    ASSERT_EQ(update(4, 0), 0u);
    entry *e4 = find(4);
    ASSERT_EQ(update(4, 1), 0u);
    g_now = 20000;
    ASSERT_EQ(update(4, 0), 0u);
    EXPECT_EQ(find(4), e4);
    EXPECT_EQ(e4->hdr.flags, 0u);
    EXPECT_EQ(e4->refs, 1);
    EXPECT_EQ(ti_zombie_count(ti_, kEntry), 0u);
    ASSERT_EQ(update(4, 1), 0u);
    g_now = 20999;
    EXPECT_EQ(ti_zombie_sweep(ti_, kEntry, 0), 0u);
    // Forced: every zombie, whatever its age.
    ASSERT_EQ(update(5, 0), 0u);
    ASSERT_EQ(update(5, 1), 0u);
    EXPECT_EQ(ti_zombie_sweep(ti_, kEntry, 1), 2u);
    EXPECT_EQ(find(4), nullptr);
    EXPECT_EQ(find(5), nullptr);
    EXPECT_EQ(ti_nfn_sweep_all_del_txlist(ti_), 1u);  // the immediate one
    EXPECT_EQ(ti_zombie_add(ti_, nullptr), TI_ERR_INVAL);
}

// Slot 17 keeps a sweep from what this thread may not destroy: those wait
// (and the collection callback is asked again) for a sweep that may; the
// end of the instance takes everything.
TEST_F(TiLists, SweepsAskWhetherThisThreadMay)
{
    ti_op_fn eops[TI_OP_POSITIONS] = {};
    for (uint32_t p = 0; p < TI_OP_POSITIONS; p++)
        eops[p] = ti_op_get(ti_, kEntry, p);
    eops[TI_OP_READY_FOR_SWEEP] = e_ready;
    ASSERT_EQ(ti_register_ops(ti_, kEntry, eops), 0u);
    for (uint32_t k = 1; k <= 6; k++)
        ASSERT_EQ(update(k, 0), 0u);
    for (uint32_t k : {1u, 2u})
        ASSERT_EQ(update(k, 1, 1), 0u);  // deleted
    for (uint32_t k : {3u, 4u})
        ASSERT_EQ(update(k, 1), 0u);  // zombies
    struct {
        std::set<uint32_t> held;
        uint32_t deleted_swept, zombies_swept, gc_calls;
        std::vector<uint32_t> destroyed;
    } rows[] = {
        {{}, 0, 0, 1, {}},
        {{1, 3}, 1, 1, 1, {1, 3}},
        {{1, 2, 3, 4}, 1, 1, 0, {1, 3, 2, 4}},
    };
    g_destroyed.clear();
    for (auto &r : rows) {
        g_held = r.held;
        g_gc_calls = 0;
        EXPECT_EQ(ti_nfn_sweep_all_del_txlist(ti_), r.deleted_swept);
        EXPECT_EQ(ti_zombie_sweep(ti_, kEntry, 1), r.zombies_swept);
        EXPECT_EQ(g_gc_calls, r.gc_calls);
        EXPECT_EQ(g_destroyed, r.destroyed);
    }
    EXPECT_EQ(ti_del_pending(ti_), 0u);
    // Not held, yet gone with the instance.
    g_held.clear();
    ASSERT_EQ(update(5, 1, 1), 0u);
    ASSERT_EQ(update(6, 1), 0u);
    ti_infra_deinit(&ti_);
    EXPECT_EQ(g_destroyed, (std::vector<uint32_t>{1, 3, 2, 4, 5, 6}));
    EXPECT_TRUE(g_table->kids.empty());
    delete g_table;
    g_table = nullptr;
}

// Walks 3 (mark stale), 4 (sweep stale) and 5 (clear).
TEST_F(TiLists, Walks)
{
    for (uint32_t k : {1u, 2u, 3u})
        ASSERT_EQ(update(k, 0), 0u);
    uint32_t n = 9;
    EXPECT_EQ(ti_obj_walk(ti_, &g_table->hdr.obj, 2, &n), TI_ERR_INVAL);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ti_obj_walk(ti_, &g_table->hdr.obj, 6, &n), TI_ERR_INVAL);
    ASSERT_EQ(ti_obj_walk(ti_, &g_table->hdr.obj, TI_WALK_MARK_STALE, &n), 0u);
    EXPECT_EQ(n, 3u);
    for (uint32_t k : {1u, 2u, 3u})
        EXPECT_EQ(find(k)->hdr.flags, TI_FLAG_STALE);
    find(2)->hdr.flags = 0;  // claimed again
    ASSERT_EQ(update(4, 0), 0u);
    ASSERT_EQ(ti_obj_walk(ti_, &g_table->hdr.obj, TI_WALK_SWEEP_STALE, &n), 0u);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(g_destroyed, (std::vector<uint32_t>{1, 3}));
    ASSERT_EQ(ti_obj_walk(ti_, &g_table->hdr.obj, TI_WALK_CLEAR, &n), 0u);
    EXPECT_EQ(n, 2u);
    EXPECT_TRUE(g_table->kids.empty());
    // A destroy that takes a later child with it: the walk skips that one.
    g_destroyed.clear();
    for (uint32_t k : {10u, 11u, 12u})
        ASSERT_EQ(update(k, 0), 0u);
    ASSERT_EQ(ti_obj_walk(ti_, &g_table->hdr.obj, TI_WALK_CLEAR, &n), 0u);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(g_destroyed, (std::vector<uint32_t>{10, 11, 12}));
    // A table type without a walk.
    ti_obj_hdr_t other{};
    other.type = 40;
    EXPECT_EQ(ti_obj_walk(ti_, &other, TI_WALK_CLEAR, &n), TI_ERR_NO_OPS);
}

// Records written and deleted with their count; a second instance (a
// restart) recovers them on registration, refusing damaged records.
TEST_F(TiLists, CheckpointAndRecovery)
{
    tessa_test::TempRoot root;
    chkpt_appdesc_t d;
    chkpt_appdesc_init(&d);
    d.app_id = 4711;
    ASSERT_EQ(chkpt_init(&d), 0u);

    EXPECT_EQ(ti_chkpt_get_obj_cnt(ti_, kEntry), 0u);
    for (uint32_t k : {7u, 3u, 9u})
        ASSERT_EQ(update(k, 0), 0u);
    EXPECT_EQ(ti_chkpt_add_entry(ti_, &find(7)->hdr), TI_ERR_CHKPT_NOT_REG);
    ASSERT_EQ(ti_chkpt_table_register(ti_, kEntry, 100000, 1, 0), 0u);
    for (uint32_t k : {7u, 3u, 9u}) {
        ASSERT_EQ(ti_chkpt_add_entry(ti_, &find(k)->hdr), 0u);
        EXPECT_NE(find(k)->objid, 0u);
    }
    EXPECT_EQ(ti_chkpt_get_obj_cnt(ti_, kEntry), 3u);
    ASSERT_EQ(ti_chkpt_delete_entry(ti_, kEntry, find(9)->objid), 0u);
    EXPECT_NE(ti_chkpt_delete_entry(ti_, kEntry, find(9)->objid), 0u);  // gone already
    EXPECT_EQ(ti_chkpt_delete_entry(ti_, kEntry, 0), TI_ERR_INVAL);
    EXPECT_EQ(ti_chkpt_get_obj_cnt(ti_, kEntry), 2u);
    const uint64_t id7 = find(7)->objid, id3 = find(3)->objid;

    // Damaged records beside them: a short one, one the type refuses.
    chkpt_tbldesc_t t;
    chkpt_tbldesc_init(&t);
    t.tbl_name = kEntry;
    t.version = 1;
    t.rec_size = TI_CHKPT_AREA;
    int existed = 0;
    chkpt_tbl_hdl_t h = 0;
    ASSERT_EQ(chkpt_register(&t, 100000, &existed, &h), 0u);
    EXPECT_EQ(existed, 1);
    std::vector<uint8_t> bad(TI_CHKPT_AREA, 'x');
    chkpt_objid_t short_id = 0, bad_id = 0;
    ASSERT_EQ(chkpt_create(h, 1, &short_id), 0u);
    ASSERT_EQ(chkpt_save(h, short_id, bad.data(), 100), 0u);
    ASSERT_EQ(chkpt_create(h, 2, &bad_id), 0u);
    ASSERT_EQ(chkpt_save(h, bad_id, bad.data(), TI_CHKPT_AREA), 0u);

    // The restart: a new instance, its table empty.
    stop(ti_);
    ti_ = start();
    ASSERT_EQ(ti_chkpt_table_register(ti_, kEntry, 100000, 1, 0), 0u);
    EXPECT_EQ(g_recovered, (std::vector<uint32_t>{3, 7}));  // in the order keys
    ASSERT_NE(find(7), nullptr);
    EXPECT_EQ(find(7)->objid, id7);
    EXPECT_EQ(find(3)->objid, id3);
    EXPECT_EQ(find(7)->hdr.flags, TI_FLAG_STALE);
    EXPECT_EQ(find(7)->refs, 0);
    EXPECT_EQ(ti_chkpt_get_obj_cnt(ti_, kEntry), 2u);
    EXPECT_EQ(ti_chkpt_refused_cnt(ti_, kEntry), 2u);
    uint32_t size = 0;
    EXPECT_EQ(chkpt_getsize(h, short_id, &size), CHKPT_ERR_NOT_FOUND);  // refused records are gone
    EXPECT_EQ(chkpt_getsize(h, bad_id, &size), CHKPT_ERR_NOT_FOUND);
    // Registered again: nothing recovered twice.
    ASSERT_EQ(ti_chkpt_table_register(ti_, kEntry, 100000, 1, 0), 0u);
    EXPECT_EQ(g_recovered.size(), 2u);
    // A standby's registration recovers nothing.
    stop(ti_);
    ti_ = start();
    ASSERT_EQ(ti_chkpt_table_register(ti_, kEntry, 100000, 1, TI_CHKPT_NO_RECOVER), 0u);
    EXPECT_EQ(g_recovered.size(), 2u);
    EXPECT_EQ(ti_chkpt_table_unregister(ti_, kEntry), 0u);
    EXPECT_EQ(ti_chkpt_table_unregister(ti_, kTable), TI_ERR_CHKPT_NOT_REG);
    EXPECT_EQ(ti_chkpt_get_obj_cnt(ti_, kEntry), 0u);
    EXPECT_EQ(ti_chkpt_table_register(ti_, TI_MAX_TYPES, 1, 1, 0), TI_ERR_INVAL);
    chkpt_shutdown();
}
