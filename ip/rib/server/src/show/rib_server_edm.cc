// Show-data server start, roots, schema, fixed directories and keys.
#include "rib_server_edm.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "addr_text.h"
#include "event_conn.h"
#include "coprin4_edm_bag.h"
#include "coprin6_edm_bag.h"
#include "plat_root.h"
#include "rib_cfg_standin.h"
#include "rib_db.h"
#include "rib_debug.h"
#include "rib_msgcat.h"
#include "rib_server_edm_show.h"
#include "rib_server_slave.h"
#include "rib_server_stats.h"
#include "rib_server_welk.h"
#include "rib_show_bag.h"
#include "rib_show_util.h"
#include "rib_util.h"
#include "sysmgr_procs.h"

namespace {
// Serves the show data: it binds the roots in the data store, builds the path tree that leads a
// request to its handler, and holds the key parsers and reply builders that handlers share.
// rib_edm_init registers the record descriptions, binds the roots, attaches a schema to them and
// starts the monitor, in that order, and undoes the binds when a later step fails. A request then
// arrives through the backend callbacks, and its handler reads the keys with the rib_edm_*_key
// functions and hands back a list or an encoded record. The bindings are file-wide state, and
// g_edm_mu settles the race between start and a role change over the standby root.
struct edm_binding {
    dravo_conn_t conn = nullptr;
    // 0 means not registered, so a binding can hold a connection without a registration between
    // edm_bind and edm_attach.
    dravo_reg_t reg = 0;
};
// Guards the standby root, which the role change withdraws from another thread.
std::mutex g_edm_mu;
// An empty conn marks a root as not bound, and the start, stop and role-change code decides by
// that alone.
edm_binding g_edm_active, g_edm_stdby, g_edm_ipc;
// Set once the process is active: the standby root is not served again.
bool g_edm_went_active = false;
// Called by rib_edm_init between the standby root's bind and its attach, with g_edm_mu not held;
// null outside tests.
void (*g_edm_before_stdby_attach)() = nullptr;

// Every registered path of the show schema ("*" a text key, "#" an
// integer key), the tag of its handler entry and the handlers.
struct edm_path {
    const char *path;
    // Lets rows share one handler: it reaches the handler as args->tag, from which
    // rib_edm_dir_list picks the directory to list.
    uint32_t tag;
    // A null entry means the path does not offer that operation.
    backend_edm_handler get, list, datalist;
};
// Goes in the list column of a fixed directory; such a row also needs a tag that dir_children
// knows, or the directory lists as empty.
#define L_ rib_edm_dir_list
// Fills the get, list and datalist columns at once, so the rows that use it differ just in path
// and tag.
#define VA_ rib_edm_vpnattrs_get, rib_edm_vpnattrs_list, rib_edm_vpnattrs_datalist
const edm_path k_paths[] = {
    {"table/*", 0, nullptr, rib_edm_list_all_tables, nullptr},
    {"table/*/nexthop_prefix/*/*/*/*", 0, nullptr, rib_edm_nh_notify_perclient_list, nullptr},
    {"table/*/nexthop_prefix/*/*/*/*/*/*/*/*/*/*/*/*", 0, nullptr, nullptr, rib_edm_nh_notify_prefix_datalist},
    {"table/*/nexthops_summary/*/#", 0, rib_edm_nh_notify_summary_get, nullptr, nullptr},
    {"table/*/summary/#", 0, nullptr, rib_edm_table_summary_list, rib_edm_table_summary_datalist},
    {"table/*/route-lexi/*/#", 0, rib_edm_table_route_get_lexi, nullptr, rib_edm_table_route_get_lexi_datalist},
    {"table/*/interface/*", 0, nullptr, rib_edm_table_interface_list, nullptr},
    {"table/*/interface/*/*", 0, rib_edm_table_interface_addr_get, rib_edm_table_interface_addr_list,
     rib_edm_table_interface_addr_datalist},
    {"table/*/*", 50, rib_edm_table_get, L_, nullptr},
    {"vrf/*", 0, nullptr, rib_edm_vrfs_list, nullptr},
    {"vrf/*/aft/nhg/*", 0, rib_edm_aft_nhg_get, rib_edm_aft_nhg_list, rib_edm_aft_nhg_datalist},
    {"vrf/*/aft/nh/*", 0, rib_edm_aft_nh_opaque_get, rib_edm_aft_nh_opaque_list, rib_edm_aft_nh_opaque_datalist},
    {"vrf/*/aft/*", 71, nullptr, L_, nullptr},
    {"vrf/*/afi/*", 35, nullptr, L_, nullptr},
    {"vrf/*/afi/*/safi/*", 32, nullptr, L_, nullptr},
    {"vrf/*/afi/*/safi/*/table/*", 0, nullptr, rib_edm_tables_list, nullptr},
    {"vrf/*/afi/*/safi/*/table/*/opaque/*/*/*/*/*/*", 0, rib_edm_table_opaque_get, rib_edm_table_opaque_list, nullptr},
    {"vrf/*/afi/*/safi/*/table/*/proto/*", 0, nullptr, rib_edm_table_protos_list, rib_edm_table_protos_datalist},
    {"vrf/*/afi/*/safi/*/table/*/proto/*/*", 0, nullptr, rib_edm_table_as_instance_list, nullptr},
    {"vrf/*/afi/*/safi/*/table/*/proto/*/*/route/*/*", 0, rib_edm_table_proto_route_get,
     rib_edm_table_proto_route_list, rib_edm_table_proto_route_datalist},
    {"vrf/*/afi/*/safi/*/table/*/proto/*/*/neighbour/*", 17, rib_edm_ti_obj_get, rib_edm_ti_obj_list,
     rib_edm_ti_obj_datalist},
    {"vrf/*/afi/*/safi/*/table/*/proto/*/*/*", 38, rib_edm_table_proto_get, L_, nullptr},
    {"vrf/*/afi/*/safi/*/table/*/route/*/*", 0, rib_edm_table_route_get, rib_edm_table_route_list,
     rib_edm_table_route_datalist},
    {"vrf/*/afi/*/safi/*/table/*/psdb/*", 20, rib_edm_psdb_get, rib_edm_psdb_list, rib_edm_psdb_datalist},
    {"vrf/*/afi/*/safi/*/table/*/psdb-nexthop/*/*", 21, rib_edm_psdb_get, rib_edm_psdb_list, rib_edm_psdb_datalist},
    {"vrf/*/afi/*/safi/*/table/*/plsdb/*", 22, rib_edm_plsdb_get, rib_edm_plsdb_list, rib_edm_plsdb_datalist},
    {"vrf/*/afi/*/safi/*/table/*/plsdb-prefix/*/*/*", 23, rib_edm_plsdb_get, rib_edm_plsdb_list, rib_edm_plsdb_datalist},
    {"vrf/*/afi/*/safi/*/table/*/route-nexthop/*/*/*/*", 1, rib_edm_table_route_get, rib_edm_table_route_list,
     rib_edm_table_route_datalist},
    {"vrf/*/afi/*/safi/*/table/*/adverts/*/*/*", 0, rib_edm_table_route_advert_get, nullptr,
     rib_edm_table_route_advert_datalist},
    {"vrf/*/afi/*/safi/*/table/*/route-longer/*/*/*/*", 2, rib_edm_table_route_get, rib_edm_table_route_list,
     rib_edm_table_route_datalist},
    {"vrf/*/afi/*/safi/*/table/*/destination/best_local/*", 0, rib_edm_table_destination_bestlocal_get, nullptr, nullptr},
    {"vrf/*/afi/*/safi/*/table/*/destination/next_hop/*", 0, rib_edm_table_destination_nexthop_get, nullptr, nullptr},
    {"vrf/*/afi/*/safi/*/table/*/destination/backup/*/*/*", 0, rib_edm_route_backup_get, nullptr,
     rib_edm_route_backup_datalist},
    {"vrf/*/afi/*/safi/*/table/*/destination/quarantine/*/*", 0, rib_edm_route_quarantine_get, nullptr, nullptr},
    {"vrf/*/afi/*/safi/*/table/*/destination/*", 37, nullptr, L_, nullptr},
    {"vrf/*/afi/*/safi/*/table/*/backup/*/*/*", 0, nullptr, rib_edm_table_backup_route_list,
     rib_edm_table_backup_route_datalist},
    {"vrf/*/afi/*/safi/*/table/*/show-backup/*/*/*", 0, nullptr, rib_edm_table_show_backup_route_list,
     rib_edm_table_show_backup_route_datalist},
    {"vrf/*/afi/*/safi/*/table/*/deleted/*/*/*/*", 0, nullptr, rib_edm_table_deleted_route_list,
     rib_edm_table_deleted_route_datalist},
    {"vrf/*/afi/*/safi/*/table/*/show-deleted/*/*/*/*", 0, nullptr, rib_edm_table_show_deleted_route_list,
     rib_edm_table_show_deleted_route_datalist},
    {"vrf/*/afi/*/safi/*/table/*/quarantine/*/*/*/*", 0, nullptr, nullptr, rib_edm_table_quarantine_datalist},
    {"vrf/*/afi/*/safi/*/table/*/nexthops/*/*/#/*/*/*/*/*/*/*/*/*/*/*", 0, rib_edm_nh_notify_get, rib_edm_nh_notify_list,
     rib_edm_nh_notify_datalist},
    {"vrf/*/afi/*/safi/*/table/*/*", 36, rib_edm_vrf_table_get, L_, nullptr},
    {"vrf/*/afi/*/safi/*/*", 34, nullptr, L_, nullptr},
    {"vrf/*/afi/*/*", 33, nullptr, L_, nullptr},
    {"vrf/*/*", 30, nullptr, L_, nullptr},
    {"client/*", 0, nullptr, rib_edm_clients_list, nullptr},
    {"client/*/redist/table/*", 0, nullptr, rib_edm_client_redist_tables_list, nullptr},
    {"client/*/redist/table/*/proto/*", 0, rib_edm_client_redist_table_proto_get,
     rib_edm_client_redist_table_proto_list, rib_edm_client_redist_table_proto_datalist},
    {"client/*/redist/table/*/*", 60, rib_edm_client_redist_table_get, L_, nullptr},
    {"client/*/redist/info/#", 12, rib_edm_client_redist_get, L_, nullptr},
    {"client/*/redist/opaque", 0, rib_edm_client_redist_opaque_get, nullptr, nullptr},
    {"client/*/redist/*", 11, nullptr, L_, nullptr},
    {"client/*/proto/table/*", 0, nullptr, rib_edm_client_proto_tables_list, nullptr},
    {"client/*/proto/table/*/proto/*", 0, rib_edm_client_proto_table_proto_get,
     rib_edm_client_proto_table_proto_list, rib_edm_client_proto_table_proto_datalist},
    {"client/*/proto/table/*/*", 62, rib_edm_client_proto_table_get, L_, nullptr},
    {"client/*/proto/*", 61, rib_edm_client_proto_get, L_, nullptr},
    {"client/*/stats/table/*", 0, nullptr, rib_edm_client_proto_tables_list, nullptr},
    {"client/*/stats/table/*/proto/*", 0, nullptr, nullptr, rib_edm_client_stats_table_proto_list},
    {"client/*/stats/table/*/*", 7, nullptr, L_, nullptr},
    {"client/*/stats/nexthop/table/*", 0, nullptr, nullptr, rib_edm_client_stats_table_nh_datalist},
    {"client/*/stats/nexthop/*", 8, nullptr, L_, nullptr},
    {"client/*/stats/redist/table/*", 0, rib_edm_client_stats_redist_table_get, nullptr, nullptr},
    {"client/*/stats/redist/table/*/proto/*", 0, nullptr, nullptr, rib_edm_client_stats_redist_table_proto_datalist},
    {"client/*/stats/redist/nexthop/table/*", 0, nullptr, nullptr, rib_edm_client_stats_redist_table_nh_datalist},
    {"client/*/stats/redist/nexthop/*", 10, nullptr, L_, nullptr},
    {"client/*/stats/redist/*", 9, nullptr, L_, nullptr},
    {"client/*/stats/redist_info", 0, rib_edm_client_stats_redist_get, nullptr, nullptr},
    {"client/*/stats/client", 0, rib_edm_client_stats_get, nullptr, nullptr},
    {"client/*/stats/*", 6, nullptr, L_, nullptr},
    {"client/*/opaque/table/*", 0, nullptr, rib_edm_client_proto_tables_list, nullptr},
    {"client/*/opaque/table/*/summary", 0, rib_edm_client_opaque_summary_get, nullptr, nullptr},
    {"client/*/opaque/table/*/deleted-summary", 0, rib_edm_client_opaque_deleted_summary_get, nullptr, nullptr},
    {"client/*/opaque/table/*/data/type/*", 16, nullptr, L_, nullptr},
    {"client/*/opaque/table/*/data/type/*/*", 0, nullptr, nullptr, rib_edm_client_opaque_datalist},
    {"client/*/opaque/table/*/data/*", 15, nullptr, L_, nullptr},
    {"client/*/opaque/table/*/deleted-data/type/*", 16, nullptr, L_, nullptr},
    {"client/*/opaque/table/*/deleted-data/type/*/*", 0, nullptr, nullptr, rib_edm_client_opaque_deleted_datalist},
    {"client/*/opaque/table/*/deleted-data/*", 15, nullptr, L_, nullptr},
    {"client/*/opaque/table/*/*", 14, nullptr, L_, nullptr},
    {"client/*/opaque/*", 13, nullptr, L_, nullptr},
    {"client/*/*", 0, rib_edm_client_get, rib_edm_client_list, nullptr},
    {"rpflist/table/*/route/*/*", 0, nullptr, nullptr, rib_edm_rpflist_datalist},
    {"rpflist/table/*/summary/*", 0, rib_edm_rpflist_summary_get, nullptr, rib_edm_rpflist_summary_datalist},
    {"nhids/table/*", 0, nullptr, rib_edm_list_all_tables, nullptr},
    {"nhids/table/*/summary/*", 0, rib_edm_nhid_get, rib_edm_nhid_list, rib_edm_nhid_datalist},
    {"nhids/table/*/summary-stats/*", 82, rib_edm_nhid_get, rib_edm_nhid_list, rib_edm_nhid_datalist},
    {"nhids/table/*/history/*", 0, rib_edm_nhid_hist_get, nullptr, rib_edm_nhid_hist_datalist},
    {"nhids/table/*/*", 81, nullptr, L_, nullptr},
    {"nhids/*", 80, nullptr, L_, nullptr},
    {"updategroup/*", 0, nullptr, rib_edm_ug_list, nullptr},
    {"updategroup/*/*", 0, rib_edm_ug_get, rib_edm_ug_list, nullptr},
    {"updategroup-pruned-nodes/*", 0, rib_edm_ug_pruned_nodes_get, nullptr, nullptr},
    {"maxdepth", 0, rib_edm_maxdepth_get, nullptr, nullptr},
    {"vpnattrs/summary", 0, rib_edm_vpnattrs_summ_get, nullptr, nullptr},
    {"vpnattrs/extcomms/*", 100, VA_},
    {"vpnattrs/mvpn/*", 101, VA_},
    {"vpnattrs/nnh/*", 107, VA_},
    {"vpnattrs/intf-index/*", 108, VA_},
    {"vpnattrs/srv6-sid/*", 109, VA_},
    {"vpnattrs/iid/*", 110, VA_},
    {"vpnattrs/l2-info/*", 111, VA_},
    {"vpnattrs/path-grouping-id/*", 114, VA_},
    {"vpnattrs/vpnpath-info/*", 113, VA_},
    {"vpnattrs/ip-tunnel-info/*", 115, VA_},
    {"vpnattrs/sl-id-info/*", 117, VA_},
    {"vpnattrs/via-srv6-sid/*", 112, VA_},
    {"vpnattrs/via-aft-id/*", 116, VA_},
    {"vpnattrs/*", 4, nullptr, L_, nullptr},
    {"statistics/summary", 0, rib_edm_stats_summary_get, nullptr, nullptr},
    {"standby/sync", 0, rib_edm_standby_sync_get, nullptr, nullptr},
    {"standby/reason", 0, rib_edm_standby_reason_get, nullptr, nullptr},
    {"iidmgr/gl/*", 41, nullptr, L_, nullptr},
    {"iidmgr/*", 40, nullptr, L_, nullptr},
    {"*", 3, nullptr, L_, nullptr},
};
#undef L_
#undef VA_
constexpr size_t k_npaths = sizeof k_paths / sizeof k_paths[0];

// The schema's node tree, built once from the paths.
struct edm_schema {
    // A deque, because nodes keep pointers into these strings: push_back on a deque leaves the
    // existing elements where they are, while a growing vector would move short strings and their
    // characters with them.
    std::deque<std::string> names;
    std::vector<backend_node_t> nodes;
    std::vector<backend_handler_t> handlers;
    backend_schema_t schema{};

    int32_t child(int32_t parent, const std::string &comp)
    {
        int32_t *link = nullptr;
        // Top-level nodes have no parent to hold their first link; the chain starts at node 0, the
        // first node ever added, or is empty before that.
        int32_t first = parent < 0 ? (nodes.empty() ? -1 : 0) : nodes[parent].first_child;
        for (int32_t i = first; i >= 0; i = nodes[i].next_sibling) {
            const int32_t kind = nodes[i].kind;
            // The two key kinds match by their marker and not by name, since key nodes carry a
            // null name that must not be compared.
            if ((comp == "*" && kind == BACKEND_NODE_STRKEY) || (comp == "#" && kind == BACKEND_NODE_INTKEY) ||
                (kind == BACKEND_NODE_NAME && comp == nodes[i].name))
                return i;
            // After the loop a non-null link means that the level already has siblings, and null
            // that the new node is the first one there.
            link = &nodes[i].next_sibling;
        }
        const char *name = nullptr;
        int32_t kind = comp == "*" ? BACKEND_NODE_STRKEY : comp == "#" ? BACKEND_NODE_INTKEY : BACKEND_NODE_NAME;
        if (kind == BACKEND_NODE_NAME) {
            names.push_back(comp);
            name = names.back().c_str();
        }
        // The new node starts with no child, no sibling, no handler and not as a container; later
        // calls and the constructor fill these in.
        nodes.push_back({name, kind, -1, -1, -1, 0});
        const auto idx = (int32_t)nodes.size() - 1;
        // push_back may have moved the vector: link again by index.
        if (link) {
            // Walks to the last sibling again from an index that is still valid; link itself may
            // point into the storage the vector has just given up.
            int32_t last = parent < 0 ? 0 : nodes[parent].first_child;
            while (nodes[last].next_sibling >= 0)
                last = nodes[last].next_sibling;
            nodes[last].next_sibling = idx;
        } else if (parent >= 0) {
            // The first child also turns its parent into a container. For the very first node
            // neither branch runs, as index 0 is by itself the start of the top level.
            nodes[parent].first_child = idx;
            nodes[parent].container = 1;
        }
        return idx;
    }

    edm_schema()
    {
        for (const auto &p : k_paths) {
            // One handler entry is added for each row, so the entry's index equals the row's index
            // in k_paths.
            handlers.push_back({p.tag, p.get, p.list, p.datalist, nullptr, nullptr, nullptr});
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
            nodes[node].handler = (int32_t)handlers.size() - 1;
        }
        // Taken last, because the pointers refer to the vectors' storage and one more push_back
        // could move it. They also tie the schema to this very object, so it must not be copied.
        schema = {nodes.data(), (uint32_t)nodes.size(), handlers.data(), (uint32_t)handlers.size(), nullptr};
    }
};

const edm_schema &edm_show_schema()
{
    // A function-local static is built once on the first call, even with several threads calling,
    // and lives to the end of the process, as the registered pointer needs.
    static const edm_schema s;
    return s;
}

// The children of each fixed directory; a final "/" marks a directory.
const char *const k_dir3[] = {"client/", "iidmgr/", "nhids/", "rpflist/", "table/", "vpnattrs/", "vrf/", nullptr};
// These names must agree with the parts used in k_paths: a client descends by the listed name, and
// a name without a matching path leads to no handler of its own.
const char *const k_dir4[] = {"extcomms/", "intf-index/", "iid/", "ip-tunnel-info/", "l2-info/", "mvpn/", "nnh/",
                              "path-grouping-id/", "sl-id-info/", "srv6-sid/", "summary", "via-aft-id/",
                              "via-srv6-sid/", "vpnpath-info/", nullptr};
const char *const k_dir6[] = {"client", "nexthop/", "redist/", "redist_info", "table/", nullptr};
const char *const k_dir7[] = {"proto/", nullptr};
const char *const k_dir8[] = {"table/", nullptr};
const char *const k_dir9[] = {"table/", "nexthop/", nullptr};
const char *const k_dir11[] = {"info/", "opaque", "table/", nullptr};
// The two values of the "#" key under redist/info; without a final "/" they are listed as records
// and not as directories.
const char *const k_dir12[] = {"0x0", "0x1", nullptr};
const char *const k_dir14[] = {"data/", "deleted-data/", "deleted-summary", "summary", nullptr};
const char *const k_dir15[] = {"type/", nullptr};
const char *const k_dir30[] = {"afi/", "aft/", nullptr};
const char *const k_dir32[] = {"Unicast/", "Multicast/", nullptr};
const char *const k_dir33[] = {"safi/", nullptr};
const char *const k_dir35_6[] = {"IPv6/", nullptr};
const char *const k_dir35_4[] = {"IPv4/", nullptr};
const char *const k_dir36[] = {"backup/", "deleted/", "destination/", "info", "nexthops/", "opaque/", "plsdb/",
                               "plsdb-prefix/", "proto/", "psdb/", "psdb-nexthop/", "quarantine/", "route/",
                               "route-longer/", "route-nexthop/", "show-backup/", "show-deleted/", nullptr};
const char *const k_dir37[] = {"best_local/", "next_hop/", "backup/", nullptr};
const char *const k_dir38[] = {"info", "neighbour/", "route/", nullptr};
const char *const k_dir40[] = {"gl/", nullptr};
const char *const k_dir41[] = {"act/", "stby/", nullptr};
const char *const k_dir50[] = {"info", "interface/", "route-lexi/", "summary/", nullptr};
const char *const k_dir60[] = {"info", "proto/", nullptr};
const char *const k_dir61[] = {"info", "table/", nullptr};
const char *const k_dir71[] = {"nh/", "nhg/", nullptr};
const char *const k_dir80[] = {"table/", nullptr};
const char *const k_dir81[] = {"history/", "summary/", nullptr};

// "0/" to "21/": the opaque types, built on first use.
const char *const *opaque_type_dirs()
{
    static const struct types {
        // Four bytes hold the longest name exactly: "21/" is three characters and the terminating
        // null. A type number of three digits would be cut.
        char names[22][4];
        // One place more than there are names, for the null that ends the list as in the fixed
        // arrays.
        const char *list[23];
        types()
        {
            for (int i = 0; i < 22; i++) {
                snprintf(names[i], sizeof names[i], "%d/", i);
                // The list points into the object's own names, which is why the object stays a
                // static and is never copied.
                list[i] = names[i];
            }
            list[22] = nullptr;
        }
    } t;
    return t.list;
}

// Gives the null-ended child list for a directory tag, or null for an unknown one, which
// rib_edm_dir_list answers with an empty list. The tags of all rows that use L_ have a case here;
// a new L_ row needs one too.
const char *const *dir_children(uint32_t kind)
{
    switch (kind) {
    case 3: return k_dir3;
    case 4: return k_dir4;
    case 5: case 16: return opaque_type_dirs();
    case 6: return k_dir6;
    case 7: return k_dir7;
    // Four different directories whose sole child is "table/" share one array.
    case 8: case 10: case 13: case 34: return k_dir8;
    case 9: return k_dir9;
    case 11: return k_dir11;
    case 12: return k_dir12;
    case 14: return k_dir14;
    case 15: return k_dir15;
    case 30: return k_dir30;
    case 32: return k_dir32;
    case 33: return k_dir33;
    // Depends on the running server and not on the tag alone: family 1 lists "IPv4/", and any
    // other value "IPv6/".
    case 35: return rib_db_afi() == 1 ? k_dir35_4 : k_dir35_6;
    case 36: return k_dir36;
    case 37: return k_dir37;
    case 38: return k_dir38;
    case 40: return k_dir40;
    case 41: return k_dir41;
    case 50: return k_dir50;
    case 60: case 62: return k_dir60;
    case 61: return k_dir61;
    case 71: return k_dir71;
    case 80: return k_dir80;
    case 81: return k_dir81;
    default: return nullptr;
    }
}

// The IPC root's one path: the protocols of a table, as raw records.
struct ipc_schema {
    // The path has ten parts, so nodes 0 to 9 are used, and the schema is given that count.
    backend_node_t nodes[12];
    // Offers a datalist and nothing else, so the IPC root answers neither get nor list on this
    // path.
    backend_handler_t handler{0, nullptr, nullptr, rib_edm_table_ipc_protos_datalist, nullptr, nullptr, nullptr};
    backend_schema_t schema{};
    ipc_schema()
    {
        // vrf/*/afi/*/safi/*/table/*/proto/*
        static const char *const comps[] = {"vrf", "*", "afi", "*", "safi", "*", "table", "*", "proto", "*"};
        for (int i = 0; i < 10; i++) {
            const bool key = comps[i][0] == '*';
            // The nodes form a plain chain without siblings: node i has i + 1 as its child and is
            // a container. Node 9, the protocol key, has no child and alone refers to handler 0.
            nodes[i] = {key ? nullptr : comps[i], key ? BACKEND_NODE_STRKEY : BACKEND_NODE_NAME, i < 9 ? i + 1 : -1,
                        -1, i == 9 ? 0 : -1, i < 9 ? 1 : 0};
        }
        // Points into this object's own arrays, so it holds only while the object stays in place;
        // ipc_show_schema keeps it in a static.
        schema = {nodes, 10, &handler, 1, nullptr};
    }
};

const backend_schema_t *ipc_show_schema()
{
    static const ipc_schema s;
    return &s.schema;
}

zumet edm_bind(edm_binding *b, const char *root)
{
    // A failed bind leaves conn null, whatever the library wrote there, so that edm_unregister and
    // rib_edm_roots see the root as unbound.
    zumet rc = dravo_bind(&b->conn, root, DRAVO_BIND_OPTION_OPER);
    if (rc != 0)
        b->conn = nullptr;
    return rc;
}

// Registers the schema on a bound root; a failure unbinds it.
zumet edm_attach(edm_binding *b, event_mgr *evm, uint32_t flag, const backend_schema_t *schema = rib_edm_show_schema())
{
    // Each step runs only if those before it succeeded, and rc keeps the first failure; the
    // cleanup below is then common to all outcomes.
    dravo_edm_fns_t *fns = nullptr;
    zumet rc = dravo_edm_fns_init(&fns);
    if (rc == 0)
        rc = dravo_edm_fns_get_init(fns, backend_edm_get_cb);
    if (rc == 0)
        rc = dravo_edm_fns_list_init(fns, backend_edm_list_cb);
    if (rc == 0)
        rc = dravo_edm_fns_datalist_init(fns, backend_edm_datalist_cb);
    // The cast is there because the call takes a non-const pointer. Both schemas passed here are
    // statics that outlive the registration.
    if (rc == 0)
        rc = dravo_register_edm2(b->conn, "", fns, evm, const_cast<backend_schema_t *>(schema), flag, &b->reg);
    // The function table is released on success as well as on failure; it serves just to carry the
    // callbacks into the registration.
    dravo_edm_fns_free(fns);
    if (rc != 0) {
        // Clearing the binding after the unbind keeps a later edm_unregister from unbinding the
        // same connection twice.
        dravo_unbind(b->conn);
        *b = edm_binding{};
    }
    return rc;
}

void edm_unregister(edm_binding *b)
{
    // Makes the call harmless on a root never bound or already withdrawn, so the failure path of
    // rib_edm_init can run it on all three roots at any stage.
    if (!b->conn)
        return;
    // The registration goes before its connection, since it is withdrawn through that connection;
    // reg is 0 when the start failed between bind and attach.
    if (b->reg)
        dravo_edm_unregister(b->conn, b->reg);
    dravo_unbind(b->conn);
    *b = edm_binding{};
}
}  // namespace

const backend_schema_t *rib_edm_show_schema() { return &edm_show_schema().schema; }

namespace {
char g_process_name[256];
}

extern "C" __attribute__((visibility("default"))) int process_name(void)
{
    // Tells the callee how much room the buffer has. The name goes into the shared g_process_name,
    // and the return value is just the callee's code.
    uint32_t len = sizeof g_process_name;
    return sysmgr_get_proc_name(g_process_name, &len);
}

const char *rib_edm_process_name()
{
    // An empty buffer means that the name is not known yet, so as long as it stays empty each call
    // asks again.
    if (!g_process_name[0])
        process_name();
    return g_process_name;
}

namespace {
// The monitor: a connection bound at "/oper/" that the event manager
// watches and opens again when it goes, so that a data store that comes
// back is noticed; the active root's channel is read back on each connect.
event_conn_t *g_mon_ec = nullptr;
// Non-null exactly while a monitor connection is bound; rib_edm_monitor_bound reports this.
dravo_conn_t g_mon_conn = nullptr;
// The channel id last read from the active root, or -1 when none is known.
int g_mon_tracked = -1;

int rib_dravo_conn_connect(void *)
{
    // This runs again for each new attempt, so a connection left from the previous one is released
    // before a new one takes its place.
    if (g_mon_conn) {
        dravo_unbind(g_mon_conn);
        g_mon_conn = nullptr;
    }
    if (dravo_bind(&g_mon_conn, "/oper/", DRAVO_BIND_OPTION_MONITOR) != 0) {
        g_mon_conn = nullptr;
        return -1;
    }
    int coid = -1;
    // The event manager watches a channel id, so a bound connection that cannot supply one is of
    // no use: it is dropped and the attempt reported as failed with -1.
    if (dravo_conn_to_coid(g_mon_conn, &coid) != 0 || coid < 0) {
        dravo_unbind(g_mon_conn);
        g_mon_conn = nullptr;
        return -1;
    }
    return coid;
}

void rib_dravo_conn_handler(event_conn_t *ec, unsigned event, void *)
{
    // UP is handled first and returns, so if UP and DOWN came in one event the connection would be
    // kept.
    if (event & EVENT_CONN_UP) {
        RIB_ASSERT_MSG(g_mon_conn != nullptr, "rib_dravo_conn_handler: no monitor connection");
        if (g_edm_active.conn) {
            // Reset before the call, so that a failed read does not leave the channel of an
            // earlier connection in place. Without a bound active root the old value stays.
            g_mon_tracked = -1;
            if (zumet rc = dravo_conn_to_coid(g_edm_active.conn, &g_mon_tracked); rc != 0)
                RIB_ERRMSG(invalid_dravo_error, (int)rc);
        }
        // With no channel known for the active root, the monitor asks for another open, which
        // leads to a new connect and a new chance to read it.
        if (g_mon_tracked == -1)
            event_conn_open(ec);
        return;
    }
    if (event & (EVENT_CONN_DOWN | EVENT_CONN_ERROR)) {
        // The connection may already be gone, so it is tested first; clearing it afterwards stops
        // rib_dravo_conn_connect from unbinding it again.
        if (g_mon_conn)
            dravo_unbind(g_mon_conn);
        g_mon_conn = nullptr;
    }
}

void monitor_start(event_mgr *evm)
{
    // Does nothing without an event manager or when a monitor already exists, so a second start
    // does not create another one.
    if (!evm || g_mon_ec)
        return;
    event_conn_t *ec = nullptr;
    // Failing to create the monitor is not reported: rib_edm_init still succeeds, and the roots
    // are served without it.
    if (event_conn_create(&ec, evm, rib_dravo_conn_connect, &g_mon_conn, 14) != 0)
        return;
    event_conn_setretry(ec, 10, 0);
    event_conn_notify(ec, EVENT_CONN_UP | EVENT_CONN_DOWN | EVENT_CONN_ERROR, rib_dravo_conn_handler);
    // Recorded before the open, so that monitor_stop can find and destroy it whatever the open
    // leads to.
    g_mon_ec = ec;
    event_conn_open(ec);
}

void monitor_stop()
{
    // The watcher goes before the connection: while it exists it can call rib_dravo_conn_connect,
    // which would bind g_mon_conn again.
    if (g_mon_ec)
        event_conn_destroy(g_mon_ec);
    g_mon_ec = nullptr;
    if (g_mon_conn)
        dravo_unbind(g_mon_conn);
    g_mon_conn = nullptr;
}
}  // namespace

bool rib_edm_monitor_bound() { return g_mon_conn != nullptr; }

zumet rib_edm_init(event_mgr *evm, const char *root, const char *stdby_root, const char *ipc_root)
{
    char lib[512];
    // The start is refused only when the path resolves and the file there cannot be read. When no
    // path can be built the check is skipped and the binds below decide.
    if (plat_path(DRAVO_LIB_PATH, lib, sizeof lib) == 0 && access(lib, R_OK) != 0)
        return DRAVO_ERR_LIB_ABSENT;
    // Descriptions are registered before any root is bound, so these early returns have nothing to
    // undo.
    if (zumet rc = rib_db_afi() == 1 ? bag_register_all_coprin4_edm_bags() : bag_register_all_coprin6_edm_bags();
        rc != 0)
        return rc;
    if (zumet rc = bag_register_all_rib_show_bags(); rc != 0)
        return rc;
    // The IPv4 server's information-source records carry the IPv6 name (the
    // one description both export): unregistered, no reader could decode them.
    if (rib_db_afi() == 1) {
        if (zumet rc = bag_register_start(); rc != 0)
            return rc;
        if (zumet rc = bag_register(coprin6_edm_infosrc_cnt_bag_getfn()); rc != 0) {
            // An opened registration round must be closed: by the abort when adding the
            // description fails, else by bag_register_end.
            bag_register_abort();
            return rc;
        }
        if (zumet rc = bag_register_end(); rc != 0)
            return rc;
    }
    // A failed start ends the process: it leaves no root bound behind.
    auto unbind_all = [] {
        // Takes g_edm_mu itself, and std::mutex is not recursive: calling this lambda with the
        // lock held would deadlock. That is why the standby steps below carry their result out of
        // the locked block before acting on it.
        rib_edm_thresh_unbind();
        edm_unregister(&g_edm_ipc);
        std::lock_guard<std::mutex> g(g_edm_mu);
        edm_unregister(&g_edm_stdby);
        edm_unregister(&g_edm_active);
    };
    // The first bind; if it fails no root is held yet, so it returns without the cleanup.
    if (zumet rc = edm_bind(&g_edm_active, root); rc != 0)
        return rc;
    zumet stdby_rc = 0;
    {
        std::lock_guard<std::mutex> g(g_edm_mu);
        // If the role change has already happened, the standby root is never bound, and the attach
        // further down finds no connection and is skipped.
        if (stdby_root && !g_edm_went_active)
            stdby_rc = edm_bind(&g_edm_stdby, stdby_root);
    }
    if (stdby_rc != 0) {
        unbind_all();
        return stdby_rc;
    }
    // From here on, each failure goes through unbind_all, which also releases what this call
    // bound.
    if (zumet rc = rib_edm_thresh_bind(); rc != 0) {
        unbind_all();
        return rc;
    }
    if (ipc_root) {
        if (zumet rc = edm_bind(&g_edm_ipc, ipc_root); rc != 0) {
            unbind_all();
            return rc;
        }
    }
    auto fail = [&unbind_all](zumet rc) {
        unbind_all();
        return rc;
    };
    // A failed edm_attach has already unbound and cleared its own root, so unbind_all passes over
    // that one and releases the others.
    if (zumet rc = edm_attach(&g_edm_active, evm, 1); rc != 0)
        return fail(rc);
    if (ipc_root) {
        // The IPC root gets its own schema with one path in place of the full show schema.
        if (zumet rc = edm_attach(&g_edm_ipc, evm, 0, ipc_show_schema()); rc != 0)
            return fail(rc);
    }
    // Runs without the lock, so the hook can itself call rib_edm_stdby_to_active_init, which takes
    // it.
    if (g_edm_before_stdby_attach)
        g_edm_before_stdby_attach();
    zumet attach_rc = 0;
    {
        // Only while the process has not become active since the bind.
        std::lock_guard<std::mutex> g(g_edm_mu);
        if (g_edm_stdby.conn)
            attach_rc = edm_attach(&g_edm_stdby, evm, 0);
    }
    if (attach_rc != 0)
        return fail(attach_rc);
    // Comes after the active root is attached, because the monitor's UP handler reads the channel
    // of that root's connection.
    monitor_start(evm);
    rib_timestamp_offset_update();
    return 0;
}

void rib_edm_shutdown()
{
    edm_unregister(&g_edm_active);
    {
        // The role change may withdraw the same root from another thread; whichever comes second
        // finds the binding empty and does nothing.
        std::lock_guard<std::mutex> g(g_edm_mu);
        edm_unregister(&g_edm_stdby);
    }
    rib_edm_thresh_unbind();
    monitor_stop();
    iidmgr_edm_shutdown();
}

void rib_edm_stdby_to_active_init()
{
    // Setting the flag and withdrawing the root under one lock covers each moment of a running
    // start. Before the bind, the flag prevents it; between bind and attach, the empty connection
    // skips the attach; after the attach, the registration is withdrawn here.
    std::lock_guard<std::mutex> g(g_edm_mu);
    g_edm_went_active = true;
    edm_unregister(&g_edm_stdby);
}

rib_edm_roots_t rib_edm_roots()
{
    // Reports, for the active and then the standby root, whether it is bound and whether it is
    // registered.
    std::lock_guard<std::mutex> g(g_edm_mu);
    return {g_edm_active.conn != nullptr, g_edm_active.reg != 0, g_edm_stdby.conn != nullptr, g_edm_stdby.reg != 0};
}

void rib_edm_test_before_stdby_attach(void (*fn)()) { g_edm_before_stdby_attach = fn; }

void rib_edm_test_forget_active()
{
    // Clears just the flag, so that a later rib_edm_init binds the standby root again; it does not
    // bring back a withdrawn one.
    std::lock_guard<std::mutex> g(g_edm_mu);
    g_edm_went_active = false;
}

zumet rib_edm_dir_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    // Answers one page of a fixed directory, starting after args->start. For tag 37 and a count of
    // 2, the first page is "best_local/" and "next_hop/" with the more flag set; a request
    // starting at "next_hop/" then gets "backup/" without the flag.
    if (!info || !args || info->count == 0)
        return DRAVO_ERR_BAD_REQUEST;
    dravo_edm_list_t list = nullptr;
    if (zumet rc = dravo_edm_list_create(&list); rc != 0)
        return rc;
    const char *const *kids = dir_children(args->tag);
    // A null or empty start means from the beginning.
    const char *start = args->start && *args->start ? args->start : nullptr;
    uint32_t n = 0;
    for (; kids && *kids; kids++) {
        // Names are skipped up to and including start, which the previous page already gave. A
        // start that matches no child skips them all and yields an empty list.
        if (start) {
            if (strcmp(*kids, start) == 0)
                start = nullptr;
            continue;
        }
        // Tested when a further child is at hand, so a page that ends exactly with the last child
        // does not claim that more follows.
        if (n == args->count) {
            dravo_edm_list_set_more_flag(list);
            break;
        }
        const size_t len = strlen(*kids);
        // The final "/" decides the type and stays part of the name: "route/" is a directory,
        // "info" a record. No name in the arrays is empty, so len - 1 is valid.
        const int32_t type = (*kids)[len - 1] == '/' ? DRAVO_ITEM_DATATYPE_DIR : DRAVO_ITEM_DATATYPE_BAG;
        if (zumet rc = dravo_edm_list_add(list, *kids, type, 0); rc != 0) {
            dravo_edm_list_free(list);
            return rc;
        }
        n++;
    }
    // The list changes hands only here; on the failure paths above it has been freed and info is
    // left as it was.
    info->list = list;
    return 0;
}

namespace {
// A whole number in the given base (0: C notation); false for a sign, an
// empty text, trailing text or more than 64 bits.
bool parse_u64(const char *s, int base, uint64_t *out)
{
    // strtoull takes a minus sign and wraps the value, so "-1" would come back as the largest
    // 64-bit number; signs are therefore refused beforehand.
    if (!s || !*s || *s == '-' || *s == '+' || *s == ' ')
        return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old value would make
    // a good number look bad.
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = strtoull(s, &end, base);
    // end stops at the first character that is not part of the number, so this refuses both "12x"
    // and a text with no digits at all.
    if (errno || *end)
        return false;
    *out = v;
    return true;
}
}  // namespace

// Base 10 takes leading zeros as plain digits: "010" is 10 here but 8 in rib_edm_parse_num, where
// "0x10" is 16.
bool rib_edm_parse_dec(const char *text, uint64_t *out) { return parse_u64(text, 10, out); }
bool rib_edm_parse_num(const char *text, uint64_t *out) { return parse_u64(text, 0, out); }

const char *rib_edm_key_text(const backend_args_t *args, uint32_t k)
{
    // Null stands for a key that is absent or a wildcard. The index is tested first, so that the
    // mask is shifted only for keys the request has.
    if (!args || k >= args->nkeys || (args->wildcard_mask >> k & 1))
        return nullptr;
    return static_cast<const char *>(args->keys[k]);
}

zumet rib_edm_client_key(const backend_args_t *args, uint32_t k, uint16_t *id)
{
    uint64_t v = 0;
    // A missing key arrives as null, which parse_u64 refuses, so it needs no test of its own. The
    // upper limit also keeps the cast to 16 bits from losing anything.
    if (!parse_u64(rib_edm_key_text(args, k), 10, &v) || v > 2498)
        return DRAVO_ERR_BAD_REQUEST;
    *id = (uint16_t)v;
    return 0;
}

zumet rib_edm_table_key(const backend_args_t *args, uint32_t k, uint32_t *tableid)
{
    // Tested here and not through rib_edm_key_text's null, because the answers differ: an absent
    // or wildcard key is a bad request, while a text that names no table is not found.
    if (!args || k >= args->nkeys || (args->wildcard_mask >> k & 1))
        return DRAVO_ERR_BAD_REQUEST;
    uint64_t v = 0;
    // Base 0 reads the "0x..." form that tableid_visit writes into the directory names. Id 0 is
    // refused, as it is in rib_edm_table_id_from_names.
    if (!parse_u64(static_cast<const char *>(args->keys[k]), 0, &v) || v > UINT32_MAX || v == 0)
        return DRAVO_ERR_NOT_FOUND;
    *tableid = (uint32_t)v;
    return 0;
}

zumet rib_edm_vrf_key(const char *key, char *name, size_t size)
{
    if (!key)
        return DRAVO_ERR_BAD_REQUEST;
    return rib_edm_decode_vrf_name(key, name, size) == 0 ? 0 : DRAVO_ERR_NOT_FOUND;
}

zumet rib_edm_table_id_from_names(const char *vrf, const char *afi_name, const char *safi_name, const char *table,
                                  uint32_t *tableid)
{
    if (!vrf || !afi_name || !safi_name || !table || !tableid)
        return DRAVO_ERR_BAD_REQUEST;
    const uint32_t afi = rib_edm_afi_from_text(afi_name), safi = rib_edm_safi_from_text(safi_name);
    // 0 from either conversion means that the text is not a known family name.
    if (!afi || !safi)
        return DRAVO_ERR_NOT_FOUND;
    uint32_t id = 0;
    if (zumet rc = rib_welk_vrfname2id(vrf, afi, safi, table, &id); rc != 0)
        return rc;
    // A lookup can succeed and still give id 0, which counts as no table; *tableid is left alone
    // in that case.
    if (id == 0)
        return DRAVO_ERR_NOT_FOUND;
    *tableid = id;
    return 0;
}

zumet rib_edm_table_id_from_keys(const backend_args_t *args, uint32_t first, uint32_t *tableid)
{
    // Takes four keys in a row from first: VRF, address family, sub-family and table name. One
    // that is missing or a wildcard makes the whole request bad, since a single table must be
    // named.
    const char *k[4];
    for (uint32_t i = 0; i < 4; i++)
        if (!(k[i] = rib_edm_key_text(args, first + i)))
            return DRAVO_ERR_BAD_REQUEST;
    // The VRF key is in its encoded directory form and must be decoded before the lookup; the
    // other three are used as they stand.
    char vrf[RIB_EDM_VRF_NAME_MAX + 1];
    if (zumet rc = rib_edm_vrf_key(k[0], vrf, sizeof vrf); rc != 0)
        return rc;
    return rib_edm_table_id_from_names(vrf, k[1], k[2], k[3], tableid);
}

zumet rib_edm_prefix_len_key(const char *text, uint32_t *len)
{
    uint64_t v = 0;
    // The length is hexadecimal, as rib_edm_route_key_string writes it: "18" is 24 and "80" is
    // 128. Read as decimal it would name another route.
    if (!parse_u64(text, 16, &v) || v > rib_db_max_prefix_len())
        return DRAVO_ERR_BAD_REQUEST;
    *len = (uint32_t)v;
    return 0;
}

zumet rib_edm_addr_key(const char *text, uint8_t addr[16]) { return rib_edm_hex_addr_parse(text, addr, nullptr); }

zumet rib_edm_hex_addr_parse(const char *text, uint8_t addr[16], uint32_t *family)
{
    // Cleared first, so that an empty text leaves an all-zero address and an IPv4 address has
    // zeros in its last 12 bytes.
    memset(addr, 0, 16);
    ip_addr_text_t a;
    if (zumet rc = hex_string2ip_addr(text, &a); rc != 0)
        return rc;
    // Stored before the check of the printable form, so the caller may find it set even when the
    // result is DRAVO_ERR_NOT_FOUND.
    if (family)
        *family = a.family == 10 ? 2 : 1;
    if (!text[0])
        return 0;
    // The printable form must read back as an address of the server's family.
    char printable[64];
    const int af = rib_db_afi() == 1 ? AF_INET : AF_INET6;
    uint8_t back[16] = {};
    // inet_pton accepts text of the requested family alone, so an IPv6 address on an IPv4 server
    // is answered as not found.
    if (ip_addr_string(&a, printable, sizeof printable) != 0 || inet_pton(af, printable, back) != 1)
        return DRAVO_ERR_NOT_FOUND;
    memcpy(addr, back, af == AF_INET ? 4 : 16);
    return 0;
}

zumet rib_edm_route_key_string(const uint8_t *addr, uint32_t len, char *out, size_t size)
{
    // Written by hand: every record of a route page is named here, and a
    // formatted print was a measurable part of a page.
    char name[48];
    if (zumet rc = rib_edm_addr_hex_string(addr, name, sizeof name); rc != 0)
        return rc;
    size_t n = strlen(name);
    static const char k_hex[] = "0123456789abcdef";
    const uint32_t l = len & 0xffu;
    name[n++] = ',';
    // The high digit is written only when it is not zero: 8 gives ",8", 24 gives ",18" and 128
    // gives ",80". rib_edm_prefix_len_key reads the part after the comma back.
    if (l >= 16)
        name[n++] = k_hex[l >> 4];
    name[n++] = k_hex[l & 15];
    // n does not yet count the terminating null, so a text of exactly size characters is refused
    // as well; out is not touched then.
    if (n >= size)
        return DRAVO_ERR_BAD_REQUEST;
    memcpy(out, name, n);
    out[n] = '\0';
    return 0;
}

// Null args count as a request without a page size.
uint32_t rib_edm_page(const backend_args_t *args) { return backend_page_size(args ? args->count : 0); }

// Mind the order: the IPv6 description comes first, though the test is for IPv4.
const bag_desc_t *rib_edm_desc(const bag_desc_t *v6, const bag_desc_t *v4) { return rib_db_afi() == 1 ? v4 : v6; }

zumet rib_edm_reply_record(dravo_edm_info_t *info, const void *rec, const bag_desc_t *desc)
{
    void *buf = nullptr;
    uint32_t len = 0;
    if (zumet rc = bag_encode(&buf, &len, rec, desc); rc != 0)
        return rc;
    // Passes the encoded buffer on to info, so it must not be freed here; a failed encode returns
    // before info is changed.
    rib_edm_get_reply(info, buf, len);
    return 0;
}

zumet rib_edm_datalist_add_record(dravo_edm_list_t list, const char *name, const void *rec, const bag_desc_t *desc)
{
    void *buf = nullptr;
    uint32_t len = 0;
    zumet rc = bag_encode(&buf, &len, rec, desc);
    if (rc == 0)
        rc = dravo_edm_datalist_add(list, name, DRAVO_ITEM_DATATYPE_BAG, 0, buf, len);
    // Unlike in rib_edm_reply_record, the buffer stays with this function and is freed whether or
    // not the add succeeded; after a failed encode with no buffer, free gets null and does
    // nothing.
    free(buf);
    return rc;
}

namespace {
// Table names as directories.
zumet names_reply(dravo_edm_info_t *info, const std::vector<std::string> &names)
{
    // Sends all names in one reply, with no start, page size or more flag.
    dravo_edm_list_t list = nullptr;
    if (zumet rc = dravo_edm_list_create(&list); rc != 0)
        return rc;
    for (const auto &n : names) {
        // The name is cut to 32 characters before the "/" is added, so the slash that marks a
        // directory is never lost.
        const std::string dir = n.substr(0, 32) + "/";
        if (zumet rc = dravo_edm_list_add(list, dir.c_str(), DRAVO_ITEM_DATATYPE_DIR, 0); rc != 0) {
            dravo_edm_list_free(list);
            return rc;
        }
    }
    info->list = list;
    return 0;
}

int tableid_visit(uint32_t tableid, void *arg)
{
    auto *names = static_cast<std::vector<std::string> *>(arg);
    char name[16];
    // The longest result, "0xffffffff/", takes 11 characters and the null, which fits in the 16
    // bytes.
    snprintf(name, sizeof name, "0x%x/", tableid);
    names->push_back(name);
    return 0;
}
}  // namespace

zumet rib_edm_vrfs_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args)
        return DRAVO_ERR_BAD_REQUEST;
    // Fetches the name anew for each request, as the walk below reads the shared buffer directly
    // and not through rib_edm_process_name.
    process_name();
    rib_vrf_walk_t *walk = nullptr;
    if (zumet rc = rib_get_all_vrfs_(g_process_name, "default", &walk); rc != 0)
        return rc;
    dravo_edm_list_t list = nullptr;
    if (zumet rc = dravo_edm_list_create(&list); rc != 0) {
        rib_free_all_vrfs_(walk);
        return rc;
    }
    zumet rc = 0;
    char name[RIB_EDM_VRF_NAME_MAX + 1];
    while ((rc = rib_iterate_all_vrfs_(walk, name, sizeof name)) == 0) {
        char dir[RIB_EDM_VRF_DIR_NAME_SIZE];
        // A VRF whose name cannot be written as a directory name is left out, and the others are
        // still listed.
        if (rib_edm_encode_vrf_dir_name(name, dir, sizeof dir) != 0)
            continue;
        if (zumet add = dravo_edm_list_add(list, dir, DRAVO_ITEM_DATATYPE_DIR, 0); add != 0) {
            // Both the walk and the unfinished list belong to this function until the end, so a
            // failed add releases the two of them.
            rib_free_all_vrfs_(walk);
            dravo_edm_list_free(list);
            return add;
        }
    }
    rib_free_all_vrfs_(walk);
    // A registry code ends the walk: the names so far go with it.
    info->list = list;
    return rc == RIB_UTIL_ERR_END ? 0 : rc;
}

zumet rib_edm_tables_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args)
        return DRAVO_ERR_BAD_REQUEST;
    const char *vrf = rib_edm_key_text(args, 0);
    // The path has a fourth key, the table, whose value is not read: this call lists the names
    // that it can take.
    if (!vrf || args->nkeys < 4)
        return DRAVO_ERR_BAD_REQUEST;
    char vrf_name[RIB_EDM_VRF_NAME_MAX + 1];
    if (zumet rc = rib_edm_vrf_key(vrf, vrf_name, sizeof vrf_name); rc != 0)
        return rc;
    const uint32_t afi = rib_edm_afi_from_text(rib_edm_key_text(args, 1));
    const uint32_t safi = rib_edm_safi_from_text(rib_edm_key_text(args, 2));
    if (!afi || !safi)
        return DRAVO_ERR_NOT_FOUND;
    process_name();
    std::vector<std::string> names;
    rib_tbl_walk_t *walk = nullptr;
    const char no_table[RIB_EDM_VRF_NAME_MAX + 1] = "";
    zumet rc = rib_get_all_tbls_(g_process_name, "default", vrf_name, afi, 0, safi, no_table, &walk);
    if (rc == 0) {
        char name[RIB_EDM_VRF_NAME_MAX + 1];
        while ((rc = rib_iterate_all_tbls_(walk, name, sizeof name)) == 0)
            names.emplace_back(name);
        // The end code is the normal way out of the loop and becomes success; any other code stays
        // in rc and is returned further down, after the walk is freed.
        if (rc == RIB_UTIL_ERR_END)
            rc = 0;
        rib_free_all_tbls_(walk);
    }
    if (rc != 0 && rib_debug_on(RIB_DEBUG_EDM))
        rib_debug_line(RIB_DEBUG_EDM, "%s%s: %s", rib_debug_pre(RIB_DEBUG_EDM, nullptr), "rib_edm_tables_list",
                       zumet_strerror(rc));
    // A registry code ends the walk and is the answer: a failed list hands
    // nothing over (the store would not free it).
    if (rc != 0)
        return rc;
    return names_reply(info, names);
}

zumet rib_edm_list_all_tables(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args)
        return DRAVO_ERR_BAD_REQUEST;
    std::vector<std::string> names;
    // The ids are gathered first and the reply is built after the walk, so a failed add never has
    // to break off the walk.
    rib_db_walk_all_tableids(tableid_visit, &names, "rib_edm_list_all_tables");
    dravo_edm_list_t list = nullptr;
    if (zumet rc = dravo_edm_list_create(&list); rc != 0)
        return rc;
    for (const auto &n : names) {
        if (zumet rc = dravo_edm_list_add(list, n.c_str(), DRAVO_ITEM_DATATYPE_DIR, 0); rc != 0) {
            dravo_edm_list_free(list);
            return rc;
        }
    }
    info->list = list;
    return 0;
}

namespace {
// A string item's reply: a copy of text the data store frees.
zumet string_reply(dravo_edm_info_t *info, const char *value)
{
    if (!info)
        return DRAVO_ERR_BAD_REQUEST;
    char *text = strdup(value);
    if (!text)
        return (zumet)ENOMEM;
    info->type = DRAVO_ITEM_DATATYPE_STRING;
    info->data = text;
    // Counts the terminating null: "abc" is sent with length 4.
    info->len = (uint32_t)strlen(text) + 1;
    return 0;
}
}  // namespace

zumet rib_edm_standby_sync_get(dravo_edm_info_t *info, const backend_args_t *)
{
    return string_reply(info, rib_slave_sync_text());
}

zumet rib_edm_standby_reason_get(dravo_edm_info_t *info, const backend_args_t *)
{
    // string_reply makes its copy within this same expression, so the pointer from c_str() need
    // not last beyond it.
    return string_reply(info, rib_slave_sync_reason().c_str());
}

void rib_edm_get_reply(dravo_edm_info_t *info, void *buf, uint32_t len)
{
    // Stores the pointer itself and makes no copy, so the caller must not free or reuse buf
    // afterwards.
    info->type = DRAVO_ITEM_DATATYPE_BAG;
    info->data = buf;
    info->len = len;
}
