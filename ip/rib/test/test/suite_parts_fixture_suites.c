/* Folders that run parts of the opaque and path-feature folders without a
 * RIB: a wrong-typed element of the fixed opaque table, the full-table
 * check after earlier cases counted opaques, and the shared-path show loop
 * over a show program that fails before it passes. */
#include "coprin_test_cofo.h"
#include "coprin_test_opaque.h"
#include "coprin_test_path_features.h"

#include <string.h>

char px_trace[256];
int px_after;

static void tr(const char *s)
{
    strncat(px_trace, s, sizeof(px_trace) - strlen(px_trace) - 1);
    strncat(px_trace, " ", sizeof(px_trace) - strlen(px_trace) - 1);
}

static void cx_folder_setup(void) { zeltf_create_cookie(coprin_test_cofo_parts.cookie_size); }
static void cx_folder_teardown(void) { zeltf_destroy_cookie(); }
static void cx_setup(void) { tr("S"); }
static void cx_teardown(void) { tr("T"); }

/* The first element holds another type: no opaque is added. */
static void case_wrong_type(void)
{
    tr("w");
    test_rib_opaque_fixed_init();
    test_rib_opaque_fixed[0].type = 1;
    coprin_test_cofo_parts.add_the_twenty();
    px_after = 1;
}

static void case_after(void)
{
    tr("a");
    px_after = 2;
}

/* As an earlier case's fetches: three opaques counted. */
static void case_counts_three(void)
{
    for (int i = 0; i < 3; i++)
        coprin_test_cofo_parts.count_opaque(0, 0, NULL, NULL);
}

static void fetch_none(rib_opaque_update_func_pointer cb) { (void)cb; }
static void fetch_one(rib_opaque_update_func_pointer cb) { cb(0, 0, NULL, NULL); }

static void case_full_table_none(void) { coprin_test_cofo_parts.expect_no_opaque(fetch_none); }
static void case_full_table_one(void) { coprin_test_cofo_parts.expect_no_opaque(fetch_one); }

static const zeltf_test_entry_t cx_tests[] = {
    {"case_wrong_type", case_wrong_type, {1}},
    {"case_after", case_after, {1}},
    {"case_counts_three", case_counts_three, {1}},
    {"case_full_table_none", case_full_table_none, {1}},
    {"case_full_table_one", case_full_table_one, {1}},
    {NULL, NULL, {0}},
};

/* The show program on PATH prints what the loop searches for only on its
 * third run. */
static void case_sp_show_loop(void)
{
    static const char *const lines[] = {"Path Shared DB dump:", "  Nexthop: 2.2.2.2", NULL};
    coprin_test_path_features_parts.sp_show_loop(false, (helper_show_args){.afi = 1}, lines);
    px_after = 3;
}

static const zeltf_test_entry_t sx_tests[] = {
    {"case_sp_show_loop", case_sp_show_loop, {1}},
    {NULL, NULL, {0}},
};

void px_register(void)
{
    px_trace[0] = '\0';
    zeltf_folder_rec_t cx = {"cx", cx_folder_setup, cx_folder_teardown, cx_setup, cx_teardown, cx_tests};
    zeltf_create_test_folder_extended(zeltf_root(), &cx);
    zeltf_folder_rec_t sx = {"sx", NULL, NULL, NULL, NULL, sx_tests};
    zeltf_create_test_folder_extended(zeltf_root(), &sx);
}
