// The client core's fetch against a stand-in server on the RIB channel:
// a server that has nothing to send does not make the client ask again at
// once; the next wake-up brings it back.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <thread>

#include "coprin.h"
#include "coprin_fetch.h"
#include "coprin_srv6.h"
#include "event_mgr.h"
#include "kelvo.h"
#include "msg_server.h"
#include "rib_errors.h"
#include "rib_lwm_msg.h"
#include "tessa_test.h"

namespace {
std::atomic<int> g_fetches{0};
std::atomic<int> g_empty_answers{0};  // "nothing to read" before an end of data

int on_open(msg_conn_t ci)
{
    msg_conn_save_datum(ci, 1);
    return 1;
}
int on_close(msg_conn_t) { return 0; }

int on_lwm(event_context_t *ev, void *msg)
{
    const auto *m = static_cast<const uint8_t *>(msg);
    uint32_t cmd = ev->msg_len >= 24 ? ((uint32_t)m[20] << 24 | m[21] << 16 | m[22] << 8 | m[23]) : 0xFFFF;
    uint8_t reply[300] = {};
    if (cmd != RIB_LWM_FETCH)
        return msg_reply(ev->msg_conn, 0, reply, sizeof reply), 0;
    if (g_fetches++ < g_empty_answers.load())
        return msg_error(ev->msg_conn, (int)RIB_ERR_NOTHING_TO_READ), 0;
    // An empty update flagged end of data.
    const uint8_t eod[12] = {0, 0, 0, 8, 0, 0, 0, 8, 0, 1, 0, 0};
    return msg_reply(ev->msg_conn, 0, eod, sizeof eod), 0;
}

struct stand_in {
    event_mgr_t *evm = nullptr;
    std::thread loop;
    stand_in()
    {
        evm = event_manager_create("/dev/ip/coprin6", 0, 0, 0);
        EXPECT_NE(evm, nullptr);
        EXPECT_EQ(msg_chan_attach_defaults(evm, on_open, on_close), 0);
        EXPECT_EQ(msg_handler_attach(evm, RIB_LWM_MSG_TYPE, on_lwm, nullptr), 0);
        loop = std::thread([this] {
            for (;;) {
                event_context_t ctx{};
                ctx.evm = evm;
                if (event_block(&ctx) != 0) {
                    if (errno == EINTR)
                        continue;
                    return;
                }
                vesk_event_dispatch(&ctx);
            }
        });
    }
    ~stand_in()
    {
        event_manager_stop(evm);
        loop.join();
        event_manager_destroy(evm);
    }
};
}  // namespace

TEST(CoprinFetch, NothingToReadEndsTheFetchUntilTheNextWake)
{
    tessa_test::TempRoot root;
    stand_in server;
    coprin_conn_p h = nullptr;
    ASSERT_GE(coprin_bind(COPRIN_AFI_IPV6, &h), 0);
    g_fetches = 0;
    g_empty_answers = 3;
    EXPECT_EQ(coprin_fetch_update(h, nullptr, COPRIN_FETCH_END), 0u);
    EXPECT_EQ(g_fetches.load(), 1);  // one request, not a loop of them
    // The next fetch (the next wake-up) asks again.
    EXPECT_EQ(coprin_fetch_update(h, nullptr, COPRIN_FETCH_END), 0u);
    EXPECT_EQ(g_fetches.load(), 2);
    // A fetch stops at end of data.
    g_fetches = 0;
    g_empty_answers = 0;
    EXPECT_EQ(coprin_fetch_update(h, nullptr, COPRIN_FETCH_END), 0u);
    EXPECT_EQ(g_fetches.load(), 1);
    coprin_unbind(&h);
}

// A redistribution batch in an update mode its kind of batch has no use
// for is refused with the mode's name; nothing is started.
TEST(CoprinFetch, RedistBatchInAnUnknownUpdateModeIsRefusedByName)
{
    tessa_test::TempRoot root;
    stand_in server;
    coprin_conn_p h = nullptr;
    ASSERT_GE(coprin_bind(COPRIN_AFI_IPV6, &h), 0);
    auto logged = [](const char *what) {
        return tessa_test::read_file(kelvo_syslog_path()).find(std::string("Error in batch buffer operation - ") + what) !=
               std::string::npos;
    };
    struct {
        const char *what;
        uint32_t mode;
        uint64_t flags;
        zumet rc;
        const char *text;
    } cases[] = {
        {"mode 18", 18, 0, 0, nullptr},
        {"mode 5", 5, 0, RIB_ERR_INVALID_ARG, "invalid update mode,"},
        {"upgrade mode 10", 10, 2, 0, nullptr},
        {"upgrade mode 18", 18, 2, RIB_ERR_INVALID_ARG, "invalid ISSU update mode"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(coprin_redist_batch_init2(h, c.mode, c.flags), c.rc) << c.what;
        if (c.text)
            EXPECT_TRUE(logged(c.text)) << c.what;
    }
    coprin_unbind(&h);
}
