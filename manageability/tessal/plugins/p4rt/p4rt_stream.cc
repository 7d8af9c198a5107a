#include "p4rt_stream.h"

#include "spin_budget.h"

namespace p4rt {

namespace {

// Packets come in runs: the device task looks for its write to finish, and
// the writer for the next message, this long before either sleeps; a few
// streams look at once at most.
constexpr auto kLook = std::chrono::microseconds(200);
tessal::SpinBudget g_look(2);

}  // namespace

GrpcStream::GrpcStream(grpc::ServerContext *ctx, RW *rw) : ctx_(ctx), rw_(rw)
{
    thread_ = std::thread([this] { writer(); });
}

GrpcStream::~GrpcStream() { Close(); }

void GrpcStream::writer()
{
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
        if (!pending_ && !ended_) {
            lk.unlock();
            g_look.look(std::chrono::steady_clock::now() + kLook, [&] { return has_pending_.load(); });
            lk.lock();
        }
        cv_.wait(lk, [&] { return pending_ || ended_; });
        if (!pending_)
            return;
        std::unique_ptr<p4::v1::StreamMessageResponse> m = std::move(pending_);
        has_pending_ = false;
        busy_ = true;
        lk.unlock();
        bool ok = rw_->Write(*m);
        lk.lock();
        busy_ = false;
        last_ok_ = ok;
        if (!ok)
            broken_ = true;
        done_++;
        done_seen_.store(done_, std::memory_order_release);
        cv_.notify_all();
    }
}

bool GrpcStream::Send(const p4::v1::StreamMessageResponse &m, std::string *err)
{
    std::unique_lock<std::mutex> lk(mu_);
    if (ended_ || broken_) {
        *err = "stream closed";
        return false;
    }
    pending_ = std::make_unique<p4::v1::StreamMessageResponse>(m);
    has_pending_ = true;
    uint64_t mine = ++sent_;
    cv_.notify_all();
    auto limit = std::chrono::steady_clock::now() + kSendLimit;
    lk.unlock();
    g_look.look(std::chrono::steady_clock::now() + kLook,
                [&] { return done_seen_.load(std::memory_order_acquire) >= mine; });
    lk.lock();
    if (!cv_.wait_until(lk, limit, [&] { return done_ >= mine; })) {
        broken_ = true;
        *err = "send time limit passed";
        if (!ended_) {
            cancelled_ = true;
            ctx_->TryCancel();
        }
        return false;
    }
    if (!last_ok_) {
        *err = "stream write failed";
        return false;
    }
    return true;
}

void GrpcStream::Cancel()
{
    std::lock_guard<std::mutex> g(mu_);
    if (ended_)
        return;
    cancelled_ = true;
    ctx_->TryCancel();
}

bool GrpcStream::Cancelled()
{
    std::lock_guard<std::mutex> g(mu_);
    if (cancelled_ || ended_)
        return true;
    return ctx_->IsCancelled();
}

void GrpcStream::Close()
{
    {
        std::lock_guard<std::mutex> g(mu_);
        if (ended_ && !thread_.joinable())
            return;
        // A write the peer does not take would hold the handler: end the call.
        if (!ended_ && (busy_ || pending_)) {
            cancelled_ = true;
            ctx_->TryCancel();
        }
        ended_ = true;
        cv_.notify_all();
    }
    if (thread_.joinable())
        thread_.join();
}

}  // namespace p4rt
