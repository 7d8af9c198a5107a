// libquenda loaded with dlopen: its exports against the names of its
// tables (test data, not the generator's list), its link to libmirrel, and
// the callbacks that take what no XML request can carry.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tessa_test.h"
#include "ymap_test_support.h"
#include "yfw_request.h"

namespace {

std::string lib_path() { return tessa_test::bin_path("../lib/libquenda.so"); }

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

TEST(QuendaExports, MatchTheNamesOfTheTables)
{
    size_t required = 0;
    ymap_test::check_exports(lib_path(), "manageability/yang/framework/mapping/ietf-if/test/expected_exports.txt",
                             &required);
    EXPECT_EQ(required, 682u);
}

// libmirrel is a needed library, found beside libquenda; the ACL entries
// libquenda calls resolve into it.
TEST(QuendaLink, NeedsLibmirrelBesideIt)
{
    std::string dyn;
    ASSERT_EQ(tessa_test::run_capture({"/usr/bin/readelf", "-d", lib_path()}, &dyn), 0);
    EXPECT_NE(dyn.find("Shared library: [libmirrel.so]"), std::string::npos) << dyn;
    EXPECT_NE(dyn.find("$ORIGIN"), std::string::npos) << dyn;
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    void *entry = dlsym(lib.h, "ymap_iv_ietf_interfaces_zorvaneietfinterfacesaclext_augment_lvla_interface");
    ASSERT_TRUE(entry);
    Dl_info info;
    ASSERT_NE(dladdr(entry, &info), 0);
    EXPECT_NE(std::string(info.dli_fname).find("libmirrel.so"), std::string::npos) << info.dli_fname;
}

// Missing arguments: 0xaaf2a000 from every callback but the mtu list
// callback, which answers 0; a tagless node is not handed to libmirrel.
TEST(QuendaCallbacks, MissingArgumentsAndTags)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    const std::map<std::string, zumet> cases = {
        {"ymap_iv_ietf_if_ietfinterfaces_lvla_interfaces", YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_iv_ietf_if_ietfinterfaces_lvla_interfaces_interface_parse_augments", YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_iv_ietf_if_ietfinterfaces_leaf_lvla_interfaces_interface_type", YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_iv_ietf_if_ietfinterfaces_man_leaf_lvla_interfacesstate_interface_speed", YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_vi_ietf_if_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations", YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_vi_ietf_if_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations_interfaceconfiguration_parse_augments",
         YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_vi_ietf_if_zorvanekelvoveskifmgrcfg_leaf_lvla_interfaceconfigurations_interfaceconfiguration_shutdown",
         YFW_MAP_ERR_INVALID_ARGS},
        {"ymap_vi_ietf_if_zorvanekelvoveskifmgrcfg_list_lvla_interfaceconfigurations_mtus_mtu", 0},
    };
    for (const auto &[name, want] : cases) {
        Walker f = lib.fn(name.c_str());
        ASSERT_TRUE(f) << name;
        for (uint32_t kind : {0u, 1u}) {
            yfw_map_ctx ctx = yfw_request_new(kind);
            ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
            ondel_yfw_datatree *n = yfw_tree_new("interface", nullptr, "urn:x");
            EXPECT_EQ(f(ctx, n, nullptr), want) << name;
            EXPECT_EQ(f(ctx, nullptr, out), want) << name;
            EXPECT_EQ(yfw_tree_count(out), 1u) << name;
            yfw_tree_free(n);
            yfw_tree_free(out);
            yfw_request_free(ctx);
        }
    }
    Walker d = lib.fn(
        "ymap_vi_ietf_if_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations_interfaceconfiguration_parse_augments");
    for (uint32_t kind : {0u, 1u}) {
        yfw_map_ctx ctx = yfw_request_new(kind);
        ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
        ondel_yfw_datatree *n = yfw_tree_new(nullptr, nullptr, "urn:zorvane:yang:Zorvane-Kelvo-Vesk-ip-pfilter-cfg");
        EXPECT_EQ(d(ctx, n, out), YFW_MAP_ERR_NO_CHILDREN);
        EXPECT_EQ(yfw_tree_count(out), 1u);
        yfw_tree_free(n);
        yfw_tree_free(out);
        yfw_request_free(ctx);
    }
}

// The IETF-to-native callbacks that the walkers reach only in default walks
// (whose statuses are dropped) or not in an edit, called by name in a read
// and in an edit: the status each answers and the native path it writes
// ("" for none).
TEST(QuendaCallbacks, StateAndUnmappedLeavesByKind)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    const std::string st = "ymap_iv_ietf_if_ietfinterfaces_leaf_lvla_interfacesstate_";
    const std::string stats = "/interfaces/interface-vesk/interface/interface-statistics/full-interface-stats/";
    struct Row {
        std::string callback;
        zumet read_status;
        std::string read_path;
        zumet edit_status;
    };
    std::vector<Row> rows = {
        {st + "interface_physaddress", 0, "/interfaces/interface-vesk/interface/mac-address/address", 0},
        {st + "interface_name", 0, "/interfaces/interface-vesk/interface/interface-name", 0},
        {st + "statistics_inoctets", 0, stats + "bytes-received", 0},
        {st + "statistics_inbroadcastpkts", 0, stats + "broadcast-packets-received", 0},
        {st + "statistics_inmulticastpkts", 0, stats + "multicast-packets-received", 0},
        {st + "statistics_indiscards", 0, stats + "input-ignored-packets", 0},
        {st + "statistics_inerrors", 0, stats + "input-errors", 0},
        {st + "statistics_inunknownprotos", 0, stats + "unknown-protocol-packets-received", 0},
        {st + "statistics_outoctets", 0, stats + "bytes-sent", 0},
        {st + "statistics_outbroadcastpkts", 0, stats + "broadcast-packets-sent", 0},
        {st + "statistics_outmulticastpkts", 0, stats + "multicast-packets-sent", 0},
        {st + "statistics_outerrors", 0,
         "/interfaces/interface-vesk/interface/interface-statistics/basic-interface-stats/output-errors", 0},
        {st + "interface_lastchange", 0, "", 0},
        {st + "interface_speed", 0, "", 0},
        {st + "statistics_discontinuitytime", 0, "", 0},
    };
    // No native counterpart: the plain number 55 in every kind.
    for (const char *n : {"interface_type", "interface_adminstatus", "interface_operstatus", "interface_ifindex",
                          "interface_higherlayerif", "interface_lowerlayerif", "statistics_inunicastpkts",
                          "statistics_outunicastpkts", "statistics_outdiscards"})
        rows.push_back({st + n, 55, "", 55});
    for (const char *n : {"interfaces_interface_type", "interfaces_interface_linkupdowntrapenable"})
        rows.push_back({std::string("ymap_iv_ietf_if_ietfinterfaces_leaf_lvla_") + n, 55, "", 55});
    // The tags of a printed tree, one a line, in order (the output root has none).
    auto tags = [](const ondel_yfw_datatree *t) {
        char *buf = nullptr;
        size_t len = 0;
        FILE *f = open_memstream(&buf, &len);
        yfw_tree_print(f, t);
        fclose(f);
        std::istringstream in(std::string(buf, len));
        free(buf);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) {
            size_t at = l.find_first_not_of(' ');
            if (l.compare(at, 8, "(no tag)") != 0)
                out.push_back(l.substr(at, l.find_first_of(" ", at) - at));
        }
        return out;
    };
    for (const Row &r : rows) {
        Walker f = lib.fn(r.callback.c_str());
        ASSERT_TRUE(f) << r.callback;
        for (uint32_t kind : {YFW_MAP_REQ_GET, YFW_MAP_REQ_EDIT}) {
            const bool read = kind == YFW_MAP_REQ_GET;
            yfw_map_ctx ctx = yfw_request_new(kind);
            ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
            ondel_yfw_datatree *n = yfw_tree_new("leaf", "x", "urn:ietf:params:xml:ns:yang:ietf-interfaces");
            EXPECT_EQ(f(ctx, n, out), read ? r.read_status : r.edit_status) << r.callback << " kind " << kind;
            if (read && !r.read_path.empty()) {
                // The path's nodes below the output root, in order.
                std::vector<std::string> want, have = tags(out);
                std::istringstream p(r.read_path.substr(1));
                for (std::string c; std::getline(p, c, '/');)
                    want.push_back(c);
                EXPECT_EQ(have, want) << r.callback;
            } else {
                EXPECT_EQ(yfw_tree_count(out), 1u) << r.callback << " kind " << kind;
            }
            yfw_tree_free(n);
            yfw_tree_free(out);
            yfw_request_free(ctx);
        }
    }
    // The statistics container writes its path in every kind when it has no
    // children, and nothing when it has.
    using Cont = zumet (*)(yfw_map_ctx, const ondel_yfw_datatree *, unsigned int, ondel_yfw_datatree *);
    auto cont = (Cont)dlsym(lib.h, "ymap_iv_ietf_if_ietfinterfaces_cont_lvla_interfacesstate_interface_statistics");
    ASSERT_TRUE(cont);
    for (uint32_t kind : {YFW_MAP_REQ_GET_CONFIG, YFW_MAP_REQ_EDIT})
        for (unsigned int count : {0u, 3u}) {
            yfw_map_ctx ctx = yfw_request_new(kind);
            ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
            ondel_yfw_datatree *n = yfw_tree_new("statistics", nullptr, "urn:ietf:params:xml:ns:yang:ietf-interfaces");
            EXPECT_EQ(cont(ctx, n, count, out), 0u) << kind << " " << count;
            if (count == 0) {
                EXPECT_EQ(tags(out), (std::vector<std::string>{"interfaces", "interface-vesk", "interface",
                                                               "interface-statistics"}))
                    << kind;
            } else {
                EXPECT_EQ(yfw_tree_count(out), 1u) << kind;
            }
            yfw_tree_free(n);
            yfw_tree_free(out);
            yfw_request_free(ctx);
        }
}

// What no XML reply can carry, through the operational root: a child
// without tag ends the walk with 0xaaf29e00 and keeps what came before; a
// node claiming children it has no array for is refused before any push or
// hook; the hierarchy is left as it was either way.
TEST(QuendaOper, TaglessChildAndMissingChildArray)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    Walker root = lib.fn("ymap_vi_ietf_if_zorvanekelvoveskpfiimcmdoper_lvla_interfaces");
    ASSERT_TRUE(root);
    const char *ns = "urn:zorvane:yang:Zorvane-Kelvo-Vesk-pfi-im-cmd-oper";
    {
        ondel_yfw_datatree *top = yfw_tree_new("interfaces", nullptr, ns);
        ondel_yfw_datatree *vesk = yfw_tree_add_child(top, "interface-vesk", nullptr, ns);
        ondel_yfw_datatree *e = yfw_tree_add_child(vesk, "interface", nullptr, ns);
        yfw_tree_add_child(e, "interface-name", "Gi0/0/0/1", ns);
        ondel_yfw_datatree *bad = yfw_tree_add_child(e, "x", nullptr, ns);
        free(bad->tag);
        bad->tag = nullptr;
        ondel_yfw_datatree *mac = yfw_tree_add_child(e, "mac-address", nullptr, ns);
        yfw_tree_add_child(mac, "address", "00:11:22:33:44:55", ns);
        yfw_map_ctx ctx = yfw_request_new(YFW_MAP_REQ_GET);
        ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
        EXPECT_EQ(root(ctx, top, out), YFW_MAP_ERR_NO_CHILDREN);
        // The entry and its name: the address after the tagless child is never reached.
        EXPECT_EQ(yfw_tree_count(out), 4u);
        EXPECT_EQ(yfw_request_hierarchy_depth(ctx), 0);
        yfw_tree_free(out);
        yfw_request_free(ctx);
        yfw_tree_free(top);
    }
    {
        ondel_yfw_datatree *top = yfw_tree_new("interfaces", nullptr, ns);
        ondel_yfw_datatree *vesk = yfw_tree_add_child(top, "interface-vesk", nullptr, ns);
        vesk->flags |= YFW_NODE_CHILDREN;
        vesk->children = nullptr;
        vesk->child_count = 3;
        yfw_map_ctx ctx = yfw_request_new(YFW_MAP_REQ_GET);
        ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
        EXPECT_EQ(root(ctx, top, out), YFW_MAP_ERR_NO_CHILDREN);
        EXPECT_EQ(yfw_tree_count(out), 1u);
        EXPECT_EQ(yfw_request_hierarchy_depth(ctx), 0);
        vesk->flags &= ~YFW_NODE_CHILDREN;
        vesk->child_count = 0;
        yfw_tree_free(out);
        yfw_request_free(ctx);
        yfw_tree_free(top);
    }
}

// The hand-written callbacks: a when check answers 1 only for a missing node
// and never refuses; the three leaves refuse missing arguments.
TEST(QuendaOper, WhenChecksAndManualLeaves)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    using When = int (*)(yfw_map_ctx, const ondel_yfw_datatree *);
    auto when = (When)dlsym(
        lib.h, "ymap_vi_ietf_if_zorvanekelvoveskpfiimcmdoper_cont_lvla_interfaces_interfacestatistics_basicinterfacestats_handle_when");
    Walker man = lib.fn("ymap_vi_ietf_if_zorvanekelvoveskpfiimcmdoper_man_leaf_lvla_interfaces_interface_bandwidth");
    ASSERT_TRUE(when && man);
    yfw_map_ctx ctx = yfw_request_new(YFW_MAP_REQ_GET);
    ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
    ondel_yfw_datatree *n = yfw_tree_new("basic-interface-stats", nullptr, "urn:x");
    EXPECT_EQ(when(ctx, n), 0);
    EXPECT_EQ(when(ctx, nullptr), 1);
    EXPECT_EQ(man(ctx, n, out), 0u);
    EXPECT_EQ(man(ctx, nullptr, out), YFW_MAP_ERR_INVALID_ARGS);
    EXPECT_EQ(man(ctx, n, nullptr), YFW_MAP_ERR_INVALID_ARGS);
    EXPECT_EQ(yfw_tree_count(out), 1u);
    yfw_tree_free(n);
    yfw_tree_free(out);
    yfw_request_free(ctx);
}

}  // namespace
