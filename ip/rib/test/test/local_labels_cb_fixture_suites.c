/* A folder that hands the local-label folder's route callback crafted
 * routes, without a RIB: each record is allocated to its exact size. */
#include "coprin_test_local_labels.h"

#include <stdlib.h>
#include <string.h>

int lx_received;

/* A route of 1.1.1.1/32 with n paths, local label 16001, extended flags 0x8. */
static coprin_route2 *lx_route(uint16_t n)
{
    coprin_route2 *r = calloc(1, sizeof(coprin_route2) + (size_t)n * sizeof(coprin_path));
    if (!r)
        return NULL;
    r->afi = COPRIN_IPV4;
    r->prefix_len = 32;
    memset(r->prefix, 1, 4);
    r->local_label = 16001;
    r->extended_flags = 0x8;
    r->path_count = n;
    return r;
}

static void lx_feed(uint16_t paths, uint32_t label, uint64_t ext)
{
    coprin_route2 *r = lx_route(paths);
    ZCHK(r, "Out of memory for a route");
    cb_args_t args = {label, ext, 0};
    coprin_test_local_labels_route_cb(0xe0000000u, r, &args);
    free(r);
    lx_received = args.received_routes;
}

/* Two paths: "bad path count" is logged, the route still counts. */
static void case_two_paths(void) { lx_feed(2, 16001, 0x8); }
/* Another label, and extended flags that differ in their low 32 bits. */
static void case_other_label(void) { lx_feed(1, 16002, 0x8); }
static void case_other_ext_flags(void) { lx_feed(1, 16001, 0x400); }
/* Flags that differ above bit 31 only are not looked at. */
static void case_high_ext_flags_ignored(void) { lx_feed(1, 16001, 0x100000008ull); }

static const zeltf_test_entry_t lx_tests[] = {
    {"case_two_paths", case_two_paths, {1}},
    {"case_other_label", case_other_label, {1}},
    {"case_other_ext_flags", case_other_ext_flags, {1}},
    {"case_high_ext_flags_ignored", case_high_ext_flags_ignored, {1}},
    {NULL, NULL, {0}},
};

void lx_register(void)
{
    zeltf_folder_rec_t rec = {"lx", NULL, NULL, NULL, NULL, lx_tests};
    zeltf_create_test_folder_extended(zeltf_root(), &rec);
}
