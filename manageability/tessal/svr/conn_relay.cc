#include "svr/conn_relay.h"
#include "gnmi/dialin_conn.h"
#include "gnmi/mdt_trace.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <csignal>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <grpcpp/server_posix.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include "cfg/cfg_mgmt.h"
#include "front/services.h"
#include "kit/flags.h"
#include "kit/spin_budget.h"
#include "kit/tessallog.h"
#include "kit/utils/spare_threads.h"
#include "kit/utils/utils.h"

namespace tessal {

namespace {

// A TLS handshake not done by then is closed (the tls-handshake-timeout
// flag, in seconds).
int handshake_ms()
{
    int64_t s = flags().tls_handshake_timeout;
    return static_cast<int>(std::clamp<int64_t>(s, 1, 600) * 1000);
}
// After TLS (or the accept, without TLS) a connection has this long to
// make a call that passes authentication; until then it is a stranger's.
constexpr int kFirstCallMs = 10000;
// A relay that handed a request to the server looks for the answer this
// long before it sleeps in poll; two relays look at once at most. Reads
// answer well within it; an edit waits for the disk longer, and a longer
// look only burnt a processor beside it.
constexpr auto kRelayLook = std::chrono::microseconds(250);
SpinBudget g_relay_look(2);
// How long a relay told of a coming answer looks for it; told early, by a
// handler that began to look for the data store's reply, most of the rest
// of the disk's flush is within it too.
constexpr auto kHintLook = std::chrono::microseconds(200);
constexpr size_t kBuf = 16384;
// The server's bytes are read in runs up to this long: each run is sealed
// into TLS records and leaves in one write, not one write a record.
constexpr size_t kNetRun = 256 * 1024;

// Records sealed by the TLS layer, kept until the socket takes them: a run
// of records then costs one write. Installed as the connection's write BIO
// once the handshake is done.
struct Sealed {
    std::string bytes;
    size_t off = 0;
    bool pending() const { return off < bytes.size(); }
};

int sealed_write(BIO *b, const char *data, int len)
{
    static_cast<Sealed *>(BIO_get_data(b))->bytes.append(data, static_cast<size_t>(len));
    return len;
}

long sealed_ctrl(BIO *, int cmd, long, void *)
{
    // The TLS layer flushes after a flight; the socket write follows.
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int sealed_create(BIO *b)
{
    BIO_set_init(b, 1);
    return 1;
}

const BIO_METHOD *sealed_method()
{
    static BIO_METHOD *m = [] {
        BIO_METHOD *n = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "sealed records");
        if (n) {
            BIO_meth_set_write(n, sealed_write);
            BIO_meth_set_ctrl(n, sealed_ctrl);
            BIO_meth_set_create(n, sealed_create);
        }
        return n;
    }();
    return m;
}

// Puts the connection's writes into out; false when it cannot.
bool seal_into(SSL *ssl, Sealed *out)
{
    const BIO_METHOD *m = sealed_method();
    BIO *b = m ? BIO_new(m) : nullptr;
    if (!b)
        return false;
    BIO_set_data(b, out);
    SSL_set0_wbio(ssl, b);
    return true;
}

void set_nonblock(int fd)
{
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

std::string peer_text(const sockaddr_storage &ss)
{
    char host[INET6_ADDRSTRLEN] = "";
    int port = 0;
    if (ss.ss_family == AF_INET) {
        auto *a = reinterpret_cast<const sockaddr_in *>(&ss);
        inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        port = ntohs(a->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    if (ss.ss_family == AF_INET6) {
        auto *a = reinterpret_cast<const sockaddr_in6 *>(&ss);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        port = ntohs(a->sin6_port);
        return "[" + std::string(host) + "]:" + std::to_string(port);
    }
    return "@";
}

ConnPeer conn_peer(const sockaddr_storage &ss)
{
    char host[INET6_ADDRSTRLEN] = "";
    if (ss.ss_family == AF_INET) {
        auto *a = reinterpret_cast<const sockaddr_in *>(&ss);
        inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        return {"tcp", host, ntohs(a->sin_port)};
    }
    if (ss.ss_family == AF_INET6) {
        auto *a = reinterpret_cast<const sockaddr_in6 *>(&ss);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        return {"tcp", host, ntohs(a->sin6_port)};
    }
    return {"tcp", "", -1};
}

// What a connection must do before its deadline: make an authenticated
// call. passed() runs the hand-back of its stranger's slot once.
struct FirstCall {
    std::shared_ptr<std::atomic<bool>> authed = std::make_shared<std::atomic<bool>>(false);
    std::chrono::steady_clock::time_point deadline;
    std::function<void()> on_pass;
    bool done = false;
    void pass()
    {
        if (done)
            return;
        done = true;
        if (on_pass)
            on_pass();
    }
};

// One relay's state between the network side (through TLS when ssl is set)
// and the gRPC side. A side whose last read came up short is read again
// only once poll says so: a request costs one read per side, not a second
// one that finds nothing.
struct Pump {
    Pump(int net, SSL *ssl, Sealed *sealed, int app, int stop, FirstCall *first, const std::string &peer,
         AnswerHint *hint)
        : net(net), ssl(ssl), sealed(sealed), app(app), stop(stop), first(first), peer(peer), hint(hint)
    {
    }
    int net;
    SSL *ssl;
    Sealed *sealed;
    int app;
    int stop;
    FirstCall *first;
    const std::string &peer;
    AnswerHint *hint;

    // The client's bytes are read straight into this buffer and written to
    // the server from it.
    char to_app[kBuf];
    size_t app_len = 0;
    std::unique_ptr<char[]> to_net{new char[kNetRun]};
    size_t net_len = 0, app_off = 0, net_off = 0;
    bool net_eof = false, app_eof = false;
    bool net_ready = true, app_ready = true;
    std::chrono::steady_clock::time_point sent_at{};  // when bytes last went to the server
    LookMemo look_memo;  // whether this connection's answers come within a look
    // Of one round of moving bytes: what to poll for, whether it moved any,
    // whether the relay ends.
    short net_ev = 0, app_ev = 0;
    bool progress = false, done = false;

    bool sealedPending() const { return sealed && sealed->pending(); }
    // Looks for events until `until`, the hint told of it from before the
    // call (begin_look): a poke during the look, which wakes no one, earns
    // another look instead.
    void look(std::chrono::steady_clock::time_point until, pollfd *p, int n, int *r, LookMemo *memo)
    {
        for (bool first = true;; first = false) {
            if (hint && !first)
                hint->begin_look();
            bool got = g_relay_look.look(until, [&] { return (*r = poll(p, n, 0)) != 0; }, memo);
            if (!(hint && hint->end_look()) || got)
                return;
            until = std::chrono::steady_clock::now() + kHintLook;
            memo = nullptr;
        }
    }

    // The client's next bytes, once the server took the last ones.
    void readNet()
    {
        if (net_eof || app_off != app_len)
            return;
        if (!net_ready && !(ssl && SSL_has_pending(ssl))) {
            net_ev |= POLLIN;
            return;
        }
        app_len = 0;
        app_off = 0;
        if (ssl) {
            int n = SSL_read(ssl, to_app, sizeof to_app);
            if (n > 0) {
                app_len = static_cast<size_t>(n);
                progress = true;
                net_ready = app_len == sizeof to_app;
            } else {
                int e = SSL_get_error(ssl, n);
                net_ready = false;
                if (e == SSL_ERROR_WANT_READ)
                    net_ev |= POLLIN;
                else if (e == SSL_ERROR_WANT_WRITE)
                    net_ev |= POLLOUT;
                else
                    net_eof = true;
            }
            return;
        }
        ssize_t r = read(net, to_app, sizeof to_app);
        if (r > 0) {
            app_len = static_cast<size_t>(r);
            progress = true;
            net_ready = app_len == sizeof to_app;
        } else if (r < 0 && (errno == EAGAIN || errno == EINTR)) {
            net_ready = errno == EINTR;
            net_ev |= POLLIN;
        } else {
            net_eof = true;
        }
    }

    void writeApp()
    {
        if (app_off >= app_len)
            return;
        ssize_t w = write(app, to_app + app_off, app_len - app_off);
        if (w > 0) {
            app_off += static_cast<size_t>(w);
            if (app_off == app_len)
                sent_at = std::chrono::steady_clock::now();
            progress = true;
        } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
            app_ev |= POLLOUT;
        } else {
            done = true;
        }
    }

    // Sealed records go out before more of the server's bytes are read.
    void writeSealed()
    {
        if (!sealedPending())
            return;
        ssize_t w = write(net, sealed->bytes.data() + sealed->off, sealed->bytes.size() - sealed->off);
        if (w > 0) {
            sealed->off += static_cast<size_t>(w);
            if (!sealed->pending()) {
                sealed->bytes.clear();
                sealed->off = 0;
            }
            progress = true;
        } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
            net_ev |= POLLOUT;
        } else {
            done = true;
        }
    }

    // The server's next run of bytes, once the client took the last ones.
    void readApp()
    {
        bool drained = net_off == net_len && !sealedPending();
        if (app_eof || !drained)
            return;
        if (!app_ready) {
            app_ev |= POLLIN;
            return;
        }
        net_len = 0;
        net_off = 0;
        ssize_t r = read(app, to_net.get(), kNetRun);
        if (r > 0) {
            net_len = static_cast<size_t>(r);
            progress = true;
            app_ready = static_cast<size_t>(r) == kNetRun;
        } else if (r < 0 && (errno == EAGAIN || errno == EINTR)) {
            app_ready = errno == EINTR;
            app_ev |= POLLIN;
        } else {
            app_eof = true;
        }
    }

    void writeNet()
    {
        if (net_off >= net_len || sealedPending())
            return;
        size_t len = net_len - net_off;
        if (ssl) {
            int w = SSL_write(ssl, to_net.get() + net_off, static_cast<int>(len));
            if (w > 0) {
                net_off += static_cast<size_t>(w);
                progress = true;
            } else {
                int e = SSL_get_error(ssl, w);
                if (e == SSL_ERROR_WANT_READ)
                    net_ev |= POLLIN;
                else if (e == SSL_ERROR_WANT_WRITE)
                    net_ev |= POLLOUT;
                else
                    done = true;
            }
            return;
        }
        ssize_t w = write(net, to_net.get() + net_off, len);
        if (w > 0) {
            net_off += static_cast<size_t>(w);
            progress = true;
        } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
            net_ev |= POLLOUT;
        } else {
            done = true;
        }
    }

    // Moves bytes both ways while any moves; true when the relay ends.
    bool moveBytes()
    {
        progress = true;
        done = false;
        while (progress && !done) {
            progress = false;
            net_ev = app_ev = 0;
            readNet();
            writeApp();
            writeSealed();
            readApp();
            writeNet();
            if ((net_eof && app_off == app_len) || (app_eof && net_off == net_len && !sealedPending()))
                done = true;
        }
        return done;
    }

    // The wait left for the first authenticated call (-1: none is due);
    // false once it is overdue.
    bool firstCallWait(int *wait_ms)
    {
        *wait_ms = -1;
        if (!first->done && first->authed->load())
            first->pass();
        if (first->done)
            return true;
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(first->deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) {
            tessalLogInfo("Closing connection [%s]: no authenticated call within %d s", peer.c_str(),
                          kFirstCallMs / 1000);
            return false;
        }
        *wait_ms = static_cast<int>(left);
        return true;
    }

    // Waits until a side can move or the wait ends; false when the relay
    // ends (server stop or a failed poll).
    bool await(int wait_ms)
    {
        pollfd p[4] = {{net, net_ev, 0}, {app, app_ev, 0}, {stop, POLLIN, 0}, {hint ? hint->fd() : -1, POLLIN, 0}};
        int r = 0;
        // A request just went to the server: its answer usually follows
        // within a few hundred microseconds. The hint is watched too: one
        // left set past its answer would end the next wait at once.
        if (sent_at != std::chrono::steady_clock::time_point{} && (app_ev & POLLIN)) {
            if (hint)
                hint->begin_look();
            look(sent_at + kRelayLook, p, 4, &r, &look_memo);
        }
        sent_at = {};
        if (r == 0)
            r = poll(p, 4, wait_ms);
        // A handler is about to write its answer, or waits for a reply it
        // expects shortly: look for the answer, so this thread's wake-up
        // overlaps the handler's last work. The look is told before the
        // pokes are taken: one after that is not needed.
        if (r > 0 && p[3].revents) {
            bool looks = !p[0].revents && !p[1].revents && !p[2].revents && (app_ev & POLLIN);
            if (looks)
                hint->begin_look();
            hint->drain();
            p[3].revents = 0;
            if (looks)
                look(std::chrono::steady_clock::now() + kHintLook, p, 3, &r, nullptr);
        }
        if (r < 0 && errno != EINTR)
            return false;
        if (p[2].revents)
            return false;
        // Errors and hang-ups show up as read or write results next round.
        // A TLS read may wait on either direction, so any event retries it.
        net_ready = net_ready || p[0].revents != 0;
        app_ready = app_ready || p[1].revents != 0;
        return true;
    }

    void finish()
    {
        if (ssl && !net_eof) {
            SSL_shutdown(ssl);
            // The close notice, if the socket takes it now.
            if (sealedPending())
                (void)!write(net, sealed->bytes.data() + sealed->off, sealed->bytes.size() - sealed->off);
        }
    }
};

// Moves bytes both ways between the network side and the gRPC side until
// either side ends or the server stops, or the first authenticated call is
// overdue.
void pump(int net, SSL *ssl, Sealed *sealed, int app, int stop, FirstCall *first, const std::string &peer,
          AnswerHint *hint)
{
    Pump p(net, ssl, sealed, app, stop, first, peer, hint);
    for (;;) {
        if (p.moveBytes())
            break;
        int wait_ms;
        if (!p.firstCallWait(&wait_ms) || !p.await(wait_ms))
            break;
    }
    p.finish();
}

// Milliseconds to the handshake's deadline; 0, told, once it has passed.
int handshake_ms_left(std::chrono::steady_clock::time_point until, const std::string &peer)
{
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
    if (left > 0)
        return left;
    tessalLogInfo("TLS handshake timed out [%s]", peer.c_str());
    return 0;
}

// Waits until the peer's first bytes are there (or it hung up) and marks it
// as one that spoke before anything reads them, so a peer whose hello is
// being taken in never looks silent to the admission check. OpenSSL is not
// called before: once it has tried a read, its state no longer tells a
// silent peer from one that spoke. false when the deadline passed or the
// server stops.
bool await_first_bytes(int net, int stop, std::chrono::steady_clock::time_point until, const std::string &peer,
                       std::atomic<int> *stage)
{
    for (;;) {
        int waiting = 0;
        if (ioctl(net, FIONREAD, &waiting) == 0 && waiting > 0) {
            stage->store(1);
            return true;
        }
        int left = handshake_ms_left(until, peer);
        if (!left)
            return false;
        pollfd p[2] = {{net, POLLIN, 0}, {stop, POLLIN, 0}};
        int r = poll(p, 2, left);
        if (r < 0 && errno != EINTR)
            return false;
        if (p[1].revents)
            return false;
        // Readable with nothing to read: the peer hung up, which the
        // handshake reports.
        if (p[0].revents && (ioctl(net, FIONREAD, &waiting) != 0 || waiting == 0))
            return true;
    }
}

// Server-side TLS handshake with a deadline; false when it failed. *stage
// tells how far it got.
bool handshake(SSL *ssl, int net, int stop, const std::string &peer, std::atomic<int> *stage)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(handshake_ms());
    if (!await_first_bytes(net, stop, until, peer, stage))
        return false;
    for (;;) {
        ERR_clear_error();
        int r = SSL_accept(ssl);
        if (r == 1) {
            stage->store(2);
            return true;
        }
        int e = SSL_get_error(ssl, r);
        short ev;
        if (e == SSL_ERROR_WANT_READ)
            ev = POLLIN;
        else if (e == SSL_ERROR_WANT_WRITE)
            ev = POLLOUT;
        else {
            unsigned long code = ERR_peek_error();
            char text[256] = "connection closed";
            if (code)
                ERR_error_string_n(code, text, sizeof text);
            ERR_clear_error();
            tessalLogInfo("TLS handshake failed [%s]: %s", peer.c_str(), text);
            return false;
        }
        int left = handshake_ms_left(until, peer);
        if (!left)
            return false;
        pollfd p[2] = {{net, ev, 0}, {stop, POLLIN, 0}};
        if (poll(p, 2, left) < 0 && errno != EINTR)
            return false;
        if (p[1].revents)
            return false;
    }
}

// gRPC sees only the plaintext socket pair, so the verified client
// certificate's common name travels with the connection's peer record.
void note_client_cert(SSL *ssl, ConnPeer *real)
{
    real->tls = true;
    X509 *cert = SSL_get0_peer_certificate(ssl);
    STACK_OF(X509) *chain = SSL_get0_verified_chain(ssl);
    if (!cert || !chain || sk_X509_num(chain) == 0 || SSL_get_verify_result(ssl) != X509_V_OK)
        return;
    real->verified = true;
    char cn[256] = "";
    int n = X509_NAME_get_text_by_NID(X509_get_subject_name(sk_X509_value(chain, 0)), NID_commonName, cn, sizeof cn);
    if (n > 0 && static_cast<size_t>(n) < sizeof cn && strlen(cn) == static_cast<size_t>(n))
        real->cn = cn;
}

// A spare thread's name is the relay's only while it relays.
struct RelayThreadName {
    char was[16] = "";
    RelayThreadName()
    {
        pthread_getname_np(pthread_self(), was, sizeof was);
        pthread_setname_np(pthread_self(), "conn_relay");
    }
    ~RelayThreadName() { pthread_setname_np(pthread_self(), was); }
};

// A peer gone mid-write ends its connection, not the process: the relay
// also runs in programs that keep the default SIGPIPE, and the TLS layer
// writes the handshake with plain sends.
struct HoldSigpipe {
    sigset_t pipe, was;
    HoldSigpipe()
    {
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, &was);
    }
    ~HoldSigpipe()
    {
        // What the relay's writes raised is dropped before the mask is
        // given back, or it would be delivered then.
        const timespec none{0, 0};
        for (int r; (r = sigtimedwait(&pipe, nullptr, &none)) == SIGPIPE || (r < 0 && errno == EINTR);) {
        }
        pthread_sigmask(SIG_SETMASK, &was, nullptr);
    }
};

// The TLS session of a server with TLS (*ssl, nullptr without), its
// handshake done and the client's certificate noted; false when it could
// not be made or the handshake failed.
bool relay_tls(const ServingServer &srv, int net, const std::string &peer, ListenerWrapper::Stranger *stranger,
               ConnPeer *real, SSL **ssl)
{
    if (!srv.tls)
        return true;
    *ssl = SSL_new(srv.tls.get());
    if (!*ssl)
        return false;
    // One read takes a record's header and body (and whatever follows).
    SSL_set_read_ahead(*ssl, 1);
    if (SSL_set_fd(*ssl, net) != 1 || !handshake(*ssl, net, srv.stop_fd(), peer, &stranger->stage))
        return false;
    note_client_cert(*ssl, real);
    return true;
}

// The connection's address as the dial-in connections are keyed, "" for
// one that is not TCP.
std::string dialin_addr(const ConnPeer &real)
{
    if (real.network != "tcp" || real.port < 0)
        return "";
    return (real.host.find(':') != std::string::npos ? "[" + real.host + "]" : real.host) + ":" +
           std::to_string(real.port);
}

void relay(int net, std::string peer, ConnPeer real, std::shared_ptr<ServingServer> srv,
           std::shared_ptr<ListenerWrapper> lis, std::shared_ptr<ListenerWrapper::Stranger> stranger)
{
    RelayThreadName name;
    HoldSigpipe hold;
    FirstCall first;
    first.on_pass = [&] { lis->stranger_done(stranger); };
    real.authed = first.authed;
    auto hint = std::make_shared<AnswerHint>();
    if (hint->fd() >= 0)
        real.answer = hint;
    set_nonblock(net);
    SSL *ssl = nullptr;
    bool ok = relay_tls(*srv, net, peer, stranger.get(), &real, &ssl);
    Sealed sealed;
    bool sealing = ok && ssl && seal_into(ssl, &sealed);
    int sv[2] = {-1, -1};
    if (ok && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv) != 0)
        ok = false;
    // Recorded while we still own sv[0], so the number cannot belong to
    // another connection yet; the server closes it on its own schedule, so
    // the entry is dropped by key, never by number alone. Before add_fd: a
    // call's look-up ignores connections recorded after it was delivered.
    ConnPeerKey key;
    int handed = sv[0];
    if (ok)
        key = RememberConnPeer(handed, real);
    std::string connAddr = dialin_addr(real);
    if (ok && !connAddr.empty())
        mdt::AddDialinConn(connAddr, net);
    if (ok && !srv->add_fd(sv[0])) {
        sv[0] = -1;
        ok = false;
    }
    first.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFirstCallMs);
    if (ok)
        pump(net, ssl, sealing ? &sealed : nullptr, sv[1], srv->stop_fd(), &first, peer, real.answer.get());
    first.pass();
    if (handed >= 0)
        ForgetConnPeer(handed, key);
    if (!ok && sv[0] >= 0)
        close(sv[0]);
    if (sv[1] >= 0)
        close(sv[1]);
    SSL_free(ssl);
    if (!connAddr.empty())
        mdt::DropDialinConn(connAddr, net);
    close(net);
    ERR_clear_error();
    OPENSSL_thread_stop();
    lis->connection_closed();
}

}  // namespace

ServingServer::ServingServer()
{
    stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

ServingServer::~ServingServer()
{
    stop();
    if (stop_fd_ >= 0)
        close(stop_fd_);
}

bool ServingServer::add_fd(int fd)
{
    std::shared_lock<std::shared_mutex> g(mu_);
    if (!accepting_ || !server) {
        close(fd);
        return false;
    }
    grpc::AddInsecureChannelFromFd(server.get(), fd);
    return true;
}

void ServingServer::stop()
{
    {
        std::unique_lock<std::shared_mutex> g(mu_);
        if (!accepting_)
            return;
        accepting_ = false;
    }
    uint64_t big = 1;
    (void)!write(stop_fd_, &big, sizeof big);
    if (server) {
        server->Shutdown(std::chrono::system_clock::now());
        server->Wait();
    }
    for (QueuedService *q : queued)
        q->Drain();
}

ListenerWrapper::ListenerWrapper(int fd, bool tcp, std::string key, int64_t limit)
    : fd_(fd), tcp_(tcp), key_(std::move(key)), limit_(limit)
{
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

ListenerWrapper::~ListenerWrapper()
{
    Close();
    if (wake_fd_ >= 0)
        close(wake_fd_);
}

std::shared_ptr<ListenerWrapper> make_listener(int fd, bool tcp, std::string key, int64_t limit)
{
    auto l = std::make_shared<ListenerWrapper>(fd, tcp, std::move(key), limit);
    l->self_ = l;
    return l;
}

// How long a connection that said nothing is spared, and how many times
// its address's bound of such connections it may meanwhile hold.
constexpr int kQuietGraceMs = 250;
constexpr int64_t kCrowdedTimes = 16;

std::shared_ptr<ListenerWrapper::Stranger> ListenerWrapper::stranger_admit(int fd, const std::string &host,
                                                                           const std::string &peer)
{
    // One address holds a few connections that have not authenticated
    // (the max-unauth-per-source flag), and never more than three quarters
    // of the slots; with a limit below four one address may take them all.
    int64_t cap = limit_ > 0 ? limit_ - limit_ / 4 : INT64_MAX;
    if (flags().max_unauth_per_source > 0)
        cap = std::min(cap, flags().max_unauth_per_source);
    cap = std::max<int64_t>(cap, 1);
    auto s = std::make_shared<Stranger>();
    s->fd = fd;
    s->host = host;
    s->peer = peer;
    s->since = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> g(strangers_mu_);
    auto &held = strangers_[host];
    // The newest comes in and the oldest of those that got least far goes:
    // an address's connections that never authenticate cannot keep out one
    // that does, even from that address. Its relay counts it out before it
    // closes the descriptor, so it is still its.
    // A connection that has said nothing yet is given a moment to: one
    // that just came cannot be told from a silent one, so it is not closed
    // for others while it is young, unless the address holds many more
    // than its bound.
    const auto now = std::chrono::steady_clock::now();
    while (static_cast<int64_t>(held.size()) >= cap) {
        const bool crowded = static_cast<int64_t>(held.size()) >= kCrowdedTimes * cap;
        auto pick = held.end();
        int least = 3;
        bool young = false;  // a silent one was spared
        for (auto it = held.begin(); it != held.end() && least > 0; ++it) {
            // Bytes waiting that its relay has not read yet: it spoke. Looked
            // at before the stage: its relay marks the stage before it reads.
            int waiting = 0;
            const bool spoke = ioctl((*it)->fd, FIONREAD, &waiting) == 0 && waiting > 0;
            int st = (*it)->stage.load();
            if (st == 0 && spoke)
                st = 1;
            if (st == 0 && !crowded && now - (*it)->since < std::chrono::milliseconds(kQuietGraceMs)) {
                young = true;
                continue;
            }
            if (st < least) {
                least = st;
                pick = it;
            }
        }
        // One that spoke goes only when none is silent.
        if (pick == held.end() || (least > 0 && young))
            break;
        std::shared_ptr<Stranger> old = std::move(*pick);
        held.erase(pick);
        tessalLogInfo("Closing connection [%s]: too many connections from that address without an "
                      "authenticated call",
                      old->peer.c_str());
        shutdown(old->fd, SHUT_RDWR);
    }
    held.push_back(s);
    return s;
}

void ListenerWrapper::stranger_done(const std::shared_ptr<Stranger> &s)
{
    std::lock_guard<std::mutex> g(strangers_mu_);
    auto it = strangers_.find(s->host);
    if (it == strangers_.end())
        return;
    auto &held = it->second;
    held.erase(std::remove(held.begin(), held.end(), s), held.end());
    if (held.empty())
        strangers_.erase(it);
}

void ListenerWrapper::connection_closed()
{
    open_--;
    uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
}

void ListenerWrapper::serve(std::shared_ptr<ServingServer> srv, std::function<void(const std::string &)> on_exit)
{
    std::lock_guard<std::mutex> g(thread_mu_);
    if (thread_.joinable() || closing_)
        return;
    thread_ = std::thread(&ListenerWrapper::accept_loop, this, srv, self_.lock(), on_exit);
}

void ListenerWrapper::Close()
{
    closing_ = true;
    uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
    std::thread t;
    {
        std::lock_guard<std::mutex> g(thread_mu_);
        t = std::move(thread_);
    }
    if (t.joinable() && t.get_id() != std::this_thread::get_id())
        t.join();
    else if (t.joinable())
        t.detach();
    int fd = fd_;
    fd_ = -1;
    if (fd >= 0)
        close(fd);
}

void apply_conn_options(int fd, CfgMgmt &c)
{
    sockaddr_storage ss{};
    socklen_t sl = sizeof ss;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&ss), &sl) != 0)
        return;
    bool v4 = ss.ss_family == AF_INET;
    if (ss.ss_family == AF_INET6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
        v4 = IN6_IS_ADDR_V4MAPPED(&a->sin6_addr);
    }
    unsigned dscp = c.DSCP();
    if (dscp != 0) {
        int tos = static_cast<int>((dscp * 4) & 0xff);
        int rc = v4 ? setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos)
                    : setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos);
        if (rc != 0)
            mdtLogInfo("Failed to set tos to 0x%x err %s", tos, strerror(errno));
        else
            mdtLogInfo("Set tos to 0x%x", tos);
    }
    int ttl = c.TTL();
    if (ttl != 0) {
        int rc = v4 ? setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl)
                    : setsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl);
        if (rc != 0)
            mdtLogInfo("Failed to set TTL to 0x%x err %s", ttl, strerror(errno));
        else
            mdtLogInfo("Set TTL to 0x%x", ttl);
    }
}

void ListenerWrapper::accept_loop(std::shared_ptr<ServingServer> srv, std::shared_ptr<ListenerWrapper> self,
                                  std::function<void(const std::string &)> on_exit)
{
    std::string why;
    for (;;) {
        if (closing_) {
            why = "use of closed network connection";
            break;
        }
        // At the limit only a closing connection (or stop) wakes us.
        bool full = limit_ > 0 && open_.load() >= limit_;
        pollfd p[3] = {{wake_fd_, POLLIN, 0}, {srv->stop_fd(), POLLIN, 0}, {fd_, static_cast<short>(full ? 0 : POLLIN), 0}};
        int r = poll(p, full ? 2 : 3, -1);
        if (r < 0 && errno != EINTR) {
            why = strerror(errno);
            break;
        }
        if (p[0].revents) {
            uint64_t v;
            (void)!read(wake_fd_, &v, sizeof v);
            continue;
        }
        if (p[1].revents) {
            why = "";
            break;
        }
        if (full || !(p[2].revents & POLLIN))
            continue;
        sockaddr_storage ss{};
        socklen_t sl = sizeof ss;
        int c = accept4(fd_, reinterpret_cast<sockaddr *>(&ss), &sl, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED)
                continue;
            mdtLogInfo("Accept failed (%s)", strerror(errno));
            if (errno == EMFILE || errno == ENFILE) {
                usleep(100000);
                continue;
            }
            why = strerror(errno);
            break;
        }
        std::string peer = tcp_ ? peer_text(ss) : "@";
        ConnPeer real = tcp_ ? conn_peer(ss) : ConnPeer{peerNet_, peerHost_, -1};
        std::shared_ptr<Stranger> stranger = stranger_admit(c, real.host, peer);
        mdtLogInfo("Client connected [%s]", tcp_ ? (ss.ss_family == AF_INET6 ? "tcp6" : "tcp4") : peerNet_.c_str());
        if (tcp_) {
            if (srv->cfg)
                apply_conn_options(c, *srv->cfg);
            int one = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        open_++;
        // A spare thread: a client that connects often (a probe, a
        // script's call a connection) does not start a thread each time.
        SpareThread([c, peer, real, srv, self, stranger] { relay(c, peer, real, srv, self, stranger); }).detach();
    }
    if (on_exit)
        on_exit(why);
}

}  // namespace tessal
