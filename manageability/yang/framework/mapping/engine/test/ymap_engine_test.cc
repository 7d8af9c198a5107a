// The engine in process, on the toy plug-in loaded with dlopen: the
// callback frame (assertion, debug and trace-buffer lines, sequence
// numbers), argument and child errors, and the exported names.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tessa_test.h"
#include "yfw_request.h"

namespace {

const char *OC = "http://openconfig.net/yang/system";

struct Toy {
    void *lib = dlopen(tessa_test::bin_path("../lib/libymap_toy.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ~Toy()
    {
        if (lib)
            dlclose(lib);
    }
    yfw_map_walker_fn walker(const char *name) { return (yfw_map_walker_fn)dlsym(lib, name); }
};

struct Req {
    yfw_map_ctx ctx;
    ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
    char *log = nullptr;
    size_t loglen = 0;
    FILE *logf = open_memstream(&log, &loglen);
    ovra_log_filter *filter = ovra_log_filter_new(logf);
    explicit Req(uint32_t kind) : ctx(yfw_request_new(kind))
    {
        ctx->err_filter = filter;
        ctx->trc_filter = filter;
    }
    ~Req()
    {
        yfw_trace_buffer_close(ctx->trace_buf);
        yfw_tree_free(out);
        yfw_request_free(ctx);
        ovra_log_filter_free(filter);
        fclose(logf);
        free(log);
    }
    std::string logged()
    {
        fflush(logf);
        return std::string(log, loglen);
    }
};

std::vector<std::string> lines(const std::string &s)
{
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);)
        v.push_back(l);
    return v;
}

std::string trace_dump(const char *name)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    yfw_trace_buffer_dump(name, f);
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

TEST(YmapEngine, TraceLinesAndSequenceNumbers)
{
    tessa_test::TempRoot root;
    Toy toy;
    ASSERT_NE(toy.lib, nullptr) << dlerror();
    auto memory = toy.walker("ymap_ov_ocsystem_openconfigsystem_lvla_system_memory");
    ASSERT_NE(memory, nullptr);
    ondel_yfw_datatree *n = yfw_tree_new("memory", nullptr, OC);

    // Tracing off: no trace line, no sequence number drawn; debug level 3 logs.
    Req a(10);
    a.ctx->debug.level = 3;
    unsigned before = ret_nc_yfw_trace_index_incr();
    ASSERT_EQ(memory(a.ctx, n, a.out), 0u);
    EXPECT_EQ(ret_nc_yfw_trace_index_incr(), before + 1);
    std::vector<std::string> dbg = lines(a.logged());
    ASSERT_FALSE(dbg.empty());
    char want[64];
    snprintf(want, sizeof want, "TRC: YFW: ctx=%p,Start", (void *)a.ctx);
    EXPECT_EQ(dbg[0], want);
    snprintf(want, sizeof want, "TRC: YFW: ctx=%p,End", (void *)a.ctx);
    EXPECT_EQ(dbg.back(), want);

    // Tracing on, debug off: numbered lines naming the function, in order.
    Req b(10);
    b.ctx->trace_buf = yfw_trace_buffer_open("yfw-test");
    ASSERT_NE(b.ctx->trace_buf, nullptr);
    b.ctx->trace_on = 1;
    ASSERT_EQ(memory(b.ctx, n, b.out), 0u);
    EXPECT_EQ(b.logged(), "");
    std::vector<std::string> tr = lines(trace_dump("yfw-test"));
    ASSERT_GE(tr.size(), 4u);
    unsigned seq = before + 2;
    for (const std::string &l : tr) {
        char prefix[32];
        snprintf(prefix, sizeof prefix, "#%u: TRC: ", seq++);
        EXPECT_EQ(l.rfind(prefix, 0), 0u) << l;
        char ctxp[40];
        snprintf(ctxp, sizeof ctxp, " ctx=%p,", (void *)b.ctx);
        EXPECT_NE(l.find(ctxp), std::string::npos) << l;
    }
    EXPECT_NE(tr[0].find("TRC: ymap_ov_ocsystem_openconfigsystem_lvla_system_memory:"), std::string::npos) << tr[0];
    EXPECT_EQ(tr[0].substr(tr[0].size() - 6), ",Start");
    bool leaf_hook = false;
    for (const std::string &l : tr)
        leaf_hook |= l.find(" ymap_ov_ocsystem_openconfigsystem_leaf_lvla_system_state_physical:") != std::string::npos ||
                     l.find("TRC: ymap_ov_ocsystem_openconfigsystem_leaf_lvla_system_state_physical:") != std::string::npos;
    EXPECT_TRUE(leaf_hook);

    // A long text is cut to the 250-byte line.
    std::string long_text(400, 'x');
    YFW_TRC(b.ctx, "%s", long_text.c_str());
    tr = lines(trace_dump("yfw-test"));
    EXPECT_EQ(tr.back().size(), 249u);
    yfw_tree_free(n);
}

TEST(YmapEngine, ArgumentAndChildErrors)
{
    tessa_test::TempRoot root;
    Toy toy;
    ASSERT_NE(toy.lib, nullptr);
    auto config = toy.walker("ymap_ov_ocsystem_openconfigsystem_lvla_system_config");
    ASSERT_NE(config, nullptr);

    // Missing output tree: the error line, the error path, 0xaaf2a000.
    {
        Req r(1);
        r.ctx->debug.level = 0;
        ondel_yfw_datatree *n = yfw_tree_new("config", nullptr, OC);
        EXPECT_EQ(config(r.ctx, n, nullptr), YFW_MAP_ERR_INVALID_ARGS);
        char want[80];
        snprintf(want, sizeof want, "ERR: YFW: ctx=%p,Invalid arguments passed!\n", (void *)r.ctx);
        EXPECT_EQ(r.logged(), want);
        EXPECT_STREQ(yfw_request_error_path(r.ctx), "/");
        yfw_tree_free(n);
    }
    // A tagless child ends the walk; the output of earlier siblings stays.
    {
        Req r(1);
        ondel_yfw_datatree *n = yfw_tree_new("config", nullptr, OC);
        yfw_tree_add_child(n, "hostname", "r1", OC);
        yfw_tree_add_child(n, nullptr, "x", OC);
        yfw_tree_add_child(n, "hostname", "r2", OC);
        EXPECT_EQ(config(r.ctx, n, r.out), YFW_MAP_ERR_NO_CHILDREN);
        const ondel_yfw_datatree *hn = nullptr;
        ondel_yfw_datatree *found = nullptr;
        EXPECT_EQ(yfw_map_datatree_get_subtree(r.out, &found, "host-name", "r1", 0), 0u);
        hn = found;
        EXPECT_NE(hn, nullptr);
        EXPECT_EQ(yfw_map_datatree_get_subtree(r.out, &found, "host-name", "r2", 0), YFW_MAP_ERR_NO_CHILDREN);
        EXPECT_EQ(yfw_request_hierarchy_depth(r.ctx), 0);
        yfw_tree_free(n);
    }
    // Children claimed without an array; and an array without the flag.
    {
        Req r(1);
        ondel_yfw_datatree *n = yfw_tree_new("config", nullptr, OC);
        n->flags |= YFW_NODE_CHILDREN;
        n->child_count = 2;
        EXPECT_EQ(config(r.ctx, n, r.out), YFW_MAP_ERR_NO_CHILDREN);
        n->child_count = 0;
        n->flags &= (uint8_t)~YFW_NODE_CHILDREN;
        yfw_tree_add_child(n, "frobnicate", "1", OC);  // would be refused if it were seen
        n->flags &= (uint8_t)~YFW_NODE_CHILDREN;
        EXPECT_EQ(config(r.ctx, n, r.out), 0u);
        n->flags |= YFW_NODE_CHILDREN;
        EXPECT_EQ(config(r.ctx, n, r.out), YFW_MAP_ERR_UNSUPPORTED);
        yfw_tree_free(n);
    }
}

TEST(YmapEngine, WalkFlagsAndErrorNode)
{
    tessa_test::TempRoot root;
    Toy toy;
    ASSERT_NE(toy.lib, nullptr);
    auto system = toy.walker("ymap_ov_ocsystem_openconfigsystem_lvla_system");
    ondel_yfw_datatree *n = yfw_tree_new("system", nullptr, OC);
    ondel_yfw_datatree *c = yfw_tree_add_child(n, "config", nullptr, OC);
    yfw_tree_add_child(c, "hostname", "r1", OC);
    Req r(10);
    ASSERT_EQ(system(r.ctx, n, r.out), 0u);
    // The match bit survives the walkers' masks; the per-level bits do not.
    EXPECT_EQ(r.ctx->request->walk_flags & 0x10007u, 0x10000u);
    EXPECT_EQ(r.ctx->request->default_walk, 0u);
    EXPECT_EQ(n->map_status, (uint32_t)YFW_MAP_MAPPED_CONTAINER);
    EXPECT_EQ(n->children[0].children[0].map_status, (uint32_t)YFW_MAP_MAPPED_MATCH_LEAF);
    EXPECT_TRUE(n->children[0].children[0].presence & YFW_NODE_PRESENCE_MAPPED);
    yfw_tree_free(n);

    // The xpath error node is converted and flagged with 0x100.
    auto dns = toy.walker("ymap_vo_ocsystem_zorvanekelvoveskprivateocdnsoper_lvla_ocdns");
    int *flag = (int *)dlsym(toy.lib, "is_ocsystem_dns_oper");
    ASSERT_TRUE(dns && flag);
    const char *nsn = yfw_map_native_ns("Zorvane-Kelvo-Vesk-PRIVATE-oc-dns-oper");
    ondel_yfw_datatree *top = yfw_tree_new("oc-dns", nullptr, nsn);
    ondel_yfw_datatree *d = yfw_tree_add_child(yfw_tree_add_child(top, "system", nullptr, nsn), "dns", nullptr, nsn);
    ondel_yfw_datatree *s = yfw_tree_add_child(yfw_tree_add_child(d, "dns-state", nullptr, nsn), "search", "a", nsn);
    s->flags2 |= YFW_NODE2_XPATH;
    s->node_marker = YFW_NODE_MARKER_ERROR;
    *flag = 0;
    Req v(10);
    EXPECT_EQ(dns(v.ctx, top, nullptr), YFW_MAP_ERR_INVALID_ARGS);
    EXPECT_EQ(*flag, 0);
    ASSERT_EQ(dns(v.ctx, top, v.out), 0u);
    EXPECT_EQ(*flag, 1);
    EXPECT_TRUE(v.ctx->request->replace_flags & YFW_MAP_REPLACE_ERROR_NODE);
    ondel_yfw_datatree *found = nullptr;
    EXPECT_EQ(yfw_map_datatree_get_subtree(v.out, &found, "search", "a", 0), 0u);
    yfw_tree_free(top);
}

TEST(YmapEngineDeathTest, MissingContextStopsAtTheAssertion)
{
    Toy toy;
    ASSERT_NE(toy.lib, nullptr);
    auto memory = toy.walker("ymap_ov_ocsystem_openconfigsystem_lvla_system_memory");
    ondel_yfw_datatree *n = yfw_tree_new("memory", nullptr, OC);
    ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
    EXPECT_DEATH(memory(nullptr, n, out),
                 "zumet ymap_ov_ocsystem_openconfigsystem_lvla_system_memory\\(yfw_map_ctx, const struct ondel_yfw_datatree \\*, "
                 "struct ondel_yfw_datatree \\*\\).*: "
                 "Assertion `\\(\\(void \\*\\)0\\) != ctx' failed");
    yfw_tree_free(n);
    yfw_tree_free(out);
}

TEST(YmapEngine, RegistrationRecords)
{
    tessa_test::TempRoot root;
    Toy toy;
    ASSERT_NE(toy.lib, nullptr);
    for (const char *name : {"yfw_map_reg_toy_shellutil", "yfw_map_reg_toy_dns_oper"}) {
        auto reg = (yfw_map_reg_fn)dlsym(toy.lib, name);
        ASSERT_NE(reg, nullptr);
        yfw_map_reg_mod_t rec;
        memset(&rec, 0x5a, sizeof rec);
        reg(&rec);
        for (const char *t : {rec.description, rec.native_ns, rec.oc_ns, rec.native_top, rec.oc_top})
            EXPECT_LE(strnlen(t, YFW_MAP_REG_TEXT), 80u);
        EXPECT_NE(rec.oc_to_native_fn, nullptr);
        EXPECT_NE(rec.native_to_oc_fn, nullptr);
        EXPECT_EQ(rec.reg_word_a, 0u);
        EXPECT_LE(rec.primary_flag, 1u);
        // Slots no library writes keep what the framework put there.
        void *marker;
        memset(&marker, 0x5a, sizeof marker);
        EXPECT_EQ(rec.reserved_ptr, marker);
    }
}

// Exported names: what the generator lists is exported, generated hooks
// are weak, a hand-written hook replaces its generated body, and leaf
// walkers of native-to-OpenConfig modules stay inside the library.
TEST(YmapEngine, ExportedNames)
{
    std::string out;
    ASSERT_EQ(tessa_test::run_capture({"/usr/bin/nm", "-D", "--defined-only",
                                       tessa_test::bin_path("../lib/libymap_toy.so")},
                                      &out),
              0);
    std::map<std::string, char> syms;
    for (const std::string &l : lines(out)) {
        std::istringstream in(l);
        std::string addr, type, name;
        if (in >> addr >> type >> name)
            syms[name] = type[0];
    }
    std::ifstream exports(tessa_test::bin_path(
        "../manageability/yang/framework/mapping/engine/test/ymap_gen_ymap_toy/ocsystem.exports"));
    ASSERT_TRUE(exports.good());
    int n = 0;
    for (std::string name; std::getline(exports, name); n++)
        EXPECT_TRUE(syms.count(name)) << name;
    EXPECT_GT(n, 100);
    struct Want {
        const char *name;
        char type;
    } want[] = {
        {"ymap_ov_ocsystem_openconfigsystem_lvla_system_memory", 'T'},
        {"ymap_ov_ocsystem_openconfigsystem_cont_lvla_system_memory", 'W'},
        {"ymap_ov_ocsystem_openconfigsystem_lvla_system_memory_state", 'T'},
        {"ymap_ov_ocsystem_openconfigsystem_cont_lvla_system_memory_state", 'W'},
        {"ymap_ov_ocsystem_openconfigsystem_lvla_system_state_physical", 'T'},
        {"ymap_ov_ocsystem_openconfigsystem_lvla_system_state_reserved", 'T'},
        {"ymap_ov_ocsystem_openconfigsystem_leaf_lvla_system_state_physical", 'W'},
        {"ymap_ov_ocsystem_openconfigsystem_leaf_lvla_system_state_reserved", 'W'},
        {"ymap_ov_ocsystem_openconfigsystem_lvla_system_memory_parse_augments", 'W'},
        {"ymap_ov_ocsystem_openconfigsystem_lvla_system_memory_state_parse_augments", 'W'},
        {"ymap_ov_ocsystem_openconfigsystem_cont_lvla_system_config", 'T'},
        {"ymap_vo_ocsystem_zorvanekelvoveskshellutilcfg_lvla_hostnames", 'T'},
        {"ymap_vo_ocsystem_zorvanekelvoveskshellutilcfg_cont_lvla_hostnames", 'W'},
        {"ymap_vo_ocsystem_zorvanekelvoveskshellutilcfg_leaf_lvla_hostnames_hostname", 'W'},
        {"ymap_vo_ocsystem_zorvanekelvoveskshellutilcfg_lvla_hostnames_parse_augments", 'W'},
        // Default hooks are ordinary definitions; unmapped hooks alias them.
        {"ymap_vo_ocsystem_zorvanekelvoveskshellutilcfg_duck_map_container", 'T'},
        {"ymap_vo_ocsystem_zorvanekelvoveskshellutilcfg_duck_map_list", 'T'},
        {"ymap_vo_ocsystem_zorvanekelvoveskshellutilcfg_duck_map_leaf", 'T'},
        {"ymap_vo_ocsystem_zorvanekelvoveskprivateocdnsoper_lvla_ocdns", 'T'},
        {"ymap_vo_ocsystem_zorvanekelvoveskprivateocdnsoper_lvla_ocdns_servers_server", 'T'},
        {"ymap_vo_ocsystem_zorvanekelvoveskprivateocdnsoper_list_lvla_ocdns_hostentries_hostentry", 'W'},
        {"ymap_vo_ocsystem_zorvanekelvoveskprivateocdnsoper_lvla_ocdns_state_domainname", 'T'},
        {"is_ocsystem_dns_oper", 'B'},
    };
    for (const Want &w : want) {
        ASSERT_TRUE(syms.count(w.name)) << w.name;
        EXPECT_EQ(syms[w.name], w.type) << w.name;
    }
    EXPECT_FALSE(syms.count("ymap_vo_ocsystem_zorvanekelvoveskshellutilcfg_lvla_hostnames_hostname"));
}

}  // namespace
