// Incoming-label entries: operations (unary and stream) with the copy of
// keys and paths into library objects, and reads (unary and stream) with
// the copy back.
#include <cstring>

#include "sl_mpls.h"
#include "stream_read.h"

namespace tessal::sl {

namespace {

constexpr uint32_t kEnotsup = 9;
constexpr uint32_t kPathRemoteAddrInvalidSz = 20491;
constexpr uint32_t kIlmInvalidNumNhlfe = 36867;
constexpr uint32_t kIlmInvalidLabel = 36868;
constexpr uint32_t kIlmInvalidElspExp = 36877;
constexpr uint32_t kIlmInvalidPrefixSz = 36887;
constexpr uint32_t kNhInvalidAddrSz = 40962;
constexpr uint32_t kNhlfeInvalidLabelCount = 40967;
constexpr uint32_t kNhlfeInvalidRemoteAddrCount = 40971;
constexpr uint32_t kNhlfeInvalidElspExp = 40988;
constexpr uint32_t kNhlfeInvalidPathPriority = 40989;
constexpr uint32_t kNhlfeInvalidSetid = 40991;
// Not-set answers of reads.
constexpr uint32_t kIlmNoDefaultElsp = 1048586, kIlmNoExp = 1048587;
constexpr uint32_t kNhlfeNoIntf = 1048584, kNhlfeNoVrf = 1048581;
constexpr uint32_t kNhlfeNoDefaultElsp = 1048644, kNhlfeNoExp = 1048645;
constexpr uint32_t kNameBuf = 128;
const char kPathErr[] = "sLMplsProcessPath Error:";

std::string objOpName(int v)
{
    const std::string &n = slpb::SLObjectOp_Name(static_cast<slpb::SLObjectOp>(v));
    return n.empty() ? std::to_string(v) : n;
}

uint32_t labelAction(int a)
{
    return a >= 1 && a <= 6 ? static_cast<uint32_t>(a) : 0;
}

// IPv6 values go to the library in 16-byte buffers: a shorter key is
// padded with zeros, a longer one is refused (it would overrun them).
bool v6Key(const std::string &in, uint8_t out[16])
{
    if (in.size() > 16)
        return false;
    memset(out, 0, 16);
    memcpy(out, in.data(), in.size());
    return true;
}

// The key's class of service: 0, or the code the entry goes with.
uint32_t setKeyCos(sl_api_ilm_t ilm, const slpb::SLMplsCos &c, bool forLabel, uint32_t label)
{
    switch (c.value_case()) {
    case slpb::SLMplsCos::kExp:
        if (c.exp() > 0xff) {
            slMplsLogErr(kIlmInvalidElspExp, "Failed to set E-LSP EXP%s: %u over 8 bits", forLabel ? " for label" : "", c.exp());
            return kIlmInvalidElspExp;
        }
        if (sl_api_errcode_t e = sl_api_ilm_set_elsp_exp(ilm, static_cast<uint8_t>(c.exp()))) {
            slMplsLogErr(e, forLabel ? "Failed to set E-LSP EXP for label %u" : "Failed to set E-LSP EXP %u", label);
            return e;
        }
        return 0;
    case slpb::SLMplsCos::kDefaultElspPath:
        if (sl_api_errcode_t e = sl_api_ilm_set_default_elsp_path(ilm)) {
            slMplsLogErr(e, forLabel ? "Failed to set default elsp path for label %u" : "Failed to set default elsp path %u", label);
            return e;
        }
        return 0;
    case slpb::SLMplsCos::kForwardingClass:
        slMplsLogErr(kEnotsup, forLabel ? "Failed to set E-LSP Forwarding Class for label %u" : "Failed to set E-LSP Forwarding Class %u", label);
        return kEnotsup;
    default:
        slMplsLogErr(kEnotsup, forLabel ? "Unexpected type for MPLS CoS value type %s, label %u" : "Unexpected type for MPLS CoS value type %s %u", "<nil>", label);
        return kEnotsup;
    }
}

// Fills rsp from an operation answer and frees the batch.
void slGetIlmResult(sl_api_batch_t b, uint32_t err, const std::vector<const slpb::SLMplsIlmKey *> &keys,
                    slpb::SLMplsIlmMsgRsp *rsp)
{
    static const SlMplsBatchKind<sl_api_ilm_t> kIlm = {
        sl_api_ilm_batch_get_ilm_count, sl_api_ilm_batch_get_ilm, sl_api_ilm_get_op_result, sl_api_ilm_batch_dtor,
        "failed to get ilm count", "ilm count does not match", "unexpected null ilm at ilmIdx %u",
        "cannot get op result from ilmIdx %u", "Get ilm result: ilmIdx %u"};
    slMplsBatchResult(kIlm, b, err, keys, rsp);
}

template <class Rsp>
uint32_t statusOf(const Rsp &r);
template <>
uint32_t statusOf(const slpb::SLMplsIlmMsgRsp &r)
{
    return r.statussummary().status();
}
template <>
uint32_t statusOf(const slpb::SLMplsIlmGetMsgRsp &r)
{
    return r.errstatus().status();
}

void setCode(slpb::SLMplsIlmMsgRsp *r, uint32_t c)
{
    r->mutable_statussummary()->set_status(static_cast<Errno>(c));
}
void setCode(slpb::SLMplsIlmGetMsgRsp *r, uint32_t c)
{
    r->mutable_errstatus()->set_status(static_cast<Errno>(c));
}
int countOf(const slpb::SLMplsIlmMsgRsp &r)
{
    return r.results_size();
}
int countOf(const slpb::SLMplsIlmGetMsgRsp &r)
{
    return r.entries_size();
}

// The trace texts of one ILM stream, each a whole format after its name.
struct IlmStreamTexts {
    const char *name, *exiting, *recvErr, *sendErr, *sendEvt, *sendFail;
};
const IlmStreamTexts kIlmOpStreamTexts = {
    "SLMplsIlmOpStream",
    "SLMplsIlmOpStream: Exiting %s - chanId %llu",
    "SLMplsIlmOpStream: Recv error %s chanId %llu",
    "SLMplsIlmOpStream: Send error %s - Exiting",
    "slMplsIlmOpStreamSendMsg: Corr %llu Status %s len %d",
    "slMplsIlmOpStreamSendMsg: could not send error %s",
};
const IlmStreamTexts kIlmGetStreamTexts = {
    "SLMplsIlmGetStream",
    "SLMplsIlmGetStream: Exiting %s - chanId %llu",
    "SLMplsIlmGetStream: Recv error %s chanId %llu",
    "SLMplsIlmGetStream: Send error %s - Exiting",
    "SLMplsIlmGetStreamSendMsg: Corr %llu Status %s len %d",
    "SLMplsIlmGetStreamSendMsg: could not send msg %s",
};

// Both ILM streams: one chanID and queue for the stream, one reply per
// message, in order.
template <class Req, class Rsp, class Wrap>
Status ilmStream(ServerContext *ctx, grpc::ServerReaderWriter<Rsp, Req> *s, const IlmStreamTexts &t, Wrap wrap)
{
    auto send = [&](const Rsp &rsp) {
        slMplsLogEvt(t.sendEvt, slU64(rsp.correlator()), slErrName(statusOf(rsp)).c_str(), countOf(rsp));
        if (!s->Write(rsp)) {
            slMplsLogErr(kSlEinval, t.sendFail, "write failed");
            return false;
        }
        return true;
    };
    SlCall call(ctx, kSlMplsLog, kSlCodeStreamTexts, t.name);
    if (uint32_t c = call.admit(); c || (c = call.openChan())) {
        Rsp rsp;
        setCode(&rsp, c);
        send(rsp);
        return Status::OK;
    }
    SlChanParam &e = call.chan();
    Req req;
    Status end;
    while (tessal::wire::streamRead(s, &req, &end)) {
        Rsp rsp = wrap(req, e, ctx);
        if (statusOf(rsp) == kSlTimeout) {
            if (ctx->IsCancelled())
                return Status::CANCELLED;
            if (!call.renewChan()) {
                call.err(kSlInternal, kSlCodeStreamTexts.noChan, t.name);
                send(rsp);
                return Status::OK;
            }
        }
        if (!send(rsp)) {
            slMplsLogErr(kSlEinval, t.sendErr, "write failed");
            return Status(grpc::StatusCode::UNAVAILABLE, "send failed");
        }
    }
    // A read ends at a message that does not decode, at the client's end
    // of stream or when the call is gone.
    if (!end.ok()) {
        slMplsLogErr(kSlEinval, t.recvErr, end.error_message().c_str(), slU64(e.chanID));
        return end;
    }
    if (ctx->IsCancelled()) {
        slMplsLogErr(kSlEinval, t.recvErr, "context canceled", slU64(e.chanID));
        return Status::CANCELLED;
    }
    slMplsLogEvt(t.exiting, "EOF", slU64(e.chanID));
    return Status::OK;
}

}  // namespace

namespace {

// The path's next hop, interface, load metric and VRF.
uint32_t slPathSetHop(const slpb::SLMplsPath *path, sl_api_nhlfe_t n)
{
    const char *s = kPathErr;
    sl_api_errcode_t e;
    if (path->has_nexthopaddress()) {
        const slpb::SLIpAddress &a = path->nexthopaddress();
        if (a.Address_case() == slpb::SLIpAddress::kV6Address) {
            if (a.v6address().size() != 16) {
                slMplsLogErr(kNhInvalidAddrSz, "%s invalid v6 next-hop, size=%zu", s, a.v6address().size());
                return kNhInvalidAddrSz;
            }
            uint8_t buf[16];
            memcpy(buf, a.v6address().data(), 16);
            if ((e = sl_api_nhlfe_set_ipv6_next_hop(n, buf, 16))) {
                slMplsLogErr(e, "%s failed to set path ipv6 next-hop 0x%08x", s, buf[0] << 24 | buf[1] << 16);
                return e;
            }
        } else if ((e = sl_api_nhlfe_set_ipv4_next_hop(n, a.v4address()))) {
            slMplsLogErr(e, "%s failed to set path ipv4 next-hop 0x%08x", s, a.v4address());
            return e;
        }
    }
    if (path->has_nexthopinterface() && path->nexthopinterface().Interface_case() == slpb::SLInterface::kName &&
        !path->nexthopinterface().name().empty()) {
        std::string name = path->nexthopinterface().name();
        if ((e = sl_api_nhlfe_set_interface_name(n, name.c_str()))) {
            slMplsLogErr(e, "%s failed to set nhlfe interface name", s);
            return e;
        }
    }
    if ((e = sl_api_nhlfe_set_load_metric(n, path->loadmetric()))) {
        slMplsLogErr(e, "%s failed to set load metric", s);
        return e;
    }
    if (!path->vrfname().empty()) {
        std::string vrf = path->vrfname();
        if ((e = sl_api_nhlfe_set_vrf_name(n, vrf.c_str()))) {
            slMplsLogErr(e, "%s failed to set vrf name", s);
            return e;
        }
    }
    return 0;
}

// The path's label action, id, protected paths and label stack.
uint32_t slPathSetLabels(const slpb::SLMplsPath *path, sl_api_nhlfe_t n)
{
    const char *s = kPathErr;
    sl_api_errcode_t e;
    if ((e = sl_api_nhlfe_set_label_action(n, labelAction(path->action())))) {
        slMplsLogErr(e, "%s failed to set label action", s);
        return e;
    }
    if ((e = sl_api_nhlfe_set_path_id(n, path->pathid()))) {
        slMplsLogErr(e, "%s failed to set path id", s);
        return e;
    }
    if (path->protectedpathbitmap_size() > 0 &&
        (e = sl_api_nhlfe_set_protected_bitmap(n, path->protectedpathbitmap(0)))) {
        slMplsLogErr(e, "%s failed to set protected bitmap 0x%llx", s, slU64(path->protectedpathbitmap(0)));
        return e;
    }
    // Counts and indexes reach the library in 8 bits: refuse what does not
    // fit rather than let it wrap.
    if (path->labelstack_size() > 0xff) {
        slMplsLogErr(kNhlfeInvalidLabelCount, "%s %d remote labels do not fit", s, path->labelstack_size());
        return kNhlfeInvalidLabelCount;
    }
    if ((e = sl_api_nhlfe_set_num_remote_labels(n, static_cast<uint8_t>(path->labelstack_size())))) {
        slMplsLogErr(e, "%s failed to set number of remote labels", s);
        return e;
    }
    for (int k = 0; k < path->labelstack_size(); k++)
        if ((e = sl_api_nhlfe_set_remote_label(n, static_cast<uint8_t>(k), path->labelstack(k)))) {
            slMplsLogErr(e, "%s failed to set remote label %u", s, path->labelstack(k));
            return e;
        }
    return 0;
}

// The path's remote backup addresses.
uint32_t slPathSetRemotes(const slpb::SLMplsPath *path, sl_api_nhlfe_t n)
{
    const char *s = kPathErr;
    sl_api_errcode_t e;
    if (path->remoteaddress_size() > 0xff) {
        slMplsLogErr(kNhlfeInvalidRemoteAddrCount, "%s %d remote backup addresses do not fit", s,
                     path->remoteaddress_size());
        return kNhlfeInvalidRemoteAddrCount;
    }
    if ((e = sl_api_nhlfe_set_num_remote_backup_addr(n, static_cast<uint8_t>(path->remoteaddress_size())))) {
        slMplsLogErr(e, "%s failed to set number of remote backup addr", s);
        return e;
    }
    for (int k = 0; k < path->remoteaddress_size(); k++) {
        const slpb::SLIpAddress &a = path->remoteaddress(k);
        if (a.Address_case() == slpb::SLIpAddress::kV6Address) {
            if (a.v6address().size() != 16) {
                slMplsLogErr(kPathRemoteAddrInvalidSz, "%s invalid v6 remote Addr, size=%zu", s,
                             a.v6address().size());
                return kPathRemoteAddrInvalidSz;
            }
            uint8_t buf[16];
            memcpy(buf, a.v6address().data(), 16);
            if ((e = sl_api_nhlfe_set_ipv6_remote_backup_addr(n, static_cast<uint8_t>(k), buf, 16))) {
                slMplsLogErr(e, "%s failed to set nhlfe remote backup V6 addr at index %d", s, k);
                return e;
            }
        } else if ((e = sl_api_nhlfe_set_ipv4_remote_backup_addr(n, static_cast<uint8_t>(k), a.v4address()))) {
            slMplsLogErr(e, "%s failed to set nhlfe remote backup V4 addr at index %d", s, k);
            return e;
        }
    }
    return 0;
}

// The path's class of service, priority, set id and down flag.
uint32_t slPathSetCos(const slpb::SLMplsPath *path, sl_api_nhlfe_t n)
{
    const char *s = kPathErr;
    sl_api_errcode_t e;
    if (path->has_slmplscosval()) {
        const slpb::SLMplsCos &c = path->slmplscosval();
        if (c.value_case() == slpb::SLMplsCos::kExp) {
            if (c.exp() > 0xff) {
                slMplsLogErr(kNhlfeInvalidElspExp, "Failed to set E-LSP EXP: %u over 8 bits", c.exp());
                return kNhlfeInvalidElspExp;
            }
            if ((e = sl_api_nhlfe_set_elsp_exp(n, static_cast<uint8_t>(c.exp())))) {
                slMplsLogErr(e, "Failed to set E-LSP EXP");
                return e;
            }
        } else if (c.value_case() == slpb::SLMplsCos::kDefaultElspPath &&
                   (e = sl_api_nhlfe_set_default_elsp_path(n))) {
            slMplsLogErr(e, "Failed to set default elsp path");
            return e;
        }
    }
    if (path->slmplspathpriority() > 0xff) {
        slMplsLogErr(kNhlfeInvalidPathPriority, "%s path priority %u over 8 bits", s, path->slmplspathpriority());
        return kNhlfeInvalidPathPriority;
    }
    if ((e = sl_api_nhlfe_set_path_priority(n, static_cast<uint8_t>(path->slmplspathpriority())))) {
        slMplsLogErr(e, "%s failed to set path priority", s);
        return e;
    }
    if (path->slmplspathsetid() > 0xff) {
        slMplsLogErr(kNhlfeInvalidSetid, "%s path set id %u over 8 bits", s, path->slmplspathsetid());
        return kNhlfeInvalidSetid;
    }
    if ((e = sl_api_nhlfe_set_path_setid(n, static_cast<uint8_t>(path->slmplspathsetid())))) {
        slMplsLogErr(e, "%s failed to set path setID", s);
        return e;
    }
    if ((e = sl_api_nhlfe_set_path_down(n, path->slmplspathdown() ? 1 : 0))) {
        slMplsLogErr(e, "%s failed to set path down", s);
        return e;
    }
    return 0;
}

}  // namespace

uint32_t sLMplsProcessPath(const slpb::SLMplsPath *path, sl_api_nhlfe_t n)
{
    const char *s = kPathErr;
    if (!path) {
        slMplsLogErr(kSlEinval, "%s nil path in RPC message", s);
        return kSlEinval;
    }
    if (!n) {
        slMplsLogErr(kSlEinval, "%s cNhlfe is nil", s);
        return kSlEinval;
    }
    if (uint32_t c = slPathSetHop(path, n))
        return c;
    if (uint32_t c = slPathSetLabels(path, n))
        return c;
    if (uint32_t c = slPathSetRemotes(path, n))
        return c;
    return slPathSetCos(path, n);
}

namespace {

// The ILM object of an entry with npaths paths, or none with *code; false
// when the library is out of memory, which fails the request.
bool slIlmMake(size_t npaths, const char *opname, sl_api_ilm_t *ilm, uint32_t *code)
{
    if (npaths > 0xffff) {
        // The library counts paths in 16 bits: refuse, never wrap.
        slMplsLogErr(kIlmInvalidNumNhlfe, "%s failed to create ilm with path count %zu", opname, npaths);
        *code = kIlmInvalidNumNhlfe;
        return true;
    }
    sl_api_errcode_t ce = 0;
    *ilm = sl_api_ilm_ctor(static_cast<uint16_t>(npaths), &ce);
    if (ce || !*ilm) {
        slMplsLogErr(ce, "%s failed to create ilm with path count %zu", opname, npaths);
        if (*ilm)
            sl_api_ilm_dtor(*ilm);
        *ilm = nullptr;
        if (ce == kSlEnomem)
            return false;
        *code = ce ? ce : kSlInternal;
    }
    return true;
}

// An entry's key (prefix in its VRF, or local label, and its class of
// service) onto the ILM object.
uint32_t slIlmBuildKey(sl_api_ilm_t ilm, const slpb::SLMplsIlmKey &k, const char *opname)
{
    uint32_t code = 0;
    if (k.has_prefix()) {
        const auto &p = k.prefix();
        std::string vrf = p.vrfname();
        if (!vrf.empty() && (code = sl_api_ilm_set_vrf_name(ilm, vrf.c_str())))
            slMplsLogErr(code, "%s cannot set_vrf_name", opname);
        if (code) {
        } else if (p.has_v4prefix()) {
            if ((code = sl_api_ilm_set_ipv4_prefix(ilm, p.v4prefix().prefix(), p.prefixlen())))
                slMplsLogErr(code, "%s error in set_ipv4_prefix", opname);
        } else if (p.has_v6prefix()) {
            uint8_t buf[16];
            if (!v6Key(p.v6prefix().prefix(), buf)) {
                code = kIlmInvalidPrefixSz;
                slMplsLogErr(code, "%s invalid v6 prefix, size=%zu", opname, p.v6prefix().prefix().size());
            } else if ((code = sl_api_ilm_set_ipv6_prefix(ilm, buf, 16, p.prefixlen()))) {
                slMplsLogErr(code, "%s error in set_ipv6_prefix", opname);
            }
        } else {
            code = kEnotsup;
            slMplsLogErr(code, "%s Unexpected type for MPLS Prefix type", opname);
        }
    } else if ((code = sl_api_ilm_set_local_label(ilm, k.locallabel()))) {
        slMplsLogErr(code, "%s failed to set local label", opname);
    }
    if (!code && k.has_slmplscosval())
        code = setKeyCos(ilm, k.slmplscosval(), false, k.locallabel());
    return code;
}

// The entry's first npaths paths (entry index i) into the ILM's NHLFEs.
uint32_t slIlmBuildPaths(sl_api_ilm_t ilm, const slpb::SLMplsIlmEntry &en, size_t npaths, const char *opname, int i)
{
    for (size_t j = 0; j < npaths; j++) {
        sl_api_errcode_t ne = 0;
        sl_api_nhlfe_t n = sl_api_ilm_get_nhlfe(ilm, static_cast<uint16_t>(j), &ne);
        if (ne) {
            slMplsLogErr(ne, "%s failed to get nhlfe, ilm idx %d, nhlfe idx %zu", opname, i, j);
            return ne;
        }
        if (uint32_t code = sLMplsProcessPath(&en.paths(static_cast<int>(j)), n)) {
            slMplsLogErr(code, "%s: Error processing nhlfe, ilmIdx %d", opname, i);
            return code;
        }
    }
    return 0;
}

}  // namespace

uint32_t slMplsIlmBuild(const slpb::SLMplsIlmMsg &req, sl_api_batch_t b, std::vector<const slpb::SLMplsIlmKey *> *keys)
{
    std::string op = objOpName(req.oper());
    const char *opname = op.c_str();
    for (int i = 0; i < req.mplsilms_size(); i++) {
        const slpb::SLMplsIlmEntry &en = req.mplsilms(i);
        keys->push_back(en.has_key() ? &en.key() : nullptr);
        size_t npaths = req.oper() == slpb::SL_OBJOP_DELETE ? 0 : static_cast<size_t>(en.paths_size());
        sl_api_ilm_t ilm = nullptr;
        uint32_t code = 0;
        if (!slIlmMake(npaths, opname, &ilm, &code))
            return kSlEnomem;
        if (ilm && !en.has_key()) {
            slMplsLogErr(kIlmInvalidLabel, "%s invalid ilm key", opname);
            code = kIlmInvalidLabel;
        } else if (ilm) {
            code = slIlmBuildKey(ilm, en.key(), opname);
            if (!code)
                code = slIlmBuildPaths(ilm, en, npaths, opname, i);
        }
        if (sl_api_errcode_t pe = sl_api_ilm_batch_set_ilm(b, ilm, code)) {
            // A batch one entry short would read every later result against
            // the wrong key: the request fails instead.
            slMplsLogErr(pe, "%s: failed to set ilm in batch, ilmIdx %d", opname, i);
            if (ilm)
                sl_api_ilm_dtor(ilm);
            return pe;
        }
    }
    return 0;
}

slpb::SLMplsIlmMsgRsp SLMplsIlmOpWrapper(const slpb::SLMplsIlmMsg &req, SlChanParam &e, ServerContext *ctx)
{
    slpb::SLMplsIlmMsgRsp rsp;
    rsp.set_correlator(req.correlator());
    auto answer = [&rsp](uint32_t code) {
        setCode(&rsp, code);
        return rsp;
    };
    std::string op = objOpName(req.oper());
    const char *opname = op.c_str();
    uint32_t n = static_cast<uint32_t>(req.mplsilms_size());
    if (n == 0) {
        slMplsLogErr(kSlEinval, "%s ilmCount is Zero", "SLMplsIlmOpWrapper Error:");
        return answer(kSlEinval);
    }
    sl_api_errcode_t err = 0;
    sl_api_batch_t b = sl_api_ilm_batch_ctor(n, &err);
    if (err || !b) {
        slMplsLogErr(err, "%s ilm batch create failed for %u objects, Correlator %llu", opname, n,
                     slU64(req.correlator()));
        call_dtor(sl_api_ilm_batch_dtor, b);
        return answer(err ? err : kSlInternal);
    }
    std::vector<const slpb::SLMplsIlmKey *> keys;
    if (uint32_t c = slMplsIlmBuild(req, b, &keys)) {
        sl_api_ilm_batch_dtor(b);
        return answer(c);
    }
    int oper = req.oper();
    if (oper < 1 || oper > 3) {
        sl_api_ilm_batch_dtor(b);
        slMplsLogErr(kSlEinval, "%s invalid operation", opname);
        return answer(kSlEinval);
    }
    err = oper == 1   ? sl_api_ilm_batch_ilm_add(b, sl_mpls_cb, e.chanID)
          : oper == 2 ? sl_api_ilm_batch_ilm_update(b, sl_mpls_cb, e.chanID)
                      : sl_api_ilm_batch_ilm_delete(b, sl_mpls_cb, e.chanID);
    if (err) {
        sl_api_ilm_batch_dtor(b);
        slMplsLogErr(err, "failed to %s batch", opname);
        return answer(err);
    }
    slMplsLogEvt("%s called sl_api, correlator %llu, chanID %llu, ilms %u", opname, slU64(req.correlator()),
                 slU64(e.chanID), n);
    slBatchResult r;
    if (uint32_t c = slCallWait(ctx, e, kSlMplsLog, kSlOpTexts, opname, &r))
        return answer(c);
    slGetIlmResult(r.batch, r.batchErr, keys, &rsp);
    return rsp;
}

namespace {

// The entry's key (label with its class of service, or prefix in its VRF)
// into key.
uint32_t slIlmDecodeKey(sl_api_ilm_t ilm, slpb::SLMplsIlmKey *key)
{
    sl_api_errcode_t err;
    sl_api_ilm_type_t type = 0;
    if ((err = sl_api_ilm_get_key_type(ilm, &type))) {
        slMplsLogErr(err, "slMplsIlmGetWrapper get_key_type");
        return err;
    }
    if (type == 1) {
        uint32_t label = 0;
        if ((err = sl_api_ilm_get_local_label(ilm, &label))) {
            slMplsLogErr(err, "slMplsIlmGetWrapper get_local_label");
            return err;
        }
        key->set_locallabel(label);
        err = sl_api_ilm_get_default_elsp_path(ilm);
        if (err == 0)
            key->mutable_slmplscosval()->set_defaultelsppath(true);
        else if (err != kIlmNoDefaultElsp) {
            slMplsLogErr(err, "slMplsIlmGetWrapper get_default_elsp_path");
            return err;
        }
        uint8_t exp = 0;
        err = sl_api_ilm_get_elsp_exp(ilm, &exp);
        if (err == 0)
            key->mutable_slmplscosval()->set_exp(exp);
        else if (err != kIlmNoExp) {
            slMplsLogErr(err, "slMplsIlmGetWrapper get_elsp_exp");
            return err;
        }
    } else if (type == 2 || type == 3) {
        uint8_t len = 0;
        auto *p = key->mutable_prefix();
        if (type == 2) {
            uint32_t v4 = 0;
            if ((err = sl_api_ilm_get_ipv4_prefix(ilm, &v4, &len))) {
                slMplsLogErr(err, "slMplsIlmGetWrapper get_ipv4_prefix");
                return err;
            }
            p->mutable_v4prefix()->set_prefix(v4);
        } else {
            uint8_t buf[16] = {};
            if ((err = sl_api_ilm_get_ipv6_prefix(ilm, buf, 16, &len))) {
                slMplsLogErr(err, "slMplsIlmGetWrapper get_ipv6_prefix");
                return err;
            }
            p->mutable_v6prefix()->set_prefix(std::string(reinterpret_cast<char *>(buf), 16));
        }
        p->set_prefixlen(len);
        char vrf[kNameBuf] = {};
        if ((err = sl_api_ilm_get_vrf_name(ilm, vrf, sizeof(vrf)))) {
            slMplsLogErr(err, "slMplsIlmGetWrapper get_vrf_name");
            return err;
        }
        p->set_vrfname(slGetCString(vrf, sizeof(vrf)));
    } else {
        // No key form holds it: the read fails rather than show an
        // entry under a key it does not have.
        slMplsLogErr(kSlInternal, "slMplsIlmGetWrapper unknown key type %u", type);
        return kSlInternal;
    }
    return 0;
}

// A path's address family, next hop, interface, load metric and VRF;
// the family in *afi.
uint32_t slIlmDecodePathHop(sl_api_nhlfe_t n, slpb::SLMplsPath *path, sl_api_afi_t *afi_out)
{
    sl_api_errcode_t err;
    sl_api_afi_t afi = 0;
    if ((err = sl_api_nhlfe_get_afi(n, &afi))) {
        slMplsLogErr(err, "slMplsIlmGetWrapper: afi error");
        return err;
    }
    if (afi == 1) {
        uint32_t a = 0;
        if ((err = sl_api_nhlfe_get_ipv4_next_hop(n, &a))) {
            slMplsLogErr(err, "slMplsIlmGetWrapper get_ipv4 nh");
            return err;
        }
        path->mutable_nexthopaddress()->set_v4address(a);
    } else if (afi == 2) {
        uint8_t buf[16] = {};
        if ((err = sl_api_nhlfe_get_ipv6_next_hop(n, buf, 16))) {
            slMplsLogErr(err, "slMplsIlmGetWrapper get_ipv6 nh");
            return err;
        }
        path->mutable_nexthopaddress()->set_v6address(std::string(reinterpret_cast<char *>(buf), 16));
    }
    char name[kNameBuf] = {};
    err = sl_api_nhlfe_get_interface_name(n, name, sizeof(name));
    if (err == 0)
        path->mutable_nexthopinterface()->set_name(slGetCString(name, sizeof(name)));
    else if (err != kNhlfeNoIntf) {
        slMplsLogErr(err, "slMplsIlmGetWrapper: intf error");
        return err;
    }
    uint32_t u = 0;
    if ((err = sl_api_nhlfe_get_load_metric(n, &u))) {
        slMplsLogErr(err, "slMplsIlmGetWrapper: load metric error");
        return err;
    }
    path->set_loadmetric(u);
    char vrf[kNameBuf] = {};
    err = sl_api_nhlfe_get_vrf_name(n, vrf, sizeof(vrf));
    if (err == 0)
        path->set_vrfname(slGetCString(vrf, sizeof(vrf)));
    else if (err != kNhlfeNoVrf) {
        slMplsLogErr(err, "slMplsIlmGetWrapper: VRF error");
        return err;
    }
    *afi_out = afi;
    return 0;
}

// A path's label action, id, protected paths, label stack and remote
// backup addresses (of family afi).
uint32_t slIlmDecodePathLabels(sl_api_nhlfe_t n, sl_api_afi_t afi, slpb::SLMplsPath *path)
{
    sl_api_errcode_t err;
    sl_api_label_action_t action = 0;
    if ((err = sl_api_nhlfe_get_label_action(n, &action))) {
        slMplsLogErr(err, "slMplsIlmGetWrapper: action error");
        return err;
    }
    if (action < 1 || action > 6) {
        slMplsLogErr(kSlEinval, "slMplsIlmGetWrapper: action not found %u", action);
        return kSlEinval;
    }
    path->set_action(static_cast<slpb::SlLabelAction>(action));
    uint16_t id = 0;
    if ((err = sl_api_nhlfe_get_path_id(n, &id))) {
        slMplsLogErr(err, "slMplsIlmGetWrapper: pathId error");
        return err;
    }
    path->set_pathid(id);
    uint64_t bitmap = 0;
    if ((err = sl_api_nhlfe_get_protected_bitmap(n, &bitmap))) {
        slMplsLogErr(err, "slMplsIlmGetWrapper: path bitmap error");
        return err;
    }
    path->add_protectedpathbitmap(bitmap);
    uint8_t nl = 0;
    if ((err = sl_api_nhlfe_get_num_remote_labels(n, &nl))) {
        slMplsLogErr(err, "slMplsIlmGetWrapper: numlbls error");
        return err;
    }
    for (uint8_t k = 0; k < nl; k++) {
        uint32_t label = 0;
        if ((err = sl_api_nhlfe_get_remote_label(n, k, &label))) {
            slMplsLogErr(err, "slMplsIlmGetWrapper: get remote lbl error");
            return err;
        }
        path->add_labelstack(label);
    }
    uint8_t nr = 0;
    if ((err = sl_api_nhlfe_get_num_remote_backup_addr(n, &nr))) {
        slMplsLogErr(err, "slMplsIlmGetWrapper: num remote error");
        return err;
    }
    for (uint8_t k = 0; k < nr; k++) {
        if (afi == 1) {
            uint32_t a = 0;
            if ((err = sl_api_nhlfe_get_ipv4_remote_backup_addr(n, k, &a))) {
                slMplsLogErr(err, "slMplsIlmGetWrapper: remote v4 error");
                return err;
            }
            path->add_remoteaddress()->set_v4address(a);
        } else if (afi == 2) {
            uint8_t buf[16] = {};
            if ((err = sl_api_nhlfe_get_ipv6_remote_backup_addr(n, k, buf, 16))) {
                slMplsLogErr(err, "slMplsIlmGetWrapper: remote v6 error");
                return err;
            }
            path->add_remoteaddress()->set_v6address(std::string(reinterpret_cast<char *>(buf), 16));
        }
    }
    return 0;
}

// A path's class of service, priority, set id and down flag.
uint32_t slIlmDecodePathCos(sl_api_nhlfe_t n, slpb::SLMplsPath *path)
{
    sl_api_errcode_t err;
    err = sl_api_nhlfe_get_default_elsp_path(n);
    if (err == 0)
        path->mutable_slmplscosval()->set_defaultelsppath(true);
    else if (err != kNhlfeNoDefaultElsp) {
        slMplsLogErr(err, "slMplsIlmGetWrapper nhlfe_get_default_elsp_path");
        return err;
    }
    uint8_t exp = 0;
    err = sl_api_nhlfe_get_elsp_exp(n, &exp);
    if (err == 0)
        path->mutable_slmplscosval()->set_exp(exp);
    else if (err != kNhlfeNoExp) {
        slMplsLogErr(err, "slMplsIlmGetWrapper nhlfe_get_elsp_exp");
        return err;
    }
    uint8_t prio = 0;
    if ((err = sl_api_nhlfe_get_path_priority(n, &prio))) {
        slMplsLogErr(err, "slMplsIlmGetWrapper: path priority error");
        return err;
    }
    path->set_slmplspathpriority(prio);
    uint32_t setid = 0;
    if ((err = sl_api_nhlfe_get_path_setid(n, &setid))) {
        slMplsLogErr(err, "slMplsIlmGetWrapper: path set Id error");
        return err;
    }
    path->set_slmplspathsetid(setid);
    uint8_t down = 0;
    if ((err = sl_api_nhlfe_get_path_down(n, &down))) {
        slMplsLogErr(err, "slMplsIlmGetWrapper: path down error");
        return err;
    }
    path->set_slmplspathdown(down == 1);
    return 0;
}

// The ILM at index i of batch b, paths and all, as one entry of rsp.
uint32_t slIlmDecodeOne(sl_api_batch_t b, uint32_t i, slpb::SLMplsIlmGetMsgRsp *rsp)
{
    sl_api_errcode_t err;
    sl_api_ilm_t ilm = sl_api_ilm_batch_get_ilm(b, i, &err);
    if (err) {
        slMplsLogErr(err, "slMplsIlmGetWrapper get_ilm");
        return err;
    }
    if (!ilm) {
        slMplsLogErr(0, "slMplsIlmGetWrapper cIlm nil");
        return kSlInternal;
    }
    sl_api_errcode_t res = 0;
    if ((err = sl_api_ilm_get_op_result(ilm, &res))) {
        slMplsLogErr(err, "slMplsIlmGetWrapper get_op_result");
        return err;
    }
    if (res) {
        slMplsLogErr(res, "slMplsIlmGetWrapper opRes");
        return res;
    }
    slpb::SLMplsIlmEntry entry;
    if (uint32_t c = slIlmDecodeKey(ilm, entry.mutable_key()))
        return c;
    uint16_t npaths = 0;
    if ((err = sl_api_ilm_get_num_nhlfe(ilm, &npaths))) {
        slMplsLogErr(err, "slMplsIlmGetWrapper get_num_nhlfe");
        return err;
    }
    for (uint16_t j = 0; j < npaths; j++) {
        sl_api_nhlfe_t n = sl_api_ilm_get_nhlfe(ilm, j, &err);
        if (err) {
            slMplsLogErr(err, "slMplsIlmGetWrapper get_nhlfe");
            return err;
        }
        if (!n) {
            slMplsLogErr(0, "slMplsIlmGetWrapper cNhlfe nil");
            return kSlInternal;
        }
        slpb::SLMplsPath *path = entry.add_paths();
        sl_api_afi_t afi = 0;
        if (uint32_t c = slIlmDecodePathHop(n, path, &afi))
            return c;
        if (uint32_t c = slIlmDecodePathLabels(n, afi, path))
            return c;
        if (uint32_t c = slIlmDecodePathCos(n, path))
            return c;
    }
    *rsp->add_entries() = std::move(entry);
    return 0;
}

}  // namespace

uint32_t slMplsIlmDecode(sl_api_batch_t b, slpb::SLMplsIlmGetMsgRsp *rsp)
{
    sl_api_errcode_t err;
    uint32_t count = 0;
    if ((err = sl_api_ilm_batch_get_ilm_count(b, &count))) {
        slMplsLogErr(err, "slMplsIlmGetWrapper: get_ilm_count");
        return err;
    }
    for (uint32_t i = 0; i < count; i++)
        if (uint32_t c = slIlmDecodeOne(b, i, rsp))
            return c;
    return 0;
}

namespace {

// The query's starting key onto the ILM object.
uint32_t slIlmGetKey(sl_api_ilm_t ilm, const slpb::SLMplsIlmKey &k)
{
    uint32_t code = 0;
    if (k.has_prefix()) {
        const auto &p = k.prefix();
        std::string vrf = p.vrfname();
        if (!vrf.empty() && (code = sl_api_ilm_set_vrf_name(ilm, vrf.c_str())))
            slMplsLogErr(code, "slMplsIlmGetWrapper set_vrf_name");
        if (code) {
        } else if (p.has_v4prefix()) {
            if ((code = sl_api_ilm_set_ipv4_prefix_key(ilm, p.v4prefix().prefix(), p.prefixlen())))
                slMplsLogErr(code, "slMplsIlmGetWrapper set_ipv4_prefix");
        } else if (p.has_v6prefix()) {
            uint8_t buf[16];
            if (!v6Key(p.v6prefix().prefix(), buf)) {
                code = kIlmInvalidPrefixSz;
                slMplsLogErr(code, "slMplsIlmGetWrapper invalid v6 prefix, size=%zu", p.v6prefix().prefix().size());
            } else if ((code = sl_api_ilm_set_ipv6_prefix_key(ilm, buf, 16, p.prefixlen()))) {
                slMplsLogErr(code, "slMplsIlmGetWrapper set_ipv6_prefix");
            }
        } else {
            code = kEnotsup;
            slMplsLogErr(code, "Unexpected type for MPLS Prefix type");
        }
    } else if ((code = sl_api_ilm_set_local_label(ilm, k.locallabel()))) {
        slMplsLogErr(code, "slMplsIlmGetWrapper set_local_label");
    }
    if (!code && k.has_slmplscosval())
        code = setKeyCos(ilm, k.slmplscosval(), true, k.locallabel());
    return code;
}

// The library's answer (end flag and entries) into rsp; its status.
uint32_t slIlmGetResult(const slBatchResult &r, slpb::SLMplsIlmGetMsgRsp *rsp)
{
    uint8_t eof = 0;
    if (r.batchErr) {
        slMplsLogErr(r.batchErr, "slMplsIlmGetWrapper: batchErr");
        return r.batchErr;
    }
    if (!r.batch) {
        slMplsLogErr(0, "slMplsIlmGetWrapper: cBatch nil");
        return kSlInternal;
    }
    if (sl_api_errcode_t err = sl_api_ilm_batch_get_eof(r.batch, &eof)) {
        slMplsLogErr(err, "slMplsIlmGetWrapper: eof get");
        return err;
    }
    rsp->set_eof(eof == 1);
    return slMplsIlmDecode(r.batch, rsp);
}

}  // namespace

slpb::SLMplsIlmGetMsgRsp slMplsIlmGetWrapper(const slpb::SLMplsIlmGetMsg &req, SlChanParam &e, ServerContext *ctx)
{
    slpb::SLMplsIlmGetMsgRsp rsp;
    rsp.set_correlator(req.correlator());
    auto answer = [&rsp](uint32_t code) {
        setCode(&rsp, code);
        return rsp;
    };
    sl_api_errcode_t err = 0;
    sl_api_batch_t b = sl_api_ilm_batch_ctor(1, &err);
    if (err || !b) {
        slMplsLogErr(err, err ? "slMplsIlmGetWrapper failed to create batch" : "slMplsIlmGetWrapper batch nil");
        call_dtor(sl_api_ilm_batch_dtor, b);
        return answer(err ? err : kSlInternal);
    }
    auto fail = [&](uint32_t code) {
        sl_api_ilm_batch_dtor(b);
        return answer(code);
    };
    sl_api_ilm_t ilm = sl_api_ilm_ctor(0, &err);
    if (err || !ilm) {
        slMplsLogErr(err, err ? "slMplsIlmGetWrapper ilm_ctor" : "slMplsIlmGetWrapper cIlm nil");
        if (ilm)
            sl_api_ilm_dtor(ilm);
        return fail(err ? err : kSlInternal);
    }
    if (uint32_t code = req.has_key() ? slIlmGetKey(ilm, req.key()) : 0) {
        sl_api_ilm_dtor(ilm);
        return fail(code);
    }
    if ((err = sl_api_ilm_batch_set_ilm(b, ilm, 0))) {
        slMplsLogErr(err, "slMplsIlmGetWrapper set_ilm");
        sl_api_ilm_dtor(ilm);
        return fail(err);
    }
    slMplsLogEvt("slMplsIlmGetWrapper sending request to SL via chanID %llu", slU64(e.chanID));
    if ((err = sl_api_ilm_batch_ilm_get(b, req.entriescount(), req.getnext() ? 1 : 0, sl_mpls_cb, e.chanID))) {
        slMplsLogErr(err, "slMplsIlmGetWrapper ilm_get");
        return fail(err);
    }
    slBatchResult r;
    if (uint32_t c = slCallWait(ctx, e, kSlMplsLog, kSlCodeTexts, "slMplsIlmGetWrapper", &r))
        return answer(c);
    uint32_t status = slIlmGetResult(r, &rsp);
    call_dtor(sl_api_ilm_batch_dtor, r.batch);
    return answer(status);
}

namespace {

// A unary ILM call: the frame's check, nil request and channel, then the
// wrapper's one library call on it. A refused channel still answers with
// the request's correlator.
template <class Req, class Rsp, class Wrap>
Status ilmUnary(ServerContext *ctx, const Req *req, Rsp *rsp, SlCall &&call, Wrap wrap)
{
    if (uint32_t c = call.admit(req)) {
        setCode(rsp, c);
        return Status::OK;
    }
    if (uint32_t c = call.openChan()) {
        rsp->set_correlator(req->correlator());
        setCode(rsp, c);
        return Status::OK;
    }
    *rsp = wrap(*req, call.chan(), ctx);
    return Status::OK;
}

}  // namespace

Status SLMplsOperServer::SLMplsIlmOp(ServerContext *ctx, const slpb::SLMplsIlmMsg *req, slpb::SLMplsIlmMsgRsp *rsp)
{
    return ilmUnary(ctx, req, rsp,
                    SlCall(ctx, kSlMplsLog, kSlCodeUntracedTexts, "SLMplsIlmOp", "SLMplsIlmOp: nil ilmMsg"),
                    SLMplsIlmOpWrapper);
}

Status SLMplsOperServer::SLMplsIlmGet(ServerContext *ctx, const slpb::SLMplsIlmGetMsg *req,
                                      slpb::SLMplsIlmGetMsgRsp *rsp)
{
    return ilmUnary(ctx, req, rsp, SlCall(ctx, kSlMplsLog, kSlCodeTexts, "SLMplsIlmGet", "SLMplsIlmGet: nil getMsg"),
                    slMplsIlmGetWrapper);
}

Status SLMplsOperServer::SLMplsIlmOpStream(ServerContext *ctx,
                                           grpc::ServerReaderWriter<slpb::SLMplsIlmMsgRsp, slpb::SLMplsIlmMsg> *s)
{
    return ilmStream<slpb::SLMplsIlmMsg, slpb::SLMplsIlmMsgRsp>(ctx, s, kIlmOpStreamTexts, SLMplsIlmOpWrapper);
}

Status SLMplsOperServer::SLMplsIlmGetStream(
    ServerContext *ctx, grpc::ServerReaderWriter<slpb::SLMplsIlmGetMsgRsp, slpb::SLMplsIlmGetMsg> *s)
{
    return ilmStream<slpb::SLMplsIlmGetMsg, slpb::SLMplsIlmGetMsgRsp>(ctx, s, kIlmGetStreamTexts, slMplsIlmGetWrapper);
}

}  // namespace tessal::sl
