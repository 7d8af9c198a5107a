// The daemon's trace service writes to the daemon's log file (standard
// output after start-up), one tagged line per trace, so the six buffers can
// be told apart with grep.
#include "tessallog/tessallog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <regex.h>
#include <sys/time.h>
#include <unistd.h>

#include <grpc/support/log.h>

#include "tessald_vesk.h"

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

void grpc_log(gpr_log_func_args *args)
{
    tessalLogGrpc("%s", args->message ? args->message : "");
}

}  // namespace

void log_line(TraceBuf buf, const char *fn, int line, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string msg = vformat(fmt, ap);
    va_end(ap);
    if (fn)
        msg = std::string(fn) + ":" + std::to_string(line) + " " + msg;
    switch (buf) {
    case TraceBuf::Evt:
        tessald_trace_evt(msg.c_str());
        break;
    case TraceBuf::Info:
        tessald_trace_info(msg.c_str());
        break;
    case TraceBuf::Error:
        tessald_trace_error(msg.c_str());
        break;
    case TraceBuf::Conf:
        tessald_trace_conf(msg.c_str());
        break;
    case TraceBuf::Grpc:
        tessald_trace_grpc(msg.c_str());
        break;
    case TraceBuf::Gnmi:
        tessald_trace_gnmi(msg.c_str());
        break;
    }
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
