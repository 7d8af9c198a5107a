// Protocol-1 ciphers: DES, and triple DES as three separate CBC chains,
// in place over the packet bytes.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// One direction of the cipher: its texts and, per cipher type, the engine
// objects it runs through in order (each runs in its own direction).
struct Direction {
    const char *before, *after, *failed;
    int des[1];
    int des3[3];
};
constexpr Direction kEncrypt = {"Before encryption : ", "After encryption : ", "Failed to Encrypt", {E1}, {E1, D2, E3}};
constexpr Direction kDecrypt = {"Before decryption : ", "After decryption : ", "Failed to Decrypt", {D1}, {D3, E2, D1}};

int crypt_in_place(const Direction &d, uint8_t *data, uint32_t len, ssh1_conn *c)
{
    ssh1_cipher_ctx *x = c->cipher;
    if (!x || (x->type != SSH1_CIPHER_DES && x->type != SSH1_CIPHER_3DES)) {
        char t[64];
        snprintf(t, sizeof(t), "Invalid cipher type = %d", x ? x->type : -1);
        SSH_LOG(sshd, err_general, t);
        return -1;
    }
    if (SSH_DEBUG_ON(SSH_DEBUG_TRAFFIC)) {
        cipher_dbg(SSH_DEBUG_TRAFFIC, "%s", d.before);
        dump_hex(data, len, SSH_DEBUG_TRAFFIC);
    }
    const int *slots = x->type == SSH1_CIPHER_DES ? d.des : d.des3;
    uint32_t n = x->type == SSH1_CIPHER_DES ? 1 : 3;
    // The objects run in turn over the data in one engine pass, block by
    // block, rather than one whole pass each (each keeps its own chain).
    void *objs[3];
    for (uint32_t i = 0; i < n; i++)
        objs[i] = x->obj[slots[i]];
    if (crypto_engine_symkey_update_chain(objs, n, data, len) != 0) {
        SSH_LOG(sshd, err_errno, d.failed, strerror(errno));
        return -1;
    }
    if (SSH_DEBUG_ON(SSH_DEBUG_TRAFFIC)) {
        cipher_dbg(SSH_DEBUG_TRAFFIC, "%s", d.after);
        dump_hex(data, len, SSH_DEBUG_TRAFFIC);
    }
    return 0;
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

extern "C" int ssh_encrypt(uint8_t *data, uint32_t len, ssh1_conn *c) { return crypt_in_place(kEncrypt, data, len, c); }

extern "C" int ssh_decrypt(uint8_t *data, uint32_t len, ssh1_conn *c) { return crypt_in_place(kDecrypt, data, len, c); }

extern "C" void ssh_cipher_free(ssh1_conn *c)
{
    if (!c->cipher)
        return;
    destroy(c->cipher);
    c->cipher = nullptr;
}
