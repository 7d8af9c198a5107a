// Debug texts, filters and prefixes.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "plat_root.h"
#include "rib_debug.h"
#include "rib_msgcat.h"
#include "rib_server_debug.h"
#include "tessa_test.h"

// Checks the debug layer from its parts up to finished lines: the numbered strings and their
// codes, the client filter, the line headings, the message records, and the text each
// rib_server_debug call hands to the sink. The kind switches, the client filter and the sink are
// shared by the whole process, so a test that changes them puts them back before it ends. The last
// test installs a sink that records what arrives, runs a table of calls with their kinds on, then
// runs the same calls with the kinds off.
TEST(RibDebug, StringsAndLookup)
{
    EXPECT_STREQ(rib_debug_string(0), "Open");
    EXPECT_STREQ(rib_debug_string(64), "NSR/ISSU state sync done");
    // 116 yields the placeholder, and indexes beyond it, here 117 and 1000, give the same text.
    EXPECT_STREQ(rib_debug_string(116), "????");
    EXPECT_STREQ(rib_debug_string(117), "????");
    EXPECT_STREQ(rib_debug_string(1000), "????");
    EXPECT_EQ(rib_debug_string_lookup("bgp"), 13u);
    EXPECT_EQ(rib_debug_string_lookup("local"), 11u);  // first of the equal entries
    EXPECT_EQ(rib_debug_string_lookup("no-such-proto"), 116u);
    // 116 is also the answer for an unknown name, so a caller cannot tell the placeholder's own
    // text from a failed lookup.
    EXPECT_EQ(rib_debug_string_lookup("????"), 116u);
    // Every text is found at the first index that holds it.
    for (unsigned i = 0; i < 116; i++) {
        unsigned first = 0;
        // Needs no bound: the text at i equals itself, so the search stops at i at the latest. For
        // every index holding "local" it stops at 11.
        while (strcmp(rib_debug_string(first), rib_debug_string(i)) != 0)
            first++;
        EXPECT_EQ(rib_debug_string_lookup(rib_debug_string(i)), first) << rib_debug_string(i);
    }
}

TEST(RibDebug, FibProtoCodes)
{
    // Several indexes may share a code, as 11, 18 and 20 share 2. Index 13, which is "bgp" in the
    // string table, gives 4; index 0 ("Open") and the placeholder 116 name no protocol and give 0.
    struct { unsigned idx; int code; } rows[] = {
        {10, 1}, {11, 2}, {18, 2}, {20, 2}, {13, 4}, {21, 14}, {115, 22}, {31, 23}, {80, 24}, {103, 25}, {0, 0}, {116, 0}};
    for (auto &r : rows)
        EXPECT_EQ(rib_proto_type_to_fib_proto(r.idx), r.code) << r.idx;
}

TEST(RibDebug, ClientFilter)
{
    // Relies on no filter being left behind by an earlier test in the process.
    EXPECT_FALSE(rib_debug_client_filter_is_set());
    EXPECT_EQ(rib_debug_client_filter_set(7), 0);
    EXPECT_TRUE(rib_debug_client_filter_match(7));
    EXPECT_FALSE(rib_debug_client_filter_match(8));
    // Client ids have to be below 2500. A refused id returns -1 without clearing the filter, so a
    // mistaken value does not open the output to all clients.
    EXPECT_EQ(rib_debug_client_filter_set(2500), -1);  // ignored, 7 stays
    EXPECT_TRUE(rib_debug_client_filter_match(7));
    EXPECT_FALSE(rib_debug_client_filter_match(9));
    // -1 removes the filter, and with none set a client matches again: 9, refused just above, now
    // passes.
    rib_debug_client_filter_set(-1);
    EXPECT_TRUE(rib_debug_client_filter_match(9));
    EXPECT_TRUE(rib_debug_kind_has_client_filter(RIB_DEBUG_DATA));
    EXPECT_TRUE(rib_debug_kind_has_client_filter(RIB_DEBUG_TIMERS));
    // Routing lines are narrowed by prefix instead of by client.
    EXPECT_FALSE(rib_debug_kind_has_client_filter(RIB_DEBUG_ROUTING));
}

TEST(RibDebug, Prefixes)
{
    // Without table names the heading is the kind alone.
    EXPECT_STREQ(rib_debug_pre(RIB_DEBUG_TIMERS, nullptr), "RIB Timers:");
    // Null names are printed as "NULL!" rather than handed to the formatter. Family 2 reads IPv6
    // and sub-family 1 reads Unicast.
    rib_debug_table_names t{nullptr, nullptr, 2, 1};
    EXPECT_STREQ(rib_debug_pre(RIB_DEBUG_ROUTING, &t), "RIB Routing: Vrf: \"NULL!\", Tbl: \"NULL!\" IPv6 Unicast,");
    // A sub-family without a name, here 3, reads "Unknown" and the line is still written.
    rib_debug_table_names t4{"red", "default", 1, 3};
    EXPECT_STREQ(rib_debug_pre(RIB_DEBUG_NEXTHOP, &t4), "RIB NH: Vrf: \"red\", Tbl: \"default\" IPv4 Unknown,");
    EXPECT_STREQ(rib_debug_proto_names("bgp", "100"), "bgp 100");
    // An empty instance also drops the space that would separate it from the name.
    EXPECT_STREQ(rib_debug_proto_names("static", ""), "static");
}

TEST(RibMsgcat, IdsAndCorrectedGoActive)
{
    EXPECT_EQ(kelvo_msg_rec_rib_batch_proto_reg_failure_getfn()->msgid, 0x5A50007u);
    EXPECT_EQ(kelvo_msg_rec_rib_warn_unexpected_ext_comm_getfn()->msgid, 0x5A50049u);
    // The two %s are a contract with the code that logs this message: it has to pass two strings,
    // so a change of format needs a change of its callers.
    EXPECT_STREQ(kelvo_msg_rec_rib_main_init_getfn()->fmt, "Main thread initialization failed [%s:%s]. Process terminated");
    EXPECT_STREQ(kelvo_msg_rec_rib_main_init_getfn()->facility, "RIB");
    EXPECT_STREQ(kelvo_msg_rec_rib_main_init_getfn()->subfacility, "ROUTING");
    EXPECT_NE(kelvo_msg_limit_rib_main_init_getfn(), nullptr);
    EXPECT_EQ(kelvo_msg_rec_rib_info_locking_context_display_getfn()->severity, 6);
    EXPECT_STREQ(kelvo_msg_rec_rib_go_active_getfn()->fmt, "Failed to transition to active - %s");
}

namespace {
// prefix keeps the bare pointer, so the test can tell that the caller's own address reached the
// sink; line is a copy and stays valid after the call returns.
struct captured {
    int kind;
    const void *prefix;
    uintptr_t len;
    std::string line;
};
// Global because the sink is a plain function that gets no context argument.
std::vector<captured> g_captured;
void capture(int kind, const void *arg1, uintptr_t arg2, const char *line)
{
    g_captured.push_back({kind, arg1, arg2, line});
}
}  // namespace

TEST(RibServerDebug, RouteAndNexthopLines)
{
    rib_debug_sink_set(capture);
    for (int k : {RIB_DEBUG_ROUTING, RIB_DEBUG_NEXTHOP, RIB_DEBUG_ERRORS, RIB_DEBUG_SYNC, RIB_DEBUG_EXTCOMMS})
        rib_debug_set(k, true);
    rib_debug_table_names t6{"default", "default", 2, 1}, t4{"red", "default", 1, 1};
    const uint8_t p6[16] = {0x20, 0x01, 0x0d, 0xb8}, nh6[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // An IPv4 address takes the first four of the sixteen bytes and the rest stay zero: {10, 1}
    // prints as 10.1.0.0.
    const uint8_t p4[16] = {10, 1}, nh4[16] = {192, 0, 2, 1};
    // The fields are positional. false makes it an active route, the 0 after nh6 leaves out the
    // "nexthop in" part, 110 and 20 become [110/20], and true with 24001 gives the label.
    rib_debug_route r6{&t6, 0xe0800000u, p6, 32, false, nh6, 0, "Gi0/0/0/1", 110, 20, 0, 0x10, 0x2,
                       true, 24001, "ospf", 3, 0};
    // The opposite choices: true makes it a backup route, the nexthop table 0xe0000000 is printed,
    // the null interface and the absent label read "None", and the nonzero 0x1234 adds the
    // attribute ID at the end.
    rib_debug_route r4{&t4, 0xe0000010u, p4, 16, true, nh4, 0xe0000000u, nullptr, 1, 0, 5, 0, 0,
                       false, 0, "bgp", 4, 0x1234};
    // The last four values describe the label already there: 24004, protoid 8, client 5, mirrored
    // 1. Only the conflict line prints them.
    rib_debug_local_label l4{&t4, 0xe0000010u, p4, 16, 24005, 1, true, "bgp 100", 7, "bgp", 4, "0/RP0/CPU0",
                             24004, 8, 5, 1};
    const std::string pre6 = "RIB Routing: Vrf: \"default\", Tbl: \"default\" IPv6 Unicast,";
    const std::string pre4 = "RIB Routing: Vrf: \"red\", Tbl: \"default\" IPv4 Unicast,";
    struct {
        // Stored as a call rather than run at once, because each one is made twice: with its kind
        // on, then off. The captures are references to locals that outlive both loops.
        std::function<void()> write;
        int kind;
        // What the sink should get beside the text. The conflict line names a prefix in its text
        // and still passes null and 0.
        const void *prefix;
        uintptr_t len;
        std::string line;
    } cases[] = {
        {[&] { rib_server_debug_route_add(&r6); }, RIB_DEBUG_ROUTING, p6, 32,
         pre6 + " Add active route 2001:db8::/32 via fe80::1 interface Gi0/0/0/1, metric [110/20] weight 0 "
                "(fl: 0x10/0x2) label 24001, by client ospf"},
        {[&] { rib_server_debug_route_add(&r4); }, RIB_DEBUG_ROUTING, p4, 16,
         pre4 + " Add backup route 10.1.0.0/16 via 192.0.2.1 (nexthop in 0xe0000000) interface None, metric [1/0] "
                "weight 5 (fl: 0x0/0x0) label None, by client bgp with bgp attribute ID 0x1234"},
        {[&] { rib_server_debug_route_delete(&r6); }, RIB_DEBUG_ROUTING, p6, 32,
         pre6 + " Delete active route to 2001:db8::/32 via fe80::1 interface Gi0/0/0/1, metric [110/20], label 24001, "
                "by client-id 3"},
        {[&] { rib_server_debug_admin_distance_flush(&t4, p4, 16, 12); }, RIB_DEBUG_ROUTING, p4, 16,
         pre4 + " Closer admin distance for 10.1.0.0/16, flushing 12 routes"},
        {[&] { rib_server_debug_local_label_add(&l4, false); }, RIB_DEBUG_ROUTING, p4, 16,
         pre4 + " Add local-label 24005 (1 redist-only) to 10.1.0.0/16 by proto bgp 100 client bgp"},
        {[&] { rib_server_debug_local_label_delete(&l4); }, RIB_DEBUG_ROUTING, p4, 16,
         pre4 + " Delete local-label 24005 (1) from 10.1.0.0/16 by proto bgp 100 client bgp"},
        {[&] { rib_server_debug_local_label_delete_failed(&l4); }, RIB_DEBUG_ROUTING, p4, 16,
         pre4 + " Delete local-label 24005 (1) protoid 7 from 10.1.0.0/16 by client bgp failed."},
        {[&] { rib_server_debug_local_label_conflict(&l4); }, RIB_DEBUG_ERRORS, nullptr, 0,
         "RIB Errors: Vrf: \"red\", Tbl: \"default\" IPv4 Unicast, Add local-label 24005 (1) to 10.1.0.0/16 by proto "
         "bgp 100 client 4 bgp 0/RP0/CPU0 warning due to existing label 24004 added by protoid 8 clientid 5 "
         "mirrored(1)"},
        {[&] { rib_server_debug_nh_event(&t6, RIB_DEBUG_NH_SYNC, nh6, 128, 0x3, nullptr, 0x1); }, RIB_DEBUG_NEXTHOP,
         nh6, 128, "RIB NH: Vrf: \"default\", Tbl: \"default\" IPv6 Unicast, SYNC fe80::1/128, flags - 0x3, via None (fl: 0x1)"},
        {[&] { rib_server_debug_nh_client_producer("bgp", "0/RP0/CPU0"); }, RIB_DEBUG_NEXTHOP, nullptr, 0,
         "RIB NH: Nexthop client \"bgp\" (0/RP0/CPU0) is producer"},
        {[&] { rib_server_debug_nh_client_finish("bgp", "0/RP0/CPU0"); }, RIB_DEBUG_NEXTHOP, nullptr, 0,
         "RIB NH: Nexthop client \"bgp\" (0/RP0/CPU0) said finish"},
        {[&] { rib_server_debug_nh_client_register_complete("bgp", nullptr); }, RIB_DEBUG_NEXTHOP, nullptr, 0,
         "RIB NH: Nexthop client \"bgp\" (None) register complete"},
        {[&] { rib_server_debug_client_proto_sync("bgp", "0/RP0/CPU0", "bgp", "In Sync"); }, RIB_DEBUG_SYNC, nullptr,
         0, "RIB Sync: Producer \"bgp\" (0/RP0/CPU0), proto \"bgp\" : In Sync"},
        {[&] { rib_server_debug_client_proto_sync(nullptr, nullptr, "ospf", "All clients converged"); },
         RIB_DEBUG_SYNC, nullptr, 0, "RIB Sync: Protocol \"ospf\" : All clients converged"},
        {[&] { rib_server_debug_client_proto_converge("bgp", "0/RP0/CPU0", "bgp", "converge", 0, 3, 1, 0); },
         RIB_DEBUG_SYNC, nullptr, 0,
         "RIB Sync: Producer \"bgp\" (0/RP0/CPU0), proto \"bgp\" : converge(0) version(3) updated(1) initial(0)"},
        {[&] { rib_server_debug_client_proto_rcmd_marker("isis", "0/RP0/CPU0", "isis", 1, 7, 2); },
         RIB_DEBUG_ROUTING, nullptr, 0,
         "RIB Routing: Producer \"isis\" (0/RP0/CPU0), proto \"isis\" : start(1) event 7:2"},
        {[&] { rib_server_debug_consumer_sync("ldp", "0/RP0/CPU0", "ospf", 5, "Out of sync"); }, RIB_DEBUG_SYNC,
         nullptr, 0, "RIB Sync: Consumer \"ldp\" (0/RP0/CPU0), proto \"ospf\" : Out of sync"},
        {[&] { rib_server_debug_consumer_sync("ldp", "0/RP0/CPU0", nullptr, 5, "In sync"); }, RIB_DEBUG_SYNC, nullptr,
         0, "RIB Sync: Consumer \"ldp\" (5) (0/RP0/CPU0): In sync"},
        {[&] { rib_server_debug_consumer_converge("ldp", "0/RP0/CPU0", "con_ack", 1); }, RIB_DEBUG_SYNC, nullptr, 0,
         "RIB Sync: Consumer \"ldp\" (0/RP0/CPU0): con_ack(1)"},
        {[&] {
             const uint64_t ec[2] = {0x0002fde800000064ull, 0x0003000000000001ull};
             rib_debug_ecomms_print("path", 2, ec, 2);
         },
         RIB_DEBUG_EXTCOMMS, nullptr, 0, "path, 2: 0002fde800000064 0003000000000001"},
        {[&] { rib_debug_ecomms_print("path", 0, nullptr, 0); }, RIB_DEBUG_EXTCOMMS, nullptr, 0, "NULL ecomms_array"},
        {[&] {
             // Twelve values go in, the heading says 12, but only seven are written out: the line
             // is cut while the count stays true.
             uint64_t ec[12] = {};
             rib_debug_ecomms_print("p", 12, ec, 12);
         },
         RIB_DEBUG_EXTCOMMS, nullptr, 0,
         "p, 12: 0000000000000000 0000000000000000 0000000000000000 0000000000000000 0000000000000000 "
         "0000000000000000 0000000000000000"},
    };
    for (auto &c : cases) {
        g_captured.clear();
        c.write();
        // Fatal, since the checks below read the first element.
        ASSERT_EQ(g_captured.size(), 1u) << c.line;
        EXPECT_EQ(g_captured[0].kind, c.kind);
        // Compares addresses, not bytes: a copy of the prefix would fail here.
        EXPECT_EQ(g_captured[0].prefix, c.prefix) << c.line;
        EXPECT_EQ(g_captured[0].len, c.len) << c.line;
        EXPECT_EQ(g_captured[0].line, c.line);
    }
    // A kind that is off writes nothing; the label conflict still reaches the log.
    for (int k : {RIB_DEBUG_ROUTING, RIB_DEBUG_NEXTHOP, RIB_DEBUG_ERRORS, RIB_DEBUG_SYNC, RIB_DEBUG_EXTCOMMS})
        rib_debug_set(k, false);
    // Drops the line left by the last case, so that the empty check covers the second pass alone.
    g_captured.clear();
    for (auto &c : cases)
        c.write();
    EXPECT_TRUE(g_captured.empty());
    char path[PLAT_PATH_MAX];
    ASSERT_EQ(plat_path("/var/log/syslog", path, sizeof path), 0);
    // The log has a wording of its own: it gives the table by its id 0xe0000010, where the debug
    // line gives the VRF and table names.
    EXPECT_NE(tessa_test::read_file(path).find(
                  "LABEL_ERR_ADD : Add local-label 24005 (1) for table 0xe0000010, prefix 10.1.0.0/16, by proto bgp 100 "
                  "client 4 bgp 0/RP0/CPU0 - existing label 24004 added by proto-id 8 client 5"),
              std::string::npos);
    // Without this, lines of later tests would still land in g_captured.
    rib_debug_sink_set(nullptr);
}
