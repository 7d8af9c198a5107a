// libpekran loaded with dlopen: its exports against the names of its
// tables (test data, not the generator's list), the registration records,
// the utilities of the id checks, and the replace paths that no request
// through the stand-ins reaches.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "pekran_man.h"
#include "tessa_test.h"
#include "yfw_dispatch.h"
#include "yfw_request.h"
#include "ymap_test_support.h"

namespace {

std::string lib_path() { return tessa_test::bin_path("../lib/libpekran.so"); }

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
};

ondel_yfw_datatree *child(ondel_yfw_datatree *n, const char *tag)
{
    for (uint32_t i = 0; n && (n->flags & YFW_NODE_CHILDREN) && i < n->child_count; i++)
        if (n->children[i].tag && strcmp(n->children[i].tag, tag) == 0)
            return &n->children[i];
    return nullptr;
}

std::string print(const ondel_yfw_datatree *t)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    yfw_tree_print(f, t);
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

TEST(PekranExports, MatchTheNamesOfTheTables)
{
    size_t required = 0;
    ymap_test::check_exports(lib_path(), "manageability/yang/framework/mapping/oc-p4rt/test/expected_exports.txt",
                             &required);
    EXPECT_EQ(required, 121u);
}

TEST(PekranRegistrations, Records)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    const char *names[] = {"yfw_map_reg_ocp4rt_ocif_oper", "yfw_map_reg_ocp4rt_ocplatform_oper",
                           "yfw_map_reg_ocp4rt_ocif_cfg", "yfw_map_reg_ocp4rt_ocplatform_cfg"};
    yfw_map_reg_mod_t r[4];
    for (int i = 0; i < 4; i++) {
        auto fn = (Reg)lib.sym(names[i]);
        ASSERT_TRUE(fn) << names[i];
        memset(&r[i], 0, sizeof r[i]);
        fn(&r[i]);
        EXPECT_EQ(r[i].primary_flag, 0u);
        EXPECT_EQ(r[i].reg_word_a, 0u);
        EXPECT_EQ(r[i].reg_check_fn, nullptr);
    }
    // The two configuration trees share one native-to-OpenConfig root.
    EXPECT_EQ(r[2].native_to_oc_fn, r[3].native_to_oc_fn);
    EXPECT_NE(r[0].native_to_oc_fn, r[1].native_to_oc_fn);
    EXPECT_EQ(r[0].oc_to_native_fn, r[2].oc_to_native_fn);
    EXPECT_EQ(r[1].oc_to_native_fn, r[3].oc_to_native_fn);
    EXPECT_STREQ(r[3].description, "OC Platform - P4RT cfg tree");
    EXPECT_STREQ(r[1].native_top, "ocp4rt-platform");
}

TEST(PekranUtils, ComponentNameSplit)
{
    struct Row {
        const char *name;
        zumet rc;
        const char *node;
        uint32_t npu;
    };
    const Row rows[] = {
        {"0/RP0/CPU0-NPU0", 0, "0/RP0/CPU0", 0},
        {"0/RP0/CPU0-NPU7", 0, "0/RP0/CPU0", 7},
        {"0/RP0/CPU0-NPU8", 22, nullptr, 0},
        {"0/RP0/CPU0-NPUx", 22, nullptr, 0},
        {"0/RP0/CPU0-NPU-1", 22, nullptr, 0},
        {"0/RP0/CPU0-x-NPU1", 22, nullptr, 0},  // the number follows the first dash
        {"0/RP0/CPU0-NPU0-abcdefghijklmno", 0, "0/RP0/CPU0", 0},    // 31 characters
        {"0/RP0/CPU0-NPU0-abcdefghijklmnop", 22, nullptr, 0},       // 32 characters
        {"-NPU1", 0, "NPU1", 1},  // the first token skips the leading dash
    };
    for (const Row &r : rows) {
        char *buf = static_cast<char *>(calloc(1, 33));
        uint32_t npu = 99;
        EXPECT_EQ(get_nodeid_npuid(r.name, (int)strlen(r.name), &buf, &npu), r.rc) << r.name;
        if (r.rc == 0) {
            EXPECT_STREQ(buf, r.node) << r.name;
            EXPECT_EQ(npu, r.npu) << r.name;
        }
        free(buf);
    }
    EXPECT_TRUE(is_npu_component("N-NPU0"));
    EXPECT_FALSE(is_npu_component("N-npu0"));
    EXPECT_FALSE(is_npu_component(nullptr));
}

TEST(PekranUtils, WholeTextIn64Bits)
{
    uint64_t v = 0;
    EXPECT_TRUE(pekran::parse_u64("18446744073709551615", &v));
    EXPECT_EQ(v, UINT64_MAX);
    EXPECT_FALSE(pekran::parse_u64("18446744073709551616", &v));
    EXPECT_FALSE(pekran::parse_u64("12abc", &v));
    EXPECT_FALSE(pekran::parse_u64("", &v));
    EXPECT_FALSE(pekran::parse_u64("-1", &v));
    EXPECT_FALSE(pekran::parse_u64(" 1", &v));
    EXPECT_TRUE(pekran::parse_u64("4294967297", &v));
    EXPECT_EQ(v, 4294967297ULL);
}

// The delete pass of a replace: the port id's takes the native list
// instance with /grpc/p4rt; the device id's also needs the framework's
// word before replace_pending, which nothing sets, so it never writes
// /grpc/p4rt and deletes only the device id.
std::string delete_pass(const char *request, const char *list, const char *hook, uint32_t aux, bool walk_all = false)
{
    Lib lib;
    EXPECT_TRUE(lib.h) << dlerror();
    std::string err;
    std::string text = tessa_test::read_file(
        tessa_test::src_path(std::string("manageability/yang/framework/mapping/oc-p4rt/test/requests/") + request));
    ondel_yfw_datatree *req = yfw::parse_tree(text.data(), text.size(), {}, &err);
    EXPECT_TRUE(req) << err;
    yfw_map_ctx ctx = yfw_request_new(YFW_MAP_REQ_EDIT);
    ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
    ondel_yfw_datatree *entry = child(req, list);
    ondel_yfw_datatree *leaf = entry;
    for (const char *t : {"config", "integrated-circuit", "config", "id", "node-id"}) {
        ondel_yfw_datatree *c = leaf ? child(leaf, t) : nullptr;
        if (c)
            leaf = c;
    }
    yfw_map_add_to_node_hierarchy(ctx, req, YFW_MAP_LEVEL_CONTAINER);
    // A walk over the whole list has no entry to read the key from.
    if (!walk_all)
        yfw_map_add_to_node_hierarchy(ctx, entry, YFW_MAP_LEVEL_LIST_ENTRY);
    if (walk_all)
        ctx->request->walk_all = 1;
    else
        ctx->request->replace_flags |= YFW_MAP_REPLACE_DELETE_PASS;
    ctx->request->replace_aux = aux;
    zumet s = ((Walker)lib.sym(hook))(ctx, leaf, out);
    EXPECT_EQ(s, 0u);
    std::string printed = print(out);
    EXPECT_EQ(ctx->request->walk_all, walk_all ? 1u : 0u);
    if (!walk_all)
        yfw_map_remove_from_node_hierarchy(ctx, entry);
    yfw_map_remove_from_node_hierarchy(ctx, req);
    yfw_tree_free(out);
    yfw_request_free(ctx);
    yfw_tree_free(req);
    return printed;
}

TEST(PekranReplace, DeletePassOfPortIdTakesTheList)
{
    std::string out = delete_pass("id_delete.xml", "interface", "ymap_ov_oc_p4rt_openconfigp4rt_leaf_lvla_id", 0);
    // The interface's entry goes, keyed, and nothing else is written.
    EXPECT_EQ(out, "grpc {urn:zorvane:yang:Zorvane-Kelvo-Vesk-man-tessal-cfg}\n"
                   "  p4rt op=merge\n"
                   "    interfaces\n"
                   "      interface op=delete\n"
                   "        interface-name = \"HundredGigE0/0/0/0\" op=delete [key]\n"
                   "        port op=delete\n");
}

TEST(PekranReplace, DeviceIdDeletePassNeedsTheUnsetWord)
{
    std::string out =
        delete_pass("nodeid_delete.xml", "component", "ymap_ov_oc_p4rt_openconfigp4rt_leaf_lvla_nodeid", 0);
    EXPECT_EQ(out.find("  p4rt op="), std::string::npos) << out;
    EXPECT_NE(out.find("location op=merge"), std::string::npos) << out;
    EXPECT_NE(out.find("device-id op=delete"), std::string::npos) << out;
    // Were the word set, the list instances would go too.
    out = delete_pass("nodeid_delete.xml", "component", "ymap_ov_oc_p4rt_openconfigp4rt_leaf_lvla_nodeid", 1);
    EXPECT_NE(out.find("  p4rt op=merge"), std::string::npos) << out;
    EXPECT_NE(out.find("location op=delete"), std::string::npos) << out;
}

// A delete within a walk over the whole interface list, without a name,
// deletes the native interfaces container.
TEST(PekranReplace, WholeListDeleteTakesTheContainer)
{
    std::string out =
        delete_pass("id_delete.xml", "interface", "ymap_ov_oc_p4rt_openconfigp4rt_leaf_lvla_id", 0, true);
    EXPECT_NE(out.find("  p4rt op=merge"), std::string::npos) << out;
    EXPECT_NE(out.find("    interfaces op=delete"), std::string::npos) << out;
}

}  // namespace
