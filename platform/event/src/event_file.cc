// Descriptor and signal sources of an event manager.
#include "event_impl.h"

#include <cerrno>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

using namespace evm_impl;

// Registers descriptors and signals with a manager's epoll set. Epoll hands back a token, not the
// descriptor; one table leads from descriptor to token and another from token to attachment, and
// both change under the manager's lock. Signals share a single signalfd with a fixed token, and
// its mask grows with each signal attached.
extern "C" int event_file_attach(event_mgr_t *evm, int fd, unsigned mode, event_handler_t handler, void *arg)
{
    const unsigned known = EVENT_FILE_READ | EVENT_FILE_WRITE | EVENT_FILE_EXCEPT | EVENT_FILE_DISCONNECT;
    if (!evm || fd < 0 || (mode & ~known) || (mode && !handler))
        return EINVAL;
    std::unique_lock<std::mutex> g(evm->mu);
    auto old = evm->fd_tok.find(fd);
    if (old != evm->fd_tok.end()) {
        std::shared_ptr<FileAtt> was = evm->files[old->second];
        evm->files.erase(old->second);
        evm->fd_tok.erase(old);
        epoll_ctl(evm->epfd, EPOLL_CTL_DEL, fd, nullptr);
        if (was && was->running) {
            evm->retired.push_back(was);  // its dispatch still marks it
            // After a detach the caller may close the descriptor and free the
            // handler's argument: a handler running on another thread ends first.
            if (mode == 0 && was->runner != std::this_thread::get_id()) {
                // A handler that detaches its own descriptor skips this wait, which could never
                // end. The wait releases the manager's lock.
                was->waiters++;
                evm->file_done.wait(g, [&] { return !was->running; });
                was->waiters--;
            }
        }
    } else if (mode == 0) {
        return ENOENT;
    }
    if (mode == 0)
        return 0;
    auto fa = std::make_shared<FileAtt>();
    fa->fd = fd;
    fa->mode = mode;
    fa->h = Handler{handler, arg};
    // A new token for each attachment keeps an event already fetched for an earlier attachment of
    // the same descriptor from matching this one.
    uint64_t tok = evm->next_tok++;
    struct epoll_event ev = {};
    ev.events = to_epoll(mode);
    ev.data.u64 = tok;
    if (epoll_ctl(evm->epfd, EPOLL_CTL_ADD, fd, &ev) != 0)
        return errno;
    evm->files[tok] = fa;
    evm->fd_tok[fd] = tok;
    return 0;
}

extern "C" int event_signal_attach(event_mgr_t *evm, int signo, event_handler_t handler, void *arg)
{
    if (!evm || !handler || signo <= 0 || signo >= NSIG || signo == SIGKILL || signo == SIGSTOP)
        return EINVAL;
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signo);
    // A signalfd receives only signals that are blocked; an unblocked one would take its normal
    // disposition instead.
    int rc = pthread_sigmask(SIG_BLOCK, &one, nullptr);
    if (rc != 0)
        return rc;
    std::lock_guard<std::mutex> g(evm->mu);
    sigset_t next = evm->sigmask;
    sigaddset(&next, signo);
    // With -1 this creates the descriptor; later calls change the mask of the existing one, so
    // only the first signal needs the epoll registration.
    int fd = signalfd(evm->sigfd, &next, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0)
        return errno;
    if (evm->sigfd < 0) {
        struct epoll_event ev = {};
        ev.events = EPOLLIN | EPOLLONESHOT;
        ev.data.u64 = TOK_SIG;
        if (epoll_ctl(evm->epfd, EPOLL_CTL_ADD, fd, &ev) != 0) {
            int e = errno;
            close(fd);
            return e;
        }
        evm->sigfd = fd;
    }
    evm->sigmask = next;
    evm->sigs[signo] = Handler{handler, arg};
    return 0;
}
