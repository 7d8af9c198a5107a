// A controller's StreamChannel as the device task sends on it: each batch
// of sends is made by a writer thread of the stream and waited for, with no
// more than kSendLimit between one write's end and the next; a batch past
// the limit ends the call, so a controller that stops reading holds no
// device and no library thread. A run of packet-ins is one batch, one
// hand-over to the writer and back rather than one per packet; the next
// runs may be handed over while one is written, so the writer does not wait
// for the device task between runs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "p4rt_device.h"
#include "p4runtime/p4runtime.grpc.pb.h"

namespace p4rt {

class GrpcStream : public P4RTStream {
public:
    static constexpr std::chrono::milliseconds kSendLimit{5000};
    using RW = grpc::ServerReaderWriter<p4::v1::StreamMessageResponse, p4::v1::StreamMessageRequest>;

    GrpcStream(grpc::ServerContext *ctx, RW *rw);
    ~GrpcStream() override;
    bool Send(const p4::v1::StreamMessageResponse &m, std::string *err) override;
    size_t SendBatch(const std::vector<MsgPtr> &ms, std::string *err) override;
    uint64_t Post(std::vector<MsgPtr> ms, std::function<void()> done, Count *release = nullptr) override;
    size_t Reap(uint64_t id, std::string *err) override;
    void Cancel() override;
    bool Cancelled() override;
    // Called before the handler returns: no send touches the call after it.
    void Close();

private:
    void writer();

    std::mutex mu_;
    std::condition_variable cv_;
    grpc::ServerContext *ctx_;
    RW *rw_;
    struct Batch {
        std::vector<MsgPtr> ms;
        std::function<void()> done_cb;
        Count *release = nullptr;
        size_t written = 0;
        bool done = false, ok = true;
        bool reaped = false;  // its result was given (or given up on)
    };
    void prune();
    // Batches handed over and not yet reaped, oldest first, with the id of
    // the first; the writer works through them in order.
    std::deque<Batch> batches_;  // guarded by mu_
    uint64_t first_id_ = 1;      // guarded by mu_
    size_t next_ = 0;            // guarded by mu_: index of the next batch to write
    // Copies for looks without mu_: the last batch handed over, the last finished, writes that
    // succeeded (ever), and whether the writer should stop.
    std::atomic<uint64_t> posted_seen_{0};
    std::atomic<uint64_t> done_seen_{0};
    std::atomic<uint64_t> progress_{0};
    std::atomic<bool> stop_{false};
    bool busy_ = false;
    bool broken_ = false;  // a send failed or timed out
    bool ended_ = false;   // the handler is returning
    bool cancelled_ = false;
    std::thread thread_;
};

}  // namespace p4rt
