#include "svr/tessal_cert.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include "cfg/cfg_mgmt.h"
#include "cfg/daemon.h"
#include "kit/flags.h"
#include "plat_io.h"
#include "plat_root.h"
#include "svr/svr_mgmt.h"
#include "svr/tls_material.h"
#include "kit/tessald_vesk.h"
#include "kit/tessallog.h"
#include "kit/utils/utils.h"
#include "yfed_api.h"

namespace tessal {

namespace {

const char kCert[] = "/misc/config/grpc/tessal.pem";
const char kKey[] = "/misc/config/grpc/tessal.key";
const char kCA[] = "/misc/config/grpc/ca.cert";
const char kDir[] = "/misc/config/grpc";

// Host name and subject attributes of the self-signed certificate come from
// the platform description, so each install can set its own.
std::string cert_host()
{
    std::string h = plat_fact("tessald_cert_host", "");
    if (!h.empty())
        return h;
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) == 0 && buf[0])
        return buf;
    return "tessald";
}

bool add_name(X509_NAME *n, const char *field, const std::string &v)
{
    if (v.empty())
        return true;
    return X509_NAME_add_entry_by_txt(n, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(v.c_str()),
                                      -1, -1, 0) == 1;
}

bool add_ext(X509 *x, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    bool ok = X509_add_ext(x, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// Replaces a host file with data and mode, also when the file existed.
bool write_file(const std::string &host, const std::string &data, mode_t mode, std::string *err)
{
    if (plat_replace_file(host.c_str(), data.data(), data.size(), mode, 1) != 0) {
        *err = strerror(errno);
        return false;
    }
    return true;
}

std::string bio_text(BIO *b)
{
    char *p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    return n > 0 ? std::string(p, static_cast<size_t>(n)) : std::string();
}

}  // namespace

namespace {

// The subject (the router's facts, host and serial), issuer, validity of
// 20 years from now, key and extensions of the self-signed certificate x,
// signed; false when a step fails.
bool certFill(X509 *x, EVP_PKEY *pkey, const std::string &serial, const std::string &host, bool mutual,
              const unsigned char (&ski)[20], const unsigned char (&rnd)[4])
{
    uint32_t r = (static_cast<uint32_t>(rnd[0]) << 24) | (rnd[1] << 16) | (rnd[2] << 8) | rnd[3];
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), static_cast<long>(r % 9999));
    X509_NAME *n = X509_get_subject_name(x);
    bool ok = add_name(n, "C", plat_fact("tessald_cert_country", "")) &&
              add_name(n, "ST", plat_fact("tessald_cert_province", "")) &&
              add_name(n, "L", plat_fact("tessald_cert_locality", "")) &&
              add_name(n, "street", plat_fact("tessald_cert_street", "")) &&
              add_name(n, "postalCode", plat_fact("tessald_cert_postal_code", "")) &&
              add_name(n, "O", plat_fact("tessald_cert_organization", "")) &&
              add_name(n, "OU", plat_fact("tessald_cert_organizational_unit", "")) && add_name(n, "CN", host) &&
              add_name(n, "serialNumber", serial);
    if (!ok || X509_set_issuer_name(x, n) != 1)
        return false;
    time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    tm.tm_year += 20;
    time_t later = timegm(&tm);
    if (!ASN1_TIME_set(X509_getm_notBefore(x), now) || !ASN1_TIME_set(X509_getm_notAfter(x), later))
        return false;
    if (X509_set_pubkey(x, pkey) != 1)
        return false;
    if (!add_ext(x, NID_basic_constraints, "critical,CA:TRUE"))
        return false;
    ASN1_OCTET_STRING *os = ASN1_OCTET_STRING_new();
    bool ski_ok = os && ASN1_OCTET_STRING_set(os, ski, sizeof ski) == 1 &&
                  X509_add1_ext_i2d(x, NID_subject_key_identifier, os, 0, X509V3_ADD_DEFAULT) == 1;
    ASN1_OCTET_STRING_free(os);
    if (!ski_ok)
        return false;
    if (!add_ext(x, NID_subject_alt_name, ("DNS:" + host).c_str()))
        return false;
    if (mutual) {
        if (!add_ext(x, NID_ext_key_usage, "serverAuth,clientAuth"))
            return false;
        tessalLogInfo("%s", "Generate Mutual Auth Certificate");
    } else {
        tessalLogInfo("%s", "Generate Non-mutual Auth Certificate");
    }
    if (X509_sign(x, pkey, EVP_sha512()) <= 0) {
        tessalLogError("Create CA certificate: %s", ssl_errors().c_str());
        return false;
    }
    return true;
}

// The certificate and the key as PEM text; false when either cannot be
// encoded.
bool certEncode(X509 *x, EVP_PKEY *pkey, std::string *cert_pem, std::string *key_pem)
{
    BIO *cb = BIO_new(BIO_s_mem());
    BIO *kb = BIO_new(BIO_s_mem());
    bool enc = cb && kb && PEM_write_bio_X509(cb, x) == 1 &&
               PEM_write_bio_PrivateKey_traditional(kb, pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (enc) {
        *cert_pem = bio_text(cb);
        *key_pem = bio_text(kb);
    }
    BIO_free(cb);
    BIO_free_all(kb);
    return enc;
}

}  // namespace

int TessalCert::GenCert(const std::string &serial, const std::string &host, bool mutual)
{
    EVP_PKEY *pkey = EVP_RSA_gen(2048);
    if (!pkey) {
        tessalLogError("Generate private key: %s", ssl_errors().c_str());
        return -1;
    }
    unsigned char ski[20];
    unsigned char rnd[4];
    X509 *x = X509_new();
    int rc = -1;
    std::string cert_pem, key_pem, err;
    do {
        if (!x || RAND_bytes(ski, sizeof ski) != 1 || RAND_bytes(rnd, sizeof rnd) != 1)
            break;
        if (!certFill(x, pkey, serial, host, mutual, ski, rnd) || !certEncode(x, pkey, &cert_pem, &key_pem))
            break;
        // The certificate is public; it is not made world-writable.
        if (!write_file(host_path(kCert), cert_pem, 0644, &err)) {
            tessalLogError("Open %s for writing: %s", kCert, err.c_str());
            break;
        }
        if (!write_file(host_path(kKey), key_pem, 0600, &err)) {
            tessalLogError("Open %s for writing: %s", kKey, err.c_str());
            rc = 3;
            break;
        }
        rc = 0;
    } while (false);
    OPENSSL_cleanse(key_pem.data(), key_pem.size());
    OPENSSL_cleanse(ski, sizeof ski);
    X509_free(x);
    EVP_PKEY_free(pkey);
    ERR_clear_error();
    return rc;
}

std::pair<std::string, int> TessalCert::GetSubjectSN(const std::string &platform_path)
{
    std::string h = host_path(platform_path);
    FILE *f = h.empty() ? nullptr : fopen(h.c_str(), "rb");
    if (!f) {
        // No certificate yet (a first start) is expected: the caller makes one.
        if (errno == ENOENT)
            tessalLogInfo("Read file %s: %s (no certificate there yet)", platform_path.c_str(), strerror(errno));
        else
            tessalLogError("Read file %s: %s", platform_path.c_str(), strerror(errno));
        return {"", -1};
    }
    std::string data;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        data.append(buf, n);
    fclose(f);
    BIO *b = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
    char *name = nullptr, *header = nullptr;
    unsigned char *der = nullptr;
    long len = 0;
    if (!b || PEM_read_bio(b, &name, &header, &der, &len) != 1) {
        BIO_free(b);
        ERR_clear_error();
        tessalLogError("Find a certificate in %s", platform_path.c_str());
        return {"", -2};
    }
    BIO_free(b);
    const unsigned char *p = der;
    X509 *x = d2i_X509(nullptr, &p, len);
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(der);
    if (!x) {
        ERR_clear_error();
        return {"", -3};
    }
    std::string sn;
    X509_NAME *subj = X509_get_subject_name(x);
    int idx = X509_NAME_get_index_by_NID(subj, NID_serialNumber, -1);
    if (idx >= 0) {
        ASN1_STRING *s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subj, idx));
        unsigned char *utf8 = nullptr;
        int l = ASN1_STRING_to_UTF8(&utf8, s);
        if (l > 0)
            sn.assign(reinterpret_cast<char *>(utf8), static_cast<size_t>(l));
        OPENSSL_free(utf8);
    }
    X509_free(x);
    return {sn, 0};
}

int TessalCert::CheckAndGenCert(const std::string &serial, bool mutual)
{
    auto [sn, code] = GetSubjectSN(kCert);
    if (code == 0 && strcasecmp(sn.c_str(), serial.c_str()) == 0) {
        tessalLogInfo("Certificate for SN: %s already exists", serial.c_str());
        return 0;
    }
    plat_mkdirs(host_path(kDir).c_str(), 0755);
    tessalLogInfo("Create certificate using sn: %s", serial.c_str());
    int rc = GenCert(serial, cert_host(), mutual);
    if (rc != 0) {
        tessalLogError("Create cert with sn %s", serial.c_str());
        return rc;
    }
    std::string err = SimpleCopy(host_path(kCert), host_path(kCA));
    if (!err.empty()) {
        tessalLogError("Read file: %s", err.c_str());
        return 3;
    }
    return 0;
}

bool TessalCert::isValidFile(const std::string &platform_path)
{
    std::string h = host_path(platform_path);
    int fd = h.empty() ? -1 : open(h.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = false;
    if (fstat(fd, &st) != 0)
        tessalLogError("Get Stat of %s: %s", platform_path.c_str(), strerror(errno));
    else
        ok = st.st_size >= 100;
    close(fd);
    return ok;
}

bool TessalCert::hasValidCertKey()
{
    return isValidFile(kCert) && isValidFile(kKey);
}

bool prepTLSStart(const DaemonContext &d)
{
    if (!d.cfg.TLS())
        return true;
    tessalLogConf("%s", flags().cert_file.c_str());
    if (strcasecmp(flags().cert_file.c_str(), kCert) != 0 || strcasecmp(flags().key_file.c_str(), kKey) != 0)
        return true;
    std::string tp = d.cfg.GetTrustpoint();
    setTrustpointInUse(tp);
    bool useSelfSigned = true;
    std::string lib = host_path("/pkg/lib/libssl_vesk.so");
    if (tp.empty()) {
        tessalLogConf("%s", "Empty trustpoint, go self-signed");
    } else if (!path_exists(lib)) {
        tessalLogConf("%s", "No vexsec package, go self-signed ");
    } else {
        tessalLogConf("Trustpoint is: %s", tp.c_str());
        if (yfed_get_cert_key_from_tp(tp.c_str()) != 0) {
            tessalLogConf("%s", "No trustpoint cert in router, use self-signed cert");
        } else {
            useSelfSigned = false;
            tessalLogConf("Got key/cert from trustpoint %s", tp.c_str());
        }
    }
    TessalCert tc;
    if (useSelfSigned && (trustpointDeleted() || !tc.hasValidCertKey())) {
        setTrustpointDeleted(false);
        char *sn = nullptr;
        bool got = retry(
            std::chrono::seconds(1),
            [&]() -> std::string {
                free(sn);
                sn = nullptr;
                zumet rc = yfed_inv_get_serialnum(&sn);
                if (rc != 0 || !sn)
                    return yfed_get_zumet_string(rc);
                return "";
            },
            &d.svr.stopping());
        if (!got) {
            free(sn);
            tessalLogInfo("%s", "Read SN abandoned: the process is stopping");
            return false;
        }
        int rc = tc.CheckAndGenCert(sn, d.cfg.TLSMutual());
        free(sn);
        if (rc != 0) {
            tessalLogError("Failed to generate cert/key: %d", rc);
            flushTraces();
            tessald_proc_exit();
        }
    }
    if (!tc.isValidFile(kCA)) {
        tessalLogInfo("%s", "File ca.cert not found; copy from tessal.pem");
        std::string err = SimpleCopy(host_path(kCert), host_path(kCA));
        if (!err.empty())
            tessalLogError("Copy tessal.pem: %s", err.c_str());
    }
    if (flags().shell_start) {
        tessalLogConf("%s", "shell start, ignoring chkpt sync");
    } else {
        tessald_chkpt_sync_file(kCert);
        tessald_chkpt_sync_file(kKey);
        tessald_chkpt_sync_file(kCA);
    }
    return true;
}

}  // namespace tessal
