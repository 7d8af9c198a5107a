// libchamlet through the real yfwmap: one request (and native replies) per
// case, bound by root name, the printed trees, status, error node and path
// compared with the case's golden file. YMAP_UPDATE_GOLDEN=1 rewrites the
// golden files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessa_test.h"
#include "ymap_test_support.h"

namespace {

const ymap_test::Plugin kPlug{"libchamlet.so", "manageability/yang/framework/mapping/oc-chmon/test"};

struct Case {
    const char *name;
    std::vector<std::string> args;  // "R:x" is the file x under requests/
};

std::vector<std::string> binds()
{
    return {"--bind-ov", "ymap_ov_oc_ostrella_chmon_openconfigchannelmonitor_lvla_channelmonitors",
            "--bind-vo", "interface-configurations=ymap_vo_oc_ostrella_chmon_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations",
            "--bind-vo", "global-interface-configuration=ymap_vo_oc_ostrella_chmon_zorvanekelvoveskifmgrcfg_lvla_globalinterfaceconfiguration",
            "--bind-vo", "ots-oper=ymap_vo_oc_ostrella_chmon_zorvanekelvoveskcontrollerotsoper_lvla_otsoper"};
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

const std::vector<std::string> kTrace = {"--debug", "3"};

const std::vector<Case> &cases()
{
    static const std::vector<Case> c = {
        // OpenConfig to native: reads ask for spectrum power by the monitor's stage.
        {"get_keyless", req("10", "bare.xml", {}, kTrace)},
        {"get_config_keyless", req("0", "bare.xml")},
        {"get_pre0", req("10", "key_pre0.xml")},
        {"get_bst2_rx", req("10", "key_bst2_rx.xml")},
        {"get_bst0_tx", req("10", "key_bst0_tx.xml")},
        {"get_key_unknown_refused", req("10", "key_x.xml")},
        {"edit_create", req("1", "edit_create.xml")},
        {"get_config_cfg_name_refused", req("0", "get_bad_cfg.xml")},
        {"edit_monitor_port_refused", req("1", "edit_bad_port.xml")},
        {"edit_key_refused", req("1", "edit_bad_key.xml")},
        {"delete_entry", req("1", "delete_entry.xml")},
        {"delete_config_with_subtree", req("1", "delete_config.xml")},
        {"edit_state_refused", req("1", "state_edit.xml")},
        {"state_get_config_ignored", req("0", "state_edit.xml")},
        {"state_get", req("10", "state_edit.xml")},
        {"channel_keys_edit_refused", req("1", "channel_edit.xml")},
        {"channel_keys_get", req("10", "channel_get.xml")},
        {"channel_keys_get_config", req("0", "channel_get.xml")},
        {"power_without_channel_keys", req("10", "power_nokeys.xml", {}, {"--show-request-after"})},
        {"channel_empty_edit_refused", req("1", "channel_empty.xml", {}, {"--debug", "0"})},
        {"port_without_name_get", req("10", "port_noname.xml", {}, {"--show-request-after"})},
        {"edit_without_name_refused", req("1", "edit_noname.xml", {}, {"--debug", "0"})},
        {"aug_edit_refused", req("1", "aug_config.xml")},
        {"aug_get_ignored", req("10", "aug_config.xml")},
        // Native to OpenConfig: power in tenths, names by the request's monitors, other ports skipped.
        {"oper_keyless", req("10", "bare.xml", {"reply_oper.xml"})},
        {"oper_get_config", req("0", "bare.xml", {"reply_oper.xml"})},
        {"oper_bst2_rx", req("10", "key_bst2_rx.xml", {"reply_oper.xml"})},
        {"oper_two_entries", req("10", "two.xml", {"reply_oper.xml"})},
        {"if_keyless", req("0", "bare.xml", {"reply_if.xml"}, kTrace)},
        {"if_pre0", req("0", "key_pre0.xml", {"reply_if.xml"})},
        {"if_two_entries", req("0", "two.xml", {"reply_if.xml"})},
        {"if_delete", req("0", "bare.xml", {"reply_if_delete.xml"})},
    };
    return c;
}

TEST(ChamletGolden, NoBindNoRegistration)
{
    tessa_test::TempRoot root;
    int status = 0;
    std::string out = kPlug.run({"--kind", "0", "R:bare.xml"}, false, &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("no registration function"), std::string::npos) << out;
}

TEST(ChamletGolden, Cases)
{
    tessa_test::TempRoot root;
    kPlug.check_all(cases());
}

}  // namespace

namespace {

// A native write that fails fails the edit, whichever write it is: a channel monitor created with its port and spectrum leaves.
TEST(ChamletFailedWrite, EveryWriteFailsTheEdit)
{
    tessa_test::TempRoot root;
    unsigned writes = 0;
    writes += kPlug.check_failed_writes(req("1", "edit_create.xml"));
    EXPECT_GE(writes, 5u);
}

// A write that fails fails the read too, whichever write it is: a monitor
// named by its key, both controllers' reads, and the replies' names back.
TEST(ChamletFailedWrite, EveryWriteFailsTheRead)
{
    tessa_test::TempRoot root;
    unsigned writes = 0;
    writes += kPlug.check_failed_writes(req("10", "key_pre0.xml"));
    writes += kPlug.check_failed_writes(req("10", "bare.xml", {"reply_oper.xml"}));
    writes += kPlug.check_failed_writes(req("0", "bare.xml", {"reply_if.xml"}));
    EXPECT_GE(writes, 10u);
}

}  // namespace
