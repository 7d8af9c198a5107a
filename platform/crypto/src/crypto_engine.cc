// Crypto-engine stand-in: files under the runtime root and OpenSSL 3.
#include "crypto_engine.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plat_cursor.h"
#include "plat_root.h"

namespace {

// Set by crypto_engine_open and not cleared in this code. Just crypto_engine_fips_register looks
// at it; the key and FIPS queries work without an open.
bool g_open;

// Accepts a name that is to become one path component: 1 to max bytes, no slash, no byte below
// 0x20, and neither "." nor "..". Callers check before they build a path, so a label "../x" is
// refused.
bool name_ok(const char *n, size_t max)
{
    if (!n)
        return false;
    // The scan stops at max + 1 bytes, enough to tell an overlong name: with max 64, a name of 200
    // bytes gives 65.
    size_t len = strnlen(n, max + 1);
    if (len == 0 || len > max || strcmp(n, ".") == 0 || strcmp(n, "..") == 0)
        return false;
    for (size_t i = 0; i < len; i++)
        if (n[i] == '/' || static_cast<unsigned char>(n[i]) < 0x20)
            return false;
    return true;
}

std::string host(const std::string &p)
{
    char buf[PLAT_PATH_MAX];
    return plat_path(p.c_str(), buf, sizeof(buf)) == 0 ? buf : "";
}

// Reads one SSH wire string (32-bit big-endian length, then the bytes).
bool wire_string(plat_cursor *c, const uint8_t **p, uint32_t *len)
{
    return cursor_get_u32_be(c, len) == 0 && cursor_get_span(c, p, *len) == 0;
}

}  // namespace

extern "C" zumet crypto_engine_open(const char *client)
{
    if (!client || !*client)
        return CE_ERR_ARG;
    g_open = true;
    return 0;
}

extern "C" zumet crypto_engine_fips_register(void *evm, crypto_engine_fips_cb cb, void *ctx)
{
    (void)ctx;
    if (!g_open)
        return CE_ERR_NOT_OPEN;
    // The mode is read on every query; there is nothing to push.
    return evm && cb ? 0 : CE_ERR_ARG;
}

extern "C" zumet crypto_engine_get_fips_mode(int *on)
{
    if (!on)
        return CE_ERR_ARG;
    // Facts are reloaded on each query so that a changed mode is seen without a restart. Just the
    // exact text "1" counts as on; "01" reads as off.
    plat_fact_reload();
    *on = strcmp(plat_fact("fips_mode", "0"), "1") == 0 ? 1 : 0;
    return 0;
}

extern "C" zumet crypto_engine_get_key_req(const char *label, uint32_t key_type)
{
    if (!name_ok(label, 64))
        return CE_ERR_ARG;
    struct stat st;
    std::string p = host("/var/crypto/keys/" + std::string(label) + "." + std::to_string(key_type));
    if (p.empty())
        return CE_ERR_ARG;
    if (stat(p.c_str(), &st) == 0)
        return 0;
    // Just a missing file means no key pair; another failure, such as denied access to the
    // directory, must not be taken for an absent key.
    return errno == ENOENT ? CE_ERR_NO_KEYPAIR : CE_ERR_IO;
}

extern "C" zumet ce_get_auth_key_config(const char *user, uint32_t **types, char ***keys, uint32_t **origins,
                                        uint32_t *count)
{
    if (!name_ok(user, 63) || !types || !keys || !origins || !count)
        return CE_ERR_ARG;
    *types = nullptr;
    *keys = nullptr;
    *origins = nullptr;
    *count = 0;
    // A file that can't be opened yields no lines, so the call ends at the empty check below with
    // status 0 and 0 entries.
    std::ifstream in(host("/var/crypto/authkeys/" + std::string(user)));
    std::vector<uint32_t> t, o;
    std::vector<std::string> k;
    std::string line;
    while (std::getline(in, line) && t.size() < 64) {
        std::istringstream ls(line);
        unsigned long ty, orig;
        std::string text;
        if (!(ls >> ty >> orig))
            continue;
        // The rest of the line is the key text, spaces included: "257 1 ssh-rsa AAAA me" gives
        // type 257, origin 1 and "ssh-rsa AAAA me". A line without text adds an empty string,
        // which keeps the three vectors equally long.
        std::getline(ls >> std::ws, text);
        t.push_back(static_cast<uint32_t>(ty));
        o.push_back(static_cast<uint32_t>(orig));
        k.push_back(text);
    }
    if (t.empty())
        return 0;
    *types = static_cast<uint32_t *>(calloc(t.size(), sizeof(uint32_t)));
    *origins = static_cast<uint32_t *>(calloc(t.size(), sizeof(uint32_t)));
    *keys = static_cast<char **>(calloc(t.size(), sizeof(char *)));
    if (!*types || !*origins || !*keys) {
        ce_free_auth_key_config(*types, *keys, *origins, 0);
        return CE_ERR_IO;
    }
    for (size_t i = 0; i < t.size(); i++) {
        (*types)[i] = t[i];
        (*origins)[i] = o[i];
        (*keys)[i] = strdup(k[i].c_str());
    }
    *count = static_cast<uint32_t>(t.size());
    return 0;
}

// count must be the one returned with the arrays, as it tells how many strings to free. Null
// arrays are accepted: a user without keys gets them.
extern "C" void ce_free_auth_key_config(uint32_t *types, char **keys, uint32_t *origins, uint32_t count)
{
    if (keys)
        for (uint32_t i = 0; i < count; i++)
            free(keys[i]);
    free(keys);
    free(types);
    free(origins);
}

extern "C" zumet convert_pubkey_to_der(const char *user, const char *key_text, uint8_t **der, size_t *der_len)
{
    if (!name_ok(user, 63) || !key_text || !der || !der_len)
        return CE_ERR_ARG;
    *der = nullptr;
    *der_len = 0;
    std::istringstream ls(key_text);
    std::string kind, b64;
    if (!(ls >> kind >> b64) || kind != "ssh-rsa" || b64.size() > 16384)
        return CE_ERR_FORMAT;
    std::vector<uint8_t> raw(b64.size());
    int n = EVP_DecodeBlock(raw.data(), reinterpret_cast<const unsigned char *>(b64.data()),
                            static_cast<int>(b64.size()));
    if (n <= 0)
        return CE_ERR_FORMAT;
    // EVP_DecodeBlock also counts the bytes that '=' padding stands for: 8 characters ending in
    // "==" give n = 6, of which 4 are data. n is at least 3 here and pad at most 2, so the length
    // below stays positive.
    size_t pad = 0;
    while (pad < 2 && pad < b64.size() && b64[b64.size() - 1 - pad] == '=')
        pad++;
    plat_cursor c;
    cursor_init(&c, raw.data(), static_cast<size_t>(n) - pad);
    const uint8_t *p_kind, *p_e, *p_n;
    uint32_t l_kind, l_e, l_n;
    // On the wire the exponent comes before the modulus. The key type inside the blob must be
    // "ssh-rsa" too, and bytes left over after the modulus are refused.
    if (!wire_string(&c, &p_kind, &l_kind) || l_kind != 7 || memcmp(p_kind, "ssh-rsa", 7) != 0 ||
        !wire_string(&c, &p_e, &l_e) || !wire_string(&c, &p_n, &l_n) || cursor_end(&c) != 0 || l_e == 0 ||
        l_n == 0)
        return CE_ERR_FORMAT;
    BIGNUM *bn_e = BN_bin2bn(p_e, static_cast<int>(l_e), nullptr);
    BIGNUM *bn_n = BN_bin2bn(p_n, static_cast<int>(l_n), nullptr);
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM *params = nullptr;
    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY *pkey = nullptr;
    zumet rc = CE_ERR_FORMAT;
    // The steps run left to right and stop at the first failure, which leaves rc at CE_ERR_FORMAT;
    // running out of memory in here reports that code as well.
    if (bn_e && bn_n && bld && pctx && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn_n) &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn_e) && (params = OSSL_PARAM_BLD_to_param(bld)) &&
        EVP_PKEY_fromdata_init(pctx) > 0 && EVP_PKEY_fromdata(pctx, &pkey, EVP_PKEY_PUBLIC_KEY, params) > 0) {
        unsigned char *out = nullptr;
        int len = i2d_PUBKEY(pkey, &out);
        if (len > 0) {
            *der = static_cast<uint8_t *>(malloc(static_cast<size_t>(len)));
            if (*der) {
                // Copied because i2d_PUBKEY allocated out with OpenSSL's allocator, while the
                // caller gets a malloc'd buffer to release with free().
                memcpy(*der, out, static_cast<size_t>(len));
                *der_len = static_cast<size_t>(len);
                rc = 0;
            }
            OPENSSL_free(out);
        }
    }
    EVP_PKEY_free(pkey);
    EVP_PKEY_CTX_free(pctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(bn_e);
    BN_free(bn_n);
    return rc;
}

extern "C" const char *crypto_engine_strerror(zumet rc)
{
    // The texts are registered with the error-code service (crypto_engine_errors.cc).
    return zumet_strerror(rc);
}
