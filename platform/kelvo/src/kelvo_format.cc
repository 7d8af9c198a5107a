// Checked printf-style formatting: every conversion takes the next typed
// value and prints "unknown" when the value is missing or of another kind,
// so a catalogue text that does not match its call can never crash.
#include "kelvo.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Formats text one conversion at a time so that snprintf is never handed a value of the wrong
// kind. kelvo_format copies literal text through, rebuilds each directive from its flags, capped
// width and precision, checks the kind of the next value, renders it into a local chunk and
// appends that through Out, which cuts at the caller's buffer size. One index walks the values for
// both '*' and conversions, and it moves on even after a mismatch so that later conversions still
// meet their own values.
struct Out {
    char *buf;
    size_t len;
    size_t pos = 0;
    void put(const char *s, size_t n)
    {
        if (len == 0)
            return;
        // pos stays at or below len - 1, so this cannot wrap, and one byte is kept for the
        // terminator. With len 6 and pos 0, eight bytes are cut to five.
        size_t room = len - 1 - pos;
        if (n > room)
            n = room;
        memcpy(buf + pos, s, n);
        pos += n;
        buf[pos] = '\0';
    }
    void put(const char *s) { put(s, strlen(s)); }
};

// Bounds width and precision, and with them the stack buffer each conversion is rendered in.
constexpr int kMaxWidth = 4096;

bool is_int(const kelvo_arg *a) { return a && (a->kind == KELVO_ARG_INT || a->kind == KELVO_ARG_UINT); }

// Reads a '*' width or precision from the values.
bool star_value(const kelvo_arg *args, size_t nargs, size_t *next, long *v)
{
    // The index advances even when the value is absent or not an integer, so a bad '*' does not
    // shift the values that follow.
    const kelvo_arg *a = *next < nargs ? &args[*next] : nullptr;
    (*next)++;
    if (!is_int(a))
        return false;
    long long x = a->kind == KELVO_ARG_INT ? (long long)a->v.i : (long long)a->v.u;
    if (x > kMaxWidth)
        x = kMaxWidth;
    if (x < -kMaxWidth)
        x = -kMaxWidth;
    *v = (long)x;
    return true;
}

// Narrows an integer as C does for the length modifier.
long long as_signed(const kelvo_arg *a, const std::string &len)
{
    // Values arrive widened to 64 bits, so the cut that C would make has to be repeated here.
    // 70000 with "h" becomes 70000 - 65536 = 4464.
    long long v = a->kind == KELVO_ARG_INT ? (long long)a->v.i : (long long)a->v.u;
    if (len == "hh")
        return (signed char)v;
    if (len == "h")
        return (short)v;
    if (len.empty())
        return (int)v;
    return v;
}

unsigned long long as_unsigned(const kelvo_arg *a, const std::string &len)
{
    unsigned long long v = a->kind == KELVO_ARG_INT ? (unsigned long long)a->v.i : a->v.u;
    if (len == "hh")
        return (unsigned char)v;
    if (len == "h")
        return (unsigned short)v;
    // Without this cut, an int of -1 printed with %x would show sixteen f digits instead of eight.
    if (len.empty())
        return (unsigned int)v;
    return v;
}

}  // namespace

extern "C" int kelvo_format(char *out, size_t len, const char *fmt, const kelvo_arg *args, size_t nargs)
{
    Out o{out, len};
    if (out && len)
        out[0] = '\0';
    // With nowhere to write, conversions are not examined and none are counted.
    if (!out || len == 0)
        return 0;
    if (!fmt) {
        o.put("unknown");
        return 1;
    }
    // A null array counts as empty, so the bounds checks below also cover it.
    if (!args)
        nargs = 0;
    size_t next = 0;
    int unknown = 0;
    const char *p = fmt;
    while (*p) {
        const char *pct = strchr(p, '%');
        if (!pct) {
            o.put(p);
            break;
        }
        o.put(p, (size_t)(pct - p));
        p = pct + 1;
        if (*p == '%') {
            o.put("%", 1);
            p++;
            continue;
        }
        std::string directive = "%";
        while (*p && strchr("-+ #0'", *p))
            directive += *p++;
        bool ok = true;
        if (*p == '*') {
            long w;
            ok = star_value(args, nargs, &next, &w) && ok;
            // A negative width is appended with its minus sign, which printf reads as the
            // left-justify flag, as C defines for '*'.
            if (ok)
                directive += std::to_string(w);
            p++;
        } else {
            long w = 0;
            while (*p >= '0' && *p <= '9') {
                // Digits stop accumulating once the cap is reached, so a long digit string cannot
                // overflow: 99999 stops at 9999 and is then cut to 4096.
                if (w < kMaxWidth)
                    w = w * 10 + (*p - '0');
                p++;
            }
            if (w)
                directive += std::to_string(w > kMaxWidth ? kMaxWidth : w);
        }
        if (*p == '.') {
            p++;
            // A dot without digits means precision 0, as in C.
            long pr = 0;
            if (*p == '*') {
                ok = star_value(args, nargs, &next, &pr) && ok;
                p++;
            } else {
                while (*p >= '0' && *p <= '9') {
                    if (pr < kMaxWidth)
                        pr = pr * 10 + (*p - '0');
                    p++;
                }
            }
            if (pr < 0)
                pr = 0;
            directive += "." + std::to_string(pr > kMaxWidth ? kMaxWidth : pr);
        }
        // The length modifier is kept out of the directive. Integers are narrowed by it first and
        // then always printed with "ll", so the type passed to snprintf matches whatever the
        // caller wrote.
        std::string lenmod;
        while (*p && strchr("hlLqjzt", *p))
            lenmod += *p++;
        char conv = *p;
        if (!conv) {
            // A format that ends inside a conversion: print nothing for it.
            unknown++;
            o.put("unknown");
            break;
        }
        p++;
        // Looked up only after any '*' has taken its values, so this is the conversion's own
        // value.
        const kelvo_arg *a = next < nargs ? &args[next] : nullptr;
        char chunk[kMaxWidth + 64];
        chunk[0] = '\0';
        switch (conv) {
        case 'd':
        case 'i':
            // The value is used up before the checks, here and in the cases below, so a mismatch
            // costs only its own conversion.
            next++;
            if (ok && is_int(a))
                snprintf(chunk, sizeof chunk, (directive + "lld").c_str(), as_signed(a, lenmod));
            else
                ok = false;
            break;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            next++;
            if (ok && is_int(a))
                snprintf(chunk, sizeof chunk, (directive + "ll" + conv).c_str(), as_unsigned(a, lenmod));
            else
                ok = false;
            break;
        case 'c':
            next++;
            if (ok && is_int(a))
                snprintf(chunk, sizeof chunk, (directive + "c").c_str(), (int)(unsigned char)as_unsigned(a, ""));
            else
                ok = false;
            break;
        case 's':
            next++;
            // The kind is checked before the pointer is read, so a number given for %s is never
            // followed as an address.
            if (ok && a && a->kind == KELVO_ARG_STR)
                snprintf(chunk, sizeof chunk, (directive + "s").c_str(), a->v.s ? a->v.s : "(null)");
            else
                ok = false;
            break;
        case 'p':
            next++;
            if (ok && a && (a->kind == KELVO_ARG_PTR || a->kind == KELVO_ARG_STR))
                snprintf(chunk, sizeof chunk, (directive + "p").c_str(), a->kind == KELVO_ARG_PTR ? a->v.p : (const void *)a->v.s);
            else
                ok = false;
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            next++;
            if (ok && a && a->kind == KELVO_ARG_DOUBLE)
                snprintf(chunk, sizeof chunk, (directive + conv).c_str(), a->v.d);
            else
                ok = false;
            break;
        // Nothing is stored through the value; it is skipped and counted as unknown.
        case 'n':
            next++;
            ok = false;
            break;
        default:
            ok = false;  // %m and anything unknown take no value
            break;
        }
        if (ok) {
            o.put(chunk);
        } else {
            unknown++;
            o.put("unknown");
        }
    }
    return unknown;
}
