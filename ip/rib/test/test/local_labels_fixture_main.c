/*
 * A program like coprin_test with one fixture folder in the local-label
 * folder's frame: a static route added in a case is gone once the tests
 * teardown has run, so it cannot reach the next case.
 */
#include <stdio.h>
#include <string.h>

#include "coprin_test_config.h"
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

static const zeltf_test_entry_t probe_tests[] = {
    {"case_static_route_stays_with_its_case", case_static_route_stays_with_its_case, {1}},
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
