#include "gnoi/system/ping/ping.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "gnoi/tessal_gnoi.h"
#include "utils/input_bounds.h"
#include "utils/utils.h"

namespace tessal::gnoi::ping {

using grpc::Status;
using grpc::StatusCode;
using Json = nlohmann::json;

namespace {

// A decimal text as a number of the width [lo, hi]: 0 when it is not a
// number, the nearest bound when out of range.
int64_t num(const Json &rec, const char *key, int64_t lo, int64_t hi)
{
    if (!rec.contains(key) || !rec[key].is_string())
        return 0;
    const std::string s = rec[key].get<std::string>();
    if (s.empty())
        return 0;
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(s.c_str(), &end, 10);
    if (end == s.c_str() || *end != 0)
        return 0;
    if (errno == ERANGE)
        return v < 0 ? lo : hi;
    return v < lo ? lo : v > hi ? hi : v;
}

int32_t num32(const Json &rec, const char *key)
{
    return static_cast<int32_t>(num(rec, key, INT32_MIN, INT32_MAX));
}

int64_t num64(const Json &rec, const char *key)
{
    return num(rec, key, INT64_MIN, INT64_MAX);
}

std::string text(const Json &rec, const char *key)
{
    return rec.contains(key) && rec[key].is_string() ? rec[key].get<std::string>() : "";
}

Status invalid(const std::string &why)
{
    return Status(StatusCode::INTERNAL, "Invalid JSON response: " + why + " ");
}

}  // namespace

Status Validate(const ::gnoi::system::PingRequest &req)
{
    if (req.interval() == -1)
        return Status(StatusCode::UNIMPLEMENTED, "Interval -1 is not supported");
    if (req.interval() < -1 || (req.interval() > 0 && nsToMs(req.interval()) > 3600))
        return Status(StatusCode::INVALID_ARGUMENT, "Interval must be between 0..3600 milliseconds");
    if (req.wait() < 0 || NanoToSeconds(req.wait()) > 36)
        return Status(StatusCode::INVALID_ARGUMENT, "Wait time must be between 0..36 seconds");
    if (req.count() == -1)
        return Status(StatusCode::UNIMPLEMENTED, "Count -1 is not supported");
    if (req.count() < 0 || req.count() > 64)
        return Status(StatusCode::INVALID_ARGUMENT,
                      "Packet count " + std::to_string(req.count()) + " is outside of valid range: 0..64");
    if (req.size() == -1)
        return Status(StatusCode::INVALID_ARGUMENT, "Invalid Size -1");
    if (!IsValidIPv4(req.destination()) && !IsValidIPv6(req.destination()))
        return Status(StatusCode::INVALID_ARGUMENT, "Invalid IP address " + req.destination());
    return Status::OK;
}

Status PopulateResponse(const std::string &reply, int family, std::vector<::gnoi::system::PingResponse> *out)
{
    Json j = parseJsonOrDiscarded<Json>(reply);
    if (j.is_discarded())
        return Status(StatusCode::INTERNAL, "Unmarshal: invalid JSON ");
    Json pr = Json::object();
    if (j.is_object() && j.contains("Zorvane-Kelvo-Vesk-ping-act:output")) {
        const Json &o = j["Zorvane-Kelvo-Vesk-ping-act:output"];
        if (o.is_object() && o.contains("ping-response"))
            pr = o["ping-response"];
    }
    if (!pr.is_object())
        return invalid("ping-response is not an object");
    Json rec = Json::object();
    if (family == 1) {
        const Json &v4 = pr.value("ipv4", Json::array());
        if (!v4.is_array() || v4.empty())
            return invalid("ipv4 response list is empty");
        rec = v4[0];
    } else if (family == 2) {
        rec = pr.value("ipv6", Json::object());
    }
    if (!rec.is_object())
        return invalid("response record is not an object");
    Json replies = Json::array();
    if (rec.contains("replies")) {
        const Json &r = rec["replies"];
        if (!r.is_object())
            return invalid("replies is not an object");
        replies = r.value("reply", Json::array());
    }
    if (!replies.is_array())
        return invalid("reply is not a list");
    int64_t total = 0;
    for (const Json &r : replies) {
        if (!r.is_object())
            return invalid("reply record is not an object");
        ::gnoi::system::PingResponse p;
        p.set_source(text(r, "reply-source"));
        int64_t t = msToNs(num64(r, "time"));
        total = total > INT64_MAX - t ? INT64_MAX : total + t;
        p.set_time(t);
        p.set_bytes(num32(r, "bytes"));
        p.set_sequence(num32(r, "reply-index"));
        p.set_ttl(num32(r, "ttl"));
        out->push_back(std::move(p));
    }
    ::gnoi::system::PingResponse s;
    s.set_source(text(rec, "source"));
    s.set_time(total);
    s.set_sent(num32(rec, "total"));
    s.set_received(num32(rec, "hits"));
    s.set_min_time(msToNs(num64(rec, "rtt-min")));
    s.set_avg_time(msToNs(num64(rec, "rtt-avg")));
    s.set_max_time(msToNs(num64(rec, "rtt-max")));
    s.set_std_dev(msToNs(num64(rec, "std-dev")));
    out->push_back(std::move(s));
    return Status::OK;
}

}  // namespace tessal::gnoi::ping
