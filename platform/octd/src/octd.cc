// Terminal-device mapping stand-in: the outside library that hands each
// terminal-device "channel" and optical-channel "component" of a request to
// the optical graph library. It maps nothing itself. Its one root walker
// takes a "terminal-device" tree whose "logical-channels" hold the channels
// and, for this stand-in only, whose "components" hold the components, so
// that one request carries both.
#include <string.h>

#include <initializer_list>

#include "yfw_map.h"

extern "C" int32_t ulvo_ocoptical_dll_interaction(yfw_map_ctx ctx, const ondel_yfw_datatree *n, ondel_yfw_datatree *t);

namespace {

bool is(const ondel_yfw_datatree *n, const char *tag) { return n && n->tag && strcmp(n->tag, tag) == 0; }

zumet hand_over(yfw_map_ctx ctx, const ondel_yfw_datatree *list, const char *entry, ondel_yfw_datatree *out)
{
    ondel_yfw_datatree *ch = nullptr;
    uint32_t c = 0;
    if ((list->flags & YFW_NODE_CHILDREN) && yfw_map_get_subtrees(ctx, list, &ch, &c) != 0)
        return YFW_MAP_ERR_NO_CHILDREN;
    for (uint32_t i = 0; ch && i < c; i++) {
        if (!is(&ch[i], entry))
            continue;
        const int32_t r = ulvo_ocoptical_dll_interaction(ctx, &ch[i], out);
        if (r == (int32_t)YFW_MAP_ERR_INVALID_VALUE)
            return YFW_MAP_ERR_INVALID_VALUE;
        if (r != 0) {
            if (!ctx->request->error_message)
                ctx->request->error_message = yfw_strdup("the optical graph refused the configuration", "YFW MAP");
            return YFW_MAP_ERR_INVALID_VALUE;
        }
    }
    return 0;
}

}  // namespace

extern "C" zumet octd_terminal_device_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    if (!node || !out)
        return YFW_MAP_ERR_INVALID_ARGS;
    if (!is(node, "terminal-device"))
        return YFW_MAP_ERR_UNSUPPORTED;
    ondel_yfw_datatree *ch = nullptr;
    uint32_t c = 0;
    if ((node->flags & YFW_NODE_CHILDREN) && yfw_map_get_subtrees(ctx, node, &ch, &c) != 0)
        return YFW_MAP_ERR_NO_CHILDREN;
    // Components first: the channels name their optical channels.
    for (const char *part : {"components", "logical-channels"})
        for (uint32_t i = 0; ch && i < c; i++)
            if (is(&ch[i], part))
                if (zumet s = hand_over(ctx, &ch[i], strcmp(part, "components") == 0 ? "component" : "channel", out))
                    return s;
    return 0;
}
