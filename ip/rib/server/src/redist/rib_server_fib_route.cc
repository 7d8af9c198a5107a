// One route head as a FIB update message: the route's fields, flags and
// local label, each path with its next hop, weight, ids, flags, out labels
// or VPN value, remote backups and SRv6 operations, and the encapsulation
// ids of the route and its paths.
#include <string.h>

#include <vector>

#include "rib_aft.h"
#include "rib_client.h"
#include "rib_client_redist.h"
#include "rib_db.h"
#include "rib_debug.h"
#include "rib_gc.h"
#include "rib_feid_path_pair.h"
#include "rib_label_rpf.h"
#include "rib_local_label.h"
#include "rib_path.h"
#include "rib_path_nnh.h"
#include "rib_proto.h"
#include "rib_redist_history.h"
#include "rib_redist_hooks.h"
#include "rib_route.h"
#include "rib_route_lookup.h"
#include "rib_route_pack.h"
#include "rib_route_proto_path.h"
#include "rib_server_feid.h"
#include "rib_server_nhid.h"
#include "rib_server_redist_fib.h"
#include "rib_core_hooks.h"
#include "rib_trace.h"
#include "srv6_util.h"
#include "welk_c.h"

namespace {
constexpr uint32_t fib_k_no_label = 0x100001u;
// Path attribute types (the batch's) that shape a forwarding path.
constexpr uint8_t fib_k_attr_nnh = 2, fib_k_attr_srv6_sids = 4, fib_k_attr_l2_info = 6, fib_k_attr_via_srv6_sid = 7,
                  fib_k_attr_ip_tunnel = 10, fib_k_attr_via_aft = 11, fib_k_attr_srv6_sl_id = 12;
constexpr uint64_t k_tp_fib_nnh_kind = 0x220000015ULL; // NNH kind forwarding has no field for, 1

struct fib_bit_map {
    uint32_t from; /* fib_bit of the route's flag word F (or S for ext) */
    uint32_t to;
};
// Route flag word F to the encoder's flags.
constexpr fib_bit_map fib_k_route_flags[] = {{0, 0x800},    {1, 0x4},      {2, 0x2},   {5, 0x10},
                                     {6, 0x100},    {7, 0x400000}, {8, 0x40},  {12, 0x8},
                                     {17, 0x1000000}};
// The extended word S to the encoder's extended flags.
constexpr fib_bit_map fib_k_ext_flags[] = {{0, 0x20}, {4, 0x40}, {5, 0x80}, {11, 0x8000}};
// Public path flags P to the encoder's path flags.
// FIB path flags the packer names in its debug lines.
constexpr uint32_t FIB_UPDATE_PATH_FLAG_VXLAN = 0x10;
constexpr uint32_t FIB_UPDATE_PATH_FLAG_TILFA_PROTECTED = 0x800;
constexpr uint32_t FIB_UPDATE_PATH_FLAG_LFA_PQ_BACKUP = 0x8000;
constexpr uint32_t RIB_PATH_PUB_VXLAN = 1u << 19;

constexpr fib_bit_map fib_k_path_flags[] = {{0x1, 0x4},           {0x2, 0x8},          {0x4, 0x20},     {0x8, 0x60},
                                    {0x100, 0x100},       {0x40, 0x400},       {0x200, 0x2000}, {0x400, 0x4000},
                                    {RIB_PATH_PUB_VXLAN, FIB_UPDATE_PATH_FLAG_VXLAN},
                                    {0x4000000, 0x100000}, {0x1000000, 0x10000}, {1u << 27, 1u << 23}};

bool fib_bit(uint32_t w, uint32_t n) { return (w >> n) & 1u; }

// The neighbours labelled traffic for the prefix is accepted from, each
// with the default unicast table of the list's family; those beyond what
// the route holds are left out.
void fib_label_nbrs(fib_upd_route_t *e, const rib_route_head_t *h)
{
    const label_rpf_head_t *rpf = h->rw_lists ? h->rw_lists->rpf : nullptr;
    if (!rpf)
        return;
    uint32_t tableid =
        (rpf->flags & LABEL_RPF_FLAG_IPV6) ? welk_c_tbl_id_ipv6_ucast_dflt() : welk_c_tbl_id_ipv4_ucast_dflt();
    for (uint16_t i = 0; i < rpf->nbr_count; i++)
        if (fib_upd_msg_encode_route_add_label_nbr(e, tableid, rpf->nbrs[i].addr) != 0)
            break;
}

// Forwarding counts an accounted route's traffic by the configured mode.
uint8_t fib_stats_type(const rib_route_proto_t *r)
{
    uint32_t mode = rib_redist_hooks.acct_route_mode ? rib_redist_hooks.acct_route_mode(r) : 0;
    return mode == 1 ? 2 : mode == 3 ? 1 : 0;
}

// The route's own flags (steps 6 to 9 of the encoding).
void fib_route_fields(fib_upd_route_t *e, const rib_route_head_t *h, const rib_route_proto_t *r)
{
    uint32_t F = r->route_flags, S = r->ext_flags;
    for (const fib_bit_map &m : fib_k_route_flags)
        if (fib_bit(F, m.from))
            e->flags |= m.to;
    if (fib_bit(F, 23) || fib_bit(S, 3))
        e->flags2 |= 0x1;
    if (fib_bit(F, 24) || fib_bit(S, 6))
        e->flags2 |= 0x2;
    if (fib_bit(F, 27)) {
        e->flags2 |= 0x80;
        e->ext_flags |= 0x100;
    }
    if (fib_bit(F, 19)) {
        if (fib_bit(F, 20))
            e->ext_flags |= 0x1;
        if (fib_bit(F, 21))
            e->ext_flags |= 0x2;
    }
    for (const fib_bit_map &m : fib_k_ext_flags)
        if (fib_bit(S, m.from))
            e->ext_flags |= m.to;
    if (h->redist_prio >= 11)
        e->flags |= 1u << 23;
    e->attr_id = r->attr_id;
    e->traffic_index = r->traffic_index;
    e->flow_tag = r->flow_tag;
    e->fwd_class = r->fwd_class;
    uint16_t q = 0;
    if (r->route_precedence != 0xff)
        q |= (uint16_t)(((uint32_t)r->route_precedence << 11) | 0x8000u);
    if (r->qos_group != 0xff)
        q |= (uint16_t)((r->qos_group & 0x3fffu) | 0x4000u);
    e->qppb = q;
    // The local label forwarding swaps to, and its marks, from the head's
    // encapsulation-id view.
    rib_feid_path_pair_t pair;
    rib_feid_path_pair_init(&pair, h);
    if (pair.has_local_label) {
        e->local_label = pair.local_label;
        e->label_type = fib_bit(F, 16) ? 4 : 0;
    } else
        e->local_label = pair.ctx_local_label;
    if (pair.backup)
        e->ext_flags |= 0x40;
    if (pair.proto_mismatch)
        e->flags |= 0x80;
    fib_upd_msg_encode_route_set_stats_type(e, fib_stats_type(r));
    fib_upd_msg_encode_route_set_rr_disabled(e, 1);
}

const rib_proto_t *fib_proto_of(rib_db_t *db, const rib_route_proto_t *r)
{
    rib_proto_t *p = nullptr;
    return db && rib_proto_lookup(&db->protos, r->protoid, &p) == 0 ? p : nullptr;
}

// Layer-2 routes name their kind; the RIB's own large-SID-stack routes in
// the default IPv6 table are IIDs too.
uint8_t fib_iid_type(rib_db_t *db, const rib_route_proto_t *r)
{
    uint8_t l2 = (uint8_t)(r->type_bits >> 2 & 3u);
    if (l2 == 2)
        return 3;
    if (l2 == 1)
        return 2;
    if (!db || db->tableid != welk_c_tbl_id_ipv6_ucast_dflt() || r->client_id != rib_client_internal_client_id_get())
        return 0;
    const rib_proto_t *p = fib_proto_of(db, r);
    return p && strncmp(p->name, "local-iid", sizeof p->name) == 0 ? 1 : 0;
}

// What the path's attribute set makes of it for forwarding. Attributes
// that are not forwarding's (communities, VPN values, ids) leave a plain
// path; NNH and AFT next hops, tunnels, layer-2 encapsulation and SRv6 are
// recorded by forwarding, not programmed. A set that does not parse is
// taken as not plain.
uint8_t fib_attr_kinds(const rib_path_t *p)
{
    uint8_t kinds = 0;
    uint32_t off = 0;
    while (p->attr && off + 4 <= p->attr_len) {
        uint8_t type = p->attr[off];
        uint16_t len;
        memcpy(&len, p->attr + off + 2, 2);
        if (off + 4 + (uint32_t)len > p->attr_len)
            return kinds | FIB_UPD_PATH_KIND_NNH;
        switch (type) {
        case fib_k_attr_nnh:
        case fib_k_attr_via_aft:
        case fib_k_attr_ip_tunnel:
        case fib_k_attr_l2_info:
            kinds |= FIB_UPD_PATH_KIND_NNH;
            break;
        case fib_k_attr_srv6_sids:
        case fib_k_attr_via_srv6_sid:
            kinds |= FIB_UPD_PATH_KIND_SRV6;
            break;
        case fib_k_attr_srv6_sl_id:
            // An MPLS segment list leaves the path's forwarding as it is.
            if (len >= 1 && p->attr[off + 4] == FIB_UPD_SL_ID_SRV6)
                kinds |= FIB_UPD_PATH_KIND_SRV6;
            break;
        default:
            break;
        }
        off += 4 + len;
    }
    if (p->attr && off != p->attr_len)
        kinds |= FIB_UPD_PATH_KIND_NNH;  // a trailing piece of an entry
    return kinds;
}

// The path's AFT next hop (attribute 11: u64 AFT id, u32 VRF id, u32 kind,
// 8 spare bytes, host order, as the batch carries it); false without one or
// with VRF id 0, which names none.
bool fib_via_aft(const rib_path_t *p, fib_upd_path_t *x)
{
    uint32_t off = 0;
    while (p->attr && off + 4 <= p->attr_len) {
        uint16_t len;
        memcpy(&len, p->attr + off + 2, 2);
        if (off + 4 + (uint32_t)len > p->attr_len)
            return false;
        if (p->attr[off] == fib_k_attr_via_aft && len >= 16) {
            const uint8_t *v = p->attr + off + 4;
            memcpy(&x->via_aft_id, v, 8);
            memcpy(&x->via_aft_vrf, v + 8, 4);
            memcpy(&x->via_aft_type, v + 12, 4);
            if (x->via_aft_vrf)
                return true;
            x->via_aft_id = 0;
            x->via_aft_type = 0;
            return false;
        }
        off += 4 + len;
    }
    return false;
}

// A path record made by hand (no list behind it) carries its NHID handle
// itself.
const rib_server_nhid_entry_t *fib_nhid_of(const rib_path_t *p)
{
    bool own = (p->inst.priv_flags & RIB_PATH_PRIV_MUTABLE) || !p->inst.base_shared_path;
    return static_cast<const rib_server_nhid_entry_t *>(own ? p->nhid_handle
                                                            : rib_path_inst_nhid_handle_get(&p->inst));
}

// The NHID forwarding reaches the path's adjacency by, and the statistics
// NHID of an accounted path (the walk holds the table and its next-hop
// mutex, under which entries come and go).
void fib_path_nhids(rib_db_t *db, const rib_path_t *p, fib_upd_path_t *x)
{
    if (const rib_server_nhid_entry_t *n = fib_nhid_of(p))
        x->nhid = n->nhid;
    if (db && (p->inst.priv_flags & RIB_PATH_PRIV_STAT_NHID) &&
        ((p->inst.priv_flags & RIB_PATH_PRIV_MUTABLE) || p->inst.base_shared_path))
        if (const rib_stat_nhid_entry_t *s = rib_path_inst_stat_nhid_get(db, &p->inst))
            x->stats_id = s->nhid.nhid;
}

// Under the first interface version a path that forwarding labels, or
// that an NHID, a local label or SRv6 reaches, carries its own id: taken
// once for an ordinary group, only looked up otherwise.
void fib_path_feid_v1(rib_db_t *db, const rib_route_head_t *h, const rib_route_proto_t *q, const rib_path_t *p,
                      fib_upd_path_t *x, bool lock)
{
    rib_route_local_label_t *ll = nullptr;
    bool wants = fib_nhid_of(p) || x->nlabels || (x->kinds & FIB_UPD_PATH_KIND_SRV6) ||
                 (rib_route_head_local_label_get(h, &ll) && ll && ll->label != fib_k_no_label);
    if (!wants || !q->head || !rib_feid_handle_get())
        return;
    fib_encap_id_t id = FIB_ENCAP_ID_NONE;
    if (rib_feid_path_get(db, const_cast<rib_route_proto_t *>(q), const_cast<rib_path_instance_t *>(&p->inst), &id,
                          lock ? 0 : 1) == 0 &&
        rib_feid_is_valid(id))
        fib_upd_msg_encode_path_set_encap_id(x, (int64_t)id);
}

// A head's key list under the second interface version: its prefix key,
// one per path sent, its path-list key; reused across heads. A backup
// route's paths join its first route's list: the two routes' prefix and
// path-list keys are the same keys, and the service keeps one list per
// prefix, so a list of the backup route's own would give back the ids of
// the first route's paths that forwarding was just given.
struct fib_feid_list {
    std::vector<fib_encap_id_path_key_t> keys;
    std::vector<rib_feid_pair_t> pairs;
    std::vector<fib_encap_id_t> ids;
    uint32_t n = 0, max = 0;
    bool prefix_made = false;
    rib_route_proto_t *r = nullptr;
    rib_db_t *db = nullptr;
    rib_feid_taken_t taken{};
    // Within one walk pass (the table held throughout) what each place of
    // keys holds from the heads before: the heads of a table mostly share
    // their path lists, and a key is the same for each head whose part
    // reads the same but for the prefix, which is all that is written
    // again. Building the keys was a quarter of a route's download at
    // eight paths.
    static constexpr uintptr_t k_held_prefix = 1, k_held_plist = 2;
    std::vector<uintptr_t> held;  // per place: 0 unknown, a path, or the prefix's or path list's key
    rib_db_t *last_db = nullptr;
    rib_feid_taken_t last_taken{};
    bool in_pass = false, reuse = false;
    // The service's mark of the last list taken, and whether a key was
    // made since other than by writing its prefix: a list all made again
    // is that list's but for the prefix, and the service is told so.
    uint64_t seq = 0;
    bool fresh = true;

    // The pass begins or ends: nothing is kept from one to the next, when
    // paths may change or go and their memory be another path's.
    void pass(bool begin)
    {
        in_pass = begin;
        last_db = nullptr;
        held.clear();
        seq = 0;
        fresh = true;
    }
    // The key at place at holds what; true when it was the head's, made
    // again for this head by writing its prefix.
    bool again(uint32_t at, uintptr_t what)
    {
        if (!reuse || at >= max || held[at] != what)
            return false;
        rib_feid_key_prefix_to(r->head, &keys[at]);
        return true;
    }
    void made(uint32_t at, uintptr_t what)
    {
        held[at] = last_db && n > at ? what : 0;
        fresh = true;
    }

    // q: the head's first selected route; paths: those of every selected
    // route.
    void start(rib_db_t *d, const rib_route_proto_t *q, uint32_t paths)
    {
        db = d;
        r = const_cast<rib_route_proto_t *>(q);
        max = paths + 2;
        if (keys.size() < max) {
            keys.resize(max);
            pairs.resize(max);
            ids.resize(max);
        }
        n = 0;
        // The head's label and marks, the same for every key of its list.
        taken = rib_feid_taken_now(r->head);
        reuse = in_pass && db == last_db && rib_feid_taken_same(taken, last_taken) &&
                rib_feid_path_key_by_path(db, r->head);
        if (!reuse) {
            held.clear();
            last_db = in_pass ? db : nullptr;
            last_taken = taken;
        }
        if (held.size() < max)
            held.resize(max, 0);
        if (again(0, k_held_prefix)) {
            pairs[0] = rib_feid_pair_t{nullptr, nullptr};
            n = 1;
        } else {
            const rib_feid_key_args_t prefix{FIB_ENCAP_ID_KEY_PREFIX};
            rib_feid_add_key_to_list(db, r, nullptr, max, keys.data(), nullptr, pairs.data(), &n, false, &prefix,
                                     &taken);
            made(0, k_held_prefix);
        }
        prefix_made = n == 1;
    }
    // A key the service cannot carry leaves the path without an id.
    void path(const rib_path_t *p, fib_upd_path_t *x)
    {
        const uint32_t at = n;
        const auto what = reinterpret_cast<uintptr_t>(p);
        if (again(at, what)) {
            pairs[at] = rib_feid_pair_t{&p->inst, x};
            n++;
            return;
        }
        pairs[n] = rib_feid_pair_t{nullptr, nullptr};
        rib_feid_add_key_to_list(db, r, &p->inst, max, keys.data(), x, pairs.data(), &n, true, nullptr, &taken);
        made(at, what);
    }
    void finish(fib_upd_route_t *e, bool lock)
    {
        const rib_feid_key_args_t plist{FIB_ENCAP_ID_KEY_PATH_LIST};
        const uint32_t at = n;
        pairs[n] = rib_feid_pair_t{nullptr, nullptr};
        if (prefix_made && again(at, k_held_plist)) {
            n++;
        } else if (prefix_made && n < max) {
            // The prefix key of another type: packing the paths changed
            // nothing of the head it was made from.
            keys[n] = keys[0];
            keys[n].key_type = plist.key_type;
            n++;
            made(at, k_held_plist);
        } else {
            rib_feid_add_key_to_list(db, r, nullptr, max, keys.data(), nullptr, pairs.data(), &n, false, &plist, &taken);
            made(at, k_held_plist);
        }
        if (n >= 2 && lock) {
            if (fresh)
                seq = 0;
            fresh = false;
            rib_feid_list_get_and_encode(db, r, keys.data(), ids.data(), e, pairs.data(), n, lock, &seq);
        } else if (n >= 2) {
            rib_feid_list_get_and_encode(db, r, keys.data(), ids.data(), e, pairs.data(), n, lock);
        }
    }
};

// Each thread's key list, reused from head to head.
thread_local fib_feid_list fib_keys;

uint32_t fib_route_paths(const rib_route_proto_t *q) { return q && q->pl ? q->pl->count : 0; }

constexpr int fib_k_refused = -1, fib_k_unfit = -2;

// What the route's paths showed of their VPN values: the route's LI type
// follows from it once all are packed.
struct fib_li_seen {
    bool mark = false;   // a single VPN value
    bool stack = false;  // a VPN label stack
    bool labels = false; // some path carries out labels
};

// The paths the route record holds from the head packed last, when they
// came from a path list the next head shares: the heads of a table mostly
// do, and packing each path again was most of a many-path route's
// download. Kept within one walk pass only (the table held throughout):
// between passes a list may change or go and its memory be another's.
// Only for one active route whose paths carry no attribute set, and
// while no debug line of a path would be written.
struct fib_path_memo {
    struct what {
        const fib_upd_route_t *e;
        const rib_db_t *db;
        const rib_pathlist_t *pl;
        uint32_t budget;
        // What a path's packing reads of the head's first route.
        uint32_t route_flags;
        uint32_t srv6_func;
        bool srv6_encap;
    };
    static constexpr uint32_t k_route_bits = (1u << 10) | (1u << 19);
    bool in_pass = false, valid = false;
    what w{};
    // What the paths' packing gave the route, and each packed path with
    // whether forwarding takes its encapsulation id.
    uint32_t flags = 0, ext_flags = 0;
    bool rr_enabled = false;
    fib_attr_counts counts;
    fib_li_seen li;
    uint16_t npaths = 0;
    std::vector<const rib_path_t *> path;
    std::vector<uint8_t> feid;

    static what of(const fib_upd_route_t *e, const rib_db_t *db, const rib_route_proto_t *r, uint32_t budget)
    {
        return what{e,
                    db,
                    r->pl,
                    budget,
                    r->route_flags & k_route_bits,
                    r->srv6_func,
                    fib_bit(r->ext_flags, 2) || fib_bit(r->priv_flags, 9)};
    }
    void pass(bool begin)
    {
        in_pass = begin;
        valid = false;
    }
    // Compared with the route's own fields, not with a what built for the
    // purpose: the compare's wide loads of a just-stored record stalled on
    // store forwarding, a tenth of the packing.
    bool holds(const fib_upd_route_t *e, const rib_db_t *db, const rib_route_proto_t *r, uint32_t budget) const
    {
        return in_pass && valid && w.e == e && w.db == db && w.pl == r->pl && w.budget == budget &&
               w.route_flags == (r->route_flags & k_route_bits) && w.srv6_func == r->srv6_func &&
               w.srv6_encap == (fib_bit(r->ext_flags, 2) || fib_bit(r->priv_flags, 9));
    }
};
thread_local fib_path_memo fib_paths;

bool fib_paths_plain(const rib_pathlist_t *pl)
{
    for (uint16_t i = 0; i < pl->count; i++)
        if (pl->paths[i].attr_len)
            return false;
    return true;
}

// The SID format the route was added with (a route under its SID has the
// SID's; 0 for none).
uint32_t fib_route_sid_format(const rib_route_proto_t *r) { return r->sid_format; }

// The SRv6 encapsulation operation of a path: its SID list's headend
// behaviour, else the platform's encapsulation function.
void rib_server_fib_path_set_srv6_encap_oper(const rib_path_t *p, fib_upd_path_t *x)
{
    rib_sid_list_args sl;
    uint32_t op = rib_server_attr_get_sid_list_args_init(&sl, p->attr, p->attr_len) && sl.headend
                      ? sl.headend
                      : srv6_platform_get_encap_func();
    fib_upd_msg_encode_path_set_srv6_encap_op(x, op);
}

// Out labels: one label while fewer than two (none when it is the no-label
// value), else the stack.
int rib_server_fib_path_out_labels_set(fib_upd_path_t *x, const rib_vpnpath_info_t &vpn)
{
    uint32_t n = vpn.num_remote_labels;
    if (n < 2 && (n == 0 || vpn.remote_labels[0] == fib_k_no_label))
        return 0;
    return fib_upd_msg_encode_path_set_labels(x, n, vpn.remote_labels);
}

// One path; its index, fib_k_refused when the encoder refused it, or
// fib_k_unfit when its attributes do not fit a FIB path. *feid: the path
// is one whose encapsulation id forwarding takes (it names out labels,
// not a VPN value).
// first: the head's first route; single_route: the path's route has one
// path; no_backup_flag: packing type 1 under a single-path first route.
// idx: the path's place in its route, for the debug lines.
int fib_pack_path(fib_upd_route_t *e, rib_db_t *db, const rib_route_proto_t *first, const rib_path_t *p, int idx,
                  bool single_route, bool no_backup_flag, fib_attr_counts *counts, fib_li_seen *li, bool *feid)
{
    *feid = false;
    // The prefix is printed only when someone reads the lines.
    char pfx[64] = "";
    auto pfx_text = [&]() {
        if (!pfx[0] && first->head)
            rib_prefix_text(first->head->prefix, first->head->prefix_length, pfx, sizeof pfx);
        return pfx;
    };
    // The VPN information: one value is the LI value, a stack asks for the
    // label-stack LI type (a lone no-label value is none).
    rib_vpnpath_info_t vpn;
    rib_path_inst_vpnpath_info_get(&p->inst, &vpn);
    uint32_t li_value = fib_k_no_label;
    if (vpn.num_remote_labels == 1 && vpn.remote_labels[0] != fib_k_no_label) {
        li->mark = true;
        li_value = vpn.remote_labels[0];
    } else if (vpn.num_remote_labels >= 2) {
        li->stack = true;
    }
    uint32_t P = p->pub_flags;
    if (P & 0x200000)
        e->flags |= 0x40000;
    if (P & 0x2000000)
        e->ext_flags |= 0x200;
    int k = fib_upd_msg_encode_route_add_path(e);
    if (k < 0)
        return fib_k_refused;
    fib_upd_path_t *x = &e->paths[k];
    uint32_t flags = 0;
    for (const fib_bit_map &m : fib_k_path_flags)
        if ((P & m.from) == m.from)
            flags |= m.to;
    if (rib_path_is_backup(p) && !no_backup_flag)
        flags |= 0x100;
    if ((P & 0x20) && first->pl && first->pl->count > 1)
        flags |= 0x80;
    if ((P & RIB_PATH_PUB_VXLAN) && rib_debug_on(RIB_DEBUG_REDIST))
        rib_debug_line(RIB_DEBUG_REDIST,
                       "%s Pack FIB route attr: Set VXLAN path flag:: [0x%08x] prefix %s, path %d, VNI(label)=0x%x (%u)",
                       rib_debug_pre(RIB_DEBUG_REDIST, nullptr), flags, pfx_text(), idx, li_value, li_value);
    if (P & 0x80) {
        flags |= 0x200;
        if (p->num_remote_backups) {
            bool tilfa = P & 0x10000;
            flags |= tilfa ? FIB_UPDATE_PATH_FLAG_TILFA_PROTECTED : FIB_UPDATE_PATH_FLAG_LFA_PQ_BACKUP;
            if (rib_debug_on(RIB_DEBUG_REDIST))
                rib_debug_line(RIB_DEBUG_REDIST, "%s Pack FIB route attr: Set %s path flag: [0x%08x] prefix %s, path %d",
                               rib_debug_pre(RIB_DEBUG_REDIST, nullptr),
                               tilfa ? "FIB_UPDATE_PATH_FLAG_TILFA_PROTECTED" : "FIB_UPDATE_PATH_FLAG_LFA_PQ_BACKUP",
                               flags, pfx_text(), idx);
        }
    }
    if (single_route || (p->load_metric == 0 && !rib_path_is_backup(p)))
        e->rr_disabled = 0;
    x->weight = p->load_metric;
    // Through an AFT next hop, forwarding resolves the id in its VRF: the
    // plain next hop is not given.
    if (!fib_via_aft(p, x)) {
        memcpy(x->nexthop, p->nh, 16);
        x->ifhandle = p->ifh;
        x->nh_tableid = p->nh_tableid;
    }
    x->path_id = p->path_id;
    x->backup_id = p->backup_id;
    if ((p->path_id || p->backup_id) && rib_debug_on(RIB_DEBUG_BKUPPATH))
        rib_debug_line(RIB_DEBUG_BKUPPATH, "%s:%s ifhandle = 0x%x, path id = %d,backup path id = %d flags = 0x%x\n",
                       rib_debug_pre(RIB_DEBUG_BKUPPATH, nullptr), pfx_text(), p->ifh, (int)p->path_id,
                       (int)p->backup_id, flags);
    x->tunnel_id = vpn.tunnel_id;
    x->via_label = vpn.binding_label;
    x->recursion_len = p->recursion_len;
    if (rib_server_fib_path_attrs_pack(p, x, &flags, counts) != 0)
        return fib_k_unfit;
    x->kinds |= fib_attr_kinds(p);
    if (srv6_util_endpoint_is_usid_shift_only(first->srv6_func))
        fib_upd_msg_encode_path_set_srv6(x);
    // The single VPN value names the subscriber's interface or its
    // cross-connect in place of an out label; a VXLAN tunnel's VNI is its
    // label only when the path says so.
    bool vxlan = (x->sec & FIB_UPD_PATH_SEC_TUNNEL) && (x->tunnel_flags & FIB_UPD_TUNNEL_FLAG_EVNI);
    if (fib_bit(first->route_flags, 10)) {
        fib_upd_msg_encode_path_set_subscriber_intf(x, li_value);
    } else if (fib_bit(first->route_flags, 19) || (P & 0x2000000)) {
        fib_upd_msg_encode_path_set_l2_subscriber_xcid(x, li_value);
    } else if (!vxlan || fib_bit(P, 19)) {
        if (rib_server_fib_path_out_labels_set(x, vpn) != 0)
            return fib_k_refused;
        if (x->nlabels)
            li->labels = true;
        *feid = true;
    }
    // A third remote backup is beyond the path record.
    uint8_t nrb = p->num_remote_backups < RIB_MAX_REMOTE_BACKUPS ? p->num_remote_backups : RIB_MAX_REMOTE_BACKUPS;
    if (nrb >= 1)
        fib_upd_msg_encode_path_set_pnode(x, p->remote_backup[0]);
    if (nrb >= 2)
        fib_upd_msg_encode_path_set_qnode(x, p->remote_backup[1]);
    if (first->srv6_func) {
        fib_upd_msg_encode_path_set_srv6_end_op(x, first->srv6_func);
        fib_upd_msg_encode_path_set_srv6_local_sid_format(x, fib_route_sid_format(first));
    }
    if (fib_bit(first->ext_flags, 2) || fib_bit(first->priv_flags, 9))
        rib_server_fib_path_set_srv6_encap_oper(p, x);
    fib_path_nhids(db, p, x);
    x->flags = flags;
    return k;
}
}  // namespace

int rib_server_redist_pack_fib_srv6_sid_stack(fib_upd_path_t *x, const rib_sid_list_args *sl)
{
    if (sl->num_sids > FIB_UPD_MAX_SIDS)
        return -1;
    uint8_t sids[FIB_UPD_MAX_SIDS][16];
    for (uint8_t i = 0; i < sl->num_sids; i++)
        memcpy(sids[i], sl->sids + RIB_SID_LIST_SID_LEN * i + 8, 16);
    if (fib_upd_msg_encode_path_set_srv6_sids(x, sl->num_sids, sids) != 0)
        return -1;
    // The stack's format is its SIDs' (each record: behaviour, format, SID).
    uint32_t format;
    memcpy(&format, sl->sids + 4, 4);
    fib_upd_msg_encode_path_set_srv6_sid_format(x, format);
    return sl->num_sids;
}

int rib_server_fib_path_attrs_pack(const rib_path_t *p, fib_upd_path_t *x, uint32_t *path_flags,
                                   fib_attr_counts *counts)
{
    // The batch's entries, host order, as the client gave them.
    auto u16_at = [](const uint8_t *v, size_t off) {
        uint16_t w;
        memcpy(&w, v + off, 2);
        return w;
    };
    auto u32_at = [](const uint8_t *v, size_t off) {
        uint32_t w;
        memcpy(&w, v + off, 4);
        return w;
    };
    uint16_t len = 0;
    if (const uint8_t *v = rib_path_attr_find(p, fib_k_attr_nnh, 4, &len)) {
        uint32_t n = u16_at(v, 0), held = (len - 4u) / 8u;
        for (uint32_t i = 0; i < n && i < held; i++) {
            uint16_t kind = u16_at(v, 4 + 8 * i);
            if (kind != FIB_UPD_NNH_ADDR && kind != FIB_UPD_NNH_IFINDEX) {
                rib_trace(RIB_TRACE_FUNDLE, k_tp_fib_nnh_kind, (uint64_t)kind, (uint64_t)1);
                continue;
            }
            if (fib_upd_msg_encode_path_add_nnh(x, kind, u32_at(v, 8 + 8 * i)) != 0)
                return -1;
            counts->nnh++;
        }
    }
    rib_sid_list_args sl;
    if (rib_server_attr_get_sid_list_args_init(&sl, p->attr, p->attr_len)) {
        const int added = rib_server_redist_pack_fib_srv6_sid_stack(x, &sl);
        if (added < 0)
            return -1;
        counts->sids = (uint16_t)(counts->sids + added);
    }
    if (const uint8_t *v = rib_path_attr_find(p, fib_k_attr_l2_info, 16, nullptr))
        fib_upd_msg_encode_path_set_pw(x, u32_at(v, 4), u32_at(v, 0), u32_at(v, 8), u32_at(v, 12));
    if (const uint8_t *v = rib_path_attr_find(p, fib_k_attr_via_srv6_sid, 17, nullptr)) {
        fib_upd_msg_encode_path_set_via_srv6_sid(x, v, v[16]);
        x->recursion_len = v[16];
    }
    x->grouping_id = rib_path_inst_grouping_id_get(&p->inst);
    if (const uint8_t *v = rib_path_attr_find(p, fib_k_attr_ip_tunnel, 24, nullptr)) {
        uint16_t f = u16_at(v, 0);
        *path_flags |= (f & 0x1) ? 0x3000000u : 0x1000000u;
        uint32_t tflags = 0, evni = 0;
        uint64_t rtep = 0;
        if (f & 0x6) {
            tflags |= FIB_UPD_TUNNEL_FLAG_EVNI;
            evni = u32_at(v, (f & 0x2) ? 4 : 8) & 0xFFFFFFu;
        }
        if (f & 0x8)
            x->tunnel_id = u32_at(v, 12);
        if (f & 0x10)
            memcpy(&rtep, v + 16, 8);
        fib_upd_msg_encode_path_set_tunnel(x, tflags, evni, rtep, (uint8_t)(f >> 5 & 0x1Fu));
    }
    if (const uint8_t *v = rib_path_attr_find(p, fib_k_attr_srv6_sl_id, 8, nullptr))
        fib_upd_msg_encode_path_set_sl_id(x, v[0], u32_at(v, 4));
    return 0;
}

int rib_server_get_diversion_proutes(rib_db_t *, const rib_route_head_t *h, const rib_route_proto_t *out[2])
{
    out[0] = out[1] = nullptr;
    int n = 0;
    for (const rib_route_proto_t *r = h->routes; r && n < 2; r = r->next)
        for (uint16_t i = 0; r->pl && i < r->pl->count; i++)
            if (r->pl->paths[i].pub_flags & RIB_PATH_PUB_DIVERSION) {
                out[n++] = r;
                break;
            }
    return n;
}

int rib_server_compute_diversion_paths(rib_db_t *db, const rib_route_head_t *h, const rib_route_proto_t **out)
{
    const rib_route_proto_t *d[2];
    *out = rib_server_get_diversion_proutes(db, h, d) ? d[0] : nullptr;
    return 1;
}

int rib_server_fib_proutes_select(rib_db_t *db, const rib_route_head_t *h, const rib_route_proto_t *out[2],
                                  uint8_t *type)
{
    out[0] = h->routes;
    out[1] = nullptr;
    *type = 1;
    if (!h->routes)
        return 0;
    if ((h->flags & RIB_HEAD_FLAG_DIVERSION) && !rib_route_head_first_proute_flagged(h)) {
        if (int n = rib_server_get_diversion_proutes(db, h, out)) {
            *type = 2;
            return n;
        }
        // Marked without a diversion path: what is active still forwards.
        char pfx[64];
        rib_prefix_text(h->prefix, h->prefix_length, pfx, sizeof pfx);
        rib_debug_line(RIB_DEBUG_ERRORS, "%s %s marked for diversion without a diversion path",
                       rib_debug_pre(RIB_DEBUG_ERRORS, nullptr), pfx);
        out[0] = h->routes;
    }
    return db ? rib_server_redist_get_active_proutes(db, h, out) : 1;
}

uint32_t rib_redist_priority_to_fundle_priority(uint32_t cls, uint32_t tableid)
{
    if (cls < 5)
        return 0;
    if (cls <= 7)
        return 1;
    if (cls == 8)
        return 2;
    bool dflt = rib_core_hooks.welk_is_default_tableid && rib_core_hooks.welk_is_default_tableid(tableid);
    if (cls == 9 || !dflt)
        return 3;
    return 4;
}

void rib_server_redist_pack_fib_pass(bool begin)
{
    fib_keys.pass(begin);
    fib_paths.pass(begin);
}

int rib_server_redist_pack_fib_route(fib_upd_buf_t *b, fib_upd_route_t **cache, rib_route_head_t *h,
                                     rib_client_redist_table_t *t, rib_client_redist_t *hist, uint64_t now,
                                     rib_db_t *db, uint16_t *entries, bool checker, bool feid_lock)
{
    // Forwarding never had a head that was never given a route: nothing to
    // add or withdraw.
    if (h->flags & RIB_HEAD_FLAG_NO_ROUTES)
        return 1;
    fib_upd_route_t *e = cache ? *cache : nullptr;
    if (!e) {
        e = fib_upd_msg_encode_route_alloc();
        if (!e)
            return 0;
        if (cache)
            *cache = e;
    }
    fib_upd_msg_encode_route_init(e, b);
    fib_upd_msg_encode_route_set_prefix(e, h->prefix, h->prefix_length);
    fib_upd_msg_encode_route_set_version(e, h->version);
    const rib_route_proto_t *r = (h->flags & RIB_HEAD_FLAG_REDIST_DELETED) ? nullptr : h->routes;
    bool add = r && rib_route_proto_has_paths(r) && !(r->priv_flags & RIB_PROUTE_PRIV_NO_FIB_REDIST) &&
               !fib_bit(r->ext_flags, 12);
    uint16_t paths = 0;
    fib_attr_counts counts;
    bool unfit = false;
    if (!add) {
        if (checker) {
            if (!cache)
                fib_upd_msg_encode_route_free(e);
            return 1;  // the checker reports what is, not what went
        }
        if (r && r->aft)
            fib_upd_msg_encode_route_set_aft_txn_id(e, r->aft->transaction_id);
        // An explicitly deleted first route is collected once forwarding
        // is told.
        if (db && r && (r->priv_flags & RIB_PROUTE_PRIV_EXPLICIT_DELETE))
            rib_server_gc_db_schedule(db);
        fib_upd_msg_encode_route_add_flags(e, FIB_UPD_ROUTE_FLAG_WITHDRAW);
    } else {
        const rib_route_proto_t *sel[2];
        uint8_t type = 1;
        int nsel = rib_server_fib_proutes_select(db, h, sel, &type);
        // Forwarding takes no more paths than the table holds for a route.
        uint32_t limit = db && db->max_paths ? db->max_paths : UINT32_MAX, budget = 0;
        for (int k = 0; k < nsel; k++)
            budget += rib_server_num_paths_to_pack(sel[k], limit);
        budget = budget < limit ? budget : limit;
        if (nsel == 2)
            rib_debug_line(RIB_DEBUG_REDIST,
                           "Tableid: 0x%x, Number of proutes backing static route: %u, num paths redisted to fib is "
                           "%u, packing type: %u\n",
                           db ? db->tableid : 0, (unsigned)nsel, budget, (unsigned)type);
        fib_label_nbrs(e, h);
        fib_route_fields(e, h, sel[0]);
        bool no_backup_flag = type == 1 && r->pl->count == 1;
        bool v2 = db && rib_feid_v2_api_support(), v1 = db && !v2 && !checker;
        fib_feid_list &keys = fib_keys;
        fib_li_seen li;
        uint32_t seen = 0;
        bool listed = v2 && sel[0]->head;
        if (listed)
            keys.start(db, sel[0], fib_route_paths(sel[0]) + (nsel == 2 ? fib_route_paths(sel[1]) : 0));
        fib_path_memo &pm = fib_paths;
        const bool memo = cache && pm.in_pass && nsel == 1 && type == 1 && sel[0] == r && r->pl &&
                          !rib_debug_on(RIB_DEBUG_REDIST) && !rib_debug_on(RIB_DEBUG_BKUPPATH);
        const bool again = memo && pm.holds(e, db, r, budget);
        if (again) {
            // The record holds this list's paths as the head before got
            // them: only their ids are the head's own.
            e->npaths = pm.npaths;
            e->flags |= pm.flags;
            e->ext_flags |= pm.ext_flags;
            if (pm.rr_enabled)
                e->rr_disabled = 0;
            counts = pm.counts;
            li = pm.li;
            for (uint16_t at = 0; at < pm.npaths; at++) {
                fib_upd_path_t *x = &e->paths[at];
                x->encap_id = -2;
                if (listed && pm.feid[at])
                    keys.path(pm.path[at], x);
                else if (v1 && pm.feid[at])
                    fib_path_feid_v1(db, h, r, pm.path[at], x, feid_lock);
            }
            paths = pm.npaths;
        } else {
            // The record's paths are packed anew: the head before's are gone.
            pm.valid = false;
        }
        const bool keep = memo && !again && fib_paths_plain(r->pl);
        if (keep) {
            pm.path.assign(r->pl->count, nullptr);
            pm.feid.assign(r->pl->count, 0);
        }
        for (int k = 0; k < nsel && seen < budget && !unfit; k++) {
            const rib_route_proto_t *q = sel[k];
            for (uint16_t i = 0; !again && q->pl && i < q->pl->count && seen < budget; i++, seen++) {
                const rib_path_t *p = &q->pl->paths[i];
                if ((p->pub_flags & 0x1000) && !(p->pub_flags & 0x2000))
                    continue;
                // The second active route only adds its backup paths.
                if (type == 1 && k == 1 && !(p->pub_flags & 0x10))
                    continue;
                bool feid = false;
                int at = fib_pack_path(e, db, r, p, i, q->pl->count == 1, no_backup_flag, &counts, &li, &feid);
                if (at == fib_k_unfit) {
                    unfit = true;
                    break;
                }
                if (at < 0) {
                    // A route short of a path would be installed as
                    // complete: it goes whole in a later buffer, or not at
                    // all.
                    if (!cache)
                        fib_upd_msg_encode_route_free(e);
                    return 0;
                }
                if (listed && feid)
                    keys.path(p, &e->paths[at]);
                else if (v1 && feid)
                    fib_path_feid_v1(db, h, q, p, &e->paths[at], feid_lock);
                if (keep) {
                    pm.path[at] = p;
                    pm.feid[at] = feid;
                }
                paths++;
            }
            if (uint8_t iid = fib_iid_type(db, q))
                fib_upd_msg_encode_route_set_iid_type(e, iid);
            if (q->aft)
                fib_upd_msg_encode_route_set_aft_txn_id(e, q->aft->transaction_id);
        }
        if (keep && !unfit) {
            pm.w = fib_path_memo::of(e, db, r, budget);
            pm.valid = true;
            pm.npaths = e->npaths;
            pm.flags = e->flags & 0x40000u;
            pm.ext_flags = e->ext_flags & 0x200u;
            pm.rr_enabled = e->rr_disabled == 0;
            pm.counts = counts;
            pm.li = li;
        }
        if (listed && !unfit) {
            keys.finish(e, feid_lock);
            // The backup route's ids were taken under the same head.
            if (feid_lock && nsel == 2 && (h->flags & RIB_HEAD_FLAG_FEID))
                const_cast<rib_route_proto_t *>(sel[1])->feid_taken = sel[0]->feid_taken;
        }
        if (!li.labels && (li.mark || li.stack))
            fib_upd_msg_encode_route_set_li_type(e, li.stack ? 18 : 1);
        const rib_proto_t *proto = fib_proto_of(db, sel[0]);
        fib_upd_msg_encode_route_set_origin(e, (uint8_t)(proto ? rib_proto_type_to_fib_proto(proto->type) : 0));
    }
    int stored = !unfit && fib_upd_msg_encode_route_encode(e) == 0;
    if (unfit || (!stored && add && !fib_upd_msg_encode_route_fits_empty(e))) {
        // Larger than any buffer, or than a FIB path: retried, it would
        // hold the table back for ever. Forwarding drops what it held of the
        // prefix instead.
        char pfx[64];
        rib_prefix_text(h->prefix, h->prefix_length, pfx, sizeof pfx);
        if (unfit)
            rib_debug_line(RIB_DEBUG_ERRORS, "%s %s: a path's attributes do not fit a FIB path; withdrawn from forwarding",
                           rib_debug_pre(RIB_DEBUG_ERRORS, nullptr), pfx);
        else
            rib_debug_line(RIB_DEBUG_ERRORS, "%s %s: %u paths do not fit a FIB update buffer; withdrawn from forwarding",
                           rib_debug_pre(RIB_DEBUG_ERRORS, nullptr), pfx, (unsigned)paths);
        if (checker) {
            if (!cache)
                fib_upd_msg_encode_route_free(e);
            return 1;
        }
        fib_upd_msg_encode_route_init(e, b);
        fib_upd_msg_encode_route_set_prefix(e, h->prefix, h->prefix_length);
        fib_upd_msg_encode_route_set_version(e, h->version);
        fib_upd_msg_encode_route_add_flags(e, FIB_UPD_ROUTE_FLAG_WITHDRAW);
        add = false;
        paths = 0;
        counts = fib_attr_counts{};
        stored = fib_upd_msg_encode_route_encode(e) == 0;
    }
    if (stored) {
        (*entries)++;
        // Only a sent add carried the neighbours.
        if (add && !checker)
            rib_route_head_rpf_mark_sent(h);
        if (!checker && hist && t) {
            rib_redist_hist_counts hc{paths, counts.nnh, counts.sids, !add};
            rib_server_client_history_add_route(hist, r ? r->protoid : h->value, h, r, &hc, t->tableid,
                                                t->update_mode, now, false, false, 0);
            rib_stats_redist_route_update(&t->stats, add ? paths : 0, 0, now);
        }
    }
    if (!cache)
        fib_upd_msg_encode_route_free(e);
    return stored;
}
