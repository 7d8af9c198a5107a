// The show engine's filter (slot 24): one table serves views, each request
// seeing the objects its tag keeps.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "ti_edm.h"

namespace {
constexpr uint32_t kTable = 13, kEntry = 14;
struct entry {
    ti_obj_hdr_t hdr;
    uint32_t key;
};
struct table {
    ti_table_hdr_t hdr;
    std::map<uint32_t, entry> kids;
} g_table;
std::vector<std::string> g_named;
bool g_by_next, g_reverse_walk;
int g_next_from_child;

zumet t_get(ti_op_args_t *a)
{
    a->flag = 1;
    a->result = &g_table.hdr.obj;
    return 0;
}
zumet t_lookup(ti_op_args_t *a)
{
    auto it = g_table.kids.find(*static_cast<const uint32_t *>(a->key));
    a->result = it == g_table.kids.end() ? nullptr : &it->second.hdr;
    return 0;
}
zumet t_ge(ti_op_args_t *a)
{
    auto it = g_table.kids.lower_bound(*static_cast<const uint32_t *>(a->key));
    a->result = it == g_table.kids.end() ? nullptr : &it->second.hdr;
    return 0;
}
zumet t_next(ti_op_args_t *a)
{
    g_next_from_child += a->child != nullptr;
    const uint32_t k = a->child ? reinterpret_cast<entry *>(a->child)->key : *static_cast<const uint32_t *>(a->key);
    auto it = g_table.kids.upper_bound(k);
    a->result = it == g_table.kids.end() ? nullptr : &it->second.hdr;
    return 0;
}
// Newest first while lists go by key: a walk and key order differ.
zumet t_walk_reverse(ti_op_args_t *a)
{
    for (auto it = g_table.kids.rbegin(); it != g_table.kids.rend(); ++it)
        if (a->walk_fn(&it->second.hdr, a->walk_ctx))
            break;
    return 0;
}
zumet t_walk(ti_op_args_t *a)
{
    if (g_reverse_walk)
        return t_walk_reverse(a);
    for (auto &kv : g_table.kids)
        if (a->walk_fn(&kv.second.hdr, a->walk_ctx))
            break;
    return 0;
}
ti_edm_ctx_t *ctx_of(ti_op_args_t *a) { return static_cast<ti_edm_ctx_t *>(a->walk_ctx); }
zumet s_init(ti_op_args_t *a)
{
    ti_edm_ctx_t *c = ctx_of(a);
    c->key = static_cast<uint8_t *>(calloc(1, 4));
    c->naming = static_cast<char *>(calloc(1, 16));
    c->by_next = g_by_next;
    return 0;
}
zumet s_free(ti_op_args_t *a)
{
    free(ctx_of(a)->key);
    free(ctx_of(a)->naming);
    return 0;
}
zumet s_key(ti_op_args_t *a)
{
    auto *req = static_cast<const ti_edm_req_t *>(a->key);
    uint32_t k = (uint32_t)strtoul(req->name, nullptr, 10);
    memcpy(ctx_of(a)->key, &k, 4);
    ctx_of(a)->has_key = 1;
    return 0;
}
zumet s_naming(ti_op_args_t *a)
{
    snprintf(ctx_of(a)->naming, 16, "%u", reinterpret_cast<entry *>(a->obj)->key);
    g_named.push_back(ctx_of(a)->naming);
    return 0;
}
zumet s_fill(ti_op_args_t *) { return 0; }
// Tag 1: every entry; tag 2: the odd ones; tag 3: those marked stale.
zumet s_filter(ti_op_args_t *a)
{
    const uint32_t k = reinterpret_cast<entry *>(a->obj)->key;
    switch (ctx_of(a)->tag) {
    case 1: a->flag = 1; break;
    case 9: a->flag = k != 4; break;
    case 2: a->flag = k % 2; break;
    default: a->flag = (a->obj->flags & TI_FLAG_STALE) != 0; break;
    }
    return 0;
}
}  // namespace

TEST(TiEdm, FilterServesViewsByTag)
{
    ti_infra_args_t args;
    ti_infra_init_args(&args, 16, 1, 2, 2);
    ti_handle_t ti = nullptr;
    ASSERT_EQ(ti_infra_init(&args, &ti), 0u);
    ti_op_fn ops[TI_OP_POSITIONS] = {};
    ops[TI_OP_TABLE_GET] = t_get, ops[TI_OP_LOOKUP_CHILD] = t_lookup, ops[TI_OP_WALK] = t_walk;
    ops[TI_OP_GET_GE] = t_ge, ops[TI_OP_GET_NEXT] = t_next;
    ops[TI_EDM_OP_INIT] = s_init, ops[TI_EDM_OP_FREE] = s_free, ops[TI_EDM_OP_KEY] = s_key;
    ops[TI_EDM_OP_NAMING] = s_naming, ops[TI_EDM_OP_FILL] = s_fill, ops[TI_EDM_OP_FILTER] = s_filter;
    ASSERT_EQ(ti_register_ops(ti, kTable, ops), 0u);
    for (uint32_t k = 1; k <= 6; k++)
        g_table.kids[k] = entry{{kEntry, &g_table.hdr.obj, nullptr, 0, k == 4 ? TI_FLAG_STALE : 0u, 0}, k};

    struct {
        uint32_t tag;
        const char *start;
        std::vector<std::string> names;
    } rows[] = {
        {1, nullptr, {"1", "2", "3", "4", "5", "6"}},
        {2, nullptr, {"1", "3", "5"}},
        {2, "3", {"5"}},  // continued after a shown one
        {3, nullptr, {"4"}},
        {3, "4", {}},
    };
    const uint32_t max[2] = {kTable, 200};
    for (auto &r : rows) {
        backend_args_t b{};
        b.tag = r.tag;
        b.start = r.start;
        b.count = 100;
        dravo_edm_info_t info{};
        g_named.clear();
        ASSERT_EQ(ti_edm_data_list(ti, 0, &info, &b, max), 0u) << r.tag;
        EXPECT_EQ(dravo_edm_list_count(info.list), r.names.size()) << r.tag;
        EXPECT_EQ(g_named, r.names) << r.tag;
        dravo_edm_list_free(info.list);
    }
    // A get of an object the view leaves out finds nothing.
    backend_args_t b{};
    const char *key = "2";
    b.keys[0] = key;
    b.nkeys = 1;
    b.tag = 2;
    dravo_edm_info_t info{};
    EXPECT_EQ(ti_edm_get(ti, &info, &b, kTable), 0x40818600u);
    b.nkeys = 0;
    EXPECT_EQ(ti_edm_get(ti, &info, &b, kTable), 0x40818800u);  // no key
    EXPECT_EQ(ti_edm_get(ti, &info, &b, kEntry), 0x40818400u);  // no show operations
    ti_infra_deinit(&ti);
}

// A type that asks for key order is listed through its first-at-or-after
// and next operations, stepping from each object, a page at a time.
TEST(TiEdm, KeyOrderStepsFromObjectToObject)
{
    ti_infra_args_t args;
    ti_infra_init_args(&args, 16, 1, 2, 2);
    ti_handle_t ti = nullptr;
    ASSERT_EQ(ti_infra_init(&args, &ti), 0u);
    ti_op_fn ops[TI_OP_POSITIONS] = {};
    ops[TI_OP_TABLE_GET] = t_get, ops[TI_OP_LOOKUP_CHILD] = t_lookup, ops[TI_OP_WALK] = t_walk;
    ops[TI_OP_GET_GE] = t_ge, ops[TI_OP_GET_NEXT] = t_next;
    ops[TI_EDM_OP_INIT] = s_init, ops[TI_EDM_OP_FREE] = s_free, ops[TI_EDM_OP_KEY] = s_key;
    ops[TI_EDM_OP_NAMING] = s_naming, ops[TI_EDM_OP_FILL] = s_fill, ops[TI_EDM_OP_FILTER] = s_filter;
    ASSERT_EQ(ti_register_ops(ti, kTable, ops), 0u);
    g_table.kids.clear();
    for (uint32_t k = 1; k <= 6; k++)
        g_table.kids[k] = entry{{kEntry, &g_table.hdr.obj, nullptr, 0, 0u, 0}, k};
    struct {
        bool by_next;
        const char *start;
        uint32_t count;
        std::vector<std::string> names;
        uint32_t listed;
    } rows[] = {
        {false, nullptr, 100, {"6", "5", "3", "2", "1"}, 5},  // the walk's order
        {true, nullptr, 100, {"1", "2", "3", "5", "6"}, 5},   // 4 left out by the filter
        {true, "2", 100, {"3", "5", "6"}, 3},
        {true, "3", 100, {"5", "6"}, 2},
        {true, nullptr, 2, {"1", "2", "3"}, 2},  // the third named only to tell there is more
        {true, "6", 100, {}, 0},
    };
    const uint32_t max[2] = {kTable, 200};
    g_reverse_walk = true;
    for (auto &r : rows) {
        g_by_next = r.by_next;
        g_next_from_child = 0;
        backend_args_t b{};
        b.tag = 9;
        b.start = r.start;
        b.count = r.count;
        dravo_edm_info_t info{};
        g_named.clear();
        ASSERT_EQ(ti_edm_data_list(ti, 0, &info, &b, max), 0u);
        EXPECT_EQ(g_named, r.names) << r.by_next << " " << (r.start ? r.start : "");
        EXPECT_EQ(dravo_edm_list_count(info.list), r.listed);
        if (r.by_next && !r.names.empty()) {
            EXPECT_GE(g_next_from_child, (int)r.names.size() - 1);
        }
        dravo_edm_list_free(info.list);
    }
    g_by_next = g_reverse_walk = false;
    ti_infra_deinit(&ti);
}
