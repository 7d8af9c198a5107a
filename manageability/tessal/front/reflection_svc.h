// The server-reflection service: lists the services registered at a start
// and answers with the schema files the process knows. It is open to
// callers that did not log in, so it reads each request as bytes under a
// small limit of its own before decoding it.
#pragma once

#include <memory>

#include <grpcpp/grpcpp.h>

namespace tessal {

std::unique_ptr<grpc::Service> make_reflection_service();

}  // namespace tessal
