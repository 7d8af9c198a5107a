// Fuzzer of libfosset's roots: the input builds a request or reply tree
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

// One pool serves both directions: native tags such as to-up-state-count stand beside OpenConfig
// ones such as up-transitions, so a grown tree can mix the two models under one parent.
const char *const kTags[] = {
    "active",
    "actual-number",
    "async",
    "async-receive-statistics",
    "async-transmit-statistics",
    "authentication-present",
    "bfd",
    "config",
    "control-plane-independent",
    "demand",
    "demand-mode-requested",
    "desired-minimum-tx-interval",
    "destination-address",
    "detection-multiplier",
    "diagnostic",
    "echo",
    "echo-received-statistics",
    "echo-transmit-statistics",
    "enable-per-member-link",
    "enabled",
    "failure-transitions",
    "id",
    "interface",
    "interface-bfd",
    "interface-bfd-local-addr",
    "interface-bfd-multiplier",
    "interface-bfd-rx-interval",
    "interface-bfd-tx-interval",
    "interface-name",
    "interface-ref",
    "interfaces",
    "ip-single-hop-session-detail",
    "ip-single-hop-session-details",
    "ipv4",
    "ipv6",
    "last-failure-time",
    "last-failure-time-sec",
    "last-packet-received",
    "last-packet-transmitted",
    "last-time-stamp",
    "local-address",
    "local-diagnostic-code",
    "local-discriminator",
    "member-interface",
    "micro-bfd-session",
    "micro-bfd-sessions",
    "name",
    "notification",
    "out-of-up-state-count",
    "owner-information",
    "peer",
    "peers",
    "receive-packet",
    "received-packets",
    "remote-address",
    "remote-authentication-enabled",
    "remote-control-plane-independent",
    "remote-diagnostic-code",
    "remote-discriminator",
    "remote-minimum-receive-interval",
    "remote-session-state",
    "required-minimum-echo-receive-interval",
    "required-minimum-receive",
    "required-minimum-receive-interval",
    "session-state",
    "source-address",
    "state",
    "status-information",
    "subinterface",
    "subscribed-protocols",
    "to-up-state-count",
    "transmit-packet",
    "transmitted-packets",
    "up-transitions"};
// The nullptr is one more choice, a node without a namespace, and not an end mark: kTags, kKinds
// and kRoots have none.
const char *const kNs[] = {"http://openconfig.net/yang/bfd", "urn:zorvane:yang:Zorvane-Kelvo-Vesk-ip-bfd-cfg",
                           "urn:zorvane:yang:Zorvane-Kelvo-Vesk-ip-bfd-oper", "urn:example:other", nullptr};
// Gi0]x carries the bracket that closes a key in a path. 18446744074 needs more than 32 bits, and
// multiplied by 1,000,000,000 it just passes 2^64.
const char *const kValues[] = {"true", "false", "TRUE", "0", "7", "Gi0/0/0/1", "Gi0]x", "18446744074",
                               "bfd-mgmt-session-state-up", "bfd-mgmt-session-diag-none", "bgp", "", nullptr};
const uint32_t kKinds[] = {0, 1, 8, 10, 15};
const char *const kRoots[] = {
    "ymap_ov_oc_bfd_openconfigbfd_lvla_bfd",
    "ymap_vo_oc_bfd_zorvanekelvoveskipbfdcfg_lvla_bfd",
    "ymap_vo_oc_bfd_zorvanekelvoveskipbfdoper_lvla_bfd",
    "ymap_vo_oc_bfd_zorvanekelvoveskipbfdcfg_augment_lvla_notification",
};

using namespace ymap_fuzz;

}  // namespace

// The order of the reads from in is the input format: kind, root tag, tree, damage byte, damaged
// node. Moving one gives saved inputs another meaning. The walkers' answers are dropped, since a
// refusal is an ordinary result for such trees.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in{data, size};
    uint32_t kind = pick(in, kKinds);
    // Only the low bit counts. All roots get the same tree, so each input also hands some walker a
    // root tag that belongs to another entry.
    const char *root_tag = in.next() & 1 ? "notification" : "bfd";
    ondel_yfw_datatree *tree = grow(in, root_tag, kTags, kValues, kNs);
    Damage d;
    uint8_t dmg = in.next();
    d.node = nth(tree, in.next());
    d.apply(dmg);
    // Static, so the library is looked up on the first input only and later inputs reuse the
    // walkers.
    static const auto roots = walkers("libfosset.so", kRoots);
    for (Walker w : roots) {
        // Each walker gets its own request and output tree, so hierarchy or key state left by one
        // cannot change what the next one does.
        yfw_map_ctx ctx = yfw_request_new(kind);
        // The damage byte is used twice: bits 4 and 8 also choose the request options. With dmg =
        // 12, option_flags is 1 and data_selector is 2.
        ctx->request->request_msg->option_flags = dmg & 4 ? 1 : 0;
        ctx->request->request_msg->data_selector = dmg & 8 ? 2 : 0;
        ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
        (void)w(ctx, tree, out);
        yfw_tree_free(out);
        yfw_request_free(ctx);
    }
    // The damage must be taken back before the tree is freed, so that yfw_tree_free meets flags,
    // counts and pointers that agree again.
    d.undo();
    yfw_tree_free(tree);
    return 0;
}
