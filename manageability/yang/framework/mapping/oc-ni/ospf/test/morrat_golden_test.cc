// libmorrat through the real yfwmap and the network-instance stand-in,
// with a data store holding the running OSPF items: VRF RED in process 1,
// BLUE in process 2, graceful restart of process 1 and traffic
// engineering of its area 0.0.0.0. One request (and native reply) per
// case, the printed trees, status, error node and path compared with the
// case's golden file. YMAP_UPDATE_GOLDEN=1 rewrites the golden files.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "dravo.h"
#include "dravo_testsupport.h"
#include "tessa_test.h"
#include "ymap_test_support.h"

namespace {

const ymap_test::Plugin kPlug{"libmorrat.so", "manageability/yang/framework/mapping/oc-ni/ospf/test"};
const char kOv[] = "ymap_ov_ocni_openconfignetworkinstance_lvla_network_instances";
const char kVo[] = "ymap_vo_ocni_vesk_ospf_lvla_ospf";

struct Case {
    const char *name;
    std::vector<std::string> args;  // "R:x" is the file x under requests/
};

std::vector<std::string> req(const char *kind, const char *file, std::vector<std::string> more = {})
{
    std::vector<std::string> a = {"--bind-ov", kOv, "--kind", kind, std::string("R:") + file};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

std::vector<std::string> reply(const char *kind, const char *request, const char *answer,
                               std::vector<std::string> more = {})
{
    std::vector<std::string> a = {"--bind-ov", kOv, "--bind-vo", kVo, "--kind", kind, std::string("R:") + request,
                                  "--reply", std::string("R:") + answer};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

void seed()
{
    dravo_conn_t c = nullptr;
    ASSERT_EQ(_dravo_bind(&c, "/cfg/gl/ipv4-ospf/", 0), 0u);
    for (const char *item : {"proc/1/ord_g/RED/ord_A/running", "proc/2/ord_g/BLUE/ord_A/running",
                             "proc/1/ord_f/default/ord_h/nsf/ietf/nsfietf",
                             "proc/1/ord_f/default/ord_v/area/0.0.0.0%2C________/ord_e/mpls_te",
                             "proc/1/ord_f/default/ord_v/area/________%2C5/ord_e/mpls_te"})
        ASSERT_EQ(dravo_item_set(c, item, DRAVO_ITEM_DATATYPE_STRING, "x", 2, 0), 0u) << item;
    _dravo_unbind(c);
}

const std::vector<Case> &cases()
{
    static const std::vector<Case> c = {
        // The protocol entry: default and named network instances, other protocols.
        {"instance_default", req("1", "instance_default.xml")},
        {"instance_red", req("1", "instance_red.xml")},
        {"instance_bgp", req("1", "instance_bgp.xml")},
        {"instance_lower", req("1", "instance_lower.xml")},
        {"delete_protocol_noname", req("1", "delete_protocol_noname.xml")},
        // Deletes: a named instance's entry takes only its VRF; ospfv2 of a
        // named VRF, of a VRF held by another process, of one not configured.
        {"delete_protocol_red", req("1", "delete_protocol_red.xml", {"--show-request-after"})},
        {"delete_protocol_default", req("1", "delete_protocol_default.xml")},
        {"delete_ospfv2_red", req("1", "delete_ospfv2_red.xml")},
        {"delete_ospfv2_other", req("1", "delete_ospfv2_other.xml", {"--debug", "0"})},
        {"delete_ospfv2_unknown", req("1", "delete_ospfv2_unknown.xml")},
        // A later delete in the same request still expands.
        {"delete_then_area", req("1", "delete_then_area.xml")},
        // Names that would aim a data-store lookup elsewhere; named-VRF refusals.
        {"name_slash", req("1", "name_slash.xml", {"--debug", "0"})},
        {"name_pattern", req("1", "name_pattern.xml")},
        {"igp_red", req("1", "igp_red.xml")},
        {"te_red", req("1", "te_red.xml")},
        // Global settings.
        {"globals", req("1", "globals.xml")},
        {"gr_false", req("1", "gr_false.xml")},
        {"gr_yes", req("1", "gr_yes.xml", {"--debug", "0"})},
        {"router_id_bad", req("1", "router_id_bad.xml")},
        {"router_id_delete", req("1", "router_id_delete.xml")},
        // A named VRF: igp shortcuts refused on a delete too and read as
        // nothing; graceful restart not configured there reads nothing.
        {"igp_red_delete", req("1", "igp_red_delete.xml")},
        {"igp_red_get", req("0", "igp_red.xml")},
        {"get_gr_red", req("0", "get_gr_red.xml")},
        // Global leaves below a state container: an edit writes nothing.
        {"global_state_edit", req("1", "global_state_edit.xml")},
        // Areas by address and by number, traffic engineering.
        {"areas", req("1", "areas.xml")},
        {"area_te", req("1", "area_te.xml")},
        // Traffic engineering: a delete; reads of a configured area, one
        // not configured and a bare mpls container; a named VRF's read; a
        // state leaf in an edit.
        {"te_delete", req("1", "te_delete.xml")},
        {"te_get", req("0", "te_get.xml")},
        {"te_get_red", req("0", "te_get_red.xml")},
        {"te_state_edit", req("1", "te_state_edit.xml")},
        // LDP synchronisation in a named VRF, and a value that is no boolean.
        {"ldp_red", req("1", "ldp_red.xml")},
        {"ldp_on", req("1", "ldp_on.xml", {"--debug", "0"})},
        {"vlink", req("1", "vlink.xml")},
        // Interface settings: conversions, numbers, booleans, refusals.
        {"intf_settings", req("1", "intf_settings.xml")},
        {"intf_red", req("1", "intf_red.xml")},
        {"metric_70000", req("1", "metric_70000.xml")},
        {"metric_0", req("1", "metric_0.xml")},
        {"metric_65536", req("1", "metric_65536.xml")},
        {"metric_65535", req("1", "metric_65535.xml")},
        // Area 0.0.0.0 by address; BFD and passive off.
        {"intf_address_off", req("1", "intf_address_off.xml")},
        // A read passes the BFD value unconverted and the network type converted.
        {"intf_get_values", req("0", "intf_get_values.xml")},
        {"metric_text", req("1", "metric_text.xml")},
        {"priority_300", req("1", "priority_300.xml")},
        {"p2mp", req("1", "p2mp.xml")},
        {"hello_zero", req("1", "hello_zero.xml")},
        {"passive_on", req("1", "passive_on.xml", {"--debug", "0"})},
        {"passive_delete", req("1", "passive_delete.xml")},
        {"state_edit", req("1", "state_edit.xml")},
        {"intf_empty", req("1", "intf_empty.xml", {"--debug", "0"})},
        // A delete of an interface without its id takes the area's name scopes.
        {"intf_delete_noid", req("1", "intf_delete_noid.xml")},
        {"subif_ok", req("1", "subif_ok.xml")},
        {"subif_mismatch", req("1", "subif_mismatch.xml", {"--debug", "0"})},
        {"subif_negative", req("1", "subif_negative.xml")},
        {"neighbor", req("1", "neighbor.xml")},
        {"neighbor_metric_zero", req("1", "neighbor_metric_zero.xml")},
        {"neighbor_metric_70000", req("1", "neighbor_metric_70000.xml")},
        {"neighbor_metric_65535", req("1", "neighbor_metric_65535.xml")},
        {"neighbor_empty", req("1", "neighbor_empty.xml", {"--debug", "0"})},
        {"neighbor_delete", req("1", "neighbor_delete.xml")},
        // Reads: what to fetch.
        {"get_whole", req("0", "get_whole.xml")},
        {"get_global_config", req("0", "get_global_config.xml")},
        {"get_global", req("0", "get_global.xml")},
        {"get_intf", req("0", "get_intf.xml")},
        {"get_gr", req("0", "get_gr.xml")},
        // Native data back (error lines shown where the walk stops): default VRF and RED, graceful restart and
        // traffic engineering from the store, eth0/1.100, 4294967296.
        {"reply_all", reply("0", "get_all.xml", "reply_default.xml")},
        {"reply_network_type", reply("0", "get_all.xml", "reply_network_type.xml")},
        // The 48th write, the network type's identity namespace, is refused:
        // the read fails there instead of answering a type without its module.
        {"reply_network_type_ns_refused",
         reply("0", "get_all.xml", "reply_network_type.xml", {"--fail-write", "48"})},
        {"reply_all_state", reply("10", "get_all.xml", "reply_default.xml", {"--read-options", "1", "--data-type", "2"})},
        {"reply_red_te", reply("0", "get_all.xml", "reply_red_te.xml", {"--debug", "0"})},
        {"reply_long_vrf", reply("0", "get_all.xml", "reply_long_vrf.xml", {"--debug", "0"})},
        // Name scopes: leaves walked before the key still make the interface
        // entry; fast-detect "disable" and an unknown mode; a 64-character
        // name is taken, a 65-character one stops the read with 0xaaf29e00.
        {"reply_name_scopes", reply("0", "get_all.xml", "reply_name_scopes.xml", {"--debug", "0"})},
        // Areas by number: traffic engineering from the item keyed in the
        // second slot (stored for area 5 only).
        {"reply_area_number_te", reply("0", "get_all.xml", "reply_area_number_te.xml")},
        // Other adjacency and graceful-restart values; a VRF named "default"
        // reads its graceful restart in the default-VRF form; a VRF name of
        // 64 characters is taken whole.
        {"reply_vrf_names", reply("0", "get_all.xml", "reply_vrf_names.xml")},
        // A read of network instance RED against data holding RED and BLUE:
        // the answer is RED's alone.
        {"reply_red_blue", reply("0", "te_get_red.xml", "reply_red_blue.xml")},
        // A read naming both keeps both.
        {"reply_both_named", reply("0", "get_red_blue.xml", "reply_red_blue.xml")},
        // A VRF entry whose name has no value: "Missing VRF name".
        {"reply_vrf_no_name", reply("0", "get_all.xml", "reply_vrf_no_name.xml", {"--debug", "0"})},
        // The 30th write, the protocol entry's first key, is refused: the
        // network-instance entry stays and the read fails with the write.
        {"reply_protocol_refused", reply("0", "get_all.xml", "reply_area_number_te.xml", {"--fail-write", "30", "--debug", "0"})},
    };
    return c;
}

// Without the data-store client library every read that asks the store
// (graceful restart, traffic engineering) fails with 0x8081c200 and the
// entries made before it stay.
TEST(MorratGolden, WithoutTheClientLibrary)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    seed();
    ASSERT_EQ(unlink(root.host(DRAVO_LIB_PATH).c_str()), 0);
    const std::vector<Case> c = {
        {"nolib_reply", reply("0", "get_intf.xml", "reply_area_number_te.xml")},
        {"nolib_get_gr", req("0", "get_gr.xml")},
        {"nolib_te_get", req("0", "te_get.xml")},
    };
    for (const Case &k : c) {
        int status = 0;
        kPlug.check_golden(k.name, kPlug.run(k.args, true, &status));
    }
}

TEST(MorratGolden, Cases)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    seed();
    for (const Case &c : cases()) {
        int status = 0;
        kPlug.check_golden(c.name, kPlug.run(c.args, true, &status));
    }
}

}  // namespace

namespace {

using ymap_test::leaves;

// A committed edit is stored as native configuration, and the stored
// configuration reads back as the network instance. Graceful restart and
// traffic engineering come from the running items, not from the edit, and
// the priority's leading zero is not kept (it is written as the number).
TEST(MorratStore, CommittedSettingsReadBack)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    int status = 0;
    std::string out = kPlug.run({"--bind-ov", kOv, "--kind", "1", "R:round_trip_edit.xml", "--commit"}, true, &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_NE(out.find("commit: done"), std::string::npos) << out;
    out = kPlug.run({"--bind-ov", kOv, "--bind-vo", kVo, "--kind", "0", "R:get_all.xml", "--reply-store"}, true,
                    &status);
    ASSERT_EQ(status, 0) << out;
    std::multiset<std::string> read = leaves(out, "oc:");
    const std::string p = "/network-instances/network-instance/protocols/protocol/ospfv2/";
    const std::string i = p + "areas/area/interfaces/interface/";
    for (const std::string &want :
         {std::string("/network-instances/network-instance/name = DEFAULT"), p + "global/config/router-id = 10.0.0.1",
          p + "areas/area/identifier = 0.0.0.0", i + "id = Ethernet0",
          i + "config/network-type = POINT_TO_POINT_NETWORK", i + "config/priority = 10", i + "config/metric = 10",
          i + "config/passive = true", i + "timers/config/hello-interval = 10", i + "enable-bfd/config/enabled = true",
          i + "neighbors/neighbor/router-id = 192.0.2.2", i + "neighbors/neighbor/config/metric = 20"})
        EXPECT_TRUE(read.count(want)) << want << "\n" << out;
}

}  // namespace

namespace {

// A named network instance's OSPF is stored as the process's VRF entry and
// reads back as that network instance (the process itself reads back as
// the default network instance too, with its graceful-restart leaf).
TEST(MorratStore, CommittedNamedInstanceReadsBack)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    int status = 0;
    for (const char *file : {"R:instance_red.xml", "R:intf_red.xml"}) {
        std::string out = kPlug.run({"--bind-ov", kOv, "--kind", "1", file, "--commit"}, true, &status);
        ASSERT_EQ(status, 0) << out;
        ASSERT_NE(out.find("commit: done"), std::string::npos) << out;
    }
    std::string out = kPlug.run({"--bind-ov", kOv, "--bind-vo", kVo, "--kind", "0", "R:get_all.xml", "--reply-store"},
                                true, &status);
    ASSERT_EQ(status, 0) << out;
    std::multiset<std::string> read = ymap_test::leaves(out, "oc:");
    const std::string p = "/network-instances/network-instance/protocols/protocol/ospfv2/";
    for (const std::string &want :
         {std::string("/network-instances/network-instance/name = RED"), p + "global/config/router-id = 10.0.0.2",
          p + "areas/area/identifier = 0", p + "areas/area/interfaces/interface/id = Ethernet0",
          p + "areas/area/interfaces/interface/config/passive = false"})
        EXPECT_TRUE(read.count(want)) << want << "\n" << out;
}

}  // namespace

namespace {

// A native write that fails fails the edit, whichever write it is: areas, interfaces and neighbors set and deleted.
TEST(MorratFailedWrite, EveryWriteFailsTheEdit)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    seed();
    unsigned writes = 0;
    writes += kPlug.check_failed_writes(req("1", "round_trip_edit.xml"));
    writes += kPlug.check_failed_writes(req("1", "intf_settings.xml"));
    writes += kPlug.check_failed_writes(req("1", "delete_then_area.xml"));
    writes += kPlug.check_failed_writes(req("1", "neighbor_delete.xml"));
    EXPECT_GE(writes, 40u);
}

}  // namespace
