// The next-hop batch message (type 32884): items that register and
// unregister next hops, ask for convergence markers and end a wave, read in
// order with one table held between them.
#include "rib_server_nh_batch.h"

#include <string.h>

#include <vector>

#include "msg_server.h"
#include "rib_client.h"
#include "rib_db.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_msgcat.h"
#include "rib_route.h"
#include "rib_route_lookup.h"
#include "rib_server_nh_db.h"
#include "rib_server_nh_notify.h"
#include "rib_server_redist_nh.h"
#include "rib_stats.h"
#include "rib_vpn_attr.h"
#include "rib_wire.h"

namespace {
// Only built when the line is written: the prefix costs a format per call.
const char *nhb_pre() { return rib_debug_on(RIB_DEBUG_NEXTHOP) ? rib_debug_pre(RIB_DEBUG_NEXTHOP, nullptr) : ""; }

const char *item_name(uint32_t t)
{
    static const char *const names[] = {"NH_BATCH_INIT",         "NH_BATCH_REGISTER",
                                        "NH_BATCH_UNREGISTER",   "NH_BATCH_REGISTER_CONVERGE",
                                        "NH_BATCH_UNREGISTER_CONVERGE", "NH_BATCH_SYNC_REGISTER",
                                        "NH_BATCH_FINISH",       "NH_BATCH_NULL"};
    return t < 8 ? names[t] : "UNKNOWN";
}

struct nh_item {
    uint32_t type;
    uint32_t table;
    uint8_t addr[16];
    uint32_t plen;
    uint32_t flags;
    uint32_t producer;
};

struct batch {
    rib_client_t *c = nullptr;
    rib_db_t *held = nullptr;
    std::vector<uint8_t> sync_reply; // the record of a synchronous registration
    bool sync = false;
};

// The client's pending updates on the held table go to it now, the table's
// next-hop convergence is checked, and the table released.
void release_held(batch &b)
{
    if (!b.held)
        return;
    if (rib_server_nh_db_t *nh = b.held->nh_db) {
        rib_server_nh_db_lock(nh, "rib_server_nh_batch_handler");
        rib_nh_enqueue_nh_client_and_notify(b.held, b.c, nullptr, 1, 0);
        rib_server_nh_db_unlock(nh, "rib_server_nh_batch_handler");
    }
    rib_server_nh_notify_check_convergence(b.held);
    rib_db_release(b.held, "rib_server_nh_batch_handler");
    b.held = nullptr;
}

// The item's table, held for the items that follow; create makes a
// forward reference for a table that does not exist yet.
zumet take_table(batch &b, uint32_t table, bool create)
{
    if (b.held && b.held->tableid == table)
        return 0;
    release_held(b);
    zumet rc = create ? rib_db_create_db_fwd_ref_wrlookup(table, &b.held)
                      : rib_db_lookup(table, &b.held, 1, "rib_server_nh_batch_handler");
    if (rc != 0) {
        b.held = nullptr;
        if (create) {
            RIB_ERRMSG(invalid_table_access, table);
            return RIB_ERR_NH_TABLE;
        }
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Lookup failed for client \"%s\" (%s) table - 0x%x", nhb_pre(),
                       b.c->proc_name, b.c->node_name, table);
    }
    return rc;
}

zumet do_register(batch &b, const nh_item &it)
{
    rib_db_t *db = b.held;
    rib_server_nh_db_t *nh = rib_server_nh_db_get(db, true);
    rib_server_nh_db_lock(nh, "rib_server_nh_batch_sync_reg_handler");
    rib_nh_resolution r;
    rib_nh_lookup(db, it.addr, it.plen, it.flags, &r);
    rib_nh_db_add_args a{};
    a.addr = it.addr;
    a.plen = it.plen;
    a.reg_flags = it.flags;
    a.origin = 1;
    a.rthead = r.rthead;
    a.copy_resolution = r.resolved;
    a.res = &r;
    a.client = b.c;
    a.sync = it.type == COPRIN_NH_BATCH_SYNC_REGISTER_ITEM;
    rib_server_nh_entry_t *e = nullptr;
    zumet rc = rib_nh_notify_db_add(nh, &a, &e);
    if (rc == 0 && a.sync) {
        const rib_nh_client_t *reg = e->clients;
        while (reg && reg->client != b.c)
            reg = reg->next;
        std::vector<uint8_t> rec;
        // The answer is the lookup's resolution: a backup watcher's entry
        // follows the head's first backup route instead.
        rib_server_nh_entry_t tmp{};
        const rib_server_nh_entry_t *src = e;
        if ((e->flags & RIB_NH_FLAG_WATCH_BACKUP) && r.resolved) {
            tmp.tableid = e->tableid;
            tmp.flags = e->flags & ~RIB_NH_FLAG_WATCH_BACKUP;
            memcpy(tmp.reg_prefix, e->reg_prefix, sizeof tmp.reg_prefix);
            tmp.reg_prefix_len = e->reg_prefix_len;
            tmp.heap_index = -1;
            tmp.rthead = r.rthead;
            rib_server_nh_entry_store_resolution(db, &tmp, &r);
            src = &tmp;
        }
        rib_server_nh_batch_record(db, reg, src, &rec);
        // A path that carries its own NHID: the answer counts none of the
        // entry's (the count word follows the record header, the body with
        // its codec header and the count's own codec header).
        size_t count_off = rec.size() >= 24 ? 16 + 8 + be16(rec.data() + 22) + 8 : 0;
        for (uint32_t i = 0; src->dest_paths && i < src->dest_path_count && i < RIB_NH_UPDATE_MAX; i++)
            if (src->dest_paths[i].nhid && count_off && rec.size() >= count_off + 4) {
                put32(rec.data() + count_off, 0);
                break;
            }
        if (src == &tmp)
            rib_server_nh_entry_clear_resolution(&tmp);
        // The reply is the record's body: no record or entry header.
        b.sync_reply.assign(rec.begin() + 24, rec.end());
        b.sync = true;
    }
    rib_server_nh_db_unlock(nh, "rib_server_nh_batch_sync_reg_handler");
    if (rc == 0 && rib_debug_on(RIB_DEBUG_NEXTHOP)) {
        char t[80];
        rib_prefix_text(it.addr, it.plen, t, sizeof t);
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s %s %s, flags - 0x%x", nhb_pre(), a.sync ? "SYNC" : "ADD", t, it.flags);
    }
    return rc;
}

zumet do_item(batch &b, const nh_item &it, bool *finish)
{
    uint32_t maxlen = rib_db_max_prefix_len();
    switch (it.type) {
    case COPRIN_NH_BATCH_INIT_ITEM:
        b.c->nh_producer = it.producer != 0;
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Nexthop client \"%s\" (%s) is producer", nhb_pre(), b.c->proc_name,
                       b.c->node_name);
        return 0;
    case COPRIN_NH_BATCH_REGISTER_ITEM:
    case COPRIN_NH_BATCH_SYNC_REGISTER_ITEM: {
        if (it.plen > maxlen)
            return RIB_ERR_INVALID_ARG;
        if (zumet rc = take_table(b, it.table, true))
            return rc;
        return do_register(b, it);
    }
    case COPRIN_NH_BATCH_UNREGISTER_ITEM: {
        if (it.plen > maxlen)
            return RIB_ERR_INVALID_ARG;
        if (zumet rc = take_table(b, it.table, false))
            return rc;
        bool removed = false;
        if (rib_server_nh_db_t *nh = b.held->nh_db) {
            rib_server_nh_db_lock(nh, "rib_server_nh_batch_handler");
            rib_nh_notify_db_delete_by_addr(nh, nullptr, it.addr, it.plen, it.flags, b.c->client_id, &removed);
            rib_server_nh_db_unlock(nh, "rib_server_nh_batch_handler");
        }
        return removed ? 0 : RIB_ERR_NH_NOT_REGISTERED;
    }
    case COPRIN_NH_BATCH_REGISTER_CONVERGE_ITEM:
    case COPRIN_NH_BATCH_UNREGISTER_CONVERGE_ITEM: {
        if (take_table(b, it.table, true) != 0) {
            rib_debug_line(RIB_DEBUG_NEXTHOP,
                           "%s Fwd referenced table in NH unregister request forclient \"%s\" (%s) table - 0x%x",
                           nhb_pre(), b.c->proc_name, b.c->node_name, it.table);
            return RIB_ERR_NH_TABLE;
        }
        rib_server_nh_db_t *nh = rib_server_nh_db_get(b.held, true);
        rib_server_nh_db_lock(nh, "rib_server_nh_batch_handler");
        zumet rc = it.type == COPRIN_NH_BATCH_REGISTER_CONVERGE_ITEM ? rib_server_nh_db_converge_client_add(nh, b.c)
                                                                     : rib_server_nh_db_converge_client_remove(nh, b.c);
        rib_server_nh_db_unlock(nh, "rib_server_nh_batch_handler");
        if (rc == 0 && it.type == COPRIN_NH_BATCH_REGISTER_CONVERGE_ITEM)
            rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Nexthop client \"%s\" (%s) register complete", nhb_pre(),
                           b.c->proc_name, b.c->node_name);
        return rc;
    }
    case COPRIN_NH_BATCH_NULL_ITEM:
        return take_table(b, it.table, false);
    case COPRIN_NH_BATCH_FINISH_ITEM: {
        *finish = true;
        if (!b.held)
            if (zumet rc = take_table(b, it.table, true))
                return rc;
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Nexthop client \"%s\" (%s) said finish", nhb_pre(), b.c->proc_name,
                       b.c->node_name);
        release_held(b);
        return 0;
    }
    default:
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Bad nexthop batch item %u from client %s (%s) from batch handler",
                       nhb_pre(), it.type, b.c->proc_name, b.c->node_name);
        return RIB_ERR_INVALID_ARG;
    }
}

// One item at p (room bytes of the item area left): its codec header, the
// value and the delimiter; 0 when it does not parse.
uint32_t parse_item(const uint8_t *p, uint32_t room, nh_item *it)
{
    uint32_t alen = rib_db_addr_len();
    uint32_t vlen = alen == 16 ? 40 : 24;
    if (room < 8 || be16(p + 4) != 30 || be16(p + 6) != vlen || room < 8 + vlen + 8)
        return 0;
    const uint8_t *v = p + 8, *d = v + vlen;
    if (be16(d + 4) != 0 || be16(d + 6) != 0)
        return 0;
    *it = nh_item{};
    it->type = be32(v);
    it->table = be32(v + 4);
    memcpy(it->addr, v + 8, alen);
    it->plen = be32(v + 8 + alen);
    it->flags = be32(v + 12 + alen);
    memcpy(&it->producer, v + 16 + alen, 4);
    return 8 + vlen + 8;
}
}  // namespace

zumet rib_server_nh_batch_process(uint64_t client_datum, const uint8_t *msg, size_t len, std::vector<uint8_t> *reply)
{
    reply->clear();
    if (len < RIB_NH_BATCH_HDR_LEN || client_datum >= RIB_CLIENT_MAX)
        return RIB_ERR_INVALID_ARG;
    batch b;
    if (rib_client_lookup((rib_client_id_t)client_datum, 1, &b.c, "rib_server_nh_batch_handler") != 0)
        return RIB_ERR_INVALID_ARG;
    b.c->flags |= RIB_CLIENT_FLAG_NH_CLIENT;
    rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Processing new nexthop batch request from client \"%s\" (%s)", nhb_pre(),
                   b.c->proc_name, b.c->node_name);
    uint32_t area = be32(msg + 24);
    size_t received = len - RIB_NH_BATCH_HDR_LEN;
    uint32_t room = area <= received ? area : (uint32_t)received;
    rib_stats_batch_nh_t stats{};
    zumet result = 0;
    bool finish = false, last_sync = false;
    const uint8_t *p = msg + RIB_NH_BATCH_HDR_LEN;
    while (room > 0 && !finish) {
        nh_item it;
        uint32_t used = parse_item(p, room, &it);
        if (!used) {
            // Not an item (or one cut short): nothing past it is read.
            result = RIB_ERR_INVALID_ARG;
            break;
        }
        p += used;
        room -= used;
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Processing nexthop batch item %s, client \"%s\" (%s)", nhb_pre(),
                       item_name(it.type), b.c->proc_name, b.c->node_name);
        b.sync = false;
        result = do_item(b, it, &finish);
        last_sync = b.sync && result == 0;
        if (result != 0)
            rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Error %s on nexthop batch item %s, client \"%s\" (%s)", nhb_pre(),
                           zumet_strerror(result), item_name(it.type), b.c->proc_name, b.c->node_name);
        rib_stats_nh_batch_inc_result(&stats, b.c->client_id, it.type, result < 0x20000000u);
        if (result == RIB_ERR_NH_NOMEM)
            break;
    }
    // An item area longer than what came: the items past the bytes
    // received are refused.
    if (!finish && result != RIB_ERR_NH_NOMEM && area > received) {
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Nexthop batch of client \"%s\" claims %u bytes of items, %zu came",
                       nhb_pre(), b.c->proc_name, area, received);
        result = RIB_ERR_INVALID_ARG;
        last_sync = false;
    }
    rib_stats_nh_batch_update(&stats);
    if (result != 0 && b.held)
        rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Returning error %s to nexthop client \"%s\" (%s) from batch handler",
                       nhb_pre(), zumet_strerror(result), b.c->proc_name, b.c->node_name);
    if (b.held) {
        if (rib_server_nh_db_t *nh = b.held->nh_db) {
            if (result != 0) {
                rib_server_nh_db_lock(nh, "rib_server_nh_batch_handler");
                rib_nh_enqueue_nh_client_and_notify(b.held, b.c, nullptr, 1, 0);
                rib_server_nh_db_unlock(nh, "rib_server_nh_batch_handler");
            }
        }
        rib_db_release(b.held, "rib_server_nh_batch_handler");
    }
    rib_client_release(b.c, "rib_server_nh_batch_handler");
    if (last_sync)
        reply->swap(b.sync_reply);
    return result;
}

int rib_server_nh_batch_handler(event_context_t *ev, void *msg)
{
    uint64_t datum = RIB_CLIENT_MAX;
    std::vector<uint8_t> reply;
    zumet st = RIB_ERR_INVALID_ARG;
    if (msg_conn_get_datum(ev->msg_conn, &datum) == 0)
        st = rib_server_nh_batch_process(datum, static_cast<const uint8_t *>(msg), ev->msg_len, &reply);
    if (!reply.empty())
        return msg_reply(ev->msg_conn, 0, reply.data(), reply.size());
    uint8_t code[4];
    memcpy(code, &st, 4);  // host order
    return msg_reply(ev->msg_conn, 0, code, 4);
}

namespace {
bool reported(uint32_t flags, bool has_0x1000)
{
    if (has_0x1000)
        return flags & 0x1000u;
    return !(flags & (0x8u | 0x10u | 0x100u)) && ((flags & 0x2000u) || !(flags & 0x1000u));
}

uint32_t count_paths(const rib_route_head_t *h, bool has_0x1000, uint32_t type)
{
    const rib_route_proto_t *r = h ? h->routes : nullptr;
    if (!r || !r->pl)
        return 0;
    uint32_t n = 0;
    for (uint16_t i = 0; i < r->pl->count && n < RIB_NH_UPDATE_MAX; i++) {
        const rib_path_t &p = r->pl->paths[i];
        if (reported(p.pub_flags, has_0x1000) && rib_vpn_attrib_chain_get(p.inst.attr_chain, type))
            n++;
    }
    return n;
}
}  // namespace

uint32_t rib_nh_update_count_mvpn_paths(const rib_route_head_t *h, bool has_0x1000)
{
    return count_paths(h, has_0x1000, rib_vpn_attrib_mvpn);
}
uint32_t rib_nh_update_count_path_rt_paths(const rib_route_head_t *h, bool has_0x1000)
{
    return count_paths(h, has_0x1000, rib_vpn_attrib_path_rt);
}
uint32_t rib_nh_update_count_vrf_import_rt_paths(const rib_route_head_t *h, bool has_0x1000)
{
    return count_paths(h, has_0x1000, rib_vpn_attrib_vrf_import_rt);
}
uint32_t rib_nh_update_count_source_as_rt_paths(const rib_route_head_t *h, bool has_0x1000)
{
    return count_paths(h, has_0x1000, rib_vpn_attrib_source_as_rt);
}
uint32_t rib_nh_update_count_source_rd_paths(const rib_route_head_t *h, bool has_0x1000)
{
    return count_paths(h, has_0x1000, rib_vpn_attrib_source_rd);
}
uint32_t rib_nh_update_count_seg_nh_paths(const rib_route_head_t *h, bool has_0x1000)
{
    return count_paths(h, has_0x1000, rib_vpn_attrib_seg_nh);
}

void rib_nh_update_attr_counts_get(uint32_t client_flags, const rib_route_head_t *h, uint32_t *mvpn,
                                   uint32_t *path_rt, uint32_t *vrf_import_rt, uint32_t *source_as_rt,
                                   uint32_t *source_rd, uint32_t *seg_nh, bool has_0x1000)
{
    *mvpn = (client_flags & 0x100u) ? rib_nh_update_count_mvpn_paths(h, has_0x1000) : 0;
    *path_rt = (client_flags & 0x200u) ? rib_nh_update_count_path_rt_paths(h, has_0x1000) : 0;
    *vrf_import_rt = (client_flags & 0x400u) ? rib_nh_update_count_vrf_import_rt_paths(h, has_0x1000) : 0;
    *source_as_rt = (client_flags & 0x800u) ? rib_nh_update_count_source_as_rt_paths(h, has_0x1000) : 0;
    *source_rd = (client_flags & 0x1000u) ? rib_nh_update_count_source_rd_paths(h, has_0x1000) : 0;
    *seg_nh = (client_flags & 0x4000u) ? rib_nh_update_count_seg_nh_paths(h, has_0x1000) : 0;
}

uint64_t rib_nh_update_size_estimate(const rib_server_nh_entry_t *e, const rib_nh_client_t *reg, uint32_t name_len,
                                     uint32_t mvpn, uint32_t path_rt, uint32_t vrf_import_rt, uint32_t source_as_rt,
                                     uint32_t source_rd, uint32_t seg_nh)
{
    uint64_t n = 4351 + 8;
    if ((e->flags & RIB_NH_FLAG_ALGO_LABELS) && e->algo_label_set) {
        // One 20-byte TLV (8-byte header, 12-byte body) per label.
        uint16_t nalgo = 0;
        memcpy(&nalgo, e->algo_label_set, 2);
        n += 20ull * nalgo;
    }
    n += (uint64_t)(name_len + 4) & ~3ull;
    n += 28ull * mvpn + 12ull * ((uint64_t)path_rt + vrf_import_rt + source_as_rt + source_rd + seg_nh);
    n += 88ull * (e->dest_path_count < RIB_NH_UPDATE_MAX ? e->dest_path_count : RIB_NH_UPDATE_MAX);
    if (reg->flags & RIB_NH_CLIENT_FLAG_MLDP)
        n += 76ull * (e->backup_path_count < RIB_NH_UPDATE_MAX ? e->backup_path_count : RIB_NH_UPDATE_MAX);
    return n & ~3ull;
}

uint64_t rib_nh_update_space_needed(const rib_server_nh_entry_t *e, const rib_nh_client_t *reg, uint32_t name_len)
{
    uint32_t c[6] = {};
    const rib_route_head_t *h = e->dest_path_count ? e->rthead : nullptr;
    const bool backups = e->flags & RIB_NH_FLAG_PACK_BACKUP;
    rib_nh_update_attr_counts_get(reg->flags, h, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], backups);
    uint64_t n = rib_nh_update_size_estimate(e, reg, name_len, c[0], c[1], c[2], c[3], c[4], c[5]);
    uint32_t sent = e->dest_path_count < RIB_NH_UPDATE_MAX ? e->dest_path_count : RIB_NH_UPDATE_MAX;
    for (uint32_t i = 0; backups && e->dest_paths && i < sent; i++)
        if (e->dest_paths[i].flags & 0x100u)
            n += 24;
    return n;
}
