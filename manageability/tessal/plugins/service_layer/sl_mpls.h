// MPLS service: registration, limits and counters, label blocks and
// incoming-label entries (ILMs), unary and over streams. The daemon keeps no
// MPLS state: every request becomes one library batch, answered through the
// result functions below onto the request's reply queue.
#pragma once

#include "sl_mpls.grpc.pb.h"
#include "sl_services.h"
#include "sl_utils.h"

namespace tessal::sl {

class SLMplsOperServer final : public slpb::SLMplsOper::Service {
public:
    Status SLMplsRegOp(ServerContext *ctx, const slpb::SLMplsRegMsg *req, slpb::SLMplsRegMsgRsp *rsp) override;
    Status SLMplsGet(ServerContext *ctx, const slpb::SLMplsGetMsg *req, slpb::SLMplsGetMsgRsp *rsp) override;
    Status SLMplsGetStats(ServerContext *ctx, const slpb::SLMplsGetMsg *req,
                          slpb::SLMplsGetStatsMsgRsp *rsp) override;
    Status SLMplsLabelBlockOp(ServerContext *ctx, const slpb::SLMplsLabelBlockMsg *req,
                              slpb::SLMplsLabelBlockMsgRsp *rsp) override;
    Status SLMplsLabelBlockGet(ServerContext *ctx, const slpb::SLMplsLabelBlockGetMsg *req,
                               slpb::SLMplsLabelBlockGetMsgRsp *rsp) override;
    Status SLMplsIlmOp(ServerContext *ctx, const slpb::SLMplsIlmMsg *req, slpb::SLMplsIlmMsgRsp *rsp) override;
    Status SLMplsIlmGet(ServerContext *ctx, const slpb::SLMplsIlmGetMsg *req, slpb::SLMplsIlmGetMsgRsp *rsp) override;
    Status SLMplsIlmOpStream(ServerContext *ctx,
                             grpc::ServerReaderWriter<slpb::SLMplsIlmMsgRsp, slpb::SLMplsIlmMsg> *s) override;
    Status SLMplsIlmGetStream(ServerContext *ctx,
                              grpc::ServerReaderWriter<slpb::SLMplsIlmGetMsgRsp, slpb::SLMplsIlmGetMsg> *s) override;
};

// Result functions (library threads): 0 delivered, -1 no call waits (the
// batch, when there is one, is freed).
int slMPLSRsp(sl_api_batch_t b, uint32_t err, uint64_t chan);
int slMPLSLblBlkRsp(sl_api_batch_t b, uint32_t err, uint64_t chan);
int slMPLSStatsRsp(sl_api_batch_t b, uint32_t err, uint64_t chan);
int slMPLSRegOpRsp(sl_api_batch_t b, uint32_t err, uint64_t chan);
extern "C" void sl_mpls_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t chan);
extern "C" void sl_mpls_lblblk_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t chan);
extern "C" void sl_mpls_stats_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t chan);
extern "C" void sl_mpls_regop_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t chan);

inline unsigned long long slU64(uint64_t v)
{
    return static_cast<unsigned long long>(v);
}

void slMplsLogErr(uint32_t err, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void slMplsLogEvt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Copies one path into a library path object: 0 or the first failing code.
uint32_t sLMplsProcessPath(const slpb::SLMplsPath *path, sl_api_nhlfe_t nhlfe);
// Places one element per request entry into batch b (made for
// req.mplsilms_size() entries), keys[i] the key of element i (null when
// absent). 0 when every entry took its place; otherwise the request fails
// with the returned code and b is no longer usable (the caller frees it).
uint32_t slMplsIlmBuild(const slpb::SLMplsIlmMsg &req, sl_api_batch_t b, std::vector<const slpb::SLMplsIlmKey *> *keys);
// One ILM request or read on channel e (the caller holds e's table entry).
slpb::SLMplsIlmMsgRsp SLMplsIlmOpWrapper(const slpb::SLMplsIlmMsg &req, SlChanParam &e, ServerContext *ctx);
slpb::SLMplsIlmGetMsgRsp slMplsIlmGetWrapper(const slpb::SLMplsIlmGetMsg &req, SlChanParam &e, ServerContext *ctx);
// Decodes the ILMs of a returned read batch into rsp; the status (0 when
// all decoded). Does not free b.
uint32_t slMplsIlmDecode(sl_api_batch_t b, slpb::SLMplsIlmGetMsgRsp *rsp);

}  // namespace tessal::sl
