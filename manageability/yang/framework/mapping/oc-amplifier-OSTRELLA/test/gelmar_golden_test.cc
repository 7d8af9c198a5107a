// libgelmar through the real yfwmap: one request (and native replies) per
// case, bound by root name, the printed trees, status, error node and path
// compared with the case's golden file. YMAP_UPDATE_GOLDEN=1 rewrites the
// golden files.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tessa_test.h"
#include "ymap_test_support.h"

namespace {

const ymap_test::Plugin kPlug{"libgelmar.so", "manageability/yang/framework/mapping/oc-amplifier-OSTRELLA/test"};

struct Case {
    const char *name;
    std::vector<std::string> args;  // "R:x" is the file x under requests/
};

// The OpenConfig root and the four native roots, each bound to its top node.
std::vector<std::string> binds()
{
    return {"--bind-ov", "ymap_ov_oc_opt_ampli_openconfigopticalamplifier_lvla_opticalamplifier",
            "--bind-vo", "interface-configurations=ymap_vo_oc_amplifier_ostrella_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations",
            "--bind-vo", "global-interface-configuration=ymap_vo_oc_amplifier_ostrella_zorvanekelvoveskifmgrcfg_lvla_globalinterfaceconfiguration",
            "--bind-vo", "ots-oper=ymap_vo_oc_amplifier_ostrella_zorvanekelvoveskcontrollerotsoper_lvla_otsoper",
            "--bind-vo", "performance-management-history=ymap_vo_oc_amplifier_ostrella_zorvanekelvoveskpmengineoper_lvla_performancemanagementhistory"};
}

// A request of the given kind, then its native replies, then more options.
std::vector<std::string> req(const char *kind, const char *file, std::vector<std::string> replies = {},
                             std::vector<std::string> more = {})
{
    std::vector<std::string> a = binds();
    a.insert(a.end(), {"--kind", kind, std::string("R:") + file});
    for (const std::string &r : replies)
        a.insert(a.end(), {"--reply", "R:" + r});
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

const std::vector<std::string> kStateOnly = {"--read-options", "1", "--data-type", "2"};
const std::vector<std::string> kTrace = {"--debug", "3"};

const std::vector<Case> &cases()
{
    static const std::vector<Case> c = {
        // OpenConfig to native: reads select, edits write.
        {"get_config_all", req("0", "amp_bare.xml")},
        {"get_all", req("10", "amp_bare.xml")},
        {"get_pre0", req("10", "amp_key_pre0.xml")},
        {"get_bst0", req("10", "amp_key_bst0.xml")},
        {"get_bst2", req("10", "amp_key_bst2.xml")},
        {"get_key_unknown", req("10", "amp_key_unknown.xml")},
        {"get_config_key_unknown", req("0", "amp_key_unknown.xml")},
        // A name of no amplifier is ignored on an edit; a get of a name
        // without value selects the port and history names empty.
        {"edit_key_unknown", req("1", "amp_key_unknown.xml")},
        {"get_key_no_value", req("10", "amp_key_no_value.xml")},
        {"edit_pre0", req("1", "edit_pre0.xml", {}, kTrace)},
        {"edit_bst2", req("1", "edit_bst2.xml")},
        // The native leaves count tenths: a finer value is refused, not
        // stored changed.
        {"edit_hundredths_refused", req("1", "edit_hundredths.xml")},
        {"edit_tilt_hundredths_refused", req("1", "edit_tilt_hundredths.xml")},
        {"edit_values_text", req("1", "edit_values_text.xml")},
        {"edit_gain_huge", req("1", "edit_gain_huge.xml")},
        {"edit_prefixed_name", req("1", "edit_prefixed_name.xml")},
        {"edit_glued_name", req("1", "edit_glued_name.xml")},
        {"get_key_prefixed", req("10", "amp_key_prefixed.xml")},
        {"delete_bst0", req("1", "delete_bst0.xml")},
        {"delete_tilt_bst0", req("1", "delete_tilt_bst0.xml")},
        {"replace_pre0", req("1", "replace_pre0.xml", {}, {"--show-request-after"})},
        {"edit_two", req("1", "edit_two.xml")},
        {"edit_refused_leaf", req("1", "edit_refused.xml")},
        {"get_stats_by_tag", req("10", "get_stats_tag.xml")},
        {"get_state_valued_fill", req("10", "get_state_valued.xml")},
        {"get_stats_refused", req("10", "get_stats_refused.xml")},
        // A statistic named with a value reads its container whole; an
        // unknown statistic and a foreign one are passed over on a get.
        {"get_stats_odd", req("10", "get_stats_odd.xml", {}, kTrace)},
        {"get_state_long_name", req("10", "get_state_long_name.xml")},
        {"sup_key_edit", req("1", "sup_key.xml")},
        // The tree's refusals: a delete over an entry, an edit entry without
        // its key, state in an edit, a foreign child added, an unknown tag
        // (passed over on a read).
        {"delete_amplifiers_subtree", req("1", "delete_amplifiers_subtree.xml")},
        {"edit_no_key", req("1", "edit_no_key.xml")},
        // An amplifier whose config names another amplifier fails the key's
        // leafref test: its answer is the edit's, nothing is written.
        {"edit_config_name_other", req("1", "edit_config_name_other.xml")},
        {"edit_with_state", req("1", "edit_with_state.xml")},
        {"edit_foreign", req("1", "edit_foreign.xml")},
        {"edit_config_unknown_tag", req("1", "config_unknown_tag.xml")},
        {"get_config_unknown_tag", req("0", "config_unknown_tag.xml")},
        {"sup_whole_get", req("10", "sup_whole.xml")},
        // A supervisory channel maps nothing; the walk decides the answer.
        {"sup_empty_edit", req("1", "sup_empty.xml")},
        {"sup_empty_get", req("10", "sup_empty.xml")},
        {"sup_two_keys_edit", req("1", "sup_two_keys.xml")},
        {"sup_two_keys_get", req("10", "sup_two_keys.xml")},
        {"sup_empty_config_get", req("10", "sup_empty_config.xml")},
        {"sup_state_first_edit", req("1", "sup_state_first.xml")},
        {"sup_state_first_get_config", req("0", "sup_state_first.xml")},
        {"sup_key_delete", req("1", "sup_key_delete.xml")},
        // A key without value on an edit breaks the key rule; a config that
        // names another channel fails the leafref test first; a get of the
        // key is refused at the key leaf like an edit; a replace stops at
        // the key in its remove pass and leaves the entry's replace.
        {"sup_key_valueless_edit", req("1", "sup_key_valueless.xml", {}, {"--debug", "0"})},
        {"sup_config_other_edit", req("1", "sup_config_other.xml", {}, {"--debug", "0"})},
        {"sup_key_get", req("10", "sup_key.xml")},
        {"sup_replace_edit", req("1", "sup_replace.xml", {}, {"--show-request-after"})},
        {"sup_config_delete", req("1", "sup_config_delete.xml")},
        {"sup_foreign_edit", req("1", "sup_foreign.xml")},
        {"sup_state_power_get", req("10", "sup_state_power.xml")},
        {"sup_state_power_get_config", req("0", "sup_state_power.xml")},
        // Native to OpenConfig: the answers of the reads above.
        {"if_two_get_config", req("0", "amp_bare.xml", {"reply_if_two.xml"})},
        {"if_two_state_only", req("10", "amp_bare.xml", {"reply_if_two.xml"}, kStateOnly)},
        {"if_ports13_get_config", req("0", "amp_bare.xml", {"reply_if_ports13.xml"}, kTrace)},
        {"if_key_mismatch", req("10", "amp_key_bst2.xml", {"reply_if_two.xml"})},
        // Slices, Raman powers, unmapped and foreign leaves give no output
        // (a foreign child of the entry too); an entry without children is
        // still walked.
        {"if_unmapped_only", req("0", "amp_bare.xml", {"reply_if_unmapped.xml"}, kTrace)},
        // A gain that is no number reads 0.00, an unknown range gives no
        // value; an ingress leaf of port 2 lands in the pre-amplifier entry.
        {"if_odd_values", req("0", "amp_bare.xml", {"reply_if_odd_values.xml"})},
        // ... and fails the walk when that entry is not in the output.
        {"if_bst2_ingress_no_pre", req("0", "amp_bare.xml", {"reply_if_bst2_ingress.xml"})},
        {"oper_get_all", req("10", "amp_bare.xml", {"reply_oper.xml"})},
        {"oper_get_bst0", req("10", "amp_key_bst0.xml", {"reply_oper.xml"})},
        {"oper_get_pre0", req("10", "amp_key_pre0.xml", {"reply_oper.xml"})},
        // Foreign tags at every level pass; an ingress leaf of port 2 lands
        // in the pre-amplifier entry.
        {"oper_foreign_and_port2_ingress", req("10", "amp_bare.xml", {"reply_oper_odd.xml"})},
        {"pm_get_all", req("10", "amp_bare.xml", {"reply_pm.xml"})},
        {"pm_three_instances", req("10", "amp_key_pre0.xml", {"reply_pm_three.xml"})},
        // A foreign global is walked as the native one; an entry without
        // children is skipped; a minimum without value is written empty,
        // a min-time without value passes none; a foreign leaf passes;
        // port 2's ingress statistics land in the pre-amplifier entry ...
        {"pm_odd_entries", req("10", "amp_bare.xml", {"reply_pm_odd.xml"}, kTrace)},
        // ... and fail the walk when that entry is not in the output.
        {"pm_port2_ingress_no_pre", req("10", "amp_bare.xml", {"reply_pm_port2_ingress.xml"})},
        {"pm_hook_order", req("10", "amp_bare.xml", {"reply_pm_three.xml"}, {"--trace", "gelmar-pm", "--dump-trace"})},
        // No amplifier list walked: the operational hooks meet no selection and act as keyless.
        {"oper_selection_absent", req("10", "sup_whole.xml", {"reply_oper.xml", "reply_if_two.xml"})},
        // A booster leaf of an entry without controller key writes nothing.
        {"if_no_name_booster", req("0", "amp_bare.xml", {"reply_if_no_name.xml"}, kTrace)},
        {"all_tops_get", req("10", "amp_bare.xml", {"reply_pm.xml", "reply_oper.xml", "reply_if_two.xml"})},
        {"all_tops_other_order", req("10", "amp_bare.xml", {"reply_if_two.xml", "reply_oper.xml", "reply_pm.xml"})},
        {"all_tops_get_config", req("0", "amp_bare.xml", {"reply_if_two.xml", "reply_oper.xml", "reply_pm.xml"})},
        {"all_tops_bst2", req("10", "amp_key_bst2.xml", {"reply_oper.xml", "reply_if_two.xml", "reply_pm.xml"})},
    };
    return c;
}

// Without a bind the plug-in is refused: it has no registration function.
TEST(GelmarGolden, NoBindNoRegistration)
{
    tessa_test::TempRoot root;
    int status = 0;
    std::string out = kPlug.run({"--kind", "0", "R:amp_bare.xml"}, false, &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("no registration function"), std::string::npos) << out;
    kPlug.check_golden("no_bind", out);
}

// A failed write of the booster's name is the entry's status.
TEST(GelmarGolden, FailedWriteReported)
{
    tessa_test::TempRoot root;
    int status = 0;
    std::string out = kPlug.run(req("0", "amp_bare.xml", {"reply_if_two.xml"}), true, &status,
                                {{"YFW_TEST_REFUSE_PATH", "/optical-amplifier/amplifiers/amplifier/name"}});
    EXPECT_NE(status, 0) << out;
    kPlug.check_golden("if_name_write_refused", out);
}

// A top bound to no walker, a reply top without a binding, and the two
// bind forms mixed are refused by name.
TEST(GelmarGolden, TopBindings)
{
    tessa_test::TempRoot root;
    const char ov[] = "ymap_ov_oc_opt_ampli_openconfigopticalamplifier_lvla_opticalamplifier";
    const char ifs[] = "interface-configurations=ymap_vo_oc_amplifier_ostrella_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations";
    const struct {
        const char *golden;
        std::vector<std::string> args;
    } cases[] = {
        {"bind_no_such_root", {"--bind-ov", ov, "--bind-vo", "ots-oper=ymap_no_such_walker", "--kind", "0", "R:amp_bare.xml"}},
        {"bind_top_unbound",
         {"--bind-ov", ov, "--bind-vo", ifs, "--kind", "10", "R:amp_bare.xml", "--reply", "R:reply_oper.xml", "--reply",
          "R:reply_if_two.xml"}},
        {"bind_forms_mixed",
         {"--bind-ov", ov, "--bind-vo", ifs, "--bind-vo", "ymap_vo_oc_amplifier_ostrella_zorvanekelvoveskcontrollerotsoper_lvla_otsoper",
          "--kind", "0", "R:amp_bare.xml"}},
    };
    for (const auto &c : cases) {
        int status = 0;
        std::string out = kPlug.run(c.args, true, &status);
        EXPECT_NE(status, 0) << out;
        kPlug.check_golden(c.golden, out);
    }
}

// A value too long for its 200-character copy is refused (a gain) or
// fails the read (a statistic), where it was written as 0 or empty.
TEST(GelmarValues, OverlongValuesFail)
{
    tessa_test::TempRoot root;
    const std::string pm = tessa_test::read_file(kPlug.here("requests/reply_pm.xml"));
    struct Row {
        const char *name, *kind;
        std::string text;
        bool reply;
        const char *status;
    } rows[] = {
        {"gain 199", "1", "20.5" + std::string(195, '0'), false, "0x00000000"},
        {"gain 200", "1", "20.5" + std::string(196, '0'), false, "0xaaf2f400"},
        {"statistic 199", "10", "1" + std::string(198, '0'), true, "0x00000000"},
        {"statistic 200", "10", "1" + std::string(199, '0'), true, "0xaaf2a000"},
    };
    for (const Row &r : rows) {
        const std::string file = root.host("/case.xml");
        if (r.reply) {
            std::string t = pm;
            t.replace(t.find("<minimum>101</minimum>"), 22, "<minimum>" + r.text + "</minimum>");
            std::ofstream(file) << t;
        } else {
            std::ofstream(file) << "<optical-amplifier xmlns=\"http://openconfig.net/yang/optical-amplfier\"><amplifiers>"
                                   "<amplifier><name>0/0-AMP-PRE0</name><config><name>0/0-AMP-PRE0</name><target-gain>"
                                << r.text << "</target-gain></config></amplifier></amplifiers></optical-amplifier>";
        }
        std::vector<std::string> args = binds();
        if (r.reply)
            args.insert(args.end(), {"--kind", r.kind, "R:amp_bare.xml", "--reply", file});
        else
            args.insert(args.end(), {"--kind", r.kind, "--request", file});
        int status = -1;
        std::string out = kPlug.run(args, true, &status);
        EXPECT_EQ(ymap_test::last_status(out), r.status) << r.name << "\n" << out;
    }
}

TEST(GelmarGolden, Cases)
{
    tessa_test::TempRoot root;
    kPlug.check_all(cases());
}

}  // namespace

namespace {

// A native write that fails fails the edit, whichever write it is: amplifiers set, replaced and their stages edited.
TEST(GelmarFailedWrite, EveryWriteFailsTheEdit)
{
    tessa_test::TempRoot root;
    unsigned writes = 0;
    writes += kPlug.check_failed_writes(req("1", "edit_two.xml"));
    writes += kPlug.check_failed_writes(req("1", "replace_pre0.xml"));
    writes += kPlug.check_failed_writes(req("1", "edit_pre0.xml"));
    writes += kPlug.check_failed_writes(req("1", "edit_bst2.xml"));
    EXPECT_GE(writes, 25u);
}

}  // namespace
