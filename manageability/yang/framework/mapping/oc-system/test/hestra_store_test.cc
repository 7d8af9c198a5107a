// Round trips through the data store: an OpenConfig edit committed by
// yfwmap on libhestra, read back with a get-config whose native reply comes
// from the store, gives the same OpenConfig leaves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dravo.h"
#include "dravo_testsupport.h"
#include "tessa_test.h"
#include "ymap_test_support.h"

namespace {

const ymap_test::Plugin kPlug{"libhestra.so", "manageability/yang/framework/mapping/oc-system/test"};

std::string req(const std::string &name) { return kPlug.here("requests/" + name); }

int yfwmap(const std::vector<std::string> &args, std::string *out)
{
    int status = 0;
    *out = kPlug.run(args, true, &status);
    return status;
}

using ymap_test::leaves;

struct Trip {
    const char *name;
    const char *edit;
    const char *read;
    const char *scope;                  // the subtree read back
    std::vector<std::string> not_back;  // leaves the native model does not give back
    std::vector<std::string> read_args = {};  // further options of the read
    std::vector<std::string> back_as = {};    // what the read gives in their place
};

TEST(HestraStore, EditsReadBackAsTheSameLeaves)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    const Trip trips[] = {
        {"host name", "hostname_merge.xml", "hostname_get.xml", "/system/config", {}},
        {"domain name", "domain_name_merge.xml", "domain_name_get.xml", "/system/config", {}},
        {"banners", "banners_merge.xml", "banners_get.xml", "/system/config", {}},
        {"time zone", "timezone_merge.xml", "timezone_get.xml", "/system/clock", {}},
        {"dns", "dns_roundtrip.xml", "dns_get_config.xml", "/system/dns", {}},
        {"ssh server", "ssh_all_merge.xml", "ssh_empty.xml", "/system/ssh-server", {}},
        {"telnet session limits", "telnet_vrf_both.xml", "telnet_empty.xml", "/system/telnet-server", {}},
        // The key text comes back as the native tree stores it (here as given).
        {"ntp", "ntp_roundtrip.xml", "ntp_empty.xml", "/system/ntp", {}},
        // Remote servers come back only where the read makes their entries
        // (legacy mode); the console selector in any mode.
        {"logging", "logging_roundtrip.xml", "logging_empty.xml", "/system/logging", {}, {"--read-options", "256"}},
        // Method lists, events, users with role and stored hash, a TACACS+
        // server group with a private server and its stored key. The admin
        // role comes back under its native group name; accounting keeps no
        // local method natively.
        {"aaa",
         "aaa_roundtrip.xml",
         "aaa_empty.xml",
         "/system/aaa",
         {"/system/aaa/authentication/users/user/config/role = SYSTEM_ROLE_ADMIN",
          "/system/aaa/accounting/config/accounting-method = LOCAL"},
         {},
         {"/system/aaa/authentication/users/user/config/role = root-lr"}},
    };
    for (const Trip &t : trips) {
        std::string out;
        ASSERT_EQ(yfwmap({"--kind", "1", "--request", req(t.edit), "--commit"}, &out), 0) << t.name << out;
        ASSERT_NE(out.find("commit: done"), std::string::npos) << t.name << out;
        std::multiset<std::string> want = leaves(out, "request: kind=1");
        for (const std::string &n : t.not_back)
            want.erase(n);
        want.insert(t.back_as.begin(), t.back_as.end());
        ASSERT_FALSE(want.empty()) << t.name << out;
        std::vector<std::string> read = {"--kind", "0", "--request", req(t.read), "--reply-store"};
        read.insert(read.end(), t.read_args.begin(), t.read_args.end());
        ASSERT_EQ(yfwmap(read, &out), 0) << t.name << out;
        std::multiset<std::string> got = leaves(out, "oc:");
        std::set<std::string> want_set(want.begin(), want.end()), got_set;
        for (const std::string &g : got)
            if (g.rfind(t.scope, 0) == 0)
                got_set.insert(g);
        EXPECT_EQ(got_set, want_set) << t.name << "\n" << out;
    }
}

// The configured gRPC server name decides which edits pass: another name
// fails with 0xffffffff and writes nothing; the configured one goes through
// and reads back under that name.
TEST(HestraStore, GrpcServerNameRule)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    dravo_conn_t c = nullptr;
    ASSERT_EQ(_dravo_bind(&c, "/cfg/gl/tessal/", DRAVO_BIND_OPTION_DEFAULT), 0u);
    uint32_t one = 1;
    ASSERT_EQ(dravo_item_set(c, "ord_A/grpc/running", DRAVO_ITEM_DATATYPE_UINT32, &one, sizeof one, 0), 0u);
    ASSERT_EQ(dravo_item_set(c, "ord_A/grpc/name", DRAVO_ITEM_DATATYPE_STRING, "mgmt", 5, 0), 0u);
    _dravo_unbind(c);

    std::string out;
    EXPECT_EQ(yfwmap({"--kind", "1", "--request", req("grpc_other_merge.xml"), "--commit"}, &out), 1) << out;
    EXPECT_NE(out.find("status: 0xffffffff"), std::string::npos) << out;
    EXPECT_NE(out.find("error-node: -\nerror-message: -\nerror-path: -"), std::string::npos) << out;
    EXPECT_EQ(out.find("commit: done"), std::string::npos) << out;

    ASSERT_EQ(yfwmap({"--kind", "1", "--request", req("grpc_mgmt_merge.xml"), "--commit"}, &out), 0) << out;
    ASSERT_NE(out.find("commit: done"), std::string::npos) << out;
    std::multiset<std::string> want = leaves(out, "request: kind=1");
    ASSERT_EQ(yfwmap({"--kind", "0", "--request", req("grpc_empty.xml"), "--reply-store"}, &out), 0) << out;
    std::multiset<std::string> got = leaves(out, "oc:");
    // transport-security true is the absence of the native no-tls, which
    // no native leaf brings back; everything else comes back as written.
    want.erase("/system/grpc-servers/grpc-server/config/transport-security = true");
    for (const std::string &w : want)
        EXPECT_TRUE(got.count(w)) << w << "\n" << out;
}

// A remote server deleted by its key alone goes from the store, and the
// other servers stay, whatever its key-only walk writes besides.
TEST(HestraStore, RemoteServerDeleteByKey)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    std::string out;
    ASSERT_EQ(yfwmap({"--kind", "1", "--request", req("logging_roundtrip.xml"), "--commit"}, &out), 0) << out;
    ASSERT_EQ(yfwmap({"--kind", "1", "--request", req("logging_server_delete.xml"), "--commit"}, &out), 0) << out;
    ASSERT_NE(out.find("commit: done"), std::string::npos) << out;
    ASSERT_EQ(yfwmap({"--kind", "0", "--request", req("logging_empty.xml"), "--reply-store", "--read-options", "256"},
                     &out),
              0)
        << out;
    std::multiset<std::string> got = leaves(out, "oc:");
    EXPECT_FALSE(got.count("/system/logging/remote-servers/remote-server/host = 192.0.2.20")) << out;
    for (const char *kept : {"/system/logging/remote-servers/remote-server/host = 2001:db8::20",
                             "/system/logging/remote-servers/remote-server/host = logs.example",
                             "/system/logging/remote-servers/remote-server/config/remote-port = 1514"})
        EXPECT_TRUE(got.count(kept)) << kept << "\n" << out;
}

// A get whose state and configuration both answer for the configured
// server: the configuration read finds the entry the state read placed and
// writes into it, the same one entry.
TEST(HestraStore, GrpcStateThenConfigShareTheEntry)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    dravo_conn_t c = nullptr;
    ASSERT_EQ(_dravo_bind(&c, "/cfg/gl/tessal/", DRAVO_BIND_OPTION_DEFAULT), 0u);
    ASSERT_EQ(dravo_item_set(c, "ord_A/grpc/name", DRAVO_ITEM_DATATYPE_STRING, "mgmt", 5, 0), 0u);
    _dravo_unbind(c);
    std::string out;
    ASSERT_EQ(yfwmap({"--kind", "10", "--request", req("grpc_empty.xml"), "--bind-vo",
                      "oc-tessal=ymap_vo_ocsystem_zorvanekelvoveskprivateoctessaloper_lvla_octessal", "--bind-vo",
                      "grpc=ymap_vo_ocsystem_zorvanekelvoveskmantessalcfg_lvla_grpc", "--reply",
                      req("reply_grpc_oper_mgmt.xml"), "--reply", req("reply_grpc_cfg.xml")},
                     &out),
              0)
        << out;
    std::multiset<std::string> got = leaves(out, "oc:");
    EXPECT_EQ(got.count("/system/grpc-servers/grpc-server/name = mgmt"), 1u) << out;
    EXPECT_TRUE(got.count("/system/grpc-servers/grpc-server/state/port = 57400")) << out;
    EXPECT_TRUE(got.count("/system/grpc-servers/grpc-server/config/name = mgmt")) << out;
    EXPECT_TRUE(got.count("/system/grpc-servers/grpc-server/config/port = 57400")) << out;
}

// The configured gRPC name as the store holds it: cut to 63 characters,
// empty, absent, or present without the running flag. Edits compare with
// it only while the running flag is there; reads key the entry after it
// whatever the flag says, "DEFAULT" when the name cannot be read.
TEST(HestraStore, GrpcConfiguredNameCases)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    const std::string long_name(70, 'n');
    auto store = [](const std::string *name, bool running) {
        dravo_conn_t c = nullptr;
        ASSERT_EQ(_dravo_bind(&c, "/cfg/gl/tessal/", DRAVO_BIND_OPTION_DEFAULT), 0u);
        uint32_t one = 1;
        if (running) {
            ASSERT_EQ(dravo_item_set(c, "ord_A/grpc/running", DRAVO_ITEM_DATATYPE_UINT32, &one, sizeof one, 0), 0u);
        } else {
            (void)dravo_item_delete(c, "ord_A/grpc/running", 0);
        }
        if (name) {
            ASSERT_EQ(dravo_item_set(c, "ord_A/grpc/name", DRAVO_ITEM_DATATYPE_STRING, name->c_str(),
                                     (uint32_t)name->size(), 0),
                      0u);
        } else {
            (void)dravo_item_delete(c, "ord_A/grpc/name", 0);
        }
        _dravo_unbind(c);
    };
    auto edit = [&](const std::string &name, std::string *out) {
        const std::string file = root.host("/grpc_edit.xml");
        std::ofstream(file) << "<system xmlns=\"http://openconfig.net/yang/system\"><grpc-servers "
                               "xmlns=\"http://openconfig.net/yang/system-grpc\"><grpc-server><name>"
                            << name << "</name><config><name>" << name
                            << "</name><port>57400</port></config></grpc-server></grpc-servers></system>";
        return yfwmap({"--kind", "1", "--request", file, "--debug", "3"}, out);
    };
    auto read_key = [&](std::string *out) {
        EXPECT_EQ(yfwmap({"--kind", "0", "--request", req("grpc_empty.xml"), "--reply", req("reply_grpc_cfg.xml"),
                          "--debug", "3"},
                         out),
                  0)
            << *out;
        size_t at = out->find("\noc:\n");
        size_t key = at == std::string::npos ? at : out->find(" [key]", at);
        size_t eq = key == std::string::npos ? key : out->rfind("name = \"", key);
        return eq == std::string::npos ? std::string("(none)") : out->substr(eq + 8, key - eq - 9);
    };
    const std::string mgmt = "mgmt", empty;
    struct Case {
        const char *what;
        const std::string *stored;  // the name item, or none
        bool running;
        std::string edit;
        int status;     // of the edit
        bool written;   // the edit writes /grpc/name
        std::string key;  // of the entry read back
        const char *line;  // in the read's log
        const char *edit_line;  // in the edit's log
    };
    const std::string cut = long_name.substr(0, 63);
    const Case cases[] = {
        {"long name, its first 63", &long_name, true, cut, 0, true, cut, ",non default server name configured",
         ",OC GRPC: Dravo bind success, verify gRPC server name"},
        {"long name, 64 of it", &long_name, true, cut + "n", 1, false, cut, nullptr,
         ",grpc server names don't match, return error"},
        {"DEFAULT under a name", &mgmt, true, "DEFAULT", 0, false, "mgmt", nullptr, nullptr},
        {"no running flag", &mgmt, false, "other", 0, true, "mgmt", nullptr, nullptr},
        {"empty name", &empty, true, "other", 0, true, "", ",ERROR: Name is configured, but NULL",
         ",ERROR: Name is configured, but NULL"},
        {"no name", nullptr, true, "other", 0, true, "DEFAULT", ",DEFAULT server name configured", nullptr},
    };
    for (const Case &k : cases) {
        store(k.stored, k.running);
        std::string out;
        EXPECT_EQ(edit(k.edit, &out), k.status) << k.what << "\n" << out;
        if (k.edit_line) {
            EXPECT_NE(out.find(k.edit_line), std::string::npos) << k.what << "\n" << out;
        }
        size_t native = out.find("\nnative:\n");
        bool written = native != std::string::npos && out.find("name = \"" + k.edit + "\"", native) != std::string::npos;
        EXPECT_EQ(written, k.written) << k.what << "\n" << out;
        EXPECT_EQ(read_key(&out), k.key) << k.what << "\n" << out;
        if (k.line) {
            EXPECT_NE(out.find(k.line), std::string::npos) << k.what << "\n" << out;
        }
    }
}

// Users held by the data store keep their ordering index and are found
// under their encoded names: the add-on role is accepted only for a user
// that holds root-lr there; new users get the next free index.
TEST(HestraStore, UserIndexesAndRolesFromTheStore)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    dravo_conn_t c = nullptr;
    ASSERT_EQ(_dravo_bind(&c, "/cfg/gl/aaa/username/", DRAVO_BIND_OPTION_DEFAULT), 0u);
    char *enc = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(dravo_string_encode("a b/c", &enc, &len), 0u);
    const std::string slash = std::string("0x3/") + enc + "/group/root-lr";
    free(enc);
    for (const std::string &item : {std::string("0x5/alice/group/root-lr"), slash, std::string("0x7/bob/group/operator")})
        ASSERT_EQ(dravo_item_set(c, item.c_str(), DRAVO_ITEM_DATATYPE_STRING, "x", 2, 0), 0u) << item;
    _dravo_unbind(c);

    struct Case {
        const char *request;
        int status;
        std::vector<std::string> lines;  // in the native tree
    };
    const Case cases[] = {
        {"aaa_user_addon_alice.xml", 0, {"ordering-index = \"5\"", "name = \"zorvane-support\""}},
        {"aaa_user_addon_slash.xml", 0, {"ordering-index = \"3\"", "name = \"zorvane-support\""}},
        // zed is new (next index 8) and holds no root-lr: refused.
        {"aaa_user_addon_new.xml", 1, {"ordering-index = \"8\"", "error-message: The zorvane-support group"}},
    };
    for (const Case &k : cases) {
        std::string out;
        EXPECT_EQ(yfwmap({"--kind", "1", "--request", req(k.request)}, &out), k.status) << k.request << out;
        for (const std::string &l : k.lines)
            EXPECT_NE(out.find(l), std::string::npos) << k.request << ": " << l << "\n" << out;
    }
}

// New entries of one request: with no users and no servers of a group in
// the store they are numbered 0, 1, ... in the order they are converted,
// the servers of each group from 0 again; beside stored users 1 and 2 the
// new users take 3 and 4.
TEST(HestraStore, NewEntriesOfOneRequestGetIndexesOfTheirOwn)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    auto indexes = [](const std::string &out) {
        std::vector<std::string> got;
        const std::string leaf = "ordering-index = \"";
        for (size_t at = out.find(leaf); at != std::string::npos; at = out.find(leaf, at + 1))
            got.push_back(out.substr(at + leaf.size(), out.find('"', at + leaf.size()) - at - leaf.size()));
        return got;
    };
    // Users nia and omar, then the servers of grpa and of grpb.
    std::string out;
    ASSERT_EQ(yfwmap({"--kind", "1", "--request", req("aaa_new_entries.xml")}, &out), 0) << out;
    EXPECT_EQ(indexes(out), (std::vector<std::string>{"0", "1", "0", "1", "0", "1"})) << out;

    dravo_conn_t c = nullptr;
    ASSERT_EQ(_dravo_bind(&c, "/cfg/gl/aaa/username/", DRAVO_BIND_OPTION_DEFAULT), 0u);
    for (const char *item : {"0x1/ann/group/operator", "0x2/ben/group/operator"})
        ASSERT_EQ(dravo_item_set(c, item, DRAVO_ITEM_DATATYPE_STRING, "x", 2, 0), 0u) << item;
    _dravo_unbind(c);
    ASSERT_EQ(yfwmap({"--kind", "1", "--request", req("aaa_new_entries.xml")}, &out), 0) << out;
    EXPECT_EQ(indexes(out), (std::vector<std::string>{"3", "4", "0", "1", "0", "1"})) << out;

    // A server of grpa stored under index 3 (192.0.2.1, port 49) keeps it;
    // the group's new server takes the next one.
    ASSERT_EQ(_dravo_bind(&c, "/cfg/gl/aaa/group-server/tacacs/grpa/server-private/", DRAVO_BIND_OPTION_DEFAULT), 0u);
    ASSERT_EQ(dravo_item_set(c, "0x3/c0000201,49/timeout", DRAVO_ITEM_DATATYPE_STRING, "5", 2, 0), 0u);
    _dravo_unbind(c);
    ASSERT_EQ(yfwmap({"--kind", "1", "--request", req("aaa_new_entries.xml")}, &out), 0) << out;
    EXPECT_EQ(indexes(out), (std::vector<std::string>{"3", "4", "3", "4", "0", "1"})) << out;
}

// Without the data-store client library nothing is looked up: a user the
// store holds under index 5 gets index 0, and the add-on role, which needs
// the store to show root-lr, is refused.
TEST(HestraStore, NoStoreLibraryNoIndexesNoAddOnRole)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    dravo_conn_t c = nullptr;
    ASSERT_EQ(_dravo_bind(&c, "/cfg/gl/aaa/username/", DRAVO_BIND_OPTION_DEFAULT), 0u);
    ASSERT_EQ(dravo_item_set(c, "0x5/alice/group/root-lr", DRAVO_ITEM_DATATYPE_STRING, "x", 2, 0), 0u);
    _dravo_unbind(c);
    ASSERT_EQ(unlink(root.host(DRAVO_LIB_PATH).c_str()), 0);
    std::string out;
    EXPECT_EQ(yfwmap({"--kind", "1", "--request", req("aaa_user_addon_alice.xml")}, &out), 1) << out;
    for (const char *l : {"ordering-index = \"0\"", "error-message: The zorvane-support group"})
        EXPECT_NE(out.find(l), std::string::npos) << l << "\n" << out;
}

}  // namespace
