// The update stream's GRID, protocol-id map, route and opaque records,
// turned into native records for the client's handlers.
#include <tarnel/rib_lib_api.h>

#include <plat_cursor.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Finds the record's item: the 16-byte header form already carries it,
// the 8-byte form wraps it in a TLV. Returns false when there is none.
bool find_item(updatetype_local *st, rib_tlv_cursor *cur, uint8_t **item)
{
    *item = nullptr;
    if (st->long_hdr)
        return st->tlv_value || !st->tlv_len;
    *cur = rib_tlv_cursor{st->tlv_value, st->tlv_len};
    uint8_t *it = rib_tlv_strip(cur);
    if (!it)
        return false;
    *item = it;
    st->tlv_type = rib_tlv_type(it);
    st->tlv_len = rib_tlv_len(it);
    st->tlv_value = it + RIB_TLV_HDR_LEN;
    return true;
}

// Copies text into a buffer of size n, cut and terminated.
void strcpy_to_buf(size_t n, char *dst, const char *src)
{
    size_t l = strnlen(src, n - 1);
    memcpy(dst, src, l);
    dst[l] = 0;
}

void parse_nhid(rib_grid_update_func_pointer handler, updatetype_local *st, void *user_data)
{
    ondel_rib_nhid_update m;
    int rc = ondel_rib_nhid_update_decode_ext(&m, st->tlv_value, st->tlv_len, ondel_sys_alloc, nullptr, 0);
    rib_nhid_update_t rec;
    memset(&rec, 0, sizeof rec);
    rec.feid = RIB_FEID_UNSPECIFIED;
    bool ok = rc == 0 && ondel_rib_nhid_update_has_priority(&m);
    if (ok) {
        const ondel_rib_nhid_encap_key &k = m.encap_key;
        if (ondel_rib_nhid_update_has_encap_key(&m) || k.has_bits || k.nh_addr.has_bits || k.nh_addr.ipv6.has_bits) {
            if (ondel_rib_nhid_encap_key_has_nh_addr(&k) || k.nh_addr.has_bits || k.nh_addr.ipv6.has_bits) {
                if (rib_lib_route_address_unpack(&k.nh_addr, rec.key.address.addr, &rec.key.address.afi))
                    memset(rec.key.address.addr, 0, sizeof rec.key.address.addr);
            }
            if (ondel_rib_nhid_encap_key_has_ifhandle(&k))
                rec.key.ifh_type = k.ifhandle;
            if (ondel_rib_nhid_encap_key_has_table_id(&k))
                rec.key.table_id = k.table_id;
            if (ondel_rib_nhid_encap_key_has_feature_type(&k))
                rec.key.feature_type = k.feature_type;
        }
        if (ondel_rib_nhid_update_has_feid(&m))
            rec.feid = m.feid;
        rec.operation = m.priority;
    }
    ondel_rib_nhid_update_free_ext(&m, ondel_sys_release, nullptr, 0);
    if (ok && handler)
        handler(&rec, user_data, RIB_ITEM_NHID_UPDATE);
}

void parse_grid_list(rib_grid_update_func_pointer handler, updatetype_local *st, void *user_data)
{
    if (!st->tlv_value || !st->tlv_len)
        return;
    // The list's two arrays take about 473 KB: heap, not the fetching
    // thread's stack. The keys are left uncleared: the decoder clears each
    // one it fills, so a short list touches only the pages it uses.
    std::unique_ptr<fib_encap_id_t[]> ids(new (std::nothrow) fib_encap_id_t[RIB_GRID_MAX_KEYS]());
    std::unique_ptr<rib_encap_id_path_key_t[]> keys(new (std::nothrow) rib_encap_id_path_key_t[RIB_GRID_MAX_KEYS]);
    if (!ids || !keys)
        return;
    grid_sync_list list{ids.get(), keys.get(), 0, 0};
    if (rib_server_decode_grid_list_update(st->tlv_value, st->tlv_len, &list))
        return;
    if (handler)
        handler(&list, user_data, RIB_ITEM_GRID_LIST);
}

} // namespace

extern "C" {

void rib_lib_pvt_parse_grid_update(rib_grid_update_func_pointer handler, updatetype_local *st, void *user_data)
{
    rib_tlv_cursor cur;
    uint8_t *item;
    if (!st || !find_item(st, &cur, &item))
        return;
    if (st->tlv_type == RIB_ITEM_GRID_LIST)
        parse_grid_list(handler, st, user_data);
    else if (st->tlv_type == RIB_ITEM_NHID_UPDATE)
        parse_nhid(handler, st, user_data);
}

void rib_lib_pvt_parse_proto_update(rib_protoid_map_func_pointer handler, updatetype_local *st, void *user_data)
{
    rib_tlv_cursor cur;
    uint8_t *item;
    if (!st || !find_item(st, &cur, &item))
        return;
    if (st->tlv_type == RIB_ITEM_NATIVE_PROTOID) {
        if (st->tlv_len < sizeof(rib_protoid_map_t) || !st->tlv_value)
            return;
        // Converted in place and handed over without copying.
        auto *rec = reinterpret_cast<rib_protoid_map_t *>(st->tlv_value);
        rec->proto_id = ntohs(rec->proto_id);
        rec->proto_flag = ntohs(rec->proto_flag);
        rec->proto_value = ntohl(rec->proto_value);
        if (handler)
            handler(st->table_id, rec, user_data);
        return;
    }
    if (st->tlv_type != RIB_ITEM_PB_PROTOID)
        return;
    ondel_coprin_proto_update m;
    int rc = ondel_coprin_proto_update_decode_ext(&m, st->tlv_value, st->tlv_len, ondel_sys_alloc, nullptr, 0);
    if (rc || !ondel_coprin_proto_update_has_proto_id(&m)) {
        ondel_coprin_proto_update_free_ext(&m, ondel_sys_release, nullptr, 0);
        return;
    }
    rib_protoid_map_t rec;
    memset(&rec, 0, sizeof rec);
    rec.proto_id = static_cast<uint16_t>(m.proto_id);
    if (ondel_coprin_proto_update_has_proto_added(&m))
        rec.proto_flag = static_cast<uint16_t>(m.proto_added);
    if (ondel_coprin_proto_update_has_reg_flags(&m))
        rec.proto_value = static_cast<uint32_t>(m.reg_flags);
    if (ondel_coprin_proto_update_has_proto_name(&m) && m.proto_name)
        strcpy_to_buf(sizeof rec.proto_name, rec.proto_name, m.proto_name);
    if (ondel_coprin_proto_update_has_proto_instance(&m) && m.proto_instance)
        strcpy_to_buf(sizeof rec.instance_name, rec.instance_name, m.proto_instance);
    ondel_coprin_proto_update_free_ext(&m, ondel_sys_release, nullptr, 0);
    if (handler)
        handler(st->table_id, &rec, user_data);
}

void rib_lib_pvt_parse_route_update(updatetype_local *st, rib_route_func_pointer handler, rib_native_route_parser parser,
                                    rib_native_route_fixup fixup, int no_fixup, void *fetch_ctx)
{
    rib_tlv_cursor cur{nullptr, 0};
    uint8_t *item;
    if (!st || !find_item(st, &cur, &item))
        return;
    if (st->tlv_type == RIB_ITEM_NATIVE_ROUTE) {
        if (!parser)
            return;
        if (st->long_hdr)
            cur = rib_tlv_cursor{st->tlv_value, st->tlv_len};
        rib_routetype *route = parser(item, &cur);
        if (route && !no_fixup && fixup && (st->rec_type & 0xFFFF) == 2)
            fixup(route);
        if (handler)
            handler(st->table_id, route, fetch_ctx);
        return;
    }
    if (st->tlv_type != RIB_ITEM_PB_ROUTE)
        return;
    rib_routetype *route = nullptr;
    zumet z = rib_lib_route_decode(st->tlv_value, st->tlv_len, &route);
    auto *fc = static_cast<rib_fetch_ctx *>(fetch_ctx);
    if (z == ZUMET_OK && route && fc && fc->pb_route_cb)
        fc->pb_route_cb(st->table_id, route, fc->client_ctx);
    rib_lib_route_release(route);
}

void rib_lib_pvt_parse_opaque_update(rib_opaque_update_func_pointer handler, updatetype_local *st, void *user_data)
{
    rib_tlv_cursor cur{nullptr, 0};
    uint8_t *item;
    if (!st || !find_item(st, &cur, &item))
        return;
    rib_opaque_update_t rec;
    memset(&rec, 0, sizeof rec);
    if (st->tlv_type == RIB_ITEM_NATIVE_OPAQUE) {
        uint8_t *v = st->tlv_value;
        if (!v || st->tlv_len < 24)
            return;
        plat_cursor c;
        cursor_init(&c, v, st->tlv_len);
        uint16_t proto, key_size, kind;
        uint32_t value, flags, data_size;
        cursor_get_u16_be(&c, &proto);
        cursor_skip(&c, 2);
        cursor_get_u32_be(&c, &value);
        cursor_get_u16_be(&c, &key_size);
        cursor_get_u16_be(&c, &kind);
        cursor_get_u32_be(&c, &flags);
        cursor_get_u32_be(&c, &data_size);
        if (c.failed)
            return;
        // Converted in place, as the stream's other native items.
        memcpy(v, &proto, 2);
        memcpy(v + 4, &value, 4);
        memcpy(v + 8, &key_size, 2);
        memcpy(v + 10, &kind, 2);
        memcpy(v + 12, &flags, 4);
        memcpy(v + 16, &data_size, 4);
        if (!st->long_hdr)
            rib_tlv_handle_delim(&cur);
        if (uint64_t{key_size} + data_size + 24 > st->tlv_len)
            return;
        rec.proto_id = proto;
        rec.opaque_value = value;
        rec.key_size = key_size;
        rec.data_size = data_size;
        rec.opaque_flags = flags;
        rec.key = v + 24;
        rec.data = data_size ? v + 24 + key_size : nullptr;
        if (handler)
            handler(st->table_id, kind, &rec, user_data);
        return;
    }
    if (st->tlv_type != RIB_ITEM_PB_OPAQUE)
        return;
    ondel_coprin_opaque m;
    int rc = ondel_coprin_opaque_decode_ext(&m, st->tlv_value, st->tlv_len, ondel_sys_alloc, nullptr, 0);
    if (rc) {
        ondel_coprin_opaque_free_ext(&m, ondel_sys_release, nullptr, 0);
        return;
    }
    if (ondel_coprin_opaque_has_opaque_flags(&m))
        rec.proto_id = static_cast<uint16_t>(m.opaque_flags);
    rec.opaque_value = m.opaque_type;
    rec.key = m.key.data;
    rec.key_size = static_cast<uint32_t>(m.key.len);
    if (ondel_coprin_opaque_has_data_len(&m))
        rec.opaque_flags = m.data_len;
    if (ondel_coprin_opaque_has_data(&m)) {
        rec.data = m.data.data;
        rec.data_size = static_cast<uint32_t>(m.data.len);
    }
    if (handler)
        handler(st->table_id, m.deleted, &rec, user_data);
    ondel_coprin_opaque_free_ext(&m, ondel_sys_release, nullptr, 0);
}

} // extern "C"
