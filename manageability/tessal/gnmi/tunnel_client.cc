#include "gnmi/tunnel_client.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <grpcpp/grpcpp.h>

#include "gnmi/dial_relay.h"
#include "gnmi/private_socket_dir.h"
#include "kit/tessallog.h"
#include "kit/utils/spare_threads.h"
#include "tunnel.grpc.pb.h"

namespace tessal::tunnel {

namespace {

using TunnelStream = grpc::ClientReaderWriter<grpctunnel::Data, grpctunnel::Data>;
// The registration's answers are read as bytes and decoded here, so that
// one the client cannot decode is told from the end of the stream.
using RegisterStream = grpc::ClientReaderWriter<grpctunnel::RegisterOp, grpc::ByteBuffer>;
constexpr const char *kRegisterMethod = "/grpctunnel.Tunnel/Register";

std::atomic<uint64_t> tunnelSockSeq{0};

std::string tunnelHostOf(const std::string &addr)
{
    std::string h = addr.substr(0, addr.rfind(':'));
    if (h.size() > 1 && h.front() == '[' && h.back() == ']')
        h = h.substr(1, h.size() - 2);
    return h;
}

bool tunnelWriteAll(int fd, const std::string &b)
{
    for (size_t off = 0; off < b.size();) {
        ssize_t w = send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        off += static_cast<size_t>(w);
    }
    return true;
}

// The server's next op; false at the end of the stream, and on an op that
// cannot be decoded, with *unreadable set and the call cancelled (the
// server holds it open, and Finish would wait for it).
bool tunnelReadOp(RegisterStream *st, grpc::ClientContext *ctx, grpctunnel::RegisterOp *op, bool *unreadable)
{
    grpc::ByteBuffer bb;
    if (!st->Read(&bb))
        return false;
    if (grpc::SerializationTraits<grpctunnel::RegisterOp>::Deserialize(&bb, op).ok())
        return true;
    *unreadable = true;
    ctx->TryCancel();
    return false;
}

}  // namespace

class ListenerImpl : public std::enable_shared_from_this<ListenerImpl> {
public:
    ~ListenerImpl()
    {
        Close();
        if (done_ >= 0)
            ::close(done_);
    }

    std::string addr;
    std::string path;
    int lfd = -1;
    int done_ = -1;
    mdt::DialRelay relay;
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<grpctunnel::Tunnel::Stub> stub;
    grpc::ClientContext regCtx;
    std::unique_ptr<RegisterStream> reg;
    std::vector<Target> targets;

    std::string Err()
    {
        std::lock_guard<std::mutex> g(mu_);
        return err_;
    }

    void finish(const std::string &why)
    {
        {
            std::lock_guard<std::mutex> g(mu_);
            if (err_.empty())
                err_ = why;
        }
        uint64_t one = 1;
        (void)!write(done_, &one, sizeof one);
    }

    void start()
    {
        // The tunnel's threads are spare threads: a registration or session
        // that comes and goes often does not start a thread each time.
        reader_ = SpareThread([self = shared_from_this()] {
            self->readerId_ = std::this_thread::get_id();
            self->readLoop();
        });
    }

    void Close()
    {
        {
            std::lock_guard<std::mutex> g(mu_);
            if (closed_)
                return;
            closed_ = true;
            for (auto *c : sessions_)
                c->TryCancel();
        }
        finish("tunnel listener closed");
        regCtx.TryCancel();
        if (reader_.joinable() && readerId_.load() != std::this_thread::get_id())
            reader_.join();
        else if (reader_.joinable())
            reader_.detach();
        // Sessions end once their streams are cancelled; wait for them so
        // nothing outlives the relay and the stub.
        std::unique_lock<std::mutex> g(mu_);
        sessionsDone_.wait(g, [this] { return sessions_.empty(); });
        g.unlock();
        relay.close();
        if (lfd >= 0) {
            ::close(lfd);
            unlinkSocket(path);
            lfd = -1;
        }
    }

private:
    bool ours(const grpctunnel::Session &s)
    {
        for (const Target &t : targets)
            if (t.id == s.target() && t.type == s.target_type())
                return true;
        return false;
    }

    void reply(const grpctunnel::RegisterOp &op)
    {
        std::lock_guard<std::mutex> g(writeMu_);
        reg->Write(op);
    }

    void readLoop()
    {
        grpctunnel::RegisterOp op;
        bool unreadable = false;
        while (tunnelReadOp(reg.get(), &regCtx, &op, &unreadable)) {
            if (!op.has_session())
                continue;
            const grpctunnel::Session &s = op.session();
            if (!s.accept()) {
                tessalLogError("tunnel %s: session %d not accepted: %s", addr.c_str(), s.tag(), s.error().c_str());
                continue;
            }
            if (!ours(s)) {
                grpctunnel::RegisterOp no;
                grpctunnel::Session *r = no.mutable_session();
                r->set_tag(s.tag());
                r->set_accept(false);
                r->set_target(s.target());
                r->set_target_type(s.target_type());
                r->set_error("target is not registered: " + s.target());
                reply(no);
                continue;
            }
            auto ctx = std::make_unique<grpc::ClientContext>();
            {
                std::lock_guard<std::mutex> g(mu_);
                if (closed_)
                    break;
                sessions_.insert(ctx.get());
            }
            SpareThread([self = shared_from_this(), tag = s.tag(),
                         c = std::shared_ptr<grpc::ClientContext>(std::move(ctx))]() mutable {
                self->session(tag, std::move(c));
            }).detach();
        }
        grpc::Status st = reg->Finish();
        finish("tunnel registration ended: " + (unreadable ? std::string("unreadable message from the server")
                                                : st.ok()  ? std::string("closed by server")
                                                           : st.error_message()));
    }

    // One session: a Tunnel stream tagged with the server's tag, joined to
    // one connection on the local listener.
    void session(int32_t tag, std::shared_ptr<grpc::ClientContext> ctx)
    {
        std::unique_ptr<TunnelStream> st = stub->Tunnel(ctx.get());
        grpctunnel::Data first;
        first.set_tag(tag);
        int fd = -1;
        if (st->Write(first)) {
            fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un sa{};
            sa.sun_family = AF_UNIX;
            memcpy(sa.sun_path, path.c_str(), path.size() + 1);
            if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
                tessalLogError("tunnel %s: session %d: connect: %s", addr.c_str(), tag, strerror(errno));
                ::close(fd);
                fd = -1;
            }
        }
        if (fd >= 0) {
            SpareThread up([&] {
                char buf[16384];
                for (;;) {
                    ssize_t n = read(fd, buf, sizeof buf);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0)
                        break;
                    grpctunnel::Data d;
                    d.set_tag(tag);
                    d.set_data(buf, static_cast<size_t>(n));
                    if (!st->Write(d))
                        break;
                }
                grpctunnel::Data c;
                c.set_tag(tag);
                c.set_close(true);
                st->Write(c);
                st->WritesDone();
                // The local side is gone: nothing more can be delivered.
                ctx->TryCancel();
            });
            grpctunnel::Data d;
            while (st->Read(&d)) {
                if (!d.data().empty() && !tunnelWriteAll(fd, d.data()))
                    break;
                if (d.close())
                    break;
            }
            shutdown(fd, SHUT_RDWR);
            up.join();
            ::close(fd);
        }
        ctx->TryCancel();
        st->Finish();
        std::lock_guard<std::mutex> g(mu_);
        sessions_.erase(ctx.get());
        sessionsDone_.notify_all();
    }

    std::mutex mu_;
    std::string err_;
    bool closed_ = false;
    std::set<grpc::ClientContext *> sessions_;
    std::condition_variable sessionsDone_;
    std::mutex writeMu_;
    SpareThread reader_;
    std::atomic<std::thread::id> readerId_{};
};

Listener::~Listener() { Close(); }

int Listener::DupFd() const { return fcntl(impl_->lfd, F_DUPFD_CLOEXEC, 0); }

int Listener::done_fd() const { return impl_->done_; }

std::string Listener::Addr() const { return impl_->addr; }

std::string Listener::Err() const { return impl_->Err(); }

void Listener::Close() { impl_->Close(); }

namespace {

// The listening socket the server's sessions come in on; false with *err
// set (or left to the folder's check) on a failure.
bool tunnelSessionSocket(ListenerImpl &l, std::string *err)
{
    // Private, so no other local user can open a session into the server.
    std::string dir = privateSocketDir("tessald-tunnel", err);
    if (dir.empty() || l.done_ < 0)
        return false;
    l.path = dir + "/" + std::to_string(++tunnelSockSeq);
    unlink(l.path.c_str());
    l.lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (l.lfd < 0) {
        *err = "tunnel session socket: " + std::string(strerror(errno));
        return false;
    }
    if (std::string e = bindPrivateSocket(l.lfd, l.path); !e.empty()) {
        *err = "tunnel session socket: " + e;
        return false;
    }
    if (listen(l.lfd, 16) != 0) {
        *err = "tunnel session socket: " + std::string(strerror(errno));
        return false;
    }
    return true;
}

// The connection to the tunnel server over the relay, ready within 20 s,
// the context looked at every second; false with *err otherwise.
bool tunnelConnect(const Cancel &ctx, ListenerImpl &l, const std::string &addr, const std::string &server_name,
                   const std::string &cert_pem, const DialFn &dial, std::string *err)
{
    l.relay.label = "Tunnel";
    *err = l.relay.start([dial, addr](std::string *e) { return dial(addr, e); });
    if (!err->empty())
        return false;
    grpc::SslCredentialsOptions so;
    so.pem_root_certs = cert_pem;
    grpc::ChannelArguments args;
    args.SetString(GRPC_ARG_DEFAULT_AUTHORITY, addr);
    args.SetSslTargetNameOverride(server_name.empty() ? tunnelHostOf(addr) : server_name);
    l.channel = grpc::CreateCustomChannel(l.relay.target(), grpc::SslCredentials(so), args);
    auto deadline = std::chrono::system_clock::now() + std::chrono::seconds(20);
    grpc_connectivity_state st = l.channel->GetState(true);
    while (st != GRPC_CHANNEL_READY && !ctx.cancelled() && std::chrono::system_clock::now() < deadline) {
        auto step = std::min(deadline, std::chrono::system_clock::now() + std::chrono::seconds(1));
        l.channel->WaitForStateChange(st, step);
        st = l.channel->GetState(true);
    }
    if (st != GRPC_CHANNEL_READY) {
        *err = ctx.cancelled() ? "context canceled" : "tunnel server " + addr + " unreachable";
        return false;
    }
    l.stub = grpctunnel::Tunnel::NewStub(l.channel);
    return true;
}

enum class TargetAnswer { Accepted, Refused, None };

// Registers one target on the registration stream: accepted; refused or
// the stream closed (*why); or no answer before the stream ended
// (*unreadable when an answer did not decode).
TargetAnswer tunnelRegisterTarget(ListenerImpl &l, const Target &t, bool *unreadable, std::string *why)
{
    grpctunnel::RegisterOp op;
    grpctunnel::Target *pt = op.mutable_target();
    pt->set_op(grpctunnel::Target::ADD);
    pt->set_target(t.id);
    pt->set_target_type(t.type);
    if (!l.reg->Write(op)) {
        *why = "register " + t.id + ": stream closed";
        return TargetAnswer::Refused;
    }
    grpctunnel::RegisterOp ack;
    while (tunnelReadOp(l.reg.get(), &l.regCtx, &ack, unreadable)) {
        if (!ack.has_target() || ack.target().target() != t.id)
            continue;
        if (ack.target().accept())
            return TargetAnswer::Accepted;
        *why = "register " + t.id + ": " +
               (ack.target().error().empty() ? std::string("not accepted") : ack.target().error());
        return TargetAnswer::Refused;
    }
    return TargetAnswer::None;
}

// Registers every target on a new registration stream; false with *err
// when one is not accepted.
bool tunnelRegister(const Cancel &ctx, ListenerImpl *l, const std::vector<Target> &targets, std::string *err)
{
    l->reg.reset(grpc::internal::ClientReaderWriterFactory<grpctunnel::RegisterOp, grpc::ByteBuffer>::Create(
        l->channel.get(),
        grpc::internal::RpcMethod(kRegisterMethod, grpc::internal::RpcMethod::BIDI_STREAMING, l->channel),
        &l->regCtx));
    // A server that never answers a target, or the context ending, must not
    // hold the attempt: the registration is cancelled after the connect's
    // time, or at once when the context ends. The watch ends once the attempt
    // has its outcome, a refusal as much as an acceptance.
    Waiter answered;
    std::atomic<bool> settled{false}, unanswered{false};
    SpareThread watch([&] {
        CancelWatch cw(&ctx, &answered);
        auto until = Clock::now() + std::chrono::seconds(20);
        while (!settled && !ctx.cancelled() && Clock::now() < until)
            answered.wait(until);
        if (!settled) {
            unanswered = !ctx.cancelled();
            l->regCtx.TryCancel();
        }
    });
    struct EndWatch {
        std::atomic<bool> *settled;
        Waiter *w;
        SpareThread *t;
        bool done = false;
        void end()
        {
            if (done)
                return;
            done = true;
            *settled = true;
            w->wake();
            t->join();
        }
        ~EndWatch() { end(); }
    } endWatch{&settled, &answered, &watch};
    for (const Target &t : targets) {
        bool unreadable = false;
        std::string why;
        TargetAnswer a = tunnelRegisterTarget(*l, t, &unreadable, &why);
        if (a == TargetAnswer::Accepted)
            continue;
        endWatch.end();
        if (a == TargetAnswer::Refused) {
            l->regCtx.TryCancel();
            l->reg->Finish();
            *err = std::move(why);
        } else {
            grpc::Status st = l->reg->Finish();
            *err = "register " + t.id + ": " +
                   (unreadable        ? std::string("unreadable answer from the tunnel server")
                    : ctx.cancelled() ? std::string("context canceled")
                    : unanswered      ? std::string("no answer from the tunnel server")
                    : st.ok()         ? std::string("stream closed")
                                      : st.error_message());
        }
        l->reg.reset();
        return false;
    }
    return true;
}

// One registration attempt.
std::shared_ptr<ListenerImpl> tunnelListenOnce(const Cancel &ctx, const std::string &addr,
                                               const std::string &server_name, const std::string &cert_pem,
                                               const std::vector<Target> &targets, const DialFn &dial,
                                               std::string *err)
{
    auto l = std::make_shared<ListenerImpl>();
    l->addr = addr;
    l->targets = targets;
    l->done_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!tunnelSessionSocket(*l, err) || !tunnelConnect(ctx, *l, addr, server_name, cert_pem, dial, err) ||
        !tunnelRegister(ctx, l.get(), targets, err))
        return nullptr;
    l->start();
    return l;
}

}  // namespace

std::unique_ptr<Listener> Listen(const Cancel &ctx, const std::string &addr, const std::string &server_name,
                                 const std::string &cert_pem,
                                 const std::vector<Target> &targets, DialFn dial, std::string *err)
{
    auto pause = std::chrono::milliseconds(500);
    for (int attempt = 0; attempt < 3; attempt++) {
        if (ctx.cancelled()) {
            *err = "context canceled";
            return nullptr;
        }
        err->clear();
        auto l = tunnelListenOnce(ctx, addr, server_name, cert_pem, targets, dial, err);
        if (l)
            return std::make_unique<Listener>(l);
        tessalLogInfo("tunnel %s: registration failed: %s", addr.c_str(), err->c_str());
        if (attempt == 2)
            break;
        Waiter w;
        CancelWatch cw(&ctx, &w);
        auto until = Clock::now() + pause;
        while (!ctx.cancelled() && Clock::now() < until)
            w.wait(until);
        pause *= 2;
    }
    return nullptr;
}

}  // namespace tessal::tunnel
