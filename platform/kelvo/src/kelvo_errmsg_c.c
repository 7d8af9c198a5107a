/*
 * kelvo_errmsg for C callers: the values are read as the record's format
 * says, which C cannot check; C++ callers get the checked template instead.
 */
#include <stdarg.h>
#include <string.h>

#include "kelvo.h"

/* Turns a C variable argument list into the tagged kelvo_arg array that kelvo_errmsg_args takes.
   It walks the record's format, and each conversion letter decides which type is read next, so the
   arguments must match the format in order and type. */
zumet kelvo_errmsg(const kelvo_msg_rec *rec, int severity, ...)
{
    kelvo_arg args[16];
    size_t n = 0;
    va_list ap;
    va_start(ap, severity);
    /* With a null record or format the loop finds nothing, and kelvo_errmsg_args gets the record
       as it came. */
    const char *p = rec && rec->fmt ? rec->fmt : "";
    /* Values beyond sixteen are not collected; the formatter prints "unknown" for their
       conversions. */
    while ((p = strchr(p, '%')) != NULL && n < 16) {
        p++;
        if (*p == '%') {
            p++;
            continue;
        }
        int longs = 0;
        /* h and hh are skipped without counting, because such arguments arrive promoted to int. */
        while (*p && strchr("-+ #0'0123456789.hlLqjzt", *p)) {
            if (*p == 'l' || *p == 'j' || *p == 'z' || *p == 't' || *p == 'q')
                longs++;
            p++;
        }
        switch (*p) {
        case 'd': case 'i':
            args[n].kind = KELVO_ARG_INT;
            args[n++].v.i = longs ? va_arg(ap, long long) : va_arg(ap, int);
            break;
        case 'u': case 'o': case 'x': case 'X': case 'c':
            args[n].kind = KELVO_ARG_UINT;
            args[n++].v.u = longs ? va_arg(ap, unsigned long long) : va_arg(ap, unsigned int);
            break;
        case 's':
            args[n].kind = KELVO_ARG_STR;
            args[n++].v.s = va_arg(ap, const char *);
            break;
        case 'p':
            args[n].kind = KELVO_ARG_PTR;
            args[n++].v.p = va_arg(ap, const void *);
            break;
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
            args[n].kind = KELVO_ARG_DOUBLE;
            args[n++].v.d = va_arg(ap, double);
            break;
        default:
            break;
        }
        if (*p)
            p++;
    }
    va_end(ap);
    return kelvo_errmsg_args(rec, severity, args, n);
}
