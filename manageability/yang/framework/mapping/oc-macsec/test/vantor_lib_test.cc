// libvantor loaded with dlopen: its exports against the names of its
// tables, and the trees no request file can carry (nodes without a tag,
// children claimed without an array) or that need two requests in one
// process (the key-chain flag).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "tessa_test.h"
#include "yfw_request.h"
#include "ymap_test_support.h"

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
