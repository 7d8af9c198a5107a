#include "gnoi/tessal_gnoi.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <sstream>

#include "front/services.h"
#include "front/user_auth.h"
#include "gnoi/gnoi_frame.h"
#include "gnoi/gnoi_services.h"
#include "gnoi/tessal_vesk_yang.h"
#include "kit/json_error.h"
#include "kit/tessald_vesk.h"
#include "kit/tessallog.h"
#include "sysmgr_procs.h"

namespace tessal::gnoi {

using ::gnoi::system::RebootMethod;
using grpc::Status;
using grpc::StatusCode;

namespace {

std::mutex g_setpkg_mu;
SetPackageHandler g_setpkg;

Status fromErr(const StatusErr &e)
{
    return Status(static_cast<StatusCode>(e.code), e.msg);
}

// Every component's location, in order; "all" when there are none.
Status locations(SystemServer &s, grpc::ServerContext *ctx,
                 const google::protobuf::RepeatedPtrField<::gnoi::types::Path> &subs, const char *all_log,
                 std::vector<std::string> *out)
{
    if (subs.empty()) {
        logger().Println({all_log});
        out->push_back("all");
        return Status::OK;
    }
    for (const auto &p : subs) {
        GnoiPath gp = toGnoiPath(p);
        StatusErr e;
        std::string name = GetSubCompName(&gp, &e);
        if (e.code != 0)
            return fromErr(e);
        std::string loc;
        Status st = compNameToLocation(s.sv, ctx, name, &loc);
        if (!st.ok())
            return st;
        out->push_back(loc);
    }
    return Status::OK;
}

}  // namespace

GnoiPath toGnoiPath(const ::gnoi::types::Path &p)
{
    GnoiPath out;
    for (const auto &e : p.elem()) {
        PathElem pe;
        pe.name = e.name();
        for (const auto &[k, v] : e.key())
            pe.key.emplace_back(k, v);
        out.elem.push_back(std::move(pe));
    }
    return out;
}

Status compNameToLocation(tessalSev::Tessal &sv, grpc::ServerContextBase *ctx, const std::string &name,
                          std::string *loc)
{
    logger().Println({"gNOI Component Name To Location: ", name});
    VeskGetCompLocRequest q;
    q.Name = name;
    VeskJson j = q.EmitVeskYangJson();
    if (!j.err.empty())
        return Err(StatusCode::INTERNAL, "vesk_yang: " + j.err);
    std::string reply;
    Status st = sv.YangGet(ctx, j.text, 1, 2, "", &reply);
    auto e = yfedAPIReplyError("gNOI compName To Location",
                               st.ok() ? std::nullopt : std::optional<std::string>(errText(st)), reply, false);
    if (e)
        return Err(StatusCode::INTERNAL, *e);
    StatusErr le;
    *loc = GetCompLoc(reply, &le);
    if (le.code != 0)
        return fromErr(le);
    // A component without a location cannot be acted on.
    if (loc->empty())
        return Err(StatusCode::INTERNAL, "Failed to get subcomponent location");
    return Status::OK;
}

// ---- Reboot ----

namespace {

Status rebootWork(SystemServer &s, grpc::ServerContext *ctx, const ::gnoi::system::RebootRequest &req)
{
    auto [user, aerr] = authenticateUser(ctx);
    if (aerr)
        return Err(StatusCode::UNAUTHENTICATED, "gNOI: reboot: " + *aerr);
    std::string text;
    if (admitRequest(user, &text) != 0)
        return Err(StatusCode::RESOURCE_EXHAUSTED, "gNOI: get: exceeded requests limit: " + text);
    Admission adm(user);

    std::vector<std::string> locs;
    Status st = locations(s, ctx, req.subcomponents(), "Empty subcomponent list, reboot all", &locs);
    if (!st.ok())
        return st;
    bool sparvel = tessald_is_platform_sparvel() == 1;
    std::string method;
    switch (req.method()) {
    case ::gnoi::system::COLD: method = "COLD"; break;
    case ::gnoi::system::WARM: method = "WARM"; break;
    case ::gnoi::system::POWERUP: method = sparvel ? "POWERUP" : "COLD"; break;
    case ::gnoi::system::POWERDOWN: method = sparvel ? "POWERDOWN" : "SHUTDOWN"; break;
    case ::gnoi::system::NSF:
    case ::gnoi::system::HALT: return Err(StatusCode::UNIMPLEMENTED, "gNOI: reboot: method not supported");
    default: return Err(StatusCode::INVALID_ARGUMENT, "gNOI: reboot: method invalid");
    }
    logger().Println({"Reboot method: ", method});
    std::string message = req.message().empty() ? "gNOI reboot" : req.message();
    for (const std::string &loc : locs) {
        VeskRebootRequest r;
        r.Method = method;
        r.Delay = req.delay();
        r.Message = message;
        r.Force = req.force();
        r.Location = loc;
        std::string reply;
        st = sendYangAction(s.sv, ctx, "gNOI reboot request", r.EmitVeskYangJson(), &reply);
        if (!st.ok())
            return st;
        std::istringstream lines(reply);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.find("failed") == std::string::npos)
                continue;
            std::string msg = GetSubstrAfter("\"result\":", line);
            std::string clean;
            for (char c : msg)
                if (c != '"')
                    clean += c;
            return Err(StatusCode::INTERNAL, clean);
        }
    }
    return Status::OK;
}

}  // namespace

Status SystemServer::Reboot(grpc::ServerContext *ctx, const ::gnoi::system::RebootRequest *req,
                            ::gnoi::system::RebootResponse *)
{
    logger().Println({"gNOI Reboot Request: ", req->ShortDebugString()});
    gnoiStatis().reboot.Requests++;
    Status st = rebootWork(*this, ctx, *req);
    countFlat(gnoiStatis().reboot, st, {3, 7, 8, 10, 12, 13, 14, 16}, OtherLog::DaemonLog);
    return st;
}

// ---- CancelReboot ----

namespace {

Status cancelWork(SystemServer &s, grpc::ServerContext *ctx, const ::gnoi::system::CancelRebootRequest &req)
{
    std::string user;
    Status st = authUserAndSessionLimitIncr(ctx, &user);
    if (!st.ok())
        return st;
    Admission adm(user);
    if (tessald_is_platform_sparvel() != 1) {
        logger().Println({"CancelReboot RPC unimplemented"});
        return Err(StatusCode::UNIMPLEMENTED, "gNOI: CancelReboot RPC unimplemented");
    }
    std::vector<std::string> locs;
    st = locations(s, ctx, req.subcomponents(), "Empty subcomponent list, cancel all pending requests", &locs);
    if (!st.ok())
        return st;
    for (const std::string &loc : locs) {
        logger().Println({"Cancel Reboot request for location ", loc});
        VeskCancelRebootRequest r;
        r.Location = loc;
        std::string reply;
        st = sendYangAction(s.sv, ctx, "gNOI cancel reboot request", r.EmitVeskYangJson(), &reply);
        if (!st.ok())
            return st;
    }
    return Status::OK;
}

}  // namespace

Status SystemServer::CancelReboot(grpc::ServerContext *ctx, const ::gnoi::system::CancelRebootRequest *req,
                                  ::gnoi::system::CancelRebootResponse *)
{
    logger().Println({"gNOI Cancel Reboot Request: ", req->ShortDebugString()});
    Status st = cancelWork(*this, ctx, *req);
    updateGnoiStatistics(st, gnoiStatis().cancelReboot);
    return st;
}

// ---- SwitchControlProcessor ----

namespace {

Status scpWork(SystemServer &s, grpc::ServerContext *ctx, const ::gnoi::system::SwitchControlProcessorRequest &req,
               ::gnoi::system::SwitchControlProcessorResponse *rsp)
{
    auto [user, aerr] = authenticateUser(ctx);
    if (aerr)
        return Err(StatusCode::UNAUTHENTICATED, "gNOI: SwitchControlProcessor: " + *aerr);
    auto [zuser, zerr] = authorizeUser(ctx, 1);
    if (zerr)
        return Err(StatusCode::INTERNAL, "gNOI: SwitchControlProcessor: Authorization failure");
    std::string text;
    if (admitRequest(user, &text) != 0)
        return Err(StatusCode::RESOURCE_EXHAUSTED, "gNOI: get: exceeded requests limit: " + text);
    Admission adm(user);

    GnoiPath gp = toGnoiPath(req.control_processor());
    StatusErr e;
    std::string name = GetSubCompName(req.has_control_processor() ? &gp : nullptr, &e);
    if (e.code != 0)
        return fromErr(e);
    std::string loc;
    Status st = compNameToLocation(s.sv, ctx, name, &loc);
    if (!st.ok())
        return st;
    size_t a = loc.find('/');
    size_t b = a == std::string::npos ? std::string::npos : loc.find('/', a + 1);
    if (a == std::string::npos || b == std::string::npos || a == 0 || b == a + 1)
        return Err(StatusCode::INVALID_ARGUMENT, "gNOI: SwitchControlProcessor: invalid location " + loc);
    std::string node = "node" + loc.substr(0, a) + "_" + loc.substr(a + 1, b - a - 1) + "_CPU0";
    logger().Println({"gNOI SwitchControlProcessor node: ", node});
    char version[1024] = "", err[1024] = "";
    uint64_t uptime = 0;
    if (tessald_vesk_switchover(node.c_str(), version, &uptime, err) != 0)
        return Err(StatusCode::INTERNAL, std::string("gNOI: SwitchControlProcessor: error-") + err);
    *rsp->mutable_control_processor() = req.control_processor();
    rsp->set_version(version);
    rsp->set_uptime(static_cast<int64_t>(uptime));
    return Status::OK;
}

}  // namespace

Status SystemServer::SwitchControlProcessor(grpc::ServerContext *ctx,
                                            const ::gnoi::system::SwitchControlProcessorRequest *req,
                                            ::gnoi::system::SwitchControlProcessorResponse *rsp)
{
    logger().Println({"gNOI SwitchControlProcessor Request"});
    gnoiStatis().scp.Requests++;
    Status st = scpWork(*this, ctx, *req, rsp);
    countFlat(gnoiStatis().scp, st, {8, 13, 16}, OtherLog::DaemonLog);
    return st;
}

// ---- KillProcess ----

bool verifyKillProcessParam(const ::gnoi::system::KillProcessRequest &req, std::string *process, int *signal,
                            std::string *why)
{
    *process = req.name().empty() ? std::to_string(req.pid()) : req.name();
    switch (req.signal()) {
    case ::gnoi::system::KillProcessRequest::SIGNAL_TERM: *signal = SIGTERM; return true;
    case ::gnoi::system::KillProcessRequest::SIGNAL_KILL: *signal = SIGKILL; return true;
    default: *why = "Unsupported Signal " + std::to_string(static_cast<int>(req.signal())); return false;
    }
}

namespace {

Status killWork(const grpc::ServerContext *ctx, const ::gnoi::system::KillProcessRequest &req)
{
    std::string user;
    Status st = authUserAndSessionLimitIncr(ctx, &user);
    if (!st.ok())
        return st;
    Admission adm(user);
    auto [zuser, zerr] = authorizeUser(ctx, 16);
    if (zerr)
        return Err(StatusCode::INTERNAL, "gNOI: Kill Process: Authorization failure");
    std::string process, why;
    int sig = 0;
    if (!verifyKillProcessParam(req, &process, &sig, &why)) {
        logger().Println({"gNOI Kill Process: ", why});
        return Err(StatusCode::INVALID_ARGUMENT, "gNOI: Kill Process: Invalid argument");
    }
    // Only a process the process manager runs is reached, by its exact
    // name or pid; outside text never becomes a pattern or an option.
    pid_t pid = 0;
    bool numeric = !process.empty() && process.find_first_not_of("0123456789") == std::string::npos;
    if (numeric) {
        long v = strtol(process.c_str(), nullptr, 10);
        if (v <= 0)
            return Err(StatusCode::INVALID_ARGUMENT, "gNOI: Kill Process: Invalid argument");
        logger().Println({"gNOI Kill Process, pid=", process});
        pid = static_cast<pid_t>(v);
        if (sysmgr_is_managed_pid(pid) != 0)
            return Err(StatusCode::INTERNAL, "gNOI: Kill Process failed process " + process);
    } else {
        logger().Println({"gNOI Kill Process, process=", process});
        if (sysmgr_managed_pid(process.c_str(), &pid) != 0)
            return Err(StatusCode::INTERNAL, "gNOI: Kill Process failed process " + process);
    }
    if (kill(pid, sig) != 0) {
        logger().Println({"gNOI Kill Process: kill: ", strerror(errno)});
        return Err(StatusCode::INTERNAL, "gNOI: Kill Process failed process " + process);
    }
    return Status::OK;
}

}  // namespace

Status SystemServer::KillProcess(grpc::ServerContext *ctx, const ::gnoi::system::KillProcessRequest *req,
                                 ::gnoi::system::KillProcessResponse *)
{
    logger().Println({"gNOI Kill Process"});
    Status st = killWork(ctx, *req);
    updateGnoiStatistics(st, gnoiStatis().killProcess);
    return st;
}

// ---- Time ----

namespace {

Status timeWork(grpc::ServerContext *ctx, ::gnoi::system::TimeResponse *rsp)
{
    auto [user, aerr] = authenticateUser(ctx);
    if (aerr)
        return Err(StatusCode::UNAUTHENTICATED, "gNOI: time: " + *aerr);
    auto [zuser, zerr] = authorizeUser(ctx, 0);
    if (zerr)
        return Err(StatusCode::INTERNAL, "Authorization failed: " + *zerr);
    std::string text;
    if (admitRequest(user, &text) != 0)
        return Err(StatusCode::RESOURCE_EXHAUSTED, "gNOI: get: exceeded requests limit: " + text);
    Admission adm(user);
    auto now = std::chrono::system_clock::now();
    int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    time_t secs = std::chrono::system_clock::to_time_t(now);
    char buf[64];
    struct tm tmv;
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %z", localtime_r(&secs, &tmv));
    logger().Println({"Current time is: ", buf});
    logger().Println({"Current time in nanoseconds is: ", static_cast<long long>(ns)});
    rsp->set_time(static_cast<uint64_t>(ns));
    return Status::OK;
}

}  // namespace

Status SystemServer::Time(grpc::ServerContext *ctx, const ::gnoi::system::TimeRequest *,
                          ::gnoi::system::TimeResponse *rsp)
{
    logger().Println({"gNOI Time Request"});
    gnoiStatis().time.Requests++;
    Status st = timeWork(ctx, rsp);
    countFlat(gnoiStatis().time, st, {8, 16}, OtherLog::DaemonLog);
    return st;
}

// ---- SetPackage (installed by its component) ----

void setSetPackageHandler(SetPackageHandler h)
{
    std::lock_guard<std::mutex> lk(g_setpkg_mu);
    g_setpkg = std::move(h);
}

Status SystemServer::SetPackage(grpc::ServerContext *ctx, grpc::ServerReader<::gnoi::system::SetPackageRequest> *r,
                                ::gnoi::system::SetPackageResponse *rsp)
{
    SetPackageHandler h;
    {
        std::lock_guard<std::mutex> lk(g_setpkg_mu);
        h = g_setpkg;
    }
    if (!h)
        return Status(StatusCode::UNIMPLEMENTED, "");
    return h(*this, ctx, r, rsp);
}

void gnoiSystemInit()
{
    static tessalSev::TessalService bridge;
    set_service_factory("gnoi.system.System", [] { return std::make_unique<SystemServer>(bridge); });
    gnoiServicesInit();
}

}  // namespace tessal::gnoi
