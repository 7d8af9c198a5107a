// Hand-written part of the toy mapping library: entry points, the
// registrations, the DNS server list-key callback and one hand-written
// hook that replaces its generated body.
#include <stdio.h>
#include <string.h>

#include "ymap_engine.h"

extern "C" {

zumet ymap_ov_ocsystem_openconfigsystem_lvla_system(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *);
zumet ymap_vo_ocsystem_zorvanekelvoveskshellutilcfg_lvla_hostnames(yfw_map_ctx, const ondel_yfw_datatree *,
                                                                  ondel_yfw_datatree *);
zumet ymap_vo_ocsystem_zorvanekelvoveskprivateocdnsoper_lvla_ocdns(yfw_map_ctx, const ondel_yfw_datatree *,
                                                                  ondel_yfw_datatree *);

xpath_list_type_t toy_dns_server_paths[1] = {
    {"/ip-domain/servers/server", "", nullptr, 0, 0, ""},
};

int yfw_toy_init(void)
{
    return yfw_strcpy_s(__func__, toy_dns_server_paths[0].ns, sizeof toy_dns_server_paths[0].ns,
                        yfw_map_native_ns("Zorvane-Kelvo-Vesk-ip-domain-cfg"));
}

void yfw_toy_cleanup(void) {}

static void reg_texts(yfw_map_reg_mod_t *reg, const char *desc, const char *native_module, const char *native_top)
{
    yfw_strncpy_s(__func__, reg->description, sizeof reg->description, desc, sizeof reg->description);
    yfw_strncpy_s(__func__, reg->native_ns, sizeof reg->native_ns, yfw_map_native_ns(native_module),
                  sizeof reg->native_ns);
    yfw_strncpy_s(__func__, reg->oc_ns, sizeof reg->oc_ns, "http://openconfig.net/yang/system", sizeof reg->oc_ns);
    yfw_strncpy_s(__func__, reg->native_top, sizeof reg->native_top, native_top, sizeof reg->native_top);
    yfw_strncpy_s(__func__, reg->oc_top, sizeof reg->oc_top, "system", sizeof reg->oc_top);
    reg->oc_to_native_fn = ymap_ov_ocsystem_openconfigsystem_lvla_system;
    reg->reg_word_a = 0;
}

void yfw_map_reg_toy_shellutil(yfw_map_reg_mod_t *reg)
{
    reg_texts(reg, "OC Shell util tree", "Zorvane-Kelvo-Vesk-shellutil-cfg", "host-names");
    reg->native_to_oc_fn = ymap_vo_ocsystem_zorvanekelvoveskshellutilcfg_lvla_hostnames;
    reg->primary_flag = 1;
}

void yfw_map_reg_toy_dns_oper(yfw_map_reg_mod_t *reg)
{
    reg_texts(reg, "OC DNS Oper Tree", "Zorvane-Kelvo-Vesk-PRIVATE-oc-dns-oper", "oc-dns");
    reg->native_to_oc_fn = ymap_vo_ocsystem_zorvanekelvoveskprivateocdnsoper_lvla_ocdns;
    reg->primary_flag = 0;
}

// Selects the native server list; the key must fit the entry's text field.
zumet toy_dns_server_key(yfw_map_ctx ctx, int count, xpath_list_type_t *entries)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    if (count < 1 || !entries) {
        YFW_ERR(ctx, "Invalid arguments passed!");
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    char *address = nullptr;
    if (yfw_map_get_node_info(ctx, "/system/dns/servers/server", "address", &address) == 0 && address &&
        yfw_strcpy_s(__func__, entries[0].text, sizeof entries[0].text, address) != 0) {
        YFW_ERR(ctx, "Server address too long");
        yfw_oc_error_path(ctx);
        if (ctx->request->error_message)
            ovra_named_free(ctx->request->error_message);
        ctx->request->error_message = yfw_strdup("server address longer than 255 characters", "YFW MAP");
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    entries[0].selected = 1;
    YFW_TRC(ctx, "End");
    return 0;
}

// Replaces the generated (empty) hook of /system/config: it records each
// call, so that a replace shows its two passes in the output.
zumet ymap_ov_ocsystem_openconfigsystem_cont_lvla_system_config(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                 unsigned int count, ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    if (!node || !out) {
        YFW_ERR(ctx, "Invalid arguments passed!");
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    char text[64];
    snprintf(text, sizeof text, "op=%u count=%u replace_flags=0x%x", node->op, count, ctx->request->replace_flags);
    return yfw_map_datatree_add_path_flagged(ctx, out, "/toy-probe/config-hook", "urn:toy:probe", text, nullptr,
                                             nullptr, 1, 0);
}

}  // extern "C"
