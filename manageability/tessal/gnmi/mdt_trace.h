// The telemetry traces: "<function>:<line> " and the text, to the
// telemetry library's information or error trace.
#pragma once

namespace tessal::mdt {

void mdtTrace(bool error, const char *fn, int line, const char *fmt, ...) __attribute__((format(printf, 4, 5)));

}  // namespace tessal::mdt

#define mdtLogInfo(...) ::tessal::mdt::mdtTrace(false, __func__, __LINE__, __VA_ARGS__)
#define mdtLogError(...) ::tessal::mdt::mdtTrace(true, __func__, __LINE__, __VA_ARGS__)
