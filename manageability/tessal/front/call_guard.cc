#include "front/call_guard.h"

#include <deque>
#include <malloc.h>
#include <mutex>
#include <set>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <grpcpp/support/proto_buffer_reader.h>
#include <grpcpp/impl/rpc_service_method.h>
#include <grpcpp/support/sync_stream.h>

#include "decode_text.h"
#include "front/auth.h"
#include "front/user_auth.h"
#include "kit/tessallog.h"
#include "kit/utils/utils.h"

namespace tessal {

namespace {

using grpc::internal::MethodHandler;
using grpc::internal::RpcMethod;

constexpr size_t kMiB = 1 << 20;

// Methods the guard fronts in a way of their own, named before the server
// starts and looked up as it wraps the handlers.
struct Methods {
    std::mutex mu;
    std::set<std::string> self_reading;  // guarded by mu
};
using MethodSet = std::set<std::string> Methods::*;

Methods &methods()
{
    static Methods m;
    return m;
}

void method_add(MethodSet which, const std::string &method)
{
    Methods &m = methods();
    std::lock_guard<std::mutex> l(m.mu);
    (m.*which).insert(method);
}

bool method_listed(MethodSet which, const std::string &method)
{
    Methods &m = methods();
    std::lock_guard<std::mutex> l(m.mu);
    return (m.*which).count(method) != 0;
}

// The handlers of another service object; GetHandler is only reachable
// from a service class.
struct HandlerAccess : grpc::Service {
    static MethodHandler *get(grpc::Service *s, int i) { return (s->*(&HandlerAccess::GetHandler))(i); }
};

// A stream's messages are read and decoded by the framework, out of our
// sight: once it ended, what the allocator keeps free past the same bound
// a large request has goes back.
void trim_after_stream()
{
    struct mallinfo2 mi = mallinfo2();
    if (mi.fordblks >= kTrimAfterBytes)
        malloc_trim(0);
}

// One message of the call as raw bytes; nothing is decoded.
grpc::Status read_one(const MethodHandler::HandlerParameter &param, grpc::ByteBuffer *bb)
{
    grpc::internal::ServerReaderWriterBody<grpc::ByteBuffer, grpc::ByteBuffer> body(
        param.call, static_cast<grpc::ServerContext *>(param.server_context));
    if (!body.Read(bb))
        return grpc::Status(grpc::StatusCode::INTERNAL, "No payload");
    return grpc::Status::OK;
}

// The handler answers the refusal itself, from an empty request; its
// own authentication fails with the same reason.
void run_refused(const char *method, const std::string &why, const std::function<void()> &handler)
{
    tessalLogInfo("Call %s refused before its request was read: %s", method, why.c_str());
    auth::RefusedCall mark(why);
    handler();
    if (!mark.consulted())
        tessalLogInfo("Call %s ended without asking who its caller is", method);
}

class GuardHandler : public MethodHandler {
public:
    GuardHandler(MethodHandler *inner, RpcMethod::RpcType type, const google::protobuf::Message *request, size_t limit,
                 bool early, bool open, bool stream, std::string method)
        : inner_(inner), payload_(type == RpcMethod::NORMAL_RPC || type == RpcMethod::SERVER_STREAMING),
          unary_(type == RpcMethod::NORMAL_RPC), request_(request), limit_(limit), early_(early), open_(open), stream_(stream), method_(std::move(method))
    {
    }

    void RunHandler(const HandlerParameter &param) override
    {
        ConnPeerMemo peers;
        auth::CallKeyMemo keys;
        if (early_) {
            std::string user;
            grpc::Status auth = AuthenticateCall(param.server_context, &user);
            if (!auth.ok()) {
                refused(param, auth.error_message());
                return;
            }
            note_authenticated(param.server_context);
        }
        if (!payload_) {
            inner_->RunHandler(param);
            if (!early_ && !open_)
                note_authenticated(param.server_context);
            if (stream_)
                trim_after_stream();
            return;
        }
        grpc::ByteBuffer bb;
        grpc::Status st = read_one(param, &bb);
        size_t len = st.ok() ? bb.Length() : 0;
        if (st.ok() && len > limit_)
            st = grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "Received message larger than max (" +
                                                                        std::to_string(len) + " vs. " +
                                                                        std::to_string(limit_) + ")");
        // The handler destroys the request it is given but does not free
        // its memory (the framework's lives in the call's arena): ours is
        // freed here once the handler is done with it.
        std::unique_ptr<google::protobuf::Message> req;
        if (st.ok()) {
            req.reset(request_->New());
            grpc::ProtoBufferReader reader(&bb);
            if (!reader.status().ok())
                st = reader.status();
            else if (!req->ParseFromZeroCopyStream(&reader))
                st = grpc::Status(grpc::StatusCode::INTERNAL, wire::decodeFailure(*req, unary_));
        }
        bb.Clear();
        if (!st.ok())
            req.reset();
        google::protobuf::Message *given = req.release();
        inner_->RunHandler(HandlerParameter(param.call, param.server_context, given, st, nullptr, nullptr));
        if (given)
            ::operator delete(given);
        // A service that checks its callers from the request itself has
        // done so once its handler answered.
        if (!early_ && !open_)
            note_authenticated(param.server_context);
        if (len >= kTrimAfterBytes)
            malloc_trim(0);
    }

private:
    void refused(const HandlerParameter &param, const std::string &why)
    {
        run_refused(method_.c_str(), why, [&] {
            if (!payload_) {
                inner_->RunHandler(param);
                return;
            }
            google::protobuf::Message *given = request_->New();
            inner_->RunHandler(HandlerParameter(param.call, param.server_context, given, grpc::Status::OK, nullptr,
                                                nullptr));
            ::operator delete(given);
        });
    }

    MethodHandler *inner_;  // owned by the inner service
    bool payload_;
    bool unary_;  // which text a request that does not decode gets
    const google::protobuf::Message *request_;  // prototype of the request type
    size_t limit_;
    bool early_;  // the caller is known from the call's metadata
    bool open_;   // served to anyone: a call proves nothing of its caller
    bool stream_; // the framework reads the call's messages
    std::string method_;
};

const google::protobuf::Message *request_prototype(const google::protobuf::MethodDescriptor *m)
{
    return google::protobuf::MessageFactory::generated_factory()->GetPrototype(m->input_type());
}

class GuardedService : public grpc::Service {
public:
    GuardedService(std::unique_ptr<grpc::Service> inner, const google::protobuf::ServiceDescriptor *d, size_t limit,
                   bool early, bool open)
        : inner_(std::move(inner))
    {
        // The generated service adds its methods in the schema's order.
        for (int i = 0; i < d->method_count(); i++) {
            const auto *m = d->method(i);
            MethodHandler *h = HandlerAccess::get(inner_.get(), i);
            if (!h)
                continue;
            auto type = m->client_streaming()
                            ? (m->server_streaming() ? RpcMethod::BIDI_STREAMING : RpcMethod::CLIENT_STREAMING)
                            : (m->server_streaming() ? RpcMethod::SERVER_STREAMING : RpcMethod::NORMAL_RPC);
            names_.push_back("/" + d->full_name() + "/" + m->name());
            bool stream = m->client_streaming();
            // Its handler reads the call itself, as a stream does.
            if (method_listed(&Methods::self_reading, names_.back())) {
                type = RpcMethod::BIDI_STREAMING;
                stream = false;
            }
            // Registered as a stream, so the framework hands the call over
            // before it reads the request.
            AddMethod(new grpc::internal::RpcServiceMethod(names_.back().c_str(), RpcMethod::BIDI_STREAMING,
                                                           new GuardHandler(h, type, request_prototype(m), limit, early,
                                                                            open, stream, names_.back())));
        }
    }

private:
    std::unique_ptr<grpc::Service> inner_;
    std::deque<std::string> names_;
};

}  // namespace

// Marks the connection behind a call handed over from our listeners.
void note_authenticated(const grpc::ServerContextBase *ctx)
{
    std::string p = ctx->peer();
    if (p.rfind("fd:", 0) != 0 || p.size() > 12 || p.size() < 4 ||
        p.find_first_not_of("0123456789", 3) != std::string::npos)
        return;
    auto peer = LookupConnPeer(std::stoi(p.substr(3)));
    if (peer && peer->authed)
        peer->authed->store(true);
}

void guard_self_reading(const std::string &method) { method_add(&Methods::self_reading, method); }

grpc::Status guard_run(const grpc::ServerContextBase *ctx, const char *method,
                       const std::function<grpc::Status()> &handler, const std::function<bool()> &held)
{
    auth::CallKeyMemo keys;
    std::string user;
    grpc::Status auth = AuthenticateCall(ctx, &user);
    grpc::Status st;
    if (!auth.ok()) {
        run_refused(method, auth.error_message(), [&] { st = handler(); });
        return st;
    }
    note_authenticated(ctx);
    st = handler();
    if (held())
        trim_after_stream();
    return st;
}

grpc::Status admit_call(const grpc::ServerContextBase *ctx, const char *method)
{
    std::string user;
    grpc::Status auth = AuthenticateCall(ctx, &user);
    if (!auth.ok()) {
        tessalLogInfo("Call %s refused before its request was read: %s", method, auth.error_message().c_str());
        return auth;
    }
    note_authenticated(ctx);
    return grpc::Status::OK;
}

void stream_call_ended() { trim_after_stream(); }

size_t request_limit(const std::string &service)
{
    // Route batches and forwarding programs are the large ones; a
    // configuration document gets a few MiB; everything else less.
    if (service == "p4.v1.P4Runtime" || service.rfind("service_layer.", 0) == 0)
        return 32 * kMiB;
    if (service == "gnmi.gNMI" || service.rfind("KelvoVeskCordaneService.", 0) == 0)
        return 8 * kMiB;
    if (service == "Brindle")
        return kMiB;
    return 4 * kMiB;
}

std::unique_ptr<grpc::Service> guard_service(const std::string &name, std::unique_ptr<grpc::Service> inner)
{
    const auto *d = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(name);
    if (!d || !inner) {
        tessalLogError("service %s: schema unknown, served without the early caller check", name.c_str());
        return inner;
    }
    // The secure-object store knows its callers from their login and token
    // in the request; it gets only the size limit.
    // Reflection answers anyone (it reads its own requests within a small
    // limit): it is neither checked early nor counted as a login.
    bool open = name == "grpc.reflection.v1alpha.ServerReflection";
    return std::make_unique<GuardedService>(std::move(inner), d, request_limit(name), name != "Brindle" && !open,
                                            open);
}

}  // namespace tessal
