// The SSH fault points reach the fault-injection library whole, under
// "ssh"; a refused registration is logged with the library's reason.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fim.h"
#include "kelvo.h"
#include "ssh_fim.h"

namespace {
std::string syslog_text()
{
    std::ifstream f(kelvo_syslog_path());
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}
}  // namespace

TEST(SshFim, RegistersEveryPointOnceAndLogsARefusal)
{
    fim_reset();
    EXPECT_EQ(ssh_fim_register(), 0);
    char d[FIM_DESC_LEN];
    ASSERT_EQ(fim_component_points("ssh", 0, d, sizeof d), SSH_FIM_POINTS);
    EXPECT_STREQ(d, "Enable Bag Decode failed fault point");
    ASSERT_EQ(fim_component_points("ssh", SSH_FIM_POINTS - 1, d, sizeof d), SSH_FIM_POINTS);
    EXPECT_STREQ(d, "Enable chacha20 header decrypt check failure");
    EXPECT_EQ(syslog_text().find("FIM Registration for SSH failed"), std::string::npos);
    // The library refuses a second table of the component.
    EXPECT_EQ(ssh_fim_register(), EEXIST);
    const std::string log = syslog_text();
    EXPECT_NE(log.find(std::string("FIM Registration for SSH failed ") + strerror(EEXIST)), std::string::npos)
        << log;
    fim_reset();
}
