// libvantor loaded with dlopen: its exports against the names of its
// tables, and the trees no request file can carry (nodes without a tag,
// children claimed without an array) or that need two requests in one
// process (the key-chain flag). This binary stands in front of the
// framework's current-list update to see which list is current when.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "tessa_test.h"
#include "yfw_request.h"
#include "ymap_test_support.h"

namespace {

// Every list made current, in order, while recording.
std::vector<std::string> g_lists;
bool g_record;
// While recording, the update of this number (from 1) fails, as the
// framework's does for a list it cannot make current.
size_t g_refuse_at;

}  // namespace

extern "C" zumet yfw_map_update_current_list_node(yfw_map_ctx ctx, const char *list_path)
{
    using Fn = zumet (*)(yfw_map_ctx, const char *);
    static Fn real = (Fn)dlsym(RTLD_NEXT, "yfw_map_update_current_list_node");
    if (g_record && list_path) {
        g_lists.push_back(list_path);
        if (g_lists.size() == g_refuse_at)
            return YFW_MAP_ERR_INVALID_ARGS;
    }
    return real(ctx, list_path);
}

namespace {

const char *const kKc = "urn:zorvane:yang:Zorvane-Kelvo-Vesk-lib-keychain-cfg";
const char *const kOper = "urn:zorvane:yang:Zorvane-Kelvo-Vesk-PRIVATE-oc-macsec-oper";
const char *const kMka = "urn:zorvane:yang:Zorvane-Kelvo-Vesk-crypto-macsec-mka-cfg";

std::string lib_path() { return tessa_test::bin_path("../lib/libvantor.so"); }

using Walker = zumet (*)(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *);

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

TEST(VantorExports, MatchTheNamesOfTheTables)
{
    size_t required = 0;
    ymap_test::check_exports(lib_path(), "manageability/yang/framework/mapping/oc-macsec/test/expected_exports.txt",
                             &required);
    EXPECT_GT(required, 0u);
}

// Hooks without a mapping of their own are aliases at their default's
// address.
TEST(VantorExports, AliasesAtTheirDefault)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    const std::string kc = "ymap_vo_oc_macsec_zorvanekelvovesklibkeychaincfg_";
    void *leaf = lib.sym((kc + "duck_map_leaf").c_str());
    void *cont = lib.sym((kc + "duck_map_container").c_str());
    void *list = lib.sym((kc + "duck_map_list").c_str());
    ASSERT_TRUE(leaf && cont && list);
    int leaves = 0;
    for (const char *c : {"macseclifetime", "acceptlifetime", "sendlifetime"})
        for (const char *f : {"startyear", "startmonth", "startdate", "starthour", "startminutes", "startseconds",
                              "endyear", "endmonth", "enddate", "endhour", "endminutes", "endseconds",
                              "infiniteflag", "lifetime"}) {
            EXPECT_EQ(lib.sym((kc + "leaf_lvla_keychains_" + c + "_" + f).c_str()), leaf) << c << f;
            leaves++;
        }
    for (const char *n : {"accepttolerance_value", "accepttolerance_infinite", "key_keyid", "key_cryptographicalgorithm",
                          "keystring_keystring", "keystring_encrypttype", "macseckeystring_string",
                          "macseckeystring_cryptographicalgorithm", "macseckeystring_encryptiontype"}) {
        EXPECT_EQ(lib.sym((kc + "leaf_lvla_keychains_" + n).c_str()), leaf) << n;
        leaves++;
    }
    EXPECT_EQ(leaves, 51);
    for (const char *n : {"keychain_accepttolerance", "keychain_keys", "key_keystring", "key_acceptlifetime",
                          "key_sendlifetime"})
        EXPECT_EQ(lib.sym((kc + "cont_lvla_keychains_" + n).c_str()), cont) << n;
    EXPECT_EQ(lib.sym((kc + "list_lvla_keychains_keys_key").c_str()), list);
    EXPECT_NE(lib.sym((kc + "leaf_lvla_keychains_keychain_chainname").c_str()), leaf);
}

// A chain whose walk stops after its MACsec part was seen and before its
// name: the next chain read, without a MACsec part, in a later request,
// gets no name leaves.
TEST(VantorKeyChains, StoppedChainLeavesNoFlag)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    Walker root = lib.fn("ymap_vo_oc_macsec_zorvanekelvovesklibkeychaincfg_lvla_keychains");
    ASSERT_TRUE(root);
    {
        Req r(0);
        ondel_yfw_datatree *top = yfw_tree_new("keychains", nullptr, kKc);
        ondel_yfw_datatree *chain = yfw_tree_add_child(top, "keychain", nullptr, kKc);
        yfw_tree_add_child(chain, "macsec-keychain", nullptr, kKc);
        yfw_tree_add_child(chain, "chain-name", "stopped", kKc);
        ondel_yfw_datatree *keys = yfw_tree_add_child(&chain->children[0], "macsec-keys", nullptr, kKc);
        yfw_tree_add_child(keys, "macsec-key", nullptr, kKc);
        // The key without a tag ends the walk before chain-name.
        free(keys->children[0].tag);
        keys->children[0].tag = nullptr;
        EXPECT_EQ(root(r.ctx, top, r.out), YFW_MAP_ERR_NO_CHILDREN);
        EXPECT_EQ(yfw_request_hierarchy_depth(r.ctx), 0);
        yfw_tree_free(top);
    }
    {
        Req r(0);
        ondel_yfw_datatree *top = yfw_tree_new("keychains", nullptr, kKc);
        ondel_yfw_datatree *chain = yfw_tree_add_child(top, "keychain", nullptr, kKc);
        yfw_tree_add_child(chain, "chain-name", "plain", kKc);
        EXPECT_EQ(root(r.ctx, top, r.out), 0);
        EXPECT_EQ(r.written(), 0u);
        yfw_tree_free(top);
    }
}

// A MACsec chain name too long for the chain record fails the read of the
// chain, instead of naming the chain with a cut name.
TEST(VantorKeyChains, LongChainNameFailsWalk)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    Walker root = lib.fn("ymap_vo_oc_macsec_zorvanekelvovesklibkeychaincfg_lvla_keychains");
    ASSERT_TRUE(root);
    for (size_t len : {49u, 50u}) {
        Req r(0);
        ondel_yfw_datatree *top = yfw_tree_new("keychains", nullptr, kKc);
        ondel_yfw_datatree *chain = yfw_tree_add_child(top, "keychain", nullptr, kKc);
        yfw_tree_add_child(chain, "chain-name", std::string(len, 'k').c_str(), kKc);
        yfw_tree_add_child(chain, "macsec-keychain", nullptr, kKc);
        EXPECT_EQ(root(r.ctx, top, r.out), len < 50 ? YFW_MAP_OK : YFW_MAP_ERR_INVALID_ARGS) << len;
        EXPECT_EQ(yfw_request_hierarchy_depth(r.ctx), 0) << len;
        yfw_tree_free(top);
    }
}

// Children claimed without an array: 0xaaf29e00, nothing written, nothing
// left on the hierarchy.
TEST(VantorTrees, ChildrenFlagWithoutArray)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    struct {
        const char *fn, *tag, *ns;
    } cases[] = {
        {"ymap_vo_oc_macsec_zorvanekelvoveskcryptomacsecmkacfg_lvla_macsec", "macsec", kMka},
        {"ymap_vo_oc_macsec_zorvanekelvoveskcryptomacsecmkacfg_lvla_macsec_policynames_policyname", "policy-name",
         kMka},
        {"ymap_vo_oc_macsec_zorvanekelvovesklibkeychaincfg_lvla_keychains", "keychains", kKc},
    };
    for (const auto &c : cases) {
        Walker w = lib.fn(c.fn);
        ASSERT_TRUE(w) << c.fn;
        Req r(10);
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
    // The lifetime and key-string converters given a count and no array.
    for (const char *name : {"ymap_vo_ocmacsec_keychain_valid_date_time_rev", "ymap_vo_ocmacsec_key_clear_text_rev"}) {
        auto conv = (zumet(*)(yfw_map_ctx, const ondel_yfw_datatree *, unsigned, ondel_yfw_datatree *))lib.sym(name);
        ASSERT_TRUE(conv) << name;
        Req r(10);
        ondel_yfw_datatree *n = yfw_tree_new("macsec-lifetime", nullptr, kKc);
        n->flags |= YFW_NODE_CHILDREN;
        n->child_count = 2;
        EXPECT_EQ(conv(r.ctx, n, 2, r.out), YFW_MAP_ERR_NO_CHILDREN) << name;
        n->flags &= (uint8_t)~YFW_NODE_CHILDREN;
        n->child_count = 0;
        yfw_tree_free(n);
    }
}

// Missing node or output tree: 0xaaf2a000 and nothing written.
TEST(VantorTrees, MissingArguments)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    for (const char *name : {"ymap_vo_oc_macsec_zorvanekelvoveskcryptomacsecmkacfg_lvla_macsec",
                             "ymap_vo_ocmacsec_policy_list_rev", "ymap_vo_ocmacsec_delay_protection_rev",
                             "ymap_vo_ocmacsec_policy_macsec_cipher_suite_rev",
                             "ymap_vo_oc_macsec_zorvanekelvoveskcryptomacsecmkacfg_leaf_lvla_macsec_policyname_sakrekeyinterval",
                             "ymap_vo_oc_macsec_zorvanekelvovesklibkeychaincfg_lvla_keychains",
                             "ymap_vo_ocmacsec_keychain_list_rev", "ymap_vo_ocmacsec_mka_keys_list_rev",
                             "ymap_vo_oc_macsec_zorvanekelvoveskprivateocmacsecoper_lvla_ocmacsec",
                             "ymap_vo_oc_macsec_zorvanekelvoveskprivateocmacsecoper_list_lvla_ocmacsec_policies_policy",
                             "ymap_vo_oc_macsec_zorvanekelvoveskprivateocmacsecoper_leaf_lvla_ocmacsec_state_cryptographicalgorithm",
                             "ymap_vo_oc_macsec_zorvanekelvoveskprivateocmacsecoper_lvla_ocmacsec_scsarxes_scsarx_parse_augments",
                             "ymap_vo_ocmacsec_kc_crypto_algo_rev", "ymap_vo_ocmacsec_conf_offset_oper_rev",
                             "ymap_vo_ocmacsec_cipher_suite_oper_rev"}) {
        Walker f = lib.fn(name);
        ASSERT_TRUE(f) << name;
        Req r(10);
        ondel_yfw_datatree *n = yfw_tree_new("macsec", nullptr, kMka);
        EXPECT_EQ(f(r.ctx, n, nullptr), YFW_MAP_ERR_INVALID_ARGS) << name;
        EXPECT_EQ(f(r.ctx, nullptr, r.out), YFW_MAP_ERR_INVALID_ARGS) << name;
        EXPECT_EQ(r.written(), 0u) << name;
        yfw_tree_free(n);
    }
    auto month = (int (*)(const char *))lib.sym("convert_month_to_number");
    ASSERT_TRUE(month);
    EXPECT_EQ(month("january"), 1);
    EXPECT_EQ(month("dec"), 12);
    EXPECT_EQ(month("Jan"), 0);
    EXPECT_EQ(month("ja"), 0);
    EXPECT_EQ(month(nullptr), 0);
}

// OpenConfig-side hooks without an output tree: the interface list
// conversion answers 0xaaf29e00, the others 0xaaf2a000; none writes, and
// the refused key text names no error node then. With an output tree, the
// key text of a get is refused as unsupported and named.
TEST(VantorTrees, OpenConfigHooksWithoutOutput)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    using Container = zumet (*)(yfw_map_ctx, const ondel_yfw_datatree *, unsigned int, ondel_yfw_datatree *);
    const char *const oc = "http://openconfig.net/yang/macsec";
    const struct {
        const char *fn;
        bool container;
        zumet status;
    } kCases[] = {
        {"ymap_ov_ocmacsce_intconfig_list_fwd", false, YFW_MAP_ERR_NO_CHILDREN},
        {"ymap_ov_oc_macsec_openconfigmacsec_leaf_lvla_macsec_state_keycleartext", false, YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_ov_oc_macsec_openconfigmacsec_leaf_lvla_macsec_config_delayprotection", false, YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_ov_oc_macsec_openconfigmacsec_cont_lvla_macsec_interface_mka", true, YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_ov_oc_macsec_openconfigmacsec_cont_lvla_macsec_mka", true, YFW_MAP_ERR_INVALID_ARGS},
    };
    for (const auto &c : kCases) {
        void *f = lib.sym(c.fn);
        ASSERT_TRUE(f) << c.fn;
        Req r(YFW_MAP_REQ_GET);
        ondel_yfw_datatree *n = yfw_tree_new("leaf", "true", oc);
        const zumet s = c.container ? ((Container)f)(r.ctx, n, 0, nullptr) : ((Walker)f)(r.ctx, n, nullptr);
        EXPECT_EQ(s, c.status) << c.fn;
        EXPECT_EQ(r.written(), 0u) << c.fn;
        EXPECT_EQ(r.ctx->request->error_node_name, nullptr) << c.fn;
        yfw_tree_free(n);
    }
    Walker text = lib.fn("ymap_ov_oc_macsec_openconfigmacsec_leaf_lvla_macsec_state_keycleartext");
    Req r(YFW_MAP_REQ_GET);
    ondel_yfw_datatree *n = yfw_tree_new("key-clear-text", nullptr, oc);
    EXPECT_EQ(text(r.ctx, n, r.out), YFW_MAP_ERR_UNSUPPORTED);
    ASSERT_NE(r.ctx->request->error_node_name, nullptr);
    EXPECT_STREQ(r.ctx->request->error_node_name, "key-clear-text");
    EXPECT_EQ(r.written(), 0u);
    yfw_tree_free(n);
}

// The operational walker on a get: a child without a tag ends the walk
// with 0xaaf29e00 and every level pops; a leaf with the error mark is
// reported in the request and still written.
TEST(VantorOper, NullTagAndErrorMark)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    Walker root = lib.fn("ymap_vo_oc_macsec_zorvanekelvoveskprivateocmacsecoper_lvla_ocmacsec");
    ASSERT_TRUE(root);
    {
        Req r(10);
        ondel_yfw_datatree *top = yfw_tree_new("oc-macsec", nullptr, kOper);
        ondel_yfw_datatree *mk = yfw_tree_add_child(yfw_tree_add_child(top, "macsec", nullptr, kOper), "mka", nullptr,
                                                    kOper);
        ondel_yfw_datatree *ctr = yfw_tree_add_child(yfw_tree_add_child(mk, "mka-state", nullptr, kOper), "counters",
                                                     nullptr, kOper);
        yfw_tree_add_child(ctr, "out-mkpdu-errors", "1", kOper);
        yfw_tree_add_child(ctr, "sak-hash-errors", "2", kOper);
        yfw_tree_add_child(ctr, "sak-encryption-errors", "3", kOper);
        free(ctr->children[1].tag);
        ctr->children[1].tag = nullptr;
        EXPECT_EQ(root(r.ctx, top, r.out), YFW_MAP_ERR_NO_CHILDREN);
        EXPECT_EQ(yfw_request_hierarchy_depth(r.ctx), 0);
        // macsec/mka/state/counters/out-mkpdu-errors, and not the third.
        EXPECT_EQ(r.written(), 5u);
        yfw_tree_free(top);
    }
    {
        Req r(10);
        ondel_yfw_datatree *top = yfw_tree_new("oc-macsec", nullptr, kOper);
        ondel_yfw_datatree *mk = yfw_tree_add_child(yfw_tree_add_child(top, "macsec", nullptr, kOper), "mka", nullptr,
                                                    kOper);
        ondel_yfw_datatree *ctr = yfw_tree_add_child(yfw_tree_add_child(mk, "mka-state", nullptr, kOper), "counters",
                                                     nullptr, kOper);
        ondel_yfw_datatree *leaf = yfw_tree_add_child(ctr, "sak-hash-errors", "2", kOper);
        leaf->flags2 |= YFW_NODE2_XPATH;
        leaf->node_marker = YFW_NODE_MARKER_ERROR;
        EXPECT_EQ(root(r.ctx, top, r.out), 0);
        EXPECT_NE(r.ctx->request->replace_flags & 0x100u, 0u);
        EXPECT_EQ(r.written(), 5u);
        yfw_tree_free(top);
    }
    {
        // Not a get: nothing below the root is walked.
        Req r(0);
        ondel_yfw_datatree *top = yfw_tree_new("oc-macsec", nullptr, kOper);
        yfw_tree_add_child(top, "macsec", nullptr, kOper);
        EXPECT_EQ(root(r.ctx, top, r.out), 0);
        EXPECT_EQ(r.written(), 0u);
        yfw_tree_free(top);
    }
}

const char *const kOc = "http://openconfig.net/yang/macsec";

// A key chain's children after mka-keys are walked with the key-chain list
// current again, not the MKA-key list the nested walk made current.
TEST(VantorKeyChains, NestedKeyListGivesTheChainListBack)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    Walker root = lib.fn("ymap_ov_oc_macsec_openconfigmacsec_lvla_macsec");
    ASSERT_TRUE(root);
    Req r(1);
    ondel_yfw_datatree *top = yfw_tree_new("macsec", nullptr, kOc);
    ondel_yfw_datatree *chain = yfw_tree_add_child(
        yfw_tree_add_child(yfw_tree_add_child(top, "mka", nullptr, kOc), "key-chains", nullptr, kOc), "key-chain",
        nullptr, kOc);
    yfw_tree_add_child(chain, "name", "KC1", kOc);
    yfw_tree_add_child(chain, "mka-keys", nullptr, kOc);
    yfw_tree_add_child(chain, "config", nullptr, kOc);
    ondel_yfw_datatree *key = yfw_tree_add_child(&chain->children[1], "mka-key", nullptr, kOc);
    yfw_tree_add_child(key, "id", "0A", kOc);
    yfw_tree_add_child(&chain->children[2], "name", "KC1", kOc);
    g_lists.clear();
    g_record = true;
    EXPECT_EQ(root(r.ctx, top, r.out), 0);
    g_record = false;
    const std::vector<std::string> want = {"/macsec/mka/key-chains/key-chain",
                                           "/macsec/mka/key-chains/key-chain/mka-keys/mka-key",
                                           "/macsec/mka/key-chains/key-chain"};
    EXPECT_EQ(g_lists, want);
    EXPECT_EQ(yfw_request_hierarchy_depth(r.ctx), 0);
    // The chain list not made current again fails the walk: its later
    // children would resolve against the MKA-key list.
    Req again(1);
    g_lists.clear();
    g_refuse_at = 3;
    g_record = true;
    EXPECT_EQ(root(again.ctx, top, again.out), YFW_MAP_ERR_INVALID_ARGS);
    g_record = false;
    g_refuse_at = 0;
    EXPECT_EQ(yfw_request_hierarchy_depth(again.ctx), 0);
    yfw_tree_free(top);
}

// A secure-channel entry that claims children without an array is read as
// an entry without children: the same walk and output, the claim never read.
TEST(VantorTrees, ChannelEntryClaimWithoutArrayReadsAsChildless)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    Walker root = lib.fn("ymap_ov_oc_macsec_openconfigmacsec_lvla_macsec");
    ASSERT_TRUE(root);
    for (const char *side : {"tx", "rx"}) {
        const std::string list = std::string("scsa-") + side;
        std::string printed[2];
        for (int hollow = 0; hollow < 2; hollow++) {
            Req r(10);
            ondel_yfw_datatree *top = yfw_tree_new("macsec", nullptr, kOc);
            ondel_yfw_datatree *intf =
                yfw_tree_add_child(yfw_tree_add_child(top, "interfaces", nullptr, kOc), "interface", nullptr, kOc);
            yfw_tree_add_child(intf, "name", "Eth1", kOc);
            ondel_yfw_datatree *entry =
                yfw_tree_add_child(yfw_tree_add_child(intf, list.c_str(), nullptr, kOc), list.c_str(), nullptr, kOc);
            if (hollow) {
                entry->flags |= YFW_NODE_CHILDREN;
                entry->child_count = 3;
            }
            EXPECT_EQ(root(r.ctx, top, r.out), 0) << side << hollow;
            EXPECT_EQ(yfw_request_hierarchy_depth(r.ctx), 0) << side << hollow;
            char *buf = nullptr;
            size_t len = 0;
            FILE *f = open_memstream(&buf, &len);
            yfw_tree_print(f, r.out);
            fclose(f);
            printed[hollow].assign(buf, len);
            free(buf);
            entry->flags &= (uint8_t)~YFW_NODE_CHILDREN;
            entry->child_count = 0;
            yfw_tree_free(top);
        }
        EXPECT_EQ(printed[1], printed[0]) << side;
        EXPECT_NE(printed[0].find("interface-name = \"Eth1\""), std::string::npos) << printed[0];
    }
}

// A tree printed into the trace shows no MACsec key text: neither a
// clear-text key nor the string of a native key string; other leaves keep
// their values.
TEST(VantorSecrets, PrintedTreeHidesKeyTexts)
{
    tessa_test::TempRoot root;
    Req r(1);
    const char name[] = "vantor-print";
    r.ctx->trace_buf = yfw_trace_buffer_open(name);
    ASSERT_TRUE(r.ctx->trace_buf);
    r.ctx->trace_on = 1;
    ondel_yfw_datatree *key = yfw_tree_new("mka-key", nullptr, "http://openconfig.net/yang/macsec");
    ondel_yfw_datatree *cfg = yfw_tree_add_child(key, "config", nullptr, "http://openconfig.net/yang/macsec");
    yfw_tree_add_child(cfg, "key-clear-text", "Cl3ar-T3xt-Zq1", "http://openconfig.net/yang/macsec");
    yfw_tree_add_child(cfg, "string", "plain-string-leaf", "http://openconfig.net/yang/macsec");
    ondel_yfw_datatree *ks = yfw_tree_add_child(key, "macsec-key-string", nullptr, kKc);
    yfw_tree_add_child(ks, "string", "N4tive-Str1ng-Zq2", kKc);
    yfw_map_print_datatree_internal(r.ctx, key, "tree");
    FILE *f = tmpfile();
    ASSERT_TRUE(f);
    yfw_trace_buffer_dump(name, f);
    rewind(f);
    std::string text;
    char buf[512];
    while (fgets(buf, sizeof buf, f))
        text += buf;
    fclose(f);
    yfw_trace_buffer_close(r.ctx->trace_buf);
    r.ctx->trace_buf = nullptr;
    EXPECT_EQ(text.find("Cl3ar-T3xt-Zq1"), std::string::npos) << text;
    EXPECT_EQ(text.find("N4tive-Str1ng-Zq2"), std::string::npos) << text;
    EXPECT_NE(text.find("key-clear-text = (not shown)"), std::string::npos) << text;
    EXPECT_NE(text.find("plain-string-leaf"), std::string::npos) << text;
    yfw_tree_free(key);
}

}  // namespace
