// libcoprin: protocol and application notifications over the data-store
// notices the server publishes under "<family root>table/<table>/proto/<id>".
#include "coprin_notify.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <new>
#include <string>
#include <vector>

#include "coprin.h"
#include "coprin_route.h"
#include "dravo.h"
#include "plat_root.h"
#include "rib_errors.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr uint32_t k_pn_item_type = 7;
constexpr uint32_t k_pn_events = DRAVO_EVENT_CREATE | DRAVO_EVENT_SET | DRAVO_EVENT_DELETE;

// The server's notice record: table id, protocol id, then the two names.
constexpr size_t k_pn_rec_name = 6, k_pn_rec_inst = k_pn_rec_name + COPRIN_NOTIFY_NAME_LEN + 1;

struct pn_app_instance {
    std::string instance;
    uint16_t protoid;
};
struct pn_app_entry {
    coprin_app_notify_fn fn;
    coprin_app_release_fn release;
    void *user;
    std::list<pn_app_instance> up;
};
using pn_app_tree = std::map<std::string, pn_app_entry>;

std::atomic<bool> g_pn_used{false};

// Connections that hold registrations. A notice already on its way when its
// connection is unbound must not touch the freed connection: the callback
// checks and holds this set while it uses the connection, and unbind takes
// the connection out of it first.
std::recursive_mutex g_pn_live_mu;
std::set<coprin_conn_p> g_pn_live;

// The data-store client is part of the installation or it is not; asked once.
bool pn_store_present()
{
    static const bool present = [] {
        char lib[512];
        return !(plat_path(DRAVO_LIB_PATH, lib, sizeof lib) == 0 && access(lib, R_OK) != 0);
    }();
    return present;
}

const char *pn_root(uint32_t afi) { return afi == COPRIN_AFI_IPV6 ? "/ipc/gl/coprin-6/" : "/ipc/gl/coprin-4/"; }
}  // namespace

struct coprin_proto_notify_reg {
    coprin_conn_p conn;
    dravo_conn_t root;
    dravo_conn_t table;
    dravo_reg_t handle;
    uint32_t table_id;
    coprin_proto_notify_fn fn;
    void *user;
    int32_t filter_count;  // negative: an inclusion list
    std::vector<std::string> names;
    pn_app_tree *apps;     // set when the application facility made it
};

namespace {
bool pn_passes(const coprin_proto_notify_reg *r, const char *name)
{
    bool hit = false;
    for (const std::string &n : r->names)
        if (strncmp(name, n.c_str(), n.size()) == 0)
            hit = true;
    return r->filter_count < 0 ? hit : !hit;
}

void pn_copy_name(char *dst, const void *src, size_t room)
{
    memcpy(dst, src, room);
    dst[room] = 0;
}

// The protocols already in the table (an empty list is no error), to fn.
zumet pn_replay(const coprin_proto_notify_reg *r, const char *vrf, uint32_t afi, coprin_proto_notify_fn fn, void *user)
{
    char path[256];
    snprintf(path, sizeof path, "vrf/%s/afi/%s/safi/%s/table/%s/proto/", vrf, afi == COPRIN_AFI_IPV6 ? "IPv6" : "IPv4",
             "Unicast", "default");
    uint32_t count = 0;
    dravo_datalist_t list = nullptr;
    zumet st = dravo_datalist(r->root, path, "", &count, &list, 0);
    if (st == DRAVO_ERR_NOT_FOUND)
        return 0;
    if (st != 0)
        return st;
    const char *name;
    int32_t type;
    const void *data;
    uint32_t len, word;
    while (dravo_datalist_next(list, &name, &type, &data, &len, &word) == 0) {
        if (!data || len < COPRIN_NOTIFY_NAME_LEN)
            continue;
        coprin_proto_notice n{};
        n.up = 1;
        n.table_id = r->table_id;
        n.protoid = (uint16_t)strtoul(name, nullptr, 10);
        pn_copy_name(n.proto_name, data, COPRIN_NOTIFY_NAME_LEN);
        size_t inst = len - COPRIN_NOTIFY_NAME_LEN;
        pn_copy_name(n.instance, static_cast<const char *>(data) + COPRIN_NOTIFY_NAME_LEN,
                     inst > COPRIN_NOTIFY_NAME_LEN ? COPRIN_NOTIFY_NAME_LEN : inst);
        if (pn_passes(r, n.proto_name))
            fn(r->conn, &n, user);
    }
    dravo_datalist_free(list);
    return 0;
}

// The names of a protocol from the server, for a notice that came without
// its record (the server sends none with a creation).
void pn_names_from_server(coprin_conn_p conn, coprin_proto_notice *n)
{
    if (n->protoid >= COPRIN_PROTO_INFO_ENTRIES)
        return;
    auto *info = static_cast<coprin_proto_info *>(calloc(COPRIN_PROTO_INFO_ENTRIES, sizeof(coprin_proto_info)));
    if (!info)
        return;
    uint16_t id = n->protoid;
    uint32_t afi = coprin_client_get_afi(conn);
    zumet st = afi == COPRIN_AFI_IPV6   ? coprin6_batch_protoid_to_proto_info(conn, n->table_id, &id, 1, info)
               : afi == COPRIN_AFI_IPV4 ? coprin4_batch_protoid_to_proto_info(conn, n->table_id, &id, 1, info)
                                        : RIB_ERR_BAD_AFI;
    if (st == 0) {
        pn_copy_name(n->proto_name, info[id].proto_name, COPRIN_NOTIFY_NAME_LEN);
        pn_copy_name(n->instance, info[id].instance, COPRIN_NOTIFY_NAME_LEN);
    }
    free(info);
}

// A data-store notice of "<table>/proto/<id>": up or down, with the
// protocol's record (the old value of a delete, the new one otherwise).
void pn_on_notice(dravo_conn_t, void *ctx, const dravo_notif_t *ev)
{
    auto conn = static_cast<coprin_conn_p>(ctx);
    unsigned table, proto;
    int used = 0;
    if (!ev || !ev->path || ev->type != (int32_t)k_pn_item_type ||
        sscanf(ev->path, "%u/proto/%u%n", &table, &proto, &used) != 2 || ev->path[used] != 0)
        return;
    std::lock_guard<std::recursive_mutex> live(g_pn_live_mu);
    if (!g_pn_live.count(conn))
        return;
    coprin_proto_notice n{};
    n.up = (ev->flags & DRAVO_EVENT_CREATE) ? 1 : 0;
    n.table_id = table;
    n.protoid = (uint16_t)proto;
    int slot = (ev->flags & DRAVO_EVENT_DELETE) ? 0 : 1;
    const auto *rec = static_cast<const char *>(ev->value[slot]);
    if (rec && ev->len[slot] >= k_pn_rec_inst + COPRIN_NOTIFY_NAME_LEN) {
        pn_copy_name(n.proto_name, rec + k_pn_rec_name, COPRIN_NOTIFY_NAME_LEN);
        pn_copy_name(n.instance, rec + k_pn_rec_inst, COPRIN_NOTIFY_NAME_LEN);
    } else if (n.up) {
        // Asked before the connection mutex: a request takes the bind lock first.
        pn_names_from_server(conn, &n);
    }
    if (coprin_client_mutex_only_lock(conn) != 0)
        return;
    auto *r = static_cast<coprin_proto_notify_reg *>(coprin_client_get_notification(conn, table));
    if (r && pn_passes(r, n.proto_name))
        r->fn(conn, &n, r->user);
    coprin_client_mutex_only_unlock(conn);
}

void pn_release(coprin_proto_notify_reg *r)
{
    if (r->table)
        _dravo_unbind(r->table);
    if (r->root)
        _dravo_unbind(r->root);
    delete r;
}

// Under the connection mutex.
zumet pn_register_locked(coprin_conn_p conn, const char *vrf, uint32_t table_id, void *evm, coprin_proto_notify_fn fn,
                         void *user, int include, const char *const *names, pn_app_tree *apps,
                         coprin_proto_notify_reg **out)
{
    if (coprin_client_get_notification(conn, table_id))
        return RIB_ERR_NOMEM;
    uint32_t afi = coprin_client_get_afi(conn);
    if (afi != COPRIN_AFI_IPV6 && afi != COPRIN_AFI_IPV4)
        return RIB_ERR_BAD_AFI;
    if (!pn_store_present())
        return DRAVO_ERR_LIB_ABSENT;
    auto *r = new (std::nothrow) coprin_proto_notify_reg{};
    if (!r)
        return RIB_ERR_NOMEM;
    r->conn = conn;
    r->table_id = table_id;
    r->fn = fn;
    r->user = user;
    r->apps = apps;
    try {
        for (const char *const *n = names; n && *n; n++)
            r->names.emplace_back(*n);
    } catch (const std::bad_alloc &) {
        delete r;
        return RIB_ERR_NOMEM;
    }
    r->filter_count = include ? -(int32_t)r->names.size() : (int32_t)r->names.size();
    std::string table_root = std::string(pn_root(afi)) + "table/";
    zumet st = _dravo_bind(&r->root, pn_root(afi), 0);
    if (st == 0)
        st = _dravo_bind(&r->table, table_root.c_str(), 0);
    if (st != 0) {
        pn_release(r);
        return st;
    }
    if (coprin_client_set_notification(conn, r, table_id, 1) != 0) {
        pn_release(r);
        return RIB_ERR_NOMEM;
    }
    char pattern[32];
    snprintf(pattern, sizeof pattern, "%u/proto/.*", (unsigned)table_id);
    st = _dravo_register_notification(r->table, pattern, k_pn_events, 1, pn_on_notice, evm, 0, conn, 0, &r->handle);
    if (st == 0)
        st = pn_replay(r, vrf, afi, fn, user);
    if (st != 0) {
        if (r->handle)
            dravo_notification_unregister(r->table, r->handle);
        coprin_client_set_notification(conn, nullptr, table_id, 0);
        pn_release(r);
        return st;
    }
    g_pn_used = true;
    *out = r;
    return 0;
}

// Before the connection mutex: the callback takes the set first.
bool pn_mark_live(coprin_conn_p conn)
{
    std::lock_guard<std::recursive_mutex> live(g_pn_live_mu);
    try {
        g_pn_live.insert(conn);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

// Under the connection mutex: a failure keeps the registration.
zumet pn_unregister_locked(coprin_conn_p conn, coprin_proto_notify_reg *r)
{
    zumet st = r->handle ? dravo_notification_unregister(r->table, r->handle) : 0;
    if (st != 0)
        return st;
    r->handle = 0;
    coprin_client_set_notification(conn, nullptr, r->table_id, 0);
    pn_release(r);
    return 0;
}

std::string pn_app_of(const char *instance)
{
    std::string inst = instance;
    return inst.substr(0, inst.find(':'));
}

void pn_app_deliver(coprin_conn_p conn, const coprin_proto_notice *n, pn_app_entry &e)
{
    std::string inst = n->instance;
    e.fn(conn, n, e.user, 1);
    if (n->up) {
        try {
            e.up.push_front({inst, n->protoid});
        } catch (const std::bad_alloc &) {
            e.fn(conn, n, nullptr, 1);
        }
    } else {
        e.up.remove_if([&](const pn_app_instance &i) { return i.instance == inst; });
    }
}

// The protocol callback of an application registration.
void pn_on_app_notice(coprin_conn_p conn, const coprin_proto_notice *n, void *user)
{
    auto *apps = static_cast<pn_app_tree *>(user);
    auto it = apps->find(pn_app_of(n->instance));
    if (it != apps->end())
        pn_app_deliver(conn, n, it->second);
}

// The replay of a new application: its own instances only.
struct pn_app_one {
    std::string name;
    pn_app_entry *e;
};
void pn_on_app_replay(coprin_conn_p conn, const coprin_proto_notice *n, void *user)
{
    auto *one = static_cast<pn_app_one *>(user);
    if (pn_app_of(n->instance) == one->name)
        pn_app_deliver(conn, n, *one->e);
}

// Reports the entry's instances as gone, releases its data.
void pn_app_entry_close(coprin_conn_p conn, uint32_t table_id, pn_app_entry &e, void *arg)
{
    for (const pn_app_instance &i : e.up) {
        coprin_proto_notice n{};
        n.table_id = table_id;
        n.protoid = i.protoid;
        snprintf(n.proto_name, sizeof n.proto_name, "%s", "application");
        snprintf(n.instance, sizeof n.instance, "%s", i.instance.c_str());
        e.fn(conn, &n, arg, 1);
    }
    e.up.clear();
    if (e.release)
        e.release(e.user);
}
}  // namespace

EXPORT zumet coprin_proto_notification_register(coprin_conn_p conn, const char *vrf, uint32_t table_id, void *evm,
                                                coprin_proto_notify_fn fn, void *user, int include,
                                                const char *const *names, coprin_proto_notify_reg **reg_out)
{
    if (!conn || !vrf || !*vrf || !fn || !reg_out || (include && (!names || !*names)))
        return RIB_ERR_INVALID_ARG;
    *reg_out = nullptr;
    if (!pn_mark_live(conn))
        return RIB_ERR_NOMEM;
    if (coprin_client_mutex_only_lock(conn) != 0)
        return RIB_ERR_INVALID_ARG;
    zumet st = pn_register_locked(conn, vrf, table_id, evm, fn, user, include, names, nullptr, reg_out);
    coprin_client_mutex_only_unlock(conn);
    return st;
}

EXPORT zumet coprin_proto_notification_unregister(coprin_conn_p conn, coprin_proto_notify_reg *reg)
{
    if (!conn || !reg || coprin_client_mutex_only_lock(conn) != 0)
        return RIB_ERR_INVALID_ARG;
    zumet st = coprin_client_get_notification(conn, reg->table_id) == reg ? pn_unregister_locked(conn, reg)
                                                                           : RIB_ERR_INVALID_ARG;
    coprin_client_mutex_only_unlock(conn);
    return st;
}

EXPORT zumet coprin_app_notification_register(coprin_conn_p conn, const char *vrf, uint32_t table_id, const char *app,
                                              void *evm, coprin_app_notify_fn fn, coprin_app_release_fn release,
                                              void *user)
{
    if (!conn || !vrf || !*vrf || !app || !fn)
        return RIB_ERR_INVALID_ARG;
    std::string name(app, strnlen(app, 39));
    if (!pn_mark_live(conn))
        return RIB_ERR_NOMEM;
    if (coprin_client_mutex_only_lock(conn) != 0)
        return RIB_ERR_INVALID_ARG;
    auto *r = static_cast<coprin_proto_notify_reg *>(coprin_client_get_notification(conn, table_id));
    if (r && !r->apps) {
        coprin_client_mutex_only_unlock(conn);
        return RIB_ERR_LOCK;
    }
    if (r) {
        auto it = r->apps->find(name);
        if (it != r->apps->end()) {
            if (it->second.release)
                it->second.release(it->second.user);
            it->second.user = user;
            coprin_client_mutex_only_unlock(conn);
            return 0;
        }
    }
    zumet st = 0;
    if (!r) {
        // A new registration for the table, replaying what is up already.
        auto *created = new (std::nothrow) pn_app_tree;
        if (!created) {
            coprin_client_mutex_only_unlock(conn);
            return RIB_ERR_NOMEM;
        }
        try {
            (*created)[name] = pn_app_entry{fn, release, user, {}};
        } catch (const std::bad_alloc &) {
            delete created;
            coprin_client_mutex_only_unlock(conn);
            return RIB_ERR_NOMEM;
        }
        static const char *const k_app_names[] = {"application", nullptr};
        st = pn_register_locked(conn, vrf, table_id, evm, pn_on_app_notice, created, 1, k_app_names, created, &r);
        if (st != 0)
            delete created;
        coprin_client_mutex_only_unlock(conn);
        return st;
    }
    pn_app_entry *e = nullptr;
    try {
        e = &(*r->apps)[name];
        *e = pn_app_entry{fn, release, user, {}};
    } catch (const std::bad_alloc &) {
        coprin_client_mutex_only_unlock(conn);
        return RIB_ERR_NOMEM;
    }
    // The instances already up, for this application alone.
    pn_app_one one{name, e};
    st = pn_replay(r, vrf, coprin_client_get_afi(conn), pn_on_app_replay, &one);
    if (st != 0)
        r->apps->erase(name);
    coprin_client_mutex_only_unlock(conn);
    return st;
}

EXPORT zumet coprin_app_notification_unregister(coprin_conn_p conn, uint32_t table_id, const char *app, void *arg)
{
    if (!conn || !app || coprin_client_mutex_only_lock(conn) != 0)
        return RIB_ERR_INVALID_ARG;
    auto *r = static_cast<coprin_proto_notify_reg *>(coprin_client_get_notification(conn, table_id));
    zumet st = 0;
    if (!r || !r->apps) {
        st = RIB_ERR_INVALID_ARG;
    } else {
        auto it = r->apps->find(std::string(app, strnlen(app, 39)));
        if (it != r->apps->end()) {
            pn_app_entry_close(conn, table_id, it->second, arg);
            r->apps->erase(it);
            if (r->apps->empty()) {
                pn_app_tree *apps = r->apps;
                if ((st = pn_unregister_locked(conn, r)) == 0)
                    delete apps;
            }
        }
    }
    coprin_client_mutex_only_unlock(conn);
    return st;
}

EXPORT void coprin_notification_unregister_all(coprin_conn_p conn)
{
    if (!conn || !g_pn_used)
        return;
    {
        std::lock_guard<std::recursive_mutex> live(g_pn_live_mu);
        g_pn_live.erase(conn);
    }
    if (coprin_client_mutex_only_lock(conn) != 0)
        return;
    while (auto *r = static_cast<coprin_proto_notify_reg *>(coprin_client_get_notification_first(conn))) {
        pn_app_tree *apps = r->apps;
        if (apps)
            for (auto &kv : *apps)
                pn_app_entry_close(conn, r->table_id, kv.second, kv.second.user);
        if (r->handle)
            dravo_notification_unregister(r->table, r->handle);
        r->handle = 0;
        coprin_client_set_notification(conn, nullptr, r->table_id, 0);
        pn_release(r);
        delete apps;
    }
    coprin_client_mutex_only_unlock(conn);
}
