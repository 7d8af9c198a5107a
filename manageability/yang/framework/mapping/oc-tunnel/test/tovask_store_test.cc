// Round trips through the data store: an OpenConfig tunnel edit committed by
// yfwmap on libtovask (through the interfaces stand-in), read back with a
// get-config whose native reply comes from the store, gives the same
// OpenConfig leaves.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dravo_testsupport.h"
#include "tessa_test.h"
#include "ymap_test_support.h"

namespace {

const ymap_test::Plugin kPlug{"libtovask.so", "manageability/yang/framework/mapping/oc-tunnel/test"};

std::string req(const std::string &name) { return kPlug.here("requests/" + name); }

int yfwmap(const std::vector<std::string> &args, std::string *out)
{
    int status = 0;
    *out = kPlug.run(args, true, &status);
    return status;
}

using ymap_test::leaves;

struct Trip {
    const char *name;
    const char *edit;
    std::vector<std::string> not_back;  // leaves the native model does not give back
};

TEST(TovaskStore, EditsReadBackAsTheSameLeaves)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    const Trip trips[] = {
        // Source and destination of both families, TTL and GRE key.
        {"ipv4 tunnel", "tunnel_v4_merge.xml", {}},
        {"ipv6 tunnel", "tunnel_v6_merge.xml", {}},
        // The IPv4 address and its prefix length (as a netmask natively).
        {"ipv4 address", "ipv4_prefix_31.xml", {}},
        // IPv6 addresses, auto-configuration and MTU.
        {"ipv6 address", "ipv6_address_merge.xml", {}},
    };
    const std::string scope = "/interfaces/interface/tunnel";
    for (const Trip &t : trips) {
        std::string out;
        ASSERT_EQ(yfwmap({"--kind", "1", "--request", req(t.edit), "--commit"}, &out), 0) << t.name << out;
        ASSERT_NE(out.find("commit: done"), std::string::npos) << t.name << out;
        std::set<std::string> want;
        for (const std::string &w : leaves(out, "request: kind=1"))
            if (w.rfind(scope, 0) == 0)
                want.insert(w);
        for (const std::string &n : t.not_back)
            want.erase(n);
        ASSERT_FALSE(want.empty()) << t.name << out;
        ASSERT_EQ(yfwmap({"--kind", "0", "--request", req("tunnel_empty.xml"), "--bind-vo",
                          "ymap_vo_octunnel_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations", "--reply-store"},
                         &out),
                  0)
            << t.name << out;
        std::multiset<std::string> read = leaves(out, "oc:");
        std::set<std::string> got(read.begin(), read.end());
        for (const std::string &w : want)
            EXPECT_TRUE(got.count(w)) << t.name << ": " << w << "\n" << out;
    }
}


// A deleted prefix length is gone when read back: its native netmask is
// deleted with it, the address stays.
TEST(TovaskStore, DeletedPrefixLengthReadsBackAbsent)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    std::string out;
    for (const char *edit : {"ipv4_prefix_31.xml", "ipv4_prefix_delete.xml"}) {
        ASSERT_EQ(yfwmap({"--kind", "1", "--request", req(edit), "--commit"}, &out), 0) << edit << out;
        ASSERT_NE(out.find("commit: done"), std::string::npos) << edit << out;
    }
    ASSERT_EQ(yfwmap({"--kind", "0", "--request", req("tunnel_empty.xml"), "--bind-vo",
                      "ymap_vo_octunnel_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations", "--reply-store"},
                     &out),
              0)
        << out;
    std::multiset<std::string> read = leaves(out, "oc:");
    bool address = false, prefix = false;
    for (const std::string &l : read) {
        address |= l.rfind("/interfaces/interface/tunnel/ipv4/addresses/address/config/ip", 0) == 0;
        prefix |= l.rfind("/interfaces/interface/tunnel/ipv4/addresses/address/config/prefix-length", 0) == 0;
    }
    EXPECT_TRUE(address) << out;
    EXPECT_FALSE(prefix) << out;
}


// A tunnel source moved from one address family to the other reads back
// as the new address alone.
TEST(TovaskStore, SourceMovedToTheOtherFamilyReadsBackAlone)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    std::string out;
    for (const char *edit : {"tunnel_src_v6.xml", "tunnel_v4_merge.xml"}) {
        ASSERT_EQ(yfwmap({"--kind", "1", "--request", req(edit), "--commit"}, &out), 0) << edit << out;
        ASSERT_NE(out.find("commit: done"), std::string::npos) << edit << out;
    }
    ASSERT_EQ(yfwmap({"--kind", "0", "--request", req("tunnel_empty.xml"), "--bind-vo",
                      "ymap_vo_octunnel_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations", "--reply-store"},
                     &out),
              0)
        << out;
    std::multiset<std::string> read = leaves(out, "oc:");
    std::multiset<std::string> src;
    for (const std::string &l : read)
        if (l.rfind("/interfaces/interface/tunnel/config/src", 0) == 0)
            src.insert(l);
    EXPECT_EQ(src.size(), 1u) << out;
    EXPECT_EQ(src.count("/interfaces/interface/tunnel/config/src = 192.0.2.1"), 1u) << out;
}

}  // namespace
