// Batch messages 32883: walk the items, apply them table by table, answer
// per table, route and path.
#include "rib_wire.h"
#include "rib_batch.h"
#include "rib_role.h"
#include "rib_core_hooks.h"
#include "rib_pathlist_shared.h"
#include "rib_aft.h"
#include "rib_batch_args.h"
#include "rib_batch_records.h"

#include <arpa/inet.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "msg_server.h"
#include "rcmd_lib.h"
#include "rib_db.h"
#include "rib_db_hooks.h"
#include "rib_debug.h"
#include "rib_label_rpf.h"
#include "rib_opaque_db.h"
#include "rib_errors.h"
#include "rib_io.h"
#include "rib_local_label.h"
#include "rib_msgcat.h"
#include "rib_proto.h"
#include "rib_loop.h"
#include "rib_queue.h"
#include "rib_proto_reg.h"
#include "rib_proto_sync.h"
#include "rib_route.h"
#include "rib_route_ops.h"
#include "rib_route_proto_path.h"
#include "rib_stats.h"
#include "rib_trace.h"
#include "rib_util.h"

bool rib_batch_nh_event_after_flush = false;

namespace {
// Item fields ahead of the address slots lie at the same place in both
// builds; the build's own positions of the rest come from its layout.
using route_in = rib_batch_route_in<16>;
using add_path = rib_batch_add_path_in<16>;
using del_path = rib_batch_del_path_in<16>;
#define RF(f) offsetof(route_in, bori_fixed.f)
#define PA(f) offsetof(add_path, f)
#define PD(f) offsetof(del_path, f)

const char *const k_proto_names[] = {nullptr,      "connected", "local",     "static",      "bgp",
                                     "rip",        "isis",      "ospf",      "fr_sfrar",    "dagr",
                                     "subscriber", "local",     "local",     "local",       "igrp",
                                     "eigrp",      "rpl",       "atm_saar",  "atm_inarp",   "lisp",
                                     "application", "mobile",   "orrspf",    "te-client",   "local-srv6",
                                     "local-iid"};

// Bytes each typed entry must have, by type (0: length checked apart).
int route_entry_ok(uint8_t type, const uint8_t *v, uint16_t len)
{
    switch (type) {
    case 13: {
        // Algorithm labels: 1..256 entries of 12 bytes.
        if (len < 4)
            return 0;
        uint16_t n;
        memcpy(&n, v + 2, 2);
        return n >= 1 && n <= 256 && len == 4u + 12u * n;
    }
    case 14: return len == 256;
    case 15: return len == 168;
    case 16: return len == 1;
    case 17: return len == 4;
    case 18: return len == 24;
    default: return 0;
    }
}

int path_entry_ok(uint8_t type, const uint8_t *v, uint16_t len)
{
    uint16_t n;
    switch (type) {
    case 1:
        if (len < 4)
            return 0;
        memcpy(&n, v, 2);
        return n <= 8 && len == 4u + 8u * n;
    case 2:
        if (len < 4)
            return 0;
        memcpy(&n, v, 2);
        return n <= 512 && len == 4u + 8u * n;
    case 3: return len == 4;
    case 4: return len >= 16 && v[0] >= 1 && v[0] <= 24 && len == 16u + 32u * v[0];
    case 5: return len == 40;
    case 6: return len == 16;
    case 7: return len == 24;
    case 9: return len == 4;
    case 10: return len == 24;
    case 11: return len == 24;
    case 12: return len == 8 && (v[0] == 1 || v[0] == 2);
    default: return 0;
    }
}

// Typed entries: each type once, every length inside the set.
bool entries_ok(const uint8_t *set, uint32_t set_len, bool route)
{
    uint32_t seen = 0, off = 0;
    while (off < set_len) {
        if ((uint64_t)off + 4 > set_len)
            return false;
        uint8_t type = set[off];
        uint16_t len;
        memcpy(&len, set + off + 2, 2);
        if ((uint64_t)off + 4 + len > set_len || type >= 32 || (seen >> type & 1))
            return false;
        if (!(route ? route_entry_ok(type, set + off + 4, len) : path_entry_ok(type, set + off + 4, len)))
            return false;
        seen |= 1u << type;
        off += 4u + len;
    }
    return true;
}

// Route properties of a route item: the SRv6 endpoint behaviour, the
// property bytes, the layer-2 route type (entry 16) and the algorithm
// (entry 17).
void rib_batch_route_props(const uint8_t *it, const uint8_t *set, uint32_t set_len, rib_route_attrs *a)
{
    a->srv6_func = be32(it + RF(borfi_srv6_func));
    a->traffic_index = it[RF(borfi_property)];
    a->route_precedence = it[RF(borfi_precedence)];
    a->qos_group = it[RF(borfi_qos_group)];
    a->flow_tag = it[RF(borfi_flow_tag)];
    a->fwd_class = it[RF(borfi_fwd_class)];
    a->type_bits = it[RF(borfi_svd_type)] & 0x3u;
    for (uint32_t off = 0; off + 4 <= set_len;) {
        uint16_t len;
        memcpy(&len, set + off + 2, 2);
        if ((uint64_t)off + 4 + len > set_len)
            break;
        const uint8_t *v = set + off + 4;
        if (set[off] == 16 && len >= 1)
            a->type_bits = (uint8_t)(a->type_bits | (v[0] & 0x3u) << 2);
        if (set[off] == 17 && len >= 4) {
            uint32_t algo;
            memcpy(&algo, v, 4);
            a->flex_algo = (uint8_t)algo;
        }
        off += 4u + len;
    }
}

// The path's VPN attribute values (after its attribute set, in bit order)
// are kept as entries of the path's own set, types RIB_PATH_ATTR_VPN_BASE
// + bit, which no producer can send. False when they do not fit the set.
bool rib_batch_path_keep_vpn(rib_path_t &x, const uint8_t *vals, std::vector<uint8_t> *out)
{
    static const uint8_t sz[6] = {24, 8, 8, 8, 8, 8};
    out->assign(x.attr, x.attr + x.attr_len);
    for (uint32_t i = 0; i < 6; i++) {
        if (!(x.vpn_bits >> i & 1))
            continue;
        uint8_t hdr[4] = {(uint8_t)(RIB_PATH_ATTR_VPN_BASE + i), 0, 0, 0};
        uint16_t len = sz[i];
        memcpy(hdr + 2, &len, 2);
        out->insert(out->end(), hdr, hdr + 4);
        out->insert(out->end(), vals, vals + len);
        vals += len;
    }
    if (out->size() > 0xFFFF)
        return false;
    x.attr = out->data();
    x.attr_len = (uint16_t)out->size();
    return true;
}
}  // namespace

// One batch in progress.
struct rib_batch_ctx {
    rib_client_t *client;
    const rib_batch_layout *lay;
    uint32_t afi;
    uint8_t *reply;
    int16_t result;
    uint8_t *table_rec;
    rib_db_t *db;
    rib_proto_t *proto;
    rib_client_proto_t *cproto;
    bool proto_local_iid;  // the protocol is the local IID one
    bool usable;
    bool routes_done;  // routes of the current table were processed
    bool nh_check;     // a next-hop convergence check is pending
    uint32_t nprotos;
    uint32_t last_tableid;  // of the last table item
    uint16_t hdr_proto;
    int prev_proto_result;
    uint64_t ts;
    rib_stats_batch_t stats;                // this message's running counts
    rib_stats_batch_result_t stats_result;  // the first failure, or success
    // The route item just before, when it made a new route whose paths
    // built a plain shared list: a next item the same but for its prefix
    // takes that list without building its paths (null item: none).
    struct {
        const uint8_t *item;
        size_t len;
        rib_pathlist_t *pl;
        rib_db_t *db;
        rib_proto_t *proto;
        rib_client_proto_t *cproto;
        int pres;  // every path's result
        const uint8_t *paths_rec;  // its first path record in the reply (null: not in one run)
        // Its first path's flags before their fold into the route's.
        uint64_t client_flags0;
    } last_new;
    // Found before the table was taken, for the item in hand: the item
    // before it whose bytes it repeats but for its prefix and AFT id (null:
    // none, or not compared ahead).
    const uint8_t *same_as;
    size_t plain_len;  // plain_item_len of the item in hand
    // The last path plain_item_len reached, and the paths up to it.
    const uint8_t *plain_last;
    uint16_t plain_paths;
    bool same_known;   // same_as and plain_len were found ahead for this item
};

namespace {
using batch = rib_batch_ctx;

// The first failure of a message is the result its statistics count.
void stats_fail(batch &b, rib_stats_batch_result_t r)
{
    if (b.stats_result == RIB_STATS_BATCH_SUCCESS)
        b.stats_result = r;
}
rib_stats_batch_result_t stats_lookup_result(int tbl_lkup_result)
{
    switch (tbl_lkup_result) {
    case 4: return RIB_STATS_BATCH_DB_LOOKUP;
    case 5: return RIB_STATS_BATCH_PROTO_LOOKUP;
    case 6: return RIB_STATS_BATCH_CLIENT_PROTO_LOOKUP;
    default: return RIB_STATS_BATCH_SUCCESS;
    }
}
// Whether the client has a route of the batch's protocol on the prefix.
// A deleted route waiting for collection does not stand.
bool route_stands(const batch &b, rib_route_head_t *h, const rib_route_proto_t *r)
{
    return r && (rib_route_proto_has_paths(r) || rib_loop_quarantined_paths(b.db->tableid, h, r));
}
bool has_route(const batch &b, const uint8_t *prefix, uint8_t plen)
{
    rib_route_head_t *h = rib_server_db_lookup_exact_head(b.db, prefix, plen);
    return h && route_stands(b, h, rib_route_head_find_proto(h, b.proto->protoid, b.client->client_id));
}
bool room(const batch &b, uint64_t n) { return (uint64_t)rib_batch_args_out_len(b.reply) + n <= RIB_BATCH_REPLY_MAX; }

void end_table(batch &b)
{
    b.last_new.item = nullptr;
    rib_server_handle_prev_table_ops(&b.db, b.routes_done, &b.nh_check);
    b.proto = nullptr;
    b.cproto = nullptr;
    b.usable = false;
    b.routes_done = false;
}

int tbl_lkup(batch &b, uint32_t tableid, uint16_t protoid)
{
    int r = rib_batch_handler_tbl_lkup(b.client, tableid, protoid, &b.db, &b.proto, &b.cproto);
    // Asked of every route item; a protocol keeps its name.
    b.proto_local_iid = b.proto && !strcmp(b.proto->name, "local-iid");
    b.usable = r == 0;
    return r;
}

void add_table_rec(batch &b, uint32_t tableid, uint16_t protoid, uint16_t result)
{
    RIB_ASSERT(rib_batch_args_out_add_table(b.reply, tableid, protoid, result, &b.table_rec));
}

void set_table_result(batch &b, uint16_t r)
{
    if (b.table_rec)
        put16(b.table_rec + 2, r);
}
uint16_t table_result(const batch &b) { return b.table_rec ? be16(b.table_rec + 2) : 4; }

int map_add_result(const batch &b, int res, int prev, rib_route_head_t *h)
{
    switch (res) {
    case 1: case 3: return 1;
    case 2: case 4: return h && h->routes && h->routes->protoid == b.proto->protoid ? 3 : 1;
    case 8: return 4;
    case -11: return -6;
    case -10: return -8;
    case -9: return -5;
    case -8: return -7;
    case -1: case -3: case -4: return res;
    default: return res < 0 ? -3 : prev;
    }
}

// Whether an address slot is all zero.
bool zero16(const uint8_t *p)
{
    uint64_t w[2];
    memcpy(w, p, 16);
    return (w[0] | w[1]) == 0;
}

// Path steps of a route item that rib_batch_route_item_size accepted, as
// rib_batch_arg_in_first_path and rib_batch_arg_in_next_path take them but
// with the layout at hand: an item walks its paths up to four times.
uint32_t path_bytes(const rib_batch_layout &L, const uint8_t *p)
{
    return p[0] == 1 ? L.pa_fixed + be16(p + L.pa_set_len) + rib_batch_vpn_bytes(be32(p + L.pa_vpn))
                     : L.pd_fixed + be16(p + L.pd_set_len);
}
const uint8_t *first_path(const rib_batch_layout &L, const uint8_t *it)
{
    if (it[0] != 1 || be16(it + offsetof(rib_batch_route_fixed_in<16>, borfi_num_paths)) == 0)
        return nullptr;
    const uint8_t *p = it + L.route_fixed + be16(it + L.route_set_len);
    return p[0] == 1 || p[0] == 2 ? p : nullptr;
}
const uint8_t *next_path(const rib_batch_layout &L, const uint8_t *it, const uint8_t *path)
{
    if (it[0] != 1 || (path[0] != 1 && path[0] != 2))
        return nullptr;
    const uint8_t *p = path + path_bytes(L, path);
    return p[0] == 1 || p[0] == 2 ? p : nullptr;
}

// Whether the route's optional attributes carry an entry of this type.
bool has_route_entry(const uint8_t *set, uint32_t set_len, uint8_t type)
{
    for (uint32_t off = 0; off + 4 <= set_len;) {
        uint16_t len;
        memcpy(&len, set + off + 2, 2);
        if (set[off] == type)
            return true;
        off += 4u + len;
    }
    return false;
}

// Where the value of the route's AFT id entry (18) lies in its set, or -1.
int64_t route_aft_value_at(const uint8_t *set, uint32_t set_len)
{
    for (uint32_t off = 0; off + 4 <= set_len;) {
        uint16_t len;
        memcpy(&len, set + off + 2, 2);
        if (set[off] == 18)
            return len == 24 && off + 4u + len <= set_len ? (int64_t)off + 4 : -1;
        off += 4u + len;
    }
    return -1;
}

// Where a route item's part that another can repeat ends: behind the last
// path's attribute set, or 0 when some path deletes or carries VPN bytes
// (such an item takes no list from the one before).
size_t plain_item_len(const rib_batch_layout &L, const uint8_t *it, uint32_t set_len, uint16_t npaths,
                      const uint8_t **last = nullptr, uint16_t *count = nullptr)
{
    const uint8_t *item_end = it + L.route_fixed + set_len, *last_path = nullptr;
    const uint8_t *q = first_path(L, it);
    uint16_t i = 0;
    for (; q; i++) {
        if (q[0] != 1 || be32(q + L.pa_vpn))
            return 0;
        last_path = q;
        item_end = q + L.pa_fixed + be16(q + L.pa_set_len);
        q = i + 1 < npaths ? next_path(L, it, q) : nullptr;
    }
    if (last)
        *last = last_path;
    if (count)
        *count = i;
    return (size_t)(item_end - it);
}

// Whether a route item repeats the bytes of the one before but for its
// prefix and its AFT id value (a gRIBI entry's group and transaction).
bool same_but_prefix(const rib_batch_layout &L, const uint8_t *it, const uint8_t *set, uint32_t set_len,
                     size_t item_len, const uint8_t *before)
{
    const size_t pfx_at = RF(borfi_prefix);
    if (memcmp(it, before, pfx_at) != 0)
        return false;
    // The bytes before the id match, so the item before has it at the same
    // place.
    const int64_t v = route_aft_value_at(set, set_len);
    const size_t from = pfx_at + L.alen, skip_at = v < 0 ? item_len : (size_t)(set - it) + (size_t)v;
    const size_t skip_end = v < 0 ? item_len : skip_at + 24;
    return memcmp(it + from, before + from, skip_at - from) == 0 &&
           (skip_end == item_len || memcmp(it + skip_end, before + skip_end, item_len - skip_end) == 0);
}
}  // namespace

void rib_server_handle_prev_table_ops(rib_db_t **db, bool routes_processed, bool *nh_check_pending)
{
    if (!*db)
        return;
    // The next-hop convergence check belongs to next-hop tracking, which
    // this server does not run: the pending mark is only cleared.
    *nh_check_pending = false;
    rib_pathlist_shared_db_sweep_del_list(*db);
    // At once: a batch that broke a loop makes its quarantined paths usable
    // within a second, as a synchronous delete does.
    if (routes_processed && rib_loop_quarantine_count((*db)->tableid) != 0)
        rib_server_loop_resolution_timer_start(*db, 1);
    if (rib_db_hooks.srv6_lss_release_cached_proto)
        rib_db_hooks.srv6_lss_release_cached_proto(*db);
    rib_db_release(*db, "rib_server_handle_prev_table_ops");
    *db = nullptr;
}

int rib_batch_handler_tbl_lkup(rib_client_t *client, uint32_t tableid, uint16_t protoid, rib_db_t **out_db,
                               rib_proto_t **out_proto, rib_client_proto_t **out_cproto)
{
    *out_db = nullptr;
    *out_proto = nullptr;
    *out_cproto = nullptr;
    // The large-SID-stack client is taken before the table.
    if (rib_db_hooks.srv6_lss_cache_proto)
        rib_db_hooks.srv6_lss_cache_proto(tableid);
    auto release_cached = [](rib_db_t *d) {
        if (rib_db_hooks.srv6_lss_release_cached_proto)
            rib_db_hooks.srv6_lss_release_cached_proto(d);
    };
    rib_db_t *db;
    if (rib_db_create_db_fwd_ref_wrlookup(tableid, &db) != 0) {
        release_cached(nullptr);
        return 4;
    }
    rib_proto_t *proto;
    if (rib_proto_lookup(&db->protos, protoid, &proto) != 0) {
        release_cached(db);
        rib_db_release(db, "rib_batch_handler_tbl_lkup");
        return 5;
    }
    rib_client_proto_t *cp = rib_client_proto_find(client, tableid, protoid);
    if (!cp || cp->closed) {
        release_cached(db);
        rib_db_release(db, "rib_batch_handler_tbl_lkup");
        return 6;
    }
    *out_db = db;
    *out_proto = proto;
    *out_cproto = cp;
    return 0;
}

bool rib_is_slave()
{
    // No in-service upgrade runs here: the mirror is the HA standby alone.
    return rib_is_standby();
}

void rib_batch_buffer_handle_table_error(rib_batch_ctx &b)
{
    b.result = 4;
    stats_fail(b, RIB_STATS_BATCH_TABLE_MISSING);
    if (room(b, 12))
        add_table_rec(b, b.last_tableid, b.hdr_proto, 0);
}

// Header and table results follow the route's final state.
void rib_batch_update_error_code(rib_batch_ctx &b, int state)
{
    if (b.result == 2)
        return;
    switch (state) {
    case 1: case 5: case 6: case 7: case 8: case 9: case 10: case 23: case 24: case 25: case 26: case 27:
    case -3:
        b.result = 1;
        set_table_result(b, 0);
        break;
    case 2:
        if (b.result == 8)
            b.result = 7;
        else if (b.result == 6)
            b.result = 5;
        set_table_result(b, 3);
        break;
    case 3:
        if (table_result(b) != 2) {
            set_table_result(b, 2);
            b.result = b.table_rec ? 1 : 2;
        }
        break;
    case 11:
        if (b.result == 5)
            b.result = 7;
        else if (b.result == 6)
            b.result = 8;
        break;
    case 12:
        if (b.result == 5 || b.result == 6 || b.result == 8) {
            b.result = 7;
            set_table_result(b, 3);
        }
        break;
    case 16:
        if (b.result == 5)
            b.result = 9;
        else if (b.result == 6)
            b.result = 10;
        break;
    case 28:
        if (b.result == 5 || b.result == 6 || b.result == 9 || b.result == 10)
            b.result = 11;
        break;
    default:
        break;
    }
}

void rib_batch_path_flags_fold(uint32_t *route_flags, uint64_t *path_flags)
{
    if (*path_flags >> 43 & 1)
        *route_flags |= 2;
    if (*path_flags >> 23 & 1)
        *route_flags |= 8;
    if (*route_flags & 8)
        *path_flags |= 1ull << 43;
    if (*route_flags & 64)
        *path_flags |= 1ull << 46;
}

namespace {
// A blank path argument record, copied for each path: cheaper than clearing
// the record and setting its defaults again.
rib_path_args blank_path_args()
{
    rib_path_args a;
    memset(&a, 0, sizeof a);
    a.path.binding_label = RIB_LABEL_NONE;
    lbitmap_init(&a.protected_bm, LBITMAP_BITS);
    return a;
}
const rib_path_args k_blank_path_args = blank_path_args();
}  // namespace

void rib_batch_path_nexthop_copy(rib_path_t *x, const uint8_t *nh, uint32_t alen, const uint8_t *v6_nh)
{
    memset(x->nh, 0, sizeof x->nh);
    memcpy(x->nh, nh, alen);
    // The second address is there only for an IPv4 route over IPv6.
    if (zero16(v6_nh))
        memset(x->v6_nh, 0, sizeof x->v6_nh);
    else
        memcpy(x->v6_nh, v6_nh, 16);
}

// Fills the path arguments from a path item (kind 1 add, 2 delete); false
// when a field is out of range.
bool rib_batch_path_mod_args_fill(const rib_batch_ctx &b, const uint8_t *p, rib_path_args *a)
{
    const rib_batch_layout &L = *b.lay;
    const uint8_t kind = p[0];
    rib_path_t &x = a->path;
    memcpy(a, &k_blank_path_args, rib_size_hidden(sizeof *a));
    const uint8_t *bm;
    if (kind == 1) {
        x.recursion_len = p[PA(bapfi_recursion_len)];
        x.num_labels = p[PA(bapfi_num_labels)];
        x.num_remote_backups = p[PA(bapfi_num_remote_backups)];
        x.metric = be32(p + PA(bapfi_metric));
        x.client_flags = be64(p + PA(bapfi_flags));
        x.route_type = be16(p + PA(bapfi_route_type));
        x.path_id = be16(p + PA(bapfi_path_id));
        x.tag = be32(p + PA(bapfi_tag));
        x.load_metric = be32(p + PA(bapfi_load_metric));
        x.binding_label = be32(p + PA(bapfi_binding_label));
        memcpy(x.remote_backup, p + PA(bapfi_remote_backup), sizeof(add_path::bapfi_remote_backup));
        bm = p + PA(bapfi_protected);
        x.ifh = be32(p + PA(bapfi_ifh));
        rib_batch_path_nexthop_copy(&x, p + L.pa_nh, L.alen, p + L.pa_v6nh);
        x.nh_tableid = be32(p + L.pa_tbl);
        memcpy(x.infosrc, p + L.pa_infosrc, 16);
        x.tunnel_id = be32(p + L.pa_tunnel);
        x.infosrc_af = p[L.pa_srcfam];
        x.vpn_bits = be32(p + L.pa_vpn);
        if (x.num_labels > RIB_MAX_LABELS || x.num_remote_backups > RIB_MAX_REMOTE_BACKUPS)
            return false;
        for (uint8_t i = 0; i < x.num_labels; i++)
            x.labels[i] = x.num_labels <= 3 ? be32(p + PA(bapfi_labels3) + 4 * i) : be32(p + L.pa_labels + 4 * i);
        if (x.path_id > RIB_PATHID_MAX_PRIMARY)
            return false;  // 65..128 are the server's backup ids
        if (!zero16(x.infosrc) && x.infosrc_af != 1 && x.infosrc_af != 2)
            return false;
        x.attr_len = be16(p + L.pa_set_len);
        x.attr = x.attr_len ? const_cast<uint8_t *>(p + L.pa_set) : nullptr;
    } else if (kind == 2) {
        x.num_remote_backups = p[PD(bdpfi_num_remote_backups)];
        memcpy(x.remote_backup, p + PD(bdpfi_remote_backup), sizeof(del_path::bdpfi_remote_backup));
        bm = p + PD(bdpfi_protected);
        x.ifh = be32(p + PD(bdpfi_ifh));
        rib_batch_path_nexthop_copy(&x, p + L.pd_nh, L.alen, p + L.pd_v6nh);
        x.nh_tableid = be32(p + L.pd_tbl);
        x.tunnel_id = be32(p + L.pd_tunnel);
        if (x.num_remote_backups > RIB_MAX_REMOTE_BACKUPS)
            return false;
        x.attr_len = be16(p + L.pd_set_len);
        x.attr = x.attr_len ? const_cast<uint8_t *>(p + L.pd_set) : nullptr;
    } else {
        return false;
    }
    // A next-hop table of 0 is the current table.
    if (!x.nh_tableid)
        x.nh_tableid = b.db->tableid;
    // An IPv4 next hop over IPv6 belongs to IPv4 routes only.
    if (b.afi == 2 && !zero16(x.v6_nh))
        return false;
    // Protected-path bitmap: header big-endian, bit words host order.
    lbitmap_t rec;
    memcpy(&rec, bm, sizeof rec);
    if (!lbitmap_valid(&rec))
        return false;
    for (uint32_t w = 1; w < LBITMAP_WORDS; w++)
        if (rec.words[w])
            return false;  // only primaries 1..64 can be protected
    a->protected_bm.words[0] = rec.words[0];
    a->has_protected = rec.words[0] != 0;
    if (x.attr && !entries_ok(x.attr, x.attr_len, false))
        return false;
    return true;
}

// The IID manager's part of a route item: the request entry (15) of the
// item, or any route of the local IID protocol. On success the prefix is
// the IID prefix the route goes under.
int rib_batch_route_iid_handler(rib_batch_ctx &b, const uint8_t *it, const uint8_t *set, uint32_t set_len,
                                uint16_t npaths, uint8_t *prefix, uint8_t *plen, uint8_t *rec, int *state)
{
    uint16_t len;
    const uint8_t *entry = rib_attr_set_entry(set, set_len, 15, &len);
    if (len < 168)
        entry = nullptr;
    *state = 0;
    return (int)rib_core_hooks.iid_batch_route(b.db, b.client, b.proto, entry, be32(it + RF(borfi_flags)), npaths,
                                                prefix, plen, rec, state);
}

// The SID manager's part of a route item: its SID request entry (14), or
// any route of the local SRv6 protocol; on success the route goes under
// the SID.
int rib_batch_route_sid_handler(rib_batch_ctx &b, const uint8_t *set, uint32_t set_len, uint16_t npaths,
                                uint8_t *prefix, uint8_t *plen, uint8_t *rec, int *state)
{
    uint16_t len;
    const uint8_t *entry = rib_attr_set_entry(set, set_len, 14, &len);
    if (len < 256)
        entry = nullptr;
    *state = 0;
    if (!rib_core_hooks.srv6_sid_batch_route)
        return 0;
    return (int)rib_core_hooks.srv6_sid_batch_route(b.db, b.client, b.proto, entry, npaths, prefix, plen, rec, state);
}

// One route item (already checked to lie in the message, its results
// checked to fit the reply).
void rib_batch_route_handler(rib_batch_ctx &b, const uint8_t *it, const uint8_t *set, uint32_t set_len,
                             uint16_t npaths)
{
    const rib_batch_layout &L = *b.lay;
    b.routes_done = true;
    // Only the item just before stands for this one.
    const auto last = b.last_new;
    b.last_new.item = nullptr;
    uint8_t plen = it[RF(borfi_prefix_len)];
    uint32_t maxlen = rib_db_max_prefix_len();
    if (plen > maxlen) {
        // client, table, length given, length used
        constexpr uint64_t k_tp_batch_prefix_len = RIB_TP(0x1e4);
        rib_trace(RIB_TRACE_IO, k_tp_batch_prefix_len, (uint64_t)b.client->client_id, (uint64_t)b.db->tableid,
                  (uint64_t)plen, (uint64_t)maxlen);
        plen = (uint8_t)maxlen;
    }
    uint8_t prefix[16] = {};
    memcpy(prefix, it + RF(borfi_prefix), L.alen);
    // Bits behind the length are cleared (bytes behind the family's width
    // are zero already).
    for (uint32_t i = plen; i < L.alen * 8u; i++)
        prefix[i / 8] &= (uint8_t) ~(0x80 >> (i % 8));
    // A full-length prefix has no bits to clear.
    if (plen < L.alen * 8u && memcmp(prefix, it + RF(borfi_prefix), L.alen) != 0) {
        char text[INET6_ADDRSTRLEN] = "";
        inet_ntop(b.afi == 1 ? AF_INET : AF_INET6, it + RF(borfi_prefix), text, sizeof text);
        RIB_ERRMSG(improper_prefix_mask_len, text, (int)plen,
                   b.client->proc_name ? b.client->proc_name : "Unknown", b.proto->name, b.proto->instance,
                   b.db->ident.table_name ? b.db->ident.table_name : "NULL!", b.db->tableid);
    }
    uint8_t *rec;
    RIB_ASSERT(rib_batch_args_out_add_route(b.reply, prefix, plen, 4, 0, &rec));
    int state = 4;
    if (!entries_ok(set, set_len, true)) {
        put32(rec + 332, (uint32_t)-3);
        rib_batch_update_error_code(b, -3);
        return;
    }
    // An IID request (entry 15) or the local IID protocol asks the IID
    // manager first: the route goes under the IID prefix, and a refusal
    // changes nothing of the route.
    bool stop_adding = false;
    int iid_state = 0;
    if (has_route_entry(set, set_len, 14) || (b.proto->flags & RIB_PROTO_FLAG_LOCAL_SRV6))
        stop_adding = rib_batch_route_sid_handler(b, set, set_len, npaths, prefix, &plen, rec, &iid_state) != 0;
    else if (has_route_entry(set, set_len, 15) || b.proto_local_iid)
        stop_adding = rib_batch_route_iid_handler(b, it, set, set_len, npaths, prefix, &plen, rec, &iid_state) != 0;
    rib_server_route_mod_args args;
    rib_server_route_mod_args_init(&args, prefix, plen);
    args.route.present = true;
    args.route.distance = be16(it + RF(borfi_distance));
    args.route.route_flags = be32(it + RF(borfi_flags));
    args.route.tag = be32(it + RF(borfi_tag));
    args.route.attr_id = be32(it + RF(borfi_attr_id));
    // A route naming an attribute nobody holds goes in without it and its
    // record names the missing id.
    uint32_t missing_attr = 0;
    if (args.route.attr_id && !rib_server_route_attr_available(b.db, args.route.attr_id)) {
        missing_attr = args.route.attr_id;
        args.route.attr_id = 0;
    }
    args.route.ext_flags = (uint16_t)be64(it + RF(borfi_ext_flags));
    const uint8_t prio = it[RF(borfi_priority)];
    args.route.priority = prio == 14 || prio == 0 ? b.proto->priority : prio;
    rib_batch_route_props(it, set, set_len, &args.route);
    // A route under its SID has the SID's format (its allocation result
    // sits at 24 in the record, the format 36 into it).
    if (iid_state == 11 && has_route_entry(set, set_len, 14)) {
        uint32_t fmt;
        memcpy(&fmt, rec + 24 + 36, 4);
        args.route.sid_format = (uint8_t)(fmt & 0xFu);
    }
    args.timestamp = b.ts;
    args.defer_save = true;  // the route's list is saved once, after its paths
    rib_route_aft item_aft{};
    if (rib_aft_route_block(set, set_len, &item_aft))
        args.aft = args.route.aft = &item_aft;
    const uint8_t flag_bits = it[RF(borfi_flag_bits)];
    bool delete_first = flag_bits & 1, explicit_delete = flag_bits >> 2 & 1;
    zumet err;
    rib_stats_route_op_t ost;
    memset(&ost, 0, rib_size_hidden(sizeof ost));
    radix_hint_t hint;
    rib_route_head_t *found = rib_server_db_lookup_exact_head_hint(b.db, prefix, plen, &hint);
    args.head_hint = &hint;
    const bool had_route =
        found && route_stands(b, found, rib_route_head_find_proto(found, b.proto->protoid, b.client->client_id));
    const bool was_outsync = b.cproto->outsync;
    bool changed = false;
    // One history for the whole item, and its head kept to the end: a flush
    // followed by the same paths is then one re-evaluation that finds no
    // change, not one per step.
    rib_server_route_history hist{};
    b.db->hold_empty_heads = true;
    if (delete_first && !stop_adding) {
        uint32_t n = 0;
        rib_server_route_mod_args del = args;
        // The adds behind the flush give the route the item's AFT id block
        // and tell readers when only that changed.
        del.aft = nullptr;
        // Without a head the flush finds nothing, as its own lookup would.
        int r = 4;
        if (found)
            r = rib_server_route_delete(b.db, b.proto, b.client->client_id, &del, &hist, &n, &err);
        else
            err = 2;
        if (rib_batch_nh_event_after_flush && hist.rthead) {
            // A copy: the item's own history goes on to its end unchanged.
            rib_server_route_history flushed = hist;
            flushed.new_active_route = hist.rthead->routes;
            rib_db_hooks.nh_event(&b.db, &flushed, "rib_batch_route_handler");
        }
        if (r == 0 || r == 2 || r == 3)
            rib_server_client_proto_route_changed(b.db, b.proto, b.cproto, args.timestamp);
        ost.flushed++;
        ost.paths_flushed += n;
        if (had_route && !has_route(b, prefix, plen))
            ost.prefix_flushed++;
        ost.last_route_opt = 0;
        ost.last_result = 5;
        ost.last_opt_time = rib_get_timestamp();
        if (explicit_delete) {
            rib_route_head_t *eh = nullptr;
            uint8_t version = 0;
            rib_server_route_mod_args ex = args;
            ex.defer_save = false;
            int er = rib_server_route_explicit_path_delete(b.db, b.proto, b.client, b.cproto, &ex, &hist, &eh, &err,
                                                           args.timestamp, &version, r);
            if (er == 1) {
                state = 28;
                ost.explicit_del_ignored++;
            } else if (er == 8) {
                state = 3;
                ost.table_limit++;
            } else if (er == 2) {
                ost.explicit_del_created++;
            } else if (er < 0) {
                state = 1;
                rib_stats_route_opt_input_errors(&ost, er);
            } else {
                ost.explicit_del_ignored++;
            }
            changed = changed || er == 2;
        }
    }
    // A new route with only added paths may take the previous route's
    // list: its item is the same but for the prefix, and that list is the
    // one the last save bound, so it is in the tree and unchanged. So may
    // this producer's deleted route alone on a head that waits for the
    // collection (withdrawn and announced again); the route add decides.
    // A flush first (a gRIBI add) of a prefix without a head found nothing
    // and changed nothing but the item's statistics.
    const rib_route_proto_t *only = found ? found->routes : nullptr;
    const bool revivable = only && !only->next && only->protoid == b.proto->protoid &&
                           only->client_id == b.client->client_id && !rib_route_proto_has_paths(only);
    const uint8_t *item_end = it + L.route_fixed + set_len;
    bool plain_new = (!found || (revivable && !delete_first)) && !explicit_delete && !stop_adding && !iid_state && !missing_attr &&
                     !args.route.attr_id && npaths > 0 && args.route.distance <= 255 &&
                     b.db->current_prefix_count < b.db->conf_prefix_limit;
    if (plain_new) {
        const size_t plain_len = b.same_known ? b.plain_len : plain_item_len(L, it, set_len, npaths);
        plain_new = plain_len != 0;
        item_end = it + plain_len;
    }
    const size_t item_len = (size_t)(item_end - it);
    bool shared = false;
    if (plain_new && last.item && last.len == item_len && last.db == b.db && last.proto == b.proto &&
        last.cproto == b.cproto && last.pl == b.db->pathlist_db->last_bound && last.pl->count == npaths) {
        // The route's AFT id is its own, set after its paths by
        // rib_aft_route_item: it may differ too.
        shared = b.same_known ? b.same_as == last.item : same_but_prefix(L, it, set, set_len, item_len, last.item);
    }
    const uint8_t *const this_item = it;
    // Whether this item, made path by path, can stand for the next one.
    bool could_share = plain_new;
    int first_pres = 0;
    uint16_t added = 0;  // paths that went to the route add
    int prev = 3;
    rib_route_head_t *head = delete_first ? nullptr : found;  // kept from path to path
    // The lookup above found no head and nothing has run since that could
    // make one (a flush of no head is none): the first add need not look
    // again.
    bool head_absent = !found && !(delete_first && explicit_delete);
    // The batch's one clock read serves its path statistics: a batch is
    // applied within milliseconds, and a read per route costs more.
    auto stats_time = [&b] { return b.ts; };
    // The item's state as a path's result leaves it (one rule for a path
    // added and one copied from the item before).
    auto note_path_result = [&state](int pres) {
        if (pres <= 0)
            state = 1;
        else if (pres == 1)
            state = 2;
        else if (pres == 4)
            state = 3;
    };
    const uint8_t *p = first_path(L, it), *last_path = nullptr;
    uint64_t client_flags0 = 0;
    bool adds = false;  // the item adds paths: its route entries apply
    const uint32_t paths_at = rib_batch_args_out_len(b.reply);
    const uint8_t *paths_end = nullptr;  // behind the last path, when known without reading it
    for (uint16_t i = 0; i < npaths && p; i++) {
        last_path = p;
        if (shared && i > 0 && !stop_adding && last.paths_rec) {
            // Added with the route's whole list, and the same bytes as the
            // previous item's paths: their arguments and records are those
            // paths', with the result the first of them gave. Nothing below
            // changes that, so the rest of the item's paths go together and
            // their records are copied in one run.
            const int pres = last.pres;
            uint16_t n = 1;
            if (b.same_known) {
                // The pass before the table walked them: all adds, the
                // last one's end the item's plain end.
                n = (uint16_t)(b.plain_paths - i);
                last_path = b.plain_last;
                paths_end = it + b.plain_len;
                adds = true;
            } else {
                adds = adds || p[0] == 1;
                // The position behind the last path is not a path: never read it.
                for (const uint8_t *q = i + 1 < npaths ? next_path(L, it, p) : nullptr; q && i + n < npaths; n++) {
                    last_path = q;
                    adds = adds || q[0] == 1;
                    q = i + n + 1 < npaths ? next_path(L, it, q) : nullptr;
                }
            }
            added = (uint16_t)(added + n);
            ost.paths_add_op += n;
            changed = true;
            for (uint16_t k = 0; k < n; k++)
                rib_stats_route_opt_inc_result_at(&ost, stats_time(), 1, 2, true, false, 1, 0);
            RIB_ASSERT(rib_batch_args_out_copy_paths(b.reply, last.paths_rec + (size_t)RIB_BATCH_PATH_REC_LEN * i, n,
                                                     pres));
            if (state != 5)
                note_path_result(pres);
            prev = pres;
            break;
        }
        // The position behind the last path is not a path: never read it.
        const uint8_t *next = i + 1 < npaths ? next_path(L, it, p) : nullptr;
        uint8_t kind = p[0];
        adds = adds || kind == 1;
        // Filled in place: the route add reads it there, the reply from it.
        rib_path_args &pa = args.path;
        // The first path of a new head that takes the previous item's list
        // is that item's first path, parsed the same: the shared add of a
        // new head reads nothing of it (the list stands for it; a shared
        // list's paths have no interface), the fold its flags, and the
        // record is that path's.
        const bool first_from_last = shared && i == 0 && !found && !stop_adding && last.paths_rec;
        bool ok = true;
        std::vector<uint8_t> with_vpn;
        if (first_from_last) {
            pa.path.client_flags = last.client_flags0;
        } else {
            ok = rib_batch_path_mod_args_fill(b, p, &pa);
            if (ok && kind == 1 && pa.path.vpn_bits)
                ok = rib_batch_path_keep_vpn(pa.path, p + L.pa_fixed + be16(p + L.pa_set_len), &with_vpn);
        }
        if (i == 0)
            client_flags0 = pa.path.client_flags;
        if (ok && kind == 1)
            rib_batch_path_flags_fold(&args.route.route_flags, &pa.path.client_flags);
        int pres;
        if (kind == 2) {
            // The route's flags go with the delete (route flag bit 30).
            rib_server_route_mod_args d = args;
            uint32_t n;
            head = nullptr;  // a delete may free the head
            head_absent = false;
            int r = ok ? rib_server_route_delete(b.db, b.proto, b.client->client_id, &d, &hist, &n, &err) : -3;
            if (r == 0 || r == 2 || r == 3)
                rib_server_client_proto_route_changed(b.db, b.proto, b.cproto, args.timestamp);
            ost.paths_delete_op++;
            const bool gone = r == 0 || r == 2 || r == 3;
            changed = changed || gone;
            rib_stats_route_opt_inc_result_at(&ost, stats_time(), 0, r, 0, 0, gone ? 1 : 0, 0);
            pres = r == 3 || r == 4 || r == 2 || r == 0 ? 3 : -3;
            RIB_ASSERT(rib_batch_args_out_delete_path(b.reply, &pa, pres));
        } else {
            if (stop_adding) {
                pres = 4;
            } else if (!ok || args.route.distance > 255 || explicit_delete) {
                pres = -3;
                ost.paths_add_op++;
                rib_stats_route_opt_inc_result_at(&ost, stats_time(), 1, -3, 0, 0, 1, 0);
            } else if (shared && i > 0) {
                // Added with the route's whole list: this path's result is
                // what the path by path add gave the same path before.
                pres = last.pres;
                added++;
                ost.paths_add_op++;
                changed = true;
                rib_stats_route_opt_inc_result_at(&ost, stats_time(), 1, 2, true, false, 1, 0);
            } else {
                args.head_absent = head_absent && !head;
                int r = shared ? rib_server_route_add_shared(b.db, b.proto, b.client->client_id, b.cproto, &args,
                                                             &hist, &head, &err, last.pl, npaths)
                               : rib_server_route_add(b.db, b.proto, b.client->client_id, b.cproto, &args, &hist,
                                                      nullptr, &head, &err);
                args.head_absent = head_absent = false;
                pres = map_add_result(b, r, prev, head);
                if (r == 8)
                    stop_adding = true;
                const bool active = head && head->routes && head->routes->protoid == b.proto->protoid;
                // Taken or not, the shared add made the first path; the
                // rest go one by one unless it made the whole route.
                const bool fresh = args.add_kind == 1 || args.add_kind == 3;
                if (shared && !(r == 2 && fresh))
                    shared = false;
                added++;
                could_share = could_share && r == 2 && active && (i == 0 ? fresh : args.add_kind == 2) &&
                              (i == 0 || pres == first_pres);
                if (i == 0)
                    first_pres = pres;
                ost.paths_add_op++;
                changed = changed || r == 1 || r == 2 || r == 3;
                rib_stats_route_opt_inc_result_at(&ost, stats_time(), 1, r, active, !active && r > 0 && r != 8, 1,
                                                  0);
            }
            if (first_from_last)
                RIB_ASSERT(rib_batch_args_out_copy_path(b.reply, last.paths_rec, pres));
            else
                RIB_ASSERT(rib_batch_args_out_add_path(b.reply, &pa, pres));
            if (state != 5) {
                if (missing_attr && pres > 0) {
                    state = 5;
                    put32(rec + 328, missing_attr);
                } else {
                    note_path_result(pres);
                }
            }
        }
        prev = pres;
        p = next;
    }
    // Behind the last path (or the route part when it has none). A plain
    // item's last path ends where the pass before the table found.
    if (!paths_end && b.same_known && b.plain_len && last_path && last_path == b.plain_last)
        paths_end = it + b.plain_len;
    if (paths_end)
        p = paths_end;
    else if (last_path)
        p = last_path + path_bytes(L, last_path);
    else
        p = it + L.route_fixed + set_len;
    // Whether the route stands after the item: known here unless a loop
    // quarantine or a local-label change runs behind this point.
    rib_route_head_t *end_head = head ? head : rib_server_db_lookup_exact_head(b.db, prefix, plen);
    rib_route_proto_t *end_route =
        end_head ? rib_route_head_find_proto(end_head, b.proto->protoid, b.client->client_id) : nullptr;
    bool end_known = true;
    if (end_route) {
        rib_server_pathlist_save_mutable_to_share_db(b.db, end_route, __func__);
        rib_pathlist_t *pl = end_route->pl_mutable ? nullptr : end_route->pl;
        if ((could_share || shared) && added == npaths && pl && pl == b.db->pathlist_db->last_bound && pl->count == npaths &&
            !end_route->feid_paths_bitmap && rib_pathlist_shared_plain(pl)) {
            b.last_new.pres = first_pres;
            b.last_new.item = this_item;
            b.last_new.len = item_len;
            b.last_new.pl = pl;
            b.last_new.db = b.db;
            b.last_new.proto = b.proto;
            b.last_new.cproto = b.cproto;
            const bool one_run = rib_batch_args_out_len(b.reply) == paths_at + RIB_BATCH_PATH_REC_LEN * npaths;
            b.last_new.paths_rec = one_run ? b.reply + paths_at : nullptr;
            b.last_new.client_flags0 = client_flags0;
        }
        if (adds)
            rib_aft_route_item(b.db, end_head, end_route, set, set_len, args.timestamp);
        if (end_head->routes == end_route) {
            if (rib_server_check_route_loops(b.db, end_head) != 0) {
                end_known = false;
            } else if (!end_route->pl_mutable && !(b.cproto && (b.cproto->reg_flags & 0x80u))) {
                // Nothing behind this point changes the route before its
                // next-hop event (the local-label step may).
                hist.loops_checked = end_route;
                hist.loops_checked_pl = end_route->pl;
            }
        }
    }
    if (npaths == 0 && !delete_first)
        state = 4;
    // A SID given to a route that the item deletes, adding no path, would
    // be held by nothing: it goes back at once.
    uint16_t sid_len = 0;
    if (const uint8_t *sid_entry = rib_attr_set_entry(set, set_len, 14, &sid_len);
        sid_entry && sid_len >= 256 && iid_state == 11) {
        uint8_t req[256];
        memcpy(req, sid_entry, sizeof req);
        uint32_t free_flag;
        memcpy(&free_flag, req + 248, 4);
        // A free has given the SID back already.
        if (!free_flag)
            rib_server_route_courtesy_free_sid(b.db, b.client, b.proto, b.cproto, prefix, plen, rec, req,
                                               delete_first, delete_first && !adds, &iid_state);
    }
    // Without the local-label registration the label step changes no route.
    if (b.cproto && (b.cproto->reg_flags & 0x80u))
        end_known = false;
    state = rib_batch_route_local_label(b.db, b.proto, b.client, b.cproto, prefix, plen, it, set, set_len, p, state,
                                        &hist);
    if (iid_state)
        state = iid_state;
    const bool have_route = end_known ? route_stands(b, end_head, end_route) : has_route(b, prefix, plen);
    rib_stats_route_op_update(!was_outsync && b.cproto->outsync, &b.cproto->stats, !had_route && have_route,
                              had_route && !have_route, had_route && have_route && changed, &ost);
    b.db->hold_empty_heads = false;
    if (rib_route_head_t *h = hist.rthead) {
        if (rib_route_head_count_live_routes(h))
            hist.head_deleted = 0;  // deleted and added again within the item
        bool only_deleted = h->routes != nullptr;
        for (rib_route_proto_t *r = h->routes; r && only_deleted; r = r->next)
            only_deleted = !route_stands(b, h, r);
        if (!h->routes && !h->adverts && rib_route_head_rw_lists_empty(b.db, h)) {
            // Left empty: it goes now, and its removal moves its next hops.
            rib_route_head_remove_empty(b.db, h, false);
            hist.rthead = nullptr;
        } else if (only_deleted) {
            // Its deleted routes wait for collection; its next hops move on
            // now, as from a removed head.
            if (b.db->nh_db || h->xtbl_path_list)
                rib_db_hooks.nh_head_removed(b.db, h);
            hist.rthead = nullptr;
        }
    }
    if (hist.rthead) {
        hist.new_active_route = hist.rthead->routes;
        rib_db_hooks.nh_event(&b.db, &hist, "rib_batch_route_handler");
        // A later cookie of the protocol waits on the highest change queue
        // its changes reached.
        rib_route_head_t *h = hist.rthead;
        // The cookie after this batch names forwarding's refusal of it.
        h->cookie_epoch = b.db->cookie_epoch;
        if (!b.cproto->refusals_since_ns) {
            // Forwarding may refuse these before the cookie after them comes.
            struct timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            b.cproto->refusals_since_ns = (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
        }
        uint32_t &q = b.cproto->feedback_cookie_q;
        if (h->version == b.db->table_version && rib_dtl_is_queued(&h->link) && h->link.index < 14 &&
            (q == 14 || h->link.index > q))
            q = h->link.index;
    }
    put32(rec + 332, (uint32_t)state);
    rib_batch_update_error_code(b, state);
    b.nh_check = true;
}

namespace {
void proto_item(batch &b, const uint8_t *it, bool *end)
{
    using P = rib_batch_proto_in;
    uint8_t sub = it[offsetof(P, bpi_subop)], idx = it[offsetof(P, bpi_name_id)];
    uint32_t tableid = be32(it + offsetof(P, bpi_tableid));
    uint16_t protoid = be16(it + offsetof(P, bpi_protoid));
    int item_result = 0;
    zumet err = 0;
    char inst[40] = {};
    if (sub != 1 && sub != 2) {
        // Neither register nor unregister: refused.
        b.result = -3;
        *end = true;
        return;
    }
    // Registration takes the table and collection locks itself: the table
    // this batch holds goes first, or the same thread waits on its own lock.
    end_table(b);
    if (sub == 1) {
        const char *name = rib_batch_proto_name(idx);
        const uint8_t *in = it + offsetof(P, bpi_instance);
        memcpy(inst, in, sizeof(P::bpi_instance));
        if (!name || !memchr(in, 0, sizeof(P::bpi_instance))) {
            b.result = -3;
            stats_fail(b, RIB_STATS_BATCH_PROTO_LOOKUP);
            *end = true;
            return;
        }
        int fwd = 0;
        const uint8_t *dfl = it + offsetof(P, bpi_defaults);
        protoid = rib_protocol_register_int(tableid, name, inst, be32(dfl), be32(dfl + 4), be32(dfl + 8),
                                            be64(it + offsetof(P, bpi_flags)), b.client, &fwd, &err);
        if (protoid == RIB_PROTOID_FAILED) {
            stats_fail(b, RIB_STATS_BATCH_NONE);
            b.result = 1;
            RIB_ERRMSG(batch_proto_reg_failure, "register", (int)b.client->client_id, tableid, (uint32_t)idx,
                       (int)err);
            item_result = 0;
        } else if (fwd) {
            // The table exists only as a forward reference: "Table not
            // created", the item a table forward reference.
            b.result = 3;
            item_result = 1;
        } else {
            item_result = 2;
        }
    } else {
        if (!rib_protocol_unregister_int(tableid, protoid, b.client, &err)) {
            b.result = 1;
            RIB_ERRMSG(batch_proto_reg_failure, "unregister", (int)b.client->client_id, tableid,
                       (uint32_t)protoid, (int)err);
            item_result = 0;
        } else {
            item_result = 2;
        }
    }
    RIB_ASSERT(rib_batch_args_out_add_proto(b.reply, sub, idx, inst, tableid, protoid, item_result));
    b.prev_proto_result = item_result;
    b.nprotos++;
}

// Attribute items: add (1) or delete (2) of an attribute by its id.
void attr_item(batch &b, const uint8_t *it)
{
    using A = rib_batch_attr_in;
    uint8_t sub = it[offsetof(A, bati_subop)];
    uint32_t len = be32(it + offsetof(A, bati_len));
    if (!b.cproto || !b.proto || !rib_opaque_type_registered(b.cproto->reg_flags, IP_OPAQUE_TYPE_ATTRIBUTE) ||
        (sub != 1 && sub != 2)) {
        RIB_ERRMSG(opaque_flag_mismatch, b.client->proc_name, 0u);
        b.result = 1;
        rib_stats_attribute_update(&b.client->stats, sub == 1, 0);
        return;
    }
    zumet err = 0;
    if (sub == 1)
        rib_server_add_attribute(b.db, b.client, b.client->client_id, b.cproto, b.proto, 4, it + offsetof(A, bati_id), len, it + sizeof(A),
                                 b.cproto->distance, &err);
    else
        rib_server_delete_attribute(b.db, b.client, b.client->client_id, b.cproto, 4, it + offsetof(A, bati_id), &err);
    if (err)
        b.result = 1;
    rib_stats_attribute_update(&b.client->stats, sub == 1, err == 0);
}

// Opaque items: add (1), delete (2), delete with data (3, gRIBI next hops
// only). The item's length was checked against the message.
void opaque_item(batch &b, const uint8_t *it)
{
    using O = rib_batch_opaque_in;
    uint8_t sub = it[offsetof(O, boi_subop)];
    uint32_t type = be32(it + offsetof(O, boi_type)), klen = be32(it + offsetof(O, boi_key_len));
    uint32_t dlen = sub == 2 ? 0 : be32(it + offsetof(O, boi_data_len));
    const uint8_t *key = it + (sub == 2 ? offsetof(O, boi_data_len) : sizeof(O)), *data = key + klen;
    if (!b.cproto || !b.proto || !rib_opaque_type_registered(b.cproto->reg_flags, type) || sub < 1 || sub > 3) {
        RIB_ERRMSG(opaque_flag_mismatch, b.client->proc_name, type, klen, dlen);
        b.result = 1;
        return;
    }
    rib_opaque_db_t *odb = &b.db->opaque_db;
    zumet err = 0;
    rib_client_id_t id = b.client->client_id;
    if (sub == 3 && type != IP_OPAQUE_TYPE_AFT_NH) {
        rib_debug_line(RIB_DEBUG_ROUTING,
                       "%s Client %s (%d): Batch operation delete opaque with data not supported for opaque type: %d",
                       rib_debug_pre(RIB_DEBUG_ROUTING, nullptr), b.client->proc_name, id, type);
        b.result = 1;
        return;
    }
    if (sub == 3 && dlen == 0) {
        rib_debug_line(RIB_DEBUG_ROUTING,
                       "%s Client %s (%d): Batch delete opaque with data treated as a no-data delete for opaque type: %d as data size is 0",
                       rib_debug_pre(RIB_DEBUG_ROUTING, nullptr), b.client->proc_name, id, type);
        sub = 2;
    }
    if (sub == 3 && rib_is_slave())
        sub = 2;
    if (sub == 2) {
        rib_opaque_delete(odb, b.client, id, b.cproto, type, klen, key, &err);
    } else {
        rib_opaque_head_t *h = rib_opaque_add(odb, b.client, id, b.cproto, type, klen, key, b.proto->protoid,
                                              b.cproto->distance, dlen, data, &err, sub == 3);
        if (!h)
            err = RIB_ERR_NOMEM;
        // A delete that another protocol's data outranks takes this
        // client's data away again.
        if (h && sub == 3 && h->cdata && h->cdata->protoid != b.proto->protoid) {
            rib_opaque_delete(odb, b.client, id, b.cproto, type, klen, key, &err);
            if (b.result == 5 || b.result == 6 || b.result == 9 || b.result == 10)
                b.result = 11;
        }
    }
    if (err)
        b.result = 1;
}
}  // namespace

void rib_server_add_attribute(rib_db_t *db, rib_client_t *client, rib_client_id_t client_id, rib_client_proto_t *cproto,
                              rib_proto_t *proto, uint32_t key_len, const uint8_t *key, uint32_t data_len,
                              const uint8_t *data, uint32_t distance, zumet *err)
{
    *err = 0;
    uint32_t id = key_len >= 4 ? be32(key) : 0;
    uint8_t k[4];
    memcpy(k, &id, 4);
    if (!rib_opaque_add(&db->opaque_db, client, client_id, cproto, IP_OPAQUE_TYPE_ATTRIBUTE, 4, k, proto->protoid,
                        distance, data_len, data, err, 0))
        *err = RIB_ERR_NOMEM;
    if (!*err)
        rib_debug_line(RIB_DEBUG_ROUTING, "%s Add BGP attribute ID 0x%x, size %d, by client %d",
                       rib_debug_pre(RIB_DEBUG_ROUTING, nullptr), id, data_len, client_id);
}

void rib_server_delete_attribute(rib_db_t *db, rib_client_t *client, rib_client_id_t client_id,
                                 rib_client_proto_t *cproto, uint32_t key_len, const uint8_t *key, zumet *err)
{
    *err = 0;
    uint32_t id = key_len >= 4 ? be32(key) : 0;
    uint8_t k[4];
    memcpy(k, &id, 4);
    rib_opaque_delete(&db->opaque_db, client, client_id, cproto, IP_OPAQUE_TYPE_ATTRIBUTE, 4, k, err);
    if (!*err)
        rib_debug_line(RIB_DEBUG_ROUTING, "%s Delete BGP attribute ID 0x%x, by client %d",
                       rib_debug_pre(RIB_DEBUG_ROUTING, nullptr), id, client_id);
}

void rib_server_batch_feedback_cookie_handler(rib_batch_ctx &b, const uint8_t *it)
{
    RIB_ASSERT(b.db && b.proto && b.cproto);
    // The item carries the client's value in host order, as it gets it back.
    uint32_t cookie;
    memcpy(&cookie, it + offsetof(rib_batch_cookie_in, bfci_cookie), 4);
    if (rib_core_hooks.redist_feedback_cookie_insert)
        rib_core_hooks.redist_feedback_cookie_insert(b.db, b.cproto, cookie);
    b.cproto->feedback_cookie_q = 14;
    b.nh_check = false;
}

const char *rib_batch_proto_name(uint32_t index) { return index >= 1 && index <= 25 ? k_proto_names[index] : nullptr; }

namespace {
// An item's bounds and its likeness to the route item before, found before
// the table is taken: they read the message alone, and the table's lock is
// shared with the forwarding walk.
struct item_ahead {
    const uint8_t *item, *next, *same_as;
    size_t plain_len;
    const uint8_t *plain_last;
    uint16_t plain_paths;
    uint16_t paths;  // a route item's paths; 0 for other items
    bool malformed;
};

// The items in order up to the first unknown or malformed one (the walk
// names those when it comes to them).
void items_ahead(const uint8_t *msg, const rib_batch_layout &L, std::vector<item_ahead> &out)
{
    out.clear();
    const uint8_t *prev_route = nullptr;
    size_t prev_len = 0;
    for (const uint8_t *it = rib_batch_first_arg_in(msg); it && it[0] >= 1 && it[0] <= 9;) {
        bool malformed = false;
        const uint8_t *next = rib_batch_next_arg_in(msg, it, false, &malformed);
        out.push_back({it, next, nullptr, 0, nullptr, 0, 0, malformed});
        if (malformed)
            break;
        if (it[0] == RIB_BATCH_OP_ROUTE) {
            const uint32_t set_len = be16(it + L.route_set_len);
            const uint16_t npaths = be16(it + RF(borfi_num_paths));
            item_ahead &a = out.back();
            a.paths = npaths;
            const size_t len = plain_item_len(L, it, set_len, npaths, &a.plain_last, &a.plain_paths);
            a.plain_len = len;
            if (prev_route && len && len == prev_len &&
                same_but_prefix(L, it, it + L.route_set, set_len, len, prev_route))
                out.back().same_as = prev_route;
            prev_route = it;
            prev_len = len;
        } else {
            prev_route = nullptr;
        }
        it = next;
    }
}

// Where the walk is woken: the place after which about 20 us of the batch's
// work is left. A route costs about ten paths' worth of work besides its
// paths, so 40 one-path routes weigh as 24 eight-path ones; a batch with no
// more than that left from its start gets no early wake.
size_t wake_place(const std::vector<item_ahead> &ahead)
{
    constexpr uint32_t k_item = 10, k_left = 40 * (k_item + 1);
    uint32_t left = 0;
    for (size_t i = ahead.size(); i-- > 0;) {
        left += k_item + (ahead[i].paths ? ahead[i].paths : 1);
        if (left > k_left)
            return i + 1;
    }
    return SIZE_MAX;
}
}  // namespace

int rib_batch_process(rib_client_id_t id, const uint8_t *msg, size_t len, uint8_t *reply, uint32_t *reply_len)
{
    *reply_len = 0;
    if (!rib_client_id_valid(id)) {
        rib_stats_batch_t none{};
        rib_stats_batch_update(id, &none, RIB_STATS_BATCH_INVALID_CLIENT_ID);
        return -1;
    }
    if (len < RIB_BATCH_HDR_LEN)
        return -1;
    uint32_t total = be32(msg + offsetof(rib_batch_hdr_in, bai_total_len));
    uint16_t kind = be16(msg + offsetof(rib_batch_hdr_in, bai_kind));
    // The message ends where its header says, and never beyond what came.
    if (total < RIB_BATCH_HDR_LEN || total > len)
        return -1;
    batch b{};
    b.afi = rib_db_afi();
    b.lay = rib_batch_layout_get();
    static thread_local std::vector<item_ahead> ahead;
    items_ahead(msg, *b.lay, ahead);
    size_t at = 0;  // the walk's place in ahead
    const size_t wake_at = wake_place(ahead);
    b.reply = reply;
    b.prev_proto_result = 2;
    rib_batch_args_out_reset(reply);
    if (rib_client_lookup(id, 1, &b.client, "rib_batch_handler") != 0) {
        rib_stats_batch_update(id, &b.stats, RIB_STATS_BATCH_CLIENT_LOOKUP);
        return -1;
    }
    uint32_t hdr_table = 0;
    int status = 0;
    if (!(kind & 3)) {
        hdr_table = be32(msg + offsetof(rib_batch_hdr_in, bai_tableid));
        b.hdr_proto = be16(msg + offsetof(rib_batch_hdr_in, bai_protoid));
        if (int lr = tbl_lkup(b, hdr_table, b.hdr_proto); lr != 0) {
            rib_client_release(b.client, "rib_batch_handler");
            rib_stats_batch_update(id, &b.stats, stats_lookup_result(lr));
            return -1;
        }
        b.last_tableid = hdr_table;
        if (b.db->flags & RIB_DB_FLAG_FWD_REFERENCED) {
            rib_debug_line(RIB_DEBUG_ROUTING,
                           "%s Client %s (%d): Batch route operation fl=0x%x, tbl:[0x%08x->0x%08x], proto %d (forward referenced)",
                           rib_debug_pre(RIB_DEBUG_ROUTING, nullptr), b.client->proc_name, id, (unsigned)kind,
                           hdr_table, b.db->tableid, (int)b.hdr_proto);
            stats_fail(b, RIB_STATS_BATCH_FWD_REF);
        }
    }
    b.ts = rib_get_timestamp();
    b.result = 6;
    bool proto_batch = kind & 2;
    bool fwd_seen = false;
    const uint8_t *it = rib_batch_first_arg_in(msg);
    while (it) {
        uint8_t op = it[0];
        if (op < 1 || op > 9) {
            stats_fail(b, RIB_STATS_BATCH_UNKNOWN_ARG);
            RIB_ERRMSG(invalid_batch_operation, (uint32_t)op);
            status = fwd_seen ? 0 : -1;
            break;
        }
        if (op != RIB_BATCH_OP_TABLE && op != RIB_BATCH_OP_PROTO && !b.usable) {
            rib_batch_buffer_handle_table_error(b);
            status = fwd_seen ? 0 : -1;
            break;
        }
        // The item, and everything it carries, lies inside the message.
        bool malformed = false;
        bool skip_table = false;
        const uint8_t *next;
        b.same_known = at < ahead.size() && ahead[at].item == it;
        if (b.same_known) {
            next = ahead[at].next;
            malformed = ahead[at].malformed;
            b.same_as = ahead[at].same_as;
            b.plain_len = ahead[at].plain_len;
            b.plain_last = ahead[at].plain_last;
            b.plain_paths = ahead[at].plain_paths;
            at++;
            // About 20 us of work left: a forwarding walk waiting for the
            // table is woken to take it awake.
            if (at == wake_at && b.db)
                rib_rwlock_release_soon(b.db->lock);
        } else {
            // Past a skipped table the walk finds its own way.
            at = ahead.size();
            next = rib_batch_next_arg_in(msg, it, false, &malformed);
        }
        if (malformed) {
            b.result = -3;
            break;
        }
        bool stop = false;
        if (op != RIB_BATCH_OP_ROUTE)
            b.last_new.item = nullptr;
        // Item kinds counted: 1 route, 2 attribute, 3 complete, 4 converge, 5 opaque.
        static const uint8_t stats_kind[10] = {0, 1, 2, 3, 4, 5, 0, 0, 0, 0};
        if (stats_kind[op])
            rib_stats_batch_inc_op(&b.stats, stats_kind[op]);
        switch (op) {
        case RIB_BATCH_OP_ROUTE: {
            // The item's size, paths included, was checked finding the next.
            uint32_t set_len = be16(it + b.lay->route_set_len);
            uint16_t npaths = be16(it + RF(borfi_num_paths));
            if (npaths > RIB_BATCH_PATH_RESULTS_MAX || !room(b, 336 + 280ull * npaths)) {
                // A reply that cannot hold this route's results: stop
                // before applying it, so every applied route is reported.
                b.result = npaths > RIB_BATCH_PATH_RESULTS_MAX ? -3 : -4;
                stop = true;
                break;
            }
            rib_batch_route_handler(b, it, it + b.lay->route_set, set_len, npaths);
            break;
        }
        case RIB_BATCH_OP_ATTR:
            attr_item(b, it);
            break;
        case RIB_BATCH_OP_SYNC:
            if (b.cproto) {
                rib_stats_batch_complete_t item{};
                const bool was_outsync = b.cproto->outsync;
                rib_server_client_proto_update_complete(b.db, b.cproto, b.proto);
                if (was_outsync && !b.cproto->outsync) {
                    item.insync = 1;
                    item.last_insync = rib_get_timestamp();
                }
                rib_stats_batch_complete_update(&b.cproto->stats, &item);
            }
            b.nh_check = false;
            break;
        case RIB_BATCH_OP_CONVERGE:
            if (b.cproto)
                rib_server_client_proto_converge(b.db, b.proto, b.cproto,
                                                 be32(it + offsetof(rib_batch_converge_in, bci_sync_flag)),
                                                 be32(it + offsetof(rib_batch_converge_in, bci_version)));
            b.nh_check = false;
            break;
        case RIB_BATCH_OP_OPAQUE:
            opaque_item(b, it);
            break;
        case RIB_BATCH_OP_TABLE: {
            if (proto_batch)
                break;
            uint16_t protoid = be16(it + offsetof(rib_batch_table_in, bti_protoid));
            uint32_t tableid = be32(it + offsetof(rib_batch_table_in, bti_tableid));
            b.last_tableid = tableid;
            if (!room(b, 12)) {
                b.result = -4;
                stop = true;
                break;
            }
            uint16_t tres = 4;
            if (!(b.db && b.db->tableid == tableid && b.proto && b.proto->protoid == protoid)) {
                end_table(b);
                if (int lr = tbl_lkup(b, tableid, protoid); lr != 0) {
                    stats_fail(b, stats_lookup_result(lr));
                    b.result = -3;
                    tres = 0;
                } else if (b.db->flags & RIB_DB_FLAG_FWD_REFERENCED) {
                    rib_debug_line(RIB_DEBUG_ROUTING, "%s Batch route operation for table id 0x%x (forward referenced)",
                                   rib_debug_pre(RIB_DEBUG_ROUTING, nullptr), tableid);
                    stats_fail(b, RIB_STATS_BATCH_FWD_REF);
                    b.result = 1;
                    tres = 1;
                    fwd_seen = true;
                }
            }
            add_table_rec(b, tableid, protoid, tres);
            if (tres != 4) {
                end_table(b);
                skip_table = true;  // the table's items go unread
            }
            break;
        }
        case RIB_BATCH_OP_PROTO:
            if (!room(b, 60)) {
                b.result = -4;
                stop = true;
                break;
            }
            proto_item(b, it, &stop);
            if (stop)
                status = fwd_seen ? 0 : -1;
            break;
        case RIB_BATCH_OP_MARKER: {
            rcmd_marker_t m;
            const uint8_t *mk = it + offsetof(rib_batch_marker_in, bmi_marker);
            if (rcmd_lib_unpack_marker(mk, sizeof(rib_batch_marker_in::bmi_marker), &m) != 0)
                b.result = 1;
            else {
                if (b.db && b.proto && rib_proto_rcmd_enabled(b.proto)) {
                    rcmd_lib_trace_marker(&m, 1);
                    rib_server_db_rcmd_marker_install(b.db, b.proto, b.client->client_id, mk, m.priority);
                } else
                    rcmd_lib_trace_marker(&m, 5);
                if (b.cproto)
                    rib_stats_batch_rcmd_marker_update(&b.cproto->stats, &m);
            }
            b.nh_check = false;
            break;
        }
        case RIB_BATCH_OP_COOKIE:
            rib_server_batch_feedback_cookie_handler(b, it);
            break;
        }
        if (stop)
            break;
        if (skip_table) {
            next = rib_batch_next_arg_in(msg, it, true, &malformed);
            if (malformed) {
                b.result = -3;
                break;
            }
        }
        it = next;
    }
    end_table(b);
    rib_client_release(b.client, "rib_batch_handler");
    rib_stats_batch_update(id, &b.stats, b.stats_result);
    if (status != 0)
        return status;
    rib_batch_args_out_header_set(reply, proto_batch ? b.nprotos : hdr_table, b.hdr_proto, b.result);
    *reply_len = rib_batch_args_out_len(reply);
    rib_batch_args_out_finish(reply);
    return 0;
}

int rib_batch_handler(event_context_t *ev, void *msg)
{
    static pthread_key_t key;
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, [] { pthread_key_create(&key, free); });
    auto *buf = static_cast<uint8_t *>(pthread_getspecific(key));
    if (!buf) {
        buf = static_cast<uint8_t *>(malloc(RIB_BATCH_REPLY_MAX));
        if (!buf)
            RIB_NOMEM();
        if (pthread_setspecific(key, buf) != 0) {
            free(buf);
            return msg_reply(ev->msg_conn, -1, nullptr, 0);
        }
    }
    uint64_t datum;
    if (msg_conn_get_datum(ev->msg_conn, &datum) != 0 || !rib_client_id_valid(datum))
        return msg_reply(ev->msg_conn, -1, nullptr, 0);
    uint32_t rlen = 0;
    rib_wake_scope_begin();
    int st = rib_batch_process((rib_client_id_t)datum, static_cast<const uint8_t *>(msg), ev->msg_len, buf, &rlen);
    rib_wake_scope_end();
    return msg_reply(ev->msg_conn, st, st == 0 ? buf : nullptr, st == 0 ? rlen : 0);
}
