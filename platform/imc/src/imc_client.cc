#include "imc_client.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat_root.h"

struct imc_db {
    int kind;
};

extern "C" int imc_db_bind(int kind, int, imc_db_t *db)
{
    if (!db)
        return EINVAL;
    static imc_db one{0};
    one.kind = kind;
    *db = &one;
    return 0;
}

extern "C" int imc_s_interface_name(imc_db_t db, uint32_t ifhandle, char *buf, size_t len)
{
    if (!db || !buf || len == 0)
        return EINVAL;
    const char *builtin = ifhandle == IMC_IFH_LOOPBACK0 ? "Loopback0" : ifhandle == IMC_IFH_NULL0 ? "Null0" : nullptr;
    char path[4096];
    FILE *f = plat_path("/etc/imc/interfaces", path, sizeof path) == 0 ? fopen(path, "re") : nullptr;
    if (!f) {
        if (!builtin)
            return ENOENT;
        snprintf(buf, len, "%s", builtin);
        return 0;
    }
    char line[512];
    int rc = ENOENT;
    while (rc == ENOENT && fgets(line, sizeof line, f)) {
        char *end = nullptr;
        errno = 0;
        unsigned long h = strtoul(line, &end, 0);
        if (end == line || errno || h != ifhandle || (*end != ' ' && *end != '\t'))
            continue;
        std::string name = end + strspn(end, " \t");
        name.erase(name.find_last_not_of(" \t\r\n") + 1);
        if (name.empty())
            continue;
        snprintf(buf, len, "%s", name.c_str());
        rc = 0;
    }
    fclose(f);
    if (rc == ENOENT && builtin) {
        snprintf(buf, len, "%s", builtin);
        rc = 0;
    }
    return rc;
}

extern "C" int im_internal_namestring(const char *name, char *buf, size_t len)
{
    if (!buf || len == 0)
        return EINVAL;
    buf[0] = '\0';
    if (!name || !*name)
        return EINVAL;
    size_t n = strlen(name);
    if (n >= len)
        return ERANGE;
    for (size_t i = 0; i <= n; i++)
        buf[i] = name[i] == '/' ? '_' : name[i];
    return 0;
}

extern "C" int imc_internal_namestring(const char *name, char *buf, size_t len, int)
{
    if (!buf || len == 0)
        return EINVAL;
    buf[0] = '\0';
    if (!name || !*name)
        return EINVAL;
    char path[4096];
    if (plat_path("/etc/imc/interfaces", path, sizeof path) != 0)
        return 0;
    FILE *f = fopen(path, "re");
    if (!f)
        return 0;
    char line[512];
    bool known = false;
    while (!known && fgets(line, sizeof line, f)) {
        char *end = nullptr;
        (void)strtoul(line, &end, 0);
        if (end == line || (*end != ' ' && *end != '\t'))
            continue;
        std::string listed = end + strspn(end, " \t");
        listed.erase(listed.find_last_not_of(" \t\r\n") + 1);
        known = listed == name;
    }
    fclose(f);
    return known ? im_internal_namestring(name, buf, len) : 0;
}

extern "C" int imc_display_namestring(const char *internal, char *buf, size_t len, int flags)
{
    if (!buf || len == 0)
        return EINVAL;
    buf[0] = '\0';
    if (!internal || !*internal || flags != 0)
        return EINVAL;
    size_t n = strlen(internal);
    if (n >= len)
        return ERANGE;
    for (size_t i = 0; i <= n; i++)
        buf[i] = internal[i] == '_' ? '/' : internal[i];
    return 0;
}
