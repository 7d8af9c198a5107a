/*
 * The folder cofo_client_lib_tests: the client library's batch-fit calls,
 * the RIB's opaque-object service and the RIB's operational-data tree.
 */
#include "coprin_test_harness.h"
#include "coprin_test_not_built.h"
#include "coprin_test_suites.h"

#include <string.h>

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
COPRIN_TEST_NOT_BUILT(test_opaque_sfi_ltep_print)
COPRIN_TEST_NOT_BUILT(test_opaque_register_later)
COPRIN_TEST_NOT_BUILT(test_opaque_history_buffer_wraps)
COPRIN_TEST_NOT_BUILT(test_opaque_num_backups)
COPRIN_TEST_NOT_BUILT(test_rib_edm_show_path_for_vrf)
COPRIN_TEST_NOT_BUILT(test_rib_unregister_one_table_no_crash)
COPRIN_TEST_NOT_BUILT(test_rib_full_table_register)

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
