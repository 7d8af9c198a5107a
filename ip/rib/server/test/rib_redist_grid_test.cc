// The GRID-updates receiver: one client at a time, holding a reference
// that it gives back when replaced or closed.
#include <gtest/gtest.h>

#include "rib_client.h"
#include "rib_io.h"
#include "rib_redist_grid.h"

event_mgr_t *rib_test_timer_evm();

namespace {
rib_client_id_t grid_test_client()
{
    rib_client_t *c = rib_client_create(0);
    rib_client_id_t id = 0;
    EXPECT_EQ(rib_client_create_element(&id, c, 0), 0u);
    rib_client_count_inc(c, 0);
    rib_client_release(c, "test");
    return id;
}

TEST(RibRedistGrid, OneReceiverHoldsAReferenceUntilReplacedOrClosed)
{
    rib_test_timer_evm();
    ASSERT_EQ(rib_client_collection_init(nullptr), 0u);
    rib_client_id_t a = grid_test_client(), b = grid_test_client();
    rib_redist_register_grid_updates(a);
    EXPECT_EQ(rib_redist_grid_client(), a);
    EXPECT_TRUE(rib_client_from_id(a)->flags & RIB_CLIENT_FLAG_GRID);
    EXPECT_EQ(rib_client_from_id(a)->ref_count, 2u);
    rib_redist_register_grid_updates(a);  // again: no second reference
    EXPECT_EQ(rib_client_from_id(a)->ref_count, 2u);

    rib_redist_register_grid_updates(b);
    EXPECT_EQ(rib_redist_grid_client(), b);
    EXPECT_FALSE(rib_client_from_id(a)->flags & RIB_CLIENT_FLAG_GRID);
    EXPECT_EQ(rib_client_from_id(a)->ref_count, 1u);
    EXPECT_EQ(rib_client_from_id(b)->ref_count, 2u);

    // A closed receiver is collected like any other client.
    uint32_t before = rib_client_count();
    EXPECT_EQ(rib_server_close_client(b), 0u);
    rib_client_gc();
    EXPECT_EQ(rib_redist_grid_client(), RIB_CLIENT_ID_INVALID);
    EXPECT_EQ(rib_client_count(), before - 1);
    rib_server_close_client(a);
    rib_client_gc();
    rib_client_collection_destroy();
}
}  // namespace
