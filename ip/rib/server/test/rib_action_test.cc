// Action values the server refuses before acting on them.
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <future>
#include <vector>

#include "rib_action.h"
#include "dravo_testsupport.h"
#include "rib_errors.h"
#include "rib_server_nhid.h"

TEST(RibAction, RefusedValues)
{
    std::vector<uint8_t> order(RIB_ACTION_CLEAR_ORDER_LEN, 'x');  // names not terminated
    uint32_t one = 1, three = 3, four = 4;
    struct {
        const char *path;
        int32_t type;
        const void *data;
        uint32_t len;
        zumet want;
    } rows[] = {
        {"clear", DRAVO_ITEM_DATATYPE_RAW, order.data(), (uint32_t)order.size(), RIB_ERR_INVALID_ARG},
        {"clear", DRAVO_ITEM_DATATYPE_RAW, order.data(), 10, RIB_ERR_INVALID_ARG},
        {"clear", DRAVO_ITEM_DATATYPE_UINT32, &one, 4, RIB_ERR_INVALID_ARG},
        {"test/gc/trigger", DRAVO_ITEM_DATATYPE_STRING, "1", 2, RIB_ERR_INVALID_ARG},
        {"test/accounting_intf/set", DRAVO_ITEM_DATATYPE_UINT32, nullptr, 4, RIB_ERR_INVALID_ARG},
        {"test/nothing", DRAVO_ITEM_DATATYPE_UINT32, &one, 4, DRAVO_ERR_NOT_FOUND},
        // Features 0..2 are switched on, 0..3 off.
        {"test/accounting_intf/set", DRAVO_ITEM_DATATYPE_UINT32, &three, 4, RIB_ERR_INVALID_ARG},
        {"test/accounting_intf/unset", DRAVO_ITEM_DATATYPE_UINT32, &three, 4, 0},
        {"test/accounting_intf/unset", DRAVO_ITEM_DATATYPE_UINT32, &four, 4, RIB_ERR_INVALID_ARG},
    };
    for (auto &r : rows)
        EXPECT_EQ(rib_action_set(r.path, r.type, r.data, r.len), r.want) << r.path << " " << r.len;
    // The action switches the next hops' feature itself, not only its own
    // record of it.
    EXPECT_EQ(rib_action_set("test/accounting_intf/set", DRAVO_ITEM_DATATYPE_UINT32, &one, 4), 0u);
    EXPECT_TRUE(rib_nhid_accounting_features() & 2u);
    EXPECT_EQ(rib_nhid_feature_enabled(1), 1);
    EXPECT_EQ(rib_action_set("test/accounting_intf/unset", DRAVO_ITEM_DATATYPE_UINT32, &one, 4), 0u);
    EXPECT_FALSE(rib_nhid_accounting_features() & 2u);
    EXPECT_EQ(rib_nhid_feature_enabled(1), 0);
}

// A standby root that cannot be bound fails the registration as a whole:
// the main root's handlers no longer run (a set there only stores).
TEST(RibAction, StandbyBindFailureUndoesTheMainRoot)
{
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    const char *root = "/action/rib/test/main/";
    EXPECT_NE(rib_server_action_register(nullptr, root, "/action//bad/"), 0u);
    uint32_t feature = 2;
    auto set = std::async(std::launch::async, [&] {
        dravo_conn_t c = nullptr;
        if (dravo_bind(&c, root, DRAVO_BIND_OPTION_OPER) != 0)
            return (zumet)1;
        zumet rc = dravo_item_set(c, "test/accounting_intf/set", DRAVO_ITEM_DATATYPE_UINT32, &feature, 4, 0);
        dravo_unbind(c);
        return rc;
    });
    // Callbacks of a registration made without an event manager run here.
    while (set.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        dravo_dispatch_drain(nullptr, 10);
    set.get();
    EXPECT_FALSE(rib_nhid_accounting_features() & (1u << feature));
    rib_server_action_unregister();
}
