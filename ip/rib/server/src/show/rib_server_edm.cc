// Show-data server start, roots, schema, fixed directories and keys.
#include "rib_server_edm.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "coprin6_edm_bag.h"
#include "plat_root.h"
#include "rib_server_stats.h"
#include "rib_util.h"

namespace {
struct edm_binding {
    dravo_conn_t conn = nullptr;
    dravo_reg_t reg = 0;
};
// Guards the standby root, which the role change withdraws from another thread.
std::mutex g_edm_mu;
edm_binding g_edm_active, g_edm_stdby;

enum {
    H_DIR,
    H_SUMMARY,
    H_CLIENT,
    H_REDIST_INFO,
    H_TABLE_PROTO,
    H_NH,
    H_REDIST_TABLE,
    H_REDIST_TABLE_PROTO,
    H_REDIST_NH,
    H_DIR6,
    H_DIR7,
    H_DIR8,
    H_DIR9,
    H_DIR10,
    H_COUNT
};

const backend_handler_t k_handlers[H_COUNT] = {
    {0, nullptr, rib_edm_dir_list, nullptr, nullptr, nullptr, nullptr},
    {0, rib_edm_stats_summary_get, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0, rib_edm_client_stats_get, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0, rib_edm_client_stats_redist_get, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0, nullptr, nullptr, rib_edm_client_stats_table_proto_list, nullptr, nullptr, nullptr},
    {0, nullptr, nullptr, rib_edm_client_stats_table_nh_datalist, nullptr, nullptr, nullptr},
    {0, rib_edm_client_stats_redist_table_get, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0, nullptr, nullptr, rib_edm_client_stats_redist_table_proto_datalist, nullptr, nullptr, nullptr},
    {0, nullptr, nullptr, rib_edm_client_stats_redist_table_nh_datalist, nullptr, nullptr, nullptr},
    {6, nullptr, rib_edm_dir_list, nullptr, nullptr, nullptr, nullptr},
    {7, nullptr, rib_edm_dir_list, nullptr, nullptr, nullptr, nullptr},
    {8, nullptr, rib_edm_dir_list, nullptr, nullptr, nullptr, nullptr},
    {9, nullptr, rib_edm_dir_list, nullptr, nullptr, nullptr, nullptr},
    {10, nullptr, rib_edm_dir_list, nullptr, nullptr, nullptr, nullptr},
};

// Registered paths ("*" a text key) and their handler entries.
const struct {
    const char *path;
    int handler;
} k_paths[] = {
    {"statistics/summary", H_SUMMARY},
    {"client/*/stats/table/*/proto/*", H_TABLE_PROTO},
    {"client/*/stats/table/*/*", H_DIR7},
    {"client/*/stats/nexthop/table/*", H_NH},
    {"client/*/stats/nexthop/*", H_DIR8},
    {"client/*/stats/redist/table/*", H_REDIST_TABLE},
    {"client/*/stats/redist/table/*/proto/*", H_REDIST_TABLE_PROTO},
    {"client/*/stats/redist/nexthop/table/*", H_REDIST_NH},
    {"client/*/stats/redist/nexthop/*", H_DIR10},
    {"client/*/stats/redist/*", H_DIR9},
    {"client/*/stats/redist_info", H_REDIST_INFO},
    {"client/*/stats/client", H_CLIENT},
    {"client/*/stats/*", H_DIR6},
};

// The schema's node tree, built once from the paths.
struct edm_schema {
    std::deque<std::string> names;
    std::vector<backend_node_t> nodes;
    backend_schema_t schema{};

    int32_t child(int32_t parent, const std::string &comp)
    {
        int32_t *link = nullptr;
        int32_t first = parent < 0 ? (nodes.empty() ? -1 : 0) : nodes[parent].first_child;
        for (int32_t i = first; i >= 0; i = nodes[i].next_sibling) {
            const bool key = nodes[i].kind != BACKEND_NODE_NAME;
            if ((comp == "*" && key) || (comp != "*" && !key && comp == nodes[i].name))
                return i;
            link = &nodes[i].next_sibling;
        }
        const char *name = nullptr;
        if (comp != "*") {
            names.push_back(comp);
            name = names.back().c_str();
        }
        nodes.push_back({name, comp == "*" ? BACKEND_NODE_STRKEY : BACKEND_NODE_NAME, -1, -1, -1, 0});
        const auto idx = (int32_t)nodes.size() - 1;
        // push_back may have moved the vector: link again by index.
        if (link) {
            int32_t last = parent < 0 ? 0 : nodes[parent].first_child;
            while (nodes[last].next_sibling >= 0)
                last = nodes[last].next_sibling;
            nodes[last].next_sibling = idx;
        } else if (parent >= 0) {
            nodes[parent].first_child = idx;
            nodes[parent].container = 1;
        }
        return idx;
    }

    edm_schema()
    {
        for (const auto &p : k_paths) {
            int32_t node = -1;
            std::string path = p.path;
            size_t i = 0;
            while (i <= path.size()) {
                size_t j = path.find('/', i);
                if (j == std::string::npos)
                    j = path.size();
                node = child(node, path.substr(i, j - i));
                i = j + 1;
            }
            nodes[node].handler = p.handler;
        }
        schema = {nodes.data(), (uint32_t)nodes.size(), k_handlers, H_COUNT, nullptr};
    }
};

const edm_schema &edm_show_schema()
{
    static const edm_schema s;
    return s;
}

// The children of each fixed directory; a final "/" marks a directory.
const char *const k_dir6[] = {"client", "nexthop/", "redist/", "redist_info", "table/", nullptr};
const char *const k_dir7[] = {"proto/", nullptr};
const char *const k_dir8[] = {"table/", nullptr};
const char *const k_dir9[] = {"table/", "nexthop/", nullptr};

const char *const *dir_children(uint32_t kind)
{
    switch (kind) {
    case 6: return k_dir6;
    case 7: return k_dir7;
    case 8: case 10: return k_dir8;
    case 9: return k_dir9;
    default: return nullptr;
    }
}

zumet edm_register(edm_binding *b, const char *root, event_mgr *evm, uint32_t flag)
{
    zumet rc = dravo_bind(&b->conn, root, DRAVO_BIND_OPTION_OPER);
    if (rc != 0) {
        b->conn = nullptr;
        return rc;
    }
    dravo_edm_fns_t *fns = nullptr;
    rc = dravo_edm_fns_init(&fns);
    if (rc == 0)
        rc = dravo_edm_fns_get_init(fns, backend_edm_get_cb);
    if (rc == 0)
        rc = dravo_edm_fns_list_init(fns, backend_edm_list_cb);
    if (rc == 0)
        rc = dravo_edm_fns_datalist_init(fns, backend_edm_datalist_cb);
    if (rc == 0)
        rc = dravo_register_edm2(b->conn, "", fns, evm, const_cast<backend_schema_t *>(rib_edm_show_schema()), flag,
                                 &b->reg);
    dravo_edm_fns_free(fns);
    if (rc != 0) {
        dravo_unbind(b->conn);
        *b = edm_binding{};
    }
    return rc;
}

void edm_unregister(edm_binding *b)
{
    if (!b->conn)
        return;
    if (b->reg)
        dravo_edm_unregister(b->conn, b->reg);
    dravo_unbind(b->conn);
    *b = edm_binding{};
}
}  // namespace

const backend_schema_t *rib_edm_show_schema() { return &edm_show_schema().schema; }

zumet rib_edm_init(event_mgr *evm, const char *root, const char *stdby_root, const char *)
{
    char lib[512];
    if (plat_path(DRAVO_LIB_PATH, lib, sizeof lib) == 0 && access(lib, R_OK) != 0)
        return DRAVO_ERR_LIB_ABSENT;
    if (zumet rc = bag_register_all_coprin6_edm_bags(); rc != 0)
        return rc;
    if (zumet rc = edm_register(&g_edm_active, root, evm, 1); rc != 0)
        return rc;
    std::lock_guard<std::mutex> g(g_edm_mu);
    // A failed standby root leaves the active one serving.
    if (stdby_root)
        edm_register(&g_edm_stdby, stdby_root, evm, 0);
    return 0;
}

void rib_edm_shutdown()
{
    edm_unregister(&g_edm_active);
    std::lock_guard<std::mutex> g(g_edm_mu);
    edm_unregister(&g_edm_stdby);
}

void rib_edm_stdby_to_active_init()
{
    std::lock_guard<std::mutex> g(g_edm_mu);
    edm_unregister(&g_edm_stdby);
}

zumet rib_edm_dir_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args)
        return DRAVO_ERR_BAD_REQUEST;
    dravo_edm_list_t list = nullptr;
    if (zumet rc = dravo_edm_list_create(&list); rc != 0)
        return rc;
    const char *const *kids = dir_children(args->tag);
    const char *start = args->start && *args->start ? args->start : nullptr;
    uint32_t n = 0;
    for (; kids && *kids; kids++) {
        if (start) {
            if (strcmp(*kids, start) == 0)
                start = nullptr;
            continue;
        }
        if (n == args->count) {
            dravo_edm_list_set_more_flag(list);
            break;
        }
        const size_t len = strlen(*kids);
        const int32_t type = (*kids)[len - 1] == '/' ? DRAVO_ITEM_DATATYPE_DIR : DRAVO_ITEM_DATATYPE_BAG;
        if (zumet rc = dravo_edm_list_add(list, *kids, type, 0); rc != 0) {
            dravo_edm_list_free(list);
            return rc;
        }
        n++;
    }
    info->list = list;
    return 0;
}

zumet rib_edm_client_key(const backend_args_t *args, uint32_t k, uint16_t *id)
{
    if (k >= args->nkeys || (args->wildcard_mask >> k & 1))
        return DRAVO_ERR_BAD_REQUEST;
    const char *s = static_cast<const char *>(args->keys[k]);
    if (!s || !*s || *s == '-' || *s == '+')
        return DRAVO_ERR_BAD_REQUEST;
    errno = 0;
    char *end = nullptr;
    unsigned long v = strtoul(s, &end, 10);
    if (errno || *end || v > 2498)
        return DRAVO_ERR_BAD_REQUEST;
    *id = (uint16_t)v;
    return 0;
}

zumet rib_edm_table_key(const backend_args_t *args, uint32_t k, uint32_t *tableid)
{
    if (k >= args->nkeys || (args->wildcard_mask >> k & 1))
        return DRAVO_ERR_BAD_REQUEST;
    const char *s = static_cast<const char *>(args->keys[k]);
    if (!s || !*s || *s == '-' || *s == '+')
        return DRAVO_ERR_NOT_FOUND;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(s, &end, 0);
    if (errno || *end || v > UINT32_MAX || v == 0)
        return DRAVO_ERR_NOT_FOUND;
    *tableid = (uint32_t)v;
    return 0;
}

void rib_edm_get_reply(dravo_edm_info_t *info, void *buf, uint32_t len)
{
    info->type = DRAVO_ITEM_DATATYPE_BAG;
    info->data = buf;
    info->len = len;
}
