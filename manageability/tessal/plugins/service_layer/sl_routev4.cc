// The IPv4 route service object.
#include "sl_route_methods.h"

namespace tessal::sl {

SLRoutev4OperServer::SLRoutev4OperServer()
{
    // The stream reads its batches as bytes (sl_route_wire.h). The
    // generated service added its methods in the schema's order.
    const auto *svc = slpb::SLRoutev4Msg::descriptor()->file()->FindServiceByName("SLRoutev4Oper");
    const auto *m = svc ? svc->FindMethodByName("SLRoutev4OpStream") : nullptr;
    if (!m)
        return;
    using Stream = grpc::ServerReaderWriter<slpb::SLRoutev4MsgRsp, grpc::ByteBuffer>;
    MarkMethodStreamed(m->index(),
                       new grpc::internal::BidiStreamingHandler<SLRoutev4OperServer, grpc::ByteBuffer,
                                                                slpb::SLRoutev4MsgRsp>(
                           [](SLRoutev4OperServer *, ServerContext *ctx, Stream *s) {
                               return SLRouteOpStream<4>(ctx, s);
                           },
                           this));
}

SL_ROUTE_METHODS(4)

}  // namespace tessal::sl
