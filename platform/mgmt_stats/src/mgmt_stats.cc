// The statistics library stand-in: registered services under one mutex;
// each read of an RPC builds a record through the client's callback,
// encodes it by the "statistics" description and releases it again.
#include "mgmt_stats.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bag.h"
#include "plat_io.h"
#include "plat_root.h"

// Keeps client-owned service records in g_services and answers data-store reads from them. A
// handler splits the path with parts, copies the names it needs under g_mu, drops the lock and
// builds its reply through reply_list or encode_rpc. encode_rpc calls the client's callback to
// fill a record, encodes it and calls the callback again to release it; the client's callback is
// expected to pass its numbers in through stats_service_cb. Records are read only while g_mu is
// held, so a service can be withdrawn and freed while a reply is still being built.
static_assert(sizeof(struct stats) == 24 && offsetof(struct stats, num_rpcs) == 8 &&
                  offsetof(struct stats, rpcs) == 16,
              "stats layout");
static_assert(sizeof(struct rpc) == 16 && offsetof(struct rpc, callback_fn) == 8, "rpc layout");
static_assert(sizeof(tessald_common_stats_t) == 144 && offsetof(tessald_common_stats_t, deadlineExceeded) == 136,
              "common stats layout");
static_assert(sizeof(tessald_user_info_t) == 32 && offsetof(tessald_user_info_t, portNum) == 24 &&
                  offsetof(tessald_user_info_t, authenticated) == 28,
              "user info layout");
static_assert(sizeof(tessald_audit_stats_t) == 16 && offsetof(tessald_audit_stats_t, length) == 8,
              "audit stats layout");
// With 8-byte pointers: 18 counters of 8 bytes make 144, the audit pointer and length bring it to
// 160, and the 4-byte type is padded to 168. The struct is passed by value between client and
// library, so both sides must agree on this.
static_assert(sizeof(tessald_service_stats_t) == 168 &&
                  offsetof(tessald_service_stats_t, audit_service_stats) == 144 &&
                  offsetof(tessald_service_stats_t, tessald_service_rpc_type) == 160,
              "service stats layout");
// "$6=s$5.db;" with "$5=?(,0:N,1:16x%s)" and "$10=$9.$7.$8." of the
// statistics description.
static_assert(offsetof(mgmt_stats_user_t, ip_type) == 8 && offsetof(mgmt_stats_user_t, addr) == 16 &&
                  offsetof(mgmt_stats_user_t, port) == 32 && sizeof(mgmt_stats_user_t) == 40,
              "user record layout");
// The encoder reads the record by the description's layout, not by field name. The explicit pad
// fields hold the pointer at 152 and the union at 168.
static_assert(offsetof(mgmt_stats_record_t, num_users) == 144 && offsetof(mgmt_stats_record_t, users) == 152 &&
                  offsetof(mgmt_stats_record_t, health_kind) == 160 && offsetof(mgmt_stats_record_t, health) == 168,
              "statistics record layout");

namespace {

// Not held while a client callback runs, so a callback may itself register or unregister without
// deadlock.
std::mutex g_mu;
// Keyed by service name; the values are borrowed from the client, not copied. The map's order is
// also the order in which list_service pages.
std::map<std::string, struct stats *> g_services;  // guarded by g_mu

// Best effort: a path or open failure drops the line and no caller learns of it. Takes no lock, so
// it may be called with g_mu held.
void note(const std::string &line)
{
    char path[PLAT_PATH_MAX];
    if (plat_path("/var/log/mgmt_stats.log", path, sizeof path) != 0 || plat_mkdirs_for(path) != 0)
        return;
    FILE *f = fopen(path, "a");
    if (!f)
        return;
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
}

// "service/<svc>/rpc/<rpc>" split into its parts.
std::vector<std::string> parts(const char *path)
{
    std::vector<std::string> out;
    std::string p = path ? path : "";
    size_t s = 0;
    // A trailing slash adds no part, so "service/a/" and "service/a" both give two. A leading or
    // doubled slash does give an empty part, which then fails the handlers' checks on names or
    // counts.
    while (s < p.size()) {
        size_t e = p.find('/', s);
        if (e == std::string::npos)
            e = p.size();
        out.push_back(p.substr(s, e - s));
        s = e + 1;
    }
    return out;
}

// Resetting pointer and count makes a second call harmless, which encode_rpc relies on after the
// client's own release. num_users is non-zero only while users is set.
void release_users(mgmt_stats_record_t *r)
{
    for (uint32_t i = 0; i < r->num_users; i++)
        free(r->users[i].username);
    free(r->users);
    r->users = nullptr;
    r->num_users = 0;
}

// A copy of the RPC's callback and its "<service>_<rpc>" name; false when
// the service or the RPC is not registered.
bool find_rpc(const std::string &svc, const std::string &rpc, stats_rpc_cb_t *cb, std::string *name)
{
    std::lock_guard<std::mutex> g(g_mu);
    auto it = g_services.find(svc);
    if (it == g_services.end())
        return false;
    // The first RPC of that name wins. Results are copied out because the record may be freed once
    // the lock is gone.
    for (int i = 0; i < it->second->num_rpcs; i++)
        if (rpc == it->second->rpcs[i].rpc_name) {
            *cb = it->second->rpcs[i].callback_fn;
            *name = svc + "_" + rpc;
            return true;
        }
    return false;
}

// Fills, encodes and releases one RPC's record.
zumet encode_rpc(const std::string &svc, const std::string &rpc, void **buf, uint32_t *len)
{
    stats_rpc_cb_t cb = nullptr;
    std::string name;
    if (!find_rpc(svc, rpc, &cb, &name) || !cb)
        return DRAVO_ERR_NOT_FOUND;
    // Looked up before the callback runs, so a missing description costs the client no work and
    // leaves nothing to release.
    const bag_desc_t *desc = bag_lookup("statistics", 1);
    if (!desc)
        return BAG_ERR_NOT_REGISTERED;
    mgmt_stats_record_t rec{};
    // The counters start at zero and health as unset; stats_service_cb does not touch the health
    // part, so it stays unset unless the callback writes to the record directly.
    rec.health_kind = MGMT_STATS_HEALTH_UNSET;
    // The callback takes a writable char *, so it gets its own terminated copy, such as "a_b" for
    // RPC b of service a. The log lines use the untouched name.
    std::vector<char> nm(name.begin(), name.end());
    nm.push_back('\0');
    // The return code is logged but does not stop the read: a callback that filled nothing yields
    // an encoded record of zeros without users.
    int rc = cb(nm.data(), &rec, 0);
    note("callback " + name + " op 0 rc " + std::to_string(rc) + " rpc_type " + std::to_string(rec.rpc_type) +
         " users " + std::to_string(rec.num_users));
    zumet st = bag_encode(buf, len, &rec, desc);
    // Release has to follow the encoding, which still reads the user array and its texts. It runs
    // even when the encoding failed.
    rc = cb(nm.data(), &rec, 1);
    note("callback " + name + " op 1 rc " + std::to_string(rc));
    // A client that did not release leaves nothing behind either.
    release_users(&rec);
    return st;
}

// Builds one page of names. The add function does the per-entry work, so for a datalist only the
// RPCs on the page have their callbacks run. info->list is set on success only; a failing add
// frees the partial list and fails the whole reply.
template <class Fn>
zumet reply_list(dravo_edm_info_t *info, bool data, const std::vector<std::string> &names, Fn add)
{
    dravo_edm_list_t l = nullptr;
    zumet st = data ? dravo_edm_datalist_create(&l) : dravo_edm_list_create(&l);
    if (st != 0)
        return st;
    // A page goes on after the name it started from, in the list's own
    // order (registration order for RPCs).
    size_t first = 0;
    // A start name that is not in the list leaves first at 0, and the page begins with the first
    // name.
    if (info->start)
        for (size_t i = 0; i < names.size(); i++)
            if (names[i] == info->start)
                first = i + 1;
    uint32_t n = 0;
    for (size_t i = first; i < names.size(); i++) {
        const std::string &nm = names[i];
        // Tested before adding, so the flag is set only when another name really follows. With
        // names x, y, z, start x and count 1, the page holds y and the flag is set at z. A count
        // of 0 means no limit.
        if (info->count && n == info->count) {
            dravo_edm_list_set_more_flag(l);
            break;
        }
        st = add(l, nm);
        if (st != 0) {
            data ? dravo_edm_datalist_free(l) : dravo_edm_list_free(l);
            return st;
        }
        n++;
    }
    info->list = l;
    return 0;
}

}  // namespace

extern "C" {

struct stats *init_service(int num_rpcs)
{
    // num_rpcs is stored in a uint8_t, where 256 would wrap to 0.
    if (num_rpcs <= 0 || num_rpcs > 255)
        return nullptr;
    auto *s = static_cast<struct stats *>(calloc(1, sizeof(struct stats)));
    if (!s)
        return nullptr;
    // Zeroed entries let free_service take a record that was only partly filled, since free
    // accepts null.
    s->rpcs = static_cast<struct rpc *>(calloc(static_cast<size_t>(num_rpcs), sizeof(struct rpc)));
    if (!s->rpcs) {
        free(s);
        return nullptr;
    }
    s->num_rpcs = static_cast<uint8_t>(num_rpcs);
    return s;
}

// The whole record is checked before the map changes, so a refused one leaves no trace there and
// remains the caller's to free.
int register_service(struct stats *s)
{
    if (!s || !s->service_name || !s->rpcs)
        return EINVAL;
    std::string line = "register " + std::string(s->service_name);
    for (int i = 0; i < s->num_rpcs; i++) {
        if (!s->rpcs[i].rpc_name || !s->rpcs[i].callback_fn)
            return EINVAL;
        line += " " + std::string(s->rpcs[i].rpc_name);
    }
    {
        std::lock_guard<std::mutex> g(g_mu);
        // emplace does not replace an existing entry, so the first registration stays in force.
        if (!g_services.emplace(s->service_name, s).second) {
            // Dropping the first 9 characters removes "register " and leaves the service and RPC
            // names.
            note("refused " + line.substr(9) + ": registered already");
            return EEXIST;
        }
    }
    note(line);
    return 0;
}

// Hands the record back without freeing it. Once it is out of the map no handler can reach it, as
// they find records only through the map and under g_mu.
struct stats *unregister_service(const char *service_name)
{
    struct stats *s = nullptr;
    {
        std::lock_guard<std::mutex> g(g_mu);
        auto it = g_services.find(service_name ? service_name : "");
        if (it != g_services.end()) {
            s = it->second;
            g_services.erase(it);
        }
    }
    note(std::string("unregister ") + (service_name ? service_name : "") + (s ? "" : " (not registered)"));
    return s;
}

// Call it only for a record that is not registered, or the map would keep a dangling pointer.
// Names must come from malloc.
void free_service(struct stats *s)
{
    if (!s)
        return;
    for (int i = 0; i < s->num_rpcs; i++)
        free(s->rpcs[i].rpc_name);
    free(s->rpcs);
    free(s->service_name);
    free(s);
}

int stats_service_cb(tessald_service_stats_t st, void *record, int kind)
{
    auto *r = static_cast<mgmt_stats_record_t *>(record);
    tessald_user_info_t *in = st.audit_service_stats.user_info;
    int32_t n = st.audit_service_stats.length;
    // On EINVAL nothing has been taken: the audit array and its texts still belong to the client.
    if (!r || (kind != 0 && kind != 1) || n < 0 || (n > 0 && !in))
        return EINVAL;
    if (kind == 1) {
        release_users(r);
        return 0;
    }
    static_assert(sizeof r->common == sizeof st.common_service_stats, "18 counters");
    // Copies by position, so common[0] is requests and common[17] is deadlineExceeded; the order
    // of the fields matters, not just the size.
    memcpy(r->common, &st.common_service_stats, sizeof r->common);
    r->rpc_type = st.tessald_service_rpc_type;
    // Drops users from an earlier fill, so filling the same record twice does not leak.
    release_users(r);
    if (n > 0) {
        r->users = static_cast<mgmt_stats_user_t *>(calloc(static_cast<size_t>(n), sizeof(mgmt_stats_user_t)));
        if (r->users)
            r->num_users = static_cast<uint32_t>(n);
    }
    // Runs even when the allocation above failed, because the client has given up its texts either
    // way and they must be freed.
    for (int32_t i = 0; i < n; i++) {
        tessald_user_info_t &u = in[i];
        if (r->users) {
            mgmt_stats_user_t &o = r->users[i];
            o.username = strdup(u.username ? u.username : "");
            o.port = u.portNum;
            o.authenticated = u.authenticated != 0;
            // The description knows IPv4 and IPv6 only: a caller without an
            // address (Unix socket) shows as 0.0.0.0.
            o.ip_type = 0;
            const char *a = u.clientIPAddress ? u.clientIPAddress : "";
            in_addr v4;
            in6_addr v6;
            if (inet_pton(AF_INET, a, &v4) == 1) {
                o.ip_type = 0;
                // Turned to host order as the record requires: network bytes 1, 2, 3, 4 become
                // 0x01020304.
                o.addr.v4 = ntohl(v4.s_addr);
            } else if (inet_pton(AF_INET6, a, &v6) == 1) {
                // An IPv4-mapped address is the IPv4 address it carries.
                if (IN6_IS_ADDR_V4MAPPED(&v6)) {
                    o.ip_type = 0;
                    uint32_t w;
                    // The IPv4 address sits in the last 4 of the 16 bytes; memcpy avoids a
                    // misaligned read from a byte array.
                    memcpy(&w, v6.s6_addr + 12, 4);
                    o.addr.v4 = ntohl(w);
                } else {
                    o.ip_type = 1;
                    memcpy(o.addr.v6, v6.s6_addr, 16);
                }
            }
        }
        // The client's array and texts are the library's now.
        free(u.username);
        free(u.clientIPAddress);
        free(u.addressType);
    }
    free(in);
    // ENOMEM only when there were users and no room for them; the counters and the RPC type are
    // already in the record then.
    return r->users || n == 0 ? 0 : ENOMEM;
}

zumet list_service(dravo_conn_t, void *, dravo_edm_info_t *info)
{
    std::vector<std::string> p = parts(info ? info->path : nullptr);
    // The null check comes first, and parts gives an empty list for a null path, so p[0] is not
    // read without a part. One part lists the services, two list the single child "rpc".
    if (!info || p.empty() || p[0] != "service" || p.size() > 2)
        return DRAVO_ERR_NOT_FOUND;
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> g(g_mu);
        if (p.size() == 2 && g_services.count(p[1]) == 0)
            return DRAVO_ERR_NOT_FOUND;
        if (p.size() == 2)
            names.push_back("rpc");
        else
            for (const auto &[name, s] : g_services)
                names.push_back(name);
    }
    return reply_list(info, false, names, [](dravo_edm_list_t l, const std::string &nm) {
        return dravo_edm_list_add(l, (nm + "/").c_str(), DRAVO_ITEM_DATATYPE_DIR, 0);
    });
}

zumet list_rpc(dravo_conn_t, void *, dravo_edm_info_t *info)
{
    std::vector<std::string> p = parts(info ? info->path : nullptr);
    if (!info || p.size() != 3 || p[0] != "service" || p[2] != "rpc")
        return DRAVO_ERR_NOT_FOUND;
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> g(g_mu);
        auto it = g_services.find(p[1]);
        if (it == g_services.end())
            return DRAVO_ERR_NOT_FOUND;
        // Names are copied, not pointed to, because the reply is built after the lock is released.
        for (int i = 0; i < it->second->num_rpcs; i++)
            names.push_back(it->second->rpcs[i].rpc_name);
    }
    return reply_list(info, false, names, [](dravo_edm_list_t l, const std::string &nm) {
        return dravo_edm_list_add(l, nm.c_str(), DRAVO_ITEM_DATATYPE_BAG, 0);
    });
}

zumet get_rpc(dravo_conn_t, void *, dravo_edm_info_t *info)
{
    std::vector<std::string> p = parts(info ? info->path : nullptr);
    if (!info || p.size() != 4 || p[0] != "service" || p[2] != "rpc")
        return DRAVO_ERR_NOT_FOUND;
    void *buf = nullptr;
    uint32_t len = 0;
    // info is written only after a successful encode. The buffer is then handed on through
    // info->data and not freed here.
    zumet st = encode_rpc(p[1], p[3], &buf, &len);
    if (st != 0)
        return st;
    info->type = DRAVO_ITEM_DATATYPE_BAG;
    info->data = buf;
    info->len = len;
    return 0;
}

zumet datalist_rpc(dravo_conn_t, void *, dravo_edm_info_t *info)
{
    std::vector<std::string> p = parts(info ? info->path : nullptr);
    if (!info || p.size() != 3 || p[0] != "service" || p[2] != "rpc")
        return DRAVO_ERR_NOT_FOUND;
    std::vector<std::string> rpcs;
    {
        std::lock_guard<std::mutex> g(g_mu);
        auto it = g_services.find(p[1]);
        if (it == g_services.end())
            return DRAVO_ERR_NOT_FOUND;
        for (int i = 0; i < it->second->num_rpcs; i++)
            rpcs.push_back(it->second->rpcs[i].rpc_name);
    }
    const std::string svc = p[1];
    // The names are a snapshot: if the service is withdrawn before an entry's turn, encode_rpc
    // finds nothing and the whole page fails with its error.
    return reply_list(info, true, rpcs, [&svc](dravo_edm_list_t l, const std::string &nm) {
        void *buf = nullptr;
        uint32_t len = 0;
        zumet st = encode_rpc(svc, nm, &buf, &len);
        if (st == 0)
            st = dravo_edm_datalist_add(l, nm.c_str(), DRAVO_ITEM_DATATYPE_BAG, 0, buf, len);
        // The buffer is freed here whether or not the entry was added; it is still null when
        // encode_rpc gave up before encoding.
        free(buf);
        return st;
    });
}

}  // extern "C"
