// Front of every registered service: a call is authenticated from its
// metadata before its request message is read, so nothing is decoded for a
// caller that is not known; the request is then read as raw bytes, held to
// the service's own size limit, and only then decoded for the handler.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <grpcpp/grpcpp.h>

namespace tessal {

// Largest request message, in bytes, that the named service decodes.
size_t request_limit(const std::string &service);

// The service to register in place of inner (which it owns); inner itself
// when its schema is not known to the process, so it cannot be fronted.
std::unique_ptr<grpc::Service> guard_service(const std::string &name, std::unique_ptr<grpc::Service> inner);

// Marks a method ("/package.Service/Method") whose handler reads and
// decodes its own request within bounds of its own: the guard checks the
// caller first and leaves the reading to it. Called before the service is
// fronted (from the service's constructor).
void guard_self_reading(const std::string &method);

// For a method served on a completion queue of its own whose handler runs
// on a thread of its own: the guard's early caller check, its log line and
// its mark on the connection, then handler (for a refused caller, under the
// refusal, as a fronted handler is run); the handler's status. Free memory
// goes back once an admitted call ended, as after a stream, unless held
// says the call held none worth returning.
grpc::Status guard_run(const grpc::ServerContextBase *ctx, const char *method,
                       const std::function<grpc::Status()> &handler, const std::function<bool()> &held);

// For a method served on a completion queue of its own, out of the
// guard's reach: the guard's early caller check, its log line and its mark
// on the connection; the status to end the call with when refused.
grpc::Status admit_call(const grpc::ServerContextBase *ctx, const char *method);
// Called once such a call, a stream, ended: as the guard does after one.
void stream_call_ended();
// Marks the connection behind a call handed over from our listeners as
// authenticated: the relay's first-call wait is over.
void note_authenticated(const grpc::ServerContextBase *ctx);

// Requests at least this large give their memory back to the system once
// their call ended.
constexpr size_t kTrimAfterBytes = 1 << 20;

}  // namespace tessal
