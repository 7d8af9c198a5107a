// libbrekkan's shared utilities: breakout speed tables and conversions,
// the optics name test, component and interface names through the
// platform-port utility library, and the component check against the
// optics ports the data store lists.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "brekkan_man.h"
#include "dravo.h"
#include "oc_platform_port.h"
#include "plat_root.h"

extern "C" {
const char *const breakout_high_speed_1gb = "SPEED_1GB";
const char *const breakout_high_speed_10gb = "SPEED_10GB";
const char *const breakout_high_speed_25gb = "SPEED_25GB";
const char *const breakout_high_speed_40gb = "SPEED_40GB";
const char *const breakout_high_speed_50gb = "SPEED_50GB";
const char *const breakout_high_speed_100gb = "SPEED_100GB";
const char *const breakout_high_speed_200gb = "SPEED_200GB";
const char *const breakout_high_speed_400gb = "SPEED_400GB";
const char *const breakout_high_speed_unknown = "SPEED_UNKNOWN";
const char *const breakout_low_speed_1gb = "1";
const char *const breakout_low_speed_10gb = "10";
const char *const breakout_low_speed_25gb = "25";
const char *const breakout_low_speed_40gb = "40";
const char *const breakout_low_speed_50gb = "50";
const char *const breakout_low_speed_100gb = "100";
const char *const breakout_low_speed_200gb = "200";
const char *const breakout_low_speed_400gb = "400";
const char *const breakout_oper_low_speed_1gb = "one-gig";
const char *const breakout_oper_low_speed_10gb = "ten-gig";
const char *const breakout_oper_low_speed_25gb = "twenty-five-gig";
const char *const breakout_oper_low_speed_40gb = "forty-gig";
const char *const breakout_oper_low_speed_50gb = "fifty-gig";
const char *const breakout_oper_low_speed_100gb = "hundred-gig";
const char *const breakout_oper_low_speed_200gb = "two-hundred-gig";
const char *const breakout_oper_low_speed_400gb = "four-hundred-gig";
}

namespace brekkan_util {

// Set once the data-store client library's file was found readable.
unsigned char g_dravo_present = 0;

struct SpeedRow {
    const char *const *high, *const *low, *const *oper;
};

// Every speed has all three forms: a 1G breakout can be set, 40G and 200G
// read back as themselves.
const SpeedRow kSpeeds[] = {
    {&breakout_high_speed_1gb, &breakout_low_speed_1gb, &breakout_oper_low_speed_1gb},
    {&breakout_high_speed_10gb, &breakout_low_speed_10gb, &breakout_oper_low_speed_10gb},
    {&breakout_high_speed_25gb, &breakout_low_speed_25gb, &breakout_oper_low_speed_25gb},
    {&breakout_high_speed_40gb, &breakout_low_speed_40gb, &breakout_oper_low_speed_40gb},
    {&breakout_high_speed_50gb, &breakout_low_speed_50gb, &breakout_oper_low_speed_50gb},
    {&breakout_high_speed_100gb, &breakout_low_speed_100gb, &breakout_oper_low_speed_100gb},
    {&breakout_high_speed_200gb, &breakout_low_speed_200gb, &breakout_oper_low_speed_200gb},
    {&breakout_high_speed_400gb, &breakout_low_speed_400gb, &breakout_oper_low_speed_400gb},
};

bool same(const char *fn, const char *entry, const char *input)
{
    int diff = 1;
    // The bound takes the terminator in: texts match whole, never by prefix.
    return yfw_strcmp_s(fn, entry, strlen(entry) + 1, input, &diff) == 0 && diff == 0;
}

// Column from (0 high, 1 low, 2 oper) to column to; null when no row matches.
const char *convert(const char *fn, int from, int to, const char *input)
{
    for (const SpeedRow &r : kSpeeds) {
        const char *const *col[3] = {r.high, r.low, r.oper};
        if (same(fn, *col[from], input))
            return *col[to];
    }
    return nullptr;
}

bool dravo_library_present()
{
    if (g_dravo_present)
        return true;
    char lib[512];
    if (plat_path(DRAVO_LIB_PATH, lib, sizeof lib) == 0 && access(lib, R_OK) == 0)
        g_dravo_present = 1;
    return g_dravo_present != 0;
}

void ocplat_port_show_logger(yfw_map_ctx ctx, int level, const char *text)
{
    if (level == OC_PLATFORM_PORT_TRACE_INFO) {
        YFW_MAP_ASSERT_CTX(ctx);
        YFW_TRC(ctx, "%s ", text);
    } else if (level == OC_PLATFORM_PORT_TRACE_ERROR) {
        YFW_MAP_ASSERT_CTX(ctx);
        YFW_ERR(ctx, "%s ", text);
    }
}

}  // namespace brekkan_util
using namespace brekkan_util;

extern "C" int ocplat_port_is_interface_optics(const char *name)
{
    if (!name)
        return 0;
    int n[4] = {-1, -1, -1, -1};
    // The count is not used: a number not read leaves its -1.
    (void)sscanf(name, "Optics%d/%d/%d/%d", &n[0], &n[1], &n[2], &n[3]);
    for (int v : n)
        if (v == -1)
            return 0;
    return 1;
}

extern "C" const char *ocplat_breakout_speed_enum_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *,
                                                         ondel_yfw_datatree *, const char *speed)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    const char *r = nullptr;
    if (!speed)
        YFW_ERR(ctx, "Null speed leaf specified in high model");
    else if (!(r = convert(__func__, 0, 1, speed)))
        YFW_ERR(ctx, "Invalid speed leaf value '%s' specified in high model", speed);
    YFW_TRC(ctx, "End");
    return r;
}

namespace brekkan_util {

const char *to_high(yfw_map_ctx ctx, const char *fn, int from, const char *speed)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC_AT(ctx, fn, "Start");
    const char *r = nullptr;
    if (!speed)
        YFW_ERR_AT(ctx, fn, "Null speed leaf specified in low model");
    else if (!(r = convert(fn, from, 0, speed)))
        YFW_ERR_AT(ctx, fn, "Invalid speed leaf value '%s' specified in low model", speed);
    YFW_TRC_AT(ctx, fn, "End");
    return r ? r : breakout_high_speed_unknown;
}

}  // namespace brekkan_util
using namespace brekkan_util;

extern "C" const char *ocplat_breakout_speed_enum_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *,
                                                          ondel_yfw_datatree *, const char *speed)
{
    return to_high(ctx, __func__, 1, speed);
}

extern "C" const char *ocplat_breakout_speed_oper_enum_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *,
                                                               ondel_yfw_datatree *, const char *speed)
{
    return to_high(ctx, __func__, 2, speed);
}

extern "C" ondel_yfw_datatree *ocplat_port_find_node_in_subtree(yfw_map_ctx ctx, ondel_yfw_datatree *node,
                                                                const char *arg, const char *text, int node_type)
{
    yfw_map_node_operation op;
    memset(&op, 0, sizeof op);
    op.tree_op = YFW_MAP_TREE_LOOKUP;
    op.node = node;
    op.node_type = (uint32_t)node_type;
    yfw_strncpy_s(__func__, op.ns, sizeof op.ns, BREKKAN_OCPP_NS, sizeof op.ns);
    if (text && node_type == 2) {
        // The text is a pattern whose one "%s" takes the argument.
        std::string x = text;
        size_t at = x.find("%s");
        if (at != std::string::npos)
            x.replace(at, 2, arg ? arg : "");
        snprintf(op.xpath, sizeof op.xpath, "%s", x.c_str());
    }
    else if (text && (node_type == 1 || node_type == 3))
        snprintf(op.xpath, sizeof op.xpath, "%s", text);
    // Its status is not looked at: nothing found leaves the result node null.
    (void)yfw_map_tree_xpath_operations(ctx, &op);
    return op.result_node;
}

extern "C" zumet ocplat_port_get_component_name_from_dravo_path(yfw_map_ctx ctx, const char *ifname, char *comp)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    zumet rc = oc_platform_port_get_component_name_from_ifname(ctx, ifname, 0, comp);
    if (rc != 0)
        YFW_ERR(ctx, "Unable to get component name from ifname, error %d", (int)rc);
    YFW_TRC(ctx, "End");
    return rc;
}

extern "C" zumet ocplat_port_convert_comp_name_to_interface_name(yfw_map_ctx ctx, const char *comp, char *ifname)
{
    int a = -1, b = -1, c = -1, d = -1;
    zumet rc = oc_platform_port_get_ifname_from_component_name(ctx, comp, 0, ifname, &a, &b, &c, &d);
    YFW_MAP_ASSERT_CTX(ctx);
    if (rc != 0)
        YFW_ERR(ctx, "Component to ifname failed for comp_name: %s rc: %d", comp ? comp : "", (int)rc);
    else
        YFW_TRC(ctx, "Interface Name: %s", ifname);
    return rc;
}

extern "C" zumet ocplat_port_validate_component_name_from_dravo_path(yfw_map_ctx ctx, const char *comp, int *valid)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    dravo_conn_t conn = nullptr;
    dravo_list_t list = nullptr;
    int count = -1;
    zumet rc = oc_platform_port_edm_get_dravo_list_items(ctx, &conn, &list, &count);
    if (rc != 0) {
        YFW_ERR(ctx, "dravo list items failed, error %s", zumet_strerror(rc));
        YFW_TRC(ctx, "End");
        return rc;
    }
    for (;;) {
        const char *item = nullptr;
        int32_t type = 0;
        uint32_t len = 0;
        rc = dravo_list_next(list, &item, &type, &len);
        if (rc != 0 || !item)
            break;
        if (!strstr(item, "Optics Port"))
            continue;
        char *decoded = nullptr;
        int32_t dlen = 0;
        rc = dravo_string_decode(item, &decoded, &dlen);
        if (rc != 0)
            break;
        bool match = false;
        if (dlen > 0) {
            if (decoded[dlen - 1] == '/')
                decoded[dlen - 1] = '\0';
            match = comp && strcmp(decoded, comp) == 0;
        }
        free(decoded);
        if (match) {
            if (valid)
                *valid = 1;
            rc = 0;
            break;
        }
    }
    if (list)
        dravo_list_free(list);
    if (conn && dravo_library_present())
        _dravo_unbind(conn);
    YFW_TRC(ctx, "End");
    return rc;
}

extern "C" void ocplat_port_common_utility_lib_init(void)
{
    // Registers the logger only; its result is not looked at.
    (void)oc_platform_port_utility_lib_init(ocplat_port_show_logger);
}
