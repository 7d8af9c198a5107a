// A test's controls of the gRIBI store ("gribi ..." on the control
// socket) and its holds of programming at a named point.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>

#include "sl_api_gribi.h"
#include "sl_api_gribi_store.h"
#include "sl_api_rib_aft.h"

using namespace slapi;
using namespace slapi::gstore;

namespace slapi {

namespace {

// A test's pause of the library at one point of gRIBI programming: armed
// for a point, the next caller that reaches it waits until released (at
// most a minute, so nothing waits for good).
struct GribiHold {
    std::mutex mu;  // innermost; never held with Lib::mu
    std::condition_variable cv;
    std::string armed;
    std::atomic<bool> any_armed{false};  // !armed.empty(), read without mu
    bool held = false, released = false;
    bool replay_pending[2] = {false, false};
};

GribiHold &gribi_hold()
{
    static GribiHold *h = new GribiHold();
    return *h;
}

std::string gribi_hold_control(const std::string &what, std::istream &in)
{
    GribiHold &h = gribi_hold();
    std::lock_guard<std::mutex> g(h.mu);
    if (what == "hold") {
        std::string point;
        in >> point;
        if (point != "set" && point != "push" && point != "replay")
            return "error: gribi hold set|push|replay";
        h.armed = point;
        h.any_armed = true;
        h.held = h.released = false;
        return "ok";
    }
    if (what == "held")
        return h.held ? "1" : "0";
    h.released = true;
    h.armed.clear();
    h.any_armed = false;
    h.cv.notify_all();
    for (int ai = 0; ai < 2; ai++) {
        if (!h.replay_pending[ai])
            continue;
        h.replay_pending[ai] = false;
        h.held = false;
        post([ai] { gribi_replay(ai); });
    }
    return "ok";
}

}  // namespace

void gribi_hold_point(const char *where)
{
    GribiHold &h = gribi_hold();
    // Every operation passes here: only an armed hold takes the lock.
    if (!h.any_armed.load())
        return;
    std::unique_lock<std::mutex> g(h.mu);
    if (h.armed != where)
        return;
    h.armed.clear();
    h.any_armed = false;
    h.held = true;
    trace("gribi: held at %s (test)", where);
    h.cv.wait_for(g, std::chrono::seconds(60), [&] { return h.released; });
    h.held = false;
}

std::string gribi_control(std::istream &in)
{
    std::string what;
    in >> what;
    if (what == "hold" || what == "held" || what == "release")
        return gribi_hold_control(what, in);
    long v = -1;
    in >> v;
    Gribi &g = gr();
    std::lock_guard<std::mutex> lk(lib().mu);
    if (what == "page" && v > 0 && v <= 100000) {
        g.page = static_cast<uint32_t>(v);
        return "ok";
    }
    if (what == "fibfail" && v >= 0 && v <= 1000000) {
        g.fib_fail = static_cast<uint32_t>(v);
        return "ok";
    }
    if (what == "mixed" && v >= 1 && v <= static_cast<long>(kMaxRoutesPerBatch)) {
        g.mixed_at = static_cast<uint32_t>(v);
        return "ok";
    }
    if (what == "keptresult" && v >= 0 && v <= 0xffffffffL) {
        g.kept_result = static_cast<sl_api_errcode_t>(v);
        return "ok";
    }
    if (what == "show") {
        std::ostringstream out;
        for (auto &[name, a] : g.vrfs)
            out << name << " nh " << a.nh.size() << " nhg " << a.nhg.size() << " ipv4 " << a.v4.size() << " ipv6 "
                << a.v6.size() << "\n";
        out << "programmed " << g.programmed;
        return out.str();
    }
    return "error: gribi page <n> | fibfail <n> | mixed <n> | keptresult <code> | show | hold set|push|replay | held | release";
}

}  // namespace slapi

namespace slapi::gstore {

// "hold replay" keeps replays back until release (without blocking the
// worker), so what a new RIB server holds before them can be read.
bool gribi_replay_deferred(int ai)
{
    GribiHold &h = gribi_hold();
    std::lock_guard<std::mutex> g(h.mu);
    if (h.armed != "replay")
        return false;
    h.held = true;
    h.replay_pending[ai] = true;
    trace("gribi: replay into the IPv%d RIB held (test)", ai ? 6 : 4);
    return true;
}

}  // namespace slapi::gstore
