/*
 * The folder rib_local_labels_test: algorithm label sets, the choice and
 * merge of local labels among protocols, label flags, the withhold
 * advertisement flag and the redistribution of label changes.
 */
#include "coprin_test_ldp.h"
#include "coprin_test_local_labels.h"
#include "coprin_test_not_built.h"
#include "coprin_test_oper.h"
#include "coprin_test_route.h"
#include "coprin_test_suites.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "coprin_fetch.h"
#include "coprin_generic_calls.h"

/* REGISTER passes this value for all the instances of the folder, on the active and on the standby
   RIB, so the cases never compare instances that registered with different flags. */
#define COPRIN_PROTO_REG_LOCAL_LABEL 0x80
#define COPRIN_TEST_BGP_PROCID_1 "1"
/* Used together with "isis_1" to name the source of a redistribution. The pair has to match an
   instance that the tests setup registered, otherwise the redistribution cases have no routes to
   receive. */
#define RIB_PROTOCOLNAME_ISIS "isis"
#define COPRIN_PROTO_REDIST_FLAG_ENABLE 1
#define ROUTE_UPDATE2 10
/* The same bit as RTF_EXT_LDP_SR_MERGE_REQUESTED below. The two selection cases use this name and
   the TI-LFA case uses the other, so a change of value has to be made in both places. */
#define IP_RTF_EXT_LDP_SR_MERGE_REQUESTED 0x8ull
#define RTF_EXT_LDP_LOCAL_LABEL_ALLOC 0x2ull
#define RTF_EXT_LDP_SR_MERGE_REQUESTED 0x8ull
#define RTF_EXT_WITHHOLD_ADVERTISEMENT 0x400ull
#define RTF_LOCAL_LABEL_REDIST_NON_FIB 0x40000000u
/* An MPLS label has 20 bits, so the largest real one is 1048575. This value and
   MPLS_LABEL_NO_LABEL lie one and two above it and cannot collide with a label a protocol assigns.
   The cases treat them as different answers: this one means a label entry exists without a
   specific value, the other that the route has no local label. */
#define MPLS_LABEL_ANY_LABEL 1048576u
#define MPLS_LABEL_NO_LABEL 1048577u
#define WORST_DISTANCE 255
#define IP_WORST_DISTANCE 255
/* One above the largest administrative distance, 255, so it cannot be taken for a real one. The
   path delete case passes it in an update that is not about distance. */
#define IP_IGNORE_DISTANCE 256
/* One entry for each value an 8-bit algorithm id can take. The cases use it as the exact border:
   256 entries have to be accepted and 257 refused. */
#define ALGO_SET_MAX 256


/* A set with room for every entry a route may carry. */
typedef struct static_algo_set {
    /* Keep room directly behind base: fill_set is handed only the address of base and writes the
       entries through HELPER_ALGO_LABELS. The size case holds the whole struct to what the API
       computes for ALGO_SET_MAX entries. */
    helper_algo_label_set base;
    coprin_batch_algo_label room[ALGO_SET_MAX];
} static_algo_set;

/* Short form for writing label sets as tables. The metric has no member of that name in the batch
   label: fill_set stores it in flags, and the sort case reads it back from there. */
typedef struct algo_entry {
    uint8_t algo;
    uint32_t label, metric;
} algo_entry;

/* Copies n table entries into a set owned by the caller. The set must have room for n entries, as
   nothing here checks it; the callers pass the base of a static_algo_set and at most six entries. */
static void fill_set(helper_algo_label_set *set, const algo_entry *e, uint16_t n)
{
    set->reserved = 0;
    set->count = n;
    coprin_batch_algo_label *l = HELPER_ALGO_LABELS(set);
    for (uint16_t i = 0; i < n; i++) {
        /* The sets are uninitialised stack variables, so the entry is cleared first. Without this,
           members other than the three set below would reach the RIB with whatever the stack held. */
        memset(&l[i], 0, sizeof(l[i]));
        l[i].algo = e[i].algo, l[i].label = e[i].label, l[i].flags = e[i].metric;
    }
}

/* Entry i: algorithm i (low 8 bits), label 16000 + i, metric 100 + i. */
static helper_algo_label_set *generated_set(uint32_t n)
{
    /* The zeroed memory stands in for the reserved assignment and the memset of fill_set. The
       result is NULL when memory runs out, and otherwise belongs to the caller. */
    helper_algo_label_set *set = calloc(1, coprin_sizeof_algo_label_set_td(n));
    if (!set)
        return NULL;
    set->count = (uint16_t)n;
    coprin_batch_algo_label *l = HELPER_ALGO_LABELS(set);
    /* Entry 255 gets algorithm 255, label 16255 and metric 355. With n = 257 the last entry wraps
       to algorithm 0 again, with label 16256 and metric 356, so the oversized set also holds one
       repeated algorithm id. */
    for (uint32_t i = 0; i < n; i++)
        l[i].algo = (uint8_t)i, l[i].label = 16000 + i, l[i].flags = 100 + i;
    return set;
}

/* A case's allocated set, freed by the tests teardown too: a failed hard
 * check leaves the case without return. */
static helper_algo_label_set *s_dynamic_set;

/* Hands out a generated set but keeps the ownership in s_dynamic_set. The caller must not free the
   pointer, and a second call ends the life of the set returned by the first. */
static helper_algo_label_set *take_dynamic_set(uint32_t n)
{
    /* Frees what an earlier call may have left; free accepts NULL. If the allocation below then
       fails, s_dynamic_set is NULL when the hard check ends the case, and the teardown has nothing
       stale to free. */
    free(s_dynamic_set);
    s_dynamic_set = generated_set(n);
    ZCHK(s_dynamic_set, "Out of memory for an algorithm label set of %u entries", n);
    return s_dynamic_set;
}

static void release_dynamic_set(void)
{
    free(s_dynamic_set);
    /* Resetting the pointer makes a repeated call harmless. That is needed, because a case calls
       this at its end and the tests teardown and the folder teardown call it again. */
    s_dynamic_set = NULL;
}

/* Shared by both redistribution cases and by the update case. The entries stand in ascending
   algorithm order, which is also the order the sort case expects from rib_sort_algo_label_set. */
static const algo_entry two_label_set[] = {{3, 16003, 103}, {127, 16004, 227}};

/* ------------------------------------------------------ folder frame */

static void rib_local_labels_test_folder_setup(void)
{
    local_labels_cookie *ctx = zeltf_create_cookie(sizeof(local_labels_cookie));
    /* The teardown relies on zeros here: a NULL rib_connp makes it skip a family, and
       ldp_configured at 0 keeps it from touching LDP until a case has enabled it. */
    memset(ctx, 0, sizeof(*ctx));
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        /* The active connection has to exist before the standby one, which is linked to it through
           active_ctx. */
        coprin_test_zeltf_setup_connection(&ctx->rib[afi], .afi = afi);
        if (coprin_test_zeltf_standby_present())
            coprin_test_zeltf_setup_connection(&ctx->standby_rib[afi], .afi = afi, .standby = 1,
                                               .active_ctx = &ctx->rib[afi]);
    }
    /* One operational connection serves the whole folder and both RIBs; the cases pick the
       standby's data with an argument. The checks of route records and the route counts go through
       it, so the folder is of no use when it cannot be opened. */
    ZCHK(coprin_test_zeltf_setup_oper(&ctx->oper, .type = RLTOT_COPRIN4), "Could not open dravo connection to COPRIN4");
}

static void rib_local_labels_test_folder_teardown(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    coprin_test_zeltf_teardown_oper(&ctx->oper);
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        coprin_test_zeltf_teardown_connection(&ctx->rib[afi]);
        if (coprin_test_zeltf_standby_present())
            coprin_test_zeltf_teardown_connection(&ctx->standby_rib[afi]);
    }
    coprin_test_route_release();
    release_dynamic_set();
    /* The connections live inside the cookie, so it is destroyed after all of them have been
       closed. */
    zeltf_destroy_cookie();
}

/* Registers one instance and ends the setup on failure. Several instances of the same protocol are
   told apart by procid alone, which is how three ISIS instances can offer competing routes for one
   prefix. The msg argument names the instance, so a failed setup shows which of them is missing. */
#define REGISTER(connp, protop, nameid, procid, msg)                                                           \
    ZCHK_ERR(coprin_test_zeltf_register_proto((connp), (protop), .proto_nameid = (nameid), .proc_id = (procid), \
                                              .proto_flags = COPRIN_PROTO_REG_LOCAL_LABEL,                     \
                                              .mark_update_complete = TRUE),                                   \
             msg)

/* Runs before every case and gives it five fresh instances per address family on the active RIB:
   three ISIS, one BGP and one static. The standby gets counterparts for isis_1 and BGP 1 only, so
   a case that adds routes directly on the standby has to use standby_proto or standby_proto_bgp. */
static void rib_local_labels_test_setup(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        coprin_test_zeltf_conn_ctx *rib = &ctx->rib[afi];
        /* The buffer belongs to the connection, which outlives a case. It is initialised again
           here so that a case does not start on what an earlier one left in it, for instance after
           a hard check failed between an add and its send. */
        coprin_batch_buffer_init2(rib->rib_connp, rib->buff);
        REGISTER(rib, &ctx->proto[afi], RIB_PROTO_NAMEID_ISIS, "isis_1", "Could not register ISIS instance isis_1");
        REGISTER(rib, &ctx->proto_isis[afi], RIB_PROTO_NAMEID_ISIS, "isis_2", "Could not register ISIS instance isis_2");
        REGISTER(rib, &ctx->proto_isis2[afi], RIB_PROTO_NAMEID_ISIS, "isis_3",
                 "Could not register ISIS instance isis_3");
        REGISTER(rib, &ctx->proto_bgp[afi], RIB_PROTO_NAMEID_BGP, COPRIN_TEST_BGP_PROCID_1,
                 "Could not register BGP instance 1");
        REGISTER(rib, &ctx->proto_static[afi], RIB_PROTO_NAMEID_STATIC, "static",
                 "Could not register STATIC instance 1");
    }
    /* The part below needs the standby connections, which the folder setup opens under this same
       condition. */
    if (!coprin_test_zeltf_standby_present())
        return;
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        coprin_test_zeltf_conn_ctx *rib = &ctx->standby_rib[afi];
        coprin_batch_buffer_init2(rib->rib_connp, rib->buff);
        REGISTER(rib, &ctx->standby_proto[afi], RIB_PROTO_NAMEID_ISIS, "isis_1",
                 "Could not register standby ISIS instance isis_1");
        REGISTER(rib, &ctx->standby_proto_bgp[afi], RIB_PROTO_NAMEID_BGP, COPRIN_TEST_BGP_PROCID_1,
                 "Could not register standby BGP instance 1");
    }
}

/* The static instance goes too, so its routes do not reach the next case
 * (every case starts with the same registrations); the LDP flag stays set,
 * so every later teardown disables LDP again. */
static void rib_local_labels_test_teardown(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    release_dynamic_set();
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        coprin_test_zeltf_conn_ctx *rib = &ctx->rib[afi];
        /* A family whose connection was not set up has no instances to unregister, so it is
           skipped rather than ending the loop; the other family is still handled. */
        if (!rib->rib_connp)
            continue;
        coprin_test_zeltf_unregister_proto(rib, &ctx->proto[afi]);
        coprin_test_zeltf_unregister_proto(rib, &ctx->proto_isis[afi]);
        coprin_test_zeltf_unregister_proto(rib, &ctx->proto_isis2[afi]);
        coprin_test_zeltf_unregister_proto(rib, &ctx->proto_bgp[afi]);
        coprin_test_zeltf_unregister_proto(rib, &ctx->proto_static[afi]);
    }
    /* The flag is set by the two LDP cases right after they enable LDP. Doing the disabling here
       rather than at their end means it also happens when a hard check makes such a case leave
       early. */
    if (ctx->ldp_configured)
        helper_configure_ldp(false);
    if (!coprin_test_zeltf_standby_present())
        return;
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        coprin_test_zeltf_conn_ctx *rib = &ctx->standby_rib[afi];
        if (!rib->rib_connp)
            continue;
        coprin_test_zeltf_unregister_proto(rib, &ctx->standby_proto[afi]);
        coprin_test_zeltf_unregister_proto(rib, &ctx->standby_proto_bgp[afi]);
    }
}

/* Receives the routes of coprin_fetch_update and compares them with the expectations in cb_args_t.
   Mismatches are only logged, so the fetch runs to its end. The callers turn them into a result
   afterwards, with zeltf_check_ok on the active RIB and through the retry loop on the standby. */
static void helper_route_cb(uint32_t table_id, coprin_route2 *route, void *user)
{
    (void)table_id;
    cb_args_t *args = user;
    /* Nothing is counted on this way out, so the caller's check for one received route fails
       instead of passing unnoticed. */
    if (!route || !args)
        return;
    zeltf_printf("Route Callback: PathCnt: %d, Label: %d, Ext: 0x%X\n", (int)route->path_count,
                 (int)route->local_label, (unsigned)route->extended_flags);
    if (route->path_count != 1)
        zeltf_log_error("Expected: %u, Got: %u. bad path count", 1u, (unsigned)route->path_count);
    if (route->local_label != args->expected_label)
        zeltf_log_error("Expected: %u, Got: %u. bad local label", args->expected_label, route->local_label);
    /* Only the low 32 bits are compared. The extended flags that the cases of this folder pass,
       the highest being 0x400, all lie in that half. */
    if ((uint32_t)route->extended_flags != (uint32_t)args->expected_extended_flags)
        zeltf_log_error("Expected: 0x%08X, Got: 0x%08X. bad extended flags", (uint32_t)args->expected_extended_flags,
                        (uint32_t)route->extended_flags);
    /* Counted even after a mismatch. That lets the caller tell a route that never came, count 0,
       from one that came with the wrong contents, count 1 and an error logged. */
    args->received_routes++;
}

/* ------------------------------------------------ algorithm label sets */

static void test_sizeof_algo_label_set_api_correctly_calculates(void)
{
    static_algo_set static_set;
    /* static_set is never filled, only its size is of interest. Padding between base and room, or
       a different idea of the entry size in the API, would make the two numbers differ. */
    unsigned long size_array = coprin_sizeof_algo_label_set_td(ALGO_SET_MAX);
    ZCHK(sizeof(static_set) == size_array,
         "Dynamic allocation of max size should be same as Static.\n\t Expected: %lu, Got: %lu",
         (unsigned long)sizeof(static_set), size_array);
}

/* Covers the add step alone: the route is placed in the batch buffer for both families, but no
   send follows, so nothing is said here about the RIB accepting it. The redistribution cases below
   cover the rest of the way. */
static void test_add_single_algo_label_to_route(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    static const algo_entry single[] = {{3, 16003, 103}};
    static_algo_set static_set;
    fill_set(&static_set.base, single, 1);
    ZCHK(helper_add_route(.algo_labels = &static_set.base), "Expected to add single label to succeed (IPv4).");
    ZCHK(helper_add_route(.algo_labels = &static_set.base, .prefix = "1::1", .afi = COPRIN_IPV6),
         "Expected to add single label to succeed (IPv6).");
}

static void test_add_multi_algo_label_to_route(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    /* The largest set allowed is used here, 256 entries, again without a send. The maximum case
       below sends the same set and looks it up. */
    helper_algo_label_set *dynamic_set = take_dynamic_set(ALGO_SET_MAX);
    ZCHK(helper_add_route(.algo_labels = dynamic_set), "Expected to add single label to succeed.");
    release_dynamic_set();
}

static void test_can_sort_algo_id_array(void)
{
    /* The input is built so that a wrong key shows. Sorting by label alone would put algorithm 3
       with 16001 first, but algorithm 1 with 16003 has to lead. The two entries of algorithm 3
       start as 16004, 16001 and have to change places, and the two of algorithm 4 share the label
       16005 and have to come out with metric 1005 before 1006. */
    static const algo_entry unsorted[] = {{3, 16004, 1004}, {2, 16002, 1002}, {1, 16003, 1001},
                                          {3, 16001, 1003}, {4, 16005, 1005}, {4, 16005, 1006}};
    static const algo_entry sorted[] = {{1, 16003, 1001}, {2, 16002, 1002}, {3, 16001, 1003},
                                        {3, 16004, 1004}, {4, 16005, 1005}, {4, 16005, 1006}};
    static_algo_set unsorted_set;
    fill_set(&unsorted_set.base, unsorted, 6);
    ZCHK_ERR(rib_sort_algo_label_set(&unsorted_set.base), "Should not have failed to use qsort API");
    const coprin_batch_algo_label *l = HELPER_ALGO_LABELS_CONST(&unsorted_set.base);
    for (int i = 0; i < 6; i++) {
        /* Checked member by member, so a failure names the key that went wrong. The metric shows
           that whole entries were moved, and not just ids and labels. */
        ZCHK_EQ(sorted[i].algo, l[i].algo, "Did not get sorted based on ID");
        ZCHK_EQ(sorted[i].label, l[i].label, "Did not get sorted based on Label");
        ZCHK_EQ(sorted[i].metric, l[i].flags, "Metric might have broken sort");
    }
}

/* Follows a label set from the batch through the RIB to a lookup and, where there is a standby, to
   the standby's RIB as well. The route is added on the active side only, so what the standby shows
   can only have come by synchronisation. */
static void test_can_redist_algo_id_array_v4(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    static_algo_set static_set;
    fill_set(&static_set.base, two_label_set, 2);
    ZCHK(helper_add_route(.local_label = 16000, .algo_labels = &static_set.base),
         "Expected to add single label to succeed (IPv4).");
    ZCHK(helper_route_send(), "Expected to be able to send the Route with Algo");
    coprin_route2 *route = NULL;
    ZCHK(helper_get_route(&route), "");
    ZCHK(helper_verify_same_algo_label_set(&static_set.base, route->num_algo_labels, route->algo_label),
         "Expected to verify Algo Set using Lookup (IPv4)");
    if (!coprin_test_zeltf_standby_present())
        return;
    /* The active lookup above is checked once, because the send has already reported its result.
       The standby is updated afterwards, so it gets 250 tries 10 ms apart, and a miss inside the
       loop is logged instead of ending the case. */
    CT_TRY(250, 10)
    {
        ZLOG_UNLESS(helper_get_route(&route, .rib_array = ctx->standby_rib), "Could not get route from Standby");
        if (route)
            ZLOG_UNLESS(helper_verify_same_algo_label_set(&static_set.base, route->num_algo_labels, route->algo_label),
                        "Expected to verify Algo Set using Lookup on Standby (IPv4)");
    }
}

/* The same way as the IPv4 case through the IPv6 helpers, ending with the lookup on the active
   RIB. */
static void test_can_redist_algo_id_array_v6(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    static_algo_set static_set;
    fill_set(&static_set.base, two_label_set, 2);
    ZCHK(helper_add_route_v6(.local_label = 17000, .algo_labels = &static_set.base),
         "Expected to add single label to succeed (IPv6).");
    ZCHK(helper_route_send_v6(), "Expected to be able to send the Route with Algo to IPV6");
    coprin_route2 *route = NULL;
    ZCHK(helper_get_route_v6(&route), "");
    ZCHK(helper_verify_same_algo_label_set(&static_set.base, route->num_algo_labels, route->algo_label),
         "Expected to verify Algo Set using Lookup (IPv6)");
}

static void test_too_large_algo_stack_rejected(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    /* 257 entries, one more than allowed. The set has to be refused already by the add, so the
       case never sends. */
    helper_algo_label_set *dynamic_set = take_dynamic_set(ALGO_SET_MAX + 1);
    /* The helper is told which result to expect and succeeds when the add is refused with exactly
       that code. Both an accepted set and a refusal for another reason fail the check. */
    ZCHK(helper_add_route(.algo_labels = dynamic_set, .expected_algolabel_result = BATCH_BUFFER_TOO_MANY_ALGO_ID),
         "Expected to fail adding too many algo_id");
    release_dynamic_set();
}

static void test_empty_algo_stack_noop(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    helper_algo_label_set *dynamic_set = take_dynamic_set(1);
    /* The memory is allocated for one entry and the count lowered afterwards. The set is then a
       valid object with a count of zero, and the case tests an empty set rather than a missing
       one. */
    dynamic_set->count = 0;
    /* An empty set is not an error: the add has to report plain success, unlike the oversized set
       above. */
    ZCHK(helper_add_route(.algo_labels = dynamic_set, .expected_algolabel_result = BATCH_BUFFER_SUCCESS),
         "Expected to fail adding empty algo_id set");
    release_dynamic_set();
}

/* The upper border with the complete round trip: all 256 entries have to survive the send and come
   back from the lookup, where the earlier multi-label case stops after the add. */
static void test_maximum_algo_stack_accepted(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    helper_algo_label_set *dynamic_set = take_dynamic_set(ALGO_SET_MAX);
    ZCHK(helper_add_route(.local_label = 16000, .algo_labels = dynamic_set),
         "Expected to send maximum number of Algo Labels %d", ALGO_SET_MAX);
    ZCHK(helper_route_send(), "Expected to be able to send the Route with max Algo Labels %d", ALGO_SET_MAX);
    coprin_route2 *route = NULL;
    ZCHK(helper_get_route(&route), "");
    ZCHK(helper_verify_same_algo_label_set(dynamic_set, route->num_algo_labels, route->algo_label),
         "Expected to verify Algo Set using Lookup (IPv4)");
    /* Freed only now, because the comparison above still reads the set as the expected value. */
    release_dynamic_set();
}

/* Sends a route with two algorithm labels and then an update with neither paths nor a distance.
   The new label set has to replace the old one completely: the lookup is compared with the one
   entry of set 2, so leftovers of algorithms 3 and 127 fail it. */
static void test_can_update_algo_stack_without_specifying_paths(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    static const algo_entry set2[] = {{5, 17005, 105}};
    static_algo_set static_set_1, static_set_2;
    fill_set(&static_set_1.base, two_label_set, 2);
    fill_set(&static_set_2.base, set2, 1);
    /* A value chosen to be recognised: the update below does not name a distance, so reading 123
       again at the end shows that the stored one was kept and not overwritten by a default. */
    uint16_t distance = 123;
    ZCHK(helper_add_route(.distance = distance, .local_label = 16000, .algo_labels = &static_set_1.base), "");
    ZCHK(helper_route_send(), "Expected to to send the Route with static set 1 algo");
    /* no_paths marks this as an update of labels alone. The local label changes from 16000 to
       17000 along with the set; the checks below look at the set and the distance. */
    ZCHK(helper_add_route(.no_paths = TRUE, .local_label = 17000, .algo_labels = &static_set_2.base), "");
    ZCHK(helper_route_send(), "Expected to send the Route update with static set 2 algo only");
    coprin_route2 *route = NULL;
    ZCHK(helper_get_route(&route), "");
    ZCHK(helper_verify_same_algo_label_set(&static_set_2.base, route->num_algo_labels, route->algo_label),
         "Expected to find updated static set 2 algo in route");
    ZCHK_EQ(distance, route->distance,
            "Distance should not have been modified, since its a purely Algo update. Don't affect route");
}

/* ------------------------------------------ local-label choice and merge */

static const int one_backup_result[] = {1, HELPER_RESULTS_END};
/* ADD only queues the route; SEND or SEND_BACKUP has to follow before a lookup can see it. Failure
   in any of these macros is a hard check and leaves the case. */
#define ADD(...) ZCHK(helper_add_route(__VA_ARGS__), "Expected to add single label to succeed")
#define SEND() ZCHK(helper_route_send(), "Expected to be able to send the routes")
/* For a route that is accepted but loses to a better one. The status is checked at three levels:
   the batch, the route and the single paths. results needs one entry per path in the batch, ended
   by HELPER_RESULTS_END, so a route sent with two paths needs a list of two. */
#define SEND_BACKUP(results)                                                                                   \
    ZCHK(helper_route_send(.expected_send_result = BATCH_SOME_BACKUP, .expected_route_result = BATCH_ROUTE_SOME_BACKUP, \
                           .expected_path_results = (results)),                                                \
         "Expected to be able to send the routes")
/* Writes to a variable named route that the case must declare. The result of a later LOOKUP takes
   the place of the earlier one, which is why cases that compare two states copy a member out in
   between. */
#define LOOKUP() ZCHK(helper_get_route(&route), "")
#define CHECK_LABEL(l) ZCHK_EQ((l), route->local_label, "Expected to have local label")
/* source is the protocol that owns the route and local_label_protoid the one the label was taken
   from. When they differ, the owner had no label of its own and was given that of another
   protocol. */
#define CHECK_MERGED()                                                                                         \
    ZCHK(route->source != route->local_label_protoid, "Unexpected: %u. Expected to have a merged local-label",  \
         (unsigned)route->local_label_protoid)

/* Two ISIS instances offer the same prefix with the same label and no metric to separate them.
   Which one wins is left open; the case demands that the same instance wins twice, once for the
   route and once for the label. */
static void test_route_and_local_label_selection_tie_breaker(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    coprin_route2 *route = NULL;
    ADD(.proto_array = ctx->proto_isis, .local_label = 16001, .extended_flags = IP_RTF_EXT_LDP_SR_MERGE_REQUESTED);
    SEND();
    ADD(.proto_array = ctx->proto, .local_label = 16001, .extended_flags = IP_RTF_EXT_LDP_SR_MERGE_REQUESTED);
    /* A plain success, not a backup result: isis_1, although added second, is not placed behind
       isis_2. */
    SEND();
    LOOKUP();
    CHECK_LABEL(16001);
    ZCHK_EQ(route->source, route->local_label_protoid, "Expected to have routes and local-label selection insync");
}

/* The tie of the previous case is broken by the metric: isis_1 comes first with 1000, then isis_2
   with 10. The second send expects plain success because the better route takes over, and the
   label choice has to follow it. */
static void test_route_and_local_label_selection_metric(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    coprin_route2 *route = NULL;
    helper_path_args paths[] = {{.nexthop = "2.2.2.2", .path_metric = 1000}, HELPER_PATH_END};
    helper_path_args better_paths[] = {{.nexthop = "3.3.3.3", .path_metric = 10}, HELPER_PATH_END};
    ADD(.proto_array = ctx->proto, .local_label = 16001, .extended_flags = IP_RTF_EXT_LDP_SR_MERGE_REQUESTED,
        .paths = paths);
    SEND();
    ADD(.proto_array = ctx->proto_isis, .local_label = 16001, .extended_flags = IP_RTF_EXT_LDP_SR_MERGE_REQUESTED,
        .paths = better_paths);
    SEND();
    LOOKUP();
    CHECK_LABEL(16001);
    ZCHK_EQ(route->source, route->local_label_protoid, "Expected to have routes and local-label selection insync");
}

/* isis_1 wins the route with metric 10 but brings no label. isis_2 has label 16001 and metric 100,
   so its route is only a backup. The lookup then has to show the route of isis_1 with the label of
   isis_2. */
static void test_local_label_merge(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    coprin_route2 *route = NULL;
    helper_path_args paths[] = {{.nexthop = "2.2.2.2", .path_metric = 10}, HELPER_PATH_END};
    helper_path_args paths_worse[] = {{.nexthop = "3.3.3.3", .path_metric = 100}, HELPER_PATH_END};
    ADD(.proto_array = ctx->proto, .paths = paths);
    SEND();
    ADD(.proto_array = ctx->proto_isis, .local_label = 16001, .paths = paths_worse);
    SEND_BACKUP(one_backup_result);
    LOOKUP();
    CHECK_LABEL(16001);
    CHECK_MERGED();
}

/* The route stays with isis_1, metric 10 and no label, through the whole case. isis_2 and isis_3
   are both backups with the same label 16001 and compete only as its source. At first isis_2 leads
   with 100 against 1000; the update to 50 puts isis_3 in front, and the source of the label has to
   change with it. */
static void test_local_label_metric_udpate_on_path_update(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    coprin_route2 *route = NULL;
    helper_path_args paths_1[] = {{.nexthop = "2.2.2.2", .path_metric = 10}, HELPER_PATH_END};
    helper_path_args paths_2[] = {{.nexthop = "3.3.3.3", .path_metric = 100}, HELPER_PATH_END};
    helper_path_args paths_3[] = {{.nexthop = "4.4.4.4", .path_metric = 1000}, HELPER_PATH_END};
    helper_path_args paths_4[] = {{.nexthop = "5.5.5.5", .path_metric = 50}, HELPER_PATH_END};
    ADD(.proto_array = ctx->proto, .paths = paths_1);
    SEND();
    ADD(.proto_array = ctx->proto_isis, .local_label = 16001, .paths = paths_2);
    SEND_BACKUP(one_backup_result);
    ADD(.proto_array = ctx->proto_isis2, .local_label = 16001, .paths = paths_3);
    SEND_BACKUP(one_backup_result);
    LOOKUP();
    CHECK_LABEL(16001);
    CHECK_MERGED();
    /* Both candidates carry the label 16001, so the label value cannot show a change of source.
       The protocol id is saved here, before the next LOOKUP replaces route. */
    uint16_t original_local_label_protoid = route->local_label_protoid;
    ADD(.proto_array = ctx->proto_isis2, .local_label = 16001, .paths = paths_4);
    /* Still a backup result: 50 is better than the 100 of isis_2, but not than the 10 of the owner
       isis_1. */
    SEND_BACKUP(one_backup_result);
    LOOKUP();
    CHECK_LABEL(16001);
    CHECK_MERGED();
    ZCHK(original_local_label_protoid != route->local_label_protoid,
         "Unexpected: %u. Expected to have a different merged local-label", (unsigned)route->local_label_protoid);
}

static void test_local_label_metric_udpate_on_path_delete(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    coprin_route2 *route = NULL;
    helper_path_args paths_1[] = {{.nexthop = "2.2.2.2", .path_metric = 10}, HELPER_PATH_END};
    helper_path_args paths_2[] = {{.nexthop = "3.3.3.3", .path_metric = 100}, HELPER_PATH_END};
    helper_path_args paths_3[] = {{.nexthop = "4.4.4.4", .path_metric = 1000},
                                  {.nexthop = "5.5.5.5", .path_metric = 50},
                                  HELPER_PATH_END};
    helper_path_args paths_4[] = {{.nexthop = "5.5.5.5", .path_metric = 50}, HELPER_PATH_END};
    static const int two_backup_results[] = {1, 1, HELPER_RESULTS_END};
    ADD(.proto_array = ctx->proto, .paths = paths_1);
    SEND();
    ADD(.proto_array = ctx->proto_isis, .local_label = 16001, .paths = paths_2);
    SEND_BACKUP(one_backup_result);
    ADD(.proto_array = ctx->proto_isis2, .local_label = 16001, .paths = paths_3);
    /* This route carries two paths, so the list of expected results holds two entries. The shorter
       list is used where a single path is sent. */
    SEND_BACKUP(two_backup_results);
    LOOKUP();
    CHECK_LABEL(16001);
    CHECK_MERGED();
    uint16_t original_local_label_protoid = route->local_label_protoid;
    ZCHK(helper_del_route(.proto_array = ctx->proto_isis, .local_label = 16001, .paths = paths_4,
                          .flush_paths = FALSE),
         "Expected delete single path to succeed");
    SEND_BACKUP(one_backup_result);
    LOOKUP();
    CHECK_LABEL(16001);
    CHECK_MERGED();
    ZCHK(original_local_label_protoid != route->local_label_protoid,
         "Unexpected: %u. Expected to have a different merged local-label", (unsigned)route->local_label_protoid);
}

/* The remaining way for a label source to be lost: its whole route is deleted. isis_3 with metric
   100 is the better source until then, and afterwards the label has to come from isis_2, the only
   other instance that has one. */
static void test_local_label_metric_udpate_on_route_delete(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    coprin_route2 *route = NULL;
    helper_path_args paths_1[] = {{.nexthop = "2.2.2.2", .path_metric = 10}, HELPER_PATH_END};
    /* 4294967294 is one below the largest 32-bit value. The route is as bad as it can be without
       using the maximum itself, and it still has to serve as label source once the better one is
       gone. */
    helper_path_args paths_2[] = {{.nexthop = "3.3.3.3", .path_metric = 4294967294u}, HELPER_PATH_END};
    helper_path_args paths_3[] = {{.nexthop = "4.4.4.4", .path_metric = 100}, HELPER_PATH_END};
    ADD(.proto_array = ctx->proto, .paths = paths_1);
    SEND();
    ADD(.proto_array = ctx->proto_isis, .local_label = 16001, .paths = paths_2);
    SEND_BACKUP(one_backup_result);
    ADD(.proto_array = ctx->proto_isis2, .local_label = 16001, .paths = paths_3);
    SEND_BACKUP(one_backup_result);
    LOOKUP();
    uint16_t original_local_label_protoid = route->local_label_protoid;
    /* No paths are named, so this removes the route of isis_3 and not a single path of it. */
    ZCHK(helper_del_route(.proto_array = ctx->proto_isis2, .local_label = 16001),
         "Expected to delete single path to succeed");
    /* Plain success is expected here even though the deleted route was a backup; the backup
       results belong to adds and updates. */
    SEND();
    LOOKUP();
    ZCHK(original_local_label_protoid != route->local_label_protoid,
         "Unexpected: %u. Expected to have a different local label", (unsigned)route->local_label_protoid);
}

/* ------------------------------------------------ label flags and paths */

#define SEND_PLAIN(msg) ZCHK(helper_route_send(), msg)

static void test_label_flags_addition_even_for_path_delete(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    coprin_route2 *route = NULL;
    helper_path_args paths[] = {{.nexthop = "2.2.2.2"}, {.nexthop = "3.3.3.3"}, HELPER_PATH_END};
    /* is_delete turns the entry into a removal inside an add. That keeps label, flags and path
       change in one update, which a separate delete call would not do. */
    helper_path_args del_path[] = {{.nexthop = "2.2.2.2", .is_delete = true}, HELPER_PATH_END};
    ZCHK(helper_add_route(.proto_array = ctx->proto, .local_label = 123456, .paths = paths),
         "Expected to add Label, and 2 paths");
    SEND_PLAIN("Expected to be able to send the routes");
    LOOKUP();
    ZCHK_EQ(0, route->flags, "Expect No flags to FIB");
    ZCHK(helper_add_route(.proto_array = ctx->proto, .local_label = 123456,
                          .prefix_flags = RTF_LOCAL_LABEL_REDIST_NON_FIB, .paths = del_path),
         "Expected to delete single path, keeping label, adding flag");
    SEND_PLAIN("Expected to be able to send the routes");
    LOOKUP();
    /* The whole flags word is compared, so the update must not bring in any other bit either. */
    ZCHK_EQ(RTF_LOCAL_LABEL_REDIST_NON_FIB, route->flags, "Expect Label Non redist in FIB");
}

/* The opposite direction: the flag is set with the first add, and the update that deletes a path
   leaves it out. Leaving it out has to clear it, so the flags end at 0. */
static void test_label_flags_removal_even_for_path_delete(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    coprin_route2 *route = NULL;
    helper_path_args paths[] = {{.nexthop = "2.2.2.2"}, {.nexthop = "3.3.3.3"}, HELPER_PATH_END};
    helper_path_args del_path[] = {{.nexthop = "2.2.2.2", .is_delete = true}, HELPER_PATH_END};
    ZCHK(helper_add_route(.proto_array = ctx->proto, .local_label = 123456,
                          .prefix_flags = RTF_LOCAL_LABEL_REDIST_NON_FIB, .paths = paths),
         "Expected to add Label, Flag and 2 paths");
    SEND_PLAIN("Expected to be able to send the routes");
    LOOKUP();
    ZCHK_EQ(RTF_LOCAL_LABEL_REDIST_NON_FIB, route->flags, "Expect Label Non redist in FIB");
    ZCHK(helper_add_route(.proto_array = ctx->proto, .local_label = 123456, .prefix_flags = 0, .paths = del_path),
         "Expected to delete single path, keeping label, removing flag");
    SEND_PLAIN("Expected to be able to send the routes");
    LOOKUP();
    ZCHK_EQ(0, route->flags, "Expected flag Non-redist-to-FIB to be removed");
}

/* Static owns the route, and BGP offers the same prefix with the worst distance, 255, and the
   largest 32-bit metric, so it can only be a backup. Forwarding still has to hold both next hops,
   which neither of the two send results can show. */
static void test_can_pack_bgp_static(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    helper_path_args paths[] = {{.nexthop = "2.2.2.2"}, HELPER_PATH_END};
    helper_path_args paths_backup[] = {
        {.nexthop = "5.5.5.5", .path_metric = 4294967295u, .path_flags = 0x200000000ull}, HELPER_PATH_END};
    ZCHK(helper_add_route(.proto_array = ctx->proto_static, .paths = paths), "Expected to add Label, Flag and 1 paths");
    SEND_PLAIN("Expected to be able to send the routes");
    ZCHK(helper_add_route(.proto_array = ctx->proto_bgp, .local_label = 654321, .distance = WORST_DISTANCE,
                          .paths = paths_backup),
         "Expected to add Label, Flag and 2 paths");
    SEND_BACKUP(one_backup_result);
    /* Starts zeroed and is freed at the end of each round, so every retry captures into an empty
       structure. */
    helper_show_output fib_route = {0};
    CT_TRY(100, 25)
    {
        /* Forwarding is filled after the RIB has answered. Both next hops have to appear in the
           same capture; a round that finds just one of them logs an error and the loop tries
           again. */
        helper_show_fib_route(&fib_route, .prefix = "1.1.1.1/32");
        ZLOG_UNLESS(helper_is_in_show_command(&fib_route, "via 5.5.5.5"), "Could not install bgp route");
        ZLOG_UNLESS(helper_is_in_show_command(&fib_route, "via 2.2.2.2"), "Could not install static route");
        helper_show_output_free(&fib_route);
    }
    /* The routes are deleted one at a time, the backup first and the owner after it, each with a
       send of its own that must succeed. */
    ZCHK(helper_del_route(.proto_array = ctx->proto_bgp), "Expected to delete route succeed (BGP)");
    SEND_PLAIN("Expected to be able to send the Route del (BGP)");
    ZCHK(helper_del_route(.proto_array = ctx->proto_static), "Expected to delete route succeed (Static)");
    SEND_PLAIN("Expected to be able to send the Route del (Static)");
}

/* ISIS owns the route with label 123456 and two paths; BGP stands behind it with label 654321 and
   also two paths, one of them to the same next hop 3.3.3.3. Removing one ISIS path must not bring
   the BGP label forward. */
static void test_path_delete_no_label_change(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    coprin_route2 *route = NULL;
    helper_path_args paths[] = {{.nexthop = "2.2.2.2"}, {.nexthop = "3.3.3.3"}, HELPER_PATH_END};
    helper_path_args del_path[] = {{.nexthop = "2.2.2.2", .is_delete = true}, HELPER_PATH_END};
    helper_path_args paths_backup[] = {{.nexthop = "5.5.5.5", .path_metric = 20},
                                       {.nexthop = "3.3.3.3", .path_metric = 20},
                                       HELPER_PATH_END};
    /* One result for each of the two BGP paths. */
    static const int two_backup_results[] = {1, 1, HELPER_RESULTS_END};
    ZCHK(helper_add_route(.proto_array = ctx->proto, .local_label = 123456,
                          .prefix_flags = RTF_LOCAL_LABEL_REDIST_NON_FIB, .paths = paths),
         "Expected to add Label, Flag and 2 paths");
    SEND_PLAIN("Expected to be able to send the routes");
    ZCHK(helper_add_route(.proto_array = ctx->proto_bgp, .local_label = 654321,
                          .prefix_flags = RTF_LOCAL_LABEL_REDIST_NON_FIB, .paths = paths_backup),
         "Expected to add Label, Flag and 2 paths");
    SEND_BACKUP(two_backup_results);
    LOOKUP();
    ZCHK_EQ(123456, route->local_label, "Expect label to be set.");
    ZCHK(helper_add_route(.proto_array = ctx->proto, .prefix_flags = 0, .distance = IP_IGNORE_DISTANCE,
                          .local_label = 123456, .paths = del_path),
         "Expected to delete single path, keeping label");
    SEND_PLAIN("Expected to be able to send the routes");
    LOOKUP();
    ZCHK_EQ(123456, route->local_label, "Expect label to be unchanged by path");
}

/* One label for both pure backup cases. It is the same in the first add and in the update, so a
   difference found by the lookup cannot come from the update having sent another label. */
static const uint32_t pure_backup_label = 123456;

/* The second update consists of a backup path alone, without the flag the route was created with.
   Such an update must not count as a statement about the route: flag and label stay. This is the
   contrast to the removal case above, where an update that deletes a primary path and leaves the
   flag out does clear it. */
static void test_213_label_flags_removal_ignored_for_pure_backup(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    coprin_route2 *route = NULL;
    uint32_t local_label = pure_backup_label;
    helper_path_args paths[] = {{.nexthop = "2.2.2.2", .path_id = 1}, HELPER_PATH_END};
    /* The primary path has path_id 1, and the backup path refers to what it protects through
       protected_bitmap_value. is_backup is what makes the update below a pure backup operation. */
    helper_path_args backup_paths[] = {{.nexthop = "4.4.4.4", .protected_bitmap_value = 1, .is_backup = true},
                                       HELPER_PATH_END};
    ZCHK(helper_add_route(.proto_array = ctx->proto, .local_label = local_label,
                          .prefix_flags = RTF_LOCAL_LABEL_REDIST_NON_FIB, .paths = paths),
         "Expected to add Label, Flag and 1 primary path");
    SEND_PLAIN("Expected to be able to send the routes");
    LOOKUP();
    ZCHK_EQ(RTF_LOCAL_LABEL_REDIST_NON_FIB, route->flags, "Expect Label Non redist in FIB");
    ZCHK_EQ(local_label, route->local_label, "Local label not saved");
    ZCHK(helper_add_route(.proto_array = ctx->proto, .local_label = local_label, .paths = backup_paths),
         "Could not install pure backup path");
    SEND_PLAIN("Could not send route with pure backup path");
    LOOKUP();
    ZCHK_EQ(RTF_LOCAL_LABEL_REDIST_NON_FIB, route->flags, "Flag Non redist label to FIB not kept");
    ZCHK_EQ(local_label, route->local_label, "Local label not kept");
}

/* The counterpart: the route is created without the flag, and the backup-only update carries it.
   The flag has to be ignored, so the flags read 0 while the label stays. */
static void test_214_label_flags_addition_ignored_for_pure_backup(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    coprin_route2 *route = NULL;
    uint32_t local_label = pure_backup_label;
    helper_path_args paths[] = {{.nexthop = "2.2.2.2", .path_id = 1}, HELPER_PATH_END};
    helper_path_args backup_paths[] = {{.nexthop = "4.4.4.4", .protected_bitmap_value = 1, .is_backup = true},
                                       HELPER_PATH_END};
    ZCHK(helper_add_route(.proto_array = ctx->proto, .local_label = local_label, .paths = paths),
         "Expected to add Label, Flag and 1 primary path");
    SEND_PLAIN("Expected to be able to send the routes");
    ZCHK(helper_add_route(.proto_array = ctx->proto, .local_label = local_label,
                          .prefix_flags = RTF_LOCAL_LABEL_REDIST_NON_FIB, .paths = backup_paths),
         "Could not install pure backup path");
    SEND_PLAIN("Could not send route with pure backup path");
    LOOKUP();
    ZCHK_EQ(0, route->flags, "Local Label Flag should have been ignored in pure backup path operation");
    ZCHK_EQ(local_label, route->local_label, "Local label not kept");
}

/* ------------------------------------- active-to-standby label sync */

#define TRY_STANDBY_END()                                                                                     \
    ZCHK(!zeltf_error_logged(), "TRY Loop failed after %d iterations, total %d ms", 250, 2500)

/* A standby-only case passes untouched without a pair, saying so. */
static bool standby_required(void)
{
    /* The caller has to return at once when this is false. The case is already marked as passed at
       that point, and the steps after it would use standby connections that were never set up. */
    if (coprin_test_zeltf_standby_present())
        return true;
    fprintf(stderr, "     SKIPPED/FIXME: Testcase requires Topology with Standby\n");
    zeltf_pass();
    return false;
}

/* The ACTIVE and STANDBY macros that follow come in pairs and name the same step on the two RIBs.
   They expand to uses of a local variable ctx, so the calling case must declare it under that
   name. */
#define ACTIVE_BGP_ADD(label)                                                                                  \
    ZCHK(helper_add_route(.proto_array = ctx->proto_bgp, .local_label = (label)),                             \
         "Expected to add single label to succeed (Active BGP)")
#define STANDBY_BGP_ADD(label)                                                                                 \
    ZCHK(helper_add_route(.rib_array = ctx->standby_rib, .proto_array = ctx->standby_proto_bgp,               \
                          .local_label = (label)),                                                            \
         "Expected to add single label to succeed (Standby BGP)")
/* No protocol is passed, so the default of the helper applies. The cases rely on that being isis_1
   on the active RIB, since they look for the result under ctx->proto. */
#define ACTIVE_ISIS_ADD(...) ZCHK(helper_add_route(__VA_ARGS__), "Expected to add route succeed (Active ISIS)")
/* Called without arguments, this leaves a comma after standby_proto. That is valid because the
   helper takes its arguments as an initializer list. */
#define STANDBY_ISIS_ADD(...)                                                                                  \
    ZCHK(helper_add_route(.rib_array = ctx->standby_rib, .proto_array = ctx->standby_proto, __VA_ARGS__),    \
         "Expected to add route succeed (Standby ISIS)")
#define ACTIVE_ISIS_DEL() ZCHK(helper_del_route(), "Expected to delete route succeed (Active ISIS)")
#define STANDBY_ISIS_DEL()                                                                                     \
    ZCHK(helper_del_route(.rib_array = ctx->standby_rib, .proto_array = ctx->standby_proto),                  \
         "Expected to del route succeed (Standby ISIS)")
#define ACTIVE_BGP_DEL() ZCHK(helper_del_route(.proto_array = ctx->proto_bgp), "Expected to delete route succeed (Active BGP)")
#define STANDBY_BGP_DEL()                                                                                      \
    ZCHK(helper_del_route(.rib_array = ctx->standby_rib, .proto_array = ctx->standby_proto_bgp),              \
         "Expected to del route succeed (Standby BGP)")
/* The argument is joined to the message as a string literal, so it has to be a literal itself and
   not a variable. */
#define ACTIVE_SEND(what) ZCHK(helper_route_send(), "Expected to be able to send the Route " what)
/* An add and its send have to name the same rib_array. Each connection has its own batch buffer,
   so a send without it would go to the active side and leave the standby's route queued. */
#define STANDBY_SEND(what)                                                                                     \
    ZCHK(helper_route_send(.rib_array = ctx->standby_rib), "Expected to be able to send the Route " what)
/* The expected path list has one entry, so this fits routes with a single path. It is used when
   BGP adds its route while ISIS already owns the prefix. */
#define ACTIVE_SEND_BACKUP()                                                                                   \
    ZCHK(helper_route_send(.expected_send_result = BATCH_SOME_BACKUP, .expected_route_result = BATCH_ROUTE_SOME_BACKUP, \
                           .expected_path_results = one_backup_result),                                        \
         "Expected to be able to send the Route (Active BGP), as backup route")
#define STANDBY_SEND_BACKUP()                                                                                  \
    ZCHK(helper_route_send(.rib_array = ctx->standby_rib, .expected_send_result = BATCH_SOME_BACKUP,           \
                           .expected_route_result = BATCH_ROUTE_SOME_BACKUP,                                   \
                           .expected_path_results = one_backup_result),                                        \
         "Expected to be able to send the Route (Standby BGP), as backup route")

/* The standby mirrors in its own time: its record is read until it holds
 * what the call names. */
#define STANDBY_VALIDATE(text, ...)                                                                            \
    do {                                                                                                       \
        CT_TRY(250, 10)                                                                                        \
        {                                                                                                      \
            if (!helper_validate_edm_route(&ctx->oper, __VA_ARGS__))                                           \
                zeltf_log_error("Failed: helper_validate_edm_route(&ctx->oper, %s). %s", #__VA_ARGS__, text);  \
        }                                                                                                      \
        TRY_STANDBY_END();                                                                                     \
    } while (0)

/* A route the case left on the standby shows in its count. */
static void standby_cleanup_check(local_labels_cookie *ctx, uint32_t start)
{
    /* The active deletes reach the standby with a delay, so the count is read until it matches.
       start must have been read before the first add of the case, otherwise the case's own routes
       are part of the target. */
    CT_TRY(250, 10)
    {
        uint32_t now = helper_get_route_count(&ctx->oper, true);
        if (now != start)
            zeltf_log_error("Expected: %u, Got: %u. Expected any routes added during test to cleanup", start, now);
    }
    TRY_STANDBY_END();
}

/* The members are label, protocol, distance, mirrored and end. The distance is left at 0 here; the
   cases that do look at it write their rows out. A NULL protocol is used where the case makes no
   statement about who supplied the label. */
#define LL(label, proto, mirrored) {(label), (proto), 0, (mirrored), 0}
/* Ends a list of expected labels. A list that consists of this row alone says that the route has
   no label at all. */
#define LL_END {.end = 1}

/* The route passes through four states on the standby: mirrored from the active, owned by the
   standby's BGP, owned by ISIS with the BGP label inherited, and owned by BGP again. From the
   second state on the label has to stay the standby's own. */
static void test_215_active_rib_to_standby_local_label_sync_part1(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    if (!standby_required())
        return;
    const uint32_t llabel = 123456;
    /* The printed steps speak of ospf; the protocol that plays this part in the code is isis_1.
       The letters A and S tell on which RIB a step is done. */
    zeltf_printf("   add bgp route with llabel 123456 (A&S)\n-> add ospf route with no llabel(A&S)\n-> del ospf "
                 "route(A&S)\n-> del bgp route(A&S)\n\n");
    /* Read before anything is added, as it is the value the cleanup check at the end waits for. */
    uint32_t start = helper_get_route_count(&ctx->oper, true);
    ACTIVE_BGP_ADD(llabel);
    ACTIVE_SEND("(Active BGP)");
    const helper_local_label mirrored[] = {LL(llabel, NULL, 1), LL_END};
    const helper_local_label own[] = {LL(llabel, NULL, 0), LL_END};
    const helper_local_label own_bgp[] = {LL(llabel, "bgp", 0), LL_END};
    const helper_local_label *labels_standby = mirrored;
    /* Only the active side has added the route so far. Both the route, through .mirrored, and its
       label, through the row, have to be marked as coming from there. */
    STANDBY_VALIDATE("Local Label and route synced as Mirrored to Standby", .proto = ctx->standby_proto_bgp,
                     .mirrored = TRUE, .local_labels = labels_standby, .standby = TRUE);
    /* The standby's BGP now adds the same route with the same label. The label value does not
       change, so the mirrored mark going from 1 to 0 is what shows that the standby's own entry
       took over. */
    STANDBY_BGP_ADD(llabel);
    STANDBY_SEND("(Standby BGP)");
    labels_standby = own;
    STANDBY_VALIDATE("Local Label not overwritten on Standby", .proto = ctx->standby_proto_bgp,
                     .local_labels = labels_standby, .standby = TRUE);
    ACTIVE_ISIS_ADD();
    ACTIVE_SEND("(Active ISIS)");
    STANDBY_ISIS_ADD();
    STANDBY_SEND("(Standby ISIS)");
    /* ISIS becomes the owner without a label. The label has to be listed with BGP as its source,
       and still as not mirrored although the active side has the same one. */
    labels_standby = own_bgp;
    STANDBY_VALIDATE("Local Label not inherited on Standby for ISIS, still not mirrored", .proto = ctx->standby_proto,
                     .local_labels = labels_standby, .standby = TRUE);
    ACTIVE_ISIS_DEL();
    ACTIVE_SEND("del (Active ISIS)");
    STANDBY_ISIS_DEL();
    STANDBY_SEND("del (Standby ISIS)");
    /* The same list as before the ISIS delete: the owner changes from ISIS back to BGP while the
       label entry stays as it was. */
    STANDBY_VALIDATE("Local Label not kept on Standby for promoted BGP, still not mirrored",
                     .proto = ctx->standby_proto_bgp, .local_labels = labels_standby, .standby = TRUE);
    ACTIVE_BGP_DEL();
    ACTIVE_SEND("del (Active BGP)");
    STANDBY_BGP_DEL();
    STANDBY_SEND("del (Standby BGP)");
    standby_cleanup_check(ctx, start);
}

/* The same four routes as in part 1 but with ISIS first, so BGP arrives as a backup on both sides
   and the label is inherited from the beginning. */
static void test_216_active_rib_to_standby_local_label_sync_part2(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    if (!standby_required())
        return;
    const uint32_t llabel = 123456;
    zeltf_printf("   add ospf route with no llabel(A&S)\n-> add bgp route with llabel 123456(A&S)\n-> del ospf "
                 "route(A&S)\n-> del bgp route(A&S)\n\n");
    uint32_t start = helper_get_route_count(&ctx->oper, true);
    ACTIVE_ISIS_ADD();
    ACTIVE_SEND("(Active ISIS)");
    STANDBY_ISIS_ADD();
    STANDBY_SEND("(Standby ISIS)");
    ACTIVE_BGP_ADD(llabel);
    /* ISIS already owns the prefix, hence the backup result. */
    ACTIVE_SEND_BACKUP();
    const helper_local_label mirrored[] = {LL(llabel, NULL, 1), LL_END};
    const helper_local_label own_bgp[] = {LL(llabel, "bgp", 0), LL_END};
    const helper_local_label *labels_standby = mirrored;
    /* Here the route is the standby's own and just the label is mirrored. That is why the row has
       its mirrored member set while the call does not pass .mirrored for the route, as part 1
       does. */
    STANDBY_VALIDATE("Local Label not inherited and synced as Mirrored to Standby", .proto = ctx->standby_proto,
                     .local_labels = labels_standby, .standby = TRUE);
    STANDBY_BGP_ADD(llabel);
    STANDBY_SEND_BACKUP();
    /* After the standby's BGP has added its route, the label has to be reported as its own and
       under the name bgp. */
    labels_standby = own_bgp;
    STANDBY_VALIDATE("Local Label not overwritten on Standby", .proto = ctx->standby_proto,
                     .local_labels = labels_standby, .standby = TRUE);
    ACTIVE_ISIS_DEL();
    ACTIVE_SEND("del (Active ISIS)");
    STANDBY_ISIS_DEL();
    STANDBY_SEND("del (Standby ISIS)");
    STANDBY_VALIDATE("Local Label not kept on Standby for promoted BGP, still not mirrored",
                     .proto = ctx->standby_proto_bgp, .local_labels = labels_standby, .standby = TRUE);
    ACTIVE_BGP_DEL();
    ACTIVE_SEND("del (Active BGP)");
    STANDBY_BGP_DEL();
    STANDBY_SEND("del (Standby BGP)");
    standby_cleanup_check(ctx, start);
}

/* ISIS exists on the active side only, BGP on both. The standby therefore has to combine a
   mirrored route and label from ISIS with a label of its own from BGP, and fall back to the
   mirrored one alone when BGP leaves. ISIS is listed first in both lists, since it owns the route. */
static void test_217_active_rib_to_standby_local_label_sync_part3(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    if (!standby_required())
        return;
    const uint32_t bgp_llabel = 123456, isis_llabel = 111111;
    zeltf_printf("   add ospf route with llabel 111111(A)\n-> add bgp route with llabel 123456(A&S)\n-> del bgp "
                 "route(A&S)\n-> del ospf route(A)\n\n");
    ACTIVE_ISIS_ADD(.local_label = isis_llabel);
    ACTIVE_SEND("(Active ISIS)");
    const helper_local_label isis_m[] = {LL(isis_llabel, "isis", 1), LL_END};
    const helper_local_label isis_m_bgp[] = {LL(isis_llabel, "isis", 1), LL(bgp_llabel, "bgp", 0), LL_END};
    const helper_local_label isis_bgp[] = {LL(isis_llabel, "isis", 0), LL(bgp_llabel, "bgp", 0), LL_END};
    const helper_local_label isis[] = {LL(isis_llabel, "isis", 0), LL_END};
    const helper_local_label *labels_standby = isis_m, *labels_active = isis_bgp;
    STANDBY_VALIDATE("On Standby RIB, Route and Label should be from ISIS, with mirror", .proto = ctx->standby_proto,
                     .mirrored = TRUE, .standby = TRUE, .local_labels = labels_standby);
    ACTIVE_BGP_ADD(bgp_llabel);
    ACTIVE_SEND_BACKUP();
    STANDBY_BGP_ADD(bgp_llabel);
    STANDBY_SEND_BACKUP();
    /* The active side is checked once, without a loop, because its sends have already returned.
       Only the standby needs time. */
    ZCHK(helper_validate_edm_route(&ctx->oper, .proto = ctx->proto, .local_labels = labels_active),
         "On Active RIB, Route and Label should be from ISIS & BGP");
    /* The two rows differ in the mirrored member: 1 for the label 111111 that came from the active
       side, 0 for 123456 that the standby's BGP added. */
    labels_standby = isis_m_bgp;
    STANDBY_VALIDATE("On Standby RIB, Route and Label should be from ISIS & BGP, with mirror",
                     .proto = ctx->standby_proto, .mirrored = TRUE, .standby = TRUE, .local_labels = labels_standby);
    ACTIVE_BGP_DEL();
    ACTIVE_SEND("del (Active BGP)");
    STANDBY_BGP_DEL();
    STANDBY_SEND("del (Standby BGP)");
    labels_active = isis;
    ZCHK(helper_validate_edm_route(&ctx->oper, .proto = ctx->proto, .local_labels = labels_active),
         "On Active RIB, Route and Label should be from ISIS");
    /* Back to the list the case began with. The ISIS route is still in the active RIB when the
       case ends and goes when the tests teardown unregisters isis_1, so no route count is compared
       here. */
    labels_standby = isis_m;
    STANDBY_VALIDATE("On Standby RIB, Route and Label should be from ISIS only, with mirror",
                     .proto = ctx->standby_proto, .mirrored = TRUE, .standby = TRUE, .local_labels = labels_standby);
}

/* The reverse split: BGP exists on the active side only, ISIS on both. The standby owns its ISIS
   route and label. */
static void test_218_active_rib_to_standby_local_label_sync_part4(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    if (!standby_required())
        return;
    const uint32_t bgp_llabel = 123456, isis_llabel = 111111;
    zeltf_printf("add bgp route with llabel 123456(A)\n-> add ospf route with llabel 111111(S&A)\n-> del bgp "
                 "route(A)\n-> del ospf route(A&S)\n\n");
    ACTIVE_BGP_ADD(bgp_llabel);
    ACTIVE_SEND("(Active BGP)");
    STANDBY_ISIS_ADD(.local_label = isis_llabel);
    STANDBY_SEND("(Standby ISIS)");
    ACTIVE_ISIS_ADD(.local_label = isis_llabel);
    ACTIVE_SEND("(Active ISIS)");
    const helper_local_label isis_bgp[] = {LL(isis_llabel, "isis", 0), LL(bgp_llabel, "bgp", 0), LL_END};
    const helper_local_label isis[] = {LL(isis_llabel, "isis", 0), LL_END};
    /* The two lists differ on purpose. The active side holds both labels, while the standby is
       expected to list only that of its own ISIS, with nothing of BGP beside it. */
    const helper_local_label *labels_active = isis_bgp, *labels_standby = isis;
    ZCHK(helper_validate_edm_route(&ctx->oper, .proto = ctx->proto, .local_labels = labels_active),
         "On Active RIB, Route and Label should be from ISIS & BGP");
    STANDBY_VALIDATE("On Standby RIB, Route and Label should be from ISIS & BGP, with BGP mirror",
                     .proto = ctx->standby_proto, .standby = TRUE, .local_labels = labels_standby);
    ACTIVE_BGP_DEL();
    ACTIVE_SEND("del (Active BGP)");
    labels_active = isis;
    ZCHK(helper_validate_edm_route(&ctx->oper, .proto = ctx->proto, .local_labels = labels_active),
         "On Active RIB, Route and Label should be from ISIS");
    /* Deleting BGP on the active side must not change the standby, so the expected list is the
       same as before. The ISIS routes remain until the teardown. */
    STANDBY_VALIDATE("On Standby RIB, Route and Label should be from ISIS only", .proto = ctx->standby_proto,
                     .standby = TRUE, .local_labels = labels_standby);
}

/* Starts like part 4 but deletes ISIS on both sides instead of BGP. The standby is then left
   without a route of its own. */
static void test_219_active_rib_to_standby_local_label_sync_part5(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    if (!standby_required())
        return;
    const uint32_t bgp_llabel = 123456, isis_llabel = 111111;
    uint32_t start = helper_get_route_count(&ctx->oper, true);
    zeltf_printf("add bgp route with llabel 123456(A)\n-> add ospf route with llabel 111111(S&A)\n-> del ospf "
                 "route(A&S)\n-> del bgp route(A)\n\n");
    ACTIVE_BGP_ADD(bgp_llabel);
    ACTIVE_SEND("(Active BGP)");
    STANDBY_ISIS_ADD(.local_label = isis_llabel);
    STANDBY_SEND("(Standby ISIS)");
    ACTIVE_ISIS_ADD(.local_label = isis_llabel);
    ACTIVE_SEND("(Active ISIS)");
    ACTIVE_ISIS_DEL();
    ACTIVE_SEND("del (Active ISIS)");
    STANDBY_ISIS_DEL();
    STANDBY_SEND("del (Standby ISIS)");
    const helper_local_label bgp[] = {LL(bgp_llabel, "bgp", 0), LL_END};
    /* The standby never added a BGP route in this case. Once its ISIS route is gone, the BGP route
       and the label 123456 have to appear there as mirrored, although they were hidden behind ISIS
       before. */
    const helper_local_label bgp_m[] = {LL(bgp_llabel, "bgp", 1), LL_END};
    const helper_local_label *labels_active = bgp, *labels_standby = bgp_m;
    ZCHK(helper_validate_edm_route(&ctx->oper, .proto = ctx->proto_bgp, .local_labels = labels_active),
         "On Active RIB, Route and Label should be from BGP");
    STANDBY_VALIDATE("On Standby RIB, Route and Label should be from BGP only (Mirrored)",
                     .proto = ctx->standby_proto_bgp, .mirrored = TRUE, .standby = TRUE,
                     .local_labels = labels_standby);
    /* BGP was added on the active side only, so this one delete has to empty both RIBs, which the
       count then confirms for the standby. */
    ACTIVE_BGP_DEL();
    ACTIVE_SEND("del (Active BGP)");
    standby_cleanup_check(ctx, start);
}

/* Follows the distance stored with a label, not just that of the route. The list of labels is
   expected best distance first, so both the numbers and the order of the rows matter. */
static void test_222_Updates_to_Distance_missed_for_Local_SR_Label_updates(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    const uint32_t bgp_llabel = 24100, isis_llabel = 16100;
    ZCHK(helper_add_route(.proto_array = ctx->proto_bgp, .distance = 40, .local_label = bgp_llabel),
         "Expected to add initial BGP route with Local Label");
    ZCHK(helper_route_send(), "Expected to send initial BGP route");
    /* The third member is the distance, written out here and in the rows below because LL would
       leave it at 0. */
    const helper_local_label bgp_only[] = {{bgp_llabel, "bgp", 40, 0, 0}, {.end = 1}};
    ZCHK(helper_validate_edm_route(&ctx->oper, .proto = ctx->proto_bgp, .distance = 40, .local_labels = bgp_only),
         "Route and Label should be from BGP");
    ZCHK(helper_add_route(.proto_array = ctx->proto, .distance = 30, .local_label = isis_llabel),
         "Expected to add initial ISIS route with SR Local Label");
    /* Plain success, as 30 beats the 40 of BGP and ISIS takes the route over. */
    ZCHK(helper_route_send(), "Expected to send initial BGP route");
    const helper_local_label isis_first[] = {{isis_llabel, "isis", 30, 0, 0}, {bgp_llabel, "bgp", 40, 0, 0}, {.end = 1}};
    ZCHK(helper_validate_edm_route(&ctx->oper, .proto = ctx->proto, .distance = 30, .local_labels = isis_first),
         "Route and Label should be from ISIS");
    /* Nothing changes here except the distance, from 40 to 20; the label 24100 is the same. An
       update that looked only at the label would find no difference and leave the old distance in
       the label entry. */
    ZCHK(helper_add_route(.proto_array = ctx->proto_bgp, .distance = 20, .local_label = bgp_llabel),
         "Expected to promote BGP route with Local Label");
    ZCHK(helper_route_send(), "Expected to send promoted BGP route");
    /* BGP moves to the front with 20 and ISIS follows with 30. A row still reading 40 would mean
       that the route was updated but its label entry was not. */
    const helper_local_label bgp_first[] = {{bgp_llabel, "bgp", 20, 0, 0}, {isis_llabel, "isis", 30, 0, 0}, {.end = 1}};
    ZCHK(helper_validate_edm_route(&ctx->oper, .proto = ctx->proto_bgp, .distance = 20, .local_labels = bgp_first),
         "Route and Label should be from promoted BGP");
}

#define RTF_EXT_AIB_PRECEDENCE_OVER_RIB 0x10ull

/* The flagged add of ISIS (or L2VPN) that asks forwarding to prefer the
 * AIB. */
#define AIB_FLAGGED_ADD()                                                                                      \
    helper_add_route(.prefix_flags = RTF_LOCAL_LABEL_REDIST_NON_FIB,                                           \
                     .extended_flags = RTF_EXT_AIB_PRECEDENCE_OVER_RIB, .local_label = MPLS_LABEL_ANY_LABEL,    \
                     .distance = IP_WORST_DISTANCE)

/* The flagged add uses the distance 255, so the label entry has to show it too. No protocol name
   is given, and the same list serves whether ISIS or BGP owns the route. */
static const helper_local_label aib_labels_active[] = {{MPLS_LABEL_ANY_LABEL, NULL, 255, 0, 0}, {.end = 1}};
static const helper_local_label aib_labels_none[] = {{.end = 1}};

/* One look at the FIB entry of 1.1.1.1/32: no AIB preference, a hard
 * check. The capture goes first, as a failed check leaves the case at
 * once. */
static void fib_check_no_aib_prefer(const char *msg)
{
    /* Forwarding learns the route in its own time: the one look is taken
     * once it holds the prefix at all. */
    const char *argv[] = {"fib_show4", "1.1.1.1/32", NULL};
    /* A missing mark proves nothing while the prefix itself is not there yet, so this waits for
       the entry first, for at most 250 rounds of 10 ms, about 2.5 seconds. */
    for (int i = 0; i < 250; i++) {
        helper_show_output probe = {0};
        bool present = helper_run_capture(argv, &probe, 4096);
        /* Freed in each round, whether the prefix was found or not, since the next round captures
           anew. */
        helper_show_output_free(&probe);
        if (present)
            break;
        /* usleep counts in microseconds, so this is 10 ms. */
        usleep(10 * 1000);
    }
    /* Taken again rather than reusing the probe, which was freed above. */
    helper_show_output fib_route = {0};
    helper_show_fib_route(&fib_route, .prefix = "1.1.1.1/32");
    bool absent = helper_is_not_in_show_command(&fib_route, "not-preferred-src");
    helper_show_output_free(&fib_route);
    ZCHK(absent, "%s", msg);
}

static void fib_wait_aib_prefer(void);

/* The simplest of the AIB cases: ISIS is alone on the prefix, so it owns the route in spite of its
   distance of 255. The request has to arrive in the RIB record and as the mark in forwarding. */
static void test_232_aib_over_rib_flag_set(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    ZCHK(AIB_FLAGGED_ADD(), "Expected to add Route with extended flag");
    ZCHK(helper_route_send(), "Expected to send route with flag");
    ZCHK(helper_validate_edm_route(&ctx->oper, .proto = ctx->proto, .distance = IP_WORST_DISTANCE,
                                   .local_labels = aib_labels_active),
         "Route and Label should be from ISIS");
    helper_show_output fib_route = {0};
    CT_TRY(100, 25)
    {
        helper_show_fib_route(&fib_route, .prefix = "1.1.1.1/32");
        ZLOG_UNLESS(helper_is_in_show_command(&fib_route, "not-preferred-src"), "Could not Find Flag showing AIB prefer");
        helper_show_output_free(&fib_route);
    }
}

/* The same ISIS instance first sends the route with label and flags and then once more without
   them. The second add names no local label, and that has to remove the label as well as the
   preference. */
static void test_233_aib_over_rib_flag_unset(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    ZCHK(AIB_FLAGGED_ADD(), "Expected to add Route with extended flag");
    ZCHK(helper_route_send(), "Expected to send route with flag");
    ZCHK(helper_add_route(.prefix_flags = 0, .extended_flags = 0, .distance = IP_WORST_DISTANCE),
         "Modify route to remove Label and Flags");
    ZCHK(helper_route_send(), "Expected to send route without flag");
    /* The RIB is checked before forwarding. If the label is still there the case stops here, and
       the fault is not looked for in forwarding. */
    ZCHK(helper_validate_edm_route(&ctx->oper, .proto = ctx->proto, .distance = IP_WORST_DISTANCE,
                                   .local_labels = aib_labels_none),
         "Label and flags should be removed from ISIS");
    fib_check_no_aib_prefer("Should not have found Find Flag showing AIB prefer");
}

/* Rows 30 to 33 begin alike: BGP owns the route, the flagged ISIS route
 * is its backup. */
static void aib_flagged_beside_bgp(void)
{
    /* BGP is added without a label and with the default distance, which beats the 255 of the
       flagged ISIS route. The ISIS send therefore expects a backup result, while its label and
       flag still have to take effect on the route BGP owns. */
    local_labels_cookie *ctx = zeltf_get_cookie();
    ZCHK(helper_add_route(.proto_array = ctx->proto_bgp), "BGP adds same route without Local Label");
    ZCHK(helper_route_send(), "Expected to send BGP route");
    ZCHK(AIB_FLAGGED_ADD(), "Expected to add ISIS/L2VPN Route with extended flag");
    ZCHK(helper_route_send(.expected_send_result = BATCH_SOME_BACKUP, .expected_route_result = BATCH_ROUTE_SOME_BACKUP,
                           .expected_path_results = one_backup_result),
         "Expected to be able to send ISIS route, as backup");
}

/* The route is looked up under BGP, but the label list is the one ISIS brought. The mark in
   forwarding then shows that the flag was passed on from a route that is itself just a backup. */
static void test_234_aib_over_rib_flag_set_bgp_existing(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    aib_flagged_beside_bgp();
    ZCHK(helper_validate_edm_route(&ctx->oper, .proto = ctx->proto_bgp, .local_labels = aib_labels_active),
         "BGP should own route, but ISIS will have label with flag");
    fib_wait_aib_prefer();
}

/* ISIS withdraws label and flags by an update and keeps its route, so it remains a backup and the
   send result is the same as for the first add. */
static void test_235_aib_over_rib_flag_unset_bgp_existing(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    aib_flagged_beside_bgp();
    ZCHK(helper_add_route(.prefix_flags = 0, .extended_flags = 0, .distance = IP_WORST_DISTANCE),
         "Modify ISIS route to remove Label and Flags");
    ZCHK(helper_route_send(.expected_send_result = BATCH_SOME_BACKUP, .expected_route_result = BATCH_ROUTE_SOME_BACKUP,
                           .expected_path_results = one_backup_result),
         "Expected to be able to modify ISIS route, as backup");
    fib_check_no_aib_prefer("Should no longer find prefer aib flag in fib");
}

/* The owner leaves and the flagged ISIS route is promoted. The record has to change to ISIS with
   distance 255, and the preference, until now borrowed by the BGP route, has to hold for the new
   owner too. */
static void test_236_aib_over_rib_route_delete_bgp(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    aib_flagged_beside_bgp();
    ZCHK(helper_del_route(.proto_array = ctx->proto_bgp), "BGP could not delete its route");
    ZCHK(helper_route_send(), "Expected to send BGP route delete");
    ZCHK(helper_validate_edm_route(&ctx->oper, .proto = ctx->proto, .distance = IP_WORST_DISTANCE,
                                   .local_labels = aib_labels_active),
         "Route and Label should be from ISIS again. BGP gone");
    fib_wait_aib_prefer();
}

/* The flagged route is deleted as a whole, unlike the update two cases above. BGP keeps the
   prefix, so forwarding still has an entry, but it must no longer show the preference. */
static void test_237_aib_over_rib_route_delete_l2vpn(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    aib_flagged_beside_bgp();
    ZCHK(helper_del_route(.prefix_flags = 0), "Could not Delete ISIS route to remove Label and Flags");
    ZCHK(helper_route_send(), "Expected to be able to del ISIS route, from backup");
    fib_check_no_aib_prefer("Should no longer find prefer aib flag in fib");
}

/* ----------------------------- TI-LFA and the withhold advertisement flag */

static void test_238_non_SR_with_TILFA_route_will_not_inherit_llabel(void)
{
    /* The contrast to the merge case: an owner without a local label normally takes that of
       another protocol. ISIS has the local label allocation and merge flags here and a backup path
       with a label stack, and it must not be given the BGP label 24001. */
    local_labels_cookie *ctx = zeltf_get_cookie();
    coprin_route2 *route = NULL;
    /* 16001 is an outgoing label on the backup path. It is not a local label of the route, so the
       lookup must not report it as one. */
    static const uint32_t remote[] = {16001, COPRIN_TEST_LABEL_END};
    helper_path_args paths[] = {{.nexthop = "2.2.2.2", .path_id = 1}, HELPER_PATH_END};
    helper_path_args backup_paths[] = {
        {.nexthop = "4.4.4.4", .label_stack = remote, .protected_bitmap_value = 1, .is_backup = true},
        HELPER_PATH_END};
    ZCHK(helper_add_route(.paths = paths, .extended_flags = RTF_EXT_LDP_LOCAL_LABEL_ALLOC | RTF_EXT_LDP_SR_MERGE_REQUESTED),
         "Expected to add ISIS route with primary path");
    ZCHK(helper_route_send(), "Could not send ISIS route");
    /* A backup-only update without extended flags. The flags sent with the primary path have to
       survive it, as the checks below show. */
    ZCHK(helper_add_route(.paths = backup_paths), "Expected to modify ISIS route with pure backup path");
    ZCHK(helper_route_send(), "Could not send ISIS route backup path update");
    ZCHK(helper_add_route(.proto_array = ctx->proto_bgp, .local_label = 24001),
         "BGP adds same route without Local Label");
    ZCHK(helper_route_send(.expected_send_result = BATCH_SOME_BACKUP, .expected_route_result = BATCH_ROUTE_SOME_BACKUP,
                           .expected_path_results = one_backup_result),
         "Expected to be able to send BGP route, as backup/not-preferred");
    ZCHK(helper_get_route(&route, .flags = COPRIN_LOOKUP_FRR_BACKUPS), "");
    ZCHK_EQ(2, route->path_count, "Expected ISIS route");
    ZCHK_EQ_X(RTF_EXT_LDP_LOCAL_LABEL_ALLOC | RTF_EXT_LDP_SR_MERGE_REQUESTED, route->extended_flags,
              "Expected ISIS to keep its TI-LFA flags");
    ZCHK_EQ(MPLS_LABEL_NO_LABEL, route->local_label, "ISIS route should not get BGP Label 24001");
    if (!coprin_test_zeltf_standby_present())
        return;
    CT_TRY(250, 10)
    {
        /* Reset in every round, so a failed lookup cannot leave the route of the round before, or
           that of the active RIB, to be checked in its place. */
        route = NULL;
        ZLOG_UNLESS(helper_get_route(&route, .rib_array = ctx->standby_rib), "Could not get route from Standby");
        if (!route)
            continue;
        /* One path here against two above: only the primary is carried to the standby. Flags and
           the missing label have to be the same on both. */
        ZSOFT_EQ(1, route->path_count, "RIB-sync only does primary paths");
        ZSOFT_EQ_X(RTF_EXT_LDP_LOCAL_LABEL_ALLOC | RTF_EXT_LDP_SR_MERGE_REQUESTED, route->extended_flags,
                   "Expected ISIS on RIB-STDBY to keep its TI-LFA flags");
        ZSOFT_EQ(MPLS_LABEL_NO_LABEL, route->local_label, "ISIS route on RIB-STDBY should not get BGP Label 24001");
    }
    TRY_STANDBY_END();
}

/* The FIB entry of 1.1.1.1/32 carries the AIB preference within the loop.
 * Forwarding learns the route in its own time, so a capture without the
 * mark only logs and the loop tries again; the loop's end is the hard
 * check. */
static void fib_wait_aib_prefer(void)
{
    helper_show_output fib_route = {0};
    CT_TRY(100, 25)
    {
        helper_show_fib_route(&fib_route, .prefix = "1.1.1.1/32");
        /* The answer is kept in a variable so that the capture can be freed before anything is
           logged. */
        bool found = helper_is_in_show_command(&fib_route, "not-preferred-src");
        helper_show_output_free(&fib_route);
        ZLOG_UNLESS(found, "Could not Find Flag showing AIB prefer");
    }
}

/* The label-only ISIS route beside BGP's, in either order, ends the same. */
static void aib_prefer_label_install(bool bgp_first)
{
    /* Sends the two adds in the order asked for and then checks one common result. The ISIS part
       carries a label and flags but no path, so BGP has to own the route in both orders. */
    local_labels_cookie *ctx = zeltf_get_cookie();
    for (int step = 0; step < 2; step++) {
        /* Picks what is sent in this step. With bgp_first false, step 0 compares true with false
           and adds the ISIS label, and step 1 adds BGP. With bgp_first true, step 0 adds BGP and
           step 1 the ISIS label. */
        if ((step == 0) != bgp_first)
            ZCHK(helper_add_route(.distance = 255, .proto_array = ctx->proto, .local_label = MPLS_LABEL_ANY_LABEL,
                                  .prefix_flags = RTF_LOCAL_LABEL_REDIST_NON_FIB,
                                  .extended_flags = RTF_EXT_AIB_PRECEDENCE_OVER_RIB, .no_paths = true,
                                  .flush_paths = true, ),
                 "Expected to add Label, Flag and no paths");
        else
            ZCHK(helper_add_route(.proto_array = ctx->proto_bgp, .flush_paths = true, ),
                 "Expected to add BGP route and 1 path");
        /* Plain success in both orders. Even when BGP already owns the route, the ISIS add has no
           path that could be reported as a backup, unlike the flagged add with a path in
           aib_flagged_beside_bgp. */
        ZCHK(helper_route_send(), "Expected to be able to send the routes");
    }
    const helper_local_label labels_active[] = {{MPLS_LABEL_ANY_LABEL, NULL, 255, 0, 0}, {.end = 1}};
    /* Looked up under BGP, with the label entry of ISIS at distance 255. */
    ZCHK(helper_validate_edm_route(&ctx->oper, .proto = ctx->proto_bgp, .local_labels = labels_active),
         "BGP should own route, but ISIS will have label with flag");
    fib_wait_aib_prefer();
    if (!coprin_test_zeltf_standby_present())
        return;
    coprin_route2 *route = NULL;
    CT_TRY(250, 10)
    {
        route = NULL;
        ZLOG_UNLESS(helper_get_route(&route, .rib_array = ctx->standby_rib), "Unable to get route from standby");
        if (!route)
            continue;
        /* The value 1048576 has to reach the standby unchanged. It must neither be dropped as an
           impossible label nor turn into MPLS_LABEL_NO_LABEL. */
        ZSOFT_EQ(MPLS_LABEL_ANY_LABEL, route->local_label, "Unexpected local label, tried to sync MPLS_LABEL_ANY_LABEL");
    }
    TRY_STANDBY_END();
}

static void test_aib_prefer_label_install_without_route_before_bgp(void)
{
    aib_prefer_label_install(false);
}

static void test_aib_prefer_label_install_without_route_after_bgp(void)
{
    aib_prefer_label_install(true);
}

/* The BGP instance plays EVPN and sends a label entry without paths. With no path and the distance
   255 it cannot compete for the route; it exists to lend its extended flag to the route of another
   protocol. A variable ctx is expected at the place of use. */
#define EVPN_MARK_ADD()                                                                                        \
    helper_add_route(.proto_array = ctx->proto_bgp, .prefix_flags = RTF_LOCAL_LABEL_REDIST_NON_FIB,            \
                     .extended_flags = RTF_EXT_WITHHOLD_ADVERTISEMENT, .local_label = MPLS_LABEL_ANY_LABEL,    \
                     .no_paths = TRUE, .distance = IP_WORST_DISTANCE)

/* The standby's view of the local route, retried. */
#define STANDBY_LOCAL_ROUTE(flags, label, count_msg, flags_msg, label_msg)                                    \
    do {                                                                                                       \
        CT_TRY(250, 10)                                                                                        \
        {                                                                                                      \
            route = NULL;                                                                                      \
            ZLOG_UNLESS(helper_get_route(&route, .rib_array = ctx->standby_rib),                               \
                        "Could not get route from Standby");                                                  \
            if (!route)                                                                                        \
                continue;                                                                                      \
            ZSOFT_EQ(1, route->path_count, count_msg);                                                         \
            ZSOFT_EQ_X((flags), route->extended_flags, flags_msg);                                             \
            ZSOFT_EQ((label), route->local_label, label_msg);                                                  \
        }                                                                                                      \
        TRY_STANDBY_END();                                                                                     \
    } while (0)

/* The mark is sent before there is any route to carry it, and the local ISIS route comes second
   without flags. The merge therefore has to happen when the owner arrives, and not only when the
   mark does. On a pair the mark is then removed and set again, to show that it follows in both
   directions. */
static void test_evpn_can_mark_withhold_advertisement_flag_on_another_protocols_route(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    coprin_route2 *route = NULL;
    helper_path_args paths[] = {{.nexthop = "2.2.2.2", .ifhandle = 0x4090}, HELPER_PATH_END};
    ZCHK(EVPN_MARK_ADD(), "Expected to add Route with extended flag");
    ZCHK(helper_route_send(), "Expected to send route with flag");
    ZCHK(helper_add_route(.paths = paths), "Expected to add Local Route");
    ZCHK(helper_route_send(), "Expected to send Local route");
    ZCHK(helper_get_route(&route), "Could not get route");
    /* The one path is that of the local route, as the mark itself came without any. */
    ZCHK_EQ(1, route->path_count, "Local route was missing its path");
    ZCHK_EQ_X(RTF_EXT_WITHHOLD_ADVERTISEMENT, route->extended_flags,
              "Expected Route to merge Extended flag from EVPN");
    ZCHK_EQ(MPLS_LABEL_ANY_LABEL, route->local_label, "Local Label was used for merging, but should not have value");
    if (!coprin_test_zeltf_standby_present())
        return;
    STANDBY_LOCAL_ROUTE(RTF_EXT_WITHHOLD_ADVERTISEMENT, MPLS_LABEL_ANY_LABEL, "Missing Local Routes Path on standby",
                        "Expected Route to merge Extended flag from EVPN on standby",
                        "Local Label was used for merging, but should not have value on standby");
    /* Only the mark is deleted, on the active side. The local route keeps its path, while flag and
       label have to disappear from it on the standby. */
    ZCHK(helper_del_route(.proto_array = ctx->proto_bgp), "Expected to Del Route with extended flag");
    ZCHK(helper_route_send(), "Expected to send del route (remove flag)");
    STANDBY_LOCAL_ROUTE(0, MPLS_LABEL_NO_LABEL, "Local route missing its path",
                        "Expected Route to forget no longer merged flag", "Local label removed from merged route");
    /* Setting the mark again meets a route that already exists, so this covers the other order of
       arrival as well. */
    ZCHK(EVPN_MARK_ADD(), "Expected to add back Route with extended flag");
    ZCHK(helper_route_send(), "Expected to send route with flag second time");
    STANDBY_LOCAL_ROUTE(RTF_EXT_WITHHOLD_ADVERTISEMENT, MPLS_LABEL_ANY_LABEL, "Local route missing its path",
                        "Expected Route to merge Extended flag from EVPN returned",
                        "Local Label was used for merging, but should not have value returned");
}

/* Waits for the pulse (a missing one is logged; the result is not looked
 * at), then fetches the route updates. */
static void fetch_local_route(local_labels_cookie *ctx, cb_args_t *cb_args, uint32_t label, uint64_t ext)
{
    (void)coprin_test_zeltf_get_rib_notify(&ctx->rib[COPRIN_IPV4]);
    *cb_args = (cb_args_t){label, ext, 0};
    /* The callback and its code are passed in a list that RIB_REDIST_ARGS_END closes. cb_args
       comes back as the user argument of helper_route_cb, with its count reset just above, so the
       count covers this fetch alone. */
    coprin_fetch_update(ctx->rib[COPRIN_IPV4].rib_connp, cb_args, RIB_REDIST_ROUTE_CALLBACK2, helper_route_cb,
                        RIB_REDIST_ARGS_END);
}

/* A change of label and flag alone, with the same path throughout, has to be redistributed. The
   route is fetched three times: as added, with the mark, and after the mark has been deleted. */
static void test_evpn_mark_withhold_advertisement_flag_causes_redist_on_local_route(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    helper_path_args paths[] = {{.nexthop = "2.2.2.2", .ifhandle = 0x4090}, HELPER_PATH_END};
    cb_args_t cb_args;
    ZCHK(helper_add_route(.paths = paths), "Expected to add Local Route");
    ZCHK(helper_route_send(), "Expected to send Local route");
    uint16_t protoid = 0;
    /* Registered when the route is already in the RIB, so the first fetch delivers the existing
       state, without a label and without flags. The two later fetches then depend on real changes. */
    zumet rc = coprin_protocol_redist2(ctx->rib[COPRIN_IPV4].rib_connp, RIB_PROTOCOLNAME_ISIS, "isis_1",
                                       ctx->proto[COPRIN_IPV4].tableid, COPRIN_PROTO_REDIST_FLAG_ENABLE, ROUTE_UPDATE2,
                                       &protoid);
    ZCHK_ERR(rc, "Failed to register redist");
    fetch_local_route(ctx, &cb_args, MPLS_LABEL_NO_LABEL, 0);
    /* Exactly one route is expected. Zero means that the change was not passed on, and more than
       one that something else was delivered with it. */
    ZCHK_EQ(1, cb_args.received_routes, "Did not get route back");
    /* The callback could only log its mismatches. This turns them into a failure before the next
       step, so an error is reported under the fetch it belongs to. */
    zeltf_check_ok("CB had failure");
    ZCHK(EVPN_MARK_ADD(), "Expected to add LocalLabel Only  with extended flag");
    ZCHK(helper_route_send(), "Expected to send locallabel with flag");
    fetch_local_route(ctx, &cb_args, MPLS_LABEL_ANY_LABEL, RTF_EXT_WITHHOLD_ADVERTISEMENT);
    ZCHK_EQ(1, cb_args.received_routes, "Did not get 2nd route back");
    zeltf_check_ok("2nd CB had failure");
    ZCHK(helper_del_route(.proto_array = ctx->proto_bgp), "Expected to delete LocalLabel Only");
    ZCHK(helper_route_send(), "Expected to send locallabel delete");
    /* After the delete the route has to be delivered once more and look as it did the first time:
       no label and no flag. */
    fetch_local_route(ctx, &cb_args, MPLS_LABEL_NO_LABEL, 0);
    ZCHK_EQ(1, cb_args.received_routes, "Did not get 3rd route back");
    zeltf_check_ok("3rd CB had failure");
}

/* One retried standby fetch of the local route with the expected label and
 * extended flags: the wait's miss is logged unless quiet. */
static void standby_fetch_local_route(local_labels_cookie *ctx, uint32_t label, uint64_t ext, bool quiet_wait,
                                      const char *fetch_msg, const char *count_msg)
{
    cb_args_t cb_args;
    CT_TRY(250, 10)
    {
        /* Without quiet_wait a missing notification is an error, and the round ends below. With it
           the miss goes unmentioned and the fetch is tried anyway, so the updates decide and not
           the notification. */
        if (!coprin_test_zeltf_get_rib_notify(&ctx->standby_rib[COPRIN_IPV4]) && !quiet_wait)
            zeltf_log_error("Failed: coprin_test_zeltf_get_rib_notify(&ctx->standby_rib[COPRIN_IPV4]). Missing notify");
        if (zeltf_error_logged())
            continue;
        /* Set anew in each round. Otherwise received_routes would add up over the rounds, and a
           second delivery would read 2 and fail the check for one. */
        cb_args = (cb_args_t){label, ext, 0};
        zumet rc = coprin_fetch_update(ctx->standby_rib[COPRIN_IPV4].rib_connp, &cb_args, RIB_REDIST_ROUTE_CALLBACK2,
                                       helper_route_cb, RIB_REDIST_ARGS_END);
        ZSOFT_ERR(rc, "%s", fetch_msg);
        ZSOFT_EQ(1, cb_args.received_routes, "%s", count_msg);
    }
    TRY_STANDBY_END();
}

/* The standby has the local route from its own ISIS instance and a redistribution registered
   there, while the mark is added and removed on the active side alone. A second delivery on the
   standby can then only be caused by the synchronised removal. */
static void test_evpn_remove_withhold_advertisement_from_active_causes_redist_on_standby(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    if (!standby_required())
        return;
    helper_path_args paths[] = {{.nexthop = "2.2.2.2", .ifhandle = 0x4090}, HELPER_PATH_END};
    ZCHK(helper_add_route(.paths = paths), "Expected to add Local Route");
    ZCHK(helper_route_send(), "Expected to send Local route");
    /* Needed because the redistribution on the standby is registered for the routes of its own
       isis_1. */
    ZCHK(helper_add_route(.paths = paths, .rib_array = ctx->standby_rib, .proto_array = ctx->standby_proto),
         "Expected to add Local Route to standby");
    ZCHK(helper_route_send(.rib_array = ctx->standby_rib), "Expected to send Local route to standby");
    ZCHK(EVPN_MARK_ADD(), "Expected to add LocalLabel Only  with extended flag");
    ZCHK(helper_route_send(), "Expected to send locallabel with flag");
    uint16_t protoid = 0;
    /* The mark has been sent by now, so the first fetch is expected to show the route with it. If
       it is not there yet, the retries of the fetch helper cover the delay. */
    zumet rc = coprin_protocol_redist2(ctx->standby_rib[COPRIN_IPV4].rib_connp, RIB_PROTOCOLNAME_ISIS, "isis_1",
                                       ctx->standby_proto[COPRIN_IPV4].tableid, COPRIN_PROTO_REDIST_FLAG_ENABLE,
                                       ROUTE_UPDATE2, &protoid);
    ZCHK_ERR(rc, "Failed to register redist");
    standby_fetch_local_route(ctx, MPLS_LABEL_ANY_LABEL, RTF_EXT_WITHHOLD_ADVERTISEMENT, false,
                              "Could not fetch 1st update", "Did not get 1st route back");
    ZCHK(helper_del_route(.proto_array = ctx->proto_bgp), "Expected to delete LocalLabel Only");
    ZCHK(helper_route_send(), "Expected to send locallabel delete");
    /* Passes quiet_wait, so a round without a notification is not an error in itself. What counts
       is one route without label and flags. */
    standby_fetch_local_route(ctx, MPLS_LABEL_NO_LABEL, 0, true, "Could not fetch 2nd update",
                              "Did not get 2nd route back");
}
/* ------------------------------------------- LDP, BGP and SR labels */

#define RIB_TEST_SR_LOCAL_LABEL 16050
/* Two levels are needed. Used directly, LL_STR2 would give the macro's name as text; through
   TOSTRING the argument is expanded first and gives "16050". For the same reason
   RIB_TEST_SR_LOCAL_LABEL has to stay a bare number, as a suffix or parentheses would become part
   of the text searched for. */
#define LL_STR2(x) #x
#define TOSTRING(x) LL_STR2(x)
#define RTF_BGP_EXTERNAL 0x200u
#define RTF_LABELED_UCAST 0x2000u
#define RTF_EIBGP_LABELED_UCAST 0x10000u
#define RTF_LABEL_SR 0x8000000u
#define COPRIN_ROUTE_PRIORITY_RECURSIVE_SVD_LCL 10

/* The path carries the same label, 16050, that the SR route uses as its local label. It is sent
   with the dynamic route as well, so the path alone does not make a route an SR route here. */
static const uint32_t ldp_sr_label_stack[] = {RIB_TEST_SR_LOCAL_LABEL, COPRIN_TEST_LABEL_END};
static const helper_path_args ldp_paths[] = {
    {.nexthop = "5.5.5.5", .label_stack = ldp_sr_label_stack, .path_flags = 0x9800000000ull, .rt_type = 0x400},
    HELPER_PATH_END};
/* Together 0x12200. The SR variant adds RTF_LABEL_SR and arrives at 0x8012200, so that bit and the
   local label are all that separates the two kinds of route. */
static const uint32_t bgp_base_pfx_flags = RTF_BGP_EXTERNAL | RTF_LABELED_UCAST | RTF_EIBGP_LABELED_UCAST;

/* Adds and sends in one step. Distance, tag, priority and path are fixed, so using it twice for
   the prefix changes just the label and the flags, which is what the migration case needs. */
#define LDP_BGP_ROUTE(label, flags, msg)                                                                       \
    do {                                                                                                       \
        ZCHK(helper_add_route(.proto_array = ctx->proto_bgp, .local_label = (label), .distance = 20, .tag = 65666, \
                              .priority = COPRIN_ROUTE_PRIORITY_RECURSIVE_SVD_LCL, .prefix_flags = (flags),   \
                              .paths = ldp_paths),                                                             \
             msg);                                                                                             \
        ZCHK(helper_route_send(), "Expected to send Local route");                                             \
    } while (0)
/* Label 16050 with the SR flag, while LDP_DYN_ROUTE below sends 24999 without it. The LDP checks
   look for 16050 in both cases, as present or as absent. */
#define LDP_SR_ROUTE() LDP_BGP_ROUTE(RIB_TEST_SR_LOCAL_LABEL, bgp_base_pfx_flags | RTF_LABEL_SR, "Expected to add SR-Label, and 1 paths")
#define LDP_DYN_ROUTE() LDP_BGP_ROUTE(24999, bgp_base_pfx_flags, "Expected to add Label, and 1 paths")

/* The SR label is in LDP's binding of 1.1.1.1/32 within the loop. */
static void ldp_wait_sr_label(int n, int ms)
{
    /* Waits for at most n rounds of ms milliseconds; both callers pass 100 and 25, which is 2.5
       seconds. The time is needed because LDP learns the label from the RIB by redistribution. */
    helper_show_output ldp_bindings = {0};
    CT_TRY(n, ms)
    {
        if (helper_show_ldp_bindings(&ldp_bindings, "1.1.1.1/32"))
            ZLOG_UNLESS(helper_is_in_show_command(&ldp_bindings, TOSTRING(RIB_TEST_SR_LOCAL_LABEL)),
                        "Could not our 'SR' Local label in LDP bindings.");
        helper_show_output_free(&ldp_bindings);
    }
}

/* The SR route is in the RIB before LDP is told to take BGP routes over, so the label has to be
   picked up from an existing route. The case below does it the other way round. */
static void test_ldp_bgp_sr_interop(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    zeltf_printf("Testing success case of BGP SR LDP interop\n");
    helper_configure_ldp(true);
    /* Tells the tests teardown to disable LDP again. It is set before the first hard check of this
       case, so LDP does not stay on when one of the later steps fails. */
    ctx->ldp_configured = 1;
    LDP_SR_ROUTE();
    helper_trigger_ldp_redist_bgp(.redist = true, .instance = COPRIN_TEST_BGP_PROCID_1, .table_id = 0);
    ldp_wait_sr_label(100, 25);
}

/* Moves one prefix through three states: a dynamic label, the SR label and the dynamic label
   again. LDP has to follow each change and must neither miss 16050 when it comes nor keep it when
   it goes. */
static void test_ldp_bgp_basic_to_sr_interop(void)
{
    local_labels_cookie *ctx = zeltf_get_cookie();
    zeltf_printf("Testing migrate case of basic BGP LDP interop to SR case\n");
    helper_configure_ldp(true);
    ctx->ldp_configured = 1;
    helper_trigger_ldp_redist_bgp(.redist = true, .instance = COPRIN_TEST_BGP_PROCID_1, .table_id = 0);
    zeltf_printf("Testing existing case of BGP LDP interop without SR\n");
    LDP_DYN_ROUTE();
    helper_show_output ldp_bindings = {0};
    coprin_test_try_t dyn;
    int iteration = 0;
    /* This loop goes on to the SR steps when it fails. */
    CT_TRY_NAMED(dyn, 100, 100)
    {
        /* Set inside the body, because the retry state in dyn is prepared by the loop macro
           itself. With it a timeout in this phase does not keep the SR steps below from running. */
        dyn.it.continue_on_failure = 1;
        if (helper_show_ldp_bindings(&ldp_bindings, "1.1.1.1/32")) {
            /* This check and the next make the third one meaningful: a missing 16050 says
               something only when the prefix has a binding and that binding has a local label. */
            ZLOG_UNLESS(helper_is_in_show_command(&ldp_bindings, "1.1.1.1/32"),
                        "Binding not yet setup/found for this prefix");
            ZLOG_UNLESS(helper_is_in_show_command(&ldp_bindings, "Local binding: label:"),
                        "Should see LDP has allocated something for label, and below will validate not SR");
            ZLOG_UNLESS(helper_is_not_in_show_command(&ldp_bindings, TOSTRING(RIB_TEST_SR_LOCAL_LABEL)),
                        "Should not find our SR label in binding, should have been dynamic");
        }
        /* The number the previous iteration left. */
        zeltf_printf("Iteration %d of %d\n", iteration++, 100);
        helper_show_output_free(&ldp_bindings);
    }
    zeltf_printf("Testing moving prefix to SR case\n");
    /* The same prefix is sent again with the SR label and flag, without a delete in between, so
       this is an update of the existing route. */
    LDP_SR_ROUTE();
    ldp_wait_sr_label(100, 25);
    LDP_DYN_ROUTE();
    /* Back on the dynamic route, the binding must lose 16050. The loop gives LDP 250 rounds of 10
       ms, as the old binding may still be shown at first. */
    CT_TRY(250, 10)
    {
        if (helper_show_ldp_bindings(&ldp_bindings, "1.1.1.1/32"))
            ZLOG_UNLESS(helper_is_not_in_show_command(&ldp_bindings, TOSTRING(RIB_TEST_SR_LOCAL_LABEL)),
                        "SR Label should have been removed from LDP binding");
        helper_show_output_free(&ldp_bindings);
    }
}

/* Name and function come from the same token, so the name shown for a case cannot drift from the
   function that runs. */
#define ROW(fn) {#fn, fn, {1}}
/* Sets the fifth member of the options as well. It is used for the two LDP cases, which enable LDP
   and wait through several retry loops. */
#define LONG_ROW(fn) {#fn, fn, {1, 0, 0, 0, 1}}
/* A new case has to be entered here to run, ahead of the NULL row that ends the table. */
static const zeltf_test_entry_t local_labels_tests[] = {
    ROW(test_sizeof_algo_label_set_api_correctly_calculates),
    ROW(test_add_single_algo_label_to_route),
    ROW(test_add_multi_algo_label_to_route),
    ROW(test_can_sort_algo_id_array),
    ROW(test_can_redist_algo_id_array_v4),
    ROW(test_can_redist_algo_id_array_v6),
    ROW(test_too_large_algo_stack_rejected),
    ROW(test_empty_algo_stack_noop),
    ROW(test_maximum_algo_stack_accepted),
    ROW(test_can_update_algo_stack_without_specifying_paths),
    ROW(test_route_and_local_label_selection_tie_breaker),
    ROW(test_route_and_local_label_selection_metric),
    ROW(test_local_label_merge),
    ROW(test_local_label_metric_udpate_on_path_update),
    ROW(test_local_label_metric_udpate_on_path_delete),
    ROW(test_local_label_metric_udpate_on_route_delete),
    ROW(test_label_flags_addition_even_for_path_delete),
    ROW(test_label_flags_removal_even_for_path_delete),
    ROW(test_can_pack_bgp_static),
    ROW(test_path_delete_no_label_change),
    ROW(test_213_label_flags_removal_ignored_for_pure_backup),
    ROW(test_214_label_flags_addition_ignored_for_pure_backup),
    ROW(test_215_active_rib_to_standby_local_label_sync_part1),
    ROW(test_216_active_rib_to_standby_local_label_sync_part2),
    ROW(test_217_active_rib_to_standby_local_label_sync_part3),
    ROW(test_218_active_rib_to_standby_local_label_sync_part4),
    ROW(test_219_active_rib_to_standby_local_label_sync_part5),
    ROW(test_222_Updates_to_Distance_missed_for_Local_SR_Label_updates),
    ROW(test_232_aib_over_rib_flag_set),
    ROW(test_233_aib_over_rib_flag_unset),
    ROW(test_234_aib_over_rib_flag_set_bgp_existing),
    ROW(test_235_aib_over_rib_flag_unset_bgp_existing),
    ROW(test_236_aib_over_rib_route_delete_bgp),
    ROW(test_237_aib_over_rib_route_delete_l2vpn),
    ROW(test_238_non_SR_with_TILFA_route_will_not_inherit_llabel),
    ROW(test_aib_prefer_label_install_without_route_before_bgp),
    ROW(test_aib_prefer_label_install_without_route_after_bgp),
    ROW(test_evpn_can_mark_withhold_advertisement_flag_on_another_protocols_route),
    ROW(test_evpn_mark_withhold_advertisement_flag_causes_redist_on_local_route),
    ROW(test_evpn_remove_withhold_advertisement_from_active_causes_redist_on_standby),
    LONG_ROW(test_ldp_bgp_sr_interop),
    LONG_ROW(test_ldp_bgp_basic_to_sr_interop),
    {NULL, NULL, {0}},
};

/* helper_route_cb is static, so this pointer is how code outside this file can call it. */
void (*const coprin_test_local_labels_route_cb)(uint32_t, coprin_route2 *, void *) = helper_route_cb;

/* Offers the four static frame functions to other code as one object. The order is folder setup,
   folder teardown, tests setup, tests teardown; it is positional, so swapping two of them would
   compile without a warning. */
const coprin_test_local_labels_frame_t coprin_test_local_labels_frame = {
    rib_local_labels_test_folder_setup, rib_local_labels_test_folder_teardown, rib_local_labels_test_setup,
    rib_local_labels_test_teardown};

void rib_local_labels_test_register(zeltf_folder_t *parent)
{
    /* Uses the same four functions as the exported frame above, in the same order, between the
       folder name and the table of cases. */
    zeltf_folder_rec_t rec = {"rib_local_labels_test",
                              rib_local_labels_test_folder_setup,
                              rib_local_labels_test_folder_teardown,
                              rib_local_labels_test_setup,
                              rib_local_labels_test_teardown,
                              local_labels_tests};
    zeltf_create_test_folder_extended(parent, &rec);
}
