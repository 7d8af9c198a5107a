#include "ssh1_test_client.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <openssl/rand.h>
#include <unistd.h>

#include "crypto_engine_ssh1.h"
#include "plat_root.h"

namespace ssh1_test {

std::string u32(uint32_t v)
{
    std::string s(4, 0);
    for (int i = 0; i < 4; i++)
        s[static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
    return s;
}

std::string str(const std::string &s) { return u32(static_cast<uint32_t>(s.size())) + s; }

Client::Client(int sock)
{
    ssh1_conn_reset(&c);
    c.sock = sock;
    c.out_cap = 4096;
    c.out_buf = static_cast<uint8_t *>(calloc(1, c.out_cap));
    ssh1_link_state = 0;
}

Client::~Client()
{
    ssh_cipher_free(&c);
    ssh1_conn_release(&c);
    if (c.sock >= 0)
        close(c.sock);
}

int Client::recv(std::string *data)
{
    uint8_t *p = nullptr;
    uint32_t n = 0;
    if (ssh_receive(&p, &n, SSH1_MODE_PACKET, &c) != 0 || n == 0)
        return -1;
    if (data)
        data->assign(reinterpret_cast<char *>(p) + 1, n - 1);
    return p[0];
}

bool Client::send(uint8_t type, const std::string &data)
{
    return ssh1_pkt_start(&c, type) == 0 && ssh1_put_bytes(&c, data.data(), data.size()) == 0 &&
           ssh_send_packet(nullptr, 0, SSH1_MODE_PACKET, &c) == 0;
}

bool Client::read_public_key()
{
    std::string d;
    if (recv(&d) != SSH1_SMSG_PUBLIC_KEY)
        return false;
    ssh1_reader r = ssh1_reader_of(reinterpret_cast<const uint8_t *>(d.data()), static_cast<uint32_t>(d.size()));
    const uint8_t *p;
    uint32_t n, bits, flags;
    auto take = [&](std::vector<uint8_t> *v) {
        if (ssh1_get_mpint(&r, &p, &n) != 0)
            return false;
        v->assign(p, p + n);
        return true;
    };
    if (ssh1_get_bytes(&r, &p, 8) != 0)
        return false;
    cookie.assign(p, p + 8);
    return ssh1_get_u32(&r, &bits) == 0 && take(&s_e) && take(&s_n) && ssh1_get_u32(&r, &bits) == 0 &&
           take(&h_e) && take(&h_n) && ssh1_get_u32(&r, &flags) == 0 && ssh1_get_u32(&r, &cipher_mask) == 0 &&
           ssh1_get_u32(&r, &auth_mask) == 0;
}

static bool rsa(const std::vector<uint8_t> &e, const std::vector<uint8_t> &n, const std::string &in, std::string *out)
{
    ce_rsa_pub_t pub = {const_cast<uint8_t *>(n.data()), static_cast<uint32_t>(n.size()),
                        const_cast<uint8_t *>(e.data()), static_cast<uint32_t>(e.size())};
    ce_rsa_req_t req;
    memset(&req, 0, sizeof(req));
    req.op = CE_OP_RSA_ENCRYPT;
    req.in = reinterpret_cast<const uint8_t *>(in.data());
    req.in_len = static_cast<uint32_t>(in.size());
    req.pub = &pub;
    if (crypto_engine_encrypt(&req) != 0)
        return false;
    out->assign(reinterpret_cast<char *>(req.out), req.out_len);
    free(req.out);
    return true;
}

bool Client::send_session_key(int cipher, bool bad_cookie, std::string *extra, size_t key_len)
{
    uint8_t key[64];
    RAND_bytes(key, sizeof(key));
    uint8_t sid[16];
    ssh_session_id_compute(sid, cookie.data(), static_cast<uint32_t>(h_n.size()), h_n.data(),
                           static_cast<uint32_t>(s_n.size()), s_n.data());
    std::string x(reinterpret_cast<char *>(key), key_len);
    for (int i = 0; i < 16; i++)
        x[static_cast<size_t>(i)] = static_cast<char>(x[static_cast<size_t>(i)] ^ sid[i]);
    bool host_smaller = h_n.size() < s_n.size();
    std::string once, twice;
    if (!rsa(host_smaller ? h_e : s_e, host_smaller ? h_n : s_n, x, &once) ||
        !rsa(host_smaller ? s_e : h_e, host_smaller ? s_n : h_n, once, &twice))
        return false;
    std::string ck(cookie.begin(), cookie.end());
    if (bad_cookie)
        ck[3] = static_cast<char>(ck[3] ^ 1);
    uint32_t bits = static_cast<uint32_t>(twice.size()) * 8;
    std::string msg = std::string(1, static_cast<char>(cipher)) + ck + static_cast<char>(bits >> 8) +
                      static_cast<char>(bits) + twice + (extra ? *extra : u32(0));
    if (!send(SSH1_CMSG_SESSION_KEY, msg))
        return false;
    return ssh_set_cipher(cipher, key, 32, &c) == 0;
}

void make_host_key(const tessa_test::TempRoot &root, int bits)
{
    std::string p = root.host("/var/crypto/keys/ssh-host-rsa.257");
    plat_mkdirs_for(p.c_str());
    unlink(p.c_str());
    std::string out;
    ASSERT_EQ(tessa_test::run_capture({"/usr/bin/openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                                       "rsa_keygen_bits:" + std::to_string(bits), "-out", p},
                                      &out),
              0)
        << out;
    chmod(p.c_str(), 0600);
}

// The protocol-1 fingerprint PuTTY shows and takes: MD5 over the modulus
// and then the exponent bytes, as colon-separated hex.
std::string ssh1_fingerprint(const std::string &pem)
{
    FILE *f = fopen(pem.c_str(), "r");
    if (!f)
        return "";
    EVP_PKEY *k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    fclose(f);
    BIGNUM *n = nullptr, *e = nullptr;
    std::string out;
    if (k && EVP_PKEY_get_bn_param(k, "n", &n) == 1 && EVP_PKEY_get_bn_param(k, "e", &e) == 1) {
        std::vector<uint8_t> b(static_cast<size_t>(BN_num_bytes(n) + BN_num_bytes(e)));
        BN_bn2bin(n, b.data());
        BN_bn2bin(e, b.data() + BN_num_bytes(n));
        uint8_t md[16];
        unsigned len = 0;
        EVP_Digest(b.data(), b.size(), md, &len, EVP_md5(), nullptr);
        char h[4];
        for (unsigned i = 0; i < len; i++) {
            snprintf(h, sizeof(h), i ? ":%02x" : "%02x", md[i]);
            out += h;
        }
    }
    BN_free(n);
    BN_free(e);
    EVP_PKEY_free(k);
    return out;
}

void link_programs(const tessa_test::TempRoot &root)
{
    std::string bin = root.host("/pkg/bin");
    plat_mkdirs(bin.c_str(), 0755);
    for (const char *p : {"sshd_child_handler", "sessard", "vty_login", "vty_exec"})
        symlink(tessa_test::bin_path(p).c_str(), (bin + "/" + p).c_str());
}

}  // namespace ssh1_test
