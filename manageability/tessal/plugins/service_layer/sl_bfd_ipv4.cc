// BFD bodies for both families and the IPv4 service object.
#include <cstring>

#include "sl_bfd.h"
#include "sl_call.h"

namespace tessal::sl {

namespace {

// Carries out the BFD calls against the C library, whose answers arrive by callback. A typical
// body checks its request, opens a channel, builds a batch, sends it with the channel id and
// waits; the callback finds the channel by that id and hands over a result batch, which the body
// reads and frees. The body owns the batch it built until the library accepts it, and must not
// free it afterwards. A notification stream keeps its channel for many results and shares one
// holder per family, whose lock orders subscribe and unsubscribe. Failures are reported in the
// response messages.
constexpr uint32_t kEnotsup = 9;
constexpr uint32_t kRpcBfdInternal = 24580;
// The key parser takes this answer as a session without an interface, not as a failure.
constexpr uint32_t kBfdIntfNotFound = 28674;
// Recorded for a session that was sent without a key.
constexpr uint32_t kBfdInvalidNbr = 28678;
// Answered when the library reports a diagnostic or an event kind that the code does not know.
constexpr uint32_t kBfdInternal = 28681;
// Treated like the missing interface: the key's VRF name stays unset and parsing goes on.
constexpr uint32_t kBfdVrfNotFound = 28682;
// Given to an IPv6 address longer than 16 bytes.
constexpr uint32_t kBfdInvalidPrefixSize = 28683;
constexpr uint32_t kBfdInvalidSessionType = 28684;
// Queue length of a notification stream, which has to hold events that arrive while the stream is
// still writing earlier ones to its client.
constexpr size_t kNotifQueue = 1000;
// Size of the name buffers lent to the library; it goes along with each buffer, both to the
// library's getter and to slGetCString.
constexpr uint32_t kNameBuf = 128;

// The %llu format needs unsigned long long, while uint64_t is unsigned long on some platforms; the
// cast keeps the variadic log calls well defined.
unsigned long long u64(uint64_t v)
{
    return static_cast<unsigned long long>(v);
}

// A number that the enum lacks has an empty generated name, so 99 is logged as 99 rather than as a
// blank.
std::string regOpName(int v)
{
    const std::string &n = slpb::SLRegOp_Name(static_cast<slpb::SLRegOp>(v));
    return n.empty() ? std::to_string(v) : n;
}

// Same fallback as regOpName; the result also labels the log lines of each session in the request.
std::string objOpName(int v)
{
    const std::string &n = slpb::SLObjectOp_Name(static_cast<slpb::SLObjectOp>(v));
    return n.empty() ? std::to_string(v) : n;
}

// The BFD registration's lines: it traces its family and operation and
// waits under the operation's name.
constexpr SlCallTexts kBfdRegTexts = {kSlTexts.refused, nullptr, "%s: Could not insert chanItem for BFD RegOp", nullptr,
                                  nullptr};
constexpr SlCallTexts kBfdRegWaitTexts = {nullptr, nullptr, nullptr, "sLBfdRegOp: %s timeout chanID %llu, rspChan %p",
                                      "sLBfdRegOp: %s received result from chanID %llu"};

// For responses that keep their status in errstatus; the session operation's answer has a
// statussummary instead and sets it itself. Code 0 marks success.
template <class Rsp>
void setErr(Rsp *r, uint32_t c)
{
    r->mutable_errstatus()->set_status(static_cast<Errno>(c));
}

// Common end of the result functions. When a channel takes the result, the batch belongs to the
// call that waits there. Otherwise it is destroyed here with the destructor of its own kind, as
// nobody else would free it. With close_after this is the last result the channel accepts.
int deliverTo(sl_api_batch_t b, uint32_t err, uint64_t chan, const char *name, void (*dtor)(sl_api_batch_t),
              bool close_after)
{
    if (!slChanTable().deliver(chan, slBatchResult{b, err, chan}, close_after)) {
        slLogError("No channel: chanID=%llu", u64(chan));
        call_dtor(dtor, b);
        return -1;
    }
    slLogInfo("%s: send sl_api batch result via chanID %llu", name, u64(chan));
    return 0;
}

// Sends one registration object. Opcodes 1 to 3 come from sLBfdRegOp, 4 subscribes a notification
// stream and 5 unsubscribes it. A return of 0 means only that the library accepted the batch; the
// outcome follows on chan, which must therefore exist before this call.
uint32_t sLBfdSendRegToSl(uint32_t op, uint32_t afi, uint64_t chan)
{
    sl_api_errcode_t e = 0;
    sl_api_bfd_reg_t o = sl_api_bfd_reg_ctor(&e);
    // A null object without a code is a failure too: kSlInternal stands in, so that the caller
    // does not read the return as success.
    if (e || !o) {
        e = e ? e : kSlInternal;
        slLogError("sLBfdSendRegToSl: ctor failed 0x%x", e);
        return e;
    }
    if ((e = sl_api_bfd_reg_set_opcode(o, op))) {
        slLogError("sLBfdSendRegToSl: opcode failed 0x%x", e);
        sl_api_bfd_reg_dtor(o);
        return e;
    }
    sl_api_batch_t b = sl_api_bfd_reg_batch_ctor(&e);
    if (e || !b) {
        e = e ? e : kSlInternal;
        slLogError("sLBfdSendRegToSl: batch_ctor failed 0x%x", e);
        sl_api_bfd_reg_dtor(o);
        call_dtor(sl_api_bfd_reg_batch_dtor, b);
        return e;
    }
    // Until this succeeds, object and batch are separate and both have to be freed. Afterwards the
    // batch holds the object, so the failure path below frees the batch alone.
    if ((e = sl_api_bfd_reg_batch_set_object(b, o))) {
        slLogError("sLBfdSendRegToSl: set_object failed 0x%x", e);
        sl_api_bfd_reg_dtor(o);
        sl_api_bfd_reg_batch_dtor(b);
        return e;
    }
    // Opcode 5 alone uses the callback that closes the channel behind its answer; the stream's
    // cleanup waits for that. Opcode 2, unregister, takes the ordinary callback, since its call
    // waits for a single result.
    if ((e = sl_api_bfd_reg_batch_process(b, afi, op == 5 ? sl_bfd_unreg_cb : sl_bfd_reg_cb, chan))) {
        slLogError("sLBfdSendRegToSl: process failed 0x%x", e);
        sl_api_bfd_reg_batch_dtor(b);
        return e;
    }
    return 0;
}

// IPv6 addresses go to the library in 16-byte buffers: a shorter one is
// padded with zeros, a longer one refused (it would overrun the buffer).
bool v6Addr(const std::string &in, uint8_t out[16])
{
    if (in.size() > 16)
        return false;
    memset(out, 0, 16);
    // A 4-byte value fills out[0] to out[3]; the other 12 bytes keep the zeros of the memset.
    memcpy(out, in.data(), in.size());
    return true;
}

// One address of a key into a library object (the neighbour, or the source
// when src): 0 or the code, traced after fail. An IPv6 address that does not
// fit its 16 bytes sets *tooLong (the caller traces it) and is refused.
template <int A>
uint32_t setAddr(sl_api_bfd_t o, const typename BfdFam<A>::Key &k, bool src, const char *fail, bool *tooLong)
{
    sl_api_errcode_t e;
    *tooLong = false;
    // The schema holds IPv4 addresses as integers and IPv6 addresses as byte strings, so neither
    // branch would compile for the other family's key; if constexpr discards the one that does not
    // apply.
    if constexpr (A == 1) {
        e = src ? sl_api_bfd_set_ipv4_src(o, k.sourceaddr()) : sl_api_bfd_set_ipv4_nbr(o, k.nbraddr());
    } else {
        const std::string &a = src ? k.sourceaddr() : k.nbraddr();
        uint8_t b[16];
        if (!v6Addr(a, b)) {
            *tooLong = true;
            // The code alone would not tell the caller whether this check or the library refused
            // the address; tooLong does.
            return kBfdInvalidPrefixSize;
        }
        e = src ? sl_api_bfd_set_ipv6_src(o, b, 16) : sl_api_bfd_set_ipv6_nbr(o, b, 16);
    }
    if (e)
        slLogError("%s 0x%x", fail, e);
    return e;
}

// Neighbour and then source of a session read's key into a library object;
// 0 or the code (slInternalErr for an address that does not convert).
template <int A>
uint32_t setAddrs(sl_api_bfd_t o, const typename BfdFam<A>::Key &k, const char *nbrFail, const char *srcFail)
{
    bool tooLong = false;
    uint32_t e = setAddr<A>(o, k, false, nbrFail, &tooLong);
    // Tested before e, which is non-zero here as well. A session read answers kSlInternal for such
    // an address, while a session operation keeps kBfdInvalidPrefixSize.
    if (tooLong) {
        slLogError("slBfdSessionGet: err ToCArray cNbr");
        return kSlInternal;
    }
    if (e)
        return e;
    e = setAddr<A>(o, k, true, srcFail, &tooLong);
    if (tooLong) {
        slLogError("slBfdSessionGet: err ToCArray SAddr");
        return kSlInternal;
    }
    return e;
}

// Schema type to library number: 1 for single hop, 2 for multi hop, 0 for anything else. bfdGetKey
// refuses 0 itself; bfdOpEntry passes it to the library's setter and records the code that comes
// back.
uint32_t sessType(int t)
{
    return t == slpb::SL_BFD_SINGLE_HOP ? 1 : t == slpb::SL_BFD_MULTI_HOP ? 2 : 0;
}

// The session's key: VRF, neighbour, interface, source and type.
template <int A>
uint32_t bfdSessKeyParse(sl_api_bfd_t o, typename BfdFam<A>::Key *key)
{
    sl_api_errcode_t e;
    char vrf[kNameBuf] = {};
    // Three outcomes: a name is copied into the key, kBfdVrfNotFound leaves the field unset, and
    // any other code ends the parse. The interface name below follows the same pattern.
    e = sl_api_bfd_get_vrf_name(o, vrf, sizeof(vrf));
    if (e == 0)
        key->set_vrfname(slGetCString(vrf, sizeof(vrf)));
    else if (e != kBfdVrfNotFound) {
        slLogError("cannot get VRF name slErr 0x%x", e);
        return e;
    }
    if constexpr (A == 1) {
        uint32_t a = 0;
        if ((e = sl_api_bfd_get_ipv4_nbr(o, &a))) {
            slLogError("cannot get 4 Nbr slErr 0x%x", e);
            return e;
        }
        key->set_nbraddr(a);
    } else {
        uint8_t a[16] = {};
        if ((e = sl_api_bfd_get_ipv6_nbr(o, a, 16))) {
            slLogError("cannot get 6 Nbr slErr 0x%x", e);
            return e;
        }
        // The length is given explicitly because an address may contain zero bytes; a string built
        // from the pointer alone would stop at the first of them.
        key->set_nbraddr(std::string(reinterpret_cast<char *>(a), 16));
    }
    char ifname[kNameBuf] = {};
    e = sl_api_bfd_get_interface_name(o, ifname, sizeof(ifname));
    if (e == 0)
        key->mutable_interface()->set_name(slGetCString(ifname, sizeof(ifname)));
    else if (e != kBfdIntfNotFound) {
        slLogError("cannot get If name slErr 0x%x", e);
        return e;
    }
    if constexpr (A == 1) {
        uint32_t a = 0;
        if ((e = sl_api_bfd_get_ipv4_src(o, &a))) {
            slLogError("cannot get SrcIP for slErr 0x%x", e);
            return e;
        }
        key->set_sourceaddr(a);
    } else {
        uint8_t a[16] = {};
        if ((e = sl_api_bfd_get_ipv6_src(o, a, 16))) {
            slLogError("cannot get 6 SrcIP for slErr 0x%x", e);
            return e;
        }
        key->set_sourceaddr(std::string(reinterpret_cast<char *>(a), 16));
    }
    uint32_t v = 0;
    if ((e = sl_api_bfd_get_session_type(o, &v))) {
        slLogError("cannot get type for slErr 0x%x", e);
        return e;
    }
    // Only 1 or 2 may reach the cast, which relies on the schema numbering its types as the
    // library does. This is the reverse of sessType.
    if (v != 1 && v != 2) {
        slLogError("invalid type slErr 0x%x", 0);
        return kBfdInvalidSessionType;
    }
    key->set_type(static_cast<slpb::SLBfdType>(v));
    return 0;
}

// The session's state, then its configuration when one is asked for.
uint32_t bfdSessStateParse(sl_api_bfd_t o, slpb::SLBfdConfigCommon *cfg, slpb::SLBfdCommonState *state)
{
    sl_api_errcode_t e;
    uint32_t v = 0;
    uint64_t seq = 0;
    if ((e = sl_api_bfd_get_sequence_num(o, &seq))) {
        slLogError("cannot get seqnum slErr 0x%x", e);
        return e;
    }
    state->set_seqnum(seq);
    if ((e = sl_api_bfd_get_state(o, &v))) {
        slLogError("cannot get state slErr 0x%x", e);
        return e;
    }
    // An unknown state is tolerated, an unknown diagnostic is not: state 4 is reported as UNKNOWN
    // and parsing goes on, whereas diagnostic 9 fails the check below and ends the parse with
    // kBfdInternal.
    state->set_status(v >= 1 && v <= 3 ? static_cast<slpb::SLBfdCommonState::SLBfdStateEnum>(v)
                                       : slpb::SLBfdCommonState::SL_BFD_SESSION_STATE_UNKNOWN);
    if ((e = sl_api_bfd_get_diag(o, &v))) {
        slLogError("cannot get diag slErr 0x%x", e);
        return e;
    }
    if (v > 8) {
        slLogError("Unknown diag for slErr 0x%x", 0);
        return kBfdInternal;
    }
    state->set_diag(static_cast<slpb::SLBfdCommonState::SLBfdDiagStateEnum>(v));
    // Notifications pass a null cfg and carry key and state only; a session read passes the
    // configuration of its entry.
    if (cfg) {
        if ((e = sl_api_bfd_get_tx_intrvl_usec(o, &v))) {
            slLogError("cannot get cTx slErr 0x%x", e);
            return e;
        }
        cfg->set_desiredtxintusec(v);
        if ((e = sl_api_bfd_get_detect_mult(o, &v))) {
            slLogError("cannot get cMul slErr 0x%x", e);
            return e;
        }
        cfg->set_detectmultiplier(v);
    }
    return 0;
}

// One library session into the schema's key, configuration (when given)
// and state. Fields read before a failure stay filled.
template <int A>
uint32_t SlBfdSlSessParse(sl_api_bfd_t o, typename BfdFam<A>::Key *key, slpb::SLBfdConfigCommon *cfg,
                          slpb::SLBfdCommonState *state)
{
    if (uint32_t e = bfdSessKeyParse<A>(o, key))
        return e;
    return bfdSessStateParse(o, cfg, state);
}

// Fills rsp from a session answer and frees the batch.
template <int A>
void slGetBfdGetMsgRsp(sl_api_batch_t b, uint32_t err, const std::vector<const typename BfdFam<A>::Key *> &keys,
                       typename BfdFam<A>::MsgRsp *rsp)
{
    // Stays 0 when the library reports no error. The answer then has no per-session results: the
    // summary alone tells of success.
    uint32_t status = 0;
    if (b && err) {
        uint32_t count = 0;
        if (sl_api_errcode_t e = sl_api_bfd_batch_get_bfd_count(b, &count)) {
            status = e;
            slLogError("failed to get BFD count, err 0x%x", e);
        } else if (count != keys.size()) {
            // Results are paired with keys by position, so with a differing count the pairing
            // would be meaningless and no result is listed.
            status = kSlEinval;
            slLogError("bfd count does not match, err 0x%x", kSlEinval);
        } else {
            status = err;
            // Per-session results are listed for this code only; any other failure is reported in
            // the summary alone.
            if (err == kSlSomeErr) {
                for (uint32_t i = 0; i < count; i++) {
                    // Whatever happens, res ends as this session's code: its operation result, or
                    // the error that kept the result from being read. A bad session does not stop
                    // the loop, so the answer has one result for each session, in request order.
                    sl_api_errcode_t e = 0, res = 0;
                    sl_api_bfd_t o = sl_api_bfd_batch_get_bfd(b, i, &e);
                    if (e || !o) {
                        res = e ? e : kSlInternal;
                        slLogError("unexpected null BFD at bfdIdx %u, err 0x%x", i, res);
                    } else if (sl_api_errcode_t e2 = sl_api_bfd_get_op_result(o, &res)) {
                        slLogError("cannot get op result for bfdIdx %u, slErr 0x%x", i, e2);
                        res = e2;
                    } else if (res) {
                        slLogError("Get BFD result: bfdIdx %u, opResult 0x%x", i, res);
                    }
                    auto *r = rsp->add_results();
                    r->mutable_errstatus()->set_status(static_cast<Errno>(res));
                    // If the second of three sessions came without a key, keys holds a pointer,
                    // null and a pointer: three results go out, and the second names no key.
                    if (keys[i])
                        *r->mutable_key() = *keys[i];
                }
            } else {
                slLogError("batch failed, result %u", err);
            }
        }
    } else if (err) {
        // An error answer without its batch still failed: pass it on.
        status = err;
        slLogError("batch failed without batch, result %u", err);
    }
    rsp->mutable_statussummary()->set_status(static_cast<Errno>(status));
    call_dtor(sl_api_bfd_batch_dtor, b);
}

template <int A>
slStreamChan &streamOf()
{
    return A == 1 ? slBfdv4StreamChan() : slBfdv6StreamChan();
}

// Writes one notification of the error type. False means that gRPC could not write to the stream;
// the callers ignore it, since each of them ends the stream next.
template <int A>
bool sendError(grpc::ServerWriter<typename BfdFam<A>::Notif> *w, uint32_t code)
{
    typename BfdFam<A>::Notif n;
    n.set_eventtype(slpb::SL_BFD_EVENT_TYPE_ERROR);
    n.mutable_errstatus()->set_status(static_cast<Errno>(code));
    if (!w->Write(n)) {
        slLogError("could not send error notification to client %s", "write failed");
        return false;
    }
    return true;
}

// One result of the subscription: notifications out, the batch freed.
template <int A>
uint32_t slBfdhandleEvent(grpc::ServerWriter<typename BfdFam<A>::Notif> *w, const slBatchResult &r, bool *subscribed)
{
    // The first non-zero code stops the loop and, through the caller, the stream. Events before it
    // in the batch have already gone to the client: if the third of five fails, the first two were
    // handled and the last two are dropped. A result with neither an error nor a batch gives 0,
    // and the stream goes on.
    uint32_t code = 0;
    if (r.batchErr) {
        slLogError("slBfdhandleEvent: batchErr err 0x%x", r.batchErr);
        code = r.batchErr;
    } else if (r.batch) {
        uint32_t count = 0;
        if (sl_api_errcode_t e = sl_api_bfd_batch_get_bfd_count(r.batch, &count)) {
            slLogError("slBfdhandleEvent: error get BFD count 0x%x", e);
            code = e;
        }
        for (uint32_t i = 0; !code && i < count; i++) {
            sl_api_errcode_t e = 0, res = 0;
            uint32_t kind = 0;
            sl_api_bfd_t o = sl_api_bfd_batch_get_bfd(r.batch, i, &e);
            if (e || !o) {
                code = e ? e : kSlInternal;
                slLogError("slBfdhandleEvent: error null BFD at bfdIdx %u, 0x%x", i, code);
            } else if ((e = sl_api_bfd_get_op_result(o, &res))) {
                slLogError("slBfdhandleEvent: error get_op_result bfdIdx %u, 0x%x", i, e);
                code = e;
            } else if (res) {
                slLogError("slBfdhandleEvent: error opResult bfdIdx %u, 0x%x", i, res);
                code = res;
            } else if ((e = sl_api_bfd_event_get_notif_type(o, &kind))) {
                slLogError("slBfdhandleEvent: error get notif type bfdIdx %u, 0x%x", i, e);
                code = e;
            } else if (kind == 2) {
                *subscribed = true;
                // From now on the stream takes a timeout as a quiet spell instead of a missing
                // reply.
                slLogInfo("slBfdhandleEvent: SL BFD Subscribe reply SUCCESS");
            } else if (kind == 1) {
                // A fresh message for each event, so that no field of the previous session is
                // carried over into this one.
                typename BfdFam<A>::Notif n;
                n.set_eventtype(slpb::SL_BFD_EVENT_TYPE_SESSION_STATE);
                auto *sess = n.mutable_session();
                if ((e = SlBfdSlSessParse<A>(o, sess->mutable_key(), nullptr, sess->mutable_state()))) {
                    slLogError("slBfdhandleEvent  parse err bfdIdx %u, slErr 0x%x", i, e);
                    code = e;
                } else if (!w->Write(n)) {
                    slLogError("slBfdhandleEvent: send failed: %s", "write failed");
                    // Marks a client that can no longer be written to. The test after the loop
                    // then skips sendError, which would have to use the same broken stream.
                    code = kSlNotAvailable;
                }
            } else {
                slLogError("Unknown type %u for bfdIdx %u", kind, i);
                code = kBfdInternal;
            }
        }
    }
    // Each path through the function meets here, so the batch is released once, whether it was
    // read in full, in part or not at all.
    call_dtor(sl_api_bfd_batch_dtor, r.batch);
    if (code && code != kSlNotAvailable)
        sendError<A>(w, code);
    return code;
}

// The end of a stream: a holder of the subscription gives it up. The lock
// is held only to hand the subscription back and ask the library to drop
// it; the drain of what is still queued runs after it, bounded by one
// wait, so a new subscriber of the family never waits for it.
template <int A>
void slBfdNotifStreamCleanup(slStreamChan &rec, SlChanParam &e)
{
    slLogInfo("slBfdNotifStreamCleanup: Cleanup Get Notif routine - chanID %llu", u64(e.chanID));
    bool drain = false;
    {
        std::lock_guard<std::mutex> g(rec.chanLock);
        // A different id means that a newer stream has taken over. The subscription is then that
        // stream's, and an unsubscribe from here would cut off its events, so this one leaves
        // without sending any.
        if (rec.currentChanID.load() == e.chanID) {
            rec.currentChanID = 0;
            // The drain depends on the library having accepted the unsubscribe. If it refused, no
            // closing answer would come and the drain would wait out its whole limit for nothing.
            drain = sLBfdSendRegToSl(5, A, e.chanID) == 0;
            slLogInfo("slBfdNotifStreamCleanup: Send %d UNSUBSCRIBE request", A);
        }
    }
    if (drain) {
        // Fixed once for the whole drain rather than per receive, so a steady flow of queued
        // results cannot prolong it.
        Deadline end = Clock::now() + slWaitLimit();
        for (;;) {
            slBatchResult r;
            // The normal end is Closed, which slBFDUnregRsp brings about behind the unsubscribe
            // answer. Results queued ahead of the close come out first as Ok and have their
            // batches freed.
            ChanStatus st = e.rspChan->recv(&r, nullptr, end);
            if (st == ChanStatus::Ok) {
                if (r.batch) {
                    slLogInfo("slChannelDrain: Freeing allocated batch result");
                    sl_api_bfd_reg_batch_dtor(r.batch);
                }
                continue;
            }
            if (st != ChanStatus::Closed) {
                slLogError("slNotifChannelDrain timeout chanID %llu", u64(e.chanID));
                sl_api_handle_timeout();
            }
            break;
        }
    }
    // Runs last, for a holder and a displaced stream alike: while the drain is going on, the
    // library's answers must still find the channel by this id.
    SLRpcExit(e.chanID);
}

}  // namespace

// A function-local static is built on first use, once even under concurrent calls, and is then
// shared by the streams of the family. IPv6 has its own, so a new IPv4 subscriber does not
// displace an IPv6 one.
slStreamChan &slBfdv4StreamChan()
{
    static slStreamChan s;
    return s;
}

slStreamChan &slBfdv6StreamChan()
{
    static slStreamChan s;
    return s;
}

// Besides the library callback, sLBfdGetNotifStream calls this with a null batch to pass
// kSlNotifTerm to the stream it displaces.
int slBFDRsp(sl_api_batch_t b, uint32_t err, uint64_t chan)
{
    return deliverTo(b, err, chan, "slBFDRsp", sl_api_bfd_batch_dtor, false);
}

// Differs from slBFDRsp in the destructor: a registration batch that nobody waits for has to be
// freed as its own kind.
int slBFDRegRsp(sl_api_batch_t b, uint32_t err, uint64_t chan)
{
    return deliverTo(b, err, chan, "slBFDRsp", sl_api_bfd_reg_batch_dtor, false);
}

int slBFDUnregRsp(sl_api_batch_t b, uint32_t err, uint64_t chan)
{
    // The queue closes behind the final answer; a later record for the id
    // finds it closed and is freed, never queued.
    return deliverTo(b, err, chan, "slBFDRsp", sl_api_bfd_reg_batch_dtor, true);
}

int slBfdStatsRsp(sl_api_batch_t b, uint32_t err, uint64_t chan)
{
    return deliverTo(b, err, chan, "slBfdStatsRsp", sl_api_bfd_global_stats_batch_dtor, false);
}

// C linkage, as the library calls it through a C callback. The return value can be dropped,
// because deliverTo has already disposed of a batch that no call waits for.
extern "C" void sl_bfd_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t chan)
{
    slBFDRsp(b, err, chan);
}

extern "C" void sl_bfd_reg_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t chan)
{
    slBFDRegRsp(b, err, chan);
}

extern "C" void sl_bfd_unreg_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t chan)
{
    slBFDUnregRsp(b, err, chan);
}

extern "C" void sl_bfd_stats_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t chan)
{
    slBfdStatsRsp(b, err, chan);
}

void sLBfdRegOp(ServerContext *ctx, const slpb::SLBfdRegMsg *req, slpb::SLBfdRegMsgRsp *rsp, uint32_t afi)
{
    SlCall call(ctx, kSlLog, kBfdRegTexts, "sLBfdRegOp", "sLBfdRegOp: Nil regMsg");
    if (uint32_t c = call.admit(req))
        return setErr(rsp, c);
    std::string op = regOpName(req->oper());
    slLogInfo("sLBfdRegOp: afi %u Op %s", afi, op.c_str());
    // Whatever code openChan gives, the client is told kRpcBfdInternal.
    if (call.openChan())
        return setErr(rsp, kRpcBfdInternal);
    // The schema's operations are mapped one by one, so this does not depend on their numbers
    // matching the library's opcodes. The value 0 marks an operation to be refused before anything
    // is sent.
    uint32_t opcode = req->oper() == slpb::SL_REGOP_REGISTER     ? 1
                      : req->oper() == slpb::SL_REGOP_UNREGISTER ? 2
                      : req->oper() == slpb::SL_REGOP_EOF        ? 3
                                                                 : 0;
    if (!opcode) {
        slLogError("sLBfdRegOp: %s invalid operation", op.c_str());
        return setErr(rsp, kEnotsup);
    }
    if (uint32_t c = sLBfdSendRegToSl(opcode, afi, call.chanID())) {
        slLogError("sLBfdRegOp: failed to %s batch", op.c_str());
        return setErr(rsp, c);
    }
    slLogInfo("sLBfdRegOp: %s called sl_api, afi %u, chanID %llu", op.c_str(), afi, u64(call.chanID()));
    slBatchResult r;
    // When the wait fails there is no batch to free here: the one sent is with the library, and an
    // answer that later finds no channel is destroyed by deliverTo.
    if (uint32_t c = slCallWait(ctx, call.chan(), kSlLog, kBfdRegWaitTexts, op.c_str(), &r))
        return setErr(rsp, c);
    // Of the result only batchErr is passed on; the batch itself is freed unread.
    call_dtor(sl_api_bfd_reg_batch_dtor, r.batch);
    setErr(rsp, r.batchErr);
}

void sLBfdGet(ServerContext *ctx, const slpb::SLBfdGetMsg *req, slpb::SLBfdGetMsgRsp *rsp)
{
    // The limits are read by direct calls that return at once, so no channel is opened: a
    // temporary SlCall does the admission check and nothing more.
    if (uint32_t c = SlCall(ctx, kSlLog, kBfdRegTexts, "sLBfdGet", "sLBfdGet: getMsg nil").admit(req))
        return setErr(rsp, c);
    uint32_t v = 0;
    sl_api_errcode_t e;
    if ((e = sl_api_max_bfds_per_batch(&v))) {
        slLogError("sLBfdGet get max BFD Sessions per Batch failed 0x%x", e);
        return setErr(rsp, e);
    }
    rsp->set_maxbfdsessioncfgperslbfdmsg(v);
    // Hop type 1 is single and 2 multi, the numbers that sessType gives. Each value is stored
    // before the next read reuses v. If a read fails, the limits set so far stay in the response
    // beside the error status.
    if ((e = sl_api_get_min_tx_interval(1, &v))) {
        slLogError("sLBfdGet get min BFD Tx Interval Single - failed 0x%x", e);
        return setErr(rsp, e);
    }
    rsp->set_minbfdtxintervalsinglehop(v);
    if ((e = sl_api_get_min_tx_interval(2, &v))) {
        slLogError("sLBfdGet get min BFD Tx Interval Multi - failed 0x%x", e);
        return setErr(rsp, e);
    }
    rsp->set_minbfdtxintervalmultihop(v);
    if ((e = sl_api_get_min_detect_multplr(1, &v))) {
        slLogError("sLBfdGet get min BFD detect multip Single - failed 0x%x", e);
        return setErr(rsp, e);
    }
    rsp->set_minbfddetectmultipliersinglehop(v);
    if ((e = sl_api_get_min_detect_multplr(2, &v))) {
        slLogError("sLBfdGet get min BFD detect multip Multi - failed 0x%x", e);
        return setErr(rsp, e);
    }
    rsp->set_minbfddetectmultipliermultihop(v);
    setErr(rsp, 0);
}

void slBfdGetStats(ServerContext *ctx, uint32_t afi, const slpb::SLBfdGetMsg *req, slpb::SLBfdGetStatsMsgRsp *rsp)
{
    SlCall call(ctx, kSlLog, kSlTexts, "slBfdGetStats", "slBfdGetStats: rcvdMsg nil");
    if (uint32_t c = call.open(req))
        return setErr(rsp, c);
    sl_api_errcode_t err = 0;
    sl_api_batch_t b = sl_api_bfd_global_stats_batch_ctor(0, &err);
    if (err || !b) {
        slLogError(err ? "slBfdGetStats: batch_ctor err 0x%x" : "slBfdGetStats: batch_ctor nil 0x%x", err);
        call_dtor(sl_api_bfd_global_stats_batch_dtor, b);
        return setErr(rsp, err ? err : kSlInternal);
    }
    // If the library refuses, the batch is still owned here and is freed. Once it accepts, the
    // batch is the library's, which is why the failed wait below returns without freeing anything.
    if ((err = sl_api_bfd_get_global_stats(b, afi, sl_bfd_stats_cb, call.chanID()))) {
        sl_api_bfd_global_stats_batch_dtor(b);
        slLogError("slBfdGetStats: get stats err 0x%x", err);
        return setErr(rsp, err);
    }
    slBatchResult r;
    if (uint32_t c = call.wait(&r))
        return setErr(rsp, c);
    uint32_t status = 0, count = 0, n = 0;
    uint64_t seq = 0;
    // Assigned in the init part of an else-if below, whose condition tests err alone; a null s
    // without an error is caught by the branch after it.
    sl_api_bfd_stats_t s = nullptr;
    // Each check relies on the ones before it, so their order matters. Count and sequence number
    // enter the response only after both have been read, which leaves a failed answer with its
    // status alone. All branches meet at the single release of the batch.
    if (r.batchErr) {
        slLogError("slBfdGetStats: batchErr err 0x%x", r.batchErr);
        status = r.batchErr;
    } else if (!r.batch) {
        slLogError("slBfdGetStats: nil stats err 0x%x", kSlInternal);
        status = kSlInternal;
    } else if ((err = sl_api_bfd_global_stats_batch_get_stats_count(r.batch, &count))) {
        slLogError("slBfdGetStats: get stats count err 0x%x", err);
        status = err;
    } else if (count != 1) {
        slLogError("slBfdGetStats: bad stats count %u", count);
        status = kSlInternal;
    } else if (s = sl_api_bfd_global_stats_batch_get_stats(r.batch, 0, &err); err) {
        slLogError("slBfdGetStats: get stats err 0x%x", err);
        status = err;
    } else if (!s) {
        slLogError("slBfdGetStats: nil stats err 0x%x", kSlInternal);
        status = kSlInternal;
    } else if ((err = sl_api_bfd_global_stats_get_bfd_count(s, &n))) {
        slLogError("slBfdGetStats: get bfd count err 0x%x", err);
        status = err;
    } else if ((err = sl_api_bfd_global_stats_get_sequence_num(s, &seq))) {
        slLogError("slBfdGetStats: get seq num err 0x%x", err);
        status = err;
    } else {
        rsp->set_bfdcount(n);
        rsp->set_seqnum(seq);
    }
    call_dtor(sl_api_bfd_global_stats_batch_dtor, r.batch);
    setErr(rsp, status);
}

namespace {

// One session of an add, update or delete into batch b, or its error code
// in its place; its key, when it has one, goes to *keys for the answer. 0,
// or the status to fail the request with when the batch cannot take it.
template <int A>
uint32_t bfdOpEntry(sl_api_batch_t b, const typename BfdFam<A>::Msg &req, uint32_t i, const char *op,
                    std::vector<const typename BfdFam<A>::Key *> *keys)
{
    const auto &sess = req.sessions(static_cast<int>(i));
    sl_api_errcode_t err = 0;
    // Stays null for a session without a key and is reset to null when the constructor fails. The
    // batch then gets a null object together with the code, so that position i is still filled.
    sl_api_bfd_t o = nullptr;
    uint32_t code = 0;
    bool tooLong = false;
    if (!sess.has_key()) {
        // The null keeps keys in step with the batch: index i means session i in both.
        keys->push_back(nullptr);
        slLogError("%s can't access BFD Key, bfdIdx=%u", op, i);
        code = kBfdInvalidNbr;
    } else {
        const auto &k = sess.key();
        // Points into the request, not to a copy, so the request must outlive keys. In
        // sLBfdSessionOp it lasts until the answer has been built.
        keys->push_back(&k);
        // From here the chain sets one attribute per step, and the first failure leaves its code
        // and skips the rest. Interface and VRF are set only when they are named and the
        // configuration only when present; neighbour, type and source are set for each session.
        o = sl_api_bfd_ctor(&err);
        if (err || !o) {
            slLogError("%s failed to allocate BFD session, bfdIdx=%u", op, i);
            if (o)
                sl_api_bfd_dtor(o);
            o = nullptr;
            code = err ? err : kSlInternal;
        } else if ((code = setAddr<A>(o, k, false, "failed to set Nbr Addr", &tooLong))) {
            if (tooLong)
                slLogError("%s failed to goByteSliceToCArray Addr, bfdIdx=%u", op, i);
            else
                slLogError("%s failed to set Nbr Addr bfdIdx=%u", op, i);
        } else if (k.has_interface() && k.interface().Interface_case() == slpb::SLInterface::kName &&
                   !k.interface().name().empty() &&
                   (code = sl_api_bfd_set_interface_name(o, std::string(k.interface().name()).c_str()))) {
            slLogError("%s failed to set Interface, bfdIdx=%u", op, i);
        } else if (!k.vrfname().empty() && (code = sl_api_bfd_set_vrf_name(o, std::string(k.vrfname()).c_str()))) {
            slLogError("%s failed to set VRF, bfdIdx=%u", op, i);
        } else if ((code = sl_api_bfd_set_session_type(o, sessType(k.type())))) {
            slLogError("%s failed to set Type, bfdIdx=%u", op, i);
        } else if ((code = setAddr<A>(o, k, true, "failed to set SrcIP", &tooLong))) {
            if (tooLong)
                slLogError("%s failed to goByteSliceToCArray SAddr, bfdIdx=%u", op, i);
            else
                slLogError("%s failed to set SrcIP, bfdIdx=%u", op, i);
        } else if (sess.has_config()) {
            if ((code = sl_api_bfd_set_tx_intrvl_usec(o, sess.config().desiredtxintusec())))
                slLogError("%s failed to set TxInt, bfdIdx=%u", op, i);
            else if ((code = sl_api_bfd_set_detect_mult(o, sess.config().detectmultiplier())))
                slLogError("%s failed to set Multiplier, bfdIdx=%u", op, i);
        }
    }
    // Good and bad sessions both come here. A session that could not be built goes in with its
    // code, so the others can still proceed: with a bad second session of three, the batch has
    // three entries and the code sits in the second.
    if (sl_api_errcode_t pe = sl_api_bfd_batch_set_bfd(b, o, code)) {
        // A batch one entry short would read every later result against
        // the wrong session: the request fails instead.
        slLogError("%s failed to set Session in batch, bfdIdx=%u", op, i);
        // The batch did not take the object, so it still has to be freed here.
        if (o)
            sl_api_bfd_dtor(o);
        return pe;
    }
    return 0;
}

}  // namespace

template <int A>
void sLBfdSessionOp(ServerContext *ctx, const typename BfdFam<A>::Msg *req, typename BfdFam<A>::MsgRsp *rsp)
{
    // This response reports failures of the whole request in statussummary, not in errstatus, so
    // setErr does not fit.
    auto summary = [rsp](uint32_t c) { rsp->mutable_statussummary()->set_status(static_cast<Errno>(c)); };
    // A temporary call checks the request first: the label of the real call is the operation's
    // name, which can be read only once req has passed the check.
    if (uint32_t c = SlCall(ctx, kSlLog, kSlTexts, "sLBfdSessionOp", A == 1 ? "v4BfdMsg is Nil" : "v6BfdMsg is Nil")
                         .admit(req))
        return summary(c);
    // Owns the characters that op points to, so it has to live as long as op is in use.
    std::string opn = objOpName(req->oper());
    const char *op = opn.c_str();
    uint32_t n = static_cast<uint32_t>(req->sessions_size());
    // Past the check, the call's lines name its operation.
    SlCall call(ctx, kSlLog, kSlOpTexts, op);
    if (uint32_t c = call.openChan())
        return summary(c);
    sl_api_errcode_t err = 0;
    sl_api_batch_t b = sl_api_bfd_batch_ctor(n, &err);
    if (err || !b) {
        slLogError("%s failed to create BFD batch", op);
        call_dtor(sl_api_bfd_batch_dtor, b);
        return summary(err ? err : kSlInternal);
    }
    std::vector<const typename BfdFam<A>::Key *> keys;
    for (uint32_t i = 0; i < n; i++) {
        // Non-zero only when the batch refuses an entry. A faulty session returns 0 here and
        // travels in the batch with its code.
        if (uint32_t c = bfdOpEntry<A>(b, *req, i, op, &keys)) {
            sl_api_bfd_batch_dtor(b);
            return summary(c);
        }
    }
    slLogInfo("sLBfdSessionOp: %s Calling SL Lib afi %d", op, A);
    int oper = req->oper();
    // The raw number is tested because the field can hold a value that the enum does not define.
    // For 0 or 4 the batch has not been sent yet and is freed here.
    if (oper < 1 || oper > 3) {
        sl_api_bfd_batch_dtor(b);
        slLogError("sLBfdSessionOp unknown Oper %s", op);
        return summary(kSlEinval);
    }
    const uint64_t chan = call.chanID();
    // 1 adds, 2 updates, 3 deletes. Once one of these returns 0, b is no longer touched: the
    // answer brings its batch in r, and slGetBfdGetMsgRsp frees that one.
    err = oper == 1   ? sl_api_bfd_batch_bfd_add(b, A, sl_bfd_cb, chan)
          : oper == 2 ? sl_api_bfd_batch_bfd_update(b, A, sl_bfd_cb, chan)
                      : sl_api_bfd_batch_bfd_delete(b, A, sl_bfd_cb, chan);
    if (err) {
        sl_api_bfd_batch_dtor(b);
        slLogError("sLBfdSessionOp failed to %s batch", op);
        return summary(err);
    }
    slLogInfo("%s called sl_api, chanID %llu, Sessions %u", op, u64(chan), n);
    slBatchResult r;
    if (uint32_t c = call.wait(&r))
        return summary(c);
    slGetBfdGetMsgRsp<A>(r.batch, r.batchErr, keys, rsp);
}

namespace {

// The session key of a get into o: 0, or the status to answer.
template <int A>
uint32_t bfdGetKey(sl_api_bfd_t o, const typename BfdFam<A>::GetMsg &req)
{
    const auto &k = req.key();
    uint32_t code = 0;
    uint32_t t = sessType(k.type());
    // These local strings back the c_str pointers passed below. An empty name is handed to the
    // setter as null, whereas bfdOpEntry leaves the setter out.
    std::string vrf = k.vrfname();
    std::string ifname = k.has_interface() && k.interface().Interface_case() == slpb::SLInterface::kName
                             ? k.interface().name()
                             : std::string();
    if (!t) {
        slLogError("slBfdSessionGet: unknown type %s",
                   slpb::SLBfdType_Name(static_cast<slpb::SLBfdType>(k.type())).c_str());
        code = kSlEinval;
    } else if ((code = sl_api_bfd_set_session_type(o, t))) {
        slLogError("slBfdSessionGet: set_session_type err 0x%x", code);
    } else if ((code = sl_api_bfd_set_vrf_name(o, vrf.empty() ? nullptr : vrf.c_str()))) {
        slLogError("slBfdSessionGet: set_vrf_name err 0x%x", code);
    } else if ((code = sl_api_bfd_set_interface_name(o, ifname.empty() ? nullptr : ifname.c_str()))) {
        slLogError("slBfdSessionGet: set_interface_name err 0x%x", code);
    } else {
        code = setAddrs<A>(o, k, A == 1 ? "slBfdSessionGet: set_ipv4_nbr err" : "slBfdSessionGet: set_ipv6_nbr err",
                           A == 1 ? "slBfdSessionGet: set_ipv4_src err" : "slBfdSessionGet: set_ipv6_src err");
    }
    return code;
}

// The session the get names (all without a key) into batch b, and the
// library's get answering on chanID: 0, or the status to answer. The batch
// stays the caller's.
template <int A>
uint32_t bfdGetAsk(const typename BfdFam<A>::GetMsg &req, sl_api_batch_t b, uint64_t chanID)
{
    sl_api_errcode_t err = 0;
    // A get without a key needs an object too, since the object carries the sequence number.
    sl_api_bfd_t o = sl_api_bfd_ctor(&err);
    if (err || !o) {
        slLogError(err ? "slBfdSessionGet: bfd_ctor err 0x%x" : "slBfdSessionGet: bfd_ctor nil err 0x%x", err);
        if (o)
            sl_api_bfd_dtor(o);
        return err ? err : kSlInternal;
    }
    // A refused sequence number ends the request: the object is gone.
    if ((err = sl_api_bfd_set_sequence_num(o, req.seqnum()))) {
        slLogError("slBfdSessionGet: set_sequence_num err 0x%x", err);
        sl_api_bfd_dtor(o);
        return err;
    }
    if (req.has_key()) {
        if (uint32_t code = bfdGetKey<A>(o, req)) {
            sl_api_bfd_dtor(o);
            return code;
        }
    }
    if ((err = sl_api_bfd_batch_set_bfd(b, o, 0))) {
        slLogError("slBfdSessionGet: set_bfd err 0x%x", err);
        sl_api_bfd_dtor(o);
        return err;
    }
    // The object belongs to the batch since set_bfd succeeded, so this failure returns without
    // freeing it; the caller's release of b covers both.
    if ((err = sl_api_bfd_batch_bfd_get(b, A, req.entriescount(), req.getnext() ? 1 : 0, sl_bfd_cb, chanID))) {
        slLogError("slBfdSessionGet: batch_bfd_get err 0x%x %u %s %s", err, req.entriescount(), "false",
                   req.getnext() ? "true" : "false");
        return err;
    }
    return 0;
}

// The library's answer into rsp (end-of-file flag and sessions): 0, or the
// status to answer.
template <int A>
uint32_t bfdGetRead(const slBatchResult &r, typename BfdFam<A>::GetMsgRsp *rsp)
{
    sl_api_errcode_t err = 0;
    uint32_t count = 0;
    uint8_t eof = 0;
    if (r.batchErr) {
        slLogError("slBfdSessionGet: batchErr err 0x%x", r.batchErr);
        return r.batchErr;
    }
    if (!r.batch) {
        slLogError("slBfdSessionGet: cBatch nil err 0x%x", kSlInternal);
        return kSlInternal;
    }
    if ((err = sl_api_bfd_batch_get_eof(r.batch, &eof))) {
        slLogError("slBfdSessionGet: eof error 0x%x", err);
        return err;
    }
    // Set before the sessions are read, so a response that fails midway still carries the flag.
    rsp->set_eof(eof != 0);
    if ((err = sl_api_bfd_batch_get_bfd_count(r.batch, &count))) {
        slLogError("slBfdSessionGet: get_bfd_count err 0x%x", err);
        return err;
    }
    for (uint32_t i = 0; i < count; i++) {
        sl_api_errcode_t res = 0;
        sl_api_bfd_t g = sl_api_bfd_batch_get_bfd(r.batch, i, &err);
        if (err) {
            slLogError("slBfdSessionGet: batch_get_bfd err 0x%x", err);
            return err;
        }
        if (!g) {
            slLogError("slBfdSessionGet: cBfd nil err 0x%x", kSlInternal);
            return kSlInternal;
        }
        if ((err = sl_api_bfd_get_op_result(g, &res))) {
            slLogError("slBfdSessionGet: get_op_result err 0x%x", err);
            return err;
        }
        // One failed session ends the read with its code, unlike a session operation, whose answer
        // can list a result for each session.
        if (res) {
            slLogError("slBfdSessionGet: cOpRes err 0x%x", res);
            return res;
        }
        // The session is parsed into a scratch message because SlBfdSlSessParse can leave an entry
        // half filled when it fails, and such an entry must not reach the client. If the third of
        // four sessions fails, rsp holds the first two complete, and the error becomes its status.
        typename BfdFam<A>::GetMsgRsp tmp;
        auto *en = tmp.add_entries();
        if ((err = SlBfdSlSessParse<A>(g, en->mutable_key(), en->mutable_config(), en->mutable_state()))) {
            slLogError("slBfdSessionGet: SlBfdSlSessParse err 0x%x", err);
            return err;
        }
        *rsp->add_entries() = std::move(*en);
    }
    return 0;
}

}  // namespace

template <int A>
void slBfdSessionGet(ServerContext *ctx, const typename BfdFam<A>::GetMsg *req, typename BfdFam<A>::GetMsgRsp *rsp)
{
    SlCall call(ctx, kSlLog, kSlTexts, "slBfdSessionGet",
                A == 1 ? "slBfdSessionGet: error nil get4Msg" : "slBfdSessionGet: error nil get6Msg");
    if (uint32_t c = call.open(req))
        return setErr(rsp, c);
    sl_api_errcode_t err = 0;
    // One entry is enough: the batch carries just the object of this request, and the number of
    // sessions wanted goes separately as entriescount.
    sl_api_batch_t b = sl_api_bfd_batch_ctor(1, &err);
    if (err || !b) {
        slLogError(err ? "slBfdSessionGet: batch_ctor err 0x%x" : "slBfdSessionGet: batch_ctor nil err 0x%x", err);
        call_dtor(sl_api_bfd_batch_dtor, b);
        return setErr(rsp, err ? err : kSlInternal);
    }
    if (uint32_t c = bfdGetAsk<A>(*req, b, call.chanID())) {
        sl_api_bfd_batch_dtor(b);
        return setErr(rsp, c);
    }
    slBatchResult r;
    if (uint32_t c = call.wait(&r))
        return setErr(rsp, c);
    // bfdGetRead leaves the batch to its caller on success and failure alike, so it is freed once,
    // right after the read.
    uint32_t status = bfdGetRead<A>(r, rsp);
    call_dtor(sl_api_bfd_batch_dtor, r.batch);
    setErr(rsp, status);
}

template <int A>
void sLBfdGetNotifStream(ServerContext *ctx, grpc::ServerWriter<typename BfdFam<A>::Notif> *w)
{
    slStreamChan &rec = streamOf<A>();
    // A stream has no single response to hold a status, so a refusal goes out as an error
    // notification before the stream ends.
    if (uint32_t c = SlCall(ctx, kSlLog, kSlNotifTexts, "sLBfdGetNotifStream").admit()) {
        sendError<A>(w, c);
        return;
    }
    SlChanParam e;
    if (!slNewChan(kNotifQueue, &e)) {
        slLogError("Could not insert chanItem for BFD Notif");
        sendError<A>(w, kSlInternal);
        return;
    }
    uint64_t prev;
    uint32_t sub;
    {
        // Taking over the holder and subscribing are one step under the lock. Otherwise an older
        // stream could find itself still the holder, then send its unsubscribe after this
        // subscribe, and leave the new stream without events.
        std::lock_guard<std::mutex> g(rec.chanLock);
        prev = rec.currentChanID.exchange(e.chanID);
        slLogInfo("sLBfdGetNotifStream: Sending v%d SUBSCRIBE request", A);
        sub = sLBfdSendRegToSl(4, A, e.chanID);
    }
    // Non-zero when another stream of the family held the subscription. With stream 5 running,
    // stream 9 stores 9, gets 5 back and sends it kSlNotifTerm; stream 5 then ends itself, finds 9
    // in the holder and leaves the subscription alone. The delivery needs no lock, as prev is a
    // local copy.
    if (prev)
        slBFDRsp(nullptr, kSlNotifTerm, prev);
    if (sub) {
        slLogError("Could not subscribe for BFD events 0x%x", sub);
        sendError<A>(w, sub);
        // The holder was set before the subscribe was tried, so a refusal needs the full cleanup:
        // it resets the holder to 0, unless a newer stream has already replaced this id.
        slBfdNotifStreamCleanup<A>(rec, e);
        return;
    }
    bool subscribed = false;
    for (;;) {
        slBatchResult r;
        ChanStatus st = slWait(*e.rspChan, &r, ctx);
        if (st == ChanStatus::Ok) {
            slLogInfo("sLBfdGetNotifStream:received result from chanID %llu", u64(e.chanID));
            // Being displaced is an expected end, so it is handled apart from event errors; the
            // client still learns the reason from a last error notification.
            if (r.batchErr == kSlNotifTerm) {
                call_dtor(sl_api_bfd_batch_dtor, r.batch);
                sendError<A>(w, kSlNotifTerm);
                break;
            }
            if (slBfdhandleEvent<A>(w, r, &subscribed)) {
                slLogError("SL BFD event error");
                break;
            }
            continue;
        }
        // Quiet periods are normal once the subscription is confirmed. Before that, a timeout
        // means that the reply to the subscribe has not come, and the stream ends.
        if (st == ChanStatus::Timeout && subscribed)
            continue;
        if (st == ChanStatus::Timeout) {
            slLogError("timeout chanID %llu, rspChan %p", u64(e.chanID), static_cast<void *>(e.rspChan.get()));
            sl_api_handle_timeout();
        } else if (st == ChanStatus::Closed) {
            // The queue was closed behind an answer that found it full.
            slLogError("sLBfdGetNotifStream: reply queue closed, chanID %llu", u64(e.chanID));
        }
        // Reached after an unconfirmed timeout, a closed queue or any other status that is not Ok;
        // each goes on to the cleanup below.
        break;
    }
    slBfdNotifStreamCleanup<A>(rec, e);
}

// The template bodies are visible only in this source, while the header offers them to others such
// as the IPv6 service. Without these instantiations, calls from there would not link.
template void sLBfdSessionOp<1>(ServerContext *, const BfdFam<1>::Msg *, BfdFam<1>::MsgRsp *);
template void sLBfdSessionOp<2>(ServerContext *, const BfdFam<2>::Msg *, BfdFam<2>::MsgRsp *);
template void slBfdSessionGet<1>(ServerContext *, const BfdFam<1>::GetMsg *, BfdFam<1>::GetMsgRsp *);
template void slBfdSessionGet<2>(ServerContext *, const BfdFam<2>::GetMsg *, BfdFam<2>::GetMsgRsp *);
template void sLBfdGetNotifStream<1>(ServerContext *, grpc::ServerWriter<BfdFam<1>::Notif> *);
template void sLBfdGetNotifStream<2>(ServerContext *, grpc::ServerWriter<BfdFam<2>::Notif> *);

// The gRPC status is OK even when the operation failed, so a client has to look at the status
// inside rsp. The same holds for the other methods here; the 1 selects IPv4.
Status SLBfdv4OperServer::SLBfdv4RegOp(ServerContext *ctx, const slpb::SLBfdRegMsg *req, slpb::SLBfdRegMsgRsp *rsp)
{
    sLBfdRegOp(ctx, req, rsp, 1);
    return Status::OK;
}

Status SLBfdv4OperServer::SLBfdv4Get(ServerContext *ctx, const slpb::SLBfdGetMsg *req, slpb::SLBfdGetMsgRsp *rsp)
{
    sLBfdGet(ctx, req, rsp);
    return Status::OK;
}

Status SLBfdv4OperServer::SLBfdv4GetStats(ServerContext *ctx, const slpb::SLBfdGetMsg *req,
                                          slpb::SLBfdGetStatsMsgRsp *rsp)
{
    slBfdGetStats(ctx, 1, req, rsp);
    return Status::OK;
}

// The request is not used. Returning is what ends the stream for the client, and the body returns
// only after its cleanup, so the subscription is settled by then.
Status SLBfdv4OperServer::SLBfdv4GetNotifStream(ServerContext *ctx, const slpb::SLBfdGetNotifMsg *,
                                                grpc::ServerWriter<slpb::SLBfdv4Notif> *w)
{
    sLBfdGetNotifStream<1>(ctx, w);
    return Status::OK;
}

Status SLBfdv4OperServer::SLBfdv4SessionOp(ServerContext *ctx, const slpb::SLBfdv4Msg *req, slpb::SLBfdv4MsgRsp *rsp)
{
    sLBfdSessionOp<1>(ctx, req, rsp);
    slLogInfo("SLBfdv4SessionOp Responding with %s", rsp->ShortDebugString().c_str());
    return Status::OK;
}

Status SLBfdv4OperServer::SLBfdv4SessionGet(ServerContext *ctx, const slpb::SLBfdv4GetMsg *req,
                                            slpb::SLBfdv4GetMsgRsp *rsp)
{
    slBfdSessionGet<1>(ctx, req, rsp);
    return Status::OK;
}

}  // namespace tessal::sl
