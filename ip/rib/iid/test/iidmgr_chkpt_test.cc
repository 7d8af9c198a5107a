// IID entries checkpointed through the table infrastructure: every new
// entry of an active writes its record, a destroyed one deletes it, and a
// restarted process gets each IID back (Stale, count 0, its old object id)
// on registration, refusing damaged records; a standby writes and recovers
// nothing.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <array>
#include <vector>

#include "chkpt.h"
#include "iidmgr_chkpt.h"
#include "iidmgr_db.h"
#include "iidmgr_diag.h"
#include "iidmgr_prod_blk.h"
#include "plat_debug.h"
#include "rib_cfg_standin.h"
#include "tessa_test.h"
#include "ti.h"
#include "vorrik.h"

namespace {
ti_handle_t g_ti;
bool g_standby;

class IidChkpt : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root_ = new tessa_test::TempRoot();
        chkpt_appdesc_t d;
        chkpt_appdesc_init(&d);
        d.app_id = 5151;
        ASSERT_EQ(chkpt_init(&d), 0u);
    }
    static void TearDownTestSuite()
    {
        chkpt_shutdown();
        delete root_;
    }
    void SetUp() override { start(); }
    void TearDown() override { stop(); }
    // A process's IID manager: a fresh instance and database, registered.
    void start()
    {
        ti_infra_args_t args;
        ti_infra_init_args(&args, 16, 1, 2, 2);
        ASSERT_EQ(ti_infra_init(&args, &g_ti), 0u);
        iidmgr_prod_blk_hooks = {};
        iidmgr_prod_blk_hooks.ti = [] { return g_ti; };
        iidmgr_db_hooks = {};
        iidmgr_db_hooks.is_standby = [] { return g_standby; };
        iidmgr_chkpt_encoder = rib_server_iid_entry_encode;
        iidmgr_holdtime_ms_set(0);
        ASSERT_EQ(iidmgr_db_init(), 0u);
        ASSERT_EQ(iidmgr_chkpt_register(), 0u);
    }
    // Killed: nothing deleted on the way out.
    void stop()
    {
        iidmgr_chkpt_unregister();
        iidmgr_db_destroy();
        ti_infra_deinit(&g_ti);
        iidmgr_prod_blk_hooks = {};
        iidmgr_db_hooks = {};
        iidmgr_holdtime_ms_set(IIDMGR_DEFAULT_HOLD_MS);
        g_standby = false;
    }
    static iidmgr_add_req_t vpws(uint32_t evi)
    {
        iidmgr_add_req_t r{};
        r.producer = IIDMGR_PRODUCER;
        r.ctx.kind = COPRIN_IID_CTX_EVPN_VPWS;
        r.ctx.u.evpn_vpws.evi = evi;
        return r;
    }
    static uint32_t add(uint32_t evi)
    {
        coprin_iid_info_t info{};
        iidmgr_add_req_t r = vpws(evi);
        EXPECT_EQ(iidmgr_add_iid(&r, &info), 0u);
        return info.iid;
    }
    // Removes every record of the table (a clean start for the next case).
    static void wipe()
    {
        for (iidmgr_entry_t *e = iidmgr_entry_first(); e; e = iidmgr_entry_first())
            iidmgr_delete_iid_by_value(e->iid, 1), iidmgr_sweep_all_stale_iid();
    }
    static tessa_test::TempRoot *root_;
};
tessa_test::TempRoot *IidChkpt::root_;
}  // namespace

TEST_F(IidChkpt, SameIidsAfterRestartStaleAndCountZero)
{
    // Under the "iid" flag a deleted record and each recovered one say so.
    iidmgr_debug_init("chkpttest", 1, nullptr);
    debug_item_t on{};
    on.value_kind = DEBUG_VALUE_BOOL;
    ASSERT_EQ(debug_set("/debug/iidmgr_chkpttest_test/", "iid", &on), 0u);
    auto logged = [](const char *fmt, uint32_t iid, uint64_t objid) {
        char text[160];
        snprintf(text, sizeof text, fmt, iid, (unsigned long)objid);
        return tessa_test::read_file(debug_log_path()).find(text) != std::string::npos;
    };
    const uint32_t a = add(1), b = add(2), c = add(3);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(iidmgr_chkpt_obj_count(), 3u);
    const uint64_t id_a = iidmgr_entry_by_value(a)->chkpt_id, id_c = iidmgr_entry_by_value(c)->chkpt_id;
    EXPECT_NE(id_a, 0u);
    const uint64_t id_b = iidmgr_entry_by_value(b)->chkpt_id;
    EXPECT_EQ(iidmgr_delete_iid_by_value(b, 1), 0u);  // its record goes with it
    EXPECT_EQ(iidmgr_chkpt_obj_count(), 2u);
    EXPECT_TRUE(logged("iidmgr_iid_entry_chkpt_delete: Checkpoint record deleted for iid: 0x%x with chkpt_id: 0x%lx",
                       b, id_b));

    stop();
    start();
    ASSERT_EQ(debug_unset("/debug/iidmgr_chkpttest_test/", "iid"), 0u);
    for (auto [iid, objid] : {std::pair{a, id_a}, std::pair{c, id_c}})
        EXPECT_TRUE(logged("iidmgr_chkpt_recover: Recovering iid: 0x%x chkpt_id: 0x%lx", iid, objid));
    EXPECT_FALSE(logged("iidmgr_chkpt_recover: Recovering iid: 0x%x chkpt_id: 0x%lx", b, id_b));
    struct {
        uint32_t iid;
        uint64_t objid;
    } rows[] = {{a, id_a}, {c, id_c}};
    for (auto &r : rows) {
        iidmgr_entry_t *e = iidmgr_entry_by_value(r.iid);
        ASSERT_NE(e, nullptr) << std::hex << r.iid;
        EXPECT_EQ(e->hdr.flags, IIDMGR_FLAG_STALE);
        EXPECT_EQ(e->refcount, 0);
        EXPECT_EQ(e->chkpt_id, r.objid);
    }
    EXPECT_EQ(iidmgr_entry_by_value(b), nullptr);
    EXPECT_EQ(iidmgr_chkpt_obj_count(), 2u);
    // Claimed again: the old IID, no second record.
    EXPECT_EQ(add(3), c);
    EXPECT_EQ(iidmgr_entry_by_value(c)->refcount, 1);
    EXPECT_EQ(iidmgr_chkpt_obj_count(), 2u);
    // The stale sweep removes the unclaimed one and its record.
    iidmgr_sweep_all_stale_iid();
    EXPECT_EQ(iidmgr_entry_by_value(a), nullptr);
    EXPECT_EQ(iidmgr_chkpt_obj_count(), 1u);
    wipe();
    EXPECT_EQ(iidmgr_chkpt_obj_count(), 0u);
}

// Records from storage that do not hold are refused, traced and deleted;
// the good ones beside them come back. A record that does not read is
// traced by its object id, one that reads but whose IID cannot be added by
// its IID; one the table infrastructure cannot read whole never reaches
// the IID manager.
TEST_F(IidChkpt, DamagedRecordsRefused)
{
    ASSERT_EQ(iidmgr_trace_init("chkpttest", 1), 0u);
    const uint64_t undecodable = (2ull << 32) | 0x10124u, unrecoverable = (3ull << 32) | 0x10125u;
    const uint32_t good = add(9);
    std::vector<uint8_t> area(IIDMGR_CHKPT_AREA);
    ASSERT_EQ(iidmgr_entry_chkpt_encode(iidmgr_entry_by_value(good), area.data(), area.size()), 0u);
    struct bad {
        const char *what;
        std::vector<uint8_t> rec;
        uint64_t trace; /* 0: none */
    };
    std::vector<bad> cases;
    auto with_len = [&](uint64_t l) {
        std::vector<uint8_t> r = area;
        memcpy(r.data() + IIDMGR_CHKPT_LEN_OFF, &l, 8);
        return r;
    };
    cases.push_back({"length word past the body", with_len(IIDMGR_CHKPT_BODY_MAX + 1), undecodable});
    cases.push_back({"length word 0", with_len(0), undecodable});
    cases.push_back({"huge length word", with_len(~0ull), undecodable});
    cases.push_back({"short record", std::vector<uint8_t>(area.begin(), area.begin() + 100), 0});
    std::vector<uint8_t> noise(IIDMGR_CHKPT_AREA, 0xff);
    memcpy(noise.data() + IIDMGR_CHKPT_LEN_OFF, "\x10\0\0\0\0\0\0\0", 8);
    cases.push_back({"message that does not decode", noise, undecodable});
    // The same IID as the good one: a second record of it.
    cases.push_back({"duplicate IID", area, unrecoverable});

    chkpt_tbldesc_t t;
    chkpt_tbldesc_init(&t);
    t.tbl_name = IIDMGR_CHKPT_TABLE;
    t.version = 1;
    t.rec_size = IIDMGR_CHKPT_AREA;
    int existed = 0;
    chkpt_tbl_hdl_t h = 0;
    ASSERT_EQ(chkpt_register(&t, IIDMGR_CHKPT_CAPACITY, &existed, &h), 0u);
    std::vector<chkpt_objid_t> ids;
    for (auto &c : cases) {
        chkpt_objid_t id = 0;
        ASSERT_EQ(chkpt_create(h, 0x0B000000u + ids.size(), &id), 0u);
        ASSERT_EQ(chkpt_save(h, id, c.rec.data(), (uint32_t)c.rec.size()), 0u) << c.what;
        ids.push_back(id);
    }
    const uint32_t refused = ti_chkpt_refused_cnt(g_ti, IIDMGR_TI_ENTRY);
    stop();
    start();
    EXPECT_EQ(ti_chkpt_refused_cnt(g_ti, IIDMGR_TI_ENTRY), refused + cases.size());
    EXPECT_EQ(iidmgr_chkpt_obj_count(), 1u);
    ASSERT_NE(iidmgr_entry_by_value(good), nullptr);
    EXPECT_EQ(iidmgr_db_table()->entries, 1u);
    for (size_t i = 0; i < ids.size(); i++) {
        uint32_t size = 0;
        EXPECT_EQ(chkpt_getsize(h, ids[i], &size), CHKPT_ERR_NOT_FOUND) << cases[i].what;
    }
    // Each refusal's trace: its point, then the object id (undecodable) or
    // the IID and the object id (unrecoverable).
    using T = std::vector<std::array<uint64_t, 3>>;
    T want, got;
    for (size_t i = 0; i < cases.size(); i++) {
        if (cases[i].trace == undecodable)
            want.push_back({undecodable, ids[i], 0});
        else if (cases[i].trace == unrecoverable)
            want.push_back({unrecoverable, good, ids[i]});
    }
    vorrik_read_buffer(
        "iidmgr/chkpttest_test/error",
        [](const vorrik_record_t *r, void *ctx) {
            const bool dec = r->id == ((2ull << 32) | 0x10124u);
            static_cast<T *>(ctx)->push_back({r->id, r->args[0], dec ? 0 : r->args[1]});
            return 0;
        },
        &got, nullptr, nullptr, 0);
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    iidmgr_trace_close();
    wipe();
}

// A standby writes no record and recovers none; becoming active later
// recovers what the active wrote.
TEST_F(IidChkpt, StandbyWritesAndRecoversNothing)
{
    const uint32_t a = add(21);
    stop();
    g_standby = true;
    start();
    EXPECT_EQ(iidmgr_entry_by_value(a), nullptr);
    EXPECT_EQ(add(22), 0x0A000001u);
    EXPECT_EQ(iidmgr_entry_by_value(0x0A000001u)->chkpt_id, 0u);
    EXPECT_EQ(iidmgr_delete_iid_by_value(0x0A000001u, 1), 0u);
    // Active: registered again, the record comes back.
    g_standby = false;
    iidmgr_chkpt_unregister();
    ASSERT_EQ(iidmgr_chkpt_register(), 0u);
    ASSERT_NE(iidmgr_entry_by_value(a), nullptr);
    EXPECT_EQ(iidmgr_entry_by_value(a)->hdr.flags, IIDMGR_FLAG_STALE);
    EXPECT_EQ(iidmgr_chkpt_obj_count(), 1u);
    wipe();
}
