// A table's configured prefix limit read from the data store: a stored
// pair with a negative member, or names too long for the item's path, is
// refused with a clear code and leaves the caller's values as they were; a
// name no path can hold has no configuration.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "dravo.h"
#include "dravo_testsupport.h"
#include "dravo_tuple.h"
#include "rib_db.h"
#include "rib_errors.h"
#include "rib_server_config.h"
#include "rib_server_welk.h"

TEST(RibPrefixLimitRead, BadStoredValuesAndLongNamesAreRefused)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    rib_db_set_afi(2);
    dravo_conn_t c = nullptr;
    ASSERT_EQ(dravo_bind(&c, "/cfg/gl/welk/", DRAVO_BIND_OPTION_DEFAULT), 0u);
    struct unbind {
        dravo_conn_t c;
        ~unbind()
        {
            rib_server_config_reset();
            dravo_unbind(c);
        }
    } guard{c};
    // Stored before the server's verifier exists (as a start-up finds it).
    auto store = [&](const char *table, int32_t max, int32_t thr) {
        std::string p = std::string("afi_safi/ord_z/afi_safi/0x2/0x1/") + table + "/ord_e/rib/table-prefix-limit";
        void *v = nullptr;
        uint32_t len = 0;
        ASSERT_EQ(tuple_pack(&v, &len, "%d%d", max, thr), 0u);
        ASSERT_EQ(dravo_item_set(c, p.c_str(), DRAVO_ITEM_DATATYPE_TUPLE, v, len, 0), 0u);
        free(v);
    };
    store("good", 5000, 80);
    store("neg-max", -5, 80);
    store("neg-thr", 5000, -1);
    // The limit handlers come first; the later steps want services this
    // test does not start.
    rib_server_config_init(nullptr, nullptr);
    ASSERT_TRUE(rib_server_config_prefix_limit_registered());

    const std::string long_name(600, 'v');
    struct {
        const char *vrf, *table;
        zumet rc;
        uint32_t max, thr;
    } const cases[] = {
        {"default", "good", 0, 5000, 80},
        {"default", "neg-max", RIB_CFG_ERR_VALUE, 7, 9},
        {"default", "neg-thr", RIB_CFG_ERR_VALUE, 7, 9},
        {"default", "none", RIB_WELK_ERR_CFG_NONE, 7, 9},
        {long_name.c_str(), "good", RIB_ERR_INVALID_ARG, 7, 9},
        {"default", long_name.c_str(), RIB_ERR_INVALID_ARG, 7, 9},
        // An internal VRF's name holds characters no configuration path
        // can: nothing is configured for it, the caller's defaults hold.
        {"**iid", "default", RIB_WELK_ERR_CFG_NONE, 7, 9},
    };
    for (const auto &k : cases) {
        uint32_t max = 7, thr = 9;
        EXPECT_EQ(rib_welk_cfg_prefix_limit_get(k.vrf, k.table, 2, 1, &max, &thr), k.rc) << k.table;
        EXPECT_EQ(max, k.max) << k.table;
        EXPECT_EQ(thr, k.thr) << k.table;
    }
}
