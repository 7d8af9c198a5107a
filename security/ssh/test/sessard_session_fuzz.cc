// The protocol-1 server session in-process, from the key exchange to the
// terminal line, with the fuzzer as the client. Input: a flags byte, the
// 32-byte session key, then the client's messages, each a type byte, a
// 16-bit big-endian length and the payload, framed and encrypted as a
// client sends them. Type 0xff puts its payload on the wire as it is (torn
// or forged packets); 0xfe is output the terminal line gives the session.
//
// Flags: the low two bits pick the start: 0 the state a key exchange leaves
// (no RSA, so most inputs spend their time in the session), 1 a real key
// exchange with the session key wrapped in both of the server's keys as a
// client does, 2 the first message is the session-key message as given
// (its check bytes replaced by the cookie when bit 2 is set), 3 as 1 with
// protocol flags. Bit 4: triple DES, else DES. Bit 5: the session has a
// terminal line already, so a shell request reaches the forwarding.
//
// The host key (768 bits), the server key (512) and the client's thread are
// made once; every input gets a fresh connection, a fresh session state
// and the server key again.

// The client's DES is the library's low-level one, which version 3 marks
// as deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <unistd.h>

#include "clepsy.h"
#include "crypto_engine_ssh1.h"
#include "plat_root.h"
#include "sessard.h"

namespace {

struct session_end {};

ce_keypair_t *g_server_key;

// The session's clean-up without the end of the process: what it owns is
// freed and the session unwinds to the fuzzer.
void end_session()
{
    ssh1_conn &c = g_s.conn;
    ssh_cipher_free(&c);
    if (g_s.vty) {
        vty_disconnect(g_s.vty);
        g_s.vty = nullptr;
    }
    crypto_engine_free_keypair(g_s.server);
    g_s.server = nullptr;
    free(g_s.user);
    g_s.user = nullptr;
    free(g_s.pend);
    g_s.pend = nullptr;
    g_s.pending = false;
    ssh1_conn_release(&c);
    if (c.sock >= 0)
        close(c.sock);
    if (c.tty_fd >= 0)
        close(c.tty_fd);
    c.sock = c.tty_fd = -1;
}

void fatal_hook(int sig) { ssh_cleanup(sig); }

// A reference to the server key made at set-up, as the session's own: the
// key exchange frees it once it is used.
ce_keypair_t *server_key_again()
{
    auto *kp = static_cast<ce_keypair_t *>(calloc(1, sizeof(ce_keypair_t)));
    const ce_rsa_pub_t &p = g_server_key->pub;
    kp->pub.modulus = static_cast<uint8_t *>(malloc(p.modulus_len));
    kp->pub.exponent = static_cast<uint8_t *>(malloc(p.exponent_len));
    memcpy(kp->pub.modulus, p.modulus, p.modulus_len);
    memcpy(kp->pub.exponent, p.exponent, p.exponent_len);
    kp->pub.modulus_len = p.modulus_len;
    kp->pub.exponent_len = p.exponent_len;
    EVP_PKEY_up_ref(static_cast<EVP_PKEY *>(g_server_key->priv));
    kp->priv = g_server_key->priv;
    return kp;
}

void put_be32(std::vector<uint8_t> *v, uint32_t x)
{
    for (int s = 24; s >= 0; s -= 8)
        v->push_back(static_cast<uint8_t>(x >> s));
}

// One unencrypted packet (length, zero padding, type and payload, CRC), as
// the key exchange's message travels.
std::vector<uint8_t> plain_packet(const std::vector<uint8_t> &body)
{
    uint32_t l = static_cast<uint32_t>(body.size()) + 4;
    std::vector<uint8_t> pkt;
    put_be32(&pkt, l);
    pkt.insert(pkt.end(), 8 - l % 8, 0);
    size_t from = pkt.size() - (8 - l % 8);
    pkt.insert(pkt.end(), body.begin(), body.end());
    put_be32(&pkt, ssh_crc32(pkt.data() + from, pkt.size() - from));
    return pkt;
}

bool read_all(int fd, uint8_t *p, size_t n)
{
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// The client's side of the cipher, through the library's DES: through
// the session's own rounds, built for the sanitizers, the client's
// encryption of its messages took about a seventh of an input's time. Protocol-1 triple DES is three chains in turn, encrypting
// with the first key, decrypting with the second and encrypting with the
// third, each chaining across packets.
class ClientCipher {
public:
    ClientCipher(uint8_t type, const uint8_t *key)
    {
        n_ = type == SSH1_CIPHER_3DES ? 3 : 1;
        for (int i = 0; i < n_; i++) {
            DES_cblock k;
            memcpy(k, key + 8 * i, 8);
            DES_set_key_unchecked(&k, &ks_[i]);
            memset(iv_[i], 0, sizeof(DES_cblock));
        }
    }
    ~ClientCipher() { OPENSSL_cleanse(ks_, sizeof ks_); }
    void run(uint8_t *p, size_t len)
    {
        for (int i = 0; i < n_; i++)
            DES_ncbc_encrypt(p, p, static_cast<long>(len), &ks_[i], &iv_[i], i == 1 ? DES_DECRYPT : DES_ENCRYPT);
    }

private:
    DES_key_schedule ks_[3];
    DES_cblock iv_[3];
    int n_ = 0;
};

// One packet the session's writer framed without a cipher (length, zero
// padding, type and payload, sum), encrypted after its length as a
// client sends it. The padding a client sends is its own choice; only the
// sum covers it.
void client_packet(ClientCipher *cipher, uint8_t *pkt, size_t len, std::vector<uint8_t> *stream)
{
    cipher->run(pkt + 4, len - 4);
    const size_t at = stream->size();
    stream->resize(at + len);
    memcpy(stream->data() + at, pkt, len);
}

bool rsa_wrap(const std::vector<uint8_t> &e, const std::vector<uint8_t> &n, const std::vector<uint8_t> &in,
              std::vector<uint8_t> *out)
{
    ce_rsa_pub_t pub = {const_cast<uint8_t *>(n.data()), static_cast<uint32_t>(n.size()),
                        const_cast<uint8_t *>(e.data()), static_cast<uint32_t>(e.size())};
    ce_rsa_req_t req;
    memset(&req, 0, sizeof(req));
    req.op = CE_OP_RSA_ENCRYPT;
    req.in = in.data();
    req.in_len = static_cast<uint32_t>(in.size());
    req.pub = &pub;
    if (crypto_engine_encrypt(&req) != 0 || !req.out)
        return false;
    out->assign(req.out, req.out + req.out_len);
    free(req.out);
    return true;
}

struct client_plan {
    int mode;
    uint8_t cipher;
    bool patch_cookie;
    const uint8_t *key;
    std::vector<uint8_t> raw_kex;  // mode 2: the session-key message after its type
    std::vector<uint8_t> stream;   // the encrypted messages that follow
};

// The session-key message for the server's public-key message pk (len
// bytes from its type on); empty when pk is not one.
std::vector<uint8_t> session_key_message(const client_plan &p, const uint8_t *pk, uint32_t len)
{
    clepsy_server_keys k;
    if (clepsy_parse_server_keys(pk, len, &k) != CLEPSY_KEYS_OK)
        return {};
    std::vector<uint8_t> body = {SSH1_CMSG_SESSION_KEY};
    if (p.mode == 2) {
        body.insert(body.end(), p.raw_kex.begin(), p.raw_kex.end());
        if (p.patch_cookie && body.size() >= 10)
            memcpy(body.data() + 2, k.cookie.data(), 8);
        return body;
    }
    uint8_t sid[16];
    if (ssh_session_id_compute(sid, k.cookie.data(), static_cast<uint32_t>(k.h_n.size()), k.h_n.data(),
                               static_cast<uint32_t>(k.s_n.size()), k.s_n.data()) != 0)
        return {};
    std::vector<uint8_t> key(p.key, p.key + 32), once, twice;
    for (int i = 0; i < 16; i++)
        key[i] ^= sid[i];
    // The smaller key wraps first.
    bool server_first = k.s_n.size() < k.h_n.size();
    if (!rsa_wrap(server_first ? k.s_e : k.h_e, server_first ? k.s_n : k.h_n, key, &once) ||
        !rsa_wrap(server_first ? k.h_e : k.s_e, server_first ? k.h_n : k.s_n, once, &twice))
        return {};
    body.push_back(p.cipher);
    body.insert(body.end(), k.cookie.begin(), k.cookie.end());
    uint32_t bits = static_cast<uint32_t>(twice.size()) * 8;
    body.push_back(static_cast<uint8_t>(bits >> 8));
    body.push_back(static_cast<uint8_t>(bits));
    body.insert(body.end(), twice.begin(), twice.end());
    if (p.mode == 3)
        put_be32(&body, 1);
    return body;
}

// The client's side: answers the server's keys where the start asks for
// it, sends its messages, ends its sending and reads until the server ends.
// Without a key exchange the messages are on the wire before the session
// starts, and only the reading is left.
void client(int fd, const client_plan *p)
{
    if (p->mode == 0) {
        uint8_t sink[4096];
        while (read(fd, sink, sizeof(sink)) > 0) {
        }
        return;
    }
    {
        uint8_t head[4];
        std::vector<uint8_t> pkt;
        bool ok = read_all(fd, head, 4);
        uint32_t l = ok ? (uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3]) : 0;
        if (ok && l >= 5 && l < (1u << 16)) {
            pkt.resize(l + 8 - l % 8);
            ok = read_all(fd, pkt.data(), pkt.size());
        } else {
            ok = false;
        }
        std::vector<uint8_t> body;
        if (ok)
            body = session_key_message(*p, pkt.data() + (8 - l % 8), l - 4);
        if (!body.empty()) {
            std::vector<uint8_t> out = plain_packet(body);
            (void)!send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        }
    }
    if (!p->stream.empty())
        (void)!send(fd, p->stream.data(), p->stream.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    uint8_t sink[4096];
    while (read(fd, sink, sizeof(sink)) > 0) {
    }
}

// The client runs on one thread kept for the run, handed each input's
// connection in turn: a thread started and joined per input cost more
// than many of the sessions.
class Peer {
public:
    Peer()
    {
        th_ = std::thread([this] {
            std::unique_lock<std::mutex> g(mu_);
            for (;;) {
                cv_.wait(g, [this] { return fd_ >= 0; });
                int fd = fd_;
                const client_plan *p = plan_;
                g.unlock();
                client(fd, p);
                g.lock();
                fd_ = -1;
                cv_.notify_all();
            }
        });
        th_.detach();
    }
    void start(int fd, const client_plan *p)
    {
        std::lock_guard<std::mutex> g(mu_);
        fd_ = fd;
        plan_ = p;
        cv_.notify_all();
    }
    void join()
    {
        std::unique_lock<std::mutex> g(mu_);
        cv_.wait(g, [this] { return fd_ < 0; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int fd_ = -1;
    const client_plan *plan_ = nullptr;
    std::thread th_;
};

// The state a key exchange leaves: the cipher on, the server key gone.
void keyed_start(const client_plan &p)
{
    ssh1_conn &c = g_s.conn;
    g_s.cipher_type = p.cipher;
    if (ssh_set_cipher(p.cipher, p.key, 32, &c) != 0)
        ssh_cleanup(0);
    c.state = 5;
    crypto_engine_free_keypair(g_s.server);
    g_s.server = nullptr;
}

// A 768-bit host key where the engine looks for one, before it first
// looks. Nothing the session checks depends on the key's size, and a
// private operation with the 2048-bit key the engine makes on first use
// took about 0.7 ms a key exchange, most of such an input's time. With
// the 512-bit server key inside it, the session key's two wrappings
// (32 bytes, then 64) still fit, each with its padding.
void store_host_key()
{
    char path[PLAT_PATH_MAX];
    if (plat_path("/var/crypto/keys/" CE_HOST_KEY_LABEL ".257", path, sizeof path) != 0 ||
        plat_mkdirs_for(path) != 0)
        abort();
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY *k = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 768) != 1 ||
        EVP_PKEY_keygen(ctx, &k) != 1)
        abort();
    EVP_PKEY_CTX_free(ctx);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f || PEM_write_PrivateKey(f, k, nullptr, nullptr, 0, nullptr, nullptr) != 1 || fclose(f) != 0)
        abort();
    EVP_PKEY_free(k);
}

int set_up()
{
    signal(SIGPIPE, SIG_IGN);
    ssh1_fatal_hook = fatal_hook;
    store_host_key();
    if (crypto_engine_open("ssh") != 0 || crypto_engine_get_rsa_public_key(&g_s.host) != 0)
        abort();
    ce_keypair_req_t req = {"fuzz", 4, 0, 512, 256};
    if (crypto_engine_generate_keypair(&req, &g_server_key) != 0)
        abort();
    return 0;
}

}  // namespace

void ssh_cleanup(int)
{
    end_session();
    throw session_end{};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int once = set_up();
    (void)once;
    if (size < 33 || size > 16384)
        return 0;
    client_plan plan;
    plan.mode = data[0] & 3;
    plan.patch_cookie = data[0] & 4;
    plan.cipher = (data[0] & 0x10) ? SSH1_CIPHER_3DES : SSH1_CIPHER_DES;
    bool line = data[0] & 0x20;
    plan.key = data + 1;

    // The client's messages, encrypted with the session key in order.
    ssh1_conn cc;
    ssh1_conn_reset(&cc);
    cc.out_cap = 1u << 15;
    cc.out_buf = static_cast<uint8_t *>(malloc(cc.out_cap));
    ClientCipher cipher(plan.cipher, plan.key);
    plan.stream.reserve(2 * size);
    std::vector<uint8_t> tty_out;
    size_t off = 33;
    bool first = true;
    while (off + 3 <= size) {
        uint8_t type = data[off];
        size_t n = (size_t(data[off + 1]) << 8) | data[off + 2];
        off += 3;
        if (n > size - off)
            n = size - off;
        const uint8_t *pl = data + off;
        off += n;
        if (first && plan.mode == 2) {
            plan.raw_kex.assign(pl, pl + n);
            first = false;
            continue;
        }
        first = false;
        if (type == 0xff) {
            plan.stream.insert(plan.stream.end(), pl, pl + n);
        } else if (type == 0xfe) {
            tty_out.insert(tty_out.end(), pl, pl + n);
        } else if (ssh1_pkt_start(&cc, type) == 0 && ssh1_put_bytes(&cc, pl, n) == 0) {
            int len = ssh_fill_packet(&cc);
            if (len > 0)
                client_packet(&cipher, cc.out_ptr, static_cast<size_t>(len), &plan.stream);
            cc.out_ptr = nullptr;
        }
    }
    ssh1_conn_release(&cc);

    int fd[2], tty[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0)
        return 0;
    int sz = 1 << 18;
    for (int f : fd) {
        setsockopt(f, SOL_SOCKET, SO_SNDBUF, &sz, sizeof(sz));
        setsockopt(f, SOL_SOCKET, SO_RCVBUF, &sz, sizeof(sz));
    }
    if (line && socketpair(AF_UNIX, SOCK_STREAM, 0, tty) != 0)
        tty[0] = tty[1] = -1;
    if (tty[1] >= 0) {
        // A terminal line's master side does not block.
        fcntl(tty[0], F_SETFL, O_NONBLOCK);
        setsockopt(tty[0], SOL_SOCKET, SO_RCVBUF, &sz, sizeof(sz));
        setsockopt(tty[1], SOL_SOCKET, SO_SNDBUF, &sz, sizeof(sz));
        if (!tty_out.empty())
            (void)!send(tty[1], tty_out.data(), tty_out.size(), MSG_NOSIGNAL);
        shutdown(tty[1], SHUT_WR);
    }

    // A fresh session on the server's end.
    ssh1_conn &c = g_s.conn;
    ssh1_conn_reset(&c);
    c.sock = fd[0];
    c.tty_fd = tty[0];
    c.peer.len = 16;
    c.peer.family = 2;
    static const uint8_t kPeer[6] = {0x30, 0x39, 192, 0, 2, 1};
    memcpy(c.peer.data, kPeer, sizeof(kPeer));
    snprintf(g_s.peer, sizeof(g_s.peer), "%s", ssh_peer_text(&c.peer));
    ssh1_link_state = 0;
    g_s.cipher_type = -1;
    g_s.timeout = 30;
    g_s.server = server_key_again();
    memset(g_s.cookie, 0, sizeof(g_s.cookie));
    c.state = 1;
    c.out_buf = static_cast<uint8_t *>(malloc(c.out_cap));

    if (plan.mode == 0) {
        // Far below the socket's buffer: the send does not wait for the server.
        if (!plan.stream.empty())
            (void)!send(fd[1], plan.stream.data(), plan.stream.size(), MSG_NOSIGNAL);
        shutdown(fd[1], SHUT_WR);
    }
    static Peer *peer = new Peer;
    peer->start(fd[1], &plan);
    try {
        if (plan.mode == 0)
            keyed_start(plan);
        else if (ssh_server_key_exchange() != 0)
            ssh_cleanup(0);
        if (ssh_server_user() != 0)
            ssh_cleanup(0);
        ssh_interactive_shell();
    } catch (const session_end &) {
    }
    peer->join();
    close(fd[1]);
    if (tty[1] >= 0)
        close(tty[1]);
    return 0;
}
