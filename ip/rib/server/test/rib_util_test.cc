// Small services: prefix trace packing, protocol letters, trace buffers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "event_mgr.h"
#include "plat_root.h"
#include "rib_server_info.h"
#include "rib_test_db.h"
#include "rib_trace.h"
#include "rib_util.h"
#include "sidmgr_server.h"
#include "sidmgr_standin.h"
#include "coprin_srv6_update.h"
#include "tessa_test.h"

TEST(RibTracePrefix, PacksBothFamilies)
{
    rib_trace_prefix p{};
    uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8};
    rib_trace_prefix_pack_in6(v6, 32, &p);
    EXPECT_EQ(p.w[0], 130u);
    EXPECT_EQ(p.w[1], 0x20010DB8u);
    EXPECT_EQ(p.w[2] | p.w[3] | p.w[4], 0u);
    uint8_t v4[4] = {10, 0, 0, 0};
    rib_trace_prefix_pack_af(v4, 8, 1, &p);
    EXPECT_EQ(p.w[0], 33u);
    EXPECT_EQ(p.w[1], 0x0A000000u);
    EXPECT_EQ(p.w[2] | p.w[3] | p.w[4], 0u);
    rib_trace_prefix q{{1, 2, 3, 4, 5}};
    rib_trace_prefix_pack_af(v4, 8, 7, &q);  // other families write nothing
    EXPECT_EQ(q.w[0], 1u);
}

TEST(RibUtil, ProtocolLetters)
{
    EXPECT_EQ(rib_edm_proto_type_from_name("local-srv6"), 's');
    EXPECT_EQ(rib_edm_proto_type_from_name("local-iid"), 'z');
    EXPECT_EQ(rib_edm_proto_type_from_name("local-xyz"), 'L');
    EXPECT_EQ(rib_edm_proto_type_from_name("ospfv3"), 'O');
    EXPECT_EQ(rib_edm_proto_type_from_name("nothing"), '?');
    EXPECT_EQ(rib_edm_proto_type_from_name(nullptr), '?');
    EXPECT_EQ(rib_srv6_alloc_result_to_zumet(2), 0x42D2D000u);
    EXPECT_EQ(rib_srv6_alloc_result_to_zumet(9), 0u);
}

TEST(RibTraceBuffers, FailureStopsAtTheFailingBuffer)
{
    tessa_test::TempRoot root;
    rib_server_info info{};
    info.rib_server_name = "coprin6";
    std::string dir = root.host("/dev/shmem/vorrik/rib/coprin6");
    std::filesystem::create_directories(dir + "/rib-sync/x");  // a folder where the file goes
    zumet rc = rib_vorrik_buffers_init(&info);
    ASSERT_NE(rc, 0u);
    // The failing buffer by name, with the error's text.
    char path[PLAT_PATH_MAX];
    ASSERT_EQ(plat_path("/var/log/syslog", path, sizeof path), 0);
    EXPECT_NE(tessa_test::read_file(path).find(std::string("Error initialising [rib-sync] trace buffer. Process "
                                                           "terminated : ") + zumet_strerror(rc)),
              std::string::npos);
    for (const char *b : {"rib-error", "rib-slave", "rib-nhid", "rib-fundle", "rib-clear"})
        EXPECT_TRUE(tessa_test::file_exists(dir + "/" + b)) << b;
    for (const char *b : {"rib-counts", "rib-startup", "rib-io"})
        EXPECT_FALSE(tessa_test::file_exists(dir + "/" + b)) << b;
}

namespace {
std::string syslog_text()
{
    char path[PLAT_PATH_MAX];
    if (plat_path("/var/log/syslog", path, sizeof path) != 0)
        return "";
    return tessa_test::read_file(path);
}
using rib_test::count_of;
}  // namespace

TEST(RibUtil, SelfPulseCodesRunTheirWorkAndOthersAreLogged)
{
    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    ASSERT_NE(evm, nullptr);
    ASSERT_EQ(rib_server_self_pulse_init(evm), 0u);
    int not_owned = 0;
    struct {
        uint32_t code;
        bool logged;
    } cases[] = {{2, false}, {3, false}, {4, false}, {5, false}, {6, true}, {0, true}};
    for (auto &c : cases) {
        // Codes 2..5 hand their request to the work, which frees it (the
        // leak checker sees a lost one); other codes leave the data alone.
        // The deferred IID clear's request is 56 bytes; it names no table.
        void *data = c.logged ? static_cast<void *>(&not_owned) : calloc(1, 56);
        const std::string line = "Unrecognized self pulse event type " + std::to_string(c.code) + " ";
        size_t before = count_of(syslog_text(), line);
        ASSERT_EQ(rib_server_self_pulse_send(evm, c.code, data), 0u);
        event_context_t ctx{};
        ctx.evm = evm;
        ASSERT_EQ(event_block(&ctx), 0);
        ASSERT_EQ(vesk_event_dispatch(&ctx), 0);
        size_t after = count_of(syslog_text(), line);
        EXPECT_EQ(after, before + (c.logged ? 1 : 0)) << c.code;
    }
    event_manager_destroy(evm);
}

// A large SID stack's IID is read in the SID block IID SIDs are formed in:
// the first micro-SID locator's; without one, or in another block, the
// address reads as the other forms do.
TEST(RibUtil, IidOfAPrefixInTheMicroSidBlock)
{
    rib_db_set_afi(2);
    sidmgr_server_reset();
    uint32_t iid = 7;
    EXPECT_EQ(rib_server_iid_from_hex_prefix("fccc:cc00:fffe:2345::", 0, 16, &iid), 0u);
    EXPECT_EQ(iid, 0u);
    auto cfg = std::make_unique<coprin_srv6_config>();
    cfg->glb.state = 1;
    coprin_srv6_locator_record &l = cfg->locators[0];
    snprintf(l.name, sizeof l.name, "usid");
    l.id = 3;
    const uint8_t lp[16] = {0xfc, 0xcc, 0xcc, 0x00, 0x00, 3};
    memcpy(l.prefix.addr, lp, 16);
    l.prefix.len = 48;
    l.fmt = SIDMGR_FMT_USID;
    ASSERT_EQ(rib_db_sidmgr_slave_locator_update(nullptr, nullptr, cfg.get()), 0u);
    uint8_t block[16];
    uint8_t len = 0;
    rib_srv6_iid_sid_block_get(block, &len);
    EXPECT_EQ(len, 32u);
    const uint8_t want[16] = {0xfc, 0xcc, 0xcc, 0x00};
    EXPECT_EQ(memcmp(block, want, 16), 0);
    EXPECT_EQ(rib_server_iid_from_hex_prefix("fccc:cc00:fffe:2345::", 0, 16, &iid), 0u);
    EXPECT_EQ(iid, 0x0A002345u);
    EXPECT_EQ(rib_server_iid_from_hex_prefix("fcbb:bb00:fffe:2345::", 0, 16, &iid), 0u);
    EXPECT_EQ(iid, 0u);
    EXPECT_EQ(rib_server_iid_from_hex_prefix("::ffff:10.0.0.5", 0, 16, &iid), 0u);
    EXPECT_EQ(iid, 0x0A000005u);
    sidmgr_server_reset();
    sidmgr_standin_srv6_reset();
    rib_srv6_iid_sid_block_get(block, &len);
    EXPECT_EQ(len, 0u);
}

TEST(RibUtil, HexAndIidHelpers)
{
    uint32_t iid = 7;
    struct {
        const char *text;
        uint32_t *out;
        uint32_t code;
    } iid_cases[] = {
        {nullptr, &iid, 0xa2d28000u},
        {"2001:db8::1", nullptr, 0xa2d28000u},
        {"10.0.0.1", &iid, 0xa2d28400u},
        {"2001:db8::1/64", &iid, 0xa2d28400u},
        {"", &iid, 0xa2d28400u},
    };
    for (auto &c : iid_cases)
        EXPECT_EQ(rib_server_iid_from_hex_prefix(c.text, 0, 16, c.out), c.code) << (c.text ? c.text : "null");
    EXPECT_EQ(iid, 7u);
    // The mapped form carries the IID; the VRF form of an AFT group none.
    EXPECT_EQ(rib_server_iid_from_hex_prefix("::ffff:10.0.0.5", 0, 16, &iid), 0u);
    EXPECT_EQ(iid, 0x0A000005u);
    EXPECT_EQ(rib_server_iid_from_hex_prefix("0:2:0:42:0:0:6000:0", 0, 16, &iid), 0u);
    EXPECT_EQ(iid, 0u);

    uint8_t a[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xab, 0xcd};
    struct {
        size_t len;
        const char *text;
    } hex_cases[] = {{64, "2001:db8::abcd"}, {15, "2001:db8::abcd"}, {14, ""}, {4, ""}};
    for (auto &c : hex_cases) {
        char buf[64];
        memset(buf, 'x', sizeof buf);
        rib_server_addr_to_hex_string(a, buf, c.len);
        EXPECT_STREQ(buf, c.text) << c.len;
    }
    char buf[8] = "keep";
    rib_server_addr_to_hex_string(a, buf, 0);
    EXPECT_STREQ(buf, "keep");
    rib_server_addr_to_hex_string(nullptr, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
}
