// Daemon diagnostics: prefixed trace lines (function:line), plain trace lines,
// system-log lines, the gRPC framework's log adapter and the start-up memory
// report. Every line is written whole, with one write, so lines of different
// threads never interleave inside a line. Texts are data, never formats, once
// they have been formatted here.
#pragma once

#include <string>

namespace tessal {

enum class TraceBuf { Evt, Info, Error, Conf, Grpc, Gnmi };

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
