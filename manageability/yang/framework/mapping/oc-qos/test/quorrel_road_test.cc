// libquorrel's edits carried to the policy manager: the broker and the
// policy-manager stand-in started as the runner starts them (a private
// runtime root per case), each edit run through the real yfwmap with
// --commit, and the records polmgrd keeps printed with polmgr show; the
// steps' outputs together are compared with the case's golden file.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "dravo.h"
#include "dravo_testsupport.h"
#include "ocqos_records_bag.h"
#include "polmgr_store.h"
#include "tessa_test.h"
#include "yfw_dispatch.h"
#include "ymap_test_support.h"

namespace {

const ymap_test::Plugin kPlug{"libquorrel.so", "manageability/yang/framework/mapping/oc-qos/test"};

struct Step {
    enum Kind { kEdit, kNative, kShow, kWrongRecord, kTextRecord, kRead, kRoundTrip, kIfItem } kind;
    std::string file;  // under requests/; for kWrongRecord and kTextRecord the policy-map name, for kIfItem
                       // an interface item's path under /cfg/if/act/
    // kRoundTrip: the get-config read after the edit of file, and the edit's
    // leaves the read does not give back.
    std::string read = {};
    std::vector<std::string> not_back = {};
    std::vector<std::string> read_args = {};  // more yfwmap arguments of the read (kEdit: of the edit)
    std::string under = {};                   // only read-back leaves under this path count
};

struct Case {
    const char *name;
    std::vector<Step> steps;
};

Step edit(const char *f) { return {Step::kEdit, f}; }
// An edit whose n-th output-tree write fails.
Step edit_failing(const char *f, int n) { return {Step::kEdit, f, {}, {}, {"--fail-write", std::to_string(n)}}; }
Step native(const char *f) { return {Step::kNative, f}; }
Step show() { return {Step::kShow, ""}; }
// A get-config of the request read back from the stored native trees.
Step read_back(const char *f) { return {Step::kRead, f}; }
// An edit committed and read back: the read gives the edit's OpenConfig
// leaves, but those named in not_back, and no others.
Step round_trip(const char *edit_file, const char *read_file, std::vector<std::string> not_back = {},
                std::vector<std::string> read_args = {}, std::string under = {})
{
    return {Step::kRoundTrip, edit_file, read_file, std::move(not_back), std::move(read_args), std::move(under)};
}

// A read whose native request spans the interface configurations and the
// policy maps walks both stored tops back, as the front end does; the
// stored policy maps come back whole, so only the interfaces are compared.
const std::vector<std::string> kBothTops = {
    "--bind-vo", "interface-configurations=ymap_vo_oc_qos_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations",
    "--bind-vo", "policy-manager=ymap_vo_oc_qos_zorvanekelvoveskinfrapolicymgrcfg_lvla_policymanager"};

// The leaves the edit wrote and the read did not give back, and the reverse.
std::string compare_leaves(const std::string &edit_out, const std::string &read_out, const Step &s)
{
    std::multiset<std::string> sent = ymap_test::leaves(edit_out, "request: kind=1");
    std::multiset<std::string> back = ymap_test::leaves(read_out, "oc:");
    std::string text;
    for (const std::string &l : sent)
        if (!back.count(l)) {
            bool expected = std::find(s.not_back.begin(), s.not_back.end(), l) != s.not_back.end();
            EXPECT_TRUE(expected) << s.file << ": not read back: " << l;
            text += "  not given back" + std::string(expected ? "" : " (unexpected)") + ": " + l + "\n";
        }
    for (const std::string &l : back)
        if (!sent.count(l) && l.rfind(s.under, 0) == 0) {
            ADD_FAILURE() << s.file << ": read back but not sent: " << l;
            text += "  read back, not sent (unexpected): " + l + "\n";
        }
    return text.empty() ? "  every leaf given back\n" : text;
}

// List entries and leaf-lists of the policy-manager tree, as the mapping's
// output trees mark them (random-detect entries with no key leaves marked).
void mark_entries(ondel_yfw_datatree *n)
{
    static const char *const kEntries[] = {"policy-map", "policy-map-rule", "class-map", "ipv4-dscp", "ipv6-dscp",
                                           "random-detect"};
    for (uint32_t i = 0; n->children && i < n->child_count; i++) {
        ondel_yfw_datatree *c = &n->children[i];
        for (const char *t : kEntries)
            if (c->tag && strcmp(c->tag, t) == 0)
                yfw_tree_mark_list_entry(c);
        // Keys as the mapping marks them, so stored entries are found again by the edits.
        static const char *const kKeys[][3] = {{"policy-map", "name", "type"},
                                               {"class-map", "name", "type"},
                                               {"policy-map-rule", "class-name", "class-type"}};
        for (const auto &k : kKeys)
            if (c->tag && n->tag && strcmp(n->tag, k[0]) == 0 && (strcmp(c->tag, k[1]) == 0 || strcmp(c->tag, k[2]) == 0)) {
                c->is_key = 1;
                c->flags2 |= YFW_NODE2_KEY;
            }
        mark_entries(c);
    }
}

// A native tree committed as it stands, for what no OpenConfig edit of
// this library makes (class-default rules, policy maps of no classifier).
std::string commit_native(const std::string &file)
{
    std::string xml = tessa_test::read_file(kPlug.here("requests/" + file)), err;
    ondel_yfw_datatree *top = yfw::parse_xml(xml.data(), xml.size(), &err);
    if (!top)
        return "native " + file + ": " + err + "\n";
    ondel_yfw_datatree *tree = yfw_tree_copy_under_root(top);
    yfw_tree_free(top);
    mark_entries(tree);
    yfw::Store store;
    std::vector<yfw::StoreOp> ops;
    bool ok = store.edit_ops(tree, &ops, &err) && store.apply(ops, &err);
    yfw_tree_free(tree);
    return "native " + file + ": " + (ok ? "committed" : err) + "\n";
}

// A class map record where a policy map is read: it cannot be decoded as one.
std::string wrong_record(const std::string &name)
{
    dravo_conn_t c = nullptr;
    if (_dravo_bind(&c, "/cfg/gl/policymgr/", DRAVO_BIND_OPTION_DEFAULT) != 0)
        return "bind failed\n";
    class_map_bg_t cm = {};
    cm.name = const_cast<char *>(name.c_str());
    void *buf = nullptr;
    uint32_t len = 0;
    zumet s = bag_encode(&buf, &len, &cm, &class_map_bg_bag);
    if (s == 0)
        s = dravo_item_set(c, ("policymap/type/0x1/name/" + name + "/def").c_str(), DRAVO_ITEM_DATATYPE_BAG, buf,
                           len, 0);
    free(buf);
    _dravo_unbind(c);
    return "class map record stored as policy map " + name + ": " + (s == 0 ? "done" : dravo_strerror(s)) + "\n";
}

// A text item where a policy map's record is kept: no record at all.
std::string text_record(const std::string &name)
{
    dravo_conn_t c = nullptr;
    if (_dravo_bind(&c, "/cfg/gl/policymgr/", DRAVO_BIND_OPTION_DEFAULT) != 0)
        return "bind failed\n";
    const char text[] = "not a record";
    zumet s = dravo_item_set(c, ("policymap/type/0x1/name/" + name + "/def").c_str(), DRAVO_ITEM_DATATYPE_STRING, text,
                             sizeof text, 0);
    _dravo_unbind(c);
    return "text item stored as policy map " + name + ": " + (s == 0 ? "done" : dravo_strerror(s)) + "\n";
}

// An interface item stored as it is named, such as a service policy whose
// name the store's encoding cannot give back.
std::string if_item(const std::string &path)
{
    dravo_conn_t c = nullptr;
    if (_dravo_bind(&c, "/cfg/if/act/", DRAVO_BIND_OPTION_DEFAULT) != 0)
        return "bind failed\n";
    zumet s = dravo_item_set(c, path.c_str(), DRAVO_ITEM_DATATYPE_FLAG, nullptr, 0, 0);
    _dravo_unbind(c);
    return "interface item " + path + ": " + (s == 0 ? "stored" : dravo_strerror(s)) + "\n";
}

std::string run_case(const Case &c)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    if (!broker.ready())
        return "broker not up\n";
    std::string log = root.path() + "/polmgrd.log";
    tessa_test::Proc polmgrd({tessa_test::bin_path("polmgrd")}, {}, log);
    if (!tessa_test::wait_for([&] { return tessa_test::read_file(log).find("polmgrd: ready") != std::string::npos; }))
        return "polmgrd not up: " + tessa_test::read_file(log);
    std::string out;
    // Each commit is kept by polmgrd before the next step reads the records:
    // the barrier of polmgr sync, asked here rather than by starting a
    // program at every step.
    auto sync = [&out] {
        if (!polmgr::wait_for_daemon())
            out += "== polmgr sync failed\n";
    };
    for (const Step &s : c.steps) {
        int status = 0;
        std::string text;
        switch (s.kind) {
        case Step::kEdit:
        {
            out += "== edit " + s.file + (s.read_args.empty() ? "" : " " + s.read_args[0] + " " + s.read_args[1]) + "\n";
            std::vector<std::string> args = {"--kind", "1", "R:" + s.file, "--commit"};
            args.insert(args.end(), s.read_args.begin(), s.read_args.end());
            out += kPlug.run(args, true, &status);
            sync();
            break;
        }
        case Step::kNative:
            out += "== " + commit_native(s.file);
            sync();
            break;
        case Step::kRead:
            out += "== read " + s.file + "\n";
            out += kPlug.run({"--kind", "0", "R:" + s.file, "--reply-store"}, true, &status);
            break;
        case Step::kRoundTrip: {
            out += "== edit " + s.file + "\n";
            std::string e = kPlug.run({"--kind", "1", "R:" + s.file, "--commit"}, true, &status);
            sync();
            out += e + "== read " + s.read + "\n";
            std::vector<std::string> args = {"--kind", "0", "R:" + s.read, "--reply-store"};
            args.insert(args.end(), s.read_args.begin(), s.read_args.end());
            std::string r = kPlug.run(args, true, &status);
            out += r + "== round trip of " + s.file + "\n" + compare_leaves(e, r, s);
            break;
        }
        case Step::kWrongRecord:
            out += "== " + wrong_record(s.file);
            break;
        case Step::kTextRecord:
            out += "== " + text_record(s.file);
            break;
        case Step::kIfItem:
            out += "== " + if_item(s.file);
            break;
        case Step::kShow:
            status = tessa_test::run_capture({tessa_test::bin_path("polmgr"), "show"}, &text);
            out += "== polmgr show (status " + std::to_string(status) + ")\n" + text;
            break;
        }
    }
    return out;
}

const std::vector<Case> &cases()
{
    static const std::vector<Case> c = {
        // c1 with term 10 of an ipv4 condition: policy map c1, class map 10__IPV4__c1 with its DSCP match.
        {"road_classifier", {edit("road_merge.xml"), show()}},
        // Read back: classifier c1 with term 10 and its ipv4 dscp-set; the classifier's type is not kept.
        {"road_classifier_round_trip",
         {round_trip("road_merge.xml", "road_read_classifiers.xml", {"/qos/classifiers/classifier/config/type = IPV4"})}},
        // Two conditions of one term read back under c1 and term 10, not under a classifier named after
        // the second marker.
        {"road_two_conditions_round_trip",
         {round_trip("road_two_conditions.xml", "road_read_classifiers.xml",
                     {"/qos/classifiers/classifier/config/type = IPV4"})}},
        // One marker per condition child.
        {"road_two_conditions", {edit("road_two_conditions.xml"), show()}},
        // A type set alone is checked against the stored terms: IPV4 over term 10's ipv4 condition is
        // taken, IPV6 refused naming the term.
        {"road_type_alone", {edit("road_merge.xml"), edit("road_type_ipv4.xml"), edit("road_type_ipv6.xml"), show()}},
        // Every stored term is checked, not the first only: IPV4 differs from term 20's ipv6 condition
        // (terms of two families are kept only by native configuration).
        {"road_type_alone_two_terms", {native("native_two_families.xml"), edit("road_type_ipv4.xml"), show()}},
        // A classifier reads back with one type: terms of two families, in one edit or beside a stored
        // term, are refused naming both.
        {"road_mixed_families", {edit("road_two_families.xml"), edit("road_merge.xml"), edit("road_term20_ipv6.xml"),
                                 show()}},
        // A deleted classifier takes its rules' class maps, its class-default one stays.
        {"road_classifier_delete",
         {edit("road_merge.xml"), native("native_c1_default.xml"), edit("road_delete_c1.xml"), show()}},
        // The classifier list deleted: policy maps made from classifiers go, "other" stays.
        {"road_classifiers_delete_all",
         {edit("road_merge.xml"), edit("road_c2.xml"), native("native_other.xml"), edit("road_delete_all.xml"),
          show()}},
        // A deleted terms list removes the classifier's stored terms; the policy map stays.
        {"road_terms_delete", {edit("road_merge.xml"), edit("road_delete_terms.xml"), show()}},
        // A stored policy map that cannot be decoded fails the delete; nothing is removed.
        {"road_delete_undecodable",
         {{Step::kWrongRecord, "c9"}, edit("road_delete_c9.xml"), show()}},
        // A classifier not stored: its delete is refused as not configured.
        {"road_delete_unknown", {edit("road_delete_c9.xml"), show()}},
        // Queues a, b and c of one request take traffic classes 7, 6 and 5.
        {"road_queues", {edit("road_queues_abc.xml"), show()}},
        // Seven stored queue class maps hold every class: an eighth queue is refused.
        {"road_queue_eighth", {native("native_seven_queues.xml"), edit("road_queue_q8.xml"), show()}},
        // Target group fg1 is met by forwarding group fg10, whose queue's class the rule sets.
        {"road_target_group", {edit("road_target_group.xml"), show()}},
        // An output queue that is not its forwarding group's name is refused.
        {"road_fg_mismatch", {edit("road_fg_mismatch.xml"), show()}},
        // A queue whose class a classifier sets goes only with that classifier.
        {"road_queue_delete",
         {edit("road_target_group.xml"), edit("road_delete_queue_fg10.xml"), edit("road_delete_queue_and_c1.xml"),
          show()}},
        // A stored policy-map item that holds no record ends the delete check of a queue with a class: refused.
        {"road_queue_delete_text_item",
         {edit("road_queues_abc.xml"), {Step::kTextRecord, "odd"}, edit("road_delete_queue_a.xml"), show()}},
        // Input classifiers of all three types naming c1: the interface's input service policy c1.
        {"road_input_classifiers", {edit("road_input_three.xml"), show()}},
        // Read back: the interface with its three input classifiers naming c1 (the config interface-id
        // is written by the framework's stitch without its value).
        {"road_input_round_trip", {edit("road_input_three.xml"), read_back("road_read_interface.xml")}},
        // Two of the three types are refused.
        {"road_input_two_types", {edit("road_input_two.xml"), show()}},
        // c1, c2 and c3 by type: the last one named is the policy.
        {"road_input_c1_c3", {edit("road_input_c1_c3.xml"), show()}},
        // The interfaces container deleted: every interface's applied policies go.
        {"road_interfaces_delete", {edit("road_input_three.xml"), edit("road_interfaces_delete.xml"), show()}},
        // P with sequence 1, STRICT, inputs q1 weight 2 and q2 weight 5: rules of priority levels 6 and 3 in P
        // and P__seq__1.
        {"road_sched_strict", {edit("road_sched_strict.xml"), show()}},
        // Without a priority the weights are remaining-bandwidth ratios 2 and 5.
        {"road_sched_ratio", {edit("road_sched_ratio.xml"), show()}},
        // Read back: P with sequence 1 STRICT, inputs q1 and q2 with the weights of their levels, and the queues.
        {"road_sched_strict_round_trip", {round_trip("road_sched_strict.xml", "road_read_sched.xml")}},
        // Read back: ratios as the inputs' weights, no priority.
        {"road_sched_ratio_round_trip", {round_trip("road_sched_ratio.xml", "road_read_sched.xml")}},
        // Ratios 300 and 0 are refused; a STRICT weight of 9 is refused as no priority level.
        {"road_sched_weight_refused",
         {edit("road_sched_weight_300.xml"), edit("road_sched_weight_0.xml"), edit("road_sched_strict_weight_9.xml"),
          show()}},
        // The ratio bounds: 1 and 255 are taken, 256 and a weight without digits are refused.
        {"road_sched_ratio_bounds",
         {edit("road_sched_weight_1.xml"), edit("road_sched_weight_255.xml"), edit("road_sched_weight_256.xml"),
          edit("road_sched_weight_x.xml"), show()}},
        // Queue q10 is not input q1; input q3 names a queue stored nowhere; queue q2 is not input q1.
        {"road_sched_queue_refused",
         {edit("road_sched_queue_q10.xml"), edit("road_sched_queue_unknown.xml"), edit("road_sched_queue_q2.xml"),
          show()}},
        // A scheduler whose sequence map is stored nowhere deleted: succeeds; of the scheduler only its sequence
        // map's removal is written.
        {"road_sched_delete_seq_not_stored", {edit("road_sched_strict.xml"), edit("road_sched_delete_seq_2.xml"), show()}},
        // Under STRICT weight 7 is priority level 1 and weight 1 level 7.
        {"road_sched_strict_weights_7_1", {edit("road_sched_strict_weights_7_1.xml"), show()}},
        // A stored sequence map that cannot be decoded fails the weight: it cannot tell STRICT from a ratio.
        {"road_sched_strict_unreadable",
         {edit("road_sched_strict.xml"), {Step::kWrongRecord, "P__seq__1"}, edit("road_sched_weight_only.xml"),
          show()}},
        // Stored P applied to the output of x/y: the copy P__intf__x_y with P's rules is the output policy; a
        // new input of P reaches the copy too.
        {"road_intf_sched",
         {edit("road_sched_strict.xml"), edit("road_intf_sched_p.xml"), edit("road_sched_weight_only.xml"),
          show()}},
        // A policy name of 54 characters on x/y: the copy's name is cut to 63 characters.
        {"road_intf_sched_long_name",
         {edit("road_sched_strict_long_name.xml"), edit("road_intf_sched_long_name.xml"), show()}},
        // The output scheduler policy's name of x/y deleted: its service policy and the copy go, P stays.
        {"road_intf_sched_delete_name",
         {edit("road_sched_strict.xml"), edit("road_intf_sched_p.xml"), edit("road_intf_sched_delete_name.xml"),
          show()}},
        // A stored P with a random-detect action cannot be copied for x/y: the copy stops there with 22.
        {"road_intf_sched_random_detect", {native("native_p_random_detect.xml"), edit("road_intf_sched_p.xml"), show()}},
        // P made in the same request: the copy takes the rules the request writes for P.
        {"road_intf_sched_same_request", {edit("road_intf_sched_same_request.xml"), show()}},
        // The request makes P2, not P, and P is stored nowhere: refused, no output policy is written.
        {"road_intf_sched_not_configured", {edit("road_intf_sched_other_policy.xml"), show()}},
        // A replace of the output scheduler policy writes the copy anew and keeps it.
        {"road_intf_sched_replace",
         {edit("road_sched_strict.xml"), edit("road_intf_sched_p.xml"), edit("road_intf_sched_replace.xml"), show()}},
        // A replace naming P2: the copy P2__intf__x_y is the output policy, P's copy and its policy map go.
        {"road_intf_sched_replace_other",
         {edit("road_sched_strict.xml"), edit("road_sched_p2.xml"), edit("road_intf_sched_p.xml"),
          edit("road_intf_sched_replace_p2.xml"), show()}},
        // An interface whose output is only removed does not release the copy: P stays in use.
        {"road_sched_delete_intf_remove",
         {edit("road_sched_strict.xml"), edit("road_intf_sched_p.xml"), edit("road_sched_delete_p_intf_remove.xml"),
          show()}},
        // XP__intf__x_y is a copy of XP, not of P: deleting P deletes P and its sequence map only.
        {"road_sched_delete_other_policy_copy",
         {edit("road_sched_strict.xml"), native("native_xp_copy.xml"), edit("road_sched_delete_p.xml"), show()}},
        // P is refused while its copy is applied; deleted with the interface's scheduler policy it goes whole.
        {"road_sched_delete_in_use",
         {edit("road_sched_strict.xml"), edit("road_intf_sched_p.xml"), edit("road_sched_delete_p.xml"),
          edit("road_sched_delete_p_and_intf.xml"), show()}},
        // Copies are counted per whole interface name: releasing x/y leaves the copy of x/y1 in use.
        {"road_sched_delete_other_interface",
         {edit("road_sched_strict.xml"), edit("road_intf_sched_p_y1.xml"), edit("road_sched_delete_p_and_intf.xml"),
          show()}},
        // WRED p1 10/20/5 with ECN: policy map oc_qm_p1 with its class-default random detect; read back.
        {"road_qm_profile", {round_trip("road_qm_p1.xml", "road_read_qm.xml"), show()}},
        // An enable-ecn neither true nor false, and one without value, are refused.
        {"road_qm_ecn_refused", {edit("road_qm_ecn_bad.xml"), edit("road_qm_ecn_valueless.xml"), show()}},
        // Either case of the ECN flag is taken; false takes the marking away;
        // one profile may carry WRED and RED together.
        {"road_qm_ecn_case", {edit("road_qm_ecn_upper.xml"), show(), edit("road_qm_ecn_false.xml"), show()}},
        {"road_qm_wred_and_red", {edit("road_qm_wred_red_ecn_case.xml"), show()}},
        // p1 on queue q1 of x/y, whose output is P's copy: oc_intfx_y__q1__p1 and p1's random detect in the
        // copy's rule of oc_queue_q1.
        {"road_qm_intf_queue",
         {edit("road_sched_strict.xml"), edit("road_intf_sched_p.xml"), edit("road_qm_p1.xml"),
          edit("road_qm_intf_q1_p1.xml"), show()}},
        // A profile with only a minimum threshold gives the copy's rule the random detect with the minimum
        // pair alone (the stored profile reads back the absent values as 0); one with only ECN marking, made
        // in the same request, gives it the marking and no random detect.
        {"road_qm_intf_queue_min_only",
         {edit("road_sched_strict.xml"), edit("road_intf_sched_p.xml"), edit("road_qm_p3_min_only.xml"),
          edit("road_qm_intf_q1_p3.xml"), show()}},
        {"road_qm_intf_queue_ecn_only",
         {edit("road_sched_strict.xml"), edit("road_intf_sched_p.xml"), edit("road_qm_p4_ecn_only_on_q1.xml"), show()}},
        // The ECN-only profile stored first and set on q1 later: the stored profile keeps its marking, so the
        // copy's rule gets it.
        {"road_qm_intf_queue_ecn_only_stored",
         {edit("road_sched_strict.xml"), edit("road_intf_sched_p.xml"), edit("road_qm_p4_ecn_only.xml"),
          edit("road_qm_intf_q1_p4.xml"), show()}},
        // All output queues of x/y deleted: p1's random detect leaves every rule of the copy, class-default
        // included, and the interface's queue maps go.
        {"road_qm_intf_queues_delete",
         {edit("road_sched_strict.xml"), edit("road_intf_sched_p.xml"), edit("road_qm_p1.xml"),
          edit("road_qm_intf_q1_p1.xml"), edit("road_qm_intf_delete_queues.xml"), show()}},
        // p1 set on q1 by the request that moves x/y from P's copy to P2's: the stored copy is going, so
        // p1's random detect goes into the rule of P2's copy named in the request.
        {"road_qm_intf_queue_copy_replaced",
         {edit("road_sched_strict.xml"), edit("road_sched_p2.xml"), edit("road_intf_sched_p.xml"),
          edit("road_qm_p1.xml"), edit("road_qm_intf_q1_p1_with_p2.xml"), show()}},
        // p1 set on q1 by the request that deletes p1: refused, nothing changes.
        {"road_qm_intf_queue_profile_deleted",
         {edit("road_sched_strict.xml"), edit("road_intf_sched_p.xml"), edit("road_qm_p1.xml"),
          edit("road_qm_intf_q1_p1_deleted.xml"), show()}},
        // A profile on a queue of an interface without an output policy is refused.
        // The queue's profile comes back with the interface it was set on.
        {"road_qm_intf_queue_round_trip",
         {edit("road_sched_strict.xml"), edit("road_qm_p1.xml"),
          round_trip("road_qm_intf_sched_q1_p1.xml", "road_read_interface.xml", {}, kBothTops, "/qos/interfaces/")}},
        {"road_qm_intf_no_copy", {edit("road_qm_p1.xml"), edit("road_qm_intf_q1_p1.xml"), show()}},
        // q1 moved from p1 to p2: the map ending in p1 goes, the one ending in p2 comes, the copy's rule
        // takes p2's values.
        {"road_qm_a_to_b",
         {edit("road_sched_strict.xml"), edit("road_intf_sched_p.xml"), edit("road_qm_p1.xml"), edit("road_qm_p2.xml"),
          edit("road_qm_intf_q1_p1.xml"), edit("road_qm_intf_q1_p2.xml"), show()}},
        // While q1 uses p1 and p2 is in use nowhere: the four deletes of p1 are refused, each with its text; p2's
        // red config delete removes it; with q1 deleted p1 goes too.
        {"road_qm_delete_in_use",
         {edit("road_sched_strict.xml"), edit("road_intf_sched_p.xml"), edit("road_qm_p1.xml"),
          edit("road_qm_intf_q1_p1.xml"), edit("road_qm_delete_p1.xml"), edit("road_qm_delete_all.xml"),
          edit("road_qm_delete_p1_wred_config.xml"), edit("road_qm_p2.xml"), edit("road_qm_intf_q1_p2.xml"),
          edit("road_qm_delete_p2_red_config.xml"), edit("road_qm_intf_delete_q1.xml"), edit("road_qm_delete_all.xml"),
          show()}},
        // Stored p1 on q1 given only a new maximum: both thresholds and the drop probability start empty, so
        // the copy's rule gets the maximum alone; the stored ECN marking stays.
        {"road_qm_profile_max_only",
         {edit("road_sched_strict.xml"), edit("road_intf_sched_p.xml"), edit("road_qm_p1.xml"),
          edit("road_qm_intf_q1_p1.xml"), edit("road_qm_p1_max_only.xml"), show()}},
        // A stored profile changed: its values reach the interface's map and the copy in the same edit.
        {"road_qm_profile_change",
         {edit("road_sched_strict.xml"), edit("road_intf_sched_p.xml"), edit("road_qm_p1.xml"),
          edit("road_qm_intf_q1_p1.xml"), edit("road_qm_p1_change.xml"), show()}},
        // A stored interface queue map of p1 whose interface has no output policy: changing p1 cannot reach
        // the interface, and the edit fails instead of reporting success.
        {"road_qm_change_no_copy",
         {native("native_qm_orphan.xml"), edit("road_qm_p1_change.xml"), show()}},
        // The interface's output copy cannot be decoded: deleting queue q1 cannot take p1's values out of it
        // and fails, nothing removed.
        {"road_qm_queue_delete_unreadable",
         {edit("road_sched_strict.xml"), edit("road_intf_sched_p.xml"), edit("road_qm_p1.xml"),
          edit("road_qm_intf_q1_p1.xml"), {Step::kWrongRecord, "P__intf__x_y"}, edit("road_qm_intf_delete_q1.xml"),
          show()}},
        // A stored profile whose random detect has two entries (by native configuration) set on q1: the
        // copy's rule takes the last entry's values and the marking.
        {"road_qm_intf_queue_stored_entries",
         {edit("road_sched_strict.xml"), edit("road_intf_sched_p.xml"), native("native_qm_p5_two_entries.xml"),
          show(), edit("road_qm_intf_q1_p5.xml"), show()}},
        // The copy's rule of q1 holding a second random-detect entry (by native configuration) when q1 is
        // deleted: the values taken out are the last entry's; the other entry stays.
        {"road_qm_intf_queue_delete_entries",
         {edit("road_sched_strict.xml"), edit("road_intf_sched_p.xml"), edit("road_qm_p1.xml"),
          edit("road_qm_intf_q1_p1.xml"), native("native_copy_q1_second_entry.xml"), show(),
          edit("road_qm_intf_delete_q1.xml"), show()}},
        // The interface replaced with q1 on p1 again: its queues' delete pass takes no random detect out of
        // the copy, so q1's rule keeps p1's values.
        {"road_qm_intf_replace",
         {edit("road_sched_strict.xml"), edit("road_intf_sched_p.xml"), edit("road_qm_p1.xml"),
          edit("road_qm_intf_q1_p1.xml"), show(), edit("road_qm_intf_replace_q1_p1.xml"), show(),
          edit("road_qm_intf_output_replace_q1_p1.xml"), show(), edit("road_qm_intf_replace_delete_q1.xml"), show()}},
        // An output service policy stored under a name that does not decode: the replace of the interface's
        // scheduler-policy name fails with the decoder's status, and so does the container's delete, whose
        // default walk keeps the failed store read; nothing is committed.
        {"road_intf_sched_replace_undecodable",
         {edit("road_sched_strict.xml"), edit("road_intf_sched_p.xml"),
          {Step::kIfItem, "x_y/qos/service_policy_out/%zz"}, edit("road_intf_sched_replace.xml"),
          edit("road_intf_sched_delete_container.xml")}},
        // The scheduler policies deleted whole while the first write fails: the edit answers that failure
        // (its stored records read for the walk released) and nothing is removed; then it goes through.
        {"road_sched_policies_delete_write_fails",
         {edit("road_sched_strict.xml"), edit_failing("road_sched_policies_delete.xml", 1),
          edit("road_sched_policies_delete.xml"), show()}},
        // The profile list replaced by p2 alone: the stored p1, used nowhere, goes.
        {"road_qm_profiles_replace", {edit("road_qm_p1.xml"), edit("road_qm_profiles_replace_p2.xml"), show()}},
        // The qos tree replaced by classifier c1 alone: stored profile p1 and its interface queue map go
        // with the replace, c1 is written.
        {"road_qos_replace_profiles",
         {native("native_qm_orphan.xml"), edit("road_qos_replace_c1.xml"), show()}},
    };
    return c;
}

}  // namespace

TEST(QuorrelRoad, Cases)
{
    for (const Case &c : cases())
        kPlug.check_golden(c.name, run_case(c));
}

// A delete whose native removals are class maps and policy maps found in the
// stored records: each write of it failed in turn fails the delete, after the
// case's earlier steps have stored what it removes (a classifier's rules'
// class maps, every classifier's, a queue's with a classifier's, a scheduler
// policy's sequences).
TEST(QuorrelRoadFailedWrite, EveryWriteFailsTheDelete)
{
    unsigned writes = 0;
    for (const char *name : {"road_classifier_delete", "road_classifiers_delete_all", "road_queue_delete",
                             "road_sched_delete_other_policy_copy"}) {
        SCOPED_TRACE(name);
        const Case *c = nullptr;
        for (const Case &k : cases())
            if (strcmp(k.name, name) == 0)
                c = &k;
        ASSERT_NE(c, nullptr);
        size_t last = 0;
        for (size_t i = 0; i < c->steps.size(); i++)
            if (c->steps[i].kind == Step::kEdit)
                last = i;
        tessa_test::TempRoot root;
        dravo_test::Broker broker;
        ASSERT_TRUE(broker.ready());
        std::string log = root.path() + "/polmgrd.log";
        tessa_test::Proc polmgrd({tessa_test::bin_path("polmgrd")}, {}, log);
        ASSERT_TRUE(tessa_test::wait_for(
            [&] { return tessa_test::read_file(log).find("polmgrd: ready") != std::string::npos; }));
        for (size_t i = 0; i < last; i++) {
            const Step &s = c->steps[i];
            ASSERT_TRUE(s.kind == Step::kEdit || s.kind == Step::kNative);
            if (s.kind == Step::kEdit) {
                // Its answer (some are refused) is the road case's golden; here only what it stores counts.
                int status = -1;
                std::string out = kPlug.run({"--kind", "1", "R:" + s.file, "--commit"}, true, &status);
                ASSERT_LE(status, 1) << out;
            } else {
                const std::string done = commit_native(s.file);
                ASSERT_NE(done.find(": committed"), std::string::npos) << done;
            }
            ASSERT_TRUE(polmgr::wait_for_daemon());
        }
        writes += kPlug.check_failed_writes({"--kind", "1", "R:" + c->steps[last].file});
    }
    EXPECT_GE(writes, 25u);
}
