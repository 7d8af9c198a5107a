// The gRPC tunnel's client against a tunnel server the fuzzer plays: the
// registration over TLS, the server's answers and session requests, and
// the sessions joined to connections on the tunnel's local listener.
// Input: records of an op byte, a two-byte big-endian length and a payload:
//   op % 4 == 0: a RegisterOp (protobuf bytes) the server writes;
//   op % 4 == 1: the server reads the client's next op and answers it for
//                the target it names (accepted when bit 2 of op is clear);
//   op % 4 == 2: a session request: tag payload[0], on the registered
//                target unless bit 2 of op is set; the server's tunnel
//                stream for it writes the rest of the payload as data and
//                then closes (bit 3) or just ends;
//   op % 4 == 3: what the local side writes back on each session.
// The server and its certificate are made once. An input whose first op is
// an accepted answer runs the rest on the registration the input before
// left, when there is one: that registration had the same answer. Any other
// input registers anew, after the kept registration is closed. An input
// ends once its sessions have ended; its registration is kept unless it
// ended, or something the input started did not end in time, and then the
// listener is closed, cancelling what is left.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <grpcpp/grpcpp.h>
#include <grpcpp/security/server_credentials.h>

#include "fuzz_call.h"
#include "gnmi/mdt_dialer.h"
#include "gnmi/tunnel_client.h"
#include "kit/utils/spare_threads.h"
#include "tunnel.grpc.pb.h"

namespace {

constexpr const char *kTarget = "fuzz-target";
constexpr const char *kType = "GNMI_GNOI";
// A target the client does not serve: see read_op.
constexpr const char *kProbe = "fuzz-probe";

struct Op {
    uint8_t code;
    std::string payload;
};

// The current input's script, read by the server's handlers.
struct Script {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Op> ops;
    uint64_t gen = 0;                // bumped for each script a live handler is to run
    std::string back;                // op 3: the local side's answer
    std::map<int32_t, Op> sessions;  // by tag
    bool reg_live = false;           // a Register handler is running
    bool drop = false;               // and is to end: its registration is closed
    int tunnels = 0;                 // Tunnel handlers running
    bool script_out = false;         // the handler wrote it all
    bool stalled = false;            // or waits for an op that is not coming
    bool registered = false;         // the handler has registered the client
    int expected = 0;                // sessions the client takes
    int local_done = 0;              // sessions the local side ended
    tessal::Cancel *ctx = nullptr;
};
Script g_script;

using RegStream = grpc::ServerReaderWriter<grpctunnel::RegisterOp, grpctunnel::RegisterOp>;

class FuzzTunnelServer final : public grpctunnel::Tunnel::Service {
    // Runs the script of each input for as long as the registration lasts:
    // the first as the client registers, later ones on the registration
    // kept.
    grpc::Status Register(grpc::ServerContext *sctx, RegStream *st) override
    {
        std::vector<Op> ops;
        uint64_t gen;
        {
            std::lock_guard<std::mutex> g(g_script.mu);
            ops = g_script.ops;
            gen = g_script.gen;
            g_script.reg_live = true;
        }
        bool registered = false;
        for (;;) {
            int sessions = 0;
            bool stalled = false;
            if (!run(st, ops, &registered, &sessions, &stalled))
                return done(grpc::Status(grpc::StatusCode::ABORTED, "client ended"));
            // Whatever the client said meanwhile is read before the input
            // ends, so none of it is taken for the next input's; the
            // probe's refusal also says the client has taken every session.
            if (registered && !stalled && !probe(st, 0, nullptr))
                return done(grpc::Status(grpc::StatusCode::ABORTED, "client ended"));
            // The script is out: the harness knows how many sessions to wait
            // for, and ends the input.
            {
                std::lock_guard<std::mutex> g(g_script.mu);
                g_script.expected = sessions;
                g_script.registered = registered;
                (stalled ? g_script.stalled : g_script.script_out) = true;
                g_script.cv.notify_all();
            }
            if (!registered)
                break;
            // The next input's script, or the registration's end.
            {
                std::unique_lock<std::mutex> g(g_script.mu);
                g_script.cv.wait(g, [&] { return g_script.drop || g_script.gen != gen; });
                ops = g_script.ops;
                gen = g_script.gen;
                if (!g_script.drop)
                    continue;
            }
            return done(grpc::Status::OK);
        }
        // A client still waiting for its answer then is not answered: the
        // input's context ends, which must end the client's attempt.
        {
            std::lock_guard<std::mutex> g(g_script.mu);
            if (g_script.ctx)
                g_script.ctx->cancel();
        }
        grpctunnel::RegisterOp in;
        while (!sctx->IsCancelled() && st->Read(&in)) {
        }
        return done(grpc::Status::OK);
    }

    // One input's ops; false when the stream failed. A read that would wait
    // for an op the client is not going to send sets *stalled and ends the
    // script.
    bool run(RegStream *st, const std::vector<Op> &ops, bool *registered, int *sessions, bool *stalled)
    {
        for (const Op &op : ops) {
            grpctunnel::RegisterOp out;
            switch (op.code % 4) {
            case 0:
                if (!out.ParseFromString(op.payload))
                    continue;
                *registered =
                    *registered || (out.has_target() && out.target().accept() && out.target().target() == kTarget);
                break;
            case 1: {
                grpctunnel::RegisterOp in;
                if (!read_op(st, *registered, &in, stalled))
                    return false;
                if (*stalled)
                    return true;
                grpctunnel::Target *t = out.mutable_target();
                t->set_op(in.target().op());
                t->set_target(in.has_target() ? in.target().target() : "");
                t->set_target_type(in.target().target_type());
                t->set_accept(!(op.code & 4));
                if (op.code & 4)
                    t->set_error(op.payload);
                *registered = *registered || (t->accept() && t->target() == kTarget);
                break;
            }
            case 2: {
                grpctunnel::Session *s = out.mutable_session();
                s->set_tag(op.payload.empty() ? 0 : static_cast<uint8_t>(op.payload[0]));
                s->set_accept(true);
                s->set_target((op.code & 4) ? op.payload : kTarget);
                s->set_target_type(kType);
                *sessions += *registered && !(op.code & 4) ? 1 : 0;
                break;
            }
            default:
                continue;
            }
            if (!st->Write(out))
                return false;
        }
        return true;
    }

    // The client's next op. A registered client says nothing unasked but
    // its refusals of sessions, so a read may wait for nothing: a session
    // for a target it does not serve goes first, and its refusal, which
    // comes after those of everything written before it, says that the
    // input has gone as far as it can.
    bool read_op(RegStream *st, bool registered, grpctunnel::RegisterOp *in, bool *stalled)
    {
        if (registered)
            return probe(st, in, stalled);
        return st->Read(in);
    }

    // Writes a probe and reads up to its refusal; with in, returns at the
    // first op of the client's own before it. False when the stream failed.
    bool probe(RegStream *st, grpctunnel::RegisterOp *in, bool *stalled)
    {
        grpctunnel::RegisterOp out, got;
        grpctunnel::Session *s = out.mutable_session();
        int32_t tag = -(++probes_);
        s->set_tag(tag);
        s->set_accept(true);
        s->set_target(kProbe);
        s->set_target_type(kType);
        if (!st->Write(out))
            return false;
        while (st->Read(in ? in : &got)) {
            const grpctunnel::RegisterOp &op = in ? *in : got;
            // A refusal of a probe is the harness's own, not the script's.
            bool ours = op.has_session() && op.session().target() == kProbe && op.session().tag() < 0;
            if (!ours && in)
                return true;
            if (ours && op.session().tag() == tag) {
                if (stalled)
                    *stalled = true;
                return true;
            }
        }
        return false;
    }

    int32_t probes_ = 0;

    grpc::Status done(grpc::Status s)
    {
        std::lock_guard<std::mutex> g(g_script.mu);
        g_script.reg_live = false;
        // A registration that ends unfinished is not tried again.
        if (g_script.ctx)
            g_script.ctx->cancel();
        g_script.cv.notify_all();
        return s;
    }

    grpc::Status Tunnel(grpc::ServerContext *, grpc::ServerReaderWriter<grpctunnel::Data, grpctunnel::Data> *st) override
    {
        grpctunnel::Data first;
        if (!st->Read(&first))
            return grpc::Status::OK;
        Op op;
        {
            std::lock_guard<std::mutex> g(g_script.mu);
            auto it = g_script.sessions.find(first.tag());
            if (it == g_script.sessions.end())
                return grpc::Status(grpc::StatusCode::NOT_FOUND, "no such session");
            op = it->second;
            g_script.tunnels++;
        }
        grpctunnel::Data d;
        d.set_tag(first.tag());
        if (op.payload.size() > 1)
            d.set_data(op.payload.substr(1));
        d.set_close(op.code & 8);
        st->Write(d);
        // What the session sends up, until it closes.
        grpctunnel::Data in;
        while (st->Read(&in) && !in.close()) {
        }
        std::lock_guard<std::mutex> g(g_script.mu);
        g_script.tunnels--;
        g_script.cv.notify_all();
        return grpc::Status::OK;
    }
};

void drop_kept();

struct World {
    std::unique_ptr<grpc::Server> server;
    FuzzTunnelServer svc;
    int port = 0;
    std::string cert_pem;
};

std::string pem_x509(X509 *x)
{
    BIO *b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, x);
    char *p;
    long n = BIO_get_mem_data(b, &p);
    std::string s(p, static_cast<size_t>(n));
    BIO_free(b);
    return s;
}

std::string pem_key(EVP_PKEY *k)
{
    BIO *b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
    char *p;
    long n = BIO_get_mem_data(b, &p);
    std::string s(p, static_cast<size_t>(n));
    BIO_free(b);
    return s;
}

World *world()
{
    static World *w = [] {
        signal(SIGPIPE, SIG_IGN);
        tessal::fuzz::make_root();
        auto *w = new World;
        // A self-signed server certificate the client trusts by name.
        EVP_PKEY *key = EVP_EC_gen("P-256");
        X509 *x = X509_new();
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
        X509_gmtime_adj(X509_getm_notBefore(x), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 365);
        X509_set_pubkey(x, key);
        X509_NAME *name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("tunnel.fuzz"),
                                   -1, -1, 0);
        X509_set_issuer_name(x, name);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
        for (auto [nid, value] : {std::pair{NID_subject_alt_name, "DNS:tunnel.fuzz"},
                                  std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION *e = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
            X509_add_ext(x, e, -1);
            X509_EXTENSION_free(e);
        }
        X509_sign(x, key, EVP_sha256());
        w->cert_pem = pem_x509(x);
        grpc::SslServerCredentialsOptions so;
        so.pem_key_cert_pairs.push_back({pem_key(key), w->cert_pem});
        X509_free(x);
        EVP_PKEY_free(key);
        grpc::ServerBuilder b;
        b.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(so), &w->port);
        b.RegisterService(&w->svc);
        // The registration's handler waits for the sessions' handlers: a
        // few threads poll, so a session's stream is served meanwhile.
        b.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MIN_POLLERS, 4);
        b.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MAX_POLLERS, 8);
        w->server = b.BuildAndStart();
        if (!w->server || w->port <= 0)
            abort();
        atexit([] {
            World *w = world();
            drop_kept();
            w->server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
            w->server->Wait();
        });
        return w;
    }();
    return w;
}

// One registration attempt an input: a second dial ends the input's
// context, so the client's pauses between attempts are not waited out.
std::atomic<int> g_dials{0};
int dial(const std::string &addr, std::string *err)
{
    if (g_dials++ > 0) {
        std::lock_guard<std::mutex> g(g_script.mu);
        if (g_script.ctx)
            g_script.ctx->cancel();
        *err = "one attempt an input";
        return -1;
    }
    return tessal::mdt::dialTCP(addr, "", std::chrono::seconds(5), err);
}

// The daemon's side of the sessions, for as long as a registration is
// kept: each connection the tunnel makes on the listener is answered with
// the script's bytes and read to its end, all on one (spare) thread.
class Local {
public:
    explicit Local(int lfd) : lfd_(lfd), wake_(eventfd(0, EFD_CLOEXEC)), th_([this] { loop(); }) {}
    ~Local()
    {
        uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
        th_.join();
        close(wake_);
        close(lfd_);
    }

private:
    void loop()
    {
        std::vector<int> conns;
        for (;;) {
            std::vector<pollfd> p = {{lfd_, POLLIN, 0}, {wake_, POLLIN, 0}};
            for (int c : conns)
                p.push_back({c, POLLIN, 0});
            if (poll(p.data(), p.size(), -1) <= 0)
                continue;
            if (p[1].revents)
                break;
            std::vector<int> open;
            for (size_t i = 2; i < p.size(); i++) {
                char buf[4096];
                ssize_t n = p[i].revents ? read(p[i].fd, buf, sizeof buf) : 1;
                if (n > 0 || (n < 0 && errno == EINTR)) {
                    open.push_back(p[i].fd);
                    continue;
                }
                close(p[i].fd);
                std::lock_guard<std::mutex> g(g_script.mu);
                g_script.local_done++;
                g_script.cv.notify_all();
            }
            conns = std::move(open);
            if (!(p[0].revents & POLLIN))
                continue;
            int c = accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            std::string back;
            {
                std::lock_guard<std::mutex> g(g_script.mu);
                back = g_script.back;
            }
            // The tunnel reads while it writes, so the answer goes out whole.
            if (!back.empty())
                (void)!send(c, back.data(), back.size(), MSG_NOSIGNAL);
            shutdown(c, SHUT_WR);
            conns.push_back(c);
        }
        for (int c : conns)
            close(c);
    }

    int lfd_, wake_;
    tessal::SpareThread th_;
};

// The registration kept from one input to the next, and its local side.
struct Kept {
    std::unique_ptr<tessal::tunnel::Listener> l;
    std::unique_ptr<Local> local;
};
Kept g_kept;

// Ends the kept registration: the listener closes, cancelling what is
// left, and the server's handlers return.
void drop_kept()
{
    {
        std::lock_guard<std::mutex> g(g_script.mu);
        g_script.drop = true;
        g_script.cv.notify_all();
    }
    if (g_kept.l)
        g_kept.l->Close();
    g_kept.local.reset();
    g_kept.l.reset();
    std::unique_lock<std::mutex> g(g_script.mu);
    g_script.cv.wait_for(g, std::chrono::seconds(10), [] { return !g_script.reg_live && g_script.tunnels == 0; });
    g_script.drop = false;
}

bool readable(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    World *w = world();
    if (size > 8192)
        return 0;
    std::vector<Op> ops;
    std::string back;
    std::map<int32_t, Op> sessions;
    for (size_t off = 0; off + 3 <= size && ops.size() < 32;) {
        Op op;
        op.code = data[off];
        size_t len = std::min<size_t>(size_t(data[off + 1]) << 8 | data[off + 2], size - off - 3);
        op.payload.assign(reinterpret_cast<const char *>(data + off + 3), len);
        off += 3 + len;
        if (op.code % 4 == 3)
            back += op.payload;
        else if (op.code % 4 == 2)
            sessions[op.payload.empty() ? 0 : static_cast<uint8_t>(op.payload[0])] = op;
        ops.push_back(op);
    }
    // The kept registration serves an input that opens with an accepted
    // answer, unless it has ended since.
    bool answered = !ops.empty() && ops[0].code % 4 == 1 && !(ops[0].code & 4);
    bool keep = answered && g_kept.l && !readable(g_kept.l->done_fd());
    if (!keep)
        drop_kept();
    tessal::Cancel ctx;
    {
        std::lock_guard<std::mutex> g(g_script.mu);
        g_script.ops.assign(ops.begin() + (keep ? 1 : 0), ops.end());
        g_script.sessions = std::move(sessions);
        g_script.back = std::move(back);
        g_script.script_out = g_script.stalled = g_script.registered = false;
        g_script.expected = g_script.local_done = 0;
        g_script.ctx = keep ? nullptr : &ctx;
        if (keep) {
            g_script.gen++;
            g_script.cv.notify_all();
        }
    }
    if (!keep) {
        g_dials = 0;
        std::string err;
        g_kept.l = tessal::tunnel::Listen(ctx, "127.0.0.1:" + std::to_string(w->port), "tunnel.fuzz", w->cert_pem,
                                          {{kTarget, kType}}, dial, &err);
    }
    if (g_kept.l && !g_kept.local)
        g_kept.local = std::make_unique<Local>(g_kept.l->DupFd());
    // Once the server's script is out (or its read waits for an op that is
    // not coming) and the sessions it opened have ended on both sides, or
    // once the registration ended, the input is over.
    bool over = false;
    if (g_kept.l) {
        std::unique_lock<std::mutex> g(g_script.mu);
        over = g_script.cv.wait_for(g, std::chrono::seconds(2), [] {
            return ((g_script.script_out || g_script.stalled) && g_script.local_done >= g_script.expected &&
                    g_script.tunnels == 0) ||
                   !g_script.reg_live;
        });
        over = over && g_script.reg_live && g_script.registered;
    }
    // A registration that ended, or an input that did not, is closed (and
    // a handler left by a failed one returns).
    if (!over || readable(g_kept.l->done_fd()))
        drop_kept();
    std::lock_guard<std::mutex> g(g_script.mu);
    g_script.ctx = nullptr;
    return 0;
}
