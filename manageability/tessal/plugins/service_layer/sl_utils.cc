// Channel table, readiness, traces and helpers of the service layer.
#include "front/user_auth.h"
#include "sl_utils.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "plat_root.h"

namespace tessal::sl {

std::atomic<long> slWaitSeconds{3600};

long slWaitSecondsFact() { return plat_fact_range("tessald_sl_wait_seconds", 1, 3600, 3600); }
std::atomic<uint64_t> slChanIDCounter{0};

std::string slVformat(const char *fmt, va_list ap)
{
    va_list cp;
    va_copy(cp, ap);
    int n = vsnprintf(nullptr, 0, fmt, cp);
    va_end(cp);
    if (n < 0)
        return fmt;
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    vsnprintf(buf.data(), buf.size(), fmt, ap);
    return std::string(buf.data(), static_cast<size_t>(n));
}

namespace {

std::atomic<bool> g_lib_ready{false};


// "SLRoute: " and the text, formatted once on the stack: these lines are
// written for every batch. A longer line takes the heap.
class RouteLine {
public:
    RouteLine(const char *fmt, va_list ap)
    {
        static constexpr char kPrefix[] = "SLRoute: ";
        constexpr size_t np = sizeof(kPrefix) - 1;
        memcpy(buf_, kPrefix, np);
        va_list cp;
        va_copy(cp, ap);
        int n = vsnprintf(buf_ + np, sizeof(buf_) - np, fmt, cp);
        va_end(cp);
        if (n < 0)
            long_ = std::string(kPrefix) + fmt;
        else if (static_cast<size_t>(n) >= sizeof(buf_) - np)
            long_ = kPrefix + slVformat(fmt, ap);
    }
    const char *c_str() const { return long_.empty() ? buf_ : long_.c_str(); }

private:
    char buf_[512];
    std::string long_;
};

}  // namespace

int slChanTableT::insertChan(uint64_t id, const SlChanParam &e)
{
    std::lock_guard<std::mutex> g(mu_);
    if (map_.emplace(id, e).second)
        return 0;
    slLogError("insertChan: chanID %llu already present", static_cast<unsigned long long>(id));
    return -1;
}

int slChanTableT::deleteChan(uint64_t id)
{
    std::lock_guard<std::mutex> g(mu_);
    if (map_.erase(id))
        return 0;
    slLogError("Failed to find chanID %llu", static_cast<unsigned long long>(id));
    return -1;
}

bool slChanTableT::deliver(uint64_t id, const slBatchResult &rec, bool close_after)
{
    std::lock_guard<std::mutex> g(mu_);
    auto it = map_.find(id);
    if (it == map_.end())
        return false;
    // Never wait for room here: a stalled reader must not hold the table.
    ChanStatus st = it->second.rspChan->send(rec, nullptr, Clock::now());
    if (st == ChanStatus::Timeout) {
        it->second.overrun->store(true);
        it->second.rspChan->close();
        slLogError("chanID %llu: reply queue full, reader too slow; queue closed",
                   static_cast<unsigned long long>(id));
        return false;
    }
    if (st != ChanStatus::Ok)
        return false;
    if (close_after)
        it->second.rspChan->close();
    return true;
}

void slChanTableT::reset()
{
    std::lock_guard<std::mutex> g(mu_);
    map_.clear();
    slChanIDCounter = 0;
}

slChanTableT &slChanTable()
{
    static slChanTableT t;
    return t;
}

slStreamChan &slInitStream()
{
    static slStreamChan s;
    return s;
}

bool slNewChan(size_t cap, SlChanParam *out)
{
    out->rspChan = std::make_shared<ReplyQueue>(cap);
    out->chanID = slChanTable().nextID();
    return slChanTable().insertChan(out->chanID, *out) == 0;
}

void SLRpcExit(uint64_t id)
{
    slChanTable().deleteChan(id);
    slLogInfo("rpc exit: delete chanID %llu", static_cast<unsigned long long>(id));
}

SlRpcExitGuard::~SlRpcExitGuard()
{
    SLRpcExit(id_);
}

ChanStatus slWaitFor(ReplyQueue &q, slBatchResult *out, grpc::ServerContext *ctx, std::chrono::seconds d)
{
    Deadline end = Clock::now() + d;
    for (;;) {
        Deadline slice = Clock::now() + std::chrono::milliseconds(500);
        ChanStatus st = q.recv(out, nullptr, slice < end ? slice : end);
        if (st != ChanStatus::Timeout)
            return st;
        if (Clock::now() >= end)
            return ChanStatus::Timeout;
        if (ctx && ctx->IsCancelled())
            return ChanStatus::Cancelled;
    }
}

ChanStatus slWait(ReplyQueue &q, slBatchResult *out, grpc::ServerContext *ctx)
{
    return slWaitFor(q, out, ctx, slWaitLimit());
}

bool slLibReady()
{
    return g_lib_ready.load();
}

void slSetLibReady(bool ready)
{
    g_lib_ready.store(ready);
}

uint32_t slIsServiceReady()
{
    if (!g_lib_ready.load()) {
        slLogError("Service Not ready: SL Lib callback pending");
        return kSlNotAvailable;
    }
    if (!slInitStream().streamConnected.load()) {
        slLogError("Service Not ready: client not connected");
        return kSlNotConnected;
    }
    return 0;
}

// The one check every service-layer call passes before it touches the
// library: the caller is authenticated like any other service's; a refusal
// is answered in band with 13 (SL_AUTH_FAIL).
uint32_t slAuthorizeCall(grpc::ServerContext *ctx)
{
    std::string user;
    grpc::Status st = tessal::AuthenticateCall(ctx, &user);
    if (st.ok())
        return 0;
    slLogError("authentication failed: %s", st.error_message().c_str());
    return kSlAuthFail;
}

uint32_t slCheckCall(grpc::ServerContext *ctx)
{
    if (uint32_t a = slAuthorizeCall(ctx)) {
        slLogError("caller refused: 0x%x", a);
        return kSlAuthFail;
    }
    return slIsServiceReady();
}

void slLogInfo(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string s = "SLRPC: " + slVformat(fmt, ap);
    va_end(ap);
    sl_api_vorrik(s.c_str(), 0);
}

void slLogError(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string s = "SLRPC: " + slVformat(fmt, ap);
    va_end(ap);
    sl_api_vorrik(s.c_str(), 0);
}

void slRouteLogErr(uint32_t err, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    RouteLine l(fmt, ap);
    va_end(ap);
    sl_api_route_err_trace(l.c_str(), err);
}

void slRouteLogEvt(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    RouteLine l(fmt, ap);
    va_end(ap);
    sl_api_route_evt_trace(l.c_str());
}

const char *SlOpStr(int op)
{
    static const char *const names[] = {
        nullptr, "slOpRoutev4Add", "slOpRoutev4Update", "slOpRoutev4Delete", "slOpRoutev4VrfRegAdd",
        "sLOpRoutev4VrfEOF", "sLOpRoutev4VrfRegDelete", "slOpRoutev6Add", "slOpRoutev6Update", "slOpRoutev6Delete",
        "slOpRoutev6VrfRegAdd", "sLOpRoutev6VrfEOF", "sLOpRoutev6VrfRegDelete", "slOpRouteNotifEnable",
        "slOpRouteNotifDisable", "slOpMplsLblBlkAdd", "slOpMplsLblBlkDelete", "sLOpBfdv4Add", "sLOpBfdv4Delete",
        "sLOpBfdv4Update", "sLOpBfdv4Get", "slL2OpRouteAdd", "slL2OpRouteUpdate", "slL2OpRouteDelete",
        "slL2OpRegAdd", "slL2OpRegEOF", "slL2OpRegDelete", "slL2OpBdRegAdd", "slL2OpBdRegEOF",
        "slL2OpBdRegDelete"};
    if (op <= 0 || op >= static_cast<int>(sizeof(names) / sizeof(names[0])))
        return "unknown slOp";
    return names[op];
}

std::string slGetCString(const char *buf, size_t size)
{
    const void *nul = memchr(buf, 0, size);
    return std::string(buf, nul ? static_cast<const char *>(nul) - buf : size);
}

void call_dtor(void (*dtor)(sl_api_batch_t), sl_api_batch_t batch)
{
    if (dtor && batch)
        dtor(batch);
}

void slChannelDrain(SlChanParam &e, void (*dtor)(sl_api_batch_t))
{
    for (;;) {
        slBatchResult r;
        ChanStatus st = slWait(*e.rspChan, &r, nullptr);
        if (st == ChanStatus::Ok) {
            if (r.batch) {
                slLogInfo("slChannelDrain: Freeing allocated batch result");
                call_dtor(dtor, r.batch);
            }
            continue;
        }
        if (st == ChanStatus::Closed)
            return;
        slLogError("slNotifChannelDrain timeout chanID %llu", static_cast<unsigned long long>(e.chanID));
        sl_api_handle_timeout();
        return;
    }
}

std::string slErrName(uint32_t code)
{
    const std::string &n = service_layer::SLErrorStatus_SLErrno_Name(static_cast<Errno>(code));
    return n.empty() ? std::to_string(code) : n;
}

}  // namespace tessal::sl
