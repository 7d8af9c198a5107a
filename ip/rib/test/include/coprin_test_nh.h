/*
 * The next-hop folder's cookie and next-hop callbacks, shared with the
 * tests that hand the callbacks crafted next-hop records, and the common
 * print of a next-hop record.
 */
#ifndef COPRIN_TEST_NH_H
#define COPRIN_TEST_NH_H

#include "coprin_nh_update.h"
#include "coprin_route_generic.h"
#include "coprin_test_harness.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TEST_PROTO_ID_BGP 0
#define TEST_PROTO_ID_MIN TEST_PROTO_ID_BGP
#define TEST_PROTO_ID_ISIS 1
#define TEST_PROTO_ID_STATIC 2
#define TEST_PROTO_ID_LOCAL_SRV6 3
#define TEST_PROTO_ID_COUNT 4

/* The record's fields by the names the cases read them under. */
#define NH_DEST_PREFIX_LEN(nh) ((nh)->value26)
#define NH_RT_PROTO(nh) ((nh)->value48)
#define NH_DEST_PATH_COUNT(nh) ((nh)->n_paths)
#define NH_MLDP_ROOT_COUNT(nh) ((nh)->n_mldp_paths)
#define NH_MLDP_ROOT_INDEX(nh, i) ((int32_t)(nh)->mldp_index[(i)])
#define NH_NUM_ALGO_LABELS(nh) ((nh)->num_algo_labels)
#define NH_NUM_MVPN_ATTRS(nh) ((nh)->attr_counts[0])
#define NH_NUM_PATH_RT_ATTRS(nh) ((nh)->attr_counts[1])

typedef struct nh_tests_spy {
    uint32_t spy_nh_notify_pfx_len;
    uint32_t spy_got_nh_notify_callback;
    uint32_t spy_nh_notify_path_count;
    uint16_t spy_nh_notify_num_algo_labels;
    struct coprin_algo_label spy_nh_notify_algo_label[COPRIN_NH_UPDATE_MAX_ALGO];
    uint32_t spy_nh_notify_rt_proto;
    uint32_t spy_nh_notify_metric;
    uint32_t spy_num_mvpn_attrs;
    uint32_t spy_num_path_rt_attrs;
    uint8_t spy_mvpn_attrs[256][28];
    uint8_t spy_path_rt_attrs[256][12];
} nh_tests_spy;

typedef struct nh_tests_cookie {
    coprin_test_zeltf_conn_ctx rib[3];
    coprin_test_zeltf_protocol_ctx proto[TEST_PROTO_ID_COUNT][3];
    uint32_t mldp_flags_changed;
    uint32_t expected_metric;
    uint32_t srv6_locator_created;
    nh_tests_spy spy;
} nh_tests_cookie;

typedef void (*nh_tests_cb_t)(uint32_t tableid, coprin_nh_batch_update *nh_info, void *proto);

/* The folder's three next-hop callbacks (the user argument is the protocol
 * context the fetch was given). They only log and record into the spy: a
 * case checks what they saw after its fetch. */
typedef struct coprin_test_nh_cbs {
    nh_tests_cb_t mldp_flags, dest_metric, dflt;
} coprin_test_nh_cbs;
extern const coprin_test_nh_cbs coprin_test_nh_callbacks;

/* Logs when the protocol's table is not the notified one, and
 * prints the record, its destination paths and its mLDP root paths. */
void rib_test_nexthop_batch_callback_common_debug_base(const char *file, const char *func, int line,
                                                       uint32_t tableid, const coprin_nh_batch_update *nh_info,
                                                       const coprin_test_zeltf_protocol_ctx *proto);
#define rib_test_nexthop_batch_callback_common_debug(t, nh, p)                                                 \
    rib_test_nexthop_batch_callback_common_debug_base(CT_PLACE, (t), (nh), (p))

#ifdef __cplusplus
}
#endif

#endif
