// Server TLS material: the active certificate handed to every handshake by a
// callback (so a certificate loaded later serves new connections without a
// restart), the CA pool for client verification, the certificate store, and
// the TLS set-up of a server start. TLS 1.2 and 1.3 only.
//
// Lock order: CertificateUpdateLock before SvrMgmt's svrToken before the
// material's Mutex.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/ssl.h>

#include "cfg/daemon.h"

namespace tessal {

class ServerTLSCertificate {
public:
    ServerTLSCertificate() = default;
    ~ServerTLSCertificate();
    ServerTLSCertificate(const ServerTLSCertificate &) = delete;
    ServerTLSCertificate &operator=(const ServerTLSCertificate &) = delete;

    // Parses the chain and its key; keeps the previous material on failure.
    // Returns "" or the error.
    std::string loadCertificate(const std::string &cert_pem, const std::string &key_pem);
    // Replaces the CA pool with the certificates of the text that parse.
    void loadCACertificatePool(const std::string &pem);
    std::pair<std::string, std::string> getCertificateAndKeyPEM();
    // Per-handshake callback: installs the active certificate on ssl.
    bool getCertificate(SSL *ssl);
    // The current CA pool with a reference for the caller, or nullptr.
    X509_STORE *caPoolRef();
    // Client-verification callback body; "" or the error.
    std::string verifyClientCertificate(X509 *leaf, STACK_OF(X509) * intermediates);
    bool loaded();

private:
    std::mutex Mutex;
    std::string cert;
    std::string key;
    X509 *leaf_ = nullptr;            // with chain_ and pkey_: the `certificate` pair
    STACK_OF(X509) *chain_ = nullptr;
    EVP_PKEY *pkey_ = nullptr;
    X509_STORE *caCertPool = nullptr;
};

ServerTLSCertificate &serverTLSCertificate();

// The certificate store the daemon keeps certificates in, by id.
struct StoredCertificate {
    std::string id, cert, key;
    int64_t modified = 0;  // nanoseconds since the epoch
};

class CertificateStore {
public:
    virtual ~CertificateStore() = default;
    virtual std::string AddCertificate(const std::string &id, const std::string &cert, const std::string &key) = 0;
    virtual std::string DeleteCertificate(const std::string &id) = 0;
    virtual std::string GetAllCertificates(std::vector<StoredCertificate> *out) = 0;
    virtual std::string GetCertificate(const std::string &id, StoredCertificate *out) = 0;
    virtual std::string Init() = 0;
    virtual std::string UpdateCertificate(const std::string &id, const std::string &cert, const std::string &key) = 0;
};

// The process's store: certificates kept in the secure-object store.
CertificateStore &certificateStore();

// Serialises certificate-id changes with gNOI certificate changes.
std::mutex &CertificateUpdateLock();

// Loads the stored certificate of id into the TLS material. "" or the error.
std::string loadCertificate(const std::string &id);

// Builds the server TLS context: certificate by callback, the given TLS 1.2
// cipher suites, client certificates required and verified when mutual.
// nullptr with *err set on failure.
std::shared_ptr<SSL_CTX> NewServerTLSThroughCallback(ServerTLSCertificate *m, const std::vector<uint16_t> &ciphers,
                                                     bool mutual, std::string *err);

// OpenSSL names of the TLS 1.2 suites with these ids, joined by ":".
std::string openssl_cipher_names(const std::vector<uint16_t> &ids);

// The TLS set-up of a server start of d's server manager, from d's
// configuration state; nullptr when it failed (already logged).
std::shared_ptr<SSL_CTX> tls_setup(const DaemonContext &d);

// Text of the OpenSSL error queue (emptied).
std::string ssl_errors();

}  // namespace tessal
