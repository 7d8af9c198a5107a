// Packets of the bulk download: encoding, and the checked decoding of what
// a peer sent.
#include "fundle_wire.h"

#include <string.h>

#include "fundle.h"
#include "plat_cursor.h"

namespace {
// High byte first whatever the host's order: 0x1234 is stored as 12 34.
void put16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}
void put32(uint8_t *p, uint32_t v)
{
    put16(p, (uint16_t)(v >> 16));
    put16(p + 2, (uint16_t)v);
}

// The common header: the type, and a length that is the packet's.
int header(plat_cursor *c, size_t len, uint16_t *type)
{
    // Only the last read is checked, which counts on a cursor that ran short failing later reads
    // too. type means nothing to the caller unless this returns 0.
    uint16_t rsv;
    uint32_t l;
    cursor_get_u16_be(c, type);
    cursor_get_u16_be(c, &rsv);
    if (cursor_get_u32_be(c, &l) != 0 || l != len)
        return -1;
    return 0;
}
}  // namespace

void fundle_put32(uint8_t *p, uint32_t v) { put32(p, v); }

void fundle_put_header(uint8_t *p, uint32_t type, uint32_t len)
{
    // len counts the whole packet, these 8 bytes included, because header() compares it with the
    // size received.
    put16(p, (uint16_t)type);
    put16(p + 2, 0);
    put32(p + 4, len);
}

// Fills 24 bytes, so the payload starts at p + 24 and len must include them. fundle_decode_data
// reads the fields in this same order.
void fundle_put_data_header(uint8_t *p, uint32_t len, uint32_t ug, uint32_t tableid, uint32_t seq, uint32_t prio)
{
    fundle_put_header(p, FUNDLE_MSG_DATA, len);
    put32(p + 8, ug);
    put32(p + 12, tableid);
    put32(p + 16, seq);
    p[20] = (uint8_t)prio;
    p[21] = p[22] = p[23] = 0;
}

// Touches only bytes 4 to 7 and 16 to 19, so a header can be written before its length and
// sequence are known.
void fundle_patch_data_header(uint8_t *p, uint32_t len, uint32_t seq)
{
    put32(p + 4, len);
    put32(p + 16, seq);
}

namespace {
// One refused body, as a refused message and a refusals message carry it.
int refused_body(plat_cursor *c, fundle_consumer_msg_t *m)
{
    cursor_get_u32_be(c, &m->ug_id);
    cursor_get_u32_be(c, &m->seq);
    cursor_get_u32_be(c, &m->tableid);
    uint16_t n = 0;
    cursor_get_u8(c, &m->prefix_len);
    cursor_get_u8(c, &m->object);
    // n is bounded before it sizes the copy into why and places the ending zero. The withdrawn
    // flag is masked off for the comparison only and stays in m->object for the caller.
    if (cursor_get_u16_be(c, &n) != 0 || n > FUNDLE_REFUSAL_TEXT_MAX || m->prefix_len > 128 ||
        (m->object & ~FUNDLE_REFUSAL_WITHDRAWN) > FUNDLE_REFUSED_SRV6_SID)
        return -1;
    if (cursor_get_bytes(c, m->prefix, 16) != 0 || cursor_get_bytes(c, m->why, n) != 0)
        return -1;
    m->why[n] = 0;
    return 0;
}
}  // namespace

// out needs room for FUNDLE_REFUSALS_PER_PACKET entries. Returns the count, or -1 for the whole
// packet, when entries before the bad one may already be filled in.
extern "C" int fundle_decode_refusals(const uint8_t *p, size_t len, fundle_consumer_msg_t *out)
{
    plat_cursor c;
    cursor_init(&c, p, len);
    uint16_t type, count = 0, rsv = 0;
    if (header(&c, len, &type) != 0 || type != FUNDLE_MSG_REFUSALS || cursor_get_u16_be(&c, &count) != 0 ||
        cursor_get_u16_be(&c, &rsv) != 0 || count == 0 || count > FUNDLE_REFUSALS_PER_PACKET)
        return -1;
    for (uint16_t i = 0; i < count; i++) {
        memset(&out[i], 0, sizeof out[i]);
        out[i].type = FUNDLE_MSG_REFUSED;
        if (refused_body(&c, &out[i]) != 0)
            return -1;
    }
    // Bytes left over fail as well: a count of 1 followed by two bodies gives -1.
    return cursor_end(&c) == 0 ? count : -1;
}

extern "C" int fundle_decode_consumer_msg(const uint8_t *p, size_t len, fundle_consumer_msg_t *m)
{
    memset(m, 0, sizeof *m);
    plat_cursor c;
    cursor_init(&c, p, len);
    uint16_t type;
    if (header(&c, len, &type) != 0)
        return -1;
    m->type = type;
    switch (type) {
    case FUNDLE_MSG_HELLO:
        cursor_get_u32_be(&c, &m->node_id);
        // The count is bounded before the loop, as it indexes m->ranges.
        if (cursor_get_u32_be(&c, &m->num_ranges) != 0 || m->num_ranges == 0 || m->num_ranges > FUNDLE_MAX_RANGES)
            return -1;
        // These reads go unchecked; a hello of 20 bytes that claims one range lacks its second
        // half and is refused by cursor_end below.
        for (uint32_t i = 0; i < m->num_ranges; i++) {
            cursor_get_u32_be(&c, &m->ranges[i][0]);
            cursor_get_u32_be(&c, &m->ranges[i][1]);
        }
        break;
    case FUNDLE_MSG_ACK:
        cursor_get_u32_be(&c, &m->ug_id);
        cursor_get_u32_be(&c, &m->seq);
        break;
    case FUNDLE_MSG_CONTROL:
        cursor_get_u32_be(&c, &m->command);
        break;
    case FUNDLE_MSG_REFUSED:
        if (refused_body(&c, m) != 0)
            return -1;
        break;
    // Leaves before cursor_end, which would fail on the unread bodies, so 0 here vouches for the
    // header alone.
    case FUNDLE_MSG_REFUSALS:
        // Its bodies are read by fundle_decode_refusals.
        return 0;
    default:
        return -1;
    }
    return cursor_end(&c);
}

extern "C" int fundle_decode_data(const uint8_t *p, size_t len, fundle_data_t *d)
{
    memset(d, 0, sizeof *d);
    plat_cursor c;
    cursor_init(&c, p, len);
    uint16_t type;
    uint8_t prio, rsv[3];
    if (header(&c, len, &type) != 0 || type != FUNDLE_MSG_DATA)
        return -1;
    cursor_get_u32_be(&c, &d->ug_id);
    cursor_get_u32_be(&c, &d->tableid);
    cursor_get_u32_be(&c, &d->seq);
    cursor_get_u8(&c, &prio);
    cursor_get_bytes(&c, rsv, 3);
    d->priority = prio;
    // The payload is all that follows the 24 header bytes: a packet of 29 bytes gives a len of 5.
    d->len = (uint32_t)cursor_left(&c);
    if (cursor_get_span(&c, &d->payload, d->len) != 0)
        return -1;
    return cursor_end(&c);
}
