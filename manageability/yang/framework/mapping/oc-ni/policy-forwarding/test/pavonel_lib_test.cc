// libpavonel loaded with dlopen: its exports against the names of the
// policy-forwarding tables (test data), its exported utilities on the
// requests, texts and hierarchies their rules are about, and a callback
// given a walk no walker makes.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "tessa_test.h"
#include "yfw_request.h"
#include "ymap_test_support.h"

namespace {

std::string lib_path() { return tessa_test::bin_path("../lib/libpavonel.so"); }

struct Lib {
    void *h = dlopen(lib_path().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ~Lib()
    {
        if (h)
            dlclose(h);
    }
    template <typename F> F fn(const char *name) { return reinterpret_cast<F>(dlsym(h, name)); }
};

TEST(PavonelExports, MatchTheTables)
{
    size_t required = 0;
    ymap_test::check_exports(
        lib_path(), "manageability/yang/framework/mapping/oc-ni/policy-forwarding/test/expected_exports.txt",
        &required);
    EXPECT_EQ(required, 64u + 9u + 2u * 22u + 2u);
}

std::string printed(const ondel_yfw_datatree *t)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    yfw_tree_print(f, t);
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

// A class map read back is stitched to its rule only when the walk holds
// the policy-manager node three levels up; a shallower hierarchy skips the
// class map and writes nothing. The request's current list is left at the
// policy-manager node, so a read outside the hierarchy would find P1 there.
TEST(PavonelStitch, ShallowHierarchySkipsTheClassMap)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto rule_list = lib.fn<zumet (*)(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *)>(
        "pf_vesk_oc_rule_list");
    ASSERT_TRUE(rule_list);
    ondel_yfw_datatree *pm = yfw_tree_new("policy-manager", nullptr, nullptr);
    yfw_tree_add_child(pm, "policy-maps", nullptr, nullptr);
    ondel_yfw_datatree *cmaps = yfw_tree_add_child(pm, "class-maps", nullptr, nullptr);
    ondel_yfw_datatree *pmap = yfw_tree_add_child(&pm->children[0], "policy-map", nullptr, nullptr);
    yfw_tree_add_child(pmap, "name", "P1", nullptr);
    yfw_tree_add_child(pmap, "type", "pbr", nullptr);
    ondel_yfw_datatree *cmap = yfw_tree_add_child(cmaps, "class-map", nullptr, nullptr);
    yfw_tree_add_child(cmap, "name", "10_P1", nullptr);
    const struct {
        int depth;
        zumet status;
        bool stitched;
    } kCases[] = {{3, 0, true}, {2, YFW_MAP_HANDLED, false}, {1, YFW_MAP_HANDLED, false}};
    for (const auto &c : kCases) {
        yfw_map_ctx ctx = yfw_request_new(YFW_MAP_REQ_GET_CONFIG);
        ctx->request->plist = pm;
        const ondel_yfw_datatree *path[] = {pm, cmaps, cmap};
        for (int i = 3 - c.depth; i < 3; i++)
            ASSERT_EQ(yfw_map_add_to_node_hierarchy(ctx, path[i], i < 2 ? YFW_MAP_LEVEL_CONTAINER
                                                                         : YFW_MAP_LEVEL_LIST_ENTRY),
                      0u);
        ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
        EXPECT_EQ(rule_list(ctx, cmap, out), c.status) << "depth " << c.depth;
        const std::string tree = printed(out);
        if (c.stitched)
            EXPECT_NE(tree.find("sequence-id = \"10\""), std::string::npos) << tree;
        else
            EXPECT_EQ(tree, "") << "depth " << c.depth;
        yfw_tree_free(out);
        yfw_request_free(ctx);
    }
    yfw_tree_free(pm);
}


// The request text of traces: an edit's unknown operation, a kind without
// a name, and a get that asks for state only.
TEST(PavonelUtilities, RequestTexts)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto opstr = lib.fn<const char *(*)(yfw_map_ctx, const ondel_yfw_datatree *)>("pf_oc_get_opstr");
    ASSERT_TRUE(opstr);
    const struct {
        uint32_t kind, op;
        bool state_only;
        const char *text;
    } kCases[] = {
        {YFW_MAP_REQ_EDIT2, 7, false, "unknown"}, {YFW_MAP_REQ_EDIT2, 4, false, "remove"},
        {YFW_MAP_REQ_EDIT, 1, false, "replace"},  {3, 0, false, "N/A"},
        {YFW_MAP_REQ_GET, 0, true, "get-oper"},   {YFW_MAP_REQ_GET, 0, false, "get"},
        {YFW_MAP_REQ_GET_CONFIG, 0, true, "get-config"}, {YFW_MAP_REQ_COPY, 0, false, "copy"},
        {YFW_MAP_REQ_EDIT, 3, true, "get-oper"},
    };
    for (const auto &c : kCases) {
        yfw_map_ctx ctx = yfw_request_new(c.kind);
        if (c.state_only) {
            ctx->request->request_msg->option_flags = 1;
            ctx->request->request_msg->data_selector = 2;
        }
        ondel_yfw_datatree *node = yfw_tree_new("source-port", nullptr, nullptr);
        node->op = c.op;
        EXPECT_STREQ(opstr(ctx, node), c.text) << "kind " << c.kind << " op " << c.op;
        yfw_tree_free(node);
        yfw_request_free(ctx);
    }
}

// Native protocols read back: only the four mapped ones have an
// OpenConfig name; 41 keeps its number, 6 has none.
TEST(PavonelUtilities, ProtocolValues)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto proto = lib.fn<const char *(*)(const ondel_yfw_datatree *)>("pf_util_vesk_oc_protocol_value");
    ASSERT_TRUE(proto);
    const struct {
        const char *native, *oc;
    } kCases[] = {{"ipinip", "IP_IN_IP"}, {"4", "IP_IN_IP"}, {"41", "41"}, {"gre", "IP_GRE"}, {"47", "IP_GRE"},
                  {"udp", "IP_UDP"},      {"17", "IP_UDP"},  {"6", ""},    {"tcp", ""}};
    for (const auto &c : kCases) {
        ondel_yfw_datatree *node = yfw_tree_new("protocol", c.native, nullptr);
        EXPECT_STREQ(proto(node), c.oc) << c.native;
        yfw_tree_free(node);
    }
}

// The nearest ancestor of a name: none on an empty hierarchy, the inner
// one of two entries with the same tag.
TEST(PavonelUtilities, AncestorIsTheInnerOne)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto find = lib.fn<const ondel_yfw_datatree *(*)(yfw_map_ctx, const ondel_yfw_datatree *, const char *)>(
        "pf_util_find_ancestor_node");
    ASSERT_TRUE(find);
    ondel_yfw_datatree *outer = yfw_tree_new("rule", nullptr, nullptr);
    ondel_yfw_datatree *mid = yfw_tree_add_child(outer, "ipv4", nullptr, nullptr);
    ondel_yfw_datatree *inner = yfw_tree_add_child(mid, "rule", nullptr, nullptr);
    yfw_map_ctx ctx = yfw_request_new(YFW_MAP_REQ_EDIT);
    EXPECT_EQ(find(ctx, inner, "rule"), nullptr);
    ASSERT_EQ(yfw_map_add_to_node_hierarchy(ctx, outer, YFW_MAP_LEVEL_LIST_ENTRY), 0u);
    ASSERT_EQ(yfw_map_add_to_node_hierarchy(ctx, mid, YFW_MAP_LEVEL_CONTAINER), 0u);
    ASSERT_EQ(yfw_map_add_to_node_hierarchy(ctx, inner, YFW_MAP_LEVEL_LIST_ENTRY), 0u);
    EXPECT_EQ(find(ctx, inner, "rule"), inner);
    EXPECT_EQ(find(ctx, inner, "ipv4"), mid);
    EXPECT_EQ(find(ctx, inner, "policy"), nullptr);
    EXPECT_EQ(yfw_map_remove_from_node_hierarchy(ctx, inner), 0u);
    EXPECT_EQ(yfw_map_remove_from_node_hierarchy(ctx, mid), 0u);
    EXPECT_EQ(yfw_map_remove_from_node_hierarchy(ctx, outer), 0u);
    yfw_request_free(ctx);
    yfw_tree_free(outer);
}

}  // namespace
