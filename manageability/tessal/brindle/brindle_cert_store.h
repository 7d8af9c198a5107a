// The daemon's certificate store on the secure-object store: each
// certificate ID is the object "<id>.crt" holding one JSON record of the
// certificate, its key and the time of the change. Calls the store reports
// as transient are retried. The store's login (Username, Password) comes
// from the 0600 file "/misc/config/grpc/brindle_cert.cred" (user name line,
// password line); the user name defaults to "tessald", the password has no
// built-in value.
#pragma once

#include <chrono>
#include <functional>

#include "kit/chan.h"
#include "svr/tls_material.h"

namespace brindle {

class BrindleCertStore : public tessal::CertificateStore {
public:
    // stop: cancelled when the process stops; every retry wait wakes on it.
    explicit BrindleCertStore(const tessal::Cancel *stop) : stop_(stop) {}
    std::string AddCertificate(const std::string &id, const std::string &cert, const std::string &key) override;
    std::string DeleteCertificate(const std::string &id) override;
    // The stored certificates; never an error.
    std::string GetAllCertificates(std::vector<tessal::StoredCertificate> *out) override;
    std::string GetCertificate(const std::string &id, tessal::StoredCertificate *out) override;
    // Logs in, then asks the list count once a second (until the process
    // stops) while the store reports a transient error. "" on success.
    std::string Init() override;
    std::string UpdateCertificate(const std::string &id, const std::string &cert, const std::string &key) override;

    std::string Username = "tessald";
    // Seconds between two attempts of a retried call (tests shorten it).
    std::chrono::milliseconds Interval{1000};

private:
    std::string token();
    // Runs attempt up to count times, Interval apart, while it answers a
    // transient status; the last status (0 when none ran).
    int32_t retry(int64_t count, const std::function<int32_t()> &attempt);
    const tessal::Cancel *stop_;
    std::mutex mu_;
    std::string Token;  // guarded by mu_; never logged
};

// Statuses of the secure store worth another attempt.
bool brindleTransient(int32_t status);
// brindleRetry: count attempts, interval apart, each returning a store status.
int32_t brindleRetry(int64_t count, std::chrono::milliseconds interval, const std::function<int32_t()> &attempt,
                     const tessal::Cancel *stop = nullptr);
// True when the extension of name (from the last "." after the last "/")
// is exactly ".crt".
bool isCertificateFilename(const std::string &name);
// The object content: {"Certificate":...,"PrivKey":...,"ModificationTime":ns}.
std::string CertificateInfo2JSON(const std::string &cert, const std::string &key, int64_t modified);
// "" or the decoding error; missing members are empty or 0.
std::string JSON2CertificateInfo(const std::string &content, std::string *cert, std::string *key, int64_t *modified);

}  // namespace brindle
