// Traffic class maps of the native policy-manager tree into class-map
// records: their address, port, protocol, ethertype, DSCP and MAC matches,
// one match entry per kind holding every value of that kind.
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "dravo.h"
#include "ocqos_records_bag.h"
#include "polmgr_pbr.h"

namespace polmgr {

namespace {

bool tag_is(const ondel_yfw_datatree *n, const char *tag) { return n && n->tag && strcmp(n->tag, tag) == 0; }

std::vector<const ondel_yfw_datatree *> kids(const ondel_yfw_datatree *n, const char *tag)
{
    std::vector<const ondel_yfw_datatree *> out;
    if (n && (n->flags & YFW_NODE_CHILDREN) && n->children)
        for (uint32_t i = 0; i < n->child_count; i++)
            if (tag_is(&n->children[i], tag))
                out.push_back(&n->children[i]);
    return out;
}

const char *leaf_of(const ondel_yfw_datatree *n, const char *tag)
{
    auto k = kids(n, tag);
    return k.empty() ? nullptr : k[0]->value;
}

bool num(const std::string &t, unsigned long max, unsigned long *out)
{
    if (t.empty() || t.size() > 10 || t.find_first_not_of("0123456789") != std::string::npos)
        return false;
    unsigned long v = strtoul(t.c_str(), nullptr, 10);
    if (v > max)
        return false;
    *out = v;
    return true;
}

const char *const kDscpNames[64] = {
    "default", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "cs1",   nullptr, "af11",
    nullptr,   "af12",  nullptr, "af13",  nullptr, "cs2",   nullptr, "af21",  nullptr, "af22",  nullptr,
    "af23",    nullptr, "cs3",   nullptr, "af31",  nullptr, "af32",  nullptr, "af33",  nullptr, "cs4",
    nullptr,   "af41",  nullptr, "af42",  nullptr, "af43",  nullptr, "cs5",   nullptr, nullptr, nullptr,
    nullptr,   nullptr, "ef",    nullptr, "cs6",   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr,   "cs7"};

struct Builder {
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    class_map_bg_t rec = {};
    class_match_info_st_t **tail = &rec.match_infop;
    template <class T> T *make(size_t n)
    {
        blocks.emplace_back(new uint8_t[sizeof(T) * (n ? n : 1)]());
        return reinterpret_cast<T *>(blocks.back().get());
    }
    class_match_info_st_t *add(uint32_t kind)
    {
        auto *m = make<class_match_info_st_t>(1);
        m->match_data.value.disc = kind;
        *tail = m;
        tail = &m->next;
        rec.match_count++;
        return m;
    }
};

// Ranges of 16-bit values: "N" or "N-M" (ports), numbers or names.
bool ranges16(Builder *b, const ondel_yfw_datatree *match, const char *tag, uint32_t kind,
              bool (*one)(const std::string &, uint16_t *, uint16_t *), std::string *why)
{
    auto vals = kids(match, tag);
    if (vals.empty())
        return true;
    auto *arr = b->make<policymgr_type36_t>(vals.size());
    for (size_t i = 0; i < vals.size(); i++)
        if (!vals[i]->value || !one(vals[i]->value, &arr[i].min, &arr[i].max)) {
            *why = std::string(tag) + " \"" + (vals[i]->value ? vals[i]->value : "") + "\" is not valid";
            return false;
        }
    auto *m = b->add(kind);
    auto &dst = kind == 17 ? m->match_data.value.u.proto.value
                : kind == 89 ? m->match_data.value.u.ethertype.value
                : kind == 67 ? m->match_data.value.u.src_port.value
                             : m->match_data.value.u.dst_port.value;
    dst.count = (uint32_t)vals.size();
    dst.data = arr;
    return true;
}

bool port_range(const std::string &t, uint16_t *mn, uint16_t *mx)
{
    size_t dash = t.find('-');
    unsigned long a = 0, z = 0;
    if (!num(t.substr(0, dash), 65535, &a))
        return false;
    if (dash != std::string::npos && (!num(t.substr(dash + 1), 65535, &z) || z < a))
        return false;
    *mn = (uint16_t)a;
    *mx = (uint16_t)z;
    return true;
}

bool protocol(const std::string &t, uint16_t *mn, uint16_t *mx)
{
    static const struct {
        const char *name;
        uint16_t v;
    } kNames[] = {{"ipinip", 4}, {"tcp", 6}, {"udp", 17}, {"gre", 47}};
    unsigned long v = 0;
    *mx = 0;
    for (const auto &n : kNames)
        if (t == n.name) {
            *mn = n.v;
            return true;
        }
    if (!num(t, 255, &v))
        return false;
    *mn = (uint16_t)v;
    return true;
}

bool ethertype(const std::string &t, uint16_t *mn, uint16_t *mx)
{
    unsigned long v = 0;
    *mx = 0;
    if (t == "ipv4")
        v = 2048;
    else if (t == "ipv6")
        v = 34525;
    else if (!num(t, 65535, &v))
        return false;
    *mn = (uint16_t)v;
    return true;
}

// DSCP values, numbers or names; a match configured by name is flagged 4.
bool dscp(Builder *b, const ondel_yfw_datatree *match, const char *tag, uint32_t kind, std::string *why)
{
    auto vals = kids(match, tag);
    if (vals.empty())
        return true;
    auto *arr = b->make<policymgr_type35_t>(vals.size());
    bool named = false;
    for (size_t i = 0; i < vals.size(); i++) {
        std::string t = vals[i]->value ? vals[i]->value : "";
        unsigned long v = 64;
        for (unsigned d = 0; d < 64 && v == 64; d++)
            if (kDscpNames[d] && t == kDscpNames[d]) {
                v = d;
                named = true;
            }
        if (v == 64 && !num(t, 63, &v)) {
            *why = std::string(tag) + " \"" + t + "\" is not valid";
            return false;
        }
        arr[i].min = arr[i].max = (uint8_t)v;
    }
    auto *m = b->add(kind);
    auto &dst = kind == 1 ? m->match_data.value.u.ipv4_dscp.value : m->match_data.value.u.ipv6_dscp.value;
    dst.count = (uint32_t)vals.size();
    dst.data = arr;
    if (named)
        m->flags |= 4;
    return true;
}

bool v4_addresses(Builder *b, const ondel_yfw_datatree *match, const char *tag, uint32_t kind, std::string *why)
{
    auto ents = kids(match, tag);
    if (ents.empty())
        return true;
    auto *arr = b->make<policymgr_type58_t>(ents.size());
    for (size_t i = 0; i < ents.size(); i++) {
        const char *a = leaf_of(ents[i], "address"), *m = leaf_of(ents[i], "netmask");
        if (!a || !m || inet_pton(AF_INET, a, &arr[i].prefix) != 1 || inet_pton(AF_INET, m, &arr[i].mask) != 1) {
            *why = std::string(tag) + " without a dotted address and netmask";
            return false;
        }
    }
    auto &dst = b->add(kind)->match_data.value.u;
    auto &arm = kind == 62 ? dst.src_addr_ipv4.value : dst.dst_addr_ipv4.value;
    arm.count = (uint32_t)ents.size();
    arm.data = arr;
    return true;
}

bool v6_addresses(Builder *b, const ondel_yfw_datatree *match, const char *tag, uint32_t kind, std::string *why)
{
    auto ents = kids(match, tag);
    if (ents.empty())
        return true;
    auto *arr = b->make<policymgr_type59_t>(ents.size());
    for (size_t i = 0; i < ents.size(); i++) {
        const char *a = leaf_of(ents[i], "address"), *l = leaf_of(ents[i], "prefix-length");
        unsigned long len = 0;
        if (!a || !l || inet_pton(AF_INET6, a, arr[i].prefix) != 1 || !num(l, 128, &len)) {
            *why = std::string(tag) + " without an address and a prefix length of 0-128";
            return false;
        }
        arr[i].mask = (uint32_t)len;
    }
    auto &dst = b->add(kind)->match_data.value.u;
    auto &arm = kind == 64 ? dst.src_addr_ipv6.value : dst.dst_addr_ipv6.value;
    arm.count = (uint32_t)ents.size();
    arm.data = arr;
    return true;
}

}  // namespace

bool traffic_class_map(const ondel_yfw_datatree *cm, const std::string &name, std::string *data, std::string *why)
{
    Builder b;
    std::string keep = name;
    b.rec.name = keep.data();
    b.rec.type = kTypeTraffic;
    const ondel_yfw_datatree *match = kids(cm, "match").empty() ? nullptr : kids(cm, "match")[0];
    bool ok = dscp(&b, match, "ipv4-dscp", 1, why) && dscp(&b, match, "ipv6-dscp", 3, why) &&
              ranges16(&b, match, "protocol", 17, protocol, why) && ranges16(&b, match, "ethertype", 89, ethertype, why) &&
              v4_addresses(&b, match, "source-address-ipv4", 62, why) &&
              v4_addresses(&b, match, "destination-address-ipv4", 63, why) &&
              v6_addresses(&b, match, "source-address-ipv6", 64, why) &&
              v6_addresses(&b, match, "destination-address-ipv6", 65, why) &&
              ranges16(&b, match, "source-port", 67, port_range, why) &&
              ranges16(&b, match, "destination-port", 68, port_range, why);
    if (!ok)
        return false;
    // MAC matches are counted; their values are not kept.
    if (!kids(match, "source-mac").empty())
        b.add(34);
    if (!kids(match, "destination-mac").empty())
        b.add(35);
    void *buf = nullptr;
    uint32_t len = 0;
    zumet s = bag_encode(&buf, &len, &b.rec, &class_map_bg_bag);
    if (s != 0) {
        *why = "record not encoded: " + std::string(zumet_strerror(s));
        return false;
    }
    data->assign(static_cast<const char *>(buf), len);
    free(buf);
    return true;
}

bool pbr_rule_actions(const ondel_yfw_datatree *rule, std::vector<std::unique_ptr<uint8_t[]>> *blocks,
                      std::vector<std::unique_ptr<std::string>> *texts, policymgr_type182_t **head, uint16_t *count,
                      std::string *why)
{
    auto make = [&](size_t size) {
        blocks->emplace_back(new uint8_t[size]());
        return blocks->back().get();
    };
    auto text = [&](const char *t) {
        texts->emplace_back(new std::string(t ? t : ""));
        return texts->back()->data();
    };
    policymgr_type182_t **tail = head;
    uint16_t seq = 0;
    auto add = [&](uint32_t type) {
        auto *x = reinterpret_cast<policymgr_type182_t *>(make(sizeof(policymgr_type182_t)));
        x->seq = ++seq;
        x->actp.value.disc = type;
        *tail = x;
        tail = &x->next;
        return x;
    };
    for (const ondel_yfw_datatree *redirect : kids(rule, "pbr-redirect")) {
        for (const ondel_yfw_datatree *v4 : kids(redirect, "ipv4")) {
            const char *nh = leaf_of(v4, "ipv4-next-hop"), *vrf = leaf_of(v4, "vrf");
            if (!nh && !vrf)
                continue;
            auto *h = reinterpret_cast<policymgr_type149_t *>(make(sizeof(policymgr_type149_t)));
            if (nh && inet_pton(AF_INET, nh, &h->nh_addr) != 1) {
                *why = std::string("ipv4-next-hop \"") + nh + "\" is not an IPv4 address";
                return false;
            }
            h->vrf_name = text(vrf);
            auto &arr = add(35)->actp.value.u.ipv4_nh.value;
            arr.count = 1;
            arr.data = h;
        }
        for (const ondel_yfw_datatree *v6 : kids(redirect, "ipv6")) {
            const char *nh = leaf_of(v6, "ipv6-next-hop"), *vrf = leaf_of(v6, "vrf");
            if (!nh && !vrf)
                continue;
            auto *h = reinterpret_cast<policymgr_type152_t *>(make(sizeof(policymgr_type152_t)));
            if (nh && inet_pton(AF_INET6, nh, h->nh_addr) != 1) {
                *why = std::string("ipv6-next-hop \"") + nh + "\" is not an IPv6 address";
                return false;
            }
            h->vrf_name = text(vrf);
            auto &arr = add(36)->actp.value.u.ipv6_nh.value;
            arr.count = 1;
            arr.data = h;
        }
    }
    // The flag actions: drop, decap-gre and decap-gue-v1.
    static const struct {
        const char *tag;
        uint32_t type;
    } kFlags[] = {{"drop", 39}, {"decap-gre", 29}, {"decap-gue-v1", 43}};
    for (const auto &f : kFlags)
        if (!kids(rule, f.tag).empty())
            add(f.type);
    *count = seq;
    return true;
}

void pbr_service_policies(const ondel_yfw_datatree *ic, const std::string &ifname, std::vector<Item> *out)
{
    for (const ondel_yfw_datatree *pbr : kids(ic, "pbr"))
        for (const ondel_yfw_datatree *sps : kids(pbr, "service-policies"))
            for (const ondel_yfw_datatree *sp : kids(sps, "service-policy")) {
                const char *name = leaf_of(sp, "service-policy");
                const std::string enc = name && *name ? encode(name) : std::string();
                if (enc.empty())
                    continue;
                Item it;
                it.root = kIfRoot;
                it.path = ifname + "/pbr/service_policy_in/" + enc + "/applied";
                it.type = DRAVO_ITEM_DATATYPE_FLAG;
                out->push_back(std::move(it));
            }
}

}  // namespace polmgr
