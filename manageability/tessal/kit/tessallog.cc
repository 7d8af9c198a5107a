// The daemon's trace service writes to the daemon's log file (standard
// output after start-up), one tagged line per trace, so the six buffers can
// be told apart with grep. Once the daemon starts the trace writer, a
// request's task only queues its lines; one writer thread hands them to the
// trace service in the order they were queued.
#include "kit/tessallog.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>
#include <malloc.h>
#include <regex.h>
#include <sys/time.h>
#include <unistd.h>

#include <grpc/support/log.h>

#include "kit/tessald_vesk.h"
#include "plat_io.h"

namespace tessal {
namespace {

std::string vformat(const char *fmt, va_list ap)
{
    va_list ap2;
    va_copy(ap2, ap);
    char small[512];
    int n = vsnprintf(small, sizeof small, fmt, ap);
    std::string out;
    if (n < 0) {
        va_end(ap2);
        return out;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
    } else {
        out.resize(static_cast<size_t>(n) + 1);
        vsnprintf(out.data(), out.size(), fmt, ap2);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap2);
    return out;
}

std::string grep_lines(const std::string &text, const char *pattern, bool keep_matching)
{
    regex_t re;
    if (regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB) != 0)
        return "";
    std::string out;
    size_t b = 0;
    while (b <= text.size()) {
        size_t e = text.find_first_of("\r\n", b);
        std::string line = text.substr(b, e == std::string::npos ? std::string::npos : e - b);
        if (!line.empty() && (regexec(&re, line.c_str(), 0, nullptr, 0) == 0) == keep_matching)
            out += line + "\n";
        if (e == std::string::npos)
            break;
        b = e + 1;
    }
    regfree(&re);
    return out;
}

tessalGrpcLogger grpc_logger;

void grpc_log(gpr_log_func_args *args)
{
    grpc_logger.Print({args->message ? args->message : ""});
}

std::string fmt_text(const char *fmt, va_list ap)
{
    return vformat(fmt, ap);
}

void std_write(const std::string &msg)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    localtime_r(&tv.tv_sec, &tm);
    char ts[80];
    snprintf(ts, sizeof ts, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string line = ts + msg;
    if (line.empty() || line.back() != '\n')
        line += '\n';
    plat_write_all(STDERR_FILENO, line.data(), line.size());
}

stdLogger std_logger;
std::atomic<Logger *> current_logger{&std_logger};

// The trace service numbers its buffers as TraceBuf does.
static_assert(static_cast<int>(TraceBuf::Evt) == 0 && static_cast<int>(TraceBuf::Info) == 1 &&
              static_cast<int>(TraceBuf::Error) == 2 && static_cast<int>(TraceBuf::Conf) == 3 &&
              static_cast<int>(TraceBuf::Grpc) == 4 && static_cast<int>(TraceBuf::Gnmi) == 5);

void trace_out(TraceBuf buf, const char *text)
{
    switch (buf) {
    case TraceBuf::Evt:
        tessald_trace_evt(text);
        break;
    case TraceBuf::Info:
        tessald_trace_info(text);
        break;
    case TraceBuf::Error:
        tessald_trace_error(text);
        break;
    case TraceBuf::Conf:
        tessald_trace_conf(text);
        break;
    case TraceBuf::Grpc:
        tessald_trace_grpc(text);
        break;
    case TraceBuf::Gnmi:
        tessald_trace_gnmi(text);
        break;
    }
}

// Lines queued for the writer thread. A full queue loses the line (as a
// failing trace operation would) and the loss is reported once there is
// room again.
constexpr size_t kMaxQueued = 65536;

// How long the writer gathers lines after the first one of a batch, and
// the queue length that cuts the gathering short.
constexpr auto kTraceGather = std::chrono::milliseconds(2);
constexpr size_t kTraceWakeAt = 1024;

// A line and when it was logged: the writer puts it out a little later,
// and its time stamp is the caller's, not the writer's.
struct Queued {
    TraceBuf buf;
    std::string text;
    struct timeval at;
};

struct TraceQueue {
    std::mutex mu;
    std::condition_variable cv, done_cv;
    bool running = false;                                 // guarded by mu
    bool idle = false;                                    // guarded by mu: the writer waits for a first line
    int flushing = 0;                                     // guarded by mu
    std::vector<Queued> lines;                            // guarded by mu
    uint64_t queued = 0, written = 0, lost = 0;           // guarded by mu
    // Lines the writer has put out, counted line by line: a long batch to a
    // slow log is progress too, though written moves only at its end.
    std::atomic<uint64_t> put_out{0};
};
// Never destroyed: threads may trace while the process exits.
TraceQueue &tq = *new TraceQueue();

void trace_writer()
{
    std::vector<Queued> batch;
    std::unique_lock<std::mutex> lk(tq.mu);
    auto any = [] { return !tq.lines.empty() || tq.lost || tq.flushing; };
    for (;;) {
        // Under steady traffic the next line comes within a period: the
        // writer looks again by itself, so no request's thread has to wake
        // it. Only after a quiet period does it wait to be woken.
        if (!any() && !tq.cv.wait_for(lk, kTraceGather, any)) {
            tq.idle = true;
            tq.cv.wait(lk, any);
            tq.idle = false;
        }
        // Gather the lines of the requests in flight, so that under load the
        // writer wakes once per period rather than once per request, and
        // never competes with a request's own threads for every line.
        tq.cv.wait_for(lk, kTraceGather, [] { return tq.lines.size() >= kTraceWakeAt || tq.flushing; });
        batch.swap(tq.lines);
        uint64_t lost = tq.lost;
        tq.lost = 0;
        lk.unlock();
        // A few lines to each call of the trace service, so the log takes
        // them in few writes and progress still shows as it goes.
        constexpr size_t kGroup = 32;
        int bufs[kGroup];
        const char *texts[kGroup];
        struct timeval ats[kGroup];
        for (size_t i = 0; i < batch.size(); i += kGroup) {
            size_t n = std::min(kGroup, batch.size() - i);
            for (size_t k = 0; k < n; k++) {
                bufs[k] = static_cast<int>(batch[i + k].buf);
                texts[k] = batch[i + k].text.c_str();
                ats[k] = batch[i + k].at;
            }
            tessald_trace_lines(bufs, texts, ats, n);
            tq.put_out.fetch_add(n, std::memory_order_relaxed);
        }
        if (lost) {
            std::string m = "trace queue full: " + std::to_string(lost) + " lines lost";
            trace_out(TraceBuf::Error, m.c_str());
        }
        size_t n = batch.size();
        batch.clear();
        lk.lock();
        tq.written += n;
        tq.done_cv.notify_all();
    }
}

// Queues the line when the writer runs; false when the caller writes it.
bool trace_queue(TraceBuf buf, std::string &&msg)
{
    bool wake;
    {
        std::lock_guard<std::mutex> g(tq.mu);
        if (!tq.running)
            return false;
        if (tq.lines.size() >= kMaxQueued) {
            tq.lost++;
            return true;
        }
        // The writer takes the whole queue at once: only a first line wakes
        // it, and only from idle; a long queue ends its gathering.
        wake = (tq.idle && tq.lines.empty()) || tq.lines.size() + 1 == kTraceWakeAt;
        // Timed under the lock, so the log's times rise with its lines.
        struct timeval at;
        gettimeofday(&at, nullptr);
        tq.lines.push_back({buf, std::move(msg), at});
        tq.queued++;
    }
    // Woken outside the lock, so the writer does not wake only to wait.
    if (wake)
        tq.cv.notify_one();
    return true;
}

}  // namespace

void startTraceWriter()
{
    std::lock_guard<std::mutex> g(tq.mu);
    if (tq.running)
        return;
    tq.running = true;
    std::thread(trace_writer).detach();
    atexit(flushTraces);
}

void flushTraces()
{
    std::unique_lock<std::mutex> lk(tq.mu);
    if (!tq.running)
        return;
    uint64_t upto = tq.queued;
    tq.flushing++;
    tq.cv.notify_one();
    // Waits as long as the writer gets on: a loaded machine can take more
    // than two seconds over a long queue, but a writer that makes no
    // progress for two seconds does not hold the caller (or the exit).
    for (uint64_t seen = tq.put_out; tq.written < upto; seen = tq.put_out) {
        if (!tq.done_cv.wait_for(lk, std::chrono::seconds(2),
                                 [upto, seen] { return tq.written >= upto || tq.put_out != seen; }))
            break;
    }
    tq.flushing--;
}

void log_line(TraceBuf buf, const char *fn, int line, const char *fmt, ...)
{
    // Prefix and message are formatted into one buffer: one allocation for
    // the line the queue keeps.
    char small[512];
    int pre = fn ? snprintf(small, sizeof small, "%s:%d ", fn, line) : 0;
    std::string msg;
    va_list ap;
    va_start(ap, fmt);
    if (pre >= 0 && static_cast<size_t>(pre) < sizeof small) {
        va_list ap2;
        va_copy(ap2, ap);
        int n = vsnprintf(small + pre, sizeof small - static_cast<size_t>(pre), fmt, ap2);
        va_end(ap2);
        if (n >= 0 && static_cast<size_t>(pre + n) < sizeof small)
            msg.assign(small, static_cast<size_t>(pre + n));
        else
            msg = std::string(small, static_cast<size_t>(pre)) + (n >= 0 ? vformat(fmt, ap) : std::string());
    } else {
        msg = vformat(fmt, ap);
        if (fn)
            msg = std::string(fn) + ":" + std::to_string(line) + " " + msg;
    }
    va_end(ap);
    if (!trace_queue(buf, std::move(msg)))
        trace_out(buf, msg.c_str());
}

void syslog_line(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string msg = vformat(fmt, ap);
    va_end(ap);
    tessald_syslog_info(msg.c_str());
}

std::string tessalGrepShow(const std::string &text, bool invert)
{
    if (invert)
        return grep_lines(text, "^sh|^admin sh|^[[:space:]]*$", false);
    return grep_lines(text, "^sh|^admin sh", true);
}

std::string tessalGrepCliConfig(const std::string &text)
{
    return grep_lines(text, "^do ", true);
}

std::string sprint(LogVals v)
{
    std::string out;
    const LogVal *prev = nullptr;
    for (const LogVal &x : v) {
        if (prev && !prev->is_text && !x.is_text)
            out += ' ';
        out += x.text;
        prev = &x;
    }
    return out;
}

std::string sprintln(LogVals v)
{
    std::string out;
    bool first = true;
    for (const LogVal &x : v) {
        if (!first)
            out += ' ';
        out += x.text;
        first = false;
    }
    return out + "\n";
}

Logger &logger()
{
    return *current_logger.load();
}

void setLogger(Logger *l)
{
    current_logger.store(l ? l : &std_logger);
}

#define TESSAL_VFMT(out)           \
    std::string out;               \
    {                              \
        va_list ap;                \
        va_start(ap, fmt);         \
        out = fmt_text(fmt, ap);   \
        va_end(ap);                \
    }

void stdLogger::Fatal(LogVals v)
{
    std_write(sprint(v));
    exit(1);
}

void stdLogger::Fatalf(const char *fmt, ...)
{
    TESSAL_VFMT(msg);
    std_write(msg);
    exit(1);
}

void stdLogger::Fatalln(LogVals v)
{
    std_write(sprintln(v));
    exit(1);
}

void stdLogger::Print(LogVals v)
{
    std_write(sprint(v));
}

void stdLogger::Printf(const char *fmt, ...)
{
    TESSAL_VFMT(msg);
    std_write(msg);
}

void stdLogger::Println(LogVals v)
{
    std_write(sprintln(v));
}

void tessalLogger::Fatal(LogVals v)
{
    tessalLogError("%s", sprint(v).c_str());
}

void tessalLogger::Fatalf(const char *fmt, ...)
{
    TESSAL_VFMT(msg);
    tessalLogError("%s", msg.c_str());
}

void tessalLogger::Fatalln(LogVals v)
{
    tessalLogError("%s", sprintln(v).c_str());
}

void tessalLogger::Print(LogVals v)
{
    tessalLogGnmi("%s", sprint(v).c_str());
}

void tessalLogger::Printf(const char *fmt, ...)
{
    TESSAL_VFMT(msg);
    tessalLogGnmi("%s", msg.c_str());
}

void tessalLogger::Println(LogVals v)
{
    tessalLogGnmi("%s", sprintln(v).c_str());
}

void tessalGrpcLogger::Fatal(LogVals v)
{
    tessalLogGrpc("%s", sprint(v).c_str());
    exit(1);
}

void tessalGrpcLogger::Fatalf(const char *fmt, ...)
{
    TESSAL_VFMT(msg);
    tessalLogGrpc("%s", msg.c_str());
    exit(1);
}

void tessalGrpcLogger::Fatalln(LogVals v)
{
    tessalLogGrpc("%s", sprintln(v).c_str());
    exit(1);
}

void tessalGrpcLogger::Print(LogVals v)
{
    tessalLogGrpc("%s", sprint(v).c_str());
}

void tessalGrpcLogger::Printf(const char *fmt, ...)
{
    TESSAL_VFMT(msg);
    tessalLogGrpc("%s", msg.c_str());
}

void tessalGrpcLogger::Println(LogVals v)
{
    tessalLogGrpc("%s", sprintln(v).c_str());
}

void install_grpc_logger()
{
    gpr_set_log_function(grpc_log);
}

void getMemStats()
{
    struct mallinfo2 mi = mallinfo2();
    tessalLogInfo("%s", "General stats");
    tessalLogInfo("Alloc       :  %zu", mi.uordblks + mi.hblkhd);
    tessalLogInfo("Total Alloc :  %zu", mi.arena + mi.hblkhd);
    tessalLogInfo("Sys         :  %zu", mi.arena + mi.hblkhd);
    tessalLogInfo("Lookups     :  %d", 0);
    tessalLogInfo("Mallocs     :  %d", 0);
    tessalLogInfo("Frees       :  %d", 0);
    tessalLogInfo("%s", "");
    tessalLogInfo("%s", "Heap stats");
    tessalLogInfo("HeapAlloc   :  %zu", mi.uordblks);
    tessalLogInfo("HeapSys     :  %zu", mi.arena);
    tessalLogInfo("HeapIdle    :  %zu", mi.fordblks);
    tessalLogInfo("HeapInuse   :  %zu", mi.uordblks);
    tessalLogInfo("HeapReleased:  %zu", mi.keepcost);
    tessalLogInfo("HeapObjects :  %d", 0);
    tessalLogInfo("OtherSys    :  %zu", mi.hblkhd);
    tessalLogInfo("%s", "");
    tessalLogInfo("%s", "Garbage collector stats");
    tessalLogInfo("NextGC      :  %d", 0);
    tessalLogInfo("LastGC      :  %d", 0);
    tessalLogInfo("PauseTotalNs:  %d", 0);
    tessalLogInfo("NumGC       :  %d", 0);
}

}  // namespace tessal
