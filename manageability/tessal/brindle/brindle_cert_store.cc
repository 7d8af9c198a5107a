#include "brindle/brindle_cert_store.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "brindle/brindle.h"
#include "brindle_store.h"
#include "plat_root.h"
#include "tessallog/tessallog.h"

namespace brindle {

namespace {

constexpr int kAttempts = 10;

// User name and password of the store login: a 0600 file of this user.
bool read_cred(std::string *user, std::string *pwd)
{
    char path[PLAT_PATH_MAX];
    if (plat_path("/misc/config/grpc/brindle_cert.cred", path, sizeof path) != 0)
        return false;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat sb;
    std::string text;
    if (fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_uid == getuid() && (sb.st_mode & 077) == 0) {
        char buf[512];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() < 4096)
            text.append(buf, static_cast<size_t>(n));
        OPENSSL_cleanse(buf, sizeof buf);
    }
    close(fd);
    size_t nl = text.find('\n');
    if (nl == std::string::npos)
        return false;
    *user = text.substr(0, nl);
    size_t end = text.find('\n', nl + 1);
    *pwd = text.substr(nl + 1, end == std::string::npos ? std::string::npos : end - nl - 1);
    OPENSSL_cleanse(&text[0], text.size());
    return !user->empty();
}

bool transient(int32_t code)
{
    return brindle_is_transient(static_cast<uint32_t>(code)) != 0;
}

}  // namespace

std::string EncodeCert(const std::string &cert, const std::string &key, time_t modified)
{
    return "tessal-cert 1\n" + std::to_string(static_cast<long long>(modified)) + "\n" + std::to_string(cert.size()) +
           "\n" + cert + std::to_string(key.size()) + "\n" + key;
}

bool DecodeCert(const std::string &text, std::string *cert, std::string *key, time_t *modified)
{
    size_t pos = 0;
    auto line = [&](std::string *out) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos)
            return false;
        *out = text.substr(pos, nl - pos);
        pos = nl + 1;
        return true;
    };
    auto number = [&](uint64_t *v) {
        std::string l;
        if (!line(&l) || l.empty() || l.size() > 19 || l.find_first_not_of("0123456789") != std::string::npos)
            return false;
        *v = std::stoull(l);
        return true;
    };
    auto bytes = [&](std::string *out) {
        uint64_t n;
        if (!number(&n) || n > text.size() - pos)
            return false;
        *out = text.substr(pos, n);
        pos += n;
        return true;
    };
    std::string magic;
    uint64_t t;
    if (!line(&magic) || magic != "tessal-cert 1" || !number(&t) || !bytes(cert) || !bytes(key))
        return false;
    *modified = static_cast<time_t>(t);
    return pos == text.size();
}

bool BrindleCertStore::pause()
{
    tessal::Waiter w;
    tessal::CancelWatch cw(stop_, &w);
    if (stop_ && stop_->cancelled())
        return false;
    w.wait(tessal::after(std::chrono::seconds(1)));
    return !(stop_ && stop_->cancelled());
}

std::string BrindleCertStore::token()
{
    std::lock_guard<std::mutex> g(mu_);
    return token_;
}

std::string BrindleCertStore::Init()
{
    std::string user, pwd;
    if (!read_cred(&user, &pwd))
        return "certificate store login failed: no store credentials";
    LoginResult r = BrindleLogin(user, pwd);
    OPENSSL_cleanse(&pwd[0], pwd.size());
    if (r.code != kOk)
        return "certificate store login failed: " + r.msg;
    {
        std::lock_guard<std::mutex> g(mu_);
        token_ = r.token;
    }
    for (;;) {
        int32_t count = 0;
        Result c = BrindleListCount(r.token, "", &count);
        if (!transient(c.code))
            return c.code == kOk ? "" : "certificate store error " + std::to_string(c.code);
        if (!pause())
            return "certificate store: stopped while waiting for the store";
    }
}

std::string BrindleCertStore::GetCertificate(const std::string &id, tessal::StoredCertificate *out)
{
    std::string content;
    Result r{0, ""};
    for (int i = 0; i < kAttempts; i++) {
        r = BrindleRead(token(), id + ".crt", &content);
        if (!transient(r.code) || !pause())
            break;
    }
    if (r.code != kOk)
        return "failed to get certificate, invalid certificate file, certificate ID : " + id;
    tessal::StoredCertificate sc;
    if (!DecodeCert(content, &sc.cert, &sc.key, &sc.modified))
        return "failed to decode certificate file, certificate ID : " + id + ", error: malformed";
    sc.id = id;
    *out = sc;
    return "";
}

std::string BrindleCertStore::AddCertificate(const std::string &id, const std::string &cert, const std::string &key)
{
    tessal::StoredCertificate sc;
    if (GetCertificate(id, &sc).empty())
        return "failed to add certificate, duplicate certificate ID : " + id + ", error: exists";
    Result r{0, ""};
    for (int i = 0; i < kAttempts; i++) {
        r = BrindleWrite(token(), id + ".crt", EncodeCert(cert, key, time(nullptr)));
        if (!transient(r.code) || !pause())
            break;
    }
    if (r.code != kOk)
        return "failed to add certificate, failed to write cert file to secure store: " + r.msg;
    return "";
}

std::string BrindleCertStore::UpdateCertificate(const std::string &id, const std::string &cert,
                                                const std::string &key)
{
    tessal::StoredCertificate sc;
    if (!GetCertificate(id, &sc).empty())
        return "failed to update certificate, invalid certificate ID : " + id;
    Result r{0, ""};
    for (int i = 0; i < kAttempts; i++) {
        r = BrindleUpdate(token(), id + ".crt", EncodeCert(cert, key, time(nullptr)));
        if (!transient(r.code) || !pause())
            break;
    }
    if (r.code != kOk)
        return "failed to update certificate, failed to write cert file to secure store: " + r.msg;
    return "";
}

std::string BrindleCertStore::DeleteCertificate(const std::string &id)
{
    Result r = BrindleDelete(token(), id + ".crt");
    return r.code == kOk ? "" : "failed to delete certificate, invalid certificate ID : " + id;
}

std::string BrindleCertStore::GetAllCertificates(std::vector<tessal::StoredCertificate> *out)
{
    out->clear();
    std::vector<So_Name_List> list;
    Result r = BrindleListDetail(token(), "", &list);
    if (r.code != kOk && r.code != kNoName)
        return "failed to list certificates: " + r.msg;
    for (const So_Name_List &e : list) {
        const std::string &n = e.So_name;
        if (n.size() <= 4 || n.compare(n.size() - 4, 4, ".crt") != 0)
            continue;
        tessal::StoredCertificate sc;
        if (GetCertificate(n.substr(0, n.size() - 4), &sc).empty())
            out->push_back(sc);
    }
    return "";
}

}  // namespace brindle
