// The frame of one service-layer call: the caller check, the nil request's
// answer, the request's trace, the reply channel and the wait for the
// library's answer, written once. A handler names its texts and where its
// lines go, and between open and wait makes its one library call on
// chanID(); what it decodes and answers stays its own.
#pragma once

#include <optional>

#include "sl_utils.h"

namespace tessal::sl {

// Where a service's lines go; err is told the code a line is about.
struct SlCallLog {
    void (*err)(uint32_t code, const char *line);
    void (*evt)(const char *line);
};
extern const SlCallLog kSlLog;       // the "SLRPC: " lines
extern const SlCallLog kSlMplsLog;   // the MPLS service's lines
extern const SlCallLog kSlRouteLog;  // the route services' traces

// The texts of a kind of call, as printf formats that take the call's name
// first; then refused takes the code, trace the request, timeout and
// received the channel id and its queue. A null text is a line the call
// does not write.
struct SlCallTexts {
    const char *refused;
    const char *trace;
    const char *noChan;
    const char *timeout;
    const char *received;
};

// The usual lines: kSlTexts where the code is written into the line (the
// "SLRPC: " lines), kSlCodeTexts where the log takes it (MPLS, routes),
// kSlOpTexts of an operation named by what it does (it opens its channel
// and waits under that name).
inline constexpr SlCallTexts kSlTexts = {"%s: slIsServiceReady 0x%x", "%s: %s", "%s: Could not insert Channel",
                                        "%s timeout chanID %llu", "%s received result from chanID %llu"};
inline constexpr SlCallTexts kSlCodeTexts = {"%s: slIsServiceReady", kSlTexts.trace, kSlTexts.noChan,
                                            kSlTexts.timeout, kSlTexts.received};
inline constexpr SlCallTexts kSlOpTexts = {nullptr, nullptr, "%s Could not insert Channel",
                                          "%s timeout chanID %llu, rspChan %p", kSlTexts.received};
// An operation's wait, named by the operation, that writes no queue.
inline constexpr SlCallTexts kSlWaitTexts = {nullptr, nullptr, nullptr, kSlTexts.timeout, kSlTexts.received};
// A stream's admission: its check and its one channel.
inline constexpr SlCallTexts kSlStreamTexts = {kSlTexts.refused, nullptr, "%s: Could not insert Channel - Exiting",
                                              nullptr, nullptr};
inline constexpr SlCallTexts kSlCodeStreamTexts = {"%s: slIsServiceReady", nullptr, kSlStreamTexts.noChan, nullptr,
                                                  nullptr};
// A notification stream's check and its subscription's trace.
inline constexpr SlCallTexts kSlNotifTexts = {kSlTexts.refused, "%s: New Client Get Notif Subscribe Request", nullptr,
                                             nullptr, nullptr};
// A call whose log takes the code and that traces no request.
inline constexpr SlCallTexts kSlCodeUntracedTexts = {kSlCodeTexts.refused, nullptr, kSlCodeTexts.noChan,
                                                     kSlCodeTexts.timeout, kSlCodeTexts.received};

// A stream's wait ran out: the answer that comes later must find no
// channel (and be freed by its result function) rather than be taken as
// the next message's. The stream goes on under a fresh id; false when the
// table refused one (e and exit then stay as they were).
bool slRenewChan(SlChanParam &e, SlRpcExitGuard &exit);

class SlCall {
public:
    // nilReq: the line of a nil request (taken as is); null when the call
    // has none to check.
    SlCall(grpc::ServerContext *ctx, const SlCallLog &log, const SlCallTexts &t, const char *name,
           const char *nilReq = nullptr)
        : ctx_(ctx), log_(log), t_(t), name_(name), nilReq_(nilReq)
    {
    }
    SlCall(const SlCall &) = delete;
    SlCall &operator=(const SlCall &) = delete;

    // The caller check, the nil request and the trace: 0 admits the call,
    // else the code to answer.
    template <class Req>
    uint32_t admit(const Req *req)
    {
        if (uint32_t c = check())
            return c;
        if (nilReq_ && !req) {
            err(kSlEinval, "%s", nilReq_);
            return kSlEinval;
        }
        if (t_.trace)
            evt(t_.trace, name_, req->ShortDebugString().c_str());
        return 0;
    }
    // The same for a call without a request: trace takes the name alone.
    uint32_t admit();
    // A reply queue of cap records under a new id, removed when the call
    // ends: 0, or kSlInternal when the table refused it (its line carries
    // lineCode: the VRF registration's says 5 though it answers kSlInternal).
    uint32_t openChan(size_t cap = 10, uint32_t lineCode = kSlInternal);
    // admit, then openChan.
    template <class Req>
    uint32_t open(const Req *req)
    {
        if (uint32_t c = admit(req))
            return c;
        return openChan();
    }
    // A stream's wait ran out: see slRenewChan.
    bool renewChan() { return slRenewChan(e_, *exit_); }
    uint64_t chanID() const { return e_.chanID; }
    SlChanParam &chan() { return e_; }
    // Waits for the library's answer into *r: 0, or kSlTimeout when none
    // came (a wait that ran out is told to the library as its timeout).
    uint32_t wait(slBatchResult *r);

    // A line of the call's own, formatted from fmt.
    void err(uint32_t code, const char *fmt, ...);
    void evt(const char *fmt, ...);

private:
    uint32_t check();

    grpc::ServerContext *ctx_;
    const SlCallLog &log_;
    const SlCallTexts &t_;
    const char *name_;
    const char *nilReq_;
    SlChanParam e_;
    std::optional<SlRpcExitGuard> exit_;
};

// SlCall::wait for a call on a channel that outlives it (a stream's).
uint32_t slCallWait(grpc::ServerContext *ctx, const SlChanParam &e, const SlCallLog &log, const SlCallTexts &t,
                    const char *name, slBatchResult *r);

}  // namespace tessal::sl
