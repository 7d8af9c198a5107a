#include "yfed_road.h"
#include "yfed_road_parts.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "dravo.h"
#include "plat_root.h"
#include "yfed_schema.h"

namespace yfe {

namespace {

// The front end's own models: no plug-in maps them and no process reads
// them, so they stay in its own tree.
const char *const kOwnModules[] = {"tessa-sys", "tessa-yfe"};

// The network instances' namespace and OpenConfig-to-native root.
constexpr const char *kNiNs = "http://openconfig.net/yang/network-instance";
constexpr const char *kNiOv = "ymap_ov_ocni_openconfignetworkinstance_lvla_network_instances";
// The optical plug-ins' namespaces and OpenConfig-to-native roots.
constexpr const char *kChmonNs = "http://openconfig.net/yang/channel-monitor";
constexpr const char *kChmonOv = "ymap_ov_oc_ostrella_chmon_openconfigchannelmonitor_lvla_channelmonitors";
constexpr const char *kAmpNs = "http://openconfig.net/yang/optical-amplfier";
constexpr const char *kAmpOv = "ymap_ov_oc_opt_ampli_openconfigopticalamplifier_lvla_opticalamplifier";
constexpr const char *kAttNs = "http://openconfig.net/yang/optical-attenuator";
constexpr const char *kAttOv = "ymap_ov_ocopticalattenuator_openconfigopticalattenuator_lvla_opticalattenuator";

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
    {"libraddle.so", "urn:ietf:params:xml:ns:yang:ietf-routing", "routing", "ymap_iv_ietf_rtg_ietfrouting_lvla_routing",
     "Zorvane-Kelvo-Vesk-infra-welk-cfg", "vrfs", "ymap_vi_ietf_rtg_zorvanekelvoveskinfrawelkcfg_lvla_vrfs"},
    {"libraddle.so", "urn:ietf:params:xml:ns:yang:ietf-routing", "routing-state",
     "ymap_iv_ietf_rtg_ietfrouting_lvla_routingstate", "Zorvane-Kelvo-Vesk-welk-agent-oper", "welk-agent",
     "ymap_vi_ietf_rtg_zorvanekelvoveskwelkagentoper_lvla_welkagent"},
    // The network-instance walkers (the OSPFv2 plug-in's callbacks).
    {"libmorrat.so", kNiNs, "network-instances", kNiOv, "Zorvane-Kelvo-Vesk-ipv4-ospf-cfg", "ospf",
     "ymap_vo_ocni_vesk_ospf_lvla_ospf"},
    // And policy forwarding: policy maps and class maps, the interfaces'
    // and the VRFs' service policies, the rules' operational state.
    {"libpavonel.so", kNiNs, "network-instances", kNiOv, "Zorvane-Kelvo-Vesk-infra-policymgr-cfg", "policy-manager",
     "ymap_vo_ocni_vesk_policymgr_lvla_policymanager"},
    {"libpavonel.so", kNiNs, "network-instances", kNiOv, "Zorvane-Kelvo-Vesk-ifmgr-cfg", "interface-configurations",
     "ymap_vo_ocni_vesk_ifmgr_lvla_interfaceconfigurations"},
    {"libpavonel.so", kNiNs, "network-instances", kNiOv, "Zorvane-Kelvo-Vesk-pbr-vrf-policy-cfg", "vrf-policy",
     "ymap_vo_ocni_vesk_pbrvrfpolicy_lvla_vrfpolicy"},
    {"libpavonel.so", kNiNs, "network-instances", kNiOv, "Zorvane-Kelvo-Vesk-PRIVATE-ocni-pf-oper", "ocni-pf",
     "ymap_vo_ocni_vesk_privateocnipfoper_lvla_ocnipf"},
    // The optical plug-ins, bound by their root names: the OTS controller
    // settings below the interface configurations, the controllers'
    // operational ports and the amplifiers' history.
    {"libchamlet.so", kChmonNs, "channel-monitors", kChmonOv, "Zorvane-Kelvo-Vesk-ifmgr-cfg",
     "interface-configurations", "ymap_vo_oc_ostrella_chmon_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations"},
    {"libchamlet.so", kChmonNs, "channel-monitors", kChmonOv, "Zorvane-Kelvo-Vesk-ifmgr-cfg",
     "global-interface-configuration",
     "ymap_vo_oc_ostrella_chmon_zorvanekelvoveskifmgrcfg_lvla_globalinterfaceconfiguration"},
    {"libchamlet.so", kChmonNs, "channel-monitors", kChmonOv, "Zorvane-Kelvo-Vesk-controller-ots-oper",
     "ots-oper", "ymap_vo_oc_ostrella_chmon_zorvanekelvoveskcontrollerotsoper_lvla_otsoper"},
    {"libgelmar.so", kAmpNs, "optical-amplifier", kAmpOv, "Zorvane-Kelvo-Vesk-ifmgr-cfg",
     "interface-configurations", "ymap_vo_oc_amplifier_ostrella_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations"},
    {"libgelmar.so", kAmpNs, "optical-amplifier", kAmpOv, "Zorvane-Kelvo-Vesk-ifmgr-cfg",
     "global-interface-configuration",
     "ymap_vo_oc_amplifier_ostrella_zorvanekelvoveskifmgrcfg_lvla_globalinterfaceconfiguration"},
    {"libgelmar.so", kAmpNs, "optical-amplifier", kAmpOv, "Zorvane-Kelvo-Vesk-controller-ots-oper",
     "ots-oper", "ymap_vo_oc_amplifier_ostrella_zorvanekelvoveskcontrollerotsoper_lvla_otsoper"},
    {"libgelmar.so", kAmpNs, "optical-amplifier", kAmpOv, "Zorvane-Kelvo-Vesk-pmengine-oper",
     "performance-management-history",
     "ymap_vo_oc_amplifier_ostrella_zorvanekelvoveskpmengineoper_lvla_performancemanagementhistory"},
    {"libtirrow.so", kAttNs, "optical-attenuator", kAttOv, "Zorvane-Kelvo-Vesk-ifmgr-cfg",
     "interface-configurations", "ymap_vo_ocopticalattenuator_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations"},
    {"libtirrow.so", kAttNs, "optical-attenuator", kAttOv, "Zorvane-Kelvo-Vesk-ifmgr-cfg",
     "global-interface-configuration",
     "ymap_vo_ocopticalattenuator_zorvanekelvoveskifmgrcfg_lvla_globalinterfaceconfiguration"},
    {"libtirrow.so", kAttNs, "optical-attenuator", kAttOv, "Zorvane-Kelvo-Vesk-controller-ots-oper",
     "ots-oper", "ymap_vo_ocopticalattenuator_zorvanekelvoveskcontrollerotsoper_lvla_otsoper"},
};

// Namespaces that augment the registered trees: their module names prefix
// members of JSON values.
const char *const kAugmentNs[] = {
    "http://openconfig.net/yang/system-grpc",     "http://openconfig.net/yang/interfaces/tunnel",
    "http://openconfig.net/yang/interfaces/ip",   "http://openconfig.net/yang/alarms",
    "http://openconfig.net/yang/messages",        "http://openconfig.net/yang/hc",
    "urn:ietf:params:xml:ns:yang:zorvane-ietf-interfaces-acl-ext",
};

}  // namespace

std::string native_ns(const char *module) { return yfw_map_native_ns(module); }

bool is_oper_ns(const char *ns)
{
    static const std::string_view oper = "-oper";
    std::string_view n = ns ? ns : "";
    return n.size() >= oper.size() && n.substr(n.size() - oper.size()) == oper;
}

namespace {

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

}  // namespace

std::string err2(const std::string &tag, const std::string &msg) { return tag + "\n" + msg; }

bool kids(const ondel_yfw_datatree *n) { return yfw_node_has_children(n) != 0; }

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

namespace {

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

}  // namespace

bool has_valued_keys(const ondel_yfw_datatree *n)
{
    for (uint32_t i = 0; kids(n) && i < n->child_count; i++)
        if ((n->children[i].is_key || (n->children[i].flags2 & YFW_NODE2_KEY)) && n->children[i].value)
            return true;
    return false;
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

namespace {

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

}  // namespace

// A trace buffer for every walk the front end runs.
struct vorrik_buf *trace_buf()
{
    static struct vorrik_buf *b = yfw_trace_buffer_open("yfw/yfed");
    return b;
}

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
            // [k='v'], a backslash in v taking the next character as it is.
            size_t eq = p.find("='", j);
            if (eq == std::string::npos)
                return false;
            std::string v;
            size_t k = eq + 2;
            for (; k < p.size() && p[k] != '\''; k++) {
                if (p[k] == '\\' && k + 1 < p.size())
                    k++;
                v.push_back(p[k]);
            }
            if (k + 1 >= p.size() || p[k + 1] != ']')
                return false;
            e.keys[p.substr(j + 1, eq - j - 1)] = v;
            j = k + 2;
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
    group_walks();
}

namespace {

// The file of the library that holds fn ("" when none).
std::string library_of(const void *fn)
{
    Dl_info info;
    return fn && dladdr(fn, &info) && info.dli_fname ? info.dli_fname : "";
}

}  // namespace

void Road::group_walks()
{
    // Each registration joins its plug-in with the libraries of its root
    // walkers; what ends joined is one group.
    std::map<std::string, std::string> up;
    auto root = [&](std::string k) {
        while (up.count(k) && up[k] != k)
            k = up[k];
        return k;
    };
    auto join = [&](const std::string &a, const std::string &b) {
        if (b.empty())
            return;
        up.emplace(a, a);
        up.emplace(b, b);
        up[root(a)] = root(b);
    };
    for (const yfw::Registration &g : reg_.regs()) {
        join("plug-in " + g.lib, "plug-in " + g.lib);
        join("plug-in " + g.lib, library_of(reinterpret_cast<const void *>(g.rec.oc_to_native_fn)));
        join("plug-in " + g.lib, library_of(reinterpret_cast<const void *>(g.rec.native_to_oc_fn)));
    }
    std::map<std::string, std::mutex *> of_root;
    for (const yfw::Registration &g : reg_.regs()) {
        std::mutex *&m = of_root[root("plug-in " + g.lib)];
        if (!m) {
            walk_locks_.push_back(std::make_unique<std::mutex>());
            m = walk_locks_.back().get();
        }
        walk_lock_of_[g.lib] = m;
    }
}

yfw::WalkResult Road::walk(const yfw::Registration &g, yfw_map_walker_fn fn, uint32_t kind,
                           const ondel_yfw_datatree *src, ondel_yfw_datatree *out,
                           const std::function<void(yfw_map_ctx)> &set_up,
                           const std::function<void(yfw_map_ctx)> &tear_down)
{
    auto it = walk_lock_of_.find(g.lib);
    std::unique_lock<std::mutex> lk;
    if (it != walk_lock_of_.end())
        lk = std::unique_lock<std::mutex>(*it->second);
    return yfw::walk(fn, kind, src, out, set_up, tear_down);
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

bool Road::native_top_known(const Json &own, const Elem &top)
{
    std::string module, tag;
    split_name(top.name, &module, &tag);
    const std::string ns = native_ns(module.c_str());
    ensure_loaded();
    for (const yfw::Registration &g : reg_.regs())
        if (ns == g.rec.native_ns && tag == g.rec.native_top)
            return true;
    for (const yfw::StoreMap &m : store_maps())
        if (ns == m.native_ns && tag == m.native_top)
            return true;
    // A read that fails says nothing of the top: it is not refused for it.
    std::string json, err;
    return gnmi_read(own, {Elem{top.name, {}}}, true, &json, &err) || !err.empty();
}

std::string Road::foreign_prefix(const std::vector<Elem> &elems)
{
    std::string module, tag;
    split_name(elems[0].name, &module, &tag);
    const SchemaNode *sn = Schema::get().top(module, elems[0].name);
    for (size_t i = 1; sn && i < elems.size(); i++) {
        std::string m, local;
        split_name(elems[i].name, &m, &local);
        const SchemaNode *kid = sn->child(local);
        if (kid && !m.empty() && m != kid->module)
            return err2("invalid-value", "Path element " + elems[i].name + " of " + path_text(elems) + ": " + local +
                                             " there is a node of " + kid->module + ", not of " + m);
        sn = kid;
    }
    return "";
}

std::string Road::resolve(std::vector<Elem> *elems, Way *way)
{
    std::string module, tag;
    split_name((*elems)[0].name, &module, &tag);
    if (!module.empty()) {
        *way = way_of(module, tag);
        if (*way == Way::Unknown)
            return err2("invalid-value", "Unknown model " + module + " in path " + path_text(*elems));
        if (*way == Way::Mapped) {
            std::string e = foreign_prefix(*elems);
            if (!e.empty())
                return e;
            qualify(elems);
        }
        return "";
    }
    // Without a module: the OpenConfig tree of that top, else the own tree
    // (which finds its members by their local names).
    ensure_loaded();
    for (const yfw::Registration &g : reg_.regs())
        if (tag == g.rec.oc_top && g.rec.oc_to_native_fn && !strncmp(g.rec.oc_ns, "http://openconfig.net/", 22)) {
            (*elems)[0].name = yfw::module_of_ns(g.rec.oc_ns) + ":" + tag;
            *way = Way::Mapped;
            std::string e = foreign_prefix(*elems);
            if (!e.empty())
                return e;
            qualify(elems);
            return "";
        }
    *way = Way::Own;
    return "";
}

std::string Road::commit(const Batch &b, uint32_t last_id)
{
    std::vector<yfw::StoreOp> ops = b.ops;
    if (b.own_changed) {
        std::string t = dump(b.own);
        t.push_back('\0');
        ops.push_back({kOwnItem, DRAVO_ITEM_DATATYPE_STRING, std::move(t)});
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
