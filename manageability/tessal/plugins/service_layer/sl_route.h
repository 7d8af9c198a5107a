// Route services shared by both families. The IPv4 and IPv6 paths are one
// code, chosen by Fam<4> or Fam<6>: sl_route_ops.cc programs routes,
// sl_route_get.cc reads them back (and converts library routes for the
// notification stream), sl_route_notif.cc is the notification stream,
// sl_route_vrf.cc the VRF registrations, limits and statistics, and
// sl_route_rsp.cc the reply functions; sl_routev4.cc and sl_routev6.cc hold
// the two service objects.
#pragma once

#include "sl_call.h"
#include "sl_services.h"
#include "sl_utils.h"

namespace tessal::sl {

// Route errors both the reads and the batches answer.
inline constexpr uint32_t kRouteVrfNameMissing = 12294;
inline constexpr uint32_t kRouteInvalidPrefixSz = 16390;

template <int F>
struct Fam;

template <>
struct Fam<4> {
    using Route = slpb::SLRoutev4;
    using Msg = slpb::SLRoutev4Msg;
    using MsgRsp = slpb::SLRoutev4MsgRsp;
    using GetMsg = slpb::SLRoutev4GetMsg;
    using GetMsgRsp = slpb::SLRoutev4GetMsgRsp;
    using Notif = slpb::SLRoutev4Notif;
    static constexpr uint32_t afi = 1;
    static constexpr int opAdd = 1, vrfReg = 4, vrfEof = 5, vrfUnreg = 6;
    static constexpr const char *name = "SLRoutev4";
};

template <>
struct Fam<6> {
    using Route = slpb::SLRoutev6;
    using Msg = slpb::SLRoutev6Msg;
    using MsgRsp = slpb::SLRoutev6MsgRsp;
    using GetMsg = slpb::SLRoutev6GetMsg;
    using GetMsgRsp = slpb::SLRoutev6GetMsgRsp;
    using Notif = slpb::SLRoutev6Notif;
    static constexpr uint32_t afi = 2;
    static constexpr int opAdd = 7, vrfReg = 10, vrfEof = 11, vrfUnreg = 12;
    static constexpr const char *name = "SLRoutev6";
};

// Reply functions (library threads); 0 delivered, -1 no channel.
int slRouteRsp(sl_api_batch_t b, uint32_t err, uint64_t corr);
int slRouteNotifRsp(sl_api_batch_t b, uint32_t err, uint64_t corr);
int slVrfRsp(sl_api_batch_t b, uint32_t err, uint64_t corr);
int slRouteStatsRsp(sl_api_batch_t b, uint32_t err, uint64_t corr);
extern "C" void sl_route_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t corr);
extern "C" void sl_route_notif_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t corr);
extern "C" void sl_vrf_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t corr);
extern "C" void sl_route_stats_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t corr);

// Attributes and paths of one route into a new library route object (its
// fields at their defaults); 0 or the first failure.
uint32_t sLRouteParseCommon(sl_api_route_t route, const slpb::SLRouteCommon *common,
                            const google::protobuf::RepeatedPtrField<slpb::SLRoutePath> &paths, uint32_t npaths);

// A route batch handed to the library and not yet answered; when handed is
// false, rsp already is the whole answer.
template <int F>
struct SlPending {
    typename Fam<F>::MsgRsp rsp;
    std::vector<int> placed;  // request route of each batch entry
    const char *opname = "";
    bool handed = false;
};

// Route operations: one batch, answered on the entry's queue. Submit checks
// and hands the batch over; Collect waits for its answer and builds the
// reply; the wrapper does both. Req is the family's generated message or,
// for IPv4, one read from the bytes (sl_route_wire.h).
template <int F, class Req>
SlPending<F> sLRouteOpSubmit(const Req &req, const SlChanParam &e);
template <int F, class Req>
typename Fam<F>::MsgRsp sLRouteOpCollect(const Req &req, const SlChanParam &e, SlPending<F> &p,
                                         grpc::ServerContext *ctx);
template <int F, class Req>
typename Fam<F>::MsgRsp sLRouteOpWrapper(const Req &req, SlChanParam &e, grpc::ServerContext *ctx);
template <int F>
Status SLRouteOp(ServerContext *ctx, const typename Fam<F>::Msg *req, typename Fam<F>::MsgRsp *rsp);
// The stream reads its batches as the generated messages (In is the
// family's Msg) or, for IPv4, as bytes (In is grpc::ByteBuffer).
template <int F, class In>
Status SLRouteOpStream(ServerContext *ctx, grpc::ServerReaderWriter<typename Fam<F>::MsgRsp, In> *s);

// Route reads.
template <int F>
Status SLRouteGet(ServerContext *ctx, const typename Fam<F>::GetMsg *req, typename Fam<F>::GetMsgRsp *rsp);
template <int F>
Status SLRouteGetStream(ServerContext *ctx,
                        grpc::ServerReaderWriter<typename Fam<F>::GetMsgRsp, typename Fam<F>::GetMsg> *s);
// One reply of a get stream; false when the send failed.
bool SLRoutev4GetStreamSendMsg(grpc::ServerReaderWriter<Fam<4>::GetMsgRsp, Fam<4>::GetMsg> *s,
                               const Fam<4>::GetMsgRsp &rsp);
bool SLRoutev6GetStreamSendMsg(grpc::ServerReaderWriter<Fam<6>::GetMsgRsp, Fam<6>::GetMsg> *s,
                               const Fam<6>::GetMsgRsp &rsp);

// Result of converting a library route batch.
struct GetRspInfo {
    std::string vrf;
    uint32_t placed = 0;
    uint32_t status = 0;
};
// Fills a get reply (rsp) or a route notification (notif) from batch b,
// which it frees.
template <int F>
GetRspInfo SLRoutevGetRspMsg(sl_api_batch_t b, uint32_t err, typename Fam<F>::GetMsgRsp *rsp,
                             typename Fam<F>::Notif *notif);

// Notification stream.
template <int F>
Status SLRouteGetNotifStream(ServerContext *ctx,
                             grpc::ServerReaderWriter<typename Fam<F>::Notif, slpb::SLRouteGetNotifMsg> *s);

// VRF registrations, limits, statistics.
template <int F>
Status SLRouteVrfRegOp(ServerContext *ctx, const slpb::SLVrfRegMsg *req, slpb::SLVrfRegMsgRsp *rsp);
template <int F>
Status SLRouteVrfRegGet(ServerContext *ctx, const slpb::SLVrfRegGetMsg *req, slpb::SLVrfRegGetMsgRsp *rsp,
                        slpb::SLVRFGetStatsMsgRsp *stats);
template <int F>
Status SLRouteGlobalsGet(ServerContext *ctx, slpb::SLRouteGlobalsGetMsgRsp *rsp);
template <int F>
Status SLRouteGlobalStatsGet(ServerContext *ctx, slpb::SLRouteGlobalStatsGetMsgRsp *rsp);

inline unsigned long long ull(uint64_t v)
{
    return static_cast<unsigned long long>(v);
}

// The frame of a unary route call (SLRoutev*Op, SLRoutev*Get): the check,
// then its channel, whose refusal still names the request's correlator and
// VRF in rsp; 0 lets the call go on.
template <class Req, class Rsp>
uint32_t slRouteCallOpen(SlCall &call, const Req *req, Rsp *rsp)
{
    uint32_t c = call.admit(req);
    if (!c && (c = call.openChan())) {
        rsp->set_correlator(req->correlator());
        rsp->set_vrfname(req->vrfname());
    }
    return c;
}

}  // namespace tessal::sl
