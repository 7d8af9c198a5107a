#include "vesk_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "kit/tessald_vesk.h"
#include "plat_io.h"
#include "vorrik.h"

// Each line also goes to one of the daemon's six trace buffers, which the
// clear_trace action empties; the log keeps every line.
extern "C" {
extern const char *const tessald_trace_buf_names[6];
const char *const tessald_trace_buf_names[6] = {"tessal/errors", "tessal/info", "tessal/events",
                                                "tessal/conf",   "tessal/grpc", "tessal/gnmi"};
// 0 while a buffer is being deleted and made again: lines then reach the log only.
std::atomic<int> tessal_vorrik_is_safe{1};
}

namespace {

enum TraceBuf { TbErrors, TbInfo, TbEvents, TbConf, TbGrpc, TbGnmi };
std::atomic<vorrik_handle_t> g_trace_bufs[6];

void to_buffer(TraceBuf b, const std::string &line)
{
    if (!tessal_vorrik_is_safe.load())
        return;
    vorrik_handle_t h = g_trace_bufs[b].load();
    if (h)
        _lstrace(h, 0, line.c_str());
}

// The log's bound: the file's name, its cap and what it holds so far.
struct LogBound {
    std::mutex mu;  // serialises the moves of the log
    std::string path;
    uint64_t cap = 0;
    std::atomic<uint64_t> size{0};
};
LogBound &lb = *new LogBound();  // never destroyed: threads log while the process exits

void move_log()
{
    std::lock_guard<std::mutex> g(lb.mu);
    if (lb.size.load() <= lb.cap)
        return;  // another thread moved it
    std::string old = lb.path + ".1";
    int fd = -1;
    if (rename(lb.path.c_str(), old.c_str()) == 0)
        fd = open(lb.path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        close(fd);
    } else if (ftruncate(STDOUT_FILENO, 0) != 0) {
        return;  // no fresh file and no room made: tried again at the next line
    }
    lb.size.store(0);
}

void log_write(const char *data, size_t len)
{
    plat_write_all(STDOUT_FILENO, data, len);
    if (lb.cap && lb.size.fetch_add(len) + len > lb.cap)
        move_log();
}

}  // namespace

extern "C" void tessald_log_bound(const char *path, uint64_t max_bytes)
{
    std::lock_guard<std::mutex> g(lb.mu);
    lb.path = path ? path : "";
    struct stat st;
    lb.size.store(fstat(STDOUT_FILENO, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0);
    lb.cap = lb.path.empty() ? 0 : max_bytes;
}

// Makes the six buffers (an existing one is kept); the last failure, or 0.
extern "C" zumet tessald_trace_buffers_init(void)
{
    zumet rc = 0;
    for (int i = 0; i < 6; i++) {
        vorrik_handle_t h = nullptr;
        zumet st = vorrik_init2(tessald_trace_buf_names[i], 0, 0, 4096, 0, 0, &h);
        if (st != 0)
            rc = st;
        else
            g_trace_bufs[i].store(h);
    }
    return rc;
}

void vesk_trace(VeskBuf b, const char *fmt, ...)
{
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    for (char *p = text; *p; p++)
        if (*p == '\n' || *p == '\r')
            *p = ' ';
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    localtime_r(&tv.tv_sec, &tm);
    char ts[64];
    snprintf(ts, sizeof ts, "%04d/%02d/%02d %02d:%02d:%02d.%06ld ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long>(tv.tv_usec));
    static const char *tags[] = {"vesk-error: ", "vesk-info: ", "vesk-conf: "};
    std::string line = std::string(ts) + tags[b] + text + "\n";
    log_write(line.data(), line.size());
    static const TraceBuf bufs[] = {TbErrors, TbInfo, TbConf};
    to_buffer(bufs[b], text);
}

namespace {

// Appends one log line: time (at, or now), tag, text and (unless the text
// brings its own, as Println does) the line end.
void format_line(std::string *out, const char *tag, const char *text, const struct timeval *at = nullptr)
{
    struct timeval tv;
    if (at)
        tv = *at;
    else
        gettimeofday(&tv, nullptr);
    struct tm tm;
    localtime_r(&tv.tv_sec, &tm);
    char ts[64];
    int n = snprintf(ts, sizeof ts, "%04d/%02d/%02d %02d:%02d:%02d.%06ld ", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long>(tv.tv_usec));
    out->append(ts, n > 0 && static_cast<size_t>(n) < sizeof ts ? static_cast<size_t>(n) : 0);
    *out += tag;
    *out += text ? text : "";
    if (out->empty() || out->back() != '\n')
        *out += '\n';
}

void trace_line(TraceBuf b, const char *tag, const char *text)
{
    std::string line;
    format_line(&line, tag, text);
    log_write(line.data(), line.size());
    to_buffer(b, text ? text : "");
}

const char *const kTags[6] = {"evt: ", "info: ", "error: ", "conf: ", "grpc: ", "gnmi: "};
const TraceBuf kBufs[6] = {TbEvents, TbInfo, TbErrors, TbConf, TbGrpc, TbGnmi};

}  // namespace

extern "C" void tessald_trace_lines(const int *bufs, const char *const *texts, const struct timeval *times,
                                    size_t n)
{
    constexpr size_t kWrite = 4096;
    std::string out;
    size_t from = 0;
    for (size_t i = 0; i < n; i++) {
        int b = bufs[i] >= 0 && bufs[i] < 6 ? bufs[i] : 1;
        size_t before = out.size();
        format_line(&out, kTags[b], texts[i], times ? &times[i] : nullptr);
        // Full: what came before goes out first, this line starts the next write.
        if (out.size() > kWrite && before > 0) {
            log_write(out.data(), before);
            for (size_t k = from; k < i; k++)
                to_buffer(kBufs[bufs[k] >= 0 && bufs[k] < 6 ? bufs[k] : 1], texts[k] ? texts[k] : "");
            out.erase(0, before);
            from = i;
        }
    }
    if (!out.empty())
        log_write(out.data(), out.size());
    for (size_t k = from; k < n; k++)
        to_buffer(kBufs[bufs[k] >= 0 && bufs[k] < 6 ? bufs[k] : 1], texts[k] ? texts[k] : "");
}

// Trace lines go to the daemon's log (standard output) and to its trace
// buffers. Buffers that cannot be made leave the lines to the log, so the
// start of the daemon never fails for them.
extern "C" int tessald_trace_init(void)
{
    tessald_trace_buffers_init();
    return 0;
}
extern "C" void tessald_trace_evt(const char *t) { trace_line(TbEvents, "evt: ", t); }
extern "C" void tessald_trace_info(const char *t) { trace_line(TbInfo, "info: ", t); }
extern "C" void tessald_trace_error(const char *t) { trace_line(TbErrors, "error: ", t); }
extern "C" void tessald_trace_conf(const char *t) { trace_line(TbConf, "conf: ", t); }
extern "C" void tessald_trace_grpc(const char *t) { trace_line(TbGrpc, "grpc: ", t); }
extern "C" void tessald_trace_gnmi(const char *t) { trace_line(TbGnmi, "gnmi: ", t); }
