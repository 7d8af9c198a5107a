// gNOI Layer2: ClearLLDPInterface through the native LLDP clear action;
// the other RPCs are not offered.
#include "front/user_auth.h"
#include "gnoi/gnoi_frame.h"
#include "gnoi/gnoi_services.h"
#include "gnoi/gnoi_stats.h"
#include "gnoi/tessal_vesk_yang.h"
#include "kit/json_error.h"
#include "kit/tessallog.h"

namespace tessal::gnoi {

using grpc::Status;
using grpc::StatusCode;

namespace {

Status clearLldpWork(Layer2Server &s, grpc::ServerContext *ctx, const ::gnoi::layer2::ClearLLDPInterfaceRequest &req)
{
    auto [user, aerr] = authenticateUser(ctx);
    if (aerr)
        return Err(StatusCode::UNAUTHENTICATED, "gNOI: ClearLLDPInterface: " + *aerr);
    std::string text;
    if (admitRequest(user, &text) != 0)
        return Err(StatusCode::RESOURCE_EXHAUSTED, "gNOI: ClearLLDPInterface: exceeded requests limit: " + text);
    Admission adm(user);
    std::string name;
    Status st = GetInterfaceName(req.has_interface() ? &req.interface() : nullptr, &name);
    if (!st.ok())
        return st;
    if (name.empty())
        return Err(StatusCode::INVALID_ARGUMENT, "Interface-name is mandatory");
    logger().Println({"VeskClearLLDPInterfaceRequest with Interface-name: ", name});
    VeskClearLLDPInterfaceRequest r;
    r.Interface = name;
    VeskJson j = r.EmitVeskYangJson();
    if (!j.err.empty())
        return Err(StatusCode::INTERNAL, j.err);
    std::string reply;
    auto e = yangAction(s.sv, ctx, "gNOI: ClearLLDPInterface", j.text, &reply);
    if (e) {
        logger().Println({"gNOI: YangAction return error", *e});
        return Err(StatusCode::INTERNAL, *e);
    }
    return Status::OK;
}

}  // namespace

Status Layer2Server::ClearLLDPInterface(grpc::ServerContext *ctx, const ::gnoi::layer2::ClearLLDPInterfaceRequest *req,
                                        ::gnoi::layer2::ClearLLDPInterfaceResponse *)
{
    logger().Println({"gNOI ClearLLDPInterfaceRequest"});
    gnoiStatis().clearlldp.Requests++;
    Status st = clearLldpWork(*this, ctx, *req);
    countFlat(gnoiStatis().clearlldp, st, {3, 8, 13, 16}, OtherLog::DaemonLog);
    return st;
}

Status Layer2Server::ClearNeighborDiscovery(grpc::ServerContext *, const ::gnoi::layer2::ClearNeighborDiscoveryRequest *,
                                            ::gnoi::layer2::ClearNeighborDiscoveryResponse *)
{
    return Err(StatusCode::UNIMPLEMENTED, "gNOI: ClearNeighborDiscovery RPC unimplemented");
}

Status Layer2Server::ClearSpanningTree(grpc::ServerContext *, const ::gnoi::layer2::ClearSpanningTreeRequest *,
                                       ::gnoi::layer2::ClearSpanningTreeResponse *)
{
    return Err(StatusCode::UNIMPLEMENTED, "gNOI: ClearSpanningTree RPC unimplemented");
}

Status Layer2Server::PerformBERT(grpc::ServerContext *, const ::gnoi::layer2::PerformBERTRequest *,
                                 grpc::ServerWriter<::gnoi::layer2::PerformBERTResponse> *)
{
    return Err(StatusCode::UNIMPLEMENTED, "gNOI: PerformBERT RPC unimplemented");
}

Status Layer2Server::SendWakeOnLAN(grpc::ServerContext *, const ::gnoi::layer2::SendWakeOnLANRequest *,
                                   ::gnoi::layer2::SendWakeOnLANResponse *)
{
    return Err(StatusCode::UNIMPLEMENTED, "gNOI: SendWakeOnLAN RPC unimplemented");
}

}  // namespace tessal::gnoi
