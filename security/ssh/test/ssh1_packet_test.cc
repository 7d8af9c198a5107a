// The protocol-1 packet layer over a socket pair: version lines, framing
// and padding, length bounds, CRC-32, the compensation-attack detector,
// packets split over reads or sharing one, and both ciphers.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "crypto_engine_ssh1.h"
#include "ssh1_packet.h"
#include "ssh_msg.h"
#include "tessa_test.h"

namespace {

struct Pair {
    int fd[2] = {-1, -1};
    ssh1_conn rx{}, tx{};
    Pair(uint32_t cap = 4096)
    {
        socketpair(AF_UNIX, SOCK_STREAM, 0, fd);
        ssh1_conn_reset(&rx);
        ssh1_conn_reset(&tx);
        rx.sock = fd[0];
        tx.sock = fd[1];
        tx.out_cap = cap;
        tx.out_buf = static_cast<uint8_t *>(calloc(1, cap));
        ssh1_link_state = 0;
    }
    ~Pair()
    {
        ssh_cipher_free(&rx);
        ssh_cipher_free(&tx);
        ssh1_conn_release(&rx);
        ssh1_conn_release(&tx);
        if (fd[0] >= 0)
            close(fd[0]);
        if (fd[1] >= 0)
            close(fd[1]);
    }
    // Frames type + data in tx's buffer; the wire bytes.
    std::string frame(uint8_t type, const std::string &data)
    {
        ssh1_pkt_start(&tx, type);
        EXPECT_EQ(ssh1_put_bytes(&tx, data.data(), data.size()), 0);
        int n = ssh_fill_packet(&tx);
        EXPECT_GT(n, 0);
        std::string w(reinterpret_cast<char *>(tx.out_ptr), n > 0 ? static_cast<size_t>(n) : 0);
        tx.out_ptr = nullptr;
        return w;
    }
    void put(const std::string &w) { ASSERT_EQ(write(fd[1], w.data(), w.size()), static_cast<ssize_t>(w.size())); }
    // Receives one packet: type byte and data, or "ERR".
    std::string get()
    {
        uint8_t *p = nullptr;
        uint32_t n = 0;
        if (ssh_receive(&p, &n, SSH1_MODE_PACKET, &rx) != 0)
            return "ERR";
        return std::string(reinterpret_cast<char *>(p), n);
    }
};

std::string be32(uint32_t v)
{
    std::string s(4, 0);
    s[0] = static_cast<char>(v >> 24);
    s[1] = static_cast<char>(v >> 16);
    s[2] = static_cast<char>(v >> 8);
    s[3] = static_cast<char>(v);
    return s;
}

// A whole wire packet around raw padded bytes (padding, type, data) with
// a correct CRC.
std::string wire(uint32_t len, std::string body)
{
    std::string crc = be32(ssh_crc32(reinterpret_cast<const uint8_t *>(body.data()), body.size()));
    return be32(len) + body + crc;
}

TEST(Ssh1Packet, VersionLinesOfTheServer)
{
    struct Case {
        const char *server;
        int rc;
        const char *answer;  // what the client writes after its own line
    };
    const Case cases[] = {
        {"SSH-1.99-OpenSSH\n", 0, ""},
        {"SSH-1.5-Other\r\n", 0, ""},
        {"SSH-2.0-Other\n", -1, "Protocol major version mismatch.\n"},
        {"SSH-1.3-Old\n", -1, "Protocol version too old.\n"},
        {"SSH-1.5\n", -1, "Protocol mismatch\n"},
    };
    for (const Case &k : cases) {
        Pair p;
        p.put(k.server);
        int rc = ssh_version_exchange(&p.rx);
        EXPECT_EQ(rc, k.rc) << k.server;
        EXPECT_EQ(p.rx.state, k.rc == 0 ? 2u : 0u) << k.server;
        if (k.rc != 0)
            p.fd[0] = -1;  // the layer closed it
        shutdown(p.fd[1], SHUT_WR);
        char b[256];
        ssize_t n = read(p.fd[1], b, sizeof(b));
        EXPECT_EQ(std::string(b, n > 0 ? static_cast<size_t>(n) : 0), std::string("SSH-1.5-Zorvane-2.0\n") + k.answer)
            << k.server;
    }
}

TEST(Ssh1Packet, LongVersionLineIsCutAt127Bytes)
{
    Pair p;
    p.put(std::string(200, 'a') + "\n");
    uint8_t *line = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(ssh_receive(&line, &n, SSH1_MODE_RAW, &p.rx), 0);
    EXPECT_EQ(n, 127u);
    EXPECT_EQ(strlen(reinterpret_cast<char *>(line)), 127u);
    free(line);
}

TEST(Ssh1Packet, PaddingOfOneAndEightBytes)
{
    struct Case {
        std::string data;  // after the type byte
        uint32_t len;
        size_t pad;
    };
    const Case cases[] = {{"ab", 7, 1}, {"abc", 8, 8}, {"", 5, 3}, {std::string(100, 'x'), 105, 7}};
    for (const Case &k : cases) {
        Pair p;
        std::string w = p.frame(17, k.data);
        ASSERT_EQ(w.size(), 4 + k.pad + 1 + k.data.size() + 4);
        EXPECT_EQ(w.substr(0, 4), be32(k.len));
        EXPECT_EQ(w.substr(4, k.pad), std::string(k.pad, '\0'));
        EXPECT_EQ((w.size() - 4) % 8, 0u);
        p.put(w);
        EXPECT_EQ(p.get(), std::string("\x11", 1) + k.data);
    }
}

TEST(Ssh1Packet, FramingRefusesWhatDoesNotFit)
{
    Pair p(64);
    ssh1_pkt_start(&p.tx, 17);
    EXPECT_EQ(ssh1_put_bytes(&p.tx, std::string(60, 'x').data(), 60), -1);  // the builder stops at capacity
    p.tx.out_ptr = p.tx.out_buf + 12;
    EXPECT_EQ(ssh_fill_packet(&p.tx), -1);  // nothing after the type offset
    p.tx.out_ptr = p.tx.out_buf + 12 + 45;  // 45 + 3 + 8 > 56
    p.tx.out_cap = 55;
    EXPECT_EQ(ssh_fill_packet(&p.tx), -1);
    EXPECT_EQ(ssh_send_packet(nullptr, 0, 2, &p.tx), -1);
    EXPECT_EQ(ssh_send_packet(nullptr, 0, SSH1_MODE_RAW, &p.tx), 0);
}

// A signal while a packet is half written: its hook's own bytes follow the
// whole packet instead of landing inside it.
int g_hook_sock = -1;
void marker_hook() { (void)!write(g_hook_sock, "#", 1); }
void no_op(int) {}

TEST(Ssh1Packet, SignalHookRunsAfterThePacketIsOut)
{
    Pair p;
    int small = 4096;
    setsockopt(p.fd[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    struct sigaction sa = {}, old = {};
    sa.sa_handler = no_op;  // no SA_RESTART: a blocked write ends with EINTR
    sigaction(SIGUSR1, &sa, &old);
    g_hook_sock = p.fd[1];
    ssh1_intr_hook = marker_hook;
    const std::string data(1 << 20, 'd');
    const pthread_t writer = pthread_self();
    std::string got;
    std::thread reader([&] {
        // The writer fills the socket and blocks; a signal interrupts it
        // both in a write that moved bytes and in one that moved none.
        for (int i = 0; i < 10; i++) {
            usleep(20000);
            pthread_kill(writer, SIGUSR1);
        }
        char buf[65536];
        ssize_t n;
        while ((n = read(p.fd[0], buf, sizeof buf)) > 0)
            got.append(buf, static_cast<size_t>(n));
    });
    EXPECT_EQ(ssh_send_packet(reinterpret_cast<const uint8_t *>(data.data()), static_cast<int>(data.size()),
                              SSH1_MODE_RAW, &p.tx),
              0);
    shutdown(p.fd[1], SHUT_WR);
    reader.join();
    ssh1_intr_hook = nullptr;
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(got.size(), data.size() + 1);
    EXPECT_EQ(got.find('#'), data.size());
}

// A signal while the peer reads nothing: the packet cannot go out, so the
// link is given up within a second and the hook runs, rather than the
// signalled process waiting on the peer for good.
TEST(Ssh1Packet, SignalWhileThePeerReadsNothingGivesUpTheLink)
{
    Pair p;
    int small = 4096;
    setsockopt(p.fd[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    struct sigaction sa = {}, old = {};
    sa.sa_handler = no_op;
    sigaction(SIGUSR1, &sa, &old);
    static int hooked;
    hooked = 0;
    ssh1_intr_hook = [] { hooked++; };
    const std::string data(1 << 20, 'd');
    const pthread_t writer = pthread_self();
    std::thread signaller([&] {
        usleep(50000);
        pthread_kill(writer, SIGUSR1);
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ssh_send_packet(reinterpret_cast<const uint8_t *>(data.data()), static_cast<int>(data.size()),
                              SSH1_MODE_RAW, &p.tx),
              -1);
    const auto waited = std::chrono::steady_clock::now() - t0;
    signaller.join();
    ssh1_intr_hook = nullptr;
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(ssh1_link_state, SSH1_LINK_GONE);
    EXPECT_EQ(hooked, 1);
    EXPECT_LT(waited, std::chrono::seconds(10));
    ssh1_link_state = 0;
}

// Lengths at and beyond both bounds: refused with the message that says
// which, and a refusal never leaves the writer waiting on the reader.
TEST(Ssh1Packet, ReceivedLengthBounds)
{
    tessa_test::TempRoot root;
    struct Case {
        const char *what;
        uint32_t len;
        bool body;  // send a correct body of the padded size
        bool ok;
        const char *message;  // logged on refusal
    };
    const Case cases[] = {
        {"length 4", 4, true, false, "datalen:=4, min-data-len:=5, Invalid data length (less than minimum)"},
        {"length 5", 5, true, true, nullptr},
        {"padded size at the bound", 1262143, true, true, nullptr},
        {"padded size 8 over the bound", 1262144, false, false, "Invalid length for ssh packet"},
        {"length near 2^32 (would wrap)", 0xfffffff8u, false, false, "Invalid length for ssh packet"},
        {"largest length", 0xffffffffu, false, false, "Invalid length for ssh packet"},
    };
    const std::string syslog = root.host("/var/log/syslog");
    for (const Case &k : cases) {
        unlink(syslog.c_str());
        // Each case's line is written: the message's once-a-minute limit
        // starts afresh.
        if (kelvo_msg_limit *l = SSH_MSG(sshd, err_general)->limit)
            l->state[0] = l->state[1] = 0;
        Pair p;
        std::string w = be32(k.len);
        if (k.body) {
            size_t padded = (k.len & ~7u) + 8;
            std::string body(padded - 4, '\0');
            RAND_bytes(reinterpret_cast<unsigned char *>(&body[0]), static_cast<int>(body.size()));
            body[8 - k.len % 8] = 17;
            w = wire(k.len, body);
        }
        std::thread t([&] {
            size_t off = 0;
            while (off < w.size()) {
                ssize_t n = send(p.fd[1], w.data() + off, w.size() - off, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                off += static_cast<size_t>(n);
            }
        });
        std::string got = p.get();
        // Whatever the reader made of it, it reads no more: a writer still
        // sending fails instead of waiting.
        shutdown(p.fd[0], SHUT_RDWR);
        t.join();
        if (k.ok) {
            EXPECT_EQ(got.size(), k.len - 4) << k.what;
        } else {
            EXPECT_EQ(got, "ERR") << k.what;
            EXPECT_NE(tessa_test::read_file(syslog).find(k.message), std::string::npos) << k.what;
        }
    }
}

TEST(Ssh1Packet, Crc32Vector)
{
    const uint8_t v[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(ssh_crc32(v, sizeof(v)), 0x2dfd2d88u);
    EXPECT_EQ(ssh_crc32(v, 0), 0u);
    // Every length and alignment gives the per-byte definition's value.
    uint8_t buf[80];
    for (size_t i = 0; i < sizeof(buf); i++)
        buf[i] = static_cast<uint8_t>(i * 167 + 13);
    for (size_t off = 0; off < 8; off++)
        for (size_t len = 0; off + len <= sizeof(buf); len++) {
            uint32_t want = 0;
            for (size_t i = 0; i < len; i++) {
                want ^= buf[off + i];
                for (int k = 0; k < 8; k++)
                    want = (want & 1) ? 0xedb88320u ^ (want >> 1) : want >> 1;
            }
            ASSERT_EQ(ssh_crc32(buf + off, len), want) << off << " " << len;
        }
}

// f(x): the detector's per-block step on a 32-bit value.
uint32_t step(uint32_t v)
{
    for (int i = 0; i < 2; i++) {
        uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
        v = ssh_crc32(b, 4);
    }
    return v;
}

// A packet of `blocks` blocks where one block value sits at positions
// whose contributions to the detector's CRC cancel (found by elimination
// over GF(2)); the rest are random.
std::string attack_packet(size_t blocks)
{
    std::vector<uint32_t> contrib(blocks);
    for (size_t i = 0; i < blocks; i++) {
        uint32_t v = 1;
        for (size_t k = i; k < blocks; k++)
            v = step(v);
        contrib[i] = v;
    }
    // Elimination keeping, per pivot, the set of positions combined.
    std::vector<std::pair<uint32_t, std::vector<bool>>> basis;
    std::vector<bool> set;
    for (size_t i = 0; i < blocks && set.empty(); i++) {
        uint32_t v = contrib[i];
        std::vector<bool> s(blocks, false);
        s[i] = true;
        for (auto &b : basis)
            if ((v ^ b.first) < v) {
                v ^= b.first;
                for (size_t j = 0; j < blocks; j++)
                    s[j] = s[j] != b.second[j];
            }
        if (v == 0)
            set = s;
        else
            basis.push_back({v, s});
    }
    std::string pkt(blocks * 8, '\0');
    RAND_bytes(reinterpret_cast<unsigned char *>(&pkt[0]), static_cast<int>(pkt.size()));
    for (size_t i = 0; i < blocks; i++)
        if (!set.empty() && set[i])
            memcpy(&pkt[i * 8], "ATTACK!!", 8);
    return pkt;
}

TEST(Ssh1Packet, CompensationAttackDetector)
{
    // Equal blocks alone are no attack.
    std::string plain(64 * 8, '\0');
    RAND_bytes(reinterpret_cast<unsigned char *>(&plain[0]), static_cast<int>(plain.size()));
    memcpy(&plain[8], "SAMESAME", 8);
    memcpy(&plain[80], "SAMESAME", 8);
    EXPECT_EQ(ssh_crc_attack_detect(reinterpret_cast<const uint8_t *>(plain.data()), plain.size()), 0);
    EXPECT_EQ(ssh_crc_attack_detect(reinterpret_cast<const uint8_t *>(plain.data()), 48), 0);

    for (size_t blocks : {64u, 40u}) {
        std::string a = attack_packet(blocks);
        EXPECT_EQ(ssh_crc_attack_detect(reinterpret_cast<const uint8_t *>(a.data()), a.size()), 1) << blocks;
        // Through the receive path: the packet is refused before anything else.
        Pair p;
        uint32_t len = static_cast<uint32_t>(a.size()) - 8;
        p.put(be32(len) + a);
        EXPECT_EQ(p.get(), "ERR");
    }
    // A packet as large as the bound has more blocks than 16 bits can number.
    std::string big(SSH1_MAX_PADDED, '\0');
    RAND_bytes(reinterpret_cast<unsigned char *>(&big[0]), static_cast<int>(big.size()));
    memcpy(&big[8], "SAMESAME", 8);
    memcpy(&big[big.size() - 8], "SAMESAME", 8);
    EXPECT_EQ(ssh_crc_attack_detect(reinterpret_cast<const uint8_t *>(big.data()), big.size()), 0);
}

// The detector as its steps read: every repeat of a block value runs the
// block check over the whole packet.
int detect_by_steps(const std::string &pkt)
{
    size_t blocks = pkt.size() / 8;
    for (size_t j = 1; j < blocks; j++)
        for (size_t i = 0; i < j; i++)
            if (pkt.compare(j * 8, 8, pkt, i * 8, 8) == 0) {
                uint32_t crc = 0;
                for (size_t k = 0; k < blocks; k++)
                    crc = step(crc ^ (pkt.compare(k * 8, 8, pkt, j * 8, 8) == 0 ? 1u : 0u));
                if (crc == 0)
                    return 1;
                break;
            }
    return 0;
}

TEST(Ssh1Packet, CompensationAttackDetectorAgreesWithItsSteps)
{
    // Few block values, so most blocks repeat one; and the attacks above.
    for (size_t blocks : {8u, 9u, 33u, 64u, 200u})
        for (int values : {1, 2, 5, 40}) {
            std::string pkt(blocks * 8, '\0');
            for (size_t j = 0; j < blocks; j++)
                pkt[j * 8] = static_cast<char>(rand() % values);
            EXPECT_EQ(ssh_crc_attack_detect(reinterpret_cast<const uint8_t *>(pkt.data()), pkt.size()),
                      detect_by_steps(pkt))
                << blocks << " " << values;
        }
    for (size_t blocks : {40u, 64u, 100u}) {
        std::string a = attack_packet(blocks);
        ASSERT_EQ(detect_by_steps(a), 1);
        EXPECT_EQ(ssh_crc_attack_detect(reinterpret_cast<const uint8_t *>(a.data()), a.size()), 1) << blocks;
    }
}

// One packet as large as the bound, of one block repeated or of pairs of
// equal blocks, is checked in one pass: checking each repeat over the
// whole packet took hours of the session's time before it was read.
TEST(Ssh1Packet, CompensationAttackDetectorLinearOnRepeatedBlocks)
{
    const size_t blocks = SSH1_MAX_PADDED / 8;
    std::vector<uint32_t> at_end(blocks);
    uint32_t v = 1;
    for (size_t j = blocks; j-- > 0;)
        at_end[j] = v = step(v);
    std::string same(blocks * 8, 'x');
    uint32_t sum = 0;
    for (uint32_t c : at_end)
        sum ^= c;
    EXPECT_EQ(ssh_crc_attack_detect(reinterpret_cast<const uint8_t *>(same.data()), same.size()), sum == 0 ? 1 : 0);
    std::string pairs(blocks * 8, '\0');
    bool any_zero = false;
    for (size_t j = 0; j + 1 < blocks; j += 2) {
        uint32_t n = static_cast<uint32_t>(j / 2);
        memcpy(&pairs[j * 8], &n, 4);
        memcpy(&pairs[(j + 1) * 8], &n, 4);
        any_zero = any_zero || (at_end[j] ^ at_end[j + 1]) == 0;
    }
    EXPECT_EQ(ssh_crc_attack_detect(reinterpret_cast<const uint8_t *>(pairs.data()), pairs.size()), any_zero ? 1 : 0);
}

TEST(Ssh1Packet, PacketsSplitOverReadsAndTwoInOneRead)
{
    Pair p;
    std::string a = p.frame(17, std::string(3000, 'a'));  // over several 1024-byte reads
    std::string b = p.frame(18, "bb");
    std::string c = p.frame(19, "");
    std::thread t([&] {
        std::string all = a + b + c;
        // a, then b and c together, a few bytes at a time across the joint.
        for (size_t off = 0; off < all.size();) {
            size_t n = off < a.size() - 10 ? 700 : 3;
            n = std::min(n, all.size() - off);
            if (write(p.fd[1], all.data() + off, n) != static_cast<ssize_t>(n))
                return;
            off += n;
        }
    });
    EXPECT_EQ(p.get(), "\x11" + std::string(3000, 'a'));
    EXPECT_EQ(p.get(), "\x12" "bb");
    EXPECT_EQ(p.get(), "\x13");
    t.join();
    // Two packets written at once: both arrive, the second from the staged bytes.
    p.put(p.frame(17, "one") + p.frame(17, "two"));
    EXPECT_EQ(p.get(), "\x11one");
    EXPECT_GT(p.rx.stage_count, 0);
    EXPECT_EQ(p.get(), "\x11two");
    EXPECT_EQ(p.rx.stage_count, 0);
    // A closed peer ends the link.
    shutdown(p.fd[1], SHUT_WR);
    EXPECT_EQ(p.get(), "ERR");
    EXPECT_EQ(ssh1_link_state, SSH1_LINK_GONE);
}

TEST(Ssh1Packet, CiphersRoundTripAndCorruptionIsRefused)
{
    uint8_t key[32];
    RAND_bytes(key, sizeof(key));
    for (int type : {SSH1_CIPHER_DES, SSH1_CIPHER_3DES}) {
        Pair p;
        ASSERT_EQ(ssh_set_cipher(type, key, 32, &p.tx), 0);
        ASSERT_EQ(ssh_set_cipher(type, key, 32, &p.rx), 0);
        for (int i = 0; i < 3; i++) {  // the chaining carries over between packets
            std::string msg = "data " + std::to_string(i) + std::string(static_cast<size_t>(i) * 37, 'z');
            std::string w = p.frame(17, msg);
            EXPECT_EQ(w.find("data"), std::string::npos);
            p.put(w);
            EXPECT_EQ(p.get(), "\x11" + msg) << type;
        }
        std::string w = p.frame(17, "flip");
        w[w.size() - 6] ^= 1;
        p.put(w);
        EXPECT_EQ(p.get(), "ERR") << type;
    }
    Pair p;
    EXPECT_EQ(ssh_set_cipher(4, key, 32, &p.tx), -1);
    EXPECT_EQ(p.tx.cipher, nullptr);
}

// One DES-CBC pass of its own chain (zero IV) over data, in place.
void des_pass(const uint8_t *key, bool enc, std::vector<uint8_t> *data)
{
    static const uint8_t iv[8] = {0};
    void *o = nullptr;
    ASSERT_EQ(enc ? crypto_engine_symkey_encrypt_init(key, 8, iv, 8, CE_SYMKEY_MODE_DES_CBC, &o)
                  : crypto_engine_symkey_decrypt_init(key, 8, iv, 8, CE_SYMKEY_MODE_DES_CBC, &o),
              0);
    ce_buf_t out = {nullptr, 0};
    uint32_t n = static_cast<uint32_t>(data->size());
    ASSERT_EQ(enc ? crypto_engine_symkey_encrypt_update(o, data->data(), n, &out)
                  : crypto_engine_symkey_decrypt_update(o, data->data(), n, &out),
              0);
    ASSERT_EQ(out.len, n);
    memcpy(data->data(), out.data, n);
    free(out.data);
    crypto_engine_destroy_algrm_obj(o);
}

TEST(Ssh1Packet, TripleDesRunsThreeChainsInItsOrder)
{
    uint8_t key[32];
    RAND_bytes(key, sizeof(key));
    std::vector<uint8_t> plain(64);
    RAND_bytes(plain.data(), static_cast<int>(plain.size()));
    // Encrypt: encrypt with key 1, decrypt with key 2, encrypt with key 3.
    std::vector<uint8_t> want = plain;
    des_pass(key, true, &want);
    des_pass(key + 8, false, &want);
    des_pass(key + 16, true, &want);
    ssh1_conn c{};
    ssh1_conn_reset(&c);
    ASSERT_EQ(ssh_set_cipher(SSH1_CIPHER_3DES, key, 32, &c), 0);
    std::vector<uint8_t> got = plain;
    ASSERT_EQ(ssh_encrypt(got.data(), static_cast<uint32_t>(got.size()), &c), 0);
    EXPECT_EQ(got, want);
    // Decrypt: decrypt with key 3, encrypt with key 2, decrypt with key 1.
    std::vector<uint8_t> back = plain;
    des_pass(key + 16, false, &back);
    des_pass(key + 8, true, &back);
    des_pass(key, false, &back);
    got = plain;
    ASSERT_EQ(ssh_decrypt(got.data(), static_cast<uint32_t>(got.size()), &c), 0);
    EXPECT_EQ(got, back);
    // DES: the first key alone, each way.
    ssh_cipher_free(&c);
    ASSERT_EQ(ssh_set_cipher(SSH1_CIPHER_DES, key, 32, &c), 0);
    want = plain;
    des_pass(key, true, &want);
    got = plain;
    ASSERT_EQ(ssh_encrypt(got.data(), static_cast<uint32_t>(got.size()), &c), 0);
    EXPECT_EQ(got, want);
    back = plain;
    des_pass(key, false, &back);
    got = plain;
    ASSERT_EQ(ssh_decrypt(got.data(), static_cast<uint32_t>(got.size()), &c), 0);
    EXPECT_EQ(got, back);
    ssh_cipher_free(&c);
}

TEST(Ssh1Packet, SessionIdIsMd5OfModuliAndCookie)
{
    const uint8_t host[3] = {1, 2, 3}, server[2] = {4, 5}, cookie[8] = {6, 7, 8, 9, 10, 11, 12, 13};
    uint8_t id[16];
    ASSERT_EQ(ssh_session_id_compute(id, cookie, 3, host, 2, server), 0);
    // MD5 of the bytes 1..13.
    const uint8_t want[16] = {0xb6, 0x1c, 0x83, 0xe2, 0xcb, 0xca, 0xd5, 0xd9, 0x6f, 0xea, 0xd7, 0xd6, 0xb9, 0x49, 0xf2, 0xfa};
    EXPECT_EQ(memcmp(id, want, 16), 0);
}

}  // namespace
