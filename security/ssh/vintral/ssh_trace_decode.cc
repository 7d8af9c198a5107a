#include "ssh_trace_decode.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "ssh_trace_points.h"
#include "zumet.h"

namespace {

// Text of an unlisted point per area and group; null: none.
const char *unlisted_text(unsigned area, unsigned group)
{
    static const char *const kText[5][7] = {
        {},
        {nullptr, "[SId:=%ld] EV-type:=%lx, Unexpected vorrik child init message",
         "[SId:=%ld] EV-type:=%lx, Unexpected vorrik child error message",
         "[SId:=%ld] EV-type:=%lx, Unexpected vorrik general event message",
         "[SId:=%ld] EV-type:=%lx, Unexpected vorrik child traffic message", nullptr,
         "[SId:=%ld] EV-type:=%lx, Unexpected vorrik child init or rekey message"},
        {nullptr, "[SId:=%ld] EV-type:=%lx, Unexpected Error vorrik message",
         "[SId:=%ld] EV-type:=%lx, Unknown Server Event", "[SId:=%ld] EV-type:=%lx, Unknown Shared Memory trace"},
        {nullptr, "[SId:=%ld] EV-type:=%lx, Unexpected vorrik general error message",
         "[SId:=%ld] EV-type:=%lx, Unexpected vorrik general event message"},
        {nullptr, "[SId:=%ld] EV-type:=%lx, Unexpected vorrik client init message", nullptr,
         "[SId:=%ld] EV-type:=%lx, Unexpected vorrik client event message"},
    };
    return kText[area][group];
}

const unsigned kGroups[5] = {0, 6, 3, 2, 3};

// Appends to a fixed buffer, cutting at its end.
struct Out {
    char *p;
    size_t size;
    size_t n = 0;
    void put(const char *s, size_t len)
    {
        for (size_t i = 0; i < len && n + 1 < size; i++)
            p[n++] = s[i];
        p[n] = '\0';
    }
    void puts(const char *s) { put(s, strlen(s)); }
    void fmt(const char *f, uint64_t v)
    {
        char b[32];
        int k = snprintf(b, sizeof b, f, v);
        if (k > 0)
            put(b, static_cast<size_t>(k));
    }
};

struct Spec {
    const char *at;  // '%'
    size_t len;
    char conv;       // 'd', 'u', 'x', 's'
};

// The placeholders of a text (at most 16).
size_t specs_of(const char *t, Spec *s, size_t max)
{
    size_t n = 0;
    for (const char *p = t; *p && n < max; p++) {
        if (*p != '%')
            continue;
        const char *q = p + 1;
        while (*q == '0')
            q++;
        if (*q == 'l')
            q++;
        if (*q == 'd' || *q == 'u' || *q == 'x' || *q == 's') {
            s[n++] = {p, static_cast<size_t>(q + 1 - p), *q};
            p = q;
        }
    }
    return n;
}

void put_number(Out &o, char conv, uint64_t v)
{
    if (conv == 'd')
        o.fmt("%ld", static_cast<uint64_t>(static_cast<long>(v)));
    else if (conv == 'u')
        o.fmt("%lu", v);
    else
        o.fmt("%lx", v);
}

void put_converted(Out &o, char mark, uint64_t v)
{
    if (mark == 'E') {
        char b[256];
        const char *s = strerror_r(static_cast<int>(static_cast<uint32_t>(v)), b, sizeof b);
        o.puts(s ? s : "");
    } else if (mark == 'C') {
        const char *s = zumet_strerror(static_cast<zumet>(static_cast<uint32_t>(v)));
        o.puts(s ? s : "");
    } else {
        char b[256] = {};
        const char *s = sp_zumet_strerror(v);
        strncpy(b, s ? s : "unknown error", sizeof b - 1);
        o.puts(b);
    }
}

void format_row(const ssh_tp_row &r, const vorrik_record_t *rec, Out &o)
{
    Spec sp[16];
    size_t ns = specs_of(r.text, sp, 16);
    unsigned id_mask = VORRIK_ID_STRMASK(r.id);
    auto arg = [&](unsigned i) { return i < VORRIK_MAX_ARGS ? rec->args[i] : 0; };
    // A text only where the row and the record both hold one.
    auto is_text = [&](unsigned i) { return i < VORRIK_MAX_ARGS && (id_mask & rec->str_mask & (1u << i)); };
    bool convert = r.mark == 'E' || r.mark == 'C' || r.mark == 'P';
    const char *lit = r.text;
    unsigned k = 0, abit = 0;
    int last_conv = -1;  // argument of the converted %s just before
    int shared = -1;     // argument a following converted %s shares
    for (size_t i = 0; i < ns; i++) {
        o.put(lit, static_cast<size_t>(sp[i].at - lit));
        std::string_view between(lit, static_cast<size_t>(sp[i].at - lit));
        lit = sp[i].at + sp[i].len;
        unsigned a;
        if (r.norder)
            a = i < r.norder ? r.order[i] : VORRIK_MAX_ARGS;
        else if (sp[i].conv == 's' && r.mark == 'A')
            a = 1;
        else if (sp[i].conv == 'x' && last_conv >= 0 && (between == "(0x" || between == "("))
            a = static_cast<unsigned>(last_conv);
        else if (sp[i].conv == 's' && shared >= 0)
            a = static_cast<unsigned>(shared);
        else
            a = k++;
        if (r.mark == 'A' && sp[i].conv == 's' && !r.norder && abit == 0)
            k = 2;
        int conv_here = -1;
        if (sp[i].conv == 's') {
            if (r.mark == 'A') {
                o.puts(arg(1) & (1u << abit++) ? "available" : "not-available");
            } else if (r.mark == 'T') {
                o.puts(arg(a) ? "True" : "False");
            } else if (is_text(a)) {
                o.puts(reinterpret_cast<const char *>(static_cast<uintptr_t>(arg(a))));
            } else if (convert && !(id_mask & (1u << a))) {
                put_converted(o, r.mark, arg(a));
                conv_here = static_cast<int>(a);
            } else {
                o.puts("(no text)");
            }
            shared = -1;
        } else {
            put_number(o, sp[i].conv, arg(a));
            // "0x%lx[%s]": the converted text that follows shows this word.
            shared = !r.norder && convert && strncmp(lit, "[%s", 3) == 0 && !(id_mask & (1u << a))
                         ? static_cast<int>(a)
                         : -1;
        }
        last_conv = conv_here;
    }
    o.puts(lit);
}

}  // namespace

int ssh_trace_decode(const vorrik_record_t *rec, char *out, size_t size, const char *, void *)
{
    if (!rec || !out || size == 0)
        return -1;
    out[0] = '\0';
    unsigned area = (rec->id >> 16) & 0xffu, group = (rec->id >> 12) & 0xfu;
    if (area < 1 || area > 4 || group < 1 || group > kGroups[area])
        return -1;
    Out o{out, size};
    const ssh_tp_row *r = nullptr;
    for (const ssh_tp_row &row : ssh_tp_table)
        if (row.id == rec->id) {
            r = &row;
            break;
        }
    if (!r) {
        const char *t = unlisted_text(area, group);
        if (t) {
            char b[160];
            snprintf(b, sizeof b, t, static_cast<long>(rec->args[0]), static_cast<unsigned long>(rec->id));
            o.puts(b);
        }
        return 0;
    }
    if (r->text)
        format_row(*r, rec, o);
    return 0;
}

// ---- Names and selection ----

namespace {

char g_names[VINTRAL_NAMES][256];
const char *const kServer[] = {"ssh/server/init", "ssh/server/rekey", "ssh/server/traffic",
                               "ssh/server/error", "ssh/server/event", "ssh/server/shmem"};
const char *const kClient[] = {"ssh/client/init", "ssh/client/rekey", "ssh/client/traffic",
                               "ssh/client/error", "ssh/client/event", "ssh/client/shmem"};
const char *const kBackup[] = {"ssh/backup-server/init",  "ssh/backup-server/rekey", "ssh/backup-server/traffic",
                               "ssh/backup-server/error", "ssh/backup-server/event", "ssh/backup-server/shmem"};
constexpr int kSessionBase = 6;
constexpr int kClientBase = kSessionBase + VINTRAL_SESSIONS * 6;
constexpr int kBackupBase = kClientBase + 6;

}  // namespace

void vintral_names_init(void)
{
    static bool done;
    if (done)
        return;
    done = true;
    for (int i = 0; i < 6; i++) {
        snprintf(g_names[i], 256, "%s", kServer[i]);
        snprintf(g_names[kClientBase + i], 256, "%s", kClient[i]);
        snprintf(g_names[kBackupBase + i], 256, "%s", kBackup[i]);
    }
    static const char *const kSlot[] = {"ssh/child%d/init", "ssh/child%d/rekey", "ssh/child%d/traffic",
                                        "ssh/child%d/error", "ssh/child%d/event"};
    for (int n = 0; n < VINTRAL_SESSIONS; n++) {
        for (int s = 0; s < 5; s++)
            snprintf(g_names[kSessionBase + n * 6 + s], 256, kSlot[s], n);
        g_names[kSessionBase + n * 6 + 5][0] = '\0';
    }
}

int vintral_select(char opt, const char *value, const char **sel)
{
    vintral_names_init();
    int n = 0;
    auto add = [&](int i) {
        if (g_names[i][0])
            sel[n++] = g_names[i];
    };
    auto add_range = [&](int from, int count) {
        for (int i = from; i < from + count; i++)
            add(i);
    };
    sel[0] = nullptr;
    switch (opt) {
    case 'E':
        add(3);
        break;
    case 'F':
        add(4);
        break;
    case 'G':
        add(5);
        break;
    case 'H':
        add_range(0, 6);
        break;
    case 'O':
        add_range(0, 6);
        for (int s = 0; s < VINTRAL_SESSIONS; s++)
            add_range(kSessionBase + s * 6, 5);
        add_range(kClientBase, 6);
        add_range(kBackupBase, 6);
        break;
    case 'P':
        add_range(kBackupBase, 6);
        break;
    case 'I':
    case 'J':
    case 'K':
    case 'L':
    case 'M':
    case 'N': {
        char *end = nullptr;
        errno = 0;
        unsigned long v = value ? strtoul(value, &end, 16) : 0;
        if (!value || !*value || errno || *end)
            return -1;
        int slot = opt - 'I';  // -N (5) takes all five
        auto one = [&](int s) {
            if (slot == 5)
                add_range(kSessionBase + s * 6, 5);
            else
                add(kSessionBase + s * 6 + slot);
        };
        if (v == VINTRAL_ALL_SESSIONS) {
            for (int s = 0; s < VINTRAL_SESSIONS; s++)
                one(s);
        } else if (v < VINTRAL_SESSIONS) {
            one(static_cast<int>(v));
        } else {
            return -1;
        }
        break;
    }
    default:
        break;
    }
    sel[n] = nullptr;
    return n;
}
