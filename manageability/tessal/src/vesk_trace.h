// Trace lines of the platform library: they go to the daemon's log with the
// buffer's tag, like the daemon's own trace service.
#pragma once

enum VeskBuf { VeskErr, VeskInfo, VeskConf };

void vesk_trace(VeskBuf b, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The daemon's six trace buffers, by name, and their (re)creation: 0 or the
// last failure.
#include <atomic>

#include "zumet.h"
extern "C" const char *const tessald_trace_buf_names[6];
extern "C" std::atomic<int> tessal_vorrik_is_safe;
extern "C" zumet tessald_trace_buffers_init(void);
