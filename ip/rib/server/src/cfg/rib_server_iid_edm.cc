// The IID manager's show data under its own operational root: the manager
// record and the entries in three views (all, active, zombies), and the
// decoding of an IID prefix back to its IID.
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <string>

#include "backend.h"
#include "bag.h"
#include "coprin_srv6.h"
#include "dravo.h"
#include "evhist.h"
#include "iidmgr_cfg.h"
#include "iidmgr_chkpt.h"
#include "iidmgr_db.h"
#include "iidmgr_edm_bag.h"
#include "iidmgr_vrf.h"
#include "ovra.h"
#include "rib_cfg_standin.h"
#include "rib_db.h"
#include "rib_errors.h"
#include "rib_role.h"
#include "rib_server_info.h"
#include "rib_server_iid_rw.h"
#include "rib_server_welk.h"
#include "rib_trace.h"
#include "rib_util.h"
#include "sidmgr_server.h"
#include "ti_edm.h"

namespace {
constexpr zumet k_edm_not_found = 0x40818600u;
constexpr zumet k_edm_more = 0x40818400u;
constexpr uint64_t k_tp_edm = 0x22000007aULL;

dravo_conn_t g_root;
dravo_reg_t g_reg;
bool g_standby_root;
std::atomic<bool (*)()> g_role_is_active{nullptr};

// The node's role may not have reached the server when its management
// thread starts: the process manager is asked rather than the role known.
bool role_is_active()
{
    bool (*f)() = g_role_is_active.load();
    return f ? f() : !rib_is_standby();
}

// A prefix read as an IID of this producer, in the SID block IID SIDs are
// formed in (a large SID stack's IID; other forms are read without it).
zumet iid_of_prefix(const coprin_iid_prefix *p, uint32_t *iid, coprin_iid_ctx *ctx)
{
    uint8_t block[16];
    uint8_t len = 0;
    rib_srv6_iid_sid_block_get(block, &len);
    return coprin_iid_get_iid_from_prefix(p, iid, len ? block : nullptr, IIDMGR_PRODUCER << 24, SIDMGR_FMT_USID, ctx);
}

bool edm_iid_supported()
{
    const rib_server_info *info = rib_server_info_get();
    return info && info->afi == 2;
}

// Both tables, then the IID manager's lock, for the time of a handler.
struct held {
    held()
    {
        rib_server_iid_tables_get();
        iidmgr_db_lock();
    }
    ~held()
    {
        iidmgr_db_unlock();
        rib_server_iid_tables_release();
    }
};

std::string name_of(const iidmgr_entry_t *e)
{
    char buf[64] = "";
    rib_server_addr_to_hex_string(e->prefix.addr, buf, sizeof buf);
    return buf;
}

uint64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

struct iid_rec {
    iidmgr_iid_info_t r{};
    std::string flags;
    std::string sl_name;
    rib_iid_owner_t *owners = nullptr;
    uint32_t n_owners = 0;
    iid_owner_t *bag_owners = nullptr;
    iid_edm_srv6_sid_t sids[COPRIN_IID_LSS_MAX_SIDS]{};
    iidmgr_edm_n1_t events[EVH_DEPTH_MAX + EVH_STICKY_MAX]{};
    char stamps[EVH_DEPTH_MAX + EVH_STICKY_MAX][32]{};
    ~iid_rec()
    {
        rib_server_iid_owner_list_free(owners, n_owners);
        free(bag_owners);
    }
};

void fill(const iidmgr_entry_t *e, iid_rec *x)
{
    iidmgr_iid_info_t &r = x->r;
    memcpy(r.IID, e->prefix.addr, 16);
    r.InternalID = e->iid;
    const coprin_iid_req_t &q = e->ctx;
    auto &k = r.InternalIDContext.Key.value;
    k.disc = q.kind >= 1 && q.kind <= 6 ? q.kind : 0;
    switch (q.kind) {
    case COPRIN_IID_CTX_EVPN_VPWS:
        k.u.EVPN_VPWS = {q.u.evpn_vpws.evi, q.u.evpn_vpws.eth_tag, q.u.evpn_vpws.type};
        break;
    case COPRIN_IID_CTX_LSS: {
        auto &l = k.u.LargeSIDStack;
        l.PathInterfaceName = q.u.lss.if_handle;
        memcpy(l.NexthopPrefix, q.u.lss.nh, 16);
        l.HeadendOperType = q.u.lss.headend_type;
        uint32_t n = q.u.lss.num_sids < COPRIN_IID_LSS_MAX_SIDS ? q.u.lss.num_sids : COPRIN_IID_LSS_MAX_SIDS;
        l.NumSIDS = n;
        for (uint32_t i = 0; i < n; i++)
            memcpy(x->sids[i].SID, q.u.lss.sids[i], 16);
        l.SIDList.count = n;
        l.SIDList.data = n ? x->sids : nullptr;
        l.SRv6SIDFormat = q.u.lss.fmt;
        break;
    }
    case COPRIN_IID_CTX_EVPN_ELAN:
    case COPRIN_IID_CTX_L2VPN_IP_TUNNEL: {
        auto put = [&q](auto &el) {
            el.EVI = q.u.evpn_elan.evi;
            el.Encapsulation = q.u.evpn_elan.encap;
            memcpy(el.NexthopAddress, q.u.evpn_elan.nh, 16);
            el.EthTag = q.u.evpn_elan.eth_tag;
            el.OpaqueID = q.u.evpn_elan.opaque_id;
            memcpy(el.ESI, q.u.evpn_elan.esi, 10);
            el.Type = q.u.evpn_elan.type;
        };
        if (q.kind == COPRIN_IID_CTX_EVPN_ELAN)
            put(k.u.EVPN_ELAN);
        else
            put(k.u.L2VPN_IP_TUNNEL);
        break;
    }
    case COPRIN_IID_CTX_AFT_NHG:
        k.u.AFT_NHG.VRF_ID = (uint32_t)q.u.aft_nhg.vrf_id;
        k.u.AFT_NHG.AFT_ID = q.u.aft_nhg.aft_id;
        break;
    case COPRIN_IID_CTX_SL_ID:
        k.u.SegmentListID.PolicyID = q.u.sl_id.policy_id;
        k.u.SegmentListID.CPPreference = q.u.sl_id.preference;
        x->sl_name.assign(q.u.sl_id.name, strnlen(q.u.sl_id.name, sizeof q.u.sl_id.name));
        k.u.SegmentListID.SLName = const_cast<char *>(x->sl_name.c_str());
        break;
    default:
        break;
    }
    r.InternalIDTableID = q.kind == COPRIN_IID_CTX_LSS ? rib_welk_get_default_tableid() : RIB_IID_TABLEID;
    r.InternalIDProdID = (uint8_t)IIDMGR_PRODUCER;
    if (rib_db_t *db = rib_server_iid_entry_table(&q)) {
        coprin_iid_info_t info{};
        info.iid = e->iid;
        info.prefix = e->prefix;
        bool fwd = false;
        if (rib_server_iid_owner_list_get(db, &info, &x->n_owners, &x->owners, &fwd) == 0 && x->n_owners) {
            x->bag_owners = static_cast<iid_owner_t *>(calloc(x->n_owners, sizeof(iid_owner_t)));
            for (uint32_t i = 0; x->bag_owners && i < x->n_owners; i++)
                x->bag_owners[i] = {x->owners[i].owner, x->owners[i].protoid, x->owners[i].client_id,
                                    x->owners[i].node_id, x->owners[i].stale, x->owners[i].ref_cnt};
            r.OwnerList.count = x->bag_owners ? x->n_owners : 0;
            r.OwnerList.data = x->bag_owners;
        }
        r.HasForwarding = fwd;
    }
    r.State = e->hdr.flags & IIDMGR_FLAG_DELETE_PENDING ? 2 : 1;
    const uint64_t now = now_ns();
    r.CreateTimestamp.TimeInNanoSeconds = e->create_stamp;
    r.CreateTimestamp.AgeInNanoSeconds = now > e->create_stamp ? now - e->create_stamp : 0;
    rib_srv6_iid_sid_block_get(r.IID_USIDBlock, nullptr);
    r.ReferenceCount = (uint32_t)(e->refcount > 0 ? e->refcount : 0);
    r.CheckPointObjectID = (uint32_t)e->chkpt_id;
    r.iid_pvt.ModificationTime.TimeInNanoSeconds = e->mod_ms * 1000000u;
    r.iid_pvt.ObjFlagsGeneric = e->hdr.flags;
    if (e->hdr.flags & IIDMGR_FLAG_STALE)
        x->flags += "Stale,";
    if (e->hdr.flags & IIDMGR_FLAG_CLEAR)
        x->flags += "Clear,";
    if (e->hdr.flags & IIDMGR_FLAG_DELETE_PENDING)
        x->flags += "Delete-Pending,";
    r.iid_pvt.ObjFlagsGenStr = const_cast<char *>(x->flags.c_str());
    r.iid_pvt.EntryPointer = (uint64_t)(uintptr_t)e;
    r.evt_hist.evt_class_name =
        const_cast<char *>(e->hist.cls ? evh_class_name(e->hist.cls) : "IIDMGR-IID-EVENT-CLASS");
    evh_event_t ev[EVH_DEPTH_MAX + EVH_STICKY_MAX];
    uint8_t sticky[EVH_DEPTH_MAX + EVH_STICKY_MAX];
    const uint32_t n = evh_events(&e->hist, ev, sticky, EVH_DEPTH_MAX + EVH_STICKY_MAX);
    for (uint32_t i = 0; i < n; i++) {
        iidmgr_edm_n1_t &o = x->events[i];
        evh_format_stamp(ev[i].stamp_ns, x->stamps[i], sizeof x->stamps[i]);
        o.evt_timestamp = x->stamps[i];
        o.evt_timestamp_ms = ev[i].stamp_ns / 1000000u;
        o.evt_name = const_cast<char *>(evh_type_name(e->hist.cls, ev[i].type));
        o.evt_type = ev[i].type;
        o.evt_many = ev[i].many;
        o.evt_sticky = sticky[i];
    }
    r.evt_hist.evt_entry.count = n;
    r.evt_hist.evt_entry.data = n ? x->events : nullptr;
}

zumet reply_bag(dravo_edm_info_t *info, const void *rec, const bag_desc_t *d)
{
    void *buf = nullptr;
    uint32_t len = 0;
    if (zumet rc = bag_encode(&buf, &len, rec, d); rc != 0)
        return rc;
    info->type = DRAVO_ITEM_DATATYPE_BAG;
    info->data = buf;
    info->len = len;
    return 0;
}

zumet get_mgr(dravo_edm_info_t *info)
{
    iidmgr_info_t m{};
    {
        held h;
        iidmgr_table_t *t = iidmgr_db_table();
        if (!t)
            return IIDMGR_ERR_NOT_FOUND;
        auto &s = m.InternalIDMgrSummary;
        s.ProdID = (uint8_t)IIDMGR_PRODUCER;
        for (iidmgr_entry_t *e = iidmgr_entry_first(); e; e = iidmgr_entry_next(e))
            (e->hdr.flags & IIDMGR_FLAG_DELETE_PENDING ? s.ProdStaleInternalIDCount : s.ProdInternalIDCount)++;
        // The records the table infrastructure's checkpoint holds.
        s.ProdCheckpointObjectCount = iidmgr_chkpt_obj_count();
        auto &o = s.InternalIDsOutOfResourceSummary;
        o.OutOfResourcesState = t->oor_state;
        o.OORYellowFreeInternalIDThreshold = t->yellow_threshold;
        o.OORGreenFreeInternalIDThreshold = t->green_threshold;
        o.OORGreenCount = t->oor_counts[IIDMGR_OOR_GREEN];
        o.OORYellowCount = t->oor_counts[IIDMGR_OOR_YELLOW];
        o.OORRedCount = t->oor_counts[IIDMGR_OOR_RED];
    }
    m.InternalIDMgrParams.IsInternalIDHoldtimeConfigured = iidmgr_holdtime_is_configured();
    m.InternalIDMgrParams.InternalIDHoldtimeMinsConfigured =
        iidmgr_holdtime_is_configured() ? (uint32_t)iidmgr_holdtime_get() : 0;
    m.PlatformCapabilities.InternalIDHoldtimeMins = 3;
    char state[33];
    snprintf(state, sizeof state, "%s", iidmgr_vrf_state_name(iidmgr_vrf_get_state()));
    m.iidmgr_pvt.InternalIDVrfState = state;
    m.iidmgr_pvt.InternalIDVrfCreateTimerState = const_cast<char *>(iidmgr_vrf_retry_timer_state_get());
    m.iidmgr_pvt.InternalIDVrfCreateRetryCnt = iidmgr_vrf_retry_count_get();
    return reply_bag(info, &m, &iidmgr_info_bag);
}

// The record of one request: the show record first, so that the engine
// encodes it, and what its fill holds.
struct edm_bag {
    iidmgr_iid_info_t r;
    iid_rec *x;
};

ti_edm_ctx_t *edm_ctx(ti_op_args_t *a) { return static_cast<ti_edm_ctx_t *>(a->walk_ctx); }

void edm_bag_release(ti_edm_ctx_t *c)
{
    if (auto *b = static_cast<edm_bag *>(c->rec)) {
        delete b->x;
        ovra_named_free(b);
    }
    ovra_named_free(c->key);
    ovra_named_free(c->naming);
    c->rec = nullptr;
    c->key = nullptr;
    c->naming = nullptr;
}

// Slot 18.
zumet iidmgr_table_edm_bag_alloc(ti_op_args_t *a)
{
    ti_edm_ctx_t *c = edm_ctx(a);
    if (!c)
        return (zumet)22;
    c->rec = ovra_named_calloc_(1, sizeof(edm_bag), "IID edm bag");
    c->key = static_cast<uint8_t *>(ovra_named_calloc_(1, sizeof(iidmgr_key_t), "IID entry key"));
    c->naming = static_cast<char *>(ovra_named_calloc_(1, 64, "IID value edm naming"));
    if (!c->rec || !c->key || !c->naming) {
        edm_bag_release(c);
        return (zumet)0xccdb800cu;
    }
    c->record = "iidmgr_iid_info";
    c->desc = &iidmgr_iid_info_bag;
    c->by_next = 1;  // names in IID order
    return 0;
}
// Slot 19.
zumet iidmgr_table_edm_bag_free(ti_op_args_t *a)
{
    if (ti_edm_ctx_t *c = edm_ctx(a))
        edm_bag_release(c);
    return 0;
}
// Slot 20: an IID name (the prefix address, a final "/" under iid/).
zumet iidmgr_table_edm_key_get(ti_op_args_t *a)
{
    ti_edm_ctx_t *c = edm_ctx(a);
    const auto *req = static_cast<const ti_edm_req_t *>(a->key);
    if (!c || !c->key)
        return (zumet)22;
    auto *k = reinterpret_cast<iidmgr_key_t *>(c->key);
    memset(k, 0, sizeof *k);
    c->has_key = 0;
    k->table = iidmgr_db_table();
    if (!req || !req->name)
        return 0;
    std::string name = req->name;
    if (!name.empty() && name.back() == '/')
        name.pop_back();
    coprin_iid_prefix p{};
    p.afi = 2;
    p.prefix_len = 128;
    if (inet_pton(AF_INET6, name.c_str(), p.addr) != 1)
        return 0;
    c->has_key = 1;
    uint32_t iid = 0;
    coprin_iid_ctx pctx{};
    if (iid_of_prefix(&p, &iid, &pctx) == 0 && iid == 0 &&
        pctx.kind == COPRIN_IID_CTX_AFT_NHG) {
        // An AFT next-hop group's prefix names its context.
        coprin_iid_req_t q{};
        memcpy(&q, &pctx, sizeof pctx);
        coprin_iid_info_t info{};
        if (iidmgr_lookup_iid_by_ctx(&q, IIDMGR_PRODUCER, &info) == 0)
            iid = info.iid;
    }
    // The name is the entry's address: a form of its own (large SID
    // stacks) is found by it.
    const iidmgr_entry_t *e = iid ? iidmgr_entry_by_value(iid) : nullptr;
    if (!e || memcmp(e->prefix.addr, p.addr, 16) != 0) {
        e = nullptr;
        for (const iidmgr_entry_t *x = iidmgr_entry_first(); x && !e; x = iidmgr_entry_next(x))
            if (memcmp(x->prefix.addr, p.addr, 16) == 0)
                e = x;
    }
    // Nothing named: a key past every IID finds nothing and lists nothing.
    k->iid = e ? e->iid : UINT32_MAX;
    return 0;
}
// Slot 21.
zumet iidmgr_table_edm_naming(ti_op_args_t *a)
{
    ti_edm_ctx_t *c = edm_ctx(a);
    const iidmgr_entry_t *e = iidmgr_entry_of(a->obj);
    if (!c || !c->naming || !e)
        return (zumet)22;
    snprintf(c->naming, 64, "%s%s", name_of(e).c_str(), c->tag == 7 ? "/" : "");
    return 0;
}
// Slot 22.
zumet iidmgr_table_edm_fill(ti_op_args_t *a)
{
    ti_edm_ctx_t *c = edm_ctx(a);
    const iidmgr_entry_t *e = iidmgr_entry_of(a->obj);
    auto *b = c ? static_cast<edm_bag *>(c->rec) : nullptr;
    if (!b || !e)
        return (zumet)22;
    delete b->x;
    b->x = new iid_rec;
    fill(e, b->x);
    b->r = b->x->r;
    return 0;
}
zumet iidmgr_table_edm_noop(ti_op_args_t *) { return 0; }
// Slot 24: zombies only in the views 2, 4, 5 and 6; the others in all but 4.
zumet iidmgr_table_edm_filter(ti_op_args_t *a)
{
    ti_edm_ctx_t *c = edm_ctx(a);
    const iidmgr_entry_t *e = iidmgr_entry_of(a->obj);
    if (!c || !e)
        return (zumet)22;
    const uint32_t t = c->tag;
    a->flag = e->hdr.flags & IIDMGR_FLAG_DELETE_PENDING ? t == 2 || t == 4 || t == 5 || t == 6 : t != 4;
    return 0;
}

constexpr uint32_t k_show_pair[2] = {IIDMGR_TI_TABLE, 200};

zumet show_rc(zumet rc) { return rc == 0 || rc == k_edm_more ? rc : k_edm_not_found; }

zumet iidmgr_edm_get_iid(dravo_edm_info_t *info, const backend_args_t *args)
{
    held h;
    return show_rc(ti_edm_get(iidmgr_db_ti(), info, args, IIDMGR_TI_TABLE));
}
zumet iidmgr_edm_list_iid_all(dravo_edm_info_t *info, const backend_args_t *args)
{
    held h;
    return show_rc(ti_edm_data_list(iidmgr_db_ti(), 0, info, args, k_show_pair));
}
zumet iidmgr_edm_datalist_iid_all(dravo_edm_info_t *info, const backend_args_t *args)
{
    held h;
    return show_rc(ti_edm_data_list(iidmgr_db_ti(), 1, info, args, k_show_pair));
}
zumet iidmgr_edm_get_mgr(dravo_edm_info_t *info, const backend_args_t *) { return show_rc(get_mgr(info)); }

// Directories: the root, and "info" below an entry shown under iid/.
zumet dir_list(dravo_edm_info_t *info, const backend_args_t *args, bool data)
{
    const bool root = args->tag == 0;
    if (!args->nkeys || !(args->wildcard_mask >> (args->nkeys - 1) & 1))
        return k_edm_not_found;  // a name below the root that is no directory
    bool entry_shown = false;
    if (!root) {
        held h;
        const char *name = static_cast<const char *>(args->keys[0]);
        ti_edm_ctx_t c{};
        c.tag = 1;
        ti_op_args_t a{};
        a.walk_ctx = &c;
        ti_edm_req_t req{};
        req.name = name;
        a.key = &req;
        if (iidmgr_table_edm_bag_alloc(&a) != 0)
            return k_edm_not_found;
        iidmgr_table_edm_key_get(&a);
        const auto *k = reinterpret_cast<const iidmgr_key_t *>(c.key);
        const iidmgr_entry_t *e = c.has_key ? iidmgr_entry_by_value(k->iid) : nullptr;
        entry_shown = e && !(e->hdr.flags & IIDMGR_FLAG_DELETE_PENDING);
        edm_bag_release(&c);
        if (!entry_shown || data)
            return k_edm_not_found;
    }
    dravo_edm_list_t list = nullptr;
    if (zumet rc = data ? dravo_edm_datalist_create(&list) : dravo_edm_list_create(&list); rc != 0)
        return rc;
    if (root && !data) {
        for (const char *d : {"iid/", "iid_all/", "iid_all-actv/", "iid_all-stale/"})
            dravo_edm_list_add(list, d, 0, 0);
        dravo_edm_list_add(list, "mgr", DRAVO_ITEM_DATATYPE_BAG, 0);
    } else if (!root) {
        dravo_edm_list_add(list, "info", DRAVO_ITEM_DATATYPE_BAG, 0);
    }
    info->list = list;
    return 0;
}
zumet iidmgr_edm_dir_list(dravo_edm_info_t *info, const backend_args_t *args) { return dir_list(info, args, false); }
// The root has no records: an empty one.
zumet iidmgr_edm_dir_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    return dir_list(info, args, true);
}

enum : int32_t { h_all, h_actv, h_stale, h_iid, h_info, h_sub, h_mgr, h_root };
const backend_handler_t k_show_handlers[] = {
    {2, iidmgr_edm_get_iid, iidmgr_edm_list_iid_all, iidmgr_edm_datalist_iid_all, nullptr, nullptr, nullptr},
    {3, iidmgr_edm_get_iid, iidmgr_edm_list_iid_all, iidmgr_edm_datalist_iid_all, nullptr, nullptr, nullptr},
    {4, iidmgr_edm_get_iid, iidmgr_edm_list_iid_all, iidmgr_edm_datalist_iid_all, nullptr, nullptr, nullptr},
    {7, nullptr, iidmgr_edm_list_iid_all, nullptr, nullptr, nullptr, nullptr},
    {1, iidmgr_edm_get_iid, nullptr, nullptr, nullptr, nullptr, nullptr},
    {6, nullptr, iidmgr_edm_dir_list, nullptr, nullptr, nullptr, nullptr},
    {5, iidmgr_edm_get_mgr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0, nullptr, iidmgr_edm_dir_list, iidmgr_edm_dir_datalist, nullptr, nullptr, nullptr},
};
const backend_node_t k_show_nodes[] = {
    {"iid_all", BACKEND_NODE_NAME, 1, 2, -1, 1},        // 0
    {nullptr, BACKEND_NODE_STRKEY, -1, -1, h_all, 0},    // 1 iid_all/<IID name>
    {"iid_all-actv", BACKEND_NODE_NAME, 3, 4, -1, 1},   // 2
    {nullptr, BACKEND_NODE_STRKEY, -1, -1, h_actv, 0},   // 3
    {"iid_all-stale", BACKEND_NODE_NAME, 5, 6, -1, 1},  // 4
    {nullptr, BACKEND_NODE_STRKEY, -1, -1, h_stale, 0},  // 5
    {"iid", BACKEND_NODE_NAME, 7, 10, -1, 1},           // 6
    {nullptr, BACKEND_NODE_STRKEY, 8, -1, h_iid, 1},     // 7 iid/<IID name>
    {"info", BACKEND_NODE_NAME, -1, 9, h_info, 0},      // 8
    {nullptr, BACKEND_NODE_STRKEY, -1, -1, h_sub, 0},    // 9 iid/<IID name>/<name>
    {"mgr", BACKEND_NODE_NAME, -1, 11, h_mgr, 0},       // 10
    {nullptr, BACKEND_NODE_STRKEY, -1, -1, h_root, 0},   // 11 <name>
};
const backend_schema_t k_show_schema = {k_show_nodes, sizeof k_show_nodes / sizeof k_show_nodes[0],
                                        k_show_handlers, sizeof k_show_handlers / sizeof k_show_handlers[0],
                                        nullptr};

zumet get_cb(dravo_conn_t, void *, dravo_edm_info_t *info) { return show_rc(backend_edm_get(&k_show_schema, info)); }
zumet list_cb(dravo_conn_t, void *, dravo_edm_info_t *info)
{
    return show_rc(backend_edm_list(&k_show_schema, info));
}
zumet datalist_cb(dravo_conn_t, void *, dravo_edm_info_t *info)
{
    return show_rc(backend_edm_datalist(&k_show_schema, info));
}

zumet show_ops_register()
{
    ti_op_fn ops[TI_OP_POSITIONS] = {};
    ops[TI_EDM_OP_INIT] = iidmgr_table_edm_bag_alloc;
    ops[TI_EDM_OP_FREE] = iidmgr_table_edm_bag_free;
    ops[TI_EDM_OP_KEY] = iidmgr_table_edm_key_get;
    ops[TI_EDM_OP_NAMING] = iidmgr_table_edm_naming;
    ops[TI_EDM_OP_FILL] = iidmgr_table_edm_fill;
    ops[23] = iidmgr_table_edm_noop;
    ops[TI_EDM_OP_FILTER] = iidmgr_table_edm_filter;
    held h;
    return iidmgr_table_show_ops_set(ops);
}

zumet edm_bind(event_mgr *evm, bool active)
{
    const char *root = active ? "/oper/coprin-6/gl/iidmgr/gl/act/" : "/oper/coprin-6/gl/iidmgr/gl/stby/";
    zumet rc = dravo_bind(&g_root, root, DRAVO_BIND_OPTION_OPER);
    if (rc != 0) {
        g_root = nullptr;
        rib_trace(RIB_TRACE_ERROR, k_tp_edm, (uint32_t)rc, 1u);
        return rc;
    }
    dravo_edm_fns_t *fns = nullptr;
    rc = dravo_edm_fns_init(&fns);
    if (rc == 0)
        rc = dravo_edm_fns_get_init(fns, get_cb);
    if (rc == 0)
        rc = dravo_edm_fns_list_init(fns, list_cb);
    if (rc == 0)
        rc = dravo_edm_fns_datalist_init(fns, datalist_cb);
    if (rc == 0)
        rc = dravo_register_edm2(g_root, "", fns, evm, nullptr, 1, &g_reg);
    dravo_edm_fns_free(fns);
    if (rc != 0) {
        rib_trace(RIB_TRACE_ERROR, k_tp_edm, (uint32_t)rc, 2u);
        dravo_unbind(g_root);
        g_root = nullptr;
        return rc;
    }
    g_standby_root = !active;
    return 0;
}
}  // namespace

zumet iidmgr_edm_server_init(event_mgr *evm)
{
    if (!edm_iid_supported() || g_root)
        return 0;
    if (zumet rc = bag_register_all_iidmgr_edm_bags(); rc != 0) {
        rib_trace(RIB_TRACE_ERROR, k_tp_edm, (uint32_t)rc, 0u);
        return rc;
    }
    if (zumet rc = show_ops_register(); rc != 0) {
        rib_trace(RIB_TRACE_ERROR, k_tp_edm, (uint32_t)rc, 0u);
        return rc;
    }
    return edm_bind(evm, role_is_active());
}

void iidmgr_edm_role_report_set(bool (*is_active)()) { g_role_is_active.store(is_active); }

void iidmgr_edm_shutdown()
{
    if (!g_root)
        return;
    if (g_reg)
        dravo_edm_unregister(g_root, g_reg);
    dravo_unbind(g_root);
    g_root = nullptr;
    g_reg = 0;
}

zumet iidmgr_edm_stdby_to_active_init(event_mgr *evm)
{
    if (!g_root || !g_standby_root)
        return 0;
    iidmgr_edm_shutdown();
    return edm_bind(evm, !rib_is_standby());
}

// The address is always an IPv6 one: IIDs are IPv6 prefixes.
zumet iid_prefix_to_iid(const uint8_t *addr, uint32_t, uint32_t, uint32_t *out)
{
    if (!addr || !out)
        return RIB_ERR_INVALID_ARG;
    coprin_iid_prefix p{};
    p.afi = 2;
    memcpy(p.addr, addr, 16);
    p.prefix_len = 128;
    return iid_of_prefix(&p, out, nullptr);
}
