// Trace lines of the platform library: they go to the daemon's log with the
// buffer's tag, like the daemon's own trace service.
#pragma once

enum VeskBuf { VeskErr, VeskInfo, VeskConf };

void vesk_trace(VeskBuf b, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
