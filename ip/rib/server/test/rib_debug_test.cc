// Debug texts, filters and prefixes.
#include <gtest/gtest.h>

#include "rib_debug.h"
#include "rib_msgcat.h"

TEST(RibDebug, StringsAndLookup)
{
    EXPECT_STREQ(rib_debug_string(0), "Open");
    EXPECT_STREQ(rib_debug_string(64), "NSR/ISSU state sync done");
    EXPECT_STREQ(rib_debug_string(116), "????");
    EXPECT_STREQ(rib_debug_string(117), "????");
    EXPECT_STREQ(rib_debug_string(1000), "????");
    EXPECT_EQ(rib_debug_string_lookup("bgp"), 13u);
    EXPECT_EQ(rib_debug_string_lookup("local"), 11u);  // first of the equal entries
    EXPECT_EQ(rib_debug_string_lookup("no-such-proto"), 116u);
    EXPECT_EQ(rib_debug_string_lookup("????"), 116u);
}

TEST(RibDebug, FibProtoCodes)
{
    struct { unsigned idx; int code; } rows[] = {
        {10, 1}, {11, 2}, {18, 2}, {20, 2}, {13, 4}, {21, 14}, {115, 22}, {31, 23}, {80, 24}, {103, 25}, {0, 0}, {116, 0}};
    for (auto &r : rows)
        EXPECT_EQ(rib_proto_type_to_fib_proto(r.idx), r.code) << r.idx;
}

TEST(RibDebug, ClientFilter)
{
    EXPECT_FALSE(rib_debug_client_filter_is_set());
    EXPECT_EQ(rib_debug_client_filter_set(7), 0);
    EXPECT_TRUE(rib_debug_client_filter_match(7));
    EXPECT_FALSE(rib_debug_client_filter_match(8));
    EXPECT_EQ(rib_debug_client_filter_set(2500), -1);  // ignored, 7 stays
    EXPECT_TRUE(rib_debug_client_filter_match(7));
    EXPECT_FALSE(rib_debug_client_filter_match(9));
    rib_debug_client_filter_set(-1);
    EXPECT_TRUE(rib_debug_client_filter_match(9));
    EXPECT_TRUE(rib_debug_kind_has_client_filter(RIB_DEBUG_DATA));
    EXPECT_TRUE(rib_debug_kind_has_client_filter(RIB_DEBUG_TIMERS));
    EXPECT_FALSE(rib_debug_kind_has_client_filter(RIB_DEBUG_ROUTING));
}

TEST(RibDebug, Prefixes)
{
    EXPECT_STREQ(rib_debug_pre(RIB_DEBUG_TIMERS, nullptr), "RIB Timers:");
    rib_debug_table_names t{nullptr, nullptr, 2, 1};
    EXPECT_STREQ(rib_debug_pre(RIB_DEBUG_ROUTING, &t), "RIB Routing: Vrf: \"NULL!\", Tbl: \"NULL!\" IPv6 Unicast,");
    rib_debug_table_names t4{"red", "default", 1, 3};
    EXPECT_STREQ(rib_debug_pre(RIB_DEBUG_NEXTHOP, &t4), "RIB NH: Vrf: \"red\", Tbl: \"default\" IPv4 Unknown,");
    EXPECT_STREQ(rib_debug_proto_names("bgp", "100"), "bgp 100");
    EXPECT_STREQ(rib_debug_proto_names("static", ""), "static");
}

TEST(RibMsgcat, IdsAndCorrectedGoActive)
{
    EXPECT_EQ(kelvo_msg_rec_rib_batch_proto_reg_failure_getfn()->msgid, 0x5A50007u);
    EXPECT_EQ(kelvo_msg_rec_rib_warn_unexpected_ext_comm_getfn()->msgid, 0x5A50049u);
    EXPECT_STREQ(kelvo_msg_rec_rib_main_init_getfn()->fmt, "Main thread initialization failed [%s:%s]. Process terminated");
    EXPECT_STREQ(kelvo_msg_rec_rib_main_init_getfn()->facility, "RIB");
    EXPECT_STREQ(kelvo_msg_rec_rib_main_init_getfn()->subfacility, "ROUTING");
    EXPECT_NE(kelvo_msg_limit_rib_main_init_getfn(), nullptr);
    EXPECT_EQ(kelvo_msg_rec_rib_info_locking_context_display_getfn()->severity, 6);
    EXPECT_STREQ(kelvo_msg_rec_rib_go_active_getfn()->fmt, "Failed to transition to active - %s");
}
