// gNOI MPLS: LSP clears, LSP counter clears and the MPLS ping, each one
// native MPLS action; the ping's echo replies are streamed once the whole
// action has answered.
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "gnoi/gnoi_frame.h"
#include "gnoi/gnoi_diag.h"
#include "gnoi/gnoi_os.h"
#include "gnoi/gnoi_services.h"
#include "gnoi/gnoi_stats.h"
#include "gnoi/tessal_vesk_yang.h"
#include "front/services.h"
#include "kit/json_error.h"
#include "kit/tessallog.h"
#include "kit/utils/input_bounds.h"

namespace tessal::gnoi {

using grpc::Status;
using grpc::StatusCode;
using Json = nlohmann::json;

namespace {

// The options both ping requests carry, then the request's text; a
// template error ends the call.
template <typename Req> Status pingText(Req &r, const MplsPingOptions &o, std::string *text)
{
    r.ReplyMode = o.reply_mode;
    r.RepeatCount = o.count;
    r.DataSize = o.size;
    r.SourceAddr = o.source;
    r.MPLSTtl = o.ttl;
    r.TrafficClass = o.traffic_class;
    VeskJson j = r.EmitVeskYangJson();
    if (!j.err.empty())
        return Err(StatusCode::INTERNAL, j.err);
    *text = j.text;
    return Status::OK;
}

}  // namespace

Status mplsPingLdpFec(const std::string &fec, const MplsPingOptions &o, std::string *text)
{
    logger().Println({"IP address string:", fec});
    size_t slash = fec.find('/');
    std::string addr = fec.substr(0, slash);
    std::string len = slash == std::string::npos ? "" : fec.substr(slash + 1);
    unsigned char buf[16];
    bool v4 = inet_pton(AF_INET, addr.c_str(), buf) == 1;
    bool v6 = !v4 && inet_pton(AF_INET6, addr.c_str(), buf) == 1;
    char *end = nullptr;
    long plen = len.empty() || len.find_first_not_of("0123456789") != std::string::npos ? -1
                                                                                          : strtol(len.c_str(), &end, 10);
    if ((!v4 && !v6) || plen < 0 || plen > (v4 ? 32 : 128) || len.size() > 3)
        return Err(StatusCode::INVALID_ARGUMENT, "gNOI: MPLSPing: Invalid CIDR Address");
    logger().Println({"IP address, Prefix:", addr, " ", std::to_string(plen)});
    // An IPv4 address written in IPv6 form counts as IPv4.
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (v6 && memcmp(buf, mapped, sizeof mapped) != 0) {
        logger().Println({"IPV6 addr not supported"});
        return Err(StatusCode::UNIMPLEMENTED, "IPv6 Address not supported");
    }
    logger().Println({"gNOI req:", o.reply_mode, " ", std::to_string(o.count), " ", std::to_string(o.size), " ",
                      o.source, " ", std::to_string(o.ttl), " ", std::to_string(o.traffic_class)});
    VeskMPLSPingLdpFecReq r;
    r.IpAddr = addr;
    r.Prefix = static_cast<uint32_t>(plen);
    return pingText(r, o, text);
}

Status mplsPingRsvpTeLspName(const std::string &name, const MplsPingOptions &o, std::string *text)
{
    logger().Println({"RSVP-TE Lsp Name:", name});
    VeskMPLSPingRsvpLspNameReq r;
    r.RsvpLspName = name;
    return pingText(r, o, text);
}

namespace {

// Sends one clear action. A template error ends the call: an empty text
// would reach the front end as a request of its own.
Status sendClear(MPLSServer &s, grpc::ServerContext *ctx, const char *label, const VeskJson &j)
{
    if (j.err.empty())
        logger().Println({label, " action: ", j.text});
    std::string reply;
    return sendYangAction(s.sv, ctx, label, j, &reply);
}

Status clearLspWork(MPLSServer &s, grpc::ServerContext *ctx, const ::gnoi::mpls::ClearLSPRequest &req)
{
    std::string user;
    Status st = authUserAndSessionLimitIncr(ctx, &user);
    if (!st.ok())
        return st;
    Admission adm(user);
    VeskJson j;
    switch (static_cast<int>(req.mode())) {
    case 0:
    case 1: {
        VeskMPLSClearLSPDefaultReq r;
        r.Name = req.name();
        j = r.EmitVeskYangJson();
        break;
    }
    case 2: j = VeskMPLSClearLSPResetAllReq().EmitVeskYangJson(); break;
    case 3:
    case 4: {
        VeskMPLSClearLSPAutoBwNameReq r;
        r.Name = req.name();
        j = r.EmitVeskYangJson();
        break;
    }
    default:
        logger().Println({"gNOI: ClearLSP: Unsupported mode ", std::to_string(static_cast<int>(req.mode()))});
        return Err(StatusCode::INVALID_ARGUMENT, "gNOI: ClearLSP: Unsupported mode");
    }
    return sendClear(s, ctx, "gNOI MPLS ClearLSP", j);
}

Status clearCountersWork(MPLSServer &s, grpc::ServerContext *ctx, const ::gnoi::mpls::ClearLSPCountersRequest &req)
{
    std::string user;
    Status st = authUserAndSessionLimitIncr(ctx, &user);
    if (!st.ok())
        return st;
    Admission adm(user);
    VeskMPLSClearLSPCountersReq r;
    r.Name = req.name();
    return sendClear(s, ctx, "gNOI MPLS ClearLSPCounters", r.EmitVeskYangJson());
}

// The ping's options from the request, with the defaults of an unset
// count (3) and size (100).
MplsPingOptions pingOptions(const ::gnoi::mpls::MPLSPingRequest &req)
{
    MplsPingOptions o;
    switch (req.reply_mode()) {
    case ::gnoi::mpls::MPLSPingRequest::IPV4: o.reply_mode = "ipv4"; break;
    case ::gnoi::mpls::MPLSPingRequest::ROUTER_ALERT: o.reply_mode = "router-alert"; break;
    default: o.reply_mode = std::to_string(static_cast<int>(req.reply_mode())); break;
    }
    o.count = req.count() == 0 ? 3 : req.count();
    o.size = req.size() == 0 ? 100 : req.size();
    o.source = req.source_address();
    o.ttl = req.mpls_ttl();
    o.traffic_class = req.traffic_class();
    logger().Println({"Req param:replyMode, count, size, srcAddr, ttl, exp ", o.reply_mode, " ",
                      std::to_string(o.count), " ", std::to_string(o.size), " ", o.source, " ", std::to_string(o.ttl),
                      " ", std::to_string(o.traffic_class)});
    return o;
}

// The device's ping replies, one response each to the client.
Status pingReplies(const std::string &reply, grpc::ServerWriter<::gnoi::mpls::MPLSPingResponse> *w)
{
    Json doc = parseJsonOrDiscarded<Json>(reply);
    if (doc.is_discarded() || !doc.is_object())
        return Err(StatusCode::INTERNAL, "gNOI MPLS Ping: reply is not a JSON object");
    Json replies = Json::array();
    auto out = doc.find("Zorvane-Kelvo-Vesk-mpls-ping-act:output");
    if (out != doc.end() && out->is_object()) {
        auto mr = out->find("mpls-ping-response");
        if (mr != out->end() && mr->is_object()) {
            auto rs = mr->find("replies");
            if (rs != mr->end() && rs->is_object())
                replies = rs->value("reply", Json::array());
        }
    }
    if (!replies.is_array())
        return Err(StatusCode::INTERNAL, "gNOI MPLS Ping: reply is not a list");
    ::gnoi::mpls::MPLSPingResponse r;
    for (const Json &rp : replies) {
        if (!rp.is_object())
            return Err(StatusCode::INTERNAL, "gNOI MPLS Ping: reply entry is not an object");
        logger().Println({"rply:", rp.dump()});
        const Json &idx = rp.value("reply-index", Json(""));
        std::string it = idx.is_string() ? idx.get<std::string>() : "";
        char *end = nullptr;
        unsigned long seq = it.empty() ? 0 : strtoul(it.c_str(), &end, 10);
        if (it.empty() || *end != 0 || seq > UINT32_MAX || it[0] == '-')
            seq = 0;
        r.set_seq(static_cast<uint32_t>(seq));
        const Json &rc = rp.value("return-char", Json(""));
        std::string c = rc.is_string() ? rc.get<std::string>() : "";
        r.set_response(c == "!"   ? ::gnoi::mpls::MPLSPingResponse::SUCCESS
                       : c == "Q" ? ::gnoi::mpls::MPLSPingResponse::NOT_SENT
                                  : ::gnoi::mpls::MPLSPingResponse::TIMEOUT);
        const Json &d = rp.value("duration", Json(0));
        r.set_response_time(d.is_number_unsigned() ? d.get<uint64_t>()
                            : d.is_number_integer() && d.get<int64_t>() > 0 ? static_cast<uint64_t>(d.get<int64_t>())
                                                                            : 0);
        if (!w->Write(r))
            return Err(StatusCode::INTERNAL, "gNOI: MPLS Ping: stream response error the stream is closed");
    }
    return Status::OK;
}

Status pingWork(MPLSServer &s, grpc::ServerContext *ctx, const ::gnoi::mpls::MPLSPingRequest &req,
                grpc::ServerWriter<::gnoi::mpls::MPLSPingResponse> *w)
{
    if (!ctx) {
        logger().Println({"gNOI: MPLSPing: no context in stream"});
        return Err(StatusCode::FAILED_PRECONDITION, "gNOI: Ping: no context in stream");
    }
    std::string user;
    Status st = authUserAndSessionLimitIncr(ctx, &user);
    if (!st.ok())
        return st;
    Admission adm(user);
    MplsPingOptions o = pingOptions(req);
    std::string text;
    switch (req.destination_case()) {
    case ::gnoi::mpls::MPLSPingRequest::kRsvpteLsp:
        logger().Println({"gNOI:MPLSPing dst type rsvp te lsp ", req.rsvpte_lsp().ShortDebugString()});
        return Err(StatusCode::UNIMPLEMENTED, "gNOI: MPLSPing: RsvpTeLsp unsupported");
    case ::gnoi::mpls::MPLSPingRequest::kFec129Pwe:
        logger().Println({"gNOI:MPLSPing dst type fec_129 PWE ", req.fec129_pwe().ShortDebugString()});
        return Err(StatusCode::UNIMPLEMENTED, "gNOI: MPLSPing: Fec129Pwe unsupported");
    case ::gnoi::mpls::MPLSPingRequest::kLdpFec:
        logger().Println({"gNOI:MPLSPing dst type ldp_fec ", req.ldp_fec()});
        st = mplsPingLdpFec(req.ldp_fec(), o, &text);
        break;
    case ::gnoi::mpls::MPLSPingRequest::kRsvpteLspName:
        logger().Println({"gNOI:MPLSPing dst type rsvp te ", req.rsvpte_lsp_name()});
        st = mplsPingRsvpTeLspName(req.rsvpte_lsp_name(), o, &text);
        break;
    default:
        // Nothing to ping: an empty action would only be the front end's
        // parse error.
        logger().Println({"gNOI:MPLSPing dst type unknown"});
        return Err(StatusCode::INVALID_ARGUMENT, "gNOI: MPLSPing: destination missing");
    }
    if (!st.ok())
        return st;
    logger().Println({"gNOI MPLS Ping action: ", text});
    std::string reply;
    auto e = yangAction(s.sv, ctx, "gNOI MPLS Ping", text, &reply);
    if (e)
        return Err(StatusCode::INTERNAL, *e);
    // No reply at all is not a ping that ran.
    if (reply.empty())
        return Err(StatusCode::INTERNAL, "gNOI MPLS Ping: the device answered nothing");
    return pingReplies(reply, w);
}

}  // namespace

Status MPLSServer::ClearLSP(grpc::ServerContext *ctx, const ::gnoi::mpls::ClearLSPRequest *req,
                            ::gnoi::mpls::ClearLSPResponse *)
{
    logger().Println({"gNOI ClearLSP request"});
    Status st = clearLspWork(*this, ctx, *req);
    updateGnoiStatistics(st, gnoiStatis().MPLSClearLSP);
    return st;
}

Status MPLSServer::ClearLSPCounters(grpc::ServerContext *ctx, const ::gnoi::mpls::ClearLSPCountersRequest *req,
                                    ::gnoi::mpls::ClearLSPCountersResponse *)
{
    logger().Println({"gNOI ClearLSPCounters request"});
    Status st = clearCountersWork(*this, ctx, *req);
    updateGnoiStatistics(st, gnoiStatis().MPLSClearLSPCounters);
    return st;
}

Status MPLSServer::MPLSPing(grpc::ServerContext *ctx, const ::gnoi::mpls::MPLSPingRequest *req,
                            grpc::ServerWriter<::gnoi::mpls::MPLSPingResponse> *w)
{
    logger().Println({"gNOI MPLS Ping Request"});
    Status st = pingWork(*this, ctx, *req, w);
    updateGnoiStatistics(st, gnoiStatis().MPLSPing);
    return st;
}

void gnoiServicesInit()
{
    gnoiOSInit();
    gnoiDiagInit();
    static tessalSev::TessalService bridge;
    set_service_factory("gnoi.bgp.BGP", [] { return std::make_unique<BGPServer>(bridge); });
    set_service_factory("gnoi.interface.Interface", [] { return std::make_unique<InterfaceServer>(bridge); });
    set_service_factory("gnoi.layer2.Layer2", [] { return std::make_unique<Layer2Server>(bridge); });
    set_service_factory("gnoi.mpls.MPLS", [] { return std::make_unique<MPLSServer>(bridge); });
    set_service_factory("gnoi.factory_reset.FactoryReset", [] { return std::make_unique<FactoryResetServer>(bridge); });
}

}  // namespace tessal::gnoi
