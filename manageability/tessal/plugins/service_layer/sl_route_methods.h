// The methods of a route service object, forwarding to the family code.
#pragma once

#include "sl_route.h"

// clang-format off
#define SL_ROUTE_METHODS(F)                                                                                      \
    Status SLRoutev##F##OperServer::SLRoutev##F##GlobalsGet(ServerContext *ctx, const slpb::SLRouteGlobalsGetMsg *, \
                                                            slpb::SLRouteGlobalsGetMsgRsp *rsp)                  \
    {                                                                                                           \
        return SLRouteGlobalsGet<F>(ctx, rsp);                                                                  \
    }                                                                                                           \
    Status SLRoutev##F##OperServer::SLRoutev##F##GlobalStatsGet(                                                \
        ServerContext *ctx, const slpb::SLRouteGlobalStatsGetMsg *, slpb::SLRouteGlobalStatsGetMsgRsp *rsp)     \
    {                                                                                                           \
        return SLRouteGlobalStatsGet<F>(ctx, rsp);                                                              \
    }                                                                                                           \
    Status SLRoutev##F##OperServer::SLRoutev##F##VrfRegOp(ServerContext *ctx, const slpb::SLVrfRegMsg *req,     \
                                                          slpb::SLVrfRegMsgRsp *rsp)                            \
    {                                                                                                           \
        return SLRouteVrfRegOp<F>(ctx, req, rsp);                                                               \
    }                                                                                                           \
    Status SLRoutev##F##OperServer::SLRoutev##F##VrfRegGet(ServerContext *ctx, const slpb::SLVrfRegGetMsg *req, \
                                                           slpb::SLVrfRegGetMsgRsp *rsp)                        \
    {                                                                                                           \
        return SLRouteVrfRegGet<F>(ctx, req, rsp, nullptr);                                                     \
    }                                                                                                           \
    Status SLRoutev##F##OperServer::SLRoutev##F##VrfGetStats(ServerContext *ctx, const slpb::SLVrfRegGetMsg *req, \
                                                             slpb::SLVRFGetStatsMsgRsp *rsp)                    \
    {                                                                                                           \
        return SLRouteVrfRegGet<F>(ctx, req, nullptr, rsp);                                                     \
    }                                                                                                           \
    Status SLRoutev##F##OperServer::SLRoutev##F##Op(ServerContext *ctx, const slpb::SLRoutev##F##Msg *req,      \
                                                    slpb::SLRoutev##F##MsgRsp *rsp)                             \
    {                                                                                                           \
        return SLRouteOp<F>(ctx, req, rsp);                                                                     \
    }                                                                                                           \
    Status SLRoutev##F##OperServer::SLRoutev##F##Get(ServerContext *ctx, const slpb::SLRoutev##F##GetMsg *req,  \
                                                     slpb::SLRoutev##F##GetMsgRsp *rsp)                         \
    {                                                                                                           \
        return SLRouteGet<F>(ctx, req, rsp);                                                                    \
    }                                                                                                           \
    Status SLRoutev##F##OperServer::SLRoutev##F##OpStream(                                                      \
        ServerContext *ctx, grpc::ServerReaderWriter<slpb::SLRoutev##F##MsgRsp, slpb::SLRoutev##F##Msg> *s)     \
    {                                                                                                           \
        return SLRouteOpStream<F>(ctx, s);                                                                      \
    }                                                                                                           \
    Status SLRoutev##F##OperServer::SLRoutev##F##GetStream(                                                     \
        ServerContext *ctx,                                                                                     \
        grpc::ServerReaderWriter<slpb::SLRoutev##F##GetMsgRsp, slpb::SLRoutev##F##GetMsg> *s)                   \
    {                                                                                                           \
        return SLRouteGetStream<F>(ctx, s);                                                                     \
    }                                                                                                           \
    Status SLRoutev##F##OperServer::SLRoutev##F##GetNotifStream(                                                \
        ServerContext *ctx, grpc::ServerReaderWriter<slpb::SLRoutev##F##Notif, slpb::SLRouteGetNotifMsg> *s)    \
    {                                                                                                           \
        return SLRouteGetNotifStream<F>(ctx, s);                                                                \
    }
// clang-format on
