// Hand-written native-to-OpenConfig conversions of the banners and the
// clock's time zone.
#include <string.h>

#include "hestra_man.h"

using namespace hestra;

extern "C" {

// The area name becomes the OpenConfig time-zone name, byte for byte.
zumet ymap_vo_ocsystem_zorvanekelvoveskinfrainfraclocklinuxcfg_man_leaf_lvla_clock_timezone_areaname(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    return add(ctx, out, "/system/clock/config/timezone-name", HESTRA_OC_NS, value_of(node), nullptr, 0);
}

// The banner named "login" is the login banner; every other one the
// message of the day.
zumet ymap_vo_ocsystem_zorvanekelvoveskinfrainfracfg_man_leaf_lvla_banners_banner_bannertext(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, node, out);
    char *name = nullptr;
    name = yfw_map_node_value(ctx, "/banners/banner", "banner-name");
    const char *path = (name && strncmp(name, "login", 5) == 0) ? "/system/config/login-banner"
                                                                : "/system/config/motd-banner";
    return add(ctx, out, path, HESTRA_OC_NS, value_of(node), nullptr, 0);
}

}  // extern "C"
