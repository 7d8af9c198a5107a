// Owned sockets in front of the gRPC server. Each listener accepts in its own
// loop (connection limit, per-connection DSCP and TTL), terminates TLS with
// OpenSSL on a relay thread per connection and hands the plaintext end of a
// socket pair to the gRPC server. Closing one listener leaves the other
// listeners and every accepted connection alone; stopping the server ends
// every relay.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/codegen/service_type.h>
#include <openssl/ssl.h>


namespace tessal {

class CfgMgmt;
class QueuedService;

// One running gRPC server and what must live as long as it does.
class ServingServer {
public:
    ServingServer();
    ~ServingServer();
    ServingServer(const ServingServer &) = delete;
    ServingServer &operator=(const ServingServer &) = delete;

    std::unique_ptr<grpc::Server> server;
    std::vector<std::unique_ptr<grpc::Service>> services;
    std::vector<QueuedService *> queued;  // of services: drained by stop
    std::shared_ptr<SSL_CTX> tls;  // nullptr: plain text
    CfgMgmt *cfg = nullptr;        // DSCP and TTL of its connections; none: left alone

    // Hands one plaintext connection to the server, which owns fd from then
    // on. false (fd closed) once the server is stopping.
    bool add_fd(int fd);
    // Stops at once: relays end, calls in progress end.
    void stop();
    // Readable once the server is stopping (never drained).
    int stop_fd() const { return stop_fd_; }

private:
    std::shared_mutex mu_;
    bool accepting_ = true;  // guarded by mu_
    int stop_fd_ = -1;
};

class ListenerWrapper {
public:
    // Takes ownership of the listening descriptor.
    ListenerWrapper(int fd, bool tcp, std::string key, int64_t limit);
    ~ListenerWrapper();
    ListenerWrapper(const ListenerWrapper &) = delete;
    ListenerWrapper &operator=(const ListenerWrapper &) = delete;

    // Starts the serving task; the task ends when the listener closes or the
    // server stops.
    void serve(std::shared_ptr<ServingServer> srv, std::function<void(const std::string &)> on_exit);
    // Stops accepting and closes the descriptor once the serving task ended.
    void Close();
    int fd() const { return fd_; }
    bool tcp() const { return tcp_; }
    // What the calls of a non-TCP listener see as their peer's network and
    // host ("unix" and none unless set before serve).
    void set_peer(std::string network, std::string host)
    {
        peerNet_ = std::move(network);
        peerHost_ = std::move(host);
    }
    int open_connections() const { return open_.load(); }
    // Called by a relay when its connection closed.
    void connection_closed();
    // A connection that has not made an authenticated call yet.
    struct Stranger {
        int fd;
        std::string host, peer;
        // How far it got: 0 nothing heard, 1 its handshake under way, 2
        // its handshake done.
        std::atomic<int> stage{0};
        std::chrono::steady_clock::time_point since;  // when it came
    };
    // Connections of one peer address that have not made an authenticated
    // call yet, at most the per-source limit (max-unauth-per-source) or
    // three quarters of the listener's slots: admit counts connection fd
    // in, and past the bound closes (shuts down) one of that address's
    // such connections, the oldest of those that got least far (one that
    // said nothing before one whose handshake is under way), so one that
    // authenticates is never kept out by others that do not; done counts
    // it out (before its fd is closed).
    std::shared_ptr<Stranger> stranger_admit(int fd, const std::string &host, const std::string &peer);
    void stranger_done(const std::shared_ptr<Stranger> &s);

private:
    void accept_loop(std::shared_ptr<ServingServer> srv, std::shared_ptr<ListenerWrapper> self,
                     std::function<void(const std::string &)> on_exit);

    int fd_;
    bool tcp_;
    std::string key_;
    std::string peerNet_ = "unix";
    std::string peerHost_;
    int64_t limit_;
    int wake_fd_;
    std::atomic<bool> closing_{false};
    std::atomic<int> open_{0};
    std::mutex strangers_mu_;
    // By address, oldest first; guarded by strangers_mu_.
    std::map<std::string, std::deque<std::shared_ptr<Stranger>>> strangers_;
    std::mutex thread_mu_;
    std::thread thread_;
    std::weak_ptr<ListenerWrapper> self_;
    friend std::shared_ptr<ListenerWrapper> make_listener(int, bool, std::string, int64_t);
};

std::shared_ptr<ListenerWrapper> make_listener(int fd, bool tcp, std::string key, int64_t limit);

// Puts DSCP/TTL on an accepted connection from the configuration state c.
void apply_conn_options(int fd, CfgMgmt &c);

}  // namespace tessal
