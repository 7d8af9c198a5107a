// MPLS service: registration, limits and counters, label blocks and
// incoming-label entries (ILMs), unary and over streams. The daemon keeps no
// MPLS state: every request becomes one library batch, answered through the
// result functions below onto the request's reply queue.
#pragma once

#include "sl_call.h"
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

// The library calls and log texts of one object kind's operation batch.
template <class Obj> struct SlMplsBatchKind {
    sl_api_errcode_t (*count)(sl_api_batch_t, uint32_t *);
    Obj (*get)(sl_api_batch_t, uint32_t, sl_api_errcode_t *);
    sl_api_errcode_t (*result)(Obj, sl_api_errcode_t *);
    void (*dtor)(sl_api_batch_t);
    const char *count_failed, *count_mismatch, *null_at, *no_result_at, *result_at;  // "%u" the index
};

// Fills rsp from an operation batch's answer, one result per element when
// only some failed, and frees the batch. keys[i] is request element i (null
// when absent). An error answer without its batch still fails the reply.
template <class Obj, class Key, class Rsp>
void slMplsBatchResult(const SlMplsBatchKind<Obj> &k, sl_api_batch_t b, uint32_t err,
                       const std::vector<const Key *> &keys, Rsp *rsp)
{
    uint32_t status = 0;
    if (b && err) {
        uint32_t count = 0;
        if (sl_api_errcode_t e = k.count(b, &count)) {
            status = e;
            slMplsLogErr(e, "%s", k.count_failed);
        } else if (count != keys.size()) {
            status = kSlEinval;
            slMplsLogErr(kSlEinval, "%s", k.count_mismatch);
        } else {
            status = err;
            if (err == kSlSomeErr) {
                for (uint32_t i = 0; i < count; i++) {
                    sl_api_errcode_t e = 0, res = 0;
                    Obj o = k.get(b, i, &e);
                    if (e || !o) {
                        res = e ? e : kSlInternal;
                        slMplsLogErr(res, k.null_at, i);
                    } else if (sl_api_errcode_t e2 = k.result(o, &res)) {
                        slMplsLogErr(e2, k.no_result_at, i);
                        res = e2;
                    } else if (res) {
                        slMplsLogErr(res, k.result_at, i);
                    }
                    auto *r = rsp->add_results();
                    r->mutable_errstatus()->set_status(static_cast<Errno>(res));
                    if (keys[i])
                        *r->mutable_key() = *keys[i];
                }
            } else {
                slMplsLogErr(err, "batch failed");
            }
        }
    } else if (err) {
        status = err;
        slMplsLogErr(err, "batch failed, no batch returned");
    }
    rsp->mutable_statussummary()->set_status(static_cast<Errno>(status));
    if (b)
        k.dtor(b);
}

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
