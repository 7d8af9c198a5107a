#include "front/user_auth.h"
#include "p4rt_server.h"

#include <atomic>
#include <cassert>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <grpcpp/impl/server_builder_option.h>
#include <grpcpp/impl/server_builder_plugin.h>

#include "front/auth.h"
#include "front/call_guard.h"
#include "p4rt_cgo.h"
#include "p4rt_fmt.h"
#include "p4rt_server_env.h"
#include "p4rt_stream.h"
#include "kit/utils/spare_threads.h"
#include "stream_read.h"
#include "kit/utils/utils.h"

namespace p4rt {

std::atomic<bool> g_p4rtLibReady{false};

bool p4rtLibReadyGet() { return g_p4rtLibReady.load(); }

// A cancel's end notice comes with its failed read, a close's only after
// the call is finished.
std::atomic<int64_t> endNoticeWaitUs{2000};

namespace {

using C = grpc::StatusCode;

constexpr const char *kStreamMethod = "/p4.v1.P4Runtime/StreamChannel";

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
grpc::Status P4RTServer::check_caller(grpc::ServerContextBase *ctx)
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

// The one method served on the service's own queue, registered beside
// the fronted service.
class StreamChannelService final : public grpc::Service {
public:
    StreamChannelService()
    {
        AddMethod(new grpc::internal::RpcServiceMethod(kStreamMethod, grpc::internal::RpcMethod::BIDI_STREAMING,
                                                       nullptr));
        MarkMethodAsync(0);
    }
    void Request(grpc::ServerContext *ctx, GrpcStream::RW *rw, grpc::CompletionQueue *call_cq,
                 grpc::ServerCompletionQueue *cq, void *tag)
    {
        RequestAsyncBidiStreaming(0, ctx, rw, call_cq, cq, tag);
    }
};

// One StreamChannel call. A thread of its own admits the caller, then
// takes the call's queue: it starts each next write where the last ended
// and hands the reads over. The requests are served on a second thread,
// started only for an admitted caller, which may wait for the device task.
// Both are spare threads (utils/spare_threads.h). The call deletes itself once
// its queue is drained.
class StreamCall {
public:
    StreamCall(P4RTServer *owner, std::shared_ptr<P4RTServer::Live> live)
        : owner_(owner),
          live_(std::move(live)),
          rw_(&ctx_),
          stream_(std::make_shared<GrpcStream>(&ctx_, &rw_, &write_tag_))
    {
        ctx_.AsyncNotifyWhenDone(&done_tag_);
    }
    grpc::ServerContext *ctx() { return &ctx_; }
    GrpcStream::RW *rw() { return &rw_; }
    grpc::CompletionQueue *cq() { return &cq_; }
    // The call came: served to its end, or ended here when no thread can
    // be had for it.
    void Start(uint64_t since)
    {
        since_ = since;
        try {
            tessal::SpareThread([this] { run(); }).detach();
        } catch (...) {
            stream_->Close();
            finish(unexpected());
            end(false);
        }
    }
    // The call never came.
    void Drop()
    {
        tessal::empty_queue(cq_);
        delete this;
    }

private:
    // What the framework answers for a handler that threw.
    static grpc::Status unexpected() { return grpc::Status(C::UNKNOWN, "Unexpected error in RPC handling"); }
    void run();
    void serve();
    grpc::Status loop();
    // The next request; false at the stream's end or when it did not
    // decode (then read_end_).
    bool read(p4::v1::StreamMessageRequest *req);
    void finish(const grpc::Status &st)
    {
        P4RT_OP_STARTED(&finish_tag_);
        rw_.Finish(st, &finish_tag_);
    }
    // Takes the queue until the call is finished and over.
    void poll();
    // Once finished: the queue drained, the call deleted; trim as the
    // guard does after a stream it let through.
    void end(bool trim);
    // Waits with mu_ for the flag the queue's thread sets.
    void await(const bool &flag)
    {
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait(lk, [&] { return flag; });
    }

    P4RTServer *owner_;
    std::shared_ptr<P4RTServer::Live> live_;
    grpc::CompletionQueue cq_;  // outlives the call's context
    grpc::ServerContext ctx_;
    GrpcStream::RW rw_;
    std::shared_ptr<GrpcStream> stream_;
    tessal::SpareThread server_;
    // Tags of the call's operations on cq_: their addresses.
    char read_tag_ = 0, write_tag_ = 0, finish_tag_ = 0, done_tag_ = 0;
    std::mutex mu_;
    std::condition_variable cv_;
    bool read_done_ = false;  // guarded by mu_
    bool read_ok_ = false;    // guarded by mu_
    // The request being read and, once read failed, the status a request
    // that did not decode ends the stream with (else OK): the queue's
    // thread decodes it.
    const p4::v1::StreamMessageRequest *read_req_ = nullptr;  // guarded by mu_
    grpc::Status read_end_;                                   // guarded by mu_
    bool call_done_ = false;  // guarded by mu_
    // The peer table's generation when the call came.
    uint64_t since_ = 0;
};

void StreamCall::run()
{
    bool admitted = false, served = false;
    grpc::Status err;
    try {
        // A connection recorded on the call's number since it came is
        // another's: its peer is not this caller's.
        tessal::ConnPeerMemo peers(since_);
        // The admission and the service's own check take the same key, as
        // the guard's early check and a handler's do.
        tessal::auth::CallKeyMemo keys;
        err = tessal::admit_call(&ctx_, kStreamMethod);
        admitted = err.ok();
        if (err.ok())
            err = owner_->check_caller(&ctx_);
        if (err.ok() && !p4rtLibReadyGet())
            err = notReady("StreamChannel: Lib not Ready");
        if (err.ok()) {
            p4rtDebug("New P4RT Connection");
            server_ = tessal::SpareThread([this] { serve(); });
            served = true;
        }
    } catch (...) {
        err = unexpected();
    }
    if (!served) {
        stream_->Close();
        finish(err);
    }
    end(admitted);
}

void StreamCall::serve()
{
    grpc::Status err;
    try {
        err = loop();
    } catch (...) {
        err = unexpected();
    }
    stream_->Close();
    finish(err);
}

void StreamCall::poll()
{
    bool finished = false, over = false;
    void *tag;
    bool ok;
    while (!(finished && over) && cq_.Next(&tag, &ok)) {
        P4RT_OP_TAKEN(tag);
        try {
            if (tag == &write_tag_) {
                stream_->WriteDone(ok);
                continue;
            }
            if (tag == &finish_tag_) {
                finished = true;
                continue;
            }
            if (tag == &done_tag_) {
                over = true;
                stream_->CallDone();
            }
            std::lock_guard<std::mutex> g(mu_);
            if (tag == &read_tag_) {
                read_ok_ = ok;
                read_end_ = ok ? grpc::Status::OK : tessal::wire::readEnd(*read_req_);
                read_done_ = true;
            } else {
                call_done_ = true;
            }
            cv_.notify_all();
        } catch (...) {
            ctx_.TryCancel();
        }
    }
}

void StreamCall::end(bool trim)
{
    poll();
    tessal::empty_queue(cq_);
    if (server_.joinable())
        server_.join();
    std::shared_ptr<P4RTServer::Live> live = std::move(live_);
    delete this;
    if (trim)
        tessal::stream_call_ended();
    live->gone();
}

bool StreamCall::read(p4::v1::StreamMessageRequest *req)
{
    {
        std::lock_guard<std::mutex> g(mu_);
        read_done_ = false;
        read_req_ = req;
    }
    P4RT_OP_STARTED(&read_tag_);
    rw_.Read(req, &read_tag_);
    await(read_done_);
    std::lock_guard<std::mutex> g(mu_);
    return read_ok_;
}

namespace {

// One arbitration update of a stream: the device it names (the same one on
// every later update), and the session inserted or moved to its election
// id. False, with the status in *err, when the stream must end.
bool streamArbitration(const p4::v1::MasterArbitrationUpdate &a, const std::shared_ptr<GrpcStream> &stream,
                       DeviceRef *dev, SessionRef *sess, grpc::Status *err)
{
    if (!*dev) {
        *dev = p4rtServerEnv().DeviceGetByDeviceId(a.device_id());
        if (!*dev) {
            *err = grpc::Status(C::NOT_FOUND, "Invalid device id");
            return false;
        }
    } else if (a.device_id() != (*dev)->DeviceInfo.DeviceId) {
        *err = grpc::Status(C::FAILED_PRECONDITION, "Invalid device id");
        return false;
    }
    OptEId eid = EIdOf(a.has_election_id(), a.election_id());
    if (*sess && EIdCompare((*sess)->GetElectionId(), eid) == 0) {
        p4rtDebug("No change in Session %s", (*sess)->String().c_str());
        return true;
    }
    if (!*sess)
        *sess = std::make_shared<P4RTServerSession>(stream);
    auto [rc, primary] = (*dev)->SessionInsert(*sess, eid, stream.get());
    if (rc == P4RT_ERROR_ITEM_EXISTS) {
        *err = grpc::Status(C::INVALID_ARGUMENT, "Session Already Exists");
        return false;
    }
    if (rc != 0) {
        *err = grpc::Status(C::INTERNAL, "Could not Add session: " + P4RTErrorString(rc));
        return false;
    }
    p4rtTraceString("New Session(%s) P(%s)", EIdString(eid).c_str(), tf(primary));
    return true;
}

}  // namespace

grpc::Status StreamCall::loop()
{
    grpc::Status err;
    std::shared_ptr<GrpcStream> stream = stream_;
    DeviceRef dev;
    SessionRef sess;
    auto down = [&] { return sess && dev && (sess->GetShutdownState() || dev->GetShutdownState()); };
    // As the framework does for a handler that threw, but the session
    // still leaves its device.
    try {
        for (;;) {
            if (down()) {
                err = grpc::Status(C::INTERNAL, "Stream Error or Shutdown Requested");
                break;
            }
            p4::v1::StreamMessageRequest req;
            if (!read(&req)) {
                {
                    std::lock_guard<std::mutex> g(mu_);
                    err = read_end_;
                }
                if (!err.ok())
                    break;
                // A cancel of our own is known at once.
                bool cancelled = stream->Cancelled();
                if (!cancelled) {
                    std::unique_lock<std::mutex> lk(mu_);
                    cv_.wait_for(lk, std::chrono::microseconds(endNoticeWaitUs.load()), [&] { return call_done_; });
                    cancelled = call_done_ && ctx_.IsCancelled();
                }
                err = cancelled ? grpc::Status(C::CANCELLED, "context canceled") : grpc::Status(C::UNKNOWN, "EOF");
                break;
            }
            if (down()) {
                err = grpc::Status(C::INTERNAL, "Stream Error or Shutdown Requested");
                break;
            }
            if (req.has_arbitration()) {
                if (!streamArbitration(req.arbitration(), stream, &dev, &sess, &err))
                    break;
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
    } catch (...) {
        err = unexpected();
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

P4RTServer::P4RTServer() : streams_(std::make_unique<StreamChannelService>()), live_(std::make_shared<Live>()) {}

P4RTServer::~P4RTServer() { Drain(); }

void P4RTServer::Drain()
{
    std::lock_guard<std::mutex> g(drain_mu_);
    if (drained_)
        return;
    drained_ = true;
    tessal::end_own_queue(cq_.get(), acceptor_, gate_);
    std::unique_lock<std::mutex> lk(live_->mu);
    live_->cv.wait(lk, [&] { return live_->n == 0; });
}

void P4RTServer::AddTo(grpc::ServerBuilder &b)
{
    assert(!cq_ && "served by one server only");
    if (cq_)
        return;
    b.RegisterService(streams_.get());
    // Not listening: the server's own pollers keep driving every other
    // service's calls; the queue still gets the calls asked for on it.
    cq_ = b.AddCompletionQueue(false);
    tessal::on_server_started(b, [this] { acceptor_ = std::thread([this] { accept(); }); });
}

void P4RTServer::accept()
{
    bool open = true;
    while (open) {
        StreamCall *c;
        try {
            c = new StreamCall(this, live_);
        } catch (...) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (!gate_.request([&] { streams_->Request(c->ctx(), c->rw(), c->cq(), cq_.get(), c); })) {
            c->Drop();
            break;
        }
        void *tag;
        bool ok;
        open = cq_->Next(&tag, &ok);
        assert(!open || tag == c);
        if (!open || !ok) {
            c->Drop();
            break;
        }
        {
            std::lock_guard<std::mutex> g(live_->mu);
            live_->n++;
        }
        c->Start(tessal::ConnPeerGen());
    }
    // The server is shut down: what is left on the queue is drained.
    void *tag;
    bool ok;
    while (open && cq_->Next(&tag, &ok)) {
    }
}

}  // namespace p4rt
