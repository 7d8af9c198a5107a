// A client that leaves: each VRF it registered goes, its routes with it,
// once the VRF's purge interval has passed, unless registered again first,
// when the routes not sent again go at the VRF's end of file or purge;
// its L2 registration, bridge domains and routes likewise after the L2
// purge interval.
// Its own process: a departure touches every VRF the library holds.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sl_api.h"
#include "tessa_test.h"

namespace {

std::mutex g_mu;
std::condition_variable g_cv;
std::deque<sl_api_batch_t> g_answers;
bool g_ready;

uint8_t service_cb(uint32_t st)
{
    std::lock_guard<std::mutex> g(g_mu);
    g_ready = st == 0;
    g_cv.notify_all();
    return 1;
}

void batch_cb(sl_api_batch_t b, sl_api_errcode_t, uint64_t)
{
    std::lock_guard<std::mutex> g(g_mu);
    g_answers.push_back(b);
    g_cv.notify_all();
}

sl_api_batch_t next_answer()
{
    std::unique_lock<std::mutex> g(g_mu);
    EXPECT_TRUE(g_cv.wait_for(g, std::chrono::seconds(30), [] { return !g_answers.empty(); }));
    if (g_answers.empty())
        return nullptr;
    sl_api_batch_t b = g_answers.front();
    g_answers.pop_front();
    return b;
}

void reg_vrf(const char *name, uint32_t purge)
{
    sl_api_errcode_t e;
    sl_api_batch_t b = sl_api_vrf_reg_msg_batch_ctor(1, &e);
    ASSERT_EQ(0u, sl_api_vrf_reg_msg_batch_set_msg(b, sl_api_vrf_reg_msg_ctor(name, 1, purge, 5, &e), 0));
    ASSERT_EQ(0u, sl_api_vrf_reg_msg_batch_route_register(b, 1, batch_cb, 1));
    sl_api_vrf_reg_msg_batch_dtor(next_answer());
}

void add_routes(const char *vrf, uint32_t n)
{
    sl_api_errcode_t e;
    sl_api_batch_t b = sl_api_route_batch_ctor(vrf, n, &e);
    ASSERT_NE(nullptr, b);
    for (uint32_t i = 0; i < n; i++) {
        sl_api_route_t r = sl_api_route_ctor(1, 1, &e);
        sl_api_route_set_ipv4_prefix(r, 0x0a000000u + (i << 8), 24);
        sl_api_path_set_ipv4_next_hop(sl_api_route_get_path(r, 0, &e), 0x01010101u);
        ASSERT_EQ(0u, sl_api_route_batch_set_route_operation(b, r, vrf, 1, 0, 0));
    }
    ASSERT_EQ(0u, sl_api_route_batch_route_add(b, 1, batch_cb, 2));
    sl_api_route_batch_dtor(next_answer());
}

// Registered IPv4 VRFs and their route counts.
std::map<std::string, uint32_t> vrfs()
{
    sl_api_errcode_t e;
    sl_api_batch_t b = sl_api_vrf_reg_msg_batch_ctor(1, &e);
    sl_api_vrf_reg_msg_batch_set_msg(b, sl_api_vrf_reg_msg_ctor_key("", 1, &e), 0);
    EXPECT_EQ(0u, sl_api_vrf_reg_msg_batch_vrf_reg_get_stats(b, 1, 0, 0, batch_cb, 3));
    sl_api_batch_t a = next_answer();
    std::map<std::string, uint32_t> out;
    uint32_t n = 0;
    sl_api_vrf_reg_msg_batch_get_count(a, &n);
    for (uint32_t i = 0; i < n; i++) {
        sl_api_vrf_reg_t v = sl_api_vrf_reg_msg_batch_get_msg(a, i, &e);
        char name[64] = {};
        uint32_t count = 0;
        sl_api_vrf_reg_msg_get_vrf_name(v, name, sizeof name);
        sl_api_route_vrf_reg_stats_get_routes_count(sl_api_route_vrf_reg_get_stats_obj(v, &e), &count);
        out[name] = count;
    }
    sl_api_vrf_reg_msg_batch_dtor(a);
    return out;
}

std::deque<sl_api_errcode_t> g_inits;

void init_cb(sl_api_errcode_t err, uint64_t)
{
    std::lock_guard<std::mutex> g(g_mu);
    g_inits.push_back(err);
    g_cv.notify_all();
}

// A client init's answer: clear (no earlier client's state kept) or ready.
sl_api_errcode_t client_init()
{
    sl_api_errcode_t e;
    sl_api_client_init_msg_t m = sl_api_client_init_msg_ctor(0, &e);
    sl_api_client_init_msg_set_version(m, SL_API_MAJOR_VERSION, SL_API_MINOR_VERSION, 0);
    EXPECT_EQ(0u, sl_api_client_init(m, init_cb, 9));
    std::unique_lock<std::mutex> g(g_mu);
    EXPECT_TRUE(g_cv.wait_for(g, std::chrono::seconds(30), [] { return !g_inits.empty(); }));
    if (g_inits.empty())
        return 0;
    sl_api_errcode_t r = g_inits.front();
    g_inits.pop_front();
    return r;
}

void eof_vrf(const char *name)
{
    sl_api_errcode_t e;
    sl_api_batch_t b = sl_api_vrf_reg_msg_batch_ctor(1, &e);
    ASSERT_EQ(0u, sl_api_vrf_reg_msg_batch_set_msg(b, sl_api_vrf_reg_msg_ctor_key(name, 1, &e), 0));
    ASSERT_EQ(0u, sl_api_vrf_reg_msg_batch_route_eof(b, 1, batch_cb, 1));
    sl_api_vrf_reg_msg_batch_dtor(next_answer());
}

void unreg_vrf(const char *name)
{
    sl_api_errcode_t e;
    sl_api_batch_t b = sl_api_vrf_reg_msg_batch_ctor(1, &e);
    ASSERT_EQ(0u, sl_api_vrf_reg_msg_batch_set_msg(b, sl_api_vrf_reg_msg_ctor_key(name, 1, &e), 0));
    ASSERT_EQ(0u, sl_api_vrf_reg_msg_batch_route_unregister(b, 1, batch_cb, 1));
    sl_api_vrf_reg_msg_batch_dtor(next_answer());
}

// An L2 registration operation (opcode) of one event, its answer's code.
sl_api_errcode_t l2_regop(uint32_t opcode, const char *bd = nullptr)
{
    sl_api_errcode_t e;
    sl_api_batch_t b = sl_api_l2rib_batch_ctor(1, &e);
    sl_api_l2rib_t ev = sl_api_l2rib_event_ctor(&e);
    sl_api_l2rib_set_event_type(ev, 2);
    sl_api_l2rib_regop_set_opcode(ev, opcode);
    if (bd)
        sl_api_l2rib_regop_register_set_bdname(ev, bd);
    EXPECT_EQ(0u, sl_api_l2rib_batch_set_l2rib(b, ev, 0));
    EXPECT_EQ(0u, sl_api_l2rib_batch_process_regop(b, batch_cb, 4));
    sl_api_batch_t a = next_answer();
    sl_api_errcode_t r = ~0u;
    sl_api_l2rib_get_batch_op_result(sl_api_l2rib_batch_get_l2rib(a, 0, &e), &r);
    sl_api_l2rib_batch_dtor(a);
    return r;
}

void add_mac_route(const char *bd)
{
    sl_api_errcode_t e;
    const uint8_t mac[6] = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
    sl_api_batch_t b = sl_api_l2rib_batch_ctor(1, &e);
    sl_api_l2rib_t ev = sl_api_l2rib_event_ctor(&e);
    sl_api_l2rib_set_event_type(ev, 1);
    sl_api_l2rib_notify_set_oper(ev, 1);
    sl_api_l2rib_notify_set_obj_type(ev, 2);
    sl_api_l2rib_notify_set_bdname(ev, bd);
    sl_api_l2rib_mac_notify_set_macaddr(ev, mac, sizeof mac);
    ASSERT_EQ(0u, sl_api_l2rib_batch_set_l2rib(b, ev, 0));
    ASSERT_EQ(0u, sl_api_l2rib_batch_process_notify(b, batch_cb, 5));
    sl_api_batch_t a = next_answer();
    sl_api_errcode_t r = ~0u;
    sl_api_l2rib_get_batch_op_result(sl_api_l2rib_batch_get_l2rib(a, 0, &e), &r);
    EXPECT_EQ(0u, r);
    sl_api_l2rib_batch_dtor(a);
}

// The library's answer to a control command.
std::string ctl(const tessa_test::TempRoot &root, const std::vector<std::string> &args)
{
    std::vector<std::string> argv{tessa_test::bin_path("slapi_ctl")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    EXPECT_EQ(0, tessa_test::run_capture(argv, &out, {{"TESSA_ROOT", root.path()}}));
    return out;
}

bool wait_vrfs(const std::map<std::string, uint32_t> &want)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (vrfs() != want) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(SlApiPurge, ClientDepartureStartsEachVrfsPurge)
{
    tessa_test::TempRoot root;
    sl_api_init_params_t p{};
    p.service_cb = service_cb;
    ASSERT_EQ(0u, sl_api_init(&p));
    {
        std::unique_lock<std::mutex> g(g_mu);
        ASSERT_TRUE(g_cv.wait_for(g, std::chrono::seconds(30), [] { return g_ready; }));
    }
    EXPECT_EQ(SL_API_INIT_STATE_CLEAR, client_init());
    // blue and red share their interval, blue's purge comes first: when red
    // is gone, blue's has been decided, and the L2 state's, whose interval
    // is shorter.
    reg_vrf("blue", 3);
    reg_vrf("red", 3);
    reg_vrf("slow", 3600);
    reg_vrf("green", 3);
    reg_vrf("amber", 2);
    add_routes("blue", 2);
    add_routes("red", 100);
    add_routes("slow", 1);
    add_routes("green", 3);
    add_routes("amber", 3);
    EXPECT_EQ("ok\n", ctl(root, {"l2", "purge", "2"}));
    ASSERT_EQ(0u, l2_regop(8));
    ASSERT_EQ(0u, l2_regop(1, "bd1"));
    add_mac_route("bd1");
    const std::string l2_held = "registered 1 eof 0 bds 0 registered_bds 1 routes 1 ";
    ASSERT_EQ(0u, ctl(root, {"l2", "show"}).rfind(l2_held, 0));
    ASSERT_EQ(0u, sl_api_client_unreg());
    EXPECT_EQ(SL_API_INIT_STATE_READY, client_init()) << "a new client while state is kept";
    reg_vrf("blue", 3);  // which registers blue again
    add_routes("blue", 2);  // and sends its routes again
    EXPECT_EQ(0u, l2_regop(8)) << "and registers for L2 again";
    // Routes a client that registered again does not send again go at the
    // VRF's end of file, or without one at its purge interval.
    reg_vrf("green", 3);
    add_routes("green", 1);
    EXPECT_EQ(3u, vrfs()["green"]) << "the routes not sent again stay until the end of file";
    eof_vrf("green");
    EXPECT_EQ(1u, vrfs()["green"]) << "routes not sent again kept after the end of file";
    reg_vrf("amber", 2);
    add_routes("amber", 1);
    EXPECT_TRUE(wait_vrfs({{"amber", 1}, {"blue", 2}, {"green", 1}, {"slow", 1}}))
        << "red held after its purge interval, or amber's routes not sent again after its own";
    EXPECT_EQ(0u, ctl(root, {"l2", "show"}).rfind(l2_held, 0)) << "L2 state of a client that registered again";

    // A later departure purges blue and the L2 state; slow keeps the earlier
    // one's deadline.
    ASSERT_EQ(0u, sl_api_client_unreg());
    EXPECT_TRUE(wait_vrfs({{"slow", 1}}));
    EXPECT_EQ(0u, ctl(root, {"l2", "show"}).rfind("registered 0 eof 0 bds 0 registered_bds 0 routes 0 ", 0))
        << "L2 state held after its purge interval: " << ctl(root, {"l2", "show"});

    // Once a departure's purge leaves nothing, a new client starts clear.
    unreg_vrf("slow");
    reg_vrf("last", 0);
    ASSERT_EQ(0u, sl_api_client_unreg());
    EXPECT_TRUE(wait_vrfs({}));
    EXPECT_EQ(SL_API_INIT_STATE_CLEAR, client_init()) << "nothing of the earlier clients is kept";
}

}  // namespace
