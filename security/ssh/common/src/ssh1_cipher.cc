// Protocol-1 ciphers (DES, triple DES as three CBC chains), the session
// identifier, hex dumps, peer text and the packet builder and reader.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>

#include "crypto_engine_ssh1.h"
#include "ssh1_packet.h"
#include "ssh_debug.h"
#include "ssh_msg.h"

namespace {

enum { E1 = 0, D1 = 1, E2 = 2, D2 = 3, E3 = 4, D3 = 5 };

void cipher_dbg(int idx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void cipher_dbg(int idx, const char *fmt, ...)
{
    if (!SSH_DEBUG_ON(idx))
        return;
    va_list ap;
    va_start(ap, fmt);
    vbuginf(&ssh_debug_arr[idx], nullptr, 0, fmt, ap);
    va_end(ap);
}

// One engine pass in place; false on failure.
bool pass(void *obj, bool enc, uint8_t *data, uint32_t len)
{
    ce_buf_t out = {nullptr, 0};
    zumet rc = enc ? crypto_engine_symkey_encrypt_update(obj, data, len, &out)
                   : crypto_engine_symkey_decrypt_update(obj, data, len, &out);
    bool ok = rc == 0 && out.data && out.len == len;
    if (ok)
        memcpy(data, out.data, len);
    free(out.data);
    return ok;
}

bool make_pair(ssh1_cipher_ctx *x, int k, const uint8_t *key)
{
    static const uint8_t iv[8] = {0};
    if (crypto_engine_symkey_decrypt_init(key, 8, iv, 8, CE_SYMKEY_MODE_DES_CBC, &x->obj[2 * k + 1]) != 0) {
        SSH_LOG(sshd, err_errno, "Failed to Init crypto engine Decryption", strerror(errno));
        return false;
    }
    if (crypto_engine_symkey_encrypt_init(key, 8, iv, 8, CE_SYMKEY_MODE_DES_CBC, &x->obj[2 * k]) != 0) {
        SSH_LOG(sshd, err_errno, "Failed to Init crypto engine Encryption", strerror(errno));
        return false;
    }
    return true;
}

void destroy(ssh1_cipher_ctx *x)
{
    for (void *&o : x->obj) {
        if (o)
            crypto_engine_destroy_algrm_obj(o);
        o = nullptr;
    }
    free(x);
}

bool room(ssh1_conn *c, size_t n)
{
    return c->out_buf && c->out_ptr && static_cast<size_t>(c->out_ptr - c->out_buf) + n + 4 <= c->out_cap;
}

}  // namespace

extern "C" int ssh_set_cipher(int type, const uint8_t *key, int key_len, ssh1_conn *c)
{
    if (type != SSH1_CIPHER_DES && type != SSH1_CIPHER_3DES) {
        char t[64];
        snprintf(t, sizeof(t), "Incorrect cipher type %d", type);
        SSH_LOG(sshd, err_general, t);
        return -1;
    }
    int keys = type == SSH1_CIPHER_DES ? 1 : 3;
    if (!key || key_len < 8 * keys)
        return -1;
    auto *x = static_cast<ssh1_cipher_ctx *>(calloc(1, sizeof(ssh1_cipher_ctx)));
    if (!x) {
        SSH_LOG(sshd, err_malloc, type == SSH1_CIPHER_DES ? "CIP SET KEY CIPHER-DES" : "CIP SET KEY CIPHER-3DES",
                strerror(errno));
        return -1;
    }
    x->type = type;
    for (int k = 0; k < keys; k++) {
        if (type == SSH1_CIPHER_3DES)
            cipher_dbg(SSH_DEBUG_KEX, "init keys");
        if (!make_pair(x, k, key + 8 * k)) {
            destroy(x);
            if (ssh1_fatal_hook)
                ssh1_fatal_hook(0);
            return -1;
        }
    }
    if (c->cipher)
        ssh_cipher_free(c);
    c->cipher = x;
    return 0;
}

extern "C" int ssh_encrypt(uint8_t *data, uint32_t len, ssh1_conn *c)
{
    ssh1_cipher_ctx *x = c->cipher;
    if (!x || (x->type != SSH1_CIPHER_DES && x->type != SSH1_CIPHER_3DES)) {
        char t[64];
        snprintf(t, sizeof(t), "Invalid cipher type = %d", x ? x->type : -1);
        SSH_LOG(sshd, err_general, t);
        return -1;
    }
    if (SSH_DEBUG_ON(SSH_DEBUG_TRAFFIC)) {
        cipher_dbg(SSH_DEBUG_TRAFFIC, "Before encryption : ");
        dump_hex(data, len, SSH_DEBUG_TRAFFIC);
    }
    bool ok = x->type == SSH1_CIPHER_DES
                  ? pass(x->obj[E1], true, data, len)
                  : pass(x->obj[E1], true, data, len) && pass(x->obj[D2], false, data, len) &&
                        pass(x->obj[E3], true, data, len);
    if (!ok) {
        SSH_LOG(sshd, err_errno, "Failed to Encrypt", strerror(errno));
        return -1;
    }
    if (SSH_DEBUG_ON(SSH_DEBUG_TRAFFIC)) {
        cipher_dbg(SSH_DEBUG_TRAFFIC, "After encryption : ");
        dump_hex(data, len, SSH_DEBUG_TRAFFIC);
    }
    return 0;
}

extern "C" int ssh_decrypt(uint8_t *data, uint32_t len, ssh1_conn *c)
{
    ssh1_cipher_ctx *x = c->cipher;
    if (!x || (x->type != SSH1_CIPHER_DES && x->type != SSH1_CIPHER_3DES)) {
        char t[64];
        snprintf(t, sizeof(t), "Invalid cipher type = %d", x ? x->type : -1);
        SSH_LOG(sshd, err_general, t);
        return -1;
    }
    if (SSH_DEBUG_ON(SSH_DEBUG_TRAFFIC)) {
        cipher_dbg(SSH_DEBUG_TRAFFIC, "Before decryption : ");
        dump_hex(data, len, SSH_DEBUG_TRAFFIC);
    }
    bool ok = x->type == SSH1_CIPHER_DES
                  ? pass(x->obj[D1], false, data, len)
                  : pass(x->obj[D3], false, data, len) && pass(x->obj[E2], true, data, len) &&
                        pass(x->obj[D1], false, data, len);
    if (!ok) {
        SSH_LOG(sshd, err_errno, "Failed to Decrypt", strerror(errno));
        return -1;
    }
    if (SSH_DEBUG_ON(SSH_DEBUG_TRAFFIC)) {
        cipher_dbg(SSH_DEBUG_TRAFFIC, "After decryption : ");
        dump_hex(data, len, SSH_DEBUG_TRAFFIC);
    }
    return 0;
}

extern "C" void ssh_cipher_free(ssh1_conn *c)
{
    if (!c->cipher)
        return;
    destroy(c->cipher);
    c->cipher = nullptr;
}

extern "C" int ssh_session_id_compute(uint8_t out[16], const uint8_t cookie[8], uint32_t host_len,
                                      const uint8_t *host_mod, uint32_t server_len, const uint8_t *server_mod)
{
    MD5_CTX_PLAT m;
    MD5Init(&m);
    if (!m.md) {
        SSH_LOG(sshd, err_malloc, "COMP SESN ID", strerror(errno));
        return -1;
    }
    MD5Update(&m, host_mod, host_len);
    MD5Update(&m, server_mod, server_len);
    MD5Update(&m, cookie, 8);
    MD5Final(out, &m);
    return 0;
}

extern "C" void dump_hex(const uint8_t *data, size_t len, int flag_index)
{
    if (flag_index < 0 || flag_index >= SSH_DEBUG_COUNT || !SSH_DEBUG_ON(flag_index))
        return;
    for (size_t off = 0; off < len; off += 16) {
        char line[96];
        int n = snprintf(line, sizeof(line), "%04x - ", static_cast<unsigned>(off));
        for (size_t i = 0; i < 16; i++) {
            if (off + i < len)
                n += snprintf(line + n, sizeof(line) - static_cast<size_t>(n), "%02x%c", data[off + i],
                              i == 7 ? '-' : ' ');
            else
                n += snprintf(line + n, sizeof(line) - static_cast<size_t>(n), "   ");
        }
        n += snprintf(line + n, sizeof(line) - static_cast<size_t>(n), "  ");
        for (size_t i = 0; i < 16 && off + i < len; i++) {
            uint8_t ch = data[off + i];
            line[n++] = (ch < 32 || ch > 126) ? '.' : static_cast<char>(ch);
        }
        line[n++] = '\n';
        line[n] = 0;
        buginf(&ssh_debug_arr[flag_index], nullptr, 0, "%s", line);
    }
}

extern "C" const char *ssh_peer_text(const struct vesk_sockaddr *peer)
{
    static char buf[INET6_ADDRSTRLEN];
    buf[0] = 0;
    if (peer->family == 2)
        inet_ntop(AF_INET, peer->data + 2, buf, sizeof(buf));
    else if (peer->family == 10)
        inet_ntop(AF_INET6, peer->data + 6, buf, sizeof(buf));
    return buf;
}

extern "C" void ssh_free_all(int count, ...)
{
    va_list ap;
    va_start(ap, count);
    for (int i = 0; i < count; i++) {
        void **pp = va_arg(ap, void **);
        if (pp) {
            free(*pp);
            *pp = nullptr;
        }
    }
    va_end(ap);
}

extern "C" int ssh1_pkt_start(ssh1_conn *c, uint8_t type)
{
    if (!c->out_buf || c->out_cap < SSH1_OUT_TYPE_OFF + 8)
        return -1;
    c->out_buf[SSH1_OUT_TYPE_OFF] = type;
    c->out_ptr = c->out_buf + SSH1_OUT_TYPE_OFF + 1;
    return 0;
}

extern "C" int ssh1_put_bytes(ssh1_conn *c, const void *p, size_t n)
{
    if (!room(c, n))
        return -1;
    if (n)
        memcpy(c->out_ptr, p, n);
    c->out_ptr += n;
    return 0;
}

extern "C" int ssh1_put_u32(ssh1_conn *c, uint32_t v)
{
    uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                    static_cast<uint8_t>(v)};
    return ssh1_put_bytes(c, b, 4);
}

extern "C" int ssh1_put_string(ssh1_conn *c, const void *p, uint32_t n)
{
    if (!room(c, static_cast<size_t>(n) + 4))
        return -1;
    ssh1_put_u32(c, n);
    return ssh1_put_bytes(c, p, n);
}

extern "C" int ssh1_put_mpint(ssh1_conn *c, const uint8_t *p, uint32_t n)
{
    if (n > 8191 || !room(c, static_cast<size_t>(n) + 2))
        return -1;
    uint8_t b[2] = {static_cast<uint8_t>((n * 8) >> 8), static_cast<uint8_t>(n * 8)};
    ssh1_put_bytes(c, b, 2);
    return ssh1_put_bytes(c, p, n);
}

extern "C" ssh1_reader ssh1_reader_of(const uint8_t *p, uint32_t n)
{
    ssh1_reader r;
    cursor_init(&r, p, n);
    return r;
}

extern "C" int ssh1_get_bytes(ssh1_reader *r, const uint8_t **p, uint32_t n)
{
    ssh1_reader save = *r;
    if (cursor_get_span(r, p, n) != 0) {
        *r = save;
        return -1;
    }
    return 0;
}

extern "C" int ssh1_get_u32(ssh1_reader *r, uint32_t *v)
{
    ssh1_reader save = *r;
    if (cursor_get_u32_be(r, v) != 0) {
        *r = save;
        return -1;
    }
    return 0;
}

extern "C" int ssh1_get_string(ssh1_reader *r, const uint8_t **p, uint32_t *n)
{
    ssh1_reader save = *r;
    if (cursor_get_u32_be(r, n) != 0 || cursor_get_span(r, p, *n) != 0) {
        *r = save;
        return -1;
    }
    return 0;
}

extern "C" int ssh1_get_mpint(ssh1_reader *r, const uint8_t **p, uint32_t *n)
{
    ssh1_reader save = *r;
    uint16_t bits = 0;
    if (cursor_get_u16_be(r, &bits) != 0) {
        *r = save;
        return -1;
    }
    *n = (static_cast<uint32_t>(bits) + 7) / 8;
    if (cursor_get_span(r, p, *n) != 0) {
        *r = save;
        return -1;
    }
    return 0;
}
