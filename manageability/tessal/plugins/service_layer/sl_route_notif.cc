// Route notification stream: one stream per address family owns the
// library subscription; a receive task hands the client's enable and disable
// requests to the library while the stream's own task sends the answers,
// markers, routes and VRF events that arrive on its queue.
//
// Lock order: the family's chanLock and the stream's notifMutex are never
// held together.
#include <thread>

#include "sl_route.h"
#include "stream_read.h"

namespace tessal::sl {

namespace {

slStreamChan &notifStream(int f)
{
    static slStreamChan s4, s6;
    return f == 4 ? s4 : s6;
}

template <int F>
struct NotifCtx {
    using Stream = grpc::ServerReaderWriter<typename Fam<F>::Notif, slpb::SLRouteGetNotifMsg>;
    Stream *stream;
    SlChanParam chanItem;
    std::mutex notifMutex;  // guards the fields below and every send
    std::atomic<uint32_t> req_count{0};
    bool slRspTimerRunning = false;
    Deadline timerEnd;
    bool main_task_exited = false;
    std::atomic<bool> recvDone{false};
    // Set by the receive task before recvDone: a message that did not
    // decode, which the stream ends with.
    Status recvErr;

    bool send(const typename Fam<F>::Notif &ev)
    {
        if (!stream->Write(ev)) {
            slRouteLogErr(kSlEinval, "RouteNotifSendMsg: error %s", "write failed");
            return false;
        }
        return true;
    }
    // Caller holds notifMutex.
    void sendErrLocked(uint32_t code)
    {
        slRouteLogEvt("RouteNotifSendErr: afi %d err %u", F, code);
        typename Fam<F>::Notif ev;
        ev.set_eventtype(slpb::SL_EVENT_TYPE_ERROR);
        ev.mutable_errstatus()->set_status(static_cast<Errno>(code));
        if (!stream->Write(ev))
            slRouteLogErr(kSlEinval, "RouteNotifSendErr: error %s", "write failed");
    }
    void sendErr(uint32_t code)
    {
        std::lock_guard<std::mutex> g(notifMutex);
        sendErrLocked(code);
    }
    void sendStatusLocked(uint64_t corr, const std::string &vrf, uint32_t code)
    {
        slRouteLogEvt("RouteNotifSendStatus: afi %d request# %llu vrf %s status %u", F, ull(corr), vrf.c_str(), code);
        typename Fam<F>::Notif ev;
        ev.set_eventtype(slpb::SL_EVENT_TYPE_STATUS);
        auto *st = ev.mutable_notifstatus();
        st->set_correlator(corr);
        st->set_vrfname(vrf);
        st->mutable_notifstatus()->set_status(static_cast<Errno>(code));
        send(ev);
    }
    void sendMarker(bool start, const std::string &vrf)
    {
        if (vrf.empty()) {
            slRouteLogErr(kSlEinval, start ? "RouteNotifSendSOC: afi %d, error: no vrf" : "RouteNotifSendEOC: afi %d, error: no vrf",
                          F);
            return;
        }
        slRouteLogEvt(start ? "RouteNotifSendSOC: afi %d vrf %s" : "RouteNotifSendEOC: afi %d vrf %s", F, vrf.c_str());
        typename Fam<F>::Notif ev;
        ev.set_eventtype(start ? slpb::SL_EVENT_TYPE_START_MARKER : slpb::SL_EVENT_TYPE_END_MARKER);
        ev.mutable_marker()->set_vrfname(vrf);
        std::lock_guard<std::mutex> g(notifMutex);
        send(ev);
    }
};

// Hands one enable (13) or disable (14) to the library; 0 or the refusal.
uint32_t sLRouteNotifSendtoSL(int op, uint64_t corr, const std::string &vrf, const std::string &proto,
                              const std::string &tag, const SlChanParam &e, uint32_t afi)
{
    sl_api_errcode_t err = 0;
    sl_api_batch_t b = sl_api_route_notif_batch_ctor(vrf.c_str(), proto.c_str(), tag.c_str(), &err);
    if (err || !b) {
        if (b)
            sl_api_route_notif_batch_dtor(b);
        err = err ? err : kSlEnomem;
        slRouteLogErr(err, "RouteNotif: failed to create batch error");
        return err;
    }
    if ((err = sl_api_batch_set_correlator(b, corr))) {
        slRouteLogErr(err, "RouteNotif: correlator error");
        sl_api_route_notif_batch_dtor(b);
        return err;
    }
    err = op == 13 ? sl_api_route_notif_batch_enable(b, afi, sl_route_notif_cb, e.chanID)
                   : sl_api_route_notif_batch_disable(b, afi, sl_route_notif_cb, e.chanID);
    if (err) {
        slRouteLogErr(err, "RouteNotif: failed to deliver batch error");
        sl_api_route_notif_batch_dtor(b);
    }
    return err;
}

void freeNotifBatch(sl_api_batch_t b)
{
    if (!b)
        return;
    if (sl_api_route_notif_batch_verify(b))
        sl_api_route_batch_dtor(b);
    else
        sl_api_route_notif_batch_dtor(b);
}

template <int F>
void recvTask(NotifCtx<F> *c)
{
    slpb::SLRouteGetNotifMsg req;
    Status end;
    while (tessal::wire::streamRead(c->stream, &req, &end)) {
        std::lock_guard<std::mutex> g(c->notifMutex);
        if (c->main_task_exited) {
            slRouteLogErr(kSlEinval, "RouteNotif: afi %d chanID %llu receive task: main task left", F,
                          ull(c->chanItem.chanID));
            break;
        }
        int op = req.oper() == slpb::SL_NOTIFOP_ENABLE ? 13 : 14;
        slRouteLogEvt("RouteNotif: afi %d chanID %llu request# %llu op %d vrf %s redist %s %s", F,
                      ull(c->chanItem.chanID), ull(req.correlator()), op, req.vrfname().c_str(),
                      req.srcproto().c_str(), req.srcprototag().c_str());
        uint32_t code = req.vrfname().empty()
                            ? kSlEinval
                            : sLRouteNotifSendtoSL(op, req.correlator(), req.vrfname(), req.srcproto(),
                                                   req.srcprototag(), c->chanItem, Fam<F>::afi);
        if (code)
            c->sendStatusLocked(req.correlator(), req.vrfname(), code);
        else
            c->req_count++;
        if (c->req_count > 0 && !c->slRspTimerRunning) {
            c->timerEnd = Clock::now() + slWaitLimit();
            c->slRspTimerRunning = true;
        }
        slRouteLogEvt("RouteNotif: afi %d chanID %llu send to SL, %u requests", F, ull(c->chanItem.chanID),
                      c->req_count.load());
    }
    if (!end.ok())
        slRouteLogErr(kSlEinval, "RouteNotif: afi %d chanID %llu receive task ends: %s", F, ull(c->chanItem.chanID),
                      end.error_message().c_str());
    else
        slRouteLogErr(kSlEinval, "RouteNotif: afi %d chanID %llu receive task ends", F, ull(c->chanItem.chanID));
    c->recvErr = end;
    c->recvDone = true;
}

template <int F>
void handleNotifBatch(NotifCtx<F> *c, sl_api_batch_t b, uint32_t d)
{
    slRouteLogEvt("RouteNotif: afi %d chanID %llu recv notif from SL, %u requests", F, ull(c->chanItem.chanID),
                  c->req_count.load());
    uint32_t t = 0;
    if (sl_api_route_batch_get_table_event(b, &t)) {
        sl_api_route_batch_dtor(b);
        return;
    }
    if (t) {
        slRouteLogEvt("RouteNotif: afi %d chanID %llu recv table event %u", F, ull(c->chanItem.chanID), t);
        char buf[128];
        if (sl_api_errcode_t e = sl_api_route_batch_get_vrf_name(b, buf, sizeof(buf))) {
            slRouteLogErr(e, "RouteNotif: VrfMsg VRF error");
            sl_api_route_batch_dtor(b);
            return;
        }
        typename Fam<F>::Notif ev;
        ev.set_eventtype(slpb::SL_EVENT_TYPE_VRF);
        ev.mutable_vrf()->set_vrfname(slGetCString(buf, sizeof(buf)));
        ev.mutable_vrf()->set_status(t == 1   ? slpb::SL_OBJOP_ADD
                                     : t == 2 ? slpb::SL_OBJOP_DELETE
                                     : t == 3 ? slpb::SL_OBJOP_UPDATE
                                              : slpb::SL_OBJOP_RESERVED);
        sl_api_route_batch_dtor(b);
        slRouteLogEvt("RouteNotifSendVRF: afi %d vrf %s", F, ev.vrf().vrfname().c_str());
        std::lock_guard<std::mutex> g(c->notifMutex);
        c->send(ev);
        return;
    }
    uint8_t soc = 0, eoc = 0;
    if (sl_api_errcode_t e = sl_api_route_batch_get_soc_eoc(b, &soc, &eoc)) {
        slRouteLogErr(e, "RouteNotif: get soc/eoc error");
        soc = eoc = 0;
    }
    uint32_t n = 0;
    sl_api_route_batch_get_route_count(b, &n);
    slRouteLogEvt("RouteNotif: afi %d chanID %llu recv route, SOC %d EOC %d, %u routes", F, ull(c->chanItem.chanID),
                  soc, eoc, n);
    typename Fam<F>::Notif ev;
    GetRspInfo info = SLRoutevGetRspMsg<F>(b, d, nullptr, &ev);
    if (info.status) {
        // Say what was lost, then still send what converted and the markers.
        c->sendErr(info.status);
        if (info.vrf.empty())
            return;
    }
    if (soc)
        c->sendMarker(true, info.vrf);
    if (info.placed > 0) {
        slRouteLogEvt("RouteNotifSendRoute: afi %d vrf %s, %u routes", F, info.vrf.c_str(), info.placed);
        std::lock_guard<std::mutex> g(c->notifMutex);
        c->send(ev);
    }
    if (eoc)
        c->sendMarker(false, info.vrf);
}

template <int F>
void handleAnswer(NotifCtx<F> *c, sl_api_batch_t b, uint32_t d)
{
    {
        std::lock_guard<std::mutex> g(c->notifMutex);
        if (c->req_count > 0)
            c->req_count--;
        if (c->req_count > 0) {
            c->timerEnd = Clock::now() + slWaitLimit();
            c->slRspTimerRunning = true;
        } else {
            c->slRspTimerRunning = false;
        }
    }
    uint32_t code = 0;
    uint64_t corr = 0;
    std::string vrf;
    if (!b) {
        code = kSlInternal;
        slRouteLogErr(code, "RouteNotif: RspGetInfo nil batch error");
    } else {
        char buf[128];
        if ((code = sl_api_batch_get_correlator(b, &corr)) == 0 &&
            (code = sl_api_route_batch_get_vrf_name(b, buf, sizeof(buf))) == 0)
            vrf = slGetCString(buf, sizeof(buf));
    }
    slRouteLogEvt("RouteNotif: afi %d chanID %llu recv rsp# %llu vrf %s from SL, %u requests", F,
                  ull(c->chanItem.chanID), ull(corr), vrf.c_str(), c->req_count.load());
    if (code)
        c->sendErr(code);
    else if (!vrf.empty()) {
        std::lock_guard<std::mutex> g(c->notifMutex);
        c->sendStatusLocked(corr, vrf, d);
    }
    if (b)
        sl_api_route_notif_batch_dtor(b);
}

}  // namespace

namespace {

// The stream's way out: the entry and the subscription go (when the
// library's stream is still this one), and what is still queued is freed.
template <int F>
void notifExit(NotifCtx<F> &c, slStreamChan &own, uint64_t id)
{
    slRouteLogEvt("RouteNotif: afi %d chanID %llu exiting", F, ull(id));
    {
        std::lock_guard<std::mutex> g(c.notifMutex);
        c.slRspTimerRunning = false;
        c.main_task_exited = true;
    }
    slChanTable().deleteChan(id);
    {
        std::lock_guard<std::mutex> g(own.chanLock);
        if (own.currentChanID.load() == id) {
            own.currentChanID.store(0);
            slRouteLogEvt("RouteNotif: afi %d chanID %llu unsubscribe...", F, ull(id));
            sLRouteNotifSendtoSL(14, 0, "", "", "", c.chanItem, Fam<F>::afi);
        }
    }
    // Records still queued are the stream's to free.
    slBatchResult r;
    while (c.chanItem.rspChan->try_recv(&r) == ChanStatus::Ok)
        freeNotifBatch(r.batch);
    slRouteLogEvt("RouteNotif: afi %d chanID %llu exited", F, ull(id));
}

// The answers and notifications of the library to the client until the
// receive task ended with nothing pending, the library ended the stream,
// its answer timed out, the queue overflowed or the call was cancelled.
template <int F>
void notifServe(ServerContext *ctx, NotifCtx<F> &c, uint64_t id)
{
    bool term = false;
    for (;;) {
        if (c.recvDone && c.req_count == 0) {
            slRouteLogEvt("RouteNotif: afi %d chanID %llu receive task ended, %u requests", F, ull(id),
                          c.req_count.load());
            return;
        }
        if (term && c.req_count == 0) {
            slRouteLogEvt("RouteNotif: afi %d chanID %llu recv SL_NOTIF_TERM, exiting", F, ull(id));
            slBatchResult r;
            uint32_t drained = 0;
            while (c.chanItem.rspChan->try_recv(&r) == ChanStatus::Ok) {
                freeNotifBatch(r.batch);
                drained++;
            }
            slRouteLogEvt("RouteNotif: afi %d chanID %llu, %u SL batches drained", F, ull(id), drained);
            c.sendErr(kSlNotifTerm);
            return;
        }
        Deadline slice = Clock::now() + std::chrono::milliseconds(200);
        bool timer_due = false;
        {
            std::lock_guard<std::mutex> g(c.notifMutex);
            if (c.slRspTimerRunning) {
                if (Clock::now() >= c.timerEnd)
                    timer_due = true;
                else if (c.timerEnd < slice)
                    slice = c.timerEnd;
            }
        }
        if (timer_due) {
            slRouteLogErr(kSlNotifTerm, "RouteNotif: afi %d chanID %llu SL timeout", F, ull(id));
            c.sendErr(kSlNotifTerm);
            sl_api_handle_timeout();
            return;
        }
        if (ctx->IsCancelled())
            return;
        slBatchResult r;
        ChanStatus st = c.chanItem.rspChan->recv(&r, nullptr, slice);
        if (st == ChanStatus::Timeout)
            continue;
        if (st == ChanStatus::Closed) {
            // The queue overflowed: answers were lost, so the stream ends.
            c.sendErr(kSlInternal);
            return;
        }
        if (r.batchErr == kSlNotifTerm && !r.batch) {
            slRouteLogEvt("RouteNotif: afi %d chanID %llu recv SL_NOTIF_TERM, %u requests", F, ull(id),
                          c.req_count.load());
            term = true;
            continue;
        }
        if (r.batch && sl_api_route_notif_batch_verify(r.batch))
            handleNotifBatch(&c, r.batch, r.batchErr);
        else
            handleAnswer(&c, r.batch, r.batchErr);
    }
}

}  // namespace

template <int F>
Status SLRouteGetNotifStream(ServerContext *ctx,
                             grpc::ServerReaderWriter<typename Fam<F>::Notif, slpb::SLRouteGetNotifMsg> *s)
{
    NotifCtx<F> c;
    c.stream = s;
    if (uint32_t code = SlCall(ctx, kSlRouteLog, kSlCodeUntracedTexts, "RouteNotif").admit()) {
        c.sendErr(code);
        return Status::OK;
    }
    if (!slNewChan(1000, &c.chanItem)) {
        slRouteLogErr(kSlInternal, "RouteNotif: Could not insert chanItem for Route Notif");
        c.sendErr(kSlInternal);
        return Status::OK;
    }
    uint64_t id = c.chanItem.chanID;
    slStreamChan &own = notifStream(F);
    uint64_t old;
    uint32_t k;
    {
        std::lock_guard<std::mutex> g(own.chanLock);
        old = own.currentChanID.exchange(id);
        slRouteLogEvt("RouteNotif: afi %d chanID %llu subscribe...", F, ull(id));
        k = sLRouteNotifSendtoSL(13, 0, "", "", "", c.chanItem, Fam<F>::afi);
    }
    if (old)
        slRouteNotifRsp(nullptr, kSlNotifTerm, old);
    if (k) {
        slRouteLogErr(k, "RouteNotif: afi %d chanID %llu subscribe error", F, ull(id));
        c.sendErr(k);
        notifExit(c, own, id);
        return Status::OK;
    }
    {
        std::lock_guard<std::mutex> g(c.notifMutex);
        c.timerEnd = Clock::now() + slWaitLimit();
        c.slRspTimerRunning = true;
    }
    c.req_count = 0;
    slRouteLogEvt("RouteNotif: afi %d new chanID %llu ready, old chanID %llu", F, ull(id), ull(old));
    std::thread recv(recvTask<F>, &c);
    notifServe(ctx, c, id);
    notifExit(c, own, id);
    if (!c.recvDone)
        ctx->TryCancel();  // ends the receive task's read
    recv.join();
    // A request that did not decode is no end of the client's side.
    return c.recvErr;
}

template Status SLRouteGetNotifStream<4>(ServerContext *,
                                         grpc::ServerReaderWriter<Fam<4>::Notif, slpb::SLRouteGetNotifMsg> *);
template Status SLRouteGetNotifStream<6>(ServerContext *,
                                         grpc::ServerReaderWriter<Fam<6>::Notif, slpb::SLRouteGetNotifMsg> *);

}  // namespace tessal::sl
