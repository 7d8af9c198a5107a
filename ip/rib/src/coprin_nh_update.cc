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

// Both families' records carry the same fields: one conversion.
template <typename R>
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
    return 0;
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
    return nh_update_to_generic<coprin6_nh_batch_update>(rec, len, out);
}

EXPORT zumet coprin_ipv4_nh_update_to_ip_batch_nh_update(const void *rec, size_t len, coprin_nh_batch_update *out)
{
    return nh_update_to_generic<coprin4_nh_batch_update>(rec, len, out);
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
