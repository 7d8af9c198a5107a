/*
 * The ISSU folder's cookie and update callbacks, shared with the tests
 * that feed the callbacks crafted updates.
 */
#ifndef COPRIN_TEST_ISSU_H
#define COPRIN_TEST_ISSU_H

#include "coprin_route_generic.h"
#include "coprin_test_harness.h"
#include "coprin_test_opaque.h"
#include "tarnel/rib_native.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ISSU_MAX_LABELS 10

/* An address record: family, address bytes, address. */
typedef struct issu_addr {
    uint8_t family;
    uint8_t length;
    uint8_t addr[16];
} issu_addr;

typedef struct path_expected_result {
    issu_addr prefix; /* not compared */
    issu_addr nexthop;
    uint32_t labels[ISSU_MAX_LABELS]; /* ended by COPRIN_TEST_LABEL_END when fewer */
} path_expected_result;

typedef struct route_expected_result {
    uint32_t afi;
    issu_addr prefix;
    uint32_t prefix_len;
    uint32_t flags;
    uint16_t distance;
    const path_expected_result *paths;
    uint32_t num_paths;
} route_expected_result;

typedef struct issu_opaque_expect {
    const rib_test_opaque *expected_opaques;
    uint32_t num_expected;
    uint32_t expect_delete;
    uint32_t num_received;
} issu_opaque_expect;

typedef struct issu_cookie {
    coprin_test_zeltf_conn_ctx rib[3];
    coprin_test_zeltf_protocol_ctx proto[3];
    struct {
        uint32_t issu_registered;
        const void *expected_grids;
        uint32_t checked_protoids;
        const route_expected_result *expected_routes;
        /* One past the case's last expected route: an extra update is
         * logged instead of moving the cursor past the array. */
        const route_expected_result *expected_routes_end;
        issu_opaque_expect opaque;
        const void *expected_nhids;
        uint32_t accounting_set;
    } spy;
} issu_cookie;

/* The folder's fetch callbacks; the route and protocol-id ones take the
 * cookie from the framework, the opaque one its expectations as user. */
typedef struct coprin_test_issu_cbs {
    void (*route)(uint32_t table_id, coprin_route2 *route, void *user);
    void (*opaque)(uint32_t table_id, uint32_t op, rib_opaque_update_t *rec, void *user);
    void (*protoid)(uint32_t table_id, rib_protoid_map_t *rec, void *user);
} coprin_test_issu_cbs;
extern const coprin_test_issu_cbs coprin_test_issu_callbacks;

#ifdef __cplusplus
}
#endif

#endif
