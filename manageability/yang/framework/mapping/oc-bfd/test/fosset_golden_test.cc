// libfosset through the real yfwmap: one request (and native reply) per
// case, the printed trees, status, error node and path compared with the
// case's golden file. YMAP_UPDATE_GOLDEN=1 rewrites the golden files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessa_test.h"
#include "ymap_test_support.h"

namespace {

const ymap_test::Plugin kPlug{"libfosset.so", "manageability/yang/framework/mapping/oc-bfd/test"};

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

// A read whose native answer is the reply file.
std::vector<std::string> reply(const char *kind, const char *request, const char *answer,
                               std::vector<std::string> more = {})
{
    std::vector<std::string> a = {"--kind", kind, std::string("R:") + request, "--reply", std::string("R:") + answer};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

std::vector<std::string> traced(const char *buffer) { return {"--trace", buffer, "--dump-trace"}; }

const char *const kNotification = "ymap_vo_oc_bfd_zorvanekelvoveskipbfdcfg_augment_lvla_notification";

const std::vector<Case> &cases()
{
    static const std::vector<Case> c = {
        // OpenConfig interfaces to native configuration: reads.
        {"interface_get_config", req("0", "interface_entry.xml")},
        {"interface_get", req("10", "interface_entry.xml")},
        {"bfd_bare_get_config", req("0", "bfd_bare.xml")},
        {"bfd_bare_get", req("10", "bfd_bare.xml")},
        {"state_named_get_config", req("0", "interface_state_named.xml", {"--debug", "0"})},
        {"state_named_edit", req("1", "interface_state_named.xml")},
        {"state_multiplier_get", req("10", "state_multiplier.xml")},
        {"enabled_filter_get_config", req("0", "enabled_filter.xml", {"--show-request-after"})},
        // Edits.
        {"interface_merge", req("1", "interface_merge.xml")},
        {"enabled_true", req("1", "enabled_true.xml", {"--show-request-after"})},
        {"enabled_false", req("1", "enabled_false.xml")},
        {"enabled_delete", req("1", "enabled_delete.xml")},
        {"local_address_delete", req("1", "local_address_delete.xml")},
        {"interface_delete_key", req("1", "interface_delete_key.xml", {"--show-request-after"})},
        {"interface_replace", req("1", "interface_replace.xml", {"--show-request-after"})},
        {"interface_two_keys", req("1", "interface_two_keys.xml")},
        {"config_delete_children", req("1", "config_delete_children.xml", {"--debug", "3"})},
        {"config_delete", req("1", "config_delete.xml", {"--show-request-after"})},
        {"interface_no_children", req("1", "interface_no_children.xml", {"--debug", "0"})},
        {"interface_key_no_value", req("1", "interface_key_no_value.xml", {"--debug", "0"})},
        {"interface_key_no_value_copy", req("8", "interface_key_no_value.xml", {"--debug", "0"})},
        {"interface_key_deleted", req("1", "interface_key_deleted.xml", {"--debug", "0"})},
        {"interface_key_mismatch", req("1", "interface_key_mismatch.xml", {"--debug", "0"})},
        {"per_member_link_get", req("10", "per_member_link_select.xml")},
        {"per_member_link_get_config", req("0", "per_member_link_select.xml")},
        {"per_member_link_edit", req("1", "per_member_link.xml")},
        {"interface_ref_config_edit", req("1", "interface_ref_config.xml")},
        {"interface_ref_config_replace", req("1", "interface_ref_config_replace.xml", {"--show-request-after"})},
        {"interface_ref_state_get", req("10", "interface_ref_state.xml")},
        {"interface_ref_state_get_config", req("0", "interface_ref_state.xml", {"--debug", "0"})},
        {"interfaces_delete", req("1", "interfaces_delete.xml", {"--show-request-after"})},
        {"foreign_add", req("1", "foreign_add.xml")},
        {"foreign_get", req("0", "foreign_add.xml")},
        {"foreign_delete", req("1", "foreign_delete.xml")},
        {"config_id_delete", req("1", "config_id_delete.xml", {"--show-request-after"})},
        {"config_bare_get_config", req("0", "config_bare.xml")},
        // Faults mended: enabled other than true or false is refused.
        {"enabled_bad_case", req("1", "enabled_TRUE.xml", {"--debug", "0"})},
        {"enabled_bad_typo", req("1", "enabled_flase.xml")},
        {"enabled_bad_novalue", req("1", "enabled_novalue.xml")},
        // Micro-BFD sessions: walked and refused.
        {"micro_key_first", req("1", "micro_key_first.xml", {"--debug", "0"})},
        {"micro_config_first", req("1", "micro_config_first.xml")},
        {"micro_state_edit", req("1", "micro_state.xml")},
        {"micro_state_get", req("10", "micro_state.xml")},
        {"micro_state_get_config", req("0", "micro_state.xml")},
        {"micro_no_key", req("1", "micro_no_key.xml", {"--debug", "0"})},
        {"micro_bare_get", req("10", "micro_bare.xml", {"--debug", "3"})},
        {"micro_delete_key", req("1", "micro_delete_key.xml")},
        {"micro_entry_empty", req("1", "micro_entry_empty.xml", {"--debug", "0"})},
        {"micro_bare_delete", req("1", "micro_bare_delete.xml", {"--debug", "3"})},
        {"micro_replace", req("1", "micro_replace.xml", {"--show-request-after", "--debug", "0"})},
        // Peers: session-detail read paths.
        {"peers_bare_get", req("10", "peers_bare.xml")},
        {"peers_bare_get_config", req("0", "peers_bare.xml")},
        {"peer_key_get", req("10", "peer_key.xml")},
        {"peer_state_filter_get", req("10", "peer_state_filter.xml", {"--show-request-after"})},
        {"peer_state_select_get", req("10", "peer_state_select.xml", {"--show-request-after"})},
        {"peer_key_get_config", req("0", "peer_key.xml", {"--debug", "0"})},
        {"peer_edit", req("1", "peer_edit.xml")},
        {"peer_state_unknown_get", req("10", "peer_state_unknown.xml", {"--debug", "0"})},
        // Native configuration to OpenConfig.
        {"cfg_reply_get", reply("10", "interface_entry.xml", "reply_cfg_one.xml")},
        {"cfg_reply_get_config", reply("0", "interface_entry.xml", "reply_cfg_one.xml")},
        {"cfg_reply_state_only_get", reply("10", "interface_entry.xml", "reply_cfg_one.xml",
                                           {"--read-options", "1", "--data-type", "2"})},
        {"cfg_reply_state_only_get_config", reply("0", "interface_entry.xml", "reply_cfg_one.xml",
                                                  {"--read-options", "1", "--data-type", "2"})},
        {"cfg_reply_get_traced", reply("10", "interface_entry.xml", "reply_cfg_one.xml", traced("fosset-cfg"))},
        {"cfg_reply_full", reply("10", "interface_entry.xml", "reply_cfg_full.xml", {"--debug", "3"})},
        {"cfg_reply_flag_empty", reply("0", "interface_entry.xml", "reply_cfg_flag_empty.xml")},
        {"cfg_reply_delete", reply("0", "interface_entry.xml", "reply_cfg_delete.xml")},
        // Fault mended: a failed stitch ends the walk.
        {"cfg_reply_bad_name", reply("0", "interface_entry.xml", "reply_cfg_bad_name.xml")},
        {"notification_own", reply("0", "bfd_bare.xml", "reply_notification_own.xml",
                                   {"--bind-vo", kNotification, "--debug", "3"})},
        {"notification_other", reply("0", "bfd_bare.xml", "reply_notification_other.xml",
                                     {"--bind-vo", kNotification, "--debug", "3"})},
        // Native session details to OpenConfig peers.
        {"oper_session_get", reply("10", "peers_bare.xml", "reply_oper_session.xml")},
        {"oper_session_get_config", reply("0", "interface_entry.xml", "reply_oper_session.xml", {"--debug", "3"})},
        {"oper_tables_get", reply("10", "peers_bare.xml", "reply_oper_tables.xml")},
        {"oper_no_name_get", reply("10", "peers_bare.xml", "reply_oper_no_name.xml")},
        {"oper_empty_entry_get", reply("10", "peers_bare.xml", "reply_oper_empty_entry.xml", {"--debug", "0"})},
        // The 33rd write of the run, the transmit diagnostic, is refused: nothing
        // after it is walked, the foreign child before it was skipped.
        {"oper_write_fails_get", reply("10", "peers_bare.xml", "reply_oper_write_fails.xml", {"--fail-write", "33"})},
        // The 33rd write, async/up-transitions, is refused: echo/up-transitions
        // is still written and the walk goes on.
        {"oper_up_count_first_fails_get",
         reply("10", "peers_bare.xml", "reply_oper_up_count.xml", {"--fail-write", "33"})},
        // Texts matched by their beginning: empty, cut and lengthened ones.
        {"oper_texts_get", reply("10", "peers_bare.xml", "reply_oper_texts.xml")},
        // The native texts pass unchanged, whatever the OpenConfig leaf's type.
        {"oper_bad_echo", reply("10", "peers_bare.xml", "reply_oper_bad_echo.xml", {"--debug", "0"})},
        {"oper_bad_failure_time", reply("10", "peers_bare.xml", "reply_oper_bad_failure_time.xml")},
    };
    return c;
}

TEST(FossetGolden, Registrations)
{
    int status = 0;
    std::string out = kPlug.run({"--kind", "0", "R:interface_entry.xml"}, false, &status);
    EXPECT_EQ(status, 0) << out;
    kPlug.check_golden("registrations", out);
}

TEST(FossetGolden, Cases)
{
    tessa_test::TempRoot root;
    kPlug.check_all(cases());
}

// A failed tree write fails the request, whichever write it is: merges, a replace and deletes to native, and native
// configuration and sessions read back, where a leaf goes to its config and state leaves and a later write that
// succeeds must not hide an earlier failure.
TEST(FossetFailedWrite, EveryWriteFailsTheRequest)
{
    tessa_test::TempRoot root;
    unsigned writes = 0;
    for (const char *r : {"interface_merge.xml", "interface_replace.xml", "interface_delete_key.xml",
                          "config_delete.xml", "interfaces_delete.xml"})
        writes += kPlug.check_failed_writes(req("1", r));
    for (const char *r : {"reply_cfg_one.xml", "reply_cfg_full.xml"})
        writes += kPlug.check_failed_writes(reply("10", "interface_entry.xml", r));
    for (const char *r : {"reply_oper_session.xml", "reply_oper_tables.xml"})
        writes += kPlug.check_failed_writes(reply("10", "peers_bare.xml", r));
    EXPECT_GE(writes, 280u);
}

}  // namespace
