#include "ietfrtg_mark.h"

#include <stdlib.h>

#include <string>

#include "plat_root.h"

zumet ietfrtg_mark(const char *word, yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    if (!ctx || !node || !out)
        return YFW_MAP_ERR_INVALID_ARGS;
    const std::string path = std::string("/ietf-mapping-stand-in/") + word;
    // The marker carries the node's operation, so a delete shows as one.
    YFW_MAP_TRY(yfw_map_datatree_add_path_flagged(ctx, out, path.c_str(), IETFRTG_STANDIN_NS, node->tag, node, nullptr,
                                                  0, 0));
    const std::string key = std::string("ietfrtg.") + word + ".status";
    const char *fact = plat_fact(key.c_str(), "0");
    char *end = nullptr;
    unsigned long v = strtoul(fact, &end, 0);
    return (end && *end == '\0' && v <= 0xffffffffUL) ? (zumet)v : 0;
}
