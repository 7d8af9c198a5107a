// libcoprin batch calls: each asks the connection for its family and hands
// the rest of its arguments to the same call of that family's core.
#include "coprin.h"
#include "coprin_by_family.h"
#include "rib_errors.h"

// Gives clients one set of batch calls for both address families, holding no state: buffers, proto
// chains and replies belong to the caller and are passed through to the core. Calls with a result
// return the core's answer, or a fallback chosen per call when the connection has no family; the
// others return the family value itself. The opaque setters, attribute delete and the opaque and
// attribute room checks take no connection and use the coprin4 core for either family's buffer.
#define EXPORT extern "C" __attribute__((visibility("default")))
// Fallback of the buffer send alone; the buffer writers answer BATCH_BUFFER_BAD_AFI instead, so
// the two need separate tests.
#define BATCH_SEND_BAD_AFI (-5)

// Calls without a result: the family value is the answer.
#define FAMILY_VOID(conn, fn, ...)                                                                             \
    do {                                                                                                       \
        uint32_t afi_ = coprin_client_get_afi(conn);                                                           \
        if (afi_ == COPRIN_AFI_IPV6)                                                                           \
            coprin6_##fn(__VA_ARGS__);                                                                         \
        else if (afi_ == COPRIN_AFI_IPV4)                                                                      \
            coprin4_##fn(__VA_ARGS__);                                                                         \
        return afi_;                                                                                           \
    } while (0)

EXPORT rib_batch_buffer *coprin_batch_buffer_allocate(coprin_conn_p c)
{
    // The last argument selects the buffer kind: 0 for the ordinary one, 1 for the mini one. A
    // null result can also mean that the connection has no family.
    return COPRIN_BY_FAMILY(c, nullptr, batch_buffer_allocate, 0);
}
EXPORT rib_batch_buffer *coprin_batch_buffer_allocate_mini(coprin_conn_p c)
{
    return COPRIN_BY_FAMILY(c, nullptr, batch_buffer_allocate, 1);
}
// FAMILY_VOID contains the return statement, so code placed after it would not run. A result other
// than COPRIN_AFI_IPV4 or COPRIN_AFI_IPV6 means neither core was called, and here that b has not
// been freed.
EXPORT uint32_t coprin_batch_buffer_free(coprin_conn_p c, rib_batch_buffer *b) { FAMILY_VOID(c, batch_buffer_free, b); }
EXPORT uint32_t coprin_batch_buffer_init(coprin_conn_p c, rib_batch_buffer *b, uint32_t tableid, uint16_t protoid)
{
    FAMILY_VOID(c, batch_buffer_init, b, tableid, protoid);
}
EXPORT uint32_t coprin_batch_buffer_init2(coprin_conn_p c, rib_batch_buffer *b) { FAMILY_VOID(c, batch_buffer_init2, b); }
EXPORT uint32_t coprin_batch_buffer_clear(coprin_conn_p c, rib_batch_buffer *b) { FAMILY_VOID(c, batch_buffer_clear, b); }
EXPORT int coprin_batch_buffer_is_empty(coprin_conn_p c, const rib_batch_buffer *b)
{
    // Without a family the answer is 0, the same as for a buffer that is not empty, so 0 alone
    // does not prove that there is something to send.
    return COPRIN_BY_FAMILY(c, 0, batch_buffer_is_empty, b);
}
EXPORT int coprin_batch_buffer_route_fits(coprin_conn_p c, const rib_batch_buffer *b, uint32_t paths)
{
    // Without a family nothing fits, which stops a caller that checks room before writing.
    return COPRIN_BY_FAMILY(c, 0, batch_buffer_route_fits, b, paths);
}
EXPORT int coprin_batch_table_init(coprin_conn_p c, rib_batch_buffer *b, uint32_t tableid, uint16_t protoid)
{
    // The fallback is a RIB error code cast to the int result, not the 3 of the route and path
    // writers, so compare it with the same cast.
    return COPRIN_BY_FAMILY(c, (int)RIB_ERR_BAD_AFI, batch_table_init, b, tableid, protoid);
}
EXPORT int coprin_batch_buffer_add_route(coprin_conn_p c, rib_batch_buffer *b, const void *prefix, uint8_t len,
                                         uint16_t distance, int delete_flag)
{
    return COPRIN_BY_FAMILY(c, BATCH_BUFFER_BAD_AFI, batch_buffer_add_route, b, prefix, len, distance, delete_flag);
}
EXPORT int coprin_batch_buffer_add_route2(coprin_conn_p c, rib_batch_buffer *b, const void *prefix, uint8_t len,
                                          uint16_t distance, uint32_t route_flags, uint32_t tag, int delete_flag,
                                          uint32_t attr_id, uint8_t property)
{
    return COPRIN_BY_FAMILY(c, BATCH_BUFFER_BAD_AFI, batch_buffer_add_route2, b, prefix, len, distance, route_flags, tag,
              delete_flag, attr_id, property);
}
EXPORT int coprin_batch_buffer_add_route_lite(coprin_conn_p c, rib_batch_buffer *b, const void *prefix, uint8_t len,
                                              uint16_t distance, uint32_t route_flags, int delete_flag)
{
    // Tag, attribute id and property are passed as 0. The first zero stands before delete_flag and
    // the other two after it, so keep the positions in step with add_route2.
    return coprin_batch_buffer_add_route2(c, b, prefix, len, distance, route_flags, 0, delete_flag, 0, 0);
}
EXPORT int coprin_batch_buffer_add_path(coprin_conn_p c, rib_batch_buffer *b, uint32_t ifh, uint64_t flags,
                                        const void *nexthop, uint32_t infosrc_afi, const void *infosrc,
                                        uint32_t metric, uint32_t tag, uint16_t route_type)
{
    // The information source is of the connection's own family, named
    // also when no source address is given.
    if (infosrc_afi != coprin_client_get_afi(c))
        return BATCH_BUFFER_BAD_AFI;
    // infosrc_afi is not passed on: the check above made it equal to the connection's family,
    // which the chosen core already implies. If both hold the same value but it is neither family,
    // the check passes and the fallback still gives the same answer.
    return COPRIN_BY_FAMILY(c, BATCH_BUFFER_BAD_AFI, batch_buffer_add_path, b, ifh, flags, nexthop, infosrc, metric, tag,
              route_type);
}
EXPORT int coprin_batch_buffer_delete_path(coprin_conn_p c, rib_batch_buffer *b, const void *nexthop, uint32_t ifh,
                                           uint32_t value)
{
    // The next hop comes before the interface here, the reverse of add_path; swapping them by
    // habit changes which path is named.
    return COPRIN_BY_FAMILY(c, BATCH_BUFFER_BAD_AFI, batch_buffer_delete_path, b, nexthop, ifh, value);
}
EXPORT int coprin_batch_buffer_complete(coprin_conn_p c, rib_batch_buffer *b)
{
    return COPRIN_BY_FAMILY(c, BATCH_BUFFER_BAD_AFI, batch_buffer_complete, b);
}
EXPORT int coprin_batch_buffer_converge(coprin_conn_p c, rib_batch_buffer *b, uint32_t sync, uint32_t version)
{
    return COPRIN_BY_FAMILY(c, BATCH_BUFFER_BAD_AFI, batch_buffer_converge, b, sync, version);
}
EXPORT int coprin_batch_buffer_send(coprin_conn_p c, rib_batch_buffer *b, rib_batch_args_out *out)
{
    // c appears twice: the first selects the core, the second is an argument of the core's send,
    // which needs the connection itself.
    return COPRIN_BY_FAMILY(c, BATCH_SEND_BAD_AFI, batch_buffer_send, c, b, out);
}
EXPORT rib_batch_proto_chain *coprin_batch_proto_buffer_allocate(coprin_conn_p c, uint32_t items)
{
    return COPRIN_BY_FAMILY(c, nullptr, batch_proto_buffer_allocate, items);
}
EXPORT uint32_t coprin_batch_proto_buffer_init(coprin_conn_p c, rib_batch_proto_chain *ch)
{
    FAMILY_VOID(c, batch_proto_buffer_init, ch);
}
EXPORT uint32_t coprin_batch_proto_buffer_free(coprin_conn_p c, rib_batch_proto_chain *ch)
{
    FAMILY_VOID(c, batch_proto_buffer_free, ch);
}
EXPORT int coprin_batch_buffer_add_proto(coprin_conn_p c, rib_batch_proto_chain *ch, const coprin_batch_proto_reg *r)
{
    // No family answers 1 here and in del_proto, not BATCH_BUFFER_BAD_AFI, so the buffer writers'
    // test for a missing family does not work on these two calls.
    return COPRIN_BY_FAMILY(c, 1, batch_buffer_add_proto, ch, r);
}
EXPORT int coprin_batch_buffer_del_proto(coprin_conn_p c, rib_batch_proto_chain *ch, uint32_t tableid,
                                         uint16_t protoid)
{
    return COPRIN_BY_FAMILY(c, 1, batch_buffer_del_proto, ch, tableid, protoid);
}
EXPORT int coprin_batch_proto_buffer_send(coprin_conn_p c, rib_batch_proto_chain *ch,
                                          coprin_batch_proto_result *results, uint32_t max, uint32_t *count)
{
    // As in the buffer send, the connection is both the selector and an argument. The fallback is
    // the cast RIB error, and on that path neither results nor count is written, so set count
    // beforehand if it is read regardless.
    return COPRIN_BY_FAMILY(c, (int)RIB_ERR_BAD_AFI, batch_proto_buffer_send, c, ch, results, max, count);
}
EXPORT rib_batch_args_out *coprin_batch_args_out_allocate(coprin_conn_p c)
{
    return COPRIN_BY_FAMILY(c, nullptr, batch_args_out_allocate);
}
EXPORT uint32_t coprin_batch_args_out_free(coprin_conn_p c, rib_batch_args_out *out)
{
    FAMILY_VOID(c, batch_args_out_free, out);
}

EXPORT int coprin_batch_buffer_opaque_add_init(coprin_conn_p c, rib_batch_buffer *b, uint32_t type, uint32_t klen,
                                               uint32_t dlen)
{
    // One core call opens the three kinds of opaque item, told apart by the number after b: 1
    // adds, 2 deletes by key, 3 deletes with key and data.
    return COPRIN_BY_FAMILY(c, BATCH_BUFFER_BAD_AFI, batch_buffer_opaque_init, b, 1, type, klen, dlen);
}
EXPORT int coprin_batch_buffer_opaque_del_init(coprin_conn_p c, rib_batch_buffer *b, uint32_t type, uint32_t klen)
{
    // A delete by key carries no data, hence the data length of 0.
    return COPRIN_BY_FAMILY(c, BATCH_BUFFER_BAD_AFI, batch_buffer_opaque_init, b, 2, type, klen, 0);
}
EXPORT int coprin_batch_buffer_opaque_del_w_data_init(coprin_conn_p c, rib_batch_buffer *b, uint32_t type,
                                                      uint32_t klen, uint32_t dlen)
{
    return COPRIN_BY_FAMILY(c, BATCH_BUFFER_BAD_AFI, batch_buffer_opaque_init, b, 3, type, klen, dlen);
}
EXPORT int coprin_batch_buffer_opaque_set_key(rib_batch_buffer *b, uint32_t len, const void *key)
{
    // There is no connection to ask, so the coprin4 core also fills items that the coprin6 core
    // opened. This holds only while both cores lay out opaque items alike; a change to one
    // family's layout must be made in the other too.
    return coprin4_batch_buffer_opaque_set_key(b, len, key);
}
EXPORT int coprin_batch_buffer_opaque_set_data(rib_batch_buffer *b, uint32_t len, const void *data)
{
    return coprin4_batch_buffer_opaque_set_data(b, len, data);
}
EXPORT int coprin_batch_buffer_opaque_set_done(rib_batch_buffer *b) { return coprin4_batch_buffer_opaque_set_done(b); }
EXPORT int coprin_batch_buffer_add_attribute(coprin_conn_p c, rib_batch_buffer *b, uint32_t len, uint32_t attr_id,
                                             const void *data)
{
    return COPRIN_BY_FAMILY(c, BATCH_BUFFER_BAD_AFI, batch_buffer_add_attribute, b, len, attr_id, data);
}
EXPORT int coprin_batch_buffer_delete_attribute(rib_batch_buffer *b, uint32_t attr_id)
{
    // Unlike the add, this takes no connection, so the coprin4 form has to suit IPv6 buffers as
    // well.
    return coprin4_batch_buffer_delete_attribute(b, attr_id);
}

// Room checks against the soft limit, in 64 bits.
EXPORT int coprin_batch_opaque_add_fits(const rib_batch_buffer *b, uint32_t klen, uint32_t dlen)
{
    // Asks for 20 bytes plus key and data rounded up together to a multiple of 4: klen 5 and dlen
    // 6 give 34, masked to 32. The cast widens the whole sum; in 32 bits, klen 0xffffffff with
    // dlen 1 would wrap and ask for just 20 bytes.
    return coprin4_batch_buffer_room(b, (((uint64_t)klen + dlen + 23) & ~3ull));
}
EXPORT int coprin_batch_opaque_del_w_data_fits(const rib_batch_buffer *b, uint32_t klen, uint32_t dlen)
{
    // A delete with data holds a key and data as an add does, so it needs the same room.
    return coprin_batch_opaque_add_fits(b, klen, dlen);
}
EXPORT int coprin_batch_opaque_del_fits(const rib_batch_buffer *b, uint32_t klen)
{
    // The fixed part is 16 bytes here, 4 fewer than for an add, so this is not add_fits with dlen
    // 0: klen 5 asks for 24 bytes here and 28 there. The mask must stay 64 bits wide, since ~3u
    // would clear the upper half of the sum.
    return coprin4_batch_buffer_room(b, (((uint64_t)klen + 19) & ~3ull));
}
EXPORT int coprin_batch_buffer_attribute_fit(const rib_batch_buffer *b, uint32_t len)
{
    // 16 bytes plus the data rounded up to a multiple of 4: len 10 asks for 28, and len 0 still
    // asks for 16.
    return coprin4_batch_buffer_room(b, (((uint64_t)len + 19) & ~3ull));
}
