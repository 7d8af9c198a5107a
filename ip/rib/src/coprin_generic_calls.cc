// libcoprin: family-generic protocol, next-hop and query calls.
#include "coprin_generic_calls.h"

#include "coprin.h"
#include "coprin_by_family.h"
#include "coprin_requests.h"
#include "rib_errors.h"

// Wraps the per-family protocol, next-hop and query calls so that the status is the return value
// and the answer goes out through a pointer. Many core functions work the other way round: they
// return the id or value and store the status through their last argument. Unless the family was
// tested beforehand, that status starts as RIB_ERR_BAD_AFI, so it is what a connection of neither
// family reports. Nothing is stored here between calls; batches too are named only by their
// connection.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// Needed where the fallback value alone could not tell an unknown family from a failed call, or
// where the family must be settled before other arguments are looked at.
bool gc_known(coprin_conn_p conn)
{
    uint32_t afi = coprin_client_get_afi(conn);
    return afi == COPRIN_AFI_IPV6 || afi == COPRIN_AFI_IPV4;
}
// Lets callers pass null for an answer they do not want. T is deduced from both arguments, so the
// pointer's target and the value must have exactly the same type or the call does not compile.
template <typename T>
void gc_put(T *out, T v)
{
    if (out)
        *out = v;
}
}  // namespace

// The family is tested before the record, so a null rec on a connection of unknown family gives
// RIB_ERR_BAD_AFI, not RIB_ERR_INVALID_ARG.
EXPORT zumet coprin_register_protocol_2(coprin_conn_p conn, const coprin_proto_reg_record *rec)
{
    if (!gc_known(conn))
        return RIB_ERR_BAD_AFI;
    if (!rec)
        return RIB_ERR_INVALID_ARG;
    zumet st = RIB_ERR_BAD_AFI;
    uint16_t id = COPRIN_BY_FAMILY(conn, (uint16_t)0xFFFF, register_protocol_2, conn, rec, &st);
    // Stored whatever the status is, so the caller's id is overwritten even when registration
    // fails. The two early returns above leave it alone.
    gc_put(rec->protoid_out, id);
    return st;
}

EXPORT zumet coprin_register_protocol(coprin_conn_p conn, const char *name, const char *inst, uint32_t table,
                                      uint32_t distance, uint32_t max_metric, uint32_t purge_time, uint16_t *protoid)
{
    // Filled by position, so the order must follow the fields of coprin_proto_reg_record. The
    // caller's protoid pointer travels in the record, and coprin_register_protocol_2 writes the id
    // through it.
    coprin_proto_reg_record rec{name, inst, table, distance, max_metric, purge_time, protoid, 0};
    return coprin_register_protocol_2(conn, &rec);
}

// For an unknown family *protoid still becomes 0xFFFF, unlike in coprin_register_protocol, which
// returns before writing it.
EXPORT zumet coprin_findpdb(coprin_conn_p conn, const char *name, const char *inst, uint32_t table, uint16_t *protoid)
{
    zumet st = RIB_ERR_BAD_AFI;
    uint16_t id = COPRIN_BY_FAMILY(conn, (uint16_t)0xFFFF, findpdb, conn, name, inst, table, &st);
    gc_put(protoid, id);
    return st;
}

EXPORT zumet coprin_modify_protocol(coprin_conn_p conn, uint16_t protoid, uint32_t table, uint32_t distance,
                                    uint32_t max_metric, uint32_t purge_time)
{
    // Without this test an unknown family would take the fallback 0 below and come back as 11.
    if (!gc_known(conn))
        return RIB_ERR_BAD_AFI;
    zumet st = 0;
    int ok = COPRIN_BY_FAMILY(conn, 0, modify_protocol, conn, protoid, table, distance, max_metric, purge_time, &st);
    // The core signals success with exactly 1; any other result becomes 11. The detailed status in
    // st is not handed on.
    return ok == 1 ? 0 : 11;
}

EXPORT zumet coprin_protocol_unregister(coprin_conn_p conn, uint16_t protoid, uint32_t table)
{
    return COPRIN_BY_FAMILY(conn, RIB_ERR_BAD_AFI, protocol_unregister, conn, protoid, table);
}

EXPORT zumet coprin_purge_protocol(coprin_conn_p conn, uint16_t protoid, uint32_t table, uint32_t purge_flag,
                                   uint32_t value)
{
    zumet st = RIB_ERR_BAD_AFI;
    int r = COPRIN_BY_FAMILY(conn, -1, purge_protocol, conn, protoid, table, purge_flag, value, &st);
    // A nonzero status wins over the return value; r is used only when the core left the status at
    // 0. For an unknown family st is still RIB_ERR_BAD_AFI, so the fallback -1 is not what the
    // caller sees.
    return st ? st : (zumet)r;
}

EXPORT zumet coprin_update_complete(coprin_conn_p conn, uint16_t protoid, uint32_t table)
{
    return COPRIN_BY_FAMILY(conn, RIB_ERR_BAD_AFI, update_complete, conn, protoid, table);
}

EXPORT zumet coprin_child_protocol_redist(coprin_conn_p conn, const char *name, const char *inst, uint32_t table,
                                          int reg, uint32_t mode, coprin_conn_p parent, uint32_t child_flags,
                                          uint16_t *protoid)
{
    zumet st = RIB_ERR_BAD_AFI;
    uint16_t id = COPRIN_BY_FAMILY(conn, (uint16_t)0xFFFF, child_protocol_redist, conn, name, inst, table, reg, mode, parent,
                            child_flags, &st);
    gc_put(protoid, id);
    return st;
}

// The core's return value goes to *ifh and its status is returned. *ifh is written on failure too,
// so check the status before using it; out is filled by the core alone.
EXPORT zumet coprin_next_hop_register(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen,
                                      uint32_t v1, uint32_t v2, coprin_nh_result *out, uint32_t *ifh)
{
    zumet st = RIB_ERR_BAD_AFI;
    uint32_t r = COPRIN_BY_FAMILY(conn, 0u, next_hop_register, conn, table, addr, plen, v1, v2, out, &st);
    gc_put(ifh, r);
    return st;
}

// The core delivers the status through its last argument, and that is all the caller gets; there
// is no value to pass on.
EXPORT zumet coprin_next_hop_unregister(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t v1,
                                        uint32_t v2, uint32_t v3)
{
    zumet st = RIB_ERR_BAD_AFI;
    if (coprin_client_get_afi(conn) == COPRIN_AFI_IPV6)
        coprin6_next_hop_unregister(conn, table, addr, v1, v2, v3, &st);
    else if (coprin_client_get_afi(conn) == COPRIN_AFI_IPV4)
        coprin4_next_hop_unregister(conn, table, addr, v1, v2, v3, &st);
    return st;
}

EXPORT zumet coprin_nh_batch_init(coprin_conn_p conn, uint8_t init_flag)
{
    return COPRIN_BY_FAMILY(conn, RIB_ERR_BAD_AFI, nh_batch_init, conn, init_flag);
}

// Registering and unregistering share one core function; the 1 after conn selects registering, and
// coprin_nh_batch_unregister2 passes 0 there.
EXPORT zumet coprin_nh_batch_register2(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen,
                                       uint32_t flags)
{
    return COPRIN_BY_FAMILY(conn, RIB_ERR_BAD_AFI, nh_batch_register, conn, 1, table, addr, plen, flags);
}

EXPORT zumet coprin_nh_batch_unregister2(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen,
                                         uint32_t flags)
{
    return COPRIN_BY_FAMILY(conn, RIB_ERR_BAD_AFI, nh_batch_register, conn, 0, table, addr, plen, flags);
}

// Packs three switches into the flags word: b0 is bit 0, b1 bit 1 and b2 bit 2, any nonzero value
// counting as set. For example b0 = 1, b1 = 0, b2 = 5 gives 1 | 0 | 4 = 5.
EXPORT zumet coprin_nh_batch_register(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen, int b0,
                                      int b1, int b2)
{
    return coprin_nh_batch_register2(conn, table, addr, plen, (b0 ? 1u : 0u) | (b1 ? 2u : 0u) | (b2 ? 4u : 0u));
}

// Uses the same packing as coprin_nh_batch_register, so the two must change together for an item
// to be named by the same flags both ways.
EXPORT zumet coprin_nh_batch_unregister(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen, int b0,
                                        int b1, int b2)
{
    return coprin_nh_batch_unregister2(conn, table, addr, plen, (b0 ? 1u : 0u) | (b1 ? 2u : 0u) | (b2 ? 4u : 0u));
}

EXPORT zumet coprin_nh_batch_register_converge(coprin_conn_p conn, uint32_t table)
{
    return COPRIN_BY_FAMILY(conn, RIB_ERR_BAD_AFI, nh_batch_register_converge, conn, table);
}

EXPORT zumet coprin_nh_batch_unregister_converge(coprin_conn_p conn, uint32_t table)
{
    return COPRIN_BY_FAMILY(conn, RIB_ERR_BAD_AFI, nh_batch_unregister_converge, conn, table);
}

EXPORT zumet coprin_nh_batch_finish(coprin_conn_p conn)
{
    return COPRIN_BY_FAMILY(conn, RIB_ERR_BAD_AFI, nh_batch_finish, conn);
}

// Has no status to return, so a connection of neither family is silently ignored.
EXPORT void coprin_nh_batch_free(coprin_conn_p conn)
{
    if (coprin_client_get_afi(conn) == COPRIN_AFI_IPV6)
        coprin6_nh_batch_free(conn);
    else if (coprin_client_get_afi(conn) == COPRIN_AFI_IPV4)
        coprin4_nh_batch_free(conn);
}

EXPORT zumet coprin_next_hop(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen, uint32_t in_ifh,
                             uint32_t flags, void *nh_out, uint32_t *value_out, uint32_t *ifh)
{
    zumet st = RIB_ERR_BAD_AFI;
    uint32_t r = COPRIN_BY_FAMILY(conn, 0u, next_hop, conn, table, addr, plen, in_ifh, flags, nh_out, value_out, &st);
    gc_put(ifh, r);
    return st;
}

// The status tells whether the query worked and *ifh carries its answer, so a 0 in *ifh means
// something only when the status is 0 as well.
EXPORT zumet coprin_is_local(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t *ifh)
{
    zumet st = RIB_ERR_BAD_AFI;
    uint32_t r = COPRIN_BY_FAMILY(conn, 0u, is_local, conn, table, addr, &st);
    gc_put(ifh, r);
    return st;
}

EXPORT zumet coprin_is_connected(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t *ifh)
{
    zumet st = RIB_ERR_BAD_AFI;
    uint32_t r = COPRIN_BY_FAMILY(conn, 0u, is_connected, conn, table, addr, &st);
    gc_put(ifh, r);
    return st;
}

EXPORT zumet coprin_conn_not_local(coprin_conn_p conn, uint32_t table, const void *addr, int *yes)
{
    zumet st = RIB_ERR_BAD_AFI;
    int r = COPRIN_BY_FAMILY(conn, 0, conn_not_local, conn, table, addr, &st);
    gc_put(yes, r);
    return st;
}

// subnet_out and len_out go straight to the core and, unlike found, get no null check here. For an
// unknown family *found becomes 0 and those two stay unwritten.
EXPORT zumet coprin_match_connected_subnet(coprin_conn_p conn, uint32_t table, const void *addr, void *subnet_out,
                                           uint32_t *len_out, int *found)
{
    zumet st = RIB_ERR_BAD_AFI;
    int r = COPRIN_BY_FAMILY(conn, 0, match_connected_subnet, conn, table, addr, subnet_out, len_out, &st);
    gc_put(found, r);
    return st;
}

EXPORT zumet coprin_best_local_address(coprin_conn_p conn, uint32_t table, const void *dest, uint32_t ifh_hint,
                                       void *local_out, uint32_t *ifh_out, int *found)
{
    zumet st = RIB_ERR_BAD_AFI;
    int r = COPRIN_BY_FAMILY(conn, 0, best_local_address, conn, table, dest, ifh_hint, local_out, ifh_out, &st);
    gc_put(found, r);
    return st;
}

// Same pattern as coprin_best_local_address, with connected_out as one more result that the core
// fills directly.
EXPORT zumet coprin_best_local_address_check(coprin_conn_p conn, uint32_t table, const void *dest, uint32_t ifh_hint,
                                             void *local_out, uint32_t *ifh_out, uint32_t *connected_out, int *found)
{
    zumet st = RIB_ERR_BAD_AFI;
    int r = COPRIN_BY_FAMILY(conn, 0, best_local_address_and_check, conn, table, dest, ifh_hint, local_out, ifh_out,
                      connected_out, &st);
    gc_put(found, r);
    return st;
}

EXPORT zumet coprin_default_netsource(coprin_conn_p conn, uint32_t table, uint32_t *value)
{
    zumet st = RIB_ERR_BAD_AFI;
    uint32_t r = COPRIN_BY_FAMILY(conn, 0u, default_netsource, conn, table, &st);
    gc_put(value, r);
    return st;
}

EXPORT zumet coprin_get_table_status(coprin_conn_p conn, uint32_t table, uint32_t pair_out[2])
{
    return COPRIN_BY_FAMILY(conn, RIB_ERR_BAD_AFI, get_table_status, conn, table, pair_out);
}

// The fallback is 0 here, not RIB_ERR_BAD_AFI, so a caller that must notice an unknown family has
// to look at coprin_client_get_afi itself.
EXPORT zumet coprin_notify_fib_ug_updates(coprin_conn_p conn)
{
    return COPRIN_BY_FAMILY(conn, 0u, notify_fib_ug_updates, conn);
}
