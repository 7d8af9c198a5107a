// libquenda loaded with dlopen: its exports against the names of its
// tables (test data, not the generator's list), its link to libmirrel, and
// the callbacks that take what no XML request can carry.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "tessa_test.h"
#include "ymap_test_support.h"
#include "yfw_request.h"

namespace {

std::string lib_path() { return tessa_test::bin_path("../lib/libquenda.so"); }

using Walker = zumet (*)(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *);

struct Lib {
    void *h = dlopen(lib_path().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ~Lib()
    {
        if (h)
            dlclose(h);
    }
    Walker fn(const char *name) { return (Walker)dlsym(h, name); }
};

TEST(QuendaExports, MatchTheNamesOfTheTables)
{
    size_t required = 0;
    ymap_test::check_exports(lib_path(), "manageability/yang/framework/mapping/ietf-if/test/expected_exports.txt",
                             &required);
    EXPECT_EQ(required, 80u);
}

// libmirrel is a needed library, found beside libquenda; the ACL entries
// libquenda calls resolve into it.
TEST(QuendaLink, NeedsLibmirrelBesideIt)
{
    std::string dyn;
    ASSERT_EQ(tessa_test::run_capture({"/usr/bin/readelf", "-d", lib_path()}, &dyn), 0);
    EXPECT_NE(dyn.find("Shared library: [libmirrel.so]"), std::string::npos) << dyn;
    EXPECT_NE(dyn.find("$ORIGIN"), std::string::npos) << dyn;
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    void *entry = dlsym(lib.h, "ymap_iv_ietf_interfaces_zorvaneietfinterfacesaclext_augment_lvla_interface");
    ASSERT_TRUE(entry);
    Dl_info info;
    ASSERT_NE(dladdr(entry, &info), 0);
    EXPECT_NE(std::string(info.dli_fname).find("libmirrel.so"), std::string::npos) << info.dli_fname;
}

// Missing arguments: 0xaaf2a000 from every callback but the mtu list
// callback, which answers 0; a tagless node is not handed to libmirrel.
TEST(QuendaCallbacks, MissingArgumentsAndTags)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    const std::map<std::string, zumet> cases = {
        {"ymap_iv_ietf_if_ietfinterfaces_lvla_interfaces", YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_iv_ietf_if_ietfinterfaces_lvla_interfaces_interface_parse_augments", YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_iv_ietf_if_ietfinterfaces_leaf_lvla_interfaces_interface_type", YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_iv_ietf_if_ietfinterfaces_man_leaf_lvla_interfacesstate_interface_speed", YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_vi_ietf_if_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations", YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_vi_ietf_if_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations_interfaceconfiguration_parse_augments",
         YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_vi_ietf_if_zorvanekelvoveskifmgrcfg_leaf_lvla_interfaceconfigurations_interfaceconfiguration_shutdown",
         YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_vi_ietf_if_zorvanekelvoveskifmgrcfg_list_lvla_interfaceconfigurations_mtus_mtu", 0},
    };
    for (const auto &[name, want] : cases) {
        Walker f = lib.fn(name.c_str());
        ASSERT_TRUE(f) << name;
        for (uint32_t kind : {0u, 1u}) {
            yfw_map_ctx ctx = yfw_request_new(kind);
            ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
            ondel_yfw_datatree *n = yfw_tree_new("interface", nullptr, "urn:x");
            EXPECT_EQ(f(ctx, n, nullptr), want) << name;
            EXPECT_EQ(f(ctx, nullptr, out), want) << name;
            EXPECT_EQ(yfw_tree_count(out), 1u) << name;
            yfw_tree_free(n);
            yfw_tree_free(out);
            yfw_request_free(ctx);
        }
    }
    Walker d = lib.fn(
        "ymap_vi_ietf_if_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations_interfaceconfiguration_parse_augments");
    for (uint32_t kind : {0u, 1u}) {
        yfw_map_ctx ctx = yfw_request_new(kind);
        ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
        ondel_yfw_datatree *n = yfw_tree_new(nullptr, nullptr, "urn:zorvane:yang:Zorvane-Kelvo-Vesk-ip-pfilter-cfg");
        EXPECT_EQ(d(ctx, n, out), YFW_MAP_ERR_NO_CHILDREN);
        EXPECT_EQ(yfw_tree_count(out), 1u);
        yfw_tree_free(n);
        yfw_tree_free(out);
        yfw_request_free(ctx);
    }
}

}  // namespace
