// Next-hop update packing: a client's queued next-hop registrations become
// next-hop update records (type 4, synchronous registrations) or next-hop
// batch update records (type 5), and its convergence notices type-6
// records, in the family's layout.
#include "rib_server_redist_nh.h"

#include <string.h>

#include <vector>

#include "rib_client_nh.h"
#include "rib_db.h"
#include "rib_debug.h"
#include "rib_msgcat.h"
#include "rib_proto.h"
#include "rib_route.h"
#include "rib_server_nh_batch.h"
#include "rib_server_nh_db.h"
#include "rib_server_redist.h"
#include "rib_server_route_encode.h"
#include "rib_util.h"
#include "rib_wire.h"

namespace {
// Appends big-endian fields. A record is written straight into the fetch
// buffer's free room (place); one that outgrows the room moves on into its
// own vector, so that its size can still be learned. Without a place the
// vector holds it from the start (reserve sizes it first).
struct out_bytes {
    std::vector<uint8_t> b;
    uint8_t *base = nullptr;
    size_t cap = 0;
    size_t n = 0;
    void place(uint8_t *p, size_t room)
    {
        base = p;
        cap = room;
        n = 0;
    }
    void reserve(size_t c)
    {
        if (base || b.size() >= c)
            return;
        b.resize(c);
        base = b.data();
        cap = b.size();
    }
    bool in_place() const { return base && base != b.data(); }
    size_t size() const { return n; }
    uint8_t *ptr(size_t off) { return base + off; }
    // Out of line, so that the field writers stay small enough to inline.
    __attribute__((noinline)) void grow(size_t k)
    {
        if (in_place() || !base)
            b.assign(base, base + n);
        b.resize((n + k) * 2);
        base = b.data();
        cap = b.size();
    }
    uint8_t *at(size_t k)
    {
        if (n + k > cap)
            grow(k);
        uint8_t *p = base + n;
        n += k;
        return p;
    }
    void u8(uint8_t v) { *at(1) = v; }
    void u16(uint16_t v) { put16(at(2), v); }
    void u32(uint32_t v) { put32(at(4), v); }
    void raw(const uint8_t *p, size_t k) { memcpy(at(k), p, k); }
    void zero(size_t k) { memset(at(k), 0, k); }
    void tlv(uint16_t type, uint16_t len)
    {
        uint8_t *p = at(8);
        memset(p, 0, 4);
        put16(p + 4, type);
        put16(p + 6, len);
    }
    void delim() { tlv(0, 0); }
    void pad4()
    {
        while (n % 4)
            u8(0);
    }
    // The record as a vector of its own.
    std::vector<uint8_t> take()
    {
        if (base != b.data())
            b.assign(base, base + n);
        b.resize(n);
        base = nullptr;
        cap = n = 0;
        return std::move(b);
    }
};

bool v6() { return rib_db_addr_len() == 16; }

// The resolving protocol's name, with the instance when it has one (39 and
// 38 characters at most); empty when there is none. The last protocol's
// text is kept: within one table run the protocols stay as they are.
struct name_cache {
    bool valid = false;
    decltype(rib_route_proto_t::protoid) protoid{};
    char text[96] = {};
};

const char *proto_name(rib_db_t *db, const rib_server_nh_entry_t *e, name_cache &c)
{
    const rib_route_head_t *h = e->rthead;
    if (!h || !h->routes || e->dest_path_count == 0)
        return "";
    const rib_route_proto_t *r = (e->flags & RIB_NH_FLAG_WATCH_BACKUP) ? h->routes->next : h->routes;
    if (!r)
        return "";
    if (c.valid && c.protoid == r->protoid)
        return c.text;
    c.valid = true;
    c.protoid = r->protoid;
    c.text[0] = 0;
    rib_proto_t *p = nullptr;
    if (rib_proto_lookup(&db->protos, r->protoid, &p) != 0 || !p)
        return c.text;
    if (p->instance[0])
        snprintf(c.text, sizeof c.text, "%.39s %.38s", p->name, p->instance);
    else
        snprintf(c.text, sizeof c.text, "%.39s", p->name);
    return c.text;
}

uint32_t route_flags_word(const rib_server_nh_entry_t *e)
{
    return e->route_flags | ((e->flags & RIB_NH_FLAG_WATCH_BACKUP) ? 0x80000000u : 0u);
}

// Type 4: the registration's resolution with the protocol name.
void record4(const rib_server_nh_entry_t *e, const char *name, out_bytes &o)
{
    uint32_t alen = rib_db_addr_len();
    uint32_t n = name[0] ? (uint32_t)strlen(name) + 1 : 0;
    uint32_t padded = n ? (n + 3) & ~3u : 4;
    uint32_t body = (v6() ? 72u : 44u) + padded;
    uint32_t len = 16 + 8 + body + 8;
    o.reserve(len);
    rib_update_record_header_v1_put(o.at(16), e->tableid, 4, 0, len);
    o.tlv(31, (uint16_t)body);
    o.raw(e->reg_prefix, alen);
    o.u32(e->reg_prefix_len);
    if (v6())
        o.zero(4);
    o.raw(e->dest_addr, alen);
    o.u32(e->dest_intf);
    o.u32((uint32_t)e->distance);
    o.u32(e->dest_metric);
    o.u32(route_flags_word(e));
    o.u32(e->protoid);
    o.zero(4);
    o.u32(e->dest_tableid);
    o.u32(n);
    if (n)
        o.raw(reinterpret_cast<const uint8_t *>(name), n);
    else
        o.u8(0);
    o.pad4();
    o.delim();
}

const uint16_t k_attr_types[6] = {6, 8, 9, 10, 11, 15};

// Client flags asking for each attribute array, in array order.
const uint32_t k_attr_client_flags[6] = {0x100, 0x200, 0x400, 0x800, 0x1000, 0x4000};

// One attribute array: the values of kind k that the resolving route's
// qualifying paths carry, each with the path's index among the qualifying
// paths, when the client asked for the kind; else empty with its kind bit.
// With backups packed only the paths marked 0x1000 qualify, otherwise
// those without the backup and PIC marks and without 0x100.
void attr_array(const rib_nh_client_t *reg, const rib_server_nh_entry_t *e, const rib_route_head_t *h, int k,
                out_bytes &o)
{
    const uint32_t vsize = k ? 8 : 24;
    const size_t start = o.size();
    o.tlv(k_attr_types[k], 4);
    const size_t head = o.size();
    o.u16((uint16_t)(1u << k));
    o.u16(0);
    uint16_t count = 0;
    const rib_route_proto_t *r = h ? h->routes : nullptr;
    if ((reg->flags & k_attr_client_flags[k]) && r && r->pl) {
        const bool backups = e->flags & RIB_NH_FLAG_PACK_BACKUP;
        uint32_t index = 0;
        for (uint32_t i = 0; i < r->pl->count && count < RIB_NH_UPDATE_MAX; i++) {
            const rib_path_t *p = &r->pl->paths[i];
            const bool qualifies = backups ? (p->pub_flags & 0x1000u) : !(p->pub_flags & 0x118u);
            if (!qualifies)
                continue;
            if (const uint8_t *v = rib_path_vpn_attr_value(p, (uint32_t)k)) {
                o.raw(v, vsize);
                o.u32(index);
                count++;
            }
            index++;
        }
    }
    if (count) {
        // A filled MVPN array's kind word is 0; the others keep their bit.
        if (k == 0)
            put16(o.ptr(head), 0);
        put16(o.ptr(head + 2), count);
        put16(o.ptr(start + 6), (uint16_t)(4 + (vsize + 4) * count));
    }
    o.delim();
}

// Type 5: the body, the NHIDs, the paths (at most max_paths), the
// multicast root paths when asked for, the name and the attribute arrays.
void record5(const rib_nh_client_t *reg, const rib_server_nh_entry_t *e, const char *name, uint32_t max_paths,
             out_bytes &o)
{
    uint32_t alen = rib_db_addr_len();
    bool mldp = reg->flags & RIB_NH_CLIENT_FLAG_MLDP;
    uint32_t npaths = e->dest_path_count < RIB_NH_UPDATE_MAX ? e->dest_path_count : RIB_NH_UPDATE_MAX;
    if (npaths > max_paths)
        npaths = max_paths;
    uint32_t nmldp = mldp ? (e->backup_path_count < RIB_NH_UPDATE_MAX ? e->backup_path_count : RIB_NH_UPDATE_MAX) : 0;
    const rib_route_head_t *h = e->dest_path_count ? e->rthead : nullptr;
    o.reserve(4608 + 128 * (size_t)(npaths + nmldp));
    o.at(16);
    uint16_t body = v6() ? 1112 : 1080;
    o.tlv(32, body);
    o.u32(e->tableid);
    if (v6())
        o.zero(4);
    o.raw(e->reg_prefix, alen);
    o.u16(e->reg_prefix_len);
    o.u16(h ? h->prefix_length : 0);
    if (v6())
        o.zero(4);
    if (h)
        o.raw(h->prefix, alen);
    else
        o.zero(alen);
    o.u32(e->protoid);
    o.u16(h && h->routes ? h->routes->route_type : 0);
    o.zero(2);
    o.u32(e->flags & RIB_NH_FLAG_EXACT ? 1 : 0);
    o.u32(e->flags & RIB_NH_FLAG_ALLOW_DEFAULT ? 1 : 0);
    o.u32(e->flags & RIB_NH_FLAG_RECURSE ? 1 : 0);
    o.u32((uint32_t)e->distance);
    o.u32(e->dest_metric);
    o.u32(route_flags_word(e));
    o.u32(e->dest_tableid);
    o.u16((uint16_t)npaths);
    o.u16((uint16_t)nmldp);
    if (mldp) {
        // The per-path values go in host order.
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t v = i < npaths && e->path_values ? e->path_values[i] : 0xffffffffu;
            memcpy(o.at(4), &v, 4);
        }
    } else {
        memset(o.at(1024), 0xff, 1024);
    }
    // The NHID list has one fixed shape: a copy of it with the count and
    // the ids written in.
    static const std::vector<uint8_t> k_nhid_block = [] {
        out_bytes t;
        t.tlv(40, 4);
        t.u32(0);
        for (uint32_t i = 0; i < 256; i++) {
            t.tlv(41, 4);
            t.u32(0);
        }
        t.delim();
        return t.take();
    }();
    uint8_t *nb = o.at(k_nhid_block.size());
    memcpy(nb, k_nhid_block.data(), k_nhid_block.size());
    put32(nb + 8, e->nhid_count);
    for (uint32_t i = 0; i < e->nhid_count && i < 256 && e->nhids; i++)
        put32(nb + 12 + 12 * i + 8, e->nhids[i]);
    uint16_t nalgo = 0;
    if ((e->flags & RIB_NH_FLAG_ALGO_LABELS) && e->algo_label_set && e->dest_path_count)
        memcpy(&nalgo, e->algo_label_set, 2);
    for (uint16_t i = 0; i < nalgo; i++) {
        const uint8_t *a = e->algo_label_set + 4 + 12 * i;
        uint32_t label, metric;
        memcpy(&label, a + 4, 4);
        memcpy(&metric, a + 8, 4);
        o.tlv(25, 12);
        o.u8(1);
        o.u8(2);
        o.u8(0);
        o.u8(a[3]);
        o.u32(label);
        o.u32(metric);
    }
    o.delim();
    for (uint32_t i = 0; i < npaths; i++) {
        const rib_server_nh_dest_path_t &p = e->dest_paths[i];
        o.tlv(4, (uint16_t)(16 + 2 * alen));
        o.u32(p.ifh);
        o.zero(4);
        o.raw(p.addr, alen);
        o.raw(p.infosrc, alen);
        o.u32(p.tableid);
        o.u32(p.nhid);
        o.tlv(13, 4);
        o.u32(p.nhid);
        o.tlv(14, 4);
        o.u32(p.flags);
        if ((e->flags & RIB_NH_FLAG_PACK_BACKUP) && (p.flags & 0x100u)) {
            o.tlv(39, (uint16_t)alen);
            o.raw(p.backup, alen);
        }
        o.delim();
    }
    for (uint32_t i = 0; i < nmldp; i++) {
        const rib_server_nh_dest_path_t &p = e->mldp_root_paths[i];
        o.tlv(4, (uint16_t)(16 + 2 * alen));
        o.u32(p.ifh);
        o.zero(4);
        o.raw(p.addr, alen);
        o.raw(p.infosrc, alen);
        o.u32(p.tableid);
        o.u32(p.nhid);
        o.tlv(14, 4);
        o.u32(p.flags);
        o.delim();
    }
    size_t n = strlen(name);
    if (n) {
        o.u8((uint8_t)n);
        o.raw(reinterpret_cast<const uint8_t *>(name), n + 1);
    } else {
        o.zero(2);
    }
    o.pad4();
    for (int k = 0; k < 6; k++)
        attr_array(reg, e, h, k, o);
    rib_update_record_header_v1_put(o.ptr(0), e->tableid, 5, 0, (uint32_t)o.size());
}

// Only built when the line is written: the prefix costs a format per call.
const char *nhpk_pre() { return rib_debug_on(RIB_DEBUG_NEXTHOP) ? rib_debug_pre(RIB_DEBUG_NEXTHOP, nullptr) : ""; }

rib_nh_client_t *reg_of(rib_dtl_link_t *l) { return reinterpret_cast<rib_nh_client_t *>(l); }
}  // namespace

void rib_server_nh_batch_record(rib_db_t *db, const rib_nh_client_t *reg, const rib_server_nh_entry_t *e,
                                std::vector<uint8_t> *out)
{
    name_cache names;
    const char *name = proto_name(db, e, names);
    out_bytes o;
    record5(reg, e, name, RIB_NH_UPDATE_MAX, o);
    *out = o.take();
}

int64_t rib_server_pack_nh_updates_from_one_list(rib_client_t *c, rib_dtl_queue_t *q, uint8_t *pos, int64_t left,
                                                 int64_t capacity, bool *packed, bool *full)
{
    int64_t start = left;
    while (q->head && !*full) {
        uint32_t t = reg_of(q->head)->tableid;
        rib_pthread_mutex_unlock(c->mutex, "rib_server_pack_nh_updates_from_one_list");
        rib_db_t *db = nullptr;
        if (rib_db_lookup(t, &db, 0, "rib_server_pack_nh_updates_from_one_list") != 0) {
            RIB_ERRMSG(err_nh_pack, "Could not lock table for nh updates", t);
            rib_pthread_mutex_lock(c->mutex, "rib_server_pack_nh_updates_from_one_list");
            // Their table went: the registrations go with it, not this fetch.
            *full = true;
            break;
        }
        rib_server_nh_db_t *nh_db = db->nh_db;
        if (nh_db)
            rib_server_nh_db_lock(nh_db, "rib_server_pack_nh_updates_from_one_list");
        rib_pthread_mutex_lock(c->mutex, "rib_server_pack_nh_updates_from_one_list");
        name_cache names;
        const uint64_t now = rib_get_timestamp();
        while (rib_dtl_link_t *l = q->head) {
            rib_nh_client_t *reg = reg_of(l);
            if (reg->tableid != t || !nh_db)
                break;
            const rib_server_nh_entry_t *e = reg->entry;
            const char *name = proto_name(db, e, names);
            if (reg->origin != 0 && left != capacity) {
                // Room is reserved by the estimate; an empty buffer takes
                // what fits of the record instead.
                if (left < 0 || (uint64_t)left < rib_nh_update_space_needed(e, reg, (uint32_t)strlen(name))) {
                    *full = true;
                    break;
                }
            }
            uint8_t *room = pos + (start - left);
            const size_t room_len = left > 0 ? (size_t)left : 0;
            out_bytes o;
            o.place(room, room_len);
            if (reg->origin == 0)
                record4(e, name, o);
            else
                record5(reg, e, name, RIB_NH_UPDATE_MAX, o);
            if ((int64_t)o.size() > left && reg->origin != 0 && left == capacity) {
                // Too big even for an empty buffer: the paths that fit go,
                // so that the client's later updates are not held back.
                uint32_t fit = e->dest_path_count;
                while (fit > 0 && (int64_t)o.size() > left) {
                    fit = fit > 16 ? fit - 16 : 0;
                    o.place(room, room_len);
                    record5(reg, e, name, fit, o);
                }
                rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Next-hop update of client %s cut to %u paths to fit", nhpk_pre(),
                               c->proc_name, fit);
            }
            if ((int64_t)o.size() > left) {
                *full = true;
                break;
            }
            rib_server_dtl_remove_middle(q, l);
            left -= (int64_t)o.size();
            *packed = true;
            reg->queue_state = RIB_NH_QUEUE_NONE;
            reg->read_time = now;
            if (reg->stats) {
                reg->stats->total_redist++;
                reg->stats->last_redist = now;
            }
        }
        bool gone = !nh_db && q->head && reg_of(q->head)->tableid == t;
        if (nh_db)
            rib_server_nh_db_unlock(nh_db, "rib_server_pack_nh_updates_from_one_list");
        rib_db_release(db, "rib_server_pack_nh_updates_from_one_list");
        if (gone) {
            *full = true;
            break;
        }
    }
    return left;
}

int64_t rib_server_pack_nh_updates(rib_client_t *c, uint8_t *buf, int64_t bytes_left, bool *packed)
{
    *packed = false;
    if (bytes_left < (int64_t)RIB_UPDATE_HDR_LEN)
        return bytes_left;
    int64_t left = bytes_left - RIB_UPDATE_HDR_LEN;
    int64_t capacity = left;
    uint8_t *pos = buf + RIB_UPDATE_HDR_LEN;
    bool full = false;
    rib_pthread_mutex_lock(c->mutex, "rib_server_pack_nh_updates");
    int64_t l0 = left;
    left = rib_server_pack_nh_updates_from_one_list(c, &c->nh_update_critical_queue, pos, left, capacity, packed,
                                                    &full);
    if (!full)
        left = rib_server_pack_nh_updates_from_one_list(c, &c->nh_update_noncritical_queue, pos + (l0 - left), left,
                                                        capacity, packed, &full);
    while (!full && c->nh_converge_updates.head) {
        if (left < 44)
            break;
        auto *n = reinterpret_cast<rib_nh_converge_notice_t *>(c->nh_converge_updates.head);
        uint8_t *p = pos + (l0 - left);
        rib_update_record_header_v1_put(p, n->tableid, 6, 0, 44);
        memset(p + 16, 0, 28);
        put16(p + 20, 33);
        put16(p + 22, 12);
        put32(p + 24, n->tableid);
        put32(p + 28, n->converged);
        put32(p + 32, n->value);
        left -= 44;
        rib_stats_nh_redist_converge_update(&c->stats, n->tableid);
        rib_server_dtl_remove_middle(&c->nh_converge_updates, &n->link);
        delete n;
        *packed = true;
    }
    rib_pthread_mutex_unlock(c->mutex, "rib_server_pack_nh_updates");
    if (!*packed)
        return bytes_left;
    rib_update_header h{(uint32_t)(bytes_left - left), 0, 0};
    memcpy(buf, &h, sizeof h);
    return left;
}
