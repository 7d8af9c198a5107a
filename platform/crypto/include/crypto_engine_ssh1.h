/*
 * Crypto engine (stand-in on OpenSSL 3): the calls of the SSH protocol-1
 * programs. DES objects in CBC mode that keep their chaining state from
 * call to call, random bytes, the stored RSA host key, RSA key pairs made
 * on request, PKCS#1 v1.5 RSA operations, and MD5.
 *
 * The host key is the key pair of label CE_HOST_KEY_LABEL and type
 * CE_KEY_RSA ("/var/crypto/keys/<label>.257", PEM, mode 0600), generated
 * on first use (CE_HOST_KEY_BITS) so every install has its own.
 */
#ifndef CRYPTO_ENGINE_SSH1_H
#define CRYPTO_ENGINE_SSH1_H

#include <stddef.h>
#include <stdint.h>

#include "crypto_engine.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CE_ERR_CRYPTO ((zumet)0xa2864400u)
#define CE_ERR_NOMEM ((zumet)0xa2864600u)

#define CE_HOST_KEY_LABEL "ssh-host-rsa"
#define CE_HOST_KEY_BITS 2048

/* Mode code of the DES objects: CBC. */
#define CE_SYMKEY_MODE_DES_CBC 1

/* Operation codes of the RSA requests. */
#define CE_OP_RSA_DECRYPT 51
#define CE_OP_RSA_ENCRYPT 52
/* Key selectors of a decrypt request. */
#define CE_KEY_SEL_GENERATED 2
#define CE_KEY_SEL_HOST 6

/* A buffer the engine allocates (malloc) and the caller frees. */
typedef struct ce_buf {
    uint8_t *data;
    uint32_t len;
} ce_buf_t;

/* An RSA public key: big-endian modulus and exponent, malloc'd. */
typedef struct ce_rsa_pub {
    uint8_t *modulus;
    uint32_t modulus_len;
    uint8_t *exponent;
    uint32_t exponent_len;
} ce_rsa_pub_t;

/* A generated key pair: the public half and the private-key handle. */
typedef struct ce_keypair {
    ce_rsa_pub_t pub;
    void *priv;
} ce_keypair_t;

typedef struct ce_keypair_req {
    const char *label;
    uint32_t label_len;
    uint32_t flags;
    uint32_t modulus_bits;
    uint32_t reserved;
} ce_keypair_req_t;

/*
 * An RSA operation: CE_OP_RSA_DECRYPT with a key selector (the generated
 * pair's handle in priv, or the host key), or CE_OP_RSA_ENCRYPT with the
 * public key in pub. The engine allocates out.
 */
typedef struct ce_rsa_req {
    uint32_t op;
    const uint8_t *in;
    uint32_t in_len;
    uint32_t key_sel;
    void *priv;
    const char *label;
    uint32_t reserved;
    const ce_rsa_pub_t *pub;
    uint8_t *out;
    uint32_t out_len;
} ce_rsa_req_t;

zumet crypto_engine_symkey_encrypt_init(const uint8_t *key, uint32_t key_len, const uint8_t *iv, uint32_t iv_len,
                                        uint32_t mode, void **obj);
zumet crypto_engine_symkey_decrypt_init(const uint8_t *key, uint32_t key_len, const uint8_t *iv, uint32_t iv_len,
                                        uint32_t mode, void **obj);
zumet crypto_engine_symkey_encrypt_update(void *obj, const uint8_t *in, uint32_t len, ce_buf_t *out);
zumet crypto_engine_symkey_decrypt_update(void *obj, const uint8_t *in, uint32_t len, ce_buf_t *out);
/*
 * Runs len bytes (a multiple of 8) at data in place through objs[0] to
 * objs[n - 1] in turn (n 1 to 3), each in its own direction: the same
 * bytes and chaining as n update calls one after the other, in one pass
 * and without a buffer.
 */
zumet crypto_engine_symkey_update_chain(void *const *objs, uint32_t n, uint8_t *data, uint32_t len);
void crypto_engine_destroy_algrm_obj(void *obj);

/* count random bytes in a new buffer (*out); flag is kept for the caller. */
zumet crypto_engine_generate_random(uint32_t count, uint8_t **out, int flag);

/* The host key's public half (generated when the install has none). */
zumet crypto_engine_get_rsa_public_key(ce_rsa_pub_t *out);
void crypto_engine_free_rsa_public_key(ce_rsa_pub_t *pub);
zumet crypto_engine_generate_keypair(const ce_keypair_req_t *req, ce_keypair_t **out);
void crypto_engine_free_keypair(ce_keypair_t *kp);
zumet crypto_engine_decrypt(ce_rsa_req_t *req);
zumet crypto_engine_encrypt(ce_rsa_req_t *req);

/* SHA-1 of data (20 bytes out): host-key fingerprints. */
zumet crypto_engine_sha1(const void *data, size_t len, uint8_t out[20]);

typedef struct MD5Context {
    void *md;
} MD5_CTX_PLAT;

void MD5Init(MD5_CTX_PLAT *ctx);
void MD5Update(MD5_CTX_PLAT *ctx, const void *data, size_t len);
void MD5Final(uint8_t digest[16], MD5_CTX_PLAT *ctx);

#ifdef __cplusplus
}
#endif

#endif
