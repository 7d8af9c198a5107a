// The library's node and platform answers against the platform stand-ins
// under a private runtime root.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "plat_root.h"
#include "tessa_test.h"
#include "tessald_node.h"


namespace {

void facts(tessa_test::TempRoot &root, const std::string &text)
{
    plat_mkdirs((root.path() + "/etc").c_str(), 0755);
    std::ofstream(root.host("/etc/platform.conf")) << text;
    plat_fact_reload();
}

}  // namespace

TEST(VeskNode, PlatformNames)
{
    tessa_test::TempRoot root;
    struct {
        int type;
        const char *name;
        int optical;
    } cases[] = {{2, "unknown", 0},  {3, "borrel", 0},  {4, "unknown", 0},  {7, "unknown", 1},
                 {12, "unknown", 0}, {13, "kandor", 0}, {14, "kandor", 0},  {15, "unknown", 0},
                 {16, "grallo", 0},  {17, "pellum", 0}, {18, "ostra", 1},   {19, "ostra", 0},
                 {20, "wendle", 0},  {21, "tulvar", 0}, {22, "kandor", 0},  {23, "wendle-aarch64", 0},
                 {24, "unknown", 0}};
    for (const auto &c : cases) {
        facts(root, "platform.router_type=" + std::to_string(c.type) + "\n");
        EXPECT_STREQ(tessald_get_platform_name_string(), c.name) << c.type;
        EXPECT_EQ(tessald_is_optical_platform(), c.optical) << c.type;
    }
}

TEST(VeskNode, TerminalDevicesBothWays)
{
    tessa_test::TempRoot root;
    facts(root, "");
    plat_mkdirs((root.path() + "/etc/ocoptical").c_str(), 0755);
    std::ofstream(root.host("/etc/ocoptical/ifmap"))
        << "7 Optics0/0/0/1\n"
        << "bad line\n"
        << "3735928495 Optics0/0/0/9\n"  // the preset value itself
        << "12 " << std::string(80, 'x') << "\n";
    char name[64] = "unchanged";
    EXPECT_EQ(tessald_terminal_dev_to_ifname(7, name), 0);
    EXPECT_STREQ(name, "Optics0/0/0/1");
    EXPECT_EQ(tessald_terminal_dev_to_ifname(8, name), -1);
    EXPECT_EQ(tessald_terminal_dev_to_ifname(12, name), 0);
    EXPECT_EQ(std::string(name), std::string(63, 'x'));  // cut to the buffer

    uint32_t idx = 0;
    EXPECT_EQ(tessald_ifname_to_terminal_dev("Optics0/0/0/1", &idx), 0);
    EXPECT_EQ(idx, 7u);
    EXPECT_EQ(tessald_ifname_to_terminal_dev("Optics0/0/0/2", &idx), -1);
    // A map answer equal to the preset counts as no answer.
    EXPECT_EQ(tessald_ifname_to_terminal_dev("Optics0/0/0/9", &idx), -1);
}

TEST(VeskNode, PartnerVrfAndInterfaceNames)
{
    tessa_test::TempRoot root;
    facts(root, "nodes=0/RP0/CPU0,0/RP1/CPU0\npartner_internal_ip=192.0.2.7\n");
    const char *p = tessal_get_partner_nodename();
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "0/RP1/CPU0");
    EXPECT_EQ(tessal_get_partner_internalIPaddr(), 0xc0000207u);
    facts(root, "nodes=0/RP0/CPU0\n");  // no partner
    EXPECT_EQ(tessal_get_partner_nodename(), nullptr);
    EXPECT_EQ(tessal_get_partner_internalIPaddr(), 0u);

    char vrf[32];
    EXPECT_EQ(tessald_vrf_welk_vrf_id_to_vrf_name(0x60000001, vrf), 19u);
    EXPECT_STREQ(vrf, "default");
    EXPECT_EQ(tessald_vrf_welk_vrf_id_to_vrf_name(1, nullptr), 22u);

    plat_mkdirs((root.path() + "/etc/imc").c_str(), 0755);
    std::ofstream(root.host("/etc/imc/interfaces")) << "0x20 MgmtEth0/RP0/CPU0/0\n";
    char ifname[64];
    EXPECT_EQ(tessal_ifhandle2ifname(0x20, ifname), 0u);
    EXPECT_STREQ(ifname, "MgmtEth0/RP0/CPU0/0");
    EXPECT_NE(tessal_ifhandle2ifname(0x21, ifname), 0u);
    EXPECT_EQ(tessal_ifhandle2ifname(0, ifname), 22u);
}
