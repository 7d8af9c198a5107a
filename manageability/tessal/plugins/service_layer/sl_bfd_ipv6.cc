// The IPv6 BFD service object: each method passes family 2 to the bodies of
// sl_bfd_ipv4.cc.
#include "sl_bfd.h"

namespace tessal::sl {

// Entry points that forward each BFD call for IPv6 to a shared body and then return Status::OK
// whatever that body did. Nothing here looks at an outcome, so what the client is to learn must be
// in the reply message or on the stream. The bodies take family 2 as an argument, or as a template
// argument where the messages are IPv6 types.
Status SLBfdv6OperServer::SLBfdv6RegOp(ServerContext *ctx, const slpb::SLBfdRegMsg *req, slpb::SLBfdRegMsgRsp *rsp)
{
    sLBfdRegOp(ctx, req, rsp, 2);
    return Status::OK;
}

Status SLBfdv6OperServer::SLBfdv6Get(ServerContext *ctx, const slpb::SLBfdGetMsg *req, slpb::SLBfdGetMsgRsp *rsp)
{
    // No family goes in here: this body gets just the context, the request and the reply.
    sLBfdGet(ctx, req, rsp);
    return Status::OK;
}

Status SLBfdv6OperServer::SLBfdv6GetStats(ServerContext *ctx, const slpb::SLBfdGetMsg *req,
                                          slpb::SLBfdGetStatsMsgRsp *rsp)
{
    slBfdGetStats(ctx, 2, req, rsp);
    return Status::OK;
}

Status SLBfdv6OperServer::SLBfdv6GetNotifStream(ServerContext *ctx, const slpb::SLBfdGetNotifMsg *,
                                                grpc::ServerWriter<slpb::SLBfdv6Notif> *w)
{
    sLBfdGetNotifStream<2>(ctx, w);
    return Status::OK;
}

Status SLBfdv6OperServer::SLBfdv6SessionOp(ServerContext *ctx, const slpb::SLBfdv6Msg *req, slpb::SLBfdv6MsgRsp *rsp)
{
    sLBfdSessionOp<2>(ctx, req, rsp);
    slLogInfo("SLBfdv6SessionOp Responding with %s", rsp->ShortDebugString().c_str());
    return Status::OK;
}

Status SLBfdv6OperServer::SLBfdv6SessionGet(ServerContext *ctx, const slpb::SLBfdv6GetMsg *req,
                                            slpb::SLBfdv6GetMsgRsp *rsp)
{
    slBfdSessionGet<2>(ctx, req, rsp);
    return Status::OK;
}

}  // namespace tessal::sl
