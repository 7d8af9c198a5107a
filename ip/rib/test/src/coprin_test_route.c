/* Route and path helpers. */
#include "coprin_test_route.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "plat_root.h"
#include "rib_errors.h"

#include "coprin_batch_aft.h"
#include "coprin_batch_generic.h"
#include "coprin_batch_route.h"
#include "coprin_batch_rpf.h"
#include "coprin_srv6.h"

static coprin_route2 *g_last_route;

void coprin_test_route_release(void)
{
    free(g_last_route);
    g_last_route = NULL;
}

bool helper_parse_addr(const char *file, const char *func, int line, uint32_t afi, const char *text,
                       uint8_t out[16], const char *what)
{
    memset(out, 0, 16);
    if (text && inet_pton(afi == COPRIN_IPV6 ? AF_INET6 : AF_INET, text, out) == 1)
        return true;
    /* A prefix with a length, or a text of the other family, is not an
     * address: say so instead of going on with zeros. */
    zeltf_log_error_(file, func, line, "Expected: %u, Got: %u. %s \"%s\"", 1, 0, what, text ? text : "(null)");
    return false;
}

/* The head-end behaviour the SID lists of the cases name: any the
 * library takes (not 0, not 0xffff). */
#define COPRIN_TEST_SRV6_HEADEND 1u
#define COPRIN_TEST_MAX_SIDS 24

/* The path's SID list as the library takes it: a count and head-end
 * behaviour, then 48-byte SID records (behaviour, format, SID, length and
 * structure). */
static void add_sid_list(const char *file, const char *func, int line, coprin_test_zeltf_conn_ctx *rib,
                         const helper_path_args *p)
{
    uint8_t list[16 + 48 * COPRIN_TEST_MAX_SIDS];
    size_t n = 0;
    while (p->sid_list[n])
        n++;
    if (n == 0 || n > COPRIN_TEST_MAX_SIDS) {
        zeltf_log_error_(file, func, line, "Failed: sid_list. A SID list holds 1 to %d SIDs, not %zu",
                         COPRIN_TEST_MAX_SIDS, n);
        return;
    }
    coprin_batch_buffer_srv6_sid_info_list_init(list, (uint8_t)n);
    list[0] = (uint8_t)n;
    uint32_t headend = COPRIN_TEST_SRV6_HEADEND, fmt = p->sid_list_fmt ? p->sid_list_fmt : 1, none = 0xffff;
    memcpy(list + 4, &headend, 4);
    for (size_t i = 0; i < n; i++) {
        uint8_t *r = list + 16 + 48 * i;
        memcpy(r, &none, 4);
        memcpy(r + 4, &fmt, 4);
        if (!helper_parse_addr(file, func, line, COPRIN_IPV6, p->sid_list[i], r + 8, "Could not parse SRv6 SID"))
            return;
        r[24] = 128;
        if (fmt == 2) { /* micro-SIDs: a 32-bit block and 16-bit nodes */
            r[25] = 32;
            r[26] = 16;
        }
    }
    int res = p->is_delete ? coprin_batch_buffer_path_del_srv6_sid_list(rib->rib_connp, rib->buff, list)
                           : coprin_batch_buffer_path_set_srv6_sid_list(rib->rib_connp, rib->buff, list);
    coprin_test_check_rc(0, rib_batch_buffer_result_to_string, BATCH_BUFFER_SUCCESS, res, "BATCH_BUFFER_SUCCESS, res",
                         file, func, line, "Failed to set srv6 sid list in path");
}

bool helper_populate_ecomms_array(const helper_ecomm_entry *entries, helper_ecomms *list)
{
    memset(list, 0, sizeof(*list));
    if (!entries)
        return false;
    for (const helper_ecomm_entry *e = entries; !e->end; e++) {
        if (list->count == 8)
            return false;
        list->values[list->count++] = (uint64_t)e->type << 48 | (uint64_t)e->field1 << 40 |
                                      (uint64_t)e->field2 << 32 | e->value;
        list->flags |= e->flags;
    }
    return true;
}

static bool add_path(const char *file, const char *func, int line, coprin_test_zeltf_conn_ctx *rib,
                     coprin_test_zeltf_protocol_ctx *proto, const helper_path_args *p, uint32_t afi)
{
    uint8_t nh[16], v6nh[16];
    bool v6 = afi == COPRIN_IPV6;
    const char *text = p->nexthop;
    if (p->v6_over_v4) {
        if (!helper_parse_addr(file, func, line, COPRIN_IPV6, text, v6nh, "Could not parse V6 over V4 NH address"))
            return false;
        memset(nh, 0, sizeof(nh));
    } else if (!helper_parse_addr(file, func, line, afi, text ? text : (v6 ? "::" : "0.0.0.0"), nh,
                                  v6 ? "Could not parse V6 NH Address" : "Could not parse V4 NH address")) {
        return false;
    }
    coprin_batch_path_params prm;
    coprin_batch_buffer_path_params_init(&prm);
    prm.ifh = p->ifhandle;
    prm.nh_tableid = p->table_id ? p->table_id : proto->tableid;
    /* No source given: the family's own default. */
    prm.infosrc_afi = afi;
    uint8_t src[16];
    if (p->source) {
        uint32_t safi = p->source_afi ? p->source_afi : p->v6_over_v4 ? COPRIN_IPV6 : afi;
        if (!helper_parse_addr(file, func, line, safi, p->source, src, "Could not parse infosource address"))
            return false;
        prm.infosrc_afi = safi;
        prm.infosrc = src;
    }
    /* A path naming the primaries it protects is a backup path. */
    bool backup = p->is_backup || p->protected_bitmap || p->protected_bitmap_value;
    int res;
    /* A flagged path of no more than the whole-path writer takes (one label
     * of its own) is written whole; others are opened and given the flags. */
    bool one_label = p->label_stack && p->label_stack[0] != COPRIN_TEST_LABEL_END &&
                     p->label_stack[1] == COPRIN_TEST_LABEL_END;
    bool more = p->v6_over_v4 || (p->label_stack && !one_label) || p->path_id || p->binding_label ||
                p->grouping_id || p->recursion_len || p->via_srv6_sid || p->sid_list || p->sl_id_info ||
                p->ecomms_array || p->ecomms || p->mvpn_attr || p->path_rt_attr || p->vrf_import_rt;
    if ((p->path_flags || p->rt_type) && !backup && !p->is_delete && !more) {
        res = coprin_batch_buffer_add_path2(rib->rib_connp, rib->buff, p->ifhandle, p->path_flags, nh, prm.nh_tableid,
                                            afi, NULL, p->path_metric, p->rt_type, p->load_metric,
                                            one_label ? p->label_stack[0] : COPRIN_TEST_LABEL_END, NULL);
        int expected = p->expected_init_result ? p->expected_init_result : BATCH_BUFFER_SUCCESS;
        coprin_test_check_rc(0, rib_batch_buffer_result_to_string, expected, res, "expected_init_result, res", file,
                             func, line, "Unexpected add path init result");
        return !zeltf_error_logged();
    }
    /* Only the whole-path writer takes a route type: a path that needs the
     * steps cannot carry one. */
    if (p->rt_type) {
        zeltf_log_error_(file, func, line, "Failed: !p->rt_type. A path route type needs a whole path");
        return false;
    }
    if (p->is_delete)
        res = backup ? coprin_batch_buffer_delete_backup_init2(rib->rib_connp, rib->buff, nh, &prm)
                           : coprin_batch_buffer_del_path_init2(rib->rib_connp, rib->buff, nh, &prm);
    else
        res = backup ? coprin_batch_buffer_add_backup_init2(rib->rib_connp, rib->buff, nh, &prm)
                           : coprin_batch_buffer_add_path_init2(rib->rib_connp, rib->buff, nh, &prm);
    int expected = p->expected_init_result ? p->expected_init_result : BATCH_BUFFER_SUCCESS;
    if (!coprin_test_check_rc(0, rib_batch_buffer_result_to_string, expected, res, "expected_init_result, res", file,
                              func, line, "Unexpected add path init result"))
        return false;
    if (res != BATCH_BUFFER_SUCCESS)
        return true;
    if (p->path_flags && !p->is_delete) {
        res = coprin_batch_buffer_path_set_flags(rib->rib_connp, rib->buff, p->path_flags);
        coprin_test_check_rc(0, rib_batch_buffer_result_to_string, BATCH_BUFFER_SUCCESS, res,
                             "BATCH_BUFFER_SUCCESS, res", file, func, line, "Failed to set path flags in path");
    }
    if (p->v6_over_v4) {
        res = coprin_batch_buffer_path_set_v6_nexthop(rib->rib_connp, rib->buff, v6nh);
        coprin_test_check_rc(0, rib_batch_buffer_result_to_string, BATCH_BUFFER_SUCCESS, res,
                             "BATCH_BUFFER_SUCCESS, res", file, func, line, "Failed to set v6 nexthop in path");
    }
    if (p->via_srv6_sid) {
        uint8_t sid[16];
        if (helper_parse_addr(file, func, line, COPRIN_IPV6, p->via_srv6_sid, sid, "Could not parse via SRv6 SID")) {
            res = coprin_batch_buffer_path_set_via_srv6_sid(rib->rib_connp, rib->buff, sid, p->via_srv6_sid_flags);
            coprin_test_check_rc(0, rib_batch_buffer_result_to_string, BATCH_BUFFER_SUCCESS, res,
                                 "BATCH_BUFFER_SUCCESS, res", file, func, line, "Failed to set via srv6 sid in path");
        }
    }
    if (p->ecomms_array) {
        helper_ecomms ecomms;
        if (!helper_populate_ecomms_array(p->ecomms_array, &ecomms)) {
            zeltf_log_error_(file, func, line,
                             "Failed: helper_populate_ecomms_array(array, &ecomms). Could not populate ecomms array");
        } else {
            coprin_batch_ecomm_array arr = {(uint16_t)ecomms.count, ecomms.flags, ecomms.values};
            res = coprin_batch_buffer_path_set_ecomms_array(rib->rib_connp, rib->buff, &arr);
            coprin_test_check_rc(0, rib_batch_buffer_result_to_string, BATCH_BUFFER_SUCCESS, res,
                                 "BATCH_BUFFER_SUCCESS, res", file, func, line, "Failed to set ecomms array in path, size %u",
                                 ecomms.count);
        }
    }
    if (p->ecomms) {
        coprin_batch_ecomm_array arr = {(uint16_t)p->ecomms->count, p->ecomms->flags, p->ecomms->values};
        res = coprin_batch_buffer_path_set_ecomms_array(rib->rib_connp, rib->buff, &arr);
        coprin_test_check_rc(0, rib_batch_buffer_result_to_string, BATCH_BUFFER_SUCCESS, res,
                             "BATCH_BUFFER_SUCCESS, res", file, func, line, "Failed to set ecomms array in path, size %u",
                             p->ecomms->count);
    }
    if (p->mvpn_attr) {
        res = coprin_batch_buffer_path_set_mvpn_attr(rib->rib_connp, rib->buff, p->mvpn_attr);
        coprin_test_check_rc(0, rib_batch_buffer_result_to_string, BATCH_BUFFER_SUCCESS, res,
                             "BATCH_BUFFER_SUCCESS, res", file, func, line, "Failed to set mvpn attribute in path");
    }
    if (p->path_rt_attr) {
        res = coprin_batch_buffer_path_set_path_rt_attr(rib->rib_connp, rib->buff, p->path_rt_attr);
        coprin_test_check_rc(0, rib_batch_buffer_result_to_string, BATCH_BUFFER_SUCCESS, res,
                             "BATCH_BUFFER_SUCCESS, res", file, func, line, "Failed to set path RT attribute in path");
    }
    if (p->protected_bitmap || p->protected_bitmap_value) {
        uint8_t remote[2][16];
        const uint8_t *remotes[2] = {remote[0], remote[1]};
        uint8_t nremote = p->remote_backup_count > 2 ? 2 : p->remote_backup_count;
        for (uint8_t i = 0; i < nremote; i++)
            helper_parse_addr(file, func, line, afi, p->remote_backups[i], remote[i], "Could not parse remote backup address");
        if (p->protected_bitmap) {
            coprin_path_backup_info_param_td info = {p->protected_bitmap, nremote, remotes};
            res = p->is_delete ? coprin_batch_buffer_backup_delete_protected_bitmap_3(rib->rib_connp, rib->buff, &info)
                               : coprin_batch_buffer_backup_add_protected_bitmap_3(rib->rib_connp, rib->buff, &info);
        } else {
            res = p->is_delete ? coprin_batch_buffer_backup_delete_protected_bitmap_2(rib->rib_connp, rib->buff,
                                                                                      p->protected_bitmap_value, nremote, remotes)
                               : coprin_batch_buffer_backup_add_protected_bitmap_2(rib->rib_connp, rib->buff,
                                                                                   p->protected_bitmap_value, nremote, remotes);
        }
        coprin_test_check_rc(0, rib_batch_buffer_result_to_string, BATCH_BUFFER_SUCCESS, res, "BATCH_BUFFER_SUCCESS, res",
                             file, func, line, "Failed to set protected bitmap in path");
    }
    if (p->recursion_len) {
        res = coprin_batch_buffer_path_set_recursion_len(rib->rib_connp, rib->buff, p->recursion_len);
        coprin_test_check_rc(0, rib_batch_buffer_result_to_string, BATCH_BUFFER_SUCCESS, res,
                             "BATCH_BUFFER_SUCCESS, res", file, func, line, "Failed to set recursion length in path");
    }
    if (p->path_metric || p->load_metric || (p->path_id >= 1 && p->path_id <= 64)) {
        uint16_t id = p->path_id >= 1 && p->path_id <= 64 ? p->path_id : 0;
        res = coprin_batch_buffer_path_set_metrics(rib->rib_connp, rib->buff, p->path_metric, p->load_metric, id);
        coprin_test_check_rc(0, rib_batch_buffer_result_to_string, BATCH_BUFFER_SUCCESS, res,
                             "BATCH_BUFFER_SUCCESS, res", file, func, line, "Failed to set path metrics");
    }
    if (p->label_stack) {
        uint32_t labels[10];
        uint8_t n = 0;
        while (p->label_stack[n] != COPRIN_TEST_LABEL_END && n < 10) {
            labels[n] = p->label_stack[n];
            n++;
        }
        res = coprin_batch_buffer_path_set_remote_label_stack(rib->rib_connp, rib->buff, n, labels);
        coprin_test_check_rc(0, rib_batch_buffer_result_to_string, BATCH_BUFFER_SUCCESS, res,
                             "BATCH_BUFFER_SUCCESS, res", file, func, line, "Failed to set remote label stack in path");
    }
    if (p->binding_label) {
        res = coprin_batch_buffer_path_set_binding_label(rib->rib_connp, rib->buff, p->binding_label);
        coprin_test_check_rc(0, rib_batch_buffer_result_to_string, BATCH_BUFFER_SUCCESS, res,
                             "BATCH_BUFFER_SUCCESS, res", file, func, line, "Failed to set binding label in path");
    }
    if (p->grouping_id) {
        res = coprin_batch_buffer_path_set_grouping_id(rib->rib_connp, rib->buff, p->grouping_id);
        coprin_test_check_rc(0, rib_batch_buffer_result_to_string, BATCH_BUFFER_SUCCESS, res,
                             "BATCH_BUFFER_SUCCESS, res", file, func, line, "Failed to set grouping ID in path");
    }
    if (p->sl_id_info) {
        int want = p->expected_sl_id_result ? p->expected_sl_id_result : BATCH_BUFFER_SUCCESS;
        res = coprin_batch_buffer_path_set_sl_id_info(rib->rib_connp, rib->buff, p->sl_id_info);
        coprin_test_check_rc(0, rib_batch_buffer_result_to_string, want, res, "args.expected_sl_id_result, res", file,
                             func, line, "Failed to set sl_id_info in path");
    }
    if (p->vrf_import_rt) {
        res = coprin_batch_buffer_path_set_vrf_import_rt_attr(rib->rib_connp, rib->buff, p->vrf_import_rt);
        coprin_test_check_rc(0, rib_batch_buffer_result_to_string, BATCH_BUFFER_SUCCESS, res,
                             "BATCH_BUFFER_SUCCESS, res", file, func, line, "Failed to set VRF import RT in path");
    }
    if (p->sid_list)
        add_sid_list(file, func, line, rib, p);
    /* Only the whole-path writer takes a route type: a path that needs the
     * steps cannot carry one. */
    if (p->rt_type) {
        zeltf_log_error_(file, func, line, "Failed: !p->rt_type. A path route type needs a whole path");
        return false;
    }
    if (p->is_delete)
        res = backup ? coprin_batch_buffer_del_backup_path_done(rib->rib_connp, rib->buff)
                     : coprin_batch_buffer_del_path_done(rib->rib_connp, rib->buff);
    else
        res = backup ? coprin_batch_buffer_add_backup_path_done(rib->rib_connp, rib->buff)
                           : coprin_batch_buffer_add_path_done(rib->rib_connp, rib->buff);
    coprin_test_check_rc(0, rib_batch_buffer_result_to_string, BATCH_BUFFER_SUCCESS, res, "BATCH_BUFFER_SUCCESS, res",
                         file, func, line, "Failed to do coprin_batch_buffer_add_path_done");
    return !zeltf_error_logged();
}

bool helper_add_path_base(const char *file, const char *func, int line, coprin_test_zeltf_conn_ctx *rib,
                          coprin_test_zeltf_protocol_ctx *proto, const helper_path_args *paths)
{
    if (paths && !paths[0].end)
        add_path(file, func, line, rib, proto, &paths[0], rib->afi ? rib->afi : COPRIN_IPV4);
    if (zeltf_error_logged()) {
        zeltf_log_error_(file, func, line, "helper_add_path had error.");
        return false;
    }
    return true;
}

/* The library's route buffer as its item writers see it: nine words, then
 * the message, whose items follow a 48-byte header. */
typedef struct open_route_buffer {
    uint32_t data_len, committed, limit, capacity, route_in, table_in, reply_est, reply_committed, path_open;
    uint8_t msg[];
} open_route_buffer;

/* The library has no setter for a route's extended flags; its route item,
 * while open, is written in place: the flag word at byte 24, in host order
 * until the finish converts it. */
static bool set_open_route_ext_flags(const char *file, const char *func, int line, rib_batch_buffer *buff,
                                     uint64_t flags)
{
    open_route_buffer *b = (open_route_buffer *)(void *)buff;
    if (!b || !b->route_in || b->route_in != b->data_len + 1 || b->msg[48 + b->data_len] != 1) {
        zeltf_log_error_(file, func, line, "Failed: open route. No open route item for the extended flags");
        return false;
    }
    memcpy(b->msg + 48 + b->data_len + 24, &flags, sizeof flags);
    return true;
}

/* Nor for its priority: the byte at 2 of the open route item (14, or 0,
 * is the protocol's default). */
static bool set_open_route_priority(const char *file, const char *func, int line, rib_batch_buffer *buff,
                                    uint8_t priority)
{
    open_route_buffer *b = (open_route_buffer *)(void *)buff;
    if (!b || !b->route_in || b->route_in != b->data_len + 1 || b->msg[48 + b->data_len] != 1) {
        zeltf_log_error_(file, func, line, "Failed: open route. No open route item for the priority");
        return false;
    }
    b->msg[48 + b->data_len + 2] = priority;
    return true;
}

bool helper_verify_same_algo_label_set_base(const char *file, const char *func, int line,
                                            const helper_algo_label_set *set, uint32_t count,
                                            const struct coprin_algo_label *entries)
{
    if (!set || set->count != count) {
        coprin_test_check_eq_u(0, set ? set->count : 0, count, "set->count, count", file, func, line,
                               "Number of algorithms labels different");
        return false;
    }
    bool same = true;
    const coprin_batch_algo_label *e = HELPER_ALGO_LABELS_CONST(set);
    for (uint32_t i = 0; i < count; i++) {
        same &= coprin_test_check_eq_u(0, e[i].algo, entries[i].algo_id, "set[i].algo_id, entries[i].algo_id", file,
                                       func, line, "Unexpected Algo ID at index %d", (int)i);
        same &= coprin_test_check_eq_u(0, e[i].label, entries[i].label, "set[i].local_label, entries[i].label",
                                       file, func, line, "Unexpected LocalLabel at index %d", (int)i);
        same &= coprin_test_check_eq_u(0, e[i].flags, entries[i].metric, "set[i].metric, entries[i].metric", file,
                                       func, line, "Unexpected Metric at index %d", (int)i);
    }
    return same;
}

bool helper_add_route_base(const char *file, const char *func, int line, helper_route_args a)
{
    uint32_t afi = a.afi ? a.afi : COPRIN_IPV4;
    bool v6 = afi == COPRIN_IPV6;
    coprin_test_zeltf_conn_ctx *rib = &a.rib_array[afi];
    coprin_test_zeltf_protocol_ctx *proto = &a.proto_array[afi];
    /* Out of range stops this case only, not every later folder. */
    if (a.priority)
        coprin_test_check_true(1,
                               a.priority >= COPRIN_ROUTE_PRIORITY_LOCAL &&
                                   a.priority <= COPRIN_ROUTE_PRIORITY_RECURSIVE_SVD_REM,
                               "args.priority >= COPRIN_ROUTE_PRIORITY_LOCAL && args.priority <= "
                               "COPRIN_ROUTE_PRIORITY_RECURSIVE_SVD_REM",
                               file, func, line, "Route priority %u out of range", a.priority);
    uint8_t prefix[16];
    const char *text = a.default_route ? (v6 ? "0::0" : "0.0.0.0") : a.prefix ? a.prefix : (v6 ? "1::1" : "1.1.1.1");
    uint8_t len = a.default_route ? 0 : a.prefix_len ? a.prefix_len : (v6 ? 128 : 32);
    bool ok = helper_parse_addr(file, func, line, afi, text, prefix, "Could not parse prefix");
    if (ok && !a.skip_table_init) {
        int res = coprin_batch_table_init(rib->rib_connp, rib->buff, proto->tableid, proto->protoid);
        ok = coprin_test_check_rc(0, rib_batch_buffer_result_to_string, BATCH_BUFFER_SUCCESS, res,
                                  "BATCH_BUFFER_SUCCESS, res", file, func, line, "Failed to init table in batch buffer");
    }
    if (ok) {
        uint16_t distance = a.distance == 256 ? 0 : a.distance;
        uint32_t flags = a.prefix_flags | (a.rpf_nbrs ? COPRIN_ROUTE_FLAG_RPF_LIST : 0);
        /* The route's own paths go first: with no paths that deletes it. */
        int del = a.is_delete || a.flush_paths;
        /* The route in steps: opened, its fields and local label, closed. */
        int res = v6 ? coprin6_batch_buffer_init_route(rib->buff, prefix, len)
                     : coprin4_batch_buffer_init_route(rib->buff, prefix, len);
        ok = coprin_test_check_rc(0, rib_batch_buffer_result_to_string, BATCH_BUFFER_SUCCESS, res,
                                  "BATCH_BUFFER_SUCCESS, res", file, func, line, "Failed to init route in batch buffer");
        if (ok) {
            res = v6 ? coprin6_batch_buffer_route_set_fields(rib->buff, distance, flags, a.tag, a.attribute_id, del)
                     : coprin4_batch_buffer_route_set_fields(rib->buff, distance, flags, a.tag, a.attribute_id, del);
            ok = coprin_test_check_rc(0, rib_batch_buffer_result_to_string, BATCH_BUFFER_SUCCESS, res,
                                      "BATCH_BUFFER_SUCCESS, res", file, func, line, "Failed to init route in batch buffer");
        }
        if (ok && a.extended_flags)
            ok = set_open_route_ext_flags(file, func, line, rib->buff, a.extended_flags);
        if (ok && a.priority)
            ok = set_open_route_priority(file, func, line, rib->buff, (uint8_t)a.priority);
        if (ok && a.local_label) {
            res = v6 ? coprin6_batch_buffer_route_set_local_label(rib->buff, a.local_label)
                     : coprin4_batch_buffer_route_set_local_label(rib->buff, a.local_label);
            coprin_test_check_rc(0, rib_batch_buffer_result_to_string, BATCH_BUFFER_SUCCESS, res,
                                 "BATCH_BUFFER_SUCCESS, res", file, func, line, "Failed to set local label in batch buffer");
        }
        if (ok && a.end_func_type) {
            res = coprin_batch_buffer_route_set_srv6_end_func_type(rib->rib_connp, rib->buff, *a.end_func_type);
            coprin_test_check_rc(0, rib_batch_buffer_result_to_string, BATCH_BUFFER_SUCCESS, res,
                                 "BATCH_BUFFER_SUCCESS, res", file, func, line,
                                 "Failed to set SRv6 end function type in batch buffer");
        }
        if (ok && a.algo_labels) {
            int want = a.expected_algolabel_result ? a.expected_algolabel_result : BATCH_BUFFER_SUCCESS;
            res = coprin_batch_buffer_route_set_algo_label_set(rib->rib_connp, rib->buff, a.algo_labels->count,
                                                               HELPER_ALGO_LABELS_CONST(a.algo_labels));
            coprin_test_check_rc(0, rib_batch_buffer_result_to_string, want, res,
                                 "args.expected_algolabel_result, res", file, func, line,
                                 "Failed to set algo label set in batch buffer");
        }
        if (ok && a.algo_info) {
            int want = a.expected_algoinfo_result ? a.expected_algoinfo_result : BATCH_BUFFER_SUCCESS;
            res = coprin_batch_buffer_route_set_algo(rib->rib_connp, rib->buff, a.algo_info->algo_id);
            if (res == BATCH_BUFFER_SUCCESS && (a.algo_info->flags & COPRIN_ALGO_INFO_FLAG_LOCATOR))
                res = coprin_batch_buffer_route_set_srv6_algo(rib->rib_connp, rib->buff, a.algo_info->algo_id);
            coprin_test_check_rc(0, rib_batch_buffer_result_to_string, want, res, "args.expected_algoinfo_result, res",
                                 file, func, line, "Failed to set algo info in batch buffer");
        }
        if (ok && a.sid_req) {
            int want = a.expected_sid_result ? a.expected_sid_result : BATCH_BUFFER_SUCCESS;
            res = a.free_sid_immediate ? coprin_batch_buffer_immediate_free_srv6_sid_req(rib->rib_connp, rib->buff,
                                                                                          a.sid_req, a.sid_ctx)
                  : a.free_sid ? coprin_batch_buffer_free_srv6_sid_req(rib->rib_connp, rib->buff, a.sid_req, a.sid_ctx)
                               : coprin_batch_buffer_add_srv6_sid_req(rib->rib_connp, rib->buff, a.sid_req, a.sid_ctx);
            coprin_test_check_rc(0, rib_batch_buffer_result_to_string, want, res, "args.expected_sid_result, res",
                                 file, func, line, "Failed to set srv6 sid request in batch buffer");
        }
        if (ok) {
            res = v6 ? coprin6_batch_buffer_add_route3(rib->buff) : coprin4_batch_buffer_add_route3(rib->buff);
            ok = coprin_test_check_rc(0, rib_batch_buffer_result_to_string, BATCH_BUFFER_SUCCESS, res,
                                      "BATCH_BUFFER_SUCCESS, res", file, func, line, "Failed to end route in batch buffer");
        }
    }
    helper_path_args dflt[2] = {{.nexthop = v6 ? "2::2" : "2.2.2.2"}, HELPER_PATH_END};
    const helper_path_args *paths = a.no_paths ? NULL : a.paths ? a.paths : dflt;
    for (size_t i = 0; ok && paths && !paths[i].end; i++)
        add_path(file, func, line, rib, proto, &paths[i], afi);
    size_t nnbrs = 0;
    while (a.rpf_nbrs && a.rpf_nbrs[nnbrs])
        nnbrs++;
    if (ok && nnbrs) {
        int res = coprin_batch_buffer_add_rpf_list_init(rib->rib_connp, rib->buff, 1, (uint8_t)nnbrs);
        coprin_test_check_rc(0, rib_batch_buffer_result_to_string, BATCH_BUFFER_SUCCESS, res, "BATCH_BUFFER_SUCCESS, res",
                             file, func, line, "Failed to init RPF list in batch buffer");
        for (size_t i = 0; i < nnbrs; i++) {
            uint32_t nafi = strchr(a.rpf_nbrs[i], ':') ? COPRIN_IPV6 : COPRIN_IPV4;
            uint8_t nbr[16];
            if (!helper_parse_addr(file, func, line, nafi, a.rpf_nbrs[i], nbr, "Could not parse RPF neighbour"))
                continue;
            zeltf_printf("Adding RPF NBR %s (%s) [%u/%u]\n", a.rpf_nbrs[i], nafi == COPRIN_IPV6 ? "v6" : "v4",
                         (unsigned)i + 1, (unsigned)nnbrs);
            res = coprin_batch_buffer_add_rpf_neighbor(rib->rib_connp, rib->buff, nafi, nbr);
            coprin_test_check_rc(0, rib_batch_buffer_result_to_string, BATCH_BUFFER_SUCCESS, res,
                                 "BATCH_BUFFER_SUCCESS, res", file, func, line, "Failed to add RPF neighbour");
        }
    }
    if (zeltf_error_logged()) {
        zeltf_log_error_(file, func, line, "helper_add_route had error.");
        return false;
    }
    return true;
}

/* The missing attribute id a route result carries (at byte 328, host
 * order once walked). */
static uint32_t route_out_attribute_id(const uint8_t *r)
{
    uint32_t v;
    memcpy(&v, r + 328, sizeof(v));
    return v;
}

bool helper_route_send_base(const char *file, const char *func, int line, helper_send_args a)
{
    uint32_t afi = a.afi ? a.afi : COPRIN_IPV4;
    coprin_test_zeltf_conn_ctx *rib = &a.rib_array[afi];
    int res = coprin_batch_buffer_send(rib->rib_connp, rib->buff, rib->outargbuff);
    uint32_t npath = 0;
    bool sid_copied = false;
    if (a.expected_table_result) {
        const helper_table_result *want = a.expected_table_result;
        for (uint8_t *t = coprin_batch_args_out_next_table(rib->outargbuff, NULL); t;
             t = coprin_batch_args_out_next_table(rib->outargbuff, t)) {
            if (!want->tableid) {
                zeltf_log_error_(file, func, line, "Failed: args.expected_table_result. More table results than expected");
                break;
            }
            uint32_t tableid;
            memcpy(&tableid, t + 4, sizeof(tableid));
            coprin_test_check_eq_u(0, want->tableid, tableid, "args.expected_table_result->tableid, tableid", file,
                                   func, line, "Unexpected tableid in table result");
            coprin_test_check_eq_u(0, (uint32_t)want->result, rib_batch_table_out_result(t),
                                   "args.expected_table_result->result, res", file, func, line, "Unexpected table result");
            want++;
        }
        if (want->tableid)
            zeltf_log_error_(file, func, line, "Failed: args.expected_table_result. Table result for 0x%x missing",
                             want->tableid);
    }
    coprin_test_check_rc(0, rib_batch_result_to_string, a.expected_send_result, res, "args.expected_send_result, res",
                         file, func, line, "Unexpected Send Result");
    for (uint8_t *r = coprin_batch_args_out_first_route(rib->rib_connp, rib->outargbuff); r;
         r = coprin_batch_args_out_next_route(rib->rib_connp, rib->outargbuff, r)) {
        if (r[0] != 1)
            continue;
        coprin_test_check_rc(0, rib_batch_route_result_to_string, a.expected_route_result, rib_batch_route_out_result(r),
                             "args.expected_route_result, res", file, func, line, "Unexpected Route Result");
        if (a.sid_alloc_res_out && !sid_copied) {
            uint8_t *rr = r;
            coprin_batch_route_out_get_srv6_sid_alloc(&rr, a.sid_alloc_res_out, NULL);
            sid_copied = true;
        }
        if (a.expected_attribute_id != HELPER_ATTRIBUTE_ID_UNCHECKED)
            coprin_test_check_eq_x(0, a.expected_attribute_id, route_out_attribute_id(r),
                                   "args.expected_attribute_id, attribute_id", file, func, line,
                                   "Unexpected Route Attribute ID response");
        for (uint8_t *p = coprin_batch_route_out_first_path(rib->rib_connp, r); p;
             p = coprin_batch_route_out_next_path(rib->rib_connp, r, p)) {
            int want = a.expected_path_result;
            if (a.expected_path_results) {
                want = a.expected_path_results[npath];
                if (want == HELPER_RESULTS_END) {
                    zeltf_log_error_(file, func, line, "Failed: args.expected_path_results. More path results than "
                                                       "expected (%u)", npath);
                    break;
                }
                npath++;
            }
            coprin_test_check_rc(0, rib_batch_path_result_to_string, want, rib_batch_path_out_result(p),
                                 "args.expected_path_result, res", file, func, line, "Unexpected Path Result");
        }
    }
    if (a.expected_path_results && a.expected_path_results[npath] != HELPER_RESULTS_END)
        zeltf_log_error_(file, func, line, "Failed: args.expected_path_results. Fewer path results (%u) than expected",
                         npath);
    /* The next batch starts empty. */
    coprin_batch_buffer_init2(rib->rib_connp, rib->buff);
    if (zeltf_error_logged()) {
        zeltf_log_error_(file, func, line, "helper_route_send had error.");
        return false;
    }
    return true;
}

bool helper_get_route_base(const char *file, const char *func, int line, coprin_route2 **route,
                           helper_get_route_args a)
{
    uint32_t afi = a.afi ? a.afi : COPRIN_IPV4;
    bool v6 = afi == COPRIN_IPV6;
    coprin_test_route_release();
    *route = NULL;
    const char *text = a.prefix ? a.prefix : (v6 ? "1::1" : "1.1.1.1");
    uint8_t len = a.prefix_len ? a.prefix_len : (v6 ? 128 : 32);
    uint8_t addr[16];
    if (!helper_parse_addr(file, func, line, afi, text, addr, "Could not parse prefix"))
        return false;
    coprin_test_zeltf_conn_ctx *rib = &a.rib_array[afi];
    uint32_t table = a.proto_array[afi].tableid ? a.proto_array[afi].tableid : coprin_test_default_table(afi);
    int found = 0;
    zumet st = coprin_route_lookup2(rib->rib_connp, table, addr, len, a.flags, &found, &g_last_route);
    if (st) {
        zeltf_log_error_(file, func, line, "zumet=0x%x (%s). Could not lookup route %s/%d", st, zumet_strerror(st), text,
                         len);
        return false;
    }
    bool matched = found && g_last_route && g_last_route->prefix_len == len;
    /* The first-form lookup must agree: room for as many paths as a route
     * record of the lookups carries. */
    size_t room = COPRIN_ROUTE_SIZE(COPRIN_ROUTE_MAX_SLOTS);
    coprin_route *old = malloc(room);
    if (!old) {
        zeltf_log_error_(file, func, line, "zumet=0x%x (%s). Could not legacy-lookup route %s/%d", RIB_ERR_NOMEM,
                         zumet_strerror(RIB_ERR_NOMEM), text, len);
        return false;
    }
    zumet old_st = 0;
    int old_found = coprin_route_lookup(rib->rib_connp, table, addr, len, a.flags, old, room, &old_st);
    bool old_matched = old_found && old->prefix_len == len;
    free(old);
    if (old_st) {
        zeltf_log_error_(file, func, line, "zumet=0x%x (%s). Could not legacy-lookup route %s/%d", old_st,
                         zumet_strerror(old_st), text, len);
        return false;
    }
    if (a.expect_failed_lookup) {
        if (matched)
            zeltf_log_error_(file, func, line, "Failed: !matched. Found route that should not exist %s/%d", text, len);
        if (old_matched)
            zeltf_log_error_(file, func, line,
                             "Failed: !old_matched. Found route that should not exist in legacy-lookup %s/%d", text,
                             len);
    } else {
        if (!matched)
            zeltf_log_error_(file, func, line, "Failed: matched. Could not match route %s/%d", text, len);
        if (!old_matched)
            zeltf_log_error_(file, func, line, "Failed: old_matched. Could not match route in legacy-lookup %s/%d",
                             text, len);
    }
    *route = matched ? g_last_route : NULL;
    return !zeltf_error_logged();
}

uint8_t helper_route_algo_id(const coprin_route2 *route) { return route ? route->flex_algo[3] : 0; }
uint8_t helper_route_srv6_algo_id(const coprin_route2 *route) { return route ? route->flex_algo_sr[3] : 0; }

const coprin_path *helper_route_path(const coprin_route2 *route, uint32_t i)
{
    if (!route || i >= route->path_count)
        return NULL;
    const uint8_t *p = route->paths;
    for (uint32_t k = 0; k < i; k++)
        p += COPRIN_PATH2_SIZE((const coprin_path *)p);
    return (const coprin_path *)p;
}

static bool attribute(const char *file, const char *func, int line, helper_attr_args a, bool del)
{
    uint32_t afi = a.afi ? a.afi : COPRIN_IPV4;
    coprin_test_zeltf_conn_ctx *rib = &a.rib_array[afi];
    coprin_test_zeltf_protocol_ctx *proto = &a.proto_array[afi];
    int res = coprin_batch_table_init(rib->rib_connp, rib->buff, proto->tableid, proto->protoid);
    coprin_test_check_rc(0, rib_batch_buffer_result_to_string, BATCH_BUFFER_SUCCESS, res, "BATCH_BUFFER_SUCCESS, res",
                         file, func, line, "Failed to init table in batch buffer");
    /* The attribute's contents do not matter to the cases: its id does. */
    static const uint8_t data[8] = {0, 1, 0, 4, 0xde, 0xad, 0xbe, 0xef};
    res = del ? coprin_batch_buffer_delete_attribute(rib->buff, a.id)
              : coprin_batch_buffer_add_attribute(rib->rib_connp, rib->buff, sizeof(data), a.id, data);
    coprin_test_check_rc(0, rib_batch_buffer_result_to_string, BATCH_BUFFER_SUCCESS, res, "BATCH_BUFFER_SUCCESS, res",
                         file, func, line, del ? "Failed to delete attribute" : "Failed to add attribute");
    return !zeltf_error_logged();
}

bool helper_add_attribute_base(const char *file, const char *func, int line, helper_attr_args a)
{
    return attribute(file, func, line, a, false);
}

bool helper_del_attribute_base(const char *file, const char *func, int line, helper_attr_args a)
{
    return attribute(file, func, line, a, true);
}

static uint32_t g_next_prefix, g_next_nexthop = 0x00060000u;
static char g_prefix_buf[64];

static char *next_addr_str(char *buf, uint32_t afi, uint32_t *counter)
{
    ++*counter;
    struct in_addr a = {htonl(*counter)};
    char dotted[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, dotted, sizeof(dotted));
    snprintf(buf, 64, "%s%s", afi == COPRIN_IPV6 ? "::ffff:" : "", dotted);
    return buf;
}

char *rib_test_next_prefix_str(char *buf, uint32_t afi) { return next_addr_str(buf, afi, &g_next_prefix); }
char *rib_test_next_nexthop_str(char *buf, uint32_t afi) { return next_addr_str(buf, afi, &g_next_nexthop); }
void rib_test_reset_prefix_buf(void) { memset(g_prefix_buf, 0, sizeof(g_prefix_buf)); }

const char *rib_test_ipv6_addr_to_str(const uint8_t *addr)
{
    static char pool[8][INET6_ADDRSTRLEN];
    static unsigned next;
    char *b = pool[next++ % 8];
    b[0] = '\0';
    if (addr)
        inet_ntop(AF_INET6, addr, b, INET6_ADDRSTRLEN);
    zeltf_printf("Address to print: %s\n", b);
    return b;
}

const uint8_t *helper_temp_addr_base(const char *file, const char *func, int line, const char *text)
{
    static uint8_t addr[16];
    uint32_t afi = text && strchr(text, ':') ? COPRIN_IPV6 : COPRIN_IPV4;
    helper_parse_addr(file, func, line, afi, text, addr, "Could not parse address");
    return addr;
}

void helper_skip_if_lss(int state)
{
    const char *params = plat_fact("srv6_headend_params", "0");
    int enabled = strtoul(params, NULL, 0) != 0;
    if (enabled != (state != 0))
        return;
    fprintf(stderr, "     SKIPPED/FIXME: Skipping test as lss is %s\n", enabled ? "Enabled" : "Disabled");
    zeltf_pass();
}
