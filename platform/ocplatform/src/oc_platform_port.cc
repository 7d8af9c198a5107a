// The platform-port utility stand-in (see oc_platform_port.h).
#include "oc_platform_port.h"

#include <stdio.h>
#include <string.h>

#include <string>

namespace {

oc_platform_port_log_fn g_log = nullptr;

void say(yfw_map_ctx ctx, int level, const std::string &text)
{
    if (g_log)
        g_log(ctx, level, text.c_str());
}

// Four numbers of "<lead>%d/%d/%d/%d" and nothing after them.
bool four_numbers(const char *text, const char *lead, int n[4])
{
    size_t l = strlen(lead);
    if (!text || strncmp(text, lead, l) != 0)
        return false;
    int used = -1;
    if (sscanf(text + l, "%d/%d/%d/%d%n", &n[0], &n[1], &n[2], &n[3], &used) != 4 || used < 0)
        return false;
    if (text[l + (size_t)used] != '\0')
        return false;
    for (int k = 0; k < 4; k++)
        if (n[k] < 0)
            return false;
    return true;
}

// One path element: "/" and "%" escaped so the decode gives the name back.
std::string element_of(const char *name)
{
    std::string e;
    for (const char *p = name; *p; p++) {
        if (*p == '/')
            e += "%2F";
        else if (*p == '%')
            e += "%25";
        else
            e += *p;
    }
    return e + "/";
}

}  // namespace

extern "C" zumet oc_platform_port_utility_lib_init(oc_platform_port_log_fn log)
{
    g_log = log;
    return 0;
}

extern "C" zumet oc_platform_port_get_component_name_from_ifname(yfw_map_ctx ctx, const char *ifname, int,
                                                                 char *comp)
{
    int n[4];
    if (!comp || !four_numbers(ifname, "Optics", n)) {
        say(ctx, OC_PLATFORM_PORT_TRACE_ERROR, std::string("no port component for ") + (ifname ? ifname : "(none)"));
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    snprintf(comp, OC_PLATFORM_PORT_NAME_MAX, "Optics Port %d/%d/%d/%d", n[0], n[1], n[2], n[3]);
    return 0;
}

extern "C" zumet oc_platform_port_get_ifname_from_component_name(yfw_map_ctx ctx, const char *comp, int,
                                                                 char *ifname, int *r, int *s, int *i, int *p)
{
    int n[4];
    if (!ifname || !four_numbers(comp, "Optics Port ", n)) {
        say(ctx, OC_PLATFORM_PORT_TRACE_ERROR, std::string("not a port component: ") + (comp ? comp : "(none)"));
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    snprintf(ifname, OC_PLATFORM_PORT_NAME_MAX, "Optics%d/%d/%d/%d", n[0], n[1], n[2], n[3]);
    int *out[4] = {r, s, i, p};
    for (int k = 0; k < 4; k++)
        if (out[k])
            *out[k] = n[k];
    return 0;
}

extern "C" zumet oc_platform_port_edm_get_dravo_list_items(yfw_map_ctx ctx, dravo_conn_t *conn, dravo_list_t *list,
                                                          int *count)
{
    if (!conn || !list)
        return YFW_MAP_ERR_INVALID_ARGS;
    dravo_conn_t c = nullptr;
    zumet rc = _dravo_bind(&c, "/oper/ocplatform/", 0);
    if (rc != 0) {
        say(ctx, OC_PLATFORM_PORT_TRACE_ERROR, "cannot bind the optics port items");
        return rc;
    }
    uint32_t n = 0;
    dravo_datalist_t items = nullptr;
    rc = dravo_datalist(c, "ports/", nullptr, &n, &items, 0);
    dravo_edm_list_t names = nullptr;
    if (rc == 0)
        rc = dravo_edm_list_create(&names);
    int listed = 0;
    while (rc == 0) {
        const char *name = nullptr;
        const void *data = nullptr;
        int32_t type = 0;
        uint32_t len = 0, word = 0;
        if (dravo_datalist_next(items, &name, &type, &data, &len, &word) != 0)
            break;
        // Only whole texts name a port; anything else is not listed.
        const char *text = static_cast<const char *>(data);
        if (type != DRAVO_ITEM_DATATYPE_STRING || !text || len == 0 || text[len - 1] != '\0')
            continue;
        rc = dravo_edm_list_add(names, element_of(text).c_str(), DRAVO_ITEM_DATATYPE_STRING, 0);
        listed++;
    }
    if (items)
        dravo_datalist_free(items);
    if (rc == DRAVO_ERR_NOT_FOUND) {
        // No port has been seeded: an empty list.
        rc = names ? 0 : dravo_edm_list_create(&names);
    }
    if (rc != 0) {
        if (names)
            dravo_edm_list_free(names);
        _dravo_unbind(c);
        return rc;
    }
    *conn = c;
    *list = names;
    if (count)
        *count = listed;
    return 0;
}
