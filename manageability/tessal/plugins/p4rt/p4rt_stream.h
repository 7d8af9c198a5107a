// A controller's StreamChannel as the device task sends on it: each batch
// of sends goes out one write at a time on the call's own completion
// queue, the next started by the thread that takes the last one's end, and
// is waited for with no more than
// kSendLimit between one write's end and the next; a batch past the limit
// ends the call, so a controller that stops reading holds no device and no
// library thread. A run of packet-ins is one batch, one hand-over rather
// than one per packet; the next runs may be handed over while one is
// written, and follow it with no thread woken between them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "p4rt_device.h"
#include "p4runtime/p4runtime.grpc.pb.h"

// An operation started on a call's queue ends on the thread that takes
// it, ordered inside the framework where the thread checker cannot see:
// the start releases its tag, the taking acquires it.
#if defined(__SANITIZE_THREAD__)
#define P4RT_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define P4RT_TSAN 1
#endif
#endif
#ifdef P4RT_TSAN
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#define P4RT_OP_STARTED(tag) __tsan_release(tag)
#define P4RT_OP_TAKEN(tag) __tsan_acquire(tag)
#else
#define P4RT_OP_STARTED(tag) ((void)(tag))
#define P4RT_OP_TAKEN(tag) ((void)(tag))
#endif

namespace p4rt {

class GrpcStream : public P4RTStream {
public:
    static constexpr std::chrono::milliseconds kSendLimit{5000};
    using RW = grpc::ServerAsyncReaderWriter<p4::v1::StreamMessageResponse, p4::v1::StreamMessageRequest>;

    // The stream writes on rw with tag; whoever takes the call's queue
    // passes each write's end to WriteDone, and the call's end to CallDone.
    // Neither ctx nor rw is touched once Close returned.
    GrpcStream(grpc::ServerContext *ctx, RW *rw, void *tag);
    ~GrpcStream() override;
    bool Send(const p4::v1::StreamMessageResponse &m, std::string *err) override;
    size_t SendBatch(const std::vector<MsgPtr> &ms, std::string *err) override;
    uint64_t Post(std::vector<MsgPtr> ms, std::function<void()> done) override;
    size_t Reap(uint64_t id, std::string *err, std::vector<MsgPtr> *back) override;
    void Cancel() override;
    bool Cancelled() override;
    void WriteDone(bool ok);
    void CallDone();
    // Called before the call is finished: waits for a write in progress;
    // no send touches the call after it.
    void Close();

private:
    struct Batch {
        std::vector<MsgPtr> ms;
        std::function<void()> done_cb;
        size_t written = 0;
        bool done = false, ok = true;
        bool reaped = false;  // its result was given (or given up on)
    };
    using Callbacks = std::vector<std::function<void()>>;
    // With mu_ held: starts the next write if none is in progress, ending
    // the batches that cannot be written; releases mu_ and then runs the
    // callbacks of batches ended before (cbs) and of those, in order.
    void pumpLocked(std::unique_lock<std::mutex> &lk, Callbacks cbs = {});
    void finishBatchLocked(bool ok, Callbacks *cbs);
    void prune();

    std::mutex mu_;
    std::condition_variable cv_;
    grpc::ServerContext *ctx_;
    RW *rw_;
    void *tag_;
    // Batches handed over and not yet reaped, oldest first, with the id of
    // the first; they are written in order.
    std::deque<Batch> batches_;  // guarded by mu_
    uint64_t first_id_ = 1;      // guarded by mu_
    size_t next_ = 0;            // guarded by mu_: index of the batch being written
    size_t pos_ = 0;             // guarded by mu_: its next message
    // Copies for looks without mu_: the last batch handed over, the last finished, and writes that
    // succeeded (ever).
    std::atomic<uint64_t> posted_seen_{0};
    std::atomic<uint64_t> done_seen_{0};
    std::atomic<uint64_t> progress_{0};
    bool writing_ = false;  // a write is with the call
    bool stop_ = false;     // nothing more is written
    bool broken_ = false;   // a send failed or timed out
    bool ended_ = false;    // the call is being finished
    bool cancelled_ = false;
    bool call_done_ = false;  // the call is over, one way or another
};

}  // namespace p4rt
