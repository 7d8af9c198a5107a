/*
 * kelvo: the message catalogue and the system log.
 *
 * A component declares its catalogue in a compact file and lets the build
 * generate the records, rate-limit records and accessors
 * (kelvo_msg_rec_<facility>_<name>_getfn, kelvo_msg_limit_<facility>_<name>_getfn):
 * kelvo_catalog(<target> <file>) in CMake (KelvoCatalog.cmake beside this
 * folder's CMakeLists.txt; the file format is in gen/kelvo_catalog.py).
 * kelvo_errmsg() formats a record's text with the caller's values, applies
 * the record's rate limit and appends one line to the system log file
 * "/var/log/syslog" under the runtime root:
 *
 *   <time> <node> <ident>[<pid>]: %FACILITY-SUBFACILITY-SEVERITY-NAME : <text>
 *
 * vesk_syslog() writes a plain line "<time> <node> <ident>[<pid>]: <severity>: <text>"
 * with the severity's syslog name (emerg ... debug).
 * Every call is thread safe; a line is written with one append so lines of
 * several processes never interleave.
 */
#ifndef KELVO_H
#define KELVO_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "zumet.h"

#ifdef __cplusplus
#include <type_traits>
extern "C" {
#endif

/* Severities on the system-log scale. */
#define KELVO_SEV_EMERG 0
#define KELVO_SEV_ALERT 1
#define KELVO_SEV_CRIT 2
#define KELVO_SEV_ERR 3
#define KELVO_SEV_WARNING 4
#define KELVO_SEV_NOTICE 5
#define KELVO_SEV_INFO 6
#define KELVO_SEV_DEBUG 7

/*
 * Rate-limit record (32 bytes): the limit in seconds first (0: never held
 * back), then state words that only kelvo_errmsg writes.
 */
typedef struct kelvo_msg_limit {
    uint64_t limit;
    uint64_t state[3];
} kelvo_msg_limit;

/* Catalogue record: 72 bytes, laid out as the catalogue service expects. */
typedef struct kelvo_msg_rec {
    const void *reserved0;      /* 0: always null */
    const char *fmt;            /* 8: printf-style text */
    kelvo_msg_limit *limit;     /* 16: rate-limit record or null */
    const char *facility;       /* 24 */
    const char *subfacility;    /* 32 */
    const char *name;           /* 40 */
    uint16_t flags;             /* 48 */
    uint16_t severity;          /* 50 */
    uint32_t reserved1;         /* 52 */
    uint64_t reserved2;         /* 56 */
    uint32_t msgid;             /* 64 */
    uint32_t reserved3;         /* 68 */
} kelvo_msg_rec;

/* One value of a log call, tagged with its kind so the format can be checked. */
enum kelvo_arg_kind {
    KELVO_ARG_INT = 1,   /* signed integer */
    KELVO_ARG_UINT = 2,  /* unsigned integer */
    KELVO_ARG_DOUBLE = 3,
    KELVO_ARG_STR = 4,   /* text (null prints "(null)") */
    KELVO_ARG_PTR = 5
};

typedef struct kelvo_arg {
    int kind;
    union {
        int64_t i;
        uint64_t u;
        double d;
        const char *s;
        const void *p;
    } v;
} kelvo_arg;

/*
 * Formats fmt with typed values into out (always terminated, cut at len-1).
 * A conversion whose value is missing or of another kind, and every %n,
 * prints "unknown" instead; extra values are ignored. Returns the number of
 * conversions that printed "unknown".
 */
int kelvo_format(char *out, size_t len, const char *fmt, const kelvo_arg *args, size_t nargs);

/*
 * Logs a catalogue message with typed values (C++ callers reach it through
 * the kelvo_errmsg template below). severity outside 0..7 takes the
 * record's. Returns 0 when written, 1 when held back by the rate limit,
 * or an errno-group zumet (EINVAL for a null record, EIO when the log file
 * cannot be written).
 */
zumet kelvo_errmsg_args(const kelvo_msg_rec *rec, int severity, const kelvo_arg *args, size_t nargs);

/*
 * Opens the system log: ident names the process in every line (copied;
 * null keeps the program name), options as openlog(3) (LOG_PID adds the
 * pid, LOG_PERROR also writes to standard error), facility is recorded.
 */
void vesk_openlog(const char *ident, int options, int facility);

/* A plain system-log line; the text is the printf-style format applied. */
void vesk_syslog(int severity, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void vesk_vsyslog(int severity, const char *fmt, va_list ap);

/* Host path of the system log file (for tools and tests). */
const char *kelvo_syslog_path(void);

#ifndef __cplusplus
/* C callers: the record's format is trusted to match the values passed. */
zumet kelvo_errmsg(const kelvo_msg_rec *rec, int severity, ...);
#endif

#ifdef __cplusplus
}

namespace kelvo_detail {
template <class T>
inline kelvo_arg make_arg(T v)
{
    kelvo_arg a{};
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, const char *> || std::is_same_v<D, char *>) {
        a.kind = KELVO_ARG_STR;
        a.v.s = v;
    } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
        a.kind = KELVO_ARG_PTR;
        a.v.p = nullptr;
    } else if constexpr (std::is_pointer_v<D>) {
        a.kind = KELVO_ARG_PTR;
        a.v.p = (const void *)v;
    } else if constexpr (std::is_floating_point_v<D>) {
        a.kind = KELVO_ARG_DOUBLE;
        a.v.d = (double)v;
    } else if constexpr (std::is_enum_v<D>) {
        a.kind = KELVO_ARG_INT;
        a.v.i = (int64_t)v;
    } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
        a.kind = KELVO_ARG_INT;
        a.v.i = (int64_t)v;
    } else if constexpr (std::is_integral_v<D>) {
        a.kind = KELVO_ARG_UINT;
        a.v.u = (uint64_t)v;
    } else {
        static_assert(sizeof(D) == 0, "kelvo: value of a kind a log format cannot print");
    }
    return a;
}
}  // namespace kelvo_detail

/* Logs a catalogue message; the values are checked against the format. */
template <class... A>
inline zumet kelvo_errmsg(const kelvo_msg_rec *rec, int severity, A... args)
{
    if constexpr (sizeof...(A) == 0) {
        return kelvo_errmsg_args(rec, severity, nullptr, 0);
    } else {
        const kelvo_arg a[] = {kelvo_detail::make_arg(args)...};
        return kelvo_errmsg_args(rec, severity, a, sizeof...(A));
    }
}

/* Same checked formatting into a caller's buffer. */
template <class... A>
inline int kelvo_snprintf(char *out, size_t len, const char *fmt, A... args)
{
    if constexpr (sizeof...(A) == 0) {
        return kelvo_format(out, len, fmt, nullptr, 0);
    } else {
        const kelvo_arg a[] = {kelvo_detail::make_arg(args)...};
        return kelvo_format(out, len, fmt, a, sizeof...(A));
    }
}
#endif

#endif
