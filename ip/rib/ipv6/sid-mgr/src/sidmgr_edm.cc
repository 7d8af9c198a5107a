// The SID manager's action root (locators, SRv6 on and off, clears) and
// its operational root (the locators and a summary), IPv6 server only.
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "bag.h"
#include "dravo.h"
#include "plat_root.h"
#include "rib_batch.h"
#include "rib_client.h"
#include "rib_db.h"
#include "rib_errors.h"
#include "sidmgr_edm_bag.h"
#include "sidmgr_server.h"

namespace {
// Connects the SID manager to the data store under two roots, each with its own connection. Writes
// to the action root go through action_set_cb to sidmgr_action_set, which checks type and length
// before it calls the manager. Reads of the operational root build a record from a copy of the
// manager's state and encode it as a bag. The copies are taken one call at a time, so a name that
// was listed can be gone when it is read. The two init functions share g_bind_mu and keep at most
// one binding for each root.
struct binding {
    dravo_conn_t conn = nullptr;
    dravo_reg_t reg = 0;
};
std::mutex g_bind_mu;
binding g_oper, g_action;

// Signed items pass as well as unsigned ones, with their bits unchanged: an INT32 of -1 arrives as
// 0xFFFFFFFF, which the SRv6 switch then refuses as greater than 1.
bool action_u32(int32_t type, const void *data, uint32_t len, uint32_t *out)
{
    if (!data || len != 4 || (type != DRAVO_ITEM_DATATYPE_UINT32 && type != DRAVO_ITEM_DATATYPE_INT32))
        return false;
    memcpy(out, data, 4);
    return true;
}

zumet action_set_cb(dravo_conn_t, void *, dravo_edm_info_t *info)
{
    if (!info || !info->path)
        return DRAVO_ERR_BAD_REQUEST;
    return sidmgr_action_set(info->path, info->in_type, info->in_data, info->in_len);
}

// The record's strings point at locals of the calling function, so the encoding is done here while
// they still exist. When it fails, info is left untouched.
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

uint64_t edm_now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // The seconds are widened before the multiplication, which would overflow 32 bits: 2 s and 5
    // ns give 2000000005.
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

zumet get_locator(dravo_edm_info_t *info, const std::string &name)
{
    sidmgr_locator_state s{};
    // The locator may have been removed since the caller learned its name; that is an ordinary not
    // found.
    if (!sidmgr_locator_get(name.c_str(), &s))
        return DRAVO_ERR_NOT_FOUND;
    // The eight extra bytes hold the slash and the prefix length.
    char addr[INET6_ADDRSTRLEN] = "", prefix[INET6_ADDRSTRLEN + 8];
    inet_ntop(AF_INET6, s.prefix, addr, sizeof addr);
    snprintf(prefix, sizeof prefix, "%s/%u", addr, s.prefix_len);
    const bool usid = s.format == SIDMGR_FMT_USID;
    char uN[] = "uN (shift only)", none[] = "", base_d[] = "Base", usid_d[] = "uSID (f3216)";
    char up[] = "Up", down[] = "Down", lname[SIDMGR_LOCATOR_NAME_MAX + 1];
    snprintf(lname, sizeof lname, "%s", name.c_str());
    srv6_locator_info_t r{};
    r.Name = lname;
    r.ID = s.id;
    r.Prefix = prefix;
    r.AlgorithmId = (uint8_t)s.algorithm;
    // The manager counts a locator as operational only with SRv6 on and its route installed or, on
    // a standby, reported up by the active. The programmed prefix below is filled by the same
    // test.
    r.IsOperational = s.operational;
    r.IsMicroSegment = usid;
    r.MicroSegmentBehavior.Type = usid ? SIDMGR_BEH_UN : 0;
    r.MicroSegmentBehavior.Description = usid ? uN : none;
    r.Interface.Name = none;
    r.Interface.ProgrammedPrefix = s.operational ? prefix : none;
    r.Interface.PrefixNotified = none;
    r.CreateTimestamp.TimeInNanoSeconds = edm_now_ns();
    r.SIDSCount = s.sids;
    r.Format.Type = s.format;
    r.Format.Description = usid ? usid_d : base_d;
    r.Format.DetailedDesc = none;
    r.fsm_state = s.operational ? up : down;
    r.cmn_pvt.ObjFlagsGenStr = none;
    r.cmn_pvt.ObjFlagsStr = none;
    r.evt_hist.evt_class_name = none;
    r.Index = s.id;
    r.LIBRanges.LIBStart = SIDMGR_LIB_START;
    r.LIBRanges.LIBEnd = SIDMGR_LIB_END;
    return reply_bag(info, &r, &srv6_locator_info_bag);
}

zumet get_summary(dravo_edm_info_t *info)
{
    std::vector<std::string> names = sidmgr_locator_names();
    srv6_sidmgr_summary_t r{};
    r.LocatorsCount = (uint16_t)names.size();
    for (const std::string &n : names) {
        sidmgr_locator_state s{};
        // A locator removed after the names were taken fails this lookup and is not counted as
        // operational, though LocatorsCount still includes it.
        if (sidmgr_locator_get(n.c_str(), &s) && s.operational)
            r.OperLocatorsCount++;
    }
    r.SIDSCount = sidmgr_sid_count(&r.StaleSIDSCount);
    r.MaximumSIDSCount = SIDMGR_LIB_END - SIDMGR_LIB_START;
    char all[] = "all";
    r.SIDsOutOfResourceSummary.IdentiferName = all;
    r.SIDsOutOfResourceSummary.OORMaximumSIDCount = r.MaximumSIDSCount;
    // Each SID holds one function value out of the range, so the difference cannot go below zero;
    // 3 SIDs leave the maximum less 3.
    r.SIDsOutOfResourceSummary.OORCurrentFreeSIDCount = r.MaximumSIDSCount - r.SIDSCount;
    return reply_bag(info, &r, &srv6_sidmgr_summary_bag);
}

// This text is the SID's name in paths, and get_sid compares it as text. A reader must therefore
// use the short form inet_ntop writes: "fc00:0:1::" is found, "fc00:0:1:0::" is not.
std::string sid_name(const sidmgr_sid_state &x)
{
    char a[INET6_ADDRSTRLEN] = "";
    inet_ntop(AF_INET6, x.sid, a, sizeof a);
    return a;
}

// A client's process name, or its id.
std::string owner_name(uint16_t id)
{
    std::string n = "client " + std::to_string(id);
    rib_client_t *c = nullptr;
    if (rib_client_lookup(id, 0, &c, "sidmgr_edm_owner") == 0) {
        if (c->proc_name)
            n = c->proc_name;
        // The process name has been copied into n by now; c must not be read after the release.
        rib_client_release(c, "sidmgr_edm_owner");
    }
    return n;
}

zumet get_sid(dravo_edm_info_t *info, const std::string &name)
{
    // The loop runs over a copy and holds no lock of the manager. That lets owner_name look up
    // clients, whose lock comes before the manager's.
    for (const sidmgr_sid_state &x : sidmgr_sids()) {
        if (sid_name(x) != name)
            continue;
        std::string sid = name, loc = x.locator, ifname = x.ifname;
        // All names are in place before a pointer into any of them is taken below: growing the
        // vector moves the strings, and a short string keeps its text inside itself.
        std::vector<std::string> names;
        for (uint16_t id : x.owners)
            names.push_back(owner_name(id));
        std::vector<sid_owner_t> owners(x.owners.size());
        for (size_t i = 0; i < owners.size(); i++) {
            owners[i].Owner = names[i].data();
            owners[i].client_id = x.owners[i];
            owners[i].locator_id = x.locator_id;
            // The mark is the SID's and is the same for each owner: its locator is gone or down,
            // or no current hold of a present client is left.
            owners[i].is_stale = x.stale;
        }
        char ua[] = "uA (shift only)", none[] = "";
        srv6_sid_info_t r{};
        r.SID = sid.data();
        r.AllocationType = 2;  // dynamic
        r.SIDBehavior.Type = x.behavior;
        r.SIDBehavior.Description = ua;
        auto &k = r.SIDContext.Key.value;
        k.disc = SIDMGR_BEH_UA;
        k.u.U_A_ShiftOnly.U_A_BaseCtx.IFName = ifname.data();
        memcpy(k.u.U_A_ShiftOnly.U_A_BaseCtx.NexthopAddress, x.adj, 16);
        r.OwnerList.count = (uint32_t)owners.size();
        r.OwnerList.data = owners.empty() ? nullptr : owners.data();
        r.State = x.stale ? 2 : 1;
        r.HasForwarding = !x.stale;
        r.Locator = loc.data();
        r.SIDFunctionValue = x.function;
        r.OwnerRefCount = (uint32_t)owners.size();
        r.FlagsStr = none;
        r.cmn_pvt.ObjFlagsGenStr = none;
        r.cmn_pvt.ObjFlagsStr = none;
        r.evt_hist.evt_class_name = none;
        return reply_bag(info, &r, &srv6_sid_info_bag);
    }
    return DRAVO_ERR_NOT_FOUND;
}

zumet oper_get_cb(dravo_conn_t, void *, dravo_edm_info_t *info)
{
    if (!info || !info->path)
        return DRAVO_ERR_NOT_FOUND;
    std::string p = info->path;
    if (p == "summary")
        return get_summary(info);
    // Exactly one non-empty name may follow the prefix: "locator/L1" is served, while "locator/"
    // and "locator/L1/x" are not found. The same holds for "sid/".
    if (p.compare(0, 8, "locator/") == 0 && p.size() > 8 && p.find('/', 8) == std::string::npos)
        return get_locator(info, p.substr(8));
    if (p.compare(0, 4, "sid/") == 0 && p.size() > 4 && p.find('/', 4) == std::string::npos)
        return get_sid(info, p.substr(4));
    return DRAVO_ERR_NOT_FOUND;
}

zumet oper_list_cb(dravo_conn_t, void *, dravo_edm_info_t *info)
{
    if (!info || !info->path)
        return DRAVO_ERR_NOT_FOUND;
    std::string p = info->path;
    // Trailing slashes are dropped, so "sid/" lists the same as "sid", and "/" the same as the
    // root.
    while (!p.empty() && p.back() == '/')
        p.pop_back();
    dravo_edm_list_t list = nullptr;
    if (zumet rc = dravo_edm_list_create(&list); rc != 0)
        return rc;
    if (p.empty()) {
        dravo_edm_list_add(list, "locator/", 0, 0);
        dravo_edm_list_add(list, "sid/", 0, 0);
        dravo_edm_list_add(list, "summary", DRAVO_ITEM_DATATYPE_BAG, 0);
    } else if (p == "locator" || p == "sid") {
        std::vector<std::string> names;
        if (p == "locator")
            names = sidmgr_locator_names();
        else
            for (const sidmgr_sid_state &x : sidmgr_sids())
                names.push_back(sid_name(x));
        const uint32_t want = info->count ? info->count : 100;
        std::string after = info->start ? info->start : "";
        // A page starts after the name given as start. With L1, L2 and L3, start L1 and count 1,
        // L1 is skipped, L2 is added, and L3 only sets the more flag.
        bool skipping = !after.empty();
        uint32_t n = 0;
        for (const std::string &name : names) {
            if (skipping) {
                skipping = name != after;
                continue;
            }
            // Tested before the add, so the flag is set only when a further name exists; a list of
            // exactly want names ends without it.
            if (n == want) {
                dravo_edm_list_set_more_flag(list);
                break;
            }
            dravo_edm_list_add(list, name.c_str(), DRAVO_ITEM_DATATYPE_BAG, 0);
            n++;
        }
    } else {
        // The list was made before the path was known to be valid, so it is freed here; on success
        // it is handed over in info.
        dravo_edm_list_free(list);
        return DRAVO_ERR_NOT_FOUND;
    }
    info->list = list;
    return 0;
}

zumet edm_bind(event_mgr *evm, const char *root, binding *b, bool oper)
{
    zumet rc = dravo_bind(&b->conn, root, DRAVO_BIND_OPTION_OPER);
    if (rc != 0) {
        b->conn = nullptr;
        return rc;
    }
    dravo_edm_fns_t *fns = nullptr;
    // From here each step runs only while rc is 0, so one exit frees the function table and undoes
    // the bind for whichever step failed.
    rc = dravo_edm_fns_init(&fns);
    if (rc == 0 && oper)
        rc = dravo_edm_fns_get_init(fns, oper_get_cb);
    if (rc == 0 && oper)
        rc = dravo_edm_fns_list_init(fns, oper_list_cb);
    if (rc == 0 && !oper)
        rc = dravo_edm_fns_set_init(fns, action_set_cb);
    if (rc == 0)
        rc = dravo_register_edm2(b->conn, "", fns, evm, nullptr, 0, &b->reg);
    dravo_edm_fns_free(fns);
    if (rc != 0) {
        // Clearing the binding matters as much as the unbind: the init functions take a set conn
        // as bound already, and a null one lets a later call try again.
        dravo_unbind(b->conn);
        *b = binding{};
    }
    return rc;
}

// Without the data-store library the manager serves nothing but stays up.
bool store_present()
{
    char lib[512];
    // The store counts as missing only when its path is known and the file cannot be read. If the
    // path cannot be formed, the bind is tried and gives the answer.
    return !(plat_path(DRAVO_LIB_PATH, lib, sizeof lib) == 0 && access(lib, R_OK) != 0);
}
}  // namespace

zumet sidmgr_action_set(const char *path, int32_t type, const void *data, uint32_t len)
{
    if (!path)
        return DRAVO_ERR_BAD_REQUEST;
    // The standby's manager follows the active's; a change made here would
    // be answered done and then thrown away by the next mirrored record.
    if (rib_is_slave())
        return DRAVO_ERR_NOT_SERVED;
    uint32_t v = 0;
    if (strcmp(path, SIDMGR_ACTION_LOCATOR) == 0) {
        // The size must match exactly, as the whole record is copied into a local one before the
        // manager checks its fields.
        if (!data || len != sizeof(sidmgr_locator_action) || type != DRAVO_ITEM_DATATYPE_RAW)
            return RIB_ERR_INVALID_ARG;
        sidmgr_locator_action a;
        memcpy(&a, data, sizeof a);
        return sidmgr_locator_action_apply(&a);
    }
    if (strcmp(path, SIDMGR_ACTION_SRV6) == 0) {
        if (!action_u32(type, data, len, &v) || v > 1)
            return RIB_ERR_INVALID_ARG;
        return sidmgr_srv6_cfg_set(v == 1);
    }
    if (strcmp(path, SIDMGR_ACTION_CLEAR_LOC_IDS) == 0) {
        // The value itself is not used for a clear, but a malformed item is still refused.
        if (!action_u32(type, data, len, &v))
            return RIB_ERR_INVALID_ARG;
        return sidmgr_clear_locator_ids();
    }
    if (strcmp(path, SIDMGR_ACTION_CLEAR_STALE) == 0) {
        if (!action_u32(type, data, len, &v))
            return RIB_ERR_INVALID_ARG;
        sidmgr_clear_stale_sids();
        return 0;
    }
    return DRAVO_ERR_NOT_FOUND;
}

zumet sidmgr_edm_init(event_mgr *evm)
{
    if (rib_db_afi() != 2 || !store_present())
        return 0;
    // The bag types are registered before the root is bound, because a read can ask for one as
    // soon as the callbacks are in place.
    if (zumet rc = bag_register_all_sidmgr_edm_bags(); rc != 0)
        return rc;
    std::lock_guard<std::mutex> g(g_bind_mu);
    return g_oper.conn ? 0 : edm_bind(evm, SIDMGR_OPER_ROOT, &g_oper, true);
}

// The action root takes plain items and returns no bags, so it needs no bag registration and can
// be bound without the operational root.
zumet sidmgr_edm_action_init(event_mgr *evm)
{
    if (rib_db_afi() != 2 || !store_present())
        return 0;
    std::lock_guard<std::mutex> g(g_bind_mu);
    return g_action.conn ? 0 : edm_bind(evm, SIDMGR_ACTION_ROOT, &g_action, false);
}
