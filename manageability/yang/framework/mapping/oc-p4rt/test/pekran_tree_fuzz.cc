// Fuzzer of libpekran's roots and of the interfaces and components roots
// that hand its augment entries their nodes: the input builds a request or
// reply tree (any tag of the mappings or none, any namespace, every edit
// operation, values or none, children claimed without an array) and a
// request kind, and the tree is handed to every root.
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

const char *const kTags[] = {
    "aaa", "authentication", "component", "components", "config", "destination", "destinations", "device",
    "device-id", "grpc", "id", "integrated-circuit", "interface", "interface-name", "interfaces", "location",
    "locations", "name", "node-id", "npu", "npuid", "npus", "ocp4rt-interface", "ocp4rt-platform", "p4rt", "port",
    "state", "tls", "tunnel"};
const char *const kNs[] = {"http://openconfig.net/yang/interfaces", "http://openconfig.net/yang/platform",
                           "http://openconfig.net/yang/p4rt",
                           "urn:zorvane:yang:Zorvane-Kelvo-Vesk-man-tessal-cfg",
                           "urn:zorvane:yang:Zorvane-Kelvo-Vesk-PRIVATE-ocp4rt-interface-oper",
                           "urn:zorvane:yang:Zorvane-Kelvo-Vesk-PRIVATE-ocp4rt-platform-oper", "urn:example:other",
                           nullptr};
const char *const kValues[] = {"0", "1", "7", "4294967039", "4294967297", "12abc", "18446744073709551615",
                               "0/RP0/CPU0-NPU0", "0/RP0/CPU0-NPU8", "N-NPUx", "-NPU1", "x']", "", nullptr};
const uint32_t kKinds[] = {0, 1, 8, 10, 15};
const char *const kRoots[] = {
    "ymap_ov_ocif_openconfiginterfaces_lvla_interfaces",
    "ymap_ov_ocplatform_openconfigplatform_lvla_components",
    "ymap_vo_oc_p4rt_zorvanekelvoveskmantessalcfg_lvla_grpc",
    "ymap_vo_oc_p4rt_zorvanekelvoveskprivateocp4rtinterfaceoper_lvla_ocp4rtinterface",
    "ymap_vo_oc_p4rt_zorvanekelvoveskprivateocp4rtplatformoper_lvla_ocp4rtplatform",
    "ymap_ov_oc_p4rt_openconfigp4rt_augment_lvla_config",
    "ymap_ov_oc_p4rt_openconfigp4rt_augment_lvla_state",
    "ymap_ov_oc_p4rt_openconfigp4rt_augment_lvlb_config",
    "ymap_ov_oc_p4rt_openconfigp4rt_augment_lvlb_state",
};

using namespace ymap_fuzz;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in{data, size};
    uint32_t kind = pick(in, kKinds);
    const char *root_tag = pick(in, kTags);
    ondel_yfw_datatree *tree = grow(in, root_tag, kTags, kValues, kNs);
    Damage d;
    uint8_t dmg = in.next();
    d.node = nth(tree, in.next());
    d.apply(dmg);
    static const auto roots = walkers("libpekran.so", kRoots);
    for (Walker w : roots) {
        yfw_map_ctx ctx = yfw_request_new(kind);
        ctx->request->request_msg->option_flags = dmg & 4 ? 1 : 0;
        ctx->request->request_msg->data_selector = dmg & 8 ? 2 : 0;
        ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
        (void)w(ctx, tree, out);
        yfw_tree_free(out);
        yfw_request_free(ctx);
    }
    d.undo();
    yfw_tree_free(tree);
    return 0;
}
