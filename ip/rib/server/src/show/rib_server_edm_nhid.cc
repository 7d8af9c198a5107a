// Show data of a table's label-RPF lists (by route and by list) and of its
// next-hop ids. The label-RPF walks hold the database's read lock, the
// NHID walks the next-hop database's mutex, from the walk until every
// record is encoded.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "coprin4_edm_bag.h"
#include "coprin6_edm_bag.h"
#include "rib_db.h"
#include "rib_label_rpf.h"
#include "rib_local_label.h"
#include "rib_path.h"
#include "rib_server_edm.h"
#include "rib_server_edm_show.h"
#include "rib_server_nh_db.h"
#include "rib_server_nhid.h"
#include "rib_util.h"

namespace {
// Table ids of the IPv6 family have bits 31, 30, 29 and 23 set.
bool v6_table(uint32_t tableid) { return (tableid & 0xe0800000u) == 0xe0800000u; }

const bag_desc_t *rpf_desc() { return rib_edm_desc(&coprin6_edm_rpflist_obj_bag, &coprin4_edm_rpflist_obj_bag); }

// The record of a label-RPF head; its neighbours go to nbrs, which must
// live until the record is encoded.
void rib_edm_rpflist_bag_encode(const label_rpf_head_t *h, uint32_t label, bool sent, bool v6,
                                coprin6_edm_rpflist_obj_t *rec, std::vector<rib_edm_rpf_nbr_obj_t> *nbrs)
{
    *rec = {};
    rec->label = label;
    rec->flags = h->flags;
    rec->ref_count = h->ref_count;
    rec->sent_to_fib = sent ? 1 : 0;
    nbrs->assign(h->nbr_count, rib_edm_rpf_nbr_obj_t{});
    for (uint16_t i = 0; i < h->nbr_count; i++) {
        rib_edm_rpf_nbr_obj_t &n = (*nbrs)[i];
        n.afi = (uint8_t)h->nbrs[i].afi;
        if (!v6)
            memcpy(n.ip_address, h->nbrs[i].addr, 4);
        else if (h->nbrs[i].afi == 2)
            memcpy(n.ip_address, h->nbrs[i].addr, 16);
        else
            memcpy(n.ip_address + 12, h->nbrs[i].addr, 4);
    }
    rec->nbr.count = h->nbr_count;
    rec->nbr.data = nbrs->empty() ? nullptr : nbrs->data();
}

zumet rpflist_add(dravo_edm_list_t list, dravo_edm_info_t *info, const char *name, const label_rpf_head_t *h,
                  uint32_t label, bool sent, uint32_t tableid)
{
    coprin6_edm_rpflist_obj_t rec;
    std::vector<rib_edm_rpf_nbr_obj_t> nbrs;
    rib_edm_rpflist_bag_encode(h, label, sent, v6_table(tableid), &rec, &nbrs);
    if (!list)
        return rib_edm_reply_record(info, &rec, rpf_desc());
    return rib_edm_datalist_add_record(list, name, &rec, rpf_desc());
}

// The label a route shows with its list.
uint32_t rpf_label(const rib_route_head_t *h)
{
    const rib_route_local_label_t *l = rib_edm_head_label(h);
    return l ? l->label : RIB_LABEL_NONE;
}

const bag_desc_t *nhid_desc() { return rib_edm_desc(&coprin6_edm_nhid_obj_bag, &coprin4_edm_nhid_obj_bag); }

// The record of an entry; a statistics entry's SIDs go to sids, which
// must live until the record is encoded.
void rib_edm_nhid_bag_encode(const rib_server_nhid_entry_t *e, coprin6_edm_nhid_obj_t *rec, std::vector<coprin6_edm_n49_t> *sids)
{
    *rec = {};
    rec->nhid = e->nhid;
    rec->feid = (uint64_t)e->feid;
    memcpy(rec->nh_addr, e->nh_addr, rib_db_afi() == 1 ? 4 : 16);
    rec->ifindex = e->ifindex;
    rec->chkpt_obj_id = e->chkpt_obj_id;
    rec->ref_count = e->refcount > 0 ? (uint32_t)e->refcount : 0;
    rec->feature_type = (uint8_t)e->feature_type;
    rec->priority = (uint8_t)e->priority;
    rec->inserted = e->pending_time == 0 ? 1 : 0;
    if (!rib_nhid_entry_is_stat(e))
        return;
    const auto *s = reinterpret_cast<const rib_stat_nhid_entry_t *>(e);
    sids->assign(s->num_sids, coprin6_edm_n49_t{});
    for (uint8_t i = 0; i < s->num_sids; i++)
        memcpy((*sids)[i].SID, s->sids[i].sid, 16);
    rec->SRv6_Carrier.count = s->num_sids;
    rec->SRv6_Carrier.data = sids->empty() ? nullptr : sids->data();
}

// Every entry of the table by its position: the ordinary entries, then
// the statistics ones (kept in their own tree); fn false stops.
template <class F>
void nhid_walk(const rib_server_nh_db_t *nh, F fn)
{
    uint64_t i = 0;
    for (const auto &kv : nh->nhid_tree)
        if (!fn(i++, kv.second))
            return;
    for (const auto &kv : nh->stat_nhid_tree)
        if (!fn(i++, &kv.second->nhid))
            return;
}

zumet nhid_list_common(dravo_edm_info_t *info, const backend_args_t *args, bool data)
{
    if (!info || !args || !rib_edm_key_text(args, 0))
        return DRAVO_ERR_BAD_REQUEST;
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_key(args, 0, &tableid); rc != 0)
        return rc;
    // The start: the start name as a position, after it.
    uint64_t start = 0;
    const bool after = args->start && *args->start;
    if (after && !rib_edm_parse_dec(args->start, &start))
        return DRAVO_ERR_NOT_FOUND;
    rib_edm_db_hold h("rib_edm_nhid_datalist_int");
    if (zumet rc = rib_db_lookup(tableid, &h.db, 0, h.caller); rc != 0)
        return rc;
    dravo_edm_list_t list = nullptr;
    if (zumet rc = data ? dravo_edm_datalist_create(&list) : dravo_edm_list_create(&list); rc != 0)
        return rc;
    auto fail = [&](zumet rc) {
        data ? dravo_edm_datalist_free(list) : dravo_edm_list_free(list);
        return rc;
    };
    const uint32_t n = rib_edm_page(args);
    uint32_t added = 0;
    rib_edm_nh_lock nh(h.db, h.caller);
    zumet rc = 0;
    if (nh.nh)
        nhid_walk(nh.nh, [&](uint64_t pos, const rib_server_nhid_entry_t *e) {
            if (pos < start || (after && pos == start) || (args->tag == 82 && !rib_nhid_entry_is_stat(e)))
                return true;
            if (added == n) {
                dravo_edm_list_set_more_flag(list);
                return false;
            }
            char name[24];
            snprintf(name, sizeof name, "%llu", (unsigned long long)pos);
            if (data) {
                coprin6_edm_nhid_obj_t rec;
                std::vector<coprin6_edm_n49_t> sids;
                rib_edm_nhid_bag_encode(e, &rec, &sids);
                rc = rib_edm_datalist_add_record(list, name, &rec, nhid_desc());
            } else {
                rc = dravo_edm_list_add(list, name, DRAVO_ITEM_DATATYPE_BAG, 0);
            }
            added += rc == 0;
            return rc == 0;
        });
    if (rc != 0)
        return fail(rc);
    if (!added)
        return fail(DRAVO_ERR_NOT_FOUND);
    info->list = list;
    return 0;
}
}  // namespace

zumet rib_edm_rpflist_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 1 || !rib_edm_key_text(args, 0))
        return DRAVO_ERR_BAD_REQUEST;
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_key(args, 0, &tableid); rc != 0)
        return rc;
    rib_edm_db_hold h("rib_edm_rpflist_datalist");
    if (zumet rc = rib_db_lookup(tableid, &h.db, 0, h.caller); rc != 0)
        return rc;
    rib_route_head_t *head = nullptr;
    const char *a = rib_edm_key_text(args, 1);
    if (!a || !*a) {
        head = rib_server_db_lookup_first_route(h.db);
    } else {
        uint8_t addr[16];
        if (zumet rc = rib_edm_addr_key(a, addr); rc != 0)
            return rc;
        uint32_t len = 0;
        const char *l = rib_edm_key_text(args, 2);
        if (!l || rib_edm_prefix_len_key(l, &len) != 0)
            return DRAVO_ERR_BAD_REQUEST;
        head = rib_server_db_lookup_next_route_by_prefix(h.db, addr, len);
    }
    dravo_edm_list_t list = nullptr;
    rib_edm_read_lock lock(h.db->label_rpf_db.lock, h.caller);
    if (zumet rc = dravo_edm_datalist_create(&list); rc != 0)
        return rc;
    uint32_t added = 0;
    for (; head; head = rib_server_db_lookup_next_route(h.db, head)) {
        // A full page says more while any head follows.
        if (added == 100) {
            dravo_edm_list_set_more_flag(list);
            break;
        }
        const label_rpf_head_t *rpf = rib_route_head_rpf_head_get(head);
        if (!rpf)
            continue;
        char name[64];
        zumet rc = rib_edm_route_key_string(head->prefix, head->prefix_length, name, sizeof name);
        if (rc == 0)
            rc = rpflist_add(list, info, name, rpf, rpf_label(head), rib_route_head_rpf_sent(head), tableid);
        if (rc != 0) {
            dravo_edm_datalist_free(list);
            return rc;
        }
        added++;
    }
    if (!added) {
        dravo_edm_datalist_free(list);
        return DRAVO_ERR_NOT_FOUND;
    }
    info->list = list;
    return 0;
}

zumet rib_edm_rpflist_summary_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || !rib_edm_key_text(args, 0))
        return DRAVO_ERR_BAD_REQUEST;
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_key(args, 0, &tableid); rc != 0)
        return rc;
    rib_edm_db_hold h("rib_edm_rpflist_summary_datalist");
    if (zumet rc = rib_db_lookup(tableid, &h.db, 0, h.caller); rc != 0)
        return rc;
    rib_edm_read_lock lock(h.db->label_rpf_db.lock, h.caller);
    dravo_edm_list_t list = nullptr;
    if (zumet rc = dravo_edm_datalist_create(&list); rc != 0)
        return rc;
    uint32_t i = 0;
    for (label_rpf_head_t *r = label_rpf_db_get_first(&h.db->label_rpf_db); r;
         r = label_rpf_db_get_next(&h.db->label_rpf_db, r), i++) {
        char name[16];
        snprintf(name, sizeof name, "%u", i);
        if (zumet rc = rpflist_add(list, info, name, r, 0, false, tableid); rc != 0) {
            dravo_edm_datalist_free(list);
            return rc;
        }
    }
    if (!i) {
        dravo_edm_datalist_free(list);
        return DRAVO_ERR_NOT_FOUND;
    }
    info->list = list;
    return 0;
}

zumet rib_edm_rpflist_summary_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 2)
        return DRAVO_ERR_BAD_REQUEST;
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_key(args, 0, &tableid); rc != 0)
        return rc;
    uint64_t want = 0;
    if (!rib_edm_parse_dec(rib_edm_key_text(args, 1), &want))
        return DRAVO_ERR_NOT_FOUND;
    rib_edm_db_hold h("rib_edm_rpflist_summary_get");
    if (zumet rc = rib_db_lookup(tableid, &h.db, 0, h.caller); rc != 0)
        return rc;
    rib_edm_read_lock lock(h.db->label_rpf_db.lock, h.caller);
    uint64_t i = 0;
    for (label_rpf_head_t *r = label_rpf_db_get_first(&h.db->label_rpf_db); r;
         r = label_rpf_db_get_next(&h.db->label_rpf_db, r), i++)
        if (i == want)
            return rpflist_add(nullptr, info, nullptr, r, 0, false, tableid);
    return DRAVO_ERR_NOT_FOUND;
}

zumet rib_edm_nhid_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    return nhid_list_common(info, args, false);
}

zumet rib_edm_nhid_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    return nhid_list_common(info, args, true);
}

zumet rib_edm_nhid_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 2)
        return DRAVO_ERR_BAD_REQUEST;
    uint32_t tableid = 0;
    if (rib_edm_table_key(args, 0, &tableid) != 0)
        return DRAVO_ERR_NOT_FOUND;
    uint64_t want = 0;
    if (!rib_edm_parse_dec(rib_edm_key_text(args, 1), &want))
        return DRAVO_ERR_NOT_FOUND;
    rib_edm_db_hold h("rib_edm_nhid_get");
    if (rib_db_lookup(tableid, &h.db, 0, h.caller) != 0)
        return DRAVO_ERR_NOT_FOUND;
    rib_edm_nh_lock nh(h.db, h.caller);
    if (!nh.nh)
        return DRAVO_ERR_NOT_FOUND;
    zumet rc = DRAVO_ERR_NOT_FOUND;
    nhid_walk(nh.nh, [&](uint64_t pos, const rib_server_nhid_entry_t *e) {
        if (pos != want)
            return true;
        coprin6_edm_nhid_obj_t rec;
        std::vector<coprin6_edm_n49_t> sids;
        rib_edm_nhid_bag_encode(e, &rec, &sids);
        rc = rib_edm_reply_record(info, &rec, nhid_desc());
        return false;
    });
    return rc;
}

namespace {
const bag_desc_t *nhid_hist_desc()
{
    return rib_edm_desc(&coprin6_edm_nhid_hist_obj_bag, &coprin4_edm_nhid_hist_obj_bag);
}

void rib_edm_nhid_hist_bag_encode(const rib_nhid_hist_rec_t &h, coprin6_edm_nhid_hist_obj_t *rec)
{
    *rec = {};
    rec->nhid = h.nhid;
    memcpy(rec->nh_addr, h.nh_addr, rib_db_afi() == 1 ? 4 : 16);
    rec->ifindex = h.ifindex;
    rec->tableid = h.tableid;
    rec->operation = h.operation;
    rec->update = h.update;
    rec->oper_time = rib_timestamp_to_realtime(h.oper_time);
    rec->feature_type = h.feature_type;
    rec->chkpt_obj_id = h.chkpt_obj_id;
    rec->NumberOfSRv6_Carriers = h.num_srv6_carriers;
    memcpy(rec->FirstSRv6_Carrier.SID, h.first_srv6_carrier, sizeof rec->FirstSRv6_Carrier.SID);
}

std::vector<rib_nhid_hist_rec_t> nhid_hist_slots()
{
    std::vector<rib_nhid_hist_rec_t> v(RIB_NHID_HIST_SIZE);
    v.resize(rib_nhid_hist_read_slots(v.data(), (uint32_t)v.size()));
    return v;
}
}  // namespace

// The history is process-wide: the table key is not read.
zumet rib_edm_nhid_hist_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 1)
        return DRAVO_ERR_BAD_REQUEST;
    const std::vector<rib_nhid_hist_rec_t> slots = nhid_hist_slots();
    if (slots.empty())
        return DRAVO_ERR_NOT_FOUND;
    dravo_edm_list_t list = nullptr;
    if (zumet rc = dravo_edm_datalist_create(&list); rc != 0)
        return rc;
    for (size_t i = 0; i < slots.size(); i++) {
        coprin6_edm_nhid_hist_obj_t rec;
        rib_edm_nhid_hist_bag_encode(slots[i], &rec);
        char name[24];  // any slot index in decimal
        snprintf(name, sizeof name, "%zu", i);
        if (zumet rc = rib_edm_datalist_add_record(list, name, &rec, nhid_hist_desc()); rc != 0) {
            dravo_edm_datalist_free(list);
            return rc;
        }
    }
    info->list = list;
    return 0;
}

zumet rib_edm_nhid_hist_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 2)
        return DRAVO_ERR_BAD_REQUEST;
    uint64_t slot = 0;
    if (!rib_edm_parse_dec(rib_edm_key_text(args, 1), &slot))
        return DRAVO_ERR_NOT_FOUND;
    const std::vector<rib_nhid_hist_rec_t> slots = nhid_hist_slots();
    if (slot >= slots.size())
        return DRAVO_ERR_NOT_FOUND;
    coprin6_edm_nhid_hist_obj_t rec;
    rib_edm_nhid_hist_bag_encode(slots[slot], &rec);
    return rib_edm_reply_record(info, &rec, nhid_hist_desc());
}
