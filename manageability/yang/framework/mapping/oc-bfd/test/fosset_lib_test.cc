// libfosset loaded with dlopen: its exports against the names of its
// tables (test data, not the generator's list), the registration records,
// and the request trees no XML request can carry (children claimed
// without an array, nodes without a tag, a missing output tree).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string.h>

#include <string>

#include "tessa_test.h"
#include "ymap_test_support.h"
#include "yfw_request.h"

namespace {

const char *const kOc = "http://openconfig.net/yang/bfd";
const char *const kCfg = "urn:zorvane:yang:Zorvane-Kelvo-Vesk-ip-bfd-cfg";
const char *const kOper = "urn:zorvane:yang:Zorvane-Kelvo-Vesk-ip-bfd-oper";

std::string lib_path() { return tessa_test::bin_path("../lib/libfosset.so"); }

using Walker = zumet (*)(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *);
using Reg = void (*)(yfw_map_reg_mod_t *);

struct Lib {
    void *h = dlopen(lib_path().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ~Lib()
    {
        if (h)
            dlclose(h);
    }
    void *sym(const char *name) { return dlsym(h, name); }
    Walker fn(const char *name) { return (Walker)sym(name); }
};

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

TEST(FossetExports, MatchTheNamesOfTheTables)
{
    size_t required = 0;
    ymap_test::check_exports(lib_path(), "manageability/yang/framework/mapping/oc-bfd/test/expected_exports.txt",
                             &required);
    EXPECT_EQ(required, 334u);
}

// Both records share the OpenConfig side and differ in the native one;
// filling a record twice gives the same record.
TEST(FossetRegistrations, Records)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto cfg = (Reg)lib.sym("yfw_map_reg_ocbfd_cfg");
    auto oper = (Reg)lib.sym("yfw_map_reg_ocbfd_oper");
    ASSERT_TRUE(cfg && oper);
    yfw_map_reg_mod_t a, b, again;
    memset(&a, 0, sizeof a);
    memset(&b, 0, sizeof b);
    cfg(&a);
    oper(&b);
    EXPECT_EQ(a.primary_flag, 1u);
    EXPECT_EQ(a.reg_word_a, 0u);
    EXPECT_EQ(a.reg_check_fn, nullptr);
    EXPECT_EQ(b.primary_flag, 0u);
    EXPECT_EQ(b.reg_word_a, 0u);
    EXPECT_EQ(a.oc_to_native_fn, b.oc_to_native_fn);
    EXPECT_EQ((void *)a.oc_to_native_fn, lib.sym("ymap_ov_oc_bfd_openconfigbfd_lvla_bfd"));
    EXPECT_EQ((void *)a.native_to_oc_fn, lib.sym("ymap_vo_oc_bfd_zorvanekelvoveskipbfdcfg_lvla_bfd"));
    EXPECT_EQ((void *)b.native_to_oc_fn, lib.sym("ymap_vo_oc_bfd_zorvanekelvoveskipbfdoper_lvla_bfd"));
    EXPECT_STREQ(a.oc_ns, kOc);
    EXPECT_STREQ(b.oc_ns, kOc);
    EXPECT_STREQ(a.native_ns, kCfg);
    EXPECT_STREQ(b.native_ns, kOper);
    EXPECT_STREQ(a.description, "OC BFD config tree");
    EXPECT_STREQ(b.description, "OC BFD oper tree");
    EXPECT_STREQ(a.oc_top, "bfd");
    EXPECT_STREQ(b.native_top, "bfd");
    again = a;
    cfg(&again);
    EXPECT_EQ(memcmp(&a, &again, sizeof a), 0);
}

// Children claimed without an array: 0xaaf29e00, nothing written, nothing
// left on the hierarchy, on reads too (the peer list included).
TEST(FossetTrees, ChildrenFlagWithoutArray)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    struct {
        const char *fn, *tag, *ns;
        uint32_t kind;
    } cases[] = {
        {"ymap_ov_oc_bfd_openconfigbfd_lvla_bfd", "bfd", kOc, 1},
        {"ymap_ov_oc_bfd_openconfigbfd_lvla_bfd_peers_peer", "peer", kOc, 10},
        {"ymap_ov_oc_bfd_openconfigbfd_lvla_bfd_microbfdsessions_microbfdsession", "micro-bfd-session", kOc, 0},
        {"ymap_vo_oc_bfd_zorvanekelvoveskipbfdcfg_lvla_bfd", "bfd", kCfg, 10},
        {"ymap_vo_oc_bfd_zorvanekelvoveskipbfdoper_lvla_bfd_ipsinglehopsessiondetails_ipsinglehopsessiondetail",
         "ip-single-hop-session-detail", kOper, 10},
        {"ymap_vo_oc_bfd_zorvanekelvoveskipbfdcfg_augment_lvla_notification", "notification", kCfg, 10},
    };
    for (const auto &c : cases) {
        Walker w = lib.fn(c.fn);
        ASSERT_TRUE(w) << c.fn;
        Req r(c.kind);
        ondel_yfw_datatree *n = yfw_tree_new(c.tag, nullptr, c.ns);
        n->flags |= YFW_NODE_CHILDREN;
        n->child_count = 2;
        EXPECT_EQ(w(r.ctx, n, r.out), YFW_MAP_ERR_NO_CHILDREN) << c.fn;
        EXPECT_EQ(r.written(), 0u) << c.fn;
        EXPECT_EQ(yfw_request_hierarchy_depth(r.ctx), 0) << c.fn;
        n->flags &= (uint8_t)~YFW_NODE_CHILDREN;
        n->child_count = 0;
        yfw_tree_free(n);
    }
}

// The second of three children has no tag: the first is walked, the walk
// ends with 0xaaf29e00 and the third is not visited.
TEST(FossetTrees, ChildWithoutTagEndsTheVisit)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    Req r(10);
    ondel_yfw_datatree *n = yfw_tree_new("status-information", nullptr, kOper);
    yfw_tree_add_child(n, "local-discriminator", "7", kOper);
    yfw_tree_add_child(n, "remote-discriminator", "9", kOper);
    yfw_tree_add_child(n, "to-up-state-count", "3", kOper);
    free(n->children[1].tag);
    n->children[1].tag = nullptr;
    Walker w = lib.fn("ymap_vo_oc_bfd_zorvanekelvoveskipbfdoper_lvla_bfd_ipsinglehopsessiondetail_statusinformation");
    EXPECT_EQ(w(r.ctx, n, r.out), YFW_MAP_ERR_NO_CHILDREN);
    // bfd/interfaces/interface/peers/peer/state/local-discriminator, and no up-transitions.
    EXPECT_EQ(r.written(), 7u);
    EXPECT_EQ(yfw_request_hierarchy_depth(r.ctx), 0);
    yfw_tree_free(n);
}

// Missing node or output tree: 0xaaf2a000 and nothing written, from
// walkers, hooks, dispatchers and callbacks alike; the empty list hooks
// answer 0 whatever they are given.
TEST(FossetTrees, MissingArguments)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    const char *const refused[] = {
        "ymap_ov_oc_bfd_openconfigbfd_lvla_bfd",
        "ymap_ov_oc_bfd_openconfigbfd_lvla_bfd_peers_peer",
        "ymap_ov_oc_bfd_openconfigbfd_leaf_lvla_bfd_config_enablepermemberlink",
        "ymap_ov_oc_bfd_openconfigbfd_leaf_lvla_bfd_config_enabled",
        "ymap_ov_oc_bfd_openconfigbfd_lvla_bfd_interface_config_parse_augments",
        "ymap_oc_bfd_interface_interfacebfd_manual_cb",
        "ymap_oc_bfd_oper_session_state_manual_cb",
        "ymap_vo_oc_bfd_zorvanekelvoveskipbfdcfg_lvla_bfd",
        "ymap_vo_oc_bfd_zorvanekelvoveskipbfdcfg_leaf_lvla_bfd_interface_interfacename",
        "ymap_vo_oc_bfd_zorvanekelvoveskipbfdoper_leaf_lvla_bfd_transmitpacket_demand",
        "ymap_vo_oc_bfd_zorvanekelvoveskipbfdoper_leaf_lvla_bfd_statusinformation_lastfailuretimesec",
        "ymap_vesk_oc_bfd_peer_manual_cb",
        "ymap_vesk_oc_bfd_ip_bfd_oper_state_manual_cb",
    };
    for (const char *name : refused) {
        Walker f = lib.fn(name);
        ASSERT_TRUE(f) << name;
        Req r(1);
        ondel_yfw_datatree *n = yfw_tree_new("bfd", nullptr, kOc);
        EXPECT_EQ(f(r.ctx, n, nullptr), YFW_MAP_ERR_INVALID_ARGS) << name;
        EXPECT_EQ(f(r.ctx, nullptr, r.out), YFW_MAP_ERR_INVALID_ARGS) << name;
        EXPECT_EQ(r.written(), 0u) << name;
        yfw_tree_free(n);
    }
    for (const char *name : {"ymap_ov_oc_bfd_openconfigbfd_list_lvla_bfd_microbfdsessions_microbfdsession",
                             "ymap_vo_oc_bfd_zorvanekelvoveskipbfdoper_list_lvla_bfd_ipsinglehopsessiondetail_ownerinformation"}) {
        Req r(1);
        EXPECT_EQ(lib.fn(name)(r.ctx, nullptr, nullptr), 0) << name;
    }
    // The notification entry given a node without a tag: refused in its own
    // namespace, handed to its dispatcher (which takes it) in another.
    Walker note = lib.fn("ymap_vo_oc_bfd_zorvanekelvoveskipbfdcfg_augment_lvla_notification");
    for (const char *ns : {kCfg, "urn:example:events"}) {
        Req r(10);
        ondel_yfw_datatree *n = yfw_tree_new(nullptr, nullptr, ns);
        EXPECT_EQ(note(r.ctx, n, r.out), ns == kCfg ? YFW_MAP_ERR_NO_CHILDREN : 0) << ns;
        EXPECT_EQ(r.written(), 0u);
        yfw_tree_free(n);
    }
    auto when = (zumet(*)(yfw_map_ctx, const ondel_yfw_datatree *))lib.sym(
        "ymap_ov_oc_bfd_openconfigbfd_cont_lvla_bfd_interface_microbfdsessions_handle_when");
    ASSERT_TRUE(when);
    Req r(1);
    EXPECT_EQ(when(r.ctx, nullptr), 1);
}

}  // namespace
