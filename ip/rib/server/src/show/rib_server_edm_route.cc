// Show data of the routes of a table and of one protocol instance.
#include <stdlib.h>
#include <string.h>

#include <arpa/inet.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "addr_text.h"
#include "coprin4_edm_bag.h"
#include "radix.h"
#include "rib_db.h"
#include "rib_interface_db.h"
#include "rib_route_lookup.h"
#include "rib_local_label.h"
#include "rib_msgcat.h"
#include "rib_proto.h"
#include "rib_route_proto_path.h"
#include "rib_ti_iid.h"
#include "rib_server_edm.h"
#include "rib_server_edm_show.h"
#include "rib_util.h"
#include "sidmgr_server.h"

// Finds which key holds the route's address, its prefix length being the key after it. Keys 0 to 3
// name the table, and the filter keys of a tag push the address back: tags 1, 2 and 23 have two of
// them, so it is key 6, tag 21 has one, so key 5, and other tags have none, so key 4. A request
// too short to hold that key is refused, and so are null args.
zumet rib_edm_route_keys_get(const backend_args_t *args, uint32_t *addr_key)
{
    *addr_key = args && (args->tag == 1 || args->tag == 2 || args->tag == 23) ? 6 : args && args->tag == 21 ? 5 : 4;
    return args && *addr_key < args->nkeys ? 0 : DRAVO_ERR_BAD_REQUEST;
}

// Reads an address and its prefix length from keys ka and ka + 1. Outputs are cleared first, so a
// caller that gets 0 back with given false still holds an all-zero address and length 0. The flag
// is what tells a prefix of length 0 that was asked for from no prefix at all.
zumet rib_edm_route_keys_parse(const backend_args_t *args, uint32_t ka, uint8_t addr[16], uint32_t *len, bool *given)
{
    *given = false;
    *len = 0;
    memset(addr, 0, 16);
    if (!args || ka >= args->nkeys)
        return DRAVO_ERR_BAD_REQUEST;
    const char *a = rib_edm_key_text(args, ka);
    // An open or empty address key is no error: the caller then starts at the beginning or applies
    // its own default.
    if (!a || !*a)
        return 0;
    if (zumet rc = rib_edm_hex_addr_parse(a, addr, nullptr); rc != 0)
        return rc;
    const char *l = rib_edm_key_text(args, ka + 1);
    // Once there is an address its length has to follow; a length is not assumed.
    if (!l || !*l)
        return DRAVO_ERR_BAD_REQUEST;
    if (zumet rc = rib_edm_prefix_len_key(l, len); rc != 0)
        return rc;
    *given = true;
    return 0;
}

// Turns the filter keys of a request into a filter, with the tag choosing their meaning: 1 is next
// hop and interface, 21 next hop alone, 2 and 23 a prefix whose more specific routes are wanted.
// The caller checks args for null before the call.
zumet rib_edm_table_get_filter_info(const backend_args_t *args, rib_edm_route_filter_t *f)
{
    *f = rib_edm_route_filter_t{};
    // The keys each tag needs, the filter's after the table's.
    uint32_t need;
    switch (args->tag) {
    case 0:
        need = 6;
        break;
    case 1:
    case 2:
        need = 8;
        break;
    case 21:
        need = 5;
        break;
    case 23:
        need = 6;
        break;
    default:
        // The plain shared-path and path-list views filter nothing.
        return 0;
    }
    // The count is checked once here for the tag, before the branches below read keys 4 and 5.
    if (args->nkeys < need)
        return DRAVO_ERR_BAD_REQUEST;
    if (args->tag == 1 || args->tag == 21) {
        // An open key is no filter.
        if (const char *nh = rib_edm_key_text(args, 4)) {
            if (zumet rc = rib_edm_hex_addr_parse(nh, f->nh_addr, nullptr); rc != 0)
                return rc;
            f->nh = true;
        }
        // Only tag 1 has an interface in key 5; for tag 21 that key is already the route's
        // address.
        if (args->tag == 1)
            if (const char *ifh = rib_edm_key_text(args, 5)) {
                char *end = nullptr;
                const unsigned long long v = strtoull(ifh, &end, 10);
                // Refuses empty text, trailing characters such as the x in 12x, and values above
                // 32 bits. A number too big for strtoull comes back as its maximum and falls to
                // the last test. Only a null key leaves the filter off; an empty one is an error.
                if (!*ifh || *end || v > UINT32_MAX)
                    return DRAVO_ERR_BAD_REQUEST;
                f->ifh = true;
                f->ifh_val = (uint32_t)v;
            }
    } else if (args->tag == 2 || args->tag == 23) {
        // Unlike the next hop and interface, this prefix is not optional: both its address and its
        // length must be there.
        const char *p = rib_edm_key_text(args, 4), *l = rib_edm_key_text(args, 5);
        if (!p || !l)
            return DRAVO_ERR_BAD_REQUEST;
        if (zumet rc = rib_edm_hex_addr_parse(p, f->pfx, nullptr); rc != 0)
            return rc;
        if (zumet rc = rib_edm_prefix_len_key(l, &f->pfx_len); rc != 0)
            return rc;
        // Set last, so the flag stands only when f->pfx and f->pfx_len have both been parsed.
        f->longer = true;
    }
    return 0;
}

zumet rib_edm_addr_hex_string(const uint8_t *addr, char *out, size_t size)
{
    // Zeroed first, because with 4-byte addresses the memcpy below fills only the front of the
    // address field.
    ip_addr_text_t a{};
    a.family = rib_db_afi() == 1 ? 2 : 10;
    a.length = a.family == 2 ? 4 : 16;
    memcpy(a.addr, addr, a.length);
    return ip_addr2hex_string(&a, out, size);
}

namespace {

// Owns a reply list while a walk fills it. A walk may return at any failure and the destructor
// frees the partly filled list; only hand() gives it away. Pass it by pointer, since a copy would
// free the same list twice.
struct list_reply {
    dravo_edm_list_t list = nullptr;
    // Fixed at construction, because it picks the create and the free function, and the two must
    // match: a datalist carries a bag with each name, a list only names.
    bool data;
    explicit list_reply(bool d) : data(d) {}
    ~list_reply()
    {
        if (list)
            data ? dravo_edm_datalist_free(list) : dravo_edm_list_free(list);
    }
    zumet create() { return data ? dravo_edm_datalist_create(&list) : dravo_edm_list_create(&list); }
    // Gives the list to the reply and clears the pointer, without which the destructor would free
    // what info now refers to.
    void hand(dravo_edm_info_t *info)
    {
        info->list = list;
        list = nullptr;
    }
};

// The protocol of keys 4 and 5 in a read-locked table.
zumet proto_of_keys(const backend_args_t *args, rib_edm_db_hold *h, rib_protoid_td *id)
{
    // Keys 0 to 3 are the table, 4 and 5 the protocol and its instance, 6 and 7 the prefix that
    // the callers parse themselves.
    if (!args || args->nkeys < 8)
        return DRAVO_ERR_BAD_REQUEST;
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_id_from_keys(args, 0, &tableid); rc != 0)
        return rc;
    const char *name = rib_edm_key_text(args, 4), *inst = rib_edm_key_text(args, 5);
    if (!name || !inst)
        return DRAVO_ERR_BAD_REQUEST;
    // The database goes into the caller's hold, not a local one, so that it is still held when the
    // caller walks the table with the id found here.
    if (zumet rc = rib_db_lookup(tableid, &h->db, 0, h->caller); rc != 0)
        return rc;
    *id = rib_proto_find_index(&h->db->protos, name, rib_edm_instance_key(inst));
    return *id == RIB_PROTOID_NONE ? DRAVO_ERR_NOT_FOUND : 0;
}

// Takes a null head and then returns null, so callers can pass a lookup's result straight in and
// test once.
rib_route_proto_t *proto_route(rib_route_head_t *h, rib_protoid_td id)
{
    for (rib_route_proto_t *r = h ? h->routes : nullptr; r; r = r->next)
        if (r->protoid == id)
            return r;
    return nullptr;
}

// Adds one route under its prefix name. A name list stops there and encodes nothing; a datalist
// also gets the bag, built by the per-protocol encoder or the general one as per_proto says.
zumet add_route(list_reply *out, rib_db_t *db, rib_route_head_t *h, rib_route_proto_t *r, bool per_proto)
{
    char name[64];
    if (zumet rc = rib_edm_route_key_string(h->prefix, h->prefix_length, name, sizeof name); rc != 0)
        return rc;
    if (!out->data)
        return dravo_edm_list_add(out->list, name, DRAVO_ITEM_DATATYPE_BAG, 0);
    void *buf = nullptr;
    uint32_t len = 0;
    zumet rc = per_proto ? rib_edm_proto_route_bag_encode(db, h, r, &buf, &len)
                         : rib_edm_route_bag_encode(db, h, r, false, &buf, &len);
    if (rc == 0)
        rc = dravo_edm_datalist_add(out->list, name, DRAVO_ITEM_DATATYPE_BAG, 0, buf, len);
    // Reached after a failed encode or add too, so the buffer is released on each path; it is
    // still null if the encoder set nothing.
    free(buf);
    return rc;
}

// Pages through the routes of one protocol instance in a table. It resumes from the prefix in keys
// 6 and 7, not from args->start. Keys are checked and the table is held before the list is
// created.
zumet proto_route_walk(dravo_edm_info_t *info, const backend_args_t *args, bool data)
{
    if (!info)
        return DRAVO_ERR_BAD_REQUEST;
    rib_edm_db_hold h(data ? "rib_edm_table_proto_route_datalist" : "rib_edm_table_proto_route_list");
    rib_protoid_td id = 0;
    if (zumet rc = proto_of_keys(args, &h, &id); rc != 0)
        return rc;
    uint8_t addr[16];
    uint32_t plen = 0;
    bool given = false;
    if (zumet rc = rib_edm_route_keys_parse(args, 6, addr, &plen, &given); rc != 0)
        return rc;
    list_reply out(data);
    if (zumet rc = out.create(); rc != 0)
        return rc;
    const uint32_t page = rib_edm_page(args);
    uint32_t n = 0;
    rib_route_head_t *head = given ? rib_server_db_lookup_next_route_by_prefix(h.db, addr, plen)
                                   : rib_server_db_lookup_first_route(h.db);
    for (; head; head = rib_server_db_lookup_next_route(h.db, head)) {
        rib_route_proto_t *r = proto_route(head, id);
        // Names are listed wherever the protocol has a route, but data only where its route is the
        // first, active one of the head. Heads passed over here do not count towards the page.
        if (!r || (data && head->routes != r))
            continue;
        // Tested after the match and before the add, so the flag means that another matching route
        // exists. With a page of 2 and exactly 2 matches the loop simply ends; a third match sets
        // the flag and is not added.
        if (n == page) {
            dravo_edm_list_set_more_flag(out.list);
            break;
        }
        if (zumet rc = add_route(&out, h.db, head, r, true); rc != 0)
            return rc;
        n++;
    }
    // Only a completed walk gets here, so info never receives a list cut short by an error.
    out.hand(info);
    return 0;
}

// A temporary path list ("ALLOC PLIST").
using rib_alloc_plist_p = std::unique_ptr<rib_allocated_pathlist_t, void (*)(void *)>;

// Compares just the first len bits of two addresses: whole bytes first, then the rest under a
// mask. It knows nothing of the length of a's own prefix, which the caller has to test.
bool prefix_within(const uint8_t *a, const uint8_t *p, uint32_t len)
{
    const uint32_t bytes = len / 8, bits = len % 8;
    if (memcmp(a, p, bytes) != 0)
        return false;
    // Besides saving work, this keeps the index in range: for length 128 bytes is 16, one past the
    // end of a 16-byte address.
    if (!bits)
        return true;
    const uint8_t mask = (uint8_t)(0xff << (8 - bits));
    return (a[bytes] & mask) == (p[bytes] & mask);
}

// A path without an interface passes an interface filter when its next
// hop resolves to a path on that interface; pl is the walk's one list.
bool resolves_through(rib_db_t *db, const rib_path_t &p, uint32_t ifh, rib_alloc_plist_p *pl)
{
    // Allocated at the first path that needs resolving and kept for the rest of the walk, so a
    // walk with no such path allocates nothing.
    if (!*pl) {
        pl->reset(static_cast<rib_allocated_pathlist_t *>(calloc(1, sizeof(rib_allocated_pathlist_t))));
        if (!*pl)
            RIB_NOMEM();
    }
    uint32_t metric = 0;
    rib_route_head_t *rh = nullptr;
    // A next hop that does not resolve counts as not using the interface, so the path is passed
    // over and the walk goes on.
    if (rib_server_routing_route_lookup(db, p.nh, 0, RIB_LOOKUP_RECURSIVE, &metric, &rh, pl->get()) != 0)
        return false;
    for (uint32_t i = 0; i < (*pl)->count; i++)
        if ((*pl)->paths[i].ifh == ifh)
            return true;
    return false;
}

// Decides whether a head is listed under the next-hop and interface filters. Only the paths of the
// first, active route are looked at; a backup route with a matching path does not let the head
// through.
bool filter_pass(const rib_edm_route_filter_t &f, rib_db_t *db, const rib_route_head_t *h, rib_alloc_plist_p *pl)
{
    if (!f.nh && !f.ifh)
        return true;
    const rib_route_proto_t *r = h->routes;
    const uint32_t n = rib_edm_proute_path_count(r);
    const size_t alen = rib_db_afi() == 1 ? 4 : 16;
    for (uint32_t i = 0; i < n; i++) {
        const rib_path_t &p = r->pl->paths[i];
        // With both filters set, one and the same path has to meet both. A next hop match on one
        // path and an interface match on another do not add up.
        if (f.nh && memcmp(p.nh, f.nh_addr, alen) != 0)
            continue;
        // The recursive lookup comes last because it is the costly test. With a filter on
        // interface 7, a path on 7 passes at once, a path on 5 fails without a lookup, and only a
        // path with interface 0 is resolved.
        if (!f.ifh || p.ifh == f.ifh_val || (!p.ifh && resolves_through(db, p, f.ifh_val, pl)))
            return true;
    }
    return false;
}

// Lists the active routes of a table, with names only or with data. The request is parsed in full
// before the table is held: filter, position of the address key, start point, table id. Then the
// walk applies paging and filters to each head.
zumet table_route_walk(dravo_edm_info_t *info, const backend_args_t *args, bool data)
{
    if (!info || !args)
        return DRAVO_ERR_BAD_REQUEST;
    rib_edm_route_filter_t f;
    if (zumet rc = rib_edm_table_get_filter_info(args, &f); rc != 0)
        return rc;
    uint32_t addr_key = 4;
    if (zumet rc = rib_edm_route_keys_get(args, &addr_key); rc != 0)
        return rc;
    uint8_t addr[16] = {};
    uint32_t plen = 0;
    bool given = false;
    // A start name takes precedence over the prefix keys, which are then not parsed at all. It has
    // the form address,length.
    if (args->start && *args->start) {
        const char *comma = strchr(args->start, ',');
        if (!comma)
            return DRAVO_ERR_NOT_FOUND;
        const std::string a(args->start, comma - args->start);
        if (zumet rc = rib_edm_addr_key(a.c_str(), addr); rc != 0)
            return rc;
        if (zumet rc = rib_edm_prefix_len_key(comma + 1, &plen); rc != 0)
            return rc;
        given = true;
    } else if (zumet rc = rib_edm_route_keys_parse(args, addr_key, addr, &plen, &given); rc != 0) {
        return rc;
    }
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_id_from_keys(args, 0, &tableid); rc != 0)
        return rc;
    rib_edm_db_hold h("rib_edm_table_lookup_route_datalist");
    if (zumet rc = rib_db_lookup(tableid, &h.db, 0, h.caller); rc != 0)
        return rc;
    list_reply out(data);
    if (zumet rc = out.create(); rc != 0)
        return rc;
    // A start point wins over the filter, since it marks where an earlier page ended. Otherwise a
    // prefix filter seeks directly to the first head that can match instead of reading the table
    // from its beginning.
    rib_route_head_t *head;
    if (given)
        head = rib_server_db_lookup_next_route_by_prefix(h.db, addr, plen);
    else if (f.longer)
        head = rib_server_db_lookup_route_greater_equal(h.db, f.pfx, f.pfx_len);
    else
        head = rib_server_db_lookup_first_route(h.db);
    const uint32_t page = rib_edm_page(args);
    uint32_t n = 0;
    // Lives outside the loop so that filter_pass can reuse one list for all heads; free is its
    // deleter because it comes from calloc.
    rib_alloc_plist_p pl(nullptr, free);
    for (; head; head = rib_server_db_lookup_next_route(h.db, head)) {
        // Tested before the filters, so here the flag says only that the table has a further head,
        // not that this head would pass them.
        if (n == page) {
            dravo_edm_list_set_more_flag(out.list);
            break;
        }
        if (f.longer && (head->prefix_length < f.pfx_len || !prefix_within(head->prefix, f.pfx, f.pfx_len)))
            break;
        if (!filter_pass(f, h.db, head, &pl))
            continue;
        // A failed add ends the walk with its code: a cut list never
        // passes for the whole.
        if (zumet rc = add_route(&out, h.db, head, head->routes, false); rc != 0)
            return rc;
        n++;
    }
    out.hand(info);
    return 0;
}
}  // namespace

// Answers with the route one protocol has for one prefix, whether or not it is the active one. The
// match is exact, and open prefix keys ask for the all-zero address with length 0.
zumet rib_edm_table_proto_route_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info)
        return DRAVO_ERR_BAD_REQUEST;
    rib_edm_db_hold h("rib_edm_table_proto_route_get");
    rib_protoid_td id = 0;
    if (zumet rc = proto_of_keys(args, &h, &id); rc != 0)
        return rc;
    uint8_t addr[16];
    uint32_t plen = 0;
    bool given = false;
    if (zumet rc = rib_edm_route_keys_parse(args, 6, addr, &plen, &given); rc != 0)
        return rc;
    rib_route_head_t *head = rib_server_db_lookup_exact_route(h.db, addr, plen);
    // A missing head and a head without a route of this protocol both end as not found in the test
    // below.
    rib_route_proto_t *r = proto_route(head, id);
    if (!r)
        return DRAVO_ERR_NOT_FOUND;
    rib_timestamp_offset_update();
    void *buf = nullptr;
    uint32_t len = 0;
    if (zumet rc = rib_edm_proto_route_bag_encode(h.db, head, r, &buf, &len); rc != 0)
        return rc;
    // The encoded buffer goes over to the reply and is not freed here, whereas add_route frees its
    // own after adding it.
    rib_edm_get_reply(info, buf, len);
    return 0;
}

// Names of the prefixes for which the protocol has a route, including those where another
// protocol's route is active.
zumet rib_edm_table_proto_route_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    return proto_route_walk(info, args, false);
}

// With data the list is narrower than the name list: only prefixes where this protocol's route is
// the active one.
zumet rib_edm_table_proto_route_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    return proto_route_walk(info, args, true);
}

// Answers with the active route for a prefix or an address. The position of the address depends on
// the tag, so it comes from rib_edm_route_keys_get and not from a fixed key.
zumet rib_edm_table_route_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 6)
        return DRAVO_ERR_BAD_REQUEST;
    rib_edm_route_filter_t f;
    if (zumet rc = rib_edm_table_get_filter_info(args, &f); rc != 0)
        return rc;
    uint32_t addr_key = 4;
    if (zumet rc = rib_edm_route_keys_get(args, &addr_key); rc != 0)
        return rc;
    uint8_t addr[16];
    uint32_t plen = 0;
    bool given = false;
    if (zumet rc = rib_edm_route_keys_parse(args, addr_key, addr, &plen, &given); rc != 0)
        return rc;
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_id_from_keys(args, 0, &tableid); rc != 0)
        return rc;
    rib_edm_db_hold h("rib_edm_table_route_get");
    if (zumet rc = rib_db_lookup(tableid, &h.db, 0, h.caller); rc != 0)
        return rc;
    // Length 0 means that an address was asked for, so the most specific covering route is
    // returned. It follows that address 0 with length 0 is a longest match on that address, not an
    // exact request for the default route.
    rib_route_head_t *head = plen ? rib_server_db_lookup_exact_route(h.db, addr, plen)
                                  : rib_server_db_lookup_longest_match(h.db, addr, rib_db_max_prefix_len());
    // A head can stay in the table without protocol routes, for instance to carry rewrites, so
    // finding one is not enough.
    if (!head || !head->routes)
        return DRAVO_ERR_NOT_FOUND;
    rib_timestamp_offset_update();
    void *buf = nullptr;
    uint32_t len = 0;
    if (zumet rc = rib_edm_route_bag_encode(h.db, head, head->routes, false, &buf, &len); rc != 0)
        return rc;
    rib_edm_get_reply(info, buf, len);
    return 0;
}

zumet rib_edm_table_route_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    return table_route_walk(info, args, false);
}

zumet rib_edm_table_route_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    return table_route_walk(info, args, true);
}

// Backup, deleted and quarantined routes, destinations and interface
// addresses.
namespace {

// Takes the place of a protocol number for heads that have rewrites but no routes. Entry names
// then end in ,65535.
constexpr uint16_t k_rewrite_only_proto = 65535;

// Which routes deleted_backup_walk reports: those behind the active one that have paths, or those
// that have lost their paths.
enum class walk_mode { backup, deleted };

// A start name "address,length[,protocol]": the prefix after which the
// walk goes on.
zumet start_prefix(const char *start, uint8_t addr[16], uint32_t *len)
{
    // A start name without a comma cannot be one of the listed names and is answered as not found.
    const char *comma = strchr(start, ',');
    if (!comma)
        return DRAVO_ERR_NOT_FOUND;
    const std::string a(start, comma - start);
    const char *l = comma + 1;
    // The protocol part is optional and dropped: from X,24,5 only X and 24 are used. The next page
    // therefore starts at the following prefix, which works because the walk does not end a page
    // in the middle of a head.
    const char *end = strchr(l, ',');
    const std::string ltext = end ? std::string(l, end - l) : std::string(l);
    if (zumet rc = rib_edm_addr_key(a.c_str(), addr); rc != 0)
        return rc;
    return rib_edm_prefix_len_key(ltext.c_str(), len);
}

// Valid only as long as the radix node lies at the very start of the route head; a member put in
// front of it would break this cast.
rib_route_head_t *head_of_node(radix_node_t *n) { return reinterpret_cast<rib_route_head_t *>(n); }

// A head without protocol routes that still carries rewrites: local-label
// state, IID elements or SRv6 opcodes.
bool head_keeps_rewrites(const rib_db_t *db, const rib_route_head_t *h)
{
    rib_route_local_label_t *l = nullptr;
    // Any one of the three is enough, and the tests stop at the first that holds.
    return rib_route_head_local_label_get(h, &l) != 0 || rib_route_head_has_iid_rw(h) ||
           rib_route_head_has_srv6_rw_opcode(db, h);
}

// Adds one protocol's route of a head. The protocol number is part of the name because a head can
// give several entries, which would otherwise share one name. A null r asks for a record of the
// head's rewrites alone.
zumet add_proto_route(list_reply *out, rib_db_t *db, rib_route_head_t *h, rib_route_proto_t *r, uint16_t protoid)
{
    // The prefix text is at most 63 characters; a comma, up to five digits and the terminator
    // bring the name to 70 bytes, so 80 hold it uncut.
    char pfx[64], name[80];
    if (zumet rc = rib_edm_route_key_string(h->prefix, h->prefix_length, pfx, sizeof pfx); rc != 0)
        return rc;
    snprintf(name, sizeof name, "%s,%d", pfx, (int)protoid);
    if (!out->data)
        return dravo_edm_list_add(out->list, name, DRAVO_ITEM_DATATYPE_BAG, 0);
    void *buf = nullptr;
    uint32_t len = 0;
    zumet rc;
    if (r) {
        rc = rib_edm_route_bag_encode(db, h, r, false, &buf, &len, true);
    } else {
        // Without a route there is nothing for the route encoder to work on, so the record is
        // filled from the head's rewrites and encoded here.
        coprin6_edm_route_t rec;
        rc = rib_edm_route_rewrites_fill(db, h, k_rewrite_only_proto, &rec);
        if (rc == 0) {
            // The record has to live until it is encoded; it is then released whether or not
            // encoding worked, and rc still carries the result to the add below.
            rc = bag_encode(&buf, &len, &rec, rib_edm_desc(&coprin6_edm_route_bag, &coprin4_edm_route_bag));
            rib_edm_route_bag_free(&rec);
        }
    }
    if (rc == 0)
        rc = dravo_edm_datalist_add(out->list, name, DRAVO_ITEM_DATATYPE_BAG, 0, buf, len);
    free(buf);
    return rc;
}

// Common walk of the backup and deleted views. The mode chooses between routes with and without
// paths, and with_active lets the first route of a head, and heads with rewrites only, into the
// result. Prefixes are paged as a whole, so a page can hold more entries than asked for.
zumet deleted_backup_walk(dravo_edm_info_t *info, const backend_args_t *args, bool data, walk_mode mode,
                          bool with_active)
{
    if (!info || !args)
        return DRAVO_ERR_NOT_FOUND;
    uint8_t addr[16] = {};
    uint32_t plen = 0;
    bool given = false;
    // As in table_route_walk, a start name replaces the prefix keys.
    if (args->start && *args->start) {
        if (zumet rc = start_prefix(args->start, addr, &plen); rc != 0)
            return rc;
        given = true;
    } else if (zumet rc = rib_edm_route_keys_parse(args, 4, addr, &plen, &given); rc != 0) {
        return rc;
    }
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_id_from_keys(args, 0, &tableid); rc != 0)
        return rc;
    rib_edm_db_hold h("rib_edm_table_deleted_backup_route_datalist");
    if (zumet rc = rib_db_lookup(tableid, &h.db, 0, h.caller); rc != 0)
        return rc;
    list_reply out(data);
    if (zumet rc = out.create(); rc != 0)
        return rc;
    radix_tree_t *tree = &h.db->route_tree;
    // A start point past the last head leaves nothing to list: the walk
    // must not begin again, or a reader paging on would never end.
    radix_node_t *node = given ? radix_next_key(tree, addr, plen) : radix_first(tree);
    const uint32_t page = rib_edm_page(args);
    uint32_t n = 0;
    for (; node; node = radix_next(tree, node)) {
        rib_route_head_t *head = head_of_node(node);
        // The test must be >= and not ==, because one head can add several entries. With a page of
        // 100 and 99 entries so far, a head with three more makes 102, a count that would step
        // over an equality test and never end the page.
        if (n >= page) {
            dravo_edm_list_set_more_flag(out.list);
            break;
        }
        // A head without routes would give the loop below nothing to do, so its rewrites are
        // reported here, in the deleted view with the active route included.
        if (mode == walk_mode::deleted && with_active && !head->routes && head_keeps_rewrites(h.db, head)) {
            if (zumet rc = add_proto_route(&out, h.db, head, nullptr, k_rewrite_only_proto); rc != 0)
                return rc;
            n++;
            continue;
        }
        // Take routes A and B with paths and C without, in that order. The backup view lists B,
        // and with the active route A and B; the deleted view lists C either way, since A still
        // has its paths.
        for (rib_route_proto_t *r = head->routes; r; r = r->next) {
            // A route counts as deleted once it has no paths, even though it is still linked to
            // its head.
            const bool deleted = !rib_route_proto_has_paths(r);
            bool report;
            // The first route is the active one, so it is no backup by itself. It is shown in the
            // backup view only when the route right behind it has paths, and in the deleted view
            // only when its own are gone.
            if (r == head->routes)
                report = with_active && (mode == walk_mode::deleted
                                             ? deleted
                                             : (r->next && rib_route_proto_has_paths(r->next)));
            else
                report = mode == walk_mode::deleted ? deleted : !deleted;
            if (!report)
                continue;
            if (zumet rc = add_proto_route(&out, h.db, head, r, r->protoid); rc != 0)
                return rc;
            n++;
        }
    }
    out.hand(info);
    return 0;
}

// The head of a destination: exact with a length, else the longest match.
zumet destination_head(const backend_args_t *args, rib_edm_db_hold *h, rib_route_head_t **head)
{
    uint8_t addr[16];
    uint32_t plen = 0;
    bool given = false;
    if (zumet rc = rib_edm_route_keys_parse(args, 4, addr, &plen, &given); rc != 0)
        return rc;
    // Here the address is required: without this test an open key would turn into a longest match
    // on address 0.
    if (!given)
        return DRAVO_ERR_NOT_FOUND;
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_id_from_keys(args, 0, &tableid); rc != 0)
        return rc;
    // The caller owns the hold, so the head returned stays under it while the caller encodes.
    if (zumet rc = rib_db_lookup(tableid, &h->db, 0, h->caller); rc != 0)
        return rc;
    *head = plen ? rib_server_db_lookup_exact_route(h->db, addr, plen)
                 : rib_server_db_lookup_longest_match(h->db, addr, rib_db_max_prefix_len());
    return *head ? 0 : DRAVO_ERR_NOT_FOUND;
}

// Encodes one route of a head as the whole reply. The caller must still hold the database that
// head and r belong to.
zumet reply_head(dravo_edm_info_t *info, rib_db_t *db, rib_route_head_t *head, rib_route_proto_t *r)
{
    void *buf = nullptr;
    uint32_t len = 0;
    if (zumet rc = rib_edm_route_bag_encode(db, head, r, false, &buf, &len); rc != 0)
        return rc;
    rib_edm_get_reply(info, buf, len);
    return 0;
}


// Pages through the addresses of one interface. The table takes only key 0 here, not keys 0 to 3,
// so the interface is key 1.
zumet interface_addr_walk(dravo_edm_info_t *info, const backend_args_t *args, bool data)
{
    if (!info || !args || args->nkeys < 2)
        return DRAVO_ERR_BAD_REQUEST;
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_key(args, 0, &tableid); rc != 0)
        return rc;
    const char *itext = rib_edm_key_text(args, 1);
    uint64_t ifh = 0;
    // Parsed into 64 bits first, so that a number too large for an interface is refused instead of
    // being cut down to another one by the cast below.
    if (!itext || !rib_edm_parse_dec(itext, &ifh) || ifh > UINT32_MAX)
        return DRAVO_ERR_BAD_REQUEST;
    rib_edm_db_hold h(data ? "rib_edm_table_interface_addr_datalist" : "rib_edm_table_interface_addr_list");
    if (zumet rc = rib_db_lookup(tableid, &h.db, 0, h.caller); rc != 0)
        return rc;
    // The map may not exist at all; that and an interface missing from it give the same answer.
    if (!h.db->ifaddrs)
        return DRAVO_ERR_NOT_FOUND;
    const auto it = h.db->ifaddrs->find((uint32_t)ifh);
    if (it == h.db->ifaddrs->end())
        return DRAVO_ERR_NOT_FOUND;
    list_reply out(data);
    if (zumet rc = out.create(); rc != 0)
        return rc;
    const uint32_t page = rib_edm_page(args);
    uint32_t n = 0;
    // The addresses are a plain chain with no search by key, so paging resumes by comparing names
    // until the start name is found. If that address is no longer in the chain, all are skipped
    // and the list is empty.
    bool skipping = args->start && *args->start;
    for (rib_dtl_link_t *l = it->second->addrs.head; l; l = l->next) {
        // Depends on the link being at the start of rib_interface_addr_t, as the chain points at
        // links.
        const auto *a = reinterpret_cast<const rib_interface_addr_t *>(l);
        char name[40];
        if (zumet rc = rib_edm_addr_hex_string(a->addr, name, sizeof name); rc != 0)
            return rc;
        if (skipping) {
            if (strcmp(name, args->start) == 0)
                skipping = false;
            continue;
        }
        if (!data) {
            if (zumet rc = dravo_edm_list_add(out.list, name, DRAVO_ITEM_DATATYPE_BAG, 0); rc != 0)
                return rc;
        } else {
            // The data of an address is that of its host route, looked up at full prefix length.
            // One address without such a head fails the whole request.
            rib_route_head_t *head = rib_server_db_lookup_exact_route(h.db, a->addr, rib_db_max_prefix_len());
            if (!head)
                return DRAVO_ERR_NOT_FOUND;
            if (zumet rc = add_route(&out, h.db, head, head->routes, false); rc != 0)
                return rc;
        }
        // The flag is set as soon as the page is full, even if this was the last address; the next
        // call then finds the start name, has nothing after it and returns an empty list.
        if (++n == page) {
            dravo_edm_list_set_more_flag(out.list);
            break;
        }
    }
    out.hand(info);
    return 0;
}
}  // namespace

// Backup routes only: the active route in front of them is left out.
zumet rib_edm_table_backup_route_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    return deleted_backup_walk(info, args, false, walk_mode::backup, false);
}
zumet rib_edm_table_backup_route_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    return deleted_backup_walk(info, args, true, walk_mode::backup, false);
}
// Backup routes along with the active route they stand behind, so that a reader sees both.
zumet rib_edm_table_show_backup_route_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    return deleted_backup_walk(info, args, false, walk_mode::backup, true);
}
zumet rib_edm_table_show_backup_route_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    return deleted_backup_walk(info, args, true, walk_mode::backup, true);
}
// Deleted routes behind the active one; a first route that has lost its paths is not listed here.
zumet rib_edm_table_deleted_route_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    return deleted_backup_walk(info, args, false, walk_mode::deleted, false);
}
zumet rib_edm_table_deleted_route_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    return deleted_backup_walk(info, args, true, walk_mode::deleted, false);
}
// Also lists a first route without paths and heads that keep only rewrites, the latter under
// protocol 65535.
zumet rib_edm_table_show_deleted_route_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    return deleted_backup_walk(info, args, false, walk_mode::deleted, true);
}
zumet rib_edm_table_show_deleted_route_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    return deleted_backup_walk(info, args, true, walk_mode::deleted, true);
}

// Lists the routes of a single destination, one entry for each protocol, the active route first.
// Entries are named by protocol number alone because the prefix is already fixed by the keys.
zumet rib_edm_route_backup_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info)
        return DRAVO_ERR_NOT_FOUND;
    if (!args || args->nkeys < 6)
        return DRAVO_ERR_BAD_REQUEST;
    rib_edm_db_hold h("rib_edm_route_backup_datalist");
    rib_route_head_t *head = nullptr;
    if (zumet rc = destination_head(args, &h, &head); rc != 0)
        return rc;
    list_reply out(true);
    if (zumet rc = out.create(); rc != 0)
        return rc;
    // With a single route there is no backup, and the reply is an empty list rather than an error.
    if (head->routes && head->routes->next) {
        const uint32_t page = rib_edm_page(args);
        uint32_t n = 0;
        for (rib_route_proto_t *r = head->routes; r && n < page; r = r->next, n++) {
            char name[16];
            // The same number that rib_edm_route_backup_get expects in key 6.
            snprintf(name, sizeof name, "%d", (int)r->protoid);
            void *buf = nullptr;
            uint32_t len = 0;
            zumet rc = rib_edm_route_bag_encode(h.db, head, r, false, &buf, &len, true);
            if (rc == 0)
                rc = dravo_edm_datalist_add(out.list, name, DRAVO_ITEM_DATATYPE_BAG, 0, buf, len);
            free(buf);
            if (rc != 0)
                return rc;
        }
    }
    out.hand(info);
    return 0;
}

// Answers with one route of a destination, chosen by the protocol number in key 6.
zumet rib_edm_route_backup_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 7)
        return DRAVO_ERR_BAD_REQUEST;
    const char *ptext = rib_edm_key_text(args, 6);
    uint64_t pid = 0;
    if (!ptext || !rib_edm_parse_dec(ptext, &pid) || pid >= 96)
        return DRAVO_ERR_BAD_REQUEST;
    rib_edm_db_hold h("rib_edm_route_backup_get");
    rib_route_head_t *head = nullptr;
    if (zumet rc = destination_head(args, &h, &head); rc != 0)
        return rc;
    // The routes the datalist lists, the active one among them: a head with
    // fewer than two lists none.
    if (!head->routes || !head->routes->next)
        return DRAVO_ERR_NOT_FOUND;
    // The active route is searched too, so each name the datalist gives out can be fetched here.
    for (rib_route_proto_t *r = head->routes; r; r = r->next)
        if (r->protoid == pid)
            return reply_head(info, h.db, head, r);
    return DRAVO_ERR_NOT_FOUND;
}

// Answers with a quarantined route. Quarantined heads have their own lookups, so this cannot share
// destination_head.
zumet rib_edm_route_quarantine_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 6)
        return DRAVO_ERR_BAD_REQUEST;
    uint8_t addr[16];
    uint32_t plen = 0;
    bool given = false;
    if (zumet rc = rib_edm_route_keys_parse(args, 4, addr, &plen, &given); rc != 0)
        return rc;
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_id_from_keys(args, 0, &tableid); rc != 0)
        return rc;
    rib_edm_db_hold h("rib_edm_route_quarantine_get");
    if (zumet rc = rib_db_lookup(tableid, &h.db, 0, h.caller); rc != 0)
        return rc;
    rib_route_head_t *head = nullptr;
    if (plen) {
        // The quarantined head of exactly that prefix.
        for (head = rib_server_db_lookup_first_quarantine_route(h.db); head;
             head = rib_server_db_lookup_next_quarantine_route(h.db, head))
            if (head->prefix_length == plen && memcmp(head->prefix, addr, rib_db_addr_len()) == 0)
                break;
    } else {
        // Without a length this is no longest match: it takes the quarantined head that comes next
        // after the address at full length.
        head = rib_server_db_lookup_next_quarantine_route_by_prefix(h.db, addr, rib_db_max_prefix_len());
    }
    if (!head || !head->routes)
        return DRAVO_ERR_NOT_FOUND;
    return reply_head(info, h.db, head, head->routes);
}

// Pages through the quarantined routes of a table. A start name goes through start_prefix, so a
// trailing protocol part is accepted and ignored.
zumet rib_edm_table_quarantine_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info)
        return DRAVO_ERR_NOT_FOUND;
    if (!args || args->nkeys < 5)
        return DRAVO_ERR_BAD_REQUEST;
    uint8_t addr[16] = {};
    uint32_t plen = 0;
    bool given = false;
    if (args->start && *args->start) {
        if (zumet rc = start_prefix(args->start, addr, &plen); rc != 0)
            return rc;
        given = true;
    } else if (zumet rc = rib_edm_route_keys_parse(args, 4, addr, &plen, &given); rc != 0) {
        return rc;
    }
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_id_from_keys(args, 0, &tableid); rc != 0)
        return rc;
    rib_edm_db_hold h("rib_edm_table_quarantine_datalist");
    if (zumet rc = rib_db_lookup(tableid, &h.db, 0, h.caller); rc != 0)
        return rc;
    list_reply out(true);
    if (zumet rc = out.create(); rc != 0)
        return rc;
    rib_route_head_t *head = given ? rib_server_db_lookup_next_quarantine_route_by_prefix(h.db, addr, plen)
                                   : rib_server_db_lookup_first_quarantine_route(h.db);
    const uint32_t page = rib_edm_page(args);
    uint32_t n = 0;
    for (; head; head = rib_server_db_lookup_next_quarantine_route(h.db, head)) {
        // Tested before the add, so the flag is set only when a further quarantined head is at
        // hand.
        if (n == page) {
            dravo_edm_list_set_more_flag(out.list);
            break;
        }
        char name[64];
        if (zumet rc = rib_edm_route_key_string(head->prefix, head->prefix_length, name, sizeof name); rc != 0)
            return rc;
        void *buf = nullptr;
        uint32_t len = 0;
        // Quarantined routes have an encoder of their own, which is why add_route is not used
        // here.
        zumet rc = rib_edm_route_quarantine_bag_encode(h.db, head, head->routes, &buf, &len);
        if (rc == 0)
            rc = dravo_edm_datalist_add(out.list, name, DRAVO_ITEM_DATATYPE_BAG, 0, buf, len);
        free(buf);
        if (rc != 0)
            return rc;
        n++;
    }
    out.hand(info);
    return 0;
}

// Answers with the route that covers the local address best suited to a destination. It works in
// two steps: find the local address, then look up the head for it at full length.
zumet rib_edm_table_destination_bestlocal_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 5)
        return DRAVO_ERR_BAD_REQUEST;
    const char *dtext = rib_edm_key_text(args, 4);
    if (!dtext)
        return DRAVO_ERR_BAD_REQUEST;
    uint8_t dest[16];
    if (zumet rc = rib_edm_addr_key(dtext, dest); rc != 0)
        return rc;
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_id_from_keys(args, 0, &tableid); rc != 0)
        return rc;
    uint8_t local[16];
    // The marker that the comparison with all ones further down relies on: if the call succeeds
    // without writing an address, local still holds it.
    memset(local, 0xff, sizeof local);
    uint32_t ifh = 0, connected = 0;
    // Works from the table id and runs before this method takes its own hold on the table.
    if (rib_best_local_address(RIB_CLIENT_ID_RIB, tableid, dest, local, &ifh, &connected) != 0)
        return DRAVO_ERR_NOT_FOUND;
    // The answer left all ones is no address: its covering head would be
    // the default route, which serves no local address.
    const uint8_t ones[16] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                              0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    // Only the bytes of the address family count: 4 or 16. With 4-byte addresses the other 12 may
    // still be 0xff from the fill and say nothing.
    if (memcmp(local, ones, rib_db_afi() == 1 ? 4 : 16) == 0)
        return DRAVO_ERR_NOT_FOUND;
    rib_edm_db_hold h("rib_edm_table_destination_bestlocal_get");
    if (zumet rc = rib_db_lookup(tableid, &h.db, 0, h.caller); rc != 0)
        return rc;
    rib_route_head_t *head = rib_server_routing_find_route_head(h.db, local, rib_db_max_prefix_len(), true, false);
    if (!head || !head->routes)
        return DRAVO_ERR_NOT_FOUND;
    rib_timestamp_offset_update();
    return reply_head(info, h.db, head, head->routes);
}

// Answers with the route used to reach a destination, but with its next hops resolved. The record
// combines the head and active route found by the recursive lookup, the resolved paths and the
// metric of that lookup.
zumet rib_edm_table_destination_nexthop_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 5)
        return DRAVO_ERR_BAD_REQUEST;
    const char *dtext = rib_edm_key_text(args, 4);
    if (!dtext)
        return DRAVO_ERR_BAD_REQUEST;
    uint8_t dest[16];
    if (zumet rc = rib_edm_addr_key(dtext, dest); rc != 0)
        return rc;
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_id_from_keys(args, 0, &tableid); rc != 0)
        return rc;
    rib_edm_db_hold h("rib_edm_table_destination_nexthop_get");
    if (zumet rc = rib_db_lookup(tableid, &h.db, 0, h.caller); rc != 0)
        return rc;
    // The destination is an address: a longest match (length 0), resolved
    // into a list of its own that goes out as the record's paths.
    rib_alloc_plist_p pl(static_cast<rib_allocated_pathlist_t *>(calloc(1, sizeof(rib_allocated_pathlist_t))), free);
    if (!pl)
        RIB_NOMEM();
    uint32_t metric = 0;
    rib_route_head_t *head = nullptr;
    if (zumet rc = rib_server_routing_route_lookup(h.db, dest, 0, RIB_LOOKUP_RECURSIVE, &metric, &head, pl.get());
        rc != 0)
        return rc;
    if (!head || !head->routes)
        return DRAVO_ERR_NOT_FOUND;
    rib_timestamp_offset_update();
    // The resolved primary paths, then the active route's backups (one
    // list holds both here, the backups flagged).
    const rib_route_proto_t *r = head->routes;
    std::vector<rib_path_t> paths;
    // Backups among the resolved paths are left out, because the loop after this one takes them
    // from the active route itself.
    for (uint32_t i = 0; i < pl->count; i++)
        if (!(pl->paths[i].pub_flags & RIB_PATH_PUB_BACKUP))
            paths.push_back(pl->paths[i]);
    for (uint32_t i = 0; i < rib_edm_proute_path_count(r); i++)
        if (r->pl->paths[i].pub_flags & RIB_PATH_PUB_BACKUP)
            paths.push_back(r->pl->paths[i]);
    coprin6_edm_route_t rec;
    if (zumet rc = rib_edm_route_fill_paths(h.db, head, r, false, paths.data(), (uint32_t)paths.size(), &rec); rc != 0)
        return rc;
    // Has to follow the fill, which writes the record; the metric shown is that of the resolved
    // lookup.
    rec.Metric = metric;
    zumet rc = rib_edm_reply_record(info, &rec, rib_edm_desc(&coprin6_edm_route_bag, &coprin4_edm_route_bag));
    // Released only after the reply has been built from it, and also when that failed.
    rib_edm_route_bag_free(&rec);
    return rc;
}

// Lists the interfaces of a table that have addresses, as directory entries: each name ends in a
// slash and is followed by the addresses one level down.
zumet rib_edm_table_interface_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 1)
        return DRAVO_ERR_BAD_REQUEST;
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_key(args, 0, &tableid); rc != 0)
        return rc;
    uint64_t from = 0;
    const bool started = args->start && *args->start;
    if (started && (!rib_edm_parse_dec(args->start, &from) || from > UINT32_MAX))
        return DRAVO_ERR_BAD_REQUEST;
    rib_edm_db_hold h("rib_edm_table_interface_list");
    if (zumet rc = rib_db_lookup(tableid, &h.db, 0, h.caller); rc != 0)
        return rc;
    list_reply out(false);
    if (zumet rc = out.create(); rc != 0)
        return rc;
    // A count from 1 to 99 is taken as it is; anything else, such as 0 or 500, gives a page of
    // 100.
    const uint32_t page = args->count >= 1 && args->count <= 99 ? args->count : 100;
    uint32_t n = 0;
    // A table without the map gives an empty list, whereas asking for the addresses of one
    // interface in it is answered as not found.
    if (h.db->ifaddrs) {
        // Resumes after the start interface, which need not exist any more. With 5, 7 and 9 in the
        // map and start 7, lower_bound gives 7 and the step below moves to 9; if 7 has gone, it
        // gives 9 directly and nothing is stepped over.
        auto it = started ? h.db->ifaddrs->lower_bound((uint32_t)from) : h.db->ifaddrs->begin();
        if (started && it != h.db->ifaddrs->end() && it->first == from)
            ++it;
        for (; it != h.db->ifaddrs->end(); ++it) {
            char name[16];
            snprintf(name, sizeof name, "%d/", (int)it->first);
            if (dravo_edm_list_add(out.list, name, DRAVO_ITEM_DATATYPE_DIR, 0) != 0)
                return DRAVO_ERR_NOT_FOUND;
            // As in interface_addr_walk, a full page sets the flag without checking that an
            // interface follows.
            if (++n == page) {
                dravo_edm_list_set_more_flag(out.list);
                break;
            }
        }
    }
    out.hand(info);
    return 0;
}

// Names only, so it needs no host route for the addresses it lists.
zumet rib_edm_table_interface_addr_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    return interface_addr_walk(info, args, false);
}

zumet rib_edm_table_interface_addr_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    return interface_addr_walk(info, args, true);
}

// Answers with the host route of one interface address, found by table and address alone.
zumet rib_edm_table_interface_addr_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 3)
        return DRAVO_ERR_BAD_REQUEST;
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_key(args, 0, &tableid); rc != 0)
        return rc;
    const char *atext = rib_edm_key_text(args, 2);
    uint8_t addr[16] = {};
    // This key is an address in its usual text form, not the hex form of the names in the address
    // list. inet_pton returns 1 only for text valid in the table's family.
    if (!atext || inet_pton(rib_db_afi() == 1 ? AF_INET : AF_INET6, atext, addr) != 1)
        return DRAVO_ERR_BAD_REQUEST;
    rib_edm_db_hold h("rib_edm_table_interface_addr_get");
    if (zumet rc = rib_db_lookup(tableid, &h.db, 0, h.caller); rc != 0)
        return rc;
    // Matched at full prefix length, so a covering route is not accepted in place of the address's
    // own.
    rib_route_head_t *head = rib_server_db_lookup_exact_route(h.db, addr, rib_db_max_prefix_len());
    if (!head)
        return DRAVO_ERR_NOT_FOUND;
    return reply_head(info, h.db, head, head->routes);
}
