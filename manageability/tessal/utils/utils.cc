#include "utils/utils.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plat_root.h"

namespace tessal {

namespace {

bool parse_ip(const std::string &text, unsigned char out[16], bool *is_v4)
{
    struct in_addr a4;
    if (inet_pton(AF_INET, text.c_str(), &a4) == 1) {
        *is_v4 = true;
        return true;
    }
    if (inet_pton(AF_INET6, text.c_str(), out) == 1) {
        static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        *is_v4 = memcmp(out, mapped, 12) == 0;
        return true;
    }
    return false;
}

}  // namespace

bool IsValidIPv4(const std::string &text)
{
    unsigned char b[16];
    bool v4 = false;
    return parse_ip(text, b, &v4) && v4;
}

bool IsValidIPv6(const std::string &text)
{
    unsigned char b[16];
    bool v4 = false;
    return parse_ip(text, b, &v4) && !v4;
}

std::string SimpleCopy(const std::string &src, const std::string &dst)
{
    int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return std::string("open ") + src + ": " + strerror(errno);
    std::string data;
    char buf[8192];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            std::string e = std::string("read ") + src + ": " + strerror(errno);
            close(in);
            return e;
        }
        if (n == 0)
            break;
        data.append(buf, static_cast<size_t>(n));
    }
    close(in);
    int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (out < 0)
        return std::string("open ") + dst + ": " + strerror(errno);
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = write(out, data.data() + off, data.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            std::string e = std::string("write ") + dst + ": " + strerror(errno);
            close(out);
            return e;
        }
        off += static_cast<size_t>(n);
    }
    close(out);
    return "";
}

int64_t getNumFromFile(const std::string &path, int64_t dflt)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return dflt;
    char buf[64];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return dflt;
    std::string s(buf, static_cast<size_t>(n));
    if (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    if (s.empty())
        return dflt;
    bool neg = false;
    size_t i = 0;
    if (s[0] == '-' || s[0] == '+') {
        neg = s[0] == '-';
        i = 1;
    }
    if (i == s.size() || s.size() - i > 18)
        return 0;
    int64_t v = 0;
    for (; i < s.size(); i++) {
        if (s[i] < '0' || s[i] > '9')
            return 0;
        v = v * 10 + (s[i] - '0');
    }
    return neg ? -v : v;
}

std::string host_path(const std::string &platform_path)
{
    char buf[PLAT_PATH_MAX];
    if (plat_path(platform_path.c_str(), buf, sizeof buf) != 0)
        return "";
    return buf;
}

bool path_exists(const std::string &host)
{
    struct stat st;
    return !host.empty() && stat(host.c_str(), &st) == 0;
}

}  // namespace tessal
