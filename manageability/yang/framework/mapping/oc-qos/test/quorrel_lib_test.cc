// libquorrel loaded with dlopen: its exports against the names of the
// mapping's tables (test data), and the three registration records with
// and without the data store and its client library's marker.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "dravo.h"
#include "dravo_testsupport.h"
#include "tessa_test.h"
#include "ymap_test_support.h"
#include "yfw_request.h"

namespace {

const char *const kOc = "http://openconfig.net/yang/qos";

std::string lib_path() { return tessa_test::bin_path("../lib/libquorrel.so"); }

using Reg = void (*)(yfw_map_reg_mod_t *);

// A fresh copy of the library: its remembered library test and handles
// start unset. The copy stays mapped (the data-store client's thread
// lives in it).
struct Lib {
    void *h = nullptr;
    explicit Lib(const tessa_test::TempRoot &root, const char *name)
    {
        std::string copy = root.path() + "/" + name + ".so";
        std::string ignored;
        if (tessa_test::run_capture({"/bin/cp", lib_path(), copy}, &ignored) == 0)
            h = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    }
    void *sym(const char *n) { return h ? dlsym(h, n) : nullptr; }
    yfw_map_reg_mod_t reg(const char *fn)
    {
        yfw_map_reg_mod_t r;
        memset(&r, 0, sizeof r);
        if (auto f = (Reg)sym(fn))
            f(&r);
        return r;
    }
    dravo_conn_t handle(const char *n) { return *(dravo_conn_t *)sym(n); }
};

bool zero(const yfw_map_reg_mod_t &r)
{
    yfw_map_reg_mod_t z;
    memset(&z, 0, sizeof z);
    return memcmp(&r, &z, sizeof r) == 0;
}

TEST(QuorrelExports, MatchTheNamesOfTheTables)
{
    size_t required = 0;
    ymap_test::check_exports(lib_path(), "manageability/yang/framework/mapping/oc-qos/test/expected_exports.txt",
                             &required);
    EXPECT_EQ(required, 641u);
}

// With the data store up: the three records of the table, both handles bound.
TEST(QuorrelRegistrations, Records)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    Lib lib(root, "records");
    ASSERT_TRUE(lib.h) << dlerror();
    yfw_map_reg_mod_t cfg = lib.reg("yfw_map_reg_ocqos_cfg");
    yfw_map_reg_mod_t apply = lib.reg("yfw_map_reg_ocqos_apply");
    yfw_map_reg_mod_t oper = lib.reg("yfw_map_reg_ocqos_oper");
    const struct {
        const yfw_map_reg_mod_t *r;
        const char *desc, *ns, *top, *vo;
        uint32_t primary;
    } want[] = {
        {&cfg, "policymgr config tree", "urn:zorvane:yang:Zorvane-Kelvo-Vesk-infra-policymgr-cfg", "policy-manager",
         "ymap_vo_oc_qos_zorvanekelvoveskinfrapolicymgrcfg_lvla_policymanager", 1},
        {&apply, "IFMGR QOS config tree", "urn:zorvane:yang:Zorvane-Kelvo-Vesk-ifmgr-cfg", "interface-configurations",
         "ymap_vo_oc_qos_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations", 0},
        {&oper, "QOS MA stats tree", "urn:zorvane:yang:Zorvane-Kelvo-Vesk-PRIVATE-oc-qos-oper", "oc-qos",
         "ymap_vo_oc_qos_zorvanekelvoveskprivateocqosoper_lvla_ocqos", 0},
    };
    for (const auto &w : want) {
        EXPECT_STREQ(w.r->description, w.desc);
        EXPECT_STREQ(w.r->native_ns, w.ns);
        EXPECT_STREQ(w.r->oc_ns, kOc);
        EXPECT_STREQ(w.r->native_top, w.top);
        EXPECT_STREQ(w.r->oc_top, "qos");
        EXPECT_EQ((void *)w.r->oc_to_native_fn, lib.sym("ymap_ov_oc_qos_openconfigqos_lvla_qos")) << w.desc;
        EXPECT_EQ((void *)w.r->native_to_oc_fn, lib.sym(w.vo)) << w.desc;
        EXPECT_EQ(w.r->reg_word_a, 0u) << w.desc;
        EXPECT_EQ(w.r->primary_flag, w.primary) << w.desc;
        EXPECT_EQ(w.r->reg_check_fn, nullptr) << w.desc;
    }
    ASSERT_NE(lib.handle("ocqos_policymgr_dravo_connid"), nullptr);
    ASSERT_NE(lib.handle("ocqos_cfg_dravo_connid"), nullptr);
    EXPECT_STREQ(dravo_conn_root(lib.handle("ocqos_policymgr_dravo_connid")), "/cfg/gl/policymgr/");
    EXPECT_STREQ(dravo_conn_root(lib.handle("ocqos_cfg_dravo_connid")), "/cfg/if/act/");
}

// Without the client library's marker the two binding records stay as given
// and nothing is bound; the statistics record is filled all the same. The
// marker back, a later call binds.
TEST(QuorrelRegistrations, MarkerAbsentThenBack)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    const std::string marker = root.host(DRAVO_LIB_PATH);
    ASSERT_EQ(unlink(marker.c_str()), 0);
    Lib lib(root, "marker");
    ASSERT_TRUE(lib.h) << dlerror();
    EXPECT_TRUE(zero(lib.reg("yfw_map_reg_ocqos_cfg")));
    EXPECT_TRUE(zero(lib.reg("yfw_map_reg_ocqos_apply")));
    EXPECT_STREQ(lib.reg("yfw_map_reg_ocqos_oper").description, "QOS MA stats tree");
    EXPECT_EQ(lib.handle("ocqos_policymgr_dravo_connid"), nullptr);
    EXPECT_EQ(lib.handle("ocqos_cfg_dravo_connid"), nullptr);
    std::string ignored;
    ASSERT_EQ(tessa_test::run_capture({"/usr/bin/touch", marker}, &ignored), 0);
    yfw_map_reg_mod_t cfg = lib.reg("yfw_map_reg_ocqos_cfg");
    EXPECT_STREQ(cfg.description, "policymgr config tree");
    EXPECT_EQ(cfg.primary_flag, 1u);
    EXPECT_NE(lib.handle("ocqos_policymgr_dravo_connid"), nullptr);
}

// A failed bind leaves the cfg record empty; the apply registration after
// it takes the remembered library test (the marker is gone by then) and
// binds its own prefix.
TEST(QuorrelRegistrations, FailedBindThenApply)
{
    tessa_test::TempRoot root;
    const std::string marker = root.host(DRAVO_LIB_PATH);
    std::string ignored;
    ASSERT_EQ(tessa_test::run_capture({"/bin/mkdir", "-p", marker.substr(0, marker.rfind('/'))}, &ignored), 0);
    ASSERT_EQ(tessa_test::run_capture({"/usr/bin/touch", marker}, &ignored), 0);
    Lib lib(root, "failed");
    ASSERT_TRUE(lib.h) << dlerror();
    // No broker yet: the bind fails.
    EXPECT_TRUE(zero(lib.reg("yfw_map_reg_ocqos_cfg")));
    EXPECT_EQ(lib.handle("ocqos_policymgr_dravo_connid"), nullptr);
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    ASSERT_EQ(unlink(marker.c_str()), 0);
    yfw_map_reg_mod_t apply = lib.reg("yfw_map_reg_ocqos_apply");
    EXPECT_STREQ(apply.description, "IFMGR QOS config tree");
    ASSERT_NE(lib.handle("ocqos_cfg_dravo_connid"), nullptr);
    EXPECT_STREQ(dravo_conn_root(lib.handle("ocqos_cfg_dravo_connid")), "/cfg/if/act/");
    EXPECT_EQ(lib.handle("ocqos_policymgr_dravo_connid"), nullptr);
}

}  // namespace

namespace {

using Walker = zumet (*)(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *);

const char *const kPmgr = "urn:zorvane:yang:Zorvane-Kelvo-Vesk-infra-policymgr-cfg";
const char *const kIfmgr = "urn:zorvane:yang:Zorvane-Kelvo-Vesk-ifmgr-cfg";
const char *const kQosma = "urn:zorvane:yang:Zorvane-Kelvo-Vesk-qos-ma-cfg";
const char *const kOper = "urn:zorvane:yang:Zorvane-Kelvo-Vesk-PRIVATE-oc-qos-oper";

void *symbol(const char *name)
{
    static void *h = dlopen(lib_path().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    return h ? dlsym(h, name) : nullptr;
}

Walker walker(const char *name) { return (Walker)symbol(name); }

// A container hook: the walker's arguments and the node's child count.
using Cont = zumet (*)(yfw_map_ctx, const ondel_yfw_datatree *, unsigned int, ondel_yfw_datatree *);
Cont cont_hook(const char *name) { return (Cont)symbol(name); }

// A request whose debug log (every level) is kept for the test to read.
struct Req {
    yfw_map_ctx ctx;
    ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
    FILE *log = tmpfile();
    ovra_log_filter *filter = ovra_log_filter_new(log);
    explicit Req(uint32_t kind) : ctx(yfw_request_new(kind))
    {
        ctx->debug.level = 3;
        ctx->err_filter = filter;
        ctx->trc_filter = filter;
    }
    ~Req()
    {
        yfw_tree_free(out);
        yfw_request_free(ctx);
        ovra_log_filter_free(filter);
        fclose(log);
    }
    size_t written() const { return yfw_tree_count(out) - 1; }
    std::string lines()
    {
        fflush(log);
        rewind(log);
        std::string s;
        char buf[512];
        while (fgets(buf, sizeof buf, log))
            s += buf;
        // One line per call, the context's address left out.
        std::string t;
        for (size_t i = 0; i < s.size();) {
            size_t c = s.find(",", i), e = s.find('\n', i);
            if (e == std::string::npos)
                break;
            t += s.substr(i, 5) + (c < e ? s.substr(c + 1, e - c) : "\n");
            i = e + 1;
        }
        return t;
    }
};

size_t count(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t i = s.find(what); i != std::string::npos; i = s.find(what, i + 1))
        n++;
    return n;
}

// Children claimed without an array: the subtree error, End, 0xaaf29e00,
// no hook; the qos-ma dispatcher writes End on that way out only.
TEST(QuorrelNative, ChildrenFlagWithoutArray)
{
    const struct {
        const char *fn, *tag, *ns;
    } cases[] = {
        {"ymap_vo_oc_qos_zorvanekelvoveskinfrapolicymgrcfg_lvla_policymanager", "policy-manager", kPmgr},
        {"ymap_vo_oc_qos_zorvanekelvoveskinfrapolicymgrcfg_lvla_policymanager_policymaps_policymap", "policy-map", kPmgr},
        {"ymap_vo_oc_qos_zorvanekelvoveskqosmacfg_augment_lvla_interface_configuration", "qos", kQosma},
    };
    for (const auto &c : cases) {
        Walker w = walker(c.fn);
        ASSERT_TRUE(w) << c.fn;
        Req r(10);
        ondel_yfw_datatree *n = yfw_tree_new(c.tag, nullptr, c.ns);
        n->flags |= YFW_NODE_CHILDREN;
        n->child_count = 3;
        EXPECT_EQ(w(r.ctx, n, r.out), YFW_MAP_ERR_NO_CHILDREN) << c.fn;
        EXPECT_EQ(r.lines(), "TRC: Start\nERR: Failed to get subtrees!\nTRC: End\n") << c.fn;
        EXPECT_EQ(yfw_request_hierarchy_depth(r.ctx), 0) << c.fn;
        n->flags &= (uint8_t)~YFW_NODE_CHILDREN;
        n->child_count = 0;
        yfw_tree_free(n);
    }
}

// The dispatcher answers a node without tag, and a dispatched node, with no
// End line of its own.
TEST(QuorrelNative, DispatcherEndsOnlyAfterSubtrees)
{
    Walker w = walker("ymap_vo_oc_qos_zorvanekelvoveskqosmacfg_augment_lvla_interface_configuration");
    ASSERT_TRUE(w);
    {
        Req r(10);
        ondel_yfw_datatree *n = yfw_tree_new(nullptr, nullptr, kQosma);
        EXPECT_EQ(w(r.ctx, n, r.out), YFW_MAP_ERR_NO_CHILDREN);
        EXPECT_EQ(r.lines(), "TRC: Start\nERR: Tag name is not available!\n");
        yfw_tree_free(n);
    }
    {
        Req r(10);
        ondel_yfw_datatree *n = yfw_tree_new("qos", nullptr, kQosma);
        EXPECT_EQ(w(r.ctx, n, r.out), 0u);
        std::string l = r.lines();
        // The qos walker's Start, its hook's Start, the walker's End; none for the dispatcher.
        EXPECT_EQ(l, "TRC: Start\nTRC: Processing tag 'qos'\nTRC: Start\nTRC: Start\nTRC: End\n") << l;
        yfw_tree_free(n);
    }
    {
        Req r(10);
        ondel_yfw_datatree *n = yfw_tree_new("policer", nullptr, kQosma);
        EXPECT_EQ(w(r.ctx, n, r.out), 0u);
        EXPECT_EQ(r.lines(), "TRC: Start\nTRC: Processing tag 'policer'\nTRC: Unsupported tag `policer`. Ignoring.\n");
        yfw_tree_free(n);
    }
}

// The third of five children without a tag: the fourth and fifth are not
// visited, 0xaaf29e00, End still written, nothing left on the hierarchy.
TEST(QuorrelNative, UntaggedChildEndsTheWalk)
{
    Walker w = walker("ymap_vo_oc_qos_zorvanekelvoveskinfrapolicymgrcfg_lvla_policymanager");
    ASSERT_TRUE(w);
    Req r(0);
    ondel_yfw_datatree *n = yfw_tree_new("policy-manager", nullptr, kPmgr);
    const char *tags[] = {"class-maps", "policy-maps", "x", "class-maps", "policy-maps"};
    for (const char *t : tags)
        yfw_tree_add_child(n, t, nullptr, kPmgr);
    char *saved = n->children[2].tag;
    n->children[2].tag = nullptr;
    EXPECT_EQ(w(r.ctx, n, r.out), YFW_MAP_ERR_NO_CHILDREN);
    std::string l = r.lines();
    // Root and two containers, each walker and hook once.
    EXPECT_EQ(count(l, "TRC: Start\n"), 6u) << l;
    EXPECT_EQ(count(l, "ERR: Tag name is not available!\n"), 1u) << l;
    EXPECT_EQ(l.substr(l.size() - 9), "TRC: End\n");
    EXPECT_EQ(yfw_request_hierarchy_depth(r.ctx), 0);
    n->children[2].tag = saved;
    yfw_tree_free(n);
}

// The leaf the error path names: traced, 0x100 set in the replace flags,
// and its hook still called.
TEST(QuorrelNative, ErrorPathLeaf)
{
    Walker w = walker("ymap_vo_oc_qos_zorvanekelvoveskinfrapolicymgrcfg_lvla_policymanager_set_dscp");
    ASSERT_TRUE(w);
    Req r(10);
    ondel_yfw_datatree *n = yfw_tree_new("dscp", "46", kPmgr);
    n->flags2 |= YFW_NODE2_XPATH;
    n->node_marker = YFW_NODE_MARKER_ERROR;
    EXPECT_EQ(w(r.ctx, n, r.out), 0u);
    EXPECT_TRUE(r.ctx->request->replace_flags & YFW_MAP_REPLACE_ERROR_NODE);
    EXPECT_NE(r.lines().find("TRC: got xpath error node \n"), std::string::npos);
    EXPECT_EQ(r.written(), 9u) << "the set-dscp leaf and the nodes above it";
    yfw_tree_free(n);
}

// Statistics are written on a get only; every other kind ends at the top
// with the qos child ignored.
TEST(QuorrelNative, StatisticsOnGetOnly)
{
    Walker w = walker("ymap_vo_oc_qos_zorvanekelvoveskprivateocqosoper_lvla_ocqos");
    ASSERT_TRUE(w);
    for (uint32_t kind : {0u, 1u, 8u, 10u}) {
        Req r(kind);
        ondel_yfw_datatree *n = yfw_tree_new("oc-qos", nullptr, kOper);
        ondel_yfw_datatree *i = yfw_tree_add_child(
            yfw_tree_add_child(yfw_tree_add_child(n, "qos", nullptr, kOper), "interfaces", nullptr, kOper), "interface",
            nullptr, kOper);
        yfw_tree_add_child(i, "interface-id", "Gi0/0/0/1", kOper);
        EXPECT_EQ(w(r.ctx, n, r.out), 0u) << kind;
        std::string l = r.lines();
        if (kind == 10) {
            EXPECT_GT(r.written(), 0u);
            EXPECT_EQ(count(l, "Ignoring"), 0u) << l;
        } else {
            EXPECT_EQ(r.written(), 0u) << kind;
            EXPECT_EQ(count(l, "TRC: Unsupported tag `qos`. Ignoring.\n"), 1u) << kind << l;
        }
        yfw_tree_free(n);
    }
}

// An edit or copy reaching the interface entry's hand-off leaves the qos
// child alone; a read walks it to the service-policy translation.
TEST(QuorrelNative, HandOffWalksQosOnReadsOnly)
{
    Walker w = walker("ymap_vo_oc_qos_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations");
    ASSERT_TRUE(w);
    for (uint32_t kind : {1u, 8u, 0u, 10u}) {
        Req r(kind);
        ondel_yfw_datatree *n = yfw_tree_new("interface-configurations", nullptr, kIfmgr);
        ondel_yfw_datatree *e = yfw_tree_add_child(n, "interface-configuration", nullptr, kIfmgr);
        yfw_tree_add_child(e, "interface-name", "Gi0/0/0/1", kIfmgr);
        ondel_yfw_datatree *sp = yfw_tree_add_child(
            yfw_tree_add_child(yfw_tree_add_child(e, "qos", nullptr, kQosma), "output", nullptr, kQosma),
            "service-policy", nullptr, kQosma);
        yfw_tree_add_child(sp, "service-policy-name", "S1", kQosma);
        EXPECT_EQ(w(r.ctx, n, r.out), 0u) << kind;
        std::string l = r.lines();
        const size_t want = (kind == 0 || kind == 10) ? 1 : 0;
        // Reached, the translation reads the policy map, which no data store holds here.
        EXPECT_EQ(count(l, "Error retrieving policy-map 'S1' info."), want) << kind << l;
        EXPECT_EQ(count(l, "Processing tag 'qos'"), 2 * want) << kind << l;
        EXPECT_EQ(yfw_request_hierarchy_depth(r.ctx), 0);
        yfw_tree_free(n);
    }
}

// An edit reaching the policy-manager registration is walked as a get:
// each class map and rule goes whole to the translation, the policy map's
// own hooks run once, and nothing is written; the same tree read writes
// the queue of the class map.
TEST(QuorrelNative, PolicyManagerEditWalkedLikeAGet)
{
    Walker w = walker("ymap_vo_oc_qos_zorvanekelvoveskinfrapolicymgrcfg_lvla_policymanager");
    ASSERT_TRUE(w);
    for (uint32_t kind : {1u, 0u}) {
        Req r(kind);
        ondel_yfw_datatree *n = yfw_tree_new("policy-manager", nullptr, kPmgr);
        ondel_yfw_datatree *cm = yfw_tree_add_child(yfw_tree_add_child(n, "class-maps", nullptr, kPmgr),
                                                    "class-map", nullptr, kPmgr);
        yfw_tree_add_child(cm, "type", "qos", kPmgr);
        yfw_tree_add_child(cm, "name", "oc_queue_Q1", kPmgr);
        yfw_tree_add_child(yfw_tree_add_child(cm, "match", nullptr, kPmgr), "traffic-class", "7", kPmgr);
        ondel_yfw_datatree *pm = yfw_tree_add_child(yfw_tree_add_child(n, "policy-maps", nullptr, kPmgr),
                                                    "policy-map", nullptr, kPmgr);
        yfw_tree_add_child(pm, "type", "qos", kPmgr);
        yfw_tree_add_child(pm, "name", "C1", kPmgr);
        ondel_yfw_datatree *rule = yfw_tree_add_child(pm, "policy-map-rule", nullptr, kPmgr);
        yfw_tree_add_child(rule, "class-name", "class-default", kPmgr);
        yfw_tree_add_child(yfw_tree_add_child(rule, "set", nullptr, kPmgr), "dscp", "46", kPmgr);
        EXPECT_EQ(w(r.ctx, n, r.out), 0u) << kind;
        // Read: qos, queues, queue Q1 with its name and config name.
        EXPECT_EQ(r.written(), kind == 1 ? 0u : 6u) << kind;
        std::string l = r.lines();
        EXPECT_EQ(count(l, "TRC: Unsupported tag `type`. Ignoring.\n"), 1u) << l;
        EXPECT_EQ(yfw_request_hierarchy_depth(r.ctx), 0);
        yfw_tree_free(n);
    }
}

// The stub list hooks of the input queues and output terms answer 0 to
// anything, without a line; a delegating list hook refuses a missing node.
TEST(QuorrelHooks, StubListHooksTakeAnything)
{
    for (const char *h : {"ymap_ov_oc_qos_openconfigqos_list_lvla_qos_queues_queue",
                          "ymap_ov_oc_qos_openconfigqos_list_lvlb_qos_terms_term"}) {
        Walker hook = walker(h);
        ASSERT_TRUE(hook) << h;
        Req r(1);
        EXPECT_EQ(hook(r.ctx, nullptr, nullptr), 0u) << h;
        EXPECT_EQ(r.lines(), "") << h;
    }
    Walker intf = walker("ymap_ov_oc_qos_openconfigqos_list_lvla_qos_interfaces_interface");
    ASSERT_TRUE(intf);
    Req r(1);
    EXPECT_EQ(intf(r.ctx, nullptr, r.out), YFW_MAP_ERR_INVALID_ARGS);
    EXPECT_EQ(r.lines(), "TRC: Start\nERR: Invalid arguments passed!\n");
}

// Every native-side hook refuses a missing source node or output tree
// with the argument error; given both it answers its callback's status:
// the stub callbacks 0 with nothing written, the interface entry without
// a qos child 0xaaf2f600.
TEST(QuorrelHooks, NativeHooksCheckTheirTrees)
{
    struct Row {
        const char *hook, *tag, *ns;
        zumet given;  // with both trees; ~0u: not called with them
    };
    const char *const p = "ymap_vo_oc_qos_zorvanekelvoveskinfrapolicymgrcfg_";
    const Row rows[] = {
        {"ymap_vo_oc_qos_zorvanekelvoveskqosmacfg_leaf_lvla_qos_servicepolicy_servicepolicyname", "service-policy-name",
         kQosma, ~0u},
        {"ymap_vo_oc_qos_zorvanekelvoveskqosmacfg_leaf_lvlb_qos_servicepolicy_servicepolicyname", "service-policy-name",
         kQosma, ~0u},
        {"ymap_vo_oc_qos_zorvanekelvoveskifmgrcfg_list_lvla_interfaceconfigurations_interfaceconfiguration",
         "interface-configuration", kIfmgr, YFW_MAP_HANDLED},
        {"ymap_vo_oc_qos_zorvanekelvoveskifmgrcfg_leaf_lvla_interfaceconfigurations_interfaceconfiguration_interfacename",
         "interface-name", kIfmgr, ~0u},
        {"list_lvla_policymanager_classmaps_classmap", "class-map", kPmgr, ~0u},
        {"leaf_lvla_policymanager_classmap_name", "name", kPmgr, 0},
        {"list_lvla_policymanager_policymaps_policymap", "policy-map", kPmgr, 0},
        {"leaf_lvla_policymanager_policymap_name", "name", kPmgr, 0},
        {"list_lvla_policymanager_policymap_policymaprule", "policy-map-rule", kPmgr, ~0u},
        {"leaf_lvla_policymanager_policymaprule_classname", "class-name", kPmgr, 0},
        {"leaf_lvla_policymanager_policymaprule_prioritylevel", "priority-level", kPmgr, 0},
        {"leaf_lvla_policymanager_policymaprule_ecnred", "ecn-red", kPmgr, 0},
        {"leaf_lvla_policymanager_randomdetect_probability", "probability", kPmgr, 0},
        {"leaf_lvla_policymanager_set_trafficclass", "traffic-class", kPmgr, 0},
        {"ymap_vo_oc_qos_zorvanekelvoveskprivateocqosoper_list_lvla_ocqos_outputqueues_outputqueue", "output-queue",
         kOper, ~0u},
    };
    for (const Row &row : rows) {
        std::string name = strncmp(row.hook, "ymap_", 5) == 0 ? row.hook : std::string(p) + row.hook;
        Walker hook = walker(name.c_str());
        ASSERT_TRUE(hook) << name;
        ondel_yfw_datatree *n = yfw_tree_new(row.tag, nullptr, row.ns);
        for (int missing = 0; missing < 2; missing++) {
            Req r(1);
            EXPECT_EQ(hook(r.ctx, missing ? n : nullptr, missing ? nullptr : r.out), YFW_MAP_ERR_INVALID_ARGS) << name;
            EXPECT_EQ(count(r.lines(), "ERR: Invalid arguments passed!\n"), 1u) << name;
        }
        if (row.given != ~0u) {
            Req r(1);
            EXPECT_EQ(hook(r.ctx, n, r.out), row.given) << name;
            EXPECT_EQ(r.written(), 0u) << name;
        }
        yfw_tree_free(n);
    }
}

// The container hooks that write nothing still check their trees: a
// missing one is the argument error, both given answer 0 after Start.
TEST(QuorrelHooks, SilentContainerHooksCheckTheirTrees)
{
    const char *const tails[] = {"lvlc_qos_classifier_config", "lvlc_qos_classifier_terms", "lvla_qos_term_config", "lvla_qos_term_conditions", "lvla_qos_conditions_ipv4", "lvla_qos_ipv4_config", "lvla_qos_conditions_ipv6", "lvla_qos_ipv6_config", "lvla_qos_conditions_mpls", "lvla_qos_mpls_config", "lvla_qos_term_actions", "lvla_qos_actions_config", "lvla_qos_actions_remark", "lvla_qos_remark_config", "lvla_qos_forwardinggroup_config", "lvlc_qos_queue_config", "lvlc_qos_schedulerpolicy_config", "lvla_qos_schedulerpolicy_schedulers", "lvla_qos_scheduler_config", "lvla_qos_scheduler_inputs", "lvla_qos_input_config", "lvla_qos_queuemanagementprofile_config"};
    for (const char *t : tails) {
        std::string name = std::string("ymap_ov_oc_qos_openconfigqos_cont_") + t;
        auto hook = cont_hook(name.c_str());
        ASSERT_TRUE(hook) << name;
        ondel_yfw_datatree *n = yfw_tree_new("config", nullptr, kOc);
        {
            Req r(1);
            EXPECT_EQ(hook(r.ctx, nullptr, 0, r.out), YFW_MAP_ERR_INVALID_ARGS) << name;
            EXPECT_EQ(hook(r.ctx, n, 0, nullptr), YFW_MAP_ERR_INVALID_ARGS) << name;
            EXPECT_EQ(count(r.lines(), "ERR: Invalid arguments passed!\n"), 2u) << name;
        }
        for (uint32_t kind : {1u, 0u}) {
            Req r(kind);
            EXPECT_EQ(hook(r.ctx, n, 3, r.out), 0u) << name;
            EXPECT_EQ(r.lines().rfind("TRC: Start\n", 0), 0u) << name;
            EXPECT_EQ(count(r.lines(), "ERR:"), 0u) << name;
            EXPECT_EQ(r.written(), 0u) << name;
        }
        yfw_tree_free(n);
    }
}

// A hook called without a context stops at its assertion, which names the
// hook by its type: the /qos container hook with its child count.
TEST(QuorrelHooksDeathTest, MissingContextNamesTheHook)
{
    auto hook = cont_hook("ymap_ov_oc_qos_openconfigqos_cont_lvla_qos");
    ASSERT_TRUE(hook);
    ondel_yfw_datatree *n = yfw_tree_new("qos", nullptr, kOc);
    ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
    EXPECT_DEATH(hook(nullptr, n, 0, out),
                 "zumet ymap_ov_oc_qos_openconfigqos_cont_lvla_qos\\(yfw_map_ctx, const struct ondel_yfw_datatree \\*, "
                 "unsigned int, struct ondel_yfw_datatree \\*\\).*Assertion `\\(\\(void \\*\\)0\\) != ctx' failed");
    yfw_tree_free(n);
    yfw_tree_free(out);
}

ondel_yfw_datatree *qos_tree(ondel_yfw_datatree **leaf_parent, const char *path)
{
    ondel_yfw_datatree *q = yfw_tree_new("qos", nullptr, kOc), *at = q;
    std::string p = path;
    for (size_t i = 0; i < p.size();) {
        size_t e = p.find('/', i);
        std::string step = p.substr(i, e == std::string::npos ? std::string::npos : e - i);
        size_t eq = step.find('=');
        if (eq != std::string::npos) {
            // list[key=value]
            size_t b = step.find('[');
            at = yfw_tree_add_child(at, step.substr(0, b).c_str(), nullptr, kOc);
            yfw_tree_add_child(at, step.substr(b + 1, eq - b - 1).c_str(),
                               step.substr(eq + 1, step.size() - eq - 2).c_str(), kOc);
        } else {
            at = yfw_tree_add_child(at, step.c_str(), nullptr, kOc);
        }
        if (e == std::string::npos)
            break;
        i = e + 1;
    }
    *leaf_parent = at;
    return q;
}

// The read bookkeeping: only content matches in a container fold into a
// whole walk (0x1, 0x2 and 0x4 clear afterwards, 0x10000 set); a match
// beside a selection keeps 0x2 and 0x4.
TEST(QuorrelOpenConfig, WalkFlagsAfterTheWalk)
{
    Walker w = walker("ymap_ov_oc_qos_openconfigqos_lvla_qos");
    ASSERT_TRUE(w);
    {
        Req r(0);
        ondel_yfw_datatree *c;
        ondel_yfw_datatree *q = qos_tree(&c, "interfaces/interface[interface-id=eth1]/config");
        yfw_tree_add_child(c, "interface-id", "eth1", kOc);
        EXPECT_EQ(w(r.ctx, q, r.out), 0u);
        EXPECT_EQ(r.ctx->request->walk_flags & 0x7u, 0u);
        EXPECT_EQ(r.ctx->request->walk_flags & 0x10000u, 0x10000u);
        yfw_tree_free(q);
    }
    {
        Req r(0);
        ondel_yfw_datatree *c;
        ondel_yfw_datatree *q =
            qos_tree(&c, "scheduler-policies/scheduler-policy[name=S1]/schedulers/scheduler[sequence=1]/config");
        yfw_tree_add_child(c, "sequence", "1", kOc);
        yfw_tree_add_child(c, "priority", nullptr, kOc);
        EXPECT_EQ(w(r.ctx, q, r.out), 0u);
        EXPECT_EQ(r.ctx->request->walk_flags & 0x7u, 0x6u);
        EXPECT_EQ(r.ctx->request->walk_flags & 0x10000u, 0x10000u);
        yfw_tree_free(q);
    }
}

}  // namespace

namespace {

const ondel_yfw_datatree *find_tag(const ondel_yfw_datatree *n, const char *tag)
{
    if (n->tag && strcmp(n->tag, tag) == 0)
        return n;
    for (uint32_t i = 0; n->children && i < n->child_count; i++)
        if (const ondel_yfw_datatree *f = find_tag(&n->children[i], tag))
            return f;
    return nullptr;
}

}  // namespace

// The fourteen unsupported leaves refuse on every kind, a get included,
// naming their tag as the error node in place of an earlier one; without
// an output tree they report invalid arguments and leave the name alone.
TEST(QuorrelHooks, UnsupportedLeavesNameTheirTag)
{
    const struct {
        const char *tail, *tag;
    } leaves[] = {
        {"lvla_qos_queue_name", "name"},
        {"lvlb_qos_config_name", "name"},
        {"lvla_qos_config_queuemanagementprofile", "queue-management-profile"},
        {"lvla_qos_state_name", "name"},
        {"lvla_qos_state_queuemanagementprofile", "queue-management-profile"},
        {"lvla_qos_state_transmitpkts", "transmit-pkts"},
        {"lvla_qos_state_transmitoctets", "transmit-octets"},
        {"lvla_qos_state_droppedpkts", "dropped-pkts"},
        {"lvlc_qos_config_name", "name"},
        {"lvlb_qos_term_id", "id"},
        {"lvlb_qos_state_id", "id"},
        {"lvlb_qos_state_matchedpackets", "matched-packets"},
        {"lvlb_qos_state_matchedoctets", "matched-octets"},
        {"lvlb_qos_state_queuemanagementprofile", "queue-management-profile"},
    };
    for (const auto &l : leaves) {
        const std::string name = std::string("ymap_ov_oc_qos_openconfigqos_leaf_") + l.tail;
        Walker hook = walker(name.c_str());
        ASSERT_TRUE(hook) << name;
        for (uint32_t kind : {10u, 1u}) {
            Req r(kind);
            r.ctx->request->error_node_name = yfw_strdup("earlier", "YFW MAP");
            ondel_yfw_datatree *n = yfw_tree_new(l.tag, "x", kOc);
            EXPECT_EQ(hook(r.ctx, n, nullptr), YFW_MAP_ERR_INVALID_ARGS) << name;
            EXPECT_STREQ(r.ctx->request->error_node_name, "earlier") << name;
            EXPECT_EQ(hook(r.ctx, n, r.out), YFW_MAP_ERR_UNSUPPORTED) << name;
            EXPECT_STREQ(r.ctx->request->error_node_name, l.tag) << name;
            EXPECT_EQ(r.written(), 0u) << name;
            yfw_tree_free(n);
        }
    }
}

// The /qos root's augment dispatcher: a node the edit adds is refused and
// names the error node, one a read passes is let by without a line, and a
// missing output tree is an argument error without a Start line that
// leaves the error node alone.
TEST(QuorrelHooks, RootAugmentDispatcher)
{
    Walker d = walker("ymap_ov_oc_qos_openconfigqos_lvla_qos_parse_augments");
    ASSERT_TRUE(d);
    ondel_yfw_datatree *n = yfw_tree_new("extra", "1", "urn:example:qos-ext");
    {
        Req r(1);
        r.ctx->request->error_node_name = yfw_strdup("earlier", "YFW MAP");
        EXPECT_EQ(d(r.ctx, n, nullptr), YFW_MAP_ERR_INVALID_ARGS);
        EXPECT_STREQ(r.ctx->request->error_node_name, "earlier");
        EXPECT_EQ(r.lines(), "ERR: Invalid arguments passed!\n");
        EXPECT_EQ(d(r.ctx, n, r.out), 0xaaf2f800u);
        EXPECT_STREQ(r.ctx->request->error_node_name, "extra");
    }
    {
        Req r(0);
        EXPECT_EQ(d(r.ctx, n, r.out), 0u);
        EXPECT_EQ(r.ctx->request->error_node_name, nullptr);
        EXPECT_EQ(r.lines(), "");
    }
    yfw_tree_free(n);
}

// Every augment dispatcher of the OpenConfig walkers does what the root's
// does: a missing output tree is an argument error that leaves the error
// node alone, an added node is refused and replaces the error node, a
// read lets it by; none writes to the output tree or traces Start.
TEST(QuorrelHooks, EveryAugmentDispatcher)
{
    std::ifstream list(tessa_test::src_path("manageability/yang/framework/mapping/oc-qos/test/expected_exports.txt"));
    ASSERT_TRUE(list);
    const std::string tail = "_parse_augments";
    size_t seen = 0;
    ondel_yfw_datatree *n = yfw_tree_new("extra", "1", "urn:example:qos-ext");
    for (std::string line; std::getline(list, line);) {
        std::istringstream w(line);
        std::string bind, name;
        w >> bind >> name;
        if (line.empty() || line[0] == '#' || name.rfind("ymap_ov_oc_qos_", 0) != 0 || name.size() < tail.size() ||
            name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        seen++;
        Walker d = walker(name.c_str());
        ASSERT_TRUE(d) << name;
        {
            Req r(1);
            r.ctx->request->error_node_name = yfw_strdup("earlier", "YFW MAP");
            EXPECT_EQ(d(r.ctx, n, nullptr), YFW_MAP_ERR_INVALID_ARGS) << name;
            EXPECT_EQ(d(r.ctx, nullptr, r.out), YFW_MAP_ERR_INVALID_ARGS) << name;
            EXPECT_STREQ(r.ctx->request->error_node_name, "earlier") << name;
            EXPECT_EQ(d(r.ctx, n, r.out), 0xaaf2f800u) << name;
            EXPECT_STREQ(r.ctx->request->error_node_name, "extra") << name;
            EXPECT_EQ(r.lines(), "ERR: Invalid arguments passed!\nERR: Invalid arguments passed!\n") << name;
            EXPECT_EQ(r.written(), 0u) << name;
        }
        {
            Req r(0);
            EXPECT_EQ(d(r.ctx, n, r.out), 0u) << name;
            EXPECT_EQ(r.ctx->request->error_node_name, nullptr) << name;
            EXPECT_EQ(r.lines(), "") << name;
            EXPECT_EQ(r.written(), 0u) << name;
        }
    }
    EXPECT_EQ(seen, 71u);
    yfw_tree_free(n);
}

// The input term id's read registration: a get-config asks for the same
// native counter path as a get, ten levels down to the term's id; an edit
// asks for nothing.
TEST(QuorrelHooks, TermIdReadRegistration)
{
    Walker hook = walker("ymap_ov_oc_qos_openconfigqos_leaf_lvla_qos_term_id");
    ASSERT_TRUE(hook);
    for (uint32_t kind : {0u, 10u, 1u}) {
        Req r(kind);
        ondel_yfw_datatree *id = yfw_tree_new("id", "1", kOc);
        EXPECT_EQ(hook(r.ctx, id, r.out), 0u) << kind;
        if (kind == 1) {
            EXPECT_EQ(r.written(), 0u);
        } else {
            EXPECT_EQ(r.written(), 10u) << kind;
            const ondel_yfw_datatree *terms = find_tag(r.out, "terms");
            ASSERT_TRUE(terms) << kind;
            ASSERT_TRUE(find_tag(r.out, "termses")) << kind;
            const ondel_yfw_datatree *leaf = find_tag(terms, "id");
            ASSERT_TRUE(leaf) << kind;
            EXPECT_STREQ(leaf->value, "1") << kind;
        }
        yfw_tree_free(id);
    }
}

// In one long-lived process: a queue's class taken by an edit that was
// never committed is free again for the next edit, whose context build
// rebuilds the table from the stored class maps.
TEST(QuorrelQueues, UncommittedClassesDoNotOutliveTheirEdit)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    Lib lib(root, "classes");
    ASSERT_TRUE(lib.h) << dlerror();
    (void)lib.reg("yfw_map_reg_ocqos_cfg");
    auto w = (Walker)lib.sym("ymap_ov_oc_qos_openconfigqos_lvla_qos");
    ASSERT_TRUE(w);
    auto *table = static_cast<char(*)[300]>(lib.sym("traffic_class_map"));
    ASSERT_TRUE(table);
    auto class_of = [&](const char *queue) {
        Req r(1);
        ondel_yfw_datatree *c;
        ondel_yfw_datatree *q = qos_tree(&c, (std::string("queues/queue[name=") + queue + "]").c_str());
        EXPECT_EQ(w(r.ctx, q, r.out), 0u) << r.lines();
        yfw_tree_free(q);
        const ondel_yfw_datatree *tc = find_tag(r.out, "traffic-class");
        return std::string(tc && tc->value ? tc->value : "");
    };
    EXPECT_EQ(class_of("a"), "7");
    EXPECT_STREQ(table[6], "oc_queue_a");
    EXPECT_EQ(class_of("b"), "7");
    EXPECT_STREQ(table[6], "oc_queue_b");
    EXPECT_STREQ(table[5], "");
}
