// Worker pools and event queues.
#include "event_impl.h"

#include <cerrno>
#include <vector>

#include "osag_thread.h"

using namespace evm_impl;

// event_pool_start() runs the workers and waits for them, while event_pool_stop() is called from
// another thread or a handler. The two meet through stop and the manager's wake semaphore.
struct event_pool {
    event_mgr *evm = nullptr;
    event_pool_attr_t attr = {};
    std::atomic<bool> stop{false};
    std::mutex mu;  // guards threads and running
    std::vector<pthread_t> threads;
    bool running = false;
};

// A bounded list tied to an async code: each accepted item also sends that code, whose handler is
// expected to dequeue.
struct event_queue {
    event_mgr *evm = nullptr;
    int code = 0;
    unsigned size = 0;
    std::mutex mu;  // guards items
    std::deque<void *> items;
};

struct event_boolean {
    event_mgr *evm = nullptr;
    int code = -1;
    event_handler_t handler = nullptr;
    void *arg = nullptr;
    std::atomic<bool> value{false};
};

namespace {

int on_boolean(event_context_t *ctx, void *p)
{
    auto *b = static_cast<event_boolean *>(p);
    return b->handler(ctx, b->arg);
}

// Errors other than ESHUTDOWN, such as EINTR from a signal, only lead to another round.
void *pool_main(void *p)
{
    auto *pool = static_cast<event_pool *>(p);
    tl_pool_stop = &pool->stop;
    event_context_t ctx = {};
    ctx.evm = pool->evm;
    while (!pool->stop.load()) {
        if (event_block(&ctx) == 0)
            vesk_event_dispatch(&ctx);
        else if (errno == ESHUTDOWN)
            break;
    }
    // Takes back this thread's unit: stopping a pool of 4 posts 4, and when all have left the
    // semaphore is at 0 and other threads can sleep again. On a stopped manager the units must
    // remain to wake everybody.
    if (pool->stop.load() && !pool->evm->stopped.load())
        wake_consume(pool->evm);
    return nullptr;
}

}  // namespace

extern "C" {

event_pool_t *event_pool_create(event_mgr_t *evm, const event_pool_attr_t *attr, int, unsigned)
{
    if (!evm || !attr) {
        errno = EINVAL;
        return nullptr;
    }
    auto *pool = new (std::nothrow) event_pool;
    if (!pool) {
        errno = ENOMEM;
        return nullptr;
    }
    pool->evm = evm;
    pool->attr = *attr;
    return pool;
}

// Blocks until all workers have ended, so it returns only after event_pool_stop() or a stop of the
// manager. Returns an error number. A maximum of 0 means one thread.
int event_pool_start(event_pool_t *pool)
{
    if (!pool)
        return EINVAL;
    unsigned n = pool->attr.maximum ? pool->attr.maximum : 1;
    {
        std::lock_guard<std::mutex> g(pool->mu);
        if (pool->running)
            return EBUSY;
        pool->running = true;
        for (unsigned i = 0; i < n; i++) {
            pthread_t t;
            int rc = osag_pthread_create(&t, pool->attr.attr, pool_main, pool);
            if (rc != 0) {
                // Only a failure on the very first thread fails the call. If the third of 4 cannot
                // be made, the pool runs with two.
                if (pool->threads.empty()) {
                    pool->running = false;
                    return rc;
                }
                break;  // run with the threads we have
            }
            pool->threads.push_back(t);
        }
    }
    // Only this call joins, so the list is stable without the lock.
    for (pthread_t t : pool->threads)
        pthread_join(t, nullptr);
    std::lock_guard<std::mutex> g(pool->mu);
    pool->threads.clear();
    pool->running = false;
    return 0;
}

void event_pool_stop(event_pool_t *pool)
{
    if (!pool || pool->stop.load())
        return;
    size_t n;
    {
        // Waits for a start in progress to finish creating threads, so that n counts every one of
        // them.
        std::lock_guard<std::mutex> g(pool->mu);
        n = pool->threads.size();
    }
    // Post first so that every leaving thread finds its unit to take.
    if (n)
        wake_post(pool->evm, n);
    pool->stop.store(true);
}

// Joins nothing: event_pool_start() must have returned first, since it and the workers use the
// pool until then.
void event_pool_destroy(event_pool_t *pool)
{
    delete pool;
}

event_queue_t *event_queue_create(event_mgr_t *evm, int code, unsigned size)
{
    if (!evm || code < 0 || size == 0) {
        errno = EINVAL;
        return nullptr;
    }
    auto *q = new (std::nothrow) event_queue;
    if (!q) {
        errno = ENOMEM;
        return nullptr;
    }
    q->evm = evm;
    q->code = code;
    q->size = size;
    return q;
}

int event_queue_enqueue(event_queue_t *q, void *item)
{
    if (!q) {
        errno = EINVAL;
        return -1;
    }
    {
        std::lock_guard<std::mutex> g(q->mu);
        // A full queue refuses the item with EAGAIN, and the caller keeps it.
        if (q->items.size() >= q->size) {
            errno = EAGAIN;
            return -1;
        }
        q->items.push_back(item);
    }
    if (event_async_send(q->evm, q->code, 0) != 0) {
        // The item stays queued; the next pulse of the code drains it.
        return 0;
    }
    return 0;
}

// An empty queue is no error: it returns 0 with *item null. A queued null pointer therefore looks
// the same as an empty queue.
int event_queue_dequeue(event_queue_t *q, void **item)
{
    if (!q || !item) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard<std::mutex> g(q->mu);
    if (q->items.empty()) {
        *item = nullptr;
        return 0;
    }
    *item = q->items.front();
    q->items.pop_front();
    return 0;
}

void event_queue_destroy(event_queue_t *q)
{
    delete q;
}

event_boolean_t *event_boolean_create(event_mgr_t *evm, event_handler_t handler, void *arg)
{
    if (!evm || !handler) {
        errno = EINVAL;
        return nullptr;
    }
    auto *b = new (std::nothrow) event_boolean;
    if (!b) {
        errno = ENOMEM;
        return nullptr;
    }
    b->evm = evm;
    b->handler = handler;
    b->arg = arg;
    // The boolean itself is the handler argument, so on_boolean() can find the caller's handler
    // and arg; both are set before this because an event may arrive right after.
    b->code = event_async_attach(evm, EVENT_ASYNC_ANY, on_boolean, b);
    if (b->code < 0) {
        int e = errno;
        delete b;
        errno = e;
        return nullptr;
    }
    return b;
}

int event_boolean_set(event_boolean_t *b, int value)
{
    if (!b)
        return EINVAL;
    // Only a change from false to true sends an event. Setting 1, 1, 0, 1 sends two: the second 1
    // changes nothing, and the handler's run does not reset the value.
    bool was = b->value.exchange(value != 0);
    if (value && !was && event_async_send(b->evm, b->code, 0) != 0) {
        // Back to false, so that the next set to true tries the send again.
        b->value.store(false);
        return errno;
    }
    return 0;
}

int event_boolean_get(event_boolean_t *b)
{
    return b && b->value.load() ? 1 : 0;
}

void event_boolean_destroy(event_boolean_t *b)
{
    if (!b)
        return;
    // Detached first, so that new events of the code no longer find the object.
    event_async_detach(b->evm, b->code);
    delete b;
}

}  // extern "C"
