// libmirrel loaded with dlopen: its exports against the names of its
// tables (test data, not the generator's list), and the request trees no
// XML request can carry (children claimed without an array, nodes without
// a tag, a missing output tree).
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

const char *const kAcl = "urn:ietf:params:xml:ns:yang:zorvane-ietf-interfaces-acl-ext";
const char *const kPf = "urn:zorvane:yang:Zorvane-Kelvo-Vesk-ip-pfilter-cfg";

std::string lib_path() { return tessa_test::bin_path("../lib/libmirrel.so"); }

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

// One request: context, output tree and what the walk left.
struct Req {
    yfw_map_ctx ctx;
    ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
    explicit Req(uint32_t kind) : ctx(yfw_request_new(kind)) {}
    ~Req()
    {
        yfw_tree_free(out);
        yfw_request_free(ctx);
    }
    size_t written() const { return yfw_tree_count(out) - 1; }
};

TEST(MirrelExports, MatchTheNamesOfTheTables)
{
    size_t required = 0;
    ymap_test::check_exports(lib_path(), "manageability/yang/framework/mapping/ip-pfilter/test/expected_exports.txt",
                             &required);
    EXPECT_EQ(required, 80u);
}

// Children claimed without an array: nothing pushed, no hook, 0xaaf29e00.
TEST(MirrelTrees, ChildrenFlagWithoutArray)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    struct {
        const char *entry, *tag, *ns;
    } cases[] = {
        {"ymap_iv_ietf_interfaces_zorvaneietfinterfacesaclext_augment_lvla_interface", "in-acls", kAcl},
        {"ymap_vi_ietf_interfaces_zorvanekelvoveskippfiltercfg_augment_lvla_interface_configuration",
         "ipv6-packet-filter", kPf},
    };
    for (const auto &c : cases) {
        Walker entry = lib.fn(c.entry);
        ASSERT_TRUE(entry) << c.entry;
        Req r(1);
        ondel_yfw_datatree *n = yfw_tree_new(c.tag, nullptr, c.ns);
        n->flags |= YFW_NODE_CHILDREN;
        n->child_count = 2;
        n->children = nullptr;
        EXPECT_EQ(entry(r.ctx, n, r.out), YFW_MAP_ERR_NO_CHILDREN) << c.tag;
        EXPECT_EQ(r.written(), 0u) << c.tag;
        EXPECT_EQ(yfw_request_hierarchy_depth(r.ctx), 0) << c.tag;
        EXPECT_STREQ(yfw_request_error_path(r.ctx), "") << c.tag;
        n->flags &= (uint8_t)~YFW_NODE_CHILDREN;
        n->child_count = 0;
        yfw_tree_free(n);
    }
}

// A child without a tag in second place: the first is walked, the rest
// not, and every container is popped.
TEST(MirrelTrees, ChildWithoutTagEndsTheVisit)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    {
        Walker entry = lib.fn("ymap_iv_ietf_interfaces_zorvaneietfinterfacesaclext_augment_lvla_interface");
        Req r(1);
        ondel_yfw_datatree *n = yfw_tree_new("in-acls", nullptr, kAcl);
        ondel_yfw_datatree *v4 = yfw_tree_add_child(n, "ipv4", nullptr, kAcl);
        yfw_tree_add_child(v4, "acl-name", "a4", kAcl);
        yfw_tree_add_child(n, "ipv6", nullptr, kAcl);
        yfw_tree_add_child(n, "eth", nullptr, kAcl);
        free(n->children[1].tag);
        n->children[1].tag = nullptr;
        EXPECT_EQ(entry(r.ctx, n, r.out), YFW_MAP_ERR_NO_CHILDREN);
        EXPECT_EQ(yfw_request_hierarchy_depth(r.ctx), 0);
        // ipv4-packet-filter/inbound with acl-name-array and is-common-array.
        EXPECT_EQ(r.written(), 6u);
        yfw_tree_free(n);
    }
    {
        Walker entry =
            lib.fn("ymap_vi_ietf_interfaces_zorvanekelvoveskippfiltercfg_augment_lvlc_interface_configuration");
        Req r(1);
        ondel_yfw_datatree *n = yfw_tree_new("ipv4-packet-filter", nullptr, kPf);
        ondel_yfw_datatree *in = yfw_tree_add_child(n, "inbound", nullptr, kPf);
        for (const char *t : {"acl-name-array", "x", "acl-name-array", "name", "acl-name-array"})
            yfw_tree_add_child(in, t, "v", kPf);
        free(in->children[1].tag);
        in->children[1].tag = nullptr;
        EXPECT_EQ(entry(r.ctx, n, r.out), YFW_MAP_ERR_NO_CHILDREN);
        EXPECT_EQ(yfw_request_hierarchy_depth(r.ctx), 0);
        // interfaces/interface/in-acls/ipv4/acl-name, once.
        EXPECT_EQ(r.written(), 5u);
        yfw_tree_free(n);
    }
}

// Missing node, output tree or tag: their refusal codes, nothing written.
TEST(MirrelTrees, MissingArguments)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    const char *entries[] = {
        "ymap_iv_ietf_interfaces_zorvaneietfinterfacesaclext_augment_lvla_interface",
        "ymap_vi_ietf_interfaces_zorvanekelvoveskippfiltercfg_augment_lvla_interface_configuration",
        "ymap_vi_ietf_interfaces_zorvanekelvoveskippfiltercfg_augment_lvlb_interface_configuration",
        "ymap_vi_ietf_interfaces_zorvanekelvoveskippfiltercfg_augment_lvlc_interface_configuration",
        "ymap_iv_ietf_interfaces_zorvaneietfinterfacesaclext_man_leaf_lvla_inacls_ipv4_aclname",
        "ymap_vi_ietf_interfaces_zorvanekelvoveskippfiltercfg_man_leaf_lvla_ipv4packetfilter_inbound_aclnamearray",
        "ymap_iv_ietf_interfaces_zorvaneietfinterfacesaclext_lvla_inacls_eth_parse_augments",
        "ymap_vi_ietf_interfaces_zorvanekelvoveskippfiltercfg_leaf_lvla_ipv4packetfilter_inbound_name",
    };
    for (const char *name : entries) {
        Walker f = lib.fn(name);
        ASSERT_TRUE(f) << name;
        Req r(1);
        ondel_yfw_datatree *n = yfw_tree_new("in-acls", nullptr, kAcl);
        EXPECT_EQ(f(r.ctx, n, nullptr), YFW_MAP_ERR_INVALID_ARGS) << name;
        EXPECT_EQ(f(r.ctx, nullptr, r.out), YFW_MAP_ERR_INVALID_ARGS) << name;
        EXPECT_EQ(r.written(), 0u) << name;
        yfw_tree_free(n);
    }
    for (const char *name : {entries[0], entries[1]}) {
        Req r(0);
        ondel_yfw_datatree *n = yfw_tree_new(nullptr, nullptr, kAcl);
        EXPECT_EQ(lib.fn(name)(r.ctx, n, r.out), YFW_MAP_ERR_NO_CHILDREN) << name;
        EXPECT_EQ(r.written(), 0u) << name;
        yfw_tree_free(n);
    }
}

}  // namespace
