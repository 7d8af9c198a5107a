/*
 * Thread creation of the platform: the real-time signals SIGRTMIN+6 and
 * SIGRTMIN+10 are added to the calling thread's blocked set before the
 * thread is made, so the new thread starts with them blocked too.
 */
#ifndef OSAG_THREAD_H
#define OSAG_THREAD_H

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

/* As pthread_create(): 0 or an errno value. */
int osag_pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*fn)(void *), void *arg);

/* Blocks SIGRTMIN+6 and SIGRTMIN+10 in the calling thread. 0 or errno. */
int osag_block_rt_signals(void);

#ifdef __cplusplus
}
#endif

#endif
