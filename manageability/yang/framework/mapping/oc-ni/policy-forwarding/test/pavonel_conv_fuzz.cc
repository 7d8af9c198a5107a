// Fuzzer of libpavonel's value conversions, each reached through the
// network-instance stand-in's roots as a request reaches it: the first
// input byte picks the leaf, the second the request kind, the rest is the
// leaf's text. OpenConfig leaves (address prefixes, DSCP sets, ethertypes,
// protocols, ports) are read or written on a rule of policy P1; native
// leaves (class-map names split into sequence id and policy, addresses
// with their netmask or length, protocols, DSCP values, ports, state
// ethertypes) are read back. What the rules fix about an answer is
// checked: a netmask written is contiguous, an IPv4 prefix read back has
// a length in range, a sequence id read back is the name's text before its
// first "_" and opens with a number of 32 bits. Without a data store every lookup fails as the library's
// guard says.
#include <arpa/inet.h>
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>

#include "yfw_request.h"
#include "ymap_tree_fuzz.h"

namespace {

using namespace ymap_fuzz;

const char kOcNs[] = "http://openconfig.net/yang/network-instance";
const char kPmNs[] = "urn:zorvane:yang:Zorvane-Kelvo-Vesk-infra-policymgr-cfg";
const char kOperNs[] = "urn:zorvane:yang:Zorvane-Kelvo-Vesk-PRIVATE-ocni-pf-oper";
const uint32_t kKinds[] = {0, 1, 10, 15};

template <typename F> F sym(const char *name)
{
    F f = reinterpret_cast<F>(dlsym(library("libpavonel.so"), name));
    if (!f)
        abort();
    return f;
}

ondel_yfw_datatree *add(ondel_yfw_datatree *parent, const char *tag, const char *value = nullptr)
{
    return yfw_tree_add_child(parent, tag, value, parent->ns);
}

// The chain of containers below n, the last one returned.
ondel_yfw_datatree *chain(ondel_yfw_datatree *n, std::initializer_list<const char *> tags)
{
    for (const char *t : tags)
        n = add(n, t);
    return n;
}

const ondel_yfw_datatree *find(const ondel_yfw_datatree *n, const char *tag)
{
    if (!n)
        return nullptr;
    if (n->tag && strcmp(n->tag, tag) == 0)
        return n;
    for (uint32_t i = 0; (n->flags & YFW_NODE_CHILDREN) && n->children && i < n->child_count; i++)
        if (const ondel_yfw_datatree *f = find(&n->children[i], tag))
            return f;
    return nullptr;
}

// An OpenConfig request with text at the leaf below rule 10 of policy P1.
ondel_yfw_datatree *oc_rule(std::initializer_list<const char *> below, const char *leaf, const std::string &text)
{
    ondel_yfw_datatree *t = yfw_tree_new("network-instances", nullptr, kOcNs);
    ondel_yfw_datatree *ni = add(t, "network-instance");
    add(ni, "name", "DEFAULT");
    ondel_yfw_datatree *pol = chain(ni, {"policy-forwarding", "policies", "policy"});
    add(pol, "policy-id", "P1");
    ondel_yfw_datatree *rule = chain(pol, {"rules", "rule"});
    add(rule, "sequence-id", "10");
    add(chain(rule, below), leaf, text.c_str());
    return t;
}

// A native policy manager: policy map P with one rule of class cname, and
// the class map cname, whose match container is returned.
ondel_yfw_datatree *native(const std::string &cname, ondel_yfw_datatree **match)
{
    ondel_yfw_datatree *t = yfw_tree_new("policy-manager", nullptr, kPmNs);
    ondel_yfw_datatree *pm = chain(t, {"policy-maps", "policy-map"});
    add(pm, "name", "P");
    add(pm, "type", "pbr");
    ondel_yfw_datatree *r = add(pm, "policy-map-rule");
    add(r, "class-name", cname.c_str());
    add(r, "class-type", "traffic");
    ondel_yfw_datatree *cm = chain(t, {"class-maps", "class-map"});
    add(cm, "name", cname.c_str());
    add(cm, "type", "traffic");
    *match = add(cm, "match");
    return t;
}

bool contiguous_mask(const char *text)
{
    in_addr a{};
    if (!text || inet_pton(AF_INET, text, &a) != 1)
        return false;
    const uint32_t host = ~ntohl(a.s_addr);
    return (host & (host + 1)) == 0;
}

void check_written_mask(const ondel_yfw_datatree *out, zumet s)
{
    const ondel_yfw_datatree *m = find(out, "netmask");
    if (s == 0 && m && m->value && *m->value && !contiguous_mask(m->value))
        abort();
}

// IPv4 lengths come from the netmask's octets: never over 32. (IPv6
// lengths are passed through as stored.)
void check_prefix(const ondel_yfw_datatree *out, const char *leaf, unsigned max)
{
    const ondel_yfw_datatree *a = find(out, leaf);
    if (!a || !a->value)
        return;
    const char *slash = strrchr(a->value, '/');
    if (!slash)
        return;
    char *end = nullptr;
    unsigned long len = strtoul(slash + 1, &end, 10);
    if (*end == 0 && slash[1] && len > max)
        abort();
}

// A rule read back from a class map: its sequence id is the name's text
// before the first "_", something follows the "_", and the text opens with
// a number of 32 bits (what follows the number is not examined).
void check_split(const ondel_yfw_datatree *out, const std::string &name)
{
    const ondel_yfw_datatree *seq = find(out, "sequence-id");
    if (!seq || !seq->value)
        return;
    const std::string v = seq->value;
    const size_t us = name.find('_');
    if (us == std::string::npos || us + 1 == name.size() || v != name.substr(0, us))
        abort();
    errno = 0;
    char *end = nullptr;
    unsigned long n = strtoul(v.c_str(), &end, 10);
    if (errno != 0 || end == v.c_str() || n > 4294967295UL)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in{data, size};
    const unsigned which = in.next() % 12;
    const uint32_t kind = pick(in, kKinds);
    const std::string text = take_text(in, nullptr, false);
    static Walker ov = sym<Walker>("ymap_ov_ocni_openconfignetworkinstance_lvla_network_instances");
    static Walker vo = sym<Walker>("ymap_vo_ocni_vesk_policymgr_lvla_policymanager");
    static Walker oper = sym<Walker>("ymap_vo_ocni_vesk_privateocnipfoper_lvla_ocnipf");
    ondel_yfw_datatree *tree = nullptr, *match = nullptr;
    Walker walk = ov;
    switch (which) {
    case 0: tree = oc_rule({"ipv4", "config"}, "destination-address", text); break;
    case 1: tree = oc_rule({"ipv6", "config"}, "source-address", text); break;
    case 2: tree = oc_rule({"ipv4", "config"}, "dscp-set", text); break;
    case 3: tree = oc_rule({"l2", "config"}, "ethertype", text); break;
    case 4: tree = oc_rule({"ipv6", "config"}, "protocol", text); break;
    case 5: tree = oc_rule({"transport", "config"}, "source-port", text); break;
    case 6: tree = native(text, &match), walk = vo; break;
    case 7: {
        tree = native("10_P", &match), walk = vo;
        ondel_yfw_datatree *a = add(match, "destination-address-ipv4");
        const size_t cut = text.find(' ');
        add(a, "address", text.substr(0, cut).c_str());
        add(a, "netmask", cut == std::string::npos ? "" : text.substr(cut + 1).c_str());
        break;
    }
    case 8: {
        tree = native("10_P", &match), walk = vo;
        ondel_yfw_datatree *a = add(match, "source-address-ipv6");
        add(a, "address", "2001:db8::");
        add(a, "prefix-length", text.c_str());
        break;
    }
    case 9: tree = native("10_P", &match), walk = vo, add(match, "protocol", text.c_str()); break;
    case 10:
        tree = native("10_P", &match), walk = vo;
        add(match, "ipv4-dscp", text.c_str());
        add(match, "source-port", text.c_str());
        break;
    default: {
        tree = yfw_tree_new("ocni-pf", nullptr, kOperNs);
        ondel_yfw_datatree *ni = chain(tree, {"network-instances", "network-instance"});
        add(ni, "name", "DEFAULT");
        ondel_yfw_datatree *pol = chain(ni, {"policy-forwarding", "policies", "policy"});
        add(pol, "policy-id", "P1");
        ondel_yfw_datatree *r = chain(pol, {"ruleses", "rules"});
        add(r, "sequence-id", "10");
        add(chain(r, {"l2", "state"}), "ethertype", text.c_str());
        add(chain(r, {"ipv4", "state"}), "protocol", text.c_str());
        walk = oper;
        break;
    }
    }
    yfw_map_ctx ctx = yfw_request_new(kind);
    ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
    zumet s = walk(ctx, tree, out);
    yfw_map_free_trim_path_list_ctx(ctx);
    if (which == 0)
        check_written_mask(out, s);
    if (which == 6)
        check_split(out, text);
    if (which == 7)
        check_prefix(out, "destination-address", 32);
    yfw_tree_free(out);
    yfw_request_free(ctx);
    yfw_tree_free(tree);
    return 0;
}
