/*
 * Runs the engine's key and configuration calls against a temporary root directory, so each test
 * starts with no files of an installed system. The first test turns a freshly generated SSH public
 * key into DER and has OpenSSL parse it, then feeds in damaged variants. The second writes small
 * files under the root between calls and checks how the answers change, so the order of its steps
 * matters.
 */
#include "crypto_engine.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "plat_root.h"
#include "tessa_test.h"

namespace {

TEST(CryptoEngine, SshRsaKeyBecomesDerAndBadKeysAreRefused)
{
    tessa_test::TempRoot root;
    std::string out;
    ASSERT_EQ(tessa_test::run_capture({"/usr/bin/ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-N", "", "-f",
                                       root.host("/k")},
                                      &out),
              0);
    std::string pub = tessa_test::read_file(root.host("/k.pub"));
    uint8_t *der = nullptr;
    size_t len = 0;
    ASSERT_EQ(convert_pubkey_to_der("alice", pub.c_str(), &der, &len), 0u);
    // d2i_PUBKEY moves p past what it parsed, so der itself stays at the start of the buffer for
    // free().
    const unsigned char *p = der;
    EVP_PKEY *k = d2i_PUBKEY(nullptr, &p, static_cast<long>(len));
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(EVP_PKEY_get_bits(k), 2048);
    EVP_PKEY_free(k);
    free(der);

    // The prefix "ssh-rsa " is 8 characters, so the base64 field runs from index 8 to the next
    // space.
    std::string b64 = pub.substr(8, pub.find(' ', 8) - 8);
    const std::vector<std::string> bads = {"ssh-dss " + b64, "ssh-rsa", "ssh-rsa !!!!",
                                           "ssh-rsa " + b64.substr(0, b64.size() / 2),
                                           "ssh-rsa AAAAB3NzaC1yc2EAAAAD", "ssh-rsa /////wAAAAdzc2gtcnNh"};
    for (const std::string &bad : bads) {
        EXPECT_EQ(convert_pubkey_to_der("alice", bad.c_str(), &der, &len), CE_ERR_FORMAT) << bad;
        // On the first round der still holds the address freed above, so this passes only if the
        // failing call itself stores null.
        EXPECT_EQ(der, nullptr);
    }
    EXPECT_EQ(convert_pubkey_to_der("../x", pub.c_str(), &der, &len), CE_ERR_ARG);
}

TEST(CryptoEngine, FipsKeyPairsAndUserKeysFromTheRoot)
{
    tessa_test::TempRoot root;
    int on = -1;
    EXPECT_EQ(crypto_engine_get_fips_mode(&on), 0u);
    EXPECT_EQ(on, 0);
    plat_mkdirs(root.host("/etc").c_str(), 0755);
    // The temporary stream closes at the end of the statement, so the line is on disk before the
    // next call reads it.
    std::ofstream(root.host("/etc/platform.conf")) << "fips_mode=1\n";
    EXPECT_EQ(crypto_engine_get_fips_mode(&on), 0u);
    EXPECT_EQ(on, 1);

    EXPECT_EQ(crypto_engine_get_key_req("the_default", CE_KEY_DSA), CE_ERR_NO_KEYPAIR);
    plat_mkdirs(root.host("/var/crypto/keys").c_str(), 0700);
    std::ofstream(root.host("/var/crypto/keys/the_default.4097")) << "x";
    EXPECT_EQ(crypto_engine_get_key_req("the_default", CE_KEY_DSA), 0u);
    EXPECT_EQ(crypto_engine_get_key_req("../etc", CE_KEY_DSA), CE_ERR_ARG);

    plat_mkdirs(root.host("/var/crypto/authkeys").c_str(), 0700);
    // Each line is a type, an origin and the key text to the end of the line, trailing comment
    // included: the first gives 17, 1 and "ssh-rsa AAAA one".
    std::ofstream(root.host("/var/crypto/authkeys/bob")) << "17 1 ssh-rsa AAAA one\n33 0 ssh-rsa BBBB\n";
    uint32_t *types, *origins, count;
    char **keys;
    ASSERT_EQ(ce_get_auth_key_config("bob", &types, &keys, &origins, &count), 0u);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(types[0], 17u);
    EXPECT_EQ(origins[1], 0u);
    EXPECT_STREQ(keys[0], "ssh-rsa AAAA one");
    ce_free_auth_key_config(types, keys, origins, count);
    // A user without a file is no error: the call succeeds with a count of 0.
    ASSERT_EQ(ce_get_auth_key_config("nobody", &types, &keys, &origins, &count), 0u);
    EXPECT_EQ(count, 0u);
}

}  // namespace
