// libtirrow through the real yfwmap: one request (and native replies) per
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

const ymap_test::Plugin kPlug{"libtirrow.so", "manageability/yang/framework/mapping/oc-attenuator/test"};

struct Case {
    const char *name;
    std::vector<std::string> args;  // "R:x" is the file x under requests/
};

std::vector<std::string> binds()
{
    return {"--bind-ov", "ymap_ov_ocopticalattenuator_openconfigopticalattenuator_lvla_opticalattenuator",
            "--bind-vo", "interface-configurations=ymap_vo_ocopticalattenuator_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations",
            "--bind-vo", "global-interface-configuration=ymap_vo_ocopticalattenuator_zorvanekelvoveskifmgrcfg_lvla_globalinterfaceconfiguration",
            "--bind-vo", "ots-oper=ymap_vo_ocopticalattenuator_zorvanekelvoveskcontrollerotsoper_lvla_otsoper"};
}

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
        // OpenConfig to native: the attenuation in tenths, 0 to 200; a
        // finer value is refused, not stored changed.
        {"edit_123", req("1", "edit_123.xml")},
        {"edit_20", req("1", "edit_20.xml")},
        {"edit_1234_refused", req("1", "edit_1234.xml")},
        {"edit_005_refused", req("1", "edit_005.xml")},
        {"edit_2001_refused", req("1", "edit_2001.xml")},
        {"edit_neg05_refused", req("1", "edit_neg05.xml")},
        {"edit_text_refused", req("1", "edit_text.xml")},
        {"delete_value_refused", req("1", "delete_value.xml")},
        {"delete_attenuation", req("1", "delete_att.xml")},
        {"delete_entry", req("1", "delete_entry.xml")},
        // Entries an edit cannot name: no children, no name, a name without value.
        {"entry_empty_refused", req("1", "entry_empty.xml", {}, {"--debug", "0"})},
        {"entry_no_name_refused", req("1", "entry_no_name.xml", {}, {"--debug", "0"})},
        {"entry_name_no_value_refused", req("1", "entry_name_no_value.xml", {}, {"--debug", "0"})},
        // Reads: keyless both controllers, a key its own, other keys refused on every kind.
        {"get_keyless", req("10", "bare.xml", {}, kTrace)},
        {"get_config_keyless", req("0", "bare.xml")},
        {"get_bst2", req("10", "key_bst2.xml")},
        {"get_bst5_refused", req("10", "key_bst5.xml")},
        {"get_config_bst5_refused", req("0", "key_bst5.xml")},
        {"edit_bst5_refused", req("1", "edit_bst5.xml")},
        {"get_glued_refused", req("10", "key_glued.xml")},
        {"edit_glued_refused", req("1", "edit_glued.xml")},
        // Unmapped leaves refuse; state only on a get.
        {"edit_enabled_refused", req("1", "edit_enabled.xml")},
        {"get_mode_refused", req("10", "read_mode.xml")},
        {"get_config_mode_refused", req("0", "read_mode.xml")},
        {"get_config_whole", req("0", "read_config.xml")},
        {"get_power_refused", req("10", "state_power.xml")},
        {"state_get_config", req("0", "state.xml")},
        {"state_edit_refused", req("1", "state.xml")},
        {"state_get", req("10", "state.xml")},
        {"state_enabled_get", req("10", "state_enabled.xml")},
        {"state_enabled_edit", req("1", "state_enabled.xml")},
        {"aug_edit_refused", req("1", "aug_config.xml")},
        {"aug_get_ignored", req("10", "aug_config.xml")},
        // Native to OpenConfig: 125 is 12.50, -15 is -1.50, text is 0.00; Ots0/0/0/1 and others give nothing.
        {"if_get_config", req("0", "bare.xml", {"reply_if.xml"})},
        {"if_state_only", req("10", "bare.xml", {"reply_if.xml"}, kStateOnly)},
        {"if_text", req("0", "bare.xml", {"reply_if_text.xml"})},
        {"if_delete", req("0", "bare.xml", {"reply_if_delete.xml"})},
        {"if_key_filter", req("10", "key_bst2.xml", {"reply_if.xml"}, kTrace)},
        {"oper_get", req("10", "bare.xml", {"reply_oper.xml"})},
        {"oper_get_config", req("0", "bare.xml", {"reply_oper.xml"})},
        {"oper_key_filter", req("10", "key_bst2.xml", {"reply_oper.xml", "reply_if.xml"})},
        {"oper_key_empty", req("10", "key_empty.xml", {"reply_oper.xml"})},
        {"oper_state_only", req("10", "bare.xml", {"reply_oper.xml"}, kStateOnly)},
    };
    return c;
}

TEST(TirrowGolden, NoBindNoRegistration)
{
    tessa_test::TempRoot root;
    int status = 0;
    std::string out = kPlug.run({"--kind", "0", "R:bare.xml"}, false, &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("no registration function"), std::string::npos) << out;
}

// An attenuation too long for its copy fails the edit, where its first
// 199 characters were read as the value.
TEST(TirrowValues, OverlongAttenuationFails)
{
    tessa_test::TempRoot root;
    for (size_t zeros : {197u, 198u}) {
        const std::string file = root.host("/case.xml");
        std::ofstream(file) << "<optical-attenuator xmlns=\"http://openconfig.net/yang/optical-attenuator\"><attenuators>"
                               "<attenuator><name>0/0-VOA-BST0</name><config><attenuation>1."
                            << std::string(zeros, '0') << "</attenuation></config></attenuator></attenuators>"
                               "</optical-attenuator>";
        std::vector<std::string> args = binds();
        args.insert(args.end(), {"--kind", "1", "--request", file});
        int status = -1;
        std::string out = kPlug.run(args, true, &status);
        EXPECT_EQ(ymap_test::last_status(out), zeros < 198 ? "0x00000000" : "0xaaf2a000") << zeros << "\n" << out;
    }
}

TEST(TirrowGolden, Cases)
{
    tessa_test::TempRoot root;
    kPlug.check_all(cases());
}

}  // namespace

namespace {

// A native write that fails fails the edit, whichever write it is: attenuations set in their forms and an attenuation removed.
TEST(TirrowFailedWrite, EveryWriteFailsTheEdit)
{
    tessa_test::TempRoot root;
    unsigned writes = 0;
    writes += kPlug.check_failed_writes(req("1", "edit_20.xml"));
    writes += kPlug.check_failed_writes(req("1", "edit_123.xml"));
    writes += kPlug.check_failed_writes(req("1", "delete_att.xml"));
    EXPECT_GE(writes, 10u);
}

// A write that fails fails the read too: an attenuator's configured name or
// attenuation is not lost under the state leaves written after it.
TEST(TirrowFailedWrite, EveryWriteFailsTheRead)
{
    tessa_test::TempRoot root;
    unsigned writes = 0;
    writes += kPlug.check_failed_writes(req("10", "bare.xml", {"reply_oper.xml"}));
    writes += kPlug.check_failed_writes(req("0", "bare.xml", {"reply_if.xml"}));
    EXPECT_GE(writes, 10u);
}

}  // namespace
