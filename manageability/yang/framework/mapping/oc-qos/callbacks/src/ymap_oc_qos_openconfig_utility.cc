// Native policy-map output helpers: the policy-map, rule and class-map
// entries the callbacks write, the search for an output entry the request
// is not deleting, the names of the native objects the library makes, and
// the reading of stored policy-manager records.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dravo.h"
#include "ocqos_records_bag.h"
#include "quorrel_man.h"

extern "C" dravo_conn_t ocqos_policymgr_dravo_connid;

namespace {

const char *const kPmap = "/policy-manager/policy-maps/policy-map";
const char *const kCmap = "/policy-manager/class-maps/class-map";

bool ends_with(const char *path, const char *leaf)
{
    size_t n = strlen(path), l = strlen(leaf);
    return n >= l && strcmp(path + n - l, leaf) == 0;
}

bool key_leaf(const char *path)
{
    for (const char *leaf : {"/policy-map/name", "/policy-map/type", "/class-map/name", "/class-map/type",
                             "/policy-map-rule/class-name", "/policy-map-rule/class-type", "/policy-map-rule/class-type/"})
        if (ends_with(path, leaf))
            return true;
    return false;
}

zumet add(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *value,
          const ondel_yfw_datatree *src, int list_flag)
{
    return quorrel_pm_add(ctx, out, path, value, src, list_flag);
}

zumet add_under(yfw_map_ctx ctx, ondel_yfw_datatree *entry, const char *path, const char *value,
                const ondel_yfw_datatree *src, int list_flag)
{
    return quorrel_pm_add(ctx, entry, path, value, src, list_flag);
}


}  // namespace

QUORREL_INTERNAL zumet quorrel_pm_add(yfw_map_ctx ctx, ondel_yfw_datatree *tree, const char *path, const char *value,
                                      const ondel_yfw_datatree *src, int list_flag)
{
    ondel_yfw_datatree *made = nullptr;
    zumet s = yfw_map_datatree_add_path_flagged(ctx, tree, path, QUORREL_PMGR_NS, value, src, &made, list_flag, 0);
    if (s == 0 && made && value && key_leaf(path))
        made->is_key = 1;
    return s;
}

QUORREL_INTERNAL zumet ocqos_policy_map_list_datatree_add_or_del(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                 ondel_yfw_datatree *out, const char *pmap)
{
    YFW_TRC(ctx, "Start");
    zumet s = add(ctx, out, kPmap, nullptr, node, 1);
    if (s == 0)
        s = add(ctx, out, "/policy-manager/policy-maps/policy-map/name", pmap, node, 0);
    if (s == 0)
        s = add(ctx, out, "/policy-manager/policy-maps/policy-map/type", "qos", node, 0);
    YFW_TRC(ctx, "End: status 0x%x", s);
    return s;
}

QUORREL_INTERNAL zumet ocqos_cmap_search_not_deleted_list(yfw_map_ctx ctx, ondel_yfw_datatree *tree,
                                                          ondel_yfw_datatree **found, const char *list_path,
                                                          const char *key_value, const char *key, const char *ns)
{
    yfw_oc_error_path(ctx);
    char *path = yfw_strdup(list_path, "YFW_MAP");
    if (!path)
        return YFW_MAP_ERR_NO_CHILDREN;
    zumet s = YFW_MAP_ERR_INVALID_ARGS;
    ondel_yfw_datatree *holder = tree;
    const char *entry_tag = nullptr;
    if (yfw_map_get_list(ctx, &holder, path, ns) == 0 && holder &&
        yfw_map_get_last_token_from_path(ctx, path, &entry_tag) == 0 && entry_tag) {
        yfw_oc_error_path(ctx);
        if (!yfw_node_has_children(holder)) {
            s = YFW_MAP_ERR_INVALID_ARGS;
        } else if (!holder->children) {
            YFW_ERR(ctx, "Failed to get subtrees!");
        } else {
            for (uint32_t i = 0; i < holder->child_count; i++) {
                ondel_yfw_datatree *c = &holder->children[i];
                ondel_yfw_datatree *k = nullptr;
                if (!c->tag || !yfw_map_do_these_match(c->tag, entry_tag))
                    continue;
                if (yfw_map_datatree_get_subtree(c, &k, key, key_value, 0) != 0 || !k)
                    continue;
                if ((c->flags & YFW_NODE_OP) && (c->op == YFW_MAP_OP_DELETE || c->op == YFW_MAP_OP_REMOVE))
                    continue;
                YFW_TRC_AT(ctx, "ocqos_cmap_iterate_not_deleted_list", "found %s %s", entry_tag, key_value);
                *found = c;
                s = 0;
                break;
            }
        }
    }
    ovra_named_free(path);
    return s;
}

QUORREL_INTERNAL zumet ocqos_class_info_in_pmap_rule_update(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                            ondel_yfw_datatree *out, const char *pmap,
                                                            const char *cmap)
{
    YFW_TRC(ctx, "Start");
    ondel_yfw_datatree *maps = nullptr, *entry = nullptr;
    zumet s = yfw_map_search_list(ctx, out, &maps, "/policy-manager/policy-maps", nullptr, "policy-map",
                                  QUORREL_PMGR_NS);
    if (s != 0)
        return s;
    s = ocqos_cmap_search_not_deleted_list(ctx, maps, &entry, "/policy-map", pmap, "name", QUORREL_PMGR_NS);
    if (s != 0)
        return s;
    YFW_TRC(ctx, "Insert class-name under list policy-map name:%s ", pmap);
    s = add_under(ctx, entry, "/policy-map-rule", nullptr, node, 1);
    if (s == 0)
        s = add_under(ctx, entry, "/policy-map-rule/class-type", "qos", node, 0);
    if (s == 0)
        s = add_under(ctx, entry, "/policy-map-rule/class-name", cmap, node, 0);
    YFW_TRC(ctx, "End");
    return s;
}

QUORREL_INTERNAL zumet ocqos_class_info_in_pmap_rule_update_two(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                ondel_yfw_datatree *out, const char *cmap)
{
    YFW_TRC(ctx, "Start");
    zumet s = add(ctx, out, kCmap, nullptr, node, 1);
    if (s == 0)
        s = add(ctx, out, "/policy-manager/class-maps/class-map/type", "qos", node, 0);
    if (s == 0)
        s = add(ctx, out, "/policy-manager/class-maps/class-map/name", cmap, node, 0);
    YFW_TRC(ctx, "End: status 0x%x", s);
    return s;
}

QUORREL_INTERNAL void ocqos_concat_policyname_and_seqnum(yfw_map_ctx ctx, char *buf, const char *seq)
{
    char *name = nullptr;
    if (yfw_map_get_node_info(ctx, "/qos/scheduler-policies/scheduler-policy", "name", &name) == 0 && name)
        snprintf(buf, QUORREL_NAME_MAX, "%s%s%s", name, "__seq__", seq ? seq : "");
}

QUORREL_INTERNAL void ocqos_policyname_and_seqinfix_concat(yfw_map_ctx, const char *pname, char *buf)
{
    snprintf(buf, QUORREL_NAME_MAX, "%s%s", pname ? pname : "", "__seq__");
}

QUORREL_INTERNAL void ocqos_policyname_and_intfinfix_concat(yfw_map_ctx, const char *pname, char *buf)
{
    snprintf(buf, QUORREL_NAME_MAX, "%s%s", pname ? pname : "", "__intf__");
}

QUORREL_INTERNAL zumet ocqos_policyname_and_intfname_concat(yfw_map_ctx ctx, const ondel_yfw_datatree *,
                                                            ondel_yfw_datatree *, const char *ifname, char *buf)
{
    char *name = nullptr;
    zumet s = yfw_map_get_node_info(ctx, "/qos/interfaces/interface/output/scheduler-policy/config", "name", &name);
    if (name)
        snprintf(buf, QUORREL_IFNAME_MAX, "%s%s%s", name, "__intf__", ifname ? ifname : "");
    else
        YFW_ERR(ctx, "Policy name not configured");
    return s;
}

QUORREL_INTERNAL void ocqos_concat_queue_name(yfw_map_ctx, char *buf, const char *qname)
{
    if (qname)
        snprintf(buf, QUORREL_NAME_MAX, "%s%s", "oc_queue_", qname);
}

QUORREL_INTERNAL void convert_to_internal_ifname_qos(const void *, char *buf, const char *name)
{
    if (!buf || !name)
        return;
    char tmp[QUORREL_IFNAME_MAX];
    if (yfw_strncpy_s(__func__, tmp, sizeof tmp, name, sizeof tmp) != 0)
        return;
    tmp[QUORREL_IFNAME_MAX - 1] = '\0';
    for (char *p = tmp; *p; p++)
        if (*p == '/')
            *p = '_';
    memcpy(buf, tmp, sizeof tmp);
}

QUORREL_INTERNAL zumet ocqos_interface_name(yfw_map_ctx ctx, char *buf)
{
    char *id = nullptr;
    if (yfw_map_get_node_info(ctx, "/qos/interfaces/interface", "interface-id", &id) != 0 || !id) {
        YFW_TRC(ctx, "End");
        return YFW_MAP_ERR_NO_CHILDREN;
    }
    convert_to_internal_ifname_qos(nullptr, buf, id);
    return 0;
}

namespace {

const bag_desc_t *desc_of(bool policy_map) { return policy_map ? &policy_map_bg_bag : &class_map_bg_bag; }

}  // namespace

QUORREL_INTERNAL zumet quorrel_record_read(yfw_map_ctx ctx, bool policy_map, const char *name, void *rec)
{
    if (!name)
        return YFW_MAP_ERR_INVALID_ARGS;
    char *enc = nullptr;
    uint32_t enc_len = 0;
    zumet s = dravo_string_encode(name, &enc, &enc_len);
    if (s != 0) {
        if (policy_map)
            YFW_ERR(ctx, "%% Failed to Encode policy-map. Error: %s.\n", zumet_strerror(s));
        else
            YFW_ERR(ctx, "%% Failed to Encode class-map. Error: %s.\n", zumet_strerror(s));
        free(enc);
        return s;
    }
    char path[QUORREL_NAME_MAX * 3 + 64];
    snprintf(path, sizeof path, "%s/type/0x1/name/%s/def", policy_map ? "policymap" : "classmap", enc);
    free(enc);
    int32_t type = DRAVO_ITEM_DATATYPE_BAG;
    void *buf = nullptr;
    uint32_t len = 0;
    s = dravo_item_get(ocqos_policymgr_dravo_connid, path, &type, &buf, &len, 0);
    if (s == DRAVO_ERR_NOT_FOUND) {
        YFW_TRC(ctx, "%s '%s' not configured\n.", policy_map ? "Policy-map" : "Class-map", name);
        return s;
    }
    if (s != 0) {
        if (policy_map)
            YFW_ERR(ctx, "Error retrieving policy-map '%s' info. Error: %s.\n", name, zumet_strerror(s));
        else
            YFW_ERR(ctx, "Error retrieving class-map '%s' info. Error: %s.\n", name, zumet_strerror(s));
        return s;
    }
    memset(rec, 0, policy_map ? sizeof(policy_map_bg_t) : sizeof(class_map_bg_t));
    s = bag_decode(buf, len, rec, desc_of(policy_map));
    free(buf);
    if (s != 0)
        YFW_ERR(ctx, "%% Failed to decode policy-map data. Error: %s.\n", zumet_strerror(s));
    return s;
}

QUORREL_INTERNAL void quorrel_record_free(yfw_map_ctx ctx, bool policy_map, void *rec)
{
    zumet s = bag_free_indirections(rec, desc_of(policy_map));
    if (s != 0)
        YFW_ERR(ctx, "bag_free_indirections failed, rc(0x%x) : %s", s, zumet_strerror(s));
}

QUORREL_INTERNAL zumet quorrel_record_names(yfw_map_ctx ctx, bool policy_map, char ***names, uint32_t *count,
                                            bool quiet_missing)
{
    *names = nullptr;
    *count = 0;
    const char *dir = policy_map ? "policymap/type/0x1/name/" : "classmap/type/0x1/name/";
    uint32_t n = 0;
    dravo_list_t list = nullptr;
    zumet s = dravo_list(ocqos_policymgr_dravo_connid, dir, "", &n, &list, 0);
    if (s != 0) {
        if (!(quiet_missing && s == DRAVO_ERR_NOT_FOUND))
            // One line: compilers name different lines of a call that spans several.
            YFW_ERR(ctx, "Unable to find items in Dravo: path:%s%s, error:%s", "/cfg/gl/policymgr/", dir, zumet_strerror(s));
        return s;
    }
    char **out = static_cast<char **>(calloc(n ? n : 1, sizeof(char *)));
    uint32_t got = 0;
    const char *item;
    int32_t type = DRAVO_ITEM_DATATYPE_BAG;
    uint32_t len;
    while (out && got < n && (s = dravo_list_next(list, &item, &type, &len)) == 0) {
        std::string comp(item, len);
        comp = comp.substr(0, comp.find('/'));
        char *dec = nullptr;
        int32_t dlen = 0;
        if (dravo_string_decode(comp.c_str(), &dec, &dlen) != 0 || !dec) {
            s = YFW_MAP_ERR_NO_CHILDREN;
            break;
        }
        out[got++] = dec;
    }
    dravo_list_free(list);
    if (!out)
        return YFW_MAP_ERR_NO_CHILDREN;
    if (s != 0 && s != DRAVO_ERR_NOT_FOUND) {
        YFW_ERR(ctx, "Unable to iterate the dravo list: error:%s", zumet_strerror(s));
        quorrel_record_names_free(out, got);
        return s;
    }
    *names = out;
    *count = got;
    return 0;
}

QUORREL_INTERNAL void quorrel_record_names_free(char **names, uint32_t count)
{
    for (uint32_t i = 0; names && i < count; i++)
        free(names[i]);
    free(names);
}
