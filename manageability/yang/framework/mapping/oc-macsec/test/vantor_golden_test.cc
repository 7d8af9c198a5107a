// libvantor through the real yfwmap: one request (and native reply) per
// case, the printed trees, status, error node and path compared with the
// case's golden file. YMAP_UPDATE_GOLDEN=1 rewrites the golden files.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "tessa_test.h"
#include "ymap_test_support.h"

namespace {

const ymap_test::Plugin kPlug{"libvantor.so", "manageability/yang/framework/mapping/oc-macsec/test"};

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

// JSON replies name the native module; its namespace is the native base's.
const char kMkaNs[] = "Zorvane-Kelvo-Vesk-crypto-macsec-mka-cfg=urn:zorvane:yang:Zorvane-Kelvo-Vesk-crypto-macsec-mka-cfg";
const char kKcNs[] = "Zorvane-Kelvo-Vesk-lib-keychain-cfg=urn:zorvane:yang:Zorvane-Kelvo-Vesk-lib-keychain-cfg";

// A read whose native answer is the reply file.
std::vector<std::string> reply(const char *kind, const char *answer, std::vector<std::string> more = {})
{
    std::vector<std::string> a = {"--kind", kind, "R:macsec_bare.xml", "--reply", std::string("R:") + answer,
                                  "--ns", kMkaNs, "--ns", kKcNs};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

const std::vector<std::string> kStateOnly = {"--read-options", "1", "--data-type", "2"};

// The OpenConfig MACsec model file under the runtime root: without it no
// tree registers.
void install_model(const tessa_test::TempRoot &root)
{
    mkdir(root.host("/pkg").c_str(), 0755);
    mkdir(root.host("/pkg/yang").c_str(), 0755);
    std::ofstream(root.host("/pkg/yang/openconfig-macsec.yang")) << "module openconfig-macsec {}\n";
}

const std::vector<Case> &cases()
{
    static const std::vector<Case> c = {
        // OpenConfig MKA policies to native: the road of a merge, "default".
        {"policy_merge_cipher", req("1", "policy_merge_cipher.xml", {"--debug", "3"})},
        {"policy_create_default", req("1", "policy_create_default.xml", {"--debug", "0"})},
        {"policy_merge_default", req("1", "policy_merge_default.xml")},
        {"policy_delete_default", req("1", "policy_delete_default.xml")},
        {"policy_remove_key", req("1", "policy_remove_key.xml")},
        {"policy_replace", req("1", "policy_replace.xml", {"--show-request-after"})},
        {"policy_state_edit", req("1", "policy_state_edit.xml")},
        {"policy_state_get_config", req("0", "policy_state_edit.xml")},
        {"policy_tables", req("1", "policy_tables.xml")},
        {"policy_tables_other", req("1", "policy_tables_other.xml")},
        {"policy_tables_get", req("10", "policy_tables.xml")},
        {"policy_sak_delete", req("1", "policy_sak_delete.xml")},
        {"policy_refused_leaf", req("1", "policy_refused_leaf.xml")},
        {"policy_refused_leaf_get", req("10", "policy_refused_leaf.xml")},
        {"policy_key_only_get", req("10", "policy_key_only.xml")},
        {"policy_key_only_state_only", req("10", "policy_key_only.xml", kStateOnly)},
        {"policy_config_delete", req("1", "policy_config_delete.xml")},
        {"macsec_bare_get", req("10", "macsec_bare.xml")},
        {"macsec_bare_get_config", req("0", "macsec_bare.xml")},
        {"keychains_bare_edit", req("1", "keychains_bare.xml")},
        // OpenConfig MKA key chains and keys to native key chains.
        {"kc_create_default", req("1", "kc_create_default.xml", {"--debug", "0"})},
        {"kc_merge_default", req("1", "kc_merge_default.xml", {"--debug", "3"})},
        {"kc_delete_default", req("1", "kc_delete_default.xml", {"--show-request-after"})},
        {"kc_remove_key", req("1", "kc_remove_key.xml")},
        {"kc_replace", req("1", "kc_replace.xml", {"--show-request-after"})},
        {"kc_key_merge", req("1", "kc_key_merge.xml")},
        {"kc_key_odd_values", req("1", "kc_key_odd_values.xml")},
        {"kc_key_deletes", req("1", "kc_key_deletes.xml")},
        {"kc_config_name_delete", req("1", "kc_config_name_delete.xml")},
        {"kc_bad_expiration", req("1", "kc_bad_expiration.xml", {"--debug", "3"})},
        {"kc_bad_expiration_short", req("1", "kc_bad_expiration_short.xml")},
        // A start nothing can be read from is refused as an expiration is.
        {"kc_bad_valid", req("1", "kc_bad_valid.xml", {"--debug", "3"})},
        // 998 characters of clear text fit the native form; 999 are refused
        // and no part of the key is written.
        {"kc_key_998", req("1", "kc_key_998.xml")},
        {"kc_key_999", req("1", "kc_key_999.xml", {"--debug", "0"})},
        {"kc_state_clear_text_get", req("10", "kc_state_clear_text.xml")},
        {"kc_state_read_get", req("10", "kc_state_read.xml")},
        {"kc_state_read_get_config", req("0", "kc_state_read.xml", {"--debug", "0"})},
        {"kc_state_read_edit", req("1", "kc_state_read.xml")},
        {"kc_key_state_edit", req("1", "kc_key_state_edit.xml")},
        {"kc_no_children_edit", req("1", "kc_no_children.xml", {"--debug", "0"})},
        {"kc_no_children_get", req("10", "kc_no_children.xml", {"--debug", "0"})},
        {"kc_no_name_edit", req("1", "kc_no_name.xml", {"--debug", "0"})},
        {"kc_key_no_id_edit", req("1", "kc_key_no_id.xml", {"--debug", "0"})},
        {"kc_name_twice_edit", req("1", "kc_name_twice.xml", {"--debug", "0"})},
        {"kc_name_delete_edit", req("1", "kc_name_delete.xml", {"--debug", "0"})},
        {"kc_config_only_get", req("10", "kc_config_only.xml", {"--show-request-after"})},
        {"kc_config_only_get_config", req("0", "kc_config_only.xml", {"--show-request-after"})},
        {"kc_key_only_get", req("10", "kc_key_only.xml")},
        {"kc_key_only_state_only", req("0", "kc_key_merge.xml", kStateOnly)},
        {"kc_after_keys", req("1", "kc_after_keys.xml", {"--debug", "3"})},
        // Native MACsec operational state to OpenConfig state: a get walks,
        // any other read stops below the root.
        {"oper_full_get", reply("10", "reply_oper_full.xml", {"--debug", "3"})},
        {"oper_full_get_config", reply("0", "reply_oper_full.xml", {"--debug", "3"})},
        // Native interface configurations to OpenConfig MACsec interfaces.
        {"if_macsec_get_config", reply("0", "reply_if_macsec.xml", {"--debug", "3"})},
        {"if_macsec_state_only", reply("10", "reply_if_macsec.xml", kStateOnly)},
        {"if_delete_get_config", reply("0", "reply_if_delete.xml", {"--debug", "3"})},
        {"if_delete_state_only", reply("10", "reply_if_delete.xml", kStateOnly)},
        {"if_no_name_get_config", reply("0", "reply_if_no_name.xml")},
        {"if_psk_empty_get", reply("10", "reply_if_psk_empty.xml", {"--debug", "3"})},
        // Native MKA policies to OpenConfig.
        {"policy_full_get", reply("10", "reply_policy_full.json", {"--debug", "3"})},
        {"policy_full_get_config", reply("0", "reply_policy_full.json")},
        {"policy_full_state_only", reply("10", "reply_policy_full.json", kStateOnly)},
        {"policy_other_get", reply("10", "reply_policy_other.xml")},
        {"policy_icv_get_config", reply("0", "reply_policy_icv.json")},
        {"policy_no_name_get", reply("0", "reply_policy_no_name.xml")},
        {"policy_two_stitched", reply("0", "reply_policy_two.xml")},
        {"policy_delete", reply("0", "reply_policy_delete.xml", {"--debug", "3"})},
        {"policy_sak_both", reply("0", "reply_policy_sak_edit.xml")},
        // Native key chains to OpenConfig MKA key chains.
        {"kc_infinite_get", reply("10", "reply_kc_infinite.json", {"--debug", "3"})},
        {"kc_infinite_state_only", reply("10", "reply_kc_infinite.json", kStateOnly)},
        {"kc_end_fields_get_config", reply("0", "reply_kc_end_fields.json")},
        {"kc_missing_field_get_config", reply("0", "reply_kc_missing_field.json", {"--debug", "3"})},
        {"kc_two_chains_get_config", reply("0", "reply_kc_two_chains.json", {"--debug", "3"})},
        {"kc_plain_only_get", reply("10", "reply_kc_plain_only.json")},
        {"kc_delete_get_config", reply("0", "reply_kc_delete.xml")},
        {"kc_empty_leaf_get_config", reply("0", "reply_kc_empty_leaf.json")},
    };
    return c;
}

TEST(VantorGolden, NoModelNoRegistration)
{
    tessa_test::TempRoot root;
    int status = 0;
    std::string out = kPlug.run({"--kind", "0", "R:macsec_bare.xml"}, false, &status);
    EXPECT_NE(status, 0) << out;
    kPlug.check_golden("registrations_no_model", out);
}

TEST(VantorGolden, Registrations)
{
    tessa_test::TempRoot root;
    install_model(root);
    int status = 0;
    std::string out = kPlug.run({"--kind", "0", "R:macsec_bare.xml"}, false, &status);
    EXPECT_EQ(status, 0) << out;
    kPlug.check_golden("registrations", out);
}

// A failed write is reported, not the leaf read's success.
TEST(VantorGolden, FailedWriteReported)
{
    tessa_test::TempRoot root;
    install_model(root);
    int status = 0;
    std::string out = kPlug.run(reply("0", "reply_policy_full.json"), true, &status,
                                {{"YFW_TEST_REFUSE_PATH", "/macsec/mka/policies/policy/config/macsec-cipher-suite"}});
    EXPECT_NE(status, 0) << out;
    kPlug.check_golden("policy_cipher_write_refused", out);
}

// The lifetime's start is standard time: in a zone without daylight
// saving the sum is the wall-clock one, inside summer time an hour later.
TEST(VantorGolden, LifetimeZones)
{
    tessa_test::TempRoot root;
    install_model(root);
    for (const char *zone : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
        int status = 0;
        std::string out = kPlug.run(reply("0", "reply_kc_lifetime.json", {"--debug", "3"}), true, &status,
                                    {{"TZ", zone}});
        EXPECT_EQ(status, 0) << out;
        kPlug.check_golden(std::string("kc_lifetime_") + (zone[0] == 'U' ? "utc" : "summer"), out);
    }
}

// The native key string reaches no debug line, no trace line and no tree.
TEST(VantorGolden, KeyStringNeverShown)
{
    tessa_test::TempRoot root;
    install_model(root);
    int status = 0;
    std::string out = kPlug.run(reply("10", "reply_kc_infinite.json",
                                      {"--debug", "3", "--trace", "vantor-secret", "--dump-trace"}),
                                true, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("trace:"), std::string::npos);
    EXPECT_NE(out.find("AES_128_CMAC"), std::string::npos);
    EXPECT_EQ(out.find("K3y-S3cr3t-Zq9"), std::string::npos) << out;
}

// The interface entry's failed name write, and a failed delete, are the
// entry's status.
TEST(VantorGolden, InterfaceWriteFailureReported)
{
    tessa_test::TempRoot root;
    install_model(root);
    const struct {
        const char *golden, *reply, *path;
    } cases[] = {
        {"if_name_write_refused", "reply_if_psk_empty.xml", "/macsec/interfaces/interface/config/name"},
        {"if_delete_write_refused", "reply_if_delete.xml", "/macsec/interfaces/interface"},
    };
    for (const auto &c : cases) {
        int status = 0;
        std::string out = kPlug.run(reply("0", c.reply), true, &status, {{"YFW_TEST_REFUSE_PATH", c.path}});
        EXPECT_NE(status, 0) << out;
        kPlug.check_golden(c.golden, out);
    }
}

TEST(VantorGolden, Cases)
{
    tessa_test::TempRoot root;
    install_model(root);
    kPlug.check_all(cases());
}

}  // namespace
