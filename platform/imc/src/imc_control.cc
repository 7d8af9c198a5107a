// The interface manager's control server: up while its interfaces file
// exists, watched with inotify.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "imc_client.h"
#include "plat_root.h"

struct imc_ctl {
    int pair[2] = {-1, -1};  // [0] the connection id, [1] shut when the manager goes
    int ino = -1;
    int stop[2] = {-1, -1};
    std::thread watcher;
    std::mutex mu;
    imc_mapping_complete_fn cb = nullptr;
    void *arg = nullptr;
    std::atomic<bool> told{false};
};

namespace {
std::string host(const char *p)
{
    char buf[4096];
    return plat_path(p, buf, sizeof buf) == 0 ? std::string(buf) : std::string();
}

bool exists(const char *p)
{
    std::string h = host(p);
    return !h.empty() && access(h.c_str(), F_OK) == 0;
}

bool mapping_complete() { return !exists("/etc/imc/issu_map") || exists("/etc/imc/issu_map.done"); }

void tell_complete(imc_ctl *c)
{
    imc_mapping_complete_fn cb;
    void *arg;
    {
        std::lock_guard<std::mutex> g(c->mu);
        cb = c->cb;
        arg = c->arg;
    }
    if (cb && mapping_complete() && !c->told.exchange(true))
        cb(arg);
}

void watch(imc_ctl *c)
{
    char buf[4096] __attribute__((aligned(8)));
    for (;;) {
        pollfd p[2] = {{c->ino, POLLIN, 0}, {c->stop[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (p[1].revents)
            return;
        if (read(c->ino, buf, sizeof buf) < 0 && errno != EAGAIN)
            return;
        if (!exists("/etc/imc/interfaces") && c->pair[1] >= 0) {
            shutdown(c->pair[1], SHUT_RDWR);
            close(c->pair[1]);
            c->pair[1] = -1;
        }
        tell_complete(c);
    }
}

void close_fd(int *fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}
}  // namespace

extern "C" int imc_ctl_server_bind(const void *, size_t, imc_ctl_t *ctl)
{
    if (!ctl)
        return EINVAL;
    *ctl = nullptr;
    if (!exists("/etc/imc/interfaces"))
        return ENOENT;
    auto *c = new (std::nothrow) imc_ctl;
    if (!c)
        return ENOMEM;
    int rc = 0;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, c->pair) != 0 || pipe2(c->stop, O_CLOEXEC) != 0)
        rc = errno;
    if (!rc) {
        c->ino = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        std::string dir = host("/etc/imc");
        if (c->ino < 0 || inotify_add_watch(c->ino, dir.c_str(), IN_DELETE | IN_MOVED_FROM | IN_CREATE | IN_MOVED_TO) < 0)
            rc = errno ? errno : EIO;
    }
    if (rc) {
        close_fd(&c->pair[0]);
        close_fd(&c->pair[1]);
        close_fd(&c->stop[0]);
        close_fd(&c->stop[1]);
        close_fd(&c->ino);
        delete c;
        return rc;
    }
    c->watcher = std::thread(watch, c);
    *ctl = c;
    return 0;
}

extern "C" int imc_ctl_server_unbind(imc_ctl_t c)
{
    if (!c)
        return EINVAL;
    if (write(c->stop[1], "x", 1) < 0) {
        // The watcher ends on the pipe's close as well.
    }
    close_fd(&c->stop[1]);
    if (c->watcher.joinable())
        c->watcher.join();
    close_fd(&c->stop[0]);
    close_fd(&c->ino);
    close_fd(&c->pair[0]);
    close_fd(&c->pair[1]);
    delete c;
    return 0;
}

extern "C" int imc_conn_ctx_to_connid(imc_ctl_t c, int *connid)
{
    if (!c || !connid)
        return EINVAL;
    *connid = c->pair[0];
    return c->pair[0] >= 0 ? 0 : EBADF;
}

extern "C" int imc_register_callback(imc_ctl_t c, imc_mapping_complete_fn cb, void *arg)
{
    if (!c || !cb)
        return EINVAL;
    std::lock_guard<std::mutex> g(c->mu);
    c->cb = cb;
    c->arg = arg;
    return 0;
}

extern "C" int imc_issu_is_mapping_complete(imc_ctl_t c, int *complete)
{
    if (!c || !complete)
        return EINVAL;
    *complete = mapping_complete() ? 1 : 0;
    return 0;
}
