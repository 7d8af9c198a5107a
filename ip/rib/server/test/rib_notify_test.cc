// The fetch of one client: what it packs first, its end of data, the read
// counters and "read" events it leaves, and FIB update-group notices that
// do not fit staying queued.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "rib_client.h"
#include "rib_core_hooks.h"
#include "rib_db.h"
#include "rib_io.h"
#include "rib_server_redist.h"
#include "rib_timer.h"
#include "rib_wire.h"

event_mgr_t *rib_test_timer_evm();

namespace {
uint32_t be32v(const uint8_t *p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

class RibNotify : public ::testing::Test {
protected:
    void SetUp() override
    {
        rib_test_timer_evm();
        ASSERT_EQ(rib_db_collection_init(), 0u);
        ASSERT_EQ(rib_client_collection_init(nullptr), 0u);
        rib_client_t *c = rib_client_create(0);
        ASSERT_EQ(rib_client_create_element(&id_, c, 0), 0u);
        rib_client_count_inc(c, 0);
        c->proc_name = strdup("consumer");
        c->node_name = strdup("node0");
        c_ = c;
        rib_client_release(c, "test");
        rib_server_client_read_forget(id_);
    }
    void TearDown() override
    {
        rib_server_client_read_forget(id_);
        rib_client_collection_destroy();
        rib_db_collection_destroy();
    }
    std::vector<uint8_t> fetch(size_t size = 4096)
    {
        std::vector<uint8_t> buf(size + 4, 0xEE);
        zumet err = 0;
        uint32_t n = rib_server_notify(id_, buf.data() + 4, (uint32_t)size + 4, 4, &err);
        EXPECT_EQ(err, 0u);
        buf.resize(4 + n);
        return std::vector<uint8_t>(buf.begin() + 4, buf.end());
    }
    void notice(uint32_t kind, uint32_t dflt, std::vector<uint32_t> nodes)
    {
        auto *e = static_cast<rib_client_fib_ug_updates_t *>(calloc(1, sizeof(rib_client_fib_ug_updates_t) + 4 * nodes.size()));
        e->kind = kind;
        e->default_group = dflt;
        e->value = 77;
        e->num_nodes = (uint32_t)nodes.size();
        if (!nodes.empty())
            memcpy(e->nodes, nodes.data(), 4 * nodes.size());
        rib_server_dtl_insert_tail(&c_->fib_ug_notify_q, &e->link);
    }
    rib_client_id_t id_ = 0;
    rib_client_t *c_ = nullptr;
};
}  // namespace

TEST_F(RibNotify, InSyncDisconnectAndStateSyncDone)
{
    struct step {
        uint32_t set_flags;
        uint16_t update_flags;
        uint32_t kind;
    } steps[] = {
        {0, 0x1, RIB_FETCH_KIND_REDIST},                                 // in sync: end of data alone
        {RIB_CLIENT_FLAG_STATE_SYNC_DONE, 0x3, RIB_FETCH_KIND_REDIST},   // plus state sync done
        {RIB_CLIENT_FLAG_DISCONNECT, 0x11, RIB_FETCH_KIND_DISCONNECT},  // disconnect, nothing else packed
    };
    uint64_t eods = 0;
    for (const step &s : steps) {
        c_->flags |= s.set_flags;
        std::vector<uint8_t> u = fetch();
        ASSERT_EQ(u.size(), 8u);
        EXPECT_EQ(be32v(u.data()), 8u);
        EXPECT_EQ(u[4] << 8 | u[5], s.update_flags);
        EXPECT_EQ(c_->flags & s.set_flags, 0u);
        rib_redist_read_stats st{};
        ASSERT_TRUE(rib_server_client_read_stats_get(id_, &st));
        EXPECT_EQ(st.last_kind, s.kind == RIB_FETCH_KIND_REDIST ? (uint32_t)RIB_FETCH_KIND_UNKNOWN : s.kind);
        EXPECT_EQ(st.eods, ++eods);
    }
    rib_client_notif_event ev[8];
    ASSERT_EQ(rib_server_client_notif_history(id_, ev, 8), 3u);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(ev[i].event, 3u);  // "read"
    EXPECT_LE(ev[0].time_ns, ev[2].time_ns);
}

// An update group's client is woken as it binds, before it has its group
// (a server whose state sync is done tells every client that binds). Nothing
// reads for it, so the wake's timer ends that cycle: its group is woken for
// the next change.
TEST_F(RibNotify, ChannelLessClientsWakeEndsWithItsTimer)
{
    c_->proc_name = (char *)realloc(c_->proc_name, 16);
    strcpy(c_->proc_name, "fundle_ug_1");
    static int ug_wakes;
    ug_wakes = 0;
    struct Hook {
        decltype(rib_core_hooks.redist_ug_wake) saved = rib_core_hooks.redist_ug_wake;
        ~Hook() { rib_core_hooks.redist_ug_wake = saved; }
    } hook;
    rib_core_hooks.redist_ug_wake = [](rib_server_ug_t *) { ug_wakes++; };
    const uint32_t base = c_->ref_count;
    rib_pthread_mutex_lock(c_->mutex, "test");
    rib_notify_client(c_, 1, 64);
    rib_pthread_mutex_unlock(c_->mutex, "test");
    ASSERT_EQ(rib_timer_stop_if_running(c_->wake_timer), 1);  // its time has come
    ribio_readwake_client(id_);
    EXPECT_EQ(c_->ref_count, base);
    EXPECT_EQ(c_->notify_state, 0u);

    alignas(8) static char group[64];
    c_->ug = reinterpret_cast<rib_server_ug_t *>(group);
    rib_pthread_mutex_lock(c_->mutex, "test");
    rib_notify_client(c_, 1, 56);
    rib_pthread_mutex_unlock(c_->mutex, "test");
    c_->ug = nullptr;
    EXPECT_EQ(ug_wakes, 1);
    EXPECT_EQ(c_->ref_count, base);
}

// A client that reads everything before its wake's timer runs out ends the
// cycle with the timer: the next change's wake holds one reference again.
TEST_F(RibNotify, ReadBeforeTheWakeEndsItsTimer)
{
    const uint32_t base = c_->ref_count;
    for (int critical : {1, 0}) {
        SCOPED_TRACE(critical);
        rib_pthread_mutex_lock(c_->mutex, "test");
        rib_notify_client(c_, critical, 56);
        EXPECT_EQ(c_->ref_count, base + 1);
        rib_pthread_mutex_unlock(c_->mutex, "test");
        ASSERT_EQ(fetch().size(), 8u);  // end of data alone
        EXPECT_EQ(c_->ref_count, base);
        EXPECT_EQ(c_->notify_state, 0u);
        EXPECT_EQ(rib_timer_running(c_->wake_timer), 0);
    }
}

// The wake's 1 ms have passed but its handler has not run (nothing runs
// this test's timer events): the read still ends the cycle and takes the
// timer's reference back.
TEST_F(RibNotify, ReadAfterTheWakesTimeBeforeItsHandlerEndsItsTimer)
{
    const uint32_t base = c_->ref_count;
    rib_pthread_mutex_lock(c_->mutex, "test");
    rib_notify_client(c_, 1, 56);
    rib_pthread_mutex_unlock(c_->mutex, "test");
    usleep(5000);
    ASSERT_EQ(rib_timer_expired(c_->wake_timer), 1);
    ASSERT_EQ(fetch().size(), 8u);
    EXPECT_EQ(c_->ref_count, base);
    EXPECT_EQ(c_->notify_state, 0u);
    EXPECT_EQ(rib_timer_expired(c_->wake_timer), 0);
}

TEST_F(RibNotify, FibUpdateGroupNoticesThatDoNotFitStayQueued)
{
    notice(1, 1, {});
    notice(2, 0, {5, 6});
    // Room for the header and the first notice only.
    std::vector<uint8_t> u = fetch(8 + 48 + 10);
    ASSERT_EQ(u.size(), 56u);
    EXPECT_EQ(be32v(u.data()), 56u);
    EXPECT_EQ(u[4] << 8 | u[5], 0);  // a notice is still owed: no end of data
    const uint8_t *r = u.data() + 8;
    EXPECT_EQ(r[4] << 8 | r[5], 15);
    EXPECT_EQ(be32v(r + 12), 48u);
    EXPECT_EQ(be32v(r + 24), 1u);  // kind, after the 8-byte entry header
    EXPECT_EQ(c_->fib_ug_notify_q.count, 1u);
    u = fetch();
    ASSERT_EQ(u.size(), 8u + 56u);
    r = u.data() + 8;
    EXPECT_EQ(be32v(r + 12), 56u);
    EXPECT_EQ(be32v(r + 36), 2u);  // node count
    EXPECT_EQ(be32v(r + 40), 5u);
    EXPECT_EQ(be32v(r + 44), 6u);
    EXPECT_EQ(u[4] << 8 | u[5], 0x1);  // the queue is empty: end of data
    rib_redist_read_stats st{};
    ASSERT_TRUE(rib_server_client_read_stats_get(id_, &st));
    EXPECT_EQ(st.by_kind[RIB_FETCH_KIND_FIB_UG], 2u);
}

// Answered feedback cookies go out before FIB notices, 40 bytes each; what
// does not fit waits for the next fetch and holds back end of data.
TEST_F(RibNotify, FeedbackCookiesPackedInOrderAndKeptWhenNoRoom)
{
    for (uint32_t v : {11u, 12u, 13u}) {
        auto *k = static_cast<rib_client_feedback_cookies_t *>(calloc(1, sizeof(rib_client_feedback_cookies_t)));
        k->tableid = 0xE0800000u;
        k->protoid = 7;
        k->value = v;
        rib_server_dtl_insert_tail(&c_->feedback_cookie_q, &k->cookie_marker);
    }
    notice(1, 1, {});
    std::vector<uint8_t> u = fetch(8 + 2 * 40 + 39);
    ASSERT_EQ(u.size(), 8u + 80u);
    EXPECT_EQ(be32v(u.data()), 88u);
    EXPECT_EQ(u[4] << 8 | u[5], 0);  // more is owed
    for (int i = 0; i < 2; i++) {
        const uint8_t *r = u.data() + 8 + 40 * i;
        EXPECT_EQ(be32v(r), 0xE0800000u);
        EXPECT_EQ(r[4] << 8 | r[5], 14);
        EXPECT_EQ(be32v(r + 12), 40u);
        EXPECT_EQ(r[24] << 8 | r[25], 7);  // protocol id after the 8-byte entry header
        EXPECT_EQ(be32v(r + 28), 11u + i);
        EXPECT_EQ(std::vector<uint8_t>(r + 32, r + 40), std::vector<uint8_t>(8, 0));  // delimiter
    }
    EXPECT_EQ(c_->feedback_cookie_q.count, 1u);
    u = fetch();
    ASSERT_EQ(u.size(), 8u + 40u);
    EXPECT_EQ(be32v(u.data() + 8 + 28), 13u);
    EXPECT_EQ(c_->fib_ug_notify_q.count, 1u);  // one kind per fetch
    u = fetch();
    EXPECT_EQ(u[4] << 8 | u[5], 0x1);
    rib_redist_read_stats st{};
    ASSERT_TRUE(rib_server_client_read_stats_get(id_, &st));
    EXPECT_EQ(st.by_kind[RIB_FETCH_KIND_COOKIES], 2u);
}
