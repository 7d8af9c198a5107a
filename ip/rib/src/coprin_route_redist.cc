// Redistributed routes in the family-independent form: the per-family
// route record (fixed part, path entries with their own entry lists, the
// route's entries) converted into the calling thread's block.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <type_traits>

#include "coprin.h"
#include "coprin_by_family.h"
#include "coprin_route_generic.h"
#include "coprin_route_record.h"
#include "rib_errors.h"
#include "rib_lib_msg.h"
#include "tarnel/rib_native.h"
#include "tarnel/rib_tlv.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

static_assert(sizeof(coprin_route2) == 3296, "redistributed route header");
static_assert(offsetof(coprin_route2, prefix) == 24 && offsetof(coprin_route2, local_label_protoid) == 48);
static_assert(offsetof(coprin_route2, srv6_func) == 52 && offsetof(coprin_route2, tag) == 60);
static_assert(offsetof(coprin_route2, table_version) == 80 && offsetof(coprin_route2, algo_label) == 96);
static_assert(offsetof(coprin_route2, attribute_id) == 3168 && offsetof(coprin_route2, extended_flags) == 3176);
static_assert(offsetof(coprin_route2, svd_type) == 3184 && offsetof(coprin_route2, aft_id) == 3192);
static_assert(offsetof(coprin_route2, flex_algo) == 3220 && offsetof(coprin_route2, num_algo_labels) == 3228);
static_assert(offsetof(coprin_route2, advertisement) == 3232 && offsetof(coprin_route2, attrs) == 3248);
static_assert(offsetof(coprin_path, iid_attr) == 5104 && offsetof(coprin_path, ip_tunnel_info) == 5168);

namespace {
constexpr size_t k_rr_block = 5541088;
constexpr uint32_t k_rr_max_comms = 8, k_rr_max_sids = 24, k_rr_max_nnh = 512, k_rr_max_stack = 10;

// The server's record is not trusted: a malformed one is logged and
// dropped, and the caller reads on.
coprin_route2 *rr_corrupt(const char *what)
{
    RIB_LIB_ERRMSG(fetch_update, what);
    return nullptr;
}


pthread_key_t g_rr_key;
pthread_once_t g_rr_once = PTHREAD_ONCE_INIT;
bool g_rr_key_ok;
void rr_make_key()
{
    int e = pthread_key_create(&g_rr_key, free);
    g_rr_key_ok = e == 0;
    if (!g_rr_key_ok)
        syslog(LOG_ERR, "%s:%d: per-thread key for redistributed routes: %s", __FILE__, __LINE__, strerror(e));
}
uint8_t *rr_block()
{
    pthread_once(&g_rr_once, rr_make_key);
    if (!g_rr_key_ok)
        return nullptr;
    auto *b = static_cast<uint8_t *>(pthread_getspecific(g_rr_key));
    if (b)
        return b;
    b = static_cast<uint8_t *>(malloc(k_rr_block));
    if (!b) {
        // A route handed on without its block would be lost unseen.
        fputs("Out of memory!\n", stderr);
        abort();
    }
    if (pthread_setspecific(g_rr_key, b) != 0) {
        free(b);
        b = nullptr;
    }
    return b;
}

// One path sub-entry into the path. False: the record is corrupt.
bool rr_path_sub(const coprin_rec_family &f, coprin_path &p, uint32_t &backups, uint8_t *sub, const char **why)
{
    const uint16_t type = rib_tlv_type(sub), len = rib_tlv_len(sub);
    const uint8_t *v = sub + RIB_TLV_HDR_LEN;
    switch (type) {
    case 5: {  // extended communities
        if (len < 4)
            break;
        uint32_t n = rib_rd_be16(v);
        if (n > (len - 4u) / 8)
            n = (len - 4u) / 8;
        if (n > k_rr_max_comms)
            n = k_rr_max_comms;
        p.num_ecomms = (uint16_t)n;
        p.ecomm_flags = rib_rd_be16(v + 2);
        // The list runs past the record into the path's tail.
        uint8_t *list = reinterpret_cast<uint8_t *>(&p) + offsetof(coprin_path, ecomms);
        for (uint32_t k = 0; k < n; k++) {
            uint64_t c = rib_rd_be64(v + 4 + 8 * k);
            memcpy(list + 8 * k, &c, 8);
        }
        break;
    }
    case 12:  // the IPv6 next hop of an IPv4 path: not carried over
        break;
    case 13:
        if (len >= 4)
            p.nhid = rib_rd_be32(v);
        break;
    case 17:
        if (len >= 4)
            p.binding_label = rib_rd_be32(v);
        break;
    case 18: {  // resolving prefix: its address, then its length
        uint32_t area = len >= 20 ? 16 : f.alen;
        if (len >= area + 4) {
            memset(p.nh_prefix_address, 0, sizeof p.nh_prefix_address);
            memcpy(p.nh_prefix_address, v, f.alen);
            p.nh_prefix_len = (int32_t)rib_rd_be32(v + area);
        }
        break;
    }
    case 20:
    case 21:  // next-next-hops: the value at 4; addresses as stored
        if (len >= 8 && p.num_nnh < k_rr_max_nnh && (type == 21 || v[0] <= 1)) {
            coprin_nnh &n = p.nnh[p.num_nnh++];
            n.kind = type == 20 ? 1 : 2;
            n.value = type == 20 ? coprin_rec_host<uint32_t>(v + 4) : rib_rd_be32(v + 4);
        }
        break;
    case 22:
        if (len >= 4)
            p.ifindex_attr = rib_rd_be32(v);
        break;
    case 23:
    case 102: {  // SRv6 SIDs: byte 0 version, 3 count, 11 headend, 12 format, entries from 16
        const uint32_t esz = type == 23 ? 24 : 32;
        if (len < 16)
            break;
        uint32_t n = v[3];
        if (n > (len - 16u) / esz)
            n = (len - 16u) / esz;
        for (uint32_t k = 0; k < n && p.num_srv6_sids < k_rr_max_sids; k++)
            memcpy(p.srv6_sid_info[p.num_srv6_sids++], v + 16 + k * esz, esz);
        p.srv6_headend = v[11];
        p.srv6_format = type == 23 && v[0] < 2 ? 1 : v[12];
        break;
    }
    case 26:  // internal id: a header word, then the attribute
        if (len >= 8 + sizeof p.iid_attr) {
            memcpy(p.iid_attr, v + 8, sizeof p.iid_attr);
        } else if (len == 12) {
            uint32_t a = rib_rd_be32(v + 4), b = rib_rd_be32(v + 8);
            memcpy(p.iid_attr, &a, 4);
            memcpy(p.iid_attr + 32, &b, 4);
        }
        break;
    case 28:  // layer-2 information: a header word, then two or four words
        if (len >= 12) {
            uint32_t words = (len - 4u) / 4 > 4 ? 4 : (len - 4u) / 4;
            for (uint32_t k = 0; k < words; k++) {
                uint32_t w = rib_rd_be32(v + 4 + 4 * k);
                memcpy(p.l2_info + 4 * k, &w, 4);
            }
        }
        break;
    case 39:  // remote backup addresses: two at most
        if (backups >= 2) {
            *why = "Corrupt buffer? - more than 2 remote backup addresses";
            return false;
        }
        if (len >= f.alen)
            memcpy(p.remote_backup[backups], v, f.alen);
        backups++;
        break;
    case 43: {  // label stack: 1, 10, count, then the labels
        if (len < 4)
            break;
        uint32_t n = v[3];
        if (n <= k_rr_max_stack && len >= 4 + 4 * n) {
            for (uint32_t k = 0; k < k_rr_max_stack; k++)
                p.labels[k] = k < n ? rib_rd_be32(v + 4 + 4 * k) : RIB_NO_LABEL;
            p.num_labels = (uint8_t)n;
        }
        break;
    }
    case 100:
        if (len >= 5)
            p.recursion_len = v[4];
        break;
    case 101:  // via SRv6 SID: a header word, the SID at 8 and its value word
        if (len >= 28) {
            memcpy(p.via_srv6_sid, v + 8, 16);
            uint32_t w = rib_rd_be32(v + 24);
            memcpy(p.via_srv6_sid + 16, &w, 4);
        }
        break;
    case 103:
        if (len >= 4) {
            uint32_t g = rib_rd_be32(v);
            memcpy(p.grouping_info, &g, 4);
        }
        break;
    case 105:  // IP tunnel: 10-bit flags, 24-bit EVNI and VNI, tunnel id, endpoint id
        if (len >= 24) {
            uint16_t fl = rib_rd_be16(v) & 0x3FF;
            uint32_t evni = rib_rd_be32(v + 4) & 0xFFFFFF, vni = rib_rd_be32(v + 8) & 0xFFFFFF;
            uint32_t tid = rib_rd_be32(v + 12);
            uint64_t rtep = rib_rd_be64(v + 16);
            memcpy(p.ip_tunnel_info, &fl, 2);
            memcpy(p.ip_tunnel_info + 4, &evni, 4);
            memcpy(p.ip_tunnel_info + 8, &vni, 4);
            memcpy(p.ip_tunnel_info + 12, &tid, 4);
            memcpy(p.ip_tunnel_info + 16, &rtep, 8);
        }
        break;
    case 106:
        if (len >= 16) {
            uint64_t id = rib_rd_be64(v);
            uint32_t a = rib_rd_be32(v + 8), b = rib_rd_be32(v + 12);
            memcpy(p.via_aft_id, &id, 8);
            memcpy(p.via_aft_id + 8, &a, 4);
            memcpy(p.via_aft_id + 12, &b, 4);
        }
        break;
    case 109:
        if (len >= 8) {
            p.sl_id_type = rib_rd_be32(v);
            p.sl_id = rib_rd_be32(v + 4);
        }
        break;
    default:
        *why = "Corrupt buffer? - unknown path entry";
        return false;
    }
    return true;
}

// The route entries after the paths into the header.
void rr_route_entries(coprin_rec_cursor &c, coprin_route2 *out)
{
    uint8_t algo = 0;
    bool has_algo = false;
    while (uint8_t *it = c.next()) {
        const uint16_t len = rib_tlv_len(it);
        const uint8_t *v = it + RIB_TLV_HDR_LEN;
        switch (rib_tlv_type(it)) {
        case 16:
            if (len >= 1)
                out->forwarding_class = v[0];
            break;
        case 19:  // host order, as the server wrote it
            if (len >= 8)
                out->extended_flags = coprin_rec_host<uint64_t>(v);
            break;
        case 24:
            if (len >= 8 && rib_rd_be32(v))
                out->srv6_func = rib_rd_be32(v + 4);
            if (len > 15 && rib_rd_be32(v))
                out->srv6_fmt = rib_rd_be32(v + 12);
            break;
        case 25:  // one algorithm label: 1, version, 0, algorithm, label, metric
            if (len >= 12 && v[0] <= 1 && out->num_algo_labels < COPRIN_ROUTE2_MAX_ALGO_LABELS) {
                coprin_algo_label &a = out->algo_label[out->num_algo_labels++];
                a.algo_id = v[3];
                a.label = rib_rd_be32(v + 4);
                a.metric = v[1] < 2 ? 0xFFFFFFFFu : rib_rd_be32(v + 8);
            }
            break;
        case 27:
            if (len >= 1) {
                algo = v[0];
                has_algo = true;
            }
            break;
        case 29:
            if (len >= 5 && v[1] < 2)
                out->l2_type = v[4];
            break;
        case 107:
            if (len >= 24) {
                out->aft_id.aft_id = rib_rd_be64(v);
                out->aft_id.vrf_id = rib_rd_be32(v + 8);
                out->aft_id.transaction_id = rib_rd_be64(v + 16);
            }
            break;
        case 108:  // the change time, then the table version
            if (len >= 16) {
                out->modify_time_ns = rib_rd_be64(v);
                out->table_version = rib_rd_be64(v + 8);
            }
            break;
        default:
            break;
        }
    }
    if (has_algo) {
        out->flex_algo[3] = algo;
        if (out->extended_flags & 0x4)
            memcpy(out->flex_algo_sr, out->flex_algo, 4);
    }
}

// The route's attribute arrays behind the paths: a count word, then the
// entries as they came. False when the block cannot hold them.
bool rr_copy_attrs(const coprin_rec_family &f, const uint8_t *r, coprin_route2 *out, uint8_t *&w, uint8_t *block_end)
{
    const uint32_t refs = f.fixed - 56;
    for (int k = 0; k < 6; k++) {
        uint8_t *v;
        memcpy(&v, r + refs + 8 * (k + 1), sizeof v);
        if (!v)
            continue;
        const uint32_t esz = k == 0 ? f.mvpn_entry : 12, len = rib_tlv_len(v - RIB_TLV_HDR_LEN);
        uint32_t n = len < 4 ? 0 : coprin_rec_host<uint16_t>(v + 2);
        if (n > (len - 4u) / esz)
            n = (len - 4u) / esz;
        if (w + 4 + (size_t)n * esz > block_end)
            return false;
        memcpy(w, &n, 4);
        memcpy(w + 4, v + 4, (size_t)n * esz);
        out->attrs[k] = w;
        w += 4 + (size_t)n * esz;
        w += (8 - (uintptr_t)w % 8) % 8;
    }
    return true;
}

coprin_route2 *rr_convert(const coprin_rec_family &f, uint8_t *r, uint8_t *end, size_t *used)
{
    if (!r)
        return nullptr;
    uint8_t *blk = rr_block();
    if (!blk)
        return nullptr;
    auto *out = reinterpret_cast<coprin_route2 *>(blk);
    uint8_t *const block_end = blk + k_rr_block;
    // The whole header is this route's: nothing of the thread's previous
    // route (its table version and change time above all) may stay.
    memset(out, 0, sizeof *out);
    coprin_rec_read_head(f, r, out);
    const uint32_t d = f.d, n = r[3];
    out->local_label = coprin_rec_host<uint32_t>(r + 36 - d);
    out->local_label_protoid = coprin_rec_host<uint16_t>(r + 40 - d);
    out->svd_type = r[68 - d] & 3;
    memcpy(&out->advertisement, r + f.fixed - 56, sizeof out->advertisement);

    coprin_rec_cursor c{r + f.fixed, end};
    uint8_t *w = out->paths;
    for (uint32_t i = 0; i < n; i++) {
        if (w + sizeof(coprin_path) + 8 * k_rr_max_comms > block_end)
            return rr_corrupt("Corrupt buffer? - route larger than its block");
        auto &p = *reinterpret_cast<coprin_path *>(w);
        memset(&p, 0, sizeof p);
        uint8_t *it = c.next();
        if (!it || rib_tlv_type(it) != 4)
            return rr_corrupt("Corrupt buffer? - path entry expected");
        uint8_t *v = it + RIB_TLV_HDR_LEN;
        if (!coprin_rec_read_path(f, v, rib_tlv_len(it), p))
            return rr_corrupt("Corrupt buffer? - path entry too short");
        p.load_metric = coprin_rec_host<uint32_t>(v + 52 - f.pd);
        p.num_remote_backups = v[79 - f.pd];
        const char *why = nullptr;
        uint32_t backups = 0;
        while (uint8_t *sub = c.next())
            if (!rr_path_sub(f, p, backups, sub, &why))
                return rr_corrupt(why);
        if (!c.delim())
            return rr_corrupt("Corrupt buffer? - path entry list cut short");
        if (p.num_ecomms && !out->ecomm)
            out->ecomm = reinterpret_cast<uint8_t *>(&p.num_ecomms);
        w += COPRIN_PATH2_SIZE(&p);
    }
    if (!rr_copy_attrs(f, r, out, w, block_end))
        return rr_corrupt("Corrupt buffer? - attributes larger than the block");
    rr_route_entries(c, out);
    if (used)
        *used = (size_t)(w - blk);
    return out;
}
}  // namespace

EXPORT coprin_route2 *coprin_route_redist_v6_to_generic(ipv6_routetype *in)
{
    auto *r = reinterpret_cast<uint8_t *>(in);
    return rr_convert(k_coprin_rec_v6, r, r + sizeof *in, nullptr);
}

EXPORT coprin_route2 *coprin_route_redist_v4_to_generic(ipv4_routetype *in)
{
    auto *r = reinterpret_cast<uint8_t *>(in);
    return rr_convert(k_coprin_rec_v4, r, r + sizeof *in, nullptr);
}

namespace {
// One path of a protocol-buffer route into a generic path; false when the
// block cannot hold it.
bool rr_pb_path(uint32_t afi, const rib_pathtype &in, uint8_t *w, uint8_t *block_end)
{
    const uint32_t comms = in.ecomm.count;
    if (w + sizeof(coprin_path) + 8u * comms > block_end)
        return false;
    auto &p = *reinterpret_cast<coprin_path *>(w);
    memset(&p, 0, sizeof p);
    p.nh_table_id = in.nh_value_1;
    p.ifh = in.nh_value_2;
    p.flags = in.flags;
    memcpy(p.nh_address, in.nh_address, sizeof p.nh_address);
    memcpy(p.infosource, in.infosource.addr, sizeof p.infosource);
    p.infosource_afi = in.infosource.afi ? in.infosource.afi : afi;
    if (in.nh_prefix_len < 0) {
        memset(p.nh_prefix_address, 0xFF, sizeof p.nh_prefix_address);
        p.nh_prefix_len = -1;
    } else {
        memcpy(p.nh_prefix_address, in.nh_prefix_address, sizeof p.nh_prefix_address);
        p.nh_prefix_len = in.nh_prefix_len;
    }
    p.load_metric = in.load_metric;
    static_assert(sizeof p.labels == sizeof in.nh_labels);
    memcpy(p.labels, in.nh_labels, sizeof p.labels);
    p.num_labels = in.nh_num_labels;
    p.tunnel_id = in.nh_value_10;
    p.area_id = in.nh_value_11;
    p.path_id = in.path_id;
    p.backup_path_id = in.backup_path_id;
    p.num_remote_backups = in.nh_num_addresses;
    memcpy(p.remote_backup, in.nh_addresses, sizeof p.remote_backup);
    p.recursion_len = in.recursion_len;
    p.nhid = in.nh_value_16;
    memcpy(p.ipv6_nh, in.nh_ipv6_address, sizeof p.ipv6_nh);
    p.binding_label = in.nh_value_19;
    memcpy(p.via_srv6_sid, in.via_srv6_sid.addr, 16);
    memcpy(p.via_srv6_sid + 16, &in.via_srv6_sid.value, 4);
    p.num_nnh = in.nh_num_nnh > k_rr_max_nnh ? (uint16_t)k_rr_max_nnh : in.nh_num_nnh;
    for (uint32_t k = 0; k < p.num_nnh; k++) {
        p.nnh[k].kind = in.nh_nnh[k].afi;
        p.nnh[k].value = in.nh_nnh[k].value;
    }
    p.ifindex_attr = in.nh_value_22;
    p.num_srv6_sids = in.num_srv6_sids > k_rr_max_sids ? (uint8_t)k_rr_max_sids : in.num_srv6_sids;
    static_assert(sizeof in.srv6_sid_info[0] == sizeof p.srv6_sid_info[0]);
    memcpy(p.srv6_sid_info, in.srv6_sid_info, sizeof p.srv6_sid_info[0] * p.num_srv6_sids);
    p.srv6_headend = in.nh_value_25;
    p.srv6_format = in.nh_value_31;
    // The IID as the entry form leaves it: the id first, the context word at 32.
    memcpy(p.iid_attr, &in.nh_iid_attr.id, 4);
    memcpy(p.iid_attr + 4, in.nh_iid_attr.prefix_addr, 16);
    p.iid_attr[20] = in.nh_iid_attr.afi;
    p.iid_attr[21] = in.nh_iid_attr.prefix_len;
    memcpy(p.iid_attr + 32, &in.nh_iid_attr.value, 4);
    memcpy(p.l2_info, in.l2_info, sizeof p.l2_info);
    memcpy(p.grouping_info, &in.grouping_info.grouping_id, 4);
    memcpy(p.ip_tunnel_info, &in.ip_tunnel_info.flags, 2);
    memcpy(p.ip_tunnel_info + 4, &in.ip_tunnel_info.evni, 4);
    memcpy(p.ip_tunnel_info + 8, &in.ip_tunnel_info.vni, 4);
    memcpy(p.ip_tunnel_info + 12, &in.ip_tunnel_info.tunnel_id, 4);
    memcpy(p.ip_tunnel_info + 16, &in.ip_tunnel_info.rtep_id, 8);
    memcpy(p.via_aft_id, &in.via_aft_id.aft_id, 8);
    memcpy(p.via_aft_id + 8, &in.via_aft_id.vrf_id, 4);
    memcpy(p.via_aft_id + 12, &in.via_aft_id.type, 4);
    p.sl_id_type = in.sl_id_info.sl_id_type;
    p.sl_id = in.sl_id_info.sl_id;
    p.num_ecomms = (uint16_t)comms;
    p.ecomm_flags = in.ecomm.tag;
    memcpy(w + offsetof(coprin_path, ecomms), in.ecomm.values, 8u * comms);
    return true;
}
}  // namespace

EXPORT coprin_route2 *coprin_route_pb_to_generic(const rib_routetype *in)
{
    if (!in)
        return nullptr;
    uint8_t *blk = rr_block();
    if (!blk)
        return nullptr;
    auto *out = reinterpret_cast<coprin_route2 *>(blk);
    uint8_t *const block_end = blk + k_rr_block;
    memset(out, 0, sizeof *out);
    out->afi = in->afi;
    out->prefix_len = in->prefix_len;
    out->aux = in->value_4;
    out->priority = in->value_5;
    out->traffic_index = in->value_19;
    out->paths_in_server = in->value_2;
    out->last_path_index = in->value_3;
    out->path_count = in->path_count;
    out->route_type = in->value_6;
    out->distance = in->distance;
    out->source = in->source;
    memcpy(out->prefix, in->prefix, sizeof out->prefix);
    out->table_id = in->value_9;
    out->local_label = in->local_label;
    out->local_label_protoid = in->local_label_protoid;
    out->srv6_func = in->srv6_func;
    out->srv6_fmt = in->srv6_fmt;
    out->tag = in->value_13;
    out->flags = in->flags;
    out->metric = in->metric;
    out->version = in->value_16;
    out->table_version = in->table_version;
    out->modify_time_ns = in->modify_time_ns;
    out->num_algo_labels = in->num_algo_labels > COPRIN_ROUTE2_MAX_ALGO_LABELS ? (uint16_t)COPRIN_ROUTE2_MAX_ALGO_LABELS
                                                                               : in->num_algo_labels;
    for (uint32_t k = 0; k < out->num_algo_labels; k++) {
        out->algo_label[k].algo_id = in->algo_label[k].algo_id;
        out->algo_label[k].label = in->algo_label[k].local_label;
        out->algo_label[k].metric = in->algo_label[k].metric;
    }
    out->attribute_id = in->attribute_id;
    out->precedence = in->value_20;
    out->qos_group = in->value_21;
    out->flow_tag = in->value_22;
    out->extended_flags = in->extended_flags;
    out->svd_type = in->value_25;
    out->l2_type = in->l2_info.type;
    if (in->aft_id_valid) {
        out->aft_id.aft_id = in->aft_id.aft_id;
        out->aft_id.vrf_id = in->aft_id.vrf_id;
        out->aft_id.transaction_id = in->aft_id.transaction_id;
    }
    out->flex_algo[3] = in->value_35;
    out->flex_algo_sr[3] = in->value_35_copy;
    // Both forms keep the list as a count word and the ids.
    out->advertisement = in->advertisement;

    const uint8_t *at = in->next_hops;
    uint8_t *w = out->paths;
    for (uint32_t i = 0; i < in->path_count; i++) {
        const auto &src = *reinterpret_cast<const rib_pathtype *>(at);
        if (!rr_pb_path(in->afi, src, w, block_end))
            return rr_corrupt("Corrupt buffer? - route larger than its block");
        auto &p = *reinterpret_cast<coprin_path *>(w);
        if (p.num_ecomms && !out->ecomm)
            out->ecomm = reinterpret_cast<uint8_t *>(&p.num_ecomms);
        at += RIB_PATH_BASE_LEN + 8u * src.ecomm.count;
        w += COPRIN_PATH2_SIZE(&p);
    }
    // Attribute arrays: u16 tag and u16 count become the count word; the
    // entries (value, then path index) keep their layout.
    for (int k = 0; k < 6; k++) {
        const uint8_t *b = in->generic_attrs[k];
        if (!b)
            continue;
        const uint32_t esz = (k == 0 ? (in->afi == 2 ? 24u : 12u) : 8u) + 4u;
        uint16_t n16;
        memcpy(&n16, b + 2, 2);
        const uint32_t n = n16;
        if (w + 4 + (size_t)n * esz > block_end)
            return rr_corrupt("Corrupt buffer? - attributes larger than the block");
        memcpy(w, &n, 4);
        memcpy(w + 4, b + 4, (size_t)n * esz);
        out->attrs[k] = w;
        w += 4 + (size_t)n * esz;
        w += (8 - (uintptr_t)w % 8) % 8;
    }
    return out;
}

namespace {
// A second-form lookup's route moved out of the thread's block into its own
// allocation, with its advertising protocols.
coprin_route2 *rr_own_copy(const coprin_rec_family &f, uint8_t *rec, size_t room, zumet *st)
{
    size_t used = 0;
    coprin_route2 *g = rr_convert(f, rec, rec + room, &used);
    if (!g) {
        *st = RIB_ERR_INVALID_ARG;
        return nullptr;
    }
    uint32_t adv_len = g->advertisement ? rib_tlv_len(g->advertisement - RIB_TLV_HDR_LEN) : 0;
    auto *copy = static_cast<uint8_t *>(malloc(used + adv_len));
    if (!copy) {
        *st = RIB_ERR_NOMEM;
        return nullptr;
    }
    memcpy(copy, g, used);
    auto *out = reinterpret_cast<coprin_route2 *>(copy);
    auto *blk = reinterpret_cast<uint8_t *>(g);
    if (out->ecomm)
        out->ecomm = copy + (out->ecomm - blk);
    for (uint8_t *&a : out->attrs)
        if (a)
            a = copy + (a - blk);
    if (adv_len) {
        memcpy(copy + used, g->advertisement, adv_len);
        out->advertisement = copy + used;
    }
    return out;
}

enum class rr_lookup { exact, longer, range };

// Room for a second-form lookup's route as the family's core copies it: the
// reply's whole route part, since a route of 128 paths with their entries
// outgrows the 128 slots of the family's route record.
constexpr size_t k_rr_lookup_room = COPRIN_ROUTE_LOOKUP_ROOM;
static_assert(k_rr_lookup_room >= sizeof(ipv6_routetype) && k_rr_lookup_room >= sizeof(ipv4_routetype));

// One second-form lookup through the family's core: 1 and a generic
// redistributed route of its own when one answers.
template <int AF>
int rr_lookup_af(rr_lookup kind, coprin_conn_p conn, uint32_t table, const void *addr, uint32_t a, uint32_t b,
                 coprin_route2 **route, zumet *status)
{
    constexpr uint32_t max_len = AF == 6 ? 128 : 32;
    zumet st = 0;
    int found = 0;
    if (route)
        *route = nullptr;
    // Too large for every thread's stack.
    auto *rec = static_cast<uint8_t *>(malloc(k_rr_lookup_room));
    if (!route) {
        st = RIB_ERR_INVALID_ARG;
    } else if (!rec) {
        st = RIB_ERR_NOMEM;
    } else if (kind != rr_lookup::range || (a <= b && b <= max_len)) {
        uint32_t plen = kind == rr_lookup::range ? b << 16 | a : a;
        uint32_t flags = kind == rr_lookup::exact ? b : kind == rr_lookup::longer ? 0x4 : 0x4000;
        int got = AF == 6 ? coprin6_route_lookup_internal_room(conn, table, addr, plen, flags, rec, k_rr_lookup_room, &st)
                          : coprin4_route_lookup_internal_room(conn, table, addr, plen, flags, rec, k_rr_lookup_room, &st);
        if (got && st == 0 &&
            (*route = rr_own_copy(AF == 6 ? k_coprin_rec_v6 : k_coprin_rec_v4, rec, k_rr_lookup_room, &st)))
            found = 1;
    }
    free(rec);
    if (status)
        *status = st;
    return found;
}

zumet rr_lookup2(coprin_conn_p conn, rr_lookup kind, uint32_t table, const void *addr, uint32_t a, uint32_t b,
                 int *found, coprin_route2 **route)
{
    if (found)
        *found = 0;
    if (route)
        *route = nullptr;
    uint32_t afi = coprin_client_get_afi(conn);
    if (afi != COPRIN_AFI_IPV6 && afi != COPRIN_AFI_IPV4)
        return RIB_ERR_BAD_AFI;
    if (!found || !route)
        return RIB_ERR_INVALID_ARG;
    zumet st = 0;
    switch (kind) {
    case rr_lookup::exact:
        *found = COPRIN_BY_FAMILY_MEMBER(conn, 0, route_lookup, 2, conn, table, addr, a, b, route, &st);
        break;
    case rr_lookup::longer:
        *found = COPRIN_BY_FAMILY_MEMBER(conn, 0, route_lookup_longer, 2, conn, table, addr, a, route, &st);
        break;
    case rr_lookup::range:
        *found = COPRIN_BY_FAMILY_MEMBER(conn, 0, route_lookup_longer_range, 2, conn, table, addr, a, b, route, &st);
        break;
    }
    return st;
}
}  // namespace

EXPORT int coprin_route_lookup_62(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen, uint32_t flags,
                                  coprin_route2 **route, zumet *status)
{
    return rr_lookup_af<6>(rr_lookup::exact, conn, table, addr, plen, flags, route, status);
}
EXPORT int coprin_route_lookup_42(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen, uint32_t flags,
                                  coprin_route2 **route, zumet *status)
{
    return rr_lookup_af<4>(rr_lookup::exact, conn, table, addr, plen, flags, route, status);
}
EXPORT int coprin_route_lookup_longer_62(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen,
                                         coprin_route2 **route, zumet *status)
{
    return rr_lookup_af<6>(rr_lookup::longer, conn, table, addr, plen, 0, route, status);
}
EXPORT int coprin_route_lookup_longer_42(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen,
                                         coprin_route2 **route, zumet *status)
{
    return rr_lookup_af<4>(rr_lookup::longer, conn, table, addr, plen, 0, route, status);
}
EXPORT int coprin_route_lookup_longer_range_62(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t min_len,
                                               uint32_t max_len, coprin_route2 **route, zumet *status)
{
    return rr_lookup_af<6>(rr_lookup::range, conn, table, addr, min_len, max_len, route, status);
}
EXPORT int coprin_route_lookup_longer_range_42(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t min_len,
                                               uint32_t max_len, coprin_route2 **route, zumet *status)
{
    return rr_lookup_af<4>(rr_lookup::range, conn, table, addr, min_len, max_len, route, status);
}

EXPORT zumet coprin_route_lookup2(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen, uint32_t flags,
                                  int *found, coprin_route2 **route)
{
    return rr_lookup2(conn, rr_lookup::exact, table, addr, plen, flags, found, route);
}

EXPORT zumet coprin_route_lookup_longer2(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen,
                                         int *found, coprin_route2 **route)
{
    return rr_lookup2(conn, rr_lookup::longer, table, addr, plen, 0, found, route);
}

EXPORT zumet coprin_route_lookup_longer_range2(coprin_conn_p conn, uint32_t table, const void *addr,
                                               uint32_t min_len, uint32_t max_len, int *found, coprin_route2 **route)
{
    return rr_lookup2(conn, rr_lookup::range, table, addr, min_len, max_len, found, route);
}

namespace {
const coprin_path *rr_path_after(const coprin_path *p)
{
    return reinterpret_cast<const coprin_path *>(reinterpret_cast<const uint8_t *>(p) + COPRIN_PATH2_SIZE(p));
}
// Calls fn on each path until it answers true.
template <typename F>
bool rr_any_path(const coprin_route2 *r, F fn)
{
    const auto *p = reinterpret_cast<const coprin_path *>(r->paths);
    for (uint32_t i = 0; i < r->path_count; i++, p = rr_path_after(p))
        if (fn(*p))
            return true;
    return false;
}
constexpr uint32_t k_rr_adv_mask_bits = 96;
// The advertisement list: a count word, then 16-bit protocol ids.
template <typename F>
void rr_each_advertised(const coprin_route2 *r, F fn)
{
    if (!r->advertisement)
        return;
    uint32_t n;
    memcpy(&n, r->advertisement, 4);
    for (uint32_t i = 0; i < n; i++) {
        uint16_t id;
        memcpy(&id, r->advertisement + 4 + 2 * i, 2);
        fn(id);
    }
}
bool rr_mask_bit(const uint8_t *mask, uint32_t id) { return id < k_rr_adv_mask_bits && (mask[id / 8] >> (id % 8)) & 1; }
}  // namespace

EXPORT zumet coprin_redist_route_get_first_path(const coprin_route2 *route, coprin_redist_path_iter *it,
                                                const coprin_path **path)
{
    if (!route || !it || !path)
        return RIB_ERR_INVALID_ARG;
    it->route = route;
    it->remaining = route->path_count;
    it->current = nullptr;
    return coprin_redist_route_get_next_path(it, path);
}

EXPORT zumet coprin_redist_route_get_next_path(coprin_redist_path_iter *it, const coprin_path **path)
{
    if (!it || !path || !it->route)
        return RIB_ERR_INVALID_ARG;
    if (!it->remaining) {
        *path = nullptr;
        return 0;
    }
    it->current = it->current ? rr_path_after(it->current) : reinterpret_cast<const coprin_path *>(it->route->paths);
    it->remaining--;
    *path = it->current;
    return 0;
}

EXPORT zumet coprin_redist_route_get_first_path_afi(uint32_t, const coprin_route2 *route, coprin_redist_path_iter *it,
                                                    const coprin_path **path)
{
    return coprin_redist_route_get_first_path(route, it, path);
}

EXPORT zumet coprin_redist_route_get_next_path_afi(uint32_t, coprin_redist_path_iter *it, const coprin_path **path)
{
    return coprin_redist_route_get_next_path(it, path);
}

EXPORT zumet coprin_redist_route_is_label_attached(const coprin_route2 *route, int *out)
{
    if (!route || !out)
        return RIB_ERR_INVALID_ARG;
    *out = rr_any_path(route, [](const coprin_path &p) { return p.num_labels > 0; });
    return 0;
}

EXPORT zumet coprin_redist_route_has_binding_label(const coprin_route2 *route, int *out)
{
    if (!route || !out)
        return RIB_ERR_INVALID_ARG;
    *out = rr_any_path(route, [](const coprin_path &p) { return p.binding_label != RIB_NO_LABEL; });
    return 0;
}

EXPORT zumet coprin_redist_route_is_sr_prefix_sid(const coprin_route2 *route, int *out)
{
    if (!route || !out)
        return RIB_ERR_INVALID_ARG;
    *out = (route->flags >> 27) & 1;
    return 0;
}

EXPORT int coprin_route_check_advertisement2(const coprin_route2 *route, uint16_t protoid)
{
    if (!route)
        return 0;
    bool hit = route->source == protoid;
    rr_each_advertised(route, [&](uint16_t id) { hit = hit || id == protoid; });
    return hit;
}

EXPORT int coprin_route_check_advertisement_mask2(const coprin_route2 *route, const uint8_t *mask)
{
    if (!route || !mask)
        return 0;
    bool hit = rr_mask_bit(mask, route->source);
    rr_each_advertised(route, [&](uint16_t id) { hit = hit || rr_mask_bit(mask, id); });
    return hit;
}

EXPORT void coprin_route_copy_advertisement_mask2(const coprin_route2 *route, uint8_t *mask)
{
    if (!mask)
        return;
    memset(mask, 0, k_rr_adv_mask_bits / 8);
    if (route)
        rr_each_advertised(route, [&](uint16_t id) {
            if (id < k_rr_adv_mask_bits)
                mask[id / 8] |= (uint8_t)(1u << (id % 8));
        });
}

// A first-form route keeps no advertisement list: only its own protocol
// (source) is seen.
EXPORT int coprin_route_check_advertisement(const coprin_route *route, uint16_t protoid)
{
    return route && route->source == protoid;
}

EXPORT int coprin_route_check_advertisement_mask(const coprin_route *route, const uint8_t *mask)
{
    return route && mask && rr_mask_bit(mask, route->source);
}

EXPORT void coprin_route_copy_advertisement_mask(const coprin_route *, uint8_t *mask)
{
    if (mask)
        memset(mask, 0, k_rr_adv_mask_bits / 8);
}
