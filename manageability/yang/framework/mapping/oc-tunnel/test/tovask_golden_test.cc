// libtovask through the real yfwmap and the interfaces stand-in: one
// request (and native reply) per case, the printed trees, status, error
// node and path compared with the case's golden file.
// YMAP_UPDATE_GOLDEN=1 rewrites the golden files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tessa_test.h"
#include "ymap_test_support.h"

namespace {

const ymap_test::Plugin kPlug{"libtovask.so", "manageability/yang/framework/mapping/oc-tunnel/test"};

std::string run(const std::vector<std::string> &args, bool quiet, int *status)
{
    return kPlug.run(args, quiet, status);
}
void check_golden(const std::string &name, const std::string &out) { kPlug.check_golden(name, out); }

struct Case {
    const char *name;
    std::vector<std::string> args;  // "R:x" is the file x under requests/
};

const char *const kIfmgrRoot = "ymap_vo_octunnel_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations";
const char *const kInterfacesRoot = "ymap_ov_octunnel_openconfiginterfaces_lvla_interfaces";


const std::vector<Case> &cases()
{
    static const std::vector<Case> c = {
        // Endpoints, TTL and GRE key to native GRE configuration.
        {"tunnel_v4_merge", {"--kind", "1", "R:tunnel_v4_merge.xml"}},
        {"tunnel_v6_merge", {"--kind", "1", "R:tunnel_v6_merge.xml"}},
        {"tunnel_src_delete", {"--kind", "1", "R:tunnel_src_delete.xml"}},
        {"tunnel_dst_delete", {"--kind", "1", "R:tunnel_dst_delete.xml"}},
        {"tunnel_delete", {"--kind", "1", "R:tunnel_delete.xml", "--show-request-after"}},
        {"tunnel_config_replace", {"--kind", "1", "R:tunnel_config_replace.xml", "--show-request-after"}},
        {"tunnel_config_delete_children", {"--kind", "1", "R:tunnel_config_delete_children.xml", "--debug", "3"}},
        {"tunnel_edit_state", {"--kind", "1", "R:tunnel_edit_state.xml"}},
        {"tunnel_unknown_leaf", {"--kind", "1", "R:tunnel_unknown_leaf.xml", "--debug", "0"}},
        {"tunnel_unknown_leaf_get", {"--kind", "0", "R:tunnel_unknown_leaf.xml"}},
        {"tunnel_foreign_add", {"--kind", "1", "R:tunnel_foreign_add.xml"}},
        {"tunnel_foreign_delete", {"--kind", "1", "R:tunnel_foreign_delete.xml"}},
        {"augment_unknown_tag", {"--kind", "1", "R:augment_unknown_tag.xml", "--debug", "0"}},
        {"augment_unknown_tag_get", {"--kind", "0", "R:augment_unknown_tag.xml"}},
        // Reads: configuration and tunnel-state read paths.
        {"tunnel_config_get", {"--kind", "0", "R:tunnel_config_get.xml"}},
        {"tunnel_get_config", {"--kind", "0", "R:tunnel_empty.xml"}},
        {"tunnel_get", {"--kind", "10", "R:tunnel_empty.xml"}},
        {"tunnel_src_filter_get", {"--kind", "0", "R:tunnel_src_filter_get.xml", "--show-request-after"}},
        {"tunnel_src_select_get", {"--kind", "0", "R:tunnel_src_select_get.xml"}},
        {"tunnel_state_ttl_get", {"--kind", "10", "R:tunnel_state_ttl.xml"}},
        {"tunnel_state_ttl_get_config", {"--kind", "0", "R:tunnel_state_ttl.xml", "--debug", "0"}},
        {"tunnel_state_nine_chars", {"--kind", "10", "R:tunnel_state_nine.xml"}},
        {"tunnel_state_src_filter", {"--kind", "10", "R:tunnel_state_src_filter.xml"}},
        {"interface_entry_get", {"--kind", "10", "R:interface_entry.xml"}},
        {"interface_delete", {"--kind", "1", "R:interface_delete.xml"}},
        // Faults mended: no name look-up, no silent success, no read past a name.
        {"tunnel_src_hostname", {"--kind", "1", "R:tunnel_src_hostname.xml", "--debug", "0"}},
        {"tunnel_dst_garbage", {"--kind", "1", "R:tunnel_dst_garbage.xml"}},
        {"tunnel_state_short_name", {"--kind", "10", "R:tunnel_state_short_name.xml", "--debug", "0"}},
        // IPv4 address and prefix length.
        {"ipv4_prefix_0", {"--kind", "1", "R:ipv4_prefix_0.xml"}},
        {"ipv4_prefix_1", {"--kind", "1", "R:ipv4_prefix_1.xml"}},
        {"ipv4_prefix_31", {"--kind", "1", "R:ipv4_prefix_31.xml"}},
        {"ipv4_prefix_32", {"--kind", "1", "R:ipv4_prefix_32.xml"}},
        {"ipv4_prefix_33", {"--kind", "1", "R:ipv4_prefix_33.xml", "--debug", "0"}},
        {"ipv4_prefix_minus_1", {"--kind", "1", "R:ipv4_prefix_-1.xml"}},
        {"ipv4_prefix_24x", {"--kind", "1", "R:ipv4_prefix_24x.xml"}},
        {"ipv4_prefix_x", {"--kind", "1", "R:ipv4_prefix_x.xml"}},
        {"ipv4_prefix_delete", {"--kind", "1", "R:ipv4_prefix_delete.xml"}},
        {"ipv4_address_delete", {"--kind", "1", "R:ipv4_address_delete.xml"}},
        {"ipv4_address_replace", {"--kind", "1", "R:ipv4_address_replace.xml", "--show-request-after"}},
        // One native primary address: a second address in one edit is refused, a deleted one replaced.
        {"ipv4_two_addresses", {"--kind", "1", "R:ipv4_two_addresses.xml", "--debug", "0"}},
        {"ipv4_address_change", {"--kind", "1", "R:ipv4_address_change.xml"}},
        {"ipv4_get", {"--kind", "10", "R:ipv4_get.xml"}},
        {"ipv4_get_config", {"--kind", "0", "R:ipv4_get.xml"}},
        {"ipv4_prefix_filter_get", {"--kind", "0", "R:ipv4_prefix_filter_get.xml"}},
        {"ipv4_prefix_filter_bad_get", {"--kind", "0", "R:ipv4_prefix_filter_bad_get.xml", "--debug", "0"}},
        {"ipv4_state_get", {"--kind", "10", "R:ipv4_state_get.xml"}},
        // IPv6 addresses, auto-configuration and MTU.
        {"ipv6_address_merge", {"--kind", "1", "R:ipv6_address_merge.xml"}},
        {"ipv6_address_delete", {"--kind", "1", "R:ipv6_address_delete.xml"}},
        {"ipv6_address_replace", {"--kind", "1", "R:ipv6_address_replace.xml"}},
        {"ipv6_config_delete", {"--kind", "1", "R:ipv6_config_delete.xml"}},
        {"ipv6_get", {"--kind", "10", "R:ipv6_get.xml"}},
        {"ipv6_get_config", {"--kind", "0", "R:ipv6_get.xml"}},
        {"ipv6_state_status_get", {"--kind", "10", "R:ipv6_state_status_get.xml"}},
        {"ipv6_state_mtu_get", {"--kind", "10", "R:ipv6_state_mtu_get.xml"}},
        // Unsupported IP-model nodes and neighbour list keys.
        {"neighbor_edit", {"--kind", "1", "R:neighbor_edit.xml"}},
        {"neighbor_two_keys", {"--kind", "10", "R:neighbor_two_keys.xml", "--debug", "0"}},
        {"neighbor_no_children", {"--kind", "1", "R:neighbor_no_children.xml", "--debug", "0"}},
        {"unnumbered_delete", {"--kind", "1", "R:unnumbered_delete.xml"}},
        {"counters_get", {"--kind", "10", "R:counters_get.xml"}},
        {"proxy_arp_state_get_config", {"--kind", "0", "R:proxy_arp_state_get_config.xml"}},
        {"proxy_arp_state_edit", {"--kind", "1", "R:proxy_arp_state_get_config.xml"}},
        // The IP address model: walked, nothing mapped, every named leaf refused.
        {"subif_ipv4_get", {"--kind", "10", "R:subif_ipv4_empty.xml"}},
        {"subif_ipv4_address_edit", {"--kind", "1", "R:subif_ipv4_address.xml"}},
        {"subif_ipv6_foreign_add", {"--kind", "1", "R:subif_ipv6_foreign.xml"}},
        {"subif_ipv6_foreign_get", {"--kind", "10", "R:subif_ipv6_foreign.xml"}},
        {"rvlan_ipv6_delete", {"--kind", "1", "R:rvlan_ipv6_delete.xml"}},
        {"rvlan_ipv4_config_delete_children", {"--kind", "1", "R:rvlan_ipv4_config_delete_children.xml", "--debug", "3"}},
        // The interfaces tree through the library's own root.
        {"interfaces_get", {"--kind", "10", "--bind-ov", kInterfacesRoot, "R:interfaces_empty.xml"}},
        {"interfaces_get_config", {"--kind", "0", "--bind-ov", kInterfacesRoot, "R:interfaces_empty.xml"}},
        {"interfaces_delete_subtree", {"--kind", "1", "--bind-ov", kInterfacesRoot, "R:interfaces_delete_subtree.xml"}},
        {"interfaces_entry_no_key", {"--kind", "1", "--bind-ov", kInterfacesRoot, "R:interfaces_entry_no_key.xml",
                                     "--debug", "0"}},
        {"interfaces_holdtime_state_edit", {"--kind", "1", "--bind-ov", kInterfacesRoot, "R:interfaces_holdtime_state.xml"}},
        {"interfaces_holdtime_state_get_config",
         {"--kind", "0", "--bind-ov", kInterfacesRoot, "R:interfaces_holdtime_state.xml"}},
        // Native configuration, tunnel state and address state to OpenConfig.
        {"interface_cfg_reply",
         {"--kind", "0", "R:tunnel_empty.xml", "--bind-vo", kIfmgrRoot, "--reply", "R:reply_interface_cfg.xml",
          "--debug", "3"}},
        {"interface_cfg_reply_state_only",
         {"--kind", "0", "R:tunnel_empty.xml", "--bind-vo", kIfmgrRoot, "--reply", "R:reply_interface_cfg.xml",
          "--read-options", "1", "--data-type", "2"}},
        {"gre_empty_reply",
         {"--kind", "0", "R:tunnel_empty.xml", "--bind-vo", kIfmgrRoot, "--reply", "R:reply_gre_empty.xml"}},
        // An empty GRE container and an empty IPv4 container still stand for their OpenConfig
        // containers on a state-only read.
        {"gre_empty_reply_state_only",
         {"--kind", "0", "R:tunnel_empty.xml", "--bind-vo", kIfmgrRoot, "--reply", "R:reply_gre_empty.xml",
          "--read-options", "1", "--data-type", "2"}},
        // Tags before namespaces (a foreign primary and MTU still map), the forwarding container passed
        // over, a deleted regular address read back carrying its delete; and on a state-only read only
        // the address entries and their keys.
        {"ip_cfg_reply_tags_first",
         {"--kind", "0", "R:tunnel_empty.xml", "--bind-vo", kIfmgrRoot, "--reply", "R:reply_ip_cfg_tags_first.xml"}},
        {"ip_cfg_reply_tags_first_state_only",
         {"--kind", "0", "R:tunnel_empty.xml", "--bind-vo", kIfmgrRoot, "--reply", "R:reply_ip_cfg_tags_first.xml",
          "--read-options", "1", "--data-type", "2"}},
        {"netmask_odd_reply",
         {"--kind", "0", "R:tunnel_empty.xml", "--bind-vo", kIfmgrRoot, "--reply", "R:reply_netmask_odd.xml"}},
        {"tunnel_oper_reply", {"--kind", "10", "R:tunnel_empty.xml", "--reply", "R:reply_tunnel_oper.xml", "--debug", "3"}},
        {"tunnel_oper_reply_get_config", {"--kind", "0", "R:tunnel_empty.xml", "--reply", "R:reply_tunnel_oper.xml"}},
        // A keyless tunnel entry, an IPv6 source and foreign nodes at three levels: walked past, status 0.
        {"tunnel_oper_reply_edges",
         {"--kind", "10", "R:tunnel_empty.xml", "--reply", "R:reply_tunnel_oper_edges.xml", "--debug", "0"}},
        // Nothing mapped: a mode-only tunnel, a source by interface name, an MTU entry, another GRE
        // node, the forwarding container, a keyless entry; and the global container.
        {"interface_cfg_reply_unmapped",
         {"--kind", "0", "R:tunnel_empty.xml", "--bind-vo", kIfmgrRoot, "--reply", "R:reply_interface_cfg_unmapped.xml",
          "--debug", "0"}},
        {"global_interface_cfg_reply",
         {"--kind", "0", "R:tunnel_empty.xml", "--bind-vo",
          "ymap_vo_octunnel_zorvanekelvoveskifmgrcfg_lvla_globalinterfaceconfiguration", "--reply",
          "R:reply_global_interface_cfg.xml"}},
        {"ipv4_oper_reply",
         {"--kind", "10", "R:ipv4_state_get.xml", "--bind-vo",
          "ymap_vo_octunnel_zorvanekelvoveskipv4maoper_augment_lvla_ipv4_network", "--reply", "R:reply_ipv4_oper.xml"}},
        {"ipv6_oper_reply",
         {"--kind", "10", "R:ipv6_state_status_get.xml", "--bind-vo",
          "ymap_vo_octunnel_zorvanekelvoveskipv6maoper_lvla_ipv6network", "--reply", "R:reply_ipv6_oper.xml"}},
        {"ipv4_oper_reply_two_vrfs",
         {"--kind", "10", "R:ipv4_state_get.xml", "--bind-vo",
          "ymap_vo_octunnel_zorvanekelvoveskipv4maoper_augment_lvla_ipv4_network", "--reply",
          "R:reply_ipv4_oper_two_vrfs.xml", "--debug", "0"}},
        // An address without a state, a keyless address and a state text OpenConfig lacks (copied).
        {"ipv6_oper_reply_edges",
         {"--kind", "10", "R:ipv6_state_status_get.xml", "--bind-vo",
          "ymap_vo_octunnel_zorvanekelvoveskipv6maoper_lvla_ipv6network", "--reply", "R:reply_ipv6_oper_edges.xml",
          "--debug", "0"}},
        {"ipv6_oper_reply_get_config",
         {"--kind", "0", "R:ipv6_get.xml", "--bind-vo", "ymap_vo_octunnel_zorvanekelvoveskipv6maoper_lvla_ipv6network",
          "--reply", "R:reply_ipv6_oper.xml"}},
    };
    return c;
}




TEST(TovaskGolden, CasesMatchGoldenFiles)
{
    tessa_test::TempRoot root;
    kPlug.check_all(cases());
}

// The one registration record, with the interfaces stand-in's root.
TEST(TovaskGolden, Registration)
{
    tessa_test::TempRoot root;
    int status = 0;
    std::string out = run({"--kind", "1", "R:tunnel_v4_merge.xml"}, false, &status);
    EXPECT_EQ(status, 0) << out;
    check_golden("registration", out);
}

// A native namespace too long for its field leaves the registration empty:
// it names no walker, so no request reaches the library through it, where an
// empty namespace would match native trees of any namespace.
TEST(TovaskGolden, RegistrationThatCannotHoldItsNamespaceRegistersNothing)
{
    tessa_test::TempRoot root;
    std::filesystem::create_directories(root.host("/etc"));
    std::ofstream(root.host("/etc/platform.conf"))
        << "yfw.native_ns_base = urn:example:yang:a-namespace-base-too-long-for-the-field:\n";
    int status = 0;
    std::string out = run({"--kind", "1", "R:tunnel_v4_merge.xml"}, false, &status);
    EXPECT_EQ(status, 1) << out;
    check_golden("registration_namespace_too_long", out);
}

// On router type 13 an IPv6 endpoint is refused on every request kind;
// IPv4 endpoints still map.
TEST(TovaskGolden, Ipv6RefusedOnRouterType13)
{
    tessa_test::TempRoot root;
    std::filesystem::create_directories(root.host("/etc"));
    std::ofstream(root.host("/etc/platform.conf")) << "platform.router_type = 13\n";
    int status = 0;
    check_golden("router13_v6_merge", run({"--kind", "1", "R:tunnel_v6_merge.xml", "--debug", "0"}, true, &status));
    EXPECT_EQ(status, 1);
    check_golden("router13_v4_merge", run({"--kind", "1", "R:tunnel_v4_merge.xml"}, true, &status));
    EXPECT_EQ(status, 0);
    // A read that filters on an IPv6 endpoint is refused too.
    check_golden("router13_v6_filter_get", run({"--kind", "0", "R:tunnel_dst_v6_filter_get.xml", "--debug", "0"}, true, &status));
    EXPECT_EQ(status, 1);
}

// Every OpenConfig tunnel leaf without a native counterpart is refused with
// its tag as error node: configuration leaves on edits and reads, state
// leaves on gets.
TEST(TovaskGolden, UnsupportedLeavesAreRefusedByName)
{
    tessa_test::TempRoot root;
    const std::string v4 = "ipv4/", v6 = "ipv6/";
    const std::vector<std::string> counters = {"in-pkts", "in-octets", "in-error-pkts", "in-forwarded-pkts",
                                               "in-forwarded-octets", "in-discarded-pkts", "out-pkts", "out-octets",
                                               "out-error-pkts", "out-forwarded-pkts", "out-forwarded-octets",
                                               "out-discarded-pkts"};
    // Paths below the tunnel; list entries carry their key where an entry is needed.
    std::vector<std::string> config = {
        "ipv4/proxy-arp/config/mode", "ipv4/unnumbered/config/enabled", "ipv4/unnumbered/interface-ref/config/interface",
        "ipv4/unnumbered/interface-ref/config/subinterface", "ipv4/config/enabled", "ipv4/config/mtu",
        "ipv4/config/dhcp-client", "ipv6/router-advertisement/config/interval",
        "ipv6/router-advertisement/config/lifetime", "ipv6/router-advertisement/config/suppress",
        "ipv6/unnumbered/config/enabled", "ipv6/unnumbered/interface-ref/config/interface",
        "ipv6/unnumbered/interface-ref/config/subinterface", "ipv6/config/dup-addr-detect-transmits",
        "ipv6/config/dhcp-client"};
    std::vector<std::string> state = {
        "ipv4/proxy-arp/state/mode", "ipv4/unnumbered/state/enabled", "ipv4/unnumbered/interface-ref/state/interface",
        "ipv4/unnumbered/interface-ref/state/subinterface", "ipv4/state/enabled", "ipv4/state/mtu",
        "ipv4/state/dhcp-client", "ipv6/router-advertisement/state/interval",
        "ipv6/router-advertisement/state/lifetime", "ipv6/router-advertisement/state/suppress",
        "ipv6/unnumbered/state/enabled", "ipv6/unnumbered/interface-ref/state/interface",
        "ipv6/unnumbered/interface-ref/state/subinterface", "ipv6/state/dup-addr-detect-transmits",
        "ipv6/state/dhcp-client"};
    for (const std::string &c : counters) {
        state.push_back(v4 + "state/counters/" + c);
        state.push_back(v6 + "state/counters/" + c);
    }
    // Leaves inside list entries: the entry and its key come first.
    const std::vector<std::pair<std::string, std::string>> in_entries = {
        {"ipv4/addresses/address", "state/origin"}, {"ipv6/addresses/address", "state/origin"},
        {"ipv4/neighbors/neighbor", "state/ip"},    {"ipv4/neighbors/neighbor", "state/link-layer-address"},
        {"ipv4/neighbors/neighbor", "state/origin"}, {"ipv6/neighbors/neighbor", "state/ip"},
        {"ipv6/neighbors/neighbor", "state/link-layer-address"}, {"ipv6/neighbors/neighbor", "state/origin"},
        {"ipv6/neighbors/neighbor", "state/is-router"}, {"ipv6/neighbors/neighbor", "state/neighbor-state"},
    };
    struct Ask {
        std::string xml, tag, kind;
    };
    std::vector<Ask> asks;
    auto wrap = [](const std::string &path, const std::string &leaf_xml) {
        std::string open, close;
        size_t at = 0;
        for (size_t next; (next = path.find('/', at)) != std::string::npos; at = next + 1) {
            std::string c = path.substr(at, next - at);
            open += "<" + c + ">";
            close = "</" + c + ">" + close;
        }
        return open + leaf_xml + close;
    };
    auto leaf_of = [](const std::string &path) { return path.substr(path.rfind('/') + 1); };
    for (const std::string &p : config) {
        asks.push_back({wrap(p, "<" + leaf_of(p) + ">1</" + leaf_of(p) + ">"), leaf_of(p), "1"});
        asks.push_back({wrap(p, "<" + leaf_of(p) + "/>"), leaf_of(p), "0"});
    }
    for (const std::string &p : state)
        asks.push_back({wrap(p, "<" + leaf_of(p) + "/>"), leaf_of(p), "10"});
    for (const auto &[entry, leaf] : in_entries) {
        // A neighbour named by its key is refused at the key: its leaves are
        // read from entries given without one.
        std::string ip = entry.rfind("ipv4", 0) == 0 ? "10.0.0.9" : "2001:db8::9";
        std::string key = entry.find("neighbor") != std::string::npos ? "" : "<ip>" + ip + "</ip>";
        std::string inner = key + wrap(leaf, "<" + leaf_of(leaf) + "/>");
        asks.push_back({wrap(entry, "<" + leaf_of(entry) + ">" + inner + "</" + leaf_of(entry) + ">"), leaf_of(leaf),
                        "10"});
    }
    // The neighbour key itself is refused at the key.
    asks.push_back({"<ipv6><neighbors><neighbor><ip>2001:db8::9</ip></neighbor></neighbors></ipv6>", "ip", "1"});
    EXPECT_EQ(asks.size(), 30u + 39u + 10u + 1u);
    std::vector<std::string> files;
    for (const Ask &a : asks) {
        files.push_back(root.path() + "/ask" + std::to_string(files.size()) + ".xml");
        std::ofstream(files.back()) << "<interfaces xmlns=\"http://openconfig.net/yang/interfaces\"><interface><name>"
                                       "tunnel-ip5</name><tunnel xmlns=\"http://openconfig.net/yang/interfaces/tunnel\">"
                                    << a.xml << "</tunnel></interface></interfaces>";
    }
    std::vector<std::vector<std::string>> calls;
    for (size_t i = 0; i < asks.size(); i++)
        calls.push_back({"--kind", asks[i].kind, "--request", files[i]});
    std::vector<int> status;
    std::vector<std::string> outs = kPlug.run_all(calls, true, &status);
    for (size_t i = 0; i < asks.size(); i++) {
        EXPECT_EQ(status[i], 1) << asks[i].xml;
        EXPECT_NE(outs[i].find("status: 0xaaf2ee00"), std::string::npos) << asks[i].xml << "\n" << outs[i];
        EXPECT_NE(outs[i].find("error-node: " + asks[i].tag + "\n"), std::string::npos) << asks[i].xml << "\n" << outs[i];
    }
}

// Every leaf of the OpenConfig interfaces tree itself, through the
// library's own interfaces root: refused with its tag as error node.
TEST(TovaskGolden, InterfacesLeavesAreRefusedByName)
{
    tessa_test::TempRoot root;
    const std::vector<std::string> counters = {
        "in-octets",  "in-pkts",          "in-unicast-pkts",  "in-broadcast-pkts",  "in-multicast-pkts",
        "in-discards", "in-errors",       "in-unknown-protos", "in-fcs-errors",     "out-octets",
        "out-pkts",   "out-unicast-pkts", "out-broadcast-pkts", "out-multicast-pkts", "out-discards",
        "out-errors", "carrier-transitions", "last-clear"};
    struct Ask {
        std::string body, tag, kind;
    };
    std::vector<Ask> asks;
    // Configuration leaves come before the entry's key, so they are reached
    // first; their values agree with the key's, so the key's leafref holds.
    auto entry = [](const std::string &inner, const std::string &key) {
        return "<interface>" + inner + key + "</interface>";
    };
    const std::string name = "<name>eth0</name>";
    for (const char *l : {"name", "type", "mtu", "loopback-mode", "description", "enabled"})
        asks.push_back({entry(std::string("<config><") + l + ">eth0</" + l + "></config>", name), l, "1"});
    for (const char *l : {"name", "type", "mtu", "loopback-mode", "description", "enabled", "ifindex", "admin-status",
                          "oper-status", "last-change", "logical"})
        asks.push_back({entry(std::string("<state><") + l + "/></state>", ""), l, "10"});
    for (const std::string &c : counters)
        asks.push_back({entry("<state><counters><" + c + "/></counters></state>", ""), c, "10"});
    for (const char *l : {"up", "down"}) {
        asks.push_back({entry(std::string("<hold-time><config><") + l + ">1</" + l + "></config></hold-time>", name), l,
                        "1"});
        asks.push_back({entry(std::string("<hold-time><state><") + l + "/></state></hold-time>", ""), l, "10"});
    }
    auto sub = [](const std::string &inner) {
        return "<interface><subinterfaces><subinterface>" + inner + "</subinterface></subinterfaces><name>eth0</name>"
               "</interface>";
    };
    for (const char *l : {"index", "description", "enabled"})
        asks.push_back({sub(std::string("<config><") + l + ">0</" + l + "></config><index>0</index>"), l, "1"});
    for (const char *l : {"index", "description", "enabled", "name", "ifindex", "admin-status", "oper-status",
                          "last-change", "logical"})
        asks.push_back({sub(std::string("<state><") + l + "/></state>"), l, "10"});
    for (const std::string &c : counters)
        asks.push_back({sub("<state><counters><" + c + "/></counters></state>"), c, "10"});
    asks.push_back({entry(name, ""), "name", "1"});
    asks.push_back({sub("<index>0</index>"), "index", "1"});
    EXPECT_EQ(asks.size(), 6u + 11u + 18u + 4u + 3u + 9u + 18u + 2u);
    std::vector<std::string> files;
    for (const Ask &a : asks) {
        files.push_back(root.path() + "/if" + std::to_string(files.size()) + ".xml");
        std::ofstream(files.back()) << "<interfaces xmlns=\"http://openconfig.net/yang/interfaces\">" << a.body
                                    << "</interfaces>";
    }
    std::vector<std::vector<std::string>> calls;
    for (size_t i = 0; i < files.size(); i++)
        calls.push_back({"--kind", asks[i].kind, "--bind-ov", kInterfacesRoot, "--request", files[i]});
    std::vector<int> status;
    std::vector<std::string> outs = kPlug.run_all(calls, true, &status);
    for (size_t i = 0; i < files.size(); i++) {
        EXPECT_EQ(status[i], 1) << asks[i].body;
        EXPECT_NE(outs[i].find("status: 0xaaf2ee00"), std::string::npos) << asks[i].body << "\n" << outs[i];
        EXPECT_NE(outs[i].find("error-node: " + asks[i].tag + "\n"), std::string::npos) << asks[i].body << "\n" << outs[i];
        EXPECT_EQ(outs[i].find("warning: walk left"), std::string::npos) << asks[i].body;
    }
}

// Every leaf of the IP address model, under a subinterface and under the
// routed VLAN, is refused with its tag as error node: configuration leaves
// on edits, state leaves on gets; list leaves inside an entry given without
// its key (a read), keys on edits.
TEST(TovaskGolden, IpModelLeavesAreRefusedByName)
{
    tessa_test::TempRoot root;
    const std::vector<std::string> counters = {"in-pkts", "in-octets", "in-error-pkts", "in-forwarded-pkts",
                                               "in-forwarded-octets", "in-discarded-pkts", "out-pkts", "out-octets",
                                               "out-error-pkts", "out-forwarded-pkts", "out-forwarded-octets",
                                               "out-discarded-pkts"};
    struct Ask {
        std::string body, tag, kind;
    };
    auto wrap = [](const std::string &path, const std::string &inner) {
        std::string open, close;
        size_t at = 0;
        for (size_t next; (next = path.find('/', at)) != std::string::npos; at = next + 1) {
            std::string c = path.substr(at, next - at);
            open += "<" + c + ">";
            close = "</" + c + ">" + close;
        }
        std::string last = path.substr(at);
        return open + "<" + last + ">" + inner + "</" + last + ">" + close;
    };
    std::vector<Ask> asks;
    for (const std::string fam : {"ipv4", "ipv6"}) {
        const bool v6 = fam == "ipv6";
        std::vector<std::string> vrrp = {"virtual-router-id", "priority", "virtual-address"};
        if (v6)
            vrrp.push_back("virtual-link-local");
        for (const char *l : {"preempt", "preempt-delay", "accept-mode", "advertisement-interval"})
            vrrp.push_back(l);
        std::vector<std::pair<std::string, std::string>> config = {
            {"unnumbered/config", "enabled"}, {"unnumbered/interface-ref/config", "interface"},
            {"unnumbered/interface-ref/config", "subinterface"}, {"config", "enabled"}, {"config", "mtu"},
            {"config", "dhcp-client"}};
        std::vector<std::pair<std::string, std::string>> state = {
            {"unnumbered/state", "enabled"}, {"unnumbered/interface-ref/state", "interface"},
            {"unnumbered/interface-ref/state", "subinterface"}, {"state", "enabled"}, {"state", "mtu"},
            {"state", "dhcp-client"}};
        if (v6) {
            config.push_back({"config", "dup-addr-detect-transmits"});
            state.push_back({"state", "dup-addr-detect-transmits"});
            for (const char *l : {"interval", "lifetime", "suppress"}) {
                config.push_back({"router-advertisement/config", l});
                state.push_back({"router-advertisement/state", l});
            }
        } else {
            config.push_back({"proxy-arp/config", "mode"});
            state.push_back({"proxy-arp/state", "mode"});
        }
        for (const std::string &c : counters)
            state.push_back({"state/counters", c});
        // Leaves inside list entries, read from entries given without their key.
        const std::string addr = "addresses/address", group = "addresses/address/vrrp/vrrp-group";
        std::vector<std::pair<std::string, std::string>> listed = {
            {addr + "/config", "ip"}, {addr + "/config", "prefix-length"}, {addr + "/state", "ip"},
            {addr + "/state", "prefix-length"}, {addr + "/state", "origin"}, {"neighbors/neighbor/config", "ip"},
            {"neighbors/neighbor/config", "link-layer-address"}, {"neighbors/neighbor/state", "ip"},
            {"neighbors/neighbor/state", "link-layer-address"}, {"neighbors/neighbor/state", "origin"},
            {group + "/interface-tracking/config", "track-interface"},
            {group + "/interface-tracking/config", "priority-decrement"},
            {group + "/interface-tracking/state", "track-interface"},
            {group + "/interface-tracking/state", "priority-decrement"}, {group + "/state", "current-priority"}};
        if (v6) {
            listed.push_back({addr + "/state", "status"});
            listed.push_back({"neighbors/neighbor/state", "is-router"});
            listed.push_back({"neighbors/neighbor/state", "neighbor-state"});
        }
        for (const std::string &l : vrrp) {
            listed.push_back({group + "/config", l});
            listed.push_back({group + "/state", l});
        }
        for (const auto &[parent, leaf] : config)
            asks.push_back({wrap(fam + "/" + parent + "/" + leaf, "1"), leaf, "1"});
        for (const auto &[parent, leaf] : state)
            asks.push_back({wrap(fam + "/" + parent + "/" + leaf, ""), leaf, "10"});
        for (const auto &[parent, leaf] : listed)
            asks.push_back({wrap(fam + "/" + parent + "/" + leaf, ""), leaf, "10"});
        // The list keys themselves, on edits.
        asks.push_back({wrap(fam + "/addresses/address/ip", v6 ? "2001:db8::1" : "10.0.0.1"), "ip", "1"});
        asks.push_back({wrap(fam + "/neighbors/neighbor/ip", v6 ? "2001:db8::1" : "10.0.0.1"), "ip", "1"});
        asks.push_back({wrap(fam + "/addresses/address/vrrp/vrrp-group/virtual-router-id", ""), "virtual-router-id",
                        "10"});
    }
    // The 127 leaves under each of the two augmented nodes.
    ASSERT_EQ(asks.size(), 127u);
    std::vector<std::string> files;
    for (int where = 0; where < 2; where++)
        for (const Ask &a : asks) {
            files.push_back(root.path() + "/ip" + std::to_string(files.size()) + ".xml");
            std::string body = a.body;
            body.insert(body.find('>'), " xmlns=\"http://openconfig.net/yang/interfaces/ip\"");
            std::ofstream(files.back())
                << "<interfaces xmlns=\"http://openconfig.net/yang/interfaces\"><interface><name>eth0</name>"
                << (where == 0 ? "<subinterfaces><subinterface><index>0</index>" + body +
                                     "</subinterface></subinterfaces>"
                               : "<routed-vlan xmlns=\"http://openconfig.net/yang/vlan\">" + body + "</routed-vlan>")
                << "</interface></interfaces>";
        }
    std::vector<std::vector<std::string>> calls;
    for (size_t i = 0; i < files.size(); i++)
        calls.push_back({"--kind", asks[i % asks.size()].kind, "--request", files[i]});
    std::vector<int> status;
    std::vector<std::string> outs = kPlug.run_all(calls, true, &status);
    for (size_t i = 0; i < files.size(); i++) {
        const Ask &a = asks[i % asks.size()];
        EXPECT_EQ(status[i], 1) << a.body;
        EXPECT_NE(outs[i].find("status: 0xaaf2ee00"), std::string::npos) << a.body << "\n" << outs[i];
        EXPECT_NE(outs[i].find("error-node: " + a.tag + "\n"), std::string::npos) << a.body << "\n" << outs[i];
        EXPECT_EQ(outs[i].find("warning: walk left"), std::string::npos) << a.body;
    }
}

// A generated walker's case: the request below the interface (or, for the
// interfaces tree's own root, below /interfaces), its kind, the status and
// error node it ends with, the walkers it reaches in this order (others may
// come between), those it must not reach, and a text of its output.
enum class Where { kSubinterface, kRoutedVlan, kInterfaces };
struct Walk {
    const char *what;
    Where where;
    std::string body;
    const char *kind, *status, *node;
    std::string walks, absent;
    const char *text;
};

// "p" joined before each of the names.
std::string each(const std::string &p, const std::string &names)
{
    std::istringstream in(names);
    std::string out, n;
    while (in >> n)
        out += p + n + " ";
    return out;
}

// Runs every case and checks it against the walkers entered, read off the
// trace buffer in call order; prefix is the walkers' common name prefix.
void check_walks(const tessa_test::TempRoot &root, const std::string &prefix, const std::vector<Walk> &walks)
{
    std::vector<std::vector<std::string>> calls;
    for (size_t i = 0; i < walks.size(); i++) {
        const Walk &w = walks[i];
        std::string file = root.path() + "/walk" + std::to_string(i) + ".xml", below;
        if (w.where == Where::kRoutedVlan)
            below = "<interface><name>eth0</name><routed-vlan xmlns=\"http://openconfig.net/yang/vlan\">" + w.body +
                    "</routed-vlan></interface>";
        else if (w.where == Where::kSubinterface)
            below = "<interface><name>eth0</name><subinterfaces><subinterface><index>0</index>" + w.body +
                    "</subinterface></subinterfaces></interface>";
        else
            below = w.body;
        std::ofstream(file) << "<interfaces xmlns=\"http://openconfig.net/yang/interfaces\" "
                               "xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\">"
                            << below << "</interfaces>";
        // A trace buffer of its own per call: the calls share one root.
        std::vector<std::string> args = {"--kind", w.kind, "--request", file, "--debug", "0", "--show-request-after",
                                         "--trace", "walk" + std::to_string(i), "--dump-trace"};
        if (w.where == Where::kInterfaces)
            args.insert(args.end(), {"--bind-ov", kInterfacesRoot});
        calls.push_back(args);
    }
    std::vector<int> status;
    std::vector<std::string> outs = kPlug.run_all(calls, true, &status);
    for (size_t i = 0; i < walks.size(); i++) {
        const Walk &w = walks[i];
        const std::string &out = outs[i];
        // The walkers entered, in order: "#<n>: TRC: <name>:<line> ...,Start".
        std::vector<std::string> entered;
        std::istringstream lines(out.substr(std::min(out.find("\ntrace:\n"), out.size())));
        for (std::string l; std::getline(lines, l);) {
            size_t at = l.find(": TRC: " + prefix), colon;
            if (at == std::string::npos || l.find(",Start") == std::string::npos)
                continue;
            at += 7 + prefix.size();
            if ((colon = l.find(':', at)) == std::string::npos)
                continue;
            std::string n = l.substr(at, colon - at);
            if (n.rfind("cont_", 0) && n.rfind("leaf_", 0) && n.rfind("list_", 0) && n.rfind("duck_", 0))
                entered.push_back(n);
        }
        EXPECT_NE(out.find(std::string("status: ") + w.status), std::string::npos) << w.what << "\n" << out;
        if (*w.node) {
            EXPECT_NE(out.find(std::string("error-node: ") + w.node + "\n"), std::string::npos) << w.what << "\n" << out;
        }
        if (*w.text) {
            EXPECT_NE(out.find(w.text), std::string::npos) << w.what << "\n" << out;
        }
        std::istringstream want(w.walks);
        size_t at = 0;
        for (std::string n; want >> n;) {
            auto it = std::find(entered.begin() + (long)at, entered.end(), n);
            EXPECT_TRUE(it != entered.end()) << w.what << ": " << n << " not entered in order";
            at = it == entered.end() ? at : (size_t)(it - entered.begin()) + 1;
        }
        std::istringstream never(w.absent);
        for (std::string n; never >> n;)
            EXPECT_TRUE(std::find(entered.begin(), entered.end(), n) == entered.end()) << w.what << ": " << n << " entered";
    }
}

// The walkers of the IP address model under subinterfaces and routed VLANs,
// one row per case their templates and tables list.
TEST(TovaskGolden, IpModelWalksFollowTheirTables)
{
    tessa_test::TempRoot root;
    const std::string ip = " xmlns=\"http://openconfig.net/yang/interfaces/ip\"";
    auto v4 = [&](const std::string &b) { return "<ipv4" + ip + ">" + b + "</ipv4>"; };
    auto v6 = [&](const std::string &b) { return "<ipv6" + ip + ">" + b + "</ipv6>"; };
    const std::string counters =
        "inpkts inoctets inerrorpkts inforwardedpkts inforwardedoctets indiscardedpkts outpkts outoctets outerrorpkts "
        "outforwardedpkts outforwardedoctets outdiscardedpkts";
    const Where S = Where::kSubinterface, R = Where::kRoutedVlan;
    // Dispatch order of a VRRP group's config and state leaves.
    const std::string vrrp4 = "virtualrouterid virtualaddress priority preempt preemptdelay acceptmode "
                              "advertisementinterval";
    const std::string key4 = "<ip>10.0.0.1</ip>", vrid = "<virtual-router-id>1</virtual-router-id>";
    const std::vector<Walk> walks = {
        // Containers: default walks, the delete swap's walkers, refusals.
        {"config without children, get", S, v4("<config/>"), "10", "0x00000000", "",
         "lvla_ipv4_config lvlb_ipv4_config_enabled lvla_ipv4_config_mtu lvla_ipv4_config_dhcpclient "
         "lvla_ipv4_config_parse_augments",
         "", ""},
        {"config deleted without children", S, v4("<config nc:operation=\"delete\"/>"), "1", "0x00000000", "",
         "lvla_ipv4_config lvlb_ipv4_config_enabled lvla_ipv4_config_mtu lvla_ipv4_config_dhcpclient "
         "lvla_ipv4_config_parse_augments",
         "", ""},
        {"addresses deleted with an entry", S,
         v4("<addresses nc:operation=\"delete\"><address>" + key4 + "</address></addresses>"), "1", "0xaaf2a000", "-",
         "lvla_ipv4_addresses", "lvla_ipv4_addresses_address", "Delete request with subtree present"},
        {"unnumbered without children, get-config", S, v4("<unnumbered/>"), "0", "0x00000000", "",
         "lvla_ipv4_unnumbered_config lvla_ipv4_unnumbered_interfaceref lvla_ipv4_unnumbered_parse_augments",
         "lvla_ipv4_unnumbered_state lvla_ipv4_interfaceref_state", ""},
        {"unnumbered without children, get: state after interface-ref", S, v4("<unnumbered/>"), "10",
         "0x00000000", "",
         "lvla_ipv4_unnumbered_config lvla_ipv4_unnumbered_interfaceref lvla_ipv4_interfaceref_state "
         "lvla_ipv4_unnumbered_state lvla_ipv4_unnumbered_parse_augments",
         "", ""},
        {"state without children, get", S, v4("<state/>"), "10", "0x00000000", "",
         "lvlb_ipv4_state_enabled lvla_ipv4_state_mtu lvla_ipv4_state_dhcpclient lvla_ipv4_state_counters " +
             each("lvla_ipv4_counters_", counters) + "lvla_ipv4_state_counters_parse_augments lvla_ipv4_state_parse_augments",
         "", ""},
        {"IPv4 address state passes status over", S, v4("<addresses><address><state><status/></state></address></addresses>"),
         "10", "0x00000000", "", "lvla_ipv4_address_state", "", "Unsupported tag is specified in the request."},
        {"IPv6 address state walks status", S, v6("<addresses><address><state><status/></state></address></addresses>"),
         "10", "0xaaf2ee00", "status", "lvla_ipv6_address_state lvla_ipv6_state_status", "", ""},
        {"proxy-arp state in an edit", S, v4("<proxy-arp><state/></proxy-arp>"), "1", "0xaaf2ee00", "state",
         "lvla_ipv4_proxyarp", "lvla_ipv4_proxyarp_state", "Unsupported tag is specified in the request."},
        {"proxy-arp state in a get-config", S, v4("<proxy-arp><state/></proxy-arp>"), "0", "0x00000000", "",
         "lvla_ipv4_proxyarp", "lvla_ipv4_proxyarp_state", "Unsupported tag is specified in the request."},
        {"router-advertisement state in an edit", S, v6("<router-advertisement><state/></router-advertisement>"),
         "1", "0xaaf2ee00", "state", "lvla_ipv6_routeradvertisement", "lvla_ipv6_routeradvertisement_state", ""},
        {"router-advertisement state without children, get", S,
         v6("<router-advertisement><state/></router-advertisement>"), "10", "0x00000000", "",
         "lvla_ipv6_routeradvertisement_state lvla_ipv6_state_interval lvla_ipv6_state_lifetime "
         "lvla_ipv6_state_suppress lvla_ipv6_routeradvertisement_state_parse_augments",
         "", ""},
        {"interface-ref state in an edit", S, v4("<unnumbered><interface-ref><state/></interface-ref></unnumbered>"),
         "1", "0xaaf2ee00", "state", "lvla_ipv4_unnumbered_interfaceref", "lvla_ipv4_interfaceref_state", ""},
        {"unnumbered config deleted with a leaf", S,
         v4("<unnumbered><config nc:operation=\"delete\"><enabled/></config></unnumbered>"), "1", "0xaaf2a000", "-",
         "lvla_ipv4_unnumbered_config", "lvla_ipv4_config_enabled", "Delete request with subtree present"},
        {"interface-ref deleted without children", S,
         v4("<unnumbered><interface-ref nc:operation=\"delete\"/></unnumbered>"), "1", "0x00000000", "",
         "lvla_ipv4_interfaceref_config lvla_ipv4_unnumbered_interfaceref_parse_augments",
         "lvla_ipv4_interfaceref_state", ""},
        {"counter without a value", S, v4("<state><counters><in-pkts/></counters></state>"), "10", "0xaaf2ee00",
         "in-pkts", "lvla_ipv4_state_counters lvla_ipv4_counters_inpkts", "lvla_ipv4_counters_inoctets", ""},
        {"counter with a value walks all counters", S, v4("<state><counters><in-pkts>5</in-pkts></counters></state>"),
         "10", "0xaaf2ee00", "counters",
         "lvla_ipv4_counters_inpkts " + each("lvla_ipv4_counters_", counters) + "lvla_ipv4_state_counters_parse_augments",
         "", ""},
        {"unknown counter tag is passed over", S, v4("<state><counters><bogus/><in-pkts/></counters></state>"),
         "10", "0xaaf2ee00", "in-pkts", "lvla_ipv4_counters_inpkts", "",
         "Unsupported tag is specified in the request."},
        {"vrrp-group config names virtual-link-local in an edit", S,
         v6("<addresses><address><vrrp><vrrp-group><config><virtual-link-local/></config>" + vrid +
            "</vrrp-group></vrrp><ip>2001:db8::1</ip></address></addresses>"),
         "1", "0xaaf2ee00", "virtual-link-local", "lvla_ipv6_vrrpgroup_config lvla_ipv6_config_virtuallinklocal",
         "lvla_ipv6_config_priority", ""},
        {"vrrp-group config names current-priority in an edit", S,
         v6("<addresses><address><vrrp><vrrp-group><config><current-priority/></config>" + vrid +
            "</vrrp-group></vrrp><ip>2001:db8::1</ip></address></addresses>"),
         "1", "0xaaf2ee00", "current-priority", "lvla_ipv6_vrrpgroup_config", "lvla_ipv6_config_priority",
         "Unsupported tag is specified in the request."},
        // List entries: key checks, childless walks, key fill.
        {"address with two keys", S, v4("<addresses><address>" + key4 + "<ip>10.0.0.2</ip></address></addresses>"),
         "15", "0xaaf2f000", "ip", "lvla_ipv4_addresses_address", "lvla_ipv4_address_ip", "List key node error."},
        {"address key fails its leafref", S,
         v4("<addresses><address>" + key4 + "<config><ip>10.0.0.2</ip></config></address></addresses>"), "1",
         "0xaaf2f000", "-", "lvla_ipv4_addresses_address", "lvla_ipv4_address_ip lvla_ipv4_address_config",
         "leafref value check fail"},
        {"address key passes its leafref", S,
         v4("<addresses><address>" + key4 + "<config><ip>10.0.0.1</ip></config></address></addresses>"), "1",
         "0xaaf2ee00", "ip", "lvla_ipv4_addresses_address lvla_ipv4_address_ip", "lvla_ipv4_address_config", ""},
        {"address without children, edit", S, v4("<addresses><address/></addresses>"), "1", "0xaaf29e00", "-",
         "lvla_ipv4_addresses_address", "lvla_ipv4_address_ip", "No keys specified with a list node."},
        {"address without children, get-config", S, v4("<addresses><address/></addresses>"), "0", "0x00000000", "",
         "lvla_ipv4_address_ip lvla_ipv4_address_config lvla_ipv4_address_vrrp lvla_ipv4_addresses_address_parse_augments",
         "lvla_ipv4_address_state", "No keys specified with a list node."},
        {"address without children, get: state after vrrp", S, v4("<addresses><address/></addresses>"), "10",
         "0x00000000", "",
         "lvla_ipv4_address_ip lvla_ipv4_address_config lvla_ipv4_address_vrrp lvla_ipv4_address_state "
         "lvla_ipv4_addresses_address_parse_augments",
         "", ""},
        {"IPv6 address without children, get: state after vrrp", S, v6("<addresses><address/></addresses>"), "10",
         "0x00000000", "",
         "lvla_ipv6_address_ip lvla_ipv6_address_config lvla_ipv6_address_vrrp lvla_ipv6_address_state "
         "lvla_ipv6_addresses_address_parse_augments",
         "", ""},
        {"address state then config, get-config", S, v4("<addresses><address><state/><config/></address></addresses>"),
         "0", "0x00000000", "", "lvla_ipv4_address_config", "lvla_ipv4_address_state", "            ip [key]\n"},
        {"address of another namespace's child, edit", S,
         v4("<addresses><address><x xmlns=\"urn:example:other\"/>" + key4 + "</address></addresses>"), "1",
         "0xaaf2f800", "x", "lvla_ipv4_addresses_address_parse_augments", "lvla_ipv4_address_ip", ""},
        {"vrrp-group without a key, edit", S,
         v4("<addresses><address><vrrp><vrrp-group><config/></vrrp-group></vrrp>" + key4 + "</address></addresses>"),
         "1", "0xaaf2f000", "virtual-router-id", "lvla_ipv4_vrrp_vrrpgroup", "lvla_ipv4_vrrpgroup_config",
         "List key node error."},
        {"vrrp-group names config only, get: key filled", S,
         v4("<addresses><address><vrrp><vrrp-group><config/></vrrp-group></vrrp></address></addresses>"), "10",
         "0x00000000", "", "lvla_ipv4_vrrpgroup_config", "", "                virtual-router-id [key]\n"},
        {"vrrp-group without children, get: state after interface-tracking", S,
         v4("<addresses><address><vrrp><vrrp-group/></vrrp></address></addresses>"), "10", "0x00000000", "",
         "lvla_ipv4_vrrpgroup_virtualrouterid lvla_ipv4_vrrpgroup_config lvla_ipv4_vrrpgroup_interfacetracking "
         "lvla_ipv4_vrrpgroup_state lvla_ipv4_vrrp_vrrpgroup_parse_augments",
         "", "No keys specified with a list node."},
        {"IPv6 vrrp-group without children, get-config", S,
         v6("<addresses><address><vrrp><vrrp-group/></vrrp></address></addresses>"), "0", "0x00000000", "",
         "lvla_ipv6_vrrpgroup_virtualrouterid lvla_ipv6_vrrpgroup_config lvla_ipv6_vrrpgroup_interfacetracking "
         "lvla_ipv6_vrrp_vrrpgroup_parse_augments",
         "lvla_ipv6_vrrpgroup_state", ""},
        {"vrrp-group config without children, get: the table's order", S,
         v4("<addresses><address><vrrp><vrrp-group><config/></vrrp-group></vrrp></address></addresses>"), "10",
         "0x00000000", "",
         each("lvla_ipv4_config_", vrrp4) + "lvla_ipv4_vrrpgroup_config_parse_augments", "", ""},
        {"vrrp-group state without children, get: the table's order", S,
         v4("<addresses><address><vrrp><vrrp-group><state/></vrrp-group></vrrp></address></addresses>"), "10",
         "0x00000000", "",
         each("lvla_ipv4_state_", vrrp4 + " currentpriority") + "lvla_ipv4_vrrpgroup_state_parse_augments", "", ""},
        {"IPv6 vrrp-group config without children, get: the table's order", S,
         v6("<addresses><address><vrrp><vrrp-group><config/></vrrp-group></vrrp></address></addresses>"), "10",
         "0x00000000", "",
         each("lvla_ipv6_config_", vrrp4 + " virtuallinklocal") + "lvla_ipv6_vrrpgroup_config_parse_augments", "", ""},
        {"IPv6 vrrp-group state without children, get: the table's order", S,
         v6("<addresses><address><vrrp><vrrp-group><state/></vrrp-group></vrrp></address></addresses>"), "10",
         "0x00000000", "",
         each("lvla_ipv6_state_", vrrp4 + " currentpriority virtuallinklocal") +
             "lvla_ipv6_vrrpgroup_state_parse_augments",
         "", ""},
        // Leaf forms: only a plain leaf with a value rolls its container up into a default walk.
        {"vrrp-group leaf-list with a value, get: no default walk", S,
         v4("<addresses><address><vrrp><vrrp-group><config><virtual-address>10.0.0.9</virtual-address></config>"
            "</vrrp-group></vrrp></address></addresses>"),
         "10", "0xaaf2ee00", "virtual-address", "lvla_ipv4_config_virtualaddress",
         "lvla_ipv4_config_priority lvla_ipv4_config_virtualrouterid", ""},
        {"vrrp-group leaf with a value, get: config walked whole", S,
         v4("<addresses><address><vrrp><vrrp-group><config><priority>5</priority></config></vrrp-group></vrrp>"
            "</address></addresses>"),
         "10", "0xaaf2ee00", "config",
         "lvla_ipv4_config_priority " + each("lvla_ipv4_config_", vrrp4) + "lvla_ipv4_vrrpgroup_config_parse_augments",
         "", ""},
        {"address key with a value, get: no default walk", S,
         v4("<addresses><address>" + key4 + "</address></addresses>"), "10", "0xaaf2ee00", "ip",
         "lvla_ipv4_address_ip", "lvla_ipv4_address_config", ""},
        {"interface-tracking state in a get-config", S,
         v4("<addresses><address><vrrp><vrrp-group><interface-tracking><state/></interface-tracking></vrrp-group>"
            "</vrrp></address></addresses>"),
         "0", "0x00000000", "", "lvla_ipv4_vrrpgroup_interfacetracking", "lvla_ipv4_interfacetracking_state", ""},
        {"interface-tracking state in a get", S,
         v4("<addresses><address><vrrp><vrrp-group><interface-tracking><state/></interface-tracking></vrrp-group>"
            "</vrrp></address></addresses>"),
         "10", "0x00000000", "", "lvla_ipv4_interfacetracking_state", "", ""},
        {"neighbor key carries a delete", S,
         v4("<neighbors><neighbor><ip nc:operation=\"delete\">10.0.0.1</ip></neighbor></neighbors>"), "1",
         "0xaaf2f200", "-", "lvla_ipv4_neighbors_neighbor", "lvla_ipv4_neighbor_ip",
         "The key node should not have delete operation."},
        {"neighbor named by its key, get", S, v4("<neighbors><neighbor>" + key4 + "</neighbor></neighbors>"), "10",
         "0xaaf2ee00", "ip", "lvla_ipv4_neighbor_ip", "lvla_ipv4_neighbor_config", ""},
        {"neighbors without children, get", S, v4("<neighbors/>"), "10", "0x00000000", "",
         "lvla_ipv4_neighbors_neighbor lvla_ipv4_neighbor_ip lvla_ipv4_neighbor_config lvla_ipv4_neighbor_state "
         "lvla_ipv4_neighbors_neighbor_parse_augments lvla_ipv4_neighbors_parse_augments",
         "", ""},
        {"neighbor config only, get-config: key filled", S,
         v4("<neighbors><neighbor><config/></neighbor></neighbors>"), "0", "0x00000000", "",
         "lvla_ipv4_neighbor_config", "", "            ip [key]\n"},
        {"IPv6 neighbor is-router with a value walks the state leaves", S,
         v6("<neighbors><neighbor><state><is-router>true</is-router></state></neighbor></neighbors>"), "10",
         "0xaaf2ee00", "state",
         "lvla_ipv6_state_isrouter lvlb_ipv6_state_ip lvla_ipv6_state_linklayeraddress lvlb_ipv6_state_origin "
         "lvla_ipv6_state_isrouter lvla_ipv6_state_neighborstate lvla_ipv6_neighbor_state_parse_augments",
         "", ""},
        {"IPv6 neighbor state ahead of its key, edit", S,
         v6("<neighbors><neighbor><state/><ip>2001:db8::1</ip></neighbor></neighbors>"), "1", "0xaaf2ee00", "state",
         "lvla_ipv6_neighbors_neighbor", "lvla_ipv6_neighbor_ip", ""},
        {"neighbor replaced: the key walked in the delete pass", S,
         v4("<neighbors><neighbor nc:operation=\"replace\">" + key4 + "<config/></neighbor></neighbors>"), "1",
         "0xaaf2ee00", "ip", "lvla_ipv4_neighbor_ip", "lvla_ipv4_neighbor_config", ""},
        // The routed-VLAN twins: their own paths and names.
        {"routed-VLAN address key fails its leafref", R,
         v4("<addresses><address>" + key4 + "<config><ip>10.0.0.2</ip></config></address></addresses>"), "1",
         "0xaaf2f000", "-", "lvlb_ipv4_addresses_address", "lvlb_ipv4_address_ip", "leafref value check fail"},
        {"routed-VLAN vrrp-group key fails its leafref", R,
         v4("<addresses><address><vrrp><vrrp-group>" + vrid +
            "<config><virtual-router-id>2</virtual-router-id></config></vrrp-group></vrrp>" + key4 +
            "</address></addresses>"),
         "8", "0xaaf2f000", "-", "lvlb_ipv4_vrrp_vrrpgroup", "lvlb_ipv4_vrrpgroup_virtualrouterid",
         "leafref value check fail"},
        {"routed-VLAN vrrp-group key passes its leafref", R,
         v4("<addresses><address><vrrp><vrrp-group>" + vrid + "<config>" + vrid + "</config></vrrp-group></vrrp>" +
            key4 + "</address></addresses>"),
         "8", "0xaaf2ee00", "virtual-router-id", "lvlb_ipv4_vrrp_vrrpgroup lvlb_ipv4_vrrpgroup_virtualrouterid", "",
         ""},
        {"routed-VLAN neighbor key passes its leafref", R,
         v4("<neighbors><neighbor>" + key4 + "<config><ip>10.0.0.1</ip></config></neighbor></neighbors>"), "1",
         "0xaaf2ee00", "ip", "lvlb_ipv4_neighbors_neighbor lvlb_ipv4_neighbor_ip", "", ""},
        {"routed-VLAN unnumbered without children, get", R, v4("<unnumbered/>"), "10", "0x00000000", "",
         "lvlb_ipv4_unnumbered_config lvlb_ipv4_unnumbered_interfaceref lvlb_ipv4_unnumbered_state "
         "lvlb_ipv4_unnumbered_parse_augments",
         "", ""},
        {"routed-VLAN address without children, get: state after vrrp", R, v4("<addresses><address/></addresses>"),
         "10", "0x00000000", "",
         "lvlb_ipv4_address_ip lvlb_ipv4_address_config lvlb_ipv4_address_vrrp lvlb_ipv4_address_state "
         "lvlb_ipv4_addresses_address_parse_augments",
         "", ""},
        {"routed-VLAN IPv6 address without children, get: state after vrrp", R,
         v6("<addresses><address/></addresses>"), "10", "0x00000000", "",
         "lvlb_ipv6_address_ip lvlb_ipv6_address_config lvlb_ipv6_address_vrrp lvlb_ipv6_address_state "
         "lvlb_ipv6_addresses_address_parse_augments",
         "", ""},
        {"routed-VLAN IPv6 vrrp-group without children, get: state after interface-tracking", R,
         v6("<addresses><address><vrrp><vrrp-group/></vrrp></address></addresses>"), "10", "0x00000000", "",
         "lvlb_ipv6_vrrpgroup_virtualrouterid lvlb_ipv6_vrrpgroup_config lvlb_ipv6_vrrpgroup_interfacetracking "
         "lvlb_ipv6_vrrpgroup_state lvlb_ipv6_vrrp_vrrpgroup_parse_augments",
         "", ""},
        {"routed-VLAN IPv6 addresses without children, get-config", R, v6("<addresses/>"), "0", "0x00000000", "",
         "lvlb_ipv6_addresses_address lvlb_ipv6_address_ip lvlb_ipv6_address_config lvlb_ipv6_address_vrrp "
         "lvlb_ipv6_addresses_address_parse_augments lvlb_ipv6_addresses_parse_augments",
         "lvlb_ipv6_address_state", ""},
        {"routed-VLAN IPv6 addresses merged without children", R, v6("<addresses/>"), "1", "0x00000000", "",
         "lvlb_ipv6_addresses", "lvlb_ipv6_addresses_address", ""},
        {"routed-VLAN IPv6 addresses deleted without children", R, v6("<addresses nc:operation=\"delete\"/>"), "1",
         "0x00000000", "", "lvlb_ipv6_addresses_address lvlb_ipv6_address_config lvlb_ipv6_address_vrrp",
         "lvlb_ipv6_address_state", ""},
        {"routed-VLAN IPv6 address names state ahead of its key, edit", R,
         v6("<addresses><address><state/><ip>2001:db8::1</ip></address></addresses>"), "1", "0xaaf2ee00", "state",
         "lvlb_ipv6_addresses_address", "lvlb_ipv6_address_ip", "Unsupported tag is specified in the request."},
        {"routed-VLAN IPv6 address config child of another namespace, edit", R,
         v6("<addresses><address><config><x xmlns=\"urn:example:other\"/></config><ip>2001:db8::1</ip></address>"
            "</addresses>"),
         "1", "0xaaf2f800", "x", "lvlb_ipv6_address_config lvlb_ipv6_address_config_parse_augments",
         "lvlb_ipv6_address_ip", ""},
        {"routed-VLAN IPv6 vrrp-group with two keys, edit", R,
         v6("<addresses><address><vrrp><vrrp-group>" + vrid + "<virtual-router-id>2</virtual-router-id></vrrp-group>"
            "</vrrp><ip>2001:db8::1</ip></address></addresses>"),
         "1", "0xaaf2f000", "virtual-router-id", "lvlb_ipv6_vrrp_vrrpgroup", "lvlb_ipv6_vrrpgroup_virtualrouterid",
         "List key node error."},
        {"routed-VLAN IPv6 neighbor config leaf ahead of its key, edit", R,
         v6("<neighbors><neighbor><config><link-layer-address>00:00:5e:00:53:01</link-layer-address></config>"
            "<ip>2001:db8::1</ip></neighbor></neighbors>"),
         "1", "0xaaf2ee00", "link-layer-address", "lvlb_ipv6_neighbor_config lvlb_ipv6_config_linklayeraddress",
         "lvlb_ipv6_neighbor_ip", ""},
        {"routed-VLAN IPv6 neighbor childless config ahead of its key, edit", R,
         v6("<neighbors><neighbor><config/><ip>2001:db8::1</ip></neighbor></neighbors>"), "1", "0xaaf2ee00", "ip",
         "lvlb_ipv6_neighbor_config lvlb_ipv6_neighbor_ip", "lvld_ipv6_config_ip", ""},
        {"routed-VLAN IPv6 neighbor key without a value, get", R,
         v6("<neighbors><neighbor><ip/></neighbor></neighbors>"), "10", "0xaaf2ee00", "ip", "lvlb_ipv6_neighbor_ip",
         "", ""},
        {"routed-VLAN IPv6 neighbor state names origin, get", R,
         v6("<neighbors><neighbor><state><origin/></state></neighbor></neighbors>"), "10", "0xaaf2ee00", "origin",
         "lvlb_ipv6_neighbor_state", "", ""},
        {"routed-VLAN IPv6 neighbor state names origin, get-config: key filled", R,
         v6("<neighbors><neighbor><state><origin/></state></neighbor></neighbors>"), "0", "0x00000000", "", "",
         "lvlb_ipv6_neighbor_state", "          ip [key]\n"},
        {"routed-VLAN IPv6 interface-ref config deleted with a leaf", R,
         v6("<unnumbered><interface-ref><config nc:operation=\"delete\"><interface/></config></interface-ref>"
            "</unnumbered>"),
         "1", "0xaaf2a000", "-", "lvlb_ipv6_interfaceref_config", "", "Delete request with subtree present"},
        {"routed-VLAN IPv6 interface-ref deleted without children", R,
         v6("<unnumbered><interface-ref nc:operation=\"delete\"/></unnumbered>"), "1", "0x00000000", "",
         "lvlb_ipv6_interfaceref_config lvlb_ipv6_unnumbered_interfaceref_parse_augments",
         "lvlb_ipv6_interfaceref_state", ""},
        {"routed-VLAN proxy-arp mode in an edit", R, v4("<proxy-arp><config><mode>ALL</mode></config></proxy-arp>"),
         "15", "0xaaf2ee00", "mode", "lvlb_ipv4_proxyarp lvlb_ipv4_proxyarp_config lvlb_ipv4_config_mode", "", ""},
        {"routed-VLAN vrrp-group config without children, get: the table's order", R,
         v4("<addresses><address><vrrp><vrrp-group><config/></vrrp-group></vrrp></address></addresses>"), "10",
         "0x00000000", "",
         each("lvlb_ipv4_config_", vrrp4) + "lvlb_ipv4_vrrpgroup_config_parse_augments", "", ""},
        {"routed-VLAN IPv6 vrrp-group state without children, get: the table's order", R,
         v6("<addresses><address><vrrp><vrrp-group><state/></vrrp-group></vrrp></address></addresses>"), "10",
         "0x00000000", "",
         each("lvlb_ipv6_state_", vrrp4 + " currentpriority virtuallinklocal") +
             "lvlb_ipv6_vrrpgroup_state_parse_augments",
         "", ""},
        {"routed-VLAN address config only, get-config: key filled", R,
         v4("<addresses><address><config/></address></addresses>"), "0", "0x00000000", "",
         "lvlb_ipv4_address_config", "", "          ip [key]\n"},
        {"routed-VLAN counters without children, get", R, v4("<state><counters/></state>"), "10", "0x00000000", "",
         each("lvlb_ipv4_counters_", counters) + "lvlb_ipv4_state_counters_parse_augments", "", ""},
    };
    check_walks(root, "ymap_ov_octunnel_openconfigifip_", walks);
}

// The walkers of the library's own OpenConfig interfaces tree, reached
// through its exported root: one row per case their templates and tables
// list.
TEST(TovaskGolden, InterfacesWalksFollowTheirTables)
{
    tessa_test::TempRoot root;
    const Where I = Where::kInterfaces;
    const std::string name = "<name>eth0</name>", other = "<x xmlns=\"urn:example:other\"/>";
    auto entry = [&](const std::string &b) { return "<interface>" + b + "</interface>"; };
    auto sub = [&](const std::string &b) {
        return entry("<subinterfaces><subinterface>" + b + "</subinterface></subinterfaces>" + name);
    };
    const std::string counters =
        "inoctets inpkts inunicastpkts inbroadcastpkts inmulticastpkts indiscards inerrors inunknownprotos infcserrors "
        "outoctets outpkts outunicastpkts outbroadcastpkts outmulticastpkts outdiscards outerrors carriertransitions "
        "lastclear";
    const std::string state = "name type mtu loopbackmode description enabled ifindex adminstatus operstatus "
                              "lastchange logical";
    const std::vector<Walk> walks = {
        // The root and the interface list.
        {"interfaces without children, get", I, "", "10", "0x00000000", "",
         "lvla_interfaces lvla_interfaces_interface lvla_interfaces_parse_augments", "",
         "No keys specified with a list node."},
        {"interface deleted by its key: the key walked", I,
         "<interface nc:operation=\"delete\">" + name + "</interface>", "1", "0xaaf2ee00", "name",
         "lvla_interfaces_interface lvla_interfaces_interface_name", "lvla_interfaces_interface_config", ""},
        {"interface without a key, edit", I, "<interface/>", "1", "0xaaf29e00", "-", "lvla_interfaces_interface",
         "lvla_interfaces_interface_name", "No keys specified with a list node."},
        {"interface without children, get: state after subinterfaces", I, "<interface/>", "10", "0x00000000", "",
         "lvla_interfaces_interface_name lvla_interfaces_interface_config lvla_interfaces_interface_holdtime "
         "lvla_interfaces_interface_subinterfaces lvla_interfaces_interface_state "
         "lvla_interfaces_interface_parse_augments",
         "", ""},
        {"interface without children, get-config", I, "<interface/>", "0", "0x00000000", "",
         "lvla_interfaces_interface_name lvla_interfaces_interface_config lvla_interfaces_interface_holdtime "
         "lvla_interfaces_interface_subinterfaces lvla_interfaces_interface_parse_augments",
         "lvla_interfaces_interface_state", ""},
        {"interface with two names, edit", I, entry(name + "<name>eth1</name>"), "1", "0xaaf2f000", "name",
         "lvla_interfaces_interface", "lvla_interfaces_interface_name", "List key node error."},
        {"interface name without a value, edit", I, entry("<name/>"), "1", "0xaaf2f000", "name",
         "lvla_interfaces_interface", "lvla_interfaces_interface_name", "List key node error."},
        {"interface name without a value, get", I, entry("<name/>"), "10", "0xaaf2ee00", "name",
         "lvla_interfaces_interface_name", "", ""},
        {"interface name fails its leafref", I, entry(name + "<config><name>eth1</name></config>"), "1", "0xaaf2f000",
         "-", "lvla_interfaces_interface", "lvla_interfaces_interface_name", "leafref value check fail"},
        {"interface name ahead of config", I, entry(name + "<config/>"), "1", "0xaaf2ee00", "name",
         "lvla_interfaces_interface_name", "lvla_interfaces_interface_config", ""},
        {"config name with a value, get: config walked whole", I, entry("<config><name>eth0</name></config>"), "10",
         "0xaaf2ee00", "config",
         "lvla_interfaces_config_name " + each("lvla_interfaces_config_", "name type mtu loopbackmode description enabled"),
         "", ""},
        {"empty config, get: key filled", I, entry("<config/>"), "0", "0x00000000", "", "lvla_interfaces_interface_config",
         "", "    name [key]\n"},
        // Containers of an interface.
        {"config with mtu then description, edit", I,
         entry("<config><mtu>1500</mtu><description>d</description></config>" + name), "1", "0xaaf2ee00", "mtu",
         "lvla_interfaces_config_mtu", "lvla_interfaces_config_description lvla_interfaces_interface_name", ""},
        {"state without children, get", I, entry("<state/>"), "10", "0x00000000", "",
         each("lvla_interfaces_state_", state) + "lvla_interfaces_state_counters " +
             each("lvla_interfaces_counters_", counters) +
             "lvla_interfaces_state_counters_parse_augments lvla_interfaces_interface_state_parse_augments",
         "", "    name [key]\n"},
        {"counters name in-octets, get", I, entry("<state><counters><in-octets/></counters></state>"), "10",
         "0xaaf2ee00", "in-octets", "lvla_interfaces_state_counters lvla_interfaces_counters_inoctets",
         "lvla_interfaces_counters_inpkts", ""},
        {"hold-time state in an edit", I, entry("<hold-time><state/></hold-time>" + name), "1", "0xaaf2ee00", "state",
         "lvla_interfaces_interface_holdtime", "lvla_interfaces_holdtime_state",
         "Unsupported tag is specified in the request."},
        {"hold-time state in a get-config", I, entry("<hold-time><state/></hold-time>"), "0", "0x00000000", "",
         "lvla_interfaces_interface_holdtime", "lvla_interfaces_holdtime_state",
         "Unsupported tag is specified in the request."},
        {"hold-time without children, get-config", I, entry("<hold-time/>"), "0", "0x00000000", "",
         "lvla_interfaces_holdtime_config lvla_interfaces_config_up lvla_interfaces_config_down "
         "lvla_interfaces_interface_holdtime_parse_augments",
         "lvla_interfaces_holdtime_state", ""},
        {"config deleted with a leaf", I, entry("<config nc:operation=\"delete\"><enabled/></config>" + name), "1",
         "0xaaf2a000", "-", "lvla_interfaces_interface_config", "lvla_interfaces_config_enabled",
         "Delete request with subtree present"},
        {"hold-time config deleted without children", I,
         entry("<hold-time><config nc:operation=\"delete\"/></hold-time>" + name), "1", "0xaaf2ee00", "name",
         "lvla_interfaces_holdtime_config lvla_interfaces_config_up lvla_interfaces_config_down "
         "lvla_interfaces_holdtime_config_parse_augments lvla_interfaces_interface_name",
         "", ""},
        {"config child of another namespace, edit", I, entry("<config>" + other + "</config>" + name), "1",
         "0xaaf2f800", "x", "lvla_interfaces_interface_config_parse_augments", "lvla_interfaces_interface_name", ""},
        {"config child of another namespace, get", I, entry("<config>" + other + "</config>"), "10", "0x00000000", "",
         "lvla_interfaces_interface_config_parse_augments", "", ""},
        // Subinterfaces.
        {"subinterface index ahead of config, edit", I,
         sub("<index>0</index><config><description>d</description></config>"), "1", "0xaaf2ee00", "index",
         "lvla_interfaces_subinterface_index", "lvla_interfaces_subinterface_config", ""},
        {"subinterface index without a value, edit", I, sub("<index/>"), "1", "0xaaf2f000", "index",
         "lvla_interfaces_subinterfaces_subinterface", "lvla_interfaces_subinterface_index", "List key node error."},
        {"subinterface with two indexes, edit", I, sub("<index>0</index><index>1</index>"), "1", "0xaaf2f000", "index",
         "lvla_interfaces_subinterfaces_subinterface", "lvla_interfaces_subinterface_index", "List key node error."},
        {"subinterface index without a value, get", I, sub("<index/>"), "10", "0xaaf2ee00", "index",
         "lvla_interfaces_subinterface_index", "", ""},
        {"subinterface without children, edit", I, sub(""), "1", "0xaaf29e00", "-",
         "lvla_interfaces_subinterfaces_subinterface", "lvla_interfaces_subinterface_index",
         "No keys specified with a list node."},
        {"subinterface without children, get", I, entry("<subinterfaces><subinterface/></subinterfaces>"), "10",
         "0x00000000", "",
         "lvla_interfaces_subinterface_index lvla_interfaces_subinterface_config lvla_interfaces_subinterface_state " +
             each("lvla_interfaces_state_", "index") +
             each("lvlb_interfaces_state_", "description enabled name ifindex adminstatus operstatus lastchange logical") +
             "lvlb_interfaces_state_counters " + each("lvlb_interfaces_counters_", counters) +
             "lvla_interfaces_subinterfaces_subinterface_parse_augments",
         "", ""},
        {"subinterface with an empty config, get: key filled", I,
         entry("<subinterfaces><subinterface><config/></subinterface></subinterfaces>"), "10", "0x00000000", "",
         "lvla_interfaces_config_index lvlb_interfaces_config_description lvlb_interfaces_config_enabled", "",
         "        index [key]\n"},
        {"subinterface state in a get-config", I,
         entry("<subinterfaces><subinterface><state/></subinterface></subinterfaces>"), "0", "0x00000000", "",
         "lvla_interfaces_subinterfaces_subinterface", "lvla_interfaces_subinterface_state",
         "Unsupported tag is specified in the request."},
        {"subinterface ipv4 of the IP model, edit", I,
         sub("<ipv4 xmlns=\"http://openconfig.net/yang/interfaces/ip\"/><index>0</index>"), "1", "0xaaf2f800", "ipv4",
         "lvla_interfaces_subinterfaces_subinterface_parse_augments", "lvla_interfaces_subinterface_index", ""},
        {"subinterface replaced: the key walked in the delete pass", I,
         entry("<subinterfaces><subinterface nc:operation=\"replace\"><index>0</index><config><description>d"
               "</description></config></subinterface></subinterfaces>" + name),
         "1", "0xaaf2ee00", "index", "lvla_interfaces_subinterface_index", "lvla_interfaces_subinterface_config",
         "      subinterface op=replace\n"},
    };
    check_walks(root, "ymap_ov_octunnel_openconfiginterfaces_", walks);
}

// With the log off and the trace buffer on, no log line is written and
// every trace line still is, numbered one after the other.
TEST(TovaskGolden, TraceLinesWithoutLogLines)
{
    tessa_test::TempRoot root;
    std::string file = root.path() + "/mtu.xml";
    std::ofstream(file) << "<interfaces xmlns=\"http://openconfig.net/yang/interfaces\"><interface><config><mtu>1"
                           "</mtu></config></interface></interfaces>";
    int status = 0;
    std::string out =
        run({"--kind", "10", "--bind-ov", kInterfacesRoot, "--request", file, "--trace", "quiet", "--dump-trace"}, true,
            &status);
    EXPECT_EQ(out.find("YFW: ctx="), std::string::npos) << out;
    std::istringstream lines(out.substr(std::min(out.find("\ntrace:\n"), out.size())));
    unsigned want = 1;
    for (std::string l; std::getline(lines, l);) {
        if (l.rfind("#", 0) == 0) {
            EXPECT_EQ(l.rfind("#" + std::to_string(want++) + ": ", 0), 0u) << l;
        }
    }
    // The mtu leaf's walker is among them.
    EXPECT_NE(out.find(": TRC: ymap_ov_octunnel_openconfiginterfaces_lvla_interfaces_config_mtu:"), std::string::npos)
        << out;
    EXPECT_GT(want, 10u) << out;
}

}  // namespace

namespace {

// A native write that fails fails the edit, whichever write it is: tunnels of both families, addresses and prefixes, and
// their deletes (an endpoint's delete is four writes, and a later one must not hide an earlier failure); an interface
// deleted whole, whose tunnel and address removals the interfaces root walker hands on as one walk.
TEST(TovaskFailedWrite, EveryWriteFailsTheEdit)
{
    tessa_test::TempRoot root;
    unsigned writes = 0;
    writes += kPlug.check_failed_writes({"--kind", "1", "R:tunnel_v4_merge.xml"});
    writes += kPlug.check_failed_writes({"--kind", "1", "R:tunnel_v6_merge.xml"});
    writes += kPlug.check_failed_writes({"--kind", "1", "R:ipv6_address_merge.xml"});
    writes += kPlug.check_failed_writes({"--kind", "1", "R:ipv4_prefix_32.xml"});
    writes += kPlug.check_failed_writes({"--kind", "1", "R:ipv4_prefix_delete.xml"});
    writes += kPlug.check_failed_writes({"--kind", "1", "R:ipv6_config_delete.xml"});
    writes += kPlug.check_failed_writes({"--kind", "1", "R:tunnel_src_delete.xml"});
    writes += kPlug.check_failed_writes({"--kind", "1", "R:tunnel_dst_delete.xml"});
    writes += kPlug.check_failed_writes({"--kind", "1", "R:interface_delete.xml"});
    writes += kPlug.check_failed_writes({"--kind", "1", "R:tunnel_delete.xml"});
    writes += kPlug.check_failed_writes({"--kind", "1", "R:ipv4_address_delete.xml"});
    writes += kPlug.check_failed_writes({"--kind", "1", "R:ipv4_address_change.xml"});
    EXPECT_GE(writes, 140u);
}

// A read whose OpenConfig write fails fails too: a native address or IPv6 leaf is written to its key, config and
// state leaves, and a later write that succeeds must not hide an earlier failure.
TEST(TovaskFailedWrite, EveryWriteFailsTheRead)
{
    tessa_test::TempRoot root;
    unsigned writes = 0;
    for (const char *reply : {"R:reply_interface_cfg.xml", "R:reply_ip_cfg_tags_first.xml", "R:reply_netmask_odd.xml"})
        writes +=
            kPlug.check_failed_writes({"--kind", "0", "R:tunnel_empty.xml", "--bind-vo", kIfmgrRoot, "--reply", reply});
    writes += kPlug.check_failed_writes({"--kind", "10", "R:tunnel_empty.xml", "--reply", "R:reply_tunnel_oper.xml"});
    EXPECT_GE(writes, 150u);
}

}  // namespace

namespace {

size_t count_of(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        n++;
    return n;
}

// A conversion whose write fails still ends its frame: every Start line of
// the walk has its End line, whichever write of an endpoint, TTL, key or
// tunnel-state read path is refused.
TEST(TovaskFailedWrite, EveryFrameEndsAfterAFailedWrite)
{
    tessa_test::TempRoot root;
    const std::vector<std::vector<std::string>> requests = {
        {"--kind", "1", "R:tunnel_v4_merge.xml"},   {"--kind", "1", "R:tunnel_v6_merge.xml"},
        {"--kind", "1", "R:tunnel_src_delete.xml"}, {"--kind", "0", "R:tunnel_config_get.xml"},
        {"--kind", "10", "R:tunnel_state_ttl.xml"}, {"--kind", "10", "R:tunnel_state_src_filter.xml"},
    };
    std::vector<std::vector<std::string>> calls;
    for (const auto &req : requests)
        for (int n = 1; n <= 6; n++) {
            calls.push_back(req);
            calls.back().insert(calls.back().end(), {"--fail-write", std::to_string(n), "--debug", "3"});
        }
    std::vector<int> status;
    std::vector<std::string> outs = kPlug.run_all(calls, false, &status);
    for (size_t i = 0; i < calls.size(); i++) {
        // The interfaces stand-in's own Start line carries a note.
        const size_t starts = count_of(outs[i], ",Start\n") + count_of(outs[i], ",Start (");
        EXPECT_EQ(starts, count_of(outs[i], ",End\n")) << calls[i][2] << " " << calls[i][4] << "\n" << outs[i];
    }
}

}  // namespace

namespace {

// The tunnel's IPv6 walk, one row per case: the status and error node that
// each container and list-entry case of the walk answers.
TEST(TovaskIpv6Walk, ContainerAndEntryCases)
{
    tessa_test::TempRoot root;
    struct Row {
        const char *body, *kind, *status, *error_node;
    };
    const std::vector<Row> rows = {
        // State is walked on gets only: passed over on a get-config, refused on an edit.
        {"<state><mtu/></state>", "0", "0x00000000", "-"},
        {"<router-advertisement><state/></router-advertisement>", "1", "0xaaf2ee00", "state"},
        {"<router-advertisement><state/></router-advertisement>", "10", "0x00000000", "-"},
        // A container deleted with children named.
        {"<config nc:operation=\"delete\"><mtu/></config>", "1", "0xaaf2a000", "-"},
        // Tags before namespaces: a foreign "mtu" is the MTU leaf.
        {"<config><mtu xmlns=\"urn:example:other\">1400</mtu></config>", "1", "0x00000000", "-"},
        {"<config><other xmlns=\"urn:example:other\">1</other></config>", "1", "0xaaf2f800", "other"},
        // List keys.
        {"<addresses><address/></addresses>", "1", "0xaaf29e00", "-"},
        {"<addresses><address><ip>2001:db8::1</ip><ip>2001:db8::1</ip></address></addresses>", "1", "0xaaf2f000", "ip"},
        {"<addresses><address><ip/></address></addresses>", "1", "0xaaf2f000", "ip"},
        {"<addresses><address><config><prefix-length>64</prefix-length></config></address></addresses>", "1",
         "0xaaf2f000", "ip"},
        {"<addresses><address><ip nc:operation=\"delete\">2001:db8::1</ip></address></addresses>", "1", "0xaaf2f200",
         "-"},
        {"<addresses><address><ip>2001:db8::1</ip><state/></address></addresses>", "1", "0xaaf2ee00", "state"},
        {"<addresses><address><ip>2001:db8::1</ip><state/></address></addresses>", "0", "0x00000000", "-"},
        {"<addresses><address><ip>2001:db8::1</ip><x xmlns=\"urn:example:other\">1</x></address></addresses>", "1",
         "0xaaf2f800", "x"},
        {"<addresses><address><ip>2001:db8::1</ip><x xmlns=\"urn:example:other\">1</x></address></addresses>", "10",
         "0x00000000", "-"},
        {"<addresses><address/></addresses>", "10", "0x00000000", "-"},
        // The key differs from its config/ip: the leafref test fails.
        {"<addresses><address><ip>2001:db8::1</ip><config><ip>2001:db8::2</ip></config></address></addresses>", "1",
         "0xaaf2f000", "-"},
        // A neighbour is refused at its key once the key checks pass.
        {"<neighbors><neighbor><ip>2001:db8::9</ip></neighbor></neighbors>", "1", "0xaaf2ee00", "ip"},
        {"<neighbors nc:operation=\"delete\"/>", "1", "0x00000000", "-"},
    };
    std::vector<std::vector<std::string>> calls;
    for (size_t i = 0; i < rows.size(); i++) {
        const std::string file = root.path() + "/v6_" + std::to_string(i) + ".xml";
        std::ofstream(file) << "<interfaces xmlns=\"http://openconfig.net/yang/interfaces\" "
                               "xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><interface><name>tunnel-ip5</name>"
                               "<tunnel xmlns=\"http://openconfig.net/yang/interfaces/tunnel\"><ipv6>"
                            << rows[i].body << "</ipv6></tunnel></interface></interfaces>";
        calls.push_back({"--kind", rows[i].kind, "--request", file});
    }
    std::vector<int> status;
    std::vector<std::string> outs = kPlug.run_all(calls, true, &status);
    for (size_t i = 0; i < rows.size(); i++) {
        EXPECT_NE(outs[i].find(std::string("status: ") + rows[i].status), std::string::npos)
            << rows[i].body << " kind " << rows[i].kind << "\n" << outs[i];
        if (std::string(rows[i].error_node) != "-") {
            EXPECT_NE(outs[i].find(std::string("error-node: ") + rows[i].error_node + "\n"), std::string::npos)
                << rows[i].body << "\n" << outs[i];
        }
    }
}

}  // namespace
