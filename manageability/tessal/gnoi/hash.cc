#include "gnoi/hash.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "kit/tessallog.h"
#include "spawn_plat.h"
#include "vesk_file_validate.h"

namespace tessal {

std::string hexText(const std::string &bytes)
{
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

namespace {

// Runs prog with fd as standard input; its standard output into *out
// (at most 4 KiB). "" or the error.
std::string run_digest(const char *prog, int fd, std::string *out)
{
    if (lseek(fd, 0, SEEK_SET) < 0)
        return std::string("seek: ") + strerror(errno);
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return std::string("pipe: ") + strerror(errno);
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int map[3] = {fd, p[1], devnull};
    char *argv[] = {const_cast<char *>(prog), nullptr};
    pid_t pid = spawnp(prog, 3, map, nullptr, argv, nullptr);
    int err = errno;
    close(p[1]);
    if (devnull >= 0)
        close(devnull);
    if (pid < 0) {
        close(p[0]);
        return std::string("exec ") + prog + ": " + strerror(err);
    }
    char buf[512];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (out->size() < 4096)
            out->append(buf, static_cast<size_t>(n));
    }
    close(p[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::string(prog) + ": exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return "";
}

}  // namespace

std::string validateHash(int method, const std::string &expected, int fd, bool *match)
{
    *match = false;
    const char *prog = method == 1 ? "/usr/bin/sha256sum" : method == 2 ? "/usr/bin/sha512sum"
                                                        : method == 3   ? "/usr/bin/md5sum"
                                                                        : nullptr;
    if (!prog)
        return "Unknown Hash Type received";
    std::string out;
    std::string err = run_digest(prog, fd, &out);
    if (!err.empty()) {
        logger().Println({"gNOI: exec command return error: ", err});
        return err;
    }
    std::string computed;
    size_t b = out.find_first_not_of(" \t\r\n");
    if (b != std::string::npos)
        computed = out.substr(b, out.find_first_of(" \t\r\n", b) - b);
    std::string want = hexText(expected);
    logger().Println({"gNOI: calculated Hash: ", computed, " received Hash: ", want});
    *match = !computed.empty() && computed == want;
    return "";
}

std::string calcMd5Sum(const std::string &abspath, std::string *digest)
{
    int fd = vesk_file_open(abspath.c_str(), O_RDONLY, 0);
    if (fd < 0)
        return "open " + abspath + ": " + strerror(errno);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    std::string err;
    if (!ctx || EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1)
        err = "md5 unavailable";
    char buf[65536];
    while (err.empty()) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            err = "read " + abspath + ": " + strerror(errno);
        if (n <= 0)
            break;
        EVP_DigestUpdate(ctx, buf, static_cast<size_t>(n));
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (err.empty() && EVP_DigestFinal_ex(ctx, md, &len) == 1)
        digest->assign(reinterpret_cast<char *>(md), len);
    else if (err.empty())
        err = "md5 failed";
    EVP_MD_CTX_free(ctx);
    close(fd);
    return err;
}

}  // namespace tessal
