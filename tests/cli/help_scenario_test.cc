// Every shipped program answers a help request on standard output with its
// usage and exit status 0, and refuses an option it does not know with its
// usage on standard error and exit status 2 (or the status its own rules
// give). Asking for help changes nothing: neither the data store nor the
// RIB of a running system, nor any file under an empty runtime root. The
// data store's tool without a broker says where it looked, and the tools
// given a wrong value say what was wrong.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dravo.h"
#include "dravo_testsupport.h"
#include "tessa_test.h"

extern char **environ;

namespace {

using tessa_test::TempRoot;

std::vector<std::string> programs()
{
    std::vector<std::string> out;
    const char *list = getenv("TESSA_PROGRAMS");
    std::ifstream in(list ? list : "");
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

struct Outcome {
    int status = -1;  // exit status, or -1 when it did not end by itself in time
    std::string out, err;
};

// Runs a program with standard input from /dev/null, collecting both output
// streams; one that has not ended after a minute is killed. Variables named
// in drop are left out of its environment.
Outcome run(const std::vector<std::string> &argv, const std::set<std::string> &drop = {})
{
    std::vector<char *> env;
    for (char **e = environ; *e; e++) {
        const char *eq = strchr(*e, '=');
        if (!eq || !drop.count(std::string(*e, static_cast<size_t>(eq - *e))))
            env.push_back(*e);
    }
    env.push_back(nullptr);
    Outcome r;
    int o[2], e[2];
    if (pipe2(o, O_CLOEXEC) != 0 || pipe2(e, O_CLOEXEC) != 0)
        return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, o[1], 1);
    posix_spawn_file_actions_adddup2(&fa, e[1], 2);
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&at, 0);
    std::vector<char *> av;
    for (const std::string &a : argv)
        av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, av[0], &fa, &at, av.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    close(o[1]);
    close(e[1]);
    if (rc != 0) {
        close(o[0]);
        close(e[0]);
        return r;
    }
    struct pollfd pf[2] = {{o[0], POLLIN, 0}, {e[0], POLLIN, 0}};
    std::string *to[2] = {&r.out, &r.err};
    int open_fds = 2;
    bool killed = false;
    while (open_fds > 0) {
        int n = poll(pf, 2, 60000);
        if (n == 0) {
            kill(-pid, SIGKILL);
            killed = true;
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (pf[i].fd < 0 || !(pf[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            ssize_t k = read(pf[i].fd, buf, sizeof buf);
            if (k > 0) {
                to[i]->append(buf, static_cast<size_t>(k));
            } else {
                close(pf[i].fd);
                pf[i].fd = -1;
                open_fds--;
            }
        }
    }
    for (auto &p : pf)
        if (p.fd >= 0)
            close(p.fd);
    int st = 0;
    waitpid(pid, &st, 0);
    if (!killed && WIFEXITED(st))
        r.status = WEXITSTATUS(st);
    return r;
}

// The help options each program must answer; the daemon takes its flags
// with one dash as well.
std::vector<std::string> help_options(const std::string &prog)
{
    if (prog == "tessald")
        return {"--help", "-help", "-h"};
    return {"--help"};
}

// Exit status after an unknown option, where the program's own rules give
// one other than 2: the backup SSH server rejects any other argument count
// with -3.
int bad_option_status(const std::string &prog)
{
    static const std::map<std::string, int> kOwn = {{"ossery", 256 - 3}};
    auto it = kOwn.find(prog);
    return it == kOwn.end() ? 2 : it->second;
}

bool mentions_usage(const std::string &text) { return text.find("sage") != std::string::npos; }

// What the data store holds: every item below the root with its value.
std::map<std::string, std::string> store_items()
{
    std::map<std::string, std::string> items;
    dravo_conn_t c = nullptr;
    if (_dravo_bind(&c, "/", DRAVO_BIND_OPTION_READ) != 0)
        return {{"(bind failed)", ""}};
    dravo_datalist_t list = nullptr;
    uint32_t count = 0;
    if (dravo_find_data(c, ".*", nullptr, &count, &list, 0, 0) == 0) {
        const char *name;
        int32_t type;
        const void *data;
        uint32_t len, word;
        while (dravo_datalist_next(list, &name, &type, &data, &len, &word) == 0)
            items[name] = std::to_string(type) + ":" + std::string(static_cast<const char *>(data), len);
        dravo_datalist_free(list);
    }
    _dravo_unbind(c);
    return items;
}

// What the RIB servers count: their summary records (messages, batches,
// route operations, binds, protocol registrations), read through the data
// store so that reading them sends the servers nothing.
std::map<std::string, std::string> rib_counts()
{
    std::map<std::string, std::string> out;
    dravo_conn_t c = nullptr;
    if (_dravo_bind(&c, "/", DRAVO_BIND_OPTION_READ) != 0)
        return {{"(bind failed)", ""}};
    for (const char *path : {"/oper/coprin-4/gl/statistics/summary", "/oper/coprin-6/gl/statistics/summary"}) {
        int32_t type = 0;
        void *data = nullptr;
        uint32_t len = 0;
        zumet st = dravo_item_get(c, path, &type, &data, &len, 0);
        out[path] = st ? std::string("(") + dravo_strerror(st) + ")" : std::string(static_cast<char *>(data), len);
        free(data);
    }
    _dravo_unbind(c);
    return out;
}

class HelpScenario : public ::testing::Test {
protected:
    void SetUp() override
    {
        progs_ = programs();
        // The build's list: a program added without help fails below.
        ASSERT_GT(progs_.size(), 10u) << "no program list in TESSA_PROGRAMS";
    }
    std::vector<std::string> progs_;
};

TEST_F(HelpScenario, NothingChangesInARunningSystem)
{
    TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    std::vector<tessa_test::Proc> servers;
    for (const char *rib : {"coprin4", "coprin6"}) {
        servers.emplace_back(std::vector<std::string>{tessa_test::bin_path(rib)},
                             std::map<std::string, std::string>{{"RIB_STARTUP_PERIOD_SECS", "1"}},
                             root.host(std::string("/") + rib + ".out"));
        const std::string svc = root.host(std::string("/dev/ip/") + rib);
        ASSERT_TRUE(tessa_test::wait_for([&] { return access(svc.c_str(), F_OK) == 0; })) << rib;
    }
    // Both servers publish their counts once they serve.
    ASSERT_TRUE(tessa_test::wait_for([] {
        for (const auto &[path, value] : rib_counts())
            if (value.rfind("(", 0) == 0)
                return false;
        return true;
    }));
    const auto items = store_items();
    const auto counts = rib_counts();

    for (const std::string &p : progs_) {
        for (const std::string &opt : help_options(p)) {
            SCOPED_TRACE(p + " " + opt);
            Outcome r = run({tessa_test::bin_path(p), opt});
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(mentions_usage(r.out)) << "stdout: " << r.out;
            EXPECT_NE(r.out.find(p), std::string::npos) << "stdout: " << r.out;
            EXPECT_EQ(r.err, "");
        }
    }
    EXPECT_EQ(store_items(), items);
    EXPECT_EQ(rib_counts(), counts);

    for (const std::string &p : progs_) {
        SCOPED_TRACE(p + " with an unknown option");
        Outcome r = run({tessa_test::bin_path(p), "--tessa-no-such-option"});
        EXPECT_EQ(r.status, bad_option_status(p));
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(mentions_usage(r.err)) << "stderr: " << r.err;
    }
    EXPECT_EQ(store_items(), items);
    EXPECT_EQ(rib_counts(), counts);

    // The comparisons see a change when there is one.
    EXPECT_EQ(run({tessa_test::bin_path("dravo"), "set", "/cfg/gl/help-test/item", "x"}).status, 0);
    EXPECT_NE(store_items(), items);
    EXPECT_EQ(run({tessa_test::bin_path("coprin_try"), "4", "1"}).status, 0);
    EXPECT_NE(rib_counts(), counts);

    // A refusal of the RIB prints with the RIB's text.
    Outcome refused = run({tessa_test::bin_path("dravo"), "action", "/action/rib/gl/ipv4/clear", "x"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("0xa2d28000 Invalid argument"), std::string::npos) << refused.err;
}

// Names of everything under a folder, depth first.
void tree(const std::string &dir, std::vector<std::string> *out)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    while (struct dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..")
            continue;
        out->push_back(dir + "/" + n);
        if (e->d_type == DT_DIR)
            tree(dir + "/" + n, out);
    }
    closedir(d);
}

TEST_F(HelpScenario, HelpWritesNoFile)
{
    TempRoot root;
    for (const std::string &p : progs_)
        for (const std::string &opt : help_options(p)) {
            SCOPED_TRACE(p + " " + opt);
            EXPECT_EQ(run({tessa_test::bin_path(p), opt}).status, 0);
            std::vector<std::string> made;
            tree(root.path(), &made);
            EXPECT_TRUE(made.empty()) << made.front();
        }
}

// A tool given something wrong says what, on standard error (or, marked
// in_output, in the transcript it prints on standard output), and ends
// with a status other than 0: each row is what must run beside it, a
// program, its arguments, the status and texts it must print.
enum Needs { kNothing, kBroker, kRib6 };
struct Refusal {
    Needs needs;
    std::vector<std::string> argv;
    int status;
    std::vector<std::string> says;
    bool in_output = false;
};

const Refusal kRefusals[] = {
    {kNothing, {"p4rt_ctl", "info", "0", "0", "0", "8", "0"}, 1,
     {"p4rt_ctl: cannot reach the P4 device library at @/dev/p4rt_lib: No such file or directory",
      "is tessald running under this TESSA_ROOT, @?"}},
    {kNothing, {"p4rt_ctl", "bogus"}, 2, {"p4rt_ctl: unknown command bogus", "commands:", "  info DEVID"}},
    {kNothing, {"p4rt_ctl", "info", "x", "y"}, 2,
     {"p4rt_ctl: info takes DEVID NODE NPU COUNT COUNTERS: 2 argument(s) given", "commands:"}},
    {kNothing, {"p4rt_ctl", "info", "0", "0", "x", "8", "0"}, 2, {"p4rt_ctl: info: NPU \"x\" is not a number"}},
    {kNothing, {"p4rt_ctl", "punt", "0", "0", "1"}, 2,
     {"p4rt_ctl: punt takes NODE NPU INPORT OUTPORT LEN [COUNT]: 3 argument(s) given"}},
    {kNothing, {"p4rt_ctl", "cfg", "1", "0", "0", "1", "1"}, 2,
     {"p4rt_ctl: cfg takes OP NODE NPU DEV, once or more: 5 argument(s) given"}},
    {kNothing, {"p4rt_ctl", "role", "x"}, 2, {"p4rt_ctl: role takes no arguments: 1 given"}},
    {kNothing, {"vorrik_dump"}, 2, {"vorrik_dump: no trace buffer named: give -b NAME", "usage: vorrik_dump"}},
    {kNothing, {"vorrik_dump", "-t", "-l", "3"}, 2, {"vorrik_dump: no trace buffer named: give -b NAME"}},
    {kNothing, {"vorrik_dump", "-b", "no/such"}, 1, {"vorrik_dump: no/such:"}},
    {kNothing, {"yfwmap", "--plugin", "$LIB/libhestra.so", "--kind", "99", "--request", "$REQ/hostname_merge.xml"}, 2,
     {"yfwmap: --kind 99: not a request kind (0 get-config, 1 edit, 8 copy, 10 get, 15 edit)", "usage: yfwmap"}},
    {kNothing, {"yfwmap", "--plugin", "$LIB/libhestra.so", "--kind", "1x", "--request", "$REQ/hostname_merge.xml"}, 2,
     {"yfwmap: --kind 1x: not a request kind"}},
    // Before the first row that starts the broker, which serves the rows after it.
    {kNothing,
     {"yfwmap", "--plugin", "$LIB/libhestra.so", "--quiet-registrations", "--kind", "1", "--request",
      "$REQ/hostname_merge.xml", "--commit"},
     1,
     {"status: 0x00000000 (success)", "commit: not done: bind: data store not reachable"},
     true},
    {kNothing, {"coprin_try", "6"}, 1,
     {"coprin_try: no IPv6 RIB server answers at @/dev/ip/coprin6", "is coprin6 running under this TESSA_ROOT, @?"}},
    {kNothing, {"coprin_try", "4", "1"}, 1, {"coprin_try: no IPv4 RIB server answers at @/dev/ip/coprin4"}},
    {kNothing, {"sysmgr", "build/bin/coprin6"}, 2,
     {"sysmgr: build/bin/coprin6 is not an absolute path: the program is named from / (", "usage: sysmgr"}},
    {kRib6, {"coprin_try", "6", "3", "nosuchproto"}, 1,
     {"coprin_try: 0 of 3 routes read: the consumer is registered for protocol nosuchproto, and the producer sends "
      "its routes as the protocol static"}},
    // A listing of a VRF the RIB does not know, the clients' too, names it.
    {kRib6, {"plorin6", "-X", "0x2", "-Y", "0x1", "-Z", "nosuchvrf", "-V", "________", "-r"}, 1,
     {"plorin6: no VRF nosuchvrf in the IPv6 RIB ("}},
    {kRib6, {"plorin6", "-X", "0x2", "-Y", "0x1", "-Z", "nosuchvrf", "-V", "________", "-C"}, 1,
     {"plorin6: no VRF nosuchvrf in the IPv6 RIB ("}},
    {kNothing, {"dravo", "set", "-t", "uint32", "/cfg/gl/t/p", "notanumber"}, 2,
     {"dravo: set /cfg/gl/t/p: \"notanumber\" is not a uint32 value (0 to 4294967295)", "usage: dravo"}},
    {kNothing, {"dravo", "set", "-t", "int32", "/cfg/gl/t/p"}, 2, {"dravo: set /cfg/gl/t/p: a int32 item needs a VALUE"}},
    {kNothing, {"dravo", "set", "-t", "tuple", "/cfg/gl/t/p", "%d%s", "12022"}, 2,
     {"dravo: set /cfg/gl/t/p: FORMAT %d%s has 2 field(s), 1 given"}},
    {kNothing, {"dravo", "set", "-t", "tuple", "/cfg/gl/t/p", "%d", "abc"}, 2,
     {"dravo: set /cfg/gl/t/p: field 1 \"abc\" is not a %d value"}},
    {kNothing, {"dravo", "set", "-t", "tuple", "/cfg/gl/t/p", "%q", "1"}, 2,
     {"FORMAT %q: \"%q\" is not one of %s %d %u %ld %lu %b"}},
    {kNothing, {"dravo", "set", "-t", "bogus", "/cfg/gl/t/p", "1"}, 2, {"unknown type bogus"}},
    {kBroker, {"dravo", "action", "/action/nosuch", "1"}, 1, {"/action/nosuch: no process serves this action"}},
    {kBroker, {"dravo", "set", "/action/nosuch", "1"}, 1, {"/action/nosuch: no process serves this action"}},
    {kNothing, {"coprin_try", "6", "abc"}, 2, {"coprin_try: ROUTES abc is not a number from 1 to 255"}},
    {kNothing, {"coprin_try", "6", "3", "", "soon"}, 2, {"coprin_try: HOLD soon is not a number of seconds"}},
    {kNothing, {"vty_login", "--set-password", "admin"}, 2, {"vty_login: no secret on standard input for admin"}},
    {kNothing, {"vintral", "-Z"}, 2, {"vintral: unknown option -Z", "usage: vintral"}},
    {kNothing, {"vintral", "-I", "zz"}, 2,
     {"vintral: -I zz: no such session (0 to 7d, or 270f for all)", "usage: vintral"}},
    {kNothing, {"vintral", "-P"}, 1, {"vintral: no trace buffer of the chosen ones exists under @"}},
    // The backup SSH server's usage says which ports its item takes.
    {kNothing, {"ossery", "-x"}, 256 - 3,
     {"ossery: unknown option -x", "(item portnvrf, a port from 11000 to 15000 and a VRF name; another port is refused)"}},
    {kNothing, {"sessard", "x"}, 2, {"usage: sessard"}},
    {kNothing, {"clepsy"}, 2, {"usage: clepsy"}},
    {kNothing, {"fuzz_replay_probe", "@/no-such-input"}, 1,
     {"fuzz_replay_probe: @/no-such-input: no such file or folder"}},
    {kNothing, {"fuzz_replay_probe"}, 2, {"usage: fuzz_replay_probe"}},
};

TEST(ToolErrors, SayWhatWasWrongAndFail)
{
    TempRoot root;
    std::unique_ptr<dravo_test::Broker> broker;
    std::unique_ptr<tessa_test::Proc> rib6;
    for (const Refusal &r : kRefusals) {
        std::string line;
        for (const std::string &a : r.argv)
            line += a + " ";
        SCOPED_TRACE(line);
        if (r.needs != kNothing && !broker) {
            broker = std::make_unique<dravo_test::Broker>();
            ASSERT_TRUE(broker->ready());
        }
        if (r.needs == kRib6 && !rib6) {
            rib6 = std::make_unique<tessa_test::Proc>(
                std::vector<std::string>{tessa_test::bin_path("coprin6")},
                std::map<std::string, std::string>{{"RIB_STARTUP_PERIOD_SECS", "1"}}, root.host("/coprin6.out"));
            const std::string svc = root.host("/dev/ip/coprin6");
            ASSERT_TRUE(tessa_test::wait_for([&] { return access(svc.c_str(), F_OK) == 0; }));
        }
        // "@" stands for the runtime root, "$LIB" for the build's plug-in
        // folder and "$REQ" for the system mapping's request files.
        auto at_root = [&](std::string t) {
            for (size_t i; (i = t.find('@')) != std::string::npos;)
                t.replace(i, 1, root.path());
            for (const auto &[from, to] :
                 {std::pair<std::string, std::string>{"$LIB", tessa_test::bin_path("../lib")},
                  {"$REQ", tessa_test::src_path("manageability/yang/framework/mapping/oc-system/test/requests")}})
                for (size_t i; (i = t.find(from)) != std::string::npos;)
                    t.replace(i, from.size(), to);
            return t;
        };
        std::vector<std::string> argv;
        for (const std::string &a : r.argv)
            argv.push_back(at_root(a));
        argv[0] = tessa_test::bin_path(argv[0]);
        Outcome o = run(argv);
        EXPECT_EQ(o.status, r.status) << o.err;
        EXPECT_EQ(o.err.find("vorrik:"), std::string::npos) << o.err;
        const std::string &said = r.in_output ? o.out : o.err;
        for (const std::string &t : r.says)
            EXPECT_NE(said.find(at_root(t)), std::string::npos) << "no \"" << at_root(t) << "\" in:\n" << said;
    }
    // Nothing of the refused values reached the store.
    Outcome got = run({tessa_test::bin_path("dravo"), "list", "/cfg/gl/t/"});
    EXPECT_EQ(got.out, "");
}

TEST(ToolErrors, FuzzReplayAnswersHelpAndCountsWhatItRan)
{
    TempRoot root;
    Outcome help = run({tessa_test::bin_path("fuzz_replay_probe"), "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: fuzz_replay_probe"), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("replayed"), std::string::npos) << help.out;
    std::ofstream(root.host("/a")) << "x";
    std::ofstream(root.host("/b")) << "yy";
    Outcome two = run({tessa_test::bin_path("fuzz_replay_probe"), root.path()});
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(two.out, "replayed 2 inputs\n");
}

// Without TESSA_ROOT a tool of a build folder in the checkout looks where
// scripts/run.sh puts its root (<checkout>/.run), any other under /tmp/tessa.
TEST(ToolErrors, DefaultRootIsTheRunCommands)
{
    const std::string bin = tessa_test::bin_path("dravo");
    char real[PATH_MAX];
    ASSERT_NE(realpath(bin.c_str(), real), nullptr) << bin;
    std::string checkout = real;
    for (int i = 0; i < 3; i++)
        checkout.resize(checkout.rfind('/'));
    std::string want = access((checkout + "/scripts/run.sh").c_str(), F_OK) == 0 ? checkout + "/.run" : "/tmp/tessa";
    // A read of the device list changes nothing; it succeeds only where a
    // system runs there.
    Outcome p = run({tessa_test::bin_path("p4rt_ctl"), "info", "0", "0", "0", "8", "0"}, {"TESSA_ROOT"});
    if (p.status != 0) {
        EXPECT_NE(p.err.find("at " + want + "/dev/p4rt_lib:"), std::string::npos) << p.err;
    }
}

// The try-it scripts pointed at a root that holds no running system say so
// on one line and end with 1, without a traceback.
TEST(ToolErrors, TryScriptsWithoutASystem)
{
    TempRoot root;
    Outcome r = run({"/usr/bin/python3", tessa_test::src_path("scripts/try/tessald_config.py"), "r7"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("Traceback"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tessald_config.py: " + root.host("/etc/aaa/demo.password") + ": No such file or directory"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("runtime root " + root.path() + " (TESSA_ROOT)"), std::string::npos) << r.err;
}

TEST(DataStoreTool, WithoutABrokerNamesTheSocketAndTESSA_ROOT)
{
    TempRoot root;
    Outcome r = run({tessa_test::bin_path("dravo"), "get", "/cfg/gl/x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("data store not reachable"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(root.host("/var/run/dravo/dravod.sock")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("TESSA_ROOT"), std::string::npos) << r.err;
}

}  // namespace
