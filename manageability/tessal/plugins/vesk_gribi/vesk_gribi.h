// gRIBI service: Modify, Get and Flush over the service-layer library's
// gRIBI calls. Shared state of the three handlers: the service object with
// its clients and election, the channel table through which the library's
// answers reach the waiting handler, client ids, readiness and traces.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include <grpcpp/grpcpp.h>

#include "gribi/gribi.grpc.pb.h"
#include "sl_api_gribi.h"

namespace tessal {
namespace vesk_gribi {

using Clock = std::chrono::steady_clock;

// A queue between a handler and the library's callbacks. Callbacks never
// wait on it (push or offer): a callback holds the channel table's lock,
// so a wait there would stall every gRIBI call.
template <class T>
class GQueue {
public:
    explicit GQueue(size_t cap) : cap_(cap) {}
    GQueue(const GQueue &) = delete;
    GQueue &operator=(const GQueue &) = delete;
    ~GQueue() = default;

    // Waits for room; false when the queue is closed.
    bool send(T v)
    {
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait(lk, [this] { return closed_ || q_.size() < cap_; });
        if (closed_)
            return false;
        q_.push_back(std::move(v));
        cv_.notify_all();
        return true;
    }
    // No wait: false when full or closed (the caller keeps the value).
    bool offer(T &v)
    {
        std::lock_guard<std::mutex> lk(mu_);
        if (closed_ || q_.size() >= cap_)
            return false;
        q_.push_back(std::move(v));
        cv_.notify_all();
        return true;
    }
    // No wait and no room check: for the few answers of the library's
    // callbacks, whose producer is held back by its own waits.
    bool push(T &v)
    {
        std::lock_guard<std::mutex> lk(mu_);
        if (closed_)
            return false;
        q_.push_back(std::move(v));
        cv_.notify_all();
        return true;
    }
    enum Got { Ok, Closed, Timeout };
    Got recv(T *out, Clock::time_point dl = Clock::time_point::max())
    {
        std::unique_lock<std::mutex> lk(mu_);
        while (q_.empty() && !closed_) {
            if (dl == Clock::time_point::max())
                cv_.wait(lk);
            else if (cv_.wait_until(lk, dl) == std::cv_status::timeout && q_.empty() && !closed_)
                return Timeout;
        }
        if (q_.empty())
            return Closed;
        *out = std::move(q_.front());
        q_.pop_front();
        cv_.notify_all();
        return Ok;
    }
    void close()
    {
        std::lock_guard<std::mutex> lk(mu_);
        closed_ = true;
        cv_.notify_all();
    }
    // Takes what is left (after close) so its owner can free it.
    std::deque<T> drain()
    {
        std::lock_guard<std::mutex> lk(mu_);
        std::deque<T> out;
        out.swap(q_);
        return out;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<T> q_;
    size_t cap_;
    bool closed_ = false;
};

struct slBatchResult {
    sl_api_batch_t batch = nullptr;
    sl_api_errcode_t batchErr = 0;
    uint64_t sync_ctx = 0;
};

using RespQueue = GQueue<std::shared_ptr<gribi::ModifyResponse>>;
using BatchQueue = GQueue<slBatchResult>;

// What Get's producer and callback hand its handler, in order.
struct GetEvent {
    std::shared_ptr<gribi::GetResponse> resp;  // a response, or
    grpc::Status err;                          // an error when resp is null
};
using GetQueue = GQueue<GetEvent>;

struct gribiChanEntry {
    uint64_t chanID = 0;
    std::shared_ptr<RespQueue> respCh;
    std::shared_ptr<RespQueue> syncCh;
    std::shared_ptr<BatchQueue> batchRspCh;
    std::shared_ptr<GetQueue> errCh;
};

class GribiChanTable {
public:
    int insertChan(uint64_t id, std::shared_ptr<gribiChanEntry> e);
    int deleteChan(uint64_t id);
    // Returns with the mutex held, found or not; the caller calls unlock.
    std::shared_ptr<gribiChanEntry> lockFindChan(uint64_t id, bool *found);
    void unlock();
    void reset();

private:
    std::mutex mu_;
    std::unordered_map<uint64_t, std::shared_ptr<gribiChanEntry>> map_;
};
GribiChanTable &gribiChanTable();
void GRIBIRpcExit(uint64_t id);

uint64_t getNewClientId();
bool serviceReady();
void gribiServiceReadyCb(uint32_t status);

struct uint128 {
    uint64_t lo = 0, hi = 0;
    bool Equals(const uint128 &o) const { return lo == o.lo && hi == o.hi; }
};
// -1, 0, 1: a against b as unsigned 128-bit numbers.
int cmpElec(const gribi::Uint128 &a, const gribi::Uint128 &b);
std::string elecStr(const gribi::Uint128 *e);

struct clientParams {
    bool ExpectElecID = false;
    bool Persist = false;
    bool FIBAck = false;
    bool Equal(const clientParams &o) const
    {
        return ExpectElecID == o.ExpectElecID && Persist == o.Persist && FIBAck == o.FIBAck;
    }
};

struct clientState {
    std::shared_ptr<clientParams> params = std::make_shared<clientParams>();
    bool setParams = false;
    std::shared_ptr<gribi::Uint128> lastElecID;
};

struct electionDetails {
    uint64_t Primary = 0;
    std::shared_ptr<gribi::Uint128> ID;
    uint64_t client = 0;
    std::shared_ptr<gribi::Uint128> clientLatest;
};

class GRIBIServer final : public gribi::gRIBI::Service {
public:
    grpc::Status Modify(grpc::ServerContext *ctx,
                        grpc::ServerReaderWriter<gribi::ModifyResponse, gribi::ModifyRequest> *stream) override;
    grpc::Status Get(grpc::ServerContext *ctx, const gribi::GetRequest *req,
                     grpc::ServerWriter<gribi::GetResponse> *writer) override;
    grpc::Status Flush(grpc::ServerContext *ctx, const gribi::FlushRequest *req,
                       gribi::FlushResponse *resp) override;

    grpc::Status newClient(uint64_t id);
    void deleteClient(uint64_t id);
    bool getClientState(uint64_t id, clientState *out);
    bool getClientStateCopy(uint64_t id, clientState *out, std::string *err);
    std::string setClientParams(uint64_t id, const clientParams &p);
    grpc::Status updateParams(uint64_t id, const gribi::SessionParameters *p);
    bool checkClientsConsistent(uint64_t id, const clientParams *p, std::string *err);
    grpc::Status checkParams(uint64_t id, const gribi::SessionParameters *p, gribi::ModifyResponse *out);
    bool storeClientElectionID(uint64_t id, const gribi::Uint128 &e);
    grpc::Status runElection(uint64_t id, const gribi::Uint128 &e, gribi::ModifyResponse *out);
    electionDetails getElection();

    grpc::Status checkFlushRequest(const gribi::FlushRequest *req);

    // Modify internals (gribi_modify.cc)
    grpc::Status doModifyOperation(const google::protobuf::RepeatedPtrField<gribi::AFTOperation> &ops,
                                   const std::shared_ptr<gribiChanEntry> &entry, const electionDetails &snap,
                                   uint32_t ackType);

    std::shared_mutex elecMu;
    std::shared_ptr<gribi::Uint128> curElecID;  // guarded by elecMu
    uint64_t curPrimary = 0;                    // guarded by elecMu

private:
    std::shared_mutex csMu;
    std::unordered_map<uint64_t, std::shared_ptr<clientState>> cs;  // guarded by csMu
};

// Registration: installs the service's factory (each server start makes a
// new GRIBIServer with a fresh channel table) and makes sure the library
// runs, also when the service layer is off.
void GRIBIInstall();
std::unique_ptr<grpc::Service> GRIBIInit();

// Traces into the library's trace buffer.
void gribiLogInfo(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void gribiLogError(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void modifyLogEvt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void modifyLogErr(uint32_t code, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
std::string cErrGo(sl_api_errcode_t code);
// A library error as the INTERNAL status the calls answer.
grpc::Status apiErr(sl_api_errcode_t e);

// Room for answers waiting to be sent.
inline constexpr size_t kQueueRoom = 1000;
// How long a call waits on the library: 3600 s, or the platform fact
// "tessald_sl_wait_seconds" read when the service is made.
std::chrono::seconds gribiBackendWait();
std::string slGetCString(const char *buf, size_t size);
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
int64_t nowNanos();

// Modify error answers.
void sendErrOnRespChan(const std::string &text, RespQueue &q, uint64_t id);
grpc::Status addModifyErrDetails(grpc::StatusCode code, const std::string &msg,
                                 gribi::ModifyRPCErrorDetails::Reason reason);
grpc::Status addFlushErrDetailsOrReturn(grpc::StatusCode code, const std::string &msg,
                                        gribi::FlushResponseError::Reason reason);
// The text form of a status as clients print it.
std::string statusText(const grpc::Status &st);

// Translation of entries to library routes (gribi_utils.cc).
uint32_t getSLOper(gribi::AFTOperation::Operation op);
sl_api_route_t translateNH(const gribi_aft::Afts::NextHopKey &k, RespQueue &q, uint64_t id, uint32_t op);
sl_api_route_t translateNHG(const gribi_aft::Afts::NextHopGroupKey &k, RespQueue &q, uint64_t id, uint32_t op);
sl_api_route_t translateIPV4(const gribi_aft::Afts::Ipv4EntryKey &k, RespQueue &q, uint64_t id, uint32_t op);
sl_api_route_t translateIPV6(const gribi_aft::Afts::Ipv6EntryKey &k, RespQueue &q, uint64_t id, uint32_t op);
// Library routes read back (gribi_utils.cc).
grpc::Status translateGetBatch(sl_api_batch_t batch, const char *vrfBuf, uint32_t kind, uint32_t count,
                               uint64_t chanID, std::vector<gribi::AFTEntry> *out);

}  // namespace vesk_gribi
}  // namespace tessal
