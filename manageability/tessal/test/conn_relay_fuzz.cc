// The daemon's front door in process: listeners of its own (plain text,
// TLS, TLS with client certificates) in front of a gRPC server holding the
// gNOI System service, and the fuzzer as the peer on a local socket. Input:
// a flags byte, then chunks, each behind a two-byte big-endian length,
// written one at a time: raw on the socket, or as TLS records once the
// fuzzer's own handshake is done.
//
// Flags: the low two bits pick the listener (0 plain, 1 TLS, 2 TLS with
// client certificates, 3 TLS); bit 2 does the client's handshake first
// (else every byte is the peer's own, handshake records included); bit 3
// presents the client certificate; bit 4 makes a full handshake, else the
// client offers the last session the listener gave it, when there is one
// (the listener with client certificates never resumes one); bit 5 ends
// with a close notice; bit 6 reads the answers before the peer's end
// closes.
//
// Set-up (key pairs, certificates, the server, the listeners) happens once;
// an input is one connection, and the next starts only once its relay has
// ended, so no connection outlives its input.
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "fuzz_call.h"
#include "gnoi/tessal_gnoi.h"
#include "svr/conn_relay.h"
#include "svr/tls_material.h"

namespace {

std::string pem_of(X509 *x)
{
    BIO *b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, x);
    char *p;
    long n = BIO_get_mem_data(b, &p);
    std::string s(p, static_cast<size_t>(n));
    BIO_free(b);
    return s;
}

std::string pem_of(EVP_PKEY *k)
{
    BIO *b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
    char *p;
    long n = BIO_get_mem_data(b, &p);
    std::string s(p, static_cast<size_t>(n));
    BIO_free(b);
    return s;
}

// A P-256 certificate of cn, signed by issuer's key (itself when null).
X509 *make_cert(EVP_PKEY *key, const char *cn, X509 *issuer, EVP_PKEY *issuer_key, bool ca)
{
    X509 *x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), ca ? 1 : 2);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 365);
    X509_set_pubkey(x, key);
    X509_NAME *name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(cn), -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, issuer ? issuer : x, x, nullptr, nullptr, 0);
    X509_EXTENSION *bc = X509V3_EXT_conf_nid(nullptr, &v3, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
    X509_add_ext(x, bc, -1);
    X509_EXTENSION_free(bc);
    X509_sign(x, issuer_key ? issuer_key : key, EVP_sha256());
    return x;
}

struct Door {
    std::shared_ptr<tessal::ServingServer> srv;
    std::shared_ptr<tessal::ListenerWrapper> lis;
    std::string path;
    SSL_SESSION *last = nullptr;  // for resumption
};

struct World {
    Door doors[3];
    SSL_CTX *client = nullptr;
    X509 *client_cert = nullptr;
    EVP_PKEY *client_key = nullptr;
};

World *world()
{
    static World *w = [] {
        // As in the daemon: a peer gone shows as a write error.
        signal(SIGPIPE, SIG_IGN);
        tessal::fuzz::make_root();
        tessal::gnoi::gnoiSystemInit();
        auto *w = new World;
        EVP_PKEY *ca_key = EVP_EC_gen("P-256"), *srv_key = EVP_EC_gen("P-256");
        w->client_key = EVP_EC_gen("P-256");
        X509 *ca = make_cert(ca_key, "fuzz-ca", nullptr, nullptr, true);
        X509 *srv_cert = make_cert(srv_key, "fuzz-server", ca, ca_key, false);
        w->client_cert = make_cert(w->client_key, "alice", ca, ca_key, false);
        tessal::ServerTLSCertificate *m = new tessal::ServerTLSCertificate;
        if (!m->loadCertificate(pem_of(srv_cert) + pem_of(ca), pem_of(srv_key)).empty())
            abort();
        m->loadCACertificatePool(pem_of(ca));
        // ECDHE with ECDSA, AES-GCM, both sizes.
        const std::vector<uint16_t> suites = {0xc02b, 0xc02c};
        char dir[] = "/tmp/conn-relay-fuzz-XXXXXX";
        static std::string d = mkdtemp(dir);
        atexit([] { std::filesystem::remove_all(d); });
        for (int i = 0; i < 3; i++) {
            Door &door = w->doors[i];
            door.srv = std::make_shared<tessal::ServingServer>();
            grpc::ServerBuilder b;
            auto svc = tessal::make_service("gnoi.system.System", b);
            b.RegisterService(svc.get());
            door.srv->services.push_back(std::move(svc));
            door.srv->server = b.BuildAndStart();
            std::string err;
            if (i > 0)
                door.srv->tls = tessal::NewServerTLSThroughCallback(m, suites, i == 2, &err);
            if (i > 0 && !door.srv->tls)
                abort();
            door.path = d + "/door" + std::to_string(i);
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            snprintf(a.sun_path, sizeof a.sun_path, "%s", door.path.c_str());
            if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 16) != 0)
                abort();
            door.lis = tessal::make_listener(fd, false, door.path, 0);
            door.lis->serve(door.srv, nullptr);
        }
        w->client = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(w->client, SSL_VERIFY_NONE, nullptr);
        // The client's key share is X25519, which the listeners take: a
        // host's default list may start with P-384, whose generic
        // arithmetic on both ends was most of an input's time.
        if (SSL_CTX_set1_groups_list(w->client, "X25519:P-256") != 1)
            abort();
        // A session is kept as its listener hands it over: a TLS 1.3 ticket
        // comes after the handshake, with the first records read. A copy:
        // the connection's own is marked spent when it ends without a close
        // notice.
        SSL_CTX_set_session_cache_mode(w->client, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(w->client, [](SSL *ssl, SSL_SESSION *s) {
            Door *door = static_cast<Door *>(SSL_get_app_data(ssl));
            SSL_SESSION_free(door->last);
            door->last = SSL_SESSION_dup(s);
            return 0;
        });
        X509_free(ca);
        X509_free(srv_cert);
        EVP_PKEY_free(ca_key);
        EVP_PKEY_free(srv_key);
        // Listeners and servers end before the leak check at exit.
        atexit([] {
            World *w = world();
            for (Door &door : w->doors) {
                door.lis->Close();
                door.srv->stop();
                SSL_SESSION_free(door.last);
            }
            SSL_CTX_free(w->client);
            X509_free(w->client_cert);
            EVP_PKEY_free(w->client_key);
        });
        return w;
    }();
    return w;
}

bool wait_fd(int fd, short ev, int ms)
{
    pollfd p = {fd, ev, 0};
    return poll(&p, 1, ms) > 0;
}

// Reads what the server sent until it ends the connection, for at most a
// few seconds (a relay waits for nothing the peer still owes it).
void drain(int fd, SSL *ssl)
{
    char buf[16384];
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        if (ssl) {
            int n = SSL_read(ssl, buf, sizeof buf);
            if (n > 0)
                continue;
            if (SSL_get_error(ssl, n) != SSL_ERROR_WANT_READ)
                return;
        } else {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0)
                continue;
            if (n == 0 || (errno != EAGAIN && errno != EINTR))
                return;
        }
        wait_fd(fd, POLLIN, 100);
    }
}

// Reads the server's answers while they come, a millisecond apart at
// most, and for 50 ms in all: a call the input made is answered before the
// peer's end closes the relay.
void answers(int fd, SSL *ssl)
{
    char buf[16384];
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    bool got = false;
    while (std::chrono::steady_clock::now() < until) {
        if (!(ssl && SSL_has_pending(ssl)) && !wait_fd(fd, POLLIN, got ? 1 : 10)) {
            if (got)
                return;
            continue;
        }
        int n = ssl ? SSL_read(ssl, buf, sizeof buf) : static_cast<int>(recv(fd, buf, sizeof buf, MSG_DONTWAIT));
        if (n <= 0 && !(ssl && SSL_get_error(ssl, n) == SSL_ERROR_WANT_READ))
            return;
        got = got || n > 0;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    World *w = world();
    if (size < 1 || size > 65536)
        return 0;
    uint8_t flags = data[0];
    Door &door = w->doors[(flags & 3) == 3 ? 1 : flags & 3];
    bool tls = (flags & 3) != 0, handshake = tls && (flags & 4);
    std::vector<std::string> chunks;
    for (size_t off = 1; off < size && chunks.size() < 64;) {
        size_t len = off + 2 <= size ? (size_t(data[off]) << 8 | data[off + 1]) : 0;
        off += 2;
        if (off > size)
            break;
        len = std::min(len, size - off);
        chunks.emplace_back(reinterpret_cast<const char *>(data + off), len);
        off += len;
    }

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", door.path.c_str());
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        if (fd >= 0)
            close(fd);
        return 0;
    }
    // Nothing the harness waits for may hold it past a few seconds.
    timeval tv = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    SSL *ssl = nullptr;
    if (handshake) {
        ssl = SSL_new(w->client);
        SSL_set_fd(ssl, fd);
        static const unsigned char h2[] = {2, 'h', '2'};
        SSL_set_alpn_protos(ssl, h2, sizeof h2);
        if (flags & 8) {
            SSL_use_certificate(ssl, w->client_cert);
            SSL_use_PrivateKey(ssl, w->client_key);
        }
        SSL_set_app_data(ssl, &door);
        if (!(flags & 0x10) && door.last)
            SSL_set_session(ssl, door.last);
        if (SSL_connect(ssl) != 1) {
            SSL_free(ssl);
            ssl = nullptr;
        }
        ERR_clear_error();
    }
    if (!handshake || ssl) {
        for (const std::string &c : chunks) {
            bool ok = ssl ? c.empty() || SSL_write(ssl, c.data(), static_cast<int>(c.size())) > 0
                          : c.empty() || send(fd, c.data(), c.size(), MSG_NOSIGNAL) >= 0;
            if (!ok)
                break;
        }
        if (flags & 0x40)
            answers(fd, ssl);
        if (ssl && (flags & 0x20))
            SSL_shutdown(ssl);
    }
    shutdown(fd, SHUT_WR);
    drain(fd, ssl);
    ERR_clear_error();
    SSL_free(ssl);
    close(fd);
    // The relay has ended (its connection counted out) before the next input.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (door.lis->open_connections() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    if (door.lis->open_connections() > 0)
        abort();  // a relay that outlives its peer's connection
    return 0;
}
