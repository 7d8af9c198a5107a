#include "p4rt_stream.h"

#include "kit/spin_budget.h"

namespace p4rt {

namespace {

// Packets come in runs: the device task looks for its batch to finish this
// long before it sleeps; a few streams look at once at most.
constexpr auto kLook = std::chrono::microseconds(200);
tessal::SpinBudget g_look(2);

}  // namespace

GrpcStream::GrpcStream(grpc::ServerContext *ctx, RW *rw, void *tag) : ctx_(ctx), rw_(rw), tag_(tag) {}

GrpcStream::~GrpcStream() { Close(); }

void GrpcStream::finishBatchLocked(bool ok, Callbacks *cbs)
{
    Batch &b = batches_[next_];
    uint64_t id = first_id_ + next_;
    b.ok = ok;
    b.done = true;
    if (b.done_cb)
        cbs->push_back(std::move(b.done_cb));
    b.done_cb = nullptr;
    next_++;
    pos_ = 0;
    if (!ok) {
        broken_ = true;
        stop_ = true;
    }
    prune();
    done_seen_.store(id, std::memory_order_release);
    cv_.notify_all();
}

void GrpcStream::pumpLocked(std::unique_lock<std::mutex> &lk, Callbacks cbs)
{
    const p4::v1::StreamMessageResponse *m = nullptr;
    grpc::WriteOptions o;
    while (!writing_ && next_ < batches_.size()) {
        Batch &b = batches_[next_];
        if (b.done) {  // refused at its hand-over
            next_++;
            pos_ = 0;
            continue;
        }
        if (stop_ || pos_ >= b.ms.size()) {
            finishBatchLocked(!stop_, &cbs);
            continue;
        }
        // All but the last of a batch may wait in the transport, and its
        // last too when another batch is handed over behind it, so runs
        // leave in a few socket writes rather than one each; not the call's
        // first write, whose headers would wait with it.
        uint64_t id = first_id_ + next_;
        bool more = pos_ + 1 < b.ms.size() || posted_seen_.load(std::memory_order_acquire) > id;
        if (more && progress_.load(std::memory_order_relaxed) > 0)
            o.set_buffer_hint();
        m = b.ms[pos_].get();
        writing_ = true;
    }
    lk.unlock();
    if (m) {
        P4RT_OP_STARTED(tag_);
        rw_->Write(*m, o, tag_);
    }
    for (auto &cb : cbs)
        cb();
}

void GrpcStream::WriteDone(bool ok)
{
    std::unique_lock<std::mutex> lk(mu_);
    writing_ = false;
    Callbacks cbs;
    // A write counts once recorded before the stream was given up on
    // (Reap's time limit): the count and the result agree.
    if (!ok || broken_) {
        finishBatchLocked(false, &cbs);
    } else {
        Batch &b = batches_[next_];
        b.written++;
        progress_.fetch_add(1, std::memory_order_release);
        if (++pos_ == b.ms.size())
            finishBatchLocked(true, &cbs);
    }
    if (ended_)
        cv_.notify_all();
    pumpLocked(lk, std::move(cbs));
}

uint64_t GrpcStream::Post(std::vector<MsgPtr> ms, std::function<void()> done)
{
    std::unique_lock<std::mutex> lk(mu_);
    Batch b;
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
    pumpLocked(lk);
    return id;
}

// Drops the batches at the front whose result was given; none of them is
// being written.
void GrpcStream::prune()
{
    while (!batches_.empty() && batches_.front().done && batches_.front().reaped) {
        batches_.pop_front();
        first_id_++;
        if (next_ > 0)
            next_--;
    }
}

size_t GrpcStream::Reap(uint64_t id, std::string *err, std::vector<MsgPtr> *back)
{
    std::unique_lock<std::mutex> lk(mu_);
    if (id < first_id_ || id - first_id_ >= batches_.size()) {
        *err = "no such batch";
        return 0;
    }
    Batch &b = batches_[id - first_id_];
    auto written = [&] { return b.written; };
    auto give = [&](size_t n) {
        // A batch given up on may still be read by its write: it keeps its
        // messages until it is dropped.
        if (back && b.done)
            *back = std::move(b.ms);
        else if (back)
            *back = b.ms;
        b.reaped = true;
        b.done_cb = nullptr;
        prune();
        return n;
    };
    if (!b.done && broken_) {
        // Behind a batch given up on: nothing more is written.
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
        // The write in progress may still hold the batch; it is dropped
        // once that write ended.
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
    return Reap(Post(ms, nullptr), err, nullptr);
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

void GrpcStream::CallDone()
{
    std::lock_guard<std::mutex> g(mu_);
    call_done_ = true;
}

// Before Close the call is over only when cancelled.
bool GrpcStream::Cancelled()
{
    std::lock_guard<std::mutex> g(mu_);
    return cancelled_ || ended_ || call_done_;
}

void GrpcStream::Close()
{
    std::unique_lock<std::mutex> lk(mu_);
    if (ended_)
        return;
    // A write the peer does not take would hold the call: end it.
    if (writing_ || next_ < batches_.size()) {
        cancelled_ = true;
        ctx_->TryCancel();
    }
    ended_ = true;
    stop_ = true;
    cv_.wait(lk, [&] { return !writing_; });
    // What is left is ended unsent, its callbacks run.
    pumpLocked(lk);
}

}  // namespace p4rt
