// SLGlobal: the init stream of a service-layer client and the global limits.
#include <stdlib.h>

#include "sl_call.h"
#include "sl_services.h"
#include "sl_utils.h"

namespace tessal::sl {

namespace {

using Writer = grpc::ServerWriter<slpb::SLGlobalNotif>;

// Heartbeats on an accepted init stream come every 60 seconds.
// TESSALD_SL_HEARTBEAT_SECS (1 to 60) sets a shorter period, so that tests
// need not wait a full minute; any other value keeps the 60 seconds.
std::chrono::seconds slHeartbeatInterval()
{
    // Worked out once, on the first call, and kept for the life of the process; a later change of
    // the variable has no effect.
    static const std::chrono::seconds every = [] {
        std::chrono::seconds d(60);
        const char *v = getenv("TESSALD_SL_HEARTBEAT_SECS");
        // strtoul would also take leading blanks and a sign, so the first character must be a
        // digit: "+5" keeps the 60 seconds.
        if (v == nullptr || *v < '0' || *v > '9')
            return d;
        char *end = nullptr;
        unsigned long secs = strtoul(v, &end, 10);
        // "30s" stops at the s and keeps the 60 seconds, as do "0" and "61". A number too large
        // for strtoul comes back as its maximum and fails the range test too.
        if (*end != '\0' || secs < 1 || secs > 60)
            return d;
        return std::chrono::seconds(secs);
    }();
    return every;
}

// Adds type and status to an event whose payload the caller has already set. False means the
// stream can take no more messages.
bool slSendEvent(Writer *w, slpb::SLGlobalNotifType t, uint32_t code, slpb::SLGlobalNotif *ev)
{
    ev->set_eventtype(t);
    ev->mutable_errstatus()->set_status(static_cast<Errno>(code));
    return w->Write(*ev);
}

bool slSendErrorEvent(Writer *w, uint32_t code)
{
    slpb::SLGlobalNotif ev;
    return slSendEvent(w, slpb::SL_GLOBAL_EVENT_TYPE_ERROR, code, &ev);
}

bool slSendHeatBeatEvent(Writer *w, uint32_t code)
{
    slpb::SLGlobalNotif ev;
    return slSendEvent(w, slpb::SL_GLOBAL_EVENT_TYPE_HEARTBEAT, code, &ev);
}

bool slSendVersionEvent(Writer *w, const slpb::SLInitMsgRsp &rsp, uint32_t code)
{
    slpb::SLGlobalNotif ev;
    *ev.mutable_initrspmsg() = rsp;
    return slSendEvent(w, slpb::SL_GLOBAL_EVENT_TYPE_VERSION, code, &ev);
}

bool slSendRouteFatalEvent(Writer *w, uint32_t code, sl_api_batch_t batch)
{
    slpb::SLGlobalNotif ev;
    char buf[128];
    // Without a batch there is no name to ask for, and kSlInternal stands in as the error. The
    // event goes out either way, just without a VRF name.
    sl_api_errcode_t e = batch ? sl_api_route_batch_get_vrf_name(batch, buf, sizeof(buf)) : kSlInternal;
    if (e)
        slLogError("SLRoutevGetRspMsg: VRF error 0x%x", e);
    else
        ev.mutable_vrfreplayerrornotif()->set_vrfname(slGetCString(buf, sizeof(buf)));
    return slSendEvent(w, slpb::SL_GLOBAL_EVENT_TYPE_ERROR, code, &ev);
}

uint32_t slGetInitResult(uint32_t err, slpb::SLInitMsgRsp *rsp)
{
    // 0x501 and 0x502 count as accepted, like 0, and get the server's version filled in. Any other
    // code passes through with rsp left empty. If the version lookup fails, its error replaces the
    // accepted code, so 0x501 does not survive a failed lookup.
    if (err == 0 || err == 0x501 || err == 0x502) {
        uint32_t ma = 0, mi = 0, su = 0;
        if (sl_api_errcode_t e = sl_api_get_server_version(&ma, &mi, &su)) {
            slLogError("sl_api get server version failed 0x%x", e);
            err = e;
        } else {
            rsp->set_majorver(ma);
            rsp->set_minorver(mi);
            rsp->set_subver(su);
        }
    }
    slLogInfo("slGetInitResult: returning 0x%x res: %s", err, rsp->ShortDebugString().c_str());
    return err;
}

void slInitNotifStreamCleanup(uint64_t id)
{
    // The channel leaves the table first, so that later results for this id find no channel.
    slChanTable().deleteChan(id);
    slLogInfo("slInitNotifStreamCleanup: Cleanup routine - chanID %llu", static_cast<unsigned long long>(id));
    slStreamChan &s = slInitStream();
    std::lock_guard<std::mutex> g(s.chanLock);
    // Only the stream that is still current may unregister the client. If stream 7 was replaced by
    // 8, the clean-up of 7 finds 8 here and leaves the new client's registration and connected
    // flag alone.
    if (s.currentChanID.load() == id) {
        s.currentChanID.store(0);
        slLogInfo("slInitNotifStreamCleanup: Sending SL init UNREG request");
        s.streamConnected.store(false);
        // The client is gone: the library purges its VRFs once their purge
        // intervals pass, unless a new client registers them again.
        if (sl_api_client_unreg())
            slLogError("slInitNotifStreamCleanup: SL init UNREG request failed");
    }
}

// Ties the clean-up to scope, so every return of SLGlobalInitNotif after the channel is opened
// runs it, a failed initStart included.
struct InitCleanup {
    uint64_t id;
    ~InitCleanup() { slInitNotifStreamCleanup(id); }
};

}  // namespace

// corr is the channel id that initStart gave the library. initStart also calls this itself, with
// kSlNotifTerm and the replaced stream's id, to end that stream through its own queue.
int slClientInitRsp(uint32_t err, uint64_t corr)
{
    if (!slChanTable().deliver(corr, slBatchResult{nullptr, err, corr})) {
        slLogError("No channel for client init response: chanID=%llu", static_cast<unsigned long long>(corr));
        return -1;
    }
    slLogInfo("ClientInitRsp: send sl_api result via chanID %llu, errcode 0x%x", static_cast<unsigned long long>(corr),
              err);
    return 0;
}

// A fatal notification names no stream, so it goes to the one that is current. Once delivered, the
// batch is the reader's to free, as initAnswer does for route batches; undelivered, it is still
// held here.
int slFatalNfn(sl_api_batch_t batch, uint32_t err)
{
    uint64_t id = slInitStream().currentChanID.load();
    // An id of 0 means no init stream is current. The id is read without chanLock, so the stream
    // may end before the delivery, which then fails and takes the path below.
    if (id && slChanTable().deliver(id, slBatchResult{batch, err, id})) {
        slLogInfo("slFatalNfn: send sl_api result via chanID %llu, errcode 0x%x", static_cast<unsigned long long>(id),
                  err);
        return 0;
    }
    slLogError("No channel for sending fatal 0x%x: chanID=%llu", err, static_cast<unsigned long long>(id));
    if (batch) {
        // The same range that initAnswer treats as route replay, the codes whose batch is known to
        // be a route batch.
        if (err >= 0x2010 && err <= 0x2013)
            sl_api_route_batch_dtor(batch);
        else
            slLogError("fatal notification: unhandled batch destroy");
    }
    return -1;
}

extern "C" void sl_client_init_cb(sl_api_errcode_t err, uint64_t corr)
{
    slClientInitRsp(err, corr);
}

extern "C" void sl_fatal_nfn_cb(sl_api_batch_t batch, sl_api_errcode_t err)
{
    slFatalNfn(batch, err);
}

namespace {

// A refusal of the Init stream: an error event to the client, the call
// itself ends with OK.
Status initFail(Writer *w, uint32_t code, const char *what)
{
    if (!slSendErrorEvent(w, code))
        slLogError("%s: could not send notification to client %s", what, "write failed");
    return Status::OK;
}

// The library's client init with the client's version, answering on
// chanID, which becomes the init stream's channel (a stream before it is
// told to end). 0, or the code to refuse the call with and, in *what, the
// word its trace begins with.
uint32_t initStart(const slpb::SLInitMsg &req, uint64_t chanID, const char **what)
{
    *what = "Init";
    sl_api_errcode_t err = 0;
    sl_api_client_init_msg_t msg = sl_api_client_init_msg_ctor(0, &err);
    if (err || !msg) {
        slLogError("Init: could not ctor client init msg, err 0x%x", err);
        // A null message without an error code must still refuse the call, since 0 would read as
        // success to the caller.
        return err ? err : kSlInternal;
    }
    // Up to the exchange below, a failure only has to destroy msg: the previous stream is still
    // current and goes on undisturbed.
    if ((err = sl_api_client_init_msg_set_version(msg, req.majorver(), req.minorver(), req.subver()))) {
        sl_api_client_init_msg_dtor(msg);
        slLogError("Init: sl_api set version failed 0x%x", err);
        *what = "Inir";
        return err;
    }
    if ((err = sl_api_client_init_msg_set_fatal_nfn_cb(msg, sl_fatal_nfn_cb))) {
        sl_api_client_init_msg_dtor(msg);
        slLogError("Init: fatal nfn cb set failed 0x%x", err);
        *what = "Inir";
        return err;
    }
    slStreamChan &s = slInitStream();
    uint64_t old;
    {
        // Held over both the exchange and the client init. The clean-up of the old stream takes
        // the same lock, so its unregister comes either before this registration or not at all,
        // never between the two steps.
        std::lock_guard<std::mutex> g(s.chanLock);
        // Set before the library call, so that a fatal notification arriving during it already
        // finds this channel.
        old = s.currentChanID.exchange(chanID);
        s.streamConnected.store(false);
        slLogInfo("Init: calling SL client init");
        err = sl_api_client_init(msg, sl_client_init_cb, chanID);
    }
    // Sent even when the client init failed, because the old stream has already lost its place as
    // the current one.
    if (old)
        slClientInitRsp(kSlNotifTerm, old);
    // msg is destroyed here only on failure; after a successful init this function does not touch
    // it again.
    if (err) {
        sl_api_client_init_msg_dtor(msg);
        slLogError("Init: sl_api client init failed 0x%x", err);
    }
    return err;
}

// Heartbeats reads on just as Read does, but also switches the loop to the heartbeat period.
enum class InitNext { Read, Heartbeats, End };

// One answer of the library on the init stream, passed on to the client:
// read the next one, read on with heartbeats (the client is connected), or
// end the stream.
InitNext initAnswer(Writer *w, const slBatchResult &r, uint64_t chanID)
{
    slLogInfo("SLGlobalInitNotif received bResult for chanID %llu", static_cast<unsigned long long>(chanID));
    slpb::SLInitMsgRsp rsp;
    uint32_t code = r.batchErr;
    // A termination or a replay event is no answer to the init, so it skips the version lookup and
    // keeps its code: 0x2011 passes untouched, while 0 or 0x501 may come back as a lookup error.
    if (code != kSlNotifTerm && !(code >= 0x2010 && code <= 0x2013) && code != 0x9013 && code != 0x9014)
        code = slGetInitResult(code, &rsp);
    if (code == kSlNotifTerm) {
        if (!slSendErrorEvent(w, kSlNotifTerm))
            slLogError("Init: could not send NOTIF_TERM to client %s", "write failed");
        return InitNext::End;
    }
    if (code >= 0x2010 && code <= 0x2013) {
        slLogError("Init: send route replay event 0x%x to client ", code);
        // The VRF name is read out of the batch while the event is built, so the batch can be
        // freed only afterwards. A failed send is just logged, and the stream reads on.
        if (!slSendRouteFatalEvent(w, code, r.batch))
            slLogError("Init: could not send route event 0x%x to client %s", code, "write failed");
        if (r.batch)
            sl_api_route_batch_dtor(r.batch);
        return InitNext::Read;
    }
    if (code == 0x9013 || code == 0x9014) {
        slLogError("Init: send ILM replay event 0x%x to client ", code);
        if (!slSendErrorEvent(w, code))
            slLogError("Init: could not send ILM event 0x%x to client %s", code, "write failed");
        // No MPLS family here to free a label-replay batch with.
        return InitNext::Read;
    }
    const bool accepted = code == 0 || code == 0x501 || code == 0x502;
    if (accepted) {
        // Connected before the client hears so: the call it makes on the
        // answer must not be refused as not connected. A stream that
        // cannot send it ends, and its clean-up takes this back.
        slStreamChan &s = slInitStream();
        std::lock_guard<std::mutex> g(s.chanLock);
        // A newer stream may have taken over while this answer waited in the queue. Its id is then
        // the current one, and the connected flag is for its own answer to set.
        if (s.currentChanID.load() == chanID)
            s.streamConnected.store(true);
    }
    // Sent for refusals as well: the client learns the code from this event, with the version
    // fields empty unless the init was accepted.
    if (!slSendVersionEvent(w, rsp, code)) {
        slLogError("Init: could not send notification to client %s", "write failed");
        return InitNext::End;
    }
    if (accepted)
        return InitNext::Heartbeats;
    slLogError("Init: Version Mismatch SL error 0x%x - Exiting", code);
    return InitNext::End;
}

}  // namespace

// Serves one init stream for its whole life on the calling thread. After the checks it opens a
// channel, registers the client through initStart and then loops: each result in the queue goes to
// initAnswer, which says whether to read on. Library callbacks reach the client only through that
// queue, so this loop does the writing to w.
Status SLGlobalServer::SLGlobalInitNotif(ServerContext *ctx, const slpb::SLInitMsg *req, Writer *w)
{
    slLogInfo("SLGlobalInitNotif: New Client connection request");
    if (slAuthorizeCall(ctx))
        return initFail(w, kSlAuthFail, "Init");
    if (!slLibReady()) {
        slLogError("SLGlobalInitNotif: service is not available");
        return initFail(w, kSlNotAvailable, "Init");
    }
    SlChanParam e;
    if (!slNewChan(10, &e)) {
        slLogError("Init: Could not insert Channel");
        return initFail(w, kSlInternal, "Init");
    }
    // Declared after e, so it is destroyed first. It must exist before initStart, which makes the
    // channel current even if the client init then fails.
    InitCleanup cleanup{e.chanID};
    const char *what = "Init";
    if (uint32_t err = initStart(*req, e.chanID, &what))
        return initFail(w, err, what);
    // Until the library accepts the client, the wait has the usual limit for an answer.
    auto interval = slWaitLimit();
    bool heartbeats = false;
    for (;;) {
        slBatchResult r;
        ChanStatus st = slWaitFor(*e.rspChan, &r, ctx, interval);
        if (st == ChanStatus::Cancelled || st == ChanStatus::Closed)
            return Status::OK;
        if (st == ChanStatus::Timeout) {
            // A timeout has two meanings. Before acceptance the library has failed to answer, and
            // the call ends; afterwards it only means a quiet period, and a heartbeat is due. Each
            // message starts a new wait: with a period of 60, a replay event after 50 seconds puts
            // the next heartbeat 60 seconds after that event.
            if (!heartbeats) {
                slLogInfo("SLGlobalInitNotif timeout chanID %llu, rspChan %p", static_cast<unsigned long long>(e.chanID),
                          static_cast<void *>(e.rspChan.get()));
                initFail(w, kSlTimeout, "Init");
                sl_api_handle_timeout();
                return Status::OK;
            }
            // A failed heartbeat is how a quiet stream notices that its client is gone; returning
            // then runs the clean-up.
            if (!slSendHeatBeatEvent(w, 0)) {
                slLogError("Init: could not send heartbeat to client %s", "write failed");
                return Status::OK;
            }
            continue;
        }
        InitNext next = initAnswer(w, r, e.chanID);
        if (next == InitNext::End)
            return Status::OK;
        if (next == InitNext::Heartbeats) {
            interval = slHeartbeatInterval();
            heartbeats = true;
        }
    }
}

Status SLGlobalServer::SLGlobalsGet(ServerContext *ctx, const slpb::SLGlobalsGetMsg *, slpb::SLGlobalsGetMsgRsp *rsp)
{
    // Static because SlCall keeps a reference to its texts. Only a refusal writes a line, and no
    // channel is opened, as the limits come straight back from the library calls.
    static constexpr SlCallTexts kTexts = {kSlTexts.refused, nullptr, nullptr, nullptr, nullptr};
    uint32_t code = SlCall(ctx, kSlLog, kTexts, "SLGlobalsGet").admit();
    if (code) {
        rsp->mutable_errstatus()->set_status(static_cast<Errno>(code));
        return Status::OK;
    }
    // A row sets exactly one of one and two. set2 goes with two, whose first result is the minimum
    // and second the maximum.
    struct Limit {
        sl_api_errcode_t (*one)(uint32_t *);
        sl_api_errcode_t (*two)(uint32_t *, uint32_t *);
        void (slpb::SLGlobalsGetMsgRsp::*set1)(uint32_t);
        void (slpb::SLGlobalsGetMsgRsp::*set2)(uint32_t);
        const char *err;
    };
    using R = slpb::SLGlobalsGetMsgRsp;
    static const Limit limits[] = {
        {sl_api_max_vrf_name_len, nullptr, &R::set_maxvrfnamelength, nullptr, "sl_api get max vrf name len failed 0x%x"},
        {sl_api_max_interface_name_len, nullptr, &R::set_maxinterfacenamelength, nullptr,
         "sl_api get max interface name len failed 0x%x"},
        {sl_api_max_paths, nullptr, &R::set_maxpathsperentry, nullptr, "sl_api get max paths failed 0x%x"},
        {sl_api_max_primary_paths, nullptr, &R::set_maxprimarypathperentry, nullptr,
         "sl_api get max primary paths failed 0x%x"},
        {sl_api_max_backup_paths, nullptr, &R::set_maxbackuppathperentry, nullptr,
         "sl_api get max backup paths failed 0x%x"},
        {sl_api_max_path_labels, nullptr, &R::set_maxmplslabelsperpath, nullptr, "sl_api get max path labels failed 0x%x"},
        {nullptr, sl_api_primary_path_id_range, &R::set_minprimarypathidnum, &R::set_maxprimarypathidnum,
         "sl_api get min,max primary path-id failed 0x%x"},
        {nullptr, sl_api_pure_backup_path_id_range, &R::set_minbackuppathidnum, &R::set_maxbackuppathidnum,
         "sl_api get min,max backup path-id failed 0x%x"},
        {sl_api_max_remote_backup_addr, nullptr, &R::set_maxremoteaddressnum, nullptr,
         "sl_api get max remote backup addr failed 0x%x"},
        {sl_api_max_l2_bd_name_len, nullptr, &R::set_maxl2bdnamelength, nullptr, "sl_api get max l2 bd name len failed 0x%x"},
        {sl_api_max_l2_pmsi_tunnel_id_len, nullptr, &R::set_maxl2pmsitunnelidlength, nullptr,
         "sl_api get max pmsi tunnel id len failed 0x%x"},
        {sl_api_mpls_max_label_blk_client_name_len, nullptr, &R::set_maxlabelblockclientnamelength, nullptr,
         "sl_api get max label block client name len failed 0x%x"},
    };
    // Stops at the first failure and answers with its code, while the limits already read stay in
    // the reply. If sl_api_max_paths fails, for instance, the two name lengths are set and the
    // later fields are not.
    for (const Limit &l : limits) {
        uint32_t a = 0, b = 0;
        sl_api_errcode_t e = l.one ? l.one(&a) : l.two(&a, &b);
        if (e) {
            // The row's text is itself the format, so each must hold exactly one conversion for
            // the code.
            slLogError(l.err, e);
            code = e;
            break;
        }
        (rsp->*l.set1)(a);
        if (l.set2)
            (rsp->*l.set2)(b);
    }
    // code is still the 0 from admit when every row succeeded.
    rsp->mutable_errstatus()->set_status(static_cast<Errno>(code));
    return Status::OK;
}

}  // namespace tessal::sl
