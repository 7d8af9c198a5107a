// The protocol-1 calls of the crypto engine: DES-CBC against the published
// FIPS 81 example with its chaining carried across calls, RSA PKCS#1 v1.5
// both ways, and the host key made once per install with mode 0600.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "crypto_engine_ssh1.h"
#include "tessa_test.h"

namespace {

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
        uint32_t n = off == 0 ? 8 : 16;
        ASSERT_EQ(crypto_engine_symkey_encrypt_update(enc, reinterpret_cast<const uint8_t *>(plain) + off, n, &out), 0u);
        ct += hex(out.data, out.len);
        free(out.data);
    }
    EXPECT_EQ(ct, "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
    std::string back;
    const uint8_t cbytes[24] = {0xe5, 0xc7, 0xcd, 0xde, 0x87, 0x2b, 0xf2, 0x7c, 0x43, 0xe9, 0x34, 0x00,
                                0x8c, 0x38, 0x9c, 0x0f, 0x68, 0x37, 0x88, 0x49, 0x9a, 0x7c, 0x05, 0xf6};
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
    EXPECT_NE(crypto_engine_symkey_encrypt_init(key, 16, iv, 8, CE_SYMKEY_MODE_DES_CBC, &bad), 0u);
}

TEST(CryptoSsh1, RsaBothWaysAndTheHostKeyOfTheInstall)
{
    tessa_test::TempRoot root;
    ce_rsa_pub_t host;
    ASSERT_EQ(crypto_engine_get_rsa_public_key(&host), 0u);
    EXPECT_EQ(host.modulus_len * 8, static_cast<uint32_t>(CE_HOST_KEY_BITS));
    struct stat st;
    ASSERT_EQ(stat(root.host("/var/crypto/keys/" CE_HOST_KEY_LABEL ".257").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ce_keypair_req_t req = {"x", 1, 0, 768, 256};
    ce_keypair_t *kp = nullptr;
    ASSERT_EQ(crypto_engine_generate_keypair(&req, &kp), 0u);
    EXPECT_EQ(kp->pub.modulus_len, 96u);
    const uint8_t msg[32] = {1, 2, 3};
    for (int sel : {CE_KEY_SEL_GENERATED, CE_KEY_SEL_HOST}) {
        ce_rsa_req_t e;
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
        d.priv = kp->priv;
        ASSERT_EQ(crypto_engine_decrypt(&d), 0u);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(d.out), d.out_len),
                  std::string(reinterpret_cast<const char *>(msg), sizeof(msg)));
        free(e.out);
        free(d.out);
    }
    crypto_engine_free_keypair(kp);
    crypto_engine_free_rsa_public_key(&host);
}

}  // namespace
