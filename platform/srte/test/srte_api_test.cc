#include "srte_api.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "srte_state.h"
#include "srte_wire.h"
#include "tessa_test.h"

namespace {

// Minimal protocol-buffer writer for the fields the library reads.
std::string varint(uint64_t v)
{
    std::string o;
    while (v >= 0x80) {
        o += static_cast<char>(v | 0x80);
        v >>= 7;
    }
    return o + static_cast<char>(v);
}
std::string vfield(int n, uint64_t v) { return varint(static_cast<uint64_t>(n) << 3) + varint(v); }
std::string lfield(int n, const std::string &b) { return varint(static_cast<uint64_t>(n) << 3 | 2) + varint(b.size()) + b; }

std::string key(uint32_t head, uint32_t color, uint32_t end)
{
    return lfield(1, vfield(1, head)) + vfield(2, color) + lfield(3, vfield(1, end));
}
std::string policy(uint32_t head, uint32_t color, uint32_t end, int cps = 1)
{
    std::string p = lfield(1, key(head, color, end));
    for (int i = 0; i < cps; i++)
        p += lfield(3, lfield(2, "cp" + std::to_string(i)));
    return p;
}
std::string msg(const std::vector<std::string> &policies)
{
    std::string m;
    for (const auto &p : policies)
        m += lfield(1, p);
    return m;
}
unsigned add(std::string m) { return srte_policy_add(m.data(), static_cast<unsigned>(m.size())); }
unsigned del(std::string m) { return srte_policy_delete(m.data(), static_cast<unsigned>(m.size())); }

void inject(const tessa_test::TempRoot &r, const std::string &text)
{
    std::ofstream(r.host("/etc/srte.conf")) << text;
}

srte::State file_state()
{
    srte::State s;
    EXPECT_TRUE(srte::read_state_file(&s));
    return s;
}

}  // namespace

// The library's state in one process: initialisation with an injected
// failure, policies by key, refused requests changing nothing, the file
// (0600) and the lister in another process.
TEST(SrteLib, PoliciesByKeyAndListedByAnotherProcess)
{
    tessa_test::TempRoot root;
    mkdir(root.host("/etc").c_str(), 0755);
    EXPECT_EQ(srte_api_is_initialized(), 0);
    inject(root, "init_rc=7\n");
    EXPECT_EQ(srte_api_init("tessald"), 7);
    EXPECT_EQ(srte_api_is_initialized(), 0);
    inject(root, "");
    EXPECT_EQ(srte_api_init("tessald"), 0);
    EXPECT_NE(srte_api_is_initialized(), 0);
    EXPECT_EQ(srte_api_is_service_enabled(), 0);
    srte_api_set_service_enabled();
    EXPECT_NE(srte_api_is_service_enabled(), 0);

    const uint32_t a = 0x0a000001, b = 0x0a000002;
    EXPECT_EQ(add(msg({policy(a, 100, b, 2), policy(a, 200, b)})), 0u);
    // Same key again: replaced, not doubled.
    EXPECT_EQ(add(msg({policy(a, 100, b, 3)})), 0u);
    EXPECT_EQ(file_state().policies.size(), 2u);

    struct Bad {
        const char *what;
        std::string m;
        bool is_add;
        unsigned rc;
    } bad[] = {
        {"truncated", msg({policy(a, 300, b)}).substr(0, 5), true, SRTE_RC_BAD_MSG},
        {"group wire type", varint(1 << 3 | 3), true, SRTE_RC_BAD_MSG},
        {"length past the end", varint(1 << 3 | 2) + varint(1000) + "x", true, SRTE_RC_BAD_MSG},
        {"one of two absent", msg({policy(a, 100, b), policy(a, 999, b)}), false, SRTE_RC_NO_POLICY},
    };
    for (auto &t : bad) {
        EXPECT_EQ(t.is_add ? add(t.m) : del(t.m), t.rc) << t.what;
        EXPECT_EQ(file_state().policies.size(), 2u) << t.what;
    }
    inject(root, "add_rc=9\ndel_rc=0x10\n");
    EXPECT_EQ(add(msg({policy(a, 400, b)})), 9u);
    EXPECT_EQ(del(msg({policy(a, 100, b)})), 16u);
    inject(root, "");
    EXPECT_EQ(file_state().policies.size(), 2u);
    // An empty request is valid and changes nothing.
    EXPECT_EQ(srte_policy_add(nullptr, 0), 0u);

    srte_api_stats_increment_add_requests();
    srte_api_stats_increment_add_errors(SRTE_RPC_ERR_AUTHOR);
    srte_api_stats_increment_add_errors(77);
    srte_api_stats_increment_add_responses();
    EXPECT_EQ(srte_api_change_proc_role_to_standby(), 0);
    inject(root, "active_rc=5\n");
    EXPECT_EQ(srte_api_change_proc_role_to_active(), 5);
    inject(root, "");

    struct stat st;
    ASSERT_EQ(stat(root.host(srte::kStatePath).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string out;
    ASSERT_EQ(tessa_test::run_capture({tessa_test::bin_path("srte_show")}, &out, {{"TESSA_ROOT", root.path()}}), 0);
    EXPECT_NE(out.find("(stand-in), client tessald"), std::string::npos) << out;
    EXPECT_NE(out.find("initialized yes, service enabled yes, role standby"), std::string::npos) << out;
    EXPECT_NE(out.find("add: requests 1 responses 1 errors: encode 0 authentication 0 authorization 1 not-ready 0 "
                       "other 1"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("policies: 2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("policy headend 10.0.0.1 color 100 endpoint 10.0.0.2 candidate-paths 3\n"), std::string::npos)
        << out;

    EXPECT_EQ(del(msg({policy(a, 100, b), policy(a, 200, b)})), 0u);
    EXPECT_EQ(file_state().policies.size(), 0u);

    // Many threads at once: every add lands, every delete finds its policy.
    std::vector<std::thread> ts;
    for (uint32_t t = 0; t < 8; t++)
        ts.emplace_back([t] {
            for (uint32_t i = 0; i < 50; i++) {
                srte_api_stats_increment_del_requests();
                EXPECT_EQ(add(msg({policy(a, t * 1000 + i, b)})), 0u);
                if (i % 2 == 0) {
                    EXPECT_EQ(del(msg({policy(a, t * 1000 + i, b)})), 0u);
                }
                srte_api_stats_increment_del_responses();
                (void)srte_api_is_service_enabled();
            }
        });
    for (auto &t : ts)
        t.join();
    srte::State s = file_state();
    EXPECT_EQ(s.policies.size(), 8u * 25u);
    EXPECT_EQ(s.del.requests, 400u);
    EXPECT_EQ(s.del.responses, 400u);
}

// Key fields read the way the schema merges them: a field seen twice merges,
// unknown fields and wire types are skipped.
TEST(SrteWire, KeysMergeAndUnknownFieldsPass)
{
    std::string p = lfield(1, lfield(1, vfield(1, 1))) + vfield(9, 5) + lfield(1, vfield(2, 7)) +
                    lfield(1, lfield(3, lfield(2, std::string(16, '\x01')))) + lfield(3, "") +
                    varint(15 << 3 | 5) + "abcd" + varint(2 << 3 | 1) + "12345678";
    srte::WirePolicy w;
    ASSERT_TRUE(srte::parse_policy(reinterpret_cast<const uint8_t *>(p.data()), p.size(), &w));
    EXPECT_EQ(w.key.headend.v4, 1u);
    EXPECT_EQ(w.key.color, 7u);
    EXPECT_EQ(w.candidate_paths, 1u);
    EXPECT_EQ(srte::key_text(w.key), "headend 0.0.0.1 color 7 endpoint 101:101:101:101:101:101:101:101");
    std::string overlong = lfield(1, std::string(11, '\xff'));
    std::vector<srte::WirePolicy> v;
    EXPECT_FALSE(srte::parse_policy_msg(reinterpret_cast<const uint8_t *>(overlong.data()), overlong.size(), &v));
}
