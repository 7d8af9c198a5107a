#include "ssh_scenario.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dravo_tuple.h"
#include "tessa_test.h"

extern char **environ;

namespace ssh_scenario {

int run_all(const std::vector<std::string> &argv, std::string *out)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_adddup2(&fa, p[1], 2);
    std::vector<char *> args;
    for (auto &s : argv)
        args.push_back(const_cast<char *>(s.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    if (rc != 0) {
        close(p[0]);
        return -1;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR))
        if (n > 0 && out)
            out->append(buf, static_cast<size_t>(n));
    close(p[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

int dravo_cli(const std::vector<std::string> &args, std::string *out)
{
    std::vector<std::string> argv{tessa_test::bin_path("dravo")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_all(argv, out);
}

static std::string hex(void *buf, uint32_t len)
{
    std::string s;
    char b[3];
    for (uint32_t i = 0; i < len; i++) {
        snprintf(b, sizeof(b), "%02x", static_cast<uint8_t *>(buf)[i]);
        s += b;
    }
    free(buf);
    return s;
}

std::string tuple_hex_port_vrf(int port, const char *vrf)
{
    void *buf = nullptr;
    uint32_t len = 0;
    tuple_pack(&buf, &len, "%d%s", static_cast<int32_t>(port), vrf);
    return hex(buf, len);
}

std::string tuple_hex_port(int port)
{
    void *buf = nullptr;
    uint32_t len = 0;
    tuple_pack(&buf, &len, "%d", static_cast<int32_t>(port));
    return hex(buf, len);
}

std::string tuple_hex_vrf(const char *vrf)
{
    void *buf = nullptr;
    uint32_t len = 0;
    tuple_pack(&buf, &len, "%s", vrf);
    return hex(buf, len);
}

NetNs::NetNs()
{
    if (geteuid() != 0)
        return;
    name_ = "tessa-ssh-" + std::to_string(getpid()) + "-" + std::to_string(rand() % 100000);
    std::string out;
    ok_ = run_all({"/usr/sbin/ip", "netns", "add", name_}, &out) == 0 &&
          run_all({"/usr/sbin/ip", "-n", name_, "link", "set", "lo", "up"}, &out) == 0;
}

NetNs::~NetNs()
{
    if (!name_.empty()) {
        std::string out;
        run_all({"/usr/sbin/ip", "netns", "del", name_}, &out);
    }
}

std::string NetNs::listening()
{
    std::string out;
    run_all({"/usr/sbin/ip", "netns", "exec", name_, "/usr/bin/ss", "-ltn"}, &out);
    return out;
}

void sshd_dirs()
{
    mkdir("/run/sshd", 0755);
}

int connect_in(const std::string &ns_path, int family, const char *addr, int port)
{
    int result = -1;
    // setns moves only the calling thread, so a helper thread connects.
    std::thread t([&] {
        if (!ns_path.empty()) {
            int ns = open(ns_path.c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
                if (ns >= 0)
                    close(ns);
                return;
            }
            close(ns);
        }
        int s = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage ss;
        memset(&ss, 0, sizeof(ss));
        socklen_t sl;
        if (family == AF_INET) {
            auto *a = reinterpret_cast<sockaddr_in *>(&ss);
            a->sin_family = AF_INET;
            a->sin_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET, addr, &a->sin_addr);
            sl = sizeof(*a);
        } else {
            auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET6, addr, &a->sin6_addr);
            sl = sizeof(*a);
        }
        if (connect(s, reinterpret_cast<sockaddr *>(&ss), sl) != 0) {
            close(s);
            return;
        }
        result = s;
    });
    t.join();
    return result;
}

std::string read_until(int fd, const std::string &until, int *err, int timeout_ms)
{
    std::string got;
    *err = 0;
    for (;;) {
        if (!until.empty() && got.find(until) != std::string::npos)
            return got;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) {
            *err = ETIMEDOUT;
            return got;
        }
        char b[4096];
        ssize_t n = read(fd, b, sizeof(b));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *err = errno;
            return got;
        }
        if (n == 0)
            return got;
        got.append(b, static_cast<size_t>(n));
    }
}

}  // namespace ssh_scenario

namespace ssh_scenario {

std::string tuple_hex_strings(const std::vector<const char *> &texts, size_t slots)
{
    const char *s[10] = {};
    for (size_t i = 0; i < texts.size() && i < 10; i++)
        s[i] = texts[i];
    void *buf = nullptr;
    uint32_t len = 0;
    if (slots == 9)
        tuple_pack(&buf, &len, "%s%s%s%s%s%s%s%s%s", s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8]);
    else
        tuple_pack(&buf, &len, "%s%s%s%s%s%s%s%s%s%s", s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9]);
    return hex(buf, len);
}

std::string tuple_hex_ints9(const std::vector<int> &v)
{
    int32_t x[9] = {};
    for (size_t i = 0; i < v.size() && i < 9; i++)
        x[i] = v[i];
    void *buf = nullptr;
    uint32_t len = 0;
    tuple_pack(&buf, &len, "%d%d%d%d%d%d%d%d%d", x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7], x[8]);
    return hex(buf, len);
}

}  // namespace ssh_scenario
