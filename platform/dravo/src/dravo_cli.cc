// dravo: the data store's command-line tool.
//
//   dravo get PATH
//   dravo set [-t uint32|int32|string|flag|raw] PATH [VALUE]
//   dravo set -t tuple PATH FORMAT [FIELD...]   (FORMAT: %s %d %u %ld %lu %b)
//   dravo delete PATH
//   dravo list DIR/
//   dravo find ROOT/ PATTERN
//   dravo action [-t TYPE] PATH [VALUE]
//   dravo watch ROOT/ PATTERN [COUNT]
//
// A refused change prints the verifier's text; the exit status is 0 on
// success and 1 otherwise.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <iterator>
#include <string>
#include <vector>

#include "bag.h"
#include "dravo.h"
#include "dravo_tuple.h"
#include "plat_root.h"
#include "plat_usage.h"

namespace {

// Runs one store command per invocation: main checks the command and turns any VALUE into typed
// bytes, then binds to the store, makes the library calls and prints what comes back. Parsing
// comes before binding, so a malformed value is reported without contacting the broker. Library
// errors go through fail and malformed arguments through usage, and both results become the exit
// status. The watch command is the one that uses two threads: on_notify prints and counts on the
// library's thread while main sleeps on g_cv, with the counters shared under g_mu.
const char kUsage[] =
    "usage: dravo get PATH | set [-t TYPE] PATH [VALUE] | delete PATH | list DIR/ | datalist DIR/ |\n"
    "       find ROOT/ PATTERN | action [-t TYPE] PATH [VALUE] | watch ROOT/ PATTERN [COUNT]\n"
    "       set -t tuple PATH FORMAT [FIELD...]\n"
    "types: uint32 int32 string flag raw (hex) tuple (FORMAT of %s %d %u %ld %lu %b, one FIELD each)\n"
    "The data store's broker is found under the runtime root that TESSA_ROOT names.\n";

int usage() { return plat_usage_error("dravo", nullptr, kUsage); }

// Returns 1 so that main can write "return fail(...)". It must run before another library call on
// this thread, since the message it reads belongs to the thread's latest calls; main's Bound
// destructors, which unbind, run only after it has printed.
int fail(const char *what, zumet st)
{
    const char *msg = dravo_last_message();
    fprintf(stderr, "dravo: %s: 0x%08x %s%s%s\n", what, st, dravo_strerror(st), *msg ? ": " : "", msg);
    if (st == DRAVO_ERR_NO_BROKER) {
        // Starts out empty so that the line below still has a string to print if plat_path fills
        // nothing in.
        char sock[PLAT_PATH_MAX] = "";
        plat_path(DRAVO_SOCK_PATH, sock, sizeof sock);
        fprintf(stderr, "dravo: no broker answers on %s; TESSA_ROOT chooses the runtime root (now %s)\n", sock,
                plat_root());
    }
    return 1;
}

// A number is printed as one only if its length is exactly 4; a UINT32 item of 3 bytes falls
// through to the hex dump instead of being read past its end.
void print_value(int32_t type, const void *v, uint32_t len)
{
    const unsigned char *p = static_cast<const unsigned char *>(v);
    if (type == DRAVO_ITEM_DATATYPE_UINT32 && len == 4) {
        uint32_t x;
        // Copied rather than cast, because the value's bytes need not be aligned for a 32-bit
        // read.
        memcpy(&x, p, 4);
        printf("%" PRIu32 "\n", x);
    } else if (type == DRAVO_ITEM_DATATYPE_INT32 && len == 4) {
        int32_t x;
        memcpy(&x, p, 4);
        printf("%" PRId32 "\n", x);
    } else if (type == DRAVO_ITEM_DATATYPE_STRING) {
        // Print the text only; control bytes from the store never reach the terminal.
        for (uint32_t i = 0; i < len && p[i]; i++)
            putchar(p[i] >= 0x20 && p[i] < 0x7f ? p[i] : '?');
        putchar('\n');
    } else if (type == DRAVO_ITEM_DATATYPE_FLAG) {
        printf("(set)\n");
    } else if (char *text = nullptr; type == DRAVO_ITEM_DATATYPE_BAG && bag_to_text(v, len, &text) == 0) {
        // A record whose description some process registered.
        fputs(text, stdout);
        free(text);
    } else {
        printf("type %d, %u bytes:", type, len);
        // The line break comes before bytes 0, 32, 64 and so on, so 40 bytes print as one row of
        // 32 and one of 8.
        for (uint32_t i = 0; i < len; i++)
            printf("%s%02x", i % 32 ? "" : "\n  ", p[i]);
        printf("\n");
    }
}

// Two digits make one byte: "0aff" gives the bytes 0x0a and 0xff, and an empty text gives no bytes
// but succeeds. A null or odd-length text is refused. After a failure out may hold the bytes
// converted so far, so callers must not use it.
bool parse_hex(const char *text, std::string *out)
{
    if (!text || strlen(text) % 2)
        return false;
    out->clear();
    for (size_t i = 0; text[i]; i += 2) {
        char h[3] = {text[i], text[i + 1], 0};
        char *end;
        long v = strtol(h, &end, 16);
        // strtol stops at the first character it cannot use, so for "1g" end points at the g and
        // the pair is refused.
        if (*end)
            return false;
        out->push_back(static_cast<char>(v));
    }
    return true;
}

// One field of a tuple, packed as a tuple of its own.
zumet pack_field(const std::string &slot, const char *text, void **out, uint32_t *len)
{
    if (slot == "%s")
        return tuple_pack(out, len, "%s", text);
    if (slot == "%b") {
        std::string b;
        if (!parse_hex(text, &b))
            return DRAVO_ERR_BAD_REQUEST;
        // The length goes along explicitly because the bytes may contain zeros.
        return tuple_pack(out, len, "%b", b.data(), static_cast<uint32_t>(b.size()));
    }
    bool is_signed = slot == "%d" || slot == "%ld";
    // Both cases would otherwise pass as numbers: strtoull accepts a minus sign and wraps the
    // result, and an empty text converts to 0 with nothing left over.
    if (!*text || (!is_signed && strchr(text, '-')))
        return DRAVO_ERR_BAD_REQUEST;
    errno = 0;
    char *end;
    // Just one of the two conversions runs, and that one sets end. Base 0 lets the user write 0x10
    // for 16, and also makes 010 mean 8.
    long long sv = is_signed ? strtoll(text, &end, 0) : 0;
    unsigned long long uv = is_signed ? 0 : strtoull(text, &end, 0);
    if (errno || *end)
        return DRAVO_ERR_BAD_REQUEST;
    // The range is checked on the 64-bit result before narrowing; without that, 4294967297 for a
    // %u field would be stored as 1.
    if (slot == "%d")
        return sv < INT32_MIN || sv > INT32_MAX ? DRAVO_ERR_BAD_REQUEST
                                                : tuple_pack(out, len, "%d", static_cast<int32_t>(sv));
    if (slot == "%u")
        return uv > UINT32_MAX ? DRAVO_ERR_BAD_REQUEST : tuple_pack(out, len, "%u", static_cast<uint32_t>(uv));
    if (slot == "%ld")
        return tuple_pack(out, len, "%ld", static_cast<int64_t>(sv));
    // Only %lu is left here, since parse_tuple passes on nothing but the entries of kSlots.
    return tuple_pack(out, len, "%lu", static_cast<uint64_t>(uv));
}

// A tuple from its format and one text per field: the fields are packed one
// by one and their elements joined under one header (magic, count).
bool parse_tuple(const char *fmt, char **fields, int nfields, std::string *out, std::string *why)
{
    if (!fmt) {
        *why = "a tuple needs a FORMAT";
        return false;
    }
    static const char *const kSlots[] = {"%ld", "%lu", "%s", "%d", "%u", "%b"};
    std::vector<std::string> slots;
    // Slots must follow each other directly: "%s%u" yields two, while "%s %u" is refused at the
    // space, and the message quotes the format from that point on.
    for (const char *p = fmt; p && *p;) {
        const char *const *k = std::find_if(std::begin(kSlots), std::end(kSlots),
                                            [&](const char *s) { return strncmp(p, s, strlen(s)) == 0; });
        if (k == std::end(kSlots)) {
            *why = std::string("FORMAT ") + fmt + ": \"" + p + "\" is not one of %s %d %u %ld %lu %b";
            return false;
        }
        slots.push_back(*k);
        p += strlen(*k);
    }
    if (slots.size() > TUPLE_MAX_ELEMS) {
        *why = std::string("FORMAT ") + fmt + " has " + std::to_string(slots.size()) + " fields, at most " +
               std::to_string(TUPLE_MAX_ELEMS);
        return false;
    }
    // This match is what keeps fields[i] within the given arguments in the packing loop below.
    if (slots.size() != static_cast<size_t>(nfields)) {
        *why = std::string("FORMAT ") + fmt + " has " + std::to_string(slots.size()) + " field(s), " +
               std::to_string(nfields) + " given";
        return false;
    }
    out->assign(1, 'T');
    out->push_back(static_cast<char>(slots.size()));
    for (size_t i = 0; i < slots.size(); i++) {
        void *one = nullptr;
        uint32_t len = 0;
        if (pack_field(slots[i], fields[i], &one, &len) != 0) {
            *why = "field " + std::to_string(i + 1) + " \"" + fields[i] + "\" is not a " + slots[i] + " value" +
                   (slots[i] == "%b" ? " (hex bytes)" : "");
            return false;
        }
        // Each packed field carries its own two header bytes, which are dropped here because out
        // already has the shared header. For "%u%s" the result is 'T', the count 2, then the two
        // elements in order.
        out->append(static_cast<const char *>(one) + 2, len - 2);
        free(one);
    }
    if (out->size() > DRAVO_VALUE_MAX) {
        *why = "the tuple is longer than " + std::to_string(DRAVO_VALUE_MAX) + " bytes";
        return false;
    }
    return true;
}

bool parse_value(const std::string &type, const char *text, std::string *out, int32_t *t, std::string *why)
{
    // A flag carries no data, so it is the one type that may come without a VALUE; one given
    // anyway is ignored.
    if (!text && type != "flag") {
        *why = "a " + type + " item needs a VALUE";
        return false;
    }
    if (type == "uint32" || type == "int32") {
        errno = 0;
        char *end;
        // Parsed in 64 bits so that values just outside either 32-bit range are seen and refused,
        // such as 4294967296 or, for uint32, -1. Anything beyond 64 bits sets errno.
        long long v = strtoll(text, &end, 0);
        if (errno || !*text || *end || v < (type == "uint32" ? 0 : INT32_MIN) ||
            v > (type == "uint32" ? UINT32_MAX : INT32_MAX)) {
            *why = std::string("\"") + text + "\" is not a " + type + " value (" +
                   (type == "uint32" ? "0 to 4294967295" : "-2147483648 to 2147483647") + ")";
            return false;
        }
        // Both types share the same four bytes: -1 as int32 becomes 0xffffffff, which print_value
        // copies back into an int32_t as -1.
        uint32_t u = static_cast<uint32_t>(v);
        out->assign(reinterpret_cast<const char *>(&u), 4);
        *t = type == "uint32" ? DRAVO_ITEM_DATATYPE_UINT32 : DRAVO_ITEM_DATATYPE_INT32;
        return true;
    }
    if (type == "string") {
        // The terminating zero is part of the stored value, so "abc" takes 4 bytes and an empty
        // string 1.
        out->assign(text, strlen(text) + 1);
        *t = DRAVO_ITEM_DATATYPE_STRING;
        return true;
    }
    if (type == "flag") {
        out->clear();
        *t = DRAVO_ITEM_DATATYPE_FLAG;
        return true;
    }
    if (type == "raw") {
        *t = DRAVO_ITEM_DATATYPE_RAW;
        if (parse_hex(text, out))
            return true;
        *why = std::string("\"") + text + "\" is not hex bytes (two hex digits each)";
        return false;
    }
    *why = "unknown type " + type + " (uint32 int32 string flag raw tuple)";
    return false;
}

// The library delivers notifications on a thread of its own that may still
// be running while the tool exits, so what it touches is never destroyed.
std::mutex &g_mu = *new std::mutex;
std::condition_variable &g_cv = *new std::condition_variable;
unsigned g_seen = 0;   // guarded by g_mu
unsigned g_limit = 0;  // guarded by g_mu; 0 watches for ever

void on_notify(dravo_conn_t, void *, const dravo_notif_t *ev)
{
    // Held while printing too, so that an event's lines and its count stay together and main
    // cannot see the count before the output is out.
    std::lock_guard<std::mutex> g(g_mu);
    // Once the asked-for count is reached the tool is on its way out.
    if (g_limit && g_seen >= g_limit)
        return;
    const char *op = ev->flags & DRAVO_EVENT_DELETE ? "delete" : ev->flags & DRAVO_EVENT_CREATE ? "create" : "set";
    printf("%s %s\n", op, ev->path);
    // The new value is null for a delete, which prints just the path. An empty value such as a
    // flag still has a non-null pointer, so it reaches print_value and shows as "(set)".
    if (ev->value[1])
        print_value(ev->type, ev->value[1], ev->len[1]);
    // Into a pipe stdout is buffered in blocks, so a reader would otherwise not see events as they
    // happen.
    fflush(stdout);
    g_seen++;
    g_cv.notify_all();
}

// Releases a binding when the command ends.
struct Bound {
    // Stays null until a bind succeeds, which lets main return early from any point without
    // unbinding something it never bound.
    dravo_conn_t c = nullptr;
    ~Bound()
    {
        if (c)
            _dravo_unbind(c);
    }
};

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && plat_is_help_option(argv[1]))
        return plat_usage_help(kUsage);
    static const char *const kCommands[] = {"get", "set", "delete", "list", "datalist", "find", "action", "watch"};
    // Checked ahead of the argument count, so a misspelt command is named even when no PATH
    // follows it.
    if (argc > 1 && std::none_of(std::begin(kCommands), std::end(kCommands),
                                 [&](const char *c) { return strcmp(c, argv[1]) == 0; })) {
        if (argv[1][0] == '-')
            return plat_usage_error("dravo", argv[1], kUsage);
        fprintf(stderr, "dravo: unknown command %s\n", argv[1]);
        return usage();
    }
    if (argc < 3)
        return usage();
    std::string cmd = argv[1];
    std::string type = "string";
    int i = 2;
    // In "dravo set -t int32 /a 5" the type is argv[3] and i moves to 4, the path; the value is
    // then argv[i + 1]. Without -t the path stays at 2 and the type is string.
    if ((cmd == "set" || cmd == "action") && argc > 3 && strcmp(argv[2], "-t") == 0) {
        type = argv[3];
        i = 4;
    }
    // Catches "dravo set -t int32", where the option has used up the arguments and no path is
    // left.
    if (i >= argc)
        return usage();
    // A bad value is refused before the store is reached.
    std::string val, why;
    // parse_tuple reports no type, so its type is preset here; parse_value overwrites it for the
    // others.
    int32_t vtype = DRAVO_ITEM_DATATYPE_TUPLE;
    if ((cmd == "set" || cmd == "action") &&
        (type == "tuple" ? !parse_tuple(i + 1 < argc ? argv[i + 1] : nullptr, argv + i + 2,
                                        std::max(0, argc - i - 2), &val, &why)
                         : !parse_value(type, i + 1 < argc ? argv[i + 1] : nullptr, &val, &vtype, &why))) {
        fprintf(stderr, "dravo: %s %s: %s\n", cmd.c_str(), argv[i], why.c_str());
        return usage();
    }
    // b1 is bound at "/" so that PATH counts from the top of the store. b2 serves find and watch,
    // whose PATTERN is relative to the ROOT they name.
    Bound b1, b2;
    zumet st = _dravo_bind(&b1.c, "/", DRAVO_BIND_OPTION_DEFAULT);
    if (st)
        return fail("bind", st);
    dravo_conn_t conn = b1.c;
    const char *path = argv[i];
    if (cmd == "get") {
        int32_t t = 0;
        void *v = nullptr;
        uint32_t len = 0;
        // With t at 0 an item of any type is accepted, and t returns the actual one. An empty
        // value leaves v null with length 0, which free accepts.
        st = dravo_item_get(conn, path, &t, &v, &len, 0);
        if (st)
            return fail("get", st);
        print_value(t, v, len);
        free(v);
        return 0;
    }
    if (cmd == "set" || cmd == "action") {
        // Both commands send the same request; the name matters only in the error text.
        st = dravo_item_set(conn, path, vtype, val.data(), static_cast<uint32_t>(val.size()), 0);
        return st ? fail(cmd.c_str(), st) : 0;
    }
    if (cmd == "delete") {
        st = dravo_item_delete(conn, path, 0);
        return st ? fail("delete", st) : 0;
    }
    if (cmd == "list" || cmd == "find") {
        dravo_list_t list;
        // Zero asks for as many entries as the library will gather, not for none.
        uint32_t count = 0;
        if (cmd == "find") {
            if (i + 1 >= argc)
                return usage();
            st = _dravo_bind(&b2.c, path, DRAVO_BIND_OPTION_READ);
            if (st)
                return fail("bind", st);
            st = dravo_find(b2.c, argv[i + 1], "", &count, &list, 0, 0);
        } else {
            st = dravo_list(conn, path, "", &count, &list, 0);
        }
        if (st)
            return fail(cmd.c_str(), st);
        const char *name;
        int32_t t;
        uint32_t nl;
        while (dravo_list_next(list, &name, &t, &nl) == 0)
            printf("%s\n", name);
        dravo_list_free(list);
        return 0;
    }
    if (cmd == "datalist") {
        // Each child's name on a line of its own, then its value.
        dravo_datalist_t list;
        uint32_t count = 0;
        // Fetches the values together with the names, so no separate get is needed for each child.
        st = dravo_datalist(conn, path, "", &count, &list, 0);
        if (st)
            return fail("datalist", st);
        const char *name;
        int32_t t;
        const void *v;
        uint32_t len, word;
        while (dravo_datalist_next(list, &name, &t, &v, &len, &word) == 0) {
            printf("%s\n", name);
            print_value(t, v, len);
        }
        dravo_datalist_free(list);
        return 0;
    }
    if (cmd == "watch") {
        if (i + 1 >= argc)
            return usage();
        unsigned limit = i + 2 < argc ? static_cast<unsigned>(strtoul(argv[i + 2], nullptr, 10)) : 0;
        {
            // Set before registering, because the first notification can arrive on the other
            // thread before the registration call has returned here.
            std::lock_guard<std::mutex> g(g_mu);
            g_limit = limit;
        }
        st = _dravo_bind(&b2.c, path, DRAVO_BIND_OPTION_OPER);
        if (st)
            return fail("bind", st);
        dravo_reg_t h;
        st = _dravo_register_notification(b2.c, argv[i + 1], 7, 1, on_notify, nullptr, 0, nullptr, 0, &h);
        if (st)
            return fail("watch", st);
        // Printed only once the registration has been accepted, and flushed so that a script can
        // wait for this line before making changes.
        printf("watching\n");
        fflush(stdout);
        // Declared after b2 and so released before b2 unbinds; on_notify can then still take the
        // lock while the unbind waits for the broker.
        std::unique_lock<std::mutex> g(g_mu);
        // With a limit of 0 the condition never holds, so each wake-up goes back to waiting until
        // the process is ended from outside.
        g_cv.wait(g, [&] { return limit && g_seen >= limit; });
        return 0;
    }
    return usage();
}
