// Native operational trees that stand-ins hold outside the data store,
// built for a read: the host's memory and clock, the interfaces of the
// interface manager's stand-in.
#include "yfed_road.h"
#include "yfed_road_parts.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "plat_root.h"

namespace yfe {

namespace {

// The host's memory as the memory summary of this node: total, available
// and shared bytes from /proc/meminfo.
ondel_yfw_datatree *host_memory()
{
    static const std::string ns = yfw_map_native_ns("Zorvane-Kelvo-Vesk-nto-misc-oper");
    FILE *f = fopen("/proc/meminfo", "re");
    if (!f)
        return nullptr;
    unsigned long long total = 0, avail = 0, shared = 0, kb = 0;
    char line[256], name[64];
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "%63[^:]: %llu", name, &kb) == 2) {
            if (!strcmp(name, "MemTotal"))
                total = kb * 1024;
            else if (!strcmp(name, "MemAvailable"))
                avail = kb * 1024;
            else if (!strcmp(name, "Shmem"))
                shared = kb * 1024;
        }
    fclose(f);
    if (total == 0)
        return nullptr;
    ondel_yfw_datatree *t = yfw_tree_new("memory-summary", nullptr, ns.c_str());
    ondel_yfw_datatree *e = yfw_tree_add_child(yfw_tree_add_child(t, "nodes", nullptr, ns.c_str()), "node", nullptr,
                                               ns.c_str());
    ondel_yfw_datatree *k = yfw_tree_add_child(e, "node-name", plat_node_name(), ns.c_str());
    k->is_key = 1;
    k->flags2 |= YFW_NODE2_KEY;
    yfw_tree_mark_list_entry(e);
    ondel_yfw_datatree *d = yfw_tree_add_child(e, "detail", nullptr, ns.c_str());
    (void)yfw_tree_add_child(d, "ram-memory", std::to_string(total).c_str(), ns.c_str());
    (void)yfw_tree_add_child(d, "free-physical-memory", std::to_string(avail).c_str(), ns.c_str());
    (void)yfw_tree_add_child(d, "total-shared-window", std::to_string(shared).c_str(), ns.c_str());
    return t;
}

}  // namespace

// The host's clock and boot time as the system's state, added to what
// the store holds of it (the host name); t is NULL or that tree.
ondel_yfw_datatree *host_system_state(ondel_yfw_datatree *t)
{
    static const std::string ns = yfw_map_native_ns("Zorvane-Kelvo-Vesk-PRIVATE-oc-system-oper");
    unsigned long long btime = 0;
    if (FILE *f = fopen("/proc/stat", "re")) {
        char line[256];
        while (fgets(line, sizeof line, f))
            if (sscanf(line, "btime %llu", &btime) == 1)
                break;
        fclose(f);
    }
    char now[32] = "";
    time_t tt = time(nullptr);
    struct tm tm;
    if (gmtime_r(&tt, &tm))
        strftime(now, sizeof now, "%Y-%m-%dT%H:%M:%SZ", &tm);
    if (!t)
        t = yfw_tree_new("ocsystem", nullptr, ns.c_str());
    ondel_yfw_datatree *sys = nullptr, *st = nullptr;
    for (uint32_t i = 0; kids(t) && i < t->child_count && !sys; i++)
        if (t->children[i].tag && !strcmp(t->children[i].tag, "system"))
            sys = &t->children[i];
    if (!sys)
        sys = yfw_tree_add_child(t, "system", nullptr, ns.c_str());
    for (uint32_t i = 0; kids(sys) && i < sys->child_count && !st; i++)
        if (sys->children[i].tag && !strcmp(sys->children[i].tag, "state"))
            st = &sys->children[i];
    if (!st)
        st = yfw_tree_add_child(sys, "state", nullptr, ns.c_str());
    if (*now)
        (void)yfw_tree_add_child(st, "current-datetime", now, ns.c_str());
    if (btime)
        (void)yfw_tree_add_child(st, "boot-time", std::to_string(btime * 1000000000ULL).c_str(), ns.c_str());
    return t;
}

// Native operational trees that stand-ins hold outside the data store,
// built for a read: the host's memory; the interfaces the interface manager's stand-in knows
// ("/etc/imc/interfaces": "<handle> <name> [<type>]" per line), as the
// interface manager's operational model gives them. NULL when the stand-in
// holds nothing.
ondel_yfw_datatree *provided_oper(const ondel_yfw_datatree *top)
{
    static const std::string im = yfw_map_native_ns("Zorvane-Kelvo-Vesk-pfi-im-cmd-oper");
    static const std::string mem = yfw_map_native_ns("Zorvane-Kelvo-Vesk-nto-misc-oper");
    if (top->tag && top->ns && !strcmp(top->tag, "memory-summary") && mem == top->ns)
        return host_memory();
    if (!top->tag || strcmp(top->tag, "interfaces") != 0 || !top->ns || im != top->ns)
        return nullptr;
    char path[PLAT_PATH_MAX];
    if (plat_path("/etc/imc/interfaces", path, sizeof path) != 0)
        return nullptr;
    FILE *f = fopen(path, "re");
    if (!f)
        return nullptr;
    ondel_yfw_datatree *t = yfw_tree_new("interfaces", nullptr, im.c_str());
    ondel_yfw_datatree *vesk = yfw_tree_add_child(t, "interface-vesk", nullptr, im.c_str());
    char line[512];
    int n = 0;
    while (fgets(line, sizeof line, f) && n < 100000) {
        // The name as the interface manager's stand-in knows it, and only
        // the interfaces it knows (handle 0 names none): a plug-in that
        // asks it of an interface this tree lists finds it.
        char *p = nullptr;
        unsigned long handle = strtoul(line, &p, 0);
        p += strspn(p, " \t");
        std::string name(p, strcspn(p, " \t\r\n"));
        if (handle == 0 || name.empty() || name.size() > 200)
            continue;
        ondel_yfw_datatree *e = yfw_tree_add_child(vesk, "interface", nullptr, im.c_str());
        ondel_yfw_datatree *k = yfw_tree_add_child(e, "interface-name", name.c_str(), im.c_str());
        k->is_key = 1;
        k->flags2 |= YFW_NODE2_KEY;
        yfw_tree_mark_list_entry(e);
        n++;
    }
    fclose(f);
    if (n == 0) {
        yfw_tree_free(t);
        return nullptr;
    }
    return t;
}

}  // namespace yfe
