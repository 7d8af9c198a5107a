// The gRPC client makes its own sockets; a dial-out connection must come
// from the VRF's dialer instead. The client therefore connects to a Unix socket in
// a private directory, and each connection accepted there is joined byte
// for byte to a socket from the dial function (TLS stays end to end).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace tessal::mdt {

// A private (0700) folder for this process's Unix sockets, so no other
// user can connect: <root>/var/run/<name>-XXXXXX, or /tmp/<name>-XXXXXX
// when a socket path under the root would be too long or the root is open
// to other users. Removed with its sockets when the process exits
// normally. "" with *err when none can be made.
std::string privateSocketDir(const std::string &name, std::string *err);

class DialRelay {
public:
    // dial returns a connected socket, or -1 with *err.
    using DialFn = std::function<int(std::string *err)>;
    ~DialRelay();
    // Listens; "" on success, else the error.
    std::string start(DialFn dial);
    // The gRPC target that reaches the relay.
    std::string target() const { return "unix:" + path_; }
    // Stops accepting and ends every joined pair.
    void close();
    // Names the user in the relay's log lines.
    std::string label = "mdtDialout";

private:
    void acceptLoop();
    int lfd_ = -1;
    std::string path_;
    DialFn dial_;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::thread acceptor_;
};

}  // namespace tessal::mdt
