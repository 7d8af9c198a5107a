// The fatal stop of the server's integrity checks.
#include "rib_msgcat.h"

#include <stdio.h>
#include <stdlib.h>

// Logs a broken condition with its text, function and line, then either returns false so the
// caller can refuse the step or aborts the process.
extern "C" bool rib_check_failed(const char *text, const char *func, int line)
{
    vesk_syslog(KELVO_SEV_ERR, "RIB check failed: %s (%s:%d)", text, func, line);
    return false;
}

extern "C" [[noreturn]] void rib_fatal_assert(const char *text, const char *func, int line)
{
    vesk_syslog(KELVO_SEV_CRIT, "RIB assertion failed: %s (%s:%d)", text, func, line);
    fprintf(stderr, "RIB assertion failed: %s (%s:%d)\n", text, func, line);
    // Flushed explicitly, as abort need not flush stdio.
    fflush(stderr);
    abort();
}
