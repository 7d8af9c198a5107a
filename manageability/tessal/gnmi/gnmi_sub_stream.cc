#include "gnmi/gnmi_sub_stream.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <pthread.h>
#include <thread>

#include "front/call_guard.h"
#include "front/services.h"
#include "kit/tessallog.h"
#include "kit/utils/utils.h"

namespace tessal::gnmi_srv {

// One queued response. Its bytes go to the transport as they are: the
// framework's own traits for a ByteBuffer copy it on every write. The
// transport's buffer is made where the write starts, on the thread that
// frees it once the write is done, not on the thread that queued it.
struct SubOut {
    grpc::Slice bytes;
};

}  // namespace tessal::gnmi_srv

template <>
class grpc::SerializationTraits<tessal::gnmi_srv::SubOut, void> {
public:
    static grpc::Status Serialize(const tessal::gnmi_srv::SubOut &m, grpc::ByteBuffer *b, bool *own)
    {
        grpc::ByteBuffer out(&m.bytes, 1);
        b->Swap(&out);
        *own = true;
        return grpc::Status::OK;
    }
};

namespace tessal::gnmi_srv {

using grpc::ByteBuffer;

// The calls not yet gone; each call holds it, so the last one's notice
// never reaches a server already destroyed.
struct SubStreamServer::Shared {
    const char *method;
    SubHandler handler;
    bool guarded;
    std::mutex mu;
    std::condition_variable cv;
    int calls = 0;  // guarded by mu
    void gone()
    {
        std::lock_guard<std::mutex> g(mu);
        calls--;
        cv.notify_all();
    }
};

namespace {

// Queued bytes past which a write waits, until half of them went out.
constexpr size_t kQueuedMax = 256 * 1024;
// Bytes written with the "more follows" hint before a write without it:
// a hinted write completes at once only while the stream's unsent bytes
// stay below the transport's write buffer (64 KiB by default).
constexpr size_t kHintedBytes = 32 * 1024;

// The one method, registered beside the fronted service.
class StreamMethod final : public grpc::Service {
public:
    explicit StreamMethod(const char *method)
    {
        AddMethod(new grpc::internal::RpcServiceMethod(method, grpc::internal::RpcMethod::BIDI_STREAMING, nullptr));
        MarkMethodAsync(0);
    }
    void Request(grpc::ServerContext *ctx, grpc::internal::ServerAsyncStreamingInterface *rw,
                 grpc::CompletionQueue *call_cq, grpc::ServerCompletionQueue *cq, void *tag)
    {
        RequestAsyncBidiStreaming(0, ctx, rw, call_cq, cq, tag);
    }
};

// One call. Its queue thread takes the call's own queue: it hands the reads
// over, starts each next write where the last ended and, once the handler
// returned and the writes went out, the finish. The handler runs on a
// second thread. The call deletes itself once both are done with it.
class StreamCall final : public SubStream {
public:
    using RW = grpc::ServerAsyncReaderWriter<SubOut, ByteBuffer>;

    explicit StreamCall(std::shared_ptr<SubStreamServer::Shared> shared) : shared_(std::move(shared)), rw_(&ctx_)
    {
        ctx_.AsyncNotifyWhenDone(&done_tag_);
    }
    grpc::ServerContext *ctx() { return &ctx_; }
    RW *rw() { return &rw_; }
    grpc::CompletionQueue *cq() { return &cq_; }

    // The call came: served to its end, or ended at once when no thread
    // can be had for it.
    void Start(uint64_t since)
    {
        try {
            std::thread([this] { poll(); }).detach();
        } catch (const std::system_error &e) {
            tessalLogError("gNMI: subscribe: no thread for the call: %s", e.what());
            refs_ = 1;
            finishWith(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "gNMI: subscribe: no thread for the call"));
            drainAndUnref();
            return;
        }
        try {
            std::thread([this, since] {
                pthread_setname_np(pthread_self(), "gnmi_subscribe");
                grpc::Status st;
                {
                    ConnPeerMemo peers(since);
                    auto run = [&] { return shared_->handler(&ctx_, this); };
                    auto held = [&] {
                        std::lock_guard<std::mutex> g(mu_);
                        return held_ || wrote_ || !out_.empty() || writing_ || readBytes_ >= kTrimAfterBytes;
                    };
                    st = shared_->guarded ? guard_run(&ctx_, shared_->method, run, held) : run();
                }
                finishWith(std::move(st));
                unref();
            }).detach();
        } catch (const std::system_error &e) {
            tessalLogError("gNMI: subscribe: no thread for the call: %s", e.what());
            finishWith(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "gNMI: subscribe: no thread for the call"));
            unref();
        }
    }

    // The call never came.
    void Drop()
    {
        empty_queue(cq_);
        delete this;
    }

    bool Read(ByteBuffer *m) override
    {
        std::unique_lock<std::mutex> l(mu_);
        if (readEnded_)
            return false;
        readDone_ = false;
        rw_.Read(&in_, &read_tag_);
        readCv_.wait(l, [&] { return readDone_; });
        if (readEnded_)
            return false;
        readBytes_ += in_.Length();
        m->Swap(&in_);
        in_.Clear();
        return true;
    }

    void EndReads() override
    {
        std::lock_guard<std::mutex> g(mu_);
        readEnded_ = true;
        readDone_ = true;
        readCv_.notify_all();
    }

    bool Write(grpc::Slice m, bool more) override
    {
        std::unique_lock<std::mutex> l(mu_);
        if (queued_ >= kQueuedMax) {
            roomWaiters_++;
            writeCv_.wait(l, [&] { return failed_ || queued_ <= kQueuedMax / 2; });
            roomWaiters_--;
        }
        if (failed_)
            return false;
        size_t len = m.size();
        queued_ += len;
        out_.emplace_back();
        out_.back().msg.bytes = std::move(m);
        out_.back().len = len;
        out_.back().more = more;
        startNext();
        return true;
    }

    void Hold() override
    {
        std::lock_guard<std::mutex> g(mu_);
        held_ = true;
    }

    void OnCancelled(std::function<void()> f) override
    {
        std::lock_guard<std::mutex> g(mu_);
        onCancel_ = std::move(f);
        if (cancelled_ && onCancel_)
            onCancel_();
    }

private:
    struct Out {
        SubOut msg;
        size_t len = 0;
        bool more = false;
    };

    // Takes the call's queue until the call is finished and over, then
    // drains it.
    void poll()
    {
        bool finished = false, over = false;
        void *tag;
        bool ok;
        while (!(finished && over) && cq_.Next(&tag, &ok)) {
            std::lock_guard<std::mutex> g(mu_);
            if (tag == &read_tag_) {
                readDone_ = true;
                if (!ok)
                    readEnded_ = true;
                readCv_.notify_all();
            } else if (tag == &write_tag_) {
                writing_ = false;
                queued_ -= cur_.len;
                cur_.msg.bytes = grpc::Slice();
                if (!ok)
                    fail();
                if (roomWaiters_ && (failed_ || queued_ <= kQueuedMax / 2))
                    writeCv_.notify_all();
                startNext();
            } else if (tag == &finish_tag_) {
                finished = true;
            } else if (tag == &done_tag_) {
                over = true;
                // Only a call that ended before its finish was cancelled.
                if (ctx_.IsCancelled()) {
                    fail();
                    writeCv_.notify_all();
                    cancelled_ = true;
                    if (onCancel_)
                        onCancel_();
                }
            }
        }
        drainAndUnref();
    }

    void drainAndUnref()
    {
        empty_queue(cq_);
        unref();
    }

    // The queue's writes are given up; mu_ held.
    void fail()
    {
        failed_ = true;
        for (const Out &o : out_)
            queued_ -= o.len;
        out_.clear();
    }

    // Starts the next queued write, or the finish once nothing is left to
    // write; mu_ held (the call's queue takes the outcome).
    void startNext()
    {
        if (writing_)
            return;
        if (out_.empty()) {
            if (!finishing_ || finished_)
                return;
            finished_ = true;
            rw_.Finish(status_, &finish_tag_);
            return;
        }
        writing_ = true;
        cur_.msg.bytes = std::move(out_.front().msg.bytes);
        cur_.len = out_.front().len;
        cur_.more = out_.front().more;
        out_.pop_front();
        grpc::WriteOptions o;
        // The first write carries the headers and goes out at once; after
        // it, a run of writes with more behind them goes out together.
        if (wrote_ && (cur_.more || !out_.empty()) && hinted_ + cur_.len < kHintedBytes) {
            o.set_buffer_hint();
            hinted_ += cur_.len;
        } else {
            hinted_ = 0;
        }
        wrote_ = true;
        rw_.Write(cur_.msg, o, &write_tag_);
    }

    void finishWith(grpc::Status st)
    {
        std::lock_guard<std::mutex> g(mu_);
        status_ = std::move(st);
        finishing_ = true;
        startNext();
    }

    void unref()
    {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::shared_ptr<SubStreamServer::Shared> shared = std::move(shared_);
            delete this;
            shared->gone();
        }
    }

    std::shared_ptr<SubStreamServer::Shared> shared_;
    grpc::CompletionQueue cq_;  // outlives the call's context
    grpc::ServerContext ctx_;
    RW rw_;
    // Tags of the call's operations on cq_: their addresses.
    char read_tag_ = 0, write_tag_ = 0, finish_tag_ = 0, done_tag_ = 0;
    // The handler's thread and the queue's thread each hold one.
    std::atomic<int> refs_{2};
    std::mutex mu_;
    std::condition_variable readCv_, writeCv_;
    ByteBuffer in_;  // the read on its way; the call's thread takes it
    bool readDone_ = false, readEnded_ = false;  // guarded by mu_
    size_t readBytes_ = 0;                       // guarded by mu_
    bool held_ = false;                          // guarded by mu_
    std::deque<Out> out_;                        // guarded by mu_
    Out cur_;  // the write on its way
    size_t queued_ = 0, hinted_ = 0;             // guarded by mu_
    int roomWaiters_ = 0;                        // guarded by mu_
    bool writing_ = false, wrote_ = false, failed_ = false;  // guarded by mu_
    bool finishing_ = false, finished_ = false;  // guarded by mu_
    grpc::Status status_;                        // guarded by mu_
    bool cancelled_ = false;                     // guarded by mu_
    std::function<void()> onCancel_;             // guarded by mu_
};

}  // namespace

SubStreamServer::SubStreamServer(const char *method, SubHandler handler, bool guarded)
    : shared_(std::make_shared<Shared>()), service_(std::make_unique<StreamMethod>(method))
{
    shared_->method = method;
    shared_->handler = std::move(handler);
    shared_->guarded = guarded;
}

SubStreamServer::~SubStreamServer() { Drain(); }

void SubStreamServer::AddTo(grpc::ServerBuilder &b)
{
    if (cq_)
        return;
    b.RegisterService(service_.get());
    // Not listening: the server's own threads keep reading every
    // connection; the queue still gets the calls asked for on it.
    cq_ = b.AddCompletionQueue(false);
    on_server_started(b, [this] { acceptor_ = std::thread([this] { accept(); }); });
}

void SubStreamServer::Drain()
{
    if (drained_)
        return;
    drained_ = true;
    end_own_queue(cq_.get(), acceptor_, gate_);
    std::unique_lock<std::mutex> lk(shared_->mu);
    shared_->cv.wait(lk, [&] { return shared_->calls == 0; });
}

void SubStreamServer::accept()
{
    auto *svc = static_cast<StreamMethod *>(service_.get());
    bool open = true;
    while (open) {
        StreamCall *c;
        try {
            c = new StreamCall(shared_);
        } catch (...) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (!gate_.request([&] { svc->Request(c->ctx(), c->rw(), c->cq(), cq_.get(), c); })) {
            c->Drop();
            break;
        }
        void *tag;
        bool ok;
        open = cq_->Next(&tag, &ok);
        if (!open || !ok) {
            c->Drop();
            break;
        }
        {
            std::lock_guard<std::mutex> g(shared_->mu);
            shared_->calls++;
        }
        c->Start(ConnPeerGen());
    }
    void *tag;
    bool ok;
    while (open && cq_->Next(&tag, &ok)) {
    }
}

}  // namespace tessal::gnmi_srv
