#include "user_auth.h"
#include "p4rt_server.h"

#include <atomic>

#include "p4rt_cgo.h"
#include "p4rt_fmt.h"
#include "p4rt_server_env.h"
#include "p4rt_stream.h"

namespace p4rt {

std::atomic<bool> g_p4rtLibReady{false};

bool p4rtLibReadyGet() { return g_p4rtLibReady.load(); }

namespace {

using C = grpc::StatusCode;

grpc::Status notReady(const char *text)
{
    p4rtTraceError("%s", text);
    return grpc::Status(C::INTERNAL, "P4RT Lib Not Initialized");
}

bool zeroOrAbsent(bool has, const p4::v1::Uint128 &e) { return !has || (e.high() == 0 && e.low() == 0); }

void traceFailure(const DeviceRef &dev, const grpc::Status &st)
{
    if (dev)
        p4rtTraceError("%s err: %s", dev->String().c_str(), st.error_message().c_str());
    else
        p4rtTraceError("%s", st.error_message().c_str());
}

}  // namespace

// Every call is tied to a user like any other service's, but it does not
// count against the configuration services' request limits.
grpc::Status P4RTServer::check_caller(grpc::ServerContext *ctx)
{
    std::string user;
    return tessal::AuthenticateCall(ctx, &user);
}

grpc::Status P4RTServer::Write(grpc::ServerContext *ctx, const p4::v1::WriteRequest *req, p4::v1::WriteResponse *resp)
{
    grpc::Status st = check_caller(ctx);
    if (!st.ok())
        return st;
    if (!p4rtLibReadyGet())
        return notReady("Write: Lib not Ready");
    p4rtDebug("P4RT Write");
    DeviceRef dev;
    if (!req)
        st = grpc::Status(C::INVALID_ARGUMENT, "Invalid Write Request");
    else if (zeroOrAbsent(req->has_election_id(), req->election_id()))
        st = grpc::Status(C::INVALID_ARGUMENT, "Write - Invalid ElectionId");
    else if (req->updates_size() == 0)
        st = grpc::Status(C::INVALID_ARGUMENT, "Write - No Updates");
    else if (req->atomicity() != p4::v1::WriteRequest::CONTINUE_ON_ERROR)
        st = grpc::Status(C::UNIMPLEMENTED, "Write - Atomicity not implemented");
    else if (!(dev = p4rtServerEnv().DeviceGetByDeviceId(req->device_id())))
        st = grpc::Status(C::NOT_FOUND, "Write - Invalid device id");
    else
        st = dev->Write(req->updates(), EIdOf(true, req->election_id()), resp);
    if (!st.ok())
        traceFailure(dev, st);
    return st;
}

grpc::Status P4RTServer::Read(grpc::ServerContext *ctx, const p4::v1::ReadRequest *req,
                              grpc::ServerWriter<p4::v1::ReadResponse> *w)
{
    grpc::Status st = check_caller(ctx);
    if (!st.ok())
        return st;
    if (!p4rtLibReadyGet())
        return notReady("Read: Lib not Ready");
    p4rtDebug("P4RT Read");
    DeviceRef dev;
    if (!req)
        st = grpc::Status(C::INVALID_ARGUMENT, "Read - Invalid Read Request");
    else if (req->entities_size() == 0)
        st = grpc::Status(C::INVALID_ARGUMENT, "Read - No Entities");
    else if (!(dev = p4rtServerEnv().DeviceGetByDeviceId(req->device_id())))
        st = grpc::Status(C::NOT_FOUND, "Invalid device id");
    if (st.ok()) {
        // The answer is built under the device's lock and sent after it.
        p4::v1::ReadResponse resp;
        st = dev->Read(req->entities(), &resp);
        if (st.ok()) {
            bool sent = w->Write(resp);
            dev->CountRead(sent, static_cast<size_t>(resp.entities_size()));
            if (!sent)
                st = grpc::Status(C::UNAVAILABLE, "Read - send failed");
        }
    }
    if (!st.ok())
        traceFailure(dev, st);
    return st;
}

grpc::Status P4RTServer::SetForwardingPipelineConfig(grpc::ServerContext *ctx,
                                                     const p4::v1::SetForwardingPipelineConfigRequest *req,
                                                     p4::v1::SetForwardingPipelineConfigResponse *)
{
    grpc::Status st = check_caller(ctx);
    if (!st.ok())
        return st;
    if (!p4rtLibReadyGet())
        return notReady("SetForwardingPipelineConfig: Lib not Ready");
    p4rtDebug("P4RT SetForwardingPipelineConfig");
    DeviceRef dev;
    using R = p4::v1::SetForwardingPipelineConfigRequest;
    if (!req)
        st = grpc::Status(C::INVALID_ARGUMENT, "Invalid Request");
    else if (zeroOrAbsent(req->has_election_id(), req->election_id()))
        st = grpc::Status(C::INVALID_ARGUMENT, "Invalid ElectionId");
    else if (req->action() < R::VERIFY || req->action() > R::RECONCILE_AND_COMMIT)
        st = grpc::Status(C::INVALID_ARGUMENT, "Invalid Action");
    else if (!req->has_config())
        st = grpc::Status(C::INVALID_ARGUMENT, "Invalid Pipeline Config");
    else if (!req->config().has_p4info())
        st = grpc::Status(C::INVALID_ARGUMENT, "Invalid P4Info");
    else if (req->config().p4_device_config().size() > 100)
        st = grpc::Status(C::INVALID_ARGUMENT, "Invalid P4DeviceConfig (too big)");
    else if (!(dev = p4rtServerEnv().DeviceGetByDeviceId(req->device_id())))
        st = grpc::Status(C::NOT_FOUND, "Invalid device id");
    else
        st = dev->SetForwardingPipelineConfig(req->config(), EIdOf(true, req->election_id()),
                                              req->action() == R::VERIFY);
    if (!st.ok())
        p4rtTraceError("%s", st.error_message().c_str());
    return st;
}

grpc::Status P4RTServer::GetForwardingPipelineConfig(grpc::ServerContext *ctx,
                                                     const p4::v1::GetForwardingPipelineConfigRequest *req,
                                                     p4::v1::GetForwardingPipelineConfigResponse *resp)
{
    grpc::Status st = check_caller(ctx);
    if (!st.ok())
        return st;
    if (!p4rtLibReadyGet())
        return notReady("GetForwardingPipelineConfig: Lib not Ready");
    p4rtDebug("P4RT GetForwardingPipelineConfig");
    DeviceRef dev;
    if (!req)
        st = grpc::Status(C::INVALID_ARGUMENT, "Invalid Request");
    else if (!(dev = p4rtServerEnv().DeviceGetByDeviceId(req->device_id())))
        st = grpc::Status(C::NOT_FOUND, "Invalid device id");
    else
        st = dev->GetForwardingPipelineConfig(req->response_type(), resp);
    if (!st.ok())
        p4rtTraceError("%s", st.error_message().c_str());
    return st;
}

grpc::Status P4RTServer::Capabilities(grpc::ServerContext *ctx, const p4::v1::CapabilitiesRequest *,
                                      p4::v1::CapabilitiesResponse *)
{
    grpc::Status st = check_caller(ctx);
    if (!st.ok())
        return st;
    return grpc::Status(C::UNIMPLEMENTED, "method Capabilities not implemented");
}

grpc::Status P4RTServer::StreamChannel(
    grpc::ServerContext *ctx,
    grpc::ServerReaderWriter<p4::v1::StreamMessageResponse, p4::v1::StreamMessageRequest> *rw)
{
    grpc::Status err = check_caller(ctx);
    if (!err.ok())
        return err;
    if (!p4rtLibReadyGet())
        return notReady("StreamChannel: Lib not Ready");
    p4rtDebug("New P4RT Connection");
    auto stream = std::make_shared<GrpcStream>(ctx, rw);
    DeviceRef dev;
    SessionRef sess;
    auto down = [&] { return sess && dev && (sess->GetShutdownState() || dev->GetShutdownState()); };
    for (;;) {
        if (down()) {
            err = grpc::Status(C::INTERNAL, "Stream Error or Shutdown Requested");
            break;
        }
        p4::v1::StreamMessageRequest req;
        if (!rw->Read(&req)) {
            err = ctx->IsCancelled() ? grpc::Status(C::CANCELLED, "context canceled")
                                     : grpc::Status(C::UNKNOWN, "EOF");
            break;
        }
        if (down()) {
            err = grpc::Status(C::INTERNAL, "Stream Error or Shutdown Requested");
            break;
        }
        if (req.has_arbitration()) {
            const p4::v1::MasterArbitrationUpdate &a = req.arbitration();
            if (!dev) {
                dev = p4rtServerEnv().DeviceGetByDeviceId(a.device_id());
                if (!dev) {
                    err = grpc::Status(C::NOT_FOUND, "Invalid device id");
                    break;
                }
            } else if (a.device_id() != dev->DeviceInfo.DeviceId) {
                err = grpc::Status(C::FAILED_PRECONDITION, "Invalid device id");
                break;
            }
            OptEId eid = EIdOf(a.has_election_id(), a.election_id());
            if (sess && EIdCompare(sess->GetElectionId(), eid) == 0) {
                p4rtDebug("No change in Session %s", sess->String().c_str());
                continue;
            }
            if (!sess)
                sess = std::make_shared<P4RTServerSession>(stream);
            auto [rc, primary] = dev->SessionInsert(sess, eid, stream.get());
            if (rc == P4RT_ERROR_ITEM_EXISTS) {
                err = grpc::Status(C::INVALID_ARGUMENT, "Session Already Exists");
                break;
            }
            if (rc != 0) {
                err = grpc::Status(C::INTERNAL, "Could not Add session: " + P4RTErrorString(rc));
                break;
            }
            p4rtTraceString("New Session(%s) P(%s)", EIdString(eid).c_str(), tf(primary));
        } else if (req.has_packet()) {
            if (!sess || !dev) {
                err = grpc::Status(C::FAILED_PRECONDITION, "Expecting Successful Arbitration First");
                break;
            }
            uint32_t rc = dev->PacketRxInsert(sess, req.packet());
            if (rc != 0) {
                err = grpc::Status(C::INTERNAL, "Could not Insert Packet: " + P4RTErrorString(rc));
                break;
            }
        } else {
            err = grpc::Status(C::UNIMPLEMENTED, "Unknown Message Request");
            break;
        }
    }
    if (dev && sess) {
        dev->SessionRemove(sess);
        sess->SetFlag(P4RT_SESSION_F_RX_EXITED);
    }
    stream->Close();
    if (sess)
        p4rtTraceString("StreamChannel %s-%s:%s", sess->String().c_str(), dev ? dev->String().c_str() : "nil",
                        err.error_message().c_str());
    else
        p4rtTraceString("StreamChannel %s", err.error_message().c_str());
    return err;
}

}  // namespace p4rt
