// libcoprin: fetch dispatch and redistribution requests over both builds.
// The caller's handlers sit in a table that the core receives as its user
// data; small forwarders hand each record on with the caller's own data.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "coprin.h"
#include "coprin_fetch.h"
#include "coprin_fetch_table.h"
#include "coprin_nh_update.h"
#include "coprin_srv6_update.h"
#include "coprin_iid.h"
#include "coprin_route_generic.h"
#include "rib_errors.h"
#include "rib_lib_msg.h"
#include "tarnel/rib_lib_api.h"

// Turns one variadic fetch call into a fetch on the IPv6 or IPv4 core and brings the core's
// records back to the caller in family-neutral form. coprin_fetch_update collects the caller's
// handlers by kind into a table on its own stack and gives the core a fixed set of forwarders with
// that table as user data. Each forwarder finds its handler by kind in the table, converts or
// decodes the record where the families differ, and passes on the caller's own user pointer. A
// kind without a handler is dropped quietly. The redistribution calls at the end keep no table and
// just choose the core by the connection's family.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
using fetch_table = coprin_fetch_table;
// The table doubles as a rib_fetch_ctx for protocol-buffer routes, so these two slots must sit at
// the same offsets in both structs. Moving a field in either one stops the build here instead of
// misdirecting a callback at run time.
static_assert(offsetof(fetch_table, pb_ctx) == offsetof(rib_fetch_ctx, client_ctx), "route context slot");
static_assert(offsetof(fetch_table, pb_route) == offsetof(rib_fetch_ctx, pb_route_cb), "route handler slot");

fetch_table *T(void *p) { return static_cast<fetch_table *>(p); }

// The kind is a template argument, so one body serves several kinds whose handlers share a
// signature; here the two converge kinds. The cast must match the signature the caller's handler
// was written with, since the table holds plain void pointers.
template <int K>
void fwd_table(uint32_t table, void *t)
{
    if (auto f = reinterpret_cast<void (*)(uint32_t, void *)>(T(t)->h[K]))
        f(table, T(t)->user);
}
// Serves the kinds that carry no data at all: buffer end, state sync done and disconnect.
template <int K>
void fwd_user(void *t)
{
    if (auto f = reinterpret_cast<void (*)(void *)>(T(t)->h[K]))
        f(T(t)->user);
}
template <int K>
void fwd_table_data(uint32_t table, void *data, void *t)
{
    if (auto f = reinterpret_cast<void (*)(uint32_t, void *, void *)>(T(t)->h[K]))
        f(table, data, T(t)->user);
}
void fwd_clear(uint32_t table, void *data, uint32_t type, void *t)
{
    if (auto f = reinterpret_cast<void (*)(uint32_t, void *, uint32_t, void *)>(T(t)->h[COPRIN_FETCH_CLEAR]))
        f(table, data, type, T(t)->user);
}
void fwd_table_event(void *data, void *t)
{
    if (auto f = reinterpret_cast<void (*)(void *, void *)>(T(t)->h[COPRIN_FETCH_TABLE_EVENT]))
        f(data, T(t)->user);
}
void fwd_protoid(uint32_t table, rib_protoid_map_t *rec, void *t)
{
    if (auto f = reinterpret_cast<rib_protoid_map_func_pointer>(T(t)->h[COPRIN_FETCH_PROTOID_MAP]))
        f(table, rec, T(t)->user);
}
void fwd_opaque(uint32_t table, uint32_t kind, rib_opaque_update_t *rec, void *t)
{
    if (auto f = reinterpret_cast<rib_opaque_update_func_pointer>(T(t)->h[COPRIN_FETCH_OPAQUE]))
        f(table, kind, rec, T(t)->user);
}
// A first-form route of the legacy stream (the fetch is raw-path, so it
// comes as the lookups' records do) converted into a generic route of its
// own, handed on and freed; a malformed one is logged and skipped.
template <int AF>
void fwd_route1(uint32_t table, void *route, void *t)
{
    auto f = reinterpret_cast<void (*)(uint32_t, coprin_route *, void *)>(T(t)->h[COPRIN_FETCH_ROUTE]);
    if (!f || !route)
        return;
    // Byte 3 of the raw record is its path count, so the generic route is sized before anything is
    // converted. The conversion gets the same size as its bound.
    size_t size = COPRIN_ROUTE_SIZE(static_cast<const uint8_t *>(route)[3]);
    auto *g = static_cast<coprin_route *>(malloc(size));
    if (!g) {
        fprintf(stderr, "coprin fetch: no memory for a route of table 0x%x, skipped\n", table);
        return;
    }
    zumet st = AF == 6 ? coprin_route_v6_to_generic(static_cast<ipv6_routetype *>(route), g, size)
                       : coprin_route_v4_to_generic(static_cast<ipv4_routetype *>(route), g, size);
    // The route is freed right after the handler returns, so a handler must copy whatever it wants
    // to keep.
    if (st == 0)
        f(table, g, T(t)->user);
    else
        fprintf(stderr, "coprin fetch: corrupt route of table 0x%x skipped (0x%x)\n", table, st);
    free(g);
}
// IID updates come undecoded from the core: decoded here, then handed to
// the caller's kind-24 handler; a malformed one is logged and skipped.
void fwd_iid(uint32_t table, const uint8_t *msg, uint32_t len, void *t)
{
    // The decoder takes the whole handler array and the user pointer and makes the call itself.
    // Any nonzero status is logged, with separate wording for a message that does not decode and
    // one that is refused.
    if (zumet z = rib_server_decode_iid_update(table, msg, len, T(t)->h, T(t)->user))
        RIB_LIB_ERRMSG(fetch_update, z == RIB_ERR_INVALID_ARG ? "IID update does not decode" : "IID update refused");
}
// A second-form route of the legacy stream: converted, then handed on; a
// corrupt one was logged by the conversion and is skipped.
template <int AF>
void fwd_route2(uint32_t table, rib_routetype *route, void *t)
{
    auto f = reinterpret_cast<void (*)(uint32_t, coprin_route2 *, void *)>(T(t)->h[COPRIN_FETCH_ROUTE2]);
    if (!f)
        return;
    // The core declares one route type for both builds; the record's real layout is that of the
    // family, which is why AF picks the cast as well as the converter.
    coprin_route2 *g = AF == 6 ? coprin_route_redist_v6_to_generic(reinterpret_cast<ipv6_routetype *>(route))
                               : coprin_route_redist_v4_to_generic(reinterpret_cast<ipv4_routetype *>(route));
    if (g)
        f(table, g, T(t)->user);
}
// A protocol-buffer route (the wire codecs' record, which the core frees
// after this) converted like the legacy stream's: the second form for a
// kind-8 handler, else the first form for a kind-1 handler.
void fwd_pb_route(uint32_t table, rib_routetype *route, void *t)
{
    if (!route)
        return;
    coprin_route2 *g = coprin_route_pb_to_generic(route);
    if (!g)
        return;
    // A caller that registered both route kinds gets a protocol-buffer route once, in the second
    // form. On the legacy stream each form has its own forwarder and looks only at its own slot.
    if (auto f = reinterpret_cast<void (*)(uint32_t, coprin_route2 *, void *)>(T(t)->h[COPRIN_FETCH_ROUTE2])) {
        f(table, g, T(t)->user);
        return;
    }
    auto f1 = reinterpret_cast<void (*)(uint32_t, coprin_route *, void *)>(T(t)->h[COPRIN_FETCH_ROUTE]);
    if (!f1)
        return;
    size_t size = COPRIN_ROUTE_SIZE(g->path_count);
    // Zeroed memory matters here: a first-form field that is not copied below reads as 0.
    auto *r1 = static_cast<coprin_route *>(calloc(1, size));
    if (!r1) {
        fprintf(stderr, "coprin fetch: no memory for a route of table 0x%x, skipped\n", table);
        return;
    }
    // The two forms are copied as one block up to and including the 4-byte table_id. The fields
    // after it are assigned by name, so their places in the two structs need not agree.
    memcpy(r1, g, offsetof(coprin_route, table_id) + 4);
    r1->tag = g->tag;
    r1->flags = g->flags;
    r1->metric = g->metric;
    r1->version = g->version;
    r1->attribute_id = g->attribute_id;
    r1->precedence = g->precedence;
    r1->qos_group = g->qos_group;
    r1->flow_tag = g->flow_tag;
    r1->forwarding_class = g->forwarding_class;
    r1->extended_flags = g->extended_flags;
    // The first form has no room for communities past its paths.
    const auto *at = reinterpret_cast<const uint8_t *>(g->paths);
    // Source and target advance differently. First-form paths are a plain array, while a
    // second-form path is followed by its communities, so the source moves by the size computed
    // from each path. Indexing g->paths directly would land inside the communities of an earlier
    // path.
    for (uint32_t i = 0; i < g->path_count; i++) {
        const auto *p = reinterpret_cast<const coprin_path *>(at);
        r1->paths[i] = *p;
        // Only the copy's count is cleared, so a reader does not look for communities that were
        // left behind. The source keeps its count, which the step to the next path still needs.
        r1->paths[i].num_ecomms = 0;
        at += COPRIN_PATH2_SIZE(p);
    }
    f1(table, r1, T(t)->user);
    free(r1);
}

// SRv6 updates come undecoded from the core: decoded here for the
// caller's kind-22, 23 and 25 handlers; a malformed one is logged.
void fwd_srv6(uint32_t table, const uint8_t *msg, uint32_t len, void *t)
{
    // One core kind feeds three caller kinds, so the decoder gets the whole handler array. Only a
    // message that does not decode is logged; other statuses pass without a message.
    if (rib_server_decode_srv6_update(table, msg, len, T(t)->h, T(t)->user) == RIB_ERR_INVALID_ARG)
        RIB_LIB_ERRMSG(fetch_update, "SRv6 update does not decode");
}
// A next-hop batch update of the family's core (fixed part in host order)
// handed on in the generic form.
// Its entries are read within the record; a malformed one is logged and
// skipped.
template <int AF>
void fwd_nh_batch(uint32_t table, void *rec, uint32_t len, void *t)
{
    auto f = reinterpret_cast<void (*)(uint32_t, coprin_nh_batch_update *, void *)>(T(t)->h[COPRIN_FETCH_NEXTHOP_BATCH]);
    if (!f || !rec)
        return;
    auto *g = static_cast<coprin_nh_batch_update *>(malloc(sizeof(coprin_nh_batch_update)));
    if (!g) {
        fprintf(stderr, "coprin fetch: no memory for a next-hop update of table 0x%x, skipped\n", table);
        return;
    }
    // The record length goes to the converter as its bound on the entries. The generic update is
    // allocated per call and freed after the handler, so the handler must not hold on to it.
    zumet st = AF == 6 ? coprin_ipv6_nh_update_to_ip_batch_nh_update(rec, len, g)
                       : coprin_ipv4_nh_update_to_ip_batch_nh_update(rec, len, g);
    if (st == 0)
        f(table, g, T(t)->user);
    else
        RIB_LIB_ERRMSG(fetch_update, "Corrupt buffer? - NH BATCH entries \n");
    free(g);
}
// A next-hop record of the family's core (checked and in host order) as
// the generic notice: references into the record.
template <int AF>
void fwd_nh(uint32_t table, void *rec, void *t)
{
    auto f = reinterpret_cast<void (*)(uint32_t, const coprin_nh_notice *, void *)>(T(t)->h[COPRIN_FETCH_NEXTHOP]);
    if (!f || !rec)
        return;
    // Byte offsets in the core's record. For IPv6: prefix at 0, prefix length at 16, second
    // address at 24, values from 40, name length at 68, name at 72. For IPv4 the same parts are at
    // 0, 4, 8, 12, 40 and 44. Both leave 28 bytes for the values; a change to the core's record
    // must be repeated here.
    constexpr uint32_t alen = AF == 6 ? 16 : 4, addr2 = AF == 6 ? 24 : 8, vals = AF == 6 ? 40 : 12,
                       fixed = AF == 6 ? 72 : 44;
    const auto *r = static_cast<const uint8_t *>(rec);
    coprin_nh_notice nh{};
    nh.prefix = r;
    // memcpy reads the integers without assuming that the record is aligned for them.
    memcpy(&nh.prefix_len, r + alen, 4);
    nh.addr2 = r + addr2;
    memcpy(nh.values, r + vals, sizeof nh.values);
    uint32_t n;
    memcpy(&n, r + fixed - 4, 4);
    // The length is cut to what 8 bits hold. Without the clamp a length of 300 would wrap to 44;
    // with it the handler sees the first 255 bytes. A length of 0 gives a null name.
    nh.name_len = (uint8_t)(n > 255 ? 255 : n);
    nh.name = n ? reinterpret_cast<const char *>(r + fixed) : nullptr;
    // The notice is on this stack frame and its pointers lead into the core's record, so both are
    // good only during the call.
    f(table, &nh, T(t)->user);
}
void fwd_fib_ug(uint32_t type, uint32_t dflt, uint32_t value, uint32_t count, uint32_t *nodes, void *t)
{
    if (auto f = reinterpret_cast<void (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t *, void *)>(
            T(t)->h[COPRIN_FETCH_FIB_UG]))
        f(type, dflt, value, count, nodes, T(t)->user);
}
// Unlike in the other forwarders, the user data comes before the last argument, in the order of
// rib_grid_update_func_pointer.
void fwd_grid(void *record, void *t, uint32_t item_type)
{
    if (auto f = reinterpret_cast<rib_grid_update_func_pointer>(T(t)->h[COPRIN_FETCH_GRID]))
        f(record, T(t)->user, item_type);
}
void fwd_clear2(const coprin_fetch_clear *rec, void *t)
{
    if (auto f = reinterpret_cast<void (*)(const coprin_fetch_clear *, void *)>(T(t)->h[COPRIN_FETCH_CLEAR2]))
        f(rec, T(t)->user);
}
void fwd_nh_converge(uint32_t table, uint32_t a, uint32_t b, void *t)
{
    if (auto f = reinterpret_cast<void (*)(uint32_t, uint32_t, uint32_t, void *)>(T(t)->h[COPRIN_FETCH_NEXTHOP_CONVERGE]))
        f(table, a, b, T(t)->user);
}
void fwd_fib_feedback(uint32_t table, uint16_t v16, uint32_t v32, void *t)
{
    if (auto f = reinterpret_cast<void (*)(uint32_t, uint16_t, uint32_t, void *)>(T(t)->h[COPRIN_FETCH_FIB_FEEDBACK]))
        f(table, v16, v32, T(t)->user);
}

void fwd_fib_refused(uint32_t table, uint16_t protoid, uint32_t cookie, uint8_t plen, const uint8_t *prefix,
                     const char *why, uint32_t why_len, void *t)
{
    using fn = void (*)(uint32_t, uint16_t, uint32_t, uint8_t, const uint8_t *, const char *, uint32_t, void *);
    if (auto f = reinterpret_cast<fn>(T(t)->h[COPRIN_FETCH_FIB_REFUSED]))
        f(table, protoid, cookie, plen, prefix, why, why_len, T(t)->user);
}

// Has its own kind and slot: a caller that registered only the plain refusal handler does not get
// these, and the reverse.
void fwd_fib_refused_object(uint32_t table, uint16_t protoid, uint32_t cookie, uint8_t object, uint8_t plen,
                            const uint8_t *prefix, const char *why, uint32_t why_len, void *t)
{
    using fn = void (*)(uint32_t, uint16_t, uint32_t, uint8_t, uint8_t, const uint8_t *, const char *, uint32_t,
                        void *);
    if (auto f = reinterpret_cast<fn>(T(t)->h[COPRIN_FETCH_FIB_REFUSED_OBJECT]))
        f(table, protoid, cookie, object, plen, prefix, why, why_len, T(t)->user);
}

void fwd_fib_whole(uint32_t table, uint16_t protoid, uint32_t cookie, void *t)
{
    if (auto f = reinterpret_cast<void (*)(uint32_t, uint16_t, uint32_t, void *)>(T(t)->h[COPRIN_FETCH_FIB_WHOLE]))
        f(table, protoid, cookie, T(t)->user);
}

// The full list of kind and forwarder pairs for a core fetch, a macro because a variadic list
// cannot be built up in steps. It uses conn from the calling scope, and the trailing arguments
// must close the list with COPRIN_FETCH_END. Most forwarders are registered even if the caller
// gave no handler; SRv6 and IID go as null unless one of their handlers is set. The casts to void
// pointer keep each argument, null included, at pointer width. A new kind needs both a forwarder
// and a pair here.
#define CORE_KINDS(FN, R1, R2, NH, NHB, t, st, ...)                                                                      \
    FN(conn, t, st, COPRIN_FETCH_ROUTE, (void *)R1, COPRIN_FETCH_ROUTE2, (void *)R2, COPRIN_FETCH_NEXTHOP, (void *)NH,  \
       COPRIN_FETCH_NEXTHOP_BATCH, (void *)NHB, COPRIN_FETCH_NEXTHOP_CONVERGE, (void *)fwd_nh_converge,                 \
       COPRIN_FETCH_FIB_UG, (void *)fwd_fib_ug, COPRIN_FETCH_GRID, (void *)fwd_grid, COPRIN_FETCH_CLEAR2,                \
       (void *)fwd_clear2,                                                                                              \
       COPRIN_FETCH_FIB_FEEDBACK, (void *)fwd_fib_feedback, COPRIN_FETCH_FIB_REFUSED, (void *)fwd_fib_refused,         \
       COPRIN_FETCH_FIB_REFUSED_OBJECT, (void *)fwd_fib_refused_object, COPRIN_FETCH_FIB_WHOLE, (void *)fwd_fib_whole,  \
       COPRIN_FETCH_SRV6,                                                                                               \
       (void *)((t)->h[COPRIN_FETCH_SRV6_CONFIG] || (t)->h[COPRIN_FETCH_SRV6_OPCODE] || (t)->h[COPRIN_FETCH_SRV6_STATIC_END] \
                    ? fwd_srv6                                                                                  \
                    : nullptr),                                                                                 \
       COPRIN_FETCH_CONVERGE, (void *)fwd_table<COPRIN_FETCH_CONVERGE>, COPRIN_FETCH_CLEAR, (void *)fwd_clear,  \
       COPRIN_FETCH_TABLE_EVENT, (void *)fwd_table_event, COPRIN_FETCH_REDIST_CONVERGE,                         \
       (void *)fwd_table<COPRIN_FETCH_REDIST_CONVERGE>, COPRIN_FETCH_MARKER,                                    \
       (void *)fwd_table_data<COPRIN_FETCH_MARKER>, COPRIN_FETCH_PROTOID_MAP, (void *)fwd_protoid,              \
       COPRIN_FETCH_OPAQUE, (void *)fwd_opaque, COPRIN_FETCH_BUFFER_END,                                        \
       (void *)fwd_user<COPRIN_FETCH_BUFFER_END>, COPRIN_FETCH_STATE_SYNC_DONE,                                 \
       (void *)fwd_user<COPRIN_FETCH_STATE_SYNC_DONE>, COPRIN_FETCH_DISCONNECT,                                 \
       (void *)fwd_user<COPRIN_FETCH_DISCONNECT>, COPRIN_FETCH_IID,                                          \
       (void *)((t)->h[COPRIN_FETCH_IID] ? fwd_iid : nullptr), __VA_ARGS__)
}  // namespace

EXPORT zumet coprin_fetch_update(coprin_conn_p conn, void *user, ...)
{
    // Zeroing gives every kind a null handler and the limit 0 until the list says otherwise.
    fetch_table t{};
    t.user = user;
    va_list ap;
    va_start(ap, user);
    for (;;) {
        int kind = va_arg(ap, int);
        if (kind == COPRIN_FETCH_END)
            break;
        // The limit is an integer, not a pointer, so it has to be taken before the general case,
        // which reads a pointer.
        if (kind == COPRIN_FETCH_READ_LIMIT) {
            t.limit = va_arg(ap, uint32_t);
            t.has_limit = true;
            continue;
        }
        // Kinds 2 and 21 and unknown values take no argument: what follows
        // them is read as the next kind.
        if (kind <= 0 || kind >= COPRIN_FETCH_KINDS || kind == 2 || kind == COPRIN_FETCH_SRV6)
            continue;
        // A kind given twice keeps the later handler.
        t.h[kind] = va_arg(ap, void *);
    }
    va_end(ap);
    // The context slot points back at the table itself, so fwd_pb_route receives the same kind of
    // user data as the other forwarders. Its handler slot stays null when the caller wants neither
    // route form.
    t.pb_ctx = &t;
    t.route1 = t.h[COPRIN_FETCH_ROUTE];
    t.pb_route = t.h[COPRIN_FETCH_ROUTE2] || t.h[COPRIN_FETCH_ROUTE] ? (void *)fwd_pb_route : nullptr;
    zumet st = RIB_ERR_BAD_AFI;
    uint32_t afi = coprin4_get_conn_afi(conn);
    // Without a family there is no core to ask: the call ends here and no handler has run.
    if (afi != COPRIN_AFI_IPV6 && afi != COPRIN_AFI_IPV4)
        return RIB_ERR_BAD_AFI;
    // Both cores have the same signature, so one pointer serves and only the four forwarders that
    // depend on record layout are chosen by family.
    auto core = afi == COPRIN_AFI_IPV6 ? coprin6_fetch_update : coprin4_fetch_update;
    void *r1 = afi == COPRIN_AFI_IPV6 ? (void *)coprin_redist_fn_6 : (void *)coprin_redist_fn_4;
    void *r2 = afi == COPRIN_AFI_IPV6 ? (void *)coprin_redist_fn_62 : (void *)coprin_redist_fn_42;
    // The read limit (0: none) always goes along: it makes the fetch
    // raw-path, so first-form routes arrive as the converter reads them.
    void *nhb = afi == COPRIN_AFI_IPV6 ? (void *)fwd_nh_batch<6> : (void *)fwd_nh_batch<4>;
    void *nh = afi == COPRIN_AFI_IPV6 ? (void *)fwd_nh<6> : (void *)fwd_nh<4>;
    // The result comes back through st, not through the core's return value.
    CORE_KINDS(core, r1, r2, nh, nhb, &t, &st, COPRIN_FETCH_READ_LIMIT, t.limit, COPRIN_FETCH_END);
    return st;
}

// The third argument must be a coprin_fetch_table, not the caller's own data: it is read for the
// handler before anything else, so null is not allowed.
EXPORT void coprin_redist_fn_6(uint32_t table, rib_routetype *route, void *fetch_table)
{
    fwd_route1<6>(table, route, fetch_table);
}

EXPORT void coprin_redist_fn_4(uint32_t table, rib_routetype *route, void *fetch_table)
{
    fwd_route1<4>(table, route, fetch_table);
}

EXPORT void coprin_redist_fn_62(uint32_t table, rib_routetype *route, void *fetch_table)
{
    fwd_route2<6>(table, route, fetch_table);
}

EXPORT void coprin_redist_fn_42(uint32_t table, rib_routetype *route, void *fetch_table)
{
    fwd_route2<4>(table, route, fetch_table);
}

// Builds a handler table on the heap for use outside coprin_fetch_update. Nothing here keeps the
// pointer, so the table belongs to whoever receives it through table_out.
EXPORT zumet coprin_alloc_and_set_fetch_opaque_type(void *user, int kind, void *handler, void **table_out)
{
    if (kind != COPRIN_FETCH_SRV6_CONFIG) {
        fprintf(stderr, "coprin_alloc_and_set_fetch_opaque_type: kind %d, only %d is served\n", kind,
                (int)COPRIN_FETCH_SRV6_CONFIG);
        // A kind other than the SRv6 configuration one ends the process instead of returning an
        // error.
        abort();
    }
    auto *t = static_cast<fetch_table *>(calloc(1, sizeof(fetch_table)));
    // Stored before the check, so after a failed allocation the caller holds null and not an old
    // pointer.
    if (table_out)
        *table_out = t;
    if (!t)
        return RIB_ERR_NOMEM;
    t->user = user;
    t->h[kind] = handler;
    return 0;
}

// The core returns the protocol id and reports its status separately; here the status is the
// result and the id goes out through protoid, which may be null. For a connection without a family
// the id is 0xFFFF and the status RIB_ERR_BAD_AFI.
EXPORT zumet coprin_protocol_redist2(coprin_conn_p conn, const char *name, const char *inst, uint32_t table,
                                     uint32_t flags, uint32_t mode, uint16_t *protoid)
{
    zumet st = RIB_ERR_BAD_AFI;
    uint32_t afi = coprin4_get_conn_afi(conn);
    uint16_t pid = 0xFFFF;
    if (afi == COPRIN_AFI_IPV6)
        pid = coprin6_protocol_redist(conn, name, inst, table, flags, mode, &st);
    else if (afi == COPRIN_AFI_IPV4)
        pid = coprin4_protocol_redist(conn, name, inst, table, flags, mode, &st);
    if (protoid)
        *protoid = pid;
    return st;
}

EXPORT zumet coprin_redist_reset(coprin_conn_p conn, uint32_t table)
{
    // This start value is what a connection without a family gets back, since neither branch then
    // touches it.
    zumet st = RIB_ERR_BAD_AFI;
    uint32_t afi = coprin4_get_conn_afi(conn);
    if (afi == COPRIN_AFI_IPV6)
        coprin6_redist_reset(conn, table, &st);
    else if (afi == COPRIN_AFI_IPV4)
        coprin4_redist_reset(conn, table, &st);
    return st;
}

// Here the cores return their status directly, so it is passed on as it is.
EXPORT zumet coprin_redist_enable_rcmd_markers(coprin_conn_p conn, const char *name, const char *inst, uint32_t table)
{
    uint32_t afi = coprin4_get_conn_afi(conn);
    if (afi == COPRIN_AFI_IPV6)
        return coprin6_redist_enable_rcmd_markers(conn, name, inst, table);
    if (afi == COPRIN_AFI_IPV4)
        return coprin4_redist_enable_rcmd_markers(conn, name, inst, table);
    return RIB_ERR_BAD_AFI;
}
