/* Folders that show the route helpers' refusals without a RIB. */
#include "coprin_test_route.h"
#include "coprin_test_show.h"

#include <string.h>

int hx_after;

typedef struct hx_cookie {
    coprin_test_zeltf_conn_ctx rib[3];
    coprin_test_zeltf_protocol_ctx proto[3];
} hx_cookie;

static void hx_folder_setup(void) { zeltf_create_cookie(sizeof(hx_cookie)); }
static void hx_folder_teardown(void) { zeltf_destroy_cookie(); }

static void case_priority_out_of_range(void)
{
    hx_cookie *ctx = zeltf_get_cookie();
    helper_add_route(.priority = 99);
    hx_after = 1;
}

static void case_after(void) { hx_after = 2; }

static void case_prefix_with_length(void)
{
    uint8_t addr[16];
    ZSOFT(!helper_parse_addr(CT_PLACE, COPRIN_IPV4, "3.3.3.0/24", addr, "Could not parse V4 NH address"), "");
    ZSOFT(helper_parse_addr(CT_PLACE, COPRIN_IPV6, "3::3", addr, "Could not parse V6 NH Address"), "");
}

/* Searches a made-up capture: the second line of the list is missing. */
static void case_show_search(void)
{
    char text[] = "Path List: 3\n Path 1/1: [50] via 2::2\n";
    helper_show_output out = {.cmd = (char *)"plorin6 -S", .full_out = text, .num_lines = 2};
    static const char *const lines[] = {" Path 1/1: \\[50\\] via 2::2", "Path List: [0-9]", "Wt is 100",
                                        "never searched", NULL};
    ZSOFT(!helper_are_in_show_command(&out, lines), "");
    helper_show_output empty = {.cmd = (char *)"plorin4 -s"};
    ZSOFT(!helper_is_not_in_show_command(&empty, "x"), "");
    helper_temp_addr("3.3.3.0/24");
}

/* A pulse that never comes: the wait's limit is in its message. */
static void case_wait_no_pulse(void)
{
    coprin_test_zeltf_conn_ctx c;
    memset(&c, 0, sizeof c);
    coprin_test_zeltf_wait_rib_notify(__func__, __LINE__, true, 1, &c);
}

static const zeltf_test_entry_t hx_tests[] = {
    {"case_priority_out_of_range", case_priority_out_of_range, {1}},
    {"case_after", case_after, {1}},
    {"case_prefix_with_length", case_prefix_with_length, {1}},
    {"case_show_search", case_show_search, {1}},
    {"case_wait_no_pulse", case_wait_no_pulse, {1}},
    {NULL, NULL, {0}},
};

void hx_register(void)
{
    zeltf_folder_rec_t rec = {"hx", hx_folder_setup, hx_folder_teardown, NULL, NULL, hx_tests};
    zeltf_create_test_folder_extended(zeltf_root(), &rec);
}
