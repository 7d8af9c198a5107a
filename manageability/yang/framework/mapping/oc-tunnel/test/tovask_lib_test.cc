// libtovask loaded with dlopen: its exports against the names its callers
// use (test data, not the generator's list), and the conversions that
// take text from outside.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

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

// What no XML request can carry, through the subinterface ipv4 entry: a
// child without a tag ends its container's or list entry's dispatch with
// 0xaaf29e00 and the children after it are not walked; a node claiming
// children it has no array for is refused before it is marked. The node
// hierarchy is left as it was either way.
TEST(TovaskIpModel, TaglessChildAndMissingChildArray)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    using Walker = zumet (*)(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *);
    auto entry = lib.fn<Walker>("ymap_ov_octunnel_openconfigifip_augment_lvla_subinterface");
    ASSERT_TRUE(entry);
    const char *ns = "http://openconfig.net/yang/interfaces/ip";
    auto untag = [](ondel_yfw_datatree *n) {
        free(n->tag);
        n->tag = nullptr;
    };
    for (uint32_t kind : {0u, 1u, 10u}) {
        // ipv4/addresses: a tagless child, then an address entry.
        ondel_yfw_datatree *ipv4 = yfw_tree_new("ipv4", nullptr, ns);
        ondel_yfw_datatree *addrs = yfw_tree_add_child(ipv4, "addresses", nullptr, ns);
        untag(yfw_tree_add_child(addrs, "x", nullptr, ns));
        ondel_yfw_datatree *addr = yfw_tree_add_child(addrs, "address", nullptr, ns);
        yfw_tree_add_child(addr, "ip", "10.0.0.1", ns);
        yfw_map_ctx ctx = yfw_request_new(kind);
        ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
        EXPECT_EQ(entry(ctx, ipv4, out), YFW_MAP_ERR_NO_CHILDREN) << kind;
        EXPECT_EQ(addrs->map_status, (uint32_t)YFW_MAP_MAPPED_CONTAINER) << kind;
        EXPECT_EQ(addrs->children[1].map_status, 0u) << kind;
        EXPECT_EQ(yfw_request_hierarchy_depth(ctx), 0) << kind;
        EXPECT_EQ(yfw_tree_count(out), 1u) << kind;
        yfw_tree_free(out);
        yfw_request_free(ctx);
        yfw_tree_free(ipv4);
    }
    for (uint32_t kind : {0u, 1u, 10u}) {
        // An address entry whose first child has no tag.
        ondel_yfw_datatree *ipv4 = yfw_tree_new("ipv4", nullptr, ns);
        ondel_yfw_datatree *addr =
            yfw_tree_add_child(yfw_tree_add_child(ipv4, "addresses", nullptr, ns), "address", nullptr, ns);
        untag(yfw_tree_add_child(addr, "x", nullptr, ns));
        yfw_tree_add_child(addr, "config", nullptr, ns);
        yfw_map_ctx ctx = yfw_request_new(kind);
        ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
        zumet s = entry(ctx, ipv4, out);
        // An edit's key count sees no key first.
        EXPECT_EQ(s, kind == 1 ? YFW_MAP_ERR_LIST_KEY : YFW_MAP_ERR_NO_CHILDREN) << kind;
        EXPECT_EQ(addr->children[1].map_status, 0u) << kind;
        EXPECT_EQ(yfw_request_hierarchy_depth(ctx), 0) << kind;
        yfw_tree_free(out);
        yfw_request_free(ctx);
        yfw_tree_free(ipv4);
    }
    for (const char *claimer : {"addresses", "address"}) {
        // A container, then a list entry, claiming children without an array.
        ondel_yfw_datatree *ipv4 = yfw_tree_new("ipv4", nullptr, ns);
        ondel_yfw_datatree *n = yfw_tree_add_child(ipv4, "addresses", nullptr, ns);
        if (std::string(claimer) == "address")
            n = yfw_tree_add_child(n, "address", nullptr, ns);
        n->flags |= YFW_NODE_CHILDREN;
        n->children = nullptr;
        n->child_count = 2;
        yfw_map_ctx ctx = yfw_request_new(YFW_MAP_REQ_GET);
        ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
        EXPECT_EQ(entry(ctx, ipv4, out), YFW_MAP_ERR_NO_CHILDREN) << claimer;
        EXPECT_EQ(n->map_status, 0u) << claimer;
        EXPECT_EQ(yfw_request_hierarchy_depth(ctx), 0) << claimer;
        n->flags &= (uint8_t)~YFW_NODE_CHILDREN;
        n->child_count = 0;
        yfw_tree_free(out);
        yfw_request_free(ctx);
        yfw_tree_free(ipv4);
    }
}

}  // namespace
