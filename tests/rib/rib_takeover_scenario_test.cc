// Two nodes under one root, a supervisor of the RIB server on each: the
// server of the node with the active lock serves, the other starts
// standby; when the active node's supervisor and server die, the standby
// node becomes active and its server takes over the service channels, and
// the node that comes back is standby.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "coprin.h"
#include "dravo_testsupport.h"
#include "plat_root.h"
#include "sysmgr.h"
#include "sysmgr_procs.h"
#include "tessa_test.h"

namespace {
using tessa_test::Proc;

struct family {
    uint32_t afi;
    const char *prog;
};

class RibTakeover : public ::testing::TestWithParam<family> {};

TEST_P(RibTakeover, StandbyNodeTakesOverTheServiceChannels)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    const std::string prog = GetParam().prog, node_a = "0/RP0/CPU0", node_b = "0/RP1/CPU0";
    auto sup = [&](const std::string &node) {
        return Proc({tessa_test::bin_path("sysmgr"), "-r", "-w", "/var/run/dravo/dravod.sock", tessa_test::bin_path(prog)},
                    {{"TESSA_NODE_NAME", node}, {"RIB_STARTUP_PERIOD_SECS", "1"}},
                    root.host("/sup-" + node.substr(2, 3) + ".out"));
    };
    auto role_of = [&](const std::string &node) {
        char path[PLAT_PATH_MAX];
        EXPECT_EQ(sysmgr_role_file(node.c_str(), path, sizeof path), 0);
        return tessa_test::read_file(path);
    };
    // The pid of the server node's supervisor runs.
    auto server_pid = [&](const std::string &node) {
        char path[PLAT_PATH_MAX];
        EXPECT_EQ(sysmgr_procs_file(node.c_str(), prog.c_str(), path, sizeof path), 0);
        return (pid_t)atoi(tessa_test::read_file(path).c_str());
    };
    // The service channel names the private channel of that server.
    auto served_by = [&](const std::string &chan, pid_t pid) {
        std::error_code ec;
        std::string to = std::filesystem::read_symlink(root.host("/dev/ip/" + chan), ec).string();
        const std::string tail = "_" + std::to_string(pid);
        return !ec && to.size() > tail.size() && to.compare(to.size() - tail.size(), std::string::npos, tail) == 0;
    };
    auto out = [&] {
        return tessa_test::read_file(root.host("/sup-RP0.out")) + tessa_test::read_file(root.host("/sup-RP1.out"));
    };

    Proc a = sup(node_a);
    ASSERT_TRUE(tessa_test::wait_for([&] { return server_pid(node_a) > 0 && served_by(prog, server_pid(node_a)); }))
        << out();
    pid_t pid_a = server_pid(node_a);
    EXPECT_EQ(role_of(node_a), "active\n");
    Proc b = sup(node_b);
    ASSERT_TRUE(tessa_test::wait_for([&] {
        return server_pid(node_b) > 0 && served_by(prog + "_standby", server_pid(node_b));
    })) << out();
    pid_t pid_b = server_pid(node_b);
    // The standby's record beside it leaves the active's own.
    EXPECT_EQ(server_pid(node_a), pid_a);
    EXPECT_EQ(role_of(node_b), "standby\n");
    EXPECT_TRUE(served_by(prog, pid_a));

    // The active node goes: its supervisor and server are killed.
    a.stop(SIGKILL);
    kill(pid_a, SIGKILL);
    EXPECT_TRUE(tessa_test::wait_for([&] { return role_of(node_b) == "active\n"; })) << out();
    EXPECT_TRUE(tessa_test::wait_for([&] { return served_by(prog, pid_b) && served_by(prog + "_active", pid_b); }))
        << out();
    coprin_conn_p h = nullptr;
    EXPECT_GE(coprin_bind(GetParam().afi, &h), 0);
    if (h)
        coprin_unbind(&h);

    // The node that comes back is standby; the service stays where it is.
    a = sup(node_a);
    EXPECT_TRUE(tessa_test::wait_for(
        [&] { return server_pid(node_a) != pid_a && served_by(prog + "_standby", server_pid(node_a)); }))
        << out();
    EXPECT_EQ(role_of(node_a), "standby\n");
    EXPECT_TRUE(served_by(prog, pid_b));
    a.stop();
    b.stop();
}

// A supervisor that elects roles, started beside a server whose supervisor
// does not, takes no role: no second active takes the service. The server
// stopped leaves no service link behind.
TEST_P(RibTakeover, NoSecondActiveBesideAServerWithoutRoles)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    const std::string prog = GetParam().prog;
    auto linked = [&](const std::string &chan) {
        std::error_code ec;
        return std::filesystem::is_symlink(root.host("/dev/ip/" + chan), ec);
    };
    auto served = [&](const std::string &chan) {
        std::error_code ec;
        std::string to = std::filesystem::read_symlink(root.host("/dev/ip/" + chan), ec).string();
        return !ec && to.find("_private_") != std::string::npos;
    };
    Proc plain({tessa_test::bin_path("sysmgr"), "-w", "/var/run/dravo/dravod.sock", tessa_test::bin_path(prog)},
               {{"TESSA_NODE_NAME", "0/RP0/CPU0"}, {"RIB_STARTUP_PERIOD_SECS", "1"}}, root.host("/plain.out"));
    ASSERT_TRUE(tessa_test::wait_for([&] { return served(prog); })) << tessa_test::read_file(root.host("/plain.out"));
    const std::string before = std::filesystem::read_symlink(root.host("/dev/ip/" + prog)).string();
    const std::string o = root.host("/second.out");
    Proc second({tessa_test::bin_path("sysmgr"), "-r", "-w", "/var/run/dravo/dravod.sock", tessa_test::bin_path(prog)},
                {{"TESSA_NODE_NAME", "0/RP1/CPU0"}, {"RIB_STARTUP_PERIOD_SECS", "1"}}, o);
    const int st = second.wait();
    EXPECT_TRUE(st >= 0 && WIFEXITED(st) && WEXITSTATUS(st) == 1) << st << " " << tessa_test::read_file(o);
    EXPECT_NE(tessa_test::read_file(o).find("does not take a role beside it"), std::string::npos)
        << tessa_test::read_file(o);
    EXPECT_EQ(std::filesystem::read_symlink(root.host("/dev/ip/" + prog)).string(), before);
    coprin_conn_p h = nullptr;
    EXPECT_GE(coprin_bind(GetParam().afi, &h), 0);
    if (h)
        coprin_unbind(&h);
    plain.stop();
    for (const std::string &chan : {prog, prog + "_active", prog + "_standby"})
        EXPECT_FALSE(linked(chan)) << chan;
}

INSTANTIATE_TEST_SUITE_P(Families, RibTakeover, ::testing::Values(family{2, "coprin6"}, family{1, "coprin4"}),
                         [](const auto &i) { return std::string(i.param.prog); });

}  // namespace
