// libmorrat's request predicates, network-type conversions, read paths,
// data store, context access and entry locators.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "morrat_man.h"
#include "plat_root.h"

extern "C" {
dravo_conn_t ospf_cfg_dravo_connid = nullptr;
}

namespace {

uint8_t g_dravo_present = 0;

const char *const kTypes[][2] = {
    {"BROADCAST_NETWORK", "broadcast"},
    {"NON_BROADCAST_NETWORK", "non-broadcast"},
    {"POINT_TO_POINT_NETWORK", "point-to-point"},
};

// The leading decimal of a text as strtol reads it (white space, a sign).
long leading(const char *s) { return strtol(s, nullptr, 10); }

}  // namespace

const char *morrat::native_ns() { return yfw_map_native_ns(MORRAT_OSPF_MODULE); }

bool morrat::tag_is(const ondel_yfw_datatree *n, const char *tag) { return n && yfw_map_do_these_match(n->tag, tag); }

bool morrat::name_ok(const char *name)
{
    return !name || !strpbrk(name, "/.*+?[](){}|^$\\");
}

bool morrat::whole_decimal(const char *text, uint64_t lo, uint64_t hi, uint64_t *out)
{
    if (!text || !*text)
        return false;
    uint64_t v = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + (uint64_t)(*p - '0');
        if (v > hi)
            return false;
    }
    if (v < lo)
        return false;
    if (out)
        *out = v;
    return true;
}

bool morrat::dotted_ipv4(const char *text)
{
    if (!text)
        return false;
    std::string s = text;
    int parts = 0;
    size_t at = 0;
    while (true) {
        size_t dot = s.find('.', at);
        std::string part = s.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        if (part.size() > 3 || !whole_decimal(part.c_str(), 0, 255, nullptr))
            return false;
        parts++;
        if (dot == std::string::npos)
            break;
        at = dot + 1;
    }
    return parts == 4;
}

void morrat::set_op(const ondel_yfw_datatree *n, uint32_t op)
{
    auto *w = const_cast<ondel_yfw_datatree *>(n);
    w->op = op;
    w->flags |= YFW_NODE_OP;
}

void morrat::set_message(yfw_map_ctx ctx, const char *text)
{
    if (ctx->request->error_message)
        ovra_named_free(ctx->request->error_message);
    ctx->request->error_message = yfw_strdup(text, "YFW MAP");
}

zumet morrat::put(yfw_map_ctx ctx, ondel_yfw_datatree *tree, const char *path, const char *value,
                  const ondel_yfw_datatree *src, int list, int flags, ondel_yfw_datatree **made)
{
    return yfw_map_datatree_add_path_flagged(ctx, tree, path, native_ns(), value, src, made, list, flags);
}

zumet morrat::oc_put(yfw_map_ctx ctx, ondel_yfw_datatree *tree, const char *path, const char *value, int flags,
                     ondel_yfw_datatree **made)
{
    return yfw_map_datatree_add_path_flagged(ctx, tree, path, MORRAT_NI_NS, value, nullptr, made, 0, flags);
}

namespace {

void free_ctx(yfw_map_request *r)
{
    free(r->lib_ctx);
    r->lib_ctx = nullptr;
}

}  // namespace

ocni_ospf_ctx *morrat::new_ctx(yfw_map_ctx ctx)
{
    auto *c = static_cast<ocni_ospf_ctx *>(calloc(1, sizeof(ocni_ospf_ctx)));
    if (!c)
        yfw_map_assert_fail("((void *)0) != ospf_ctx", __FILE__, __LINE__, __func__);
    if (auto *old = static_cast<ocni_ospf_ctx *>(ctx->request->lib_ctx)) {
        c->read_scope = old->read_scope;
        memcpy(c->read_vrf, old->read_vrf, sizeof c->read_vrf);
    }
    free(ctx->request->lib_ctx);
    ctx->request->lib_ctx = c;
    ctx->request->lib_ctx_cleanup = free_ctx;
    return c;
}

bool morrat::dravo_present(uint8_t *flag)
{
    if (*flag)
        return true;
    char lib[512];
    if (plat_path(DRAVO_LIB_PATH, lib, sizeof lib) != 0 || access(lib, R_OK) != 0)
        return false;
    *flag = 1;
    return true;
}

zumet morrat::item_exists(uint8_t *flag, const char *item, bool *exists)
{
    *exists = false;
    if (!dravo_present(flag))
        return MORRAT_NO_DRAVO;
    dravo_conn_t c = nullptr;
    zumet s = _dravo_bind(&c, "/cfg/gl/ipv4-ospf/", 0);
    if (s != 0)
        return s;
    int32_t type = 0;
    void *data = nullptr;
    uint32_t len = 0;
    *exists = dravo_item_get(c, item, &type, &data, &len, 0) == 0;
    free(data);
    _dravo_unbind(c);
    return 0;
}

std::string morrat::te_item(const char *proc, const char *area, bool by_address)
{
    if (!proc || !area || !name_ok(proc) || strchr(area, '/'))
        return std::string();
    std::string pair = by_address ? std::string(area) + ",________" : std::string("________,") + area;
    char *enc = nullptr;
    uint32_t len = 0;
    if (dravo_string_encode(pair.c_str(), &enc, &len) != 0 || !enc)
        return std::string();
    std::string item = std::string("proc/") + proc + "/ord_f/default/ord_v/area/" + enc + "/ord_e/mpls_te";
    free(enc);
    return item;
}

const char *morrat::key_of(yfw_map_ctx ctx, const char *list, const char *leaf)
{
    char *v = nullptr;
    yfw_map_get_node_info(ctx, list, leaf, &v);
    return v;
}

bool morrat::state_only(yfw_map_ctx ctx) { return yfw_map_state_only_read(ctx) != 0; }

using namespace morrat;

extern "C" int yfw_map_oc_ospf_is_parent_state_node(yfw_map_ctx ctx)
{
    yfw_map_request *r = ctx->request;
    if (r->node_data_count == 0)
        return 0;
    const ondel_yfw_datatree *n = r->node_data[r->node_data_count - 1].node;
    return n && yfw_map_do_these_match(n->tag, "state");
}

extern "C" int yfw_map_oc_ospf_is_get_request_from_higher_node(const char *tag)
{
    static const char *const kTags[] = {"network-instances", "network-instance", "protocols", "config", "mpls",
                                        "igp-ldp-sync"};
    for (const char *t : kTags)
        if (yfw_map_do_these_match(tag, t))
            return 1;
    return 0;
}

extern "C" int is_ospf_default_vrf(const char *name)
{
    return !name || strcmp(name, "default") == 0 || strcmp(name, "DEFAULT") == 0;
}

extern "C" int yfw_map_oc_ospf_is_default_vrf_hierarchy(yfw_map_ctx ctx)
{
    return is_ospf_default_vrf(key_of(ctx, NI_LIST, "name"));
}

extern "C" int yfw_map_oc_ospf_is_instance_present(yfw_map_ctx ctx) { return key_of(ctx, NI_LIST, "name") != nullptr; }

extern "C" int ocni_ospf_is_ipaddr(const char *text)
{
    if (!text)
        return 0;
    std::string s = text;
    if (s.find('.') != std::string::npos) {
        size_t at = s.find_first_not_of('.');
        if (at != std::string::npos) {
            std::string part = s.substr(at, s.find('.', at) - at);
            long v = leading(part.c_str());
            return v >= 0 && v <= 255;
        }
    } else if (s.find(':') == std::string::npos) {
        return 0;
    }
    if (s.find(':') == std::string::npos)
        return 0;
    size_t at = s.find_first_not_of(':');
    if (at == std::string::npos)
        return 0;
    std::string part = s.substr(at, s.find(':', at) - at);
    if (part.size() != 4)
        return 0;
    for (char c : part)
        if ((unsigned char)c < 0x30 || (unsigned char)c > 0x66)
            return 0;
    return 1;
}

extern "C" const char *oc2vesk_ospf_network_type(const char *identity)
{
    for (auto &row : kTypes)
        if (yfw_map_do_these_match(identity, row[0]))
            return row[1];
    return nullptr;
}

extern "C" const char *vesk2oc_ospf_network_type(const char *value)
{
    for (auto &row : kTypes)
        if (yfw_map_do_these_match(value, row[1]))
            return row[0];
    return nullptr;
}

extern "C" zumet yfw_map_oc_ospf_add_path_flagged(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                  ondel_yfw_datatree *out, const char *def_path, const char *vrf_path,
                                                  const char *value, int list_flag)
{
    YFW_MAP_ASSERT_CTX(ctx);
    const char *v = value ? value : value_of(src);
    zumet s = 0;
    if (yfw_map_oc_ospf_is_instance_present(ctx)) {
        const char *p = yfw_map_oc_ospf_is_default_vrf_hierarchy(ctx) ? def_path : vrf_path;
        if (p)
            s = put(ctx, out, p, v, nullptr, list_flag, 0);
        return s;
    }
    if (def_path)
        s = put(ctx, out, def_path, v, nullptr, list_flag, 0);
    if (vrf_path)
        s = put(ctx, out, vrf_path, v, nullptr, list_flag, 0);
    return s;
}

extern "C" int yfw_ospfcfg_dravo_init(void)
{
    if (!dravo_present(&g_dravo_present))
        return -1;
    if (ospf_cfg_dravo_connid)
        return 0;
    return (int)_dravo_bind(&ospf_cfg_dravo_connid, "/cfg/gl/ipv4-ospf/", 4);
}

extern "C" zumet yfw_oc_ospf_dravo_vrf_lookup(yfw_map_ctx ctx, const char *vrf, char *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    // The name enters a search pattern: one holding "/" or a pattern
    // character would aim the search at another VRF.
    if (!vrf || !name_ok(vrf)) {
        YFW_ERR(ctx, "VRF name not usable in a data-store path");
        YFW_TRC(ctx, "End");
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    if (!ospf_cfg_dravo_connid) {
        zumet b = (zumet)yfw_ospfcfg_dravo_init();
        if (b != 0) {
            YFW_TRC(ctx, "Couldn't Find the VRF in dravo!");
            YFW_TRC(ctx, "End");
            return b;
        }
    }
    char pattern[257] = {0};
    snprintf(pattern, sizeof pattern, "proc/.*/ord_g/%s/ord_A/running", vrf);
    uint32_t count = (uint32_t)-1;
    dravo_datalist_t list = nullptr;
    zumet s = dravo_find_data(ospf_cfg_dravo_connid, pattern, "", &count, &list, 4, 0);
    if (s != 0) {
        YFW_TRC(ctx, "Couldn't Find the VRF in dravo!");
        YFW_TRC(ctx, "End");
        return s;
    }
    dravo_datalist_start(list);
    bool first = true;
    zumet end = 0;
    while (true) {
        const char *path = nullptr;
        int32_t type = 0;
        const void *data = nullptr;
        uint32_t len = 0, word = 0;
        end = dravo_datalist_next(list, &path, &type, &data, &len, &word);
        if (end != 0 || !path) {
            if (end == 0)
                end = DRAVO_ERR_NOT_FOUND;
            break;
        }
        if (first && !is_ospf_default_vrf(vrf)) {
            std::string p = path;
            size_t a = p.find('/');
            size_t b = a == std::string::npos ? a : p.find('/', a + 1);
            if (a != std::string::npos) {
                std::string proc = p.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
                snprintf(out, 64, "%s", proc.c_str());
            }
        }
        first = false;
    }
    dravo_datalist_free(list);
    YFW_TRC(ctx, "End");
    return end;
}

// ---- Context access and entry locators ----

namespace {

ondel_yfw_datatree *root_of(yfw_map_ctx ctx, ondel_yfw_datatree *ocni_ospf_ctx::*field)
{
    ocni_ospf_ctx *c = octx(ctx);
    if (!c) {
        YFW_ERR(ctx, "OSPF context doesn't exists");
        return nullptr;
    }
    if ((c->flags & 1) || !(c->*field))
        return nullptr;
    ctx->request->plist = c->*field;
    return c->*field;
}

}  // namespace

extern "C" ondel_yfw_datatree *oc_ospf_search_area_root(yfw_map_ctx ctx)
{
    return root_of(ctx, &ocni_ospf_ctx::area_root);
}
extern "C" ondel_yfw_datatree *oc_ospf_search_virtual_link_root(yfw_map_ctx ctx)
{
    return root_of(ctx, &ocni_ospf_ctx::vlink_root);
}
extern "C" ondel_yfw_datatree *oc_ospf_search_intf_root(yfw_map_ctx ctx)
{
    return root_of(ctx, &ocni_ospf_ctx::intf_root);
}
extern "C" ondel_yfw_datatree *oc_ospf_search_neighbor_root(yfw_map_ctx ctx)
{
    return root_of(ctx, &ocni_ospf_ctx::nbr_root);
}

extern "C" ondel_yfw_datatree *oc_ospf_search_list_vesk_cfg_instance(yfw_map_ctx ctx, ondel_yfw_datatree *out)
{
    ocni_ospf_ctx *c = octx(ctx);
    if (!c) {
        YFW_ERR(ctx, "OSPF context doesn't exists");
        return nullptr;
    }
    if (c->flags & 1)
        return nullptr;
    ondel_yfw_datatree *e = nullptr;
    if (yfw_map_ocni_ospf_search_not_deleted_list(ctx, out, &e, V_PROC, c->instance_name[0] ? c->instance_name : nullptr,
                                                  "process-name", native_ns()) != 0)
        return nullptr;
    ctx->request->plist = e;
    return e;
}

extern "C" ondel_yfw_datatree *vesk_ospf_search_instance(yfw_map_ctx ctx, ondel_yfw_datatree *out)
{
    const char *proc = key_of(ctx, V_PROC, "process-name");
    if (!proc) {
        YFW_ERR(ctx, "Missing ospf instance name");
        yfw_oc_error_path(ctx);
        return nullptr;
    }
    const char *vrf = key_of(ctx, V_VRF, "vrf-name");
    if (!vrf)
        vrf = "DEFAULT";
    ondel_yfw_datatree *ni = nullptr;
    if (yfw_map_search_list(ctx, out, &ni, NI_LIST, vrf, "name", MORRAT_NI_NS) != 0 || !ni) {
        YFW_ERR(ctx, "vrf not found");
        yfw_oc_error_path(ctx);
        return nullptr;
    }
    ctx->request->plist = ni;
    const char *values[2] = {"OSPF", proc};
    const char *names[2] = {"identifier", "name"};
    ondel_yfw_datatree *p = nullptr;
    if (yfw_map_ocni_ospf_search_list_multi_keys(ctx, ni, &p, "protocols/protocol", 2, values, names, MORRAT_NI_NS) !=
        0)
        return nullptr;
    ctx->request->plist = p;
    return p;
}

namespace {

// The area key and interface name (and neighbor address) of the walked name scope.
bool walked_scope(yfw_map_ctx ctx, std::string *area, std::string *intf, std::string *nbr)
{
    ocni_ospf_ctx *c = octx(ctx);
    const std::string f = is_ospf_default_vrf(c->vrf_name) ? V_DEF : V_VRF;
    const char *addr = key_of(ctx, (f + "/area-addresses/area-address").c_str(), "address");
    const char *id = key_of(ctx, (f + "/area-addresses/area-area-id").c_str(), "area-id");
    const char *name = nullptr, *n = nullptr;
    if (addr || id) {
        std::string scope = f + (addr ? "/area-addresses/area-address" : "/area-addresses/area-area-id") +
                            "/name-scopes/name-scope";
        name = key_of(ctx, scope.c_str(), "interface-name");
        if (nbr)
            n = key_of(ctx, (scope + "/neighbors/neighbor").c_str(), "neighbor-address");
    }
    if ((!addr && !id) || !name || (nbr && !n)) {
        YFW_ERR(ctx, "Invalid area/interface name");
        yfw_oc_error_path(ctx);
        return false;
    }
    *area = addr ? addr : id;
    *intf = name;
    if (nbr)
        *nbr = n;
    return true;
}

ondel_yfw_datatree *intf_entry(yfw_map_ctx ctx, ondel_yfw_datatree *out, std::string *nbr)
{
    if (!octx(ctx)) {
        YFW_ERR(ctx, "OSPF context doesn't exists");
        return nullptr;
    }
    std::string area, intf;
    if (!walked_scope(ctx, &area, &intf, nbr))
        return nullptr;
    ondel_yfw_datatree *proto = vesk_ospf_search_instance(ctx, out);
    if (!proto)
        return nullptr;
    ondel_yfw_datatree *a = nullptr;
    // Its status is not used: no area entry obtained answers none below.
    (void)yfw_map_ocni_ospf_search_or_add_subtree_list(ctx, proto, &a, NI_PROTO, "ospfv2/areas/area", area.c_str(),
                                                       "identifier", MORRAT_NI_NS);
    if (!a)
        return nullptr;
    ondel_yfw_datatree *i = nullptr;
    zumet s = yfw_map_ocni_ospf_search_or_add_subtree_list(ctx, a, &i, NI_AREA, "interfaces/interface", intf.c_str(),
                                                           "id", MORRAT_NI_NS);
    if (nbr) {
        (void)s;
        return i;
    }
    if (s != 0)
        return nullptr;
    ctx->request->plist = i;
    return i;
}

}  // namespace

extern "C" ondel_yfw_datatree *vesk_ospf_search_or_add_intf_list(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                                 ondel_yfw_datatree *out)
{
    (void)src;
    return intf_entry(ctx, out, nullptr);
}

extern "C" ondel_yfw_datatree *vesk_ospf_search_or_add_nbr_list(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                                ondel_yfw_datatree *out)
{
    (void)src;
    std::string nbr;
    ondel_yfw_datatree *i = intf_entry(ctx, out, &nbr);
    if (!i)
        return nullptr;
    ondel_yfw_datatree *n = nullptr;
    if (yfw_map_ocni_ospf_search_or_add_subtree_list(ctx, i, &n, NI_INTF, "neighbors/neighbor", nbr.c_str(),
                                                     "router-id", MORRAT_NI_NS) != 0)
        return nullptr;
    ctx->request->plist = n;
    return n;
}
