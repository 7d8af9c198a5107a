// Every path field the RIB's path holds, programmed through the library in
// RIB mode and read back from the real coprin4 and coprin6 by a libcoprin
// client of its own: labels, load metric, metric, path id, the path VRF as
// the next-hop table, backup paths with the primaries they protect and
// their remote addresses. A path VRF the router lacks refuses the route
// before anything reaches the RIB.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dravo_testsupport.h"
#include "sl_api.h"
#include "sl_rib_reader.h"
#include "tessa_test.h"
#include "welk_c.h"

namespace {
using sl_rib_test::Prefix;
using sl_rib_test::Reader;
using sl_rib_test::RibPath;
using tessa_test::Proc;

// Never destroyed: the library's threads call back until the process is gone.
std::mutex &g_mu = *new std::mutex;
std::condition_variable &g_cv = *new std::condition_variable;
std::deque<std::pair<sl_api_batch_t, sl_api_errcode_t>> &g_answers =
    *new std::deque<std::pair<sl_api_batch_t, sl_api_errcode_t>>;
bool g_ready;

uint8_t service_cb(uint32_t st)
{
    std::lock_guard<std::mutex> g(g_mu);
    g_ready = st == 0;
    g_cv.notify_all();
    return 1;
}
void batch_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t)
{
    std::lock_guard<std::mutex> g(g_mu);
    g_answers.emplace_back(b, err);
    g_cv.notify_all();
}
void init_cb(sl_api_errcode_t, uint64_t) {}
void fatal_cb(sl_api_batch_t b, sl_api_errcode_t) { sl_api_route_batch_dtor(b); }

std::pair<sl_api_batch_t, sl_api_errcode_t> next_answer()
{
    std::unique_lock<std::mutex> g(g_mu);
    EXPECT_TRUE(g_cv.wait_for(g, std::chrono::seconds(60), [] { return !g_answers.empty(); }));
    if (g_answers.empty())
        return {nullptr, 0xffffffff};
    auto a = g_answers.front();
    g_answers.pop_front();
    return a;
}

sl_api_errcode_t vrf_register(const char *name, sl_api_route_type_t t)
{
    sl_api_errcode_t e;
    sl_api_batch_t b = sl_api_vrf_reg_msg_batch_ctor(1, &e);
    sl_api_vrf_reg_msg_batch_set_msg(b, sl_api_vrf_reg_msg_ctor(name, t, 30, 2, &e), 0);
    if (sl_api_errcode_t rc = sl_api_vrf_reg_msg_batch_route_register(b, t, batch_cb, 1)) {
        sl_api_vrf_reg_msg_batch_dtor(b);
        return rc;
    }
    auto a = next_answer();
    sl_api_vrf_reg_msg_batch_dtor(a.first);
    return a.second;
}

// One path as the application gives it.
struct PathIn {
    uint8_t nh;  // last byte of the next hop
    uint32_t path_id = 0;
    uint64_t bitmap = 0;
    std::vector<uint32_t> labels;
    uint32_t remote = 0;  // remote backup addresses
    const char *vrf = nullptr;
    uint32_t load_metric = 0, metric = 0;
    bool vxlan = false;
};

Prefix addr(int ai, uint8_t last)
{
    Prefix p{};
    if (ai == 0) {
        p.b[0] = 10, p.b[1] = 200, p.b[3] = last;
    } else {
        p.b[0] = 0x20, p.b[1] = 0x01, p.b[2] = 0x0d, p.b[3] = 0xb8, p.b[15] = last;
    }
    return p;
}

sl_api_errcode_t add_route(int ai, const Prefix &p, uint32_t len, const std::vector<PathIn> &paths)
{
    sl_api_errcode_t e;
    sl_api_afi_t afi = static_cast<sl_api_afi_t>(ai + 1);
    sl_api_batch_t b = sl_api_route_batch_ctor("default", 1, &e);
    sl_api_route_t r = sl_api_route_ctor(static_cast<uint16_t>(paths.size()), afi, &e);
    if (ai == 0)
        sl_api_route_set_ipv4_prefix(r, uint32_t(p.b[0]) << 24 | uint32_t(p.b[1]) << 16 | uint32_t(p.b[2]) << 8 | p.b[3],
                                     len);
    else
        sl_api_route_set_ipv6_prefix(r, p.b, 16, len);
    for (size_t k = 0; k < paths.size(); k++) {
        const PathIn &in = paths[k];
        sl_api_path_t path = sl_api_route_get_path(r, static_cast<uint16_t>(k), &e);
        Prefix nh = ai == 0 ? Prefix{{192, 0, 2, in.nh}} : Prefix{{0xfe, 0x80}};
        if (ai == 0) {
            sl_api_path_set_ipv4_next_hop(path, 0xc0000200u | in.nh);
        } else {
            nh.b[15] = in.nh;
            sl_api_path_set_ipv6_next_hop(path, nh.b, 16);
        }
        sl_api_path_set_interface_name(path, "Gi0/0/0/1");
        EXPECT_EQ(0u, sl_api_path_set_path_id(path, in.path_id));
        EXPECT_EQ(0u, sl_api_path_set_protected_bitmap(path, in.bitmap));
        EXPECT_EQ(0u, sl_api_path_set_load_metric(path, in.load_metric));
        EXPECT_EQ(0u, sl_api_path_set_metric(path, in.metric));
        if (!in.labels.empty()) {
            EXPECT_EQ(0u, sl_api_path_set_num_remote_labels(path, uint32_t(in.labels.size())));
            for (uint32_t i = 0; i < in.labels.size(); i++)
                EXPECT_EQ(0u, sl_api_path_set_remote_label(path, i, in.labels[i]));
        }
        if (in.remote) {
            EXPECT_EQ(0u, sl_api_path_set_num_remote_backup_addr(path, in.remote));
            for (uint32_t i = 0; i < in.remote; i++) {
                if (ai == 0) {
                    EXPECT_EQ(0u, sl_api_path_set_ipv4_remote_backup_addr(path, i, 0xc6336400u + i + 1));
                } else {
                    uint8_t ra[16] = {0x20, 0x01, 0x0d, 0xb8, 0xff};
                    ra[15] = uint8_t(i + 1);
                    EXPECT_EQ(0u, sl_api_path_set_ipv6_remote_backup_addr(path, i, ra, 16));
                }
            }
        }
        if (in.vrf) {
            EXPECT_EQ(0u, sl_api_path_set_vrf_name(path, in.vrf));
        }
        if (in.vxlan) {
            const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x01};
            EXPECT_EQ(0u, sl_api_path_set_encap_type(path, 1));
            EXPECT_EQ(0u, sl_api_path_set_router_mac(path, mac, 6));
        }
    }
    sl_api_route_batch_set_route_operation(b, r, "default", 1, 0, 0);
    if (sl_api_errcode_t rc = sl_api_route_batch_route_add(b, afi, batch_cb, 1)) {
        sl_api_route_batch_dtor(b);
        return rc;
    }
    auto a = next_answer();
    sl_api_errcode_t res = 0xffffffff;
    sl_api_route_get_op_result(sl_api_route_batch_get_route_operation(a.first, 0, nullptr, nullptr, &e), &res);
    sl_api_route_batch_dtor(a.first);
    return res;
}

class SlApiRibPaths : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = std::make_unique<tessa_test::TempRoot>();
        broker_ = std::make_unique<dravo_test::Broker>();
        ASSERT_TRUE(broker_->ready());
        setenv("SLAPI_BACKEND", "rib", 1);
        // A second VRF for path VRFs.
        std::filesystem::create_directories(root_->host("/var/run/netns"));
        FILE *f = fopen(root_->host("/var/run/netns/blue").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
        for (int ai = 0; ai < 2; ai++) {
            const char *prog = ai ? "coprin6" : "coprin4";
            server_[ai] = std::make_unique<Proc>(std::vector<std::string>{tessa_test::bin_path(prog)},
                                                 std::map<std::string, std::string>{{"RIB_STARTUP_PERIOD_SECS", "1"}},
                                                 root_->host(std::string("/") + prog + ".out"));
            const std::string svc = root_->host(std::string("/dev/ip/") + prog);
            ASSERT_TRUE(tessa_test::wait_for([&] { return access(svc.c_str(), F_OK) == 0; }));
            ASSERT_TRUE(tessa_test::wait_for([&] { return reader_.bind(ai); }));
        }
    }
    void TearDown() override
    {
        reader_.reset();
        for (auto &s : server_)
            s.reset();
        broker_.reset();
        root_.reset();
    }
    std::unique_ptr<tessa_test::TempRoot> root_;
    std::unique_ptr<dravo_test::Broker> broker_;
    std::unique_ptr<Proc> server_[2];
    Reader reader_;
};

const RibPath *by_nh(const std::vector<RibPath> &v, int ai, uint8_t last)
{
    for (const RibPath &p : v)
        if (p.nh[ai ? 15 : 3] == last)
            return &p;
    return nullptr;
}

TEST_F(SlApiRibPaths, EveryPathFieldReachesTheRib)
{
    sl_api_init_params_t prm{};
    prm.service_cb = service_cb;
    ASSERT_EQ(0u, sl_api_init(&prm));
    {
        std::unique_lock<std::mutex> g(g_mu);
        ASSERT_TRUE(g_cv.wait_for(g, std::chrono::seconds(60), [] { return g_ready; }));
    }
    sl_api_errcode_t e;
    sl_api_client_init_msg_t m = sl_api_client_init_msg_ctor(0, &e);
    sl_api_client_init_msg_set_version(m, SL_API_MAJOR_VERSION, SL_API_MINOR_VERSION, SL_API_SUB_VERSION);
    sl_api_client_init_msg_set_fatal_nfn_cb(m, fatal_cb);
    ASSERT_EQ(0u, sl_api_client_init(m, init_cb, 1));
    ASSERT_EQ(0u, vrf_register("default", 1));
    ASSERT_EQ(0u, vrf_register("default", 2));

    ASSERT_EQ(0u, welk_c_lib_init(WELK_C_KIND_LOOKUP, "test", nullptr, nullptr, nullptr));
    uint32_t blue = 0;
    ASSERT_EQ(0u, welk_c_lookup_vrf_id("blue", &blue));
    const uint32_t table[2] = {sl_rib_test::kTable4, sl_rib_test::kTable6};
    const uint32_t blue_table[2] = {welk_c_tbl_id_ipv4_ucast_dflt() + (blue - welk_c_vrf_id_dflt()),
                                    welk_c_tbl_id_ipv6_ucast_dflt() + (blue - welk_c_vrf_id_dflt())};

    // Each case: the paths given, then what each path (by next hop) must
    // read back as. path_id 0 in `want_id` means "a backup id the RIB gave".
    struct Want {
        uint8_t nh;
        uint8_t want_id;
        uint8_t num_labels;
        uint32_t first_label;
        uint32_t load_metric;
        uint8_t num_remote;
        bool blue;
    };
    struct Case {
        const char *name;
        std::vector<PathIn> paths;
        std::vector<Want> want;
    };
    std::vector<Case> cases = {
        {"one label, load metric, metric, path id",
         {{.nh = 1, .path_id = 1, .labels = {16001}, .load_metric = 7, .metric = 5}},
         {{1, 1, 1, 16001, 7, 0, false}}},
        {"three labels",
         {{.nh = 1, .path_id = 3, .labels = {16001, 16002, 16003}}},
         {{1, 3, 3, 16001, 0, 0, false}}},
        {"ten labels",
         {{.nh = 1, .path_id = 64, .labels = {17001, 17002, 17003, 17004, 17005, 17006, 17007, 17008, 17009, 17010}}},
         {{1, 64, 10, 17001, 0, 0, false}}},
        {"path VRF as the next-hop table",
         {{.nh = 1, .path_id = 1, .vrf = "blue"}, {.nh = 2, .path_id = 2, .vrf = "default"}},
         {{1, 1, 0, 0x100001, 0, 0, true}, {2, 2, 0, 0x100001, 0, 0, false}}},
        {"backup protecting two primaries, two remote addresses",
         {{.nh = 1, .path_id = 1, .load_metric = 1},
          {.nh = 2, .path_id = 2, .load_metric = 2},
          {.nh = 3, .path_id = 65, .bitmap = 0x3, .labels = {18001}, .remote = 2}},
         {{1, 1, 0, 0x100001, 1, 0, false}, {2, 2, 0, 0x100001, 2, 0, false}, {3, 0, 1, 18001, 0, 2, false}}},
        {"VXLAN with router MAC in the layer-2 information",
         {{.nh = 1, .path_id = 1, .vxlan = true}},
         {{1, 1, 0, 0x100001, 0, 0, false}}},
    };
    for (int ai = 0; ai < 2; ai++) {
        for (size_t c = 0; c < cases.size(); c++) {
            const Case &k = cases[c];
            SCOPED_TRACE(std::string(ai ? "IPv6: " : "IPv4: ") + k.name);
            const Prefix p = addr(ai, uint8_t(c + 1));
            const uint32_t len = ai ? 128 : 32;
            ASSERT_EQ(0u, add_route(ai, p, len, k.paths));
            std::vector<RibPath> got;
            ASSERT_TRUE(reader_.lookup(ai, p, len, &got));
            ASSERT_EQ(k.want.size(), got.size());
            const RibPath *backup = nullptr;
            for (const Want &w : k.want) {
                SCOPED_TRACE("next hop " + std::to_string(w.nh));
                const RibPath *g = by_nh(got, ai, w.nh);
                ASSERT_NE(g, nullptr);
                if (w.want_id)
                    EXPECT_EQ(w.want_id, g->path_id);
                else {
                    EXPECT_GT(g->path_id, 64);
                    backup = g;
                }
                EXPECT_EQ(w.num_labels, g->num_labels);
                EXPECT_EQ(w.first_label, g->labels[0]);
                if (w.num_labels >= 3) {
                    EXPECT_EQ(w.first_label + 2, g->labels[2]);
                }
                EXPECT_EQ(w.load_metric, g->load_metric);
                EXPECT_EQ(w.num_remote, g->num_remote);
                EXPECT_EQ(w.blue ? blue_table[ai] : table[ai], g->nh_table);
                // Encapsulation and router MAC come back from the RIB as
                // they were given.
                const PathIn *in = nullptr;
                for (const PathIn &pi : k.paths)
                    if (pi.nh == w.nh)
                        in = &pi;
                ASSERT_NE(in, nullptr);
                EXPECT_EQ(in->vxlan, g->has_l2);
                if (in->vxlan) {
                    uint8_t b[16];
                    memcpy(b, g->l2_info, 16);
                    uint32_t encap;
                    memcpy(&encap, b, 4);
                    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x01};
                    EXPECT_EQ(1u, encap);
                    EXPECT_EQ(0, memcmp(b + 4, mac, 6));
                    EXPECT_EQ(1, b[10]);
                }
            }
            if (backup) {
                // The primaries it protects name it as their backup.
                for (const RibPath &g : got)
                    if (&g != backup && g.path_id <= 2) {
                        EXPECT_EQ(backup->path_id, g.backup_id);
                    }
            }
        }
        // A path VRF the router lacks: refused, nothing in the RIB.
        SCOPED_TRACE(ai ? "IPv6" : "IPv4");
        const Prefix p = addr(ai, 200);
        EXPECT_EQ(20481u, add_route(ai, p, ai ? 128 : 32, {{.nh = 1, .path_id = 1, .vrf = "nosuchvrf"}}));
        std::vector<RibPath> got;
        EXPECT_FALSE(reader_.lookup(ai, p, ai ? 128 : 32, &got));
    }
}

}  // namespace
