// Debug items through the platform's debug library: kinds, the client
// filter and the prefix filter of the routing kinds.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "event_mgr.h"
#include "plat_debug.h"
#include "plat_root.h"
#include "rib_debug.h"
#include "rib_debug_reg.h"
#include "tessa_test.h"

TEST(RibDebugReg, ItemsSetKindsAndFilters)
{
    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    ASSERT_NE(evm, nullptr);
    const char *root = "/debug/ipv6/rib/";
    // A kind the platform turned on before start is on from the start.
    char conf[512];
    ASSERT_EQ(plat_path("/etc/platform.conf", conf, sizeof conf), 0);
    ASSERT_EQ(plat_mkdirs_for(conf), 0);
    std::ofstream(conf) << "debug_flags=/debug/ipv6/rib/slave\n";
    plat_fact_reload();
    ASSERT_FALSE(rib_debug_on(RIB_DEBUG_SLAVE));
    ASSERT_EQ(rib_debug_init(evm, root), 0u);
    EXPECT_TRUE(rib_debug_on(RIB_DEBUG_SLAVE));
    EXPECT_FALSE(rib_debug_on(RIB_DEBUG_DATA));
    ASSERT_EQ(debug_unset(root, "slave"), 0u);
    EXPECT_FALSE(rib_debug_on(RIB_DEBUG_SLAVE));
    remove(conf);
    plat_fact_reload();

    debug_item_t item{};
    struct {
        uint64_t number;
        int match;  // a client id the filter then lets through
        int refuse; // and one it refuses (-1: none)
    } data_cases[] = {{7, 7, 8}, {2500, 7, 8}, {2499, 2499, 7}};
    for (auto &c : data_cases) {
        item.value_kind = DEBUG_VALUE_NUMBER;
        item.number = c.number;
        ASSERT_EQ(debug_set(root, "data", &item), 0u);
        EXPECT_TRUE(rib_debug_on(RIB_DEBUG_DATA));
        EXPECT_TRUE(rib_debug_client_filter_match(c.match)) << c.number;
        EXPECT_FALSE(rib_debug_client_filter_match(c.refuse)) << c.number;
    }
    ASSERT_EQ(debug_unset(root, "data"), 0u);
    EXPECT_FALSE(rib_debug_on(RIB_DEBUG_DATA));
    EXPECT_FALSE(rib_debug_client_filter_is_set());

    // A routing filter naming an access list this machine cannot resolve
    // installs the filter without a list: every prefix line goes through.
    const uint8_t p[16] = {0x20, 0x01, 0x0d, 0xb8};
    struct {
        uint32_t kind;
        const char *text;
    } routing_cases[] = {{DEBUG_VALUE_TEXT, "acl-v6"}, {DEBUG_VALUE_BOOL, ""}};
    for (auto &c : routing_cases) {
        item = debug_item_t{};
        item.value_kind = c.kind;
        snprintf(item.text, sizeof item.text, "%s", c.text);
        ASSERT_EQ(debug_set(root, "routing", &item), 0u);
        EXPECT_TRUE(rib_debug_on(RIB_DEBUG_ROUTING));
        std::string mark = std::string("prefix line ") + c.text + "|";
        rib_debug_prefix_buginf(RIB_DEBUG_ROUTING, p, 32, "%s", mark.c_str());
        EXPECT_NE(tessa_test::read_file(debug_log_path()).find(mark), std::string::npos) << c.text;
    }
    EXPECT_EQ(rib_debug_prefix_filter_match(nullptr, p, 32), 1);
    ASSERT_EQ(debug_unset(root, "routing"), 0u);
    EXPECT_FALSE(rib_debug_on(RIB_DEBUG_ROUTING));
    rib_debug_prefix_buginf(RIB_DEBUG_ROUTING, p, 32, "%s", "after removal|");
    EXPECT_EQ(tessa_test::read_file(debug_log_path()).find("after removal|"), std::string::npos);
    rib_debug_sink_set(nullptr);
    event_manager_destroy(evm);
}
