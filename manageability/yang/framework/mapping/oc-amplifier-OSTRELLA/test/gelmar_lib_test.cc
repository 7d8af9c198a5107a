// libgelmar loaded with dlopen: its exports against the names of the
// tables (test data, not the generator's list), and the cases of the key
// utilities, callbacks, hooks and select fields that no request tree
// reaches whole.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "tessa_test.h"
#include "ymap_test_support.h"
#include "yfw_request.h"

namespace {

std::string lib_path() { return tessa_test::bin_path("../lib/libgelmar.so"); }

struct Lib {
    void *h = dlopen(lib_path().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ~Lib()
    {
        if (h)
            dlclose(h);
    }
    template <typename F> F fn(const char *name) { return (F)dlsym(h, name); }
};

TEST(GelmarExports, MatchTheNamesOfTheTables)
{
    size_t required = 0;
    ymap_test::check_exports(
        lib_path(), "manageability/yang/framework/mapping/oc-amplifier-OSTRELLA/test/expected_exports.txt", &required);
    EXPECT_EQ(required, 418u);
}

using KeyFn = void (*)(const char *, const char *, char *);
using GoodFn = int (*)(yfw_map_ctx, const char *, char *);
using CompareFn = int (*)(yfw_map_ctx, const ondel_yfw_datatree *, const char *, char *, char *);

TEST(GelmarKeys, AmplifierAndControllerKeys)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto to_key = lib.fn<KeyFn>("ampli_key_to_key");
    auto good = lib.fn<GoodFn>("check_controller_name_ots_is_good");
    char **pre = lib.fn<char **>("amp_key_pre");
    char **bst = lib.fn<char **>("amp_key_bst");
    ASSERT_TRUE(to_key && good && pre && bst);
    const struct {
        const char *in, *out;
    } keys[] = {
        {"0/0-AMP-BST2", "Ots0/0/0/2"},  {"0/0-AMP-PRE0", "Ots0/0/0/0"}, {"0/0-AMP-XYZ0", "Ots0/0/0/-1"},
        {"x0/0-AMP-BST2", "Ots0/0/0/-1"}, {"0/0-AMP-BST123456", "Ots0/0/0/123456"},
        // A word past 9 characters is no amplifier word, however long.
        {"0/0-AMP-BST1234567", "Ots0/0/0/-1"},
        {"0/0-AMP-PRE0000000000000000000000000000000000000000000000000000000000000000000000", "Ots0/0/0/-1"},
    };
    for (const auto &k : keys) {
        char out[200] = "";
        to_key(k.in, "Ots0/0/0/%d", out);
        EXPECT_STREQ(out, k.out) << k.in;
    }
    yfw_map_ctx ctx = yfw_request_new(10);
    char p[200] = "", b[200] = "";
    *pre = p;
    *bst = b;
    const struct {
        const char *pre, *bst, *ctrl;
        int accepted;
        const char *amp;
    } ctrls[] = {
        {"", "", "Ots0/0/0/2", 1, "0/0-AMP-BST2"},        {"pre", "0/0-AMP-BST0", "Ots0/0/0/0", 1, "0/0-AMP-BST0"},
        {"0/0-AMP-PRE0", "bst", "Ots0/0/0/0", 1, "0/0-AMP-PRE0"}, {"", "", "Ots0/0/0/0", 1, "kept"},
        {"", "", "Ots0/0/0/1", 0, "kept"},                 {"", "", "Ots0/0/0/", 0, "kept"},
        {"", "", "xOts0/0/0/0", 0, "kept"},
    };
    for (const auto &c : ctrls) {
        strcpy(p, c.pre);
        strcpy(b, c.bst);
        char out[200] = "kept";
        EXPECT_EQ(good(ctx, c.ctrl, out), c.accepted) << c.ctrl;
        EXPECT_STREQ(out, c.amp) << c.ctrl;
    }
    // Both slots absent: accepted, the buffer as the caller filled it.
    *pre = *bst = nullptr;
    char out[200] = "kept";
    EXPECT_EQ(good(ctx, "Ots0/0/0/0", out), 1);
    EXPECT_STREQ(out, "kept");
    yfw_request_free(ctx);
}

TEST(GelmarKeys, ComparePathTakesTheFirstValuedMatch)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto compare = lib.fn<CompareFn>("compare_path");
    ASSERT_TRUE(compare);
    yfw_map_ctx ctx = yfw_request_new(10);
    ondel_yfw_datatree *top = yfw_tree_new("a", nullptr, "urn:x");
    ondel_yfw_datatree *b1 = yfw_tree_add_child(top, "b", nullptr, "urn:x");
    yfw_tree_add_child(b1, "c", nullptr, "urn:x");  // matches, no value
    ondel_yfw_datatree *b2 = yfw_tree_add_child(top, "b", nullptr, "urn:x");
    yfw_tree_add_child(b2, "c", "0123456789012345678901234", "urn:x");
    ondel_yfw_datatree *b3 = yfw_tree_add_child(top, "b", nullptr, "urn:x");
    yfw_tree_add_child(b3, "c", "second", "urn:x");
    ondel_yfw_datatree *root = yfw_tree_copy_under_root(top);
    char path[200] = "", key[20] = "";
    EXPECT_EQ(compare(ctx, root, "/a/b/c", path, key), 1);
    EXPECT_STREQ(key, "0123456789012345678");  // 19 characters kept
    char path2[200] = "", key2[20] = "";
    EXPECT_EQ(compare(ctx, top, "a/b/d", path2, key2), 0);
    EXPECT_EQ(compare(ctx, nullptr, "a", path2, key2), 0);
    yfw_tree_free(root);
    yfw_tree_free(top);
    yfw_request_free(ctx);
}

using RequestFn = int (*)(yfw_map_ctx, const ondel_yfw_datatree *, const char *);
using IntervalFn = const char *(*)(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *);

// The request-type search needs no value; a node without the tag-present
// bit ends a search there; the interval is one buffer, rewritten.
TEST(GelmarKeys, RequestTypeAndInterval)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto request_type = lib.fn<RequestFn>("check_request_type");
    auto compare = lib.fn<CompareFn>("compare_path");
    auto interval = lib.fn<IntervalFn>("oc_interval_to_high");
    ASSERT_TRUE(request_type && compare && interval);
    yfw_map_ctx ctx = yfw_request_new(10);
    ondel_yfw_datatree *top = yfw_tree_new("optical-amplifier", nullptr, "urn:x");
    ondel_yfw_datatree *root = yfw_tree_copy_under_root(top);
    EXPECT_EQ(request_type(ctx, root, "/optical-amplifier"), 1);
    EXPECT_EQ(request_type(ctx, root, "/optical-amplifier/amplifiers"), 0);
    yfw_tree_add_child(top, "name", "0/0-AMP-PRE0", "urn:x");
    top->flags &= (uint8_t)~YFW_NODE_TAG;
    char path[200] = "", key[20] = "";
    EXPECT_EQ(compare(ctx, top, "optical-amplifier/name", path, key), 0);
    const char *a = interval(ctx, nullptr, nullptr);
    const char *b = interval(ctx, top, top);
    EXPECT_EQ(a, b);
    EXPECT_STREQ(b, "30000000000");
    yfw_tree_free(root);
    yfw_tree_free(top);
    yfw_request_free(ctx);
}

}  // namespace

using Walker = zumet (*)(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *);

// The leaf the error path names, reached through the ots augment: traced,
// 0x100 set in the replace flags, and its hook still called (the keyed
// pre-amplifier gain is written).
TEST(GelmarNative, ErrorPathLeafOfTheOtsAugment)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto entry =
        lib.fn<Walker>("ymap_vo_oc_amplifier_ostrella_zorvanekelvoveskcontrollerotscfg_augment_lvla_interface_configuration");
    char **pre = lib.fn<char **>("amp_key_pre");
    char **bst = lib.fn<char **>("amp_key_bst");
    ASSERT_TRUE(entry && pre && bst);
    char p[200] = "0/0-AMP-PRE0", b[200] = "bst";
    *pre = p;
    *bst = b;
    FILE *log = tmpfile();
    ovra_log_filter *filter = ovra_log_filter_new(log);
    yfw_map_ctx ctx = yfw_request_new(0);
    ctx->debug.level = 3;
    ctx->err_filter = filter;
    ctx->trc_filter = filter;
    const char ns[] = "urn:zorvane:yang:Zorvane-Kelvo-Vesk-controller-ots-cfg";
    ondel_yfw_datatree *ots = yfw_tree_new("ots", nullptr, ns);
    ondel_yfw_datatree *gain = yfw_tree_add_child(ots, "ots-ingress-amplifier-gain", "175", ns);
    gain->flags2 |= YFW_NODE2_XPATH;
    gain->node_marker = YFW_NODE_MARKER_ERROR;
    ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
    EXPECT_EQ(entry(ctx, ots, out), 0u);
    EXPECT_TRUE(ctx->request->replace_flags & YFW_MAP_REPLACE_ERROR_NODE);
    fflush(log);
    rewind(log);
    std::string lines;
    char buf[512];
    while (fgets(buf, sizeof buf, log))
        lines += buf;
    EXPECT_NE(lines.find("got xpath error node \n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("gain-oc-no-key = 17.50\n"), std::string::npos) << lines;
    EXPECT_GT(yfw_tree_count(out), 1u) << "the target gain is written";
    *pre = *bst = nullptr;
    yfw_tree_free(out);
    yfw_tree_free(ots);
    yfw_request_free(ctx);
    ovra_log_filter_free(filter);
    fclose(log);
}

// Called outside a walk (no interface entry on the node hierarchy), the
// interface list callback makes the selection, empty, and no entry.
TEST(GelmarNative, InterfaceListOutsideAWalk)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto list = lib.fn<Walker>("amplifier_list_to_high");
    char **pre = lib.fn<char **>("amp_key_pre");
    char **bst = lib.fn<char **>("amp_key_bst");
    ASSERT_TRUE(list && pre && bst);
    *pre = *bst = nullptr;
    yfw_map_ctx ctx = yfw_request_new(10);
    ondel_yfw_datatree *entry = yfw_tree_new("interface-configuration", nullptr, "urn:x");
    yfw_tree_add_child(entry, "interface-name", "Ots0/0/0/0", "urn:x");
    ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
    EXPECT_EQ(list(ctx, entry, out), 0u);
    EXPECT_EQ(yfw_tree_count(out), 1u);
    ASSERT_TRUE(*pre && *bst);
    EXPECT_STREQ(*pre, "");
    EXPECT_STREQ(*bst, "");
    // The library never frees its selection; the test that made it does.
    free(*pre);
    free(*bst);
    *pre = *bst = nullptr;
    yfw_tree_free(out);
    yfw_tree_free(entry);
    yfw_request_free(ctx);
}

// The value operations called outside their walks: a state leaf on an edit
// adds nothing, an instant leaf still names the OTS port; with no amplifier
// selected (empty or never made) only the instant leaves add, the port.
TEST(GelmarValues, SelectionAndKindDecideWhatIsAdded)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    char **pre = lib.fn<char **>("amp_key_pre");
    char **bst = lib.fn<char **>("amp_key_bst");
    ASSERT_TRUE(pre && bst);
    char p[200] = "", b[200] = "";
    const struct {
        const char *fn;
        uint32_t kind;
        const char *pre, *bst;  // nullptr: never made
        size_t added;           // output nodes below the root (the port path is three)
    } cases[] = {
        {"oper_target_gain_to_low", 1, "0/0-AMP-PRE0", "bst", 0},
        {"oper_target_gain_to_low", 10, "0/0-AMP-PRE0", "bst", 5},
        {"oper_actual_gain_instant_to_low", 1, "0/0-AMP-PRE0", "bst", 3},
        {"oper_actual_gain_instant_to_low", 10, "", "", 3},
        {"oper_actual_gain_tilt_instant_to_low", 10, nullptr, nullptr, 3},
        {"cfg_target_gain_to_low", 1, "", "", 0},
        {"cfg_target_gain_to_low", 0, nullptr, nullptr, 0},
        {"state_actual_gain_avg_to_low", 10, "", "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.fn) + " kind " + std::to_string(c.kind));
        auto fn = lib.fn<Walker>(c.fn);
        ASSERT_TRUE(fn);
        if (c.pre) {
            strcpy(p, c.pre);
            strcpy(b, c.bst);
            *pre = p;
            *bst = b;
        } else {
            *pre = *bst = nullptr;
        }
        yfw_map_ctx ctx = yfw_request_new(c.kind);
        ondel_yfw_datatree *leaf = yfw_tree_new("target-gain", "12.5", "urn:x");
        ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
        EXPECT_EQ(fn(ctx, leaf, out), 0u);
        EXPECT_EQ(yfw_tree_count(out) - 1, c.added);
        yfw_tree_free(out);
        yfw_tree_free(leaf);
        yfw_request_free(ctx);
    }
    *pre = *bst = nullptr;
}

using ContHook = zumet (*)(yfw_map_ctx, const ondel_yfw_datatree *, unsigned, ondel_yfw_datatree *);
using SelectFn = zumet (*)(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *, const char *);

bool has_tag(const ondel_yfw_datatree *t, const char *tag)
{
    if (t->tag && strcmp(t->tag, tag) == 0)
        return true;
    for (uint32_t i = 0; i < yfw_node_child_count(t); i++)
        if (has_tag(&t->children[i], tag))
            return true;
    return false;
}

// The hooks' frames: a refusal names the last refused tag, and without a
// request record still refuses; the supervisory-channel list hook makes
// no argument test, the amplifier list hook does; a container hook takes
// any child count.
TEST(GelmarHooks, RefusalsAndArgumentTests)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    const std::string p = "ymap_ov_oc_opt_ampli_openconfigopticalamplifier_";
    auto refuse = lib.fn<Walker>((p + "leaf_lvla_opticalamplifier_config_mingain").c_str());
    auto refuse_interval = lib.fn<Walker>((p + "leaf_lvla_opticalamplifier_inputpowertotal_interval").c_str());
    auto sup_list = lib.fn<Walker>((p + "list_lvla_opticalamplifier_supervisorychannels_supervisorychannel").c_str());
    auto amp_list = lib.fn<Walker>((p + "list_lvla_opticalamplifier_amplifiers_amplifier").c_str());
    auto cont = lib.fn<ContHook>((p + "cont_lvla_opticalamplifier_amplifiers").c_str());
    ASSERT_TRUE(refuse && refuse_interval && sup_list && amp_list && cont);
    yfw_map_ctx ctx = yfw_request_new(1);
    ondel_yfw_datatree *a = yfw_tree_new("min-gain", "3", "urn:x");
    ondel_yfw_datatree *b = yfw_tree_new("interval", nullptr, "urn:x");
    ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
    EXPECT_EQ(refuse(ctx, a, out), YFW_MAP_ERR_UNSUPPORTED);
    EXPECT_STREQ(ctx->request->error_node_name, "min-gain");
    EXPECT_EQ(refuse_interval(ctx, b, out), YFW_MAP_ERR_UNSUPPORTED);
    EXPECT_STREQ(ctx->request->error_node_name, "interval");
    EXPECT_EQ(yfw_tree_count(out), 1u);
    yfw_map_request *saved = ctx->request;
    ctx->request = nullptr;
    EXPECT_EQ(refuse(ctx, a, out), YFW_MAP_ERR_UNSUPPORTED);
    ctx->request = saved;
    EXPECT_EQ(sup_list(ctx, nullptr, out), 0u);
    EXPECT_EQ(amp_list(ctx, a, nullptr), YFW_MAP_ERR_INVALID_ARGS);
    EXPECT_EQ(cont(ctx, a, 0, out), 0u);
    EXPECT_EQ(cont(ctx, a, 7, out), 0u);
    yfw_tree_free(out);
    yfw_tree_free(b);
    yfw_tree_free(a);
    yfw_request_free(ctx);
}

// The select fields of a get take the block of each side the selection
// leaves open: a side holding its amplifier or empty, never its lower-case
// placeholder or a selection never made.
TEST(GelmarSelect, BlocksOfTheOpenSides)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto cfg = lib.fn<SelectFn>("add_ots_cfg_select_field");
    auto oper = lib.fn<SelectFn>("add_ots_select_field");
    char **pre = lib.fn<char **>("amp_key_pre");
    char **bst = lib.fn<char **>("amp_key_bst");
    ASSERT_TRUE(cfg && oper && pre && bst);
    char p[200] = "", b[200] = "";
    const struct {
        const char *pre, *bst;  // nullptr: that slot never made
        bool ingress, egress;
    } cases[] = {
        {"", "", true, true},
        {"pre", "", false, true},
        {"0/0-AMP-PRE0", "bst", true, false},
        {"x0/0-AMP-PRE0x", "bst", true, false},
        {nullptr, "", false, true},
        {"", nullptr, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.pre ? c.pre : "(none)") + " / " + (c.bst ? c.bst : "(none)"));
        strcpy(p, c.pre ? c.pre : "");
        strcpy(b, c.bst ? c.bst : "");
        *pre = c.pre ? p : nullptr;
        *bst = c.bst ? b : nullptr;
        yfw_map_ctx ctx = yfw_request_new(10);
        ondel_yfw_datatree *node = yfw_tree_new("amplifier", nullptr, "urn:x");
        ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
        EXPECT_EQ(cfg(ctx, node, out, "Ots0/0/0/0"), 0u);
        EXPECT_EQ(oper(ctx, node, out, "Ots0/0/0/0"), 0u);
        EXPECT_EQ(has_tag(out, "ots-ingress-osri"), c.ingress);
        EXPECT_EQ(has_tag(out, "ingress-ampli-osri"), c.ingress);
        EXPECT_EQ(has_tag(out, "ots-egress-osri"), c.egress);
        EXPECT_EQ(has_tag(out, "egress-ampli-osri"), c.egress);
        yfw_tree_free(out);
        yfw_tree_free(node);
        yfw_request_free(ctx);
    }
    *pre = *bst = nullptr;
}
