// Threads kept for reuse by the calls that start threads of their own for
// their lifetime (a P4Runtime stream's tasks, a gRIBI stream's sender, a
// tunnel registration's and a dial-out connection's threads):
// starting and ending a thread costs more than the work of a short call.
// A job takes a waiting spare thread when there is one, else a new thread;
// once its job returned, a thread waits kSpareWait for another before it
// ends, and at most kSpareMax threads wait at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tessal {

constexpr auto kSpareWait = std::chrono::seconds(10);
constexpr size_t kSpareMax = 8;

class SpareThread {
public:
    SpareThread() = default;
    // Runs fn on a thread; throws std::system_error, as std::thread does,
    // when no thread can be had.
    explicit SpareThread(std::function<void()> fn);
    SpareThread(SpareThread &&) noexcept = default;
    SpareThread &operator=(SpareThread &&) noexcept;
    // Waits for a job neither joined nor detached, rather than leave it
    // running on what its caller is about to free.
    ~SpareThread();

    bool joinable() const { return job_ != nullptr; }
    // Returns once fn returned and what it held was freed.
    void join();
    // The job runs on; nobody waits for it.
    void detach() { job_.reset(); }

    struct Job;

private:
    std::shared_ptr<Job> job_;
};

// Spare threads waiting for a job now.
size_t spareThreadsWaiting();

}  // namespace tessal
