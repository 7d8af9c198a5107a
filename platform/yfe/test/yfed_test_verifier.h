// A verifier of the data store for the front end's commit tests: it
// refuses a change whose value holds "refuse-me" and, until released (or
// for 20 s), holds the first change it sees, so the Sets behind it wait
// for the same flush.
#pragma once

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "dravo.h"
#include "event_mgr.h"

namespace yfed_test {

struct Verifier {
    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    std::thread loop{[this] {
        for (;;) {
            event_context_t ctx{};
            ctx.evm = evm;
            if (event_block(&ctx) == 0)
                vesk_event_dispatch(&ctx);
            else if (errno != EINTR)
                return;
        }
    }};
    dravo_conn_t conn = nullptr;
    dravo_reg_t reg{};
    std::mutex mu;
    std::condition_variable cv;
    bool held = false, released = false;

    static int verify(dravo_conn_t, void *ctx, const dravo_change_t *chg, char **msg, int *accept)
    {
        auto *v = static_cast<Verifier *>(ctx);
        {
            std::unique_lock<std::mutex> lk(v->mu);
            if (!v->held) {
                v->held = true;
                v->cv.wait_for(lk, std::chrono::seconds(20), [v] { return v->released; });
            }
        }
        bool bad = chg->value && chg->value_len && memmem(chg->value, chg->value_len, "refuse-me", 9);
        *accept = bad ? 0 : 1;
        if (bad)
            *msg = strdup("description refused by the test's verifier");
        return 0;
    }
    bool start()
    {
        dravo_vrfn_fns_t *fns = nullptr;
        if (_dravo_bind(&conn, "/cfg/gl/yang/", 0) || dravo_vrfn_fns_init(&fns, verify, nullptr, nullptr))
            return false;
        zumet st = dravo_register_verification3(conn, "", 7, fns, evm, this, 0, 0, &reg);
        dravo_vrfn_fns_free(fns);
        return st == 0;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lk(mu);
            released = true;
        }
        cv.notify_all();
    }
    ~Verifier()
    {
        release();
        if (conn) {
            dravo_verification_unregister(conn, reg);
            _dravo_unbind(conn);
        }
        event_manager_stop(evm);
        loop.join();
        event_manager_destroy(evm);
    }
};

}  // namespace yfed_test
