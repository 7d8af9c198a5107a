// The runtime-control gRPC service: request checks over the devices of the
// environment. Handlers hold no lock; devices and the environment lock
// themselves.
#pragma once

#include <grpcpp/grpcpp.h>

#include "p4runtime/p4runtime.grpc.pb.h"

namespace p4rt {

class P4RTServer final : public p4::v1::P4Runtime::Service {
public:
    grpc::Status Write(grpc::ServerContext *ctx, const p4::v1::WriteRequest *req,
                       p4::v1::WriteResponse *resp) override;
    grpc::Status Read(grpc::ServerContext *ctx, const p4::v1::ReadRequest *req,
                      grpc::ServerWriter<p4::v1::ReadResponse> *w) override;
    grpc::Status SetForwardingPipelineConfig(grpc::ServerContext *ctx,
                                             const p4::v1::SetForwardingPipelineConfigRequest *req,
                                             p4::v1::SetForwardingPipelineConfigResponse *resp) override;
    grpc::Status GetForwardingPipelineConfig(grpc::ServerContext *ctx,
                                             const p4::v1::GetForwardingPipelineConfigRequest *req,
                                             p4::v1::GetForwardingPipelineConfigResponse *resp) override;
    grpc::Status StreamChannel(
        grpc::ServerContext *ctx,
        grpc::ServerReaderWriter<p4::v1::StreamMessageResponse, p4::v1::StreamMessageRequest> *rw) override;
    grpc::Status Capabilities(grpc::ServerContext *ctx, const p4::v1::CapabilitiesRequest *req,
                              p4::v1::CapabilitiesResponse *resp) override;

private:
    // Every call passes here first: whether the caller may use the service.
    grpc::Status check_caller(grpc::ServerContext *ctx);
};

// Set once by P4RTServerInit, before the service can be registered.
bool p4rtLibReadyGet();

}  // namespace p4rt
