/* A folder that feeds the ISSU folder's callbacks crafted updates, without
 * a RIB: every record is allocated to its exact size, so a read past the
 * counts it carries is caught. */
#include "coprin_test_issu.h"
#include "coprin_test_route.h"

#include <stdlib.h>
#include <string.h>

int ix_reached;

#define IX_TABLE COPRIN_TEST_V4_DEFAULT_TABLE
#define IX_PROTOID 7

static void ix_folder_setup(void)
{
    issu_cookie *ctx = zeltf_create_cookie(sizeof(issu_cookie));
    memset(ctx, 0, sizeof(*ctx));
    ctx->proto[COPRIN_IPV4] = (coprin_test_zeltf_protocol_ctx){.protoid = IX_PROTOID, .tableid = IX_TABLE,
                                                                .afi = COPRIN_IPV4};
}
static void ix_folder_teardown(void) { zeltf_destroy_cookie(); }

static void ix_addr(issu_addr *a, uint8_t last)
{
    memset(a, 0, sizeof(*a));
    a->family = COPRIN_IPV4;
    a->length = 4;
    a->addr[0] = a->addr[1] = a->addr[2] = last, a->addr[3] = last;
}

/* A route update of 1.1.1.1/32 with n paths via 2.2.2.2, 3.3.3.3, ...,
 * each with one label. */
static coprin_route2 *ix_route(uint16_t n)
{
    coprin_route2 *r = calloc(1, sizeof(coprin_route2) + (size_t)n * sizeof(coprin_path));
    if (!r)
        return NULL;
    r->afi = COPRIN_IPV4;
    r->prefix_len = 32;
    r->distance = 5;
    r->source = IX_PROTOID;
    r->table_id = IX_TABLE;
    r->flags = 0x10020;
    r->path_count = n;
    memset(r->prefix, 1, 4);
    coprin_path *p = (coprin_path *)(void *)r->paths;
    for (uint16_t i = 0; i < n; i++) {
        memset(p[i].nh_address, 2 + i, 4);
        p[i].num_labels = 1;
        p[i].labels[0] = 0x12345;
    }
    return r;
}

/* The expected route: 1.1.1.1/32 with n paths, each with the labels
 * 0x12345 and 0x23456. */
static route_expected_result *ix_expected(uint32_t n, path_expected_result **paths_out)
{
    route_expected_result *e = calloc(1, sizeof(*e));
    path_expected_result *p = calloc(n, sizeof(*p));
    if (!e || !p) {
        free(e), free(p);
        return NULL;
    }
    for (uint32_t i = 0; i < n; i++) {
        ix_addr(&p[i].nexthop, (uint8_t)(2 + i));
        for (int j = 0; j < ISSU_MAX_LABELS; j++)
            p[i].labels[j] = COPRIN_TEST_LABEL_END;
        p[i].labels[0] = 0x12345, p[i].labels[1] = 0x23456;
    }
    *e = (route_expected_result){.afi = COPRIN_IPV4, .prefix_len = 32, .flags = 0x10020, .distance = 5,
                                 .paths = p, .num_paths = n};
    ix_addr(&e->prefix, 1);
    *paths_out = p;
    return e;
}

/* Four paths expected, two received. */
static void case_route_fewer_paths(void)
{
    issu_cookie *ctx = zeltf_get_cookie();
    path_expected_result *paths = NULL;
    route_expected_result *e = ix_expected(4, &paths);
    coprin_route2 *r = ix_route(2);
    if (e && r) {
        ctx->spy.expected_routes = e;
        ctx->spy.expected_routes_end = e + 1;
        coprin_test_issu_callbacks.route(IX_TABLE, r, NULL);
        ix_reached = ctx->spy.expected_routes == e + 1;
    }
    free(r), free(e), free(paths);
    memset(&ctx->spy, 0, sizeof(ctx->spy));
}

/* One route expected, two received. */
static void case_route_one_too_many(void)
{
    issu_cookie *ctx = zeltf_get_cookie();
    path_expected_result *paths = NULL;
    route_expected_result *e = ix_expected(1, &paths);
    coprin_route2 *r = ix_route(1);
    if (e && r) {
        paths[0].labels[1] = COPRIN_TEST_LABEL_END;
        ctx->spy.expected_routes = e;
        ctx->spy.expected_routes_end = e + 1;
        coprin_test_issu_callbacks.route(IX_TABLE, r, NULL);
        ix_reached = zeltf_error_logged() ? -1 : 1;
        coprin_test_issu_callbacks.route(IX_TABLE, r, NULL);
        if (ctx->spy.expected_routes == e + 1)
            ix_reached++;
    }
    free(r), free(e), free(paths);
    memset(&ctx->spy, 0, sizeof(ctx->spy));
}

/* One opaque expected, two adds received. */
static void case_opaque_one_too_many(void)
{
    rib_test_opaque *o = malloc(sizeof(*o));
    if (!o)
        return;
    rib_test_opaque_init(o, IP_OPAQUE_TYPE_IPFRR, NULL);
    issu_opaque_expect x = {o, 1, 0, 0};
    rib_opaque_update_t rec = {.opaque_value = o->type, .key_size = o->key_size, .data_size = o->data_size,
                               .key = o->key, .data = o->data};
    coprin_test_issu_callbacks.opaque(IX_TABLE, 0, &rec, &x);
    ix_reached = zeltf_error_logged() ? -1 : 1;
    coprin_test_issu_callbacks.opaque(IX_TABLE, 0, &rec, &x);
    if (x.num_received == 2)
        ix_reached++;
    free(o);
}

/* A protocol-id update with another id: logged, and the case goes on. */
static void case_protoid_mismatch(void)
{
    rib_protoid_map_t rec;
    memset(&rec, 0, sizeof(rec));
    rec.proto_id = IX_PROTOID + 1;
    rec.proto_flag = 1;
    strcpy(rec.proto_name, "isis");
    strcpy(rec.instance_name, "coprin_test_zeltf");
    coprin_test_issu_callbacks.protoid(IX_TABLE, &rec, NULL);
    ix_reached = 1;
}

static const zeltf_test_entry_t ix_tests[] = {
    {"case_route_fewer_paths", case_route_fewer_paths, {1}},
    {"case_route_one_too_many", case_route_one_too_many, {1}},
    {"case_opaque_one_too_many", case_opaque_one_too_many, {1}},
    {"case_protoid_mismatch", case_protoid_mismatch, {1}},
    {NULL, NULL, {0}},
};

void ix_register(void)
{
    zeltf_folder_rec_t rec = {"ix", ix_folder_setup, ix_folder_teardown, NULL, NULL, ix_tests};
    zeltf_create_test_folder_extended(zeltf_root(), &rec);
}
