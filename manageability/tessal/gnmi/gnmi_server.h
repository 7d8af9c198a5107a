// The gNMI service: Capabilities, Get and Set through the front-end bridge,
// with the master-arbitration election on Set; Subscribe through the
// telemetry library (gnmi_subscribe.h).
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include <grpcpp/grpcpp.h>

#include "gnmi.grpc.pb.h"
#include "front/auth.h"
#include "front/call_guard.h"
#include "cfg/daemon.h"
#include "gnmi/gnmi_check.h"
#include "gnmi/gnmi_sub_stream.h"
#include "front/services.h"
#include "cfgsvc/tessal_sev.h"

namespace tessal::gnmi_srv {

// RESOURCE_EXHAUSTED for a request past the service's receive limit.
grpc::Status checkRequestSize(size_t len);
// Gives a large request's memory back once its call is done.
void requestDone(size_t len);

class GNMIServer final : public gnmi::gNMI::Service, public QueuedService {
public:
    // Get, Set and Subscribe take their requests as bytes and decode them
    // within the input bounds (decodeRequest) before the handlers below.
    GNMIServer(tessalSev::Tessal &b, DaemonContext d);
    grpc::Status Capabilities(grpc::ServerContext *ctx, const gnmi::CapabilityRequest *req,
                              gnmi::CapabilityResponse *rsp) override;
    grpc::Status Get(grpc::ServerContext *ctx, const gnmi::GetRequest *req, gnmi::GetResponse *rsp) override;
    grpc::Status Set(grpc::ServerContext *ctx, const gnmi::SetRequest *req, gnmi::SetResponse *rsp) override;
    // Subscribe, on a queue of its own (gnmi_sub_stream.h).
    void AddTo(grpc::ServerBuilder &b) override { subs_.AddTo(b); }
    void Drain() override { subs_.Drain(); }

private:
    // Method index of the schema (Capabilities 0, Get 1, Set 2, Subscribe 3):
    // one request decoded within the bounds, then the handler.
    template <class Req, class Rsp>
    void markUnaryBounded(int index, const char *rpc,
                        grpc::Status (GNMIServer::*handler)(grpc::ServerContext *, const Req *, Rsp *))
    {
        MarkMethodStreamed(index, new grpc::internal::StreamedUnaryHandler<grpc::ByteBuffer, Rsp>(
                                      [this, rpc, handler](grpc::ServerContext *ctx,
                                                           grpc::ServerUnaryStreamer<grpc::ByteBuffer, Rsp> *s) {
                                          grpc::ByteBuffer bytes;
                                          Req req;
                                          Rsp rsp;
                                          // A refused caller's request is never read: the
                                          // handler answers the refusal from an empty one.
                                          size_t len = 0;
                                          if (!auth::RefusedCall::active()) {
                                              if (!s->Read(&bytes))
                                                  return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                                                                      std::string("gNMI: ") + rpc + ": " +
                                                                          kUndecodable);
                                              len = bytes.Length();
                                              if (grpc::Status big = checkRequestSize(len); !big.ok())
                                                  return big;
                                              if (grpc::Status many = checkEntryCounts(bytes, rpc); !many.ok())
                                                  return many;
                                              if (!decodeRequest(bytes, &req))
                                                  return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                                                                      std::string("gNMI: ") + rpc + ": " +
                                                                          kUndecodable);
                                              bytes.Clear();
                                          }
                                          grpc::Status st = (this->*handler)(ctx, &req, &rsp);
                                          if (st.ok())
                                              len += rsp.ByteSizeLong();
                                          if (st.ok())
                                              s->Write(rsp);
                                          // What a large request or reply took goes back
                                          // to the system.
                                          {
                                              Req gone_req;
                                              Rsp gone_rsp;
                                              gone_req.Swap(&req);
                                              gone_rsp.Swap(&rsp);
                                          }
                                          // Refused past a limit, it may have built as
                                          // much (a reply too large) before it gave up.
                                          if (st.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED)
                                              len = std::max<size_t>(len, kTrimAfterBytes);
                                          requestDone(len);
                                          return st;
                                      }));
    }
    tessalSev::Tessal &sv;
    DaemonContext dc;
    SubStreamServer subs_;
};

// The user of a call (certificate common name when certAuth, else metadata
// checked by UserAuth); the user found is returned also on failure.
std::pair<std::string, std::optional<std::string>> authenticate(const grpc::ServerContextBase *ctx, bool certAuth);
// The gnmi_service option of the schema built in.
grpc::Status getVersion(std::string *version);
// "2016-12-20:1.0" -> "2016-12-20", ":abc" -> "abc", "1.0" -> "1.0".
std::string modelVersion(const std::string &v);
// The front end's encoded GetResponse into *fe; INTERNAL when it does not
// decode whole, so that no part of it is answered as the reply.
grpc::Status decodeGetAnswer(const std::string &answer, gnmi::GetResponse *fe);

// Installs the service factory and the role-map loader.
void gnmiInit();
// Telemetry dial-in and dial-out, set up once at start before the
// configuration state.
void gnmiDialInit();

}  // namespace tessal::gnmi_srv
