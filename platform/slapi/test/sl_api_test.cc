// The library stand-in through its C calls: route checks, reads, and the
// control program run as another process.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plat_root.h"
#include "plat_unix.h"
#include "sl_api.h"
#include "tessa_test.h"

namespace {

struct Answer {
    sl_api_batch_t batch;
    sl_api_errcode_t err;
    uint64_t corr;
};

std::mutex g_mu;
std::condition_variable g_cv;
std::deque<Answer> g_answers;
bool g_ready;

uint8_t service_cb(uint32_t st)
{
    std::lock_guard<std::mutex> g(g_mu);
    g_ready = st == 0;
    g_cv.notify_all();
    return 1;
}

void batch_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t corr)
{
    std::lock_guard<std::mutex> g(g_mu);
    g_answers.push_back({b, err, corr});
    g_cv.notify_all();
}

Answer next_answer()
{
    std::unique_lock<std::mutex> g(g_mu);
    EXPECT_TRUE(g_cv.wait_for(g, std::chrono::seconds(30), [] { return !g_answers.empty(); }));
    if (g_answers.empty())
        return {nullptr, 0xffffffff, 0};
    Answer a = g_answers.front();
    g_answers.pop_front();
    return a;
}

class SlApi : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tmp_root_ = std::make_unique<tessa_test::TempRoot>();
        root_ = tmp_root_->path();
        sl_api_init_params_t p{};
        p.service_cb = service_cb;
        ASSERT_EQ(0u, sl_api_init(&p));
        std::unique_lock<std::mutex> g(g_mu);
        ASSERT_TRUE(g_cv.wait_for(g, std::chrono::seconds(30), [] { return g_ready; }));
    }
    static void TearDownTestSuite()
    {
        tmp_root_.reset();
    }
    static std::unique_ptr<tessa_test::TempRoot> tmp_root_;
    static std::string root_;

    static void reg_vrf(const char *name, sl_api_route_type_t t)
    {
        sl_api_errcode_t e;
        sl_api_batch_t b = sl_api_vrf_reg_msg_batch_ctor(1, &e);
        ASSERT_EQ(0u, sl_api_vrf_reg_msg_batch_set_msg(b, sl_api_vrf_reg_msg_ctor(name, t, 60, 5, &e), 0));
        ASSERT_EQ(0u, sl_api_vrf_reg_msg_batch_route_register(b, t, batch_cb, 1));
        Answer a = next_answer();
        EXPECT_EQ(0u, a.err);
        sl_api_vrf_reg_msg_batch_dtor(a.batch);
    }
};
std::unique_ptr<tessa_test::TempRoot> SlApi::tmp_root_;
std::string SlApi::root_;

struct RouteCase {
    const char *what;
    uint32_t op;
    uint32_t prefix, len;
    int npaths;
    uint32_t labels;
    uint32_t path_id;
    sl_api_errcode_t want;
};

TEST_F(SlApi, RouteChecksPerEntry)
{
    reg_vrf("default", 1);
    const RouteCase cases[] = {
        {"plain add", 1, 0x0a000000, 8, 1, 0, 0, 0},
        {"same again", 1, 0x0a000000, 8, 1, 0, 0, SL_API_ROUTE_EEXIST},
        {"update of it", 2, 0x0a000000, 8, 2, 0, 0, 0},
        {"prefix length 33", 1, 0x0b000000, 33, 1, 0, 0, SL_API_ROUTE_INVALID_PREFIX_LEN},
        {"host bits", 1, 0x0b000001, 8, 1, 0, 0, SL_API_ROUTE_HOST_BITS_SET},
        {"no paths", 1, 0x0c000000, 8, 0, 0, 0, SL_API_ROUTE_ADD_NO_PATHS},
        {"path id out of range", 1, 0x0d000000, 8, 1, 0, 200, SL_API_PATH_INVALID_ID},
        {"32 paths", 1, 0x0e000000, 8, 32, 0, 0, 0},
        {"delete", 3, 0x0a000000, 8, 0, 0, 0, 0},
    };
    for (const RouteCase &c : cases) {
        SCOPED_TRACE(c.what);
        sl_api_errcode_t e;
        sl_api_batch_t b = sl_api_route_batch_ctor("default", 1, &e);
        ASSERT_NE(nullptr, b);
        sl_api_route_t r = sl_api_route_ctor(static_cast<uint16_t>(c.npaths), 1, &e);
        sl_api_route_set_ipv4_prefix(r, c.prefix, c.len);
        for (int p = 0; p < c.npaths; p++) {
            sl_api_path_t path = sl_api_route_get_path(r, static_cast<uint16_t>(p), &e);
            sl_api_path_set_ipv4_next_hop(path, 0x01010101u + static_cast<uint32_t>(p));
        }
        if (c.path_id) {
            sl_api_path_t path = sl_api_route_get_path(r, 0, &e);
            EXPECT_EQ(SL_API_PATH_INVALID_ID, sl_api_path_set_path_id(path, c.path_id));
        }
        ASSERT_EQ(0u, sl_api_route_batch_set_route_operation(b, r, "default", c.op, 0, 0));
        sl_api_errcode_t (*fn)(sl_api_batch_t, sl_api_afi_t, sl_api_batch_cb_t, uint64_t) =
            c.op == 1 ? sl_api_route_batch_route_add
                      : c.op == 2 ? sl_api_route_batch_route_update : sl_api_route_batch_route_delete;
        if (c.path_id) {
            sl_api_route_batch_dtor(b);
            continue;
        }
        ASSERT_EQ(0u, fn(b, 1, batch_cb, 42));
        Answer a = next_answer();
        EXPECT_EQ(42u, a.corr);
        EXPECT_EQ(c.want ? SL_API_SOME_ERR : 0u, a.err);
        sl_api_errcode_t res = 0xffff;
        sl_api_route_t back = sl_api_route_batch_get_route_operation(a.batch, 0, nullptr, nullptr, &e);
        ASSERT_NE(nullptr, back);
        sl_api_route_get_op_result(back, &res);
        EXPECT_EQ(c.want, res);
        sl_api_route_batch_dtor(a.batch);
    }
}

TEST_F(SlApi, RepeatedPrefixInOneAddExistsFromItsSecondEntry)
{
    reg_vrf("default", 1);
    const uint32_t prefixes[] = {0x14000000, 0x15000000, 0x14000000, 0x16000000, 0x15000000, 0x14000000};
    const sl_api_errcode_t want[] = {0, 0, SL_API_ROUTE_EEXIST, 0, SL_API_ROUTE_EEXIST, SL_API_ROUTE_EEXIST};
    sl_api_errcode_t e;
    sl_api_batch_t b = sl_api_route_batch_ctor("default", 6, &e);
    ASSERT_NE(nullptr, b);
    for (uint32_t p : prefixes) {
        sl_api_route_t r = sl_api_route_ctor(1, 1, &e);
        sl_api_route_set_ipv4_prefix(r, p, 8);
        sl_api_path_set_ipv4_next_hop(sl_api_route_get_path(r, 0, &e), 0x01010101u);
        ASSERT_EQ(0u, sl_api_route_batch_set_route_operation(b, r, "default", 1, 0, 0));
    }
    ASSERT_EQ(0u, sl_api_route_batch_route_add(b, 1, batch_cb, 7));
    Answer a = next_answer();
    EXPECT_EQ(SL_API_SOME_ERR, a.err);
    for (uint32_t i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        sl_api_errcode_t res = 0xffff;
        sl_api_route_get_op_result(sl_api_route_batch_get_route_operation(a.batch, i, nullptr, nullptr, &e), &res);
        EXPECT_EQ(want[i], res);
    }
    sl_api_route_batch_dtor(a.batch);
}

// Route objects are reused once freed: what a freed one carried is never
// read in a new one.
TEST_F(SlApi, NewRouteCarriesNothingOfAFreedOne)
{
    sl_api_errcode_t e;
    for (int round = 0; round < 2; round++) {
        sl_api_batch_t b = sl_api_route_batch_ctor("default", 1, &e);
        sl_api_route_t r = sl_api_route_ctor(3, 1, &e);
        sl_api_route_set_ipv4_prefix(r, 0x0a000000, 8);
        sl_api_route_set_admin_distance(r, 9);
        sl_api_route_set_tag(r, 77);
        sl_api_path_t p = sl_api_route_get_path(r, 0, &e);
        sl_api_path_set_interface_name(p, "a-rather-long-interface-name-0/0/0/0");
        sl_api_path_set_num_remote_labels(p, 2);
        sl_api_path_set_remote_label(p, 0, 100);
        sl_api_path_set_vrf_name(p, "blue");
        sl_api_path_set_num_remote_backup_addr(p, 1);
        sl_api_path_set_ipv4_remote_backup_addr(p, 0, 0x0a000001);
        if (round == 0) {
            sl_api_route_dtor(r);
            sl_api_route_batch_dtor(b);
        } else {
            sl_api_route_batch_set_route_operation(b, r, "default", 1, 0, 0);
            sl_api_route_batch_dtor(b);
        }
        for (int k = 0; k < 4; k++) {
            sl_api_route_t n = sl_api_route_ctor(1, 1, &e);
            ASSERT_NE(nullptr, n);
            uint16_t ad = 1, np = 0;
            uint32_t tag = 1, prefix = 1;
            uint8_t len = 1, labels = 1, remote = 1;
            char intf[64] = "x", vrf[64] = "x";
            sl_api_route_get_admin_distance(n, &ad);
            sl_api_route_get_tag(n, &tag);
            sl_api_route_get_num_paths(n, &np);
            EXPECT_EQ(0, ad);
            EXPECT_EQ(0u, tag);
            EXPECT_EQ(1, np);
            sl_api_route_get_ipv4_prefix(n, &prefix);
            sl_api_route_get_prefix_len(n, &len);
            EXPECT_EQ(0u, prefix);
            EXPECT_EQ(0, len);
            sl_api_path_t q = sl_api_route_get_path(n, 0, &e);
            sl_api_path_get_num_remote_labels(q, &labels);
            EXPECT_EQ(0, labels);
            EXPECT_EQ(SL_API_NO_INTERFACE, sl_api_path_get_interface_name(q, intf, sizeof(intf)));
            sl_api_path_get_num_remote_backup_addr(q, &remote);
            EXPECT_EQ(0, remote);
            EXPECT_EQ(SL_API_NO_VRF_NAME, sl_api_path_get_vrf_name(q, vrf, sizeof(vrf)));
            sl_api_route_dtor(n);
        }
    }
}

TEST_F(SlApi, SettersRefuseWhatTheRibCannotHold)
{
    sl_api_errcode_t e;
    sl_api_route_t r = sl_api_route_ctor(1, 1, &e);
    sl_api_path_t p = sl_api_route_get_path(r, 0, &e);
    const uint8_t mac[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(SL_API_PATH_ROUTER_MAC_ADDR_INVALID_SZ, sl_api_path_set_router_mac(p, mac, 8));
    EXPECT_EQ(0u, sl_api_path_set_router_mac(p, mac, 6));
    EXPECT_EQ(SL_API_PATH_INVALID_LABEL_COUNT, sl_api_path_set_num_remote_labels(p, 11));
    EXPECT_EQ(0u, sl_api_path_set_num_remote_labels(p, 10));
    EXPECT_EQ(SL_API_PATH_INVALID_REMOTE_ADDR_COUNT, sl_api_path_set_num_remote_backup_addr(p, 3));
    EXPECT_EQ(SL_API_ROUTE_INVALID_ADMIN_DISTANCE, sl_api_route_set_admin_distance(r, 256));
    sl_api_route_dtor(r);
}

TEST_F(SlApi, GetPagesInPrefixOrder)
{
    reg_vrf("red", 1);
    sl_api_errcode_t e;
    sl_api_batch_t b = sl_api_route_batch_ctor("red", 5, &e);
    for (uint32_t i = 0; i < 5; i++) {
        sl_api_route_t r = sl_api_route_ctor(1, 1, &e);
        sl_api_route_set_ipv4_prefix(r, 0x14000000u + (4 - i) * 256, 24);
        sl_api_path_set_ipv4_next_hop(sl_api_route_get_path(r, 0, &e), 0x01010101);
        sl_api_route_batch_set_route_operation(b, r, "red", 1, 0, 0);
    }
    ASSERT_EQ(0u, sl_api_route_batch_route_add(b, 1, batch_cb, 1));
    sl_api_route_batch_dtor(next_answer().batch);
    uint32_t key = 0;
    uint8_t getnext = 0;
    std::vector<uint32_t> seen;
    for (int page = 0; page < 3; page++) {
        b = sl_api_route_batch_ctor("red", 1, &e);
        sl_api_route_t k = sl_api_route_ctor(0, 1, &e);
        sl_api_route_set_ipv4_prefix_key(k, key, key ? 24 : 0);
        sl_api_route_batch_set_route(b, k, 0);
        ASSERT_EQ(0u, sl_api_route_batch_route_get(b, 1, 2, getnext, batch_cb, 7));
        Answer a = next_answer();
        uint32_t n = 0;
        uint8_t eof = 0;
        sl_api_route_batch_get_route_count(a.batch, &n);
        sl_api_route_batch_get_eof(a.batch, &eof);
        for (uint32_t i = 0; i < n; i++) {
            sl_api_route_get_ipv4_prefix(sl_api_route_batch_get_route(a.batch, i, &e), &key);
            seen.push_back(key);
        }
        getnext = 1;
        sl_api_route_batch_dtor(a.batch);
        EXPECT_EQ(page == 2, eof != 0);
    }
    ASSERT_EQ(5u, seen.size());
    for (uint32_t i = 0; i < 5; i++)
        EXPECT_EQ(0x14000000u + i * 256, seen[i]);
}

// IPv6 keys that part in the second half of the address, in a byte with
// its top bit set, and only in their length: a get walks them in byte
// order, then length.
TEST_F(SlApi, GetWalksIpv6KeysInByteThenLengthOrder)
{
    reg_vrf("blue", 2);
    struct K {
        uint8_t b8, b15, len, hi;
    };
    // In the order a get gives them back.
    const K want[] = {{0, 0, 64, 0x20}, {0, 0, 128, 0x20}, {0, 1, 128, 0x20},
                      {0x7f, 0, 128, 0x20}, {0x80, 0, 128, 0x20}, {0, 0, 1, 0x80}};
    auto bytes = [](const K &k) {
        std::array<uint8_t, 16> a{};
        a[0] = k.hi;
        if (k.len > 1) {
            a[1] = 0x01;
            a[2] = 0x0d;
            a[3] = 0xb8;
        }
        a[8] = k.b8;
        a[15] = k.b15;
        return a;
    };
    sl_api_errcode_t e;
    sl_api_batch_t b = sl_api_route_batch_ctor("blue", 6, &e);
    for (int i = 5; i >= 0; i--) {
        sl_api_route_t r = sl_api_route_ctor(1, 2, &e);
        auto a = bytes(want[i]);
        ASSERT_EQ(0u, sl_api_route_set_ipv6_prefix(r, a.data(), 16, want[i].len));
        uint8_t nh[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        sl_api_path_set_ipv6_next_hop(sl_api_route_get_path(r, 0, &e), nh, 16);
        sl_api_route_batch_set_route_operation(b, r, "blue", 1, 0, 0);
    }
    ASSERT_EQ(0u, sl_api_route_batch_route_add(b, 2, batch_cb, 1));
    Answer added = next_answer();
    EXPECT_EQ(0u, added.err);
    sl_api_route_batch_dtor(added.batch);
    b = sl_api_route_batch_ctor("blue", 1, &e);
    sl_api_route_t k = sl_api_route_ctor(0, 2, &e);
    uint8_t zero[16] = {};
    sl_api_route_set_ipv6_prefix_key(k, zero, 16, 0);
    sl_api_route_batch_set_route(b, k, 0);
    ASSERT_EQ(0u, sl_api_route_batch_route_get(b, 2, 10, 0, batch_cb, 7));
    Answer a = next_answer();
    uint32_t n = 0;
    sl_api_route_batch_get_route_count(a.batch, &n);
    ASSERT_EQ(6u, n);
    for (uint32_t i = 0; i < n; i++) {
        SCOPED_TRACE(i);
        sl_api_route_t r = sl_api_route_batch_get_route(a.batch, i, &e);
        std::array<uint8_t, 16> got{};
        uint8_t len = 0;
        sl_api_route_get_ipv6_prefix(r, got.data(), 16);
        sl_api_route_get_prefix_len(r, &len);
        EXPECT_EQ(bytes(want[i]), got);
        EXPECT_EQ(want[i].len, len);
    }
    sl_api_route_batch_dtor(a.batch);
}

TEST_F(SlApi, ControlProgramSetsInterfaceStateFromAnotherProcess)
{
    std::string ctl = std::string(getenv("TESSA_BIN")) + "/slapi_ctl";
    ASSERT_EQ(0, system((ctl + " intf Gi0/0/0/1 up >/dev/null").c_str()));
    ASSERT_NE(0, system((ctl + " intf Gi0/0/0/1 sideways >/dev/null 2>&1").c_str()));
    sl_api_errcode_t e;
    sl_api_batch_t b = sl_api_intf_reg_batch_ctor(0, &e);
    ASSERT_EQ(0u, sl_api_intf_reg_batch_process(b, 1, batch_cb, 1));
    sl_api_intf_reg_batch_dtor(next_answer().batch);
    b = sl_api_intf_reg_batch_ctor(0, &e);
    ASSERT_EQ(0u, sl_api_intf_reg_batch_process(b, 4, batch_cb, 2));
    sl_api_intf_reg_batch_dtor(next_answer().batch);
    b = sl_api_intf_reg_batch_ctor(1, &e);
    sl_api_intf_t i = sl_api_intf_reg_ctor(&e);
    sl_api_intf_reg_set_interface_name(i, "Gi0/0/0/1");
    sl_api_intf_reg_batch_set_intf(b, i, 0);
    ASSERT_EQ(0u, sl_api_intf_reg_batch_process(b, 6, batch_cb, 3));
    Answer a = next_answer();
    EXPECT_EQ(0u, a.err);
    sl_api_intf_reg_batch_dtor(a.batch);
    // Enabling reports the current state at once, then each change.
    for (uint32_t want : {2u, 1u}) {
        if (want == 1) {
            ASSERT_EQ(0, system((ctl + " intf Gi0/0/0/1 down >/dev/null").c_str()));
        }
        a = next_answer();
        EXPECT_EQ(2u, a.corr);
        uint32_t kind = 0, st = 0;
        sl_api_batch_get_cb_type(a.batch, &kind);
        EXPECT_EQ(2u, kind);
        sl_api_intf_reg_get_state(sl_api_intf_reg_batch_get_intf(a.batch, 0, &e), &st);
        EXPECT_EQ(want, st);
        sl_api_intf_reg_batch_dtor(a.batch);
    }
}

// The control program says why it got no answer: no socket to connect to,
// or a connection closed without one (the library's process ended).
TEST(SlapiCtl, SaysWhyWhenNoAnswerComes)
{
    tessa_test::TempRoot root;
    const std::string ctl = tessa_test::bin_path("slapi_ctl"), path = root.host("/dev/slapi/ctl");
    const std::map<std::string, std::string> env{{"TESSA_ROOT", root.path()}};
    const std::vector<std::string> show{"/bin/sh", "-c", "exec \"$0\" show 2>&1", ctl};  // its errors too
    std::string out;
    EXPECT_EQ(1, tessa_test::run_capture(show, &out, env));
    EXPECT_NE(out.find("slapi_ctl: cannot connect to " + path + ": No such file or directory"), std::string::npos)
        << out;
    ASSERT_EQ(0, plat_mkdirs_for(path.c_str()));
    int lfd = plat_unix_listen(path.c_str(), SOCK_CLOEXEC, 0600, 1, nullptr);
    ASSERT_GE(lfd, 0);
    std::thread server([lfd] {
        int fd = accept(lfd, nullptr, nullptr);
        char buf[64];
        if (fd >= 0 && read(fd, buf, sizeof buf) >= 0)
            close(fd);
    });
    out.clear();
    EXPECT_EQ(1, tessa_test::run_capture(show, &out, env));
    server.join();
    close(lfd);
    EXPECT_NE(out.find("slapi_ctl: " + path + " closed the connection without an answer"), std::string::npos) << out;
}

// Notification enable with a source protocol: only that protocol's routes,
// here and in later changes; too long a protocol or tag is refused.
TEST_F(SlApi, NotificationSourceProtocolFilter)
{
    reg_vrf("filt", 1);
    sl_api_errcode_t e;
    auto add = [&](uint32_t prefix, uint32_t op) {
        sl_api_batch_t b = sl_api_route_batch_ctor("filt", 1, &e);
        sl_api_route_t r = sl_api_route_ctor(1, 1, &e);
        sl_api_route_set_ipv4_prefix(r, prefix, 24);
        sl_api_path_set_ipv4_next_hop(sl_api_route_get_path(r, 0, &e), 0x01010101);
        sl_api_route_batch_set_route_operation(b, r, "filt", op, 0, 0);
        ASSERT_EQ(0u, (op == 1 ? sl_api_route_batch_route_add : sl_api_route_batch_route_delete)(b, 1, batch_cb, 9));
        Answer a = next_answer();
        EXPECT_EQ(0u, a.err);
        sl_api_route_batch_dtor(a.batch);
    };
    add(0x1e000000, 1);
    auto enable = [&](const char *vrf, const char *proto, const char *tag) {
        sl_api_batch_t b = sl_api_route_notif_batch_ctor(vrf, proto, tag, &e);
        ASSERT_NE(nullptr, b);
        ASSERT_EQ(0u, sl_api_route_notif_batch_enable(b, 1, batch_cb, 50));
        Answer a = next_answer();
        EXPECT_EQ(0, sl_api_route_notif_batch_verify(a.batch));
        sl_api_route_notif_batch_dtor(a.batch);
    };
    // Routes of the next notification batch (it must frame the table when
    // framed is set).
    auto routes = [&](bool framed) {
        Answer a = next_answer();
        EXPECT_EQ(1, sl_api_route_notif_batch_verify(a.batch));
        uint8_t soc = 0, eoc = 0;
        uint32_t n = 0;
        sl_api_route_batch_get_soc_eoc(a.batch, &soc, &eoc);
        sl_api_route_batch_get_route_count(a.batch, &n);
        if (framed) {
            EXPECT_TRUE(soc && eoc);
        }
        sl_api_route_batch_dtor(a.batch);
        return n;
    };
    enable("", "", "");
    enable("filt", "bgp", "");
    EXPECT_EQ(0u, routes(true));
    add(0x1e000100, 1);  // not bgp: nothing is sent
    enable("filt", "application", "");
    EXPECT_EQ(2u, routes(true));
    add(0x1e000200, 1);
    EXPECT_EQ(1u, routes(false));
    enable("filt", "application", "sometag");
    EXPECT_EQ(0u, routes(true));

    const std::string long_name(33, 'x');
    EXPECT_EQ(nullptr, sl_api_route_notif_batch_ctor("filt", long_name.c_str(), "", &e));
    EXPECT_EQ(SL_API_RPC_ROUTE_NOTIF_SRC_PROTO_TOOLONG, e);
    EXPECT_EQ(nullptr, sl_api_route_notif_batch_ctor("filt", "bgp", long_name.c_str(), &e));
    EXPECT_EQ(SL_API_RPC_ROUTE_NOTIF_SRC_PROTO_TAG_TOOLONG, e);
    sl_api_batch_t off = sl_api_route_notif_batch_ctor("", "", "", &e);
    ASSERT_EQ(0u, sl_api_route_notif_batch_disable(off, 1, batch_cb, 50));
    sl_api_route_notif_batch_dtor(next_answer().batch);
}

}  // namespace
