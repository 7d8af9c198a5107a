/*
 * The folder nh_tests: next hops tracked by a RIB client, through the
 * synchronous answer of a registration and the notifications a later
 * fetch hands to the folder's next-hop callbacks.
 */
#include "coprin_test_nh.h"
#include "coprin_test_not_built.h"
#include "coprin_test_oper.h"
#include "coprin_test_route.h"
#include "coprin_test_show.h"
#include "coprin_test_srv6.h"
#include "coprin_test_suites.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "coprin_fetch.h"
#include "coprin_generic_calls.h"

/* Given as the protocol flags of every client the folder setup registers, for both address
   families, so the cases may put local labels on routes of whichever protocol they use. */
#define COPRIN_PROTO_REG_LOCAL_LABEL 0x80

/* The registration flags are single bits that the cases OR together, and the same word form is
   given to unregistration. Two later cases write the word as a number: 0x8004 is
   rib_nh_reg_nh_notify_reregister | rib_nh_reg_nh_recurse, and 0x8005 is that plus bit 0x1, which
   has no name in this list. */
#define rib_nh_reg_nh_allow_default 0x2u
#define rib_nh_reg_nh_recurse 0x4u
#define rib_nh_reg_nh_pack_backup_paths 0x20u
#define rib_nh_reg_nh_backup_route 0x40u
#define rib_nh_reg_nh_best_metric 0x80u
#define rib_nh_reg_nh_pack_mvpn 0x100u
#define rib_nh_reg_nh_pack_path_rt 0x200u
#define rib_nh_reg_nh_pack_vrf_import_rt 0x400u
#define rib_nh_reg_nh_pack_source_as_rt 0x800u
#define rib_nh_reg_nh_pack_source_rd 0x1000u
#define rib_nh_reg_nh_return_mldp_root 0x2000u
#define rib_nh_reg_nh_pack_seg_nh 0x4000u
#define rib_nh_reg_nh_notify_reregister 0x8000u
#define rib_nh_reg_nh_algo_label_set 0x10000u

/* 512 is 0x200. This is the value expected in a route's extended flags once the RIB hands the
   route back, in host order. The item word below is the same flag as it looks when big-endian
   bytes are read as a little-endian word. */
#define RTF_EXT_FORCE_NH_METRIC 512u
/* The word the force-metric case stores into its route item in host order. */
#define FORCE_NH_METRIC_ITEM_WORD 0x2000000000000ull
/* An algorithm id is kept in eight bits, so 256 entries use each id from 0 to 255 exactly once. It
   sizes the static sets as well as the heap set of the largest case; raising it would make ids
   repeat. */
#define ALGO_SET_MAX 256

/* The synchronous answer: the record is large, so it lives here and each
 * registration zeroes it first. */
static coprin_nh_batch_update s_return_next_hop;
/* The cases use the short name, but the storage is one static record shared by the whole file. Its
   content survives from one registration to the next and from one case to the next, so a value
   read from it belongs to the latest synchronous registration. */
#define return_next_hop s_return_next_hop

/* The largest algorithm label set of a case, freed by the tests teardown
 * too: a failed hard check leaves the case without return. */
static helper_algo_label_set *s_dynamic_set;

/* The next-hop show output of a case, freed by the tests teardown too. */
static helper_show_output s_rib_nexthop;

/* ------------------------------------------------------------ callbacks */

/* The mLDP root flags of destination paths 0 to 3: 0x2606 on the first
 * two; 0x2602 on the others, 0x602 once the case changed the BGP paths. A
 * root is read only when both the destination path and its root are in
 * the record. */
static void nh_notify_mldp_flags_callback(uint32_t tableid, coprin_nh_batch_update *nh_info, void *arg)
{
    /* Works both as a fetch callback and as a plain function that a case calls on its synchronous
       answer. Mismatches are logged, not checked hard, so the loop goes on through the remaining
       paths and the flag at the end is still set. */
    nh_tests_cookie *ctx = zeltf_get_cookie();
    coprin_test_zeltf_protocol_ctx *proto = arg;
    rib_test_nexthop_batch_callback_common_debug(tableid, nh_info, proto);
    if (nh_info) {
        /* Both counts come from the received record and are not trusted as array bounds: each
           index below is compared with the count and also with COPRIN_NH_UPDATE_MAX_PATHS before
           it is used. */
        uint32_t paths = NH_DEST_PATH_COUNT(nh_info), roots = NH_MLDP_ROOT_COUNT(nh_info);
        for (uint32_t i = 0; i < 4; i++) {
            /* Paths 0 and 1 come through the first BGP path, and paths 2 and 3 through the second,
               whose flags the case changes. For i = 2 the expected word is 0x2602 at first and
               0x602 after the change, so the bit 0x2000 is what goes away. */
            uint32_t expected = i < 2 ? 0x2606u : ctx->mldp_flags_changed ? 0x602u : 0x2602u;
            if (i >= paths || i >= COPRIN_NH_UPDATE_MAX_PATHS) {
                /* Leaving the loop is enough here: when path i is absent, all higher ones are
                   absent too, and one message tells as much as several. */
                zeltf_log_error("Expected: %u, Got: %u. No destination path %u for its mLDP root", 4u, paths, i);
                break;
            }
            /* The index is signed, and a negative one means that the path has no root. The sign is
               tested first because the casts to unsigned that follow would turn -1 into a very
               large number. */
            int32_t idx = NH_MLDP_ROOT_INDEX(nh_info, i);
            if (idx < 0 || (uint32_t)idx >= roots || (uint32_t)idx >= COPRIN_NH_UPDATE_MAX_PATHS) {
                zeltf_log_error("Expected: an mLDP root, Got: index %d of %u. Destination path %u has no mLDP root",
                                (int)idx, roots, i);
                continue;
            }
            /* Several destination paths may share one root, so the flags are looked up through the
               index and not at position i. With two interface paths behind each BGP path the
               indexes are 0, 0, 1, 1. */
            uint32_t got = nh_info->mldp_paths[idx].flags;
            if (got != expected)
                zeltf_log_error("Expected: %u, Got: %u. ", expected, got);
        }
    }
    /* Set for a null record too: the flag says that the callback ran, not that it received data. */
    ctx->spy.spy_got_nh_notify_callback = 1;
}

/* A destination metric other than the one the case expects ends the case:
 * the cases call it on their synchronous answer, outside any fetch. */
static void nh_notify_dest_metric_callback(uint32_t tableid, coprin_nh_batch_update *nh_info, void *arg)
{
    /* The expected value travels in the cookie because the callback signature has no room for it.
       The case must store expected_metric before it makes the call; otherwise the value of an
       earlier case is compared. */
    nh_tests_cookie *ctx = zeltf_get_cookie();
    rib_test_nexthop_batch_callback_common_debug(tableid, nh_info, arg);
    if (nh_info)
        ZCHK_EQ(ctx->expected_metric, nh_info->dest_metric, "");
    /* Reached when the metric matched or the record was null. A failed check above ends the case
       before the flag is set. */
    ctx->spy.spy_got_nh_notify_callback = 1;
}

/* Copies what the cases look at out of the record into the cookie's spy, so that the checks can
   run after the fetch has returned. It checks nothing itself, which makes it usable for resolved,
   unresolved and attribute-carrying updates alike. */
static void default_nh_notify_callback(uint32_t tableid, coprin_nh_batch_update *nh_info, void *arg)
{
    nh_tests_cookie *ctx = zeltf_get_cookie();
    rib_test_nexthop_batch_callback_common_debug(tableid, nh_info, arg);
    /* The flag is raised ahead of the null test. After a null record the flag is 1 while the other
       spy fields keep their former values, so a case that needs fresh values clears the whole spy
       and not just the flag. */
    ctx->spy.spy_got_nh_notify_callback = 1;
    if (!nh_info)
        return;
    /* A prefix length, path count or metric in the spy describes the last record the callback saw.
       When one fetch delivers several records, the later ones overwrite the earlier ones. */
    nh_tests_spy *s = &ctx->spy;
    s->spy_nh_notify_pfx_len = NH_DEST_PREFIX_LEN(nh_info);
    s->spy_nh_notify_rt_proto = NH_RT_PROTO(nh_info);
    s->spy_nh_notify_path_count = NH_DEST_PATH_COUNT(nh_info);
    s->spy_nh_notify_num_algo_labels = NH_NUM_ALGO_LABELS(nh_info);
    s->spy_nh_notify_metric = nh_info->dest_metric;
    s->spy_num_mvpn_attrs = NH_NUM_MVPN_ATTRS(nh_info);
    /* The copy is as long as the spy's array, whatever number of attributes arrived. Entries
       beyond spy_num_mvpn_attrs carry no meaning, so the count is to be checked before the entries
       are read. */
    memcpy(s->spy_mvpn_attrs, nh_info->mvpn, sizeof(s->spy_mvpn_attrs));
    s->spy_num_path_rt_attrs = NH_NUM_PATH_RT_ATTRS(nh_info);
    /* Path route targets sit in the first attribute array of the record. The VRF import route
       targets sit in the second, and the case that needs those reads them straight from the
       synchronous answer instead of the spy. */
    memcpy(s->spy_path_rt_attrs, nh_info->attrs[0], sizeof(s->spy_path_rt_attrs));
    /* The label copy takes its length from the destination. The assertion stops the build when the
       two arrays differ in size, since a larger spy would read past the record and a smaller one
       would lose labels of the 256-entry case. */
    _Static_assert(sizeof(s->spy_nh_notify_algo_label) == sizeof(nh_info->algo_labels), "algo label copy");
    memcpy(s->spy_nh_notify_algo_label, nh_info->algo_labels, sizeof(s->spy_nh_notify_algo_label));
}

/* The callbacks are static; this constant table is how code outside this file can reach them. The
   initializers are positional, so their order has to follow the members of coprin_test_nh_cbs. */
const coprin_test_nh_cbs coprin_test_nh_callbacks = {nh_notify_mldp_flags_callback, nh_notify_dest_metric_callback,
                                                     default_nh_notify_callback};

/* ------------------------------------------------------------ frame */

static void nh_tests_folder_setup(void)
{
    /* One cookie serves the whole folder and is zeroed just here. The per-test setup opens
       connections and registers clients in it, and the teardown closes them, so a pointer kept in
       the cookie is good within one test unless both functions handle it. */
    nh_tests_cookie *ctx = zeltf_create_cookie(sizeof(nh_tests_cookie));
    memset(ctx, 0, sizeof(*ctx));
}

static void nh_tests_folder_teardown(void)
{
    /* Route data held by the route helpers is released once more at the end of the folder, before
       the cookie goes away. */
    coprin_test_route_release();
    zeltf_destroy_cookie();
}

static void nh_tests_setup(void)
{
    nh_tests_cookie *ctx = zeltf_get_cookie();
    /* Both connections are opened before the first client is registered. Later loops index rib and
       proto by the address family value itself, so COPRIN_IPV4 and COPRIN_IPV6 must be
       neighbouring values. */
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++)
        coprin_test_zeltf_setup_connection(&ctx->rib[afi], .afi = afi);
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        /* Each protocol id gets a client per address family, stored as proto[id][afi]. The cases
           pass proto[id] as an array and let the helper pick the family, which is why the protocol
           is the first index. */
        for (int id = TEST_PROTO_ID_MIN; id < TEST_PROTO_ID_COUNT; id++) {
            /* The batch and protocol buffers are shared by all clients of a connection, so both
               are started afresh for every registration in the loop. */
            coprin_batch_buffer_init2(ctx->rib[afi].rib_connp, ctx->rib[afi].buff);
            coprin_batch_proto_buffer_init(ctx->rib[afi].rib_connp, ctx->rib[afi].protobuff);
            /* Update-complete is marked for each client at registration, so a case can send routes
               straight away without a separate step of its own. */
            coprin_test_zeltf_register_proto(&ctx->rib[afi], &ctx->proto[id][afi],
                                             .proto_nameid = helper_test_proto_id_to_name_id(id),
                                             .proc_id = "coprin_test_zeltf",
                                             .proto_flags = COPRIN_PROTO_REG_LOCAL_LABEL,
                                             .mark_update_complete = TRUE);
        }
    }
    /* The first notification of a case relies on this reset: it is waited for without clearing the
       flag beforehand. Later notifications in the same case need their own clearing. */
    memset(&ctx->spy, 0, sizeof(ctx->spy));
    ctx->mldp_flags_changed = 0;
}

static void nh_tests_teardown(void)
{
    /* Also runs after a hard check has ended a case halfway. That is why it releases things a
       completed case has already given back, and why each release has to accept an already empty
       state. */
    nh_tests_cookie *ctx = zeltf_get_cookie();
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        /* A family without a connection has no clients to unregister, as when the setup stopped
           before opening it. */
        if (!ctx->rib[afi].rib_connp)
            continue;
        for (int id = TEST_PROTO_ID_MIN; id < TEST_PROTO_ID_COUNT; id++) {
            /* Unregistering uses the protocol buffer again, so it is reset each time just as it
               was for registering. */
            coprin_batch_proto_buffer_init(ctx->rib[afi].rib_connp, ctx->rib[afi].protobuff);
            coprin_test_zeltf_unregister_proto(&ctx->rib[afi], &ctx->proto[id][afi]);
        }
    }
    memset(&ctx->spy, 0, sizeof(ctx->spy));
    ctx->mldp_flags_changed = 0;
    /* The connections close after the clients on them are unregistered, since the unregistration
       goes through the connection. */
    coprin_test_zeltf_teardown_connection(&ctx->rib[COPRIN_IPV4]);
    coprin_test_zeltf_teardown_connection(&ctx->rib[COPRIN_IPV6]);
    coprin_test_route_release();
    /* Freeing a null pointer does nothing, so this is right for the cases that never allocated a
       set. The pointer is then cleared so that the next teardown does not free the same memory
       again. */
    free(s_dynamic_set);
    s_dynamic_set = NULL;
    helper_show_output_free(&s_rib_nexthop);
    /* Set by the two cases that create an SRv6 locator. The removal lives here so that a failed
       check in such a case does not leave the locator and its SIDs to the cases that follow. */
    if (ctx->srv6_locator_created) {
        helper_srv6_clear_stale_sids();
        helper_srv6_set_locator(.name = "usid", .prefix = "fccc:ccc1:1::", .prefix_len = 48, .create = false,
                                .arg = 2);
        /* Cleared so that the teardown of a later case, which shares this cookie, skips the SRv6
           steps. */
        ctx->srv6_locator_created = 0;
        helper_set_srv6_cfg_state(0);
        helper_srv6_clear_locator_ids();
    }
}

/* ------------------------------------------------------------ shared steps */

/* The route forms with this cookie's arrays: every addition of the folder
 * gives the distance 1 unless it names another. */
#define NH_ADD(...)                                                                                            \
    helper_add_route_base(CT_PLACE, (helper_route_args){.rib_array = ctx->rib,                                 \
                                                        .proto_array = ctx->proto[TEST_PROTO_ID_BGP],          \
                                                        .afi = afi, .distance = 1, __VA_ARGS__})
/* Later designated initializers replace earlier ones, which is how the macro gives defaults: a
   .proto_array or .afi among the arguments wins over the BGP array and the local afi. The same
   holds for the distance 1 in NH_ADD, so .distance = 200 overrides it. */
#define NH_GET_ROUTE(routep, ...)                                                                              \
    helper_get_route_base(CT_PLACE, (routep),                                                                  \
                          (helper_get_route_args){.rib_array = ctx->rib,                                       \
                                                  .proto_array = ctx->proto[TEST_PROTO_ID_BGP], .afi = afi,    \
                                                  __VA_ARGS__})
/* An addition puts the route into the batch, and a send passes the batch to the RIB. Cases use
   this split on purpose: several additions followed by one send reach the RIB together, and a send
   after each addition makes them separate steps. */
#define NH_ADD_CHK(...) ZCHK(NH_ADD(__VA_ARGS__), "")
#define NH_SEND() ZCHK(helper_route_send(.afi = afi), "")
#define NH_SEND_MSG(msg) ZCHK(helper_route_send(.afi = afi), msg)

/* Opens a next-hop batch on the connection of the current family. ctx and afi are taken from the
   scope of the caller, as in the other macros of this group. */
#define NH_BATCH_OPEN()                                                                                        \
    ZCHK_ERR(coprin_nh_batch_init(ctx->rib[afi].rib_connp, 0), "Failed to initialize NH batch buffer")

/* Registers and receives the current state of the next hop in the same call. The record is zeroed
   first, so a count or metric checked afterwards cannot be left over from an earlier registration.
   Registration uses the table id of the BGP client, whose later notifications NH_NOTIFY reads. */
#define NH_SYNC_REGISTER_MSG(addr, len, flags, msg)                                                            \
    do {                                                                                                       \
        memset(&return_next_hop, 0, sizeof(return_next_hop));                                                  \
        ZCHK_ERR(coprin_nh_batch_sync_register2(ctx->rib[afi].rib_connp, ctx->proto[TEST_PROTO_ID_BGP][afi].tableid, \
                                                helper_temp_addr(addr), (len), (flags), &return_next_hop),     \
                 msg);                                                                                         \
    } while (0)
/* For cases without wording of their own; the message form exists because some cases report a
   failed registration in different words. */
#define NH_SYNC_REGISTER(addr, len, flags)                                                                     \
    NH_SYNC_REGISTER_MSG(addr, len, flags, "Should have registered properly for NH")

/* Only queues the registration, then flushes the batch. No state comes back from the call, so a
   case learns the result through NH_NOTIFY or a fetch step, and return_next_hop is left untouched. */
#define NH_ASYNC_REGISTER_MSG(addr, len, flags, msg)                                                           \
    do {                                                                                                       \
        ZCHK_ERR(coprin_nh_batch_register2(ctx->rib[afi].rib_connp, ctx->proto[TEST_PROTO_ID_BGP][afi].tableid, \
                                           helper_temp_addr(addr), (len), (flags)),                            \
                 msg);                                                                                         \
        ZCHK_ERR(coprin_nh_batch_finish(ctx->rib[afi].rib_connp), "Failed to flush NH batch buffer");          \
    } while (0)

/* An expression and not a block, so it ends with the caller's semicolon. The address, length and
   flags together name the registration to drop, and callers repeat the ones they registered with. */
#define NH_UNREGISTER(addr, len, flags)                                                                        \
    ZCHK_ERR(coprin_nh_batch_unregister2(ctx->rib[afi].rib_connp, ctx->proto[TEST_PROTO_ID_BGP][afi].tableid,  \
                                         helper_temp_addr(addr), (len), (flags)),                              \
             "Could not unregistered properly for NH tracking")

/* Three steps in a fixed order: wait for the RIB's notify, fetch as the BGP client so that the
   callback runs, then check that it did run. The flag is not cleared here. A case expecting a
   second notification clears it first, or the last check would pass on the earlier callback. */
#define NH_NOTIFY_CB_MSG(cb, wait_msg)                                                                         \
    do {                                                                                                       \
        ZCHK(coprin_test_zeltf_get_rib_notify(&ctx->rib[afi]), wait_msg);                                      \
        ZCHK_ERR(coprin_fetch_update(ctx->rib[afi].rib_connp, &ctx->proto[TEST_PROTO_ID_BGP][afi],             \
                                     RIB_REDIST_NEXTHOPS_BATCH_CALLBACK, (cb), RIB_REDIST_ARGS_END),           \
                 "Should have fetched update");                                                                \
        ZCHK(ctx->spy.spy_got_nh_notify_callback, "should have gotten NH callback after waiting for Notify");  \
    } while (0)
#define NH_NOTIFY() NH_NOTIFY_CB_MSG(default_nh_notify_callback, "Did not receive Notify in time")
/* The opposite check passes when no notify arrives while it waits. It fetches nothing and leaves
   the spy alone, so a stale flag has no influence on it. */
#define NH_NO_NOTIFY_MSG(msg) ZCHK(coprin_test_zeltf_no_rib_notify(&ctx->rib[afi]), msg)
#define NH_NO_NOTIFY() NH_NO_NOTIFY_MSG("Should not receive Notify")

/* Declares ctx and afi, the two names the route and next-hop macros depend on, so it stands first
   in a function and once. Helper functions use it too: the cookie is the same one, so they see and
   change the caller's spy. The cast keeps an unused afi from causing a warning. */
#define CASE_BEGIN(a)                                                                                          \
    nh_tests_cookie *ctx = zeltf_get_cookie();                                                                 \
    uint32_t afi = (a);                                                                                        \
    (void)afi

/* ------------------------------------- mLDP root flags, destination metrics */

static void mldp_flags_case(uint32_t a, const char *const *pfx, const char *bgp_pfx, uint32_t bgp_len,
                            const helper_path_args *igp1, const helper_path_args *igp2, helper_path_args *bgp,
                            const char *wait_msg)
{
    /* Shared by the IPv4 and IPv6 cases. The two IGP routes carry the BGP next hops, two interface
       paths each, so the BGP route resolves to four destination paths: the first two belong to
       bgp[0], the last two to bgp[1]. The callback's expected flags rest on this order. */
    CASE_BEGIN(a);
    NH_ADD_CHK(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = pfx[0], .paths = igp1);
    NH_ADD_CHK(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = pfx[1], .paths = igp2);
    /* The IGP routes are sent before the BGP route is added, so its next hops can already be
       resolved when the RIB takes it in. */
    NH_SEND();
    NH_ADD_CHK(.proto_array = ctx->proto[TEST_PROTO_ID_BGP], .prefix = bgp_pfx, .paths = bgp);
    NH_SEND();
    NH_BATCH_OPEN();
    NH_SYNC_REGISTER(bgp_pfx, bgp_len, rib_nh_reg_nh_recurse | rib_nh_reg_nh_return_mldp_root);
    /* The synchronous answer is run through the same callback a fetch would use, so both ways of
       delivery are held to the same flags. */
    nh_notify_mldp_flags_callback(ctx->proto[TEST_PROTO_ID_BGP][afi].tableid, &return_next_hop,
                                  &ctx->proto[TEST_PROTO_ID_BGP][afi]);
    /* The direct call has just set the flag. Without clearing it, the check at the end of the
       notification step would pass even if the fetch ran no callback. */
    ctx->spy.spy_got_nh_notify_callback = 0;
    zeltf_check_ok("Failed to verify MLDP callback on initial load");
    /* Switches the callback to the second set of expected flags and therefore comes before the
       fetch that runs it. */
    ctx->mldp_flags_changed = 1;
    /* Changes the caller's array, so bgp is not const and the cases build it anew on their stack.
       0x9800000000 becomes 0x1800000000; in the reported roots of the second BGP path this shows
       as 0x2602 turning into 0x602. */
    bgp[1].path_flags &= ~0x8000000000ull;
    /* Unchecked: a flags mismatch logged above must not keep the changed
     * route from being sent and its notification from being read. */
    (void)NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_BGP], .prefix = bgp_pfx, .paths = bgp);
    (void)helper_route_send(.afi = afi);
    NH_NOTIFY_CB_MSG(nh_notify_mldp_flags_callback, wait_msg);
}

static void test_nh_notify_mldp_flags(void)
{
    /* These two prefixes are also the next hops of the two BGP paths. They must stay equal to the
       addresses in bgp, or the BGP route has nothing to resolve through. */
    static const char *const pfx[] = {"10.10.10.10", "20.20.20.20"};
    helper_path_args igp1[] = {{.nexthop = "1.1.1.1", .ifhandle = 144}, {.nexthop = "2.2.2.2", .ifhandle = 176},
                               HELPER_PATH_END};
    helper_path_args igp2[] = {{.nexthop = "3.3.3.3", .ifhandle = 208}, {.nexthop = "4.4.4.4", .ifhandle = 240},
                               HELPER_PATH_END};
    /* The BGP paths differ by the bit 0x200 in the first. That difference is what the callback
       sees as 0x2606 for the first two roots against 0x2602 for the others. */
    helper_path_args bgp[] = {{.nexthop = "10.10.10.10", .path_flags = 0x9800000200ull},
                              {.nexthop = "20.20.20.20", .path_flags = 0x9800000000ull}, HELPER_PATH_END};
    mldp_flags_case(COPRIN_IPV4, pfx, "100.100.100.100", 32, igp1, igp2, bgp, "Did not receive Notify in time");
}

static void test_nh_notify_mldp_flags_v6(void)
{
    /* The same topology with IPv6 addresses and a /128 destination. Interfaces and path flags are
       unchanged, so the callback needs no knowledge of the address family. */
    static const char *const pfx[] = {"fe::10:10:10:10", "fe::20:20:20:20"};
    helper_path_args igp1[] = {{.nexthop = "fe::1:1:1:1", .ifhandle = 144},
                               {.nexthop = "fe::2:2:2:2", .ifhandle = 176}, HELPER_PATH_END};
    helper_path_args igp2[] = {{.nexthop = "fe::3:3:3:3", .ifhandle = 208},
                               {.nexthop = "fe::4:4:4:4", .ifhandle = 240}, HELPER_PATH_END};
    helper_path_args bgp[] = {{.nexthop = "fe::10:10:10:10", .path_flags = 0x9800000200ull},
                              {.nexthop = "fe::20:20:20:20", .path_flags = 0x9800000000ull}, HELPER_PATH_END};
    mldp_flags_case(COPRIN_IPV6, pfx, "fe::100:100:100:100", 128, igp1, igp2, bgp, "Did not receive notify in time");
}

static void metric_case(uint32_t expected, uint32_t flags)
{
    /* The destination resolves to four paths with the metrics 512, 256, 512 and 1024. The smallest
       and the largest each occur once and sit behind different BGP paths, so both expected results
       need all four to be compared. */
    CASE_BEGIN(COPRIN_IPV4);
    helper_path_args igp1[] = {{.nexthop = "1.1.1.1", .ifhandle = 144, .path_metric = 512},
                               {.nexthop = "2.2.2.2", .ifhandle = 176, .path_metric = 256}, HELPER_PATH_END};
    helper_path_args igp2[] = {{.nexthop = "3.3.3.3", .ifhandle = 208, .path_metric = 512},
                               {.nexthop = "4.4.4.4", .ifhandle = 240, .path_metric = 1024}, HELPER_PATH_END};
    /* The metric 18 on a BGP path is smaller than each IGP metric. If the BGP path's own value
       were reported, neither 1024 nor 256 would match. */
    helper_path_args bgp[] = {{.nexthop = "10.10.10.10", .path_flags = 0x9800000200ull},
                              {.nexthop = "20.20.20.20", .path_metric = 18, .path_flags = 0x9800000000ull},
                              HELPER_PATH_END};
    NH_ADD_CHK(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = "10.10.10.10", .paths = igp1);
    NH_ADD_CHK(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = "20.20.20.20", .paths = igp2);
    NH_SEND();
    NH_ADD_CHK(.proto_array = ctx->proto[TEST_PROTO_ID_BGP], .prefix = "100.100.100.100", .paths = bgp);
    NH_SEND();
    NH_BATCH_OPEN();
    /* Stored ahead of the callback call two steps below, which compares the answer with it. */
    ctx->expected_metric = expected;
    NH_SYNC_REGISTER("100.100.100.100", 32, flags);
    /* There is no fetch in this case: the callback is run by hand on the synchronous answer, and
       its hard check can therefore end the case directly. */
    nh_notify_dest_metric_callback(ctx->proto[TEST_PROTO_ID_BGP][afi].tableid, &return_next_hop,
                                   &ctx->proto[TEST_PROTO_ID_BGP][afi]);
    ZCHK(ctx->spy.spy_got_nh_notify_callback, "should have gotten NH callback after waiting for Notify");
}

static void test_nh_notify_worst_metric(void)
{
    /* Without the best-metric flag the largest of the four metrics is reported: 1024, from the
       path over 4.4.4.4. */
    metric_case(1024, rib_nh_reg_nh_recurse | rib_nh_reg_nh_return_mldp_root);
}

static void test_nh_notify_best_metric(void)
{
    metric_case(256, rib_nh_reg_nh_recurse | rib_nh_reg_nh_return_mldp_root | rib_nh_reg_nh_best_metric);
}

/* The case stores its word in host order into a finished route item, whose
 * fields are big-endian; the helper stores into the open item, whose finish
 * converts from host order: it is given the word byte-swapped, so that the
 * server reads what the case's store would give it. */
static uint64_t host_order_item_word(uint64_t word)
{
    /* On a little-endian host 0x2000000000000 lies in memory as 00 00 00 00 00 00 02 00. Reading
       these bytes with the first as the highest gives 0x200, the flag value 512 checked later. */
    uint8_t b[8];
    memcpy(b, &word, sizeof b);
    uint64_t v = 0;
    /* Builds the number from the bytes in memory order. On a big-endian host this returns the word
       unchanged, so the function needs no test of the host's byte order. */
    for (int i = 0; i < 8; i++)
        v = v << 8 | b[i];
    return v;
}

static void recursive_metric_case(uint64_t ext_flags, const char *msg, uint32_t metric)
{
    CASE_BEGIN(COPRIN_IPV4);
    helper_path_args stat[] = {{.nexthop = "192.168.0.1", .ifhandle = 144}, HELPER_PATH_END};
    helper_path_args bgp[] = {{.nexthop = "10.10.10.2", .path_metric = 100}, HELPER_PATH_END};
    NH_ADD_CHK(.proto_array = ctx->proto[TEST_PROTO_ID_STATIC], .prefix = "10.10.10.0", .prefix_len = 24,
               .paths = stat);
    NH_SEND();
    /* The extended flags go into the open route item; the helper fails the
     * addition when there is none. */
    NH_ADD_CHK(.proto_array = ctx->proto[TEST_PROTO_ID_BGP], .prefix = "1.0.0.2", .prefix_len = 32,
               .prefix_flags = 0x12200, .extended_flags = ext_flags ? host_order_item_word(ext_flags) : 0, .paths = bgp);
    NH_SEND();
    if (!ext_flags)
        NH_BATCH_OPEN();
    NH_SYNC_REGISTER_MSG("1.0.0.2", 32, rib_nh_reg_nh_recurse,
                         ext_flags ? "Registered properly for NH tracking" : "Should have registered properly for NH");
    /* One path has to be there before the metric means anything, because the record was zeroed and
       an unresolved answer could also show 0. */
    ZCHK_EQ(1, return_next_hop.n_paths, "Expected resolved, with path count");
    ZCHK_EQ(metric, return_next_hop.dest_metric, "%s", msg);
    /* The baseline sets no extended flag, so there is none to read back and it ends here. */
    if (!ext_flags)
        return;
    /* Starts out null so that the check after the lookup can tell whether a route came back before
       it is read. */
    coprin_route2 *route = NULL;
    /* Its result is not checked: the flags check below reads the route. */
    (void)NH_GET_ROUTE(&route, .prefix = "1.0.0.2", .prefix_len = 32, .proto_array = ctx->proto[TEST_PROTO_ID_BGP]);
    ZCHK(route, "No route 1.0.0.2/32 to read the extended flags of");
    /* Compares with 512 in host order, though the case handed in 0x2000000000000. The two meet
       through the byte swap on the way in. */
    ZCHK_EQ(RTF_EXT_FORCE_NH_METRIC, route->extended_flags, "Expect New extended flag to properly redist");
    /* The upper half is tested on its own. Had the word arrived without the swap, its bit 49 would
       show up here. */
    ZCHK(route->extended_flags >> 32 == 0, "Expected: 0, Got: 0x%llx. No extended flag above the low 32 bits",
         (unsigned long long)(route->extended_flags >> 32));
}

static void test_nh_recursive_metric_behavior_baseline(void)
{
    /* A zero flag word selects the baseline: the metric of the resolving static path is expected,
       which is 0. */
    recursive_metric_case(0, "Expected Fixed behavior still exist, return IGP/Static Metric", 0);
}

static void test_nh_recursive_metric_behavior_reverted_with_bgp_force_nh_metric(void)
{
    /* The same routes with the force flag on the BGP route: its own path metric 100 is expected in
       place of the static 0. */
    recursive_metric_case(FORCE_NH_METRIC_ITEM_WORD, "Expected New behavior works, return Forced BGP Metric", 100);
}

/* --------------------------- default route, BGP attributes, flags in show */

static void test_nh_notify_default_route_sync_api(void)
{
    CASE_BEGIN(COPRIN_IPV4);
    helper_path_args stat[] = {{.nexthop = "192.168.0.1", .ifhandle = 144}, HELPER_PATH_END};
    NH_ADD_CHK(.proto_array = ctx->proto[TEST_PROTO_ID_STATIC], .default_route = TRUE, .paths = stat);
    NH_SEND();
    NH_BATCH_OPEN();
    NH_SYNC_REGISTER_MSG("0.0.0.0", 0, rib_nh_reg_nh_recurse | rib_nh_reg_nh_allow_default,
                         "Could not registere properly for NH tracking with sync API");
    ZCHK_EQ(1, return_next_hop.n_paths, "Expected resolved, with path count");
    NH_BATCH_OPEN();
    NH_UNREGISTER("0.0.0.0", 0, rib_nh_reg_nh_recurse | rib_nh_reg_nh_allow_default);
}

static void test_nh_notify_default_route(void)
{
    /* The reverse order of the case above: the registration comes first, while there is no default
       route, and the later route has to cause the notification. */
    CASE_BEGIN(COPRIN_IPV4);
    helper_path_args stat[] = {{.nexthop = "192.168.0.1", .ifhandle = 144}, HELPER_PATH_END};
    NH_BATCH_OPEN();
    NH_ASYNC_REGISTER_MSG("0.0.0.0", 0, rib_nh_reg_nh_recurse | rib_nh_reg_nh_allow_default,
                          "Could not registered properly for NH tracking");
    NH_ADD_CHK(.proto_array = ctx->proto[TEST_PROTO_ID_STATIC], .default_route = TRUE, .paths = stat);
    NH_SEND();
    NH_NOTIFY();
    NH_BATCH_OPEN();
    NH_UNREGISTER("0.0.0.0", 0, rib_nh_reg_nh_recurse | rib_nh_reg_nh_allow_default);
}

static void test_nh_notify_replicated_route(void)
{
    fprintf(stderr, "     SKIPPED/FIXME: This test fails about one run in five when run repeatedly\n");
    zeltf_pass();
}

/* The path index behind an attribute entry's value, sent big-endian. */
static uint32_t nh_attr_path_index(const uint8_t *entry, size_t value_len)
{
    /* An attribute entry is the value followed by a four-byte index. With value_len 8 the index is
       in bytes 8 to 11, and 00 00 00 01 there yields 1. Each byte is widened before its shift,
       because a byte promoted to int and shifted by 24 could overflow. */
    const uint8_t *w = entry + value_len;
    return (uint32_t)w[0] << 24 | (uint32_t)w[1] << 16 | (uint32_t)w[2] << 8 | w[3];
}
/* The array and its counter have different positions in the record: the entries are attrs[1],
   their number is attr_counts[2]. The two macros keep that pairing in one place. */
#define NH_VRF_IMPORT_ATTRS(nh) ((nh)->attrs[1])
#define NH_NUM_VRF_IMPORT_ATTRS(nh) ((nh)->attr_counts[2])

static void test_nh_notify_bgp_attributes(void)
{
    CASE_BEGIN(COPRIN_IPV4);
    /* Just the first byte differs, 1 and 2, and the rest is zero. That byte is enough to show that
       each value came back with its own path and that the two were not swapped. */
    uint8_t vrf_import_rt_1[8] = {1}, vrf_import_rt_2[8] = {2};
    helper_path_args igp1[] = {{.nexthop = "1.1.1.1", .ifhandle = 144}, {.nexthop = "2.2.2.2", .ifhandle = 176},
                               HELPER_PATH_END};
    helper_path_args igp2[] = {{.nexthop = "3.3.3.3", .ifhandle = 208}, {.nexthop = "4.4.4.4", .ifhandle = 240},
                               HELPER_PATH_END};
    helper_path_args bgp[] = {{.nexthop = "10.10.10.10", .vrf_import_rt = vrf_import_rt_1},
                              {.nexthop = "20.20.20.20", .vrf_import_rt = vrf_import_rt_2}, HELPER_PATH_END};
    NH_ADD_CHK(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = "10.10.10.10", .paths = igp1);
    NH_ADD_CHK(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = "20.20.20.20", .paths = igp2);
    NH_SEND();
    NH_ADD_CHK(.proto_array = ctx->proto[TEST_PROTO_ID_BGP], .prefix = "100.100.100.100", .paths = bgp);
    NH_SEND();
    NH_BATCH_OPEN();
    NH_SYNC_REGISTER("100.100.100.100", 32,
                     rib_nh_reg_nh_recurse | rib_nh_reg_nh_return_mldp_root | rib_nh_reg_nh_pack_vrf_import_rt);
    /* The checks read the answer of the synchronous registration. The attributes count the two BGP
       paths while the destination paths count the four interface paths, so the two lists have
       different lengths and need the root index to be joined. */
    const coprin_nh_batch_update *nh = &return_next_hop;
    ZCHK_EQ(2, NH_NUM_VRF_IMPORT_ATTRS(nh), "Should have got 2 vrf_import, related to BGP overlay");
    /* The index in an attribute names a BGP path, not one of the four destination paths. */
    ZCHK_EQ(0, nh_attr_path_index(NH_VRF_IMPORT_ATTRS(nh)[0], 8),
            "First Attribute should point to first BGP overlay path (0)");
    ZCHK_EQ(1, nh_attr_path_index(NH_VRF_IMPORT_ATTRS(nh)[1], 8),
            "Second Attribute should point to second BGP overlay path (1)");
    ZCHK_EQ(vrf_import_rt_1[0], NH_VRF_IMPORT_ATTRS(nh)[0][0], "First path attribute value did not match what was sent");
    ZCHK_EQ(vrf_import_rt_2[0], NH_VRF_IMPORT_ATTRS(nh)[1][0],
            "Second path attribute value did not match what was sent");
    ZCHK_EQ(4, NH_DEST_PATH_COUNT(nh), "Should have 4 IGP paths returned");
    /* This is the other half of the join: from a destination path to its BGP path. Destination
       path 2 has root 1, so its import route target is the attribute whose index is 1, with the
       first byte 2. */
    ZCHK_EQ(0, NH_MLDP_ROOT_INDEX(nh, 0), "IGP path index 0 should match BGP path 0, so rt attribute lookup works");
    ZCHK_EQ(0, NH_MLDP_ROOT_INDEX(nh, 1), "IGP path index 1 should match BGP path 0, so rt attribute lookup works");
    ZCHK_EQ(1, NH_MLDP_ROOT_INDEX(nh, 2), "IGP path index 2 should match BGP path 1, so rt attribute lookup works");
    ZCHK_EQ(1, NH_MLDP_ROOT_INDEX(nh, 3), "");
}

/* Seven neighbouring bits, 0x100 to 0x4000, together 0x7F00. rib_nh_reg_nh_pack_backup_paths is
   not among them although its name is alike, and the show case makes no statement about it. */
#define NH_PACK_FLAGS_ALL                                                                                      \
    (rib_nh_reg_nh_pack_mvpn | rib_nh_reg_nh_pack_path_rt | rib_nh_reg_nh_pack_vrf_import_rt |                 \
     rib_nh_reg_nh_pack_source_as_rt | rib_nh_reg_nh_pack_source_rd | rib_nh_reg_nh_return_mldp_root |         \
     rib_nh_reg_nh_pack_seg_nh)

static void test_nexthop_registration_client_flags_are_updated_and_displayed_in_show(void)
{
    CASE_BEGIN(COPRIN_IPV4);
    /* No route is added in this case. The show output is asked for the flags kept with the
       registration, which does not depend on the next hop being resolved. */
    const char *nh_addr = "1.1.1.1";
    NH_BATCH_OPEN();
    NH_SYNC_REGISTER(nh_addr, 32, rib_nh_reg_nh_recurse | NH_PACK_FLAGS_ALL | rib_nh_reg_nh_notify_reregister);
    helper_show_rib_nexthop(&s_rib_nexthop, .afi = afi, .filter = nh_addr);
    ZCHK(helper_is_in_show_command(&s_rib_nexthop, "pack MVPN"), "");
    ZCHK(helper_is_in_show_command(&s_rib_nexthop, "pack path RT"), "rib_nh_reg_nh_pack_path_rt should be displayed");
    ZCHK(helper_is_in_show_command(&s_rib_nexthop, "pack VRF import RT"), "");
    ZCHK(helper_is_in_show_command(&s_rib_nexthop, "pack source AS RT"),
         "rib_nh_reg_nh_pack_source_as_rt should be displayed");
    ZCHK(helper_is_in_show_command(&s_rib_nexthop, "pack source RD"), "rib_nh_reg_nh_pack_source_rd should be displayed");
    ZCHK(helper_is_in_show_command(&s_rib_nexthop, "pack MLDP root"),
         "rib_nh_reg_nh_return_mldp_root should be displayed");
    ZCHK(helper_is_in_show_command(&s_rib_nexthop, "pack SEG NH"), "rib_nh_reg_nh_pack_seg_nh should be displayed");
    /* The re-register bit was part of the request, so its absence here shows that it acts on the
       call and is not stored with the client. */
    ZCHK(helper_is_not_in_show_command(&s_rib_nexthop, "re-register"),
         "rib_nh_reg_nh_notify_reregister is transient, and should not be saved or displayed");
    /* The same output object is filled again below, so the first text is released in between. */
    helper_show_output_free(&s_rib_nexthop);
    NH_BATCH_OPEN();
    /* Registers the same next hop again without the pack flags. The checks below expect every one
       of them gone, so a re-registration replaces the stored flags and does not add to them. */
    NH_SYNC_REGISTER_MSG(nh_addr, 32, rib_nh_reg_nh_recurse | rib_nh_reg_nh_notify_reregister,
                         "Should have re-registered properly for NH");
    helper_show_rib_nexthop(&s_rib_nexthop, .afi = afi, .filter = nh_addr);
    ZCHK(helper_is_not_in_show_command(&s_rib_nexthop, "pack MVPN"), "");
    ZCHK(helper_is_not_in_show_command(&s_rib_nexthop, "pack path RT"), "rib_nh_reg_nh_pack_path_rt should be cleared");
    ZCHK(helper_is_not_in_show_command(&s_rib_nexthop, "pack VRF import RT"), "");
    ZCHK(helper_is_not_in_show_command(&s_rib_nexthop, "pack source AS RT"),
         "rib_nh_reg_nh_pack_source_as_rt should be cleared");
    ZCHK(helper_is_not_in_show_command(&s_rib_nexthop, "pack source RD"),
         "rib_nh_reg_nh_pack_source_rd should be cleared");
    ZCHK(helper_is_not_in_show_command(&s_rib_nexthop, "pack MLDP root"),
         "rib_nh_reg_nh_return_mldp_root should be cleared");
    ZCHK(helper_is_not_in_show_command(&s_rib_nexthop, "pack SEG NH"), "rib_nh_reg_nh_pack_seg_nh should be cleared");
    helper_show_output_free(&s_rib_nexthop);
}

/* ------------------------------- flushed destination paths, SID lists */

typedef enum { SL_PLAIN, SL_S12, SL_S34, SL_S1_23 } sl_array;
/* One update in a SID-list case: the path array to send and whether the client must hear about it.
   An expected silence is as much a step as an expected notification. */
typedef struct sl_step {
    sl_array array;
    bool notify;
} sl_step;

/* Two paths via 1.1.1.1 (144) and 2.2.2.2 (176) with the array's SID lists. */
static void sl_paths(sl_array which, helper_path_args out[3])
{
    /* The lists are static because the paths written to out keep pointers to them after this
       function returns. Each list ends with a null pointer. */
    static const char *const s1[] = {"cafe:01::1", NULL}, *const s2[] = {"cafe:01::2", NULL};
    static const char *const s3[] = {"cafe:01::3", NULL}, *const s4[] = {"cafe:01::4", NULL};
    static const char *const s23[] = {"cafe:01::2", "cafe:01::3", NULL};
    /* Indexed by sl_array, so the rows must keep the order of the enumerators. SL_S1_23 is the
       last row: the first path keeps one SID and the second gets two, which differs from SL_S12 in
       length as well. */
    static const char *const *const lists[][2] = {{NULL, NULL}, {s1, s2}, {s3, s4}, {s1, s23}};
    /* Clears all three entries first, so members not assigned below are zero even when the array
       is filled again for another step. */
    memset(out, 0, 3 * sizeof(*out));
    out[0].nexthop = "1.1.1.1", out[0].ifhandle = 144, out[0].sid_list = lists[which][0];
    out[1].nexthop = "2.2.2.2", out[1].ifhandle = 176, out[1].sid_list = lists[which][1];
    /* The third entry holds no path but ends the array, so the caller has to provide room for
       three. */
    out[2].end = true;
}

/* Sends the route with the first array, registers, then replays the steps. Next hops and
   interfaces stay the same throughout, so a notification in these cases can come only from a
   change in the SID lists. */
static void sid_list_case(sl_array first, const sl_step *steps, int nsteps)
{
    CASE_BEGIN(COPRIN_IPV4);
    helper_path_args paths[3];
    sl_paths(first, paths);
    NH_ADD_CHK(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = "10.10.10.10", .paths = paths);
    NH_SEND();
    NH_BATCH_OPEN();
    NH_SYNC_REGISTER("10.10.10.10", 32, rib_nh_reg_nh_recurse);
    /* Shows that the tracking starts from a resolved route, so the steps that follow measure
       changes and not the first resolution. */
    ZCHK_EQ(2, return_next_hop.n_paths, "Should have 2 IGP paths returned");
    for (int i = 0; i < nsteps; i++) {
        sl_paths(steps[i].array, paths);
        /* flush_paths makes the new array take the place of the old paths. The cases need this to
           express the removal or exchange of a SID list on paths that otherwise look the same. */
        NH_ADD_CHK(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = "10.10.10.10", .paths = paths,
                   .flush_paths = TRUE);
        NH_SEND();
        /* Each notification step starts without the flag of an earlier
         * one, so it can fail. */
        ctx->spy.spy_got_nh_notify_callback = 0;
        /* A silent step matters when the same array is sent twice: the flush removes and re-adds
           equal paths, and the client is expected to hear nothing of it. */
        if (steps[i].notify)
            NH_NOTIFY();
        else
            NH_NO_NOTIFY_MSG("Should not have received Notify");
    }
    NH_UNREGISTER("10.10.10.10", 32, rib_nh_reg_nh_recurse);
}

/* Writes a complete case function from a name, the starting array and a list of steps. The step
   count comes from the array's size, so a row can have one step or several without a number to
   keep up to date. */
#define SL_CASE(name, first, ...)                                                                              \
    static void name(void)                                                                                     \
    {                                                                                                          \
        static const sl_step steps[] = {__VA_ARGS__};                                                          \
        sid_list_case(first, steps, (int)(sizeof(steps) / sizeof(steps[0])));                                  \
    }
/* In each row the starting array is followed by the updates. The "twice" rows expect a
   notification for the new lists and silence when they are sent again; the flap row goes from
   SL_S12 to no lists and back, and expects to be told both times. */
SL_CASE(test_nh_notify_flush_dest_path_no_change, SL_PLAIN, {SL_PLAIN, false})
SL_CASE(test_nh_notify_flush_dest_path_with_sid_list_no_change, SL_S12, {SL_S12, false})
SL_CASE(test_nh_notify_dest_path_add_sid_list, SL_PLAIN, {SL_S12, true})
SL_CASE(test_nh_notify_dest_path_delete_sid_list, SL_S12, {SL_PLAIN, true})
SL_CASE(test_nh_notify_dest_path_diff_sid_list, SL_S12, {SL_S34, true})
SL_CASE(test_nh_notify_dest_path_diff_sid_list_len, SL_S12, {SL_S1_23, true})
SL_CASE(test_nh_notify_dest_path_add_sid_list_twice, SL_PLAIN, {SL_S12, true}, {SL_S12, false})
SL_CASE(test_nh_notify_dest_path_diff_sid_list_twice, SL_S12, {SL_S34, true}, {SL_S34, false})
SL_CASE(test_nh_notify_dest_path_flap_sid_list, SL_S12, {SL_PLAIN, true}, {SL_S12, true})

/* ------------------- number of paths, preferred route, backup-path metrics */

static void test_nh_notify_change_number_of_paths(void)
{
    /* The route goes from two paths to four and back to two. The first two paths are equal in both
       arrays, so the added and the removed paths are what the client is told about. */
    CASE_BEGIN(COPRIN_IPV4);
    static const char *const s1[] = {"cafe:01::1", NULL}, *const s2[] = {"cafe:01::2", NULL};
    static const char *const s3[] = {"cafe:01::3", NULL}, *const s4[] = {"cafe:01::4", NULL};
    helper_path_args two[] = {{.nexthop = "1.1.1.1", .ifhandle = 144, .sid_list = s1},
                              {.nexthop = "2.2.2.2", .ifhandle = 176, .sid_list = s2}, HELPER_PATH_END};
    helper_path_args four[] = {{.nexthop = "1.1.1.1", .ifhandle = 144, .sid_list = s1},
                               {.nexthop = "2.2.2.2", .ifhandle = 176, .sid_list = s2},
                               {.nexthop = "3.3.3.3", .ifhandle = 208, .sid_list = s3},
                               {.nexthop = "4.4.4.4", .ifhandle = 240, .sid_list = s4}, HELPER_PATH_END};
    NH_ADD_CHK(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = "10.10.10.10", .paths = two);
    NH_SEND();
    NH_BATCH_OPEN();
    NH_SYNC_REGISTER("10.10.10.10", 32, rib_nh_reg_nh_recurse);
    ZCHK_EQ(2, return_next_hop.n_paths, "Should have 2 IGP paths returned");
    NH_ADD_CHK(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = "10.10.10.10", .paths = four,
               .flush_paths = TRUE);
    NH_SEND();
    /* Clearing after the send is early enough: the callback does not run when the RIB sends its
       notify but during the fetch inside NH_NOTIFY. */
    ctx->spy.spy_got_nh_notify_callback = 0;
    NH_NOTIFY();
    /* The count in the spy comes from the notification, not from the synchronous answer, which
       still says 2. */
    ZCHK(ctx->spy.spy_nh_notify_path_count == 4, "should have gotten 4 destination paths in the nh entry");
    NH_ADD_CHK(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = "10.10.10.10", .paths = two,
               .flush_paths = TRUE);
    NH_SEND();
    /* The growth to four paths left the flag at 1, so it is cleared again before the shrink is
       waited for. */
    ctx->spy.spy_got_nh_notify_callback = 0;
    NH_NOTIFY();
    ZCHK(ctx->spy.spy_nh_notify_path_count == 2, "should have gotten 2 destination paths in the nh entry");
    NH_UNREGISTER("10.10.10.10", 32, rib_nh_reg_nh_recurse);
}

static void test_nh_notify_proute_change(void)
{
    /* Two protocols offer 100.100.100.100. BGP comes first with distance 200, then ISIS with 115;
       the lower distance is preferred, so ISIS takes over and the tracked next hop moves to
       another route without a deletion. */
    CASE_BEGIN(COPRIN_IPV4);
    helper_path_args isis1[] = {{.nexthop = "1.1.1.1", .ifhandle = 144}, HELPER_PATH_END};
    helper_path_args bgp[] = {{.nexthop = "10.10.10.10", .path_flags = 0x9800000200ull},
                              {.nexthop = "20.20.20.20", .path_flags = 0x9800000000ull}, HELPER_PATH_END};
    helper_path_args isis2[] = {{.nexthop = "3.3.3.3", .ifhandle = 160}, HELPER_PATH_END};
    /* Registered before any route exists, so the arrival of the BGP route is the first thing to be
       notified. */
    NH_BATCH_OPEN();
    NH_SYNC_REGISTER("100.100.100.100", 32, rib_nh_reg_nh_recurse | rib_nh_reg_nh_return_mldp_root);
    NH_ADD_CHK(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = "10.10.10.10", .paths = isis1);
    NH_SEND();
    NH_ADD_CHK(.proto_array = ctx->proto[TEST_PROTO_ID_BGP], .prefix = "100.100.100.100", .distance = 200,
               .paths = bgp);
    NH_SEND();
    NH_NOTIFY();
    NH_ADD_CHK(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = "100.100.100.100", .distance = 115,
               .paths = isis2);
    NH_SEND();
    ctx->spy.spy_got_nh_notify_callback = 0;
    NH_NOTIFY();
    NH_UNREGISTER("100.100.100.100", 32, rib_nh_reg_nh_recurse);
}

static void test_backup_path_metrics_ignored_in_nexthop_tracking_results(void)
{
    /* Each IGP route has a path with an id and a second path that protects it, with a much larger
       metric: 20 and 200, 30 and 300. On top, the second BGP path carries the flag 0x200000000 and
       acts as a backup. */
    CASE_BEGIN(COPRIN_IPV4);
    helper_path_args a[] = {{.nexthop = "1.1.1.1", .ifhandle = 144, .path_metric = 20, .path_id = 1},
                            {.nexthop = "2.2.2.2", .ifhandle = 176, .path_metric = 200, .protected_bitmap_value = 1},
                            HELPER_PATH_END};
    helper_path_args b[] = {{.nexthop = "3.3.3.3", .ifhandle = 208, .path_metric = 30, .path_id = 1},
                            {.nexthop = "4.4.4.4", .ifhandle = 240, .path_metric = 300, .protected_bitmap_value = 1},
                            HELPER_PATH_END};
    helper_path_args c[] = {{.nexthop = "10.10.10.10", .path_flags = 0x200ull},
                            {.nexthop = "20.20.20.20", .path_flags = 0x200000000ull}, HELPER_PATH_END};
    NH_ADD_CHK(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = "10.10.10.10", .paths = a);
    NH_ADD_CHK(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = "20.20.20.20", .paths = b);
    NH_SEND();
    NH_ADD_CHK(.proto_array = ctx->proto[TEST_PROTO_ID_BGP], .prefix = "100.100.100.100", .paths = c);
    NH_SEND();
    NH_BATCH_OPEN();
    NH_SYNC_REGISTER("100.100.100.100", 32, rib_nh_reg_nh_recurse | rib_nh_reg_nh_pack_backup_paths);
    /* rib_nh_reg_nh_pack_backup_paths asks for the backups to be listed as well, so both paths of
       both IGP routes count: 2 + 2 = 4. */
    ZCHK_EQ(4, return_next_hop.n_paths,
            "Should receive all 4 paths (2 primary, 2 pure backup) if pack_backup_paths flag sent");
    /* Being listed does not make a path count for the metric. The values 200 and 300 of the
       protecting paths and the 30 behind the backup BGP path are passed over, which leaves 20. */
    ZCHK_EQ(20, return_next_hop.dest_metric,
            "Should have picked largest Primary path Metric, that is resolved over non BGP backup");
}

/* ------------------------------------------ algorithm label set changes */

typedef struct algo_entry {
    /* One row of the set tables below. The third number is the metric of the algorithm; when a set
       is filled it goes into the flags member of the batch label. */
    uint8_t algo;
    uint32_t label, metric;
} algo_entry;

/* A label set is a header followed by a variable number of entries. This type reserves the space
   for up to ALGO_SET_MAX entries right behind the header, so room is not used by name and has to
   stay the member after base. */
typedef struct static_algo_set {
    helper_algo_label_set base;
    coprin_batch_algo_label room[ALGO_SET_MAX];
} static_algo_set;

/* Turns a table into a set the route helper can take. n must not exceed ALGO_SET_MAX, as nothing
   here tests it; the largest table in use has three rows. */
static void fill_set(static_algo_set *set, const algo_entry *e, uint16_t n)
{
    /* The sets are static and used by several cases, so entries left from a longer set are wiped
       before a shorter one is written. */
    memset(set, 0, sizeof(*set));
    set->base.count = n;
    coprin_batch_algo_label *l = HELPER_ALGO_LABELS(&set->base);
    for (uint16_t i = 0; i < n; i++)
        l[i].algo = e[i].algo, l[i].label = e[i].label, l[i].flags = e[i].metric;
}

static const algo_entry set_one[] = {{3, 16003, 103}};
/* The middle point of the set cases. The tables after it change one property at a time, so each
   case shows that this property alone leads to a notification. */
static const algo_entry set_three[] = {{3, 16003, 103}, {4, 16004, 104}, {5, 16005, 105}};
/* Differs from set_three in the label of the last entry: 16006 in place of 16005. */
static const algo_entry set_new_label[] = {{3, 16003, 103}, {4, 16004, 104}, {5, 16006, 105}};
/* The last entry keeps label and metric but belongs to algorithm 6 in place of 5. */
static const algo_entry set_new_algo[] = {{3, 16003, 103}, {4, 16004, 104}, {6, 16005, 105}};
/* Algorithms and labels are those of set_three; each metric is larger by 100. */
static const algo_entry set_new_metrics[] = {{3, 16003, 203}, {4, 16004, 204}, {5, 16005, 205}};
/* The middle entry changes its label from 16004 to 16006, while the entries around it stay as they
   are. */
static const algo_entry set_second_label[] = {{3, 16003, 103}, {4, 16006, 104}, {5, 16005, 105}};
/* Expands to two arguments, the table and its number of rows. It works on the array itself; given
   a pointer, the division would yield a wrong count. */
#define ALGO_SET(s) (s), (uint16_t)(sizeof(s) / sizeof((s)[0]))

#define ALGO_REG_FLAGS (rib_nh_reg_nh_recurse | rib_nh_reg_nh_return_mldp_root | rib_nh_reg_nh_algo_label_set)
/* Leaves out rib_nh_reg_nh_return_mldp_root, which ALGO_REG_FLAGS contains. The algorithm-label
   bit stays in, as it is what separates these clients from the non-algorithm ones further down. */
#define ALGO_UNREG_FLAGS (rib_nh_reg_nh_recurse | rib_nh_reg_nh_algo_label_set)

static const helper_path_args algo_path[] = {{.nexthop = "1.1.1.1", .ifhandle = 144}, HELPER_PATH_END};

/* Sends the same prefix over the same path each time, so that between two uses with equal labels
   only the algorithm set differs. */
#define ALGO_ROUTE(label, set, msg)                                                                            \
    ZCHK(NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = "10.10.10.10", .paths = algo_path,    \
                .local_label = (label), .algo_labels = (set)),                                                 \
         msg)
/* The count is compared first because the set comparison uses the received number. Both sides come
   from different places: the set is what the case sent, the spy is what the notification carried. */
#define CHECK_SPY_SET(set)                                                                                     \
    do {                                                                                                       \
        ZCHK_EQ((set)->count, ctx->spy.spy_nh_notify_num_algo_labels, "Unexpected num algo labels");          \
        ZCHK(helper_verify_same_algo_label_set((set), ctx->spy.spy_nh_notify_num_algo_labels,                  \
                                               ctx->spy.spy_nh_notify_algo_label),                             \
             "Unexpected algo label set");                                                                     \
    } while (0)

/* A route with a first set, its registration, then the route with each
 * later set in turn, each notified with exactly that set. */
static void algo_change_case(const algo_entry *first, uint16_t nfirst, const algo_entry *second, uint16_t nsecond,
                             bool back_to_first)
{
    /* The two sets are static because of their 256-entry room, and calls of this function share
       them. That is harmless as both are filled anew at the start of each call. */
    CASE_BEGIN(COPRIN_IPV4);
    static static_algo_set static_set, static_set2;
    fill_set(&static_set, first, nfirst);
    fill_set(&static_set2, second, nsecond);
    /* The first set is on the route before the registration, so the synchronous answer must
       already contain it; the later set has to arrive by notification. */
    ALGO_ROUTE(16003, &static_set.base, "Expected to add single label to succeed");
    NH_SEND_MSG("Expected to send route with algo labels");
    NH_BATCH_OPEN();
    NH_SYNC_REGISTER("10.10.10.10", 32, ALGO_REG_FLAGS);
    ZCHK_EQ(static_set.base.count, NH_NUM_ALGO_LABELS(&return_next_hop), "Unexpected num algo labels");
    ZCHK(helper_verify_same_algo_label_set(&static_set.base, NH_NUM_ALGO_LABELS(&return_next_hop),
                                           (const struct coprin_algo_label *)return_next_hop.algo_labels),
         "Unexpected algo label set");
    ALGO_ROUTE(16003, &static_set2.base, "Expected to update route");
    NH_SEND_MSG("Expected to send route with algo labels");
    NH_NOTIFY();
    CHECK_SPY_SET(&static_set2.base);
    if (back_to_first) {
        /* Returning to the first set proves that the RIB compares with the last state it reported
           and not with the one seen at registration. */
        ALGO_ROUTE(16003, &static_set.base, "Expected to update route");
        NH_SEND_MSG("Expected to send route with algo labels");
        /* Cleared, so the second notification step can fail. */
        ctx->spy.spy_got_nh_notify_callback = 0;
        NH_NOTIFY();
        CHECK_SPY_SET(&static_set.base);
    }
    NH_UNREGISTER("10.10.10.10", 32, ALGO_UNREG_FLAGS);
}

static void algo_add_case(uint32_t label, const algo_entry *set, uint16_t n)
{
    /* The opposite starting point of the change cases: the route first has a local label but no
       set, so the answer to the registration must report none. */
    CASE_BEGIN(COPRIN_IPV4);
    static static_algo_set static_set;
    fill_set(&static_set, set, n);
    (void)NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = "10.10.10.10", .paths = algo_path,
                 .local_label = label);
    NH_SEND_MSG("Expected to send route with local label");
    NH_BATCH_OPEN();
    NH_SYNC_REGISTER("10.10.10.10", 32, ALGO_REG_FLAGS);
    ZCHK_EQ(0, NH_NUM_ALGO_LABELS(&return_next_hop), "Unexpected num algo labels");
    /* Path and local label are the same as before; the added set is the whole change, and it alone
       has to wake the client. */
    ALGO_ROUTE(label, &static_set.base, "Expected to add single label to succeed");
    NH_SEND_MSG("Expected to send route with algo labels");
    NH_NOTIFY();
    CHECK_SPY_SET(&static_set.base);
    NH_UNREGISTER("10.10.10.10", 32, ALGO_UNREG_FLAGS);
}

/* One entry whose label 16003 equals the local label of the route. */
static void test_nh_notify_algo_set_single_add(void) { algo_add_case(16003, ALGO_SET(set_one)); }
/* Three entries, with the local label 16000, which is not among the labels of the set. */
static void test_nh_notify_algo_set_multi_add(void) { algo_add_case(16000, ALGO_SET(set_three)); }

static void test_nh_notify_algo_set_delete(void)
{
    /* A set is removed by sending the route again without one, not by deleting the route. The next
       hop stays resolved and the number of labels falls from 1 to 0. */
    CASE_BEGIN(COPRIN_IPV4);
    static static_algo_set static_set;
    fill_set(&static_set, ALGO_SET(set_one));
    ALGO_ROUTE(16003, &static_set.base, "Expected to add single label to succeed");
    NH_SEND_MSG("Expected to send route with algo labels");
    NH_BATCH_OPEN();
    NH_SYNC_REGISTER("10.10.10.10", 32, ALGO_REG_FLAGS);
    ZCHK_EQ(1, NH_NUM_ALGO_LABELS(&return_next_hop), "Unexpected num algo labels");
    ZCHK(helper_verify_same_algo_label_set(&static_set.base, NH_NUM_ALGO_LABELS(&return_next_hop),
                                           (const struct coprin_algo_label *)return_next_hop.algo_labels),
         "Unexpected algo label set");
    /* The local label stays at 16003, so the missing set is the only difference from the route
       sent before. */
    ZCHK(NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = "10.10.10.10", .paths = algo_path,
                .local_label = 16003),
         "Expected to add route with algo set delete");
    NH_SEND_MSG("Expected to send route");
    NH_NOTIFY();
    ZCHK_EQ(0, ctx->spy.spy_nh_notify_num_algo_labels, "Unexpected num algo labels");
    NH_UNREGISTER("10.10.10.10", 32, ALGO_UNREG_FLAGS);
}

/* From one entry to three; the first entry is the same in both sets, so the growth is what must be
   noticed. */
static void test_nh_notify_algo_set_num_inc(void) { algo_change_case(ALGO_SET(set_one), ALGO_SET(set_three), false); }
/* The same two sets the other way round: the notification must bring a count of 1, not the old 3. */
static void test_nh_notify_algo_set_num_dec(void) { algo_change_case(ALGO_SET(set_three), ALGO_SET(set_one), false); }
static void test_nh_notify_algo_set_label_change(void)
{
    /* The count stays at 3 and one label changes, so comparing the number of entries is not enough
       to pass. */
    algo_change_case(ALGO_SET(set_three), ALGO_SET(set_new_label), false);
}
static void test_nh_notify_algo_set_algo_id_change(void)
{
    /* Here one algorithm id changes while labels and count stay the same. */
    algo_change_case(ALGO_SET(set_three), ALGO_SET(set_new_algo), false);
}
static void test_nh_notify_algo_set_metric_change(void)
{
    /* The metrics alone change, which shows that they take part in the comparison of two sets. */
    algo_change_case(ALGO_SET(set_three), ALGO_SET(set_new_metrics), false);
}
static void test_nh_notify_algo_set_num_inc_then_dec(void)
{
    /* Goes through 1, 3 and 1 entries, with a notification and a comparison of the whole set at
       both changes. */
    algo_change_case(ALGO_SET(set_one), ALGO_SET(set_three), true);
}
static void test_nh_notify_algo_set_local_label_flap(void)
{
    /* The label of algorithm 4 goes from 16004 to 16006 and back, so the last set equals the
       registered one and must still be announced. */
    algo_change_case(ALGO_SET(set_three), ALGO_SET(set_second_label), true);
}

static void test_nh_notify_algo_set_max_num(void)
{
    /* Fills the label set to its full size, which tests the room in the request, in the
       notification and in the spy's copy together. */
    CASE_BEGIN(COPRIN_IPV4);
    (void)NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = "10.10.10.10", .paths = algo_path,
                 .local_label = 16000);
    NH_SEND_MSG("Expected to send route");
    NH_BATCH_OPEN();
    NH_SYNC_REGISTER("10.10.10.10", 32, ALGO_REG_FLAGS);
    ZCHK_EQ(0, NH_NUM_ALGO_LABELS(&return_next_hop), "Unexpected num algo labels");
    uint32_t num_algo = ALGO_SET_MAX;
    /* A set left by an earlier use is released before the pointer is replaced. On a first run the
       pointer is null and this does nothing. */
    free(s_dynamic_set);
    /* The helper gives the size of header and entries for the wanted number, and calloc leaves
       unset members at zero. The pointer is file-wide so that the teardown can free it if a check
       below ends the case. */
    s_dynamic_set = calloc(1, coprin_sizeof_algo_label_set_td(num_algo));
    ZCHK(s_dynamic_set, "Out of memory for an algorithm label set of %u entries", num_algo);
    s_dynamic_set->count = (uint16_t)num_algo;
    coprin_batch_algo_label *l = HELPER_ALGO_LABELS(s_dynamic_set);
    /* The entries run from algorithm 0 with label 16000 and metric 100 to algorithm 255 with label
       16255 and metric 355. Each id fits the eight-bit member just because the loop stops at 256. */
    for (uint32_t i = 0; i < num_algo; i++)
        l[i].algo = (uint8_t)i, l[i].label = 16000 + i, l[i].flags = 100 + i;
    ZCHK(NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = "10.10.10.10", .paths = algo_path,
                .local_label = 16000, .algo_labels = s_dynamic_set),
         "Expected to add max algo labels to succeed.");
    NH_SEND_MSG("Expected to send route with algo labels");
    NH_NOTIFY();
    ZCHK_EQ(num_algo, ctx->spy.spy_nh_notify_num_algo_labels, "Unexpected num algo labels");
    ZCHK(helper_verify_same_algo_label_set(s_dynamic_set, ctx->spy.spy_nh_notify_num_algo_labels,
                                           ctx->spy.spy_nh_notify_algo_label),
         "Unexpected algo label set");
    NH_UNREGISTER("10.10.10.10", 32, ALGO_UNREG_FLAGS);
    free(s_dynamic_set);
    /* The teardown frees this pointer too, so it must not keep pointing to memory released above. */
    s_dynamic_set = NULL;
}

/* ------------------- algorithm label sets without change, non-algo clients */

static const helper_path_args algo_path2_metric[] = {{.nexthop = "1.1.1.1", .ifhandle = 144, .path_metric = 100},
                                                     HELPER_PATH_END};
/* Another next hop on the same interface. It gives a non-algorithm client a change it does care
   about. */
static const helper_path_args algo_path2_other[] = {{.nexthop = "2.2.2.2", .ifhandle = 144}, HELPER_PATH_END};

/* Steps 1 to 5 of the down case: the route with the single set, registered
 * by a client of algorithm labels. */
static void algo_single_registered(static_algo_set *set)
{
    /* Leaves the route in place and the registration active; each caller adds its own change and
       then unregisters. The set belongs to the caller, which needs it again for its later steps. */
    CASE_BEGIN(COPRIN_IPV4);
    fill_set(set, ALGO_SET(set_one));
    ALGO_ROUTE(16003, &set->base, "Expected to add single label to succeed");
    NH_SEND_MSG("Expected to send route with algo labels");
    NH_BATCH_OPEN();
    NH_SYNC_REGISTER("10.10.10.10", 32, ALGO_REG_FLAGS);
    ZCHK_EQ(1, NH_NUM_ALGO_LABELS(&return_next_hop), "Unexpected num algo labels");
    ZCHK(helper_verify_same_algo_label_set(&set->base, NH_NUM_ALGO_LABELS(&return_next_hop),
                                           (const struct coprin_algo_label *)return_next_hop.algo_labels),
         "Unexpected algo label set");
}

static void test_nh_down_notify_no_algo_set(void)
{
    /* When the route goes away, the notification must not carry the labels of the last resolved
       state. */
    CASE_BEGIN(COPRIN_IPV4);
    static static_algo_set static_set;
    algo_single_registered(&static_set);
    /* A deletion names the prefix and says outright that there are no paths to list. The distance
       256 lies just above 255, the worst distance a route can have. */
    ZCHK(helper_add_route_base(CT_PLACE, (helper_route_args){.rib_array = ctx->rib,
                                                             .proto_array = ctx->proto[TEST_PROTO_ID_ISIS],
                                                             .afi = afi, .distance = 256, .prefix = "10.10.10.10",
                                                             .is_delete = true, .no_paths = true}),
         "Expected to delete route");
    NH_SEND_MSG("Expected to send route delete");
    NH_NOTIFY();
    /* The spy held zero before this fetch as well, so it is the callback check inside NH_NOTIFY
       that proves a record was delivered. */
    ZCHK_EQ(0, ctx->spy.spy_nh_notify_num_algo_labels, "Unexpected num algo labels");
    NH_UNREGISTER("10.10.10.10", 32, ALGO_UNREG_FLAGS);
}

static void test_nh_notify_no_algo_set_change(void)
{
    /* The reason for the notification is the path metric, which changes from none to 100. The
       label set is sent unchanged and must come along complete. */
    CASE_BEGIN(COPRIN_IPV4);
    static static_algo_set static_set;
    algo_single_registered(&static_set);
    ZCHK(NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = "10.10.10.10", .paths = algo_path2_metric,
                .local_label = 16003, .algo_labels = &static_set.base),
         "Expected to update route");
    NH_SEND_MSG("Expected to send route with algo labels");
    NH_NOTIFY();
    ZCHK(helper_verify_same_algo_label_set(&static_set.base, ctx->spy.spy_nh_notify_num_algo_labels,
                                           ctx->spy.spy_nh_notify_algo_label),
         "Unexpected algo label set");
    NH_UNREGISTER("10.10.10.10", 32, ALGO_UNREG_FLAGS);
}

static void test_no_nh_notify_no_change(void)
{
    /* Sends exactly the same route again. With neither path nor set changed, the client must not
       be woken. */
    CASE_BEGIN(COPRIN_IPV4);
    static static_algo_set static_set;
    algo_single_registered(&static_set);
    ALGO_ROUTE(16003, &static_set.base, "Expected to update route");
    NH_SEND_MSG("Expected to send route with algo labels");
    NH_NO_NOTIFY();
    NH_UNREGISTER("10.10.10.10", 32, ALGO_UNREG_FLAGS);
}

static void test_non_algo_client_no_nh_notify_algo_add(void)
{
    /* The registration lacks rib_nh_reg_nh_algo_label_set. The route change is the same as in the
       add cases, where it leads to a notification; here silence is expected. */
    CASE_BEGIN(COPRIN_IPV4);
    static static_algo_set static_set;
    fill_set(&static_set, ALGO_SET(set_one));
    (void)NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = "10.10.10.10", .paths = algo_path,
                 .local_label = 16003);
    NH_SEND_MSG("Expected to send route with local label");
    NH_BATCH_OPEN();
    NH_SYNC_REGISTER("10.10.10.10", 32, rib_nh_reg_nh_recurse | rib_nh_reg_nh_return_mldp_root);
    ZCHK_EQ(0, NH_NUM_ALGO_LABELS(&return_next_hop), "Unexpected num algo labels");
    ALGO_ROUTE(16003, &static_set.base, "Expected to add single label to succeed");
    NH_SEND_MSG("Expected to send route with algo labels");
    NH_NO_NOTIFY();
    NH_UNREGISTER("10.10.10.10", 32, rib_nh_reg_nh_recurse);
}

static void test_non_algo_client_not_getting_algo_in_update(void)
{
    /* The set is on the route from the start, yet a client that did not ask for labels must see a
       count of 0 in the synchronous answer and in the later notification. */
    CASE_BEGIN(COPRIN_IPV4);
    static static_algo_set static_set;
    fill_set(&static_set, ALGO_SET(set_three));
    ALGO_ROUTE(16003, &static_set.base, "Expected to add single label to succeed");
    NH_SEND_MSG("Expected to send route with algo labels");
    NH_BATCH_OPEN();
    NH_SYNC_REGISTER("10.10.10.10", 32, rib_nh_reg_nh_recurse | rib_nh_reg_nh_return_mldp_root);
    ZCHK_EQ(0, NH_NUM_ALGO_LABELS(&return_next_hop), "Unexpected num algo labels");
    ZCHK(NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = "10.10.10.10", .paths = algo_path2_other),
         "Expected to update route");
    NH_SEND_MSG("Expected to send route");
    NH_NOTIFY();
    ZCHK_EQ(0, ctx->spy.spy_nh_notify_num_algo_labels, "Unexpected num algo labels");
    NH_UNREGISTER("10.10.10.10", 32, rib_nh_reg_nh_recurse);
}

/* ------------------------------ first backup change and resolution */

#define RTF_CONNECTED 0x2u
/* Opens the batch and registers a /32, so it suits IPv4 host addresses; a case with another length
   uses the two steps itself. */
#define NH_REGISTER_STEP(addr, flags)                                                                          \
    do {                                                                                                       \
        NH_BATCH_OPEN();                                                                                       \
        NH_SYNC_REGISTER(addr, 32, flags);                                                                     \
    } while (0)
/* The result is dropped, here and in STATIC_SEND. The cases using them judge the outcome by the
   notification and the path count that follow. */
#define STATIC_ADD(...) (void)NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_STATIC], __VA_ARGS__)
#define STATIC_SEND() (void)helper_route_send(.afi = afi)

static void test_nh_notify_first_backup_changed(void)
{
    CASE_BEGIN(COPRIN_IPV4);
    helper_path_args isis[] = {{.nexthop = "3.3.3.3", .path_metric = 10}, {.nexthop = "4.4.4.4", .path_metric = 5},
                               HELPER_PATH_END};
    helper_path_args bgp[] = {{.nexthop = "5.5.5.5", .path_metric = 7}, HELPER_PATH_END};
    helper_path_args stat[] = {{.nexthop = "6.6.6.6", .path_metric = 8}, HELPER_PATH_END};
    helper_path_args isis_del[] = {{.nexthop = "4.4.4.4", .is_delete = true}, HELPER_PATH_END};
    /* The path results a send should report when the route is taken as a backup: one path with the
       result 1, then the end mark. */
    static const int path_result[] = {1, HELPER_RESULTS_END};
    coprin_route2 *route = NULL;
    (void)NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = "2.2.2.2", .paths = isis);
    ZCHK(helper_route_send(.afi = afi), "RIB did not accept ISIS route");
    /* The lookups run as the client with the lowest protocol id, since what is asked is which
       protocol's route the RIB prefers, not whether one client's own route exists. */
    ZCHK(NH_GET_ROUTE(&route, .prefix = "2.2.2.2", .proto_array = ctx->proto[TEST_PROTO_ID_MIN]),
         "Could not get ISIS route");
    ZCHK_EQ(ctx->proto[TEST_PROTO_ID_ISIS][afi].protoid, route->source,
            "Expect ISIS to be primary protocol, only installed");
    (void)NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_BGP], .prefix = "2.2.2.2", .paths = bgp);
    /* The BGP route is accepted but loses to ISIS, 7 against 5. The send must therefore report a
       backup result and not a plain success. */
    ZCHK(helper_route_send(.afi = afi, .expected_send_result = BATCH_SOME_BACKUP,
                           .expected_route_result = BATCH_ROUTE_SOME_BACKUP, .expected_path_results = path_result),
         "RIB did not accept BGP route");
    ZCHK(NH_GET_ROUTE(&route, .prefix = "2.2.2.2", .proto_array = ctx->proto[TEST_PROTO_ID_MIN]),
         "Could not get 2.2.2.2 route");
    ZCHK_EQ(ctx->proto[TEST_PROTO_ID_ISIS][afi].protoid, route->source, "Expect ISIS to remain as primary protocol");
    (void)NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_STATIC], .prefix = "2.2.2.2", .paths = stat);
    ZCHK(helper_route_send(.afi = afi, .expected_send_result = BATCH_SOME_BACKUP,
                           .expected_route_result = BATCH_ROUTE_SOME_BACKUP, .expected_path_results = path_result),
         "RIB did not accept Static route");
    ZCHK(NH_GET_ROUTE(&route, .prefix = "2.2.2.2", .proto_array = ctx->proto[TEST_PROTO_ID_MIN]),
         "Could not get 2.2.2.2 route");
    ZCHK_EQ(ctx->proto[TEST_PROTO_ID_ISIS][afi].protoid, route->source, "Expect ISIS to remain as primary protocol");
    NH_BATCH_OPEN();
    memset(&return_next_hop, 0, sizeof(return_next_hop));
    /* Registered as the ISIS client and not as BGP, so the shared registration macro does not fit.
       The fetch further down has to use the same ISIS client to receive the notification. */
    ZCHK_ERR(coprin_nh_batch_sync_register2(ctx->rib[afi].rib_connp, ctx->proto[TEST_PROTO_ID_ISIS][afi].tableid,
                                            helper_temp_addr("2.2.2.2"), 32,
                                            rib_nh_reg_nh_recurse | rib_nh_reg_nh_notify_reregister |
                                                rib_nh_reg_nh_backup_route,
                                            &return_next_hop),
             "Should have registered properly for NH");
    ctx->spy.spy_got_nh_notify_callback = 0;
    zeltf_check_ok("No error so far");
    (void)NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = "2.2.2.2", .paths = isis_del);
    ZCHK(helper_route_send(.afi = afi), "RIB did not accept delete of ISIS low metric path");
    ZCHK(NH_GET_ROUTE(&route, .prefix = "2.2.2.2", .proto_array = ctx->proto[TEST_PROTO_ID_MIN]),
         "Could not get 2.2.2.2 route");
    ZCHK_EQ(ctx->proto[TEST_PROTO_ID_BGP][afi].protoid, route->source, "Expect BGP to now be primary");
    ZCHK(coprin_test_zeltf_get_rib_notify(&ctx->rib[afi]), "Did not receive Notify in time");
    /* The steps of NH_NOTIFY written out, because that macro fetches as the BGP client. */
    ZCHK_ERR(coprin_fetch_update(ctx->rib[afi].rib_connp, &ctx->proto[TEST_PROTO_ID_ISIS][afi],
                                 RIB_REDIST_NEXTHOPS_BATCH_CALLBACK, default_nh_notify_callback, RIB_REDIST_ARGS_END),
             "Should have fetched update");
    ZCHK(ctx->spy.spy_got_nh_notify_callback, "should have gotten NH callback after waiting for Notify");
    /* The client asked for the backup route, so the protocol it is told about is static, the first
       behind the new primary BGP, and not BGP itself. */
    ZCHK_EQ(ctx->proto[TEST_PROTO_ID_STATIC][afi].protoid, ctx->spy.spy_nh_notify_rt_proto,
            "Expect to be notified of static as new first backup");
}

/* Two paths with interfaces, so a route over them resolves without a further lookup. Shared by the
   non-recursive cases and the destination-path change. */
static const helper_path_args connected_paths[] = {{.nexthop = "2.2.2.2", .ifhandle = 144},
                                                   {.nexthop = "3.3.3.3", .ifhandle = 176}, HELPER_PATH_END};

static void resolve_connected(void)
{
    CASE_BEGIN(COPRIN_IPV4);
    STATIC_ADD(.prefix = "1.1.1.0", .prefix_len = 24, .prefix_flags = RTF_CONNECTED, .paths = connected_paths);
    STATIC_SEND();
    NH_NOTIFY();
    ZCHK_EQ(2, ctx->spy.spy_nh_notify_path_count, "Expecting NH resolved");
}

static void test_nh_notify_resolved_non_recursive(void)
{
    CASE_BEGIN(COPRIN_IPV4);
    NH_REGISTER_STEP("1.1.1.1", rib_nh_reg_nh_recurse);
    /* The unresolved start makes the notification in the next step meaningful: it can only come
       from the route sent there. */
    ZCHK_EQ(0, return_next_hop.n_paths, "Expecting NH not resolved");
    resolve_connected();
    NH_BATCH_OPEN();
    NH_UNREGISTER("1.1.1.1", 32, rib_nh_reg_nh_recurse);
}

static void test_nh_notify_unresolved_non_recursive(void)
{
    CASE_BEGIN(COPRIN_IPV4);
    NH_REGISTER_STEP("1.1.1.1", rib_nh_reg_nh_recurse);
    resolve_connected();
    /* Resolving the next hop has set the flag, so it is cleared before the second notification of
       the case. */
    ctx->spy.spy_got_nh_notify_callback = 0;
    /* Removes the one route covering 1.1.1.1. Nothing is left to resolve through, so the notified
       path count must drop from 2 to 0. */
    STATIC_ADD(.prefix = "1.1.1.0", .prefix_len = 24, .is_delete = true, .no_paths = true, .distance = 256);
    STATIC_SEND();
    NH_NOTIFY();
    ZCHK_EQ(0, ctx->spy.spy_nh_notify_path_count, "Expecting NH unresolved");
    NH_BATCH_OPEN();
    NH_UNREGISTER("1.1.1.1", 32, rib_nh_reg_nh_recurse);
}

static void resolve_chain(void)
{
    CASE_BEGIN(COPRIN_IPV4);
    helper_path_args via2[] = {{.nexthop = "2.2.2.2"}, HELPER_PATH_END};
    helper_path_args via3[] = {{.nexthop = "3.3.3.3"}, HELPER_PATH_END};
    helper_path_args ifs[] = {{.nexthop = "4.4.4.4", .ifhandle = 144}, {.nexthop = "5.5.5.5", .ifhandle = 176},
                              HELPER_PATH_END};
    STATIC_ADD(.prefix = "1.1.1.1", .paths = via2);
    STATIC_ADD(.prefix = "2.2.2.2", .paths = via3);
    STATIC_ADD(.prefix = "3.3.3.3", .paths = ifs);
    /* The three routes go out in one send, so the tracked next hop turns from unresolved to fully
       resolved within one batch. */
    STATIC_SEND();
    NH_NOTIFY();
    ZCHK_EQ(2, ctx->spy.spy_nh_notify_path_count, "Expecting NH resolved");
}

static void test_nh_notify_resolved_recursive(void)
{
    /* The registration is on the head of the chain, two lookups away from the interfaces, with
       rib_nh_reg_nh_recurse asking for the lookups to be followed. */
    CASE_BEGIN(COPRIN_IPV4);
    NH_REGISTER_STEP("1.1.1.1", rib_nh_reg_nh_recurse);
    ZCHK_EQ(0, return_next_hop.n_paths, "Expecting NH not resolved");
    resolve_chain();
    NH_BATCH_OPEN();
    NH_UNREGISTER("1.1.1.1", 32, rib_nh_reg_nh_recurse);
}

static void test_nh_notify_unresolved_recursive(void)
{
    CASE_BEGIN(COPRIN_IPV4);
    NH_REGISTER_STEP("1.1.1.1", rib_nh_reg_nh_recurse);
    resolve_chain();
    ctx->spy.spy_got_nh_notify_callback = 0;
    STATIC_ADD(.prefix = "1.1.1.1", .is_delete = true, .no_paths = true, .distance = 256);
    STATIC_SEND();
    NH_NOTIFY();
    ZCHK_EQ(0, ctx->spy.spy_nh_notify_path_count, "Expecting NH unresolved");
    NH_BATCH_OPEN();
    NH_UNREGISTER("1.1.1.1", 32, rib_nh_reg_nh_recurse);
}

static void test_nh_notify_resolved_longer_prefix(void)
{
    /* Both the /16 and the /24 cover 1.1.1.1. They have different numbers of paths, two and one,
       so the count as well as the prefix length tells which one was chosen. */
    CASE_BEGIN(COPRIN_IPV4);
    helper_path_args p16[] = {{.nexthop = "1.1.1.2", .ifhandle = 144}, {.nexthop = "1.1.1.3", .ifhandle = 176},
                              HELPER_PATH_END};
    helper_path_args p24[] = {{.nexthop = "2.2.2.2", .ifhandle = 208}, HELPER_PATH_END};
    NH_REGISTER_STEP("1.1.1.1", rib_nh_reg_nh_recurse);
    ZCHK_EQ(0, return_next_hop.n_paths, "Expecting NH not resolved");
    STATIC_ADD(.prefix = "1.1.0.0", .prefix_len = 16, .paths = p16);
    STATIC_ADD(.prefix = "1.1.1.0", .prefix_len = 24, .paths = p24);
    STATIC_SEND();
    NH_NOTIFY();
    ZCHK_EQ(1, ctx->spy.spy_nh_notify_path_count, "Expecting NH resolved");
    ZCHK_EQ(24, ctx->spy.spy_nh_notify_pfx_len, "Expecting NH resolved via longer prefix");
    NH_BATCH_OPEN();
    NH_UNREGISTER("1.1.1.1", 32, rib_nh_reg_nh_recurse);
}

/* ------------------------- quarantine and moves between covering routes */

#define STATIC_DEL(...)                                                                                        \
    STATIC_ADD(.is_delete = true, .no_paths = true, .distance = 256, __VA_ARGS__)
/* Checks both what the next hop resolved to and which covering route did it. A move between a /16
   and a /24 could otherwise pass with the right number of paths and the wrong route. */
#define CHECK_NH(count, len, len_msg)                                                                          \
    do {                                                                                                       \
        ZCHK_EQ((count), ctx->spy.spy_nh_notify_path_count, "Expecting NH resolved");                          \
        ZCHK_EQ((len), ctx->spy.spy_nh_notify_pfx_len, len_msg);                                              \
    } while (0)

static void covering_begin(void)
{
    CASE_BEGIN(COPRIN_IPV4);
    NH_REGISTER_STEP("1.1.1.1", rib_nh_reg_nh_recurse);
    ZCHK_EQ(0, return_next_hop.n_paths, "Expecting NH not resolved");
}

static void covering_end(void)
{
    /* Opens a batch of its own, so it can follow any of the route steps. */
    CASE_BEGIN(COPRIN_IPV4);
    NH_BATCH_OPEN();
    NH_UNREGISTER("1.1.1.1", 32, rib_nh_reg_nh_recurse);
}

static void quarantine_steps(void)
{
    CASE_BEGIN(COPRIN_IPV4);
    /* The next hops of the /16 lie within the /16 itself and have no interface. They can be
       resolved while the /24 covers them; without it the route would have to resolve through
       itself. */
    helper_path_args self16[] = {{.nexthop = "1.1.1.2"}, {.nexthop = "1.1.1.3"}, HELPER_PATH_END};
    helper_path_args p24[] = {{.nexthop = "2.2.2.2", .ifhandle = 208}, HELPER_PATH_END};
    covering_begin();
    STATIC_ADD(.prefix = "1.1.0.0", .prefix_len = 16, .paths = self16);
    STATIC_ADD(.prefix = "1.1.1.0", .prefix_len = 24, .paths = p24);
    /* Both routes go out together, so the /24 is there as support when the next hops of the /16
       are evaluated. */
    STATIC_SEND();
    NH_NOTIFY();
    CHECK_NH(1, 24, "Expecting NH resolved via longer prefix");
    ctx->spy.spy_got_nh_notify_callback = 0;
    STATIC_DEL(.prefix = "1.1.1.0", .prefix_len = 24);
    STATIC_SEND();
    NH_NOTIFY();
    ZCHK_EQ(0, ctx->spy.spy_nh_notify_path_count, "Expecting NH unresolved");
}

static void test_nh_notify_unresolved_quarantine(void)
{
    /* Stops at the unresolved state, which the next case takes as its starting point. */
    quarantine_steps();
    covering_end();
}

static void test_nh_notify_resolved_unquarantine(void)
{
    CASE_BEGIN(COPRIN_IPV4);
    /* A next hop outside the /16 and with an interface, so the route no longer depends on itself. */
    helper_path_args repaired[] = {{.nexthop = "3.3.3.3", .ifhandle = 144}, HELPER_PATH_END};
    quarantine_steps();
    ctx->spy.spy_got_nh_notify_callback = 0;
    STATIC_ADD(.prefix = "1.1.0.0", .prefix_len = 16, .paths = repaired);
    STATIC_SEND();
    NH_NOTIFY();
    /* One path, as in the first notification of the quarantine steps, but now by way of the /16.
       The spy held 0 in between, so the 1 comes from this fetch. */
    ZCHK_EQ(1, ctx->spy.spy_nh_notify_path_count, "Expecting NH resolved");
    covering_end();
}

/* One path on the /16 and two on the /24, so in the two move cases the count changes together with
   the prefix length. */
static const helper_path_args cover16[] = {{.nexthop = "2.2.2.2", .ifhandle = 144}, HELPER_PATH_END};
static const helper_path_args cover24[] = {{.nexthop = "3.3.3.3", .ifhandle = 176},
                                           {.nexthop = "4.4.4.4", .ifhandle = 208}, HELPER_PATH_END};

static void test_nh_notify_move_to_child_head(void)
{
    /* The next hop is first resolved by the /16 and then has to move to the more specific /24,
       though the route it used is neither changed nor deleted. */
    CASE_BEGIN(COPRIN_IPV4);
    covering_begin();
    STATIC_ADD(.prefix = "1.1.0.0", .prefix_len = 16, .paths = cover16);
    STATIC_SEND();
    NH_NOTIFY();
    CHECK_NH(1, 16, "Expecting NH resolved via /16");
    ctx->spy.spy_got_nh_notify_callback = 0;
    STATIC_ADD(.prefix = "1.1.1.0", .prefix_len = 24, .paths = cover24);
    STATIC_SEND();
    NH_NOTIFY();
    CHECK_NH(2, 24, "Expecting NH resolved via longer prefix");
    covering_end();
}

static void test_nh_notify_move_to_parent_head(void)
{
    /* The move the other way: both routes are present, the /24 is in use, and its deletion must
       bring the /16 into use instead of leaving the next hop unresolved. */
    CASE_BEGIN(COPRIN_IPV4);
    covering_begin();
    STATIC_ADD(.prefix = "1.1.0.0", .prefix_len = 16, .paths = cover16);
    STATIC_ADD(.prefix = "1.1.1.0", .prefix_len = 24, .paths = cover24);
    STATIC_SEND();
    NH_NOTIFY();
    CHECK_NH(2, 24, "Expecting NH resolved via /24");
    ctx->spy.spy_got_nh_notify_callback = 0;
    STATIC_DEL(.prefix = "1.1.1.0", .prefix_len = 24);
    STATIC_SEND();
    NH_NOTIFY();
    CHECK_NH(1, 16, "Expecting NH resolved via /16");
    covering_end();
}

/* ----------------------- dependent paths, destination path change */

static void test_nh_notify_dep_paths_list(void)
{
    CASE_BEGIN(COPRIN_IPV4);
    helper_path_args p1[] = {{.nexthop = "2.2.2.2", .ifhandle = 144}, HELPER_PATH_END};
    helper_path_args via1[] = {{.nexthop = "1.1.1.1"}, HELPER_PATH_END};
    helper_path_args p1b[] = {{.nexthop = "5.5.5.5", .ifhandle = 176}, HELPER_PATH_END};
    STATIC_ADD(.prefix = "1.1.1.1", .paths = p1);
    STATIC_ADD(.prefix = "3.3.3.3", .paths = via1);
    STATIC_ADD(.prefix = "4.4.4.4", .paths = via1);
    STATIC_SEND();
    NH_REGISTER_STEP("4.4.4.4", rib_nh_reg_nh_recurse | rib_nh_reg_nh_allow_default);
    ZCHK_EQ(1, return_next_hop.n_paths, "");
    STATIC_ADD(.prefix = "1.1.1.1", .paths = p1b);
    STATIC_SEND();
    NH_NOTIFY();
    ZCHK_EQ(2, ctx->spy.spy_nh_notify_path_count, "Expecting NH resolved");
    NH_BATCH_OPEN();
    NH_UNREGISTER("4.4.4.4", 32, rib_nh_reg_nh_recurse | rib_nh_reg_nh_allow_default);
}

static void test_nh_notify_dest_path_change(void)
{
    /* Tracks an address that first uses a connected /24 and then a host route. Both have two
       paths, so the count cannot show the change; the second notification, waited for with a
       cleared flag, is the evidence. */
    CASE_BEGIN(COPRIN_IPV4);
    helper_path_args host[] = {{.nexthop = "2.2.2.2", .ifhandle = 144}, {.nexthop = "4.4.4.4", .ifhandle = 176},
                               HELPER_PATH_END};
    NH_REGISTER_STEP("1.1.1.1", rib_nh_reg_nh_recurse);
    ZCHK_EQ(0, return_next_hop.n_paths, "Expecting NH not resolved");
    STATIC_ADD(.prefix = "1.1.1.0", .prefix_len = 24, .prefix_flags = RTF_CONNECTED, .paths = connected_paths);
    STATIC_SEND();
    NH_NOTIFY();
    ZCHK_EQ(2, ctx->spy.spy_nh_notify_path_count, "Expecting NH resolved");
    ctx->spy.spy_got_nh_notify_callback = 0;
    STATIC_ADD(.prefix = "1.1.1.1", .flush_paths = TRUE, .paths = host);
    STATIC_SEND();
    NH_NOTIFY();
    ZCHK_EQ(2, ctx->spy.spy_nh_notify_path_count, "Expecting NH resolved");
    NH_BATCH_OPEN();
    NH_UNREGISTER("1.1.1.1", 32, rib_nh_reg_nh_recurse);
}

/* Neighbouring string literals are joined into one, so the run of blanks in the middle is part of
   the text that appears in the message. The same goes for the value message. */
#define ATTR_COUNT_MSG "Number of received attributes does not match" "                           " \
                       "expected amount in created route"
#define ATTR_VALUE_MSG "Decoded redistrubtion attribute string does not" "                         " \
                       "match expected string"

/* An attribute's text: its bytes up to its length, ended there, so a
 * reply that lost the terminating zero within the length does not match
 * and nothing is read past the entry. */
#define ATTR_TEXT_CHK(expected, got, len, cond)                                                                \
    do {                                                                                                       \
        char text_[(len) + 1];                                                                                 \
        memcpy(text_, (got), (len));                                                                           \
        text_[(len)] = 0;                                                                                      \
        coprin_test_check_str(1, (expected), strlen(text_) < (len) ? text_ : "(no terminating zero)", (cond),  \
                              CT_PLACE, ATTR_VALUE_MSG);                                                       \
    } while (0)

static void test_nh_mvpn_attribute_tlv_redistribution(void)
{
    CASE_BEGIN(COPRIN_IPV6);
    /* The text has 23 characters; copying 24 bytes brings the terminating zero along and fills the
       attribute exactly. The later comparison expects that zero within the length. */
    uint8_t a1[24], a2[24];
    memcpy(a1, "12345678123456781234567", 24);
    memcpy(a2, "12345678123456781234567", 24);
    helper_path_args attr_paths[] = {{.nexthop = "222::2", .mvpn_attr = a1}, {.nexthop = "333::3", .mvpn_attr = a2},
                                     HELPER_PATH_END};
    helper_path_args p222[] = {{.nexthop = "444::4", .ifhandle = 144}, {.nexthop = "555::5", .ifhandle = 176},
                               HELPER_PATH_END};
    helper_path_args p333[] = {{.nexthop = "666::6", .ifhandle = 144}, {.nexthop = "777::7", .ifhandle = 176},
                               HELPER_PATH_END};
    NH_BATCH_OPEN();
    /* Registered for 111::0/120 with the flag that asks for the MVPN attributes, before any route
       exists. */
    NH_SYNC_REGISTER("111::0", 120, rib_nh_reg_nh_recurse | rib_nh_reg_nh_pack_mvpn);
    ZCHK_EQ(0, return_next_hop.n_paths, "Expecting NH not resolved");
    /* The route with the attributes goes out first, and its next hops have no routes yet. It can
       be resolved only after the two routes sent next. */
    STATIC_ADD(.prefix = "111::0", .prefix_len = 120, .prefix_flags = 0x200, .paths = attr_paths);
    STATIC_SEND();
    STATIC_ADD(.prefix = "222::2", .prefix_len = 128, .prefix_flags = RTF_CONNECTED, .paths = p222);
    STATIC_ADD(.prefix = "333::3", .prefix_len = 128, .prefix_flags = RTF_CONNECTED, .paths = p333);
    STATIC_SEND();
    NH_NOTIFY();
    /* The number follows the attribute-carrying paths, of which there are two, and not the four
       interface paths below them. */
    ZCHK_EQ(2, ctx->spy.spy_num_mvpn_attrs, ATTR_COUNT_MSG);
    /* The size is taken from the array, a constant, as the check builds a local buffer of that
       length plus one. */
    ATTR_TEXT_CHK("12345678123456781234567", ctx->spy.spy_mvpn_attrs[0], sizeof a1,
                  "\"12345678123456781234567\\0\", ctx->spy.spy_mvpn_attrs.ipv6_struct[0].v6_mvpn_attr");
    ATTR_TEXT_CHK("12345678123456781234567", ctx->spy.spy_mvpn_attrs[1], sizeof a2,
                  "\"12345678123456781234567\\0\", ctx->spy.spy_mvpn_attrs.ipv6_struct[1].v6_mvpn_attr");
}

static void test_nh_path_rt_attribute_tlv_redistribution(void)
{
    /* The same course as the MVPN case, with eight-byte path route targets on an IPv4 host route:
       seven characters and the terminating zero. */
    CASE_BEGIN(COPRIN_IPV4);
    uint8_t r1[8], r2[8];
    memcpy(r1, "1234567", 8);
    memcpy(r2, "1234567", 8);
    helper_path_args attr_paths[] = {{.nexthop = "2.2.2.2", .path_rt_attr = r1},
                                     {.nexthop = "3.3.3.3", .path_rt_attr = r2}, HELPER_PATH_END};
    helper_path_args p2[] = {{.nexthop = "4.4.4.4", .ifhandle = 144}, {.nexthop = "5.5.5.5", .ifhandle = 144},
                             HELPER_PATH_END};
    helper_path_args p3[] = {{.nexthop = "6.6.6.6", .ifhandle = 144}, {.nexthop = "7.7.7.7", .ifhandle = 144},
                             HELPER_PATH_END};
    NH_REGISTER_STEP("1.1.1.1", rib_nh_reg_nh_recurse | rib_nh_reg_nh_pack_path_rt);
    ZCHK_EQ(0, return_next_hop.n_paths, "Expecting NH not resolved");
    STATIC_ADD(.prefix = "1.1.1.1", .paths = attr_paths);
    STATIC_SEND();
    STATIC_ADD(.prefix = "2.2.2.2", .paths = p2);
    STATIC_SEND();
    STATIC_ADD(.prefix = "3.3.3.3", .paths = p3);
    STATIC_SEND();
    NH_NOTIFY();
    ZCHK_EQ(2, ctx->spy.spy_num_path_rt_attrs, ATTR_COUNT_MSG);
    ATTR_TEXT_CHK("1234567", ctx->spy.spy_path_rt_attrs[0], sizeof r1,
                  "\"1234567\\0\", (char *) ctx->spy.spy_path_rt_attrs.ipv4_struct[0].v4_path_rt_attr");
    ATTR_TEXT_CHK("1234567", ctx->spy.spy_path_rt_attrs[1], sizeof r2,
                  "\"1234567\\0\", (char *) ctx->spy.spy_path_rt_attrs.ipv4_struct[1].v4_path_rt_attr");
}

/* -------------- interface and information-source changes, backup, default */

static const helper_path_args first_paths[] = {{.nexthop = "2.2.2.2", .ifhandle = 144},
                                               {.nexthop = "3.3.3.3", .ifhandle = 176}, HELPER_PATH_END};

static void path_change_case(const helper_path_args *changed)
{
    CASE_BEGIN(COPRIN_IPV4);
    NH_REGISTER_STEP("1.1.1.1", rib_nh_reg_nh_recurse);
    ZCHK_EQ(0, return_next_hop.n_paths, "Expecting NH not resolved");
    STATIC_ADD(.prefix = "1.1.1.1", .paths = first_paths);
    STATIC_SEND();
    NH_NOTIFY();
    ZCHK_EQ(2, ctx->spy.spy_nh_notify_path_count, "Expecting NH resolved");
    ctx->spy.spy_got_nh_notify_callback = 0;
    /* With the flush the changed path takes the place of the old one. The count check afterwards
       would notice if both versions of it were present, as that would make 3. */
    STATIC_ADD(.prefix = "1.1.1.1", .flush_paths = TRUE, .paths = changed);
    STATIC_SEND();
    NH_NOTIFY();
    ZCHK_EQ(2, ctx->spy.spy_nh_notify_path_count, "Expecting NH resolved");
    NH_BATCH_OPEN();
    NH_UNREGISTER("1.1.1.1", 32, rib_nh_reg_nh_recurse);
}

static void test_nh_notify_ifhandle_change(void)
{
    static const helper_path_args changed[] = {{.nexthop = "2.2.2.2", .ifhandle = 144},
                                               {.nexthop = "3.3.3.3", .ifhandle = 208}, HELPER_PATH_END};
    path_change_case(changed);
}

static void test_nh_notify_infosource_change(void)
{
    /* Next hop and interface are both as before; the second path merely gains an information
       source. */
    static const helper_path_args changed[] = {{.nexthop = "2.2.2.2", .ifhandle = 144},
                                               {.nexthop = "3.3.3.3", .ifhandle = 176, .source = "5.5.5.5"},
                                               HELPER_PATH_END};
    path_change_case(changed);
}

static void test_nh_notify_backup_route(void)
{
    /* The client asks to follow the backup route with rib_nh_reg_nh_backup_route, so a route from
       a second protocol for the same prefix has to cause a notification. */
    CASE_BEGIN(COPRIN_IPV4);
    static const helper_path_args isis_backup[] = {{.nexthop = "4.4.4.4", .ifhandle = 208}, HELPER_PATH_END};
    STATIC_ADD(.prefix = "1.1.1.1", .paths = first_paths);
    STATIC_SEND();
    NH_REGISTER_STEP("1.1.1.1", rib_nh_reg_nh_recurse | rib_nh_reg_nh_backup_route);
    ZCHK_EQ(2, return_next_hop.n_paths, "Expecting NH resolved");
    (void)NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = "1.1.1.1", .paths = isis_backup);
    STATIC_SEND();
    NH_NOTIFY();
    /* The count 2 matches the two paths of the static route; the ISIS route has a single one. */
    ZCHK_EQ(2, ctx->spy.spy_nh_notify_path_count, "Expecting backup route NH resolved");
    NH_BATCH_OPEN();
    NH_UNREGISTER("1.1.1.1", 32, rib_nh_reg_nh_recurse | rib_nh_reg_nh_backup_route);
}

/* 1.1.1.1 over 2.2.2.2 and 3.3.3.3, each with an interface path; with
 * default_route the default route first, on its own. */
static void default_family(bool default_route)
{
    CASE_BEGIN(COPRIN_IPV4);
    static const helper_path_args dflt[] = {{.nexthop = "9.9.9.9", .ifhandle = 144}, HELPER_PATH_END};
    static const helper_path_args pair[] = {{.nexthop = "2.2.2.2"}, {.nexthop = "3.3.3.3"}, HELPER_PATH_END};
    static const helper_path_args via4[] = {{.nexthop = "4.4.4.4", .ifhandle = 176}, HELPER_PATH_END};
    static const helper_path_args via5[] = {{.nexthop = "5.5.5.5", .ifhandle = 208}, HELPER_PATH_END};
    /* The default route gets its own send, so it is in the RIB before the recursive routes are
       evaluated. */
    if (default_route) {
        STATIC_ADD(.default_route = TRUE, .paths = dflt);
        STATIC_SEND();
    }
    STATIC_ADD(.prefix = "1.1.1.1", .paths = pair);
    STATIC_ADD(.prefix = "2.2.2.2", .paths = via4);
    STATIC_ADD(.prefix = "3.3.3.3", .paths = via5);
    STATIC_SEND();
}

static void default_route_case(bool default_route, uint32_t flags, int notified_paths)
{
    /* Runs the same deletion under three settings. notified_paths is the expected count after it,
       and a negative value stands for an expected silence. */
    CASE_BEGIN(COPRIN_IPV4);
    default_family(default_route);
    NH_REGISTER_STEP("1.1.1.1", flags);
    /* Holds in all three settings, since before the deletion both next hops have a host route and
       the default route is not needed. */
    ZCHK_EQ(2, return_next_hop.n_paths, "Expecting NH resolved");
    STATIC_DEL(.prefix = "2.2.2.2");
    STATIC_SEND();
    if (notified_paths < 0) {
        NH_NO_NOTIFY_MSG("Shoule not receive nh notification");
    } else {
        NH_NOTIFY();
        /* The cast is reached when notified_paths is zero or more, so it does not change the
           value. */
        ZCHK_EQ((uint32_t)notified_paths, ctx->spy.spy_nh_notify_path_count, "Expecting NH resolved route");
    }
    if (!(default_route && (flags & rib_nh_reg_nh_allow_default)))
        NH_BATCH_OPEN();
    NH_UNREGISTER("1.1.1.1", 32, flags);
}

static void test_nh_notify_with_default_route_allow_default(void)
{
    default_route_case(true, rib_nh_reg_nh_recurse | rib_nh_reg_nh_allow_default, 2);
}

static void test_nh_notify_without_default_route_allow_default(void)
{
    /* The client would accept a default route but none exists. No notification is expected after
       the deletion, which is what -1 stands for. */
    default_route_case(false, rib_nh_reg_nh_recurse | rib_nh_reg_nh_allow_default, -1);
}

static void test_nh_notify_with_default_route_no_allow_default(void)
{
    default_route_case(true, rib_nh_reg_nh_recurse, 1);
}

/* ------------- dependent paths with a backup route, cross-family metric */

static void test_nh_notify_dep_paths_list_with_backup_route(void)
{
    CASE_BEGIN(COPRIN_IPV4);
    static const helper_path_args via1[] = {{.nexthop = "1.1.1.1", .ifhandle = 144}, HELPER_PATH_END};
    static const helper_path_args via2[] = {{.nexthop = "2.2.2.2"}, HELPER_PATH_END};
    static const helper_path_args via3[] = {{.nexthop = "3.3.3.3"}, HELPER_PATH_END};
    static const helper_path_args via4[] = {{.nexthop = "4.4.4.4"}, HELPER_PATH_END};
    static const helper_path_args via5[] = {{.nexthop = "5.5.5.5"}, HELPER_PATH_END};
    static const char *const static_msg = "RIB did not accept static route";
    STATIC_ADD(.prefix = "2.2.2.2", .paths = via1);
    ZCHK(helper_route_send(.afi = afi), "%s", static_msg);
    STATIC_ADD(.prefix = "3.3.3.3", .paths = via2);
    ZCHK(helper_route_send(.afi = afi), "%s", static_msg);
    (void)NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = "4.4.4.4", .distance = 115, .paths = via3);
    ZCHK(helper_route_send(.afi = afi), "RIB did not accept ISIS route");
    /* Both ISIS and static now offer 4.4.4.4. Static has the distance 1 and ISIS 115, so static is
       used and ISIS stands behind it as a backup. The same pair is set up for 5.5.5.5. */
    STATIC_ADD(.prefix = "4.4.4.4", .paths = via3);
    ZCHK(helper_route_send(.afi = afi), "%s", static_msg);
    (void)NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = "5.5.5.5", .distance = 115, .paths = via4);
    ZCHK(helper_route_send(.afi = afi), "%s", static_msg);
    STATIC_ADD(.prefix = "5.5.5.5", .paths = via4);
    ZCHK(helper_route_send(.afi = afi), "%s", static_msg);
    STATIC_ADD(.prefix = "6.6.6.6", .paths = via5);
    ZCHK(helper_route_send(.afi = afi), "%s", static_msg);
    NH_REGISTER_STEP("4.4.4.4", rib_nh_reg_nh_recurse | rib_nh_reg_nh_allow_default);
    ZCHK_EQ(1, return_next_hop.n_paths, "");
    /* Removes the preferred route in the middle of the chain, with dependents above it. The ISIS
       route over the same next hop takes over, so the address stays resolved with one path. */
    STATIC_DEL(.prefix = "4.4.4.4");
    STATIC_SEND();
    NH_NOTIFY();
    ZCHK_EQ(1, ctx->spy.spy_nh_notify_path_count, "Expecting NH resolved");
    NH_BATCH_OPEN();
    NH_UNREGISTER("4.4.4.4", 32, rib_nh_reg_nh_recurse | rib_nh_reg_nh_allow_default);
}

static void test_nh_response_should_have_metric_0_for_any_table_lookup_srv6_routes(void)
{
    CASE_BEGIN(COPRIN_IPV6);
    const char *prefix = "1:1::";
    const uint8_t prefix_len = 64;
    /* The word is 0x8000 | 0x4 | 0x1: re-register, recurse and a bit with no name in this file.
       The asynchronous and the synchronous registration use the same word. */
    const uint32_t nh_reg_flags = 0x8005;
    /* The route arguments take the function type by address, so it needs a variable. As a static
       one it lives on after the addition. */
    static const uint32_t end_func = 20;
    static const helper_path_args lookup[] = {{.table_id = 0xE0800000u, .nexthop = "0::0"}, HELPER_PATH_END};
    NH_BATCH_OPEN();
    /* Registered before the route is there, so the first half of the case sees its arrival as a
       notification. The second half asks for the same thing synchronously. */
    NH_ASYNC_REGISTER_MSG(prefix, prefix_len, nh_reg_flags, "Could not registered properly for NH tracking");
    STATIC_ADD(.prefix = prefix, .prefix_len = prefix_len, .end_func_type = &end_func, .paths = lookup);
    STATIC_SEND();
    NH_NOTIFY_CB_MSG(default_nh_notify_callback, "Did not receive notify in time");
    ZCHK_EQ(1, ctx->spy.spy_nh_notify_path_count, "Should have had resolved NH, with single path (decap & lookup)");
    ZCHK_EQ(0, ctx->spy.spy_nh_notify_metric, "Metric should be forced to 0 for xtable or pop&lookup");
    NH_BATCH_OPEN();
    NH_SYNC_REGISTER(prefix, prefix_len, nh_reg_flags);
    /* Wipes what the notification left in the spy, so that the checks below can pass only on what
       the synchronous answer supplies. */
    memset(&ctx->spy, 0, sizeof(ctx->spy));
    default_nh_notify_callback(ctx->proto[TEST_PROTO_ID_BGP][afi].tableid, &return_next_hop,
                               &ctx->proto[TEST_PROTO_ID_BGP][afi]);
    /* Counts for more than it seems: the wiped spy already has the metric 0, so the path count of
       1 is what shows that the answer was really filled in. */
    ZCHK_EQ(1, ctx->spy.spy_nh_notify_path_count, "Should have had resolved NH, with single path (decap & lookup)");
    ZCHK_EQ(0, ctx->spy.spy_nh_notify_metric,
            "Metric should be forced to 0 for xtable or decap&lookup, even for Sync lookup");
    NH_BATCH_OPEN();
    NH_UNREGISTER(prefix, prefix_len, nh_reg_flags);
}

static void test_nh_tracking_considers_non_recursive_cross_afi_route_for_final_metric(void)
{
    CASE_BEGIN(COPRIN_IPV6);
    const char *igp_prefix = "2001:3:3:3::3", *bgp_prefix = "2111:10:0:3::1111";
    /* The BGP route goes over the IGP prefix, which in turn has an IPv4-mapped next hop in another
       table, with an interface. The recursion therefore has to end on a path that crosses the
       address family. */
    const uint8_t igp_prefix_len = 128, bgp_prefix_len = 128;
    /* igp_metric repeats the path_metric written in the table below, and the two must be changed
       together. The flag word 0x8004 is re-register plus recurse. */
    const uint32_t igp_metric = 90, nh_reg_flags = 0x8004;
    static const helper_path_args x_afi_non_recursive_path[] = {
        {.table_id = 0xE0000000u, .nexthop = "::ffff:3.3.3.3", .ifhandle = 1, .path_metric = 90}, HELPER_PATH_END};
    static const helper_path_args recursive_path[] = {{.nexthop = "2001:3:3:3::3", .path_metric = 10000},
                                                      HELPER_PATH_END};
    ZCHK(NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = igp_prefix, .prefix_len = igp_prefix_len,
                .paths = x_afi_non_recursive_path),
         "");
    NH_SEND();
    ZCHK(NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_BGP], .prefix = bgp_prefix, .prefix_len = bgp_prefix_len,
                .paths = recursive_path),
         "");
    NH_SEND();
    NH_BATCH_OPEN();
    NH_SYNC_REGISTER(bgp_prefix, bgp_prefix_len, nh_reg_flags);
    ZCHK_EQ(1, return_next_hop.n_paths, "Routes should have recursed to single output path");
    /* The BGP path offers 10000 and the IGP path 90. Getting 90 shows that the metric comes from
       the path at which the recursion ended. */
    ZCHK_EQ(igp_metric, return_next_hop.dest_metric, "Should have recursively resolved to IGP path metric");
    NH_BATCH_OPEN();
    NH_UNREGISTER(bgp_prefix, bgp_prefix_len, nh_reg_flags);
    /* The case deletes both of its routes itself. The two deletions share one send. */
    ZCHK(NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = igp_prefix, .prefix_len = igp_prefix_len,
                .is_delete = true, .no_paths = true, .distance = 256),
         "");
    ZCHK(NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_BGP], .prefix = bgp_prefix, .prefix_len = bgp_prefix_len,
                .is_delete = true, .no_paths = true, .distance = 256),
         "");
    NH_SEND();
}

/* -------------------- quarantine during re-evaluation, UPA route */

#define IP_RTF_EXT_UPA 0x800ull

static void test_newly_quarantined_path_during_reeval(void)
{
    CASE_BEGIN(COPRIN_IPV4);
    static const helper_path_args isis[] = {{.nexthop = "3.3.3.3", .ifhandle = 69}, HELPER_PATH_END};
    static const helper_path_args bgp_pair[] = {{.nexthop = "1.1.1.1", .path_flags = 0x9800000000ull},
                                                {.nexthop = "1.1.1.2", .path_flags = 0x1A00000000ull},
                                                HELPER_PATH_END};
    static const helper_path_args bgp_single[] = {{.nexthop = "1.1.1.1", .path_flags = 0x9800000000ull},
                                                  HELPER_PATH_END};
    coprin_test_zeltf_protocol_ctx *isis_p = ctx->proto[TEST_PROTO_ID_ISIS], *bgp_p = ctx->proto[TEST_PROTO_ID_BGP];
    (void)NH_ADD(.proto_array = isis_p, .prefix = "1.1.1.0", .prefix_len = 24, .distance = 115, .paths = isis);
    (void)NH_ADD(.proto_array = isis_p, .prefix = "1.1.1.1", .prefix_len = 32, .distance = 115, .paths = isis);
    (void)NH_ADD(.proto_array = isis_p, .prefix = "1.1.1.2", .prefix_len = 32, .distance = 115, .paths = isis);
    ZCHK(helper_route_send(.afi = afi), "RIB did not accept isis route");
    (void)NH_ADD(.proto_array = bgp_p, .prefix = "1.1.1.0", .prefix_len = 24, .distance = 200, .paths = bgp_pair);
    (void)NH_ADD(.proto_array = bgp_p, .prefix = "1.1.1.2", .distance = 200, .paths = bgp_pair);
    (void)NH_ADD(.proto_array = bgp_p, .prefix = "1.1.1.1", .distance = 200, .paths = bgp_single);
    /* ISIS leads for each of the three prefixes, so the BGP routes are expected to be taken as
       backups. */
    ZCHK(helper_route_send(.afi = afi, .expected_send_result = BATCH_SOME_BACKUP,
                           .expected_route_result = BATCH_ROUTE_SOME_BACKUP, .expected_path_result = 1),
         "RIB did not accept bgp routes");
    (void)NH_ADD(.proto_array = isis_p, .prefix = "1.1.1.0", .prefix_len = 24, .is_delete = true, .no_paths = true,
                 .distance = 256);
    /* The ISIS routes are withdrawn in three separate sends: the /24 first, then one host route
       after the other. After each of them the RIB has to judge the BGP routes again with less
       support beneath them. */
    ZCHK(helper_route_send(.afi = afi), "RIB did not accept isis route");
    (void)NH_ADD(.proto_array = isis_p, .prefix = "1.1.1.1", .prefix_len = 32, .distance = 115, .is_delete = true,
                 .no_paths = true);
    ZCHK(helper_route_send(.afi = afi), "RIB did not accept isis route");
    (void)NH_ADD(.proto_array = isis_p, .prefix = "1.1.1.2", .prefix_len = 32, .distance = 115, .is_delete = true,
                 .no_paths = true);
    ZCHK(helper_route_send(.afi = afi), "RIB did not accept isis route");
    /* The collection's trigger is checked: the RIB answers it. */
    helper_trigger_rib_gc(COPRIN_IPV4, false);
    /* And the RIB still answers after the collection ran: the BGP route is
     * looked up. Its two next hops resolve only through itself once the
     * host routes under it are quarantined, so it is quarantined too and
     * the answer is that there is no such route. */
    coprin_route2 *route = NULL;
    /* A missing route is the wanted answer here, told to the helper by expect_failed_lookup. The
       check fails if the RIB gives no such answer. */
    ZCHK(NH_GET_ROUTE(&route, .proto_array = bgp_p, .prefix = "1.1.1.0", .prefix_len = 24,
                      .expect_failed_lookup = true),
         "RIB did not answer a lookup after the collection");
}

static void test_adding_quarantined_route_with_valid_ancestor_no_crash(void)
{
    CASE_BEGIN(COPRIN_IPV4);
    static const helper_path_args isis16[] = {{.nexthop = "5.5.5.5", .ifhandle = 69}, HELPER_PATH_END};
    NH_BATCH_OPEN();
    NH_ASYNC_REGISTER_MSG("1.1.1.1", 32, rib_nh_reg_nh_recurse | rib_nh_reg_nh_allow_default,
                          "Could not registered properly for NH tracking");
    (void)NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = "1.1.0.0", .prefix_len = 16,
                 .distance = 115, .paths = isis16);
    ZCHK(helper_route_send(.afi = afi), "RIB did not accept isis route");
    /* Runs the whole earlier case as the remaining steps, with its checks. The registration and
       the /16 made here are in place during all of them. */
    test_newly_quarantined_path_during_reeval();
}

static void test_nh_tracking_down_event_with_upa_route(void)
{
    CASE_BEGIN(COPRIN_IPV6);
    const char *summary_prefix = "fccc:ccc1::", *locator_addr = "fccc:ccc1:1::";
    const uint8_t summary_prefix_len = 32, locator_len = 48;
    static const helper_path_args paths1[] = {{.nexthop = "3::3", .ifhandle = 0x4090}, HELPER_PATH_END};
    /* The handle of the null interface is asked for at run time, so this array cannot be static
       and constant as the other one is. */
    helper_path_args paths_drop[] = {{.ifhandle = rib_test_get_null0_ifhandle()}, HELPER_PATH_END};
    coprin_test_zeltf_protocol_ctx *isis_p = ctx->proto[TEST_PROTO_ID_ISIS];
    /* The /32 summary covers the tracked address and has an interface path. It is what the next
       hop resolves through whenever the /48 is absent. */
    ZCHK(NH_ADD(.proto_array = isis_p, .prefix = summary_prefix, .prefix_len = summary_prefix_len, .paths = paths1),
         "");
    NH_SEND();
    ZCHK_ERR(coprin_nh_batch_init(ctx->rib[afi].rib_connp, 0), "");
    NH_SYNC_REGISTER_MSG(locator_addr, 128, rib_nh_reg_nh_recurse, "Could not registered properly for NH tracking");
    /* The synchronous answer goes through the default callback so that it can be checked by way of
       the spy, like the notifications that follow. */
    default_nh_notify_callback(ctx->proto[TEST_PROTO_ID_BGP][afi].tableid, &return_next_hop,
                               &ctx->proto[TEST_PROTO_ID_BGP][afi]);
    ZCHK(ctx->spy.spy_got_nh_notify_callback, "Should have got notify callback");
    ZCHK_EQ_D(1, ctx->spy.spy_nh_notify_path_count, "Should be resolved with summary route path");
    /* Clears values as well as the flag, so neither the path count nor the callback check of the
       next step can pass on what is left from this one. */
    memset(&ctx->spy, 0, sizeof(ctx->spy));
    /* The /48 is more specific than the summary, so the address now matches a route that has the
       UPA flag and drops. The client must see 0 paths although the /32 is still there. */
    ZCHK(NH_ADD(.proto_array = isis_p, .prefix = locator_addr, .prefix_len = locator_len,
                .extended_flags = IP_RTF_EXT_UPA, .paths = paths_drop),
         "");
    NH_SEND();
    ZCHK(coprin_test_zeltf_get_rib_notify(&ctx->rib[afi]), "Did not receive Notify in time");
    ZCHK_ERR(coprin_fetch_update(ctx->rib[afi].rib_connp, &ctx->proto[TEST_PROTO_ID_BGP][afi],
                                 RIB_REDIST_NEXTHOPS_BATCH_CALLBACK, default_nh_notify_callback, RIB_REDIST_ARGS_END),
             "Should have fetched new update where prefix is unresolved");
    ZCHK(ctx->spy.spy_got_nh_notify_callback, "Should have got notify callback");
    ZCHK_EQ_D(0, ctx->spy.spy_nh_notify_path_count, "Route should be unresolved");
    memset(&ctx->spy, 0, sizeof(ctx->spy));
    /* The deletion carries the UPA flag as the addition did. With the /48 gone the summary serves
       the address again and the count returns to 1. */
    ZCHK(NH_ADD(.proto_array = isis_p, .prefix = locator_addr, .prefix_len = locator_len,
                .extended_flags = IP_RTF_EXT_UPA, .is_delete = true, .no_paths = true, .distance = 256),
         "");
    NH_SEND();
    ZCHK(coprin_test_zeltf_get_rib_notify(&ctx->rib[afi]), "Did not receive Notify in time");
    ZCHK_ERR(coprin_fetch_update(ctx->rib[afi].rib_connp, &ctx->proto[TEST_PROTO_ID_BGP][afi],
                                 RIB_REDIST_NEXTHOPS_BATCH_CALLBACK, default_nh_notify_callback, RIB_REDIST_ARGS_END),
             "Should have fetched new update where prefix is resolved again");
    ZCHK(ctx->spy.spy_got_nh_notify_callback, "Should have got notify callback");
    ZCHK_EQ_D(1, ctx->spy.spy_nh_notify_path_count, "Should be resolved with summary route path");
    memset(&ctx->spy, 0, sizeof(ctx->spy));
}

/* The largest 32-bit value, 2^32 - 1. An unresolved next hop is reported with this metric, so it
   can be told apart from a real route with the metric 0. */
#define RIB_METRIC_INACCESSIBLE 4294967295u

/* The test locator "usid" of rows 64 and 65, made at a prefix or removed. */
#define NH_TEST_LOCATOR(pfx, make)                                                                             \
    helper_srv6_set_locator(.name = "usid", .prefix = (pfx), .prefix_len = 48, .create = (make), .arg = 2)

/* The notification steps of rows 64 and 65. Each waits for the pulse
 * before it fetches (the rows as written fetch at once, racing the RIB's
 * notification). */
#define NH_SRV6_FETCH(fetch_msg)                                                                               \
    do {                                                                                                       \
        ZCHK(coprin_test_zeltf_get_rib_notify(&ctx->rib[afi]), "Did not receive Notify in time");              \
        ZCHK_ERR(coprin_fetch_update(ctx->rib[afi].rib_connp, &ctx->proto[TEST_PROTO_ID_BGP][afi],             \
                                     RIB_REDIST_NEXTHOPS_BATCH_CALLBACK, default_nh_notify_callback,           \
                                     RIB_REDIST_ARGS_END),                                                     \
                 fetch_msg);                                                                                   \
        ZCHK(ctx->spy.spy_got_nh_notify_callback, "Should have got notify callback");                          \
    } while (0)

static void test_nh_tracking_of_local_only_uA_sid(void)
{
    CASE_BEGIN(COPRIN_IPV6);
    /* The tracked address lies outside the locator's own prefix fccc:cc00:1::/48, so the locator
       coming up is not what resolves it; the SID added below is. */
    const char *nh_addr = "fccc:cc00:e000::";
    static const helper_path_args paths1[] = {{.nexthop = "3::3", .ifhandle = 0x4090}, HELPER_PATH_END};
    static const helper_path_args paths2[] = {{.nexthop = "3::3", .ifhandle = 0x4090},
                                              {.nexthop = "4::4", .ifhandle = 0x4070}, HELPER_PATH_END};
    NH_TEST_LOCATOR("fccc:cc00:1::", true);
    ZCHK(helper_wait_for_locator_up("usid"), "Locator never came up");
    /* Tells the teardown to remove the locator and its SIDs, so the cleanup also takes place when
       one of the checks below ends the case. */
    ctx->srv6_locator_created = 1;
    /* Read after the locator has come up, because the value goes into the SID request as the
       locator to use. */
    uint32_t locator = helper_srv6_get_locator_count();
    NH_BATCH_OPEN();
    NH_ASYNC_REGISTER_MSG(nh_addr, 128, rib_nh_reg_nh_recurse, "Could not registered properly for NH tracking");
    uint8_t adj[16];
    inet_pton(AF_INET6, "fe80:1:1::2", adj);
    sidmgr_sid_req req;
    /* Puts together the request for an adjacency SID from the locator, the interface name and the
       neighbour's address. Both route additions below point to this one request, so it must stay
       alive until the second send. */
    rib_test_srv6_sid_req_ua(&req, locator, 0xFFFF, "dummy_interface_0x4090", adj, 0, 0, 0);
    (void)NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_LOCAL_SRV6], .prefix = "0::0", .prefix_len = 128,
                 .sid_req = &req, .expected_sid_result = 1, .paths = paths1);
    ZCHK(helper_send_srv6_sid(), "Should be able to add SID");
    /* The address was registered without a route, so this notification comes from the local SID
       route appearing with its one path. */
    NH_SRV6_FETCH("Should have fetched update");
    ZCHK_EQ_D(1, ctx->spy.spy_nh_notify_path_count, "Notification should have got one path");
    ctx->spy.spy_got_nh_notify_callback = 0;
    (void)NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_LOCAL_SRV6], .prefix = "0::0", .prefix_len = 128,
                 .sid_req = &req, .expected_sid_result = 1, .flush_paths = true, .paths = paths2);
    /* The second send repeats the same SID request with two paths and a flush, so it changes the
       existing entry, and the client must hear of 2 paths. */
    ZCHK(helper_send_srv6_sid(), "Should be able to add SID");
    NH_SRV6_FETCH("Should have fetched new update with 2 paths");
    ZCHK_EQ_D(2, ctx->spy.spy_nh_notify_path_count, "Notification should have got two paths");
    NH_TEST_LOCATOR("fccc:cc00:1::", false);
}

static void test_nh_tracking_of_locator_uN(void)
{
    /* Here the locator's own prefix is tracked, with its length 48. No route or SID is added by
       the case: creating the locator has to produce the route the client is told about. */
    CASE_BEGIN(COPRIN_IPV6);
    const char *nh_addr = "cafe:bb00:8::";
    NH_BATCH_OPEN();
    NH_ASYNC_REGISTER_MSG(nh_addr, 48, rib_nh_reg_nh_recurse, "Could not registered properly for NH tracking");
    NH_TEST_LOCATOR("cafe:bb00:8::", true);
    ZCHK(helper_wait_for_locator_up("usid"), "Locator never came up");
    /* Marked once the locator is up; from here on the teardown cleans up the SRv6 state. */
    ctx->srv6_locator_created = 1;
    NH_SRV6_FETCH("Should have fetched new update with 1 paths");
    ZCHK_EQ_D(1, ctx->spy.spy_nh_notify_path_count, "Notification should have got one path");
    /* The spy starts at 0 too, so the path count of 1 checked before this is what shows that the
       metric was delivered. */
    ZCHK_EQ(0, ctx->spy.spy_nh_notify_metric, "Metric should be forced to 0 for uN");
    ctx->spy.spy_got_nh_notify_callback = 0;
    NH_TEST_LOCATOR("fccc:cc00:1::", false);
    /* Waits until the locator is really gone before the notification is fetched, since the removal
       is not finished when the call returns. */
    ZCHK(helper_wait_for_locator_down("usid"), "Locator never came down");
    NH_SRV6_FETCH("Should have fetched new update with 0 paths");
    ZCHK_EQ_D(0, ctx->spy.spy_nh_notify_path_count, "Notification should have got 0 paths for unresolved route");
    /* With no paths left the metric must be the inaccessible value and not the 0 of the resolved
       state. */
    ZCHK_EQ(RIB_METRIC_INACCESSIBLE, ctx->spy.spy_nh_notify_metric,
            "Metric should be INACCESSIBLE for unresolved route");
}
/* ------------------- unresolved more-specific routes and UPA routes */


#define UPA_SUMMARY()                                                                                          \
    do {                                                                                                       \
        ZCHK(NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = "fccc:ccc1::", .prefix_len = 32,  \
                    .paths = upa_paths1),                                                                      \
             "");                                                                                              \
        NH_SEND();                                                                                             \
    } while (0)
/* Takes paths_drop from the function that uses it, so a case must declare an array of that name.
   The route is a /48 inside the /32 of UPA_SUMMARY, with the UPA flag. */
#define UPA_ROUTE()                                                                                            \
    do {                                                                                                       \
        ZCHK(NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = "fccc:ccc1:1::", .prefix_len = 48, \
                    .extended_flags = IP_RTF_EXT_UPA, .paths = paths_drop),                                    \
             "");                                                                                              \
        NH_SEND();                                                                                             \
    } while (0)
/* Removes the /48 and leaves the summary alone, after which the tracked address should resolve
   through the /32. */
#define UPA_DELETE()                                                                                           \
    do {                                                                                                       \
        ZCHK(NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = "fccc:ccc1:1::", .prefix_len = 48, \
                    .extended_flags = IP_RTF_EXT_UPA, .is_delete = true, .no_paths = true, .distance = 256),  \
             "");                                                                                              \
        NH_SEND();                                                                                             \
    } while (0)
/* The same three steps as NH_NOTIFY with the default callback, but with a message for the fetch,
   so a failure says which update of the case was missing. */
#define UPA_FETCH(msg)                                                                                         \
    do {                                                                                                       \
        ZCHK(coprin_test_zeltf_get_rib_notify(&ctx->rib[afi]), "Did not receive Notify in time");              \
        ZCHK_ERR(coprin_fetch_update(ctx->rib[afi].rib_connp, &ctx->proto[TEST_PROTO_ID_BGP][afi],             \
                                     RIB_REDIST_NEXTHOPS_BATCH_CALLBACK, default_nh_notify_callback,           \
                                     RIB_REDIST_ARGS_END),                                                     \
                 msg);                                                                                         \
        ZCHK(ctx->spy.spy_got_nh_notify_callback, "Should have got notify callback");                          \
    } while (0)
#define UPA_UNRESOLVED() ZCHK_EQ_D(0, ctx->spy.spy_nh_notify_path_count, "Route should be unresolved")
/* One path has to be present and the metric must not be the inaccessible value. The spy is cleared
   at the end, so the next fetch starts from an empty state. */
#define UPA_RESOLVED()                                                                                         \
    do {                                                                                                       \
        ZCHK_EQ_D(1, ctx->spy.spy_nh_notify_path_count, "Should be resolved with summary route path");        \
        if (ctx->spy.spy_nh_notify_metric == RIB_METRIC_INACCESSIBLE)                                          \
            zeltf_log_error("Unexpected: %u. Metric should be accessible", ctx->spy.spy_nh_notify_metric);    \
        memset(&ctx->spy, 0, sizeof(ctx->spy));                                                                \
    } while (0)
/* A wrong metric is logged and the case goes on, so the later steps still run. Like UPA_RESOLVED
   it clears the spy and therefore has to come last among the checks of a step. */
#define UPA_SOFT_INACCESSIBLE()                                                                                \
    do {                                                                                                       \
        if (ctx->spy.spy_nh_notify_metric != RIB_METRIC_INACCESSIBLE)                                          \
            zeltf_log_error("Expected: %u, Got: %u. Metric should be inaccessible", RIB_METRIC_INACCESSIBLE,  \
                            ctx->spy.spy_nh_notify_metric);                                                    \
        memset(&ctx->spy, 0, sizeof(ctx->spy));                                                                \
    } while (0)

/* The one interface path of the summary; the count of 1 expected by UPA_RESOLVED is this path. */
static const helper_path_args upa_paths1[] = {{.nexthop = "3::3", .ifhandle = 0x4090}, HELPER_PATH_END};

static void test_basic_nh_tracking_when_unresolved_more_specific_route_is_deleted_and_parent_is_resolved(void)
{
    CASE_BEGIN(COPRIN_IPV6);
    /* Not a drop path in this case: the next hop 1::1 has no route and no interface, so the BGP
       /48 cannot be resolved. It shows the same outcome for the client without a UPA route. */
    static const helper_path_args paths_drop[] = {{.nexthop = "1::1"}, HELPER_PATH_END};
    UPA_SUMMARY();
    ZCHK(NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_BGP], .prefix = "fccc:ccc1:1::", .prefix_len = 48,
                .paths = paths_drop),
         "");
    NH_SEND();
    ZCHK_ERR(coprin_nh_batch_init(ctx->rib[afi].rib_connp, 0), "");
    /* The tracked address is a /128 inside both the /48 and the /32. The unresolved /48 is the
       more specific match and must not be skipped in favour of the summary. */
    ZCHK_ERR(coprin_nh_batch_register2(ctx->rib[afi].rib_connp, ctx->proto[TEST_PROTO_ID_BGP][afi].tableid,
                                       helper_temp_addr("fccc:ccc1:1::"), 128, rib_nh_reg_nh_recurse),
             "Could not registered properly for NH tracking");
    ZCHK_ERR(coprin_nh_batch_finish(ctx->rib[afi].rib_connp), "");
    /* An asynchronous registration is answered even when the next hop is unresolved, so there is
       an update to fetch before any route has changed. */
    UPA_FETCH("Should have fetched first update where prefix is unresolved (BGP recursive with no resolution)");
    UPA_UNRESOLVED();
    UPA_SOFT_INACCESSIBLE();
    /* With the unresolved route deleted, the summary is the best match, and the next update must
       be resolved with an accessible metric. */
    ZCHK(NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_BGP], .prefix = "fccc:ccc1:1::", .prefix_len = 48,
                .is_delete = true, .no_paths = true, .distance = 256),
         "");
    NH_SEND();
    UPA_FETCH("Should have fetched new update where prefix is resolved again by ISIS summary");
    UPA_RESOLVED();
}

static void test_async_nh_tracking_register_with_upa_route_existing_becomes_resolved_when_deleted(void)
{
    CASE_BEGIN(COPRIN_IPV6);
    helper_path_args paths_drop[] = {{.ifhandle = rib_test_get_null0_ifhandle()}, HELPER_PATH_END};
    /* Both routes are in place before the registration, unlike in the down-event case, where the
       UPA route arrives later. The first update must therefore be unresolved from the start. */
    UPA_SUMMARY();
    UPA_ROUTE();
    ZCHK_ERR(coprin_nh_batch_init(ctx->rib[afi].rib_connp, 0), "");
    ZCHK_ERR(coprin_nh_batch_register2(ctx->rib[afi].rib_connp, ctx->proto[TEST_PROTO_ID_BGP][afi].tableid,
                                       helper_temp_addr("fccc:ccc1:1::"), 128, rib_nh_reg_nh_recurse),
             "Could not registered properly for NH tracking");
    ZCHK_ERR(coprin_nh_batch_finish(ctx->rib[afi].rib_connp), "");
    UPA_FETCH("Should have fetched first update where prefix is unresolved (UPA)");
    UPA_UNRESOLVED();
    /* Compared before the spy is wiped on the next line, and as a hard check, unlike the logged
       comparison the other two cases use at this point. */
    ZCHK_EQ(RIB_METRIC_INACCESSIBLE, ctx->spy.spy_nh_notify_metric, "Metric should be inaccessible");
    memset(&ctx->spy, 0, sizeof(ctx->spy));
    UPA_DELETE();
    UPA_FETCH("Should have fetched new update where prefix is resolved again");
    UPA_RESOLVED();
}

static void test_sync_nh_tracking_register_with_upa_route_existing_becomes_resolved_when_deleted(void)
{
    CASE_BEGIN(COPRIN_IPV6);
    helper_path_args paths_drop[] = {{.ifhandle = rib_test_get_null0_ifhandle()}, HELPER_PATH_END};
    UPA_SUMMARY();
    UPA_ROUTE();
    NH_SYNC_REGISTER_MSG("fccc:ccc1:1::", 128, rib_nh_reg_nh_recurse, "Could not registered properly for NH tracking");
    /* The synchronous counterpart of the first update: the answer is put into the spy by a direct
       call, and the same macros then judge it. */
    default_nh_notify_callback(ctx->proto[TEST_PROTO_ID_BGP][afi].tableid, &return_next_hop,
                               &ctx->proto[TEST_PROTO_ID_BGP][afi]);
    ZCHK(ctx->spy.spy_got_nh_notify_callback, "Should have got notify callback");
    UPA_UNRESOLVED();
    UPA_SOFT_INACCESSIBLE();
    UPA_DELETE();
    /* The second update comes as a notification again, since a synchronous registration goes on
       being tracked after its answer. */
    UPA_FETCH("Should have fetched new update where prefix is resolved again");
    UPA_RESOLVED();
}

static void test_nh_tracking_of_upa_route_displays_in_show_commands(void)
{
    CASE_BEGIN(COPRIN_IPV6);
    helper_path_args paths_drop[] = {{.ifhandle = rib_test_get_null0_ifhandle()}, HELPER_PATH_END};
    /* Builds the same unresolved state as the other UPA cases and then looks at the text the
       operator sees, not at the record. */
    UPA_SUMMARY();
    UPA_ROUTE();
    NH_SYNC_REGISTER_MSG("fccc:ccc1:1::", 128, rib_nh_reg_nh_recurse, "Could not registered properly for NH tracking");
    helper_show_rib_nexthop(&s_rib_nexthop, .afi = afi, .filter = "fccc:ccc1:1::");
    /* The route that keeps the address unresolved is named with its own prefix and length, the
       /48, and not with the /128 that was registered. */
    ZCHK(helper_is_in_show_command(&s_rib_nexthop,
                                   "Un-Resolving route: fccc:ccc1:1::/48 known via \"isis coprin_test_zeltf\""),
         "Should be displayed as unresolved");
    /* The number is RIB_METRIC_INACCESSIBLE written in decimal, the same metric the client is
       given. */
    ZCHK(helper_is_in_show_command(&s_rib_nexthop, "Metric computed: 4294967295"),
         "Should have Inaccessible Metric (MAX_U32)");
    ZCHK(helper_is_not_in_show_command(&s_rib_nexthop, "Destination paths:"), "Should not have resolving paths");
    helper_show_output_free(&s_rib_nexthop);
}

/* ------------- backup paths, quarantined paths and the withhold flag */

#define RTF_EXT_WITHHOLD_ADVERTISEMENT 0x400ull
/* The second extended flag of the withhold case. It takes the place of the first one on the
   label-only route and is meant to change what the merged route shows. */
#define RTF_EXT_ROUTE_NO_FIB_REDIST 0x1000ull
#define RTF_LOCAL_LABEL_REDIST_NON_FIB 0x40000000u
/* One above the largest value of a 20-bit MPLS label, 1048575, so it cannot be mistaken for a real
   label. */
#define MPLS_LABEL_ANY_LABEL 0x100000u
#define IP_WORST_DISTANCE 255
/* Recurse, allow the default route and list backup paths as well, together 0x26. The path counts
   in the cases using it therefore include backups. */
#define BACKUP_REG_FLAGS (rib_nh_reg_nh_recurse | rib_nh_reg_nh_allow_default | rib_nh_reg_nh_pack_backup_paths)

static const helper_path_args set_b[] = {{.nexthop = "4.4.4.4", .ifhandle = 0x1234}, HELPER_PATH_END};
static const helper_path_args set_c[] = {{.nexthop = "1.1.1.1"}, HELPER_PATH_END};

static void test_nh_tracking_of_backup_paths_not_permanently_stuck(void)
{
    CASE_BEGIN(COPRIN_IPV4);
    static const helper_path_args set_a[] = {{.nexthop = "2.2.2.2"},
                                             {.nexthop = "3.3.3.3", .path_flags = 0x200000000ull}, HELPER_PATH_END};
    static const helper_path_args set_d[] = {{.nexthop = "6.6.6.6", .ifhandle = 0x4321}, HELPER_PATH_END};
    coprin_test_zeltf_protocol_ctx *bgp_p = ctx->proto[TEST_PROTO_ID_BGP], *isis_p = ctx->proto[TEST_PROTO_ID_ISIS];
    (void)NH_ADD(.proto_array = bgp_p, .prefix = "1.1.1.1", .prefix_len = 32, .paths = set_a);
    (void)NH_ADD(.proto_array = bgp_p, .prefix = "3.3.3.0", .prefix_len = 24, .paths = set_c);
    (void)NH_ADD(.proto_array = bgp_p, .prefix = "5.5.5.5", .prefix_len = 32, .paths = set_c);
    (void)helper_route_send(.afi = afi);
    (void)NH_ADD(.proto_array = isis_p, .prefix = "2.2.2.2", .prefix_len = 32, .paths = set_b);
    (void)NH_ADD(.proto_array = isis_p, .prefix = "3.3.3.3", .prefix_len = 32, .paths = set_b);
    (void)helper_route_send(.afi = afi);
    NH_BATCH_OPEN();
    NH_SYNC_REGISTER("5.5.5.5", 32, BACKUP_REG_FLAGS);
    ZCHK_EQ(2, return_next_hop.n_paths, "Expecting NH resolved");
    (void)NH_ADD(.proto_array = isis_p, .prefix = "3.3.3.3", .is_delete = true, .no_paths = true, .distance = 256);
    (void)helper_route_send(.afi = afi);
    NH_NO_NOTIFY();
    coprin_route2 *returned_route = NULL;
    (void)NH_GET_ROUTE(&returned_route, .prefix = "3.3.3.0", .prefix_len = 24, .proto_array = isis_p,
                       .expect_failed_lookup = true);
    (void)NH_ADD(.proto_array = isis_p, .prefix = "3.3.3.3", .prefix_len = 32, .paths = set_d);
    (void)helper_route_send(.afi = afi);
    /* The host route comes back over a different path, 6.6.6.6. The backup must become usable
       again and the client be told, which shows that the loop has not left it stuck. */
    NH_NOTIFY();
    ZCHK_EQ(2, ctx->spy.spy_nh_notify_path_count, "Expecting NH to be resolved again");
    /* The collection is run before the last lookup, which expects the /24 to be found again after
       it was absent during the loop. */
    helper_trigger_rib_gc(COPRIN_IPV4, false);
    /* The prefix and its length apart: "3.3.3.0/24" with the default length
     * 32 names no route. */
    CT_TRY(250, 100)
    {
        coprin_test_check_logged(
            NH_GET_ROUTE(&returned_route, .prefix = "3.3.3.0", .prefix_len = 24, .proto_array = isis_p),
            "helper_get_route(&returned_route, .prefix = \"3.3.3.0/24\", .proto_array = ctx->proto[TEST_PROTO_ID_ISIS])",
            CT_PLACE, "Could not find route unquarantined");
    }
}

static void test_backup_path_aigp_metrics_ignored_in_nexthop_tracking_results(void)
{
    /* Both BGP paths and all IGP paths have metrics, and each candidate is a different number
       except for the three 30s: 170 and 130 on BGP, 160 and 30 below. The reported metric thus
       shows where it was taken from. */
    CASE_BEGIN(COPRIN_IPV4);
    /* Label stacks have no separate length; each one stops at the end mark. */
    static const uint32_t l24306[] = {24306, COPRIN_TEST_LABEL_END}, l65191[] = {65191, COPRIN_TEST_LABEL_END},
                          l24307[] = {24307, COPRIN_TEST_LABEL_END};
    static const helper_path_args p1[] = {
        {.nexthop = "1.1.1.1", .ifhandle = 144, .label_stack = l24306, .path_metric = 160, .path_id = 1},
        HELPER_PATH_END};
    static const helper_path_args p2[] = {
        {.nexthop = "3.3.3.3", .ifhandle = 208, .label_stack = l65191, .path_metric = 30, .path_id = 2},
        {.nexthop = "4.4.4.4", .ifhandle = 240, .label_stack = l65191, .path_metric = 30, .path_id = 1,
         .protected_bitmap_value = 2},
        {.nexthop = "3.3.3.3", .ifhandle = 208, .label_stack = l65191, .path_metric = 30, .path_id = 2,
         .protected_bitmap_value = 1},
        HELPER_PATH_END};
    /* The flags of the first path, 0x1a00000000, contain the backup bit 0x200000000, and those of
       the second, 0x9800000000, do not. That makes the path with 170 the backup and the one with
       130 the primary. */
    static const helper_path_args p3[] = {
        {.nexthop = "10.10.10.10", .label_stack = l24307, .path_metric = 170, .path_flags = 0x1a00000000ull},
        {.nexthop = "20.20.20.20", .label_stack = l24307, .path_metric = 130, .path_flags = 0x9800000000ull},
        HELPER_PATH_END};
    const char *nh_addr = "100.100.100.100";
    (void)NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = "10.10.10.10", .prefix_flags = 0x8000000,
                 .extended_flags = 0x48, .distance = 115, .local_label = 24306, .paths = p1);
    (void)NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix = "20.20.20.20", .prefix_flags = 0x8000000,
                 .extended_flags = 0x48, .distance = 115, .local_label = 64191, .paths = p2);
    (void)helper_route_send(.afi = afi);
    (void)NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_BGP], .prefix = nh_addr, .prefix_flags = 0x8014008,
                 .distance = 200, .local_label = 24307, .paths = p3);
    (void)helper_route_send(.afi = afi);
    NH_SYNC_REGISTER(nh_addr, 32, rib_nh_reg_nh_recurse | rib_nh_reg_nh_pack_backup_paths);
    ZCHK_EQ(3u, NH_DEST_PATH_COUNT(&return_next_hop),
            "(Sync) Should receive all 3 paths (2 primary, 1 pure backup) if pack_backup_paths flag sent");
    /* 130 is the metric of the primary BGP path. The larger 170 belongs to the backup and must not
       be chosen, even though backup paths were asked for and are counted above. */
    ZCHK_EQ(130u, return_next_hop.dest_metric,
            "(Sync) Should have picked largest Primary path Metric, that is resolved over non BGP backup");
    /* The answer and the stored state are compared with the same number: the show text has to
       contain the 130 that the client was given. */
    helper_show_rib_nexthop(&s_rib_nexthop, .afi = afi, .filter = nh_addr);
    ZCHK(helper_is_in_show_command(&s_rib_nexthop, "Metric computed: 130"),
         "Looks like the cached last value not same as what was returned to us");
    helper_show_output_free(&s_rib_nexthop);
}

static void test_route_with_one_quarantined_path_still_resolved_for_nh(void)
{
    CASE_BEGIN(COPRIN_IPV4);
    static const helper_path_args set_e[] = {{.nexthop = "2.2.2.2"},
                                             {.nexthop = "3.3.3.3", .path_flags = 0x200000000ull},
                                             {.nexthop = "4.4.4.4"}, HELPER_PATH_END};
    coprin_test_zeltf_protocol_ctx *bgp_p = ctx->proto[TEST_PROTO_ID_BGP], *isis_p = ctx->proto[TEST_PROTO_ID_ISIS];
    (void)NH_ADD(.proto_array = bgp_p, .prefix = "5.5.5.5", .prefix_len = 32, .paths = set_c);
    (void)helper_route_send(.afi = afi);
    (void)NH_ADD(.proto_array = isis_p, .prefix = "2.2.2.2", .prefix_len = 32, .paths = set_b);
    (void)NH_ADD(.proto_array = isis_p, .prefix = "3.3.3.3", .prefix_len = 32, .paths = set_b);
    (void)NH_ADD(.proto_array = isis_p, .prefix = "4.4.4.4", .prefix_len = 32, .paths = set_c);
    (void)helper_route_send(.afi = afi);
    NH_BATCH_OPEN();
    NH_SYNC_REGISTER("5.5.5.5", 32, BACKUP_REG_FLAGS);
    ZCHK_EQ(0, return_next_hop.n_paths, "Expecting NH unresolved");
    (void)NH_ADD(.proto_array = bgp_p, .prefix = "1.1.1.1", .prefix_len = 32, .paths = set_e);
    (void)helper_route_send(.afi = afi);
    NH_NOTIFY();
    /* The looping path is left out and the other two remain, so one bad path must not make the
       whole route unusable for the client. */
    ZCHK_EQ(2, ctx->spy.spy_nh_notify_path_count, "Expecting NH to be resolved again");
}

static void test_nh_notify_with_withhold_advertisement_flag_on_local_route(void)
{
    CASE_BEGIN(COPRIN_IPV4);
    static const helper_path_args paths[] = {{.nexthop = "2.2.2.2", .ifhandle = 0x4090}, HELPER_PATH_END};
    coprin_route2 *route = NULL;
    memset(&return_next_hop, 0, sizeof(return_next_hop));
    /* The static route provides the paths. The ISIS entries that follow have none and bring just a
       label and flags, which the RIB merges into this route. */
    ZCHK(NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_STATIC], .paths = paths), "Expected to add Local Route");
    NH_SEND_MSG("Expected to send Local route");
    NH_BATCH_OPEN();
    NH_SYNC_REGISTER("1.1.1.1", 32, rib_nh_reg_nh_recurse);
    /* The label-only entry is sent twice. The first round must be notified and show the merged
       flag; the second is sent unchanged and left at once, so the check after the loop can watch
       for silence. */
    for (int round = 0; round < 2; round++) {
        ZCHK(NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix_flags = RTF_LOCAL_LABEL_REDIST_NON_FIB,
                    .extended_flags = RTF_EXT_WITHHOLD_ADVERTISEMENT, .local_label = MPLS_LABEL_ANY_LABEL,
                    .no_paths = TRUE, .distance = IP_WORST_DISTANCE),
             "Expected to add LocalLabel Only with extended flag");
        NH_SEND_MSG("Expected to send locallabel with flag");
        if (round == 1)
            break;
        /* The first notification of the case, so the flag is still clear from the setup. */
        NH_NOTIFY();
        ZCHK(NH_GET_ROUTE(&route, .proto_array = ctx->proto[TEST_PROTO_ID_BGP]), "Could not get route");
        ZCHK_EQ(RTF_EXT_WITHHOLD_ADVERTISEMENT, route->extended_flags, "Expected Route to merge Extended flag from EVPN");
        /* The entry asked for no particular label, and the merged route must report the same
           placeholder and not a number that looks allocated. */
        ZCHK_EQ(MPLS_LABEL_ANY_LABEL, route->local_label, "Local Label was used for merging, but should not have value");
    }
    /* The silence after the unchanged second round is watched for 5 seconds. */
    ZCHK(coprin_test_zeltf_no_rib_notify_secs(&ctx->rib[afi], 5), "Received unexpected notify");
    /* The same label-only entry with another extended flag, 0x1000 in place of 0x400. It differs
       from the last one in this word alone, so the notification has to come from the flag change. */
    ZCHK(NH_ADD(.proto_array = ctx->proto[TEST_PROTO_ID_ISIS], .prefix_flags = RTF_LOCAL_LABEL_REDIST_NON_FIB,
                .extended_flags = RTF_EXT_ROUTE_NO_FIB_REDIST, .local_label = MPLS_LABEL_ANY_LABEL, .no_paths = TRUE,
                .distance = IP_WORST_DISTANCE),
         "Expected to add LocalLabel Only with extended flag");
    NH_SEND_MSG("Expected to send locallabel with flag");
    ctx->spy.spy_got_nh_notify_callback = 0;
    NH_NOTIFY();
    ZCHK(NH_GET_ROUTE(&route, .proto_array = ctx->proto[TEST_PROTO_ID_BGP]), "Could not get route");
    /* The flag word must no longer be exactly the withhold flag. The value found is printed, since
       the check does not say what else it should be. */
    ZCHK(route->extended_flags != RTF_EXT_WITHHOLD_ADVERTISEMENT, "Unexpected: %u. Expected Route to merge Extended flag from EVPN",
         (unsigned)route->extended_flags);
    ZCHK_EQ(MPLS_LABEL_ANY_LABEL, route->local_label, "Local Label was used for merging, but should not have value");
}

/* ------------------------------------------------------------ table */

#define ROW(fn) {#fn, fn, {1}}
/* A row whose options also set the fifth value. It is used for the withhold case, the one with the
   fixed wait of several seconds. */
#define LONG_ROW(fn) {#fn, fn, {1, 0, 0, 0, 1}}
/* ROW turns the function name into the row's text as well, so renaming a function renames the
   test. A function not listed here is not run by the folder, and the empty entry closes the table,
   so new rows belong before it. */
static const zeltf_test_entry_t nh_tests_table[] = {
    ROW(test_nh_notify_mldp_flags),
    ROW(test_nh_notify_mldp_flags_v6),
    ROW(test_nh_notify_worst_metric),
    ROW(test_nh_notify_best_metric),
    ROW(test_nh_recursive_metric_behavior_baseline),
    ROW(test_nh_recursive_metric_behavior_reverted_with_bgp_force_nh_metric),
    ROW(test_nh_notify_default_route_sync_api),
    ROW(test_nh_notify_default_route),
    ROW(test_nh_notify_replicated_route),
    ROW(test_nh_notify_bgp_attributes),
    ROW(test_nexthop_registration_client_flags_are_updated_and_displayed_in_show),
    ROW(test_nh_notify_flush_dest_path_no_change),
    ROW(test_nh_notify_flush_dest_path_with_sid_list_no_change),
    ROW(test_nh_notify_dest_path_add_sid_list),
    ROW(test_nh_notify_dest_path_delete_sid_list),
    ROW(test_nh_notify_dest_path_diff_sid_list),
    ROW(test_nh_notify_dest_path_diff_sid_list_len),
    ROW(test_nh_notify_dest_path_add_sid_list_twice),
    ROW(test_nh_notify_dest_path_diff_sid_list_twice),
    ROW(test_nh_notify_dest_path_flap_sid_list),
    ROW(test_nh_notify_change_number_of_paths),
    ROW(test_nh_notify_proute_change),
    ROW(test_backup_path_metrics_ignored_in_nexthop_tracking_results),
    ROW(test_nh_notify_algo_set_single_add),
    ROW(test_nh_notify_algo_set_multi_add),
    ROW(test_nh_notify_algo_set_delete),
    ROW(test_nh_notify_algo_set_num_inc),
    ROW(test_nh_notify_algo_set_num_dec),
    ROW(test_nh_notify_algo_set_label_change),
    ROW(test_nh_notify_algo_set_algo_id_change),
    ROW(test_nh_notify_algo_set_metric_change),
    ROW(test_nh_notify_algo_set_num_inc_then_dec),
    ROW(test_nh_notify_algo_set_local_label_flap),
    ROW(test_nh_notify_algo_set_max_num),
    ROW(test_nh_down_notify_no_algo_set),
    ROW(test_nh_notify_no_algo_set_change),
    ROW(test_no_nh_notify_no_change),
    ROW(test_non_algo_client_no_nh_notify_algo_add),
    ROW(test_non_algo_client_not_getting_algo_in_update),
    ROW(test_nh_notify_first_backup_changed),
    ROW(test_nh_notify_resolved_non_recursive),
    ROW(test_nh_notify_unresolved_non_recursive),
    ROW(test_nh_notify_resolved_recursive),
    ROW(test_nh_notify_unresolved_recursive),
    ROW(test_nh_notify_resolved_longer_prefix),
    ROW(test_nh_notify_unresolved_quarantine),
    ROW(test_nh_notify_resolved_unquarantine),
    ROW(test_nh_notify_move_to_child_head),
    ROW(test_nh_notify_move_to_parent_head),
    ROW(test_nh_notify_dep_paths_list),
    ROW(test_nh_notify_dest_path_change),
    ROW(test_nh_mvpn_attribute_tlv_redistribution),
    ROW(test_nh_path_rt_attribute_tlv_redistribution),
    ROW(test_nh_notify_ifhandle_change),
    ROW(test_nh_notify_infosource_change),
    ROW(test_nh_notify_backup_route),
    ROW(test_nh_notify_with_default_route_allow_default),
    ROW(test_nh_notify_without_default_route_allow_default),
    ROW(test_nh_notify_with_default_route_no_allow_default),
    ROW(test_nh_notify_dep_paths_list_with_backup_route),
    ROW(test_nh_response_should_have_metric_0_for_any_table_lookup_srv6_routes),
    ROW(test_nh_tracking_considers_non_recursive_cross_afi_route_for_final_metric),
    ROW(test_newly_quarantined_path_during_reeval),
    ROW(test_adding_quarantined_route_with_valid_ancestor_no_crash),
    ROW(test_nh_tracking_of_local_only_uA_sid),
    ROW(test_nh_tracking_of_locator_uN),
    ROW(test_nh_tracking_down_event_with_upa_route),
    ROW(test_basic_nh_tracking_when_unresolved_more_specific_route_is_deleted_and_parent_is_resolved),
    ROW(test_async_nh_tracking_register_with_upa_route_existing_becomes_resolved_when_deleted),
    ROW(test_sync_nh_tracking_register_with_upa_route_existing_becomes_resolved_when_deleted),
    ROW(test_nh_tracking_of_upa_route_displays_in_show_commands),
    ROW(test_nh_tracking_of_backup_paths_not_permanently_stuck),
    ROW(test_route_with_one_quarantined_path_still_resolved_for_nh),
    ROW(test_backup_path_aigp_metrics_ignored_in_nexthop_tracking_results),
    LONG_ROW(test_nh_notify_with_withhold_advertisement_flag_on_local_route),
    {NULL, NULL, {0}},
};

/* The one entry point for the surrounding suite: it hangs the folder under the given parent. */
void nh_tests_register(zeltf_folder_t *parent)
{
    /* The initializers are positional: folder name, the setup and teardown around the whole
       folder, then the pair around each test, then the table. Swapping the pairs would still
       compile, but the cookie would be created anew for each test and the connections opened just
       once. */
    zeltf_folder_rec_t rec = {"nh_tests",        nh_tests_folder_setup, nh_tests_folder_teardown,
                              nh_tests_setup, nh_tests_teardown,     nh_tests_table};
    zeltf_create_test_folder_extended(parent, &rec);
}
