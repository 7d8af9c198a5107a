// libbrekkan through the real yfwmap and the components and interfaces
// stand-ins, with a data store listing the optics ports 0/0/0/1 and
// 0/0/0/2: one request (and native reply) per case, the printed trees,
// status, error node and path compared with the case's golden file.
// YMAP_UPDATE_GOLDEN=1 rewrites the golden files.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "dravo.h"
#include "dravo_testsupport.h"
#include "tessa_test.h"
#include "yfw_request.h"
#include "ymap_test_support.h"

namespace {

const ymap_test::Plugin kPlug{"libbrekkan.so", "manageability/yang/framework/mapping/ocplatform-port/test"};

struct Case {
    const char *name;
    std::vector<std::string> args;  // "R:x" is the file x under requests/
};

std::vector<std::string> req(const char *kind, const char *file, std::vector<std::string> more = {})
{
    std::vector<std::string> a = {"--kind", kind, std::string("R:") + file};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

std::vector<std::string> reply(const char *kind, const char *request, const char *answer,
                               std::vector<std::string> more = {})
{
    std::vector<std::string> a = {"--kind", kind, std::string("R:") + request, "--reply", std::string("R:") + answer};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

void seed()
{
    dravo_conn_t c = nullptr;
    ASSERT_EQ(_dravo_bind(&c, "/oper/ocplatform/", 0), 0u);
    for (const char *port : {"Optics Port 0/0/0/1", "Optics Port 0/0/0/2"}) {
        std::string item = std::string("ports/") + (strrchr(port, '/') + 1);
        ASSERT_EQ(dravo_item_set(c, item.c_str(), DRAVO_ITEM_DATATYPE_STRING, port, (uint32_t)strlen(port) + 1, 0),
                  0u);
    }
    _dravo_unbind(c);
}

const std::vector<Case> &cases()
{
    static const std::vector<Case> c = {
        {"registrations", req("1", "edit_4x25.xml", {"--debug", "3"})},
        // Group edits: every check before the first write.
        {"edit_4x25", req("1", "edit_4x25.xml")},
        {"edit_index2", req("1", "edit_index2.xml")},
        {"edit_1g", req("1", "edit_1g.xml")},
        {"edit_zero", req("1", "edit_zero.xml")},
        {"edit_hex", req("1", "edit_hex.xml")},
        {"edit_not_optics", req("1", "edit_not_optics.xml")},
        {"edit_unlisted", req("1", "edit_unlisted.xml")},
        {"physchan", req("1", "physchan.xml")},
        // The group's key in an edit: absent, twice, without value, deleted.
        {"key_missing", req("1", "key_missing.xml")},
        {"key_twice", req("1", "key_twice.xml")},
        {"key_empty", req("1", "key_empty.xml")},
        {"key_delete", req("1", "key_delete.xml")},
        // Deletes: the container whatever the index, one leaf of group 1, the group by its key.
        {"delete_config", req("1", "delete_config.xml", {"--show-request-after"})},
        {"delete_num_breakouts", req("1", "delete_num_breakouts.xml", {"--show-request-after"})},
        {"delete_group", req("1", "delete_group.xml", {"--show-request-after"})},
        {"delete_breakout_speed", req("1", "delete_breakout_speed.xml", {"--show-request-after"})},
        {"delete_speed_index2", req("1", "delete_speed_index2.xml")},
        // Reads: what to fetch, and the fetched data back.
        {"get_config_all", reply("0", "get_all.xml", "reply_4x10.xml")},
        {"get_state", reply("10", "get_state.xml", "reply_details.xml")},
        {"get_state_config", req("0", "get_state.xml")},
        {"get_hwport", reply("10", "get_hwport.xml", "reply_hwport.xml")},
        {"get_hwport_config", req("0", "get_hwport.xml")},
        // An edit naming a hardware port fetches no hardware-port leaf.
        {"edit_hwport", req("1", "get_hwport.xml")},
        // A whole state container: the hardware port is fetched on a get only.
        {"get_state_whole", req("10", "get_state_whole.xml")},
        {"get_state_whole_config", req("0", "get_state_whole.xml")},
    };
    return c;
}

TEST(BrekkanGolden, Cases)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    seed();
    for (const Case &c : cases()) {
        int status = 0;
        kPlug.check_golden(c.name, kPlug.run(c.args, std::string(c.name) != "registrations", &status));
    }
}

}  // namespace

namespace {

using ymap_test::leaves;

// A committed 4x25 breakout is stored as the controller's native leaf, and
// the stored configuration reads back as the port component. The group
// leaves cannot come back through the store: it keeps a leaf in its
// parent's namespace, so the optics driver's breakout leaf returns as an
// interface-configuration leaf, which the mapping ignores (the reply-file
// case get_config_all shows the same leaf mapped).
TEST(BrekkanStore, CommittedBreakoutIsTheNativeLeaf)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    seed();
    int status = 0;
    std::string out = kPlug.run({"--kind", "1", "R:edit_4x25.xml", "--commit"}, true, &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_NE(out.find("commit: done"), std::string::npos) << out;
    dravo_conn_t c = nullptr;
    ASSERT_EQ(_dravo_bind(&c, "/cfg/gl/yang/interface-configurations/", 0), 0u);
    int32_t type = 0;
    void *value = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(dravo_item_get(c, "interface-configuration%5Bactive%3Dact%5D%5Binterface-name%3DOptics0%2F0%2F0%2F1%5D/"
                                "breakout",
                             &type, &value, &len, 0),
              0u);
    EXPECT_STREQ(static_cast<const char *>(value), "4x25");
    free(value);
    _dravo_unbind(c);
    out = kPlug.run({"--kind", "0", "R:round_trip_read.xml", "--reply-store"}, true, &status);
    ASSERT_EQ(status, 0) << out;
    std::multiset<std::string> read = leaves(out, "oc:");
    EXPECT_TRUE(read.count("/components/component/name = Optics Port 0/0/0/1")) << out;
}

}  // namespace

namespace {

// A native write that fails fails the edit, whichever write it is: a
// breakout set, and the removals of its container and of one leaf.
TEST(BrekkanFailedWrite, EveryWriteFailsTheEdit)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    seed();
    unsigned writes = 0;
    for (const char *r : {"edit_4x25.xml", "edit_1g.xml", "delete_config.xml", "delete_num_breakouts.xml",
                          "delete_breakout_speed.xml"})
        writes += kPlug.check_failed_writes(req("1", r));
    EXPECT_GE(writes, 16u);
}

}  // namespace

namespace {

using Validate = zumet (*)(yfw_map_ctx, const char *, int *);

// The component check against the listed optics ports, called directly: a
// listed item ends in a slash, which the check drops; an item whose text
// names no optics port never matches, even when its name is the one asked.
TEST(BrekkanComponentCheck, ListedOpticsPortsOnly)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    seed();
    dravo_conn_t c = nullptr;
    ASSERT_EQ(_dravo_bind(&c, "/oper/ocplatform/", 0), 0u);
    // A listed text that ends in a slash decodes with the slash kept.
    const char *const listed[][2] = {{"ports/3", "Optics Port 0/0/0/3/"}, {"ports/7", "Port 0/0/0/7"}};
    for (const auto &l : listed)
        ASSERT_EQ(dravo_item_set(c, l[0], DRAVO_ITEM_DATATYPE_STRING, l[1], (uint32_t)strlen(l[1]) + 1, 0), 0u);
    _dravo_unbind(c);
    void *h = dlopen(tessa_test::bin_path("../lib/libbrekkan.so").c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_TRUE(h) << dlerror();
    auto check = reinterpret_cast<Validate>(dlsym(h, "ocplat_port_validate_component_name_from_dravo_path"));
    ASSERT_TRUE(check);
    yfw_map_ctx ctx = yfw_request_new(YFW_MAP_REQ_GET);
    struct Row {
        const char *comp;
        int valid;
    } rows[] = {
        {"Optics Port 0/0/0/1", 1},
        {"Optics Port 0/0/0/2", 1},
        {"Optics Port 0/0/0/3", 1},
        {"Optics Port 0/0/0/1/", 0},
        {"Optics Port 0/0/0/9", 0},
        {"Port 0/0/0/7", 0},
    };
    for (const Row &r : rows) {
        int valid = 0;
        zumet rc = check(ctx, r.comp, &valid);
        EXPECT_EQ(valid, r.valid) << r.comp;
        if (r.valid)
            EXPECT_EQ(rc, 0u) << r.comp;
    }
    yfw_request_free(ctx);
    dlclose(h);
}

}  // namespace
