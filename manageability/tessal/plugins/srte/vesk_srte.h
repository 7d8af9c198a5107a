// The SR-TE policy service: a thin front of the platform's SR-TE policy
// client library, which keeps every piece of state (initialised, enabled,
// role, counters). Start-up initialises the library, configuration items
// 122/123 enable and disable the service, role items 18/20 pass the role on,
// and SRTEPolicyServer hands each authorised request to the library whole.
#pragma once

#include <cstdint>
#include <memory>

#include <grpcpp/grpcpp.h>

#include "srte-pcalc.grpc.pb.h"

namespace tessal {

// Initialises the library as client "tessald" unless it already is; once.
void SRTEInit();
void EnableSRTEPolicyServices();
void DisableSRTEPolicyServices();
void SRTEServiceGoActive();
void SRTEServiceGoStandby();
// One information line through the daemon's trace writer (%d: a decimal).
void srteLogTrace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

class SRTEPolicyServer final : public SRTE::SRTEPolicy::Service {
public:
    grpc::Status SRTEPolicyAdd(grpc::ServerContext *ctx, const SRTE::PolicyMsg *req, SRTE::PolicyOpRsp *rsp) override;
    grpc::Status SRTEPolicyDelete(grpc::ServerContext *ctx, const SRTE::PolicyMsg *req,
                                  SRTE::PolicyOpRsp *rsp) override;
};

// The request path of both RPCs, for any server context (tests call it
// with none).
grpc::Status srtePolicyRequest(const grpc::ServerContextBase *ctx, const SRTE::PolicyMsg &req,
                               SRTE::PolicyOpRsp *rsp, bool add);

}  // namespace tessal
