// Show data of the opaque data of a table: one opaque by its identity, the
// names of a table's opaques, and per-client summaries and data, in a live
// and a deleted view. The opaque read lock is held from the first head to
// the last.
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "coprin4_edm_bag.h"
#include "coprin6_edm_bag.h"
#include "rib_client.h"
#include "rib_db.h"
#include "rib_debug.h"
#include "rib_lock.h"
#include "rib_msgcat.h"
#include "rib_opaque_db.h"
#include "rib_server_edm.h"
#include "rib_server_edm_show.h"
#include "rib_show_util.h"

namespace {
constexpr size_t k_text_max = RIB_EDM_OPAQUE_TEXT_MAX;
constexpr uint32_t k_list_max = 64;

bool head_deleted(const rib_opaque_head_t *h)
{
    return h->empty || (h->cdata && (h->cdata->flags & RIB_OPAQUE_CD_EXPLICIT_DEL));
}
bool in_view(const rib_opaque_head_t *h, int deleted) { return head_deleted(h) == (deleted != 0); }

std::string hex_bytes(const uint8_t *b, uint32_t n)
{
    std::string s;
    char two[4];
    for (uint32_t i = 0; i < n; i++) {
        snprintf(two, sizeof two, i ? ":%02x" : "%02x", b[i]);
        s += two;
    }
    return s;
}

bool parse_dec(const char *s, uint64_t max, uint64_t *out)
{
    if (!s || !*s || *s == '-' || *s == '+')
        return false;
    char *end = nullptr;
    const unsigned long long v = strtoull(s, &end, 10);
    if (*end || v > max)
        return false;
    *out = v;
    return true;
}

int hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
}  // namespace

namespace {
uint32_t be32_at(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

// An adjacency's key is its neighbour's address (4 bytes for type 14, 16
// for type 15) and an interface handle; other sizes are not an adjacency's.
bool adjacency_key(uint32_t type, uint32_t key_len, const uint8_t *key, std::string *out)
{
    const bool v4 = type == IP_OPAQUE_TYPE_IPV4_ADJ;
    const uint32_t alen = v4 ? 4 : 16;
    if ((type != IP_OPAQUE_TYPE_IPV4_ADJ && type != IP_OPAQUE_TYPE_IPV6_ADJ) || key_len != alen + 4)
        return false;
    char addr[INET6_ADDRSTRLEN], ifh[16];
    if (!inet_ntop(v4 ? AF_INET : AF_INET6, key, addr, sizeof addr))
        return false;
    snprintf(ifh, sizeof ifh, "0x%x", be32_at(key + alen));
    *out = std::string("addr=") + addr + " ifh=" + ifh;
    return true;
}
}  // namespace

// The opaque text decoders render the bytes in hexadecimal, except an
// adjacency's: its key names the neighbour and interface, its data starts
// with a 32-bit preference before the rewrite bytes.
int show_rib_opaque_key_string(uint32_t type, uint32_t key_len, const uint8_t *key, char *out, size_t size)
{
    std::string s;
    if (!adjacency_key(type, key_len, key, &s))
        s = hex_bytes(key, key_len);
    if (s.size() + 1 > size)
        return -1;
    memcpy(out, s.c_str(), s.size() + 1);
    return 0;
}

bool rib_edm_opaque_key_string(uint32_t type, uint32_t key_len, const uint8_t *key, char out[RIB_EDM_OPAQUE_TEXT_MAX])
{
    memset(out, 0, RIB_EDM_OPAQUE_TEXT_MAX);
    return show_rib_opaque_key_string(type, key_len, key, out, RIB_EDM_OPAQUE_TEXT_MAX) == 0;
}

int show_rib_opaque_data_string(uint32_t type, uint32_t key_len, const uint8_t *key, uint32_t data_len,
                                const uint8_t *data, char *out, size_t size)
{
    std::string s;
    if (adjacency_key(type, key_len, key, &s) && data_len >= 4) {
        s = "pref=" + std::to_string(be32_at(data));
        if (data_len > 4)
            s += " rewrite=" + hex_bytes(data + 4, data_len - 4);
    } else {
        s = hex_bytes(data, data_len);
    }
    if (s.size() + 1 > size)
        return -1;
    memcpy(out, s.c_str(), s.size() + 1);
    return 0;
}

zumet rib_edm_opaque_bag_encode(void **buf, uint32_t *len, const rib_opaque_head_t *h,
                                const rib_opaque_client_data_t *d)
{
    coprin6_edm_opaque_obj_t rec{};
    std::vector<char> key_text(k_text_max, 0), data_text(k_text_max, 0);
    rec.key.len = h->key_len;
    rec.key.data = h->key;
    rec.Type = d ? h->type : IP_OPAQUE_TYPE_MAX;
    rec.ProtocolID = rec.ClientID = 0xffff;
    if (d) {
        rec.data.len = d->data_len;
        rec.data.data = const_cast<uint8_t *>(d->data);
        rec.ProtocolID = d->protoid;
        rec.ClientID = d->client_id;
        rec.Distance = d->distance;
        rec.Flags = d->flags;
        for (const rib_opaque_client_data_t *x = h->cdata ? h->cdata->next : nullptr; x; x = x->next)
            rec.NumBackups++;
        rec.is_decoded_key = rib_edm_opaque_key_string(h->type, h->key_len, h->key, key_text.data());
        rec.is_decoded_data = show_rib_opaque_data_string(h->type, h->key_len, h->key, d->data_len, d->data,
                                                          data_text.data(), k_text_max) == 0;
        rec.DecodedKey = key_text.data();
        rec.DecodedData = data_text.data();
        if (rib_debug_on(RIB_DEBUG_EDM))
            rib_debug_line(RIB_DEBUG_EDM, "%s%s: Found: type=%d, clientid=%d, protoid=%d, key size=%d, data size=%d, key=%s",
                           rib_debug_pre(RIB_DEBUG_EDM, nullptr), "rib_edm_opaque_bag_fill", (int)h->type,
                           (int)d->client_id, (int)d->protoid, (int)h->key_len, (int)d->data_len, key_text.data());
    }
    return bag_encode(buf, len, &rec, rib_edm_desc(&coprin6_edm_opaque_obj_bag, &coprin4_edm_opaque_obj_bag));
}

zumet rib_edm_table_opaque_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 10)
        return DRAVO_ERR_BAD_REQUEST;
    // The request is written before any of its keys is read.
    if (rib_debug_on(RIB_DEBUG_EDM)) {
        auto key = [&](uint32_t i) {
            const char *t = rib_edm_key_text(args, i);
            return t ? t : "";
        };
        rib_debug_line(RIB_DEBUG_EDM,
                       "%s%s: Lookup vrf='%s', afi='%s', safi='%s', tbl='%s', clientid='%s', protoid='%s', key_type='%s', key_size='%s', data_size='%s', key_str='%s'",
                       rib_debug_pre(RIB_DEBUG_EDM, nullptr), "rib_edm_table_opaque_get", key(0), key(1), key(2),
                       key(3), key(4), key(5), key(6), key(7), key(8), key(9));
    }
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_id_from_keys(args, 0, &tableid); rc != 0)
        return rc;
    uint64_t client = 0, proto = 0, type = 0, ks = 0;
    const char *k = rib_edm_key_text(args, 9);
    if (!parse_dec(rib_edm_key_text(args, 4), 0xffff, &client) || !parse_dec(rib_edm_key_text(args, 5), 0xffff, &proto) ||
        !parse_dec(rib_edm_key_text(args, 6), IP_OPAQUE_TYPE_MAX - 1, &type) ||
        !parse_dec(rib_edm_key_text(args, 7), UINT32_MAX, &ks) || !k)
        return DRAVO_ERR_BAD_REQUEST;
    // Two hex digits a byte and one separator between bytes: a size the
    // text cannot hold is refused before anything is allocated for it.
    const size_t klen = strlen(k);
    if (ks && (ks > (klen + 1) / 3 || klen < ks * 3 - 1))
        return DRAVO_ERR_BAD_REQUEST;
    std::vector<uint8_t> key(ks);
    for (uint64_t i = 0; i < ks; i++) {
        const int hi = hexval(k[3 * i]), lo = hexval(k[3 * i + 1]);
        if (hi < 0 || lo < 0)
            return DRAVO_ERR_BAD_REQUEST;
        key[i] = (uint8_t)(hi << 4 | lo);
    }
    rib_edm_db_hold h("rib_edm_table_opaque_get");
    if (zumet rc = rib_db_lookup(tableid, &h.db, 0, h.caller); rc != 0)
        return rc;
    rib_edm_read_lock lock(h.db->opaque_db.lock, h.caller);
    rib_opaque_head_t *head = rib_opaque_head_find(&h.db->opaque_db, (uint32_t)type, (uint32_t)ks, key.data());
    if (!head || head_deleted(head))
        return DRAVO_ERR_NOT_FOUND;
    rib_opaque_client_data_t *pred = nullptr;
    rib_opaque_client_data_t *d = rib_opaque_proto_client_data_find(head, (uint16_t)client, (uint16_t)proto, &pred);
    if (!d)
        return DRAVO_ERR_NOT_FOUND;
    void *buf = nullptr;
    uint32_t len = 0;
    if (zumet rc = rib_edm_opaque_bag_encode(&buf, &len, head, d); rc != 0)
        return rc;
    rib_edm_get_reply(info, buf, len);
    return 0;
}

zumet rib_edm_table_opaque_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 10)
        return DRAVO_ERR_BAD_REQUEST;
    auto key = [&](uint32_t i) {
        const char *x = rib_edm_key_text(args, i);
        return x ? x : "";
    };
    const char *pre = rib_debug_pre(RIB_DEBUG_EDM, nullptr);
    dravo_edm_list_t list = nullptr;
    if (zumet rc = dravo_edm_list_create(&list); rc != 0)
        return rc;
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_id_from_keys(args, 0, &tableid); rc != 0) {
        const int afi = (int)rib_edm_afi_from_text(key(1)), safi = (int)rib_edm_safi_from_text(key(2));
        if (rc == DRAVO_ERR_NOT_FOUND)
            rib_debug_line(RIB_DEBUG_EDM, "%sInvalid table id: afi=%d, safi=%d, vrf='%s', tbl='%s'", pre, afi, safi,
                           key(0), key(3));
        else if (rc != DRAVO_ERR_BAD_REQUEST)
            rib_debug_line(RIB_DEBUG_EDM, "%sLookup failure: afi=%d, safi=%d, vrf='%s', tbl='%s'", pre, afi, safi,
                           key(0), key(3));
        dravo_edm_list_free(list);
        return rc;
    }
    const bool filtered = rib_edm_key_text(args, 4) || rib_edm_key_text(args, 5) || rib_edm_key_text(args, 6);
    rib_edm_db_hold h("rib_edm_table_opaque_list");
    if (zumet rc = rib_db_lookup(tableid, &h.db, 0, h.caller); rc != 0) {
        dravo_edm_list_free(list);
        return rc;
    }
    rib_edm_read_lock lock(h.db->opaque_db.lock, h.caller);
    uint32_t n = 0;
    for (uint32_t t = 0; t < IP_OPAQUE_TYPE_MAX && n < k_list_max; t++) {
        for (rib_opaque_head_t *o = rib_opaque_db_first_head_of_type(&h.db->opaque_db, t); o && n < k_list_max;
             o = rib_opaque_db_next_head(&h.db->opaque_db, o)) {
            if (!in_view(o, 0))
                continue;
            for (const rib_opaque_client_data_t *d = o->cdata; d && n < k_list_max; d = d->next) {
                if (filtered) {
                    RIB_ERRMSG(generic_error, "bag overflow", "rib_edm_table_opaque_list");
                    dravo_edm_list_free(list);
                    return DRAVO_ERR_NOT_FOUND;
                }
                const char *fn = "rib_edm_table_opaque_list";
                if (rib_debug_on(RIB_DEBUG_EDM))
                    rib_debug_line(RIB_DEBUG_EDM,
                                   "%s%s: [0x%08x] vrf='%s', afi='%s', safi='%s', tbl='%s', clientid=%d, protoid=%d, key_type=%d",
                                   pre, fn, tableid, key(0), key(1), key(2), key(3), (int)d->client_id,
                                   (int)d->protoid, (int)t);
                const std::string ktext = hex_bytes(o->key, o->key_len);
                std::string name = std::to_string(d->client_id) + "," + std::to_string(d->protoid) + "," +
                                   std::to_string(t) + "," + std::to_string(o->key_len) + "," +
                                   std::to_string(d->data_len) + "," + ktext;
                if (d->data_len)
                    name += ":" + hex_bytes(d->data, d->data_len);
                if (rib_debug_on(RIB_DEBUG_EDM)) {
                    // Each text beside the room its bytes take (three
                    // characters a byte, the last one its end).
                    const std::string dtext = hex_bytes(d->data, d->data_len);
                    rib_debug_line(RIB_DEBUG_EDM, "%s%s: [0x%08x] key_size=%d, key_str=[%zu/%zu]='%s'", pre, fn,
                                   tableid, (int)o->key_len, ktext.size(), (size_t)o->key_len * 3, ktext.c_str());
                    rib_debug_line(RIB_DEBUG_EDM, "%s%s: [0x%08x] data_size=%d, data_str=[%zu/%zu]='%s'", pre, fn,
                                   tableid, (int)d->data_len, dtext.size(), (size_t)d->data_len * 3, dtext.c_str());
                    rib_debug_line(RIB_DEBUG_EDM, "%s%s: [0x%08x] edm_str=[%zu/%zu]='%s'", pre, fn, tableid,
                                   name.size(), name.size() + 1, name.c_str());
                }
                if (zumet rc = dravo_edm_list_add(list, name.c_str(), DRAVO_ITEM_DATATYPE_BAG, 0); rc != 0) {
                    dravo_edm_list_free(list);
                    return rc;
                }
                // The list takes no start name: it ends at its 64th name.
                if (++n == k_list_max)
                    dravo_edm_list_set_more_flag(list);
            }
        }
    }
    info->list = list;
    return 0;
}

namespace {
zumet rib_edm_client_opaque_summary_get_int(dravo_edm_info_t *info, const backend_args_t *args, int deleted)
{
    if (!info || !args || args->nkeys < 2)
        return DRAVO_ERR_BAD_REQUEST;
    uint64_t client = 0;
    if (!parse_dec(rib_edm_key_text(args, 0), 0xffff, &client))
        return DRAVO_ERR_BAD_REQUEST;
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_key(args, 1, &tableid); rc != 0)
        return rc;
    rib_edm_db_hold h(deleted ? "rib_edm_client_opaque_deleted_summary_get" : "rib_edm_client_opaque_summary_get");
    if (zumet rc = rib_db_lookup(tableid, &h.db, 0, h.caller); rc != 0)
        return rc;
    rib_edm_opaque_list_summary_t rec{};
    {
        rib_edm_read_lock lock(h.db->opaque_db.lock, h.caller);
        for (uint32_t t = 0; t < IP_OPAQUE_TYPE_MAX; t++) {
            rib_edm_opaque_summary_t &s = rec.opaque_list[t];
            for (rib_opaque_head_t *o = rib_opaque_db_first_head_of_type(&h.db->opaque_db, t); o;
                 o = rib_opaque_db_next_head(&h.db->opaque_db, o)) {
                if (!in_view(o, deleted))
                    continue;
                if (client == RIB_OPAQUE_ANY_CLIENT) {
                    s.OpaqueCount++;
                    s.OpaqueKeyTotalSizeInBytes += o->key_len;
                    for (const rib_opaque_client_data_t *d = o->cdata; d; d = d->next) {
                        s.ProtocolInstanceOpaqueCount++;
                        s.OpaqueDataTotalSizeInBytes += d->data_len;
                    }
                } else if (const rib_opaque_client_data_t *d =
                               rib_opaque_client_data_find(o, (uint16_t)client, nullptr)) {
                    s.OpaqueCount++;
                    s.ProtocolInstanceOpaqueCount++;
                    s.OpaqueKeyTotalSizeInBytes += o->key_len;
                    s.OpaqueDataTotalSizeInBytes += d->data_len;
                }
            }
            s.OpaqueTotalSizeInBytes = s.OpaqueKeyTotalSizeInBytes + s.OpaqueDataTotalSizeInBytes;
        }
    }
    return rib_edm_reply_record(info, &rec, &rib_edm_opaque_list_summary_bag);
}

zumet data_datalist(dravo_edm_info_t *info, const backend_args_t *args, int deleted)
{
    if (!info || !args || args->nkeys < 3)
        return DRAVO_ERR_BAD_REQUEST;
    uint64_t client = 0, type = 0;
    if (!parse_dec(rib_edm_key_text(args, 0), 0xffff, &client) ||
        !parse_dec(rib_edm_key_text(args, 2), IP_OPAQUE_TYPE_MAX - 1, &type))
        return DRAVO_ERR_BAD_REQUEST;
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_key(args, 1, &tableid); rc != 0)
        return rc;
    if (client <= 2498) {
        rib_client_t *c = nullptr;
        if (zumet rc = rib_client_lookup((rib_client_id_t)client, 0, &c, "rib_edm_client_opaque_datalist_int"); rc != 0)
            return rc;
        rib_client_release(c, "rib_edm_client_opaque_datalist_int");
    }
    rib_edm_db_hold h("rib_edm_client_opaque_datalist_int");
    if (zumet rc = rib_db_lookup(tableid, &h.db, 0, h.caller); rc != 0)
        return rc;
    rib_edm_read_lock lock(h.db->opaque_db.lock, h.caller);
    dravo_edm_list_t list = nullptr;
    if (zumet rc = dravo_edm_datalist_create(&list); rc != 0)
        return rc;
    uint32_t n = 0;
    for (rib_opaque_head_t *o = rib_opaque_db_first_head_of_type(&h.db->opaque_db, (uint32_t)type); o;
         o = rib_opaque_db_next_head(&h.db->opaque_db, o)) {
        if (!in_view(o, deleted))
            continue;
        for (const rib_opaque_client_data_t *d = o->cdata; d; d = d->next) {
            if (client != RIB_OPAQUE_ANY_CLIENT && d->client_id != client)
                continue;
            void *buf = nullptr;
            uint32_t len = 0;
            zumet rc = rib_edm_opaque_bag_encode(&buf, &len, o, d);
            if (rc == 0)
                rc = dravo_edm_datalist_add(list, std::to_string(n).c_str(), DRAVO_ITEM_DATATYPE_BAG, 0, buf, len);
            free(buf);
            if (rc != 0) {
                dravo_edm_datalist_free(list);
                return rc;
            }
            n++;
            if (client != RIB_OPAQUE_ANY_CLIENT)
                break;
        }
    }
    if (n == 0) {
        dravo_edm_datalist_free(list);
        return DRAVO_ERR_NOT_FOUND;
    }
    info->list = list;
    return 0;
}
}  // namespace

zumet rib_edm_client_opaque_summary_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    return rib_edm_client_opaque_summary_get_int(info, args, 0);
}
zumet rib_edm_client_opaque_deleted_summary_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    return rib_edm_client_opaque_summary_get_int(info, args, 1);
}
zumet rib_edm_client_opaque_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    return data_datalist(info, args, 0);
}
zumet rib_edm_client_opaque_deleted_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    return data_datalist(info, args, 1);
}
