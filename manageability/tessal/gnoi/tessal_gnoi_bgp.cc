// gNOI BGP: ClearBGPNeighbor as one native clear action of the BGP process.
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

Status clearBgpWork(BGPServer &s, grpc::ServerContext *ctx, const ::gnoi::bgp::ClearBGPNeighborRequest &req)
{
    auto [user, aerr] = authenticateUser(ctx);
    if (aerr)
        return Err(StatusCode::UNAUTHENTICATED, "gNOI: Clear BGP Neighbor Unauthenticated request: " + *aerr);
    std::string text;
    if (admitRequest(user, &text) != 0)
        return Err(StatusCode::RESOURCE_EXHAUSTED, "gNOI: clear BGP Neighbor requests: exceeded requests limit: " + text);
    Admission adm(user);
    int mode = static_cast<int>(req.mode());
    logger().Println({"gNOI: ipAddr:", req.address(), " instance ", req.routing_instance(), " mode ",
                      std::to_string(mode)});
    if (static_cast<uint32_t>(mode) > 2)
        return Err(StatusCode::INVALID_ARGUMENT, "Invalid Mode");
    if (mode != ::gnoi::bgp::ClearBGPNeighborRequest::HARD && !req.routing_instance().empty() &&
        req.routing_instance() != "default")
        return Err(StatusCode::INVALID_ARGUMENT, "This command is supported for default VRF only");
    VeskClearBGPNeighborRequest r;
    r.IpAddr = req.address();
    r.Instance = req.routing_instance();
    r.Mode = mode;
    std::string reply;
    return sendYangAction(s.sv, ctx, "gNOI Clear BGP Neighbor request", r.EmitVeskYangJson(), &reply);
}

}  // namespace

Status BGPServer::ClearBGPNeighbor(grpc::ServerContext *ctx, const ::gnoi::bgp::ClearBGPNeighborRequest *req,
                                   ::gnoi::bgp::ClearBGPNeighborResponse *)
{
    logger().Println({"gNOI Clear BGP Neighbor Request"});
    Status st = clearBgpWork(*this, ctx, *req);
    gnoiStatisCounter &c = gnoiStatis();
    c.clearBgpNeighborRequest++;
    switch (st.error_code()) {
    case StatusCode::OK: c.clearBgpNeighborResponse++; break;
    case StatusCode::INVALID_ARGUMENT: c.clearBgpNeighborInvalidArg++; break;
    case StatusCode::RESOURCE_EXHAUSTED: c.clearBgpNeighborResourceExhausted++; break;
    case StatusCode::INTERNAL: c.clearBgpNeighborInternal++; break;
    case StatusCode::UNAUTHENTICATED: c.clearBgpNeighborUnauthenticated++; break;
    default: logger().Println({"gNOI", status_text(st)}); break;
    }
    return st;
}

}  // namespace tessal::gnoi
