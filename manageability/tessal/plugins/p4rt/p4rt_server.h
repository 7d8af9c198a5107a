// The runtime-control gRPC service: request checks over the devices of the
// environment. Handlers hold no lock; devices and the environment lock
// themselves. StreamChannel is served on a completion queue of the
// service's own (p4rt_server.cc): a call's reads and writes end on a queue
// that only its own thread takes, so a write wakes no thread parked in a
// read.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <grpcpp/grpcpp.h>

#include "p4runtime/p4runtime.grpc.pb.h"
#include "services.h"

namespace p4rt {

class StreamChannelService;

class P4RTServer final : public p4::v1::P4Runtime::WithAsyncMethod_StreamChannel<p4::v1::P4Runtime::Service>,
                         public tessal::QueuedService {
public:
    P4RTServer();
    // Once the server was shut down, which ends its calls: waits for those
    // still ending.
    ~P4RTServer() override;
    // Registers StreamChannel and its queue on b; the calls are taken once
    // the server started.
    void AddTo(grpc::ServerBuilder &b) override;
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
    grpc::Status Capabilities(grpc::ServerContext *ctx, const p4::v1::CapabilitiesRequest *req,
                              p4::v1::CapabilitiesResponse *resp) override;

private:
    friend class StreamCall;
    // Every call passes here first: whether the caller may use the service.
    grpc::Status check_caller(grpc::ServerContextBase *ctx);
    // Takes the calls from the queue until it shuts down.
    void accept();
    void callGone();

    std::unique_ptr<StreamChannelService> streams_;
    std::unique_ptr<grpc::ServerCompletionQueue> cq_;
    std::thread acceptor_;
    std::mutex mu_;
    std::condition_variable cv_;
    int live_ = 0;  // guarded by mu_: calls not yet gone
};

// Set once by P4RTServerInit, before the service can be registered.
bool p4rtLibReadyGet();

}  // namespace p4rt
