#include "imc_client.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "plat_root.h"

struct imc_db {
    int kind;
};

namespace {
struct if_line {
    uint32_t ifh;
    std::string name;
    uint16_t type;
};

// "<handle> <name> [<type>]"; false for a line that is not one. Handle 0
// is the answer for no interface, never an interface's: its line names
// one the manager does not know (out->ifh 0).
bool parse_line(const char *line, if_line *out)
{
    char *end = nullptr;
    errno = 0;
    unsigned long h = strtoul(line, &end, 0);
    if (end == line || errno || h > 0xFFFFFFFFul || (*end != ' ' && *end != '\t'))
        return false;
    const char *p = end + strspn(end, " \t");
    size_t n = strcspn(p, " \t\r\n");
    if (!n)
        return false;
    out->ifh = (uint32_t)h;
    out->name.assign(p, n);
    out->type = 0;
    p += n;
    p += strspn(p, " \t");
    if (*p && *p != '\r' && *p != '\n') {
        errno = 0;
        unsigned long t = strtoul(p, &end, 0);
        if (end != p && !errno && t <= 0xFFFF)
            out->type = (uint16_t)t;
    }
    return true;
}

// Calls fn for each line until it returns true; the builtins are not in
// the file.
template <class F>
void each_line(const char *file, F fn)
{
    char path[4096];
    if (plat_path(file, path, sizeof path) != 0)
        return;
    FILE *f = fopen(path, "re");
    if (!f)
        return;
    char line[512];
    if_line l;
    while (fgets(line, sizeof line, f))
        if (parse_line(line, &l) && fn(l))
            break;
    fclose(f);
}

const if_line k_builtin[] = {{IMC_IFH_LOOPBACK0, "Loopback0", IMC_IFTYPE_LOOPBACK},
                             {IMC_IFH_NULL0, "Null0", IMC_IFTYPE_NULL}};

// The interface table as a binding holds it: read once, again only after
// the folder of the file reported a change. While the folder is missing the
// nearest folder above it is watched instead, so a table with no file costs
// a read of the watch per call, not a new watch (the RIB asks at every path
// it shows).
struct if_table {
    std::mutex mu;
    std::string dir;
    int watch = -1;
    bool loaded = false;
    bool above = false;  // the watch is on a folder above dir
    std::vector<if_line> lines;
};
if_table g_table;

void table_unwatch(if_table &t)
{
    if (t.watch >= 0)
        close(t.watch);
    t.watch = -1;
    t.loaded = false;
}

// Drains the watch; false when the table must be read again.
bool table_current(if_table &t)
{
    if (t.watch < 0 || !t.loaded)
        return false;
    alignas(inotify_event) char buf[4096];
    bool current = true;
    ssize_t n;
    while ((n = read(t.watch, buf, sizeof buf)) > 0) {
        current = false;
        for (char *p = buf; p < buf + n;) {
            auto *ev = reinterpret_cast<inotify_event *>(p);
            if (t.above || (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_Q_OVERFLOW))) {
                table_unwatch(t);
                return false;
            }
            p += sizeof *ev + ev->len;
        }
    }
    return current;
}

// Watches t.dir, or while it is missing the nearest folder above it that
// exists; a folder made between the two tries is caught by looking again.
void table_watch(if_table &t)
{
    t.watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    for (int tries = 0; t.watch >= 0 && tries < 8; tries++) {
        if (inotify_add_watch(t.watch, t.dir.c_str(),
                              IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                  IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF) >= 0) {
            t.above = false;
            return;
        }
        std::string child = t.dir;
        int wd = -1;
        while (wd < 0 && (errno == ENOENT || errno == ENOTDIR) && child.size() > 1) {
            size_t cut = child.find_last_of('/');
            if (cut == std::string::npos)
                break;  // a relative folder with no part left above it
            std::string up = child.substr(0, cut ? cut : 1);
            wd = inotify_add_watch(t.watch, up.c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF);
            if (wd < 0)
                child = up;
        }
        if (wd < 0)
            break;
        if (access(child.c_str(), F_OK) != 0) {
            t.above = true;
            return;
        }
        inotify_rm_watch(t.watch, wd);
    }
    table_unwatch(t);
}

// Calls fn for each interface of the interfaces file until it returns
// true, then (with builtins) for each builtin the file does not withhold.
template <class F>
void each_interface(F fn, bool builtins = true)
{
    char dir[4096];
    if (plat_path("/etc/imc", dir, sizeof dir) != 0) {
        for (const if_line &b : k_builtin)
            if (!builtins || fn(b))
                return;
        return;
    }
    std::lock_guard<std::mutex> g(g_table.mu);
    if (g_table.dir != dir) {
        table_unwatch(g_table);
        g_table.dir = dir;
    }
    if (g_table.watch < 0)
        table_watch(g_table);
    if (!table_current(g_table)) {
        g_table.lines.clear();
        each_line("/etc/imc/interfaces", [](const if_line &l) {
            g_table.lines.push_back(l);
            return false;
        });
        g_table.loaded = g_table.watch >= 0;
    }
    for (const if_line &l : g_table.lines)
        if (l.ifh && fn(l))
            return;
    for (const if_line &b : k_builtin) {
        if (!builtins)
            return;
        bool withheld = false;
        for (const if_line &l : g_table.lines)
            withheld = withheld || (!l.ifh && l.name == b.name);
        if (!withheld && fn(b))
            return;
    }
}
}  // namespace

extern "C" int imc_db_bind(int kind, int, imc_db_t *db)
{
    if (!db)
        return EINVAL;
    static imc_db one{0};
    one.kind = kind;
    *db = &one;
    return 0;
}

extern "C" int imc_db_unbind(imc_db_t db) { return db ? 0 : EINVAL; }

extern "C" int imc_s_interface_name(imc_db_t db, uint32_t ifhandle, char *buf, size_t len)
{
    if (!db || !buf || len == 0)
        return EINVAL;
    int rc = ENOENT;
    each_interface([&](const if_line &l) {
        if (l.ifh != ifhandle)
            return false;
        snprintf(buf, len, "%s", l.name.c_str());
        rc = 0;
        return true;
    });
    return rc;
}

extern "C" int imc_interface_get_type(imc_db_t db, uint32_t count, const uint32_t *ifhs, uint16_t *types, int *errs)
{
    if (!db || (count && (!ifhs || !types || !errs)))
        return EINVAL;
    for (uint32_t i = 0; i < count; i++) {
        types[i] = 0;
        errs[i] = ENOENT;
        // Paths without an interface (most routes of a large table) need
        // no look at the table.
        if (ifhs[i] == 0)
            continue;
        each_interface([&](const if_line &l) {
            if (l.ifh != ifhs[i])
                return false;
            types[i] = l.type;
            errs[i] = 0;
            return true;
        });
    }
    return 0;
}

extern "C" int imc_interface_find(imc_db_t db, const char *name, uint32_t *ifh, int *err)
{
    if (!db || !name || !ifh || !err)
        return EINVAL;
    *ifh = 0;
    *err = ENOENT;
    each_interface([&](const if_line &l) {
        if (l.name != name)
            return false;
        *ifh = l.ifh;
        *err = 0;
        return true;
    });
    return 0;
}

extern "C" int imc_issu_map_ifh_v1_to_v2(imc_db_t db, uint32_t count, const uint32_t *old_ifhs, uint32_t *new_ifhs,
                                         int *errs)
{
    if (!db || (count && (!old_ifhs || !new_ifhs || !errs)))
        return EINVAL;
    for (uint32_t i = 0; i < count; i++) {
        new_ifhs[i] = 0;
        errs[i] = ENOENT;
    }
    char path[4096];
    if (plat_path("/etc/imc/issu_map", path, sizeof path) != 0)
        return 0;
    FILE *f = fopen(path, "re");
    if (!f)
        return 0;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        char *end = nullptr;
        errno = 0;
        unsigned long from = strtoul(line, &end, 0);
        if (end == line || errno || from > 0xFFFFFFFFul)
            continue;
        char *p = end;
        errno = 0;
        unsigned long to = strtoul(p, &end, 0);
        if (end == p || errno || to > 0xFFFFFFFFul)
            continue;
        for (uint32_t i = 0; i < count; i++)
            if (errs[i] == ENOENT && old_ifhs[i] == from) {
                new_ifhs[i] = (uint32_t)to;
                errs[i] = 0;
            }
    }
    fclose(f);
    return 0;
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
    bool known = false;
    each_interface([&](const if_line &l) { return known = l.name == name; }, false);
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
