/* A folder that hands the next-hop folder's callbacks crafted next-hop
 * records, without a RIB. */
#include "coprin_test_nh.h"

#include <stdlib.h>
#include <string.h>

int nx_reached;

#define NX_TABLE COPRIN_TEST_V4_DEFAULT_TABLE

static void nx_folder_setup(void)
{
    nh_tests_cookie *ctx = zeltf_create_cookie(sizeof(nh_tests_cookie));
    memset(ctx, 0, sizeof(*ctx));
    ctx->proto[TEST_PROTO_ID_BGP][COPRIN_IPV4] =
        (coprin_test_zeltf_protocol_ctx){.protoid = 7, .tableid = NX_TABLE, .afi = COPRIN_IPV4};
}
static void nx_folder_teardown(void) { zeltf_destroy_cookie(); }

/* n destination paths of 1.1.1.1/32; path i names root index[i] (-1 for
 * none), and the record holds roots mLDP roots, root j with flags[j]. */
static coprin_nh_batch_update *nx_record(uint16_t n, const int32_t *index, uint16_t roots, const uint32_t *flags)
{
    coprin_nh_batch_update *r = calloc(1, sizeof(*r));
    if (!r)
        return NULL;
    memset(r->prefix, 1, 4);
    r->prefix_len = 32;
    r->n_paths = n;
    r->n_mldp_paths = roots;
    memset(r->mldp_index, 0xff, sizeof(r->mldp_index));
    for (uint16_t i = 0; i < n; i++)
        r->mldp_index[i] = (uint32_t)index[i];
    for (uint16_t j = 0; j < roots; j++)
        r->mldp_paths[j].flags = flags[j];
    /* A root past the count: read, it would look right. */
    r->mldp_paths[roots].flags = 0x2606;
    r->mldp_paths[COPRIN_NH_UPDATE_MAX_PATHS - 1].flags = 0x2606;
    r->paths[COPRIN_NH_UPDATE_MAX_PATHS - 1].flags = 0x2606;
    return r;
}

static coprin_test_zeltf_protocol_ctx *nx_proto(void)
{
    nh_tests_cookie *ctx = zeltf_get_cookie();
    return &ctx->proto[TEST_PROTO_ID_BGP][COPRIN_IPV4];
}

/* Four paths, each with its own root and the expected flags: nothing is
 * logged. */
static void case_mldp_all_roots(void)
{
    static const int32_t index[] = {0, 1, 2, 3};
    static const uint32_t flags[] = {0x2606, 0x2606, 0x2602, 0x2602};
    coprin_nh_batch_update *r = nx_record(4, index, 4, flags);
    if (r)
        coprin_test_nh_callbacks.mldp_flags(NX_TABLE, r, nx_proto());
    nx_reached = 1;
    free(r);
}

/* Path 1 has no root (-1), path 2 names a root past the count, and path 3
 * is missing. */
static void case_mldp_missing_roots(void)
{
    static const int32_t index[] = {0, -1, 1};
    static const uint32_t flags[] = {0x2606};
    coprin_nh_batch_update *r = nx_record(3, index, 1, flags);
    if (r)
        coprin_test_nh_callbacks.mldp_flags(NX_TABLE, r, nx_proto());
    nh_tests_cookie *ctx = zeltf_get_cookie();
    nx_reached = ctx->spy.spy_got_nh_notify_callback ? 1 : -1;
    free(r);
}

/* A metric other than the expected one ends the case in the callback; the
 * teardown frees the record the case could not. */
static coprin_nh_batch_update *s_mismatch_record;
static void case_metric_mismatch(void)
{
    nh_tests_cookie *ctx = zeltf_get_cookie();
    s_mismatch_record = nx_record(0, NULL, 0, NULL);
    if (s_mismatch_record) {
        ctx->expected_metric = 1024;
        s_mismatch_record->dest_metric = 512;
        coprin_test_nh_callbacks.dest_metric(NX_TABLE, s_mismatch_record, nx_proto());
        nx_reached = -1;
    }
    free(s_mismatch_record);
    s_mismatch_record = NULL;
}

/* The same metric as expected: the callback returns and the case goes on. */
static void case_metric_match(void)
{
    nh_tests_cookie *ctx = zeltf_get_cookie();
    coprin_nh_batch_update *r = nx_record(0, NULL, 0, NULL);
    if (r) {
        ctx->expected_metric = 1024;
        r->dest_metric = 1024;
        coprin_test_nh_callbacks.dest_metric(NX_TABLE, r, nx_proto());
        nx_reached = ctx->spy.spy_got_nh_notify_callback ? 1 : -1;
    }
    free(r);
}

/* Two next hops in one fetch: the spy holds the second. */
static void case_default_keeps_last(void)
{
    nh_tests_cookie *ctx = zeltf_get_cookie();
    static const int32_t index[] = {-1, -1};
    coprin_nh_batch_update *a = nx_record(1, index, 0, NULL), *b = nx_record(2, index, 0, NULL);
    if (a && b) {
        a->value26 = 24, a->dest_metric = 5, a->num_algo_labels = 1, a->algo_labels[0].label = 16003;
        b->value26 = 16, b->dest_metric = 9, b->value48 = 7;
        coprin_test_nh_callbacks.dflt(NX_TABLE, a, nx_proto());
        coprin_test_nh_callbacks.dflt(NX_TABLE, b, nx_proto());
        const nh_tests_spy *s = &ctx->spy;
        nx_reached = s->spy_got_nh_notify_callback && s->spy_nh_notify_pfx_len == 16 && s->spy_nh_notify_path_count == 2 &&
                             s->spy_nh_notify_metric == 9 && s->spy_nh_notify_rt_proto == 7 &&
                             s->spy_nh_notify_num_algo_labels == 0 && s->spy_nh_notify_algo_label[0].label == 0
                         ? 1
                         : -1;
    }
    free(a), free(b);
}

/* A record of another table is logged, and the callback goes on. */
static void case_wrong_table(void)
{
    nh_tests_cookie *ctx = zeltf_get_cookie();
    coprin_nh_batch_update *r = nx_record(0, NULL, 0, NULL);
    if (r)
        coprin_test_nh_callbacks.dflt(NX_TABLE + 1, r, nx_proto());
    nx_reached = ctx->spy.spy_got_nh_notify_callback ? 1 : -1;
    free(r);
}

static void nx_setup(void) {}
static void nx_teardown(void)
{
    nh_tests_cookie *ctx = zeltf_get_cookie();
    memset(&ctx->spy, 0, sizeof(ctx->spy));
    free(s_mismatch_record);
    s_mismatch_record = NULL;
}

static const zeltf_test_entry_t nx_tests[] = {
    {"case_mldp_all_roots", case_mldp_all_roots, {1}},
    {"case_mldp_missing_roots", case_mldp_missing_roots, {1}},
    {"case_metric_mismatch", case_metric_mismatch, {1}},
    {"case_metric_match", case_metric_match, {1}},
    {"case_default_keeps_last", case_default_keeps_last, {1}},
    {"case_wrong_table", case_wrong_table, {1}},
    {NULL, NULL, {0}},
};

void nx_register(void)
{
    zeltf_folder_rec_t rec = {"nx", nx_folder_setup, nx_folder_teardown, nx_setup, nx_teardown, nx_tests};
    zeltf_create_test_folder_extended(zeltf_root(), &rec);
}
