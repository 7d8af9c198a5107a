// Show data of a table's next-hop tracking database: single entries, pages
// filtered by state, client and interface, the entries of one prefix, the
// counts, and the entries one client registered. The table stays held and
// the database's mutex taken from the walk until every record is encoded.
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "addr_text.h"
#include "coprin4_edm_bag.h"
#include "coprin6_edm_bag.h"
#include "rib_db.h"
#include "rib_proto.h"
#include "rib_server_edm.h"
#include "rib_server_edm_show.h"
#include "rib_server_nh_db.h"
#include "rib_show_util.h"
#include "rib_util.h"

namespace {
constexpr uint16_t k_rib_client_id = 2501;

// The client filter of a request: none for "NULL" (or no key).
struct client_filter {
    const char *text = nullptr;
    bool with_rib = false;
    explicit client_filter(const char *key)
    {
        if (key && strncmp(key, "NULL", 4) != 0) {
            text = key;
            const size_t n = strlen(key);
            with_rib = n <= 3 && strncmp(key, "rib", n) == 0;
        }
    }
};

bool client_match(const rib_server_nh_entry_t *e, const client_filter &f)
{
    return rib_edm_nh_notify_client_match(e, f.text);
}

size_t addr_len() { return rib_db_afi() == 1 ? 4 : 16; }
int addr_af() { return rib_db_afi() == 1 ? AF_INET : AF_INET6; }

// The entry name: printable address, hexadecimal length, tree and the
// eight flag bits; flags_only: the flag bits alone.
std::string entry_name(const rib_server_nh_entry_t *e, bool unres, bool flags_only)
{
    char bits[32];
    int n = 0;
    for (int i = 0; i < 8; i++)
        n += snprintf(bits + n, sizeof bits - (size_t)n, "%s%u", i ? "," : "", e->flags >> i & 1u);
    if (flags_only)
        return bits;
    char text[INET6_ADDRSTRLEN];
    if (!inet_ntop(addr_af(), e->reg_prefix, text, sizeof text))
        text[0] = 0;
    char name[160];
    snprintf(name, sizeof name, "%s,%x,%d,%s", text, e->reg_prefix_len, unres ? 1 : 0, bits);
    return name;
}

// Flag bits from keys first..first+7 (base 2); false when one is no bit.
bool flag_keys(const backend_args_t *args, uint32_t first, uint32_t *flags)
{
    *flags = 0;
    for (uint32_t i = 0; i < 8; i++) {
        const char *k = rib_edm_key_text(args, first + i);
        if (!k || (strcmp(k, "0") != 0 && strcmp(k, "1") != 0))
            return false;
        *flags |= (uint32_t)(k[0] - '0') << i;
    }
    return true;
}

uint32_t int_key(const backend_args_t *args, uint32_t k)
{
    if (!args || k >= args->nkeys || (args->wildcard_mask >> k & 1) || !args->keys[k])
        return 0;
    return *static_cast<const uint32_t *>(args->keys[k]);
}

rib_server_nh_entry_t key_entry(const uint8_t *addr, uint32_t len, uint32_t flags)
{
    rib_server_nh_entry_t k{};
    memcpy(k.reg_prefix, addr, 16);
    k.reg_prefix_len = (uint16_t)len;
    k.flags = flags;
    return k;
}

// The texts and chains a next-hop record points at, kept until encoded.
struct nh_record {
    coprin6_edm_nh_addr_t rec{};
    std::deque<rib_edm_nh_client_t> clients;
    std::vector<rib_edm_nh_path_t> paths;
    std::unique_ptr<rib_edm_algo_label_set_t, decltype(&free)> algo{nullptr, &free};
    std::deque<std::string> texts;
    char *text(const std::string &s)
    {
        texts.push_back(s);
        return const_cast<char *>(texts.back().c_str());
    }
};

// The VRF name of another table the resolution ends in; false when that
// table cannot be taken (a removed table shows no id, whatever the registry
// still names). The caller's table holds the collection already.
bool other_table_vrf(uint32_t tableid, std::string *vrf)
{
    rib_db_t *o = nullptr;
    if (rib_db_lookup_no_collect(tableid, &o, 0, "rib_edm_nh_notify_bag_encode") != 0 || !o)
        return false;
    char name[RIB_EDM_VRF_NAME_MAX + 1];
    if (rib_get_vrf_name_from_tbl_id(rib_edm_process_name(), tableid, name, sizeof name) == 0)
        *vrf = name;
    else
        *vrf = o->ident.vrf_name && *o->ident.vrf_name ? o->ident.vrf_name : "default";
    rib_db_release_no_collect(o, "rib_edm_nh_notify_bag_encode");
    return true;
}

uint32_t age_secs(uint64_t now, uint64_t then)
{
    return then && now > then ? (uint32_t)((now - then) / 1000000000u) : 0;
}

void fill_record(rib_db_t *db, const rib_server_nh_entry_t *e, bool unres, bool detail, bool with_rib, nh_record *out)
{
    coprin6_edm_nh_addr_t &r = out->rec;
    const size_t alen = addr_len();
    memcpy(r.Prefix, e->reg_prefix, alen);
    r.prefix_len = e->reg_prefix_len;
    memcpy(r.dest_addr, e->dest_addr, alen);
    r.dest_intf = e->dest_intf;
    r.dest_metric = e->dest_metric;
    if (e->dest_tableid && e->dest_tableid != e->tableid) {
        std::string vrf;
        if (other_table_vrf(e->dest_tableid, &vrf)) {
            r.dest_tableid = e->dest_tableid;
            r.dest_vrf_name = out->text(vrf);
        } else {
            r.dest_vrf_name = out->text("Unknown VRF");
        }
    }
    uint32_t *bits[8] = {&r.exact_match, &r.allow_default, &r.recurse, &r.xtable,
                         &r.pack_sfs,    &r.pack_backup,   &r.backup_route, &r.best_metric};
    for (int i = 0; i < 8; i++)
        *bits[i] = e->flags >> i & 1u;
    r.flags = (uint16_t)e->flags;
    r.unres_nh_tree = unres ? 1 : 0;
    const uint64_t now = rib_get_timestamp();
    if (e->heap_index >= 0) {
        r.damped = 1;
        r.accrued_penalty = e->accrued_penalty;
        const int64_t left = e->expiration_time - rib_nh_now_secs();
        r.expiration_age = left > 0 ? (uint32_t)left : 0;
        r.expiration_time = rib_timestamp_to_realtime(now) + (uint64_t)r.expiration_age * 1000000000u;
        r.min_damped_threshold = RIB_NH_DAMP_THRESHOLD;
        r.max_damped_penalty = RIB_NH_MAX_PENALTY;
        r.decay_rate = RIB_NH_DECAY_RATE;
    }
    r.Version = e->version;
    r.last_event_age = age_secs(now, e->last_event_time);
    r.last_event_time = e->last_event_time ? rib_timestamp_to_realtime(e->last_event_time) : 0;
    rib_edm_algo_label_set_t *algo = nullptr;
    r.num_algo_label = r.algo_label_set.count = rib_edm_algo_label_set_fill(e->algo_label_set, &algo);
    r.algo_label_set.data = algo;
    out->algo.reset(algo);
    // The chain runs from the last registration to the first.
    for (const rib_nh_client_t *reg = e->clients; reg; reg = reg->next) {
        const bool rib = reg->client == nullptr;
        if (rib && !with_rib)
            continue;
        out->clients.emplace_back();
        rib_edm_nh_client_t &c = out->clients.back();
        c = {};
        c.id = rib ? k_rib_client_id : reg->client->client_id;
        c.ref_count = rib ? e->dep.dep_paths.count : 1;
        c.nh_create_age = age_secs(now, reg->create_time);
        c.nh_create_time = reg->create_time ? rib_timestamp_to_realtime(reg->create_time) : 0;
        if (reg->read_time) {
            c.nh_read_age = age_secs(now, reg->read_time);
            c.nh_read_time = rib_timestamp_to_realtime(reg->read_time);
        }
        uint32_t *cb[8] = {&c.pack_mvpn,      &c.pack_path_rt, &c.pack_vrf_import_rt, &c.pack_source_as_rt,
                           &c.pack_source_rd, &c.pack_mldp_root, &c.pack_seg_nh,      &c.notify_reregister};
        for (int i = 0; i < 8; i++)
            *cb[i] = reg->flags >> (8 + i) & 1u;
        c.next = r.clients;
        r.clients = &c;
    }
    if (!detail)
        return;
    if ((e->flags & RIB_NH_FLAG_WATCH_BACKUP) && e->dest_path_count == 0) {
        r.unres_nh_tree = 1;
    } else if (e->rthead) {
        const rib_route_head_t *h = e->rthead;
        memcpy(r.resolved_route.Prefix, h->prefix, alen);
        r.resolved_route.PrefixLength = h->prefix_length;
        r.resolved_route.RouteVersion = (uint32_t)h->version;
        const uint32_t proto = (e->flags & RIB_NH_FLAG_WATCH_BACKUP) ? e->protoid
                               : h->routes                          ? h->routes->protoid
                                                                    : 0xffffu;
        if (proto != 0xffffu) {
            char name[RIB_PROTO_NAME_LEN + 1] = {}, inst[RIB_PROTO_NAME_LEN + 1] = {};
            rib_db_proto_name_get(db, (rib_protoid_td)proto, name, inst, sizeof name);
            r.resolved_route.ProtocolID = proto;
            r.resolved_route.ProtocolName = out->text(name);
            r.resolved_route.Instance = out->text(inst);
        }
    }
    r.dest_path_count = e->dest_path_count;
    out->paths.resize(e->dest_paths ? e->dest_path_count : 0);
    for (size_t i = 0; i < out->paths.size(); i++) {
        const rib_server_nh_dest_path_t &p = e->dest_paths[i];
        rib_edm_nh_path_t &o = out->paths[i];
        o = {};
        o.interface = p.ifh;
        memcpy(o.Address, p.addr, alen);
        if (p.tableid && p.tableid != e->tableid) {
            std::string vrf;
            if (other_table_vrf(p.tableid, &vrf)) {
                o.tableid = p.tableid;
                o.vrf_name = out->text(vrf);
            } else {
                o.vrf_name = out->text("Unknown VRF");
            }
        }
    }
    r.dest_paths.count = (uint32_t)out->paths.size();
    r.dest_paths.data = out->paths.empty() ? nullptr : out->paths.data();
}

// The entry a name gives: the name carries flag bits 0 to 7 only, so an
// entry with higher bits (such as the label-set bit 16) is the first of the
// address and length whose low eight bits are the name's.
rib_server_nh_entry_t *named_entry(rib_nh_tree_t &t, const uint8_t *addr, uint32_t len, uint32_t flags)
{
    if (rib_server_nh_entry_t *e = rib_nh_tree_find(t, addr, len, flags))
        return e;
    rib_server_nh_entry_t k = key_entry(addr, len, 0);
    for (auto it = t.lower_bound(&k); it != t.end(); ++it) {
        const rib_server_nh_entry_t *e = *it;
        if (e->reg_prefix_len != k.reg_prefix_len || memcmp(e->reg_prefix, k.reg_prefix, 16) != 0)
            break;
        if ((e->flags & 0xffu) == flags)
            return *it;
    }
    return nullptr;
}

// The walk's place after the entry a name gives. The name cannot tell an
// entry with the label-set bit from one without: when the one with it is
// there, the walk goes on after it, the later of the two, so that a page
// continued from its own last name always moves on.
rib_nh_tree_t::iterator after_named(rib_nh_tree_t &t, const uint8_t *addr, uint32_t len, uint32_t flags)
{
    rib_server_nh_entry_t k = key_entry(addr, len, flags | RIB_NH_FLAG_ALGO_LABELS);
    if (t.find(&k) == t.end())
        k.flags = flags;
    return t.upper_bound(&k);
}

const bag_desc_t *nh_desc() { return rib_edm_desc(&coprin6_edm_nh_addr_bag, &coprin4_edm_nh_addr_bag); }

// The walk of the list and datalist over both trees, as the state asks.
struct nh_walk {
    rib_nh_tree_t *res, *unres;
    bool R, U;
    bool in_unres = false;
    rib_nh_tree_t::iterator it;

    nh_walk(rib_server_nh_db_t *nh, const char *state)
        : res(&nh->res_nh_db_avl), unres(&nh->unres_nh_db_avl)
    {
        const size_t n = strlen(state);
        R = n <= 8 && strncmp(state, "resolved", n) == 0;
        U = n <= 10 && strncmp(state, "unresolved", n) == 0;
    }
    bool at_end() const { return it == (in_unres ? unres->end() : res->end()); }
    void to_unres()
    {
        in_unres = true;
        it = unres->begin();
    }
    void start(const uint8_t *addr, uint32_t len, uint32_t flags, bool from_unres)
    {
        in_unres = from_unres;
        it = after_named(*(from_unres ? unres : res), addr, len, flags);
        if (!from_unres && it == res->end() && !R)
            to_unres();
    }
    void start_first()
    {
        if (U) {
            to_unres();
            return;
        }
        in_unres = false;
        it = res->begin();
        if (it == res->end() && !R)
            to_unres();
    }
    // Moves on; false at the end of the walk.
    bool next()
    {
        if (in_unres) {
            if (R)
                return false;
            ++it;
            return it != unres->end();
        }
        ++it;
        if (it == res->end()) {
            if (R)
                return false;
            to_unres();
            return !at_end();
        }
        return true;
    }
};

// Table and database of the nexthops paths (keys 0 to 3).
zumet vrf_table(const backend_args_t *args, uint32_t *tableid) { return rib_edm_table_id_from_keys(args, 0, tableid); }

zumet nh_list_common(dravo_edm_info_t *info, const backend_args_t *args, bool data)
{
    if (!info || !args || args->nkeys < 8)
        return DRAVO_ERR_BAD_REQUEST;
    uint32_t tableid = 0;
    if (zumet rc = vrf_table(args, &tableid); rc != 0)
        return rc;
    const char *caller = data ? "rib_edm_nh_notify_datalist" : "rib_edm_nh_notify_list";
    rib_edm_db_hold h(caller);
    if (zumet rc = rib_db_lookup(tableid, &h.db, 0, h.caller); rc != 0)
        return rc;
    dravo_edm_list_t list = nullptr;
    if (zumet rc = data ? dravo_edm_datalist_create(&list) : dravo_edm_list_create(&list); rc != 0)
        return rc;
    auto fail = [&](zumet rc) {
        data ? dravo_edm_datalist_free(list) : dravo_edm_list_free(list);
        return rc;
    };
    const char *state = rib_edm_key_text(args, 5);
    rib_edm_nh_lock nh(h.db, caller);
    if (!state || !nh.nh) {
        info->list = list;
        return 0;
    }
    nh_walk w(nh.nh, state);
    const char *a = rib_edm_key_text(args, 7);
    if (a && *a) {
        uint8_t addr[16] = {};
        uint32_t len = 0, flags = 0;
        const char *l = rib_edm_key_text(args, 8), *t = rib_edm_key_text(args, 9);
        if (inet_pton(addr_af(), a, addr) != 1)
            return fail(DRAVO_ERR_NOT_FOUND);
        if (!l || rib_edm_prefix_len_key(l, &len) != 0 || !flag_keys(args, 10, &flags))
            return fail(DRAVO_ERR_BAD_REQUEST);
        w.start(addr, len, flags, t && strcmp(t, "1") == 0);
    } else {
        w.start_first();
    }
    const bool damped = data && strncmp(state, "damped", strlen(state)) == 0 && *state;
    const client_filter f(data ? rib_edm_key_text(args, 4) : nullptr);
    const uint32_t ifh = data ? int_key(args, 6) : 0;
    const uint32_t n = rib_edm_page(args);
    uint32_t added = 0;
    for (bool go = !w.at_end(); go; go = w.next()) {
        rib_server_nh_entry_t *e = *w.it;
        if (!data) {
            if (!client_match(e, client_filter(nullptr)))
                continue;
            const std::string name = entry_name(e, w.in_unres, false);
            if (zumet rc = dravo_edm_list_add(list, name.c_str(), DRAVO_ITEM_DATATYPE_BAG, 0); rc != 0)
                return fail(rc);
            if (++added == n) {
                dravo_edm_list_set_more_flag(list);
                break;
            }
            continue;
        }
        if (damped && e->heap_index < 0)
            continue;
        if (!client_match(e, f))
            continue;
        if (added == n) {
            dravo_edm_list_set_more_flag(list);
            break;
        }
        if (ifh && e->dest_intf != ifh)
            continue;
        nh_record rec;
        fill_record(h.db, e, w.in_unres, false, f.with_rib, &rec);
        const std::string name = entry_name(e, w.in_unres, false);
        if (zumet rc = rib_edm_datalist_add_record(list, name.c_str(), &rec.rec, nh_desc()); rc != 0)
            return fail(rc);
        added++;
    }
    info->list = list;
    return 0;
}
}  // namespace

bool rib_edm_nh_notify_client_match(const rib_server_nh_entry_t *e, const char *client)
{
    if (!client)
        return e->clients && !rib_nh_entry_only_rib(e);
    const size_t n = strlen(client);
    // The RIB's own registration (a recursive path's) answers to "rib".
    const bool rib = n <= 3 && strncmp(client, "rib", n) == 0;
    for (const rib_nh_client_t *r = e->clients; r; r = r->next) {
        if (r->client && r->client->proc_name && strncmp(r->client->proc_name, client, n) == 0)
            return true;
        if (!r->client && rib)
            return true;
    }
    return false;
}

zumet rib_edm_nh_notify_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 18)
        return DRAVO_ERR_BAD_REQUEST;
    uint32_t tableid = 0;
    if (zumet rc = vrf_table(args, &tableid); rc != 0)
        return rc;
    const char *a = rib_edm_key_text(args, 7), *l = rib_edm_key_text(args, 8);
    uint8_t addr[16] = {};
    if (!a || inet_pton(addr_af(), a, addr) != 1)
        return DRAVO_ERR_NOT_FOUND;
    uint32_t len = 0, flags = 0;
    if (!l || rib_edm_prefix_len_key(l, &len) != 0 || !flag_keys(args, 10, &flags))
        return DRAVO_ERR_BAD_REQUEST;
    rib_edm_db_hold h("rib_edm_nh_notify_get");
    if (zumet rc = rib_db_lookup(tableid, &h.db, 0, h.caller); rc != 0)
        return rc;
    rib_edm_nh_lock nh(h.db, h.caller);
    if (!nh.nh)
        return DRAVO_ERR_NOT_FOUND;
    bool unres = false;
    rib_server_nh_entry_t *e = named_entry(nh.nh->res_nh_db_avl, addr, len, flags);
    if (!e) {
        e = named_entry(nh.nh->unres_nh_db_avl, addr, len, flags);
        unres = true;
    }
    if (!e || !client_match(e, client_filter(nullptr)))
        return DRAVO_ERR_NOT_FOUND;
    nh_record rec;
    fill_record(h.db, e, unres, false, false, &rec);
    return rib_edm_reply_record(info, &rec.rec, nh_desc());
}

zumet rib_edm_nh_notify_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    return nh_list_common(info, args, false);
}

zumet rib_edm_nh_notify_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    return nh_list_common(info, args, true);
}

zumet rib_edm_nh_notify_prefix_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info)
        return DRAVO_ERR_NOT_FOUND;
    if (!args || args->nkeys < 5)
        return DRAVO_ERR_BAD_REQUEST;
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_key(args, 0, &tableid); rc != 0)
        return rc;
    dravo_edm_list_t list = nullptr;
    if (zumet rc = dravo_edm_datalist_create(&list); rc != 0)
        return rc;
    auto fail = [&](zumet rc) {
        dravo_edm_datalist_free(list);
        return rc;
    };
    const char *a = rib_edm_key_text(args, 2);
    if (!a || !*a) {
        info->list = list;
        return 0;
    }
    uint8_t pfx[16] = {};
    uint32_t len = 0, flags = 0;
    if (rib_edm_addr_key(a, pfx) != 0)
        return fail(DRAVO_ERR_NOT_FOUND);
    const char *l = rib_edm_key_text(args, 3);
    if (!l || rib_edm_prefix_len_key(l, &len) != 0)
        return fail(DRAVO_ERR_BAD_REQUEST);
    const char *k10 = rib_edm_key_text(args, 10);
    const bool after = k10 && *k10;
    if (after && !flag_keys(args, 5, &flags))
        return fail(DRAVO_ERR_BAD_REQUEST);
    const char *tree = rib_edm_key_text(args, 4);
    const bool want_res = !tree || !*tree || strcmp(tree, "0") == 0;
    const bool want_unres = !tree || !*tree || strcmp(tree, "1") == 0;
    rib_edm_db_hold h("rib_edm_nh_notify_prefix_datalist");
    if (zumet rc = rib_db_lookup(tableid, &h.db, 0, h.caller); rc != 0)
        return fail(rc);
    rib_edm_nh_lock nh(h.db, h.caller);
    if (!nh.nh) {
        info->list = list;
        return 0;
    }
    const client_filter f(rib_edm_key_text(args, 1));
    const rib_server_nh_entry_t key = key_entry(pfx, len, flags);
    auto *kp = const_cast<rib_server_nh_entry_t *>(&key);
    const uint32_t n = rib_edm_page(args);
    uint32_t added = 0;
    const size_t alen = addr_len();
    rib_nh_tree_t *trees[2] = {want_res ? &nh.nh->res_nh_db_avl : nullptr,
                               want_unres ? &nh.nh->unres_nh_db_avl : nullptr};
    for (int t = 0; t < 2; t++) {
        if (!trees[t])
            continue;
        for (auto it = after ? after_named(*trees[t], pfx, len, flags) : trees[t]->lower_bound(kp);
             it != trees[t]->end(); ++it) {
            rib_server_nh_entry_t *e = *it;
            uint8_t cut[16] = {};
            memcpy(cut, e->reg_prefix, alen);
            for (uint32_t b = len; b < alen * 8; b++)
                cut[b / 8] &= (uint8_t) ~(0x80u >> (b % 8));
            if (e->reg_prefix_len != len || memcmp(cut, pfx, alen) != 0)
                break;
            if (!client_match(e, f))
                continue;
            if (added == n) {
                dravo_edm_list_set_more_flag(list);
                info->list = list;
                return 0;
            }
            nh_record rec;
            fill_record(h.db, e, t == 1, true, f.with_rib, &rec);
            const std::string name = entry_name(e, t == 1, true);
            if (zumet rc = rib_edm_datalist_add_record(list, name.c_str(), &rec.rec, nh_desc()); rc != 0)
                return fail(rc);
            added++;
        }
    }
    info->list = list;
    return 0;
}

zumet rib_edm_nh_notify_summary_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info)
        return DRAVO_ERR_NOT_FOUND;
    if (!args || args->nkeys < 3)
        return DRAVO_ERR_BAD_REQUEST;
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_key(args, 0, &tableid); rc != 0)
        return rc;
    rib_edm_db_hold h("rib_edm_nh_notify_summary_get");
    if (zumet rc = rib_db_lookup(tableid, &h.db, 0, h.caller); rc != 0)
        return rc;
    const client_filter f(rib_edm_key_text(args, 1));
    const uint32_t ifh = int_key(args, 2);
    coprin6_edm_nh_stats_t rec{};
    {
        rib_edm_nh_lock nh(h.db, h.caller);
        if (nh.nh) {
            for (int t = 0; t < 2; t++)
                for (rib_server_nh_entry_t *e : t ? nh.nh->unres_nh_db_avl : nh.nh->res_nh_db_avl) {
                    if (!client_match(e, f))
                        continue;
                    const bool resolved = ifh ? e->dest_intf == ifh : t == 0;
                    (resolved ? rec.num_resolved_nh : rec.num_unresolved_nh)++;
                }
        }
    }
    return rib_edm_reply_record(info, &rec, rib_edm_desc(&coprin6_edm_nh_stats_bag, &coprin4_edm_nh_stats_bag));
}

zumet rib_edm_nh_notify_perclient_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args)
        return DRAVO_ERR_BAD_REQUEST;
    dravo_edm_list_t list = nullptr;
    if (zumet rc = dravo_edm_list_create(&list); rc != 0)
        return rc;
    auto fail = [&](zumet rc) {
        dravo_edm_list_free(list);
        return rc;
    };
    if (args->nkeys < 4)
        return fail(DRAVO_ERR_BAD_REQUEST);
    uint32_t tableid = 0;
    if (zumet rc = rib_edm_table_key(args, 0, &tableid); rc != 0)
        return fail(rc);
    rib_edm_db_hold h("rib_edm_nh_notify_perclient_list");
    if (zumet rc = rib_db_lookup(tableid, &h.db, 0, h.caller); rc != 0)
        return fail(rc);
    rib_edm_nh_lock nh(h.db, h.caller);
    const char *a = rib_edm_key_text(args, 2);
    rib_nh_tree_t::iterator it;
    bool in_unres = false;
    if (!nh.nh) {
        info->list = list;
        return 0;
    }
    if (!a || !*a) {
        it = nh.nh->res_nh_db_avl.begin();
    } else {
        ip_addr_text_t parsed;
        if (zumet rc = hex_string2ip_addr(a, &parsed); rc != 0)
            return fail(rc);
        uint8_t addr[16] = {};
        if (rib_edm_addr_key(a, addr) != 0) {
            dravo_edm_list_free(list);
            return 0;
        }
        static const uint8_t zero[16] = {};
        if (memcmp(addr, zero, 16) == 0) {
            info->list = list;
            return 0;
        }
        uint32_t len = 0;
        const char *l = rib_edm_key_text(args, 3), *t = rib_edm_key_text(args, 4);
        if (!l || rib_edm_prefix_len_key(l, &len) != 0)
            return fail(DRAVO_ERR_BAD_REQUEST);
        in_unres = t && strcmp(t, "1") == 0;
        // After every entry of (A, L), whatever its flags.
        const rib_server_nh_entry_t key = key_entry(addr, len, RIB_NH_FLAGS_KEY);
        rib_nh_tree_t &tree = in_unres ? nh.nh->unres_nh_db_avl : nh.nh->res_nh_db_avl;
        it = tree.upper_bound(const_cast<rib_server_nh_entry_t *>(&key));
    }
    if (!in_unres && it == nh.nh->res_nh_db_avl.end()) {
        in_unres = true;
        it = nh.nh->unres_nh_db_avl.begin();
    }
    const client_filter f(rib_edm_key_text(args, 1));
    const uint32_t n = rib_edm_page(args);
    uint32_t added = 0;
    const rib_server_nh_entry_t *last = nullptr;
    for (;;) {
        if (it == (in_unres ? nh.nh->unres_nh_db_avl.end() : nh.nh->res_nh_db_avl.end())) {
            if (in_unres)
                break;
            in_unres = true;
            it = nh.nh->unres_nh_db_avl.begin();
            continue;
        }
        const rib_server_nh_entry_t *e = *it++;
        if (!client_match(e, f))
            continue;
        if (last && memcmp(last->reg_prefix, e->reg_prefix, 16) == 0 && last->reg_prefix_len == e->reg_prefix_len)
            continue;
        char name[96];
        if (zumet rc = rib_edm_route_key_string(e->reg_prefix, e->reg_prefix_len, name, sizeof name - 4); rc != 0)
            return fail(rc);
        snprintf(name + strlen(name), 4, ",%d", in_unres ? 1 : 0);
        if (zumet rc = dravo_edm_list_add(list, name, DRAVO_ITEM_DATATYPE_DIR, 0); rc != 0)
            return fail(rc);
        last = e;
        if (++added == n) {
            dravo_edm_list_set_more_flag(list);
            break;
        }
    }
    info->list = list;
    return 0;
}
