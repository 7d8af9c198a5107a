// The RPC library's threads keep running while the process exits, and one
// of them may end after the libraries' exit handlers have run. A thread
// that used OpenSSL then still gives back its error state, so the leak
// check at exit finds nothing.
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/err.h>

#include "front/auth.h"

namespace {

// Never destroyed: it is used by the last exit handler.
struct Late {
    std::mutex mu;
    std::condition_variable cv;
    bool end = false;
    std::thread *thread = nullptr;
};
Late *g_late;

void end_late_thread()
{
    {
        std::lock_guard<std::mutex> g(g_late->mu);
        g_late->end = true;
    }
    g_late->cv.notify_all();
    if (g_late->thread)
        g_late->thread->join();
}

// Registered before any initialiser of the program's own libraries runs
// (OpenSSL's set-up among them), so it runs after their exit handlers.
__attribute__((constructor(101))) void register_end_late_thread()
{
    g_late = new Late;
    atexit(end_late_thread);
}

TEST(OpenSslExit, AThreadEndingAfterTheExitHandlersGivesBackItsErrorState)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // The library's set-up at load is what is under test.
            (void)tessal::auth::TypeLabel(tessal::auth::Metadata);
            std::promise<void> used;
            g_late->thread = new std::thread([&used] {
                ERR_clear_error();
                used.set_value();
                std::unique_lock<std::mutex> g(g_late->mu);
                g_late->cv.wait(g, [] { return g_late->end; });
            });
            used.get_future().wait();
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
