/*
 * Runs each job on a parked thread if one waits, else on a new detached one. A thread that
 * finished its job lists a pointer to its own stack record in a process-wide pool, and the
 * constructor takes the latest such record out and fills in the job under the pool's lock. The
 * thread outlives its job, so join waits on the job's own flag and not on the thread.
 */
#include "kit/utils/spare_threads.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tessal {

struct SpareThread::Job {
    std::function<void()> fn;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;  // guarded by mu
};

namespace {

// A waiting thread; its slot gets the next job.
struct Waiting {
    std::condition_variable cv;
    std::shared_ptr<SpareThread::Job> job;  // guarded by the pool's mu
};

struct Pool {
    std::mutex mu;
    std::vector<Waiting *> waiting;  // guarded by mu; the last waited least
};

Pool &pool()
{
    static Pool *p = new Pool;  // threads may still wait on it at exit
    return *p;
}

void runJob(const std::shared_ptr<SpareThread::Job> &job)
{
    {
        // Moved to a local so that whatever fn captured is destroyed before done is set; a joiner
        // may free what the captures refer to as soon as it wakes.
        std::function<void()> fn = std::move(job->fn);
        fn();
    }
    std::lock_guard<std::mutex> g(job->mu);
    job->done = true;
    job->cv.notify_all();
}

void serve(std::shared_ptr<SpareThread::Job> job)
{
    Pool &p = pool();
    Waiting me;
    while (job) {
        runJob(job);
        job.reset();
        std::unique_lock<std::mutex> lk(p.mu);
        if (p.waiting.size() >= kSpareMax)
            break;
        p.waiting.push_back(&me);
        me.cv.wait_for(lk, kSpareWait, [&] { return me.job != nullptr; });
        if (me.job) {
            job = std::move(me.job);
        } else {
            // Timed out with no job, so the record is still listed. It must go before this stack
            // frame does, or a constructor would write into a dead record.
            for (auto it = p.waiting.begin(); it != p.waiting.end(); ++it)
                if (*it == &me) {
                    p.waiting.erase(it);
                    break;
                }
        }
    }
}

}  // namespace

SpareThread::SpareThread(std::function<void()> fn) : job_(std::make_shared<Job>())
{
    job_->fn = std::move(fn);
    Pool &p = pool();
    {
        std::lock_guard<std::mutex> g(p.mu);
        if (!p.waiting.empty()) {
            Waiting *w = p.waiting.back();
            p.waiting.pop_back();
            w->job = job_;
            // Notified under the pool's lock: w lives on the other thread's stack, and that thread
            // cannot leave its wait and destroy it until the lock is released.
            w->cv.notify_one();
            return;
        }
    }
    std::thread(serve, job_).detach();
}

SpareThread &SpareThread::operator=(SpareThread &&o) noexcept
{
    if (this != &o) {
        if (joinable())
            join();
        job_ = std::move(o.job_);
    }
    return *this;
}

SpareThread::~SpareThread()
{
    if (joinable())
        join();
}

void SpareThread::join()
{
    if (!job_)
        return;
    {
        std::unique_lock<std::mutex> lk(job_->mu);
        job_->cv.wait(lk, [&] { return job_->done; });
    }
    job_.reset();
}

size_t spareThreadsWaiting()
{
    Pool &p = pool();
    std::lock_guard<std::mutex> g(p.mu);
    return p.waiting.size();
}

}  // namespace tessal
