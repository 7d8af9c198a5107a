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

// Whether looking pays for one kind of wait. A look that ran out without
// its answer makes the next few waits of that kind sleep at once, since
// their answers are likely as slow (a commit that waits for the disk);
// then one looks again, so a kind whose answers speed up looks again.
// Shared by threads without a lock: a race only moves one skip.
class LookMemo {
public:
    static constexpr int kSkip = 8;
    // Whether this wait should look; counts a skipped one.
    bool worth()
    {
        int s = skip_.load(std::memory_order_relaxed);
        if (s <= 0)
            return true;
        skip_.store(s - 1, std::memory_order_relaxed);
        return false;
    }
    void note(bool found) { skip_.store(found ? 0 : kSkip, std::memory_order_relaxed); }

    // How long answers of this kind took of late (0 until one came): a
    // wait that expects a late answer sleeps until shortly before that
    // and only then looks.
    std::chrono::microseconds usual() const { return std::chrono::microseconds(usual_us_.load(std::memory_order_relaxed)); }
    void note_delay(std::chrono::steady_clock::duration d)
    {
        int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
        int64_t old = usual_us_.load(std::memory_order_relaxed);
        usual_us_.store(old == 0 ? us : (7 * old + us) / 8, std::memory_order_relaxed);
    }

private:
    std::atomic<int> skip_{0};
    std::atomic<int64_t> usual_us_{0};
};

class SpinBudget {
public:
    explicit SpinBudget(int slots) : slots_(slots) {}
    SpinBudget(const SpinBudget &) = delete;
    SpinBudget &operator=(const SpinBudget &) = delete;

    // Looks with ready() until it returns true or `until` passes; false
    // without looking when the budget is taken.
    // With a memo, a wait whose kind lately looked in vain does not look,
    // and the outcome of a look is noted in it.
    template <class Ready>
    bool look(std::chrono::steady_clock::time_point until, Ready ready, LookMemo *memo = nullptr)
    {
        if (memo && !memo->worth())
            return false;
        if (n_.fetch_add(1, std::memory_order_acq_rel) >= slots_) {
            n_.fetch_sub(1, std::memory_order_acq_rel);
            return false;
        }
        bool got = false;
        while (!(got = ready()) && std::chrono::steady_clock::now() < until)
            sched_yield();
        n_.fetch_sub(1, std::memory_order_acq_rel);
        if (memo)
            memo->note(got);
        return got;
    }

private:
    const int slots_;
    std::atomic<int> n_{0};
};

}  // namespace tessal
