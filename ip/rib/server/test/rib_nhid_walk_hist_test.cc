// The NHID history of the table walk: an entry packed for a forwarding
// client is recorded as added (update 2) or deleted (update 4); one passed
// over leaves no record.
#include <gtest/gtest.h>

#include <vector>

#include "rib_client.h"
#include "rib_db.h"
#include "rib_redist_nhid.h"
#include "rib_server_nhid.h"

// Hands one hand-built NHID entry straight to the table walk's step function and reads the history
// ring before and after. The fixture supplies a created table and a bare client; each row changes
// only the entry's feid and the priority class. The ring carries over between rows, so the checks
// compare its state around each step rather than expect fixed counts.
event_mgr_t *rib_test_timer_evm();

namespace {
constexpr uint32_t kV6 = 0xE0800000u;

class RibNhidWalkHist : public ::testing::Test {
protected:
    void SetUp() override
    {
        rib_test_timer_evm();
        ASSERT_EQ(rib_nhid_hist_init(), 0u);
        ASSERT_EQ(rib_db_collection_init(), 0u);
        ASSERT_EQ(rib_server_create_db(kV6, 2, 1, 0, "default", "default", 0, 1, 1), 0u);
        ASSERT_EQ(rib_db_lookup(kV6, &db_, 1, "test"), 0u);
        c_.proc_name = const_cast<char *>("fib");
        c_.version = 2;
    }
    void TearDown() override
    {
        // Gives back the reference SetUp's lookup took, before the collection goes.
        rib_db_release(db_, "test");
        rib_db_collection_destroy();
    }
    // The newest record of the ring, and how many there are.
    rib_nhid_hist_rec_t newest(uint32_t *n)
    {
        std::vector<rib_nhid_hist_rec_t> v(RIB_NHID_HIST_SIZE);
        *n = rib_nhid_hist_read(v.data(), (uint32_t)v.size());
        // Records come out oldest first, so the last one read is the newest; an empty ring yields
        // a zeroed record instead of indexing v[-1].
        return *n ? v[*n - 1] : rib_nhid_hist_rec_t{};
    }
    rib_db_t *db_ = nullptr;
    rib_client_t c_{};
};

TEST_F(RibNhidWalkHist, PackedEntriesAreRecorded)
{
    rib_server_nhid_entry_t e{};
    rib_dtl_set_kind(&e.link, RIB_DTL_NHID);
    e.nhid = 0x21002;
    e.tableid = kV6;
    e.nh_addr[15] = 2;
    e.ifindex = 0x41;
    struct {
        const char *what;
        int64_t feid;
        uint32_t cls;
        bool recorded;
        uint8_t update;
    } rows[] = {
        {"added", 78, RIB_PRIORITY_NHID_ADD, true, 2},
        {"gone", 78, 13, true, 4},
        {"no encap id: passed over", RIB_NHID_FEID_NONE, RIB_PRIORITY_NHID_ADD, false, 0},
    };
    for (const auto &r : rows) {
        e.feid = r.feid;
        uint32_t before = 0;
        rib_nhid_hist_rec_t old = newest(&before);
        std::vector<uint8_t> buf(4096);
        uint8_t *pos = buf.data();
        int64_t left = (int64_t)buf.size();
        rib_server_redist_nhid_step(&c_, db_, kV6, r.cls, &e.link, &pos, &left);
        uint32_t after = 0;
        rib_nhid_hist_rec_t rec = newest(&after);
        if (!r.recorded) {
            EXPECT_EQ(after, before) << r.what;
            // The count alone proves nothing once the ring is full, so the newest record's time
            // must be unchanged too.
            EXPECT_EQ(rec.oper_time, old.oper_time) << r.what;
            continue;
        }
        // The count grows by one, say 3 to 4, until the ring is full; from then on it stays at
        // RIB_NHID_HIST_SIZE.
        EXPECT_TRUE(after == before + 1 || after == RIB_NHID_HIST_SIZE) << r.what;
        EXPECT_EQ(rec.operation, 10u) << r.what;
        EXPECT_EQ(rec.update, r.update) << r.what;
        EXPECT_EQ(rec.nhid, 0x21002u) << r.what;
        EXPECT_EQ(rec.ifindex, 0x41u) << r.what;
        EXPECT_EQ(rec.nh_addr[15], 2u) << r.what;
    }
}
}  // namespace
