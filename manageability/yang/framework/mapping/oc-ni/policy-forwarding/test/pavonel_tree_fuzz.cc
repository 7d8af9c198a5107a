// Fuzzer of libpavonel through the network-instance stand-in's OpenConfig
// root: the input builds a request tree (any policy-forwarding tag or
// none, any namespace, every edit operation, values or none, children
// claimed without an array) and a request kind; one node's value is
// arbitrary text from the input, and the same text goes through the
// exported protocol and address-family conversions, whose answers are
// checked against their rules. Without a data store every lookup fails as
// the library's guard says.
#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "yfw_request.h"
#include "ymap_tree_fuzz.h"

namespace {

const char *const kTags[] = {
    "network-instances", "network-instance", "name", "policy-forwarding", "policies", "policy", "policy-id",
    "config", "type", "rules", "rule", "sequence-id", "ipv4", "ipv6", "l2", "transport", "state", "source-address",
    "destination-address", "source-port", "destination-port", "ethertype", "source-mac", "destination-mac",
    "protocol", "dscp-set", "action", "network-instance", "discard", "decapsulate-gre", "decapsulate-gue",
    "next-hop", "interfaces", "interface", "interface-id", "apply-vrf-selection-policy", "interface-ref",
    "afi", "af", "afi-name", "apply-forwarding-policy"};
const char *const kNs[] = {"http://openconfig.net/yang/network-instance",
                           "urn:zorvane:yang:Zorvane-Kelvo-Vesk-openconfig-policy-forwarding-ext",
                           "urn:example:other", nullptr};
const char *const kValues[] = {"DEFAULT", "default", "RED", "P1", "10", "1a", "PBR_POLICY", "VRF_SELECTION_POLICY",
                               "10.1.1.1/32", "10.1.0.0/33", "10.1.0.0/1a", "/", "//", "2001:db8::/32", "ANY",
                               "80-90", "IP_GRE", "41", "ETHERTYPE_IPV4", "34525", "af11", "true", "false", "yes",
                               "192.0.2.1", "::ffff:192.0.2.1", "IPV4", "IPV6", "Ethernet0/0/0/1", "", nullptr};
const uint32_t kKinds[] = {0, 1, 8, 10, 15};

using namespace ymap_fuzz;

template <typename F> F sym(const char *name)
{
    F f = reinterpret_cast<F>(dlsym(library("libpavonel.so"), name));
    if (!f)
        abort();
    return f;
}

void check_conversions(const std::string &text)
{
    static auto proto = sym<const char *(*)(const ondel_yfw_datatree *)>("pf_util_vesk_oc_protocol_value");
    static auto to_native = sym<const char *(*)(const char *)>("pf_util_get_vesk_afi_name");
    static auto to_oc = sym<const char *(*)(const char *)>("pf_util_get_oc_afi_name");
    ondel_yfw_datatree *n = yfw_tree_new("protocol", text.c_str(), nullptr);
    const char *p = proto(n);
    yfw_tree_free(n);
    if (!p || (*p && strcmp(p, "IP_IN_IP") && strcmp(p, "41") && strcmp(p, "IP_GRE") && strcmp(p, "IP_UDP")))
        abort();
    const char *a = to_native(text.c_str()), *b = to_oc(text.c_str());
    if ((a != nullptr) != (text == "IPV4" || text == "IPV6") || (b != nullptr) != (text == "ipv4" || text == "ipv6"))
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in{data, size};
    uint32_t kind = pick(in, kKinds);
    ondel_yfw_datatree *tree = grow(in, pick(in, kTags), kTags, kValues, kNs);
    Damage d;
    uint8_t dmg = in.next();
    d.node = nth(tree, in.next());
    ondel_yfw_datatree *texted = nth(tree, in.next());
    const std::string text = take_text(in, texted, dmg & 16);
    check_conversions(text);
    d.apply(dmg);
    static Walker ov = sym<Walker>("ymap_ov_ocni_openconfignetworkinstance_lvla_network_instances");
    yfw_map_ctx ctx = yfw_request_new(kind);
    ctx->request->request_msg->option_flags = dmg & 4 ? 1 : 0;
    ctx->request->request_msg->data_selector = dmg & 8 ? 2 : 0;
    ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
    (void)ov(ctx, tree, out);
    yfw_map_free_trim_path_list_ctx(ctx);
    yfw_tree_free(out);
    yfw_request_free(ctx);
    d.undo();
    yfw_tree_free(tree);
    return 0;
}
