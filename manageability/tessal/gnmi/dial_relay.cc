/*
 * Joins local Unix-socket connections to sockets obtained from a caller's dial function. start
 * binds and listens in a private directory and leaves the listener to an acceptor thread, which
 * dials once for each accepted connection and detaches a thread that copies bytes both ways until
 * one side ends. The stop flag is shared by pointer because those detached threads can outlive the
 * relay object. close sets the flag, wakes the acceptor and joins it, and only then closes the
 * listener.
 */
#include "gnmi/dial_relay.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <mutex>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gnmi/private_socket_dir.h"
#include "kit/tessallog.h"
#include "kit/utils/spare_threads.h"

namespace tessal::mdt {

namespace {

// Copies what one side has to the other; false once a side is done.
bool pumpOnce(int from, int to)
{
    char buf[16384];
    ssize_t n = read(from, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    // End of stream from one side ends the pair in both directions.
    if (n <= 0)
        return false;
    // send may take only part of the buffer, so the rest is offered again. MSG_NOSIGNAL turns a
    // vanished peer into an error return instead of a SIGPIPE for the process.
    for (ssize_t off = 0; off < n;) {
        ssize_t w = send(to, buf + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        off += w;
    }
    return true;
}

void join(int a, int b, std::shared_ptr<std::atomic<bool>> stop)
{
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    while (!stop->load()) {
        p[0].revents = p[1].revents = 0;
        // The 200 ms limit lets an idle pair notice the stop flag.
        int n = poll(p, 2, 200);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) && !pumpOnce(a, b))
            break;
        if ((p[1].revents & (POLLIN | POLLHUP | POLLERR)) && !pumpOnce(b, a))
            break;
    }
    close(a);
    close(b);
}

}  // namespace

DialRelay::~DialRelay() { close(); }

namespace {

std::atomic<uint64_t> relaySeq{0};

}  // namespace

std::string DialRelay::start(DialFn dial)
{
    dial_ = std::move(dial);
    std::string err;
    // Private, so no other user can connect and make the daemon dial.
    std::string dir = privateSocketDir("tessald-dialout", &err);
    if (dir.empty())
        return err;
    path_ = dir + "/" + std::to_string(++relaySeq);
    unlink(path_.c_str());
    lfd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lfd_ < 0)
        return std::string("socket: ") + strerror(errno);
    std::string e = bindPrivateSocket(lfd_, path_);
    if (e.empty() && listen(lfd_, 4) != 0)
        e = std::string("listen: ") + strerror(errno);
    if (!e.empty()) {
        ::close(lfd_);
        lfd_ = -1;
        return e;
    }
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Spare threads: a relay per connection attempt does not start threads
    // each time.
    acceptor_ = SpareThread([this] { acceptLoop(); });
    return "";
}

void DialRelay::acceptLoop()
{
    while (!stop_->load()) {
        pollfd p[2] = {{lfd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        // Without an eventfd only the listener is polled, and the timeout alone bounds the wait
        // for stop.
        if (poll(p, wake_ >= 0 ? 2 : 1, 200) <= 0 || !(p[0].revents & POLLIN))
            continue;
        int c = accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        std::string err;
        int net = dial_(&err);
        if (net < 0) {
            tessalLogError("%s: dial failed: %s", label.c_str(), err.c_str());
            ::close(c);
            continue;
        }
        // Captures the flag's shared pointer, not this, since nothing joins the thread.
        SpareThread([c, net, stop = stop_] { join(c, net, stop); }).detach();
    }
}

void DialRelay::close()
{
    stop_->store(true);
    // The acceptor is woken at once: a close does not wait out its poll.
    if (wake_ >= 0) {
        uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
    }
    if (acceptor_.joinable())
        acceptor_.join();
    if (wake_ >= 0)
        ::close(wake_);
    wake_ = -1;
    if (lfd_ >= 0) {
        ::close(lfd_);
        unlinkSocket(path_);
    }
    lfd_ = -1;
}

}  // namespace tessal::mdt
