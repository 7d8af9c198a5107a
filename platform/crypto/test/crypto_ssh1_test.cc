// The protocol-1 calls of the crypto engine: DES-CBC against the published
// FIPS 81 example with its chaining carried across calls, RSA PKCS#1 v1.5
// both ways, and the host key made once per install with mode 0600.
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include "crypto_engine_ssh1.h"
#include "tessa_test.h"

namespace {

// Two digits a byte with leading zeros kept, so n bytes give 2n characters; b has room for the two
// digits and the terminator.
std::string hex(const uint8_t *p, size_t n)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof(b), "%02x", p[i]);
        s += b;
    }
    return s;
}

TEST(CryptoSsh1, DesCbcKeepsItsChainingAcrossCalls)
{
    const uint8_t key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    const uint8_t iv[8] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xab, 0xcd, 0xef};
    const char *plain = "Now is the time for all ";
    void *enc = nullptr, *dec = nullptr;
    ASSERT_EQ(crypto_engine_symkey_encrypt_init(key, 8, iv, 8, CE_SYMKEY_MODE_DES_CBC, &enc), 0u);
    ASSERT_EQ(crypto_engine_symkey_decrypt_init(key, 8, iv, 8, CE_SYMKEY_MODE_DES_CBC, &dec), 0u);
    std::string ct;
    for (int off : {0, 8}) {  // one block, then two: the chain carries over
        ce_buf_t out = {nullptr, 0};
        // Offset 0 takes 8 bytes and offset 8 the other 16, together the 24 bytes of plain.
        uint32_t n = off == 0 ? 8 : 16;
        ASSERT_EQ(crypto_engine_symkey_encrypt_update(enc, reinterpret_cast<const uint8_t *>(plain) + off, n, &out), 0u);
        ct += hex(out.data, out.len);
        free(out.data);
    }
    // The second and third blocks match only if the object kept the last ciphertext block of the
    // first call as its chaining value.
    EXPECT_EQ(ct, "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
    std::string back;
    const uint8_t cbytes[24] = {0xe5, 0xc7, 0xcd, 0xde, 0x87, 0x2b, 0xf2, 0x7c, 0x43, 0xe9, 0x34, 0x00,
                                0x8c, 0x38, 0x9c, 0x0f, 0x68, 0x37, 0x88, 0x49, 0x9a, 0x7c, 0x05, 0xf6};
    // Cut differently from the encryption, two blocks and then one: the last block decrypts only
    // if the ciphertext at bytes 8 to 15 was kept from the call before.
    for (int off : {0, 16}) {
        ce_buf_t out = {nullptr, 0};
        ASSERT_EQ(crypto_engine_symkey_decrypt_update(dec, cbytes + off, off == 0 ? 16 : 8, &out), 0u);
        back.append(reinterpret_cast<char *>(out.data), out.len);
        free(out.data);
    }
    EXPECT_EQ(back, plain);
    ce_buf_t out = {nullptr, 0};
    EXPECT_NE(crypto_engine_symkey_encrypt_update(enc, cbytes, 5, &out), 0u);  // not whole blocks
    crypto_engine_destroy_algrm_obj(enc);
    crypto_engine_destroy_algrm_obj(dec);
    void *bad = nullptr;
    // A 16-byte key must be refused in this mode, which takes 8; no object is expected, so none is
    // destroyed.
    EXPECT_NE(crypto_engine_symkey_encrypt_init(key, 16, iv, 8, CE_SYMKEY_MODE_DES_CBC, &bad), 0u);
}

// DES of one block by OpenSSL, as triple DES with the key three times:
// a reference apart from the engine's own rounds.
std::string openssl_des(const uint8_t key[8], const uint8_t block[8])
{
    // EVP_EncryptUpdate may write up to a block more than its input, hence 16 bytes of output for
    // a block of 8.
    uint8_t k[24], out[16];
    // Encrypt, decrypt, encrypt under one key: the first two steps cancel and a single DES
    // encryption is left.
    for (int i = 0; i < 3; i++)
        memcpy(k + 8 * i, key, 8);
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    int n = 0;
    bool ok = c && EVP_EncryptInit_ex2(c, EVP_des_ede3_ecb(), k, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(c, 0) == 1 && EVP_EncryptUpdate(c, out, &n, block, 8) == 1 && n == 8;
    EVP_CIPHER_CTX_free(c);
    return ok ? hex(out, 8) : "";
}

// With a zero IV the first CBC block is the bare cipher of that block, so it can be compared with
// the ECB result of openssl_des. Each case needs a new object, since an update leaves its
// ciphertext behind as the next chaining value.
TEST(CryptoSsh1, DesBlocksMatchAReferenceOverManyKeys)
{
    // The textbook example, then random keys and blocks.
    const uint8_t zero[8] = {0};
    std::vector<std::pair<std::array<uint8_t, 8>, std::array<uint8_t, 8>>> cases = {
        {{0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1}, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}}};
    // Random keys rarely have correct parity bits, so these cases also need init to accept keys
    // whatever their parity.
    for (int i = 0; i < 300; i++) {
        cases.emplace_back();
        RAND_bytes(cases.back().first.data(), 8);
        RAND_bytes(cases.back().second.data(), 8);
    }
    for (auto &[k, b] : cases) {
        void *o = nullptr;
        ASSERT_EQ(crypto_engine_symkey_encrypt_init(k.data(), 8, zero, 8, CE_SYMKEY_MODE_DES_CBC, &o), 0u);
        ce_buf_t out = {nullptr, 0};
        ASSERT_EQ(crypto_engine_symkey_encrypt_update(o, b.data(), 8, &out), 0u);
        // The key and block are printed on a mismatch, as a random case could not be repeated
        // otherwise.
        EXPECT_EQ(hex(out.data, out.len), openssl_des(k.data(), b.data())) << hex(k.data(), 8) << " " << hex(b.data(), 8);
        // The binding refers to the element in the vector, so its address picks out the fixed
        // first case.
        if (&k == &cases.front().first) {
            EXPECT_EQ(hex(out.data, out.len), "85e813540f0ab405");
        }
        free(out.data);
        crypto_engine_destroy_algrm_obj(o);
    }
}

// Objects from keys at 8-byte steps, zero IVs, in the directions given.
std::vector<void *> objects(const uint8_t *keys, const std::vector<bool> &enc)
{
    static const uint8_t iv[8] = {0};
    std::vector<void *> v;
    // The length of enc sets the number of objects, so keys must hold 8 bytes for each, 24 for
    // three.
    for (size_t i = 0; i < enc.size(); i++) {
        void *o = nullptr;
        // A fatal ASSERT cannot be used in a function that returns a value, so a failed init is
        // recorded and the loop goes on.
        if ((enc[i] ? crypto_engine_symkey_encrypt_init(keys + 8 * i, 8, iv, 8, CE_SYMKEY_MODE_DES_CBC, &o)
                    : crypto_engine_symkey_decrypt_init(keys + 8 * i, 8, iv, 8, CE_SYMKEY_MODE_DES_CBC, &o)) != 0)
            ADD_FAILURE() << "init";
        v.push_back(o);
    }
    return v;
}

void destroy(std::vector<void *> &v)
{
    for (void *o : v)
        crypto_engine_destroy_algrm_obj(o);
    v.clear();
}

// Checks the chained call in three ways: fixed vectors in both directions, random data against
// separate updates, and the arguments it must refuse. Each object keeps its own chaining value, so
// the result differs from triple DES with a single chain around all three steps.
TEST(CryptoSsh1, ObjectsChainedInOnePassGiveTheirUpdatesInTurn)
{
    // Triple DES of three CBC chains (zero IVs), worked out apart from the
    // engine: encrypt 1, decrypt 2, encrypt 3, and the reverse order.
    const uint8_t keys[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x23, 0x45, 0x67, 0x89,
                              0xab, 0xcd, 0xef, 0x01, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23};
    const std::string plain = "Now is the time for all good men";
    for (bool out : {true, false}) {
        std::vector<void *> o = out ? objects(keys, {true, false, true}) : objects(keys, {false, true, false});
        // objects() gives slot i key i, so the outer two trade places to undo the encryption
        // order: key 3 has to come off first.
        if (!out)
            std::swap(o[0], o[2]);  // decrypt 3, encrypt 2, decrypt 1
        std::vector<uint8_t> d(plain.begin(), plain.end());
        // One block, then three: each chain carries over between calls.
        ASSERT_EQ(crypto_engine_symkey_update_chain(o.data(), 3, d.data(), 8), 0u);
        ASSERT_EQ(crypto_engine_symkey_update_chain(o.data(), 3, d.data() + 8, 24), 0u);
        EXPECT_EQ(hex(d.data(), d.size()), out ? "314f8327fa7a09a88bae13ab14e728782944665af62b84431b03b928d9a05aa5"
                                               : "0cd059704298716c225087278a81d81050aef17d9956ef866bd8ea5559e1cd10");
        destroy(o);
    }

    // Any count and directions, any length cut anywhere, against each
    // object's own update calls in turn over the whole span.
    uint8_t rk[24];
    RAND_bytes(rk, sizeof(rk));
    for (uint32_t n = 1; n <= 3; n++)
        for (unsigned dirs = 0; dirs < (1u << n); dirs++)
            for (size_t blocks : {1, 2, 3, 4, 7, 13}) {
                std::vector<uint8_t> data(8 * blocks);
                RAND_bytes(data.data(), static_cast<int>(data.size()));
                std::vector<bool> enc;
                for (uint32_t i = 0; i < n; i++)
                    enc.push_back((dirs >> i) & 1);
                std::vector<uint8_t> want = data;
                std::vector<void *> o = objects(rk, enc);
                // The reference result: each object works the whole span before the next starts,
                // and its output is copied back as the next one's input.
                for (uint32_t i = 0; i < n; i++) {
                    ce_buf_t b = {nullptr, 0};
                    auto update = enc[i] ? crypto_engine_symkey_encrypt_update : crypto_engine_symkey_decrypt_update;
                    ASSERT_EQ(update(o[i], want.data(), static_cast<uint32_t>(want.size()), &b), 0u);
                    memcpy(want.data(), b.data, b.len);
                    free(b.data);
                }
                destroy(o);
                // Both ends are included, so one of the two calls may have length 0 and must leave
                // the chaining as it was. Three blocks are cut as 0 + 24, 8 + 16, 16 + 8 and 24 +
                // 0 bytes.
                for (size_t cut = 0; cut <= blocks; cut++) {
                    // New objects for every cut, because a run moves the chaining values on; data
                    // stays untouched as the common input.
                    std::vector<void *> c = objects(rk, enc);
                    std::vector<uint8_t> got = data;
                    ASSERT_EQ(crypto_engine_symkey_update_chain(c.data(), n, got.data(), static_cast<uint32_t>(8 * cut)), 0u);
                    ASSERT_EQ(crypto_engine_symkey_update_chain(c.data(), n, got.data() + 8 * cut,
                                                                static_cast<uint32_t>(8 * (blocks - cut))),
                              0u);
                    EXPECT_EQ(got, want) << "n " << n << " dirs " << dirs << " blocks " << blocks << " cut " << cut;
                    destroy(c);
                }
            }

    std::vector<void *> o = objects(keys, {true, true, true});
    uint8_t d[16] = {0};
    void *none[1] = {nullptr};
    EXPECT_EQ(crypto_engine_symkey_update_chain(o.data(), 0, d, 16), CE_ERR_ARG);
    // The vector holds three objects, so a count of 4 has to be refused before a fourth pointer is
    // read.
    EXPECT_EQ(crypto_engine_symkey_update_chain(o.data(), 4, d, 16), CE_ERR_ARG);
    EXPECT_EQ(crypto_engine_symkey_update_chain(o.data(), 3, d, 12), CE_ERR_ARG);  // not whole blocks
    EXPECT_EQ(crypto_engine_symkey_update_chain(none, 1, d, 16), CE_ERR_ARG);
    // An empty span with valid objects is a success, unlike the bad counts and lengths above.
    EXPECT_EQ(crypto_engine_symkey_update_chain(o.data(), 3, d, 0), 0u);
    destroy(o);
}

TEST(CryptoSsh1, RsaBothWaysAndTheHostKeyOfTheInstall)
{
    tessa_test::TempRoot root;
    ce_rsa_pub_t host;
    // The root is new and holds no key, so this call has to make the host key whose file is
    // checked next.
    ASSERT_EQ(crypto_engine_get_rsa_public_key(&host), 0u);
    EXPECT_EQ(host.modulus_len * 8, static_cast<uint32_t>(CE_HOST_KEY_BITS));
    struct stat st;
    ASSERT_EQ(stat(root.host("/var/crypto/keys/" CE_HOST_KEY_LABEL ".257").c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ce_keypair_req_t req = {"x", 1, 0, 768, 256};
    ce_keypair_t *kp = nullptr;
    ASSERT_EQ(crypto_engine_generate_keypair(&req, &kp), 0u);
    // 768 bits are 96 bytes. PKCS#1 v1.5 padding takes at least 11 of them, leaving 85, enough for
    // the 32-byte message.
    EXPECT_EQ(kp->pub.modulus_len, 96u);
    const uint8_t msg[32] = {1, 2, 3};
    for (int sel : {CE_KEY_SEL_GENERATED, CE_KEY_SEL_HOST}) {
        ce_rsa_req_t e;
        // Clearing the request first leaves the fields not set below at zero or null.
        memset(&e, 0, sizeof(e));
        e.op = CE_OP_RSA_ENCRYPT;
        e.in = msg;
        e.in_len = sizeof(msg);
        e.pub = sel == CE_KEY_SEL_HOST ? &host : &kp->pub;
        ASSERT_EQ(crypto_engine_encrypt(&e), 0u);
        ce_rsa_req_t d;
        memset(&d, 0, sizeof(d));
        d.op = CE_OP_RSA_DECRYPT;
        d.in = e.out;
        d.in_len = e.out_len;
        d.key_sel = static_cast<uint32_t>(sel);
        // Set on both rounds, so on the host round the message comes back only if key_sel, not
        // this pointer, decides the key.
        d.priv = kp->priv;
        ASSERT_EQ(crypto_engine_decrypt(&d), 0u);
        // Compared with explicit lengths, since the message ends in zero bytes that a C string
        // comparison would miss.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(d.out), d.out_len),
                  std::string(reinterpret_cast<const char *>(msg), sizeof(msg)));
        // The decrypt request borrowed this buffer as its input, so it is freed only after that
        // call.
        free(e.out);
        free(d.out);
    }
    crypto_engine_free_keypair(kp);
    crypto_engine_free_rsa_public_key(&host);
}

}  // namespace
