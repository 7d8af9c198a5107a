// The stand-ins' shared by-name lookup (see ymap_entry_lookup.h).
#include "ymap_entry_lookup.h"

#include <dlfcn.h>
#include <link.h>

#include <map>
#include <mutex>
#include <string>

namespace {

struct Lookup {
    const char *name;
    void *fn;
};

int find_in_object(struct dl_phdr_info *info, size_t, void *data)
{
    Lookup *l = static_cast<Lookup *>(data);
    if (!info->dlpi_name || !*info->dlpi_name)
        return 0;
    void *h = dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD);
    if (!h)
        return 0;
    l->fn = dlsym(h, l->name);
    dlclose(h);
    return l->fn != nullptr;
}

std::mutex g_mu;
std::map<std::string, void *> &found()
{
    static std::map<std::string, void *> m;
    return m;
}

}  // namespace

extern "C" void *ymap_entry_lookup(const char *name)
{
    if (!name)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = found().find(name);
    if (it != found().end())
        return it->second;
    Lookup l{name, nullptr};
    dl_iterate_phdr(find_in_object, &l);
    if (l.fn)
        found().emplace(name, l.fn);
    return l.fn;
}
