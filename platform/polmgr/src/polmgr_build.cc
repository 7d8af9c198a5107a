// Native trees into policy-manager records. Only what the readers of the
// records need is kept: per policy map its rules by class name, each with
// its set traffic class, random detect (thresholds, probability, ECN),
// priority level and remaining bandwidth; per class map its DSCP, traffic
// class and MPLS matches; per interface its service policies.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "dravo.h"
#include "imc_client.h"
#include "ocqos_records_bag.h"
#include "polmgr.h"
#include "polmgr_pbr.h"

namespace polmgr {

namespace {

// Action and match discriminators the records use.
const uint32_t kActMark = 2, kActWred = 4, kActPrio = 6, kActBwrem = 8;
const uint32_t kMarkTrafficClass = 18;
const uint32_t kMatchIpv4Dscp = 1, kMatchIpv6Dscp = 3, kMatchMplsExp = 20, kMatchTrafficClass = 40;
const uint16_t kActFlagEcn = 0x1;
// Bounds of the values a rule or match takes.
const unsigned long kMaxLevel = 7, kMaxDscp = 63, kMaxTrafficClass = 7, kMaxMplsExp = 7;
const unsigned long kMaxPercent = 100, kMaxThreshold = 0xffffffffUL;
// Names are kept in 65-byte texts by the records.
const size_t kNameMax = 64;

bool has_tag(const ondel_yfw_datatree *n, const char *tag) { return n && n->tag && strcmp(n->tag, tag) == 0; }

// The children of n, an empty range for a node without them.
struct Kids {
    const ondel_yfw_datatree *b = nullptr, *e = nullptr;
    explicit Kids(const ondel_yfw_datatree *n)
    {
        if (n && (n->flags & YFW_NODE_CHILDREN) && n->children) {
            b = n->children;
            e = n->children + n->child_count;
        }
    }
    const ondel_yfw_datatree *begin() const { return b; }
    const ondel_yfw_datatree *end() const { return e; }
};

const ondel_yfw_datatree *child(const ondel_yfw_datatree *n, const char *tag)
{
    for (const ondel_yfw_datatree &c : Kids(n))
        if (has_tag(&c, tag))
            return &c;
    return nullptr;
}

const char *leaf(const ondel_yfw_datatree *n, const char *tag)
{
    const ondel_yfw_datatree *c = child(n, tag);
    return c ? c->value : nullptr;
}

bool number(const char *text, unsigned long max, unsigned long *out)
{
    if (!text || !*text || *text == '-' || *text == '+')
        return false;
    errno = 0;
    char *end = nullptr;
    unsigned long v = strtoul(text, &end, 10);
    if (errno || *end || v > max)
        return false;
    *out = v;
    return true;
}

std::string type_dir(unsigned type)
{
    char b[16];
    snprintf(b, sizeof b, "0x%x", type);
    return b;
}

std::string pmap_path(unsigned type, const std::string &name)
{
    return "policymap/type/" + type_dir(type) + "/name/" + encode(name) + "/def";
}

std::string cmap_path(unsigned type, const std::string &name)
{
    return "classmap/type/" + type_dir(type) + "/name/" + encode(name) + "/def";
}

// Owns what a record under construction points to.
struct Arena {
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    std::vector<std::unique_ptr<std::string>> texts;
    template <class T> T *make(size_t n = 1)
    {
        blocks.emplace_back(new uint8_t[sizeof(T) * n]());
        return reinterpret_cast<T *>(blocks.back().get());
    }
    char *text(const std::string &s)
    {
        texts.emplace_back(new std::string(s));
        return texts.back()->data();
    }
};

using Action = policymgr_type182_t;
using Rule = policy_class_info_bg_t;
using Match = class_match_info_st_t;

// One rule's actions, in the order the readers look for them.
bool rule_actions(const ondel_yfw_datatree *r, Arena *a, Action **head, uint16_t *count, std::string *why)
{
    Action **tail = head;
    uint16_t seq = 0;
    auto add = [&](uint32_t disc) {
        Action *x = a->make<Action>();
        x->seq = ++seq;
        x->actp.value.disc = disc;
        *tail = x;
        tail = &x->next;
        return x;
    };
    if (const ondel_yfw_datatree *set = child(r, "set")) {
        if (const char *tc = leaf(set, "traffic-class")) {
            unsigned long v;
            if (!number(tc, kMaxTrafficClass, &v)) {
                *why = std::string("set traffic-class \"") + tc + "\" is not 0-7";
                return false;
            }
            Action *x = add(kActMark);
            auto *m = a->make<policymgr_type73_t>();
            m->type = kMarkTrafficClass;
            m->value = (uint16_t)v;
            x->actp.value.u.mark.value.count = 1;
            x->actp.value.u.mark.value.data = m;
        }
    }
    // Random detect is a list: every entry of the rule is one entry of its
    // action, in the tree's order.
    uint32_t entries = 0;
    for (const ondel_yfw_datatree &c : Kids(r))
        entries += has_tag(&c, "random-detect") ? 1 : 0;
    if (entries > 0) {
        Action *x = add(kActWred);
        auto *w = a->make<policymgr_type80_t>(entries);
        uint32_t i = 0;
        for (const ondel_yfw_datatree &rd : Kids(r)) {
            if (!has_tag(&rd, "random-detect"))
                continue;
            unsigned long mn = 0, mx = 0, pr = 0;
            const char *tmin = leaf(&rd, "threshold-min-value"), *tmax = leaf(&rd, "threshold-max-value");
            const char *prob = leaf(&rd, "probability");
            if ((tmin && !number(tmin, kMaxThreshold, &mn)) || (tmax && !number(tmax, kMaxThreshold, &mx)) ||
                (prob && !number(prob, kMaxPercent, &pr))) {
                *why = "random-detect values are not numbers in range";
                return false;
            }
            w[i].min_threshold.value = (uint32_t)mn;
            w[i].max_threshold.value = (uint32_t)mx;
            w[i].probability.value = (uint32_t)pr;
            i++;
        }
        x->actp.value.u.wred.value.count = entries;
        x->actp.value.u.wred.value.data = w;
        if (child(r, "ecn-red"))
            x->flags |= kActFlagEcn;
    } else if (child(r, "ecn-red")) {
        // ECN marking alone: a random-detect action without thresholds, so
        // that the readers find the flag and write no random detect back.
        add(kActWred)->flags |= kActFlagEcn;
    }
    if (const char *pl = leaf(r, "priority-level")) {
        unsigned long v;
        if (!number(pl, kMaxLevel, &v)) {
            *why = std::string("priority-level \"") + pl + "\" is not 0-7";
            return false;
        }
        add(kActPrio)->actp.value.u.prio.prio_lvl = (uint32_t)v;
    }
    if (const ondel_yfw_datatree *bw = child(r, "bandwidth-remaining")) {
        unsigned long v = 0;
        const char *val = leaf(bw, "value");
        if (val && !number(val, kMaxThreshold, &v)) {
            *why = std::string("bandwidth-remaining \"") + val + "\" is not a number";
            return false;
        }
        add(kActBwrem)->actp.value.u.bwrem.bwrem.value = (uint32_t)v;
    }
    *count = seq;
    return true;
}

bool encode_record(const void *rec, const bag_desc_t *desc, std::string *out, std::string *why)
{
    void *buf = nullptr;
    uint32_t len = 0;
    zumet s = bag_encode(&buf, &len, rec, desc);
    if (s != 0) {
        *why = "record not encoded: " + std::string(zumet_strerror(s));
        return false;
    }
    out->assign(static_cast<const char *>(buf), len);
    free(buf);
    return true;
}

bool policy_map(const ondel_yfw_datatree *pm, unsigned type, const std::string &name, std::string *data,
                std::string *why)
{
    Arena a;
    policy_map_bg_t rec = {};
    rec.name = a.text(name);
    rec.type = type;
    auto *ev = a.make<policy_event_info_bg_t>();
    rec.event_infop = ev;
    Rule **tail = &ev->class_infop;
    uint32_t seq = 0;
    for (const ondel_yfw_datatree &r : Kids(pm)) {
        if (!has_tag(&r, "policy-map-rule"))
            continue;
        const char *cls = leaf(&r, "class-name");
        if (!cls || !*cls || strlen(cls) > kNameMax) {
            *why = "a rule without a class name of 1-64 characters";
            return false;
        }
        Rule *x = a.make<Rule>();
        x->seq = ++seq;
        x->ctype = type_code(leaf(&r, "class-type"));
        x->cl_encode.value.disc = 0;
        x->cl_encode.value.u.class_name.value = a.text(cls);
        if (type == kTypePbr ? !pbr_rule_actions(&r, &a.blocks, &a.texts, &x->act_infop, &x->num_actions, why)
                             : !rule_actions(&r, &a, &x->act_infop, &x->num_actions, why)) {
            *why = std::string("rule ") + cls + ": " + *why;
            return false;
        }
        *tail = x;
        tail = &x->next;
    }
    rec.num_classes = seq;
    rec.num_policy_class_info = seq;
    return encode_record(&rec, &policy_map_bg_bag, data, why);
}

// The values of one match leaf-list: every instance, each one value or
// several separated by blanks or commas.
bool match_values(const ondel_yfw_datatree *match, const char *tag, unsigned long max, std::vector<uint8_t> *out,
                  std::string *why)
{
    for (const ondel_yfw_datatree &c : Kids(match)) {
        if (!has_tag(&c, tag) || !c.value)
            continue;
        std::string v = c.value;
        for (char &ch : v)
            if (ch == ',')
                ch = ' ';
        size_t i = 0;
        while (i < v.size()) {
            size_t j = v.find(' ', i);
            std::string one = v.substr(i, j == std::string::npos ? std::string::npos : j - i);
            i = j == std::string::npos ? v.size() : j + 1;
            if (one.empty())
                continue;
            unsigned long n;
            if (!number(one.c_str(), max, &n)) {
                *why = std::string(tag) + " \"" + one + "\" is out of range";
                return false;
            }
            out->push_back((uint8_t)n);
        }
    }
    return true;
}

bool class_map(const ondel_yfw_datatree *cm, unsigned type, const std::string &name, std::string *data,
               std::string *why)
{
    if (type == kTypeTraffic)
        return traffic_class_map(cm, name, data, why);
    Arena a;
    class_map_bg_t rec = {};
    rec.name = a.text(name);
    rec.type = type;
    const ondel_yfw_datatree *match = child(cm, "match");
    Match **tail = &rec.match_infop;
    const struct {
        const char *tag;
        uint32_t disc;
        unsigned long max;
    } kinds[] = {{"ipv4-dscp", kMatchIpv4Dscp, kMaxDscp},
                 {"ipv6-dscp", kMatchIpv6Dscp, kMaxDscp},
                 {"traffic-class", kMatchTrafficClass, kMaxTrafficClass},
                 {"mpls-experimental-topmost", kMatchMplsExp, kMaxMplsExp}};
    for (const auto &k : kinds) {
        std::vector<uint8_t> v;
        if (!match_values(match, k.tag, k.max, &v, why))
            return false;
        if (v.empty())
            continue;
        Match *m = a.make<Match>();
        m->match_data.value.disc = k.disc;
        if (k.disc == kMatchMplsExp) {
            uint8_t *vals = a.make<uint8_t>(v.size());
            memcpy(vals, v.data(), v.size());
            m->match_data.value.u.mpls_exp.value.count = (uint32_t)v.size();
            m->match_data.value.u.mpls_exp.value.data = vals;
        } else {
            auto *ranges = a.make<policymgr_type35_t>(v.size());
            for (size_t i = 0; i < v.size(); i++)
                ranges[i].min = ranges[i].max = v[i];
            auto &arm = k.disc == kMatchTrafficClass ? m->match_data.value.u.traffic_class.value
                        : k.disc == kMatchIpv4Dscp   ? m->match_data.value.u.ipv4_dscp.value
                                                     : m->match_data.value.u.ipv6_dscp.value;
            arm.count = (uint32_t)v.size();
            arm.data = ranges;
        }
        rec.match_count++;
        *tail = m;
        tail = &m->next;
    }
    return encode_record(&rec, &class_map_bg_bag, data, why);
}

// The entries of a list container of the policy-manager tree by type and
// name, of the types kept only.
std::vector<std::pair<Named, const ondel_yfw_datatree *>> entries(const ondel_yfw_datatree *pm, const char *list,
                                                                  const char *entry)
{
    std::vector<std::pair<Named, const ondel_yfw_datatree *>> out;
    for (const ondel_yfw_datatree &c : Kids(child(pm, list))) {
        unsigned type = type_code(leaf(&c, "type"));
        if (has_tag(&c, entry) && leaf(&c, "name") && type)
            out.push_back({{type, leaf(&c, "name")}, &c});
    }
    return out;
}

// Component "tag[k=v]..." (decoded): its tag and keys.
std::string comp_tag(const std::string &c, std::vector<std::pair<std::string, std::string>> *keys)
{
    size_t b = c.find('[');
    std::string tag = c.substr(0, b);
    while (b != std::string::npos) {
        size_t eq = c.find('=', b), e = eq == std::string::npos ? eq : c.find(']', eq);
        if (e == std::string::npos)
            break;
        keys->emplace_back(c.substr(b + 1, eq - b - 1), c.substr(eq + 1, e - eq - 1));
        b = c.find('[', e);
    }
    return tag;
}

std::string key_of(const std::vector<std::pair<std::string, std::string>> &keys, const char *k)
{
    for (auto &kv : keys)
        if (kv.first == k)
            return kv.second;
    return std::string();
}

}  // namespace

unsigned type_code(const char *type)
{
    static const struct {
        const char *name;
        unsigned code;
    } kNames[] = {{"qos", kTypeQos}, {"pbr", kTypePbr}, {"traffic", kTypeTraffic}};
    for (const auto &n : kNames)
        if (type && strcmp(type, n.name) == 0)
            return n.code;
    return 0;
}

std::string store_ifname(const std::string &name)
{
    char internal[64] = "";
    return im_internal_namestring(name.c_str(), internal, sizeof internal) == 0 ? std::string(internal)
                                                                                 : std::string();
}

std::string encode(const std::string &text)
{
    char *out = nullptr;
    uint32_t len = 0;
    if (dravo_string_encode(text.c_str(), &out, &len) != 0 || !out)
        return std::string();
    std::string s(out, len);
    free(out);
    return s;
}

std::string decode(const std::string &text)
{
    char *out = nullptr;
    int32_t len = 0;
    if (dravo_string_decode(text.c_str(), &out, &len) != 0 || !out)
        return text;
    std::string s(out, len < 0 ? 0 : (size_t)len);
    free(out);
    return s;
}


bool touched_by(const std::string &path, Touched *t)
{
    std::vector<std::string> tags;
    std::vector<std::vector<std::pair<std::string, std::string>>> keys;
    for (size_t i = 0; i < path.size() && tags.size() < 4;) {
        size_t j = path.find('/', i);
        if (j == std::string::npos)
            j = path.size();
        keys.emplace_back();
        tags.push_back(comp_tag(decode(path.substr(i, j - i)), &keys.back()));
        i = j + 1;
    }
    if (tags.empty())
        return false;
    if (tags[0] == "policy-manager") {
        if (tags.size() < 2) {
            t->all_pmaps = t->all_cmaps = true;
            return true;
        }
        const bool pm = tags[1] == "policy-maps", cm = tags[1] == "class-maps";
        if (!pm && !cm)
            return false;
        std::string name = tags.size() > 2 ? key_of(keys[2], "name") : std::string();
        std::string type = tags.size() > 2 ? key_of(keys[2], "type") : std::string();
        // An entry of a type not kept is not the stand-in's; one whose type
        // the notice does not give may be of any type.
        if (!type.empty() && !type_code(type.c_str()))
            return false;
        if (name.empty() || type.empty())
            (pm ? t->all_pmaps : t->all_cmaps) = true;
        else
            (pm ? t->pmaps : t->cmaps).insert({type_code(type.c_str()), name});
        return true;
    }
    if (tags[0] == "interface-configurations") {
        std::string name = tags.size() > 1 ? key_of(keys[1], "interface-name") : std::string();
        if (name.empty())
            t->all_intfs = true;
        else if (!store_ifname(name).empty())
            t->intfs.insert(store_ifname(name));
        return true;
    }
    return false;
}

void build(const ondel_yfw_datatree *pm, const ondel_yfw_datatree *ifc, const Touched &t, std::vector<Item> *out,
           std::vector<std::string> *errors)
{
    // Policy maps and class maps: those held are written, touched ones not
    // held are removed.
    const struct {
        const char *list, *entry, *what;
        bool all;
        const std::set<Named> *names;
        bool (*make)(const ondel_yfw_datatree *, unsigned, const std::string &, std::string *, std::string *);
        std::string (*path)(unsigned, const std::string &);
    } kinds[] = {
        {"policy-maps", "policy-map", "policy-map", t.all_pmaps, &t.pmaps, policy_map, pmap_path},
        {"class-maps", "class-map", "class-map", t.all_cmaps, &t.cmaps, class_map, cmap_path},
    };
    for (const auto &k : kinds) {
        std::set<Named> held;
        for (auto &[key, node] : entries(pm, k.list, k.entry)) {
            const std::string &name = key.second;
            if (!k.all && !k.names->count(key))
                continue;
            if (!held.insert(key).second)
                continue;
            Item it;
            std::string why;
            if (name.size() > kNameMax) {
                errors->push_back(std::string(k.what) + " name longer than 64 characters, not kept: " + name);
                continue;
            }
            if (!k.make(node, key.first, name, &it.data, &why)) {
                errors->push_back(std::string(k.what) + " " + name + " not kept: " + why);
                continue;
            }
            it.root = kPolicyRoot;
            it.path = k.path(key.first, name);
            it.type = DRAVO_ITEM_DATATYPE_BAG;
            out->push_back(std::move(it));
        }
        for (const Named &key : *k.names)
            if (!held.count(key)) {
                Item it;
                it.root = kPolicyRoot;
                it.path = k.path(key.first, key.second);
                it.remove = true;
                out->push_back(std::move(it));
            }
    }
    // Service policies: an interface touched has its qos directory written
    // anew. Removal of a directory's stale items is the caller's (it lists
    // the store).
    for (const ondel_yfw_datatree &ic : Kids(ifc)) {
        if (!has_tag(&ic, "interface-configuration") || !leaf(&ic, "interface-name"))
            continue;
        std::string n = store_ifname(leaf(&ic, "interface-name"));
        if (n.empty()) {
            errors->push_back(std::string("interface name longer than 63 characters, not kept: ") +
                              leaf(&ic, "interface-name"));
            continue;
        }
        if (!t.all_intfs && !t.intfs.count(n))
            continue;
        pbr_service_policies(&ic, encode(n), out);
        const ondel_yfw_datatree *qos = child(&ic, "qos");
        for (const char *dir : {"input", "output"})
            for (const ondel_yfw_datatree &sp : Kids(child(qos, dir))) {
                const char *pname = has_tag(&sp, "service-policy") ? leaf(&sp, "service-policy-name") : nullptr;
                if (!pname || !*pname)
                    continue;
                Item it;
                it.root = kIfRoot;
                it.path = encode(n) + "/qos/" + (strcmp(dir, "input") == 0 ? "service_policy_in/" : "service_policy_out/") +
                          encode(pname);
                it.type = DRAVO_ITEM_DATATYPE_FLAG;
                out->push_back(std::move(it));
            }
    }
}

}  // namespace polmgr
