// Show data of the clients: their ids, directories and client records,
// what they redistribute with its recent history, and their protocols.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "coprin4_edm_bag.h"
#include "coprin6_edm_bag.h"
#include "rib_client.h"
#include "rib_client_redist.h"
#include "rib_db.h"
#include "rib_lock.h"
#include "rib_msgcat.h"
#include "rib_proto.h"
#include "rib_timer.h"
#include "rib_util.h"
#include "rib_server_edm.h"
#include "rib_server_edm_show.h"
#include "rib_show_util.h"
#include "rib_redist_api.h"

namespace {
// Walk callback for rib_edm_clients_list: arg must be the std::vector<uint32_t> that the caller
// handed to the walk, and the id, whatever its own width, is stored as 32 bits so that id_dirs can
// name it.
int id_visit(rib_client_id_t id, void *arg)
{
    static_cast<std::vector<uint32_t> *>(arg)->push_back(id);
    return 0;
}

// How an id names its directory: client ids in decimal, table ids in hex, update-group ids as signed.
enum class id_name { dec, hex, signed_dec };

// One directory per id; a failed add frees the list and returns its code.
zumet id_dirs(dravo_edm_info_t *info, const std::vector<uint32_t> &ids, id_name style)
{
    // The list is built in a local and handed to info only after the last add, so a failed request
    // leaves info->list as it was. An empty ids vector still yields a list, with no entries.
    dravo_edm_list_t list = nullptr;
    if (zumet rc = dravo_edm_list_create(&list); rc != 0)
        return rc;
    for (uint32_t id : ids) {
        // Sixteen bytes hold the longest name of each style: "4294967295/" and "0xffffffff/" take
        // 12 with the terminator, "-2147483648/" takes 13. The trailing slash is part of the name.
        char name[16];
        if (style == id_name::dec)
            snprintf(name, sizeof name, "%u/", (unsigned)id);
        else if (style == id_name::hex)
            snprintf(name, sizeof name, "0x%x/", id);
        else
            snprintf(name, sizeof name, "%d/", (int)id);
        if (zumet rc = dravo_edm_list_add(list, name, DRAVO_ITEM_DATATYPE_DIR, 0); rc != 0) {
            dravo_edm_list_free(list);
            return rc;
        }
    }
    // From here on the list belongs to info, so it must not be freed in this function any more.
    info->list = list;
    return 0;
}

// The client of key 0, looked up for reading.
struct client_hold {
    // Null until client_of_key fills it. The destructor tests it, so a hold whose lookup found
    // nothing releases nothing.
    rib_client_t *c = nullptr;
    // The same name is given to the lookup and to the release. The pointer is stored without a
    // copy, so it must outlive the hold; the handlers pass string literals.
    const char *caller;
    explicit client_hold(const char *who) : caller(who) {}
    ~client_hold()
    {
        if (c)
            rib_client_release(c, caller);
    }
    // Copying is barred because two holds on one client would release it twice for a single
    // lookup.
    client_hold(const client_hold &) = delete;
    client_hold &operator=(const client_hold &) = delete;
};

// Turns key 0 into a client held by h. The caller declares h first and keeps it for as long as it
// reads the client, since h's destructor gives the client back on each return path.
zumet client_of_key(const backend_args_t *args, client_hold *h)
{
    uint16_t id = 0;
    // A bad key keeps the code that the key parser gave it, while an id with no client behind it
    // becomes DRAVO_ERR_NOT_FOUND below.
    if (zumet rc = rib_edm_client_key(args, 0, &id); rc != 0)
        return rc;
    if (rib_client_lookup(id, 0, &h->c, h->caller) != 0 || !h->c)
        return DRAVO_ERR_NOT_FOUND;
    return 0;
}
}  // namespace

// Gathers the ids first and builds the directory list after the walk has ended, so no list call is
// made from inside the walk. With no clients the answer is an empty list, not an error.
zumet rib_edm_clients_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args)
        return DRAVO_ERR_BAD_REQUEST;
    std::vector<uint32_t> ids;
    rib_client_id_walk(id_visit, &ids);
    return id_dirs(info, ids, id_name::dec);
}

zumet rib_edm_client_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 1)
        return DRAVO_ERR_BAD_REQUEST;
    client_hold h("rib_edm_client_list");
    if (zumet rc = client_of_key(args, &h); rc != 0)
        return rc;
    // Names ending in a slash become directories and the others bags; the loop below decides by
    // that last character alone, so a name added here must not be empty. The listing keeps this
    // order: info, opaque/, proto/, redist/, stats/.
    std::vector<const char *> kids = {"info", "opaque/"};
    // The test is on the table tree, not on the protocols in it. A client whose tables hold no
    // protocols therefore shows proto/, and rib_edm_client_proto_tables_list then returns an empty
    // list for it.
    if (!h.c->tables_tree.empty())
        kids.push_back("proto/");
    if (h.c->redist)
        kids.push_back("redist/");
    kids.push_back("stats/");
    dravo_edm_list_t list = nullptr;
    if (zumet rc = dravo_edm_list_create(&list); rc != 0)
        return rc;
    for (const char *k : kids) {
        const int32_t type = k[strlen(k) - 1] == '/' ? DRAVO_ITEM_DATATYPE_DIR : DRAVO_ITEM_DATATYPE_BAG;
        if (zumet rc = dravo_edm_list_add(list, k, type, 0); rc != 0) {
            dravo_edm_list_free(list);
            return rc;
        }
    }
    // Reached only when all the names were added; the error path above has already freed a partly
    // built list.
    info->list = list;
    return 0;
}

zumet rib_edm_client_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 2)
        return DRAVO_ERR_BAD_REQUEST;
    // Key 1 is the leaf under the client directory, and "info" is the one leaf this handler
    // answers. It is checked before the client lookup, so another leaf gets DRAVO_ERR_NOT_SERVED
    // even for an unknown client.
    const char *leaf = rib_edm_key_text(args, 1);
    if (!leaf || strcmp(leaf, "info") != 0)
        return DRAVO_ERR_NOT_SERVED;
    client_hold h("rib_edm_client_get");
    if (zumet rc = client_of_key(args, &h); rc != 0)
        return rc;
    const rib_client_t *c = h.c;
    coprin6_edm_client_t rec{};
    // The record borrows the client's strings without copying them, and the const_cast only fits
    // the field type. The client must stay held until the reply has been made, which h ensures. A
    // null name is shown as empty text.
    rec.pname = const_cast<char *>(c->proc_name ? c->proc_name : "");
    rec.nodename = const_cast<char *>(c->node_name ? c->node_name : "");
    // Compares the first nine characters, the full length of "fundle_ug", so a longer name with
    // that beginning also reports pid 0. A client without a process name reports its peer pid.
    rec.pid = c->proc_name && strncmp(c->proc_name, "fundle_ug", 9) == 0 ? 0 : (uint32_t)c->peer_pid;
    rec.redist = c->redist != nullptr;
    rec.proto = !c->tables_tree.empty();
    rec.ClientID = c->client_id;
    // Needs both the redistribution state and its opaque ring; this is the same pair that
    // rib_edm_client_redist_opaque_get requires before it answers.
    rec.redist_opaques = c->redist && c->redist->opaque_hist;
    // The registrations are the low three bits of one word: bit 0 config, bit 1 SID, bit 2 static.
    // A value of 5 sets config and static and leaves SID clear.
    rec.redist_srv6_config = c->srv6_redist_reg & 1u;
    rec.redist_srv6_sid = c->srv6_redist_reg >> 1 & 1u;
    rec.redist_srv6_static = c->srv6_redist_reg >> 2 & 1u;
    rec.SRv6NotifyVersion = c->srv6_notify_version;
    rec.srv6_notify_flags = c->srv6_notify_flags;
    // The same record goes out under either of the two descriptors, so a field added to it has to
    // suit both bag definitions.
    return rib_edm_reply_record(info, &rec, rib_edm_desc(&coprin6_edm_client_bag, &coprin4_edm_client_bag));
}

zumet rib_edm_client_proto_tables_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 1)
        return DRAVO_ERR_BAD_REQUEST;
    client_hold h("rib_edm_client_proto_tables_list");
    if (zumet rc = client_of_key(args, &h); rc != 0)
        return rc;
    std::vector<uint32_t> ids;
    // Tables are kept in the tree even when their protocol list is empty, or the entry itself may
    // be null; such tables get no directory. The tree's key is the table id, shown in hex, so 255
    // becomes "0xff/".
    for (const auto &t : h.c->tables_tree)
        if (t.second && t.second->cproto_list)
            ids.push_back(t.first);
    return id_dirs(info, ids, id_name::hex);
}

namespace {
// The low fifteen bits. caught_up_with_parent_all is set on equality with this value, so 0x7FFE,
// one bit short, does not count as all.
constexpr uint32_t k_caught_up_all = 0x7FFFu;

// Pastes the record name into both descriptor names, so RIB_EDM_DESC(client_redist) refers to
// coprin6_edm_client_redist_bag and coprin4_edm_client_redist_bag. The macro is undefined again
// before the update-group handlers.
#define RIB_EDM_DESC(name) rib_edm_desc(&coprin6_edm_##name##_bag, &coprin4_edm_##name##_bag)

// A protocol id key: decimal, below 96.
zumet proto_id_key(const backend_args_t *args, uint32_t k, uint16_t *id)
{
    uint64_t v = 0;
    const char *t = rib_edm_key_text(args, k);
    // The range is tested on the 64-bit value before it is narrowed. If it were narrowed first,
    // 65537 would turn into id 1 and name a real protocol; as written 95 passes while 96 and 65537
    // are refused.
    if (!t || !rib_edm_parse_dec(t, &v) || v >= 96)
        return DRAVO_ERR_BAD_REQUEST;
    *id = (uint16_t)v;
    return 0;
}

// Holds the client mutex until the scope ends.
struct mutex_hold {
    // Declare a mutex_hold after the client_hold whose mutex it takes. Scopes unwind in reverse
    // order, so the mutex is then unlocked before the client that owns it is released.
    rib_mutex_t *m;
    const char *caller;
    mutex_hold(rib_mutex_t *mu, const char *c) : m(mu), caller(c) { rib_pthread_mutex_lock(m, caller); }
    ~mutex_hold() { rib_pthread_mutex_unlock(m, caller); }
    mutex_hold(const mutex_hold &) = delete;
    mutex_hold &operator=(const mutex_hold &) = delete;
};

// Both texts come out empty when db is null. The buffers start zeroed, so a name lookup that
// writes nothing gives empty texts too, and the caller never sees leftovers from an earlier
// protocol.
void proto_names(rib_db_t *db, uint16_t protoid, std::string *name, std::string *inst)
{
    char n[RIB_PROTO_NAME_LEN + 1] = {}, i[RIB_PROTO_NAME_LEN + 1] = {};
    if (db)
        rib_db_proto_name_get(db, protoid, n, i, sizeof n);
    *name = n;
    *inst = i;
}

// Frees a chain of history routes along with the advertisements hanging off each one. The next
// pointers are read before their node is freed. A null chain is accepted, as when the client has
// no history.
void free_history(coprin6_edm_client_history_route_t *r)
{
    while (r) {
        coprin6_edm_client_history_route_t *next = r->next;
        for (coprin6_edm_advert_t *a = r->advertisement; a;) {
            coprin6_edm_advert_t *an = a->next;
            free(a);
            a = an;
        }
        free(r);
        r = next;
    }
}
}  // namespace

zumet rib_edm_client_redist_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info)
        return DRAVO_ERR_BAD_REQUEST;
    // Key 1 has to be a concrete value: bit 1 of the wildcard mask means that this key was given
    // as a wildcard, and then there is nothing to read behind the pointer.
    if (!args || args->nkeys < 2 || !args->keys[1] || (args->wildcard_mask >> 1 & 1))
        return DRAVO_ERR_BAD_REQUEST;
    // Unlike the text keys elsewhere, this one is read as a binary 32-bit number. The value 1 asks
    // for the route history; other values get the out-of-sync table count with no routes.
    const uint32_t which = *static_cast<const uint32_t *>(args->keys[1]);
    client_hold h("rib_edm_client_redist_get");
    if (zumet rc = client_of_key(args, &h); rc != 0)
        return rc;
    rib_client_redist_t *r = h.c->redist;
    if (!r)
        return DRAVO_ERR_NOT_FOUND;
    rib_timestamp_offset_update();
    uint32_t outsync = 0;
    std::vector<rib_client_redist_hist_route_t> hist;
    {
        // The mutex covers just the counter and the copy of the ring. Table lookups, allocation of
        // the records and encoding run later on the private copy, so the client is not blocked
        // while they do.
        mutex_hold m(h.c->mutex, "rib_edm_client_redist_bag_encode");
        outsync = r->num_tables_outsync;
        // Slots in use from the oldest on; the newest is written last.
        const uint32_t n = r->hist_count, used = std::min(r->hist_used, r->hist_count);
        if (which == 1 && r->hist && n) {
            // hist_index is the slot written next. Adding n before subtracting keeps the unsigned
            // sum from wrapping: with n 8, used 3 and index 1, oldest is (1 + 8 - 3) % 8 = 6, and
            // the loop copies slots 6, 7 and 0.
            const uint32_t oldest = (r->hist_index + n - used) % n;
            for (uint32_t k = 0; k < used; k++) {
                hist.push_back(r->hist[(oldest + k) % n]);
                // The struct copy would otherwise share this pointer with the ring, whose slot can
                // be reused once the mutex is released.
                hist.back().deleted_path_ids = nullptr;
            }
        }
    }
    coprin6_edm_client_redist_t rec{};
    rec.num_tables_outsync = outsync;
    // Points at the link to fill next, first the head of the chain and then the last record's
    // next. Appending through it keeps the order of the loop, newest first.
    coprin6_edm_client_history_route_t **tail = &rec.routes;
    const uint64_t now = rib_get_timestamp();
    rib_edm_db_hold db("rib_edm_client_redist_bag_encode");
    uint32_t db_table = 0;
    // Newest first: the copy is oldest first.
    for (size_t i = hist.size(); i-- > 0;) {
        const rib_client_redist_hist_route_t &e = hist[i];
        // One table is held at a time and reused while consecutive entries name the same table.
        // Entries from tables 7, 7, 9 cost two lookups. After a failed lookup db.db is null, so
        // the next entry tries again even for the same id.
        if (!db.db || db_table != e.tableid) {
            if (db.db)
                rib_db_release(db.db, db.caller);
            // Cleared right after the release so that the hold never names a table that has
            // already been given back.
            db.db = nullptr;
            db_table = e.tableid;
            // A table that no longer exists does not fail the request. Its history entries are
            // still shown, with a protocol code derived from an empty name.
            if (rib_db_lookup(e.tableid, &db.db, 0, db.caller) != 0)
                db.db = nullptr;
        }
        auto *hr = static_cast<coprin6_edm_client_history_route_t *>(calloc(1, sizeof(coprin6_edm_client_history_route_t)));
        if (!hr)
            RIB_NOMEM();
        memcpy(hr->Prefix, e.prefix, sizeof hr->Prefix);
        hr->PrefixLength = e.prefix_length;
        hr->Priority = e.priority;
        hr->Flags = e.route_flags;
        hr->Source = e.protoid;
        hr->TableId = e.tableid;
        hr->Distance = e.distance;
        hr->Metric = e.metric;
        hr->LocalLabel = e.local_label;
        hr->PathNum = e.num_paths;
        hr->NNHNum = e.num_nnh;
        hr->NumberOfSRv6_SIDs = e.num_sids;
        // The comparison keeps the unsigned difference from wrapping when the entry is stamped at
        // or after now. Times are in nanoseconds and the division drops fractions: 2500000000 ns
        // gives an age of 2. An entry with no time has age 0.
        hr->RouteAge = e.time && now > e.time ? (uint32_t)((now - e.time) / 1000000000u) : 0;
        hr->RouteModifyTime = e.time ? rib_timestamp_to_realtime(e.time) : 0;
        hr->PrivateFlags = e.head_flags;
        hr->Converge = e.eod;
        hr->Outsync = e.eod_value;
        hr->TransactionID = e.aft_txn_id;
        std::string name, inst;
        // Protocol id 0xffff is not looked up, so its name stays empty.
        if (e.protoid != 0xffff)
            proto_names(db.db, e.protoid, &name, &inst);
        hr->Code = rib_edm_proto_type_from_name(name.c_str());
        *tail = hr;
        tail = &hr->next;
        rec.num_history_routes++;
    }
    // The chain is freed after the reply whatever its outcome; rc is kept so that the caller still
    // gets the encoder's result.
    zumet rc = rib_edm_reply_record(info, &rec, RIB_EDM_DESC(client_redist));
    free_history(rec.routes);
    return rc;
}

zumet rib_edm_client_redist_opaque_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 1)
        return DRAVO_ERR_BAD_REQUEST;
    client_hold h("rib_edm_client_redist_opaque_get");
    if (zumet rc = client_of_key(args, &h); rc != 0)
        return rc;
    rib_client_redist_t *r = h.c->redist;
    if (!r || !r->opaque_hist)
        return DRAVO_ERR_NOT_FOUND;
    rib_timestamp_offset_update();
    // The ring as it stands, newest slot first: its record, its slots and
    // their keys; without memory for them the request is refused.
    struct ring_copy {
        uint32_t n;
        rib_client_redist_opaque_hist_t *slots;
    };
    auto *ring = static_cast<ring_copy *>(rib_try_malloc(sizeof(ring_copy), "OPAQUE HIST COPY"));
    if (!ring)
        return DRAVO_ERR_NO_MEMORY;
    // Frees the copied keys, then the slots, then the ring itself. It works on a half-built ring
    // too: with null slots the key loop does not run, and n counts only the slots whose key was
    // copied.
    auto free_ring = [ring] {
        for (uint32_t k = 0; ring->slots && k < ring->n; k++)
            free(ring->slots[k].key);
        free(ring->slots);
        free(ring);
    };
    {
        // Allocation happens under the mutex here because the slot count and the keys must belong
        // to the same state of the ring. The early return below unlocks through this hold.
        mutex_hold m(h.c->mutex, "rib_edm_client_redist_opaque_bag_encode");
        const uint32_t n = r->opaque_hist_count;
        ring->slots = static_cast<rib_client_redist_opaque_hist_t *>(
            rib_try_malloc((size_t)n * sizeof(rib_client_redist_opaque_hist_t), "OPAQUE HIST BUF COPY"));
        bool short_of_memory = !ring->slots;
        // From the newest back to the oldest: the slot before the next
        // one written.
        for (uint32_t k = 0; ring->slots && k < n && !short_of_memory; k++) {
            // Adding n - 1 before subtracting k avoids unsigned wrap. With n 4 and the next write
            // at slot 1, the visits go 0, 3, 2, 1, from the newest slot to the oldest. When n is 0
            // the loop does not run, so the modulus is never taken by zero.
            const rib_client_redist_opaque_hist_t &e = r->opaque_hist[(r->opaque_hist_index + n - 1 - k) % n];
            // Slots without a key have nothing to show and are passed over, so ring->n can end
            // below the slot count.
            if (!e.key || !e.key_len)
                continue;
            rib_client_redist_opaque_hist_t &s = ring->slots[ring->n];
            // The struct copy brings in the ring's own key pointer; the next line replaces it at
            // once with private memory. Between the two, free_ring must not run over this slot.
            s = e;
            s.key = static_cast<uint8_t *>(rib_try_malloc(e.key_len, "OPAQUE HIST KEY COPY"));
            if (!s.key) {
                short_of_memory = true;
                break;
            }
            memcpy(s.key, e.key, e.key_len);
            // Raised only after the key is copied, so a slot whose key allocation failed is
            // outside the range that free_ring walks.
            ring->n++;
        }
        if (short_of_memory) {
            free_ring();
            return DRAVO_ERR_NO_MEMORY;
        }
    }
    coprin6_edm_client_redist_opaque_t rec{};
    coprin6_edm_client_history_opaque_t **tail = &rec.opaques;
    std::vector<std::string> texts;
    // Two texts are added per slot and the records keep raw pointers into them. Without the
    // reservation a growing vector would move its strings, and short strings keep their characters
    // inside the object, so earlier pointers would dangle.
    texts.reserve((size_t)ring->n * 2);
    for (uint32_t k = 0; k < ring->n; k++) {
        const rib_client_redist_opaque_hist_t &s = ring->slots[k];
        auto *o = static_cast<coprin6_edm_client_history_opaque_t *>(calloc(1, sizeof(coprin6_edm_client_history_opaque_t)));
        if (!o)
            RIB_NOMEM();
        // The decoder writes into a zeroed buffer of fixed size, and the text is then cut at its
        // first null byte. The decoder's return value goes into the record as is_decoded_key.
        std::string key(RIB_EDM_OPAQUE_TEXT_MAX, '\0');
        o->is_decoded_key = rib_edm_opaque_key_string(s.type, s.key_len, s.key, key.data());
        key.resize(strlen(key.c_str()));
        texts.push_back(key);
        o->DecodedKey = texts.back().data();
        const time_t secs = (time_t)(rib_timestamp_to_realtime(s.time_sent) / 1000000000u);
        char when[32];
        rib_edm_format_date(secs, when, sizeof when);
        texts.emplace_back(when);
        o->OpaqueModifyTime = texts.back().data();
        o->Type = s.type;
        o->IsDeleted = s.deleted != 0;
        o->TableId = s.tableid;
        o->DataSize = s.data_len;
        *tail = o;
        tail = &o->Next;
        rec.num_history_opaques++;
    }
    zumet rc = rib_edm_reply_record(info, &rec, RIB_EDM_DESC(client_redist_opaque));
    // Frees the chain nodes alone. The texts they point to are owned by the local vector, and next
    // is read before its node goes.
    for (coprin6_edm_client_history_opaque_t *o = rec.opaques; o;) {
        coprin6_edm_client_history_opaque_t *next = o->Next;
        free(o);
        o = next;
    }
    free_ring();
    return rc;
}

zumet rib_edm_client_redist_tables_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 1)
        return 0;
    client_hold h("rib_edm_client_redist_tables_list");
    if (zumet rc = client_of_key(args, &h); rc != 0)
        return rc;
    rib_client_redist_t *r = h.c->redist;
    if (!r)
        return DRAVO_ERR_NOT_FOUND;
    std::vector<uint32_t> ids;
    {
        mutex_hold m(h.c->mutex, "rib_edm_client_redist_tables_list");
        // The bound is inclusive, so the lists numbered 0 through RIB_REDIST_LEVELS are all
        // walked. The cast from link to table relies on the link being the first member of
        // rib_client_redist_table_t. Ids are gathered under the mutex and named after it.
        for (uint32_t i = 0; i <= RIB_REDIST_LEVELS; i++)
            for (rib_dtl_link_t *l = r->redist_table_list[i].head; l; l = l->next)
                ids.push_back(reinterpret_cast<rib_client_redist_table_t *>(l)->tableid);
    }
    return id_dirs(info, ids, id_name::hex);
}

zumet rib_edm_client_redist_table_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 3)
        return DRAVO_ERR_BAD_REQUEST;
    const char *leaf = rib_edm_key_text(args, 2);
    if (!leaf || strcmp(leaf, "info") != 0)
        return DRAVO_ERR_NOT_SERVED;
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_key(args, 1, &tableid); rc != 0)
        return rc;
    client_hold h("rib_edm_client_redist_table_get");
    if (zumet rc = client_of_key(args, &h); rc != 0)
        return rc;
    if (!h.c->redist)
        return DRAVO_ERR_NOT_FOUND;
    // The table is taken after the client mutex is released: the mutex is
    // never held while waiting for a table.
    coprin6_edm_client_redist_table_t rec{};
    {
        mutex_hold m(h.c->mutex, "rib_edm_client_redist_table_get");
        // The entry may be read only while the client mutex is held, so the fields needed are
        // copied into rec inside this scope and t is not used beyond it.
        const rib_client_redist_table_t *t = rib_redist_tinfo_find(h.c->redist, tableid);
        if (!t)
            return DRAVO_ERR_NOT_FOUND;
        const bool has_protos = t->protos != nullptr;
        // A full table is one with no protocol list that is also no opaque consumer. An opaque
        // consumer without protocols is therefore not shown as full, yet it shares the opaque
        // marker fields below.
        rec.full_table = !has_protos && t->opaque_consumer == 0;
        // In sync needs no priority outstanding and one of two things: a protocol list on a table
        // that is no opaque consumer, or all opaque markers through. A full table with one opaque
        // bit still clear is thus out of sync.
        rec.insync = t->priority_outsync == 0 &&
                     ((has_protos && !t->opaque_consumer) || t->opaque_insync_mask == RIB_REDIST_OPAQUE_ALL);
        rec.updatemode = t->update_mode;
        rec.child_refcount = t->child_refcount;
        rec.num_proto_redist_outsync = t->num_proto_redist_outsync;
        rec.priority_outsync = t->priority_outsync;
        rec.caught_up_with_parent = t->caught_up_with_parent;
        rec.caught_up_with_parent_all = t->caught_up_with_parent == k_caught_up_all;
        rec.redist_flags = t->flags;
        rec.opaque_flags = t->opaque_flags;
        rec.opaque_flags_all = t->opaque_flags == RIB_REDIST_OPAQUE_ALL;
        rec.opaque_consumer = t->opaque_consumer != 0;
        rec.no_proto_list = !has_protos;
        rec.auto_proto_reg_installed = (t->flags & RIB_CLIENT_REDIST_TBL_AUTO_PROTO_REG) != 0;
        if (rec.full_table || rec.opaque_consumer) {
            rec.full_table_opaque_markers_inserted = t->opaque_registered != 0;
            rec.full_table_opaque_insync_flags = t->opaque_insync_mask;
            rec.full_table_opaque_insync_flags_all = t->opaque_insync_mask == RIB_REDIST_OPAQUE_ALL;
        } else {
            // A table with a protocol list that consumes no opaques has no opaque markers to wait
            // for, so its flags are reported as complete instead of copied from the entry.
            rec.full_table_opaque_insync_flags = RIB_REDIST_OPAQUE_ALL;
            rec.full_table_opaque_insync_flags_all = 1;
        }
    }
    rib_edm_db_hold db("rib_edm_client_redist_table_get");
    // The table can have been deleted since the mutex was released. The request then fails with
    // the lookup's code, although the client's entry was found a moment ago.
    if (zumet rc = rib_db_lookup(tableid, &db.db, 0, db.caller); rc != 0)
        return rc;
    rec.afi = db.db->ident.afi;
    rec.safi = db.db->ident.safi;
    // The name is borrowed from the table, so db has to stay held until the reply has been made.
    rec.vrf_name = db.db->ident.vrf_name ? db.db->ident.vrf_name : const_cast<char *>("");
    return rib_edm_reply_record(info, &rec, RIB_EDM_DESC(client_redist_table));
}

namespace {
// Common body of the three per-protocol views: kind 0 lists names, kind 1 lists names with their
// records, kind 2 answers for one protocol. It copies the entries under the client mutex, then
// adds names from the table, then replies, so the client mutex and the table are not held
// together.
zumet redist_proto_walk(dravo_edm_info_t *info, const backend_args_t *args, int kind)
{
    if (!info || !args || args->nkeys < 2)
        return DRAVO_ERR_BAD_REQUEST;
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_key(args, 1, &tableid); rc != 0)
        return rc;
    // Set and used for kind 2 alone. The key is parsed before the client lookup, so a bad protocol
    // id is reported ahead of an unknown client.
    uint16_t want = 0;
    if (kind == 2)
        if (zumet rc = proto_id_key(args, 2, &want); rc != 0)
            return rc;
    client_hold h(kind == 0 ? "rib_edm_client_redist_table_proto_list"
                            : kind == 1 ? "rib_edm_client_redist_table_proto_datalist"
                                        : "rib_edm_client_redist_table_proto_get");
    if (zumet rc = client_of_key(args, &h); rc != 0)
        return rc;
    if (!h.c->redist)
        return DRAVO_ERR_NOT_FOUND;
    // A private copy of one registration, with its record value-initialized, so that the later
    // steps do not touch the client's list.
    struct entry {
        uint16_t protoid;
        coprin6_edm_client_redist_proto_t rec;
    };
    std::vector<entry> entries;
    {
        mutex_hold m(h.c->mutex, h.caller);
        const rib_client_redist_table_t *t = rib_redist_tinfo_find(h.c->redist, tableid);
        if (!t)
            return DRAVO_ERR_NOT_FOUND;
        for (const rib_client_redist_table_proto_t *p = t->protos; p; p = p->next) {
            if (kind == 2 && p->protoid != want)
                continue;
            entry e{p->protoid, {}};
            e.rec.insync = p->insync;
            e.rec.updatemode = p->mode;
            e.rec.proto_priority = p->priority;
            e.rec.flags = p->flags;
            // Derived from whether the marker's link sits on a queue at this moment, not from a
            // stored flag.
            e.rec.marker_inserted = rib_dtl_is_queued(&p->marker);
            entries.push_back(e);
        }
    }
    // One named protocol that is absent is an error, while for the two lists an empty result is a
    // valid answer.
    if (kind == 2 && entries.empty())
        return DRAVO_ERR_NOT_FOUND;
    rib_edm_db_hold db(h.caller);
    // Names alone need no table, so kind 0 leaves db.db null and still lists protocols when the
    // table itself is gone.
    if (kind != 0)
        if (zumet rc = rib_db_lookup(tableid, &db.db, 0, db.caller); rc != 0)
            return rc;
    std::vector<std::string> texts;
    // Room for the name and instance of each entry up front. The records point into these strings,
    // so the vector must not reallocate, and it must live until the last record has been encoded.
    texts.reserve(entries.size() * 2);
    for (entry &e : entries) {
        if (kind == 0)
            continue;
        rib_proto_t *p = nullptr;
        // Used as an existence test; p is not read. One protocol absent from the table ends the
        // whole request, the data list included, with the lookup's code.
        if (zumet rc = rib_proto_lookup(&db.db->protos, e.protoid, &p); rc != 0)
            return rc;
        std::string name, inst;
        proto_names(db.db, e.protoid, &name, &inst);
        texts.push_back(name);
        e.rec.ProtocolNames = texts.back().data();
        texts.push_back(inst);
        e.rec.proto_instance = texts.back().data();
    }
    if (kind == 2)
        return rib_edm_reply_record(info, &entries[0].rec, RIB_EDM_DESC(client_redist_proto));
    dravo_edm_list_t list = nullptr;
    // Plain lists and data lists have separate create, add and free calls. The test on kind must
    // choose the same family at all three places.
    zumet rc = kind == 1 ? dravo_edm_datalist_create(&list) : dravo_edm_list_create(&list);
    if (rc != 0)
        return rc;
    for (const entry &e : entries) {
        char name[16];
        // Bags carry no trailing slash, so protocol 12 is listed as "12", the text that
        // proto_id_key accepts back.
        snprintf(name, sizeof name, "%d", (int)e.protoid);
        rc = kind == 1 ? rib_edm_datalist_add_record(list, name, &e.rec, RIB_EDM_DESC(client_redist_proto))
                       : dravo_edm_list_add(list, name, DRAVO_ITEM_DATATYPE_BAG, 0);
        if (rc != 0) {
            kind == 1 ? dravo_edm_datalist_free(list) : dravo_edm_list_free(list);
            return rc;
        }
    }
    info->list = list;
    return 0;
}

// The client protocol record of cp, whose table is db (read-locked).
zumet rib_edm_client_proto_bag_encode(rib_db_t *db, const rib_client_proto_t *cp, coprin6_edm_client_proto_t *rec,
                          std::string *name, std::string *inst)
{
    *rec = {};
    // The record points into the caller's two strings. The caller must keep both alive and
    // unchanged until the record is encoded; a call with the same strings for another protocol
    // would change what the first record shows.
    proto_names(db, cp->protoid, name, inst);
    rec->ProtocolNames = name->data();
    rec->proto_instance = inst->data();
    rec->Distance = cp->distance;
    rec->maxmetric = cp->max_metric;
    rec->purgetime = cp->purge_time;
    // update_complete and outsync are the two sides of one flag and always disagree.
    rec->update_complete = !cp->outsync;
    rec->ref_count = cp->ref_count;
    rec->purge_timer_remaining = (int32_t)rib_timer_remaining_secs(cp->purge_timer);
    // The names cross here: update_time carries the stored outsync_time, while the record's
    // outsync_time gets the remaining seconds of the outsync timer.
    rec->update_time = cp->outsync_time;
    rec->outsync = cp->outsync != 0;
    rec->outsync_time = rib_timer_remaining_secs(cp->outsync_timer);
    rec->proto_flags = cp->reg_flags;
    rec->fc_lowest_prio = cp->feedback_cookie_q;
    rec->cleared_table = cp->clear_table_owed != 0;
    rec->cleared_routes_count = (uint32_t)cp->pending_clears.size();
    rec->feedback_cookies_count = (uint32_t)cp->feedback_cookies.size();
    return 0;
}
}  // namespace

// The protocol ids of one redistributed table. This form skips the table lookup, so it needs just
// the client's own state.
zumet rib_edm_client_redist_table_proto_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    return redist_proto_walk(info, args, 0);
}
// The same walk with a full record behind each id, which requires the table and each listed
// protocol to exist.
zumet rib_edm_client_redist_table_proto_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    return redist_proto_walk(info, args, 1);
}
// One protocol's record; key 2 carries the decimal id.
zumet rib_edm_client_redist_table_proto_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    return redist_proto_walk(info, args, 2);
}

zumet rib_edm_client_proto_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 1)
        return DRAVO_ERR_BAD_REQUEST;
    client_hold h("rib_edm_client_proto_get");
    if (zumet rc = client_of_key(args, &h); rc != 0)
        return rc;
    if (h.c->tables_tree.empty())
        return DRAVO_ERR_NOT_FOUND;
    coprin6_edm_client_proto_info_t rec{};
    // The latest time over all protocols of all tables is kept in 64 bits while comparing and
    // narrowed to the record's 32 bits once at the end.
    uint64_t newest = 0;
    for (const auto &t : h.c->tables_tree)
        for (const rib_client_proto_t *cp = t.second ? t.second->cproto_list : nullptr; cp; cp = cp->next) {
            // Adds 0 or 1, so the sum is a number of protocols whatever nonzero value outsync
            // holds.
            rec.num_protos_outsync += cp->outsync != 0;
            newest = cp->outsync_time > newest ? cp->outsync_time : newest;
        }
    rec.update_time = (uint32_t)newest;
    return rib_edm_reply_record(info, &rec, RIB_EDM_DESC(client_proto_info));
}

zumet rib_edm_client_proto_table_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 3)
        return DRAVO_ERR_BAD_REQUEST;
    const char *leaf = rib_edm_key_text(args, 2);
    if (!leaf || strcmp(leaf, "info") != 0)
        return DRAVO_ERR_NOT_FOUND;
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_key(args, 1, &tableid); rc != 0)
        return rc;
    client_hold h("rib_edm_client_proto_table_get");
    if (zumet rc = client_of_key(args, &h); rc != 0)
        return rc;
    // A table that is in the client's tree but has no protocols is still answered, with zero
    // counters and no address family.
    const rib_client_table_t *t = rib_client_table_find(h.c, tableid);
    if (!t)
        return DRAVO_ERR_NOT_FOUND;
    coprin6_edm_client_proto_table_info_t rec{};
    for (const rib_client_proto_t *cp = t->cproto_list; cp; cp = cp->next) {
        rec.num_protos_outsync += cp->outsync != 0;
        rec.update_time = cp->outsync_time > rec.update_time ? cp->outsync_time : rec.update_time;
    }
    rib_edm_db_hold db("rib_edm_client_proto_table_get");
    // The identity is an extra: without protocols the lookup is skipped, and a failed one is not
    // an error. In both cases afi and safi stay 0 and the VRF name becomes empty text below.
    if (t->cproto_list && rib_db_lookup(tableid, &db.db, 0, db.caller) == 0) {
        rec.afi = db.db->ident.afi;
        rec.safi = db.db->ident.safi;
        rec.vrf_name = db.db->ident.vrf_name;
    }
    if (!rec.vrf_name)
        rec.vrf_name = const_cast<char *>("");
    return rib_edm_reply_record(info, &rec, RIB_EDM_DESC(client_proto_table_info));
}

namespace {
// Common body of the name list and the data list for one table's protocols. With data false it
// just names the entries; with data true it adds a full record to each, holding the table while
// that record is encoded.
zumet client_proto_walk(dravo_edm_info_t *info, const backend_args_t *args, bool data)
{
    if (!info || !args || args->nkeys < 2)
        return DRAVO_ERR_BAD_REQUEST;
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_key(args, 1, &tableid); rc != 0)
        return rc;
    client_hold h(data ? "rib_edm_client_proto_table_proto_datalist" : "rib_edm_client_proto_table_proto_list");
    if (zumet rc = client_of_key(args, &h); rc != 0)
        return rc;
    if (h.c->tables_tree.empty())
        return DRAVO_ERR_NOT_FOUND;
    const rib_client_table_t *t = rib_client_table_find(h.c, tableid);
    if (!t)
        return DRAVO_ERR_NOT_FOUND;
    dravo_edm_list_t list = nullptr;
    zumet rc = data ? dravo_edm_datalist_create(&list) : dravo_edm_list_create(&list);
    if (rc != 0)
        return rc;
    // A nonzero rc from an add ends the loop through its condition, and a failed table lookup
    // leaves by break. Both meet at the one place below that frees the list.
    for (const rib_client_proto_t *cp = t->cproto_list; cp && rc == 0; cp = cp->next) {
        char name[16];
        snprintf(name, sizeof name, "%d", (int)cp->protoid);
        if (!data) {
            rc = dravo_edm_list_add(list, name, DRAVO_ITEM_DATATYPE_BAG, 0);
            continue;
        }
        // The data form passes over an entry whose own table id differs from the requested one;
        // the name form has no such test.
        if (cp->tableid != tableid)
            continue;
        // The hold lives for one pass of the loop. The record and its two strings are also local
        // to the pass, so the add has to encode them before the pass ends.
        rib_edm_db_hold db(h.caller);
        if ((rc = rib_db_lookup(cp->tableid, &db.db, 0, db.caller)) != 0)
            break;
        coprin6_edm_client_proto_t rec;
        std::string pn, pi;
        rib_edm_client_proto_bag_encode(db.db, cp, &rec, &pn, &pi);
        rc = rib_edm_datalist_add_record(list, name, &rec, RIB_EDM_DESC(client_proto));
    }
    if (rc != 0) {
        // The list must go back through the free call of the family that created it.
        data ? dravo_edm_datalist_free(list) : dravo_edm_list_free(list);
        return rc;
    }
    info->list = list;
    return 0;
}
}  // namespace

zumet rib_edm_client_proto_table_proto_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    return client_proto_walk(info, args, false);
}
zumet rib_edm_client_proto_table_proto_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    return client_proto_walk(info, args, true);
}

zumet rib_edm_client_proto_table_proto_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 3)
        return DRAVO_ERR_BAD_REQUEST;
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_key(args, 1, &tableid); rc != 0)
        return rc;
    uint16_t protoid = 0;
    if (zumet rc = proto_id_key(args, 2, &protoid); rc != 0)
        return rc;
    client_hold h("rib_edm_client_proto_table_proto_get");
    if (zumet rc = client_of_key(args, &h); rc != 0)
        return rc;
    rib_edm_db_hold db(h.caller);
    // Table, protocol and client registration are tested in that order, and the first to fail
    // decides the code. A protocol that exists in the table but is not registered by this client
    // ends as DRAVO_ERR_NOT_FOUND.
    if (zumet rc = rib_db_lookup(tableid, &db.db, 0, db.caller); rc != 0)
        return rc;
    rib_proto_t *p = nullptr;
    if (zumet rc = rib_proto_lookup(&db.db->protos, protoid, &p); rc != 0)
        return rc;
    const rib_client_proto_t *cp = rib_client_proto_find(h.c, tableid, protoid);
    if (!cp)
        return DRAVO_ERR_NOT_FOUND;
    coprin6_edm_client_proto_t rec;
    std::string pn, pi;
    rib_edm_client_proto_bag_encode(db.db, cp, &rec, &pn, &pi);
    // Runs while pn, pi, db and h are still in scope, since the record points into the two
    // strings.
    return rib_edm_reply_record(info, &rec, RIB_EDM_DESC(client_proto));
}
#undef RIB_EDM_DESC

// Update groups: their ids, and one group's identity and state.
namespace {

// Collects one group id. ctx must be the vector given to the traversal in rib_edm_ug_list.
int ug_id_visit(uint32_t ug_id, void *ctx)
{
    static_cast<std::vector<uint32_t> *>(ctx)->push_back(ug_id);
    return 0;
}

}  // namespace

zumet rib_edm_ug_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args)
        return DRAVO_ERR_BAD_REQUEST;
    std::vector<uint32_t> ids;
    rib_ug_traverse_collection_ids(ug_id_visit, &ids, "rib_edm_ug_list");
    // Ids are printed as signed numbers, so 4294967295 appears as "-1/", whereas rib_edm_ug_get
    // parses its key as unsigned decimal.
    return id_dirs(info, ids, id_name::signed_dec);
}

zumet rib_edm_ug_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 2)
        return DRAVO_ERR_BAD_REQUEST;
    const char *leaf = rib_edm_key_text(args, 1);
    if (!leaf || strcmp(leaf, "info") != 0)
        return DRAVO_ERR_NOT_SERVED;
    // The id is read whole before its range check: 4294967296 names no group.
    const char *itext = rib_edm_key_text(args, 0);
    uint64_t id = 0;
    if (!itext || !rib_edm_parse_dec(itext, &id) || id > UINT32_MAX)
        return DRAVO_ERR_BAD_REQUEST;
    rib_server_ug_t *ug = nullptr;
    coprin6_edm_ug_t rec{};
    // The result is kept in a variable because the release below has to come first; the not-found
    // answer is given after it.
    const zumet found = rib_ug_lookup((uint32_t)id, &ug, "rib_edm_ug_get");
    if (found == 0) {
        // The group lock is taken first and the notify mutex inside it, and they are released in
        // reverse. Code that needs both has to keep this order, or two threads could block each
        // other.
        rib_ug_lock(ug, "rib_edm_ug_get");
        rec.ug_id = ug->ug_id;
        // Shown as signed, so a parent id with all bits set reads as -1.
        rec.parent_id = (int32_t)ug->parent_id;
        rec.client_id = ug->client_id;
        {
            std::lock_guard<std::recursive_mutex> n(ug->ug_notify.mu);
            // The group is in sync when its data-pending flag is clear. The flag and the freeze
            // count are read under one hold of the notify mutex, so the two values belong
            // together.
            rec.insync = (ug->flags & RIB_UG_FLAG_DATA_PENDING) == 0;
            rec.freezecnt = ug->ug_notify.freeze_count;
        }
        rib_ug_unlock(ug, "rib_edm_ug_get");
    }
    // Runs after a failed lookup as well as a good one. From here on ug must not be used; the
    // reply is built from rec alone.
    rib_ug_release("rib_edm_ug_get");
    if (found != 0)
        return DRAVO_ERR_NOT_FOUND;
    return rib_edm_reply_record(info, &rec, rib_edm_desc(&coprin6_edm_ug_bag, &coprin4_edm_ug_bag));
}

zumet rib_edm_ug_pruned_nodes_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 1)
        return DRAVO_ERR_BAD_REQUEST;
    // This path has no group id, so the leaf is key 0 here, not key 1 as in rib_edm_ug_get.
    const char *leaf = rib_edm_key_text(args, 0);
    if (!leaf || strcmp(leaf, "info") != 0)
        return DRAVO_ERR_NOT_SERVED;
    coprin6_edm_ug_pruned_nodes_t rec{};
    // The record's own array is filled directly, with its capacity passed as the limit, and the
    // return value becomes the count shown.
    rec.num_pruned_nodes = rib_ug_pruned_nodes_copy(rec.pruned_nodes, FUNDLE_MAX_NODES, "rib_edm_ug_pruned_nodes_get");
    return rib_edm_reply_record(info, &rec,
                                rib_edm_desc(&coprin6_edm_ug_pruned_nodes_bag, &coprin4_edm_ug_pruned_nodes_bag));
}
