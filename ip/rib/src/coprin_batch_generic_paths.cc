// libcoprin path, backup and setter calls: each hands its arguments to the
// same call of the connection's family core.
#include <string.h>

#include "coprin_batch_generic.h"
#include "coprin_by_family.h"
#include "coprin_iid.h"
#include "rib_errors.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr int kBadAfi = BATCH_BUFFER_BAD_AFI;

// An information-source family a path init may name: 1 or 2, and only 2
// on an IPv6 connection.
bool init_source_ok(coprin_conn_p c, uint32_t afi)
{
    return afi == 2 || (afi == 1 && coprin_client_get_afi(c) == COPRIN_AFI_IPV4);
}

coprin_batch_path_params params(uint32_t ifh, const void *nexthop, uint32_t tbl, uint32_t tunnel, uint32_t src_afi,
                                const void *src)
{
    coprin_batch_path_params p{};
    p.ifh = ifh;
    p.nexthop = nexthop;
    p.nh_tableid = tbl;
    p.tunnel_id = tunnel;
    p.infosrc_afi = src_afi;
    p.infosrc = src;
    return p;
}

int add_init(coprin_conn_p c, rib_batch_buffer *b, const void *nexthop, const coprin_batch_path_params *prm)
{
    if (!prm)
        return -1;
    if (!init_source_ok(c, prm->infosrc_afi))
        return kBadAfi;
    return COPRIN_BY_FAMILY(c, kBadAfi, batch_buffer_add_path_init, b, nexthop, prm);
}
}  // namespace

EXPORT int coprin_batch_buffer_add_path2(coprin_conn_p c, rib_batch_buffer *b, uint32_t ifh, uint64_t flags,
                                         const void *nexthop, uint32_t nh_tableid, uint32_t infosrc_afi,
                                         const void *infosrc, uint32_t metric, uint16_t route_type,
                                         uint32_t load_metric, uint32_t label, const coprin_batch_ecomm_array *ecomms)
{
    if (infosrc_afi != coprin_client_get_afi(c))
        return kBadAfi;
    return COPRIN_BY_FAMILY(c, kBadAfi, batch_buffer_add_path2, b, ifh, flags, nexthop, nh_tableid, infosrc, metric,
                            route_type, load_metric, label, ecomms);
}

EXPORT int coprin_batch_buffer_add_path3(coprin_conn_p c, rib_batch_buffer *b, uint32_t ifh, uint64_t flags,
                                         const void *nexthop, uint32_t nh_tableid, uint32_t metric,
                                         const coprin_batch_qaddr *infosrc, uint32_t tag, uint16_t route_type,
                                         uint32_t load_metric, uint32_t label, const coprin_batch_ecomm_array *ecomms)
{
    if (infosrc && !init_source_ok(c, infosrc->afi))
        return kBadAfi;
    return COPRIN_BY_FAMILY(c, kBadAfi, batch_buffer_add_path3, b, ifh, flags, nexthop, nh_tableid, metric, infosrc,
                            tag, route_type, load_metric, label, ecomms);
}

EXPORT int coprin_batch_buffer_add_path_with_cookie(coprin_conn_p c, rib_batch_buffer *b, uint32_t ifh,
                                                    uint64_t flags, const void *nexthop, uint32_t nh_tableid,
                                                    uint16_t route_type, uint32_t cookie)
{
    static const uint8_t zero[16] = {};
    uint32_t afi = coprin_client_get_afi(c);
    if (afi != COPRIN_AFI_IPV4 && afi != COPRIN_AFI_IPV6)
        return (int)RIB_ERR_BAD_AFI;
    coprin_batch_qaddr src{afi, zero};
    return coprin_batch_buffer_add_path3(c, b, ifh, flags, nexthop, nh_tableid, 0, &src, 0, route_type, 0, cookie,
                                         nullptr);
}

EXPORT int coprin_batch_buffer_add_path_init(coprin_conn_p c, rib_batch_buffer *b, uint32_t ifh, const void *nexthop,
                                             uint32_t nh_tableid, uint32_t tunnel_id, uint32_t infosrc_afi,
                                             const void *infosrc)
{
    coprin_batch_path_params p = params(ifh, nexthop, nh_tableid, tunnel_id, infosrc_afi, infosrc);
    return add_init(c, b, nexthop, &p);
}
EXPORT int coprin_batch_buffer_add_path_init2(coprin_conn_p c, rib_batch_buffer *b, const void *nexthop,
                                              const coprin_batch_path_params *prm)
{
    return add_init(c, b, nexthop, prm);
}
EXPORT int coprin_batch_buffer_add_path_done(coprin_conn_p c, rib_batch_buffer *b)
{
    return COPRIN_BY_FAMILY(c, kBadAfi, batch_buffer_add_path_done, b);
}
// A backup path opens as any path; its bitmap comes from the bitmap calls.
EXPORT int coprin_batch_buffer_add_backup_init(coprin_conn_p c, rib_batch_buffer *b, uint32_t ifh,
                                               const void *nexthop, uint32_t nh_tableid, uint32_t tunnel_id,
                                               uint32_t infosrc_afi, const void *infosrc)
{
    return coprin_batch_buffer_add_path_init(c, b, ifh, nexthop, nh_tableid, tunnel_id, infosrc_afi, infosrc);
}
EXPORT int coprin_batch_buffer_add_backup_init2(coprin_conn_p c, rib_batch_buffer *b, const void *nexthop,
                                                const coprin_batch_path_params *prm)
{
    return add_init(c, b, nexthop, prm);
}
// A backup path is finished without touching the route's no-primary marks.
EXPORT int coprin_batch_buffer_add_backup_path_done(coprin_conn_p c, rib_batch_buffer *b)
{
    return COPRIN_BY_FAMILY(c, kBadAfi, batch_buffer_add_backup_path_done, b);
}
EXPORT int coprin_batch_buffer_add_backup_done(coprin_conn_p c, rib_batch_buffer *b)
{
    return coprin_batch_buffer_add_backup_path_done(c, b);
}

EXPORT int coprin_batch_buffer_del_path_init(coprin_conn_p c, rib_batch_buffer *b, uint32_t ifh, const void *nexthop,
                                             uint32_t nh_tableid, uint32_t tunnel_id)
{
    coprin_batch_path_params p = params(ifh, nexthop, nh_tableid, tunnel_id, 0, nullptr);
    return COPRIN_BY_FAMILY(c, kBadAfi, batch_buffer_del_path_init, b, nexthop, &p);
}
EXPORT int coprin_batch_buffer_del_path_init2(coprin_conn_p c, rib_batch_buffer *b, const void *nexthop,
                                              const coprin_batch_path_params *prm)
{
    if (!prm)
        return -1;
    return COPRIN_BY_FAMILY(c, kBadAfi, batch_buffer_del_path_init, b, nexthop, prm);
}
EXPORT int coprin_batch_buffer_del_path_done(coprin_conn_p c, rib_batch_buffer *b)
{
    return COPRIN_BY_FAMILY(c, kBadAfi, batch_buffer_del_path_done, b);
}
EXPORT int coprin_batch_buffer_delete_backup_init(coprin_conn_p c, rib_batch_buffer *b, uint32_t ifh,
                                                  const void *nexthop, uint32_t nh_tableid, uint32_t tunnel_id)
{
    return coprin_batch_buffer_del_path_init(c, b, ifh, nexthop, nh_tableid, tunnel_id);
}
EXPORT int coprin_batch_buffer_delete_backup_init2(coprin_conn_p c, rib_batch_buffer *b, const void *nexthop,
                                                   const coprin_batch_path_params *prm)
{
    return coprin_batch_buffer_del_path_init2(c, b, nexthop, prm);
}
EXPORT int coprin_batch_buffer_del_backup_path_done(coprin_conn_p c, rib_batch_buffer *b)
{
    return COPRIN_BY_FAMILY(c, kBadAfi, batch_buffer_del_backup_path_done, b);
}
EXPORT int coprin_batch_buffer_delete_backup_done(coprin_conn_p c, rib_batch_buffer *b)
{
    return coprin_batch_buffer_del_backup_path_done(c, b);
}
EXPORT int coprin_batch_buffer_delete_path2(coprin_conn_p c, rib_batch_buffer *b, const void *nexthop,
                                            uint32_t nh_tableid, uint32_t ifh, uint32_t value)
{
    return COPRIN_BY_FAMILY(c, kBadAfi, batch_buffer_delete_path2, b, nexthop, nh_tableid, ifh, value);
}
EXPORT int coprin_batch_buffer_delete_path3(coprin_conn_p c, rib_batch_buffer *b, const void *nexthop,
                                            uint32_t nh_tableid, uint32_t ifh, uint32_t value, uint8_t byte2)
{
    return COPRIN_BY_FAMILY(c, kBadAfi, batch_buffer_delete_path3, b, nexthop, nh_tableid, ifh, value, byte2);
}
EXPORT int coprin_batch_buffer_backup_delete_protected_bitmap(coprin_conn_p c, rib_batch_buffer *b, uint64_t mask)
{
    return COPRIN_BY_FAMILY(c, kBadAfi, batch_buffer_backup_delete_protected_bitmap, b, mask);
}

// Route and path setters: one line each, through the family.
#define GENERIC_SETTER(name, params, args)                                                                         \
    EXPORT int coprin_batch_buffer_##name params { return COPRIN_BY_FAMILY(c, kBadAfi, batch_buffer_##name, args); }
#define A(...) __VA_ARGS__
GENERIC_SETTER(route_set_algo, (coprin_conn_p c, rib_batch_buffer *b, uint32_t v), A(b, v))
GENERIC_SETTER(route_set_algo_label_set, (coprin_conn_p c, rib_batch_buffer *b, uint16_t n,
                                          const coprin_batch_algo_label *v), A(b, n, v))
GENERIC_SETTER(route_set_l2_info, (coprin_conn_p c, rib_batch_buffer *b, const uint8_t *v), A(b, v))
GENERIC_SETTER(route_set_fields, (coprin_conn_p c, rib_batch_buffer *b, uint16_t d, uint32_t f, uint32_t t,
                                  uint32_t a, int del), A(b, d, f, t, a, del))
GENERIC_SETTER(path_set_binding_label, (coprin_conn_p c, rib_batch_buffer *b, uint32_t v), A(b, v))
GENERIC_SETTER(path_set_remote_label_stack, (coprin_conn_p c, rib_batch_buffer *b, uint8_t n, const uint32_t *v),
               A(b, n, v))
GENERIC_SETTER(path_set_metrics, (coprin_conn_p c, rib_batch_buffer *b, uint32_t m, uint32_t l, uint16_t id),
               A(b, m, l, id))
GENERIC_SETTER(path_set_recursion_len, (coprin_conn_p c, rib_batch_buffer *b, uint8_t v), A(b, v))
GENERIC_SETTER(path_set_flags, (coprin_conn_p c, rib_batch_buffer *b, uint64_t v), A(b, v))
GENERIC_SETTER(path_set_ecomms_array, (coprin_conn_p c, rib_batch_buffer *b, const coprin_batch_ecomm_array *v),
               A(b, v))
GENERIC_SETTER(path_set_nnh_set, (coprin_conn_p c, rib_batch_buffer *b, uint16_t n, const coprin_batch_nnh *v),
               A(b, n, v))
GENERIC_SETTER(path_set_intf_index, (coprin_conn_p c, rib_batch_buffer *b, uint32_t v), A(b, v))
GENERIC_SETTER(path_set_l2_info, (coprin_conn_p c, rib_batch_buffer *b, const void *v), A(b, v))
GENERIC_SETTER(path_set_ip_tunnel_info, (coprin_conn_p c, rib_batch_buffer *b, const void *v), A(b, v))
GENERIC_SETTER(path_set_grouping_id, (coprin_conn_p c, rib_batch_buffer *b, uint32_t v), A(b, v))
GENERIC_SETTER(path_set_sl_id_info, (coprin_conn_p c, rib_batch_buffer *b, const void *v), A(b, v))
GENERIC_SETTER(path_set_via_srv6_sid, (coprin_conn_p c, rib_batch_buffer *b, const uint8_t *v, uint8_t n),
               A(b, v, n))
GENERIC_SETTER(path_set_reflect, (coprin_conn_p c, rib_batch_buffer *b, uint32_t v), A(b, v))
GENERIC_SETTER(path_set_mvpn_attr, (coprin_conn_p c, rib_batch_buffer *b, const void *v), A(b, v))
GENERIC_SETTER(path_set_path_rt_attr, (coprin_conn_p c, rib_batch_buffer *b, const void *v), A(b, v))
GENERIC_SETTER(path_set_vrf_import_rt_attr, (coprin_conn_p c, rib_batch_buffer *b, const void *v), A(b, v))
GENERIC_SETTER(path_set_source_as_rt_attr, (coprin_conn_p c, rib_batch_buffer *b, const void *v), A(b, v))
GENERIC_SETTER(path_set_source_rd_attr, (coprin_conn_p c, rib_batch_buffer *b, const void *v), A(b, v))
GENERIC_SETTER(path_set_srv6_sid_list, (coprin_conn_p c, rib_batch_buffer *b, const void *v), A(b, v))
GENERIC_SETTER(path_del_srv6_sid_list, (coprin_conn_p c, rib_batch_buffer *b, const void *v), A(b, v))
GENERIC_SETTER(path_set_seg_nh_attr, (coprin_conn_p c, rib_batch_buffer *b, const void *v), A(b, v))
#undef GENERIC_SETTER
#undef A

EXPORT int coprin_batch_buffer_route_set_srv6_algo(coprin_conn_p c, rib_batch_buffer *b, uint32_t algo)
{
    if (coprin_client_get_afi(c) != COPRIN_AFI_IPV6)
        return kBadAfi;
    return coprin6_batch_buffer_route_set_algo(b, algo);
}
EXPORT int coprin_batch_buffer_path_set_v6_nexthop(coprin_conn_p c, rib_batch_buffer *b, const uint8_t *v6_nexthop)
{
    if (coprin_client_get_afi(c) != COPRIN_AFI_IPV4)
        return kBadAfi;
    return coprin4_batch_buffer_path_set_v6_nexthop(b, v6_nexthop);
}
EXPORT int coprin_batch_buffer_iid_table_init(coprin_conn_p c, rib_batch_buffer *b, uint16_t protoid)
{
    if (coprin_client_get_afi(c) != COPRIN_AFI_IPV6)
        return kBadAfi;
    return coprin6_batch_buffer_iid_table_init(b, protoid);
}

EXPORT int coprin_batch_buffer_route_fits2(coprin_conn_p c, const rib_batch_buffer *b, const coprin_batch_fit_params *f)
{
    return f ? COPRIN_BY_FAMILY(c, 0, batch_buffer_route_fits2, b, f) : 0;
}
EXPORT int coprin_batch_buffer_table_fits(coprin_conn_p c, const rib_batch_buffer *b, uint16_t paths, uint16_t routes)
{
    return COPRIN_BY_FAMILY(c, 0, batch_buffer_table_fits, b, paths, routes);
}
EXPORT int coprin_batch_buffer_table_fits2(coprin_conn_p c, const rib_batch_buffer *b, const coprin_batch_fit_params *f)
{
    return f ? COPRIN_BY_FAMILY(c, 0, batch_buffer_table_fits2, b, f) : 0;
}

EXPORT int rib_batch_set_argument_type(coprin_conn_p c, void *item, uint8_t op)
{
    uint32_t afi = coprin_client_get_afi(c);
    if (afi == COPRIN_AFI_IPV6)
        coprin6_batch_set_argument_type(item, op);
    else if (afi == COPRIN_AFI_IPV4)
        coprin4_batch_set_argument_type(item, op);
    else
        return kBadAfi;
    return BATCH_BUFFER_SUCCESS;
}

EXPORT int coprin_batch_buffer_path_params_init(coprin_batch_path_params *prm)
{
    if (!prm)
        return -1;
    memset(prm, 0, sizeof *prm);
    return 1;
}
EXPORT int coprin_batch_buffer_route_fit_params_init(coprin_batch_fit_params *f)
{
    if (!f)
        return -1;
    memset(f, 0, sizeof *f);
    return 1;
}
EXPORT int coprin_batch_buffer_table_fit_params_init(coprin_batch_fit_params *f)
{
    return coprin_batch_buffer_route_fit_params_init(f);
}
EXPORT int coprin_batch_buffer_backup_info_params_init(coprin_path_backup_info_param_td *info)
{
    if (!info)
        return -1;
    memset(info, 0, sizeof *info);
    return 1;
}
EXPORT int coprin_batch_buffer_srv6_sid_info_list_init(void *list, uint8_t count)
{
    if (!list || count == 0)
        return -1;
    memset(list, 0, 16u + 48u * count);
    return 1;
}

EXPORT coprin_conn_p coprin_connect_client(uint32_t afi, event_mgr_t *evm, event_handler_t handler,
                                           coprin_state_cb state_cb, zumet *status)
{
    if (afi == COPRIN_AFI_IPV6)
        return coprin6_connect_client(evm, handler, state_cb, status);
    if (afi == COPRIN_AFI_IPV4)
        return coprin4_connect_client(evm, handler, state_cb, status);
    if (status)
        *status = RIB_ERR_BAD_AFI;
    return nullptr;
}
EXPORT zumet coprin_destroy_client(uint32_t afi, zumet *status)
{
    zumet st = RIB_ERR_BAD_AFI;
    if (afi == COPRIN_AFI_IPV6)
        coprin6_destroy_client(&st);
    else if (afi == COPRIN_AFI_IPV4)
        coprin4_destroy_client(&st);
    if (status)
        *status = st;
    return st;
}
