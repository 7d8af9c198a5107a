// The optical graph end to end: terminal-device edits through the
// terminal-device stand-in, the real yfwmap and the broker. Four 100G
// clients on a 400G optical channel write the transponder mode and DAC rate
// and commit, and another process reads the published names; a trunk
// mismatch is refused by the commit callback; a loop and an over-allocation
// are refused with their messages; clients another process published in
// the data store join the line side an edit names.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "dravo.h"
#include "dravo_testsupport.h"
#include "ocoptical_ifmap.h"
#include "optarn_records_bag.h"
#include "tessa_test.h"
#include "ymap_test_support.h"

namespace {

const ymap_test::Plugin kPlug{"liboctd.so", "manageability/yang/framework/mapping/ocoptical/test"};

int yfwmap(std::vector<std::string> more, std::string *out)
{
    std::vector<std::string> a = {"--bind-ov", "octd_terminal_device_to_low", "--kind", "1",
                                  "--commit-cb", "test_ocoptical_commit_cb", "--discard-cb", "test_ocoptical_discard_cb"};
    a.insert(a.end(), more.begin(), more.end());
    int status = 0;
    *out = kPlug.run(a, true, &status);
    return status;
}

bool has(const std::string &out, const std::string &text) { return out.find(text) != std::string::npos; }

void put(dravo_conn_t c, const std::string &path, const void *rec, const bag_desc_t *desc)
{
    void *buf = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(bag_encode(&buf, &len, rec, desc), 0u);
    EXPECT_EQ(dravo_item_set(c, path.c_str(), DRAVO_ITEM_DATATYPE_BAG, buf, len, 0), 0u) << path;
    free(buf);
}

// A 100G Ethernet client n on node 2, assigned to logical channel 100, as
// the show records list it: its entry in hexadecimal, its records by number.
void publish_client(dravo_conn_t c, uint32_t n)
{
    char entry[16];
    snprintf(entry, sizeof entry, "2/%x", n);
    const uint32_t one = 1;
    EXPECT_EQ(dravo_item_set(c, entry, DRAVO_ITEM_DATATYPE_UINT32, &one, sizeof one, 0), 0u);
    logical_channel_attributes_t a;
    memset(&a, 0, sizeof a);
    a.LogicalChannelIndex = n;
    a.TribRateClass = 5;  // TRIB_RATE_100G
    a.TribProtocol = 18;  // PROT_100GE
    a.ProtocolType = 1;   // PROT_ETHERNET
    a.AdminState = 1;
    const std::string item = "2/logical-channel/" + std::to_string(n) + "/";
    put(c, item + "logical-attr", &a, &logical_channel_attributes_bag);
    logical_channel_assignment_t s;
    memset(&s, 0, sizeof s);
    s.Index = 1;
    s.LogicalChannel = 100;
    s.Allocation = 100;
    put(c, item + "channel", &s, &logical_channel_assignment_bag);
}

TEST(OptarnEndToEnd, FourClientsCommitAndPublish)
{
    tessa_test::TempRoot root;
    mkdir(root.host("/etc").c_str(), 0755);
    mkdir(root.host("/etc/imc").c_str(), 0755);
    std::ofstream(root.host("/etc/imc/interfaces")) << "0x100 HundredGigE0/2/0/1\n";
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    std::string out;
    ASSERT_EQ(yfwmap({"R:four_clients.xml", "--commit"}, &out), 0) << out;
    EXPECT_TRUE(has(out, "xponder = \"4x100\"")) << out;
    EXPECT_TRUE(has(out, "optics-dac-rate = \"1:1.50\"")) << out;
    EXPECT_TRUE(has(out, "commit-cb: test_ocoptical_commit_cb\nstatus: 0x00000000")) << out;
    EXPECT_TRUE(has(out, "commit: done")) << out;
    char name[64] = "";
    EXPECT_EQ(ocoptical_ifmap_c_find_ifname(100, name, sizeof name), 0);
    EXPECT_STREQ(name, "CoherentDSP0_2_0_1");
    EXPECT_EQ(ocoptical_ifmap_c_find_ifname(1, name, sizeof name), 0);
    EXPECT_STREQ(name, "HundredGigE0_2_0_1");
}

TEST(OptarnEndToEnd, StoredClientsJoinTheGraph)
{
    tessa_test::TempRoot root;
    mkdir(root.host("/etc").c_str(), 0755);
    mkdir(root.host("/etc/imc").c_str(), 0755);
    std::ofstream(root.host("/etc/imc/interfaces")) << "0x100 HundredGigE0/2/0/1\n";
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    dravo_conn_t c = nullptr;
    ASSERT_EQ(_dravo_bind(&c, "/oper/oc-optical/gl/node-id/", DRAVO_BIND_OPTION_OPER), 0u);
    for (uint32_t n : {1u, 2u, 3u, 4u})
        publish_client(c, n);
    _dravo_unbind(c);
    // The edit names the optical channel and the line-side channel only.
    std::string out;
    ASSERT_EQ(yfwmap({"R:stored_clients.xml", "--commit"}, &out), 0) << out;
    EXPECT_TRUE(has(out, "xponder = \"4x100\"")) << out;
    EXPECT_TRUE(has(out, "optics-dac-rate = \"1:1.50\"")) << out;
    EXPECT_TRUE(has(out, "commit-cb: test_ocoptical_commit_cb\nstatus: 0x00000000")) << out;
}

TEST(OptarnEndToEnd, Refusals)
{
    tessa_test::TempRoot root;
    const struct {
        const char *file;
        const char *status, *message;
    } cases[] = {
        {"trunk_mismatch.xml", "commit-cb: test_ocoptical_commit_cb\nstatus: 0xaaf2f400",
         "Invalid request :Optical allocation via Operational Mode and Logical channel bandwidth allocation mismatch"},
        {"over_allocation.xml", "status: 0xaaf2f400",
         "Config failed: Allocated BW 101000000 exceeds rate class BW 100000000 for logical_channel 100"},
        {"loop.xml", "status: 0xaaf2f400", "error-message: Loop found between"},
    };
    for (const auto &c : cases) {
        std::string out;
        EXPECT_NE(yfwmap({std::string("R:") + c.file}, &out), 0) << c.file << "\n" << out;
        EXPECT_TRUE(has(out, c.status)) << c.file << "\n" << out;
        EXPECT_TRUE(has(out, c.message)) << c.file << "\n" << out;
    }
}

}  // namespace
