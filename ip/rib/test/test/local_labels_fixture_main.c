/*
 * A program like coprin_test with one fixture folder in the local-label
 * folder's frame: a static route added in a case is gone once the tests
 * teardown has run, so it cannot reach the next case; the LDP stand-in
 * binds a BGP route's SR label, falls back to a dynamic label and back,
 * drops the binding when it stops following the instance, refuses bad
 * test commands, and is off again after the teardown.
 */
#include <stdio.h>
#include <string.h>

#include "coprin_test_config.h"
#include "coprin_test_ldp.h"
#include "coprin_test_local_labels.h"
#include "coprin_test_route.h"
#include "coprin_test_script.h"
#include "zeltf.h"

static int s_static_added;

/* The frame's teardown, then a lookup of the case's static route in the
 * default table: it must fail. */
static void probe_teardown(void)
{
    coprin_test_local_labels_frame.teardown();
    if (!s_static_added)
        return;
    s_static_added = 0;
    local_labels_cookie *ctx = zeltf_get_cookie();
    coprin_test_zeltf_protocol_ctx tables[3] = {
        [COPRIN_IPV4] = {.tableid = COPRIN_TEST_V4_DEFAULT_TABLE, .afi = COPRIN_IPV4}};
    coprin_route2 *route = NULL;
    helper_get_route(&route, .proto_array = tables, .expect_failed_lookup = true);
    zeltf_check_ok("The static route outlived its case");
}

static void case_static_route_stays_with_its_case(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    ZCHK(helper_add_route(.proto_array = ctx->proto_static), "Expected to add the static route");
    ZCHK(helper_route_send(), "Expected to send the static route");
    coprin_route2 *route = NULL;
    ZCHK(helper_get_route(&route, .proto_array = ctx->proto_static), "");
    ZCHK_EQ(ctx->proto_static[COPRIN_IPV4].protoid, route->source, "Expected the static route");
    s_static_added = 1;
}


#define LDP_SR_FLAGS (0x12200u | 0x8000000u)
static const helper_path_args ldp_fixture_paths[] = {{.nexthop = "5.5.5.5"}, HELPER_PATH_END};

/* Waits for LDP's binding of 1.1.1.1/32 to match (or, with absent, not to
 * hold) the text. */
static void ldp_wait_binding(const char *text, bool absent)
{
    helper_show_output b = {0};
    CT_TRY(250, 20)
    {
        if (helper_show_ldp_bindings(&b, "1.1.1.1/32")) {
            ZLOG_UNLESS(helper_is_in_show_command(&b, "1.1.1.1/32"), "No binding for the prefix");
            if (absent)
                ZLOG_UNLESS(helper_is_not_in_show_command(&b, text), "Binding still holds %s", text);
            else
                ZLOG_UNLESS(helper_is_in_show_command(&b, text), "Binding does not hold %s", text);
        }
        helper_show_output_free(&b);
    }
}

/* Waits for LDP to hold no binding of 1.1.1.1/32. */
static void ldp_wait_unbound(void)
{
    helper_show_output b = {0};
    CT_TRY(250, 20)
    {
        if (helper_show_ldp_bindings(&b, "1.1.1.1/32"))
            ZLOG_UNLESS(helper_is_not_in_show_command(&b, "1.1.1.1/32"), "The prefix is still bound");
        helper_show_output_free(&b);
    }
}

static void case_ldp_binding_follows_sr_label(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    helper_configure_ldp(true);
    ctx->ldp_configured = 1;
    ZCHK(helper_add_route(.proto_array = ctx->proto_bgp, .local_label = 16050, .prefix_flags = LDP_SR_FLAGS,
                          .paths = ldp_fixture_paths),
         "Expected to add the SR-labelled route");
    ZCHK(helper_route_send(), "Expected to send the SR-labelled route");
    helper_trigger_ldp_redist_bgp(.redist = true, .instance = "1");
    ldp_wait_binding("Local binding: label: 16050", false);
    ZCHK(helper_add_route(.proto_array = ctx->proto_bgp, .local_label = 24999, .prefix_flags = 0x12200u,
                          .paths = ldp_fixture_paths),
         "Expected to add the dynamically labelled route");
    ZCHK(helper_route_send(), "Expected to send the dynamically labelled route");
    ldp_wait_binding("16050", true);
    ldp_wait_binding("Local binding: label: [0-9]", false);
    ZCHK(helper_add_route(.proto_array = ctx->proto_bgp, .local_label = 16050, .prefix_flags = LDP_SR_FLAGS,
                          .paths = ldp_fixture_paths),
         "Expected to add the SR-labelled route");
    ZCHK(helper_route_send(), "Expected to send the SR-labelled route");
    ldp_wait_binding("Local binding: label: 16050", false);
    /* An instance no longer followed takes its bindings along. */
    helper_trigger_ldp_redist_bgp(.redist = false, .instance = "1");
    ldp_wait_unbound();
}

/* After the last case's teardown LDP is off: its show prints nothing and
 * its test command is refused; bad arguments are refused too. */
static void case_ldp_off_after_teardown(void)
{
    helper_show_output out = {0};
    /* The stand-in notices the item within its poll. */
    CT_TRY(250, 20)
    {
        if (helper_show_ldp_bindings(&out, NULL))
            ZLOG_UNLESS(!out.full_out || !out.full_out[0], "LDP still up after the teardown");
        helper_show_output_free(&out);
    }
    static const char *const refused[][6] = {
        {"mpls_ldp_test", "0x9", "1", "0x1", "0xe0000000", NULL},
        {"mpls_ldp_test", "0x9", "../x", "0x1", "0", NULL},
        {"mpls_ldp_test", "0x8", "1", "0x1", "0", NULL},
        {"mpls_ldp_test", "0x9", "1", "2", "0", NULL},
        {"mpls_ldp_test", "0x9", "1", "0x1", "0x1ffffffff", NULL},
        {"mpls_ldp_test", "0x9", "1", "0x1", NULL, NULL},
    };
    for (size_t i = 0; i < sizeof(refused) / sizeof(refused[0]); i++) {
        bool refused_ok = !helper_run_capture(refused[i], &out, 4096) && out.status > 0;
        helper_show_output_free(&out);
        ZCHK(refused_ok, "Command %zu was not refused", i);
    }
}

static const zeltf_test_entry_t probe_tests[] = {
    {"case_static_route_stays_with_its_case", case_static_route_stays_with_its_case, {1}},
    {"case_ldp_binding_follows_sr_label", case_ldp_binding_follows_sr_label, {1}},
    {"case_ldp_off_after_teardown", case_ldp_off_after_teardown, {1}},
    {NULL, NULL, {0}},
};

int main(int argc, char **argv)
{
    if (argc != 3 || strcmp(argv[1], "-f") != 0) {
        fprintf(stderr, "usage: %s -f SCRIPT\n", argv[0]);
        return 2;
    }
    FILE *in = fopen(argv[2], "r");
    if (!in) {
        fprintf(stderr, "error: cannot open script %s\n", argv[2]);
        return 2;
    }
    coprin_test_config_install();
    zeltf_folder_rec_t rec = {"local_labels_teardown", coprin_test_local_labels_frame.folder_setup,
                              coprin_test_local_labels_frame.folder_teardown, coprin_test_local_labels_frame.setup,
                              probe_teardown, probe_tests};
    zeltf_create_test_folder_extended(zeltf_root(), &rec);
    int rc = coprin_test_script_run(in, stdout, stderr);
    fclose(in);
    return rc;
}
