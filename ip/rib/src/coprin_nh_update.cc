// Next-hop batch updates in the family-independent form, and the
// synchronous next-hop registration of libcoprin.
#include "coprin_nh_update.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <type_traits>

#include "coprin.h"
#include "coprin_by_family.h"
#include "coprin_registrations.h"
#include "rib_errors.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

static_assert(sizeof(coprin6_nh_batch_update) == 1112 && offsetof(coprin6_nh_batch_update, dest_metric) == 72 &&
              offsetof(coprin6_nh_batch_update, n_paths) == 84);
static_assert(sizeof(coprin4_nh_batch_update) == 1080 && offsetof(coprin4_nh_batch_update, dest_metric) == 40 &&
              offsetof(coprin4_nh_batch_update, n_paths) == 52);
static_assert(offsetof(coprin_nh_batch_update, paths) == 1112 && offsetof(coprin_nh_batch_update, mldp_paths) == 19544 &&
              offsetof(coprin_nh_batch_update, first_value) == 37976 &&
              offsetof(coprin_nh_batch_update, name_len) == 39004 &&
              offsetof(coprin_nh_batch_update, attr_counts) == 39088 && offsetof(coprin_nh_batch_update, mvpn) == 39100 &&
              offsetof(coprin_nh_batch_update, attrs) == 39100 + 7168 &&
              offsetof(coprin_nh_batch_update, algo_labels) == 61628);

namespace {
constexpr size_t k_sync_buf = 524288;

// A bounded reader of the entries behind a record's fixed part. Entries
// are read where they lie and never changed.
struct entries {
    const uint8_t *p;
    size_t left;
    bool bad = false;

    static uint16_t be16(const uint8_t *q) { return (uint16_t)(q[0] << 8 | q[1]); }
    static uint32_t be32(const uint8_t *q) { return (uint32_t)be16(q) << 16 | be16(q + 2); }

    // The next entry (its value and length), or false at a delimiter or
    // when the bytes run out (bad).
    bool next(uint16_t *type, const uint8_t **val, uint16_t *len)
    {
        if (bad || left < 8) {
            bad = true;
            return false;
        }
        *type = be16(p + 4);
        *len = be16(p + 6);
        if (*type == 0 && *len == 0)
            return false;
        if ((size_t)*len > left - 8) {
            bad = true;
            return false;
        }
        *val = p + 8;
        p += 8 + (size_t)*len;
        left -= 8 + (size_t)*len;
        return true;
    }
    // One entry of the given type, at least need bytes long.
    const uint8_t *want(uint16_t type, uint16_t need, uint16_t *got = nullptr)
    {
        uint16_t t, len;
        const uint8_t *v;
        if (!next(&t, &v, &len) || t != type || len < need) {
            bad = true;
            return nullptr;
        }
        if (got)
            *got = len;
        return v;
    }
    // The delimiter that ends a list.
    void delim()
    {
        if (!bad && left >= 8 && be16(p + 4) == 0 && be16(p + 6) == 0) {
            p += 8;
            left -= 8;
        } else {
            bad = true;
        }
    }
};

// A path entry: interface, reserved word, address, information source,
// table id and id; then its sub-entries up to a delimiter.
template <size_t ALEN>
void read_path(entries &e, coprin_nh_update_path *out, bool mldp)
{
    constexpr uint16_t body = 16 + 2 * ALEN;
    const uint8_t *v = e.want(4, body);
    if (!v)
        return;
    out->ifhandle = entries::be32(v);
    memcpy(out->nexthop, v + 8, ALEN);
    if (!mldp)
        memcpy(out->addr2, v + 8 + ALEN, ALEN);
    out->table_id = entries::be32(v + 8 + 2 * ALEN);
    uint16_t t, len;
    while (e.next(&t, &v, &len)) {
        if (t == 14 && len >= 4)
            out->flags = entries::be32(v);
        else if (t == 13 && len >= 4 && !mldp)
            out->nhid = entries::be32(v);
        else if (t == 39 && len >= ALEN && !mldp)
            memcpy(out->backup, v, ALEN);
        else
            e.bad = true;
    }
    e.delim();
}

// The attribute arrays' entry sizes and presence bits, in wire order.
constexpr struct {
    uint16_t type, size, bit;
} k_arrays[6] = {{6, 28, 0x1}, {8, 12, 0x2}, {9, 12, 0x4}, {10, 12, 0x8}, {11, 12, 0x10}, {15, 12, 0x20}};

template <size_t ALEN>
void read_entries(entries &e, coprin_nh_batch_update *out)
{
    if (out->n_paths > COPRIN_NH_UPDATE_MAX_PATHS || out->n_mldp_paths > COPRIN_NH_UPDATE_MAX_PATHS) {
        e.bad = true;
        return;
    }
    if (const uint8_t *v = e.want(40, 4))
        out->first_value = entries::be32(v);
    for (uint32_t i = 0; i < 256 && !e.bad; i++)
        if (const uint8_t *v = e.want(41, 4))
            out->values[i] = entries::be32(v);
    e.delim();
    uint16_t t, len;
    const uint8_t *v;
    while (e.next(&t, &v, &len)) {
        // One algorithm label: 1, version, 0, algorithm, label, metric.
        if (t != 25 || len < 12) {
            e.bad = true;
            break;
        }
        if (v[0] > 1 || out->num_algo_labels >= COPRIN_NH_UPDATE_MAX_ALGO)
            continue;
        coprin_nh_algo_label &a = out->algo_labels[out->num_algo_labels++];
        a.algo = v[3];
        a.label = entries::be32(v + 4);
        a.metric = v[1] < 2 ? 0xFFFFFFFFu : entries::be32(v + 8);
    }
    e.delim();
    for (uint32_t i = 0; i < out->n_paths && !e.bad; i++)
        read_path<ALEN>(e, &out->paths[i], false);
    for (uint32_t i = 0; i < out->n_mldp_paths && !e.bad; i++)
        read_path<ALEN>(e, &out->mldp_paths[i], true);
    if (!out->n_paths || e.bad)
        return;
    // The name: a count of characters, the text and its terminator,
    // padded to a multiple of 4.
    if (e.left < 1) {
        e.bad = true;
        return;
    }
    size_t n = e.p[0], room = (2 + n + 3) & ~(size_t)3;
    if (n >= sizeof out->name || room > e.left || e.p[1 + n] != 0) {
        e.bad = true;
        return;
    }
    out->name_len = (uint8_t)n;
    memcpy(out->name, e.p + 1, n + 1);
    e.p += room;
    e.left -= room;
    // The six attribute arrays, each ended by a delimiter; an empty one
    // carries its presence bit.
    for (int k = 0; k < 6 && !e.bad; k++) {
        uint16_t alen;
        const uint8_t *a = e.want(k_arrays[k].type, 4, &alen);
        if (!a)
            break;
        uint16_t kind = entries::be16(a), count = entries::be16(a + 2);
        size_t size = k_arrays[k].size;
        if (count > 256 || 4 + (size_t)count * size > alen || (count == 0 && kind != k_arrays[k].bit)) {
            e.bad = true;
            break;
        }
        out->attr_counts[k] = count;
        uint8_t *to = k == 0 ? &out->mvpn[0][0] : &out->attrs[k - 1][0][0];
        memcpy(to, a + 4, (size_t)count * size);
        e.delim();
    }
}

template <typename R, size_t ALEN>
zumet nh_update_to_generic(const void *rec, size_t len, coprin_nh_batch_update *out)
{
    if (!rec || !out || len < sizeof(R))
        return RIB_ERR_INVALID_ARG;
    R in;
    memcpy(&in, rec, sizeof in);
    memset(out, 0, sizeof *out);
    out->value0 = in.value0;
    memcpy(out->prefix, in.prefix, sizeof in.prefix);
    out->prefix_len = in.prefix_len;
    out->value26 = in.value26;
    memcpy(out->addr2, in.addr2, sizeof in.addr2);
    out->value48 = in.value48;
    out->value52 = in.value52;
    memcpy(out->value56, in.value56, sizeof in.value56);
    out->dest_metric = in.dest_metric;
    out->value76 = in.value76;
    out->value80 = in.value80;
    out->n_paths = in.n_paths;
    out->n_mldp_paths = in.n_mldp_paths;
    memcpy(out->mldp_index, in.mldp_index, sizeof in.mldp_index);
    if (!in.n_paths && !in.n_mldp_paths)
        return 0;
    entries e{static_cast<const uint8_t *>(rec) + sizeof(R), len - sizeof(R)};
    read_entries<ALEN>(e, out);
    return e.bad ? RIB_ERR_INVALID_ARG : 0;
}
pthread_once_t g_key_once = PTHREAD_ONCE_INIT;
pthread_key_t g_key;
int g_key_err = 0;

void make_key()
{
    g_key_err = pthread_key_create(&g_key, free);
    if (g_key_err)
        syslog(3, "%s:%d: next-hop sync buffer key: %s", __FILE__, __LINE__, strerror(g_key_err));
}
}  // namespace

EXPORT zumet coprin_ipv6_nh_update_to_ip_batch_nh_update(const void *rec, size_t len, coprin_nh_batch_update *out)
{
    return nh_update_to_generic<coprin6_nh_batch_update, 16>(rec, len, out);
}

EXPORT zumet coprin_ipv4_nh_update_to_ip_batch_nh_update(const void *rec, size_t len, coprin_nh_batch_update *out)
{
    return nh_update_to_generic<coprin4_nh_batch_update, 4>(rec, len, out);
}

EXPORT void *coprin_nh_sync_get_buffer(void)
{
    pthread_once(&g_key_once, make_key);
    if (g_key_err)
        return nullptr;
    void *b = pthread_getspecific(g_key);
    if (!b) {
        b = calloc(1, k_sync_buf);
        if (b && pthread_setspecific(g_key, b) != 0) {
            free(b);
            b = nullptr;
        }
    }
    return b;
}

EXPORT zumet coprin_nh_batch_sync_register2(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen,
                                            uint32_t flags, coprin_nh_batch_update *out)
{
    uint32_t afi = coprin_client_get_afi(conn);
    if (afi != COPRIN_AFI_IPV6 && afi != COPRIN_AFI_IPV4)
        return RIB_ERR_BAD_AFI;
    if (!addr || !out)
        return RIB_ERR_INVALID_ARG;
    void *buf = coprin_nh_sync_get_buffer();
    if (!buf)
        return RIB_ERR_NOMEM;
    memset(buf, 0, k_sync_buf);
    zumet st = COPRIN_BY_FAMILY(conn, RIB_ERR_BAD_AFI, nh_batch_sync_register, conn, table, addr, plen, flags, buf);
    if (st)
        return st;
    return afi == COPRIN_AFI_IPV6 ? coprin_ipv6_nh_update_to_ip_batch_nh_update(buf, k_sync_buf, out)
                                  : coprin_ipv4_nh_update_to_ip_batch_nh_update(buf, k_sync_buf, out);
}

EXPORT zumet coprin_nh_batch_sync_register(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen, int f0,
                                           int f1, int f2, coprin_nh_batch_update *out)
{
    uint32_t flags = (f0 ? 1u : 0u) | (f1 ? 2u : 0u) | (f2 ? 4u : 0u);
    return coprin_nh_batch_sync_register2(conn, table, addr, plen, flags, out);
}
