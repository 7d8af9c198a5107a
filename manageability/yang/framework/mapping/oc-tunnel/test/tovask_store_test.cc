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

namespace {

std::string req(const std::string &name)
{
    return tessa_test::src_path("manageability/yang/framework/mapping/oc-tunnel/test/requests/" + name);
}

int yfwmap(const std::vector<std::string> &args, std::string *out)
{
    std::vector<std::string> argv = {tessa_test::bin_path("yfwmap"), "--plugin",
                                     tessa_test::bin_path("../lib/libtovask.so"), "--quiet-registrations"};
    argv.insert(argv.end(), args.begin(), args.end());
    out->clear();
    return tessa_test::run_capture(argv, out);
}

// The valued leaves of the tree printed after a label line, as
// "path = value" (namespaces, operations and key marks left out).
std::set<std::string> leaves(const std::string &out, const std::string &label)
{
    std::set<std::string> got;
    size_t at = out.find("\n" + label + "\n");
    if (at == std::string::npos)
        return got;
    std::istringstream in(out.substr(at + label.size() + 2));
    std::vector<std::string> stack;
    for (std::string line; std::getline(in, line);) {
        size_t indent = line.find_first_not_of(' ');
        if (line.empty() || indent == std::string::npos || !isalpha((unsigned char)line[indent]) ||
            line.find(':') == line.size() - 1)
            break;
        std::string body = line.substr(indent);
        std::string tag = body.substr(0, body.find_first_of(" "));
        stack.resize(indent / 2);
        stack.push_back(tag);
        size_t eq = body.find(" = \"");
        if (eq == std::string::npos)
            continue;
        std::string path;
        for (const std::string &s : stack)
            path += "/" + s;
        got.insert(path + " = " + body.substr(eq + 4, body.find('"', eq + 4) - eq - 4));
    }
    return got;
}

struct Trip {
    const char *name;
    const char *edit;
    std::vector<std::string> not_back;  // leaves the Parts say do not come back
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
        std::set<std::string> got = leaves(out, "oc:");
        for (const std::string &w : want)
            EXPECT_TRUE(got.count(w)) << t.name << ": " << w << "\n" << out;
    }
}

}  // namespace
