// Protocol registration: the forward-reference mark is its one out value,
// and a producer that joins a full table is woken to learn it.
#include <gtest/gtest.h>
#include <string.h>

#include "rib_client.h"
#include "rib_db.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_proto_reg.h"

event_mgr_t *rib_test_timer_evm();

namespace {
constexpr uint32_t kRegTable = 0xE0000000u;
constexpr uint32_t kRegNotCreated = 0xE0000024u;

class RibProtoReg : public ::testing::Test {
protected:
    void SetUp() override
    {
        rib_test_timer_evm();
        rib_db_set_afi(1);
        ASSERT_EQ(rib_db_collection_init(), 0u);
        ASSERT_EQ(rib_client_collection_init(nullptr), 0u);
        ASSERT_EQ(rib_server_create_db(kRegTable, 1, 1, 0, "default", "default", 0, 1, 1), 0u);
        c_ = rib_client_create(0);
        ASSERT_EQ(rib_client_create_element(&id_, c_, 0), 0u);
        rib_client_count_inc(c_, 0);
        c_->proc_name = strdup("bgp");
        c_->node_name = strdup("node0");
    }
    void TearDown() override
    {
        rib_client_release(c_, "test");
        rib_client_collection_destroy();
        rib_db_collection_destroy();
        rib_db_set_afi(2);
    }
    void set_full(bool full)
    {
        rib_db_t *db;
        ASSERT_EQ(rib_db_lookup(kRegTable, &db, 1, "test"), 0u);
        db->flags = full ? db->flags | RIB_DB_FLAG_PREFIX_LIMIT_NOTIFIED : db->flags & ~RIB_DB_FLAG_PREFIX_LIMIT_NOTIFIED;
        rib_db_release(db, "test");
    }
    rib_client_t *c_ = nullptr;
    uint16_t id_ = 0;
};

TEST_F(RibProtoReg, ForwardReferenceAndFullTable)
{
    struct {
        const char *what;
        uint32_t table;
        const char *instance;
        bool full;
        int fwd;
        uint64_t limit_wakes;
    } cases[] = {
        {"a table that exists", kRegTable, "1", false, 0, 0},
        {"the same registration again", kRegTable, "1", false, 0, 0},
        {"a table not created yet", kRegNotCreated, "1", false, 1, 0},
        {"a full table", kRegTable, "2", true, 0, 1},
    };
    for (const auto &c : cases) {
        set_full(c.full);
        const uint64_t before = c_->stats.wakes[RIB_DBG_STR_TABLE_LIMIT_EVENT];
        int fwd = -1;
        zumet err = 1;
        uint16_t id = rib_protocol_register_int(c.table, "bgp", c.instance, 20, 0, 0, 0, c_, &fwd, &err);
        EXPECT_NE(id, RIB_PROTOID_FAILED) << c.what;
        EXPECT_EQ(fwd, c.fwd) << c.what;
        EXPECT_EQ(c_->stats.wakes[RIB_DBG_STR_TABLE_LIMIT_EVENT] - before, c.limit_wakes) << c.what;
    }
    set_full(false);
}
}  // namespace
