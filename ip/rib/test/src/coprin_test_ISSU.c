/*
 * The folder ISSU_tests: what a client registered for in-service-upgrade
 * updates receives from both RIBs: routes with their paths and labels,
 * opaque adds and deletes, and the protocol ids of registered protocols.
 */
#include "coprin_test_issu.h"
#include "coprin_test_route.h"
#include "coprin_test_suites.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "coprin_fetch.h"
#include "coprin_generic_calls.h"
#include "coprin_srv6.h"
#include "plat_root.h"

/* Checks what the RIB hands to a registered client by comparing each received record with a
   prepared expectation. A case registers both address families' connections, and the route and
   opaque cases then send their data and store what they expect in the cookie's spy.
   coprin_fetch_update runs the callbacks, which log differences and advance the spy's counters or
   pointers, and the case turns logged errors into a failure after the fetch. Folder setup must
   come first, since it creates the cookie and connections; case setup then registers the protocols
   whose ids and tables the callbacks compare against. Case teardown deregisters and clears the
   spy, so expectations do not leak into the next case. */
#define ISSU_UPDATE_MODE 10
#define ISSU_BATCH_FLAGS 3
#define ISSU_REDIST_FLAGS 0x780
#define ISSU_PROTO_FLAGS 0xe8880
/* helper_route_cb ignores routes without this bit, so the flags of an expected route must include
   it. Both values used below do: 0x10020 and 0x4420 each contain 0x20. */
#define ISSU_ROUTE_FLAG 0x20u
#define ISSU_SCALE_ROUTES 1000
#define IP_OPAQUE_TYPE_TEP_VXLAN 7
#define IP_OPAQUE_TYPE_COFO_MCAST 11

static dravo_conn_t s_dravo_connid;
static int s_dravo_lib = -1; /* -1 not tested yet */

/* The first call tests the file and stores the answer in s_dravo_lib; later calls reuse it. */
static bool dravo_lib_present(void)
{
    if (s_dravo_lib < 0) {
        char path[PLAT_PATH_MAX];
        /* The && yields 0 or 1, so a path that cannot be built and a file that cannot be read both
           store 0, and the negative "not tested" state is left for good. */
        s_dravo_lib = plat_path(DRAVO_LIB_PATH, path, sizeof(path)) == 0 && access(path, R_OK) == 0;
    }
    return s_dravo_lib == 1;
}

static const char *afi_text(uint32_t afi) { return afi == COPRIN_IPV4 ? "ipv4" : "ipv6"; }

/* ------------------------------------------------------------ callbacks */

static void check_address(const issu_addr *expected, const uint8_t *got, const char *name, int index)
{
    /* The cap keeps the copies below within their 16-byte arrays. */
    uint32_t len = expected->length <= 16 ? expected->length : 16;
    int cmp = memcmp(expected->addr, got, len);
    if (cmp == 0)
        return;
    /* Zero padding lets a 4-byte address be printed through the same two 64-bit words as a 16-byte
       one. */
    uint8_t e[16] = {0}, g[16] = {0};
    memcpy(e, expected->addr, len);
    memcpy(g, got, len);
    unsigned long long ew[2], gw[2];
    memcpy(ew, e, 16);
    memcpy(gw, g, 16);
    zeltf_log_error("Expected: %d, Got: %d. %s [%d]; expected %016llx%016llx, got %016llx%016llx", 0, cmp, name,
                    index, ew[1], ew[0], gw[1], gw[0]);
}

/* Compares as 32-bit unsigned values and logs without leaving the function. The arguments are
   evaluated again when they differ, so they must have no side effects. */
#define LOG_DIFF(e, g)                                                                                         \
    do {                                                                                                       \
        if ((uint32_t)(e) != (uint32_t)(g))                                                                    \
            zeltf_log_error("Expected: %u, Got: %u. ", (unsigned)(e), (unsigned)(g));                          \
    } while (0)

/* Paths and labels are compared only as far as both sides hold them; a
 * count that differs is logged. */
static void check_route_paths(const route_expected_result *e, const coprin_route2 *route)
{
    if (e->num_paths != route->path_count)
        zeltf_log_error("Expected: %u, Got: %u. ", e->num_paths, (unsigned)route->path_count);
    /* Taking the smaller count keeps the loop inside both path arrays even after a mismatch was
       logged. */
    uint32_t n = e->num_paths < route->path_count ? e->num_paths : route->path_count;
    for (uint32_t i = 0; i < n; i++) {
        /* A null path ends the comparison, but the route still counts as received in
           helper_route_cb. */
        const coprin_path *p = helper_route_path(route, i);
        if (!p)
            break;
        const path_expected_result *ep = &e->paths[i];
        check_address(&ep->nexthop, p->nh_address, "Path", (int)i);
        /* The expected label count is not stored but found by scanning for the end marker. A path
           with stack_a gives 2, the first path of a set gives 0. */
        uint32_t want = 0;
        while (want < ISSU_MAX_LABELS && ep->labels[want] != COPRIN_TEST_LABEL_END)
            want++;
        /* A received count above ISSU_MAX_LABELS is cut for the label loop, while the check below
           uses the uncut num_labels so that the excess is still reported. */
        uint32_t got = p->num_labels <= ISSU_MAX_LABELS ? p->num_labels : ISSU_MAX_LABELS;
        if (want != p->num_labels)
            zeltf_log_error("Expected: %u, Got: %u. check_route_paths: label count of path %u", want,
                            (unsigned)p->num_labels, i);
        for (uint32_t j = 0; j < want && j < got; j++)
            LOG_DIFF(ep->labels[j], p->labels[j]);
    }
}

/* Matches routes strictly by arrival order against the spy's list. The expectations come from the
   cookie because fetch_routes passes a null user pointer. */
static void helper_route_cb(uint32_t table_id, coprin_route2 *route, void *user)
{
    (void)user;
    issu_cookie *ctx = zeltf_get_cookie();
    /* Routes skipped here use up no expectation, so other routes in the tables do not shift the
       comparison. */
    if (!route || !(route->flags & ISSU_ROUTE_FLAG) || route->path_count == 0)
        return;
    /* The list pointer is null when a case set no route expectations, and equals the end pointer
       once the list is used up. In both cases there is no entry to read. */
    if (!ctx->spy.expected_routes || ctx->spy.expected_routes >= ctx->spy.expected_routes_end) {
        zeltf_log_error("Unexpected route update for table 0x%x: every expected route was already received",
                        table_id);
        return;
    }
    const route_expected_result *e = ctx->spy.expected_routes;
    /* Any value other than COPRIN_IPV6 is treated as IPv4, which keeps the index into proto within
       the two families. */
    uint32_t afi = e->afi == COPRIN_IPV6 ? COPRIN_IPV6 : COPRIN_IPV4;
    const coprin_test_zeltf_protocol_ctx *proto = &ctx->proto[afi];
    LOG_DIFF(e->afi, route->afi);
    LOG_DIFF(e->prefix_len, route->prefix_len);
    LOG_DIFF(e->distance, route->distance);
    /* The route must carry the protocol id and table id that case setup got for its family, so
       these are read from the context and not from the expectation. */
    LOG_DIFF(proto->protoid, route->source);
    LOG_DIFF(proto->tableid, route->table_id);
    LOG_DIFF(proto->tableid, table_id);
    LOG_DIFF(e->flags, route->flags);
    check_address(&e->prefix, route->prefix, "Prefix", (int)e->afi);
    check_route_paths(e, route);
    /* The pointer moves on even after differences, so one bad route does not make the following
       ones be compared with the wrong entry. */
    ctx->spy.expected_routes++;
}

/* Matches opaques by position, with the expectation passed as the user pointer. num_received
   counts callbacks across the fetch and is compared with num_expected in helper_fetch_opaque. */
static void helper_opaque_cb(uint32_t table_id, uint32_t op, rib_opaque_update_t *rec, void *user)
{
    (void)table_id;
    issu_opaque_expect *x = user;
    if (!x || !rec)
        return;
    /* p is the zero-based index of this record, while num_received already includes it. */
    uint32_t p = x->num_received++;
    /* After a first error the later records are counted but not compared, which keeps the log to
       the first cause. */
    if (zeltf_error_logged()) {
        zeltf_printf("Opaque Callback: Skipping Opaque Callback %d\n", (int)x->num_received);
        return;
    }
    uint32_t is_delete = op != 0;
    /* A delete that arrives while adds are expected is taken back out of the count, so the next
       add is still compared with the same position. */
    if (is_delete && !x->expect_delete) {
        x->num_received--;
        zeltf_printf("Opaque Callback Hack: Skip Delete when expecting Add\n");
        return;
    }
    /* This must come before the array is indexed. With 3 expected, a fourth record makes
       num_received 4 and p 3, one past the last entry. */
    if (x->num_expected < x->num_received) {
        zeltf_log_error("Expected: %u to be Less/Eq to: %u. Received more callbacks then expected", x->num_received,
                        x->num_expected);
        /* Nothing is expected at this position. */
        zeltf_log_error("Opaque Callback: Failed Opaque Callback %d", (int)x->num_received);
        return;
    }
    /* Deletes during an add phase have already returned, so what is reported here is an add where
       a delete was expected. */
    if (is_delete != (x->expect_delete != 0))
        zeltf_log_error("Expected: %d, Got: %d. Got unexpected opaque cb operation type", (int)x->expect_delete,
                        (int)is_delete);
    const rib_test_opaque *e = &x->expected_opaques[p];
    if (e->type != rec->opaque_value)
        zeltf_log_error("Expected: %d, Got: %d. Got unexpected opaque type", (int)e->type, (int)rec->opaque_value);
    if (e->key_size != rec->key_size)
        zeltf_log_error("Expected: %d, Got: %d. Got unexpected opaque key size", (int)e->key_size,
                        (int)rec->key_size);
    /* Differing sizes were logged above; the bytes are still compared over the shorter length, and
       a length of 0 skips the comparison. */
    uint32_t min_size = e->key_size < rec->key_size ? e->key_size : rec->key_size;
    if (min_size && (!rec->key || memcmp(e->key, rec->key, min_size) != 0))
        zeltf_log_error("Failed: memcmp(&expected->key, opaque->key, min_size) == 0. Got unexected opaque key");
    /* A delete is identified by type and key alone; its data is not looked at. */
    if (!is_delete) {
        if (e->data_size != rec->data_size)
            zeltf_log_error("Expected: %d, Got: %d. Got unexpected opaque data size", (int)e->data_size,
                            (int)rec->data_size);
        uint32_t min_size_l = e->data_size < rec->data_size ? e->data_size : rec->data_size;
        /* For the IPv4 adjacency type the data size is compared but the contents are not. */
        if (e->type != IP_OPAQUE_TYPE_IPV4_ADJ && min_size_l &&
            (!rec->data || memcmp(e->data, rec->data, min_size_l) != 0))
            zeltf_log_error("Failed: memcmp(&expected->data, opaque->data, min_size_l) == 0. Got unexpected opaque "
                            "data");
        zeltf_printf("LOG INFO: Actual: opaque_type: %d, protoid: %d, key_size: %d, data_size: %d\n\n",
                     (int)rec->opaque_value, (int)rec->proto_id, (int)rec->key_size, (int)rec->data_size);
        zeltf_printf("LOG INFO: Expected  : opaque_type: %d, protoid: %d, key_size: %d, data_size: %d\n\n",
                     (int)e->type, (int)rec->proto_id, (int)e->key_size, (int)e->data_size);
    }
    /* Earlier errors returned near the top, so an error seen here was logged while handling this
       record. */
    if (zeltf_error_logged())
        zeltf_log_error("Opaque Callback: Failed Opaque Callback %d", (int)x->num_received);
}

/* Logs what differs: a hard check here would end the case in the middle
 * of the library's fetch. The case checks after the fetch. */
static void helper_protoid_cb(uint32_t table_id, rib_protoid_map_t *rec, void *user)
{
    (void)user;
    issu_cookie *ctx = zeltf_get_cookie();
    if (!rec)
        return;
    /* An entry is matched on table id, protocol name and instance name; others are passed over
       silently. The sizeof bounds keep strncmp inside the record's fields. */
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        const coprin_test_zeltf_protocol_ctx *proto = &ctx->proto[afi];
        if (table_id != proto->tableid || strncmp(rec->proto_name, "isis", sizeof(rec->proto_name)) != 0 ||
            strncmp(rec->instance_name, "coprin_test_zeltf", sizeof(rec->instance_name)) != 0)
            continue;
        coprin_test_check_eq_u(0, proto->protoid, rec->proto_id, "proto->protoid, ctx->proto[afi].protoid", CT_PLACE,
                               "");
        /* Counts matching entries whether or not their id was right. test_ISSU_protoid needs this
           count to notice an entry that did not arrive, as that logs nothing here. */
        ctx->spy.checked_protoids++;
        if (!rec->proto_flag)
            zeltf_log_error("Failed: proto->add. ");
    }
}

/* The initializers are positional, so their order must follow the structure's members. */
const coprin_test_issu_cbs coprin_test_issu_callbacks = {helper_route_cb, helper_opaque_cb, helper_protoid_cb};

/* ------------------------------------------------------------- helpers */

static zumet helper_register_for_ISSU_updates(issu_cookie *ctx, uint32_t flag)
{
    zumet rc = 0;
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        coprin_conn_p conn = ctx->rib[afi].rib_connp;
        uint32_t count = 0;
        /* The batch is built in order: init, register for the family's table, then finish, which
           sends it. */
        rc = coprin_redist_batch_init2(conn, ISSU_UPDATE_MODE, ISSU_BATCH_FLAGS);
        if (rc == 0)
            rc = coprin_redist_batch_register(conn, (int)flag, ctx->proto[afi].tableid, ISSU_UPDATE_MODE,
                                              ISSU_REDIST_FLAGS, &count);
        if (rc) {
            zeltf_log_error("zumet=0x%x (%s). Failed to register as a redist 2", rc, zumet_strerror(rc));
            return rc;
        }
        /* issu_registered changes only after a request went out, so teardown knows whether there
           is something to deregister. */
        rc = coprin_redist_batch_finish(conn, &count);
        if (rc)
            zeltf_log_error("zumet=0x%x (%s). Failed to send the batch registration request", rc, zumet_strerror(rc));
        else
            ctx->spy.issu_registered = flag;
    }
    return rc;
}

/* The caller must reset the expectation before each call, because the callback continues from the
   num_received it finds. */
static bool helper_fetch_opaque(coprin_test_zeltf_conn_ctx *rib, issu_opaque_expect *x)
{
    /* Waits for the RIB's notification first, so that the fetch does not run ahead of the update
       just sent. */
    coprin_test_zeltf_wait_rib_notify(__func__, __LINE__, true, 2, rib);
    zumet rc = coprin_fetch_update(rib->rib_connp, x, RIB_REDIST_OPAQUE_CALLBACK, helper_opaque_cb,
                                   RIB_REDIST_ARGS_END);
    const char *fam = rib->afi == COPRIN_IPV4 ? "ipv4" : "ipv6";
    if (rc)
        zeltf_log_error("zumet=0x%x (%s). All opaque fetch update failed for %s", rc, zumet_strerror(rc), fam);
    /* Catches records that did not arrive, which the callback cannot see. */
    if (x->num_expected != x->num_received)
        zeltf_log_error("Expected: %u, Got: %u. Did not receive all expected opaques for %s", x->num_expected,
                        x->num_received, fam);
    /* The result covers any logged error, including those from the callback, not just the fetch's
       own status. */
    return !zeltf_error_logged();
}

/* Fetches a family's route updates into helper_route_cb. */
static void fetch_routes(issu_cookie *ctx, uint32_t afi)
{
    coprin_test_zeltf_wait_rib_pulse(&ctx->rib[afi], 2);
    zumet rc = coprin_fetch_update(ctx->rib[afi].rib_connp, NULL, RIB_REDIST_ROUTE_CALLBACK2, helper_route_cb,
                                   RIB_REDIST_ARGS_END);
    ZCHK_ERR(rc, "Route fetch failed for %s", afi_text(afi));
    /* The callback returns nothing, so a route that differs leaves rc at zero and shows only as a
       logged error. This check turns it into a failure. */
    zeltf_check_ok("Route fetch failed for %s", afi_text(afi));
}

/* length is the address size in bytes, which check_address uses as its compare length; it is not
   the prefix length. */
static void set_addr(issu_addr *a, uint32_t afi, const char *text)
{
    /* Clears the 12 bytes an IPv4 address leaves unused. */
    memset(a, 0, sizeof(*a));
    a->family = (uint8_t)afi;
    a->length = afi == COPRIN_IPV4 ? 4 : 16;
    helper_parse_addr(CT_PLACE, afi, text, a->addr, "address");
}

/* ---------------------------------------------------------- fixed data */

#define LBL(a, b) {(a), (b), COPRIN_TEST_LABEL_END}
static const uint32_t stack_a[] = LBL(0x12345, 0x23456);
static const uint32_t stack_b[] = LBL(0x34567, 0x45678);
static const uint32_t stack_c[] = LBL(0x56789, 0x67890);
/* Shares its index with the next-hop arrays: path 0 has no labels, paths 1 to 3 carry stacks A to
   C. path_set and expected_paths both read it, which keeps sent and expected data in step. */
static const uint32_t *const stacks[4] = {NULL, stack_a, stack_b, stack_c};

static const char *const v4_set1[4] = {"2.2.2.2", "3.3.3.3", "4.4.4.4", "5.5.5.5"};
static const char *const v4_set2[4] = {"6.6.6.6", "7.7.7.7", "8.8.8.8", "9.9.9.9"};
static const char *const v6_set1[4] = {"20:20::", "30:30::", "40:40::", "50:50::"};
static const char *const v6_set2[4] = {"60:60::", "70:70::", "80:80::", "90:90::"};

/* A path set's batch paths: the first without labels, then A, B, C. */
static void path_set(helper_path_args out[5], const char *const hops[4])
{
    memset(out, 0, 5 * sizeof(*out));
    for (int i = 0; i < 4; i++) {
        out[i].nexthop = hops[i];
        out[i].label_stack = stacks[i];
    }
    /* The fifth entry carries no path; it marks the end of the list, so the caller's array needs
       five places for four paths. */
    out[4].end = true;
}

/* The expected paths of a path set. */
static void expected_paths(path_expected_result out[4], uint32_t afi, const char *prefix, const char *const hops[4])
{
    for (int i = 0; i < 4; i++) {
        memset(&out[i], 0, sizeof(out[i]));
        set_addr(&out[i].prefix, afi, prefix);
        set_addr(&out[i].nexthop, afi, hops[i]);
        /* Filling all places with the end marker makes an unlabelled path count as 0 labels and a
           labelled one stop after its second. */
        for (int j = 0; j < ISSU_MAX_LABELS; j++)
            out[i].labels[j] = COPRIN_TEST_LABEL_END;
        /* Exactly two labels are copied, so a longer stack would need a change here too. */
        if (stacks[i])
            out[i].labels[0] = stacks[i][0], out[i].labels[1] = stacks[i][1];
    }
}

/* ------------------------------------------------------ folder and case */

static void ISSU_tests_folder_setup(void)
{
    issu_cookie *ctx = zeltf_create_cookie(sizeof(issu_cookie));
    /* Later code relies on zero meaning "none": a null connection, no registration, no expected
       routes. */
    memset(ctx, 0, sizeof(*ctx));
    /* Folder teardown starts these standby processes again under the same condition, so the two
       blocks must be changed together. */
    if (coprin_test_grid_show_present()) {
        coprin_test_shutdown_process_standby("coprin4");
        coprin_test_shutdown_process_standby("coprin6");
    }
    /* The family constant itself is the index into rib and proto. */
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++)
        coprin_test_zeltf_setup_connection(&ctx->rib[afi], .afi = afi);
    /* The library's presence is tested before dravo_bind is called; without the file the call is
       skipped and the absent code goes into the check below. */
    zumet rc = dravo_lib_present() ? dravo_bind(&s_dravo_connid, "/action/rib/gl/", DRAVO_BIND_OPTION_DEFAULT)
                                   : DRAVO_ERR_LIB_ABSENT;
    coprin_test_check_err(1, rc, "dravo_bind(&s_dravo_connid, \"/action/rib/gl/\", DRAVO_BIND_OPTION_DEFAULT)",
                          CT_PLACE, "Failed to create dravo connection");
}

static void ISSU_tests_folder_teardown(void)
{
    issu_cookie *ctx = zeltf_get_cookie();
    if (coprin_test_grid_show_present()) {
        coprin_test_start_process_standby("coprin4");
        coprin_test_start_process_standby("coprin6");
    }
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++)
        coprin_test_zeltf_teardown_connection(&ctx->rib[afi]);
    /* The handle is cleared after unbinding so that a second teardown would not unbind it again. */
    if (dravo_lib_present() && s_dravo_connid) {
        dravo_unbind(s_dravo_connid);
        s_dravo_connid = NULL;
    }
    coprin_test_route_release();
    /* Comes last, because ctx points into the cookie and is used above. */
    zeltf_destroy_cookie();
}

static void ISSU_tests_setup(void)
{
    issu_cookie *ctx = zeltf_get_cookie();
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        /* Both buffers are prepared before the protocol registration that follows on the same
           connection. */
        coprin_batch_buffer_init2(ctx->rib[afi].rib_connp, ctx->rib[afi].buff);
        coprin_batch_proto_buffer_init(ctx->rib[afi].rib_connp, ctx->rib[afi].protobuff);
        coprin_test_zeltf_register_proto(&ctx->rib[afi], &ctx->proto[afi], .proto_nameid = RIB_PROTO_NAMEID_ISIS,
                                         .proto_flags = ISSU_PROTO_FLAGS);
        /* Needs the protocol and table ids that the registration has just filled in. */
        zumet rc = coprin_update_complete(ctx->rib[afi].rib_connp, ctx->proto[afi].protoid, ctx->proto[afi].tableid);
        ZCHK_ERR(rc, "Could not send proto update complete");
    }
}

static void ISSU_tests_teardown(void)
{
    issu_cookie *ctx = zeltf_get_cookie();
    /* Deregisters only if a registration went through, so a case that did not register, such as
       test_ISSU_feid, skips this. */
    if (ctx->spy.issu_registered) {
        coprin_test_check_err(1, helper_register_for_ISSU_updates(ctx, false), "helper_register_for_ISSU_updates(false)",
                              CT_PLACE, "Redist registration cleanup failed");
    }
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        if (!ctx->rib[afi].rib_connp)
            continue;
        coprin_batch_proto_buffer_init(ctx->rib[afi].rib_connp, ctx->rib[afi].protobuff);
        coprin_test_zeltf_unregister_proto(&ctx->rib[afi], &ctx->proto[afi]);
    }
    /* The spy may still point at arrays on the finished case's stack, as in test_ISSU_route.
       Clearing it stops a later callback from following them. */
    memset(&ctx->spy, 0, sizeof(ctx->spy));
    /* Checked last, so errors logged during the case do not keep the cleanup from running. */
    zeltf_check_ok("Error during test");
}

/* Registers, then fetches both families' routes and checks that all n
 * expected routes came, in order. */
static void fetch_and_check_routes(issu_cookie *ctx, const route_expected_result *expected, uint32_t n)
{
    ctx->spy.expected_routes = expected;
    /* Points one past the last entry; the callback stops there. */
    ctx->spy.expected_routes_end = expected + n;
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++)
        fetch_routes(ctx, afi);
    /* Equality means exactly n routes were consumed. Too few leave the pointer short, while a
       surplus was already logged by the callback. */
    coprin_test_check_true(1, ctx->spy.expected_routes == &expected[n],
                           "ctx->spy.expected_routes == &expected[sizeof(expected) / sizeof(route_expected_result)]",
                           CT_PLACE, "Did not received all the expected routes, %d instead of %d",
         (int)(ctx->spy.expected_routes - expected), (int)n);
}

static void test_ISSU_route(void)
{
    issu_cookie *ctx = zeltf_get_cookie();
    zumet rc = helper_register_for_ISSU_updates(ctx, true);
    ZCHK_ERR(rc, "ISSU update registration failed");
    static const struct {
        uint32_t afi;
        const char *prefix;
        uint8_t len;
        uint32_t flags;
        uint16_t distance;
        const char *const *hops;
    } routes[4] = {
        {COPRIN_IPV4, "1.1.1.1", 32, 0x10020, 5, v4_set1},
        {COPRIN_IPV4, "12.12.12.12", 30, 0x10020, 15, v4_set2},
        {COPRIN_IPV6, "10:10::", 128, 0x4420, 6, v6_set1},
        {COPRIN_IPV6, "a0:a0::", 110, 0x4420, 18, v6_set2},
    };
    helper_path_args paths[5];
    route_expected_result expected[4];
    path_expected_result epaths[4][4];
    for (int i = 0; i < 4; i++) {
        path_set(paths, routes[i].hops);
        helper_add_route(.afi = routes[i].afi, .prefix = routes[i].prefix, .prefix_len = routes[i].len,
                         .prefix_flags = routes[i].flags, .distance = routes[i].distance, .paths = paths);
        /* Sends after the second route of each family, at i = 1 and i = 3, so two routes with
           different next hops go out together. */
        if (i == 1) {
            helper_route_send();
            zeltf_check_ok("RIB did not accept v4 route");
        } else if (i == 3) {
            helper_route_send_v6();
            zeltf_check_ok("RIB did not accept v6 route");
        }
        /* Each route needs its own row of epaths, because expected[i] keeps a pointer to it until
           the fetch. */
        expected_paths(epaths[i], routes[i].afi, routes[i].prefix, routes[i].hops);
        expected[i] = (route_expected_result){.afi = routes[i].afi, .prefix_len = routes[i].len,
                                              .flags = routes[i].flags, .distance = routes[i].distance,
                                              .paths = epaths[i], .num_paths = 4};
        set_addr(&expected[i].prefix, routes[i].afi, routes[i].prefix);
    }
    fetch_and_check_routes(ctx, expected, 4);
}

/* Adds one to the first 32-bit word of an address as stored. */
static void step_addr(uint8_t *addr)
{
    uint32_t w;
    memcpy(&w, addr, 4);
    w++;
    memcpy(addr, &w, 4);
}

static void test_ISSU_sending_more_routes_than_fits_the_buffer(void)
{
    issu_cookie *ctx = zeltf_get_cookie();
    zumet rc = helper_register_for_ISSU_updates(ctx, true);
    ZCHK_ERR(rc, "ISSU update registration failed");
    /* The first half holds the IPv4 routes and the second half the IPv6 ones, matching the fetch
       order. */
    route_expected_result *expected = calloc(2 * ISSU_SCALE_ROUTES, sizeof(*expected));
    path_expected_result(*epaths)[4] = calloc(2 * ISSU_SCALE_ROUTES, sizeof(*epaths));
    /* Freed at the next run of the case or at exit: a hard check leaves
     * the function without return. */
    static void *keep[2];
    free(keep[0]), free(keep[1]);
    /* Stored before the check below, so if just one allocation succeeded it is still released on
       the next run. */
    keep[0] = expected, keep[1] = epaths;
    ZCHK(expected && epaths, "Out of memory for the expected routes");
    uint8_t v4[16] = {1, 1, 1, 1}, v6[16] = {1, 1, 1, 1};
    helper_path_args paths[5];
    for (int i = 0; i < ISSU_SCALE_ROUTES; i++) {
        char t4[INET_ADDRSTRLEN], t6[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET, v4, t4, sizeof(t4));
        inet_ntop(AF_INET6, v6, t6, sizeof(t6));
        path_set(paths, v4_set1);
        helper_add_route(.prefix = t4, .prefix_len = 32, .prefix_flags = 0x10020, .distance = 5, .paths = paths);
        /* Each route is sent by itself; the volume builds up on the receiving side, as nothing is
           fetched until the loop is over. */
        helper_route_send();
        zeltf_check_ok("RIB did not accept v4 route");
        route_expected_result *e = &expected[i];
        expected_paths(epaths[i], COPRIN_IPV4, t4, v4_set1);
        *e = (route_expected_result){.afi = COPRIN_IPV4, .prefix_len = 32, .flags = 0x10020, .distance = 5,
                                     .paths = epaths[i], .num_paths = 4};
        set_addr(&e->prefix, COPRIN_IPV4, t4);
        path_set(paths, v6_set1);
        helper_add_route_v6(.prefix = t6, .prefix_len = 128, .prefix_flags = 0x10020, .distance = 5, .paths = paths);
        helper_route_send_v6();
        zeltf_check_ok("RIB did not accept v6 route");
        /* IPv6 route i is expected at 1000 + i, so the entries run from 1000 to 1999 although both
           families are added in the same pass. */
        e = &expected[ISSU_SCALE_ROUTES + i];
        expected_paths(epaths[ISSU_SCALE_ROUTES + i], COPRIN_IPV6, t6, v6_set1);
        *e = (route_expected_result){.afi = COPRIN_IPV6, .prefix_len = 128, .flags = 0x10020, .distance = 5,
                                     .paths = epaths[ISSU_SCALE_ROUTES + i], .num_paths = 4};
        set_addr(&e->prefix, COPRIN_IPV6, t6);
        step_addr(v4);
        step_addr(v6);
    }
    fetch_and_check_routes(ctx, expected, 2 * ISSU_SCALE_ROUTES);
}

/* Prints why it is skipped and passes on all platforms; the grid test selects only the message. */
static void test_ISSU_feid(void)
{
    if (coprin_test_grid_show_present())
        fprintf(stderr, "     SKIPPED/FIXME: @TODO Extrememly fragile testcase. Very unstable for now\n");
    else
        fprintf(stderr, "     SKIPPED/FIXME: FEID can only be tested on the platforms where grid is supported (e.g. "
                        "pimsa-morkin). Real platforms: morkin, quillon\n");
    zeltf_pass();
}

static void issu_opaque(rib_test_opaque *o, uint32_t type)
{
    /* Static, so the pointers handed on through the override stay valid after the return. The
       opaques built here all share these bytes. */
    static uint8_t key[48], data[120];
    /* Fills 38 bytes, 0x65 to 0x8a; the last 10 of the 48 stay zero. */
    for (int i = 0; i < 38; i++)
        key[i] = (uint8_t)(0x65 + i);
    /* The bound is inclusive, giving 113 bytes from 0 to 0x70 and leaving 7 zero. */
    for (int i = 0; i <= 0x70; i++)
        data[i] = (uint8_t)i;
    rib_test_opaque_override ovr = {.key = key, .data = data};
    rib_test_opaque_init(o, type, &ovr);
}

static void test_ISSU_opaques(void)
{
    issu_cookie *ctx = zeltf_get_cookie();
    coprin_test_check_err(1, helper_register_for_ISSU_updates(ctx, true), "helper_register_for_ISSU_updates(true)", CT_PLACE,
                          "Failed to register for Redist of opaques");
    rib_test_opaque opaques[3];
    issu_opaque(&opaques[0], IP_OPAQUE_TYPE_TEP_VXLAN);
    issu_opaque(&opaques[1], IP_OPAQUE_TYPE_COFO_MCAST);
    issu_opaque(&opaques[2], IP_OPAQUE_TYPE_IPV4_ADJ);
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        for (int i = 0; i < 3; i++) {
            const rib_test_opaque *iter_val = &opaques[i];
            ZCHK(helper_add_opaque(.afi = afi, .opaque = iter_val), "Failed to add opaque %d, type %s", i,
                 rib_test_opaque_type_name(iter_val->type));
        }
        ZCHK(helper_route_send(.afi = afi), "");
        /* Expects the three adds in the order they were queued, since the callback compares by
           position. The new value also resets num_received to 0. */
        ctx->spy.opaque = (issu_opaque_expect){opaques, 3, 0, 0};
        ZCHK(helper_fetch_opaque(&ctx->rib[afi], &ctx->spy.opaque), "Failure receiving add all Opaques redist");
        for (int i = 0; i < 3; i++) {
            const rib_test_opaque *iter_val = &opaques[i];
            const char *name = rib_test_opaque_type_name(iter_val->type);
            ZCHK(helper_del_opaque(.afi = afi, .opaque = iter_val), "Failed to del opaque %d, type %s", i, name);
            ZCHK(helper_route_send(.afi = afi), "Failed to send del opaque %d, type %s", i, name);
            /* Deletes are sent and fetched one at a time, so iter_val serves as a one-entry array
               and index 0 is the opaque just removed. */
            ctx->spy.opaque = (issu_opaque_expect){iter_val, 1, 1, 0};
            ZCHK(helper_fetch_opaque(&ctx->rib[afi], &ctx->spy.opaque), "Failure recieving opaque del %d, type %s", i,
                 name);
        }
    }
}

static void test_ISSU_protoid(void)
{
    issu_cookie *ctx = zeltf_get_cookie();
    zumet rc = helper_register_for_ISSU_updates(ctx, true);
    ZCHK_ERR(rc, "ISSU update registration failed");
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        coprin_test_zeltf_wait_rib_pulse(&ctx->rib[afi], 2);
        /* With a null user pointer, helper_protoid_cb takes its context from the cookie. */
        rc = coprin_fetch_update(ctx->rib[afi].rib_connp, NULL, COPRIN_FETCH_PROTOID_MAP, helper_protoid_cb,
                                 RIB_REDIST_ARGS_END);
        ZCHK_ERR(rc, "Proto ID fetch failed for %s", afi_text(afi));
        ZCHK(!zeltf_error_logged(), "Unexpected protocol id update for %s", afi_text(afi));
    }
    /* One matching entry per family is expected. Without this count, a fetch that delivered no
       matching entry would pass. */
    ZCHK_EQ_D(2, ctx->spy.checked_protoids, "Received %d proto IDs instead of %d", (int)ctx->spy.checked_protoids, 2);
}

/* The entry with a null name ends the table; no count is passed along with it. */
static const zeltf_test_entry_t issu_tests[] = {
    {"test_ISSU_route", test_ISSU_route, {1}},
    {"test_ISSU_sending_more_routes_than_fits_the_buffer", test_ISSU_sending_more_routes_than_fits_the_buffer,
     {1, 0, 0, 0, 1}},
    {"test_ISSU_feid", test_ISSU_feid, {1}},
    {"test_ISSU_opaques", test_ISSU_opaques, {1}},
    {"test_ISSU_protoid", test_ISSU_protoid, {1}},
    {NULL, NULL, {0}},
};

void ISSU_tests_register(zeltf_folder_t *parent)
{
    /* The four functions have the same type, so a swapped order would still compile: the folder
       pair comes first, then the case pair. */
    zeltf_folder_rec_t rec = {"ISSU_tests",       ISSU_tests_folder_setup, ISSU_tests_folder_teardown,
                              ISSU_tests_setup, ISSU_tests_teardown,     issu_tests};
    zeltf_create_test_folder_extended(parent, &rec);
}
