#include "cfgsvc/tessal_sev.h"

#include <chrono>

#include <openssl/crypto.h>

#include "cfg/cfg_mgmt.h"
#include "cfg/daemon.h"
#include "chan/chan_table.h"
#include "cfgsvc/config_oper.h"
#include "kit/flags.h"
#include "kit/json_error.h"
#include "cfgsvc/show_proc.h"
#include "kit/tessallog.h"
#include "front/user_auth.h"
#include "kit/utils/input_bounds.h"
#include "kit/utils/utils.h"
#include "yfed_api.h"

namespace tessal::tessalSev {

namespace {

int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n\v\f") - b + 1);
}

grpc::Status plain(const std::string &text)
{
    return grpc::Status(grpc::StatusCode::UNKNOWN, text);
}

grpc::Status session_edit(grpc::ServerContextBase *ctx, EditConfigArgs a, int kind, uint32_t *id_out)
{
    KelvoVeskCordaneService::ConfigReply r;
    grpc::Status st = tessalEditConfig(ctx, a, kind, &r);
    *id_out = r.commitid();
    if (!r.errors().empty())
        return plain(r.errors());
    return st;
}

enum class Call { GetConfig, GetOper, GetAll, Action, GnmiEdit };

// One read, action or gNMI request through the channel table; chunks are
// gathered until the last one or a status. The wait ends at the request
// deadline or on the caller's cancellation.
// before, when given, runs with the request id and the reply queue before
// the channel id is taken.
grpc::Status exchange(grpc::ServerContextBase *ctx, std::function<zumet(int64_t, int64_t, const char *,
                                                                        const char *, int32_t, const void *)> call,
                      bool single, std::string *out, size_t max_out = SIZE_MAX,
                      const std::function<void(int64_t, const void *)> &before = nullptr)
{
    UserCredential uc = GetUserCredential(ctx);
    if (uc.status != 0)
        return single ? grpc::Status(grpc::StatusCode::INTERNAL, "Failed to get user credentials")
                      : plain("failed to get user credential");
    int64_t req = now_ns();
    bool local = auth::isUnixConnType(ctx);
    ChanRequest ch;
    if (before)
        before(req, ch.queue_ptr());
    int64_t chan = ch.open();
    struct Disc {
        ChanRequest &ch;
        int64_t req;
        ~Disc() { ch.disconnect(req); }
    } disc{ch, req};
    zumet rc = call(req, chan, uc.user.c_str(), uc.password.c_str(), local ? 1 : 0, ch.queue_ptr());
    OPENSSL_cleanse(uc.password.data(), uc.password.size());
    if (rc != 0)
        return plain(yfed_get_zumet_string(rc));
    Deadline dl = request_deadline();
    for (;;) {
        ConfigResult r;
        WaitEnd e = wait_reply(ch.queue(), &r, dl, ctx);
        if (e == WaitEnd::Cancelled)
            return grpc::Status(grpc::StatusCode::CANCELLED, "context canceled");
        if (e == WaitEnd::Timeout)
            return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "Server timeout");
        if (out && r.Bytes.size() > max_out - std::min(max_out, out->size())) {
            // Refused before the rest is gathered; the front end stops at
            // the disconnect.
            std::string().swap(*out);
            return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                                "reply larger than " + std::to_string(max_out) + " bytes");
        }
        if (out)
            out->append(r.Bytes);
        if (!r.Status.empty())
            return grpc::Status(grpc::StatusCode::INTERNAL, r.Status);
        if (single || r.lastResponse == 1)
            return grpc::Status::OK;
    }
}

}  // namespace

grpc::Status checkJsonFormat(const std::string &json)
{
    Json v;
    if (std::string err; !parseJson(json, &v, &err)) {
        bool failed = false;
        std::string body = TessalJSONErrorGenericGen("protocol", "unknown-element", "",
                                                     "Request is not wellformed: " + err, "", &failed);
        return plain(failed ? "Request is not wellformed" : body);
    }
    std::string bad = YangContentCheck(v);
    return bad.empty() ? grpc::Status::OK : plain(bad);
}

grpc::Status TessalService::CliCfg(grpc::ServerContextBase *ctx, const std::string &cli, int merge, uint32_t session,
                                   uint32_t *session_out)
{
    tessalLogInfo("%s", "CliCfg");
    EditConfigArgs a;
    a.Cli = cli;
    a.SessionEdit = true;
    a.SessionId = session;
    KelvoVeskCordaneService::ConfigReply r;
    grpc::Status st = tessalEditConfig(ctx, a, merge ? 1 : 5, &r);
    *session_out = r.commitid();
    if (!st.ok()) {
        tessalLogError("gNMI Cli Edit Config failed %s", st.error_message().c_str());
        return st;
    }
    if (!r.errors().empty()) {
        tessalLogError("gNMI Cli Edit Config Rsp error %s", r.errors().c_str());
        return plain(r.errors());
    }
    return grpc::Status::OK;
}

grpc::Status TessalService::YangCfg(grpc::ServerContextBase *ctx, const std::string &json, int op, uint32_t session,
                                    uint32_t *session_out)
{
    *session_out = 0;
    grpc::Status chk = checkJsonFormat(json);
    if (!chk.ok()) {
        logger().Println({"Json wellformedness error ", chk.error_message()});
        return chk;
    }
    static const int kinds[] = {3, 4, 1, 5};
    int kind = op >= 0 && op <= 3 ? kinds[op] : 0;
    EditConfigArgs a;
    a.Yangjson = json;
    a.SessionEdit = true;
    a.SessionId = session;
    return session_edit(ctx, a, kind, session_out);
}

grpc::Status TessalService::CfgCmt(grpc::ServerContextBase *ctx, uint32_t session, uint32_t *commit_id)
{
    EditConfigArgs a;
    a.SessionEdit = true;
    a.SessionId = session;
    return session_edit(ctx, a, 8, commit_id);
}

grpc::Status TessalService::YangGet(grpc::ServerContextBase *ctx, const std::string &path_in, int type, int format,
                                    const std::string &req, std::string *out)
{
    std::string path = trim(path_in);
    int fmt = format >= 1 && format <= 3 ? format : 0;
    static const char *lines[] = {">>Calling get config", ">>Calling get oper", ">>Calling get all"};
    if (type < 0 || type > 2) {
        logger().Println({"Unhandled case"});
        return plain("unhandled data type " + std::to_string(type));
    }
    logger().Println({lines[type]});
    return exchange(
        ctx,
        [&](int64_t rq, int64_t chan, const char *u, const char *p, int32_t local, const void *) -> zumet {
            if (fmt == 3) {
                auto fn = type == 0 ? yfed_api_gnmi_get_config : type == 1 ? yfed_api_gnmi_get_oper
                                                                           : yfed_api_gnmi_get_all;
                return fn(rq, path.c_str(), u, p, tessal_get_rsp, chan, fmt, req.data(),
                          static_cast<uint32_t>(req.size()), local);
            }
            auto fn = type == 0 ? yfed_api_get_config : type == 1 ? yfed_api_get_oper : yfed_api_get_all;
            return fn(rq, path.c_str(), u, p, tessal_get_rsp, chan, fmt, local);
        },
        false, out);
}

grpc::Status TessalService::YangGetGnmi(grpc::ServerContextBase *ctx, int type, int format, const std::string &req,
                                        std::string *out)
{
    if (type < 0 || type > 2) {
        logger().Println({"Unhandled case"});
        return plain("unhandled data type " + std::to_string(type));
    }
    int fmt = format >= 1 && format <= 3 ? format : 0;
    return exchange(
        ctx,
        [&](int64_t rq, int64_t chan, const char *u, const char *p, int32_t local, const void *) -> zumet {
            auto fn = type == 0 ? yfed_api_gnmi_get_config : type == 1 ? yfed_api_gnmi_get_oper
                                                                       : yfed_api_gnmi_get_all;
            return fn(rq, "temp", u, p, tessal_get_rsp, chan, fmt, req.data(), static_cast<uint32_t>(req.size()),
                      local);
        },
        false, out, static_cast<size_t>(flags().max_reply_bytes));
}

grpc::Status TessalService::YangAction(grpc::ServerContextBase *ctx, const std::string &action, std::string *out)
{
    std::string a = trim(action);
    return exchange(
        ctx,
        [&](int64_t rq, int64_t chan, const char *u, const char *p, int32_t local, const void *q) -> zumet {
            zumet rc = yfed_api_action_JSON(rq, a.c_str(), u, p, tessal_get_rsp, chan, local);
            tessalLogEvt("client-req-id=%lld, chanID=%lld, rspChan=%p, getActionJSONResult=%u",
                         static_cast<long long>(rq), static_cast<long long>(chan), q, rc);
            return rc;
        },
        false, out, SIZE_MAX, [&](int64_t rq, const void *q) {
            // The action text is traced without its passwords.
            tessalLogEvt("client-req-id: '%lld' YangPath: '%s', RspChan: '%p'", static_cast<long long>(rq),
                         maskPasswords(a).c_str(), q);
        });
}

grpc::Status TessalService::YangCfgGnmi(grpc::ServerContextBase *ctx, const std::string &req)
{
    return exchange(
        ctx,
        [&](int64_t rq, int64_t chan, const char *u, const char *p, int32_t local, const void *) -> zumet {
            return yfed_api_gnmi_edit_config(rq, req.data(), static_cast<uint32_t>(req.size()), u, p,
                                             tessal_edit_config_rsp, chan, local);
        },
        true, nullptr);
}

grpc::Status TessalService::CliShow(grpc::ServerContextBase *ctx, const std::string &cmds, std::string *out)
{
    logger().Println({"In cliShow"});
    UserCredential uc = GetUserCredential(ctx);
    std::string lower = cmds;
    for (char &c : lower)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    std::string allowed = allowed_show_lines(lower);
    tessalLogInfo("Allowed commands \n%s", allowed.c_str());
    std::string prog = host_path(flags().exec_proc);
    ShowRun run = run_show(prog, show_args(uc.user, "", allowed), uc.user, uc.password, ctx);
    OPENSSL_cleanse(uc.password.data(), uc.password.size());
    if (!run.started)
        return plain(run.error);
    tessalCliShowDisconnect(run.pid, prog, run.waited);
    *out = run.output;
    if (run.status != 0)
        return plain("exit status " + std::to_string(run.status));
    return grpc::Status::OK;
}

}  // namespace tessal::tessalSev
