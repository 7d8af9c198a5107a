#include "p4rt_stream.h"

#include "spin_budget.h"

namespace p4rt {

namespace {

// Packets come in runs: the device task looks for its batch to finish, and
// the writer for the next batch, this long before either sleeps; a few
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
        if (pending_.empty() && !ended_) {
            lk.unlock();
            g_look.look(std::chrono::steady_clock::now() + kLook, [&] { return has_pending_.load(); });
            lk.lock();
        }
        cv_.wait(lk, [&] { return !pending_.empty() || ended_; });
        if (pending_.empty())
            return;
        std::vector<MsgPtr> batch = std::move(pending_);
        pending_.clear();
        has_pending_ = false;
        uint64_t id = sent_;
        busy_ = true;
        lk.unlock();
        size_t n = 0;
        bool ok = true;
        for (const MsgPtr &m : batch) {
            // All but the last of a batch may wait in the transport, so the
            // batch leaves in a few socket writes rather than one each; not
            // the call's first write, whose headers would wait with it.
            grpc::WriteOptions o;
            if (&m != &batch.back() && progress_.load(std::memory_order_relaxed) > 0)
                o.set_buffer_hint();
            if (stop_.load(std::memory_order_acquire) || !(ok = rw_->Write(*m, o))) {
                ok = false;
                break;
            }
            n++;
            progress_.fetch_add(1, std::memory_order_release);
        }
        lk.lock();
        busy_ = false;
        written_ = n;
        last_ok_ = ok;
        if (!ok) {
            broken_ = true;
            stop_ = true;
        }
        done_ = id;
        done_seen_.store(id, std::memory_order_release);
        cv_.notify_all();
    }
}

size_t GrpcStream::SendBatch(const std::vector<MsgPtr> &ms, std::string *err)
{
    if (ms.empty())
        return 0;
    std::unique_lock<std::mutex> lk(mu_);
    if (ended_ || broken_) {
        *err = "stream closed";
        return 0;
    }
    pending_ = ms;
    has_pending_ = true;
    uint64_t mine = ++sent_;
    uint64_t base = progress_.load(std::memory_order_acquire);
    cv_.notify_all();
    lk.unlock();
    g_look.look(std::chrono::steady_clock::now() + kLook,
                [&] { return done_seen_.load(std::memory_order_acquire) >= mine; });
    lk.lock();
    // The limit counts from the last write that ended, so a long batch that
    // moves is not cut; one that stops moving is.
    uint64_t seen = progress_.load(std::memory_order_acquire);
    auto limit = std::chrono::steady_clock::now() + kSendLimit;
    while (!cv_.wait_until(lk, limit, [&] { return done_ >= mine; })) {
        uint64_t p = progress_.load(std::memory_order_acquire);
        if (p != seen) {
            seen = p;
            limit = std::chrono::steady_clock::now() + kSendLimit;
            continue;
        }
        broken_ = true;
        stop_ = true;
        *err = "send time limit passed";
        if (!ended_) {
            cancelled_ = true;
            ctx_->TryCancel();
        }
        return static_cast<size_t>(p - base);
    }
    if (!last_ok_)
        *err = ended_ ? "stream closed" : "stream write failed";
    return written_;
}

bool GrpcStream::Send(const p4::v1::StreamMessageResponse &m, std::string *err)
{
    return SendBatch({std::make_shared<const p4::v1::StreamMessageResponse>(m)}, err) == 1;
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
        if (!ended_ && (busy_ || !pending_.empty())) {
            cancelled_ = true;
            ctx_->TryCancel();
        }
        ended_ = true;
        stop_ = true;
        cv_.notify_all();
    }
    if (thread_.joinable())
        thread_.join();
}

}  // namespace p4rt
