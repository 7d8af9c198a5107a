// A thread of the server's own that always waits on a polling completion
// queue of the server. A server with callback methods leaves the reading of
// its connections to the library's callback threads alone (its other queues
// do not poll), and those threads each stop polling for 100 ms after every
// second without a callback: with no callbacks at all they stop together,
// and every connection went unread for that long. Waiting here with no
// deadline, this thread is always there to take over the polling.
#pragma once

#include <memory>
#include <thread>

#include <grpcpp/grpcpp.h>

namespace tessal {

class ServerPoller {
public:
    // Adds the queue to the builder, before the server is built.
    explicit ServerPoller(grpc::ServerBuilder &b);
    // Ends the queue and the thread (Drain).
    ~ServerPoller();
    ServerPoller(const ServerPoller &) = delete;
    ServerPoller &operator=(const ServerPoller &) = delete;

    // Starts the thread, once the server was built and started.
    void Start();
    // Once the server was shut down: ends the queue and joins the thread.
    void Drain();

private:
    std::unique_ptr<grpc::ServerCompletionQueue> cq_;
    std::thread thread_;
    bool drained_ = false;
};

}  // namespace tessal
