/*
 * The local-label folder's cookie and frame, shared with the fixture that
 * shows what its tests teardown leaves behind.
 */
#ifndef COPRIN_TEST_LOCAL_LABELS_H
#define COPRIN_TEST_LOCAL_LABELS_H

#include "coprin_route_generic.h"
#include "coprin_test_harness.h"
#include "coprin_test_oper.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct local_labels_cookie {
    coprin_test_zeltf_conn_ctx rib[3];
    coprin_test_zeltf_conn_ctx standby_rib[3];
    coprin_test_zeltf_protocol_ctx proto[3];
    coprin_test_zeltf_protocol_ctx proto_isis[3];
    coprin_test_zeltf_protocol_ctx proto_isis2[3];
    coprin_test_zeltf_protocol_ctx proto_bgp[3];
    coprin_test_zeltf_protocol_ctx proto_static[3];
    coprin_test_zeltf_protocol_ctx standby_proto[3];
    coprin_test_zeltf_protocol_ctx standby_proto_bgp[3];
    rib_test_client_oper_ctx oper;
    uint32_t ldp_configured;
} local_labels_cookie;

/* Folder setup and teardown, tests setup and teardown. */
typedef struct coprin_test_local_labels_frame {
    zeltf_fn_t folder_setup, folder_teardown, setup, teardown;
} coprin_test_local_labels_frame_t;
extern const coprin_test_local_labels_frame_t coprin_test_local_labels_frame;

/* The argument record of the folder's route callback: what every fetched
 * route must carry, and the count of routes seen. */
typedef struct cb_args_t {
    uint32_t expected_label;
    uint64_t expected_extended_flags;
    int32_t received_routes;
} cb_args_t;
/* The folder's route callback (helper_route_cb): logs what differs, counts
 * the route. */
extern void (*const coprin_test_local_labels_route_cb)(uint32_t table_id, coprin_route2 *route, void *user);

#ifdef __cplusplus
}
#endif

#endif
