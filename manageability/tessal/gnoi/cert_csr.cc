#include "gnoi/cert_csr.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <random>
#include <locale.h>
#include <wctype.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "kit/tessallog.h"
#include "plat_root.h"

namespace tessal {

namespace {

using ::gnoi::certificate::CertificateType_Name;
using ::gnoi::certificate::KeyType_Name;

std::string bioText(BIO *b)
{
    char *p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    return n > 0 ? std::string(p, static_cast<size_t>(n)) : std::string();
}

// Decodes one UTF-8 code point at s[i]; 0xFFFFFFFF when malformed.
uint32_t utf8At(const std::string &s, size_t *i)
{
    unsigned char c = static_cast<unsigned char>(s[*i]);
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (n < 0 || *i + static_cast<size_t>(n) >= s.size() + (n == 0 ? 1 : 0))
        return 0xFFFFFFFF;
    uint32_t cp = n == 0 ? c : c & (0x3F >> n);
    for (int k = 1; k <= n; k++) {
        unsigned char d = static_cast<unsigned char>(s[*i + static_cast<size_t>(k)]);
        if ((d & 0xC0) != 0x80)
            return 0xFFFFFFFF;
        cp = (cp << 6) | (d & 0x3F);
    }
    *i += static_cast<size_t>(n) + 1;
    return cp;
}

}  // namespace

grpc::Status isCSRValid(const ::gnoi::certificate::CSRParams &p)
{
    std::string err;
    if (p.type() != ::gnoi::certificate::CT_X509)
        err = "certificate type " + CertificateType_Name(p.type()) + " not supported";
    else if (p.key_type() != ::gnoi::certificate::KT_RSA)
        err = "key type " + KeyType_Name(p.key_type()) + " not supported";
    else if (p.min_key_size() != 512 && p.min_key_size() != 1024 && p.min_key_size() != 2048)
        err = "key size " + std::to_string(p.min_key_size()) + " not supported";
    if (err.empty())
        return grpc::Status::OK;
    tessalLogError("%s", err.c_str());
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, err);
}

bool isValidCertificateID(const std::string &id)
{
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    for (size_t i = 0; i < id.size();) {
        uint32_t cp = utf8At(id, &i);
        if (cp == 0xFFFFFFFF)
            return false;
        if (cp < 0x80) {
            if (!isalnum(static_cast<int>(cp)) && cp != '-' && cp != '.' && cp != '_')
                return false;
            continue;
        }
        // Beyond ASCII: letters and digits of the wide classes.
        if (!utf8 || !iswalnum_l(static_cast<wint_t>(cp), utf8))
            return false;
    }
    return true;
}

std::string GenRSAKeyAndCSR(unsigned key_size, const ::gnoi::certificate::CSRParams &subject, std::string *key_pem,
                            std::string *csr_pem)
{
    tessalLogInfo("GenRSAKeyAndCSR : keySize = %u", key_size);
    std::string err;
    EVP_PKEY *pkey = EVP_RSA_gen(key_size);
    X509_REQ *req = X509_REQ_new();
    X509_NAME *name = X509_NAME_new();
    BIO *kb = BIO_new(BIO_s_mem()), *rb = BIO_new(BIO_s_mem());
    auto add = [&](int nid, int type, const std::string &v) {
        return X509_NAME_add_entry_by_NID(name, nid, type, reinterpret_cast<const unsigned char *>(v.data()),
                                          static_cast<int>(v.size()), -1, 0) == 1;
    };
    if (!pkey || !req || !name || !kb || !rb)
        err = "out of memory or key generation failed";
    else if (!add(NID_countryName, V_ASN1_PRINTABLESTRING, subject.country()) ||
             !add(NID_organizationName, V_ASN1_UTF8STRING, subject.organization()) ||
             !add(NID_organizationalUnitName, V_ASN1_UTF8STRING, subject.organizational_unit()) ||
             (!subject.common_name().empty() && !add(NID_commonName, V_ASN1_UTF8STRING, subject.common_name())))
        err = "subject refused";
    else if (X509_REQ_set_version(req, 0) != 1 || X509_REQ_set_subject_name(req, name) != 1 ||
             X509_REQ_set_pubkey(req, pkey) != 1 || X509_REQ_sign(req, pkey, EVP_sha256()) <= 0)
        err = "signing the request failed";
    else if (PEM_write_bio_PrivateKey_traditional(kb, pkey, nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
             PEM_write_bio_X509_REQ(rb, req) != 1)
        err = "PEM encoding failed";
    if (err.empty()) {
        *key_pem = bioText(kb);
        *csr_pem = bioText(rb);
    }
    BIO_free(kb);  // a memory BIO's buffer is cleared on free
    BIO_free(rb);
    X509_NAME_free(name);
    X509_REQ_free(req);
    EVP_PKEY_free(pkey);
    ERR_clear_error();
    if (!err.empty()) {
        err = "failed to create CSR: " + err;
        tessalLogError("%s", err.c_str());
    }
    return err;
}

bool certMatchesKey(const std::string &cert_pem, const std::string &key_pem)
{
    BIO *cb = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
    BIO *kb = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
    X509 *x = cb ? PEM_read_bio_X509(cb, nullptr, nullptr, nullptr) : nullptr;
    EVP_PKEY *k = kb ? PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr) : nullptr;
    bool ok = x && k && X509_check_private_key(x, k) == 1;
    X509_free(x);
    EVP_PKEY_free(k);
    BIO_free(cb);
    BIO_free(kb);
    ERR_clear_error();
    return ok;
}

std::string writeFileAtomic(const std::string &platform_path, const std::string &data, unsigned mode)
{
    char host[PLAT_PATH_MAX];
    if (plat_path(platform_path.c_str(), host, sizeof host) != 0)
        return platform_path + ": " + strerror(errno);
    if (plat_mkdirs_for(host) != 0)
        return platform_path + ": " + strerror(errno);
    std::random_device rd;
    std::string tmp = std::string(host) + ".tmp" + std::to_string(rd());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return "open " + platform_path + ": " + strerror(errno);
    std::string err;
    size_t off = 0;
    while (off < data.size() && err.empty()) {
        ssize_t n = write(fd, data.data() + off, data.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            err = "write " + platform_path + ": " + strerror(errno);
        else
            off += static_cast<size_t>(n);
    }
    if (err.empty() && fchmod(fd, mode) != 0)
        err = "chmod " + platform_path + ": " + strerror(errno);
    if (err.empty() && fsync(fd) != 0)
        err = "sync " + platform_path + ": " + strerror(errno);
    if (close(fd) != 0 && err.empty())
        err = "close " + platform_path + ": " + strerror(errno);
    if (err.empty() && rename(tmp.c_str(), host) != 0)
        err = "rename " + platform_path + ": " + strerror(errno);
    if (!err.empty())
        unlink(tmp.c_str());
    return err;
}

std::string updateCABundleOnDisk(const std::string &path,
                                 const google::protobuf::RepeatedPtrField<::gnoi::certificate::Certificate> &certs)
{
    tessalLogInfo("updating certificate bundle file %s with %d certificates", path.c_str(), certs.size());
    std::string bundle;
    for (const auto &c : certs)
        bundle += c.certificate();
    std::string err = writeFileAtomic(path, bundle, 0644);
    if (!err.empty())
        tessalLogError("error opening bundle file : %s", err.c_str());
    return err;
}

}  // namespace tessal
