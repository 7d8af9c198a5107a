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
TEST(TovaskExports, MatchTheNamesOfTheParts)
{
    std::string nm;
    ASSERT_EQ(tessa_test::run_capture({"/usr/bin/nm", "-D", "--defined-only", lib_path()}, &nm), 0);
    std::map<std::string, char> have;
    std::istringstream in(nm);
    for (std::string line; std::getline(in, line);) {
        std::istringstream w(line);
        std::string addr, type, name;
        if (w >> addr >> type >> name)
            have[name] = type[0];
    }
    std::ifstream list(tessa_test::src_path("manageability/yang/framework/mapping/oc-tunnel/test/expected_exports.txt"));
    std::set<std::string> listed;
    size_t required = 0;
    for (std::string line; std::getline(list, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream w(line);
        std::string bind, name;
        w >> bind >> name;
        listed.insert(name);
        auto it = have.find(name);
        if (bind == "-") {
            EXPECT_EQ(it, have.end()) << name << " is a walker inside the library and must not be exported";
            continue;
        }
        required++;
        ASSERT_NE(it, have.end()) << name << " is not exported";
        EXPECT_EQ(it->second, bind[0]) << name;
    }
    EXPECT_GT(required, 500u);
    for (const auto &[name, type] : have)
        EXPECT_TRUE(listed.count(name)) << name << " (" << type << ") is exported but named by no Part";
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

// Prefix length to netmask: 0 to 32 only, digits only; anything else has no mask.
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
        {"-1", nullptr},           {"24x", nullptr},     {"x", nullptr},          {"", nullptr},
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
