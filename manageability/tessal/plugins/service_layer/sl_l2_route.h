// L2 service: global and bridge-domain registration, MAC and IMET routes
// (unary and stream) and the notification stream. sl_l2_route.cc holds the
// registrations and route operations, sl_l2_notif.cc the translation of
// library events and the notification stream.
#pragma once

#include "sl_l2_route.grpc.pb.h"
#include "sl_services.h"
#include "sl_utils.h"

namespace tessal::sl {

class SLL2OperServer final : public slpb::SLL2Oper::Service {
public:
    Status SLL2GlobalsGet(ServerContext *ctx, const slpb::SLL2GlobalsGetMsg *req,
                          slpb::SLL2GlobalsGetMsgRsp *rsp) override;
    Status SLL2RegOp(ServerContext *ctx, const slpb::SLL2RegMsg *req, slpb::SLL2RegMsgRsp *rsp) override;
    Status SLL2BdRegOp(ServerContext *ctx, const slpb::SLL2BdRegMsg *req, slpb::SLL2BdRegMsgRsp *rsp) override;
    Status SLL2RouteOp(ServerContext *ctx, const slpb::SLL2RouteMsg *req, slpb::SLL2RouteMsgRsp *rsp) override;
    Status SLL2RouteOpStream(ServerContext *ctx,
                             grpc::ServerReaderWriter<slpb::SLL2RouteMsgRsp, slpb::SLL2RouteMsg> *s) override;
    Status SLL2GetNotifStream(ServerContext *ctx,
                              grpc::ServerReaderWriter<slpb::SLL2Notif, slpb::SLL2GetNotifMsg> *s) override;
};

inline unsigned long long slL2U64(uint64_t v)
{
    return static_cast<unsigned long long>(v);
}

// Result function (library threads): 0 delivered, -1 no call waits.
int slL2RouteRsp(sl_api_batch_t b, uint32_t err, uint64_t chan);
extern "C" void sl_l2_route_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t chan);

// The holder of the L2 subscription.
slStreamChan &slL2StreamChan();

// Places one event per route of req into batch b (made for its number of
// routes). 0 when every route took its place; otherwise the request fails
// with the code and the caller frees b.
uint32_t slL2RouteBuild(const slpb::SLL2RouteMsg &req, uint32_t oper, sl_api_batch_t b);
// One route message on channel e (the caller holds e's table entry).
slpb::SLL2RouteMsgRsp slL2RouteOpWrapper(const slpb::SLL2RouteMsg &req, SlChanParam &e, ServerContext *ctx);

// Translates one library event into a notification; 0 and the notification
// when it is one, the parser's code when it cannot be read. *stop (when
// given) is set when the event's kind itself cannot be read, which ends the
// batch rather than skipping the event.
uint32_t slL2EventToNotif(sl_api_l2rib_t ev, slpb::SLL2Notif *out, uint32_t idx = 0, bool *stop = nullptr);

}  // namespace tessal::sl
