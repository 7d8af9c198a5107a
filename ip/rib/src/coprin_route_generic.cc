// Family-independent routes from the per-family legacy route records.
#include "coprin_route_generic.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <type_traits>


#include "coprin.h"
#include "coprin_by_family.h"
#include "coprin_route_record.h"
#include "rib_errors.h"
#include "tarnel/rib_native.h"
#include "tarnel/rib_tlv.h"

// Turns the big-endian, entry-form routes that the per-family core returns into one flat generic
// layout that serves both families. Lookups read the whole reply into a heap buffer and listings
// hand over one record at a time, but both end in to_generic, which fills the caller's buffer. The
// unsuffixed entry points pick the family from the connection, while the _6 and _4 members fix it
// at compile time. No state is kept between calls: a listing's position lives in the caller's
// iterator, so a walk must start with the first-route call and keep using the same connection
// family.
#define EXPORT extern "C" __attribute__((visibility("default")))

// Callers size buffers and read fields by this layout, so the asserts stop the build if a field
// moves. With these sizes a route of two paths takes 136 + 2 * 5232 = 10600 bytes.
static_assert(sizeof(coprin_path) == 5232, "generic path");
static_assert(offsetof(coprin_path, nh_prefix_address) == 56 && offsetof(coprin_path, labels) == 84);
static_assert(offsetof(coprin_path, tunnel_id) == 124 && offsetof(coprin_path, num_remote_backups) == 137);
static_assert(offsetof(coprin_path, remote_backup) == 144 && offsetof(coprin_path, binding_label) == 192);
static_assert(offsetof(coprin_path, nnh) == 228 && offsetof(coprin_path, ifindex_attr) == 4324);
static_assert(offsetof(coprin_path, srv6_headend) == 5096 && offsetof(coprin_path, sl_id_type) == 5216);
static_assert(offsetof(coprin_path, num_ecomms) == 5224 && offsetof(coprin_path, ecomms) == 5228);
static_assert(sizeof(coprin_route) == 136 && offsetof(coprin_route, prefix) == 24);
static_assert(offsetof(coprin_route, table_id) == 40 && offsetof(coprin_route, precedence) == 64);
static_assert(offsetof(coprin_route, extended_flags) == 72);

namespace {
// Expects the fixed part, then for each path a type 4 entry, its sub-entries and a delimiter, then
// entries that belong to the route as a whole. The size checks come before any write, so a buffer
// that is too small is left untouched; a malformed entry found later leaves out partly filled, and
// only the status tells.
zumet to_generic(const coprin_rec_family &f, uint8_t *r, uint8_t *end, coprin_route *out, size_t out_size)
{
    if (!r || !out || out_size < sizeof(coprin_route))
        return RIB_ERR_INVALID_ARG;
    // The count is a single byte, so at most 255 paths are asked for and the size computation
    // cannot overflow.
    uint32_t n = r[3];
    if (out_size < COPRIN_ROUTE_SIZE(n))
        return RIB_ERR_TABLE_FULL;
    // Clears just the bytes this route needs, not all of out_size. Fields whose entries are absent
    // then read as zero unless the readers below set them.
    memset(out, 0, COPRIN_ROUTE_SIZE(n));
    coprin_rec_read_head(f, r, out);

    coprin_rec_cursor c{r + f.fixed, end};
    for (uint32_t i = 0; i < n; i++) {
        uint8_t *it = c.next();
        // The count in the fixed part and the entries must agree: running out of entries early, or
        // meeting another type where a path should start, rejects the whole route.
        if (!it || rib_tlv_type(it) != 4)
            return RIB_ERR_INVALID_ARG;
        coprin_path &p = out->paths[i];
        if (!coprin_rec_read_path(f, it + RIB_TLV_HDR_LEN, rib_tlv_len(it), p))
            return RIB_ERR_INVALID_ARG;
        while (uint8_t *sub = c.next()) {
            // The label stack: a header word (count in its last byte), then
            // the labels; a stack over 10 leaves the entry's own labels.
            uint32_t sl = rib_tlv_len(sub), cnt = sl >= 4 ? sub[RIB_TLV_HDR_LEN + 3] : 11;
            // The value 11 given to an entry shorter than its header word fails the cnt test, so
            // such an entry is skipped. Three labels need a length of at least 4 + 4 * 3 = 16.
            if (rib_tlv_type(sub) == 43 && cnt <= 10 && sl >= 4 + 4 * cnt) {
                for (uint32_t k = 0; k < cnt; k++)
                    p.labels[k] = rib_rd_be32(sub + RIB_TLV_HDR_LEN + 4 + 4 * k);
                // Overwrites the slots past the stack, so that none of the path entry's own labels
                // stay mixed in with it.
                for (uint32_t k = cnt; k < 10; k++)
                    p.labels[k] = RIB_NO_LABEL;
                p.num_labels = (uint8_t)cnt;
            }
        }
        // The inner loop also stops when the data runs out, so the delimiter is what proves that
        // this path's entries ended properly and the next one can be read.
        if (!c.delim())
            return RIB_ERR_INVALID_ARG;
    }
    // Other types, and entries too short for their value, are passed over without failing the
    // route.
    while (uint8_t *it = c.next()) {
        uint8_t *v = it + RIB_TLV_HDR_LEN;
        if (rib_tlv_type(it) == 19 && rib_tlv_len(it) >= 8)
            out->extended_flags = coprin_rec_host<uint64_t>(v);  // host order, as the server wrote it
        else if (rib_tlv_type(it) == 16 && rib_tlv_len(it) >= 1)
            out->forwarding_class = v[0];
    }
    return 0;
}
}  // namespace

// The entries are bounded by the full record type, 128 + 128 * 88 = 11392 bytes here and 112 + 128
// * 56 = 7280 for IPv4. The caller's memory must really be that large, even for a route with few
// paths.
EXPORT zumet coprin_route_v6_to_generic(ipv6_routetype *in, coprin_route *out, size_t out_size)
{
    auto *r = reinterpret_cast<uint8_t *>(in);
    return to_generic(k_coprin_rec_v6, r, r + sizeof *in, out, out_size);
}

EXPORT zumet coprin_route_v4_to_generic(ipv4_routetype *in, coprin_route *out, size_t out_size)
{
    auto *r = reinterpret_cast<uint8_t *>(in);
    return to_generic(k_coprin_rec_v4, r, r + sizeof *in, out, out_size);
}

namespace {
// Decides what a and b mean in gr_lookup_af: prefix length and flags for exact, prefix length and
// an ignored b for longer, lowest and highest length for range.
enum class gr_kind { exact, longer, range };

// One lookup through the family's core into the caller's generic route:
// 1 when a route was found and converted. The route is read whole, as
// the reply holds it: the entries of many paths outgrow the family's
// route record, and out_size alone bounds the paths kept.
template <int AF>
int gr_lookup_af(gr_kind kind, coprin_conn_p conn, uint32_t table, const void *addr, uint32_t a, uint32_t b,
                 coprin_route *out, size_t out_size, zumet *status)
{
    // Checked for ranges only; the prefix length of the other kinds goes to the core as given.
    constexpr uint32_t max_len = AF == 6 ? 128 : 32;
    zumet st = 0;
    int found = 0;
    // Too large for every thread's stack.
    auto *rec = static_cast<uint8_t *>(malloc(COPRIN_ROUTE_LOOKUP_ROOM));
    if (!rec) {
        st = RIB_ERR_NOMEM;
    } else if (kind != gr_kind::range || (a <= b && b <= max_len)) {
        // A range packs both lengths into one field, the highest in the upper half: 24 to 32
        // becomes 32 << 16 | 24 = 0x200018. The check above keeps each within its 16 bits. A
        // reversed or too long range never gets here and ends as not found with status 0.
        uint32_t plen = kind == gr_kind::range ? b << 16 | a : a;
        uint32_t flags = kind == gr_kind::exact ? b : kind == gr_kind::longer ? 0x4 : 0x4000;
        found = AF == 6 ? coprin6_route_lookup_internal_room(conn, table, addr, plen, flags, rec,
                                                              COPRIN_ROUTE_LOOKUP_ROOM, &st)
                        : coprin4_route_lookup_internal_room(conn, table, addr, plen, flags, rec,
                                                              COPRIN_ROUTE_LOOKUP_ROOM, &st);
        if (found && st == 0) {
            // A route that was found but does not fit, or is malformed, is reported as not found
            // with the conversion's status, so a caller that tests the result does not read a
            // half-filled out.
            st = to_generic(AF == 6 ? k_coprin_rec_v6 : k_coprin_rec_v4, rec, rec + COPRIN_ROUTE_LOOKUP_ROOM, out,
                            out_size);
            if (st)
                found = 0;
        } else {
            found = 0;
        }
    }
    // Every outcome passes here, including the failed allocation, since free accepts null. The
    // generic route has no pointer fields, so nothing in out can refer to the freed buffer.
    free(rec);
    if (status)
        *status = st;
    return found;
}
}  // namespace

EXPORT int coprin_route_lookup_6(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen, uint32_t flags,
                                 coprin_route *out, size_t out_size, zumet *status)
{
    return gr_lookup_af<6>(gr_kind::exact, conn, table, addr, plen, flags, out, out_size, status);
}
EXPORT int coprin_route_lookup_4(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen, uint32_t flags,
                                 coprin_route *out, size_t out_size, zumet *status)
{
    return gr_lookup_af<4>(gr_kind::exact, conn, table, addr, plen, flags, out, out_size, status);
}
// The 0 fills the flags argument, which the longer kind ignores in favour of its own 0x4.
EXPORT int coprin_route_lookup_longer_6(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen,
                                        coprin_route *out, size_t out_size, zumet *status)
{
    return gr_lookup_af<6>(gr_kind::longer, conn, table, addr, plen, 0, out, out_size, status);
}
EXPORT int coprin_route_lookup_longer_4(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen,
                                        coprin_route *out, size_t out_size, zumet *status)
{
    return gr_lookup_af<4>(gr_kind::longer, conn, table, addr, plen, 0, out, out_size, status);
}
EXPORT int coprin_route_lookup_longer_range_6(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t min_len,
                                              uint32_t max_len, coprin_route *out, size_t out_size, zumet *status)
{
    return gr_lookup_af<6>(gr_kind::range, conn, table, addr, min_len, max_len, out, out_size, status);
}
EXPORT int coprin_route_lookup_longer_range_4(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t min_len,
                                              uint32_t max_len, coprin_route *out, size_t out_size, zumet *status)
{
    return gr_lookup_af<4>(gr_kind::range, conn, table, addr, min_len, max_len, out, out_size, status);
}

EXPORT int coprin_route_lookup(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen, uint32_t flags,
                               coprin_route *out, size_t out_size, zumet *status)
{
    // Stays as the status when the connection's family has no member to call; a member that runs
    // overwrites it.
    zumet st = RIB_ERR_BAD_AFI;
    int found = COPRIN_BY_FAMILY_MEMBER(conn, 0, route_lookup, , conn, table, addr, plen, flags, out, out_size, &st);
    if (status)
        *status = st;
    return found;
}

EXPORT int coprin_route_path_compare(coprin_conn_p conn, const coprin_path *a, const coprin_path *b)
{
    uint32_t afi = coprin_client_get_afi(conn);
    if (afi == COPRIN_AFI_IPV6)
        return coprin6_route_path_compare(a, b);
    if (afi == COPRIN_AFI_IPV4)
        return coprin4_route_path_compare(a, b);
    // Each of -1, 0 and 1 is a valid ordering, so the result has no value left to report an
    // unknown family.
    fprintf(stderr, "route path compare: connection of unknown family\n");
    abort();
}

namespace {
// One per-family route of a lookup or listing into the generic form.
zumet gr_convert(uint32_t afi, void *rec, coprin_route *out, size_t out_size)
{
    // Takes everything that is not IPv6 as IPv4, so the caller must have ruled out other families
    // first.
    return afi == COPRIN_AFI_IPV6 ? coprin_route_v6_to_generic(static_cast<ipv6_routetype *>(rec), out, out_size)
                                  : coprin_route_v4_to_generic(static_cast<ipv4_routetype *>(rec), out, out_size);
}

zumet gr_lookup_longer(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t a, uint32_t b, bool range,
                       int *found, coprin_route *out, size_t out_size)
{
    // Cleared before the family check, so the mark is valid even when that check fails. A lookup
    // that finds nothing returns status 0 with the mark at 0.
    if (found)
        *found = 0;
    uint32_t afi = coprin_client_get_afi(conn);
    if (afi != COPRIN_AFI_IPV6 && afi != COPRIN_AFI_IPV4)
        return RIB_ERR_BAD_AFI;
    if (!found || !out)
        return RIB_ERR_INVALID_ARG;
    zumet st = 0;
    if (range)
        *found = COPRIN_BY_FAMILY_MEMBER(conn, 0, route_lookup_longer_range, , conn, table, addr, a, b, out, out_size, &st);
    else
        *found = COPRIN_BY_FAMILY_MEMBER(conn, 0, route_lookup_longer, , conn, table, addr, a, out, out_size, &st);
    return st;
}

// A reply starts the walk and a null reply continues it from the iterator. The two early returns
// leave *present as it was, so callers must look at the status first.
zumet gr_walk(coprin_conn_p conn, uint8_t *reply, coprin_get_route_iter *it, int *present, coprin_route *out,
              size_t out_size)
{
    uint32_t afi = coprin_client_get_afi(conn);
    if (afi != COPRIN_AFI_IPV6 && afi != COPRIN_AFI_IPV4)
        return RIB_ERR_BAD_AFI;
    if (!it || !present || !out)
        return RIB_ERR_INVALID_ARG;
    *present = 0;
    void *rec = nullptr;
    zumet st;
    if (afi == COPRIN_AFI_IPV6)
        st = reply ? coprin6_get_route_get_first_route(reply, it, reinterpret_cast<ipv6_routetype **>(&rec))
                   : coprin6_get_route_get_next_route(it, reinterpret_cast<ipv6_routetype **>(&rec));
    else
        st = reply ? coprin4_get_route_get_first_route(reply, it, reinterpret_cast<ipv4_routetype **>(&rec))
                   : coprin4_get_route_get_next_route(it, reinterpret_cast<ipv4_routetype **>(&rec));
    // The mark is set only after the conversion succeeds. Past the last route the iterator's own
    // status is returned with the mark at 0. The conversion clears and refills what it needs of
    // out, so one buffer can serve the whole walk.
    if (st == 0 && rec && (st = gr_convert(afi, rec, out, out_size)) == 0)
        *present = 1;
    return st;
}
}  // namespace

EXPORT zumet coprin_route_lookup_longer(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen, int *found,
                                        coprin_route *out, size_t out_size)
{
    return gr_lookup_longer(conn, table, addr, plen, 0, false, found, out, out_size);
}

EXPORT zumet coprin_route_lookup_longer_range(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t min_len,
                                              uint32_t max_len, int *found, coprin_route *out, size_t out_size)
{
    return gr_lookup_longer(conn, table, addr, min_len, max_len, true, found, out, out_size);
}

// The reply keeps the family's own record layout, so it must be walked through a connection of the
// same family. The walk does not free it; that is left to the caller.
EXPORT zumet coprin_get_routes(coprin_conn_p conn, uint32_t table, const char *proto, const char *inst,
                               const void *start, uint32_t start_len, const void *filter, uint32_t filter_len,
                               uint8_t *flag, uint32_t *count, uint32_t value, uint8_t **reply_out)
{
    uint32_t afi = coprin_client_get_afi(conn);
    if (afi == COPRIN_AFI_IPV6)
        return coprin6_get_routes(conn, table, proto, inst, start, start_len, filter, filter_len, flag, count, value,
                                  reply_out);
    if (afi == COPRIN_AFI_IPV4)
        return coprin4_get_routes(conn, table, proto, inst, start, start_len, filter, filter_len, flag, count, value,
                                  reply_out);
    return RIB_ERR_BAD_AFI;
}

EXPORT zumet coprin_get_route_get_first_route(coprin_conn_p conn, uint8_t *reply, coprin_get_route_iter *it,
                                              int *present, coprin_route *out, size_t out_size)
{
    // Refused here because gr_walk would take a null reply as a request for the next route and
    // read an iterator that was never started.
    if (!reply)
        return RIB_ERR_INVALID_ARG;
    return gr_walk(conn, reply, it, present, out, out_size);
}

EXPORT zumet coprin_get_route_get_next_route(coprin_conn_p conn, coprin_get_route_iter *it, int *present,
                                             coprin_route *out, size_t out_size)
{
    return gr_walk(conn, nullptr, it, present, out, out_size);
}

EXPORT zumet coprin_free_all_srv6_sid_req(coprin_conn_p conn, uint32_t table, uint16_t protoid, uint32_t v1, uint32_t v2)
{
    if (coprin_client_get_afi(conn) != COPRIN_AFI_IPV6)
        return RIB_ERR_BAD_AFI;
    return coprin6_free_all_srv6_sid_req(conn, table, protoid, v1, v2);
}
