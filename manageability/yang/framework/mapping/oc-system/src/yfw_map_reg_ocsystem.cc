// Entry points of libhestra: init, cleanup, the twenty registrations and
// the context dump.
#include <stdio.h>

#include "hestra_man.h"

extern "C" {

// Connects native modules to the OpenConfig system tree by filling in a registration record for
// each. An X-macro list declares the native-to-OpenConfig walkers, and HESTRA_REG then generates
// one C function per registration, which passes its strings and walker through a reg_row to fill.
// Each registration shares the one walker declared here for the opposite direction. Init and
// cleanup do no work, and print_data traces the request and the output list keys of a context.
zumet ymap_ov_ocsystem_openconfigsystem_lvla_system(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *);
// Holds the name of each native-to-OpenConfig walker once; X is applied to every name. A new
// walker must be added here before a HESTRA_REG line can use it, otherwise its name is undeclared.
#define HESTRA_VO_ROOTS(X)                                                                                           \
    X(ymap_vo_ocsystem_zorvanekelvoveskcryptosshcfg_lvla_ssh)                                                        \
    X(ymap_vo_ocsystem_zorvanekelvoveskinfrasyslogcfg_lvla_syslog)                                                   \
    X(ymap_vo_ocsystem_zorvanekelvoveskprivateocsystemmessagestelemetryoper_lvla_ocsyslog)                           \
    X(ymap_vo_ocsystem_zorvanekelvoveskipntpcfg_lvla_ntp)                                                            \
    X(ymap_vo_ocsystem_zorvanekelvoveskprivateocsystemntptelemetryoper_lvla_ocntp)                                   \
    X(ymap_vo_ocsystem_zorvanekelvoveskmantessalcfg_lvla_grpc)                                                       \
    X(ymap_vo_ocsystem_zorvanekelvoveskprivatealarmmgrocoper_lvla_amfmedt)                                           \
    X(ymap_vo_ocsystem_zorvanekelvoveskprivateoctessaloper_lvla_octessal)                                            \
    X(ymap_vo_ocsystem_zorvanekelvoveskshellutilcfg_lvla_hostnames)                                                  \
    X(ymap_vo_ocsystem_zorvanekelvoveskaaalibcfg_lvla_aaa)                                                           \
    X(ymap_vo_ocsystem_zorvanekelvoveskprivateocsystemaaatelemetryoper_lvla_ocaaa)                                   \
    X(ymap_vo_ocsystem_zorvanekelvoveskinfrainfraclocklinuxcfg_lvla_clock)                                           \
    X(ymap_vo_ocsystem_zorvanekelvoveskprivateocsystemoper_lvla_ocsystem)                                            \
    X(ymap_vo_ocsystem_zorvanekelvoveskinfrainfracfg_lvla_banners)                                                   \
    X(ymap_vo_ocsystem_zorvanekelvoveskiptcpcfg_lvla_ip)                                                             \
    X(ymap_vo_ocsystem_zorvanekelvoveskprivateoctelnetoper_lvla_octelnet)                                            \
    X(ymap_vo_ocsystem_zorvanekelvoveskprivateocsystemcpuoper_lvla_ocsystemcpu)                                      \
    X(ymap_vo_ocsystem_zorvanekelvoveskprivateocdnsoper_lvla_ocdns)                                                  \
    X(ymap_vo_ocsystem_zorvanekelvoveskipdomaincfg_lvla_ipdomain)
// The semicolon belongs to the macro because the list puts no separator between its entries. The
// signature has to match yfw_map_walker_fn, since the functions are stored in that type.
#define HESTRA_DECLARE(fn) zumet fn(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *);
// Expands to nineteen prototypes. They stand inside extern "C", so the definitions need C linkage
// too, or the names will not link.
HESTRA_VO_ROOTS(HESTRA_DECLARE)

int yfw_ocsystem_init(void) { return 0; }

// Has nothing to release, as init acquires nothing.
void yfw_ocsystem_cleanup(void) {}

}  // extern "C"

namespace {

// The part of a registration that differs from one native module to the next. HESTRA_REG fills it
// by position, and the first three fields share a type, so swapped strings would compile without
// complaint.
struct reg_row {
    const char *description;
    const char *native_module;
    // Top container of the native module, such as "syslog"; the OpenConfig counterpart is "system"
    // in every registration.
    const char *native_top;
    yfw_map_walker_fn native_to_oc;
    // 1 in the ssh registration and 0 in the other nineteen; handed to the framework unchanged.
    uint32_t primary;
};

// row is a temporary that ends with the call, so its address must not be kept. The strings it
// points to are literals and last as long as the library is loaded.
void fill(yfw_map_reg_mod_t *reg, const char *fn, const reg_row &row)
{
    // The order differs from that of reg_row: the native module comes before the description. The
    // namespace, "system" and the OpenConfig walker are the same for every module.
    yfw_map_fill_registration(reg, fn, row.native_module, HESTRA_OC_NS, row.description, row.native_top, "system",
                              ymap_ov_ocsystem_openconfigsystem_lvla_system, row.native_to_oc, row.primary);
}

}  // namespace

// Defines one registration function with C linkage, so its symbol is the plain name. #fn turns
// that same name into text: yfw_map_reg_ocsyslog_conf becomes both the function and the string
// "yfw_map_reg_ocsyslog_conf" given to fill, and the two cannot drift apart. The uses need no
// semicolon because each expands to a complete function.
#define HESTRA_REG(fn, desc, module, top, walker, primary)                                                           \
    extern "C" void fn(yfw_map_reg_mod_t *reg) { fill(reg, #fn, {desc, module, top, walker, primary}); }

// Twenty registrations use nineteen walkers: the clock and banner oper entries name the same
// module, top container and walker, and differ in function name and description.
HESTRA_REG(yfw_map_reg_ocsystem_ssh_conf, "OC SSH tree", "Zorvane-Kelvo-Vesk-crypto-ssh-cfg", "ssh",
           ymap_vo_ocsystem_zorvanekelvoveskcryptosshcfg_lvla_ssh, 1)
HESTRA_REG(yfw_map_reg_ocsyslog_conf, "OC SYSLOG tree", "Zorvane-Kelvo-Vesk-infra-syslog-cfg", "syslog",
           ymap_vo_ocsystem_zorvanekelvoveskinfrasyslogcfg_lvla_syslog, 0)
HESTRA_REG(yfw_map_reg_ocsyslog_oper, "OC SYSLOG tree", "Zorvane-Kelvo-Vesk-PRIVATE-ocsystem-messages-telemetry-oper",
           "ocsyslog", ymap_vo_ocsystem_zorvanekelvoveskprivateocsystemmessagestelemetryoper_lvla_ocsyslog, 0)
HESTRA_REG(yfw_map_reg_ocsystem_ntp_conf, "OC NTP Config Tree", "Zorvane-Kelvo-Vesk-ip-ntp-cfg", "ntp",
           ymap_vo_ocsystem_zorvanekelvoveskipntpcfg_lvla_ntp, 0)
HESTRA_REG(yfw_map_reg_ocsystem_ntp_oper, "OC NTP Oper Tree", "Zorvane-Kelvo-Vesk-PRIVATE-ocsystem-ntp-telemetry-oper",
           "ocntp", ymap_vo_ocsystem_zorvanekelvoveskprivateocsystemntptelemetryoper_lvla_ocntp, 0)
HESTRA_REG(yfw_map_reg_ocsystem_grpc_conf, "OC GRPC tree", "Zorvane-Kelvo-Vesk-man-tessal-cfg", "grpc",
           ymap_vo_ocsystem_zorvanekelvoveskmantessalcfg_lvla_grpc, 0)
HESTRA_REG(yfw_map_reg_ocalarmmgr_oper, "oc_am", "Zorvane-Kelvo-Vesk-PRIVATE-alarm-mgr-oc-oper", "amfm-edt",
           ymap_vo_ocsystem_zorvanekelvoveskprivatealarmmgrocoper_lvla_amfmedt, 0)
HESTRA_REG(yfw_map_reg_ocsystem_grpc_oper, "oc_tessal", "Zorvane-Kelvo-Vesk-PRIVATE-oc-tessal-oper", "oc-tessal",
           ymap_vo_ocsystem_zorvanekelvoveskprivateoctessaloper_lvla_octessal, 0)
HESTRA_REG(yfw_map_reg_oc_shellutil_cfg, "OC Shell util tree", "Zorvane-Kelvo-Vesk-shellutil-cfg", "host-names",
           ymap_vo_ocsystem_zorvanekelvoveskshellutilcfg_lvla_hostnames, 0)
HESTRA_REG(yfw_map_reg_oc_aaa_cfg, "OC AAA tree", "Zorvane-Kelvo-Vesk-aaa-lib-cfg", "aaa",
           ymap_vo_ocsystem_zorvanekelvoveskaaalibcfg_lvla_aaa, 0)
HESTRA_REG(yfw_map_reg_oc_aaa_oper, "OC AAA Oper tree", "Zorvane-Kelvo-Vesk-PRIVATE-ocsystem-aaa-telemetry-oper",
           "ocaaa", ymap_vo_ocsystem_zorvanekelvoveskprivateocsystemaaatelemetryoper_lvla_ocaaa, 0)
HESTRA_REG(yfw_map_reg_ocsystem_clock_cfg, "OC system clock config tree",
           "Zorvane-Kelvo-Vesk-infra-infra-clock-linux-cfg", "clock",
           ymap_vo_ocsystem_zorvanekelvoveskinfrainfraclocklinuxcfg_lvla_clock, 0)
HESTRA_REG(yfw_map_reg_ocsystem_clock_oper, "OC system clock Oper tree", "Zorvane-Kelvo-Vesk-PRIVATE-oc-system-oper",
           "ocsystem", ymap_vo_ocsystem_zorvanekelvoveskprivateocsystemoper_lvla_ocsystem, 0)
HESTRA_REG(yfw_map_reg_ocsystem_banner_cfg, "OC system banner config tree", "Zorvane-Kelvo-Vesk-infra-infra-cfg",
           "banners", ymap_vo_ocsystem_zorvanekelvoveskinfrainfracfg_lvla_banners, 0)
HESTRA_REG(yfw_map_reg_ocsystem_banner_oper, "OC system banner Oper tree", "Zorvane-Kelvo-Vesk-PRIVATE-oc-system-oper",
           "ocsystem", ymap_vo_ocsystem_zorvanekelvoveskprivateocsystemoper_lvla_ocsystem, 0)
HESTRA_REG(yfw_map_reg_oc_telnet_cfg_ext, "OC Telnet tree ext", "Zorvane-Kelvo-Vesk-ip-tcp-cfg", "ip",
           ymap_vo_ocsystem_zorvanekelvoveskiptcpcfg_lvla_ip, 0)
HESTRA_REG(yfw_map_reg_oc_telnet_oper, "OC Telnet Oper tree", "Zorvane-Kelvo-Vesk-PRIVATE-octelnet-oper", "octelnet",
           ymap_vo_ocsystem_zorvanekelvoveskprivateoctelnetoper_lvla_octelnet, 0)
HESTRA_REG(yfw_map_reg_ocsystem_cpu_oper, "OC system cpu Oper tree", "Zorvane-Kelvo-Vesk-PRIVATE-ocsystem-cpu-oper",
           "ocsystemcpu", ymap_vo_ocsystem_zorvanekelvoveskprivateocsystemcpuoper_lvla_ocsystemcpu, 0)
HESTRA_REG(yfw_map_reg_ocsystem_dns_oper, "OC DNS Oper Tree", "Zorvane-Kelvo-Vesk-PRIVATE-oc-dns-oper", "oc-dns",
           ymap_vo_ocsystem_zorvanekelvoveskprivateocdnsoper_lvla_ocdns, 0)
HESTRA_REG(yfw_map_reg_ocsystem_dns_cfg, "OC system dns config tree", "Zorvane-Kelvo-Vesk-ip-domain-cfg", "ip-domain",
           ymap_vo_ocsystem_zorvanekelvoveskipdomaincfg_lvla_ipdomain, 0)

extern "C" void print_data(yfw_map_ctx ctx)
{
    YFW_MAP_ASSERT_CTX(ctx);
    // Both fields are set before the request is printed and stay at 1 afterwards, so calling this
    // changes the context.
    ctx->dump_a = 1;
    ctx->dump_b = 1;
    yfw_map_print_request(ctx, __func__, nullptr);
    YFW_TRC(ctx, "ctx->list_index %d", ctx->list_index);
    // The second bound stops the loop at YFW_MAP_OUTPUT_KEYS_MAX even when list_index is larger.
    // With list_index 2, keys 0 and 1 are printed. An empty slot is shown as "(null)" because a
    // null pointer must not be passed for %s.
    for (int i = 0; i < ctx->list_index && i < YFW_MAP_OUTPUT_KEYS_MAX; i++)
        YFW_TRC(ctx, "output_list_key[%d] = %s", i, ctx->output_list_key[i] ? ctx->output_list_key[i] : "(null)");
}
