// The data store through the real broker, with peers in other processes.
#include <cstdlib>
#include <memory>
#include <mutex>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "backend.h"
#include "event_conn.h"
#include "event_mgr.h"
#include "dravo.h"
#include "dravo_testsupport.h"
#include "dravo_tuple.h"
#include "tessa_test.h"

using tessa_test::Proc;
using tessa_test::TempRoot;

extern char **environ;

namespace {

std::string get_str(dravo_conn_t c, const char *path, zumet *st_out = nullptr)
{
    int32_t t = 0;
    void *v = nullptr;
    uint32_t len = 0;
    zumet st = dravo_item_get(c, path, &t, &v, &len, 0);
    if (st_out)
        *st_out = st;
    std::string s = st || !v ? "" : std::string(static_cast<char *>(v));
    free(v);
    return s;
}

zumet set_str(dravo_conn_t c, const char *path, const std::string &v)
{
    return dravo_item_set(c, path, DRAVO_ITEM_DATATYPE_STRING, v.c_str(), static_cast<uint32_t>(v.size() + 1), 0);
}

// Starts a peer and waits for its "ready" line.
Proc start_peer(TempRoot &root, const std::vector<std::string> &args, const std::string &tag,
                const std::map<std::string, std::string> &env = {})
{
    std::string out = root.path() + "/peer-" + tag + ".out";
    std::vector<std::string> argv = {tessa_test::bin_path("dravo_peer")};
    argv.insert(argv.end(), args.begin(), args.end());
    Proc p(argv, env, out);
    EXPECT_TRUE(tessa_test::wait_for([&] { return tessa_test::read_file(out).find("ready") != std::string::npos; }))
        << tessa_test::read_file(out);
    return p;
}

std::vector<std::string> names(dravo_list_t l)
{
    std::vector<std::string> v;
    const char *n;
    int32_t t;
    uint32_t len;
    while (dravo_list_next(l, &n, &t, &len) == 0)
        v.push_back(n);
    return v;
}

// Runs argv to its end with its error output captured; returns the exit status.
int run_err(const std::vector<std::string> &argv, std::string *err, std::string *out = nullptr)
{
    int pe[2], po[2];
    if (pipe(pe) != 0 || pipe(po) != 0)
        return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pe[1], 2);
    posix_spawn_file_actions_adddup2(&fa, po[1], 1);
    std::vector<char *> args;
    for (auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(pe[1]);
    close(po[1]);
    if (rc != 0)
        return -1;
    char buf[4096];
    ssize_t n;
    while ((n = read(pe[0], buf, sizeof buf)) > 0)
        err->append(buf, static_cast<size_t>(n));
    while ((n = read(po[0], buf, sizeof buf)) > 0)
        if (out)
            out->append(buf, static_cast<size_t>(n));
    close(pe[0]);
    close(po[0]);
    int status;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A connection of its own to the broker's socket (-1 when it cannot connect).
int connect_broker()
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::string p = dravo_test::socket_path();
    memcpy(sa.sun_path, p.c_str(), p.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Writes bytes to the broker on a connection of their own, ends the
// sending side and returns all the broker sent back before it closed.
std::string raw_exchange(const std::string &bytes)
{
    int fd = connect_broker();
    EXPECT_GE(fd, 0);
    EXPECT_EQ(static_cast<ssize_t>(bytes.size()), write(fd, bytes.data(), bytes.size()));
    shutdown(fd, SHUT_WR);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    close(fd);
    return got;
}

// A frame: its length, then body (type, request id, fields).
std::string frame(const std::string &body)
{
    uint32_t n = static_cast<uint32_t>(body.size());
    return std::string(reinterpret_cast<const char *>(&n), 4) + body;
}

}  // namespace

TEST(Dravo, ItemsTypesListsAndBadInput)
{
    TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    dravo_conn_t c;
    ASSERT_EQ(0u, _dravo_bind(&c, "/cfg/gl/test/", 0));

    EXPECT_EQ(0u, set_str(c, "a/name", "alpha"));
    EXPECT_EQ("alpha", get_str(c, "a/name"));
    uint32_t port = 57400;
    EXPECT_EQ(0u, dravo_item_set(c, "a/port", DRAVO_ITEM_DATATYPE_UINT32, &port, 4, 0));
    int32_t t = DRAVO_ITEM_DATATYPE_UINT32;
    void *v = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(0u, dravo_item_get(c, "a/port", &t, &v, &len, 0));
    EXPECT_EQ(4u, len);
    EXPECT_EQ(57400u, *static_cast<uint32_t *>(v));
    free(v);

    // Bad input: a clear status and nothing else changes.
    t = DRAVO_ITEM_DATATYPE_STRING;
    EXPECT_EQ(DRAVO_ERR_WRONG_TYPE, dravo_item_get(c, "a/port", &t, &v, &len, 0));
    EXPECT_EQ(DRAVO_ERR_WRONG_TYPE, dravo_item_set(c, "a/port", DRAVO_ITEM_DATATYPE_UINT32, "ab", 2, 0));
    std::string long_path(DRAVO_PATH_MAX + 10, 'x');
    struct {
        const char *path;
    } bad[] = {{"a/na*me"}, {"a/../b"}, {"a//b"}, {"a/b c"}, {"a/b\n"}, {"a/[x]"}, {"a/\"q\""}, {long_path.c_str()}};
    for (auto &b : bad) {
        EXPECT_EQ(DRAVO_ERR_BAD_PATH, set_str(c, b.path, "x")) << b.path;
        zumet st;
        get_str(c, b.path, &st);
        EXPECT_EQ(DRAVO_ERR_BAD_PATH, st) << b.path;
    }
    zumet st;
    get_str(c, "a/missing", &st);
    EXPECT_EQ(DRAVO_ERR_NOT_FOUND, st);
    EXPECT_EQ(DRAVO_ERR_NOT_FOUND, dravo_item_delete(c, "a/missing", 0));
    EXPECT_EQ(57400u, port);
    EXPECT_EQ("alpha", get_str(c, "a/name"));

    // Lists: more than one page, directories once, continuation in order.
    for (int i = 0; i < 250; i++) {
        char p[64];
        snprintf(p, sizeof p, "many/k%03d", i);
        ASSERT_EQ(0u, set_str(c, p, "v"));
    }
    ASSERT_EQ(0u, set_str(c, "many/sub/x", "v"));
    dravo_list_t l;
    uint32_t count = 0;
    ASSERT_EQ(0u, dravo_list(c, "many/", "", &count, &l, 0));
    auto n = names(l);
    dravo_list_free(l);
    ASSERT_EQ(251u, count);
    ASSERT_EQ(251u, n.size());
    EXPECT_EQ("k000", n[0]);
    EXPECT_EQ("k249", n[249]);
    EXPECT_EQ("sub/", n[250]);
    count = 5;
    ASSERT_EQ(0u, dravo_list(c, "many/", "", &count, &l, 0));
    EXPECT_EQ(5u, count);
    dravo_list_free(l);
    EXPECT_EQ(DRAVO_ERR_NOT_FOUND, dravo_list(c, "nothing/", "", &count, &l, 0));
    // Directories over several pages, each named once however much it
    // holds, beside names that sort next to them.
    for (int i = 0; i < 150; i++)
        for (const char *leaf : {"a", "b", "c/d"}) {
            char p[64];
            snprintf(p, sizeof p, "dirs/e%03d/%s", i, leaf);
            ASSERT_EQ(0u, set_str(c, p, "v"));
        }
    ASSERT_EQ(0u, set_str(c, "dirs/e000.x", "v"));
    ASSERT_EQ(0u, set_str(c, "dirs/e0000", "v"));
    count = 0;
    ASSERT_EQ(0u, dravo_list(c, "dirs/", "", &count, &l, 0));
    n = names(l);
    dravo_list_free(l);
    ASSERT_EQ(152u, n.size());
    EXPECT_EQ("e000.x", n[0]);
    EXPECT_EQ("e000/", n[1]);
    EXPECT_EQ("e0000", n[2]);
    EXPECT_EQ("e001/", n[3]);
    EXPECT_EQ("e149/", n[151]);

    // Finds: a pattern from the start of the relative path.
    count = 0;
    ASSERT_EQ(0u, dravo_find(c, "many/k1[0-4]", "", &count, &l, 4, 0));
    EXPECT_EQ(50u, count);
    dravo_list_free(l);
    count = 0;
    ASSERT_EQ(0u, dravo_find(c, ".*/name", "", &count, &l, 4, 0));
    EXPECT_EQ(std::vector<std::string>{"a/name"}, names(l));
    dravo_list_free(l);
    EXPECT_EQ(DRAVO_ERR_BAD_REQUEST, dravo_find(c, "a/(", "", &count, &l, 4, 0));
    // A pattern's literal start is where the find looks; what follows it,
    // escapes, quantifiers and alternatives still decide as a pattern.
    ASSERT_EQ(0u, set_str(c, "dirs.x/y", "v"));
    struct {
        const char *pat;
        uint32_t want;
    } finds[] = {{"^dirs/e000/", 3},     {"dirs/e00[0-1]/c/", 2}, {"dirs/e000\\.x", 1}, {"dirs.x", 1},
                 {"^dirs\\.x/", 1},      {"dirs/e0000?$", 1},     {"dirs/e0001?/a", 1},  {"many/k0|dirs/e000/a", 101},
                 {"^^dirs/e149/c/d", 1}, {"dirs/e14(8|9)/a", 2},  {"nothing/", 0}};
    for (auto &f : finds) {
        count = 0;
        l = nullptr;
        zumet fs = dravo_find(c, f.pat, "", &count, &l, 4, 0);
        EXPECT_EQ(f.want ? 0u : DRAVO_ERR_NOT_FOUND, fs) << f.pat;
        EXPECT_EQ(f.want, f.want ? names(l).size() : 0u) << f.pat;
        if (l)
            dravo_list_free(l);
    }

    EXPECT_EQ(0u, dravo_item_delete(c, "a/name", 0));
    get_str(c, "a/name", &st);
    EXPECT_EQ(DRAVO_ERR_NOT_FOUND, st);
    EXPECT_EQ(0u, _dravo_unbind(c));
}

TEST(Dravo, VerifierInAnotherProcessRefusesWithItsText)
{
    TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    dravo_conn_t c;
    ASSERT_EQ(0u, _dravo_bind(&c, "/cfg/gl/tessal/", 0));
    ASSERT_EQ(0u, set_str(c, "ord_A/grpc/name", "old"));
    Proc peer = start_peer(root, {"verifier", "/cfg/gl/tessal/", "ord_A/grpc/", "bad", "Need to enable GRPC first\n"},
                           "verifier");

    // Refused from this process: the verifier's status and text, old value kept.
    EXPECT_EQ(22u, set_str(c, "ord_A/grpc/name", "bad"));
    EXPECT_STREQ("Need to enable GRPC first\n", dravo_last_message());
    EXPECT_EQ("old", get_str(c, "ord_A/grpc/name"));
    // Outside the verifier's pattern, and accepted values, go through.
    EXPECT_EQ(0u, set_str(c, "other", "bad"));
    EXPECT_EQ(0u, set_str(c, "ord_A/grpc/name", "good"));
    EXPECT_EQ("good", get_str(c, "ord_A/grpc/name"));

    // Refused from the command-line tool, with the text on its error output.
    std::string err;
    int rc = run_err({tessa_test::bin_path("dravo"), "set", "/cfg/gl/tessal/ord_A/grpc/name", "bad"}, &err);
    EXPECT_NE(0, rc);
    EXPECT_NE(std::string::npos, err.find("Need to enable GRPC first")) << err;
    EXPECT_EQ("good", get_str(c, "ord_A/grpc/name"));

    // The verifier dies: its registration goes with it.
    peer.stop(9);
    EXPECT_TRUE(tessa_test::wait_for([&] { return set_str(c, "ord_A/grpc/name", "bad") == 0; }));
    EXPECT_EQ("bad", get_str(c, "ord_A/grpc/name"));
    EXPECT_EQ(0u, _dravo_unbind(c));
}

TEST(Dravo, BatchIsAppliedWholeOrNotAtAllAndSurvivesACrash)
{
    TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    dravo_conn_t c;
    ASSERT_EQ(0u, _dravo_bind(&c, "/cfg/gl/tessal/", 0));
    ASSERT_EQ(0u, set_str(c, "ord_A/grpc/name", "old"));
    ASSERT_EQ(0u, set_str(c, "gone", "x"));
    Proc peer = start_peer(root, {"verifier", "/cfg/gl/tessal/", "ord_A/grpc/", "bad", "Need to enable GRPC first\n"},
                           "verifier");
    auto op = [](const char *path, const char *v) {
        return dravo_batch_op_t{path, v ? DRAVO_ITEM_DATATYPE_STRING : 0, v, v ? (uint32_t)strlen(v) + 1 : 0};
    };
    // The last change is refused: none is made, the verifier's text comes back.
    dravo_batch_op_t refused[] = {op("first", "1"), op("gone", nullptr), op("ord_A/grpc/name", "bad")};
    EXPECT_EQ(22u, dravo_batch_apply(c, refused, 3, 0));
    EXPECT_STREQ("Need to enable GRPC first\n", dravo_last_message());
    EXPECT_EQ("old", get_str(c, "ord_A/grpc/name"));
    EXPECT_EQ("x", get_str(c, "gone"));
    EXPECT_EQ("", get_str(c, "first"));
    // Accepted: all at once, a later change of a path wins, an absent
    // delete does nothing; a crash right after keeps the whole batch.
    dravo_batch_op_t good[] = {op("first", "1"), op("first", "2"), op("gone", nullptr), op("absent", nullptr),
                               op("ord_A/grpc/name", "new")};
    ASSERT_EQ(0u, dravo_batch_apply(c, good, 5, 0));
    broker.crash();
    ASSERT_TRUE(broker.start());
    EXPECT_TRUE(tessa_test::wait_for([&] { return get_str(c, "first") == "2"; }));
    EXPECT_EQ("new", get_str(c, "ord_A/grpc/name"));
    int32_t type = 0;
    void *v = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(DRAVO_ERR_NOT_FOUND, dravo_item_get(c, "gone", &type, &v, &len, 0));
    free(v);
    // Bad batches are refused before anything is looked at.
    EXPECT_EQ(DRAVO_ERR_BAD_REQUEST, dravo_batch_apply(c, good, 0, 0));
    dravo_batch_op_t bad_path[] = {op("first", "3"), op("a//b", "1")};
    EXPECT_EQ(DRAVO_ERR_BAD_PATH, dravo_batch_apply(c, bad_path, 2, 0));
    EXPECT_EQ("2", get_str(c, "first"));
    peer.stop(9);
    EXPECT_EQ(0u, _dravo_unbind(c));
}

TEST(Dravo, ProviderAnswersGetPagedListAndActionForAnotherProcess)
{
    TempRoot root;
    dravo_test::Broker broker(std::map<std::string, std::string>{{"DRAVO_TIMEOUT_MS", "700"}});
    ASSERT_TRUE(broker.ready());
    Proc peer = start_peer(root, {"provider", "/oper/peer/gl/", "250"}, "provider");
    dravo_conn_t c;
    ASSERT_EQ(0u, _dravo_bind(&c, "/oper/peer/gl/", 1));
    EXPECT_EQ("value-e0007@0/RP0/CPU0", get_str(c, "items/e0007"));

    // 250 entries in pages of at most 100, continued from the last name.
    dravo_list_t l;
    uint32_t count = 0;
    ASSERT_EQ(0u, dravo_list(c, "items/", "", &count, &l, 0));
    auto n = names(l);
    dravo_list_free(l);
    ASSERT_EQ(250u, n.size());
    for (unsigned i = 0; i < n.size(); i++) {
        char want[16];
        snprintf(want, sizeof want, "e%04u", i);
        ASSERT_EQ(want, n[i]);
    }
    dravo_datalist_t dl;
    count = 120;
    ASSERT_EQ(0u, dravo_datalist(c, "items/", "", &count, &dl, 0));
    EXPECT_EQ(120u, count);
    const char *name;
    int32_t t;
    const void *data;
    uint32_t len, word;
    ASSERT_EQ(0u, dravo_datalist_next(dl, &name, &t, &data, &len, &word));
    EXPECT_STREQ("e0000", name);
    EXPECT_EQ(7, t);
    EXPECT_EQ("data-e0000", std::string(static_cast<const char *>(data), len));
    ASSERT_EQ(0u, dravo_datalist_next(dl, &name, &t, &data, &len, &word));
    EXPECT_STREQ("e0001", name);
    // Started again, the walk gives the first entry once more.
    ASSERT_EQ(0u, dravo_datalist_start(dl));
    ASSERT_EQ(0u, dravo_datalist_next(dl, &name, &t, &data, &len, &word));
    EXPECT_STREQ("e0000", name);
    EXPECT_NE(0u, dravo_datalist_start(nullptr));
    dravo_datalist_free(dl);

    // A provider that answers with every entry at once.
    Proc all = start_peer(root, {"provider-all", "/oper/all/gl/", "250"}, "all");
    dravo_conn_t ca;
    ASSERT_EQ(0u, _dravo_bind(&ca, "/oper/all/gl/", 1));
    count = 0;
    ASSERT_EQ(0u, dravo_list(ca, "items/", "", &count, &l, 0));
    EXPECT_EQ(250u, count);
    dravo_list_free(l);
    EXPECT_EQ(0u, _dravo_unbind(ca));

    // Actions: the provider's result comes back; an unknown path is not found.
    uint32_t v = 0;
    EXPECT_EQ(0u, dravo_item_set(c, "act/clear", DRAVO_ITEM_DATATYPE_UINT32, &v, 4, 0));
    v = 0x4d058400;
    EXPECT_EQ(0x4d058400u, dravo_item_set(c, "act/clear", DRAVO_ITEM_DATATYPE_UINT32, &v, 4, 0));
    EXPECT_EQ(DRAVO_ERR_WRONG_TYPE, set_str(c, "act/clear", "x"));
    zumet st;
    get_str(c, "nosuch/x", &st);
    EXPECT_EQ(DRAVO_ERR_NOT_FOUND, st);

    // A provider that never answers gives a timeout; others keep working.
    Proc silent = start_peer(root, {"silent", "/oper/silent/gl/"}, "silent");
    dravo_conn_t s;
    ASSERT_EQ(0u, _dravo_bind(&s, "/oper/silent/gl/", 1));
    get_str(s, "x", &st);
    EXPECT_EQ(DRAVO_ERR_TIMEOUT, st);
    EXPECT_EQ("value-e0001@0/RP0/CPU0", get_str(c, "items/e0001"));

    // A provider that dies: its paths go with it.
    peer.stop(9);
    EXPECT_TRUE(tessa_test::wait_for([&] {
        get_str(c, "items/e0001", &st);
        return st == DRAVO_ERR_NOT_FOUND;
    }));
    EXPECT_EQ(0u, _dravo_unbind(s));
    EXPECT_EQ(0u, _dravo_unbind(c));
}

TEST(Dravo, PerNodeScopeLetsTwoInstancesServeOnePath)
{
    TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    Proc a = start_peer(root, {"provider", "/oper/rib/gl/", "3"}, "a", {{"TESSA_NODE_NAME", "0/RP0/CPU0"}});
    Proc b = start_peer(root, {"provider", "/oper/rib/gl/", "3"}, "b", {{"TESSA_NODE_NAME", "0/RP1/CPU0"}});
    // A third on a node that already serves the path is refused.
    std::string out3 = root.path() + "/peer-c.out";
    Proc c3({tessa_test::bin_path("dravo_peer"), "provider", "/oper/rib/gl/", "3"}, {{"TESSA_NODE_NAME", "0/RP1/CPU0"}},
            out3);
    EXPECT_EQ(1, WEXITSTATUS(c3.wait()));
    EXPECT_NE(std::string::npos, tessa_test::read_file(out3).find("failed 0x40818200"));

    // Readers reach the provider of their own node.
    dravo_conn_t c;
    ASSERT_EQ(0u, _dravo_bind(&c, "/oper/rib/gl/", 1));
    EXPECT_EQ("value-e0000@0/RP0/CPU0", get_str(c, "items/e0000"));
    std::string out;
    std::string err;
    EXPECT_EQ(0, run_err({"/usr/bin/env", "TESSA_NODE_NAME=0/RP1/CPU0", tessa_test::bin_path("dravo"), "get",
                          "/oper/rib/gl/items/e0000"},
                         &err, &out));
    EXPECT_EQ("value-e0000@0/RP1/CPU0\n", out) << err;
    EXPECT_EQ(0u, _dravo_unbind(c));
}

namespace {
struct Seen {
    std::mutex mu;
    std::vector<std::string> events;
};
void on_event(dravo_conn_t, void *ctx, const dravo_notif_t *ev)
{
    auto *s = static_cast<Seen *>(ctx);
    std::string v = ev->value[1] ? static_cast<const char *>(ev->value[1]) : "-";
    std::string o = ev->value[0] ? static_cast<const char *>(ev->value[0]) : "-";
    std::lock_guard<std::mutex> g(s->mu);
    s->events.push_back(std::to_string(ev->flags) + " " + ev->path + " " + o + " " + v);
}
}  // namespace

TEST(Dravo, NotificationsReachSubscribers)
{
    TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    // A subscriber in another process: the command-line tool's watch.
    std::string wout = root.path() + "/watch.out";
    Proc watch({tessa_test::bin_path("dravo"), "watch", "/ipc/gl/coprin-6/table/", "[0-9]+/proto/.*", "2"}, {}, wout);
    ASSERT_TRUE(tessa_test::wait_for([&] { return tessa_test::read_file(wout).find("watching") != std::string::npos; }));

    Seen seen;
    dravo_conn_t sub, pub;
    ASSERT_EQ(0u, _dravo_bind(&sub, "/ipc/gl/coprin-6/table/", 0));
    dravo_reg_t h;
    ASSERT_EQ(0u, _dravo_register_notification(sub, "1/proto/.*", 7, 1, on_event, nullptr, 0, &seen, 0, &h));
    ASSERT_EQ(0u, _dravo_bind(&pub, "/ipc/gl/coprin-6/", 1));
    EXPECT_EQ(0u, set_str(pub, "table/1/proto/5", "bgp"));
    EXPECT_EQ(0u, set_str(pub, "table/2/other", "x"));
    EXPECT_EQ(0u, dravo_edm_generate_notifications(pub, "table/1/proto/6", DRAVO_EVENT_DELETE, 7, "rec", 4));
    EXPECT_EQ(0u, dravo_item_delete(pub, "table/1/proto/5", 0));
    ASSERT_EQ(0u, dravo_dispatch_drain(nullptr, 5000));
    ASSERT_TRUE(tessa_test::wait_for([&] {
        std::lock_guard<std::mutex> g(seen.mu);
        return seen.events.size() == 3;
    }));
    {
        std::lock_guard<std::mutex> g(seen.mu);
        EXPECT_EQ("1 1/proto/5 - bgp", seen.events[0]);
        EXPECT_EQ("4 1/proto/6 rec -", seen.events[1]);
        EXPECT_EQ("4 1/proto/5 bgp -", seen.events[2]);
    }
    EXPECT_EQ(0, WEXITSTATUS(watch.wait()));
    EXPECT_NE(std::string::npos, tessa_test::read_file(wout).find("create 1/proto/5\nbgp\n"));
    EXPECT_EQ(0u, dravo_notification_unregister(sub, h));
    EXPECT_EQ(0u, _dravo_unbind(sub));
    EXPECT_EQ(0u, _dravo_unbind(pub));
}

TEST(Dravo, ConfigurationSurvivesBrokerRestart)
{
    TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    dravo_conn_t c, o;
    ASSERT_EQ(0u, _dravo_bind(&c, "/cfg/gl/aaa/", 0));
    ASSERT_EQ(0u, _dravo_bind(&o, "/oper/aaa/gl/", 1));
    ASSERT_EQ(0u, set_str(c, "username/0x1/admin", "x"));
    ASSERT_EQ(0u, set_str(c, "username/0x2/oper", "y"));
    ASSERT_EQ(0u, dravo_item_delete(c, "username/0x2/oper", 0));
    ASSERT_EQ(0u, set_str(o, "state", "up"));
    ASSERT_TRUE(broker.restart());
    // The library reconnects by itself.
    EXPECT_EQ("x", get_str(c, "username/0x1/admin"));
    zumet st;
    get_str(c, "username/0x2/oper", &st);
    EXPECT_EQ(DRAVO_ERR_NOT_FOUND, st);
    get_str(o, "state", &st);
    EXPECT_EQ(DRAVO_ERR_NOT_FOUND, st);
    // A damaged file is set aside and the broker starts, loudly, from the
    // last good copy; with that damaged too, from no configuration.
    auto damage = [&](const std::string &file) {
        FILE *f = fopen((root.path() + "/var/lib/dravo/" + file).c_str(), "r+");
        ASSERT_TRUE(f);
        fseek(f, 20, SEEK_SET);
        fputs("\xff\xff\xff\xff", f);
        fclose(f);
    };
    broker.stop();
    damage("cfg.db");
    ASSERT_TRUE(broker.start());
    EXPECT_EQ("x", get_str(c, "username/0x1/admin"));
    EXPECT_TRUE(tessa_test::file_exists(root.path() + "/var/lib/dravo/cfg.db.bad"));
    EXPECT_NE(tessa_test::read_file(root.path() + "/dravod.log").find("started from the last good copy"),
              std::string::npos);
    broker.stop();
    damage("cfg.db");
    damage("cfg.db.prev");
    ASSERT_TRUE(broker.start());
    get_str(c, "username/0x1/admin", &st);
    EXPECT_EQ(DRAVO_ERR_NOT_FOUND, st);
    EXPECT_EQ(0u, _dravo_unbind(c));
    EXPECT_EQ(0u, _dravo_unbind(o));
}

namespace {
// A bind that fails once the broker is away: the client has dropped its link.
bool bind_fails(const char *root)
{
    dravo_conn_t x;
    zumet st = _dravo_bind(&x, root, 0);
    if (st == 0)
        _dravo_unbind(x);
    return st != 0;
}
}  // namespace

// An event manager may still be watching the channel id it was handed when
// the broker goes: the number stays that channel, hung up, until the id is
// asked for again, so no other open takes it under the watcher.
TEST(Dravo, HandedChannelIdIsNotReusedBeforeAskedAgain)
{
    TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    dravo_conn_t c;
    ASSERT_EQ(0u, _dravo_bind(&c, "/cfg/gl/coid/", 0));
    int coid = -1;
    ASSERT_EQ(0u, dravo_conn_to_coid(c, &coid));
    ASSERT_GE(coid, 0);
    struct stat was;
    ASSERT_EQ(0, fstat(coid, &was));
    broker.stop();
    // The link is dropped once a bind has to connect again.
    EXPECT_TRUE(tessa_test::wait_for([] { return bind_fails("/cfg/gl/coid/"); }));
    pollfd pf{coid, POLLIN, 0};
    EXPECT_EQ(1, poll(&pf, 1, 0));
    EXPECT_NE(0, pf.revents & POLLHUP);
    int other = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_NE(coid, other);
    close(other);
    struct stat now;
    ASSERT_EQ(0, fstat(coid, &now));
    EXPECT_EQ(was.st_ino, now.st_ino);
    ASSERT_TRUE(broker.start());
    int again = -1;
    EXPECT_TRUE(tessa_test::wait_for([&] { return dravo_conn_to_coid(c, &again) == 0 && again >= 0; }));
    EXPECT_NE(coid, again);
    // Closed now: the number is gone or another open's.
    EXPECT_TRUE(fstat(coid, &now) != 0 || now.st_ino != was.st_ino);
    EXPECT_EQ(0u, _dravo_unbind(c));
}

// A channel id one connection handed to its event connection stays that
// channel when another connection asks for its own after the broker came
// back: the watch still meets its hang-up and reports the channel down.
TEST(Dravo, AnotherConnectionsAskLeavesAWatchedChannelIdAlone)
{
    TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    ASSERT_NE(nullptr, evm);
    struct Mon {
        dravo_conn_t conn = nullptr;
        int coid = -1;
        std::atomic<unsigned> down{0};
    } mon;
    ASSERT_EQ(0u, _dravo_bind(&mon.conn, "/cfg/gl/mon/", 0));
    event_conn_t *ec = nullptr;
    ASSERT_EQ(0u, event_conn_create(
                      &ec, evm,
                      [](void *a) {
                          auto *m = static_cast<Mon *>(a);
                          return dravo_conn_to_coid(m->conn, &m->coid) == 0 ? m->coid : -1;
                      },
                      &mon, 2));
    ASSERT_EQ(0u, event_conn_notify(ec, EVENT_CONN_DOWN | EVENT_CONN_ERROR, [](event_conn_t *, unsigned ev, void *a) {
        static_cast<Mon *>(a)->down.fetch_or(ev);
    }));
    ASSERT_EQ(0u, event_conn_open(ec));
    ASSERT_GE(mon.coid, 0);
    struct stat was;
    ASSERT_EQ(0, fstat(mon.coid, &was));
    broker.stop();
    EXPECT_TRUE(tessa_test::wait_for([] { return bind_fails("/cfg/gl/mon/"); }));
    ASSERT_TRUE(broker.start());
    // The hang-up is not dispatched yet: no thread runs the manager.
    dravo_conn_t other = nullptr;
    ASSERT_TRUE(tessa_test::wait_for([&] { return _dravo_bind(&other, "/cfg/gl/other/", 0) == 0; }));
    int coid2 = -1;
    EXPECT_EQ(0u, dravo_conn_to_coid(other, &coid2));
    EXPECT_NE(mon.coid, coid2);
    struct stat now;
    ASSERT_EQ(0, fstat(mon.coid, &now));
    EXPECT_EQ(was.st_ino, now.st_ino);
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        while (!stop) {
            event_context_t ctx{};
            ctx.evm = evm;
            if (event_block(&ctx) == 0)
                vesk_event_dispatch(&ctx);
            else if (errno == ESHUTDOWN)
                break;
        }
    });
    EXPECT_TRUE(tessa_test::wait_for([&] { return (mon.down.load() & EVENT_CONN_DOWN) != 0; }));
    EXPECT_EQ(0u, event_conn_destroy(ec));
    // Unbinding the watcher's connection closes the channel it kept.
    EXPECT_EQ(0u, _dravo_unbind(mon.conn));
    EXPECT_TRUE(fstat(mon.coid, &now) != 0 || now.st_ino != was.st_ino);
    EXPECT_EQ(0u, _dravo_unbind(other));
    stop = true;
    event_manager_stop(evm);
    loop.join();
    event_manager_destroy(evm);
}

// Providers and verifiers of other processes come back by themselves after
// a kill -9 of the broker, and tell their process.
TEST(Dravo, KilledBrokerGetsRegistrationsBackWithoutCalls)
{
    TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    Proc prov = start_peer(root, {"provider", "/oper/peer/gl/", "5"}, "provider");
    Proc ver = start_peer(root, {"verifier", "/cfg/gl/v/", "x/", "bad", "refused\n"}, "verifier");
    dravo_conn_t c, o;
    ASSERT_EQ(0u, _dravo_bind(&c, "/cfg/gl/v/", 0));
    ASSERT_EQ(0u, _dravo_bind(&o, "/oper/peer/gl/", 1));
    EXPECT_EQ(22u, set_str(c, "x/name", "bad"));
    for (int round = 0; round < 2; round++) {
        broker.crash();
        ASSERT_TRUE(broker.start());
        EXPECT_TRUE(tessa_test::wait_for([&] { return get_str(o, "items/e0001") == "value-e0001@0/RP0/CPU0"; }));
        EXPECT_TRUE(tessa_test::wait_for([&] { return set_str(c, "x/name", "bad") == 22u; }));
        EXPECT_EQ(0u, set_str(c, "x/name", "good"));
        for (const char *tag : {"provider", "verifier"}) {
            std::string out = root.path() + "/peer-" + tag + ".out";
            size_t want = static_cast<size_t>(round + 1);
            EXPECT_TRUE(tessa_test::wait_for([&] {
                std::string t = tessa_test::read_file(out);
                size_t n = 0;
                for (size_t at = t.find("reconnected"); at != std::string::npos; at = t.find("reconnected", at + 1))
                    n++;
                return n == want;
            })) << tag << ": " << tessa_test::read_file(out);
        }
    }
    EXPECT_EQ(0u, _dravo_unbind(c));
    EXPECT_EQ(0u, _dravo_unbind(o));
}

// Every set the broker acknowledged is there after kill -9, wherever the
// kill fell; temporary files a kill leaves are removed at start.
TEST(Dravo, NoAcknowledgedSetLostAcrossKills)
{
    TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    const int kCount = 300;
    Proc w = start_peer(root, {"writer", "/cfg/kill/", std::to_string(kCount)}, "writer");
    std::string out = root.path() + "/peer-writer.out";
    auto acked = [&] {
        std::string t = tessa_test::read_file(out);
        size_t at = t.rfind("acked ");
        return at == std::string::npos ? -1 : atoi(t.c_str() + at + 6);
    };
    for (int k = 1; k <= 4; k++) {
        ASSERT_TRUE(tessa_test::wait_for([&] { return acked() >= k * kCount / 5; })) << acked();
        broker.crash();
        ASSERT_TRUE(broker.start());
    }
    ASSERT_TRUE(tessa_test::wait_for([&] { return tessa_test::read_file(out).find("done") != std::string::npos; }));
    std::string stale = root.path() + "/var/lib/dravo/.cfg.db.4194305.tmp";
    { FILE *f = fopen(stale.c_str(), "w"); ASSERT_TRUE(f); fclose(f); }
    broker.crash();
    ASSERT_TRUE(broker.start());
    EXPECT_FALSE(tessa_test::file_exists(stale));
    dravo_conn_t c;
    ASSERT_EQ(0u, _dravo_bind(&c, "/cfg/kill/", 0));
    for (int i = 0; i < kCount; i++)
        ASSERT_EQ("v" + std::to_string(i), get_str(c, ("k" + std::to_string(i)).c_str())) << i;
    EXPECT_EQ(0u, _dravo_unbind(c));
}

// Writers whose changes share journal flushes: a kill -9 between a flush
// and its replies, or during one, loses no change that was acknowledged.
TEST(Dravo, ConcurrentWritersLoseNoAcknowledgedSetAcrossKills)
{
    TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    const int kWriters = 4, kCount = 150;
    std::vector<Proc> ws;
    for (int w = 0; w < kWriters; w++)
        ws.push_back(start_peer(root, {"writer", "/cfg/kill" + std::to_string(w) + "/", std::to_string(kCount)},
                                "writer" + std::to_string(w)));
    auto out = [&](int w) { return tessa_test::read_file(root.path() + "/peer-writer" + std::to_string(w) + ".out"); };
    auto acked = [&] {
        int sum = 0;
        for (int w = 0; w < kWriters; w++) {
            std::string t = out(w);
            size_t at = t.rfind("acked ");
            sum += at == std::string::npos ? 0 : atoi(t.c_str() + at + 6) + 1;
        }
        return sum;
    };
    for (int k = 1; k <= 3; k++) {
        ASSERT_TRUE(tessa_test::wait_for([&] { return acked() >= k * kWriters * kCount / 4; })) << acked();
        broker.crash();
        ASSERT_TRUE(broker.start());
    }
    for (int w = 0; w < kWriters; w++)
        ASSERT_TRUE(tessa_test::wait_for([&] { return out(w).find("done") != std::string::npos; })) << w;
    broker.crash();
    ASSERT_TRUE(broker.start());
    for (int w = 0; w < kWriters; w++) {
        dravo_conn_t c;
        ASSERT_EQ(0u, _dravo_bind(&c, ("/cfg/kill" + std::to_string(w) + "/").c_str(), 0));
        for (int i = 0; i < kCount; i++)
            ASSERT_EQ("v" + std::to_string(i), get_str(c, ("k" + std::to_string(i)).c_str())) << w << " " << i;
        EXPECT_EQ(0u, _dravo_unbind(c));
    }
}

TEST(Dravo, NoBrokerGivesAClearStatus)
{
    TempRoot root;
    dravo_conn_t c;
    // This process's link to the broker an earlier test killed is dropped by
    // its reader thread, which a loaded machine may not have run yet.
    zumet st = 0;
    EXPECT_TRUE(tessa_test::wait_for([&] {
        st = _dravo_bind(&c, "/cfg/gl/x/", 0);
        if (st == 0)
            _dravo_unbind(c);
        return st != 0;
    }));
    EXPECT_EQ(DRAVO_ERR_NO_BROKER, st);
    EXPECT_EQ(DRAVO_ERR_BAD_PATH, _dravo_bind(&c, "relative/", 0));
}

// A broker that was reached but ended the connection, or never answered,
// is told as such; only one that cannot be reached is "not reachable", with
// the reason. The tool runs against a stand-in listening on the broker's
// socket that reads requests and then closes or stays silent.
TEST(Dravo, ToolSaysWhatBecameOfItsCall)
{
    TempRoot root;
    const std::string sock = dravo_test::socket_path();
    std::string err;
    EXPECT_EQ(1, run_err({tessa_test::bin_path("dravo"), "get", "/cfg/gl/x"}, &err));
    EXPECT_NE(err.find("data store not reachable: connect " + sock + ": " + strerror(ENOENT)), std::string::npos)
        << err;

    ASSERT_EQ(0, system(("mkdir -p " + sock.substr(0, sock.rfind('/'))).c_str()));
    int lfd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, sock.c_str(), sock.size() + 1);
    ASSERT_EQ(0, bind(lfd, reinterpret_cast<sockaddr *>(&sa), sizeof sa));
    ASSERT_EQ(0, listen(lfd, 4));
    // close: ends the connection once a request after the hello came;
    // else reads until the tool goes.
    std::atomic<bool> close_on_request{true};
    std::thread stand_in([&] {
        for (int served = 0; served < 2; served++) {
            int fd = accept(lfd, nullptr, nullptr);
            if (fd < 0)
                return;
            std::string in;
            char buf[4096];
            ssize_t n;
            size_t frames = 0;
            while ((n = read(fd, buf, sizeof buf)) > 0) {
                in.append(buf, static_cast<size_t>(n));
                uint32_t len;
                while (in.size() >= 4 && (memcpy(&len, in.data(), 4), in.size() >= 4 + size_t(len))) {
                    in.erase(0, 4 + size_t(len));
                    frames++;
                }
                if (frames >= 2 && close_on_request)
                    break;
            }
            close(fd);
        }
    });
    err.clear();
    EXPECT_EQ(1, run_err({tessa_test::bin_path("dravo"), "get", "/cfg/gl/x"}, &err));
    EXPECT_NE(err.find("data store not reachable: the connection to the broker ended before its reply"),
              std::string::npos)
        << err;
    close_on_request = false;
    err.clear();
    EXPECT_EQ(1, run_err({"/usr/bin/env", "DRAVO_CALL_TIMEOUT_MS=300", tessa_test::bin_path("dravo"), "get",
                          "/cfg/gl/x"},
                         &err));
    EXPECT_NE(err.find("no answer in time: no reply from the broker within 300 ms"), std::string::npos) << err;
    EXPECT_EQ(err.find("not reachable"), std::string::npos) << err;
    shutdown(lfd, SHUT_RDWR);  // a stand-in still waiting for a tool that failed to start
    stand_in.join();
    close(lfd);
}

// An honest peer whose frame comes in pieces (it was descheduled between
// its writes, or the frame is larger than the socket holds) is served,
// however long the whole frame takes, as long as its bytes keep coming.
TEST(Dravo, FrameThatKeepsComingIsServed)
{
    TempRoot root;
    dravo_test::Broker broker(std::map<std::string, std::string>{{"DRAVO_FRAME_DEADLINE_MS", "2000"}});
    ASSERT_TRUE(broker.ready());
    dravo_conn_t c;
    ASSERT_EQ(0u, _dravo_bind(&c, "/cfg/gl/slow/", 0));
    ASSERT_EQ(0u, set_str(c, "v", "there"));
    int fd = connect_broker();
    ASSERT_GE(fd, 0);
    // A get of /cfg/gl/slow/v, request id 9.
    std::string path = "/cfg/gl/slow/v";
    std::string body = std::string("\x02\x09\x00\x00\x00", 5);
    uint32_t pl = static_cast<uint32_t>(path.size());
    body += std::string(reinterpret_cast<const char *>(&pl), 4) + path + std::string(4, '\0');
    uint32_t bl = static_cast<uint32_t>(body.size());
    std::string frame = std::string(reinterpret_cast<const char *>(&bl), 4) + body;
    // Seven pieces a fifth of the deadline apart: the whole frame takes
    // longer than the deadline, no pause comes near it.
    const size_t pieces = 7;
    for (size_t i = 0; i < pieces; i++) {
        size_t from = frame.size() * i / pieces, to = frame.size() * (i + 1) / pieces;
        ASSERT_EQ(static_cast<ssize_t>(to - from), send(fd, frame.data() + from, to - from, MSG_NOSIGNAL)) << i;
        if (i + 1 < pieces)
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    std::string got;
    char buf[4096];
    ssize_t n;
    while (got.find("there") == std::string::npos && (n = read(fd, buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    EXPECT_NE(got.find("there"), std::string::npos) << "the slow peer was closed";
    close(fd);
    EXPECT_EQ(0u, _dravo_unbind(c));
}

TEST(DravoTuple, PackUnpackAndMalformed)
{
    void *buf;
    uint32_t len;
    ASSERT_EQ(0u, tuple_pack(&buf, &len, "%s%s%s%u", "10.0.0.1", nullptr, "::1", 7u));
    EXPECT_EQ(4u, tuple_size(buf, len));
    char *a, *b, *c2, *d;
    uint32_t u;
    uint64_t mask;
    ASSERT_EQ(0u, tuple_unpack_mask(buf, len, &mask, "%s%s%s%u%s", &a, &b, &c2, &u, &d));
    EXPECT_STREQ("10.0.0.1", a);
    EXPECT_EQ(nullptr, b);
    EXPECT_STREQ("::1", c2);
    EXPECT_EQ(7u, u);
    EXPECT_EQ(nullptr, d);
    EXPECT_EQ(0xdu, mask);
    free(a);
    free(c2);
    // Type mismatch and every truncation are refused without allocations.
    int32_t i;
    EXPECT_EQ(DRAVO_ERR_BAD_REQUEST, tuple_unpack(buf, len, "%d", &i));
    for (uint32_t cut = 0; cut < len; cut++)
        EXPECT_EQ(DRAVO_ERR_BAD_REQUEST, tuple_unpack(buf, cut, "%s", &a)) << cut;
    free(buf);
}

// The tool sets a tuple from its fields exactly as tuple_pack would; raw
// hex still works; a bad field, count or format is refused and changes nothing.
TEST(Dravo, ToolSetsTuplesFromFields)
{
    TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    dravo_conn_t c;
    ASSERT_EQ(0u, _dravo_bind(&c, "/cfg/gl/crypto/ssh/sshd_backup/", 0));
    const std::string item = "/cfg/gl/crypto/ssh/sshd_backup/portnvrf";
    auto stored = [&](int32_t want_type) {
        int32_t t = 0;
        void *v = nullptr;
        uint32_t len = 0;
        if (dravo_item_get(c, "portnvrf", &t, &v, &len, 0) != 0 || t != want_type)
            return std::string("?");
        std::string b(static_cast<char *>(v), len);
        free(v);
        return b;
    };
    auto tool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {tessa_test::bin_path("dravo"), "set", "-t"});
        std::string err;
        return run_err(args, &err);
    };

    ASSERT_EQ(0, tool({"tuple", item, "%d%s%u%ld%lu%b", "12000", "mgmt", "0xffffffff", "-5", "5000000000", "0aff"}));
    void *want;
    uint32_t want_len;
    ASSERT_EQ(0u, tuple_pack(&want, &want_len, "%d%s%u%ld%lu%b", 12000, "mgmt", 0xffffffffu, (int64_t)-5,
                             (uint64_t)5000000000ull, "\x0a\xff", 2u));
    const std::string packed(static_cast<char *>(want), want_len);
    free(want);
    EXPECT_EQ(packed, stored(DRAVO_ITEM_DATATYPE_TUPLE));
    int32_t port = 0;
    char *vrf = nullptr;
    std::string b = stored(DRAVO_ITEM_DATATYPE_TUPLE);
    ASSERT_EQ(0u, tuple_unpack(b.data(), (uint32_t)b.size(), "%d%s", &port, &vrf));
    EXPECT_EQ(12000, port);
    EXPECT_STREQ("mgmt", vrf);
    free(vrf);

    const std::vector<std::string> bad[] = {
        {"tuple", item, "%d%s", "12000"},             // a field missing
        {"tuple", item, "%d", "12000", "extra"},      // one too many
        {"tuple", item, "%d", "2147483648"},          // out of range
        {"tuple", item, "%u", "-1"},                  // negative unsigned
        {"tuple", item, "%d", "12x"},                 // not a number
        {"tuple", item, "%x", "1"},                   // unknown slot
        {"tuple", item, "%b", "abc"},                 // odd hex
        {"tuple", item},                              // no format
    };
    for (const auto &args : bad)
        EXPECT_EQ(2, tool(args)) << args[2];
    EXPECT_EQ(packed, stored(DRAVO_ITEM_DATATYPE_TUPLE));

    ASSERT_EQ(0, tool({"raw", item, "00ff10"}));
    EXPECT_EQ(std::string("\x00\xff\x10", 3), stored(DRAVO_ITEM_DATATYPE_RAW));
    EXPECT_EQ(0u, _dravo_unbind(c));
}

namespace {
std::string g_seen_key;
zumet key_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    g_seen_key = std::to_string(*static_cast<const uint32_t *>(args->keys[0])) + "/" +
                 static_cast<const char *>(args->keys[1]) + " tag " + std::to_string(args->tag);
    info->type = 0;
    return 0;
}
zumet dir_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    g_seen_key = "list mask " + std::to_string(args->wildcard_mask) + " n " + std::to_string(args->nkeys) + " count " +
                 std::to_string(args->count);
    return dravo_edm_list_create(&info->list);
}
}  // namespace

TEST(DravoBackend, SchemaWalkKeysAndDirectories)
{
    // table/#/*  get (tag 50); table/* list (tag 3)
    const backend_node_t nodes[] = {
        {"table", BACKEND_NODE_NAME, 1, -1, -1, 1},
        {nullptr, BACKEND_NODE_INTKEY, 2, -1, 1, 1},
        {nullptr, BACKEND_NODE_STRKEY, -1, -1, 0, 0},
    };
    const backend_handler_t handlers[] = {
        {50, key_get, nullptr, nullptr, nullptr, nullptr, nullptr},
        {3, nullptr, dir_list, nullptr, nullptr, nullptr, nullptr},
    };
    backend_schema_t s = {nodes, 3, handlers, 2, nullptr};
    for (const char *p : {"table/0x10/info", "table/16/info", "table/020/info"}) {
        dravo_edm_info_t info{};
        info.path = p;
        EXPECT_EQ(0u, backend_edm_get(&s, &info)) << p;
        EXPECT_EQ("16/info tag 50", g_seen_key) << p;
    }
    for (const char *p : {"table/x/info", "table/-1/info", "table/0x100000000/info", "other/1/info", "table/1"}) {
        dravo_edm_info_t info{};
        info.path = p;
        EXPECT_EQ(DRAVO_ERR_NOT_FOUND, backend_edm_get(&s, &info)) << p;
    }
    dravo_edm_info_t info{};
    info.path = "table/";
    info.count = 0;
    EXPECT_EQ(0u, backend_edm_list(&s, &info));
    EXPECT_EQ("list mask 1 n 1 count 100", g_seen_key);
    dravo_edm_list_free(info.list);
    EXPECT_EQ(5u, backend_page_size(5));
    EXPECT_EQ(100u, backend_page_size(0));
    EXPECT_EQ(100u, backend_page_size(0xffffffffu));
    EXPECT_EQ(100u, backend_page_size(100));
}

namespace {
std::string g_route_keys;
zumet route_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    g_route_keys = "mask " + std::to_string(args->wildcard_mask) + " n " + std::to_string(args->nkeys);
    for (uint32_t k = 0; k < args->nkeys; k++)
        g_route_keys += std::string(" ") + static_cast<const char *>(args->keys[k]);
    g_route_keys += std::string(" start ") + (args->start ? args->start : "-");
    return dravo_edm_list_create(&info->list);
}
}  // namespace

// An entry named by two components: its directory lists through the chain
// of wildcards, and a continuation name "A,L" fills both open keys.
TEST(DravoBackend, MultiComponentEntriesAndContinuationNames)
{
    // t/*/route/*/*  list
    const backend_node_t nodes[] = {
        {"t", BACKEND_NODE_NAME, 1, -1, -1, 1},      {nullptr, BACKEND_NODE_STRKEY, 2, -1, -1, 1},
        {"route", BACKEND_NODE_NAME, 3, -1, -1, 1},  {nullptr, BACKEND_NODE_STRKEY, 4, -1, -1, 1},
        {nullptr, BACKEND_NODE_STRKEY, -1, -1, 0, 0},
    };
    const backend_handler_t handlers[] = {{0, nullptr, route_list, nullptr, nullptr, nullptr, nullptr}};
    backend_schema_t s = {nodes, 5, handlers, 1, nullptr};
    struct {
        const char *start;
        zumet rc;
        const char *seen;
    } cases[] = {
        {nullptr, 0, "mask 6 n 3 x   start -"},
        {"20010db8,30", 0, "mask 0 n 3 x 20010db8 30 start 20010db8,30"},
        {"plain", 0, "mask 6 n 3 x   start plain"},
        {",30", 0, "mask 2 n 3 x  30 start ,30"},
        {"a,b,c", 0, "mask 6 n 3 x   start a,b,c"},  // more parts than open keys: left alone
    };
    for (const auto &c : cases) {
        dravo_edm_info_t info{};
        info.path = "t/x/route/";
        info.start = c.start;
        g_route_keys.clear();
        EXPECT_EQ(c.rc, backend_edm_list(&s, &info)) << (c.start ? c.start : "-");
        EXPECT_EQ(c.seen, g_route_keys) << (c.start ? c.start : "-");
        dravo_edm_list_free(info.list);
    }
}

TEST(Dravo, CallbacksRunOnTheRegisteringEventManager)
{
    TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    ASSERT_NE(nullptr, evm);
    std::atomic<pthread_t> ran_on{};
    std::atomic<bool> stop{false};
    pthread_t loop_thread;
    std::thread loop([&] {
        loop_thread = pthread_self();
        while (!stop) {
            event_context_t ctx{};
            ctx.evm = evm;
            if (event_block(&ctx) == 0)
                vesk_event_dispatch(&ctx);
            else if (errno == ESHUTDOWN)
                break;
        }
    });
    struct Ctx {
        std::atomic<pthread_t> *ran_on;
    } cx{&ran_on};
    dravo_conn_t c;
    ASSERT_EQ(0u, _dravo_bind(&c, "/cfg/gl/evm/", 0));
    dravo_vrfn_fns_t *fns;
    ASSERT_EQ(0u, dravo_vrfn_fns_init(&fns,
                                      [](dravo_conn_t, void *ctx, const dravo_change_t *, char **, int *accept) {
                                          static_cast<Ctx *>(ctx)->ran_on->store(pthread_self());
                                          *accept = 1;
                                          return 0;
                                      },
                                      nullptr, nullptr));
    dravo_reg_t h;
    ASSERT_EQ(0u, dravo_register_verification3(c, "", 7, fns, evm, &cx, 0, 5, &h));
    dravo_vrfn_fns_free(fns);
    EXPECT_EQ(0u, set_str(c, "x", "1"));
    EXPECT_TRUE(pthread_equal(loop_thread, ran_on.load()));
    EXPECT_EQ(0u, dravo_verification_unregister(c, h));
    EXPECT_EQ(0u, _dravo_unbind(c));
    stop = true;
    event_manager_stop(evm);
    loop.join();
    event_manager_destroy(evm);
}

// A manager made where a destroyed one lay (its address reused) gets its
// callbacks: the earlier manager's pulse code means nothing to it.
TEST(Dravo, CallbacksReachAManagerMadeWhereADestroyedOneLay)
{
    TempRoot root;
    dravo_test::Broker broker(std::map<std::string, std::string>{{"DRAVO_TIMEOUT_MS", "2000"}});
    ASSERT_TRUE(broker.ready());
    struct Loop {
        event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
        std::thread t{[this] {
            for (;;) {
                event_context_t ctx{};
                ctx.evm = evm;
                if (event_block(&ctx) == 0)
                    vesk_event_dispatch(&ctx);
                else if (errno != EINTR)
                    return;
            }
        }};
        ~Loop()
        {
            event_manager_stop(evm);
            t.join();
            event_manager_destroy(evm);
        }
    };
    auto verified_on = [](event_mgr_t *evm) {
        dravo_conn_t c;
        EXPECT_EQ(0u, _dravo_bind(&c, "/cfg/gl/reuse/", 0));
        dravo_vrfn_fns_t *fns;
        EXPECT_EQ(0u, dravo_vrfn_fns_init(&fns,
                                          [](dravo_conn_t, void *, const dravo_change_t *, char **, int *accept) {
                                              *accept = 1;
                                              return 0;
                                          },
                                          nullptr, nullptr));
        dravo_reg_t h;
        EXPECT_EQ(0u, dravo_register_verification3(c, "", 7, fns, evm, nullptr, 0, 5, &h));
        dravo_vrfn_fns_free(fns);
        const zumet st = set_str(c, "x", "1");
        EXPECT_EQ(0u, dravo_verification_unregister(c, h));
        EXPECT_EQ(0u, _dravo_unbind(c));
        return st == 0;
    };
    void *old;
    {
        Loop a;
        ASSERT_NE(nullptr, a.evm);
        EXPECT_TRUE(verified_on(a.evm));
        old = a.evm;
    }
    // The allocator hands the freed block out again unless it holds freed
    // blocks back (as the address sanitizer does).
    std::vector<std::unique_ptr<Loop>> made;
    for (int i = 0; i < 8 && (made.empty() || made.back()->evm != old); i++)
        made.push_back(std::make_unique<Loop>());
    if (made.back()->evm != old)
        GTEST_SKIP() << "no manager was made at the destroyed one's address";
    EXPECT_TRUE(verified_on(made.back()->evm));
}

TEST(Dravo, MalformedFramesLeaveTheBrokerAndOthersAlone)
{
    TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    dravo_conn_t c;
    ASSERT_EQ(0u, _dravo_bind(&c, "/cfg/gl/keep/", 0));
    ASSERT_EQ(0u, set_str(c, "v", "kept"));
    std::string id("\x07\x00\x00\x00", 4);
    const std::string cases[] = {
        std::string("\xff\xff\xff\xff", 4),                                   // length beyond the limit
        frame(std::string("\x63", 1) + id),                                   // unknown message
        frame(std::string("\x03", 1) + id + std::string("\x40\x00\x00\x00", 4) + "/cfg"),  // text longer than the frame
        frame(std::string("\x03", 1) + id + std::string("\x0e\x00\x00\x00", 4) + "/cfg/gl/keep/v" +
              std::string("\x03\x00\x00\x00", 4)),                            // set without its value
        frame(std::string("\x02", 1) + id + std::string("\x0e\x00\x00\x00", 4) + "/cfg/gl/keep/v" +
              std::string(4, '\0') + "trailing"),                             // bytes left over
        frame(std::string("\x0b", 1) + id + std::string(40, '\xff')),         // reply to nothing
        std::string("\x02\x00\x00", 3),                                       // cut short
    };
    for (auto &cs : cases)
        raw_exchange(cs);
    EXPECT_EQ("kept", get_str(c, "v"));
    EXPECT_EQ(0u, set_str(c, "v2", "still works"));
    EXPECT_EQ("still works", get_str(c, "v2"));
    EXPECT_EQ(0u, _dravo_unbind(c));
}

// A hint that a change follows gets no reply and changes nothing, whether
// the change comes, does not come, or the hint is malformed; the caller's
// own replies stay matched to its requests.
TEST(Dravo, ChangeHintIsAnsweredByNothing)
{
    TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    dravo_change_coming(nullptr);  // not bound: dropped
    dravo_conn_t c;
    ASSERT_EQ(0u, _dravo_bind(&c, "/cfg/gl/hint/", 0));
    ASSERT_EQ(0u, set_str(c, "v", "before"));
    dravo_change_coming(c);
    EXPECT_EQ(0u, set_str(c, "v", "after"));
    EXPECT_EQ("after", get_str(c, "v"));
    // Announced, never made: the next calls are answered as ever.
    dravo_change_coming(c);
    EXPECT_EQ("after", get_str(c, "v"));
    EXPECT_EQ(0u, set_str(c, "w", "next"));
    EXPECT_EQ("next", get_str(c, "w"));

    const std::string path = "/cfg/gl/hint/v";
    const std::string get = frame(std::string("\x02\x08\x00\x00\x00", 5) + std::string("\x0e\x00\x00\x00", 4) + path +
                                  std::string(4, '\0'));
    const std::string hint = frame(std::string("\x0f\x07\x00\x00\x00", 5));
    const std::string bad_hint = frame(std::string("\x0f\x07\x00\x00\x00", 5) + "trailing");
    for (const std::string &first : {hint, bad_hint}) {
        std::string got = raw_exchange(first + get);
        // One frame only, the reply to the read (type 64, request 8).
        ASSERT_GE(got.size(), 9u);
        uint32_t len;
        memcpy(&len, got.data(), 4);
        EXPECT_EQ(got.size(), 4u + len);
        EXPECT_EQ('\x40', got[4]);
        EXPECT_EQ(std::string("\x08\x00\x00\x00", 4), got.substr(5, 4));
        EXPECT_NE(std::string::npos, got.find("after"));
    }
    EXPECT_EQ(0u, _dravo_unbind(c));
}

// Peers that send part of a frame and stop hold neither memory beyond the
// broker's cap nor the broker: the one crossing the cap, and any whose frame
// is late, are dropped; others are served meanwhile.
TEST(Dravo, PartialFramesAreCappedAndDeadlined)
{
    TempRoot root;
    dravo_test::Broker broker({{"DRAVO_PARTIAL_MAX", "1000000"}, {"DRAVO_FRAME_DEADLINE_MS", "1500"}});
    ASSERT_TRUE(broker.ready());
    dravo_conn_t c;
    ASSERT_EQ(0u, _dravo_bind(&c, "/cfg/gl/keep/", 0));
    auto partial = [&](size_t body) {
        int fd = connect_broker();
        EXPECT_GE(fd, 0);
        uint32_t n = 8u << 20;  // announced; never sent whole
        std::string bytes = std::string(reinterpret_cast<const char *>(&n), 4) + std::string(body, 'p');
        // The peer over the cap may be dropped before it has sent it all.
        EXPECT_GT(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), 0);
        return fd;
    };
    auto dropped = [](int fd) {
        char b;
        return recv(fd, &b, 1, MSG_DONTWAIT) == 0;
    };
    int a = partial(400000), b = partial(400000);
    EXPECT_EQ(0u, set_str(c, "v", "served"));  // the broker has read both
    int over = partial(400000);
    EXPECT_TRUE(tessa_test::wait_for([&] { return dropped(over); })) << "the peer over the cap stays";
    EXPECT_EQ("served", get_str(c, "v"));
    EXPECT_TRUE(tessa_test::wait_for([&] { return dropped(a) && dropped(b); })) << "late frames stay";
    EXPECT_NE(tessa_test::read_file(root.path() + "/dravod.log").find("frame not whole in time"), std::string::npos);
    for (int fd : {a, b, over})
        close(fd);
    EXPECT_EQ(0u, _dravo_unbind(c));
}

// A verifier that takes its time holds changes of its own subtree only.
TEST(Dravo, SlowVerifierHoldsOnlyItsOwnSubtree)
{
    TempRoot root;
    dravo_test::Broker broker(std::map<std::string, std::string>{{"DRAVO_TIMEOUT_MS", "60000"}});
    ASSERT_TRUE(broker.ready());
    Proc peer = start_peer(root, {"verifier", "/cfg/gl/slow/", "", "bad", "refused\n"}, "verifier");
    dravo_conn_t c;
    ASSERT_EQ(0u, _dravo_bind(&c, "/cfg/gl/", 0));
    std::atomic<bool> slow_done{false};
    zumet slow_st = 1;
    std::thread slow([&] {
        slow_st = set_str(c, "slow/x", "slow");
        slow_done = true;
    });
    std::string out = root.path() + "/peer-verifier.out";
    auto release = [&] {
        FILE *f = fopen((root.path() + "/release").c_str(), "w");
        if (f)
            fclose(f);
    };
    if (!tessa_test::wait_for([&] { return tessa_test::read_file(out).find("verifying slow") != std::string::npos; })) {
        // Joined before failing, so a stuck change reports instead of aborting the program.
        release();
        slow.join();
        FAIL() << "the verifier never saw the change (status " << slow_st << ", done " << slow_done.load()
               << ")\npeer:\n"
               << tessa_test::read_file(out) << "broker:\n"
               << tessa_test::read_file(root.path() + "/dravod.log");
    }
    EXPECT_EQ(0u, set_str(c, "fast/y", "v"));
    EXPECT_EQ("v", get_str(c, "fast/y"));
    EXPECT_FALSE(slow_done.load()) << "the verifier did not hold its change";
    release();
    slow.join();
    EXPECT_EQ(0u, slow_st);
    EXPECT_EQ("slow", get_str(c, "slow/x"));
    EXPECT_EQ(22u, set_str(c, "slow/x", "bad"));
    EXPECT_EQ(0u, _dravo_unbind(c));
}

namespace {
void touch_release(TempRoot &root)
{
    FILE *f = fopen((root.path() + "/release").c_str(), "w");
    if (f)
        fclose(f);
}
}  // namespace

// A compaction while a batch waits for its verifier writes the snapshot
// without the batch's parts applied so far: once the batch is refused they
// are gone, after a kill too.
TEST(Dravo, SnapshotHoldsOnlyWhatWasAnsweredStored)
{
    TempRoot root;
    dravo_test::Broker broker(std::map<std::string, std::string>{{"DRAVO_TIMEOUT_MS", "60000"}});
    ASSERT_TRUE(broker.ready());
    Proc peer = start_peer(root, {"verifier", "/cfg/gl/slow/", "", "bad", "refused\n"}, "verifier");
    dravo_conn_t c;
    ASSERT_EQ(0u, _dravo_bind(&c, "/cfg/gl/", 0));
    zumet batch_st = 0;
    std::thread batch([&] {
        dravo_batch_op_t ops[] = {{"held", DRAVO_ITEM_DATATYPE_STRING, "held", 5},
                                  {"slow/x", DRAVO_ITEM_DATATYPE_STRING, "slow-refused", 13}};
        batch_st = dravo_batch_apply(c, ops, 2, 0);
    });
    std::string out = root.path() + "/peer-verifier.out";
    if (!tessa_test::wait_for([&] { return tessa_test::read_file(out).find("verifying slow") != std::string::npos; })) {
        touch_release(root);
        batch.join();
        FAIL() << "the verifier never saw the batch\n" << tessa_test::read_file(out);
    }
    // Past the journal size that has it compacted, the batch's first part
    // held in memory meanwhile.
    const std::string big(1u << 20, 'b'), journal = root.path() + "/var/lib/dravo/cfg.db.journal";
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(0u, set_str(c, "big", big + std::to_string(i))) << i;
    EXPECT_LT(tessa_test::read_file(journal).size(), 2u << 20) << "no compaction";
    touch_release(root);
    batch.join();
    EXPECT_EQ(22u, batch_st);
    broker.crash();
    ASSERT_TRUE(broker.start());
    EXPECT_TRUE(tessa_test::wait_for([&] { return get_str(c, "big") == big + "4"; }));
    zumet st = 0;
    EXPECT_EQ("", get_str(c, "held", &st));
    EXPECT_EQ(DRAVO_ERR_NOT_FOUND, st);
    EXPECT_EQ(0u, _dravo_unbind(c));
}

// A change still waiting when the broker stops is answered, not left to a
// closed connection, and is not made.
TEST(Dravo, StopAnswersChangesStillWaiting)
{
    TempRoot root;
    dravo_test::Broker broker(std::map<std::string, std::string>{{"DRAVO_TIMEOUT_MS", "60000"}});
    ASSERT_TRUE(broker.ready());
    Proc peer = start_peer(root, {"verifier", "/cfg/gl/slow/", "", "bad", "refused\n"}, "verifier");
    dravo_conn_t c;
    ASSERT_EQ(0u, _dravo_bind(&c, "/cfg/gl/", 0));
    zumet st = 0;
    std::string text;
    std::thread slow([&] {
        st = set_str(c, "slow/x", "slow");
        text = dravo_last_message() ? dravo_last_message() : "";
    });
    std::string out = root.path() + "/peer-verifier.out";
    bool seen =
        tessa_test::wait_for([&] { return tessa_test::read_file(out).find("verifying slow") != std::string::npos; });
    broker.stop();
    touch_release(root);
    slow.join();
    ASSERT_TRUE(seen) << tessa_test::read_file(out);
    EXPECT_EQ(DRAVO_ERR_PERSIST, st);
    EXPECT_EQ("data store stopping: change not made", text);
    ASSERT_TRUE(broker.start());
    zumet got = 0;
    EXPECT_TRUE(tessa_test::wait_for([&] {
        get_str(c, "slow/x", &got);
        return got != DRAVO_ERR_NO_BROKER;
    }));
    EXPECT_EQ(DRAVO_ERR_NOT_FOUND, got);
    EXPECT_EQ(0u, _dravo_unbind(c));
}

// A stop while the journal's flush hangs ends by its deadline: the change
// waiting for the flush is answered that it is not known to be stored, and
// the broker exits by itself.
TEST(Dravo, StopEndsPastAHungFlush)
{
    TempRoot root;
    const std::string hold = root.path() + "/hold-flush";
    FILE *f = fopen(hold.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fclose(f);
    dravo_test::Broker broker(std::map<std::string, std::string>{{"DRAVO_FLUSH_HOLD", hold},
                                                                 {"DRAVO_TIMEOUT_MS", "200"}});
    ASSERT_TRUE(broker.ready());
    dravo_conn_t c;
    ASSERT_EQ(0u, _dravo_bind(&c, "/cfg/gl/", 0));
    const std::string journal = root.host("/var/lib/dravo/cfg.db.journal");
    ASSERT_EQ(std::string::npos, tessa_test::read_file(journal).find("/cfg/gl/held/x"));
    zumet st = 0;
    std::string text;
    std::thread held([&] {
        st = set_str(c, "held/x", "held");
        text = dravo_last_message() ? dravo_last_message() : "";
    });
    // The journal's file is written ahead with zeros: its record, not its
    // size, shows the change went out.
    bool appended = tessa_test::wait_for(
        [&] { return tessa_test::read_file(journal).find("/cfg/gl/held/x") != std::string::npos; });
    broker.stop();
    held.join();
    const std::string log = tessa_test::read_file(root.path() + "/dravod.log");
    ASSERT_TRUE(appended) << log;
    EXPECT_EQ(DRAVO_ERR_PERSIST, st) << log;
    EXPECT_EQ("data store stopping: change not confirmed stored", text);
    EXPECT_NE(std::string::npos, log.find("journal flush did not end within 200 ms: 1 change(s)")) << log;
    EXPECT_EQ(0u, _dravo_unbind(c));
}

// While the journal's flush hangs, only the change waiting for it waits:
// reads and other peers are served meanwhile, and once the disk answers the
// change is answered stored and survives a kill.
TEST(Dravo, HungFlushHoldsOnlyTheChangeWaitingForIt)
{
    TempRoot root;
    const std::string hold = root.path() + "/hold-flush";
    dravo_test::Broker broker(std::map<std::string, std::string>{{"DRAVO_FLUSH_HOLD", hold}});
    ASSERT_TRUE(broker.ready());
    dravo_conn_t c;
    ASSERT_EQ(0u, _dravo_bind(&c, "/cfg/gl/", 0));
    ASSERT_EQ(0u, set_str(c, "kept", "k"));
    FILE *f = fopen(hold.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fclose(f);
    const std::string journal = root.host("/var/lib/dravo/cfg.db.journal");
    std::atomic<bool> done{false};
    zumet st = 1;
    std::thread held([&] {
        st = set_str(c, "held/x", "held");
        done = true;
    });
    bool appended = tessa_test::wait_for(
        [&] { return tessa_test::read_file(journal).find("/cfg/gl/held/x") != std::string::npos; });
    EXPECT_TRUE(appended);
    EXPECT_EQ("k", get_str(c, "kept"));
    zumet got = 0;
    get_str(c, "absent", &got);
    EXPECT_EQ(DRAVO_ERR_NOT_FOUND, got);
    std::string err;
    EXPECT_EQ(0, run_err({tessa_test::bin_path("dravo"), "get", "/cfg/gl/kept"}, &err)) << err;
    EXPECT_FALSE(done.load());
    unlink(hold.c_str());
    held.join();
    EXPECT_EQ(0u, st);
    broker.crash();
    ASSERT_TRUE(broker.start());
    EXPECT_TRUE(tessa_test::wait_for([&] { return get_str(c, "held/x") == "held"; }));
    EXPECT_EQ(0u, _dravo_unbind(c));
}

// A lone caller whose changes wait long for the disk is told at most once a
// call, when it stops sleeping to look for the reply; with the hook gone,
// not. (On a loaded host a sleep may end past the look: that call is not
// told, and is let go after a while.)
TEST(Dravo, ReplyNearIsToldOnceWhenALateCallStartsToLook)
{
    TempRoot root;
    const std::string hold = root.path() + "/hold-flush";
    dravo_test::Broker broker(std::map<std::string, std::string>{{"DRAVO_FLUSH_HOLD", hold}});
    ASSERT_TRUE(broker.ready());
    dravo_conn_t c;
    ASSERT_EQ(0u, _dravo_bind(&c, "/cfg/rn/", 0));
    const std::string journal = root.host("/var/lib/dravo/cfg.db.journal");
    // A held set, let go once it is in the journal, or once told (a second
    // at most).
    std::atomic<int> told{0};
    auto held_set = [&](const std::string &path, bool by_journal) {
        FILE *f = fopen(hold.c_str(), "w");
        EXPECT_NE(nullptr, f);
        if (f)
            fclose(f);
        int was = told.load();
        std::thread go([&] {
            if (by_journal)
                tessa_test::wait_for(
                    [&] { return tessa_test::read_file(journal).find("/cfg/rn/" + path) != std::string::npos; });
            else
                tessa_test::wait_for([&] { return told.load() != was; }, std::chrono::seconds(1));
            unlink(hold.c_str());
        });
        zumet st = set_str(c, path.c_str(), "v");
        go.join();
        return st;
    };
    // The first held set teaches the client that changes are slow.
    ASSERT_EQ(0u, held_set("first", true));
    const dravo_reply_near_t hook{[](void *n) { ++*static_cast<std::atomic<int> *>(n); }, &told};
    dravo_reply_near(&hook);
    int calls_told = 0;
    for (int i = 0; i < 20 && calls_told < 3; i++) {
        int was = told.load();
        EXPECT_EQ(0u, held_set("near" + std::to_string(i), false));
        EXPECT_LE(told.load() - was, 1);
        calls_told += told.load() - was;
    }
    EXPECT_EQ(3, calls_told);
    dravo_reply_near(nullptr);
    int was = told.load();
    EXPECT_EQ(0u, held_set("last", true));
    EXPECT_EQ(was, told.load());
    EXPECT_EQ(0u, _dravo_unbind(c));
}

// Writers whose changes reach a journal the disk no longer grows, while
// others' are being flushed: the refused ones are answered so and not made,
// the acknowledged ones survive a kill, and the journal stays whole.
TEST(Dravo, RefusedAppendsLeaveTheJournalWhole)
{
    TempRoot root;
    // The broker's files cannot grow past 1 MiB (a write past it fails
    // rather than stopping the process).
    rlimit was{};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &was));
    rlimit lim = was;
    lim.rlim_cur = 1u << 20;
    auto old_xfsz = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &lim));
    dravo_test::Broker broker;
    setrlimit(RLIMIT_FSIZE, &was);
    signal(SIGXFSZ, old_xfsz);
    ASSERT_TRUE(broker.ready());
    dravo_conn_t c;
    ASSERT_EQ(0u, _dravo_bind(&c, "/cfg/fs/", 0));
    const int kWriters = 4, kCount = 64;
    const std::string value(8192, 'v');
    std::vector<std::vector<zumet>> st(kWriters, std::vector<zumet>(kCount, 1));
    std::vector<std::thread> ws;
    for (int w = 0; w < kWriters; w++)
        ws.emplace_back([&, w] {
            for (int i = 0; i < kCount; i++)
                st[w][i] = set_str(c, ("w" + std::to_string(w) + "/k" + std::to_string(i)).c_str(), value);
        });
    for (auto &t : ws)
        t.join();
    int acked = 0, refused = 0;
    for (int w = 0; w < kWriters; w++)
        for (int i = 0; i < kCount; i++) {
            EXPECT_TRUE(st[w][i] == 0 || st[w][i] == DRAVO_ERR_PERSIST) << w << " " << i << " " << st[w][i];
            (st[w][i] == 0 ? acked : refused)++;
        }
    EXPECT_GT(acked, 0);
    EXPECT_GT(refused, 0);
    broker.crash();
    ASSERT_TRUE(broker.start());
    for (int w = 0; w < kWriters; w++)
        for (int i = 0; i < kCount; i++) {
            zumet got = 0;
            std::string v = get_str(c, ("w" + std::to_string(w) + "/k" + std::to_string(i)).c_str(), &got);
            if (st[w][i] == 0)
                EXPECT_EQ(value, v) << w << " " << i;
            else
                EXPECT_EQ(DRAVO_ERR_NOT_FOUND, got) << w << " " << i;
        }
    std::string log = tessa_test::read_file(root.path() + "/dravod.log");
    EXPECT_EQ(std::string::npos, log.find("damaged")) << log;
    EXPECT_EQ(0u, set_str(c, "after", "x"));
    EXPECT_EQ(0u, _dravo_unbind(c));
}

TEST(Dravo, StatusTextsAreRegistered)
{
    EXPECT_STREQ("dravo: no such item", zumet_strerror(DRAVO_ERR_NOT_FOUND));
    EXPECT_STREQ("dravo: data store library not installed", zumet_strerror(DRAVO_ERR_LIB_ABSENT));
}
