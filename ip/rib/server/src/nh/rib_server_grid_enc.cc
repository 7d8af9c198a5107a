// GRID sync lists encoded for the update stream.
#include "rib_server_grid_enc.h"

#include <string.h>

#include <memory>
#include <new>

#include "rib_debug.h"
#include "rib_msgcat.h"
#include "rib_server_feid.h"
#include "rib_server_redist.h"
#include "rib_trace.h"
#include "tarnel/ondel_codec.h"
#include "tarnel/ondel_msgs.h"

namespace {
constexpr zumet k_enc_no_room = 0x42d29200u;
constexpr zumet k_enc_bad = 0xa2d28000u;
constexpr uint32_t k_enc_no_label = 0x100001u;
constexpr uint64_t k_tp_grid_overflow = RIB_TP(0x169); // keys, encoded length, room
constexpr uint64_t k_tp_grid_dropped = RIB_TP(0x16a);  // client, keys, error

// Work space of one list: the records the message points into.
struct work {
    std::unique_ptr<ondel_rib_encap_id_key[]> keys;
    std::unique_ptr<ondel_rib_encap_id[]> ids;
    std::unique_ptr<ondel_rib_msg_prefix[]> backups;
    std::unique_ptr<uint32_t[]> labels;
    std::unique_ptr<ondel_rib_encap_id_path_key_srv6_carrier_info[]> carriers;
};

void alloc_work(work *w, uint32_t n)
{
    w->keys.reset(new (std::nothrow) ondel_rib_encap_id_key[n]());
    w->ids.reset(new (std::nothrow) ondel_rib_encap_id[n]());
    w->backups.reset(new (std::nothrow) ondel_rib_msg_prefix[n * FIB_ENCAP_ID_MAX_BACKUPS]());
    w->labels.reset(new (std::nothrow) uint32_t[n * FIB_ENCAP_ID_MAX_LABELS]());
    w->carriers.reset(new (std::nothrow) ondel_rib_encap_id_path_key_srv6_carrier_info[n * FIB_ENCAP_ID_MAX_CARRIERS]());
    if (!w->keys || !w->ids || !w->backups || !w->labels || !w->carriers)
        RIB_NOMEM();
}

bool zero16(const uint8_t *b)
{
    for (int i = 0; i < 16; i++)
        if (b[i])
            return false;
    return true;
}

void fill_key(work *w, uint32_t i, const rib_grid_key_t *s)
{
    ondel_rib_encap_id_key *k = &w->keys[i];
    memset(k, 0, sizeof *k);
    k->value_1 = s->version;
    ondel_rib_encap_id_key_set_has_value_1(k, 1);
    k->value_2 = s->table_id;
    ondel_rib_encap_id_key_set_has_value_2(k, 1);
    k->value_16 = s->srv6_behavior;
    ondel_rib_encap_id_key_set_has_value_16(k, 1);
    rib_server_encode_ip_addr(&k->path_addr, &s->prefix, &s->prefix_len);
    ondel_rib_encap_id_key_set_has_path_addr(k, 1);
    k->path_prefix_len = s->prefix_len;
    ondel_rib_encap_id_key_set_has_path_prefix_len(k, 1);
    k->value_12 = s->local_label;
    ondel_rib_encap_id_key_set_has_value_12(k, 1);
    k->value_17 = s->attr_word;
    ondel_rib_encap_id_key_set_has_value_17(k, 1);
    k->key_type = s->key_type;
    ondel_rib_encap_id_key_set_has_key_type(k, 1);
    if (s->key_type == FIB_ENCAP_ID_KEY_PREFIX || s->key_type == FIB_ENCAP_ID_KEY_PATH_LIST)
        return;

    k->value_6 = s->ifh;
    ondel_rib_encap_id_key_set_has_value_6(k, 1);
    k->value_13 = s->ifh_type;
    ondel_rib_encap_id_key_set_has_value_13(k, 1);
    rib_server_encode_ip_addr(&k->key_addr, &s->nexthop, nullptr);
    ondel_rib_encap_id_key_set_has_key_addr(k, 1);
    k->value_8 = s->nh_table_id;
    ondel_rib_encap_id_key_set_has_value_8(k, 1);
    // The conversion into the RIB key already refused longer lists.
    RIB_ASSERT(s->num_backups <= FIB_ENCAP_ID_MAX_BACKUPS);
    if (s->num_backups) {
        ondel_rib_msg_prefix *b = &w->backups[i * FIB_ENCAP_ID_MAX_BACKUPS];
        for (uint8_t j = 0; j < s->num_backups; j++)
            rib_server_encode_ip_addr(&b[j], &s->backups[j], nullptr);
        k->key_prefixes = b;
        k->n_key_prefixes = s->num_backups;
        ondel_rib_encap_id_key_set_has_key_prefixes(k, 1);
    }
    if (s->binding_label != k_enc_no_label) {
        k->value_15 = s->binding_label;
        ondel_rib_encap_id_key_set_has_value_15(k, 1);
    }
    k->value_18 = s->path_flags;
    ondel_rib_encap_id_key_set_has_value_18(k, 1);
    k->value_19 = s->segment_list_id;
    ondel_rib_encap_id_key_set_has_value_19(k, 1);

    if (s->key_type == FIB_ENCAP_ID_KEY_SRV6) {
        RIB_ASSERT(s->u.srv6.count <= FIB_ENCAP_ID_MAX_CARRIERS);
        ondel_rib_encap_id_path_key_srv6_carriers &cs = k->carriers;
        ondel_rib_encap_id_path_key_srv6_carrier_info *ci = &w->carriers[i * FIB_ENCAP_ID_MAX_CARRIERS];
        for (uint8_t j = 0; j < s->u.srv6.count; j++) {
            const rib_grid_carrier_t &c = s->u.srv6.carriers[j];
            ci[j].sid_fmt = c.format;
            ondel_rib_encap_id_path_key_srv6_carrier_info_set_has_sid_fmt(&ci[j], 1);
            ci[j].num_slots = c.usid_slots;
            ondel_rib_encap_id_path_key_srv6_carrier_info_set_has_num_slots(&ci[j], 1);
            ci[j].sid.data = const_cast<uint8_t *>(c.sid);
            ci[j].sid.len = 16;
            ondel_rib_encap_id_path_key_srv6_carrier_info_set_has_sid(&ci[j], 1);
        }
        if (s->u.srv6.count) {
            cs.carriers = ci;
            cs.n_carriers = s->u.srv6.count;
            ondel_rib_encap_id_path_key_srv6_carriers_set_has_carriers(&cs, 1);
        }
        // The word's first byte chooses the alternative; its fifth byte is
        // the encapsulation function.
        uint8_t func = s->u.srv6.word[4];
        if (s->u.srv6.word[0]) {
            cs.oper.use_first = 1;
            ondel_rib_srv6_oper_type_set_has_use_first(&cs.oper, 1);
            cs.oper.first = func;
            ondel_rib_srv6_oper_type_set_has_first(&cs.oper, 1);
        } else {
            cs.oper.second = func;
            ondel_rib_srv6_oper_type_set_has_second(&cs.oper, 1);
        }
        ondel_rib_encap_id_path_key_srv6_carriers_set_has_oper(&cs, 1);
        ondel_rib_encap_id_key_set_has_carriers(k, 1);
        if (!zero16(s->via_srv6_sid)) {
            k->key_sid.data = const_cast<uint8_t *>(s->via_srv6_sid);
            k->key_sid.len = 16;
            ondel_rib_encap_id_key_set_has_key_sid(k, 1);
        }
        return;
    }
    RIB_ASSERT_MSG(s->key_type == FIB_ENCAP_ID_KEY_LABEL, "unknown encap id key type");
    RIB_ASSERT(s->u.label.count <= FIB_ENCAP_ID_MAX_LABELS);
    ondel_rib_encap_id_path_key_label &l = k->label;
    l.label_value = s->u.label.kind;
    ondel_rib_encap_id_path_key_label_set_has_label_value(&l, 1);
    uint32_t *labels = &w->labels[i * FIB_ENCAP_ID_MAX_LABELS];
    memcpy(labels, s->u.label.labels, s->u.label.count * sizeof labels[0]);
    l.labels = labels;
    l.n_labels = s->u.label.count;
    ondel_rib_encap_id_path_key_label_set_has_labels(&l, 1);
    ondel_rib_encap_id_key_set_has_label(k, 1);
}

// The message of the list, pointing into w and the list. n keys.
void fill_message(ondel_rib_grid_sync_list *m, work *w, const rib_grid_list_t *list)
{
    memset(m, 0, sizeof *m);
    uint32_t n = list->num_keys;
    for (uint32_t i = 0; i < n; i++) {
        fill_key(w, i, &list->keys[i]);
        // A deletion's entries stay empty: the reader counts one per key.
        if (list->add) {
            w->ids[i].encap_id = list->ids[i];
            ondel_rib_encap_id_set_has_encap_id(&w->ids[i], 1);
        }
    }
    m->keys = w->keys.get();
    m->n_keys = n;
    ondel_rib_grid_sync_list_set_has_keys(m, 1);
    m->encap_ids = w->ids.get();
    m->n_encap_ids = n;
    ondel_rib_grid_sync_list_set_has_encap_ids(m, 1);
    m->with_ids = list->add ? 1 : 0;
    ondel_rib_grid_sync_list_set_has_with_ids(m, 1);
}
}  // namespace

void rib_server_encode_ip_addr(ondel_rib_msg_prefix *msg, const rib_grid_addr_t *addr, const uint8_t *prefix_len)
{
    RIB_ASSERT(msg && addr);
    memset(msg, 0, sizeof *msg);
    if (addr->af == 10) {
        uint32_t n = prefix_len ? ((uint32_t)*prefix_len + 7) / 8 : 16;
        if (n > 16)
            n = 16;
        msg->ipv6_addr.data = const_cast<uint8_t *>(addr->addr);
        msg->ipv6_addr.len = n;
        ondel_rib_msg_prefix_set_has_ipv6_addr(msg, 1);
    } else {
        RIB_ASSERT_MSG(addr->af == 2, "unknown address family");
        uint32_t v;
        memcpy(&v, addr->addr, 4);
        if (v) {
            msg->ipv4_addr = v;
            ondel_rib_msg_prefix_set_has_ipv4_addr(msg, 1);
        }
    }
    msg->afi = addr->af;
    ondel_rib_msg_prefix_set_has_afi(msg, 1);
    msg->addr_len = addr->len;
    ondel_rib_msg_prefix_set_has_addr_len(msg, 1);
}

zumet rib_server_encode_grid_list_update(uint8_t *buf, uint32_t buf_len, const rib_grid_list_t *list,
                                         uint32_t *encoded_len)
{
    RIB_ASSERT(buf && encoded_len && list && list->num_keys);
    RIB_ASSERT(!list->add || list->ids);
    *encoded_len = 0;
    // Lists are one route's keys; a longer one is refused, not split.
    if (list->num_keys > RIB_GRID_ENC_MAX_KEYS) {
        rib_trace(RIB_TRACE_ERROR, k_tp_grid_overflow, (uint64_t)list->num_keys, 0ull, (uint64_t)buf_len);
        return k_enc_bad;
    }
    work w;
    alloc_work(&w, list->num_keys);
    ondel_rib_grid_sync_list m;
    fill_message(&m, &w, list);
    size_t len = ondel_rib_grid_sync_list_encode_ext(&m, buf, buf_len, nullptr, nullptr, 0);
    *encoded_len = (uint32_t)len;
    if (len > buf_len) {
        rib_trace(RIB_TRACE_ERROR, k_tp_grid_overflow, (uint64_t)list->num_keys, (uint64_t)len, (uint64_t)buf_len);
        return k_enc_no_room;
    }
    return 0;
}

size_t rib_server_grid_encode_callback(const gpb_encoding_visitor *v, uint8_t *buf, size_t space)
{
    auto *list = static_cast<const rib_grid_list_t *>(v->ctx);
    uint32_t room = space > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)space;
    uint32_t len = 0;
    zumet rc = rib_server_encode_grid_list_update(buf, room, list, &len);
    if (rc == k_enc_bad)
        return space + 1;
    return len;
}

zumet rib_server_pack_grid_item(rib_client_t *c, const rib_grid_list_t *item, uint8_t *dst, int64_t *left)
{
    // Refused before any encoding: the visitor cannot tell it from no room.
    if (item->num_keys > RIB_GRID_ENC_MAX_KEYS)
        return k_enc_bad;
    gpb_encoding_visitor v{rib_server_grid_encode_callback, nullptr, nullptr, 0, c, RIB_UPD_GRID, RIB_MSG_KIND_GRID,
                           const_cast<rib_grid_list_t *>(item)};
    return rib_server_redist_pack_gpb_message(&v, dst, left);
}

uint32_t rib_server_pack_grid_updates(rib_client_t *c, uint8_t *buf, int64_t *left)
{
    int64_t l = *left - RIB_UPDATE_HDR_LEN;
    if (l < 0)
        return 0;
    uint8_t *pos = buf + RIB_UPDATE_HDR_LEN;
    const int64_t min_room = rib_feid_v2_api_support() ? 552 : 536;
    uint32_t n = 0;
    while (l > min_room) {
        rib_grid_list_t *item = rib_grid_collection_item_dequeue();
        if (!item)
            break;
        int64_t before = l;
        zumet rc = rib_server_pack_grid_item(c, item, pos, &l);
        if (rc == k_enc_no_room) {
            rib_grid_collection_item_requeue(item);
            break;
        }
        if (rc != 0) {
            // A list no record of this client can carry would hold every
            // later one back: it is dropped and traced.
            rib_trace(RIB_TRACE_ERROR, k_tp_grid_dropped, (uint64_t)c->client_id, (uint64_t)item->num_keys,
                      (uint64_t)rc);
            rib_debug_line(RIB_DEBUG_ERRORS, "GRID list of %u keys not sent to client %s: %s", item->num_keys,
                           c->proc_name, zumet_strerror(rc));
            rib_grid_collection_item_free(item);
            continue;
        }
        pos += before - l;
        n++;
        rib_grid_collection_item_free(item);
    }
    if (!n)
        return 0;
    uint32_t len = (uint32_t)(*left - l);
    rib_update_header h{len, 0, 0};
    memcpy(buf, &h, sizeof h);
    rib_debug_line(RIB_DEBUG_REDIST, "%s Packed %u GRID lists to client %s, bytes packed %u",
                   rib_debug_pre(RIB_DEBUG_REDIST, nullptr), n, c->proc_name, len);
    *left = l;
    return len;
}
