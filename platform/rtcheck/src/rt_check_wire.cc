// Packets of the consistency checks: encoding, and the checked decoding of
// what a peer sent.
#include <stdlib.h>
#include <string.h>

#include "plat_cursor.h"
#include "rt_check.h"
#include "rt_check_wire.h"

namespace {
// Writes big-endian byte by byte, so p needs no alignment and the host's byte order does not
// matter: 0x0124 becomes 01 24.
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
// Fills 8 bytes: the type cut to 16 bits, two reserved zero bytes, and the length at offset 4.
// That length counts the whole packet, header included, since get_header() compares it with the
// full size received.
void header(uint8_t *p, uint32_t type, uint32_t len)
{
    put16(p, (uint16_t)type);
    put16(p + 2, 0);
    put32(p + 4, len);
}

// The type, with a length that is the packet's.
int get_header(plat_cursor *c, size_t len, uint16_t *type)
{
    uint16_t rsv;
    uint32_t l;
    // The reserved field is read only to step over it; its value is not checked. A 36-byte packet
    // whose header says 37 fails here, before its type is acted on.
    if (cursor_get_u16_be(c, type) != 0 || cursor_get_u16_be(c, &rsv) != 0 || cursor_get_u32_be(c, &l) != 0 ||
        l != len)
        return -1;
    return 0;
}

// Returns -1 in every case so that callers can return it or assign it to rc in one expression. The
// text must be a string literal or otherwise outlive the call, as only its pointer is stored.
int fail(const char **why, const char *text)
{
    if (why)
        *why = text;
    return -1;
}
}  // namespace

void rt_check_wire_header(uint8_t *p, uint32_t type, uint32_t len) { header(p, type, len); }
void rt_check_wire_put32(uint8_t *p, uint32_t v) { put32(p, v); }
uint32_t rt_check_wire_get32(const uint8_t *p)
{
    // The casts come before the shifts: a plain p[0] would be promoted to a signed int, and a byte
    // of 0x80 or more shifted by 24 would reach the sign bit.
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

extern "C" {

// On 0 the caller owns *out and releases it with rt_check_req_free(). On -1 *out is null, and
// *why, when asked for, names the reason.
int rt_check_decode_request(const uint8_t *p, size_t len, rt_check_req_t **out, const char **why)
{
    *out = nullptr;
    plat_cursor c;
    cursor_init(&c, p, len);
    uint16_t type;
    // The upper bound comes before anything is allocated. It also limits the entry counts below,
    // because those must match the bytes really present.
    if (len > RT_CHECK_MAX_PACKET || get_header(&c, len, &type) != 0)
        return fail(why, "packet length differs from its header");
    // Zeroed memory matters: the free function and rt_check_get_next_entry() rely on null pointers
    // and zero counts in requests that carry no entries.
    auto *r = static_cast<rt_check_req_t *>(calloc(1, sizeof(rt_check_req_t)));
    if (!r)
        return fail(why, "out of memory");
    int rc = -1;
    if (type == RT_CHECK_MSG_DEMAND) {
        uint8_t pad;
        r->kind = RT_CHECK_KIND_DEMAND;
        // The exact length is settled first, which is why the results of the reads below are not
        // looked at.
        if (len != RT_CHECK_DEMAND_LEN)
            rc = fail(why, "demand request of the wrong length");
        else {
            cursor_get_u32_be(&c, &r->scan_id);
            cursor_get_u32_be(&c, &r->tableid);
            cursor_get_u8(&c, &r->table_scan);
            cursor_get_u8(&c, &r->abort);
            cursor_get_u8(&c, &r->plen);
            cursor_get_u8(&c, &pad);
            cursor_get_bytes(&c, r->prefix, 16);
            rc = r->plen > 128 ? fail(why, "prefix length above 128") : 0;
        }
    } else if (type == RT_CHECK_MSG_NOTICE) {
        r->kind = RT_CHECK_KIND_BG;
        if (len != RT_CHECK_NOTICE_LEN)
            rc = fail(why, "background notice of the wrong length");
        else {
            cursor_get_u32_be(&c, &r->notice);
            cursor_get_u32_be(&c, &r->scan_id);
            cursor_get_u32_be(&c, &r->interval_ms);
            rc = 0;
        }
    } else if (type == RT_CHECK_MSG_ERROR) {
        r->kind = RT_CHECK_KIND_ERROR;
        uint32_t flags = 0;
        if (len < RT_CHECK_ERROR_FIXED)
            rc = fail(why, "error-check request too short");
        else {
            cursor_get_u32_be(&c, &r->scan_id);
            cursor_get_u32_be(&c, &r->tableid);
            cursor_get_u32_be(&c, &flags);
            cursor_get_u32_be(&c, &r->num_prefixes);
            cursor_get_u32_be(&c, &r->num_verify);
            r->label_verify = flags & 1u;
            // Both counts come from the checker: the packet must hold
            // exactly what they claim, reckoned in 64 bits.
            uint64_t need = (uint64_t)r->num_prefixes * RT_CHECK_PREFIX_LEN +
                            (uint64_t)r->num_verify * RT_CHECK_VERIFY_ENTRY_LEN;
            // A prefix entry takes 20 bytes and a verify entry 40, so 3 prefixes and 2 verify
            // entries need exactly 60 + 80 = 140 bytes after the fixed part. Both too few and too
            // many are refused.
            if (need != cursor_left(&c))
                rc = fail(why, "entry counts differ from the entries sent");
            else {
                // The extra element here and the extra byte below keep the sizes above zero when a
                // count is 0, so a null result can only mean that memory ran out.
                r->prefixes = static_cast<rt_check_prefix_t *>(calloc(r->num_prefixes + 1, sizeof(rt_check_prefix_t)));
                r->verify = static_cast<uint8_t *>(malloc((size_t)r->num_verify * RT_CHECK_VERIFY_ENTRY_LEN + 1));
                rc = r->prefixes && r->verify ? 0 : fail(why, "out of memory");
                // Each entry is one length byte, three padding bytes and 16 address bytes. The
                // first length above 128 sets rc, which ends the loop and skips the verify copy.
                for (uint32_t i = 0; rc == 0 && i < r->num_prefixes; i++) {
                    uint8_t pad[3];
                    cursor_get_u8(&c, &r->prefixes[i].len);
                    cursor_get_bytes(&c, pad, 3);
                    cursor_get_bytes(&c, r->prefixes[i].prefix, 16);
                    if (r->prefixes[i].len > 128)
                        rc = fail(why, "prefix length above 128");
                }
                if (rc == 0)
                    cursor_get_bytes(&c, r->verify, (uint64_t)r->num_verify * RT_CHECK_VERIFY_ENTRY_LEN);
            }
        }
    } else
        rc = fail(why, "unknown request type");
    // Refusals after the allocation all meet here, so a half-filled request is released in one
    // place; *out is still null from the start.
    if (rc != 0) {
        rt_check_req_free(r);
        return -1;
    }
    *out = r;
    return 0;
}

// Returns 0 or -1. The answer is zeroed first, but a refusal may still leave the type and other
// fields filled, so read it only after 0.
int rt_check_decode_answer(const uint8_t *p, size_t len, rt_check_answer_t *a)
{
    memset(a, 0, sizeof *a);
    plat_cursor c;
    cursor_init(&c, p, len);
    uint16_t type;
    if (get_header(&c, len, &type) != 0)
        return -1;
    a->type = type;
    if (type == RT_CHECK_MSG_DATA) {
        if (cursor_get_u32_be(&c, &a->kind) != 0 || cursor_get_u32_be(&c, &a->scan_id) != 0)
            return -1;
        // The payload is whatever follows the two words: a 20-byte packet leaves 20 - 8 - 8 = 4.
        // The cast loses nothing, as get_header() has matched len to a 32-bit field.
        a->len = (uint32_t)cursor_left(&c);
        return cursor_get_span(&c, &a->payload, a->len);
    }
    if (type == RT_CHECK_MSG_DONE) {
        if (len != RT_CHECK_HDR_LEN + 16)
            return -1;
        cursor_get_u32_be(&c, &a->kind);
        cursor_get_u32_be(&c, &a->scan_id);
        cursor_get_u32_be(&c, &a->reason);
        cursor_get_u32_be(&c, &a->count);
        return 0;
    }
    return -1;
}

// Returns the bytes written, or 0 with p untouched when cap is too small. The prefix length is not
// checked here; the decoder refuses values above 128. A null prefix is sent as zeros.
size_t rt_check_put_demand(uint8_t *p, size_t cap, uint32_t scan_id, uint32_t tableid, uint8_t table_scan,
                           uint8_t abort, uint8_t plen, const uint8_t prefix[16])
{
    if (cap < RT_CHECK_DEMAND_LEN)
        return 0;
    header(p, RT_CHECK_MSG_DEMAND, RT_CHECK_DEMAND_LEN);
    put32(p + 8, scan_id);
    put32(p + 12, tableid);
    p[16] = table_scan;
    p[17] = abort;
    p[18] = plen;
    p[19] = 0;
    if (prefix)
        memcpy(p + 20, prefix, 16);
    else
        memset(p + 20, 0, 16);
    return RT_CHECK_DEMAND_LEN;
}

size_t rt_check_put_notice(uint8_t *p, size_t cap, uint32_t type, uint32_t scan_id, uint32_t interval_ms)
{
    if (cap < RT_CHECK_NOTICE_LEN)
        return 0;
    header(p, RT_CHECK_MSG_NOTICE, RT_CHECK_NOTICE_LEN);
    put32(p + 8, type);
    put32(p + 12, scan_id);
    put32(p + 16, interval_ms);
    return RT_CHECK_NOTICE_LEN;
}

// count_verify is the number the packet claims, sent_verify the number of entries really copied
// from verify. The decoder accepts the packet only if the two agree.
size_t rt_check_put_error(uint8_t *p, size_t cap, uint32_t scan_id, uint32_t tableid, uint32_t flags,
                          uint32_t num_prefixes, const rt_check_prefix_t *prefixes, uint32_t count_verify,
                          uint32_t sent_verify, const uint8_t *verify)
{
    // Summed in 64 bits so that large counts cannot wrap to a small length and slip past the cap
    // test.
    uint64_t len = RT_CHECK_ERROR_FIXED + (uint64_t)num_prefixes * RT_CHECK_PREFIX_LEN +
                   (uint64_t)sent_verify * RT_CHECK_VERIFY_ENTRY_LEN;
    if (len > cap)
        return 0;
    header(p, RT_CHECK_MSG_ERROR, (uint32_t)len);
    put32(p + 8, scan_id);
    put32(p + 12, tableid);
    put32(p + 16, flags);
    put32(p + 20, num_prefixes);
    put32(p + 24, count_verify);
    uint8_t *q = p + RT_CHECK_ERROR_FIXED;
    for (uint32_t i = 0; i < num_prefixes; i++, q += RT_CHECK_PREFIX_LEN) {
        // Clears the three padding bytes along with the rest, so no old buffer contents go out.
        memset(q, 0, RT_CHECK_PREFIX_LEN);
        q[0] = prefixes[i].len;
        memcpy(q + 4, prefixes[i].prefix, 16);
    }
    if (sent_verify)
        memcpy(q, verify, (size_t)sent_verify * RT_CHECK_VERIFY_ENTRY_LEN);
    return (size_t)len;
}

// Accepts null and partly decoded requests, whose unset pointers are null from calloc().
void rt_check_req_free(rt_check_req_t *req)
{
    if (!req)
        return;
    free(req->prefixes);
    free(req->verify);
    free(req);
}

// Hands out the entries in packet order, using the request's own position, so one request can be
// walked only once. At the end it returns 0 and leaves plen and prefix alone.
int rt_check_get_next_entry(rt_check_req_t *req, uint8_t *plen, uint8_t prefix[16])
{
    if (req->next >= req->num_prefixes)
        return 0;
    *plen = req->prefixes[req->next].len;
    memcpy(prefix, req->prefixes[req->next].prefix, 16);
    req->next++;
    return 1;
}

}  // extern "C"
