// libpekran through the real yfwmap and the interfaces and platform
// stand-ins: one request (and native reply) per case, the printed trees,
// status, error node and path compared with the case's golden file.
// YMAP_UPDATE_GOLDEN=1 rewrites the golden files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessa_test.h"
#include "ymap_test_support.h"

namespace {

const ymap_test::Plugin kPlug{"libpekran.so", "manageability/yang/framework/mapping/oc-p4rt/test"};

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

const char *const kPlatformCfg = "yfw_map_reg_ocp4rt_ocplatform_cfg";

const std::vector<Case> &cases()
{
    static const std::vector<Case> c = {
        // Interface port ids to native: range, whole-text parse, operations.
        {"id_merge", req("1", "id_merge.xml", {"--debug", "3"})},
        {"id_max", req("1", "id_max.xml")},
        {"id_over", req("1", "id_over.xml", {"--debug", "0"})},
        {"id_zero", req("1", "id_zero.xml")},
        // Fault mended: neither wraps to 1 nor reads as 12.
        {"id_wrap", req("1", "id_wrap.xml", {"--debug", "0"})},
        {"id_trailing", req("1", "id_trailing.xml", {"--debug", "0"})},
        {"id_create", req("1", "id_create.xml")},
        {"id_replace", req("1", "id_replace.xml", {"--show-request-after"})},
        {"id_delete", req("1", "id_delete.xml", {"--show-request-after"})},
        {"id_get_config", req("0", "id_get.xml")},
        {"id_get", req("10", "id_get.xml")},
        {"id_unknown_tag", req("1", "id_unknown_tag.xml", {"--debug", "0"})},
        {"id_unknown_tag_get", req("0", "id_unknown_tag.xml")},
        // State ids: a leaf to fetch on reads, nothing on edits, refused when added.
        {"id_state_get", req("10", "id_state_get.xml")},
        {"id_state_get_config", req("0", "id_state_get.xml")},
        {"id_state_edit", req("1", "id_state_edit.xml")},
        // Integrated-circuit device ids to native.
        {"nodeid_merge", req("1", "nodeid_merge.xml", {"--debug", "3"})},
        {"nodeid_zero", req("1", "nodeid_zero.xml", {"--debug", "0"})},
        {"nodeid_max", req("1", "nodeid_max.xml")},
        {"nodeid_over", req("1", "nodeid_over.xml", {"--debug", "0"})},
        {"nodeid_create", req("1", "nodeid_create.xml")},
        {"nodeid_replace", req("1", "nodeid_replace.xml")},
        {"nodeid_delete", req("1", "nodeid_delete.xml", {"--show-request-after"})},
        {"nodeid_get_config", req("0", "nodeid_get.xml")},
        {"nodeid_not_npu", req("1", "nodeid_not_npu.xml", {"--debug", "3"})},
        {"nodeid_npu8", req("1", "nodeid_npu8.xml", {"--debug", "0"})},
        {"nodeid_npu8_delete", req("1", "nodeid_npu8_delete.xml")},
        // The component-name split refuses a read too.
        {"nodeid_npu8_get_config", req("0", "nodeid_npu8.xml")},
        {"nodeid_npu_letter", req("1", "nodeid_npu_letter.xml")},
        {"nodeid_32chars", req("1", "nodeid_32chars.xml")},
        {"nodeid_31chars", req("1", "nodeid_31chars.xml")},
        {"nodeid_state_get", req("10", "nodeid_state_get.xml")},
        {"nodeid_state_get_config", req("0", "nodeid_state_get.xml")},
        {"nodeid_state_edit", req("1", "nodeid_state_edit.xml")},
        // Native gRPC settings to OpenConfig, through both registrations.
        {"grpc_reply", reply("0", "id_get.xml", "reply_grpc.xml", {"--debug", "3"})},
        {"grpc_reply_platform", reply("0", "nodeid_get.xml", "reply_grpc.xml")},
        {"grpc_reply_state_only", reply("0", "id_get.xml", "reply_grpc.xml", {"--read-options", "1", "--data-type", "2"})},
        {"grpc_reply_no_p4rt", reply("0", "id_get.xml", "reply_grpc_no_p4rt.xml")},
        {"grpc_reply_npus", reply("0", "nodeid_get.xml", "reply_grpc_npus.xml")},
        // A key the hooks cannot read: the interface's stops the walk with the
        // framework's status, a location's node-id or an npu's npuid with 0xaaf29e00.
        {"grpc_reply_key_missing", reply("0", "id_get.xml", "reply_grpc_key_missing.xml", {"--debug", "3"})},
        {"grpc_reply_nodeid_missing", reply("0", "nodeid_get.xml", "reply_grpc_nodeid_missing.xml", {"--debug", "0"})},
        {"grpc_reply_npuid_missing", reply("0", "nodeid_get.xml", "reply_grpc_npuid_missing.xml", {"--debug", "0"})},
        // Operational ids to OpenConfig state: on a get only.
        {"if_oper_get", reply("10", "id_state_get.xml", "reply_if_oper.xml", {"--debug", "0"})},
        {"if_oper_get_config", reply("0", "id_state_get.xml", "reply_if_oper.xml")},
        {"platform_oper_get", reply("10", "nodeid_state_get.xml", "reply_platform_oper.xml")},
        {"platform_oper_get_config", reply("0", "nodeid_state_get.xml", "reply_platform_oper.xml")},
    };
    (void)kPlatformCfg;
    return c;
}

TEST(PekranGolden, Registrations)
{
    int status = 0;
    std::string out = kPlug.run({"--kind", "1", "R:id_merge.xml"}, false, &status);
    EXPECT_EQ(status, 0) << out;
    kPlug.check_golden("registrations", out);
}

TEST(PekranGolden, Cases)
{
    tessa_test::TempRoot root;
    kPlug.check_all(cases());
}

}  // namespace

namespace {

// A native write that fails fails the edit, whichever write it is: device and node ids merged, created and replaced.
TEST(PekranFailedWrite, EveryWriteFailsTheEdit)
{
    tessa_test::TempRoot root;
    unsigned writes = 0;
    writes += kPlug.check_failed_writes(req("1", "nodeid_replace.xml"));
    writes += kPlug.check_failed_writes(req("1", "nodeid_merge.xml"));
    writes += kPlug.check_failed_writes(req("1", "nodeid_create.xml"));
    writes += kPlug.check_failed_writes(req("1", "id_replace.xml"));
    EXPECT_GE(writes, 15u);
}

}  // namespace
