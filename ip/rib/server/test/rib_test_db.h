// The default IPv6 table, made fresh for each unit test of the route
// database.
#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdint.h>

#include "rib_db.h"

event_mgr_t *rib_test_timer_evm();

namespace rib_test {
constexpr uint32_t kTable = 0xE0800000u;

struct pfx {
    uint8_t b[16];
    uint8_t len;
};
inline pfx v6(const char *s, uint8_t len)
{
    pfx p{};
    inet_pton(AF_INET6, s, p.b);
    p.len = len;
    return p;
}

class RibDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rib_test_timer_evm();
        rib_db_set_afi(2);
        ASSERT_EQ(rib_db_collection_init(), 0u);
        ASSERT_EQ(rib_server_create_db(kTable, 2, 1, 0, "default", "default", 0, 1, 1), 0u);
        ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
    }
    void TearDown() override
    {
        if (db_)
            rib_db_release(db_, "test");
        after_release();
        rib_db_collection_destroy();
    }
    // Work between the table's release and the collection's end.
    virtual void after_release() {}
    rib_db_t *db_ = nullptr;
};
}  // namespace rib_test
