// The system log: catalogue messages with their rate limits, and plain
// lines. Each line is appended to the log file with one write.
#include "kelvo.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "plat_root.h"

// The catalogue service's record layout, which generated tables fill.
static_assert(sizeof(kelvo_msg_rec) == 72 && offsetof(kelvo_msg_rec, fmt) == 8 &&
              offsetof(kelvo_msg_rec, limit) == 16 && offsetof(kelvo_msg_rec, facility) == 24 &&
              offsetof(kelvo_msg_rec, subfacility) == 32 && offsetof(kelvo_msg_rec, name) == 40 &&
              offsetof(kelvo_msg_rec, flags) == 48 && offsetof(kelvo_msg_rec, severity) == 50 &&
              offsetof(kelvo_msg_rec, msgid) == 64);
static_assert(sizeof(kelvo_msg_limit) == 32);

namespace {

constexpr size_t kLineMax = 4096;

std::mutex g_ident_lock;        // guards g_ident and g_options
std::string *g_ident;           // leaked: log calls may run during exit
int g_options = LOG_PID;
std::mutex g_limit_lock;        // guards the state words of every rate-limit record

std::string ident_and_options(int *options)
{
    std::lock_guard lk(g_ident_lock);
    *options = g_options;
    if (g_ident)
        return *g_ident;
    return program_invocation_short_name ? program_invocation_short_name : "?";
}

// A control character in a value would let outside text forge a log line.
void neutralise_controls(char *s)
{
    for (; *s; s++)
        if ((unsigned char)*s < 0x20 || *s == 0x7f)
            *s = ' ';
}

// The log file stays open from line to line. It is opened again when the
// path names another file than the one held (the root changed, or the file
// was removed, renamed away or replaced), or when the descriptor no longer
// holds that file (code that closes every descriptor, and one reused).
std::mutex g_file_lock;          // guards the three below
int g_file_fd = -1;
struct stat g_file_st;
char g_file_path[PLAT_PATH_MAX];

bool same_file(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The descriptor to append to for path, or -1. Its folders are made only
// when they are missing, not for every line. File lock held.
int log_fd(const char *path)
{
    struct stat named, held;
    if (g_file_fd >= 0 && strcmp(path, g_file_path) == 0 && lstat(path, &named) == 0 &&
        same_file(named, g_file_st) && fstat(g_file_fd, &held) == 0 && same_file(held, g_file_st))
        return g_file_fd;
    if (g_file_fd >= 0) {
        // Not closed when it holds something else now: that is its owner's.
        if (fstat(g_file_fd, &held) == 0 && same_file(held, g_file_st))
            close(g_file_fd);
        g_file_fd = -1;
    }
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    int fd = open(path, flags, 0640);
    if (fd < 0 && errno == ENOENT && plat_mkdirs_for(path) == 0)
        fd = open(path, flags, 0640);
    if (fd < 0)
        return -1;
    if (fstat(fd, &g_file_st) != 0 || strlen(path) >= sizeof g_file_path) {
        close(fd);
        return -1;
    }
    strcpy(g_file_path, path);
    g_file_fd = fd;
    return fd;
}

uint64_t now_ns(clockid_t clk)
{
    struct timespec ts;
    clock_gettime(clk, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

}  // namespace

extern "C" {

const char *kelvo_syslog_path(void)
{
    // Made again only when the root changed: every line asks for it.
    static thread_local char path[PLAT_PATH_MAX];
    static thread_local char made_for[PLAT_PATH_MAX];
    const char *root = plat_root();
    if (path[0] && strcmp(root, made_for) == 0)
        return path;
    if (strlen(root) >= sizeof made_for || plat_path("/var/log/syslog", path, sizeof path) != 0) {
        path[0] = '\0';
        return path;
    }
    strcpy(made_for, root);
    return path;
}

// Appends "<time> <node> <ident>[<pid>]: <body>\n" to the system log.
static zumet append_line(const char *body)
{
    int options;
    std::string ident = ident_and_options(&options);
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    gmtime_r(&ts.tv_sec, &tm);
    char when[40];
    strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &tm);
    char line[kLineMax + 256];
    int n;
    if (options & LOG_PID)
        n = snprintf(line, sizeof line, "%s.%06ldZ %s %s[%ld]: %s", when, ts.tv_nsec / 1000, plat_node_name(),
                     ident.c_str(), (long)getpid(), body);
    else
        n = snprintf(line, sizeof line, "%s.%06ldZ %s %s: %s", when, ts.tv_nsec / 1000, plat_node_name(),
                     ident.c_str(), body);
    if (n < 0)
        return zumet_from_errno(EINVAL);
    size_t len = (size_t)n < sizeof line - 1 ? (size_t)n : sizeof line - 2;
    line[len++] = '\n';
    if (options & LOG_PERROR)
        (void)!write(2, line, len);
    const char *path = kelvo_syslog_path();
    if (!*path)
        return zumet_from_errno(EIO);
    std::lock_guard lk(g_file_lock);
    const int fd = log_fd(path);
    if (fd < 0)
        return zumet_from_errno(EIO);
    ssize_t w = write(fd, line, len);
    return w == (ssize_t)len ? ZUMET_OK : zumet_from_errno(EIO);
}

void vesk_openlog(const char *ident, int options, int facility)
{
    (void)facility;
    std::lock_guard lk(g_ident_lock);
    if (ident) {
        if (!g_ident)
            g_ident = new std::string;
        *g_ident = std::string(ident).substr(0, 64);
    }
    g_options = options;
}

void vesk_vsyslog(int severity, const char *fmt, va_list ap)
{
    static const char *const names[] = {"emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"};
    char text[kLineMax];
    if (!fmt)
        fmt = "";
    vsnprintf(text, sizeof text, fmt, ap);
    neutralise_controls(text);
    char body[kLineMax + 16];
    snprintf(body, sizeof body, "%s: %s", names[severity & 7], text);
    append_line(body);
}

void vesk_syslog(int severity, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vesk_vsyslog(severity, fmt, ap);
    va_end(ap);
}

zumet kelvo_errmsg_args(const kelvo_msg_rec *rec, int severity, const kelvo_arg *args, size_t nargs)
{
    if (!rec)
        return zumet_from_errno(EINVAL);
    if (severity < 0 || severity > 7)
        severity = rec->severity <= 7 ? rec->severity : KELVO_SEV_ERR;
    // State words: [0] monotonic time of the last line written plus one
    // (0: none yet), [1] repeats held back since then.
    uint64_t held = 0;
    if (rec->limit && rec->limit->limit) {
        // The clock is read under the lock: a time read before another
        // thread's line would come out earlier than that line's, and the
        // unsigned difference would wrap and let a second line through.
        std::lock_guard lk(g_limit_lock);
        uint64_t now = now_ns(CLOCK_MONOTONIC);
        kelvo_msg_limit *l = rec->limit;
        uint64_t window = l->limit > UINT64_MAX / 1000000000ull ? UINT64_MAX : l->limit * 1000000000ull;
        if (l->state[0] && now - (l->state[0] - 1) < window) {
            l->state[1]++;
            return 1;
        }
        held = l->state[1];
        l->state[0] = now + 1;
        l->state[1] = 0;
    }
    char text[kLineMax];
    kelvo_format(text, sizeof text, rec->fmt, args, nargs);
    neutralise_controls(text);
    char body[kLineMax + 256];
    const char *fac = rec->facility ? rec->facility : "UNKNOWN";
    const char *name = rec->name ? rec->name : "UNKNOWN";
    if (rec->subfacility && *rec->subfacility)
        snprintf(body, sizeof body, "%%%s-%s-%d-%s : %s", fac, rec->subfacility, severity, name, text);
    else
        snprintf(body, sizeof body, "%%%s-%d-%s : %s", fac, severity, name, text);
    if (held) {
        size_t used = strlen(body);
        snprintf(body + used, sizeof body - used, " (%llu repeats held back)", (unsigned long long)held);
    }
    return append_line(body);
}

}  // extern "C"
