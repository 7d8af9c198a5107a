#include "brindle/brindle_cert_store.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include "brindle/brindle.h"
#include "brindle_store.h"
#include "kit/tessallog.h"
#include "kit/utils/input_bounds.h"
#include "plat_root.h"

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
    if (nl == std::string::npos) {
        OPENSSL_cleanse(text.data(), text.size());
        return false;
    }
    if (nl > 0)
        *user = text.substr(0, nl);
    size_t end = text.find('\n', nl + 1);
    *pwd = text.substr(nl + 1, end == std::string::npos ? std::string::npos : end - nl - 1);
    OPENSSL_cleanse(text.data(), text.size());
    return true;
}

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void jsonString(std::string *out, const std::string &s)
{
    static const char hex[] = "0123456789abcdef";
    *out += '"';
    for (size_t i = 0; i < s.size(); i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '"': *out += "\\\""; break;
        case '\\': *out += "\\\\"; break;
        case '\n': *out += "\\n"; break;
        case '\r': *out += "\\r"; break;
        case '\t': *out += "\\t"; break;
        case '<':
        case '>':
        case '&':
            *out += "\\u00";
            *out += hex[c >> 4];
            *out += hex[c & 15];
            break;
        default:
            if (c < 0x20) {
                *out += "\\u00";
                *out += hex[c >> 4];
                *out += hex[c & 15];
            } else if (c == 0xe2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(s[i + 2]) == 0xa8 ||
                        static_cast<unsigned char>(s[i + 2]) == 0xa9)) {
                *out += static_cast<unsigned char>(s[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
                i += 2;
            } else {
                *out += static_cast<char>(c);
            }
        }
    }
    *out += '"';
}

}  // namespace

// What a status of the store means, for the log: a read of a certificate
// not stored yet (the first start) is no fault.
static const char *brindleStatusNote(int32_t status)
{
    switch (static_cast<uint32_t>(status)) {
    case BRINDLE_ERR_NOT_FOUND: return " (no such object: nothing stored under that name yet)";
    case BRINDLE_ERR_EXISTS: return " (the object exists already)";
    case BRINDLE_ERR_BAD_ARG: return " (invalid argument)";
    case BRINDLE_ERR_IO: return " (the store could not read or write its file)";
    default: return "";
    }
}

bool brindleTransient(int32_t status)
{
    return status == 256 || status == 1024 || status == 1281 || status == 1283 || status == 1541;
}

int32_t brindleRetry(int64_t count, std::chrono::milliseconds interval, const std::function<int32_t()> &attempt,
                     const tessal::Cancel *stop)
{
    int32_t last = 0;
    for (int64_t i = 0; i < count; i++) {
        last = attempt();
        if (last == kOk) {
            tessalLogInfo("%s", "Retry success");
            return last;
        }
        if (!brindleTransient(last)) {
            tessalLogInfo("Non retryable failure. Vaulk error code : %d%s", last, brindleStatusNote(last));
            return last;
        }
        tessalLogInfo("Retry failure. Vaulk error code : %d", last);
        if (i + 1 == count)
            break;
        tessal::Waiter w;
        tessal::CancelWatch cw(stop, &w);
        if (stop && stop->cancelled())
            return last;
        w.wait(tessal::after(interval));
        if (stop && stop->cancelled())
            return last;
    }
    return last;
}

bool isCertificateFilename(const std::string &name)
{
    size_t slash = name.rfind('/');
    size_t dot = name.rfind('.');
    std::string ext;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        ext = name.substr(dot);
    tessalLogInfo("isCertificateFilename --- >%s, %s", name.c_str(), ext.c_str());
    return ext == ".crt";
}

std::string CertificateInfo2JSON(const std::string &cert, const std::string &key, int64_t modified)
{
    std::string out = "{\"Certificate\":";
    jsonString(&out, cert);
    out += ",\"PrivKey\":";
    jsonString(&out, key);
    out += ",\"ModificationTime\":" + std::to_string(modified) + "}";
    return out;
}

std::string JSON2CertificateInfo(const std::string &content, std::string *cert, std::string *key, int64_t *modified)
{
    nlohmann::json j = tessal::parseJsonOrDiscarded<nlohmann::json>(content);
    std::string err;
    if (j.is_discarded() || !j.is_object()) {
        err = "invalid certificate record";
    } else {
        cert->clear();
        key->clear();
        *modified = 0;
        auto text = [&](const char *name, std::string *out) {
            auto it = j.find(name);
            if (it == j.end() || it->is_null())
                return true;
            if (!it->is_string())
                return false;
            *out = it->get<std::string>();
            return true;
        };
        auto t = j.find("ModificationTime");
        if (!text("Certificate", cert) || !text("PrivKey", key))
            err = "certificate record member is not a text";
        else if (t != j.end() && !t->is_null() && !t->is_number_integer())
            err = "certificate record time is not an integer";
        else if (t != j.end() && t->is_number_integer())
            *modified = t->get<int64_t>();
    }
    if (!err.empty())
        tessalLogError("gNOI: %s", err.c_str());
    return err;
}

std::string BrindleCertStore::token()
{
    std::lock_guard<std::mutex> g(mu_);
    return Token;
}

int32_t BrindleCertStore::retry(int64_t count, const std::function<int32_t()> &attempt)
{
    return brindleRetry(count, Interval, attempt, stop_);
}

std::string BrindleCertStore::Init()
{
    std::string pwd;
    std::string user = Username;
    LoginResult r{"", 0, "Login failed"};
    if (read_cred(&user, &pwd)) {
        Username = user;
        r = BrindleLogin(user, pwd);
    }
    OPENSSL_cleanse(pwd.data(), pwd.size());
    if (r.code != kOk) {
        tessalLogError("Failed to log into Vaulk serve : %s", r.msg.c_str());
        return "Failed to log into Vaulk server : " + r.msg;
    }
    {
        std::lock_guard<std::mutex> g(mu_);
        Token = r.token;
    }
    OPENSSL_cleanse(r.token.data(), r.token.size());
    tessalLogInfo("%s", "Login to Vaulk server successful");
    int32_t st = retry(INT64_MAX, [this] {
        tessalLogInfo("%s", "Init:BrindleListCount");
        int32_t count = 0;
        return BrindleListCount(token(), "", &count).code;
    });
    if (st == kOk)
        return "";
    tessalLogError("Failed brindle list count,Vaulk server is not accessible : Vaulk error ID: %d", st);
    printf("Failed brindle list count,Vaulk server is not accessible : Vaulk error ID: %d\n", st);
    fflush(stdout);
    return "failed brindle list count,Vaulk server is not accessible : Vaulk error ID: " + std::to_string(st);
}

std::string BrindleCertStore::GetCertificate(const std::string &id, tessal::StoredCertificate *out)
{
    std::string content;
    int32_t st = retry(kAttempts, [&] {
        tessalLogInfo("%s", "GetCertificate:BrindleRead");
        content.clear();
        return BrindleRead(token(), id + ".crt", &content).code;
    });
    if (st != kOk)
        return "failed to get certificate, invalid certificate file, certificate ID : " + id;
    tessal::StoredCertificate sc;
    std::string err = JSON2CertificateInfo(content, &sc.cert, &sc.key, &sc.modified);
    OPENSSL_cleanse(content.data(), content.size());
    if (!err.empty())
        return "failed to decode certificate file, certificate ID : " + id + ", error: " + err;
    sc.id = id;
    *out = std::move(sc);
    return "";
}

std::string BrindleCertStore::AddCertificate(const std::string &id, const std::string &cert, const std::string &key)
{
    std::string content, msg;
    int32_t st = retry(kAttempts, [&] {
        tessalLogInfo("%s", "AddCertificate:BrindleRead");
        content.clear();
        Result r = BrindleRead(token(), id + ".crt", &content);
        msg = r.msg;
        return r.code;
    });
    OPENSSL_cleanse(content.data(), content.size());
    if (st == kOk)
        return "failed to add certificate, duplicate certificate ID : " + id + ", error: " + msg;
    std::string rec = CertificateInfo2JSON(cert, key, nowNs());
    st = retry(kAttempts, [&] {
        tessalLogInfo("%s", "AddCertificate:BrindleWrite");
        Result r = BrindleWrite(token(), id + ".crt", rec);
        msg = r.msg;
        return r.code;
    });
    OPENSSL_cleanse(rec.data(), rec.size());
    if (st == kOk)
        return "";
    return "failed to add certificate, failed to write cert file to Vaulk. certificate ID : " + id + ", error: " + msg;
}

std::string BrindleCertStore::UpdateCertificate(const std::string &id, const std::string &cert,
                                                const std::string &key)
{
    std::string content, msg;
    int32_t st = retry(kAttempts, [&] {
        tessalLogInfo("%s", "UpdateCertificate:BrindleRead");
        content.clear();
        return BrindleRead(token(), id + ".crt", &content).code;
    });
    OPENSSL_cleanse(content.data(), content.size());
    if (st != kOk)
        return "failed to update certificate, invalid certificate ID : " + id;
    std::string rec = CertificateInfo2JSON(cert, key, nowNs());
    st = retry(kAttempts, [&] {
        tessalLogInfo("%s", "UpdateCertificate:BrindleUpdate");
        Result r = BrindleUpdate(token(), id + ".crt", rec);
        msg = r.msg;
        return r.code;
    });
    OPENSSL_cleanse(rec.data(), rec.size());
    if (st == kOk)
        return "";
    return "failed to update certificate, failed to write cert file to Vaulk. certificate ID : " + id +
           ", error: " + msg;
}

std::string BrindleCertStore::DeleteCertificate(const std::string &id)
{
    std::string content;
    int32_t st = retry(kAttempts, [&] {
        tessalLogInfo("%s", "DeleteCertificate:BrindleRead");
        content.clear();
        return BrindleRead(token(), id + ".crt", &content).code;
    });
    OPENSSL_cleanse(content.data(), content.size());
    if (st != kOk)
        return "failed to delete certificate, invalid certificate ID : " + id;
    st = retry(kAttempts, [&] {
        tessalLogInfo("%s", "DeleteCertificate:BrindleDelete");
        return BrindleDelete(token(), id + ".crt").code;
    });
    if (st == kOk)
        return "";
    return "failed to delete certificate, failed to delete cert file from Vaulk. certificate ID : " + id;
}

std::string BrindleCertStore::GetAllCertificates(std::vector<tessal::StoredCertificate> *out)
{
    out->clear();
    tessalLogInfo("%s", "GetAllCertificates");
    std::vector<So_Name_List> list;
    BrindleListDetail(token(), "", &list);
    for (const So_Name_List &e : list) {
        const std::string &n = e.So_name;
        if (!isCertificateFilename(n))
            continue;
        std::string id = n.substr(0, n.size() - 4);
        tessalLogInfo("So_name --- >%s, %s", n.c_str(), id.c_str());
        tessal::StoredCertificate sc;
        std::string err = GetCertificate(id, &sc);
        if (!err.empty()) {
            tessalLogError("Error retrieving certificate record from storage, file : %s, %s", n.c_str(), err.c_str());
            continue;
        }
        sc.key.clear();  // listing never carries keys
        out->push_back(std::move(sc));
    }
    return "";
}

}  // namespace brindle
