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
        if (next_ >= batches_.size() && !ended_) {
            uint64_t want = first_id_ + next_;
            lk.unlock();
            g_look.look(std::chrono::steady_clock::now() + kLook,
                        [&] { return posted_seen_.load(std::memory_order_acquire) >= want; });
            lk.lock();
        }
        cv_.wait(lk, [&] { return next_ < batches_.size() || ended_; });
        if (next_ >= batches_.size())
            return;
        Batch &b = batches_[next_];
        uint64_t id = first_id_ + next_;
        if (b.done) {  // refused at its hand-over
            next_++;
            continue;
        }
        busy_ = true;
        lk.unlock();
        bool ok = true;
        for (const MsgPtr &m : b.ms) {
            // All but the last of a batch may wait in the transport, and its
            // last too when another batch is handed over behind it, so runs
            // leave in a few socket writes rather than one each; not the
            // call's first write, whose headers would wait with it.
            grpc::WriteOptions o;
            bool more = &m != &b.ms.back() || posted_seen_.load(std::memory_order_acquire) > id;
            if (more && progress_.load(std::memory_order_relaxed) > 0)
                o.set_buffer_hint();
            bool w = !stop_.load(std::memory_order_acquire) && rw_->Write(*m, o);
            // A write counts once recorded before the stream was given up on
            // (Reap's time limit): the count and the result agree.
            lk.lock();
            if (!w || broken_) {
                ok = false;
                break;
            }
            b.written++;
            Written(b.release);
            progress_.fetch_add(1, std::memory_order_release);
            lk.unlock();
        }
        if (ok)
            lk.lock();
        busy_ = false;
        b.ok = ok;
        b.done = true;
        next_++;
        if (!ok) {
            broken_ = true;
            stop_ = true;
        }
        std::function<void()> cb = std::move(b.done_cb);
        prune();
        done_seen_.store(id, std::memory_order_release);
        cv_.notify_all();
        if (cb) {
            lk.unlock();
            cb();
            lk.lock();
        }
    }
}

uint64_t GrpcStream::Post(std::vector<MsgPtr> ms, std::function<void()> done, Count *release)
{
    std::unique_lock<std::mutex> lk(mu_);
    // Held even when refused below, so a failed run's count is as for any.
    Hold(ms.size(), release);
    Batch b;
    b.release = release;
    b.ms = std::move(ms);
    // A closed stream takes nothing: the run is done at once, none sent.
    bool closed = ended_ || broken_;
    if (closed) {
        b.done = true;
        b.ok = false;
    } else {
        b.done_cb = std::move(done);
    }
    batches_.push_back(std::move(b));
    uint64_t id = first_id_ + batches_.size() - 1;
    posted_seen_.store(id, std::memory_order_release);
    if (closed) {
        lk.unlock();
        if (done)
            done();
        return id;
    }
    cv_.notify_all();
    return id;
}

// Drops the batches at the front whose result was given; none of them is
// the writer's.
void GrpcStream::prune()
{
    while (!batches_.empty() && batches_.front().done && batches_.front().reaped) {
        batches_.pop_front();
        first_id_++;
        next_--;
    }
}

size_t GrpcStream::Reap(uint64_t id, std::string *err)
{
    std::unique_lock<std::mutex> lk(mu_);
    if (id < first_id_ || id - first_id_ >= batches_.size()) {
        *err = "no such batch";
        return 0;
    }
    Batch &b = batches_[id - first_id_];
    auto written = [&] { return b.written; };
    auto give = [&](size_t n) {
        b.reaped = true;
        b.done_cb = nullptr;
        prune();
        return n;
    };
    if (!b.done && broken_) {
        // Behind a batch given up on: the writer sends nothing more.
        *err = "stream closed";
        return give(written());
    }
    if (!b.done) {
        lk.unlock();
        g_look.look(std::chrono::steady_clock::now() + kLook,
                    [&] { return done_seen_.load(std::memory_order_acquire) >= id; });
        lk.lock();
    }
    // The limit counts from the last write that ended, so a long batch that
    // moves is not cut; one that stops moving is.
    uint64_t seen = progress_.load(std::memory_order_acquire);
    auto limit = std::chrono::steady_clock::now() + kSendLimit;
    while (!cv_.wait_until(lk, limit, [&] { return b.done; })) {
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
        // The writer may still hold the batch; it is dropped once finished.
        return give(written());
    }
    if (!b.ok)
        *err = ended_ ? "stream closed" : "stream write failed";
    return give(b.written);
}

size_t GrpcStream::SendBatch(const std::vector<MsgPtr> &ms, std::string *err)
{
    if (ms.empty())
        return 0;
    return Reap(Post(ms, nullptr), err);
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
        if (!ended_ && (busy_ || next_ < batches_.size())) {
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
