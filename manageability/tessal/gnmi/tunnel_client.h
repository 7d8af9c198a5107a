// Client side of the gRPC tunnel protocol: registers targets with a tunnel
// server over TLS and turns each session the server opens into a connection
// on a local listener, which the daemon's gRPC server serves like any other.
// The connection to the tunnel server is made by the caller's dial function
// (its namespace and source address); gRPC reaches it through a DialRelay.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kit/chan.h"

namespace tessal::tunnel {

struct Target {
    std::string id;
    std::string type;  // "GNMI_GNOI"
};

// Connected socket to the tunnel server at addr, or -1 with *err.
using DialFn = std::function<int(const std::string &addr, std::string *err)>;

class ListenerImpl;

// Sessions arrive as connections accepted on fd(), a Unix socket in a
// private directory. done_fd() turns readable when the registration with the
// tunnel server has ended; Err() then says why.
class Listener {
public:
    explicit Listener(std::shared_ptr<ListenerImpl> impl) : impl_(std::move(impl)) {}
    ~Listener();
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    // A new descriptor of the listening socket (the caller closes it).
    int DupFd() const;
    int done_fd() const;
    std::string Addr() const;
    std::string Err() const;
    // Ends the registration and every session; removes the socket.
    void Close();

private:
    std::shared_ptr<ListenerImpl> impl_;
};

// Registers targets with the tunnel server at addr (host:port or
// [v6]:port) over TLS trusting the certificates of cert_pem (PEM text); the
// server's certificate must name server_name.
// Tries a few times with growing pauses; stops early when ctx ends. Errors
// come back as text in *err with a null result.
std::unique_ptr<Listener> Listen(const Cancel &ctx, const std::string &addr, const std::string &server_name,
                                 const std::string &cert_pem,
                                 const std::vector<Target> &targets, DialFn dial, std::string *err);

}  // namespace tessal::tunnel
