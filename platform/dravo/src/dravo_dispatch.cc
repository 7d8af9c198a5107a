// Callback dispatch of the client library: a thread per event manager
// named at registration, or the manager's own threads once the event
// library is there. A callback never runs with a client lock held.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#ifdef DRAVO_HAVE_EVENT
#include "event_mgr.h"
#endif
#include "dravo_client.h"

namespace {

// Set by a provider's callback that answered a page with more after it:
// the reader asks for the next page as soon as it has this one.
thread_local bool t_page_answered = false;
// How long a callback thread that answered such a page looks for the next
// job before it sleeps: the page's way to the reader and the next request's
// way back, so that the request does not wait for this thread's wake-up.
constexpr auto kNextPageLook = std::chrono::microseconds(250);

// Called with g holding the queue's lock after a job ran: true when a job
// is queued, looked for a while if the job answered a page.
template <class Q> bool job_queued(std::unique_lock<std::mutex> &g, const Q &q)
{
    if (!q.empty() || !t_page_answered)
        return !q.empty();
    t_page_answered = false;
    const auto until = std::chrono::steady_clock::now() + kNextPageLook;
    while (q.empty() && std::chrono::steady_clock::now() < until) {
        g.unlock();
        sched_yield();
        g.lock();
    }
    return !q.empty();
}

class Dispatcher {
public:
    void post(std::function<void()> fn)
    {
        std::lock_guard<std::mutex> g(mu_);
        q_.push_back(std::move(fn));
        if (!started_) {
            started_ = true;
            std::thread([this] { loop(); }).detach();
        }
        cv_.notify_all();
    }
    bool drain(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> g(mu_);
        return idle_cv_.wait_for(g, limit, [this] { return q_.empty() && !busy_; });
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> g(mu_);
        for (;;) {
            cv_.wait(g, [this] { return !q_.empty(); });
            auto fn = std::move(q_.front());
            q_.pop_front();
            busy_ = true;
            g.unlock();
            fn();
            g.lock();
            const bool next = job_queued(g, q_);
            busy_ = false;
            if (!next)
                idle_cv_.notify_all();
        }
    }
    std::mutex mu_;
    std::condition_variable cv_, idle_cv_;
    std::deque<std::function<void()>> q_;
    bool started_ = false;
    bool busy_ = false;
};

#ifdef DRAVO_HAVE_EVENT
// Callbacks for a caller's event manager run on that manager's threads: a
// pulse wakes it and its handler drains this queue, one job at a time.
class EvmQueue {
public:
    explicit EvmQueue(event_mgr_t *evm) : evm_(evm) {}
    bool attach()
    {
        code_ = event_async_attach(evm_, EVENT_ASYNC_ANY, &EvmQueue::on_pulse, this);
        return code_ >= 0;
    }
    void post(std::function<void()> fn)
    {
        {
            std::lock_guard<std::mutex> g(mu_);
            q_.push_back(std::move(fn));
        }
        event_async_send(evm_, code_, 0);
    }
    bool drain(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> g(mu_);
        return idle_.wait_for(g, limit, [this] { return q_.empty() && !running_; });
    }

private:
    static int on_pulse(event_context_t *, void *arg)
    {
        auto *self = static_cast<EvmQueue *>(arg);
        std::unique_lock<std::mutex> g(self->mu_);
        // Another thread of the manager is draining: it takes this job too.
        if (self->running_)
            return 0;
        self->running_ = true;
        while (!self->q_.empty()) {
            auto fn = std::move(self->q_.front());
            self->q_.pop_front();
            g.unlock();
            fn();
            g.lock();
            (void)job_queued(g, self->q_);
        }
        self->running_ = false;
        self->idle_.notify_all();
        return 0;
    }
    event_mgr_t *evm_;
    int code_ = -1;
    std::mutex mu_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> q_;
    bool running_ = false;
};
#endif

std::mutex g_disp_mu;
// One dispatcher per event manager; they live for the life of the process.
std::map<void *, Dispatcher *> *g_disp = new std::map<void *, Dispatcher *>();
#ifdef DRAVO_HAVE_EVENT
// A queue with the channel of the manager it was attached to: a manager
// made where a destroyed one lay has another channel, and its own queue.
struct EvmSlot {
    int chan = -1;
    EvmQueue *q = nullptr;
};
std::map<void *, EvmSlot> *g_evmq = new std::map<void *, EvmSlot>();
// Replaced queues are kept, not freed: a thread that took one under
// g_disp_mu may still be posting to it.
std::vector<EvmQueue *> *g_evmq_retired = new std::vector<EvmQueue *>();

// The live queue of evm, or null. Called with g_disp_mu held.
EvmQueue *evmq_locked(void *evm, bool make)
{
    const int chan = event_manager_chan(static_cast<event_mgr_t *>(evm));
    auto it = g_evmq->find(evm);
    if (it != g_evmq->end() && it->second.chan != chan) {
        // Its manager is gone: no pulse of it runs any more, and its
        // pulse code means nothing (or another handler) to this one.
        g_evmq_retired->push_back(it->second.q);
        g_evmq->erase(it);
        it = g_evmq->end();
    }
    if (it != g_evmq->end())
        return it->second.q;
    if (!make)
        return nullptr;
    auto *nq = new EvmQueue(static_cast<event_mgr_t *>(evm));
    if (!nq->attach()) {
        delete nq;
        return nullptr;
    }
    (*g_evmq)[evm] = EvmSlot{chan, nq};
    return nq;
}
#endif

Dispatcher *dispatcher_for(void *evm)
{
    std::lock_guard<std::mutex> g(g_disp_mu);
    auto &d = (*g_disp)[evm];
    if (!d)
        d = new Dispatcher();
    return d;
}

}  // namespace

namespace dravo_internal {

void note_page_answered(bool more)
{
    t_page_answered = more;
}

// The one place where callbacks are handed over: onto the caller's event
// manager when one was given, else onto the library's own thread.
void dispatch(void *evm, std::function<void()> fn)
{
#ifdef DRAVO_HAVE_EVENT
    if (evm) {
        EvmQueue *q;
        {
            std::lock_guard<std::mutex> g(g_disp_mu);
            q = evmq_locked(evm, true);
        }
        if (q) {
            q->post(std::move(fn));
            return;
        }
    }
#endif
    dispatcher_for(evm)->post(std::move(fn));
}

bool drain(void *evm, std::chrono::milliseconds limit)
{
#ifdef DRAVO_HAVE_EVENT
    if (evm) {
        EvmQueue *q;
        {
            std::lock_guard<std::mutex> g(g_disp_mu);
            q = evmq_locked(evm, false);
        }
        if (q)
            return q->drain(limit);
    }
#endif
    return dispatcher_for(evm)->drain(limit);
}

}  // namespace dravo_internal
