// The generated templates run on the toy plug-in through the real yfwmap;
// each case's output is compared with its golden file.
// YMAP_UPDATE_GOLDEN=1 rewrites the golden files instead.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "tessa_test.h"

namespace {

struct Case {
    const char *name;
    std::vector<std::string> args;  // after --plugin; "R:x" is the request file x
};

std::string here(const std::string &rel)
{
    return tessa_test::src_path("manageability/yang/framework/mapping/engine/test/" + rel);
}

std::string plugin() { return tessa_test::bin_path("../lib/libymap_toy.so"); }

const std::vector<Case> &cases()
{
    static const std::vector<Case> c = {
        // The memory state subtree: a get requests both native leaves, a
        // get-config nothing, an edit naming state is refused.
        {"memory_get", {"--kind", "10", "R:memory.xml"}},
        {"memory_get_config", {"--kind", "0", "R:memory.xml"}},
        {"memory_edit_state", {"--kind", "1", "R:memory_state.xml"}},
        // Host names: the native reply becomes the OpenConfig leaf; a
        // state-only read skips the configuration leaf.
        {"hostname_read", {"--kind", "0", "R:hostname_select.xml", "--reply", "R:hostnames_reply.xml"}},
        {"hostname_state_only",
         {"--kind", "0", "R:hostname_select.xml", "--reply", "R:hostnames_reply.xml", "--read-options", "1",
          "--data-type", "2"}},
        // Default walks.
        {"system_get_all", {"--kind", "10", "R:system_empty.xml"}},
        {"system_get_config_all", {"--kind", "0", "R:system_empty.xml"}},
        {"port_match_widens", {"--kind", "10", "R:port_match.xml"}},
        {"port_select_narrow", {"--kind", "10", "R:port_select.xml"}},
        {"delete_empty_container", {"--kind", "1", "R:delete_empty.xml"}},
        // Unsupported tags and foreign namespaces.
        {"unknown_tag_edit", {"--kind", "1", "R:unknown_tag.xml"}},
        {"unknown_tag_get", {"--kind", "10", "R:unknown_tag.xml"}},
        {"foreign_add", {"--kind", "1", "R:foreign_add.xml"}},
        {"foreign_delete", {"--kind", "1", "R:foreign_delete.xml"}},
        {"refuse_leaf", {"--kind", "1", "R:refuse_leaf.json"}},
        // Delete and replace of a container.
        {"delete_with_children", {"--kind", "1", "R:delete_with_children.xml", "--debug", "3"}},
        {"replace_container", {"--kind", "1", "R:replace_config.xml", "--show-request-after"}},
        // List keys.
        {"two_keys_edit", {"--kind", "1", "R:two_keys.xml"}},
        {"two_keys_get", {"--kind", "10", "R:two_keys.xml"}},
        {"key_delete", {"--kind", "1", "R:key_delete.xml"}},
        {"empty_key_edit", {"--kind", "1", "R:empty_key.xml"}},
        {"no_keys_edit", {"--kind", "1", "R:no_keys.xml", "--debug", "0"}},
        {"no_keys_get", {"--kind", "10", "R:no_keys.xml", "--debug", "0"}},
        {"missing_key_get", {"--kind", "10", "R:config_only.xml", "--show-request-after"}},
        {"server_edit_json", {"--kind", "1", "R:server_edit.json"}},
        {"server_copy", {"--kind", "8", "R:server_edit.json"}},
        // Native DNS state read into OpenConfig.
        {"dns_read", {"--kind", "10", "R:dns_read.json", "--reply", "R:dns_reply.xml"}},
        {"dns_read_config_kind", {"--kind", "0", "R:dns_read.json", "--reply", "R:dns_reply.xml", "--debug", "3"}},
        {"dns_reply_empty", {"--kind", "10", "R:dns_read.json", "--reply", "R:dns_reply_empty.xml", "--debug", "3"}},
        {"dns_reply_state_only", {"--kind", "10", "R:dns_read.json", "--reply", "R:dns_reply_tagless_like.xml"}},
        // Root walkers bound by name.
        {"bind_by_name",
         {"--kind", "10", "R:memory_bound.xml", "--bind-ov", "ymap_ov_ocsystem_openconfigsystem_lvla_system_memory"}},
        // Bad input: the framework's status and text, no crash.
        {"bad_long_key", {"--kind", "1", "R:long_key.xml"}},
        {"bad_xml", {"--kind", "1", "R:bad.xml"}},
        {"bad_operation", {"--kind", "1", "R:bad_op.xml"}},
        {"bad_module", {"--kind", "1", "R:bad_module.json"}},
        {"bad_bind", {"--kind", "1", "R:memory.xml", "--bind-ov", "no_such_walker"}},
    };
    return c;
}

// Context addresses differ from run to run.
std::string normalise(const std::string &s)
{
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        if (s.compare(i, 6, "ctx=0x") == 0) {
            out += "ctx=CTX";
            i += 6;
            while (i < s.size() && isxdigit((unsigned char)s[i]))
                i++;
        } else {
            out += s[i++];
        }
    }
    return out;
}

std::string run(const std::vector<std::string> &args, const std::string &plug, int *status,
                const std::map<std::string, std::string> &env = {})
{
    std::vector<std::string> argv = {tessa_test::bin_path("yfwmap"), "--plugin", plug, "--quiet-registrations"};
    for (const std::string &a : args) {
        if (a.rfind("R:", 0) == 0 && argv.back() != "--reply")
            argv.push_back("--request");
        argv.push_back(a.rfind("R:", 0) == 0 ? here("requests/" + a.substr(2)) : a);
    }
    std::string out;
    *status = tessa_test::run_capture(argv, &out, env);
    return normalise(out);
}

// The cases run side by side (each is a process start under the
// sanitizers); their outputs are compared afterwards.
TEST(Golden, ToyCasesMatchGoldenFiles)
{
    tessa_test::TempRoot root;
    const std::vector<Case> &all = cases();
    std::vector<std::string> outs(all.size());
    std::vector<int> status(all.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 8; t++)
        pool.emplace_back([&] {
            for (size_t i; (i = next++) < all.size();)
                outs[i] = run(all[i].args, plugin(), &status[i]);
        });
    for (auto &t : pool)
        t.join();
    for (size_t i = 0; i < all.size(); i++) {
        const Case &c = all[i];
        EXPECT_LE(status[i], 1) << c.name << ": " << outs[i];
        std::string path = here(std::string("golden/") + c.name + ".out");
        if (getenv("YMAP_UPDATE_GOLDEN")) {
            std::ofstream(path) << outs[i];
            continue;
        }
        EXPECT_EQ(outs[i], tessa_test::read_file(path)) << c.name;
        EXPECT_EQ(outs[i].find("warning: walk left"), std::string::npos) << c.name;
    }
}

// Trace-buffer lines of a request: numbered from 1 without gaps, each with
// the writing function, its line and the context.
TEST(Golden, TraceBufferLines)
{
    tessa_test::TempRoot root;
    int status = 0;
    std::string out = run({"--kind", "10", "R:memory.xml", "--trace", "yfwmap-test", "--dump-trace"}, plugin(),
                          &status);
    ASSERT_EQ(status, 0) << out;
    size_t at = out.find("trace:\n");
    ASSERT_NE(at, std::string::npos) << out;
    std::istringstream in(out.substr(at + 7));
    unsigned seq = 1;
    std::string first;
    for (std::string l; std::getline(in, l); seq++) {
        char prefix[32];
        snprintf(prefix, sizeof prefix, "#%u: TRC: ymap_", seq);
        EXPECT_EQ(l.rfind(prefix, 0), 0u) << l;
        EXPECT_NE(l.find(" ctx=CTX,"), std::string::npos) << l;
        if (first.empty())
            first = l;
    }
    EXPECT_GT(seq, 10u);
    EXPECT_EQ(first.substr(0, first.find(':', 10) + 1), "#1: TRC: ymap_ov_ocsystem_openconfigsystem_lvla_system:");
}

// A plug-in without the expected symbols, and a file that is no plug-in.
TEST(YfwmapPlugin, WithoutEntryPointsIsRefused)
{
    tessa_test::TempRoot root;
    struct Bad {
        std::string plugin;
        const char *text;
    } bad[] = {
        {tessa_test::bin_path("../lib/libplat_yfw.so"), "exports no registration function"},
        {here("requests/memory.xml"), "cannot read plug-in"},
        {root.path() + "/missing.so", "cannot read plug-in"},
    };
    for (const Bad &b : bad) {
        int status = 0;
        std::string out = run({"--kind", "10", "R:memory.xml"}, b.plugin, &status);
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find("status: 0xaaf2a000 (invalid arguments)"), std::string::npos) << out;
        EXPECT_NE(out.find(b.text), std::string::npos) << out;
    }
}

// A case run by --cases, in a child forked from the harness, ends with the
// same leak check as the same call run as a process of its own: a plug-in
// that leaks fails both alike.
TEST(YfwmapPlugin, LeakFailsACaseAsItFailsAProcess)
{
    tessa_test::TempRoot root;
    const std::string leaky = tessa_test::bin_path("../lib/libymap_leaky.so");
    // A reported leak exits 1 by default, which yfwmap also uses for a
    // normal outcome: give it a status of its own.
    const char *o = getenv("ASAN_OPTIONS");
    std::string asan = o && *o ? std::string(o) + ":exitcode=23" : "exitcode=23";
    const std::map<std::string, std::string> env = {{"ASAN_OPTIONS", asan}};
    int alone = 0;
    std::string out = run({"--kind", "10", "R:memory.xml"}, leaky, &alone, env);
    EXPECT_NE(out.find("init: yfw_leaky_init = 0"), std::string::npos) << out;

    std::string list = root.path() + "/cases";
    std::ofstream(list) << root.path() << "/0.out\t--kind\t10\t--request\t" << here("requests/memory.xml") << "\n";
    std::string report;
    ASSERT_EQ(
        tessa_test::run_capture({tessa_test::bin_path("yfwmap"), "--cases", list, "--plugin", leaky}, &report, env), 0)
        << report;
    int in_case = -1;
    size_t at = report.find("case 0 status");
    ASSERT_NE(at, std::string::npos) << report;
    ASSERT_EQ(sscanf(report.c_str() + at, "case 0 status %d", &in_case), 1) << report;
    EXPECT_EQ(in_case, alone) << report;
    EXPECT_NE(tessa_test::read_file(root.path() + "/0.out").find("init: yfw_leaky_init = 0"), std::string::npos);
    bool sanitized = false;
#if defined(__SANITIZE_ADDRESS__)
    sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    sanitized = true;
#endif
#endif
    if (sanitized && (o == nullptr || strstr(o, "detect_leaks=0") == nullptr)) {
        EXPECT_GT(in_case, 1) << "the leak went unreported\n" << report;
    }
}

}  // namespace
