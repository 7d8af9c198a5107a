// gNMI Sets and Gets of every served model at once through the front end's
// calls, against a real data store and the mapping plug-ins loaded as the
// daemon loads them: a Set's walkers run beside the Gets' walkers, so a
// plug-in or framework state kept across a walk would race. Built under the
// thread sanitizer, which reports any such race; every answer must also be
// the one the same request had alone.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dravo.h"
#include "dravo_testsupport.h"
#include "tessa_test.h"
#include "yfed_test_calls.h"

namespace {

// One served model: a Set through its plug-in and a Get of what it maps.
struct Row {
    const char *set_path, *value, *get_path;
};
const Row kRows[] = {
    {"openconfig-system:system",
     R"({"config":{"hostname":"r1","domain-name":"lab.example"},
         "ntp":{"servers":{"server":[{"address":"192.0.2.63","config":{"address":"192.0.2.63"}}]}},
         "dns":{"servers":{"server":[{"address":"192.0.2.53","config":{"address":"192.0.2.53"}}]}},
         "aaa":{"authentication":{"config":{"authentication-method":["openconfig-aaa-types:LOCAL"]}},
                "server-groups":{"server-group":[{"name":"g1","config":{"name":"g1","type":"openconfig-aaa:TACACS"},
                  "servers":{"server":[{"address":"192.0.2.49","config":{"address":"192.0.2.49","timeout":10}}]}}]}},
         "messages":{"config":{"severity":"WARNING"}},
         "logging":{"remote-servers":{"remote-server":[{"host":"192.0.2.7","config":{"host":"192.0.2.7","remote-port":514}}]}},
         "openconfig-system-grpc:grpc-servers":{"grpc-server":[{"name":"g","config":{"name":"g","port":57400}}]}})",
     "openconfig-system:system"},
    {"openconfig-interfaces:interfaces/interface[name=tunnel-ip5]",
     R"({"name":"tunnel-ip5","config":{"openconfig-p4rt:id":5},
         "openconfig-if-tunnel:tunnel":{"config":{"src":"192.0.2.1","dst":"192.0.2.2","ttl":64},
           "ipv4":{"addresses":{"address":[{"ip":"192.0.2.33","config":{"ip":"192.0.2.33","prefix-length":24}}]}}}})",
     "openconfig-interfaces:interfaces"},
    {"openconfig-platform:components",
     R"({"component":[{"name":"0/RP0/CPU0-NPU1","integrated-circuit":{"config":{"openconfig-p4rt:node-id":"9"}}},
         {"name":"Optics Port 0/0/0/1","port":{"openconfig-platform-port:breakout-mode":{"groups":{"group":[
           {"index":1,"config":{"index":1,"num-breakouts":4,"breakout-speed":"openconfig-if-ethernet:SPEED_25GB"}}]}}}}]})",
     "openconfig-platform:components"},
    {"openconfig-bfd:bfd/interfaces/interface[id=Gi0/0/0/1]",
     R"({"id":"Gi0/0/0/1","config":{"id":"Gi0/0/0/1","detection-multiplier":3}})", "openconfig-bfd:bfd"},
    {"openconfig-qos:qos/classifiers/classifier[name=c1]",
     R"({"name":"c1","config":{"name":"c1","type":"IPV4"},"terms":{"term":[
         {"id":"10","config":{"id":"10"},"conditions":{"ipv4":{"config":{"dscp-set":[10,12]}}}}]}})",
     "openconfig-qos:qos"},
    {"openconfig-sampling:sampling",
     R"({"openconfig-sampling-sflow:sflow":{"config":{"enabled":true,"sample-size":256},
         "collectors":{"collector":[{"address":"192.0.2.8","port":6343,"config":{"address":"192.0.2.8","port":6343}}]}}})",
     "openconfig-sampling:sampling"},
    {"ietf-interfaces:interfaces/interface[name=Gi0/0/0/3]", R"({"name":"Gi0/0/0/3","description":"uplink"})",
     "ietf-interfaces:interfaces"},
    {"openconfig-macsec:macsec",
     R"({"mka":{"policies":{"policy":[{"name":"P1","config":{"name":"P1","key-server-priority":16}}]},
                "key-chains":{"key-chain":[{"name":"KC1","config":{"name":"KC1"}}]}},
         "interfaces":{"interface":[{"name":"HundredGigE0/0/0/1","config":{"name":"HundredGigE0/0/0/1"},
           "mka":{"config":{"mka-policy":"P1","key-chain":"KC1"}}}]}})",
     "openconfig-macsec:macsec"},
    {"openconfig-network-instance:network-instances/network-instance[name=default]",
     R"({"name":"default","protocols":{"protocol":[{"identifier":"openconfig-policy-types:OSPF","name":"1",
         "ospfv2":{"areas":{"area":[{"identifier":"0.0.0.1","config":{"identifier":"0.0.0.1"}}]}}}]}})",
     "openconfig-network-instance:network-instances"},
    {"openconfig-network-instance:network-instances/network-instance[name=DEFAULT]",
     R"({"name":"DEFAULT","policy-forwarding":{"policies":{"policy":[{"policy-id":"P2","config":{"policy-id":"P2"},
         "rules":{"rule":[{"sequence-id":30,"config":{"sequence-id":30},"action":{"config":{"discard":true}}}]}}]}}})",
     "openconfig-network-instance:network-instances/network-instance[name=DEFAULT]"},
    {"openconfig-channel-monitor:channel-monitors/channel-monitor[name=0/0-CHMON-BST0]",
     R"({"name":"0/0-CHMON-BST0","config":{"name":"0/0-CHMON-BST0"}})", "openconfig-channel-monitor:channel-monitors"},
    {"openconfig-optical-amplifier:optical-amplifier/amplifiers/amplifier[name=0/0-AMP-BST0]",
     R"({"name":"0/0-AMP-BST0","config":{"name":"0/0-AMP-BST0","target-gain":"20.00"}})",
     "openconfig-optical-amplifier:optical-amplifier"},
    {"openconfig-optical-attenuator:optical-attenuator/attenuators/attenuator[name=0/0-VOA-BST0]",
     R"({"name":"0/0-VOA-BST0","config":{"name":"0/0-VOA-BST0","attenuation":"20.00"}})",
     "openconfig-optical-attenuator:optical-attenuator"},
    {"openconfig-terminal-device:terminal-device/logical-channels/channel[index=100]",
     R"({"index":100,"config":{"index":100,"logical-channel-type":"openconfig-transport-types:PROT_OTN"}})",
     "openconfig-terminal-device:terminal-device"},
    {"ietf-routing:routing/routing-instance[name=B]", R"({"name":"B","description":"blue"})", "ietf-routing:routing"},
};

std::string set_row(int64_t req, const Row &r)
{
    return yfed_test::gnmi_set(req, r.set_path, r.value);
}

std::string get_row(int64_t req, const Row &r)
{
    return yfed_test::gnmi_get(req, r.get_path);
}

TEST(YfedRace, SetsAndGetsOfEveryModelAtOnce)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    yfed_test::install_models(root);
    yfed_test::use_built_plugins();
    // The optics port the breakout row names is one of the system's.
    dravo_conn_t oper = nullptr;
    ASSERT_EQ(_dravo_bind(&oper, "/oper/", DRAVO_BIND_OPTION_MONITOR), 0);
    const char port[] = "Optics Port 0/0/0/1";
    ASSERT_EQ(dravo_item_set(oper, "ocplatform/ports/p1", DRAVO_ITEM_DATATYPE_STRING, port, sizeof port, 0), 0);
    dravo_unbind(oper);
    // The interface the MACsec row names is the system's (its leafref's target).
    ASSERT_EQ(mkdir(root.host("/etc").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(root.host("/etc/imc").c_str(), 0755), 0);
    FILE *imc = fopen(root.host("/etc/imc/interfaces").c_str(), "w");
    ASSERT_NE(imc, nullptr);
    fputs("0x1001 HundredGigE0/0/0/1 ether\n", imc);
    fclose(imc);

    // Alone first: what each request answers by itself.
    const size_t n = std::size(kRows);
    std::vector<std::string> set_alone(n), get_alone(n);
    int64_t req = 1;
    for (size_t i = 0; i < n; i++) {
        set_alone[i] = set_row(req++, kRows[i]);
        get_alone[i] = get_row(req++, kRows[i]);
    }
    // The models whose Set the walkers take: their walks are the ones that
    // write, and each must be read back.
    size_t applied = 0;
    for (size_t i = 0; i < n; i++) {
        if (set_alone[i] == "set:") {
            applied++;
            EXPECT_EQ(get_alone[i], "get: data") << kRows[i].get_path;
        }
    }
    EXPECT_GE(applied, n - 3) << "rows whose Set was refused alone stand for no plug-in";
    for (size_t i = 0; i < n; i++)
        if (set_alone[i] != "set:")
            printf("alone: %s: %s\n", kRows[i].set_path, set_alone[i].c_str());

    // Then every row from several threads at once, each in its own order:
    // Sets beside Gets of the same and of other plug-ins.
    constexpr int kThreads = 6, kRounds = 8;
    std::vector<std::thread> threads;
    std::vector<std::vector<std::string>> faults(kThreads);
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; round++)
                for (size_t k = 0; k < n; k++) {
                    size_t i = (k * (t + 1) + round) % n;
                    int64_t id = 1000000 * (t + 1) + 2 * static_cast<int64_t>(round * n + k);
                    bool set = (t + k) % 2 == 0;
                    std::string got = set ? set_row(id, kRows[i]) : get_row(id + 1, kRows[i]);
                    const std::string &want = set ? set_alone[i] : get_alone[i];
                    if (got != want)
                        faults[t].push_back(std::string(kRows[i].set_path) + ": " + got + ", alone " + want);
                }
        });
    for (std::thread &th : threads)
        th.join();
    for (int t = 0; t < kThreads; t++)
        for (const std::string &f : faults[t])
            ADD_FAILURE() << f;
}

}  // namespace
