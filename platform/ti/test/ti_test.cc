// Update and delete dispatch by operation position, the deleted list, its
// sweep and the collection callback.
#include <gtest/gtest.h>

#include <map>
#include <new>
#include <vector>

#include "ti.h"

namespace {
constexpr uint32_t kTable = 3, kEntry = 4;
struct entry {
    ti_obj_hdr_t hdr;
    int key;
    int value;
};
struct table {
    ti_table_hdr_t hdr;
    std::map<int, entry *> kids;
};
table *g_table;
int g_gc_calls, g_destroyed;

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
    delete reinterpret_cast<table *>(a->obj);
    g_destroyed++;
    return 0;
}
zumet t_lookup(ti_op_args_t *a)
{
    auto &k = reinterpret_cast<table *>(a->obj)->kids;
    auto it = k.find(*static_cast<const int *>(a->key));
    a->result = it == k.end() ? nullptr : &it->second->hdr;
    return 0;
}
zumet t_unbind(ti_op_args_t *a)
{
    auto *e = reinterpret_cast<entry *>(a->child);
    reinterpret_cast<table *>(a->obj)->kids.erase(e->key);
    return 0;
}
zumet e_create(ti_op_args_t *a)
{
    auto *e = new entry{};
    e->hdr.type = kEntry;
    e->key = *static_cast<const int *>(a->update->key);
    e->value = 1;
    reinterpret_cast<table *>(a->update->parent)->kids[e->key] = e;
    a->update->found = &e->hdr;
    return 0;
}
zumet e_modify(ti_op_args_t *a)
{
    reinterpret_cast<entry *>(a->obj)->value++;
    return 0;
}
zumet e_delete(ti_op_args_t *a)
{
    ti_op_args_t l{};
    l.obj = a->update->parent;
    l.key = a->update->key;
    t_lookup(&l);
    a->update->found = l.result;
    if (!l.result)
        return 0;
    auto *e = reinterpret_cast<entry *>(l.result);
    return --e->value == 0 || a->update->force ? 0 : TI_ERR_INVAL;
}
zumet e_destroy(ti_op_args_t *a)
{
    ti_obj_detach_pending(a->ti, a->obj);
    delete reinterpret_cast<entry *>(a->obj);
    g_destroyed++;
    return 0;
}
}  // namespace

TEST(Ti, UpdatesDeletesAndSweep)
{
    ti_infra_args_t args;
    ti_infra_init_args(&args, 16, 1, 2, 2);
    ti_infra_set_gc_timer_callback(&args, [] { g_gc_calls++; });
    ti_handle_t ti = nullptr;
    ASSERT_EQ(ti_infra_init(&args, &ti), 0u);
    ti_update_t none{};
    none.obj_type = kTable;
    EXPECT_EQ(ti_obj_update_handler(ti, &none, kTable, 0), TI_ERR_NO_OPS);  // nothing registered

    ti_op_fn tops[TI_OP_POSITIONS] = {}, eops[TI_OP_POSITIONS] = {};
    tops[TI_OP_CREATE] = t_create, tops[TI_OP_DESTROY] = t_destroy, tops[TI_OP_TABLE_GET] = t_get;
    tops[TI_OP_LOOKUP_CHILD] = t_lookup, tops[TI_OP_UNBIND_CHILD] = t_unbind;
    eops[TI_OP_CREATE] = e_create, eops[TI_OP_MODIFY] = e_modify, eops[TI_OP_DELETE] = e_delete;
    eops[TI_OP_DESTROY] = e_destroy;
    ASSERT_EQ(ti_register_ops(ti, kTable, tops), 0u);
    ASSERT_EQ(ti_register_ops(ti, kEntry, eops), 0u);

    ti_update_t tu{};
    tu.obj_type = kTable;
    tu.data = &tu;
    ASSERT_EQ(ti_obj_update_handler(ti, &tu, kTable, 0), 0u);
    ASSERT_NE(g_table, nullptr);
    ASSERT_EQ(ti_obj_update_handler(ti, &tu, kTable, 0), 0u);  // found, not made again
    EXPECT_EQ(tu.found, &g_table->hdr.obj);

    int key = 7;
    ti_update_t eu{};
    eu.obj_type = kEntry;
    eu.key = &key;
    eu.parent = &g_table->hdr.obj;
    eu.data = &key;
    ASSERT_EQ(ti_obj_update_handler(ti, &eu, kTable, 0), 0u);
    ASSERT_EQ(ti_obj_update_handler(ti, &eu, kTable, 0), 0u);
    EXPECT_EQ(reinterpret_cast<entry *>(eu.found)->value, 2);
    eu.parent = &eu.found[0];  // an entry is no table
    EXPECT_EQ(ti_obj_update_handler(ti, &eu, kTable, 0), TI_ERR_INVAL);
    eu.parent = &g_table->hdr.obj;

    // The first delete keeps it, the second unbinds it; the sweep frees it.
    ASSERT_EQ(ti_obj_delete_handler(ti, &eu, kTable), 0u);
    EXPECT_EQ(g_table->kids.size(), 1u);
    EXPECT_EQ(ti_del_pending(ti), 0u);
    ASSERT_EQ(ti_obj_delete_handler(ti, &eu, kTable), 0u);
    EXPECT_TRUE(g_table->kids.empty());
    EXPECT_EQ(ti_del_pending(ti), 1u);
    EXPECT_EQ(g_gc_calls, 1);
    EXPECT_EQ(ti_obj_delete_handler(ti, &eu, kTable), 0u);  // nothing left: no answer needed
    EXPECT_EQ(ti_nfn_sweep_all_del_txlist(ti), 1u);
    EXPECT_EQ(g_destroyed, 1);

    ti_update_t td{};
    td.obj_type = kTable;
    ASSERT_EQ(ti_obj_delete_handler(ti, &td, kTable), 0u);
    g_table = nullptr;  // its owner forgets it; the sweep at deinit frees it
    EXPECT_EQ(ti_infra_deinit(&ti), 0u);
    EXPECT_EQ(ti, nullptr);
    EXPECT_EQ(g_destroyed, 2);
}

// Allocation failure of the instance is reported as such.
namespace {
bool g_fail_nothrow_new;
}  // namespace

void *operator new(std::size_t n, const std::nothrow_t &) noexcept
{
    if (g_fail_nothrow_new)
        return nullptr;
    try {
        return ::operator new(n);
    } catch (...) {
        return nullptr;
    }
}

TEST(Ti, InstanceAllocationFailureIsOutOfMemory)
{
    ti_infra_args_t args;
    ti_infra_init_args(&args, 16, 1, 2, 2);
    ti_handle_t ti = nullptr;
    g_fail_nothrow_new = true;
    zumet rc = ti_infra_init(&args, &ti);
    g_fail_nothrow_new = false;
    EXPECT_EQ(rc, TI_ERR_NOMEM);
    EXPECT_EQ(ti, nullptr);
}

namespace {
std::vector<uint32_t> g_gone;  // the types of the zombies destroyed, in turn
zumet z_destroy(ti_op_args_t *a)
{
    g_gone.push_back(a->obj->type);
    ti_obj_detach_pending(a->ti, a->obj);
    // Its destroy leaves a zombie of a later type behind.
    if (a->obj->type == 1) {
        auto *o = new ti_obj_hdr_t{};
        o->type = 2;
        ti_zombie_add(a->ti, o);
    }
    delete a->obj;
    return 0;
}
}  // namespace

// The end destroys every zombie, type by type from the lowest, also one a
// destroy left for a later type.
TEST(Ti, DeinitDestroysTheZombiesOfEveryType)
{
    ti_infra_args_t args;
    ti_infra_init_args(&args, 16, 1, 2, 2);
    ti_handle_t ti = nullptr;
    ASSERT_EQ(ti_infra_init(&args, &ti), 0u);
    ti_op_fn ops[TI_OP_POSITIONS] = {};
    ops[TI_OP_DESTROY] = z_destroy;
    for (uint32_t t : {0u, 1u, 2u, TI_MAX_TYPES - 1})
        ASSERT_EQ(ti_register_ops(ti, t, ops), 0u);
    for (uint32_t t : {TI_MAX_TYPES - 1, 1u, 0u}) {
        auto *o = new ti_obj_hdr_t{};
        o->type = t;
        ASSERT_EQ(ti_zombie_add(ti, o), 0u);
    }
    EXPECT_EQ(ti_infra_deinit(&ti), 0u);
    EXPECT_EQ(g_gone, (std::vector<uint32_t>{0, 1, 2, TI_MAX_TYPES - 1}));
}
