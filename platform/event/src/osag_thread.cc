// Thread creation with the platform's real-time signals blocked.
#include "osag_thread.h"

#include <signal.h>

extern "C" int osag_block_rt_signals(void)
{
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGRTMIN + 6);
    sigaddset(&s, SIGRTMIN + 10);
    return pthread_sigmask(SIG_BLOCK, &s, nullptr);
}

// A new thread inherits its creator's signal mask, so blocking must come before pthread_create().
// The calling thread keeps these signals blocked afterwards.
extern "C" int osag_pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*fn)(void *), void *arg)
{
    int rc = osag_block_rt_signals();
    if (rc != 0)
        return rc;
    return pthread_create(thread, attr, fn, arg);
}
