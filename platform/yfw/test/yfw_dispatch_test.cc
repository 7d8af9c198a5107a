// The shared dispatch: request trees from gNMI paths, JSON out, a real
// plug-in loaded with dlopen and walked, and native trees in the data store
// through a mapped subtree.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "dravo.h"
#include "dravo_testsupport.h"
#include "tessa_test.h"
#include "yfw_dispatch.h"

namespace {

// Runs gNMI paths and JSON values through the dispatch layer and compares the resulting trees,
// printed by dump, with exact text. The plug-in test takes one hostname all the way round: JSON to
// an OpenConfig tree, through a walk to a native tree, into store operations, then back from the
// store to JSON. Undo operations are taken between planning and applying, because they record what
// the store holds at that moment. Each test frees the trees it made, and a failed build or read
// hands back null in place of a tree.
const yfw::ModuleTable kModules{{"openconfig-system", "http://openconfig.net/yang/system"},
                                {"openconfig-system-grpc", "http://openconfig.net/yang/system-grpc"}};

std::string dump(const ondel_yfw_datatree *t)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    yfw_tree_print(f, t);
    // open_memstream settles the buffer and its length at fclose, so the string is copied after
    // it. The buffer is malloc memory owned by the caller, hence the free.
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

// Drops the last two parts of the binary's path and goes into lib beside them: a path /out/bin/x
// gives /out, then /out/lib/ plus the name.
std::string plugin(const char *name)
{
    std::string bin = tessa_test::bin_path("x");
    return bin.substr(0, bin.rfind('/', bin.rfind('/') - 1)) + "/lib/" + name;
}

TEST(YfwDispatch, TreesFromPathsAndValues)
{
    struct Case {
        std::vector<yfw::PathElem> path;
        const char *value;
        // Lands on the path's last element: 1 prints as op=replace on grpc-server, not on its
        // parents or children. With -1 no operation is printed.
        int op;
        const char *tree;  // printed, or the error's start
    } cases[] = {
        {{{"openconfig-system:system", {}}, {"config", {}}}, R"({"hostname":"r1"})", -1,
         "system {http://openconfig.net/yang/system}\n  config\n    hostname = \"r1\"\n"},
        // The key of the path stays one key leaf, whatever the value repeats.
        {{{"openconfig-system:system", {}},
          {"openconfig-system-grpc:grpc-servers", {}},
          {"grpc-server", {{"name", "DEFAULT"}}}},
         R"({"name":"DEFAULT","config":{"port":57400}})", 1,
         "system {http://openconfig.net/yang/system}\n"
         "  grpc-servers {http://openconfig.net/yang/system-grpc}\n"
         "    grpc-server op=replace\n      name = \"DEFAULT\" [key]\n      config\n        port = \"57400\"\n"},
        {{{"openconfig-system:system", {}}, {"config", {}}, {"hostname", {}}}, "", YFW_MAP_OP_DELETE,
         "system {http://openconfig.net/yang/system}\n  config\n    hostname op=delete\n"},
        {{{"bogus-mod:foo", {}}, {"bar", {}}}, "\"x\"", -1, "unknown module \"bogus-mod\""},
        {{{"system", {}}}, "", -1, "the path's first element \"system\" names no module"},
        {{{"openconfig-system:system", {}}}, "{\"a\":", -1, "JSON: "},
    };
    for (const Case &c : cases) {
        std::string err;
        ondel_yfw_datatree *t = yfw::tree_from_path(c.path, c.value, c.op, kModules, &err);
        // The outcome picks the comparison, so a wrong outcome fails either way: a tree is held
        // against an error text, or an error against a tree's text.
        if (t) {
            EXPECT_EQ(dump(t), c.tree);
            yfw_tree_free(t);
        } else {
            // rfind from position 0 is a prefix test, which leaves the parser's own words after
            // "JSON: " open.
            EXPECT_EQ(err.rfind(c.tree, 0), 0u) << err;
        }
    }
}

TEST(YfwDispatch, JsonOutPrefixesModulesAndMakesArrays)
{
    ondel_yfw_datatree *root = yfw_tree_new(nullptr, nullptr, nullptr);
    ondel_yfw_datatree *sys = yfw_tree_add_child(root, "system", nullptr, "http://openconfig.net/yang/system");
    yfw_tree_add_child(sys, "hostname", "r\"1", sys->ns);
    // Reached through root's array: children are stored there by value, so a held pointer can go
    // stale when a sibling is added and the array moves.
    ondel_yfw_datatree *g = yfw_tree_add_child(&root->children[0], "grpc-servers", nullptr,
                                               "http://openconfig.net/yang/system-grpc");
    ondel_yfw_datatree *e = yfw_tree_add_child(g, "grpc-server", nullptr, g->ns);
    // The mark makes grpc-server a JSON array even though it has a single entry.
    yfw_tree_mark_list_entry(e);
    yfw_tree_add_child(e, "name", "A", g->ns);
    yfw_tree_add_child(e, "addr", "1", g->ns);
    // A second leaf of the same tag joins the first in one array, ["1","2"].
    yfw_tree_add_child(&g->children[0], "addr", "2", g->ns);
    // A leaf without a value is not dropped: it comes out as [null].
    yfw_tree_add_child(&g->children[0], "flag", nullptr, g->ns);
    // A module prefix appears where the namespace differs from the parent's: on system and
    // grpc-servers, but not on hostname or grpc-server, which share their parent's.
    EXPECT_EQ(yfw::tree_to_json(root),
              R"({"openconfig-system:system":{"hostname":"r\"1","openconfig-system-grpc:grpc-servers":)"
              R"({"grpc-server":[{"name":"A","addr":["1","2"],"flag":[null]}]}}})");
    yfw_tree_free(root);
    // The URL's parts after /yang/ are joined by dashes behind "openconfig-", while the urn below
    // gives the text after its last colon.
    EXPECT_EQ(yfw::module_of_ns("http://openconfig.net/yang/interfaces/tunnel"), "openconfig-interfaces-tunnel");
    EXPECT_EQ(yfw::module_of_ns("urn:ietf:params:xml:ns:yang:ietf-interfaces"), "ietf-interfaces");
}

TEST(YfwDispatch, PluginWalkIntoAMappedStoreAndBack)
{
    // Declared before the broker, so it is destroyed after it.
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    yfw::Registry reg;
    std::string err;
    ASSERT_TRUE(reg.load(plugin("libhestra.so"), nullptr, &err)) << err;
    // A failed load fills err and leaves the first plug-in's registrations usable, as the look-ups
    // below show.
    ASSERT_FALSE(reg.load(plugin("no-such.so"), nullptr, &err));
    EXPECT_NE(err.find("cannot read plug-in"), std::string::npos) << err;

    // The prefix resolves through the registry's own module table here, not kModules, so the load
    // has to come first.
    ondel_yfw_datatree *req = yfw::tree_from_path({{"openconfig-system:system", {}}, {"config", {}}},
                                                  R"({"hostname":"r9"})", -1, reg.modules(), &err);
    ASSERT_TRUE(req) << err;
    const yfw::Registration *g = reg.find(true, req);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->fn, "yfw_map_reg_ocsystem_ssh_conf");  // the primary one
    ondel_yfw_datatree *native = yfw_tree_new(nullptr, nullptr, nullptr);
    yfw::WalkResult r = yfw::walk(g->rec.oc_to_native_fn, YFW_MAP_REQ_EDIT, req, native);
    EXPECT_EQ(r.status, 0u) << r.error_message;
    // The merge comes from the walk, since the request itself carried no operation.
    EXPECT_EQ(dump(native), "host-names {urn:zorvane:yang:Zorvane-Kelvo-Vesk-shellutil-cfg}\n"
                            "  host-name = \"r9\" op=merge\n");

    // The mapped leaf is its own item; the rest keeps the generic layout.
    yfw::Store store({{"urn:zorvane:yang:Zorvane-Kelvo-Vesk-shellutil-cfg", "host-names",
                       {{"host-name", "/cfg/gl/test/host", DRAVO_ITEM_DATATYPE_STRING}}}});
    std::vector<yfw::StoreOp> ops;
    // This step plans the writes without making them; the undo check below still finds the item
    // absent.
    ASSERT_TRUE(store.edit_ops(native, &ops, &err)) << err;
    // The container host-names gets no operation of its own, just the mapped leaf.
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].path, "/cfg/gl/test/host");
    // What undoes the commit, taken before it: the item was not there.
    std::vector<yfw::StoreOp> undo;
    // Taken after apply, this would record r9 as the value to bring back.
    ASSERT_TRUE(store.undo_ops(ops, &undo, &err));
    ASSERT_EQ(undo.size(), 1u);
    // Type 0 stands for an absent item, so applying this operation removes what the commit wrote.
    EXPECT_EQ(undo[0].type, 0);
    ASSERT_TRUE(store.apply(ops, &err)) << err;
    std::string text;
    int32_t type = 0;
    ASSERT_TRUE(yfw::store_get_text("/cfg/gl/test/host", &text, &type));
    EXPECT_EQ(text, "r9");
    // The query is the tagged host-names node, not the untagged root above it.
    ondel_yfw_datatree *stored = store.read(&native->children[0], &err);
    ASSERT_TRUE(stored) << err;
    const yfw::Registration *back = reg.find_back(stored, "http://openconfig.net/yang/system");
    ASSERT_TRUE(back);
    ondel_yfw_datatree *oc = yfw_tree_new(nullptr, nullptr, nullptr);
    r = yfw::walk(back->rec.native_to_oc_fn, YFW_MAP_REQ_GET_CONFIG, stored, oc);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(yfw::tree_to_json(oc), R"({"openconfig-system:system":{"config":{"hostname":"r9"}}})");
    ASSERT_TRUE(store.apply(undo, &err)) << err;
    // The item is gone again rather than left behind with an empty value.
    EXPECT_FALSE(yfw::store_get_text("/cfg/gl/test/host", &text, &type));
    for (ondel_yfw_datatree *t : {req, native, stored, oc})
        yfw_tree_free(t);
    // Comes after the last use of g and back, which point to registrations that reg handed out.
    reg.cleanup();
}

// A keyed read in the generic layout: the entry by its keys' name, one
// written without marked keys by the names of the list's entries, and an
// absent key answered as nothing.
TEST(YfwDispatch, KeyedReadsOfTheGenericLayout)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    const char *ns = "urn:zorvane:yang:test-keyed";
    yfw::Store store;
    ondel_yfw_datatree *w = yfw_tree_new(nullptr, nullptr, nullptr);
    ondel_yfw_datatree *ifs = yfw_tree_add_child(yfw_tree_add_child(w, "top", nullptr, ns), "ifs", nullptr, ns);
    for (const char *name : {"a", "b"}) {
        // The index the new entry will get: 0 for "a", 1 for "b". The count is read once the flag
        // says there are children.
        uint32_t at = (ifs->flags & YFW_NODE_CHILDREN) ? ifs->child_count : 0;
        yfw_tree_mark_list_entry(yfw_tree_add_child(ifs, "if", nullptr, ns));
        ondel_yfw_datatree *k = yfw_tree_add_child(&ifs->children[at], "name", name, ns);
        k->is_key = 1;
        yfw_tree_add_child(&ifs->children[at], "mtu", "1500", ns);
    }
    // Written unmarked: stored by its first leaf, not its key.
    uint32_t at = ifs->child_count;
    yfw_tree_mark_list_entry(yfw_tree_add_child(ifs, "if", nullptr, ns));
    // Description goes in ahead of name, so the entry's first leaf differs from the leaf it is
    // later asked for by.
    yfw_tree_add_child(&ifs->children[at], "description", "d", ns);
    yfw_tree_add_child(&ifs->children[at], "name", "c", ns);
    std::vector<yfw::StoreOp> ops;
    std::string err;
    ASSERT_TRUE(store.edit_ops(w, &ops, &err)) << err;
    ASSERT_TRUE(store.apply(ops, &err)) << err;
    yfw_tree_free(w);

    // Builds the query top/ifs/if with one marked key leaf, and gives back the printed answer or
    // "(none)" for a null one.
    auto read_key = [&](const char *name) {
        ondel_yfw_datatree *q = yfw_tree_new("top", nullptr, ns);
        ondel_yfw_datatree *e = yfw_tree_add_child(yfw_tree_add_child(q, "ifs", nullptr, ns), "if", nullptr, ns);
        yfw_tree_mark_list_entry(e);
        yfw_tree_add_child(e, "name", name, ns)->is_key = 1;
        ondel_yfw_datatree *got = store.read(q, &err);
        std::string out = got ? dump(got) : "(none)";
        yfw_tree_free(got);
        yfw_tree_free(q);
        return out;
    };
    EXPECT_EQ(read_key("b"), "top {urn:zorvane:yang:test-keyed}\n  ifs\n    if\n      name = \"b\" [key]\n"
                             "      mtu = \"1500\"\n");
    std::string c = read_key("c");
    // Checked by parts, so the leaves' order and key marks stay open for an entry that was written
    // unmarked.
    EXPECT_NE(c.find("name = \"c\""), std::string::npos) << c;
    EXPECT_NE(c.find("description = \"d\""), std::string::npos) << c;
    EXPECT_EQ(c.find("\"a\""), std::string::npos) << c;
    EXPECT_EQ(read_key("z"), "(none)");
    // An absent key is an empty answer, not a failure, so no error text is left.
    EXPECT_EQ(err, "");
}

}  // namespace
