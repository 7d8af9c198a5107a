// gNOI Interface: loopback mode as native interface configuration, its
// read-back from the interface operational data, and counter clearing.
#include <nlohmann/json.hpp>

#include "front/user_auth.h"
#include "gnoi/gnoi_frame.h"
#include "gnoi/gnoi_services.h"
#include "gnoi/gnoi_stats.h"
#include "gnoi/tessal_gnoi.h"
#include "gnoi/tessal_vesk_yang.h"
#include "kit/json_error.h"
#include "kit/tessallog.h"
#include "kit/utils/input_bounds.h"

namespace tessal::gnoi {

using grpc::Status;
using grpc::StatusCode;

Status GetInterfaceName(const ::gnoi::types::Path *path, std::string *name)
{
    int n = path ? path->elem_size() : 0;
    logger().Println({"gNOI Number of interfaces:", std::to_string(n)});
    if (n > 2)
        return Err(StatusCode::INVALID_ARGUMENT, "Only one interface name is supported");
    if (n < 2)
        return Err(StatusCode::INVALID_ARGUMENT, "At least one interface name is needed");
    for (const auto &e : path->elem()) {
        if (e.name() != "interface")
            continue;
        auto it = e.key().find("name");
        if (it != e.key().end()) {
            *name = it->second;
            return Status::OK;
        }
    }
    return Err(StatusCode::INVALID_ARGUMENT, "invalid interface name");
}

namespace {

// The component name of the path; an error as the Internal status the
// loopback RPCs answer with.
Status componentName(const ::gnoi::types::Path &p, bool has, std::string *name)
{
    GnoiPath gp = toGnoiPath(p);
    StatusErr e;
    *name = GetSubCompName(has ? &gp : nullptr, &e);
    if (e.code != 0)
        return Err(StatusCode::INTERNAL, status_text(Status(static_cast<StatusCode>(e.code), e.msg)));
    return Status::OK;
}

Status setLoopbackWork(InterfaceServer &s, grpc::ServerContext *ctx,
                       const ::gnoi::interface::SetLoopbackModeRequest &req)
{
    auto [user, aerr] = authenticateUser(ctx);
    if (aerr)
        return Err(StatusCode::UNAUTHENTICATED, "gNOI: SetLoopbackMode: " + *aerr);
    std::string text;
    if (admitRequest(user, &text) != 0)
        return Err(StatusCode::RESOURCE_EXHAUSTED, "gNOI: SetLoopbackMode: exceeded requests limit: " + text);
    Admission adm(user);
    std::string name;
    Status st = componentName(req.interface(), req.has_interface(), &name);
    if (!st.ok())
        return st;
    if (name.empty() || req.mode().empty())
        return Err(StatusCode::INVALID_ARGUMENT, "gNOI SetLoopbackMode Interface-name/Mode name is mandatory");
    logger().Println({"gNOI SetLoopbackMode VeskSetLoopbackModeRequest with Interface-name: ", name,
                      " Mode: ", req.mode(), " "});
    VeskSetLoopbackModeRequest r;
    r.Interface = name;
    r.Mode = req.mode();
    VeskJson j = r.EmitVeskYangJson();
    if (!j.err.empty())
        return Err(StatusCode::INTERNAL, j.err);
    uint32_t session = 0;
    st = s.sv.YangCfg(ctx, j.text, 2, 0, &session);
    auto e = yfedGRPCError("gNOI SetLoopbackMode error", st.ok() ? std::nullopt : std::optional(errText(st)), true);
    if (e)
        return Err(StatusCode::INTERNAL, *e);
    uint32_t commit = 0;
    st = s.sv.CfgCmt(ctx, session, &commit);
    e = yfedGRPCError("gNOI SetLoopbackMode", st.ok() ? std::nullopt : std::optional(errText(st)), true);
    if (e)
        return Err(StatusCode::INTERNAL, *e);
    logger().Println({"gNOI SetLoopbackMode Config commit done"});
    return Status::OK;
}

Status getLoopbackWork(InterfaceServer &s, grpc::ServerContext *ctx,
                       const ::gnoi::interface::GetLoopbackModeRequest &req,
                       ::gnoi::interface::GetLoopbackModeResponse *rsp)
{
    auto [user, aerr] = authenticateUser(ctx);
    if (aerr)
        return Err(StatusCode::UNAUTHENTICATED, "gNOI: GetLoopbackMode: " + *aerr);
    std::string text;
    if (admitRequest(user, &text) != 0)
        return Err(StatusCode::RESOURCE_EXHAUSTED, "gNOI: GetLoopbackMode: exceeded requests limit: " + text);
    Admission adm(user);
    std::string name;
    Status st = componentName(req.interface(), req.has_interface(), &name);
    if (!st.ok())
        return st;
    if (name.empty())
        return Err(StatusCode::INVALID_ARGUMENT, "gNOI GetLoopbackMode Interface-name is mandatory");
    VeskGetLoopbackModeRequest r;
    r.Interface = name;
    VeskJson j = r.EmitVeskYangJson();
    if (!j.err.empty())
        return Err(StatusCode::INTERNAL, j.err);
    std::string reply;
    st = s.sv.YangGet(ctx, j.text, 1, 2, "", &reply);
    auto e = yfedAPIReplyError("gNOI GetLoopbackMode", st.ok() ? std::nullopt : std::optional(errText(st)), reply,
                               false);
    if (e)
        return Err(StatusCode::INTERNAL, *e);
    if (reply.empty())
        return Err(StatusCode::INTERNAL, "gNOI GetLoopbackMode Interface doesnt exist/is preconfigured " + name);
    auto doc = parseJsonOrDiscarded<nlohmann::json>(reply);
    if (doc.is_discarded() || !doc.is_object())
        return Err(StatusCode::INTERNAL, "gNOI GetLoopbackMode: reply is not a JSON object");
    const nlohmann::json *list = nullptr;
    auto top = doc.find("Zorvane-Kelvo-Vesk-pfi-im-cmd-oper:interfaces");
    if (top != doc.end() && top->is_object()) {
        auto iv = top->find("interface-vesk");
        if (iv != top->end() && iv->is_object()) {
            auto l = iv->find("interface");
            if (l != iv->end())
                list = &*l;
        }
    }
    if (list && !list->is_array())
        return Err(StatusCode::INTERNAL, "gNOI GetLoopbackMode: interface is not a list");
    // No entry: the interface is not known to the device.
    if (!list || list->empty() || !(*list)[0].is_object())
        return Err(StatusCode::INTERNAL, "gNOI GetLoopbackMode Interface doesnt exist/is preconfigured " + name);
    const nlohmann::json &m = (*list)[0].value("loopback-configuration", nlohmann::json(""));
    if (!m.is_string())
        return Err(StatusCode::INTERNAL, "gNOI GetLoopbackMode: loopback-configuration is not a text");
    rsp->set_mode(m.get<std::string>());
    return Status::OK;
}

Status clearCountersWork(InterfaceServer &s, grpc::ServerContext *ctx,
                         const ::gnoi::interface::ClearInterfaceCountersRequest &req)
{
    auto [user, aerr] = authenticateUser(ctx);
    if (aerr)
        return Err(StatusCode::UNAUTHENTICATED, "gNOI: Interface Clear Counters Unauthenticated request: " + *aerr);
    std::string text;
    if (admitRequest(user, &text) != 0)
        return Err(StatusCode::RESOURCE_EXHAUSTED,
                   "gNOI: clear Interface Counters requests: exceeded requests limit: " + text);
    Admission adm(user);
    if (req.interface_size() == 0)
        return Err(StatusCode::INVALID_ARGUMENT, "InterfaceList is empty");
    if (req.interface_size() > 1)
        return Err(StatusCode::INVALID_ARGUMENT, "More than one interface name not supported");
    std::string name;
    Status st = GetInterfaceName(&req.interface(0), &name);
    if (!st.ok()) {
        logger().Println({"gNOI Interface name could not be retrieved: ", st.error_message()});
        return st;
    }
    if (name.empty())
        return Err(StatusCode::INVALID_ARGUMENT, "Interface Name string is empty");
    logger().Println({"gNOI Clear Interface Counters Request for Interface name :", name});
    VeskClearInterfaceCountersRequest r;
    r.Interfacename = name;
    VeskJson j = r.EmitVeskYangJson();
    if (!j.err.empty())
        return Err(StatusCode::INTERNAL, "vesk_yang: " + j.err);
    std::string reply;
    st = s.sv.YangAction(ctx, j.text, &reply);
    auto e = yfedAPIReplyError("gNOI Clear Interface Counters request",
                               st.ok() ? std::nullopt : std::optional(errText(st)), reply, true);
    if (e)
        return Err(StatusCode::INTERNAL, *e);
    return Status::OK;
}

}  // namespace

Status InterfaceServer::SetLoopbackMode(grpc::ServerContext *ctx, const ::gnoi::interface::SetLoopbackModeRequest *req,
                                        ::gnoi::interface::SetLoopbackModeResponse *)
{
    logger().Println({"gNOI SetLoopbackModeRequest"});
    gnoiStatis().setloopback.Requests++;
    Status st = setLoopbackWork(*this, ctx, *req);
    countFlat(gnoiStatis().setloopback, st, {3, 8, 13, 16}, OtherLog::DaemonLog);
    return st;
}

Status InterfaceServer::GetLoopbackMode(grpc::ServerContext *ctx, const ::gnoi::interface::GetLoopbackModeRequest *req,
                                        ::gnoi::interface::GetLoopbackModeResponse *rsp)
{
    logger().Println({"gNOI GetLoopbackModeRequest"});
    gnoiStatis().getloopback.Requests++;
    Status st = getLoopbackWork(*this, ctx, *req, rsp);
    countFlat(gnoiStatis().getloopback, st, {3, 8, 13, 16}, OtherLog::DaemonLog);
    return st;
}

Status InterfaceServer::ClearInterfaceCounters(grpc::ServerContext *ctx,
                                               const ::gnoi::interface::ClearInterfaceCountersRequest *req,
                                               ::gnoi::interface::ClearInterfaceCountersResponse *)
{
    Status st = clearCountersWork(*this, ctx, *req);
    gnoiFlatStatistics &g = gnoiStatis().clearIntrfcCounters;
    g.Requests++;
    int code = static_cast<int>(st.error_code());
    if (code == 3 || code == 8 || code == 13 || code == 16 || code == 0)
        countFlat(g, st, {3, 8, 13, 16}, OtherLog::DaemonLog);
    else
        logger().Println({"gNOI", status_text(st)});
    return st;
}

}  // namespace tessal::gnoi
