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
    // Among the counters: the one before a tagless child is written, the
    // one after it is not.
    {
        ondel_yfw_datatree *top = yfw_tree_new("interfaces", nullptr, ns);
        ondel_yfw_datatree *e = yfw_tree_add_child(yfw_tree_add_child(top, "interface-vesk", nullptr, ns), "interface",
                                                   nullptr, ns);
        ondel_yfw_datatree *full = yfw_tree_add_child(yfw_tree_add_child(e, "interface-statistics", nullptr, ns),
                                                      "full-interface-stats", nullptr, ns);
        yfw_tree_add_child(full, "bytes-received", "987", ns);
        ondel_yfw_datatree *bad = yfw_tree_add_child(full, "x", nullptr, ns);
        yfw_tree_add_child(full, "bytes-sent", "654", ns);
        free(bad->tag);
        bad->tag = nullptr;
        yfw_map_ctx ctx = yfw_request_new(YFW_MAP_REQ_GET);
        ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
        EXPECT_EQ(root(ctx, top, out), YFW_MAP_ERR_NO_CHILDREN);
        // interfaces-state, interface, statistics, in-octets.
        EXPECT_EQ(yfw_tree_count(out), 5u);
        EXPECT_EQ(yfw_request_hierarchy_depth(ctx), 0);
        yfw_tree_free(out);
        yfw_request_free(ctx);
        yfw_tree_free(top);
    }
    // Children claimed with no array and a count of 0: walked as childless,
    // so the statistics container is written.
    {
        ondel_yfw_datatree *top = yfw_tree_new("interfaces", nullptr, ns);
        ondel_yfw_datatree *e = yfw_tree_add_child(yfw_tree_add_child(top, "interface-vesk", nullptr, ns), "interface",
                                                   nullptr, ns);
        ondel_yfw_datatree *st = yfw_tree_add_child(e, "interface-statistics", nullptr, ns);
        st->flags |= YFW_NODE_CHILDREN;
        yfw_map_ctx ctx = yfw_request_new(YFW_MAP_REQ_GET);
        ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
        EXPECT_EQ(root(ctx, top, out), 0u);
        EXPECT_EQ(yfw_tree_count(out), 4u);
        st->flags &= ~YFW_NODE_CHILDREN;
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

// One call of an operational state callback with tracing on: its status,
// the nodes it added, whether it recorded an error path, and its trace
// lines as "<name after the module prefix> <text>" ("ERR " before errors).
struct OperCall {
    zumet status = 0;
    size_t added = 0;
    uint32_t writes = 0;
    bool error_path = false;
    std::vector<std::string> lines;
    std::string printed;
};

const char *const kOperPrefix = "ymap_vi_ietf_if_zorvanekelvoveskpfiimcmdoper_";

OperCall call_oper(void *h, const std::string &hook, char shape, const ondel_yfw_datatree *node, bool with_out,
                   unsigned count, const std::string &buffer)
{
    OperCall r;
    yfw_map_ctx ctx = yfw_request_new(YFW_MAP_REQ_GET);
    ctx->trace_buf = yfw_trace_buffer_open(buffer.c_str());
    EXPECT_NE(ctx->trace_buf, nullptr);
    ctx->trace_on = 1;
    ondel_yfw_datatree *out = with_out ? yfw_tree_new(nullptr, nullptr, nullptr) : nullptr;
    void *f = dlsym(h, (kOperPrefix + hook).c_str());
    EXPECT_TRUE(f) << hook;
    if (f && shape == 'c')
        r.status = ((zumet(*)(yfw_map_ctx, const ondel_yfw_datatree *, uint32_t, ondel_yfw_datatree *))f)(
            ctx, node, count, out);
    else if (f && shape == 'w')
        r.status = (zumet)((int (*)(yfw_map_ctx, const ondel_yfw_datatree *))f)(ctx, node);
    else if (f)
        r.status = ((Walker)f)(ctx, node, out);
    r.added = out ? yfw_tree_count(out) - 1 : 0;
    r.writes = yfw_request_writes(ctx);
    r.error_path = *yfw_request_error_path(ctx) != '\0';
    yfw_trace_buffer_close(ctx->trace_buf);
    ctx->trace_buf = nullptr;
    char *buf = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&buf, &len);
    yfw_trace_buffer_dump(buffer.c_str(), mem);
    fclose(mem);
    std::istringstream in(std::string(buf, len));
    free(buf);
    for (std::string l; std::getline(in, l);) {
        // "#n: TRC: <name>:<line> ctx=<p>,<text>"
        size_t name = l.find(kOperPrefix), colon = l.find(':', name), comma = l.find(',', colon);
        if (name == std::string::npos || colon == std::string::npos || comma == std::string::npos) {
            ADD_FAILURE() << l;
            continue;
        }
        std::string who = l.substr(name + strlen(kOperPrefix), colon - name - strlen(kOperPrefix));
        r.lines.push_back((l.find(": ERR: ") != std::string::npos ? "ERR " : "") + who + " " + l.substr(comma + 1));
    }
    if (out) {
        mem = open_memstream(&buf, &len);
        yfw_tree_print(mem, out);
        fclose(mem);
        r.printed.assign(buf, len);
        free(buf);
        yfw_tree_free(out);
    }
    yfw_request_free(ctx);
    return r;
}

// The frame of each shape of operational state callback, called as the
// walkers call it: Start, argument check, own step, End; a list entry
// without a mapping writes only End and refuses nothing; a when-gated
// container and a delegating leaf call their hand-written hook only with
// both arguments present.
TEST(QuendaOper, CallbackShapes)
{
    tessa_test::TempRoot root;
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    const std::string ppp = "cont_lvla_interfaces_encapsulationinformation_pppinformation";
    const std::string stats = "cont_lvla_interfaces_interface_interfacestatistics";
    const std::string bw = "leaf_lvla_interfaces_interface_bandwidth";
    const std::string bw_man = "man_leaf_lvla_interfaces_interface_bandwidth";
    const std::string ncp = "list_lvla_interfaces_pppinformation_ncpinfoarray";
    const std::string entry = "list_lvla_interfaces_interfacevesk_interface";
    const std::string top = "cont_lvla_interfaces";
    const std::string stype = "leaf_lvla_interfaces_interfacestatistics_statstype";
    const std::string octets = "leaf_lvla_interfaces_fullinterfacestats_bytesreceived";
    const std::string fout = "leaf_lvla_interfaces_fullinterfacestats_outputerrors";
    const std::string bout = "leaf_lvla_interfaces_basicinterfacestats_outputerrors";
    const std::string bin = "leaf_lvla_interfaces_basicinterfacestats_bytesreceived";
    const std::string name = "leaf_lvla_interfaces_interface_interfacename";
    const std::string mac = "leaf_lvla_interfaces_macaddress_address";
    const std::string member_mac = "leaf_lvlb_interfaces_macaddress_address";
    const std::string err = "ERR ";
    const std::string bad = " Invalid arguments passed!";
    const std::string when = ppp + "_handle_when";
    // Longer than any trace line, and no number a counter type holds.
    const std::string big = std::string(300, '9') + "x";
    struct Row {
        std::string hook;
        char shape;  // c container, l leaf, e list entry, w when
        bool node, out;
        const char *value;
        unsigned count;
        zumet want;
        size_t added;
        std::vector<std::string> lines;
        std::string printed;  // in the printed output tree, when set
        bool del = false;     // the node carries a delete
    };
    const std::vector<Row> rows = {
        {top, 'c', true, true, nullptr, 0, 0, 0, {top + " Start", top + " End"}, ""},
        {top, 'c', true, true, nullptr, 7, 0, 0, {top + " Start", top + " End"}, ""},
        {top, 'c', false, true, nullptr, 0, YFW_MAP_ERR_INVALID_ARGS, 0, {top + " Start", err + top + bad}, ""},
        {ppp, 'c', true, true, nullptr, 0, 0, 0, {ppp + " Start", when + " Start", when + " End", ppp + " End"},
         ""},
        {ppp, 'c', true, false, nullptr, 3, YFW_MAP_ERR_INVALID_ARGS, 0, {ppp + " Start", err + ppp + bad}, ""},
        {ppp, 'c', false, true, nullptr, 0, YFW_MAP_ERR_INVALID_ARGS, 0, {ppp + " Start", err + ppp + bad}, ""},
        {when, 'w', true, false, nullptr, 0, 0, 0, {when + " Start", when + " End"}, ""},
        {when, 'w', false, false, nullptr, 0, 1, 0,
         {when + " Start", when + " No valid input to validate when statement ", when + " End"}, ""},
        // interfaces-state, interface, statistics.
        {stats, 'c', true, true, nullptr, 0, 0, 3, {stats + " Start", stats + " No subtrees", stats + " End"},
         "    statistics\n"},
        {stats, 'c', true, true, nullptr, 2, 0, 0,
         {stats + " Start", stats + " No mapping done for this node", stats + " End"}, ""},
        {stats, 'c', true, false, nullptr, 0, YFW_MAP_ERR_INVALID_ARGS, 0, {stats + " Start", err + stats + bad},
         ""},
        {stype, 'l', true, true, "full", 0, 0, 0, {stype + " Start", stype + " End"}, ""},
        {stype, 'l', false, true, nullptr, 0, YFW_MAP_ERR_INVALID_ARGS, 0, {stype + " Start", err + stype + bad},
         ""},
        // A counter is copied as it comes: no range, no conversion; none is none.
        {octets, 'l', true, true, big.c_str(), 0, 0, 4, {octets + " Start", octets + " End"}, "in-octets = \"" + big + "\"\n"},
        {octets, 'l', true, true, nullptr, 0, 0, 4, {octets + " Start", octets + " End"}, "      in-octets\n"},
        // out-errors from the basic counters alone; the other nine from the
        // full counters alone.
        {fout, 'l', true, true, "9", 0, 0, 0, {fout + " Start", fout + " End"}, ""},
        {bout, 'l', true, true, "9", 0, 0, 4, {bout + " Start", bout + " End"}, "      out-errors = \"9\"\n"},
        {bin, 'l', true, true, "9", 0, 0, 0, {bin + " Start", bin + " End"}, ""},
        // The name is written once.
        {name, 'l', true, true, "Gi0/0/0/1", 0, 0, 3, {name + " Start", name + " End"},
         "    name = \"Gi0/0/0/1\"\n"},
        {mac, 'l', true, true, "00:11:22:33:44:55", 0, 0, 3, {mac + " Start", mac + " End"},
         "    phys-address = \"00:11:22:33:44:55\"\n"},
        {member_mac, 'l', true, true, "00:11:22:33:44:55", 0, 0, 0, {member_mac + " Start", member_mac + " End"},
         ""},
        {bw, 'l', true, true, "1000", 0, 0, 0, {bw + " Start", bw_man + " Start", bw_man + " End", bw + " End"},
         ""},
        {bw, 'l', true, false, "1000", 0, YFW_MAP_ERR_INVALID_ARGS, 0, {bw + " Start", err + bw + bad}, ""},
        {ncp, 'e', false, false, nullptr, 0, 0, 0, {ncp + " End"}, ""},
        {ncp, 'e', true, true, nullptr, 0, 0, 0, {ncp + " End"}, ""},
        // interfaces-state, interface.
        {entry, 'e', true, true, nullptr, 0, 0, 2, {entry + " Start", entry + " End"}, "  interface\n"},
        // A deleted entry is handed over with its source node.
        {entry, 'e', true, true, nullptr, 0, 0, 2, {entry + " Start", entry + " End"}, "  interface op=delete\n",
         true},
        {entry, 'e', false, true, nullptr, 0, YFW_MAP_ERR_INVALID_ARGS, 0, {entry + " Start", err + entry + bad},
         ""},
    };
    int n = 0;
    for (const Row &r : rows) {
        ondel_yfw_datatree *node = r.node ? yfw_tree_new("x", r.value, "urn:x") : nullptr;
        if (r.del)
            yfw_tree_set_op(node, YFW_MAP_OP_DELETE);
        OperCall c = call_oper(lib.h, r.hook, r.shape, node, r.out, r.count, "quenda-shape-" + std::to_string(n++));
        const std::string what = r.hook + " #" + std::to_string(n);
        EXPECT_EQ(c.status, r.want) << what;
        EXPECT_EQ(c.added, r.added) << what;
        // One write for whatever a callback adds.
        EXPECT_EQ(c.writes, r.added ? 1u : 0u) << what;
        EXPECT_EQ(c.lines, r.lines) << what;
        EXPECT_EQ(c.error_path, r.want == YFW_MAP_ERR_INVALID_ARGS) << what;
        if (!r.printed.empty()) {
            EXPECT_NE(c.printed.find(r.printed), std::string::npos) << what << "\n" << c.printed;
        }
        yfw_tree_free(node);
    }
    // Tracing off: no trace line is made, so no sequence number is taken.
    auto quiet = (zumet(*)(yfw_map_ctx, const ondel_yfw_datatree *, uint32_t, ondel_yfw_datatree *))dlsym(
        lib.h, (kOperPrefix + top).c_str());
    ASSERT_TRUE(quiet);
    yfw_map_ctx ctx = yfw_request_new(YFW_MAP_REQ_GET);
    ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
    ondel_yfw_datatree *node = yfw_tree_new("interfaces", nullptr, "urn:x");
    unsigned before = ret_nc_yfw_trace_index_incr();
    EXPECT_EQ(quiet(ctx, node, 0, out), 0u);
    EXPECT_EQ(ret_nc_yfw_trace_index_incr(), before + 1);
    yfw_tree_free(node);
    yfw_tree_free(out);
    yfw_request_free(ctx);
}

}  // namespace
