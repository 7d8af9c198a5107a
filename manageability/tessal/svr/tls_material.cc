#include "svr/tls_material.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "brindle/brindle_cert_store.h"
#include "cfg/cfg_mgmt.h"
#include "svr/svr_mgmt.h"
#include "cfg/daemon.h"
#include "kit/flags.h"
#include "svr/tessal_cert.h"
#include "kit/tessald_vesk.h"
#include "kit/tessallog.h"
#include "kit/utils/utils.h"

namespace tessal {

std::string ssl_errors()
{
    std::string s;
    unsigned long e;
    char buf[256];
    while ((e = ERR_get_error()) != 0) {
        ERR_error_string_n(e, buf, sizeof buf);
        if (!s.empty())
            s += "; ";
        s += buf;
    }
    return s.empty() ? "unknown TLS error" : s;
}

namespace {

bool parse_pair(const std::string &cert_pem, const std::string &key_pem, X509 **leaf, STACK_OF(X509) * *chain,
                EVP_PKEY **pkey, std::string *err)
{
    BIO *cb = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
    BIO *kb = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
    *leaf = cb ? PEM_read_bio_X509(cb, nullptr, nullptr, nullptr) : nullptr;
    *chain = sk_X509_new_null();
    *pkey = kb ? PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr) : nullptr;
    bool ok = *leaf && *pkey && *chain;
    if (ok) {
        X509 *x;
        while ((x = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr)) != nullptr)
            sk_X509_push(*chain, x);
        ERR_clear_error();
        if (X509_check_private_key(*leaf, *pkey) != 1) {
            *err = "tls: private key does not match public key";
            ok = false;
        }
    } else {
        *err = !*leaf ? "tls: failed to find any PEM data in certificate input"
                      : "tls: failed to find any PEM data in key input";
    }
    BIO_free(cb);
    BIO_free(kb);
    ERR_clear_error();
    if (!ok) {
        X509_free(*leaf);
        sk_X509_pop_free(*chain, X509_free);
        EVP_PKEY_free(*pkey);
        *leaf = nullptr;
        *chain = nullptr;
        *pkey = nullptr;
    }
    return ok;
}

// Logs the critical extensions that verification does not handle; they are
// then ignored, so none of them stops the verification.
void log_unhandled_critical(X509 *x)
{
    tessalLogConf("%s", "print unhandled critical extension");
    int n = X509_get_ext_count(x), k = 0;
    for (int i = 0; i < n; i++) {
        X509_EXTENSION *ext = X509_get_ext(x, i);
        if (!X509_EXTENSION_get_critical(ext) || X509_supported_extension(ext))
            continue;
        char oid[128];
        OBJ_obj2txt(oid, sizeof oid, X509_EXTENSION_get_object(ext), 1);
        tessalLogInfo("unhandled critical extension : %d => %s", k++, oid);
    }
}

int verify_cb(X509_STORE_CTX *sctx, void *arg)
{
    auto *m = static_cast<ServerTLSCertificate *>(arg);
    X509 *leaf = X509_STORE_CTX_get0_cert(sctx);
    STACK_OF(X509) *rest = X509_STORE_CTX_get0_untrusted(sctx);
    // The untrusted stack is the peer's whole chain, leaf first.
    int count = rest ? sk_X509_num(rest) : (leaf ? 1 : 0);
    tessalLogConf("Verify Client Certificate, length=%d", count);
    if (!leaf)
        return 0;
    log_unhandled_critical(leaf);
    for (int i = 0; rest && i < sk_X509_num(rest); i++)
        if (sk_X509_value(rest, i) != leaf)
            log_unhandled_critical(sk_X509_value(rest, i));
    // The CA pool in use now decides (a loaded CA bundle replaces it), not
    // the pool the server started with.
    std::string err = m->verifyClientCertificate(leaf, rest);
    if (!err.empty()) {
        X509_STORE_CTX_set_error(sctx, X509_V_ERR_CERT_REJECTED);
        return 0;
    }
    // The connection's verified chain (whose leaf names a certificate user)
    // is built here, against the same pool.
    X509_STORE *pool = m->caPoolRef();
    STACK_OF(X509) *trusted = pool ? X509_STORE_get1_all_certs(pool) : nullptr;
    X509_STORE_free(pool);
    if (!trusted)
        return 0;
    X509_STORE_CTX_set0_trusted_stack(sctx, trusted);
    X509_STORE_CTX_set_flags(sctx, X509_V_FLAG_IGNORE_CRITICAL);
    int ok = X509_verify_cert(sctx);
    X509_STORE_CTX_set0_trusted_stack(sctx, nullptr);
    sk_X509_pop_free(trusted, X509_free);
    return ok == 1 ? 1 : 0;
}

int cert_cb(SSL *ssl, void *arg)
{
    return static_cast<ServerTLSCertificate *>(arg)->getCertificate(ssl) ? 1 : 0;
}

}  // namespace

ServerTLSCertificate::~ServerTLSCertificate()
{
    X509_free(leaf_);
    sk_X509_pop_free(chain_, X509_free);
    EVP_PKEY_free(pkey_);
    X509_STORE_free(caCertPool);
    OPENSSL_cleanse(key.data(), key.size());
}

std::string ServerTLSCertificate::loadCertificate(const std::string &cert_pem, const std::string &key_pem)
{
    std::lock_guard<std::mutex> g(Mutex);
    tessalLogConf("%s", "Load Certificate");
    X509 *leaf;
    STACK_OF(X509) * chain;
    EVP_PKEY *pkey;
    std::string err;
    if (!parse_pair(cert_pem, key_pem, &leaf, &chain, &pkey, &err)) {
        tessalLogConf("ERROR! Load Certificate failed : %s", err.c_str());
        return err;
    }
    X509_free(leaf_);
    sk_X509_pop_free(chain_, X509_free);
    EVP_PKEY_free(pkey_);
    leaf_ = leaf;
    chain_ = chain;
    pkey_ = pkey;
    OPENSSL_cleanse(key.data(), key.size());
    cert = cert_pem;
    key = key_pem;
    return "";
}

void ServerTLSCertificate::loadCACertificatePool(const std::string &pem)
{
    std::lock_guard<std::mutex> g(Mutex);
    tessalLogConf("Load CA Certificate Pool, length=%zu", pem.size());
    X509_STORE *pool = X509_STORE_new();
    if (!pool)
        return;
    BIO *b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    // Blocks that do not parse are skipped, as are non-certificate blocks.
    for (;;) {
        X509 *x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
        if (!x) {
            unsigned long e = ERR_peek_last_error();
            if (ERR_GET_REASON(e) == PEM_R_NO_START_LINE || e == 0)
                break;
            ERR_clear_error();
            continue;
        }
        X509_STORE_add_cert(pool, x);
        X509_free(x);
    }
    ERR_clear_error();
    BIO_free(b);
    X509_STORE_free(caCertPool);
    caCertPool = pool;
}

std::pair<std::string, std::string> ServerTLSCertificate::getCertificateAndKeyPEM()
{
    std::lock_guard<std::mutex> g(Mutex);
    tessalLogConf("%s", "Get current active certificate Cert and key PEM");
    return {cert, key};
}

bool ServerTLSCertificate::getCertificate(SSL *ssl)
{
    std::lock_guard<std::mutex> g(Mutex);
    tessalLogConf("%s", "Get current active certificate");
    if (!leaf_ || !pkey_)
        return false;
    return SSL_use_certificate(ssl, leaf_) == 1 && SSL_use_PrivateKey(ssl, pkey_) == 1 &&
           SSL_set1_chain(ssl, chain_) == 1;
}

X509_STORE *ServerTLSCertificate::caPoolRef()
{
    std::lock_guard<std::mutex> g(Mutex);
    if (caCertPool)
        X509_STORE_up_ref(caCertPool);
    return caCertPool;
}

bool ServerTLSCertificate::loaded()
{
    std::lock_guard<std::mutex> g(Mutex);
    return leaf_ != nullptr;
}

std::string ServerTLSCertificate::verifyClientCertificate(X509 *leaf, STACK_OF(X509) * intermediates)
{
    X509_STORE *pool = caPoolRef();
    std::string err;
    X509_STORE_CTX *ctx = X509_STORE_CTX_new();
    if (!pool || !ctx || X509_STORE_CTX_init(ctx, pool, leaf, intermediates) != 1) {
        err = "no CA pool";
    } else {
        // A client certificate limited to client authentication is a valid
        // client certificate, so it is checked for client use.
        X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_CLIENT);
        X509_STORE_CTX_set_flags(ctx, X509_V_FLAG_IGNORE_CRITICAL);
        if (X509_verify_cert(ctx) != 1)
            err = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
    }
    if (!err.empty())
        tessalLogError("Failed to verify certificate against cert pool : %s", err.c_str());
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(pool);
    ERR_clear_error();
    return err;
}

ServerTLSCertificate &serverTLSCertificate()
{
    static auto *m = new ServerTLSCertificate();  // lives for the process
    return *m;
}

CertificateStore &certificateStore()
{
    static auto *s = new brindle::BrindleCertStore(&svr().stopping());
    return *s;
}

std::mutex &CertificateUpdateLock()
{
    static std::mutex m;
    return m;
}

std::string loadCertificate(const std::string &id)
{
    StoredCertificate sc;
    std::string err = certificateStore().GetCertificate(id, &sc);
    if (!err.empty()) {
        tessalLogError("%s", err.c_str());
        tessald_kelvomsg_failure("Failed to load server certificate");
        return err;
    }
    tessalLogConf("%s", "Load Certificate");
    serverTLSCertificate().loadCertificate(sc.cert, sc.key);
    return "";
}

std::string openssl_cipher_names(const std::vector<uint16_t> &ids)
{
    SSL_CTX *tmp = SSL_CTX_new(TLS_method());
    std::string out;
    if (!tmp)
        return out;
    SSL_CTX_set_cipher_list(tmp, "ALL:COMPLEMENTOFALL:@SECLEVEL=0");
    STACK_OF(SSL_CIPHER) *sk = SSL_CTX_get_ciphers(tmp);
    for (uint16_t id : ids) {
        for (int i = 0; sk && i < sk_SSL_CIPHER_num(sk); i++) {
            const SSL_CIPHER *c = sk_SSL_CIPHER_value(sk, i);
            if (SSL_CIPHER_get_protocol_id(c) == id) {
                if (!out.empty())
                    out += ":";
                out += SSL_CIPHER_get_name(c);
                break;
            }
        }
    }
    SSL_CTX_free(tmp);
    return out;
}

std::shared_ptr<SSL_CTX> NewServerTLSThroughCallback(ServerTLSCertificate *m, const std::vector<uint16_t> &ciphers,
                                                     bool mutual, std::string *err)
{
    SSL_CTX *raw = SSL_CTX_new(TLS_server_method());
    if (!raw) {
        *err = ssl_errors();
        return nullptr;
    }
    std::shared_ptr<SSL_CTX> ctx(raw, SSL_CTX_free);
    // TLS 1.0 and 1.1 are refused whatever the TLS 1.0 setting says.
    SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(raw, TLS1_3_VERSION);
    SSL_CTX_set_options(raw, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    std::string names = openssl_cipher_names(ciphers);
    if (names.empty() || SSL_CTX_set_cipher_list(raw, names.c_str()) != 1) {
        *err = "no usable cipher suite in the configured list";
        return nullptr;
    }
    static const unsigned char h2[] = {2, 'h', '2'};
    SSL_CTX_set_alpn_select_cb(
        raw,
        [](SSL *, const unsigned char **out, unsigned char *outlen, const unsigned char *in, unsigned int inlen,
           void *) -> int {
            unsigned char *sel = nullptr;
            if (SSL_select_next_proto(&sel, outlen, h2, sizeof h2, in, inlen) != OPENSSL_NPN_NEGOTIATED)
                return SSL_TLSEXT_ERR_NOACK;
            *out = sel;
            return SSL_TLSEXT_ERR_OK;
        },
        nullptr);
    SSL_CTX_set_cert_cb(raw, cert_cb, m);
    if (mutual) {
        X509_STORE *pool = m->caPoolRef();
        if (pool)
            SSL_CTX_set_cert_store(raw, pool);  // takes the reference
        SSL_CTX_set_verify(raw, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        SSL_CTX_set_cert_verify_callback(raw, verify_cb, m);
        SSL_CTX_set_purpose(raw, X509_PURPOSE_SSL_CLIENT);
        // No session is resumed: each connection's certificate is checked
        // against the pool as it stands, and a client offering an old
        // session gets a full handshake rather than a refusal.
        SSL_CTX_set_session_cache_mode(raw, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_options(raw, SSL_OP_NO_TICKET);
        SSL_CTX_set_num_tickets(raw, 0);
    } else {
        SSL_CTX_set_verify(raw, SSL_VERIFY_NONE, nullptr);
    }
    return ctx;
}

namespace {

bool read_file(const std::string &platform_path, std::string *out, std::string *err)
{
    std::string h = host_path(platform_path);
    FILE *f = h.empty() ? nullptr : fopen(h.c_str(), "rb");
    if (!f) {
        *err = "open " + platform_path + ": " + strerror(errno);
        return false;
    }
    out->clear();
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out->append(buf, n);
    fclose(f);
    return true;
}

}  // namespace

std::shared_ptr<SSL_CTX> tls_setup(const DaemonContext &d)
{
    tessalLogConf("%s", "Enabled TLS for Cordane Services");
    if (!prepTLSStart(d))
        return nullptr;
    std::vector<uint16_t> ciphers = d.cfg.SetTLSCipherOperational();
    std::string cert_pem, key_pem, ca_pem, err;
    if (!read_file("/misc/config/grpc/tessal.pem", &cert_pem, &err)) {
        tessalLogError("Read default CA cert file: %s", err.c_str());
        return nullptr;
    }
    if (!read_file(flags().key_file, &key_pem, &err)) {
        tessalLogError("Read default CA key file: %s", err.c_str());
        return nullptr;
    }
    StoredCertificate sc;
    if (!certificateStore().GetCertificate("--DEFAULT--", &sc).empty()) {
        err = certificateStore().AddCertificate("--DEFAULT--", cert_pem, key_pem);
        if (!err.empty())
            tessalLogError("failure to Add default certificate to certificate store : %s", err.c_str());
    } else if (!certificateStore().UpdateCertificate("--DEFAULT--", cert_pem, key_pem).empty()) {
        tessalLogError("%s", "failure to update default certificate to certificate store");
    }
    std::string id = d.cfg.Cert();
    tessalLogConf("Active certificate ID : %s", id.c_str());
    if (!id.empty()) {
        tessalLogConf("Load certificate ID : %s", id.c_str());
        loadCertificate(id);
    } else {
        tessalLogConf("%s", "Load Default certificate");
        if (!loadCertificate("--DEFAULT--").empty()) {
            // Without the secure store the default still comes from its files.
            tessalLogConf("%s", "Default certificate served from its files");
            serverTLSCertificate().loadCertificate(cert_pem, key_pem);
        }
    }
    OPENSSL_cleanse(key_pem.data(), key_pem.size());
    if (!read_file(flags().ca_file, &ca_pem, &err)) {
        tessalLogError("Read CA cert file error: %s", err.c_str());
        return nullptr;
    }
    serverTLSCertificate().loadCACertificatePool(ca_pem);
    bool mutual = d.cfg.TLSMutual();
    auto ctx = NewServerTLSThroughCallback(&serverTLSCertificate(), ciphers, mutual, &err);
    if (!ctx) {
        tessalLogError("TLS set-up: %s", err.c_str());
        return nullptr;
    }
    tessalLogConf("%s", mutual ? "Start gRPC with TLS mutual" : "Start gRPC with TLS (non-mutual)");
    return ctx;
}

}  // namespace tessal
