// Route items written in steps: the open route sits at the buffer's data
// length, uncounted and in host order (the caller may set its fields in
// place), until its finish call converts it to the wire form and counts it
// with its entries.
#include <string.h>

#include <algorithm>

#include "coprin_batch_route.h"
#include "rib_client_batch_buf.h"
#include "rib_client_wire.h"
#include "rib_client_batch_attr_set.h"
#include "srv6_util.h"

#if RIB_AF == 6
// The prefix sits at 48, so the set's length field follows it at 48 + ALEN, and the set starts
// inside the fixed part. The item still takes ROUTE_FIXED plus the set length.
#define P(name) coprin6_##name
#define ALEN 16u
#define ROUTE_FIXED 336u
#define ROUTE_SET_LEN 64u
#define ROUTE_SET 68u
#else
#define P(name) coprin4_##name
#define ALEN 4u
#define ROUTE_FIXED 328u
#define ROUTE_SET_LEN 52u
#define ROUTE_SET 56u
#endif
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr uint32_t kStepsHdr = 48, kStepsReplyRoom = 524288 - 48;

// A buffer is full on either count: the bytes to send, or the reply bytes its items are expected
// to bring back.
bool rs_over(const rib_batch_buffer *b) { return b->data_len > b->limit || b->reply_est > kStepsReplyRoom; }

// The route opened in steps: the route item at the data length.
uint8_t *rs_open(rib_batch_buffer *b)
{
    // This holds only until batch_buffer_add_route3 moves data_len. From then on route_in still
    // names the route for the path writers, but its fields can no longer be set in steps.
    if (!b || !b->route_in || b->route_in != b->data_len + 1)
        return nullptr;
    uint8_t *r = b->msg + kStepsHdr + b->data_len;
    return r[0] == 1 ? r : nullptr;
}

template <class T>
T rs_get(const uint8_t *p)
{
    // Copied bytewise because entries of odd length, such as the 1-byte L2 info, can leave later
    // items unaligned.
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
void rs_put(uint8_t *p, T v)
{
    memcpy(p, &v, sizeof v);
}

// The flag byte's host form: delete-route bit 7, a second flag bit 6,
// explicit-delete bit 5, a 5-bit field in bits 4..0.
constexpr uint8_t kRsDelete = 0x80;
uint8_t rs_wire_flag_byte(uint8_t h)
{
    // The fields swap ends: host 0x80 (delete) becomes 0x01, and 0x23 becomes 0x18 | 0x04 = 0x1c.
    return (uint8_t)((h & 0x1f) << 3 | (h >> 5 & 1) << 2 | (h >> 6 & 1) << 1 | (h >> 7 & 1));
}

// Which present entry refuses an entry being added (row: adding 13..18).
bool rs_allowed(uint8_t adding, uint8_t present)
{
    // Type 18 goes with each of the others, and 15 and 16 go together; other pairs, and a type
    // with itself, are refused. Both arguments must be 13 to 18 or the index leaves the table.
    static const bool ok[6][6] = {
        {false, false, false, false, false, true}, {false, false, false, false, false, true},
        {false, false, false, true, false, true},  {false, false, true, false, false, true},
        {false, false, false, false, false, true}, {true, true, true, true, true, false},
    };
    return ok[adding - 13][present - 13];
}

// Appends a route entry; combination refusals give 15 or 14.
int rs_append(rib_batch_buffer *b, uint8_t type, const void *v, uint16_t len, bool check_table)
{
    uint8_t *r = rs_open(b);
    if (!r || !v)
        return -1;
    uint16_t cur = rs_get<uint16_t>(r + ROUTE_SET_LEN);
    uint8_t *set = r + ROUTE_SET;
    // Walks the entries already there by their 4-byte headers. With the table, a repeated type
    // gives 15 and a bad pairing 14: adding 13 beside 17 gives 14. Without it, only a repeated
    // type is refused, with -1.
    for (uint32_t off = 0; off + 4 <= cur;) {
        uint8_t t = set[off];
        if (check_table) {
            if (t < 13 || t > 18 || !rs_allowed(type, t))
                return t == type ? 15 : 14;
        } else if (t == type) {
            return -1;
        }
        uint16_t l;
        memcpy(&l, set + off + 2, 2);
        off += 4u + l;
    }
    if ((uint64_t)b->data_len + ROUTE_FIXED + cur + 4 + len > b->capacity)
        return -1;
    if (!rib_copy_var_attr_set(set, &cur, type, v, len))
        return -1;
    rs_put<uint16_t>(r + ROUTE_SET_LEN, cur);
    return 1;
}
}  // namespace

// Route entries of types 13, 14, 15 and 17 (and 16, 18 through the
// generic entry call), by the combination table.
int rib_batch_buffer_route_set_attr_array(rib_batch_buffer *b, uint8_t type, const void *v, uint16_t len)
{
    return rs_append(b, type, v, len, true);
}

EXPORT int P(batch_buffer_init_route)(rib_batch_buffer *b, const void *prefix, uint8_t len)
{
    // An open path uses the same bytes at data_len, so it must be finished before a route can
    // start. A buffer already over its limits takes no new route.
    if (!b || !prefix || rs_over(b) || b->path_open || len > ALEN * 8 ||
        (uint64_t)b->data_len + ROUTE_FIXED > b->capacity)
        return -1;
    uint8_t *r = b->msg + kStepsHdr + b->data_len;
    rib_zero_fixed<ROUTE_FIXED>(r);
    r[0] = 1;
    r[1] = len;
    r[2] = 14;
    rs_put<uint32_t>(r + 20, 0x100001);
    // Stored big-endian later, this 0x80 lands in byte 31, where a primary path without protected
    // ids clears it.
    rs_put<uint64_t>(r + 24, 0x80);
    r[40] = 0;
    r[41] = 255;
    r[42] = 255;
    r[45] = 1;
    memcpy(r + 48, prefix, ALEN);
    // Replaces the previous route, which can take no more paths from here on. data_len is
    // unchanged, so another init before the finish call starts over in the same place.
    b->route_in = b->data_len + 1;
    return 1;
}

EXPORT int P(batch_buffer_route_set_fields)(rib_batch_buffer *b, uint16_t distance, uint32_t flags, uint32_t tag,
                                            uint32_t attr_id, int del)
{
    uint8_t *r = rs_open(b);
    if (!r)
        return -1;
    rs_put<uint16_t>(r + 6, distance);
    rs_put<uint32_t>(r + 8, flags);
    rs_put<uint32_t>(r + 12, tag);
    rs_put<uint32_t>(r + 16, attr_id);
    // Only the delete bit changes; the byte's other host-form fields keep what the caller set in
    // place.
    r[32] = (uint8_t)((r[32] & ~kRsDelete) | (del ? kRsDelete : 0));
    return 1;
}

EXPORT int P(batch_buffer_route_set_local_label)(rib_batch_buffer *b, uint32_t label)
{
    uint8_t *r = rs_open(b);
    if (!r)
        return -1;
    rs_put<uint32_t>(r + 20, label);
    return 1;
}

EXPORT int P(batch_buffer_route_set_srv6_end_func_type)(rib_batch_buffer *b, uint32_t type)
{
    uint8_t *r = rs_open(b);
    if (!r || !srv6_util_end_func_type_is_valid(type))
        return -1;
    rs_put<uint32_t>(r + 36, type);
    return 1;
}

EXPORT int P(batch_buffer_add_route3)(rib_batch_buffer *b)
{
    uint8_t *r = rs_open(b);
    if (!r)
        return -1;
    const uint16_t set_len = rs_get<uint16_t>(r + ROUTE_SET_LEN);
    rib_wr_be(r + 6, rs_get<uint16_t>(r + 6), 2);
    rib_wr_be(r + 8, rs_get<uint32_t>(r + 8) | 0x8000u, 4);
    rib_wr_be(r + 12, rs_get<uint32_t>(r + 12), 4);
    rib_wr_be(r + 16, rs_get<uint32_t>(r + 16), 4);
    rib_wr_be(r + 20, rs_get<uint32_t>(r + 20), 4);
    rib_wr_be(r + 24, rs_get<uint64_t>(r + 24), 8);
    r[32] = rs_wire_flag_byte(r[32]);
    rib_wr_be(r + 36, rs_get<uint32_t>(r + 36), 4);
    rib_wr_be(r + ROUTE_SET_LEN, set_len, 2);
    // Marks the end of everything before this route, so the committed length never covers a route
    // whose paths may still be coming. With data_len 1000 and an 8-byte set, IPv4 leaves committed
    // at 1000 and data_len at 1336.
    b->committed = b->data_len;
    b->reply_committed = b->reply_est;
    b->reply_est += 336;
    b->data_len += ROUTE_FIXED + set_len;
    // Result 2 does not undo the route; it is already counted in.
    return rs_over(b) ? 2 : 1;
}

EXPORT int P(batch_buffer_route_set_algo)(rib_batch_buffer *b, uint32_t algo)
{
    return rib_batch_buffer_route_set_attr_array(b, 17, &algo, 4);
}

EXPORT int P(batch_buffer_route_set_algo_label_set)(rib_batch_buffer *b, uint16_t count,
                                                    const coprin_batch_algo_label *labels)
{
    if (!labels)
        return -1;
    // An empty set writes no entry, yet succeeds only while a route is open.
    if (count == 0)
        return rs_open(b) ? 1 : -1;
    if (count > 256)
        return 10;
    uint8_t v[4 + 12 * 256] = {};
    memcpy(v + 2, &count, 2);
    memcpy(v + 4, labels, 12u * count);
    rib_sort_algo_label_set(v);
    return rib_batch_buffer_route_set_attr_array(b, 13, v, (uint16_t)(4 + 12 * count));
}

// A route entry of type 13 to 18 by the combination rules.
EXPORT int P(batch_buffer_route_set_attr_array)(rib_batch_buffer *b, uint8_t type, const void *v, uint16_t len)
{
    // The range test keeps the type inside the table rs_allowed indexes.
    if (type < 13 || type > 18)
        return -1;
    return rib_batch_buffer_route_set_attr_array(b, type, v, len);
}

EXPORT int P(batch_buffer_route_set_l2_info)(rib_batch_buffer *b, const uint8_t *l2)
{
    return rs_append(b, 16, l2, 1, false);
}

EXPORT void P(batch_set_argument_type)(void *item, uint8_t op)
{
    // Byte 0 is what the open-item lookups test, so a route given a value other than 1 is no
    // longer found as open.
    if (item)
        static_cast<uint8_t *>(item)[0] = op;
}

#if RIB_AF == 4
EXPORT void *coprin4_batch_buffer_first_route(rib_batch_buffer *b)
{
    // A first route still being written in steps is not counted in data_len, so the result stays
    // null until its finish call.
    return b && b->data_len ? b->msg + kStepsHdr : nullptr;
}
#endif
