// libtirrow loaded with dlopen: its exports against the names of the
// tables (test data, not the generator's list), and the name utilities'
// cases that no request tree reaches whole.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "tessa_test.h"
#include "ymap_test_support.h"
#include "yfw_request.h"

namespace {

std::string lib_path() { return tessa_test::bin_path("../lib/libtirrow.so"); }

struct Lib {
    void *h = dlopen(lib_path().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ~Lib()
    {
        if (h)
            dlclose(h);
    }
    template <typename F> F fn(const char *name) { return (F)dlsym(h, name); }
};

TEST(TirrowExports, MatchTheNamesOfTheTables)
{
    size_t required = 0;
    ymap_test::check_exports(lib_path(), "manageability/yang/framework/mapping/oc-attenuator/test/expected_exports.txt",
                             &required);
    EXPECT_EQ(required, 180u);
}

using NameFn = void (*)(const char *, char *);
using ValidFn = int (*)(yfw_map_ctx, const char *, char *);
using CompareFn = int (*)(yfw_map_ctx, const ondel_yfw_datatree *, const char *, char *, char *);
using DefinedFn = int (*)(yfw_map_ctx, const char *);

TEST(TirrowKeys, ControllerAndAttenuatorNames)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto fwd = lib.fn<NameFn>("ots_ctrl_key_to_atten_key");
    auto valid = lib.fn<ValidFn>("is_controller_name_valid");
    ASSERT_TRUE(fwd && valid);
    const struct {
        const char *ctrl;
        int valid;
        const char *att;  // "keep" when the buffer stays as it was
    } fwd_cases[] = {
        {"Ots0/0/0/0", 1, "0/0-VOA-BST0"}, {"Ots0/0/0/2", 1, "0/0-VOA-BST2"}, {"Ots0/0/0/02", 1, "0/0-VOA-BST2"},
        {"Ots0/0/0/0/1", 1, "0/0-VOA-BST0"}, {"Ots0/0/0/1", 0, "keep"},        {"Ots0/0/0/3", 0, "keep"},
        {"Ots0/0/0/", 0, "keep"},            {"Ots0/0/0/x", 0, "keep"},        {"", 0, "keep"},
        {"Ots0/0/0/99999999999", 0, "keep"},
    };
    for (const auto &c : fwd_cases) {
        yfw_map_ctx ctx = yfw_request_new(10);
        char out[20] = "keep";
        EXPECT_EQ(valid(ctx, c.ctrl, out), c.valid) << c.ctrl;
        EXPECT_STREQ(out, c.att) << c.ctrl;
        yfw_request_free(ctx);
    }
    const struct {
        const char *att, *ctrl, *dravo, *port;
    } back[] = {
        {"0/0-VOA-BST0", "Ots0/0/0/0", "Ots0_0_0_0", "0/0-OtsCtrl-0/0"},
        {"0/0-VOA-BST2", "Ots0/0/0/2", "Ots0_0_0_2", "0/0-OtsCtrl-0/2"},
        {"0/0-VOA-PRE0", "Ots0/0/0/-1", "Ots0_0_0_-1", "0/0-OtsCtrl-0/-1"},
        {"0/0-VOA-BST7", "Ots0/0/0/7", "Ots0_0_0_7", "0/0-OtsCtrl-0/7"},
        {"0/0-VOA-BST2ABCDEFGHIJKL", "Ots0/0/0/2", "Ots0_0_0_2", "0/0-OtsCtrl-0/2"},
        {"0/0-VOA-BST123456789", "Ots0/0/0/123456", "Ots0_0_0_123456", "0/0-OtsCtrl-0/123456"},
        {"", "Ots0/0/0/-1", "Ots0_0_0_-1", "0/0-OtsCtrl-0/-1"},
    };
    auto to_ctrl = lib.fn<NameFn>("atten_key_to_ots_ctrl_key");
    auto to_dravo = lib.fn<NameFn>("atten_key_to_dravo_ots_ctrl_key");
    auto to_port = lib.fn<NameFn>("convert_attenuator_key_to_otsctrl_port");
    ASSERT_TRUE(to_ctrl && to_dravo && to_port);
    for (const auto &c : back) {
        char a[200], b[200], p[200];
        to_ctrl(c.att, a);
        to_dravo(c.att, b);
        to_port(c.att, p);
        EXPECT_STREQ(a, c.ctrl) << c.att;
        EXPECT_STREQ(b, c.dravo) << c.att;
        EXPECT_STREQ(p, c.port) << c.att;
    }
    char keep[20] = "keep";
    fwd("Ots0/0/0/1", keep);
    EXPECT_STREQ(keep, "keep");
    auto table = lib.fn<const char **>("controller_att_ots_list");
    ASSERT_TRUE(table);
    EXPECT_STREQ(table[0], "Ots0/0/0/0");
    EXPECT_STREQ(table[1], "Ots0/0/0/2");
    EXPECT_EQ(table[2], nullptr);
}

// The first valued match in depth-first order; a node without the
// tag-present bit hides its subtree; a leaf without value never matches.
TEST(TirrowKeys, ComparePathTakesTheFirstValuedMatch)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto compare = lib.fn<CompareFn>("compare_path");
    ASSERT_TRUE(compare);
    yfw_map_ctx ctx = yfw_request_new(10);
    ondel_yfw_datatree *top = yfw_tree_new("interface-configuration", nullptr, "urn:x");
    yfw_tree_add_child(top, "interface-name", nullptr, "urn:x");
    yfw_tree_add_child(top, "interface-name", "Ots0/0/0/2", "urn:x");
    yfw_tree_add_child(top, "interface-name", "Ots0/0/0/0", "urn:x");
    char path[200] = "", key[20] = "";
    EXPECT_EQ(compare(ctx, top, "interface-configuration/interface-name", path, key), 1);
    EXPECT_STREQ(key, "Ots0/0/0/2");
    ondel_yfw_datatree *bare = yfw_tree_new("a", nullptr, "urn:x");
    yfw_tree_add_child(bare, "b", nullptr, "urn:x");
    char path2[200] = "", key2[20] = "";
    EXPECT_EQ(compare(ctx, bare, "a/b", path2, key2), 0);
    top->flags &= ~YFW_NODE_TAG;
    char path3[200] = "", key3[20] = "";
    EXPECT_EQ(compare(ctx, top, "interface-configuration/interface-name", path3, key3), 0);
    top->flags |= YFW_NODE_TAG;
    EXPECT_EQ(compare(ctx, nullptr, "a", path3, key3), 0);
    yfw_tree_free(bare);
    yfw_tree_free(top);
    yfw_request_free(ctx);
}

// Without the client library's file no data-store call is made.
TEST(TirrowKeys, StoreKeyAbsentWithoutTheLibrary)
{
    tessa_test::TempRoot root;
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto defined = lib.fn<DefinedFn>("dravo_key_is_defined");
    ASSERT_TRUE(defined);
    yfw_map_ctx ctx = yfw_request_new(10);
    EXPECT_EQ(defined(ctx, "Ots0_0_0_0"), 0);
    yfw_request_free(ctx);
}

}  // namespace
