#include "gnmi/gnmi_subscribe.h"

#include <algorithm>
#include <atomic>
#include <pthread.h>
#include <thread>

#include "front/auth.h"
#include "cfg/cfg_mgmt.h"
#include "proto/decode_text.h"
#include "chan/chan_table.h"
#include "cfg/daemon.h"
#include "gnmi/dialin_conn.h"
#include "gnmi/gnmi_check.h"
#include "gnmi/gnmi_path.h"
#include "gnmi/gnmi_server.h"
#include "gnmi/mdt_chan_table.h"
#include "gnmi/mdt_dialin.h"
#include "kit/json_error.h"
#include "mdt_api.h"
#include "front/streams.h"
#include "kit/tessald_vesk.h"
#include "kit/tessallog.h"
#include "front/user_auth.h"
#include "kit/utils/utils.h"
#include "chan/yfed_mgmt.h"

namespace tessal::gnmi_srv {

namespace {

using grpc::Status;
using grpc::StatusCode;
using mdt::dialinTable;

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kMaxNs = 4294967295ULL * kMs;
std::atomic<int64_t> reqIDs{0};

using mdt::DialinAgentCtx;

Status sub(StatusCode c, const std::string &m) { return Status(c, "gNMI: subscribe: " + m); }

// The status of a refused subscription: a path no served model holds is
// NOT_FOUND, as the published gNMI protocol answers it; any other refusal
// of the front end's is the request's fault.
Status refusalStatus(const std::string &refusal)
{
    YFEDGRPCErrorsJSON e;
    if (decodeYFEDGRPCErrorsJSON(refusal, &e))
        for (const YFEDGRPCError &one : e.Errors.Error)
            if (one.ErrorTag == "unknown-element")
                return Status(StatusCode::NOT_FOUND, refusal);
    return Status(StatusCode::INVALID_ARGUMENT, refusal);
}

// One encoded SubscribeResponse.
}  // namespace

void subscribeStreamMsg(const char *kind, const char *phase, int64_t reqID, const std::string &addr)
{
    tessald_kelvomsg_subscribe_stream(kind, phase, static_cast<uint64_t>(reqID), addr.c_str());
}

Status checkIntervals(int listMode, int subMode, uint64_t *sample, uint64_t hb)
{
    auto tooSmall = [](uint64_t v) { return v != 0 && v < kMs; };
    if (subMode == gnmi::ON_CHANGE) {
        *sample = 0;
        if (tooSmall(hb))
            return Status(StatusCode::INVALID_ARGUMENT, "heartbeat interval less than 1 ms");
        if (hb > kMaxNs)
            return Status(StatusCode::INVALID_ARGUMENT, "heartbeat interval greater than 4294967295 ms");
        return Status::OK;
    }
    if (listMode != gnmi::SubscriptionList::STREAM)
        return Status::OK;
    if (subMode == gnmi::TARGET_DEFINED) {
        if (tooSmall(*sample))
            return Status(StatusCode::INVALID_ARGUMENT, "sample interval less than 1 ms");
        if (*sample > kMaxNs)
            return Status(StatusCode::INVALID_ARGUMENT, "sample interval greater than 4294967295 ms");
        if (tooSmall(hb))
            return Status(StatusCode::INVALID_ARGUMENT, "heartbeat interval less than 1 ms");
        if (hb > kMaxNs)
            return Status(StatusCode::INVALID_ARGUMENT, "heartbeat interval greater than 4294967295 ms");
    } else if (subMode == gnmi::SAMPLE) {
        if (*sample == 0)
            return Status(StatusCode::UNIMPLEMENTED, "sample interval 0 is not supported");
        if (hb != 0)
            return Status(StatusCode::INVALID_ARGUMENT, "heartbeat interval specified for SAMPLE mode");
        if (*sample < kMs)
            return Status(StatusCode::INVALID_ARGUMENT, "sample interval less than 1 ms");
        if (*sample > kMaxNs)
            return Status(StatusCode::INVALID_ARGUMENT, "sample interval greater than 4294967295 ms");
    }
    return Status::OK;
}

namespace {

// One Subscribe call: the caller, the dial-in agent's context and task, and
// what the exit must undo.
struct SubCall {
    SubCall(grpc::ServerContextBase *c, SubStream *s, const DaemonContext &d) : ctx(c), stream(s), dc(d) {}
    grpc::ServerContextBase *ctx;
    SubStream *stream;
    const DaemonContext &dc;
    PeerHostPort peer;
    int64_t reqID = 0;
    DialinAgentCtx actx;
    bool subscribed = false;
    std::thread agent;
    Cancel agentCancel;
    int64_t streamID = 0;
    bool streaming = false;
    ~SubCall()
    {
        if (agent.joinable()) {
            agentCancel.cancel();
            agent.join();
        }
        if (streaming)
            subscribeStreamMsg("gNMI", "End", reqID, peer.addr);
        if (streamID)
            UnrecordStream(streamID);
    }
};

// A request handle the library has not taken over.
struct ReqHandle {
    void *h = nullptr;
    ~ReqHandle()
    {
        if (h)
            mdt_sub_gnmi_req_free(h);
    }
};

// What a subscription list asks of the library beside its paths.
struct ListOptions {
    std::string prefixText, target;
    int enc = 0;
    uint32_t dscp = 0;
    std::string comp;
};

// Subscription steps 5 to 11: the list's prefix, encoding, DSCP (which
// marks the connection), compression and target.
Status subListOptions(SubCall &sc, const gnmi::SubscriptionList &list, ListOptions *o)
{
    if (list.subscription_size() == 0)
        return sub(StatusCode::INVALID_ARGUMENT, "subscription list is empty");
    if (auto e = PathToString(list.has_prefix() ? &list.prefix() : nullptr, &o->prefixText))
        return sub(StatusCode::INVALID_ARGUMENT, "prefix: " + *e);
    if (list.encoding() == gnmi::JSON || list.encoding() == gnmi::JSON_IETF)
        o->enc = 8;
    else if (list.encoding() == gnmi::PROTO)
        o->enc = 7;
    else
        return sub(StatusCode::UNIMPLEMENTED, "unsupported encoding: " + gnmi::Encoding_Name(list.encoding()));
    if (list.has_qos()) {
        o->dscp = list.qos().marking();
        tessalLogInfo("gNMI: subscribe: subscription dscp: %u", o->dscp);
    } else {
        o->dscp = sc.dc.cfg.DSCP();
        tessalLogInfo("gNMI: subscribe: configuration dscp: %u", o->dscp);
    }
    mdt::mdtSetDialinStreamQOS(sc.ctx, o->dscp);
    auto [comp, gz] = tessalRecvCompress(*sc.ctx);
    o->comp = comp;
    tessalLogInfo("%s", gz ? "gzip compression in use" : "compression not in use");
    // Responses go out compressed when the caller takes gzip.
    if (gz)
        sc.ctx->set_compression_algorithm(GRPC_COMPRESS_GZIP);
    tessalLogInfo("gNMI: subscribe: Subscription mode: %d, subscriptions: %d, prefix: '%s'",
                  static_cast<int>(list.mode()), list.subscription_size(), o->prefixText.c_str());
    tessalLogInfo("gNMI: subscribe: updates_only: %s", list.updates_only() ? "true" : "false");
    o->target = list.has_prefix() ? list.prefix().target() : "";
    if (o->target.size() > 128)
        return sub(StatusCode::INVALID_ARGUMENT, "path target exceeded length limit of 128");
    return Status::OK;
}

// Subscription step 13: each subscription's path to the request handle, in
// list order; their keys, for the subscription hash, in *keys.
Status subAddPaths(const gnmi::SubscriptionList &list, const std::string &prefixText, void *handle,
                   std::vector<std::string> *keys)
{
    for (int i = 0; i < list.subscription_size(); i++) {
        const gnmi::Subscription &s = list.subscription(i);
        if (s.has_path() && !s.path().target().empty())
            return sub(StatusCode::INVALID_ARGUMENT,
                       "non-empty path target of subscription at index " + std::to_string(i));
        std::string origin =
            list.has_prefix() && !list.prefix().origin().empty() ? list.prefix().origin() : s.path().origin();
        std::string pathText;
        if (auto e = PathToString(s.has_path() ? &s.path() : nullptr, &pathText))
            return sub(StatusCode::INVALID_ARGUMENT, "subscription path: " + *e);
        if (prefixText.empty() && pathText.empty())
            return sub(StatusCode::INVALID_ARGUMENT, "empty path");
        std::string full = fullPathText(origin, prefixText, pathText);
        uint64_t sample = s.sample_interval(), hb = s.heartbeat_interval();
        tessalLogInfo("gNMI: subscribe: Sub mode: %d, sample interval: %llu", static_cast<int>(s.mode()),
                      static_cast<unsigned long long>(sample));
        tessalLogInfo("gNMI: subscribe: path: '%s'", full.c_str());
        Status ck = checkIntervals(list.mode(), s.mode(), &sample, hb);
        if (!ck.ok()) {
            tessalLogError("gNMI: subscribe: path: %s: %s", full.c_str(), ck.error_message().c_str());
            return Status(ck.error_code(), "gNMI: subscribe: " + ck.error_message());
        }
        if (mdt_sub_gnmi_path_add(i, full.c_str(), handle, sample, s.mode(), 0, hb) != 0)
            return sub(StatusCode::RESOURCE_EXHAUSTED, "path add");
        keys->push_back(
            subscriptionKey(full, sample, hb, s.mode(), list.mode(), list.encoding(), list.updates_only()));
    }
    return Status::OK;
}

// The subscription to the library on a new dial-in channel, then its
// responses: sent here for ONCE (the call then ends with OK, in *done), by
// an agent task of the call's own otherwise. The library owns the handle
// once it took the subscription.
Status subStart(SubCall &sc, const gnmi::SubscriptionList &list, const ListOptions &o, ReqHandle *held,
                uint64_t hash, bool *done)
{
    size_t cap = 4 * mdt::mdtBufNum();
    mdt::mdtChanParam e;
    e.rspChan = std::make_shared<mdt::MdtQueue>(cap);
    e.srcRspChan = std::make_shared<mdt::MdtQueue>(cap);
    int64_t chanID = dialinTable().newChanID();
    e.chanID = chanID;
    dialinTable().insertMdtChan(chanID, e);
    tessalLogInfo("gNMI: subscribe: request id: %lld, channel id: %lld", static_cast<long long>(sc.reqID),
                  static_cast<long long>(chanID));
    uint64_t session = 0;
    if (mdt_sub_gnmi_subscribe(sc.reqID, chanID, &session, hash, sc.peer.host.c_str(), sc.peer.port, o.dscp,
                               held->h) != 0) {
        tessalLogError("gNMI: subscribe: schedule request: %lld", static_cast<long long>(sc.reqID));
        dialinTable().deleteMdtChan(chanID);
        return sub(StatusCode::INTERNAL, "schedule request");
    }
    held->h = nullptr;
    sc.actx.sessionID = session;
    sc.actx.sessionIDs = {session};
    sc.actx.clientIP = sc.peer.host;
    sc.actx.clientPort = static_cast<uint32_t>(sc.peer.port < 0 ? 0 : sc.peer.port);
    sc.actx.reqID = sc.reqID;
    sc.actx.chanID = chanID;
    dialinTable().updateMdtConnHandle(chanID, session);
    grpc::ServerContextBase *ctx = sc.ctx;
    if (list.mode() == gnmi::SubscriptionList::ONCE) {
        // A client that goes ends the agent at once, not at its next timer
        // pass.
        sc.stream->OnCancelled([&sc] { sc.agentCancel.cancel(); });
        mdt::mdtSendAgent(dialinTable(), &sc.agentCancel, [ctx] { return ctx->IsCancelled(); }, &sc.actx, "gnmi",
                          sc.reqID, chanID, e.rspChan, sc.stream, e.srcRspChan, mdt::mdtBufNum());
        sc.stream->OnCancelled(nullptr);
        tessalLogInfo("gNMI: subscribe: once done: %lld", static_cast<long long>(chanID));
        *done = true;
        if (!sc.actx.refusal.empty())
            return refusalStatus(sc.actx.refusal);
        return Status::OK;
    }
    subscribeStreamMsg("gNMI", "Start", sc.reqID, sc.peer.addr);
    sc.streaming = true;
    sc.agent = std::thread([&sc, ctx, chanID, e] {
        pthread_setname_np(pthread_self(), "gnmi_agent");
        int r = mdt::mdtSendAgent(dialinTable(), &sc.agentCancel, [ctx] { return ctx->IsCancelled(); }, &sc.actx,
                                  "gnmi", sc.reqID, chanID, e.rspChan, sc.stream, e.srcRspChan, mdt::mdtBufNum());
        // A refused subscription ends the call with its status: the
        // reader's wait for the next message ends. Else the library ended
        // it: the call ends, and with it that wait.
        if (!sc.actx.refusal.empty()) {
            tessalLogError("gNMI: subscribe: refused: %s", sc.actx.refusal.c_str());
            sc.stream->EndReads();
        } else if (r != mdt::kCtxDone) {
            tessalLogInfo("%s", "gNMI: subscribe: close connection");
            ctx->TryCancel();
        }
    });
    sc.subscribed = true;
    return Status::OK;
}

// A subscription request: the caller's check, the open-stream limit, the
// list and its paths to the library. A status that is not OK, or *done,
// ends the call; otherwise reading goes on.
Status subOnSubscribe(SubCall &sc, const gnmi::SubscribeRequest &req, bool *done)
{
    tessalLogInfo("%s", "gNMI: subscribe: subscribe request");
    auto [ac, aerr] = telemetryAuth().authenticate(sc.ctx);
    if (aerr || !ac) {
        std::string e = aerr.value_or("authentication failed");
        return sub(e == "permission denied" ? StatusCode::PERMISSION_DENIED : StatusCode::UNAUTHENTICATED, e);
    }
    tessalLogInfo("gNMI: subscribe: Authenticated with type: %s", ac->Type());
    if (sc.subscribed) {
        const char *m = "additional SubscribeRequest message via an existing RPC";
        tessalLogError("gNMI: subscribe: %s", m);
        mdt::ResponseGnmiError(3, m, &sc.actx, sc.stream);
        return Status::OK;
    }
    if (Status s = checkSubscribeRequest(req); !s.ok()) {
        tessalLogError("%s", s.error_message().c_str());
        return s;
    }
    Stream rec{sc.reqID, ac->User(), sc.peer.host, sc.peer.port, 2, std::chrono::system_clock::now()};
    auto [sid, lerr] = RecordStream(sc.dc, &rec);
    if (lerr)
        return sub(StatusCode::RESOURCE_EXHAUSTED, lerr->Error());
    sc.streamID = sid;
    sc.stream->Hold();

    const gnmi::SubscriptionList &list = req.subscribe();
    ListOptions o;
    if (Status s = subListOptions(sc, list, &o); !s.ok())
        return s;
    ReqHandle held;
    int rc = mdt_sub_gnmi_req_alloc(static_cast<uint32_t>(list.subscription_size()), o.enc, o.dscp,
                                    static_cast<int>(list.mode()), list.updates_only() ? 1 : 0, o.comp.c_str(),
                                    o.target.empty() ? nullptr : o.target.c_str(), &held.h);
    if (rc == 2)
        return sub(StatusCode::INVALID_ARGUMENT, "subscription list is empty");
    if (rc != 0)
        return sub(StatusCode::INTERNAL, "request initialization failed");
    // The stream's reads run under its user's bound, as that user's Gets.
    mdt_sub_gnmi_req_user(held.h, ac->User().c_str());
    std::vector<std::string> keys;
    if (Status s = subAddPaths(list, o.prefixText, held.h, &keys); !s.ok())
        return s;
    return subStart(sc, list, o, &held, subscriptionHash(keys), done);
}

}  // namespace

Status subscribe(grpc::ServerContextBase *ctx, SubStream *stream, const DaemonContext &d)
{
    SubCall sc(ctx, stream, d);
    sc.peer = GetPeerHostPort("gNMI: subscribe:", *ctx);
    tessalLogInfo("gNMI: subscribe: %s %d", sc.peer.host.c_str(), sc.peer.port);
    sc.reqID = ++reqIDs;
    while (!yfedMgmt().GetRdy()) {
        if (ctx->IsCancelled())
            return Status(StatusCode::CANCELLED, "context canceled");
        tessalLogInfo("%s", "gNMI: subscribe: wait for yfed");
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    // The connection itself is not needed further on; only its absence is
    // worth a line.
    if (std::string serr; mdt::StreamConn(ctx, &serr) < 0)
        tessalLogInfo("gNMI: subscribe: stream: %s", serr.c_str());
    sc.actx.agentFlag = 1;

    // A refused caller's messages are never read: the refusal is answered
    // as for any caller that fails its check.
    if (auth::RefusedCall::active()) {
        auto [ac, aerr] = telemetryAuth().authenticate(ctx);
        std::string e = aerr.value_or("authentication failed");
        return sub(e == "permission denied" ? StatusCode::PERMISSION_DENIED : StatusCode::UNAUTHENTICATED, e);
    }
    grpc::ByteBuffer bytes;
    // "EOF" is the client's end of its side; any other text a receive that
    // failed.
    std::string recvErr = "EOF";
    while (stream->Read(&bytes)) {
        gnmi::SubscribeRequest req;
        if (!decodeRequest(bytes, &req)) {
            // What the framework's own decoder would have made a failed
            // receive: the call ends as one does, its agent cancelled.
            recvErr = wire::decodeFailure(req, false);
            break;
        }
        if (req.has_poll()) {
            if (Status s = checkSubscribeRequest(req); !s.ok())
                return s;
            tessalLogInfo("gNMI: subscribe: poll request: %s %d", sc.peer.host.c_str(), sc.peer.port);
            mdt_sub_gnmi_client_poll(sc.actx.sessionID);
            continue;
        }
        if (req.has_aliases()) {
            tessalLogInfo("%s", "gNMI: subscribe: aliases request");
            continue;
        }
        if (!req.has_subscribe())
            return sub(StatusCode::INVALID_ARGUMENT, "unknown request: " + req.ShortDebugString());
        bool done = false;
        if (Status s = subOnSubscribe(sc, req, &done); !s.ok() || done)
            return s;
    }
    tessalLogInfo("gNMI: subscribe: wait for send agent: session: %llu, stream.Recv: %s",
                  static_cast<unsigned long long>(sc.actx.sessionID), recvErr.c_str());
    // Read fails for both a half-close and a gone client; a gone client's
    // call is cancelled, a half-closed one keeps receiving.
    const bool failed = recvErr != "EOF" || ctx->IsCancelled();
    if (sc.agent.joinable()) {
        if (failed) {
            tessalLogInfo("gNMI: subscribe: cancel session: %llu", static_cast<unsigned long long>(sc.actx.sessionID));
            sc.agentCancel.cancel();
        }
        // A half-closed client that goes later ends the agent at once, not
        // at its next timer pass.
        stream->OnCancelled([&sc] { sc.agentCancel.cancel(); });
        sc.agent.join();
        stream->OnCancelled(nullptr);
    }
    tessalLogInfo("gNMI: subscribe: exit: session: %llu", static_cast<unsigned long long>(sc.actx.sessionID));
    if (!sc.actx.refusal.empty())
        return refusalStatus(sc.actx.refusal);
    if (recvErr != "EOF")
        return Status(StatusCode::UNKNOWN, "gNMI: subscribe: stream receive: " + recvErr);
    if (ctx->IsCancelled())
        return Status(StatusCode::UNKNOWN, "gNMI: subscribe: stream receive: context canceled");
    return Status::OK;
}

void gnmiSubscribeInit() { mdt::mdtDialInit(); }

}  // namespace tessal::gnmi_srv

