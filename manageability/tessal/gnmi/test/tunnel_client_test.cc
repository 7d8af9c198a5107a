// The gRPC tunnel client against a tunnel server of the test's own over
// TLS: how a registration attempt ends (refused, answered with what the
// client cannot read, ended by the server) and what the listener says then.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>

#include <grpcpp/grpcpp.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "gnmi/mdt_dialer.h"
#include "gnmi/tunnel_client.h"
#include "tunnel.grpc.pb.h"

using namespace tessal;

namespace {

constexpr const char *kTarget = "router-1";
constexpr const char *kType = "GNMI_GNOI";

using RegisterStream = grpc::ServerReaderWriter<grpctunnel::RegisterOp, grpctunnel::RegisterOp>;

// Each Register call gets its number (from 1) and the server's stream.
using Script = std::function<grpc::Status(int, grpc::ServerContext *, RegisterStream *)>;

class TunnelServer final : public grpctunnel::Tunnel::Service {
public:
    explicit TunnelServer(Script s) : script_(std::move(s))
    {
        EVP_PKEY *key = EVP_EC_gen("P-256");
        X509 *x = X509_new();
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
        X509_gmtime_adj(X509_getm_notBefore(x), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24);
        X509_set_pubkey(x, key);
        X509_NAME *name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("tunnel.test"),
                                   -1, -1, 0);
        X509_set_issuer_name(x, name);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
        for (auto [nid, value] : {std::pair{NID_subject_alt_name, "DNS:tunnel.test"},
                                  std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION *e = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
            X509_add_ext(x, e, -1);
            X509_EXTENSION_free(e);
        }
        X509_sign(x, key, EVP_sha256());
        cert_pem = pem([&](BIO *b) { PEM_write_bio_X509(b, x); });
        grpc::SslServerCredentialsOptions so;
        so.pem_key_cert_pairs.push_back(
            {pem([&](BIO *b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); }), cert_pem});
        X509_free(x);
        EVP_PKEY_free(key);
        grpc::ServerBuilder b;
        int port = 0;
        b.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(so), &port);
        b.RegisterService(this);
        server_ = b.BuildAndStart();
        addr = "127.0.0.1:" + std::to_string(port);
    }
    ~TunnelServer() override
    {
        server_->Shutdown(std::chrono::system_clock::now());
        server_->Wait();
    }

    std::unique_ptr<tunnel::Listener> listen(const Cancel &ctx, std::string *err)
    {
        return tunnel::Listen(ctx, addr, "tunnel.test", cert_pem, {{kTarget, kType}},
                              [](const std::string &a, std::string *e) {
                                  return mdt::dialTCP(a, "", std::chrono::seconds(5), e);
                              },
                              err);
    }

    std::string addr, cert_pem;

private:
    grpc::Status Register(grpc::ServerContext *ctx, RegisterStream *st) override
    {
        int n;
        {
            std::lock_guard<std::mutex> g(mu_);
            n = ++calls_;
        }
        return script_(n, ctx, st);
    }

    template <class Write> static std::string pem(Write w)
    {
        BIO *b = BIO_new(BIO_s_mem());
        w(b);
        char *p;
        long len = BIO_get_mem_data(b, &p);
        std::string s(p, static_cast<size_t>(len));
        BIO_free(b);
        return s;
    }

    Script script_;
    std::mutex mu_;
    int calls_ = 0;
    std::unique_ptr<grpc::Server> server_;
};

// Reads the client's ADD and answers it.
bool answer(RegisterStream *st, bool accept, const std::string &error = "")
{
    grpctunnel::RegisterOp in, out;
    if (!st->Read(&in) || !in.has_target())
        return false;
    grpctunnel::Target *t = out.mutable_target();
    t->set_op(in.target().op());
    t->set_target(in.target().target());
    t->set_target_type(in.target().target_type());
    t->set_accept(accept);
    t->set_error(error);
    return st->Write(out);
}

// A message the client cannot decode: a text field that is not UTF-8.
void unreadable(RegisterStream *st)
{
    grpctunnel::RegisterOp out;
    grpctunnel::Session *s = out.mutable_session();
    s->set_tag(7);
    s->set_accept(true);
    s->set_target(std::string("\xff\xfe", 2));
    s->set_target_type(kType);
    st->Write(out);
}

// Holds the call open, as a live tunnel server does, until the client ends
// it.
grpc::Status hold(grpc::ServerContext *ctx, RegisterStream *st)
{
    grpctunnel::RegisterOp in;
    while (!ctx->IsCancelled() && st->Read(&in)) {
    }
    return grpc::Status::OK;
}

// How long a test waits for what it checks; the client's own limit for an
// unanswered registration is 20 s a try.
constexpr auto kPatience = std::chrono::seconds(10);

bool doneWithin(const tunnel::Listener &l)
{
    pollfd p = {l.done_fd(), POLLIN, 0};
    return poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) == 1;
}

TEST(TunnelClient, ARefusedAttemptIsTriedAgainWithoutWaitingForAnAnswer)
{
    TunnelServer srv([](int n, grpc::ServerContext *ctx, RegisterStream *st) {
        if (!answer(st, n > 1, n > 1 ? "" : "no room"))
            return grpc::Status::OK;
        return hold(ctx, st);
    });
    Cancel ctx;
    std::string err;
    auto got = std::async(std::launch::async, [&] { return srv.listen(ctx, &err); });
    ASSERT_EQ(got.wait_for(kPatience), std::future_status::ready) << "the refused attempt waited on";
    std::unique_ptr<tunnel::Listener> l = got.get();
    ASSERT_TRUE(l) << err;
    l->Close();
}

TEST(TunnelClient, AnUnreadableAnswerEndsTheAttempt)
{
    TunnelServer srv([](int, grpc::ServerContext *ctx, RegisterStream *st) {
        grpctunnel::RegisterOp in;
        if (!st->Read(&in))
            return grpc::Status::OK;
        unreadable(st);
        return hold(ctx, st);
    });
    Cancel ctx;
    std::string err;
    auto got = std::async(std::launch::async, [&] { return srv.listen(ctx, &err); });
    // Three attempts, each of which would otherwise wait out its limit.
    ASSERT_EQ(got.wait_for(3 * kPatience), std::future_status::ready) << "an attempt waited on";
    EXPECT_FALSE(got.get());
    EXPECT_NE(err.find("register router-1: unreadable answer from the tunnel server"), std::string::npos) << err;
}

TEST(TunnelClient, AnUnreadableMessageEndsTheRegistration)
{
    TunnelServer srv([](int, grpc::ServerContext *ctx, RegisterStream *st) {
        if (!answer(st, true))
            return grpc::Status::OK;
        unreadable(st);
        return hold(ctx, st);
    });
    Cancel ctx;
    std::string err;
    std::unique_ptr<tunnel::Listener> l = srv.listen(ctx, &err);
    ASSERT_TRUE(l) << err;
    EXPECT_TRUE(doneWithin(*l)) << "the registration is dead but the listener still serves";
    EXPECT_EQ(l->Err(), "tunnel registration ended: unreadable message from the server");
    l->Close();
}

TEST(TunnelClient, TheServersEndIsTheReason)
{
    struct Case {
        grpc::Status end;
        std::string err;
    } cases[] = {
        {grpc::Status::OK, "tunnel registration ended: closed by server"},
        {grpc::Status(grpc::StatusCode::UNAVAILABLE, "draining"), "tunnel registration ended: draining"},
    };
    for (const Case &c : cases) {
        TunnelServer srv([&](int, grpc::ServerContext *, RegisterStream *st) {
            answer(st, true);
            return c.end;
        });
        Cancel ctx;
        std::string err;
        std::unique_ptr<tunnel::Listener> l = srv.listen(ctx, &err);
        ASSERT_TRUE(l) << err;
        EXPECT_TRUE(doneWithin(*l));
        EXPECT_EQ(l->Err(), c.err);
        l->Close();
    }
}

}  // namespace
