// Service registrar: every service the server registers at a start, in the
// fixed order, each made anew by a factory that its own component installs.
// Until a component installs its factory, the schema's generated base
// service is registered, which answers every method with UNIMPLEMENTED.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/codegen/service_type.h>

namespace tessal {

using ServiceFactory = std::function<std::unique_ptr<grpc::Service>()>;

// A service with a method on a completion queue of its own: given the
// builder before the server is built, it registers that method and its
// queue there and starts serving once the server started. Once the server
// was shut down, Drain ends that queue and waits for the calls still ending;
// the object's end does so too, so it must not come before the shutdown.
class QueuedService {
public:
    virtual ~QueuedService() = default;
    virtual void AddTo(grpc::ServerBuilder &b) = 0;
    virtual void Drain() = 0;
};

// Runs start once the server being built on b has started (the calls of
// a queue of one's own can be asked for only then).
void on_server_started(grpc::ServerBuilder &b, std::function<void()> start);

// Shuts cq down and takes what is left on it, until nothing more comes out.
void empty_queue(grpc::CompletionQueue &cq);

// The acceptor of a queue of one's own asks for each next call through
// request, which asks nothing once the queue's end began: a call asked for
// on a queue already shut down fails the framework's check, which ends the
// process, and an acceptor between two calls cannot tell it is so.
class OwnQueueGate {
public:
    // Runs ask unless the end began; false then.
    template <class F>
    bool request(F ask)
    {
        if (auto hold = g_accept_hold.load())
            hold();
        std::lock_guard<std::mutex> g(mu_);
        if (ended_)
            return false;
        ask();
        return true;
    }
    void end()
    {
        std::lock_guard<std::mutex> g(mu_);
        ended_ = true;
    }
    // Test hold points, null in the product: before an acceptor asks for
    // its next call, and once end_own_queue shut its queue down.
    static inline std::atomic<void (*)()> g_accept_hold{nullptr};
    static inline std::atomic<void (*)()> g_queue_shut_hold{nullptr};

private:
    std::mutex mu_;
    bool ended_ = false;  // guarded by mu_
};

// Shuts a queue of one's own down and waits until nothing more comes out
// of it: its acceptor, when one was started, takes what is left; else it
// is taken here. cq may be null (the service was never added). The gate
// is the acceptor's: no call is asked for once the queue is shut down.
void end_own_queue(grpc::ServerCompletionQueue *cq, std::thread &acceptor, OwnQueueGate &gate);

// Replaces the factory of a service by its full name ("gnmi.gNMI", ...).
// Returns false when the name is not one the server registers.
bool set_service_factory(const std::string &name, ServiceFactory f);

// Makes and registers every service due at this start on the builder; the
// returned objects must outlive the server. Those with a queue of their own
// are also listed in queued, to be drained once the server was shut down.
std::vector<std::unique_ptr<grpc::Service>> register_services(grpc::ServerBuilder &b,
                                                              std::vector<QueuedService *> *queued);

// Full names of the services the last start registered.
std::vector<std::string> registered_services();

// One service as a start registers it (fronted by the early caller
// check), or nullptr when it has no factory or is not ready; for servers
// of our own beside the daemon's (in-process fuzzers), built with b.
std::unique_ptr<grpc::Service> make_service(const std::string &name, grpc::ServerBuilder &b);

// Start-time hooks of the neighbouring services.
int P4RTServerInit();
// Runtime-control service: made anew at each server start (nothing while
// the service is not ready), and told of server stops and role changes.
std::unique_ptr<grpc::Service> P4RTServerRegister();
void P4RTServerDeRegister();
void P4RTServerSetActive();
void P4RTServerSetStandby();
// Starts the service-layer library; 0, or 1 when it did not start.
int SlLibInit();
// Role changes reach the service-layer library through a hook its start-up
// sets, so code that never starts it (the request fuzzers) need not link
// the library. Without a hook a role change tells it nothing.
// The hook answers the service-layer library's status (0 when the role took).
void set_sl_role_hook(int (*hook)(bool active));
void tell_sl_role(bool active);
// The daemon's lines about the service layer go to the service layer's
// trace (through the hook its start-up sets; nothing without one).
void set_sl_trace_hook(void (*hook)(const char *text));
void tell_sl_trace(const char *text);
// Installs the gRIBI service (made anew at each server start) and starts
// the service-layer library when the service layer did not.
void GRIBIInstall();

}  // namespace tessal
