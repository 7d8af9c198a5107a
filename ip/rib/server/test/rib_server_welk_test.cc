// Registry notifications create and delete tables; table ids are checked
// against the server's family.
#include <gtest/gtest.h>

#include <string.h>

#include "rib_db.h"
#include "rib_errors.h"
#include "rib_server_welk.h"
#include "welk_c.h"

event_mgr_t *rib_test_timer_evm();

namespace {
class RibWelk : public ::testing::Test {
protected:
    void SetUp() override
    {
        rib_test_timer_evm();
        rib_db_set_afi(2);
        ASSERT_EQ(rib_db_collection_init(), 0u);
    }
    void TearDown() override { rib_db_collection_destroy(); }
    static welk_c_notif_t notif(uint32_t tableid, const char *vrf, const char *tbl)
    {
        welk_c_notif_t n{};
        snprintf(n.vrf_name, sizeof n.vrf_name, "%s", vrf);
        snprintf(n.tbl_name, sizeof n.tbl_name, "%s", tbl);
        n.tbl_id = tableid;
        n.vrf_id = 0x60000001u;
        return n;
    }
};
}  // namespace

TEST_F(RibWelk, TableNotificationsCreateAndDelete)
{
    // No name: "Unknown"; the default limit while no limit is configured.
    welk_c_notif_t n = notif(0xE0800011u, "red", "");
    rib_welk_table_event_callback(WELK_C_EV_UPDATE, &n);
    rib_db_t *db = nullptr;
    ASSERT_EQ(rib_db_lookup(0xE0800011u, &db, 0, "t"), 0u);
    EXPECT_STREQ(db->ident.table_name, "Unknown");
    EXPECT_STREQ(db->ident.vrf_name, "red");
    EXPECT_EQ(db->ident.vrf_id, 0x60000001u);
    EXPECT_EQ(db->conf_prefix_limit, RIB_DB_DEFAULT_PREFIX_LIMIT);
    EXPECT_EQ(db->warn_percentage, 0u);
    EXPECT_FALSE(db->flags & RIB_DB_FLAG_DELETED);
    rib_db_release(db, "t");

    // Ids of another family, or no table ids, create nothing.
    for (uint32_t bad : {0xE0000012u, 0x12u}) {
        welk_c_notif_t b = notif(bad, "blue", "blue");
        rib_welk_table_event_callback(WELK_C_EV_UPDATE, &b);
        EXPECT_EQ(rib_db_lookup(bad, &db, 0, "t"), RIB_ERR_TABLE_NOT_FOUND) << std::hex << bad;
    }
    rib_welk_table_event_callback(WELK_C_EV_UPDATE, nullptr);  // logged, nothing else

    rib_welk_table_event_callback(WELK_C_EV_DELETE, &n);
    ASSERT_EQ(rib_db_lookup(0xE0800011u, &db, 0, "t"), 0u);
    EXPECT_TRUE(db->flags & RIB_DB_FLAG_DELETED);
    rib_db_release(db, "t");
    welk_c_notif_t gone = notif(0xE0800013u, "x", "x");
    rib_welk_table_event_callback(WELK_C_EV_DELETE, &gone);  // unknown: logged
    EXPECT_EQ(rib_db_lookup(0xE0800013u, &db, 0, "t"), RIB_ERR_TABLE_NOT_FOUND);
}

TEST_F(RibWelk, FamilyCheckAndNoConfiguredLimit)
{
    struct {
        uint32_t afi, tableid;
        zumet rc;
    } const cases[] = {
        {2, 0xE0800000u, 0}, {2, 0xE0C00001u, 0}, {2, 0xE0000000u, RIB_WELK_ERR_NO_TABLE},
        {2, 5, RIB_WELK_ERR_NO_TABLE}, {1, 0xE0000000u, 0}, {1, 0xE0800000u, RIB_WELK_ERR_NO_TABLE},
    };
    for (const auto &c : cases) {
        rib_db_set_afi(c.afi);
        EXPECT_EQ(rib_welk_tableid_afi_check(c.tableid), c.rc) << std::hex << c.tableid;
    }
    rib_db_set_afi(2);
    uint32_t max = 1, pct = 1;
    EXPECT_EQ(rib_welk_cfg_prefix_limit_get("default", "default", 2, 1, &max, &pct), RIB_WELK_ERR_CFG_NOT_REGISTERED);
    EXPECT_EQ(max, 1u);
    rib_welk_default_tableid_init();
    EXPECT_EQ(rib_welk_default_tableid(), 0xE0800000u);
    char name[40];
    EXPECT_NE(rib_welk_vrfid2name(0x60000000u, name, sizeof name), 0u);  // no lookup instance bound
}

// A table id by VRF and table name comes from the registry's table item;
// a VRF or table the registry does not know is no error, with id 0.
TEST_F(RibWelk, TableIdByVrfAndTableName)
{
    struct {
        const char *vrf;
        uint32_t afi, safi;
        const char *tbl;
        zumet rc;
        uint32_t id;
    } const cases[] = {
        {"default", 2, 1, "default", 0, 0xE0800000u},
        {"default", 1, 1, "", 0, 0xE0000000u},
        {"nosuchvrf", 2, 1, "default", 0, 0},
        {"default", 2, 1, "other", 0, 0},
        {"default", 2, 2, "default", 0, 0},  // the registry has no multicast table
        {"default", 3, 1, "default", WELK_C_ERR_ARG, 0},
    };
    for (const auto &c : cases) {
        uint32_t id = 7;
        EXPECT_EQ(rib_welk_vrfname2id(c.vrf, c.afi, c.safi, c.tbl, &id), c.rc) << c.vrf << "/" << c.tbl;
        EXPECT_EQ(id, c.rc == 0 ? c.id : 7u) << c.vrf << "/" << c.tbl;
    }
}

// A VRF id by name comes from the answer to a VRF-by-name item.
TEST_F(RibWelk, VrfIdByVrfName)
{
    uint32_t id = 7;
    EXPECT_EQ(rib_welk_vrfname2vrfid("default", &id), 0u);
    EXPECT_EQ(id, welk_c_vrf_id_dflt());
    id = 7;
    EXPECT_EQ(rib_welk_vrfname2vrfid("nosuchvrf", &id), WELK_C_ERR_NOT_FOUND);
    EXPECT_EQ(id, 7u);
    EXPECT_EQ(rib_welk_vrfname2vrfid(nullptr, &id), WELK_C_ERR_ARG);
}
