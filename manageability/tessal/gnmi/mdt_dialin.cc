#include "gnmi/mdt_dialin.h"

#include "gnmi/dialin_conn.h"
#include "gnmi/gnmi_subscribe.h"
#include "gnmi.pb.h"

#include <stdlib.h>

#include <thread>

#include <openssl/crypto.h>
#include <vector>

#include "front/auth.h"
#include "cfg/cfg_mgmt.h"
#include "cfgsvc/config_oper.h"
#include "chan/chan_table.h"
#include "cfg/daemon.h"
#include "kit/json_error.h"
#include "mdt_api.h"
#include "yfed_api.h"
#include "front/streams.h"
#include "tessal_grpc.grpc.pb.h"
#include "gnmi/mdt_chan_table.h"
#include "kit/tessallog.h"
#include "front/user_auth.h"
#include "kit/utils/utils.h"
#include "chan/yfed_mgmt.h"

using KelvoVeskCordaneService::CreateSubsArgs;
using KelvoVeskCordaneService::CreateSubsReply;
using KelvoVeskCordaneService::GetProtoFileArgs;
using KelvoVeskCordaneService::GetProtoFileReply;

namespace tessal::mdt {

namespace {

long long ll(int64_t v) { return static_cast<long long>(v); }
unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

}  // namespace

std::optional<std::string> gnmiStreamWrite(DialinAgentCtx *, void *stream, MdtGnmiSubscribeResponse &&r,
                                           bool more)
{
    // The transport takes a reference to the record's block: no copy of
    // the encoded response on its way out.
    if (!static_cast<gnmi_srv::SubStream *>(stream)->Write(r.data.take(), more))
        return std::string("stream closed");
    return std::nullopt;
}

std::optional<std::string> ResponseGnmiError(uint32_t code, const std::string &msg, DialinAgentCtx *a, void *stream)
{
    gnmi::SubscribeResponse r;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    r.mutable_error()->set_code(code);
    r.mutable_error()->set_message(msg);
#pragma GCC diagnostic pop
    mdtLogInfo("errStr: %s", msg.c_str());
    return gnmiStreamWrite(a, stream, MdtGnmiSubscribeResponse{r.SerializeAsString()});
}

std::optional<std::string> mdtDialinStreamSendFunc(DialinAgentCtx *a, void *stream, MdtChanData &item)
{
    if (a->agentFlag == 1) {
        // The published gNMI protocol answers a refused subscription with
        // the call's status; the deprecated error field is not read by
        // current clients. The agent ends on the refusal.
        if (!a->refusal.empty())
            return std::string("subscription refused");
        if (!a->synced && (item.AdminFlag & kFlagErrText)) {
            a->refusal = item.Data.str();
            a->held.clear();
            return std::string("subscription refused");
        }
        if (item.AdminFlag & kFlagErrText)
            return ResponseGnmiError(3, item.Data.str(), a, stream);
        if (item.AdminFlag & kFlagSyncDone) {
            for (MdtGnmiSubscribeResponse &r : a->held)
                if (auto e = gnmiStreamWrite(a, stream, std::move(r), true))
                    return e;
            a->held.clear();
            a->synced = true;
            mdtLogInfo("%s", "Send sync_response");
            gnmi::SubscribeResponse out;
            out.set_sync_response(true);
            return gnmiStreamWrite(a, stream, MdtGnmiSubscribeResponse{out.SerializeAsString()});
        }
        if (!a->synced) {
            a->held.push_back(MdtGnmiSubscribeResponse{std::move(item.Data)});
            return std::nullopt;
        }
        return gnmiStreamWrite(a, stream, MdtGnmiSubscribeResponse{std::move(item.Data)}, item.More);
    }
    // A dial-in subscription has no sync marker; its errors go back under
    // the client's request id.
    if (item.AdminFlag & kFlagSyncDone)
        return std::nullopt;
    KelvoVeskCordaneService::CreateSubsReply out;
    if (item.AdminFlag & kFlagErrText) {
        out.set_resreqid(a->reqID);
        out.set_errors(item.Data.data(), item.Data.size());
    } else {
        out.set_resreqid(item.ChanID);
        out.set_data(item.Data.data(), item.Data.size());
    }
    if (!static_cast<grpc::ServerWriter<KelvoVeskCordaneService::CreateSubsReply> *>(stream)->Write(out))
        return std::string("stream closed");
    return std::nullopt;
}

void mdtDialinCloseFunc(DialinAgentCtx *a)
{
    if (a->agentFlag == 1) {
        mdt_sub_gnmi_unsubscribe(a->reqID, a->sessionID, a->clientIP.c_str(), a->clientPort);
        mdtLogInfo("GNMI: close req %lld, conn %llu, chan %lld", ll(a->reqID), ull(a->sessionID), ll(a->chanID));
        return;
    }
    for (uint64_t h : a->sessionIDs)
        mdt_sub_dialin_client_close(h);
    mdtLogInfo("mdt_dialin: close req %lld, conn %llu, chan %lld", ll(a->reqID), ull(a->sessionID), ll(a->chanID));
}

void mdtDialinResumeFunc(DialinAgentCtx *a)
{
    if (a->agentFlag == 1) {
        mdtLogInfo("mdt_gnmi: resume req %lld, conn %llu, chan %lld", ll(a->reqID), ull(a->sessionID),
                   ll(a->chanID));
        mdt_sub_dialin_client_resume(a->sessionID);
        return;
    }
    for (uint64_t h : a->sessionIDs)
        mdt_sub_dialin_client_resume(h);
    mdtLogInfo("mdt_dialin: resume req %lld, conn %llu, chan %lld", ll(a->reqID), ull(a->sessionID),
               ll(a->chanID));
}

void mdtDialinNotifyMsgSend(DialinAgentCtx *a, int64_t freeRoom)
{
    // A gNMI channel has its one session in the list too.
    for (uint64_t h : a->sessionIDs)
        mdtbk_gnmi_dstep_msg_notify(h, freeRoom);
}

void mdtDialinInit()
{
    mdtLogInfo("%s", "Initialize GRPC Dialin for mdt...");
    mdtChanTable &t = dialinTable();
    t.streamSendFunc = [](void *c, void *stream, MdtChanData &r) {
        return mdtDialinStreamSendFunc(static_cast<DialinAgentCtx *>(c), stream, r);
    };
    t.closeFunc = [](void *c) { mdtDialinCloseFunc(static_cast<DialinAgentCtx *>(c)); };
    t.notifySendFunc = [](void *c, int64_t room) { mdtDialinNotifyMsgSend(static_cast<DialinAgentCtx *>(c), room); };
    t.resumeFunc = [](void *c) { mdtDialinResumeFunc(static_cast<DialinAgentCtx *>(c)); };
    mdt_conn_dialin_init_go(tessal_grpc_dialin_send);
    mdt_get_proto_init(tessal_get_rsp);
}

}  // namespace tessal::mdt

namespace tessal {

namespace {

bool streamErrorCreateSubs(grpc::ServerWriter<CreateSubsReply> *w, int64_t reqID, const std::string &tag,
                           const std::string &msg)
{
    bool failed = false;
    std::string body = TessalJSONErrorGenericGen("protocol", tag, "", msg, "", &failed);
    if (failed) {
        mdtLogError("%s", "Couldn't encode, send the original unencoded error message");
        body = msg;
    }
    CreateSubsReply r;
    r.set_resreqid(reqID);
    r.set_errors(body);
    mdtLogError("client-req-id=%lld, Errors '%s'", static_cast<long long>(reqID), body.c_str());
    return w->Write(r);
}

}  // namespace

namespace {

// A dial-in channel for the call's answers: its id, or 0 (the client told
// why) when the table refuses it.
int64_t createSubsChannel(const CreateSubsArgs &a, const std::shared_ptr<mdt::MdtQueue> &rsp,
                          const std::shared_ptr<mdt::MdtQueue> &src, grpc::ServerWriter<CreateSubsReply> *w)
{
    mdt::mdtChanTable &t = mdt::dialinTable();
    int64_t chanID = t.newChanID();
    mdt::mdtChanParam e;
    e.chanID = chanID;
    e.rspChan = rsp;
    e.srcRspChan = src;
    if (t.insertMdtChan(chanID, e) != 0) {
        mdtLogError("Failed to create channel when asking for %s", a.subidstr().c_str());
        streamErrorCreateSubs(w, a.reqid(), "", "Failed to create channel for subscription: " + a.subidstr());
        return 0;
    }
    return chanID;
}

// The DSCP of the call's connection (the request's own, else the
// configured one), which marks it, and the compression the caller takes.
uint32_t createSubsMarking(grpc::ServerContext *ctx, const CreateSubsArgs &a, CfgMgmt &cfg, std::string *comp)
{
    uint32_t dscp;
    if (a.has_qos()) {
        dscp = a.qos().marking();
        mdtLogInfo("Subscribe DSCP %u", dscp);
    } else {
        dscp = cfg.DSCP();
        mdtLogInfo("Configuration DSCP %u", dscp);
    }
    auto [c, gz] = tessalRecvCompress(*ctx);
    *comp = c;
    mdt::mdtSetDialinStreamQOS(ctx, dscp);
    mdtLogInfo("%s", gz ? "gzip compression in use" : "compression not in use");
    if (gz)
        ctx->set_compression_algorithm(GRPC_COMPRESS_GZIP);
    return dscp;
}

// Each named subscription to the library on the call's channel, its
// session in the agent's context; false (the channel gone, the client told
// why) when the library refuses one.
bool createSubsAsk(const CreateSubsArgs &a, const std::vector<std::string> &names, const PeerHostPort &peer,
                   uint32_t dscp, const std::string &comp, mdt::DialinAgentCtx &agent,
                   grpc::ServerWriter<CreateSubsReply> *w)
{
    mdt::mdtChanTable &t = mdt::dialinTable();
    int64_t reqID = agent.reqID, chanID = agent.chanID;
    for (const std::string &name : names) {
        uint64_t handle = 0;
        _mdt_grpc_subreq_s r{reqID,     chanID,    name.c_str(), static_cast<uint64_t>(a.encode()),
                             &handle,   0,         peer.host.c_str(), static_cast<uint32_t>(peer.port < 0 ? 0 : peer.port),
                             dscp,      0,         comp.c_str(), nullptr};
        int rc = mdt_sub_grpc_subscribe(r);
        if (rc != 0) {
            mdtLogError("Asking for Subidstr %s failed", name.c_str());
            t.deleteMdtChan(chanID);
            mdt::mdtDialinCloseFunc(&agent);
            const char *why = rc == 1   ? ": Unrecognized subscription"
                              : rc == 2 ? ": Unresolved subscription"
                              : rc == 3 ? ": Invalid encoding"
                                        : ": Other errors";
            streamErrorCreateSubs(w, reqID, "", name + why);
            return false;
        }
        agent.sessionIDs.push_back(handle);
        agent.sessionID = handle;
    }
    return true;
}

// The caller: local over the Unix-domain socket, else the credentials of
// the call's metadata must be there; the error when they are not.
Error createSubsCaller(grpc::ServerContext *ctx)
{
    if (auth::isUnixConnType(ctx))
        return std::nullopt;
    std::string user, pw;
    auto err = Credentials(ctx, &user, &pw);
    OPENSSL_cleanse(pw.data(), pw.size());
    return err;
}

// Waits for the YANG front end, without a limit; false when the client
// gave up first.
bool createSubsWaitReady(grpc::ServerContext *ctx, int64_t reqID)
{
    while (!yfedMgmt().GetRdy()) {
        if (ctx->IsCancelled())
            return false;
        mdtLogInfo("ReqId %lld, wait for yfed ready", static_cast<long long>(reqID));
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return true;
}

}  // namespace

grpc::Status CreateSubs(grpc::ServerContext *ctx, const CreateSubsArgs *a, grpc::ServerWriter<CreateSubsReply> *w,
                        const DaemonContext &d)
{
    int64_t reqID = a->reqid();
    if (auto err = createSubsCaller(ctx)) {
        streamErrorCreateSubs(w, reqID, "", *err);
        return grpc::Status(grpc::StatusCode::UNKNOWN, *err);
    }
    size_t n = mdt::mdtBufNum();
    auto rsp = std::make_shared<mdt::MdtQueue>(n), src = std::make_shared<mdt::MdtQueue>(n);
    mdtLogInfo("ReqId %lld, encode %lld Subidstr %s", static_cast<long long>(reqID),
               static_cast<long long>(a->encode()), a->subidstr().c_str());
    if (!createSubsWaitReady(ctx, reqID))
        return grpc::Status::OK;
    auto [ac, aerr] = telemetryAuth().authenticate(ctx);
    if (aerr || !ac) {
        std::string e = aerr.value_or("invalid context");
        mdtLogError("Authentication failed: %s", e.c_str());
        streamErrorCreateSubs(w, reqID, "access-denied", e);
        return grpc::Status::OK;
    }
    mdtLogInfo("Tessal Dialin - Authenticated with type: %s", ac->Type());
    PeerHostPort peer = GetPeerHostPort("SubTelem", *ctx);
    Stream rec{reqID, ac->User(), peer.host, peer.port, 1, std::chrono::system_clock::now()};
    auto [sid, lerr] = RecordStream(d, &rec);
    if (lerr) {
        mdtLogError("%s", lerr->Error().c_str());
        streamErrorCreateSubs(w, reqID, "", lerr->Error());
        return grpc::Status(grpc::StatusCode::UNKNOWN, lerr->Error());
    }
    struct Unrecord {
        int64_t id;
        ~Unrecord() { UnrecordStream(id); }
    } unrec{sid};

    mdt::mdtChanTable &t = mdt::dialinTable();
    int64_t chanID = createSubsChannel(*a, rsp, src, w);
    if (!chanID)
        return grpc::Status::OK;
    mdtLogInfo("ReqId %lld, chan id %lld", static_cast<long long>(reqID), static_cast<long long>(chanID));
    mdtLogInfo("client ip %s, port %d", peer.host.c_str(), peer.port);
    std::vector<std::string> names(a->subscriptions().begin(), a->subscriptions().end());
    if (names.empty())
        names.push_back(a->subidstr());
    std::string comp;
    uint32_t dscp = createSubsMarking(ctx, *a, d.cfg, &comp);
    gnmi_srv::subscribeStreamMsg("gRPC dial-in", "Start", reqID, peer.addr);
    struct End {
        int64_t rq;
        std::string addr;
        ~End() { gnmi_srv::subscribeStreamMsg("gRPC dial-in", "End", rq, addr); }
    } end{reqID, peer.addr};

    mdt::DialinAgentCtx agent;
    agent.agentFlag = 0;
    agent.reqID = reqID;
    agent.chanID = chanID;
    agent.clientIP = peer.host;
    agent.clientPort = static_cast<uint32_t>(peer.port < 0 ? 0 : peer.port);
    if (!createSubsAsk(*a, names, peer, dscp, comp, agent, w))
        return grpc::Status::OK;
    t.updateMdtConnHandle(chanID, agent.sessionIDs.back());
    Cancel never;
    mdt::mdtSendAgent(t, &never, [ctx] { return ctx->IsCancelled(); }, &agent,
                      "mdt_dialin", reqID, chanID, rsp, w, src, n);
    return grpc::Status::OK;
}

namespace {

void countProtoResponse()
{
    mdtLogInfo("%s response count %llu", "GetProtoFile",
               static_cast<unsigned long long>(++svcStats().CtGetProtoFileResSent));
}

// A proto-file request waits 30 seconds for the library's answer.
// TESSALD_PROTOFILE_WAIT_SECS (1 to 30) sets a shorter wait, so that tests
// need not wait the full time; any other value keeps the 30 seconds.
std::chrono::seconds protoFileWait()
{
    static const std::chrono::seconds wait = [] {
        std::chrono::seconds d(30);
        const char *v = getenv("TESSALD_PROTOFILE_WAIT_SECS");
        if (v == nullptr || *v < '0' || *v > '9')
            return d;
        char *end = nullptr;
        unsigned long secs = strtoul(v, &end, 10);
        if (*end != '\0' || secs < 1 || secs > 30)
            return d;
        return std::chrono::seconds(secs);
    }();
    return wait;
}

bool streamErrorGetProtoFile(grpc::ServerWriter<GetProtoFileReply> *w, int64_t reqID, const std::string &text)
{
    GetProtoFileReply r;
    r.set_reqid(reqID);
    r.set_errors(text);
    mdtLogError("client-req-id=%lld, Errors '%s'", static_cast<long long>(reqID), text.c_str());
    return w->Write(r);
}

}  // namespace

grpc::Status GetProtoFile(grpc::ServerContext *ctx, const GetProtoFileArgs *a,
                          grpc::ServerWriter<GetProtoFileReply> *w)
{
    int64_t reqID = a->reqid();
    long long rq = reqID;
    tessalLogEvt("client-req-id=%lld, YangPath '%s'", rq, a->yangpath().c_str());
    svcStats().CtGetProtoFileReqRecv++;
    auto [user, aerr] = authenticateUser(ctx);
    if (aerr) {
        streamErrorGetProtoFile(w, reqID, *aerr);
        countProtoResponse();
        return grpc::Status(grpc::StatusCode::UNKNOWN, *aerr);
    }
    zumet rc = yfed_api_request_limit_check_inc(reqID, user.c_str());
    if (rc != 0) {
        std::string text = yfed_get_zumet_string(rc);
        streamErrorGetProtoFile(w, reqID, text);
        countProtoResponse();
        return grpc::Status(grpc::StatusCode::UNKNOWN, text);
    }
    struct Decr {
        int64_t rq;
        std::string user;
        ~Decr() { yfed_api_request_decr(rq, user.c_str()); }
    } decr{reqID, user};
    ChanRequest ch;
    int64_t chanID = ch.open();
    int res = mdt_get_proto_req(reqID, a->yangpath().c_str(), chanID);
    struct Exit {
        ChanRequest &ch;
        int64_t rq, chan;
        ~Exit()
        {
            tessalLogEvt("client-req-id=%lld, chanID=%lld, exiting", static_cast<long long>(rq),
                         static_cast<long long>(chan));
            countProtoResponse();
            mdt_get_proto_close(chan);
            ch.disconnect(rq);
        }
    } exitStep{ch, reqID, chanID};
    tessalLogEvt("client-req-id=%lld, chanID=%lld, rspChan %p, getProtoResult %d", rq, static_cast<long long>(chanID),
                 ch.queue_ptr(), res);
    if (res != 0) {
        std::string text = yfed_get_zumet_string(static_cast<zumet>(res));
        streamErrorGetProtoFile(w, reqID, text);
        return grpc::Status(grpc::StatusCode::UNKNOWN, text);
    }
    for (;;) {
        ConfigResult r;
        // A fresh 30 s for each reply, not for the whole call.
        WaitEnd e = wait_reply(ch.queue(), &r, after(protoFileWait()), ctx);
        if (e == WaitEnd::Cancelled) {
            tessalLogEvt("Context Done: %s", "context canceled");
            return grpc::Status(grpc::StatusCode::CANCELLED, "context canceled");
        }
        if (e == WaitEnd::Timeout) {
            tessalLogEvt("Server timeout: chanID=%lld, rspChan %p", static_cast<long long>(chanID), ch.queue_ptr());
            streamErrorGetProtoFile(w, reqID, "Server timeout");
            return grpc::Status::OK;
        }
        mdtLogInfo("Get proto content: %s", r.Bytes.c_str());
        GetProtoFileReply out;
        out.set_reqid(r.ReqId);
        out.set_protocontent(r.Bytes);
        out.set_errors(r.Status);
        if (!w->Write(out))
            return grpc::Status::OK;
        if (!r.Status.empty()) {
            mdtLogInfo("client-req-id=%lld, chanID 0x%llx, lastResponse %lld, status %s", rq,
                       static_cast<long long>(chanID), static_cast<long long>(r.lastResponse), r.Status.c_str());
            return grpc::Status::OK;
        }
        if (r.lastResponse == 1) {
            mdtLogInfo("client-req-id=%lld, chanID 0x%llx, lastResponse %lld", rq, static_cast<long long>(chanID),
                       static_cast<long long>(r.lastResponse));
            return grpc::Status::OK;
        }
    }
}

}  // namespace tessal

extern "C" int tessal_grpc_dialin_send(int64_t chan_id, const void *data, uint32_t len, int32_t flags, void *key_map)
{
    return tessal::mdt::dialinTable().sendChanBytes(chan_id, data, len, flags, key_map, "dialin");
}
