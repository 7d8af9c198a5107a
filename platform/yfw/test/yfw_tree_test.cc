// Tree operations of the framework stand-in, as tables of cases.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "yfw_request.h"

namespace {

// Drives the tree operations through a request context and an untagged output root, then compares
// the printed tree or the returned status with what is expected. Much of the behaviour rests on
// state kept in the context: the list entry opened or stitched last, which paths without keys fall
// into, and the stack of nodes on the current walk, which look-ups and error paths read. The order
// of calls is therefore part of each case. Nodes put on the walk are borrowed from trees that the
// tests free themselves.
std::string dump(const ondel_yfw_datatree *t)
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

// Pairs a fresh request with an empty output tree, so no current entry or walk carries over from
// one test to the next. The tree is freed before the context, also when an ASSERT leaves the test
// early.
struct Ctx {
    yfw_map_ctx ctx = yfw_request_new(1);
    // The root has no tag, so the first part of a written path becomes its child and prints
    // without indentation.
    ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
    ~Ctx()
    {
        yfw_tree_free(out);
        yfw_request_free(ctx);
    }
};

const char *NS = "urn:n";

// Gives the first child of that tag, or null if there is none. A null node also gives null, so
// look-ups can be chained; untagged children are passed over.
const ondel_yfw_datatree *child(const ondel_yfw_datatree *n, const char *tag)
{
    for (uint32_t i = 0; n && i < n->child_count; i++)
        if (n->children[i].tag && strcmp(n->children[i].tag, tag) == 0)
            return &n->children[i];
    return nullptr;
}

// A test names one write of a request by its number: that write is refused
// as a store without room refuses it (no mapping refusal, which a walker may
// pass over) and changes nothing, the others are made, and every kind of
// write counts.
TEST(YfwTree, TheNamedWriteOfARequestFails)
{
    // Set before the context is made and cleared straight after: the number is taken when the
    // request is created, so clearing it does not stop the failure.
    setenv("YFW_TEST_FAIL_WRITE", "2", 1);
    Ctx c;
    unsetenv("YFW_TEST_FAIL_WRITE");
    EXPECT_EQ(yfw_map_datatree_add_path(c.ctx, c.out, "/a/x", NS, "1", nullptr, 0, 0), 0u);
    const zumet refused = yfw_map_datatree_add_path(c.ctx, c.out, "/a/y", NS, "2", nullptr, 0, 0);
    EXPECT_EQ(refused, zumet_from_errno(ENOSPC));
    EXPECT_STREQ(yfw_map_status_text(refused), "tree write refused");
    // Giving an existing leaf a data namespace counts as the third write, though it does not show
    // in the printed tree.
    EXPECT_EQ(yfw_map_datatree_add_data_ns(c.ctx, c.out, "/a/x", "urn:v"), 0u);
    ondel_yfw_datatree *e = nullptr;
    EXPECT_EQ(yfw_map_search_or_add_list(c.ctx, c.out, &e, "/a/l", "k1", "k", NS), 0u);
    // Two paths, one namespace and one list entry make 4: the refused write is counted along with
    // those that were made.
    EXPECT_EQ(yfw_request_writes(c.ctx), 4u);
    EXPECT_EQ(dump(c.out), "a {urn:n}\n  x = \"1\"\n  l\n    k = \"k1\" [key]\n");
    // A context made without the variable fails none.
    Ctx d;
    EXPECT_EQ(yfw_map_datatree_add_path(d.ctx, d.out, "/a/y", NS, "2", nullptr, 0, 0), 0u);
}

TEST(YfwTree, KeylessPathsLandInTheCurrentEntry)
{
    Ctx c;
    struct Step {
        const char *path;
        const char *value;
        // 1 opens a new entry even if one of that tag exists, while 0 reuses the current one or
        // makes what is missing. That is how the two search leaves stand side by side, and how
        // both servers of "default" come about.
        int list;
    } steps[] = {
        {"/top/vrfs/vrf", nullptr, 1},
        {"/top/vrfs/vrf/name", "default", 0},
        {"/top/vrfs/vrf/servers/server", nullptr, 1},
        {"/top/vrfs/vrf/servers/server/address", "192.0.2.1", 0},
        {"/top/vrfs/vrf/servers/server", nullptr, 1},
        {"/top/vrfs/vrf/servers/server/address", "192.0.2.2", 0},
        {"/top/vrfs/vrf/servers/server/order", "0", 0},
        {"/top/vrfs/vrf", nullptr, 1},
        {"/top/vrfs/vrf/name", "red", 0},
        {"/top/vrfs/vrf/servers/server/address", "192.0.2.3", 0},
        {"/top/search", "a.example", 1},
        {"/top/search", "b.example", 1},
    };
    for (auto &s : steps)
        ASSERT_EQ(yfw_map_datatree_add_path_flagged(c.ctx, c.out, s.path, NS, s.value, nullptr, nullptr, s.list, 0), 0u)
            << s.path;
    EXPECT_EQ(dump(c.out),
              "top {urn:n}\n"
              "  vrfs\n"
              "    vrf\n"
              "      name = \"default\"\n"
              "      servers\n"
              "        server\n"
              "          address = \"192.0.2.1\"\n"
              "        server\n"
              "          address = \"192.0.2.2\"\n"
              "          order = \"0\"\n"
              "    vrf\n"
              "      name = \"red\"\n"
              "      servers\n"
              "        server\n"
              "          address = \"192.0.2.3\"\n"
              "  search = \"a.example\"\n"
              "  search = \"b.example\"\n");
}

TEST(YfwTree, SourceOperationAndCreatedNode)
{
    Ctx c;
    // Has both a value and an operation, to show which of them a created node takes over.
    ondel_yfw_datatree *src = yfw_tree_new("hostname", "r1", NS);
    yfw_tree_set_op(src, YFW_MAP_OP_DELETE);
    ondel_yfw_datatree *made = nullptr;
    ASSERT_EQ(yfw_map_datatree_add_path_flagged(c.ctx, c.out, "/host-names/host-name", NS, nullptr, src, &made, 0, 0),
              0u);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->tag, "host-name");
    // The operation comes from the source node, but the value does not: host-name is printed
    // without "r1", because the value argument was null.
    EXPECT_EQ(made->op, (uint32_t)YFW_MAP_OP_DELETE);
    // A bare name below a given node adds one child there.
    ASSERT_EQ(yfw_map_datatree_add_path_flagged(c.ctx, made, "sub", NS, "v", nullptr, &made, 0, 0), 0u);
    // The same variable was passed as parent and as result, so it has moved on from host-name to
    // the new child.
    EXPECT_STREQ(made->tag, "sub");
    EXPECT_EQ(dump(c.out), "host-names {urn:n}\n  host-name op=delete\n    sub = \"v\"\n");
    yfw_tree_free(src);
    // Trim path stripped on request.
    ASSERT_EQ(yfw_map_copy_trim_path_list_ctx(c.ctx, "/pre/fix/"), 0u);
    // With the trim flag the stored "/pre/fix/" is cut off, so "/pre/fix/x" makes x directly below
    // the root.
    ASSERT_EQ(yfw_map_datatree_add_path_flagged(c.ctx, c.out, "/pre/fix/x", NS, "1", nullptr, nullptr, 0,
                                                YFW_MAP_PATH_TRIM),
              0u);
    // No spaces between the line break and x, so the node stands at the top level.
    EXPECT_NE(dump(c.out).find("\nx = \"1\""), std::string::npos);
    // An empty path and, below, a null parent are refused as bad arguments.
    EXPECT_EQ(yfw_map_datatree_add_path_flagged(c.ctx, c.out, "", NS, nullptr, nullptr, nullptr, 0, 0),
              YFW_MAP_ERR_INVALID_ARGS);
    EXPECT_EQ(yfw_map_datatree_add_path_flagged(c.ctx, nullptr, "/a", NS, nullptr, nullptr, nullptr, 0, 0),
              YFW_MAP_ERR_INVALID_ARGS);
}

TEST(YfwTree, StitchesAndXpathOperations)
{
    Ctx c;
    // The cases run in order on one tree, so a repeated row meets what the earlier one made and
    // reports that it exists. Keys may be quoted or bare, and a slash at the end is allowed, but a
    // predicate that is not closed is refused.
    struct Case {
        int stitch;  // 1 stitch, 0 xpath operation
        // In these rows operation 1 adds a node and 4 looks one up without changing it, as the
        // name leaf still in the final tree shows. Operation 7 is refused.
        uint32_t op, type;
        const char *xpath, *list_path, *value;
        zumet want;
    } cases[] = {
        {1, 1, 2, "/macsec/mka/key-chains/key-chain[chain_name=kc1]/", "/macsec/mka/key-chains/key-chain", "", 0},
        {1, 1, 2, "/macsec/mka/key-chains/key-chain[chain_name=kc1]/", "/macsec/mka/key-chains/key-chain", "",
         YFW_MAP_ERR_EXISTS},
        {1, 1, 2, "/macsec/mka/key-chains/key-chain[chain_name='kc2']", "/macsec/mka/key-chains/key-chain", "", 0},
        {0, 1, 3, "/macsec/mka/key-chains/key-chain[chain_name=kc1]/config/name", "", "kc1", 0},
        {0, 1, 3, "/macsec/mka/key-chains/key-chain[chain_name=kc1]/config/name", "", "kc1", YFW_MAP_ERR_EXISTS},
        {0, 4, 3, "/macsec/mka/key-chains/key-chain[chain_name=kc1]/config/name", "", "", 0},
        {0, 4, 3, "/macsec/mka/key-chains/key-chain[chain_name=kc9]/config/name", "", "", YFW_MAP_ERR_NO_CHILDREN},
        {0, 4, 1, "/macsec/mka", "", "", 0},
        {0, 7, 1, "/macsec", "", "", YFW_MAP_ERR_INVALID_ARGS},
        {1, 1, 2, "/macsec/mka/key-chains/key-chain[chain_name=kc1", "", "", YFW_MAP_ERR_INVALID_ARGS},
    };
    for (auto &k : cases) {
        yfw_map_node_operation op;
        // Cleared for each row, so that a result node seen below was set by this call and not by
        // the one before.
        memset(&op, 0, sizeof op);
        op.node = c.out;
        op.tree_op = k.op;
        op.node_type = k.type;
        snprintf(op.value, sizeof op.value, "%s", k.value);
        snprintf(op.ns, sizeof op.ns, "%s", NS);
        snprintf(op.xpath, sizeof op.xpath, "%s", k.xpath);
        snprintf(op.list_path, sizeof op.list_path, "%s", k.list_path);
        zumet s = k.stitch ? yfw_map_stitch_list_to_list(c.ctx, &op) : yfw_map_tree_xpath_operations(c.ctx, &op);
        EXPECT_EQ(s, k.want) << k.xpath;
        // A node that exists already is handed back too, so a caller can go on with it as if it
        // had just been made.
        if (s == 0 || s == YFW_MAP_ERR_EXISTS) {
            EXPECT_NE(op.result_node, nullptr);
        }
    }
    // Keyless writes after a stitch land in the stitched entry.
    ASSERT_EQ(yfw_map_datatree_add_path_flagged(c.ctx, c.out, "/macsec/mka/key-chains/key-chain/config/x", NS, "y",
                                                nullptr, nullptr, 0, 0),
              0u);
    // The write landed in kc2, the entry stitched last, although operations on kc1 came after that
    // stitch. An operation by xpath does not change the current entry, and neither does the
    // refused stitch.
    EXPECT_EQ(dump(c.out),
              "macsec {urn:n}\n"
              "  mka\n"
              "    key-chains\n"
              "      key-chain\n"
              "        chain_name = \"kc1\" [key]\n"
              "        config\n"
              "          name = \"kc1\"\n"
              "      key-chain\n"
              "        chain_name = \"kc2\" [key]\n"
              "        config\n"
              "          x = \"y\"\n");
    ondel_yfw_datatree *e = nullptr;
    EXPECT_EQ(yfw_map_search_list(c.ctx, c.out, &e, "/macsec/mka/key-chains/key-chain", "kc2", "chain_name", NS), 0u);
    ASSERT_NE(e, nullptr);
    // A search that misses reports it and adds nothing; the next call makes the entry, and the
    // last search then finds it.
    EXPECT_EQ(yfw_map_search_list(c.ctx, c.out, &e, "/macsec/mka/key-chains/key-chain", "kc7", "chain_name", NS),
              YFW_MAP_ERR_NO_CHILDREN);
    EXPECT_EQ(yfw_map_search_or_add_list(c.ctx, c.out, &e, "/macsec/mka/key-chains/key-chain", "kc7", "chain_name",
                                         NS),
              0u);
    EXPECT_EQ(yfw_map_search_list(c.ctx, c.out, &e, "/macsec/mka/key-chains/key-chain", "kc7", "chain_name", NS), 0u);
}

TEST(YfwTree, AutoStitchKeysByMarkedLeaves)
{
    Ctx c;
    // The output path in pieces, each with its own slash; the number of pieces is passed with it.
    const char *comps[] = {"/system", "/dns", "/servers", "/server"};
    ondel_yfw_datatree *native = yfw_tree_new("server", nullptr, NS);
    ondel_yfw_datatree *k = yfw_tree_add_child(native, "address", "192.0.2.53", NS);
    // Without a marked key there is nothing to tell entries apart by, so the call answers with
    // this status and makes no entry. The final tree has just the one from the later stitches.
    EXPECT_EQ(yfw_map_auto_stitch_list_to_list(c.ctx, native, c.out, "urn:oc", comps, 4), YFW_MAP_HANDLED);
    k->is_key = 1;
    // Both marks are set by hand, the field and the flag bit, because a leaf that is simply added
    // carries neither.
    k->flags2 |= YFW_NODE2_KEY;
    // The second round finds the entry of the first by its key and adds no other.
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(yfw_map_auto_stitch_list_to_list(c.ctx, native, c.out, "urn:oc", comps, 4), 0u);
    EXPECT_EQ(yfw_map_datatree_add_path_flagged(c.ctx, c.out, "/system/dns/servers/server/address", "urn:oc",
                                                "192.0.2.53", nullptr, nullptr, 0, 0),
              0u);
    // The address has no [key] mark, because it came from the plain write and not from the stitch.
    EXPECT_EQ(dump(c.out), "system {urn:oc}\n  dns\n    servers\n      server\n        address = \"192.0.2.53\"\n");
    yfw_tree_free(native);
}

// Many entries of two lists that share keys: each key has one entry per
// list, found again by a second stitch, and later writes land in it.
TEST(YfwTree, AutoStitchFindsEachEntryAmongMany)
{
    Ctx c;
    // The two lists share their first three pieces and all their keys, so an entry found by key
    // alone could belong to the wrong list.
    const char *servers[] = {"/system", "/dns", "/servers", "/server"};
    const char *hosts[] = {"/system", "/dns", "/servers", "/host"};
    constexpr int kKeys = 300;
    ondel_yfw_datatree *native[kKeys];
    for (int i = 0; i < kKeys; i++) {
        native[i] = yfw_tree_new("server", nullptr, NS);
        ondel_yfw_datatree *k = yfw_tree_add_child(native[i], "address", std::to_string(i).c_str(), NS);
        k->is_key = 1;
        k->flags2 |= YFW_NODE2_KEY;
    }
    for (int pass = 0; pass < 2; pass++)
        for (int j = 0; j < kKeys; j++) {
            // The second pass runs backwards, from 299 to 0, so the entries are not asked for in
            // the order they were made.
            int i = pass ? kKeys - 1 - j : j;
            for (const char *const *comps : {servers, hosts}) {
                ASSERT_EQ(yfw_map_auto_stitch_list_to_list(c.ctx, native[i], c.out, "urn:oc", comps, 4), 0u);
                // The keyless path has to reach the entry just stitched. Its value is the key in
                // the first pass and the key plus one in the second, which overwrites the same
                // leaf.
                ASSERT_EQ(yfw_map_datatree_add_path_flagged(c.ctx, c.out,
                                                            comps == servers ? "/system/dns/servers/server/seen"
                                                                             : "/system/dns/servers/host/seen",
                                                            "urn:oc", std::to_string(i + pass).c_str(), nullptr,
                                                            nullptr, 0, 0),
                          0u);
            }
        }
    const ondel_yfw_datatree *list = &c.out->children[0].children[0].children[0];
    // 600 entries, not 1200: the second pass added none.
    ASSERT_EQ(list->child_count, 2u * kKeys);
    for (uint32_t n = 0; n < list->child_count; n++) {
        const ondel_yfw_datatree *e = &list->children[n];
        EXPECT_STREQ(e->tag, n % 2 ? "host" : "server");
        // Entry n/2 was made for key n/2; its leaf holds the second pass's value.
        ASSERT_EQ(e->child_count, 1u);
        // Entry 7, for example, is a host with key 3 and holds "4". The leaf "seen" is its single
        // child, so the stitch itself writes no key leaf into the output.
        EXPECT_EQ(std::string(e->children[0].value), std::to_string(n / 2 + 1));
    }
    for (auto *n : native)
        yfw_tree_free(n);
}

// Stitches of two lists while the first list's parent moves (its own
// parent's children grow between stitches), the second below a parent path
// with a predicate: each keyless write lands in its own list's new entry.
TEST(YfwTree, StitchesAfterTheirParentMovedOrBelowAPredicate)
{
    Ctx c;
    const char *servers[] = {"/system", "/dns", "/servers", "/server"};
    // The predicate sits in the middle of the path, so each stitch first has to find or make the
    // vrf "red" and then look for the host below it.
    const char *hosts[] = {"/system", "/vrfs", "/vrf[name='red']", "/hosts", "/host"};
    constexpr int kKeys = 40;
    ondel_yfw_datatree *native[kKeys];
    for (int i = 0; i < kKeys; i++) {
        native[i] = yfw_tree_new("server", nullptr, NS);
        ondel_yfw_datatree *k = yfw_tree_add_child(native[i], "address", std::to_string(i).c_str(), NS);
        k->is_key = 1;
        k->flags2 |= YFW_NODE2_KEY;
    }
    // The ASSERT leaves just this lambda, not the test, so the path is printed to tell which write
    // failed.
    auto add = [&](const std::string &path, const std::string &value) {
        ASSERT_EQ(yfw_map_datatree_add_path_flagged(c.ctx, c.out, path.c_str(), "urn:oc", value.c_str(), nullptr,
                                                    nullptr, 0, 0),
                  0u)
            << path;
    };
    // The second pass finds the entries again, newest last.
    for (int pass = 0; pass < 2; pass++)
        for (int j = 0; j < kKeys; j++) {
            int i = pass ? kKeys - 1 - j : j;
            std::string seen = std::to_string(i + pass);
            ASSERT_EQ(yfw_map_auto_stitch_list_to_list(c.ctx, native[i], c.out, "urn:oc", servers, 4), 0u);
            add("/system/dns/servers/server/seen", seen);
            // A new child of dns on each step, from n0-0 to n1-39. The children are stored by
            // value, so the growing array can move servers, and a pointer kept to it from an
            // earlier stitch would be stale.
            add("/system/dns/n" + std::to_string(pass) + "-" + std::to_string(i), "x");
            ASSERT_EQ(yfw_map_auto_stitch_list_to_list(c.ctx, native[i], c.out, "urn:oc", hosts, 5), 0u);
            // Written without the predicate, the path still has to end in the vrf and host of the
            // latest stitch, and not in the server stitched before it.
            add("/system/vrfs/vrf/hosts/host/seen", seen);
        }
    const ondel_yfw_datatree *sys = &c.out->children[0];
    const ondel_yfw_datatree *dns = child(sys, "dns");
    const ondel_yfw_datatree *list = child(dns, "servers");
    // The servers container and 80 filler leaves, one for each key in each pass.
    ASSERT_EQ(dns->child_count, 1u + 2 * kKeys);
    ASSERT_EQ(list->child_count, (uint32_t)kKeys);
    const ondel_yfw_datatree *vrfs = child(sys, "vrfs");
    // The predicate led to the same vrf all 80 times.
    ASSERT_EQ(vrfs->child_count, 1u);
    const ondel_yfw_datatree *vrf = &vrfs->children[0];
    // This leaf was made from the predicate; no call in the test writes it by itself.
    EXPECT_STREQ(child(vrf, "name")->value, "red");
    const ondel_yfw_datatree *hostlist = child(vrf, "hosts");
    ASSERT_EQ(hostlist->child_count, (uint32_t)kKeys);
    // Entries stand in the order of their first stitch, and each holds the value of the second
    // pass: entry 5 holds "6".
    for (int i = 0; i < kKeys; i++)
        for (const ondel_yfw_datatree *e : {&list->children[i], &hostlist->children[i]}) {
            ASSERT_EQ(e->child_count, 1u) << e->tag << " " << i;
            EXPECT_EQ(std::string(e->children[0].value), std::to_string(i + 1)) << e->tag;
        }
    for (auto *n : native)
        yfw_tree_free(n);
}

// Look-ups around hierarchy entries of one tag: the next entry of the same
// list, an entry of that tag below another parent, and one in a new tree
// after the first was freed each answer from their own line.
TEST(YfwTree, NodeLookupsAcrossEntriesParentsAndTrees)
{
    Ctx c;
    // Builds two lists of two servers each, whose addresses name their place: the second server of
    // list b has "b2". The caller frees the tree.
    auto make = [](const char *first) {
        ondel_yfw_datatree *sys = yfw_tree_new("system", nullptr, NS);
        for (const char *list : {first, "b"}) {
            ondel_yfw_datatree *l = yfw_tree_add_child(sys, list, nullptr, NS);
            for (int i = 1; i <= 2; i++)
                yfw_tree_add_child(yfw_tree_add_child(l, "server", nullptr, NS), "address",
                                   (std::string(list) + std::to_string(i)).c_str(), NS);
        }
        return sys;
    };
    // Gives the address found at the path, or "-" when the look-up fails.
    auto info = [&](const char *path) {
        char *v = nullptr;
        return yfw_map_get_node_info(c.ctx, path, "address", &v) == 0 ? std::string(v) : std::string("-");
    };
    ondel_yfw_datatree *sys = make("a");
    ASSERT_EQ(yfw_map_add_to_node_hierarchy(c.ctx, sys, 1), 0u);
    struct Case {
        // The rows change one thing at a time: the entry, the list on the walk, then the path
        // asked for. A path to the list that is not on the walk has to answer "-", although both
        // lists use the tag server.
        int list, entry;
        const char *path, *want;
    } cases[] = {{0, 0, "/system/a/server", "a1"}, {0, 1, "/system/a/server", "a2"},
                 {1, 0, "/system/a/server", "-"},  {1, 0, "/system/b/server", "b1"},
                 {1, 1, "/system/b/server", "b2"}, {0, 1, "/system/b/server", "-"},
                 {0, 1, "/system/a/server", "a2"}};
    for (auto &k : cases) {
        const ondel_yfw_datatree *e = &sys->children[k.list].children[k.entry];
        ASSERT_EQ(yfw_map_add_to_node_hierarchy(c.ctx, e, 2), 0u);
        EXPECT_EQ(info(k.path), k.want) << k.list << k.entry << k.path;
        // Taken off again, so that the next row starts with just the system node on the walk.
        ASSERT_EQ(yfw_map_remove_from_node_hierarchy(c.ctx, e), 0u);
    }
    // The walk holds pointers into the tree, so its nodes come off before the tree is freed.
    ASSERT_EQ(yfw_map_remove_from_node_hierarchy(c.ctx, sys), 0u);
    yfw_tree_free(sys);
    // The new tree may get the memory of the freed one. An answer remembered by node address would
    // then still give "a1" for a list that is gone.
    sys = make("c");
    ASSERT_EQ(yfw_map_add_to_node_hierarchy(c.ctx, sys, 1), 0u);
    ASSERT_EQ(yfw_map_add_to_node_hierarchy(c.ctx, &sys->children[0].children[0], 2), 0u);
    EXPECT_EQ(info("/system/a/server"), "-");
    EXPECT_EQ(info("/system/c/server"), "c1");
    // Taking off the outer node also takes the server above it, so one call clears the walk.
    ASSERT_EQ(yfw_map_remove_from_node_hierarchy(c.ctx, sys), 0u);
    yfw_tree_free(sys);
}

// The walkers' leafref paths as their rows give them: the gRPC server's
// list node carries its module prefix ("/oc-sys:system/grpc-servers/
// grpc-server"), its leafref check the path without it; a routed VLAN's
// neighbor names the routed VLAN, not the subinterface.
TEST(YfwTree, LeafrefPathsOfTheRows)
{
    Ctx c;
    ondel_yfw_datatree *sys = yfw_tree_new("system", nullptr, NS);
    ondel_yfw_datatree *srv = yfw_tree_add_child(yfw_tree_add_child(sys, "grpc-servers", nullptr, NS),
                                                 "grpc-server", nullptr, NS);
    yfw_tree_add_child(srv, "name", "g1", NS);
    yfw_tree_add_child(yfw_tree_add_child(srv, "config", nullptr, NS), "name", "g1", NS);
    ondel_yfw_datatree *ifs = yfw_tree_new("interfaces", nullptr, NS);
    ondel_yfw_datatree *nbr = yfw_tree_add_child(ifs, "interface", nullptr, NS);
    // Goes one level down with each tag, so nbr ends up at the neighbor entry.
    for (const char *tag : {"routed-vlan", "ipv4", "neighbors", "neighbor"})
        nbr = yfw_tree_add_child(nbr, tag, nullptr, NS);
    yfw_tree_add_child(nbr, "ip", "10.0.0.1", NS);
    yfw_tree_add_child(yfw_tree_add_child(nbr, "config", nullptr, NS), "ip", "10.0.0.1", NS);
    // Both entries hold the same key value in themselves and in config, so an error here comes
    // from the path. In the last row the path is right for the other entry, but not for the one
    // passed.
    struct Case {
        const char *path;
        const char *key;
        const ondel_yfw_datatree *entry;
        zumet want;
    } cases[] = {
        {"/system/grpc-servers/grpc-server", "name", srv, 0},
        {"/interfaces/interface/routed-vlan/ipv4/neighbors/neighbor", "ip", nbr, 0},
        // The list node's path is not the leafref's.
        {"/oc-sys:system/grpc-servers/grpc-server", "name", srv, YFW_MAP_ERR_LIST_KEY},
        {"/system/grpc-servers", "name", srv, YFW_MAP_ERR_LIST_KEY},
        {"/interfaces/interface/subinterfaces/subinterface/ipv4/neighbors/neighbor", "ip", nbr, YFW_MAP_ERR_LIST_KEY},
        {"/system/grpc-servers/grpc-server", "ip", nbr, YFW_MAP_ERR_LIST_KEY},
    };
    for (auto &k : cases)
        EXPECT_EQ(yfw_map_check_oc_leafref(c.ctx, k.path, "config", k.key, k.entry), k.want) << k.path;
    yfw_tree_free(sys);
    yfw_tree_free(ifs);
}

TEST(YfwTree, LeafrefNodeInfoAndHierarchy)
{
    Ctx c;
    ondel_yfw_datatree *sys = yfw_tree_new("system", nullptr, NS);
    ondel_yfw_datatree *servers = yfw_tree_add_child(sys, "servers", nullptr, NS);
    ondel_yfw_datatree *e = yfw_tree_add_child(servers, "server", nullptr, NS);
    yfw_tree_add_child(e, "address", "a1", NS);
    ondel_yfw_datatree *cfg = yfw_tree_add_child(e, "config", nullptr, NS);
    ondel_yfw_datatree *ca = yfw_tree_add_child(cfg, "address", "a1", NS);
    // The check compares the entry's key leaf with the leaf of that name in config. The third row
    // passes although the addresses differ, because neither side has a "port" to compare.
    struct Case {
        const char *config_value;
        const char *key;
        zumet want;
    } cases[] = {{"a1", "address", 0}, {"a2", "address", YFW_MAP_ERR_LIST_KEY}, {"a2", "port", 0}};
    for (auto &k : cases) {
        yfw_tree_set_value(ca, k.config_value);
        EXPECT_EQ(yfw_map_check_oc_leafref(c.ctx, "/system/servers/server", "config", k.key, e), k.want);
    }
    // The config leaf itself can stand in place of the key's name. It still holds "a2" from the
    // last row, against "a1" in the entry.
    EXPECT_EQ(yfw_map_check_oc_leafref(c.ctx, "/system/servers/server", "config", ca, e), YFW_MAP_ERR_LIST_KEY);
    // The path names the entry's list, by its schema path without prefixes.
    yfw_tree_set_value(ca, "a1");
    // The values agree again, so each of these errors is due to the path alone. A null path,
    // below, counts as a bad argument instead.
    for (const char *wrong : {"/oc-sys:system/servers/server", "/system/hosts/server", "/servers/server", ""})
        EXPECT_EQ(yfw_map_check_oc_leafref(c.ctx, wrong, "config", "address", e), YFW_MAP_ERR_LIST_KEY) << wrong;
    EXPECT_EQ(yfw_map_check_oc_leafref(c.ctx, nullptr, "config", "address", e), YFW_MAP_ERR_INVALID_ARGS);

    ASSERT_EQ(yfw_map_add_to_node_hierarchy(c.ctx, sys, 1), 0u);
    ASSERT_EQ(yfw_map_add_to_node_hierarchy(c.ctx, e, 2), 0u);
    // The servers container is not put on the walk, yet the paths below go through it, so they
    // follow the nodes' parents and not just the walk.
    ASSERT_EQ(yfw_map_add_to_node_hierarchy(c.ctx, cfg, 1), 0u);
    char *v = nullptr;
    EXPECT_EQ(yfw_map_get_node_info(c.ctx, "/system/servers/server", "address", &v), 0u);
    EXPECT_STREQ(v, "a1");
    EXPECT_EQ(yfw_map_get_node_info(c.ctx, "/system/servers/server", "nope", &v), YFW_MAP_ERR_NO_CHILDREN);
    // A failed look-up sets the result to null; the "a1" of the call before does not stay in it.
    EXPECT_EQ(v, nullptr);
    // A path names a node on the walk (or an ancestor) by its whole schema path.
    struct Lookup {
        const char *path, *tag;
        const ondel_yfw_datatree *want;
    } lookups[] = {
        {"/system/servers/server/", "config", cfg},  {"/system/servers", "server", e},
        {"/system", "servers", servers},             {"/system/servers/serve", "config", nullptr},
        {"/system/servers/erver", "config", nullptr}, {"system/servers/server", "config", nullptr},
        {"/x/system/servers/server", "config", nullptr}, {"//system/servers/server", "config", nullptr},
    };
    for (auto &l : lookups)
        EXPECT_EQ(yfw_map_get_node(c.ctx, l.path, l.tag), l.want) << l.path;
    // Marked just now, because the error path writes a predicate for marked keys, and the output
    // list further down needs one as well.
    e->children[0].is_key = 1;
    EXPECT_EQ(yfw_oc_error_path(c.ctx), 0u);
    EXPECT_STREQ(yfw_request_error_path(c.ctx), "/system/servers/server[address='a1']/config");
    // Building the error path also leaves the innermost node of the walk as the current one.
    EXPECT_EQ(c.ctx->request->current_node, cfg);
    // Taking off a node takes what was left above it.
    EXPECT_EQ(yfw_map_remove_from_node_hierarchy(c.ctx, e), 0u);
    // Three nodes were on the walk; taking off the entry took config with it, which leaves system.
    EXPECT_EQ(yfw_request_hierarchy_depth(c.ctx), 1);
    EXPECT_EQ(yfw_map_remove_from_node_hierarchy(c.ctx, sys), 0u);
    EXPECT_EQ(yfw_request_hierarchy_depth(c.ctx), 0);

    // Output list: only an entry with marked keys raises the count.
    uint8_t before = c.ctx->request->output_list_count;
    // The config node has no marked key: the call succeeds but records nothing.
    EXPECT_EQ(yfw_add_to_output_list_ctx(c.ctx, cfg, c.out), 0u);
    EXPECT_EQ(c.ctx->request->output_list_count, before);
    EXPECT_EQ(yfw_add_to_output_list_ctx(c.ctx, e, c.out), 0u);
    EXPECT_EQ(c.ctx->request->output_list_count, before + 1);
    // The entry's key text is kept by position, and the first one goes to index 0.
    EXPECT_STREQ(c.ctx->output_list_key[0], "a1");
    EXPECT_EQ(yfw_remove_from_output_list_ctx(c.ctx, e, c.out), 0u);
    EXPECT_EQ(c.ctx->request->output_list_count, before);
    yfw_tree_free(sys);
}

TEST(YfwTree, RequestTestsAndStrings)
{
    Ctx c;
    ondel_yfw_datatree *n = yfw_tree_new("x", nullptr, NS);
    // An add needs kind 1 and operation 0 or 2, while operations 3 and 4 are deletes. Operation 1
    // is neither, so a caller cannot take "not a delete" to mean an add.
    struct Case {
        uint32_t kind, op;
        int del, add;
    } cases[] = {{1, 0, 0, 1}, {1, 2, 0, 1}, {1, 1, 0, 0}, {1, 3, 1, 0}, {1, 4, 1, 0}, {0, 0, 0, 0}, {10, 0, 0, 0}};
    for (auto &k : cases) {
        c.ctx->request->request_msg->kind = k.kind;
        n->op = k.op;
        // The double negation turns any non-zero answer into 1, so it can be compared with the
        // table.
        EXPECT_EQ(!!yfw_map_is_request_delete(n), k.del);
        EXPECT_EQ(!!yfw_map_is_request_add(c.ctx, n), k.add);
    }
    // Two nulls do not count as a match.
    EXPECT_FALSE(yfw_map_do_these_match(nullptr, nullptr));
    EXPECT_TRUE(yfw_map_do_these_match("a", "a"));
    // Room for three characters and the terminator, so "abc" just fits and "abcd" is one too long.
    char buf[4];
    EXPECT_EQ(yfw_strncpy_s("t", buf, sizeof buf, "abc", 3), 0);
    EXPECT_NE(yfw_strncpy_s("t", buf, sizeof buf, "abcd", 4), 0);
    EXPECT_STREQ(buf, "");
    // A value or path that does not fit fails, and leaves no cut text behind.
    EXPECT_EQ(yfw_map_copy_value(c.ctx, "t", buf, sizeof buf, "abc"), YFW_MAP_OK);
    EXPECT_EQ(yfw_map_copy_value(c.ctx, "t", buf, sizeof buf, "abcd"), YFW_MAP_ERR_INVALID_ARGS);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(yfw_map_format_value(c.ctx, "t", buf, sizeof buf, "%s=%d", "a", 1), YFW_MAP_OK);
    EXPECT_STREQ(buf, "a=1");
    // "a=10" needs five bytes with its terminator. The buffer is emptied, so neither the cut text
    // nor the earlier "a=1" can be taken for the result.
    EXPECT_EQ(yfw_map_format_value(c.ctx, "t", buf, sizeof buf, "%s=%d", "a", 10), YFW_MAP_ERR_INVALID_ARGS);
    EXPECT_STREQ(buf, "");
    // A number after a prefix reads as a scan would, or not at all.
    struct Scan {
        // A space and a sign may come before the digits, and reading stops at the first other
        // character, so " -7x" gives -7. A sign without digits is refused, and so is 2147483648,
        // one more than an int32 holds, while the lowest int32 is still read.
        const char *text, *prefix;
        int ok, value;
    } scans[] = {{"Ots0/0/0/2", "Ots0/0/0/", 1, 2},   {"Ots0/0/0/ -7x", "Ots0/0/0/", 1, -7},
                 {"Ots0/0/0/", "Ots0/0/0/", 0, 0},     {"Ots0/0/1/2", "Ots0/0/0/", 0, 0},
                 {"Ots0/0/0/+", "Ots0/0/0/", 0, 0},    {"Ots0/0/0/2147483648", "Ots0/0/0/", 0, 0},
                 {"-2147483648", "", 1, INT32_MIN},     {nullptr, "", 0, 0}};
    for (const Scan &k : scans) {
        int v = 0;
        EXPECT_EQ(yfw_map_scan_int_after(k.text, k.prefix, &v), k.ok) << (k.text ? k.text : "(null)");
        // After a refusal the value is still 0, so these rows also catch a number left behind by a
        // failed scan.
        EXPECT_EQ(v, k.value) << (k.text ? k.text : "(null)");
    }
    c.ctx->request->request_msg->option_flags = 1;
    c.ctx->request->request_msg->data_selector = 2;
    EXPECT_TRUE(yfw_map_state_only_read(c.ctx));
    // Clearing the flag is enough to end it, although the selector is still 2.
    c.ctx->request->request_msg->option_flags = 0;
    EXPECT_FALSE(yfw_map_state_only_read(c.ctx));
    yfw_tree_free(n);
}

}  // namespace

namespace {

// Tagged nodes carry the tag-present bit; the registered copy's root is
// tagged with no text; the node data mirrors the outer hierarchy levels.
TEST(YfwTree, TagBitCopyAndNodeData)
{
    Ctx c;
    ondel_yfw_datatree *top = yfw_tree_new("a", nullptr, NS);
    ondel_yfw_datatree *b = yfw_tree_add_child(top, "b", "v", NS);
    yfw_tree_set_op(b, YFW_MAP_OP_DELETE);
    EXPECT_TRUE(top->flags & YFW_NODE_TAG);
    // The output root was made without a tag, so it lacks the bit. The copy's root below has an
    // empty tag and does carry it.
    EXPECT_FALSE(c.out->flags & YFW_NODE_TAG);

    ondel_yfw_datatree *copy = yfw_tree_copy_under_root(top);
    ASSERT_TRUE(copy->tag);
    EXPECT_STREQ(copy->tag, "");
    EXPECT_TRUE(copy->flags & YFW_NODE_TAG);
    // The empty first line is the root's empty tag, and the source tree stands one level below it
    // with its operation kept.
    EXPECT_EQ(dump(copy), "\n  a {urn:n}\n    b = \"v\" op=delete\n");
    yfw_tree_free(copy);

    // Zeroed nodes without parents will do here, since the test looks at the recorded addresses
    // and the count.
    ondel_yfw_datatree nodes[10] = {};
    for (int i = 0; i < 10; i++)
        yfw_map_add_to_node_hierarchy(c.ctx, &nodes[i], 1);
    // Every level is kept, past the eighth too.
    EXPECT_EQ(c.ctx->request->node_data_count, 10);
    EXPECT_EQ(c.ctx->request->node_data[1].node, &nodes[1]);
    EXPECT_EQ(c.ctx->request->node_data[9].node, &nodes[9]);
    yfw_map_remove_from_node_hierarchy(c.ctx, &nodes[1]);
    // Removing the second node also drops the eight above it, so just the first is left.
    EXPECT_EQ(c.ctx->request->node_data_count, 1);
    EXPECT_EQ(c.ctx->request->node_data[0].node, &nodes[0]);
    // The slots given up are cleared and not merely left out of the count, so no pointer to a node
    // off the walk stays behind.
    EXPECT_EQ(c.ctx->request->node_data[1].node, nullptr);
    EXPECT_EQ(c.ctx->request->node_data[9].node, nullptr);
    yfw_map_remove_from_node_hierarchy(c.ctx, &nodes[0]);
    EXPECT_EQ(c.ctx->request->node_data_count, 0);
    EXPECT_EQ(c.ctx->request->node_data[0].node, nullptr);

    char buf[4];
    // This copy cuts the text to three characters and the terminator, where yfw_map_copy_value
    // fails and empties the buffer. Null becomes an empty string.
    __strcpy_to_buf(sizeof buf, buf, "longer");
    EXPECT_STREQ(buf, "lon");
    __strcpy_to_buf(sizeof buf, buf, nullptr);
    EXPECT_STREQ(buf, "");

    EXPECT_FALSE(yfw_request_trim_path_open(c.ctx));
    // The path counts as open from this copy until the free below, and the free has to close it
    // again.
    yfw_map_copy_trim_path_list_ctx(c.ctx, "/a/b");
    EXPECT_TRUE(yfw_request_trim_path_open(c.ctx));
    yfw_map_free_trim_path_list_ctx(c.ctx);
    EXPECT_FALSE(yfw_request_trim_path_open(c.ctx));
    yfw_tree_free(top);
}

}  // namespace

namespace {

// A key may hold any character: written with yfw_map_key_predicate, the
// path text names the entry of that key, found again by a second add.
TEST(YfwTree, KeysHoldAnyCharacter)
{
    // These keys hold the characters that path syntax itself uses. The fourth would close its
    // predicate and start another path step if it were put in as it is.
    for (const char *key : {"io]x", "it's", "a\\b", "x']/y[k='z", "say \"hi\"", "a=b", "two words", "a/b"}) {
        // A new context and tree for each key, so the count of one entry below holds for that key
        // alone.
        Ctx c;
        std::string list = "/groups/group" + yfw_map_key_predicate("name", key);
        ASSERT_EQ(yfw_map_datatree_add_path(c.ctx, c.out, (list + "/x").c_str(), NS, "1", nullptr, 0, 0), 0u) << key;
        // The same predicate again: if it were read differently from the first time, a second
        // group would appear.
        ASSERT_EQ(yfw_map_datatree_add_path(c.ctx, c.out, (list + "/y").c_str(), NS, "2", nullptr, 0, 0), 0u) << key;
        const ondel_yfw_datatree *groups = child(c.out, "groups");
        ASSERT_NE(groups, nullptr) << key;
        ASSERT_EQ(groups->child_count, 1u) << key;
        const ondel_yfw_datatree *entry = &groups->children[0];
        ASSERT_NE(child(entry, "name"), nullptr) << key;
        // The stored key is the plain text, with nothing left of the quoting used in the path.
        EXPECT_STREQ(child(entry, "name")->value, key);
        EXPECT_NE(child(entry, "x"), nullptr) << key;
        EXPECT_NE(child(entry, "y"), nullptr) << key;
    }
}

}  // namespace
