// gRPCConfigOper: configuration reads, edits, commits and operational
// reads, each handed to the YANG front end through the channel table.
#include "cfgsvc/config_oper.h"
#include "gnmi/mdt_dialin.h"

#include <functional>

#include "cfg/daemon.h"
#include "chan/chan_table.h"
#include "chan/stream_get.h"
#include "front/user_auth.h"
#include "kit/flags.h"
#include "kit/json_error.h"
#include "kit/tessallog.h"
#include "kit/utils/input_bounds.h"
#include "kit/utils/utils.h"
#include "yfed_api.h"

#include "dravo.h"

namespace tessal {

using namespace KelvoVeskCordaneService;

SvcStats &svcStats()
{
    static SvcStats *s = new SvcStats();
    return *s;
}

void count(std::atomic<uint64_t> &c, const char *method, bool response)
{
    uint64_t n = ++c;
    tessalLogInfo(response ? "%s response count %llu" : "%s request count %llu", method,
                  static_cast<unsigned long long>(n));
}

namespace {

// Edits and commits wait for the data store's disk: their answers seldom
// come within a handler's look.
LookMemo g_edit_look, g_commit_look;

// While a lone edit runs on this thread: once its data store call begins
// to look for the reply, the relay is told to look for the answer, so that
// its wake-up overlaps the rest of the flush instead of following the
// reply. With other edits about, processors are busy and the relay would
// look beside them.
std::atomic<int> g_edits_now{0};
class RelayReadyNearReply {
public:
    explicit RelayReadyNearReply(AnswerHint *h) : hook_{[](void *a) { static_cast<AnswerHint *>(a)->poke(); }, h}
    {
        set_ = g_edits_now.fetch_add(1, std::memory_order_relaxed) == 0 && h;
        if (set_)
            dravo_reply_near(&hook_);
    }
    ~RelayReadyNearReply()
    {
        if (set_)
            dravo_reply_near(nullptr);
        g_edits_now.fetch_sub(1, std::memory_order_relaxed);
    }
    RelayReadyNearReply(const RelayReadyNearReply &) = delete;
    RelayReadyNearReply &operator=(const RelayReadyNearReply &) = delete;

private:
    const dravo_reply_near_t hook_;
    bool set_;
};

long long ll(int64_t v)
{
    return static_cast<long long>(v);
}

// Trimmed in place: a request's text is not copied for it.
void trim(std::string *s)
{
    size_t b = s->find_first_not_of(" \t\r\n\v\f");
    if (b == std::string::npos) {
        s->clear();
        return;
    }
    s->erase(s->find_last_not_of(" \t\r\n\v\f") + 1);
    s->erase(0, b);
}

ConfigReply early(int64_t req, const std::string &errors)
{
    ConfigReply r;
    r.set_resreqid(req);
    r.set_errors(errors);
    r.set_commitid(0);
    return r;
}

// Releases the front end's request count once, on every way out.
struct LimitSlot {
    int64_t req;
    std::string user;
    bool held = false;
    void release()
    {
        if (held) {
            yfed_api_request_decr(req, user.c_str());
            held = false;
        }
    }
    ~LimitSlot() { release(); }
};

// The four JSON edits' checks; "" when the text may go on.
std::string json_checks(std::string *yangjson)
{
    trim(yangjson);
    if (yangjson->empty())
        return errorBody("", "JSON argument is empty");
    // Plain text needs no tree here: the front end parses it anyway, and
    // only the top value's kind is checked.
    switch (jsonQuickShape(*yangjson)) {
    case JsonShape::EmptyObject:
        return "YANG JSON request content is empty";
    case JsonShape::Object:
    case JsonShape::Array:
    case JsonShape::String:
    case JsonShape::Number:
        return "";
    default:
        break;
    }
    Json v;
    if (std::string err; !parseJson(*yangjson, &v, &err))
        return errorBody("unknown-element", "Request is not wellformed: " + err);
    return YangContentCheck(v);
}

// The inputs are there and within bounds; false with the refusal in *reply.
bool editCheckInputs(const EditConfigArgs &a, int oper, ConfigReply *reply)
{
    if (a.Yangjson.empty() && a.Cli.empty() && oper != 8 && !auth::RefusedCall::active()) {
        tessalLogInfo("%s", "Received NULL inputs in the request");
        *reply = early(a.ReqId, errorBody("", "Received NULL inputs in the request"));
        return false;
    }
    // CommitReplace and CLI edits reach here unchecked; the front end parses
    // the text again.
    if (std::string err = a.WithinBounds ? "" : jsonBoundError(a.Yangjson); !err.empty()) {
        tessalLogError("client-req-id=%lld, %s", ll(a.ReqId), err.c_str());
        *reply = early(a.ReqId, errorBody("unknown-element", "Request is not wellformed: " + err));
        return false;
    }
    return true;
}

// The caller: no CLI text over the local socket, then its credentials;
// false with the refusal in *reply.
bool editCheckCaller(grpc::ServerContextBase *ctx, const EditConfigArgs &a, bool local, ConfigReply *reply)
{
    if (local && !a.Cli.empty()) {
        *reply = early(a.ReqId, "CLI commands not supported over local connection");
        return false;
    }
    int ok = userAuth().CheckUserCredential(ctx);
    if (ok == 0) {
        tessalLogError("%s", "tessalEditConfig user authentication failed, result: False");
        *reply = early(a.ReqId, errorBody("access-denied", "Failed authentication"));
        return false;
    }
    if (ok == 2) {
        tessalLogError("%s", "user request exceeded the max number, result: False");
        *reply = early(a.ReqId, errorBody("access-denied", "user request exceeded the max number"));
        return false;
    }
    tessalLogInfo("%s", "user authentication passed, result: True");
    return true;
}

// CLI lines the front end does not take; false with the refusal in *reply.
bool editCheckCli(const EditConfigArgs &a, ConfigReply *reply)
{
    std::string bad = a.Cli.empty() ? "" : tessalGrepCliConfig(a.Cli);
    if (bad.empty())
        return true;
    std::string msg = "Unsupported CLI commands: " + bad;
    tessalLogEvt("client-req-id=%lld, %s", ll(a.ReqId), msg.c_str());
    *reply = early(a.ReqId, errorBody("", msg));
    return false;
}

// Hands the edit or the commit to the front end on channel chan; its result
// in *rc. Not OK for a code that is neither an edit nor a commit.
grpc::Status editSend(const EditConfigArgs &a, int oper, const UserCredential &uc, ChanRequest &ch, int64_t chan,
                      bool local, zumet *rc)
{
    int mode = a.SessionEdit ? 3 : (oper == 1 && a.Confirmed) ? 1 : 0;
    const char *cli = a.Cli.empty() ? nullptr : a.Cli.c_str();
    const char *json = a.Yangjson.empty() ? nullptr : a.Yangjson.c_str();
    uint32_t timeout = oper == 1 && a.Confirmed ? a.ConfirmTimeout : 0;
    if (oper >= 1 && oper <= 5 && a.SessionId != 0) {
        *rc = yfed_api_edit_config_next(a.ReqId, cli, json, uc.user.c_str(), uc.password.c_str(), oper,
                                        tessal_edit_config_rsp, chan, a.SessionId, mode, timeout, local ? 1 : 0);
        tessalLogEvt(">>> Do next session_id[%u] client-req-id=%lld, chanID=%lld, rspChan %p, editConfigResult %u ",
                     a.SessionId, ll(a.ReqId), ll(chan), ch.queue_ptr(), *rc);
    } else if (oper >= 1 && oper <= 5) {
        *rc = yfed_api_edit_config(a.ReqId, cli, json, uc.user.c_str(), uc.password.c_str(), oper,
                                   tessal_edit_config_rsp, chan, mode, timeout, local ? 1 : 0);
        tessalLogEvt("client-req-id=%lld, chanID=%lld, rspChan %p, editConfigResult %u ", ll(a.ReqId), ll(chan),
                     ch.queue_ptr(), *rc);
    } else if (oper == 8) {
        tessalLogEvt("%s", ">>>>> Calling commit cfg");
        *rc = yfed_api_edit_config_commit(a.ReqId, uc.user.c_str(), uc.password.c_str(), tessal_commit_config_rsp,
                                          chan, a.SessionId, local ? 1 : 0);
        tessalLogEvt(">>>>> Do commit for session_id[%u] client-req-id=%lld, chanID=%lld, rspChan %p, "
                     "editConfigResult %u ",
                     a.SessionId, ll(a.ReqId), ll(chan), ch.queue_ptr(), *rc);
    } else {
        tessalLogError("client-req-id=%lld, unsupported configOper %d", ll(a.ReqId), oper);
        return grpc::Status(grpc::StatusCode::UNKNOWN, "Invalid config operation request");
    }
    return grpc::Status::OK;
}

// The front end's one reply on the channel, or the time-out, into *reply.
void editAwait(const EditConfigArgs &a, ChanRequest &ch, int64_t chan, Deadline dl, ConfigReply *reply)
{
    ConfigResult r;
    if (wait_reply(ch.queue(), &r, dl, nullptr, &g_edit_look) != WaitEnd::Record) {
        tessalLogEvt("Server timeout: chanID=%lld, rspChan %p", ll(chan), ch.queue_ptr());
        *reply = early(a.ReqId, "Server timeout");
    } else {
        reply->set_resreqid(a.ReqId);
        reply->set_errors(r.Status);
        reply->set_commitid(r.CommitID);
    }
}

}  // namespace

grpc::Status tessalEditConfig(grpc::ServerContextBase *ctx, const EditConfigArgs &a, int oper, ConfigReply *reply)
{
    Deadline dl = request_deadline();
    ChanRequest ch;
    *reply = early(a.ReqId, "");
    UserCredential uc = GetUserCredential(ctx);
    if (uc.status != 0) {
        tessalLogError("%s", "Invalid user credential or metadata");
        *reply = early(a.ReqId, errorBody("", "Invalid user credential or metadata"));
        return grpc::Status::OK;
    }
    tessalLogEvt("client-req-id=%lld, configOper %d, rspChan '%p',  CLIConfig=%s", ll(a.ReqId), oper, ch.queue_ptr(),
                 a.Cli.empty() ? "false" : "true");
    if (!editCheckInputs(a, oper, reply))
        return grpc::Status::OK;
    bool local = auth::isUnixConnType(ctx);
    if (!editCheckCaller(ctx, a, local, reply) || !editCheckCli(a, reply))
        return grpc::Status::OK;
    LimitSlot slot{a.ReqId, uc.user};
    zumet lim = yfed_api_request_limit_check_inc(a.ReqId, uc.user.c_str());
    if (lim != 0) {
        const char *t = yfed_get_zumet_string(lim);
        tessalLogError("%s", t);
        *reply = early(a.ReqId, t);
        return grpc::Status::OK;
    }
    slot.held = true;
    int64_t chan = ch.open();
    if (a.Confirmed && oper == 1 && (a.ConfirmTimeout < 30 || a.ConfirmTimeout > 65535)) {
        *reply = early(a.ReqId, errorBody("", "confirm timeout out of range 30-65535"));
        return grpc::Status::OK;
    }
    zumet rc = 0;
    if (grpc::Status s = editSend(a, oper, uc, ch, chan, local, &rc); !s.ok())
        return s;
    OPENSSL_cleanse(uc.password.data(), uc.password.size());
    // A refused call is reported at once: no answer will come.
    if (rc != 0) {
        if (oper == 8)
            ch.disconnect(a.ReqId);
        return grpc::Status(grpc::StatusCode::UNKNOWN, yfed_get_zumet_string(rc));
    }
    editAwait(a, ch, chan, dl, reply);
    if (oper == 8)
        ch.disconnect(a.ReqId);
    return grpc::Status::OK;
}

namespace {

class ConfigOperServer final : public gRPCConfigOper::Service {
public:
    explicit ConfigOperServer(DaemonContext d) : dc(d) {}
    // Telemetry dial-in: its own component.
    grpc::Status CreateSubs(grpc::ServerContext *ctx, const CreateSubsArgs *a,
                            grpc::ServerWriter<CreateSubsReply> *w) override
    {
        return tessal::CreateSubs(ctx, a, w, dc);
    }
    grpc::Status GetProtoFile(grpc::ServerContext *ctx, const GetProtoFileArgs *a,
                              grpc::ServerWriter<GetProtoFileReply> *w) override
    {
        return tessal::GetProtoFile(ctx, a, w);
    }
    grpc::Status GetConfig(grpc::ServerContext *ctx, const ConfigGetArgs *a,
                           grpc::ServerWriter<ConfigGetReply> *w) override
    {
        Trace t("GetConfig", std::to_string(a->reqid()));
        GetSpec s{"GetConfig", GetSpec::Config, &svcStats().CtGetConfigReqRecv, &svcStats().CtGetConfigResSent};
        return front_end_get<ConfigGetReply>(ctx, a->reqid(), a->yangpathjson(), w, s);
    }

    grpc::Status GetOper(grpc::ServerContext *ctx, const GetOperArgs *a, grpc::ServerWriter<GetOperReply> *w) override
    {
        GetSpec s{"GetOper", GetSpec::Oper, &svcStats().CtGetOperReqRecv, &svcStats().CtGetOperResSent};
        return front_end_get<GetOperReply>(ctx, a->reqid(), a->yangpathjson(), w, s);
    }

    grpc::Status MergeConfig(grpc::ServerContext *ctx, const ConfigArgs *a, ConfigReply *r) override
    {
        tessalLogInfo("configOper %d", 1);
        return json_edit(ctx, a, r, 1, "MergeConfig", svcStats().CtMergeConfigReqRecv,
                         svcStats().CtMergeConfigResSent);
    }
    grpc::Status DeleteConfig(grpc::ServerContext *ctx, const ConfigArgs *a, ConfigReply *r) override
    {
        return json_edit(ctx, a, r, 2, "DeleteConfig", svcStats().CtDeleteConfigReqRecv,
                         svcStats().CtDeleteConfigResSent);
    }
    grpc::Status RemoveConfig(grpc::ServerContext *ctx, const ConfigArgs *a, ConfigReply *r) override
    {
        return json_edit(ctx, a, r, 3, "RemoveConfig", svcStats().CtRemoveConfigReqRecv,
                         svcStats().CtRemoveConfigResSent);
    }
    grpc::Status ReplaceConfig(grpc::ServerContext *ctx, const ConfigArgs *a, ConfigReply *r) override
    {
        tessalLogInfo("configOper %d", 4);
        return json_edit(ctx, a, r, 4, "ReplaceConfig", svcStats().CtReplaceConfigReqRecv,
                         svcStats().CtReplaceConfigResSent);
    }

    grpc::Status CliConfig(grpc::ServerContext *ctx, const CliConfigArgs *a, CliConfigReply *r) override
    {
        count(svcStats().CtCliConfigReqRecv, "CliConfig", false);
        tessalLogInfo("configOper %d", 1);
        EditConfigArgs e;
        e.ReqId = a->reqid();
        e.Cli = a->cli();
        e.Confirmed = a->confirmed();
        e.ConfirmTimeout = a->confirmtimeout();
        ConfigReply cr;
        grpc::Status st = tessalEditConfig(ctx, e, 1, &cr);
        count(svcStats().CtCliConfigResSent, "CliConfig", true);
        r->set_resreqid(cr.resreqid());
        r->set_errors(cr.errors());
        r->set_commitid(cr.commitid());
        hintAnswer(ctx);
        return st;
    }

    grpc::Status CommitReplace(grpc::ServerContext *ctx, const CommitReplaceArgs *a, CommitReplaceReply *r) override
    {
        tessalLogInfo("configOper %d", 5);
        count(svcStats().CtCommitReplaceReqRecv, "CommitReplace", false);
        EditConfigArgs e;
        e.ReqId = a->reqid();
        e.Cli = a->cli();
        e.Yangjson = a->yangjson();
        ConfigReply cr;
        grpc::Status st = tessalEditConfig(ctx, e, 5, &cr);
        count(svcStats().CtCommitReplaceResSent, "CommitReplace", true);
        r->set_resreqid(cr.resreqid());
        r->set_errors(cr.errors());
        hintAnswer(ctx);
        return st;
    }

    grpc::Status CommitConfig(grpc::ServerContext *ctx, const CommitArgs *a, CommitReply *r) override
    {
        count(svcStats().CtCommitConfigReqRecv, "CommitConfig", false);
        tessalLogInfo("configOper %d", 8);
        tessalLogInfo("Confirming commit: req-id %lld commit-id %u", ll(a->reqid()), a->commitid());
        grpc::Status st = tessalCommitConfig(ctx, a->reqid(), a->commitid(), r);
        count(svcStats().CtCommitConfigResSent, "CommitConfig", true);
        return st;
    }

    // Authenticates like every other call before answering.
    grpc::Status ConfigDiscardChanges(grpc::ServerContext *ctx, const DiscardChangesArgs *a,
                                      DiscardChangesReply *r) override
    {
        r->set_resreqid(a->reqid());
        if (GetUserCredential(ctx).status != 0) {
            r->set_errors(errorBody("", "Invalid user credential or metadata"));
            return grpc::Status::OK;
        }
        int ok = userAuth().CheckUserCredential(ctx);
        if (ok != 1) {
            r->set_errors(errorBody("access-denied",
                                    ok == 2 ? "user request exceeded the max number" : "Failed authentication"));
            return grpc::Status::OK;
        }
        r->set_errors("Success");
        return grpc::Status::OK;
    }

private:
    grpc::Status json_edit(grpc::ServerContext *ctx, const ConfigArgs *a, ConfigReply *r, int oper,
                           const char *method, std::atomic<uint64_t> &req_ct, std::atomic<uint64_t> &res_ct)
    {
        count(req_ct, method, false);
        std::string json = a->yangjson();
        std::string bad = auth::RefusedCall::active() ? "" : json_checks(&json);
        if (!bad.empty()) {
            *r = early(a->reqid(), bad);
            count(res_ct, method, true);
            return grpc::Status::OK;
        }
        EditConfigArgs e;
        e.ReqId = a->reqid();
        e.Yangjson = std::move(json);
        e.WithinBounds = bad.empty() && !auth::RefusedCall::active();
        if (oper == 1) {
            e.Confirmed = a->confirmed();
            e.ConfirmTimeout = a->confirmtimeout();
        }
        std::shared_ptr<AnswerHint> hint = answerHintOf(ctx);
        grpc::Status st;
        {
            RelayReadyNearReply near(hint.get());
            st = tessalEditConfig(ctx, e, oper, r);
        }
        count(res_ct, method, true);
        // Told by the handler itself: the edit is also a step of longer
        // sessions, whose answers are far off.
        if (hint)
            hint->poke();
        return st;
    }

    grpc::Status tessalCommitConfig(grpc::ServerContext *ctx, int64_t req, uint32_t commit_id, CommitReply *r)
    {
        Deadline dl = request_deadline();
        ChanRequest ch;
        r->set_resreqid(req);
        if (commit_id == 0 && !auth::RefusedCall::active()) {
            r->set_errors(errorBody("", "invalid commit arguments: commit_id not specified"));
            return grpc::Status::OK;
        }
        UserCredential uc = GetUserCredential(ctx);
        if (uc.status != 0) {
            tessalLogError("%s", "Invalid user credential or metadata");
            r->set_errors(errorBody("", "Invalid user credential or metadata"));
            return grpc::Status::OK;
        }
        tessalLogEvt("client-req-id=%lld, configOper : Commit Config, rspChan '%p',", ll(req), ch.queue_ptr());
        int ok = userAuth().CheckUserCredential(ctx);
        if (ok == 0) {
            tessalLogError("%s", "CommitConfig user authentication failed, result: False");
            r->set_errors(errorBody("access-denied", "Failed authentication"));
            return grpc::Status::OK;
        }
        if (ok == 2) {
            tessalLogError("%s", "user request exceeded the max number, result: False");
            r->set_errors(errorBody("access-denied", "user request exceeded the max number"));
            return grpc::Status::OK;
        }
        tessalLogInfo("%s", "user authentication passed, result: True");
        bool local = auth::isUnixConnType(ctx);
        LimitSlot slot{req, uc.user};
        zumet lim = yfed_api_request_limit_check_inc(req, uc.user.c_str());
        if (lim != 0) {
            tessalLogError("%s", yfed_get_zumet_string(lim));
            r->set_errors(yfed_get_zumet_string(lim));
            return grpc::Status::OK;
        }
        slot.held = true;
        int64_t chan = ch.open();
        tessalLogEvt("%s", "Calling yfed_api_commit_config");
        zumet rc = yfed_api_commit_config(req, uc.user.c_str(), uc.password.c_str(), tessal_commit_config_rsp, chan,
                                          commit_id, local ? 1 : 0);
        OPENSSL_cleanse(uc.password.data(), uc.password.size());
        tessalLogEvt("client-req-id=%lld, chanID=%lld, rspChan %p, commitConfigResult %u ", ll(req), ll(chan),
                     ch.queue_ptr(), rc);
        if (rc != 0) {
            ch.disconnect(req);
            r->set_errors("");
            return grpc::Status(grpc::StatusCode::UNKNOWN, yfed_get_zumet_string(rc));
        }
        ConfigResult res;
        bool answered = wait_reply(ch.queue(), &res, dl, nullptr, &g_commit_look) == WaitEnd::Record;
        if (answered) {
            tessalLogEvt("Result: req-id %lld, status %s ", ll(res.ReqId), res.Status.c_str());
            r->set_resreqid(res.ReqId);
            r->set_errors(res.Status);
        } else {
            tessalLogEvt("Server timeout: chanID=%lld, rspChan %p", ll(chan), ch.queue_ptr());
            r->set_errors("Server timeout");
        }
        ch.disconnect(req);
        if (answered)
            hintAnswer(ctx);
        return grpc::Status::OK;
    }

private:
    DaemonContext dc;
};

}  // namespace

std::unique_ptr<grpc::Service> makeConfigOperServer()
{
    return std::make_unique<ConfigOperServer>(daemonContext());
}

}  // namespace tessal
