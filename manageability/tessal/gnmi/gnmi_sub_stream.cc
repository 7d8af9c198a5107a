#include "gnmi/gnmi_sub_stream.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <thread>

#include <grpcpp/impl/codegen/server_callback_handlers.h>

#include "call_guard.h"
#include "tessallog/tessallog.h"
#include "utils/utils.h"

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

namespace {

using grpc::ByteBuffer;

// Queued bytes past which a write waits, until half of them went out.
constexpr size_t kQueuedMax = 256 * 1024;
// Bytes written with the "more follows" hint before a write without it:
// a hinted write completes at once only while the stream's unsent bytes
// stay below the transport's write buffer (64 KiB by default).
constexpr size_t kHintedBytes = 32 * 1024;

class SubReactor final : public grpc::ServerBidiReactor<ByteBuffer, SubOut>, public SubStream {
public:
    SubReactor(grpc::CallbackServerContext *ctx, const char *method, const SubHandler &handler, bool guarded)
        : ctx_(ctx)
    {
        uint64_t since = ConnPeerGen();
        try {
            std::thread([this, method, handler, guarded, since] {
                pthread_setname_np(pthread_self(), "gnmi_subscribe");
                grpc::Status st;
                {
                    ConnPeerMemo peers(since);
                    auto run = [&] { return handler(ctx_, this); };
                    auto held = [&] {
                        std::lock_guard<std::mutex> g(mu_);
                        return held_ || wrote_ || !out_.empty() || writing_ || readBytes_ >= kTrimAfterBytes;
                    };
                    st = guarded ? guard_run(ctx_, method, run, held) : run();
                }
                finishWith(std::move(st));
                unref();
            }).detach();
        } catch (const std::system_error &e) {
            tessalLogError("gNMI: subscribe: no thread for the call: %s", e.what());
            refs_ = 1;
            Finish(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "gNMI: subscribe: no thread for the call"));
        }
    }

    bool Read(ByteBuffer *m) override
    {
        std::unique_lock<std::mutex> l(mu_);
        if (readEnded_)
            return false;
        readDone_ = false;
        l.unlock();
        StartRead(&in_);
        l.lock();
        readCv_.wait(l, [&] { return readDone_; });
        if (readEnded_)
            return false;
        readBytes_ += in_.Length();
        m->Swap(&in_);
        in_.Clear();
        return true;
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
        startNext(l);
        return true;
    }

    void Hold() override
    {
        std::lock_guard<std::mutex> g(mu_);
        held_ = true;
    }

    void OnReadDone(bool ok) override
    {
        std::lock_guard<std::mutex> g(mu_);
        readDone_ = true;
        if (!ok)
            readEnded_ = true;
        readCv_.notify_all();
    }

    void OnWriteDone(bool ok) override
    {
        std::unique_lock<std::mutex> l(mu_);
        writing_ = false;
        queued_ -= cur_.len;
        cur_.msg.bytes = grpc::Slice();
        if (!ok)
            fail();
        if (roomWaiters_ && (failed_ || queued_ <= kQueuedMax / 2))
            writeCv_.notify_all();
        startNext(l);
    }

    void OnCancelled(std::function<void()> f) override
    {
        std::lock_guard<std::mutex> g(mu_);
        onCancel_ = std::move(f);
        if (cancelled_ && onCancel_)
            onCancel_();
    }

    void OnCancel() override
    {
        std::lock_guard<std::mutex> g(mu_);
        fail();
        writeCv_.notify_all();
        cancelled_ = true;
        if (onCancel_)
            onCancel_();
    }

    void OnDone() override { unref(); }

private:
    struct Out {
        SubOut msg;
        size_t len = 0;
        bool more = false;
    };

    // The queue's writes are given up; mu_ held.
    void fail()
    {
        failed_ = true;
        for (const Out &o : out_)
            queued_ -= o.len;
        out_.clear();
    }

    // Starts the next queued write, or the finish once nothing is left to
    // write; l is let go before either.
    void startNext(std::unique_lock<std::mutex> &l)
    {
        if (writing_)
            return;
        if (out_.empty()) {
            if (!finishing_ || finished_)
                return;
            finished_ = true;
            grpc::Status st = std::move(status_);
            l.unlock();
            Finish(std::move(st));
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
        l.unlock();
        StartWrite(&cur_.msg, o);
    }

    void finishWith(grpc::Status st)
    {
        std::unique_lock<std::mutex> l(mu_);
        status_ = std::move(st);
        finishing_ = true;
        startNext(l);
    }

    void unref()
    {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    grpc::CallbackServerContext *ctx_;
    // The call's thread and the call's end each hold one.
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

grpc::internal::MethodHandler *subStreamHandler(const char *method, SubHandler handler)
{
    return new grpc::internal::CallbackBidiHandler<ByteBuffer, SubOut>(
        [method, handler = std::move(handler)](grpc::CallbackServerContext *ctx) {
            return new SubReactor(ctx, method, handler, guarded_start());
        });
}

}  // namespace tessal::gnmi_srv
