// GRID list: ondel_rib_grid_sync_list into the native grid_sync_list.
#include <tarnel/rib_lib_api.h>

#include <cassert>
#include <cerrno>
#include <cstring>

namespace {

constexpr int kBad = EINVAL; // 22

void msg_free(ondel_rib_grid_sync_list *m) { ondel_rib_grid_sync_list_free_ext(m, ondel_sys_release, nullptr, 0); }

// Present, or carrying any presence bit of its own.
bool seen_prefix(bool parent_bit, const ondel_rib_msg_prefix &p) { return parent_bit || p.has_bits; }

int decode_key(const ondel_rib_encap_id_key &k, rib_encap_id_path_key_t &out)
{
    if (!ondel_rib_encap_id_key_has_value_1(&k) || !ondel_rib_encap_id_key_has_value_2(&k) ||
        !ondel_rib_encap_id_key_has_path_prefix_len(&k) || !ondel_rib_encap_id_key_has_key_type(&k) ||
        !seen_prefix(ondel_rib_encap_id_key_has_path_addr(&k), k.path_addr))
        return kBad;
    out.key_value_1 = k.value_1;
    out.key_value_2 = k.value_2;
    if (ondel_rib_encap_id_key_has_value_16(&k))
        out.key_value_16 = k.value_16;
    if (ondel_rib_encap_id_key_has_value_17(&k))
        out.key_value_17 = static_cast<uint16_t>(k.value_17);
    if (int r = rib_server_decode_ip_addr(&out.path_addr, &k.path_addr))
        return r;
    out.path_prefix_len = static_cast<uint8_t>(k.path_prefix_len);
    if (ondel_rib_encap_id_key_has_value_12(&k))
        out.key_value_12 = k.value_12;
    out.key_type = k.key_type;
    if (k.key_type == 3 || k.key_type == 4)
        return 0;

    if (ondel_rib_encap_id_key_has_value_6(&k))
        out.key_value_6 = k.value_6;
    if (ondel_rib_encap_id_key_has_value_13(&k))
        out.key_value_13 = static_cast<uint16_t>(k.value_13);
    out.key_value_15 = ondel_rib_encap_id_key_has_value_15(&k) ? k.value_15 : RIB_NO_LABEL;
    if (ondel_rib_encap_id_key_has_value_18(&k))
        out.key_value_18 = k.value_18;
    if (!seen_prefix(ondel_rib_encap_id_key_has_key_addr(&k), k.key_addr))
        return kBad;
    if (int r = rib_server_decode_ip_addr(&out.key_addr, &k.key_addr))
        return r;
    if (ondel_rib_encap_id_key_has_value_8(&k))
        out.key_value_8 = k.value_8;
    out.key_value_19 = ondel_rib_encap_id_key_has_value_19(&k) ? k.value_19 : 0;
    if (k.n_key_prefixes > 2)
        return kBad;
    for (uint32_t i = 0; i < k.n_key_prefixes; i++)
        if (int r = rib_server_decode_ip_addr(&out.key_prefixes[i], &k.key_prefixes[i]))
            return r;
    out.key_num_prefixes = static_cast<uint8_t>(k.n_key_prefixes);

    if (k.key_type == 1) {
        const ondel_rib_encap_id_path_key_label &l = k.label;
        if (!ondel_rib_encap_id_key_has_label(&k) && !ondel_rib_encap_id_path_key_label_has_label_value(&l) &&
            !ondel_rib_encap_id_path_key_label_has_labels(&l))
            return kBad;
        out.u.label.key_label_value = l.label_value;
        uint32_t n = l.n_labels < 10 ? l.n_labels : 10;
        for (uint32_t i = 0; i < n; i++)
            out.u.label.key_labels[i] = l.labels[i];
        out.u.label.key_num_labels = static_cast<uint8_t>(n);
        return 0;
    }
    if (k.key_type == 2) {
        const ondel_rib_encap_id_path_key_srv6_carriers &c = k.carriers;
        bool seen = ondel_rib_encap_id_key_has_carriers(&k) || c.has_bits || c.oper.has_bits;
        if (!seen || !(ondel_rib_encap_id_path_key_srv6_carriers_has_oper(&c) || c.oper.has_bits))
            return kBad;
        uint32_t n = c.n_carriers < 12 ? c.n_carriers : 12;
        for (uint32_t i = 0; i < n; i++) {
            const ondel_rib_encap_id_path_key_srv6_carrier_info &ci = c.carriers[i];
            auto &e = out.u.srv6.key_carriers[i];
            if (ondel_rib_encap_id_path_key_srv6_carrier_info_has_sid_fmt(&ci))
                e.sid_fmt = ci.sid_fmt;
            if (ondel_rib_encap_id_path_key_srv6_carrier_info_has_num_slots(&ci))
                e.num_slots = static_cast<uint8_t>(ci.num_slots);
            if (ci.sid.len > 16)
                return kBad;
            if (ci.sid.len)
                memcpy(e.sid, ci.sid.data, ci.sid.len);
        }
        out.u.srv6.key_num_carriers = static_cast<uint8_t>(n);
        if (ondel_rib_srv6_oper_type_has_use_first(&c.oper))
            out.u.srv6.key_srv6_oper = c.oper.use_first;
        if (out.u.srv6.key_srv6_oper) {
            if (ondel_rib_srv6_oper_type_has_first(&c.oper))
                out.u.srv6.key_srv6_oper_value = static_cast<uint8_t>(c.oper.first);
        } else if (ondel_rib_srv6_oper_type_has_second(&c.oper)) {
            out.u.srv6.key_srv6_oper_value = static_cast<uint8_t>(c.oper.second);
        }
        if (ondel_rib_encap_id_key_has_key_sid(&k)) {
            if (k.key_sid.len > 16)
                return kBad;
            if (k.key_sid.len)
                memcpy(out.key_sid, k.key_sid.data, k.key_sid.len);
        }
        return 0;
    }
    return kBad;
}

} // namespace

extern "C" int rib_server_decode_ip_addr(struct ip_addr *out, const struct ondel_rib_msg_prefix *m)
{
    if (!ondel_rib_msg_prefix_has_afi(m) || !ondel_rib_msg_prefix_has_addr_len(m))
        return kBad;
    out->family = static_cast<uint8_t>(m->afi);
    out->addr_len = static_cast<uint8_t>(m->addr_len);
    if (m->afi == 10) {
        if (!ondel_rib_msg_prefix_has_ipv6_addr(m) || m->ipv6_addr.len > 16)
            return kBad;
        memset(out->addr, 0, sizeof out->addr);
        if (m->ipv6_addr.len)
            memcpy(out->addr, m->ipv6_addr.data, m->ipv6_addr.len);
        return 0;
    }
    if (m->afi == 2) {
        uint32_t v = ondel_rib_msg_prefix_has_ipv4_addr(m) ? m->ipv4_addr : 0;
        memcpy(out->addr, &v, 4);
        return 0;
    }
    return kBad;
}

extern "C" int rib_server_decode_grid_list_update(const uint8_t *buf, uint32_t buf_len, grid_sync_list *list)
{
    assert(buf && buf_len > 0 && list && "buf && buf_len > 0 && rib_grid_list");
    if (!buf || !buf_len || !list || !list->encap_id_key_list || !list->encap_id_list)
        return kBad;
    ondel_rib_grid_sync_list m;
    int rc = ondel_rib_grid_sync_list_decode_ext(&m, buf, buf_len, ondel_sys_alloc, nullptr, 0);
    if (rc || !ondel_rib_grid_sync_list_has_encap_ids(&m) || !ondel_rib_grid_sync_list_has_keys(&m) ||
        !ondel_rib_grid_sync_list_has_with_ids(&m)) {
        msg_free(&m);
        return kBad;
    }
    uint32_t nkeys = m.n_keys;
    if (m.with_ids ? (nkeys < 1 || nkeys > RIB_GRID_MAX_KEYS) : nkeys != 1) {
        msg_free(&m);
        return kBad;
    }
    list->with_ids = m.with_ids;
    list->num_keys = nkeys;
    if (m.with_ids) {
        if (m.n_encap_ids != nkeys) { // num_keys == num_ids
            msg_free(&m);
            return kBad;
        }
        for (uint32_t i = 0; i < nkeys; i++)
            list->encap_id_list[i] = m.encap_ids[i].encap_id;
    }
    for (uint32_t i = 0; i < nkeys; i++) {
        // A key sets only the fields it carries; the others read zero.
        memset(&list->encap_id_key_list[i], 0, sizeof list->encap_id_key_list[i]);
        rc = decode_key(m.keys[i], list->encap_id_key_list[i]);
        if (rc) {
            msg_free(&m);
            return rc;
        }
    }
    msg_free(&m);
    return 0;
}
