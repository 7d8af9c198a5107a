#include "vesk_trace.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/time.h>
#include <unistd.h>

#include "plat_io.h"
#include "tessald_vesk.h"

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
    plat_write_all(STDOUT_FILENO, line.data(), line.size());
}

namespace {

void trace_line(const char *tag, const char *text)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    localtime_r(&tv.tv_sec, &tm);
    char ts[64];
    snprintf(ts, sizeof ts, "%04d/%02d/%02d %02d:%02d:%02d.%06ld ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long>(tv.tv_usec));
    std::string line = std::string(ts) + tag + (text ? text : "");
    // A line that brings its own end (Println) is still one line.
    if (line.back() != '\n')
        line += '\n';
    plat_write_all(STDOUT_FILENO, line.data(), line.size());
}

}  // namespace

// The daemon's trace buffers are lines of its log file (standard output).
extern "C" int tessald_trace_init(void) { return 0; }
extern "C" void tessald_trace_evt(const char *t) { trace_line("evt: ", t); }
extern "C" void tessald_trace_info(const char *t) { trace_line("info: ", t); }
extern "C" void tessald_trace_error(const char *t) { trace_line("error: ", t); }
extern "C" void tessald_trace_conf(const char *t) { trace_line("conf: ", t); }
extern "C" void tessald_trace_grpc(const char *t) { trace_line("grpc: ", t); }
extern "C" void tessald_trace_gnmi(const char *t) { trace_line("gnmi: ", t); }
