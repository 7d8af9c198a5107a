// The service objects of the global, interface and route services. They hold
// no state; every call runs on its gRPC task.
#pragma once

#include "sl_global.grpc.pb.h"
#include "sl_interface.grpc.pb.h"
#include "sl_route_ipv4.grpc.pb.h"
#include "sl_route_ipv6.grpc.pb.h"

namespace tessal::sl {

namespace slpb = service_layer;
using grpc::ServerContext;
using grpc::Status;

class SLGlobalServer final : public slpb::SLGlobal::Service {
public:
    Status SLGlobalInitNotif(ServerContext *ctx, const slpb::SLInitMsg *req,
                             grpc::ServerWriter<slpb::SLGlobalNotif> *w) override;
    Status SLGlobalsGet(ServerContext *ctx, const slpb::SLGlobalsGetMsg *req, slpb::SLGlobalsGetMsgRsp *rsp) override;
};

class SLInterfaceServer final : public slpb::SLInterfaceOper::Service {
public:
    Status SLInterfaceGlobalsRegOp(ServerContext *ctx, const slpb::SLInterfaceGlobalsRegMsg *req,
                                   slpb::SLInterfaceGlobalsRegMsgRsp *rsp) override;
    Status SLInterfaceGlobalsGet(ServerContext *ctx, const slpb::SLInterfaceGlobalsGetMsg *req,
                                 slpb::SLInterfaceGlobalsGetMsgRsp *rsp) override;
    Status SLInterfaceGlobalsGetStats(ServerContext *ctx, const slpb::SLInterfaceGlobalsGetMsg *req,
                                      slpb::SLInterfaceGlobalsGetStatsMsgRsp *rsp) override;
    Status SLInterfaceGet(ServerContext *ctx, const slpb::SLInterfaceGetMsg *req,
                          slpb::SLInterfaceGetMsgRsp *rsp) override;
    Status SLInterfaceGetNotifStream(ServerContext *ctx, const slpb::SLInterfaceGetNotifMsg *req,
                                     grpc::ServerWriter<slpb::SLInterfaceNotif> *w) override;
    Status SLInterfaceNotifOp(ServerContext *ctx, const slpb::SLInterfaceNotifMsg *req,
                              slpb::SLInterfaceNotifMsgRsp *rsp) override;
};

// Route services: each method forwards to the family's code in the
// sl_route_*.cc files.
#define SL_ROUTE_SERVER(F, Svc)                                                                                  \
    class SLRoutev##F##OperServer final : public slpb::Svc::Service {                                           \
    public:                                                                                                     \
        SLRoutev##F##OperServer();                                                                              \
        Status SLRoutev##F##GlobalsGet(ServerContext *ctx, const slpb::SLRouteGlobalsGetMsg *req,               \
                                       slpb::SLRouteGlobalsGetMsgRsp *rsp) override;                            \
        Status SLRoutev##F##GlobalStatsGet(ServerContext *ctx, const slpb::SLRouteGlobalStatsGetMsg *req,       \
                                           slpb::SLRouteGlobalStatsGetMsgRsp *rsp) override;                    \
        Status SLRoutev##F##VrfRegOp(ServerContext *ctx, const slpb::SLVrfRegMsg *req,                          \
                                     slpb::SLVrfRegMsgRsp *rsp) override;                                       \
        Status SLRoutev##F##VrfRegGet(ServerContext *ctx, const slpb::SLVrfRegGetMsg *req,                      \
                                      slpb::SLVrfRegGetMsgRsp *rsp) override;                                   \
        Status SLRoutev##F##VrfGetStats(ServerContext *ctx, const slpb::SLVrfRegGetMsg *req,                    \
                                        slpb::SLVRFGetStatsMsgRsp *rsp) override;                               \
        Status SLRoutev##F##Op(ServerContext *ctx, const slpb::SLRoutev##F##Msg *req,                           \
                               slpb::SLRoutev##F##MsgRsp *rsp) override;                                        \
        Status SLRoutev##F##Get(ServerContext *ctx, const slpb::SLRoutev##F##GetMsg *req,                       \
                                slpb::SLRoutev##F##GetMsgRsp *rsp) override;                                    \
        Status SLRoutev##F##OpStream(                                                                           \
            ServerContext *ctx,                                                                                 \
            grpc::ServerReaderWriter<slpb::SLRoutev##F##MsgRsp, slpb::SLRoutev##F##Msg> *s) override;           \
        Status SLRoutev##F##GetStream(                                                                          \
            ServerContext *ctx,                                                                                 \
            grpc::ServerReaderWriter<slpb::SLRoutev##F##GetMsgRsp, slpb::SLRoutev##F##GetMsg> *s) override;     \
        Status SLRoutev##F##GetNotifStream(                                                                     \
            ServerContext *ctx,                                                                                 \
            grpc::ServerReaderWriter<slpb::SLRoutev##F##Notif, slpb::SLRouteGetNotifMsg> *s) override;          \
    };
SL_ROUTE_SERVER(4, SLRoutev4Oper)
SL_ROUTE_SERVER(6, SLRoutev6Oper)
#undef SL_ROUTE_SERVER

}  // namespace tessal::sl
