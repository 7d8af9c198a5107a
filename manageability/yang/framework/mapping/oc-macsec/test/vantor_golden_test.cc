// libvantor through the real yfwmap: one request (and native reply) per
// case, the printed trees, status, error node and path compared with the
// case's golden file. YMAP_UPDATE_GOLDEN=1 rewrites the golden files.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <fstream>
#include <map>
#include <sstream>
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

// A read whose native answer holds several top nodes, one reply file
// each, every top walked by its own root into one OpenConfig tree.
std::vector<std::string> tops(const char *kind, std::vector<std::string> answers)
{
    std::vector<std::string> a = {"--kind", kind, "R:macsec_bare.xml", "--ns", kMkaNs, "--ns", kKcNs,
                                  "--bind-vo", "interface-configurations=ymap_vo_oc_macsec_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations",
                                  "--bind-vo", "keychains=ymap_vo_oc_macsec_zorvanekelvovesklibkeychaincfg_lvla_keychains",
                                  "--bind-vo", "macsec=ymap_vo_oc_macsec_zorvanekelvoveskcryptomacsecmkacfg_lvla_macsec"};
    for (const std::string &f : answers)
        a.insert(a.end(), {"--reply", "R:" + f});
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
        {"policy_eth_header", req("1", "policy_eth_header.xml")},
        {"policy_eth_header_get", req("10", "policy_eth_header.xml")},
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
        // A delete of an MKA key is passed on whether or not the key exists.
        {"kc_key_delete", req("1", "kc_key_delete.xml")},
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
        // MKA counters: named on a get, passed over on a get-config, refused on an edit.
        {"mka_counters_get", req("10", "mka_counters.xml")},
        {"mka_counters_get_config", req("0", "mka_counters.xml", {"--debug", "0"})},
        {"mka_counters_edit", req("1", "mka_counters.xml", {"--debug", "0"})},
        {"mka_state_bare_get", req("10", "mka_state_bare.xml")},
        // OpenConfig MACsec interfaces to native interface configurations.
        {"if_merge", req("1", "if_merge.xml", {"--debug", "3"})},
        {"if_merge_get", req("10", "if_merge.xml")},
        {"if_delete_entry", req("1", "if_delete_entry.xml", {"--show-request-after"})},
        {"if_state_child_edit", req("1", "if_state_child.xml", {"--debug", "0"})},
        {"if_state_child_get_config", req("0", "if_state_child.xml", {"--debug", "0"})},
        {"if_scsa_child_edit", req("1", "if_scsa_child.xml", {"--debug", "0"})},
        {"if_enable_edit", req("1", "if_enable.xml")},
        {"if_enable_get", req("10", "if_enable.xml")},
        {"if_key_only_get", req("10", "if_key_only.xml", {"--debug", "3"})},
        {"if_key_only_get_config", req("0", "if_key_only.xml", {"--debug", "3"})},
        {"if_mka_bare_delete", req("1", "if_mka_bare_delete.xml")},
        {"if_mka_bare_merge", req("1", "if_mka_bare_merge.xml", {"--debug", "3"})},
        {"if_mka_config_delete", req("1", "if_mka_config_delete.xml", {"--show-request-after"})},
        {"if_mka_policy_delete", req("1", "if_mka_policy_delete.xml")},
        {"if_mka_policy_get_config", req("0", "if_mka_policy_delete.xml")},
        {"if_mka_with_children_delete", req("1", "if_mka_with_children_delete.xml", {"--debug", "3"})},
        {"if_sci_tx_key_get", req("10", "if_sci_tx_key.xml")},
        {"if_scsa_state_get", req("10", "if_scsa_state.xml")},
        {"if_cak_counter_get", req("10", "if_cak_counter.xml")},
        // The leaves without a native counterpart are refused on reads too,
        // each named as the error node; a counters container walked whole
        // drops the refusals of its own leaves.
        {"if_out_cak_counter_get", req("10", "if_out_cak_counter.xml")},
        {"if_sa_auth_only_get", req("10", "if_sa_auth_only.xml")},
        {"if_sc_auth_only_get", req("10", "if_sc_auth_only.xml")},
        {"if_scsa_counters_whole_get", req("10", "if_scsa_counters_whole.xml")},
        {"if_state_replay_get", req("10", "if_state_replay.xml")},
        {"if_replace", req("1", "if_replace.xml", {"--show-request-after"})},
        {"if_two_names_edit", req("1", "if_two_names.xml", {"--debug", "0"})},
        {"if_no_name_get", req("10", "if_no_name.xml", {"--show-request-after"})},
        {"if_foreign_edit", req("1", "if_foreign.xml")},
        {"if_foreign_get", req("10", "if_foreign.xml")},
        {"if_list_bare_get", req("10", "if_list_bare.xml", {"--debug", "0"})},
        {"if_list_bare_edit", req("1", "if_list_bare.xml", {"--debug", "0"})},
        // Native MACsec operational state to OpenConfig state: a get walks,
        // any other read stops below the root.
        {"oper_full_get", reply("10", "reply_oper_full.xml", {"--debug", "3"})},
        {"oper_full_get_config", reply("0", "reply_oper_full.xml", {"--debug", "3"})},
        // Entries without their key have no place in the OpenConfig tree:
        // their list hook answers 0xaaf2f600 and the next entry is walked.
        {"oper_keyless_get", reply("10", "reply_oper_keyless.xml")},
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
        // A reply of interface configurations and key chains fills one tree,
        // in either order.
        {"if_kc_tops_get_config", tops("0", {"reply_if_macsec.xml", "reply_kc_infinite.json"})},
        {"kc_if_tops_get", tops("10", {"reply_kc_infinite.json", "reply_if_macsec.xml"})},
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

// Of several lifetime or key-string writes the first failure stands, not
// the last write's success.
TEST(VantorGolden, FirstFailedKeyWriteReported)
{
    tessa_test::TempRoot root;
    install_model(root);
    const std::string key = "/keychains/keychain/macsec-keychain/macsec-keys/macsec-key";
    const struct {
        const char *golden, *path;
    } cases[] = {
        {"kc_start_year_refused", "/macsec-lifetime/start-year"},
        {"kc_key_string_refused", "/macsec-key-string/string"},
        {"if_entry_refused", ""},
    };
    for (const auto &c : cases) {
        int status = 0;
        // The interface entry: its active key written after it succeeds.
        const bool entry = *c.path == 0;
        std::string out = kPlug.run(req("1", entry ? "if_merge.xml" : "kc_key_merge.xml"), true, &status,
                                    {{"YFW_TEST_REFUSE_PATH",
                                      entry ? "/interface-configurations/interface-configuration" : key + c.path}});
        EXPECT_NE(status, 0) << out;
        kPlug.check_golden(c.golden, out);
    }
}

// The six start leaves of a printed native tree, as local broken-down time.
bool start_fields(const std::string &out, struct tm *t)
{
    static const std::map<std::string, int> months = {{"jan", 0}, {"feb", 1}, {"mar", 2}, {"apr", 3},
                                                      {"may", 4}, {"jun", 5}, {"jul", 6}, {"aug", 7},
                                                      {"sep", 8}, {"oct", 9}, {"nov", 10}, {"dec", 11}};
    std::map<std::string, std::string> f;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find(" = \"");
        size_t at = line.find_first_not_of(' ');
        if (eq == std::string::npos || at == std::string::npos || line.compare(at, 6, "start-") != 0)
            continue;
        size_t end = line.find('"', eq + 4);
        f[line.substr(at, eq - at)] = line.substr(eq + 4, end - eq - 4);
    }
    if (f.size() != 6 || !months.count(f["start-month"]))
        return false;
    *t = {};
    t->tm_year = atoi(f["start-year"].c_str()) - 1900;
    t->tm_mon = months.at(f["start-month"]);
    t->tm_mday = atoi(f["start-date"].c_str());
    t->tm_hour = atoi(f["start-hour"].c_str());
    t->tm_min = atoi(f["start-minutes"].c_str());
    t->tm_sec = atoi(f["start-seconds"].c_str());
    t->tm_isdst = -1;
    return true;
}

// A key valid immediately starts at the router's local time of the edit:
// between two clock reads around it, in a zone with and one without
// daylight saving.
TEST(VantorGolden, ValidImmediatelyIsTheLocalTimeNow)
{
    tessa_test::TempRoot root;
    install_model(root);
    const char *saved = getenv("TZ");
    const std::string old = saved ? saved : "";
    for (const char *zone : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
        setenv("TZ", zone, 1);
        tzset();
        int status = 0;
        time_t before = time(nullptr);
        std::string out = kPlug.run(req("1", "kc_valid_now.xml"), true, &status, {{"TZ", zone}});
        time_t after = time(nullptr);
        EXPECT_EQ(status, 0) << out;
        struct tm t;
        ASSERT_TRUE(start_fields(out, &t)) << out;
        time_t at = mktime(&t);
        EXPECT_LE(before, at) << zone << out;
        EXPECT_LE(at, after) << zone << out;
    }
    if (saved)
        setenv("TZ", old.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// A distinctive clear text of an edit reaches no debug or trace line; only
// the printed request and native trees hold it.
TEST(VantorGolden, ClearTextNeverLogged)
{
    tessa_test::TempRoot root;
    install_model(root);
    int status = 0;
    std::string out = kPlug.run(req("1", "kc_key_merge.xml", {"--debug", "3", "--trace", "vantor-clear", "--dump-trace"}),
                                false, &status);
    EXPECT_EQ(status, 0) << out;
    const std::string secret = "00112233445566778899aabbccddeeff";
    ASSERT_NE(out.find("trace:"), std::string::npos) << out;
    std::istringstream in(out);
    std::string line;
    int in_trees = 0;
    while (std::getline(in, line)) {
        if (line.find(secret) == std::string::npos)
            continue;
        // A tree line is indented "tag = value"; log and trace lines are not.
        EXPECT_TRUE(line.find("TRC") == std::string::npos && line.find("ERR") == std::string::npos &&
                    line.find(" = \"") != std::string::npos)
            << line;
        in_trees++;
    }
    EXPECT_EQ(in_trees, 2) << out;
}

TEST(VantorGolden, Cases)
{
    tessa_test::TempRoot root;
    install_model(root);
    kPlug.check_all(cases());
}

}  // namespace

namespace {

// A native write that fails fails the edit, whichever write it is: MKA
// policies with their tables, key chains with keys and lifetimes, and
// interfaces with their policy and key chain.
TEST(VantorFailedWrite, EveryWriteFailsTheEdit)
{
    tessa_test::TempRoot root;
    install_model(root);
    unsigned writes = 0;
    for (const char *r : {"policy_tables.xml", "kc_key_odd_values.xml", "kc_after_keys.xml", "if_merge.xml"})
        writes += kPlug.check_failed_writes(req("1", r));
    EXPECT_GT(writes, 30u);
}

}  // namespace

namespace {

// A write of the OpenConfig answer that fails fails the read, whichever
// write it is: MKA policies, key chains with their keys (a deleted key
// string among them), interfaces with their MKA settings. The OpenConfig side's default walk names the native
// leaves first, and drops its statuses by design: its writes are counted
// apart (the first "writes:" line) and left out.
TEST(VantorFailedWrite, EveryAnswerWriteFailsTheRead)
{
    tessa_test::TempRoot root;
    install_model(root);
    unsigned writes = 0;
    for (const char *kind : {"0", "10"})
        for (const char *answer : {"reply_policy_full.json", "reply_kc_infinite.json", "reply_kc_delete.xml",
                                   "reply_if_macsec.xml"}) {
            const std::vector<std::string> args = tops(kind, {answer});
            std::vector<std::string> counted = args;
            counted.insert(counted.end(), {"--fail-write", "0"});
            int status = -1;
            const std::string all = kPlug.run(counted, true, &status);
            ASSERT_EQ(status, 0) << all;
            std::vector<unsigned> lines;
            for (size_t at = all.find("\nwrites: "); at != std::string::npos; at = all.find("\nwrites: ", at + 1))
                lines.push_back((unsigned)strtoul(all.c_str() + at + 9, nullptr, 10));
            ASSERT_EQ(lines.size(), 2u) << all;
            ASSERT_GT(lines[1], lines[0]) << all;
            std::vector<std::vector<std::string>> calls;
            for (unsigned n = lines[0] + 1; n <= lines[1]; n++) {
                calls.push_back(args);
                calls.back().insert(calls.back().end(), {"--fail-write", std::to_string(n)});
            }
            std::vector<int> st;
            const std::vector<std::string> outs = kPlug.run_all(calls, true, &st);
            for (size_t i = 0; i < calls.size(); i++)
                EXPECT_EQ(st[i], 1) << answer << " kind " << kind << ": write " << lines[0] + 1 + i
                                    << " failed, yet the read succeeded:\n" << outs[i];
            writes += lines[1] - lines[0];
        }
    EXPECT_GT(writes, 40u);
}

}  // namespace

namespace {

// A text too long for the buffer it is copied or formatted into fails the
// walk, where it was cut before: a SAK interval over 128 characters on a
// get, a start time past its 99-character copy (its first 19 characters
// alone read as a date), a policy name that would cut the stitched
// entry's path.
TEST(VantorValues, OverlongTextsFailTheWalk)
{
    tessa_test::TempRoot root;
    install_model(root);
    const std::string sak = "<macsec xmlns=\"urn:zorvane:yang:Zorvane-Kelvo-Vesk-crypto-macsec-mka-cfg\"><policy-names>"
                            "<policy-name><name>P1</name><sak-rekey-interval>%s</sak-rekey-interval></policy-name>"
                            "</policy-names></macsec>";
    const std::string valid = "<macsec xmlns=\"http://openconfig.net/yang/macsec\"><mka><key-chains><key-chain>"
                              "<name>KC1</name><mka-keys><mka-key><id>0A</id><config><id>0A</id>"
                              "<valid-date-time>%s</valid-date-time></config></mka-key></mka-keys></key-chain>"
                              "</key-chains></mka></macsec>";
    const std::string two = "<macsec xmlns=\"urn:zorvane:yang:Zorvane-Kelvo-Vesk-crypto-macsec-mka-cfg\"><policy-names>"
                            "<policy-name><name>%s</name></policy-name><policy-name><name>%s</name></policy-name>"
                            "</policy-names></macsec>";
    auto fill = [](const std::string &t, const std::string &v) {
        std::string s = t;
        for (size_t at; (at = s.find("%s")) != std::string::npos;)
            s.replace(at, 2, v);
        return s;
    };
    const std::string date = "2026-01-01T00:00:00";
    struct Row {
        const char *name;
        bool reply;
        std::string text;
        const char *status;  // the request's last status line
    } rows[] = {
        {"sak 128", true, fill(sak, std::string(127, '0') + "5"), "0x00000000"},
        {"sak 129", true, fill(sak, std::string(128, '0') + "5"), "0xaaf2a000"},
        {"valid 99", false, fill(valid, date + std::string(80, 'Z')), "0x00000000"},
        {"valid 100", false, fill(valid, date + std::string(81, 'Z')), "0xaaf2f400"},
        // The second entry of a name is stitched to the first: "exists".
        {"stitched name 900", true, fill(two, std::string(900, 'p')), "0xaaf2fc00"},
        {"stitched name 970", true, fill(two, std::string(970, 'p')), "0xaaf2a000"},
    };
    for (const Row &r : rows) {
        const std::string file = root.host(std::string("/") + (r.reply ? "reply" : "request") + ".xml");
        std::ofstream(file) << r.text;
        int status = -1;
        std::string out = r.reply ? kPlug.run({"--kind", "0", "R:macsec_bare.xml", "--reply", file, "--ns", kMkaNs,
                                               "--ns", kKcNs},
                                              true, &status)
                                  : kPlug.run({"--kind", "1", "--request", file}, true, &status);
        EXPECT_EQ(ymap_test::last_status(out), r.status) << r.name << "\n" << out;
    }
}

}  // namespace
