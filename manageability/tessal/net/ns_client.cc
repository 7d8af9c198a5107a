#include "net/ns_client.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "kit/tessallog.h"
#include "kit/utils/utils.h"
#include "net/netns.h"

namespace tessal {

namespace {

constexpr size_t kMaxPem = 1 << 20;

// Reads the whole file, refusing a symbolic link at its last part and
// anything longer than kMaxPem.
bool read_pem(const std::string &host, std::string *out, std::string *err)
{
    int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *err = "open " + host + ": " + strerror(errno);
        return false;
    }
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *err = "read " + host + ": " + strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        if (static_cast<uint64_t>(out->size()) + static_cast<uint64_t>(n) > kMaxPem) {
            *err = host + ": file too large";
            close(fd);
            return false;
        }
        out->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

// Number of certificates in a PEM text.
int count_certs(const std::string &pem)
{
    BIO *bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio)
        return 0;
    int n = 0;
    while (X509 *x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_free(x);
        n++;
    }
    BIO_free(bio);
    return n;
}

}  // namespace

std::string setNsForClient(const std::string &ns_path, int *fd)
{
    tessalLogInfo("ClientNs: set nsPath to %s", ns_path.c_str());
    std::string e;
    std::string host = host_path(ns_path);
    int nsfd = host.empty() ? -1 : nsOpen(host, &e);
    if (nsfd < 0) {
        if (host.empty())
            e = "refused path " + ns_path;
        tessalLogError("ClientNs: nsOpen %s err: %s", ns_path.c_str(), e.c_str());
        return e;
    }
    int rc = Setns(nsfd, CLONE_NEWNET);
    if (rc != 0) {
        tessalLogError("ClientNs: Setns error %s", strerror(rc));
        nsClose(nsfd);
        return strerror(rc);
    }
    *fd = nsfd;
    return "";
}

std::string nsDialerCheckAddTLSOption(std::vector<DialOption> *opts, bool tls, const std::string &pem_file,
                                      const std::string &server_host)
{
    if (!tls) {
        opts->push_back({grpc::InsecureChannelCredentials(), "", false});
        return "";
    }
    tessalLogInfo("mdtDialout: TLS pem: %s, Server host: %s\n", pem_file.c_str(), server_host.c_str());
    std::string pem, e;
    std::string host = host_path(pem_file);
    if (host.empty())
        e = "refused path " + pem_file;
    else if (read_pem(host, &pem, &e) && count_certs(pem) == 0)
        e = pem_file + ": no certificate found";
    std::shared_ptr<grpc::ChannelCredentials> creds;
    if (e.empty()) {
        grpc::SslCredentialsOptions o;
        o.pem_root_certs = pem;
        creds = grpc::SslCredentials(o);
        if (!creds)
            e = "cannot create TLS credentials";
    }
    if (!e.empty()) {
        tessalLogError("Failed to create TLS credentials %s", e.c_str());
        return e;
    }
    opts->push_back({creds, server_host, true});
    return "";
}

}  // namespace tessal
