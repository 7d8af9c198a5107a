// libpekran with the data store running: the duplicate checks read the
// committed P4Runtime settings seeded under the daemon's items (golden
// cases through the real yfwmap), and edits committed by yfwmap read back
// through the store as the same OpenConfig leaves.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "dravo.h"
#include "dravo_testsupport.h"
#include "tessa_test.h"
#include "yfw_dispatch.h"
#include "yfw_request.h"
#include "ymap_test_support.h"

namespace {

const ymap_test::Plugin kPlug{"libpekran.so", "manageability/yang/framework/mapping/oc-p4rt/test"};

struct Case {
    const char *name;
    std::vector<std::string> args;
};

std::vector<std::string> req(const char *file, std::vector<std::string> more = {})
{
    std::vector<std::string> a = {"--kind", "1", std::string("R:") + file};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// Port 7 on HundredGigE0/0/0/0; device 7 on node 0 NPU 0, device
// 4294967296 on node 1 NPU 0 (node ids are places in the platform's node list).
void seed()
{
    dravo_conn_t c = nullptr;
    ASSERT_EQ(_dravo_bind(&c, "/cfg/gl/tessal/ord_A/grpc/p4rt/", 0), 0u);
    uint32_t port = 7;
    ASSERT_EQ(dravo_item_set(c, "intf/HundredGigE0_0_0_0/port", DRAVO_ITEM_DATATYPE_UINT32, &port, 4, 0), 0u);
    uint64_t dev = 7, big = 4294967296ULL;
    ASSERT_EQ(dravo_item_set(c, "node/0/npu/0/dev", DRAVO_ITEM_DATATYPE_RAW, &dev, 8, 0), 0u);
    ASSERT_EQ(dravo_item_set(c, "node/1/npu/0/dev", DRAVO_ITEM_DATATYPE_RAW, &big, 8, 0), 0u);
    _dravo_unbind(c);
}

TEST(PekranStore, DuplicateChecksReadTheCommittedSettings)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    seed();
    const Case cases[] = {
        // Port 7 is HundredGigE0/0/0/0's: refused on another interface, its own again passes.
        {"dup_id_other", req("id_dup_other.xml", {"--debug", "0"})},
        {"dup_id_same", req("id_dup_same.xml")},
        {"dup_id_free", req("id_dup_other_same_value.xml")},
        // Device 7 is node 0 NPU 0's: the same NPU passes, another NPU or node is refused.
        {"dup_nodeid_same", req("nodeid_merge.xml")},
        {"dup_nodeid_other_npu", req("nodeid_other_npu.xml", {"--debug", "0"})},
        {"dup_nodeid_other_node", req("nodeid_other_node.xml")},
        // All 64 bits take part: 4294967296 is node 1's, not 0.
        {"dup_nodeid_64bit", req("nodeid_big.xml", {"--debug", "0"})},
        // Deletes run no check.
        {"dup_nodeid_delete", req("nodeid_delete.xml")},
    };
    for (const Case &c : cases) {
        int status = 0;
        kPlug.check_golden(c.name, kPlug.run(c.args, true, &status));
    }
}

ondel_yfw_datatree *child(ondel_yfw_datatree *n, const char *tag)
{
    for (uint32_t i = 0; n && (n->flags & YFW_NODE_CHILDREN) && i < n->child_count; i++)
        if (n->children[i].tag && strcmp(n->children[i].tag, tag) == 0)
            return &n->children[i];
    return nullptr;
}

// The config id hook on one request's interface entry, as the interfaces
// walker calls it, with the request's replace flags as given.
zumet id_hook(const char *request, uint32_t replace_flags)
{
    void *h = dlopen(tessa_test::bin_path("../lib/libpekran.so").c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    EXPECT_TRUE(h) << dlerror();
    auto hook = (zumet(*)(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *))dlsym(
        h, "ymap_ov_oc_p4rt_openconfigp4rt_leaf_lvla_id");
    std::string err;
    // Built by append: gcc 12 reads a temporary's operator+ as an overrun of
    // its inline buffer (-Warray-bounds), which it is not.
    std::string text = tessa_test::read_file(kPlug.here(std::string("requests/").append(request)));
    ondel_yfw_datatree *req = yfw::parse_tree(text.data(), text.size(), {}, &err);
    EXPECT_TRUE(req && hook) << err;
    yfw_map_ctx ctx = yfw_request_new(YFW_MAP_REQ_EDIT);
    ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
    ondel_yfw_datatree *entry = child(req, "interface");
    ondel_yfw_datatree *leaf = child(child(entry, "config"), "id");
    yfw_map_add_to_node_hierarchy(ctx, req, YFW_MAP_LEVEL_CONTAINER);
    yfw_map_add_to_node_hierarchy(ctx, entry, YFW_MAP_LEVEL_LIST_ENTRY);
    ctx->request->replace_flags = replace_flags;
    zumet s = hook(ctx, leaf, out);
    yfw_map_remove_from_node_hierarchy(ctx, entry);
    yfw_map_remove_from_node_hierarchy(ctx, req);
    yfw_tree_free(out);
    yfw_request_free(ctx);
    yfw_tree_free(req);
    dlclose(h);
    return s;
}

// The re-add pass of a replace runs no duplicate check.
TEST(PekranStore, ReAddPassSkipsTheDuplicateCheck)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    seed();
    EXPECT_EQ(id_hook("id_dup_other.xml", 0), YFW_MAP_ERR_INVALID_VALUE);
    EXPECT_EQ(id_hook("id_dup_other.xml", YFW_MAP_REPLACE_READD_PASS), 0u);
}

// Without the data-store client library's file every check finds no duplicate.
TEST(PekranStore, NoClientLibraryNoDuplicate)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    seed();
    ASSERT_EQ(unlink(root.host(DRAVO_LIB_PATH).c_str()), 0);
    int status = 0;
    std::string out = kPlug.run(req("id_dup_other.xml"), true, &status);
    EXPECT_EQ(status, 0) << out;
}

using ymap_test::leaves;

TEST(PekranStore, EditsReadBackAsTheSameLeaves)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    // Every OpenConfig leaf of the edits comes back: the native settings
    // keep the name, the port id, the node, the NPU and the device id.
    const struct {
        const char *edit, *read, *scope;
    } trips[] = {
        {"round_trip_edit.xml", "round_trip_read.xml", "/interfaces/interface"},
        {"nodeid_merge.xml", "nodeid_get.xml", "/components/component"},
    };
    for (const auto &t : trips) {
        int status = 0;
        std::string out = kPlug.run({"--kind", "1", std::string("R:") + t.edit, "--commit"}, true, &status);
        ASSERT_EQ(status, 0) << out;
        ASSERT_NE(out.find("commit: done"), std::string::npos) << out;
        std::set<std::string> want;
        for (const std::string &w : leaves(out, "request: kind=1"))
            if (w.rfind(t.scope, 0) == 0)
                want.insert(w);
        ASSERT_FALSE(want.empty()) << out;
        out = kPlug.run({"--kind", "0", std::string("R:") + t.read, "--reply-store"}, true, &status);
        ASSERT_EQ(status, 0) << out;
        std::multiset<std::string> read = leaves(out, "oc:");
        for (const std::string &w : want)
            EXPECT_TRUE(read.count(w)) << t.edit << ": " << w << "\n" << out;
    }
}

}  // namespace
