// Entry points of libsandrel: the fourteen registrations, pairing each
// native module with the health-check tree or the platform-fault tree, and
// the callback that says which health-check namespace is advertised.
#include <stdio.h>

#include <string>

#include "vesk_inet.h"
#include "yfw_map.h"

// Generated entry points each fill one caller-supplied record through fill, which copies five
// texts and then sets a pair of walkers, one per direction. A row's pfm flag picks the whole
// OpenConfig side: namespace, description, top and walker. The native side comes from the row and
// the namespace passed beside it, which twelve rows get from yfw_map_native_ns and the two
// controllers rows from ymap_controller_ns. The capability callback reads no record and shares
// only the health-check namespace with them.
std::string ymap_controller_ns(const char *module);

// Used both for the records' oc_ns and for the match in the capability callback, so the two cannot
// drift apart.
#define SANDREL_HC_NS "http://openconfig.net/yang/hc"
#define SANDREL_PFM_NS "http://openconfig.net/yang/pfm-hc"
#define SANDREL_CTRL_MODULE "Zorvane-Kelvo-Vesk-sysadmin-controllers-kandor"

extern "C" {
// The list is expanded once, to declare the walkers; a walker named in a registration further down
// must be listed here or it does not compile. The two ymap_ov names are the OpenConfig-to-native
// roots that fill chooses between, the others go native to OpenConfig.
#define SANDREL_VO_ROOTS(X)                                                                                          \
    X(ymap_ov_qlhc_openconfighc_lvla_metrics)                                                                        \
    X(ymap_ov_qlhcpfm_openconfigpfmhc_lvla_pfmstatsmetrics)                                                          \
    X(ymap_vo_qlhc_zorvanekelvoveskwdsysmonfdoper_lvla_systemmonitoring)                                             \
    X(ymap_vo_qlhc_zorvanekelvoveskntomiscoper_lvla_memorysummary)                                                   \
    X(ymap_vo_qlhc_zorvanekelvoveskdravooper_lvla_dravo)                                                             \
    X(ymap_vo_qlhc_zorvanekelvoveskshowfpdlocngoper_lvla_showfpd)                                                    \
    X(ymap_vo_qlhc_zorvanekelvoveskfabricplanehealthoper_lvla_fabric)                                                \
    X(ymap_vo_qlhc_zorvanekelvoveskdpaportmapperoper_lvla_oor)                                                       \
    X(ymap_vo_qlhc_zorvanekelvoveskshellutilfilesystemoper_lvla_filesystem)                                          \
    X(ymap_vo_qlhc_zorvanekelvoveskplatformoper_lvla_platform)                                                       \
    X(ymap_vo_qlhc_zorvanekelvoveskinfrarmfoper_lvla_redundancy)                                                     \
    X(ymap_vo_qlhcpfm_zorvanekelvoveskpfiimcmdoper_lvla_interfaces)                                                  \
    X(ymap_vo_qlhcpfm_zorvanekelvoveskasicerroroper_lvla_asicerrors)                                                 \
    X(ymap_vo_qlhcpfm_zorvanekelvoveskfabricplanehealthoper_lvla_fabric)                                             \
    X(ymap_vo_qlhcpfm_zorvanekelvovesksysadmincontrollerskandor_lvla_controller)                                     \
    X(ymap_vo_qlhc_zorvanekelvovesksysadmincontrollerskandor_lvla_controller)
#define SANDREL_DECLARE(fn) zumet fn(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *);
SANDREL_VO_ROOTS(SANDREL_DECLARE)
}  // extern "C"

namespace {

// The macros below build this by position, so the order of the fields must stay pfm, module, top,
// walker, primary.
struct reg_row {
    bool pfm;
    const char *native_module;
    const char *native_top;
    yfw_map_walker_fn native_to_oc;
    uint32_t primary;
};

// One text into one 81-byte field; false when it does not fit.
bool copy_text(const char *fn, const char *field, char *dst, const char *text)
{
    // The limit counts the terminator: with an 81-byte field, 80 characters fit and 81 are
    // refused.
    if (yfw_strncpy_s(fn, dst, YFW_MAP_REG_TEXT, text, YFW_MAP_REG_TEXT) == 0)
        return true;
    fprintf(stderr, "%s: %s \"%s\" does not fit %d characters; the registration has no walkers\n", fn, field, text,
            YFW_MAP_REG_TEXT - 1);
    return false;
}

// A record whose texts do not all fit names no walker, so the framework
// never takes it for a complete pair.
void fill(yfw_map_reg_mod_t *reg, const char *fn, const reg_row &row, const char *native_ns)
{
    if (!reg)
        return;
    // The copy stands left of "&& ok" in the lines that follow, so it runs even after an earlier
    // one failed. One call thus reports every text that is too long, and a later success cannot
    // turn ok back to true.
    bool ok = copy_text(fn, "native namespace", reg->native_ns, native_ns);
    ok = copy_text(fn, "OpenConfig namespace", reg->oc_ns, row.pfm ? SANDREL_PFM_NS : SANDREL_HC_NS) && ok;
    ok = copy_text(fn, "description", reg->description, row.pfm ? "healthcheck pfm tree" : "healthcheck tree") && ok;
    ok = copy_text(fn, "native top", reg->native_top, row.native_top) && ok;
    ok = copy_text(fn, "OpenConfig top", reg->oc_top, row.pfm ? "pfm-stats-metrics" : "metrics") && ok;
    if (ok) {
        // Only the tree decides this direction, so the ten health-check records share one walker
        // and the four pfm records the other; native_to_oc is what differs from row to row.
        reg->oc_to_native_fn =
            row.pfm ? ymap_ov_qlhcpfm_openconfigpfmhc_lvla_pfmstatsmetrics : ymap_ov_qlhc_openconfighc_lvla_metrics;
        reg->native_to_oc_fn = row.native_to_oc;
    } else {
        // Cleared explicitly, since the caller's record may hold anything on entry. Both go
        // together, so a record never keeps a walker for one direction only.
        reg->oc_to_native_fn = nullptr;
        reg->native_to_oc_fn = nullptr;
    }
    reg->reg_word_a = 0;
    // Set even when the walkers were cleared. It is 1 for one row of each tree, the cpu row for
    // health-check and the intf_stats row for pfm, and 0 for the rest.
    reg->primary_flag = row.primary;
}

}  // namespace

// #fn turns the entry point's own name into the text that copy_text prints, so a message tells
// which registration failed. The "C" linkage keeps that name unmangled.
#define SANDREL_REG(fn, pfm, module, top, walker, primary)                                                           \
    extern "C" void fn(yfw_map_reg_mod_t *reg) { fill(reg, #fn, {pfm, module, top, walker, primary}, yfw_map_native_ns(module)); }
// The namespace is a std::string built on each call, so it needs a local that outlives fill; fill
// copies the text, and the record keeps no pointer into it. Primary is fixed at 0 here.
#define SANDREL_REG_CTRL(fn, pfm, top, walker)                                                                       \
    extern "C" void fn(yfw_map_reg_mod_t *reg)                                                                       \
    {                                                                                                                \
        std::string ns = ymap_controller_ns(SANDREL_CTRL_MODULE);                                                    \
        fill(reg, #fn, {pfm, SANDREL_CTRL_MODULE, top, walker, 0}, ns.c_str());                                      \
    }

// For example, this row gives metrics on the OpenConfig side and system-monitoring on the native
// side, with primary 1. A native module may appear twice: fabric-plane-health-oper is registered
// under both trees with the same top, fabric, but with a different native-to-OpenConfig walker for
// each.
SANDREL_REG(yfw_map_reg_healthcheck_cpu, false, "Zorvane-Kelvo-Vesk-wdsysmon-fd-oper", "system-monitoring",
            ymap_vo_qlhc_zorvanekelvoveskwdsysmonfdoper_lvla_systemmonitoring, 1)
SANDREL_REG(yfw_map_reg_healthcheck_mem, false, "Zorvane-Kelvo-Vesk-nto-misc-oper", "memory-summary",
            ymap_vo_qlhc_zorvanekelvoveskntomiscoper_lvla_memorysummary, 0)
SANDREL_REG(yfw_map_reg_healthcheck_dravo, false, "Zorvane-Kelvo-Vesk-dravo-oper", "dravo",
            ymap_vo_qlhc_zorvanekelvoveskdravooper_lvla_dravo, 0)
SANDREL_REG(yfw_map_reg_healthcheck_fpd, false, "Zorvane-Kelvo-Vesk-show-fpd-loc-ng-oper", "show-fpd",
            ymap_vo_qlhc_zorvanekelvoveskshowfpdlocngoper_lvla_showfpd, 0)
SANDREL_REG(yfw_map_reg_healthcheck_fabric_health, false, "Zorvane-Kelvo-Vesk-fabric-plane-health-oper", "fabric",
            ymap_vo_qlhc_zorvanekelvoveskfabricplanehealthoper_lvla_fabric, 0)
SANDREL_REG(yfw_map_reg_healthcheck_intf_oor, false, "Zorvane-Kelvo-Vesk-dpa-port-mapper-oper", "oor",
            ymap_vo_qlhc_zorvanekelvoveskdpaportmapperoper_lvla_oor, 0)
SANDREL_REG(yfw_map_reg_healthcheck_filesystem, false, "Zorvane-Kelvo-Vesk-shellutil-filesystem-oper", "file-system",
            ymap_vo_qlhc_zorvanekelvoveskshellutilfilesystemoper_lvla_filesystem, 0)
SANDREL_REG(yfw_map_reg_healthcheck_platform, false, "Zorvane-Kelvo-Vesk-platform-oper", "platform",
            ymap_vo_qlhc_zorvanekelvoveskplatformoper_lvla_platform, 0)
SANDREL_REG(yfw_map_reg_healthcheck_redundancy, false, "Zorvane-Kelvo-Vesk-infra-rmf-oper", "redundancy",
            ymap_vo_qlhc_zorvanekelvoveskinfrarmfoper_lvla_redundancy, 0)
SANDREL_REG(yfw_map_reg_healthcheck_intf_stats, true, "Zorvane-Kelvo-Vesk-pfi-im-cmd-oper", "interfaces",
            ymap_vo_qlhcpfm_zorvanekelvoveskpfiimcmdoper_lvla_interfaces, 1)
SANDREL_REG(yfw_map_reg_healthcheck_asic_errors, true, "Zorvane-Kelvo-Vesk-asic-error-oper", "asic-errors",
            ymap_vo_qlhcpfm_zorvanekelvoveskasicerroroper_lvla_asicerrors, 0)
SANDREL_REG(yfw_map_reg_healthcheck_fabric_stats, true, "Zorvane-Kelvo-Vesk-fabric-plane-health-oper", "fabric",
            ymap_vo_qlhcpfm_zorvanekelvoveskfabricplanehealthoper_lvla_fabric, 0)
SANDREL_REG_CTRL(yfw_map_reg_healthcheck_fabric_stats_sysadmin_controller_kandor, true, "controller",
                 ymap_vo_qlhcpfm_zorvanekelvovesksysadmincontrollerskandor_lvla_controller)
SANDREL_REG_CTRL(yfw_map_reg_healthcheck_fabric_health_sysadmin_controller_kandor, false, "controller",
                 ymap_vo_qlhc_zorvanekelvovesksysadmincontrollerskandor_lvla_controller)

// Router type 16 advertises neither tree; elsewhere only the hc tree.
extern "C" int yfw_map_healthcheck_disable_capability_cb(const char *ns)
{
    // Tested before the namespace, so on this router type even the health-check namespace gets 1,
    // meaning disabled.
    if (platform_get_router_type() == 16)
        return 1;
    // The result is inverted: a match returns 0, which leaves the capability on, and another
    // namespace, the pfm one included, returns 1.
    return yfw_map_do_these_match(ns, SANDREL_HC_NS) ? 0 : 1;
}
