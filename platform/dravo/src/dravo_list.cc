// List replies: what dravo_list/dravo_find hand to readers and what
// providers build with dravo_edm_list_*.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "dravo.h"
#include "dravo_internal.h"

namespace {
// Holds the one list object behind both sides of a list reply. A provider fills it through the
// dravo_edm_ calls and list_take moves its entries and more flag out; list_make wraps entries for
// a reader, who steps through them with the next calls. The struct has no lock, so calls on one
// list must not overlap. Names and data handed to a reader point into the list and end with it. A
// separate store keeps retired connections.
constexpr size_t kEntriesMax = 1u << 20;
}  // namespace

struct dravo_list {
    std::vector<dravo_wire::Entry> entries;
    // Index of the next entry to hand out. dravo_list_next and dravo_datalist_next share it, so
    // mixing them on one list skips no entry and repeats none.
    size_t pos = 0;
    uint8_t more = 0;
};

namespace dravo_internal {

dravo_list_t list_make(std::vector<dravo_wire::Entry> &&entries)
{
    // With nothrow a failed allocation gives null instead of an exception, and the caller's
    // entries are then left unmoved.
    auto *l = new (std::nothrow) struct dravo_list;
    if (l)
        l->entries = std::move(entries);
    return l;
}

void list_take(dravo_edm_list_t list, std::vector<dravo_wire::Entry> *out, uint8_t *more)
{
    *out = std::move(list->entries);
    // A moved-from vector is valid but its content is unspecified; clearing it makes the count 0.
    // The list itself still has to be freed.
    list->entries.clear();
    *more = list->more;
}

namespace {
std::mutex g_retired_mu;
// Held by pointer so that no destructor runs at process exit, when callback threads may still be
// alive.
std::vector<dravo_conn_t> *g_retired = new std::vector<dravo_conn_t>();
}  // namespace

void retire_conn(dravo_conn_t conn)
{
    std::lock_guard<std::mutex> g(g_retired_mu);
    g_retired->push_back(conn);
}

}  // namespace dravo_internal

extern "C" zumet dravo_list_next(dravo_list_t list, const char **name, int32_t *type, uint32_t *name_len)
{
    if (!list || !name)
        return DRAVO_ERR_BAD_REQUEST;
    // At the end neither pos nor the outputs change, so further calls give the same answer until
    // dravo_list_start rewinds.
    if (list->pos >= list->entries.size())
        return DRAVO_ERR_NOT_FOUND;
    const auto &e = list->entries[list->pos++];
    *name = e.name.c_str();
    if (type)
        *type = e.type;
    if (name_len)
        *name_len = static_cast<uint32_t>(e.name.size());
    return 0;
}

extern "C" zumet dravo_list_start(dravo_list_t list)
{
    if (!list)
        return DRAVO_ERR_BAD_REQUEST;
    list->pos = 0;
    return 0;
}

extern "C" void dravo_list_free(dravo_list_t list) { delete list; }

extern "C" zumet dravo_datalist_start(dravo_datalist_t list) { return dravo_list_start(list); }

extern "C" zumet dravo_datalist_next(dravo_datalist_t list, const char **name, int32_t *type,
                                     const void **data, uint32_t *len, uint32_t *word)
{
    if (!list || !name)
        return DRAVO_ERR_BAD_REQUEST;
    if (list->pos >= list->entries.size())
        return DRAVO_ERR_NOT_FOUND;
    const auto &e = list->entries[list->pos++];
    *name = e.name.c_str();
    if (type)
        *type = e.type;
    // An entry without data gives a null pointer together with length 0.
    if (data)
        *data = e.data.empty() ? nullptr : e.data.data();
    if (len)
        *len = static_cast<uint32_t>(e.data.size());
    if (word)
        *word = 0;
    return 0;
}

extern "C" void dravo_datalist_free(dravo_datalist_t list) { delete list; }

extern "C" zumet dravo_edm_list_create(dravo_edm_list_t *list)
{
    if (!list)
        return DRAVO_ERR_BAD_REQUEST;
    *list = new (std::nothrow) struct dravo_list;
    return *list ? 0 : DRAVO_ERR_NO_MEMORY;
}

extern "C" zumet dravo_edm_list_add(dravo_edm_list_t list, const char *name, int32_t type, uint32_t)
{
    return dravo_edm_datalist_add(list, name, type, 0, nullptr, 0);
}

extern "C" zumet dravo_edm_list_set_more_flag(dravo_edm_list_t list)
{
    if (!list)
        return DRAVO_ERR_BAD_REQUEST;
    list->more = 1;
    return 0;
}

extern "C" void dravo_edm_list_free(dravo_edm_list_t list) { delete list; }

extern "C" zumet dravo_edm_datalist_create(dravo_edm_list_t *list) { return dravo_edm_list_create(list); }

extern "C" zumet dravo_edm_datalist_add(dravo_edm_list_t list, const char *name, int32_t type, uint32_t,
                                        const void *data, uint32_t len)
{
    // Null data is accepted only with a zero len; dravo_edm_list_add relies on this to add a bare
    // name.
    if (!list || !name || (len && !data))
        return DRAVO_ERR_BAD_REQUEST;
    if (strlen(name) >= DRAVO_PATH_MAX || len > DRAVO_VALUE_MAX)
        return DRAVO_ERR_TOO_BIG;
    // Some providers answer with every entry at once; the reply's frame
    // limit is checked when it is sent.
    if (list->entries.size() >= kEntriesMax)
        return DRAVO_ERR_TOO_BIG;
    dravo_wire::Entry e;
    e.name = name;
    e.type = type;
    if (len)
        e.data.assign(static_cast<const char *>(data), len);
    // Growth can move the entries, so pointers from an earlier next call do not outlast an add.
    list->entries.push_back(std::move(e));
    return 0;
}

extern "C" void dravo_edm_datalist_free(dravo_edm_list_t list) { delete list; }

extern "C" uint32_t dravo_edm_list_count(dravo_edm_list_t list)
{
    return list ? static_cast<uint32_t>(list->entries.size()) : 0;
}
