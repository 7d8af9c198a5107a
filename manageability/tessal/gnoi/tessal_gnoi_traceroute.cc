// Ping and Traceroute: check the request, send the device's action, decode
// its whole reply and stream the results.
#include <cerrno>
#include <climits>
#include <cmath>

#include <nlohmann/json.hpp>

#include "front/user_auth.h"
#include "gnoi/gnoi_frame.h"
#include "gnoi/system/ping/ping.h"
#include "gnoi/tessal_gnoi.h"
#include "gnoi/tessal_vesk_yang.h"
#include "kit/json_error.h"
#include "kit/tessallog.h"
#include "kit/utils/input_bounds.h"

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

namespace {

std::string trStr(const Json &r, const char *k)
{
    return r.contains(k) && r[k].is_string() ? r[k].get<std::string>() : std::string();
}

template <class T>
T trInt(const Json &r, const char *k)
{
    return r.contains(k) && is_int(r[k]) ? r[k].get<T>() : T(0);
}

// One family's record; false and *why when a hop or probe is not an object.
bool decodeTrRecord(const Json &rec, tracerouteRecord *out, std::string *why)
{
    if (!rec.is_object())
        return *why = "record is not an object", false;
    out->dest_hostname = trStr(rec, "dest-hostname");
    out->destination = trStr(rec, "destination");
    out->data_size = trInt<int32_t>(rec, "data-size");
    Json hops = Json::array();
    if (rec.contains("hops") && rec["hops"].is_object())
        hops = rec["hops"].value("hop", Json::array());
    if (!hops.is_array())
        return true;
    for (const Json &h : hops) {
        if (!h.is_object())
            return *why = "hop is not an object", false;
        tracerouteHop hop;
        hop.hop_index = trInt<int32_t>(h, "hop-index");
        hop.hop_address = trStr(h, "hop-address");
        hop.hop_hostname = trStr(h, "hop-hostname");
        Json probes = Json::array();
        if (h.contains("probes") && h["probes"].is_object())
            probes = h["probes"].value("probe", Json::array());
        if (probes.is_array())
            for (const Json &p : probes) {
                if (!p.is_object())
                    return *why = "probe is not an object", false;
                hop.probes.push_back(tracerouteProbe{trStr(p, "result"), trInt<int64_t>(p, "delta-time"),
                                                     trStr(p, "hop-address"), trStr(p, "hop-hostname"),
                                                     trInt<int32_t>(p, "probe-index"), trInt<int>(p, "state"),
                                                     trInt<int32_t>(p, "icmp-code")});
            }
        out->hops.push_back(std::move(hop));
    }
    return true;
}

}  // namespace

Status tracerouteDecodeResponse(const std::string &reply, tracerouteOutput *out)
{
    *out = {};
    Json j = parseJsonOrDiscarded<Json>(reply);
    if (j.is_discarded() || !j.is_object())
        return Err(StatusCode::INTERNAL, "Marshal error: invalid reply");
    const Json &o = j.value("Zorvane-Kelvo-Vesk-traceroute-act:output", Json::object());
    const Json &tr = o.is_object() ? o.value("traceroute-response", Json::object()) : Json::object();
    if (!tr.is_object())
        return trInvalid("traceroute-response is not an object");
    std::string why;
    if (tr.contains("ipv4") && !decodeTrRecord(tr["ipv4"], &out->ipv4, &why))
        return trInvalid(why);
    if (tr.contains("ipv6") && !decodeTrRecord(tr["ipv6"], &out->ipv6, &why))
        return trInvalid(why);
    return Status::OK;
}

Status traceroutePopulateResponse(const tracerouteRecord &rec, std::vector<TracerouteResponse> *out)
{
    if (rec.hops.empty())
        return trInvalid("Hop list cannot be found within TracerouteResponse");
    TracerouteResponse first;
    first.set_destination_address(rec.destination);
    first.set_destination_name(rec.dest_hostname);
    first.set_hops(static_cast<int32_t>(rec.hops.size()));
    first.set_packet_size(rec.data_size);
    out->push_back(first);
    for (const tracerouteHop &h : rec.hops) {
        if (h.probes.empty())
            return trInvalid("Probe list cannot be found within hop");
        TracerouteResponse r;
        r.set_hop(h.hop_index);
        r.set_address(h.hop_address);
        r.set_name(h.hop_hostname);
        int64_t sum = 0;
        for (const tracerouteProbe &p : h.probes) {
            int64_t ns = msToNs(p.delta_time);
            sum = (ns > 0 && sum > INT64_MAX - ns) ? INT64_MAX : sum + ns;
        }
        r.set_rtt(sum / static_cast<int64_t>(h.probes.size()));
        const tracerouteProbe &p0 = h.probes[0];
        r.set_state(TracerouteResponse::State_IsValid(p0.state) ? static_cast<TracerouteResponse::State>(p0.state)
                                                                : TracerouteResponse::UNKNOWN);
        r.set_icmp_code(p0.icmp_code);
        out->push_back(std::move(r));
    }
    return Status::OK;
}

Status TraceroutePopulateResponse(const std::string &reply, int family, std::vector<TracerouteResponse> *out)
{
    tracerouteOutput to;
    Status st = tracerouteDecodeResponse(reply, &to);
    if (!st.ok())
        return st;
    tracerouteRecord empty;
    return traceroutePopulateResponse(family == 1 ? to.ipv4 : family == 2 ? to.ipv6 : empty, out);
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
