// Telemetry channel tables: records handed over by the telemetry library on
// its own threads, queued per subscription, and the send agent that drains
// them onto the subscriber's stream. The table lock is never held while a
// record waits for room in a queue.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include <grpcpp/channel.h>
#include <grpc/slice.h>
#include <grpcpp/support/slice.h>

#include "gnmi/mdt_trace.h"
#include "kit/chan.h"

namespace tessal::mdt {

enum : int { kFlagClose = 0x1, kFlagErrText = 0x10, kFlagSyncDone = 0x20, kFlagSource = 0x100 };
// sendChanData results other than 0 and the backlog hint.
enum : int { kQueueFull = 14, kNoChan = 15, kChanClosing = 16 };

// A record's bytes, copied once from the library into one reference-counted
// block: a gNMI write hands that block to the transport as it is, with no
// second copy and no holder of its own. Copies share the block; a move
// only moves the handle, without a call into the framework.
class ChanBytes {
public:
    ChanBytes() = default;
    ChanBytes(const void *p, size_t n) : s_(grpc_slice_from_copied_buffer(static_cast<const char *>(p), n)) {}
    ChanBytes(const std::string &s) : ChanBytes(s.data(), s.size()) {}
    ChanBytes(const char *s) : ChanBytes(s, std::strlen(s)) {}
    ChanBytes(const ChanBytes &o) : s_(o.s_)
    {
        if (s_.refcount)
            grpc_slice_ref(s_);
    }
    ChanBytes(ChanBytes &&o) noexcept : s_(o.s_) { o.s_ = grpc_slice{}; }
    ChanBytes &operator=(ChanBytes o) noexcept
    {
        std::swap(s_, o.s_);
        return *this;
    }
    ~ChanBytes()
    {
        if (s_.refcount)
            grpc_slice_unref(s_);
    }
    size_t size() const { return GRPC_SLICE_LENGTH(s_); }
    bool empty() const { return size() == 0; }
    const char *data() const { return reinterpret_cast<const char *>(GRPC_SLICE_START_PTR(s_)); }
    std::string str() const { return std::string(data(), size()); }
    operator std::string() const { return str(); }
    bool operator==(std::string_view o) const { return std::string_view(data(), size()) == o; }
    // The block as the framework's slice; this one is left empty.
    grpc::Slice take()
    {
        grpc::Slice out(s_, grpc::Slice::STEAL_REF);
        s_ = grpc_slice{};
        return out;
    }

private:
    grpc_slice s_{};  // empty: inlined, no block
};

struct MdtChanData {
    int64_t ChanID = 0;
    ChanBytes Data;
    int AdminFlag = 0;
    void *KeyMap = nullptr;
    // Set by the send agent when more records follow at once: the stream
    // may hold this one back and send them together.
    bool More = false;
};
using MdtQueue = Chan<MdtChanData>;

// Refusals of a full queue, counted under the table's shared lock; a copy
// takes the count as it is.
struct FullCount {
    std::atomic<int64_t> n{0};
    FullCount() = default;
    FullCount(const FullCount &o) : n(o.n.load(std::memory_order_relaxed)) {}
    FullCount &operator=(const FullCount &o)
    {
        n.store(o.n.load(std::memory_order_relaxed), std::memory_order_relaxed);
        return *this;
    }
};

struct mdtChanParam {
    int64_t chanID = 0;
    bool deleting = false;
    std::shared_ptr<MdtQueue> rspChan;
    FullCount numFull;
    uint64_t connHandle = 0;
    uint64_t subID = 0;
    int stat = 0;
    std::shared_ptr<MdtQueue> srcRspChan;
};

// 40-byte per-channel statistics record.
struct TchanStat {
    uint64_t mdt_go_stat_conn_hdl, mdt_go_stat_chan_id, mdt_go_stat_chan_bufnum, mdt_go_stat_chan_num_full,
        mdt_go_stat_chan_paused;
};
static_assert(sizeof(TchanStat) == 40);

class mdtChanTable {
public:
    // The owner's operations; ctx is the owner's agent context. The send may
    // take the record's data: the record is not used after it.
    std::function<std::optional<std::string>(void *ctx, void *stream, MdtChanData &)> streamSendFunc;
    std::function<void(void *ctx)> closeFunc;
    std::function<void(void *ctx)> resumeFunc;
    std::function<void(void *ctx, int64_t freeRoom)> notifySendFunc;

    int64_t newChanID() { return ++chanIDSrc; }
    int insertMdtChan(int64_t id, const mdtChanParam &e);
    int deleteMdtChan(int64_t id);
    // A copy of the entry, if present.
    std::optional<mdtChanParam> findMdtChan(int64_t id);
    int setDelFlagMdtChan(int64_t id);
    int updateMdtConnHandle(int64_t id, uint64_t handle);
    std::vector<TchanStat> getChanStats();
    // Called on the library's threads; name is "dialin" or "dialout".
    int sendChanData(int64_t id, MdtChanData rec, int flags, const char *name);
    // The same for bytes the caller keeps (len of them at data, if any).
    int sendChanBytes(int64_t id, const void *data, uint32_t len, int flags, void *keyMap, const char *name);
    size_t size();

private:
    // Plain data for channel id, the record made by make once there is room.
    template <class Make>
    int addData(int64_t id, Make &&make, const char *name);
    // The open channel of id, or null with kNoChan or kChanClosing in *rc;
    // chanLock held, shared or not.
    mdtChanParam *openChan(int64_t id, int *rc);
    // Logged once chanLock is let go.
    static void logRefused(int rc, int64_t id, const char *name);

    // Shared by additions of plain data, which every library session makes
    // at its sampling rate; everything else holds it alone.
    std::shared_mutex chanLock;
    std::map<int64_t, mdtChanParam> chanMap;  // guarded by chanLock
    std::atomic<int64_t> chanIDSrc{0};
};

// Agent results.
enum : int {
    kClosedByLib = 1,
    kCtxDone = 2,
    kSendError = 3,
    kSendTimeout = 4,
    kConnFailure = 5,
    kConnStateChange = 6
};

// A dial-out agent's client connection and how to close it; the close also
// ends a send that waits on the connection.
struct ClientConn {
    std::shared_ptr<grpc::Channel> channel;
    std::function<void()> close;
    // How long the connection's watcher waits for a change between looks
    // at whether the agent has ended.
    std::chrono::milliseconds watchPeriod{500};
};

// How long an agent waits after the library's second close marker before it
// closes: 100 ms. A harness that drives thousands of closes may shorten it;
// nothing else sets it.
extern std::atomic<int64_t> mdtCloseGraceUs;

// Drains the channel's queues onto stream until the subscription ends;
// returns the result. cancel ends it (result 2); ctxDone is also asked on
// every timer pass. With a client connection, the agent ends when the
// connection leaves READY (6) or stays in TRANSIENT_FAILURE (5), and
// closes it. The channel is deleted from the table on return.
int mdtSendAgent(mdtChanTable &t, Cancel *cancel, std::function<bool()> ctxDone, void *agentCtx, const char *name,
                 int64_t reqID, int64_t chanID, std::shared_ptr<MdtQueue> rspChan, void *stream,
                 std::shared_ptr<MdtQueue> srcRspChan, size_t bufnum, ClientConn *conn = nullptr);

// Puts the connection's state on states once it differs from src; returns
// without a state once stop is set, which it looks at every period.
void mdtWaitForStateChange(Chan<grpc_connectivity_state> *states, grpc::Channel *conn, const std::atomic<bool> *stop,
                           grpc_connectivity_state src,
                           std::chrono::milliseconds period = std::chrono::milliseconds(500));

// Connectivity state names of gRPC.
const char *connStateName(grpc_connectivity_state s);

// N of the queues: "/var/volatile/bufnum" read once, default 4000.
size_t mdtBufNum();

// The dial-in table (gNMI Subscribe and dial-in subscriptions).
mdtChanTable &dialinTable();

// Telemetry start-up: statistics, dial-in, dial-out; returns 0.
int mdtDialInit();
// Tells the library, 10 s later, that the front end is ready.
void notifyMdtYfedReady();
int tessalMdtDialinStatsCollect(uint32_t *count, void **records);
int tessalMdtDialoutStatsCollect(uint32_t *count, void **records);

}  // namespace tessal::mdt

extern "C" {
// The library's statistics entry point: type 1 dial-in, 2 dial-out.
int tessal_mdt_stats_collect(uint64_t type, uint32_t *count, void **records);
void *tessal_mdt_next_stat_p(void *p);
}
