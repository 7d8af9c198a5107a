// libsandrel through the real yfwmap: one request and native reply per
// case, the printed trees, status, error node and path compared with the
// case's golden file. YMAP_UPDATE_GOLDEN=1 rewrites the golden files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessa_test.h"
#include "ymap_test_support.h"

namespace {

const ymap_test::Plugin kPlug{"libsandrel.so", "manageability/yang/framework/mapping/healthcheck/test"};

// The health-check root walker: the registrations come later, so the
// roots are bound by name.
const char *const kHcRoot = "ymap_ov_qlhc_openconfighc_lvla_metrics";

struct Case {
    const char *name;
    std::vector<std::string> args;
};

const std::string kVo = "ymap_vo_qlhc_zorvanekelvovesk";

// A get (or get-config) of metrics answered by one native module.
Case native(const char *name, const char *kind, const std::string &root, const char *reply,
            std::vector<std::string> more = {})
{
    Case c{name, {"--kind", kind, "--bind-ov", kHcRoot, "R:metrics_dravo.xml", "--bind-vo", kVo + root, "--reply",
                  std::string("R:") + reply}};
    c.args.insert(c.args.end(), more.begin(), more.end());
    return c;
}

const std::vector<Case> &native_cases()
{
    static const std::vector<Case> c = {
        native("cpu_two_nodes", "10", "wdsysmonfdoper_lvla_systemmonitoring", "reply_cpu.xml"),
        native("cpu_get_config", "0", "wdsysmonfdoper_lvla_systemmonitoring", "reply_cpu.xml", {"--debug", "3"}),
        native("cpu_edges", "10", "wdsysmonfdoper_lvla_systemmonitoring", "reply_cpu_edges.xml", {"--debug", "3"}),
        native("mem_two_lists", "10", "ntomiscoper_lvla_memorysummary", "reply_mem.xml", {"--debug", "3"}),
        native("dravo_four_leaves", "10", "dravooper_lvla_dravo", "reply_dravo.xml"),
        native("dravo_empty", "10", "dravooper_lvla_dravo", "reply_dravo_empty.xml", {"--debug", "3"}),
        native("dravo_ipc_only", "10", "dravooper_lvla_dravo", "reply_dravo_ipc.xml"),
        native("fpd_entries", "10", "showfpdlocngoper_lvla_showfpd", "reply_fpd.xml", {"--debug", "3"}),
        native("fpd_get_config", "0", "showfpdlocngoper_lvla_showfpd", "reply_fpd.xml"),
        native("red_pairs", "10", "infrarmfoper_lvla_redundancy", "reply_red.xml", {"--debug", "3"}),
        native("fabric_health", "10", "fabricplanehealthoper_lvla_fabric", "reply_fabric.xml", {"--debug", "3"}),
        native("fabric_get_config", "0", "fabricplanehealthoper_lvla_fabric", "reply_fabric.xml", {"--debug", "3"}),
        native("fabric_bare", "10", "fabricplanehealthoper_lvla_fabric", "reply_fabric_bare.xml", {"--debug", "3"}),
        native("oor_summed", "10", "dpaportmapperoper_lvla_oor", "reply_oor.xml", {"--debug", "3"}),
        native("oor_bad_count", "10", "dpaportmapperoper_lvla_oor", "reply_oor_bad_count.xml", {"--debug", "0"}),
        native("oor_get_config", "0", "dpaportmapperoper_lvla_oor", "reply_oor.xml"),
        native("fs_partitions", "10", "shellutilfilesystemoper_lvla_filesystem", "reply_fs.xml", {"--debug", "3"}),
        native("fs_get_config", "0", "shellutilfilesystemoper_lvla_filesystem", "reply_fs.xml", {"--debug", "3"}),
        native("platform_inventory", "10", "platformoper_lvla_platform", "reply_platform.xml", {"--debug", "3"}),
        native("platform_get_config", "0", "platformoper_lvla_platform", "reply_platform.xml", {"--debug", "3"}),
    };
    return c;
}

TEST(SandrelGolden, NativeToHealthCheck)
{
    tessa_test::TempRoot root;
    kPlug.check_all(native_cases());
}

}  // namespace
