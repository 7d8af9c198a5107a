// The runtime-control gRPC service: request checks over the devices of the
// environment. Handlers hold no lock; devices and the environment lock
// themselves. StreamChannel is served on a completion queue of the
// service's own (p4rt_server.cc): a call's reads and writes end on a queue
// that only its own thread takes, so a write wakes no thread parked in a
// read.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <grpcpp/grpcpp.h>

#include "front/services.h"
#include "p4runtime/p4runtime.grpc.pb.h"

namespace p4rt {

class StreamChannelService;

class P4RTServer final : public p4::v1::P4Runtime::WithAsyncMethod_StreamChannel<p4::v1::P4Runtime::Service>,
                         public tessal::QueuedService {
public:
    P4RTServer();
    // Drains, if that was not done: the server must be shut down first.
    ~P4RTServer() override;
    // Registers StreamChannel and its queue on b, once; the calls are taken
    // once the server started.
    void AddTo(grpc::ServerBuilder &b) override;
    // Once the server was shut down, which ends its calls: waits for those
    // still ending, so their sessions have left their devices.
    void Drain() override;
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

    // The calls not yet gone; each call holds it, so the last one's notice
    // never reaches a server already destroyed.
    struct Live {
        std::mutex mu;
        std::condition_variable cv;
        int n = 0;  // guarded by mu
        void gone()
        {
            std::lock_guard<std::mutex> g(mu);
            n--;
            cv.notify_all();
        }
    };

private:
    friend class StreamCall;
    // Every call passes here first: whether the caller may use the service.
    grpc::Status check_caller(grpc::ServerContextBase *ctx);
    // Takes the calls from the queue until it shuts down.
    void accept();

    std::unique_ptr<StreamChannelService> streams_;
    std::unique_ptr<grpc::ServerCompletionQueue> cq_;
    std::thread acceptor_;
    tessal::OwnQueueGate gate_;
    std::shared_ptr<Live> live_;
    std::mutex drain_mu_;
    bool drained_ = false;  // guarded by drain_mu_
};

// Set once by P4RTServerInit, before the service can be registered.
bool p4rtLibReadyGet();

// How long a stream's failed read waits for the call's end notice, which
// tells a client's close (EOF) from its cancel: 2 ms. A harness that drives
// thousands of closes may shorten it; nothing else sets it.
extern std::atomic<int64_t> endNoticeWaitUs;

}  // namespace p4rt
