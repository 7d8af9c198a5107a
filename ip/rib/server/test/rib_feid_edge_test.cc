// Encapsulation ids at their edges: a key list whose ids mix a valid one
// with the platform's "not programmed" sentinel, remote backups in a path's
// key, and the service's readiness report taking the process active.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "event_mgr.h"
#include "fib_upd_msg_encode.h"
#include "plat_root.h"
#include "rib_client.h"
#include "rib_db.h"
#include "rib_debug.h"
#include "rib_path.h"
#include "rib_path_inst.h"
#include "rib_redist_grid.h"
#include "rib_role.h"
#include "rib_route.h"
#include "rib_server_feid.h"
#include "rib_server_grid_ha.h"
#include "rib_stats.h"
#include "rib_test_db.h"
#include "rib_vpn_attr.h"
#include "tessa_test.h"

event_mgr_t *rib_test_timer_evm();

namespace {
using rib_test::kTable;

std::atomic<int> g_went_active{0};
rib_server_info *g_went_active_info = nullptr;
zumet count_go_active(rib_server_info *info)
{
    g_went_active_info = info;
    g_went_active++;
    return 0;
}

class RibFeidEdge : public ::testing::Test {
protected:
    // The service under the second interface version unless v1; ready (and
    // the process's role role) before a case starts.
    void open(bool v2, const char *facts = "", uint32_t role = ROLE_ACTIVE,
              zumet (*go_active)(rib_server_info *) = nullptr, rib_server_info *info = nullptr)
    {
        rib_test_timer_evm();
        ASSERT_EQ(rib_stats_init(), 0u);
        plat_mkdirs((root_.path() + "/etc").c_str(), 0755);
        std::ofstream(root_.path() + "/etc/platform.conf") << "fib_encap_id_v2=" << (v2 ? 1 : 0) << "\n" << facts;
        plat_fact_reload();
        rib_server_set_ha_role(role);
        rib_db_set_afi(2);
        ASSERT_EQ(rib_db_collection_init(), 0u);
        ASSERT_EQ(rib_vpn_attrib_db_create(), 0u);
        ASSERT_EQ(rib_server_create_db(kTable, 2, 1, 0, "default", "default", 0, 1, 1), 0u);
        ASSERT_EQ(rib_client_collection_init(nullptr), 0u);
        rib_client_t *c = rib_client_create(0);
        ASSERT_EQ(rib_client_create_element(&grid_, c, 0), 0u);
        rib_client_count_inc(c, 0);
        rib_client_release(c, "test");
        rib_redist_register_grid_updates(grid_);
        ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
        ASSERT_EQ(rib_feid_mgr_init(loop_.evm, info, go_active), 0u);
        ASSERT_TRUE(tessa_test::wait_for([] { return rib_feid_is_init_ready(); }));

        inet_pton(AF_INET6, "2001:db8::5", head_.prefix);
        head_.prefix_length = 128;
        head_.routes = &route_;
        route_.head = &head_;
        uint8_t nh[16];
        inet_pton(AF_INET6, "fe80::1", nh);
        for (rib_path_t *p : {&path_, &path2_}) {
            rib_path_mutable_create(db_, p);
            rib_path_inst_address_afi_set(&p->inst, 2, nh);
            rib_path_inst_ifhandle_set(&p->inst, 0x40);
        }
    }
    void TearDown() override
    {
        if (!db_)
            return;
        while (rib_grid_list_t *l = rib_grid_collection_item_dequeue())
            rib_grid_collection_item_free(l);
        for (rib_path_t *p : {&path_, &path2_}) {
            p->inst.backup_info = nullptr;
            rib_path_mutable_free(db_, p);
        }
        rib_db_release(db_, "test");
        db_ = nullptr;
        // A wake still running looks the receiver up: it ends first.
        rib_grid_wake_detach();
        rib_server_close_client(grid_);
        rib_client_gc();
        rib_client_collection_destroy();
        rib_feid_mgr_close_for_test();
        rib_db_collection_destroy();
        rib_vpn_attrib_db_delete();
        rib_server_set_ha_role(ROLE_NOT_KNOWN);
        plat_fact_reload();
    }
    // Two VPN labels on the path: a labelled key.
    void add_labels(rib_path_t *p)
    {
        uint8_t v[64] = {};
        ASSERT_LE(rib_vpn_attrib_value_size(rib_attrib_vpnpath_info), sizeof v);
        uint32_t binding = 0x100001, n = 2, l0 = 24001, l1 = 24002;
        memcpy(v + 4, &binding, 4);
        memcpy(v + 8, &n, 4);
        memcpy(v + 12, &l0, 4);
        memcpy(v + 16, &l1, 4);
        ASSERT_EQ(rib_add_vpn_attrib(&p->inst.attr_chain, rib_attrib_vpnpath_info, v), 1);
    }

    tessa_test::TempRoot root_;
    rib_test::EventLoop loop_;
    rib_db_t *db_ = nullptr;
    rib_client_id_t grid_ = 0;
    rib_route_head_t head_{};
    rib_route_proto_t route_{};
    rib_path_t path_{}, path2_{};
};

namespace {
std::vector<std::string> g_feid_lines;
void keep_feid_line(int, const void *, uintptr_t, const char *line) { g_feid_lines.emplace_back(line); }
bool feid_line(const std::string &want)
{
    for (const std::string &l : g_feid_lines)
        if (l.find(want) != std::string::npos)
            return true;
    return false;
}
}  // namespace

// A route's list with a labelled path the service programs and an SRv6 path,
// prefix and path list it does not (-3): the list is valid; the prefix's and
// the SRv6 path's -3 go to forwarding as -2, the path list's -3 as it is, and
// the ids stay as the service gave them.
TEST_F(RibFeidEdge, MixedListPassesThePathListsSentinelOn)
{
    open(true, "fib_encap_id_noprog_types=2,3,4\n");
    add_labels(&path_);
    rib_vpn_attrib_container_t *c = nullptr;
    ASSERT_EQ(1, rib_vpn_attrib_cont_add_empty(&path2_.inst.attr_chain, rib_attrib_srv6_sid, &c));
    alignas(8) uint8_t carrier[sizeof(rib_vpn_attrib_t) + 32] = {};
    auto *v = reinterpret_cast<rib_vpn_attrib_t *>(carrier);
    v->value[0] = 0xfc;
    v->value[RIB_SRV6_CARRIER_LEN_OFF] = 64;
    c->u.sid_list.carriers[0] = v;
    c->u.sid_list.num_carriers = 1;
    c->u.sid_list.format = 2;

    fib_upd_route_t *fr = fib_upd_msg_encode_route_alloc();
    ASSERT_NE(fr, nullptr);
    fib_upd_msg_encode_route_init(fr, nullptr);
    fib_upd_path_t *fp[2];
    for (fib_upd_path_t *&p : fp)
        p = &fr->paths[fib_upd_msg_encode_route_add_path(fr)];
    fib_encap_id_path_key_t keys[4];
    rib_feid_pair_t pairs[4] = {};
    uint32_t n = 0;
    const rib_feid_key_args_t prefix{FIB_ENCAP_ID_KEY_PREFIX}, plist{FIB_ENCAP_ID_KEY_PATH_LIST};
    ASSERT_EQ(rib_feid_add_key_to_list(db_, &route_, nullptr, 4, keys, nullptr, pairs, &n, false, &prefix), 0u);
    ASSERT_EQ(rib_feid_add_key_to_list(db_, &route_, &path_.inst, 4, keys, fp[0], pairs, &n, true, nullptr), 0u);
    ASSERT_EQ(rib_feid_add_key_to_list(db_, &route_, &path2_.inst, 4, keys, fp[1], pairs, &n, true, nullptr), 0u);
    ASSERT_EQ(rib_feid_add_key_to_list(db_, &route_, nullptr, 4, keys, nullptr, pairs, &n, false, &plist), 0u);
    ASSERT_EQ(n, 4u);
    ASSERT_EQ(keys[1].key_type, (uint32_t)FIB_ENCAP_ID_KEY_LABEL);
    ASSERT_EQ(keys[2].key_type, (uint32_t)FIB_ENCAP_ID_KEY_SRV6);
    fib_encap_id_t ids[4];
    g_feid_lines.clear();
    rib_debug_sink_set(keep_feid_line);
    rib_debug_set(RIB_DEBUG_ROUTING, true);
    EXPECT_EQ(rib_feid_list_get_and_encode(db_, &route_, keys, ids, fr, pairs, 4, true), 0u);
    rib_debug_set(RIB_DEBUG_ROUTING, false);
    rib_debug_sink_set(nullptr);
    EXPECT_TRUE(feid_line("4 encap id get for 2001:db8::5/128"));
    EXPECT_EQ(ids[0], (fib_encap_id_t)-3);
    EXPECT_TRUE(rib_feid_is_valid(ids[1]));
    EXPECT_EQ(ids[2], (fib_encap_id_t)-3);
    EXPECT_EQ(ids[3], (fib_encap_id_t)-3);
    EXPECT_EQ(fr->prefix_encap_id, -2);
    EXPECT_EQ(fp[0]->encap_id, (int64_t)ids[1]);
    EXPECT_EQ(fp[1]->encap_id, -2);
    EXPECT_EQ(fr->pl_encap_id, -3);
    EXPECT_NE(head_.flags & RIB_HEAD_FLAG_FEID, 0u) << "one id is valid";
    fib_upd_msg_encode_route_free(fr);
    c->u.sid_list.num_carriers = 0;
    c->u.sid_list.carriers[0] = nullptr;
    head_.flags = 0;
}

// The remote backups of a path's backup information go into its key, in
// their order, with their count.
TEST_F(RibFeidEdge, RemoteBackupsGoIntoThePathsKeyInOrder)
{
    open(false);
    add_labels(&path_);
    struct {
        const char *what;
        uint8_t count;
    } cases[] = {{"no backup information", 0xff}, {"none", 0}, {"one", 1}, {"two", 2}};
    for (const auto &c : cases) {
        rib_backup_info_t b{};
        const char *addrs[2] = {"2001:db8:b::2", "2001:db8:b::1"};  // not in address order
        for (int i = 0; i < 2; i++)
            inet_pton(AF_INET6, addrs[i], b.remote_backup[i]);
        b.remote_backup_count = c.count == 0xff ? 0 : c.count;
        path_.inst.backup_info = c.count == 0xff ? nullptr : &b;
        fib_encap_id_path_key_t k;
        ASSERT_EQ(rib_feid_key_create(db_, &head_, &path_.inst, &k), 0u) << c.what;
        path_.inst.backup_info = nullptr;
        const uint8_t want = c.count == 0xff ? 0 : c.count;
        EXPECT_EQ(k.num_backups, want) << c.what;
        for (uint8_t i = 0; i < FIB_ENCAP_ID_MAX_BACKUPS; i++) {
            if (i < want) {
                EXPECT_EQ(memcmp(k.backups[i].addr, b.remote_backup[i], 16), 0) << c.what << " " << (int)i;
                EXPECT_EQ(k.backups[i].af, 10) << c.what;
                EXPECT_EQ(k.backups[i].len, 16) << c.what;
            } else {
                static const uint8_t zero[16] = {};
                EXPECT_EQ(memcmp(k.backups[i].addr, zero, 16), 0) << c.what << " " << (int)i;
            }
        }
    }
}

// A path's id taken and given back is told with the route, the next hop and
// the interface; a failed one with the path's labels too.
TEST_F(RibFeidEdge, PathIdOperationsAreToldWithTheirPath)
{
    open(false);
    add_labels(&path_);
    g_feid_lines.clear();
    rib_debug_sink_set(keep_feid_line);
    rib_debug_set(RIB_DEBUG_ENCAPID, true);
    rib_debug_set(RIB_DEBUG_ERRORS, true);
    fib_encap_id_t id = FIB_ENCAP_ID_NONE;
    ASSERT_EQ(rib_feid_path_get(db_, &route_, &path_.inst, &id, false), 0u);
    ASSERT_TRUE(rib_feid_is_valid(id));
    char got[128];
    snprintf(got, sizeof got, "encap id 0x%lx get for 2001:db8::5/128 via fe80::1 interface 0x40", (unsigned long)id);
    EXPECT_TRUE(feid_line(got)) << got;
    EXPECT_EQ(rib_feid_path_release(db_, &route_, &path_.inst), 0);
    EXPECT_TRUE(feid_line("encap id delete for 2001:db8::5/128 via fe80::1 interface 0x40"));
    // Released again, the key is gone from the service: its lookup fails.
    rib_mark_path_feid_set(&route_, &path_.inst);
    g_feid_lines.clear();
    EXPECT_NE(rib_feid_path_release(db_, &route_, &path_.inst), 0);
    rib_debug_set(RIB_DEBUG_ERRORS, false);
    rib_debug_set(RIB_DEBUG_ENCAPID, false);
    rib_debug_sink_set(nullptr);
    EXPECT_TRUE(feid_line("encap id delete failed for 2001:db8::5/128 next-hop fe80::1 ifh 0x40 tbl 0x0 labels "))
        << (g_feid_lines.empty() ? "" : g_feid_lines.back());
}

// The service's readiness report runs the go-active once when the process
// is already active, with the server's descriptor; on another role it does
// not (the role change runs it then).
TEST_F(RibFeidEdge, ReadinessAfterBecomingActiveGoesActiveOnce)
{
    struct {
        const char *what;
        uint32_t role;
        int runs;
    } cases[] = {{"active", ROLE_ACTIVE, 1}, {"standby", ROLE_STANDBY, 0}, {"role not known", ROLE_NOT_KNOWN, 0}};
    for (const auto &c : cases) {
        g_went_active = 0;
        g_went_active_info = nullptr;
        rib_server_info info{};
        open(true, "", c.role, count_go_active, &info);
        // The readiness report is running or done; an event sent after it
        // on the same manager comes once it has returned.
        std::atomic<bool> seen{false};
        auto mark = [](event_context_t *, void *arg) {
            static_cast<std::atomic<bool> *>(arg)->store(true);
            return 0;
        };
        int code = event_async_attach(loop_.evm, EVENT_ASYNC_ANY, mark, &seen);
        ASSERT_GT(code, EVENT_ASYNC_ANY);
        ASSERT_EQ(event_async_send(loop_.evm, code, 0), 0);
        ASSERT_TRUE(tessa_test::wait_for([&] { return seen.load(); }));
        event_async_detach(loop_.evm, code);
        EXPECT_EQ(g_went_active.load(), c.runs) << c.what;
        if (c.runs) {
            EXPECT_EQ(g_went_active_info, &info) << c.what;
        }
        TearDown();
    }
}
}  // namespace
