/*
 * The folder cofo_client_lib_tests: the client library's batch-fit calls,
 * the RIB's opaque-object service and the RIB's operational-data tree.
 */
#include "coprin_test_cofo.h"
#include "coprin_test_harness.h"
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

static void helper_opaque_cb(uint32_t table_id, uint32_t opaque_kind, rib_opaque_update_t *rec, void *user)
{
    (void)table_id, (void)opaque_kind, (void)user;
    cofo_cookie *ctx = zeltf_get_cookie();
    const uint32_t got = rec ? rec->opaque_value : IP_OPAQUE_TYPE_COUNT;
    if (got != ctx->spy.expected_opaque_type)
        zeltf_log_error("Expected: %d, Got: %d. Recevied unexpected opaque type for registration",
                        (int)ctx->spy.expected_opaque_type, (int)got);
    ctx->spy.opaque_add_cnt++;
}

static void helper_opaque_cb_v2(uint32_t table_id, uint32_t opaque_kind, rib_opaque_update_t *rec, void *user);

static void helper_dummy_route_cb(uint32_t table_id, coprin_route2 *route, void *user)
{
    (void)table_id, (void)route, (void)user;
    zeltf_printf("Ignoring redist for now. This triggers auto reg code\n");
}

#define OPAQUE_SEND() helper_route_send(.afi = COPRIN_IPV4)
#define RTF_CONNECTED 2u

/* Types 12 and 15 take part in no case here: "the 20 opaques". */
static bool in_the_twenty(uint32_t type) { return type != 12 && type != IP_OPAQUE_TYPE_IPV6_ADJ; }

/* A wrong fixed table ends the case, not the program. */
static void check_fixed_type(uint32_t type)
{
    coprin_test_check_true(1, type == test_rib_opaque_fixed[type].type, "type == test_rib_opaque_fixed[type].type",
                           CT_PLACE, "");
}

static void add_or_delete_the_twenty(cofo_cookie *ctx, bool del)
{
    for (uint32_t type = 0; type < IP_OPAQUE_TYPE_COUNT; type++) {
        if (!in_the_twenty(type))
            continue;
        if (del) {
            helper_del_opaque(.opaque = &test_rib_opaque_fixed[type]);
        } else {
            check_fixed_type(type);
            helper_add_opaque(.opaque = &test_rib_opaque_fixed[type]);
        }
    }
    OPAQUE_SEND();
}

/* The lines of the folder's IPv4 client's history, the capture freed. */
static uint32_t history_lines(cofo_cookie *ctx)
{
    helper_show_output rib_opaque_history = {0};
    helper_show_rib_client_opaque_history(&rib_opaque_history, .client_id = ctx->rib[COPRIN_IPV4].client_id);
    const uint32_t lines = (uint32_t)rib_opaque_history.num_lines;
    helper_show_output_free(&rib_opaque_history);
    return lines;
}

/* The global history's capture; freed here when its line count fails
 * the check the caller makes next. */
static uint32_t global_history(helper_show_output *out, uint32_t at_least)
{
    helper_show_rib_opaque_history(out);
    const uint32_t lines = (uint32_t)out->num_lines;
    if (lines < at_least)
        helper_show_output_free(out);
    return lines;
}

#define HISTORY_HAS_TYPE "helper_is_in_show_command(&rib_opaque_history, show_edm_get_opaque_type_str(type))"

static void fetch_opaques_checked(cofo_cookie *ctx, rib_opaque_update_func_pointer cb, const char *cond)
{
    uint32_t afi = COPRIN_IPV4;
    coprin_test_zeltf_wait_rib_notify(__func__, __LINE__, true, 2, &ctx->rib[afi]);
    zumet rc = coprin_fetch_update(ctx->rib[afi].rib_connp, NULL, RIB_REDIST_OPAQUE_CALLBACK, cb, RIB_REDIST_ARGS_END);
    coprin_test_check_err(1, rc, cond, CT_PLACE, "");
}

#define FETCH_OPAQUES(cb)                                                                                      \
    fetch_opaques_checked(ctx, (cb),                                                                           \
                          "coprin_fetch_update(ctx->rib[afi].rib_connp, NULL, RIB_REDIST_OPAQUE_CALLBACK, " #cb   \
                          ", RIB_REDIST_ARGS_END)")

typedef struct opaque_reg_pair {
    uint64_t reg;
    uint32_t type;
} opaque_reg_pair;

static const opaque_reg_pair opaque_reg_vs_type[] = {
    {0x1, 0},       {COPRIN_PROTO_REG_IP_FRR, 1}, {0x4, 2},      {0x8, 3},       {0x10, 4},       {0x20, 5},
    {0x40, 6},      {0x1000, 8},                  {0x2000, 10},  {0x4000, 9},    {0x8000, 11},    {0x800, 7},
    {0x10000, 13},  {0x20000, 14},                {0x40000, 16}, {0x80000, 17},  {0x800000, 18},  {0x100000, 19},
    {0x200000, 20}, {0x400000, 21},               {0, 0},
};

static void test_opaque_registration_vs_type_mapping(void)
{
    cofo_cookie *ctx = zeltf_get_cookie();
    test_rib_opaque_fixed_init();
    add_or_delete_the_twenty(ctx, false);
    for (const opaque_reg_pair *iter = opaque_reg_vs_type; iter->reg; iter++) {
        memset(&ctx->spy, 0, sizeof(ctx->spy));
        ctx->spy.expected_opaque_type = iter->type;
        ZCHK(coprin_test_zeltf_register_redist(.update_mode = OPAQUES_CONSUMER, .opaque_flags = iter->reg),
             "Could not register for redist of ATTR");
        FETCH_OPAQUES(helper_opaque_cb);
        zeltf_check_ok("Should have processed fetch update.Reg 0x%X, Opaque %d", (unsigned)iter->reg, (int)iter->type);
        const uint32_t num_entries = 1;
        ZCHK_EQ(num_entries, ctx->spy.opaque_add_cnt, "Should have only received %u entryReg 0x%X, Opaque %d", 1u,
                (unsigned)iter->reg, (int)iter->type);
        uint32_t lines = history_lines(ctx);
        coprin_test_check_true(1, lines > 0, "rib_opaque_history.num_lines > 0", CT_PLACE,
                               "Expected output to at least have 1 line per opaque");
        ZCHK(coprin_test_zeltf_register_redist(.un_register = TRUE, .update_mode = OPAQUES_CONSUMER,
                                               .opaque_flags = iter->reg),
             "Could not unregister for redist of ATTR");
        lines = history_lines(ctx);
        coprin_test_check_eq_u(1, 0, lines, "0, rib_opaque_history.num_lines", CT_PLACE, "Expected empty");
    }
    helper_show_output rib_opaque_history = {0};
    const uint32_t lines = global_history(&rib_opaque_history, 1);
    coprin_test_check_true(1, lines > 0, "rib_opaque_history.num_lines > 0", CT_PLACE, "Expected output to not be empty");
    for (uint32_t type = 0; type < IP_OPAQUE_TYPE_COUNT; type++) {
        if (!in_the_twenty(type))
            continue;
        const bool found = helper_is_in_show_command(&rib_opaque_history, show_edm_get_opaque_type_str(type));
        if (!found)
            helper_show_output_free(&rib_opaque_history);
        coprin_test_check_true(1, found, HISTORY_HAS_TYPE, CT_PLACE, "Could not find opaque type in show command");
    }
    add_or_delete_the_twenty(ctx, true);
    helper_show_output_free(&rib_opaque_history);
}

static void test_opaque_adj_print(void)
{
    cofo_cookie *ctx = zeltf_get_cookie();
    rib_test_opaque opaque;
    rib_test_opaque_init(&opaque, IP_OPAQUE_TYPE_IPV6_ADJ, NULL);
    helper_add_opaque(.opaque = &opaque);
    OPAQUE_SEND();
    CT_TRY(250, 10)
    {
        helper_show_output rib_opaque = {0};
        helper_show_rib_opaque(&rib_opaque, .opaque_type = "ipv6-adjacency");
        ZLOG_UNLESS(helper_is_in_show_command(&rib_opaque, "key: addr="), "Could not find v6 adjacency key in output");
        ZLOG_UNLESS(helper_is_in_show_command(&rib_opaque, "data: pref="), "Could not find v6 adjacency data in output");
        helper_show_output_free(&rib_opaque);
    }
    helper_del_opaque(.opaque = &opaque);
    OPAQUE_SEND();
}

static void test_opaque_register_later(void)
{
    cofo_cookie *ctx = zeltf_get_cookie();
    uint32_t afi = COPRIN_IPV4;
    const uint32_t num_opaques = 20;
    test_rib_opaque_fixed_init();
    add_or_delete_the_twenty(ctx, false);
    uint16_t protoid = 0;
    zumet rc = coprin_protocol_redist2(ctx->rib[afi].rib_connp, "isis", "coprin_test_zeltf", ctx->proto[afi].tableid,
                                       COPRIN_PROTO_REDIST_FLAG_ENABLE, ROUTE_UPDATE2, &protoid);
    if (rc)
        zeltf_log_error("zumet=0x%x (%s). Failed to register redist", rc, zumet_strerror(rc));
    ZCHK(helper_add_route(.prefix_flags = RTF_CONNECTED), "");
    OPAQUE_SEND();
    ZCHK(coprin_test_zeltf_get_rib_notify(&ctx->rib[COPRIN_IPV4]), "");
    rc = coprin_fetch_update(ctx->rib[COPRIN_IPV4].rib_connp, NULL, RIB_REDIST_ROUTE_CALLBACK2, helper_dummy_route_cb,
                             RIB_REDIST_ARGS_END);
    coprin_test_check_err(1, rc,
                          "coprin_fetch_update(ctx->rib[COPRIN_IPV4].rib_connp, NULL, RIB_REDIST_ROUTE_CALLBACK2, "
                          "helper_dummy_route_cb, RIB_REDIST_ARGS_END)",
                          CT_PLACE, "Route fetch 1 failed");
    zeltf_printf("Finished first notify read\n");
    memset(&ctx->spy, 0, sizeof(ctx->spy));
    ZCHK(coprin_test_zeltf_register_redist(.update_mode = OPAQUES_CONSUMER, .opaque_flags = COPRIN_PROTO_REG_OPAQUE_ALL),
         "Could not register for redist of ATTR");
    FETCH_OPAQUES(helper_opaque_cb_v2);
    ZCHK_GE(num_opaques, ctx->spy.opaque_add_cnt, "Repeatedly installed 19 opaques only");
    uint32_t lines = history_lines(ctx);
    coprin_test_check_ge_u(1, num_opaques, lines, "num_opaques, rib_opaque_history.num_lines", CT_PLACE,
                           "Expected output to at least have 1 line per opaque");
    ZCHK(coprin_test_zeltf_register_redist(.un_register = TRUE, .update_mode = OPAQUES_CONSUMER,
                                           .opaque_flags = COPRIN_PROTO_REG_OPAQUE_ALL),
         "Could not unregister for redist of opaques");
    lines = history_lines(ctx);
    coprin_test_check_ge_u(1, num_opaques, lines, "num_opaques, rib_opaque_history.num_lines", CT_PLACE,
                           "Expected not empty");
    helper_show_output rib_opaque_history = {0};
    lines = global_history(&rib_opaque_history, num_opaques);
    coprin_test_check_ge_u(1, num_opaques, lines, "num_opaques, rib_opaque_history.num_lines", CT_PLACE,
                           "Expected output to at least have 1 line per opaque");
    for (uint32_t type = 0; type < IP_OPAQUE_TYPE_COUNT; type++)
        if (in_the_twenty(type))
            coprin_test_check_logged(
                helper_is_in_show_command(&rib_opaque_history, show_edm_get_opaque_type_str(type)), HISTORY_HAS_TYPE,
                CT_PLACE, "Could not find opaque type in show command");
    helper_show_output_free(&rib_opaque_history);
    add_or_delete_the_twenty(ctx, true);
    rc = coprin_protocol_redist2(ctx->rib[afi].rib_connp, "isis", "coprin_test_zeltf", ctx->proto[afi].tableid,
                                 COPRIN_PROTO_REDIST_FLAG_DISABLE, ROUTE_UPDATE2, &protoid);
    if (rc)
        zeltf_log_error("zumet=0x%x (%s). Failed to unregister redist", rc, zumet_strerror(rc));
}

static void ipfrr_opaque(rib_test_opaque *o, uint32_t key_word);

/* The 1010 IP-FRR opaques of keys 0 to 1009, in 101 batches of 10. */
static void ipfrr_batches(cofo_cookie *ctx, bool del)
{
    for (uint32_t r = 0; r <= 100; r++) {
        for (uint32_t j = 0; j < 10; j++) {
            rib_test_opaque opaque;
            ipfrr_opaque(&opaque, 10 * r + j);
            if (del)
                helper_del_opaque(.opaque = &opaque);
            else
                helper_add_opaque(.opaque = &opaque);
        }
        OPAQUE_SEND();
    }
}

static void test_opaque_history_buffer_wraps(void)
{
    cofo_cookie *ctx = zeltf_get_cookie();
    ipfrr_batches(ctx, false);
    memset(&ctx->spy, 0, sizeof(ctx->spy));
    ctx->spy.expected_opaque_type = IP_OPAQUE_TYPE_IPFRR;
    ZCHK(coprin_test_zeltf_register_redist(.update_mode = OPAQUES_CONSUMER, .opaque_flags = COPRIN_PROTO_REG_IP_FRR),
         "Could not register for redist of IP FRR");
    FETCH_OPAQUES(helper_opaque_cb);
    zeltf_check_ok("Should have processed fetch update.Reg 0x%X, Opaque %d", 2u, 1);
    uint32_t lines = history_lines(ctx);
    coprin_test_check_eq_u(1, 1005, lines, "1005, rib_opaque_history.num_lines", CT_PLACE,
                           "Expected output to at least have 1 line per opaque");
    ZCHK(coprin_test_zeltf_register_redist(.un_register = TRUE, .update_mode = OPAQUES_CONSUMER,
                                           .opaque_flags = COPRIN_PROTO_REG_IP_FRR),
         "Could not unregister for redist of IP FRR");
    lines = history_lines(ctx);
    coprin_test_check_eq_u(1, 0, lines, "0, rib_opaque_history.num_lines", CT_PLACE, "Expected empty");
    ipfrr_batches(ctx, true);
}

static void test_opaque_num_backups(void)
{
    cofo_cookie *ctx = zeltf_get_cookie();
    rib_test_opaque opaque;
    rib_test_opaque_init(&opaque, IP_OPAQUE_TYPE_ATTRIBUTE, NULL);
    helper_add_opaque(.opaque = &opaque);
    OPAQUE_SEND();
    helper_add_opaque(.proto_array = ctx->proto_static, .opaque = &opaque);
    OPAQUE_SEND();
    helper_show_output rib_opaque = {0};
    helper_show_rib_opaque(&rib_opaque, .opaque_type = "attribute");
    ZLOG_UNLESS(helper_is_in_show_command(&rib_opaque, "num backups: 1"), "Expected a backup opaque");
    helper_show_output_free(&rib_opaque);
    helper_del_opaque(.opaque = &opaque);
    OPAQUE_SEND();
    helper_del_opaque(.proto_array = ctx->proto_static, .opaque = &opaque);
    OPAQUE_SEND();
}
/* One directory of the "**iid" tree: its line count (exactly, or at least)
 * and the items it must hold; freed before it returns. */
typedef struct iid_listing {
    const char *name; /* the local record the conditions name */
    const char *dir;
    const char *count_cond;
    uint32_t count;
    bool at_least;
    const char *count_message;
    const char *items[18];
} iid_listing;

static const iid_listing iid_listings[] = {
    {"rib_vrf_iid", "vrf/%2a%2aiid/", "2, rib_vrf_iid.num_lines", 2, false, "Should have afi/aft dir", {"afi/"}},
    {"rib_vrf_afi", "vrf/%2a%2aiid/afi/", "1, rib_vrf_afi.num_lines", 1, false, "Should have IPv4 dir", {"IPv4/"}},
    {"rib_vrf_ipv4", "vrf/%2a%2aiid/afi/IPv4/", "1, rib_vrf_ipv4.num_lines", 1, false, "Should have safi dir", {"safi/"}},
    {"rib_vrf_safi", "vrf/%2a%2aiid/afi/IPv4/safi/", "2, rib_vrf_safi.num_lines", 2, false, "Should have Unicast and Multicast dir",
     {"Unicast/", "Multicast/"}},
    {"rib_vrf_unicast", "vrf/%2a%2aiid/afi/IPv4/safi/Unicast/", "1, rib_vrf_unicast.num_lines", 1, false, "Should have table dir", {"table/"}},
    {"rib_vrf_table", "vrf/%2a%2aiid/afi/IPv4/safi/Unicast/table/", "1, rib_vrf_table.num_lines", 1, true, "Should have at least default dir",
     {"default/"}},
    {"rib_vrf_default",
     "vrf/%2a%2aiid/afi/IPv4/safi/Unicast/table/default/",
     "17, rib_vrf_default.num_lines",
     17,
     true,
     "Should have at lots of entries",
     {"info", "backup/", "deleted/", "destination/", "nexthops/", "opaque/", "plsdb/", "plsdb-prefix/", "proto/", "psdb/",
      "psdb-nexthop/", "quarantine/", "route/", "route-longer/", "route-nexthop/", "show-backup/", "show-deleted/"}},
};

static void check_count(const char *cond, uint32_t want, uint32_t got, bool at_least, const char *message)
{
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
    check_count(l->count_cond, l->count, lines, l->at_least, l->count_message);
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
    check_count("3, rib_vrf.num_lines", 3, vrfs, true, "Should have always had at least default, **iid, and **zkSatellite");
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
    coprin_test_check_true(1, helper_edm_get(&table_bag, table_bag_path, &coprin4_edm_table_bag, ctx->oper[afi].active_dravo),
                           "coprin_test_zeltf_get_and_decode_bag(&table_bag, table_bag_path, &coprin4_edm_table_bag, "
                           "ctx->oper[afi].active_dravo)",
                           CT_PLACE, "");
    char vrf_name[RIB_EDM_VRF_NAME_MAX + 1];
    snprintf(vrf_name, sizeof(vrf_name), "%s", table_bag.vrf_name ? table_bag.vrf_name : "");
    bag_free_indirections(&table_bag, &coprin4_edm_table_bag);
    coprin_test_check_str(1, "**iid", vrf_name, "\"**iid\", table_bag.vrf_name", CT_PLACE, "");

    /* A fresh internal VRF holds no opaques and no local routes: exactly
     * none, where "at least 0" could never fail. */
    helper_show_output rib_vrf_opaque = {0}, rib_vrf_proto = {0}, rib_vrf_connected = {0};
    helper_edm_list_by_role(&rib_vrf_opaque, "vrf/%2a%2aiid/afi/IPv4/safi/Unicast/table/default/opaque/", conn, 0);
    const uint32_t opaques = (uint32_t)rib_vrf_opaque.num_lines;
    helper_show_output_free(&rib_vrf_opaque);
    coprin_test_check_eq_u(1, 0, opaques, "0, rib_vrf_opaque.num_lines", CT_PLACE, "No opaques by default in IID");
    helper_edm_list_by_role(&rib_vrf_proto, "vrf/%2a%2aiid/afi/IPv4/safi/Unicast/table/default/proto", conn, 0);
    const uint32_t protos = (uint32_t)rib_vrf_proto.num_lines;
    const bool has_local = helper_is_in_show_command(&rib_vrf_proto, "local/");
    const bool has_connected = helper_is_in_show_command(&rib_vrf_proto, "connected/");
    helper_show_output_free(&rib_vrf_proto);
    check_count("2, rib_vrf_proto.num_lines", 2, protos, true, "Should at least have local and connected");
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

static void wait_and_fetch_into(rib_opaque_update_func_pointer cb)
{
    cofo_cookie *ctx = zeltf_get_cookie();
    fetch_opaques_checked(ctx, cb,
                          cb == helper_opaque_cb
                              ? "coprin_fetch_update(ctx->rib[afi].rib_connp, NULL, RIB_REDIST_OPAQUE_CALLBACK, "
                                "helper_opaque_cb, RIB_REDIST_ARGS_END)"
                              : "coprin_fetch_update(ctx->rib[afi].rib_connp, NULL, RIB_REDIST_OPAQUE_CALLBACK, "
                                "helper_opaque_cb_v2, RIB_REDIST_ARGS_END)");
}

static void wait_and_fetch_opaques(cofo_cookie *ctx)
{
    (void)ctx;
    wait_and_fetch_into(helper_opaque_cb_v2);
}

/* What earlier cases counted does not count here: the check is that this
 * fetch delivers no opaque at all. */
static void expect_no_opaque(cofo_fetch_fn fetch)
{
    cofo_cookie *ctx = zeltf_get_cookie();
    memset(&ctx->spy, 0, sizeof(ctx->spy));
    fetch(helper_opaque_cb_v2);
    ZCHK_EQ(0, ctx->spy.opaque_add_cnt, "Expected no opaque callbacks");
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
    expect_no_opaque(wait_and_fetch_into);
    helper_del_opaque(.opaque = &opaque);
    OPAQUE_SEND();
    rc = coprin_protocol_redist2(ctx->rib[afi].rib_connp, "", "coprin_test_zeltf", ctx->proto[afi].tableid, 0x100,
                                 ROUTE_UPDATE2, &protoid);
    if (rc)
        zeltf_log_error("zumet=0x%x (%s). Failed to unregister redist", rc, zumet_strerror(rc));
}

static void add_the_twenty(void) { add_or_delete_the_twenty(zeltf_get_cookie(), false); }

const coprin_test_cofo_parts_t coprin_test_cofo_parts = {sizeof(cofo_cookie), add_the_twenty, helper_opaque_cb_v2,
                                                         expect_no_opaque};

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
