// Looking for an answer before sleeping. On a busy host, waking a sleeping
// thread costs tens of microseconds of scheduling delay, often more than the
// answer takes to come; a thread that expects an answer shortly looks for
// it for a bounded time, giving the processor away between looks, and only
// then sleeps. A budget caps how many threads look at once, so many waiting
// requests never keep processors busy.
#pragma once

#include <atomic>
#include <chrono>

#include <sched.h>

namespace tessal {

class SpinBudget {
public:
    explicit SpinBudget(int slots) : slots_(slots) {}
    SpinBudget(const SpinBudget &) = delete;
    SpinBudget &operator=(const SpinBudget &) = delete;

    // Looks with ready() until it returns true or `until` passes; false
    // without looking when the budget is taken.
    template <class Ready>
    bool look(std::chrono::steady_clock::time_point until, Ready ready)
    {
        if (n_.fetch_add(1, std::memory_order_acq_rel) >= slots_) {
            n_.fetch_sub(1, std::memory_order_acq_rel);
            return false;
        }
        bool got = false;
        while (!(got = ready()) && std::chrono::steady_clock::now() < until)
            sched_yield();
        n_.fetch_sub(1, std::memory_order_acq_rel);
        return got;
    }

private:
    const int slots_;
    std::atomic<int> n_{0};
};

}  // namespace tessal
