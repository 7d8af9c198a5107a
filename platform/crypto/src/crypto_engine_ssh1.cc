// Crypto-engine stand-in: DES objects (des_cbc), random bytes, RSA keys
// and MD5 (OpenSSL 3) for the SSH protocol-1 programs.
#include "crypto_engine_ssh1.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include "des_cbc.h"
#include "plat_root.h"

namespace {

// Checks the arguments and builds one single-DES object. The direction is fixed here and stays
// with the object, so the update calls take none. After CE_ERR_NOMEM *obj is null; after
// CE_ERR_ARG it is untouched.
zumet symkey_init(const uint8_t *key, uint32_t key_len, const uint8_t *iv, uint32_t iv_len, uint32_t mode,
                  void **obj, bool enc)
{
    if (!key || key_len != 8 || !iv || iv_len != 8 || mode != CE_SYMKEY_MODE_DES_CBC || !obj)
        return CE_ERR_ARG;
    *obj = nullptr;
    auto *c = static_cast<des_cbc_chain *>(malloc(sizeof(des_cbc_chain)));
    if (!c)
        return CE_ERR_NOMEM;
    des_cbc_init(c, key, iv, enc);
    *obj = c;
    return 0;
}

// Works on a copy, as des_cbc_pass transforms its buffer in place and the input is const. There is
// no padding: 16 bytes give 16, and 12 are refused. The chaining state moves on with each call, so
// the pieces of a stream must be passed in order.
zumet symkey_update(void *obj, const uint8_t *in, uint32_t len, ce_buf_t *out)
{
    if (!obj || (!in && len) || !out || len % 8 != 0)
        return CE_ERR_ARG;
    // One byte is asked for when len is 0, since malloc(0) may return null and would look like a
    // lack of memory.
    out->data = static_cast<uint8_t *>(malloc(len ? len : 1));
    out->len = 0;
    if (!out->data)
        return CE_ERR_NOMEM;
    if (len) {
        memcpy(out->data, in, len);
        des_cbc_chain *c = static_cast<des_cbc_chain *>(obj);
        des_cbc_pass(&c, 1, out->data, len);
    }
    out->len = len;
    return 0;
}

std::string host_path(const std::string &p)
{
    char buf[PLAT_PATH_MAX];
    return plat_path(p.c_str(), buf, sizeof(buf)) == 0 ? buf : "";
}

// Reads the host key; when the install has none yet, generates it and
// stores it 0600 (written aside and renamed, so a reader never sees half).
EVP_PKEY *host_key()
{
    // One key per process, loaded on first use. Callers borrow it and must not free it. A failed
    // load leaves it null, so the next call tries again.
    static EVP_PKEY *cached;
    if (cached)
        return cached;
    std::string path = host_path("/var/crypto/keys/" CE_HOST_KEY_LABEL ".257");
    if (path.empty())
        return nullptr;
    FILE *f = fopen(path.c_str(), "re");
    if (!f) {
        // Just a missing file leads to generation; another open error, such as denied permission,
        // ends the call without a key.
        if (errno != ENOENT)
            return nullptr;
        EVP_PKEY *k = EVP_RSA_gen(CE_HOST_KEY_BITS);
        if (!k)
            return nullptr;
        plat_mkdirs_for(path.c_str());
        std::string tmp = path + ".new." + std::to_string(getpid());
        int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        FILE *w = fd >= 0 ? fdopen(fd, "w") : nullptr;
        bool ok = w && PEM_write_PrivateKey(w, k, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        // fclose flushes the stream, so a full disk may show up only here. It stands before ok in
        // the test so that the stream is closed even after a failed write.
        if (w)
            ok = fclose(w) == 0 && ok;
        else if (fd >= 0)
            close(fd);
        // Another process may have stored one first: keep theirs.
        if (ok && link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST)
            ok = false;
        unlink(tmp.c_str());
        EVP_PKEY_free(k);
        if (!ok)
            return nullptr;
        // The key is read back from the file, not kept from memory: if another process linked its
        // key first, the file holds that one, and both processes must use the same key.
        f = fopen(path.c_str(), "re");
        if (!f)
            return nullptr;
    }
    cached = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    fclose(f);
    if (cached && EVP_PKEY_get_base_id(cached) != EVP_PKEY_RSA) {
        EVP_PKEY_free(cached);
        cached = nullptr;
    }
    return cached;
}

// Returns the number as big-endian bytes without leading zeros: exponent 65537 gives 01 00 01 and
// *len 3. The caller frees the buffer. *len is not set when the number can't be read from the key.
uint8_t *bn_bytes(const EVP_PKEY *k, const char *name, uint32_t *len)
{
    BIGNUM *bn = nullptr;
    if (EVP_PKEY_get_bn_param(k, name, &bn) != 1)
        return nullptr;
    int n = BN_num_bytes(bn);
    uint8_t *b = static_cast<uint8_t *>(malloc(n > 0 ? static_cast<size_t>(n) : 1));
    if (b)
        BN_bn2bin(bn, b);
    *len = static_cast<uint32_t>(n);
    BN_free(bn);
    return b;
}

zumet pub_of(const EVP_PKEY *k, ce_rsa_pub_t *out)
{
    memset(out, 0, sizeof(*out));
    out->modulus = bn_bytes(k, OSSL_PKEY_PARAM_RSA_N, &out->modulus_len);
    out->exponent = bn_bytes(k, OSSL_PKEY_PARAM_RSA_E, &out->exponent_len);
    if (!out->modulus || !out->exponent) {
        crypto_engine_free_rsa_public_key(out);
        return CE_ERR_CRYPTO;
    }
    return 0;
}

EVP_PKEY *pkey_from_pub(const ce_rsa_pub_t *pub)
{
    BIGNUM *n = BN_bin2bn(pub->modulus, static_cast<int>(pub->modulus_len), nullptr);
    BIGNUM *e = BN_bin2bn(pub->exponent, static_cast<int>(pub->exponent_len), nullptr);
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM *params = nullptr;
    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY *k = nullptr;
    // The condition does all the work: each step runs once the one before it has succeeded, and k
    // stays null if one fails.
    if (n && e && bld && pctx && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n) &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e) && (params = OSSL_PARAM_BLD_to_param(bld)) &&
        EVP_PKEY_fromdata_init(pctx) > 0 && EVP_PKEY_fromdata(pctx, &k, EVP_PKEY_PUBLIC_KEY, params) > 0) {
    }
    EVP_PKEY_CTX_free(pctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(n);
    BN_free(e);
    return k;
}

// Asks OpenSSL twice: the call with a null buffer gives the largest possible size, the second the
// real one. Decrypting a 32-byte message under a 2048-bit key gives 256 first and then 32, hence
// out_len comes from the second call. k stays the caller's, and req->out is set on success alone.
zumet rsa_op(EVP_PKEY *k, bool enc, ce_rsa_req_t *req)
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, k, nullptr);
    size_t outlen = 0;
    zumet rc = CE_ERR_CRYPTO;
    if (ctx && (enc ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
        (enc ? EVP_PKEY_encrypt(ctx, nullptr, &outlen, req->in, req->in_len)
             : EVP_PKEY_decrypt(ctx, nullptr, &outlen, req->in, req->in_len)) == 1) {
        uint8_t *out = static_cast<uint8_t *>(malloc(outlen ? outlen : 1));
        if (!out) {
            rc = CE_ERR_NOMEM;
        } else if ((enc ? EVP_PKEY_encrypt(ctx, out, &outlen, req->in, req->in_len)
                        : EVP_PKEY_decrypt(ctx, out, &outlen, req->in, req->in_len)) == 1) {
            req->out = out;
            req->out_len = static_cast<uint32_t>(outlen);
            rc = 0;
        } else {
            free(out);
        }
    }
    EVP_PKEY_CTX_free(ctx);
    return rc;
}

}  // namespace

extern "C" zumet crypto_engine_symkey_encrypt_init(const uint8_t *key, uint32_t key_len, const uint8_t *iv,
                                                   uint32_t iv_len, uint32_t mode, void **obj)
{
    return symkey_init(key, key_len, iv, iv_len, mode, obj, true);
}

extern "C" zumet crypto_engine_symkey_decrypt_init(const uint8_t *key, uint32_t key_len, const uint8_t *iv,
                                                   uint32_t iv_len, uint32_t mode, void **obj)
{
    return symkey_init(key, key_len, iv, iv_len, mode, obj, false);
}

extern "C" zumet crypto_engine_symkey_encrypt_update(void *obj, const uint8_t *in, uint32_t len, ce_buf_t *out)
{
    return symkey_update(obj, in, len, out);
}

extern "C" zumet crypto_engine_symkey_decrypt_update(void *obj, const uint8_t *in, uint32_t len, ce_buf_t *out)
{
    return symkey_update(obj, in, len, out);
}

// Three objects set up as encrypt, decrypt and encrypt make a triple-DES pass in which each stage
// keeps its own CBC chain. The objects are checked before the data is touched, so a refused call
// changes neither the bytes nor the chaining.
extern "C" zumet crypto_engine_symkey_update_chain(void *const *objs, uint32_t n, uint8_t *data, uint32_t len)
{
    if (!objs || n < 1 || n > 3 || (!data && len) || len % 8 != 0)
        return CE_ERR_ARG;
    des_cbc_chain *chains[3];
    for (uint32_t i = 0; i < n; i++) {
        if (!objs[i])
            return CE_ERR_ARG;
        chains[i] = static_cast<des_cbc_chain *>(objs[i]);
    }
    des_cbc_pass(chains, n, data, len);
    return 0;
}

extern "C" void crypto_engine_destroy_algrm_obj(void *obj)
{
    if (!obj)
        return;
    // A compiler may drop a plain memset of memory that is about to be freed, which would leave
    // key material on the heap; OPENSSL_cleanse is not dropped.
    OPENSSL_cleanse(obj, sizeof(des_cbc_chain));
    free(obj);
}

extern "C" zumet crypto_engine_generate_random(uint32_t count, uint8_t **out, int flag)
{
    (void)flag;
    if (!out || count == 0 || count > (1u << 20))
        return CE_ERR_ARG;
    *out = static_cast<uint8_t *>(malloc(count));
    if (!*out)
        return CE_ERR_NOMEM;
    if (RAND_bytes(*out, static_cast<int>(count)) != 1) {
        free(*out);
        *out = nullptr;
        return CE_ERR_CRYPTO;
    }
    return 0;
}

extern "C" zumet crypto_engine_get_rsa_public_key(ce_rsa_pub_t *out)
{
    if (!out)
        return CE_ERR_ARG;
    EVP_PKEY *k = host_key();
    if (!k)
        return CE_ERR_NO_KEYPAIR;
    return pub_of(k, out);
}

extern "C" void crypto_engine_free_rsa_public_key(ce_rsa_pub_t *pub)
{
    if (!pub)
        return;
    // Just the two arrays are freed, as the struct itself may sit inside a ce_keypair_t. It is
    // zeroed afterwards, so a second call frees nulls.
    free(pub->modulus);
    free(pub->exponent);
    memset(pub, 0, sizeof(*pub));
}

// Of the request, just modulus_bits is read, from 512 to 8192. On success the pair owns the public
// copies and the private handle, and crypto_engine_free_keypair releases them together.
extern "C" zumet crypto_engine_generate_keypair(const ce_keypair_req_t *req, ce_keypair_t **out)
{
    if (!req || !out || req->modulus_bits < 512 || req->modulus_bits > 8192)
        return CE_ERR_ARG;
    *out = nullptr;
    ce_keypair_t *kp = static_cast<ce_keypair_t *>(calloc(1, sizeof(*kp)));
    if (!kp)
        return CE_ERR_NOMEM;
    // EVP_RSA_gen refuses sizes below 1024 bits; the keygen context takes them.
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY *k = nullptr;
    if (ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, static_cast<int>(req->modulus_bits)) == 1)
        EVP_PKEY_keygen(ctx, &k);
    EVP_PKEY_CTX_free(ctx);
    // k is still null if a key generation step failed, so those results are tested here. On
    // failure pub_of has already freed its own arrays.
    if (!k || pub_of(k, &kp->pub) != 0) {
        EVP_PKEY_free(k);
        free(kp);
        return CE_ERR_CRYPTO;
    }
    kp->priv = k;
    *out = kp;
    return 0;
}

extern "C" void crypto_engine_free_keypair(ce_keypair_t *kp)
{
    if (!kp)
        return;
    crypto_engine_free_rsa_public_key(&kp->pub);
    EVP_PKEY_free(static_cast<EVP_PKEY *>(kp->priv));
    free(kp);
}

extern "C" zumet crypto_engine_decrypt(ce_rsa_req_t *req)
{
    if (!req || req->op != CE_OP_RSA_DECRYPT || !req->in || !req->in_len)
        return CE_ERR_ARG;
    req->out = nullptr;
    req->out_len = 0;
    // The key is borrowed in both cases, so a generated pair must outlive the request. A selector
    // other than these two leaves k null and ends in CE_ERR_NO_KEYPAIR; req->label is not
    // consulted.
    EVP_PKEY *k = nullptr;
    if (req->key_sel == CE_KEY_SEL_GENERATED)
        k = static_cast<EVP_PKEY *>(req->priv);
    else if (req->key_sel == CE_KEY_SEL_HOST)
        k = host_key();
    if (!k)
        return CE_ERR_NO_KEYPAIR;
    return rsa_op(k, false, req);
}

extern "C" zumet crypto_engine_encrypt(ce_rsa_req_t *req)
{
    if (!req || req->op != CE_OP_RSA_ENCRYPT || !req->in || !req->in_len || !req->pub || !req->pub->modulus)
        return CE_ERR_ARG;
    req->out = nullptr;
    req->out_len = 0;
    EVP_PKEY *k = pkey_from_pub(req->pub);
    if (!k)
        return CE_ERR_FORMAT;
    zumet rc = rsa_op(k, true, req);
    EVP_PKEY_free(k);
    return rc;
}

extern "C" void MD5Init(MD5_CTX_PLAT *ctx)
{
    EVP_MD_CTX *m = EVP_MD_CTX_new();
    if (m && EVP_DigestInit_ex2(m, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(m);
        m = nullptr;
    }
    // A null md marks a failed start: MD5Update then does nothing and MD5Final gives 16 zero
    // bytes.
    ctx->md = m;
}

extern "C" void MD5Update(MD5_CTX_PLAT *ctx, const void *data, size_t len)
{
    if (ctx->md)
        EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(ctx->md), data, len);
}

// Also releases the digest state, so each MD5Init needs one MD5Final, and MD5Init must run again
// before the context takes more data.
extern "C" void MD5Final(uint8_t digest[16], MD5_CTX_PLAT *ctx)
{
    unsigned n = 0;
    memset(digest, 0, 16);
    if (ctx->md)
        EVP_DigestFinal_ex(static_cast<EVP_MD_CTX *>(ctx->md), digest, &n);
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(ctx->md));
    ctx->md = nullptr;
}

extern "C" zumet crypto_engine_sha1(const void *data, size_t len, uint8_t out[20])
{
    unsigned n = 0;
    // Null data is refused even when len is 0, and bad arguments give the same CE_ERR_CRYPTO as a
    // failed digest.
    return data && out && EVP_Digest(data, len, out, &n, EVP_sha1(), nullptr) == 1 && n == 20 ? 0 : CE_ERR_CRYPTO;
}
