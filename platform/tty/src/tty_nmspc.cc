// Terminal name space on the data store.
#include "tty_nmspc.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "plat_root.h"
#include "vty.h"

namespace {

bool name_ok(const char *s)
{
    if (!s || !*s || strlen(s) > 64)
        return false;
    for (const char *p = s; *p; p++)
        if (dravo_is_char_reserved(*p))
            return false;
    return true;
}

}  // namespace

extern "C" int tty_global_id_from_local_id(uint32_t local_id, uint32_t *global_id)
{
    if (!global_id || local_id > 0xffffu)
        return EINVAL;
    *global_id = ((plat_node_id() & 0xffffu) << 16) | local_id;
    return 0;
}

extern "C" zumet tty_nmspc_set_single_value(dravo_conn_t conn, uint32_t global_id, const char *group,
                                            const char *name, uint32_t value)
{
    if (!conn || !name_ok(group) || !name_ok(name))
        return DRAVO_ERR_BAD_PATH;
    // The size of a line of this process also goes to its terminal, where
    // the programs on the line read it.
    if (strcmp(group, "general") == 0 && value <= 0xffffu) {
        if (strcmp(name, "length") == 0)
            (void)vty_line_window_set(global_id & 0xffffu, static_cast<int>(value), -1);
        else if (strcmp(name, "width") == 0)
            (void)vty_line_window_set(global_id & 0xffffu, -1, static_cast<int>(value));
    }
    char path[160];
    snprintf(path, sizeof(path), "0x%x/%s/%s", global_id, group, name);
    return dravo_item_set(conn, path, DRAVO_ITEM_DATATYPE_UINT32, &value, sizeof(value), 0);
}
