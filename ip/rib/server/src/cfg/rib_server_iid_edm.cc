// The IID manager's show data under its own operational root: the manager
// record and the entries in three views (all, active, zombies), and the
// decoding of an IID prefix back to its IID.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "bag.h"
#include "coprin_srv6.h"
#include "dravo.h"
#include "evhist.h"
#include "iidmgr_cfg.h"
#include "iidmgr_chkpt.h"
#include "iidmgr_db.h"
#include "iidmgr_edm_bag.h"
#include "iidmgr_vrf.h"
#include "rib_cfg_standin.h"
#include "rib_db.h"
#include "rib_errors.h"
#include "rib_role.h"
#include "rib_server_info.h"
#include "rib_server_iid_rw.h"
#include "rib_server_welk.h"
#include "rib_trace.h"
#include "rib_util.h"

namespace {
constexpr zumet k_edm_not_found = 0x40818600u;
constexpr zumet k_edm_more = 0x40818400u;
constexpr uint64_t k_tp_edm = 0x22000007aULL;

dravo_conn_t g_root;
dravo_reg_t g_reg;
bool g_standby_root;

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

enum view { k_all, k_active, k_stale, k_iid_dir };

bool shown(const iidmgr_entry_t *e, view v)
{
    const bool zombie = e->hdr.flags & IIDMGR_FLAG_DELETE_PENDING;
    switch (v) {
    case k_all: return true;
    case k_active: return !zombie;
    case k_stale: return zombie;
    case k_iid_dir: return !zombie;
    }
    return false;
}

std::string name_of(const iidmgr_entry_t *e)
{
    char buf[64] = "";
    rib_server_addr_to_hex_string(e->prefix.addr, buf, sizeof buf);
    return buf;
}

// The entry a path's name stands for: its prefix as text.
iidmgr_entry_t *entry_named(const std::string &name)
{
    for (iidmgr_entry_t *e = iidmgr_entry_first(); e; e = iidmgr_entry_next(e))
        if (name_of(e) == name)
            return e;
    return nullptr;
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
        for (uint32_t i = 0; i < n_owners; i++)
            free(owners[i].owner);
        free(owners);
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

bool view_of(const std::string &dir, view *v)
{
    if (dir == "iid_all")
        *v = k_all;
    else if (dir == "iid_all-actv")
        *v = k_active;
    else if (dir == "iid_all-stale")
        *v = k_stale;
    else if (dir == "iid")
        *v = k_iid_dir;
    else
        return false;
    return true;
}

zumet get_cb(dravo_conn_t, void *, dravo_edm_info_t *info)
{
    if (!info || !info->path)
        return k_edm_not_found;
    std::string p = info->path;
    if (p == "mgr") {
        zumet rc = get_mgr(info);
        return rc == 0 || rc == k_edm_more ? rc : k_edm_not_found;
    }
    size_t slash = p.find('/');
    view v;
    if (slash == std::string::npos || !view_of(p.substr(0, slash), &v))
        return k_edm_not_found;
    std::string name = p.substr(slash + 1);
    if (v == k_iid_dir) {
        // iid/<name>/info
        size_t s2 = name.find('/');
        if (s2 == std::string::npos || name.substr(s2 + 1) != "info")
            return k_edm_not_found;
        name.resize(s2);
    } else if (name.find('/') != std::string::npos) {
        return k_edm_not_found;
    }
    iid_rec x;
    {
        held h;
        iidmgr_entry_t *e = entry_named(name);
        if (!e || !shown(e, v))
            return k_edm_not_found;
        fill(e, &x);
        zumet rc = reply_bag(info, &x.r, &iidmgr_iid_info_bag);
        return rc == 0 ? 0 : k_edm_not_found;
    }
}

zumet list_common(dravo_edm_info_t *info, bool data)
{
    if (!info || !info->path)
        return k_edm_not_found;
    std::string p = info->path;
    while (!p.empty() && p.back() == '/')
        p.pop_back();
    dravo_edm_list_t list = nullptr;
    if (zumet rc = data ? dravo_edm_datalist_create(&list) : dravo_edm_list_create(&list); rc != 0)
        return rc;
    auto done = [&](zumet rc) {
        if (rc != 0) {
            data ? dravo_edm_datalist_free(list) : dravo_edm_list_free(list);
            return rc == k_edm_more ? rc : k_edm_not_found;
        }
        info->list = list;
        return (zumet)0;
    };
    if (p.empty()) {
        if (data)
            return done(0);
        for (const char *d : {"iid/", "iid_all/", "iid_all-actv/", "iid_all-stale/"})
            dravo_edm_list_add(list, d, 0, 0);
        dravo_edm_list_add(list, "mgr", DRAVO_ITEM_DATATYPE_BAG, 0);
        return done(0);
    }
    view v;
    if (!view_of(p.substr(0, p.find('/')), &v)) {
        return done(k_edm_not_found);
    }
    if (p.find('/') != std::string::npos) {
        // iid/<name>: its record
        if (v != k_iid_dir || data)
            return done(k_edm_not_found);
        held h;
        iidmgr_entry_t *e = entry_named(p.substr(p.find('/') + 1));
        if (!e || !shown(e, v))
            return done(k_edm_not_found);
        dravo_edm_list_add(list, "info", DRAVO_ITEM_DATATYPE_BAG, 0);
        return done(0);
    }
    if (data && v == k_iid_dir)
        return done(k_edm_not_found);
    const uint32_t want = info->count ? info->count : 100;
    std::string after = info->start ? info->start : "";
    while (!after.empty() && after.back() == '/')
        after.pop_back();
    bool skipping = !after.empty();
    uint32_t n = 0;
    zumet rc = 0;
    held h;
    for (iidmgr_entry_t *e = iidmgr_entry_first(); e && rc == 0; e = iidmgr_entry_next(e)) {
        if (!shown(e, v))
            continue;
        std::string name = name_of(e);
        if (skipping) {
            skipping = name != after;
            continue;
        }
        if (n == want) {
            dravo_edm_list_set_more_flag(list);
            break;
        }
        if (data) {
            iid_rec x;
            fill(e, &x);
            void *buf = nullptr;
            uint32_t len = 0;
            if ((rc = bag_encode(&buf, &len, &x.r, &iidmgr_iid_info_bag)) == 0)
                rc = dravo_edm_datalist_add(list, name.c_str(), DRAVO_ITEM_DATATYPE_BAG, 0, buf, len);
            free(buf);
        } else {
            rc = dravo_edm_list_add(list, (v == k_iid_dir ? name + "/" : name).c_str(),
                                    v == k_iid_dir ? 0 : DRAVO_ITEM_DATATYPE_BAG, 0);
        }
        n++;
    }
    return done(rc);
}

zumet list_cb(dravo_conn_t, void *, dravo_edm_info_t *info) { return list_common(info, false); }
zumet datalist_cb(dravo_conn_t, void *, dravo_edm_info_t *info) { return list_common(info, true); }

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
    return edm_bind(evm, !rib_is_standby());
}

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
    return coprin_iid_get_iid_from_prefix(&p, out, nullptr, IIDMGR_PRODUCER << 24, 0, nullptr);
}
