// Encoding and decoding of the service-layer messages, with the texts a
// client sees when bytes do not decode or a reply cannot be encoded
// (decode_text.h). Every generated service header of the service layer
// includes this file (a protoc option), so each message's traits are in
// place before any handler, stub or stream of the message is instantiated.
// The daemon's call guard reads and decodes the requests of unary calls and
// of calls whose server streams itself, with the same texts; these traits
// give them where the framework decodes, note a message of a stream in both
// directions that did not decode (stream_read.h), and keep a reply holding
// a string that is not UTF-8 from being sent.
#pragma once

#include <string>

#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/support/byte_buffer.h>

#include "decode_text.h"
#include "stream_read.h"
#include "sl_bfd_common.pb.h"
#include "sl_bfd_ipv4.pb.h"
#include "sl_bfd_ipv6.pb.h"
#include "sl_global.pb.h"
#include "sl_interface.pb.h"
#include "sl_l2_route.pb.h"
#include "sl_mpls.pb.h"
#include "sl_route_common.pb.h"
#include "sl_route_ipv4.pb.h"
#include "sl_route_ipv6.pb.h"

namespace tessal::sl_wire {

// What a message is to the services: the request of a unary call, the
// request of a call whose server streams, a reply, a message the client
// sends on a stream in both directions (bits, a type can be several).
enum Role : unsigned { kUnaryRequest = 1, kStreamRequest = 2, kReply = 4, kStreamIn = 8 };

template <class T, unsigned R> class Traits {
public:
    static grpc::Status Serialize(const grpc::protobuf::MessageLite &msg, grpc::ByteBuffer *bb, bool *own_buffer)
    {
        if ((R & kReply) && !wire::validUtf8(static_cast<const T &>(msg), bearing()))
            return grpc::Status(grpc::StatusCode::INTERNAL, wire::encodeFailure());
        return grpc::GenericSerialize<grpc::ProtoBufferWriter, T>(msg, bb, own_buffer);
    }

    static grpc::Status Deserialize(grpc::ByteBuffer *buffer, grpc::protobuf::MessageLite *msg)
    {
        grpc::Status st = grpc::GenericDeserialize<grpc::ProtoBufferReader, T>(buffer, msg);
        if (st.ok())
            return st;
        // The stream's reader gives its own text (stream_read.h).
        if (R & kStreamIn)
            wire::noteUndecoded(static_cast<const google::protobuf::Message *>(static_cast<T *>(msg)));
        if (!(R & (kUnaryRequest | kStreamRequest)))
            return st;
        return grpc::Status(grpc::StatusCode::INTERNAL,
                            wire::decodeFailure(*static_cast<T *>(msg), bearing(), (R & kUnaryRequest) != 0));
    }

private:
    static const wire::TypeSet &bearing()
    {
        static const wire::TypeSet set = [] {
            wire::TypeSet out, seen;
            wire::stringBearing(T::descriptor(), &out, &seen);
            return out;
        }();
        return set;
    }
};

}  // namespace tessal::sl_wire

// A full specialization wins over the framework's own for protocol-buffer
// messages; the role only picks the texts.
#define TESSAL_SL_WIRE(T, R)                                                                                \
    template <> class SerializationTraits<service_layer::T, void>                                          \
        : public tessal::sl_wire::Traits<service_layer::T, (R)> {};

// Requests: a type that is also the request of a unary call takes the unary
// text; on a stream in both directions the reader gives the stream's text.
#define TESSAL_SL_U tessal::sl_wire::kUnaryRequest
#define TESSAL_SL_B tessal::sl_wire::kStreamIn
#define TESSAL_SL_S tessal::sl_wire::kStreamRequest
#define TESSAL_SL_P tessal::sl_wire::kReply
namespace grpc {
TESSAL_SL_WIRE(SLInitMsg, TESSAL_SL_S)
TESSAL_SL_WIRE(SLGlobalNotif, TESSAL_SL_P)
TESSAL_SL_WIRE(SLGlobalsGetMsg, TESSAL_SL_U)
TESSAL_SL_WIRE(SLGlobalsGetMsgRsp, TESSAL_SL_P)
TESSAL_SL_WIRE(SLInterfaceGlobalsRegMsg, TESSAL_SL_U)
TESSAL_SL_WIRE(SLInterfaceGlobalsRegMsgRsp, TESSAL_SL_P)
TESSAL_SL_WIRE(SLInterfaceGlobalsGetMsg, TESSAL_SL_U)
TESSAL_SL_WIRE(SLInterfaceGlobalsGetMsgRsp, TESSAL_SL_P)
TESSAL_SL_WIRE(SLInterfaceGlobalsGetStatsMsgRsp, TESSAL_SL_P)
TESSAL_SL_WIRE(SLInterfaceGetMsg, TESSAL_SL_U)
TESSAL_SL_WIRE(SLInterfaceGetMsgRsp, TESSAL_SL_P)
TESSAL_SL_WIRE(SLInterfaceGetNotifMsg, TESSAL_SL_S)
TESSAL_SL_WIRE(SLInterfaceNotif, TESSAL_SL_P)
TESSAL_SL_WIRE(SLInterfaceNotifMsg, TESSAL_SL_U)
TESSAL_SL_WIRE(SLInterfaceNotifMsgRsp, TESSAL_SL_P)
TESSAL_SL_WIRE(SLRouteGlobalsGetMsg, TESSAL_SL_U)
TESSAL_SL_WIRE(SLRouteGlobalsGetMsgRsp, TESSAL_SL_P)
TESSAL_SL_WIRE(SLRouteGlobalStatsGetMsg, TESSAL_SL_U)
TESSAL_SL_WIRE(SLRouteGlobalStatsGetMsgRsp, TESSAL_SL_P)
TESSAL_SL_WIRE(SLVrfRegMsg, TESSAL_SL_U)
TESSAL_SL_WIRE(SLVrfRegMsgRsp, TESSAL_SL_P)
TESSAL_SL_WIRE(SLVrfRegGetMsg, TESSAL_SL_U)
TESSAL_SL_WIRE(SLVrfRegGetMsgRsp, TESSAL_SL_P)
TESSAL_SL_WIRE(SLVRFGetStatsMsgRsp, TESSAL_SL_P)
TESSAL_SL_WIRE(SLRoutev4Msg, TESSAL_SL_U | TESSAL_SL_B)
TESSAL_SL_WIRE(SLRoutev4MsgRsp, TESSAL_SL_P)
TESSAL_SL_WIRE(SLRoutev4GetMsg, TESSAL_SL_U | TESSAL_SL_B)
TESSAL_SL_WIRE(SLRoutev4GetMsgRsp, TESSAL_SL_P)
TESSAL_SL_WIRE(SLRoutev4Notif, TESSAL_SL_P)
TESSAL_SL_WIRE(SLRouteGetNotifMsg, TESSAL_SL_B)
TESSAL_SL_WIRE(SLRoutev6Msg, TESSAL_SL_U | TESSAL_SL_B)
TESSAL_SL_WIRE(SLRoutev6MsgRsp, TESSAL_SL_P)
TESSAL_SL_WIRE(SLRoutev6GetMsg, TESSAL_SL_U | TESSAL_SL_B)
TESSAL_SL_WIRE(SLRoutev6GetMsgRsp, TESSAL_SL_P)
TESSAL_SL_WIRE(SLRoutev6Notif, TESSAL_SL_P)
TESSAL_SL_WIRE(SLMplsRegMsg, TESSAL_SL_U)
TESSAL_SL_WIRE(SLMplsRegMsgRsp, TESSAL_SL_P)
TESSAL_SL_WIRE(SLMplsGetMsg, TESSAL_SL_U)
TESSAL_SL_WIRE(SLMplsGetMsgRsp, TESSAL_SL_P)
TESSAL_SL_WIRE(SLMplsGetStatsMsgRsp, TESSAL_SL_P)
TESSAL_SL_WIRE(SLMplsLabelBlockMsg, TESSAL_SL_U)
TESSAL_SL_WIRE(SLMplsLabelBlockMsgRsp, TESSAL_SL_P)
TESSAL_SL_WIRE(SLMplsLabelBlockGetMsg, TESSAL_SL_U)
TESSAL_SL_WIRE(SLMplsLabelBlockGetMsgRsp, TESSAL_SL_P)
TESSAL_SL_WIRE(SLMplsIlmMsg, TESSAL_SL_U | TESSAL_SL_B)
TESSAL_SL_WIRE(SLMplsIlmMsgRsp, TESSAL_SL_P)
TESSAL_SL_WIRE(SLMplsIlmGetMsg, TESSAL_SL_U | TESSAL_SL_B)
TESSAL_SL_WIRE(SLMplsIlmGetMsgRsp, TESSAL_SL_P)
TESSAL_SL_WIRE(SLBfdRegMsg, TESSAL_SL_U)
TESSAL_SL_WIRE(SLBfdRegMsgRsp, TESSAL_SL_P)
TESSAL_SL_WIRE(SLBfdGetMsg, TESSAL_SL_U)
TESSAL_SL_WIRE(SLBfdGetMsgRsp, TESSAL_SL_P)
TESSAL_SL_WIRE(SLBfdGetStatsMsgRsp, TESSAL_SL_P)
TESSAL_SL_WIRE(SLBfdGetNotifMsg, TESSAL_SL_S)
TESSAL_SL_WIRE(SLBfdv4Notif, TESSAL_SL_P)
TESSAL_SL_WIRE(SLBfdv4Msg, TESSAL_SL_U)
TESSAL_SL_WIRE(SLBfdv4MsgRsp, TESSAL_SL_P)
TESSAL_SL_WIRE(SLBfdv4GetMsg, TESSAL_SL_U)
TESSAL_SL_WIRE(SLBfdv4GetMsgRsp, TESSAL_SL_P)
TESSAL_SL_WIRE(SLBfdv6Notif, TESSAL_SL_P)
TESSAL_SL_WIRE(SLBfdv6Msg, TESSAL_SL_U)
TESSAL_SL_WIRE(SLBfdv6MsgRsp, TESSAL_SL_P)
TESSAL_SL_WIRE(SLBfdv6GetMsg, TESSAL_SL_U)
TESSAL_SL_WIRE(SLBfdv6GetMsgRsp, TESSAL_SL_P)
TESSAL_SL_WIRE(SLL2GlobalsGetMsg, TESSAL_SL_U)
TESSAL_SL_WIRE(SLL2GlobalsGetMsgRsp, TESSAL_SL_P)
TESSAL_SL_WIRE(SLL2RegMsg, TESSAL_SL_U)
TESSAL_SL_WIRE(SLL2RegMsgRsp, TESSAL_SL_P)
TESSAL_SL_WIRE(SLL2BdRegMsg, TESSAL_SL_U)
TESSAL_SL_WIRE(SLL2BdRegMsgRsp, TESSAL_SL_P)
TESSAL_SL_WIRE(SLL2RouteMsg, TESSAL_SL_U | TESSAL_SL_B)
TESSAL_SL_WIRE(SLL2RouteMsgRsp, TESSAL_SL_P)
TESSAL_SL_WIRE(SLL2Notif, TESSAL_SL_P)
TESSAL_SL_WIRE(SLL2GetNotifMsg, TESSAL_SL_B)
}  // namespace grpc
#undef TESSAL_SL_U
#undef TESSAL_SL_S
#undef TESSAL_SL_B
#undef TESSAL_SL_P
#undef TESSAL_SL_WIRE
