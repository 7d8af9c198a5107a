/*
 * The folder cofo_client_lib_tests: the client library's batch-fit calls,
 * the RIB's opaque-object service and the RIB's operational-data tree.
 */
#include "coprin_test_harness.h"
#include "coprin_test_not_built.h"
#include "coprin_test_opaque.h"
#include "coprin_test_oper.h"
#include "coprin_test_route.h"
#include "coprin_test_suites.h"

#include <stdio.h>
#include <string.h>

#include "coprin_fetch.h"
#include "tarnel/rib_lib_api.h"
#include "rib_show_util.h"

#include "coprin_batch_generic.h"
#include "coprin_generic_calls.h"

typedef struct cofo_cookie {
    coprin_test_zeltf_conn_ctx rib[3];
    coprin_test_zeltf_protocol_ctx proto[3];
    coprin_test_zeltf_protocol_ctx proto_bgp[3];
    coprin_test_zeltf_protocol_ctx proto_static[3];
    rib_test_client_oper_ctx oper[3];
    struct {
        uint32_t expected_opaque_type;
        uint32_t unused;
        uint32_t opaque_add_cnt;
    } spy;
} cofo_cookie;

#define NNH_NEVER_FITS 65535

static void cofo_client_lib_tests_folder_setup(void)
{
    cofo_cookie *ctx = zeltf_create_cookie(sizeof(cofo_cookie));
    memset(ctx, 0, sizeof(*ctx));
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        coprin_test_zeltf_setup_connection(&ctx->rib[afi], .afi = afi);
        ZCHK(coprin_test_zeltf_setup_oper(&ctx->oper[afi], .type = (afi == COPRIN_IPV6) ? RLTOT_COPRIN6 : RLTOT_COPRIN4),
             "Could not open dravo connection to RIB afi %d", afi);
    }
}

static void cofo_client_lib_tests_folder_teardown(void)
{
    cofo_cookie *ctx = zeltf_get_cookie();
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        coprin_test_zeltf_teardown_oper(&ctx->oper[afi]);
        coprin_test_zeltf_teardown_connection(&ctx->rib[afi]);
    }
    zeltf_destroy_cookie();
}

static void send_update_complete(cofo_cookie *ctx, uint32_t afi)
{
    zumet rc = coprin_update_complete(ctx->rib[afi].rib_connp, ctx->proto[afi].protoid, ctx->proto[afi].tableid);
    ZCHK_ERR(rc, "Could not send proto update complete");
}

static void cofo_client_lib_tests_setup(void)
{
    cofo_cookie *ctx = zeltf_get_cookie();
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        coprin_batch_buffer_init2(ctx->rib[afi].rib_connp, ctx->rib[afi].buff);
        coprin_batch_proto_buffer_init(ctx->rib[afi].rib_connp, ctx->rib[afi].protobuff);
        coprin_test_zeltf_register_proto(&ctx->rib[afi], &ctx->proto[afi], .proto_nameid = RIB_PROTO_NAMEID_ISIS);
        send_update_complete(ctx, afi);
        coprin_test_zeltf_register_proto(&ctx->rib[afi], &ctx->proto_bgp[afi], .proto_nameid = RIB_PROTO_NAMEID_BGP,
                                         .tableid = afi == COPRIN_IPV4 ? 0xe0000010u : 0xe0800010u);
        send_update_complete(ctx, afi);
        coprin_test_zeltf_register_proto(&ctx->rib[afi], &ctx->proto_static[afi],
                                         .proto_nameid = RIB_PROTO_NAMEID_STATIC);
        send_update_complete(ctx, afi);
    }
}

static void cofo_client_lib_tests_teardown(void)
{
    cofo_cookie *ctx = zeltf_get_cookie();
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        coprin_test_zeltf_conn_ctx *rib = &ctx->rib[afi];
        if (!rib->rib_connp)
            continue;
        coprin_batch_proto_buffer_init(rib->rib_connp, rib->protobuff);
        coprin_test_zeltf_unregister_proto(rib, &ctx->proto[afi]);
        coprin_batch_proto_buffer_init(rib->rib_connp, rib->protobuff);
        coprin_test_zeltf_unregister_proto(rib, &ctx->proto_bgp[afi]);
        coprin_batch_proto_buffer_init(rib->rib_connp, rib->protobuff);
        coprin_test_zeltf_unregister_proto(rib, &ctx->proto_static[afi]);
    }
}

/* The library's fit record counts next-next hops among its 8-byte entries. */
static void set_num_nnh(coprin_batch_fit_params *f, uint16_t n) { f->num_8byte = n; }

static void table_fits(uint32_t afi)
{
    cofo_cookie *ctx = zeltf_get_cookie();
    coprin_batch_fit_params params;
    int res = coprin_batch_buffer_table_fit_params_init(NULL);
    ZCHK_EQ(BATCH_BUFFER_FAILURE, res, "Expected fit param init to fail with NULL param passed");
    res = coprin_batch_buffer_table_fit_params_init(&params);
    ZCHK_EQ(BATCH_BUFFER_SUCCESS, res, "Route fit param initialization failed");
    int ret = coprin_batch_buffer_table_fits2(ctx->rib[afi].rib_connp, ctx->rib[afi].buff, &params);
    ZCHK(ret == TRUE, "Expected route fits to fail with valid param passed");
    set_num_nnh(&params, NNH_NEVER_FITS);
    ret = coprin_batch_buffer_table_fits2(ctx->rib[afi].rib_connp, ctx->rib[afi].buff, &params);
    ZCHK(ret != TRUE, "Expected route fits to fail with invalid NNH %d", NNH_NEVER_FITS);
}

static void route_fits(uint32_t afi)
{
    cofo_cookie *ctx = zeltf_get_cookie();
    coprin_batch_fit_params params;
    int res = coprin_batch_buffer_route_fit_params_init(NULL);
    ZCHK_EQ(BATCH_BUFFER_FAILURE, res, "Expected fit param init to fail with NULL param passed");
    res = coprin_batch_buffer_route_fit_params_init(&params);
    ZCHK_EQ(BATCH_BUFFER_SUCCESS, res, "Route fit param initialization failed");
    int ret = coprin_batch_buffer_route_fits2(ctx->rib[afi].rib_connp, ctx->rib[afi].buff, NULL);
    ZCHK(ret != TRUE, "Expected route fits to fail with NULL param passed");
    ret = coprin_batch_buffer_route_fits2(ctx->rib[afi].rib_connp, ctx->rib[afi].buff, &params);
    ZCHK(ret == TRUE, "Cannot fit route in batch buffer");
    set_num_nnh(&params, NNH_NEVER_FITS);
    ret = coprin_batch_buffer_route_fits2(ctx->rib[afi].rib_connp, ctx->rib[afi].buff, &params);
    ZCHK(ret != TRUE, "Expected route fits to fail with invalid NNH %d", NNH_NEVER_FITS);
}

static void rib_test_ipv4_table_fits_in_batch(void) { table_fits(COPRIN_IPV4); }
static void rib_test_ipv6_table_fits_in_batch(void) { table_fits(COPRIN_IPV6); }
static void rib_test_ipv4_route_fits_in_batch(void) { route_fits(COPRIN_IPV4); }
static void rib_test_ipv6_route_fits_in_batch(void) { route_fits(COPRIN_IPV6); }

COPRIN_TEST_NOT_BUILT(test_opaque_registration_vs_type_mapping)
COPRIN_TEST_NOT_BUILT(test_opaque_adj_print)
COPRIN_TEST_NOT_BUILT(test_opaque_register_later)
COPRIN_TEST_NOT_BUILT(test_opaque_history_buffer_wraps)
COPRIN_TEST_NOT_BUILT(test_opaque_num_backups)
/* One directory of the "**iid" tree: its line count (exactly, or at least)
 * and the items it must hold; freed before it returns. */
typedef struct iid_listing {
    const char *name; /* the local record the conditions name */
    const char *dir;
    uint32_t count;
    bool at_least;
    const char *count_message;
    const char *items[18];
} iid_listing;

static const iid_listing iid_listings[] = {
    {"rib_vrf_iid", "vrf/%2a%2aiid/", 2, false, "Should have afi/aft dir", {"afi/"}},
    {"rib_vrf_afi", "vrf/%2a%2aiid/afi/", 1, false, "Should have IPv4 dir", {"IPv4/"}},
    {"rib_vrf_ipv4", "vrf/%2a%2aiid/afi/IPv4/", 1, false, "Should have safi dir", {"safi/"}},
    {"rib_vrf_safi", "vrf/%2a%2aiid/afi/IPv4/safi/", 2, false, "Should have Unicast and Multicast dir",
     {"Unicast/", "Multicast/"}},
    {"rib_vrf_unicast", "vrf/%2a%2aiid/afi/IPv4/safi/Unicast/", 1, false, "Should have table dir", {"table/"}},
    {"rib_vrf_table", "vrf/%2a%2aiid/afi/IPv4/safi/Unicast/table/", 1, true, "Should have at least default dir",
     {"default/"}},
    {"rib_vrf_default",
     "vrf/%2a%2aiid/afi/IPv4/safi/Unicast/table/default/",
     17,
     true,
     "Should have at lots of entries",
     {"info", "backup/", "deleted/", "destination/", "nexthops/", "opaque/", "plsdb/", "plsdb-prefix/", "proto/", "psdb/",
      "psdb-nexthop/", "quarantine/", "route/", "route-longer/", "route-nexthop/", "show-backup/", "show-deleted/"}},
};

static void check_count(const char *name, uint32_t want, uint32_t got, bool at_least, const char *message)
{
    char cond[96];
    snprintf(cond, sizeof(cond), "%u, %s.num_lines", want, name);
    if (at_least && got < want)
        coprin_test_check_true(1, 0, cond, CT_PLACE, "Expected: %u to be Great/Eq to: %u. %s", got, want, message);
    else if (!at_least && got != want)
        coprin_test_check_true(1, 0, cond, CT_PLACE, "Expected: %u, Got: %u. %s", want, got, message);
}

/* Lists a directory, checks its count and finds each item; the listing is
 * freed before a failed check ends the case. */
static void check_listing(dravo_conn_t conn, const iid_listing *l)
{
    helper_show_output out = {0};
    helper_edm_list_by_role(&out, l->dir, conn, 0);
    const uint32_t lines = (uint32_t)out.num_lines;
    int missing = -1;
    for (int i = 0; l->items[i] && missing < 0; i++)
        if (!helper_is_in_show_command(&out, l->items[i]))
            missing = i;
    helper_show_output_free(&out);
    check_count(l->name, l->count, lines, l->at_least, l->count_message);
    if (missing >= 0) {
        char cond[128];
        snprintf(cond, sizeof(cond), "helper_is_in_show_command(&%s, \"%s\")", l->name, l->items[missing]);
        coprin_test_check_true(1, 0, cond, CT_PLACE, "");
    }
}

static void test_rib_edm_show_path_for_vrf(void)
{
    cofo_cookie *ctx = zeltf_get_cookie();
    uint32_t afi = COPRIN_IPV4;
    dravo_conn_t conn = ctx->oper[afi].active_dravo;
    char iid_encoded_name[RIB_EDM_VRF_DIR_NAME_SIZE], iid_decoded_name[RIB_EDM_VRF_NAME_MAX + 1];
    ZCHK_ERR(rib_edm_encode_vrf_dir_name("**iid", iid_encoded_name, sizeof(iid_encoded_name)),
             "Should be able to encode IID VRF Name");
    ZCHK_STR("%2a%2aiid/", iid_encoded_name, "The dravo encoding should be consistent, did not match what we expect"
                                             "And it should be a directory name, trailing /");
    ZCHK_ERR(rib_edm_decode_vrf_name("%2a%2aiid", iid_decoded_name, sizeof(iid_decoded_name)),
             "Should be able to decode (reverse) IID VRF Name");
    ZCHK_STR("**iid", iid_decoded_name, "Decode failed to bring back original IID vrf name");

    helper_show_output rib_vrf = {0};
    helper_edm_list_by_role(&rib_vrf, "vrf/", conn, 0);
    const uint32_t vrfs = (uint32_t)rib_vrf.num_lines;
    const bool has_default = helper_is_in_show_command(&rib_vrf, "default");
    const bool has_encoded = helper_is_in_show_command(&rib_vrf, iid_encoded_name);
    const bool no_plain = helper_is_not_in_show_command(&rib_vrf, "\\*\\*iid");
    helper_show_output_free(&rib_vrf);
    check_count("rib_vrf", 3, vrfs, true, "Should have always had at least default, **iid, and **zkSatellite");
    coprin_test_check_true(1, has_default, "helper_is_in_show_command(&rib_vrf, \"default\")", CT_PLACE,
                           "Could not find default VRF in the list of RIB VRF");
    coprin_test_check_true(1, has_encoded, "helper_is_in_show_command(&rib_vrf, iid_encoded_name)", CT_PLACE,
                           "Could not find encoded IID VRF in the list of RIB VRF");
    coprin_test_check_true(1, no_plain, "helper_is_not_in_show_command(&rib_vrf, \"\\\\*\\\\*iid\")", CT_PLACE,
                           "Should NOT have found unencoded VRF name in dravo vrf list");
    for (size_t i = 0; i < sizeof(iid_listings) / sizeof(iid_listings[0]); i++)
        check_listing(conn, &iid_listings[i]);

    const char *table_bag_path = "vrf/%2a%2aiid/afi/IPv4/safi/Unicast/table/default/info";
    coprin4_edm_table_t table_bag;
    memset(&table_bag, 0, sizeof(table_bag));
    ZCHK(helper_edm_get(&table_bag, table_bag_path, &coprin4_edm_table_bag, ctx->oper[afi].active_dravo), "");
    char vrf_name[RIB_EDM_VRF_NAME_MAX + 1];
    snprintf(vrf_name, sizeof(vrf_name), "%s", table_bag.vrf_name ? table_bag.vrf_name : "");
    bag_free_indirections(&table_bag, &coprin4_edm_table_bag);
    ZCHK_STR("**iid", vrf_name, "");

    /* A fresh internal VRF holds no opaques and no local routes: exactly
     * none, where "at least 0" could never fail. */
    helper_show_output rib_vrf_opaque = {0}, rib_vrf_proto = {0}, rib_vrf_connected = {0};
    helper_edm_list_by_role(&rib_vrf_opaque, "vrf/%2a%2aiid/afi/IPv4/safi/Unicast/table/default/opaque/", conn, 0);
    const uint32_t opaques = (uint32_t)rib_vrf_opaque.num_lines;
    helper_show_output_free(&rib_vrf_opaque);
    ZCHK_EQ(0, opaques, "No opaques by default in IID");
    helper_edm_list_by_role(&rib_vrf_proto, "vrf/%2a%2aiid/afi/IPv4/safi/Unicast/table/default/proto", conn, 0);
    const uint32_t protos = (uint32_t)rib_vrf_proto.num_lines;
    const bool has_local = helper_is_in_show_command(&rib_vrf_proto, "local/");
    const bool has_connected = helper_is_in_show_command(&rib_vrf_proto, "connected/");
    helper_show_output_free(&rib_vrf_proto);
    check_count("rib_vrf_proto", 2, protos, true, "Should at least have local and connected");
    coprin_test_check_true(1, has_local, "helper_is_in_show_command(&rib_vrf_proto, \"local/\")", CT_PLACE, "");
    coprin_test_check_true(1, has_connected, "helper_is_in_show_command(&rib_vrf_proto, \"connected/\")", CT_PLACE, "");
    helper_edm_list_by_role(&rib_vrf_connected,
                            "vrf/%2a%2aiid/afi/IPv4/safi/Unicast/table/default/proto/local/________/", conn, 0);
    helper_show_output_free(&rib_vrf_connected);
    /* A protocol instance's directory always holds its fixed "info",
     * "neighbour/" and "route/": its routes are what must be none. */
    helper_show_output rib_vrf_local_routes = {0};
    helper_edm_list_by_role(&rib_vrf_local_routes,
                            "vrf/%2a%2aiid/afi/IPv4/safi/Unicast/table/default/proto/local/________/route/", conn, 0);
    const uint32_t local_routes = (uint32_t)rib_vrf_local_routes.num_lines;
    helper_show_output_free(&rib_vrf_local_routes);
    ZCHK_EQ(0, local_routes, "No routes by default in IID");
}
static void test_opaque_sfi_ltep_print(void)
{
    fprintf(stderr, "     SKIPPED/FIXME: LTEP, RTEP and SFI opaques are going through protocol-buffer changes; their "
                    "print is not ready yet\n");
    zeltf_pass();
}

static void helper_opaque_cb_v2(uint32_t table_id, uint32_t opaque_kind, rib_opaque_update_t *rec, void *user)
{
    (void)table_id, (void)opaque_kind, (void)rec, (void)user;
    cofo_cookie *ctx = zeltf_get_cookie();
    ctx->spy.opaque_add_cnt++;
}

static void wait_and_fetch_opaques(cofo_cookie *ctx)
{
    uint32_t afi = COPRIN_IPV4;
    coprin_test_zeltf_wait_rib_notify(__func__, __LINE__, true, 2, &ctx->rib[afi]);
    zumet rc = coprin_fetch_update(ctx->rib[afi].rib_connp, NULL, RIB_REDIST_OPAQUE_CALLBACK, helper_opaque_cb_v2,
                                   RIB_REDIST_ARGS_END);
    ZCHK_ERR(rc, "");
}

/* The IP-FRR template with the first key word replaced. */
static void ipfrr_opaque(rib_test_opaque *o, uint32_t key_word)
{
    rib_test_opaque t;
    rib_test_opaque_init(&t, IP_OPAQUE_TYPE_IPFRR, NULL);
    uint8_t key[RIB_TEST_OPAQUE_MAX_BYTES];
    memcpy(key, t.key, t.key_size);
    key[0] = (uint8_t)(key_word >> 24), key[1] = (uint8_t)(key_word >> 16), key[2] = (uint8_t)(key_word >> 8),
    key[3] = (uint8_t)key_word;
    rib_test_opaque_override ovr = {.key = key};
    rib_test_opaque_init(o, IP_OPAQUE_TYPE_IPFRR, &ovr);
}

#define OPAQUE_SEND() helper_route_send(.afi = COPRIN_IPV4)

static void test_rib_unregister_one_table_no_crash(void)
{
    cofo_cookie *ctx = zeltf_get_cookie();
    uint32_t afi = COPRIN_IPV4;
    rib_test_opaque opaque;
    ipfrr_opaque(&opaque, 10);
    helper_add_opaque(.opaque = &opaque);
    OPAQUE_SEND();
    helper_add_opaque(.proto_array = ctx->proto_bgp, .opaque = &opaque);
    OPAQUE_SEND();
    memset(&ctx->spy, 0, sizeof(ctx->spy));
    ZCHK(coprin_test_zeltf_register_redist(.update_mode = OPAQUES_CONSUMER, .opaque_flags = COPRIN_PROTO_REG_OPAQUE_ALL),
         "Could not register for redist of ATTR");
    wait_and_fetch_opaques(ctx);
    ZCHK_GE(1, ctx->spy.opaque_add_cnt, "Expected the opaque");
    ZCHK(coprin_test_zeltf_register_redist(.update_mode = OPAQUES_CONSUMER, .proto_array = ctx->proto_bgp,
                                           .opaque_flags = COPRIN_PROTO_REG_OPAQUE_ALL),
         "Could not register for redist of ATTR");
    wait_and_fetch_opaques(ctx);
    ZCHK_GE(1, ctx->spy.opaque_add_cnt, "Expected the opaque");
    uint16_t protoid = 0;
    zumet rc = coprin_protocol_redist2(ctx->rib[afi].rib_connp, "isis", "coprin_test_zeltf", ctx->proto[afi].tableid,
                                       COPRIN_PROTO_REDIST_FLAG_ENABLE, ROUTE_UPDATE2, &protoid);
    if (rc)
        zeltf_log_error("zumet=0x%x (%s). Failed to register redist", rc, zumet_strerror(rc));
    ZCHK(coprin_test_zeltf_register_redist(.un_register = TRUE, .update_mode = OPAQUES_CONSUMER,
                                           .opaque_flags = COPRIN_PROTO_REG_IP_FRR),
         "Could not unregister for redist of IP FRR");
    rib_test_opaque opaque12;
    ipfrr_opaque(&opaque12, 12);
    helper_add_opaque(.proto_array = ctx->proto_bgp, .opaque = &opaque12);
    OPAQUE_SEND();
    wait_and_fetch_opaques(ctx);
    ZCHK_GE(1, ctx->spy.opaque_add_cnt, "Expected the opaque");
    helper_del_opaque(.opaque = &opaque);
    OPAQUE_SEND();
    helper_del_opaque(.proto_array = ctx->proto_bgp, .opaque = &opaque);
    OPAQUE_SEND();
    helper_del_opaque(.proto_array = ctx->proto_bgp, .opaque = &opaque12);
    OPAQUE_SEND();
}

static void test_rib_full_table_register(void)
{
    cofo_cookie *ctx = zeltf_get_cookie();
    uint32_t afi = COPRIN_IPV4;
    rib_test_opaque opaque;
    rib_test_opaque_init(&opaque, IP_OPAQUE_TYPE_IPFRR, NULL);
    helper_add_opaque(.opaque = &opaque);
    OPAQUE_SEND();
    ZCHK(coprin_test_zeltf_register_redist(.un_register = TRUE, .update_mode = OPAQUES_CONSUMER,
                                           .opaque_flags = COPRIN_PROTO_REG_OPAQUE_ALL),
         "Could not unregister for redist of IP FRR");
    uint16_t protoid = 0;
    coprin_protocol_redist2(ctx->rib[afi].rib_connp, "isis", "coprin_test_zeltf", ctx->proto[afi].tableid,
                            COPRIN_PROTO_REDIST_FLAG_DISABLE, ROUTE_UPDATE2, &protoid);
    zumet rc = coprin_protocol_redist2(ctx->rib[afi].rib_connp, "", "coprin_test_zeltf", ctx->proto[afi].tableid, 0x101,
                                       ROUTE_UPDATE2, &protoid);
    if (rc)
        zeltf_log_error("zumet=0x%x (%s). Failed to register redist", rc, zumet_strerror(rc));
    /* What earlier cases counted does not count here: the check is that
     * this fetch delivers no opaque at all. */
    memset(&ctx->spy, 0, sizeof(ctx->spy));
    wait_and_fetch_opaques(ctx);
    ZCHK_EQ(0, ctx->spy.opaque_add_cnt, "Expected no opaque callbacks");
    helper_del_opaque(.opaque = &opaque);
    OPAQUE_SEND();
    rc = coprin_protocol_redist2(ctx->rib[afi].rib_connp, "", "coprin_test_zeltf", ctx->proto[afi].tableid, 0x100,
                                 ROUTE_UPDATE2, &protoid);
    if (rc)
        zeltf_log_error("zumet=0x%x (%s). Failed to unregister redist", rc, zumet_strerror(rc));
}

static const zeltf_test_entry_t cofo_tests[] = {
    {"rib_test_ipv4_table_fits_in_batch", rib_test_ipv4_table_fits_in_batch, {1}},
    {"rib_test_ipv6_table_fits_in_batch", rib_test_ipv6_table_fits_in_batch, {1}},
    {"rib_test_ipv4_route_fits_in_batch", rib_test_ipv4_route_fits_in_batch, {1}},
    {"rib_test_ipv6_route_fits_in_batch", rib_test_ipv6_route_fits_in_batch, {1}},
    {"test_opaque_registration_vs_type_mapping", test_opaque_registration_vs_type_mapping, {1}},
    {"test_opaque_adj_print", test_opaque_adj_print, {1}},
    {"test_opaque_sfi_ltep_print", test_opaque_sfi_ltep_print, {1}},
    {"test_opaque_register_later", test_opaque_register_later, {1}},
    {"test_opaque_history_buffer_wraps", test_opaque_history_buffer_wraps, {1}},
    {"test_opaque_num_backups", test_opaque_num_backups, {1}},
    {"test_rib_edm_show_path_for_vrf", test_rib_edm_show_path_for_vrf, {1}},
    {"test_rib_unregister_one_table_no_crash", test_rib_unregister_one_table_no_crash, {1}},
    {"test_rib_full_table_register", test_rib_full_table_register, {1}},
    {NULL, NULL, {0}},
};

void cofo_client_lib_tests_register(zeltf_folder_t *parent)
{
    zeltf_folder_rec_t rec = {"cofo_client_lib_tests",       cofo_client_lib_tests_folder_setup,
                              cofo_client_lib_tests_folder_teardown, cofo_client_lib_tests_setup,
                              cofo_client_lib_tests_teardown, cofo_tests};
    zeltf_create_test_folder_extended(parent, &rec);
}
