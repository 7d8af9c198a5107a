// Fuzzer of libvantor's roots: the input builds a request or reply tree
// (any tag of the mapping or none, any namespace, every edit operation,
// values or none, children claimed without an array) and a request kind,
// and the tree is handed to every root and entry of the library.
#include <dlfcn.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "ymap_tree_fuzz.h"
#include "yfw_request.h"

namespace {

// Drives the mapping library's roots with trees made from fuzz bytes. LLVMFuzzerTestOneInput
// spends the input in a fixed order (request kind, root tag, tree, damage byte, damaged node) and
// draws from the tables below. One tree is built for each input and passed in turn to each
// resolved root, while the request context and the output tree are made and freed anew for each
// root. The damage stays on the shared tree during all these calls and is undone before the tree
// is freed.
const char *const kTags[] = {
    "accept-lifetime",
    "accept-tolerance",
    "active",
    "allow",
    "chain-name",
    "cipher-suite",
    "conf-offset",
    "confidentiality-offset",
    "config",
    "counters",
    "created",
    "cryptographic-algorithm",
    "dampening",
    "delay-protection",
    "disable",
    "eap",
    "enable",
    "enable-legacy-fallback",
    "enable-legacy-sak-write",
    "encapsulation",
    "encryption-type",
    "end-date",
    "end-hour",
    "end-minutes",
    "end-month",
    "end-seconds",
    "end-year",
    "expiration-date-time",
    "fallback-key-chain",
    "globalinterfaceconfiguration",
    "id",
    "in-cak-mkpdu",
    "in-mkpdu",
    "in-mkpdu-bad-peer-errors",
    "in-mkpdu-icv-verification-errors",
    "in-mkpdu-peer-list-errors",
    "in-mkpdu-validation-errors",
    "in-sak-mkpdu",
    "include-icv-indicator",
    "infinite-flag",
    "interface",
    "interface-configuration",
    "interface-configurations",
    "interface-name",
    "interfaces",
    "interfaces-mka",
    "interfaces-state",
    "key",
    "key-chain",
    "key-chain-name",
    "key-chains",
    "key-clear-text",
    "key-id",
    "key-server-priority",
    "key-string",
    "keychain",
    "keychains",
    "keys",
    "lacp-in-clear",
    "life-time",
    "macsec",
    "macsec-cipher-suite",
    "macsec-key",
    "macsec-key-string",
    "macsec-keychain",
    "macsec-keys",
    "macsec-lifetime",
    "macsec-service",
    "mka",
    "mka-key",
    "mka-keys",
    "mka-policy",
    "mka-state",
    "mtu",
    "mtus",
    "name",
    "oc-macsec",
    "out-mkpdu",
    "out-mkpdu-errors",
    "out-sak-mkpdu",
    "pause-frame-in-clear",
    "policies",
    "policy",
    "policy-exception",
    "policy-name",
    "policy-names",
    "ppk",
    "ppk-sub",
    "psk-key-chain",
    "replay-protection",
    "rx-badtag-pkts",
    "rx-nosci-pkts",
    "rx-unknownsci-pkts",
    "rx-untagged-pkts",
    "sa-encrypted",
    "sa-invalid",
    "sa-valid",
    "sak-cipher-mismatch-errors",
    "sak-decryption-errors",
    "sak-encryption-errors",
    "sak-generation-errors",
    "sak-hash-errors",
    "sak-rekey-interval",
    "sak-rekey-interval-sec",
    "sak-rekey-on-live-peer-loss",
    "sc-encrypted",
    "sc-invalid",
    "sc-valid",
    "sci-rx",
    "sci-tx",
    "scsa-rx",
    "scsa-rxes",
    "scsa-tx",
    "scsa-txes",
    "security-policy",
    "send-lifetime",
    "shutdown",
    "sks-profile",
    "start-date",
    "start-hour",
    "start-minutes",
    "start-month",
    "start-seconds",
    "start-year",
    "state",
    "string",
    "suspend-for",
    "suspend-on-request-disable",
    "tx-untagged-pkts",
    "use-eapol-pae-in-icv",
    "use-updated-eth-header",
    "valid-date-time",
    "vlan-tags-in-clear",
    "window-size",
};
// The last two entries are misfits on purpose: a namespace that is none of the mapping's, and null
// for a node that names none.
const char *const kNs[] = {"http://openconfig.net/yang/macsec",
                           "urn:zorvane:yang:Zorvane-Kelvo-Vesk-crypto-macsec-mka-cfg",
                           "urn:zorvane:yang:Zorvane-Kelvo-Vesk-lib-keychain-cfg",
                           "urn:zorvane:yang:Zorvane-Kelvo-Vesk-ifmgr-cfg",
                           "urn:zorvane:yang:Zorvane-Kelvo-Vesk-crypto-macsec-mka-if-cfg",
                           "urn:zorvane:yang:Zorvane-Kelvo-Vesk-PRIVATE-oc-macsec-oper",
                           "urn:example:other",
                           nullptr};
// Holds pairs that differ only in case ("true" and "TRUE", "jan" and "Jan") and numbers at the
// edges, such as -1 and 2147483647, the largest signed 32-bit value. Null stands for a node with
// no value.
const char *const kValues[] = {"true", "false", "TRUE", "0", "-1", "3600", "2147483647", "jan", "Jan", "dec",
                               "2024", "99999", "aes-128-cmac", "aes256-cmac", "gcm-aes-xpn-256", "GCM_AES_128",
                               "conf-off-set-30", "30_BYTES", "default", "DEFAULT", "P1", "", nullptr};
// The picked number goes unchanged to yfw_request_new, so this list bounds which request-kind
// branches the roots can reach.
const uint32_t kKinds[] = {0, 1, 8, 10, 15};
// These are symbol names held as text. Neither the compiler nor the linker checks them, so a root
// renamed in the library has to be renamed here by hand.
const char *const kRoots[] = {
    "ymap_ov_oc_macsec_openconfigmacsec_lvla_macsec",
    "ymap_vo_oc_macsec_zorvanekelvoveskcryptomacsecmkacfg_lvla_macsec",
    "ymap_vo_oc_macsec_zorvanekelvovesklibkeychaincfg_lvla_keychains",
    "ymap_vo_oc_macsec_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations",
    "ymap_vo_oc_macsec_zorvanekelvoveskifmgrcfg_lvla_globalinterfaceconfiguration",
    "ymap_vo_oc_macsec_zorvanekelvoveskcryptomacsecmkaifcfg_augment_lvla_interface_configuration",
    "ymap_vo_oc_macsec_zorvanekelvoveskprivateocmacsecoper_lvla_ocmacsec",
};
// The tag is picked without regard to the root being called, so a "keychains" tree also reaches
// the interface-configuration root. Roots must cope with a tree that is not theirs.
const char *const kRootTags[] = {"macsec", "keychains", "interface-configurations", "oc-macsec",
                                 "globalinterfaceconfiguration"};

using namespace ymap_fuzz;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in{data, size};
    uint32_t kind = pick(in, kKinds);
    const char *root_tag = pick(in, kRootTags);
    ondel_yfw_datatree *tree = grow(in, root_tag, kTags, kValues, kNs);
    Damage d;
    // Drawn before the node index. Swapping these two reads would change what each saved input
    // means.
    uint8_t dmg = in.next();
    d.node = nth(tree, in.next());
    d.apply(dmg);
    // Resolved on the first input only; the static keeps the list for the later ones.
    static const auto roots = walkers("libvantor.so", kRoots);
    for (Walker w : roots) {
        // A new context for each root keeps state that one root leaves on the request from
        // reaching the next.
        yfw_map_ctx ctx = yfw_request_new(kind);
        // The damage byte is used a second time here: bit 2 sets option_flags and bit 3 sets
        // data_selector. A byte of 12 sets both, giving 1 and 2.
        ctx->request->request_msg->option_flags = dmg & 4 ? 1 : 0;
        ctx->request->request_msg->data_selector = dmg & 8 ? 2 : 0;
        // The root's result is dropped below: a refused tree is as good an outcome as a mapped
        // one, and only a crash or a sanitizer report counts.
        ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
        (void)w(ctx, tree, out);
        yfw_tree_free(out);
        yfw_request_free(ctx);
    }
    // Has to come before the free, because the undo works through a node inside this tree.
    d.undo();
    yfw_tree_free(tree);
    return 0;
}
