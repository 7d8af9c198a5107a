/*
 * The folder rib_path_features_test: what the RIB does with the paths of a
 * route (label stacks, recursion length, backups, SID lists and more).
 */
#define _GNU_SOURCE
#include "coprin_test_harness.h"
#include "coprin_test_not_built.h"
#include "coprin_test_oper.h"
#include "coprin_test_path_features.h"
#include "coprin_test_route.h"
#include "coprin_test_show.h"
#include "coprin_test_suites.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "coprin_batch_generic.h"
#include "coprin_generic_calls.h"
#include "coprin_nh_update.h"
#include "vesk_inet.h"

/* This bit and the one below are ORed into a single flag word, 0x4 | 0x8000 = 0x8004, for the
   next-hop registration in test_protocol_route_demotion_with_extcomm_and_metric. They occupy
   different bits, so neither hides the other. */
#define rib_nh_reg_nh_recurse 0x4u
#define rib_nh_reg_nh_notify_reregister 0x8000u

/* Goes into the BGP registration in the per-test setup and is left out of the ISIS one. The
   entropy label test sends a route with a local label through that BGP registration, so dropping
   the flag from setup changes the ground that test stands on. */
#define COPRIN_PROTO_REG_LOCAL_LABEL 0x80

/* The state shared by the tests of the folder. The arrays have three slots so that an address
   family value can be used directly as the index; loops run from COPRIN_IPV4 to COPRIN_IPV6 and do
   not visit the slots outside that range. It lives in the folder's cookie, and tests fetch it with
   zeltf_get_cookie. Many declare ctx without naming it again, because the helper macros pick up
   their default connection and protocol from it. */
typedef struct rib_path_features_test_ctx {
    coprin_test_zeltf_conn_ctx rib[3];
    /* Filled in when coprin_test_zeltf_standby_present() is true. Code that passes this array as
       .rib_array must make the same check first, because otherwise the entries were not set up. */
    coprin_test_zeltf_conn_ctx standby_rib[3];
    /* The ISIS registrations. The route helpers use this array when .proto_array is left out,
       which is why test_protocol_route_demotion_with_extcomm_and_metric can expect the ISIS
       protoid for a route it adds without naming a protocol. */
    coprin_test_zeltf_protocol_ctx proto[3];
    /* The BGP registrations. They have to be asked for with .proto_array, and they give the tests
       a second owner for the same prefix, so that one protocol's route can be demoted and promoted
       against the other's. */
    coprin_test_zeltf_protocol_ctx proto_bgp[3];
    /* Separate from the route connections: it serves the reads of operational records, namely the
       protocol bag and the IPv4 route bags of the active and the standby. */
    rib_test_client_oper_ctx oper;
} rib_path_features_test_ctx;

/* Does the work that is done once for the folder: the cookie and the connections. Protocol
   registration is left to the per-test setup, so a test does not inherit the registrations of the
   one before it. */
static void rib_path_features_test_folder_setup(void)
{
    /* The cookie has to exist before anything else here, since the contexts being set up are
       members of it and the later callbacks find them through it. */
    rib_path_features_test_ctx *ctx = zeltf_create_cookie(sizeof(rib_path_features_test_ctx));
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        coprin_test_zeltf_setup_connection(&ctx->rib[afi], .afi = afi);
        /* The standby connection is handed a pointer to the active one of the same family, so the
           active connection must be set up first within the same pass. */
        if (coprin_test_zeltf_standby_present())
            coprin_test_zeltf_setup_connection(&ctx->standby_rib[afi], .afi = afi, .standby = 1,
                                               .active_ctx = &ctx->rib[afi]);
    }
    ZCHK(coprin_test_zeltf_setup_oper(&ctx->oper, .type = RLTOT_COPRIN4), "Could not open dravo connection to COPRIN4");
}

static void rib_path_features_test_folder_teardown(void)
{
    /* Takes the folder apart in the reverse of the order in which it was set up where it matters:
       the operational connection first, then the route connections, with the standby check
       repeated so that no context is torn down that was not set up. */
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    coprin_test_zeltf_teardown_oper(&ctx->oper);
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        coprin_test_zeltf_teardown_connection(&ctx->rib[afi]);
        if (coprin_test_zeltf_standby_present())
            coprin_test_zeltf_teardown_connection(&ctx->standby_rib[afi]);
    }
    coprin_test_route_release();
    /* Must stay last. ctx points into the cookie, and the loops above still read the connection
       contexts through it. */
    zeltf_destroy_cookie();
}

/* Runs before a test and registers ISIS and BGP in both families. The order within a pass is
   fixed: buffers first, then a registration, then the update complete that uses the protoid and
   tableid held in the context just registered. */
static void rib_path_features_test_setup(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        /* The batch buffer carries routes and the protocol buffer carries registrations. Both are
           initialised again for the test, so that nothing a previous test left half built in them
           is sent with the first message of this one. */
        coprin_batch_buffer_init2(ctx->rib[afi].rib_connp, ctx->rib[afi].buff);
        coprin_batch_proto_buffer_init(ctx->rib[afi].rib_connp, ctx->rib[afi].protobuff);
        coprin_test_zeltf_register_proto(&ctx->rib[afi], &ctx->proto[afi], .proto_nameid = RIB_PROTO_NAMEID_ISIS);
        zumet rc = coprin_update_complete(ctx->rib[afi].rib_connp, ctx->proto[afi].protoid, ctx->proto[afi].tableid);
        ZCHK_ERR(rc, "Could not send proto update complete");
        /* BGP is registered second and with the local label flag. Tests compare route->source with
           the protoid kept in this context or in the ISIS one to tell which protocol owns a
           prefix. */
        coprin_test_zeltf_register_proto(&ctx->rib[afi], &ctx->proto_bgp[afi], .proto_nameid = RIB_PROTO_NAMEID_BGP,
                                         .proto_flags = COPRIN_PROTO_REG_LOCAL_LABEL);
        rc = coprin_update_complete(ctx->rib[afi].rib_connp, ctx->proto_bgp[afi].protoid, ctx->proto_bgp[afi].tableid);
        ZCHK_ERR(rc, "Could not send proto_bgp update complete");
    }
}

/* Undoes the per-test setup. Several tests leave their routes in place, for example
   test_can_set_recursive_len_on_path, and it is the unregistering here and the new registration in
   setup that separate them from the next test. */
static void rib_path_features_test_teardown(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        /* A family without a connection has nothing to unregister. The loop goes on rather than
           returning, so a missing IPv4 connection does not keep the IPv6 registrations from being
           removed. */
        if (!ctx->rib[afi].rib_connp)
            continue;
        /* ISIS and BGP share one protocol buffer per family, so it is initialised afresh before
           each of the two unregister calls. */
        coprin_batch_proto_buffer_init(ctx->rib[afi].rib_connp, ctx->rib[afi].protobuff);
        coprin_test_zeltf_unregister_proto(&ctx->rib[afi], &ctx->proto[afi]);
        coprin_batch_proto_buffer_init(ctx->rib[afi].rib_connp, ctx->rib[afi].protobuff);
        coprin_test_zeltf_unregister_proto(&ctx->rib[afi], &ctx->proto_bgp[afi]);
    }
}

/* Sends an IPv4 route whose next hop is an IPv6 address and which carries two labels at once.
   Acceptance is the whole check; the route is not read back. */
static void test_v6ov4_with_label_stack_add_active_succeeds(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    /* The list has no separate length. COPRIN_TEST_LABEL_END ends it, so a label added here has to
       go before that entry. */
    static const uint32_t labels[] = {12345, 23456, COPRIN_TEST_LABEL_END};
    helper_path_args paths_new_combo_supported[] = {
        {.nexthop = "3::3", .v6_over_v4 = true, .label_stack = labels},
        HELPER_PATH_END,
    };
    ZCHK(helper_add_route(.prefix = "1.1.1.1", .paths = paths_new_combo_supported), "");
    ZCHK(helper_route_send(), "");
    zeltf_check_ok("RIB did not accept previously unsupported Combo of features on primary");
}

/* Has two independent parts. The first asks for a protocol instance that setup did not register
   and compares the return code; a mismatch is logged and the test carries on. The second runs the
   trace command and checks that it prints a reasonable amount. */
static void test_client_find_protoId_api_error(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    uint16_t protoid = 0;
    /* Setup registers ISIS and BGP, so an ospf instance called "invalid" cannot be found through
       them. 0xe0000000 is the table id that the show tests further down expect for IPv4 paths. */
    zumet rc = coprin_findpdb(ctx->rib[COPRIN_IPV4].rib_connp, "ospf", "invalid", 0xe0000000u, &protoid);
    if (rc != 0x42d29600u)
        zeltf_log_error("Expected: %u, Got: %u. Test case passed", 0x42d29600u, rc);
    static const char *const argv[] = {"tracket4", NULL};
    helper_show_output trace = {0};
    bool ran = helper_run_capture(argv, &trace, 16u << 20);
    /* The line count is copied out before the capture is freed, and the checks come after that, so
       a failing check does not leave the captured output behind. */
    int cnt = trace.num_lines;
    helper_show_output_free(&trace);
    coprin_test_check_true(1, ran, "fp != NULL", CT_PLACE, "Failed to run popen for show rib trace command");
    zeltf_printf("read %d lines from vorrik", cnt);
    /* The comparison is strict, so 51 lines is the smallest count that passes. */
    ZCHK(cnt > 50, "Must read at least 50 lines from RIB trace");
}

/* Compares a returned text with a literal. The call is evaluated once and its result kept, since
   it is used three times. NULL is treated as an empty string, so it fails the comparison instead
   of reaching strcmp. The expected text and the end message are pasted between other literals, so
   both must be string literals and cannot be variables. */
#define CHECK_TEXT(expected, call, end)                                                                        \
    do {                                                                                                       \
        const char *got_ = (call);                                                                             \
        coprin_test_check_true(1, strcmp((expected), got_ ? got_ : "") == 0, "\"" expected "\", " #call, CT_PLACE, \
                               "Expected:\n%s\n, Got:\n%s\n. " end, (expected), got_ ? got_ : "");             \
    } while (0)

/* The RIB result types the text operation is asked about. */
#define RIBF_NOMEM (-1)
/* Serves as an upper bound. The test below asks for RIBF_LAST + 100 = 112 to be well outside the
   named results. */
#define RIBF_LAST 12

/* One value with a text and one far out of range: the first must give its own text and the second
   the common "Invalid" text. */
static void test_lib_common_ribresulttype_to_string_work(void)
{
    CHECK_TEXT("No memory", ribresulttype_to_string(RIBF_NOMEM), "Could not verify proper ribresult error code result");
    CHECK_TEXT("Invalid RIB Result", ribresulttype_to_string(RIBF_LAST + 100), "Could not verify INVALID ribresult error code result");
}

/* Runs without sending anything. For the result enums it separates up to three answers: the text
   of a known code, "Invalid" for a value beyond the end of the enum, and "Unknown" for a value
   inside the range that has no text. */
static void test_client_lib_batch_returns_to_string_work(void)
{
    CHECK_TEXT("Some Error", rib_batch_result_to_string(BATCH_SOME_ERR), "Could not verify proper Batch error code result");
    CHECK_TEXT("Invalid Batch Result", rib_batch_result_to_string(BATCH_RESULT_LAST + 100), "Could not verify INVALID Batch error code result");
    /* The value right after BATCH_INVALID_PARAMETER is taken as one that lies in range but has no
       text. A new code placed there with a text of its own would make this check fail, and the
       same holds for the route and path versions below. */
    CHECK_TEXT("Unknown Batch Result", rib_batch_result_to_string(BATCH_INVALID_PARAMETER + 1), "Could not verify UNKNOWN Batch error code result");
    CHECK_TEXT("Error", rib_batch_table_result_to_string(BATCH_TABLE_ERROR), "Could not verify proper Table error code result");
    CHECK_TEXT("Invalid Batch Table Result", rib_batch_table_result_to_string(BATCH_TABLE_RESULT_LAST + 100),
               "Could not verify INVALID Table error code result");
    CHECK_TEXT("Some Error", rib_batch_route_result_to_string(BATCH_ROUTE_SOME_ERR), "Could not verify proper Route error code result");
    CHECK_TEXT("Invalid Batch Route Result", rib_batch_route_result_to_string(BATCH_ROUTE_RESULT_LAST + 100),
               "Could not verify INVALID Route error code result");
    CHECK_TEXT("Unknown Batch Route Result", rib_batch_route_result_to_string(BATCH_ROUTE_INVALID_PARAMETER + 1),
               "Could not verify UNKNOWN Route error code result");
    CHECK_TEXT("Error No Memory", rib_batch_path_result_to_string(BATCH_PATH_NOMEM), "Could not verify proper Path error code result");
    CHECK_TEXT("Invalid Batch Path Result", rib_batch_path_result_to_string(BATCH_PATH_RESULT_LAST + 100),
               "Could not verify INVALID Path error code result");
    CHECK_TEXT("Unknown Batch Path Result", rib_batch_path_result_to_string(BATCH_PATH_INVALID_PARAMETER + 1),
               "Could not verify UNKNOWN Path error code result");
    CHECK_TEXT("Failure", rib_batch_buffer_result_to_string(BATCH_BUFFER_FAILURE), "Could not verify proper buffer error code result");
    CHECK_TEXT("Invalid Batch Buffer Result", rib_batch_buffer_result_to_string(BATCH_BUFFER_RESULT_LAST + 100),
               "Could not verify high INVALID Buffer error code result");
    /* The buffer results are tested below their first value too, so the conversion has to check
       both ends of the range and not just the upper one. */
    CHECK_TEXT("Invalid Batch Buffer Result", rib_batch_buffer_result_to_string(BATCH_BUFFER_RESULT_FIRST - 1),
               "Could not verify low INVALID Buffer error code result");
}

/* The five comparisons of a route with two recursion-length paths. */
static void check_recursion(const coprin_route2 *route, const helper_path_args *paths, int hard)
{
    /* helper_route_path gives NULL for a path that is not there. The count is checked before the
       pointers are used: with hard set, a wrong count ends the test there; with hard clear it is
       logged and the test on the pointers below has to catch it. */
    const coprin_path *p0 = helper_route_path(route, 0), *p1 = helper_route_path(route, 1);
    coprin_test_check_eq_u(hard, 2, route->path_count, "2, route->path_count", CT_PLACE,
                           "Unexpected Path count. Tried to program 2");
    /* Needed for the soft use in the standby loop, where a route that has not fully arrived yet
       may have fewer than two paths and the next pass has to get its chance. */
    if (!p0 || !p1)
        return;
    coprin_test_check_eq_u(hard, paths[0].recursion_len, p0->recursion_len,
                           "paths[0].recursion_len, route->next_hops[0].recursion_len", CT_PLACE, "");
    coprin_test_check_eq_u(hard, 0, p0->flags, "0, route->next_hops[0].flags", CT_PLACE, "");
    coprin_test_check_eq_u(hard, paths[1].recursion_len, p1->recursion_len,
                           "paths[1].recursion_len, route->next_hops[1].recursion_len", CT_PLACE, "");
    /* The second path is the one given the full host length, 32 for IPv4 or 128 for IPv6, and it
       must come back with the host flag alone. The first path must have no flags: in the IPv6 test
       its length is 32, which is the host length of IPv4 but not of IPv6. */
    coprin_test_check_eq_u(hard, PF_RECURSE_LENGTH_HOST_SET, p1->flags,
                           "PF_RECURSE_LENGTH_HOST_SET, route->next_hops[1].flags", CT_PLACE, "");
}

/* Reads the recursion lengths back from the active RIB with hard checks and then from the standby
   with soft ones, because the standby receives the route some time after the active has accepted
   it. */
static void test_can_set_recursive_len_on_path(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    helper_path_args paths[] = {
        {.nexthop = "2.2.2.2", .recursion_len = 16},
        {.nexthop = "3.3.3.3", .recursion_len = 32},
        HELPER_PATH_END,
    };
    ZCHK(helper_add_route(.paths = paths), "");
    ZCHK(helper_route_send(), "Expected to send Route with Recurse Len");
    coprin_route2 *route = NULL;
    ZCHK(helper_get_route(&route), "");
    check_recursion(route, paths, 1);
    if (!coprin_test_zeltf_standby_present())
        return;
    /* Inside a CT_TRY loop an error that is logged leads to another pass, while a hard check would
       end the test on the first one. That is why check_recursion is called with hard set to 0
       here. */
    CT_TRY(250, 10)
    {
        if (!helper_get_route(&route, .rib_array = ctx->standby_rib))
            zeltf_log_error("Failed: helper_get_route(&route, .rib_array = ctx->standby_rib). Unable to get route from standby");
        if (route)
            check_recursion(route, paths, 0);
    }
}

/* The IPv6 twin of the test above. The family has to be repeated on the add, the send and the
   lookup, since leaving it out of one of them would make that step work on IPv4. */
static void test_recursive_len_on_coprin6_sets_hostlen_flag(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    helper_path_args paths[] = {
        {.nexthop = "2::2", .recursion_len = 32},
        {.nexthop = "3::3", .recursion_len = 128},
        HELPER_PATH_END,
    };
    ZCHK(helper_add_route(.prefix = "1::1", .prefix_len = 128, .afi = COPRIN_IPV6, .paths = paths), "");
    ZCHK(helper_route_send(.afi = COPRIN_IPV6), "Expected to send Route with Recurse Len");
    coprin_route2 *route = NULL;
    ZCHK(helper_get_route(&route, .prefix = "1::1", .prefix_len = 128, .afi = COPRIN_IPV6), "");
    check_recursion(route, paths, 1);
}

/* Leaves .recursion_len unset and expects 0 with no flags, so the host flag must come from an
   explicit host length and not from the absence of one. */
static void test_recursive_len_defaults_to_0(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    helper_path_args paths[] = {{.nexthop = "2.2.2.2"}, {.nexthop = "3.3.3.3"}, HELPER_PATH_END};
    ZCHK(helper_add_route(.paths = paths), "");
    ZCHK(helper_route_send(), "Expected to send Route without Recurse Len");
    coprin_route2 *route = NULL;
    ZCHK(helper_get_route(&route), "");
    const coprin_path *p0 = helper_route_path(route, 0);
    ZCHK(p0 != NULL, "No path");
    coprin_test_check_eq_u(1, 0, p0->recursion_len, "0, route->next_hops[0].recursion_len", CT_PLACE, "");
    coprin_test_check_eq_u(1, 0, p0->flags, "0, route->next_hops[0].flags", CT_PLACE, "");
}

/* Adds a step's path set checked true; the condition names the set
 * "paths", as the cases write every step. */
#define ADD_PATHS_CHK(form, set) coprin_test_check_true(1, form(.paths = (set)), #form "(.paths = paths)", CT_PLACE, "")
/* Turns a zero-based bit position into a path id, which counts from 1. Bit 0 is id 1 and bit 63 is
   id 64. */
#define RIB_BIT_TO_PATHID(b) ((b) + 1)
/* Expands to designated initialisers, so it can stand solely inside the braces of a
   helper_path_args. The count has to agree with the number of addresses listed. */
#define REMOTES .remote_backup_count = 2, .remote_backups = {"10.10.10.10", "11.11.11.11"}

/* Fetches a next hop or ends the test. Because of the hard check the caller gets a pointer it can
   use at once, which is what lets the next-hop macros below read a field directly from the call. */
static const coprin_path *nh_at(const coprin_route2 *route, uint32_t i)
{
    const coprin_path *p = helper_route_path(route, i);
    ZCHK(p != NULL, "Route has no next hop %u (it has %u)", i, route ? route->path_count : 0);
    return p;
}

/* Next-hop checks name the next hop as route->next_hops[i], the way an
 * operator reads the route record. */
#define NH_CHK_EQ(e, r, i, field, ...)                                                                          \
    coprin_test_check_eq_u(1, (uint32_t)(e), (uint32_t)(nh_at((r), (i))->field), #e ", " #r "->next_hops[" #i "]." #field, \
                           CT_PLACE, __VA_ARGS__)
/* For conditions that do not fit the field comparison above. The text is what a failure report
   shows as the condition, so it is written by hand and has to be kept in step with the condition
   itself. */
#define NH_CHK(text, c, ...) coprin_test_check_true(1, !!(c), text, CT_PLACE, __VA_ARGS__)
/* The same comparison as NH_CHK_EQ but logged, for use in retry loops. The nh_at inside it is
   still a hard check, so a next hop that is missing altogether ends the test instead of being
   retried. */
#define NH_SOFT_EQ(e, r, i, field, ...)                                                                         \
    coprin_test_check_eq_u(0, (uint32_t)(e), (uint32_t)(nh_at((r), (i))->field), #e ", " #r "->next_hops[" #i "]." #field, \
                           CT_PLACE, __VA_ARGS__)

/* The text of the address after text, in a buffer the next call reuses. */
static const char *rib_test_ipv4_to_str(const char *text)
{
    /* The result is valid until the next call. Callers that keep an address, such as
       multi_bits_case, copy it into an array of their own. */
    static char buf[INET_ADDRSTRLEN];
    struct in_addr a;
    /* Text that is not an IPv4 address is logged and handed back as it came, so the caller
       receives its own pointer and not the buffer. */
    if (inet_pton(AF_INET, text, &a) != 1) {
        zeltf_log_error("Failed: inet_pton. Could not parse V4 address \"%s\"", text);
        return text;
    }
    a.s_addr = htonl(ntohl(a.s_addr) + 1);
    inet_ntop(AF_INET, &a, buf, sizeof(buf));
    return buf;
}

/* One primary with id, one backup protecting it (bitmap or legacy mask). */
static void one_backup_case(uint16_t protected_path_id, bool legacy, const char *bit_msg)
{
    /* Describes the protected path in one of two ways, a bitmap object or a plain 64-bit mask, and
       expects the same route from both. The two branches fill different members of the backup
       path, so a path carries just one of the forms. */
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    coprin_path_protected_bitmap_t bitmap;
    memset(&bitmap, 0, sizeof(bitmap));
    helper_path_args paths[] = {
        {.nexthop = "2.2.2.2", .path_id = protected_path_id},
        {.nexthop = "3.3.3.3", REMOTES},
        HELPER_PATH_END,
    };
    if (legacy) {
        /* Path ids start at 1 and mask bits at 0. Id 1 gives the mask 0x1 and id 64 gives
           0x8000000000000000. The id must be between 1 and 64, as the shift count would otherwise
           fall outside the width of the type. */
        paths[1].protected_bitmap_value = 1ull << (protected_path_id - 1);
    } else {
        coprin_path_protected_bitmap_init(&bitmap);
        coprin_path_protected_bitmap_set(&bitmap, protected_path_id);
        /* Confirms on the client side that the bit was taken before a route is built from it, so
           that a fault in the bitmap functions is not reported as one of the RIB. */
        ZCHK(coprin_path_protected_bitmap_test(&bitmap, protected_path_id), "%s", bit_msg);
        paths[1].protected_bitmap = &bitmap;
    }
    ZCHK(helper_add_route(.paths = paths), "");
    ZCHK(helper_route_send(), "Expected to send Route with backup info");
    coprin_route2 *route = NULL;
    /* The lookup flag asks for backup paths too. The checks below need the backup itself as the
       second next hop, and not just the reference to it in the primary. */
    ZCHK(helper_get_route(&route, .flags = COPRIN_LOOKUP_FRR_BACKUPS), "");
    /* The primary keeps the id it was sent with. The backup was sent without one and gets the
       first id above the primary range, 64 + 1 = 65, and the primary names that id as its backup. */
    NH_CHK_EQ(protected_path_id, route, 0, path_id, "");
    NH_CHK_EQ(COPRIN_PATH_ID_MAX + 1, route, 1, path_id, "");
    NH_CHK_EQ(COPRIN_PATH_ID_MAX + 1, route, 0, backup_path_id, "");
}

static void test_path_backup_bitmap_first_bit_can_be_set(void) { one_backup_case(1, false, "Expected first bit to be set"); }
static void test_path_backup_bitmap_last_bit_can_be_set(void) { one_backup_case(64, false, "Expected last bit to be set"); }
/* The message may stay empty in the legacy tests because one_backup_case uses it in the bitmap
   branch alone. */
static void test_path_backup_bitmap_first_bit_can_be_set_legacy(void) { one_backup_case(1, true, ""); }
static void test_path_backup_bitmap_last_bit_can_be_set_legacy(void) { one_backup_case(64, true, ""); }

/* 64 primaries, each with a backup of its own, each sent alone. */
static void multi_bits_case(bool legacy)
{
    /* Builds one route out of 128 separate sends, 64 primaries and then 64 backups. The paths of
       the earlier sends stay on the route when the next one arrives, so the final lookup has to
       show the sum of them. */
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    char nexthop[64] = "2.2.2.1";
    coprin_path_protected_bitmap_t bitmap;
    memset(&bitmap, 0, sizeof(bitmap));
    coprin_path_protected_bitmap_init(&bitmap);
    /* The second entry is a permanent end marker. The loops rewrite the first entry and leave this
       one alone, so a set of exactly one path is sent in each pass. */
    helper_path_args path[2];
    memset(path, 0, sizeof(path));
    path[1].end = true;
    for (int i = 0; i < 64; i++) {
        snprintf(nexthop, sizeof(nexthop), "%s", rib_test_ipv4_to_str(nexthop));
        path[0].nexthop = nexthop;
        path[0].path_id = (uint16_t)(i + 1);
        ZCHK(helper_add_route(.paths = &path[0]), "");
        ZCHK(helper_route_send(), "");
    }
    for (int c = 1; c <= 64; c++) {
        snprintf(nexthop, sizeof(nexthop), "%s", rib_test_ipv4_to_str(nexthop));
        /* The entry still holds the path id of the last primary, 64. Without the clearing the
           backups would be sent with that id instead of having one assigned. */
        memset(&path[0], 0, sizeof(path[0]));
        path[0].nexthop = nexthop;
        path[0].remote_backup_count = 2;
        path[0].remote_backups[0] = "10.10.10.10";
        path[0].remote_backups[1] = "11.11.11.11";
        if (legacy) {
            path[0].protected_bitmap_value = 1ull << (c - 1);
        } else {
            /* One bitmap object serves the whole loop, so the bit of the previous pass has to be
               cleared. Otherwise the second backup would protect ids 1 and 2, the third ids 1 to
               3, and so on. */
            coprin_path_protected_bitmap_clear_all(&bitmap);
            coprin_path_protected_bitmap_set(&bitmap, (uint32_t)c);
            path[0].protected_bitmap = &bitmap;
        }
        ZCHK(helper_add_route(.paths = &path[0]), "");
        ZCHK(helper_route_send(), "");
    }
    coprin_route2 *route = NULL;
    ZCHK(helper_get_route(&route, .flags = COPRIN_LOOKUP_FRR_BACKUPS), "");
    /* Every backup is looked at, the 64th included. */
    if (legacy) {
        /* The next hop at index i - 1 must have id i, for the primaries and the backups alike.
           Primary 1 is protected by backup 65 and primary 64 by backup 128. */
        for (uint32_t i = 1; i <= 128; i++) {
            NH_CHK_EQ(i, route, i - 1, path_id, "");
            if (i <= 64)
                NH_CHK_EQ(COPRIN_PATH_ID_MAX + i, route, i - 1, backup_path_id, "");
        }
        return;
    }
    /* The same expectation counted from zero: index 0 has id 1 and backup id 64 + 0 + 1 = 65, and
       index 63 has id 64 and backup id 128. */
    for (uint32_t i = 0; i < 128; i++) {
        NH_CHK_EQ(RIB_BIT_TO_PATHID(i), route, i, path_id, "");
        if (i < 64)
            NH_CHK_EQ(RIB_BIT_TO_PATHID(COPRIN_PATH_ID_MAX + i), route, i, backup_path_id, "");
    }
}

static void test_path_backup_bitmap_multi_bits_can_be_set(void) { multi_bits_case(false); }
static void test_path_backup_bitmap_multi_bits_can_be_set_legacy(void) { multi_bits_case(true); }

/* Exercises the bitmap functions alone, with no route involved. The bits are filled from the
   bottom in stages, and after each stage the lowest clear id must be the one right above the
   filled part. */
static void test_path_backup_bitmap_find_first_clear(void)
{
    coprin_path_protected_bitmap_t bitmap;
    memset(&bitmap, 0, sizeof(bitmap));
    coprin_path_protected_bitmap_init(&bitmap);
    uint32_t pathid_found = 0;
    /* The return value tells whether there is a clear id, and the id itself comes back through the
       pointer. The checks test the return value first and then the id. */
    int found = coprin_path_protected_bitmap_find_first_clear(&bitmap, &pathid_found);
    ZCHK(found && pathid_found == COPRIN_PATH_ID_MIN, "Expected to find first pathid clear");
    for (uint32_t id = 1; id <= 31; id++)
        coprin_path_protected_bitmap_set(&bitmap, id);
    found = coprin_path_protected_bitmap_find_first_clear(&bitmap, &pathid_found);
    /* With ids 1 to 31 set, the first clear one is 32, which equals 64 / 2. This is the boundary
       between the lower and the upper half of the 64 ids. */
    ZCHK(found && pathid_found == COPRIN_PATH_ID_MAX / 2, "Expected to find middle bit clear");
    for (uint32_t id = 32; id <= 63; id++)
        coprin_path_protected_bitmap_set(&bitmap, id);
    found = coprin_path_protected_bitmap_find_first_clear(&bitmap, &pathid_found);
    ZCHK(found && pathid_found == COPRIN_PATH_ID_MAX, "Expected to find last bit clear");
    /* Sets the last free id. With the bitmap full the function has to return FALSE, and the id
       left in the variable is then of no interest. */
    coprin_path_protected_bitmap_set(&bitmap, 64);
    found = coprin_path_protected_bitmap_find_first_clear(&bitmap, &pathid_found);
    ZCHK(found == FALSE, "Expected to find no clear bit");
}

/* One backup protecting five primaries given out of order, then deleted. */
static void deleted_case(bool legacy)
{
    /* Uses ids at both ends of the range and in mixed order, then deletes the backup and checks
       that the primaries are left untouched apart from their backup reference. */
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    static const uint16_t protected_path_id[] = {1, 64, 2, 61, 3};
    coprin_path_protected_bitmap_t bitmap;
    memset(&bitmap, 0, sizeof(bitmap));
    coprin_path_protected_bitmap_init(&bitmap);
    for (int i = 0; i < 5; i++)
        coprin_path_protected_bitmap_set(&bitmap, protected_path_id[i]);
    helper_path_args backup = {.nexthop = "3.3.3.3", REMOTES};
    /* The mask for ids 1, 2, 3, 61 and 64, that is bits 0, 1, 2, 60 and 63: the low digit 7 covers
       the first three and the high digit 9 the last two. It has to match protected_path_id above,
       as the checks do not distinguish the two forms. */
    if (legacy)
        backup.protected_bitmap_value = 0x9000000000000007ull;
    else
        backup.protected_bitmap = &bitmap;
    /* The ids are deliberately not rising while the next hops are, so the checks below show that
       the next hops come back in the order given here and not sorted by path id. */
    helper_path_args paths[] = {
        {.nexthop = "2.2.2.2", .path_id = 1}, {.nexthop = "2.2.2.3", .path_id = 64},
        {.nexthop = "2.2.2.4", .path_id = 2}, {.nexthop = "2.2.2.5", .path_id = 61},
        {.nexthop = "2.2.2.6", .path_id = 3}, backup, HELPER_PATH_END,
    };
    ZCHK(helper_add_route(.paths = paths), "");
    ZCHK(helper_route_send(), "Expected to send Route with backup info");
    coprin_route2 *route = NULL;
    ZCHK(helper_get_route(&route, .flags = COPRIN_LOOKUP_FRR_BACKUPS), "");
    uint32_t i;
    for (i = 0; i < 5; i++) {
        NH_CHK_EQ(protected_path_id[i], route, i, path_id, "");
        NH_CHK_EQ(COPRIN_PATH_ID_MAX + 1, route, i, backup_path_id, "");
    }
    /* The loop has left i at 5, the index of the sixth next hop, which is the backup shared by the
       five primaries. */
    NH_CHK_EQ(COPRIN_PATH_ID_MAX + 1, route, i, path_id, "");
    /* The delete reuses the description the backup was added with, next hop, remote backups and
       protected ids included, and changes nothing but the delete mark. */
    backup.is_delete = true;
    helper_path_args del[] = {backup, HELPER_PATH_END};
    ADD_PATHS_CHK(helper_add_route, del);
    ZCHK(helper_route_send(), "Expected to send backup path del");
    ZCHK(helper_get_route(&route, .flags = COPRIN_LOOKUP_FRR_BACKUPS), "");
    for (i = 0; i < 5; i++) {
        NH_CHK_EQ(protected_path_id[i], route, i, path_id, "");
        /* With the backup gone the reference in the primaries must go back to 0. An id of 65 left
           here would point to a path that no longer exists. */
        NH_CHK_EQ(0, route, i, backup_path_id, "");
    }
}

static void test_path_backup_bitmap_can_be_deleted(void) { deleted_case(false); }
static void test_path_backup_bitmap_can_be_deleted_legacy(void) { deleted_case(true); }

/* Set in .path_flags, it makes a BGP path count as a backup. The metric tests below show the
   effect: such a path does not take part in choosing the metric of the route. */
#define BGP_BACKUP_PATH 0x200000000ull
/* The metric a route reports when it has no path that counts, as
   test_load_metric_with_bgp_backup_only expects. */
#define RIB_METRIC_INACCESSIBLE 0xFFFFFFFFu

/* Sends paths on 1.1.1.1/32 of the BGP instance and checks the metric. */
static void metric_step(const helper_path_args *paths, const char *ok_msg, uint32_t metric, const char *metric_msg)
{
    /* One step of a metric test: add, send, look up, compare. The steps of a test work on the same
       prefix and the paths build up from one to the next, so the metric expected in a step depends
       on the earlier ones. The results of the add and the send are not used directly;
       zeltf_check_ok follows them with the message of the step. */
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    helper_add_route(.prefix = "1.1.1.1", .proto_array = ctx->proto_bgp, .paths = paths);
    helper_route_send();
    zeltf_check_ok("%s", ok_msg);
    coprin_route2 *route = NULL;
    ZCHK(helper_get_route(&route, .prefix = "1.1.1.1", .proto_array = ctx->proto_bgp), "");
    char cond[48];
    /* The expected number is written into the condition text, as the check functions take that
       text from the caller. The longest possible result has 25 characters, so 48 is ample. */
    snprintf(cond, sizeof(cond), "%u, route->metric", metric);
    coprin_test_check_eq_u(1, metric, route->metric, cond, CT_PLACE, "%s", metric_msg ? metric_msg : "");
}

/* The route metric is the lowest path metric among the paths not marked as backup. Here a backup
   with metric 10 joins a path with 20, and the route has to stay at 20. */
static void test_route_metric_with_bgp_backup_skipped(void)
{
    helper_path_args a[] = {{.nexthop = "2.2.2.2", .path_metric = 20}, HELPER_PATH_END};
    metric_step(a, "Could not create BGP route with metric 20", 20, NULL);
    helper_path_args b[] = {{.nexthop = "3.3.3.3", .path_metric = 10, .path_flags = BGP_BACKUP_PATH}, HELPER_PATH_END};
    metric_step(b, "Could not create BGP backup route with metric 10", 20, NULL);
}

/* The backup with metric 10 is passed over at first, giving 20. A normal path with 15 is then
   added, and the metric must fall to 15 and not to 10. */
static void test_route_metric_with_bgp_backup_update_metric_case(void)
{
    helper_path_args a[] = {{.nexthop = "2.2.2.2", .path_metric = 20},
                            {.nexthop = "3.3.3.3", .path_metric = 10, .path_flags = BGP_BACKUP_PATH},
                            HELPER_PATH_END};
    metric_step(a, "Could not create BGP route with 2 paths", 20, NULL);
    helper_path_args b[] = {{.nexthop = "4.4.4.4", .path_metric = 15}, HELPER_PATH_END};
    metric_step(b, "Could not create BGP route with metric 15", 15, NULL);
}

static void test_route_metric_with_bgp_backup_flag_removed(void)
{
    helper_path_args a[] = {{.nexthop = "2.2.2.2", .path_metric = 20},
                            {.nexthop = "3.3.3.3", .path_metric = 10, .path_flags = BGP_BACKUP_PATH},
                            HELPER_PATH_END};
    metric_step(a, "Could not create BGP route with 2 paths", 20, NULL);
    helper_path_args b[] = {{.nexthop = "3.3.3.3", .path_metric = 10}, HELPER_PATH_END};
    metric_step(b, "Could not create BGP route with metric 10", 10, NULL);
}

static void test_route_metric_with_bgp_backup_flag_added(void)
{
    helper_path_args a[] = {{.nexthop = "2.2.2.2", .path_metric = 20}, {.nexthop = "3.3.3.3", .path_metric = 10},
                            HELPER_PATH_END};
    metric_step(a, "Could not create BGP route with 2 paths", 10, NULL);
    helper_path_args b[] = {{.nexthop = "3.3.3.3", .path_metric = 10, .path_flags = BGP_BACKUP_PATH}, HELPER_PATH_END};
    metric_step(b, "Could not create BGP backup route with metric 10", 20, NULL);
}

/* Deleting the path that supplied the metric makes the RIB choose again from what is left, 20 and
   the backup with 10. The answer must be 20, so the backup has to be passed over on deletes as
   well as on adds. */
static void test_route_metric_with_bgp_backup_best_path_deleted(void)
{
    helper_path_args a[] = {{.nexthop = "2.2.2.2", .path_metric = 20},
                            {.nexthop = "4.4.4.4", .path_metric = 15},
                            {.nexthop = "3.3.3.3", .path_metric = 10, .path_flags = BGP_BACKUP_PATH},
                            HELPER_PATH_END};
    metric_step(a, "Could not create BGP route with 3 paths", 15, NULL);
    helper_path_args b[] = {{.nexthop = "4.4.4.4", .path_metric = 15, .is_delete = true}, HELPER_PATH_END};
    metric_step(b, "Could not delete BGP route with metric 15", 20, NULL);
}

/* With a backup as the sole path there is nothing to take a metric from, so the route must report
   the inaccessible value and not the backup's 10. */
static void test_load_metric_with_bgp_backup_only(void)
{
    helper_path_args a[] = {{.nexthop = "3.3.3.3", .path_metric = 10, .path_flags = BGP_BACKUP_PATH}, HELPER_PATH_END};
    metric_step(a, "Could not create BGP backup route", RIB_METRIC_INACCESSIBLE, NULL);
}

/* Covers the other kind of backup, a path that has no path id and protects one through a bitmap
   instead of carrying the BGP backup flag. Its metric, 15 or 10 from the callers, is lower than
   the primary's 20 and must still be ignored. */
static void pure_backup_case(uint32_t backup_metric)
{
    uint16_t protected_path_id = 1;
    coprin_path_protected_bitmap_t bitmap;
    memset(&bitmap, 0, sizeof(bitmap));
    coprin_path_protected_bitmap_init(&bitmap);
    coprin_path_protected_bitmap_set(&bitmap, protected_path_id);
    ZCHK(coprin_path_protected_bitmap_test(&bitmap, protected_path_id), "Expected first bit to be set");
    helper_path_args a[] = {{.nexthop = "2.2.2.2", .path_metric = 20, .path_id = 1},
                            {.nexthop = "3.3.3.3", .path_metric = backup_metric, .protected_bitmap = &bitmap, REMOTES},
                            HELPER_PATH_END};
    metric_step(a, "Could not create BGP route with metric 20 and pure backup", 20, NULL);
}

static void test_route_metric_with_pure_backup_skipped(void) { pure_backup_case(15); }

/* Continues from the route that pure_backup_case left on the prefix, with metric 20 and a backup
   of 10. The new path with 15 sets the metric. */
static void test_route_metric_with_pure_backup_update_metric_case(void)
{
    pure_backup_case(10);
    helper_path_args b[] = {{.nexthop = "4.4.4.4", .path_metric = 15}, HELPER_PATH_END};
    metric_step(b, "Could not create BGP route with metric 15", 15, NULL);
}

/* Two equal paths are updated so that they protect each other. They keep their path ids and are
   marked as backups at the same time, which makes them different from the pure backups above. */
static void test_metric_should_not_change_for_backup_paths_update(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    helper_path_args a[] = {{.nexthop = "2.2.2.2", .path_metric = 20, .path_id = 1},
                            {.nexthop = "3.3.3.3", .path_metric = 20, .path_id = 2},
                            HELPER_PATH_END};
    helper_add_route(.prefix = "1.1.1.1", .proto_array = ctx->proto_bgp, .paths = a);
    helper_route_send();
    zeltf_check_ok("Could not create BGP route with 2 ECMPs, metric 20");
    coprin_path_protected_bitmap_t of2, of1;
    memset(&of2, 0, sizeof(of2));
    memset(&of1, 0, sizeof(of1));
    coprin_path_protected_bitmap_init(&of2);
    coprin_path_protected_bitmap_set(&of2, 2);
    coprin_path_protected_bitmap_init(&of1);
    coprin_path_protected_bitmap_set(&of1, 1);
    /* The update leaves .path_metric unset, so it is 0 in these entries. The check for 20 shows
       that the RIB does not take that over as a new metric. */
    helper_path_args b[] = {{.nexthop = "2.2.2.2", .path_id = 1, .protected_bitmap = &of2, .is_backup = true},
                            {.nexthop = "3.3.3.3", .path_id = 2, .protected_bitmap = &of1, .is_backup = true},
                            HELPER_PATH_END};
    metric_step(b, "Could not update ECMP backup paths", 20, "Metric should remain 20");
}

/* The mistake is caught while the path is being put into the batch on the client side. The helper
   is told which result to expect, so it returns true for the refusal, and nothing is sent. */
static void test_v6_path_add_with_v4_infosource_fail(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    helper_path_args paths[] = {
        {.nexthop = "2::2", .source = "5.5.5.5", .source_afi = COPRIN_IPV4, .expected_init_result = BATCH_BUFFER_BAD_AFI},
        HELPER_PATH_END,
    };
    ZCHK(helper_add_route_v6(.paths = paths), "");
}

/* The first path's information source, as text of its family. */
static void check_infosource(const coprin_route2 *route, uint32_t afi, const char *expected)
{
    /* 46 bytes is the size of the longest IPv6 address text with its terminator, so the buffer
       serves both families. */
    char infosource_string[46];
    ZCHK_EQ(1, route->path_count, "Unexpected Path count");
    const coprin_path *p = helper_route_path(route, 0);
    if (afi == COPRIN_IPV4)
        coprin_test_check_eq_u(1, COPRIN_IPV4, p->infosource_afi, "COPRIN_IPV4, route->next_hops[0].infosource.afi",
                               CT_PLACE, "Unexpected path infosource afi");
    else
        coprin_test_check_eq_u(1, COPRIN_IPV6, p->infosource_afi, "COPRIN_IPV6, route->next_hops[0].infosource.afi",
                               CT_PLACE, "Unexpected path infosource afi");
    /* The address is formatted by the expected family. That is sound because the family stored in
       the path was compared with it by a hard check just before. */
    vesk_inet_ntop(afi == COPRIN_IPV4 ? AF_INET : AF_INET6, p->infosource, infosource_string, sizeof(infosource_string));
    coprin_test_check_true(1, strcmp(expected, infosource_string) == 0, "expected, infosource_string", CT_PLACE,
                           "Expected:\n%s\n, Got:\n%s\n. Unexpected infosource address", expected, infosource_string);
}

static void test_v4_path_add_with_v6_infosource_fail(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    helper_path_args paths[] = {{.nexthop = "2.2.2.2", .source = "5::5", .source_afi = COPRIN_IPV6}, HELPER_PATH_END};
    ZCHK(helper_add_route(.paths = paths), "");
    helper_route_send();
    zeltf_check_ok("Could not add v4 path with v6 nexthop");
    coprin_route2 *route = NULL;
    ZCHK(helper_get_route(&route), "");
    check_infosource(route, COPRIN_IPV4, "0.0.0.0");
}

/* A v6v4 path added with one source, optionally updated with another. */
static void v6v4_case(const char *src1, uint32_t afi1, const char *src2, uint32_t afi2, uint32_t exp_afi, const char *exp)
{
    /* The route is IPv4 and its next hop IPv6, and for such a path a source of either family is
       kept as given. With src2 NULL the update is left out and the first source is the one
       expected. */
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    helper_path_args paths[] = {{.nexthop = "2::2", .v6_over_v4 = true, .source = src1, .source_afi = afi1},
                                HELPER_PATH_END};
    ZCHK(helper_add_route(.paths = paths), "");
    helper_route_send();
    zeltf_check_ok("Could not add v6v4 path with v6 nexthop");
    if (src2) {
        /* The update repeats the next hop and changes the source alone. check_infosource requires
           a path count of 1, so the source must replace the old one and not create a second path. */
        helper_path_args upd[] = {{.nexthop = "2::2", .v6_over_v4 = true, .source = src2, .source_afi = afi2},
                                  HELPER_PATH_END};
        ZCHK(helper_add_route(.paths = upd), "");
        helper_route_send();
        zeltf_check_ok("Could not update v6v4 path with v6 nexthop");
    }
    coprin_route2 *route = NULL;
    ZCHK(helper_get_route(&route), "");
    check_infosource(route, exp_afi, exp);
}

static void test_v6v4_path_add_with_v6_infosource(void) { v6v4_case("5::5", COPRIN_IPV6, NULL, 0, COPRIN_IPV6, "5::5"); }
static void test_v6v4_path_update_v6_infosource(void)
{
    v6v4_case("5::5", COPRIN_IPV6, "6::6", COPRIN_IPV6, COPRIN_IPV6, "6::6");
}
/* Here the family changes along with the address, so both have to be updated together. An address
   of one family under the stored family of the other would fail the first comparison in
   check_infosource. */
static void test_v6v4_path_update_v6_infosource_to_v4(void)
{
    v6v4_case("5::5", COPRIN_IPV6, "6.6.6.6", COPRIN_IPV4, COPRIN_IPV4, "6.6.6.6");
}
static void test_v6v4_path_add_with_v4_infosource(void)
{
    v6v4_case("5.5.5.5", COPRIN_IPV4, NULL, 0, COPRIN_IPV4, "5.5.5.5");
}
static void test_v6v4_path_update_v4_infosource(void)
{
    v6v4_case("5.5.5.5", COPRIN_IPV4, "6.6.6.6", COPRIN_IPV4, COPRIN_IPV4, "6.6.6.6");
}
static void test_v6v4_path_update_v4_infosource_to_v6(void)
{
    v6v4_case("5.5.5.5", COPRIN_IPV4, "6::6", COPRIN_IPV6, COPRIN_IPV6, "6::6");
}

/* A pure backup cannot hold up a route. Once the primary it protects is deleted, the lookup of the
   prefix has to fail even though the backup was not deleted explicitly. */
static void test_backup_reset_on_primary_delete(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    uint16_t protected_path_id = 1;
    coprin_path_protected_bitmap_t bitmap;
    memset(&bitmap, 0, sizeof(bitmap));
    coprin_path_protected_bitmap_init(&bitmap);
    coprin_path_protected_bitmap_set(&bitmap, protected_path_id);
    ZCHK(coprin_path_protected_bitmap_test(&bitmap, protected_path_id), "Expected first bit to be set");
    helper_path_args paths[] = {{.nexthop = "2.2.2.2", .path_id = 1},
                                {.nexthop = "3.3.3.3", .protected_bitmap = &bitmap, REMOTES},
                                HELPER_PATH_END};
    helper_add_route(.proto_array = ctx->proto_bgp, .prefix = "1.1.1.1", .paths = paths);
    helper_route_send();
    zeltf_check_ok("Could not create route with pure backup");
    coprin_route2 *route = NULL;
    ZCHK(helper_get_route(&route, .prefix = "1.1.1.1"), "");
    /* Pins the number behind the expressions in the next checks: the highest primary id is 64, so
       ids given to backups start at 65. */
    ZCHK_EQ(65, COPRIN_PATH_ID_MAX + 1, "");
    NH_CHK_EQ(1, route, 0, path_id, "");
    NH_CHK_EQ(COPRIN_PATH_ID_MAX + 1, route, 0, backup_path_id, "");
    /* The delete names the path by its next hop and leaves out the path id it was added with. */
    helper_path_args del[] = {{.nexthop = "2.2.2.2", .is_delete = true}, HELPER_PATH_END};
    helper_add_route(.proto_array = ctx->proto_bgp, .prefix = "1.1.1.1", .paths = del);
    helper_route_send();
    zeltf_check_ok("Could not delete primary path");
    ZCHK(helper_get_route(&route, .prefix = "1.1.1.1", .expect_failed_lookup = TRUE), "");
}

static void test_backup_reset_on_backup_change(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    coprin_path_protected_bitmap_t bitmap, bitmap2;
    memset(&bitmap, 0, sizeof(bitmap));
    memset(&bitmap2, 0, sizeof(bitmap2));
    coprin_path_protected_bitmap_init(&bitmap);
    coprin_path_protected_bitmap_set(&bitmap, 1);
    ZCHK(coprin_path_protected_bitmap_test(&bitmap, 1), "Expected first bit to be set");
    coprin_path_protected_bitmap_init(&bitmap2);
    coprin_path_protected_bitmap_set(&bitmap2, 2);
    ZCHK(coprin_path_protected_bitmap_test(&bitmap2, 2), "Expected second bit to be set");
    helper_path_args paths[] = {{.nexthop = "2.2.2.2", .path_id = 1},
                                {.nexthop = "3.3.3.3", .path_id = 2},
                                {.nexthop = "4.4.4.4", .protected_bitmap = &bitmap, REMOTES},
                                {.nexthop = "5.5.5.5", .protected_bitmap = &bitmap2, REMOTES},
                                HELPER_PATH_END};
    helper_add_route(.proto_array = ctx->proto_bgp, .prefix = "1.1.1.1", .paths = paths);
    helper_route_send();
    zeltf_check_ok("Could not create route with pure backup");
    coprin_route2 *route = NULL;
    ZCHK(helper_get_route(&route, .prefix = "1.1.1.1"), "");
    ZCHK_EQ(65, COPRIN_PATH_ID_MAX + 1, "");
    NH_CHK_EQ(1, route, 0, path_id, "");
    NH_CHK_EQ(COPRIN_PATH_ID_MAX + 1, route, 0, backup_path_id, "");
    NH_CHK_EQ(2, route, 1, path_id, "");
    NH_CHK_EQ(COPRIN_PATH_ID_MAX + 2, route, 1, backup_path_id, "");
    helper_path_args swapped[] = {{.nexthop = "4.4.4.4", .protected_bitmap = &bitmap2, REMOTES},
                                  {.nexthop = "5.5.5.5", .protected_bitmap = &bitmap, REMOTES},
                                  HELPER_PATH_END};
    helper_add_route(.proto_array = ctx->proto_bgp, .prefix = "1.1.1.1", .paths = swapped);
    helper_route_send();
    zeltf_check_ok("Could not update pure backup paths");
    ZCHK(helper_get_route(&route, .prefix = "1.1.1.1"), "");
    ZCHK_EQ(65, COPRIN_PATH_ID_MAX + 1, "");
    ZCHK_EQ(65, COPRIN_PATH_ID_MAX + 1, "");
    NH_CHK_EQ(1, route, 0, path_id, "");
    NH_CHK_EQ(COPRIN_PATH_ID_MAX + 2, route, 0, backup_path_id, "");
    NH_CHK_EQ(2, route, 1, path_id, "");
    NH_CHK_EQ(COPRIN_PATH_ID_MAX + 1, route, 1, backup_path_id, "");
}

static void test_can_delete_only_one_path_with_grouping_id(void)
{
    fprintf(stderr, "     SKIPPED/FIXME: Unsupported currently, leaving in case it becomes relevant.\n");
    zeltf_pass();
}


/* The SID checks of the via-SRv6-SID cases, logged (the case goes on). */
#define VIA_SID "bbbb:bbbb:1:f1b1::"
/* msg is used as a format and must take two strings, the expected SID and the one found. Problems
   are logged and not hard, so the same function serves the direct checks and the retry loops for
   the standby. */
static void check_via_sid(const coprin_route2 *route, const char *msg)
{
    if (route->path_count != 1)
        zeltf_log_error("Expected: %u, Got: %u. ", 1, route->path_count);
    const coprin_path *p = helper_route_path(route, 0);
    if (!p)
        return;
    const char *got = rib_test_ipv6_addr_to_str(p->via_srv6_sid);
    if (strcmp(VIA_SID, got ? got : "") != 0)
        zeltf_log_error(msg, VIA_SID, got ? got : "");
    uint32_t flags;
    /* The four bytes after the 16 of the address hold the SID flags. They are copied out because
       the field is read as bytes and need not be aligned for a 32-bit access. The value 64 is the
       one the add functions below put into .via_srv6_sid_flags. */
    memcpy(&flags, p->via_srv6_sid + 16, sizeof(flags));
    if (flags != 64)
        zeltf_log_error("Expected: %u, Got: %u. ", 64, flags);
}

/* Installs two IPv6 routes: first one for the SID itself through ISIS, then the BGP route whose
   path goes via that SID. With this order the SID already has a route when the BGP path refers to
   it. */
static void add_via_sid_v6_routes(rib_path_features_test_ctx *ctx)
{
    helper_path_args sid_route[] = {{.nexthop = "10::2"}, HELPER_PATH_END};
    helper_add_route_v6(.prefix = VIA_SID, .paths = sid_route);
    helper_route_send_v6();
    zeltf_check_ok("Could not create via-sid v6route");
    helper_path_args paths[] = {{.nexthop = "2::2", .via_srv6_sid = VIA_SID, .via_srv6_sid_flags = 64}, HELPER_PATH_END};
    helper_add_route_v6(.proto_array = ctx->proto_bgp, .paths = paths);
    helper_route_send_v6();
    zeltf_check_ok("Could not create BGPv6 route with path via srv6-sid");
}

/* Does not install a route for the SID. It relies on the one from add_via_sid_v6_routes, which
   both callers run first. */
static void add_via_sid_v4_route(rib_path_features_test_ctx *ctx)
{
    helper_path_args paths[] = {{.nexthop = "2::2", .v6_over_v4 = true, .via_srv6_sid = VIA_SID, .via_srv6_sid_flags = 64},
                                HELPER_PATH_END};
    helper_add_route(.proto_array = ctx->proto_bgp, .paths = paths);
    helper_route_send();
    zeltf_check_ok("Could not create BGPv4 route with path via srv6-sid");
}

/* Checks the IPv6 route before the IPv4 one is added, so that a failure can be attributed to one
   of the two steps. */
static void test_route_bgp_via_srv6_sid_added(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    coprin_route2 *route = NULL;
    add_via_sid_v6_routes(ctx);
    ZCHK(helper_get_route_v6(&route), "");
    check_via_sid(route, "Expected: %s, Got: %s. via srv6-sid not found for BGPv6 path");
    add_via_sid_v4_route(ctx);
    ZCHK(helper_get_route(&route), "");
    check_via_sid(route, "Expected: %s, Got: %s. via srv6-sid not found for BGPv4 path");
}

/* Same routes as the test above, read from the standby. The routes are added outside the loops, so
   a retry repeats the lookup and not the add. */
static void test_route_bgp_via_srv6_sid_is_synced_to_standby(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    /* Without a standby there is nothing to compare, and the connections in standby_rib were not
       set up. */
    if (!coprin_test_zeltf_standby_present())
        return;
    coprin_route2 *route = NULL;
    add_via_sid_v6_routes(ctx);
    CT_TRY(250, 10)
    {
        helper_get_route_v6(&route, .rib_array = ctx->standby_rib);
        if (route)
            check_via_sid(route, "Expected: %s, Got: %s. via srv6-sid not found on Standby for BGPv6 path");
    }
    add_via_sid_v4_route(ctx);
    CT_TRY(250, 10)
    {
        helper_get_route(&route, .rib_array = ctx->standby_rib);
        if (route)
            check_via_sid(route, "Expected: %s, Got: %s. via srv6-sid not found on Standby for BGPv4 path");
    }
}

/* Follows a prefix that both protocols have: BGP installs it, ISIS takes it over with a primary
   and a backup, then ISIS loses the primary and is sent its backup again. A protocol left with
   nothing but a backup must not own the prefix, so BGP has to be the source at the end. */
static void test_post_processing_route_delete(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    const char *pfx = "cafe::";
    coprin_path_protected_bitmap_t bitmap;
    memset(&bitmap, 0, sizeof(bitmap));
    coprin_path_protected_bitmap_init(&bitmap);
    coprin_path_protected_bitmap_set(&bitmap, 1);
    ZCHK(coprin_path_protected_bitmap_test(&bitmap, 1), "Expected bit to be set");
    coprin_route2 *route = NULL;
    /* The failure reports quote the expression passed to the check. Going through this pointer
       makes the quoted text say "paths" in every step, whatever array is behind it. */
    const helper_path_args *paths; /* the path set of each step */
    helper_path_args bgp[] = {{.nexthop = "4::4"}, HELPER_PATH_END};
    paths = bgp;
    ZCHK(helper_add_route_v6(.prefix = pfx, .prefix_len = 48, .paths = paths, .rib_array = ctx->rib, .proto_array = ctx->proto_bgp),
         "Could not add BGP route");
    ZCHK(helper_route_send_v6(), "Could not send BGP route add");
    ZCHK(helper_get_route_v6(&route, .prefix = pfx, .prefix_len = 48), "Expected to be able to lookup BGP route");
    helper_path_args isis[] = {{.nexthop = "2::2", .path_id = 1},
                               {.nexthop = "3::3", .protected_bitmap = &bitmap, .is_backup = true},
                               HELPER_PATH_END};
    paths = isis;
    ZCHK(helper_add_route_v6(.prefix = pfx, .prefix_len = 48, .paths = paths, .rib_array = ctx->rib, .proto_array = ctx->proto),
         "Could not add ISIS route");
    ZCHK(helper_route_send_v6(), "Could not send ISIS route add");
    ZCHK(helper_get_route_v6(&route, .prefix = pfx, .prefix_len = 48), "Expected to be able to lookup ISIS route");
    helper_path_args del[] = {{.nexthop = "2::2", .path_id = 1, .is_delete = true}, HELPER_PATH_END};
    paths = del;
    ZCHK(helper_add_route_v6(.prefix = pfx, .prefix_len = 48, .paths = paths, .rib_array = ctx->rib, .proto_array = ctx->proto),
         "Could not add ISIS primary path delete");
    ZCHK(helper_route_send_v6(), "Could not delete ISIS primary path");
    /* Sent after the primary has been deleted, so the ISIS route consists of this backup alone.
       The RIB has to accept it without giving ISIS the prefix back. */
    helper_path_args backup[] = {{.nexthop = "3::3", .protected_bitmap = &bitmap, .is_backup = true}, HELPER_PATH_END};
    paths = backup;
    ZCHK(helper_add_route_v6(.prefix = pfx, .prefix_len = 48, .paths = paths, .rib_array = ctx->rib, .proto_array = ctx->proto),
         "Could not add ISIS backup path");
    /* One expected code for each path sent, closed by HELPER_RESULTS_END. The batch and the route
       report "some backup" in the same send, so the three levels have to be expected together. */
    static const int path_result[] = {1, HELPER_RESULTS_END};
    ZCHK(helper_route_send_v6(.expected_send_result = BATCH_SOME_BACKUP, .expected_route_result = BATCH_ROUTE_SOME_BACKUP,
                              .expected_path_results = path_result),
         "Could not send ISIS route add");
    ZCHK(helper_get_route_v6(&route, .prefix = pfx, .prefix_len = 48), "Expected to be able to lookup route");
    /* The decisive check. An earlier successful lookup proves merely that some protocol has the
       prefix, and this one shows that it has returned to BGP. */
    coprin_test_check_eq_u(1, route->source, ctx->proto_bgp[COPRIN_IPV6].protoid,
                           "route->source, ctx->proto_bgp[COPRIN_IPV6 ].protoid", CT_PLACE, "");
}

/* Puts 128 paths of one route into a single batch, 64 primaries and 64 backups, where
   multi_bits_case sends them one at a time. It does so for both families. */
static void test_max_paths_in_one_batch(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        bool v6 = afi == COPRIN_IPV6;
        /* Opens the route in the batch without paths, so that the helper_add_path calls below can
           append to it one by one before the single send. */
        ZCHK(helper_add_route(.no_paths = TRUE, .afi = afi), "");
        coprin_path_protected_bitmap_t bitmap;
        memset(&bitmap, 0, sizeof(bitmap));
        coprin_path_protected_bitmap_init(&bitmap);
        char nh[64];
        for (uint32_t k = 0; k < 64; k++) {
            /* The generator writes the next address into nh and returns it, so the same buffer
               supplies a different next hop in each pass. The ids run from 1 to 64. */
            helper_path_args primary_paths[] = {{.nexthop = rib_test_next_prefix_str(nh, afi), .path_id = (uint16_t)(k + 1)},
                                                HELPER_PATH_END};
            ZCHK(helper_add_path(primary_paths), "Failed to add path, index %u", k);
        }
        for (uint32_t i = 64; i < 128; i++) {
            coprin_path_protected_bitmap_clear_all(&bitmap);
            /* The backups continue the index of the primaries. Index 64 protects id 1 and index
               127 protects id 64, so each primary has exactly one backup. */
            coprin_path_protected_bitmap_set(&bitmap, (uint16_t)(i - 63));
            helper_path_args backup_paths[] = {{.nexthop = rib_test_next_prefix_str(nh, afi),
                                                .protected_bitmap = &bitmap,
                                                .remote_backup_count = 2,
                                                .remote_backups = {v6 ? "10::10" : "10.10.10.10", v6 ? "11::11" : "11.11.11.11"}},
                                               HELPER_PATH_END};
            ZCHK(helper_add_path(backup_paths), "Failed to add path, index %u", i);
        }
        ZCHK(helper_route_send(.afi = afi), "");
        coprin_route2 *route = NULL;
        ZCHK(helper_get_route(&route, .afi = afi, .flags = COPRIN_LOOKUP_FRR_BACKUPS), "");
        for (uint32_t i = 0; i < 128; i++) {
            /* Indexes 0 to 63 are the primaries with ids 1 to 64, and 64 to 127 the backups with
               ids 65 to 128. A primary at index i names i + 65 as its backup. */
            NH_CHK_EQ(RIB_BIT_TO_PATHID(i), route, i, path_id, "");
            if (i < 64)
                NH_CHK_EQ(RIB_BIT_TO_PATHID(COPRIN_PATH_ID_MAX + i), route, i, backup_path_id, "");
        }
        /* Goes on with the next family and does not leave the test, so IPv6 is covered without a
           standby too. */
        if (!coprin_test_zeltf_standby_present())
            continue;
        CT_TRY(250, 10)
        {
            coprin_route2 *route_standby = NULL;
            if (!helper_get_route(&route_standby, .afi = afi, .flags = COPRIN_LOOKUP_FRR_BACKUPS, .rib_array = ctx->standby_rib))
                zeltf_log_error("Failed: helper_get_route(&route_standby, .afi = afi, .flags = COPRIN_LOOKUP_FRR_BACKUPS, "
                                ".rib_array = ctx->standby_rib). ");
            if (route_standby && route_standby->path_count != 64)
                zeltf_log_error("Expected: %u, Got: %u. ", 64, route_standby->path_count);
        }
    }
}

/* Creates 100 BGP routes that pass from one path to two, partly in separate sends and partly
   within one, and then deletes them one by one. The path sets are the same for the whole run, so
   the routes have the same paths in common while they are being changed. */
static void test_route_scale(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    helper_path_args one[] = {{.nexthop = "3.3.3.3", .path_metric = 20}, HELPER_PATH_END};
    helper_path_args two[] = {{.nexthop = "5.5.5.5", .path_metric = 20}, {.nexthop = "3.3.3.3", .path_metric = 20},
                              HELPER_PATH_END};
    /* Two fixed routes hold the one-path and the two-path set. They are still in the batch when
       the loop starts and leave with its first send. */
    helper_add_route(.proto_array = ctx->proto_bgp, .prefix = "99.1.1.1", .paths = one);
    helper_add_route(.proto_array = ctx->proto_bgp, .prefix = "99.1.1.2", .paths = two);
    char prefixes[100][64];
    for (int i = 0; i < 100; i++) {
        rib_test_next_prefix_str(prefixes[i], COPRIN_IPV4);
        helper_add_route(.proto_array = ctx->proto_bgp, .prefix = prefixes[i], .paths = one);
        /* For i = 0, 10, 20 and so on the sends are skipped, so the route is added with one path
           and changed to two within the same batch. That batch goes out with the first send of the
           next index. The other indexes let the RIB process the two states separately. */
        if (i % 10)
            helper_route_send();
        helper_add_route(.proto_array = ctx->proto_bgp, .prefix = prefixes[i], .paths = two);
        if (i % 10)
            helper_route_send();
        zeltf_check_ok("Could not create BGP route with 2 paths");
    }
    helper_route_send();
    for (int i = 0; i < 100; i++) {
        /* No path is listed; the flush removes what the route has. The prefixes were kept in the
           array for this loop, as the generator does not return to the old ones by itself. */
        helper_add_route(.proto_array = ctx->proto_bgp, .prefix = prefixes[i], .no_paths = TRUE, .flush_paths = TRUE);
        helper_route_send();
        zeltf_check_ok("Could not delete BGP route with 2 paths");
    }
}

/* The per-client error count the statistics show, retried until it is
 * there. */
static void wait_for_client_stat(const char *text, const char *msg)
{
    /* The statistics are read again in each pass, and the capture is freed at the end of the pass
       whether or not the text was found. */
    CT_TRY(250, 10)
    {
        helper_show_output rib_stats = {0};
        helper_show_rib_stats(&rib_stats);
        if (!helper_is_in_show_command(&rib_stats, text))
            zeltf_log_error("Failed: helper_is_in_show_command(&rib_stats, \"%s\"). %s", text, msg);
        helper_show_output_free(&rib_stats);
    }
}

/* Ten SIDs ended by NULL, long enough for the RIB to refuse the path as too large. Shortening the
   list could turn the failure that its test expects into a success. */
static const char *const big_sid_list[] = {"fccc:ccc1:0001:E000::", "fccc:ccc1:0002:E000::", "fccc:ccc1:0003:E000::",
                                           "fccc:ccc1:0004:E000::", "fccc:ccc1:0005:E000::", "fccc:ccc1:0006:E000::",
                                           "fccc:ccc1:0007:E000::", "fccc:ccc1:0008:E000::", "fccc:ccc1:0009:E000::",
                                           "fccc:ccc1:000a:E000::", NULL};
/* This list and the next differ in the last digit. They serve to make paths that agree in next hop
   and interface differ in their SID list. */
static const char *const sid_list_1[] = {"cafe:01::1", NULL};
static const char *const sid_list_2[] = {"cafe:01::2", NULL};
/* The old and the new list of test_backup_path_update_sid_list. They have no SID in common, so one
   cannot be mistaken for the other. */
static const char *const sid_list_a[] = {"fccc:ccc1:0001:E000::", "fccc:ccc1:0002:E000::", NULL};
static const char *const sid_list_b[] = {"fccc:ccc1:0003:E000::", "fccc:ccc1:0004:E000::", NULL};

/* The refusal must be visible in four places: in the results of the send at batch, route and path
   level, in the path code for a too large attribute, in the absence of the route, and in the error
   count of the client. */
static void test_sidlist_going_over_carrier_limit_error_returned(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    helper_path_args paths[] = {{.nexthop = "2.2.2.2", .sid_list = big_sid_list, .sid_list_fmt = 2}, HELPER_PATH_END};
    ZCHK(helper_add_route(.paths = paths, .proto_array = ctx->proto_bgp), "Could not add route with large SID stack");
    /* The add into the batch succeeds and the send brings the error, so it is the RIB and not the
       client library that refuses the path. The helper returns true when the results match the
       expected ones. */
    ZCHK(helper_route_send(.expected_send_result = BATCH_SOME_ERR, .expected_route_result = BATCH_ROUTE_SOME_ERR,
                           helper_path_results(BATCH_PATH_PATH_ATTRIBUTE_TOO_LARGE)),
         "Did not get expected error case when installing route with sid list too big for pimsa");
    coprin_route2 *route = NULL;
    ZCHK(helper_get_route(&route, .expect_failed_lookup = TRUE), "");
    wait_for_client_stat("1 path large attribute errors", "Could not find error stats for large attribute");
}

/* A path that already has a primary id cannot be given another one. The update from 1 to 2 has to
   be refused with a code of its own, and the route must keep the path with id 1. Giving an id to a
   path that had none is a different case, which test_path_update_with_sid_list expects to work. */
static void test_change_primary_pathid_error_returned(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    uint16_t primary_path_id = 1;
    helper_path_args paths[] = {{.nexthop = "2.2.2.2", .path_id = primary_path_id}, HELPER_PATH_END};
    ZCHK(helper_add_route(.paths = paths), "Could not add route with pathID");
    ZCHK(helper_route_send(), "Could not send Route");
    /* Changes the same array that was sent before, so the second add differs from the first in the
       path id and nothing else. */
    paths[0].path_id = 2;
    ZCHK(helper_add_route(.paths = paths), "Could not add route with pathID modify");
    ZCHK(helper_route_send(.expected_send_result = BATCH_SOME_ERR, .expected_route_result = BATCH_ROUTE_SOME_ERR,
                           helper_path_results(BATCH_PATH_INVALID_PATHID_CHANGE)),
         "Should have failed to change primary path ID");
    coprin_route2 *route = NULL;
    ZCHK(helper_get_route(&route), "");
    ZCHK_EQ(1, route->path_count, "Should still have single path");
    NH_CHK_EQ(primary_path_id, route, 0, path_id, "Original primary pathID should have been kept");
    wait_for_client_stat("1 invalid pathid errors", "Could not find error stats for invalid pathID change");
}

/* Prepares a bitmap that protects id 1 and, if a second is passed, one that protects id 2. The
   second pointer may be NULL for tests with a single primary; the first is written to in either
   case. */
static void two_bitmaps(coprin_path_protected_bitmap_t *bitmap, coprin_path_protected_bitmap_t *bitmap2)
{
    memset(bitmap, 0, sizeof(*bitmap));
    coprin_path_protected_bitmap_init(bitmap);
    coprin_path_protected_bitmap_set(bitmap, 1);
    if (!bitmap2)
        return;
    memset(bitmap2, 0, sizeof(*bitmap2));
    coprin_path_protected_bitmap_init(bitmap2);
    coprin_path_protected_bitmap_set(bitmap2, 2);
}

/* The backup-on-3 path of the SID-list cases. */
#define BACKUP_ON_3(afi_, bm)                                                                                  \
    .nexthop = (afi_) == COPRIN_IPV6 ? "3::3" : "3.3.3.3", .ifhandle = 3, .protected_bitmap = (bm),             \
    .remote_backup_count = 2,                                                                                  \
    .remote_backups = {(afi_) == COPRIN_IPV6 ? "10::10" : "10.10.10.10", (afi_) == COPRIN_IPV6 ? "11::11" : "11.11.11.11"}

/* The two backups agree in next hop, interface and remote backups and differ only in the id they
   protect. They must become one backup for both primaries, so four paths are sent and 2 + 1 = 3
   come back. */
static void test_paths_add_with_same_remote_backups(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    coprin_path_protected_bitmap_t bitmap, bitmap2;
    two_bitmaps(&bitmap, &bitmap2);
    /* Both primaries use the address 3::3. The interface handle is what makes them two paths. */
    helper_path_args paths[] = {{.nexthop = "3::3", .ifhandle = 1, .path_id = 1},
                                {.nexthop = "3::3", .ifhandle = 2, .path_id = 2},
                                {BACKUP_ON_3(COPRIN_IPV6, &bitmap)},
                                {BACKUP_ON_3(COPRIN_IPV6, &bitmap2)},
                                HELPER_PATH_END};
    helper_add_route_v6(.paths = paths);
    ZCHK(helper_route_send_v6(), "RIB did not accept v6 route with remote backups");
    coprin_route2 *route = NULL;
    ZCHK(helper_get_route_v6(&route, .flags = COPRIN_LOOKUP_FRR_BACKUPS), "Could not get Route");
    ZCHK_EQ(3, route->path_count, "Unexpected path count");
}

/* The counterpart of the test above: the same paths, but the two backups now have different SID
   lists. They may not be merged, and the count must be 4 in both families. */
static void test_paths_add_with_only_different_sid_list(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    coprin_path_protected_bitmap_t bitmap, bitmap2;
    two_bitmaps(&bitmap, &bitmap2);
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        const char *n = afi == COPRIN_IPV6 ? "3::3" : "3.3.3.3";
        helper_path_args paths[] = {{.nexthop = n, .ifhandle = 1, .path_id = 1},
                                    {.nexthop = n, .ifhandle = 2, .path_id = 2},
                                    {BACKUP_ON_3(afi, &bitmap), .sid_list = sid_list_1},
                                    {BACKUP_ON_3(afi, &bitmap2), .sid_list = sid_list_2},
                                    HELPER_PATH_END};
        helper_add_route(.afi = afi, .paths = paths);
        ZCHK(helper_route_send(.afi = afi), "RIB did not accept route with outgoing sid list");
        coprin_route2 *route = NULL;
        ZCHK(helper_get_route(&route, .afi = afi, .flags = COPRIN_LOOKUP_FRR_BACKUPS), "Could not get Route");
        ZCHK_EQ(4, route->path_count, "Unexpected path count");
    }
}

/* Rows 55 and 56: a backup delete with or without the backup's SID list. */
static void backup_delete_case(bool same_sid_list, uint32_t expected_count)
{
    /* Shows that the SID list is part of what identifies a path. The delete repeats the backup in
       everything else, so a count that stays at 2 means the path was not found, and a count of 1
       that it was. */
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    coprin_path_protected_bitmap_t bitmap;
    two_bitmaps(&bitmap, NULL);
    helper_path_args paths[] = {{.nexthop = "3::3", .ifhandle = 1, .path_id = 1},
                                {BACKUP_ON_3(COPRIN_IPV6, &bitmap), .sid_list = sid_list_1},
                                HELPER_PATH_END};
    helper_add_route_v6(.paths = paths);
    ZCHK(helper_route_send_v6(), "RIB did not accept v6 route with outgoing sid list");
    coprin_route2 *route = NULL;
    ZCHK(helper_get_route_v6(&route, .flags = COPRIN_LOOKUP_FRR_BACKUPS), "Could not get Route");
    ZCHK_EQ(2, route->path_count, "Unexpected path count");
    /* With same_sid_list false the delete carries no list at all. The send is still expected to
       succeed, so the result can be seen in the path count alone. */
    helper_path_args del[] = {{BACKUP_ON_3(COPRIN_IPV6, &bitmap), .sid_list = same_sid_list ? sid_list_1 : NULL, .is_delete = 1},
                              HELPER_PATH_END};
    ADD_PATHS_CHK(helper_add_route_v6, del);
    ZCHK(helper_route_send_v6(), "Expected to send backup path del");
    ZCHK(helper_get_route_v6(&route, .flags = COPRIN_LOOKUP_FRR_BACKUPS), "Could not get Route");
    ZCHK_EQ(expected_count, route->path_count, "Unexpected path count");
}

static void test_path_delete_without_same_sid_list_fail(void) { backup_delete_case(false, 2); }
static void test_path_delete_with_same_sid_list_success(void) { backup_delete_case(true, 1); }

/* A flush must remove paths that a delete by description would have to name together with their
   SID lists. Here the request lists no path, and afterwards the route has to be gone. */
static void test_flush_path_should_delete_paths_with_sid_lists(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    coprin_path_protected_bitmap_t bitmap, bitmap2;
    two_bitmaps(&bitmap, &bitmap2);
    helper_path_args paths[] = {{.nexthop = "3::3", .ifhandle = 1, .path_id = 1},
                                {.nexthop = "3::3", .ifhandle = 2, .path_id = 2},
                                {BACKUP_ON_3(COPRIN_IPV6, &bitmap), .sid_list = sid_list_1},
                                {BACKUP_ON_3(COPRIN_IPV6, &bitmap2), .sid_list = sid_list_2},
                                HELPER_PATH_END};
    helper_add_route_v6(.paths = paths);
    ZCHK(helper_route_send_v6(), "RIB did not accept v6 route with outgoing sid list");
    coprin_route2 *route = NULL;
    ZCHK(helper_get_route_v6(&route, .flags = COPRIN_LOOKUP_FRR_BACKUPS), "Could not get Route");
    ZCHK_EQ(4, route->path_count, "Unexpected path count");
    helper_add_route_v6(.no_paths = TRUE, .flush_paths = TRUE);
    ZCHK(helper_route_send_v6(), "RIB did not accept v6 route with outgoing sid list");
    ZCHK(helper_get_route_v6(&route, .expect_failed_lookup = TRUE), "Should not get Route");
    /* route still pointed to the result of the earlier lookup before the call above, so this also
       checks that a failed lookup sets it back to NULL. */
    ZCHK(NULL == route, "Unexpected route");
}

/* The same delete by SID list as in backup_delete_case, for a path marked with .is_backup. The
   mark is given on the add and on the delete. */
static void test_backup_path_delete_with_same_sid_list_success(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    coprin_path_protected_bitmap_t bitmap;
    two_bitmaps(&bitmap, NULL);
    helper_path_args paths[] = {{.nexthop = "3::3", .ifhandle = 1, .path_id = 1},
                                {BACKUP_ON_3(COPRIN_IPV6, &bitmap), .sid_list = sid_list_1, .is_backup = 1},
                                HELPER_PATH_END};
    helper_add_route_v6(.paths = paths);
    ZCHK(helper_route_send_v6(), "RIB did not accept v6 route with outgoing sid list");
    coprin_route2 *route = NULL;
    ZCHK(helper_get_route_v6(&route, .flags = COPRIN_LOOKUP_FRR_BACKUPS), "Could not get Route");
    ZCHK_EQ(2, route->path_count, "Unexpected path count");
    helper_path_args del[] = {{BACKUP_ON_3(COPRIN_IPV6, &bitmap), .sid_list = sid_list_1, .is_backup = 1, .is_delete = 1},
                              HELPER_PATH_END};
    ADD_PATHS_CHK(helper_add_route_v6, del);
    ZCHK(helper_route_send_v6(), "Expected to send backup path del");
    ZCHK(helper_get_route_v6(&route, .flags = COPRIN_LOOKUP_FRR_BACKUPS), "Could not get Route");
    ZCHK_EQ(1, route->path_count, "Unexpected path count");
}

/* Exchanges the SID list of a backup. As the list is part of the path's identity, this is written
   as a delete of the old path and an add of the new one. */
static void test_backup_path_update_sid_list(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    helper_skip_if_lss(1);
    coprin_path_protected_bitmap_t bitmap;
    two_bitmaps(&bitmap, NULL);
    helper_path_args paths[] = {{.nexthop = "3::3", .ifhandle = 1, .path_id = 1},
                                {BACKUP_ON_3(COPRIN_IPV6, &bitmap), .sid_list = sid_list_a, .sid_list_fmt = 2, .is_backup = 1},
                                HELPER_PATH_END};
    helper_add_route_v6(.paths = paths);
    ZCHK(helper_route_send_v6(), "RIB did not accept v6 route with outgoing sid list");
    coprin_route2 *route = NULL;
    ZCHK(helper_get_route_v6(&route, .flags = COPRIN_LOOKUP_FRR_BACKUPS), "Could not get Route");
    ZCHK_EQ(2, route->path_count, "Unexpected path count");
    /* Both entries go in one batch. Without the first, the second would name a path of its own and
       leave the one with sid_list_a in place, and the count would no longer be 2. */
    helper_path_args update[] = {
        {BACKUP_ON_3(COPRIN_IPV6, &bitmap), .sid_list = sid_list_a, .sid_list_fmt = 2, .is_backup = 1, .is_delete = 1},
        {BACKUP_ON_3(COPRIN_IPV6, &bitmap), .sid_list = sid_list_b, .sid_list_fmt = 2, .is_backup = 1},
        HELPER_PATH_END};
    ADD_PATHS_CHK(helper_add_route_v6, update);
    ZCHK(helper_route_send_v6(), "Expected to send route");
    ZCHK(helper_get_route_v6(&route, .flags = COPRIN_LOOKUP_FRR_BACKUPS), "Could not get Route");
    ZCHK_EQ(2, route->path_count, "Unexpected path count");
}

/* Adds a path without an id and then sends it again with id 1. Next hop, interface and SID list
   are unchanged, so it must be recognised as the same path: the count stays 1 and the path takes
   on the id. */
static void test_path_update_with_sid_list(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    helper_path_args paths[] = {{.nexthop = "3::3", .ifhandle = 1, .sid_list = sid_list_1}, HELPER_PATH_END};
    helper_add_route_v6(.paths = paths);
    ZCHK(helper_route_send_v6(), "RIB did not accept v6 route with outgoing sid list");
    coprin_route2 *route = NULL;
    ZCHK(helper_get_route_v6(&route), "Could not get Route");
    ZCHK_EQ(1, route->path_count, "Unexpected path count");
    helper_path_args update[] = {{.nexthop = "3::3", .ifhandle = 1, .sid_list = sid_list_1, .path_id = 1}, HELPER_PATH_END};
    ADD_PATHS_CHK(helper_add_route_v6, update);
    ZCHK(helper_route_send_v6(), "Expected to send path");
    ZCHK(helper_get_route_v6(&route), "Could not get Route");
    ZCHK_EQ(1, route->path_count, "Unexpected path count");
    NH_CHK_EQ(1, route, 0, path_id, "");
}

/* Sets different load metrics on two paths and reads them with the recursive lookup flag, to show
   that this kind of lookup fills in the field too. */
static void test_route_lookup_recurse_flag_has_load_metric(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    helper_path_args paths[] = {{.nexthop = "2.2.2.2", .ifhandle = 1, .load_metric = 25},
                                {.nexthop = "3.3.3.3", .ifhandle = 1, .load_metric = 35},
                                HELPER_PATH_END};
    helper_add_route(.paths = paths);
    ZCHK(helper_route_send(), "RIB did not accept route with nexthop and load metric");
    coprin_route2 *route = NULL;
    ZCHK(helper_get_route(&route, .flags = IPV4_LOOKUP_RECURSE), "Could not get Route");
    NH_CHK("(route->next_hops[0].load_metric == 25)", (nh_at(route, 0)->load_metric == 25), "Got wrong load metric for first path expected 25 got %d",
         nh_at(route, 0)->load_metric);
    NH_CHK("(route->next_hops[1].load_metric == 35)", (nh_at(route, 1)->load_metric == 35), "Got wrong load metric for second path expected 35 got %d",
         nh_at(route, 1)->load_metric);
    /* Removes the default route at the end of the test instead of leaving it to the teardown. */
    helper_add_route(.no_paths = TRUE, .flush_paths = TRUE);
    ZCHK(helper_route_send(), "Helper did not accept route delete");
}

/* Checks that the path flag given by the client appears as PF_USE_ENTROPY_LBL in the route record,
   on the standby as well, and that it disappears when the path is sent again without it. */
static void test_bgp_route_has_entropy_label_flag_set_and_sync_to_standby(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    /* The flag word of the request and the flags of a looked-up next hop use different values for
       the same property, so this number is not to be compared with PF_USE_ENTROPY_LBL. */
    helper_path_args paths[] = {{.nexthop = "2.2.2.2", .path_metric = 20, .path_flags = 0x4000000000000ull},
                                HELPER_PATH_END};
    helper_add_route(.proto_array = ctx->proto_bgp, .prefix = "1.1.1.1", .local_label = 24000, .paths = paths);
    helper_route_send();
    zeltf_check_ok("Could not create BGP route with 1 path");
    coprin_route2 *route = NULL;
    ZCHK(helper_get_route(&route, .prefix = "1.1.1.1"), "Could not get route");
    /* Compares the whole flag word and not one bit, so any other flag on the path would fail the
       check as well. */
    NH_CHK_EQ(PF_USE_ENTROPY_LBL, route, 0, flags, "Expected to have Entropy label flag set");
    if (coprin_test_zeltf_standby_present()) {
        CT_TRY(250, 10)
        {
            coprin_route2 *route_standby = NULL;
            if (!helper_get_route(&route_standby, .prefix = "1.1.1.1", .rib_array = ctx->standby_rib))
                zeltf_log_error("Failed: helper_get_route(&route_standby, .prefix = \"1.1.1.1\" , .rib_array = "
                                "ctx->standby_rib). Unable to get route from standby");
            /* The mirror may still hold the last case's ISIS route of the
             * prefix: a wrong flag is retried like a missing route. */
            if (route_standby)
                NH_SOFT_EQ(PF_USE_ENTROPY_LBL, route_standby, 0, flags,
                         "Expected to have Entropy label flag set on standby");
        }
    }
    /* The same next hop, metric and local label as before, with the path flag left out. An update
       has to replace the flags and not merge them with the old ones. */
    helper_path_args plain[] = {{.nexthop = "2.2.2.2", .path_metric = 20}, HELPER_PATH_END};
    helper_add_route(.proto_array = ctx->proto_bgp, .prefix = "1.1.1.1", .local_label = 24000, .paths = plain);
    helper_route_send();
    zeltf_check_ok("Could not create BGP route with 1 path without entropy label flag");
    ZCHK(helper_get_route(&route, .prefix = "1.1.1.1"), "Could not get route");
    /* Looks at this one bit, unlike the comparison after the first send, so other flags do not
       matter here. */
    NH_CHK("(route->next_hops[0].flags & PF_USE_ENTROPY_LBL) == 0", (nh_at(route, 0)->flags & PF_USE_ENTROPY_LBL) == 0, "Expected to have Entropy label flag un-set");
    helper_add_route(.no_paths = TRUE, .flush_paths = TRUE);
    ZCHK(helper_route_send(), "Helper did not accept route delete");
}

static void test_protocol_route_demotion_with_extcomm_and_without_metric(void)
{
    fprintf(stderr, "     SKIPPED/FIXME: Known issue to be addressed later: changing only the extended community does "
                    "not trigger the protocol comparison; a metric must change as well\n");
    zeltf_pass();
}

/* The grouping id is the first four bytes of the grouping information. The copy avoids reading the
   field through a pointer of another type. A next hop that is missing ends the test in nh_at. */
static uint32_t grouping_id(const coprin_route2 *route, uint32_t i)
{
    uint32_t g;
    memcpy(&g, nh_at(route, i)->grouping_info, sizeof(g));
    return g;
}

/* The grouping id is part of a path's identity and also decides the position in which the path
   comes back. The test adds two paths and then a third that agrees with the first in next hop and
   interface. */
static void test_path_grouping_id(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    helper_path_args paths[] = {{.nexthop = "2.2.2.2", .ifhandle = 1, .grouping_id = 13},
                                {.nexthop = "3.3.3.3", .ifhandle = 1, .grouping_id = 0xfafab0b0},
                                HELPER_PATH_END};
    helper_add_route(.paths = paths);
    ZCHK(helper_route_send(), "RIB did not accept route with nexthop and grouping ID");
    coprin_route2 *route = NULL;
    ZCHK(helper_get_route(&route , .flags = IPV4_LOOKUP_RECURSE | LOOKUP_PACK_VPN_ATTR), "Could not get Route");
    ZCHK_EQ(2, route->path_count, "Unexpected Path count. Tried to program 2");
    NH_CHK("(route->next_hops[0].grouping_info.grouping_id == 13)", (grouping_id(route, 0) == 13), "Got wrong path grouping ID for first path expected 13 got %d", grouping_id(route, 0));
    NH_CHK("(route->next_hops[1].grouping_info.grouping_id == 0xfafab0b0)", (grouping_id(route, 1) == 0xfafab0b0), "Got wrong path grouping ID for second path expected 0xfafab0b0 got %x",
         grouping_id(route, 1));
    helper_path_args third[] = {{.nexthop = "2.2.2.2", .ifhandle = 1, .grouping_id = 99}, HELPER_PATH_END};
    helper_add_route(.paths = third);
    ZCHK(helper_route_send(), "RIB did not accept route with nexthop and load metric");
    ZCHK(helper_get_route(&route), "Could not get Route");
    ZCHK_EQ(3, route->path_count, "Unexpected Path count. Tried to add 3rd path");
    NH_CHK("(route->next_hops[0].grouping_info.grouping_id == 13)", (grouping_id(route, 0) == 13), "Got wrong path grouping ID for first path expected 13 got %d", grouping_id(route, 0));
    /* The new path appears in the middle, as 99 lies between 13 and 0xfafab0b0. The path that was
       second before is third now, so its check moves to index 2. */
    NH_CHK("(route->next_hops[1].grouping_info.grouping_id == 99)", (grouping_id(route, 1) == 99), "Got wrong path grouping ID for first path expected 99 got %d", grouping_id(route, 1));
    NH_CHK("(route->next_hops[2].grouping_info.grouping_id == 0xfafab0b0)", (grouping_id(route, 2) == 0xfafab0b0), "Got wrong path grouping ID for second path expected 0xfafab0b0 got %x",
         grouping_id(route, 2));
    helper_add_route(.no_paths = TRUE, .flush_paths = TRUE);
    ZCHK(helper_route_send(), "Helper did not accept route delete");
}

/* Sends 16 primaries without path ids in one batch, for both families. The test ends with the
   accepted send and does not read the route back. */
static void test_max_primary_paths_in_one_batch(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        ZCHK(helper_add_route(.no_paths = TRUE, .afi = afi), "");
        char nh[64];
        for (uint32_t k = 0; k < 16; k++) {
            helper_path_args primary_paths[] = {{.nexthop = rib_test_next_prefix_str(nh, afi)}, HELPER_PATH_END};
            ZCHK(helper_add_path(primary_paths), "Failed to add path, index %u", k);
        }
        ZCHK(helper_route_send(.afi = afi), "");
    }
}

/* Checks that the type and the id of a segment list survive the way to the RIB and back for an
   IPv6 route. The lookup flag asks for the attributes in which they are returned. */
static void test_sl_id_info_can_be_added_to_path_in_v6(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    rib_sl_id_info sl_id_srv6 = {1, 9};
    helper_path_args paths[] = {{.nexthop = "2::2", .sl_id_info = &sl_id_srv6}, HELPER_PATH_END};
    ZCHK(helper_add_route_v6(.paths = paths), "");
    ZCHK(helper_route_send_v6(), "");
    coprin_route2 *route = NULL;
    ZCHK(helper_get_route_v6(&route , .flags = LOOKUP_PACK_VPN_ATTR), "");
    ZCHK_EQ(1, route->path_count, "Unexpected Path count");
    coprin_test_check_eq_u(1, sl_id_srv6.sl_id_type, nh_at(route, 0)->sl_id_type, "sl_id_srv6.sl_id_type, route->next_hops[0].sl_id_info.sl_id_type", CT_PLACE, "");
    coprin_test_check_eq_u(1, sl_id_srv6.sl_id, nh_at(route, 0)->sl_id, "sl_id_srv6.sl_id, route->next_hops[0].sl_id_info.sl_id", CT_PLACE, "");
    helper_add_route_v6(.no_paths = TRUE, .flush_paths = TRUE);
    ZCHK(helper_route_send_v6(), "Helper did not accept route delete");
}

/* Calls the client function directly with bad arguments and sends nothing. The path argument is
   NULL in all three calls, so the errors expected here have to be found before the path is
   touched. */
static void test_sl_id_info_sanity_check_client_side(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    uint32_t afi = COPRIN_IPV4;
    /* The checks go from the outside in. No connection gives the family error, a connection
       without the information gives the general failure, and information with type 0 gives the
       type error. Reordering them inside the library would change what these calls return. */
    ZCHK_RC(rib_batch_buffer_result_to_string, BATCH_BUFFER_BAD_AFI,
            coprin_batch_buffer_path_set_sl_id_info(NULL , NULL , NULL ), "Should reject bad Type");
    ZCHK_RC(rib_batch_buffer_result_to_string, BATCH_BUFFER_FAILURE,
            coprin_batch_buffer_path_set_sl_id_info(ctx->rib[afi].rib_connp, NULL , NULL ), "Should reject bad Type");
    rib_sl_id_info sl_id_info = {0, 0};
    ZCHK_RC(rib_batch_buffer_result_to_string, BATCH_BUFFER_INVALID_SL_ID_TYPE,
            coprin_batch_buffer_path_set_sl_id_info(ctx->rib[afi].rib_connp, NULL , &sl_id_info), "Should reject bad Type");
    ZCHK_STR("Invalid SL ID type", rib_batch_buffer_result_to_string(BATCH_BUFFER_INVALID_SL_ID_TYPE), "");
}


/* The IPv4 form of test_post_processing_route_delete. It adds a look at the operational record of
   ISIS, where the demoted route must not be counted as active. */
static void test_post_processing_route_delete_v4(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    const char *pfx = "1.1.1.1";
    coprin_path_protected_bitmap_t bitmap;
    memset(&bitmap, 0, sizeof(bitmap));
    coprin_path_protected_bitmap_init(&bitmap);
    coprin_path_protected_bitmap_set(&bitmap, 1);
    ZCHK(coprin_path_protected_bitmap_test(&bitmap, 1), "Expected bit to be set");
    coprin_route2 *route = NULL;
    const helper_path_args *paths; /* the path set of each step */
    helper_path_args bgp[] = {{.nexthop = "4.4.4.4"}, HELPER_PATH_END};
    paths = bgp;
    ZCHK(helper_add_route(.prefix = pfx, .prefix_len = 32, .paths = paths, .rib_array = ctx->rib, .proto_array = ctx->proto_bgp),
         "Could not add BGP route");
    ZCHK(helper_route_send(), "Could not send BGP route add");
    ZCHK(helper_get_route(&route, .prefix = pfx, .prefix_len = 32), "Expected to be able to lookup BGP route");
    helper_path_args isis[] = {{.nexthop = "2.2.2.2", .path_id = 1},
                               {.nexthop = "3.3.3.3", .protected_bitmap = &bitmap, .is_backup = true},
                               HELPER_PATH_END};
    paths = isis;
    ZCHK(helper_add_route(.prefix = pfx, .prefix_len = 32, .paths = paths, .rib_array = ctx->rib, .proto_array = ctx->proto),
         "Could not add ISIS route");
    ZCHK(helper_route_send(), "Could not send ISIS route add");
    ZCHK(helper_get_route(&route, .prefix = pfx, .prefix_len = 32), "Expected to be able to lookup ISIS route");
    helper_path_args del[] = {{.nexthop = "2.2.2.2", .path_id = 1, .is_delete = true}, HELPER_PATH_END};
    paths = del;
    ZCHK(helper_add_route(.prefix = pfx, .prefix_len = 32, .paths = paths, .rib_array = ctx->rib, .proto_array = ctx->proto),
         "Could not add ISIS primary path delete");
    ZCHK(helper_route_send(), "Could not delete ISIS primary path");
    helper_path_args backup[] = {{.nexthop = "3.3.3.3", .protected_bitmap = &bitmap, .is_backup = true}, HELPER_PATH_END};
    paths = backup;
    ZCHK(helper_add_route(.prefix = pfx, .prefix_len = 32, .paths = paths, .rib_array = ctx->rib, .proto_array = ctx->proto),
         "Could not add ISIS backup path");
    static const int path_result[] = {1, HELPER_RESULTS_END};
    ZCHK(helper_route_send(.expected_send_result = BATCH_SOME_BACKUP, .expected_route_result = BATCH_ROUTE_SOME_BACKUP,
                           .expected_path_results = path_result),
         "Could not send ISIS route add");
    coprin4_edm_proto_t proto_bag;
    memset(&proto_bag, 0, sizeof(proto_bag));
    helper_get_proto_bag(&proto_bag, &ctx->oper, .vrf = "default", .proto_name = "isis", .instance = "coprin_test_zeltf");
    /* The count is copied so that the bag can be freed before the hard check, which would
       otherwise leave it allocated on failure. */
    uint32_t active = proto_bag.ActiveRoutesCount;
    helper_free_proto_bag(&proto_bag);
    /* The sole ISIS route of the test consists of a backup by now, so the number of active routes
       has to be 0. */
    coprin_test_check_eq_d(1, active, 0, "proto_bag.num_active_routes, 0", CT_PLACE, "");
    ZCHK(helper_get_route(&route, .prefix = pfx, .prefix_len = 32), "Expected to be able to lookup route");
    ZCHK_EQ(route->source, ctx->proto_bgp[COPRIN_IPV4].protoid, "");
}

/* Compares the grouping ids on the active with those mirrored to the standby. The standby is read
   through its operational record and not through a route lookup. */
static void test_active_to_standby_path_grouping_sync(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    /* No return follows the pass, so the rest of the function is written on the basis that
       zeltf_pass ends the test. The code below needs a standby. */
    if (!coprin_test_zeltf_standby_present()) {
        fprintf(stderr, "     SKIPPED/FIXME: Testcase requires Topology with Standby\n");
        zeltf_pass();
    }
    /* The last path has no grouping id and is expected first. The checks follow the order of the
       ids, 0, 13 and 0xfafab0b0, and not the order in which the paths are listed here. */
    helper_path_args paths[] = {{.nexthop = "2.2.2.2", .ifhandle = 1, .grouping_id = 13},
                                {.nexthop = "3.3.3.3", .ifhandle = 1, .grouping_id = 0xfafab0b0},
                                {.nexthop = "4.4.4.4", .ifhandle = 2},
                                HELPER_PATH_END};
    helper_add_route(.paths = paths);
    ZCHK(helper_route_send(), "RIB did not accept route with nexthop and grouping ID");
    coprin_route2 *route = NULL;
    ZCHK(helper_get_route(&route), "Could not get Route");
    ZCHK_EQ(3, route->path_count, "Unexpected Path count. Tried to program 2");
    uint32_t g0 = grouping_id(route, 0), g1 = grouping_id(route, 1), g2 = grouping_id(route, 2);
    ZSOFT_EQ(0, g0, "Got wrong path grouping ID for path[0] expected 0 got %x", g0);
    ZSOFT_EQ(13, g1, "Got wrong path grouping ID for path[1] expected 13 got %d", g1);
    ZSOFT_EQ(0xfafab0b0, g2, "Got wrong path grouping ID for path[2] expected 0xfafab0b0 got %x", g2);
    uint32_t count = route->path_count;
    coprin4_edm_route_t edm_route;
    memset(&edm_route, 0, sizeof(edm_route));
    /* A failed read of the standby's record is retried like every other
     * standby loop instead of ending the case on the first try. */
    CT_TRY(250, 10)
    {
        if (!helper_get_ipv4_route_bag(&edm_route, &ctx->oper, .standby = TRUE, .vrf = "default", .prefix = "1.1.1.1/32")) {
            zeltf_log_error("Failed: helper_get_ipv4_route_bag(&edm_route, &ctx->oper, .standby = TRUE). Unable to get "
                            "route bag from standby");
            continue;
        }
        /* The paths of the record form a linked list. The walk stops at the first missing entry,
           so a mirror that is still incomplete gives NULL pointers and not an invalid access. */
        const coprin4_edm_path_t *p0 = edm_route.RoutePath, *p1 = p0 ? p0->next : NULL, *p2 = p1 ? p1->next : NULL;
        ZSOFT_EQ(count, edm_route.PathsCount, "Route should be mirrored standby, expect 3 paths");
        /* The value used for a missing path is the opposite of the expected one: 1 here, where 0
           is expected, and 0 in the next two lines, where 1 is. A path that has not arrived is
           therefore logged and retried, and cannot pass by accident. */
        ZSOFT_EQ(0, p0 ? p0->HasPathGroupingInfo : 1, "Route should be mirrored standby, expect path[0] has NO grouping info");
        ZSOFT_EQ(1, p1 ? p1->HasPathGroupingInfo : 0, "Route should be mirrored standby, expect path[1] has grouping info");
        ZSOFT_EQ(1, p2 ? p2->HasPathGroupingInfo : 0, "Route should be mirrored standby, expect path[2] has grouping info");
        uint32_t s1 = p1 ? p1->PathGroupingInfo.GroupingID : 0, s2 = p2 ? p2->PathGroupingInfo.GroupingID : 0;
        ZSOFT_EQ(13, s1, "Route should be mirrored standby, expect path[1] has grouping info");
        ZSOFT_EQ(0xfafab0b0, s2, "Route should be mirrored standby, expect path[2] has grouping info");
    }
    /* Comes after the loop, so the record can be read up to the last pass. */
    helper_free_ipv4_route_bag(&edm_route);
}

/* The shared-path scenarios: every step is a hard check of an add, a send
 * or a lookup of an IPv4 route of length 32. */
#define SP_ADD(pfx_, name_, paths_, proto_, msg)                                                               \
    coprin_test_check_true(1,                                                                                  \
                           helper_add_route(.prefix = (pfx_), .prefix_len = 32, .paths = (paths_),            \
                                            .rib_array = ctx->rib, .proto_array = ctx->proto_),               \
                           "helper_add_route(.prefix = " #pfx_ ", .prefix_len = 32, .paths = " #name_         \
                           ", .rib_array = ctx->rib, .proto_array = ctx->" #proto_ ")",                       \
                           CT_PLACE, msg)
/* The conditions name a step's path set "paths", as the cases write it. */
#define SP_ISIS_ADD(pfx_, paths_, msg) SP_ADD(pfx_, paths, paths_, proto, msg)
/* Like the ISIS form, it needs a variable called ctx where it is used. The two forms differ in the
   registration they take, which decides which protocol owns the route being changed. */
#define SP_BGP_ADD(pfx_, paths_, msg) SP_ADD(pfx_, paths, paths_, proto_bgp, msg)
#define SP_SEND(msg) ZCHK(helper_route_send(), msg)
/* Stores its result in a variable that has to be called route in the calling function. SP_PROMOTE
   reads route->source from it afterwards. */
#define SP_LOOKUP(pfx_, msg)                                                                                   \
    coprin_test_check_true(1, helper_get_route(&route, .prefix = (pfx_), .prefix_len = 32),                   \
                           "helper_get_route(&route, .prefix = " #pfx_ ", .prefix_len = 32)", CT_PLACE, msg)
/* An update of a demoted route comes back as a backup. */
#define SP_SEND_BACKUP(msg)                                                                                    \
    coprin_test_check_true(1,                                                                                  \
                           helper_route_send(.expected_send_result = BATCH_SOME_BACKUP,                        \
                                             .expected_route_result = BATCH_ROUTE_SOME_BACKUP,                 \
                                             .expected_path_results = sp_backup_result),                       \
                           "helper_route_send(.expected_send_result=BATCH_SOME_BACKUP, "                       \
                           ".expected_route_result=BATCH_ROUTE_SOME_BACKUP, .expected_path_result=path_result)", \
                           CT_PLACE, msg)

/* Has two uses: SP_RESOLVE installs it as the ISIS route to a BGP next hop, and the last two
   shared-path tests use it as the ISIS route of the prefix under test. */
static const helper_path_args sp_resolving[] = {{.nexthop = "5.5.5.5", .path_id = 1}, HELPER_PATH_END};
static const helper_path_args sp_resolving_del[] = {{.nexthop = "5.5.5.5", .path_id = 1, .is_delete = 1}, HELPER_PATH_END};
/* Used for more than one prefix. Identical paths are what makes the routes share a path list, so a
   change of next hop or metric here applies to all the scenarios built on it, and the delete set
   below has to follow. */
static const helper_path_args sp_bgp[] = {{.nexthop = "2.2.2.2", .path_metric = 180}, HELPER_PATH_END};
static const helper_path_args sp_bgp_del[] = {{.nexthop = "2.2.2.2", .path_metric = 180, .is_delete = 1}, HELPER_PATH_END};
/* A different next hop with the same metric. It is sent for a BGP route that is already demoted,
   to change its paths while they are out of use. */
static const helper_path_args sp_bgp_via_29[] = {{.nexthop = "29.2.2.2", .path_metric = 180}, HELPER_PATH_END};
/* ISIS paths that have no next hop in common with sp_bgp. */
static const helper_path_args sp_isis_a[] = {{.nexthop = "22.2.2.2", .path_id = 1}, {.nexthop = "33.3.3.3", .path_id = 2},
                                             HELPER_PATH_END};
static const helper_path_args sp_isis_a_del[] = {{.nexthop = "22.2.2.2", .path_id = 1, .is_delete = 1},
                                                 {.nexthop = "33.3.3.3", .path_id = 2, .is_delete = 1}, HELPER_PATH_END};
static const helper_path_args sp_isis_b[] = {{.nexthop = "2.2.2.2", .path_id = 1}, {.nexthop = "3.3.3.3", .path_id = 2},
                                             HELPER_PATH_END};
static const helper_path_args sp_isis_b_del[] = {{.nexthop = "2.2.2.2", .path_id = 1, .is_delete = 1},
                                                 {.nexthop = "3.3.3.3", .path_id = 2, .is_delete = 1}, HELPER_PATH_END};
static const helper_path_args sp_bgp_loop[] = {{.nexthop = "2.2.2.2", .path_metric = 180},
                                               {.nexthop = "1.1.1.1", .path_metric = 180}, HELPER_PATH_END};
/* The expected result of the one path that an update of a demoted route contains. SP_SEND_BACKUP
   refers to it by name. */
static const int sp_backup_result[] = {1, HELPER_RESULTS_END};

/* Steps R: "2.2.2.2" resolved by an ISIS route; the conditions spell the
 * prefix as the scenario does. */
#define SP_RESOLVE(nh_)                                                                                        \
    do {                                                                                                       \
        SP_ISIS_ADD(nh_, sp_resolving, "Could not add ISIS route");                                          \
        SP_SEND("Could not send ISIS route add");                                                              \
        SP_LOOKUP(nh_, "Expected to be able to lookup ISIS route");                                          \
    } while (0)

/* Steps D: the ISIS route loses its paths and BGP serves the prefix. */
#define SP_PROMOTE(pfx_, isis_del_)                                                                            \
    do {                                                                                                       \
        SP_ISIS_ADD(pfx_, isis_del_, "Could not add ISIS primary path delete");                               \
        SP_SEND("Could not delete ISIS primary path");                                                         \
        SP_LOOKUP(pfx_, "Expected to be able to lookup route");                                               \
        ZCHK_EQ(route->source, ctx->proto_bgp[COPRIN_IPV4].protoid, "");                                       \
    } while (0)

static void test_shared_path_route_demote_promote_v4_base(int resolve_nh)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    const char *pfx = "1.1.1.1";
    coprin_route2 *route = NULL;
    if (resolve_nh)
        SP_RESOLVE("2.2.2.2");
    SP_BGP_ADD(pfx, sp_bgp, "Could not add BGP route");
    SP_SEND("Could not send BGP route add");
    SP_LOOKUP(pfx, "Expected to be able to lookup BGP route");
    /* ISIS wins the prefix here and the BGP route is demoted. It is not deleted, which is what
       allows SP_PROMOTE to find it again without a new BGP send. */
    SP_ISIS_ADD(pfx, sp_isis_a, "Could not add ISIS route");
    SP_SEND("Could not send ISIS route add");
    SP_LOOKUP(pfx, "Expected to be able to lookup ISIS route");
    SP_PROMOTE(pfx, sp_isis_a_del);
}

/* Two BGP routes share one path list and only the first is demoted. While it is out of use, the
   second may be deleted and the reachability of the next hop may change. The promoted route has to
   come back correctly in all the combinations. */
static void test_demote_one_proute_on_shared_pathlist_base(int resolve_nh, int flip_nh, int delete_pfx2)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    const char *pfx1 = "1.1.1.1", *pfx2 = "1.1.2.2";
    coprin_route2 *route = NULL;
    if (resolve_nh)
        SP_RESOLVE("2.2.2.2");
    /* Both prefixes get the same path set in the same batch, which sets up the sharing that the
       scenario is about. */
    SP_BGP_ADD(pfx1, sp_bgp, "Could not add BGP route");
    SP_BGP_ADD(pfx2, sp_bgp, "Could not add BGP route");
    SP_SEND("Could not send BGP route add");
    SP_LOOKUP(pfx1, "Expected to be able to lookup BGP route");
    SP_ISIS_ADD(pfx1, sp_isis_b, "Could not add ISIS route");
    SP_SEND("Could not send ISIS route add");
    SP_LOOKUP(pfx1, "Expected to be able to lookup ISIS route");
    /* With the second prefix deleted, the demoted route is the last one of the two that still
       refers to the shared paths. */
    if (delete_pfx2) {
        SP_BGP_ADD(pfx2, sp_bgp_del, "Could not add BGP route");
        SP_SEND("Could not send BGP route add");
    }
    if (flip_nh && resolve_nh) {
        SP_ISIS_ADD("2.2.2.2", sp_resolving_del, "Could not add ISIS route");
        SP_SEND("Could not send ISIS route add");
    } else if (flip_nh) {
        SP_RESOLVE("2.2.2.2");
    }
    SP_PROMOTE(pfx1, sp_isis_b_del);
}

static void test_modify_shared_path_backup_base(int resolve_nh, int add_nh2_route, int flip_nh2)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    const char *pfx = "1.1.1.1", *nh_pfx1 = "2.2.2.2", *nh_pfx2 = "29.2.2.2";
    coprin_route2 *route = NULL;
    if (resolve_nh)
        SP_RESOLVE(nh_pfx1);
    SP_BGP_ADD(pfx, sp_bgp, "Could not add BGP route");
    SP_SEND("Could not send BGP route add");
    SP_LOOKUP(pfx, "Expected to be able to lookup BGP route");
    SP_ISIS_ADD(pfx, sp_isis_a, "Could not add ISIS route");
    SP_SEND("Could not send ISIS route add");
    SP_LOOKUP(pfx, "Expected to be able to lookup ISIS route");
    if (add_nh2_route) {
        SP_BGP_ADD(nh_pfx2, sp_bgp, "Could not add BGP route");
        SP_SEND("Could not send BGP route add");
        SP_LOOKUP(nh_pfx2, "Expected to be able to lookup BGP route");
    }
    /* ISIS holds the prefix, so the RIB keeps this change for the demoted route and answers with
       the backup results. A plain SP_SEND would expect a normal success here. */
    SP_BGP_ADD(pfx, sp_bgp_via_29, "Could not add BGP route");
    SP_SEND_BACKUP("Could not send BGP route add");
    if (flip_nh2 && add_nh2_route) {
        SP_BGP_ADD(nh_pfx2, sp_bgp_del, "Could not add BGP route");
        SP_SEND("Could not send BGP route add");
    } else if (flip_nh2) {
        SP_BGP_ADD(nh_pfx2, sp_bgp, "Could not add BGP route");
        SP_SEND("Could not send BGP route add");
        SP_LOOKUP(nh_pfx2, "Expected to be able to lookup BGP route");
    }
    SP_PROMOTE(pfx, sp_isis_a_del);
}

static void test_shared_path_route_demote_promote_v4_resolved(void) { test_shared_path_route_demote_promote_v4_base(1); }
static void test_shared_path_route_demote_promote_v4_unresolved(void) { test_shared_path_route_demote_promote_v4_base(0); }
/* The eight tests run through the combinations of the three arguments in binary order, so the
   number less one gives the arguments: test 6 is 5 = 101, that is resolve_nh 1, flip_nh 0 and
   delete_pfx2 1. */
static void test_demote_one_proute_on_shared_pathlist_1(void) { test_demote_one_proute_on_shared_pathlist_base(0, 0, 0); }
static void test_demote_one_proute_on_shared_pathlist_2(void) { test_demote_one_proute_on_shared_pathlist_base(0, 0, 1); }
static void test_demote_one_proute_on_shared_pathlist_3(void) { test_demote_one_proute_on_shared_pathlist_base(0, 1, 0); }
static void test_demote_one_proute_on_shared_pathlist_4(void) { test_demote_one_proute_on_shared_pathlist_base(0, 1, 1); }
static void test_demote_one_proute_on_shared_pathlist_5(void) { test_demote_one_proute_on_shared_pathlist_base(1, 0, 0); }
static void test_demote_one_proute_on_shared_pathlist_6(void) { test_demote_one_proute_on_shared_pathlist_base(1, 0, 1); }
static void test_demote_one_proute_on_shared_pathlist_7(void) { test_demote_one_proute_on_shared_pathlist_base(1, 1, 0); }
static void test_demote_one_proute_on_shared_pathlist_8(void) { test_demote_one_proute_on_shared_pathlist_base(1, 1, 1); }
static void test_modify_shared_path_backup_1(void) { test_modify_shared_path_backup_base(0, 0, 0); }
static void test_modify_shared_path_backup_2(void) { test_modify_shared_path_backup_base(0, 0, 1); }
static void test_modify_shared_path_backup_3(void) { test_modify_shared_path_backup_base(0, 1, 0); }
static void test_modify_shared_path_backup_4(void) { test_modify_shared_path_backup_base(0, 1, 1); }
static void test_modify_shared_path_backup_5(void) { test_modify_shared_path_backup_base(1, 0, 0); }
static void test_modify_shared_path_backup_6(void) { test_modify_shared_path_backup_base(1, 0, 1); }
static void test_modify_shared_path_backup_7(void) { test_modify_shared_path_backup_base(1, 1, 0); }
static void test_modify_shared_path_backup_8(void) { test_modify_shared_path_backup_base(1, 1, 1); }

static void test_demote_proute_then_create_delete_share(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    const char *pfx1 = "1.1.1.1", *pfx2 = "1.1.2.2";
    coprin_route2 *route = NULL;
    /* One of the two next hops is the prefix itself. The route goes in before ISIS, so it is
       active with that path first and then demoted by the next send. */
    SP_ADD(pfx1, bgp_paths, sp_bgp_loop, proto_bgp, "Could not add BGP route");
    SP_SEND("Could not send ISIS route add");
    SP_ADD(pfx1, isis_paths, sp_resolving, proto, "Could not add ISIS route");
    SP_SEND("Could not send ISIS route add");
    SP_LOOKUP(pfx1, "Expected to be able to lookup ISIS route");
    SP_ADD(pfx2, bgp_paths, sp_bgp, proto_bgp, "Could not add BGP route");
    SP_SEND("Could not send BGP route add");
    SP_LOOKUP(pfx2, "Expected to be able to lookup BGP route");
    SP_ADD(pfx2, bgp_paths, sp_bgp_del, proto_bgp, "Could not delete BGP route");
    SP_SEND("Could not send BGP route delete");
    /* Removing the ISIS route brings the BGP route with the remaining paths back into use. The
       test asks that the RIB accepts this and does not look the prefix up afterwards. */
    SP_ADD(pfx1, isis_paths, sp_resolving_del, proto, "Could not delete ISIS route");
    SP_SEND("Could not send ISIS route deletes");
}

/* The same sharing and release as above, but ISIS is installed first. The BGP route therefore
   starts as a backup and has not been active when the second prefix begins to share its path. */
static void test_backup_proute_then_create_delete_share(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    const char *pfx1 = "1.1.1.1", *pfx2 = "1.1.2.2";
    coprin_route2 *route = NULL;
    SP_ADD(pfx1, isis_paths, sp_resolving, proto, "Could not add ISIS route");
    SP_SEND("Could not send ISIS route add");
    SP_LOOKUP(pfx1, "Expected to be able to lookup ISIS route");
    SP_ADD(pfx1, bgp_paths, sp_bgp, proto_bgp, "Could not add BGP route");
    SP_SEND_BACKUP("Could not send BGP route add");
    SP_ADD(pfx2, bgp_paths, sp_bgp, proto_bgp, "Could not add BGP route");
    SP_SEND("Could not send BGP route add");
    SP_LOOKUP(pfx2, "Expected to be able to lookup BGP route");
    SP_ADD(pfx2, bgp_paths, sp_bgp_del, proto_bgp, "Could not delete BGP route");
    SP_SEND("Could not send BGP route delete");
    SP_ADD(pfx1, isis_paths, sp_resolving_del, proto, "Could not delete ISIS route");
    SP_SEND("Could not send ISIS route deletes");
}

/* 1::1 over 3::3, and 3::3 over 1::1 with a SID list: a loop. */
static void add_sid_list_loop(rib_path_features_test_ctx *ctx)
{
    /* The first route alone is harmless, as 3::3 has no route yet. The second closes the loop. It
       is accepted by the send all the same, and the lookup shows that its path has been taken out
       of use. */
    coprin_route2 *route = NULL;
    static const char *const sids[] = {"cafe:01::1", NULL};
    helper_path_args to3[] = {{.nexthop = "3::3"}, HELPER_PATH_END};
    helper_path_args to1[] = {{.nexthop = "1::1", .sid_list = sids}, HELPER_PATH_END};
    helper_add_route_v6(.prefix = "1::1", .paths = to3);
    ZCHK(helper_route_send_v6(), "RIB did not accept v6 route");
    helper_add_route_v6(.prefix = "3::3", .paths = to1);
    ZCHK(helper_route_send_v6(), "RIB did not accept v6 route");
    ZCHK(helper_get_route_v6(&route, .prefix = "3::3", .expect_failed_lookup = TRUE), "Should not get Route");
    ZCHK(NULL == route, "Unexpected route");
}

static void test_can_quarantine_loop_path_with_sid_list(void) { add_sid_list_loop(zeltf_get_cookie()); }

/* Starts from the loop and removes the other side of it. Once 1::1 no longer leads to 3::3, the
   route for 3::3 has to reappear without being sent again. */
static void test_can_unquarantine_loop_path_with_sid_list(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    add_sid_list_loop(ctx);
    helper_path_args del[] = {{.nexthop = "3::3", .is_delete = 1}, HELPER_PATH_END};
    helper_add_route_v6(.prefix = "1::1", .paths = del);
    ZCHK(helper_route_send_v6(), "RIB did not accept v6 route del");
    /* The release follows some time after the delete has been accepted, so the lookup is repeated.
       route is declared inside the loop and starts as NULL in each pass, so an earlier result is
       not checked twice. */
    CT_TRY(25, 100)
    {
        coprin_route2 *route = NULL;
        if (!helper_get_route_v6(&route, .prefix = "3::3"))
            zeltf_log_error("Failed: helper_get_route_v6(&route, .prefix = \"3::3\"). Could not get Route");
        if (route && route->path_count != 1)
            zeltf_log_error("Expected: %u, Got: %u. Unexpected path count", 1, route->path_count);
    }
}

/* Lets BGP take a prefix from ISIS by means of an extended community with a lower value, and gives
   it back to ISIS by deleting the one ISIS path that carries a community. */
static void test_protocol_route_demotion_with_extcomm_and_metric(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    uint32_t afi = COPRIN_IPV4;
    coprin_route2 *route = NULL;
    /* Lists of this kind are closed by an entry with .end set. The two lists agree in type and
       flags and differ in the value, 10 for ISIS and 1 for BGP, and the lower one is expected to
       win. */
    static const helper_ecomm_entry isis_cost[] = {{.type = 0x4301, .value = 10, .flags = 1}, {.end = 1}};
    static const helper_ecomm_entry bgp_cost[] = {{.type = 0x4301, .value = 1, .flags = 1}, {.end = 1}};
    helper_path_args to2[] = {{.nexthop = "2.2.2.2", .path_metric = 10}, HELPER_PATH_END};
    helper_add_route(.prefix = "1.1.1.1", .paths = to2);
    ZCHK(helper_route_send(), "RIB did not accept route with nexthop and load metric");
    ZCHK(helper_get_route(&route, .prefix = "1.1.1.1"), "Could not get Route");
    /* The path with the community is also the one with the lower metric, 5 against 10. The delete
       further down therefore changes the community and the metric of the ISIS route together. */
    helper_path_args isis[] = {{.nexthop = "3.3.3.3", .path_metric = 10},
                               {.nexthop = "4.4.4.4", .path_metric = 5, .ecomms_array = isis_cost}, HELPER_PATH_END};
    helper_add_route(.prefix = "2.2.2.2", .paths = isis);
    ZCHK(helper_route_send(), "RIB did not accept route with nexthop and load metric");
    ZCHK(helper_get_route(&route, .prefix = "2.2.2.2"), "Could not get Route");
    ZCHK_EQ(route->source, ctx->proto[afi].protoid, "Expect ISIS to be primary protocol");
    helper_path_args bgp[] = {{.nexthop = "5.5.5.5", .path_metric = 10, .ecomms_array = bgp_cost}, HELPER_PATH_END};
    helper_add_route(.proto_array = ctx->proto_bgp, .prefix = "2.2.2.2", .paths = bgp);
    ZCHK(helper_route_send(), "RIB did not accept route with nexthop and load metric");
    ZCHK(helper_get_route(&route, .prefix = "2.2.2.2"), "Could not get Route");
    ZCHK_EQ(route->source, ctx->proto_bgp[afi].protoid, "Expect BGP to be primary protocol");
    coprin_nh_batch_update return_next_hop;
    memset(&return_next_hop, 0, sizeof(return_next_hop));
    /* The landed batch init takes a flag word where the callbacks were. */
    ZCHK_ERR(coprin_nh_batch_init(ctx->rib[afi].rib_connp, 0), "Failed to initialize NH batch buffer");
    ZCHK_ERR(coprin_nh_batch_sync_register2(ctx->rib[afi].rib_connp, ctx->proto[afi].tableid, helper_temp_addr("2.2.2.2"),
                                            32, rib_nh_reg_nh_recurse | rib_nh_reg_nh_notify_reregister,
                                            &return_next_hop),
             "Should have registered properly for NH");
    helper_path_args del[] = {{.nexthop = "4.4.4.4", .path_metric = 5, .is_delete = 1}, HELPER_PATH_END};
    helper_add_route(.prefix = "2.2.2.2", .paths = del);
    ZCHK(helper_route_send(), "RIB did not accept route with nexthop and load metric");
    ZCHK(helper_get_route(&route, .prefix = "2.2.2.2"), "Could not get Route");
    ZCHK_EQ(route->source, ctx->proto[afi].protoid, "Expect ISIS to be primary protocol again");
    /* The demoted BGP route goes first, then the two ISIS routes in one batch, so that the test
       leaves none of its routes behind. */
    helper_add_route(.proto_array = ctx->proto_bgp, .prefix = "2.2.2.2", .no_paths = TRUE, .flush_paths = TRUE);
    ZCHK(helper_route_send(), "Helper did not accept route delete");
    helper_add_route(.prefix = "2.2.2.2", .no_paths = TRUE, .flush_paths = TRUE);
    helper_add_route(.prefix = "1.1.1.1", .no_paths = TRUE, .flush_paths = TRUE);
    ZCHK(helper_route_send(), "Helper did not accept route delete");
}

/* One retry loop over a shared-path or path-list show: every line must be
 * found. The capture is freed on every iteration, failed ones too. */
static void sp_show_loop(bool lists, helper_show_args a, const char *const *lines)
{
    /* lists selects the path-list show instead of the path show. The arguments are passed as a
       structure through the base functions, since they come from the caller and are not written
       out at the call. */
    CT_TRY(250, 10)
    {
        helper_show_output capture = {0};
        if (lists)
            helper_show_rib_shared_pathlists_base(CT_PLACE, &capture, a);
        else
            helper_show_rib_shared_paths_base(CT_PLACE, &capture, a);
        /* If the show command itself has logged an error, the lines are not searched for, so the
           log names the command as the reason and not a missing line. */
        if (!zeltf_error_logged() && !helper_are_in_show_command(&capture, lines))
            zeltf_log_error(lists ? "Failed: helper_are_in_show_command(&list, lines). "
                                  : "Failed: helper_are_in_show_command(&shared, lines). ");
        helper_show_output_free(&capture);
    }
}

/* Makes the static loop available outside this source through a structure. The initialiser is
   positional, so it depends on the order of the members in the declaration. */
const coprin_test_path_features_parts_t coprin_test_path_features_parts = {sp_show_loop};

/* The expected lines are patterns: the brackets around the metric are escaped to be taken
   literally, while "Path List: [0-9]" further down uses them as a character class. The 4::4 path
   belongs to table 0xe0800000 and is listed first, although it is sent last. */
#define SP_PATH_1_3 " Path 1/3: \\[0\\] via 4::4, from 5::5, Unknown, Table Id: 0xe0800000"
#define SP_PATH_2_3 " Path 2/3: \\[0\\] via 2.2.2.2, from 5.5.5.5, Unknown, Table Id: 0xe0000000"
#define SP_PATH_3_3 " Path 3/3: \\[0\\] via 3.3.3.3, from 0.0.0.0, Unknown, Table Id: 0xe0000000"
/* Expands to six strings separated by commas, so it can be placed between the entries of a line
   array. It stands once after each path line in the detailed show. */
#define SP_DETAIL                                                                                              \
    "      Label: None", "      Tunnel ID: None", "      Binding Label: None", "      Extended communities count: 0", \
        "      Path flags: 0x0 ()", "      Private flags: 0x0 ()"

/* Three routes with two different path sets give two shared path lists. The five loops look at the
   shared paths, with and without a filter, and then at the lists, in full, filtered by prefix, and
   in detail. */
static void test_shared_path_and_shared_pathlist_show_commands(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    helper_path_args one[] = {{.nexthop = "2.2.2.2", .ifhandle = 1, .source = "5.5.5.5", .source_afi = COPRIN_IPV4},
                              HELPER_PATH_END};
    helper_path_args three[] = {{.nexthop = "2.2.2.2", .ifhandle = 1, .source = "5.5.5.5", .source_afi = COPRIN_IPV4},
                                {.nexthop = "3.3.3.3", .ifhandle = 1},
                                {.table_id = 0xe0800000, .nexthop = "4::4", .ifhandle = 1, .v6_over_v4 = 1,
                                 .source = "5::5", .source_afi = COPRIN_IPV6},
                                HELPER_PATH_END};
    helper_add_route(.prefix = "7.7.7.7", .paths = one);
    helper_add_route(.prefix = "8.8.8.8", .paths = three);
    helper_add_route(.prefix = "9.9.9.9", .paths = three);
    ZCHK(helper_route_send(), "RIB did not accept route with nexthop and grouping ID");
    static const char *const loop1[] = {"  Nexthop: 4::4", "  Infosource: 5::5", "  Nexthop: 2.2.2.2",
                                        "  Infosource: 5.5.5.5", "  Nexthop: 2.2.2.2", "  Nexthop: 3.3.3.3", NULL};
    sp_show_loop(false, (helper_show_args){.afi = 1}, loop1);
    static const char *const loop2[] = {"Path Shared DB dump:", "Path: [0-9]", "  Table id: 0xe0000000",
                                        "  Interface: Unknown", "  Nexthop: 2.2.2.2", "  Path Metric: 0",
                                        "  Recursion length: 0", "  Load metric: 0", "  OSPF area id: 0",
                                        "  Infosource: 5.5.5.5", "  NHID: 0x0", "    Number of pathlist references: 2",
                                        NULL};
    sp_show_loop(false, (helper_show_args){.afi = 1, .filter = "2.2.2.2"}, loop2);
    static const char *const loop3[] = {"Path List Shared DB dump:", "Path List: [0-9]", " Number of proute references: 1",
                                        " Number of paths: 1",
                                        " Path 1/1: \\[0\\] via 2.2.2.2, from 5.5.5.5, Unknown, Table Id: 0xe0000000",
                                        "Path List: [0-9]", " Number of proute references: 2", " Number of paths: 3",
                                        SP_PATH_1_3, SP_PATH_2_3, SP_PATH_3_3, NULL};
    sp_show_loop(true, (helper_show_args){.afi = 1}, loop3);
    static const char *const loop4[] = {"Path List Shared DB dump:", "Path List: 0", " Number of proute references: 2",
                                        " Number of paths: 3", SP_PATH_1_3, SP_PATH_2_3, SP_PATH_3_3, NULL};
    sp_show_loop(true, (helper_show_args){.afi = 1, .filter = "8.8.8.8/32"}, loop4);
    static const char *const loop5[] = {"Path List Shared DB dump:", "Path List: 0", " Number of proute references: 2",
                                        " Number of paths: 3", SP_PATH_1_3, SP_DETAIL, SP_PATH_2_3, SP_DETAIL,
                                        SP_PATH_3_3, SP_DETAIL, NULL};
    sp_show_loop(true, (helper_show_args){.afi = 1, .filter = "8.8.8.8/32", .detail = true}, loop5);
}

/* Uses an IPv6 prefix that ends in IPv4 notation, to check that the filter accepts it and finds
   the route. The path has a value in many fields so that the detailed output has something to show
   for them. */
static void test_shared_path_with_prefix_filter_in_v6(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    helper_path_args paths[] = {{.nexthop = "2::2", .ifhandle = 1, .grouping_id = 10, .recursion_len = 64,
                                 .path_metric = 50, .load_metric = 100},
                                HELPER_PATH_END};
    helper_add_route(.afi = COPRIN_IPV6, .prefix = "::ffff:1.2.3.4", .prefix_len = 128, .paths = paths);
    ZCHK(helper_route_send_v6(), "RIB did not accept route with nexthop and grouping ID");
    /* The path line repeats what was sent: [50] is the path metric, /64 the recursion length and
       100 the load metric. No source was given, which appears as "::". The next-hop id is left
       open by the pattern, as it is assigned at run time. */
    static const char *const lines[] = {
        "Path List Shared DB dump:", "Path List: 0", " Number of proute references: 1", " Number of paths: 1",
        " Path 1/1: \\[50\\] via 2::2, from ::, Unknown, Table Id: 0xe0800000, recursion-via-/64, Wt is 100",
        "      Label: None", "      Tunnel ID: None", "      Binding Label: None", "      Extended communities count: 0",
        "      NHID: 0x.* (Ref: 1)", "      Path Grouping ID: 10", "      Path flags: 0x0 ()", "      Private flags: 0x0 ()",
        NULL};
    sp_show_loop(true, (helper_show_args){.afi = 2, .filter = "::ffff:1.2.3.4/128", .detail = true}, lines);
}
/* Installs IPv6 routes in bulk following a small table of route and path counts, with many
   attributes set on the paths, and reads back one route of each row that has routes. */
static void test_ecmp_scale_profile(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    /* Eight communities, each its eight bytes in order. */
    static const uint8_t comm_bytes[8][8] = {
        {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}, {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28},
        {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38}, {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48},
        {0x51, 0x52, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38}, {0x61, 0x62, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48},
        {0x71, 0x72, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38}, {0x81, 0x82, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48}};
    /* The remaining members are zero because of the partial initialiser, and the packing below
       depends on that, since it shifts into the existing value. */
    helper_ecomms ecomms = {.count = 8};
    /* The first byte ends up as the most significant one, so the first community becomes
       0x1112131415161718 on machines of either byte order. */
    for (int i = 0; i < 8; i++)
        for (int b = 0; b < 8; b++)
            ecomms.values[i] = ecomms.values[i] << 8 | comm_bytes[i][b];
    /* A row with 0 routes does nothing. The other two give 64 routes with 16 paths, 1024 in total,
       and 28 routes with 2 paths, 56 in total. */
    static const struct {
        uint32_t routes, paths_per_route;
    } profile[] = {{0, 1024}, {0, 512}, {0, 256}, {0, 128}, {0, 64}, {64, 16}, {28, 2}};
    const uint32_t afi = COPRIN_IPV6;
    char prefix_str[64], nh[64], first[64];
    for (size_t r = 0; r < sizeof(profile) / sizeof(profile[0]); r++) {
        for (uint32_t j = 0; j < profile[r].routes; j++) {
            ZCHK(helper_add_route(.prefix = rib_test_next_nexthop_str(prefix_str, afi), .no_paths = TRUE, .afi = afi),
                 "");
            /* Keeps the first prefix of the row for the lookup below, as prefix_str is overwritten
               with the next route. */
            if (j == 0)
                snprintf(first, sizeof(first), "%s", prefix_str);
            /* Restarts the generator that supplies the next hops, so the routes of a row get the
               same ones. The prefixes come from the other generator and keep moving on. Without
               the reset the routes would not have their paths in common. */
            rib_test_reset_prefix_buf();
            for (uint32_t k = 0; k < profile[r].paths_per_route; k++) {
                rib_test_next_prefix_str(nh, afi);
                /* The grouping id changes after ten paths: indexes 0 to 9 have group 0 and 10 to
                   15 have group 1. The path id is the index itself, so the first path has 0. */
                helper_path_args bgp_paths[] = {{.table_id = 0xe0000000, .nexthop = nh, .ifhandle = 0x4090,
                                                 .grouping_id = k / 10, .recursion_len = 10, .path_metric = 20,
                                                 .path_id = (uint16_t)k, .path_flags = 36, .load_metric = 12,
                                                 .source = nh, .source_afi = COPRIN_IPV6, .ecomms = &ecomms},
                                                HELPER_PATH_END};
                ZCHK(helper_add_path(bgp_paths), "Failed to add path, index %u", k);
            }
            ZCHK(helper_route_send(.afi = afi), "Failed to add route with %u ECMP, index %u",
                 profile[r].paths_per_route, j);
        }
        /* No route was created in such a row, so the first prefix has not been written for it and
           there is nothing to look up. */
        if (!profile[r].routes)
            continue;
        /* Accepted is not enough: the RIB holds every path of the row's routes. */
        coprin_route2 *route = NULL;
        ZCHK(helper_get_route(&route, .prefix = first, .afi = afi), "No route %s of the %u-path row", first,
             profile[r].paths_per_route);
        ZCHK_EQ(profile[r].paths_per_route, route->path_count, "Unexpected path count of %s", first);
    }
}
static void test_quarantine_loop_path_with_group_id_route_add(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    coprin_route2 *route = NULL;
    helper_path_args paths[] = {{.nexthop = "1.2.3.4", .grouping_id = 100}, HELPER_PATH_END};
    char prefix[64];
    for (int i = 0; i < 10; i++) {
        helper_add_route(.prefix = rib_test_next_nexthop_str(prefix, COPRIN_IPV4), .prefix_len = 32, .paths = paths);
        ZCHK(helper_route_send(), "RIB did not accept route");
    }
    helper_add_route(.prefix = "1.2.3.4", .paths = paths);
    ZCHK(helper_route_send(), "RIB did not accept route");
    ZCHK(helper_get_route(&route, .prefix = "1.2.3.4", .expect_failed_lookup = TRUE), "Should not get Route");
    ZCHK(NULL == route, "Unexpected route");
}

/* Route 1 of the looping cases: 2::2/128 (or 3::3) over 10::10 (or 2::2);
 * the condition names the prefix and next hop as the cases write them. */
#define ADD_ROUTE1(prefix_, nh_)                                                                               \
    do {                                                                                                       \
        ZCHK(helper_add_route(.prefix = prefix_, .prefix_len = 128, .afi = COPRIN_IPV6,                        \
                              .paths = helper_paths({.nexthop=nh_, .recursion_len = 32, .grouping_id = 0x64})), \
             "helper add route1");                                                                             \
        ZCHK(helper_route_send(.afi = COPRIN_IPV6), "RIB did not accept route1");                              \
    } while (0)

/* A route expected in the backup table, its one path result in the caller's
 * path_result; the condition reads as the cases write it. */
#define SEND_BACKUP_CHK(afi_, afi_text_)                                                                   \
    coprin_test_check_true(1,                                                                                  \
                           helper_route_send(.afi = (afi_), .expected_send_result = BATCH_SOME_BACKUP,         \
                                             .expected_route_result = BATCH_ROUTE_SOME_BACKUP,                 \
                                             .expected_path_results = path_result),                            \
                           "helper_route_send(" afi_text_ ".expected_send_result=BATCH_SOME_BACKUP, "           \
                           ".expected_route_result=BATCH_ROUTE_SOME_BACKUP, .expected_path_result=path_result)", \
                           CT_PLACE, "RIB did not accept backup route")

/* The loop appears through a withdrawal and not through an add. 2::0/64 goes via 2::2, which is
   first reached by its own /128 route. Once that is withdrawn, the longest match for 2::2 is
   2::0/64 itself. Adding the /128 again takes the loop away. */
static void test_quarantine_loop_path_with_group_id_route_add_v2(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    static const int path_result[] = {1, HELPER_RESULTS_END};
    ADD_ROUTE1("2::2", "10::10");
    helper_path_args route2[] = {{.nexthop = "2::2", .grouping_id = 100, .recursion_len = 32},
                                 {.nexthop = "3::3", .grouping_id = 100, .recursion_len = 128}, HELPER_PATH_END};
    helper_add_route(.prefix = "2::0", .prefix_len = 64, .afi = COPRIN_IPV6, .paths = route2);
    ZCHK(helper_route_send(.afi = COPRIN_IPV6), "RIB did not accept route2");
    printf("installed 2::2/64 ->10::10 non-looping route\n");
    helper_path_args bgp[] = {{.nexthop = "15::10", .grouping_id = 100, .recursion_len = 32}, HELPER_PATH_END};
    /* A BGP route for the same /64 with distance 200 stays behind the ISIS one as a backup, so
       there is an alternative in the table while the active route is looping. */
    helper_add_route(.proto_array = ctx->proto_bgp, .prefix = "2::0", .prefix_len = 64, .afi = COPRIN_IPV6,
                     .distance = 200, .paths = bgp);
    SEND_BACKUP_CHK(COPRIN_IPV6, ".afi = COPRIN_IPV6, ");
    /* This is the step that creates the loop. The send must succeed even though the change takes a
       path of another route out of use. */
    helper_add_route(.prefix = "2::2", .prefix_len = 128, .afi = COPRIN_IPV6, .no_paths = TRUE, .flush_paths = TRUE);
    ZCHK(helper_route_send(.afi = COPRIN_IPV6), "RIB did not accept route1 withdraw");
    printf("deleted 2::2/128 ->10::10 non-looping route\n");
    ADD_ROUTE1("2::2", "10::10");
    /* The remaining routes are removed in one batch, the /128 together with the two /64 routes
       that were resolved through it. */
    helper_add_route(.prefix = "2::2", .prefix_len = 128, .afi = COPRIN_IPV6, .no_paths = TRUE, .flush_paths = TRUE);
    helper_add_route(.proto_array = ctx->proto_bgp, .prefix = "2::0", .prefix_len = 64, .afi = COPRIN_IPV6,
                     .no_paths = TRUE, .flush_paths = TRUE);
    helper_add_route(.prefix = "2::0", .prefix_len = 64, .afi = COPRIN_IPV6, .no_paths = TRUE, .flush_paths = TRUE);
    ZCHK(helper_route_send(.afi = COPRIN_IPV6), "RIB did not accept final route deletes");
    printf("Re-added route1, causing quarantine loop to go away\n");
}

/* The variant in which the looping route is the demoted one. BGP holds the /89 via 2::2 with
   distance 200, ISIS takes the prefix with distance 100, and then the /128 under the BGP path is
   withdrawn and added again. */
static void test_quarantine_loop_path_with_group_id_route_add_v3(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    ADD_ROUTE1("2::2", "10::10");
    helper_path_args route2[] = {{.nexthop = "2::2", .grouping_id = 100, .recursion_len = 32},
                                 {.nexthop = "3::3", .grouping_id = 100, .recursion_len = 128}, HELPER_PATH_END};
    helper_add_route(.proto_array = ctx->proto_bgp, .prefix = "2::0", .prefix_len = 89, .afi = COPRIN_IPV6,
                     .distance = 200, .paths = route2);
    ZCHK(helper_route_send(.afi = COPRIN_IPV6), "RIB did not accept route2");
    printf("installed 2::2/64 ->10::10 non-looping route\n");
    helper_path_args isis[] = {{.nexthop = "18::10", .grouping_id = 100, .recursion_len = 32}, HELPER_PATH_END};
    /* ISIS has the lower distance and becomes active, so a normal success is expected, unlike in
       the previous test where the second route arrived as a backup. */
    helper_add_route(.proto_array = ctx->proto, .prefix = "2::0", .prefix_len = 89, .afi = COPRIN_IPV6, .distance = 100,
                     .paths = isis);
    ZCHK(helper_route_send(.afi = COPRIN_IPV6), "RIB did not accept backup route");
    helper_add_route(.prefix = "2::2", .prefix_len = 128, .afi = COPRIN_IPV6, .no_paths = TRUE, .flush_paths = TRUE);
    ZCHK(helper_route_send(.afi = COPRIN_IPV6), "RIB did not accept route1 withdraw");
    printf("deleted 2::2/128 ->10::10 non-looping route\n");
    ADD_ROUTE1("2::2", "10::10");
    printf("Re-added route1, causing quarantine loop to go away\n");
}

/* Here the BGP route contains a loop from the start: 2::2 lies inside its own prefix, and 3::3
   leads to 2::2. The third next hop, 4::4, is not part of it. ISIS covers the route for a while
   and is then removed. */
static void test_quarantine_loop_path_with_group_id_route_add_v4(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    ADD_ROUTE1("3::3", "2::2");
    helper_path_args route2[] = {{.nexthop = "2::2", .grouping_id = 100, .recursion_len = 32},
                                 {.nexthop = "3::3", .grouping_id = 100, .recursion_len = 128},
                                 {.nexthop = "4::4", .grouping_id = 100, .recursion_len = 128}, HELPER_PATH_END};
    helper_add_route(.proto_array = ctx->proto_bgp, .prefix = "2::0", .prefix_len = 64, .afi = COPRIN_IPV6,
                     .distance = 200, .paths = route2);
    ZCHK(helper_route_send(.afi = COPRIN_IPV6), "RIB did not accept route2");
    printf("installed route2 (2::0/64) ->resolving over route1 (loop on one path)\n");
    helper_path_args isis[] = {{.nexthop = "15::10", .grouping_id = 100, .recursion_len = 32}, HELPER_PATH_END};
    helper_add_route(.prefix = "2::0", .prefix_len = 64, .afi = COPRIN_IPV6, .distance = 100, .paths = isis);
    ZCHK(helper_route_send(.afi = COPRIN_IPV6), "RIB did not accept backup route");
    /* Flushing the ISIS route brings the BGP route back into use together with its looping paths,
       so the RIB has to deal with the loop during a promotion and not during an add. */
    helper_add_route(.prefix = "2::0", .prefix_len = 64, .afi = COPRIN_IPV6, .no_paths = TRUE, .flush_paths = TRUE);
    ZCHK(helper_route_send(.afi = COPRIN_IPV6), "RIB did not accept route1 withdraw");
    printf("deleted 2::0/128 primary route, exposing the backup that contains loop\n");
    helper_add_route(.prefix = "3::3", .prefix_len = 128, .afi = COPRIN_IPV6, .no_paths = TRUE, .flush_paths = TRUE);
    helper_add_route(.prefix = "2::0", .prefix_len = 64, .afi = COPRIN_IPV6, .no_paths = TRUE, .flush_paths = TRUE);
    ZCHK(helper_route_send(.afi = COPRIN_IPV6), "RIB did not accept final route deletes");
}

/* The shortest form of the loop: both next hops lie inside the prefix of the route, so it has no
   path that leads outside it. Adding and deleting it must both be accepted. */
static void test_quarantine_loop_path_with_group_id_route_add_v5(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    helper_path_args route2[] = {{.nexthop = "2::2", .grouping_id = 100, .recursion_len = 32},
                                 {.nexthop = "2::3", .grouping_id = 100, .recursion_len = 32}, HELPER_PATH_END};
    helper_add_route(.proto_array = ctx->proto_bgp, .prefix = "2::0", .prefix_len = 64, .afi = COPRIN_IPV6,
                     .paths = route2);
    ZCHK(helper_route_send(.afi = COPRIN_IPV6), "RIB did not accept route2");
    printf("installed route2 (2::0/64) ->resolving over itself\n");
    helper_add_route(.proto_array = ctx->proto_bgp, .prefix = "2::0", .prefix_len = 64, .afi = COPRIN_IPV6,
                     .no_paths = TRUE, .flush_paths = TRUE);
    ZCHK(helper_route_send(.afi = COPRIN_IPV6), "RIB did not accept final route deletes");
}

/* The backup-route show of 1.1.1.1 must hold the text; only logged. */
static void backup_show_has(const char *text, const char *failure)
{
    /* The text is searched for once, without a retry loop. The capture is freed after the search,
       which is possible because a miss is logged and does not end the test. */
    helper_show_output rib_route_backup = {0};
    helper_show_rib_backup(&rib_route_backup, .afi = COPRIN_IPV4, .prefix = "1.1.1.1/32");
    if (!helper_is_in_show_command(&rib_route_backup, text))
        zeltf_log_error("%s", failure);
    helper_show_output_free(&rib_route_backup);
}

static void test_backup_route_should_not_be_quarantined(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    static const int path_result[] = {1, HELPER_RESULTS_END};
    coprin_route2 *route = NULL;
    helper_path_args looping[] = {{.nexthop = "1.2.3.4"}, HELPER_PATH_END};
    helper_path_args plain[] = {{.nexthop = "4.3.2.1"}, HELPER_PATH_END};
    helper_add_route(.prefix = "1.1.1.1", .paths = plain);
    ZCHK(helper_route_send(), "RIB did not accept route");
    helper_add_route(.proto_array = ctx->proto_bgp, .prefix = "1.1.1.1", .distance = 200, .paths = looping);
    SEND_BACKUP_CHK(COPRIN_IPV4, "");
    /* The path set is the same as that of the backup, but here the next hop is the prefix itself,
       so this route loops and its lookup has to fail. */
    helper_add_route(.prefix = "1.2.3.4", .paths = looping);
    ZCHK(helper_route_send(), "RIB did not accept route");
    ZCHK(helper_get_route(&route, .prefix = "1.2.3.4", .expect_failed_lookup = TRUE), "Should not get Route");
    ZCHK(NULL == route, "Unexpected route");
    /* The two spaces in the text belong to the layout of the show output and are needed for the
       match. */
    backup_show_has("Backup  B",
                    "Failed: helper_is_in_show_command(&rib_route_backup, \"Backup  B\"). Backup BGP route should not be quarantined");
}

/* ISIS and BGP send the same path with binding label 12345, and the BGP route becomes the backup.
   The label is looked for in the show of the backup routes, so it must be printed there too and
   not just for the active route. */
static void test_backup_route_should_show_binding_label(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    static const int path_result[] = {1, HELPER_RESULTS_END};
    helper_path_args paths[] = {{.nexthop = "2.2.2.2", .binding_label = 12345}, HELPER_PATH_END};
    helper_add_route(.prefix = "1.1.1.1", .paths = paths);
    ZCHK(helper_route_send(), "RIB did not accept route");
    helper_add_route(.proto_array = ctx->proto_bgp, .prefix = "1.1.1.1", .distance = 200, .paths = paths);
    SEND_BACKUP_CHK(COPRIN_IPV4, "");
    backup_show_has("12345",
                    "Failed: helper_is_in_show_command(&rib_route_backup, \"12345\"). Backup route should show binding label");
}
/* The segment-list id of a path of the route record, or {0, 0}. */
static void edm_sl_id(const coprin4_edm_path_t *p, uint32_t *has, uint32_t *type, uint32_t *id)
{
    *has = p ? p->HasSegmentListIDInfo : 0;
    *type = p ? p->SegmentListIDInfo.Type : 0;
    *id = p ? p->SegmentListIDInfo.SL_ID : 0;
}

/* Follows the segment-list ids of two paths through every place where they can be seen: the
   operational record, the route show, the VPN show, the route lookup, the FIB show and, if there
   is one, the standby. */
static void test_sl_id_info_can_be_added_to_path_and_displayed_in_show(void)
{
    rib_path_features_test_ctx *ctx = zeltf_get_cookie();
    /* Type 1 is shown as SRv6 and type 2 as MPLS. The value 0x200 appears in the shows in
       hexadecimal and is 512 in the comparisons. */
    rib_sl_id_info sl_id_srv6 = {1, 0x200}, sl_id_mpls = {2, 9};
    static const char *const sids[] = {"fccc:ccc1:0001:E000::", NULL};
    helper_path_args paths[] = {
        {.nexthop = "2.2.2.2", .sl_id_info = &sl_id_srv6, .sid_list = sids, .sid_list_fmt = 2},
        {.nexthop = "3.3.3.3", .sl_id_info = &sl_id_mpls},
        HELPER_PATH_END,
    };
    ZCHK(helper_add_route(.paths = paths), "");
    ZCHK(helper_route_send(), "");
    coprin4_edm_route_t edm_route;
    memset(&edm_route, 0, sizeof(edm_route));
    if (!helper_get_ipv4_route_bag(&edm_route, &ctx->oper))
        zeltf_log_error("Failed: helper_get_ipv4_route_bag(&edm_route, &ctx->oper). ");
    /* Copied out so that the record is freed before a hard check ends the case. */
    const uint32_t num_paths = edm_route.PathsCount;
    /* These pointers lead into the record and may not be used once it is freed. That is why
       edm_sl_id copies the three values of each path first; it also accepts NULL, so a missing
       path gives zeros and fails the checks below. */
    const coprin4_edm_path_t *edm_path0 = edm_route.RoutePath, *edm_path1 = edm_path0 ? edm_path0->next : NULL;
    uint32_t has0, type0, id0, has1, type1, id1;
    edm_sl_id(edm_path0, &has0, &type0, &id0);
    edm_sl_id(edm_path1, &has1, &type1, &id1);
    helper_free_ipv4_route_bag(&edm_route);
    coprin_test_check_eq_u(1, 2, num_paths, "2, edm_route.num_paths", CT_PLACE, "");
    coprin_test_check_true(1, has0, "edm_path0->has_sl_id_info", CT_PLACE, "");
    coprin_test_check_true(1, has1, "edm_path1->has_sl_id_info", CT_PLACE, "");
    coprin_test_check_eq_u(1, sl_id_srv6.sl_id_type, type0, "sl_id_srv6.sl_id_type, edm_path0->sl_id_info.type", CT_PLACE, "");
    coprin_test_check_eq_u(1, sl_id_srv6.sl_id, id0, "sl_id_srv6.sl_id, edm_path0->sl_id_info.sl_id", CT_PLACE, "");
    coprin_test_check_eq_u(1, sl_id_mpls.sl_id_type, type1, "sl_id_mpls.sl_id_type, edm_path1->sl_id_info.type", CT_PLACE, "");
    coprin_test_check_eq_u(1, sl_id_mpls.sl_id, id1, "sl_id_mpls.sl_id, edm_path1->sl_id_info.sl_id", CT_PLACE, "");

    helper_show_output rib_route = {0}, rib_vpn = {0};
    helper_show_rib_route(&rib_route, .afi = COPRIN_IPV4, .prefix = "1.1.1.1/32", .detail = true, .internal = true);
    /* Both searches are made before the capture is freed and the checks come afterwards, for the
       same reason as with the record above. */
    bool path0 = helper_is_in_show_command(&rib_route, "SL ID Info: Type: SRv6, Value: 0x200");
    bool path1 = helper_is_in_show_command(&rib_route, "SL ID Info: Type: MPLS, Value: 0x9");
    helper_show_output_free(&rib_route);
    coprin_test_check_true(1, path0, "helper_is_in_show_command(&rib_route, \"SL ID Info: Type: SRv6, Value: 0x200\")",
                           CT_PLACE, "Unexpected Output path 0");
    coprin_test_check_true(1, path1, "helper_is_in_show_command(&rib_route, \"SL ID Info: Type: MPLS, Value: 0x9\")",
                           CT_PLACE, "Unexpected Output path 1");
    /* The strings contain the spacing of the columns, so a change of column width in the show
       would have to be repeated here. The reference count is 1 in both data lines because one path
       uses each id. */
    static const struct {
        const char *name, *line, *message;
    } vpn_lines[] = {
        {"expect_head", "Type             Value           Ref count", "Could not find Header in output"},
        {"expect_sep", "------------     ------------    ------------", "Could not find Seperator in output"},
        {"expect_data0", "SRv6             0x200           1", "Could not find Data Path0 in output"},
        {"expect_data1", "MPLS             0x9             1", "Could not find Data Path1 in output"},
    };
    helper_show_rib_vpn(&rib_vpn, .afi = COPRIN_IPV4);
    /* Holds the index of the first line not found, or -1. The loop ends at the first miss, so the
       report names the earliest line that is absent, and the capture can be freed before the
       check. */
    int missing = -1;
    for (int i = 0; i < 4 && missing < 0; i++)
        if (!helper_is_in_show_command(&rib_vpn, vpn_lines[i].line))
            missing = i;
    helper_show_output_free(&rib_vpn);
    if (missing >= 0) {
        char cond[96];
        snprintf(cond, sizeof(cond), "helper_is_in_show_command(&rib_vpn, %s)", vpn_lines[missing].name);
        coprin_test_check_true(1, 0, cond, CT_PLACE, "%s", vpn_lines[missing].message);
    }

    coprin_route2 *route = NULL;
    ZCHK(helper_get_route(&route , .flags = LOOKUP_PACK_VPN_ATTR), "");
    ZCHK_EQ(2, route->path_count, "Unexpected Path count");
    coprin_test_check_eq_u(1, sl_id_srv6.sl_id_type, nh_at(route, 0)->sl_id_type, "sl_id_srv6.sl_id_type, route->next_hops[0].sl_id_info.sl_id_type", CT_PLACE, "");
    coprin_test_check_eq_u(1, sl_id_srv6.sl_id, nh_at(route, 0)->sl_id, "sl_id_srv6.sl_id, route->next_hops[0].sl_id_info.sl_id", CT_PLACE, "");
    coprin_test_check_eq_u(1, sl_id_mpls.sl_id_type, nh_at(route, 1)->sl_id_type, "sl_id_mpls.sl_id_type, route->next_hops[1].sl_id_info.sl_id_type", CT_PLACE, "");
    coprin_test_check_eq_u(1, sl_id_mpls.sl_id, nh_at(route, 1)->sl_id, "sl_id_mpls.sl_id, route->next_hops[1].sl_id_info.sl_id", CT_PLACE, "");

    /* The FIB gets the route after the RIB has accepted it, hence the retries. The SID was sent as
       fccc:ccc1:0001:E000:: and is expected in short lower-case form. */
    CT_TRY(250, 10)
    {
        helper_show_output fib_route = {0};
        helper_show_fib_route(&fib_route, .afi = COPRIN_IPV4, .prefix = "1.1.1.1/32", .detail = true, .internal = true);
        if (!helper_is_in_show_command(&fib_route, "fmt:f3216, sl-id:0x200, stk:{fccc:ccc1:1:e000::}"))
            zeltf_log_error("Failed: helper_is_in_show_command(&fib_route, \"fmt:f3216, sl-id:0x200, "
                            "stk:{fccc:ccc1:1:e000::}\"). SL_ID 0x200 for srv6 SID list not passed");
        helper_show_output_free(&fib_route);
    }
    if (coprin_test_zeltf_standby_present()) {
        CT_TRY(250, 10)
        {
            coprin_route2 *sb = NULL;
            if (!helper_get_route(&sb, .flags = LOOKUP_PACK_VPN_ATTR, .rib_array = ctx->standby_rib))
                zeltf_log_error("Failed: helper_get_route(&route, .flags = LOOKUP_PACK_VPN_ATTR, .rib_array = "
                                "ctx->standby_rib). Unable to get route from standby");
            if (sb && sb->path_count != 2)
                zeltf_log_error("Expected: %u, Got: %u. Unexpected Path count standby. Tried to program 2", 2,
                                sb->path_count);
            /* nh_at is a hard check and would end the test on a missing path. Comparing only when
               nothing has been logged in this pass makes sure that the route is there with two
               paths. */
            if (sb && !zeltf_error_logged()) {
                const uint32_t want[4] = {sl_id_srv6.sl_id_type, sl_id_srv6.sl_id, sl_id_mpls.sl_id_type, sl_id_mpls.sl_id};
                const uint32_t got[4] = {nh_at(sb, 0)->sl_id_type, nh_at(sb, 0)->sl_id, nh_at(sb, 1)->sl_id_type,
                                         nh_at(sb, 1)->sl_id};
                for (int i = 0; i < 4; i++)
                    if (want[i] != got[i])
                        zeltf_log_error("Expected: %u, Got: %u. ", want[i], got[i]);
            }
        }
    }
    helper_add_route(.no_paths = TRUE, .flush_paths = TRUE);
    ZCHK(helper_route_send(), "Helper did not accept route delete");
}

/* Lists the tests with the name under which they are reported. A new test needs an entry here to
   be run. The two long add-and-delete tests and the ECMP scale test have a further 1 in the fifth
   position of the last member, and an empty entry ends the table. */
static const zeltf_test_entry_t path_features_tests[] = {
    {"test_v6ov4_with_label_stack_add_active_succeeds", test_v6ov4_with_label_stack_add_active_succeeds, {1}},
    {"test_client_find_protoId_api_error", test_client_find_protoId_api_error, {1}},
    {"test_lib_common_ribresulttype_to_string_work", test_lib_common_ribresulttype_to_string_work, {1}},
    {"test_client_lib_batch_returns_to_string_work", test_client_lib_batch_returns_to_string_work, {1}},
    {"test_can_set_recursive_len_on_path", test_can_set_recursive_len_on_path, {1}},
    {"test_recursive_len_on_coprin6_sets_hostlen_flag", test_recursive_len_on_coprin6_sets_hostlen_flag, {1}},
    {"test_recursive_len_defaults_to_0", test_recursive_len_defaults_to_0, {1}},
    {"test_path_backup_bitmap_first_bit_can_be_set", test_path_backup_bitmap_first_bit_can_be_set, {1}},
    {"test_path_backup_bitmap_last_bit_can_be_set", test_path_backup_bitmap_last_bit_can_be_set, {1}},
    {"test_path_backup_bitmap_multi_bits_can_be_set", test_path_backup_bitmap_multi_bits_can_be_set, {1}},
    {"test_path_backup_bitmap_find_first_clear", test_path_backup_bitmap_find_first_clear, {1}},
    {"test_path_backup_bitmap_can_be_deleted", test_path_backup_bitmap_can_be_deleted, {1}},
    {"test_path_backup_bitmap_first_bit_can_be_set_legacy", test_path_backup_bitmap_first_bit_can_be_set_legacy, {1}},
    {"test_path_backup_bitmap_last_bit_can_be_set_legacy", test_path_backup_bitmap_last_bit_can_be_set_legacy, {1}},
    {"test_path_backup_bitmap_multi_bits_can_be_set_legacy", test_path_backup_bitmap_multi_bits_can_be_set_legacy, {1}},
    {"test_path_backup_bitmap_can_be_deleted_legacy", test_path_backup_bitmap_can_be_deleted_legacy, {1}},
    {"test_route_metric_with_bgp_backup_skipped", test_route_metric_with_bgp_backup_skipped, {1}},
    {"test_route_metric_with_bgp_backup_update_metric_case", test_route_metric_with_bgp_backup_update_metric_case, {1}},
    {"test_route_metric_with_bgp_backup_flag_removed", test_route_metric_with_bgp_backup_flag_removed, {1}},
    {"test_route_metric_with_bgp_backup_flag_added", test_route_metric_with_bgp_backup_flag_added, {1}},
    {"test_route_metric_with_bgp_backup_best_path_deleted", test_route_metric_with_bgp_backup_best_path_deleted, {1}},
    {"test_load_metric_with_bgp_backup_only", test_load_metric_with_bgp_backup_only, {1}},
    {"test_route_metric_with_pure_backup_skipped", test_route_metric_with_pure_backup_skipped, {1}},
    {"test_route_metric_with_pure_backup_update_metric_case", test_route_metric_with_pure_backup_update_metric_case, {1}},
    {"test_metric_should_not_change_for_backup_paths_update", test_metric_should_not_change_for_backup_paths_update, {1}},
    {"test_route_bgp_via_srv6_sid_added", test_route_bgp_via_srv6_sid_added, {1}},
    {"test_route_bgp_via_srv6_sid_is_synced_to_standby", test_route_bgp_via_srv6_sid_is_synced_to_standby, {1}},
    {"test_post_processing_route_delete", test_post_processing_route_delete, {1}},
    {"test_post_processing_route_delete_v4", test_post_processing_route_delete_v4, {1}},
    {"test_shared_path_route_demote_promote_v4_resolved", test_shared_path_route_demote_promote_v4_resolved, {1}},
    {"test_shared_path_route_demote_promote_v4_unresolved", test_shared_path_route_demote_promote_v4_unresolved, {1}},
    {"test_demote_one_proute_on_shared_pathlist_1", test_demote_one_proute_on_shared_pathlist_1, {1}},
    {"test_demote_one_proute_on_shared_pathlist_2", test_demote_one_proute_on_shared_pathlist_2, {1}},
    {"test_demote_one_proute_on_shared_pathlist_3", test_demote_one_proute_on_shared_pathlist_3, {1}},
    {"test_demote_one_proute_on_shared_pathlist_4", test_demote_one_proute_on_shared_pathlist_4, {1}},
    {"test_demote_one_proute_on_shared_pathlist_5", test_demote_one_proute_on_shared_pathlist_5, {1}},
    {"test_demote_one_proute_on_shared_pathlist_6", test_demote_one_proute_on_shared_pathlist_6, {1}},
    {"test_demote_one_proute_on_shared_pathlist_7", test_demote_one_proute_on_shared_pathlist_7, {1}},
    {"test_demote_one_proute_on_shared_pathlist_8", test_demote_one_proute_on_shared_pathlist_8, {1}},
    {"test_modify_shared_path_backup_1", test_modify_shared_path_backup_1, {1}},
    {"test_modify_shared_path_backup_2", test_modify_shared_path_backup_2, {1}},
    {"test_modify_shared_path_backup_3", test_modify_shared_path_backup_3, {1}},
    {"test_modify_shared_path_backup_4", test_modify_shared_path_backup_4, {1}},
    {"test_modify_shared_path_backup_5", test_modify_shared_path_backup_5, {1}},
    {"test_modify_shared_path_backup_6", test_modify_shared_path_backup_6, {1}},
    {"test_modify_shared_path_backup_7", test_modify_shared_path_backup_7, {1}},
    {"test_modify_shared_path_backup_8", test_modify_shared_path_backup_8, {1}},
    {"test_demote_proute_then_create_delete_share", test_demote_proute_then_create_delete_share, {1}},
    {"test_backup_proute_then_create_delete_share", test_backup_proute_then_create_delete_share, {1}},
    {"test_max_paths_in_one_batch", test_max_paths_in_one_batch, {1, 0, 0, 0, 1}},
    {"test_route_scale", test_route_scale, {1, 0, 0, 0, 1}},
    {"test_sidlist_going_over_carrier_limit_error_returned", test_sidlist_going_over_carrier_limit_error_returned, {1}},
    {"test_change_primary_pathid_error_returned", test_change_primary_pathid_error_returned, {1}},
    {"test_paths_add_with_same_remote_backups", test_paths_add_with_same_remote_backups, {1}},
    {"test_paths_add_with_only_different_sid_list", test_paths_add_with_only_different_sid_list, {1}},
    {"test_path_delete_without_same_sid_list_fail", test_path_delete_without_same_sid_list_fail, {1}},
    {"test_path_delete_with_same_sid_list_success", test_path_delete_with_same_sid_list_success, {1}},
    {"test_flush_path_should_delete_paths_with_sid_lists", test_flush_path_should_delete_paths_with_sid_lists, {1}},
    {"test_can_quarantine_loop_path_with_sid_list", test_can_quarantine_loop_path_with_sid_list, {1}},
    {"test_can_unquarantine_loop_path_with_sid_list", test_can_unquarantine_loop_path_with_sid_list, {1}},
    {"test_backup_path_delete_with_same_sid_list_success", test_backup_path_delete_with_same_sid_list_success, {1}},
    {"test_backup_path_update_sid_list", test_backup_path_update_sid_list, {1}},
    {"test_path_update_with_sid_list", test_path_update_with_sid_list, {1}},
    {"test_route_lookup_recurse_flag_has_load_metric", test_route_lookup_recurse_flag_has_load_metric, {1}},
    {"test_bgp_route_has_entropy_label_flag_set_and_sync_to_standby", test_bgp_route_has_entropy_label_flag_set_and_sync_to_standby, {1}},
    {"test_protocol_route_demotion_with_extcomm_and_metric", test_protocol_route_demotion_with_extcomm_and_metric, {1}},
    {"test_protocol_route_demotion_with_extcomm_and_without_metric", test_protocol_route_demotion_with_extcomm_and_without_metric, {1}},
    {"test_v6_path_add_with_v4_infosource_fail", test_v6_path_add_with_v4_infosource_fail, {1}},
    {"test_v4_path_add_with_v6_infosource_fail", test_v4_path_add_with_v6_infosource_fail, {1}},
    {"test_v6v4_path_add_with_v6_infosource", test_v6v4_path_add_with_v6_infosource, {1}},
    {"test_v6v4_path_update_v6_infosource", test_v6v4_path_update_v6_infosource, {1}},
    {"test_v6v4_path_update_v6_infosource_to_v4", test_v6v4_path_update_v6_infosource_to_v4, {1}},
    {"test_v6v4_path_add_with_v4_infosource", test_v6v4_path_add_with_v4_infosource, {1}},
    {"test_v6v4_path_update_v4_infosource", test_v6v4_path_update_v4_infosource, {1}},
    {"test_v6v4_path_update_v4_infosource_to_v6", test_v6v4_path_update_v4_infosource_to_v6, {1}},
    {"test_backup_reset_on_primary_delete", test_backup_reset_on_primary_delete, {1}},
    {"test_backup_reset_on_backup_change", test_backup_reset_on_backup_change, {1}},
    {"test_path_grouping_id", test_path_grouping_id, {1}},
    {"test_active_to_standby_path_grouping_sync", test_active_to_standby_path_grouping_sync, {1}},
    {"test_shared_path_and_shared_pathlist_show_commands", test_shared_path_and_shared_pathlist_show_commands, {1}},
    {"test_shared_path_with_prefix_filter_in_v6", test_shared_path_with_prefix_filter_in_v6, {1}},
    {"test_max_primary_paths_in_one_batch", test_max_primary_paths_in_one_batch, {1}},
    {"test_ecmp_scale_profile", test_ecmp_scale_profile, {1, 0, 0, 0, 1}},
    {"test_quarantine_loop_path_with_group_id_route_add", test_quarantine_loop_path_with_group_id_route_add, {1}},
    {"test_quarantine_loop_path_with_group_id_route_add_v2", test_quarantine_loop_path_with_group_id_route_add_v2, {1}},
    {"test_quarantine_loop_path_with_group_id_route_add_v3", test_quarantine_loop_path_with_group_id_route_add_v3, {1}},
    {"test_quarantine_loop_path_with_group_id_route_add_v4", test_quarantine_loop_path_with_group_id_route_add_v4, {1}},
    {"test_quarantine_loop_path_with_group_id_route_add_v5", test_quarantine_loop_path_with_group_id_route_add_v5, {1}},
    {"test_backup_route_should_not_be_quarantined", test_backup_route_should_not_be_quarantined, {1}},
    {"test_backup_route_should_show_binding_label", test_backup_route_should_show_binding_label, {1}},
    {"test_sl_id_info_can_be_added_to_path_and_displayed_in_show", test_sl_id_info_can_be_added_to_path_and_displayed_in_show, {1}},
    {"test_sl_id_info_can_be_added_to_path_in_v6", test_sl_id_info_can_be_added_to_path_in_v6, {1}},
    {"test_sl_id_info_sanity_check_client_side", test_sl_id_info_sanity_check_client_side, {1}},
    {"test_can_delete_only_one_path_with_grouping_id", test_can_delete_only_one_path_with_grouping_id, {1}},
    {NULL, NULL, {0}},
};

/* The entry point of the folder: its tests are reached through this function alone, as the
   functions and the table are static. */
void rib_path_features_test_register(zeltf_folder_t *parent)
{
    /* The order is folder setup, folder teardown, test setup, test teardown. The four functions
       have the same type, so exchanging two of them compiles without complaint and would, for
       instance, look for the cookie before it has been created. */
    zeltf_folder_rec_t rec = {"rib_path_features_test", rib_path_features_test_folder_setup,
                              rib_path_features_test_folder_teardown, rib_path_features_test_setup,
                              rib_path_features_test_teardown, path_features_tests};
    zeltf_create_test_folder_extended(parent, &rec);
}
