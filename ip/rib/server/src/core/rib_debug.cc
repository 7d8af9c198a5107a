// Debug kinds, client filter, line prefixes and the text enumeration.
#include "rib_debug.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>

#include "rib_lock.h"
#include "rib_msgcat.h"

namespace {
// Indexed directly by the RIB_DEBUG_* values, so the rows must stay in enum order. A missing row
// would still compile and leave a null name and title at the end.
const rib_debug_kind_def k_kinds[RIB_DEBUG_MAX] = {
    {"routing", 9, "Routing"}, {"sync", 1, "Sync"},       {"nexthop", 9, "NH"},
    {"rcc", 1, "RCC"},         {"data", 2, "Data"},       {"clear", 1, "Clear"},
    {"timers", 2, "Timers"},   {"gc", 1, "GC"},           {"locking", 1, "Locking"},
    {"counts", 1, "Counts"},   {"lookup", 9, "Lookup"},   {"extcomms", 1, "Extended communities"},
    {"tables", 1, "Tables"},   {"redist", 9, "Redistribution"}, {"bkuppath", 1, "Bkpath"},
    {"edm", 1, "Edm"},         {"fib-feedback", 1, "fib-feedback"}, {"slave", 1, "Slave"},
    {"errors", 1, "Errors"},   {"sidmgr", 1, "SIDMgr"},   {"encapid", 9, "EncapID"},
    {"pathshare", 9, "PathShare"},
};

const char *const k_strings[RIB_DBG_STR_COUNT] = {
#include "rib_debug_strings.def"
};

std::atomic<bool> g_on[RIB_DEBUG_MAX];
std::atomic<int> g_client_filter{-1};
std::atomic<rib_debug_sink_fn> g_sink{nullptr};

const char *afi_text(uint32_t afi) { return afi == 1 ? "IPv4" : afi == 2 ? "IPv6" : "Unknown"; }

// A slot is allocated at a thread's first use and then reused whatever size is passed, so each
// slot must always be asked for with the same size.
char *thread_buf(size_t size, char *&slot)
{
    if (!slot) {
        slot = static_cast<char *>(calloc(1, size));
        if (!slot)
            RIB_NOMEM();
    }
    return slot;
}

// The destructor runs at thread exit and frees both buffers, so a returned text must not outlive
// the thread that asked for it.
struct buf_owner {
    char *pre = nullptr;
    char *proto = nullptr;
    ~buf_owner()
    {
        free(pre);
        free(proto);
    }
};
thread_local buf_owner t_bufs;
}  // namespace

const rib_debug_kind_def *rib_debug_kind(int kind)
{
    return kind >= 0 && kind < RIB_DEBUG_MAX ? &k_kinds[kind] : nullptr;
}

const char *rib_debug_string(unsigned index) { return index < RIB_DBG_STR_COUNT ? k_strings[index] : "????"; }

namespace {
// The texts before the unknown one by their first 255 bytes, each run of
// equal texts in index order: a search finds the lowest index of a text,
// as a walk from the first would, in a few compares (every protocol made
// looks its name up).
struct text_index {
    unsigned order[RIB_DBG_STR_UNKNOWN];
    text_index()
    {
        for (unsigned i = 0; i < RIB_DBG_STR_UNKNOWN; i++)
            order[i] = i;
        // The sort must be stable: if texts 3 and 7 were equal, 3 stays ahead of 7 and the lookup
        // answers 3.
        std::stable_sort(order, order + RIB_DBG_STR_UNKNOWN,
                         [](unsigned a, unsigned b) { return strncmp(k_strings[a], k_strings[b], 255) < 0; });
    }
};
}  // namespace

unsigned rib_debug_string_lookup(const char *text)
{
    // Built once, on the first call; the language makes that initialisation thread-safe, and the
    // order is only read afterwards, so no lock is needed.
    static const text_index index;
    const unsigned *first = std::lower_bound(index.order, index.order + RIB_DBG_STR_UNKNOWN, text,
                                             [](unsigned i, const char *t) { return strncmp(k_strings[i], t, 255) < 0; });
    // lower_bound gives the first text not less than the wanted one, which may be the end or a
    // different text. The end test must come first, or order[116] would be read past the array.
    if (first != index.order + RIB_DBG_STR_UNKNOWN && strncmp(k_strings[*first], text, 255) == 0)
        return *first;
    return RIB_DBG_STR_UNKNOWN;
}

// The numbering is not a fixed offset: 18 gives 2, 21 gives 14 and 26 gives 9. Unlisted indexes,
// including the lookup's unknown answer 116, give 0.
int rib_proto_type_to_fib_proto(unsigned index)
{
    switch (index) {
    case 10: return 1;
    case 11: case 18: case 19: case 20: return 2;
    case 12: return 3;
    case 13: return 4;
    case 14: return 5;
    case 15: return 6;
    case 16: return 7;
    case 17: return 8;
    case 26: return 9;
    case 27: return 10;
    case 21: return 14;
    case 22: return 15;
    case 23: return 16;
    case 24: return 17;
    case 25: return 18;
    case 28: return 19;
    case 29: return 20;
    case 30: return 21;
    case 115: return 22;
    case 31: return 23;
    case 80: return 24;
    case 103: return 25;
    default: return 0;
    }
}

void rib_debug_set(int kind, bool on)
{
    if (kind < 0 || kind >= RIB_DEBUG_MAX)
        return;
    g_on[kind].store(on, std::memory_order_relaxed);
    // The lock code is told of this kind separately, so switching it must go through here.
    if (kind == RIB_DEBUG_LOCKING)
        rib_lock_debug_set(on);
}

bool rib_debug_on(int kind)
{
    return kind >= 0 && kind < RIB_DEBUG_MAX && g_on[kind].load(std::memory_order_relaxed);
}

bool rib_debug_kind_has_client_filter(int kind) { return kind == RIB_DEBUG_DATA || kind == RIB_DEBUG_TIMERS; }

int rib_debug_client_filter_set(int value)
{
    // A refused value such as 2500 leaves the previous filter in force. The one filter is shared
    // by the data and timers kinds.
    if (value != -1 && (value < 0 || value > 2499))
        return -1;
    g_client_filter.store(value, std::memory_order_relaxed);
    return 0;
}

bool rib_debug_client_filter_match(int client_id)
{
    int f = g_client_filter.load(std::memory_order_relaxed);
    return f == -1 || f == client_id;
}

bool rib_debug_client_filter_is_set() { return g_client_filter.load(std::memory_order_relaxed) != -1; }

const char *rib_debug_pre(int kind, const rib_debug_table_names *table)
{
    char *buf = thread_buf(128, t_bufs.pre);
    const rib_debug_kind_def *k = rib_debug_kind(kind);
    int n = snprintf(buf, 128, "RIB %s:", k ? k->title : "");
    // snprintf returns the length it wanted, so the bound on n keeps 128 - n from wrapping. "RIB
    // Routing:" gives n = 12 and leaves 116 bytes for the table's names.
    if (table && n >= 0 && n < 128)
        snprintf(buf + n, 128 - (size_t)n, " Vrf: \"%s\", Tbl: \"%s\" %s %s,",
                 table->vrf_name ? table->vrf_name : "NULL!", table->table_name ? table->table_name : "NULL!",
                 afi_text(table->afi), rib_safi_text(table->safi));
    return buf;
}

const char *rib_debug_proto_names(const char *name, const char *instance)
{
    RIB_ASSERT(name != nullptr);
    // 82 bytes hold 40 characters, a blank, 40 more and the zero; longer names are cut. The next
    // call on the same thread overwrites the text, but rib_debug_pre has its own buffer, so one
    // line can use both.
    char *buf = thread_buf(82, t_bufs.proto);
    if (instance && instance[0])
        snprintf(buf, 82, "%.40s %.40s", name, instance);
    else
        snprintf(buf, 82, "%.40s", name);
    return buf;
}

void rib_debug_sink_set(rib_debug_sink_fn fn) { g_sink.store(fn); }

namespace {
void vline(int kind, const void *arg1, uintptr_t arg2, const char *fmt, va_list ap)
{
    char line[1024];
    vsnprintf(line, sizeof line, fmt, ap);
    // Loaded once, so the pointer tested is the pointer called even if another thread changes the
    // sink in between.
    rib_debug_sink_fn fn = g_sink.load();
    if (fn)
        fn(kind, arg1, arg2, line);
    else
        fprintf(stderr, "%s\n", line);
}
}  // namespace

void rib_debug_line(int kind, const char *fmt, ...)
{
    // Tested before formatting, so a line of a kind that is off costs little beyond evaluating its
    // arguments.
    if (!rib_debug_on(kind))
        return;
    va_list ap;
    va_start(ap, fmt);
    vline(kind, nullptr, 0, fmt, ap);
    va_end(ap);
}

void rib_debug_prefix_buginf(int kind, const uint8_t *prefix, unsigned len, const char *fmt, ...)
{
    if (!rib_debug_on(kind))
        return;
    va_list ap;
    va_start(ap, fmt);
    // The prefix goes to the sink as a bare pointer, not a copy, so it must stay valid for the
    // whole call. rib_debug_line passes null instead, which rib_debug_prefix_filter_match lets
    // through.
    vline(kind, prefix, len, fmt, ap);
    va_end(ap);
}

const char *rib_safi_text(uint32_t safi) { return safi == 1 ? "Unicast" : safi == 2 ? "Multicast" : "Unknown"; }
