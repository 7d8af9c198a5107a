// The daemons a scenario starts go with its test process however that
// process ends: stopped by a signal, aborted or crashed. The scenario runs
// in a process of its own (this program again); the test ends that
// process and waits for the broker, the server and a supervised server to
// be gone.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "plat_root.h"
#include "rib_scenario_fixture.h"
#include "sysmgr_procs.h"

namespace {
using namespace rib_scenario;

constexpr const char *kPidsEnv = "RIB_FIXTURE_PIDS", *kEndEnv = "RIB_FIXTURE_END";

// The supervised server's pid, once its supervisor started it.
pid_t supervised(const std::string &prog)
{
    char rec[PLAT_PATH_MAX];
    if (sysmgr_procs_file(nullptr, prog.c_str(), rec, sizeof rec) != 0)
        return 0;
    return (pid_t)atoi(tessa_test::read_file(rec).c_str());
}

// Run by the test below only: starts the fixture's daemons and a
// supervisor with its server, says their pids and its root, and ends as
// told.
class FixtureEnds : public RibScenario {
protected:
    void SetUp() override
    {
        if (!getenv(kPidsEnv) || !getenv(kEndEnv))
            GTEST_SKIP() << "run by FixtureDaemons.GoWithTheTestProcessHoweverItEnds";
        RibScenario::SetUp();
    }
};
TEST_P(FixtureEnds, StartsItsDaemonsAndEnds)
{
    const char *pids = getenv(kPidsEnv), *how = getenv(kEndEnv);
    Proc sup({tessa_test::bin_path("sysmgr"), "-w", "/var/run/dravo/dravod.sock", tessa_test::bin_path("coprin6")},
             {{"RIB_STARTUP_PERIOD_SECS", "1"}}, root_->host("/sysmgr.out"));
    pid_t served = 0;
    ASSERT_TRUE(tessa_test::wait_for([&] { return (served = supervised("coprin6")) > 0; }))
        << tessa_test::read_file(root_->host("/sysmgr.out"));
    {
        std::ofstream(std::string(pids) + ".part") << root_->path() << " " << broker_->pid() << " " << server_->pid()
                                                   << " " << sup.pid() << " " << served << "\n";
    }
    ASSERT_EQ(rename((std::string(pids) + ".part").c_str(), pids), 0);
    if (!strcmp(how, "abort"))
        abort();
    if (!strcmp(how, "crash"))
        raise(SIGSEGV);
    for (;;)
        pause();  // until the test stops it
}
INSTANTIATE_TEST_SUITE_P(Helper, FixtureEnds, ::testing::Values(family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });

// Gone, or a zombie no one reaps: it runs no more.
bool gone(pid_t pid)
{
    if (kill(pid, 0) != 0)
        return errno == ESRCH;
    std::string stat = tessa_test::read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t at = stat.rfind(')');
    return at != std::string::npos && at + 2 < stat.size() && (stat[at + 2] == 'Z' || stat[at + 2] == 'X');
}

TEST(FixtureDaemons, GoWithTheTestProcessHoweverItEnds)
{
    char self[PLAT_PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    tessa_test::TempRoot here;
    for (const char *how : {"term", "kill", "abort", "crash"}) {
        SCOPED_TRACE(how);
        const std::string pids = here.host(std::string("/pids-") + how), out = here.host(std::string("/") + how);
        Proc helper({self, "--gtest_filter=Helper/FixtureEnds.*"}, {{kPidsEnv, pids}, {kEndEnv, how}}, out);
        ASSERT_TRUE(tessa_test::wait_for([&] { return tessa_test::file_exists(pids); }, std::chrono::seconds(60)))
            << tessa_test::read_file(out);
        std::istringstream in(tessa_test::read_file(pids));
        std::string root;
        pid_t daemon[4] = {};
        in >> root >> daemon[0] >> daemon[1] >> daemon[2] >> daemon[3];
        for (pid_t p : daemon)
            ASSERT_GT(p, 0) << tessa_test::read_file(pids);
        if (!strcmp(how, "term"))
            kill(helper.pid(), SIGTERM);
        else if (!strcmp(how, "kill"))
            kill(helper.pid(), SIGKILL);
        int st = helper.wait(std::chrono::seconds(60));
        EXPECT_TRUE(st != -1 && (WIFSIGNALED(st) || WEXITSTATUS(st) != 0)) << st << tessa_test::read_file(out);
        tessa_test::wait_for([&] { return gone(daemon[0]) && gone(daemon[1]) && gone(daemon[2]) && gone(daemon[3]); },
                             std::chrono::seconds(60));
        const char *names[] = {"broker", "server", "supervisor", "supervised server"};
        for (int i = 0; i < 4; i++)
            EXPECT_TRUE(gone(daemon[i])) << names[i] << " " << daemon[i] << " outlived its test process";
        // Whatever was left is this test's: it goes now.
        for (pid_t p : daemon)
            if (!gone(p))
                kill(p, SIGKILL);
        std::error_code ec;
        if (root.rfind("/tmp/tessa-test-", 0) == 0)
            std::filesystem::remove_all(root, ec);
    }
}

}  // namespace
