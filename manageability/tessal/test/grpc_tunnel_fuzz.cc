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
// The server and its certificate are made once; every input registers
// anew and ends with the listener closed and every session gone.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <grpcpp/grpcpp.h>
#include <grpcpp/security/server_credentials.h>

#include "fuzz_call.h"
#include "gnmi/mdt_dialer.h"
#include "gnmi/tunnel_client.h"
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
    std::string back;                // op 3: the local side's answer
    std::map<int32_t, Op> sessions;  // by tag
    bool reg_started = false, reg_done = false;  // the Register handler
    int tunnels = 0;                             // Tunnel handlers running
    int tunnels_done = 0;                        // and ended
    bool script_out = false;                     // the handler wrote it all
    bool stalled = false;                        // or waits for an op that is not coming
    int expected = 0;                            // sessions the client takes
    int local_done = 0;                          // sessions the local side ended
    bool listen_returned = false;
    tessal::Cancel *ctx = nullptr;
};
Script g_script;

class FuzzTunnelServer final : public grpctunnel::Tunnel::Service {
    grpc::Status Register(grpc::ServerContext *sctx,
                          grpc::ServerReaderWriter<grpctunnel::RegisterOp, grpctunnel::RegisterOp> *st) override
    {
        std::vector<Op> ops;
        {
            std::lock_guard<std::mutex> g(g_script.mu);
            ops = g_script.ops;
            g_script.reg_started = true;
        }
        // Sessions the client takes: those on its target once registered.
        int sessions = 0;
        bool registered = false;
        for (const Op &op : ops) {
            grpctunnel::RegisterOp out;
            switch (op.code % 4) {
            case 0:
                if (!out.ParseFromString(op.payload))
                    continue;
                registered = registered || (out.has_target() && out.target().accept() && out.target().target() == kTarget);
                break;
            case 1: {
                grpctunnel::RegisterOp in;
                if (!read_op(st, registered, sessions, &in))
                    return done(grpc::Status(grpc::StatusCode::ABORTED, "client ended"));
                grpctunnel::Target *t = out.mutable_target();
                t->set_op(in.target().op());
                t->set_target(in.has_target() ? in.target().target() : "");
                t->set_target_type(in.target().target_type());
                t->set_accept(!(op.code & 4));
                if (op.code & 4)
                    t->set_error(op.payload);
                registered = registered || (t->accept() && t->target() == kTarget);
                break;
            }
            case 2: {
                grpctunnel::Session *s = out.mutable_session();
                s->set_tag(op.payload.empty() ? 0 : static_cast<uint8_t>(op.payload[0]));
                s->set_accept(true);
                s->set_target((op.code & 4) ? op.payload : kTarget);
                s->set_target_type(kType);
                sessions += registered && !(op.code & 4) ? 1 : 0;
                break;
            }
            default:
                continue;
            }
            if (!st->Write(out))
                break;
        }
        // The script is out: the harness knows how many sessions to wait
        // for, and ends the registration by closing its listener.
        {
            std::lock_guard<std::mutex> g(g_script.mu);
            g_script.expected = sessions;
            g_script.script_out = true;
            g_script.cv.notify_all();
        }
        // A client still waiting for its answer then is not answered: the
        // input's context ends, which must end the client's attempt. One
        // its target's acceptance reached is given time to return; one it
        // never reached would only wait.
        {
            std::unique_lock<std::mutex> g(g_script.mu);
            if (registered)
                g_script.cv.wait_for(g, std::chrono::milliseconds(200), [] { return g_script.listen_returned; });
            if (!g_script.listen_returned && g_script.ctx)
                g_script.ctx->cancel();
        }
        grpctunnel::RegisterOp in;
        while (!sctx->IsCancelled() && st->Read(&in)) {
        }
        return done(grpc::Status::OK);
    }

    // The client's next op. A registered client says nothing unasked but
    // its refusals of sessions, so a read may wait for nothing: a session
    // for a target it does not serve goes first, and its refusal, which
    // comes after those of everything written before it, tells the harness
    // that the input has gone as far as it can. The read then waits on as
    // before, until the listener closes.
    bool read_op(grpc::ServerReaderWriter<grpctunnel::RegisterOp, grpctunnel::RegisterOp> *st, bool registered,
                 int sessions, grpctunnel::RegisterOp *in)
    {
        int32_t probe = 0;
        if (registered) {
            grpctunnel::RegisterOp out;
            grpctunnel::Session *s = out.mutable_session();
            s->set_tag(probe = -(++probes_));
            s->set_accept(true);
            s->set_target(kProbe);
            s->set_target_type(kType);
            if (!st->Write(out))
                probe = 0;
        }
        while (st->Read(in)) {
            // A refusal of a probe is the harness's own, not the script's.
            if (!in->has_session() || in->session().target() != kProbe || in->session().tag() >= 0)
                return true;
            if (in->session().tag() == probe) {
                std::lock_guard<std::mutex> g(g_script.mu);
                g_script.expected = sessions;
                g_script.stalled = true;
                g_script.cv.notify_all();
            }
        }
        return false;
    }

    int32_t probes_ = 0;

    grpc::Status done(grpc::Status s)
    {
        std::lock_guard<std::mutex> g(g_script.mu);
        g_script.reg_done = true;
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
        g_script.tunnels_done++;
        g_script.cv.notify_all();
        return grpc::Status::OK;
    }
};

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

// The daemon's side of the sessions: each connection the tunnel makes on
// the listener is read to its end and answered with the script's bytes.
void serve_sessions(int lfd, const std::atomic<bool> *stop)
{
    std::vector<std::thread> conns;
    while (!stop->load()) {
        pollfd p = {lfd, POLLIN, 0};
        if (poll(&p, 1, 5) <= 0)
            continue;
        int c = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        std::string back;
        {
            std::lock_guard<std::mutex> g(g_script.mu);
            back = g_script.back;
        }
        conns.emplace_back([c, back] {
            if (!back.empty())
                (void)!send(c, back.data(), back.size(), MSG_NOSIGNAL);
            shutdown(c, SHUT_WR);
            char buf[4096];
            timeval tv = {5, 0};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            while (read(c, buf, sizeof buf) > 0) {
            }
            close(c);
            std::lock_guard<std::mutex> g(g_script.mu);
            g_script.local_done++;
            g_script.cv.notify_all();
        });
    }
    for (std::thread &t : conns)
        t.join();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    World *w = world();
    if (size > 8192)
        return 0;
    tessal::Cancel ctx;
    {
        std::lock_guard<std::mutex> g(g_script.mu);
        g_script.ops.clear();
        g_script.sessions.clear();
        g_script.back.clear();
        for (size_t off = 0; off + 3 <= size && g_script.ops.size() < 32;) {
            Op op;
            op.code = data[off];
            size_t len = std::min<size_t>(size_t(data[off + 1]) << 8 | data[off + 2], size - off - 3);
            op.payload.assign(reinterpret_cast<const char *>(data + off + 3), len);
            off += 3 + len;
            if (op.code % 4 == 3)
                g_script.back += op.payload;
            else if (op.code % 4 == 2)
                g_script.sessions[op.payload.empty() ? 0 : static_cast<uint8_t>(op.payload[0])] = op;
            g_script.ops.push_back(op);
        }
        g_script.reg_started = g_script.reg_done = g_script.script_out = g_script.stalled = g_script.listen_returned =
            false;
        g_script.tunnels = g_script.tunnels_done = g_script.expected = g_script.local_done = 0;
        g_script.ctx = &ctx;
    }
    g_dials = 0;
    std::string err;
    std::unique_ptr<tessal::tunnel::Listener> l =
        tessal::tunnel::Listen(ctx, "127.0.0.1:" + std::to_string(w->port), "tunnel.fuzz", w->cert_pem,
                               {{kTarget, kType}}, dial, &err);
    {
        std::lock_guard<std::mutex> g(g_script.mu);
        g_script.listen_returned = true;
        g_script.cv.notify_all();
    }
    if (l) {
        std::atomic<bool> stop{false};
        int lfd = l->DupFd();
        std::thread local(serve_sessions, lfd, &stop);
        // Once the server's script is out (or its read waits for an op that
        // is not coming) and the sessions it opened have ended on the local
        // side, or once the registration ended, the listener closes,
        // cancelling what is left.
        {
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            std::unique_lock<std::mutex> g(g_script.mu);
            while (!((g_script.script_out || g_script.stalled) && g_script.local_done >= g_script.expected) &&
                   !g_script.reg_done &&
                   std::chrono::steady_clock::now() < until)
                g_script.cv.wait_for(g, std::chrono::milliseconds(1));
        }
        l->Close();
        stop = true;
        local.join();
        close(lfd);
    }
    // The server's handlers have returned before the next input.
    std::unique_lock<std::mutex> g(g_script.mu);
    g_script.cv.wait_for(g, std::chrono::seconds(10), [] {
        return (!g_script.reg_started || g_script.reg_done) && g_script.tunnels == 0;
    });
    g_script.ctx = nullptr;
    return 0;
}
