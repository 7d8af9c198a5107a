/*
 * Add and delete requests share one path, and a table row chosen by the request supplies what
 * differs: the counters, the library call and the failure text. The path tests that the library is
 * ready, authenticates and authorises the caller, serialises the message into a heap block and
 * hands that block over in one call. The first refusal ends it, and the response then goes back
 * empty. The start-up, enable and role functions pass straight to the library and trace how it
 * went.
 */
#include "vesk_srte.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "front/auth.h"
#include "kit/tessald_vesk.h"
#include "srte_api.h"

namespace tessal {

namespace {

// The library keeps the pointer: the name lives as long as the process.
const char kClientName[] = "tessald";

// Authorisation row shared with the gNOI switch-control-processor operation
// (task "root-lr").
constexpr unsigned kSrteAuthorOp = 1;

// call takes the serialised message with its length and returns 0 on success. fail_fmt is given to
// snprintf with one unsigned argument, so it must hold exactly one %u.
struct Ops {
    void (*requests)();
    void (*responses)();
    void (*errors)(srte_rpc_error_type_t);
    unsigned (*call)(void *, unsigned);
    const char *fail_fmt;
};

// The initialisers go by position, and the first two counters have the same type, so swapping them
// would compile and miscount.
const Ops kAdd = {srte_api_stats_increment_add_requests, srte_api_stats_increment_add_responses,
                  srte_api_stats_increment_add_errors, srte_policy_add, "Failed to add SRTE policies with rc: %u"};
const Ops kDel = {srte_api_stats_increment_del_requests, srte_api_stats_increment_del_responses,
                  srte_api_stats_increment_del_errors, srte_policy_delete,
                  "Failed to delete SRTE policies with rc: %u"};

// Plain errors reach the client as UNKNOWN with the text.
grpc::Status fail(const std::string &text)
{
    return grpc::Status(grpc::StatusCode::UNKNOWN, text);
}

// Stores a malloc'ed buffer in *block once the message is encoded. The caller must free it
// whatever status comes back.
grpc::Status checkAndCall(const grpc::ServerContextBase *ctx, const SRTE::PolicyMsg &req, SRTE::PolicyOpRsp *rsp,
                          const Ops &op, void **block)
{
    if (srte_api_is_initialized() == 0) {
        op.errors(SRTE_RPC_ERR_NOT_READY);
        return fail("SRTE initialization not done");
    }
    if (srte_api_is_service_enabled() == 0) {
        op.errors(SRTE_RPC_ERR_NOT_READY);
        return fail("SRTE policy service not enabled");
    }
    auth::Auth a;
    // Without a context, authenticate is skipped and the request ends as "Authentication failed:
    // invalid context".
    auto [actx, err] = ctx ? a.authenticate(ctx) : std::make_pair(std::optional<auth::AuthContext>(),
                                                                  auth::Error("invalid context"));
    if (err) {
        op.errors(SRTE_RPC_ERR_AUTHEN);
        return fail("Authentication failed: " + *err);
    }
    if (auth::Error e = a.Authorize(actx, kSrteAuthorOp)) {
        op.errors(SRTE_RPC_ERR_AUTHOR);
        return fail("Authorization failed: " + *e);
    }
    std::string enc;
    if (!req.SerializeToString(&enc)) {
        op.errors(SRTE_RPC_ERR_ENCODE);
        return fail("failed to encode " + req.GetTypeName());
    }
    // A request of zero bytes still gets a block of its own.
    *block = malloc(enc.empty() ? 1 : enc.size());
    if (*block == nullptr)
        return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "out of memory");
    memcpy(*block, enc.data(), enc.size());
    // The length is that of the message, not of the block: an empty request passes 0 although one
    // byte was allocated.
    unsigned rc = op.call(*block, static_cast<unsigned>(enc.size()));
    if (rc != 0) {
        // The longer text with a ten-digit code takes 50 characters, so 96 bytes hold it.
        char text[96];
        snprintf(text, sizeof text, op.fail_fmt, rc);
        return fail(text);
    }
    // The library gives one code for the whole message, so on success each policy gets its own
    // SUCCESS entry, in request order. A policy without a key still gets one, which keeps the
    // positions matched.
    for (const SRTE::Policy &p : req.policies()) {
        SRTE::PolicyOpRsp::PolicyRsp *r = rsp->add_responses();
        r->set_returncode(SRTE::SUCCESS);
        if (p.has_key())
            *r->mutable_key() = p.key();
    }
    return grpc::Status::OK;
}

}  // namespace

void srteLogTrace(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char *text = nullptr;
    int n = vasprintf(&text, fmt, ap);
    va_end(ap);
    // After a failed vasprintf the value of text is undefined, so it is neither traced nor freed.
    if (n < 0)
        return;
    tessald_trace_info(text);
    free(text);
}

void SRTEInit()
{
    if (srte_api_is_initialized() != 0)
        return;
    int rc = srte_api_init(kClientName);
    if (rc != 0)
        srteLogTrace("SRTE services initialization failed. rc: %d", rc);
    else
        srteLogTrace("SRTE services initialized");
}

void EnableSRTEPolicyServices()
{
    srte_api_set_service_enabled();
    srteLogTrace("SRTE services enabled");
}

void DisableSRTEPolicyServices()
{
    srte_api_set_service_disabled();
    srteLogTrace("SRTE services disabled");
}

void SRTEServiceGoActive()
{
    if (srte_api_change_proc_role_to_active() != 0)
        srteLogTrace("Failed to update SRTE process role to active");
}

void SRTEServiceGoStandby()
{
    if (srte_api_change_proc_role_to_standby() != 0)
        srteLogTrace("Failed to update SRTE process role to standby");
}

grpc::Status srtePolicyRequest(const grpc::ServerContextBase *ctx, const SRTE::PolicyMsg &req,
                               SRTE::PolicyOpRsp *rsp, bool add)
{
    const Ops &op = add ? kAdd : kDel;
    rsp->Clear();
    // Counted before the checks, so refused requests are included; the response counter below
    // likewise covers failures.
    op.requests();
    void *block = nullptr;
    grpc::Status st = checkAndCall(ctx, req, rsp, op, &block);
    if (!st.ok())
        rsp->Clear();
    op.responses();
    // The single place that frees the block, for the many returns of checkAndCall; it is still
    // null when a check refused, which free accepts.
    free(block);
    return st;
}

grpc::Status SRTEPolicyServer::SRTEPolicyAdd(grpc::ServerContext *ctx, const SRTE::PolicyMsg *req,
                                             SRTE::PolicyOpRsp *rsp)
{
    return srtePolicyRequest(ctx, *req, rsp, true);
}

grpc::Status SRTEPolicyServer::SRTEPolicyDelete(grpc::ServerContext *ctx, const SRTE::PolicyMsg *req,
                                                SRTE::PolicyOpRsp *rsp)
{
    return srtePolicyRequest(ctx, *req, rsp, false);
}

}  // namespace tessal
