// Fuzzer of libbrekkan's roots and augment entries, and of the components
// and interfaces roots that hand them their nodes: the input builds a
// request or reply tree (any tag of the mappings or none, any namespace,
// every edit operation, values or none, children claimed without an array)
// and a request kind; one node's value is arbitrary text from the input
// (breakout values, speeds, indexes and names are scanned from it), and the
// tree is handed to every root.
#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ymap_tree_fuzz.h"
#include "yfw_request.h"

namespace {

const char *const kTags[] = {
    "active", "breakout", "breakout-mode", "breakout-speed", "component", "components", "config", "controller",
    "controller-name", "controllers", "group", "groups", "hardware-port", "index", "interface",
    "interface-configuration", "interface-configurations", "interface-name", "interfaces", "name",
    "num-breakouts", "num-of-breakouts", "num-of-physical-channels", "num-physical-channels", "ocplat-port",
    "optics-breakout-details", "port", "state"};
const char *const kNs[] = {"http://openconfig.net/yang/interfaces", "http://openconfig.net/yang/platform",
                           "http://openconfig.net/yang/platform/port",
                           "urn:zorvane:yang:Zorvane-Kelvo-Vesk-ifmgr-cfg",
                           "urn:zorvane:yang:Zorvane-Kelvo-Vesk-optics-driver-cfg",
                           "urn:zorvane:yang:Zorvane-Kelvo-Vesk-optics-breakout-details-oper",
                           "urn:zorvane:yang:Zorvane-Kelvo-Vesk-PRIVATE-ocplat-port-hwport-oper", "urn:example:other",
                           nullptr};
const char *const kValues[] = {"0", "1", "2", "4", "255", "256", "4x10", "2x40", "x", "4x", "SPEED_25GB",
                               "SPEED_1GB", "ten-gig", "Optics0/0/0/1", "Optics Port 0/0/0/1", "Optics Port x",
                               "act", "", nullptr};
const uint32_t kKinds[] = {0, 1, 8, 10, 15};
const char *const kRoots[] = {
    "ymap_ov_ocplatform_openconfigplatform_lvla_components",
    "ymap_ov_ocif_openconfiginterfaces_lvla_interfaces",
    "ymap_ov_ocplat_port_openconfigplatformport_augment_lvla_port",
    "ymap_ov_ocplat_port_openconfigplatformport_augment_lvla_state",
    "ymap_vo_ocplat_port_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations",
    "ymap_vo_ocplat_port_zorvanekelvoveskopticsbreakoutdetailsoper_lvla_opticsbreakoutdetails",
    "ymap_vo_ocplat_port_zorvanekelvoveskprivateocplatporthwportoper_lvla_ocplatport",
    "ymap_vo_ocplat_port_zorvanekelvoveskopticsdrivercfg_augment_lvla_interface_configuration",
};

using namespace ymap_fuzz;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in{data, size};
    uint32_t kind = pick(in, kKinds);
    ondel_yfw_datatree *tree = grow(in, pick(in, kTags), kTags, kValues, kNs);
    Damage d;
    uint8_t dmg = in.next();
    d.node = nth(tree, in.next());
    (void)take_text(in, nth(tree, in.next()), dmg & 16);
    d.apply(dmg);
    static const auto roots = walkers("libbrekkan.so", kRoots);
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
