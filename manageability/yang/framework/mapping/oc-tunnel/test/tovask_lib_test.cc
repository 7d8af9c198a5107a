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

// Address families come from numeric text only; a host name is neither,
// and an IPv4 address is its four dotted decimals.
TEST(TovaskConversions, NetworkFamilyIsNumericOnly)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto family = lib.fn<int (*)(const char *)>("get_ntwk_family");
    ASSERT_TRUE(family);
    const std::map<std::string, int> cases = {
        {"192.0.2.1", 2}, {"2001:db8::1", 10}, {"::", 10},     {"localhost", -1},
        {"example.com", -1}, {"", -1}, {"1.2.3.4.5", -1}, {"2001:db8::1%x", -1},
        // Forms the resolver reads but that are not four dotted decimals.
        {"1", -1}, {"127.1", -1}, {"0x7f.0.0.1", -1}, {"010.0.0.1", -1}, {"::ffff:192.0.2.1", 10},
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


using Hook = zumet (*)(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *);
using ContHook = zumet (*)(yfw_map_ctx, const ondel_yfw_datatree *, uint32_t, ondel_yfw_datatree *);

const char *const kTunnelNs = "http://openconfig.net/yang/interfaces/tunnel";

// One request record and an output tree for direct calls of the hooks.
struct Call {
    yfw_map_ctx ctx;
    ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
    explicit Call(uint32_t kind) : ctx(yfw_request_new(kind)) { ctx->debug.level = -1; }
    ~Call()
    {
        yfw_tree_free(out);
        yfw_request_free(ctx);
    }
    std::string error_node() const
    {
        return ctx->request->error_node_name ? ctx->request->error_node_name : "(none)";
    }
};

// The hooks of nodes without a native counterpart, called as the walkers
// call them: a leaf is refused on every request kind with its tag (the
// last refusal's), containers and list entries pass and write nothing, and
// a missing tree is an argument error that names nothing (the default list
// hook tests nothing).
TEST(TovaskHooks, UnmappedNodesAreRefusedOrPassed)
{
    tessa_test::TempRoot root;
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    const char *const leaves[] = {
        "ymap_ov_octunnel_openconfigiftunnel_leaf_lvla_tunnel_config_mode",
        "ymap_ov_octunnel_openconfigiftunnel_leaf_lvlb_tunnel_state_origin",
        "ymap_ov_octunnel_openconfigiftunnel_leaf_lvla_tunnel_state_origin",
        "ymap_ov_octunnel_openconfigiftunnel_duck_map_leaf",
        "ymap_ov_octunnel_openconfigifip_leaf_lvla_ipv4_state_origin",
        "ymap_ov_octunnel_openconfigifip_leaf_lvlb_ipv6_config_virtuallinklocal",
        "ymap_ov_octunnel_openconfigifip_duck_map_leaf",
    };
    for (const char *name : leaves) {
        Hook leaf = lib.fn<Hook>(name);
        ASSERT_TRUE(leaf) << name;
        for (uint32_t kind : {0u, 1u, 8u, 10u}) {
            Call c(kind);
            ondel_yfw_datatree *mode = yfw_tree_new("mode", "1", kTunnelNs);
            ondel_yfw_datatree *config = yfw_tree_new("config", nullptr, kTunnelNs);
            yfw_tree_set_op(mode, 3);
            EXPECT_EQ(leaf(c.ctx, mode, nullptr), YFW_MAP_ERR_INVALID_ARGS) << name;
            EXPECT_EQ(c.error_node(), "(none)") << name;
            EXPECT_EQ(leaf(c.ctx, mode, c.out), YFW_MAP_ERR_UNSUPPORTED) << name << " kind " << kind;
            EXPECT_EQ(c.error_node(), "mode") << name;
            // A default walk hands the container: the container is named.
            EXPECT_EQ(leaf(c.ctx, config, c.out), YFW_MAP_ERR_UNSUPPORTED) << name;
            EXPECT_EQ(c.error_node(), "config") << name;
            EXPECT_EQ(c.out->child_count, 0u) << name;
            yfw_tree_free(mode);
            yfw_tree_free(config);
        }
    }
    const char *const containers[] = {
        "ymap_ov_octunnel_openconfigiftunnel_cont_lvla_tunnel_ipv4_state",
        "ymap_ov_octunnel_openconfigiftunnel_cont_lvlb_tunnel_state_counters",
        "ymap_ov_octunnel_openconfigiftunnel_duck_map_container",
        "ymap_ov_octunnel_openconfigifip_cont_lvla_ipv6_vrrpgroup_config",
        "ymap_ov_octunnel_openconfigifip_duck_map_container",
        // Hooks with bodies of their own that behave as the default.
        "ymap_ov_octunnel_openconfigifip_cont_lvla_ipv4",
        "ymap_ov_octunnel_openconfigifip_cont_lvla_ipv4_addresses",
        "ymap_ov_octunnel_openconfigifip_cont_lvlb_ipv4",
        "ymap_ov_octunnel_openconfigifip_cont_lvlb_ipv4_addresses",
    };
    for (const char *name : containers) {
        ContHook cont = lib.fn<ContHook>(name);
        ASSERT_TRUE(cont) << name;
        Call c(1);
        ondel_yfw_datatree *n = yfw_tree_new("state", nullptr, kTunnelNs);
        EXPECT_EQ(cont(c.ctx, n, 0, nullptr), YFW_MAP_ERR_INVALID_ARGS) << name;
        EXPECT_EQ(cont(c.ctx, n, 0, c.out), 0u) << name;
        EXPECT_EQ(cont(c.ctx, n, 7, c.out), 0u) << name;
        EXPECT_EQ(c.out->child_count, 0u) << name;
        EXPECT_EQ(c.error_node(), "(none)") << name;
        yfw_tree_free(n);
    }
    const char *const lists[] = {
        "ymap_ov_octunnel_openconfigiftunnel_list_lvla_tunnel_addresses_address",
        "ymap_ov_octunnel_openconfigiftunnel_list_lvlb_tunnel_neighbors_neighbor",
        "ymap_ov_octunnel_openconfigifip_list_lvlb_ipv4_vrrp_vrrpgroup",
        "ymap_ov_octunnel_openconfigifip_list_lvla_ipv6_addresses_address",
        "ymap_ov_octunnel_openconfigifip_list_lvlb_ipv6_addresses_address",
    };
    for (const char *name : lists) {
        Hook list = lib.fn<Hook>(name);
        ASSERT_TRUE(list) << name;
        Call c(1);
        EXPECT_EQ(list(c.ctx, nullptr, nullptr), 0u) << name;
        EXPECT_EQ(c.error_node(), "(none)") << name;
    }
}

// The tunnel's and the IP model's dispatchers refuse a foreign node that
// the request adds, naming it, and pass it in a read or a delete.
TEST(TovaskHooks, ForeignDispatchersRefuseOnlyAdds)
{
    tessa_test::TempRoot root;
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    for (const char *name : {"ymap_ov_octunnel_openconfigiftunnel_lvla_interface_parse_augments",
                             "ymap_ov_octunnel_openconfigiftunnel_lvla_tunnel_state_counters_parse_augments",
                             "ymap_ov_octunnel_openconfigiftunnel_lvlb_tunnel_addresses_address_parse_augments",
                             "ymap_ov_octunnel_openconfigifip_lvla_ipv4_addresses_address_parse_augments",
                             "ymap_ov_octunnel_openconfigifip_lvlb_ipv6_state_counters_parse_augments",
                             "ymap_ov_octunnel_openconfigifip_lvlb_subinterface_parse_augments"}) {
        Hook d = lib.fn<Hook>(name);
        ASSERT_TRUE(d) << name;
        struct Row {
            uint32_t kind, op;
            zumet want;
        };
        for (const Row &r : {Row{1, 0, YFW_MAP_ERR_AUGMENT}, Row{1, 2, YFW_MAP_ERR_AUGMENT}, Row{1, 3, 0},
                             Row{1, 4, 0}, Row{0, 0, 0}, Row{10, 0, 0}}) {
            Call c(r.kind);
            ondel_yfw_datatree *n = yfw_tree_new("other", nullptr, "urn:example:other");
            yfw_tree_set_op(n, r.op);
            EXPECT_EQ(d(c.ctx, n, nullptr), YFW_MAP_ERR_INVALID_ARGS) << name;
            EXPECT_EQ(d(c.ctx, n, c.out), r.want) << name << " kind " << r.kind << " op " << r.op;
            EXPECT_EQ(c.error_node(), r.want ? "other" : "(none)") << name;
            yfw_tree_free(n);
        }
    }
}


// A native reply node without a tag ends the walk with 0xaaf29e00: the
// leaves before it are written, those after it are not, and the node
// hierarchy is left as it was.
TEST(TovaskNativeWalk, TaglessChildEndsTheWalk)
{
    tessa_test::TempRoot root;
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto walk = lib.fn<Hook>("ymap_vo_octunnel_zorvanekelvovesktunnelipmaoper_lvla_tunnelipma");
    ASSERT_TRUE(walk);
    const char *ns = yfw_map_native_ns("Zorvane-Kelvo-Vesk-tunnel-ip-ma-oper");
    ondel_yfw_datatree *top = yfw_tree_new("tunnel-ip-ma", nullptr, ns);
    ondel_yfw_datatree *ids = yfw_tree_add_child(yfw_tree_add_child(top, "database", nullptr, ns), "tunnel-ids", nullptr, ns);
    ondel_yfw_datatree *id = yfw_tree_add_child(ids, "tunnel-id", nullptr, ns);
    yfw_tree_add_child(id, "tid", "5", ns);
    ondel_yfw_datatree *idb = yfw_tree_add_child(id, "idb-array", nullptr, ns);
    yfw_tree_add_child(idb, "ttl", "255", ns);
    yfw_tree_add_child(idb, nullptr, "x", ns);
    yfw_tree_add_child(idb, "key", "7", ns);
    for (uint32_t kind : {10u, 0u}) {
        Call c(kind);
        const zumet want = kind == 10 ? YFW_MAP_ERR_NO_CHILDREN : 0u;
        EXPECT_EQ(walk(c.ctx, top, c.out), want) << kind;
        ondel_yfw_datatree *found = nullptr;
        EXPECT_EQ(yfw_map_datatree_get_subtree(c.out, &found, "ttl", "255", 0) == 0, kind == 10) << kind;
        EXPECT_NE(yfw_map_datatree_get_subtree(c.out, &found, "gre-key", "7", 0), 0u) << kind;
        EXPECT_EQ(yfw_request_hierarchy_depth(c.ctx), 0) << kind;
    }
    yfw_tree_free(top);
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
