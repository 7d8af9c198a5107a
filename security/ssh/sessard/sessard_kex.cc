// The server side of the protocol-1 key exchange and the user name.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto_engine_ssh1.h"
#include "sessard.h"
#include "ssh_msg.h"

#include <openssl/crypto.h>
#define OPENSSL_cleanse_compat OPENSSL_cleanse

namespace {

constexpr uint32_t kCipherMask = (1u << SSH1_CIPHER_DES) | (1u << SSH1_CIPHER_3DES);
constexpr uint32_t kAuthMask = 1u << 3;  // password
constexpr uint32_t kUserMax = 64;
constexpr uint32_t kSessionKeyLen = 32;

int kex_fail(const char *text)
{
    SSH_LOG(sshd, err_general, text);
    return -1;
}

int send_public_key()
{
    ssh1_conn &c = g_s.conn;
    sessard_debug("Constructing and sending server public key message");
    uint8_t *r = nullptr;
    if (crypto_engine_generate_random(8, &r, 1) != 0) {
        SSH_LOG(sshd, err_errno, "Failed to generate Cookie", strerror(errno));
        ssh_cleanup(0);
    }
    if (!r) {
        SSH_LOG(sshd, err_general, "Generated Cookie is NULL");
        ssh_cleanup(0);
    }
    memcpy(g_s.cookie, r, 8);
    free(r);
    const ce_rsa_pub_t &s = g_s.server->pub;
    const ce_rsa_pub_t &h = g_s.host;
    if (ssh1_pkt_start(&c, SSH1_SMSG_PUBLIC_KEY) != 0 || ssh1_put_bytes(&c, g_s.cookie, 8) != 0 ||
        ssh1_put_u32(&c, s.modulus_len * 8) != 0 || ssh1_put_mpint(&c, s.exponent, s.exponent_len) != 0 ||
        ssh1_put_mpint(&c, s.modulus, s.modulus_len) != 0 || ssh1_put_u32(&c, h.modulus_len * 8) != 0 ||
        ssh1_put_mpint(&c, h.exponent, h.exponent_len) != 0 || ssh1_put_mpint(&c, h.modulus, h.modulus_len) != 0 ||
        ssh1_put_u32(&c, 0) != 0 || ssh1_put_u32(&c, kCipherMask) != 0 || ssh1_put_u32(&c, kAuthMask) != 0 ||
        ssh_send_packet(nullptr, 0, SSH1_MODE_PACKET, &c) != 0)
        return kex_fail("Failed to send RSA keys to client");
    sessard_debug("Sent %d bit public key and %d bit host key.", static_cast<int>(s.modulus_len * 8),
                  static_cast<int>(h.modulus_len * 8));
    return 0;
}

// RSA-decrypts in (in_len bytes) with one key; the result right-aligned in
// a zeroed buffer of out_len bytes. False when it fails or does not fit.
bool rsa_decrypt(bool server_key, const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t out_len)
{
    ce_rsa_req_t req;
    memset(&req, 0, sizeof(req));
    req.op = CE_OP_RSA_DECRYPT;
    req.in = in;
    req.in_len = in_len;
    if (server_key) {
        req.key_sel = CE_KEY_SEL_GENERATED;
        req.priv = g_s.server->priv;
    } else {
        req.key_sel = CE_KEY_SEL_HOST;
        req.label = "";
        req.reserved = 256;
    }
    if (crypto_engine_decrypt(&req) != 0 || !req.out) {
        SSH_LOG(sshd, err_errno,
                server_key ? "RSA decrypt using server private key failed" : "RSA decrypt using host private key failed",
                strerror(errno));
        return false;
    }
    bool ok = req.out_len <= out_len;
    if (ok) {
        memset(out, 0, out_len);
        memcpy(out + out_len - req.out_len, req.out, req.out_len);
    } else {
        SSH_LOG(sshd, err_general, "Invalid length for session key");
    }
    OPENSSL_cleanse_compat(req.out, req.out_len);
    free(req.out);
    return ok;
}

}  // namespace



int ssh_server_key_exchange()
{
    ssh1_conn &c = g_s.conn;
    if (send_public_key() != 0)
        return -1;
    uint8_t *pk = nullptr;
    uint32_t len = 0;
    if (ssh_receive(&pk, &len, SSH1_MODE_PACKET, &c) != 0)
        return kex_fail("Error in receiving encrypted session key");
    if (pk[0] != SSH1_CMSG_SESSION_KEY || len < 12)
        return kex_fail("Invalid SSH_CMSG_SESSION_KEY msg from client");
    c.state = 4;
    sessard_record(3, 4, 1, 0, false);
    uint8_t cipher = pk[1];
    if (cipher >= 32 || !(kCipherMask & (1u << cipher)))
        return kex_fail("Invalid cipher");
    if (cipher == SSH1_CIPHER_3DES)
        sessard_debug("Encryption type: 3DES");
    else if (cipher == SSH1_CIPHER_DES)
        sessard_debug("Encryption type: DES");
    else
        return kex_fail("Cipher not supported");
    g_s.cipher_type = cipher;
    if (memcmp(pk + 2, g_s.cookie, 8) != 0)
        return kex_fail("Check bytes mismatch");

    const uint32_t hlen = g_s.host.modulus_len, slen = g_s.server->pub.modulus_len;
    const uint32_t m = hlen > slen ? hlen : slen;
    uint32_t bits = (static_cast<uint32_t>(pk[10]) << 8) | pk[11];
    uint32_t k = (bits + 7) / 8;
    if (k > m || k > len - 12) {
        sessard_debug("Invalid length for ssh packet %d %d", static_cast<int>(k), static_cast<int>(m));
        return kex_fail("Invalid length for ssh packet");
    }
    // The flags follow the integer only when the client sent them.
    if (len - 12 - k >= 4) {
        const uint8_t *f = pk + 12 + k;
        c.proto_flags = (static_cast<uint32_t>(f[0]) << 24) | (static_cast<uint32_t>(f[1]) << 16) |
                        (static_cast<uint32_t>(f[2]) << 8) | f[3];
    }
    uint8_t *in = static_cast<uint8_t *>(calloc(1, m));
    if (!in) {
        SSH_LOG(sshd, err_malloc, "KEY EXCH KEY-INPUT", strerror(errno));
        return -1;
    }
    memcpy(in + m - k, pk + 12, k);
    // The larger key wrapped last, so it unwraps first.
    bool server_first = slen > hlen;
    uint32_t mid_len = server_first ? hlen : slen;
    uint8_t *mid = static_cast<uint8_t *>(calloc(1, mid_len));
    if (!mid) {
        SSH_LOG(sshd, err_malloc, server_first ? "KEY EXCH KEY-OUTPUT" : "KEY EXCH", strerror(errno));
        free(in);
        return -1;
    }
    uint8_t key[kSessionKeyLen];
    bool ok = rsa_decrypt(server_first, in, m, mid, mid_len) && rsa_decrypt(!server_first, mid, mid_len, key, sizeof(key));
    OPENSSL_cleanse_compat(in, m);
    OPENSSL_cleanse_compat(mid, mid_len);
    free(in);
    free(mid);
    if (!ok)
        return -1;
    uint8_t sid[16];
    if (ssh_session_id_compute(sid, g_s.cookie, hlen, g_s.host.modulus, slen, g_s.server->pub.modulus) != 0) {
        OPENSSL_cleanse_compat(key, sizeof(key));
        return kex_fail("Failed to compute session-id");
    }
    for (int i = 0; i < 16; i++)
        key[i] ^= sid[i];
    sessard_debug("Setting session key");
    int rc = ssh_set_cipher(g_s.cipher_type, key, sizeof(key), &c);
    OPENSSL_cleanse_compat(key, sizeof(key));
    if (rc != 0)
        return kex_fail("Failed to set cipher");
    if (ssh1_pkt_start(&c, SSH1_SMSG_SUCCESS) != 0 || ssh_send_packet(nullptr, 0, SSH1_MODE_PACKET, &c) != 0)
        return kex_fail("Failed to send encrypted SUCCESS msg");
    sessard_debug("Received session key; encryption turned on.");
    c.state = 5;
    memset(g_s.cookie, 0, sizeof(g_s.cookie));
    crypto_engine_free_keypair(g_s.server);
    g_s.server = nullptr;
    sessard_record(3, 5, 1, 0, true);
    return 0;
}

int ssh_server_user()
{
    ssh1_conn &c = g_s.conn;
    for (;;) {
        uint8_t *pk = nullptr;
        uint32_t len = 0;
        if (ssh_receive(&pk, &len, SSH1_MODE_PACKET, &c) != 0 || len == 0)
            return -1;
        switch (pk[0]) {
        case SSH1_MSG_IGNORE:
        case SSH1_MSG_DEBUG:
            continue;
        case SSH1_MSG_DISCONNECT: {
            ssh1_reader r = ssh1_reader_of(pk + 1, len - 1);
            const uint8_t *s;
            uint32_t n;
            if (len >= 6 && ssh1_get_string(&r, &s, &n) == 0)
                sessard_debug("session terminated by client - \"%.*s\"", static_cast<int>(n), s);
            return -1;
        }
        case SSH1_CMSG_USER: {
            ssh1_reader r = ssh1_reader_of(pk + 1, len - 1);
            uint32_t n = 0;
            const uint8_t *s;
            if (ssh1_get_u32(&r, &n) != 0 || n > cursor_left(&r)) {
                SSH_LOG(sshd, err_general, "Invalid length for userid");
                return -1;
            }
            if (n > kUserMax) {
                SSH_LOG(sshd, err_general, "Invalid length of userid");
                return -1;
            }
            ssh1_get_bytes(&r, &s, n);
            free(g_s.user);
            g_s.user = static_cast<char *>(calloc(1, n + 1));
            if (!g_s.user) {
                SSH_LOG(sshd, err_malloc, "AUTH", strerror(errno));
                return -1;
            }
            memcpy(g_s.user, s, n);
            sessard_debug("Authentication request for userid %s", g_s.user);
            // The terminal line's login checks the password.
            if (ssh1_pkt_start(&c, SSH1_SMSG_SUCCESS) == 0 && ssh_send_packet(nullptr, 0, SSH1_MODE_PACKET, &c) == 0) {
                c.state = 7;
                return 0;
            }
            return -1;
        }
        default:
            sessard_debug("invalid message type - 0x%02x", pk[0]);
            return -1;
        }
    }
}
