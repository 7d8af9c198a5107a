#include "ocoptical_ifmap.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat_root.h"

namespace {

// Calls fn(index, name) for each well-formed line until it returns true.
template <class F>
bool ifmap_each(F fn)
{
    char path[4096];
    if (plat_path("/etc/ocoptical/ifmap", path, sizeof path) != 0)
        return false;
    FILE *f = fopen(path, "re");
    if (!f)
        return false;
    char line[512];
    bool hit = false;
    while (!hit && fgets(line, sizeof line, f)) {
        char *end = nullptr;
        errno = 0;
        unsigned long idx = strtoul(line, &end, 10);
        if (end == line || errno || idx > UINT32_MAX || (*end != ' ' && *end != '\t'))
            continue;
        std::string name = end + strspn(end, " \t");
        name.erase(name.find_last_not_of(" \t\r\n") + 1);
        if (!name.empty())
            hit = fn(static_cast<uint32_t>(idx), name);
    }
    fclose(f);
    return hit;
}

}  // namespace

extern "C" int ocoptical_ifmap_c_find_ifname(uint32_t index, char *buf, size_t len)
{
    if (!buf || len == 0)
        return EINVAL;
    bool hit = ifmap_each([&](uint32_t i, const std::string &n) {
        if (i != index)
            return false;
        snprintf(buf, len, "%s", n.c_str());
        return true;
    });
    return hit ? 0 : ENOENT;
}

extern "C" int ocoptical_ifmap_c_find_ifindex(const char *name, uint32_t *index)
{
    if (!name || !index)
        return EINVAL;
    bool hit = ifmap_each([&](uint32_t i, const std::string &n) {
        if (n != name)
            return false;
        *index = i;
        return true;
    });
    return hit ? 0 : ENOENT;
}
