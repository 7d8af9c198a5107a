// BFD services, IPv4 and IPv6: one body per RPC for both families, chosen by
// BfdFam<1> or BfdFam<2>. sl_bfd_ipv4.cc holds the bodies (registration,
// limits, counters, sessions, reads, the notification stream) and the IPv4
// service object, sl_bfd_ipv6.cc the IPv6 service object.
#pragma once

#include "sl_bfd_ipv4.grpc.pb.h"
#include "sl_bfd_ipv6.grpc.pb.h"
#include "sl_services.h"
#include "sl_utils.h"

namespace tessal::sl {

// Maps a family number to its generated message types, so that one template body can serve both
// address families. A body that needs the library's answer opens a reply channel, hands the
// library a callback with the channel's id, and waits. The callback runs the matching result
// function, which puts the library's batch on that channel and so wakes the body. The number is
// also the family value passed to the library. Each family has one subscription holder, which its
// notification streams take over from one another.
template <int A>
struct BfdFam;

// Only 1 and 2 are defined: BfdFam<3> stays an incomplete type, so a wrong family number fails to
// compile.
template <>
struct BfdFam<1> {
    using Key = slpb::SLBfdv4Key;
    using Msg = slpb::SLBfdv4Msg;
    using MsgRsp = slpb::SLBfdv4MsgRsp;
    using GetMsg = slpb::SLBfdv4GetMsg;
    using GetMsgRsp = slpb::SLBfdv4GetMsgRsp;
    using Notif = slpb::SLBfdv4Notif;
    static constexpr int v = 4;
};

template <>
struct BfdFam<2> {
    using Key = slpb::SLBfdv6Key;
    using Msg = slpb::SLBfdv6Msg;
    using MsgRsp = slpb::SLBfdv6MsgRsp;
    using GetMsg = slpb::SLBfdv6GetMsg;
    using GetMsgRsp = slpb::SLBfdv6GetMsgRsp;
    using Notif = slpb::SLBfdv6Notif;
    static constexpr int v = 6;
};

class SLBfdv4OperServer final : public slpb::SLBfdv4Oper::Service {
public:
    Status SLBfdv4RegOp(ServerContext *ctx, const slpb::SLBfdRegMsg *req, slpb::SLBfdRegMsgRsp *rsp) override;
    Status SLBfdv4Get(ServerContext *ctx, const slpb::SLBfdGetMsg *req, slpb::SLBfdGetMsgRsp *rsp) override;
    Status SLBfdv4GetStats(ServerContext *ctx, const slpb::SLBfdGetMsg *req, slpb::SLBfdGetStatsMsgRsp *rsp) override;
    Status SLBfdv4GetNotifStream(ServerContext *ctx, const slpb::SLBfdGetNotifMsg *req,
                                 grpc::ServerWriter<slpb::SLBfdv4Notif> *w) override;
    Status SLBfdv4SessionOp(ServerContext *ctx, const slpb::SLBfdv4Msg *req, slpb::SLBfdv4MsgRsp *rsp) override;
    Status SLBfdv4SessionGet(ServerContext *ctx, const slpb::SLBfdv4GetMsg *req,
                             slpb::SLBfdv4GetMsgRsp *rsp) override;
};

class SLBfdv6OperServer final : public slpb::SLBfdv6Oper::Service {
public:
    Status SLBfdv6RegOp(ServerContext *ctx, const slpb::SLBfdRegMsg *req, slpb::SLBfdRegMsgRsp *rsp) override;
    Status SLBfdv6Get(ServerContext *ctx, const slpb::SLBfdGetMsg *req, slpb::SLBfdGetMsgRsp *rsp) override;
    Status SLBfdv6GetStats(ServerContext *ctx, const slpb::SLBfdGetMsg *req, slpb::SLBfdGetStatsMsgRsp *rsp) override;
    Status SLBfdv6GetNotifStream(ServerContext *ctx, const slpb::SLBfdGetNotifMsg *req,
                                 grpc::ServerWriter<slpb::SLBfdv6Notif> *w) override;
    Status SLBfdv6SessionOp(ServerContext *ctx, const slpb::SLBfdv6Msg *req, slpb::SLBfdv6MsgRsp *rsp) override;
    Status SLBfdv6SessionGet(ServerContext *ctx, const slpb::SLBfdv6GetMsg *req,
                             slpb::SLBfdv6GetMsgRsp *rsp) override;
};

// Bodies for family A (1 IPv4, 2 IPv6).
void sLBfdRegOp(ServerContext *ctx, const slpb::SLBfdRegMsg *req, slpb::SLBfdRegMsgRsp *rsp, uint32_t afi);
// Takes no family: the limits are asked for by hop type, not by address family.
void sLBfdGet(ServerContext *ctx, const slpb::SLBfdGetMsg *req, slpb::SLBfdGetMsgRsp *rsp);
// Here afi is a plain argument, since the statistics messages are the same for both families.
void slBfdGetStats(ServerContext *ctx, uint32_t afi, const slpb::SLBfdGetMsg *req, slpb::SLBfdGetStatsMsgRsp *rsp);
template <int A>
void sLBfdSessionOp(ServerContext *ctx, const typename BfdFam<A>::Msg *req, typename BfdFam<A>::MsgRsp *rsp);
template <int A>
void slBfdSessionGet(ServerContext *ctx, const typename BfdFam<A>::GetMsg *req, typename BfdFam<A>::GetMsgRsp *rsp);
template <int A>
void sLBfdGetNotifStream(ServerContext *ctx, grpc::ServerWriter<typename BfdFam<A>::Notif> *w);

// Result functions (library threads): 0 delivered, -1 no call waits.
int slBFDRsp(sl_api_batch_t b, uint32_t err, uint64_t chan);
// As with the other result functions, 0 hands b to the waiting call, which frees it, and on -1 it
// has already been freed. The caller must not touch b after either.
int slBFDRegRsp(sl_api_batch_t b, uint32_t err, uint64_t chan);
// Unlike the others it also closes the channel, which tells a draining stream that nothing more
// will come.
int slBFDUnregRsp(sl_api_batch_t b, uint32_t err, uint64_t chan);
int slBfdStatsRsp(sl_api_batch_t b, uint32_t err, uint64_t chan);
extern "C" void sl_bfd_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t chan);
extern "C" void sl_bfd_reg_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t chan);
extern "C" void sl_bfd_unreg_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t chan);
extern "C" void sl_bfd_stats_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t chan);

// The subscription holders of the two families.
slStreamChan &slBfdv4StreamChan();
slStreamChan &slBfdv6StreamChan();

}  // namespace tessal::sl
