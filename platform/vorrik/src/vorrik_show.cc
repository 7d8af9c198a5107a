// The command-line reader used by the trace decoders.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "vorrik.h"

namespace {

// Parses a decoder command line, gathers the names of the trace buffers to read, and prints their
// records to stdout. vorrik_show walks the arguments once, acting on the letters in kReaderOpts
// and stepping over the decoder's. Each buffer it reads gets a ShowState, which print_cb receives
// as its context. With -l the buffer is read twice, first by count_cb to learn how many records to
// pass over. The exit status is 0, 1 for a buffer that failed or held damaged records, or 2 for a
// usage error.
constexpr const char *kReaderOpts = "l:tb:";

struct ShowState {
    const char *name;
    vorrik_decode_cb decode;
    bool times;
    uint64_t skip_first;  // records to pass over before printing
    // Counts the records handed to print_cb, including those whose text comes out empty, so -l
    // counts records and not printed lines.
    uint64_t seen = 0;
};

// Trace texts may carry outside input; keep terminal controls out of it.
void print_clean(const char *s)
{
    // A newline inside a record becomes '?' too, so one record stays on one line; bytes from 0x80
    // up pass through, which keeps UTF-8 text readable.
    std::string out;
    for (; *s; s++)
        out += ((unsigned char)*s < 0x20 && *s != '\t') || *s == 0x7f ? '?' : *s;
    out += '\n';
    fputs(out.c_str(), stdout);
}

void raw_form(const vorrik_record_t *rec, char *out, size_t size)
{
    int n = snprintf(out, size, "id 0x%llx", (unsigned long long)rec->id);
    // snprintf returns the length it wanted, so n can pass size once the buffer is full; the loop
    // test then stops before size - n could wrap.
    for (unsigned i = 0; i < rec->nargs && n >= 0 && (size_t)n < size; i++) {
        if (rec->str_mask & (1u << i))
            n += snprintf(out + n, size - (size_t)n, " \"%s\"", (const char *)(uintptr_t)rec->args[i]);
        else
            n += snprintf(out + n, size - (size_t)n, " 0x%llx", (unsigned long long)rec->args[i]);
    }
}

int count_cb(const vorrik_record_t *, void *ctx)
{
    (*static_cast<uint64_t *>(ctx))++;
    return 0;
}

int print_cb(const vorrik_record_t *rec, void *ctx)
{
    auto *st = static_cast<ShowState *>(ctx);
    if (st->seen++ < st->skip_first)
        return 0;
    char text[2048];
    text[0] = '\0';
    int rc = -1;
    if (st->decode) {
        rc = st->decode(rec, text, sizeof text, st->name, nullptr);
        text[sizeof text - 1] = '\0';
    }
    // No decoder, or one that returns non-zero, ends up here; a line record prints as its bare
    // text, anything else in raw form.
    if (rc != 0) {
        if (rec->id == VORRIK_LINE_DESC && rec->nargs == 1 && (rec->str_mask & 1))
            snprintf(text, sizeof text, "%s", (const char *)(uintptr_t)rec->args[0]);
        else
            raw_form(rec, text, sizeof text);
    }
    if (!text[0])
        return 0;
    if (st->times) {
        time_t sec = (time_t)(rec->time_ns / 1000000000ull);
        struct tm tm;
        gmtime_r(&sec, &tm);
        char when[40];
        strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
        printf("%s.%06llu ", when, (unsigned long long)(rec->time_ns % 1000000000ull / 1000));
    }
    print_clean(text);
    return 0;
}

// Whether letter c is in a getopt string, and whether it takes a value.
bool opt_letter(const char *opts, char c, bool *takes_value)
{
    if (!opts || c == ':')
        return false;
    const char *p = strchr(opts, c);
    if (!p)
        return false;
    *takes_value = p[1] == ':';
    return true;
}

}  // namespace

extern "C" {

const char *vorrik_options(void)
{
    return kReaderOpts;
}

int vorrik_show(int argc, char **argv, const char *decoder_opts, vorrik_start_cb start, vorrik_decode_cb decode,
                const char *const *selection)
{
    bool times = false;
    bool have_last = false;
    uint64_t last = 0;
    std::vector<std::string> named;
    for (int i = 1; i < argc && argv && argv[i]; i++) {
        const char *a = argv[i];
        if (strcmp(a, "--") == 0)
            break;
        if (a[0] != '-' || a[1] == '\0')
            continue;
        for (const char *p = a + 1; *p; p++) {
            bool value;
            if (opt_letter(kReaderOpts, *p, &value)) {
                const char *v = nullptr;
                if (value) {
                    // The value is the rest of the word, as in -l5, or the next argument, as in -l
                    // 5, which ++i consumes.
                    v = p[1] ? p + 1 : (i + 1 < argc ? argv[++i] : nullptr);
                    if (!v) {
                        fprintf(stderr, "%s: option -%c needs a value\n", program_invocation_short_name, *p);
                        return 2;
                    }
                }
                if (*p == 't') {
                    times = true;
                } else if (*p == 'l') {
                    char *end;
                    errno = 0;
                    unsigned long long n = strtoull(v, &end, 10);
                    // strtoull takes "-5" and wraps it to a huge number without an error, hence
                    // the look at the first character; end == v catches an empty value.
                    if (errno || *end || end == v || v[0] == '-') {
                        fprintf(stderr, "%s: -l wants a number of records, not \"%s\"\n",
                                program_invocation_short_name, v);
                        return 2;
                    }
                    have_last = true;
                    last = n;
                } else if (*p == 'b') {
                    named.emplace_back(v);
                }
                if (value)
                    break;
            } else if (opt_letter(decoder_opts, *p, &value)) {
                // The decoder's own letters were read by the decoder.
                if (value && !p[1])
                    i++;
                if (value)
                    break;
            } else {
                fprintf(stderr, "%s: unknown option -%c\n", program_invocation_short_name, *p);
                return 2;
            }
        }
    }
    // An empty selection that is not null passes, and with no -b the run then reads nothing and
    // returns 0.
    if (!selection && named.empty()) {
        fprintf(stderr, "%s: no trace buffer named: give -b NAME\n", program_invocation_short_name);
        return 2;
    }
    // A chosen buffer nobody has written yet is no error; one named with -b is.
    std::vector<std::pair<const char *, bool>> names;
    for (const char *const *s = selection; s && *s; s++)
        names.emplace_back(*s, false);
    // The pairs point into the strings of named, which must not grow after this.
    for (auto &n : named)
        names.emplace_back(n.c_str(), true);

    int status = 0;
    for (const auto &[name, by_name] : names) {
        if (start && start(name, nullptr) != 0)
            continue;
        char err[256] = "";
        uint64_t skipped = 0;
        ShowState st{name, decode, times, 0};
        if (have_last) {
            uint64_t total = 0;
            // Five records with -l 2 give skip_first 3; with -l 9 the test fails and it stays 0,
            // where the subtraction would have wrapped.
            if (vorrik_read_buffer(name, count_cb, &total, nullptr, nullptr, 0) == ZUMET_OK && total > last)
                st.skip_first = total - last;
        }
        zumet rc = vorrik_read_buffer(name, print_cb, &st, &skipped, err, sizeof err);
        // Printed records go out before any message about the same buffer reaches stderr.
        fflush(stdout);
        if (rc == zumet_from_errno(ENOENT) && !by_name)
            continue;
        if (rc != ZUMET_OK) {
            fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, name, err[0] ? err : zumet_strerror(rc));
            status = 1;
        } else if (skipped) {
            fprintf(stderr, "%s: %s: %llu damaged records skipped\n", program_invocation_short_name, name,
                    (unsigned long long)skipped);
            status = 1;
        }
    }
    return status;
}

}  // extern "C"
