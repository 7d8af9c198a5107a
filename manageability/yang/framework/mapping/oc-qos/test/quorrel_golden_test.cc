// libquorrel through the real yfwmap with the data store up (all three
// registrations bind): one request (and native reply) per case, the printed
// trees, status, error node and path, and for traced cases the trace
// buffer, compared with the case's golden file. YMAP_UPDATE_GOLDEN=1
// rewrites the golden files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dravo_testsupport.h"
#include "tessa_test.h"
#include "ymap_test_support.h"

namespace {

const ymap_test::Plugin kPlug{"libquorrel.so", "manageability/yang/framework/mapping/oc-qos/test"};

struct Case {
    const char *name;
    std::vector<std::string> args;  // "R:x" is the file x under requests/
};

std::vector<std::string> req(const char *kind, const char *file, std::vector<std::string> more = {})
{
    std::vector<std::string> a = {"--kind", kind, std::string("R:") + file};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

std::vector<std::string> reply(const char *kind, const char *request, const char *answer,
                               std::vector<std::string> more = {})
{
    std::vector<std::string> a = {"--kind", kind, std::string("R:") + request, "--reply", std::string("R:") + answer};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// Each traced case writes a trace buffer of its own name.
std::vector<std::string> traced(const std::string &buffer, std::vector<std::string> more = {})
{
    std::vector<std::string> a = {"--trace", "quorrel-" + buffer, "--dump-trace"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

const std::vector<std::string> kAfter = {"--show-request-after"};
const std::vector<std::string> kErrors = {"--debug", "0"};

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const char *const kMatch = "ymap_vo_oc_qos_zorvanekelvoveskinfrapolicymgrcfg_lvla_policymanager_classmap_match";
const char *const kSet = "ymap_vo_oc_qos_zorvanekelvoveskinfrapolicymgrcfg_lvla_policymanager_policymaprule_set";
const char *const kOutputPolicy = "ymap_vo_oc_qos_zorvanekelvoveskqosmacfg_lvla_qos_output_servicepolicy";
const char *const kRandomDetect =
    "ymap_vo_oc_qos_zorvanekelvoveskinfrapolicymgrcfg_lvla_policymanager_policymaprule_randomdetect";

// The cases of the policy lists: key errors, a delete by key, a replace,
// a read naming only config, and an added child of another namespace.
void list_cases(std::vector<Case> *c)
{
    static const char *const lists[] = {"classifier", "term",        "fwdgroup", "queue",
                                        "schedpolicy", "scheduler", "input",    "profile"};
    static std::vector<std::string> names;
    names.reserve(5 * 8);
    for (const char *l : lists) {
        const std::string s = l;
        names.push_back(s + "_two_keys");
        c->push_back({names.back().c_str(), req("1", (s + "_two_keys.xml").c_str(), kErrors)});
        names.push_back(s + "_delete_key");
        c->push_back({names.back().c_str(), req("1", (s + "_delete_key.xml").c_str(), traced(names.back()))});
        names.push_back(s + "_replace");
        c->push_back({names.back().c_str(), req("1", (s + "_replace.xml").c_str(), traced(names.back(), kAfter))});
        names.push_back(s + "_config_only");
        c->push_back({names.back().c_str(), req("0", (s + "_config_only.xml").c_str(), kAfter)});
        names.push_back(s + "_foreign");
        c->push_back({names.back().c_str(), req("1", (s + "_foreign.xml").c_str())});
    }
}

const std::vector<Case> &cases()
{
    static const std::vector<Case> c = [] {
        std::vector<Case> v = {
            // The OpenConfig walk: defaults, selections and matches.
            {"qos_default_get", req("10", "qos_default.xml", traced("qos_default_get"))},
            {"qos_default_get_config", req("0", "qos_default.xml")},
            {"content_match_get_config", req("0", "content_match.xml", traced("content_match_get_config"))},
            {"select_two_interfaces", req("0", "select_and_match.xml", traced("select_two_interfaces"))},
            // Deletes and replaces.
            {"delete_with_subtree", req("1", "delete_subtree.xml", {"--debug", "3"})},
            {"delete_childless", req("1", "delete_childless.xml", traced("delete_childless", kAfter))},
            {"container_replace", req("1", "cont_replace.xml", traced("container_replace", kAfter))},
            // Fault mended: the scheduler policy after a handled re-add pass sees no replace.
            {"output_classifiers_replace", req("1", "output_classifiers_replace.xml", traced("output_classifiers_replace", kAfter))},
            {"interface_delete_key", req("1", "interface_delete_key.xml", traced("interface_delete_key", kAfter))},
            // Keys.
            {"interfaces_childless_get_config", req("0", "interfaces_childless.xml", traced("interfaces_childless_get_config"))},
            {"classifier_no_children_edit", req("1", "classifier_no_children.xml", kErrors)},
            {"classifier_no_children_get_config",
             req("0", "classifier_no_children.xml", traced("classifier_no_children_get_config"))},
            {"classifier_empty_key", req("1", "classifier_empty_key.xml", kErrors)},
            // The key-count rule by request kind: a copy needs a valued key, a read only refuses two.
            {"classifier_empty_key_copy", req("8", "classifier_empty_key.xml", kErrors)},
            {"classifier_empty_key_get_config", req("0", "classifier_empty_key.xml", kErrors)},
            {"classifier_two_keys_get_config", req("0", "classifier_two_keys.xml", kErrors)},
            // A key error inside a replace still ends the entry's split: the replace word is cleared for the
            // whole request, so the enclosing replace leaves its node a merge.
            {"classifier_two_keys_in_replace", req("1", "classifier_two_keys_in_replace.xml", plus(kErrors, kAfter))},
            {"classifier_no_children_kind15", req("15", "classifier_no_children.xml", kErrors)},
            {"interface_no_children_edit", req("1", "interface_no_children.xml", kErrors)},
            {"interface_no_children_get_config", req("0", "interface_no_children.xml", traced("interface_no_children_get_config"))},
            {"interface_two_keys", req("1", "interface_two_keys.xml", kErrors)},
            {"interface_empty_key", req("1", "interface_empty_key.xml", kErrors)},
            {"interface_key_delete", req("1", "interface_key_delete.xml", kErrors)},
            {"interface_key_added_get_config", req("0", "interface_config_only.xml", kAfter)},
            {"interface_leafref", req("1", "interface_leafref.xml", traced("interface_leafref"))},
            {"fwdgroup_leafref", req("1", "fwdgroup_leafref.xml", traced("fwdgroup_leafref"))},
            {"fwdgroup_output_queue_mismatch",
             req("1", "fwdgroup_output_queue_mismatch.xml", traced("fwdgroup_output_queue_mismatch"))},
            {"queues_delete_childless", req("1", "queues_delete_childless.xml", traced("queues_delete_childless", kAfter))},
            {"unknown_input_tag_edit", req("1", "unknown_input_tag.xml", kErrors)},
            {"unknown_input_tag_get_config", req("0", "unknown_input_tag.xml", kErrors)},
            // Interface queues, terms and their state.
            // An interface classifier without its type key: the classifiers callback, which runs before the
            // entries, refuses the edit on either side; a read adds the key.
            {"intf_classifier_no_type_edit", req("1", "intf_classifier_no_type.xml", kErrors)},
            {"intf_out_classifier_no_type_edit", req("1", "intf_out_classifier_no_type.xml", kErrors)},
            {"intf_classifier_no_type_get_config", req("0", "intf_classifier_no_type.xml", kAfter)},
            {"input_queue_key_edit", req("1", "input_queue_key.xml")},
            {"input_queue_profile_edit", req("1", "input_queue_profile.xml")},
            {"input_queue_key_get", req("10", "input_queue_key.xml")},
            {"output_queue_state_get_config", req("0", "output_queue_state.xml", plus(kErrors, kAfter))},
            {"output_queue_state_edit", req("1", "output_queue_state.xml", kErrors)},
            {"output_queue_state_get", req("10", "output_queue_state.xml")},
            {"output_queue_state_match_get", req("10", "output_queue_state_match.xml", traced("output_queue_state_match_get"))},
            {"output_queue_leafref", req("1", "output_queue_leafref.xml", traced("output_queue_leafref"))},
            {"output_queue_two_keys", req("1", "output_queue_two_keys.xml", kErrors)},
            {"output_queue_empty_key", req("1", "output_queue_empty_key.xml", kErrors)},
            {"output_queue_key_only_get", req("10", "output_queue_key_only.xml", traced("output_queue_key_only_get"))},
            {"output_queue_key_no_value_get", req("10", "output_queue_key_no_value.xml", traced("output_queue_key_no_value_get"))},
            {"output_queue_childless_get", req("10", "output_queue_childless.xml", traced("output_queue_childless_get"))},
            {"output_queue_config_delete", req("1", "output_queue_config_delete.xml", traced("output_queue_config_delete"))},
            {"output_queue_delete", req("1", "output_queue_delete.xml", traced("output_queue_delete"))},
            {"input_term_get_config", req("0", "input_term.xml", kErrors)},
            {"input_term_edit", req("1", "input_term.xml", kErrors)},
            {"input_term_get", req("10", "input_term.xml", kAfter)},
            {"terms_empty_get", req("10", "terms_empty.xml", traced("terms_empty_get"))},
            {"input_term_id_only_get", req("10", "input_term_id_only.xml", traced("input_term_id_only_get"))},
            // The output classifiers callback handles a read whole, so its terms are never walked.
            {"output_term_get_config", req("0", "output_term.xml", kErrors)},
            {"output_term_edit", req("1", "output_term.xml", kErrors)},
            // Interface classifier edits: the classifiers callback maps or refuses the container whole
            // before any entry's own key checks or replace passes run.
            {"intf_classifier_two_types_edit", req("1", "intf_classifier_two_types.xml", kErrors)},
            {"intf_classifier_type_delete_edit", req("1", "intf_classifier_type_delete.xml", kErrors)},
            {"intf_classifier_no_children_edit", req("1", "intf_classifier_no_children.xml", kErrors)},
            {"input_classifier_replace",
             req("1", "input_classifier_replace.xml", traced("input_classifier_replace", kAfter))},
            // Policy subtrees.
            // A queue's state is refused in an edit and passed over in a read, whose config still goes on.
            {"queue_state_edit", req("1", "queue_state.xml", kErrors)},
            {"queue_state_get_config", req("0", "queue_state.xml", kErrors)},
            {"scheduler_config_type_edit", req("1", "scheduler_config_type.xml", kErrors)},
            {"scheduler_config_type_get", req("10", "scheduler_config_type.xml", kErrors)},
            {"scheduler_state_edit", req("1", "scheduler_state.xml", kErrors)},
            {"scheduler_state_get", req("10", "scheduler_state.xml", kErrors)},
            {"schedpolicy_key_added_get_config", req("0", "schedpolicy_schedulers_only.xml", kAfter)},
            // A handled delete of an entry with more than its key leaves the walk-all flag set: the next
            // entry's two keys pass unchecked.
            {"schedpolicy_delete_with_config",
             req("1", "schedpolicy_delete_with_config.xml", traced("schedpolicy_delete_with_config"))},
            {"red_max_drop_edit", req("1", "red_max_drop.xml", kErrors)},
            {"red_max_drop_get_config", req("0", "red_max_drop.xml", kErrors)},
            {"profile_leafref", req("1", "profile_leafref.xml", traced("profile_leafref"))},
            {"profile_key_only", req("1", "profile_key_only.xml", traced("profile_key_only"))},
            // A read of one scheduler whose first sequence-map write fails: logged, the map written again
            // by the sequence step's last write, the read answered.
            {"scheduler_read_first_write_fails",
             req("0", "scheduler_read_p_seq.xml", {"--debug", "0", "--fail-write", "3"})},
            // A deleted uniform records its profile as deleted and ends its kind: the request database
            // does not take a second uniform of that kind.
            {"profile_uniform_deleted_then_given",
             req("1", "profile_uniform_deleted_then_given.xml", traced("profile_uniform_deleted_then_given"))},
            {"uniform_config_foreign", req("1", "uniform_config_foreign.xml")},
            // Tags are compared before namespaces: a min-threshold of another namespace is still the leaf's.
            {"uniform_config_foreign_min", req("1", "uniform_config_foreign_min.xml", traced("uniform_config_foreign_min"))},
            {"wred_max_drop_edit", req("1", "wred_max_drop.xml", traced("wred_max_drop_edit"))},
            {"wred_foreign_edit", req("1", "wred_foreign.xml")},
            // A foreign node the edit does not add is passed over; the walk goes on with the next child.
            {"wred_foreign_delete", req("1", "wred_foreign_delete.xml")},
            {"profile_foreign_config", req("1", "profile_foreign_config.xml", traced("profile_foreign_config"))},
            {"term_dscp_edit", req("1", "term_dscp.xml")},
            {"term_dscp_get", req("10", "term_dscp.xml")},
            // A copy is an edit: the native leaves carry the request's leaves as their source.
            {"term_set_dscp_delete", req("1", "term_set_dscp_delete.xml")},
            {"scheduler_priority_delete", req("1", "scheduler_priority_delete.xml", kErrors)},
            {"term_dscp_copy", req("8", "term_dscp.xml")},
            {"foreign_interfaces", req("1", "foreign_interfaces.xml")},
            {"foreign_top", req("1", "foreign_top.xml")},
            // Native policy maps to OpenConfig.
            {"pm_two_classes", reply("0", "qos_default.xml", "reply_pm_two_classes.xml", traced("pm_two_classes", {"--quiet-registrations"}))},
            {"pm_empty_containers", reply("0", "foreign_top.xml", "reply_pm_empty_container.xml", traced("pm_empty_containers"))},
            {"pm_entry_no_children", reply("0", "foreign_top.xml", "reply_pm_entry_no_children.xml", traced("pm_entry_no_children"))},
            {"pm_unknown_children", reply("0", "foreign_top.xml", "reply_pm_unknown.xml", traced("pm_unknown_children"))},
            {"pm_long_tag", reply("0", "foreign_top.xml", "reply_pm_long_tag.xml", traced("pm_long_tag"))},
            {"match_writes", reply("10", "foreign_top.xml", "reply_match.xml", {"--bind-vo", kMatch})},
            {"match_state_only", reply("10", "foreign_top.xml", "reply_match.xml",
                                       {"--bind-vo", kMatch, "--read-options", "1", "--data-type", "2"})},
            {"set_writes", reply("0", "foreign_top.xml", "reply_set.xml", {"--bind-vo", kSet})},
            {"set_state_only", reply("0", "foreign_top.xml", "reply_set.xml",
                                     {"--bind-vo", kSet, "--read-options", "1", "--data-type", "2"})},
            {"random_detect", reply("0", "foreign_top.xml", "reply_random_detect.xml",
                                    plus(traced("random_detect"), {"--bind-vo", kRandomDetect}))},
            // Stored names read back: terms by their markers (two conditions and an MPLS one after a dscp one
            // stay under their classifier), a class map without marker skipped, a queue.
            {"read_class_maps", reply("0", "qos_default.xml", "reply_read_class_maps.xml", traced("read_class_maps"))},
            // Scheduler rules: levels 2 and 9 (weight 6 and empty), a ratio of 20, no "__seq__", and a policy
            // name too long for its buffer skipped.
            {"read_scheduler", reply("10", "qos_default.xml", "reply_read_scheduler.xml", traced("read_scheduler"))},
            // Profiles: WRED with probability, RED with ECN, a rule not class-default skipped, ECN alone, an
            // interface queue's profile and a name lacking its profile part.
            {"read_profiles", reply("0", "qos_default.xml", "reply_read_profiles.xml", traced("read_profiles"))},
            // A traffic class set by a rule points its term at the queue's forwarding group; class 3 is
            // no stored queue's.
            {"read_target_group", reply("0", "qos_default.xml", "reply_read_target_group.xml", traced("read_target_group"))},
            {"read_no_class_maps", reply("0", "qos_default.xml", "reply_read_no_class_maps.xml", traced("read_no_class_maps"))},
            // Native interface service policies to OpenConfig.
            {"if_no_qos", reply("0", "foreign_top.xml", "reply_if_no_qos.xml", traced("if_no_qos"))},
            {"if_active_first", reply("10", "foreign_top.xml", "reply_if_active_first.xml", traced("if_active_first"))},
            // The first interface's output policy map is stored nowhere: its input is not reported, the
            // next interface and its input classifiers are.
            {"if_missing_output_next", reply("10", "foreign_top.xml", "reply_if_missing_output_next.xml")},
            {"if_qos_foreign_ns", reply("0", "foreign_top.xml", "reply_if_qos_foreign.xml", traced("if_qos_foreign_ns"))},
            // An output policy name the data store cannot encode ends the read with the encoder's status.
            {"if_output_name_unencodable", reply("0", "foreign_top.xml", "reply_output_name_unencodable.xml",
                                                 plus(traced("if_output_name_unencodable"), {"--bind-vo", kOutputPolicy}))},
            // QoS statistics to OpenConfig.
            {"stats_get", reply("10", "foreign_top.xml", "reply_stats.xml", traced("stats_get"))},
            {"stats_get_config", reply("0", "foreign_top.xml", "reply_stats.xml", traced("stats_get_config"))},
            {"stats_stitch_handled", reply("10", "foreign_top.xml", "reply_stats_stitch_handled.xml", traced("stats_stitch_handled"))},
        };
        list_cases(&v);
        return v;
    }();
    return c;
}

TEST(QuorrelGolden, Registrations)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    int status = 0;
    std::string out = kPlug.run({"--kind", "0", "R:foreign_top.xml"}, false, &status);
    kPlug.check_golden("registrations", out);
}

TEST(QuorrelGolden, Cases)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    kPlug.check_all(cases());
}

}  // namespace

namespace {

// A policy-manager or interface write that fails fails the edit, whichever
// write it is: input classifiers of an interface, a classifier's terms, a
// WRED profile, a queue-management profile replaced.
TEST(QuorrelFailedWrite, EveryWriteFailsTheEdit)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    unsigned writes = 0;
    for (const char *r : {"input_replace.xml", "road_c2.xml", "wred_max_drop.xml", "profile_replace.xml"})
        writes += kPlug.check_failed_writes(req("1", r));
    EXPECT_GT(writes, 30u);
}

}  // namespace
