#include "server_poller.h"

namespace tessal {

ServerPoller::ServerPoller(grpc::ServerBuilder &b) : cq_(b.AddCompletionQueue(true)) {}

ServerPoller::~ServerPoller() { Drain(); }

void ServerPoller::Start()
{
    // Nothing is ever asked for on the queue: the wait ends only with it.
    thread_ = std::thread([cq = cq_.get()] {
        void *tag;
        bool ok;
        while (cq->Next(&tag, &ok)) {
        }
    });
}

void ServerPoller::Drain()
{
    if (drained_)
        return;
    drained_ = true;
    cq_->Shutdown();
    if (thread_.joinable()) {
        thread_.join();
        return;
    }
    void *tag;
    bool ok;
    while (cq_->Next(&tag, &ok)) {
    }
}

}  // namespace tessal
