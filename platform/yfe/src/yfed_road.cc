#include "yfed_road.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "dravo.h"
#include "plat_root.h"
#include "yfed_schema.h"

namespace yfe {

namespace {

// The front end's own models: no plug-in maps them and no process reads
// them, so they stay in its own tree.
const char *const kOwnModules[] = {"tessa-sys", "tessa-yfe"};

// Root walkers that plug-ins export without a registration function, bound
// by name as the harness binds them.
struct Binding {
    const char *lib, *oc_ns, *oc_top, *ov, *native_module, *native_top, *vo;
};
const Binding kBindings[] = {
    {"libquenda.so", "urn:ietf:params:xml:ns:yang:ietf-interfaces", "interfaces",
     "ymap_iv_ietf_if_ietfinterfaces_lvla_interfaces", "Zorvane-Kelvo-Vesk-ifmgr-cfg", "interface-configurations",
     "ymap_vi_ietf_if_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations"},
    {"libquenda.so", "urn:ietf:params:xml:ns:yang:ietf-interfaces", "interfaces-state",
     "ymap_iv_ietf_if_ietfinterfaces_lvla_interfacesstate", "Zorvane-Kelvo-Vesk-pfi-im-cmd-oper", "interfaces",
     "ymap_vi_ietf_if_zorvanekelvoveskpfiimcmdoper_lvla_interfaces"},
    {"libtovask.so", "http://openconfig.net/yang/interfaces", "interfaces", "", "Zorvane-Kelvo-Vesk-ifmgr-cfg",
     "interface-configurations", "ymap_vo_octunnel_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations"},
};

// Namespaces that augment the registered trees: their module names prefix
// members of JSON values.
const char *const kAugmentNs[] = {
    "http://openconfig.net/yang/system-grpc",     "http://openconfig.net/yang/interfaces/tunnel",
    "http://openconfig.net/yang/interfaces/ip",   "http://openconfig.net/yang/alarms",
    "http://openconfig.net/yang/messages",        "http://openconfig.net/yang/hc",
    "urn:ietf:params:xml:ns:yang:zorvane-ietf-interfaces-acl-ext",
};

std::string native_ns(const char *module) { return yfw_map_native_ns(module); }

// The native RIB model the front end serves itself (no plug-in maps it).
constexpr const char *kRibModule = "Zorvane-Kelvo-Vesk-ip-rib-cfg";

// The native subtrees whose leaves are the items that processes of the
// system read: the host name, the daemon's gRPC server settings, the SSH
// server settings the configuration checker verifies, the RIB's global
// items.
std::vector<yfw::StoreMap> store_maps()
{
    const std::string g = "/cfg/gl/tessal/ord_A/grpc/", s = "/cfg/gl/crypto/ssh/server/cmn/";
    const std::string host = "/cfg/gl/shellutil/host-name", rib = "/cfg/gl/rib/";
    yfw::StoreMap r{native_ns(kRibModule), "rib", {{"maxdepth", rib + "maxdepth", DRAVO_ITEM_DATATYPE_UINT32},
                                                   {"instrument-set", rib + "instrument_set", DRAVO_ITEM_DATATYPE_FLAG}}};
    for (const char *af : {"ipv4", "ipv6"}) {
        std::string n = std::string(af) + "/", i = rib + "ord_z/all/address/" + af + "/";
        r.leaves.push_back({n + "nh-damping-off", i + "nh_damping", DRAVO_ITEM_DATATYPE_FLAG});
        r.leaves.push_back({n + "redist-history/size/fundle", i + "redist-history/size/fundle",
                            DRAVO_ITEM_DATATYPE_UINT32});
        r.leaves.push_back({n + "redist-history/size/protocols", i + "redist-history/size/protocols",
                            DRAVO_ITEM_DATATYPE_UINT32});
        r.leaves.push_back({n + "redist-history/keep/fundle", i + "redist-history/keep/fundle",
                            DRAVO_ITEM_DATATYPE_FLAG});
    }
    return {
        r,
        {native_ns("Zorvane-Kelvo-Vesk-shellutil-cfg"), "host-names",
         {{"host-name", host, DRAVO_ITEM_DATATYPE_STRING}}},
        // The host name's state is the configured one.
        {native_ns("Zorvane-Kelvo-Vesk-PRIVATE-oc-system-oper"), "ocsystem",
         {{"system/state/host-name", host, DRAVO_ITEM_DATATYPE_STRING}}},
        {native_ns("Zorvane-Kelvo-Vesk-man-tessal-cfg"), "grpc",
         {{"enable", g + "running", DRAVO_ITEM_DATATYPE_FLAG},
          {"port", g + "port", DRAVO_ITEM_DATATYPE_UINT32},
          {"no-tls", g + "notls", DRAVO_ITEM_DATATYPE_FLAG},
          {"name", g + "name", DRAVO_ITEM_DATATYPE_STRING},
          {"certificate-id", g + "certid", DRAVO_ITEM_DATATYPE_STRING},
          {"listen-addresses/listen-address", g + "listen-addresses", DRAVO_ITEM_DATATYPE_TUPLE}}},
        {native_ns("Zorvane-Kelvo-Vesk-crypto-ssh-cfg"), "ssh",
         {{"server/timeout", s + "timeout", DRAVO_ITEM_DATATYPE_UINT32},
          {"server/rate-limit", s + "rate_limit", DRAVO_ITEM_DATATYPE_UINT32},
          {"server/session-limit", s + "session_limit", DRAVO_ITEM_DATATYPE_UINT32},
          {"server/v1", s + "v1", DRAVO_ITEM_DATATYPE_FLAG},
          {"server/disable/auth-methods/password", s + "disable/auth-methods/password", DRAVO_ITEM_DATATYPE_FLAG},
          {"server/disable/auth-methods/keyboard-interactive", s + "disable/auth-methods/keyboard-interactive",
           DRAVO_ITEM_DATATYPE_FLAG},
          {"server/disable/auth-methods/public-key", s + "disable/auth-methods/public-key",
           DRAVO_ITEM_DATATYPE_FLAG}}},
    };
}

std::string err2(const std::string &tag, const std::string &msg) { return tag + "\n" + msg; }

bool kids(const ondel_yfw_datatree *n) { return yfw_node_has_children(n) != 0; }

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
        char *p = line + strcspn(line, " \t");
        p += strspn(p, " \t");
        std::string name(p, strcspn(p, " \t\r\n"));
        if (name.empty() || name.size() > 200)
            continue;
        for (char &c : name)
            if (c == '_')
                c = '/';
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


// Why an edit whose walkers answered success applies nothing, or "": they
// wrote no native node for a request that names nodes, or wrote only
// native operational trees, which are state and never configuration (the
// store would keep them as if applied, and nothing reads them there).
std::string nothing_applied(const ondel_yfw_datatree *top, const ondel_yfw_datatree *native)
{
    if (!kids(top))
        return "";
    const std::string what = std::string(top->tag ? top->tag : "?") + " {" + (top->ns ? top->ns : "") + "}";
    if (!kids(native))
        return "The plug-in of " + what + " maps none of the request's nodes to configuration; nothing is applied";
    static const std::string oper = "-oper";
    for (uint32_t i = 0; i < native->child_count; i++) {
        const char *ns = native->children[i].ns;
        std::string n = ns ? ns : "";
        if (n.size() < oper.size() || n.compare(n.size() - oper.size(), oper.size(), oper) != 0)
            return "";
    }
    return "The request's nodes under " + what + " are operational state, not configuration; nothing is applied";
}

// The first leaf value longer than the limit, by its tag; "" when none.
std::string long_leaf(const ondel_yfw_datatree *n, int depth = 0)
{
    if (n->value && strlen(n->value) > kMaxLeaf)
        return n->tag ? n->tag : "?";
    for (uint32_t i = 0; depth < yfw::kMaxDepth && kids(n) && i < n->child_count; i++) {
        std::string t = long_leaf(&n->children[i], depth + 1);
        if (!t.empty())
            return t;
    }
    return "";
}

std::string long_leaf(const Json &v, const std::string &name, int depth = 0)
{
    if (v.is_string())
        return v.get_ref<const std::string &>().size() > kMaxLeaf ? name : "";
    if (depth > yfw::kMaxDepth)
        return "";
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            std::string t = long_leaf(it.value(), it.key(), depth + 1);
            if (!t.empty())
                return t;
        }
    } else if (v.is_array()) {
        for (const Json &e : v) {
            std::string t = long_leaf(e, name, depth + 1);
            if (!t.empty())
                return t;
        }
    }
    return "";
}

std::string too_long(const std::string &leaf)
{
    return err2("too-big", "Value of leaf " + leaf + " is longer than " + std::to_string(kMaxLeaf) + " bytes");
}

std::vector<yfw::PathElem> to_path(const std::vector<Elem> &elems)
{
    std::vector<yfw::PathElem> p;
    for (const Elem &e : elems)
        p.push_back({e.name, e.keys});
    return p;
}

void split_name(const std::string &name, std::string *module, std::string *tag)
{
    size_t c = name.find(':');
    *module = c == std::string::npos ? "" : name.substr(0, c);
    *tag = c == std::string::npos ? name : name.substr(c + 1);
}

// A holder whose one child is a copy of top: the shape of a native edit.
ondel_yfw_datatree *wrap(const ondel_yfw_datatree *top)
{
    ondel_yfw_datatree *h = yfw_tree_new(nullptr, nullptr, nullptr);
    ondel_yfw_datatree *c = yfw_tree_add_child(h, top->tag, top->value, top->ns);
    if (top->flags & YFW_NODE_OP)
        yfw_tree_set_op(c, top->op);
    if (yfw_tree_is_list_entry(top))
        yfw_tree_mark_list_entry(c);
    yfw::copy_children(&h->children[0], top, {});
    return h;
}

// Merges the children of from into to: a container of the same tag and
// namespace is merged, anything else appended.
void merge_tree(ondel_yfw_datatree *to, const ondel_yfw_datatree *from, int depth = 0)
{
    for (uint32_t i = 0; kids(from) && i < from->child_count; i++) {
        const ondel_yfw_datatree *c = &from->children[i];
        ondel_yfw_datatree *same = nullptr;
        if (kids(c) && !yfw_tree_is_list_entry(c) && depth < yfw::kMaxDepth)
            for (uint32_t j = 0; kids(to) && j < to->child_count; j++) {
                ondel_yfw_datatree *t = &to->children[j];
                if (t->tag && c->tag && !strcmp(t->tag, c->tag) && !yfw_tree_is_list_entry(t) && !t->value &&
                    (t->ns ? std::string(t->ns) : "") == (c->ns ? std::string(c->ns) : ""))
                    same = t;
            }
        if (same) {
            merge_tree(same, c, depth + 1);
            continue;
        }
        ondel_yfw_datatree *n = yfw_tree_add_child(to, c->tag, c->value, c->ns);
        n->is_key = c->is_key;
        n->flags2 = c->flags2;
        if (yfw_tree_is_list_entry(c))
            yfw_tree_mark_list_entry(n);
        yfw::copy_children(n, c, {});
    }
}

// The key leaves of an entry: those marked as keys, else its "name".
std::vector<const ondel_yfw_datatree *> entry_keys(const ondel_yfw_datatree *n)
{
    std::vector<const ondel_yfw_datatree *> k;
    for (uint32_t i = 0; kids(n) && i < n->child_count; i++)
        if ((n->children[i].is_key || (n->children[i].flags2 & YFW_NODE2_KEY)) && n->children[i].value)
            k.push_back(&n->children[i]);
    for (uint32_t i = 0; k.empty() && kids(n) && i < n->child_count; i++)
        if (n->children[i].tag && !strcmp(n->children[i].tag, "name") && n->children[i].value && !kids(&n->children[i]))
            k.push_back(&n->children[i]);
    return k;
}

bool has_leaf(const ondel_yfw_datatree *n, const char *tag, const char *value)
{
    for (uint32_t i = 0; kids(n) && i < n->child_count; i++) {
        const ondel_yfw_datatree *c = &n->children[i];
        if (c->tag && tag && !strcmp(c->tag, tag) && !kids(c) && c->value && value && !strcmp(c->value, value))
            return true;
    }
    return false;
}

// Merges the children of from into to, deep: an entry goes into the entry
// of the same tag and keys, a container into the container of its tag, a
// leaf already there is not repeated. A node in from's own namespace (ns,
// or none) takes to's, so that one top's members render as one list.
void merge_into_ns(ondel_yfw_datatree *to, const ondel_yfw_datatree *from, const char *ns, int depth = 0)
{
    for (uint32_t i = 0; kids(from) && i < from->child_count && depth < yfw::kMaxDepth; i++) {
        const ondel_yfw_datatree *c = &from->children[i];
        if (!c->tag)
            continue;
        if (!kids(c)) {
            if (!has_leaf(to, c->tag, c->value)) {
                bool own = !c->ns || (ns && !strcmp(c->ns, ns));
                ondel_yfw_datatree *n = yfw_tree_add_child(to, c->tag, c->value, own ? to->ns : c->ns);
                n->is_key = c->is_key;
                n->flags2 = c->flags2;
                if (yfw_tree_is_list_entry(c))
                    yfw_tree_mark_list_entry(n);
            }
            continue;
        }
        std::vector<const ondel_yfw_datatree *> keys = entry_keys(c);
        ondel_yfw_datatree *same = nullptr;
        for (uint32_t j = 0; !same && kids(to) && j < to->child_count; j++) {
            ondel_yfw_datatree *t = &to->children[j];
            if (!t->tag || strcmp(t->tag, c->tag) || !kids(t))
                continue;
            bool fits = keys.empty() ? entry_keys(t).empty() : true;
            for (const ondel_yfw_datatree *k : keys)
                fits = fits && has_leaf(t, k->tag, k->value);
            if (fits)
                same = t;
        }
        if (!same) {
            bool own = !c->ns || (ns && !strcmp(c->ns, ns));
            same = yfw_tree_add_child(to, c->tag, nullptr, own ? to->ns : c->ns);
            same->is_key = c->is_key;
            same->flags2 = c->flags2;
        }
        if (yfw_tree_is_list_entry(c))
            yfw_tree_mark_list_entry(same);
        merge_into_ns(same, c, ns, depth + 1);
    }
}

bool key_matches(const ondel_yfw_datatree *entry, const std::map<std::string, std::string> &keys)
{
    for (const auto &[k, v] : keys) {
        bool hit = false;
        for (uint32_t i = 0; kids(entry) && i < entry->child_count; i++) {
            const ondel_yfw_datatree *c = &entry->children[i];
            hit = hit || (c->tag && k == c->tag && c->value && v == c->value);
        }
        if (!hit)
            return false;
    }
    return true;
}

// Whether an entry holds a leaf named as one of the keys (with whatever
// value): an entry of another key, not one written without its keys.
bool names_a_key(const ondel_yfw_datatree *entry, const std::map<std::string, std::string> &keys)
{
    for (uint32_t i = 0; kids(entry) && i < entry->child_count; i++) {
        const ondel_yfw_datatree *c = &entry->children[i];
        if (c->tag && c->value && !kids(c) && keys.count(c->tag))
            return true;
    }
    return false;
}

bool has_valued_keys(const ondel_yfw_datatree *n)
{
    for (uint32_t i = 0; kids(n) && i < n->child_count; i++)
        if ((n->children[i].is_key || (n->children[i].flags2 & YFW_NODE2_KEY)) && n->children[i].value)
            return true;
    return false;
}

// Whether every valued key leaf of req has its value among entry's leaves.
bool entry_fits(const ondel_yfw_datatree *entry, const ondel_yfw_datatree *req)
{
    for (uint32_t i = 0; kids(req) && i < req->child_count; i++) {
        const ondel_yfw_datatree *k = &req->children[i];
        if (!(k->is_key || (k->flags2 & YFW_NODE2_KEY)) || !k->value)
            continue;
        bool hit = false;
        for (uint32_t j = 0; kids(entry) && j < entry->child_count; j++) {
            const ondel_yfw_datatree *c = &entry->children[j];
            hit = hit || (c->tag && k->tag && !strcmp(c->tag, k->tag) && c->value && !strcmp(c->value, k->value));
        }
        if (!hit)
            return false;
    }
    return true;
}

// Copies into to the children of stored that the read's native request
// asks for: a list entry only when it fits the keys of one of the
// request's entries (a request entry without keys takes them all).
void copy_asked(ondel_yfw_datatree *to, const ondel_yfw_datatree *stored, const ondel_yfw_datatree *req,
                int depth = 0)
{
    for (uint32_t i = 0; kids(stored) && i < stored->child_count; i++) {
        const ondel_yfw_datatree *c = &stored->children[i];
        const ondel_yfw_datatree *match = nullptr;
        bool named = false;
        for (uint32_t j = 0; req && kids(req) && j < req->child_count; j++) {
            const ondel_yfw_datatree *r = &req->children[j];
            if (!r->tag || !c->tag || strcmp(r->tag, c->tag))
                continue;
            named = true;
            if (!has_valued_keys(r) || entry_fits(c, r)) {
                match = r;
                break;
            }
        }
        if (named && !match)
            continue;
        ondel_yfw_datatree *n = yfw_tree_add_child(to, c->tag, c->value, c->ns);
        n->is_key = c->is_key;
        n->flags2 = c->flags2;
        if (yfw_tree_is_list_entry(c))
            yfw_tree_mark_list_entry(n);
        if (depth < yfw::kMaxDepth && match && kids(match))
            copy_asked(n, c, match, depth + 1);
        else
            yfw::copy_children(n, c, {});
    }
}

// The node of a tree rooted at top that the path's elements after the
// first name; NULL when absent. A list entry the walkers wrote without its
// keys is taken when it is the only one.
const ondel_yfw_datatree *node_at(const ondel_yfw_datatree *top, const std::vector<Elem> &elems)
{
    const ondel_yfw_datatree *n = top;
    for (size_t e = 1; n && e < elems.size(); e++) {
        std::string module, tag;
        split_name(elems[e].name, &module, &tag);
        const ondel_yfw_datatree *next = nullptr, *keyless = nullptr;
        int same = 0;
        for (uint32_t i = 0; !next && kids(n) && i < n->child_count; i++) {
            const ondel_yfw_datatree *c = &n->children[i];
            if (!c->tag || tag != c->tag)
                continue;
            same++;
            if (key_matches(c, elems[e].keys))
                next = c;
            else if (!has_valued_keys(c) && !names_a_key(c, elems[e].keys))
                keyless = c;
        }
        n = next ? next : same == 1 ? keyless : nullptr;
    }
    return n;
}

std::string json_of(const ondel_yfw_datatree *n)
{
    if (kids(n))
        return yfw::tree_to_json(n, n->ns ? n->ns : "");
    if (!n->value)
        return "[null]";
    return dump(Json(n->value));
}

std::string road_host(const char *p)
{
    char buf[PLAT_PATH_MAX];
    return plat_path(p, buf, sizeof buf) == 0 ? buf : "";
}

std::string plugin_dir()
{
    const char *env = getenv("YFW_PLUGIN_DIR");
    if (env && *env)
        return env;
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return "";
    std::string p(exe, (size_t)n);
    p = p.substr(0, p.rfind('/'));
    return p.substr(0, p.rfind('/')) + "/lib";
}

// A trace buffer for every walk the front end runs.
struct vorrik_buf *trace_buf()
{
    static struct vorrik_buf *b = yfw_trace_buffer_open("yfw/yfed");
    return b;
}

}  // namespace

namespace {

// "/a/b[k='v']/c" as elements with their keys; false for a text that does
// not read so.
bool parse_native_path(const std::string &p, std::vector<Elem> *out)
{
    size_t i = 0;
    while (i < p.size()) {
        if (p[i] != '/')
            return false;
        size_t j = i + 1;
        Elem e;
        while (j < p.size() && p[j] != '/' && p[j] != '[')
            e.name.push_back(p[j++]);
        while (j < p.size() && p[j] == '[') {
            size_t eq = p.find("='", j), end = eq == std::string::npos ? eq : p.find("']", eq + 2);
            if (end == std::string::npos)
                return false;
            e.keys[p.substr(j + 1, eq - j - 1)] = p.substr(eq + 2, end - eq - 2);
            j = end + 2;
        }
        if (e.name.empty())
            return false;
        out->push_back(std::move(e));
        i = j;
    }
    return !out->empty();
}

}  // namespace

int Road::stored_leaf(const char *ns, const char *path, char *out, size_t len)
{
    std::vector<Elem> elems;
    if (!parse_native_path(path, &elems))
        return 0;
    Road &r = get();
    ondel_yfw_datatree *top = yfw_tree_new(elems[0].name.c_str(), nullptr, ns);
    std::string err;
    ondel_yfw_datatree *t = r.store_.read(top, &err);
    yfw_tree_free(top);
    if (!t)
        return 0;
    const ondel_yfw_datatree *n = node_at(t, elems);
    int found = n && !kids(n) && n->value && strlen(n->value) < len;
    if (found)
        memcpy(out, n->value, strlen(n->value) + 1);
    yfw_tree_free(t);
    return found;
}

Road &Road::get()
{
    static Road *r = new Road();
    return *r;
}

Road::Road() : store_(store_maps()) { yfw_map_set_stored_reader(&Road::stored_leaf); }

void Road::ensure_loaded()
{
    std::call_once(loaded_, [this] { load(); });
}

void Road::load()
{
    std::vector<std::string> extra, errs;
    for (const Binding &b : kBindings)
        extra.push_back(b.lib);
    std::string dir = plugin_dir();
    if (!dir.empty())
        reg_.load_dir(dir, extra, &errs);
    for (const std::string &e : errs)
        fprintf(stderr, "yfed: mapping plug-in not loaded: %s\n", e.c_str());
    for (const Binding &b : kBindings)
        reg_.bind(b.lib, b.oc_ns, b.oc_top, b.ov, native_ns(b.native_module), b.native_top, b.vo);
    // Published names first: the module table and every JSON member
    // prefix follow them.
    std::map<std::string, std::string> names;
    for (const ModuleInfo &m : Schema::get().modules())
        names[m.ns] = m.name;
    yfw::set_module_names(names);
    std::vector<std::string> aug(std::begin(kAugmentNs), std::end(kAugmentNs));
    for (const ModuleInfo &m : Schema::get().modules())
        if (served(m))
            aug.push_back(m.ns);
    modules_ = reg_.modules(aug);
}

bool Road::served(const ModuleInfo &m) const
{
    if (m.via == "front")
        return true;
    if (m.via.rfind("lib:", 0) == 0) {
        for (const yfw::Registry::Lib &l : reg_.libs())
            if (l.base == m.via.substr(4))
                return true;
        return false;
    }
    for (const yfw::Registration &g : reg_.regs())
        if (m.ns == g.rec.oc_ns || m.ns == g.rec.native_ns)
            return true;
    return false;
}

std::string Road::check_types(ondel_yfw_datatree *top) const
{
    if (!top->tag || !top->ns)
        return "";
    const SchemaNode *sn = Schema::get().top(yfw::module_of_ns(top->ns), top->tag);
    if (!sn)
        return "";
    // Depth-first over the request with the schema node of each level.
    struct At {
        ondel_yfw_datatree *n;
        const SchemaNode *s;
        std::string path;
    };
    std::vector<At> todo{{top, sn, std::string("/") + top->tag}};
    while (!todo.empty()) {
        At a = todo.back();
        todo.pop_back();
        for (uint32_t i = 0; kids(a.n) && i < a.n->child_count && todo.size() < 4096; i++) {
            ondel_yfw_datatree *c = &a.n->children[i];
            const SchemaNode *cs = c->tag ? a.s->child(c->tag) : nullptr;
            if (!cs)
                continue;
            std::string at = a.path + "/" + c->tag;
            if (cs->kind == SchemaNode::Leaf || cs->kind == SchemaNode::LeafList) {
                std::string why;
                if (c->value && !Schema::value_ok(*cs, c->value, &why))
                    return err2("invalid-value", "Invalid value \"" + std::string(c->value).substr(0, 64) + "\" of " +
                                                     at + " (type " + cs->type + "): " + why);
                // The walkers take an identity by its own name; RFC 7951
                // qualifies it with its module.
                std::string id = c->value ? ytype_identity_name(cs->yt, c->value) : "";
                if (!id.empty())
                    yfw_tree_set_value(c, id.c_str());
                continue;
            }
            if (a.path.size() < 4096)
                todo.push_back({c, cs, at});
        }
    }
    return "";
}

Way Road::way_of(const std::string &module, const std::string &top)
{
    for (const char *m : kOwnModules)
        if (module == m)
            return Way::Own;
    if (module.rfind("Zorvane-", 0) == 0)
        return Way::Native;
    ensure_loaded();
    auto it = modules_.find(module);
    if (it != modules_.end()) {
        ondel_yfw_datatree *t = yfw_tree_new(top.c_str(), nullptr, it->second.c_str());
        bool mapped = reg_.find(true, t) != nullptr;
        yfw_tree_free(t);
        if (mapped)
            return Way::Mapped;
    }
    // A model installed without a plug-in is the front end's own.
    struct stat st;
    if (!module.empty() && module.find('/') == std::string::npos && module.find("..") == std::string::npos &&
        stat(road_host(("/pkg/yang/" + module + ".yang").c_str()).c_str(), &st) == 0 && it == modules_.end())
        return Way::Own;
    return Way::Unknown;
}

std::string Road::resolve(std::vector<Elem> *elems, Way *way)
{
    std::string module, tag;
    split_name((*elems)[0].name, &module, &tag);
    if (!module.empty()) {
        *way = way_of(module, tag);
        if (*way == Way::Unknown)
            return err2("invalid-value", "Unknown model " + module + " in path " + path_text(*elems));
        if (*way == Way::Mapped)
            qualify(elems);
        return "";
    }
    // Without a module: the OpenConfig tree of that top, else the own tree
    // (which finds its members by their local names).
    ensure_loaded();
    for (const yfw::Registration &g : reg_.regs())
        if (tag == g.rec.oc_top && g.rec.oc_to_native_fn && !strncmp(g.rec.oc_ns, "http://openconfig.net/", 22)) {
            (*elems)[0].name = yfw::module_of_ns(g.rec.oc_ns) + ":" + tag;
            *way = Way::Mapped;
            qualify(elems);
            return "";
        }
    *way = Way::Own;
    return "";
}

std::string Road::edit_tree(ondel_yfw_datatree *top, Way way, Batch *b)
{
    std::string leaf = long_leaf(top);
    if (!leaf.empty())
        return too_long(leaf);
    std::string err;
    if (way == Way::Native) {
        ondel_yfw_datatree *h = wrap(top);
        bool ok = store_.edit_ops(h, &b->ops, &err);
        yfw_tree_free(h);
        return ok ? "" : err2("operation-failed", err);
    }
    const yfw::Registration *g = reg_.find(true, top);
    if (!g)
        return err2("invalid-value", std::string("No mapping for ") + top->tag + " {" + (top->ns ? top->ns : "") + "}");
    ondel_yfw_datatree *native = yfw_tree_new(nullptr, nullptr, nullptr);
    yfw::WalkResult r = yfw::walk(g->rec.oc_to_native_fn, YFW_MAP_REQ_EDIT, top, native, [](yfw_map_ctx ctx) {
        ctx->trace_buf = trace_buf();
        ctx->trace_on = ctx->trace_buf ? 1 : 0;
    });
    if (r.status != 0) {
        yfw_tree_free(native);
        std::string msg = !r.error_message.empty() ? r.error_message : yfw_map_status_text(r.status);
        if (!r.error_node.empty())
            msg += ": " + r.error_node;
        if (!r.error_path.empty())
            msg += " at " + r.error_path;
        return err2(r.status == YFW_MAP_ERR_UNSUPPORTED ? "operation-not-supported" : "invalid-value", msg);
    }
    std::string none = nothing_applied(top, native);
    if (!none.empty()) {
        yfw_tree_free(native);
        return err2("operation-not-supported", none);
    }
    mark_single_items(top, native);
    bool ok = store_.edit_ops(native, &b->ops, &err);
    yfw_tree_free(native);
    return ok ? "" : err2("operation-failed", err);
}

void Road::mark_single_items(const ondel_yfw_datatree *top, ondel_yfw_datatree *native) const
{
    // The values of the request's leaves that the table knows as single
    // leaves (not leaf-lists).
    std::vector<std::string> single;
    const SchemaNode *sn = top->tag && top->ns ? Schema::get().top(yfw::module_of_ns(top->ns), top->tag) : nullptr;
    std::vector<std::pair<const ondel_yfw_datatree *, const SchemaNode *>> todo;
    if (sn)
        todo.push_back({top, sn});
    while (!todo.empty() && todo.size() < 4096) {
        auto [n, s] = todo.back();
        todo.pop_back();
        for (uint32_t i = 0; kids(n) && i < n->child_count; i++) {
            const ondel_yfw_datatree *c = &n->children[i];
            const SchemaNode *cs = c->tag ? s->child(c->tag) : nullptr;
            if (cs && cs->kind == SchemaNode::Leaf && c->value)
                single.push_back(c->value);
            else if (cs && cs->kind != SchemaNode::LeafList)
                todo.push_back({c, cs});
        }
    }
    if (single.empty())
        return;
    // A native leaf-list item written from one of them stands for the one
    // value of that leaf: a merge of it replaces the items before.
    std::vector<ondel_yfw_datatree *> walk{native};
    for (size_t k = 0; k < walk.size() && k < 100000; k++) {
        ondel_yfw_datatree *n = walk[k];
        for (uint32_t i = 0; kids(n) && i < n->child_count; i++) {
            ondel_yfw_datatree *c = &n->children[i];
            if (kids(c)) {
                walk.push_back(c);
                continue;
            }
            bool del = (c->flags & YFW_NODE_OP) && (c->op == YFW_MAP_OP_DELETE || c->op == YFW_MAP_OP_REMOVE);
            if (yfw_tree_is_list_entry(c) && c->value && !del &&
                std::find(single.begin(), single.end(), c->value) != single.end())
                yfw_tree_set_op(c, YFW_MAP_OP_REPLACE);
        }
    }
}

std::string Road::gnmi_set(const SetReq &req, Batch *b)
{
    // The trees of the request are built and their values checked first;
    // no walker runs before the whole request has passed.
    struct Edit {
        ondel_yfw_datatree *tree;
        Way way;
    };
    std::vector<Edit> edits;
    struct Free {
        std::vector<Edit> *e;
        ~Free()
        {
            for (Edit &x : *e)
                yfw_tree_free(x.tree);
        }
    } freed{&edits};
    for (const Path &p : req.dels) {
        std::vector<Elem> elems = joined(req.prefix, p);
        if (elems.empty()) {
            // The root: the own tree goes; the mapped trees are deleted by
            // their own paths.
            b->own = Json::object();
            b->own_changed = true;
            continue;
        }
        Way way;
        std::string e = resolve(&elems, &way);
        if (!e.empty())
            return e;
        if (way == Way::Own) {
            if (!own_remove(&b->own, elems))
                return err2("data-missing", "Data does not exist: " + path_text(elems));
            b->own_changed = true;
            continue;
        }
        ondel_yfw_datatree *t = yfw::tree_from_path(to_path(elems), "", YFW_MAP_OP_DELETE, modules_, &e);
        if (!t)
            return err2("invalid-value", e);
        edits.push_back({t, way});
    }
    for (int pass = 0; pass < 2; pass++)
        for (const Update &u : pass == 0 ? req.repl : req.upd) {
            std::vector<Elem> elems = joined(req.prefix, u.path);
            if (!u.has_value)
                return err2("invalid-value", "No value for " + path_text(elems));
            std::string leaf = long_leaf(u.value, elems.empty() ? "/" : elems.back().name);
            if (!leaf.empty())
                return too_long(leaf);
            // The root takes an object of modules, each its own way.
            std::vector<std::pair<std::vector<Elem>, const Json *>> parts;
            if (elems.empty()) {
                if (!u.value.is_object() || u.value.empty())
                    return err2("invalid-value", "A value at the root path must be an object of modules");
                for (auto it = u.value.begin(); it != u.value.end(); ++it) {
                    if (it.key().find(':') == std::string::npos)
                        return err2("invalid-value", "Member " + it.key() + " at the root path names no module");
                    parts.push_back({{Elem{it.key(), {}}}, &it.value()});
                }
            } else {
                parts.push_back({elems, &u.value});
            }
            for (auto &[pe, value] : parts) {
                Way way;
                bool bare = pe[0].name.find(':') == std::string::npos;
                std::string e = resolve(&pe, &way);
                if (!e.empty())
                    return e;
                if (way == Way::Own) {
                    // A top without a module is taken only where the own
                    // tree already has it: no served model has that node.
                    if (bare && !own_find(b->own, {pe[0]}))
                        return err2("invalid-value", "Unknown top node " + pe[0].name + " in path " + path_text(pe) +
                                                         ": no served model has it");
                    e = own_update(&b->own, pe, *value, pass == 0);
                    if (!e.empty())
                        return e;
                    b->own_changed = true;
                    continue;
                }
                e = check_value(pe, *value, u.json);
                if (!e.empty())
                    return e;
                int op = pass == 0 ? YFW_MAP_OP_REPLACE : -1;
                Json holder;
                const SchemaNode *ll = way == Way::Mapped ? schema_at(pe) : nullptr;
                if (ll && ll->kind == SchemaNode::LeafList && value->is_array() && pe.size() > 1) {
                    // A leaf-list named at its own path takes its values as
                    // its container does.
                    holder = Json::object();
                    holder[pe.back().name] = *value;
                    pe.pop_back();
                    value = &holder;
                    op = -1;
                }
                ondel_yfw_datatree *t = yfw::tree_from_path(to_path(pe), dump(*value), op, modules_, &e);
                if (!t)
                    return err2("invalid-value", e);
                if (!holder.is_null() && pass == 0)
                    replace_items(t, holder.begin().key());
                edits.push_back({t, way});
                e = check_types(t);
                if (!e.empty())
                    return e;
            }
        }
    for (const Edit &x : edits) {
        std::string e = edit_tree(x.tree, x.way, b);
        if (!e.empty())
            return e;
    }
    return "";
}

namespace {
void mark_leaves(ondel_yfw_datatree *n, uint32_t op, int depth = 0)
{
    if (!kids(n) || depth > yfw::kMaxDepth) {
        yfw_tree_set_op(n, op);
        return;
    }
    for (uint32_t i = 0; i < n->child_count; i++)
        if (!n->children[i].is_key)
            mark_leaves(&n->children[i], op, depth + 1);
}
}  // namespace

namespace {

// A leaf that names its list entry in the native models: "name", "...-name"
// or the configuration's "active".
bool key_like(const ondel_yfw_datatree &c)
{
    if (!c.tag || !c.value || ((c.flags & YFW_NODE_CHILDREN) && c.child_count))
        return false;
    std::string t = c.tag;
    return t == "name" || t == "active" || (t.size() > 5 && t.compare(t.size() - 5, 5, "-name") == 0);
}

// Native JSON comes without its schema: the object elements of an array
// become list entries keyed by their name-like leaves, so that the entries
// of one list stay apart in the store instead of overwriting each other.
void mark_native_lists(const Json &v, ondel_yfw_datatree *n, int depth = 0)
{
    if (!v.is_object() || !(n->flags & YFW_NODE_CHILDREN) || !n->children || depth > kMaxJsonDepth)
        return;
    for (auto it = v.begin(); it != v.end(); ++it) {
        size_t colon = it.key().find(':');
        std::string local = colon == std::string::npos ? it.key() : it.key().substr(colon + 1);
        std::vector<ondel_yfw_datatree *> same;
        for (uint32_t i = 0; i < n->child_count; i++)
            if (n->children[i].tag && local == n->children[i].tag)
                same.push_back(&n->children[i]);
        if (it.value().is_object() && !same.empty()) {
            mark_native_lists(it.value(), same[0], depth + 1);
            continue;
        }
        if (!it.value().is_array())
            continue;
        size_t k = 0;
        for (const Json &e : it.value()) {
            if (!e.is_object() || k >= same.size())
                continue;
            ondel_yfw_datatree *entry = same[k++];
            bool keyed = false;
            for (uint32_t i = 0; (entry->flags & YFW_NODE_CHILDREN) && i < entry->child_count; i++)
                if (key_like(entry->children[i])) {
                    entry->children[i].is_key = 1;
                    entry->children[i].flags2 |= YFW_NODE2_KEY;
                    keyed = true;
                }
            if (keyed)
                yfw_tree_mark_list_entry(entry);
            mark_native_lists(e, entry, depth + 1);
        }
    }
}

}  // namespace

std::string Road::json_edit(const Json &content, int op, Batch *b)
{
    if (!content.is_object())
        return err2("invalid-value", "Edit content must be a JSON object");
    std::string leaf = long_leaf(content, "/");
    if (!leaf.empty())
        return too_long(leaf);
    if (op == OpCommitReplace) {
        b->own = Json::object();
        b->own_changed = true;
    }
    // Every member is parsed and checked before any walker runs.
    struct Edit {
        ondel_yfw_datatree *tree;
        Way way;
    };
    std::vector<Edit> edits;
    struct Free {
        std::vector<Edit> *e;
        ~Free()
        {
            for (Edit &x : *e)
                yfw_tree_free(x.tree);
        }
    } freed{&edits};
    for (auto it = content.begin(); it != content.end(); ++it) {
        std::string module, tag;
        split_name(it.key(), &module, &tag);
        if (module.empty())
            return err2("invalid-value", "Member " + it.key() + " names no module");
        Way way = way_of(module, tag);
        if (way == Way::Unknown)
            return err2("invalid-value", "Unknown model " + module);
        Json one = Json::object();
        one[it.key()] = it.value();
        if (way == Way::Own) {
            std::string r = apply_edit(&b->own, one, op == OpCommitReplace ? OpMerge : op);
            if (!r.empty())
                return r;
            b->own_changed = true;
            continue;
        }
        // A delete names what goes; its values are not stored.
        std::string e = op == OpDelete || op == OpRemove ? "" : check_value({Elem{it.key(), {}}}, it.value(), true);
        if (!e.empty())
            return e;
        std::string text = dump(one);
        ondel_yfw_datatree *t = yfw::parse_json(text.data(), text.size(), modules_, &e);
        if (!t)
            return err2("malformed-message", e);
        edits.push_back({t, way});
        if (way == Way::Native)
            mark_native_lists(it.value(), t);
        e = check_types(t);
        if (!e.empty())
            return e;
        if (op == OpReplace || op == OpCommitReplace)
            yfw_tree_set_op(t, YFW_MAP_OP_REPLACE);
        else if (op == OpDelete || op == OpRemove)
            mark_leaves(t, op == OpDelete ? YFW_MAP_OP_DELETE : YFW_MAP_OP_REMOVE);
    }
    if (op == OpCommitReplace) {
        std::string e = replace_all(b);
        if (!e.empty())
            return e;
    }
    for (const Edit &x : edits) {
        std::string e = edit_tree(x.tree, x.way, b);
        if (!e.empty())
            return e;
    }
    return "";
}

std::string Road::replace_all(Batch *b)
{
    // The whole configuration is replaced: the native subtrees that the
    // mapped OpenConfig and IETF trees write in the generic layout go
    // first, and the request's own edits write what stays. Subtrees that
    // processes read in their own layout (the daemon's server, SSH, the
    // host name, the RIB) are kept unless the request names them: a commit
    // replace does not take the management server away.
    std::vector<std::string> seen;
    for (const yfw::Registration &g : reg_.regs()) {
        if (!g.rec.oc_to_native_fn || !*g.rec.oc_top || !*g.rec.oc_ns)
            continue;
        std::string key = std::string(g.rec.oc_ns) + " " + g.rec.oc_top;
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            continue;
        seen.push_back(key);
        ondel_yfw_datatree *req = yfw_tree_new(g.rec.oc_top, nullptr, g.rec.oc_ns);
        const SchemaNode *sn = Schema::get().top(yfw::module_of_ns(g.rec.oc_ns), g.rec.oc_top);
        if (sn && sn->kids.size() == 1 && sn->kids.begin()->second->kind == SchemaNode::List)
            yfw_tree_add_child(req, sn->kids.begin()->first.c_str(), nullptr, g.rec.oc_ns);
        ondel_yfw_datatree *native = yfw_tree_new(nullptr, nullptr, nullptr);
        const yfw::Registration *w = reg_.find(true, req);
        yfw::WalkResult r = w ? yfw::walk(w->rec.oc_to_native_fn, YFW_MAP_REQ_GET_CONFIG, req, native)
                              : yfw::WalkResult{};
        for (uint32_t i = 0; w && r.status == 0 && kids(native) && i < native->child_count; i++) {
            const ondel_yfw_datatree *top = &native->children[i];
            if (!top->tag || store_.map_of(top))
                continue;
            std::string k = std::string(top->ns ? top->ns : "") + " " + top->tag;
            if (std::find(seen.begin(), seen.end(), k) != seen.end())
                continue;
            seen.push_back(k);
            ondel_yfw_datatree *h = yfw_tree_new(nullptr, nullptr, nullptr);
            ondel_yfw_datatree *d = yfw_tree_add_child(h, top->tag, nullptr, top->ns);
            yfw_tree_set_op(d, YFW_MAP_OP_DELETE);  // the item and all below it
            std::string err;
            bool ok = store_.edit_ops(h, &b->ops, &err);
            yfw_tree_free(h);
            if (!ok) {
                yfw_tree_free(native);
                yfw_tree_free(req);
                return err2("operation-failed", err);
            }
        }
        yfw_tree_free(native);
        yfw_tree_free(req);
    }
    return "";
}

std::string Road::commit(const Batch &b, uint32_t last_id)
{
    std::vector<yfw::StoreOp> ops = b.ops;
    if (b.own_changed) {
        std::string t = dump(b.own);
        ops.push_back({kOwnItem, DRAVO_ITEM_DATATYPE_STRING, t + std::string(1, '\0')});
    }
    if (last_id)
        ops.push_back({kLastIdItem, DRAVO_ITEM_DATATYPE_UINT32,
                       std::string(reinterpret_cast<const char *>(&last_id), sizeof last_id)});
    std::string err;
    if (!store_.apply(ops, &err))
        return err2("operation-failed", err);
    return "";
}

bool Road::undo_of(const Batch &b, Batch *undo, std::string *err)
{
    std::vector<yfw::StoreOp> ops = b.ops;
    if (b.own_changed)
        ops.push_back({kOwnItem, 0, ""});
    return store_.undo_ops(ops, &undo->ops, err);
}

Json Road::load_own()
{
    std::string text, err;
    int32_t type = 0;
    Json j;
    if (yfw::store_get_text(kOwnItem, &text, &type) && parse_json(text, &j, &err) && j.is_object())
        return j;
    return Json::object();
}

uint32_t Road::load_last_id()
{
    std::string text;
    int32_t type = 0;
    if (!yfw::store_get_text(kLastIdItem, &text, &type) || type != DRAVO_ITEM_DATATYPE_UINT32)
        return 0;
    return static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 10));
}

void Road::add_missing_keys(ondel_yfw_datatree *oc, const ondel_yfw_datatree *req, const std::string &list_tag,
                            const SchemaNode &list, const ondel_yfw_datatree *native_entry)
{
    // The native entry's key leaf for an OpenConfig key: of the same name,
    // or ending in "-" and that name.
    auto native_key = [native_entry](const std::string &k) -> const char * {
        for (uint32_t c = 0; kids(native_entry) && c < native_entry->child_count; c++) {
            const ondel_yfw_datatree *nk = &native_entry->children[c];
            std::string t = nk->tag ? nk->tag : "";
            bool key = nk->is_key || (nk->flags2 & YFW_NODE2_KEY);
            if (key && nk->value &&
                (t == k || (t.size() > k.size() + 1 && t.compare(t.size() - k.size() - 1, std::string::npos, "-" + k) == 0)))
                return nk->value;
        }
        return nullptr;
    };
    ondel_yfw_datatree *top = nullptr;
    for (uint32_t i = 0; !top && kids(oc) && i < oc->child_count; i++)
        if (oc->children[i].tag && req->tag && !strcmp(oc->children[i].tag, req->tag))
            top = &oc->children[i];
    bool entry_seen = false;
    for (uint32_t j = 0; top && kids(top) && j < top->child_count; j++)
        entry_seen = entry_seen || (top->children[j].tag && list_tag == top->children[j].tag);
    if (!entry_seen) {
        // The walkers wrote nothing of this entry: it exists natively, so
        // it is answered by its keys alone, but only when the native entry
        // is one of this list (its key named as ours or "<list>-<key>").
        // A native list that several models map (interface configurations
        // hold both interfaces and ports) is no component for every entry.
        for (const std::string &k : list.keys) {
            bool own = false;
            for (uint32_t c = 0; !own && kids(native_entry) && c < native_entry->child_count; c++) {
                const ondel_yfw_datatree *nk = &native_entry->children[c];
                own = (nk->is_key || (nk->flags2 & YFW_NODE2_KEY)) && nk->tag && nk->value &&
                      (k == nk->tag || list_tag + "-" + k == nk->tag);
            }
            if (!own)
                return;
        }
        // In the namespace of what holds them, as the walkers write theirs.
        if (!top)
            top = yfw_tree_add_child(oc, req->tag, nullptr, nullptr);
        yfw_tree_add_child(top, list_tag.c_str(), nullptr, top->ns);
    }
    for (uint32_t j = 0; kids(top) && j < top->child_count; j++) {
        ondel_yfw_datatree *e = &top->children[j];
        if (!e->tag || list_tag != e->tag)
            continue;
        for (const std::string &k : list.keys) {
            bool has = false;
            for (uint32_t c = 0; kids(e) && c < e->child_count; c++)
                has = has || (e->children[c].tag && k == e->children[c].tag);
            const char *v = has ? nullptr : native_key(k);
            if (v) {
                // Marked as a key, so the entries stay apart.
                ondel_yfw_datatree *kn = yfw_tree_add_child(e, k.c_str(), v, e->ns);
                kn->is_key = 1;
                kn->flags2 |= YFW_NODE2_KEY;
            }
        }
        yfw_tree_mark_list_entry(e);
    }
}

bool Road::read_tree(const ondel_yfw_datatree *req, Way way, bool state, ondel_yfw_datatree *out, std::string *err)
{
    err->clear();
    if (way == Way::Native) {
        ondel_yfw_datatree *t = store_.read(req, err);
        if (!t) {
            // A store that cannot be read is no answer of "nothing there".
            if (!err->empty())
                *err = err2("operation-failed", *err);
            return false;
        }
        ondel_yfw_datatree *h = wrap(t);  // out holds the top as its child
        merge_tree(out, h);
        yfw_tree_free(h);
        yfw_tree_free(t);
        return true;
    }
    const yfw::Registration *g = reg_.find(true, req);
    if (!g) {
        *err = std::string("No mapping for ") + req->tag;
        return false;
    }
    uint32_t kind = state ? YFW_MAP_REQ_GET : YFW_MAP_REQ_GET_CONFIG;
    auto traced = [](yfw_map_ctx ctx) {
        ctx->trace_buf = trace_buf();
        ctx->trace_on = ctx->trace_buf ? 1 : 0;
    };
    ondel_yfw_datatree *native = yfw_tree_new(nullptr, nullptr, nullptr);
    yfw::WalkResult r = yfw::walk(g->rec.oc_to_native_fn, kind, req, native, traced);
    if (r.status != 0) {
        *err = !r.error_message.empty() ? r.error_message : yfw_map_status_text(r.status);
        if (!r.error_node.empty())
            *err += ": " + r.error_node;
        yfw_tree_free(native);
        return false;
    }
    // The walker asks only the native trees of the leaves the request
    // names: a read of an entry or a container whole also asks every other
    // native tree that a plug-in binds under this top, so that each
    // plug-in's part is answered, as a Set writes them all.
    // Whole: the request names no leaf but keys (a container or an entry).
    bool whole = true;
    std::vector<std::pair<const ondel_yfw_datatree *, const SchemaNode *>> todo;
    if (const SchemaNode *t = req->tag && req->ns ? Schema::get().top(yfw::module_of_ns(req->ns), req->tag) : nullptr)
        todo.push_back({req, t});
    while (whole && !todo.empty() && todo.size() < 4096) {
        auto [n, sn] = todo.back();
        todo.pop_back();
        for (uint32_t i = 0; kids(n) && i < n->child_count; i++) {
            const ondel_yfw_datatree *c = &n->children[i];
            const SchemaNode *cs = c->tag ? sn->child(c->tag) : nullptr;
            if (!cs)
                continue;
            if (cs->kind == SchemaNode::Leaf || cs->kind == SchemaNode::LeafList)
                whole = whole && (c->is_key || (c->flags2 & YFW_NODE2_KEY));
            else
                todo.push_back({c, cs});
        }
    }
    for (const yfw::Registration &o : reg_.regs()) {
        if (!whole || !o.rec.native_to_oc_fn || !*o.rec.native_top || !req->tag || o.rec.oc_top != std::string(req->tag) ||
            (req->ns && o.rec.oc_ns != std::string(req->ns)))
            continue;
        bool asked = false;
        for (uint32_t i = 0; !asked && kids(native) && i < native->child_count; i++) {
            const ondel_yfw_datatree *c = &native->children[i];
            asked = c->tag && o.rec.native_top == std::string(c->tag) &&
                    (!c->ns || !*o.rec.native_ns || o.rec.native_ns == std::string(c->ns));
        }
        if (!asked)
            yfw_tree_add_child(native, o.rec.native_top, nullptr, *o.rec.native_ns ? o.rec.native_ns : nullptr);
    }
    bool any = false;
    for (uint32_t i = 0; kids(native) && i < native->child_count; i++) {
        std::string e;
        ondel_yfw_datatree *all = store_.read(&native->children[i], &e);
        if (!all && !e.empty()) {
            *err = err2("operation-failed", e);
            yfw_tree_free(native);
            return false;
        }
        if (!all && state)
            all = provided_oper(&native->children[i]);
        static const std::string sys_oper = native_ns("Zorvane-Kelvo-Vesk-PRIVATE-oc-system-oper");
        const ondel_yfw_datatree *asked = &native->children[i];
        if (state && asked->tag && asked->ns && !strcmp(asked->tag, "ocsystem") && sys_oper == asked->ns)
            all = host_system_state(all);
        if (!all)
            continue;
        ondel_yfw_datatree *stored = yfw_tree_new(all->tag, nullptr, all->ns);
        copy_asked(stored, all, &native->children[i]);
        yfw_tree_free(all);
        const yfw::Registration *back = reg_.find_back(stored, req->ns ? req->ns : "");
        // The read back runs in legacy mode: the walkers that fill list
        // entries only inside an entry already in the output (the logging
        // remote servers) make the entry themselves there.
        auto walk_back = [&](const ondel_yfw_datatree *native_top, ondel_yfw_datatree *oc) {
            return yfw::walk(back->rec.native_to_oc_fn, kind, native_top, oc, [&](yfw_map_ctx ctx) {
                traced(ctx);
                if (ctx->request->request_msg)
                    ctx->request->request_msg->option_flags |= YFW_MAP_MSG_LEGACY;
            });
        };
        const SchemaNode *list = nullptr;
        std::string list_tag;
        if (const SchemaNode *t = req->tag && req->ns ? Schema::get().top(yfw::module_of_ns(req->ns), req->tag) : nullptr)
            if (t->kids.size() == 1 && t->kids.begin()->second->kind == SchemaNode::List) {
                list = t->kids.begin()->second.get();
                list_tag = t->kids.begin()->first;
            }
        std::vector<const ondel_yfw_datatree *> entries;
        for (uint32_t k = 0; list && kids(stored) && k < stored->child_count; k++)
            if (yfw_tree_is_list_entry(&stored->children[k]))
                entries.push_back(&stored->children[k]);
        if (back && !entries.empty()) {
            // Entry by entry: walkers that write an entry without its keys
            // would merge every entry into one. An OpenConfig key they leave
            // out is the native entry's key of that name ("name" from
            // "interface-name").
            for (const ondel_yfw_datatree *en : entries) {
                ondel_yfw_datatree *one = yfw_tree_new(stored->tag, nullptr, stored->ns);
                yfw::copy_children(one, stored, [en](const ondel_yfw_datatree *c) { return c != en; });
                ondel_yfw_datatree *oc = yfw_tree_new(nullptr, nullptr, nullptr);
                if (walk_back(one, oc).status == 0) {
                    add_missing_keys(oc, req, list_tag, *list, en);
                    merge_tree(out, oc);
                    any = true;
                }
                yfw_tree_free(oc);
                yfw_tree_free(one);
            }
        } else if (back) {
            ondel_yfw_datatree *oc = yfw_tree_new(nullptr, nullptr, nullptr);
            yfw::WalkResult rb = walk_back(stored, oc);
            if (rb.status == 0) {
                merge_tree(out, oc);
                any = true;
            }
            yfw_tree_free(oc);
        }
        yfw_tree_free(stored);
    }
    yfw_tree_free(native);
    return any;
}

bool Road::gnmi_read(const Json &own, const std::vector<Elem> &path, bool state, std::string *json, std::string *err,
                     uint32_t type)
{
    err->clear();
    if (path.empty())
        return root_read(own, state, type, json, err);
    std::vector<Elem> elems = path;
    Way way;
    std::string e = resolve(&elems, &way);
    if (!e.empty()) {
        *err = e;
        return false;
    }
    if (way == Way::Own) {
        const Json *n = own_find(own, elems);
        if (!n)
            return false;
        *json = n->dump();
        return true;
    }
    // A list entry's key leaf at its own path: the walkers take keys only
    // with their entry.
    if (way == Way::Mapped && elems.size() > 2) {
        std::string module, tag;
        split_name(elems.back().name, &module, &tag);
        if (elems[elems.size() - 2].keys.count(tag))
            return leaf_of_entry(own, elems, state, type, json, err);
    }
    ondel_yfw_datatree *req = yfw::tree_from_path(to_path(elems), "", -1, modules_, &e);
    if (!req) {
        *err = err2("invalid-value", e);
        return false;
    }
    // A container read whole whose one list the walkers map entry by
    // entry: asked as the list without keys, every entry.
    if (way == Way::Mapped && elems.size() == 1 && !kids(req)) {
        std::string module, tag;
        split_name(elems[0].name, &module, &tag);
        const SchemaNode *sn = Schema::get().top(module, tag);
        if (sn && sn->kids.size() == 1 && sn->kids.begin()->second->kind == SchemaNode::List)
            yfw_tree_add_child(req, sn->kids.begin()->first.c_str(), nullptr, req->ns);
    }
    ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
    bool ok = read_tree(req, way, state, out, &e);
    // The walkers may write the top once per native tree they walked back,
    // not always in the same namespace: one top answers.
    ondel_yfw_datatree *top = nullptr;
    for (uint32_t i = 0; ok && kids(out) && i < out->child_count; i++)
        if (out->children[i].tag && !strcmp(out->children[i].tag, req->tag)) {
            if (!top)
                top = &out->children[i];
            else
                merge_into_ns(top, &out->children[i], out->children[i].ns);
        }
    const ondel_yfw_datatree *n = nullptr;
    const SchemaNode *sn = schema_at(elems);
    json->clear();
    if (top && elems.size() > 1 && elems.back().keys.empty() && sn &&
        (sn->kind == SchemaNode::List || sn->kind == SchemaNode::LeafList)) {
        // A list named without keys: every entry; a leaf-list: every value.
        std::vector<Elem> up(elems.begin(), elems.end() - 1);
        const ondel_yfw_datatree *parent = node_at(top, up);
        std::string local, module;
        split_name(elems.back().name, &module, &local);
        std::string arr;
        for (uint32_t i = 0; parent && kids(parent) && i < parent->child_count; i++) {
            const ondel_yfw_datatree *c = &parent->children[i];
            if (c->tag && local == c->tag) {
                arr += (arr.empty() ? "" : ",") + json_of(c);
                n = c;
            }
        }
        if (n)
            *json = "[" + arr + "]";
    } else if (top) {
        n = node_at(top, elems);
    }
    if (n && json->empty()) {
        *json = json_of(n);
        // An entry the walkers wrote without its keys still answers them.
        Json obj;
        std::string perr;
        if (kids(n) && !elems.back().keys.empty() && parse_json(*json, &obj, &perr) && obj.is_object()) {
            Json keyed = Json::object();
            for (const auto &[k, v] : elems.back().keys)
                if (!obj.contains(k))
                    keyed[k] = v;
            if (!keyed.empty()) {
                keyed.update(obj);
                *json = dump(keyed);
            }
        }
    }
    yfw_tree_free(out);
    yfw_tree_free(req);
    std::string miss;
    bool none = false;
    if (n)
        miss = typed(elems, type, json, &none);
    // A read of type CONFIG or STATE of a node that holds none of that kind
    // has no data, as a path with nothing stored.
    if (none) {
        json->clear();
        return false;
    }
    // Entries that come back without their keys cannot be told apart (the
    // walkers wrote them merged): refused rather than answered wrong.
    if (!miss.empty()) {
        std::string list = miss.substr(0, miss.find(' ')), key = miss.substr(miss.find(' ') + 1);
        *err = err2("operation-not-supported",
                    "The entries of " + list + " are read back without their key " + key + "; read each entry by its key");
        return false;
    }
    if (!n && e.empty() && way == Way::Mapped && sn && (sn->kind == SchemaNode::Leaf || sn->kind == SchemaNode::LeafList))
        return leaf_of_entry(own, elems, state, type, json, err);
    // Store failures come tagged; the rest is the request's fault.
    if (!e.empty() && !n)
        *err = e.find('\n') != std::string::npos ? e : err2("invalid-value", e);
    return n != nullptr;
}

const SchemaNode *Road::schema_at(const std::vector<Elem> &elems) const
{
    std::string module, tag;
    split_name(elems[0].name, &module, &tag);
    const SchemaNode *sn = Schema::get().top(module, tag);
    for (size_t i = 1; sn && i < elems.size(); i++)
        sn = sn->child(elems[i].name);
    return sn;
}

std::string Road::typed(const std::vector<Elem> &elems, uint32_t type, std::string *json, bool *none) const
{
    *none = false;
    const SchemaNode *sn = schema_at(elems);
    Json v;
    std::string e;
    if (!sn || !parse_json(*json, &v, &e))
        return "";
    Schema::type_value(*sn, &v);
    if ((type == 1 || type == 2 || type == 3) && !Schema::filter(*sn, type == 1 ? 1 : 2, &v) &&
        sn->kind != SchemaNode::List) {
        *none = true;
        return "";
    }
    *json = dump(v);
    if (sn->kind == SchemaNode::Leaf || sn->kind == SchemaNode::LeafList)
        return "";
    // An entry asked by its keys is answered with them (above).
    if (sn->kind == SchemaNode::List && !elems.back().keys.empty() && v.is_object())
        return "";
    return Schema::missing_key(*sn, elems.back().name, v);
}

bool Road::has_wildcard(const std::vector<Elem> &elems)
{
    for (const Elem &e : elems) {
        if (e.name == "*" || e.name == "...")
            return true;
        for (const auto &[k, v] : e.keys)
            if (v == "*")
                return true;
    }
    return false;
}

namespace {

std::string local_of(const std::string &name)
{
    size_t c = name.find(':');
    return c == std::string::npos ? name : name.substr(c + 1);
}

// Matches elems[i..] over v (the value at the concrete path at), adding
// one result per match. The keys of a list entry come from the schema;
// without them the match is refused.
bool match_json(const Json &v, const SchemaNode *sn, const std::vector<Elem> &elems, size_t i, std::vector<Elem> at,
                std::vector<std::pair<std::vector<Elem>, std::string>> *found, std::string *err, int depth = 0)
{
    if (depth > kMaxJsonDepth || found->size() > 100000)
        return true;
    if (i == elems.size()) {
        found->push_back({at, dump(v)});
        return true;
    }
    if (!v.is_object())
        return true;
    const Elem &e = elems[i];
    // One member (its entries for a list) against element e, named name.
    auto member = [&](const std::string &key, const Json &mv, size_t next) -> bool {
        const SchemaNode *cs = sn ? sn->child(key) : nullptr;
        std::string name = key;
        if (!mv.is_array()) {
            std::vector<Elem> a = at;
            a.push_back({name, {}});
            return match_json(mv, cs, elems, next, a, found, err, depth + 1);
        }
        if (!cs || cs->kind != SchemaNode::List) {
            // A leaf-list, or a list the table does not know: as a whole.
            // An array of values is a leaf-list, known or not; only entries
            // need the keys the table gives.
            bool entries = false;
            for (const Json &x : mv)
                entries = entries || x.is_object();
            if (!cs && entries) {
                *err = "invalid-value\nCannot expand the wildcard over " + local_of(key) +
                       ": the front end does not know the keys of that list";
                return false;
            }
            std::vector<Elem> a = at;
            a.push_back({name, {}});
            return match_json(mv, cs, elems, next, a, found, err, depth + 1);
        }
        for (const Json &entry : mv) {
            if (!entry.is_object())
                continue;
            Elem k{name, {}};
            bool fits = true;
            for (const std::string &key_name : cs->keys) {
                auto it = entry.find(key_name);
                if (it == entry.end()) {
                    *err = "operation-not-supported\nCannot expand the wildcard over " + local_of(key) +
                           ": its entries are read back without the key " + key_name;
                    return false;
                }
                std::string kv = it->is_string() ? it->get<std::string>() : it->dump();
                k.keys[key_name] = kv;
                if (next > i && elems[i].name != "*" && elems[i].name != "...") {
                    auto want = elems[i].keys.find(key_name);
                    fits = fits && (want == elems[i].keys.end() || want->second == "*" || want->second == kv);
                }
            }
            if (!fits)
                continue;
            std::vector<Elem> a = at;
            a.push_back(k);
            if (!match_json(entry, cs, elems, next, a, found, err, depth + 1))
                return false;
        }
        return true;
    };
    if (e.name == "...") {
        // Zero levels, then one more level of any member under "...".
        if (!match_json(v, sn, elems, i + 1, at, found, err, depth + 1))
            return false;
        for (auto it = v.begin(); it != v.end(); ++it)
            if (it->is_object() || it->is_array())
                if (!member(it.key(), it.value(), i))
                    return false;
        return true;
    }
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (e.name != "*" && local_of(it.key()) != local_of(e.name))
            continue;
        if (!member(it.key(), it.value(), i + 1))
            return false;
    }
    return true;
}

}  // namespace

bool Road::gnmi_expand(const Json &own, const std::vector<Elem> &elems, bool state, uint32_t type,
                       std::vector<std::pair<std::vector<Elem>, std::string>> *found, std::string *err)
{
    err->clear();
    size_t w = 0;
    while (w < elems.size() && !has_wildcard({elems[w]}))
        w++;
    if (w == 0) {
        *err = err2("invalid-value", "A wildcard at the top node is not expanded: name the model's top node");
        return false;
    }
    // The data below the last concrete element, read as any path is.
    std::vector<Elem> base(elems.begin(), elems.begin() + (long)w);
    std::string json;
    if (!gnmi_read(own, base, state, &json, err, type))
        return false;
    Json v;
    std::string perr;
    if (!parse_json(json, &v, &perr))
        return false;
    std::vector<Elem> resolved = base;
    Way way;
    (void)resolve(&resolved, &way);
    const SchemaNode *sn = schema_at(resolved);
    std::vector<Elem> at = base;
    at[0].name = resolved[0].name;
    if (!match_json(v, sn, elems, w, at, found, err))
        return false;
    return !found->empty();
}

Json Road::json_read(const Json &own, const Json &req, bool state, std::string *err)
{
    err->clear();
    Json out = Json::object();
    if (!req.is_object())
        return select(own, req);
    for (auto it = req.begin(); it != req.end(); ++it) {
        std::string module, tag;
        split_name(it.key(), &module, &tag);
        Way way = module.empty() ? Way::Own : way_of(module, tag);
        Json one = Json::object();
        one[it.key()] = it.value();
        if (way == Way::Unknown) {
            *err = err2("invalid-value", "Unknown model " + module);
            return Json::object();
        }
        if (way == Way::Own) {
            Json part = select(own, one);
            if (part.is_object())
                for (auto p = part.begin(); p != part.end(); ++p)
                    out[p.key()] = p.value();
            continue;
        }
        std::string text = dump(one), e;
        ondel_yfw_datatree *t = yfw::parse_json(text.data(), text.size(), modules_, &e);
        if (!t) {
            *err = err2("malformed-message", e);
            return Json::object();
        }
        // A container read whole whose one list the walkers map entry by
        // entry: asked as the list without keys, every entry.
        if (way == Way::Mapped && !kids(t)) {
            const SchemaNode *sn = Schema::get().top(module, tag);
            if (sn && sn->kids.size() == 1 && sn->kids.begin()->second->kind == SchemaNode::List)
                yfw_tree_add_child(t, sn->kids.begin()->first.c_str(), nullptr, t->ns);
        }
        ondel_yfw_datatree *tree = yfw_tree_new(nullptr, nullptr, nullptr);
        if (read_tree(t, way, state, tree, &e)) {
            if (way == Way::Mapped) {
                // The walkers may write the top once per native tree they
                // walked back, not always in the request's namespace: one
                // top answers, in it, as a gNMI read merges them.
                ondel_yfw_datatree *one_top = yfw_tree_new(nullptr, nullptr, nullptr);
                ondel_yfw_datatree *top = yfw_tree_add_child(one_top, t->tag, nullptr, t->ns);
                for (uint32_t i = 0; kids(tree) && i < tree->child_count; i++)
                    if (tree->children[i].tag && !strcmp(tree->children[i].tag, t->tag))
                        merge_into_ns(top, &tree->children[i], tree->children[i].ns);
                yfw_tree_free(tree);
                tree = one_top;
            }
            Json got;
            // A top the walkers wrote nothing below is no data.
            bool empty = way == Way::Mapped && !kids(&tree->children[0]);
            if (!empty && parse_json(yfw::tree_to_json(tree), &got, &e)) {
                Json part = select(got, one);
                if (part.is_object())
                    for (auto p = part.begin(); p != part.end(); ++p) {
                        // Typed as gNMI reads are (RFC 7951).
                        std::string pm, pt;
                        split_name(p.key(), &pm, &pt);
                        if (const SchemaNode *sn = Schema::get().top(pm, pt))
                            Schema::type_value(*sn, &p.value());
                        out[p.key()] = p.value();
                    }
            }
        } else if (e.find('\n') != std::string::npos) {
            *err = e;
            yfw_tree_free(tree);
            yfw_tree_free(t);
            return Json::object();
        }
        yfw_tree_free(tree);
        yfw_tree_free(t);
    }
    return out;
}

std::vector<Road::Model> Road::models()
{
    ensure_loaded();
    std::map<std::string, Model> by_ns;
    auto add = [&](const std::string &ns, const std::string &by) {
        if (ns.empty())
            return;
        Model &m = by_ns[ns];
        m.ns = ns;
        if (const ModuleInfo *t = Schema::get().by_ns(ns)) {
            m.name = t->name;
            m.org = t->org;
            m.prefix = t->prefix;
            m.revision = t->revision;
            m.version = t->version;
        } else {
            // The system's own models (no module of that name is
            // published): named by their namespace, with the organisation
            // and revision of the system's own.
            m.name = yfw::module_of_ns(ns);
            const ModuleInfo *own = Schema::get().by_name("tessa-sys");
            m.org = own ? own->org : "tessa";
            m.prefix = m.name;
            m.revision = own ? own->revision : "2026-01-01";
        }
        if (m.served_by.find(by) == std::string::npos)
            m.served_by += (m.served_by.empty() ? "" : ", ") + by;
    };
    for (const yfw::Registration &g : reg_.regs()) {
        add(g.rec.oc_ns, g.lib);
        add(g.rec.native_ns, g.lib);
    }
    for (const ModuleInfo &t : Schema::get().modules())
        if (served(t))
            add(t.ns, t.via == "front" ? "the front end" : t.via.rfind("lib:", 0) == 0 ? t.via.substr(4) : "its plug-ins");
    for (const char *ns : kAugmentNs)
        add(ns, "the mapping plug-ins");
    add(native_ns(kRibModule), "the front end");
    std::vector<Model> out;
    for (auto &[ns, m] : by_ns)
        out.push_back(m);
    return out;
}

}  // namespace yfe
