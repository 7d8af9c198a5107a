#include "gnoi/system/ping/ping.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "gnoi/tessal_gnoi.h"
#include "kit/utils/input_bounds.h"
#include "kit/utils/utils.h"

namespace tessal::gnoi::ping {

using grpc::Status;
using grpc::StatusCode;
using Json = nlohmann::json;

namespace {

// A decimal text as a number of the width [lo, hi]: 0 when it is not a
// number, the nearest bound when out of range.
int64_t num(const std::string &s, int64_t lo, int64_t hi)
{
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

int32_t num32(const std::string &s)
{
    return static_cast<int32_t>(num(s, INT32_MIN, INT32_MAX));
}

int64_t num64(const std::string &s)
{
    return num(s, INT64_MIN, INT64_MAX);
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

namespace {

// A response record; false when it is not an object or its replies are
// not a list of objects.
bool decodeRecord(const Json &rec, pingRecord *r, std::string *why)
{
    if (!rec.is_object())
        return *why = "response record is not an object", false;
    struct {
        const char *key;
        std::string *to;
    } texts[] = {{"source", &r->source},
                 {"time", &r->time},
                 {"total", &r->total},
                 {"hits", &r->hits},
                 {"rtt-min", &r->rtt_min},
                 {"rtt-avg", &r->rtt_avg},
                 {"rtt-max", &r->rtt_max},
                 {"std-dev", &r->std_dev},
                 {"bytes", &r->bytes},
                 {"ttl", &r->ttl},
                 {"data-size", &r->data_size},
                 {"destination", &r->destination},
                 {"repeat-count", &r->repeat_count},
                 {"timeout", &r->timeout},
                 {"pattern", &r->pattern},
                 {"sweep", &r->sweep},
                 {"success-rate", &r->success_rate},
                 {"sweep-min", &r->sweep_min},
                 {"sweep-max", &r->sweep_max},
                 {"ping-error-response", &r->ping_error_response}};
    for (const auto &t : texts)
        *t.to = text(rec, t.key);
    if (rec.contains("interval") && rec["interval"].is_number_integer())
        r->interval = rec["interval"].get<int64_t>();
    if (rec.contains("rotate-pattern") && rec["rotate-pattern"].is_boolean())
        r->rotate_pattern = rec["rotate-pattern"].get<bool>();
    Json replies = Json::array();
    if (rec.contains("replies")) {
        const Json &rp = rec["replies"];
        if (!rp.is_object())
            return *why = "replies is not an object", false;
        replies = rp.value("reply", Json::array());
    }
    if (!replies.is_array())
        return *why = "reply is not a list", false;
    for (const Json &x : replies) {
        if (!x.is_object())
            return *why = "reply record is not an object", false;
        r->replies.push_back(pingReply{text(x, "reply-source"), text(x, "time"), text(x, "bytes"),
                                       text(x, "reply-index"), text(x, "ttl"), text(x, "result")});
    }
    return true;
}

}  // namespace

Status decodeResponse(const std::string &reply, pingOutput *out)
{
    *out = {};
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
    std::string why;
    const Json &v4 = pr.value("ipv4", Json::array());
    if (!v4.is_array())
        return invalid("ipv4 is not a list");
    for (const Json &r : v4) {
        pingRecord rec;
        if (!decodeRecord(r, &rec, &why))
            return invalid(why);
        out->ipv4.push_back(std::move(rec));
    }
    if (pr.contains("ipv6")) {
        out->has_ipv6 = true;
        if (!decodeRecord(pr["ipv6"], &out->ipv6, &why))
            return invalid(why);
    }
    return Status::OK;
}

void populateResponse(const pingRecord &rec, std::vector<::gnoi::system::PingResponse> *out)
{
    int64_t total = 0;
    for (const pingReply &r : rec.replies) {
        ::gnoi::system::PingResponse p;
        p.set_source(r.reply_source);
        int64_t t = msToNs(num64(r.time));
        total = total > INT64_MAX - t ? INT64_MAX : total + t;
        p.set_time(t);
        p.set_bytes(num32(r.bytes));
        p.set_sequence(num32(r.reply_index));
        p.set_ttl(num32(r.ttl));
        out->push_back(std::move(p));
    }
    ::gnoi::system::PingResponse s;
    s.set_source(rec.source);
    s.set_time(total);
    s.set_sent(num32(rec.total));
    s.set_received(num32(rec.hits));
    s.set_min_time(msToNs(num64(rec.rtt_min)));
    s.set_avg_time(msToNs(num64(rec.rtt_avg)));
    s.set_max_time(msToNs(num64(rec.rtt_max)));
    s.set_std_dev(msToNs(num64(rec.std_dev)));
    out->push_back(std::move(s));
}

Status PopulateResponse(const std::string &reply, int family, std::vector<::gnoi::system::PingResponse> *out)
{
    pingOutput po;
    Status st = decodeResponse(reply, &po);
    if (!st.ok())
        return st;
    pingRecord empty;
    const pingRecord *rec = &empty;
    if (family == 1) {
        if (po.ipv4.empty())
            return invalid("ipv4 response list is empty");
        rec = &po.ipv4[0];
    } else if (family == 2) {
        rec = &po.ipv6;
    }
    populateResponse(*rec, out);
    return Status::OK;
}

}  // namespace tessal::gnoi::ping
