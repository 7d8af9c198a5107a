// Daemon diagnostics: prefixed trace lines (function:line), plain trace lines,
// system-log lines, the gRPC framework's log adapter and the start-up memory
// report. Every line is written whole, with one write, so lines of different
// threads never interleave inside a line. Texts are data, never formats, once
// they have been formatted here.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace tessal {

// One value of an unstructured log line; texts are told apart because Print
// puts a blank only between two neighbours of which neither is a text.
struct LogVal {
    LogVal(const char *s) : text(s ? s : ""), is_text(true) {}
    LogVal(const std::string &s) : text(s), is_text(true) {}
    LogVal(bool b) : text(b ? "true" : "false") {}
    LogVal(int v) : text(std::to_string(v)) {}
    LogVal(long v) : text(std::to_string(v)) {}
    LogVal(long long v) : text(std::to_string(v)) {}
    LogVal(unsigned v) : text(std::to_string(v)) {}
    LogVal(unsigned long v) : text(std::to_string(v)) {}
    LogVal(unsigned long long v) : text(std::to_string(v)) {}
    std::string text;
    bool is_text = false;
};
using LogVals = std::initializer_list<LogVal>;

// Print: the values' texts, a blank between two neighbours when neither is
// a text. Println: all joined with blanks, ending with a line feed.
std::string sprint(LogVals v);
std::string sprintln(LogVals v);

// The daemon logger. Fatal operations of an implementation may end the
// process (the standard logger's and the gRPC adapter's do).
class Logger {
public:
    virtual ~Logger() = default;
    virtual void Fatal(LogVals v) = 0;
    virtual void Fatalf(const char *fmt, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual void Fatalln(LogVals v) = 0;
    virtual void Print(LogVals v) = 0;
    virtual void Printf(const char *fmt, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual void Println(LogVals v) = 0;
};

// The process-wide logger: the standard logger (standard error, date and
// time prefix) until main installs tessalLogger. The returned reference
// stays valid for the life of the process.
Logger &logger();
// Installs a logger that outlives the process (never freed).
void setLogger(Logger *l);

// Writes each line to standard error with a date and time prefix.
class stdLogger : public Logger {
public:
    void Fatal(LogVals v) override;
    void Fatalf(const char *fmt, ...) override __attribute__((format(printf, 2, 3)));
    void Fatalln(LogVals v) override;
    void Print(LogVals v) override;
    void Printf(const char *fmt, ...) override __attribute__((format(printf, 2, 3)));
    void Println(LogVals v) override;
};

// Print operations go to the gNMI trace buffer, fatal ones to the error
// trace buffer; none ends the process.
class tessalLogger : public Logger {
public:
    void Fatal(LogVals v) override;
    void Fatalf(const char *fmt, ...) override __attribute__((format(printf, 2, 3)));
    void Fatalln(LogVals v) override;
    void Print(LogVals v) override;
    void Printf(const char *fmt, ...) override __attribute__((format(printf, 2, 3)));
    void Println(LogVals v) override;
};

// The gRPC framework's messages: everything to the gRPC trace buffer; the
// fatal operations then end the process with status 1.
class tessalGrpcLogger : public Logger {
public:
    void Fatal(LogVals v) override;
    void Fatalf(const char *fmt, ...) override __attribute__((format(printf, 2, 3)));
    void Fatalln(LogVals v) override;
    void Print(LogVals v) override;
    void Printf(const char *fmt, ...) override __attribute__((format(printf, 2, 3)));
    void Println(LogVals v) override;
};

enum class TraceBuf { Evt, Info, Error, Conf, Grpc, Gnmi };

// From now on trace lines are queued and one writer thread hands them to
// the trace service in order, so no request waits for the log file. Before
// this is called every line is written by its caller.
void startTraceWriter();
// Waits until every line queued so far is written, while the writer makes
// progress (it gives up after 2 s without any); call before the process
// ends itself.
void flushTraces();

// Formats and writes one line to a trace buffer; fn/line prefix when fn is set.
void log_line(TraceBuf buf, const char *fn, int line, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
// Formats and writes one system-log information line (severity 6).
void syslog_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Routes the gRPC framework's own log output into the gRPC trace buffer.
void install_grpc_logger();
// Writes the memory report of the start-up.
void getMemStats();

// Line filters of the command services: show commands (or, inverted, the
// lines that are neither show commands nor blank), and "do " lines.
std::string tessalGrepShow(const std::string &text, bool invert);
std::string tessalGrepCliConfig(const std::string &text);

}  // namespace tessal

#define tessalLogEvt(...) ::tessal::log_line(::tessal::TraceBuf::Evt, __func__, __LINE__, __VA_ARGS__)
#define tessalLogInfo(...) ::tessal::log_line(::tessal::TraceBuf::Info, __func__, __LINE__, __VA_ARGS__)
#define tessalLogError(...) ::tessal::log_line(::tessal::TraceBuf::Error, __func__, __LINE__, __VA_ARGS__)
#define tessalLogConf(...) ::tessal::log_line(::tessal::TraceBuf::Conf, __func__, __LINE__, __VA_ARGS__)
#define tessalLogGrpc(...) ::tessal::log_line(::tessal::TraceBuf::Grpc, nullptr, 0, __VA_ARGS__)
#define tessalLogGnmi(...) ::tessal::log_line(::tessal::TraceBuf::Gnmi, nullptr, 0, __VA_ARGS__)
#define tessalSyslogInfo(...) ::tessal::syslog_line(__VA_ARGS__)
