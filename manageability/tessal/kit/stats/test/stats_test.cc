#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bag.h"
#include "gnmi/gnmi_stats.h"
#include "kit/stats/stats.h"
#include "mgmt_stats.h"
#include "tessa_test.h"
#include "tessald_infra.h"
#include "vesk/stats/stats.h"

extern "C" const bag_desc_t *statistics_bag_getfn(void);
extern "C" zumet bag_register_all_stats_bags(void);

using namespace tessal;

TEST(AuditLists, KeepsTheLastCallersAndClassifiesPeers)
{
    tessal::stats::AddEntry("Big", 40);
    EXPECT_EQ(tessal::stats::GetAuditStats("Big").maximum, 25);
    tessal::stats::AddEntry("Get", 10);
    for (int i = 0; i < 11; i++)
        tessal::stats::UpdateAuditStatsPeer("Get", "u" + std::to_string(i), 1, "10.0.0.1", 1000 + i);
    tessal::stats::AuditList l = tessal::stats::GetAuditStats("Get");
    ASSERT_TRUE(l.found);
    ASSERT_EQ(l.length, 10);
    EXPECT_EQ(l.entries.front().Username, "u1");
    EXPECT_EQ(l.entries.back().PortNum, 1010);

    struct {
        const char *host;
        int port;
        const char *kind;
    } peers[] = {{"::ffff:10.0.0.1", 5, "IPv4"}, {"2001:db8::1", 6, "IPv6"}, {"", -1, "None"},
                 {"10.1.2.3", 7, "IPv4"},        {"not-an-ip", 8, "None"}};
    tessal::stats::AddEntry("Set", 10);
    for (auto &p : peers)
        tessal::stats::UpdateAuditStatsPeer("Set", "bob", 0, p.host, p.port);
    l = tessal::stats::GetAuditStats("Set");
    ASSERT_EQ(l.entries.size(), 5u);
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(l.entries[i].AddressType, peers[i].kind) << peers[i].host;
        EXPECT_EQ(l.entries[i].PortNum, peers[i].port);
    }
    EXPECT_EQ(tessal::stats::ipType("x").second, "Invalid IP Address x");
    // No list, no audit.
    tessal::stats::UpdateAuditStatsPeer("Subscribe", "bob", 1, "10.0.0.1", 1);
    EXPECT_FALSE(tessal::stats::GetAuditStats("Subscribe").found);
}

namespace {

// A read of one RPC through the library: the record it encodes, decoded.
bool readRpc(const std::string &path, mgmt_stats_record_t *out)
{
    dravo_edm_info_t info{};
    info.path = path.c_str();
    if (get_rpc(nullptr, nullptr, &info) != 0)
        return false;
    EXPECT_EQ(info.type, DRAVO_ITEM_DATATYPE_BAG);
    zumet st = bag_decode(info.data, info.len, out, statistics_bag_getfn());
    free(info.data);
    return st == 0;
}

}  // namespace

// Registration, the library's read of an RPC through service_callback,
// the record's counters, audit entries and health part, release, and
// withdrawal.
TEST(StatsLibrary, RecordsOfRegisteredRpcs)
{
    tessa_test::TempRoot root;
    ASSERT_EQ(bag_register_all_stats_bags(), 0u);
    EXPECT_STREQ(statistics_bag_getfn()->desc_types,
                 "$10=$9.$7.$8.;$1=16x%s;$2=b;$3=HHHHHH;$4=HHH;$5=?(,0:N,1:$1.);$6=s$5.db;$7=a($6);"
                 "$8=?(,0:$3.,1:$4.,2:v,3:$2.,4:$2.,?:v);$9=HHHHHHHHHHHHHHHHHH;");
    static tessal_infra_context_t ctx{};
    ctx.slot[3] = reinterpret_cast<void *>(tessald_gnmi_statistics_get_go);
    ASSERT_EQ(gnmi_stats_init(&ctx), 0u);

    RegisterStats(10, "GNMI", {"Get", "Set", "Capability"});
    gnmi_srv::Counters &g = gnmi_srv::counters(gnmi_srv::Rpc::Get);
    g.requests += 3;
    g.responses += 2;
    g.unauthenticated += 1;
    g.configRequests += 2;
    tessal::stats::UpdateAuditStatsPeer("Get", "alice", 1, "::ffff:10.0.0.1", 5000);
    tessal::stats::UpdateAuditStatsPeer("Get", "bob", 0, "2001:db8::1", 5001);
    // A caller without an address (Unix socket) still makes a record.
    tessal::stats::UpdateAuditStatsPeer("Get", "carol", 1, "", -1);

    mgmt_stats_record_t r{};
    ASSERT_TRUE(readRpc("service/GNMI/rpc/Get", &r));
    EXPECT_EQ(r.common[0], 3u);
    EXPECT_EQ(r.common[1], 2u);
    EXPECT_EQ(r.common[2], 1u);
    ASSERT_EQ(r.num_users, 3u);
    EXPECT_STREQ(r.users[0].username, "alice");
    EXPECT_EQ(r.users[0].ip_type, 0u);
    EXPECT_EQ(r.users[0].addr.v4, 0x0a000001u);
    EXPECT_EQ(r.users[0].port, 5000);
    EXPECT_EQ(r.users[0].authenticated, 1u);
    EXPECT_EQ(r.users[1].ip_type, 1u);
    EXPECT_EQ(r.users[1].authenticated, 0u);
    EXPECT_EQ(r.users[2].ip_type, 0u);
    EXPECT_EQ(r.users[2].addr.v4, 0u);
    EXPECT_EQ(r.users[2].port, -1);
    EXPECT_EQ(r.health_kind, MGMT_STATS_HEALTH_GET);
    EXPECT_EQ(r.health.get.configRequests, 2u);
    bag_free_indirections(&r, statistics_bag_getfn());

    mgmt_stats_record_t c{};
    ASSERT_TRUE(readRpc("service/GNMI/rpc/Capability", &c));
    EXPECT_EQ(c.health_kind, MGMT_STATS_HEALTH_NONE);
    EXPECT_EQ(c.num_users, 0u);
    bag_free_indirections(&c, statistics_bag_getfn());

    // Another service's name is not the gNMI callback's; a release always is.
    mgmt_stats_record_t own{};
    EXPECT_EQ(serviceCb("SRTE_Add", &own, 0), -1);
    gnmi_srv::ServiceStats sub;
    sub.rpc = "Subscribe";
    EXPECT_EQ(FillStatsBag(&own, 0, sub), 0);
    EXPECT_EQ(own.rpc_type, 3);
    EXPECT_EQ(own.num_users, 0u);
    EXPECT_EQ(serviceCb("SRTE_Add", &own, 1), 0);

    dravo_edm_info_t info{};
    info.path = "service/";
    ASSERT_EQ(list_service(nullptr, nullptr, &info), 0u);
    EXPECT_EQ(dravo_edm_list_count(info.list), 1u);
    dravo_edm_list_free(info.list);
    info = {};
    info.path = "service/GNMI/rpc/";
    ASSERT_EQ(list_rpc(nullptr, nullptr, &info), 0u);
    EXPECT_EQ(dravo_edm_list_count(info.list), 3u);
    dravo_edm_list_free(info.list);
    // Every RPC's record at once; pages follow registration order.
    info = {};
    info.path = "service/GNMI/rpc/";
    ASSERT_EQ(datalist_rpc(nullptr, nullptr, &info), 0u);
    EXPECT_EQ(dravo_edm_list_count(info.list), 3u);
    dravo_edm_datalist_free(info.list);
    info = {};
    info.path = "service/GNMI/rpc/";
    info.start = "Get";
    info.count = 5;
    ASSERT_EQ(list_rpc(nullptr, nullptr, &info), 0u);
    EXPECT_EQ(dravo_edm_list_count(info.list), 2u);  // Set, Capability
    dravo_edm_list_free(info.list);

    UnRegisterStats("GNMI");
    EXPECT_FALSE(readRpc("service/GNMI/rpc/Get", &r));
    std::string log = tessa_test::read_file(root.host("/var/log/mgmt_stats.log"));
    EXPECT_NE(log.find("register GNMI Get Set Capability\n"), std::string::npos) << log;
    EXPECT_NE(log.find("callback GNMI_Get op 0 rc 0 rpc_type 0 users 3\n"), std::string::npos) << log;
    EXPECT_NE(log.find("callback GNMI_Get op 1 rc 0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("unregister GNMI\n"), std::string::npos) << log;
}
