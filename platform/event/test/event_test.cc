// Event managers in one process: codes, queues, descriptors, signals,
// pools, notifications and service publication.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <vector>
#include <string.h>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "event_conn.h"
#include "event_mgr.h"
#include "osag_thread.h"
#include "qsm.h"
#include "tessa_test.h"

namespace {

// Drives event managers inside one process and checks what their handlers observe. Loop runs a
// manager's block-and-dispatch cycle on a thread of its own, while the test sends events and polls
// with wait_for until the handlers have recorded the expected result. That result travels through
// the void pointer given at attach, under a mutex or in atomics, since handlers run on the loop
// thread or on pool threads. Ending a Loop stops the manager and joins its thread, and this has to
// come before the manager is destroyed.
struct Loop {
    event_mgr_t *evm;
    std::thread th;
    explicit Loop(event_mgr_t *e) : evm(e)
    {
        // The thread starts in the constructor's body, after evm is set, because it reads evm
        // through the captured this at once.
        th = std::thread([this] {
            event_context_t ctx = {};
            ctx.evm = evm;
            // An interrupted wait is retried. Any other failure of event_block ends the thread,
            // and that is what the join in the destructor waits for.
            while (event_block(&ctx) == 0 || errno == EINTR)
                if (ctx.kind != EVENT_KIND_NONE)
                    vesk_event_dispatch(&ctx);
        });
    }
    ~Loop()
    {
        // The stop has to come first: the thread leaves only when event_block fails, so a join
        // before it would never return. Once the join is done, no handler runs on this thread and
        // its state can be read without a lock.
        event_manager_stop(evm);
        th.join();
    }
};

struct Seen {
    std::mutex mu;
    // A multiset keeps equal entries, so an event delivered twice shows up in the count instead of
    // vanishing.
    std::multiset<uint64_t> values;  // code << 32 | value
    size_t count()
    {
        std::lock_guard<std::mutex> g(mu);
        return values.size();
    }
};

int record(event_context_t *ctx, void *arg)
{
    auto *s = static_cast<Seen *>(arg);
    std::lock_guard<std::mutex> g(s->mu);
    // Code 7 with value 2 is stored as 0x0000000700000002. The mask stops a wide value from
    // spilling into the code half, so only the low 32 bits of a value are compared.
    s->values.insert((uint64_t)ctx->code << 32 | (ctx->value & 0xffffffff));
    return 0;
}

TEST(EventTest, AsyncCodesQueuesAndNotifications)
{
    tessa_test::TempRoot root;
    event_mgr_t *evm = event_manager_create("/dev/test/evm", 0, 1, 0);
    ASSERT_NE(evm, nullptr);
    Seen seen;
    // Several users each attach 128 and get codes of their own.
    int a = event_async_attach(evm, EVENT_ASYNC_ANY, record, &seen);
    int b = event_async_attach(evm, EVENT_ASYNC_ANY, record, &seen);
    int c = event_async_attach(evm, 7, record, &seen);
    // EVENT_ASYNC_ANY gives each attach a different code above 128, even for the same handler and
    // argument, while the explicit 7 comes back unchanged.
    EXPECT_GT(a, 128);
    EXPECT_GT(b, 128);
    EXPECT_NE(a, b);
    EXPECT_EQ(c, 7);
    EXPECT_EQ(event_async_attach(nullptr, 128, record, &seen), -1);

    struct sigevent se;
    ASSERT_EQ(event_init_sigevent(evm, b, 0, 0, &se), 0);
    // 55 is the value stored in the sigevent itself: event_sigevent_send delivers it, while
    // event_pulse_send_to delivers the 66 it is given instead. Both arrive under code b.
    event_pulse_ptr_set(&se, (void *)(uintptr_t)55, 0);
    {
        Loop loop(evm);
        EXPECT_EQ(event_async_send(evm, a, 1), 0);
        EXPECT_EQ(event_async_send(evm, c, 2), 0);
        EXPECT_EQ(event_async_send(evm, 999, 3), 0);  // nobody listens: dropped
        EXPECT_EQ(event_sigevent_send(&se), 0);
        EXPECT_EQ(event_pulse_send_to(getpid(), &se, 66), 0);
        // Five sends succeed but four events arrive, as the one for code 999 reaches no handler.
        ASSERT_TRUE(tessa_test::wait_for([&] { return seen.count() == 4; }));
    }
    std::multiset<uint64_t> want = {(uint64_t)a << 32 | 1, (uint64_t)c << 32 | 2, (uint64_t)b << 32 | 55,
                                    (uint64_t)b << 32 | 66};
    // The loop thread has been joined, so values is read without its mutex. Comparing sets leaves
    // the order of arrival open.
    EXPECT_EQ(seen.values, want);
    // A zeroed sigevent that event_init_sigevent has not filled in is refused with EINVAL.
    struct sigevent junk = {};
    EXPECT_EQ(event_sigevent_send(&junk), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(event_pulse_send_to(getpid() + 100000, &se, 1), -1);
    EXPECT_EQ(errno, ESRCH);
    event_manager_destroy(evm);
}

// Pulses to managers that do not read fill their queues; those managers
// are refused (EAGAIN) once full, but a manager that reads still gets every
// pulse sent to it: another's backlog never takes its wake-ups.
TEST(EventTest, PulsesToAReaderPassThoughOthersLeaveTheirsUnread)
{
    tessa_test::TempRoot root;
    constexpr int k_idle = 48;
    std::vector<event_mgr_t *> idle;
    std::vector<struct sigevent> idle_ev(k_idle);
    for (int i = 0; i < k_idle; i++) {
        idle.push_back(event_manager_create(nullptr, 0, 0, 0));
        ASSERT_NE(idle.back(), nullptr);
        // The null argument works only because no Loop runs on an idle manager: record would
        // dereference it.
        int code = event_async_attach(idle.back(), EVENT_ASYNC_ANY, record, nullptr);
        ASSERT_EQ(event_init_sigevent(idle.back(), code, 0, 0, &idle_ev[i]), 0);
    }
    // Each idle manager's queue, filled until it refuses.
    int queued = 0;
    for (int i = 0; i < k_idle; i++) {
        int n = 0;
        // The limit of 1000 ends the loop even if a queue never refuses. n counts the accepted
        // pulses and leaves out the refused one.
        while (n < 1000 && event_pulse_send_to(getpid(), &idle_ev[i], (uint64_t)n) == 0)
            n++;
        EXPECT_EQ(errno, EAGAIN) << "idle manager " << i << " after " << n;
        EXPECT_GT(n, 0);
        queued += n;
    }
    RecordProperty("pulses_left_unread", queued);

    // The reader is created once the idle queues are full, so a limit shared between managers
    // would already be used up when its first pulse is sent.
    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    Seen seen;
    int code = event_async_attach(evm, EVENT_ASYNC_ANY, record, &seen);
    struct sigevent se;
    ASSERT_EQ(event_init_sigevent(evm, code, 0, 0, &se), 0);
    {
        Loop loop(evm);
        for (uint64_t v = 1; v <= 20; v++) {
            // One at a time, each taken before the next: the reader's own
            // queue never fills.
            ASSERT_EQ(event_pulse_send_to(getpid(), &se, v), 0) << "pulse " << v << ": " << strerror(errno);
            // The count must reach v before the next send, so a lost pulse stops the test at the
            // very value that went missing.
            ASSERT_TRUE(tessa_test::wait_for([&] { return seen.count() == v; }));
        }
    }
    event_manager_destroy(evm);
    for (event_mgr_t *e : idle)
        event_manager_destroy(e);
}

std::atomic<int> g_bool_runs;
// The handler needs the boolean's handle, which exists only after event_boolean_create has been
// given that handler. The global bridges this, and it is assigned before any Loop can run the
// handler.
event_boolean_t *g_bool;

TEST(EventTest, BooleanEventRunsOncePerRaise)
{
    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    g_bool = event_boolean_create(evm, [](event_context_t *, void *) {
        g_bool_runs++;
        EXPECT_EQ(event_boolean_get(g_bool), 1);
        // The handler lowers the boolean itself. Without that, the next set to 1 would find it
        // already raised and cause no second run.
        return event_boolean_set(g_bool, 0);
    }, nullptr);
    ASSERT_NE(g_bool, nullptr);
    EXPECT_EQ(event_boolean_get(g_bool), 0);
    g_bool_runs = 0;
    EXPECT_EQ(event_boolean_set(g_bool, 1), 0);
    EXPECT_EQ(event_boolean_set(g_bool, 1), 0);  // already TRUE: nothing more
    {
        Loop loop(evm);
        // Both conditions matter. The run count goes up before the handler clears the boolean, so
        // a test that waited for the count alone could set it again while it is still 1, and that
        // raise would be lost.
        ASSERT_TRUE(tessa_test::wait_for([] { return g_bool_runs.load() == 1 && !event_boolean_get(g_bool); }));
        EXPECT_EQ(event_boolean_set(g_bool, 1), 0);
        ASSERT_TRUE(tessa_test::wait_for([] { return g_bool_runs.load() == 2; }));
    }
    event_boolean_destroy(g_bool);
    event_manager_destroy(evm);
}

std::atomic<int> g_drained;

int drain(event_context_t *, void *arg)
{
    // The argument is the address of the queue pointer and not the queue, because the handler is
    // attached before the queue is created.
    auto *q = *static_cast<event_queue_t **>(arg);
    void *item;
    // Empties the queue on each call, so one event may stand for several enqueued items.
    while (event_queue_dequeue(q, &item) == 0 && item)
        g_drained++;
    return 0;
}

TEST(EventTest, QueueFromOtherThreadsIsBounded)
{
    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    event_queue_t *q = nullptr;
    int code = event_async_attach(evm, 128, drain, &q);
    // The queue is tied to the code the attach returned, not to the 128 passed in. It has to be
    // stored in q before a Loop starts, as drain reads q through its address.
    q = event_queue_create(evm, code, 4);
    ASSERT_NE(q, nullptr);
    static int items[5];
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(event_queue_enqueue(q, &items[i]), 0);
    // Four items fill the queue, so the fifth is refused with EAGAIN. The same item is accepted
    // further down, once the loop has drained the others, which brings the total to 5.
    EXPECT_EQ(event_queue_enqueue(q, &items[4]), -1);
    EXPECT_EQ(errno, EAGAIN);
    g_drained = 0;
    {
        Loop loop(evm);
        ASSERT_TRUE(tessa_test::wait_for([] { return g_drained.load() == 4; }));
        // This enqueue comes from a thread that neither created the queue nor runs the loop. The
        // join covers the enqueue only, so the drain is waited for separately.
        std::thread t([&] { EXPECT_EQ(event_queue_enqueue(q, &items[4]), 0); });
        t.join();
        ASSERT_TRUE(tessa_test::wait_for([] { return g_drained.load() == 5; }));
    }
    event_queue_destroy(q);
    event_manager_destroy(evm);
}

struct FileSeen {
    std::atomic<int> reads{0}, hups{0};
    int fd = -1;
    event_mgr_t *evm = nullptr;
};

int on_file(event_context_t *ctx, void *arg)
{
    auto *f = static_cast<FileSeen *>(arg);
    if (ctx->revents & EVENT_FILE_READ) {
        char b[16];
        ssize_t n = read(ctx->fd, b, sizeof b);
        // A read of zero or less detaches the descriptor from inside its own handler, so this
        // detach must not wait for the running handler to end: it would be waiting for itself.
        if (n > 0)
            f->reads++;
        else
            event_file_attach(f->evm, ctx->fd, EVENT_FILE_DETACH, nullptr, nullptr);
    }
    return 0;
}

int on_hup(event_context_t *ctx, void *arg)
{
    auto *f = static_cast<FileSeen *>(arg);
    EXPECT_TRUE(ctx->revents & EVENT_FILE_DISCONNECT);
    f->hups++;
    return 0;
}

TEST(EventTest, DescriptorsAndSignals)
{
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGUSR1);
    // The signal is blocked before the Loop thread exists, so that thread inherits the mask. Left
    // unblocked, SIGUSR1 would take its default action and end the process.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &s, nullptr), 0);
    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    FileSeen f;
    f.evm = evm;
    int p[2], q[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(pipe2(q, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(event_file_attach(evm, p[0], EVENT_FILE_READ, on_file, &f), 0);
    ASSERT_EQ(event_file_attach(evm, q[0], EVENT_FILE_DISCONNECT, on_hup, &f), 0);
    // event_file_attach returns the error number itself, not -1 with errno: EINVAL for a negative
    // descriptor, ENOENT for detaching one that is not attached.
    EXPECT_EQ(event_file_attach(evm, -1, EVENT_FILE_READ, on_file, &f), EINVAL);
    EXPECT_EQ(event_file_attach(evm, 1000, EVENT_FILE_DETACH, nullptr, nullptr), ENOENT);
    Seen sig;
    ASSERT_EQ(event_signal_attach(evm, SIGUSR1, [](event_context_t *ctx, void *arg) {
        auto *s = static_cast<Seen *>(arg);
        std::lock_guard<std::mutex> g(s->mu);
        // Only the signal number is stored, with no code in the upper half, so it can be compared
        // with SIGUSR1 directly.
        s->values.insert((uint64_t)ctx->signo);
        return 0;
    }, &sig), 0);
    {
        Loop loop(evm);
        ASSERT_EQ(write(p[1], "a", 1), 1);
        ASSERT_TRUE(tessa_test::wait_for([&] { return f.reads.load() == 1; }));
        ASSERT_EQ(write(p[1], "b", 1), 1);  // read attachments stay
        ASSERT_TRUE(tessa_test::wait_for([&] { return f.reads.load() == 2; }));
        close(q[1]);  // hang-up, told once
        ASSERT_TRUE(tessa_test::wait_for([&] { return f.hups.load() == 1; }));
        kill(getpid(), SIGUSR1);
        ASSERT_TRUE(tessa_test::wait_for([&] { return sig.count() == 1; }));
        close(p[1]);  // end of file: the handler detaches
        // No counter changes at the end of file, so a fixed 20 ms gives the handler time to
        // detach, and a repeated hang-up time to spoil the check for exactly one.
        usleep(20000);
    }
    EXPECT_EQ(f.hups.load(), 1);
    EXPECT_EQ(*sig.values.begin(), (uint64_t)SIGUSR1);
    close(p[0]);
    close(q[0]);
    event_manager_destroy(evm);
}

struct PoolSeen {
    std::mutex mu;
    std::condition_variable cv;
    int inside = 0;
    int max_inside = 0;
    // Starts true and is only ever cleared, so a single pool thread with either signal unblocked
    // is enough to fail the test.
    bool rt_blocked = true;
};
// Each thread that runs a handler stores an int under this key. The key's destructor runs as such
// a thread exits, so g_key_freed counts the threads that really ended.
pthread_key_t g_key;
std::atomic<int> g_key_freed;

int on_work(event_context_t *, void *arg)
{
    auto *s = static_cast<PoolSeen *>(arg);
    sigset_t cur;
    // With a null new set, pthread_sigmask changes nothing and only reports the thread's current
    // mask.
    pthread_sigmask(SIG_BLOCK, nullptr, &cur);
    if (!pthread_getspecific(g_key))
        pthread_setspecific(g_key, new int(1));
    std::unique_lock<std::mutex> g(s->mu);
    if (!sigismember(&cur, SIGRTMIN + 6) || !sigismember(&cur, SIGRTMIN + 10))
        s->rt_blocked = false;
    s->inside++;
    // The wait below tests this high-water mark and not inside. The first handler to leave lowers
    // inside to 2, and the others would then find a test on inside false and sit out their five
    // seconds.
    s->max_inside = std::max(s->max_inside, s->inside);
    s->cv.notify_all();
    // Three handlers must run at once before any returns.
    s->cv.wait_for(g, std::chrono::seconds(5), [&] { return s->max_inside >= 3; });
    s->inside--;
    return 0;
}

TEST(EventTest, PoolRunsHandlersInParallelAndEnds)
{
    ASSERT_EQ(pthread_key_create(&g_key, [](void *p) {
                  delete static_cast<int *>(p);
                  g_key_freed++;
              }),
              0);
    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    PoolSeen seen;
    int code = event_async_attach(evm, 128, on_work, &seen);
    event_pool_attr_t pa = {};
    // All three limits are 6, twice the number of handlers that must overlap.
    pa.lo_water = pa.hi_water = pa.maximum = 6;
    pa.increment = 1;
    static_assert(sizeof pa == 184, "pool record size");
    pthread_attr_t ta;
    pthread_attr_init(&ta);
    pthread_attr_setstacksize(&ta, 0x800000);
    // The pool attributes only point at ta, so ta is destroyed after the pool.
    pa.attr = &ta;
    event_pool_t *pool = event_pool_create(evm, &pa, 2, 0x80000);
    // The start call gets its own thread, which leaves this one free to send events and to call
    // stop. The join then depends on the start having returned.
    std::thread runner([&] { EXPECT_EQ(event_pool_start(pool), 0); });
    for (int i = 0; i < 3; i++)
        event_async_send(evm, code, (uint64_t)i);
    // Waiting for inside to fall back to 0 as well makes sure that the handlers have left before
    // the pool is stopped. The fields are plain integers, hence the lock.
    ASSERT_TRUE(tessa_test::wait_for([&] {
        std::lock_guard<std::mutex> g(seen.mu);
        return seen.max_inside >= 3 && seen.inside == 0;
    }));
    event_pool_stop(pool);
    runner.join();  // every pool thread ended: keys' destructors ran
    // Three handlers inside at once means three different threads, each with an int of its own to
    // free.
    EXPECT_GE(g_key_freed.load(), 3);
    EXPECT_TRUE(seen.rt_blocked);
    // The manager itself is still usable after its pool ended.
    Seen after;
    int c2 = event_async_attach(evm, 128, record, &after);
    {
        Loop loop(evm);
        event_async_send(evm, c2, 9);
        ASSERT_TRUE(tessa_test::wait_for([&] { return after.count() == 1; }));
    }
    event_pool_destroy(pool);
    pthread_attr_destroy(&ta);
    event_manager_destroy(evm);
    // pthread_key_delete runs no destructors, so the key may go only after the pool threads have
    // ended and freed their ints.
    pthread_key_delete(g_key);
}

TEST(EventTest, ServicePublication)
{
    tessa_test::TempRoot root;
    int chan = -1;
    uint8_t attr[56] = {};
    attr[16] = 2;
    event_mgr_t *evm = event_manager_create_xversion(0x10, "/dev/test/svc_private_9", 55, attr, &chan);
    ASSERT_NE(evm, nullptr);
    EXPECT_EQ(event_manager_chan(evm), chan);
    EXPECT_STREQ(event_manager_name(evm), "/dev/test/svc_private_9");
    EXPECT_EQ(qsm_add_service(chan, "/dev/test/svc_private_9", "/dev/test/svc", 0x0FFFFFFF), 0);
    char link[4096] = {};
    // readlink does not terminate what it writes, so the buffer starts zeroed and its last byte is
    // held back.
    ASSERT_GT(readlink(root.host("/dev/test/svc").c_str(), link, sizeof link - 1), 0);
    EXPECT_EQ(std::string(link), root.host("/dev/test/svc_private_9"));
    // Each of these refusals changes one argument of the call that succeeded: the private name,
    // the channel, then the last argument twice. The error is the return value, not errno.
    EXPECT_EQ(qsm_add_service(chan, "/dev/test/other", "/dev/test/svc", 0x0FFFFFFF), EINVAL);
    EXPECT_EQ(qsm_add_service(chan + 1000, "/dev/test/svc_private_9", "/dev/test/svc", 1), EINVAL);
    EXPECT_EQ(qsm_add_service(chan, "/dev/test/svc_private_9", "/dev/test/svc", 0), EINVAL);
    EXPECT_EQ(qsm_add_service(chan, "/dev/test/svc_private_9", "/dev/test/svc", 1), EINVAL);  // no such scope
    // A delete that names a different target gets ENOENT and leaves the link in place for the
    // matching delete that follows.
    EXPECT_EQ(qsm_delete_service(chan, "/dev/test/other", "/dev/test/svc", 0x0FFFFFFF), ENOENT);
    EXPECT_EQ(qsm_delete_service(chan, "/dev/test/svc_private_9", "/dev/test/svc", 0x0FFFFFFF), 0);
    EXPECT_FALSE(tessa_test::file_exists(root.host("/dev/test/svc")));
    // The attributes can be replaced on a manager with a channel only.
    uint8_t next[56] = {}, got[56] = {};
    // The new attributes differ from the first set at bytes 8 and 16, so the comparison cannot
    // pass on the old ones.
    next[8] = 1;
    EXPECT_EQ(event_manager_chan_update(evm, next), 0);
    ASSERT_EQ(event_manager_chan_attr(evm, got), 0);
    EXPECT_EQ(memcmp(got, next, sizeof got), 0);
    event_mgr_t *bare = event_manager_create(nullptr, 0, 0, 0);
    // Cleared first, so that the ENOENT checked next must come from this call.
    errno = 0;
    EXPECT_EQ(event_manager_chan_update(bare, next), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(event_manager_chan_update(nullptr, next), -1);
    EXPECT_EQ(errno, EINVAL);
    event_manager_destroy(bare);
    event_manager_destroy(evm);
}

struct ConnSeen {
    int fd = -1;
    // Zero means that nothing has been reported yet, which is what the wait below tests.
    std::atomic<unsigned> event{0};
};

// A connection lost to a reset reports the error bit to those who ask for
// it; a clean close, or a mask without it, gives the plain down event.
TEST(EventTest, ConnectionDownReportsAnErrorApart)
{
    struct Case {
        bool reset;
        unsigned mask;
        unsigned want;
    } cases[] = {
        {false, 0x6000, EVENT_CONN_DOWN},
        {true, 0x6000, EVENT_CONN_DOWN | EVENT_CONN_ERROR},
        {true, 0x3000, EVENT_CONN_DOWN},
    };
    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    // Held by pointer so that it can be ended by reset before the manager is destroyed. One loop
    // serves all the cases.
    auto loop = std::make_unique<Loop>(evm);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reset ? "reset" : "close");
        int sp[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
        ConnSeen seen;
        seen.fd = sp[0];
        event_conn_t *ec = nullptr;
        ASSERT_EQ(event_conn_create(&ec, evm, [](void *a) { return static_cast<ConnSeen *>(a)->fd; }, &seen, 2), 0u);
        // The mask and callback are set before the open, so they are in place when the connection
        // is lost.
        ASSERT_EQ(event_conn_notify(ec, c.mask,
                                    [](event_conn_t *, unsigned ev, void *a) {
                                        static_cast<ConnSeen *>(a)->event = ev;
                                    }),
                  0u);
        ASSERT_EQ(event_conn_open(ec), 0u);
        if (c.reset) {  // unread bytes at the closing end reset the peer
            // The byte lands in the receive buffer of sp[1]. That end is closed next with data
            // unread, so sp[0], the watched end, sees the reset.
            ASSERT_EQ(write(sp[0], "x", 1), 1);
        }
        close(sp[1]);
        EXPECT_TRUE(tessa_test::wait_for([&] { return seen.event.load() != 0; }));
        EXPECT_EQ(seen.event.load(), c.want);
        // Destroyed before sp[0] is closed and seen goes out of scope, as the connection's
        // callbacks use both.
        EXPECT_EQ(event_conn_destroy(ec), 0u);
        close(sp[0]);
    }
    loop.reset();
    event_manager_destroy(evm);
}

}  // namespace

// After a detach the caller closes the descriptor and frees the handler's
// state, so a handler already running elsewhere must have ended.
TEST(EventTest, DetachWaitsForARunningHandler)
{
    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    ASSERT_NE(evm, nullptr);
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
    struct State {
        std::atomic<bool> in{false}, release{false}, detached{false}, detached_at_exit{false};
    } st;
    auto handler = [](event_context_t *, void *arg) -> int {
        auto *s = static_cast<State *>(arg);
        s->in = true;
        tessa_test::wait_for([&] { return s->release.load(); });
        // Read as the handler's last step: true here means the detach returned while the handler
        // was still running.
        s->detached_at_exit = s->detached.load();
        return 0;
    };
    ASSERT_EQ(event_file_attach(evm, p[0], EVENT_FILE_READ, handler, &st), 0);
    {
        Loop loop(evm);
        ASSERT_EQ(write(p[1], "x", 1), 1);
        ASSERT_TRUE(tessa_test::wait_for([&] { return st.in.load(); }));
        // The detach is expected to block until the handler ends, so it needs a thread of its own.
        // Called from here, it would keep release from being set.
        std::thread detacher([&] {
            EXPECT_EQ(event_file_attach(evm, p[0], EVENT_FILE_DETACH, nullptr, nullptr), 0);
            st.detached = true;
        });
        usleep(100000);  // the detach's chance to return early
        st.release = true;
        detacher.join();
        EXPECT_FALSE(st.detached_at_exit.load()) << "detach returned while the handler ran";
    }
    close(p[0]);
    close(p[1]);
    event_manager_destroy(evm);
}
