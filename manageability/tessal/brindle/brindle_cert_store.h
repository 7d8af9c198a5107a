// The daemon's certificate store on the secure-object store: each
// certificate ID is the object "<id>.crt" holding the certificate, its key
// and the time of the change. The store's login comes from the 0600 file
// "/misc/config/grpc/brindle_cert.cred" (user name line, password line).
#pragma once

#include "chan.h"
#include "tls_material.h"

namespace brindle {

class BrindleCertStore : public tessal::CertificateStore {
public:
    // stop: cancelled when the process stops; every retry wait wakes on it.
    explicit BrindleCertStore(const tessal::Cancel *stop) : stop_(stop) {}
    std::string AddCertificate(const std::string &id, const std::string &cert, const std::string &key) override;
    std::string DeleteCertificate(const std::string &id) override;
    std::string GetAllCertificates(std::vector<tessal::StoredCertificate> *out) override;
    std::string GetCertificate(const std::string &id, tessal::StoredCertificate *out) override;
    // Logs in, then waits (once a second, until the process stops) while
    // the store reports a transient error. "" on success.
    std::string Init() override;
    std::string UpdateCertificate(const std::string &id, const std::string &cert, const std::string &key) override;

private:
    std::string token();
    // Sleeps one second; false when the process stops meanwhile.
    bool pause();
    const tessal::Cancel *stop_;
    std::mutex mu_;
    std::string token_;  // guarded by mu_; never logged
};

// Encoding of a stored certificate (exposed for tests): "tessal-cert 1",
// the time, then the certificate and key each as a length line and bytes.
std::string EncodeCert(const std::string &cert, const std::string &key, time_t modified);
bool DecodeCert(const std::string &text, std::string *cert, std::string *key, time_t *modified);

}  // namespace brindle
