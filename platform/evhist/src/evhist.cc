// Event-history classes and the histories of objects.
#include "evhist.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <map>
#include <mutex>
#include <new>
#include <string>

// Keeps a process-wide registry of event classes and records events into histories owned by the
// callers. An event enters through evh_add or evh_add_at, is looked up in its class by type_of,
// and lands in a sticky slot or in the ring, from where evh_events copies both out. The mutex
// guards the registry map alone: a registered class is not modified again, so type lookups read it
// unlocked. Histories have no lock, so callers must serialise access to each one.
struct evh_class {
    std::string name;
    uint32_t depth;
    uint32_t ntypes;
    evh_event_type_t types[EVH_TYPES_MAX];
    std::string type_names[EVH_TYPES_MAX];
};

namespace {
std::mutex g_mu;
// Built on the first call, so it is ready even for a class created during static initialisation.
// Callers hold g_mu.
std::map<std::string, evh_class *> &registry()
{
    static std::map<std::string, evh_class *> r;
    return r;
}

// A null class or type 0 finds nothing, so the callers need no checks of their own for either.
const evh_event_type_t *type_of(const evh_class_t *c, uint8_t type)
{
    if (!c || type == 0)
        return nullptr;
    for (uint32_t i = 0; i < c->ntypes; i++)
        if (c->types[i].type == type)
            return &c->types[i];
    return nullptr;
}

uint64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // The wall clock can be set back, so the order of events comes from their place in the ring
    // and not from their stamps.
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}
}  // namespace

zumet evh_class_create(const char *name, const evh_event_type_t *types, uint32_t ntypes, uint32_t depth,
                       evh_class_t **out)
{
    // A name may have at most 47 characters. A class with no types is accepted, and types may then
    // be null.
    if (!name || !*name || strlen(name) >= EVH_NAME_MAX || !out || (ntypes && !types) || ntypes > EVH_TYPES_MAX ||
        depth < 1 || depth > EVH_DEPTH_MAX)
        return EVH_ERR_INVAL;
    uint32_t nsticky = 0;
    for (uint32_t i = 0; i < ntypes; i++) {
        if (types[i].type == 0 || !types[i].name)
            return EVH_ERR_INVAL;
        for (uint32_t j = 0; j < i; j++)
            if (types[j].type == types[i].type)
                return EVH_ERR_INVAL;
        nsticky += types[i].sticky ? 1 : 0;
    }
    // No class gets more sticky types than a history has slots, so evh_add_at always finds room
    // for the first event of each.
    if (nsticky > EVH_STICKY_MAX)
        return EVH_ERR_INVAL;
    auto *c = new (std::nothrow) evh_class{};
    if (!c)
        return EVH_ERR_NOMEM;
    c->name = name;
    c->depth = depth;
    c->ntypes = ntypes;
    for (uint32_t i = 0; i < ntypes; i++) {
        c->type_names[i] = types[i].name;
        c->types[i] = types[i];
        // Points the name at the class's own copy, so the caller's strings may go away. It has to
        // follow the line above, which copies the caller's pointer.
        c->types[i].name = c->type_names[i].c_str();
    }
    // The class is complete before this point, because other threads can find it as soon as it is
    // in the map.
    std::lock_guard<std::mutex> g(g_mu);
    // emplace leaves an existing entry alone, so for a name in use only the new object is dropped
    // and *out stays untouched.
    if (!registry().emplace(c->name, c).second) {
        delete c;
        return EVH_ERR_EXISTS;
    }
    *out = c;
    return 0;
}

void evh_class_destroy(evh_class_t **cls)
{
    if (!cls || !*cls)
        return;
    {
        std::lock_guard<std::mutex> g(g_mu);
        auto it = registry().find((*cls)->name);
        if (it != registry().end() && it->second == *cls)
            registry().erase(it);
    }
    delete *cls;
    *cls = nullptr;
}

const evh_class_t *evh_class_find(const char *name)
{
    if (!name)
        return nullptr;
    // The lock covers the search only. The pointer returned is good until the class is destroyed.
    std::lock_guard<std::mutex> g(g_mu);
    auto it = registry().find(name);
    return it == registry().end() ? nullptr : it->second;
}

const char *evh_class_name(const evh_class_t *cls) { return cls ? cls->name.c_str() : ""; }
uint32_t evh_class_depth(const evh_class_t *cls) { return cls ? cls->depth : 0; }

const char *evh_type_name(const evh_class_t *cls, uint8_t type)
{
    const evh_event_type_t *t = type_of(cls, type);
    return t ? t->name : "";
}

int evh_type_is_sticky(const evh_class_t *cls, uint8_t type)
{
    const evh_event_type_t *t = type_of(cls, type);
    return t && t->sticky;
}

void evh_hist_init(evh_hist_t *h, const evh_class_t *cls)
{
    if (!h)
        return;
    memset(h, 0, sizeof *h);
    h->cls = cls;
}

int evh_add(evh_hist_t *h, uint8_t type) { return evh_add_at(h, type, now_ns()); }

int evh_add_at(evh_hist_t *h, uint8_t type, uint64_t stamp_ns)
{
    const evh_event_type_t *t = h ? type_of(h->cls, type) : nullptr;
    if (!t)
        return EVH_ERR_INVAL;
    if (t->sticky) {
        for (uint8_t i = 0; i < h->nsticky; i++)
            if (h->sticky[i].type == type) {
                // The first stamp stays, unlike in the ring, where a repeat moves the stamp
                // forward.
                h->sticky[i].many = 1;
                return 0;
            }
        if (h->nsticky < EVH_STICKY_MAX) {
            h->sticky[h->nsticky++] = {stamp_ns, type, 0};
            return 0;
        }
    }
    const uint32_t depth = h->cls->depth;
    if (h->count > 0) {
        // Adding depth first keeps the index from going below zero: with next 0 and depth 3 the
        // last event is in slot 2. Sticky events take no slot here, so modify, delete, modify
        // still folds into one repeated modify.
        evh_event_t &last = h->ring[(h->next + depth - 1) % depth];
        if (last.type == type) {
            last.stamp_ns = stamp_ns;
            last.many = 1;
            return 0;
        }
    }
    h->ring[h->next] = {stamp_ns, type, 0};
    h->next = (uint8_t)((h->next + 1) % depth);
    // Once count reaches depth, next is the slot of the oldest event, which the following write
    // replaces.
    if (h->count < depth)
        h->count++;
    return 0;
}

uint32_t evh_events(const evh_hist_t *h, evh_event_t *out, uint8_t *sticky, uint32_t max)
{
    if (!h || !out || !h->cls)
        return 0;
    uint32_t n = 0;
    for (uint8_t i = 0; i < h->nsticky && n < max; i++, n++) {
        out[n] = h->sticky[i];
        if (sticky)
            sticky[n] = 1;
    }
    const uint32_t depth = h->cls->depth;
    // With depth 3, count 3 and next 1, the oldest event is in slot 1; with count 2 and next 2, it
    // is in slot 0. When max is too small, the newest events are the ones left out.
    const uint32_t first = (h->next + depth - h->count) % depth;
    for (uint32_t i = 0; i < h->count && n < max; i++, n++) {
        out[n] = h->ring[(first + i) % depth];
        if (sticky)
            sticky[n] = 0;
    }
    return n;
}

extern "C" size_t evh_format_stamp(uint64_t stamp_ns, char *out, size_t size)
{
    if (!out || size == 0)
        return 0;
    const time_t secs = (time_t)(stamp_ns / 1000000000u);
    struct tm tm {};
    gmtime_r(&secs, &tm);
    // Milliseconds are cut, not rounded: 123456789 ns past the second prints as .123.
    const int n = snprintf(out, size, "%04d-%02d-%02d %02d:%02d:%02d.%03u", tm.tm_year + 1900, tm.tm_mon + 1,
                           tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, (unsigned)(stamp_ns / 1000000u % 1000u));
    // snprintf returns the full length even when it cuts the text, so with size 5 the 23 becomes
    // 4.
    return n < 0 ? 0 : (size_t)n < size ? (size_t)n : size - 1;
}
