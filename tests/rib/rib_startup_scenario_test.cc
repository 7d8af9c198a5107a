// A RIB server's start-up beside the data store broker, as the run command
// starts them: under the process manager, which starts it only once the
// broker answers. A start that finds no broker fails the server's
// start-up ("Main thread initialization failed [RIB tables: ...]").
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "coprin.h"
#include "dravo_testsupport.h"
#include "plat_root.h"
#include "sysmgr_procs.h"
#include "tessa_test.h"

namespace {
using tessa_test::Proc;
using tessa_test::TempRoot;

struct family {
    uint32_t afi;
    const char *prog;
};

class RibStartup : public ::testing::TestWithParam<family> {};

TEST_P(RibStartup, ServerStartedBeforeTheBrokerStartsCleanOnceItAnswers)
{
    TempRoot root;
    const std::string prog = GetParam().prog;
    const std::string out = root.host("/sysmgr.out");
    const std::string svc = root.host("/dev/ip/" + prog);
    const std::string syslog = root.host("/var/log/syslog");
    auto sup = std::make_unique<Proc>(
        std::vector<std::string>{tessa_test::bin_path("sysmgr"), "-w", "/var/run/dravo/dravod.sock",
                                 tessa_test::bin_path(prog)},
        std::map<std::string, std::string>{}, out);
    ASSERT_TRUE(tessa_test::wait_for(
        [&] { return tessa_test::read_file(out).find(prog + " waits for ") != std::string::npos; }));
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    ASSERT_TRUE(tessa_test::wait_for([&] { return access(svc.c_str(), F_OK) == 0; }));
    coprin_conn_p h = nullptr;
    ASSERT_GE(coprin_bind(GetParam().afi, &h), 0);
    coprin_unbind(&h);
    EXPECT_EQ(tessa_test::read_file(root.host("/var/run/sysmgr/" + prog)), "1\n") << "the server was restarted";
    EXPECT_EQ(tessa_test::read_file(syslog).find("initialization failed"), std::string::npos)
        << tessa_test::read_file(syslog);

    // Stopped and started again beside the same broker: as clean.
    sup->stop();
    sup = std::make_unique<Proc>(
        std::vector<std::string>{tessa_test::bin_path("sysmgr"), "-w", "/var/run/dravo/dravod.sock",
                                 tessa_test::bin_path(prog)},
        std::map<std::string, std::string>{}, out);
    // Served once the service names the new server's private channel.
    ASSERT_TRUE(tessa_test::wait_for([&] {
        char rec[PLAT_PATH_MAX];
        EXPECT_EQ(sysmgr_procs_file(nullptr, prog.c_str(), rec, sizeof rec), 0);
        std::string pid = tessa_test::read_file(rec);
        pid = pid.substr(0, pid.find(' '));
        std::error_code ec;
        std::string to = std::filesystem::read_symlink(svc, ec).string();
        const std::string tail = "_" + pid;
        return !pid.empty() && !ec && to.size() > tail.size() &&
               to.compare(to.size() - tail.size(), std::string::npos, tail) == 0;
    }));
    ASSERT_GE(coprin_bind(GetParam().afi, &h), 0);
    coprin_unbind(&h);
    EXPECT_EQ(tessa_test::read_file(syslog).find("initialization failed"), std::string::npos)
        << tessa_test::read_file(syslog);
    sup->stop();
}

INSTANTIATE_TEST_SUITE_P(Families, RibStartup,
                         ::testing::Values(family{2, "coprin6"}, family{1, "coprin4"}),
                         [](const auto &i) { return std::string(i.param.prog); });

}  // namespace
