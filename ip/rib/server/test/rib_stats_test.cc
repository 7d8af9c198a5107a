// Statistics: which counter each operation raises, and the operations that
// must raise nothing.
#include <gtest/gtest.h>

#include <cstddef>
#include <string.h>

#include "backend.h"
#include "coprin6_edm_bag.h"
#include "kelvo.h"
#include "rcmd_lib.h"
#include "rib_debug.h"
#include "rib_server_edm.h"
#include "rib_server_stats.h"
#include "rib_stats.h"
#include "rib_test_trace.h"
#include "rib_util.h"
#include "tessa_test.h"

namespace {
// Each row takes a snapshot of the process-wide record on either side of one update, so the checks
// are on differences and do not depend on earlier rows.
TEST(RibStats, SynchronousCommandsCountTheirOwnCounter)
{
    ASSERT_EQ(rib_stats_init(), 0u);
    // The flag chooses the counter where one command serves two requests: command 12 raises
    // redist_proto with flag 1 and unreg_redist_proto with flag 0.
    struct {
        uint32_t command, flag;
        uint32_t rib_stats_lwm_t::*counter;  // null: only the totals
    } rows[] = {
        {0, 0, &rib_stats_lwm_t::first_hop},          {1, 0, &rib_stats_lwm_t::route_add},
        {5, 0, &rib_stats_lwm_t::other},              {12, 1, &rib_stats_lwm_t::redist_proto},
        {12, 0, &rib_stats_lwm_t::unreg_redist_proto}, {14, 0, &rib_stats_lwm_t::unreg_advertisement},
        {17, 0, &rib_stats_lwm_t::redist_reset},      {29, 0, &rib_stats_lwm_t::purge_client},
        {31, 0, &rib_stats_lwm_t::clear_aft},         {13, 1, nullptr},
        {15, 0, nullptr},                             {25, 0, nullptr},
        {28, 0, nullptr},                             {40, 1, nullptr},
    };
    for (auto &r : rows) {
        rib_stats_lwm_t before = rib_stats_lwm_get();
        rib_stats_lwm_update(7, r.command, 1, r.flag);
        rib_stats_lwm_t after = rib_stats_lwm_get();
        EXPECT_EQ(after.total_lwm, before.total_lwm + 1) << r.command;
        EXPECT_EQ(after.succcess, before.succcess + 1) << r.command;
        EXPECT_EQ(after.last_operation, r.command);
        EXPECT_EQ(after.last_client, 7u);
        // Not strictly greater, since two updates in quick succession may read the same clock
        // value.
        EXPECT_GE(after.last_lwm_time, before.last_lwm_time);
        // Every other counter stays: compare the records with the one
        // expected counter and the last-fields taken out.
        rib_stats_lwm_t a = after, b = before;
        // A row with a null counter skips this, so if its command raised a named counter after
        // all, the difference would still be there for the memcmp to find.
        if (r.counter) {
            EXPECT_EQ(a.*r.counter, b.*r.counter + 1) << r.command;
            a.*r.counter = b.*r.counter;
        }
        // These fields change by design, so they are made equal before the byte comparison.
        // last_oper_result is only levelled here; no check above looks at its value.
        a.total_lwm = b.total_lwm, a.succcess = b.succcess, a.last_operation = b.last_operation;
        a.last_client = b.last_client, a.last_oper_result = b.last_oper_result, a.last_lwm_time = b.last_lwm_time;
        // Up to the last member only: a struct copy need not copy the
        // tail padding.
        constexpr size_t used = offsetof(rib_stats_lwm_t, clear_aft) + sizeof(uint32_t);
        EXPECT_EQ(memcmp(&a, &b, used), 0) << r.command;
    }
}

TEST(RibStats, NextHopBatchOfUnregisterConvergeItemsCountsNoRequest)
{
    // The counts below are checked as absolute values, not as differences, so they need to start
    // from zero.
    ASSERT_EQ(rib_stats_init(), 0u);
    rib_stats_batch_nh_t msg{};
    // Results gather in msg and reach the process-wide record only through the batch update.
    // Operations 4 and 9 alone leave the request count at zero.
    rib_stats_nh_batch_inc_result(&msg, 3, 4, 1);
    rib_stats_nh_batch_inc_result(&msg, 3, 9, 1);
    rib_stats_nh_batch_update(&msg);
    EXPECT_EQ(rib_stats_nh_batch_get().total_nh_batch_requests, 0u);
    // The same msg goes on being used. Operations 1 and 6 make one request of two operations, not
    // four, so the earlier 4 and 9 are not counted late either. Of the results 1 and 0, only the
    // first is a success.
    rib_stats_nh_batch_inc_result(&msg, 3, 1, 1);
    rib_stats_nh_batch_inc_result(&msg, 3, 6, 0);
    rib_stats_nh_batch_update(&msg);
    rib_stats_batch_nh_t s = rib_stats_nh_batch_get();
    EXPECT_EQ(s.total_nh_batch_requests, 1u);
    EXPECT_EQ(s.total_nh_operations, 2u);
    EXPECT_EQ(s.batch_register, 1u);
    EXPECT_EQ(s.batch_finish, 1u);
    EXPECT_EQ(s.success, 1u);
    EXPECT_EQ(s.last_nh_operation, 6u);
    EXPECT_EQ(s.last_result, 0u);
}

TEST(RibStats, ClientNotificationsWakeupsAndTableEvents)
{
    // The sub-records start as null pointers and are made by the updates that need them. A wakeup
    // does not make the notification record, so one that comes too early has nowhere to be
    // counted.
    rib_stats_client_t s{};
    rib_stats_client_wakeup_update(&s, 1, 0);  // before any notification: lost
    EXPECT_EQ(s.notification, nullptr);
    rib_stats_notification_update(&s, 53, 1, 0, 0);  // "redist register"
    // The third argument differs between the two calls, which gives one critical and one
    // non-critical. The last two arguments are set only here, which gives one skipped notification
    // and one delay timer.
    rib_stats_notification_update(&s, 57, 0, 1, 1);  // protoid mapping: no counter of its own
    ASSERT_NE(s.notification, nullptr);
    EXPECT_EQ(s.notification->redist_register, 1u);
    EXPECT_EQ(s.notification->critical, 1u);
    EXPECT_EQ(s.notification->non_critical, 1u);
    EXPECT_EQ(s.notification->skip_notification, 1u);
    EXPECT_EQ(s.notification->delay_timer, 1u);
    // Three flag pairs give three kinds of wakeup, one each of pulse, select and read. The totals
    // of one also show that the wakeup sent before the record existed was not added afterwards.
    rib_stats_client_wakeup_update(&s, 1, 0);
    rib_stats_client_wakeup_update(&s, 1, 1);
    rib_stats_client_wakeup_update(&s, 0, 0);
    EXPECT_EQ(s.notification->total_pulse, 1u);
    EXPECT_EQ(s.notification->total_select, 1u);
    EXPECT_EQ(s.notification->total_read, 1u);
    EXPECT_EQ(s.notification->hist[2].event, 3u);
    // Kind 2 comes twice and comes last, so the total is 4, table_full is 2 and last_redist is 2.
    for (uint32_t kind : {1u, 2u, 3u, 2u})
        rib_stats_table_event_update(&s, kind);
    EXPECT_EQ(s.table_event->total_table_redist, 4u);
    EXPECT_EQ(s.table_event->table_full, 2u);
    EXPECT_EQ(s.table_event->last_redist, 2);
    rib_stats_table_update(&s, 0, 1, RIB_STATS_TBL_SUCCESS);  // modify: counted as a deletion
    EXPECT_EQ(s.table->deletion, 1u);
    EXPECT_EQ(s.table->last_result, 1u);
    // Releases the records the updates made and clears the pointer, so the structure does not keep
    // a dangling one.
    rib_stats_client_delete(&s);
    EXPECT_EQ(s.notification, nullptr);
}

TEST(RibStats, ClientProtocolRecords)
{
    rib_stats_client_proto_t s{};
    rib_stats_route_op_t item{};
    rib_stats_route_op_update(1, &s, 1, 0, 0, &item);  // no route operation
    EXPECT_EQ(s.route_op, nullptr);
    item.paths_add_op = 2;
    // Two results are gathered in item and a single update then carries both into the protocol's
    // record, which is made at that point.
    rib_stats_route_opt_inc_result(&item, 1, 2, 1, 0, 2, 1);
    rib_stats_route_opt_inc_result(&item, 1, -4, 0, 0, 0, 0);
    rib_stats_route_op_update(1, &s, 0, 0, 1, &item);
    ASSERT_NE(s.route_op, nullptr);
    EXPECT_EQ(s.route_op->prefix_modified_add, 1u);
    EXPECT_EQ(s.route_op->paths_added, 1u);
    EXPECT_EQ(s.route_op->too_manypaths, 1u);
    EXPECT_EQ(s.route_op->outsync, 1u);
    EXPECT_EQ(s.route_op->attribute_not_found, 1u);
    EXPECT_EQ(s.route_op->last_route_opt, 1);

    // A caller-read time stamps both the operation and the missing attribute.
    rib_stats_route_op_t timed{};
    // The only 3 in the call comes back as paths_deleted.
    rib_stats_route_opt_inc_result_at(&timed, 1234, 0, 2, 0, 0, 3, 1);
    EXPECT_EQ(timed.last_opt_time, 1234u);
    EXPECT_EQ(timed.last_attribute_not_found_time, 1234u);
    EXPECT_EQ(timed.paths_deleted, 3u);
    EXPECT_EQ(timed.last_route_opt, 2);

    rib_stats_update_adv(&s, 0, 0, 1);  // a withdrawal
    EXPECT_EQ(s.advertisement->total_adv, 1u);
    EXPECT_EQ(s.advertisement->delete_, 1u);
    EXPECT_EQ(s.advertisement->success, 1u);

    // The type is the index into an array of record pointers, so a type beyond the end has to be
    // dropped before the array is touched. Type 21 is still accepted and gets its record on first
    // use.
    rib_stats_opaque_update(&s, 1, 22, 1);  // no such type
    rib_stats_opaque_update(&s, 1, 21, 1);
    EXPECT_NE(s.opaque[21], nullptr);
    EXPECT_EQ(s.opaque[21]->total_add, 1u);

    rcmd_marker_t m{};
    // The priority picks the slot to raise, here priority[3], and the non-zero attr_type is
    // counted as well.
    m.priority = 3;
    m.attr_type = 1;
    rib_stats_batch_rcmd_marker_update(&s, &m);
    EXPECT_EQ(s.rcmd_marker->with_attr_type, 1u);
    EXPECT_EQ(s.rcmd_marker->priority[3], 1u);
    rib_stats_client_proto_delete(&s);
    EXPECT_EQ(s.route_op, nullptr);

    rib_stats_redist_t r{};
    // The second argument is the number of paths sent and the third tells an add from a delete: 3
    // paths with 1, then 0 paths with 0, make two redistributions, three paths and one deleted
    // prefix.
    rib_stats_redist_route_update(&r, 3, 1);
    rib_stats_redist_route_update(&r, 0, 0);
    EXPECT_EQ(r.route->total_redist, 2u);
    EXPECT_EQ(r.route->paths_sent, 3u);
    EXPECT_EQ(r.route->prefixes_deleted, 1u);
    EXPECT_EQ(r.route->last_redist_delete, 1u);
    EXPECT_NE(r.route->last_redist, 0u);
    // Without the last argument the update stamps a time of its own, which can only be checked as
    // non-zero. A time passed in is stored exactly.
    rib_stats_redist_route_update(&r, 1, 0, 42);  // a walk's one clock read
    EXPECT_EQ(r.route->last_redist, 42u);
    // Type 22 is dropped here too, while type 0 at the low end is valid and takes the 5 entries.
    rib_stats_redist_opaque_update(&r, 22, 5);
    rib_stats_redist_opaque_update(&r, 0, 5);
    EXPECT_EQ(r.opaque[0]->total_tbl_entries, 5u);
    rib_stats_client_redist_delete(&r);
}

// A table's next-hop record lives from the first registration to the last
// unregistration; counts then start again from zero.
TEST(RibStats, NextHopRecordGoesWithItsLastRegistration)
{
    rib_stats_client_t s{};
    rib_stats_nh_t *a = nullptr, *b = nullptr;
    // Both registrations name the same table, so they share one record and raise its reference
    // count to 2. Only the second has the synchronous flag, hence total_sync_reg is 1.
    rib_stats_nh_registration_update(nullptr, 0xE0000000u, &s, &a, 0);
    rib_stats_nh_registration_update(nullptr, 0xE0000000u, &s, &b, 1);
    ASSERT_EQ(a, b);
    EXPECT_EQ(a->ref_count, 2u);
    EXPECT_EQ(a->total_sync_reg, 1u);
    // One reference remains, so the record can still be read through a. The next call drops the
    // last one, frees the record and clears the handle passed in.
    rib_stats_nh_unregister_update(&b);
    EXPECT_EQ(a->total_next_hop_unreg, 1u);
    rib_stats_nh_unregister_update(&a);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(rib_stats_nh_find(&s, 0xE0000000u), nullptr);
    rib_stats_nh_registration_update(nullptr, 0xE0000000u, &s, &a, 0);
    // One, not three: the new record carries nothing over from the freed one.
    EXPECT_EQ(a->total_next_hop_reg, 1u);
    rib_stats_nh_unregister_update(&a);
    // The tree goes with its last record, so an owner without registrations holds nothing.
    EXPECT_EQ(s.nh_tree, nullptr);
}

// A record that its owner's tree does not hold cannot be taken out: the
// look-up and the delete that depends on it are both logged, and the
// record is still freed.
TEST(RibStats, NextHopRecordMissingFromItsTreeIsLogged)
{
    rib_stats_client_t s{};
    // One properly registered record keeps the tree non-empty, so the look-up for the stray
    // searches a real tree and misses.
    rib_stats_nh_t *held = nullptr;
    rib_stats_nh_registration_update(nullptr, 0xE0000001u, &s, &held, 0);
    rib_stats_nh_t *stray = rib_stats_nh_create(&s, 0xE0000002u, "stray");
    // The count is set by hand because no registration did it. At 1, the unregistration below is
    // the last and goes on to the delete.
    stray->ref_count = 1;
    rib_stats_nh_unregister_update(&stray);
    EXPECT_EQ(stray, nullptr);
    const std::string log = tessa_test::read_file(kelvo_syslog_path());
    EXPECT_NE(log.find("Failed nh look up: rib_stats_nh_delete"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to delete: rib_stats_nh_unregister_update"), std::string::npos) << log;
    // The failed delete leaves the registered neighbour in place.
    EXPECT_EQ(rib_stats_nh_find(&s, 0xE0000001u), held);
    rib_stats_nh_unregister_update(&held);
    EXPECT_EQ(s.nh_tree, nullptr);
}

// The process-wide summary through the show schema: the last synchronous
// request's client and its time made wall-clock. Without a reply record the
// handler refuses, and with show-data debugging on says where and why, in
// the debug line and a trace record.
TEST(RibStats, SummaryShowDataAndItsRefusal)
{
    // Makes client 7 the last one, whatever ran before. The snapshot that follows is what the
    // decoded reply is compared with.
    rib_stats_lwm_update(7, 1, 1, 0);
    const rib_stats_lwm_t lwm = rib_stats_lwm_get();
    dravo_edm_info_t get{};
    get.path = "statistics/summary";
    ASSERT_EQ(backend_edm_get(rib_edm_show_schema(), &get), 0u);
    coprin6_edm_stats_summary_t rec{};
    ASSERT_EQ(bag_decode(get.data, get.len, &rec, &coprin6_edm_stats_summary_bag), 0u);
    // The decoded sub-records are separate allocations reached by pointer, so they are checked
    // before lwm_stats is read.
    ASSERT_NE(rec.lwm_stats, nullptr);
    ASSERT_NE(rec.batch_stats, nullptr);
    ASSERT_NE(rec.nh_batch_stats, nullptr);
    ASSERT_NE(rec.grid_stats, nullptr);
    EXPECT_EQ(rec.lwm_stats->last_client, 7u);
    EXPECT_EQ(rec.lwm_stats->total_lwm, lwm.total_lwm);
    EXPECT_EQ(rec.lwm_stats->last_lwm_time, rib_timestamp_to_realtime(lwm.last_lwm_time));
    // Two things are released: the sub-records the decoder allocated, then the encoded reply
    // itself.
    bag_free_indirections(&rec, &coprin6_edm_stats_summary_bag);
    free(get.data);

    rib_test::trace_buffers();
    // Static so that the sink, a lambda without captures, can name it. It then outlives the test
    // body, so it is cleared before use in case the test runs again in the same process.
    static std::string lines;
    lines.clear();
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *line) { lines += line; });
    EXPECT_EQ(rib_edm_stats_summary_get(nullptr, nullptr), 0x40818800u);
    EXPECT_EQ(lines, "") << "debugging off";
    rib_debug_set(RIB_DEBUG_EDM, true);
    EXPECT_EQ(rib_edm_stats_summary_get(nullptr, nullptr), 0x40818800u);
    // The debug flag and the sink outlast this call, so both are put back before the checks.
    rib_debug_set(RIB_DEBUG_EDM, false);
    rib_debug_sink_set(nullptr);
    const std::string said = std::string(": Error in populating summary stats, location: 1,  rc: ") +
                             zumet_strerror(0x40818800u);
    EXPECT_NE(lines.find(said), std::string::npos) << lines;
    const auto recs = rib_test::traced(RIB_TRACE_ERROR, RIB_TP(0x1f0));
    // Two refusals but one record: the call made with debugging off left no trace. Its arguments
    // are the same location and return code as in the debug line.
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0], (std::vector<uint64_t>{1u, 0x40818800u}));
}
}  // namespace
