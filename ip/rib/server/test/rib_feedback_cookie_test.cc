// Feedback cookies: the change queue a cookie waits on, and when an update
// group's registration has sent what a cookie waits for.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rib_client.h"
#include "rib_client_redist.h"
#include "rib_db_hooks.h"
#include "rib_debug.h"
#include "rib_proto_reg.h"
#include "rib_queue.h"
#include "rib_redist_links.h"
#include "rib_redist_standin.h"
#include "rib_route.h"
#include "rib_server_redist.h"
#include "rib_server_update_group.h"
#include "rib_lock.h"
#include "rib_timer.h"
#include "tessa_test.h"
#include "rib_test_db.h"

namespace {
// What operator new hands out while counted. The heap's own figures cannot
// tell: the allocator's per-thread cache holds freed chunks it still counts
// as in use, so in a full run an allocation served from there shows no
// growth.
std::atomic<bool> g_new_counting{false};
std::atomic<size_t> g_new_calls{0}, g_new_bytes{0};
}  // namespace

void *operator new(size_t n)
{
    if (g_new_counting.load(std::memory_order_relaxed)) {
        g_new_calls++;
        g_new_bytes += n;
    }
    if (void *p = malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// What a plain delete frees comes from these two.
void *operator new(size_t n, const std::nothrow_t &) noexcept
{
    if (g_new_counting.load(std::memory_order_relaxed)) {
        g_new_calls++;
        g_new_bytes += n;
    }
    return malloc(n ? n : 1);
}
// gcc reads a free of what the replaced new returned as a mismatch; the
// replaced new is malloc's.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {
// A client protocol with no cleared prefixes and no cookies pending (most
// of them) costs no allocation beside its own. Counted in a child, where
// no other thread allocates meanwhile.
TEST(RibClientProto, EmptyQueuesAllocateNothing)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        g_new_counting = true;
        auto *cp = new rib_client_proto_t{};
        const size_t calls = g_new_calls, bytes = g_new_bytes;
        cp->feedback_cookies.push_back({1, 5});
        const bool grew = g_new_calls > calls;
        g_new_counting = false;
        delete cp;
        if (calls != 1 || bytes != sizeof(rib_client_proto_t) || !grew)
            fprintf(stderr, "%zu allocations of %zu bytes for a protocol of %zu; a cookie allocated: %d\n", calls,
                    bytes, sizeof(rib_client_proto_t), (int)grew);
        _exit(calls == 1 && bytes == sizeof(rib_client_proto_t) && grew ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the empty queues allocated";
}

class RibFeedbackCookieDb : public rib_test::RibDbTest {
protected:
    void SetUp() override
    {
        if (!rib_client_collection_get()) {
            ASSERT_EQ(rib_client_collection_init(nullptr), 0u);
        }
        RibDbTest::SetUp();
    }
    uint32_t cookie_links()
    {
        uint32_t n = 0;
        for (int q = 2; q < RIB_DB_NUM_CHANGEQ; q++)
            for (rib_dtl_link_t *l = db_->changeq[q].head; l; l = l->next)
                n += rib_dtl_kind(l) == RIB_DTL_FEEDBACK_COOKIE;
        return n;
    }
};
}  // namespace

TEST_F(RibFeedbackCookieDb, CookieWaitsOnTheHighestQueueItsProtocolsChangesReached)
{
    struct Case {
        const char *what;
        uint32_t pending;  // the protocol's queue index when the cookie comes
        uint32_t prio;
        uint32_t queue_type;
    };
    const Case cases[] = {
        {"nothing pending", 14, 14, 1},
        {"changes on queue 5", 5, 5, RIB_FC_QUEUE_NONE},
        {"changes up to the last route queue", 13, 13, RIB_FC_QUEUE_NONE},
        {"no route queue below 2", 1, 14, 1},
        {"past the route queues", 15, 14, 1},
    };
    rib_client_proto_t cp{};
    cp.tableid = rib_test::kTable;
    cp.protoid = 7;
    uint64_t some_id = 0;
    uint32_t markers = 0;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const Case &c = cases[i];
        cp.feedback_cookie_q = c.pending;
        rib_feedback_cookie_alloc_and_insert(db_, &cp, 100 + (uint32_t)i);
        ASSERT_EQ(cp.feedback_cookies.size(), i + 1) << c.what;
        EXPECT_EQ(cp.feedback_cookies.back().cookie, 100 + i) << c.what;
        EXPECT_EQ(cp.feedback_cookies.back().queue, c.prio) << c.what;
        if (c.prio == 14) {
            EXPECT_EQ(cookie_links(), markers) << c.what << ": no marker";
            continue;
        }
        markers++;
        rib_dtl_link_t *tail = db_->changeq[c.prio].tail;
        ASSERT_TRUE(tail && rib_dtl_kind(tail) == RIB_DTL_FEEDBACK_COOKIE) << c.what;
        rib_client_feedback_cookies_t *k = rib_feedback_cookie_from_marker(tail);
        EXPECT_EQ(k->value, 100 + i) << c.what;
        EXPECT_EQ(k->priority, c.prio) << c.what;
        EXPECT_EQ(k->queue_type, c.queue_type) << c.what;
        some_id = k->id;
    }
    EXPECT_EQ(cookie_links(), markers);
    // The protocol has no client: the evaluation frees its cookies, and the
    // markers leave the table's queues first.
    rib_db_release(db_, "test");
    db_ = nullptr;
    rib_server_redist_feedback_cookie_eval_ugs_timeout(some_id);
    ASSERT_EQ(rib_db_lookup(rib_test::kTable, &db_, 1, "test"), 0u);
    EXPECT_EQ(cookie_links(), 0u);
    rib_stats_client_proto_delete(&cp.stats);  // its cookie counters
}

TEST(RibFeedbackCookie, RegistrationPassesACookieOnceItsQueueHoldsNoOlderChange)
{
    // A group's registration with its marker on queue 5, and what follows
    // the marker there: route heads of the given versions, other links.
    struct Case {
        const char *what;
        uint32_t cookie_prio;
        uint64_t cookie_version;
        std::vector<uint64_t> after;  // versions of heads after the marker; 0 a link of another kind
        uint32_t outsync;
        bool passed;
    };
    const Case cases[] = {
        {"nothing after the marker", 5, 10, {}, 0x20, true},
        {"an older change still to send", 5, 10, {9}, 0x20, false},
        {"the cookie's own change still to send", 5, 10, {10}, 0x20, false},
        {"only changes after the cookie", 5, 10, {11, 12}, 0x20, true},
        {"other links before an older change", 5, 10, {0, 0, 8}, 0x20, false},
        {"other links only", 5, 10, {0}, 0x20, true},
        {"another queue's changes do not hold it back", 6, 10, {3}, 0x20, true},
        {"nothing pending: the registration owes nothing", 14, 10, {}, 0, true},
        {"nothing pending: the registration still owes", 14, 10, {}, 0x4, false},
    };
    for (const Case &c : cases) {
        rib_client_redist_table_t t{};
        t.priority_outsync = c.outsync;
        rib_dtl_queue_t q[2] = {};
        rib_dtl_link_t *marker5 = &t.complete_table.route_markers[5 - 2];
        rib_dtl_link_t *marker6 = &t.complete_table.route_markers[6 - 2];
        rib_dtl_set_kind(marker5, RIB_DTL_ROUTE_MARKER);
        rib_dtl_set_kind(marker6, RIB_DTL_ROUTE_MARKER);
        rib_server_dtl_insert_tail(&q[0], marker5);
        rib_server_dtl_insert_tail(&q[1], marker6);
        std::vector<rib_route_head_t> heads(c.after.size());
        std::vector<rib_dtl_link_t> others(c.after.size());
        for (size_t i = 0; i < c.after.size(); i++) {
            if (c.after[i]) {
                heads[i].version = c.after[i];
                rib_server_dtl_insert_tail(&q[0], &heads[i].link);
            } else {
                rib_dtl_set_kind(&others[i], RIB_DTL_FEEDBACK_COOKIE);
                rib_server_dtl_insert_tail(&q[0], &others[i]);
            }
        }
        EXPECT_EQ(rib_feedback_cookie_registration_passed(&t, c.cookie_prio, c.cookie_version), c.passed) << c.what;
    }
}

// A protocol that closes takes its waiting cookies with it: their markers
// leave the table's queues then, not at a later expiry.
TEST_F(RibFeedbackCookieDb, ProtocolCloseFreesItsCookies)
{
    rib_db_release(db_, "test");
    db_ = nullptr;
    auto saved = rib_db_hooks.redist_cproto_close_cookies;
    rib_db_hooks.redist_cproto_close_cookies = rib_client_proto_close_feedback_cookie_cleanup_locked;
    rib_client_t *c = rib_client_create(0);
    rib_client_id_t id = 0;
    ASSERT_EQ(rib_client_create_element(&id, c, 0), 0u);
    rib_client_count_inc(c, 0);
    int fwdref = 0;
    zumet err = 1;
    uint16_t proto = rib_protocol_register_int(rib_test::kTable, "bgp", "1", 20, 0, 0, 0, c, &fwdref, &err);
    ASSERT_NE(proto, RIB_PROTOID_FAILED);
    rib_client_proto_t *cp = rib_client_proto_find(c, rib_test::kTable, proto);
    ASSERT_NE(cp, nullptr);
    ASSERT_EQ(rib_db_lookup(rib_test::kTable, &db_, 1, "test"), 0u);
    for (uint32_t q : {5u, 9u, 14u}) {
        cp->feedback_cookie_q = q;
        rib_feedback_cookie_alloc_and_insert(db_, cp, 200 + q);
    }
    EXPECT_EQ(cookie_links(), 2u);
    EXPECT_EQ(cp->feedback_cookies.size(), 3u);
    rib_db_release(db_, "test");
    db_ = nullptr;
    EXPECT_EQ(rib_protocol_unregister_int(rib_test::kTable, proto, c, &err), 1);
    ASSERT_EQ(rib_db_lookup(rib_test::kTable, &db_, 1, "test"), 0u);
    EXPECT_EQ(cookie_links(), 0u);
    rib_db_hooks.redist_cproto_close_cookies = saved;
    rib_client_release(c, "test");
}

// A protocol counts its cookies: made (and when last), evaluated, answered
// and freed, the show's count of those standing being made less freed.
TEST_F(RibFeedbackCookieDb, ProtocolCountsItsCookies)
{
    rib_db_release(db_, "test");
    db_ = nullptr;
    const bool own_ugs = rib_ug_collection_init() == 0;
    auto saved = rib_db_hooks.redist_cproto_close_cookies;
    rib_db_hooks.redist_cproto_close_cookies = rib_client_proto_close_feedback_cookie_cleanup_locked;
    rib_client_t *c = rib_client_create(0);
    rib_client_id_t id = 0;
    ASSERT_EQ(rib_client_create_element(&id, c, 0), 0u);
    rib_client_count_inc(c, 0);
    int fwdref = 0;
    zumet err = 1;
    uint16_t proto = rib_protocol_register_int(rib_test::kTable, "bgp", "1", 20, 0, 0, 0, c, &fwdref, &err);
    ASSERT_NE(proto, RIB_PROTOID_FAILED);
    rib_client_proto_t *cp = rib_client_proto_find(c, rib_test::kTable, proto);
    ASSERT_NE(cp, nullptr);
    rib_client_release(c, "test");
    ASSERT_EQ(rib_db_lookup(rib_test::kTable, &db_, 1, "test"), 0u);
    cp->feedback_cookie_q = 5;
    rib_feedback_cookie_alloc_and_insert(db_, cp, 401);
    const uint64_t first = rib_feedback_cookie_from_marker(db_->changeq[5].tail)->id;
    rib_feedback_cookie_alloc_and_insert(db_, cp, 402);
    rib_db_release(db_, "test");
    db_ = nullptr;
    ASSERT_NE(cp->stats.route_op, nullptr);
    const rib_stats_route_op_t &n = *cp->stats.route_op;
    EXPECT_EQ(n.num_add_fb_cookies, 2u);
    EXPECT_NE(n.last_fb_cookie_op, 0u);
    // No group holds them: one evaluation answers both; a second finds the
    // first waiting for its fetch.
    rib_server_redist_feedback_cookie_eval_ugs_timeout(first);
    EXPECT_EQ(n.num_fb_cookies_timeout, 1u);
    EXPECT_EQ(n.num_fb_cookies_notified, 2u);
    rib_server_redist_feedback_cookie_eval_ugs_timeout(first);
    EXPECT_EQ(n.num_fb_cookies_timeout, 2u);
    // The fetch takes one.
    ASSERT_EQ(rib_client_lookup(id, 1, &c, "test"), 0u);
    std::vector<uint8_t> buf(RIB_UPDATE_HDR_LEN + 40);
    bool packed = false;
    rib_server_pack_feedback_cookie_updates(c, buf.data(), (int64_t)buf.size(), &packed);
    EXPECT_TRUE(packed);
    EXPECT_EQ(n.num_del_fb_cookies, 1u);
    // The close frees the answer not fetched and a cookie still waiting.
    ASSERT_EQ(rib_db_lookup(rib_test::kTable, &db_, 1, "test"), 0u);
    rib_feedback_cookie_alloc_and_insert(db_, cp, 403);
    rib_db_release(db_, "test");
    db_ = nullptr;
    rib_client_proto_close_feedback_cookie_cleanup(c, rib_test::kTable, cp);
    EXPECT_EQ(n.num_add_fb_cookies, 3u);
    EXPECT_EQ(n.num_del_fb_cookies, 3u);
    EXPECT_EQ(n.num_fb_cookies_notified, 2u);
    EXPECT_EQ(rib_protocol_unregister_int(rib_test::kTable, proto, c, &err), 1);
    rib_db_hooks.redist_cproto_close_cookies = saved;
    rib_client_release(c, "test");
    if (own_ugs)
        rib_ug_collection_destroy();
    ASSERT_EQ(rib_db_lookup(rib_test::kTable, &db_, 1, "test"), 0u);
}

// Cookies of one protocol are answered in the order given: an earlier
// cookie one group has not passed holds back a later one it has passed,
// and both go, in order, once the earlier is passed too; answers not yet
// fetched go when their protocol closes.
TEST_F(RibFeedbackCookieDb, EarlierCookieNotPassedHoldsBackTheLaterOnes)
{
    rib_db_release(db_, "test");
    db_ = nullptr;
    const bool own_ugs = rib_ug_collection_init() == 0;
    // The group's client: a registration of the table whose queue 5 still
    // holds the first cookie's change after its marker, queue 6 nothing.
    rib_server_ug_t *ug = nullptr;
    ASSERT_EQ(rib_ug_create_element(77, 0, 0, 1, &ug), 0u);
    rib_ug_collection_unlock_write();
    const rib_client_id_t gid = ug->client_id;
    rib_client_t *gc = nullptr;
    ASSERT_EQ(rib_client_lookup(gid, 1, &gc, "test"), 0u);
    const bool had_redist = gc->redist != nullptr;
    if (!had_redist)
        gc->redist = rib_client_redist_alloc(gc, 0);
    rib_client_redist_table_t *t = rib_client_redist_table_create(gc->redist, rib_test::kTable, 1, 0, 0, 1);
    ASSERT_NE(t, nullptr);
    rib_dtl_queue_t q5 = {}, q6 = {};
    rib_server_dtl_insert_tail(&q5, &t->complete_table.route_markers[5 - 2]);
    rib_server_dtl_insert_tail(&q6, &t->complete_table.route_markers[6 - 2]);
    rib_client_release(gc, "test");

    rib_client_t *c = rib_client_create(0);
    rib_client_id_t id = 0;
    ASSERT_EQ(rib_client_create_element(&id, c, 0), 0u);
    rib_client_count_inc(c, 0);
    int fwdref = 0;
    zumet err = 1;
    uint16_t proto = rib_protocol_register_int(rib_test::kTable, "bgp", "1", 20, 0, 0, 0, c, &fwdref, &err);
    ASSERT_NE(proto, RIB_PROTOID_FAILED);
    rib_client_proto_t *cp = rib_client_proto_find(c, rib_test::kTable, proto);
    ASSERT_NE(cp, nullptr);
    rib_client_release(c, "test");
    ASSERT_EQ(rib_db_lookup(rib_test::kTable, &db_, 1, "test"), 0u);
    cp->feedback_cookie_q = 5;
    rib_feedback_cookie_alloc_and_insert(db_, cp, 301);
    rib_client_feedback_cookies_t *first = rib_feedback_cookie_from_marker(db_->changeq[5].tail);
    cp->feedback_cookie_q = 6;
    rib_feedback_cookie_alloc_and_insert(db_, cp, 302);
    const uint64_t first_id = first->id;
    rib_route_head_t pending{};
    pending.version = first->table_version;  // the first cookie's own change
    rib_server_dtl_insert_tail(&q5, &pending.link);
    rib_db_release(db_, "test");
    db_ = nullptr;

    auto answered = [&] {
        std::vector<uint32_t> v;
        rib_pthread_mutex_lock(c->mutex, "test");
        for (rib_dtl_link_t *l = c->feedback_cookie_q.head; l; l = l->next) {
            const rib_client_feedback_cookies_t *k = rib_feedback_cookie_from_marker(l);
            EXPECT_EQ(k->queue_type, RIB_FC_QUEUE_CLIENT_NOTIFY) << k->value;
            v.push_back(k->value);
        }
        rib_pthread_mutex_unlock(c->mutex, "test");
        return v;
    };
    // Each group's test is written: the change it still has to send, and
    // its verdict.
    static std::string lines;
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *line) { lines += line; });
    rib_debug_set(RIB_DEBUG_FIB_FEEDBACK, true);
    lines.clear();
    rib_server_redist_feedback_cookie_eval_ugs_timeout(first_id);
    EXPECT_EQ(answered(), std::vector<uint32_t>{}) << "the later cookie went before the earlier";
    EXPECT_EQ(cp->feedback_cookies.size(), 2u);
    EXPECT_NE(lines.find("cookie 301 db ver"), std::string::npos) << lines;
    EXPECT_NE(lines.find("cookie 301 db version"), std::string::npos) << lines;
    EXPECT_NE(lines.find("ok FALSE"), std::string::npos) << lines;
    // The change went out: both are answered, the earlier first.
    rib_server_dtl_remove_middle(&q5, &pending.link);
    lines.clear();
    rib_server_redist_feedback_cookie_eval_ugs_timeout(first_id);
    EXPECT_EQ(answered(), (std::vector<uint32_t>{301, 302}));
    EXPECT_EQ(lines.find("ok FALSE"), std::string::npos) << lines;
    EXPECT_NE(lines.find("ok TRUE"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("out of order cookie"), std::string::npos) << lines;
    // A timer that expired as its cookie was answered finds the cookie
    // waiting for its client's fetch, and leaves it there.
    lines.clear();
    rib_server_redist_feedback_cookie_eval_ugs_timeout(first_id);
    EXPECT_NE(lines.find("already in notify list."), std::string::npos) << lines;
    EXPECT_EQ(answered(), (std::vector<uint32_t>{301, 302}));
    rib_debug_set(RIB_DEBUG_FIB_FEEDBACK, false);
    rib_debug_sink_set(nullptr);

    // Answers the client has not fetched yet go with their protocol.
    auto saved = rib_db_hooks.redist_cproto_close_cookies;
    rib_db_hooks.redist_cproto_close_cookies = rib_client_proto_close_feedback_cookie_cleanup_locked;
    ASSERT_EQ(rib_client_lookup(id, 1, &c, "test"), 0u);
    EXPECT_EQ(rib_protocol_unregister_int(rib_test::kTable, proto, c, &err), 1);
    rib_client_release(c, "test");
    rib_db_hooks.redist_cproto_close_cookies = saved;
    EXPECT_EQ(answered(), std::vector<uint32_t>{});
    // Freed with its protocol, the cookie is in no list any more.
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *line) { lines += line; });
    rib_debug_set(RIB_DEBUG_FIB_FEEDBACK, true);
    lines.clear();
    rib_server_redist_feedback_cookie_eval_ugs_timeout(first_id);
    EXPECT_EQ(lines.find("already in notify list."), std::string::npos) << lines;
    EXPECT_NE(lines.find("lost reference"), std::string::npos) << lines;
    rib_debug_set(RIB_DEBUG_FIB_FEEDBACK, false);
    rib_debug_sink_set(nullptr);
    rib_server_dtl_remove_middle(&q5, &t->complete_table.route_markers[5 - 2]);
    rib_server_dtl_remove_middle(&q6, &t->complete_table.route_markers[6 - 2]);
    ASSERT_EQ(rib_client_lookup(gid, 1, &gc, "test"), 0u);
    rib_client_redist_remove_table(gc->redist, t);
    if (!had_redist)
        rib_client_redist_free(&gc->redist);
    rib_client_release(gc, "test");
    if (own_ugs)
        rib_ug_collection_destroy();
    ASSERT_EQ(rib_db_lookup(rib_test::kTable, &db_, 1, "test"), 0u);
}

// A client's cookie values are written down when one does not grow past
// the one before it; they are answered in the order given all the same.
TEST_F(RibFeedbackCookieDb, CookieValuesThatDoNotGrowAreWrittenDown)
{
    rib_db_release(db_, "test");
    db_ = nullptr;
    const bool own_ugs = rib_ug_collection_init() == 0;
    rib_client_t *c = rib_client_create(0);
    rib_client_id_t id = 0;
    ASSERT_EQ(rib_client_create_element(&id, c, 0), 0u);
    rib_client_count_inc(c, 0);
    int fwdref = 0;
    zumet err = 1;
    uint16_t proto = rib_protocol_register_int(rib_test::kTable, "bgp", "1", 20, 0, 0, 0, c, &fwdref, &err);
    ASSERT_NE(proto, RIB_PROTOID_FAILED);
    rib_client_proto_t *cp = rib_client_proto_find(c, rib_test::kTable, proto);
    ASSERT_NE(cp, nullptr);
    rib_client_release(c, "test");
    struct Case {
        uint32_t first, second;
        const char *line;  // null: none
    } cases[] = {
        {0x12d, 0x12e, nullptr},
        {0x22e, 0x22d, "out of order cookie 0x22d (prev 0x22e)"},
        {0x32d, 0x32d, "out of order cookie 0x32d (prev 0x32d)"},
    };
    static std::string lines;
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *line) { lines += line; });
    rib_debug_set(RIB_DEBUG_FIB_FEEDBACK, true);
    size_t answered = 0;
    for (const Case &k : cases) {
        ASSERT_EQ(rib_db_lookup(rib_test::kTable, &db_, 1, "test"), 0u);
        cp->feedback_cookie_q = 5;
        rib_feedback_cookie_alloc_and_insert(db_, cp, k.first);
        const uint64_t first_id = rib_feedback_cookie_from_marker(db_->changeq[5].tail)->id;
        rib_feedback_cookie_alloc_and_insert(db_, cp, k.second);
        rib_db_release(db_, "test");
        db_ = nullptr;
        lines.clear();
        // No group holds the table: both pass at once, in the order given.
        rib_server_redist_feedback_cookie_eval_ugs_timeout(first_id);
        std::vector<uint32_t> got;
        rib_pthread_mutex_lock(c->mutex, "test");
        for (rib_dtl_link_t *l = c->feedback_cookie_q.head; l; l = l->next)
            got.push_back(rib_feedback_cookie_from_marker(l)->value);
        rib_pthread_mutex_unlock(c->mutex, "test");
        answered += 2;
        ASSERT_EQ(got.size(), answered) << std::hex << k.first;
        EXPECT_EQ(got[answered - 2], k.first);
        EXPECT_EQ(got[answered - 1], k.second);
        if (k.line)
            EXPECT_NE(lines.find(k.line), std::string::npos) << lines;
        else
            EXPECT_EQ(lines.find("out of order cookie"), std::string::npos) << lines;
    }
    rib_debug_set(RIB_DEBUG_FIB_FEEDBACK, false);
    rib_debug_sink_set(nullptr);
    auto saved = rib_db_hooks.redist_cproto_close_cookies;
    rib_db_hooks.redist_cproto_close_cookies = rib_client_proto_close_feedback_cookie_cleanup_locked;
    ASSERT_EQ(rib_client_lookup(id, 1, &c, "test"), 0u);
    EXPECT_EQ(rib_protocol_unregister_int(rib_test::kTable, proto, c, &err), 1);
    rib_client_release(c, "test");
    rib_db_hooks.redist_cproto_close_cookies = saved;
    if (own_ugs)
        rib_ug_collection_destroy();
    ASSERT_EQ(rib_db_lookup(rib_test::kTable, &db_, 1, "test"), 0u);
}

namespace {
std::mutex g_rearm_mu;
std::vector<std::string> g_rearm_lines;
void capture_rearm(int, const void *, uintptr_t, const char *line)
{
    std::lock_guard<std::mutex> g(g_rearm_mu);
    g_rearm_lines.emplace_back(line);
}
}  // namespace

// A reason to look at a cookie again (forwarding acknowledged a buffer)
// that comes while an evaluation of it walks the groups: the walk may
// have passed that group already, so the evaluation that finds the cookie
// not passed looks again at the first step, not after the grown back-off.
TEST_F(RibFeedbackCookieDb, ReasonToLookAgainDuringAnEvaluationIsKept)
{
    rib_db_release(db_, "test");
    db_ = nullptr;
    const bool own_ugs = rib_ug_collection_init() == 0;
    rib_server_ug_t *ug = nullptr;
    ASSERT_EQ(rib_ug_create_element(78, 0, 0, 1, &ug), 0u);
    rib_ug_collection_unlock_write();
    const rib_client_id_t gid = ug->client_id;
    rib_client_t *gc = nullptr;
    ASSERT_EQ(rib_client_lookup(gid, 1, &gc, "test"), 0u);
    const bool had_redist = gc->redist != nullptr;
    if (!had_redist)
        gc->redist = rib_client_redist_alloc(gc, 0);
    rib_client_redist_table_t *t = rib_client_redist_table_create(gc->redist, rib_test::kTable, 1, 0, 0, 1);
    ASSERT_NE(t, nullptr);
    rib_dtl_queue_t q5 = {};
    rib_server_dtl_insert_tail(&q5, &t->complete_table.route_markers[5 - 2]);
    rib_mutex_t *gmu = gc->mutex;
    rib_client_release(gc, "test");

    rib_client_t *c = rib_client_create(0);
    rib_client_id_t id = 0;
    ASSERT_EQ(rib_client_create_element(&id, c, 0), 0u);
    rib_client_count_inc(c, 0);
    int fwdref = 0;
    zumet err = 1;
    uint16_t proto = rib_protocol_register_int(rib_test::kTable, "bgp", "2", 20, 0, 0, 0, c, &fwdref, &err);
    ASSERT_NE(proto, RIB_PROTOID_FAILED);
    rib_client_proto_t *cp = rib_client_proto_find(c, rib_test::kTable, proto);
    ASSERT_NE(cp, nullptr);
    rib_client_release(c, "test");
    ASSERT_EQ(rib_db_lookup(rib_test::kTable, &db_, 1, "test"), 0u);
    cp->feedback_cookie_q = 5;
    rib_feedback_cookie_alloc_and_insert(db_, cp, 401);
    rib_client_feedback_cookies_t *k = rib_feedback_cookie_from_marker(db_->changeq[5].tail);
    const uint64_t kid = k->id;
    // Its change still to send: not passed.
    rib_route_head_t pending{};
    pending.version = k->table_version;
    rib_server_dtl_insert_tail(&q5, &pending.link);
    rib_db_release(db_, "test");
    db_ = nullptr;
    // Its timer fired and grew its back-off (this evaluation is that timer's).
    rib_server_redist_feedback_cookie_eval_ugs_timeout(kid);
    rib_server_redist_feedback_cookie_eval_ugs_timeout(kid);
    ASSERT_GT(k->rearm_index, 1u);
    rib_timer_stop_if_running(k->timer);

    // The evaluation is held inside the group walk, at the group client.
    rib_pthread_mutex_lock(gmu, "test");
    std::atomic<long> tid{0};
    std::atomic<bool> done{false};
    std::thread eval([&] {
        tid = syscall(SYS_gettid);
        rib_server_redist_feedback_cookie_eval_ugs_timeout(kid);
        done = true;
    });
    auto waiting = [&] {
        if (!tid.load())
            return false;
        std::ifstream f("/proc/self/task/" + std::to_string(tid.load()) + "/stat");
        std::string st;
        std::getline(f, st);
        const size_t close = st.rfind(')');
        return close != std::string::npos && close + 2 < st.size() && st[close + 2] == 'S';
    };
    EXPECT_TRUE(tessa_test::wait_for(waiting));
    // The evaluation's own re-arm is read from its debug line: the timer it
    // starts fires after 1 ms on the timer thread and re-arms again, so the
    // timer's state after the join may already be a later evaluation's.
    const bool debug_was = rib_debug_on(RIB_DEBUG_FIB_FEEDBACK);
    g_rearm_lines.clear();
    rib_debug_sink_set(capture_rearm);
    rib_debug_set(RIB_DEBUG_FIB_FEEDBACK, true);
    rib_fundle_process_acked(nullptr);
    rib_pthread_mutex_unlock(gmu, "test");
    eval.join();
    rib_debug_set(RIB_DEBUG_FIB_FEEDBACK, debug_was);
    rib_debug_sink_set(nullptr);
    EXPECT_TRUE(done.load());
    char id_text[32];
    snprintf(id_text, sizeof id_text, "cookie 0x%lx ", (unsigned long)kid);
    std::string first;
    {
        std::lock_guard<std::mutex> g(g_rearm_mu);
        for (const std::string &l : g_rearm_lines)
            if (l.find(id_text) != std::string::npos &&
                l.find("from rib_server_redist_feedback_cookie_eval_ugs_timeout") != std::string::npos) {
                first = l;
                break;
            }
    }
    EXPECT_NE(first.find("for 1 ms"), std::string::npos)
        << "the reason that came during the evaluation was lost: " << first;

    rib_server_dtl_remove_middle(&q5, &pending.link);
    rib_server_redist_feedback_cookie_eval_ugs_timeout(kid);
    auto saved = rib_db_hooks.redist_cproto_close_cookies;
    rib_db_hooks.redist_cproto_close_cookies = rib_client_proto_close_feedback_cookie_cleanup_locked;
    ASSERT_EQ(rib_client_lookup(id, 1, &c, "test"), 0u);
    EXPECT_EQ(rib_protocol_unregister_int(rib_test::kTable, proto, c, &err), 1);
    rib_client_release(c, "test");
    rib_db_hooks.redist_cproto_close_cookies = saved;
    rib_server_dtl_remove_middle(&q5, &t->complete_table.route_markers[5 - 2]);
    ASSERT_EQ(rib_client_lookup(gid, 1, &gc, "test"), 0u);
    rib_client_redist_remove_table(gc->redist, t);
    if (!had_redist)
        rib_client_redist_free(&gc->redist);
    rib_client_release(gc, "test");
    if (own_ugs)
        rib_ug_collection_destroy();
    ASSERT_EQ(rib_db_lookup(rib_test::kTable, &db_, 1, "test"), 0u);
}

namespace {
std::atomic<uint64_t> g_hold_id{0};
std::atomic<bool> g_held{false}, g_release{false};
void hold_chosen(uint64_t id)
{
    if (id != g_hold_id.load())
        return;
    g_held = true;
    while (!g_release.load())
        usleep(1000);
}
// Whether the thread sleeps (state S in its stat line).
bool sleeping(long tid)
{
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string st;
    std::getline(f, st);
    const size_t close = st.rfind(')');
    return close != std::string::npos && close + 2 < st.size() && st[close + 2] == 'S';
}
}  // namespace

// Two evaluations of one protocol's cookies at once: the first (an earlier
// cookie's timer) chose its cookies before a later cookie came; the second
// (the later cookie's timer) finds the earlier not passed and re-arms its
// timer only, which the first then stops as it answers it. Run one after
// the other, the later cookie is answered or keeps a timer.
TEST_F(RibFeedbackCookieDb, TwoEvaluationsAtOnceLeaveNoCookieWithoutATimer)
{
    rib_db_release(db_, "test");
    db_ = nullptr;
    const bool own_ugs = rib_ug_collection_init() == 0;
    rib_server_ug_t *ug = nullptr;
    ASSERT_EQ(rib_ug_create_element(79, 0, 0, 1, &ug), 0u);
    rib_ug_collection_unlock_write();
    const rib_client_id_t gid = ug->client_id;
    rib_client_t *gc = nullptr;
    ASSERT_EQ(rib_client_lookup(gid, 1, &gc, "test"), 0u);
    const bool had_redist = gc->redist != nullptr;
    if (!had_redist)
        gc->redist = rib_client_redist_alloc(gc, 0);
    rib_client_redist_table_t *t = rib_client_redist_table_create(gc->redist, rib_test::kTable, 1, 0, 0, 1);
    ASSERT_NE(t, nullptr);
    rib_dtl_queue_t q5 = {};
    rib_server_dtl_insert_tail(&q5, &t->complete_table.route_markers[5 - 2]);
    rib_client_release(gc, "test");

    rib_client_t *c = rib_client_create(0);
    rib_client_id_t id = 0;
    ASSERT_EQ(rib_client_create_element(&id, c, 0), 0u);
    rib_client_count_inc(c, 0);
    int fwdref = 0;
    zumet err = 1;
    uint16_t proto = rib_protocol_register_int(rib_test::kTable, "bgp", "3", 20, 0, 0, 0, c, &fwdref, &err);
    ASSERT_NE(proto, RIB_PROTOID_FAILED);
    rib_client_proto_t *cp = rib_client_proto_find(c, rib_test::kTable, proto);
    ASSERT_NE(cp, nullptr);
    rib_client_release(c, "test");
    ASSERT_EQ(rib_db_lookup(rib_test::kTable, &db_, 1, "test"), 0u);
    cp->feedback_cookie_q = 5;
    rib_feedback_cookie_alloc_and_insert(db_, cp, 501);
    rib_client_feedback_cookies_t *first = rib_feedback_cookie_from_marker(db_->changeq[5].tail);
    // Its change still to send: not passed.
    rib_route_head_t pending{};
    pending.version = first->table_version;
    rib_server_dtl_insert_tail(&q5, &pending.link);
    rib_db_release(db_, "test");
    db_ = nullptr;

    // The first cookie's timer fired: its evaluation chose its cookies.
    rib_timer_stop_if_running(first->timer);
    g_hold_id = first->id;
    g_held = false;
    g_release = false;
    rib_feedback_cookie_eval_chosen_hook = hold_chosen;
    std::thread one([&, fid = first->id] { rib_server_redist_feedback_cookie_eval_ugs_timeout(fid); });
    ASSERT_TRUE(tessa_test::wait_for([] { return g_held.load(); }));
    // A later cookie comes, and its timer fires: a second evaluation.
    ASSERT_EQ(rib_db_lookup(rib_test::kTable, &db_, 1, "test"), 0u);
    cp->feedback_cookie_q = 5;
    rib_feedback_cookie_alloc_and_insert(db_, cp, 502);
    rib_client_feedback_cookies_t *later = rib_feedback_cookie_from_marker(db_->changeq[5].tail);
    rib_db_release(db_, "test");
    db_ = nullptr;
    rib_timer_stop_if_running(later->timer);
    std::atomic<long> tid{0};
    std::atomic<bool> two_done{false};
    std::thread two([&, lid = later->id] {
        tid = syscall(SYS_gettid);
        rib_server_redist_feedback_cookie_eval_ugs_timeout(lid);
        two_done = true;
    });
    // Done, or waiting for the first to end.
    EXPECT_TRUE(tessa_test::wait_for([&] { return two_done.load() || (tid.load() && sleeping(tid.load())); }));
    // The first cookie's change goes; the first evaluation goes on.
    rib_server_dtl_remove_middle(&q5, &pending.link);
    g_release = true;
    one.join();
    two.join();
    rib_feedback_cookie_eval_chosen_hook = nullptr;
    EXPECT_EQ(first->queue_type, (uint32_t)RIB_FC_QUEUE_CLIENT_NOTIFY);
    EXPECT_TRUE(later->queue_type == RIB_FC_QUEUE_CLIENT_NOTIFY || rib_timer_running(later->timer))
        << "the later cookie waits with no timer: never answered";

    auto saved = rib_db_hooks.redist_cproto_close_cookies;
    rib_db_hooks.redist_cproto_close_cookies = rib_client_proto_close_feedback_cookie_cleanup_locked;
    ASSERT_EQ(rib_client_lookup(id, 1, &c, "test"), 0u);
    EXPECT_EQ(rib_protocol_unregister_int(rib_test::kTable, proto, c, &err), 1);
    rib_client_release(c, "test");
    rib_db_hooks.redist_cproto_close_cookies = saved;
    rib_server_dtl_remove_middle(&q5, &t->complete_table.route_markers[5 - 2]);
    ASSERT_EQ(rib_client_lookup(gid, 1, &gc, "test"), 0u);
    rib_client_redist_remove_table(gc->redist, t);
    if (!had_redist)
        rib_client_redist_free(&gc->redist);
    rib_client_release(gc, "test");
    if (own_ugs)
        rib_ug_collection_destroy();
    ASSERT_EQ(rib_db_lookup(rib_test::kTable, &db_, 1, "test"), 0u);
}
