// The update-stream reader: one update block of a fetch reply, its records
// checked against the bytes received and handed to their handlers.
#include "rib_client_stream.h"

#include <string.h>

#include "coprin_fetch.h"
#include "rib_client_route_legacy.h"
#include "rib_lib_msg.h"
#include "tarnel/rib_lib_api.h"

namespace {
uint32_t stream_be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
uint16_t stream_be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
// A malformed record is the server's fault, not ours: logged, and the rest
// of the block is dropped.
void stream_corrupt(const char *what) { RIB_LIB_ERRMSG(fetch_update, what); }

typedef void (*table_fn)(uint32_t table, void *user);
typedef void (*user_fn)(void *user);
typedef void (*clear_fn)(uint32_t table, void *data, uint32_t type, void *user);
typedef void (*data_fn)(void *data, void *user);
typedef void (*table_data_fn)(uint32_t table, void *data, void *user);
// The core hands an IID update on undecoded: (table, message, length, user).
typedef void (*iid_raw_fn)(uint32_t table, const uint8_t *msg, uint32_t len, void *user);

typedef void (*nh_fn)(uint32_t table, void *rec, void *user);
typedef void (*nh_batch_fn)(uint32_t table, void *rec, uint32_t len, void *user);
typedef void (*fib_ug_fn)(uint32_t type, uint32_t dflt, uint32_t value, uint32_t count, uint32_t *nodes, void *user);
typedef void (*clear2_fn)(const coprin_fetch_clear *rec, void *user);
typedef void (*nh_converge_fn)(uint32_t table, uint32_t a, uint32_t b, void *user);
typedef void (*fib_feedback_fn)(uint32_t table, uint16_t v16, uint32_t v32, void *user);
typedef void (*fib_refused_fn)(uint32_t table, uint16_t protoid, uint32_t cookie, uint8_t prefix_len,
                               const uint8_t *prefix, const char *why, uint32_t why_len, void *user);
// An SRv6 locator (1) or SID (2) that forwarding refused, by its prefix.
typedef void (*fib_whole_fn)(uint32_t table, uint16_t protoid, uint32_t cookie, void *user);
typedef void (*fib_refused_object_fn)(uint32_t table, uint16_t protoid, uint32_t cookie, uint8_t object,
                                      uint8_t prefix_len, const uint8_t *prefix, const char *why, uint32_t why_len,
                                      void *user);

// The value of the entry that wraps a record's data, at least need bytes;
// null (logged) when there is none.
uint8_t *wrapped(uint8_t *data, uint32_t dlen, uint32_t need, uint32_t *len, const char *what)
{
    rib_tlv_cursor cur{data, dlen};
    uint8_t *tlv = rib_tlv_strip(&cur);
    if (!tlv || rib_tlv_len(tlv) < need) {
        stream_corrupt(what);
        return nullptr;
    }
    if (len)
        *len = rib_tlv_len(tlv);
    return tlv + 8;
}

void host32(uint8_t *p) { uint32_t v = stream_be32(p); memcpy(p, &v, 4); }
void host16(uint8_t *p) { uint16_t v = stream_be16(p); memcpy(p, &v, 2); }

// A next-hop batch update's fixed numbers to host order; its 256
// multicast root indexes come in host order already.
void nh_batch_to_host(uint8_t *r)
{
#if RIB_AF == 6
    static constexpr uint8_t w32[] = {0, 48, 56, 60, 64, 68, 72, 76, 80}, w16[] = {24, 26, 52, 54, 84, 86};
#else
    static constexpr uint8_t w32[] = {0, 16, 24, 28, 32, 36, 40, 44, 48}, w16[] = {8, 10, 20, 22, 52, 54};
#endif
    for (uint8_t o : w32)
        host32(r + o);
    for (uint8_t o : w16)
        host16(r + o);
}

// A next-hop record's numbers to host order, once its bytes are known to
// hold the fixed part and the protocol name it announces (with its
// terminator); false when they do not.
bool nh_to_host(uint8_t *r, uint32_t len)
{
#if RIB_AF == 6
    static constexpr uint8_t w32[] = {16, 40, 44, 48, 52, 56, 60, 64, 68};
    constexpr uint32_t fixed = 72;
#else
    static constexpr uint8_t w32[] = {4, 12, 16, 20, 24, 28, 32, 36, 40};
    constexpr uint32_t fixed = 44;
#endif
    if (len < fixed)
        return false;
    uint32_t n = stream_be32(r + fixed - 4);
    if (n > len - fixed || (n && r[fixed + n - 1] != 0))
        return false;
    for (uint8_t o : w32)
        host32(r + o);
    return true;
}

// A route in the legacy form: parsed in place; a first-form route gets its
// paths copied into its slots unless the fetch is raw-path.
bool legacy_route(const updatetype_local &st, uint8_t *data, uint32_t dlen, uint32_t version, bool raw_path,
                  rib_route_func_pointer fn, void *user)
{
    rib_tlv_cursor cur{data, dlen};
    uint8_t *item = nullptr;
    if (version == 0 && !(item = rib_tlv_strip(&cur))) {
        stream_corrupt("Corrupt buffer? - ROUTE TLV \n");
        return false;
    }
    uint8_t *rec = rib_client_route_tlv_parse(item, &cur, nullptr);
    if (!rec)
        return false;
    if (st.rec_type == 2 && !raw_path && !rib_strip_tlv_from_path(rec, data + dlen))
        return false;
    fn(st.table_id, reinterpret_cast<rib_routetype *>(rec), user);
    return true;
}
}  // namespace

void rib_client_process_update_block(uint8_t *blk, uint32_t avail, uint32_t version, void *const *h, bool raw_path,
                                     void *user, uint16_t *flags)
{
    *flags = 0;
    if (avail < 8) {
        stream_corrupt("Invalid message size from server1");
        return;
    }
    uint32_t blen = stream_be32(blk);
    *flags = stream_be16(blk + 4);
    if (blen <= 7 || blen > avail) {
        stream_corrupt("Invalid message size from server1");
        return;
    }
    uint32_t hdr = version == 0 ? 8 : 16;
    uint8_t *p = blk + 8;
    uint64_t rem = blen - 8;
    while (version <= 1 && rem >= hdr) {
        updatetype_local st{};
        st.table_id = stream_be32(p);
        if (version == 0) {
            st.rec_len = stream_be16(p + 4);
            st.rec_type = stream_be16(p + 6);
        } else {
            st.rec_type = stream_be16(p + 4);
            st.tlv_type = stream_be32(p + 8);
            st.rec_len = stream_be32(p + 12);
            st.long_hdr = 1;
        }
        if (st.rec_len > rem) {
            stream_corrupt(version == 0 ? "fewer bytes remaining than V0 msg contains"
                                 : "fewer bytes remaining than V1 msg contains");
            return;
        }
        if (st.rec_len < hdr) {
            stream_corrupt("record shorter than its header");
            return;
        }
        uint8_t *data = p + hdr;
        uint32_t dlen = st.rec_len - hdr;
        st.tlv_value = data;
        st.tlv_len = dlen;
        p += st.rec_len;
        rem -= st.rec_len;
        switch (st.rec_type) {
        case 2:
        case 10: {
            void *fn = h[st.rec_type == 2 ? COPRIN_FETCH_ROUTE : COPRIN_FETCH_ROUTE2];
            if (!fn)
                break;
            uint32_t payload = version == 0 ? (dlen >= 8 ? stream_be16(data + 4) : 0) : st.tlv_type;
            if (payload == RIB_TLV_ROUTE) {
                if (!legacy_route(st, data, dlen, version, raw_path, reinterpret_cast<rib_route_func_pointer>(fn), user))
                    return;
                break;
            }
            rib_lib_pvt_parse_route_update(&st, reinterpret_cast<rib_route_func_pointer>(fn), nullptr, nullptr,
                                               raw_path, user);
            break;
        }
        case 7:
            if (h[COPRIN_FETCH_CONVERGE])
                reinterpret_cast<table_fn>(h[COPRIN_FETCH_CONVERGE])(st.table_id, user);
            break;
        case 12:
            if (h[COPRIN_FETCH_REDIST_CONVERGE])
                reinterpret_cast<table_fn>(h[COPRIN_FETCH_REDIST_CONVERGE])(st.table_id, user);
            break;
        case 8:
        case 9: {
            // Whole table (8), or one prefix (9): prefix, its length, the
            // clear kind and a 240-byte block.
            if (!h[COPRIN_FETCH_CLEAR] && !h[COPRIN_FETCH_CLEAR2])
                break;
            coprin_fetch_clear rec{};
            rec.table_id = st.table_id;
            if (st.rec_type == 9) {
                if (dlen < 24 + sizeof rec.block) {
                    stream_corrupt("Corrupt buffer? - CLEAR PREFIX \n");
                    break;
                }
                rec.prefix = data;
                rec.prefix_len = data[19];
                rec.kind = stream_be32(data + 20);
                host32(data + 24);
                host32(data + 24 + 8);
                host32(data + 24 + 232);
                memcpy(rec.block, data + 24, sizeof rec.block);
            }
            if (h[COPRIN_FETCH_CLEAR])
                reinterpret_cast<clear_fn>(h[COPRIN_FETCH_CLEAR])(st.table_id, rec.prefix, rec.prefix_len, user);
            if (h[COPRIN_FETCH_CLEAR2])
                reinterpret_cast<clear2_fn>(h[COPRIN_FETCH_CLEAR2])(&rec, user);
            break;
        }
        case 11:
            if (h[COPRIN_FETCH_TABLE_EVENT] && dlen >= 16) {
                for (int i = 0; i < 4; i++) {
                    uint32_t v = stream_be32(data + 4 * i);
                    memcpy(data + 4 * i, &v, 4);
                }
                reinterpret_cast<data_fn>(h[COPRIN_FETCH_TABLE_EVENT])(data, user);
            }
            break;
        case 13:
            if (h[COPRIN_FETCH_MARKER])
                reinterpret_cast<table_data_fn>(h[COPRIN_FETCH_MARKER])(st.table_id, data, user);
            break;
        case 16:
            if (h[COPRIN_FETCH_PROTOID_MAP])
                rib_lib_pvt_parse_proto_update(reinterpret_cast<rib_protoid_map_func_pointer>(h[COPRIN_FETCH_PROTOID_MAP]),
                                               &st, user);
            break;
        case 17:
            if (h[COPRIN_FETCH_OPAQUE])
                rib_lib_pvt_parse_opaque_update(
                    reinterpret_cast<rib_opaque_update_func_pointer>(h[COPRIN_FETCH_OPAQUE]), &st, user);
            break;
        case 4:
            // Next-hop update: the record, its protocol name, a delimiter.
            if (h[COPRIN_FETCH_NEXTHOP]) {
                uint32_t n;
                uint8_t *v = wrapped(data, dlen, 0, &n, "Corrupt buffer? - NH TLV \n");
                if (!v)
                    break;
                rib_tlv_cursor rest{v + n, (uint64_t)(data + dlen - (v + n))};
                if (!nh_to_host(v, n) || rib_tlv_handle_delim(&rest) != 0) {
                    stream_corrupt("Corrupt buffer? - NH TLV \n");
                    break;
                }
                reinterpret_cast<nh_fn>(h[COPRIN_FETCH_NEXTHOP])(st.table_id, v, user);
            }
            break;
        case 5:
            // Next-hop batch update: the fixed part, its 256 MLDP indexes,
            // then entries up to the record's end, which the handler reads.
            if (h[COPRIN_FETCH_NEXTHOP_BATCH]) {
                constexpr uint32_t fixed = RIB_AF == 6 ? 1112 : 1080;
                if (uint8_t *v = wrapped(data, dlen, fixed, nullptr, "Corrupt buffer? - NH BATCH TLV \n")) {
                    nh_batch_to_host(v);
                    reinterpret_cast<nh_batch_fn>(h[COPRIN_FETCH_NEXTHOP_BATCH])(
                        st.table_id, v, (uint32_t)(data + dlen - v), user);
                }
            }
            break;
        case 15:
            // Update-group notice: type, default flag, value, node count,
            // node ids.
            if (h[COPRIN_FETCH_FIB_UG]) {
                uint32_t n;
                uint8_t *v = wrapped(data, dlen, 16, &n, "Corrupt buffer? - FIB UG TLV \n");
                if (!v)
                    break;
                uint32_t count = stream_be32(v + 12);
                if (count > (n - 16) / 4) {
                    stream_corrupt("Corrupt buffer? - FIB UG TLV \n");
                    break;
                }
                for (uint32_t i = 0; i < 4 + count; i++)
                    host32(v + 4 * i);
                uint32_t w[4];
                memcpy(w, v, sizeof w);
                reinterpret_cast<fib_ug_fn>(h[COPRIN_FETCH_FIB_UG])(
                    w[0], w[1], w[2], w[3], reinterpret_cast<uint32_t *>(v + 16), user);
            }
            break;
        case 19:
            if (h[COPRIN_FETCH_GRID])
                rib_lib_pvt_parse_grid_update(reinterpret_cast<rib_grid_update_func_pointer>(h[COPRIN_FETCH_GRID]),
                                              &st, user);
            break;
        case 6:
            if (h[COPRIN_FETCH_NEXTHOP_CONVERGE] || h[COPRIN_FETCH_CONVERGE]) {
                uint8_t *v = wrapped(data, dlen, 12, nullptr, "Corrupt buffer? - NH CONVERGE TLV \n");
                if (!v)
                    break;
                uint32_t a = stream_be32(v + 4), b = stream_be32(v + 8);
                if (h[COPRIN_FETCH_NEXTHOP_CONVERGE])
                    reinterpret_cast<nh_converge_fn>(h[COPRIN_FETCH_NEXTHOP_CONVERGE])(st.table_id, a, b, user);
                if (h[COPRIN_FETCH_CONVERGE] && a)
                    reinterpret_cast<table_fn>(h[COPRIN_FETCH_CONVERGE])(st.table_id, user);
            }
            break;
        case 14:
            if (h[COPRIN_FETCH_FIB_FEEDBACK] || h[COPRIN_FETCH_FIB_REFUSED] || h[COPRIN_FETCH_FIB_REFUSED_OBJECT] ||
                h[COPRIN_FETCH_FIB_WHOLE]) {
                uint32_t n;
                uint8_t *v = wrapped(data, dlen, 8, &n, "Corrupt buffer? - FIB FEEDBACK TLV \n");
                if (!v)
                    break;
                const uint16_t protoid = stream_be16(v);
                const uint32_t cookie = stream_be32(v + 4);
                // The routes forwarding refused (TLV 35), or more than named
                // (TLV 36), up to the delimiter; TLV 37: the answer goes on
                // in the cookie's next record, which is the answer; TLV 38:
                // the answer names every refusal still standing.
                rib_tlv_cursor rest{v + n, (uint64_t)(data + dlen - (v + n))};
                auto refused = reinterpret_cast<fib_refused_fn>(h[COPRIN_FETCH_FIB_REFUSED]);
                auto refused_obj = reinterpret_cast<fib_refused_object_fn>(h[COPRIN_FETCH_FIB_REFUSED_OBJECT]);
                bool continued = false;
                while (uint8_t *t = rib_tlv_fetch(&rest)) {
                    const uint32_t tl = rib_tlv_len(t);
                    const uint8_t *x = t + 8;
                    if (rib_tlv_type(t) == 35 && tl >= 24 && 24 + (uint32_t)stream_be16(x + 2) <= tl) {
                        // Not a route: a route handler must not take it for
                        // one of the same prefix.
                        if (x[1] != 0) {
                            if (refused_obj)
                                refused_obj(st.table_id, protoid, cookie, x[1], x[0], x + 8,
                                            reinterpret_cast<const char *>(x + 24), stream_be16(x + 2), user);
                        } else if (refused)
                            refused(st.table_id, protoid, cookie, x[0], x + 8, reinterpret_cast<const char *>(x + 24),
                                    stream_be16(x + 2), user);
                    } else if (rib_tlv_type(t) == 36 && refused) {
                        refused(st.table_id, protoid, cookie, 0xff, nullptr, "", 0, user);
                    } else if (rib_tlv_type(t) == 37) {
                        continued = true;
                    } else if (rib_tlv_type(t) == 38 && h[COPRIN_FETCH_FIB_WHOLE]) {
                        reinterpret_cast<fib_whole_fn>(h[COPRIN_FETCH_FIB_WHOLE])(st.table_id, protoid, cookie, user);
                    }
                }
                if (h[COPRIN_FETCH_FIB_FEEDBACK] && !continued)
                    reinterpret_cast<fib_feedback_fn>(h[COPRIN_FETCH_FIB_FEEDBACK])(st.table_id, protoid, cookie, user);
            }
            break;
        case 20:
            // SRv6 update: the message itself, wrapped in an entry in version 0.
            if (h[COPRIN_FETCH_SRV6]) {
                uint8_t *v = data;
                uint32_t n = dlen;
                if (version == 0 && !(v = wrapped(data, dlen, 0, &n, "Corrupt buffer? - SRV6 TLV \n")))
                    break;
                reinterpret_cast<iid_raw_fn>(h[COPRIN_FETCH_SRV6])(st.table_id, v, n, user);
            }
            break;
        case 21:
            // IID update: TLV 48 holding the message; the handler decodes.
            if (h[COPRIN_FETCH_IID]) {
                rib_tlv_cursor cur{data, dlen};
                uint8_t *tlv = rib_tlv_strip(&cur);
                if (!tlv || rib_tlv_type(tlv) != 48) {
                    stream_corrupt("Corrupt buffer? - IID TLV \n");
                    break;
                }
                reinterpret_cast<iid_raw_fn>(h[COPRIN_FETCH_IID])(st.table_id, tlv + 8, rib_tlv_len(tlv), user);
            }
            break;
        default:
            break;  // kinds of subsystems this library does not read yet
        }
    }
    // Bytes left that cannot hold a record's header: a record cut short.
    if (version <= 1 && rem > 0)
        stream_corrupt(version == 0 ? "fewer bytes remaining than V0 msg contains"
                                    : "fewer bytes remaining than V1 msg contains");
}

