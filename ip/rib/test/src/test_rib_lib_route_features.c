/*
 * The folder rib_lib_route_features_tests: features of single routes
 * (attribute ids, RPF neighbours, algorithms, clears, show output).
 */
#include "coprin_test_harness.h"
#include "coprin_test_not_built.h"
#include "coprin_test_oper.h"
#include "coprin_test_route.h"
#include "coprin_test_show.h"
#include "coprin_test_suites.h"

#include "coprin_fetch.h"
#include "coprin_generic_calls.h"

#include <stdio.h>
#include <string.h>

#define ATTRKEY_INVALID 0
#define BATCH_ROUTE_ATTR_UNAVAIL 5
#define IP_RTF_RPF_LIST_TO_BE_ADDED 0x40000u
#define COPRIN_PROTOCOLNAME_STATIC "static"
#define BATCH_TABLE_NOT_CREATED 3
#define BATCH_PROTOREG_TBLFWDREF 1

typedef struct route_features_cookie {
    coprin_test_zeltf_conn_ctx rib[3];
    coprin_test_zeltf_conn_ctx standby_rib[3];
    coprin_test_zeltf_protocol_ctx proto[3];
    coprin_test_zeltf_protocol_ctx proto_bgp[3];
    struct {
        uint32_t spy_got_clear_route_callback;
    } spy;
} route_features_cookie;

static const uint32_t attr_id = 0x1234, missing_attr_id = 0x1234, local_label1 = 16000, local_label2 = 16001;

static void rib_lib_route_features_tests_folder_setup(void)
{
    route_features_cookie *ctx = zeltf_create_cookie(sizeof(route_features_cookie));
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        coprin_test_zeltf_setup_connection(&ctx->rib[afi], .afi = afi);
        if (coprin_test_zeltf_standby_present())
            coprin_test_zeltf_setup_connection(&ctx->standby_rib[afi], .afi = afi, .standby = 1,
                                               .active_ctx = &ctx->rib[afi]);
    }
}

static void rib_lib_route_features_tests_folder_teardown(void)
{
    route_features_cookie *ctx = zeltf_get_cookie();
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        coprin_test_zeltf_teardown_connection(&ctx->rib[afi]);
        if (coprin_test_zeltf_standby_present())
            coprin_test_zeltf_teardown_connection(&ctx->standby_rib[afi]);
    }
    coprin_test_route_release();
    zeltf_destroy_cookie();
}

static void rib_lib_route_features_tests_setup(void)
{
    route_features_cookie *ctx = zeltf_get_cookie();
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        coprin_batch_buffer_init2(ctx->rib[afi].rib_connp, ctx->rib[afi].buff);
        coprin_test_zeltf_register_proto(&ctx->rib[afi], &ctx->proto[afi], .proto_nameid = RIB_PROTO_NAMEID_ISIS,
                                         .proto_flags = 0, .mark_update_complete = true);
        coprin_test_zeltf_register_proto(&ctx->rib[afi], &ctx->proto_bgp[afi], .proto_nameid = RIB_PROTO_NAMEID_BGP,
                                         .proto_flags = 0x481, .mark_update_complete = true);
    }
}

static void rib_lib_route_features_tests_teardown(void)
{
    route_features_cookie *ctx = zeltf_get_cookie();
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        if (!ctx->rib[afi].rib_connp)
            continue;
        coprin_test_zeltf_unregister_proto(&ctx->rib[afi], &ctx->proto[afi]);
        coprin_test_zeltf_unregister_proto(&ctx->rib[afi], &ctx->proto_bgp[afi]);
    }
    ctx->spy.spy_got_clear_route_callback = 0;
}

static const helper_path_args single_v4_path[] = {{.nexthop = "3.3.3.3", .ifhandle = 1}, HELPER_PATH_END};
static const helper_path_args three_v4_paths[] = {
    {.nexthop = "3.3.3.3", .ifhandle = 1}, {.nexthop = "4.4.4.4", .ifhandle = 2}, {.nexthop = "5.5.5.5", .ifhandle = 3},
    HELPER_PATH_END,
};

static void attribute_missing(const helper_path_args *paths, uint32_t npaths)
{
    route_features_cookie *ctx = zeltf_get_cookie();
    helper_add_route(.attribute_id = missing_attr_id, .paths = paths);
    ZCHK(helper_route_send(.expected_send_result = BATCH_SOME_ERR, .expected_route_result = BATCH_ROUTE_ATTR_UNAVAIL,
                           .expected_attribute_id = missing_attr_id),
         "RIB Should WARN attribute ID missing, and return id back");
    coprin_route2 *route = NULL;
    ZCHK(helper_get_route(&route), "Route should still be created best effort");
    ZCHK_EQ(npaths, route->path_count, "Unexpected path count");
    ZCHK_EQ(ATTRKEY_INVALID, route->attribute_id, "Missing Attribute ID should be rejected");
}

static void test_attribute_missing_error_unipath(void) { attribute_missing(single_v4_path, 1); }
static void test_attribute_missing_error_multipath(void) { attribute_missing(three_v4_paths, 3); }

static void test_attribute_id_can_be_associated_with_route(void)
{
    route_features_cookie *ctx = zeltf_get_cookie();
    ZCHK(helper_add_attribute(.id = attr_id, .proto_array = ctx->proto_bgp), "Could not add attribute to RIB batch");
    ZCHK(helper_route_send(), "RIB should accept attribute");
    helper_add_route(.proto_array = ctx->proto_bgp, .attribute_id = attr_id, .paths = three_v4_paths);
    ZCHK(helper_route_send(), "RIB Should accept route with attribute id that was populated");
    coprin_route2 *route = NULL;
    ZCHK(helper_get_route(&route), "Route should have been created");
    ZCHK_EQ(3, route->path_count, "Unexpected path count");
    ZCHK_EQ(attr_id, route->attribute_id, "Attribute ID should have been accepted");
    ZCHK(helper_del_route(), "");
    ZCHK(helper_route_send(), "RIB should accept route delete");
    ZCHK(helper_del_attribute(.id = attr_id, .proto_array = ctx->proto_bgp), "Could not delete attribute in RIB batch");
    ZCHK(helper_route_send(), "RIB should accept attribute delete");
}

static void test_attribute_is_rejected_if_protocol_did_not_register_as_producer(void)
{
    route_features_cookie *ctx = zeltf_get_cookie();
    ZCHK(helper_add_attribute(.id = attr_id), "Could not add attribute to RIB batch");
    ZCHK(helper_route_send(.expected_send_result = BATCH_SOME_ERR),
         "RIB should Reject Attribute from ISIS who did not register with flag");
}

static void test_local_label_rpf_v6_nbrs_for_v4_prefix(void)
{
    route_features_cookie *ctx = zeltf_get_cookie();
    ZCHK(helper_add_route(.local_label = local_label1, .prefix_flags = IP_RTF_RPF_LIST_TO_BE_ADDED,
                          .rpf_nbrs = helper_nbrs("5::5", "6::6"), .proto_array = ctx->proto_bgp),
         "Could not add v4 BGP Route, with local_label and v6 RPF");
    ZCHK(helper_route_send(), "Could not send v4 BGP Route create with v6 RPF");
    fprintf(stderr, "     SKIPPED/FIXME: NOTE: Local Label RPF V6 NBRS not supported in V4 RIB.  BAG definition would not work\n");
    zeltf_pass();
}

/* Retries the RPF listing of a family until it holds the entry. */
static void rpf_listing_has(uint32_t afi, bool summary, const char *entry, const char *failure)
{
    CT_TRY(250, 10)
    {
        helper_show_output rib_rpf = {0};
        helper_show_rib_rpf(&rib_rpf, .afi = afi, .summary = summary);
        if (!helper_is_in_show_command(&rib_rpf, entry))
            zeltf_log_error("%s", failure);
        helper_show_output_free(&rib_rpf);
    }
}

/* Retries the RPF summary of the IPv4 RIB until the entry is gone. */
static void rpf_summary_lacks(const char *entry, const char *failure)
{
    CT_TRY(250, 10)
    {
        helper_show_output rpf_summary = {0};
        helper_show_rib_rpf(&rpf_summary, .afi = COPRIN_IPV4, .summary = true);
        if (!helper_is_not_in_show_command(&rpf_summary, entry))
            zeltf_log_error("%s", failure);
        helper_show_output_free(&rpf_summary);
    }
}

/* The RPF summary of a family must hold the entry now. */
static void rpf_summary_has(uint32_t afi, const char *entry, const char *condition, const char *message)
{
    helper_show_output rpf_summary = {0};
    helper_show_rib_rpf(&rpf_summary, .afi = afi, .summary = true);
    bool found = helper_is_in_show_command(&rpf_summary, entry);
    helper_show_output_free(&rpf_summary);
    coprin_test_check_true(1, found, condition, CT_PLACE, "%s", message);
}

/* The rest of an IPv6 RPF case once its route is in the batch. */
static void v6_rpf_case(const char *entry, const char *summary, const char *summary_condition,
                        const char *summary_message)
{
    route_features_cookie *ctx = zeltf_get_cookie();
    ZCHK(helper_route_send_v6(), "Could not send V6 BGP Route create with RPF");
    zeltf_printf("Verify RPF show commands\n");
    char failure[256];
    snprintf(failure, sizeof(failure), "Failed: helper_is_in_show_command(&rib_rpf, \"%s\"). Missing RPF entry for 1::1/16000",
             entry);
    rpf_listing_has(COPRIN_IPV6, false, entry, failure);
    rpf_summary_has(COPRIN_IPV6, summary, summary_condition, summary_message);
}

static void test_local_label_rpf_v6_nbrs_for_v6_prefix(void)
{
    route_features_cookie *ctx = zeltf_get_cookie();
    ZCHK(helper_add_route_v6(.local_label = local_label1, .prefix_flags = IP_RTF_RPF_LIST_TO_BE_ADDED,
                             .rpf_nbrs = helper_nbrs("5::5", "6::6"), .proto_array = ctx->proto_bgp),
         "Could not add V6 BGP Route, with local_label and RPF");
    v6_rpf_case("1::1/128         16000     Y             5::5, 6::6",
                "1              has ipv6 nbrs,                  5::5, 6::6",
                "helper_is_in_show_command(&rpf_summary, \"1              has ipv6 nbrs,                  5::5, 6::6\")",
                "Bad print of V6 NBR in V6 RIB");
}

static void test_local_label_rpf_v4_nbrs_for_v6_prefix(void)
{
    route_features_cookie *ctx = zeltf_get_cookie();
    ZCHK(helper_add_route_v6(.local_label = local_label1, .prefix_flags = IP_RTF_RPF_LIST_TO_BE_ADDED,
                             .rpf_nbrs = helper_nbrs("5.5.5.5", "6.6.6.6"), .proto_array = ctx->proto_bgp),
         "Could not add V6 BGP Route, with local_label and RPF");
    v6_rpf_case("1::1/128         16000     Y             ::5.5.5.5, ::6.6.6.6",
                "1              0                  ::5.5.5.5, ::6.6.6.6",
                "helper_is_in_show_command(&rpf_summary, \"1              0                  ::5.5.5.5, ::6.6.6.6\")",
                "Bad print of V4 mapped V6 NBR in V6 RIB");
}
static void test_ip_algo_on_v4_and_v6_route(void)
{
    route_features_cookie *ctx = zeltf_get_cookie();
    rib_algo_info algo_info = {.algo_id = 129};
    ZCHK(helper_add_route(.algo_info = &algo_info), "Could not add route to v4 RIB with IP Flex Algo");
    ZCHK(helper_route_send(), "Could not send route to v4 RIB with IP Flex Algo");
    ZCHK(helper_add_route_v6(.algo_info = &algo_info), "Could not add route to v6 RIB with IP Flex Algo");
    ZCHK(helper_route_send_v6(), "Could not send route to v6 RIB with IP Flex Algo");
    coprin_route2 *route_v4 = NULL, *route_v6 = NULL;
    ZCHK(helper_get_route(&route_v4), "Could not fetch v4 route");
    uint8_t v4_algo = helper_route_algo_id(route_v4), v4_srv6_algo = helper_route_srv6_algo_id(route_v4);
    /* The lookup helper keeps one route: the IPv4 one is read first. */
    ZCHK(helper_get_route_v6(&route_v6), "Could not fetch v4 route");
    coprin_test_check_eq_u(1, algo_info.algo_id, v4_algo, "algo_info.algo_id, route_v4->algo.algo_id", CT_PLACE,
                           "Algo not saved, or stamped correctly v4");
    coprin_test_check_eq_u(1, algo_info.algo_id, helper_route_algo_id(route_v6),
                           "algo_info.algo_id, route_v6->algo.algo_id", CT_PLACE, "Algo not saved, or stamped correctly v6");
    coprin_test_check_eq_u(1, COPRIN_ALGO_DEFAULT, v4_srv6_algo, "COPRIN_ALGO_DEFAULT, route_v4->srv6_algo.algo_id",
                           CT_PLACE, "Because Locator Flag not set, this should notbe considered SRV6 Algo");
    if (!coprin_test_zeltf_standby_present())
        return;
    CT_TRY(250, 10)
    {
        coprin_route2 *route = NULL;
        helper_get_route(&route, .rib_array = ctx->standby_rib);
        if (route && helper_route_algo_id(route) != 129)
            zeltf_log_error("Expected: %u, Got: %u. Algo not gpb synced properly", 129, helper_route_algo_id(route));
    }
}

static void clear_route_callback(uint32_t table, void *prefix, uint32_t prefix_len, void *user)
{
    (void)table, (void)prefix, (void)prefix_len, (void)user;
    route_features_cookie *ctx = zeltf_get_cookie();
    ctx->spy.spy_got_clear_route_callback = 1;
}

/* Waits for the RIB's pulse and fetches the clear it announces. */
static void wait_and_fetch_clear(route_features_cookie *ctx)
{
    uint32_t afi = COPRIN_IPV4;
    ZCHK(coprin_test_zeltf_get_rib_notify(&ctx->rib[afi]), "Did not receive Notify in time");
    ZCHK_ERR(coprin_fetch_update(ctx->rib[afi].rib_connp, &ctx->proto_bgp[afi], RIB_REDIST_CLEAR_CALLBACK,
                                 clear_route_callback, RIB_REDIST_ARGS_END),
             "Should have fetched update");
}

static void test_clear_route_with_backup_route_send_notification(void)
{
    route_features_cookie *ctx = zeltf_get_cookie();
    ZCHK(helper_add_route(.proto_array = ctx->proto_bgp, .distance = 200), "Could not add v4 BGP Route");
    ZCHK(helper_route_send(), "Could not send v4 BGP Route create");
    ZCHK(helper_add_route(.distance = 115), "Could not add v4 ISIS Route");
    ZCHK(helper_route_send(), "Could not send v4 ISIS Route create");
    ZCHK(helper_clear_route("ipv4", 1, "default", "1.1.1.1/32"), "");
    wait_and_fetch_clear(ctx);
    ZCHK(ctx->spy.spy_got_clear_route_callback, "Should have gotten clear route callback for BGP");
}


static void test_protoreg_behavoir_for_fwd_ref_table(void)
{
    route_features_cookie *ctx = zeltf_get_cookie();
    uint32_t afi = COPRIN_IPV4;
    coprin_test_zeltf_protocol_ctx proto_static_vrf;
    memset(&proto_static_vrf, 0, sizeof(proto_static_vrf));
    ZCHK_ERR(coprin_test_zeltf_register_proto(&ctx->rib[afi], &proto_static_vrf, .tableid = 0xe0000024,
                                              .proto_nameid = RIB_PROTO_NAMEID_STATIC, .name = COPRIN_PROTOCOLNAME_STATIC,
                                              .expected_batch_result = BATCH_TABLE_NOT_CREATED,
                                              .expected_protoreg_result = BATCH_PROTOREG_TBLFWDREF),
             "Failed to register proto static for fwd-ref table with batching API");
    coprin_batch_proto_buffer_init(ctx->rib[afi].rib_connp, ctx->rib[afi].protobuff);
    coprin_test_zeltf_unregister_proto(&ctx->rib[afi], &proto_static_vrf);
    ZCHK_ERR(coprin_test_zeltf_register_proto(&ctx->rib[afi], &proto_static_vrf, .tableid = 0xe0000024,
                                              .proto_nameid = RIB_PROTO_NAMEID_STATIC, .name = COPRIN_PROTOCOLNAME_STATIC,
                                              .non_batching = TRUE),
             "Failed to register proto static for fwd-ref table with non-batching API");
    coprin_test_zeltf_unregister_proto(&ctx->rib[afi], &proto_static_vrf);
}
static void test_show_rib_tables_summary_expected_output(void)
{
    static const char *const lines[] = {"Summary of number of tables and cumulative prefix counts in IPv4 RIB:",
                                        "          Number of unicast tables:", "  Total number of unicast prefixes:",
                                        "        Number of multicast tables:", "Total number of multicast prefixes:"};
    helper_show_output tables = {0};
    helper_show_rib_tables(&tables, .afi = COPRIN_IPV4, .summary = true);
    bool found[5];
    for (int i = 0; i < 5; i++)
        found[i] = helper_is_in_show_command(&tables, lines[i]);
    /* Freed before the hard checks, which end the case. */
    helper_show_output_free(&tables);
    /* Each check names the searched text in its condition; the last four
     * have a blank before the closing parenthesis. */
    for (int i = 0; i < 5; i++) {
        char cond[160];
        snprintf(cond, sizeof(cond), "helper_is_in_show_command(&tables, \"%s\"%s)", lines[i], i ? " " : "");
        coprin_test_check_true(1, found[i], cond, CT_PLACE, "");
    }
}
static void test_wide_output_option_for_show_route(void)
{
    route_features_cookie *ctx = zeltf_get_cookie();
    static const helper_path_args paths[] = {{.nexthop = "3::3", .ifhandle = 1}, HELPER_PATH_END};
    static const helper_path_args paths_loop[] = {{.nexthop = "1::1"}, HELPER_PATH_END};
    static const char *const wide_line = "B    1::1/128 \\[200/0\\] via 3::3, ";
    ZCHK(helper_add_route_v6(.paths = paths, .proto_array = ctx->proto_bgp), "Could not add V6 BGP Route");
    ZCHK(helper_route_send_v6(), "Could not send V6 BGP Route create with RPF");
    helper_show_output routes = {0}, bgp_routes = {0}, local_routes = {0}, quarantine_routes = {0};
    helper_show_rib_route(&routes, .afi = COPRIN_IPV6, .wide = true);
    bool found = helper_is_in_show_command(&routes, wide_line);
    helper_show_output_free(&routes);
    coprin_test_check_true(1, found, "helper_is_in_show_command(&routes, \"B    1::1/128 \\\\[200/0\\\\] via 3::3, \")",
                           CT_PLACE, "Should have had V6 output including path in single line for wide");
    helper_show_rib_route(&bgp_routes, .afi = COPRIN_IPV6, .proto = "bgp", .wide = true);
    found = helper_is_in_show_command(&bgp_routes, wide_line);
    helper_show_output_free(&bgp_routes);
    coprin_test_check_true(1, found, "helper_is_in_show_command(&bgp_routes, \"B    1::1/128 \\\\[200/0\\\\] via 3::3, \")",
                           CT_PLACE, "");
    bool configured = false;
    if (rib_test_get_ifhandle("Loopback0") == 0) {
        configured = true;
        coprin_test_check_true(1,
                               zeltf_set_config_with_result(1, "interface Loopback0\n"
                                                               "ipv4 address 192.168.0.1 255.255.255.255\n"
                                                               "ipv6 address 192::1/128"),
                               "zeltf_set_config(\"interface Loopback0\\n\" \"ipv4 address 192.168.0.1 255.255.255.255\\n\" "
                               "\"ipv6 address 192::1/128\")",
                               CT_PLACE, "Could not configure loopback 0");
    }
    helper_show_rib_route(&local_routes, .afi = COPRIN_IPV6, .proto = "local", .intf = "Loopback0", .wide = true);
    found = helper_is_in_show_command(&local_routes, "L    .* is directly connected, .*, Loopback0");
    helper_show_output_free(&local_routes);
    coprin_test_check_true(1, found, "helper_is_in_show_command(&local_routes, \"L    .* is directly connected, .*, Loopback0\")",
                           CT_PLACE, "Should have Loopbacks during default bringup");
    if (configured)
        ZCHK(zeltf_rollback_configs(1), "Could not rollback configs");
    ZCHK(helper_add_route_v6(.paths = paths_loop, .proto_array = ctx->proto_bgp), "Could not add V6 BGP Route");
    ZCHK(helper_route_send_v6(), "Could not send V6 BGP Route create with RPF");
    helper_show_rib_quarantine(&quarantine_routes, .afi = COPRIN_IPV6, .wide = true);
    found = helper_is_in_show_command(&quarantine_routes, "B    1::1/128 \\[200/0\\] via 1::1, ");
    helper_show_output_free(&quarantine_routes);
    coprin_test_check_true(1, found,
                           "helper_is_in_show_command(&quarantine_routes, \"B    1::1/128 \\\\[200/0\\\\] via 1::1, \")",
                           CT_PLACE, "");
}
static void test_add_routes_in_multi_tables_including_fwd_ref_in_one_batch(void)
{
    route_features_cookie *ctx = zeltf_get_cookie();
    uint32_t afi = COPRIN_IPV4;
    coprin_test_zeltf_protocol_ctx proto_static_vrf[3], proto_static[3];
    memset(proto_static_vrf, 0, sizeof(proto_static_vrf));
    memset(proto_static, 0, sizeof(proto_static));
    ZCHK_ERR(coprin_test_zeltf_register_proto(&ctx->rib[afi], &proto_static_vrf[afi], .tableid = 0xe0000024,
                                              .proto_nameid = RIB_PROTO_NAMEID_STATIC, .name = COPRIN_PROTOCOLNAME_STATIC,
                                              .non_batching = TRUE),
             "Failed to register proto static for fwd-ref table with non-batching API");
    ZCHK_ERR(coprin_test_zeltf_register_proto(&ctx->rib[afi], &proto_static[afi], .proto_nameid = RIB_PROTO_NAMEID_STATIC,
                                              .name = COPRIN_PROTOCOLNAME_STATIC, .non_batching = TRUE),
             "Failed to register proto static with non-batching API");
    static const helper_path_args paths_v4[] = {{.nexthop = "2.2.2.2"}, HELPER_PATH_END};
    char str[32];
    for (int i = 0; i < 150; i++) {
        snprintf(str, sizeof(str), "%d.1.1.1", i + 1);
        ZCHK(helper_add_route(.prefix = str, .paths = paths_v4, .prefix_len = 32, .proto_array = proto_static_vrf,
                              .skip_table_init = (i != 0)),
             "");
    }
    snprintf(str, sizeof(str), "151.1.1.1");
    coprin_test_check_true(1, helper_add_route(.prefix = str, .paths = paths_v4, .prefix_len = 32, .proto_array = proto_static),
                           "helper_add_route(.prefix = ip_addr_string(&addr4), .paths = paths_v4, .prefix_len = 32, "
                           ".proto_array = proto_static)",
                           CT_PLACE, "");
    static const helper_table_result table_res[] = {{0xe0000024, 1}, {0xe0000000, 4}, {0, 0}};
    ZCHK(helper_route_send(.expected_send_result = BATCH_SOME_ERR, .expected_table_result = table_res), "");
    coprin_route2 *route = NULL;
    coprin_test_check_true(1, helper_get_route(&route, .prefix = str, .prefix_len = 32),
                           "helper_get_route(&route, .prefix = ip_addr_string(&addr4), .prefix_len = 32)", CT_PLACE,
                           "Route in default table should be installed");
    coprin_test_zeltf_unregister_proto(&ctx->rib[afi], &proto_static_vrf[afi]);
    coprin_test_zeltf_unregister_proto(&ctx->rib[afi], &proto_static[afi]);
}
#define RIBF_CHANGED 2
#define RIBF_CHANGED_FIRST_BACKUP 3

/* The legacy single-route add of 4.3.2.1/32 (the host word 0x01020304)
 * via the host word 0x06070809 with path count 1 and interface handle 0. */
static int legacy_add(route_features_cookie *ctx, uint16_t protoid)
{
    coprin_route_add_args args;
    coprin_route_add_result result;
    memset(&args, 0, sizeof(args));
    memset(&result, 0, sizeof(result));
    uint32_t prefix = 0x01020304, nh = 0x06070809;
    args.conn = ctx->rib[COPRIN_IPV4].rib_connp;
    args.protoid = protoid;
    args.table_id = 0xe0000000;
    memcpy(args.prefix, &prefix, sizeof(prefix));
    args.prefix_len = 32;
    memcpy(args.next_hop, &nh, sizeof(nh));
    args.v72 = 0;
    args.v76 = 1;
    args.v96[0] = 1;
    args.label_count = 1;
    args.afi = COPRIN_IPV4;
    return coprin_route_add(&args, &result);
}

static void test_legacy_route_add_does_not_ignore_attributes(void)
{
    route_features_cookie *ctx = zeltf_get_cookie();
    uint16_t a = ctx->proto[COPRIN_IPV4].protoid, b = ctx->proto_bgp[COPRIN_IPV4].protoid;
    uint16_t p1 = a < b ? a : b, p2 = a < b ? b : a;
    int result = legacy_add(ctx, p1);
    ZCHK_EQ_D(RIBF_CHANGED, result, "Expected route add to be active route");
    result = legacy_add(ctx, p2);
    ZCHK_EQ_D(RIBF_CHANGED_FIRST_BACKUP, result, "Expected route add to be backup route");
    ZCHK(helper_clear_route("ipv4", 1, "default", NULL), "");
    wait_and_fetch_clear(ctx);
    ZCHK(ctx->spy.spy_got_clear_route_callback, "Should have gotten clear route callback.");
    result = legacy_add(ctx, p1);
    ZCHK_EQ_D(RIBF_CHANGED, result, "Expected route add to be active route");
    helper_trigger_rib_gc(COPRIN_IPV4, false);
    result = legacy_add(ctx, p2);
    ZCHK_EQ_D(RIBF_CHANGED_FIRST_BACKUP, result, "Expected route add to be backup route");
}
static void test_clear_and_remove_proto_does_not_hang(void)
{
    route_features_cookie *ctx = zeltf_get_cookie();
    uint32_t afi = COPRIN_IPV4;
    coprin_test_zeltf_protocol_ctx local[3];
    memset(local, 0, sizeof(local));
    coprin_test_zeltf_register_proto(&ctx->rib[afi], &local[afi], .proto_nameid = 7, .proto_flags = 0x80,
                                     .mark_update_complete = TRUE);
    static const helper_path_args paths_v4[] = {{.nexthop = "2.2.2.2"}, HELPER_PATH_END};
    helper_add_route(.proto_array = local, .paths = paths_v4);
    helper_route_send();
    ZCHK(helper_clear_route("ipv4", 1, "default", NULL), "");
    coprin_test_zeltf_unregister_proto(&ctx->rib[afi], &ctx->proto[afi]);
    ZCHK(coprin_test_zeltf_get_rib_notify(&ctx->rib[afi]), "Did not receive Notify in time");
    ZCHK_ERR(coprin_fetch_update(ctx->rib[afi].rib_connp, &ctx->proto_bgp[afi], RIB_REDIST_CLEAR_CALLBACK,
                                 clear_route_callback, RIB_REDIST_ARGS_END),
             "Should have fetched update");
    coprin_test_zeltf_unregister_proto(&ctx->rib[afi], &local[afi]);
}
static void test_local_label_rpf_add_refcountincrement_and_remove(void)
{
    route_features_cookie *ctx = zeltf_get_cookie();
    static const char *const one = "1              0                  5.5.5.5, 6.6.6.6";
    ZCHK(helper_add_route(.local_label = local_label1, .prefix_flags = IP_RTF_RPF_LIST_TO_BE_ADDED,
                          .rpf_nbrs = helper_nbrs("5.5.5.5", "6.6.6.6"), .proto_array = ctx->proto_bgp),
         "Could not add BGP Route, with local_label and RPF");
    ZCHK(helper_route_send(), "Could not send BGP Route create with RPF");
    zeltf_printf("Verify RPF show commands\n");
    rpf_listing_has(COPRIN_IPV4, false, "1.1.1.1/32         16000     Y             5.5.5.5, 6.6.6.6",
                    "Failed: helper_is_in_show_command(&rib_rpf, \"1.1.1.1/32         16000     Y             "
                    "5.5.5.5, 6.6.6.6\"). Missing RPF entry for 1.1.1.1/16000");
    rpf_summary_has(COPRIN_IPV4, one, "helper_is_in_show_command(&rpf_summary, \"1              0                  5.5.5.5, 6.6.6.6\")",
                    "Possibly Refcount is bad on shared RPF list, should be 1");
    ZCHK(helper_add_route(.prefix = "3.3.3.3", .prefix_len = 32, .local_label = local_label2,
                          .prefix_flags = IP_RTF_RPF_LIST_TO_BE_ADDED, .rpf_nbrs = helper_nbrs("5.5.5.5", "6.6.6.6"),
                          .proto_array = ctx->proto_bgp),
         "Could not add second BGP Route, with local_label and RPF");
    ZCHK(helper_route_send(), "Could not add second BGP Route create with RPF");
    rpf_summary_has(COPRIN_IPV4, "2              0                  5.5.5.5, 6.6.6.6",
                    "helper_is_in_show_command(&rpf_summary, \"2              0                  5.5.5.5, 6.6.6.6\")",
                    "Possibly Refcount is bad on shared RPF list, should be 2");
    ZCHK(helper_del_route(.proto_array = ctx->proto_bgp), "Could not del BGP Route, with local_label and RPF");
    ZCHK(helper_route_send(), "Could not send BGP Route delete");
    rpf_listing_has(COPRIN_IPV4, true, one,
                    "Failed: helper_is_in_show_command(&rpf_summary, \"1              0                  5.5.5.5, "
                    "6.6.6.6\"). Possibly Refcount is bad on shared RPF list, should reverted back to 1");
    ZCHK(helper_del_route(.prefix = "3.3.3.3", .prefix_len = 32, .proto_array = ctx->proto_bgp),
         "Could not del second BGP Route, with local_label and RPF");
    ZCHK(helper_route_send(), "Could not send second BGP Route delete");
    rpf_summary_lacks(" 5.5.5.5, 6.6.6.6", "Failed: helper_is_not_in_show_command(&rpf_summary, \" 5.5.5.5, 6.6.6.6\"). "
                                           "Entry should have been removed, when refcount went to 0");
}

static const zeltf_test_entry_t route_features_tests[] = {
    {"test_attribute_missing_error_unipath", test_attribute_missing_error_unipath, {1}},
    {"test_attribute_missing_error_multipath", test_attribute_missing_error_multipath, {1}},
    {"test_attribute_id_can_be_associated_with_route", test_attribute_id_can_be_associated_with_route, {1}},
    {"test_attribute_is_rejected_if_protocol_did_not_register_as_producer",
     test_attribute_is_rejected_if_protocol_did_not_register_as_producer, {1}},
    {"test_local_label_rpf_v6_nbrs_for_v6_prefix", test_local_label_rpf_v6_nbrs_for_v6_prefix, {1}},
    {"test_local_label_rpf_v4_nbrs_for_v6_prefix", test_local_label_rpf_v4_nbrs_for_v6_prefix, {1}},
    {"test_local_label_rpf_v6_nbrs_for_v4_prefix", test_local_label_rpf_v6_nbrs_for_v4_prefix, {1}},
    {"test_ip_algo_on_v4_and_v6_route", test_ip_algo_on_v4_and_v6_route, {1}},
    {"test_clear_route_with_backup_route_send_notification", test_clear_route_with_backup_route_send_notification, {1}},
    {"test_show_rib_tables_summary_expected_output", test_show_rib_tables_summary_expected_output, {1}},
    {"test_wide_output_option_for_show_route", test_wide_output_option_for_show_route, {1}},
    {"test_protoreg_behavoir_for_fwd_ref_table", test_protoreg_behavoir_for_fwd_ref_table, {1}},
    {"test_add_routes_in_multi_tables_including_fwd_ref_in_one_batch",
     test_add_routes_in_multi_tables_including_fwd_ref_in_one_batch, {1}},
    {"test_legacy_route_add_does_not_ignore_attributes", test_legacy_route_add_does_not_ignore_attributes, {1}},
    {"test_clear_and_remove_proto_does_not_hang", test_clear_and_remove_proto_does_not_hang, {1}},
    {"test_local_label_rpf_add_refcountincrement_and_remove", test_local_label_rpf_add_refcountincrement_and_remove, {1}},
    {NULL, NULL, {0}},
};

void rib_lib_route_features_tests_register(zeltf_folder_t *parent)
{
    zeltf_folder_rec_t rec = {"rib_lib_route_features_tests",       rib_lib_route_features_tests_folder_setup,
                              rib_lib_route_features_tests_folder_teardown, rib_lib_route_features_tests_setup,
                              rib_lib_route_features_tests_teardown, route_features_tests};
    zeltf_create_test_folder_extended(parent, &rec);
}
