// libtovask loaded with dlopen: its exports against the names its callers
// use (test data, not the generator's list), and the conversions that
// take text from outside.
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

std::string lib_path() { return tessa_test::bin_path("../lib/libtovask.so"); }

struct Lib {
    void *h = dlopen(lib_path().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ~Lib()
    {
        if (h)
            dlclose(h);
    }
    template <typename F> F fn(const char *name) { return (F)dlsym(h, name); }
};

// Every name callers use is exported with its binding; nothing else is,
// and no walker kept inside the library is.
TEST(TovaskExports, MatchTheNamesOfTheTables)
{
    size_t required = 0;
    ymap_test::check_exports(lib_path(), "manageability/yang/framework/mapping/oc-tunnel/test/expected_exports.txt",
                             &required);
    EXPECT_GT(required, 500u);
}

// Address families come from numeric text only; a host name is neither.
TEST(TovaskConversions, NetworkFamilyIsNumericOnly)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto family = lib.fn<int (*)(const char *)>("get_ntwk_family");
    ASSERT_TRUE(family);
    const std::map<std::string, int> cases = {
        {"192.0.2.1", 2}, {"2001:db8::1", 10}, {"::", 10},     {"localhost", -1},
        {"example.com", -1}, {"", -1}, {"1.2.3.4.5", -1}, {"2001:db8::1%x", -1},
    };
    for (const auto &[text, want] : cases)
        EXPECT_EQ(family(text.c_str()), want) << text;
    EXPECT_EQ(family(nullptr), -1);
}

// Prefix length to netmask: the text read up to its first non-digit (none
// read as 0), 0 to 32 only; a length out of range has no mask.
TEST(TovaskConversions, PrefixLengthToNetmask)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto conv = lib.fn<const char *(*)(yfw_map_ctx, const ondel_yfw_datatree *)>(
        "oc_tunnel_plat_to_vesk_inv_name_conv_prefixlength");
    ASSERT_TRUE(conv);
    const std::map<std::string, const char *> cases = {
        {"0", "0.0.0.0"},          {"1", "128.0.0.0"},   {"24", "255.255.255.0"}, {"31", "255.255.255.254"},
        {"32", "255.255.255.255"}, {" 8", "255.0.0.0"},  {"+16", "255.255.0.0"},  {"33", nullptr},
        {"-1", nullptr},           {"24x", "255.255.255.0"}, {"x", "0.0.0.0"},   {"", "0.0.0.0"},
        {"99999999999999999999", nullptr},
    };
    for (const auto &[text, want] : cases) {
        ondel_yfw_datatree *n = yfw_tree_new("prefix-length", text.c_str(), "urn:x");
        const char *got = conv(nullptr, n);
        if (want)
            EXPECT_STREQ(got, want) << text;
        else
            EXPECT_EQ(got, nullptr) << text;
        yfw_tree_free(n);
    }
    ondel_yfw_datatree *none = yfw_tree_new("prefix-length", nullptr, "urn:x");
    EXPECT_EQ(conv(nullptr, none), nullptr);
    yfw_tree_free(none);
}

}  // namespace
