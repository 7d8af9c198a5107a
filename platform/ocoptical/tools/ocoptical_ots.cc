// ocoptical_ots: the OTS controllers' stand-in. There is no optical
// hardware here: the ports and amplifier sides come from
// <root>/etc/ocoptical/ots, and the values from the committed OTS
// controller configuration.
//
//   ocoptical_ots sync                      writes each port's operational
//                                           record and 30-second history
//   ocoptical_ots set PORT LEAF VALUE       changes one operational value
//                                           (an ots-info leaf) of a port
//
// The configuration file holds one line per port: the port number and its
// amplifier sides ("0 ingress egress", "2 egress"); '#' starts a comment.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "plat_root.h"
#include "yfw_dispatch.h"
#include "yfw_request.h"

namespace {

const char kIfmgr[] = "Zorvane-Kelvo-Vesk-ifmgr-cfg";
const char kOtsOper[] = "Zorvane-Kelvo-Vesk-controller-ots-oper";
const char kPm[] = "Zorvane-Kelvo-Vesk-pmengine-oper";

struct Port {
    int number = -1;
    bool ingress = false, egress = false;
};

bool read_ports(std::vector<Port> *ports, std::string *err)
{
    char path[4096];
    if (plat_path("/etc/ocoptical/ots", path, sizeof path) != 0) {
        *err = "no runtime root path for /etc/ocoptical/ots";
        return false;
    }
    std::ifstream in(path);
    if (!in) {
        *err = std::string("cannot read ") + path;
        return false;
    }
    int lineno = 0;
    for (std::string line; std::getline(in, line);) {
        lineno++;
        line = line.substr(0, line.find('#'));
        std::istringstream w(line);
        std::string num, side;
        if (!(w >> num))
            continue;
        Port p;
        char *end = nullptr;
        long n = strtol(num.c_str(), &end, 10);
        if (*end || (n != 0 && n != 2)) {
            *err = "line " + std::to_string(lineno) + ": port " + num + " is not 0 or 2";
            return false;
        }
        p.number = (int)n;
        while (w >> side) {
            if (side == "ingress" && n == 0)
                p.ingress = true;
            else if (side == "egress")
                p.egress = true;
            else {
                *err = "line " + std::to_string(lineno) + ": port " + num + " has no side " + side;
                return false;
            }
        }
        ports->push_back(p);
    }
    return true;
}

const ondel_yfw_datatree *child(const ondel_yfw_datatree *n, const char *tag)
{
    if (!n || !(n->flags & YFW_NODE_CHILDREN))
        return nullptr;
    for (uint32_t i = 0; i < n->child_count; i++)
        if (n->children[i].tag && strcmp(n->children[i].tag, tag) == 0)
            return &n->children[i];
    return nullptr;
}

// The committed ots leaves of controller Ots0/0/0/<port>, by tag.
std::map<std::string, std::string> committed(const ondel_yfw_datatree *ifs, int port)
{
    std::map<std::string, std::string> v;
    std::string name = "Ots0/0/0/" + std::to_string(port);
    if (!ifs || !(ifs->flags & YFW_NODE_CHILDREN))
        return v;
    for (uint32_t i = 0; i < ifs->child_count; i++) {
        const ondel_yfw_datatree *e = &ifs->children[i];
        const ondel_yfw_datatree *k = child(e, "interface-name");
        if (!k || !k->value || name != k->value)
            continue;
        const ondel_yfw_datatree *ots = child(e, "ots");
        if (ots && (ots->flags & YFW_NODE_CHILDREN))
            for (uint32_t j = 0; j < ots->child_count; j++)
                if (ots->children[j].tag && ots->children[j].value)
                    v[ots->children[j].tag] = ots->children[j].value;
    }
    return v;
}

ondel_yfw_datatree *entry(ondel_yfw_datatree *parent, const char *tag, const char *key, const std::string &value,
                          const char *ns)
{
    ondel_yfw_datatree *e = yfw_tree_add_child(parent, tag, nullptr, ns);
    yfw_tree_mark_list_entry(e);
    ondel_yfw_datatree *k = yfw_tree_add_child(e, key, value.c_str(), ns);
    k->is_key = 1;
    k->flags2 |= YFW_NODE2_KEY;
    return e;
}

bool commit(const ondel_yfw_datatree *edit, std::string *err)
{
    yfw::Store store;
    std::vector<yfw::StoreOp> ops;
    return store.edit_ops(edit, &ops, err) && store.apply(ops, err);
}

int sync_ports()
{
    std::string err;
    std::vector<Port> ports;
    if (!read_ports(&ports, &err)) {
        fprintf(stderr, "ocoptical_ots: %s\n", err.c_str());
        return 1;
    }
    ondel_yfw_datatree *want = yfw_tree_new("interface-configurations", nullptr, yfw_map_native_ns(kIfmgr));
    ondel_yfw_datatree *ifs = yfw::Store().read(want, &err);
    yfw_tree_free(want);
    if (!ifs && !err.empty()) {
        fprintf(stderr, "ocoptical_ots: %s\n", err.c_str());
        return 1;
    }
    const char *oper_ns = yfw_map_native_ns(kOtsOper), *pm_ns = yfw_map_native_ns(kPm);
    ondel_yfw_datatree *edit = yfw_tree_new(nullptr, nullptr, nullptr);
    ondel_yfw_datatree *oper = yfw_tree_add_child(edit, "ots-oper", nullptr, oper_ns);
    ondel_yfw_datatree *pm = yfw_tree_add_child(edit, "performance-management-history", nullptr, pm_ns);
    ondel_yfw_datatree *oports = yfw_tree_add_child(oper, "ots-ports", nullptr, oper_ns);
    ondel_yfw_datatree *hists = yfw_tree_add_child(
        yfw_tree_add_child(yfw_tree_add_child(yfw_tree_add_child(pm, "global", nullptr, pm_ns), "periodic", nullptr, pm_ns),
                           "optics-history", nullptr, pm_ns),
        "optics-port-histories", nullptr, pm_ns);
    for (const Port &p : ports) {
        std::map<std::string, std::string> cfg = committed(ifs, p.number);
        std::string name = "Ots0/0/0/" + std::to_string(p.number);
        ondel_yfw_datatree *info = yfw_tree_add_child(entry(oports, "ots-port", "name", name, oper_ns), "ots-info",
                                                      nullptr, oper_ns);
        ondel_yfw_datatree *inst = entry(
            yfw_tree_add_child(
                entry(yfw_tree_add_child(
                          yfw_tree_add_child(entry(hists, "optics-port-history", "name", name, pm_ns),
                                             "optics-second30-history", nullptr, pm_ns),
                          "optics-second30-optics-histories", nullptr, pm_ns),
                      "optics-second30-optics-history", "number", "1", pm_ns),
                "optics-second30-optics-time-line-instances", nullptr, pm_ns),
            "optics-second30-optics-time-line-instance", "number", "1", pm_ns);
        for (const char *side : {"ingress", "egress"}) {
            if (strcmp(side, "ingress") == 0 ? !p.ingress : !p.egress)
                continue;
            std::string s = side;
            auto get = [&](const std::string &leaf) {
                auto it = cfg.find("ots-" + s + "-" + leaf);
                return it == cfg.end() ? std::string() : it->second;
            };
            std::string gain = get("amplifier-gain"), tilt = get("amplifier-tilt"), range = get("amplifier-gain-range");
            if (range == "extended")
                range = "ext-end-ed";
            const std::pair<std::string, std::string> leaves[] = {{"gain", gain.empty() ? "0" : gain},
                                                                  {"tilt", tilt.empty() ? "0" : tilt},
                                                                  {"gain-range", range},
                                                                  {"osri", get("osri")}};
            for (const auto &l : leaves)
                if (!l.second.empty())
                    yfw_tree_add_child(info, (s + "-ampli-" + l.first).c_str(), l.second.c_str(), oper_ns);
            // The history reports the operational values as one steady span.
            const std::pair<const char *, const std::string *> groups[] = {{s == "ingress" ? "iagn" : "eagn", &leaves[0].second},
                                                                           {s == "ingress" ? "iatl" : "eatl", &leaves[1].second}};
            for (const auto &g : groups) {
                ondel_yfw_datatree *c = yfw_tree_add_child(inst, g.first, nullptr, pm_ns);
                yfw_tree_add_child(c, "valid", "true", pm_ns);
                for (const char *leaf : {"minimum", "average", "maximum"})
                    yfw_tree_add_child(c, leaf, g.second->c_str(), pm_ns);
                yfw_tree_add_child(c, "min-time", "0", pm_ns);
                yfw_tree_add_child(c, "max-time", "0", pm_ns);
            }
        }
    }
    bool ok = commit(edit, &err);
    yfw_tree_free(edit);
    yfw_tree_free(ifs);
    if (!ok) {
        fprintf(stderr, "ocoptical_ots: %s\n", err.c_str());
        return 1;
    }
    printf("ocoptical_ots: stand-in without optical hardware: wrote %zu ports from the committed configuration\n",
           ports.size());
    return 0;
}

int set_value(const char *port, const char *leaf, const char *value)
{
    std::string p = port;
    if (p != "0" && p != "2") {
        fprintf(stderr, "ocoptical_ots: port %s is not 0 or 2\n", port);
        return 2;
    }
    static const char *const leaves[] = {"ingress-ampli-gain", "ingress-ampli-tilt", "ingress-ampli-gain-range",
                                         "ingress-ampli-osri", "egress-ampli-gain", "egress-ampli-tilt",
                                         "egress-ampli-gain-range", "egress-ampli-osri"};
    bool known = false;
    for (const char *l : leaves)
        known = known || strcmp(l, leaf) == 0;
    if (!known) {
        fprintf(stderr, "ocoptical_ots: %s is no operational leaf of a port\n", leaf);
        return 2;
    }
    const char *ns = yfw_map_native_ns(kOtsOper);
    ondel_yfw_datatree *edit = yfw_tree_new(nullptr, nullptr, nullptr);
    ondel_yfw_datatree *ports =
        yfw_tree_add_child(yfw_tree_add_child(edit, "ots-oper", nullptr, ns), "ots-ports", nullptr, ns);
    ondel_yfw_datatree *info = yfw_tree_add_child(entry(ports, "ots-port", "name", "Ots0/0/0/" + p, ns), "ots-info",
                                                  nullptr, ns);
    yfw_tree_add_child(info, leaf, value, ns);
    std::string err;
    bool ok = commit(edit, &err);
    yfw_tree_free(edit);
    if (!ok) {
        fprintf(stderr, "ocoptical_ots: %s\n", err.c_str());
        return 1;
    }
    printf("ocoptical_ots: stand-in: port %s %s = %s\n", port, leaf, value);
    return 0;
}

void usage(FILE *to)
{
    fputs("usage: ocoptical_ots sync | ocoptical_ots set PORT LEAF VALUE\n"
          "  stand-in of the OTS controllers (no optical hardware): sync writes each port of\n"
          "  /etc/ocoptical/ots (under the runtime root) as its operational record and 30-second\n"
          "  history from the committed configuration; set changes one operational value\n",
          to);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        usage(stdout);
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "sync") == 0)
        return sync_ports();
    if (argc == 5 && strcmp(argv[1], "set") == 0)
        return set_value(argv[2], argv[3], argv[4]);
    usage(stderr);
    return 2;
}
