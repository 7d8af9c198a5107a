// Interim platform library for the daemon until libtessaldvesk exists: the
// entry points the daemon calls, the trace service writing to the log file,
// and an event thread that takes configuration items from the local socket
// "/dev/tessald" (0600, same user only) and runs slot 1 one at a time, as the
// library's event thread does with applied configuration.
//
// Item line (tab separated): code, integer value, then texts. For the
// listen-address item the texts are the addresses. Answer: "ok\n".
#include "tessald_vesk.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "brevo_vrf.h"
#include "plat_io.h"
#include "plat_root.h"
#include "plat_unix.h"

namespace {

constexpr size_t kMaxLine = 8192;
constexpr size_t kMaxTexts = 32;

void write_line(const char *tag, const char *text)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    localtime_r(&tv.tv_sec, &tm);
    char ts[64];
    snprintf(ts, sizeof ts, "%04d/%02d/%02d %02d:%02d:%02d.%06ld ", tm.tm_year + 1900, tm.tm_mon + 1,
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long>(tv.tv_usec));
    std::string line = std::string(ts) + tag + text;
    // A line that brings its own end (Println) is still one line.
    if (line.back() != '\n')
        line += '\n';
    plat_write_all(STDOUT_FILENO, line.data(), line.size());
}

std::vector<std::string> split_tabs(const std::string &s)
{
    std::vector<std::string> out;
    size_t b = 0;
    for (;;) {
        size_t e = s.find('\t', b);
        out.push_back(s.substr(b, e == std::string::npos ? std::string::npos : e - b));
        if (e == std::string::npos)
            return out;
        b = e + 1;
    }
}

bool parse_u32(const std::string &s, uint64_t *out)
{
    if (s.empty() || s.size() > 10)
        return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > 0xffffffffULL)
        return false;
    *out = v;
    return true;
}

// Runs one item line; returns the answer line.
std::string run_item(tessald_cfg_notif_fn slot1, const std::string &line)
{
    std::vector<std::string> f = split_tabs(line);
    uint64_t code, value;
    if (f.size() < 2 || !parse_u32(f[0], &code) || !parse_u32(f[1], &value))
        return "error bad item\n";
    std::vector<std::string> texts(f.begin() + 2, f.end());
    if (texts.size() > kMaxTexts)
        return "error too many texts\n";
    if (code == 120) {
        if (value != texts.size())
            return "error count mismatch\n";
        std::vector<const char *> arr;
        for (auto &t : texts)
            arr.push_back(t.c_str());
        arr.push_back(nullptr);
        slot1(code, value, arr.data(), nullptr);
    } else {
        const char *t1 = texts.size() > 0 ? texts[0].c_str() : nullptr;
        const char *t2 = texts.size() > 1 ? texts[1].c_str() : nullptr;
        slot1(code, value, t1, t2);
    }
    return "ok\n";
}

void serve_client(tessald_cfg_notif_fn slot1, int fd)
{
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || (cred.uid != getuid() && cred.uid != 0)) {
        write_line("error: ", "item socket: peer refused");
        return;
    }
    std::string buf;
    char chunk[1024];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        buf.append(chunk, static_cast<size_t>(n));
        size_t nl;
        while ((nl = buf.find('\n')) != std::string::npos) {
            std::string line = buf.substr(0, nl);
            buf.erase(0, nl + 1);
            std::string ans = run_item(slot1, line);
            if (write(fd, ans.data(), ans.size()) < 0)
                return;
        }
        if (buf.size() > kMaxLine) {
            const char msg[] = "error line too long\n";
            (void)!write(fd, msg, sizeof msg - 1);
            return;
        }
    }
}

void event_thread(tessald_cfg_notif_fn slot1, int lfd)
{
    for (;;) {
        int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            write_line("error: ", "item socket: accept failed");
            return;
        }
        serve_client(slot1, fd);
        close(fd);
    }
}

}  // namespace

extern "C" int tessald_init(void *const slots[TESSALD_CB_SLOTS])
{
    if (!slots || !slots[0])
        return 0;
    auto slot1 = reinterpret_cast<tessald_cfg_notif_fn>(slots[0]);
    char path[PLAT_PATH_MAX];
    if (plat_path("/dev/tessald", path, sizeof path) != 0 || plat_mkdirs_for(path) != 0)
        tessald_proc_exit();
    int lfd = plat_unix_listen(path, 0, 0600, 8, nullptr);
    if (lfd < 0) {
        write_line("error: ", "item socket: cannot listen on /dev/tessald");
        tessald_proc_exit();
    }
    std::thread(event_thread, slot1, lfd).detach();
    return 0;
}

extern "C" void tessald_proc_exit(void)
{
    write_line("syslog: ", "tessald: exit on failure");
    _exit(1);
}

extern "C" void tessald_async_proc_exit(void)
{
    write_line("syslog: ", "tessald: orderly exit");
    _exit(0);
}

extern "C" void tessald_kelvomsg_failure(const char *text)
{
    write_line("syslog: TESSAL-3-FAILURE: ", text ? text : "");
}

extern "C" void tessald_kelvomsg_service_start(void)
{
    write_line("syslog: TESSAL-6-SERVICE_START: ", "gRPC service started");
}

extern "C" void tessald_kelvomsg_service_stop(void)
{
    write_line("syslog: TESSAL-6-SERVICE_STOP: ", "gRPC service stopped");
}

extern "C" void tessald_syslog_info(const char *text)
{
    write_line("syslog: TESSAL-6-INFO: ", text ? text : "");
}

extern "C" int tessald_chkpt_sync_file(const char *platform_path)
{
    write_line("chkpt: sync ", platform_path ? platform_path : "");
    return 0;
}

extern "C" int tessald_is_platform_sparvel(void)
{
    return strcmp(plat_fact("sparvel", "0"), "1") == 0 ? 1 : 0;
}

extern "C" int tessald_is_optical_platform(void)
{
    return strcmp(plat_fact("optical", "0"), "1") == 0 ? 1 : 0;
}

extern "C" void tessald_trace_evt(const char *t) { write_line("evt: ", t); }
extern "C" void tessald_trace_info(const char *t) { write_line("info: ", t); }
extern "C" void tessald_trace_error(const char *t) { write_line("error: ", t); }
extern "C" void tessald_trace_conf(const char *t) { write_line("conf: ", t); }
extern "C" void tessald_trace_grpc(const char *t) { write_line("grpc: ", t); }
extern "C" void tessald_trace_gnmi(const char *t) { write_line("gnmi: ", t); }

// VRF name resolution: a VRF is the network namespace registered at
// /var/run/netns/<nns>; the lookup runs on a thread of its own that enters
// that namespace, so no other work ever runs in it.
namespace {

constexpr size_t kNnsLen = 46;
constexpr int kErrNoVrf = 1;      // the VRF's namespace is not registered
constexpr int kErrEnterVrf = 2;   // the namespace cannot be entered

const char *gai_strerror_vesk(int code)
{
    if (code == kErrNoVrf)
        return "VRF namespace not found";
    if (code == kErrEnterVrf)
        return "cannot enter the VRF namespace";
    return gai_strerror(code);
}

bool same_netns(int fd)
{
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat("/proc/thread-self/ns/net", &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

int getaddrinfo_vrf(const char *vrf, const char *host, const struct addrinfo *hints, struct addrinfo **res)
{
    char nns[kNnsLen];
    if (brevo_translator_vesk_vrf_to_nns(vrf, nns, sizeof nns) != 0)
        return kErrNoVrf;
    char path[PLAT_PATH_MAX];
    if (plat_path((std::string("/var/run/netns/") + nns).c_str(), path, sizeof path) != 0)
        return kErrNoVrf;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return kErrNoVrf;
    int rc;
    if (same_netns(fd)) {
        rc = getaddrinfo(host, nullptr, hints, res);
    } else {
        rc = kErrEnterVrf;
        std::thread t([&] {
            int self = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
            if (self < 0)
                return;
            if (setns(fd, CLONE_NEWNET) == 0) {
                rc = getaddrinfo(host, nullptr, hints, res);
                // A thread that cannot return is not reused: it ends here.
                setns(self, CLONE_NEWNET);
            }
            close(self);
        });
        t.join();
    }
    close(fd);
    return rc;
}

}  // namespace

extern "C" uint32_t tessald_vesk_vrf_to_nns(const char *vrf, char **out)
{
    if (!vrf || !out)
        return 0xa0000016u;
    char nns[kNnsLen];
    uint32_t rc = brevo_translator_vesk_vrf_to_nns(vrf, nns, sizeof nns);
    if (rc != 0)
        return rc;
    char *p = static_cast<char *>(malloc(kNnsLen));
    if (!p)
        return 0xa000000cu;
    memcpy(p, nns, kNnsLen);
    *out = p;
    return 0;
}

extern "C" const char *tessal_addrinfo_vrf(const char *host, const char *vrf, const char *family, char **out)
{
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    if (family && strcmp(family, "ipv4") == 0)
        hints.ai_family = AF_INET;
    else if (family && strcmp(family, "ipv6") == 0)
        hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    if (!host || !vrf || !out)
        return "invalid argument";
    struct addrinfo *res = nullptr;
    int rc = getaddrinfo_vrf(vrf, host, &hints, &res);
    if (rc != 0) {
        const char *txt = gai_strerror_vesk(rc);
        if (!txt)
            return nullptr;
        std::string line = std::string("Tessal-INFO:tessal_addrinfo_vrf addrinfo: domain=") + host +
                           ", af=" + (family ? family : "") + ", vrf=" + vrf + ", err=" + txt;
        tessald_trace_info(line.c_str());
        return txt;
    }
    std::string list;
    for (struct addrinfo *a = res; a; a = a->ai_next) {
        char buf[INET6_ADDRSTRLEN];
        const void *src = nullptr;
        if (a->ai_family == AF_INET)
            src = &reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_addr;
        else if (a->ai_family == AF_INET6)
            src = &reinterpret_cast<sockaddr_in6 *>(a->ai_addr)->sin6_addr;
        if (!src || !inet_ntop(a->ai_family, src, buf, sizeof buf))
            continue;
        if (!list.empty())
            list += ' ';
        list += buf;
    }
    freeaddrinfo(res);
    char *p = strdup(list.c_str());
    if (!p)
        return "out of memory";
    *out = p;
    return nullptr;
}
