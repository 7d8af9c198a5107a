// libraddle loaded with dlopen: its exports against the names of the
// tables (test data, not the generator's list), its links to the outside
// IETF mapping libraries, and what no XML request can carry.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "tessa_test.h"
#include "ymap_test_support.h"
#include "yfw_request.h"

namespace {

// The one path the tests in this file use, so the export check, readelf and dlopen all look at the
// same built library.
std::string lib_path() { return tessa_test::bin_path("../lib/libraddle.so"); }

using Walker = zumet (*)(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *);
// A container's walker also takes the count of its node's children.
using CountedWalker = zumet (*)(yfw_map_ctx, const ondel_yfw_datatree *, unsigned int, ondel_yfw_datatree *);

// Holds one dlopen reference for the length of a test. A failed load leaves h null instead of
// throwing, so each user asserts h before its first lookup.
struct Lib {
    // RTLD_NOW resolves undefined functions at load, so one that no needed library supplies makes
    // dlopen fail here rather than at a later call. RTLD_LOCAL keeps the symbols out of the global
    // scope. RTLD_NODELETE leaves the library mapped after dlclose.
    void *h = dlopen(lib_path().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ~Lib()
    {
        if (h)
            dlclose(h);
    }
    // The cast checks nothing: a container's walker fetched this way has one parameter too few and
    // must not be called through the result. A missing name gives null. With glibc a null handle
    // means the default search scope, so an unloaded library would not by itself make the lookup
    // fail.
    Walker fn(const char *name) { return (Walker)dlsym(h, name); }
};

TEST(RaddleExports, MatchTheNamesOfTheTables)
{
    size_t required = 0;
    // Compares the library with the listed names and hands back through required how many of them
    // must be there.
    ymap_test::check_exports(lib_path(), "manageability/yang/framework/mapping/welk/test/expected_exports.txt",
                             &required);
    // Pins the length of the list itself: a names file that lost lines could still agree with the
    // library, but would no longer count 260. Adding or removing a required export means changing
    // this number along with the file.
    EXPECT_EQ(required, 260u);
}

// Both outside libraries are needed libraries, found beside libraddle, and
// the hand-overs resolve into them.
TEST(RaddleLink, NeedsTheOutsideLibrariesBesideIt)
{
    std::string dyn;
    // readelf -d prints the dynamic section, where needed libraries and the run path stand. This
    // reads the file only, so the three text checks do not depend on the library being loadable.
    ASSERT_EQ(tessa_test::run_capture({"/usr/bin/readelf", "-d", lib_path()}, &dyn), 0);
    EXPECT_NE(dyn.find("Shared library: [libietfrtg_static.so]"), std::string::npos) << dyn;
    EXPECT_NE(dyn.find("Shared library: [libietfrtg_ospf.so]"), std::string::npos) << dyn;
    // The loader replaces $ORIGIN with the directory of the library that carries it, which is how
    // neighbours are found wherever the tree is installed.
    EXPECT_NE(dyn.find("$ORIGIN"), std::string::npos) << dyn;
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    const struct {
        const char *name, *lib;
    } outside[] = {
        {"ymap_iv_ietf_static_ietfipv4unicastrouting_augment_lvla_static_routes", "libietfrtg_static.so"},
        {"ymap_iv_ietf_static_ietfipv6unicastrouting_augment_lvla_static_routes", "libietfrtg_static.so"},
        {"ymap_iv_ietf_ospf_ietfospf_augment_lvla_routing_protocol", "libietfrtg_ospf.so"},
    };
    for (const auto &o : outside) {
        // dlsym on a handle searches the library first and then its dependencies, so an entry
        // defined only in a needed library is still found. Were libraddle to define the same name
        // itself, that copy would be found first and the file name check below would fail.
        void *entry = dlsym(lib.h, o.name);
        ASSERT_TRUE(entry) << o.name;
        Dl_info info;
        // dladdr reports success with a nonzero value, unlike most calls of its kind.
        ASSERT_NE(dladdr(entry, &info), 0);
        // dli_fname is the path the object was loaded from, so the library's name is searched for
        // within it rather than compared whole.
        EXPECT_NE(std::string(info.dli_fname).find(o.lib), std::string::npos) << info.dli_fname;
    }
}

// Missing arguments: 0xaaf2a000 from the walkers, hooks, dispatchers and
// conversions; 0 from the do-nothing list hooks and the accepting leaf
// callbacks.
TEST(RaddleCallbacks, MissingArguments)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    // Each row gives one answer for both missing arguments and for all three request kinds. A
    // callback that answered a missing node and a missing output differently would not fit this
    // table.
    const struct {
        const char *name;
        zumet want;
    } cases[] = {
        {"ymap_iv_ietf_rtg_ietfrouting_lvla_routing", YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_iv_ietf_rtg_ietfrouting_lvla_routingstate", YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_iv_ietf_rtg_ietfrouting_augment_lvla_interface", YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_iv_ietf_rtg_ietfrouting_lvla_routing_routinginstance_parse_augments", YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_iv_ietf_rtg_ietfrouting_lvla_routing_routingprotocol_staticroutes_parse_augments",
         YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_iv_ietf_rtg_ietfrouting_lvla_routing_routingprotocols_routingprotocol_parse_augments",
         YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_iv_ietf_rtg_ietfrouting_cont_lvla_routing_routinginstance_interfaces", YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_iv_ietf_rtg_ietfrouting_cont_lvla_routing_routinginstance_routingprotocols", YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_iv_ietf_rtg_ietfrouting_man_leaf_lvla_routing_interfaces_interface", YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_iv_ietf_rtg_ietfrouting_man_leaf_lvla_routing_routinginstance_name", YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_iv_ietf_rtg_ietfrouting_list_lvla_routing_routinginstance", YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_iv_ietf_rtg_ietfrouting_leaf_lvla_routing_routinginstance_enabled", YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_iv_ietf_rtg_ietfrouting_list_lvla_routing_routingprotocols_routingprotocol", 0},
        {"ymap_iv_ietf_rtg_ietfrouting_list_lvla_routing_ribs_rib", 0},
        {"ymap_iv_ietf_rtg_ietfrouting_list_lvla_routingstate_routinginstance", 0},
        {"ymap_iv_ietf_rtg_ietfrouting_list_lvla_routingstate_routes_route", 0},
        {"ymap_iv_ietf_rtg_ietfrouting_leaf_lvla_routing_routinginstance_type", 0},
        {"ymap_iv_ietf_rtg_ietfrouting_leaf_lvla_routing_routingprotocol_type", 0},
        {"ymap_iv_ietf_rtg_ietfrouting_leaf_lvla_routing_routingprotocol_name", 0},
        {"ymap_vi_ietf_rtg_zorvanekelvoveskinfrawelkcfg_lvla_vrfs", YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_vi_ietf_rtg_zorvanekelvoveskinfrawelkcfg_lvla_globalaf", YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_vi_ietf_rtg_zorvanekelvoveskinfrawelkcfg_lvla_srlg", YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_vi_ietf_rtg_zorvanekelvoveskinfrawelkcfg_lvla_vrfgroups", YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_vi_ietf_rtg_zorvanekelvoveskinfrawelkcfg_lvla_selectivevrfdownload", YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_vi_ietf_rtg_zorvanekelvoveskinfrawelkcfg_augment_lvla_interface_configuration", YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_vi_ietf_rtg_zorvanekelvoveskinfrawelkcfg_augment_lvlb_interface_configuration", YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_vi_ietf_rtg_zorvanekelvoveskinfrawelkcfg_augment_lvla_notification", YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_vi_ietf_rtg_zorvanekelvoveskinfrawelkcfg_lvla_srlg_groups_group_parse_augments",
         YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_vi_ietf_rtg_zorvanekelvoveskinfrawelkcfg_leaf_lvla_srlg_enable", YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_vi_ietf_rtg_zorvanekelvoveskinfrawelkcfg_cont_lvla_vrfs", YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_vi_ietf_rtg_zorvanekelvoveskinfrawelkcfg_leaf_lvla_vrf", YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_vi_ietf_rtg_zorvanekelvoveskinfrawelkcfg_man_leaf_lvla_vrfs_vrf_vrfname", YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_vi_ietf_rtg_zorvanekelvoveskinfrawelkcfg_list_lvla_srlg_groups_group", 0},
        {"ymap_vi_ietf_rtg_zorvanekelvoveskwelkagentoper_lvla_welkagent", YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_vi_ietf_rtg_zorvanekelvoveskwelkagentoper_leaf_lvla_welkagent_interface_vrfname",
         YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_vi_ietf_rtg_zorvanekelvoveskwelkagentoper_lvla_welkagent_node_state_parse_augments",
         YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_vi_ietf_rtg_zorvanekelvoveskwelkagentoper_list_lvla_welkagent_interfaces_interface", 0},
    };
    for (const auto &c : cases) {
        Walker f = lib.fn(c.name);
        ASSERT_TRUE(f) << c.name;
        // Names holding "_cont_" take the child count as their third parameter. Calling one as a
        // plain Walker would pass the output tree where the count belongs, so these get the wider
        // type and g stays null for the rest.
        auto g = std::string(c.name).find("_cont_") != std::string::npos
                     ? reinterpret_cast<CountedWalker>(dlsym(lib.h, c.name))
                     : nullptr;
        // Lets the checks below call both signatures alike. The count passed is 0, which matches
        // the childless node they use.
        auto walk = [&](yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out) {
            return g ? g(ctx, node, 0, out) : f(ctx, node, out);
        };
        // The golden cases use the same numbers: 0 for a get-config, 1 for an edit, 10 for a get.
        for (uint32_t kind : {0u, 1u, 10u}) {
            yfw_map_ctx ctx = yfw_request_new(kind);
            ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
            // Tag and namespace are both set, so in the first call the missing output is the only
            // argument left out. The same node serves native callbacks too.
            ondel_yfw_datatree *n = yfw_tree_new("routing", nullptr, "urn:ietf:params:xml:ns:yang:ietf-routing");
            EXPECT_EQ(walk(ctx, n, nullptr), c.want) << c.name;
            EXPECT_EQ(walk(ctx, nullptr, out), c.want) << c.name;
            // The count includes the root, so 1 means that nothing was written. A fresh output per
            // kind keeps one callback's writes from hiding in another's count.
            EXPECT_EQ(yfw_tree_count(out), 1u) << c.name;
            yfw_tree_free(n);
            yfw_tree_free(out);
            yfw_request_free(ctx);
        }
    }
}

// A child without a tag ends a dispatch with 0xaaf29e00 and no error path,
// in every kind; the interface augmentation's own node without a tag too.
TEST(RaddleWalkers, TaglessChild)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    const char *ns = "urn:ietf:params:xml:ns:yang:ietf-routing";
    for (uint32_t kind : {0u, 1u, 10u}) {
        yfw_map_ctx ctx = yfw_request_new(kind);
        ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
        ondel_yfw_datatree *root = yfw_tree_new("routing", nullptr, ns);
        // The tagless child stands between two tagged ones: the dispatch has to pass the name
        // before it meets it, and a sibling still follows.
        ondel_yfw_datatree *entry = yfw_tree_add_child(root, "routing-instance", nullptr, ns);
        (void)yfw_tree_add_child(entry, "name", "B", ns);
        (void)yfw_tree_add_child(entry, nullptr, "x", ns);
        (void)yfw_tree_add_child(entry, "description", "after", ns);
        EXPECT_EQ(lib.fn("ymap_iv_ietf_rtg_ietfrouting_lvla_routing")(ctx, root, out), YFW_MAP_ERR_NO_CHILDREN);
        // Checked before the second walker runs on the same context, so it speaks for the dispatch
        // above alone.
        EXPECT_STREQ(yfw_request_error_path(ctx), "");
        // Only the tag is missing here; value and namespace are present.
        ondel_yfw_datatree *bare = yfw_tree_new(nullptr, "B", ns);
        EXPECT_EQ(lib.fn("ymap_iv_ietf_rtg_ietfrouting_augment_lvla_interface")(ctx, bare, out),
                  YFW_MAP_ERR_NO_CHILDREN);
        yfw_tree_free(bare);
        yfw_tree_free(root);
        yfw_tree_free(out);
        yfw_request_free(ctx);
    }
}

// Native to IETF: the second of three children of a VRF without a tag ends
// the walk after the first is mapped; an augment node without a tag is
// refused before any dispatch; a tagless child of srlg ends its walk.
TEST(RaddleWalkers, TaglessNativeChild)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    const char *ns = "urn:zorvane:yang:Zorvane-Kelvo-Vesk-infra-welk-cfg";
    yfw_map_ctx ctx = yfw_request_new(0);
    ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
    ondel_yfw_datatree *vrfs = yfw_tree_new("vrfs", nullptr, ns);
    ondel_yfw_datatree *vrf = yfw_tree_add_child(vrfs, "vrf", nullptr, ns);
    (void)yfw_tree_add_child(vrf, "vrf-name", "blue", ns);
    (void)yfw_tree_add_child(vrf, nullptr, "x", ns);
    (void)yfw_tree_add_child(vrf, "description", "after", ns);
    EXPECT_EQ(lib.fn("ymap_vi_ietf_rtg_zorvanekelvoveskinfrawelkcfg_lvla_vrfs")(ctx, vrfs, out),
              YFW_MAP_ERR_NO_CHILDREN);
    // routing, routing-instance and its name; no description.
    EXPECT_EQ(yfw_tree_count(out), 4u);
    // The walk broke off two levels down, yet no output list and no hierarchy level may stay
    // behind on the context. The calls below reuse it and would start from what was left.
    EXPECT_EQ(ctx->request->output_list_count, 0u);
    EXPECT_EQ(yfw_request_hierarchy_depth(ctx), 0);
    ondel_yfw_datatree *bare = yfw_tree_new(nullptr, "blue", ns);
    // Writes to the output that already holds the VRF's nodes, so the count of 4 has to be taken
    // before this call.
    EXPECT_EQ(lib.fn("ymap_vi_ietf_rtg_zorvanekelvoveskinfrawelkcfg_augment_lvla_interface_configuration")(ctx, bare,
                                                                                                        out),
              YFW_MAP_ERR_NO_CHILDREN);
    yfw_tree_free(bare);
    // The third of five children of srlg without a tag: the walk ends there.
    ondel_yfw_datatree *srlg = yfw_tree_new("srlg", nullptr, ns);
    for (const char *t : {"interfaces", "srlg-names", "x", "groups", "enable"})
        (void)yfw_tree_add_child(srlg, t, nullptr, ns);
    // The tag is taken away in place from child 2, "x", and the pointer kept. Two tagged children
    // come before it and two after.
    char *saved = srlg->children[2].tag;
    srlg->children[2].tag = nullptr;
    EXPECT_EQ(lib.fn("ymap_vi_ietf_rtg_zorvanekelvoveskinfrawelkcfg_lvla_srlg")(ctx, srlg, out), YFW_MAP_ERR_NO_CHILDREN);
    // Depth is back to 0 after this broken walk as well, just as after the VRF one.
    EXPECT_EQ(yfw_request_hierarchy_depth(ctx), 0);
    // Put back before the free, so the tree again holds the string it was built with.
    srlg->children[2].tag = saved;
    yfw_tree_free(srlg);
    // Freeing a root is enough: vrf and the other added children are never freed on their own,
    // here or in the test above.
    yfw_tree_free(vrfs);
    yfw_tree_free(out);
    yfw_request_free(ctx);
}

}  // namespace
