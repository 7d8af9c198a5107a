#include "gnoi/gnoi_frame.h"

#include "front/user_auth.h"
#include "kit/json_error.h"
#include "kit/tessallog.h"
#include "yfed_api.h"

namespace tessal::gnoi {

int admitRequest(const std::string &user, std::string *text)
{
    // The front end keeps its own copy of nothing: the text lives for the call.
    std::string name = user;
    zumet rc = yfed_api_request_limit_check_inc(0, name.c_str());
    if (rc != 0 && text)
        *text = yfed_get_zumet_string(rc);
    return static_cast<int>(rc);
}

grpc::Status authUserAndSessionLimitIncr(const grpc::ServerContextBase *ctx, std::string *user)
{
    auto [name, err] = authenticateUser(ctx);
    if (err)
        return Err(grpc::StatusCode::UNAUTHENTICATED, "gNOI: " + *err);
    std::string text;
    if (admitRequest(name, &text) != 0)
        return Err(grpc::StatusCode::RESOURCE_EXHAUSTED, "gNOI: exceeded requests limit: " + text);
    *user = name;
    return grpc::Status::OK;
}

void sessionLimitDecr(const std::string &user)
{
    std::string name = user;
    zumet rc = yfed_api_request_decr(0, name.c_str());
    if (rc != 0)
        tessalLogError("Decrementing user request counter failed: %d", static_cast<int>(rc));
}

void updateGnoiStatistics(const grpc::Status &st, gnoiDefStatistics &s)
{
    s.Requests++;
    switch (st.error_code()) {
    case grpc::StatusCode::OK: s.Responses++; break;
    case grpc::StatusCode::INVALID_ARGUMENT: s.InvalidArg++; break;
    case grpc::StatusCode::RESOURCE_EXHAUSTED: s.ResourceExhausted++; break;
    case grpc::StatusCode::FAILED_PRECONDITION: s.FailedPrecondition++; break;
    case grpc::StatusCode::ABORTED: s.Aborted++; break;
    case grpc::StatusCode::INTERNAL: s.Internal++; break;
    case grpc::StatusCode::UNAUTHENTICATED: s.Unauthenticated++; break;
    default: logger().Println({status_text(st)}); break;
    }
}

void countFlat(gnoiFlatStatistics &g, const grpc::Status &st, std::initializer_list<int> counted, OtherLog other)
{
    int code = static_cast<int>(st.error_code());
    if (code == 0) {
        g.Responses++;
        return;
    }
    bool listed = false;
    for (int c : counted)
        listed = listed || c == code;
    std::atomic<uint64_t> *slot = nullptr;
    switch (code) {
    case 3: slot = &g.InvalidArg; break;
    case 6: slot = &g.AlreadyExists; break;
    case 7: slot = &g.PermissionDenied; break;
    case 8: slot = &g.ResourceExhausted; break;
    case 9: slot = &g.FailedPrecondition; break;
    case 10: slot = &g.Aborted; break;
    case 12: slot = &g.Unimplemented; break;
    case 13: slot = &g.Internal; break;
    case 14: slot = &g.Unavailable; break;
    case 16: slot = &g.Unauthenticated; break;
    default: break;
    }
    if (listed && slot) {
        (*slot)++;
        return;
    }
    if (other == OtherLog::DaemonLog)
        logger().Println({status_text(st)});
    else if (other == OtherLog::ErrorTraceS)
        tessalLogError("%s", status_text(st).c_str());
    else
        tessalLogError("%s", status_text(st).c_str());
}

std::string errText(const grpc::Status &st)
{
    if (st.error_code() == grpc::StatusCode::UNKNOWN)
        return st.error_message();
    return status_text(st);
}

std::optional<std::string> yangAction(tessalSev::Tessal &sv, grpc::ServerContextBase *ctx, const std::string &what,
                                      const std::string &json, std::string *reply)
{
    grpc::Status st = sv.YangAction(ctx, json, reply);
    return yfedAPIReplyError(what, st.ok() ? std::nullopt : std::optional<std::string>(errText(st)), *reply, false);
}

grpc::Status Err(grpc::StatusCode code, const std::string &msg)
{
    return grpc::Status(code, msg);
}

grpc::Status sendYangAction(tessalSev::Tessal &sv, grpc::ServerContextBase *ctx, const std::string &what,
                            const VeskJson &j, std::string *reply)
{
    if (!j.err.empty())
        return Err(grpc::StatusCode::INTERNAL, "vesk_yang: " + j.err);
    if (auto e = yangAction(sv, ctx, what, j.text, reply))
        return Err(grpc::StatusCode::INTERNAL, *e);
    return grpc::Status::OK;
}

}  // namespace tessal::gnoi
