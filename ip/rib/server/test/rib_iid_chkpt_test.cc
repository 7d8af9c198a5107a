// IID checkpoint records: an entry written by the server's encoder comes
// back with its IID, Stale, count 0 and its object id; records whose length
// word, message or IID does not hold are refused and leave nothing.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "iidmgr_chkpt.h"
#include "iidmgr_db.h"
#include "rib_cfg_standin.h"

namespace {
class RibIidChkpt : public ::testing::Test {
protected:
    void SetUp() override
    {
        iidmgr_db_hooks = {};
        iidmgr_chkpt_encoder = rib_server_iid_entry_encode;
        ASSERT_EQ(iidmgr_db_init(), 0u);
    }
    void TearDown() override { iidmgr_db_destroy(); }
    static iidmgr_add_req_t ctx(uint32_t kind, uint32_t v)
    {
        iidmgr_add_req_t r{};
        r.producer = IIDMGR_PRODUCER;
        r.ctx.kind = kind;
        if (kind == COPRIN_IID_CTX_EVPN_VPWS)
            r.ctx.u.evpn_vpws.evi = v;
        else if (kind == COPRIN_IID_CTX_SL_ID) {
            r.ctx.u.sl_id.policy_id = (uint16_t)v;
            // The longest name the client library keeps: 128 characters.
            memset(r.ctx.u.sl_id.name, 'n', 128);
        } else if (kind == COPRIN_IID_CTX_AFT_NHG)
            r.ctx.u.aft_nhg.aft_id = v;
        return r;
    }
    // The record of a new entry of the context, the database emptied.
    static std::vector<uint8_t> record(const iidmgr_add_req_t &r, uint32_t *iid)
    {
        coprin_iid_info_t info{};
        EXPECT_EQ(iidmgr_add_iid(&r, &info), 0u);
        *iid = info.iid;
        std::vector<uint8_t> area(IIDMGR_CHKPT_AREA);
        EXPECT_EQ(iidmgr_entry_chkpt_encode(iidmgr_entry_by_value(info.iid), area.data(), area.size()), 0u);
        iidmgr_db_destroy();
        EXPECT_EQ(iidmgr_db_init(), 0u);
        return area;
    }
};
}  // namespace

TEST_F(RibIidChkpt, RecoveredEntriesKeepTheirIids)
{
    for (uint32_t kind : {COPRIN_IID_CTX_EVPN_VPWS, COPRIN_IID_CTX_AFT_NHG, COPRIN_IID_CTX_SL_ID}) {
        iidmgr_add_req_t r = ctx(kind, 7);
        // Not the first IID, so the recovered one is told apart.
        coprin_iid_info_t pad{};
        iidmgr_add_req_t other = ctx(COPRIN_IID_CTX_EVPN_VPWS, 1000);
        ASSERT_EQ(iidmgr_add_iid(&other, &pad), 0u);
        uint32_t iid = 0;
        std::vector<uint8_t> area = record(r, &iid);
        EXPECT_EQ(iid, IIDMGR_IID_MIN + 1) << kind;
        ASSERT_EQ(iidmgr_chkpt_recover(area.data(), area.size(), 0x77), 0u) << kind;
        iidmgr_entry_t *e = iidmgr_entry_by_value(iid);
        ASSERT_NE(e, nullptr) << kind;
        EXPECT_EQ(e->hdr.flags, IIDMGR_FLAG_STALE);
        EXPECT_EQ(e->refcount, 0);
        EXPECT_EQ(e->chkpt_id, 0x77u);
        // The client asks again: the same IID.
        coprin_iid_info_t info{};
        ASSERT_EQ(iidmgr_add_iid(&r, &info), 0u);
        EXPECT_EQ(info.iid, iid) << kind;
        iidmgr_db_destroy();
        ASSERT_EQ(iidmgr_db_init(), 0u);
    }
}

TEST_F(RibIidChkpt, BrokenRecordsAreRefused)
{
    uint32_t iid = 0;
    std::vector<uint8_t> good = record(ctx(COPRIN_IID_CTX_EVPN_VPWS, 3), &iid);
    uint64_t len = 0;
    memcpy(&len, good.data() + IIDMGR_CHKPT_LEN_OFF, 8);
    ASSERT_GT(len, 0u);
    auto with_len = [&](uint64_t l) {
        std::vector<uint8_t> a = good;
        memcpy(a.data() + IIDMGR_CHKPT_LEN_OFF, &l, 8);
        return a;
    };
    std::vector<uint8_t> garbage = good;
    memset(garbage.data(), 0xff, (size_t)len);
    struct {
        const char *what;
        std::vector<uint8_t> area;
        size_t size;
    } const cases[] = {
        {"length past the body", with_len(IIDMGR_CHKPT_BODY_MAX + 1), IIDMGR_CHKPT_AREA},
        {"huge length", with_len(~0ull), IIDMGR_CHKPT_AREA},
        {"length 0", with_len(0), IIDMGR_CHKPT_AREA},
        {"short area", good, IIDMGR_CHKPT_AREA - 1},
        {"message that does not decode", garbage, IIDMGR_CHKPT_AREA},
    };
    uint32_t refused = iidmgr_chkpt_refused_count();
    for (const auto &c : cases) {
        EXPECT_NE(iidmgr_chkpt_recover(c.area.data(), c.size, 1), 0u) << c.what;
        EXPECT_EQ(iidmgr_db_table()->entries, 0u) << c.what;
    }
    EXPECT_EQ(iidmgr_chkpt_refused_count(), refused + std::size(cases));

    // An IID outside the pool in a well-formed record.
    iidmgr_entry_t fake{};
    fake.ctx.kind = COPRIN_IID_CTX_EVPN_VPWS;
    for (uint32_t bad : {0x0A000000u, 0x0A040000u, 0x0B000001u}) {
        fake.iid = bad;
        std::vector<uint8_t> a(IIDMGR_CHKPT_AREA);
        ASSERT_EQ(iidmgr_entry_chkpt_encode(&fake, a.data(), a.size()), 0u);
        EXPECT_EQ(iidmgr_chkpt_recover(a.data(), a.size(), 2), IIDMGR_ERR_INVALID_REQ) << std::hex << bad;
    }
    EXPECT_EQ(iidmgr_db_table()->entries, 0u);
    EXPECT_EQ(iidmgr_chkpt_recover(good.data(), good.size(), 3), 0u);
    EXPECT_EQ(iidmgr_db_table()->entries, 1u);
}
