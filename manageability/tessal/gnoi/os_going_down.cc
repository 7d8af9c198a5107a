#include "gnoi/os_going_down.h"

#include <atomic>
#include <mutex>

namespace tessal::gnoi {

namespace {

struct GoingDown {
    std::atomic<bool> dual_rp{false};
    std::mutex mu;
    WaiterList waiting;  // guarded by mu
    uint64_t raised = 0; // guarded by mu: notices so far
};

GoingDown &goingDownState()
{
    static auto *g = new GoingDown();  // lives as long as the process
    return *g;
}

}  // namespace

void setOsDualRP(bool on)
{
    goingDownState().dual_rp = on;
}

bool osDualRP()
{
    return goingDownState().dual_rp;
}

void raiseGoingDown()
{
    GoingDown &g = goingDownState();
    std::lock_guard<std::mutex> l(g.mu);
    g.raised++;
    for (Waiter *w : g.waiting.snapshot())
        w->wake();
}

bool waitGoingDown(const Cancel *c, Deadline dl)
{
    GoingDown &g = goingDownState();
    Waiter w;
    CancelWatch cw(c, &w);
    uint64_t seen;
    WaiterList::Handle h;
    {
        std::lock_guard<std::mutex> l(g.mu);
        seen = g.raised;
        h = g.waiting.add(&w);
    }
    bool got = false;
    for (;;) {
        {
            std::lock_guard<std::mutex> l(g.mu);
            if (g.raised != seen) {
                got = true;
                break;
            }
        }
        if ((c && c->cancelled()) || !w.wait(dl))
            break;
    }
    std::lock_guard<std::mutex> l(g.mu);
    g.waiting.remove(h);
    return got;
}

}  // namespace tessal::gnoi
