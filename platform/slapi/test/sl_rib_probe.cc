// sl_rib_probe 4|6 count | route <address> | paths <prefix> <len> | entries |
// announce <prefix> <len> <nh>: what the family's RIB server holds, asked
// by a libcoprin client of its own (for scenario scripts). count prints the
// default table's prefix count; route prints the next hop and interface
// handle an address is forwarded to, or "none" (exit 1); paths prints each
// path the RIB holds for the route, one a line, or "none" (exit 1). announce adds a "static" route to the
// default table as another RIB client, prints "added", deletes it once a
// line (or end of file) comes on standard input and prints "deleted".
// "6 aft" prints the gRIBI next hops and groups of the AFT table, one line
// each: "nh <vrf id> <aft id> <address|-> <interface|->" or
// "nhg <vrf id> <aft id> backup <id> <member id>:<weight>...".
// "entries" prints the default table's routes as a redistribution client
// reads them, one a line: "<prefix>/<len> aft <vrf id> <aft id> txn <id>"
// (or "aft -"), then per path " | <next hop> via <vrf id> <aft id> <type>
// load <load metric>" (or "via -"). "6 groups" prints the AFT table's
// group routes the same way, each named "nhg <vrf id> <aft id>" by its
// IID prefix.
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "coprin_batch.h"
#include "coprin_fetch.h"
#include "coprin_route_generic.h"
#include "sl_aft_record.h"
#include "sl_rib_reader.h"
#include "tarnel/rib_lib_api.h"

namespace {

int announce(int ai, coprin_conn_p c, const sl_rib_test::Prefix &p, uint8_t len, const sl_rib_test::Prefix &nh)
{
    const uint32_t table = ai ? sl_rib_test::kTable6 : sl_rib_test::kTable4;
    rib_batch_proto_chain *ch = ai ? coprin6_batch_proto_buffer_allocate(1) : coprin4_batch_proto_buffer_allocate(1);
    coprin_batch_proto_reg r{};
    r.name_id = 3;  // "static"
    r.tableid = table;
    r.distance = 1;
    r.purge_time = 60;
    coprin_batch_proto_result res[1]{};
    uint32_t n = 0;
    if ((ai ? coprin6_batch_buffer_add_proto(ch, &r) : coprin4_batch_buffer_add_proto(ch, &r)) == 1)
        ai ? coprin6_batch_proto_buffer_send(c, ch, res, 1, &n) : coprin4_batch_proto_buffer_send(c, ch, res, 1, &n);
    ai ? coprin6_batch_proto_buffer_free(ch) : coprin4_batch_proto_buffer_free(ch);
    if (n != 1) {
        fprintf(stderr, "protocol registration refused\n");
        return 2;
    }
    rib_batch_buffer *buf = ai ? coprin6_batch_buffer_allocate(0) : coprin4_batch_buffer_allocate(0);
    rib_batch_args_out *out = ai ? coprin6_batch_args_out_allocate() : coprin4_batch_args_out_allocate();
    int rc = 0;
    for (int del = 0; del < 2 && rc == 0; del++) {
        if (del) {
            char line[64];
            if (!fgets(line, sizeof(line), stdin))
                line[0] = 0;
        }
        ai ? coprin6_batch_buffer_init(buf, table, res[0].protoid) : coprin4_batch_buffer_init(buf, table, res[0].protoid);
        int ok = ai ? coprin6_batch_buffer_add_route(buf, p.b, len, 0, 0) : coprin4_batch_buffer_add_route(buf, p.b, len, 0, 0);
        if (ok == 1)
            ok = del ? (ai ? coprin6_batch_buffer_delete_path(buf, nh.b, 0, 0) : coprin4_batch_buffer_delete_path(buf, nh.b, 0, 0))
                     : (ai ? coprin6_batch_buffer_add_path(buf, 0, 0, nh.b, nullptr, 0, 0, 0)
                           : coprin4_batch_buffer_add_path(buf, 0, 0, nh.b, nullptr, 0, 0, 0));
        int st = ok == 1 ? (ai ? coprin6_batch_buffer_send(c, buf, out) : coprin4_batch_buffer_send(c, buf, out)) : -3;
        if (st != BATCH_ALL_ACTIVE) {
            fprintf(stderr, "batch refused: %d\n", st);
            rc = 1;
        } else {
            printf(del ? "deleted\n" : "added\n");
            fflush(stdout);
        }
    }
    ai ? coprin6_batch_buffer_free(buf) : coprin4_batch_buffer_free(buf);
    ai ? coprin6_batch_args_out_free(out) : coprin4_batch_args_out_free(out);
    return rc;
}

using AftMap = std::map<std::vector<uint8_t>, std::vector<uint8_t>>;

void on_aft(uint32_t, uint32_t deleted, rib_opaque_update_t *rec, void *user)
{
    auto *m = static_cast<AftMap *>(user);
    std::vector<uint8_t> key(rec->key, rec->key + rec->key_size);
    if (deleted == 1 || !rec->data)
        m->erase(key);
    else
        (*m)[key] = std::vector<uint8_t>(rec->data, rec->data + rec->data_size);
}

int aft(coprin_conn_p c)
{
    uint32_t n = 0;
    zumet st = coprin6_redist_batch_init(c, 18);
    if (!st)
        st = coprin6_redist_batch_register(c, 1, slapi_aft::kTable, 18, 0, slapi_aft::kRegFlag, &n);
    if (!st)
        st = coprin6_redist_batch_finish(c, &n);
    if (st) {
        fprintf(stderr, "opaque registration refused 0x%x\n", st);
        return 2;
    }
    AftMap m;
    if ((st = coprin_fetch_update(c, &m, COPRIN_FETCH_OPAQUE, (void *)on_aft, COPRIN_FETCH_END))) {
        fprintf(stderr, "fetch failed 0x%x\n", st);
        return 2;
    }
    for (auto &[k, d] : m) {
        slapi_aft::Key key;
        if (!slapi_aft::parse_key(k.data(), k.size(), &key)) {
            printf("other key of %zu bytes\n", k.size());
            continue;
        }
        if (key.kind == slapi_aft::kNh) {
            slapi_aft::Nh nh;
            char text[INET6_ADDRSTRLEN] = "-";
            if (!slapi_aft::decode(d.data(), d.size(), &nh)) {
                printf("nh %u %llu undecodable\n", key.vrf_id, (unsigned long long)key.aft_id);
                continue;
            }
            if (nh.afi)
                inet_ntop(nh.afi == 1 ? AF_INET : AF_INET6, nh.addr, text, sizeof text);
            printf("nh %u %llu %s %s\n", key.vrf_id, (unsigned long long)key.aft_id, text,
                   nh.intf.empty() ? "-" : nh.intf.c_str());
        } else {
            slapi_aft::Nhg g;
            if (!slapi_aft::decode(d.data(), d.size(), &g)) {
                printf("nhg %u %llu undecodable\n", key.vrf_id, (unsigned long long)key.aft_id);
                continue;
            }
            printf("nhg %u %llu backup %llu", key.vrf_id, (unsigned long long)key.aft_id,
                   (unsigned long long)g.backup);
            for (auto &[id, w] : g.members)
                printf(" %llu:%u", (unsigned long long)id, w);
            printf("\n");
        }
    }
    return 0;
}

using EntryMap = std::map<std::string, std::string>;
struct EntryRead {
    int ai;
    EntryMap lines;
    bool groups;
};

void on_entry(uint32_t, coprin_route2 *rt, void *user)
{
    auto *x = static_cast<EntryRead *>(user);
    char text[INET6_ADDRSTRLEN], line[256];
    inet_ntop(x->ai ? AF_INET6 : AF_INET, rt->prefix, text, sizeof text);
    std::string key = std::string(text) + "/" + std::to_string(rt->prefix_len);
    if (x->groups) {
        // The IID prefix of a group's context: tag 2, its AFT id, its VRF id.
        const uint8_t *b = reinterpret_cast<const uint8_t *>(rt->prefix);
        if (rt->prefix_len != 128 || b[0] || b[1] || b[2] || b[3] != 2)
            return;
        snprintf(line, sizeof line, "nhg %llu %llu", (unsigned long long)slapi_aft::get_be(b + 8, 8),
                 (unsigned long long)slapi_aft::get_be(b + 4, 4));
        key = line;
    }
    if (!rt->path_count) {
        x->lines.erase(key);
        return;
    }
    std::string s = key;
    if (!x->groups) {
        if (rt->aft_id.aft_id || rt->aft_id.vrf_id || rt->aft_id.transaction_id)
            snprintf(line, sizeof line, " aft %u %llu txn %llu", rt->aft_id.vrf_id,
                     (unsigned long long)rt->aft_id.aft_id, (unsigned long long)rt->aft_id.transaction_id);
        else
            snprintf(line, sizeof line, " aft -");
        s += line;
    }
    coprin_redist_path_iter it;
    const coprin_path *p = nullptr;
    for (coprin_redist_route_get_first_path(rt, &it, &p); p; coprin_redist_route_get_next_path(&it, &p)) {
        inet_ntop(x->ai ? AF_INET6 : AF_INET, p->nh_address, text, sizeof text);
        uint64_t aft;
        uint32_t vrf, type;
        memcpy(&aft, p->via_aft_id, 8);
        memcpy(&vrf, p->via_aft_id + 8, 4);
        memcpy(&type, p->via_aft_id + 12, 4);
        if (vrf)
            snprintf(line, sizeof line, " | %s via %u %llu %u load %u", text, vrf, (unsigned long long)aft, type,
                     p->load_metric);
        else
            snprintf(line, sizeof line, " | %s via - load %u", text, p->load_metric);
        s += line;
    }
    x->lines[key] = s;
}

int entries(int ai, coprin_conn_p c, bool groups)
{
    uint16_t pid = 0;
    const uint32_t table = groups ? slapi_aft::kTable : ai ? sl_rib_test::kTable6 : sl_rib_test::kTable4;
    zumet st = coprin_protocol_redist2(c, "", "", table, COPRIN_REDIST_REGISTER, COPRIN_UPDATE_MODE_ROUTE2, &pid);
    if (st) {
        fprintf(stderr, "redistribution refused 0x%x\n", st);
        return 2;
    }
    EntryRead x{ai, {}, groups};
    if ((st = coprin_fetch_update(c, &x, COPRIN_FETCH_ROUTE2, (void *)on_entry, COPRIN_FETCH_END))) {
        fprintf(stderr, "fetch failed 0x%x\n", st);
        return 2;
    }
    for (auto &[k, l] : x.lines)
        printf("%s\n", l.c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || (strcmp(argv[1], "4") && strcmp(argv[1], "6"))) {
        fprintf(stderr, "usage: sl_rib_probe 4|6 count | route <address> | paths <prefix> <len> | entries |\n"
                        "       announce <prefix> <len> <nh> | 6 aft | 6 groups\n");
        return 2;
    }
    int ai = argv[1][0] == '6';
    sl_rib_test::Reader r;
    if (!r.bind(ai)) {
        fprintf(stderr, "no RIB server for IPv%s\n", argv[1]);
        return 2;
    }
    if (!strcmp(argv[2], "aft") || !strcmp(argv[2], "groups")) {
        if (!ai) {
            fprintf(stderr, "the AFT table is in the IPv6 RIB\n");
            return 2;
        }
        return argv[2][0] == 'a' ? aft(r.c[ai]) : entries(ai, r.c[ai], true);
    }
    if (!strcmp(argv[2], "entries"))
        return entries(ai, r.c[ai], false);
    if (!strcmp(argv[2], "count")) {
        long n = r.count(ai);
        if (n < 0)
            return 2;
        printf("%ld\n", n);
        return 0;
    }
    sl_rib_test::Prefix p{};
    if (!strcmp(argv[2], "announce")) {
        sl_rib_test::Prefix nh{};
        int len = argc == 6 ? atoi(argv[4]) : -1;
        if (len < 0 || len > (ai ? 128 : 32) || inet_pton(ai ? AF_INET6 : AF_INET, argv[3], p.b) != 1 ||
            inet_pton(ai ? AF_INET6 : AF_INET, argv[5], nh.b) != 1) {
            fprintf(stderr, "usage: sl_rib_probe 4|6 announce <prefix> <len> <nh>\n");
            return 2;
        }
        return announce(ai, r.c[ai], p, static_cast<uint8_t>(len), nh);
    }
    if (!strcmp(argv[2], "paths")) {
        int len = argc == 5 ? atoi(argv[4]) : -1;
        if (len < 0 || len > (ai ? 128 : 32) || inet_pton(ai ? AF_INET6 : AF_INET, argv[3], p.b) != 1) {
            fprintf(stderr, "usage: sl_rib_probe 4|6 paths <prefix> <len>\n");
            return 2;
        }
        std::vector<sl_rib_test::RibPath> paths;
        if (!r.lookup(ai, p, static_cast<uint32_t>(len), &paths)) {
            printf("none\n");
            return 1;
        }
        for (const sl_rib_test::RibPath &x : paths) {
            char text[INET6_ADDRSTRLEN];
            inet_ntop(ai ? AF_INET6 : AF_INET, x.nh, text, sizeof(text));
            printf("nh %s id %u backup %u load %u table 0x%x remote %u labels %u", text, x.path_id, x.backup_id,
                   x.load_metric, x.nh_table, x.num_remote, x.num_labels);
            for (uint8_t i = 0; i < x.num_labels && i < 3; i++)
                printf("%c%u", i ? ',' : ' ', x.labels[i]);
            printf("\n");
        }
        return 0;
    }
    if (strcmp(argv[2], "route") || argc < 4 || inet_pton(ai ? AF_INET6 : AF_INET, argv[3], p.b) != 1) {
        fprintf(stderr, "usage: sl_rib_probe 4|6 count | route <address>\n");
        return 2;
    }
    sl_rib_test::Prefix nh;
    uint32_t ifh = 0;
    if (!r.first_hop(ai, p, &nh, &ifh, false)) {
        printf("none\n");
        return 1;
    }
    char text[INET6_ADDRSTRLEN];
    inet_ntop(ai ? AF_INET6 : AF_INET, nh.b, text, sizeof(text));
    printf("nh %s ifh 0x%x\n", text, ifh);
    return 0;
}
