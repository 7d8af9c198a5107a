// libsamfel loaded with dlopen: its exports against the names the sFlow
// registrations and their callers use (test data), the check function every registration stores, and the
// number, address and name helpers on the texts their rules are about.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string.h>

#include <string>

#include "tessa_test.h"
#include "yfw_map.h"
#include "yfw_request.h"
#include "ymap_test_support.h"

namespace {

std::string lib_path() { return tessa_test::bin_path("../lib/libsamfel.so"); }

struct Lib {
    void *h = dlopen(lib_path().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ~Lib()
    {
        if (h)
            dlclose(h);
    }
    template <typename F> F fn(const char *name) { return reinterpret_cast<F>(dlsym(h, name)); }
};

TEST(SamfelExports, MatchThePartsNames)
{
    size_t required = 0;
    ymap_test::check_exports(lib_path(), "manageability/yang/framework/mapping/oc-sampling-sflow/test/expected_exports.txt",
                             &required);
    EXPECT_EQ(required, 56u);
}

TEST(SamfelRegistrations, EveryRecordHasTheCheck)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    const struct {
        const char *name;
        uint32_t primary;
    } regs[] = {{"yfw_map_reg_oc_sampling", 1}, {"yfw_map_reg_oc_sampling_sflow", 0},
                {"yfw_map_reg_oc_sampling_sflow_interfaces", 1}};
    for (const auto &r : regs) {
        auto reg = lib.fn<void (*)(yfw_map_reg_mod_t *)>(r.name);
        ASSERT_TRUE(reg) << r.name;
        yfw_map_reg_mod_t rec;
        memset(&rec, 0, sizeof rec);
        reg(&rec);
        EXPECT_EQ(rec.primary_flag, r.primary) << r.name;
        ASSERT_TRUE(rec.reg_check_fn) << r.name;
        EXPECT_EQ(rec.reg_check_fn(), 1) << r.name;
    }
}

TEST(SamfelHelpers, AutoBaseNumbersAddressesAndNames)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto u16 = lib.fn<int (*)(const char *, uint16_t *)>("oc_sampling_sflow_edit_config_util_get_uint16_from_str");
    auto u32 = lib.fn<int (*)(const char *, uint32_t *)>("oc_sampling_sflow_edit_config_util_get_uint32_from_str");
    auto addr = lib.fn<int (*)(const char *, char *, int *, int *)>("oc_sampling_sflow_util_create_addr_str");
    auto fem = lib.fn<void (*)(const char *, unsigned, const char *, char *)>("oc_sampling_sflow_util_create_fem_name");
    auto hash = lib.fn<uint32_t (*)(const char *)>("oc_sampling_sflow_util_create_hash_from_str");
    ASSERT_TRUE(u16 && u32 && addr && fem && hash);
    uint16_t a = 0;
    uint32_t b = 0;
    const struct {
        const char *text;
        int ok16, ok32;
    } nums[] = {{"1", 1, 1},   {"65535", 1, 1}, {"65536", 0, 1}, {"0", 0, 0},          {"0x10", 1, 1},
                {"010", 1, 1}, {"12abc", 0, 0}, {"", 0, 0},      {"4294967296", 0, 0}, {"-1", 0, 0},
                {"0xffff", 1, 1}, {"0x10000", 0, 1}, {"08", 0, 0}, {"0x", 0, 0}};
    for (const auto &n : nums) {
        EXPECT_EQ(u16(n.text, &a), n.ok16) << n.text;
        EXPECT_EQ(u32(n.text, &b), n.ok32) << n.text;
    }
    // Automatic base: octal after a leading 0, hexadecimal after "0x".
    EXPECT_EQ(u16("010", &a), 1);
    EXPECT_EQ(a, 8u);
    EXPECT_EQ(u32("0x10", &b), 1);
    EXPECT_EQ(b, 16u);
    // 0 sets the out value to 0; trailing characters leave it as it was.
    a = 7;
    EXPECT_EQ(u16("0", &a), 0);
    EXPECT_EQ(a, 0u);
    a = 7;
    EXPECT_EQ(u16("12abc", &a), 0);
    EXPECT_EQ(a, 7u);
    char out[46] = {0};
    int v4 = 0, v6 = 0;
    EXPECT_EQ(addr("2001:DB8:0::A", out, &v4, &v6), 0);
    EXPECT_STREQ(out, "2001:db8::a");
    EXPECT_EQ(v6, 1);
    v4 = v6 = 0;
    EXPECT_EQ(addr("::ffff:1.2.3.4", out, &v4, &v6), 22);  // a '.' is read as IPv4
    EXPECT_EQ(addr("hostname", out, &v4, &v6), 0);
    EXPECT_EQ(v4 + v6, 0);
    char name[90];
    fem("192.0.2.10", 6343, "RED", name);
    EXPECT_STREQ(name, "OC-FEM-192_0_2_10-6343");
    EXPECT_EQ(hash(""), 2166136261u);
    // FNV-1: multiply, then XOR.
    EXPECT_EQ(hash("a"), (2166136261u * 16777619u) ^ 'a');
    std::string longaddr(90, '1');
    fem(longaddr.c_str(), 1, nullptr, name);
    EXPECT_EQ(strncmp(name, "OC-FEM-", 7), 0);
    EXPECT_LT(strlen(name), 90u);
}

}  // namespace

namespace {

// Marking the request's sFlow tree: a global config leaf the mapping does
// not list is the first unsupported node and becomes the error node with its
// path, while a listed leaf beside it does not; an error node recorded before
// marking keeps its place.
TEST(SamfelMarking, FirstUnlistedConfigLeafIsTheErrorNode)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto reset = lib.fn<void (*)(yfw_map_ctx)>("oc_sampling_sflow_set_meta_data_reset_data");
    auto mark = lib.fn<zumet (*)(ondel_yfw_datatree *)>("oc_sampling_sflow_set_meta_data_oc_tree");
    auto set_error = lib.fn<void (*)(ondel_yfw_datatree *)>("oc_sampling_sflow_set_meta_data_set_error_node");
    ASSERT_TRUE(reset && mark && set_error);
    const char *sampling_ns = "http://openconfig.net/yang/sampling";
    const char *sflow_ns = "http://openconfig.net/yang/sampling/sflow";
    ondel_yfw_datatree *sampling = yfw_tree_new("sampling", nullptr, sampling_ns);
    ondel_yfw_datatree *cfg =
        yfw_tree_add_child(yfw_tree_add_child(sampling, "sflow", nullptr, sflow_ns), "config", nullptr, sflow_ns);
    yfw_tree_add_child(cfg, "enabled", "true", sflow_ns);
    yfw_tree_add_child(cfg, "packets-sampled", "1000", sflow_ns);
    const struct {
        bool recorded_first;
        const char *path;
    } rows[] = {{false, "/sampling/sflow/config/packets-sampled"}, {true, "/sampling/sflow/config/enabled"}};
    for (const auto &r : rows) {
        yfw_map_ctx ctx = yfw_request_new(YFW_MAP_REQ_EDIT);
        reset(ctx);
        if (r.recorded_first)
            set_error(&cfg->children[0]);
        EXPECT_EQ(mark(sampling), 0u);
        EXPECT_STREQ(yfw_request_error_path(ctx), r.path);
        yfw_request_free(ctx);
    }
    yfw_tree_free(sampling);
}

}  // namespace
