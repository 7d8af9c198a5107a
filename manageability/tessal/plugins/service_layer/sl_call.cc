// The service-layer call frame (sl_call.h) and where its lines go.
#include "sl_call.h"

#include <cstdarg>

#include "sl_mpls.h"

namespace tessal::sl {

// Carries a call through its check, trace, reply channel and wait, and sends its lines through a
// pair of function pointers. A finished line is passed on as the argument of "%s", so a percent
// sign inside it is not read as a format again.
const SlCallLog kSlLog = {[](uint32_t, const char *l) { slLogError("%s", l); },
                          [](const char *l) { slLogInfo("%s", l); }};
const SlCallLog kSlMplsLog = {[](uint32_t c, const char *l) { slMplsLogErr(c, "%s", l); },
                              [](const char *l) { slMplsLogEvt("%s", l); }};
const SlCallLog kSlRouteLog = {[](uint32_t c, const char *l) { slRouteLogErr(c, "%s", l); },
                               [](const char *l) { slRouteLogEvt("%s", l); }};

uint32_t SlCall::check()
{
    uint32_t c = slCheckCall(ctx_);
    // The code goes to the log and also in as the last format argument; a text without 0x%x
    // ignores it. A call that is checked needs a refused text, since it is not tested for null.
    if (c)
        err(c, t_.refused, name_, c);
    return c;
}

uint32_t SlCall::admit()
{
    if (uint32_t c = check())
        return c;
    if (t_.trace)
        evt(t_.trace, name_);
    return 0;
}

uint32_t SlCall::openChan(size_t cap, uint32_t lineCode)
{
    if (!slNewChan(cap, &e_)) {
        if (t_.noChan)
            err(lineCode, t_.noChan, name_);
        return kSlInternal;
    }
    // The guard takes the id only once the table has accepted the channel.
    exit_.emplace(e_.chanID);
    return 0;
}

bool slRenewChan(SlChanParam &e, SlRpcExitGuard &exit)
{
    SlChanParam fresh;
    if (!slNewChan(10, &fresh))
        return false;
    // The fresh channel is in hand before the old id is given up. The guard must follow to the new
    // id, or it would still hold the old one when the stream ends.
    SLRpcExit(e.chanID);
    e = fresh;
    exit.retarget(e.chanID);
    return true;
}

uint32_t SlCall::wait(slBatchResult *r)
{
    return slCallWait(ctx_, e_, log_, t_, name_, r);
}

namespace {

// Formatted on the stack: route operations write these for every batch. A
// longer line takes the heap.
void line(const SlCallLog &log, bool err, uint32_t code, const char *fmt, va_list ap)
{
    char buf[512];
    va_list cp;
    // The first formatting uses up cp, which leaves ap unread for slVformat.
    va_copy(cp, ap);
    int n = vsnprintf(buf, sizeof(buf), fmt, cp);
    va_end(cp);
    std::string longer;
    // n is the full length without the terminator: 511 characters fit buf, 512 do not.
    if (n < 0 || static_cast<size_t>(n) >= sizeof(buf))
        longer = slVformat(fmt, ap);
    const char *l = longer.empty() ? buf : longer.c_str();
    if (err)
        log.err(code, l);
    else
        log.evt(l);
}

void errLine(const SlCallLog &log, uint32_t code, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    line(log, true, code, fmt, ap);
    va_end(ap);
}

void evtLine(const SlCallLog &log, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    line(log, false, 0, fmt, ap);
    va_end(ap);
}

}  // namespace

uint32_t slCallWait(grpc::ServerContext *ctx, const SlChanParam &e, const SlCallLog &log, const SlCallTexts &t,
                    const char *name, slBatchResult *r)
{
    const auto id = static_cast<unsigned long long>(e.chanID);
    ChanStatus st = slWait(*e.rspChan, r, ctx);
    if (st != ChanStatus::Ok) {
        if (t.timeout)
            errLine(log, kSlTimeout, t.timeout, name, id, static_cast<void *>(e.rspChan.get()));
        // Any failed wait answers kSlTimeout, a cancelled one too, but the library is told only
        // when the time really ran out.
        if (st == ChanStatus::Timeout)
            sl_api_handle_timeout();
        return kSlTimeout;
    }
    if (t.received)
        evtLine(log, t.received, name, id);
    return 0;
}

void SlCall::err(uint32_t code, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    line(log_, true, code, fmt, ap);
    va_end(ap);
}

void SlCall::evt(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    line(log_, false, 0, fmt, ap);
    va_end(ap);
}

}  // namespace tessal::sl
