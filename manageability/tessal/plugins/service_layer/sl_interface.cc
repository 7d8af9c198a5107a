// SLInterfaceOper: interface registration, limits, statistics, get, the
// notification stream and per-interface notification switches.
#include "sl_call.h"
#include "sl_services.h"
#include "sl_utils.h"

namespace tessal::sl {

extern "C" void sl_interface_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t corr);
extern "C" void sl_interface_disable_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t corr);
extern "C" void sl_interface_stats_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t corr);

namespace {

using NotifWriter = grpc::ServerWriter<slpb::SLInterfaceNotif>;

slStreamChan &intfStream()
{
    static slStreamChan s;
    return s;
}

template <class Rsp>
Status answer(Rsp *rsp, uint32_t code)
{
    rsp->mutable_errstatus()->set_status(static_cast<Errno>(code));
    return Status::OK;
}

// The lines of registrations, which wait in slInterfaceReg, and of the
// notification switches.
constexpr SlCallTexts kIntfRegTexts = {kSlTexts.refused, kSlTexts.trace, kSlOpTexts.noChan, nullptr, nullptr};
constexpr SlCallTexts kIntfNotifOpTexts = {kSlTexts.refused, "%s Received %s", kSlOpTexts.noChan, kSlTexts.timeout,
                                           "%s RCV result chanID %llu"};

std::string slRegOpName(int v)
{
    const std::string &n = slpb::SLRegOp_Name(static_cast<slpb::SLRegOp>(v));
    return n.empty() ? std::to_string(v) : n;
}

// Builds, hands over and (unless nowait) awaits one registration batch.
uint32_t slInterfaceReg(int op, SlChanParam &e, bool nowait, const slpb::SLInterfaceNotifMsg *msg,
                        grpc::ServerContext *ctx);

uint32_t slInterfaceGetInfo(sl_api_intf_t o, slpb::SLInterfaceInfoMsg *info)
{
    char name[128];
    uint32_t state = 0;
    uint64_t seq = 0;
    if (sl_api_errcode_t e = sl_api_intf_reg_get_interface_name(o, name, sizeof(name))) {
        slLogError("slInterfaceGetInfo: error intf name 0x%x", e);
        return e;
    }
    if (sl_api_errcode_t e = sl_api_intf_reg_get_state(o, &state)) {
        slLogError("slInterfaceGetInfo: error intf state 0x%x", e);
        return e;
    }
    if (sl_api_errcode_t e = sl_api_intf_reg_get_sequence_num(o, &seq)) {
        slLogError("slInterfaceGetInfo: error get_sequence_num 0x%x", e);
        return e;
    }
    info->mutable_slifinfo()->set_name(slGetCString(name, sizeof(name)));
    if (state == 1)
        info->set_ifstate(slpb::SL_IF_STATE_DOWN);
    else if (state == 2)
        info->set_ifstate(slpb::SL_IF_STATE_UP);
    else {
        slLogError("slInterfaceGetInfo: intf state unknown %u", state);
        info->set_ifstate(slpb::SL_IF_STATE_UNKNOWN);
    }
    info->set_seqnum(seq);
    return 0;
}

bool slIntfSendStreamErr(uint32_t code, NotifWriter *w)
{
    slpb::SLInterfaceNotif ev;
    ev.set_eventtype(slpb::SL_INTERFACE_EVENT_TYPE_ERROR);
    ev.mutable_errstatus()->set_status(static_cast<Errno>(code));
    if (!w->Write(ev)) {
        slLogError("slIntfSendStreamErr: could not send error %s", "write failed");
        return false;
    }
    return true;
}

uint32_t slIntfhandleEvent(NotifWriter *w, const slBatchResult &r, bool *answered)
{
    uint32_t code = 0;
    bool send_failed = false;
    if (r.batchErr) {
        slLogError("slIntfhandleEvent: batch error 0x%x", r.batchErr);
        code = r.batchErr;
    } else if (!r.batch) {
        code = kSlInternal;
    } else {
        uint32_t kind = 0;
        if (sl_api_errcode_t e = sl_api_batch_get_cb_type(r.batch, &kind)) {
            slLogError("slIntfhandleEvent: error get_cb_type 0x%x", e);
            code = e;
        } else if (kind == 1) {
            *answered = true;
        } else if (kind == 2) {
            uint32_t n = 0;
            if (sl_api_errcode_t e = sl_api_intf_reg_batch_get_intf_count(r.batch, &n)) {
                slLogError("slIntfhandleEvent: error intf count 0x%x", e);
                code = e;
            }
            for (uint32_t i = 0; !code && i < n; i++) {
                sl_api_errcode_t e = 0;
                sl_api_intf_t o = sl_api_intf_reg_batch_get_intf(r.batch, i, &e);
                sl_api_errcode_t res = 0;
                slpb::SLInterfaceNotif ev;
                if (e) {
                    slLogError("slIntfhandleEvent: error intf Idx %u 0x%x", i, e);
                    code = e;
                } else if (!o) {
                    code = kSlInternal;
                    slLogError("slIntfhandleEvent: error nil intf Idx %u 0x%x", i, code);
                } else if ((e = sl_api_intf_reg_get_op_result(o, &res))) {
                    slLogError("slIntfhandleEvent: error slErr Idx %u 0x%x", i, e);
                    code = e;
                } else if (res) {
                    code = res;
                    slLogError("slIntfhandleEvent: error opResult Idx %u 0x%x", i, res);
                } else if ((e = slInterfaceGetInfo(o, ev.mutable_info()))) {
                    slLogError("slIntfhandleEvent: error GetInfo Idx %u 0x%x", i, e);
                    code = e;
                } else {
                    ev.set_eventtype(slpb::SL_INTERFACE_EVENT_TYPE_INTERFACE_INFO);
                    if (!w->Write(ev)) {
                        slLogError("slIntfhandleEvent: could not send intf event %s", "write failed");
                        send_failed = true;
                        break;
                    }
                }
            }
        } else {
            code = kSlInternal;
            slLogError("slIntfhandleEvent: error cCbType 0x%x", kind);
        }
    }
    if (r.batch)
        sl_api_intf_reg_batch_dtor(r.batch);
    if (send_failed)
        return kSlNotAvailable;
    if (code)
        slIntfSendStreamErr(code, w);
    return code;
}

void slIntfNotifStreamCleanup(slStreamChan &s, SlChanParam &e)
{
    slLogInfo("slIntfNotifStreamCleanup: Cleanup Notif routine - chanID %llu, streamInfo.currentChanID %llu",
              static_cast<unsigned long long>(e.chanID), static_cast<unsigned long long>(s.currentChanID.load()));
    bool drain = false;
    {
        std::lock_guard<std::mutex> g(s.chanLock);
        if (s.currentChanID.load() == e.chanID) {
            s.currentChanID.store(0);
            if (uint32_t c = slInterfaceReg(5, e, true, nullptr, nullptr))
                slLogError("slIntfNotifStreamCleanup: Error SL Unsubscribe 0x%x", c);
            else
                drain = true;
            slLogInfo("slIntfNotifStreamCleanup: Send UNSUBSCRIBE request");
        }
    }
    // Drained without the stream lock: a new subscriber need not wait.
    if (drain)
        slChannelDrain(e, sl_api_intf_reg_batch_dtor);
    slChanTable().deleteChan(e.chanID);
}

uint32_t slIntfNotifHandleCb(const slpb::SLInterfaceNotifMsg &req, uint32_t err, sl_api_batch_t b,
                             slpb::SLInterfaceNotifMsgRsp *rsp)
{
    uint32_t code = err;
    if (err != kSlSomeErr) {
        if (err)
            slLogError("slIntfNotifHandleCb: got SL error 0x%x", err);
    } else if (!b) {
        code = kSlInternal;
        slLogError("slIntfNotifHandleCb: error null batch 0x%x", code);
    } else {
        uint32_t n = 0;
        if (sl_api_errcode_t e = sl_api_intf_reg_batch_get_intf_count(b, &n)) {
            slLogError("slIntfNotifHandleCb: intf count 0x%x", e);
            code = e;
        } else if (n != static_cast<uint32_t>(req.entries_size())) {
            code = kSlInternal;
            slLogError("slIntfNotifHandleCb: intf count %u Entries %d", n, req.entries_size());
        }
        for (uint32_t i = 0; code == kSlSomeErr && i < n; i++) {
            sl_api_errcode_t e = 0, res = 0;
            char name[128];
            sl_api_intf_t o = sl_api_intf_reg_batch_get_intf(b, i, &e);
            if (e && !o) {
                // A slot the library could not hold an object for carries its
                // code: that interface's result, the others' still read.
                slLogError("slIntfNotifHandleCb: error intf Idx %u 0x%x", i, e);
                res = e;
                name[0] = 0;
                if (req.entries(static_cast<int>(i)).Interface_case() == slpb::SLInterface::kName)
                    snprintf(name, sizeof(name), "%s", req.entries(static_cast<int>(i)).name().c_str());
            } else if (!o) {
                code = kSlInternal;
                slLogError("slIntfNotifHandleCb: error nil intf Idx %u 0x%x", i, code);
                break;
            } else if ((e = sl_api_intf_reg_get_op_result(o, &res))) {
                slLogError("slIntfNotifHandleCb: error slErr Idx %u 0x%x", i, e);
                code = e;
                break;
            } else if ((e = sl_api_intf_reg_get_interface_name(o, name, sizeof(name)))) {
                slLogError("slIntfNotifHandleCb: error intf name Idx %u 0x%x", i, e);
                code = e;
                break;
            }
            auto *r = rsp->add_results();
            r->mutable_errstatus()->set_status(static_cast<Errno>(res));
            r->mutable_key()->set_name(slGetCString(name, sizeof(name)));
        }
    }
    if (b)
        sl_api_intf_reg_batch_dtor(b);
    rsp->mutable_statussummary()->set_status(static_cast<Errno>(code));
    return code;
}

uint32_t slInterfaceReg(int op, SlChanParam &e, bool nowait, const slpb::SLInterfaceNotifMsg *msg,
                        grpc::ServerContext *ctx)
{
    if ((op == 6 || op == 7) && !msg) {
        slLogError("slInterfaceReg: op:%d nil notifMsg", op);
        return kSlEinval;
    }
    uint32_t count = msg ? static_cast<uint32_t>(msg->entries_size()) : 0;
    sl_api_errcode_t err = 0;
    sl_api_batch_t b = sl_api_intf_reg_batch_ctor(count, &err);
    if (err) {
        slLogError("slInterfaceReg: op:%d batch error 0x%x", op, err);
        return err;
    }
    if (!b) {
        slLogError("slInterfaceReg: op:%d nil batch 0x%x", op, err);
        return kSlEnomem;
    }
    for (uint32_t i = 0; i < count; i++) {
        const slpb::SLInterface &in = msg->entries(static_cast<int>(i));
        sl_api_errcode_t c = 0;
        sl_api_intf_t o = sl_api_intf_reg_ctor(&c);
        if (c || !o) {
            if (c)
                slLogError("slInterfaceReg: op:%d error cIntf ctor 0x%x", op, c);
            else
                slLogError("slInterfaceReg: op:%d error cIntf nil 0x%x", op, c);
            if (o)
                sl_api_intf_reg_dtor(o);
            // A slot without object never reads as success.
            sl_api_intf_reg_batch_set_intf(b, nullptr, c ? c : kSlEnomem);
            continue;
        }
        bool named = in.Interface_case() == slpb::SLInterface::kName && !in.name().empty();
        std::string name = named ? in.name() : std::string();
        if ((c = sl_api_intf_reg_set_interface_name(o, named ? name.c_str() : nullptr)))
            slLogError("slInterfaceReg: op:%d error set intf name 0x%x", op, c);
        if (sl_api_errcode_t a = sl_api_intf_reg_batch_set_intf(b, o, c)) {
            slLogError("slInterfaceReg: op:%d error set intf 0x%x", op, a);
            sl_api_intf_reg_dtor(o);
            sl_api_intf_reg_batch_set_intf(b, nullptr, a);
        }
    }
    sl_api_batch_cb_t cb = op == 5 ? sl_interface_disable_cb : sl_interface_cb;
    if ((err = sl_api_intf_reg_batch_process(b, static_cast<uint32_t>(op), cb, e.chanID))) {
        sl_api_intf_reg_batch_dtor(b);
        slLogError("slInterfaceReg: op:%d batch process error 0x%x", op, err);
        return err;
    }
    slLogInfo("slInterfaceReg op:%d called sl_api, chanID %llu", op, static_cast<unsigned long long>(e.chanID));
    if (nowait)
        return 0;
    slBatchResult r;
    ChanStatus st = slWait(*e.rspChan, &r, ctx);
    if (st == ChanStatus::Ok) {
        slLogInfo("slInterfaceReg op:%d RCV result chanID %llu", op, static_cast<unsigned long long>(e.chanID));
        if (r.batch)
            sl_api_intf_reg_batch_dtor(r.batch);
        return r.batchErr;
    }
    slLogError("slInterfaceReg op:%d timeout chanID %llu", op, static_cast<unsigned long long>(e.chanID));
    sl_api_handle_timeout();
    return kSlTimeout;
}

}  // namespace

namespace {

// Hands a library answer to the call waiting on corr, or frees its batch
// with dtor when no call waits; name is the sender in the line. close_after
// closes the queue behind it.
int intfDeliver(sl_api_batch_t b, uint32_t err, uint64_t corr, void (*dtor)(sl_api_batch_t), const char *name,
                bool close_after = false)
{
    if (!slChanTable().deliver(corr, slBatchResult{b, err, corr}, close_after)) {
        slLogError("No channel: chanID=%llu", static_cast<unsigned long long>(corr));
        if (b)
            dtor(b);
        return -1;
    }
    slLogInfo("%s: send sl_api batch result via chanID %llu", name, static_cast<unsigned long long>(corr));
    return 0;
}

}  // namespace

int slInterfaceRsp(sl_api_batch_t b, uint32_t err, uint64_t corr)
{
    return intfDeliver(b, err, corr, sl_api_intf_reg_batch_dtor, "slInterfaceRsp");
}

int slInterfaceStatsRsp(sl_api_batch_t b, uint32_t err, uint64_t corr)
{
    return intfDeliver(b, err, corr, sl_api_intf_reg_global_stats_batch_dtor, "slInterfaceStatsRsp");
}

int slInterfaceDisableRsp(sl_api_batch_t b, uint32_t err, uint64_t corr)
{
    // The unsubscription's answer is the last record: the queue closes
    // behind it, and any later record for the id is refused and freed.
    return intfDeliver(b, err, corr, sl_api_intf_reg_batch_dtor, "slInterfaceRsp", true);
}

extern "C" void sl_interface_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t corr)
{
    slInterfaceRsp(b, err, corr);
}

extern "C" void sl_interface_disable_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t corr)
{
    slInterfaceDisableRsp(b, err, corr);
}

extern "C" void sl_interface_stats_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t corr)
{
    slInterfaceStatsRsp(b, err, corr);
}

Status SLInterfaceServer::SLInterfaceGlobalsRegOp(ServerContext *ctx, const slpb::SLInterfaceGlobalsRegMsg *req,
                                                  slpb::SLInterfaceGlobalsRegMsgRsp *rsp)
{
    SlCall call(ctx, kSlLog, kIntfRegTexts, "SLInterfaceGlobalsRegOp");
    if (uint32_t c = call.admit(req))
        return answer(rsp, c);
    int op = req->oper();
    if (op < 1 || op > 3) {
        slLogError("SLInterfaceGlobalsRegOp: unsupported op %s", slRegOpName(op).c_str());
        return answer(rsp, kSlEinval);
    }
    if (uint32_t c = call.openChan())
        return answer(rsp, c);
    uint32_t c = slInterfaceReg(op, call.chan(), false, nullptr, ctx);
    if (c)
        slLogError("SLInterfaceGlobalsRegOp: Error SL register 0x%x", c);
    return answer(rsp, c);
}

Status SLInterfaceServer::SLInterfaceGlobalsGet(ServerContext *ctx, const slpb::SLInterfaceGlobalsGetMsg *req,
                                                slpb::SLInterfaceGlobalsGetMsgRsp *rsp)
{
    if (uint32_t c = SlCall(ctx, kSlLog, kSlTexts, "SLInterfaceGlobalsGet").admit(req))
        return answer(rsp, c);
    uint32_t v = 0;
    sl_api_errcode_t e = sl_api_max_intfs_reg_per_batch(&v);
    if (e)
        slLogError("SLInterfaceGlobalsGet failed to get max intf 0x%x", e);
    else
        rsp->set_maxinterfacesperbatch(v);
    return answer(rsp, e);
}

Status SLInterfaceServer::SLInterfaceGlobalsGetStats(ServerContext *ctx, const slpb::SLInterfaceGlobalsGetMsg *req,
                                                     slpb::SLInterfaceGlobalsGetStatsMsgRsp *rsp)
{
    SlCall call(ctx, kSlLog, kSlTexts, "IntfGetStats");
    if (uint32_t c = call.open(req))
        return answer(rsp, c);
    sl_api_errcode_t err = 0;
    sl_api_batch_t b = sl_api_intf_reg_global_stats_batch_ctor(0, &err);
    if (err) {
        slLogError("IntfGetStats: batch_ctor err 0x%x", err);
        if (b)
            sl_api_intf_reg_global_stats_batch_dtor(b);
        return answer(rsp, err);
    }
    if (!b) {
        slLogError("IntfGetStats: batch_ctor nil 0x%x", err);
        return answer(rsp, kSlInternal);
    }
    if ((err = sl_api_intf_reg_get_global_stats(b, sl_interface_stats_cb, call.chanID()))) {
        sl_api_intf_reg_global_stats_batch_dtor(b);
        slLogError("IntfGetStats: get stats err 0x%x", err);
        return answer(rsp, err);
    }
    slBatchResult r;
    if (uint32_t c = call.wait(&r))
        return answer(rsp, c);
    b = r.batch;
    uint32_t code = r.batchErr;
    if (code) {
        slLogError("IntfGetStats: batchErr err 0x%x", code);
    } else if (!b) {
        code = kSlInternal;  // an answer without its batch is no success
    } else {
        uint32_t n = 0;
        sl_api_errcode_t e2 = 0;
        if ((e2 = sl_api_intf_reg_global_stats_batch_get_stats_count(b, &n))) {
            slLogError("IntfGetStats: get stats count err 0x%x", e2);
            code = e2;
        } else if (n != 1) {
            slLogError("IntfGetStats: bad stats count %u", n);
            code = kSlInternal;
        } else {
            sl_api_stats_t st = sl_api_intf_reg_global_stats_batch_get_stats(b, 0, &e2);
            uint64_t seq = 0;
            uint32_t cnt = 0;
            if (e2) {
                slLogError("IntfGetStats: get stats err 0x%x", e2);
                code = e2;
            } else if (!st) {
                slLogError("IntfGetStats: nil stats err 0x%x", e2);
                code = kSlInternal;
            } else if ((e2 = sl_api_intf_reg_global_stats_get_sequence_num(st, &seq))) {
                slLogError("IntfGetStats: get seq num err 0x%x", e2);
                code = e2;
            } else if ((e2 = sl_api_intf_reg_global_stats_get_intf_reg_count(st, &cnt))) {
                slLogError("IntfGetStats: get interface count err 0x%x", e2);
                code = e2;
            } else {
                rsp->set_seqnum(seq);
                rsp->set_interfacenotifcount(cnt);
            }
        }
    }
    if (b)
        sl_api_intf_reg_global_stats_batch_dtor(b);
    return answer(rsp, code);
}

namespace {

// The interface the request names (all without a key) into batch b, and
// the library's get answering on chanID: 0, or the status to answer. b is
// the library's once sent, freed here otherwise.
uint32_t intfGetAsk(const slpb::SLInterfaceGetMsg &req, sl_api_batch_t b, uint64_t chanID)
{
    sl_api_errcode_t err = 0;
    sl_api_intf_t key = sl_api_intf_reg_ctor(&err);
    if (err || !key) {
        slLogError(err ? "SLInterfaceGet: cIntf err 0x%x" : "SLInterfaceGet: cIntf nil err 0x%x", err);
        if (key)
            sl_api_intf_reg_dtor(key);
        sl_api_intf_reg_batch_dtor(b);
        return err ? err : kSlInternal;
    }
    if (req.has_key()) {
        bool named = req.key().Interface_case() == slpb::SLInterface::kName && !req.key().name().empty();
        if ((err = sl_api_intf_reg_set_interface_name(key, named ? req.key().name().c_str() : nullptr))) {
            sl_api_intf_reg_dtor(key);
            sl_api_intf_reg_batch_dtor(b);
            slLogError("SLInterfaceGet: error set intf name 0x%x", err);
            return err;
        }
    }
    if ((err = sl_api_intf_reg_batch_set_intf(b, key, 0))) {
        sl_api_intf_reg_dtor(key);
        sl_api_intf_reg_batch_dtor(b);
        slLogError("SLInterfaceGet: set_intf err 0x%x", err);
        return err;
    }
    if ((err = sl_api_intf_reg_batch_get(b, req.entriescount(), req.getnext() ? 1 : 0, sl_interface_cb, chanID))) {
        sl_api_intf_reg_batch_dtor(b);
        slLogError("SLInterfaceGet: batch_get err 0x%x", err);
        return err;
    }
    return 0;
}

// The interfaces of the library's answer b as entries of rsp, after its
// own code: the status to answer.
uint32_t intfGetRead(sl_api_batch_t b, uint32_t code, slpb::SLInterfaceGetMsgRsp *rsp)
{
    sl_api_errcode_t err = 0;
    uint8_t eof = 0;
    uint32_t n = 0;
    if ((err = sl_api_intf_reg_batch_get_eof(b, &eof)))
        slLogError("SLInterfaceGet: eof error 0x%x", err);
    else if (eof == 1)
        rsp->set_eof(true);
    if (!code && (err = sl_api_intf_reg_batch_get_intf_count(b, &n))) {
        slLogError("SLInterfaceGet: get_intf_count err 0x%x", err);
        code = err;
    }
    for (uint32_t i = 0; !code && i < n; i++) {
        sl_api_intf_t o = sl_api_intf_reg_batch_get_intf(b, i, &err);
        sl_api_errcode_t res = 0;
        slpb::SLInterfaceInfoMsg info;
        if (err) {
            slLogError("SLInterfaceGet: get cIntf err 0x%x", err);
            code = err;
        } else if (!o) {
            slLogError("SLInterfaceGet: get cIntf nil err 0x%x", err);
            code = kSlInternal;
        } else if ((err = sl_api_intf_reg_get_op_result(o, &res))) {
            slLogError("SLInterfaceGet: get_op_result err 0x%x", err);
            code = err;
        } else if (res) {
            slLogError("SLInterfaceGet: cOpRes err 0x%x", res);
            code = res;
        } else if ((err = slInterfaceGetInfo(o, &info))) {
            slLogError("SLInterfaceGet: slInterfaceGetInfo err 0x%x", err);
            code = err;
        } else {
            *rsp->add_entries() = info;
        }
    }
    return code;
}

}  // namespace

Status SLInterfaceServer::SLInterfaceGet(ServerContext *ctx, const slpb::SLInterfaceGetMsg *req,
                                         slpb::SLInterfaceGetMsgRsp *rsp)
{
    SlCall call(ctx, kSlLog, kSlTexts, "SLInterfaceGet");
    if (uint32_t c = call.open(req))
        return answer(rsp, c);
    sl_api_errcode_t err = 0;
    sl_api_batch_t b = sl_api_intf_reg_batch_ctor(1, &err);
    if (err) {
        slLogError("SLInterfaceGet: batch_ctor err 0x%x", err);
        return answer(rsp, err);
    }
    if (!b) {
        slLogError("SLInterfaceGet: batch_ctor nil err 0x%x", err);
        return answer(rsp, kSlInternal);
    }
    if (uint32_t c = intfGetAsk(*req, b, call.chanID()))
        return answer(rsp, c);
    slBatchResult r;
    if (uint32_t c = call.wait(&r))
        return answer(rsp, c);
    uint32_t code = r.batchErr;
    if (code)
        slLogError("SLInterfaceGet: batchErr err 0x%x", code);
    if (!r.batch) {
        // An answer without its batch is no (empty) success.
        slLogError("SLInterfaceGet: cBatch nil err 0x%x", code);
        return answer(rsp, code ? code : kSlInternal);
    }
    code = intfGetRead(r.batch, code, rsp);
    sl_api_intf_reg_batch_dtor(r.batch);
    return answer(rsp, code);
}

Status SLInterfaceServer::SLInterfaceGetNotifStream(ServerContext *ctx, const slpb::SLInterfaceGetNotifMsg *req,
                                                    NotifWriter *w)
{
    static constexpr SlCallTexts kTexts = {kSlTexts.refused, "%s: Subscribe request %s", nullptr, nullptr, nullptr};
    if (uint32_t c = SlCall(ctx, kSlLog, kTexts, "SLInterfaceGetNotifStream").admit(req)) {
        slIntfSendStreamErr(c, w);
        return Status::OK;
    }
    SlChanParam e;
    if (!slNewChan(1000, &e)) {
        slLogError("Could not insert chanItem for Intf Notif");
        slIntfSendStreamErr(kSlInternal, w);
        return Status::OK;
    }
    slStreamChan &s = intfStream();
    struct Cleanup {
        slStreamChan &s;
        SlChanParam &e;
        ~Cleanup() { slIntfNotifStreamCleanup(s, e); }
    } cleanup{s, e};
    uint64_t old;
    uint32_t c;
    {
        std::lock_guard<std::mutex> g(s.chanLock);
        old = s.currentChanID.exchange(e.chanID);
        slLogInfo("SLInterfaceGetNotifStream: Sending SUBSCRIBE request");
        c = slInterfaceReg(4, e, true, nullptr, ctx);
    }
    if (old)
        slInterfaceRsp(nullptr, kSlNotifTerm, old);
    if (c) {
        slLogError("Could not subscribe for Intf events 0x%x", c);
        // The library holds no subscription for this stream: nothing to end.
        std::lock_guard<std::mutex> g(s.chanLock);
        if (s.currentChanID.load() == e.chanID)
            s.currentChanID.store(0);
        slIntfSendStreamErr(c, w);
        return Status::OK;
    }
    bool answered = false;
    for (;;) {
        slBatchResult r;
        ChanStatus st = slWait(*e.rspChan, &r, ctx);
        if (st == ChanStatus::Cancelled)
            return Status::OK;
        if (st == ChanStatus::Closed) {
            slIntfSendStreamErr(e.overrun->load() ? kSlInternal : kSlNotifTerm, w);
            return Status::OK;
        }
        if (st == ChanStatus::Timeout) {
            if (answered)
                continue;
            slLogError("SLInterfaceGetNotifStream timeout chanID %llu", static_cast<unsigned long long>(e.chanID));
            sl_api_handle_timeout();
            return Status::OK;
        }
        slLogInfo("SLInterfaceGetNotifStream: RCV result chanID %llu", static_cast<unsigned long long>(e.chanID));
        if (r.batchErr == kSlNotifTerm) {
            if (r.batch)
                sl_api_intf_reg_batch_dtor(r.batch);
            slIntfSendStreamErr(kSlNotifTerm, w);
            return Status::OK;
        }
        if (slIntfhandleEvent(w, r, &answered)) {
            slLogError("SL Intf event error");
            return Status::OK;
        }
    }
}

Status SLInterfaceServer::SLInterfaceNotifOp(ServerContext *ctx, const slpb::SLInterfaceNotifMsg *req,
                                             slpb::SLInterfaceNotifMsgRsp *rsp)
{
    auto summary = [rsp](uint32_t c) {
        rsp->mutable_statussummary()->set_status(static_cast<Errno>(c));
        return Status::OK;
    };
    SlCall call(ctx, kSlLog, kIntfNotifOpTexts, "SLInterfaceNotifOp");
    if (uint32_t c = call.admit(req))
        return summary(c);
    int op;
    if (req->oper() == slpb::SL_NOTIFOP_ENABLE)
        op = 6;
    else if (req->oper() == slpb::SL_NOTIFOP_DISABLE)
        op = 7;
    else {
        const std::string &n = slpb::SLNotifOp_Name(req->oper());
        slLogError("SLInterfaceNotifOp: unsupported op %s", n.empty() ? std::to_string(req->oper()).c_str() : n.c_str());
        return summary(kSlEinval);
    }
    if (uint32_t c = call.openChan())
        return summary(c);
    if (uint32_t c = slInterfaceReg(op, call.chan(), true, req, ctx)) {
        slLogError("SLInterfaceNotifOp: Error SL register 0x%x", c);
        return summary(c);
    }
    // The wait's lines name the switch: "SLInterfaceNotifOp enable ...".
    slBatchResult r;
    if (uint32_t c = slCallWait(ctx, call.chan(), kSlLog, kIntfNotifOpTexts,
                                op == 6 ? "SLInterfaceNotifOp enable" : "SLInterfaceNotifOp disable", &r))
        return summary(c);
    slIntfNotifHandleCb(*req, r.batchErr, r.batch, rsp);
    return Status::OK;
}

}  // namespace tessal::sl
