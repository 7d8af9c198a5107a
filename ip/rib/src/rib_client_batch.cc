// Batch buffers of one family's client core: item writers, the send with
// its carry-over, protocol chains and the walk of the reply records.
#include <arpa/inet.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "coprin_batch.h"
#include "coprin_batch_generic.h"
#include "coprin_batch_path.h"
#include "coprin_batch_rpf.h"
#include "rib_batch_records.h"
#include "rib_client_batch_buf.h"
#include "rib_client_batch_path_len.h"
#include "rib_client_wire.h"
#include "rib_client_lwm.h"

#if RIB_AF == 6
#define P(name) coprin6_##name
#define ALEN 16u
#define ROUTE_FIXED 336u
#define ROUTE_SET_LEN 64u
#define PA_FIXED 280u
#define PA_NH 160u
#define PA_INFOSRC 184u
#define PA_SRCFAM 224u
#define PA_SETLEN 272u
#define PA_SET 276u
#define FAMILY 2u
#else
#define P(name) coprin4_##name
#define ALEN 4u
#define ROUTE_FIXED 328u
#define ROUTE_SET_LEN 52u
#define PA_FIXED 264u
#define PA_NH 156u
#define PA_INFOSRC 168u
#define PA_SRCFAM 208u
#define PA_SETLEN 256u
#define PA_SET 260u
#define FAMILY 1u
#endif
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr uint32_t kHdr = 48, kCapacity = 1434684, kLimit = 524240, kMiniCapacity = 973884, kMiniLimit = 63440;
constexpr uint32_t kReplyMax = 524288, kProtoItem = 72, kProtoResult = sizeof(rib_batch_proto_out);
// Results of what one send carries must fit one reply too: an IPv4 route
// with its paths is answered with more bytes than it takes.
constexpr uint32_t kReplyRoom = kReplyMax - kHdr;
}  // namespace

struct rib_batch_proto_chain {
    rib_batch_proto_chain *next;
    uint32_t count;
    uint32_t cap;
    bool over; /* an item was written past the last slot; never sent */
    uint8_t *reply;
    uint8_t msg[];
};

namespace {
void put64(uint8_t *p, uint64_t v)
{
    rib_wr_be32(p, (uint32_t)(v >> 32));
    rib_wr_be32(p + 4, (uint32_t)v);
}

uint8_t *items(rib_batch_buffer *b) { return b->msg + kHdr; }

// Starts a top-level item of n bytes: -1 when the buffer is already over
// its limit or the item does not fit the capacity.
bool over(const rib_batch_buffer *b) { return b->data_len > b->limit || b->reply_est > kReplyRoom; }

// The item's bytes are left for the caller to write, every one of them.
uint8_t *begin_unzeroed(rib_batch_buffer *b, uint32_t n, bool small, uint32_t reply_bytes = 0)
{
    if (!b || over(b) || (uint64_t)b->data_len + n > b->capacity)
        return nullptr;
    b->committed = b->data_len;
    b->reply_committed = b->reply_est;
    b->reply_est += reply_bytes;
    uint8_t *it = items(b) + b->data_len;
    b->data_len += n;
    if (small && !over(b)) {
        b->committed = b->data_len;
        b->reply_committed = b->reply_est;
    }
    return it;
}

uint8_t *begin(rib_batch_buffer *b, uint32_t n, bool small, uint32_t reply_bytes = 0)
{
    uint8_t *it = begin_unzeroed(b, n, small, reply_bytes);
    if (it)
        memset(it, 0, n);
    return it;
}
int done(const rib_batch_buffer *b) { return over(b) ? 2 : 1; }

}  // namespace

// Closes the open table item: its length covers the items behind it. A
// table item that was written into an empty buffer and got nothing behind
// it is dropped, leaving the buffer empty again.
void rib_batch_last_table_done(rib_batch_buffer *b)
{
    if (!b->table_in)
        return;
    uint32_t at = b->table_in - 1;
    b->table_in = 0;
    if (at == 0 && b->data_len == 12) {
        b->data_len = b->committed = b->route_in = b->reply_est = b->reply_committed = 0;
        return;
    }
    rib_wr_be32(items(b) + at + 4, b->data_len - (at + 12));
}

namespace {
// The open item: a route (kind 1) takes paths; an opaque (5) takes its
// key and data.
uint8_t *open_item(rib_batch_buffer *b, uint8_t kind)
{
    uint8_t *it = b->route_in ? items(b) + b->route_in - 1 : nullptr;
    return it && it[0] == kind ? it : nullptr;
}
uint8_t *open_route(rib_batch_buffer *b) { return open_item(b, 1); }
uint32_t round4(uint64_t n) { return (uint32_t)((n + 3) & ~3ull); }

// A path item of n bytes appended to the open route r (hard capacity
// only), its bytes left for the caller to write.
uint8_t *begin_path_unzeroed(rib_batch_buffer *b, uint8_t *r, uint32_t n)
{
    if ((uint64_t)b->data_len + n > b->capacity ||
        ((rib_rd_be32(r + 8) & COPRIN_ROUTE_FLAG_RPF_LIST) && P(batch_rpf_list_written)(b)))
        return nullptr;
    uint8_t *p = items(b) + b->data_len;
    b->data_len += n;
    b->reply_est += 280;
    rib_wr_be16(r + 4, (uint16_t)(rib_rd_be16(r + 4) + 1));
    return p;
}

// The bytes of a route item and of a complete path add item that no
// argument sets: copied whole, then the arguments' fields written over.
struct fixed_bytes {
    uint8_t route[ROUTE_FIXED];
    uint8_t path[PA_FIXED];
};
constexpr void be32_at(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}
constexpr fixed_bytes make_fixed()
{
    fixed_bytes t{};
    uint8_t *r = t.route;
    r[0] = 1;
    r[2] = 14;  // the protocol's default priority
    be32_at(r + 20, 0x100001);
    be32_at(r + 28, 0x80);
    r[41] = 255;
    r[42] = 255;
    r[45] = 1;
    uint8_t *p = t.path;
    p[0] = 1;
    be32_at(p + 32, 0x100001);
    be32_at(p + 36, 0x100001);
    be32_at(p + 40, 0x100001);
    // Large-bitmap record: 512 bits, 8 words (header big-endian), no bit.
    be32_at(p + 80, 512);
    be32_at(p + 84, 8);
    return t;
}
constexpr fixed_bytes kFixed = make_fixed();

// The lines an item of n bytes at `at` will take a few items on are asked
// for ahead: a buffer's half megabyte is written once a send, mostly into
// lines the reply and the other work of the send have pushed out.
inline void write_ahead(const uint8_t *at, uint32_t n)
{
    for (uint32_t i = 2048; i < 2048 + n; i += 64)
        __builtin_prefetch(at + i, 1, 3);
}

int write_route(rib_batch_buffer *b, const void *prefix, uint8_t len, uint16_t distance, uint32_t flags,
                uint32_t tag, int del, uint32_t attr_id, uint8_t property)
{
    if (!b || !prefix)
        return -1;
    uint8_t *r = begin_unzeroed(b, ROUTE_FIXED, false, 336);
    if (!r)
        return -1;
    b->route_in = (uint32_t)(r - items(b)) + 1;
    write_ahead(r, ROUTE_FIXED);
    memcpy(r, kFixed.route, ROUTE_FIXED);
    r[1] = len;
    rib_wr_be16(r + 6, distance);
    rib_wr_be32(r + 8, flags | 0x8000);
    rib_wr_be32(r + 12, tag);
    rib_wr_be32(r + 16, attr_id);
    r[32] = del ? 1 : 0;
    r[40] = property;
    memcpy(r + 48, prefix, ALEN);
    return done(b);
}

// A host-order word of the reply header (the send converts them).
uint32_t host32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// The send's conversion of the reply header: its length, last-route
// offset and address family to host order in place, and the batch result
// stored back in host order, which is what it returns.
int16_t reply_header_to_host(uint8_t *reply)
{
    uint32_t w = rib_rd_be32(reply);
    memcpy(reply, &w, 4);
    w = rib_rd_be32(reply + 4);
    memcpy(reply + 4, &w, 4);
    uint16_t afi = rib_rd_be16(reply + 26);
    memcpy(reply + 26, &afi, 2);
    int16_t result = (int16_t)rib_rd_be16(reply + 24);
    memcpy(reply + 24, &result, 2);
    return result;
}

// An empty reply holding a result the send made up itself.
void reply_empty(uint8_t *reply, int16_t result)
{
    memset(reply, 0, kHdr);
    const uint32_t len = kHdr;
    memcpy(reply, &len, 4);
    memcpy(reply + 24, &result, 2);
}

// Records of the reply: the walk converts each record it lands on (its
// byte 3, unused on the wire, marks a converted record).
uint8_t &mark(uint8_t *r) { return r[0] == 1 ? r[3] : r[1]; }
uint8_t mark(const uint8_t *r) { return r[0] == 1 ? r[3] : r[1]; }

uint32_t rec_size(const uint8_t *r)
{
    uint16_t n;
    switch (r[0]) {
    case 1:
        memcpy(&n, r + 4, 2);
        return 336 + 280u * (mark(r) ? n : rib_rd_be16(r + 4));
    case 6: return 12;
    case 2: return 8;
    case 5: return 12;
    default: return 0;
    }
}

// A big-endian word turned to host order in place.
void swap32(uint8_t *p)
{
    uint32_t w = rib_rd_be32(p);
    memcpy(p, &w, 4);
}

void convert(uint8_t *r)
{
    if (mark(r))
        return;
    if (r[0] == 1) {
        uint16_t n = rib_rd_be16(r + 4);
        memcpy(r + 4, &n, 2);
        constexpr size_t ctx_at = offsetof(rib_batch_route_result_out, boro_context);
        constexpr size_t attr_at = offsetof(rib_batch_route_result_out, boro_missing_attr);
        constexpr size_t result_at = offsetof(rib_batch_route_result_out, boro_result);
        uint64_t ctx = (uint64_t)rib_rd_be32(r + ctx_at) << 32 | rib_rd_be32(r + ctx_at + 4);
        memcpy(r + ctx_at, &ctx, 8);
        uint32_t v = rib_rd_be32(r + attr_at);
        memcpy(r + attr_at, &v, 4);
        v = rib_rd_be32(r + result_at);
        memcpy(r + result_at, &v, 4);
        // An add result swaps its words at 40..51, a delete result those
        // at 24..35, any other kind both.
        for (uint16_t i = 0; i < n; i++) {
            uint8_t *p = r + 336 + 280u * i;
            swap32(p + 4);
            if (p[0] != 2) {
                swap32(p + 40);
                swap32(p + 44);
                swap32(p + 48);
            }
            if (p[0] != 1) {
                swap32(p + 24);
                swap32(p + 28);
                swap32(p + 32);
            }
        }
    } else if (r[0] == 6) {
        uint16_t res = rib_rd_be16(r + 2), proto = rib_rd_be16(r + 8);
        uint32_t id = rib_rd_be32(r + 4);
        memcpy(r + 2, &res, 2);
        memcpy(r + 4, &id, 4);
        memcpy(r + 8, &proto, 2);
    } else if (r[0] == 2 || r[0] == 5) {
        swap32(r + 4);
        if (r[0] == 5)
            swap32(r + 8);
    }
    mark(r) = 1;
}

// The end of the reply: its length word, never past the block.
const uint8_t *reply_end(const uint8_t *base)
{
    uint32_t len = host32(base);
    return base + (len < kReplyMax ? len : kReplyMax);
}

// A record is walked only when it starts before the reply's end and, for
// a kind of known size, lies whole inside it: a count the server did not
// fill in can make a walk read nothing past the reply.
bool inside(const uint8_t *base, const uint8_t *r)
{
    const uint8_t *end = reply_end(base);
    if (r < base + kHdr || r >= end)
        return false;
    if (r[0] != 1 && r[0] != 2 && r[0] != 5 && r[0] != 6)
        return true;
    if (end - r < 12)
        return false;
    return rec_size(r) <= (uint64_t)(end - r);
}

uint8_t *step(rib_batch_args_out *out, uint8_t *r)
{
    auto *base = reinterpret_cast<uint8_t *>(out);
    uint32_t sz = rec_size(r);
    if (!sz)
        return nullptr;
    uint8_t *n = r + sz;
    if (!inside(base, n))
        return nullptr;
    convert(n);
    return n;
}

// The header's table and protocol ids turn to host order when a walk
// starts; its byte 14, zero on the wire, marks them turned, so a walk
// started again leaves them be.
void convert_header(uint8_t *base)
{
    if (base[14])
        return;
    swap32(base + 8);
    uint16_t proto = rib_rd_be16(base + 12);
    memcpy(base + 12, &proto, 2);
    base[14] = 1;
}

uint8_t *first(rib_batch_args_out *out)
{
    auto *base = reinterpret_cast<uint8_t *>(out);
    if (host32(base) <= kHdr)
        return nullptr;
    convert_header(base);
    if (!inside(base, base + kHdr))
        return nullptr;
    convert(base + kHdr);
    return base + kHdr;
}
}  // namespace

EXPORT rib_batch_buffer *P(batch_buffer_allocate)(int mini)
{
    uint32_t cap = mini ? kMiniCapacity : kCapacity;
    auto *b = static_cast<rib_batch_buffer *>(calloc(1, sizeof(rib_batch_buffer) + kHdr + cap));
    if (!b)
        return nullptr;
    b->capacity = cap;
    b->limit = mini ? kMiniLimit : kLimit;
    const uint32_t len = kHdr;
    memcpy(b->msg + 20, &len, 4);
    uint32_t type = 32883;
    memcpy(b->msg, &type, 4);
    return b;
}

EXPORT void P(batch_buffer_free)(rib_batch_buffer *b) { free(b); }

EXPORT void P(batch_buffer_init)(rib_batch_buffer *b, uint32_t tableid, uint16_t protoid)
{
    if (!b)
        return;
    memset(b->msg + 24, 0, 16);
    rib_wr_be32(b->msg + 24, tableid);
    rib_wr_be16(b->msg + 28, protoid);
    const uint16_t kind = 0;
    memcpy(b->msg + 40, &kind, 2);
}

EXPORT void P(batch_buffer_init2)(rib_batch_buffer *b)
{
    if (!b)
        return;
    b->data_len = b->committed = b->route_in = b->table_in = b->reply_est = b->reply_committed = 0;
    memset(b->msg + 24, 0, 16);
    const uint16_t kind = 1;
    memcpy(b->msg + 40, &kind, 2);
}

EXPORT void P(batch_buffer_clear)(rib_batch_buffer *b)
{
    if (b)
        b->data_len = b->committed = b->route_in = b->table_in = b->reply_est = b->reply_committed = 0;
}

EXPORT int P(batch_buffer_is_empty)(const rib_batch_buffer *b) { return !b || b->data_len == 0; }

// Closes the open table item and begins the next one.
int rib_batch_table_init(rib_batch_buffer *b, uint32_t tableid, uint16_t protoid)
{
    if (!b || over(b))
        return -1;
    rib_batch_last_table_done(b);
    b->route_in = 0;
    uint8_t *t = begin(b, 12, false, 12);
    if (!t)
        return -1;
    t[0] = 6;
    rib_wr_be16(t + 2, protoid);
    rib_wr_be32(t + 8, tableid);
    b->table_in = (uint32_t)(t - items(b)) + 1;
    return b->limit - (t - items(b)) < 348 ? 2 : 1;
}

EXPORT int P(batch_table_init)(rib_batch_buffer *b, uint32_t tableid, uint16_t protoid)
{
    return rib_batch_table_init(b, tableid, protoid);
}

EXPORT int P(batch_buffer_add_route)(rib_batch_buffer *b, const void *prefix, uint8_t len, uint16_t distance,
                                     int delete_flag)
{
    return write_route(b, prefix, len, distance, 0, 0, delete_flag, 0, 0);
}

EXPORT int P(batch_buffer_add_route2)(rib_batch_buffer *b, const void *prefix, uint8_t len, uint16_t distance,
                                      uint32_t route_flags, uint32_t tag, int delete_flag, uint32_t attr_id,
                                      uint8_t property)
{
    return write_route(b, prefix, len, distance, route_flags, tag, delete_flag, attr_id, property);
}

namespace {
// A complete path add item; the exported complete forms all write it here.
inline int add_path_item(rib_batch_buffer *b, uint32_t ifh, uint64_t flags, const void *nexthop, uint32_t nh_tableid,
                         uint32_t metric, const void *src_addr, uint32_t src_afi, uint32_t tag, uint16_t route_type,
                         uint32_t load_metric, uint32_t label, const coprin_batch_ecomm_array *ecomms)
{
    uint16_t ncomm = ecomms ? ecomms->num : 0;
    if (ncomm > 8)
        return 4;
    if (!b || !nexthop || (ncomm && !ecomms->values) || (src_addr && src_afi != 1 && src_afi != 2))
        return -1;
    // Everything is checked before the route's path count moves.
    uint8_t *r = open_route(b);
    if (!r || rib_rd_be16(r + 4) >= 2048 || (uint64_t)b->data_len + 288 + 8u * ncomm > b->capacity)
        return -1;
    uint8_t *p = begin_path_unzeroed(b, r, PA_FIXED);
    if (!p)
        return -1;
    write_ahead(p, PA_FIXED);
    memcpy(p, kFixed.path, PA_FIXED);
    p[2] = label != 0x100001 ? 1 : 0;
    rib_wr_be32(p + 4, metric);
    put64(p + 8, flags);
    rib_wr_be16(p + 16, route_type);
    rib_wr_be32(p + 20, tag);
    rib_wr_be32(p + 24, load_metric);
    rib_wr_be32(p + 28, label);
    rib_wr_be32(p + 152, ifh);
    memcpy(p + PA_NH, nexthop, ALEN);
    rib_wr_be32(p + PA_NH + ALEN, nh_tableid);
    if (src_addr) {
        memcpy(p + PA_INFOSRC, src_addr, src_afi == 1 ? 4 : 16);
        p[PA_SRCFAM] = (uint8_t)src_afi;
    }
    if (ncomm) {
        // Entry type 1: count and the array's flags, then the communities.
        uint8_t *e = p + PA_SET;
        e[0] = 1;
        uint16_t vlen = (uint16_t)(4 + 8 * ncomm), flags16 = ecomms->flags;
        memcpy(e + 2, &vlen, 2);
        memcpy(e + 4, &ncomm, 2);
        memcpy(e + 6, &flags16, 2);
        memcpy(e + 8, ecomms->values, 8u * ncomm);
        // The item grows by 4 bytes past the entry: zero, not what the
        // buffer held before.
        memset(e + 8 + 8u * ncomm, 0, 4);
        rib_wr_be16(p + PA_SETLEN, (uint16_t)(4 + vlen));
        b->data_len += 4u + vlen;
    }
    // A primary path clears the writers' marks on its route.
    rib_wr_be32(r + 8, rib_rd_be32(r + 8) & ~0x8000u);
    r[31] = (uint8_t)(r[31] & ~0x80u);
    return done(b);
}
}  // namespace

EXPORT int P(batch_buffer_add_path3)(rib_batch_buffer *b, uint32_t ifh, uint64_t flags, const void *nexthop,
                                     uint32_t nh_tableid, uint32_t metric, const coprin_batch_qaddr *infosrc,
                                     uint32_t tag, uint16_t route_type, uint32_t load_metric, uint32_t label,
                                     const coprin_batch_ecomm_array *ecomms)
{
    const void *addr = infosrc ? infosrc->addr : nullptr;
    return add_path_item(b, ifh, flags, nexthop, nh_tableid, metric, addr, addr ? infosrc->afi : 0, tag, route_type,
                         load_metric, label, ecomms);
}

EXPORT int P(batch_buffer_add_path2)(rib_batch_buffer *b, uint32_t ifh, uint64_t flags, const void *nexthop,
                                     uint32_t nh_tableid, const void *infosrc, uint32_t metric, uint16_t route_type,
                                     uint32_t load_metric, uint32_t label, const coprin_batch_ecomm_array *ecomms)
{
    return add_path_item(b, ifh, flags, nexthop, nh_tableid, metric, infosrc, FAMILY, 0, route_type, load_metric,
                         label, ecomms);
}

EXPORT int P(batch_buffer_add_path)(rib_batch_buffer *b, uint32_t ifh, uint64_t flags, const void *nexthop,
                                    const void *infosrc, uint32_t metric, uint32_t tag, uint16_t route_type)
{
    return add_path_item(b, ifh, flags, nexthop, 0, metric, infosrc, FAMILY, tag, route_type, 0, 0x100001, nullptr);
}

// The route's own table; the path-count limit and the route's marks as
// for every delete form.
EXPORT int P(batch_buffer_delete_path)(rib_batch_buffer *b, const void *nexthop, uint32_t ifh, uint32_t value)
{
    return P(batch_buffer_delete_path2)(b, nexthop, 0, ifh, value);
}

EXPORT int P(batch_buffer_complete)(rib_batch_buffer *b)
{
    uint8_t *it = begin(b, 4, true);
    if (!it)
        return -1;
    it[0] = 3;
    return done(b);
}

EXPORT int P(batch_buffer_converge)(rib_batch_buffer *b, uint32_t sync, uint32_t version)
{
    uint8_t *it = begin(b, 12, true);
    if (!it)
        return -1;
    it[0] = 4;
    rib_wr_be32(it + 4, sync);
    rib_wr_be32(it + 8, version);
    return done(b);
}

// Opaque items are opened at data_len and advanced by set_done once key
// and data are in; the open item must fit below the capacity.
EXPORT int P(batch_buffer_opaque_init)(rib_batch_buffer *b, uint8_t sub, uint32_t type, uint32_t key_len,
                                       uint32_t data_len)
{
    if (!b || sub < 1 || sub > 3)
        return -1;
    if (b->data_len > b->limit)
        return 2;
    uint64_t n = sub == 2 ? 12ull + round4(key_len) : 16ull + round4((uint64_t)key_len + data_len);
    if (b->data_len + n > b->capacity)
        return -1;
    uint8_t *it = items(b) + b->data_len;
    memset(it, 0, n);
    it[0] = 5;
    it[1] = sub;
    rib_wr_be32(it + 4, type);
    rib_wr_be32(it + 8, key_len);
    if (sub != 2)
        rib_wr_be32(it + 12, data_len);
    b->route_in = b->data_len + 1;
    return 1;
}

EXPORT int P(batch_buffer_opaque_set_key)(rib_batch_buffer *b, uint32_t len, const void *key)
{
    uint8_t *it = b ? open_item(b, 5) : nullptr;
    if (!it || len != rib_rd_be32(it + 8) || (len && !key))
        return -1;
    if (len)
        memcpy(it + (it[1] == 2 ? 12 : 16), key, len);
    return 1;
}

EXPORT int P(batch_buffer_opaque_set_data)(rib_batch_buffer *b, uint32_t len, const void *data)
{
    uint8_t *it = b ? open_item(b, 5) : nullptr;
    if (!it || it[1] == 2 || len != rib_rd_be32(it + 12) || (len && !data))
        return -1;
    if (len)
        memcpy(it + 16 + rib_rd_be32(it + 8), data, len);
    return 1;
}

EXPORT int P(batch_buffer_opaque_set_done)(rib_batch_buffer *b)
{
    uint8_t *it = b ? open_item(b, 5) : nullptr;
    if (!it)
        return -1;
    uint32_t klen = rib_rd_be32(it + 8);
    b->data_len += it[1] == 2 ? 12 + round4(klen) : 16 + round4((uint64_t)klen + rib_rd_be32(it + 12));
    b->route_in = 0;
    b->committed = b->data_len;
    b->reply_committed = b->reply_est;
    return done(b);
}

EXPORT int P(batch_buffer_add_attribute)(rib_batch_buffer *b, uint32_t len, uint32_t attr_id, const void *data)
{
    if (!b || (len && !data))
        return -1;
    uint8_t *it = begin(b, 12 + round4(len), true);
    if (!it)
        return -1;
    it[0] = 2;
    it[1] = 1;
    rib_wr_be32(it + 4, len);
    rib_wr_be32(it + 8, attr_id);
    if (len)
        memcpy(it + 12, data, len);
    b->route_in = (uint32_t)(it - items(b)) + 1;
    return done(b);
}

EXPORT int P(batch_buffer_delete_attribute)(rib_batch_buffer *b, uint32_t attr_id)
{
    uint8_t *it = begin(b, 12, true);
    if (!it)
        return -1;
    it[0] = 2;
    it[1] = 2;
    rib_wr_be32(it + 8, attr_id);
    return done(b);
}

EXPORT int P(batch_buffer_room)(const rib_batch_buffer *b, uint64_t n) { return b && b->data_len + n <= b->limit; }

EXPORT int P(batch_buffer_route_fits)(const rib_batch_buffer *b, uint32_t paths)
{
    return b && (uint64_t)b->data_len + ROUTE_FIXED + 4 + (uint64_t)PA_FIXED * paths <= b->limit &&
           (uint64_t)b->reply_est + 336 + 280ull * paths <= kReplyRoom;
}

EXPORT int P(batch_buffer_send)(coprin_conn_p conn, rib_batch_buffer *b, rib_batch_args_out *out)
{
    if (!conn || !b || !out) {
        P(batch_buffer_clear)(b);
        return BATCH_INVALID_PARAMETER;
    }
    rib_batch_last_table_done(b);
    uint32_t send_len = over(b) ? b->committed : b->data_len;
    if (over(b) && b->committed == 0) {
        // One item larger than a whole message would be carried over
        // forever while empty batches went out: refuse it.
        P(batch_buffer_clear)(b);
        return BATCH_INVALID_PARAMETER;
    }
    // The header's length and batch kind are kept in host order; they
    // travel big-endian (with the word at 42) and come back after the send.
    const uint32_t total = kHdr + send_len;
    uint16_t kind, w42;
    memcpy(&kind, b->msg + 40, 2);
    memcpy(&w42, b->msg + 42, 2);
    rib_wr_be32(b->msg + 20, total);
    rib_wr_be16(b->msg + 40, kind);
    rib_wr_be16(b->msg + 42, w42);
    auto *reply = reinterpret_cast<uint8_t *>(out);
    reply_empty(reply, 0);
    long n = rib_client_batch_send(conn, b->msg, kHdr + send_len, reply, kReplyMax);
    memcpy(b->msg + 20, &total, 4);
    memcpy(b->msg + 40, &kind, 2);
    int result;
    if (n < (long)kHdr) {
        // A server refusal (status without data) or a transport failure.
        bool transport = n == 0 || errno == EPIPE || errno == ECONNRESET || errno == EBADF || errno == EMSGSIZE;
        result = transport ? -5 : BATCH_INVALID_PARAMETER;
        reply_empty(reply, (int16_t)result);
        P(batch_buffer_clear)(b);
        return result;
    }
    result = reply_header_to_host(reply);
    if (result > 0 && b->data_len > send_len) {
        uint32_t rest = b->data_len - send_len;
        memmove(items(b), items(b) + send_len, rest);
        b->data_len = b->committed = rest;
        b->route_in = b->route_in > send_len ? b->route_in - send_len : 0;
        b->reply_est -= b->reply_committed;
        b->reply_committed = b->reply_est;
    } else {
        b->data_len = b->committed = b->route_in = b->reply_est = b->reply_committed = 0;
    }
    b->table_in = 0;
    return result;
}

EXPORT rib_batch_proto_chain *P(batch_proto_buffer_allocate)(uint32_t count)
{
    // A block's items stay within one 512 KiB message (7281), and their
    // results within one reply.
    uint32_t per = kLimit / kProtoItem < (kReplyMax - kHdr) / kProtoResult ? kLimit / kProtoItem
                                                                           : (kReplyMax - kHdr) / kProtoResult;
    rib_batch_proto_chain *head = nullptr, **link = &head;
    do {
        uint32_t n = count > per ? per : count;
        // One slot more than the block sends: the item that finds the
        // chain full.
        auto *c = static_cast<rib_batch_proto_chain *>(calloc(1, sizeof(rib_batch_proto_chain) + kHdr +
                                                                  (uint64_t)kProtoItem * ((n ? n : 1) + 1)));
        if (!c) {
            P(batch_proto_buffer_free)(head);
            return nullptr;
        }
        c->cap = n ? n : 1;
        *link = c;
        link = &c->next;
        count -= n;
    } while (count);
    P(batch_proto_buffer_init)(head);
    return head;
}

EXPORT void P(batch_proto_buffer_init)(rib_batch_proto_chain *c)
{
    for (; c; c = c->next) {
        c->count = 0;
        c->over = false;
        memset(c->msg, 0, kHdr);
        uint32_t type = 32883;
        memcpy(c->msg, &type, 4);
        rib_wr_be16(c->msg + 40, 2);
    }
}

EXPORT void P(batch_proto_buffer_free)(rib_batch_proto_chain *c)
{
    while (c) {
        rib_batch_proto_chain *n = c->next;
        free(c->reply);
        free(c);
        c = n;
    }
}

namespace {
// The slot of the next protocol item: the first block with room. When every
// block is full, the last block takes the item once more behind its items,
// where no send carries it (*full), as an item past a buffer's limit.
uint8_t *proto_slot(rib_batch_proto_chain *c, bool *full)
{
    *full = false;
    rib_batch_proto_chain *last = nullptr;
    for (; c; c = c->next) {
        last = c;
        if (c->count < c->cap) {
            uint8_t *it = c->msg + kHdr + kProtoItem * c->count++;
            memset(it, 0, kProtoItem);
            return it;
        }
    }
    if (!last || last->over)
        return nullptr;
    last->over = true;
    *full = true;
    uint8_t *it = last->msg + kHdr + kProtoItem * last->cap;
    memset(it, 0, kProtoItem);
    return it;
}
}  // namespace

EXPORT int P(batch_buffer_add_proto)(rib_batch_proto_chain *c, const coprin_batch_proto_reg *reg)
{
    if (!c || !reg || !memchr(reg->instance, 0, sizeof reg->instance))
        return -1;
    bool full;
    uint8_t *it = proto_slot(c, &full);
    if (!it)
        return -1;
    it[0] = 7;
    it[1] = 1;
    it[2] = reg->name_id;
    memcpy(it + 3, reg->instance, 39);
    rib_wr_be32(it + 44, reg->tableid);
    rib_wr_be32(it + 52, reg->distance);
    rib_wr_be32(it + 56, reg->max_metric);
    rib_wr_be32(it + 60, reg->purge_time);
    put64(it + 64, reg->flags);
    return full ? 2 : 1;
}

EXPORT int P(batch_buffer_del_proto)(rib_batch_proto_chain *c, uint32_t tableid, uint16_t protoid)
{
    bool full;
    uint8_t *it = proto_slot(c, &full);
    if (!it)
        return -1;
    it[0] = 7;
    it[1] = 2;
    rib_wr_be32(it + 44, tableid);
    rib_wr_be16(it + 48, protoid);
    return full ? 2 : 1;
}

EXPORT int P(batch_proto_buffer_send)(coprin_conn_p conn, rib_batch_proto_chain *c,
                                      coprin_batch_proto_result *results, uint32_t cap, uint32_t *count)
{
    if (!conn || !c || !results || !count)
        return BATCH_INVALID_PARAMETER;
    *count = 0;
    if (!c->reply && !(c->reply = static_cast<uint8_t *>(malloc(kReplyMax))))
        return -4;
    int result = BATCH_INVALID_PARAMETER;
    for (rib_batch_proto_chain *b = c; b && b->count; b = b->next) {
        if (*count + b->count > cap)
            return BATCH_INVALID_PARAMETER;
        rib_wr_be32(b->msg + 20, kHdr + kProtoItem * b->count);
        rib_wr_be32(b->msg + 24, b->count);
        long n = rib_client_batch_send(conn, b->msg, kHdr + kProtoItem * b->count, c->reply, kReplyMax);
        if (n < (long)kHdr)
            return n < 0 && (errno == EPIPE || errno == ECONNRESET || errno == EBADF) ? -5 : BATCH_INVALID_PARAMETER;
        result = reply_header_to_host(c->reply);
        uint32_t k = rib_rd_be32(c->reply + 8);
        if ((uint64_t)kHdr + (uint64_t)k * kProtoResult > (uint64_t)n || *count + k > cap)
            return -5;
        for (uint32_t i = 0; i < k; i++) {
            const uint8_t *r = c->reply + kHdr + kProtoResult * i;
            coprin_batch_proto_result &o = results[(*count)++];
            o.sub_op = rib_rd_be32(r + offsetof(rib_batch_proto_out, bpro_subop));
            o.name_id = r[offsetof(rib_batch_proto_out, bpro_name_id)];
            memcpy(o.instance, r + offsetof(rib_batch_proto_out, bpro_instance), 39);
            o.instance[38] = 0;
            o.tableid = rib_rd_be32(r + offsetof(rib_batch_proto_out, bpro_tableid));
            o.protoid = rib_rd_be16(r + offsetof(rib_batch_proto_out, bpro_protoid));
            o.result = rib_rd_be32(r + offsetof(rib_batch_proto_out, bpro_result));
        }
    }
    return result;
}

EXPORT rib_batch_args_out *P(batch_args_out_allocate)(void)
{
    auto *out = static_cast<uint8_t *>(calloc(1, kReplyMax));
    if (out)
        reply_empty(out, 0);
    return reinterpret_cast<rib_batch_args_out *>(out);
}

EXPORT void P(batch_args_out_free)(rib_batch_args_out *out) { free(out); }

EXPORT uint8_t *P(batch_args_out_first_route)(rib_batch_args_out *out) { return out ? first(out) : nullptr; }

EXPORT uint8_t *P(batch_args_out_next_route)(rib_batch_args_out *out, uint8_t *rec)
{
    return out && rec ? step(out, rec) : nullptr;
}

EXPORT uint8_t *P(batch_args_out_next_table)(rib_batch_args_out *out, uint8_t *table)
{
    if (!out)
        return nullptr;
    uint8_t *r = table ? step(out, table) : first(out);
    while (r && r[0] != 6)
        r = step(out, r);
    return r;
}

EXPORT uint8_t *P(batch_tbl_out_next_route)(rib_batch_args_out *out, uint8_t *table, uint8_t *route)
{
    if (!out)
        return nullptr;
    uint8_t *r = route ? step(out, route) : table ? step(out, table) : first(out);
    while (r && r[0] != 1 && r[0] != 6)
        r = step(out, r);
    return r && r[0] == 1 ? r : nullptr;
}

EXPORT uint8_t *P(batch_route_out_first_path)(uint8_t *route)
{
    if (!route || route[0] != 1)
        return nullptr;
    return rib_batch_route_out_num_paths(route) ? route + 336 : nullptr;
}

EXPORT uint8_t *P(batch_route_out_next_path)(uint8_t *route, uint8_t *path)
{
    if (!route || !path)
        return nullptr;
    uint8_t *n = path + 280;
    return n < route + 336 + 280u * rib_batch_route_out_num_paths(route) ? n : nullptr;
}

// The synchronous-request framing of coprin_client.h.
EXPORT zumet P(lwm_send)(coprin_conn_p conn, uint32_t command, void *request, uint32_t body_len, void *reply,
                         uint32_t reply_cap)
{
    if (!request || !reply)
        return 0xa2d28000u;
    return rib_client_lwm_send(conn, command, request, body_len, reply, reply_cap);
}
