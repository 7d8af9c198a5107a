// Statistics show data: counter records copied, times made wall-clock,
// encoded as records of the set coprin6_edm.
#include "rib_server_stats.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <type_traits>
#include <vector>

#include "bag.h"
#include "coprin4_edm_bag.h"
#include "coprin6_edm_bag.h"
#include "evhist.h"
#include "rib_client.h"
#include "rib_client_redist.h"
#include "rib_db.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_lock.h"
#include "rib_proto.h"
#include "rib_server_edm.h"
#include "rib_stats.h"
#include "rib_trace.h"
#include "rib_util.h"

namespace {
// A client or datalist that cannot be had (out of memory, class 20 error 1).
constexpr zumet k_edm_alloc_err = 0xa2d28200u;
// The summary that could not be given: where (1 no reply, 0 encoding), code.
constexpr uint64_t k_tp_summary_err = RIB_TP(0x1f0);

// Counter records have the field order and widths of their show records.
template <class G, class S>
void copy_rec(G *dst, const S &src)
{
    // The copy is bytewise, so a field added to one record alone must stop the build. Size cannot
    // reveal two fields that swapped places; the offset checks below pin a few fields for that.
    static_assert(sizeof(G) == sizeof(S), "counter record and show record differ");
    static_assert(std::is_trivially_copyable_v<G> && std::is_trivially_copyable_v<S>);
    memcpy(dst, &src, sizeof(G));
}
static_assert(offsetof(rib_stats_route_op_t, last_route_opt) == offsetof(rib_edm_stats_route_op_t, last_route_opt));
static_assert(offsetof(rib_stats_route_op_t, explicit_del_ignored) ==
              offsetof(rib_edm_stats_route_op_t, explicit_del_ignored));
// The notification record is copied up to this offset and no further: the counter record has its
// ring index here, while the show record has the decoded history.
static_assert(offsetof(rib_stats_client_notf_t, hist_index) == offsetof(rib_edm_stats_client_notf_t, evt_hist));
static_assert(offsetof(rib_stats_client_redist_tbl_t, last_redist_time) ==
              offsetof(rib_edm_stats_client_redist_tbl_t, last_redist_time));

// The result is in nanoseconds; evt_hist_fill relies on that when it derives milliseconds.
uint64_t wall(uint64_t stamp) { return rib_timestamp_to_realtime(stamp); }

// A counter record that exists is copied into its show record, the named
// times made wall-clock, and the show record linked at *slot (when given);
// an absent one leaves the show record out. True when it was copied.
template <class G, class S, class... M>
bool show_rec(G **slot, G *dst, const S *src, M... times)
{
    // dst is left untouched, so it must have been zeroed by the caller if it is part of the
    // encoded record, as the opaque parts are.
    if (!src)
        return false;
    // The copy comes first because the next step converts the times in place, in dst. The live
    // counters keep their raw stamps, so a repeated get does not convert twice.
    copy_rec(dst, *src);
    ((dst->*times = wall(dst->*times)), ...);
    if (slot)
        *slot = dst;
    return true;
}

// Encodes one record as the answer to a get. On failure info is left alone and the code of
// bag_encode is returned. On success the buffer is handed to rib_edm_get_reply and is not freed
// here, unlike in datalist_add.
zumet reply_get(dravo_edm_info_t *info, const void *rec, const bag_desc_t *desc)
{
    void *buf = nullptr;
    uint32_t len = 0;
    zumet rc = bag_encode(&buf, &len, rec, desc);
    if (rc != 0)
        return rc;
    rib_edm_get_reply(info, buf, len);
    return 0;
}

// Encodes one record and adds it to the list under name. The buffer is freed on both outcomes; it
// starts as null, so the free is harmless when encoding produced nothing. The caller still owns
// the list after a failure.
zumet datalist_add(dravo_edm_list_t list, const char *name, const void *rec, const bag_desc_t *desc)
{
    void *buf = nullptr;
    uint32_t len = 0;
    zumet rc = bag_encode(&buf, &len, rec, desc);
    if (rc == 0)
        rc = dravo_edm_datalist_add(list, name, DRAVO_ITEM_DATATYPE_BAG, 0, buf, len);
    free(buf);
    return rc;
}

// A redistribution record: route part, 22 opaque parts, names.
struct redist_rec {
    // rec points at the sibling members once they are filled, so a filled redist_rec must stay
    // where it is until it is encoded; a copy would still point into the first object. The opaque
    // parts lie inside rec itself.
    coprin6_edm_stats_redist_t rec{};
    rib_edm_stats_redist_route_t route{};
    rib_edm_stats_redist_attr_t attr{};
    rib_edm_stats_redist_srv6_t srv6{};
};

// A redistribution record, named by the protocol of protoid in db's
// protocols (0xffff: none); the lookup's code leaves r unfilled.
zumet rib_edm_client_stats_redist_table_proto_bag_encode(redist_rec *r, const rib_stats_redist_t &s, rib_db_t *db,
                                                        uint32_t protoid)
{
    // Static because the record keeps the pointer after this function returns, and a writable
    // array because it is assigned to the record's name fields without a cast.
    static char empty[] = "";
    r->rec.ProtocolName = empty;
    r->rec.Instance = empty;
    if (protoid != 0xffffu) {
        rib_proto_t *proto = nullptr;
        if (zumet rc = rib_proto_lookup(&db->protos, (uint16_t)protoid, &proto); rc != 0)
            return rc;
        // The names are borrowed from the protocol entry, so the caller must keep db held until
        // the record is encoded.
        r->rec.ProtocolName = proto->name;
        r->rec.Instance = proto->instance;
    }
    show_rec(&r->rec.route, &r->route, s.route, &rib_edm_stats_redist_route_t::last_redist);
    for (auto &o : r->rec.opaque_stats) {
        using o_t = std::remove_reference_t<decltype(o)>;
        // The distance of o from the array's start is its index, which picks the counter of the
        // same position. There is no slot to link: an absent counter leaves this part at zero.
        show_rec<o_t>(nullptr, &o, s.opaque[&o - r->rec.opaque_stats], &o_t::last_redist);
    }
    return 0;
}

// The client's event history ring, oldest first.
struct evt_hist {
    // entries point at the text in stamps, so both vectors must live, unchanged, until the record
    // is encoded.
    std::vector<rib_edm_evt_hist_entry_t> entries;
    std::vector<std::string> stamps;
};

void evt_hist_fill(evt_hist *h, rib_edm_stats_client_notf_t *rec, const rib_stats_client_notf_t &n)
{
    // The names are the class's: the record points at them, and a class
    // outlives the histories of its objects.
    const evh_class_t *cls = rib_stats_client_notif_evt_class_get();
    h->entries.reserve(RIB_STATS_NOTIF_HIST);
    // Needed for correctness, not just speed: growth would move the strings, and short strings
    // hold their text inside the object, so earlier evt_timestamp pointers would dangle. At most
    // RIB_STATS_NOTIF_HIST strings are added, so no growth happens.
    h->stamps.reserve(RIB_STATS_NOTIF_HIST);
    for (uint32_t i = 0; i < RIB_STATS_NOTIF_HIST; i++) {
        // Starts at hist_index and wraps: in a ring of 4 with hist_index 2, the slots are read in
        // the order 2, 3, 0, 1.
        const rib_stats_notif_event_t &e = n.hist[(n.hist_index + i) % RIB_STATS_NOTIF_HIST];
        // The lookup takes 8 bits, so a larger event must not reach it: 0x101 would be cut to 1
        // and get the name of another type. It gets an empty name instead and is skipped below.
        const char *name = e.event <= 0xff ? evh_type_name(cls, (uint8_t)e.event) : "";
        // Slots without a time or a name are left out, so the history can be shorter than the
        // ring.
        if (!e.time || !*name)
            continue;
        const uint64_t ns = wall(e.time);
        char text[48];
        evh_format_stamp(ns, text, sizeof text);
        h->stamps.emplace_back(text);
        rib_edm_evt_hist_entry_t x{};
        x.evt_timestamp = h->stamps.back().data();
        // Whole milliseconds, the rest cut off: 1500999999 ns gives 1500.
        x.evt_timestamp_ms = ns / 1000000u;
        x.evt_name = const_cast<char *>(name);
        x.evt_type = (uint8_t)e.event;
        h->entries.push_back(x);
    }
    rec->evt_hist.evt_class_name = const_cast<char *>(evh_class_name(cls));
    // Counts the entries kept, not the slots of the ring. The pointer is taken after the loop,
    // when the vector is complete.
    rec->evt_hist.evt_entry.count = (uint32_t)h->entries.size();
    rec->evt_hist.evt_entry.data = h->entries.empty() ? nullptr : h->entries.data();
}

// Adds one table's next-hop counters to the list that the walk carries as its context. Returns 1
// when the record was added and 0 when it failed, with the code left in w->result for the walk.
int nh_encode(rib_stats_nh_t *r, rib_stats_nh_walk_t *w, bool redist)
{
    auto list = static_cast<dravo_edm_list_t>(w->context);
    char name[16];
    // The list entry is named by the table id in decimal; 4294967295 has 10 digits, so 16 bytes
    // are enough.
    snprintf(name, sizeof name, "%u", r->table_id);
    if (redist) {
        coprin6_edm_stats_redist_nh_t x{};
        x.table_id = r->table_id;
        x.vrf_name = r->vrf_name;
        x.total_redist = r->total_redist;
        x.total_converge = r->total_converge;
        x.total_suppress = r->total_suppress;
        x.last_redist = wall(r->last_redist);
        x.total_converge_sent = r->total_converge_sent;
        x.last_converge = wall(r->last_converge);
        x.last_converge_sent = wall(r->last_converge_sent);
        w->result = datalist_add(list, name, &x, rib_edm_desc(&coprin6_edm_stats_redist_nh_bag, &coprin4_edm_stats_redist_nh_bag));
    } else {
        coprin6_edm_stats_nexthop_t x{};
        x.table_id = r->table_id;
        x.vrf_name = r->vrf_name;
        x.total_next_hop_reg = r->total_next_hop_reg;
        x.total_next_hop_unreg = r->total_next_hop_unreg;
        x.total_sync_reg = r->total_sync_reg;
        x.last_registration = wall(r->last_registration);
        w->result = datalist_add(list, name, &x, rib_edm_desc(&coprin6_edm_stats_nexthop_bag, &coprin4_edm_stats_nexthop_bag));
    }
    return w->result == 0;
}

// The walk's callback has no argument for the kind of record, so this function and the next one
// each fix it for nh_encode.
int rib_edm_client_stats_table_nh_bag_encode(rib_stats_nh_t *r, rib_stats_nh_walk_t *w)
{
    return nh_encode(r, w, false);
}

int rib_edm_client_stats_redist_table_nh_bag_encode(rib_stats_nh_t *r, rib_stats_nh_walk_t *w)
{
    return nh_encode(r, w, true);
}

// Shared body of the two next-hop lists; fn decides which record is built. The list is given to
// info when the walk has succeeded, and freed when it failed, so info does not receive a partial
// list. Once the client is found, every path reaches the release at the end.
zumet nh_datalist(dravo_edm_info_t *info, const backend_args_t *args, rib_stats_nh_walk_fnc fn, const char *ctx)
{
    uint16_t id = 0;
    if (zumet rc = rib_edm_client_key(args, 0, &id); rc != 0)
        return rc;
    rib_client_t *c = nullptr;
    if (zumet rc = rib_client_lookup(id, 0, &c, ctx); rc != 0)
        return rc;
    zumet rc = 0;
    dravo_edm_list_t list = nullptr;
    // A client that has no next-hop tree gives "not found" rather than an empty list.
    if (!c->stats.nh_tree)
        rc = DRAVO_ERR_NOT_FOUND;
    else if (dravo_edm_datalist_create(&list) != 0)
        rc = k_edm_alloc_err;
    else if ((rc = rib_stats_nh_walk(&c->stats, fn, list)) != 0)
        dravo_edm_datalist_free(list);
    else
        info->list = list;
    rib_client_release(c, ctx);
    return rc;
}

// Client and table of the redistribution gets: the client's redistribution
// table of T, with client and table held.
struct redist_held {
    // take() fills these in order and may stop at any step; the destructor releases what was
    // obtained by then. Non-null c or db therefore means "held and to be released".
    rib_client_t *c = nullptr;
    rib_db_t *db = nullptr;
    rib_client_redist_table_t *t = nullptr;
    const char *ctx;
    explicit redist_held(const char *name) : ctx(name) {}
    ~redist_held()
    {
        // The table goes first and the client last, the reverse of take().
        if (db)
            rib_db_release(db, ctx);
        if (c)
            rib_client_release(c, ctx);
    }
    zumet take(const backend_args_t *args)
    {
        uint16_t id = 0;
        uint32_t tableid = 0;
        // The key count is checked here because the handlers that use this type check just their
        // pointers. Keys are parsed before any lookup, so a bad key holds nothing.
        if (args->nkeys < 2)
            return DRAVO_ERR_BAD_REQUEST;
        if (zumet rc = rib_edm_client_key(args, 0, &id); rc != 0)
            return rc;
        if (zumet rc = rib_edm_table_key(args, 1, &tableid); rc != 0)
            return rc;
        if (zumet rc = rib_client_lookup(id, 0, &c, ctx); rc != 0) {
            // Cleared whatever the lookup left there, so that the destructor does not release a
            // client that was not obtained. db gets the same treatment below.
            c = nullptr;
            return rc;
        }
        if (!c->redist)
            return DRAVO_ERR_NOT_FOUND;
        if (zumet rc = rib_db_lookup(tableid, &db, 0, ctx); rc != 0) {
            db = nullptr;
            return rc;
        }
        // t is found through the client's redistribution data, so use it only while this object is
        // alive.
        t = rib_redist_tinfo_find(c->redist, tableid);
        return t ? 0 : DRAVO_ERR_NOT_FOUND;
    }
};
}  // namespace

namespace {
void summary_err(uint32_t location, zumet rc)
{
    // Turns off the trace as well as the debug line: with EDM debugging off, neither is written.
    if (!rib_debug_on(RIB_DEBUG_EDM))
        return;
    rib_debug_line(RIB_DEBUG_EDM, "%s: Error in populating summary stats, location: %d,  rc: %s",
                   rib_debug_pre(RIB_DEBUG_EDM, nullptr), (int)location, zumet_strerror(rc));
    rib_trace(RIB_TRACE_ERROR, k_tp_summary_err, location, (uint32_t)rc);
}
}  // namespace

zumet rib_edm_stats_summary_get(dravo_edm_info_t *info, const backend_args_t *)
{
    if (!info) {
        summary_err(1, DRAVO_ERR_BAD_REQUEST);
        return DRAVO_ERR_BAD_REQUEST;
    }
    rib_edm_stats_batch_summary_t batch{};
    rib_edm_stats_lwm_summary_t lwm{};
    rib_edm_stats_nh_batch_summary_t nh{};
    rib_edm_stats_grid_summary_t grid{};
    copy_rec(&batch, rib_stats_batch_get());
    copy_rec(&lwm, rib_stats_lwm_get());
    copy_rec(&nh, rib_stats_nh_batch_get());
    copy_rec(&grid, rib_stats_grid_get());
    // Converted in the local copies, so the process-wide counters are not changed by a show.
    batch.last_msg_rx_time = wall(batch.last_msg_rx_time);
    lwm.last_lwm_time = wall(lwm.last_lwm_time);
    nh.last_nh_time = wall(nh.last_nh_time);
    // Holds pointers to the four local records, in the order of the show record's fields; it must
    // be encoded before this function returns.
    coprin6_edm_stats_summary_t rec{&batch, &lwm, &nh, &grid};
    zumet rc = reply_get(info, &rec, rib_edm_desc(&coprin6_edm_stats_summary_bag, &coprin4_edm_stats_summary_bag));
    if (rc != 0)
        summary_err(0, rc);
    return rc;
}

zumet rib_edm_client_stats_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 1)
        return DRAVO_ERR_BAD_REQUEST;
    uint16_t id = 0;
    if (zumet rc = rib_edm_client_key(args, 0, &id); rc != 0)
        return rc;
    rib_client_t *c = nullptr;
    // Any lookup failure is reported as "not found"; the lookup's own code is dropped.
    if (rib_client_lookup(id, 0, &c, "rib_edm_client_stats_get") != 0)
        return DRAVO_ERR_NOT_FOUND;
    // Refers into the client, so the client is released at the end, after the reply has been
    // encoded.
    const rib_stats_client_t &s = c->stats;
    coprin6_edm_client_stats_summary_t rec{};
    rib_edm_stats_client_notf_t notf{};
    rib_edm_stats_client_redist_t read{};
    rib_edm_stats_client_tbl_t tbl{};
    rib_edm_stats_client_redist_tbl_t tev{};
    rib_edm_stats_client_attribute_t attr{};
    rib_edm_stats_client_lookups_t lookups{};
    rib_edm_stats_client_fib_ug_upd_t fib_ug{};
    rib_edm_stats_client_ug_start_t ug_start{};
    evt_hist hist;
    rec.client_id = id;
    if (s.notification) {
        // Copied by hand rather than with show_rec, since the two records differ from evt_hist on.
        // evt_hist_fill then builds that part from the ring.
        memcpy(&notf, s.notification, offsetof(rib_edm_stats_client_notf_t, evt_hist));
        notf.last_notification = wall(notf.last_notification);
        notf.last_eod = wall(notf.last_eod);
        evt_hist_fill(&hist, &notf, *s.notification);
        rec.notification = &notf;
    }
    // Source and target names differ here: the counters of s.read go out as redist, and those of
    // s.table_event two lines below as redist_tbl.
    show_rec(&rec.redist, &read, s.read, &rib_edm_stats_client_redist_t::last_redist);
    show_rec(&rec.tbl_stats, &tbl, s.table, &rib_edm_stats_client_tbl_t::last_registration);
    show_rec(&rec.redist_tbl, &tev, s.table_event, &rib_edm_stats_client_redist_tbl_t::last_redist_time);
    show_rec(&rec.attribute, &attr, s.attribute, &rib_edm_stats_client_attribute_t::last_registration);
    // No times are named for this record or the next, so both go out exactly as counted.
    show_rec(&rec.lookups, &lookups, s.lookups);
    show_rec(&rec.fib_ug, &fib_ug, s.fib_ug);
    show_rec(&rec.ug_start_stats, &ug_start, s.ug_start,
             &rib_edm_stats_client_ug_start_t::fundle_ug_last_notify_not_started_time);
    zumet rc = reply_get(info, &rec, rib_edm_desc(&coprin6_edm_client_stats_summary_bag, &coprin4_edm_client_stats_summary_bag));
    rib_client_release(c, "rib_edm_client_stats_get");
    return rc;
}

zumet rib_edm_client_stats_table_proto_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    const char *ctx = "rib_edm_client_stats_table_proto_list";
    if (!info || !args || args->nkeys < 2)
        return DRAVO_ERR_BAD_REQUEST;
    uint16_t id = 0;
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_client_key(args, 0, &id); rc != 0)
        return rc;
    if (zumet rc = rib_edm_table_key(args, 1, &tableid); rc != 0)
        return rc;
    rib_client_t *c = nullptr;
    if (rib_client_lookup(id, 0, &c, ctx) != 0)
        return k_edm_alloc_err;
    dravo_edm_list_t list = nullptr;
    if (dravo_edm_datalist_create(&list) != 0) {
        rib_client_release(c, ctx);
        return k_edm_alloc_err;
    }
    rib_client_table_t *ct = rib_client_table_find(c, tableid);
    rib_db_t *db = nullptr;
    // Without an entry for this table in the client, the table is not looked up. When this step
    // fails, just the list and the client have to be given back.
    zumet rc = ct ? rib_db_lookup(tableid, &db, 0, ctx) : DRAVO_ERR_NOT_FOUND;
    if (rc != 0) {
        dravo_edm_datalist_free(list);
        rib_client_release(c, ctx);
        return rc;
    }
    // Held while the protocol list is walked and its counters are copied and encoded. Leave the
    // loop with break, not return, or the mutex and both references stay held.
    rib_pthread_mutex_lock(c->mutex, ctx);
    // Looked up once: these counters belong to the client's table, so each protocol's record
    // repeats the same next-hop figures.
    const rib_stats_nh_t *nh = rib_stats_nh_find(&c->stats, tableid);
    for (rib_client_proto_t *cp = ct->cproto_list; cp && rc == 0; cp = cp->next) {
        // Entries for other tables are passed over, so one request lists the protocols of one
        // table.
        if (cp->tableid != tableid)
            continue;
        rib_proto_t *proto = nullptr;
        if ((rc = rib_proto_lookup(&db->protos, cp->protoid, &proto)) != 0)
            break;
        const rib_stats_client_proto_t &s = cp->stats;
        coprin6_edm_client_proto_stats_summary_t rec{};
        rib_edm_stats_route_op_t op{};
        rib_edm_stats_advertisement_t adv{};
        rib_edm_stats_batch_complete_t complete{};
        rib_edm_stats_batch_converge_t converge{};
        rib_edm_stats_complete_update_t update{};
        rib_edm_stats_purge_t purge{};
        coprin6_edm_stats_nexthop_t nhrec{};
        static char empty[] = "";
        using op_t = rib_edm_stats_route_op_t;
        if (show_rec(&rec.route_op_stats, &op, s.route_op, &op_t::last_opt_time,
                     &op_t::last_attribute_not_found_time)) {
            // These two times are missing from the call above because each is converted only when
            // its own counter is nonzero.
            if (op.outsync)
                op.last_outsync = wall(op.last_outsync);
            if (op.num_add_fb_cookies) {
                op.last_fb_cookie_op = wall(op.last_fb_cookie_op);
                // Derived, not counted: 10 cookies added and 4 deleted shows 6 present. With none
                // added, the copied value stays.
                op.num_fb_cookies = op.num_add_fb_cookies - op.num_del_fb_cookies;
            }
        }
        show_rec(&rec.adv, &adv, s.advertisement, &rib_edm_stats_advertisement_t::last_adv_time);
        show_rec(&rec.complete_stats, &complete, s.batch_complete, &rib_edm_stats_batch_complete_t::last_insync,
                 &rib_edm_stats_batch_complete_t::last_complete_msg);
        show_rec(&rec.converge_stats, &converge, s.batch_converge, &rib_edm_stats_batch_converge_t::last_insync,
                 &rib_edm_stats_batch_converge_t::last_converge_msg);
        show_rec(&rec.complete_update_stats, &update, s.complete_update,
                 &rib_edm_stats_complete_update_t::last_insync, &rib_edm_stats_complete_update_t::last_complete_msg);
        show_rec(&rec.purge_stats, &purge, s.purge, &rib_edm_stats_purge_t::last_purge);
        if (nh) {
            // The part carries counters without identity: the name is an empty string instead of
            // null, and table_id stays 0.
            nhrec.vrf_name = empty;
            nhrec.total_next_hop_reg = nh->total_next_hop_reg;
            nhrec.total_next_hop_unreg = nh->total_next_hop_unreg;
            nhrec.total_sync_reg = nh->total_sync_reg;
            nhrec.last_registration = wall(nh->last_registration);
            rec.nh_stats = &nhrec;
        }
        for (auto &o : rec.opaque_stats) {
            using o_t = std::remove_reference_t<decltype(o)>;
            show_rec<o_t>(nullptr, &o, s.opaque[&o - rec.opaque_stats], &o_t::last_registration);
        }
        // Borrowed from the table's protocol entry, which is why the table is released after the
        // loop.
        rec.ProtocolName = proto->name;
        rec.Instance = proto->instance;
        // Room for a 16-bit id: 65535 takes 5 digits and the terminator.
        char name[8];
        snprintf(name, sizeof name, "%u", (unsigned)cp->protoid);
        rc = datalist_add(list, name, &rec, rib_edm_desc(&coprin6_edm_client_proto_stats_summary_bag, &coprin4_edm_client_proto_stats_summary_bag));
    }
    // The mutex is part of the client, so it must be unlocked before the client is released.
    rib_pthread_mutex_unlock(c->mutex, ctx);
    rib_db_release(db, ctx);
    rib_client_release(c, ctx);
    // One failed protocol discards the entire list, including the records already added.
    if (rc != 0) {
        dravo_edm_datalist_free(list);
        return rc;
    }
    info->list = list;
    return 0;
}

zumet rib_edm_client_stats_table_nh_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args)
        return DRAVO_ERR_BAD_REQUEST;
    // The callback makes the difference between this handler and the next: this one yields
    // registration counts, the other redistribution and convergence counts.
    return nh_datalist(info, args, rib_edm_client_stats_table_nh_bag_encode,
                       "rib_edm_client_stats_table_nh_datalist");
}

zumet rib_edm_client_stats_redist_table_nh_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args)
        return DRAVO_ERR_BAD_REQUEST;
    return nh_datalist(info, args, rib_edm_client_stats_redist_table_nh_bag_encode,
                       "rib_edm_client_stats_redist_table_nh_datalist");
}

zumet rib_edm_client_stats_redist_table_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args)
        return DRAVO_ERR_BAD_REQUEST;
    redist_held h("rib_edm_client_stats_redist_table_get");
    if (zumet rc = h.take(args); rc != 0)
        return rc;
    redist_rec r;
    // The result can be ignored: 0xffff skips the protocol lookup, which is the one step that can
    // fail. The names stay empty, since these are the totals of the table.
    rib_edm_client_stats_redist_table_proto_bag_encode(&r, h.t->stats, h.db, 0xffffu);
    return reply_get(info, &r.rec, rib_edm_desc(&coprin6_edm_stats_redist_bag, &coprin4_edm_stats_redist_bag));
}

zumet rib_edm_client_stats_redist_table_proto_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args)
        return DRAVO_ERR_BAD_REQUEST;
    redist_held h("rib_edm_client_stats_redist_table_proto_datalist");
    if (zumet rc = h.take(args); rc != 0)
        return rc;
    dravo_edm_list_t list = nullptr;
    if (dravo_edm_datalist_create(&list) != 0)
        return k_edm_alloc_err;
    zumet rc = 0;
    for (rib_client_redist_table_proto_t *p = h.t->protos; p && rc == 0; p = p->next) {
        // Fresh for each protocol, so a part that is absent for this one does not show the figures
        // of the one before.
        redist_rec r;
        if ((rc = rib_edm_client_stats_redist_table_proto_bag_encode(&r, p->stats, h.db, p->protoid)) != 0)
            break;
        char name[8];
        snprintf(name, sizeof name, "%u", (unsigned)p->protoid);
        rc = datalist_add(list, name, &r.rec, rib_edm_desc(&coprin6_edm_stats_redist_bag, &coprin4_edm_stats_redist_bag));
    }
    if (rc != 0) {
        dravo_edm_datalist_free(list);
        return rc;
    }
    info->list = list;
    return 0;
}

zumet rib_edm_client_stats_redist_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    const char *ctx = "rib_edm_client_stats_redist_get";
    if (!info || !args || args->nkeys < 1)
        return DRAVO_ERR_BAD_REQUEST;
    uint16_t id = 0;
    if (zumet rc = rib_edm_client_key(args, 0, &id); rc != 0)
        return rc;
    rib_client_t *c = nullptr;
    if (zumet rc = rib_client_lookup(id, 0, &c, ctx); rc != 0)
        return rc;
    // The answer when the client has no redistribution data; otherwise it is replaced by the
    // result of the reply.
    zumet rc = DRAVO_ERR_NOT_FOUND;
    if (c->redist) {
        static char empty[] = "";
        redist_rec r;
        r.rec.ProtocolName = empty;
        r.rec.Instance = empty;
        // The totals of the client, not of one table: only the attribute and srv6 parts are
        // filled, while route stays absent and the opaque parts stay zero. The table handlers
        // above fill the opposite parts.
        const rib_stats_redist_t &s = c->redist->stats;
        show_rec(&r.rec.attr, &r.attr, s.attribute, &rib_edm_stats_redist_attr_t::last_redist);
        show_rec(&r.rec.srv6, &r.srv6, s.srv6, &rib_edm_stats_redist_srv6_t::last_redist);
        rc = reply_get(info, &r.rec, rib_edm_desc(&coprin6_edm_stats_redist_bag, &coprin4_edm_stats_redist_bag));
    }
    rib_client_release(c, ctx);
    return rc;
}
