// The gRPC client makes its own sockets; a dial-out connection must come
// from the VRF's dialer instead. The client therefore connects to a Unix socket in
// a private directory, and each connection accepted there is joined byte
// for byte to a socket from the dial function (TLS stays end to end).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "kit/utils/spare_threads.h"

namespace tessal::mdt {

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
    int wake_ = -1;  // eventfd: wakes the acceptor for close
    std::string path_;
    DialFn dial_;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    SpareThread acceptor_;
};

}  // namespace tessal::mdt
