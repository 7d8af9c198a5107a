// Table events owed to a client: created, full once, has space, and a
// record that does not fit.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "rib_db.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_lock.h"
#include "rib_table_event.h"
#include "rib_wire.h"

// Has the server pack the table events owed to one client and checks the record's fields, the room
// left, the end-of-data mark, the flags and the statistics. The fixture makes table 5 and enters
// t_ for it in the client's tree; a test then sets the pending flag and table_events_reg by hand
// and calls rib_server_pack_table_event_updates. Fullness is not a client flag: set_full changes
// it on the table itself, and the packing call works out from there what the client has yet to
// hear.
event_mgr_t *rib_test_timer_evm();

namespace {
constexpr uint32_t k_table = 5;

class RibTableEvent : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Called for its side effect, the process-wide timer tree; the returned manager is not
        // needed here.
        rib_test_timer_evm();
        rib_db_set_afi(2);
        ASSERT_EQ(rib_db_collection_init(), 0u);
        ASSERT_EQ(rib_server_create_db(k_table, 2, 1, 0, "red", "t", 0, 1, 1), 0u);
        c_.client_id = 9;
        c_.proc_name = const_cast<char *>("consumer");
        c_.node_name = const_cast<char *>("node7");
        c_.mutex = rib_mutex_create("rib_table_event_test", 0);
        t_.tableid = k_table;
        c_.tables_tree[k_table] = &t_;
    }
    void TearDown() override
    {
        // Has to come before the collection is destroyed: set_full looks the table up, and
        // num_dbs_full must not keep a count for a table that is gone.
        set_full(false);
        rib_mutex_destroy(&c_.mutex);
        rib_stats_client_delete(&c_.stats);
        rib_db_collection_destroy();
    }
    // Changes the table's flag and the global count of full tables together. The count moves on a
    // change of state alone, so set_full(true) twice adds one, not two. A failed ASSERT in here
    // returns from this helper, not from the calling test.
    void set_full(bool full)
    {
        rib_db_t *db;
        ASSERT_EQ(rib_db_lookup(k_table, &db, 1, "t"), 0u);
        bool was = db->flags & RIB_DB_FLAG_PREFIX_LIMIT_NOTIFIED;
        if (full && !was)
            rib_db_data()->num_dbs_full++;
        if (!full && was)
            rib_db_data()->num_dbs_full--;
        db->flags = full ? db->flags | RIB_DB_FLAG_PREFIX_LIMIT_NOTIFIED : db->flags & ~RIB_DB_FLAG_PREFIX_LIMIT_NOTIFIED;
        rib_db_release(db, "t");
    }
    rib_client_t c_{};
    rib_client_table_t t_{};
};
}  // namespace

TEST_F(RibTableEvent, CreatedFullOnceThenHasSpace)
{
    struct step {
        bool full;
        uint32_t event;  // 0: nothing packed
        uint32_t flags_after;
        uint32_t limit_count_after;
    } steps[] = {
        {false, RIB_TABLE_EVENT_CREATED, 0, 0},
        {false, 0, 0, 0},
        {true, RIB_TABLE_EVENT_FULL, RIB_CTABLE_FULL_SENT, 1},
        {true, 0, RIB_CTABLE_FULL_SENT, 1},  // full is told once
        {false, RIB_TABLE_EVENT_HAS_SPACE, 0, 0},
        {false, 0, 0, 0},
    };
    // Set once, for the first step. Full and has space are found later with no pending flag set by
    // the test and with table_events_reg already at 0.
    t_.event_flags = RIB_CTABLE_CREATED_PENDING;
    c_.table_events_reg = 1;
    // Each record is told with the client's name and node.
    static std::vector<std::string> lines;
    // The vector is static so that the lambda can reach it without a capture. It therefore
    // outlives the test and must be emptied when the test is repeated in one process.
    lines.clear();
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *l) {
        if (strstr(l, "Packing table"))
            lines.emplace_back(l);
    });
    rib_debug_set(RIB_DEBUG_TABLES, true);
    int i = 0;
    for (const step &s : steps) {
        set_full(s.full);
        // Filled with 0x11 so that a field expected to be zero, such as the one at offset 28,
        // passes only if it was really written.
        std::vector<uint8_t> buf(256, 0x11);
        int64_t left = 200;
        bool eod = true;
        uint32_t len = rib_server_pack_table_event_updates(&c_, buf.data(), &left, &eod);
        EXPECT_TRUE(eod) << i;
        EXPECT_EQ(200 - left, (int64_t)len) << i;
        if (s.event) {
            // The record starts 8 bytes into the buffer and is 32 long, a length it also carries
            // at offset 12. Of the 200 bytes of room, 160 are then left.
            ASSERT_EQ(len, 8u + 32u) << i;
            const uint8_t *r = buf.data() + 8;
            EXPECT_EQ(be32(r), k_table);
            EXPECT_EQ(be16(r + 4), 11);
            EXPECT_EQ(be32(r + 12), 32u);
            EXPECT_EQ(be32(r + 16), k_table);
            EXPECT_EQ(be32(r + 20), s.event) << i;
            EXPECT_EQ(be32(r + 24), RIB_DB_DEFAULT_PREFIX_LIMIT);
            EXPECT_EQ(be32(r + 28), 0u);
        } else {
            EXPECT_EQ(len, 0u) << i;
        }
        EXPECT_EQ(t_.event_flags, s.flags_after) << i;
        EXPECT_EQ(c_.table_events_batch, s.limit_count_after) << i;
        EXPECT_EQ(c_.table_events_reg, 0u) << i;
        i++;
    }
    rib_debug_set(RIB_DEBUG_TABLES, false);
    rib_debug_sink_set(nullptr);
    ASSERT_EQ(lines.size(), 3u);
    const char *told[] = {"created", "full", "has space"};
    for (size_t k = 0; k < 3; k++)
        EXPECT_NE(lines[k].find(std::string("Packing table ") + told[k] +
                                " notification for client consumer node7 conf limit "),
                  std::string::npos)
            << lines[k];
    // Each event sent is counted in the client's statistics.
    ASSERT_NE(c_.stats.table_event, nullptr);
    EXPECT_EQ(c_.stats.table_event->total_table_redist, 3u);
    EXPECT_EQ(c_.stats.table_event->table_created, 1u);
    EXPECT_EQ(c_.stats.table_event->table_full, 1u);
    EXPECT_EQ(c_.stats.table_event->has_space, 1u);
    // The last step packed nothing, yet this is expected to stay at 3, level with the total.
    EXPECT_EQ(c_.stats.table_event->last_redist, 3);
}

TEST_F(RibTableEvent, NoRoomKeepsTheNoticeAndHoldsEndOfData)
{
    t_.event_flags = RIB_CTABLE_CREATED_PENDING;
    c_.table_events_reg = 1;
    std::vector<uint8_t> buf(64);
    int64_t left = 8 + 32;  // a byte short
    bool eod = true;
    EXPECT_EQ(rib_server_pack_table_event_updates(&c_, buf.data(), &left, &eod), 0u);
    EXPECT_FALSE(eod);
    EXPECT_EQ(left, 40);
    EXPECT_EQ(t_.event_flags, RIB_CTABLE_CREATED_PENDING);
    // 41 bytes are enough for the 40 that get written, while exactly 40 was refused above: the
    // room has to exceed the length.
    left = 8 + 33;
    eod = true;
    // Nothing is armed again before this second call. It succeeds because the refused one left the
    // pending flag and table_events_reg as they were.
    EXPECT_EQ(rib_server_pack_table_event_updates(&c_, buf.data(), &left, &eod), 40u);
    EXPECT_TRUE(eod);
    EXPECT_EQ(c_.table_events_reg, 0u);
}

TEST_F(RibTableEvent, DeletedOrMissingTableGivesNoNotice)
{
    rib_client_table_t gone{};
    gone.tableid = 77;  // no such table
    gone.event_flags = RIB_CTABLE_CREATED_PENDING;
    c_.tables_tree[77] = &gone;
    c_.table_events_reg = 1;
    rib_db_t *db;
    ASSERT_EQ(rib_db_lookup(k_table, &db, 1, "t"), 0u);
    db->flags |= RIB_DB_FLAG_DELETED;
    rib_db_release(db, "t");
    t_.event_flags = RIB_CTABLE_CREATED_PENDING;
    std::vector<uint8_t> buf(256);
    int64_t left = 200;
    bool eod = true;
    EXPECT_EQ(rib_server_pack_table_event_updates(&c_, buf.data(), &left, &eod), 0u);
    // Unlike a record that does not fit, a table that cannot be reported does not hold back end of
    // data.
    EXPECT_TRUE(eod);
    // The lookup still finds the table while it is marked deleted, so the mark can be taken off
    // before TearDown.
    ASSERT_EQ(rib_db_lookup(k_table, &db, 1, "t"), 0u);
    db->flags &= ~RIB_DB_FLAG_DELETED;
    rib_db_release(db, "t");
}
