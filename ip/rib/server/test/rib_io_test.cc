// Client activation and wake pacing.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dravo_testsupport.h"

#include "rib_client.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_io.h"
#include "rib_role.h"
#include "event_mgr.h"
#include "msg_chan.h"
#include "msg_server.h"
#include "plat_root.h"
#include "rib_test_db.h"
#include "rib_timer.h"
#include "rib_util.h"
#include "tessa_test.h"

namespace {
class RibIo : public ::testing::Test {
protected:
    void SetUp() override
    {
        rib_test_timer_evm();
        ASSERT_EQ(rib_client_collection_init(nullptr), 0u);
        rib_client_t *c = rib_client_create(0);
        ASSERT_EQ(rib_client_create_element(&id_, c, 0), 0u);
        rib_client_count_inc(c, 0);
        rib_client_release(c, "test");
    }
    void TearDown() override
    {
        rib_server_close_client(id_);
        rib_client_gc();
        rib_client_collection_destroy();
    }
    rib_client_t *client() { return rib_client_from_id(id_); }
    rib_client_id_t id_ = 0;
};
}  // namespace

TEST_F(RibIo, ActivationSetsNamesVersionAndRefusesWrongChannel)
{
    rib_server_set_ha_role(ROLE_ACTIVE);
    EXPECT_EQ(rib_server_activate_client(id_, nullptr, 0, "0/RP0/CPU0", "ospf", 2, 2), RIB_ERR_BIND_REFUSED);
    EXPECT_STREQ(client()->proc_name, "Inactive");
    EXPECT_EQ(rib_server_activate_client(id_, nullptr, 0, "0/RP0/CPU0", "ospf", 0, 1), 0u);
    EXPECT_STREQ(client()->proc_name, "ospf");
    EXPECT_STREQ(client()->node_name, "0/RP0/CPU0");
    EXPECT_EQ(client()->buffer_size, 131072u);
    EXPECT_EQ(client()->pulse_mode, 0u);
    uint8_t wake[64] = {7};
    EXPECT_EQ(rib_server_activate_client(id_, wake, 99, "x", "y", 1, 2), 0u);
    EXPECT_STREQ(client()->proc_name, "ospf");  // names are set once
    EXPECT_EQ(client()->buffer_size, 524288u);
    EXPECT_EQ(client()->pulse_mode, 1u);
    EXPECT_EQ(client()->event_value, 99u);
    rib_server_set_ha_role(ROLE_STANDBY);
    EXPECT_EQ(rib_server_activate_client(id_, nullptr, 0, "n", "p", 1, 2), RIB_ERR_BIND_REFUSED);
    EXPECT_EQ(rib_server_activate_client(id_, nullptr, 0, "n", "p", 2, 2), 0u);
    EXPECT_EQ(rib_server_activate_client(RIB_CLIENT_MAX - 1, nullptr, 0, "n", "p", 0, 2), RIB_ERR_BAD_CLIENT);
}

TEST_F(RibIo, CriticalWakeShortensNoncriticalTimer)
{
    rib_client_t *c = client();
    rib_pthread_mutex_lock(c->mutex, "test");
    rib_notify_client(c, 0, 56);
    EXPECT_EQ(c->notify_state, RIB_CLIENT_WAKE_PENDING | RIB_CLIENT_WAKE_NONCRITICAL);
    EXPECT_EQ(rib_timer_remaining(c->wake_timer).sec, 2);  // 3 s, a little gone
    EXPECT_EQ(c->ref_count, 2u);                           // the timer's reference
    rib_notify_client(c, 0, 56);                           // already running: suppressed
    EXPECT_EQ(c->stats.wakes_suppressed, 1u);
    rib_notify_client(c, 1, 55);
    EXPECT_EQ(c->notify_state, RIB_CLIENT_WAKE_PENDING);
    rib_timer_period left = rib_timer_remaining(c->wake_timer);
    EXPECT_EQ(left.sec, 0);
    EXPECT_LE(left.nsec, 1000000);
    EXPECT_EQ(c->ref_count, 2u);
    EXPECT_EQ(c->stats.wakes_rearmed, 1u);
    rib_pthread_mutex_unlock(c->mutex, "test");
}

// A producer's request: the critical wake it arms for an idle client goes
// out when the request ends, its later wakes suppressed as under the timer;
// a noncritical one keeps its timer.
TEST_F(RibIo, RequestSendsIdleClientsCriticalWakeAtItsEnd)
{
    rib_client_t *c = client();
    c->clinfo = 0x7ffffff0;  // no such connection: the pulse fails, the wake still counts
    c->pulse_mode = 1;
    rib_wake_scope_begin();
    rib_pthread_mutex_lock(c->mutex, "test");
    rib_notify_client(c, 1, 56);
    rib_notify_client(c, 1, 56);
    EXPECT_EQ(c->notify_state, RIB_CLIENT_WAKE_PENDING);
    EXPECT_EQ(c->stats.notifications_sent, 0u);
    rib_pthread_mutex_unlock(c->mutex, "test");
    rib_wake_scope_end();
    rib_pthread_mutex_lock(c->mutex, "test");
    EXPECT_EQ(c->notify_state, RIB_CLIENT_WAKE_PENDING | RIB_CLIENT_WAKE_WATCHDOG);
    EXPECT_EQ(c->stats.notifications_sent, 1u);
    EXPECT_EQ(c->stats.wakes_suppressed, 1u);
    EXPECT_EQ(rib_timer_running(c->wake_timer), 1);
    EXPECT_GT(rib_timer_remaining(c->wake_timer).nsec, 1000000);  // the 1 s watchdog
    EXPECT_EQ(c->ref_count, 2u);                                   // still the timer's one
    // Idle again (as after end of data); a noncritical wake keeps its 3 s timer.
    c->notify_state = 0;
    ASSERT_EQ(rib_timer_stop_if_running(c->wake_timer), 1);
    rib_client_count_dec(c, RIB_DBG_STR_NOTIFY_TIMER);
    rib_pthread_mutex_unlock(c->mutex, "test");
    rib_wake_scope_begin();
    rib_pthread_mutex_lock(c->mutex, "test");
    rib_notify_client(c, 0, 56);
    rib_pthread_mutex_unlock(c->mutex, "test");
    rib_wake_scope_end();
    EXPECT_EQ(c->notify_state, RIB_CLIENT_WAKE_PENDING | RIB_CLIENT_WAKE_NONCRITICAL);
    EXPECT_EQ(c->stats.notifications_sent, 1u);
    EXPECT_EQ(rib_timer_remaining(c->wake_timer).sec, 2);
    // A noncritical wake made critical within a batch goes at its end too.
    rib_wake_scope_begin();
    rib_pthread_mutex_lock(c->mutex, "test");
    rib_notify_client(c, 1, 56);
    rib_pthread_mutex_unlock(c->mutex, "test");
    rib_wake_scope_end();
    rib_pthread_mutex_lock(c->mutex, "test");
    EXPECT_EQ(c->stats.notifications_sent, 2u);
    EXPECT_EQ(c->notify_state, RIB_CLIENT_WAKE_PENDING | RIB_CLIENT_WAKE_WATCHDOG);
    rib_pthread_mutex_unlock(c->mutex, "test");
    c->clinfo = 0;
}

TEST_F(RibIo, DeletedClientIsNeverWoken)
{
    rib_client_t *c = client();
    rib_pthread_mutex_lock(c->mutex, "test");
    c->notify_state = RIB_CLIENT_WAKE_DELETED;
    rib_notify_client(c, 1, 56);
    EXPECT_EQ(c->notify_state, RIB_CLIENT_WAKE_DELETED);
    EXPECT_EQ(rib_timer_running(c->wake_timer), 0);
    rib_pthread_mutex_unlock(c->mutex, "test");
}

// A watchdog expiry for a client whose last read came more than 999 ns ago
// sends the wake again and re-arms the watchdog for 1 s.
TEST_F(RibIo, WatchdogResendsToAClientThatReadLongAgo)
{
    rib_client_t *c = client();
    c->clinfo = 0x7ffffff0;  // no such connection: the send fails, the wake still counts
    c->pulse_mode = 1;
    rib_pthread_mutex_lock(c->mutex, "test");
    c->notify_state = RIB_CLIENT_WAKE_PENDING | RIB_CLIENT_WAKE_WATCHDOG;
    rib_client_count_inc(c, RIB_DBG_STR_NOTIFY_TIMER);  // the expired timer's
    c->last_read_ts = rib_get_timestamp() - 1000000;     // 1 ms ago
    rib_pthread_mutex_unlock(c->mutex, "test");
    for (uint64_t sent = 1; sent <= 2; sent++) {
        ribio_readwake_client(id_);
        rib_pthread_mutex_lock(c->mutex, "test");
        EXPECT_EQ(c->stats.notifications_sent, sent);
        EXPECT_EQ(c->notify_state, RIB_CLIENT_WAKE_PENDING | RIB_CLIENT_WAKE_WATCHDOG);
        EXPECT_EQ(rib_timer_running(c->wake_timer), 1);
        EXPECT_GT(rib_timer_remaining(c->wake_timer).nsec, 1000000);  // the 1 s watchdog
        rib_timer_stop_if_running(c->wake_timer);
        rib_pthread_mutex_unlock(c->mutex, "test");
    }
    rib_pthread_mutex_lock(c->mutex, "test");
    c->notify_state = 0;
    rib_client_count_dec(c, RIB_DBG_STR_NOTIFY_TIMER);
    rib_pthread_mutex_unlock(c->mutex, "test");
    c->clinfo = 0;
}

namespace {
msg_conn_t g_opened;  // the server's side of the channel's last client

int take_open(msg_conn_t ci)
{
    msg_clinfo_hold(ci);
    g_opened = ci;
    return 1;
}
int take_close(msg_conn_t) { return 1; }
int no_pulse(event_context_t *, void *) { return 0; }

// A channel served on a thread of its own (none when it could not be made).
struct served_channel {
    int chan = -1;
    std::unique_ptr<rib_test::EventLoop> loop;
    explicit served_channel(const char *name)
    {
        event_mgr_t *evm = event_manager_create_xversion(0x10, name, 55, nullptr, &chan);
        if (evm && msg_chan_attach_defaults(evm, take_open, take_close) == 0)
            loop = std::make_unique<rib_test::EventLoop>(evm);
        else if (evm)
            event_manager_destroy(evm);
    }
};
}  // namespace

// A pulse the client's full queue refuses is logged once, until a pulse
// goes again: the watchdog resends each second while the client is busy,
// and its queue holds its wake-ups already. Every other failure is logged
// each time.
TEST_F(RibIo, AFullPulseQueueIsLoggedOnceUntilAPulseGoes)
{
    // A channel served here; its client is this process, whose manager
    // `sink` never reads its pulses.
    served_channel srv("/dev/test/ribwake");
    ASSERT_TRUE(srv.loop) << strerror(errno);
    msg_conn_t conn = 0;
    ASSERT_EQ(msg_chan_connect("/dev/test/ribwake", 0, 0, &conn), 0) << strerror(errno);
    ASSERT_TRUE(tessa_test::wait_for([] { return g_opened != 0; }));
    event_mgr_t *sink = event_manager_create(nullptr, 0, 0, 0);
    struct sigevent full, bad;
    ASSERT_EQ(event_init_sigevent(sink, event_async_attach(sink, 128, no_pulse, nullptr), 0, 0, &full), 0);
    memset(&bad, 0, sizeof bad);  // not a notification: EINVAL

    char log_path[PLAT_PATH_MAX];
    ASSERT_EQ(plat_path("/var/log/syslog", log_path, sizeof log_path), 0);
    const std::string full_line = "Client readwake msg_send_event warning [" + std::string(strerror(EAGAIN)) + "]";
    const std::string bad_line = "Client readwake msg_send_event warning [" + std::string(strerror(EINVAL)) + "]";
    auto logged = [&](const std::string &line) { return rib_test::count_of(tessa_test::read_file(log_path), line); };
    const size_t full_before = logged(full_line), bad_before = logged(bad_line);

    rib_client_t *c = client();
    c->clinfo = g_opened;
    c->pulse_mode = 1;
    auto wake = [&](const struct sigevent &ev) {
        memcpy(c->wake_record, &ev, sizeof ev);
        ribio_readwake_client(id_);  // the watchdog's expiry
    };
    int qlen = atoi(tessa_test::read_file("/proc/sys/net/unix/max_dgram_qlen").c_str());
    const int n = (qlen > 0 ? qlen : 10) + 5;
    for (int i = 0; i < n; i++)
        wake(full);
    ASSERT_LE(c->stats.pulses_sent + 3, (uint64_t)n) << "three refused at least";
    EXPECT_EQ(logged(full_line) - full_before, 1u);
    wake(bad);
    wake(bad);
    EXPECT_EQ(logged(bad_line) - bad_before, 2u);
    // A pulse that goes ends the episode: the next full queue is said again.
    event_mgr_t *reader = event_manager_create(nullptr, 0, 0, 0);
    struct sigevent fresh;
    ASSERT_EQ(event_init_sigevent(reader, event_async_attach(reader, 128, no_pulse, nullptr), 0, 0, &fresh), 0);
    wake(fresh);
    wake(full);
    wake(full);
    EXPECT_EQ(logged(full_line) - full_before, 2u);

    // Its watchdog was armed with no reference of its own here.
    rib_pthread_mutex_lock(c->mutex, "test");
    rib_timer_stop_if_running(c->wake_timer);
    c->notify_state = 0;
    rib_pthread_mutex_unlock(c->mutex, "test");
    c->clinfo = 0;
    msg_chan_disconnect(conn);
    event_manager_destroy(reader);
    event_manager_destroy(sink);
}

namespace {
struct notices {
    std::mutex mu;
    std::vector<std::string> seen;  // "flags path type len data"
};

void on_notice(dravo_conn_t, void *ctx, const dravo_notif_t *ev)
{
    auto *n = static_cast<notices *>(ctx);
    // A deleted item's record comes as its old value.
    int i = ev->value[1] ? 1 : 0;
    uint32_t len = ev->value[i] ? ev->len[i] : 0;
    std::string data = len ? std::string(static_cast<const char *>(ev->value[i]), len) : "-";
    std::lock_guard<std::mutex> g(n->mu);
    n->seen.push_back(std::to_string(ev->flags) + " " + ev->path + " " + std::to_string(ev->type) + " " +
                      std::to_string(len) + " " + data);
}
}  // namespace

TEST(RibIoNotice, ProtocolNoticesGoOutOnTheIpcRoot)
{
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    // Before start-up bound the root nothing can be sent.
    EXPECT_EQ(rib_server_proto_notify_send("rec", 3, "table/1/proto/2", 2), RIB_ERR_NO_CONN);

    dravo_conn_t sub = nullptr, pub = nullptr;
    ASSERT_EQ(_dravo_bind(&sub, "/ipc/gl/coprin-6/", 0), 0u);
    dravo_reg_t h;
    notices n;
    ASSERT_EQ(_dravo_register_notification(sub, "table/.*", 7, 0, on_notice, nullptr, 0, &n, 0, &h), 0u);
    ASSERT_EQ(_dravo_bind(&pub, "/ipc/gl/coprin-6/", 0), 0u);
    rib_server_ipc_conn_set(pub);
    struct {
        uint32_t op;
        const char *path;
        const char *expect;
    } cases[] = {
        {2, "table/3758096384/proto/5", "2 table/3758096384/proto/5 7 4 rec1"},
        {4, "table/1/proto/6", "4 table/1/proto/6 7 4 rec1"},
        {1, "table/1/proto/7", "1 table/1/proto/7 7 0 -"},  // operation 1 carries no record
    };
    for (auto &c : cases)
        EXPECT_EQ(rib_server_proto_notify_send("rec1", 4, c.path, c.op), 0u) << c.path;
    ASSERT_EQ(dravo_dispatch_drain(nullptr, 5000), 0u);
    ASSERT_TRUE(tessa_test::wait_for([&] {
        std::lock_guard<std::mutex> g(n.mu);
        return n.seen.size() == 3;
    }));
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(n.seen[i], cases[i].expect);
    rib_server_ipc_conn_set(nullptr);
    _dravo_unbind(pub);
    _dravo_unbind(sub);
}
