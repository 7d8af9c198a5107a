// gRPCExec: show commands through the show-command program, and YANG
// actions through the front end.
#include <memory>

#include "cfg/cfg_mgmt.h"
#include "cfg/daemon.h"
#include "cfgsvc/config_oper.h"
#include "kit/flags.h"
#include "cfgsvc/show_proc.h"
#include "chan/stream_get.h"
#include "kit/utils/utils.h"

namespace tessal {

using namespace KelvoVeskCordaneService;

namespace {

constexpr size_t kShowChunk = 4096;

class ExecServer final : public gRPCExec::Service {
public:
    explicit ExecServer(DaemonContext d) : dc(d) {}

    // Why a show request is refused before it runs, as (tag, message);
    // an empty message when it may run.
    static std::pair<std::string, std::string> showRefusal(grpc::ServerContext *ctx, const ShowCmdArgs &a)
    {
        long long req = static_cast<long long>(a.reqid());
        if (a.cli().empty() && !auth::RefusedCall::active())
            return {"", "Received NULL input for CLI-show request"};
        if (auth::isUnixConnType(ctx))
            return {"", "CLI commands not supported over local connection"};
        int ok = userAuth().CheckUserCredential(ctx);
        if (ok == 2) {
            tessalLogError("client-req-id=%lld, user request exceeded the max number, result: False", req);
            return {"access-denied", "User request exceeded the max number"};
        }
        if (ok == 0) {
            tessalLogError("client-req-id=%lld, user authentication failed, result: False", req);
            return {"access-denied", "Failed authentication"};
        }
        tessalLogInfo("%s", "user authentication passed, result: True");
        return {"", ""};
    }

    // The program's output in replies of kShowChunk bytes, each with the
    // errors text; false once a write fails.
    static bool sendShowOutput(grpc::ServerWriter<ShowCmdTextReply> *w, const ShowCmdArgs &a,
                               const std::string &output, const std::string &errors, const std::string &prog)
    {
        for (size_t off = 0; off < output.size(); off += kShowChunk) {
            ShowCmdTextReply r;
            r.set_resreqid(a.reqid());
            r.set_output(output.substr(off, kShowChunk));
            r.set_errors(errors);
            if (!w->Write(r)) {
                tessalLogError("Failed to stream output from process %s command %s", prog.c_str(), a.cli().c_str());
                return false;
            }
        }
        return true;
    }

    grpc::Status ShowCmdTextOutput(grpc::ServerContext *ctx, const ShowCmdArgs *a,
                                   grpc::ServerWriter<ShowCmdTextReply> *w) override
    {
        SvcStats &st = svcStats();
        const char *m = "ShowCmdTextOutput";
        int64_t req = a->reqid();
        auto answer = [&](const std::string &tag, const std::string &msg) {
            grpc::Status s = streamError<ShowCmdTextReply>(w, req, tag, msg);
            count(st.CtShowCmdTxtResSent, m, true);
            return s;
        };
        UserCredential uc = GetUserCredential(ctx);
        if (uc.status != 0) {
            tessalLogError("%s", "Invalid user credential or metadata");
            return answer("", "Invalid user credential or metadata");
        }
        count(st.CtShowCmdTxtReqRecv, m, false);
        tessalLogEvt("client-req-id=%lld", static_cast<long long>(req));
        if (auto [tag, msg] = showRefusal(ctx, *a); !msg.empty())
            return answer(tag, msg);
        tessalLogEvt("client-req-id=%lld, show commands \n%s", static_cast<long long>(req), a->cli().c_str());
        zumet lim = yfed_api_request_limit_check_inc(req, uc.user.c_str());
        if (lim != 0)
            return answer("", yfed_get_zumet_string(lim));
        struct Release {
            int64_t req;
            std::string user;
            ~Release() { yfed_api_request_decr(req, user.c_str()); }
        } release{req, uc.user};
        std::string disallowed = show_lines(a->cli(), false);
        std::string errors;
        if (!disallowed.empty()) {
            errors = "Disallowed commands: " + disallowed;
            tessalLogInfo("client-req-id=%lld, %s", static_cast<long long>(req), errors.c_str());
        }
        std::string allowed = allowed_show_lines(a->cli());
        tessalLogInfo("Allowed commands \n%s", allowed.c_str());
        // Nothing to run: the program is not started for an empty list.
        if (allowed.empty()) {
            if (!errors.empty())
                return answer("", errors);
            count(st.CtShowCmdTxtResSent, m, true);
            return grpc::Status::OK;
        }
        std::string list = dc.cfg.Authen();
        tessalLogInfo("show: methodlist=%s", list.c_str());
        std::string prog = host_path(flags().exec_proc);
        ShowRun run = run_show(prog, show_args(uc.user, list, allowed), uc.user, uc.password, ctx);
        OPENSSL_cleanse(uc.password.data(), uc.password.size());
        if (!run.started || run.status != 0) {
            tessalLogError("Cmd.Output failed: %s",
                           run.started ? ("exit status " + std::to_string(run.status)).c_str() : run.error.c_str());
            return answer("", "Cmd.Output failed");
        }
        tessalCliShowDisconnect(run.pid, prog, run.waited);
        tessalLogInfo("show command finished, byte length %zu", run.output.size());
        if (!sendShowOutput(w, *a, run.output, errors, prog)) {
            count(st.CtShowCmdTxtResSent, m, true);
            return grpc::Status(grpc::StatusCode::UNKNOWN, "failed to send the reply");
        }
        tessalLogEvt("done with CLI-show request, client-req-id=%lld", static_cast<long long>(req));
        count(st.CtShowCmdTxtResSent, m, true);
        return grpc::Status::OK;
    }

    grpc::Status ShowCmdJSONOutput(grpc::ServerContext *ctx, const ShowCmdArgs *a,
                                   grpc::ServerWriter<ShowCmdJSONReply> *w) override
    {
        // Authenticated like every other call before it is refused.
        if (GetUserCredential(ctx).status != 0)
            return streamError<ShowCmdJSONReply>(w, a->reqid(), "", "Invalid user credential or metadata");
        int ok = userAuth().CheckUserCredential(ctx);
        if (ok != 1)
            return streamError<ShowCmdJSONReply>(
                w, a->reqid(), "access-denied",
                ok == 2 ? "User request exceeded the max number" : "Failed authentication");
        return streamError<ShowCmdJSONReply>(w, a->reqid(), "", "ShowCmdJSONOutput not supported");
    }

    grpc::Status ActionJSON(grpc::ServerContext *ctx, const ActionJSONArgs *a,
                            grpc::ServerWriter<ActionJSONReply> *w) override
    {
        Trace t("ActionJSON", std::to_string(a->reqid()));
        GetSpec s{"ActionJSON", GetSpec::Action, &svcStats().CtActionJsonReqRecv, &svcStats().CtActionJsonResSent};
        return front_end_get<ActionJSONReply>(ctx, a->reqid(), a->yangpathjson(), w, s);
    }

private:
    DaemonContext dc;
};

}  // namespace

std::unique_ptr<grpc::Service> makeExecServer()
{
    return std::make_unique<ExecServer>(daemonContext());
}

}  // namespace tessal
