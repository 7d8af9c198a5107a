// The VRF registry does not answer when the server starts: the server
// keeps running, tries again, and once the registry answers it registers
// and has its default table.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <signal.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "coprin_client.h"
#include "rib_lwm_msg.h"
#include "rib_scenario_fixture.h"
#include "welk_c.h"

namespace {
using namespace rib_scenario;

class RibRegistryLate : public RibScenario {
protected:
    // The registry's VRF folder points nowhere yet: no client can bind.
    std::string platform_facts() const override
    {
        std::filesystem::create_directories(root_->host("/var/run"));
        std::filesystem::create_directory_symlink("netns.later", root_->host("/var/run/netns"));
        return "";
    }
    // The server's answer on a table: 0 while it has it.
    uint32_t status(coprin_conn_p c, uint32_t table)
    {
        uint8_t req[24 + 64] = {}, reply[512];
        const uint32_t be = htonl(table);
        memcpy(req + offsetof(rib_lwm_table_req, table_id), &be, 4);
        auto lwm = GetParam().afi == 1 ? coprin4_lwm_send : coprin6_lwm_send;
        return lwm(c, RIB_LWM_TABLE_STATUS, req, 12, reply, sizeof reply);
    }
};

TEST_P(RibRegistryLate, TablesComeOnceTheRegistryAnswers)
{
    coprin_conn_p c = bind();
    // The first VRF the registry of this root names takes index 1.
    const uint32_t red_table = GetParam().table | 1;
    EXPECT_NE(status(c, red_table), 0u);
    std::filesystem::create_directories(root_->host("/var/run/netns.later"));
    std::ofstream(root_->host("/var/run/netns/red")) << "";
    uint32_t red = 0;
    ASSERT_EQ(welk_c_lookup_vrf_id("red", &red), 0u);
    ASSERT_EQ(red, welk_c_vrf_id_dflt() + 1);
    ASSERT_TRUE(tessa_test::wait_for([&] { return status(c, red_table) == 0 && status(c, GetParam().table) == 0; }))
        << tessa_test::read_file(root_->host("/server.out"));
    EXPECT_EQ(kill(server_->pid(), 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Families, RibRegistryLate,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });
}  // namespace
