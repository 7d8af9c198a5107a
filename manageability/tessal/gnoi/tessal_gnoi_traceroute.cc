// Ping and Traceroute: check the request, send the device's action, decode
// its whole reply and stream the results.
#include <cerrno>
#include <climits>
#include <cmath>

#include <nlohmann/json.hpp>

#include "gnoi/gnoi_frame.h"
#include "gnoi/system/ping/ping.h"
#include "gnoi/tessal_gnoi.h"
#include "gnoi/tessal_vesk_yang.h"
#include "json_error.h"
#include "tessallog/tessallog.h"
#include "user_auth.h"
#include "utils/input_bounds.h"

namespace tessal::gnoi {

using grpc::Status;
using grpc::StatusCode;
using Json = nlohmann::json;
using ::gnoi::system::TracerouteRequest;
using ::gnoi::system::TracerouteResponse;

int64_t msToNs(int64_t ms)
{
    if (ms >= 9223372036854LL)
        return INT64_MAX;
    if (ms <= -9223372036854LL)
        return INT64_MIN;
    return ms * 1000000;
}

int64_t nsToMs(int64_t ns)
{
    int64_t q = ns / 1000000, r = ns % 1000000;
    if (r >= 500000)
        q++;
    else if (r <= -500000)
        q--;
    return q;
}

int requestFamily(int l3protocol, const std::string &destination)
{
    if (l3protocol != 0)
        return l3protocol;
    if (IsValidIPv4(destination))
        return 1;
    if (IsValidIPv6(destination))
        return 2;
    return 0;
}

// ---- Ping ----

namespace {

Status pingWork(SystemServer &s, grpc::ServerContext *ctx, const ::gnoi::system::PingRequest &req,
                grpc::ServerWriter<::gnoi::system::PingResponse> *w)
{
    if (!ctx) {
        logger().Println({"gNOI: Ping: no context in stream"});
        return Err(StatusCode::FAILED_PRECONDITION, "No context in stream");
    }
    auto [user, aerr] = authenticateUser(ctx);
    if (aerr) {
        logger().Println({"gNOI: Ping: ", *aerr});
        return Err(StatusCode::UNAUTHENTICATED, "Authentication failed: " + *aerr + " ");
    }
    std::string text;
    if (admitRequest(user, &text) != 0) {
        logger().Println({"gNOI: Ping: exceeded requests limit: ", text});
        return Err(StatusCode::RESOURCE_EXHAUSTED, "Exceeded requests limit: " + text);
    }
    Admission adm(user);
    Status st = ping::Validate(req);
    if (!st.ok())
        return st;
    VeskPingRequest r;
    r.Destination = req.destination();
    r.Source = req.source();
    r.RepeatCount = req.count();
    r.DataSize = req.size();
    r.TimeOut = NanoToSeconds(req.wait());
    r.Interval = nsToMs(req.interval());
    r.DoNotFrag = req.do_not_fragment();
    r.DoNotResolve = req.do_not_resolve();
    VeskJson j = r.EmitVeskYangJson();
    if (!j.err.empty()) {
        logger().Println({"gNOI: ping: request error ", j.err});
        return Err(StatusCode::INTERNAL, "Request error " + j.err);
    }
    std::string reply;
    auto e = yangAction(s.sv, ctx, "gNOI Ping request", j.text, &reply);
    if (e)
        return Err(StatusCode::INTERNAL, *e);
    std::vector<::gnoi::system::PingResponse> out;
    st = ping::PopulateResponse(reply, requestFamily(req.l3protocol(), req.destination()), &out);
    if (!st.ok()) {
        logger().Println({"gNOI: ping: request error ", st.error_message()});
        return Err(StatusCode::INTERNAL, st.error_message());
    }
    for (const auto &p : out) {
        if (!w->Write(p)) {
            logger().Println({"gNOI: ping: send error ", "stream closed"});
            return Err(StatusCode::INTERNAL, "stream closed");
        }
    }
    return Status::OK;
}

}  // namespace

Status SystemServer::Ping(grpc::ServerContext *ctx, const ::gnoi::system::PingRequest *req,
                          grpc::ServerWriter<::gnoi::system::PingResponse> *w)
{
    logger().Println({"gNOI Ping Request"});
    gnoiStatis().ping.Requests++;
    Status st = pingWork(*this, ctx, *req, w);
    countFlat(gnoiStatis().ping, st, {3, 8, 13, 16}, OtherLog::DaemonLog);
    return st;
}

// ---- Traceroute ----

Status TracerouteValidate(const TracerouteRequest &req)
{
    if (req.l4protocol() != TracerouteRequest::UDP)
        return Err(StatusCode::UNIMPLEMENTED,
                   "Transport Protocol not supported: " + TracerouteRequest::L4Protocol_Name(req.l4protocol()));
    const std::string &d = req.destination();
    if (req.l3protocol() == ::gnoi::types::UNSPECIFIED && !IsValidIPv4(d) && !IsValidIPv6(d))
        return Err(StatusCode::INVALID_ARGUMENT, "Invalid IP address " + d);
    if ((req.l3protocol() == ::gnoi::types::IPV4 && !IsValidIPv4(d)) ||
        (req.l3protocol() == ::gnoi::types::IPV6 && !IsValidIPv6(d)))
        return Err(StatusCode::INVALID_ARGUMENT,
                   "Protocol: " + ::gnoi::types::L3Protocol_Name(req.l3protocol()) + ", IP version: " + d);
    if (req.initial_ttl() > 255)
        return Err(StatusCode::INVALID_ARGUMENT,
                   "Initial ttl value out of range(0-255): " + std::to_string(req.initial_ttl()));
    if (req.max_ttl() < 0 || req.max_ttl() > 255)
        return Err(StatusCode::INVALID_ARGUMENT, "Max ttl value out of range(0-255): " + std::to_string(req.max_ttl()));
    if (req.wait() < 0 || req.wait() > 36000000000LL)
        return Err(StatusCode::INVALID_ARGUMENT,
                   "Wait value out of range(0-36s): " + std::to_string(req.wait()) + " (in ns)");
    return Status::OK;
}

TracerouteDefaults TracerouteGetDefaultValues(const TracerouteRequest &req)
{
    TracerouteDefaults d;
    d.probe = 1;
    d.first_ttl = req.initial_ttl() == 0 ? 1 : req.initial_ttl();
    d.last_ttl = req.max_ttl() == 0 ? 30 : static_cast<uint32_t>(req.max_ttl());
    d.wait = req.wait() == 0 ? 3 : static_cast<uint32_t>(NanoToSeconds(req.wait()));
    return d;
}

int TracerouteGetErrorCode(const std::string &err)
{
    static const struct {
        const char *text;
        int state;
    } table[] = {
        {"FIB did not return Source Address", TracerouteResponse::NETWORK_UNREACHABLE},
        {"Invalid Source Address", TracerouteResponse::SOURCE_ROUTE_FAILED},
        {"Bad hostname", TracerouteResponse::PROTOCOL_UNREACHABLE},
        {"Invalid params", TracerouteResponse::UNKNOWN},
    };
    for (const auto &t : table)
        if (err.find(t.text) != std::string::npos)
            return t.state;
    return TracerouteResponse::NONE;
}

namespace {

Status trInvalid(const std::string &why)
{
    return Err(StatusCode::INTERNAL, "Invalid JSON response: " + why + " ");
}

bool is_int(const Json &v)
{
    return v.is_number_integer() || v.is_number_unsigned();
}

}  // namespace

Status TraceroutePopulateResponse(const std::string &reply, int family, std::vector<TracerouteResponse> *out)
{
    Json j = parseJsonOrDiscarded<Json>(reply);
    if (j.is_discarded() || !j.is_object())
        return Err(StatusCode::INTERNAL, "Marshal error: invalid reply");
    Json rec = Json::object();
    const Json &o = j.value("Zorvane-Kelvo-Vesk-traceroute-act:output", Json::object());
    const Json &tr = o.is_object() ? o.value("traceroute-response", Json::object()) : Json::object();
    if (tr.is_object() && (family == 1 || family == 2))
        rec = tr.value(family == 1 ? "ipv4" : "ipv6", Json::object());
    if (!rec.is_object())
        return trInvalid("record is not an object");
    Json hops = Json::array();
    if (rec.contains("hops") && rec["hops"].is_object())
        hops = rec["hops"].value("hop", Json::array());
    if (!hops.is_array() || hops.empty())
        return trInvalid("Hop list cannot be found within TracerouteResponse");
    TracerouteResponse first;
    auto str = [](const Json &r, const char *k) {
        return r.contains(k) && r[k].is_string() ? r[k].get<std::string>() : std::string();
    };
    first.set_destination_address(str(rec, "destination"));
    first.set_destination_name(str(rec, "dest-hostname"));
    first.set_hops(static_cast<int32_t>(hops.size()));
    if (rec.contains("data-size") && is_int(rec["data-size"]))
        first.set_packet_size(rec["data-size"].get<int32_t>());
    out->push_back(first);
    for (const Json &h : hops) {
        if (!h.is_object())
            return trInvalid("hop is not an object");
        Json probes = Json::array();
        if (h.contains("probes") && h["probes"].is_object())
            probes = h["probes"].value("probe", Json::array());
        if (!probes.is_array() || probes.empty())
            return trInvalid("Probe list cannot be found within hop");
        TracerouteResponse r;
        if (h.contains("hop-index") && is_int(h["hop-index"]))
            r.set_hop(h["hop-index"].get<int32_t>());
        r.set_address(str(h, "hop-address"));
        r.set_name(str(h, "hop-hostname"));
        int64_t sum = 0;
        for (const Json &p : probes) {
            if (!p.is_object())
                return trInvalid("probe is not an object");
            int64_t ms = p.contains("delta-time") && is_int(p["delta-time"]) ? p["delta-time"].get<int64_t>() : 0;
            int64_t ns = msToNs(ms);
            sum = (ns > 0 && sum > INT64_MAX - ns) ? INT64_MAX : sum + ns;
        }
        r.set_rtt(sum / static_cast<int64_t>(probes.size()));
        const Json &p0 = probes[0];
        int state = p0.contains("state") && is_int(p0["state"]) ? p0["state"].get<int>() : 0;
        r.set_state(TracerouteResponse::State_IsValid(state) ? static_cast<TracerouteResponse::State>(state)
                                                             : TracerouteResponse::UNKNOWN);
        if (p0.contains("icmp-code") && is_int(p0["icmp-code"]))
            r.set_icmp_code(p0["icmp-code"].get<int32_t>());
        out->push_back(std::move(r));
    }
    return Status::OK;
}

namespace {

Status traceWork(SystemServer &s, grpc::ServerContext *ctx, const TracerouteRequest &req,
                 grpc::ServerWriter<TracerouteResponse> *w)
{
    if (!ctx)
        return Err(StatusCode::INTERNAL, "No context in stream");
    auto [user, aerr] = authenticateUser(ctx);
    if (aerr)
        return Err(StatusCode::UNAUTHENTICATED, "User authentication failed: " + *aerr);
    std::string text;
    if (admitRequest(user, &text) != 0)
        return Err(StatusCode::RESOURCE_EXHAUSTED, "Exceeded requests limit: " + text);
    Admission adm(user);
    Status st = TracerouteValidate(req);
    if (!st.ok())
        return st;
    TracerouteDefaults d = TracerouteGetDefaultValues(req);
    VeskTracerouteRequest r;
    r.Destination = req.destination();
    r.Source = req.source();
    r.Wait = d.wait;
    r.Probe = d.probe;
    r.Initialttl = static_cast<uint16_t>(d.first_ttl);
    r.Maxttl = static_cast<uint16_t>(d.last_ttl);
    r.DoNotFragment = req.do_not_fragment();
    r.Numeric = req.do_not_resolve();
    VeskJson j = r.EmitVeskYangJson();
    if (!j.err.empty())
        return Err(StatusCode::INTERNAL, "Traceroute request conversion failed: " + j.err);
    std::string reply;
    auto e = yangAction(s.sv, ctx, "gNOI Traceroute request", j.text, &reply);
    if (e) {
        // The device's own failure is a result, not a failed RPC.
        TracerouteResponse one;
        one.set_state(static_cast<TracerouteResponse::State>(TracerouteGetErrorCode(*e)));
        if (!w->Write(one))
            return Err(StatusCode::INTERNAL, "Send error code failed: stream closed");
        return Status::OK;
    }
    std::vector<TracerouteResponse> out;
    st = TraceroutePopulateResponse(reply, requestFamily(req.l3protocol(), req.destination()), &out);
    if (!st.ok())
        return Err(StatusCode::INTERNAL, "Populate response failed: " + status_text(st));
    out[0].set_hops(static_cast<int32_t>(d.last_ttl));
    for (const auto &r2 : out)
        if (!w->Write(r2))
            return Err(StatusCode::INTERNAL, "Send: stream closed");
    return Status::OK;
}

}  // namespace

Status SystemServer::Traceroute(grpc::ServerContext *ctx, const TracerouteRequest *req,
                                grpc::ServerWriter<TracerouteResponse> *w)
{
    tessalLogInfo("gNOI: Traceroute: Request: %s", req->ShortDebugString().c_str());
    gnoiStatis().traceroute.Requests++;
    Status st = traceWork(*this, ctx, *req, w);
    if (!st.ok())
        tessalLogError("gNOI: Traceroute: %s", status_text(st).c_str());
    countFlat(gnoiStatis().traceroute, st, {3, 8, 12, 13, 16}, OtherLog::ErrorTraceV);
    return st;
}

}  // namespace tessal::gnoi
