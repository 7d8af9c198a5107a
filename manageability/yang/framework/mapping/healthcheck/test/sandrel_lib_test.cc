// libsandrel loaded with dlopen and its root walkers called on trees built
// here: the cases yfwmap cannot express (error nodes, tagless children,
// failing tree writes, hand-written list hooks answering 0xaaf2f600) and
// the library's exports against the names its callers use.
//
// This binary exports two kinds of functions that take the place of the
// library's own: the framework's tree write (to make chosen writes fail)
// and a few replaceable list hooks (to answer 0xaaf2f600 on demand).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ovra.h"
#include "tessa_test.h"
#include "yfw_request.h"

namespace {

std::string lib_path() { return tessa_test::bin_path("../lib/libsandrel.so"); }
void *g_lib;

// Writes to this path fail with 0xaaf2a000 (empty: none).
std::string g_fail_path;
// Entries of these lists answer 0xaaf2f600, counted from 1 per request.
std::map<std::string, std::set<int>> g_handled;
std::map<std::string, int> g_seen;
// A child array a test took away, put back before the tree is freed.
ondel_yfw_datatree **g_restore_at;
ondel_yfw_datatree *g_restore;

const std::string kNs = "urn:zorvane:yang:Zorvane-Kelvo-Vesk-";
const std::string kPre = "ymap_vo_qlhc_zorvanekelvovesk";

zumet own_hook(const char *name, yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    int n = ++g_seen[name];
    if (g_handled[name].count(n))
        return 0xaaf2f600u;
    auto fn = (yfw_map_walker_fn)dlsym(g_lib, name);
    return fn(ctx, node, out);
}

}  // namespace

extern "C" {

zumet yfw_map_datatree_add_path_flagged(yfw_map_ctx ctx, ondel_yfw_datatree *tree, const char *path, const char *ns,
                                        const char *value, const ondel_yfw_datatree *src, ondel_yfw_datatree **created,
                                        int list_flag, int last_flag)
{
    using Fn = zumet (*)(yfw_map_ctx, ondel_yfw_datatree *, const char *, const char *, const char *,
                         const ondel_yfw_datatree *, ondel_yfw_datatree **, int, int);
    static Fn real = (Fn)dlsym(RTLD_NEXT, "yfw_map_datatree_add_path_flagged");
    if (path && !g_fail_path.empty() && g_fail_path == path)
        return 0xaaf2a000u;
    return real(ctx, tree, path, ns, value, src, created, list_flag, last_flag);
}

// Making this list current fails with 0xaaf2f000 (empty: none).
std::string g_fail_list;

zumet yfw_map_update_current_list_node(yfw_map_ctx ctx, const char *list_path)
{
    using Fn = zumet (*)(yfw_map_ctx, const char *);
    static Fn real = (Fn)dlsym(RTLD_NEXT, "yfw_map_update_current_list_node");
    if (list_path && !g_fail_list.empty() && g_fail_list == list_path)
        return 0xaaf2f000u;
    return real(ctx, list_path);
}

#define OWN_LIST_HOOK(suffix)                                                                                      \
    zumet ymap_vo_qlhc_zorvanekelvovesk##suffix(yfw_map_ctx ctx, const ondel_yfw_datatree *node,                   \
                                                ondel_yfw_datatree *out)                                           \
    {                                                                                                              \
        return own_hook("ymap_vo_qlhc_zorvanekelvovesk" #suffix, ctx, node, out);                                  \
    }
OWN_LIST_HOOK(fabricplanehealthoper_list_lvla_fabric_rackhealthbag_rackplaneinfo)
OWN_LIST_HOOK(fabricplanehealthoper_list_lvla_fabric_fabrichealth_sysplaneinfo)
OWN_LIST_HOOK(shellutilfilesystemoper_list_lvla_filesystem_node_filesystem)
OWN_LIST_HOOK(dpaportmapperoper_list_lvla_oor_interfacename_interface)
OWN_LIST_HOOK(platformoper_list_lvla_platform_slots_slot)
OWN_LIST_HOOK(showfpdlocngoper_list_lvla_showfpd_hwmodulefpd_fpdinfodetail)
OWN_LIST_HOOK(sysadmincontrollerskandor_list_lvla_controller_rack_info_list_rack_plane_info_list)

#define OWN_PFM_LIST_HOOK(suffix)                                                                                  \
    zumet ymap_ov_qlhcpfm_openconfigpfmhc_list_lvla_pfmstatsmetrics_##suffix(                                      \
        yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)                                  \
    {                                                                                                              \
        return own_hook("ymap_ov_qlhcpfm_openconfigpfmhc_list_lvla_pfmstatsmetrics_" #suffix, ctx, node, out);     \
    }
OWN_PFM_LIST_HOOK(nodes_node)
OWN_PFM_LIST_HOOK(fabricplaneids_fabricplaneid)

#define OWN_VO_PFM_LIST_HOOK(suffix)                                                                               \
    zumet ymap_vo_qlhcpfm_zorvanekelvovesk##suffix(yfw_map_ctx ctx, const ondel_yfw_datatree *node,                \
                                                   ondel_yfw_datatree *out)                                        \
    {                                                                                                              \
        return own_hook("ymap_vo_qlhcpfm_zorvanekelvovesk" #suffix, ctx, node, out);                               \
    }
OWN_VO_PFM_LIST_HOOK(asicerroroper_list_lvla_asicerrors_sumdata_errcount)
OWN_VO_PFM_LIST_HOOK(sysadmincontrollerskandor_list_lvla_controller_fsdbagg_active_plane)
}

namespace {

// A native tree written as nested initialisers: {tag, value, children}.
struct N {
    const char *tag;
    const char *value;
    std::vector<N> kids;
};

void build(ondel_yfw_datatree *parent, const N &n, const std::string &ns)
{
    ondel_yfw_datatree *c = yfw_tree_add_child(parent, n.tag ? n.tag : "TAGLESS", n.value, ns.c_str());
    for (const N &k : n.kids)
        build(c, k, ns);
}

void drop_tags(ondel_yfw_datatree *n)
{
    if (n->tag && std::string(n->tag) == "TAGLESS") {
        free(n->tag);
        n->tag = nullptr;
    }
    if (n->flags & YFW_NODE_CHILDREN)
        for (uint32_t i = 0; i < n->child_count; i++)
            drop_tags(&n->children[i]);
}

struct Outcome {
    zumet status = 0;
    std::string out;  // the printed health-check tree
    uint32_t replace_flags = 0;
    std::string error_node;
    int depth = 0;
};

// Runs the root walker of module word `module` (after the common prefix)
// over the native tree `top` for a request of `kind`.
Outcome walk_fn(const std::string &name, const std::string &ns, const N &top, uint32_t kind,
                void (*tweak)(ondel_yfw_datatree *))
{
    Outcome r;
    g_seen.clear();
    auto fn = (yfw_map_walker_fn)dlsym(g_lib, name.c_str());
    EXPECT_TRUE(fn) << name;
    if (!fn)
        return r;
    ondel_yfw_datatree *src = yfw_tree_new(top.tag, nullptr, ns.c_str());
    for (const N &k : top.kids)
        build(src, k, ns);
    drop_tags(src);
    if (tweak)
        tweak(src);
    ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
    yfw_map_ctx ctx = yfw_request_new(kind);
    r.status = fn(ctx, src, out);
    r.replace_flags = ctx->request->replace_flags;
    r.error_node = ctx->request->error_node_name ? ctx->request->error_node_name : "";
    r.depth = yfw_request_hierarchy_depth(ctx);
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    yfw_tree_print(f, out);
    fclose(f);
    r.out = std::string(buf, len);
    free(buf);
    yfw_request_free(ctx);
    yfw_tree_free(out);
    if (g_restore_at) {
        *g_restore_at = g_restore;
        g_restore_at = nullptr;
    }
    yfw_tree_free(src);
    return r;
}

Outcome walk(const std::string &module, const std::string &root, const std::string &nsmod, const N &top,
             uint32_t kind = 10, void (*tweak)(ondel_yfw_datatree *) = nullptr)
{
    return walk_fn(kPre + module + "_lvla_" + root, kNs + nsmod, top, kind, tweak);
}

// A request on the health-check tree through its root walker.
Outcome walk_hc(const N &top, uint32_t kind, void (*tweak)(ondel_yfw_datatree *) = nullptr)
{
    return walk_fn("ymap_ov_qlhc_openconfighc_lvla_metrics", "http://openconfig.net/yang/hc", top, kind, tweak);
}

class SandrelLib : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_lib = dlopen(lib_path().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        ASSERT_TRUE(g_lib) << dlerror();
    }
    void TearDown() override
    {
        g_fail_path.clear();
        g_handled.clear();
    }
};

// A leaf that is the error node sets the error-node-seen bit and is still
// written, in every module's leaf steps.
TEST_F(SandrelLib, ErrorNodeLeafIsWrittenAndFlagged)
{
    auto mark = [](ondel_yfw_datatree *top) {
        ondel_yfw_datatree *leaf = &top->children[1];
        leaf->flags2 |= YFW_NODE2_XPATH;
        leaf->node_marker = YFW_NODE_MARKER_ERROR;
    };
    Outcome r = walk("dravooper", "dravo", "dravo-oper",
                 {"dravo", nullptr, {{"cpu", "1", {}}, {"memory", "2", {}}, {"ipc-space", "3", {}}}}, 10, mark);
    EXPECT_EQ(r.status, 0u);
    EXPECT_TRUE(r.replace_flags & 0x100u);
    EXPECT_NE(r.out.find("memory = \"2\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("oper-space = \"3\""), std::string::npos) << r.out;
    // The same tree without the mark leaves the bit clear.
    Outcome plain = walk("dravooper", "dravo", "dravo-oper", {"dravo", nullptr, {{"cpu", "1", {}}, {"memory", "2", {}}}});
    EXPECT_FALSE(plain.replace_flags & 0x100u);
}

// A child without a tag stops the walk with 0xaaf29e00: what came before
// stays written, nothing after it is walked, every push is popped.
TEST_F(SandrelLib, TaglessChildStopsTheWalk)
{
    N fpd{"show-fpd", nullptr,
          {{"hw-module-fpd", nullptr,
            {{"fpd-info-detail", nullptr,
              {{"location", "0/0", {}}, {"card-name", "LC", {}}, {nullptr, "x", {}}, {"status", "CURRENT", {}}}},
             {"fpd-info-detail", nullptr, {{"location", "0/1", {}}}}}}}};
    Outcome r = walk("showfpdlocngoper", "showfpd", "show-fpd-loc-ng-oper", fpd);
    EXPECT_EQ(r.status, 0xaaf29e00u);
    EXPECT_NE(r.out.find("card-name = \"LC\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("CURRENT"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("0/1"), std::string::npos) << r.out;
    EXPECT_EQ(r.depth, 0);

    N platform{"platform", nullptr,
               {{"racks", nullptr,
                 {{"rack", nullptr,
                   {{"rack-name", "0", {}},
                    {"slots", nullptr,
                     {{"slot", nullptr, {{"slot-name", "A", {}}}},
                      {"slot", nullptr, {{"slot-name", "B", {}}, {nullptr, nullptr, {}}}},
                      {"slot", nullptr, {{"slot-name", "C", {}}}}}}}},
                  {"rack", nullptr, {{"rack-name", "1", {}}}}}}}};
    r = walk("platformoper", "platform", "platform-oper", platform);
    EXPECT_EQ(r.status, 0xaaf29e00u);
    EXPECT_NE(r.out.find("slot-name = \"A\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("slot-name = \"B\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("slot-name = \"C\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("rack-name = \"1\""), std::string::npos) << r.out;
    EXPECT_EQ(r.depth, 0);
}

// A node that claims children but has no array is refused, never walked.
TEST_F(SandrelLib, ChildrenClaimedWithoutArrayAreRefused)
{
    auto hollow = [](ondel_yfw_datatree *top) {
        ondel_yfw_datatree *e = &top->children[0];
        e->flags |= YFW_NODE_CHILDREN;
        e->child_count = 3;
        // The array is put back before the tree is freed.
        g_restore_at = &e->children;
        g_restore = e->children;
        e->children = nullptr;
    };
    N cpu{"system-monitoring", nullptr, {{"cpu-utilization", nullptr, {}}}};
    Outcome r = walk("wdsysmonfdoper", "systemmonitoring", "wdsysmon-fd-oper", cpu, 10, hollow);
    EXPECT_EQ(r.status, 0xaaf29e00u);
    EXPECT_EQ(r.depth, 0);
}

// A hook writing two paths reports a failed first write, and the walk
// stops there (it used to report the second write's success).
TEST_F(SandrelLib, FirstOfTwoWritesFailingIsReported)
{
    N mem{"memory-summary", nullptr,
          {{"nodes", nullptr,
            {{"node", nullptr, {{"node-name", "0/RP0/CPU0", {}}, {"detail", nullptr, {{"ram-memory", "1", {}}}}}},
             {"node", nullptr, {{"node-name", "0/RP1/CPU0", {}}}}}}}};
    struct {
        const char *fail;
        const char *absent;  // not written because the walk stopped
    } cases[] = {
        {"/metrics/free-mem/nodes/node", "0/RP0/CPU0"},
        {"/metrics/free-mem/nodes/node/node-name", "system-mem"},
    };
    for (const auto &c : cases) {
        g_fail_path = c.fail;
        Outcome r = walk("ntomiscoper", "memorysummary", "nto-misc-oper", mem);
        EXPECT_EQ(r.status, 0xaaf2a000u) << c.fail;
        EXPECT_EQ(r.out.find(c.absent), std::string::npos) << c.fail << "\n" << r.out;
        EXPECT_EQ(r.out.find("0/RP1/CPU0"), std::string::npos) << c.fail << "\n" << r.out;
        EXPECT_EQ(r.depth, 0);
    }
    // A failing single write stops the remaining leaves and entries too.
    g_fail_path = "/metrics/dravo-health/memory";
    Outcome r = walk("dravooper", "dravo", "dravo-oper", {"dravo", nullptr, {{"cpu", "1", {}}, {"memory", "2", {}}, {"ipc-space", "3", {}}}});
    EXPECT_EQ(r.status, 0xaaf2a000u);
    EXPECT_NE(r.out.find("cpu = \"1\""), std::string::npos);
    EXPECT_EQ(r.out.find("oper-space"), std::string::npos);
}

// 0xaaf2f600 from a list hook: a container walker takes it as 0 and goes
// on; a list entry holding the nested list ends its own walk there.
TEST_F(SandrelLib, HandledListEntryEndsOnlyItsLevel)
{
    struct Case {
        const char *what;
        std::string module, root, nsmod, hook;
        std::set<int> entries;
        N tree;
        std::vector<std::string> present, absent;
    };
    N fabric{"fabric", nullptr,
             {{"fabric-health", nullptr,
               {{"sys-plane-info", nullptr, {{"admin-state", "A1", {}}}},
                {"sys-plane-info", nullptr, {{"admin-state", "A2", {}}}},
                {"rack-health-bag", nullptr,
                 {{"rack-num", "R0", {}},
                  {"rack-plane-info", nullptr, {{"plane-state", "P1", {}}}},
                  {"rack-plane-info", nullptr, {{"plane-state", "P2", {}}}},
                  {"rack-type", "T0", {}}}},
                {"rack-health-bag", nullptr, {{"rack-num", "R1", {}}}},
                {"rack-total", "9", {}}}}}};
    N fs{"file-system", nullptr,
         {{"node", nullptr,
           {{"file-system", nullptr, {{"size", "S1", {}}}},
            {"file-system", nullptr, {{"size", "S2", {}}}},
            {"node-name", "N0", {}}}},
          {"node", nullptr, {{"node-name", "N1", {}}}}}};
    N oor{"oor", nullptr,
          {{"nodes", nullptr,
            {{"node", nullptr,
              {{"interface-names", nullptr,
                {{"interface-name", nullptr,
                  {{"interface", nullptr, {{"interface-name", "I1", {}}}},
                   {"interface", nullptr, {{"interface-name", "I2", {}}}}}},
                 {"interface-name", nullptr, {{"interface", nullptr, {{"interface-name", "I3", {}}}}}}}}}}}}}};
    N plat{"platform", nullptr,
           {{"racks", nullptr,
             {{"rack", nullptr,
               {{"slots", nullptr,
                 {{"slot", nullptr, {{"slot-name", "S1", {}}}}, {"slot", nullptr, {{"slot-name", "S2", {}}}}}},
                {"rack-name", "R0", {}}}}}}}};
    N fpd{"show-fpd", nullptr,
          {{"hw-module-fpd", nullptr,
            {{"fpd-info-detail", nullptr, {{"location", "L1", {}}}},
             {"fpd-info-detail", nullptr, {{"location", "L2", {}}}}}}}};
    const std::vector<Case> cases = {
        {"nested rack plane ends its rack", "fabricplanehealthoper", "fabric", "fabric-plane-health-oper",
         "fabricplanehealthoper_list_lvla_fabric_rackhealthbag_rackplaneinfo", {1}, fabric,
         {"A1", "A2", "R0", "R1", "rack-total"}, {"P1", "P2", "T0"}},
        {"system plane in a container", "fabricplanehealthoper", "fabric", "fabric-plane-health-oper",
         "fabricplanehealthoper_list_lvla_fabric_fabrichealth_sysplaneinfo", {1}, fabric,
         {"A2", "R0", "P1", "P2", "T0", "R1"}, {"A1"}},
        {"nested partition ends its node", "shellutilfilesystemoper", "filesystem", "shellutil-filesystem-oper",
         "shellutilfilesystemoper_list_lvla_filesystem_node_filesystem", {1}, fs, {"N1"}, {"S1", "S2", "N0"}},
        {"nested interface ends its interface name", "dpaportmapperoper", "oor", "dpa-port-mapper-oper",
         "dpaportmapperoper_list_lvla_oor_interfacename_interface", {1}, oor, {"I3"}, {"I1", "I2"}},
        {"slot in its container", "platformoper", "platform", "platform-oper",
         "platformoper_list_lvla_platform_slots_slot", {1}, plat, {"S2", "R0"}, {"S1"}},
        {"fpd entry in its container", "showfpdlocngoper", "showfpd", "show-fpd-loc-ng-oper",
         "showfpdlocngoper_list_lvla_showfpd_hwmodulefpd_fpdinfodetail", {1}, fpd, {"L2"}, {"L1"}},
    };
    for (const Case &c : cases) {
        g_handled.clear();
        g_handled[kPre + c.hook] = c.entries;
        Outcome r = walk(c.module, c.root, c.nsmod, c.tree);
        EXPECT_EQ(r.status, 0u) << c.what;
        EXPECT_EQ(r.depth, 0) << c.what;
        for (const std::string &p : c.present)
            EXPECT_NE(r.out.find(p), std::string::npos) << c.what << ": " << p << "\n" << r.out;
        for (const std::string &a : c.absent)
            EXPECT_EQ(r.out.find(a), std::string::npos) << c.what << ": " << a << "\n" << r.out;
    }
}

// An operational list entry that claims children without an array is
// walked on a get as one without children, and never read; a configurable
// entry so made is refused.
TEST_F(SandrelLib, HollowEntriesOnReads)
{
    auto hollow_first = [](ondel_yfw_datatree *top) {
        // metrics / <container> / <list container or list> / entry
        ondel_yfw_datatree *e = &top->children[0].children[0];
        if (e->flags & YFW_NODE_CHILDREN && e->child_count && std::string(e->tag) == "nodes")
            e = &e->children[0];
        e->flags |= YFW_NODE_CHILDREN;
        g_restore_at = &e->children;
        g_restore = e->children;
        e->children = nullptr;
        e->child_count = 4;
    };
    Outcome r = walk_hc({"metrics", nullptr, {{"fpd", nullptr, {{"fpds", nullptr, {}}}}}}, 10, hollow_first);
    EXPECT_EQ(r.status, 0u);
    EXPECT_NE(r.out.find("fpd-info-detail"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("programd-version"), std::string::npos) << r.out;  // its default walk
    EXPECT_EQ(r.depth, 0);
    r = walk_hc({"metrics", nullptr, {{"file-system", nullptr, {{"node", nullptr, {}}}}}}, 10, hollow_first);
    EXPECT_EQ(r.status, 0u);
    EXPECT_NE(r.out.find("prefixes"), std::string::npos) << r.out;
    r = walk_hc({"metrics", nullptr, {{"cpu", nullptr, {{"nodes", nullptr, {{"node", nullptr, {}}}}}}}}, 10, hollow_first);
    EXPECT_EQ(r.status, 0xaaf29e00u);
    EXPECT_EQ(r.depth, 0);
}

// Hooks writing a path in each of two native modules (and the
// four-write fabric counts) report a failure of any write, not only the
// last one's status.
TEST_F(SandrelLib, FailedFirstOfSeveralWritesIsReported)
{
    const std::string c = "/controller/fabric/oper/fab_health/sys_info_list";
    const struct {
        const char *leaf;
        std::string fail;
    } cases[] = {
        {"rack-total", c + "/rack_total"},
        {"rack-total", "/fabric/fabric-health/rack-total"},
        {"plane-mcast-dn", c + "/plane_mcast_dn"},
        {"plane-mcast-dn", c + "/plane_admin_dn"},
    };
    for (const auto &k : cases) {
        g_fail_path = k.fail;
        Outcome r = walk_hc({"metrics", nullptr, {{"fabric-health", nullptr, {{k.leaf, nullptr, {}}, {"plane-up", nullptr, {}}}}}}, 10);
        EXPECT_EQ(r.status, 0xaaf2a000u) << k.fail;
        EXPECT_EQ(r.out.find("plane_up"), std::string::npos) << k.fail << "\n" << r.out;
        EXPECT_EQ(r.depth, 0);
    }
    g_fail_path = "/fabric/fabric-health/sys-plane-info";
    Outcome r = walk_hc({"metrics", nullptr, {{"fabric-health", nullptr, {{"sys-plane-info", nullptr, {{"admin-state", nullptr, {}}}}}}}}, 10);
    EXPECT_EQ(r.status, 0xaaf2a000u);
    EXPECT_EQ(r.out.find("admin-state"), std::string::npos) << r.out;
    g_fail_path = "/platform/racks/rack/slots/slot/state/state";
    r = walk_hc({"metrics", nullptr, {{"platform", nullptr, {{"racks", nullptr, {{"rack", nullptr, {{"rack-name", "0", {}}, {"slots", nullptr, {{"slot", nullptr, {{"slot-name", "A", {}}, {"oper-state", nullptr, {}}, {"admin-state", nullptr, {}}}}}}}}}}}}}}, 10);
    EXPECT_EQ(r.status, 0xaaf2a000u);
    EXPECT_EQ(r.out.find("admin-state"), std::string::npos) << r.out;
}


// The platform-fault hooks and the controllers' plane hook that write two
// paths report a failure of the first write too, not only the second's.
TEST_F(SandrelLib, PlatformFaultFirstOfTwoWritesIsReported)
{
    const std::string pfm = "ymap_ov_qlhcpfm_openconfigpfmhc_lvla_pfmstatsmetrics";
    const std::string pfm_ns = "http://openconfig.net/yang/pfm-hc";
    const std::string sum = "/asic-errors/nodes/node/asic-information/all-instances/all-error-path/summary/sum-data";
    g_fail_path = sum + "/pacerr-count";
    Outcome r = walk_fn(pfm, pfm_ns,
                        {"pfm-stats-metrics", nullptr, {{"asic-errors", nullptr, {{"nodes", nullptr, {{"node", nullptr,
                         {{"node-name", "0", {}}, {"all-errors", nullptr, {{"pacerr-count", nullptr,
                         {{"name", nullptr, {}}}}}}}}}}}}}},
                        10, nullptr);
    EXPECT_EQ(r.status, 0xaaf2a000u) << r.out;
    EXPECT_EQ(r.depth, 0);
    g_fail_path = "/fabric/fabric-plane-ids/fabric-plane-id/fabric-plane-key";
    r = walk_fn(pfm, pfm_ns,
                {"pfm-stats-metrics", nullptr, {{"fabric-stats", nullptr, {{"fabric-plane-ids", nullptr,
                 {{"fabric-plane-id", nullptr, {{"fabric-plane-key", "3", {}}}}}}}}}},
                10, nullptr);
    EXPECT_EQ(r.status, 0xaaf2a000u) << r.out;
    g_fail_path = "/pfm-stats-metrics/fabric-stats/fabric-plane-ids/fabric-plane-id/fabric-plane-key";
    r = walk_fn("ymap_vo_qlhcpfm_zorvanekelvovesksysadmincontrollerskandor_lvla_controller",
                "urn:zorvane-ctrl:yang:Zorvane-Kelvo-Vesk-sysadmin-controllers-kandor",
                {"controller", nullptr, {{"fabric", nullptr, {{"oper", nullptr, {{"fsdbagg_active", nullptr,
                 {{"plane", nullptr, {{"planeid", "2", {}}, {"rx_ce_cells", "5", {}}}}}}}}}}}},
                10, nullptr);
    EXPECT_EQ(r.status, 0xaaf2a000u) << r.out;
    EXPECT_EQ(r.out.find("rx-ce-cells"), std::string::npos) << r.out;
    EXPECT_EQ(r.depth, 0);
}

// A platform-fault list hook answering 0xaaf2f600 ends the walk of its
// entry with 0: no child is walked and nothing is completed; the next entry
// is walked as usual.
TEST_F(SandrelLib, PlatformFaultHandledEntryWalksNoChild)
{
    const std::string pfm = "ymap_ov_qlhcpfm_openconfigpfmhc_lvla_pfmstatsmetrics";
    const std::string pfm_ns = "http://openconfig.net/yang/pfm-hc";
    g_handled["ymap_ov_qlhcpfm_openconfigpfmhc_list_lvla_pfmstatsmetrics_nodes_node"] = {1};
    Outcome r = walk_fn(pfm, pfm_ns,
                        {"pfm-stats-metrics", nullptr, {{"asic-errors", nullptr, {{"nodes", nullptr,
                         {{"node", nullptr, {{"node-name", "0", {}}, {"all-errors", nullptr, {{"num-nodes", nullptr, {}}}}}},
                          {"node", nullptr, {{"node-name", "1", {}}}}}}}}}},
                        10, nullptr);
    EXPECT_EQ(r.status, 0u) << r.out;
    EXPECT_EQ(r.out.find("node-name = \"0\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("node-name = \"1\""), std::string::npos) << r.out;
    EXPECT_EQ(r.depth, 0);
    g_handled["ymap_ov_qlhcpfm_openconfigpfmhc_list_lvla_pfmstatsmetrics_fabricplaneids_fabricplaneid"] = {1};
    r = walk_fn(pfm, pfm_ns,
                {"pfm-stats-metrics", nullptr, {{"fabric-stats", nullptr, {{"fabric-plane-ids", nullptr,
                 {{"fabric-plane-id", nullptr, {{"fabric-plane-key", "3", {}}, {"rx-ce-cells", nullptr, {}}}}}}}}}},
                10, nullptr);
    EXPECT_EQ(r.status, 0u) << r.out;
    EXPECT_EQ(r.out.find("rx-ce-cells"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("fabric-plane-key"), std::string::npos) << r.out;
    EXPECT_EQ(r.depth, 0);
}

// A platform-fault list entry that claims children without an array is
// walked on a get as an entry without children; the claim is never read.
TEST_F(SandrelLib, PlatformFaultChildlessClaimIsWalkedBare)
{
    auto hollow = [](ondel_yfw_datatree *top) {
        ondel_yfw_datatree *node = &top->children[0].children[0].children[0];
        node->flags |= YFW_NODE_CHILDREN;
        g_restore_at = &node->children;
        g_restore = node->children;
        node->children = nullptr;
        node->child_count = 2;
    };
    N node{"node", nullptr, {}};
    N nodes{"nodes", nullptr, {node}};
    N asic{"asic-errors", nullptr, {nodes}};
    Outcome r = walk_fn("ymap_ov_qlhcpfm_openconfigpfmhc_lvla_pfmstatsmetrics", "http://openconfig.net/yang/pfm-hc",
                        {"pfm-stats-metrics", nullptr, {asic}}, 10, hollow);
    EXPECT_EQ(r.status, 0u) << r.out;
    EXPECT_NE(r.out.find("num-nodes"), std::string::npos) << r.out;  // its default walk
    EXPECT_EQ(r.depth, 0);
}

// A nested fabric-health entry that its list hook handles ends the walk of
// its whole system entry; the next system entry is still walked.
TEST_F(SandrelLib, HandledRackPlaneEndsItsSystemEntry)
{
    g_handled["ymap_vo_qlhc_zorvanekelvovesksysadmincontrollerskandor_list_lvla_controller_rack_info_list_rack_plane_info_list"] = {1};
    N plane{"rack_plane_info_list", nullptr, {{"plane_id", "0", {}}, {"plane_state", "UP", {}}}};
    N rack{"rack_info_list", nullptr, {{"rack_id", "0", {}}, plane, {"rack_type", "LCC", {}}}};
    N fsdb{"fsdb_status", nullptr, {{"rack_id", "0", {}}, {"status", "valid", {}}}};
    N first{"sys_info_list", nullptr, {{"index_key", "0", {}}, rack, fsdb}};
    N second{"sys_info_list", nullptr, {{"index_key", "1", {}}, {"rack_total", "5", {}}}};
    N health{"fab_health", nullptr, {first, second}};
    N oper{"oper", nullptr, {health}};
    N fabric{"fabric", nullptr, {oper}};
    Outcome r = walk_fn("ymap_vo_qlhc_zorvanekelvovesksysadmincontrollerskandor_lvla_controller",
                        "urn:zorvane-ctrl:yang:Zorvane-Kelvo-Vesk-sysadmin-controllers-kandor",
                        {"controller", nullptr, {fabric}}, 10, nullptr);
    EXPECT_EQ(r.status, 0u) << r.out;
    EXPECT_NE(r.out.find("rack-num = \"0\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("rack-type"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("is-rack-valid"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("rack-total = \"5\""), std::string::npos) << r.out;
    EXPECT_EQ(r.depth, 0);
}

// Native answers into the platform-fault tree: an ASIC count entry its
// hook handles ends the rest of its sum-data entry, the next sum-data entry
// still walked; a controllers plane entry so handled is left out, the next
// one mapped.
TEST_F(SandrelLib, PlatformFaultHandledNativeEntries)
{
    g_handled["ymap_vo_qlhcpfm_zorvanekelvoveskasicerroroper_list_lvla_asicerrors_sumdata_errcount"] = {1};
    N first{"sum-data", nullptr,
            {{"err-count", nullptr, {{"name", "a", {}}, {"count", "1", {}}}},
             {"num-nodes", "3", {}},
             {"pacerr-count", nullptr, {{"name", "p", {}}, {"count", "2", {}}}}}};
    N second{"sum-data", nullptr, {{"num-nodes", "7", {}}}};
    N info{"asic-information", nullptr,
           {{"asic", "fia0", {}}, {"all-instances", nullptr, {{"all-error-path", nullptr, {{"summary", nullptr, {first, second}}}}}}}};
    Outcome r = walk_fn("ymap_vo_qlhcpfm_zorvanekelvoveskasicerroroper_lvla_asicerrors", kNs + "asic-error-oper",
                        {"asic-errors", nullptr, {{"nodes", nullptr, {{"node", nullptr, {{"node-name", "0", {}}, info}}}}}},
                        10, nullptr);
    EXPECT_EQ(r.status, 0u) << r.out;
    EXPECT_EQ(r.out.find("num-nodes = \"3\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("name = \"p\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("num-nodes = \"7\""), std::string::npos) << r.out;
    EXPECT_EQ(r.depth, 0);

    g_handled["ymap_vo_qlhcpfm_zorvanekelvovesksysadmincontrollerskandor_list_lvla_controller_fsdbagg_active_plane"] = {1};
    N planes{"fsdbagg_active", nullptr,
             {{"plane", nullptr, {{"planeid", "1", {}}, {"rx_ce_cells", "5", {}}}}, {"plane", nullptr, {{"planeid", "2", {}}}}}};
    r = walk_fn("ymap_vo_qlhcpfm_zorvanekelvovesksysadmincontrollerskandor_lvla_controller",
                "urn:zorvane-ctrl:yang:Zorvane-Kelvo-Vesk-sysadmin-controllers-kandor",
                {"controller", nullptr, {{"fabric", nullptr, {{"oper", nullptr, {planes}}}}}}, 10, nullptr);
    EXPECT_EQ(r.status, 0u) << r.out;
    EXPECT_EQ(r.out.find("rx-ce-cells"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("planeid = \"1\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("planeid = \"2\""), std::string::npos) << r.out;
    EXPECT_EQ(r.depth, 0);
}

// An fsdb_status entry whose list cannot be made current walks nothing of
// its own, and its failure ends the system entry and the whole walk; every
// push and output key is undone.
TEST_F(SandrelLib, FsdbStatusListFailureEndsTheWalk)
{
    g_fail_list = "/controller/fabric/oper/fab_health/sys_info_list/fsdb_status";
    N fsdb{"fsdb_status", nullptr, {{"rack_id", "0", {}}, {"status", "valid", {}}}};
    N first{"sys_info_list", nullptr,
            {{"index_key", "0", {}},
             {"rack_info_list", nullptr, {{"rack_id", "0", {}}}},
             fsdb,
             {"rack_lcc", "1", {}}}};
    N second{"sys_info_list", nullptr, {{"index_key", "1", {}}, {"rack_total", "5", {}}}};
    Outcome r = walk_fn("ymap_vo_qlhc_zorvanekelvovesksysadmincontrollerskandor_lvla_controller",
                        "urn:zorvane-ctrl:yang:Zorvane-Kelvo-Vesk-sysadmin-controllers-kandor",
                        {"controller", nullptr, {{"fabric", nullptr, {{"oper", nullptr, {{"fab_health", nullptr, {first, second}}}}}}}},
                        10, nullptr);
    g_fail_list.clear();
    EXPECT_EQ(r.status, 0xaaf2f000u) << r.out;
    EXPECT_NE(r.out.find("rack-num = \"0\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("is-rack-valid"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("rack-lcc"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("rack-total"), std::string::npos) << r.out;
    EXPECT_EQ(r.depth, 0);
}

// The platform-fault default leaf hook refuses its node and keeps a copy
// of the tag as the error node, allocated under the tag text itself; a
// second call frees the first copy.
TEST_F(SandrelLib, PlatformFaultDefaultLeafCopyIsNamedByItsTag)
{
    using Leaf = zumet (*)(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *);
    auto duck = (Leaf)dlsym(g_lib, "ymap_ov_qlhcpfm_openconfigpfmhc_duck_map_leaf");
    ASSERT_TRUE(duck);
    const char *ns = "http://openconfig.net/yang/pfm-hc";
    ondel_yfw_datatree *first = yfw_tree_new("sandrel-odd-leaf", "1", ns);
    ondel_yfw_datatree *second = yfw_tree_new("sandrel-other-leaf", nullptr, ns);
    ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
    yfw_map_ctx ctx = yfw_request_new(1);
    uint64_t blocks = 0, bytes = 0;
    EXPECT_EQ(duck(ctx, first, out), 0xaaf2ee00u);
    EXPECT_STREQ(ctx->request->error_node_name, "sandrel-odd-leaf");
    ovra_named_usage("sandrel-odd-leaf", &blocks, &bytes);
    EXPECT_EQ(blocks, 1u);
    EXPECT_EQ(bytes, sizeof "sandrel-odd-leaf");
    EXPECT_EQ(duck(ctx, second, out), 0xaaf2ee00u);
    EXPECT_STREQ(ctx->request->error_node_name, "sandrel-other-leaf");
    ovra_named_usage("sandrel-odd-leaf", &blocks, &bytes);
    EXPECT_EQ(blocks, 0u);
    ovra_named_usage("sandrel-other-leaf", &blocks, &bytes);
    EXPECT_EQ(blocks, 1u);
    EXPECT_EQ(out->flags & YFW_NODE_CHILDREN, 0u);  // nothing is written
    yfw_request_free(ctx);
    ovra_named_usage("sandrel-other-leaf", &blocks, &bytes);
    EXPECT_EQ(blocks, 0u);
    yfw_tree_free(out);
    yfw_tree_free(second);
    yfw_tree_free(first);
}

// The controllers' fabric/fabric subtree, in both trees: a tagless child
// under sdr, or a port claiming two children without an array, ends every
// enclosing walk with 0xaaf29e00, so the oper branch after it is never
// walked; every push is popped.
TEST_F(SandrelLib, ControllerFabricSubtreeStopsAtMalformedNodes)
{
    const std::string ns = "urn:zorvane-ctrl:yang:Zorvane-Kelvo-Vesk-sysadmin-controllers-kandor";
    auto tree = [](bool tagless, bool bare_port) {
        std::vector<N> sdr;
        if (tagless)
            sdr.push_back({nullptr, "x", {}});
        sdr.push_back({"allocation", nullptr, {{"percent", "40", {}}}});
        N fsdbagg{"fsdbagg", nullptr,
                  {{"plane", nullptr, {{"plane_id", "0", {}}, {"shutdown", "false", {}}}},
                   {"link", nullptr, {bare_port ? N{"port", nullptr, {}}
                                                : N{"port", nullptr, {{"location", nullptr, {{"loc_str", "0/FC0", {}}}}}}}}}};
        N fgid{"fgid", nullptr, {{"resource", nullptr, {{"sdr", nullptr, sdr}}}}};
        N oper{"oper", nullptr,
               {{"fsdbagg_active", nullptr, {{"plane", nullptr, {{"planeid", "2", {}}, {"rx_ce_cells", "5", {}}}}}},
                {"fab_health", nullptr, {{"sys_info_list", nullptr, {{"index_key", "1", {}}, {"rack_total", "5", {}}}}}}}};
        return N{"controller", nullptr, {{"fabric", nullptr, {{"fabric", nullptr, {fsdbagg, fgid}}, oper}}}};
    };
    auto hollow_port = [](ondel_yfw_datatree *top) {
        // A port without children, so no array is left to free.
        ondel_yfw_datatree *port = &top->children[0].children[0].children[0].children[1].children[0];
        ASSERT_STREQ(port->tag, "port");
        port->flags |= YFW_NODE_CHILDREN;
        port->child_count = 2;
        g_restore_at = &port->children;
        g_restore = nullptr;
    };
    const struct {
        std::string root, written;
    } trees[] = {
        {"ymap_vo_qlhcpfm_zorvanekelvovesksysadmincontrollerskandor_lvla_controller", "rx-ce-cells"},
        {"ymap_vo_qlhc_zorvanekelvovesksysadmincontrollerskandor_lvla_controller", "rack-total"},
    };
    for (const auto &t : trees) {
        Outcome whole = walk_fn(t.root, ns, tree(false, false), 10, nullptr);
        EXPECT_EQ(whole.status, 0u) << t.root << "\n" << whole.out;
        EXPECT_NE(whole.out.find(t.written), std::string::npos) << t.root << "\n" << whole.out;
        Outcome r = walk_fn(t.root, ns, tree(true, false), 10, nullptr);
        EXPECT_EQ(r.status, 0xaaf29e00u) << t.root;
        EXPECT_EQ(r.out.find(t.written), std::string::npos) << t.root << "\n" << r.out;
        EXPECT_EQ(r.depth, 0) << t.root;
        r = walk_fn(t.root, ns, tree(false, true), 10, hollow_port);
        EXPECT_EQ(r.status, 0xaaf29e00u) << t.root;
        EXPECT_EQ(r.out.find(t.written), std::string::npos) << t.root << "\n" << r.out;
        EXPECT_EQ(r.depth, 0) << t.root;
    }
}

// The set tree walks its controller on every request kind, an edit
// included, and leaves the node hierarchy as it found it; yfwmap walks no
// native reply on an edit, so the edit is shown here.
TEST_F(SandrelLib, SetTreeWalksOnEveryKind)
{
    const std::string ns = "urn:zorvane-ctrl:yang:Zorvane-Kelvo-Vesk-sysadmin-controllers-kandor";
    for (uint32_t kind : {0u, 1u, 10u}) {
        Outcome r = walk_fn(kPre + "sysadmincontrollerskandor_lvla_set", ns,
                            N{"set", nullptr, {{"controller", nullptr, {{"x", "1", {}}}}}}, kind, nullptr);
        EXPECT_EQ(r.status, 0u) << "kind " << kind << "\n" << r.out;
        EXPECT_EQ(r.depth, 0) << "kind " << kind;
    }
}

extern "C" void plat_fact_reload(void);

// Router type 16 disables every health-check capability; elsewhere only the
// hc namespace stays advertised.
TEST_F(SandrelLib, CapabilityCallbackFollowsTheRouterType)
{
    using Cb = int (*)(const char *);
    auto cb = (Cb)dlsym(g_lib, "yfw_map_healthcheck_disable_capability_cb");
    ASSERT_TRUE(cb);
    const char *hc = "http://openconfig.net/yang/hc";
    const char *pfm = "http://openconfig.net/yang/pfm-hc";
    const char *native = "urn:zorvane:yang:Zorvane-Kelvo-Vesk-platform-oper";
    tessa_test::TempRoot root;
    std::filesystem::create_directories(root.host("/etc"));
    std::ofstream(root.host("/etc/platform.conf")) << "platform.router_type = 16\n";
    plat_fact_reload();
    EXPECT_EQ(cb(hc), 1);
    EXPECT_EQ(cb(pfm), 1);
    EXPECT_EQ(cb(native), 1);
    std::ofstream(root.host("/etc/platform.conf")) << "platform.router_type = 13\n";
    plat_fact_reload();
    EXPECT_EQ(cb(hc), 0);
    EXPECT_EQ(cb(pfm), 1);
    EXPECT_EQ(cb(native), 1);
}

// A registration fills the five texts, both walkers and the two words, and
// leaves the framework's own slots as they were.
TEST_F(SandrelLib, RegistrationsFillTheirRecord)
{
    using Reg = void (*)(yfw_map_reg_mod_t *);
    auto cpu = (Reg)dlsym(g_lib, "yfw_map_reg_healthcheck_cpu");
    auto mem = (Reg)dlsym(g_lib, "yfw_map_reg_healthcheck_mem");
    ASSERT_TRUE(cpu && mem);
    yfw_map_reg_mod_t r;
    memset(&r, 0, sizeof r);
    cpu(&r);
    EXPECT_STREQ(r.description, "healthcheck tree");
    EXPECT_STREQ(r.native_top, "system-monitoring");
    EXPECT_STREQ(r.oc_top, "metrics");
    EXPECT_EQ(r.reg_word_a, 0u);
    EXPECT_EQ(r.primary_flag, 1u);
    EXPECT_EQ((void *)r.oc_to_native_fn, dlsym(g_lib, "ymap_ov_qlhc_openconfighc_lvla_metrics"));
    EXPECT_EQ(r.reg_check_fn, nullptr);
    mem(&r);
    EXPECT_EQ(r.reg_word_a, 0u);
    EXPECT_EQ(r.primary_flag, 0u);

    // The framework's own slots keep whatever it put there.
    int mark[4];
    r.reserved_fn[0] = &mark[0];
    r.reserved_fn[1] = &mark[1];
    r.reserved_ptr = &mark[2];
    r.reg_check_fn = (int (*)(void))&mark[3];
    cpu(&r);
    EXPECT_EQ(r.reserved_fn[0], &mark[0]);
    EXPECT_EQ(r.reserved_fn[1], &mark[1]);
    EXPECT_EQ(r.reserved_ptr, &mark[2]);
    EXPECT_EQ((void *)r.reg_check_fn, (void *)&mark[3]);

    // A module registered for both trees: same native side, its own tree
    // and native walker in each.
    const char *const pairs[][2] = {
        {"yfw_map_reg_healthcheck_fabric_health", "yfw_map_reg_healthcheck_fabric_stats"},
        {"yfw_map_reg_healthcheck_fabric_health_sysadmin_controller_kandor",
         "yfw_map_reg_healthcheck_fabric_stats_sysadmin_controller_kandor"},
    };
    for (const auto &p : pairs) {
        auto hc = (Reg)dlsym(g_lib, p[0]);
        auto pfm = (Reg)dlsym(g_lib, p[1]);
        ASSERT_TRUE(hc && pfm) << p[0];
        yfw_map_reg_mod_t a, b;
        memset(&a, 0, sizeof a);
        memset(&b, 0, sizeof b);
        hc(&a);
        pfm(&b);
        EXPECT_STREQ(a.native_ns, b.native_ns) << p[0];
        EXPECT_STREQ(a.native_top, b.native_top) << p[0];
        EXPECT_STREQ(a.oc_top, "metrics") << p[0];
        EXPECT_STREQ(b.oc_top, "pfm-stats-metrics") << p[1];
        EXPECT_STREQ(b.description, "healthcheck pfm tree") << p[1];
        EXPECT_NE((void *)a.native_to_oc_fn, (void *)b.native_to_oc_fn) << p[0];
        EXPECT_TRUE(a.native_to_oc_fn && b.native_to_oc_fn) << p[0];
    }
}

// Every name callers use is exported with its binding; nothing else is,
// and no walker kept inside the library is.
TEST_F(SandrelLib, ExportsMatchTheNamesOfTheTables)
{
    std::string nm;
    ASSERT_EQ(tessa_test::run_capture({"/usr/bin/nm", "-D", "--defined-only", lib_path()}, &nm), 0);
    std::map<std::string, char> have;
    std::istringstream in(nm);
    for (std::string line; std::getline(in, line);) {
        std::istringstream w(line);
        std::string addr, type, name;
        if (w >> addr >> type >> name && (name.rfind("ymap_", 0) == 0 || name.rfind("yfw_map_", 0) == 0))
            have[name] = type[0];
    }
    std::ifstream list(tessa_test::src_path("manageability/yang/framework/mapping/healthcheck/test/expected_exports.txt"));
    ASSERT_TRUE(list.good());
    std::set<std::string> listed;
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
        ASSERT_NE(it, have.end()) << name << " is not exported";
        EXPECT_EQ(it->second, bind[0]) << name;
    }
    for (const auto &[name, type] : have)
        EXPECT_TRUE(listed.count(name)) << name << " (" << type << ") is exported but named by no table";
}

}  // namespace
