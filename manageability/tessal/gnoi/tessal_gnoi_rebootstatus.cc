// RebootStatus: the location of each component, then the reboot state from
// the reduced-image action or from the pending-reboot operational data.
#include <cerrno>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "front/user_auth.h"
#include "gnoi/gnoi_frame.h"
#include "gnoi/tessal_gnoi.h"
#include "gnoi/tessal_vesk_yang.h"
#include "kit/json_error.h"
#include "kit/tessald_vesk.h"
#include "kit/tessallog.h"
#include "kit/utils/input_bounds.h"

namespace tessal::gnoi {

using grpc::Status;
using grpc::StatusCode;
using Json = nlohmann::json;

namespace {

bool parse_u64(const Json &v, uint64_t *out)
{
    if (!v.is_string())
        return false;
    const std::string s = v.get<std::string>();
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    unsigned long long n = strtoull(s.c_str(), nullptr, 10);
    if (errno == ERANGE)
        return false;
    *out = n;
    return true;
}

Status invalid(const std::string &why)
{
    return Err(StatusCode::INTERNAL, "Invalid JSON response: " + why);
}

// One status record (active, wait, when, reason, count); false and *why
// when a member has the wrong kind.
bool decodeStatus(const Json &rec, rebootStatusRecord *r, std::string *why)
{
    if (!rec.is_object())
        return *why = "status record is not an object", false;
    if (rec.contains("active") && !rec["active"].is_boolean())
        return *why = "active is not a boolean", false;
    if (rec.contains("reason") && !rec["reason"].is_string())
        return *why = "reason is not a text", false;
    if (rec.contains("count") && !rec["count"].is_number_unsigned() && !rec["count"].is_number_integer())
        return *why = "count is not a number", false;
    r->active = rec.value("active", false);
    r->reason = rec.value("reason", std::string());
    r->count = rec.value("count", int64_t(0));
    // Present but not a text keeps its kind, so that the parse fails.
    if (rec.contains("wait"))
        r->wait = rec["wait"].is_string() ? rec["wait"].get<std::string>() : std::string("?");
    if (rec.contains("when"))
        r->when = rec["when"].is_string() ? rec["when"].get<std::string>() : std::string("?");
    return true;
}

Status fill(const rebootStatusRecord &r, const char *wait_err, const char *when_err,
            ::gnoi::system::RebootStatusResponse *rsp)
{
    rsp->set_active(r.active);
    rsp->set_reason(r.reason);
    rsp->set_count(static_cast<uint32_t>(r.count));
    uint64_t w = 0, n = 0;
    if (r.wait && !parse_u64(Json(*r.wait), &w))
        return Err(StatusCode::INTERNAL, std::string(wait_err) + "invalid syntax");
    if (r.when && !parse_u64(Json(*r.when), &n))
        return Err(StatusCode::INTERNAL, std::string(when_err) + "invalid syntax");
    rsp->set_wait(w);
    rsp->set_when(n);
    return Status::OK;
}

Status decodeTop(const std::string &reply, Json *j)
{
    *j = parseJsonOrDiscarded<Json>(reply);
    if (j->is_discarded() || !j->is_object())
        return Err(StatusCode::INTERNAL, "Marshal error: invalid reply");
    return Status::OK;
}

}  // namespace

Status rebootStatusDecodeResponseQn(const std::string &reply, rebootStatusOutputQn *out)
{
    Json j;
    if (Status st = decodeTop(reply, &j); !st.ok())
        return st;
    *out = {};
    const Json &o = j.value("Zorvane-Kelvo-Vesk-system-reboot-act:output", Json::object());
    if (!o.is_object())
        return invalid("output is not an object");
    std::string why;
    if (!decodeStatus(o.value("reboot-status-response", Json::object()), &out->output.reboot_status_response, &why))
        return invalid(why);
    return Status::OK;
}

Status rebootStatusPopulateResponseQn(const rebootStatusOutputQn &out, ::gnoi::system::RebootStatusResponse *rsp)
{
    *rsp = {};
    return fill(out.output.reboot_status_response, "reply.Wait (Qn) parse failed: ", "reply.When (Qn) parse failed: ",
                rsp);
}

Status rebootStatusDecodeResponse(const std::string &reply, rebootStatusOutput *out)
{
    Json j;
    if (Status st = decodeTop(reply, &j); !st.ok())
        return st;
    *out = {};
    const Json *p = &j;
    for (const char *k : {"Zorvane-Kelvo-Vesk-sysadmin-sm:oper", "reboot-pending", "card", "location"}) {
        if (!p->is_object() || !p->contains(k))
            return Status::OK;
        p = &(*p)[k];
    }
    if (!p->is_array())
        return Status::OK;
    for (const Json &l : *p) {
        location loc;
        if (!l.is_object() || !l.contains("location") || !l["location"].is_string())
            continue;
        loc.location = l["location"].get<std::string>();
        const Json &ev = l.value("delay_events", Json::array());
        if (ev.is_array())
            for (const Json &e : ev) {
                // A bad event fails the read only when it is the one used.
                delayEventList d;
                if (!e.is_object()) {
                    d.invalid = "delay event is not an object";
                } else {
                    if (e.contains("delay_event_idx") && e["delay_event_idx"].is_number_integer())
                        d.delay_event_idx = e["delay_event_idx"].get<int64_t>();
                    decodeStatus(e.value("delay_event", Json::object()), &d.delay_event, &d.invalid);
                }
                loc.delay_events.push_back(d);
            }
        out->oper.reboot_pending.card.location.push_back(loc);
    }
    return Status::OK;
}

Status rebootStatusPopulateResponse(const rebootStatusOutput &out, const std::string &loc,
                                    ::gnoi::system::RebootStatusResponse *rsp)
{
    *rsp = {};
    const auto &locs = out.oper.reboot_pending.card.location;
    if (locs.empty())
        return invalid("cardInfo.LocationList cannot be found within cardInfo");
    for (const location &l : locs) {
        if (l.location != loc || l.delay_events.empty())
            continue;
        const delayEventList &first = l.delay_events[0];
        if (!first.invalid.empty())
            return invalid(first.invalid);
        return fill(first.delay_event, "reply.Wait parse failed: ", "reply.When parse failed: ", rsp);
    }
    return Status::OK;
}

Status RebootStatusPopulateResponse(const std::string &reply, bool sparvel, const std::string &location,
                                    ::gnoi::system::RebootStatusResponse *rsp)
{
    if (sparvel) {
        rebootStatusOutputQn out;
        Status st = rebootStatusDecodeResponseQn(reply, &out);
        return st.ok() ? rebootStatusPopulateResponseQn(out, rsp) : st;
    }
    rebootStatusOutput out;
    Status st = rebootStatusDecodeResponse(reply, &out);
    return st.ok() ? rebootStatusPopulateResponse(out, location, rsp) : st;
}

namespace {

Status statusWork(SystemServer &s, grpc::ServerContext *ctx, const ::gnoi::system::RebootStatusRequest &req,
                  ::gnoi::system::RebootStatusResponse *rsp)
{
    auto [user, aerr] = authenticateUser(ctx);
    if (aerr)
        return Err(StatusCode::UNAUTHENTICATED, "User authentication failed: " + *aerr);
    std::string text;
    if (admitRequest(user, &text) != 0)
        return Err(StatusCode::RESOURCE_EXHAUSTED, "Exceeded requests limit: " + text);
    Admission adm(user);
    if (req.subcomponents().empty())
        return Err(StatusCode::INVALID_ARGUMENT, "Cannot pass empty subcomponent");
    for (const auto &p : req.subcomponents()) {
        GnoiPath gp = toGnoiPath(p);
        StatusErr e;
        std::string name = GetSubCompName(&gp, &e);
        if (e.code != 0)
            return Status(static_cast<StatusCode>(e.code), e.msg);
        VeskGetCompLocRequest q;
        q.Name = name;
        VeskJson qj = q.EmitVeskYangJson();
        if (!qj.err.empty())
            return Err(StatusCode::INTERNAL, "Location request conversion failed: " + qj.err);
        std::string reply;
        Status st = s.sv.YangGet(ctx, qj.text, 1, 2, "", &reply);
        auto re = yfedAPIReplyError("gNOI Reboot Status request",
                                    st.ok() ? std::nullopt : std::optional<std::string>(errText(st)), reply, false);
        if (re)
            return Err(StatusCode::INTERNAL, "Get failed: " + *re);
        StatusErr le;
        std::string loc = GetCompLoc(reply, &le);
        if (le.code != 0)
            return Status(static_cast<StatusCode>(le.code), le.msg);
        tessalLogInfo("gNOI: RebootStatus: Location obtained: %s", loc.c_str());
        VeskRebootStatusRequest r;
        r.Location = loc;
        VeskJson rj = r.EmitVeskYangJson();
        if (!rj.err.empty())
            return Err(StatusCode::INTERNAL, "Reboot status request conversion failed: " + rj.err);
        bool sparvel = tessald_is_platform_sparvel() == 1;
        tessalLogInfo("gNOI: RebootStatus: Platform is Sparvel: %s", sparvel ? "true" : "false");
        std::string out;
        if (sparvel) {
            Status ast = s.sv.YangAction(ctx, rj.text, &out);
            auto ae = yfedAPIReplyError("gNOI Reboot Status request",
                                        ast.ok() ? std::nullopt : std::optional<std::string>(errText(ast)), out, false);
            if (ae)
                return Err(StatusCode::INTERNAL, "Action failed for Sparvel: " + *ae);
            st = RebootStatusPopulateResponse(out, true, "", rsp);
            if (!st.ok())
                return st;
            tessalLogInfo("gNOI: RebootStatus: Response populated in Sparvel: %s", rsp->ShortDebugString().c_str());
        } else {
            Status gst = s.sv.YangGet(ctx, rj.text, 1, 2, "", &out);
            auto ge = yfedAPIReplyError("gNOI reboot status request",
                                        gst.ok() ? std::nullopt : std::optional<std::string>(errText(gst)), out, false);
            if (ge)
                return Err(StatusCode::INTERNAL, "Get failed: " + *ge);
            st = RebootStatusPopulateResponse(out, false, loc, rsp);
            if (!st.ok())
                return st;
            tessalLogInfo("gNOI: RebootStatus: Response populated: %s", rsp->ShortDebugString().c_str());
        }
    }
    return Status::OK;
}

}  // namespace

Status SystemServer::RebootStatus(grpc::ServerContext *ctx, const ::gnoi::system::RebootStatusRequest *req,
                                  ::gnoi::system::RebootStatusResponse *rsp)
{
    tessalLogInfo("gNOI: RebootStatus: Request: %s", req->ShortDebugString().c_str());
    gnoiStatis().rebootsts.Requests++;
    Status st = statusWork(*this, ctx, *req, rsp);
    countFlat(gnoiStatis().rebootsts, st, {3, 7, 8, 10, 12, 13, 14, 16}, OtherLog::ErrorTraceS);
    return st;
}

}  // namespace tessal::gnoi
