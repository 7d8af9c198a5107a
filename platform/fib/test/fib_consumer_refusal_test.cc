// The forwarding stand-in's refusals and take-backs as its producer gets
// them (root; skipped otherwise): this test is the bulk-download producer
// and sends a real fib_consumer buffers of one route into a namespace of
// its own. A route the kernel refuses, sent again and refused again, was
// never installed: its first refusal stands, for any answer about the
// buffers before; installed later, every refusal of it is taken back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "fib_upd_msg_encode.h"
#include "fundle.h"
#include "tessa_test.h"

namespace {
std::mutex g_mu;
std::vector<uint32_t> g_groups;

int on_new_group(const void *p)
{
    std::lock_guard<std::mutex> l(g_mu);
    g_groups.push_back(static_cast<const t_producer_cb_params *>(p)->ug_id);
    return 0;
}

int run(const std::vector<std::string> &argv)
{
    std::string out;
    return tessa_test::run_capture(argv, &out);
}

constexpr uint32_t k_table = 0xe0000000u;
const uint8_t k_route[16] = {203, 0, 113, 0};

class FibConsumerRefusal : public ::testing::Test {
protected:
    tessa_test::TempRoot root;
    std::string ns = "tfr" + std::to_string(getpid() % 100000);
    bool ns_made = false;
    tessa_test::Proc fib;
    uint32_t ug = 0;

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "network namespaces need root";
        fundle_producer_cfg_t cfg{};
        cfg.service_index = 2;
        cfg.source = "/dev/ip/coprin4";
        cfg.cbs[FUNDLE_CB_NEW_UG] = on_new_group;
        ASSERT_EQ(producer_bstate_init(&cfg), 0);
        ASSERT_EQ(init_fundle_transport_interfaces(), 0);
        ASSERT_EQ(producer_init_fundles(), 0);
        ASSERT_EQ(fib_upd_msg_encode_module_startup(), 0);
        // One link, 10.77.2.0/24: a gateway there is taken, one elsewhere
        // refused by the kernel.
        ASSERT_EQ(run({"/usr/sbin/ip", "netns", "add", ns}), 0);
        ns_made = true;
        for (const std::vector<std::string> &c : std::vector<std::vector<std::string>>{
                 {"/usr/sbin/ip", "-n", ns, "link", "add", "v0", "type", "veth", "peer", "name", "v1"},
                 {"/usr/sbin/ip", "-n", ns, "addr", "add", "10.77.2.1/24", "dev", "v0"},
                 {"/usr/sbin/ip", "-n", ns, "link", "set", "v1", "up"},
                 {"/usr/sbin/ip", "-n", ns, "link", "set", "v0", "up"}})
            ASSERT_EQ(run(c), 0);
        ASSERT_EQ(symlink(("/var/run/netns/" + ns).c_str(), root.host("/fib-ns").c_str()), 0);
        fib = tessa_test::Proc({tessa_test::bin_path("fib_consumer"), "-f", "4", "-n", "/fib-ns"}, {},
                               root.host("/fib.out"));
        ASSERT_TRUE(tessa_test::wait_for([&] {
            while (fundle_ctrl_msg_t *m = fundle_dequeue_msg_to_producer())
                process_fundles_ctrl_msg(m);
            std::lock_guard<std::mutex> l(g_mu);
            if (!g_groups.empty())
                ug = g_groups.back();
            return ug != 0;
        })) << tessa_test::read_file(root.host("/fib.out"));
    }
    void TearDown() override
    {
        fib.stop();
        terminate_producer_fundle();
        {
            std::lock_guard<std::mutex> l(g_mu);
            g_groups.clear();
        }
        if (ns_made)
            run({"/usr/sbin/ip", "netns", "del", ns});
    }
    // One buffer with the route through gateway 10.77.<net>.<host>; its
    // sequence number once the consumer acknowledged it.
    uint32_t send_route(uint8_t net, uint8_t host)
    {
        uint8_t *buf;
        uint32_t hdr;
        EXPECT_EQ(producer_get_free_data_buf_desc(ug, 0xc000, &buf, &hdr), 0);
        fib_upd_buf_t *b = fib_upd_msg_encode_buffer_init(buf + hdr, 0xc000, 1);
        EXPECT_TRUE(b);
        EXPECT_EQ(fib_upd_msg_encode_table(b, k_table, 0), 0);
        fib_upd_route_t *r = fib_upd_msg_encode_route_alloc();
        fib_upd_msg_encode_route_init(r, b);
        fib_upd_msg_encode_route_set_prefix(r, k_route, 24);
        const int i = fib_upd_msg_encode_route_add_path(r);
        EXPECT_EQ(i, 0);
        const uint8_t gw[16] = {10, 77, net, host};
        memcpy(r->paths[i].nexthop, gw, 16);
        r->paths[i].weight = 1;
        EXPECT_EQ(fib_upd_msg_encode_route_encode(r), 0);
        fib_upd_msg_encode_route_free(r);
        const size_t len = fib_upd_msg_encode_buffer_bake_for_fundle(b);
        fib_upd_msg_encode_buffer_free(b);
        fundle_producer_set_fundle_header(ug, k_table, 2, buf);
        EXPECT_EQ(producer_data_send(ug, (uint32_t)len, buf), 0);
        const uint32_t seq = fundle_producer_last_seq(ug);
        EXPECT_TRUE(tessa_test::wait_for([&] { return fundle_producer_acked_seq(ug) == seq; }))
            << tessa_test::read_file(root.host("/fib.out"));
        return seq;
    }
    // The refusals of the route kept for an answer about buffers up to seq.
    std::vector<fundle_refusal_t> refusals(uint32_t seq)
    {
        std::vector<fundle_refusal_t> got(8);
        int more = 0;
        got.resize(fundle_producer_refusals(ug, k_table, 0, seq, got.data(), got.size(), &more));
        EXPECT_EQ(more, 0);
        return got;
    }
};
}  // namespace

TEST_F(FibConsumerRefusal, RouteRefusedAgainIsNotTakenBackAndInstalledItIs)
{
    const uint32_t first = send_route(99, 1);
    ASSERT_EQ(refusals(first).size(), 1u) << tessa_test::read_file(root.host("/fib.out"));
    EXPECT_NE(std::string(refusals(first)[0].why).find("the kernel refused it"), std::string::npos)
        << refusals(first)[0].why;

    const uint32_t again = send_route(99, 2);
    EXPECT_EQ(refusals(first).size(), 1u) << "the route was never installed: its first refusal stands";
    EXPECT_EQ(refusals(again).size(), 2u) << "with the second";

    const uint32_t installed = send_route(2, 2);
    EXPECT_TRUE(refusals(installed).empty()) << "installed: every refusal of it taken back";
    const std::string log = tessa_test::read_file(root.host("/fib.out"));
    EXPECT_NE(log.find("route 203.0.113.0/24, table 0xe0000000: not programmed: the kernel refused it"),
              std::string::npos)
        << log;
}
