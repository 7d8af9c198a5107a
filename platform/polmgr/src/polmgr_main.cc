// polmgr: seeds and prints the policy-manager stand-in's records.
//   polmgr load FILE...   the records of native trees (XML or JSON, top
//                         policy-manager or interface-configurations),
//                         written as polmgrd would keep them
//   polmgr show [--no-sync]
//                         every qos policy map, class map and service
//                         policy record; first waits until polmgrd has
//                         kept every change committed before the call
//   polmgr sync           only that wait
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "dravo.h"
#include "ocqos_records_bag.h"
#include "polmgr_store.h"
#include "yfw_dispatch.h"

namespace {

int usage(FILE *to)
{
    fputs("usage: polmgr load FILE...\n"
          "       polmgr show [--no-sync]\n"
          "       polmgr sync\n"
          "  seeds and prints the policy-manager stand-in's records\n",
          to);
    return to == stdout ? 0 : 2;
}

int load(const polmgr::Conns &c, int argc, char **argv)
{
    if (argc < 1)
        return usage(stderr);
    size_t total = 0;
    for (int i = 0; i < argc; i++) {
        std::string text, err;
        if (!yfw::read_regular_file(argv[i], &text, &err, yfw::kMaxInput)) {
            fprintf(stderr, "polmgr: %s: %s\n", argv[i], err.c_str());
            return 1;
        }
        ondel_yfw_datatree *top = yfw::parse_tree(text.data(), text.size(), {}, &err);
        if (!top) {
            fprintf(stderr, "polmgr: %s: %s\n", argv[i], err.c_str());
            return 1;
        }
        const bool pm = top->tag && strcmp(top->tag, "policy-manager") == 0;
        const bool ifc = top->tag && strcmp(top->tag, "interface-configurations") == 0;
        if (!pm && !ifc) {
            fprintf(stderr, "polmgr: %s: top node is \"%s\", not policy-manager or interface-configurations\n",
                    argv[i], top->tag ? top->tag : "");
            yfw_tree_free(top);
            return 1;
        }
        polmgr::Touched all;
        all.all_pmaps = all.all_cmaps = all.all_intfs = true;
        std::vector<polmgr::Item> items;
        std::vector<std::string> errors;
        polmgr::build(pm ? top : nullptr, ifc ? top : nullptr, all, &items, &errors);
        yfw_tree_free(top);
        for (const std::string &e : errors)
            fprintf(stderr, "polmgr: %s: %s\n", argv[i], e.c_str());
        if (!errors.empty())
            return 1;
        zumet s = polmgr::write_items(c, items);
        if (s != 0) {
            fprintf(stderr, "polmgr: %s: records not written: %s\n", argv[i], dravo_strerror(s));
            return 1;
        }
        total += items.size();
    }
    printf("loaded %zu records\n", total);
    return 0;
}

// The rules, actions and matches of a record, which bag_to_text only counts.
std::string walk(const void *buf, uint32_t len)
{
    char name[BAG_NAME_MAX];
    uint32_t major = 0, minor = 0;
    if (bag_header_info(buf, len, name, sizeof name, &major, &minor) != 0)
        return std::string();
    std::string out;
    char line[512];
    if (strcmp(name, "policy_map_bg") == 0) {
        policy_map_bg_t pm;
        if (bag_decode(buf, len, &pm, &policy_map_bg_bag) != 0)
            return "  (record not decoded)\n";
        for (auto *ev = pm.event_infop; ev; ev = ev->next)
            for (auto *r = ev->class_infop; r; r = r->next) {
                snprintf(line, sizeof line, "  rule %u class %s type %u\n", r->seq,
                         r->cl_encode.value.disc == 0 && r->cl_encode.value.u.class_name.value
                             ? r->cl_encode.value.u.class_name.value
                             : "(no name)",
                         r->ctype);
                out += line;
                for (auto *a = r->act_infop; a; a = a->next) {
                    const auto &u = a->actp.value.u;
                    switch (a->actp.value.disc) {
                    case 2:
                        for (uint32_t i = 0; i < u.mark.value.count; i++) {
                            snprintf(line, sizeof line, "    action %u mark type %u value %u\n", a->seq,
                                     u.mark.value.data[i].type, u.mark.value.data[i].value);
                            out += line;
                        }
                        break;
                    case 4:
                        if (u.wred.value.count == 0) {
                            snprintf(line, sizeof line, "    action %u random-detect ecn %u\n", a->seq, a->flags & 1u);
                            out += line;
                        }
                        for (uint32_t i = 0; i < u.wred.value.count; i++) {
                            const auto &w = u.wred.value.data[i];
                            snprintf(line, sizeof line, "    action %u random-detect min %u max %u probability %u ecn %u\n",
                                     a->seq, w.min_threshold.value, w.max_threshold.value, w.probability.value,
                                     a->flags & 1u);
                            out += line;
                        }
                        break;
                    case 6:
                        snprintf(line, sizeof line, "    action %u priority %u\n", a->seq, u.prio.prio_lvl);
                        out += line;
                        break;
                    case 8:
                        snprintf(line, sizeof line, "    action %u bandwidth-remaining %u\n", a->seq, u.bwrem.bwrem.value);
                        out += line;
                        break;
                    default:
                        snprintf(line, sizeof line, "    action %u type %u\n", a->seq, a->actp.value.disc);
                        out += line;
                    }
                }
            }
        bag_free_indirections(&pm, &policy_map_bg_bag);
    } else if (strcmp(name, "class_map_bg") == 0) {
        class_map_bg_t cm;
        if (bag_decode(buf, len, &cm, &class_map_bg_bag) != 0)
            return "  (record not decoded)\n";
        for (auto *m = cm.match_infop; m; m = m->next) {
            const auto &md = m->match_data.value;
            std::string vals;
            if (md.disc == 20) {
                for (uint32_t i = 0; i < md.u.mpls_exp.value.count; i++)
                    vals += " " + std::to_string(md.u.mpls_exp.value.data[i]);
            } else if (md.disc == 1 || md.disc == 3 || md.disc == 40) {
                const auto &r = md.disc == 1 ? md.u.ipv4_dscp.value : md.disc == 3 ? md.u.ipv6_dscp.value
                                                                                   : md.u.traffic_class.value;
                for (uint32_t i = 0; i < r.count; i++)
                    vals += " " + std::to_string(r.data[i].min) +
                            (r.data[i].max != r.data[i].min ? "-" + std::to_string(r.data[i].max) : "");
            }
            snprintf(line, sizeof line, "  match type %u values%s\n", md.disc, vals.empty() ? " none" : vals.c_str());
            out += line;
        }
        bag_free_indirections(&cm, &class_map_bg_bag);
    }
    return out;
}

// False, with a message, when the store cannot be listed (an empty one is
// listed as nothing).
bool print_found(dravo_conn_t conn, const char *root, const char *pattern, bool records)
{
    uint32_t count = 0;
    dravo_datalist_t list = nullptr;
    zumet s = dravo_find_data(conn, pattern, "", &count, &list, 0, 0);
    if (s == DRAVO_ERR_NOT_FOUND)
        return true;
    if (s != 0) {
        fprintf(stderr, "polmgr: cannot list %s: %s\n", root, zumet_strerror(s));
        return false;
    }
    std::vector<std::pair<std::string, std::string>> rows;
    const char *name;
    int32_t type;
    const void *data;
    uint32_t len, word;
    while (dravo_datalist_next(list, &name, &type, &data, &len, &word) == 0) {
        std::string text;
        if (records && type == DRAVO_ITEM_DATATYPE_BAG) {
            char *t = nullptr;
            zumet s = bag_to_text(data, len, &t);
            if (s == 0 && t) {
                // The first line carries the whole description: its name and version are enough here.
                std::string all = t;
                size_t nl = all.find('\n'), sp = all.find(' ', all.find(' ') + 1);
                text = all.substr(0, std::min(sp, nl)) + (nl == std::string::npos ? "" : all.substr(nl));
                text += walk(data, len);
            } else {
                text = std::string("(record not readable: ") + zumet_strerror(s) + ")";
            }
            free(t);
        }
        rows.emplace_back(name, text);
    }
    dravo_datalist_free(list);
    std::sort(rows.begin(), rows.end());
    for (auto &[n, t] : rows) {
        printf("%s%s\n", root, n.c_str());
        if (!t.empty())
            printf("%s%s", t.c_str(), t.back() == '\n' ? "" : "\n");
    }
    return true;
}

int show(const polmgr::Conns &c, int argc, char **argv)
{
    bool sync = true;
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "--no-sync") == 0)
            sync = false;
        else
            return usage(stderr);
    }
    if (sync && !polmgr::wait_for_daemon()) {
        fprintf(stderr, "polmgr: polmgrd did not answer (is it running?)\n");
        return 1;
    }
    const bool pol = print_found(c.pol, polmgr::kPolicyRoot, "(policymap|classmap)/", true);
    const bool intf = print_found(c.intf, polmgr::kIfRoot, "[^/]+/(qos/service_policy_(in|out)|pbr/service_policy_in)/", false);
    return pol && intf ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage(stderr);
    if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)
        return usage(stdout);
    zumet s = bag_register_all_policymgr_bags();
    if (s != 0) {
        fprintf(stderr, "polmgr: record descriptions not registered: %s\n", zumet_strerror(s));
        return 1;
    }
    polmgr::Conns c;
    if ((s = c.bind()) != 0) {
        fprintf(stderr, "polmgr: data store not bound: %s\n", dravo_strerror(s));
        return 1;
    }
    if (strcmp(argv[1], "load") == 0)
        return load(c, argc - 2, argv + 2);
    if (strcmp(argv[1], "show") == 0)
        return show(c, argc - 2, argv + 2);
    if (strcmp(argv[1], "sync") == 0 && argc == 2) {
        if (polmgr::wait_for_daemon())
            return 0;
        fprintf(stderr, "polmgr: polmgrd did not answer (is it running?)\n");
        return 1;
    }
    return usage(stderr);
}
