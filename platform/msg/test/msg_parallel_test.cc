// Handlers of one channel run in parallel on the manager's worker pool, in
// one process so that the thread sanitizer sees both sides.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "event_mgr.h"
#include "msg_chan.h"
#include "msg_test_handlers.h"
#include "tessa_test.h"

namespace {

TEST(MsgParallelTest, HandlersRunConcurrentlyOnThePool)
{
    tessa_test::TempRoot root;
    const char *chan = "/dev/test/par_1";
    event_mgr_t *evm = event_manager_create(chan, 0, 0, 0);
    ASSERT_NE(evm, nullptr);
    ASSERT_EQ(msg_test_server_setup(evm), 0);
    event_pool_attr_t pa = {};
    pa.lo_water = pa.hi_water = pa.maximum = 6;
    pa.increment = 1;
    event_pool_t *pool = event_pool_create(evm, &pa, 2, 0x80000);
    ASSERT_NE(pool, nullptr);
    std::thread runner([&] { EXPECT_EQ(event_pool_start(pool), 0); });

    // Four handlers must be inside at the same time to answer at all.
    constexpr int kClients = 4;
    std::atomic<int> ok{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; i++) {
        clients.emplace_back([&] {
            msg_conn_t c;
            ASSERT_EQ(msg_chan_connect(chan, 0, 0, &c), 0) << strerror(errno);
            uint32_t req[2] = {T_RENDEZVOUS, kClients};
            if (msg_send(c, req, sizeof req, nullptr, 0) == 0)
                ok++;
            // Then a burst of echoes on every connection at once.
            for (int k = 0; k < 200; k++) {
                uint32_t e[4] = {T_ECHO, (uint32_t)k, 0, 0}, back[4] = {};
                ASSERT_EQ(msg_send(c, e, sizeof e, back, sizeof back), (ssize_t)sizeof e);
                ASSERT_EQ(back[1], (uint32_t)k);
            }
            msg_chan_disconnect(c);
        });
    }
    for (auto &t : clients)
        t.join();
    EXPECT_EQ(ok.load(), kClients);

    event_pool_stop(pool);
    runner.join();
    event_pool_destroy(pool);
    event_manager_destroy(evm);
}

}  // namespace
