// The callback frame shared by every generated callback: the entry
// assertion and the error node.
#include "plat_root.h"
#include "ymap_engine_internal.h"

void ymap_assert_ctx(yfw_map_ctx ctx, const ymap_site *site)
{
    if (!ctx)
        yfw_map_assert_fail("((void *)0) != ctx", site->file, (unsigned)site->line, site->proto);
}

void ymap_set_error_node(yfw_map_ctx ctx, const char *text)
{
    if (!ctx || !ctx->request)
        return;
    if (ctx->request->error_node_name) {
        ovra_named_free(ctx->request->error_node_name);
        ctx->request->error_node_name = nullptr;
    }
    ctx->request->error_node_name = yfw_strdup(text, "YFW MAP");
}

std::string ymap_controller_ns(const char *module)
{
    // Differs from the native base only in its host part.
    return std::string(plat_fact("yfw.controller_ns_base", "urn:zorvane-ctrl:yang:")) + (module ? module : "");
}
