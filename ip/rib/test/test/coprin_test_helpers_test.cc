// The route helpers' refusals: a priority out of range ends its case only,
// and an address text that does not parse is logged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "coprin_test_harness.h"
#include "coprin_test_opaque.h"
#include "coprin_test_route.h"
#include "coprin_test_script.h"
#include "script_capture.h"
#include "coprin_test_show.h"
#include "coprin_test_srv6.h"
#include "imc_client.h"
#include "tessa_test.h"
#include "zeltf.h"

extern "C" {
// Exercises the helpers that route test cases are built from, along two paths. Some tests run
// cases of the hx folder through a script and read the captured output, because the behaviour
// wanted there is a failed check; these reset the framework, register hx again, and reset once
// more at the end. The others call the helpers directly and compare the bytes, strings or status
// they produce. hx_after is the mark the hx cases leave to show how far they got.
extern int hx_after;
void hx_register(void);
}

namespace {

std::string run(const std::string &script, int *status) { return coprin_test::run_script(script, status); }

TEST(CoprinTestHelpers, PriorityOutOfRangeEndsOnlyItsCase)
{
    zeltf_reset();
    hx_register();
    int st = 0;
    std::string out = run("run hx case_priority_out_of_range case_after\n", &st);
    EXPECT_EQ(st, 1);
    // The value 2 is what case_after leaves; the failed case must not have got past its own check
    // to change the mark.
    EXPECT_EQ(hx_after, 2) << "the next case ran, the failed one stopped at its check";
    EXPECT_NE(out.find("FAIL hx/case_priority_out_of_range\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Route priority 99 out of range"), std::string::npos) << out;
    EXPECT_NE(out.find("PASS hx/case_after\n"), std::string::npos) << out;
    zeltf_reset();
}

// A wait lasts the longer of its own seconds and WAIT_SECS, either way.
TEST(CoprinTestHelpers, WaitForAPulseTakesTheLongerLimit)
{
    // The case itself asks for 1 second. With WAIT_SECS 2 the setting is longer and wins; with
    // WAIT_SECS 0 the case's own second stands.
    struct Case {
        const char *setting;
        const char *limit;
    } cases[] = {{"set WAIT_SECS 2\n", "after 2 seconds"}, {"set WAIT_SECS 0\n", "after 1 seconds"}};
    for (const Case &c : cases) {
        zeltf_reset();
        hx_register();
        int st = 0;
        std::string out = run(std::string(c.setting) + "run hx case_wait_no_pulse\n", &st);
        EXPECT_EQ(st, 1) << out;
        EXPECT_NE(out.find("cond wait failed at case_wait_no_pulse"), std::string::npos) << out;
        EXPECT_NE(out.find(c.limit), std::string::npos) << c.setting << out;
    }
    zeltf_reset();
}

TEST(CoprinTestHelpers, AddressTextThatDoesNotParseIsLogged)
{
    zeltf_reset();
    hx_register();
    int st = 0;
    std::string out = run("run hx case_prefix_with_length\n", &st);
    EXPECT_EQ(st, 1);
    EXPECT_NE(out.find("Expected: 1, Got: 0. Could not parse V4 NH address \"3.3.3.0/24\""), std::string::npos) << out;
    // The text is not tried as IPv6 after IPv4 has failed.
    EXPECT_EQ(out.find("V6 NH Address"), std::string::npos) << out;
    zeltf_reset();
}

// The message quotes the missing line, the command and the output searched, so a failure can be
// read without running the command again. Lines listed after the missing one are not looked for,
// and empty output is reported as a failure of its own.
TEST(CoprinTestHelpers, ShowSearchStopsAtTheFirstMissingLineAndNamesIt)
{
    zeltf_reset();
    hx_register();
    int st = 0;
    std::string out = run("run hx case_show_search\n", &st);
    EXPECT_EQ(st, 1);
    // The log indents each line of a message.
    EXPECT_NE(out.find("Could not find:\n    \"Wt is 100\"\n    \n    From Cmd:\n    plorin6 -S\n    \n    In <OUTPUT>:\n"
                       "    Path List: 3\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("never searched"), std::string::npos) << out;
    EXPECT_NE(out.find("Failed: args.output->full_out. Output was empty"), std::string::npos) << out;
    EXPECT_NE(out.find("==EMPTY=="), std::string::npos) << out;
    EXPECT_NE(out.find("Could not parse address \"3.3.3.0/24\""), std::string::npos) << out;
    zeltf_reset();
}

TEST(CoprinTestHelpers, CommunitiesArePackedTypeFirst)
{
    // A row holds a 16-bit type, two single bytes, a 32-bit value, flags and the end mark. Packed
    // from the top, 0x0102, 3, 4 and 0xa0b0c0d0 become 0x01020304a0b0c0d0. The flags of the rows
    // are combined: 1 and 4 give 5.
    const helper_ecomm_entry cost[] = {{0x4301, 0, 0, 10, 1, 0}, {0x0102, 3, 4, 0xa0b0c0d0, 4, 0}, {.end = 1}};
    helper_ecomms list;
    ASSERT_TRUE(helper_populate_ecomms_array(cost, &list));
    EXPECT_EQ(list.count, 2u);
    EXPECT_EQ(list.flags, 5u);
    EXPECT_EQ(list.values[0], 0x430100000000000aull);
    EXPECT_EQ(list.values[1], 0x01020304a0b0c0d0ull);
    // A list with nothing but the end mark is valid and sets the count back from 2 to 0.
    const helper_ecomm_entry none[] = {{.end = 1}};
    ASSERT_TRUE(helper_populate_ecomms_array(none, &list));
    EXPECT_EQ(list.count, 0u);
    // Nine zeroed rows before the end mark are one more than the list can hold, so the helper
    // refuses the list instead of cutting it.
    helper_ecomm_entry nine[10] = {};
    nine[9].end = 1;
    EXPECT_FALSE(helper_populate_ecomms_array(nine, &list)) << "at most 8 communities";
}

TEST(CoprinTestHelpers, AddressCountersStepApartAndMapIntoIpv6)
{
    char a[64], b[64], c[64];
    rib_test_next_prefix_str(a, COPRIN_IPV4);
    rib_test_next_prefix_str(b, COPRIN_IPV6);
    rib_test_next_nexthop_str(c, COPRIN_IPV4);
    unsigned x[4], y[4];
    ASSERT_EQ(sscanf(a, "%u.%u.%u.%u", &x[0], &x[1], &x[2], &x[3]), 4);
    ASSERT_EQ(sscanf(b, "::ffff:%u.%u.%u.%u", &y[0], &y[1], &y[2], &y[3]), 4);
    // The IPv6 prefix carries an IPv4 address in its ::ffff: form, and its last number is one
    // above that of the IPv4 prefix drawn just before, so the two families do not hand out the
    // same number.
    EXPECT_EQ(y[3], x[3] + 1) << a << " " << b;
    EXPECT_EQ(std::string(c).rfind("0.6.0.", 0), 0u) << c;
}

TEST(CoprinTestHelpers, Null0AndLoopback0ExistByDefault)
{
    tessa_test::TempRoot root;
    uint32_t null0 = rib_test_get_null0_ifhandle();
    EXPECT_NE(null0, 0u);
    EXPECT_EQ(rib_test_get_ifhandle("Loopback0") != 0, true);
    // Handle 0 means that no interface has this name, which is why the checks above compare
    // against 0.
    EXPECT_EQ(rib_test_get_ifhandle("NoSuchIf9"), 0u);
    imc_db_t db = nullptr;
    ASSERT_EQ(imc_db_bind(0, 0, &db), 0);
    char name[32];
    ASSERT_EQ(imc_s_interface_name(db, null0, name, sizeof name), 0);
    EXPECT_STREQ(name, "Null0");
    ASSERT_EQ(imc_s_interface_name(db, IMC_IFH_LOOPBACK0, name, sizeof name), 0);
    EXPECT_STREQ(name, "Loopback0");
    // The reverse lookup reports an unknown handle with ENOENT instead of an empty name.
    EXPECT_EQ(imc_s_interface_name(db, 0x7777, name, sizeof name), ENOENT);
}

TEST(CoprinTestHelpers, ProgramsRunWithAnArgumentVectorNotAShell)
{
    tessa_test::TempRoot root;
    std::string victim = root.path() + "/touched";
    // A shell would split this at the semicolon, create the file and expand $(id). The text coming
    // back unchanged and the missing file show that it was passed as a single argument.
    std::string arg = "a; touch " + victim + " $(id)";
    const char *argv[] = {"/bin/echo", arg.c_str(), nullptr};
    helper_show_output out = {};
    ASSERT_TRUE(helper_run_capture(argv, &out, 1 << 20));
    EXPECT_EQ(std::string(out.full_out), arg + "\n");
    EXPECT_EQ(out.num_lines, 1);
    EXPECT_FALSE(tessa_test::file_exists(victim));
    const char *missing[] = {"no-such-program-here", nullptr};
    EXPECT_FALSE(helper_run_capture(missing, &out, 1 << 20));
    // A program that could not be started has status -1, which keeps it apart from one that ran
    // and exited with an error.
    EXPECT_EQ(out.status, -1);
    const char *fails[] = {"/bin/sh", "-c", "echo x; exit 3", nullptr};
    EXPECT_FALSE(helper_run_capture(fails, &out, 1 << 20));
    // A non-zero exit makes the call return false, but the exit status and the output written
    // before it are kept.
    EXPECT_EQ(out.status, 3);
    EXPECT_STREQ(out.full_out, "x\n");
    helper_show_output_free(&out);
}

// The uA request as the SID manager reads it: locator id at 0, the
// explicit opcode at 232, an interface name cut to fit and terminated.
TEST(CoprinTestHelpers, UaSidRequestTakesTheManagersLayout)
{
    const uint8_t adj[16] = {0xfe, 0x80, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    const std::string longname(80, 'i');
    uint8_t raw[sizeof(sidmgr_sid_req)];
    // Filled with a non-zero pattern so that any byte the helper fails to write shows up in the
    // checks below.
    memset(raw, 0xAA, sizeof raw);
    auto *req = reinterpret_cast<sidmgr_sid_req *>(raw);
    rib_test_srv6_sid_req_ua(req, 3, 0xFFFF, longname.c_str(), adj, 1, 128, 7);
    // Fields are copied out of the raw bytes by offset, so the layout itself is tested and not
    // just the struct's own idea of it.
    uint32_t w;
    memcpy(&w, raw, 4);
    EXPECT_EQ(w, 3u);
    memcpy(&w, raw + 232, 4);
    EXPECT_EQ(w, 0xFFFFu);
    EXPECT_EQ(req->behavior, (uint32_t)SIDMGR_BEH_UA);
    // The 80-character name is cut to leave room for the terminator.
    EXPECT_EQ(strlen(req->ifname), (size_t)SIDMGR_IFNAME_MAX - 1);
    EXPECT_EQ(memcmp(req->adj_addr, adj, 16), 0);
    EXPECT_EQ(req->protected_flag, 1);
    EXPECT_EQ(req->algorithm, 128);
    EXPECT_EQ(req->weight, 7u);
    // Everything else zeroed.
    for (size_t i = offsetof(sidmgr_sid_req, rest); i < 232; i++)
        ASSERT_EQ(raw[i], 0) << i;
    EXPECT_EQ(helper_srv6_get_locator_count(), 0u);
}

// A stand-in show program on PATH that prints its arguments one a line.
TEST(CoprinTestHelpers, ListingOptionsReachTheShowProgramAsSingleArguments)
{
    tessa_test::TempRoot root;
    const std::string prog = root.path() + "/plorin6";
    FILE *f = fopen(prog.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done\n", f);
    fclose(f);
    ASSERT_EQ(chmod(prog.c_str(), 0755), 0);
    const char *old = getenv("PATH");
    // Copied into a string before setenv, which may invalidate the pointer getenv returned.
    const std::string saved = old ? old : "";
    // The script's folder goes in front of the old PATH, so it is found before any installed
    // plorin6 while /bin programs remain reachable.
    setenv("PATH", (root.path() + ":" + saved).c_str(), 1);
    // Each listing starts with these four option and value pairs; the rows below add what differs.
    // The brackets show where one argument ends and the next begins.
    const std::string fixed = "[-X]\n[0x2]\n[-Y]\n[0x1]\n[-Z]\n[default]\n[-V]\n[________]\n";
// The show macros' compound literal names .afi before the caller's, which
// C allows and C++ does not: IPv6 cases call the functions themselves.
#define SHOW6(kind, ...) \
    helper_show_rib_##kind##_base(__FILE__, __func__, __LINE__, o, helper_show_args{.afi = 2, __VA_ARGS__})
    // The lambdas capture nothing, so they convert to plain function pointers. In the route row
    // "Loopback0 ; id" must come back inside one pair of brackets, spaces and semicolon included.
    const struct {
        const char *what;
        bool (*show)(helper_show_output *);
        std::string args;
    } cases[] = {
        {"route", [](helper_show_output *o) {
             return SHOW6(route, .prefix = "1::1/128", .proto = "local", .intf = "Loopback0 ; id", .detail = true,
                          .internal = true, .wide = true);
         },
         "[-r]\n[-p]\n[1::1/128]\n[-P]\n[local]\n[-i]\n[Loopback0 ; id]\n[-d]\n[-I]\n[-w]\n"},
        {"quarantine", [](helper_show_output *o) { return SHOW6(quarantine, .wide = true); }, "[-q]\n[-w]\n"},
        {"backup", [](helper_show_output *o) { return SHOW6(backup); }, "[-b]\n[-p]\n[1::1/128]\n"},
        {"next hop", [](helper_show_output *o) { return SHOW6(nexthop, .address = "3::3"); }, "[-9]\n[3::3]\n"},
        {"rpf summary", [](helper_show_output *o) { return SHOW6(rpf, .summary = true); }, "[-R]\n[-u]\n"},
        {"client history", [](helper_show_output *o) { return SHOW6(client_opaque_history, .client_id = 7); },
         "[-H]\n[-O]\n[7]\n"},
    };
    for (const auto &c : cases) {
        helper_show_output out = {};
        EXPECT_TRUE(c.show(&out)) << c.what;
        // A null full_out is turned into an empty string, because building a std::string from a
        // null pointer is undefined.
        EXPECT_EQ(std::string(out.full_out ? out.full_out : ""), fixed + c.args) << c.what;
        helper_show_output_free(&out);
    }
    // Puts the old search path back so that later tests in this process do not pick up the script.
    setenv("PATH", saved.c_str(), 1);
#undef SHOW6
}

TEST(CoprinTestHelpers, FixedOpaqueTableIsRebuiltWholeByType)
{
    test_rib_opaque_fixed_init();
    // Damages one key byte between two calls; the second call has to rewrite the entry, not skip
    // it as already filled.
    test_rib_opaque_fixed[3].key[0] = 0xee;
    test_rib_opaque_fixed_init();
    for (uint32_t t = 0; t < IP_OPAQUE_TYPE_COUNT; t++) {
        rib_test_opaque want;
        // The AFT_NH type is built with an override carrying 0x60000000, so the expected record
        // needs the same one to match the table.
        const rib_test_opaque_override aft = {nullptr, nullptr, 0x60000000u};
        ASSERT_TRUE(rib_test_opaque_init(&want, t, t == IP_OPAQUE_TYPE_AFT_NH ? &aft : nullptr));
        // want starts uninitialised, so comparing the whole struct also requires
        // rib_test_opaque_init to set each of its bytes.
        EXPECT_EQ(memcmp(&want, &test_rib_opaque_fixed[t], sizeof want), 0) << t;
        EXPECT_EQ(test_rib_opaque_fixed[t].type, t);
    }
    const uint8_t *k = test_rib_opaque_fixed[IP_OPAQUE_TYPE_AFT_NH].key;
    // The number sits in key bytes 4 to 7 with the highest byte first: 0x60, 0, 0, 0.
    EXPECT_EQ(k[4] << 24 | k[5] << 16 | k[6] << 8 | k[7], 0x60000000);
    EXPECT_NE(test_rib_opaque_fixed[IP_OPAQUE_TYPE_IPV4_ADJ].key_size,
              test_rib_opaque_fixed[IP_OPAQUE_TYPE_IPV6_ADJ].key_size);
}

}  // namespace
