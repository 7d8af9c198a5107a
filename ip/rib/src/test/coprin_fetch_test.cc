// The client core's fetch against a stand-in server on the RIB channel:
// a server that has nothing to send does not make the client ask again at
// once; the next wake-up brings it back.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "coprin.h"
#include "coprin_fetch.h"
#include "coprin_srv6.h"
#include "event_loop.h"
#include "event_mgr.h"
#include "kelvo.h"
#include "msg_server.h"
#include "rib_errors.h"
#include "rib_lwm_msg.h"
#include "tessa_test.h"

namespace {
std::atomic<int> g_fetches{0};
std::atomic<int> g_empty_answers{0};  // "nothing to read" before an end of data
// When set, the fetch replies in turn (the last one again once used up).
std::mutex g_script_mu;
std::vector<std::vector<uint8_t>> g_script;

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
    const int n = g_fetches++;
    {
        std::lock_guard<std::mutex> g(g_script_mu);
        if (!g_script.empty()) {
            const auto &r = g_script[(size_t)n < g_script.size() ? n : g_script.size() - 1];
            return msg_reply(ev->msg_conn, 0, r.data(), r.size()), 0;
        }
    }
    if (n < g_empty_answers.load())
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
        loop = tessa_test::serve_events(evm);
    }
    ~stand_in()
    {
        tessa_test::stop_events(evm, loop);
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

// A fetch reply: the block's flags and records of version-0 headers
// (table, type, length), each {type, length claimed, data bytes}.
struct rec {
    uint16_t type, len;
    uint32_t data_len;
};
std::vector<uint8_t> reply(uint16_t flags, std::vector<rec> recs = {})
{
    std::vector<uint8_t> r(12, 0);
    for (const rec &x : recs) {
        const size_t at = r.size();
        r.resize(at + 8 + x.data_len, 0);
        r[at + 3] = 1;  // table 1
        r[at + 4] = x.len >> 8, r[at + 5] = x.len & 0xff;
        r[at + 6] = x.type >> 8, r[at + 7] = x.type & 0xff;
    }
    // The reply's first word counts the bytes after it: the block.
    const uint32_t block = (uint32_t)r.size() - 4;
    for (int i = 0; i < 4; i++)
        r[i] = r[4 + i] = (uint8_t)(block >> (24 - 8 * i));
    r[8] = flags >> 8, r[9] = flags & 0xff;
    return r;
}

struct counts {
    int buffer_end = 0, converge = 0, disconnect = 0;
};
void on_buffer_end(void *u) { static_cast<counts *>(u)->buffer_end++; }
void on_converge(uint32_t, void *u) { static_cast<counts *>(u)->converge++; }
void on_disconnect(void *u) { static_cast<counts *>(u)->disconnect++; }

// The fetch loop by the replies' flags, the read limit and the records'
// lengths: how many requests go out, what the handlers see, what the call
// answers.
TEST(CoprinFetch, LoopEndsByFlagsLimitAndDisconnect)
{
    tessa_test::TempRoot root;
    stand_in server;
    coprin_conn_p h = nullptr;
    ASSERT_GE(coprin_bind(COPRIN_AFI_IPV6, &h), 0);
    constexpr uint16_t eod = 1, stop = 8, gone = 16;
    const rec converge{7, 8, 0};
    struct row {
        const char *name;
        std::vector<std::vector<uint8_t>> replies;
        uint32_t limit;  // 0: no kind 11
        bool disconnect_handler;
        int fetches, buffer_ends, converges, disconnects;
        zumet status;
    } rows[] = {
        {"end of data after its records", {reply(eod, {converge, converge})}, 0, false, 1, 1, 2, 0, 0},
        {"neither end nor stop: fetch again", {reply(0, {converge}), reply(stop)}, 0, false, 2, 2, 1, 0, 0},
        {"empty reply still ends a buffer", {reply(eod)}, 0, false, 1, 1, 0, 0, 0},
        {"three reads at most", {reply(0)}, 3, false, 3, 3, 0, 0, RIB_ERR_FETCH_STOPPED},
        {"limit 0 is no limit", {reply(0), reply(eod)}, 0xFFFFFFFF, false, 2, 2, 0, 0, 0},
        {"disconnect without its handler goes on", {reply(gone), reply(eod)}, 0, false, 2, 2, 0, 0, 0},
        {"disconnect with its handler ends", {reply(gone), reply(eod)}, 0, true, 1, 1, 0, 1, 0},
        {"record longer than what remains ends the block",
         {reply(eod, {converge, rec{7, 40, 0}, converge})}, 0, false, 1, 1, 1, 0, 0},
    };
    for (const row &r : rows) {
        {
            std::lock_guard<std::mutex> g(g_script_mu);
            g_script = r.replies;
        }
        g_fetches = 0;
        counts c;
        zumet st = 1;
        const uint32_t limit = r.limit == 0xFFFFFFFF ? 0 : r.limit;
        int rc = r.limit ? coprin6_fetch_update(h, &c, &st, COPRIN_FETCH_BUFFER_END, (void *)on_buffer_end,
                                                COPRIN_FETCH_CONVERGE, (void *)on_converge, COPRIN_FETCH_READ_LIMIT,
                                                limit, COPRIN_FETCH_END)
                 : r.disconnect_handler
                     ? coprin6_fetch_update(h, &c, &st, COPRIN_FETCH_BUFFER_END, (void *)on_buffer_end,
                                            COPRIN_FETCH_CONVERGE, (void *)on_converge, COPRIN_FETCH_DISCONNECT,
                                            (void *)on_disconnect, COPRIN_FETCH_END)
                     : coprin6_fetch_update(h, &c, &st, COPRIN_FETCH_BUFFER_END, (void *)on_buffer_end,
                                            COPRIN_FETCH_CONVERGE, (void *)on_converge, COPRIN_FETCH_END);
        EXPECT_EQ(g_fetches.load(), r.fetches) << r.name;
        EXPECT_EQ(c.buffer_end, r.buffer_ends) << r.name;
        EXPECT_EQ(c.converge, r.converges) << r.name;
        EXPECT_EQ(c.disconnect, r.disconnects) << r.name;
        EXPECT_EQ(st, r.status) << r.name;
        EXPECT_EQ(rc, -(int)r.status) << r.name;
    }
    {
        std::lock_guard<std::mutex> g(g_script_mu);
        g_script.clear();
    }
    coprin_unbind(&h);
}

// The generic fetch skips kinds 2 and 21 and unknown values without an
// argument: the word after each is the next kind.
TEST(CoprinFetch, GenericFetchReadsTheWordAfterASkippedKindAsAKind)
{
    tessa_test::TempRoot root;
    stand_in server;
    coprin_conn_p h = nullptr;
    ASSERT_GE(coprin_bind(COPRIN_AFI_IPV6, &h), 0);
    {
        std::lock_guard<std::mutex> g(g_script_mu);
        g_script = {reply(1, {rec{7, 8, 0}})};
    }
    counts c;
    // The trailing ends bound the list for a reader that takes arguments.
    EXPECT_EQ(coprin_fetch_update(h, &c, 2, COPRIN_FETCH_SRV6, 77, COPRIN_FETCH_BUFFER_END, (void *)on_buffer_end,
                                  COPRIN_FETCH_CONVERGE, (void *)on_converge, COPRIN_FETCH_END, COPRIN_FETCH_END,
                                  COPRIN_FETCH_END),
              0u);
    EXPECT_EQ(c.buffer_end, 1);
    EXPECT_EQ(c.converge, 1);
    {
        std::lock_guard<std::mutex> g(g_script_mu);
        g_script.clear();
    }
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
        if (c.text) {
            EXPECT_TRUE(logged(c.text)) << c.what;
        }
    }
    coprin_unbind(&h);
}
