#include "gnmi/mdt_chan_table.h"

#include <pthread.h>
#include <thread>
#include <vector>

#include "kit/tessallog.h"
#include "kit/utils/spare_threads.h"
#include "kit/utils/utils.h"

namespace tessal::mdt {

std::atomic<int64_t> mdtCloseGraceUs{100000};

int mdtChanTable::insertMdtChan(int64_t id, const mdtChanParam &e)
{
    std::lock_guard<std::shared_mutex> g(chanLock);
    if (!chanMap.emplace(id, e).second) {
        mdtLogError("mdtChanID already exists, 0x%llx", static_cast<long long>(id));
        return -1;
    }
    return 0;
}

int mdtChanTable::deleteMdtChan(int64_t id)
{
    std::lock_guard<std::shared_mutex> g(chanLock);
    if (chanMap.erase(id) == 0) {
        mdtLogError("Failed to find mdtChanID 0x%llx", static_cast<long long>(id));
        return -1;
    }
    return 0;
}

std::optional<mdtChanParam> mdtChanTable::findMdtChan(int64_t id)
{
    std::lock_guard<std::shared_mutex> g(chanLock);
    auto it = chanMap.find(id);
    if (it == chanMap.end())
        return std::nullopt;
    return it->second;
}

int mdtChanTable::setDelFlagMdtChan(int64_t id)
{
    std::lock_guard<std::shared_mutex> g(chanLock);
    if (auto it = chanMap.find(id); it != chanMap.end())
        it->second.deleting = true;
    return 0;
}

int mdtChanTable::updateMdtConnHandle(int64_t id, uint64_t handle)
{
    std::lock_guard<std::shared_mutex> g(chanLock);
    if (auto it = chanMap.find(id); it != chanMap.end())
        it->second.connHandle = handle;
    return 0;
}

size_t mdtChanTable::size()
{
    std::lock_guard<std::shared_mutex> g(chanLock);
    return chanMap.size();
}

std::vector<TchanStat> mdtChanTable::getChanStats()
{
    std::lock_guard<std::shared_mutex> g(chanLock);
    std::vector<TchanStat> out;
    for (auto &[id, e] : chanMap)
        out.push_back({e.connHandle, static_cast<uint64_t>(id), e.rspChan ? e.rspChan->size() : 0,
                       static_cast<uint64_t>(e.numFull.n.load(std::memory_order_relaxed)), static_cast<uint64_t>(e.stat)});
    return out;
}

namespace {

// The backlog hint for a queue that held queued records before the add.
int backlogHint(size_t queued) { return queued < 750 ? 0 : static_cast<int>(queued + 750); }

}  // namespace

mdtChanParam *mdtChanTable::openChan(int64_t id, int *rc)
{
    auto it = chanMap.find(id);
    *rc = it == chanMap.end() ? kNoChan : it->second.deleting ? kChanClosing : 0;
    return *rc ? nullptr : &it->second;
}

void mdtChanTable::logRefused(int rc, int64_t id, const char *name)
{
    if (rc == kNoChan)
        mdtLogError("%s: Can't find chanID %lld", name, static_cast<long long>(id));
    else
        mdtLogError("%s: Chan is being closed %lld", name, static_cast<long long>(id));
}

template <class Make>
int mdtChanTable::addData(int64_t id, Make &&make, const char *name)
{
    // Shared: every library session adds its data at its sampling rate, and
    // the queue's own lock makes the room test and the add one step.
    std::shared_lock<std::shared_mutex> g(chanLock);
    int rc;
    mdtChanParam *c = openChan(id, &rc);
    if (!c) {
        g.unlock();
        logRefused(rc, id, name);
        return rc;
    }
    MdtQueue &q = *c->rspChan;
    // A full queue refuses data before its bytes are copied: a library that
    // samples faster than the subscriber reads meets it often, so the test
    // leaves the queue's lock to the agent that drains it; the add looks
    // again under the lock.
    size_t queued = q.size_hint();
    if (queued < q.capacity()) {
        MdtChanData rec = make();
        if (q.try_send(rec) != ChanStatus::Timeout)
            return backlogHint(queued);
    }
    c->numFull.n.fetch_add(1, std::memory_order_relaxed);
    return kQueueFull;
}

int mdtChanTable::sendChanData(int64_t id, MdtChanData rec, int flags, const char *name)
{
    if (!(flags & (kFlagClose | kFlagSyncDone | kFlagSource)))
        return addData(id, [&rec] { return std::move(rec); }, name);
    std::unique_lock<std::shared_mutex> g(chanLock);
    int rc;
    mdtChanParam *c = openChan(id, &rc);
    if (!c) {
        g.unlock();
        logRefused(rc, id, name);
        return rc;
    }
    mdtChanParam e = *c;
    size_t L = e.rspChan->size();
    if (flags & kFlagClose) {
        c->stat = 4;
        c->deleting = true;
        mdtLogInfo("%s: admin close for chan %lld, %zu, %d", name, static_cast<long long>(id), L, rec.AdminFlag);
        g.unlock();
        e.srcRspChan->send(rec);
        e.rspChan->send(std::move(rec));
        return backlogHint(L);
    }
    if (flags & kFlagSyncDone) {
        mdtLogInfo("%s: sync done for chan %lld, %zu, %d", name, static_cast<long long>(id), L, rec.AdminFlag);
        g.unlock();
        e.srcRspChan->send(rec);
        e.rspChan->send(std::move(rec));
        return backlogHint(L);
    }
    g.unlock();
    e.srcRspChan->send(std::move(rec));
    return 0;
}

int mdtChanTable::sendChanBytes(int64_t id, const void *data, uint32_t len, int flags, void *keyMap, const char *name)
{
    auto make = [&] {
        return MdtChanData{id, ChanBytes(data ? data : "", data ? len : 0), flags, keyMap};
    };
    if (!(flags & (kFlagClose | kFlagSyncDone | kFlagSource)))
        return addData(id, make, name);
    return sendChanData(id, make(), flags, name);
}

namespace {

// The agent's one writer: a stream write may block, so the agent hands
// records over and waits for each result with a deadline. A thread per
// record cost more than the write itself and kept every finished thread
// until the agent ended.
struct Sender {
    std::shared_ptr<Chan<std::vector<MdtChanData>>> jobs = std::make_shared<Chan<std::vector<MdtChanData>>>(1);
    // Set once the agent ends: the rest of a batch is not written.
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    // Records of the agent's batches written so far, failed ones too: the
    // agent's wait for a batch lasts while each of its records is written
    // within the send deadline.
    std::shared_ptr<std::atomic<uint64_t>> written = std::make_shared<std::atomic<uint64_t>>(0);
    SpareThread th;
    ~Sender()
    {
        stop->store(true);
        jobs->close();
        if (th.joinable())
            th.join();
    }
};

// Data records waiting behind the one taken go out in the same hand-over,
// at most this many: each hand-over wakes the writer and then the agent.
constexpr size_t kSendBatch = 256;
// Bytes written with the "more follows" hint before a write without it. A
// hinted write completes only while the stream's unsent bytes stay below
// the transport's write buffer (64 KiB by default); past it, it waits for
// a flush that only a later write would start, and a blocking writer never
// makes that write.
constexpr size_t kHintedBytes = 32 * 1024;

// Batches handed to the writer at once: one written, one waiting behind it.
constexpr size_t kInflight = 2;

// What came of one batch: the first failed write ends it.
struct BatchResult {
    std::optional<std::string> err;
};

// One send agent: the queues it takes from, its writer, the dial-out
// connection's watcher and what its passes have seen.
class SendAgent {
public:
    SendAgent(mdtChanTable &t, Cancel *cancel, std::function<bool()> ctxDone, void *agentCtx, const char *name,
              int64_t reqID, int64_t chanID, std::shared_ptr<MdtQueue> rspChan, void *stream,
              std::shared_ptr<MdtQueue> srcRspChan, size_t bufnum, ClientConn *conn)
        : t(t), cancel(cancel), ctxDone(std::move(ctxDone)), agentCtx(agentCtx), name(name), chanID(chanID),
          rspChan(std::move(rspChan)), stream(stream), srcRspChan(std::move(srcRspChan)), bufnum(bufnum), conn(conn),
          rq(reqID), ch(chanID), qs{this->srcRspChan.get(), this->rspChan.get()}
    {
    }

    // Set-up: the writer, and for a dial-out connection its watcher, which
    // wakes the agent through its own cancellation once the connection
    // leaves READY. Both are spare threads, so an agent per connection does
    // not start threads each time; the writer's name is the thread's only
    // while it writes.
    void start()
    {
        mdtLogInfo("Start a send agent for req %lld, chan %lld, capacity %zu", rq, ch, rspChan->capacity());
        sender.th = SpareThread([&t = t, agentCtx = agentCtx, stream = stream, jobs = sender.jobs, stop = sender.stop,
                                 written = sender.written, results = results] {
            char was[16] = "";
            pthread_getname_np(pthread_self(), was, sizeof was);
            pthread_setname_np(pthread_self(), "mdt_writer");
            struct Rename {
                const char *was;
                ~Rename() { pthread_setname_np(pthread_self(), was); }
            } rename{was};
            std::vector<MdtChanData> batch;
            while (jobs->recv(&batch) == ChanStatus::Ok) {
                BatchResult r;
                for (MdtChanData &rec : batch) {
                    if (stop->load())
                        break;
                    r.err = t.streamSendFunc(agentCtx, stream, rec);
                    written->fetch_add(1, std::memory_order_release);
                    if (r.err) {
                        // A batch handed over behind this one is not written.
                        stop->store(true);
                        break;
                    }
                }
                results->send(std::move(r));
            }
        });
        if (conn && conn->channel)
            watcher = SpareThread([this] {
                mdtWaitForStateChange(&states, conn->channel.get(), &watchStop, GRPC_CHANNEL_READY, conn->watchPeriod);
                stateWake.cancel();
            });
        wake = watcher.joinable() ? &stateWake : cancel;
    }

    // The result code once the agent ended, else 0.
    int ended() const { return result; }

    // One pass: takes a record (or a timer tick, an end) and handles it.
    void pass()
    {
        size_t which = 0;
        MdtChanData rec;
        ChanStatus st;
        if (!take(&which, &rec, &st))
            return;
        // Only plain data follows a batch still being written; anything
        // else waits for it, as it would have waited in a queue.
        if (st == ChanStatus::Ok && inflight && (which == 0 || rec.AdminFlag) && !settle(0))
            return;
        if (passEnds(st) || st != ChanStatus::Ok)
            return;
        handle(which, std::move(rec));
    }

    // End: the last batches written, the queues emptied, the channel and
    // the connection gone; the result code.
    int finish()
    {
        settle(0);
        mdtLogInfo("%s: Delete channel %lld (%zu/%zu) of request %lld", name, ch, rspChan->size(),
                   srcRspChan->size(), rq);
        MdtChanData drop;
        while (rspChan->try_recv(&drop) == ChanStatus::Ok) {
        }
        while (srcRspChan->try_recv(&drop) == ChanStatus::Ok) {
        }
        t.deleteMdtChan(chanID);
        // The connection is closed before the watcher is joined: its peer
        // sees the end at once rather than after the watcher's next wake,
        // and the connection's end is what wakes the watcher.
        watchStop = true;
        if (conn && conn->close)
            conn->close();
        if (watcher.joinable())
            watcher.join();
        return result;
    }

private:
    void end(int r)
    {
        sender.stop->store(true);
        t.setDelFlagMdtChan(chanID);
        if (t.closeFunc)
            t.closeFunc(agentCtx);
        result = r;
    }

    void noteRoom()
    {
        if (!t.notifySendFunc)
            return;
        // Once a record: the count the queue keeps for lock-free looks.
        int64_t room = static_cast<int64_t>(rspChan->capacity() - rspChan->size_hint());
        if (rspChan->capacity() > bufnum)
            room /= 4;
        t.notifySendFunc(agentCtx, room);
    }

    // Takes results until at most keep batches are left on their way;
    // false once a write failed or timed out (the agent has ended then).
    bool settle(size_t keep)
    {
        while (inflight > keep) {
            uint64_t seen = sender.written->load(std::memory_order_acquire);
            BatchResult br;
            bool timedOut = false;
            // Each record has 300 s: the wait goes on while records get written.
            while (results->recv(&br, nullptr, after(std::chrono::seconds(300))) != ChanStatus::Ok) {
                uint64_t now = sender.written->load(std::memory_order_acquire);
                if (now == seen) {
                    timedOut = true;
                    break;
                }
                seen = now;
            }
            if (timedOut) {
                // The writer is stuck: no later result is waited for.
                mdtLogInfo("%s: Send timed out on ReqID %lld, %lld", name, rq, ch);
                tessalLogInfo("%s: Send timed out on ReqID %lld, %lld", name, rq, ch);
                if (!result)
                    end(kSendTimeout);
                inflight = 0;
                return false;
            }
            inflight--;
            if (br.err && !result) {
                mdtLogError("%s: req %lld, stream send error: %s", name, rq, br.err->c_str());
                end(kSendError);
                mdtLogInfo("%s: req %lld , after close: %s", name, rq, br.err->c_str());
            }
        }
        return !result;
    }

    // The next record (*which: 0 the source queue, 1 the main queue), or
    // the wait's end in *st; false once the agent ended.
    bool take(size_t *which, MdtChanData *rec, ChanStatus *st)
    {
        if (carry) {
            *rec = std::move(*carry);
            carry.reset();
            *which = 1;
            *st = ChanStatus::Ok;
        } else if (inflight && srcRspChan->try_recv(rec) == ChanStatus::Ok) {
            *which = 0;
            *st = ChanStatus::Ok;
        } else if (inflight && rspChan->try_recv(rec) == ChanStatus::Ok) {
            *which = 1;
            *st = ChanStatus::Ok;
            noteRoom();
        } else {
            // Nothing queued: the batch on its way is written out before
            // the agent waits.
            if (inflight && !settle(0))
                return false;
            *st = select_recv(qs, which, rec, wake, after(std::chrono::seconds(2)));
            if (*st == ChanStatus::Ok && *which == 1)
                noteRoom();
        }
        return true;
    }

    // The ends a pass may meet: the connection's state change, the end of
    // the context, a connection failing for four timer passes; true once
    // the agent ended.
    bool passEnds(ChanStatus st)
    {
        grpc_connectivity_state s;
        if (st == ChanStatus::Cancelled && wake == &stateWake && states.try_recv(&s) == ChanStatus::Ok) {
            mdtLogInfo("Client conn: state=%s", connStateName(s));
            end(kConnStateChange);
            return true;
        }
        bool ctxEnded = st == ChanStatus::Cancelled ||
                        (st == ChanStatus::Timeout && ((ctxDone && ctxDone()) || (cancel && cancel->cancelled())));
        if (ctxEnded) {
            mdtLogInfo("%s: Got Ctx.Done, Req:%lld Chan:%lld Err:%s", name, rq, ch, "context canceled");
            end(kCtxDone);
            return true;
        }
        if (st == ChanStatus::Timeout && conn && conn->channel) {
            if (conn->channel->GetState(false) == GRPC_CHANNEL_TRANSIENT_FAILURE) {
                if (budget < 1) {
                    mdtLogInfo("%s: Conn failure, Req:%lld Chan:%lld", name, rq, ch);
                    end(kConnFailure);
                    return true;
                }
                budget -= 2;
            } else {
                budget = 6;
            }
        }
        return false;
    }

    // One record: the close and sync markers, else it and what follows it
    // handed to the writer.
    void handle(size_t which, MdtChanData rec)
    {
        const char *tag = which == 0 ? "srcRspChan" : "rspChan";
        if (rec.AdminFlag & kFlagClose) {
            mdtLogInfo("%s: Close (%s): %lld %lld %d", name, tag, rq, ch, closeSeen);
            if (closeSeen) {
                std::this_thread::sleep_for(std::chrono::microseconds(mdtCloseGraceUs.load()));
                end(kClosedByLib);
            }
            closeSeen = true;
            return;
        }
        if (rec.AdminFlag & kFlagSyncDone) {
            mdtLogInfo("%s: Sync done (%s): %lld %lld %d", name, tag, rq, ch, syncSeen);
            if (!syncSeen) {
                syncSeen = true;
                return;
            }
            syncSeen = false;
        }
        std::vector<MdtChanData> batch = gather(which, std::move(rec));
        bool plain = which == 1 && !batch.back().AdminFlag;
        sender.jobs->send(std::move(batch));
        inflight++;
        // A plain data batch is written while the agent gathers the next
        // one; at most one waits behind the batch being written.
        settle(plain ? kInflight - 1 : 0);
    }

    // rec, and for plain data the plain data already queued behind it: each
    // but the last of a run below kHintedBytes tells the stream that more
    // follows at once, and the next run starts after it.
    std::vector<MdtChanData> gather(size_t which, MdtChanData rec)
    {
        std::vector<MdtChanData> batch;
        batch.reserve(which == 1 && !rec.AdminFlag ? std::min(kSendBatch, rspChan->size_hint() + 1) : 1);
        batch.push_back(std::move(rec));
        if (which != 1 || batch.back().AdminFlag)
            return batch;
        MdtChanData next;
        size_t hinted = batch.back().Data.size();
        while (batch.size() < kSendBatch && rspChan->try_recv(&next) == ChanStatus::Ok) {
            noteRoom();
            if (next.AdminFlag) {
                carry = std::move(next);
                break;
            }
            if (hinted < kHintedBytes) {
                batch.back().More = true;
                hinted += next.Data.size();
            } else {
                hinted = next.Data.size();
            }
            batch.push_back(std::move(next));
        }
        return batch;
    }

    mdtChanTable &t;
    Cancel *cancel;
    std::function<bool()> ctxDone;
    void *agentCtx;
    const char *name;
    int64_t chanID;
    std::shared_ptr<MdtQueue> rspChan;
    void *stream;
    std::shared_ptr<MdtQueue> srcRspChan;
    size_t bufnum;
    ClientConn *conn;
    long long rq, ch;
    const std::vector<MdtQueue *> qs;
    // One result a batch, so the agent wakes once for the batch, not once
    // for each record in it; the agent waits for one batch at a time.
    std::shared_ptr<Chan<BatchResult>> results = std::make_shared<Chan<BatchResult>>(2);
    bool closeSeen = false, syncSeen = false;
    int result = 0, budget = 6;
    Sender sender;
    // A record taken while gathering a batch that is not plain data: it is
    // the next one handled, before anything else is received.
    std::optional<MdtChanData> carry;
    Chan<grpc_connectivity_state> states{2};
    Cancel stateWake;
    std::atomic<bool> watchStop{false};
    SpareThread watcher;
    const Cancel *wake = nullptr;
    // Batches handed to the writer whose results the agent has not taken.
    size_t inflight = 0;
};

}  // namespace

int mdtSendAgent(mdtChanTable &t, Cancel *cancel, std::function<bool()> ctxDone, void *agentCtx, const char *name,
                 int64_t reqID, int64_t chanID, std::shared_ptr<MdtQueue> rspChan, void *stream,
                 std::shared_ptr<MdtQueue> srcRspChan, size_t bufnum, ClientConn *conn)
{
    SendAgent a(t, cancel, std::move(ctxDone), agentCtx, name, reqID, chanID, std::move(rspChan), stream,
                std::move(srcRspChan), bufnum, conn);
    a.start();
    while (!a.ended())
        a.pass();
    return a.finish();
}

const char *connStateName(grpc_connectivity_state s)
{
    switch (s) {
    case GRPC_CHANNEL_IDLE:
        return "IDLE";
    case GRPC_CHANNEL_CONNECTING:
        return "CONNECTING";
    case GRPC_CHANNEL_READY:
        return "READY";
    case GRPC_CHANNEL_TRANSIENT_FAILURE:
        return "TRANSIENT_FAILURE";
    case GRPC_CHANNEL_SHUTDOWN:
        return "SHUTDOWN";
    }
    return "Invalid-State";
}

void mdtWaitForStateChange(Chan<grpc_connectivity_state> *states, grpc::Channel *conn, const std::atomic<bool> *stop,
                           grpc_connectivity_state src, std::chrono::milliseconds period)
{
    if (!conn)
        return;
    // Short waits, so that the agent's end is noticed.
    while (!conn->WaitForStateChange(src, std::chrono::system_clock::now() + period))
        if (stop->load())
            return;
    // A change the agent's own close made is nobody's to hear.
    if (stop->load())
        return;
    grpc_connectivity_state cur = conn->GetState(false);
    bool changed = cur != src;
    if (changed)
        states->send(cur);
    mdtLogInfo("Client conn state: source=%s, current=%s, change=%d", connStateName(src), connStateName(cur),
               changed);
}

size_t mdtBufNum()
{
    static const size_t n = [] {
        int64_t v = getNumFromFile(host_path("/var/volatile/bufnum"), 4000);
        return v > 0 ? static_cast<size_t>(v) : size_t{4000};
    }();
    return n;
}

mdtChanTable &dialinTable()
{
    static mdtChanTable t;
    return t;
}

}  // namespace tessal::mdt
