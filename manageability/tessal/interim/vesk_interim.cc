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

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "plat_root.h"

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
    std::string line = std::string(ts) + tag + text + "\n";
    const char *p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = write(STDOUT_FILENO, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<size_t>(n);
    }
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
    struct sockaddr_un sa {};
    sa.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof sa.sun_path)
        tessald_proc_exit();
    strcpy(sa.sun_path, path);
    unlink(path);
    int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    mode_t old = umask(0177);
    bool ok = lfd >= 0 && bind(lfd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && listen(lfd, 8) == 0;
    umask(old);
    if (!ok) {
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

extern "C" int p4rt_is_supported(void)
{
    return strcmp(plat_fact("p4rt_supported", "0"), "1") == 0 ? 1 : 0;
}

extern "C" void tessald_trace_evt(const char *t) { write_line("evt: ", t); }
extern "C" void tessald_trace_info(const char *t) { write_line("info: ", t); }
extern "C" void tessald_trace_error(const char *t) { write_line("error: ", t); }
extern "C" void tessald_trace_conf(const char *t) { write_line("conf: ", t); }
extern "C" void tessald_trace_grpc(const char *t) { write_line("grpc: ", t); }
extern "C" void tessald_trace_gnmi(const char *t) { write_line("gnmi: ", t); }
