// libmorrat loaded with dlopen: its exports against the names the OSPF
// walkers and their callers use (test data), its request predicates and network types on the
// texts their rules are about, the list toolkit's searches and the
// delete-expansion switch on small trees.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "morrat_man.h"
#include "tessa_test.h"
#include "yfw_request.h"
#include "ymap_test_support.h"

namespace {

std::string lib_path() { return tessa_test::bin_path("../lib/libmorrat.so"); }

// Each test builds its own instance, and the destructor runs even when an ASSERT returns from the
// test early. RTLD_NODELETE keeps the library mapped after dlclose, so static data inside it
// carries over from one test to the next.
struct Lib {
    // RTLD_NOW resolves the library's undefined functions at load, so a missing one leaves h null
    // and shows up in the test's first ASSERT instead of at some later call. RTLD_LOCAL keeps the
    // exports out of global lookup, which is why the tests reach them through this handle.
    void *h = dlopen(lib_path().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ~Lib()
    {
        if (h)
            dlclose(h);
    }
    // The caller's F is taken on trust: a signature that differs from the library's compiles and
    // goes wrong at the call. A missing name gives null, so callers assert the pointer first. They
    // also assert h before that, since with glibc a null handle makes dlsym search the global
    // scope.
    template <typename F> F fn(const char *name) { return reinterpret_cast<F>(dlsym(h, name)); }
};

TEST(MorratExports, MatchThePartsNames)
{
    size_t required = 0;
    ymap_test::check_exports(lib_path(), "manageability/yang/framework/mapping/oc-ni/ospf/test/expected_exports.txt",
                             &required);
    // Pinning the count as well as the names makes a shortened or extended list fail here, so a
    // change to the required names means changing this number too.
    EXPECT_EQ(required, 105u);
}

TEST(MorratPredicates, AddressesVrfsAndNetworkTypes)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto ipaddr = lib.fn<int (*)(const char *)>("ocni_ospf_is_ipaddr");
    auto defvrf = lib.fn<int (*)(const char *)>("is_ospf_default_vrf");
    auto to_native = lib.fn<const char *(*)(const char *)>("oc2vesk_ospf_network_type");
    auto to_oc = lib.fn<const char *(*)(const char *)>("vesk2oc_ospf_network_type");
    auto higher = lib.fn<int (*)(const char *)>("yfw_map_oc_ospf_is_get_request_from_higher_node");
    ASSERT_TRUE(ipaddr && defvrf && to_native && to_oc && higher);
    const struct {
        const char *text;
        int addr;
    } areas[] = {{"0.0.0.1", 1}, {"10.1.1.1", 1}, {"300.1.1.1", 0}, {"0", 0},    {"4294967295", 0},
                 {"x.1", 1},     {"fe80::1", 1},  {"2001:db8::1", 1}, {"ab:1", 0}, {"...", 0}};
    for (const auto &a : areas)
        EXPECT_EQ(ipaddr(a.text), a.addr) << a.text;
    // Null counts as the default VRF but the empty string does not. The match is on two exact
    // spellings and ignores neither case nor a suffix, so "Default" and "default1" are both
    // ordinary names.
    EXPECT_TRUE(defvrf(nullptr));
    EXPECT_TRUE(defvrf("default"));
    EXPECT_TRUE(defvrf("DEFAULT"));
    for (const char *n : {"", "Default", "default1", "RED"})
        EXPECT_FALSE(defvrf(n)) << n;
    EXPECT_STREQ(to_native("POINT_TO_POINT_NETWORK"), "point-to-point");
    EXPECT_STREQ(to_oc("non-broadcast"), "NON_BROADCAST_NETWORK");
    // Point-to-multipoint has no counterpart in either direction, and the answer is null, not an
    // empty string, so a caller has to test the pointer before using the text.
    EXPECT_EQ(to_native("POINT_TO_MULTIPOINT_NETWORK"), nullptr);
    EXPECT_EQ(to_oc("point-to-multipoint"), nullptr);
    EXPECT_EQ(to_native(nullptr), nullptr);
    // Leaf-side containers such as "config" and "igp-ldp-sync" are accepted along with the list
    // tags above the protocol, whereas "global" is not.
    for (const char *t : {"network-instances", "network-instance", "protocols", "config", "mpls", "igp-ldp-sync"})
        EXPECT_TRUE(higher(t)) << t;
    EXPECT_FALSE(higher("global"));
}

using MultiKeys = zumet (*)(yfw_map_ctx, ondel_yfw_datatree *, ondel_yfw_datatree **, const char *, int,
                            const char *const *, const char *const *, const char *);
using NotDeleted = zumet (*)(yfw_map_ctx, ondel_yfw_datatree *, ondel_yfw_datatree **, const char *, const char *,
                             const char *, const char *);

// The keys go in as name, then identifier, the reverse of the names array the search is given, so
// a match has to go by tag and not by position. The caller reads children[1] as the identifier and
// depends on this order.
ondel_yfw_datatree *protocol(ondel_yfw_datatree *protocols, const char *id, const char *name)
{
    ondel_yfw_datatree *p = yfw_tree_add_child(protocols, "protocol", nullptr, nullptr);
    yfw_tree_add_child(p, "name", name, nullptr);  // name first, identifier second
    yfw_tree_add_child(p, "identifier", id, nullptr);
    return p;
}

TEST(MorratToolkit, SearchesFindByKeysAndSkipDeletedEntries)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto multi = lib.fn<MultiKeys>("yfw_map_ocni_ospf_search_list_multi_keys");
    auto not_deleted = lib.fn<NotDeleted>("yfw_map_ocni_ospf_search_not_deleted_list");
    ASSERT_TRUE(multi && not_deleted);
    yfw_map_ctx ctx = yfw_request_new(YFW_MAP_REQ_EDIT);
    ondel_yfw_datatree *ni = yfw_tree_new("network-instance", nullptr, nullptr);
    ondel_yfw_datatree *protocols = yfw_tree_add_child(ni, "protocols", nullptr, nullptr);
    // Both entries are named "1" and BGP comes first, so a search that compared the name alone
    // would stop at the wrong entry.
    protocol(protocols, "BGP", "1");
    protocol(protocols, "OSPF", "1");
    const char *names[2] = {"identifier", "name"};
    const char *ospf1[2] = {"OSPF", "1"};
    // A null value stands for a key that may hold anything: identifier must be OSPF, name is left
    // open.
    const char *any[2] = {"OSPF", nullptr};
    const char *bgp2[2] = {"BGP", "2"};
    ondel_yfw_datatree *found = nullptr;
    ASSERT_EQ(multi(ctx, ni, &found, "protocols/protocol", 2, ospf1, names, nullptr), 0u);
    EXPECT_STREQ(found->children[1].value, "OSPF");
    // The previous search left found set, and without this reset the non-null check below would
    // pass on the old pointer.
    found = nullptr;
    EXPECT_EQ(multi(ctx, ni, &found, "protocols/protocol", 2, any, names, nullptr), 0u);
    EXPECT_NE(found, nullptr);
    // The first key matches an entry and the second does not. Half a match is reported as invalid
    // arguments, not as an empty success.
    EXPECT_EQ(multi(ctx, ni, &found, "protocols/protocol", 2, bgp2, names, nullptr), YFW_MAP_ERR_INVALID_ARGS);
    // The arrays hold two pointers, so passing 11 is valid only because the count is refused
    // before the keys are read. The status differs from that of a key mismatch.
    EXPECT_EQ(multi(ctx, ni, &found, "protocols/protocol", 11, ospf1, names, nullptr), YFW_MAP_ERR_NO_CHILDREN);

    // Two processes share the name "1" and the deleted one comes first, so a search by key alone
    // would return it. As the keys are equal, the operation on the found node is what tells the
    // two apart.
    ondel_yfw_datatree *ospf = yfw_tree_new("ospf", nullptr, nullptr);
    ondel_yfw_datatree *procs = yfw_tree_add_child(ospf, "processes", nullptr, nullptr);
    ondel_yfw_datatree *gone = yfw_tree_add_child(procs, "process", nullptr, nullptr);
    yfw_tree_add_child(gone, "process-name", "1", nullptr);
    yfw_tree_set_op(gone, YFW_MAP_OP_DELETE);
    ondel_yfw_datatree *kept = yfw_tree_add_child(procs, "process", nullptr, nullptr);
    yfw_tree_add_child(kept, "process-name", "1", nullptr);
    yfw_tree_set_op(kept, YFW_MAP_OP_MERGE);
    found = nullptr;
    ASSERT_EQ(not_deleted(ctx, ospf, &found, "/ospf/processes/process", "1", "process-name", nullptr), 0u);
    EXPECT_EQ(found->op, (uint32_t)YFW_MAP_OP_MERGE);
    yfw_tree_free(ospf);
    yfw_tree_free(ni);
    yfw_request_free(ctx);
}

// An entry added with identity keys: every write the framework refuses,
// the keys' value namespaces included, is the search's answer.
TEST(MorratToolkit, EveryRefusedWriteOfAnAddedEntryIsTheAnswer)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    using MultiKeys2 = zumet (*)(yfw_map_ctx, ondel_yfw_datatree *, ondel_yfw_datatree **, const char *, const char *,
                                 int, const char *const *, const char *const *, const char *const *, const char *);
    auto add = lib.fn<MultiKeys2>("yfw_map_ocni_ospf_search_or_add_subtree_list_multi_keys2");
    ASSERT_TRUE(add);
    const char *names[2] = {"identifier", "name"};
    const char *values[2] = {"OSPF", "1"};
    // Only the identifier carries a value namespace. It is written for the list key and again for
    // its config copy, which gives the two namespace writes in the total below.
    const char *value_ns[2] = {"http://openconfig.net/yang/policy-types", nullptr};
    // Every call uses a new request and an empty output tree, so write numbers start afresh and
    // one refused write cannot affect the next run. The write count is read before the request is
    // freed.
    auto run = [&](unsigned fail, unsigned *writes) {
        // The variable is set just around the creation of the request, so that is where it has to
        // be picked up. Removing it straight afterwards keeps the failure out of requests made by
        // later tests.
        setenv("YFW_TEST_FAIL_WRITE", std::to_string(fail).c_str(), 1);
        yfw_map_ctx ctx = yfw_request_new(YFW_MAP_REQ_EDIT);
        unsetenv("YFW_TEST_FAIL_WRITE");
        ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
        ondel_yfw_datatree *entry = nullptr;
        zumet s = add(ctx, out, &entry, nullptr, "/network-instances/network-instance/protocols/protocol", 2, values,
                      names, value_ns, "urn:x");
        *writes = yfw_request_writes(ctx);
        yfw_tree_free(out);
        yfw_request_free(ctx);
        return s;
    };
    unsigned writes = 0, ignored = 0;
    // Zero refuses nothing, so this run measures how many writes a full add makes, and the loop
    // below takes its bound from it.
    ASSERT_EQ(run(0, &writes), 0u);
    // The entry, two keys, two config keys and the two identifier namespaces.
    ASSERT_EQ(writes, 7u);
    // Write numbers start at 1. With seven writes the loop makes seven runs, the last refusing
    // only the final write, which catches a status dropped near the end of the add.
    for (unsigned n = 1; n <= writes; n++)
        EXPECT_EQ(run(n, &ignored), zumet_from_errno(ENOSPC)) << "write " << n << " of " << writes;
}

TEST(MorratSwitch, TurnOffActsOnDeletesWithAnInstanceOnly)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto off = lib.fn<void (*)(yfw_map_ctx, const ondel_yfw_datatree *, uint32_t *)>("oc_ospf_turnoff_del_expansion");
    auto on = lib.fn<void (*)(yfw_map_ctx, const ondel_yfw_datatree *, uint32_t)>("oc_ospf_restore_saved_del_expansion");
    ASSERT_TRUE(off && on);
    yfw_map_ctx ctx = yfw_request_new(YFW_MAP_REQ_EDIT);
    // walk_all is the switch under test. It starts at 1 so that both a wrong clearing and a
    // missing restore are visible.
    ctx->request->walk_all = 1;
    ondel_yfw_datatree *n = yfw_tree_new("neighbor", nullptr, nullptr);
    uint32_t saved = 0;
    // No context record: nothing changes.
    yfw_tree_set_op(n, YFW_MAP_OP_DELETE);
    off(ctx, n, &saved);
    EXPECT_EQ(ctx->request->walk_all, 1u);
    EXPECT_EQ(saved, 0u);
    // Restoring with a saved value of 0 leaves walk_all at 1: zero means nothing was switched off,
    // and is not written back.
    on(ctx, n, saved);
    EXPECT_EQ(ctx->request->walk_all, 1u);
    // A record with an instance name: a delete switches off and back.
    using Entry = zumet (*)(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *, const char *, const char *);
    auto entry = lib.fn<Entry>("oc_process_ospf_protocol_list");
    ASSERT_TRUE(entry);
    // This call gives the request its context record, with the instance name "RED". The same
    // delete node that had no effect above now clears the switch, and the old value 1 lands in
    // saved.
    EXPECT_EQ(entry(ctx, nullptr, nullptr, "RED", "1"), 0u);
    off(ctx, n, &saved);
    EXPECT_EQ(ctx->request->walk_all, 0u);
    EXPECT_EQ(saved, 1u);
    on(ctx, n, saved);
    EXPECT_EQ(ctx->request->walk_all, 1u);
    // A merge leaves it alone.
    saved = 0;
    // saved was cleared first because the delete case left 1 in it, which would hide whether the
    // merge wrote anything.
    yfw_tree_set_op(n, YFW_MAP_OP_MERGE);
    off(ctx, n, &saved);
    EXPECT_EQ(ctx->request->walk_all, 1u);
    EXPECT_EQ(saved, 0u);
    yfw_tree_free(n);
    yfw_request_free(ctx);
}

using Root = ondel_yfw_datatree *(*)(yfw_map_ctx);
using Locator = ondel_yfw_datatree *(*)(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *);
using ProtocolEntry = zumet (*)(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *, const char *,
                                const char *);

// The four root searches give the latest entry of their kind, made the
// current list entry, and none while the protocol entry is being deleted.
TEST(MorratRoots, NoneWhileTheProtocolEntryIsDeleted)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto entry = lib.fn<ProtocolEntry>("oc_process_ospf_protocol_list");
    ASSERT_TRUE(entry);
    yfw_map_ctx ctx = yfw_request_new(YFW_MAP_REQ_EDIT);
    ASSERT_EQ(entry(ctx, nullptr, nullptr, "RED", "1"), 0u);
    // lib_ctx is filled by the protocol entry call above, so it can be read only after that call.
    // The cast relies on the test and the library sharing one layout of the record.
    auto *c = static_cast<ocni_ospf_ctx *>(ctx->request->lib_ctx);
    ASSERT_TRUE(c);
    ondel_yfw_datatree *node = yfw_tree_new("entry", nullptr, nullptr);
    // One node serves as all four roots, so the loop can expect the same pointer from every
    // search. The record just borrows it, and the test frees it at the end.
    c->area_root = c->vlink_root = c->intf_root = c->nbr_root = node;
    for (const char *name : {"oc_ospf_search_area_root", "oc_ospf_search_virtual_link_root",
                             "oc_ospf_search_intf_root", "oc_ospf_search_neighbor_root"}) {
        auto root = lib.fn<Root>(name);
        ASSERT_TRUE(root) << name;
        // Clearing plist on every pass makes each search prove that it sets the current list entry
        // itself, instead of passing on what the search before it left there.
        ctx->request->plist = nullptr;
        // The lowest flag bit marks the protocol entry as being deleted. Setting and clearing it
        // by mask leaves the record's other flags as they were.
        c->flags |= 1;
        EXPECT_EQ(root(ctx), nullptr) << name;
        c->flags &= ~1;
        EXPECT_EQ(root(ctx), node) << name;
        EXPECT_EQ(ctx->request->plist, node) << name;
    }
    yfw_tree_free(node);
    yfw_request_free(ctx);
}

// The interface locator reads the walked name scope in the frame that the
// record's VRF name selects: an empty name is not the default VRF.
TEST(MorratLocators, AnEmptyVrfNameReadsTheNamedVrfFrame)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto entry = lib.fn<ProtocolEntry>("oc_process_ospf_protocol_list");
    auto intf = lib.fn<Locator>("vesk_ospf_search_or_add_intf_list");
    ASSERT_TRUE(entry && intf);
    const char *ni_ns = "http://openconfig.net/yang/network-instance";
    // The native tree puts interface eth9 under process 1, VRF X, area 3. It has a named vrf
    // branch and no default-vrf branch, so a lookup in the default frame has no name scope to
    // find.
    ondel_yfw_datatree *ospf = yfw_tree_new("ospf", nullptr, nullptr);
    ondel_yfw_datatree *proc = yfw_tree_add_child(yfw_tree_add_child(ospf, "processes", nullptr, nullptr), "process",
                                                  nullptr, nullptr);
    yfw_tree_add_child(proc, "process-name", "1", nullptr);
    ondel_yfw_datatree *vrf = yfw_tree_add_child(yfw_tree_add_child(proc, "vrfs", nullptr, nullptr), "vrf", nullptr,
                                                 nullptr);
    yfw_tree_add_child(vrf, "vrf-name", "X", nullptr);
    ondel_yfw_datatree *area = yfw_tree_add_child(yfw_tree_add_child(vrf, "area-addresses", nullptr, nullptr),
                                                  "area-area-id", nullptr, nullptr);
    yfw_tree_add_child(area, "area-id", "3", nullptr);
    ondel_yfw_datatree *scope = yfw_tree_add_child(yfw_tree_add_child(area, "name-scopes", nullptr, nullptr),
                                                   "name-scope", nullptr, nullptr);
    yfw_tree_add_child(scope, "interface-name", "eth9", nullptr);
    for (const char *vrf_name : {"", "DEFAULT"}) {
        yfw_map_ctx ctx = yfw_request_new(YFW_MAP_REQ_GET_CONFIG);
        ASSERT_EQ(entry(ctx, nullptr, nullptr, "X", "1"), 0u);
        auto *c = static_cast<ocni_ospf_ctx *>(ctx->request->lib_ctx);
        ASSERT_TRUE(c);
        // The record is made for "X" and then only its VRF name is replaced, so the two passes
        // differ in this one field.
        strcpy(c->vrf_name, vrf_name);
        ondel_yfw_datatree *out = yfw_tree_new("", nullptr, nullptr);
        // The output is built down to the protocol entry with its keys beforehand, giving the
        // locator a parent under which to find or add the area and interface.
        ondel_yfw_datatree *ni = yfw_tree_add_child(yfw_tree_add_child(out, "network-instances", nullptr, ni_ns),
                                                    "network-instance", nullptr, ni_ns);
        yfw_tree_add_child(ni, "name", "X", ni_ns);
        ondel_yfw_datatree *p = yfw_tree_add_child(yfw_tree_add_child(ni, "protocols", nullptr, ni_ns), "protocol",
                                                   nullptr, ni_ns);
        yfw_tree_add_child(p, "identifier", "OSPF", ni_ns);
        yfw_tree_add_child(p, "name", "1", ni_ns);
        // The locator reads the walked keys from the node hierarchy, so the name scope has to be
        // entered before the call. It is taken out again before the request is freed, because the
        // native tree outlives both passes.
        ASSERT_EQ(yfw_map_add_to_node_hierarchy(ctx, scope, 2), 0u);
        ondel_yfw_datatree *i = intf(ctx, nullptr, out);
        // A non-empty name here is "DEFAULT", which selects the default frame and yields no
        // interface. The empty name takes the other branch and must give an entry that is also the
        // current list entry.
        if (*vrf_name) {
            EXPECT_EQ(i, nullptr);
        } else {
            ASSERT_NE(i, nullptr);
            EXPECT_STREQ(i->tag, "interface");
            EXPECT_EQ(ctx->request->plist, i);
        }
        yfw_map_remove_from_node_hierarchy(ctx, scope);
        yfw_tree_free(out);
        yfw_request_free(ctx);
    }
    yfw_tree_free(ospf);
}

// An interface setting met before its interface entry was added (no
// interface root in the record) writes nothing and succeeds.
TEST(MorratInterfaceSettings, NothingBeforeTheInterfaceEntry)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto entry = lib.fn<ProtocolEntry>("oc_process_ospf_protocol_list");
    using Leaf = zumet (*)(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *);
    auto metric = lib.fn<Leaf>("oc_ospf_areas_interfaces_config_metric");
    ASSERT_TRUE(entry && metric);
    const char *ni_ns = "http://openconfig.net/yang/network-instance";
    ondel_yfw_datatree *req = yfw_tree_new("network-instances", nullptr, ni_ns);
    ondel_yfw_datatree *ni = yfw_tree_add_child(req, "network-instance", nullptr, ni_ns);
    yfw_tree_add_child(ni, "name", "default", ni_ns);
    ondel_yfw_datatree *p = yfw_tree_add_child(yfw_tree_add_child(ni, "protocols", nullptr, ni_ns), "protocol",
                                               nullptr, ni_ns);
    yfw_tree_add_child(p, "identifier", "OSPF", ni_ns);
    yfw_tree_add_child(p, "name", "1", ni_ns);
    ondel_yfw_datatree *area = yfw_tree_add_child(
        yfw_tree_add_child(yfw_tree_add_child(p, "ospfv2", nullptr, ni_ns), "areas", nullptr, ni_ns), "area",
        nullptr, ni_ns);
    yfw_tree_add_child(area, "identifier", "0", ni_ns);
    ondel_yfw_datatree *intf = yfw_tree_add_child(yfw_tree_add_child(area, "interfaces", nullptr, ni_ns),
                                                  "interface", nullptr, ni_ns);
    yfw_tree_add_child(intf, "id", "Ethernet0", ni_ns);
    ondel_yfw_datatree *leaf = yfw_tree_add_child(yfw_tree_add_child(intf, "config", nullptr, ni_ns), "metric",
                                                  "10", ni_ns);
    yfw_tree_set_op(leaf, YFW_MAP_OP_MERGE);
    yfw_map_ctx ctx = yfw_request_new(YFW_MAP_REQ_EDIT);
    // This creates the record, but no interface entry is processed afterwards, so its interface
    // root stays unset, which is the state under test.
    ASSERT_EQ(entry(ctx, nullptr, nullptr, "default", "1"), 0u);
    ASSERT_EQ(yfw_map_add_to_node_hierarchy(ctx, intf, 2), 0u);
    // Confirms that the area key can be read from the hierarchy, so the empty output below cannot
    // be put down to a path that was not set up.
    ASSERT_STREQ(yfw_map_node_value(ctx, "/network-instances/network-instance/protocols/protocol/ospfv2/areas/area",
                                    "identifier"),
                 "0");
    ondel_yfw_datatree *out = yfw_tree_new("", nullptr, nullptr);
    EXPECT_EQ(metric(ctx, leaf, out), 0u);
    // Success alone would not show that the metric was skipped, so the output root is also checked
    // for having gained no children.
    EXPECT_EQ(out->child_count, 0u);
    yfw_map_remove_from_node_hierarchy(ctx, intf);
    yfw_tree_free(out);
    yfw_request_free(ctx);
    yfw_tree_free(req);
}

}  // namespace
