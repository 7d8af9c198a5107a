// The password library stand-in: type 10 through libxcrypt, type 7 as a
// reversible obfuscation, type 6 as AES-256-GCM under a 0600 key file.
#include "pw_lib.h"

#include <crypt.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "plat_root.h"

namespace {

// Makes stored secrets from clear texts and, for types 7 and 6, turns them back. A type-7 secret
// is two decimal digits, the start in the pad, then the hex of the XORed bytes. A type-6 secret is
// the hex of IV, tag and ciphertext in that order, under a key type6_key reads or first creates.
// Both decrypt functions run the matching validity check first and rely on it for their offsets.
const size_t kKeyLen = 32, kIvLen = 12, kTagLen = 16;

char *dup(const std::string &s)
{
    char *p = (char *)malloc(s.size() + 1);
    if (p)
        memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

std::string hex(const unsigned char *p, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Takes lowercase digits only, as hex writes them: "0f" gives 0 * 16 + 15 = 15. An empty text
// passes with no bytes; after a failure out may hold the bytes read so far.
bool unhex(const char *t, size_t n, std::vector<unsigned char> *out)
{
    if (n % 2)
        return false;
    auto v = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    out->clear();
    for (size_t i = 0; i < n; i += 2) {
        int a = v(t[i]), b = v(t[i + 1]);
        if (a < 0 || b < 0)
            return false;
        out->push_back((unsigned char)(a * 16 + b));
    }
    return true;
}

// Type 7: two decimal digits choose where in the pad the text starts.
const unsigned char kPad[] = "pw-lib-type7-obfuscation-pad-not-a-key";
// Leaves out the terminating NUL, which would otherwise be a pad byte that changes nothing under
// XOR.
const size_t kPadLen = sizeof kPad - 1;

// The type-6 key: read from its file, which must be ours and 0600; made
// on first use.
bool type6_key(unsigned char key[kKeyLen])
{
    char path[PLAT_PATH_MAX];
    if (plat_path("/var/run/pwlib/type6.key", path, sizeof path) != 0 || plat_mkdirs_for(path) != 0)
        return false;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // Only a missing file leads to a new key; other open errors end in false, so an existing key
    // is not replaced.
    if (fd < 0 && errno == ENOENT) {
        unsigned char fresh[kKeyLen];
        if (RAND_bytes(fresh, (int)kKeyLen) != 1)
            return false;
        // O_EXCL lets one creator win. A loser gets no descriptor here and goes on to read the
        // winner's file.
        int w = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (w >= 0) {
            bool ok = write(w, fresh, kKeyLen) == (ssize_t)kKeyLen;
            ok = fsync(w) == 0 && ok;
            close(w);
            if (!ok) {
                // A partly written key left behind would fail the length check on later calls and
                // never be remade, since the file then exists.
                unlink(path);
                return false;
            }
        }
        fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0)
        return false;
    struct stat st;
    // The checks look at the open descriptor, not the path, so they hold for the very file the key
    // is read from.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) == 0600 && st.st_uid == geteuid() &&
              read(fd, key, kKeyLen) == (ssize_t)kKeyLen;
    close(fd);
    return ok;
}

// The tag is an input when decrypting and an output when encrypting; out counts only when the
// result is true.
bool gcm(bool enc, const unsigned char *key, const unsigned char *iv, const unsigned char *in, size_t n,
         unsigned char *out, unsigned char *tag)
{
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    int len = 0;
    bool ok = c && EVP_CipherInit_ex(c, EVP_aes_256_gcm(), nullptr, key, iv, enc ? 1 : 0) == 1;
    if (ok && !enc)
        ok = EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, (int)kTagLen, tag) == 1;
    ok = ok && EVP_CipherUpdate(c, out, &len, in, (int)n) == 1;
    // On decryption this step compares the tag, so it must be set before and the text is not to be
    // used until this succeeds. On encryption the tag can be fetched only afterwards.
    ok = ok && EVP_CipherFinal_ex(c, out + len, &len) == 1;
    if (ok && enc)
        ok = EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, (int)kTagLen, tag) == 1;
    EVP_CIPHER_CTX_free(c);
    return ok;
}

}  // namespace

extern "C" {

char *pw_encrypt(const char *clear, int type)
{
    if (!clear)
        return nullptr;
    if (type == 10) {
        char salt[CRYPT_GENSALT_OUTPUT_SIZE];
        // With no random bytes passed in, libxcrypt draws the salt itself; count 0 picks its
        // default cost.
        if (!crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof salt))
            return nullptr;
        struct crypt_data data;
        memset(&data, 0, sizeof data);
        // crypt_rn: the sanitizers wrap crypt_r, and their wrapper has no
        // target when libcrypt arrives with a plug-in loaded later.
        const char *h = crypt_rn(clear, salt, &data, (int)sizeof data);
        // h points into data, so the copy has to come before the wipe.
        char *out = (h && h[0] == '$') ? dup(h) : nullptr;
        explicit_bzero(&data, sizeof data);
        return out;
    }
    if (type == 7) {
        unsigned char start;
        if (RAND_bytes(&start, 1) != 1)
            return nullptr;
        // Keeps the start in 0 to 15, the range pw_valid accepts; a start of 7 is written "07".
        start %= 16;
        std::string s = std::to_string(start / 10) + std::to_string(start % 10);
        std::vector<unsigned char> b;
        for (size_t i = 0; clear[i]; i++)
            b.push_back((unsigned char)clear[i] ^ kPad[(start + i) % kPadLen]);
        return dup(s + hex(b.data(), b.size()));
    }
    return nullptr;
}

int pw_valid(const char *secret, int type)
{
    std::vector<unsigned char> b;
    if (type != 7 || !secret || strlen(secret) < 2 || secret[0] < '0' || secret[0] > '9' || secret[1] < '0' ||
        secret[1] > '9')
        return 0;
    return (secret[0] - '0') * 10 + (secret[1] - '0') < 16 && unhex(secret + 2, strlen(secret + 2), &b);
}

char *pw_decrypt(const char *secret, int type)
{
    if (!pw_valid(secret, type))
        return nullptr;
    size_t start = (size_t)((secret[0] - '0') * 10 + (secret[1] - '0'));
    std::vector<unsigned char> b;
    // The result needs no check: pw_valid has already decoded the same text.
    unhex(secret + 2, strlen(secret + 2), &b);
    std::string s;
    for (size_t i = 0; i < b.size(); i++) {
        char c = (char)(b[i] ^ kPad[(start + i) % kPadLen]);
        // A NUL inside would cut the returned C string short, so the secret is refused.
        if (c == '\0')
            return nullptr;
        s += c;
    }
    return dup(s);
}

char *pw_encrypt_type6(const char *clear)
{
    unsigned char key[kKeyLen], iv[kIvLen], tag[kTagLen];
    // A fresh IV for each secret: GCM must not reuse one under the same key.
    if (!clear || !type6_key(key) || RAND_bytes(iv, (int)kIvLen) != 1)
        return nullptr;
    size_t n = strlen(clear);
    std::vector<unsigned char> ct(n + 16);
    bool ok = gcm(true, key, iv, (const unsigned char *)clear, n, ct.data(), tag);
    explicit_bzero(key, sizeof key);
    if (!ok)
        return nullptr;
    // A 13-byte text gives 24 + 32 + 26 = 82 characters.
    return dup(hex(iv, kIvLen) + hex(tag, kTagLen) + hex(ct.data(), n));
}

int pw_valid_type6(const char *secret)
{
    std::vector<unsigned char> b;
    // The size test asks for at least one ciphertext byte after the 28 of IV and tag.
    return secret && strlen(secret) >= 48 && unhex(secret, strlen(secret), &b) && b.size() > kIvLen + kTagLen;
}

char *pw_decrypt_type6(const char *secret)
{
    std::vector<unsigned char> b;
    unsigned char key[kKeyLen];
    // The form is checked first, so a malformed text neither reads nor creates the key file.
    if (!pw_valid_type6(secret) || !unhex(secret, strlen(secret), &b) || !type6_key(key))
        return nullptr;
    size_t n = b.size() - kIvLen - kTagLen;
    std::vector<unsigned char> pt(n + 16);
    // IV at byte 0, tag at 12, ciphertext at 28, matching the order pw_encrypt_type6 writes.
    bool ok = gcm(false, key, b.data(), b.data() + kIvLen + kTagLen, n, pt.data(), b.data() + kIvLen);
    explicit_bzero(key, sizeof key);
    if (!ok || memchr(pt.data(), 0, n))
        return nullptr;
    std::string s((const char *)pt.data(), n);
    explicit_bzero(pt.data(), pt.size());
    return dup(s);
}

}  // extern "C"
