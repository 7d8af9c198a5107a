#include "sysmgr.h"

#include <csignal>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "plat_root.h"
#include "sysmgr_ctl.h"
#include "sysmgr_procs.h"
#include "plat_unix.h"
#include "tessa_test.h"

namespace {

TEST(Sysmgr, SupervisorRestartsAndCountsUntilExiting)
{
    tessa_test::TempRoot root;
    std::string out;
    int st = tessa_test::run_capture({tessa_test::bin_path("sysmgr"), tessa_test::bin_path("sysmgr_test_child")}, &out);
    EXPECT_EQ(st, 7);
    EXPECT_EQ(tessa_test::read_file(root.host("/child.log")), "1\n2\n3\n");
    EXPECT_EQ(tessa_test::read_file(root.host("/var/run/sysmgr/sysmgr_test_child")), "3\n");
    EXPECT_EQ(tessa_test::run_capture({tessa_test::bin_path("sysmgr"), "relative"}, &out), 2);
}

// A program that needs a platform service is not started, and so does not
// fail its start-up, until that service accepts connections; its restarts
// wait the same way.
TEST(Sysmgr, StartsTheProgramOnlyOnceItsServiceAnswers)
{
    tessa_test::TempRoot root;
    const std::string out = root.host("/sysmgr.out");
    tessa_test::Proc sup({tessa_test::bin_path("sysmgr"), "-w", "/var/run/svc/svc.sock",
                          tessa_test::bin_path("sysmgr_test_child")},
                         {}, out);
    ASSERT_TRUE(tessa_test::wait_for(
        [&] { return tessa_test::read_file(out).find("sysmgr_test_child waits for ") != std::string::npos; }));
    EXPECT_FALSE(tessa_test::file_exists(root.host("/child.log")));
    const std::string sock = root.host("/var/run/svc/svc.sock");
    ASSERT_EQ(plat_mkdirs_for(sock.c_str()), 0);
    int lfd = plat_unix_listen(sock.c_str(), 0, 0600, 16, nullptr);
    ASSERT_GE(lfd, 0);
    int st = sup.wait();
    close(lfd);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 7);
    EXPECT_EQ(tessa_test::read_file(root.host("/child.log")), "1\n2\n3\n");
    EXPECT_EQ(tessa_test::run_capture({tessa_test::bin_path("sysmgr"), "-w", "relative", "/bin/true"}, nullptr), 2);
}

// The role a role file holds, as the supervisor and the processes read it.
TEST(Sysmgr, RoleFileReadGivesItsFirstLine)
{
    tessa_test::TempRoot root;
    const std::string file = root.host("/role");
    struct row {
        const char *text;
        int rc;
        const char *role;
    } rows[] = {
        {"active\n", 0, "active"},   {"standby", 0, "standby"}, {"standby\nactive\n", 0, "standby"},
        {"", ENOENT, ""},            {"\n", ENOENT, ""},        {"a-role-longer-than-the-buffer\n", 0, "a-role-longer-t"},
    };
    for (const row &r : rows) {
        std::ofstream(file, std::ios::trunc) << r.text;
        char buf[16] = "x";
        EXPECT_EQ(sysmgr_role_file_read(file.c_str(), buf, sizeof buf), r.rc) << r.text;
        EXPECT_STREQ(buf, r.role) << r.text;
    }
    char buf[16] = "x";
    EXPECT_EQ(sysmgr_role_file_read(root.host("/none").c_str(), buf, sizeof buf), ENOENT);
    EXPECT_STREQ(buf, "");
    // A link is not followed.
    ASSERT_EQ(symlink(file.c_str(), root.host("/link").c_str()), 0);
    EXPECT_EQ(sysmgr_role_file_read(root.host("/link").c_str(), buf, sizeof buf), ELOOP);
    EXPECT_EQ(sysmgr_role_file_read(file.c_str(), buf, 0), EINVAL);
}

TEST(Sysmgr, UnsupervisedCallsAnswerAsFirstStart)
{
    tessa_test::TempRoot root;
    unsetenv("TESSA_SYSMGR_FD");
    unsetenv("TESSA_SYSMGR_RESPAWN");
    uint32_t c = 0;
    EXPECT_EQ(sysmgr_get_respawn_count(&c), 0);
    EXPECT_EQ(c, 1u);
    int role = 0;
    EXPECT_EQ(sysmgr_get_proc_role(&role), 0);
    EXPECT_EQ(role, SYSMGR_ROLE_ACTIVE);
    setenv("TESSA_NODE_ROLE", "standby", 1);
    EXPECT_EQ(sysmgr_get_proc_role(&role), 0);
    EXPECT_EQ(role, SYSMGR_ROLE_STANDBY);
    unsetenv("TESSA_NODE_ROLE");
    EXPECT_EQ(sysmgr_proc_ready(), 0);
}


// A process's name: its program name until the manager records it under
// another; a buffer too small is refused with the size needed.
TEST(Sysmgr, ProcessNameIsTheManagersRecordElseTheProgram)
{
    tessa_test::TempRoot root;
    char buf[64];
    uint32_t len = sizeof buf;
    ASSERT_EQ(sysmgr_get_proc_name(buf, &len), 0);
    EXPECT_STREQ(buf, program_invocation_short_name);
    EXPECT_EQ(len, strlen(program_invocation_short_name));
    ASSERT_EQ(sysmgr_procs_set("ribsvc", getpid()), 0);
    len = sizeof buf;
    ASSERT_EQ(sysmgr_get_proc_name(buf, &len), 0);
    EXPECT_STREQ(buf, "ribsvc");
    EXPECT_EQ(len, 6u);
    len = 6;
    EXPECT_EQ(sysmgr_get_proc_name(buf, &len), -1);
    EXPECT_EQ(len, 7u);
    EXPECT_EQ(sysmgr_get_proc_name(nullptr, &len), -1);
    EXPECT_EQ(sysmgr_get_proc_name(buf, nullptr), -1);
    ASSERT_EQ(sysmgr_procs_set("ribsvc", 0), 0);
}

// Two supervisors of one program on one node: the record holds the later
// run; the first supervisor going away forgets only a record of its own,
// so the later run stays recorded until its own supervisor goes.
TEST(Sysmgr, SupervisorForgetsOnlyItsOwnRecord)
{
    tessa_test::TempRoot root;
    auto sup = [&](const char *out) {
        return tessa_test::Proc({tessa_test::bin_path("sysmgr"), "/bin/sleep", "300"}, {}, root.host(out));
    };
    auto recorded = [] {
        pid_t p = 0;
        return sysmgr_managed_pid("sleep", &p) == 0 ? p : 0;
    };
    tessa_test::Proc first = sup("/first.out");
    ASSERT_TRUE(tessa_test::wait_for([&] { return recorded() > 0; }));
    const pid_t early = recorded();
    tessa_test::Proc second = sup("/second.out");
    ASSERT_TRUE(tessa_test::wait_for([&] { return recorded() > 0 && recorded() != early; }));
    const pid_t later = recorded();
    first.stop();
    EXPECT_EQ(recorded(), later);
    EXPECT_EQ(sysmgr_is_managed_pid(later), 0);
    // Nor does this process forget a record another wrote.
    EXPECT_EQ(sysmgr_procs_set("sleep", 0), -1);
    EXPECT_EQ(recorded(), later);
    second.stop();
    EXPECT_EQ(recorded(), 0);
}

// Two nodes under one root: the supervisor with the active lock makes its
// node active, the other's starts standby and takes over when every
// supervisor of the active node is gone; a node that comes back is
// standby.
TEST(Sysmgr, NodeRolesFollowTheActiveLock)
{
    tessa_test::TempRoot root;
    const std::string node_a = "0/RP0/CPU0", node_b = "0/RP1/CPU0";
    auto role_of = [&](const std::string &node) {
        char path[PLAT_PATH_MAX];
        EXPECT_EQ(sysmgr_role_file(node.c_str(), path, sizeof path), 0);
        return tessa_test::read_file(path);
    };
    auto child_pid = [&](const std::string &node, const std::string &name) {
        char path[PLAT_PATH_MAX];
        EXPECT_EQ(sysmgr_procs_file(node.c_str(), name.c_str(), path, sizeof path), 0);
        return (pid_t)atoi(tessa_test::read_file(path).c_str());
    };
    auto sup = [&](const std::string &node, std::vector<std::string> prog) {
        std::vector<std::string> argv{tessa_test::bin_path("sysmgr"), "-r"};
        argv.insert(argv.end(), prog.begin(), prog.end());
        return tessa_test::Proc(argv, {{"TESSA_NODE_NAME", node}}, root.host("/sup-" + node.substr(2, 3) + ".out"));
    };
    tessa_test::Proc a = sup(node_a, {"/bin/sleep", "300"});
    ASSERT_TRUE(tessa_test::wait_for([&] { return role_of(node_a) == "active\n" && child_pid(node_a, "sleep") > 0; }));
    tessa_test::Proc b = sup(node_b, {"/usr/bin/tail", "-f", "/dev/null"});
    ASSERT_TRUE(tessa_test::wait_for([&] { return role_of(node_b) == "standby\n" && child_pid(node_b, "tail") > 0; }));
    setenv("TESSA_NODE_NAME", node_b.c_str(), 1);
    int role = 0;
    EXPECT_EQ(sysmgr_get_proc_role(&role), 0);
    EXPECT_EQ(role, SYSMGR_ROLE_STANDBY);

    // The active node's supervisor dies without tidying up.
    pid_t orphan = child_pid(node_a, "sleep");
    a.stop(SIGKILL);
    kill(orphan, SIGKILL);
    EXPECT_TRUE(tessa_test::wait_for([&] { return role_of(node_b) == "active\n"; }));
    EXPECT_EQ(role_of(node_a), "standby\n");
    EXPECT_EQ(sysmgr_get_proc_role(&role), 0);
    EXPECT_EQ(role, SYSMGR_ROLE_ACTIVE);

    // Back again: standby beside the active node.
    a = sup(node_a, {"/bin/sleep", "300"});
    ASSERT_TRUE(tessa_test::wait_for([&] { return child_pid(node_a, "sleep") > 0; }));
    EXPECT_EQ(role_of(node_a), "standby\n");
    EXPECT_EQ(role_of(node_b), "active\n");
    unsetenv("TESSA_NODE_NAME");
    a.stop();
    b.stop();
}

// One program supervised on two nodes under one root: each node keeps its
// own record, so the standby node's supervisor going away leaves the
// active node's pid readable, and a bad node or name is refused.
TEST(Sysmgr, EachNodeKeepsItsOwnProcessRecord)
{
    tessa_test::TempRoot root;
    const std::string node_a = "0/RP0/CPU0", node_b = "0/RP1/CPU0";
    auto sup = [&](const std::string &node) {
        return tessa_test::Proc({tessa_test::bin_path("sysmgr"), "-r", "/bin/sleep", "300"}, {{"TESSA_NODE_NAME", node}},
                                root.host("/sup-" + node.substr(2, 3) + ".out"));
    };
    auto pid_on = [&](const std::string &node) {
        pid_t p = 0;
        return sysmgr_node_managed_pid(node.c_str(), "sleep", &p) == 0 ? p : 0;
    };
    tessa_test::Proc a = sup(node_a);
    ASSERT_TRUE(tessa_test::wait_for([&] { return pid_on(node_a) > 0; }));
    tessa_test::Proc b = sup(node_b);
    ASSERT_TRUE(tessa_test::wait_for([&] { return pid_on(node_b) > 0; }));
    const pid_t on_a = pid_on(node_a), on_b = pid_on(node_b);
    EXPECT_NE(on_a, on_b);
    char path[PLAT_PATH_MAX];
    ASSERT_EQ(sysmgr_procs_file(node_b.c_str(), "sleep", path, sizeof path), 0);
    EXPECT_EQ(std::string(path), root.host("/var/run/sysmgr/procs/0_RP1_CPU0/sleep"));
    EXPECT_EQ(atoi(tessa_test::read_file(path).c_str()), on_b);
    // This process's node is the default one: node A.
    pid_t p = 0;
    ASSERT_EQ(sysmgr_managed_pid("sleep", &p), 0);
    EXPECT_EQ(p, on_a);
    EXPECT_EQ(sysmgr_is_managed_pid(on_a), 0);
    EXPECT_EQ(sysmgr_is_managed_pid(on_b), -1);

    b.stop();
    EXPECT_EQ(pid_on(node_b), 0);
    EXPECT_FALSE(tessa_test::file_exists(path));
    EXPECT_EQ(pid_on(node_a), on_a);

    struct row {
        const char *node, *name;
        size_t len;
        int rc;
    } rows[] = {
        {"..", "sleep", sizeof path, EINVAL},
        {"", "sleep", sizeof path, EINVAL},
        {node_a.c_str(), "a/b", sizeof path, EINVAL},
        {node_a.c_str(), "..", sizeof path, EINVAL},
        {node_a.c_str(), "sleep", 8, ENAMETOOLONG},
    };
    for (const row &r : rows) {
        EXPECT_EQ(sysmgr_procs_file(r.node, r.name, path, r.len), r.rc) << r.node << " " << r.name;
        if (r.rc == EINVAL) {
            EXPECT_EQ(sysmgr_node_managed_pid(r.node, r.name, &p), -1) << r.node << " " << r.name;
        }
    }
    a.stop();
}

}  // namespace

namespace {

// Start requests wait for the program to come up, sixteen at most: a
// caller repeating them is answered busy instead of holding descriptors.
TEST(SysmgrControl, WaitingStartRequestsAreBounded)
{
    tessa_test::TempRoot root;
    const std::string other = "0/RP1/CPU0";
    // The service it waits for never answers, so the program never starts.
    tessa_test::Proc sup({tessa_test::bin_path("sysmgr"), "-w", "/var/run/none.sock",
                          tessa_test::bin_path("sysmgr_test_child"), "serve"},
                         {{"TESSA_NODE_NAME", other}}, root.host("/sup.out"));
    char msg[256];
    ASSERT_TRUE(tessa_test::wait_for([&] {
        return sysmgr_proc_control(other.c_str(), "sysmgr_test_child", SYSMGR_CTL_START, 100, msg, sizeof msg) ==
               ETIMEDOUT;
    }));
    for (int i = 1; i < 16; i++)
        EXPECT_EQ(sysmgr_proc_control(other.c_str(), "sysmgr_test_child", SYSMGR_CTL_START, 100, msg, sizeof msg),
                  ETIMEDOUT)
            << i;
    EXPECT_EQ(sysmgr_proc_control(other.c_str(), "sysmgr_test_child", SYSMGR_CTL_START, 2000, msg, sizeof msg), EIO);
    EXPECT_EQ(std::string(msg), "busy: 16 start requests are already waiting") << msg;
    sup.stop();
}

// A run stopped and started on request takes nothing of the restart
// budget: with one restart allowed, a crash after it is still restarted.
TEST(SysmgrControl, ARequestedRestartLeavesTheBudget)
{
    tessa_test::TempRoot root;
    const std::string other = "0/RP1/CPU0";
    tessa_test::Proc sup({tessa_test::bin_path("sysmgr"), "-n", "1", tessa_test::bin_path("sysmgr_test_child"), "serve"},
                         {{"TESSA_NODE_NAME", other}}, root.host("/sup.out"));
    auto pid_of = [&] {
        pid_t p = 0;
        return sysmgr_node_managed_pid(other.c_str(), "sysmgr_test_child", &p) == 0 ? p : 0;
    };
    ASSERT_TRUE(tessa_test::wait_for([&] {
        return pid_of() > 0 && tessa_test::read_file(root.host("/serve.log")) == "serve 1\n";
    }));
    char msg[256];
    ASSERT_EQ(sysmgr_proc_control(other.c_str(), "sysmgr_test_child", SYSMGR_CTL_STOP, 10000, msg, sizeof msg), 0)
        << msg;
    ASSERT_EQ(sysmgr_proc_control(other.c_str(), "sysmgr_test_child", SYSMGR_CTL_START, 10000, msg, sizeof msg), 0)
        << msg;
    const pid_t second = pid_of();
    ASSERT_GT(second, 0);
    kill(second, SIGKILL);
    EXPECT_TRUE(tessa_test::wait_for([&] {
        return tessa_test::read_file(root.host("/serve.log")) == "serve 1\nserve 2\nserve 3\n";
    })) << tessa_test::read_file(root.host("/sup.out"));
    sup.stop();
}

// One program supervised twice on a node (two families' consumers): each
// supervisor named with -c has a control socket of its own.
TEST(SysmgrControl, OneProgramTwiceHasTwoControlSockets)
{
    tessa_test::TempRoot root;
    const std::string node = "0/RP1/CPU0";
    std::vector<std::unique_ptr<tessa_test::Proc>> sups;
    for (const char *n : {"twin_a", "twin_b"})
        sups.push_back(std::make_unique<tessa_test::Proc>(
            std::vector<std::string>{tessa_test::bin_path("sysmgr"), "-c", n, tessa_test::bin_path("sysmgr_test_child"),
                                     "serve"},
            std::map<std::string, std::string>{{"TESSA_NODE_NAME", node}}, root.host(std::string("/") + n + ".out")));
    char msg[256];
    for (const char *n : {"twin_a", "twin_b"}) {
        ASSERT_TRUE(tessa_test::wait_for([&] {
            pid_t p = 0;
            return sysmgr_node_managed_pid(node.c_str(), n, &p) == 0 && p > 0;
        })) << n;
        EXPECT_EQ(sysmgr_proc_control(node.c_str(), n, SYSMGR_CTL_STOP, 10000, msg, sizeof msg), 0) << n << ": " << msg;
        EXPECT_EQ(sysmgr_proc_control(node.c_str(), n, SYSMGR_CTL_START, 10000, msg, sizeof msg), 0) << n << ": " << msg;
        EXPECT_EQ(tessa_test::read_file(root.host(std::string("/") + n + ".out")).find("takes no stop or start"),
                  std::string::npos)
            << n;
    }
    for (auto &sup : sups)
        sup->stop();
}

// Stop and start requests from this node to the supervisor of a process on
// another node, through the real supervisor processes.
TEST(SysmgrControl, StopsAndStartsAProcessOfAnotherNode)
{
    tessa_test::TempRoot root;
    const std::string other = "0/RP1/CPU0";
    setenv("TESSA_NODE_NAME", "0/RP0/CPU0", 1);
    tessa_test::Proc sup({tessa_test::bin_path("sysmgr"), tessa_test::bin_path("sysmgr_test_child"), "serve"},
                         {{"TESSA_NODE_NAME", other}}, root.host("/sup.out"));
    auto pid_of = [&] {
        pid_t p = 0;
        return sysmgr_node_managed_pid(other.c_str(), "sysmgr_test_child", &p) == 0 ? p : 0;
    };
    ASSERT_TRUE(tessa_test::wait_for([&] {
        return pid_of() > 0 && tessa_test::read_file(root.host("/serve.log")) == "serve 1\n";
    }));
    const pid_t first = pid_of();
    struct row {
        const char *node, *name;
        int op, rc;
        const char *text;  // the answer begins with it
        bool up;           // the process runs afterwards
    } rows[] = {
        {"0/RP1/CPU0", "sysmgr_test_child", SYSMGR_CTL_STOP, 0, "sysmgr_test_child is stopped", false},
        {"0/RP1/CPU0", "sysmgr_test_child", SYSMGR_CTL_STOP, 0, "sysmgr_test_child is already stopped", false},
        {"0/RP1/CPU0", "sysmgr_test_child", SYSMGR_CTL_START, 0, "sysmgr_test_child is up (pid ", true},
        {"0/RP1/CPU0", "sysmgr_test_child", SYSMGR_CTL_START, 0, "sysmgr_test_child is already running", true},
        {"0/RP1/CPU0", "coprin4", SYSMGR_CTL_STOP, ESRCH, "node 0/RP1/CPU0 runs no process coprin4", true},
        {"0/RP9/CPU0", "sysmgr_test_child", SYSMGR_CTL_STOP, ENXIO, "unknown node 0/RP9/CPU0", true},
        {"0/RP1/CPU0", "../sysmgr_test_child", SYSMGR_CTL_STOP, EINVAL, "bad process or node name", true},
        {"0/RP1/CPU0", "sysmgr_test_child", 7, EINVAL, "bad request", true},
        {"", "sysmgr_test_child", SYSMGR_CTL_STOP, EINVAL, "bad request", true},
    };
    for (const row &r : rows) {
        char msg[256];
        EXPECT_EQ(sysmgr_proc_control(r.node, r.name, r.op, 10000, msg, sizeof msg), r.rc) << r.text;
        EXPECT_EQ(std::string(msg).rfind(r.text, 0), 0u) << msg;
        // Answered only once it is down or up.
        EXPECT_EQ(pid_of() > 0, r.up) << r.text;
    }
    EXPECT_NE(pid_of(), first);
    EXPECT_NE(kill(first, 0), 0);
    // Another user may not control it: the socket's permissions refuse.
    if (geteuid() == 0) {
        pid_t kid = fork();
        ASSERT_GE(kid, 0);
        if (kid == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(99);
            _exit(sysmgr_proc_control(other.c_str(), "sysmgr_test_child", SYSMGR_CTL_STOP, 2000, nullptr, 0));
        }
        int st = 0;
        ASSERT_EQ(waitpid(kid, &st, 0), kid);
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), EACCES);
        EXPECT_GT(pid_of(), 0);
    }
    EXPECT_EQ(tessa_test::read_file(root.host("/serve.log")), "serve 1\nserve 2\n");

    // A request the supervisor does not know is refused; it still serves.
    char path[PLAT_PATH_MAX];
    ASSERT_EQ(sysmgr_ctl_path(other.c_str(), "sysmgr_test_child", path, sizeof path), 0);
    for (const char *bad : {"reboot\n", "stop please\n"}) {
        int fd = plat_unix_connect(path, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, bad, strlen(bad)), (ssize_t)strlen(bad));
        char b[128] = {};
        ASSERT_GT(read(fd, b, sizeof b - 1), 0);
        close(fd);
        EXPECT_EQ(std::string(b).rfind("error unknown request", 0), 0u) << b;
    }
    EXPECT_EQ(sysmgr_proc_control(other.c_str(), "sysmgr_test_child", SYSMGR_CTL_STOP, 10000, nullptr, 0), 0);
    EXPECT_EQ(pid_of(), 0);
    // The supervisor ends on its signal while its program is stopped, and
    // takes its control socket with it.
    sup.stop();
    EXPECT_FALSE(tessa_test::file_exists(path));
    EXPECT_EQ(sysmgr_proc_control(other.c_str(), "sysmgr_test_child", SYSMGR_CTL_START, 1000, nullptr, 0), ENXIO);
    unsetenv("TESSA_NODE_NAME");
}

}  // namespace
