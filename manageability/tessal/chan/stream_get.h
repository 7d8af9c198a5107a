// The streaming reads of the services (GetConfig, GetOper, ActionJSON):
// authenticate, count against the front end's limits, hand the request to
// the front end and stream its chunks until the last one, a status, the
// request deadline or the client's cancellation.
#pragma once

#include <atomic>
#include <string>

#include <grpcpp/grpcpp.h>
#include <openssl/crypto.h>

#include "chan/chan_table.h"
#include "front/user_auth.h"
#include "kit/flags.h"
#include "kit/json_error.h"
#include "kit/tessallog.h"
#include "kit/utils/input_bounds.h"
#include "yfed_api.h"

namespace tessal {

// response is false when a request is counted and true when its end is counted.
void count(std::atomic<uint64_t> &c, const char *method, bool response);

// Sends one reply carrying only an error body; the send's outcome.
template <class Reply, class Writer>
grpc::Status streamError(Writer *w, int64_t req, const std::string &tag, const std::string &msg)
{
    // A failure to encode must not hide the error itself, so the bare message is sent in place of
    // the body.
    bool failed = false;
    std::string body = TessalJSONErrorGenericGen("protocol", tag, "", msg, "", &failed);
    if (failed) {
        tessalLogInfo("%s", "Couldn't encode, send the original unencoded error message");
        body = msg;
    }
    Reply r;
    r.set_resreqid(req);
    r.set_errors(body);
    bool ok = w->Write(r);
    tessalLogInfo("client-req-id=%lld, Errors '%s'", static_cast<long long>(req), body.c_str());
    // OK here means the error reached the stream: the client reads the failure from the reply's
    // errors field, not from the call's status.
    return ok ? grpc::Status::OK : grpc::Status(grpc::StatusCode::UNKNOWN, "failed to send the reply");
}

// Describes one service to the shared code. call picks the front-end function and the small
// differences between the three reads; the counters are borrowed and must outlive the call.
struct GetSpec {
    const char *method;
    enum Call { Config, Oper, Action } call;
    std::atomic<uint64_t> *req_ct, *res_ct;
};

namespace get_detail {

// The caller's credential, the dummy answer and the authentication, with
// the request counted; false with *st the call's answer.
template <class Reply>
bool admit(grpc::ServerContext *ctx, int64_t req, const std::string &path_in, grpc::ServerWriter<Reply> *w,
           const GetSpec &s, ChanRequest &ch, const UserCredential &uc, grpc::Status *st)
{
    // Checked first, as the later steps need a user name and password.
    if (uc.status != 0) {
        tessalLogError("%s", "Invalid user credential or metadata");
        *st = streamError<Reply>(w, req, "", "Invalid user credential or metadata");
        return false;
    }
    // Action was counted in front_end_get before its credential was read; the other two count
    // here, once the credential has been accepted as well formed.
    if (s.call != GetSpec::Action)
        count(*s.req_ct, s.method, false);
    tessalLogEvt(s.call == GetSpec::Oper ? "client-req-id=%lld, YangJson '%s', rspChan '%p'"
                                         : "client-req-id=%lld, YangPath '%s', rspChan '%p'",
                 static_cast<long long>(req), path_in.c_str(), ch.queue_ptr());
    // Config and Action can be answered with an empty stream and OK, without a channel or a call
    // to the front end. Oper ignores the flag.
    if (s.call != GetSpec::Oper && flags().dummy_resp == 1) {
        tessalLogEvt("%s", "Returning nil for dummy response");
        *st = grpc::Status::OK;
        return false;
    }
    int ok = userAuth().CheckUserCredential(ctx);
    // 0 is a failed authentication and 2 is too many requests; other results are let through.
    if (ok == 0) {
        if (s.call == GetSpec::Oper)
            tessalLogError("%s", "user authentication failed, result: False");
        else
            tessalLogError("%s user authentication failed, result: False", s.method);
        *st = streamError<Reply>(w, req, "access-denied", "Failed authentication");
        return false;
    }
    if (ok == 2) {
        tessalLogError("%s", "user request exceeded the max number, result: False");
        *st = streamError<Reply>(w, req, "access-denied",
                                 s.call == GetSpec::Oper ? "User request exceeded the max number"
                                                         : "user request exceeded the max number");
        return false;
    }
    if (s.call == GetSpec::Action)
        tessalLogInfo("user authentication passed, result: %d", ok);
    else
        tessalLogInfo("%s", "user authentication passed, result: True");
    return true;
}

// The path without its surrounding blanks, checked as JSON when not
// empty; false with *st the call's answer.
template <class Reply>
bool checkPath(int64_t req, const std::string &path_in, grpc::ServerWriter<Reply> *w, std::string &path,
               grpc::Status *st)
{
    size_t b = path_in.find_first_not_of(" \t\r\n\v\f");
    // For two blanks, [1] and one blank, b is 2 and the last non-blank is at 4, so the length is 4
    // - 2 + 1 = 3. Input of blanks alone gives npos for b and becomes empty.
    path = b == std::string::npos ? "" : path_in.substr(b, path_in.find_last_not_of(" \t\r\n\v\f") - b + 1);
    // An empty path is not an error here; it goes to the front end as an empty string.
    if (path.empty())
        return true;
    Json v;
    std::string perr;
    if (!parseJson(path, &v, &perr)) {
        Reply r;
        r.set_resreqid(req);
        r.set_errors(errorBody("unknown-element", "Request is not wellformed: " + perr));
        w->Write(r);
        *st = grpc::Status::OK;
        return false;
    }
    // Well-formed JSON can still be refused, for example {} or true.
    std::string bad = YangContentCheck(v);
    if (!bad.empty()) {
        *st = streamError<Reply>(w, req, "", bad);
        return false;
    }
    return true;
}

// Hands the request to the front end; the password is wiped once handed.
inline zumet call(int64_t req, const std::string &path, UserCredential &uc, const GetSpec &s, int64_t chan,
                  bool local)
{
    zumet rc;
    const char *u = uc.user.c_str(), *p = uc.password.c_str();
    if (s.call == GetSpec::Config)
        rc = yfed_api_get_config(req, path.c_str(), u, p, tessal_get_rsp, chan, 2, local ? 1 : 0);
    else if (s.call == GetSpec::Oper)
        rc = yfed_api_get_oper(req, path.c_str(), u, p, tessal_get_rsp, chan, 2, local ? 1 : 0);
    else
        rc = yfed_api_action_JSON(req, path.c_str(), u, p, tessal_get_rsp, chan, local ? 1 : 0);
    // Must come after the calls above, since p points into this buffer. The caller's credential is
    // changed too: the user name stays, the password is gone for any later use.
    OPENSSL_cleanse(uc.password.data(), uc.password.size());
    return rc;
}

// Streams the front end's chunks until a status, the last chunk, the
// deadline or the client's cancellation.
template <class Reply>
grpc::Status streamReplies(grpc::ServerContext *ctx, int64_t req, grpc::ServerWriter<Reply> *w, const GetSpec &s,
                           ChanRequest &ch, int64_t chan, Deadline dl)
{
    const long long rq = static_cast<long long>(req);
    bool send_failed = false;
    for (;;) {
        ConfigResult r;
        // dl is one deadline for the whole stream and is not renewed per chunk, so a steady flow
        // of chunks still ends when it passes. GetOper passes no context, so its wait ends with a
        // record or the deadline, not with the client's cancellation.
        WaitEnd e = wait_reply(ch.queue(), &r, dl, s.call == GetSpec::Oper ? nullptr : ctx);
        if (e == WaitEnd::Cancelled) {
            tessalLogEvt("%s", "context canceled");
            return grpc::Status(grpc::StatusCode::CANCELLED, "context canceled");
        }
        if (e == WaitEnd::Timeout) {
            tessalLogEvt("Server timeout: chanID=%lld, rspChan %p", static_cast<long long>(chan), ch.queue_ptr());
            // A write has already failed, so a timeout message could not reach the client either.
            if (send_failed)
                return grpc::Status::OK;
            return streamError<Reply>(w, req, "", "Server timeout");
        }
        // A non-empty status ends the stream even when lastResponse is 0. Chunks with lastResponse
        // 0, 0, 1 and no status give three writes, the third marked as the last message.
        bool end = !r.Status.empty() || r.lastResponse == 1;
        // After a failed write GetOper keeps receiving, but further chunks are dropped until the
        // end or the deadline.
        if (!send_failed) {
            Reply out;
            out.set_resreqid(r.ReqId);
            out.set_yangjson(std::move(r.Bytes));
            out.set_errors(r.Status);
            // The last chunk goes out with the call's status, in one write.
            if (!w->Write(out, end ? grpc::WriteOptions().set_last_message() : grpc::WriteOptions())) {
                // GetConfig and ActionJSON give up at once; the caller's Disc then cancels the
                // channel, which frees a front-end thread waiting for room in the queue.
                if (s.call != GetSpec::Oper)
                    return grpc::Status(grpc::StatusCode::UNKNOWN, "failed to send the reply");
                // GetOper drains the reply before it ends.
                send_failed = true;
                if (end)
                    tessalLogInfo("Received complete response, but could not send it out: %zu %lld",
                                  r.Status.size(), static_cast<long long>(r.lastResponse));
            }
        }
        if (!r.Status.empty()) {
            tessalLogInfo("client-req-id=%lld, chanID 0x%llx, lastResponse %lld, status %s", rq,
                          static_cast<unsigned long long>(chan), static_cast<long long>(r.lastResponse),
                          r.Status.c_str());
            return grpc::Status::OK;
        }
        if (r.lastResponse == 1) {
            tessalLogInfo("client-req-id=%lld, chanID 0x%llx, lastResponse %lld", rq,
                          static_cast<unsigned long long>(chan), static_cast<long long>(r.lastResponse));
            return grpc::Status::OK;
        }
    }
}

}  // namespace get_detail

// Admission (credential, authentication, the front end's request limit),
// the path's check, the hand-over, then the replies.
template <class Reply>
grpc::Status front_end_get(grpc::ServerContext *ctx, int64_t req, const std::string &path_in,
                           grpc::ServerWriter<Reply> *w, const GetSpec &s)
{
    // Taken before admission, so time spent on authentication and checks comes out of the same
    // channel_expiry seconds as the replies.
    Deadline dl = request_deadline();
    ChanRequest ch;
    // The guards in this function run in reverse order of declaration: disc closes the channel,
    // release gives the request slot back, done counts the response, and ch goes last with its
    // entry already removed. Done is set up before the first return, so refused calls count as
    // responses too.
    struct Done {
        const GetSpec &s;
        ~Done() { count(*s.res_ct, s.method, true); }
    } done{s};
    if (s.call == GetSpec::Action) {
        count(*s.req_ct, s.method, false);
        tessalLogInfo("ActionJSON %d", 6);
    }
    UserCredential uc = GetUserCredential(ctx);
    grpc::Status st;
    if (!get_detail::admit(ctx, req, path_in, w, s, ch, uc, &st))
        return st;
    bool local = auth::isUnixConnType(ctx);
    // Takes a slot in the front end's limits when it returns 0. A refusal returns before Release
    // exists, so no slot is given back that was not taken.
    zumet lim = yfed_api_request_limit_check_inc(req, uc.user.c_str());
    if (lim != 0) {
        tessalLogError("%s", yfed_get_zumet_string(lim));
        return streamError<Reply>(w, req, "", yfed_get_zumet_string(lim));
    }
    // Keeps its own copy of the user name, so the decrement names the same user as the increment.
    // It covers the path check and everything after it.
    struct Release {
        int64_t req;
        std::string user;
        ~Release() { yfed_api_request_decr(req, user.c_str()); }
    } release{req, uc.user};
    std::string path;
    if (!get_detail::checkPath(req, path_in, w, path, &st))
        return st;
    // The channel is opened before the hand-over because an answer may arrive on a front-end
    // thread before the call has returned.
    int64_t chan = ch.open();
    zumet rc = get_detail::call(req, path, uc, s, chan, local);
    tessalLogEvt("client-req-id=%lld, chanID=%lld, rspChan %p, %sResult %u", static_cast<long long>(req),
                 static_cast<long long>(chan), ch.queue_ptr(),
                 s.call == GetSpec::Config ? "getConfig" : s.call == GetSpec::Oper ? "getOper" : "getActionJSON", rc);
    // Set up before rc is tested, so a request the front end refused has its channel closed as
    // well.
    struct Disc {
        ChanRequest &ch;
        int64_t req;
        ~Disc() { ch.disconnect(req); }
    } disc{ch, req};
    // No stream follows a refused hand-over; the front end's text for the code becomes the one
    // reply.
    if (rc != 0)
        return streamError<Reply>(w, req, "", yfed_get_zumet_string(rc));
    return get_detail::streamReplies(ctx, req, w, s, ch, chan, dl);
}

}  // namespace tessal
