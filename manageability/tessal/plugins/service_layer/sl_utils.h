// Service-layer spine shared by every service-layer service: the channel
// table through which library answers reach the waiting call, readiness,
// stream ownership, traces and small helpers. sl_startup.cc starts the
// library and registers the services; sl_global.cc, sl_interface.cc and the
// sl_route_*.cc files hold the services.
//
// Lock order: slStreamChan::chanLock before slChanTable's lock; a reply
// queue's own lock is taken last and never waited on under the table lock.
#pragma once

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <cstdarg>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "kit/chan.h"
#include "sl_api.h"
#include "sl_common_types.pb.h"

namespace tessal::sl {

using Errno = service_layer::SLErrorStatus_SLErrno;

// Codes the daemon sets itself.
constexpr uint32_t kSlEinval = 5;
constexpr uint32_t kSlNotAvailable = 7;
constexpr uint32_t kSlNotConnected = 1;
constexpr uint32_t kSlEnomem = 3;
constexpr uint32_t kSlSomeErr = 10;
constexpr uint32_t kSlTimeout = 11;
constexpr uint32_t kSlNotifTerm = 12;
constexpr uint32_t kSlAuthFail = 13;
constexpr uint32_t kSlInternal = 0x100004;

// One library answer: the batch passes to whoever receives the record.
struct slBatchResult {
    sl_api_batch_t batch = nullptr;
    uint32_t batchErr = 0;
    uint64_t sync_ctx = 0;
};

using ReplyQueue = Chan<slBatchResult>;

struct SlChanParam {
    uint64_t chanID = 0;
    std::shared_ptr<ReplyQueue> rspChan;
    // Set when an answer found the queue full: the reader was too slow and
    // the queue was closed behind the lost answer.
    std::shared_ptr<std::atomic<bool>> overrun = std::make_shared<std::atomic<bool>>(false);
};

// The chanID counter every service-layer service takes its ids from: the
// new value is the id, so the first is 1.
extern std::atomic<uint64_t> slChanIDCounter;

// The one channel table of the service-layer services.
class slChanTableT {
public:
    uint64_t nextID() { return ++slChanIDCounter; }
    int insertChan(uint64_t id, const SlChanParam &e);
    int deleteChan(uint64_t id);
    // Hands rec to the queue of id without waiting; false (batch not taken)
    // when the id is gone, its queue is closed or full. close_after closes
    // the queue behind the record (an unsubscription's final answer).
    bool deliver(uint64_t id, const slBatchResult &rec, bool close_after = false);
    void reset();

private:
    std::mutex mu_;
    std::map<uint64_t, SlChanParam> map_;  // guarded by mu_
};
slChanTableT &slChanTable();

// Ownership of one kind of stream that one client holds at a time.
struct slStreamChan {
    std::mutex chanLock;
    std::atomic<uint64_t> currentChanID{0};
    std::atomic<bool> streamConnected{false};
};
slStreamChan &slInitStream();

// Makes a queue of cap records under a new id in the table; false when the
// table refused it.
bool slNewChan(size_t cap, SlChanParam *out);

// Removes the id on scope exit (SLRpcExit).
class SlRpcExitGuard {
public:
    explicit SlRpcExitGuard(uint64_t id) : id_(id) {}
    ~SlRpcExitGuard();
    void retarget(uint64_t id) { id_ = id; }

private:
    uint64_t id_;
};
void SLRpcExit(uint64_t id);

// Waits for one record for at most the service-layer wait, waking early
// when the call is cancelled or the server stops. Ok, Timeout, Closed or
// Cancelled.
ChanStatus slWait(ReplyQueue &q, slBatchResult *out, grpc::ServerContext *ctx);
ChanStatus slWaitFor(ReplyQueue &q, slBatchResult *out, grpc::ServerContext *ctx, std::chrono::seconds d);
// The service-layer wait (3600 s); tests may shorten it, and the platform
// fact "tessald_sl_wait_seconds" sets it at the library's start.
extern std::atomic<long> slWaitSeconds;
// The fact's value: 1 to 3600 seconds, 3600 when absent or out of range.
long slWaitSecondsFact();
inline std::chrono::seconds slWaitLimit() { return std::chrono::seconds(slWaitSeconds.load()); }

// 0 ready; 7 library not ready; 1 no accepted init stream.
uint32_t slIsServiceReady();
// The one caller check of every service-layer call: 0 admits, 13
// (SL_AUTH_FAIL) refuses. It admits every caller until the daemon's
// authenticator is wired in.
uint32_t slAuthorizeCall(grpc::ServerContext *ctx);
// Every service-layer call passes here first: 13 when the caller is refused,
// else the readiness code.
uint32_t slCheckCall(grpc::ServerContext *ctx);
bool slLibReady();
void slSetLibReady(bool ready);

// fmt formatted with ap.
std::string slVformat(const char *fmt, va_list ap);
void slLogInfo(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void slLogError(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void slRouteLogErr(uint32_t err, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void slRouteLogEvt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

const char *SlOpStr(int op);
std::string slGetCString(const char *buf, size_t size);
// Frees batch with dtor (any family).
void call_dtor(void (*dtor)(sl_api_batch_t), sl_api_batch_t batch);
// Takes records until the queue closes (freeing their batches) or the wait
// runs out.
void slChannelDrain(SlChanParam &e, void (*dtor)(sl_api_batch_t));
// Text of an SLErrno code: its name, or the number.
std::string slErrName(uint32_t code);

// The init stream's reply functions (library threads): 0 delivered, -1 no
// channel.
int slClientInitRsp(uint32_t err, uint64_t corr);
int slFatalNfn(sl_api_batch_t batch, uint32_t err);

// Registers the eight service-layer services' factories.
void SlInstallServices();

}  // namespace tessal::sl
