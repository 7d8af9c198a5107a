// MPLS service frame: result delivery, traces, registration, limits,
// counters and label blocks. sl_mpls_ilm.cc holds the incoming-label
// operations and reads.
#include "sl_mpls.h"

#include <cstdarg>
#include <cstring>
#include <vector>

namespace tessal::sl {


namespace {

constexpr uint32_t kBlkNoClientName = 0x100009;
constexpr uint32_t kClientNameBuf = 128;

int deliverTo(sl_api_batch_t b, uint32_t err, uint64_t chan, const char *name, void (*dtor)(sl_api_batch_t))
{
    if (!slChanTable().deliver(chan, slBatchResult{b, err, chan})) {
        slMplsLogErr(err, "%s: No channel for chanID=%llu", name, slU64(chan));
        call_dtor(dtor, b);
        return -1;
    }
    slMplsLogEvt("%s: send batch result 0x%x via chanID %llu", name, err, slU64(chan));
    return 0;
}

// The reply's status; every call answers in band.
template <class Rsp>
Status setStatus(Rsp *rsp, uint32_t code)
{
    rsp->mutable_errstatus()->set_status(static_cast<Errno>(code));
    return Status::OK;
}



// Block type to the library's block context and back.
uint32_t blkCtx(int type)
{
    return type == slpb::SL_MPLS_LABEL_BLOCK_TYPE_SRGB ? 1 : type == slpb::SL_MPLS_LABEL_BLOCK_TYPE_CBF ? 2 : 0;
}

slpb::SLMplsLabelBlockType blkType(uint32_t ctx)
{
    return ctx == 1 ? slpb::SL_MPLS_LABEL_BLOCK_TYPE_SRGB
                    : ctx == 2 ? slpb::SL_MPLS_LABEL_BLOCK_TYPE_CBF : slpb::SL_MPLS_LABEL_BLOCK_TYPE_RESERVED;
}

std::string regOpName(int v)
{
    const std::string &n = slpb::SLRegOp_Name(static_cast<slpb::SLRegOp>(v));
    return n.empty() ? std::to_string(v) : n;
}

// Fills rsp from a label-block batch answer and frees the batch. keys[i]
// is request element i (null when absent).
void slGetLblBlkResult(sl_api_batch_t b, uint32_t err, const std::vector<const slpb::SLMplsLabelBlockKey *> &keys,
                       slpb::SLMplsLabelBlockMsgRsp *rsp)
{
    static const SlMplsBatchKind<sl_api_label_blk_t> kLblBlk = {
        sl_api_label_blk_batch_get_blk_count, sl_api_label_blk_batch_get_blk, sl_api_label_blk_get_op_result,
        sl_api_label_blk_batch_dtor, "failed to get lblBlk count", "lblBlk count in sl_api response does not match",
        "unexpected null lbl Blk at Idx %u", "cannot get op result from Idx %u", "Get lbl Blk result: Idx %u"};
    slMplsBatchResult(kLblBlk, b, err, keys, rsp);
}

// Describes one block in a library object; 0 or the first failing code.
// The read of blocks traces its start and size failures by setter name.
uint32_t describeBlk(sl_api_label_blk_t o, const slpb::SLMplsLabelBlockKey &k, const char *op, bool read = false)
{
    uint32_t ctx = blkCtx(k.blocktype());
    if (sl_api_errcode_t e = sl_api_label_blk_set_start_label(o, k.startlabel())) {
        if (read)
            slMplsLogErr(e, "%s set_start_label", op);
        else
            slMplsLogErr(e, "%s Could not set lblBlk (%u %u) label", op, k.startlabel(), k.labelblocksize());
        return e;
    }
    if (sl_api_errcode_t e = sl_api_label_blk_set_block_size(o, k.labelblocksize())) {
        if (read)
            slMplsLogErr(e, "%s set_block_size", op);
        else
            slMplsLogErr(e, "%s Could not set lblBlk (%u %u) size", op, k.startlabel(), k.labelblocksize());
        return e;
    }
    if (sl_api_errcode_t e = sl_api_label_blk_set_block_ctx(o, ctx)) {
        slMplsLogErr(e, "%s Could not set block type (%u %u 0x%x)", op, k.startlabel(), k.labelblocksize(), ctx);
        return e;
    }
    if (!k.clientname().empty()) {
        std::string name = k.clientname();
        if (sl_api_errcode_t e = sl_api_label_blk_set_client_name(o, name.c_str())) {
            slMplsLogErr(e, "%s Could not set client name (%u %u 0x%x %s)", op, k.startlabel(), k.labelblocksize(),
                         ctx, name.c_str());
            return e;
        }
    }
    return 0;
}

// One batch element per request element, in order, each key kept for
// its result; 0, or the code to answer once the batch is freed.
sl_api_errcode_t lblBlkBatchFill(sl_api_batch_t b, const slpb::SLMplsLabelBlockMsg *req, uint32_t n,
                                 const char *opname, std::vector<const slpb::SLMplsLabelBlockKey *> *keys)
{
    for (uint32_t i = 0; i < n; i++) {
        // proto3 gives every list element; a default one stands for an
        // element the client left empty.
        const slpb::SLMplsLabelBlockKey &k = req->mplsblocks(static_cast<int>(i));
        keys->push_back(&k);
        sl_api_errcode_t ce = 0;
        sl_api_label_blk_t o = sl_api_label_blk_ctor(&ce);
        uint32_t code = 0;
        if (ce || !o) {
            slMplsLogErr(ce, "%s failed to create lblBlk", opname);
            if (o)
                sl_api_label_blk_dtor(o);
            o = nullptr;
            if (ce == kSlEnomem) {
                sl_api_label_blk_batch_dtor(b);
                return kSlEnomem;
            }
            code = ce ? ce : kSlInternal;
        } else {
            code = describeBlk(o, k, opname);
        }
        if (sl_api_errcode_t pe = sl_api_label_blk_batch_set_blk(b, o, code)) {
            // A batch one element short would read every later result
            // against the wrong block: refuse the request instead.
            slMplsLogErr(pe, "%s Could not set label blk (%u %u) in batch at msgIdx %u", opname, k.startlabel(),
                         k.labelblocksize(), i);
            if (o)
                sl_api_label_blk_dtor(o);
            sl_api_label_blk_batch_dtor(b);
            return pe;
        }
    }
    return 0;
}

slpb::SLMplsLabelBlockMsgRsp sLMplsLblBlkOp(ServerContext *ctx, int op, const slpb::SLMplsLabelBlockMsg *req)
{
    slpb::SLMplsLabelBlockMsgRsp rsp;
    auto answer = [&rsp](uint32_t code) {
        rsp.mutable_statussummary()->set_status(static_cast<Errno>(code));
        return rsp;
    };
    if (!req) {
        slMplsLogErr(kSlEinval, "sLMplsLblBlkOp: Invalid RPC message");
        return answer(kSlEinval);
    }
    const char *opname = SlOpStr(op);
    uint32_t n = static_cast<uint32_t>(req->mplsblocks_size());
    sl_api_errcode_t err = 0;
    sl_api_batch_t b = sl_api_label_blk_batch_ctor(n, &err);
    if (err || !b) {
        slMplsLogErr(err, "%s lbBlk batch create failed for %u objects", opname, n);
        call_dtor(sl_api_label_blk_batch_dtor, b);
        return answer(err ? err : kSlInternal);
    }
    std::vector<const slpb::SLMplsLabelBlockKey *> keys;
    if (sl_api_errcode_t fe = lblBlkBatchFill(b, req, n, opname, &keys))
        return answer(fe);
    SlCall call(ctx, kSlMplsLog, kSlOpTexts, opname);
    if (uint32_t c = call.openChan()) {
        sl_api_label_blk_batch_dtor(b);
        return answer(c);
    }
    err = op == 15 ? sl_api_label_blk_batch_blk_add(b, sl_mpls_lblblk_cb, call.chanID())
                   : sl_api_label_blk_batch_blk_delete(b, sl_mpls_lblblk_cb, call.chanID());
    if (err) {
        sl_api_label_blk_batch_dtor(b);
        slMplsLogErr(err, "failed to %s batch", opname);
        return answer(err);
    }
    slMplsLogEvt("%s called sl_api, chanID %llu, lbl blk count %u", opname, slU64(call.chanID()), n);
    slBatchResult r;
    if (uint32_t c = call.wait(&r))
        return answer(c);
    slGetLblBlkResult(r.batch, r.batchErr, keys, &rsp);
    return rsp;
}

}  // namespace

void slMplsLogErr(uint32_t err, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string s = "SLMpls: " + slVformat(fmt, ap);
    va_end(ap);
    sl_api_mpls_err_trace(s.c_str(), err);
}

void slMplsLogEvt(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string s = "SLMpls: " + slVformat(fmt, ap);
    va_end(ap);
    sl_api_mpls_evt_trace(s.c_str());
}

int slMPLSRsp(sl_api_batch_t b, uint32_t err, uint64_t chan)
{
    return deliverTo(b, err, chan, "slMPLSRsp", sl_api_ilm_batch_dtor);
}

int slMPLSLblBlkRsp(sl_api_batch_t b, uint32_t err, uint64_t chan)
{
    return deliverTo(b, err, chan, "slMPLSLblBlkRsp", sl_api_label_blk_batch_dtor);
}

int slMPLSStatsRsp(sl_api_batch_t b, uint32_t err, uint64_t chan)
{
    return deliverTo(b, err, chan, "slMPLSStatsRsp", sl_api_mpls_global_stats_batch_dtor);
}

int slMPLSRegOpRsp(sl_api_batch_t b, uint32_t err, uint64_t chan)
{
    return deliverTo(b, err, chan, "slMPLSRegOpRsp", sl_api_mpls_reg_msg_batch_dtor);
}

extern "C" void sl_mpls_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t chan)
{
    slMPLSRsp(b, err, chan);
}

extern "C" void sl_mpls_lblblk_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t chan)
{
    slMPLSLblBlkRsp(b, err, chan);
}

extern "C" void sl_mpls_stats_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t chan)
{
    slMPLSStatsRsp(b, err, chan);
}

extern "C" void sl_mpls_regop_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t chan)
{
    slMPLSRegOpRsp(b, err, chan);
}

namespace {

// The registration message into batch b and the library's register,
// unregister or end-of-file answering on chanID: 0, or the status to
// answer. b is the library's once sent, freed here otherwise.
uint32_t mplsRegAsk(const slpb::SLMplsRegMsg &req, sl_api_batch_t b, uint64_t chanID)
{
    sl_api_errcode_t err = 0;
    sl_api_mpls_reg_t o = sl_api_mpls_reg_msg_ctor(&err);
    if (err || !o) {
        slMplsLogErr(err, err ? "SLMplsRegOp: reg_msg_ctor" : "SLMplsRegOp: reg_msg_ctor nil");
        if (o)
            sl_api_mpls_reg_msg_dtor(o);
        sl_api_mpls_reg_msg_batch_dtor(b);
        return err ? err : kSlInternal;
    }
    if (req.has_regmsg() && (err = sl_api_mpls_reg_msg_set_purge_timer(o, req.regmsg().purgeintervalseconds()))) {
        slMplsLogErr(err, "SLMplsRegOp: reg_msg_set_purge_timer");
        sl_api_mpls_reg_msg_dtor(o);
        sl_api_mpls_reg_msg_batch_dtor(b);
        return err;
    }
    if ((err = sl_api_mpls_reg_msg_batch_set_msg(b, o, 0))) {
        slMplsLogErr(err, "SLMplsRegOp: batch_set_msg");
        sl_api_mpls_reg_msg_dtor(o);
        sl_api_mpls_reg_msg_batch_dtor(b);
        return err;
    }
    int oper = req.oper();
    if (oper < 1 || oper > 3) {
        sl_api_mpls_reg_msg_batch_dtor(b);
        slMplsLogErr(kSlInternal, "SLMplsRegOp: unrecognized Oper %s", regOpName(oper).c_str());
        return kSlInternal;
    }
    err = oper == 1   ? sl_api_mpls_reg_msg_batch_mpls_register(b, sl_mpls_regop_cb, chanID)
          : oper == 2 ? sl_api_mpls_reg_msg_batch_mpls_unregister(b, sl_mpls_regop_cb, chanID)
                      : sl_api_mpls_reg_msg_batch_mpls_eof(b, sl_mpls_regop_cb, chanID);
    if (err) {
        sl_api_mpls_reg_msg_batch_dtor(b);
        slMplsLogErr(err, "SLMplsRegOp: reg op");
        return err;
    }
    return 0;
}

// The library's answer to a registration operation: its result.
uint32_t mplsRegResult(const slBatchResult &r, int oper)
{
    if (r.batchErr) {
        slMplsLogErr(r.batchErr, "SLMplsRegOp: batchErr");
        return r.batchErr;
    }
    if (!r.batch) {
        slMplsLogErr(0, "SLMplsRegOp: nil reg msg");
        return kSlInternal;
    }
    sl_api_errcode_t err = 0;
    sl_api_mpls_reg_t got = sl_api_mpls_reg_msg_batch_get_msg(r.batch, &err);
    sl_api_errcode_t res = 0;
    if (err) {
        slMplsLogErr(err, "SLMplsRegOp: get reg msg err");
        return err;
    }
    if (!got) {
        slMplsLogErr(0, "SLMplsRegOp: nil reg msg");
        return kSlInternal;
    }
    if ((err = sl_api_mpls_reg_msg_get_op_result(got, &res))) {
        slMplsLogErr(err, "SLMplsRegOp: get op result");
        return err;
    }
    if (res)
        slMplsLogErr(res, "SLMplsRegOp: %s op res", regOpName(oper).c_str());
    return res;
}

}  // namespace

Status SLMplsOperServer::SLMplsRegOp(ServerContext *ctx, const slpb::SLMplsRegMsg *req, slpb::SLMplsRegMsgRsp *rsp)
{
    SlCall call(ctx, kSlMplsLog, kSlCodeTexts, "SLMplsRegOp", "SLMplsRegOp: rcvd msg is nil");
    if (uint32_t c = call.open(req))
        return setStatus(rsp, c);
    sl_api_errcode_t err = 0;
    sl_api_batch_t b = sl_api_mpls_reg_msg_batch_ctor(&err);
    if (err || !b) {
        slMplsLogErr(err, err ? "SLMplsRegOp: batch_ctor" : "SLMplsRegOp: batch_ctor nil");
        call_dtor(sl_api_mpls_reg_msg_batch_dtor, b);
        return setStatus(rsp, err ? err : kSlInternal);
    }
    if (uint32_t c = mplsRegAsk(*req, b, call.chanID()))
        return setStatus(rsp, c);
    slBatchResult r;
    if (uint32_t c = call.wait(&r))
        return setStatus(rsp, c);
    uint32_t status = mplsRegResult(r, req->oper());
    call_dtor(sl_api_mpls_reg_msg_batch_dtor, r.batch);
    return setStatus(rsp, status);
}

Status SLMplsOperServer::SLMplsGet(ServerContext *ctx, const slpb::SLMplsGetMsg *req, slpb::SLMplsGetMsgRsp *rsp)
{
    SlCall call(ctx, kSlMplsLog, kSlCodeTexts, "SLMplsGet", "SLMplsGet: rcvdMsg nil");
    if (uint32_t c = call.admit(req))
        return setStatus(rsp, c);
    struct Query {
        sl_api_errcode_t (*fn)(uint32_t *);
        void (slpb::SLMplsGetMsgRsp::*set)(uint32_t);
        const char *err;
    };
    static const Query queries[] = {
        {sl_api_mpls_max_labels_per_block, &slpb::SLMplsGetMsgRsp::set_maxlabelsperblock,
         "sl_api get max labels per block failed"},
        {sl_api_mpls_max_label_blocks_per_batch, &slpb::SLMplsGetMsgRsp::set_maxlabelblocksperlabelblockmsg,
         "sl_api get max blocks per batch failed"},
        {sl_api_mpls_min_label, &slpb::SLMplsGetMsgRsp::set_minstartlabel, "sl_api get min start label failed"},
        {sl_api_mpls_platform_label_table_size, &slpb::SLMplsGetMsgRsp::set_labeltablesize,
         "sl_api get label table size failed"},
        {sl_api_max_ilms_per_batch, &slpb::SLMplsGetMsgRsp::set_maxilmperilmmsg, "sl_api get max ILM per batch failed"},
        {sl_api_max_nhlfe_per_ilm, &slpb::SLMplsGetMsgRsp::set_maxpathsperilm, "sl_api get max Path per ILM failed"},
    };
    uint32_t status = 0;
    for (const Query &q : queries) {
        uint32_t v = 0;
        if (sl_api_errcode_t e = q.fn(&v)) {
            slMplsLogErr(e, "%s", q.err);
            status = e;
            break;
        }
        (rsp->*q.set)(v);
    }
    return setStatus(rsp, status);
}

namespace {

// The one record of the library's global statistics batch into rsp; the
// status of the reply.
uint32_t slMplsReadGlobalStats(sl_api_batch_t batch, slpb::SLMplsGetStatsMsgRsp *rsp)
{
    sl_api_errcode_t err = 0;
    uint32_t count = 0, blks = 0, ilms = 0;
    sl_api_mpls_stats_t s = nullptr;
    if ((err = sl_api_mpls_global_stats_batch_get_stats_count(batch, &count))) {
        slMplsLogErr(err, "SLMplsGetStats: get stats count");
        return err;
    }
    if (count != 1) {
        slMplsLogErr(kSlInternal, "SLMplsGetStats: bad stats count %u", count);
        return kSlInternal;
    }
    if (s = sl_api_mpls_global_stats_batch_get_stats(batch, 0, &err); err) {
        slMplsLogErr(err, "SLMplsGetStats: get stats");
        return err;
    }
    if (!s) {
        slMplsLogErr(kSlInternal, "SLMplsGetStats: nil stats");
        return kSlInternal;
    }
    if ((err = sl_api_mpls_global_stats_get_label_blk_count(s, &blks))) {
        slMplsLogErr(err, "SLMplsGetStats: get lbl blk count");
        return err;
    }
    if ((err = sl_api_mpls_global_stats_get_ilm_count(s, &ilms))) {
        slMplsLogErr(err, "SLMplsGetStats: get ilm count");
        return err;
    }
    rsp->set_labelblockcount(blks);
    rsp->set_ilmcount(ilms);
    return 0;
}

}  // namespace

Status SLMplsOperServer::SLMplsGetStats(ServerContext *ctx, const slpb::SLMplsGetMsg *req,
                                        slpb::SLMplsGetStatsMsgRsp *rsp)
{
    SlCall call(ctx, kSlMplsLog, kSlCodeTexts, "SLMplsGetStats", "SLMplsGetStats: rcvdMsg nil");
    if (uint32_t c = call.open(req))
        return setStatus(rsp, c);
    sl_api_errcode_t err = 0;
    sl_api_batch_t b = sl_api_mpls_global_stats_batch_ctor(0, &err);
    if (err || !b) {
        slMplsLogErr(err, err ? "SLMplsGetStats: batch_ctor" : "SLMplsGetStats: batch_ctor nil");
        call_dtor(sl_api_mpls_global_stats_batch_dtor, b);
        return setStatus(rsp, err ? err : kSlInternal);
    }
    if ((err = sl_api_mpls_get_global_stats(b, sl_mpls_stats_cb, call.chanID()))) {
        slMplsLogErr(err, "SLMplsGetStats: get stats");
        sl_api_mpls_global_stats_batch_dtor(b);
        return setStatus(rsp, err);
    }
    slBatchResult r;
    if (uint32_t c = call.wait(&r))
        return setStatus(rsp, c);
    uint32_t status = 0;
    if (r.batchErr) {
        slMplsLogErr(r.batchErr, "SLMplsGetStats: batchErr");
        status = r.batchErr;
    } else if (!r.batch) {
        slMplsLogErr(0, "SLMplsGetStats: nil stats");
        status = kSlInternal;
    } else {
        status = slMplsReadGlobalStats(r.batch, rsp);
    }
    call_dtor(sl_api_mpls_global_stats_batch_dtor, r.batch);
    return setStatus(rsp, status);
}

Status SLMplsOperServer::SLMplsLabelBlockOp(ServerContext *ctx, const slpb::SLMplsLabelBlockMsg *req,
                                            slpb::SLMplsLabelBlockMsgRsp *rsp)
{
    SlCall call(ctx, kSlMplsLog, kSlCodeTexts, "SLMplsLabelBlockOp", "rcvdMsg is Nil");
    if (uint32_t c = call.admit(req)) {
        rsp->mutable_statussummary()->set_status(static_cast<Errno>(c));
        return Status::OK;
    }
    if (req->oper() == slpb::SL_OBJOP_ADD || req->oper() == slpb::SL_OBJOP_DELETE) {
        *rsp = sLMplsLblBlkOp(ctx, req->oper() == slpb::SL_OBJOP_ADD ? 15 : 16, req);
        return Status::OK;
    }
    slMplsLogErr(kSlEinval, "rcvdMsg unknown or unsupported Oper %s",
                 slpb::SLObjectOp_Name(static_cast<slpb::SLObjectOp>(req->oper())).c_str());
    rsp->mutable_statussummary()->set_status(static_cast<Errno>(kSlEinval));
    return Status::OK;
}

namespace {

// The block the request names (all blocks without a key) into batch b, and
// the library's get answering on chanID: 0, or the status to answer. The
// batch stays the caller's.
uint32_t lblBlkAsk(const slpb::SLMplsLabelBlockGetMsg &req, sl_api_batch_t b, uint64_t chanID)
{
    sl_api_errcode_t err = 0;
    sl_api_label_blk_t o = sl_api_label_blk_ctor(&err);
    if (err || !o) {
        slMplsLogErr(err, err ? "SLMplsLabelBlockGet: blk_ctor" : "SLMplsLabelBlockGet: blk_ctor nil");
        if (o)
            sl_api_label_blk_dtor(o);
        return err ? err : kSlInternal;
    }
    if (req.has_key()) {
        if (uint32_t c = describeBlk(o, req.key(), "SLMplsLabelBlockGet:", true)) {
            sl_api_label_blk_dtor(o);
            return c;
        }
    }
    if ((err = sl_api_label_blk_batch_set_blk(b, o, 0))) {
        slMplsLogErr(err, "SLMplsLabelBlockGet: set_blk");
        sl_api_label_blk_dtor(o);
        return err;
    }
    if ((err = sl_api_label_blk_batch_blk_get(b, req.entriescount(), req.getnext() ? 1 : 0, sl_mpls_lblblk_cb,
                                              chanID))) {
        slMplsLogErr(err, "SLMplsLabelBlockGet: batch_blk_get");
        return err;
    }
    return 0;
}

// One block of the answer as an entry of rsp: 0, or the status that ends
// the reading.
uint32_t lblBlkEntry(sl_api_batch_t batch, uint32_t i, slpb::SLMplsLabelBlockGetMsgRsp *rsp)
{
    sl_api_errcode_t err = 0;
    sl_api_label_blk_t g = sl_api_label_blk_batch_get_blk(batch, i, &err);
    sl_api_errcode_t res = 0;
    uint32_t start = 0, size = 0, bctx = 0;
    // Each block's name is read into a cleared buffer, so a block without a
    // name never shows the one before it.
    char name[kClientNameBuf] = {};
    if (err) {
        slMplsLogErr(err, "SLMplsLabelBlockGet: batch_get_blk");
        return err;
    }
    if (!g) {
        slMplsLogErr(0, "SLMplsLabelBlockGet: cLblBlk nil");
        return kSlInternal;
    }
    if ((err = sl_api_label_blk_get_op_result(g, &res))) {
        slMplsLogErr(err, "SLMplsLabelBlockGet: get_op_result");
        return err;
    }
    if (res) {
        slMplsLogErr(res, "SLMplsLabelBlockGet: cOpRes");
        return res;
    }
    if ((err = sl_api_label_blk_get_block_size(g, &size))) {
        slMplsLogErr(err, "SLMplsLabelBlockGet: get_block_size");
        return err;
    }
    if ((err = sl_api_label_blk_get_start_label(g, &start))) {
        slMplsLogErr(err, "SLMplsLabelBlockGet: get_start_label");
        return err;
    }
    if ((err = sl_api_label_blk_get_block_ctx(g, &bctx))) {
        slMplsLogErr(err, "SLMplsLabelBlockGet: get_block_ctx");
        return err;
    }
    err = sl_api_label_blk_get_client_name(g, name, sizeof(name));
    if (err == kBlkNoClientName) {
        slMplsLogEvt("SLMplsLabelBlockGet: get_client_name: client name unknown");
        err = 0;
        name[0] = 0;
    }
    if (err) {
        slMplsLogErr(err, "SLMplsLabelBlockGet: get_client_name");
        return err;
    }
    auto *k = rsp->add_entries();
    k->set_startlabel(start);
    k->set_labelblocksize(size);
    k->set_blocktype(blkType(bctx));
    k->set_clientname(slGetCString(name, sizeof(name)));
    return 0;
}

// The library's answer into rsp (end-of-file flag and entries): 0, or the
// status to answer.
uint32_t lblBlkRead(const slBatchResult &r, slpb::SLMplsLabelBlockGetMsgRsp *rsp)
{
    sl_api_errcode_t err = 0;
    uint8_t eof = 0;
    uint32_t count = 0;
    if (r.batchErr) {
        slMplsLogErr(r.batchErr, "SLMplsLabelBlockGet: batchErr");
        return r.batchErr;
    }
    if (!r.batch) {
        slMplsLogErr(0, "SLMplsLabelBlockGet: cBatch nil");
        return kSlInternal;
    }
    if ((err = sl_api_label_blk_batch_get_eof(r.batch, &eof))) {
        slMplsLogErr(err, "SLMplsLabelBlockGet: eof error");
        return err;
    }
    rsp->set_eof(eof == 1);
    if ((err = sl_api_label_blk_batch_get_blk_count(r.batch, &count))) {
        slMplsLogErr(err, "SLMplsLabelBlockGet: get_blk_count");
        return err;
    }
    for (uint32_t i = 0; i < count; i++)
        if (uint32_t status = lblBlkEntry(r.batch, i, rsp))
            return status;
    return 0;
}

}  // namespace

Status SLMplsOperServer::SLMplsLabelBlockGet(ServerContext *ctx, const slpb::SLMplsLabelBlockGetMsg *req,
                                             slpb::SLMplsLabelBlockGetMsgRsp *rsp)
{
    SlCall call(ctx, kSlMplsLog, kSlCodeTexts, "SLMplsLabelBlockGet", "SLMplsLabelBlockGet: error nil rcvdMsg");
    if (uint32_t c = call.open(req))
        return setStatus(rsp, c);
    sl_api_errcode_t err = 0;
    sl_api_batch_t b = sl_api_label_blk_batch_ctor(1, &err);
    if (err || !b) {
        slMplsLogErr(err, err ? "SLMplsLabelBlockGet: batch_ctor" : "SLMplsLabelBlockGet: batch_ctor nil");
        call_dtor(sl_api_label_blk_batch_dtor, b);
        return setStatus(rsp, err ? err : kSlInternal);
    }
    if (uint32_t c = lblBlkAsk(*req, b, call.chanID())) {
        sl_api_label_blk_batch_dtor(b);
        return setStatus(rsp, c);
    }
    slBatchResult r;
    if (uint32_t c = call.wait(&r))
        return setStatus(rsp, c);
    uint32_t status = lblBlkRead(r, rsp);
    call_dtor(sl_api_label_blk_batch_dtor, r.batch);
    return setStatus(rsp, status);
}

}  // namespace tessal::sl
