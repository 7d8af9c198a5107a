// libpavonel loaded with dlopen: its exports against the names of the
// policy-forwarding tables (test data), its exported conversions on the
// texts their rules are about, and a callback given a walk no walker makes.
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

}  // namespace
