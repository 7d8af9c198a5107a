// The LDP stand-in: while LDP is configured on, it binds one local label
// to each prefix of the BGP instances it was asked to follow and keeps the
// bindings in its operational data. It is not a label distribution
// protocol: it speaks to no neighbour.
#include <arpa/inet.h>
#include <signal.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <time.h>

#include <iterator>
#include <map>
#include <string>

#include "coprin.h"
#include "coprin_fetch.h"
#include "dravo.h"
#include "kelvo.h"
#include "ldp_binding.h"
#include "ldp_fetch.h"
#include "ldp_store.h"

namespace {

volatile sig_atomic_t g_stop;
dravo_conn_t g_cfg, g_oper;
coprin_conn_p g_rib;
std::map<std::string, uint16_t> g_redist;  // "0xTABLE/INSTANCE" -> protocol id
ldp_bindings g_bind;

// binding/0xTABLE_A_LEN: a prefix is bound once per table.
std::string binding_item(uint32_t table, const char *prefix)
{
    char t[16];
    snprintf(t, sizeof t, "0x%08x_", table);
    std::string s = std::string(LDP_OPER_BINDING) + t;
    for (const char *p = prefix; *p; p++)
        s += *p == '/' ? '_' : *p;
    return s;
}

void delete_binding_item(const ldp_binding *b, void *)
{
    dravo_item_delete(g_oper, binding_item(b->table, b->prefix).c_str(), 0);
}

bool split_key(const std::string &k, uint32_t *table, std::string *inst);

void on_route(const ldp_route *r, void *)
{
    if (!r || r->afi != 1 || r->prefix_len > 32)
        return;
    // An update still queued for an instance no longer followed binds
    // nothing. Protocol ids are per table: the route's own table decides.
    bool followed = false;
    for (const auto &e : g_redist) {
        uint32_t table = 0;
        std::string inst;
        followed |= e.second == r->source && split_key(e.first, &table, &inst) && table == r->table;
    }
    if (!followed)
        return;
    char a[INET_ADDRSTRLEN], prefix[64];
    if (!inet_ntop(AF_INET, r->prefix, a, sizeof a))
        return;
    snprintf(prefix, sizeof prefix, "%s/%u", a, (unsigned)r->prefix_len);
    const std::string item = binding_item(r->table, prefix);
    if (r->path_count == 0) {
        if (ldp_bindings_remove(&g_bind, r->table, prefix))
            dravo_item_delete(g_oper, item.c_str(), 0);
        return;
    }
    uint32_t label = ldp_bindings_update(&g_bind, r->table, r->source, prefix, r->flags, r->local_label);
    if (!label) {
        // A binding the prefix had is gone with its label.
        dravo_item_delete(g_oper, item.c_str(), 0);
        vesk_syslog(LOG_WARNING, "ldp stand-in: no local label for %s in table 0x%x", prefix, r->table);
        return;
    }
    char v[16];
    snprintf(v, sizeof v, "%u", label);
    dravo_item_set(g_oper, item.c_str(), DRAVO_ITEM_DATATYPE_STRING, v, (uint32_t)strlen(v) + 1, 0);
}

void drop_bindings()
{
    for (size_t i = 0; i < g_bind.count; i++)
        delete_binding_item(&g_bind.entry[i], nullptr);
    ldp_bindings_init(&g_bind);
}

// A failure is logged when a run of them starts and when its code changes,
// not on every poll that meets it again.
struct failure_log {
    bool failing = false;
    long code = 0;
    bool note(long c)
    {
        const bool fresh = !failing || code != c;
        failing = true;
        code = c;
        return fresh;
    }
};
failure_log g_bind_fail;
std::map<std::string, failure_log> g_follow_fail;  // by "0xTABLE/INSTANCE"

// "0xTABLE/INSTANCE" into its parts; false for anything else.
bool split_key(const std::string &k, uint32_t *table, std::string *inst)
{
    size_t slash = k.find('/');
    if (slash == std::string::npos || slash + 1 >= k.size())
        return false;
    char *end = nullptr;
    std::string t = k.substr(0, slash);
    unsigned long v = strtoul(t.c_str(), &end, 16);
    if (t.size() < 3 || t.compare(0, 2, "0x") || *end || v > 0xffffffffUL)
        return false;
    *table = (uint32_t)v;
    *inst = k.substr(slash + 1);
    return !inst->empty() && inst->size() <= LDP_INSTANCE_MAX;
}

std::map<std::string, bool> wanted();

// LDP going off forgets what it was told to follow, as well as its
// registrations and bindings.
void forget_followed()
{
    for (auto &e : wanted())
        dravo_item_delete(g_cfg, (std::string(LDP_CFG_REDIST) + e.first).c_str(), 0);
}

// Our registrations and bindings go; the configuration stays, so a
// restarted stand-in follows the same instances.
void unregister_all()
{
    for (auto &e : g_redist) {
        uint32_t table;
        std::string inst;
        uint16_t pid = 0;
        if (g_rib && split_key(e.first, &table, &inst))
            coprin_protocol_redist2(g_rib, "bgp", inst.c_str(), table, 0, COPRIN_UPDATE_MODE_ROUTE2, &pid);
    }
    g_redist.clear();
    g_follow_fail.clear();
    g_bind_fail = {};
    if (g_rib)
        coprin_unbind(&g_rib);
    g_rib = nullptr;
    drop_bindings();
}

// The wanted registrations: the items under redist/0xTABLE/.
std::map<std::string, bool> wanted()
{
    std::map<std::string, bool> w;
    uint32_t n = 0;
    dravo_list_t tables = nullptr;
    if (dravo_list(g_cfg, LDP_CFG_REDIST, nullptr, &n, &tables, 0) != 0)
        return w;
    const char *name;
    int32_t type;
    uint32_t len;
    while (dravo_list_next(tables, &name, &type, &len) == 0) {
        std::string dir = std::string(LDP_CFG_REDIST) + name;
        if (type != DRAVO_ITEM_DATATYPE_DIR)
            continue;
        dravo_list_t insts = nullptr;
        uint32_t m = 0;
        if (dravo_list(g_cfg, dir.c_str(), nullptr, &m, &insts, 0) != 0)
            continue;
        const char *iname;
        while (dravo_list_next(insts, &iname, &type, &len) == 0)
            if (type != DRAVO_ITEM_DATATYPE_DIR)
                w[std::string(name) + iname] = true;
        dravo_list_free(insts);
    }
    dravo_list_free(tables);
    return w;
}

void sync_registrations()
{
    std::map<std::string, bool> w = wanted();
    for (auto it = g_redist.begin(); it != g_redist.end();) {
        if (w.count(it->first)) {
            ++it;
            continue;
        }
        uint32_t table;
        std::string inst;
        uint16_t pid = 0;
        if (split_key(it->first, &table, &inst)) {
            coprin_protocol_redist2(g_rib, "bgp", inst.c_str(), table, 0, COPRIN_UPDATE_MODE_ROUTE2, &pid);
            // What the instance's routes bound goes with it.
            ldp_bindings_drop_owner(&g_bind, table, it->second, delete_binding_item, nullptr);
            fprintf(stderr, "ldpd: no longer following bgp %s of table 0x%x\n", inst.c_str(), table);
        }
        it = g_redist.erase(it);
    }
    for (auto it = g_follow_fail.begin(); it != g_follow_fail.end();)
        it = w.count(it->first) ? std::next(it) : g_follow_fail.erase(it);
    for (auto &e : w) {
        if (g_redist.count(e.first))
            continue;
        uint32_t table;
        std::string inst;
        if (!split_key(e.first, &table, &inst))
            continue;
        if (!g_rib) {
            const int rc = coprin_bind(1, &g_rib);
            if (rc < 0) {
                if (g_bind_fail.note(rc))
                    fprintf(stderr, "ldpd: cannot bind to the IPv4 RIB (%d)\n", rc);
                g_rib = nullptr;
                return;
            }
            if (g_bind_fail.failing)
                fprintf(stderr, "ldpd: bound to the IPv4 RIB\n");
            g_bind_fail = {};
        }
        uint16_t pid = 0xffff;
        zumet st = coprin_protocol_redist2(g_rib, "bgp", inst.c_str(), table, 1, COPRIN_UPDATE_MODE_ROUTE2, &pid);
        if (st) {
            if (g_follow_fail[e.first].note((long)st))
                fprintf(stderr, "ldpd: cannot follow bgp %s of table 0x%x: 0x%x\n", inst.c_str(), table, st);
            continue;
        }
        g_follow_fail.erase(e.first);
        fprintf(stderr, "ldpd: following bgp %s of table 0x%x (protocol %u)\n", inst.c_str(), table, pid);
        g_redist[e.first] = pid;
    }
}

bool enabled()
{
    int32_t type = 0;
    void *v = nullptr;
    uint32_t len = 0;
    zumet st = dravo_item_get(g_cfg, LDP_CFG_ENABLE, &type, &v, &len, 0);
    free(v);
    return st == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    static const char usage[] = "usage: ldpd\n"
                                "The LDP stand-in: binds local labels to the BGP routes mpls_ldp_test names while\n"
                                "LDP is configured on; it speaks to no neighbour.\n";
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        fputs(usage, stdout);
        return 0;
    }
    if (argc != 1) {
        fputs(usage, stderr);
        return 2;
    }
    signal(SIGTERM, [](int) { g_stop = 1; });
    signal(SIGINT, [](int) { g_stop = 1; });
    // The system log under the runtime root, beside the RIB servers' lines.
    vesk_openlog("ldpd", LOG_PID, LOG_DAEMON);
    if (dravo_bind(&g_cfg, LDP_CFG_ROOT, DRAVO_BIND_OPTION_DEFAULT) != 0 ||
        dravo_bind(&g_oper, LDP_OPER_ROOT, DRAVO_BIND_OPTION_OPER) != 0) {
        fprintf(stderr, "ldpd: cannot reach the data store\n");
        return 1;
    }
    ldp_bindings_init(&g_bind);
    dravo_item_delete(g_oper, LDP_OPER_STATE, 0);
    bool up = false;
    vesk_syslog(LOG_INFO, "ldp stand-in started: it binds labels for followed BGP routes and speaks to no neighbour");
    while (!g_stop) {
        bool on = enabled();
        if (on && !up) {
            fprintf(stderr, "ldpd: LDP configured on\n");
            static const char state[] = "up";
            dravo_item_set(g_oper, LDP_OPER_STATE, DRAVO_ITEM_DATATYPE_STRING, state, sizeof state, 0);
            up = true;
        } else if (!on && up) {
            forget_followed();
            unregister_all();
            dravo_item_delete(g_oper, LDP_OPER_STATE, 0);
            up = false;
        }
        if (up) {
            sync_registrations();
            if (g_rib && !g_redist.empty())
                ldp_fetch_routes(g_rib, on_route, nullptr);
        }
        // A poll, not a subscription: the stand-in only has to keep up with a test.
        struct timespec ts = {0, 50 * 1000000L};
        nanosleep(&ts, nullptr);
    }
    unregister_all();
    dravo_item_delete(g_oper, LDP_OPER_STATE, 0);
    return 0;
}
