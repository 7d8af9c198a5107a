// Devices and controller sessions: the primary election, the device task
// that makes every send on the controllers' streams (p4rt_device.cc), and
// the device's table, pipeline and packet operations (p4rt_device_ops.cc).
//
// Lock order: the environment's env_mu, then a device's sessions_mu, then a
// session's session_mu, then the P4Info manager's lock. No stream send is
// made with any of them held; only the device task sends on a session's
// stream, and only the device task changes a device's session list.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "kit/chan.h"
#include "p4rt_error.h"
#include "p4rt_p4info.h"
#include "p4runtime/p4runtime.pb.h"

namespace p4rt {

using OptEId = std::optional<p4::v1::Uint128>;

// Orders election ids as unsigned 128-bit numbers; absent is lowest.
int EIdCompare(const OptEId &a, const OptEId &b);
OptEId EIdOf(bool present, const p4::v1::Uint128 &v);
std::string EIdString(const OptEId &e);

using MsgPtr = std::shared_ptr<const p4::v1::StreamMessageResponse>;
using PktMsg = std::shared_ptr<p4::v1::StreamMessageResponse>;

// Packet-in messages whose sends are over, for the punting threads to fill
// again: one freed on the device task would go back to the punting
// thread's heap under that heap's lock, which every allocation there takes.
// A message from TakeSparePktMsg holds a packet-in, maybe with old content.
PktMsg TakeSparePktMsg();
// Keeps those of ms that no one else holds (within a bound); clears ms.
void KeepSparePktMsgs(std::vector<MsgPtr> *ms);

// A controller's stream as the device task sees it. Send blocks at most for
// the stream's send limit and gives false when the message was not sent
// (SendBatch: at most the limit without a write ending); Cancel ends the
// stream's call.
class P4RTStream {
public:
    virtual ~P4RTStream() = default;
    virtual bool Send(const p4::v1::StreamMessageResponse &m, std::string *err) = 0;
    // Sends in order and stops at the first failure; gives how many were sent.
    virtual size_t SendBatch(const std::vector<MsgPtr> &ms, std::string *err)
    {
        size_t n = 0;
        while (n < ms.size() && Send(*ms[n], err))
            n++;
        return n;
    }
    // Hands a run over behind those already handed over and returns at
    // once; done is called when the run's result is in. Reap gives that
    // result (as SendBatch would), in the order the runs were posted, and
    // into *back (unless null) the run's messages: the poster keeps no copy,
    // so no count of theirs is touched on its thread. A message of a run
    // given up on may still be read by the writer. This default sends the
    // run at Reap.
    virtual uint64_t Post(std::vector<MsgPtr> ms, std::function<void()> done)
    {
        posted_.push_back(std::move(ms));
        if (done)
            done();
        return ++post_id_;
    }
    virtual size_t Reap(uint64_t id, std::string *err, std::vector<MsgPtr> *back)
    {
        (void)id;
        std::vector<MsgPtr> ms = std::move(posted_.front());
        posted_.pop_front();
        size_t n = SendBatch(ms, err);
        if (back)
            *back = std::move(ms);
        return n;
    }
    virtual void Cancel() = 0;
    // Whether the call was cancelled (client gone, or Cancel).
    virtual bool Cancelled() = 0;

private:
    std::deque<std::vector<MsgPtr>> posted_;
    uint64_t post_id_ = 0;
};

enum P4RTSessionFlags : uint8_t {
    P4RT_SESSION_F_RX_EXITED = 1,
    P4RT_SESSION_F_TX_ERROR = 2,
    P4RT_SESSION_F_IN_LIST = 4,
    P4RT_SESSION_F_NO_ELECTION_ID = 8,
};

enum P4RTServerDeviceTxState : uint8_t {
    P4RT_DEVICE_TX_S_NOT_STARTED = 0,
    P4RT_DEVICE_TX_S_UP = 1,
    P4RT_DEVICE_TX_S_CLOSING_SESSIONS = 2,
    P4RT_DEVICE_TX_S_EXITED = 3,
};
std::string TxStateString(uint8_t s);

class P4RTServerDevice;
class P4RTServerSession;

struct P4RTSessionMsg {
    std::shared_ptr<P4RTServerSession> Session;
    OptEId ElectionId;
    bool Add = false;
    std::optional<p4::v1::StreamMessageResponse> Resp;
    uint32_t RcErr = 0;
    bool IsPrimary = false;
};
using MsgRef = std::shared_ptr<P4RTSessionMsg>;

using Counter = std::atomic<uint64_t>;

class P4RTServerSession {
public:
    explicit P4RTServerSession(std::shared_ptr<P4RTStream> stream) : Stream(std::move(stream)) {}

    std::atomic<uint64_t> SessionId{0};
    std::shared_ptr<P4RTStream> Stream;
    std::atomic<P4RTServerDevice *> Device{nullptr};
    tessal::Chan<MsgRef> TxChan{2};

    Counter ElectIdChanged{0};
    Counter RxPrimaryPkts{0}, RxPrimaryDropPkts{0}, RxPrimaryFailedPre{0}, RxNonPrimaryDropPkts{0}, RxPktBadLen{0},
        RxBadMdata{0};
    Counter TxMsgResp{0}, TxMsgRespError{0}, TxPrimaryPkts{0}, TxPrimaryErrorPkts{0};

    OptEId GetElectionId();
    void SetElectionId(const OptEId &e);
    void SetFlag(uint8_t f);
    void ResetFlag(uint8_t f);
    bool GetFlag(uint8_t f);
    uint8_t Flags();
    bool GetShutdownState();
    // The session's id and counters, then under its lock its flags and
    // election id, into si; rc 0.
    void GetCStats(p4rt_session_info_s *si);

    // Device task only.
    uint32_t SendMsgResp(const p4::v1::StreamMessageResponse &m);
    uint32_t SendPkt(const p4::v1::StreamMessageResponse &m);
    // SendPkt for each packet-in in order, as one batch on the stream; stops
    // at the first failure and gives in *sent how many went out.
    uint32_t SendPkts(std::vector<MsgPtr> ms, size_t *sent);
    // SendPkts in two halves: PostPkts hands the run *ms to the stream
    // without waiting, taking it (false, *ms left as it was, when the
    // session is shut down); ReapPkts takes its result, n packets posted,
    // counted as SendPkts does, and the run's messages into *back (as the
    // stream's Reap).
    bool PostPkts(std::vector<MsgPtr> *ms, std::function<void()> done, uint64_t *id);
    uint32_t ReapPkts(uint64_t id, size_t n, size_t *sent, std::vector<MsgPtr> *back);
    uint32_t SendClose();

    std::string String();

private:
    std::mutex session_mu;
    uint8_t flags = 0;
    OptEId electionId;
};
using SessionRef = std::shared_ptr<P4RTServerSession>;

// One task item: a session request, a packet-in (already the stream
// message it is sent as, made by the punting thread), or the shutdown signal.
struct DevItem {
    MsgRef msg;
    MsgPtr pkt;
};

class P4RTServerDevice : public std::enable_shared_from_this<P4RTServerDevice> {
public:
    // How long a session request waits for the device task in all, and the
    // period after which it looks whether the task has exited.
    static constexpr std::chrono::milliseconds kAnswerPeriod{3000};
    static constexpr std::chrono::milliseconds kAnswerLimit{30000};
    static constexpr int32_t kPktQCap = 100;
    // Packet-ins the task sends in one run before it looks at its other
    // channels, so a session request or the shutdown waits a bounded time.
    static constexpr size_t kPktRun = 64;
    // Runs handed to the primary's stream and not yet reaped, at most; with
    // kPktRun, this bounds the packets taken from the queue and not yet
    // written, which the queue's count no longer holds.
    static constexpr size_t kRunsInFlight = 3;

    // Makes the device and starts its task; returns once the task is up.
    static std::shared_ptr<P4RTServerDevice> NewP4RTServerDevice(uint64_t id, uint32_t node, uint32_t npu,
                                                                 P4RTP4InfoMgr *mgr);
    ~P4RTServerDevice();

    const P4RTDeviceInfo DeviceInfo;

    // Answered by the device task. cancelled (may be null) ends the wait
    // early with RX_EXITED, e.g. when the caller's call is gone.
    std::pair<uint32_t, bool> SessionInsert(const SessionRef &s, const OptEId &eid, P4RTStream *caller = nullptr);
    uint32_t SessionRemove(const SessionRef &s);

    SessionRef getPrimarySession();
    uint32_t GetPrimaryElectionId(OptEId *out);
    bool GetShutdownState();
    uint8_t GetTxShutdownState();
    // Shuts the device down: takes its entries out of the hardware, tells
    // the task, which closes the sessions and drains. Waits for the task to
    // take the signal, at most the send limit and a little more.
    void Shutdown();
    // Waits until the task has exited (tests and process end); true when it has.
    bool WaitExited(std::chrono::milliseconds limit);
    std::string String() const;

    // Table entries, pipeline and packets (p4rt_device_ops.cc).
    grpc::Status Write(const google::protobuf::RepeatedPtrField<p4::v1::Update> &updates, const OptEId &eid,
                       p4::v1::WriteResponse *resp);
    // Builds the read answer under the lock; the caller sends it.
    grpc::Status Read(const google::protobuf::RepeatedPtrField<p4::v1::Entity> &entities, p4::v1::ReadResponse *resp);
    void CountRead(bool ok, size_t entities);
    // verify_only checks the configuration as a set would and keeps nothing.
    grpc::Status SetForwardingPipelineConfig(const p4::v1::ForwardingPipelineConfig &cfg, const OptEId &eid,
                                             bool verify_only = false);
    grpc::Status GetForwardingPipelineConfig(int responseType, p4::v1::GetForwardingPipelineConfigResponse *resp);
    uint32_t PacketRxInsert(const SessionRef &s, const p4::v1::PacketOut &pkt);
    // Queues a punted packet without waiting.
    uint32_t PacketTxInsert(p4::v1::PacketIn pkt, const P4RTPacketMetadata &md);
    // The same with the packet-in already in its stream message.
    uint32_t PacketTxInsert(PktMsg m, const P4RTPacketMetadata &md);
    // Fills one device-information entry; a result code for the library.
    zumet GetCStats(p4rt_device_info_s *d, bool counters);

    // Cached entries and the P4Info in use (tests).
    size_t CachedEntries();
    std::shared_ptr<P4RTP4Info> P4Info();

    Counter NewPrimary{0};
    Counter ConfigCnt{0}, ConfigErrCnt{0}, ConfigNotPrimaryCnt{0};
    Counter WriteCnt{0}, WriteErrCnt{0}, WriteNotPrimaryCnt{0}, WriteFailedPreCnt{0}, WriteEntriesCnt{0},
        WriteEntriesErrCnt{0};
    Counter RxPrimaryPkts{0}, RxPrimaryDropPkts{0}, RxPrimaryFailedPre{0}, RxNonPrimaryDropPkts{0}, RxPktBadLen{0},
        RxBadMdata{0};
    Counter ReadCnt{0}, ReadErrCnt{0}, ReadFailedPreCnt{0}, ReadEntriesCnt{0};
    std::atomic<int32_t> QSize{0};
    Counter QInserted{0}, QRemoved{0}, QFull{0}, QDrained{0};
    Counter TxPrimaryPkts{0}, TxPrimaryErrorPkts{0};

private:
    P4RTServerDevice(uint64_t id, uint32_t node, uint32_t npu, P4RTP4InfoMgr *mgr);

    uint32_t handToTask(const MsgRef &m, P4RTStream *caller);
    void task(std::shared_ptr<P4RTServerDevice> self);
    void serviceSessionMsg(const MsgRef &m);
    // A run of packet-ins taken from the queue, in queue order.
    void serviceTxQueue(std::vector<MsgPtr> run);
    // The pipelined path: a run goes to the primary behind those in flight;
    // reapRun takes the oldest result and, on a failed send, hands what was
    // not sent of it and of every run behind it to serviceTxQueue in order.
    void postRun(std::vector<MsgPtr> run);
    void reapRun();
    void flushRuns();
    void CloseSessions();
    void drain();

    // Election (device task only; each takes and releases sessions_mu itself
    // and sends with no lock held).
    std::pair<uint32_t, bool> walkAdd(const SessionRef &s, const OptEId &eid);
    uint32_t walkRemove(const SessionRef &s);
    void electAfterPrimaryLeft();
    void tellAll(size_t from);
    uint32_t notifySession(const SessionRef &s);

    // With sessions_mu held.
    std::pair<uint32_t, bool> insertSessionLocked(const SessionRef &s, const OptEId &eid);
    std::pair<uint32_t, bool> removeSessionLocked(const SessionRef &s);
    SessionRef getPrimarySessionInternal();
    p4::v1::StreamMessageResponse arbitrationReplyLocked(const SessionRef &s);
    void cleanupCachedTableEntries();
    std::vector<const p4::v1::TableEntry *> loadCachedTableEntries();
    void findAndMarkTableEntries(std::vector<p4::v1::Error> &errs, const std::vector<const p4::v1::Update *> &u);
    std::pair<int, int> cacheTableEntries(const std::vector<p4::v1::Error> &errs,
                                          const std::vector<const p4::v1::Update *> &u);

    P4RTP4InfoMgr *p4InfoMgr;
    tessal::Chan<DevItem> shutdownChan{0};
    tessal::Chan<DevItem> sessionMsgChan{8};
    tessal::Chan<DevItem> txPktQChan{static_cast<size_t>(kPktQCap)};
    // A notice per run whose result is in (may outlive the run: a notice
    // reaps the oldest run in flight, if any).
    tessal::Chan<DevItem> runDoneChan{16};
    // The stream holds the run's messages until its reap hands them back.
    struct TxRun {
        size_t n = 0;
        SessionRef s;
        uint64_t id = 0;
    };
    std::deque<TxRun> txRuns;  // device task only

    std::mutex sessions_mu;
    std::condition_variable exited_cv;  // with sessions_mu: txShutdown reached EXITED
    uint8_t txShutdown = P4RT_DEVICE_TX_S_NOT_STARTED;
    bool shutdown = false;
    std::vector<SessionRef> sessions;
    OptEId maxElectionId;
    std::optional<p4::v1::ForwardingPipelineConfig> config;
    std::shared_ptr<P4RTP4Info> p4rtP4Info;
    std::map<std::string, p4::v1::TableEntry> nsTableMap;
    uint64_t SessionIdCnt = 0;
};
using DeviceRef = std::shared_ptr<P4RTServerDevice>;

}  // namespace p4rt
