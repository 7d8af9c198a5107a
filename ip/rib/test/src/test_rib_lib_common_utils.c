/* The folder rib_lib_common_utils_tests: VRF names decode to themselves. */
#include "coprin_test_harness.h"
#include "coprin_test_suites.h"
#include "rib_show_util.h"

#include <string.h>

/* The cookie carries this state from the folder setup through the tests setup and teardown to the
   folder teardown. The arrays are indexed by the address family value itself, from COPRIN_IPV4 to
   COPRIN_IPV6, not by a zero-based position, so their size must stay above COPRIN_IPV6. */
typedef struct common_utils_cookie {
    coprin_test_zeltf_conn_ctx rib[3];
    coprin_test_zeltf_conn_ctx standby_rib[3];
    coprin_test_zeltf_protocol_ctx proto[3];
    coprin_test_zeltf_protocol_ctx proto_bgp[3];
    uint32_t cleared;
} common_utils_cookie;

static void rib_lib_common_utils_tests_folder_setup(void)
{
    common_utils_cookie *ctx = zeltf_create_cookie(sizeof(common_utils_cookie));
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        /* The active connection is opened before its standby twin, because the standby setup takes
           a pointer to it through active_ctx. */
        coprin_test_zeltf_setup_connection(&ctx->rib[afi], .afi = afi);
        if (coprin_test_zeltf_standby_present())
            coprin_test_zeltf_setup_connection(&ctx->standby_rib[afi], .afi = afi, .standby = 1,
                                               .active_ctx = &ctx->rib[afi]);
    }
}

static void rib_lib_common_utils_tests_folder_teardown(void)
{
    common_utils_cookie *ctx = zeltf_get_cookie();
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        coprin_test_zeltf_teardown_connection(&ctx->rib[afi]);
        /* Same condition as in the folder setup, so a standby connection is torn down only where
           one was opened. */
        if (coprin_test_zeltf_standby_present())
            coprin_test_zeltf_teardown_connection(&ctx->standby_rib[afi]);
    }
    /* Goes last, since ctx points into the cookie and the loop still reads the connections from
       it. */
    zeltf_destroy_cookie();
}

static void rib_lib_common_utils_tests_setup(void)
{
    common_utils_cookie *ctx = zeltf_get_cookie();
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        coprin_batch_buffer_init2(ctx->rib[afi].rib_connp, ctx->rib[afi].buff);
        coprin_test_zeltf_register_proto(&ctx->rib[afi], &ctx->proto[afi], .proto_nameid = RIB_PROTO_NAMEID_ISIS,
                                         .proto_flags = 0, .mark_update_complete = true);
        /* BGP differs from the ISIS registration above in its flags; both are undone per family in
           the tests teardown. */
        coprin_test_zeltf_register_proto(&ctx->rib[afi], &ctx->proto_bgp[afi], .proto_nameid = RIB_PROTO_NAMEID_BGP,
                                         .proto_flags = 0x481, .mark_update_complete = true);
    }
}

static void rib_lib_common_utils_tests_teardown(void)
{
    common_utils_cookie *ctx = zeltf_get_cookie();
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        coprin_test_zeltf_unregister_proto(&ctx->rib[afi], &ctx->proto[afi]);
        coprin_test_zeltf_unregister_proto(&ctx->rib[afi], &ctx->proto_bgp[afi]);
    }
    ctx->cleared = 0;
}

static void test_rib_lib_util_vrf_decode(void)
{
    /* The name has 32 characters, so with its terminator it takes 33 of the 48 bytes in decoded. */
    char name[] = "VPN_BAN012345678900INTERNACIONA2";
    char decoded[48] = {0}; /* compared even when the decode failed */
    uint32_t rc = rib_edm_decode_vrf_name(name, decoded, sizeof(decoded));
    /* A failure is logged without leaving the case, so the comparison below still runs and shows
       what was decoded. */
    if (rc)
        zeltf_log_error("zumet=0x%x (%s). vrf name decode", rc, zumet_strerror(rc));
    if (strcmp(name, decoded) != 0)
        zeltf_log_error("Expected: %s, Got: %s. decoded VRF name matches input", name, decoded);
}

static const zeltf_test_entry_t common_utils_tests[] = {
    {"test_rib_lib_util_vrf_decode", test_rib_lib_util_vrf_decode, {1}},
    {NULL, NULL, {0}},
};

void rib_lib_common_utils_tests_register(zeltf_folder_t *parent)
{
    /* The members are positional: name, folder setup, folder teardown, tests setup, tests
       teardown, then the table that ends with the NULL row. */
    zeltf_folder_rec_t rec = {"rib_lib_common_utils_tests",       rib_lib_common_utils_tests_folder_setup,
                              rib_lib_common_utils_tests_folder_teardown, rib_lib_common_utils_tests_setup,
                              rib_lib_common_utils_tests_teardown, common_utils_tests};
    zeltf_create_test_folder_extended(parent, &rec);
}
