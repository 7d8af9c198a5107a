// plorin6 / plorin4: the RIB's routes, clients and client statistics as
// an operator reads them, from the show records in the data store.
//
//   plorin6 -X 0x2 -Y 0x1 -Z <vrf> -V <table> [listing]
//     (none), -r      route table; -d detail, -I internal (with -d)
//     -p <prefix/len> one route
//     -w              wide: interfaces by name, connected routes so called
//     -P <protocol>, -i <interface>   routes of one protocol, through one interface
//     -q              quarantined routes
//     -C              clients
//     -c <name>       a client's statistics
//     -t              tables
//     -s [-n <next hop>]   shared-path dump
//     -S [-p <prefix/len>] [-d]   shared-path-list dump
//     -b -p <prefix/len>   the protocol routes of a prefix, backups marked
//     -9 <address>    tracked next hops of an address
//     -R [-u]         routes with label-RPF lists; -u the lists
//     -A              the attribute table (segment-list ids)
//     -o <type>       the opaques of a type ("" all)
//     -H [-O <client id>]   the opaque history of every client, or of one
// The table "________" is the VRF's default table.
#include <arpa/inet.h>
#include <dirent.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <utility>
#include <vector>

#include "addr_text.h"
#include "bag.h"
#include "coprin4_edm_bag.h"
#include "coprin6_edm_bag.h"
#include "dravo.h"
#include "imc_client.h"
#include "plat_root.h"
#include "rib_show_util.h"
#include "sysmgr.h"

namespace {
#if PLORIN_AF == 4
// PLORIN_AF picks the address family when the program is built, and these four constants carry it
// from there: the number main demands of -X, the root of the data store, the family for inet_pton
// and inet_ntop, and the address length in bytes. A prefix length is checked against k_alen * 8,
// which is 32 here and 128 in the other branch.
constexpr uint32_t k_afi = 1;
// main binds the store connection to this root, so the paths built further down, such as "client/"
// or "table/", are relative to it and name no family themselves.
constexpr const char *k_root = "/oper/coprin-4/gl/";
constexpr int k_af = AF_INET;
constexpr size_t k_alen = 4;
#else
constexpr uint32_t k_afi = 2;
constexpr const char *k_root = "/oper/coprin-6/gl/";
constexpr int k_af = AF_INET6;
constexpr size_t k_alen = 16;
#endif

// Both programs decode family records into the same coprin6 structs; the descriptor alone tells
// the bag library which record layout to expect. A decoded record must be released with the
// descriptor that decoded it, which is why callers usually keep the result in a local d.
const bag_desc_t *desc(const bag_desc_t *v6, const bag_desc_t *v4) { return k_afi == 1 ? v4 : v6; }

// Filled once by the option loop in main and then handed to the listings as const. The listing
// flags do not exclude each other here: when several are given, the order of the tests at the end
// of main decides which listing runs.
struct opts {
    uint32_t afi = 0, safi = 0;
    std::string vrf, table;
    bool detail = false, internal = false, clients = false, tables = false, summary = false, psdb = false,
         plsdb = false;
    bool backup = false, rpf = false, rpf_summary = false, attrs = false, wide = false, quarantine = false;
    std::string prefix, client, nexthop, tracked, proto, intf;
    // The handle that resolve_intf found for intf. It has a meaning only when intf is not empty,
    // and print_route compares it with the handle in each path.
    uint32_t intf_ifh = 0;
    // opaques says that -o was given at all. The type text cannot tell that, since -o "" is a
    // valid request for all types and leaves opaque_type empty and opaque_type_id at -1.
    bool opaques = false, history = false;
    std::string opaque_type, history_client;
    int opaque_type_id = -1;  // all
    uint32_t history_id = 0;
};

const char *k_usage = "usage: %s -X <afi> -Y <safi> -Z <vrf> -V <table> [-r [-d [-I]] [-w] [-P <protocol>] [-i <interface>] | -q [-w] | -p <prefix/len> | -C | "
                      "-c <client> | -t [-m] | -s [-n <next hop>] | -S [-p <prefix/len>] [-d] | -b -p <prefix/len> | -9 <address> | "
                      "-R [-u] | -A | -o <type> | -H [-O <client id>]] [-N <node>]\n";

// Returns 2 so that a caller can write "return usage(...)". The listings also return 2 for a
// malformed address or prefix, and 1 when the store cannot be read or has no answer.
int usage(const char *prog, const char *why)
{
    fprintf(stderr, "%s: %s\n", prog, why);
    fprintf(stderr, k_usage, prog);
    return 2;
}

// Base 0 lets the prefix of the text choose the base: "64" and "0x40" both give 64, while "010" is
// octal and gives 8. The whole text must be a number that fits 32 bits, so "", "24x" and
// "0x100000000" are refused, and *out keeps its old value then.
bool parse_num(const char *s, uint32_t *out)
{
    char *end = nullptr;
    const unsigned long v = strtoul(s, &end, 0);
    if (!*s || *end || v > 0xffffffffu)
        return false;
    *out = (uint32_t)v;
    return true;
}

// Reads k_alen bytes, so the caller needs to pass an address field of this program's family. The
// buffer starts empty, which makes a failed conversion come out as "" rather than as stray bytes.
std::string addr_text(const uint8_t *a)
{
    char out[64] = "";
    inet_ntop(k_af, a, out, sizeof out);
    return out;
}

// The IPv4 RIB's path over an IPv6 next hop keeps that address (and an
// IPv6 source) in the record's IPv6 fields.
std::string path_addr_text(const uint8_t *a, const uint8_t *v6)
{
    static const uint8_t zero[16] = {};
    // All zeros in the IPv6 field means that the record has no such address, and the family's own
    // field is used. The IPv6 program skips this test, since its first argument already holds 16
    // bytes.
    if (k_af == AF_INET && memcmp(v6, zero, 16) != 0) {
        char out[64] = "";
        inet_ntop(AF_INET6, v6, out, sizeof out);
        return out;
    }
    return addr_text(a);
}

// From one day on the text changes form and drops minutes and seconds: 86399 gives "23:59:59",
// 86400 gives "1d00h" and 90061 gives "1d01h" (90061 / 3600 is 25, and 25 % 24 is 1).
std::string age_text(uint32_t secs)
{
    char out[32];
    if (secs >= 86400)
        snprintf(out, sizeof out, "%ud%02uh", secs / 86400, secs / 3600 % 24);
    else
        snprintf(out, sizeof out, "%02u:%02u:%02u", secs / 3600, secs / 60 % 60, secs % 60);
    return out;
}

// Matches the whole name, case included; a null or unlisted name gives '?'. The letters are
// explained to the operator by the legend in show_routes, and print_path tests for 'C' and 'L', so
// a change here has to be carried to both places.
char proto_code(const char *name)
{
    static const struct {
        const char *name;
        char code;
    } codes[] = {{"connected", 'C'}, {"local", 'L'}, {"static", 'S'}, {"bgp", 'B'},   {"ospf", 'O'},
                 {"isis", 'i'},      {"eigrp", 'D'}, {"rip", 'R'},    {"application", 'A'}};
    for (const auto &c : codes)
        if (name && strcmp(name, c.name) == 0)
            return c.code;
    return '?';
}

// The interface manager's name of the interface, or "" when it knows none.
std::string ifh_known_name(uint32_t ifh)
{
    // The binding is made on the first lookup of a nonzero handle and kept for the life of the
    // process, so that a long route table does not bind once per path. While db is still null, the
    // next lookup tries the bind again. Handle 0 is turned away before any bind.
    static imc_db_t db = nullptr;
    char name[80] = "";
    if (ifh && (db || imc_db_bind(0, 0, &db) == 0) && imc_s_interface_name(db, ifh, name, sizeof name) == 0)
        return name;
    return "";
}

// The interface's name, or its handle when the interface manager knows
// none.
std::string ifh_name(uint32_t ifh)
{
    // Three outcomes: a known handle gives its name, an unknown one such as 0x1a gives "ifh 0x1a",
    // and 0 gives "Unknown".
    const std::string n = ifh_known_name(ifh);
    if (!n.empty())
        return n;
    char out[16];
    snprintf(out, sizeof out, "ifh 0x%x", ifh);
    return ifh ? out : "Unknown";
}

// The shared dumps name an interface the interface manager knows and say
// "Unknown" for any other handle.
std::string ifh_name_or_unknown(uint32_t ifh)
{
    const std::string n = ifh_known_name(ifh);
    return n.empty() ? "Unknown" : n;
}

// A label word, "None" for the no-label value.
std::string label_text(uint32_t label)
{
    // The same no-label value is tested in print_path and print_rpf. Label 0 is a real label and
    // comes out as "0x0", so a test for zero cannot replace this one.
    if (label == 0x100001)
        return "None";
    char out[16];
    snprintf(out, sizeof out, "0x%x", label);
    return out;
}

// Formats the handle without asking the interface manager, so the listings that use it print
// handles even where a name exists. The wide route listing goes through ifh_name instead.
std::string ifh_text(uint32_t ifh)
{
    if (!ifh)
        return "Unknown";
    char out[16];
    snprintf(out, sizeof out, "ifh 0x%x", ifh);
    return out;
}

// Prints one line for the path and, with -d, its details below. Distance, age and protocol belong
// to the route and are the same for its paths; metric, address and interface come from the path
// itself.
void print_path(const coprin6_edm_route_t &r, const coprin6_edm_path_t &p, bool first, const opts &o)
{
    const std::string pfx = addr_text(r.Prefix) + "/" + std::to_string(r.PrefixLength);
    if (o.wide) {
        const char code = proto_code(r.ProtocolName);
        // Connected and local routes are told apart by their code letter, so this wording depends
        // on what proto_code returns. For them the path's address is not printed.
        const std::string via = code == 'C' || code == 'L' ? "is directly connected" : "via " + addr_text(p.Address);
        printf("%c    %s [%u/%u] %s, %s, %s\n", first ? code : ' ', pfx.c_str(), r.Distance, p.Metric, via.c_str(),
               age_text(r.RouteAge).c_str(), ifh_name(p.InterfaceName).c_str());
    } else if (first)
        printf("%c    %s [%u/%u] via %s, %s, %s\n", proto_code(r.ProtocolName), pfx.c_str(), r.Distance, p.Metric,
               addr_text(p.Address).c_str(), age_text(r.RouteAge).c_str(), ifh_text(p.InterfaceName).c_str());
    else
        printf("     %*s [%u/%u] via %s, %s, %s\n", (int)pfx.size(), "", r.Distance, p.Metric,
               addr_text(p.Address).c_str(), age_text(r.RouteAge).c_str(), ifh_text(p.InterfaceName).c_str());
    // The -I fields are printed further down, past this return, so -I without -d adds nothing to
    // the output.
    if (!o.detail)
        return;
    // A non-empty label stack takes the place of the single RouteLabel. Without one, RouteLabel is
    // printed unless it is the no-label value, so label 0 still shows up as "Label: 0". The
    // binding label follows another rule: there 0 means that none is set.
    if (p.has_labelstk && p.labelstk.count) {
        printf("      Labels:");
        for (uint32_t i = 0; i < p.labelstk.count; i++)
            printf(" %u", p.labelstk.data[i]);
        printf("\n");
    } else if (p.RouteLabel != 0x100001) {
        printf("      Label: %u\n", p.RouteLabel);
    }
    if (p.binding_label)
        printf("      Binding Label: %u\n", p.binding_label);
    if (o.internal) {
        printf("      NHID: 0x%x, refcount %u\n", p.NextHopID, p.NextHopIDRefcount);
        if (p.HasSegmentListIDInfo)
            printf("SL ID Info: Type: %s, Value: 0x%x\n",
                   p.SegmentListIDInfo.Type == 1 ? "SRv6" : p.SegmentListIDInfo.Type == 2 ? "MPLS" : "Invalid",
                   p.SegmentListIDInfo.SL_ID);
        if (p.HasPathGroupingInfo)
            printf("      Path Grouping ID: %u\n", p.PathGroupingInfo.GroupingID);
        printf("      Path flags: 0x%llx, Private flags: 0x%x\n", (unsigned long long)p.Flags64, p.PrivateFlags);
    }
}

// Decodes one route record, applies the -P and -i filters and prints the paths. A route that the
// filters hide is a success and returns 0; 1 means that the record did not decode. Callers that
// walk a table OR the results together.
int print_route(const std::string &data, const opts &o)
{
    coprin6_edm_route_t r{};
    const bag_desc_t *d = desc(&coprin6_edm_route_bag, &coprin4_edm_route_bag);
    if (bag_decode(data.data(), (uint32_t)data.size(), &r, d) != 0) {
        fprintf(stderr, "a route record does not decode\n");
        return 1;
    }
    // Without -i the protocol alone decides, and a route without paths can be shown. With -i this
    // starts false and the loop looks for one path through the interface. The match selects the
    // whole route: if its paths use handles 0x10 and 0x20 and -i means 0x20, both paths are
    // printed. A route without paths never matches -i.
    bool shown = (o.proto.empty() || (r.ProtocolName && o.proto == r.ProtocolName)) && o.intf.empty();
    for (const coprin6_edm_path_t *p = r.RoutePath; p && !shown; p = p->next)
        shown = (o.proto.empty() || (r.ProtocolName && o.proto == r.ProtocolName)) && p->InterfaceName == o.intf_ifh;
    if (!shown) {
        // The decoded record owns memory even when nothing is printed, so this early return has to
        // release it as the normal one does.
        bag_free_indirections(&r, d);
        return 0;
    }
    // With no path to take a metric from, the line shows the route's own Metric; print_path shows
    // the metric of each path.
    if (!r.RoutePath) {
        printf("%c    %s/%u [%u/%u] no paths\n", proto_code(r.ProtocolName), addr_text(r.Prefix).c_str(),
               r.PrefixLength, r.Distance, r.Metric);
    }
    bool first = true;
    for (const coprin6_edm_path_t *p = r.RoutePath; p; p = p->next, first = false)
        print_path(r, *p, first, o);
    bag_free_indirections(&r, d);
    return 0;
}

// Walks every page of a datalist; fn gets each entry. Bounded by a page.
template <class F>
zumet each_page(dravo_conn_t conn, const std::string &path, F fn)
{
    // Name of the last entry already handled, and empty before the first page. It is sent as the
    // starting point of the next page. If a later page fails, fn has already run for the entries
    // of the earlier ones. A missing directory comes back as an error code, which most callers
    // treat as an empty listing.
    std::string start;
    for (;;) {
        dravo_list_t list = nullptr;
        uint32_t more = 0;
        zumet rc = dravo_list_page(conn, path.c_str(), start.empty() ? nullptr : start.c_str(), 100, &list, &more, 1);
        if (rc)
            return rc;
        const char *name;
        int32_t type;
        const void *data;
        uint32_t len, word;
        std::string last;
        while (dravo_datalist_next(list, &name, &type, &data, &len, &word) == 0) {
            // The name is copied because it is needed after dravo_list_free, to start the next
            // page. The record is copied by length and not as a C string, since encoded data may
            // contain zero bytes.
            last = name;
            fn(last, std::string(static_cast<const char *>(data), len));
        }
        dravo_list_free(list);
        // The walk ends when the store reports no more entries, when a page was empty, or when the
        // last name did not move past the starting one. The last two keep a store that goes on
        // reporting more entries from holding this loop forever.
        if (!more || last.empty() || last == start)
            return 0;
        start = last;
    }
}

std::string table_path(const opts &o)
{
    char path[320];
    // Callers append "route/", "psdb/" and the like directly, so the result has to end in "/". The
    // fallback shows the form: VRF blue, IPv6 unicast and table default give
    // "vrf/blue/afi/IPv6/safi/Unicast/table/default/".
    if (rib_edm_table_dir_path(o.vrf.c_str(), o.afi == 1 ? 1 : 2, o.safi == 2 ? 2 : 1, o.table.c_str(), path,
                               sizeof path) == 0)
        return path;
    // A name too long for a directory: the store answers for it.
    return "vrf/" + o.vrf + "/afi/" + (o.afi == 1 ? "IPv4" : "IPv6") + "/safi/" + (o.safi == 2 ? "Multicast" : "Unicast") +
           "/table/" + o.table + "/";
}

// The handle of -i's interface, for every listing that filters routes.
bool resolve_intf(opts &o)
{
    // Runs in main before the data store is bound, so a mistyped interface is reported at once
    // instead of giving an empty listing. With no -i it succeeds without touching the interface
    // manager.
    if (o.intf.empty())
        return true;
    imc_db_t db = nullptr;
    int err = 0;
    uint32_t ifh = 0;
    // The lookup reports trouble in two ways, by its return value and through err, and both must
    // be clear. A handle of 0 is refused as well, since 0 stands for no interface in the rest of
    // the program.
    const bool ok = imc_db_bind(0, 0, &db) == 0 && imc_interface_find(db, o.intf.c_str(), &ifh, &err) == 0 && !err && ifh;
    // This binding is separate from the one ifh_known_name keeps, and it is released whether or
    // not the lookup succeeded.
    if (db)
        imc_db_unbind(db);
    if (!ok) {
        fprintf(stderr, "no interface %s\n", o.intf.c_str());
        return false;
    }
    o.intf_ifh = ifh;
    return true;
}

// Walks the table and prints each route that passes the filters. A record that does not decode is
// reported and the walk goes on, but the exit status becomes 1. With -q just the directory
// changes; records, filters and output format stay the same.
int show_routes(dravo_conn_t conn, const opts &o)
{
    printf("Codes: C - connected, L - local, S - static, B - BGP, O - OSPF, i - ISIS, D - EIGRP, R - RIP,\n"
           "       A - application, ? - other\n\n");
    int bad = 0;
    zumet rc = each_page(conn, table_path(o) + (o.quarantine ? "quarantine/" : "route/"), [&](const std::string &, const std::string &data) {
        bad |= print_route(data, o);
    });
    // A directory that does not exist is taken as a table without routes: the legend is printed
    // alone and the result is success.
    if (rc && rc != DRAVO_ERR_NOT_FOUND) {
        fprintf(stderr, "routes: %s\n", dravo_strerror(rc));
        return 1;
    }
    return bad;
}

// Reads one record by its key instead of walking the table. Address bits beyond the prefix length
// are passed on as typed; nothing here clears them.
int show_prefix(dravo_conn_t conn, const opts &o)
{
    const size_t slash = o.prefix.find('/');
    uint8_t a[16] = {};
    uint32_t len = 0;
    // The order matters: the later tests use slash as an offset, so its absence has to end the
    // chain first. The length test comes after parse_num, which sets len.
    if (slash == std::string::npos || inet_pton(k_af, o.prefix.substr(0, slash).c_str(), a) != 1 ||
        !parse_num(o.prefix.c_str() + slash + 1, &len) || len > k_alen * 8) {
        fprintf(stderr, "not a prefix of this family: %s\n", o.prefix.c_str());
        return 2;
    }
    ip_addr_text_t t{};
    t.family = k_afi == 1 ? 2 : 10;
    t.length = (uint8_t)k_alen;
    memcpy(t.addr, a, k_alen);
    char hex[40];
    ip_addr2hex_string(&t, hex, sizeof hex);
    char lenhex[8];
    // The store's key holds the length in hexadecimal: /24 becomes "18", /64 becomes "40" and /128
    // becomes "80".
    snprintf(lenhex, sizeof lenhex, "%x", len);
    int32_t type = 0;
    void *buf = nullptr;
    uint32_t blen = 0;
    zumet rc = dravo_item_get(conn, (table_path(o) + "route/" + hex + "/" + lenhex).c_str(), &type, &buf, &blen, 0);
    if (rc) {
        fprintf(stderr, "%s: %s\n", o.prefix.c_str(), dravo_strerror(rc));
        return 1;
    }
    // The -P and -i filters apply here too, so a prefix that exists but does not match them prints
    // nothing and still returns 0.
    const int bad = print_route(std::string(static_cast<char *>(buf), blen), o);
    free(buf);
    return bad;
}

// The clients' records, by id.
std::vector<std::pair<std::string, coprin6_edm_client_t>> client_records(dravo_conn_t conn)
{
    // Works in two steps: first the ids are collected and the list released, then each client's
    // "info" record is read. If the list cannot be read, the result is empty after a message. A
    // client whose record cannot be fetched is reported and skipped, so the others are still
    // returned. The caller must pass the result to free_clients.
    std::vector<std::pair<std::string, coprin6_edm_client_t>> out;
    uint32_t count = 0;
    dravo_list_t list = nullptr;
    if (zumet rc = dravo_list(conn, "client/", nullptr, &count, &list, 0); rc != 0) {
        fprintf(stderr, "clients: %s\n", dravo_strerror(rc));
        return out;
    }
    const char *name;
    int32_t type;
    uint32_t len;
    std::vector<std::string> ids;
    // Keeps the part before the first "/", so a listed "12/" gives "12"; a name without a slash is
    // kept whole. The ids are copied because the next step runs after the list is freed.
    while (dravo_list_next(list, &name, &type, &len) == 0)
        ids.emplace_back(std::string(name).substr(0, std::string(name).find('/')));
    dravo_list_free(list);
    for (const auto &id : ids) {
        void *buf = nullptr;
        uint32_t blen = 0;
        // Reset before each read, because the same variable is written by the list loop above and
        // handed by address to every dravo_item_get.
        type = DRAVO_ITEM_DATATYPE_ANY;
        if (zumet rc = dravo_item_get(conn, ("client/" + id + "/info").c_str(), &type, &buf, &blen, 0); rc != 0) {
            fprintf(stderr, "client %s: %s\n", id.c_str(), dravo_strerror(rc));
            continue;
        }
        // The struct is copied into the vector member by member, pointers included. It is not
        // released here because the vector's entry now owns what it points to; a release at this
        // point would leave that entry dangling.
        coprin6_edm_client_t c{};
        if (bag_decode(buf, blen, &c, desc(&coprin6_edm_client_bag, &coprin4_edm_client_bag)) == 0)
            out.emplace_back(id, c);
        free(buf);
    }
    return out;
}

// Call it once, after the last use of the records: names such as pname and nodename point into the
// memory released here.
void free_clients(std::vector<std::pair<std::string, coprin6_edm_client_t>> &v)
{
    for (auto &c : v)
        bag_free_indirections(&c.second, desc(&coprin6_edm_client_bag, &coprin4_edm_client_bag));
}

// The space after "protocol" is part of that word, so a client with both registrations reads
// "protocol redistribution", and one with neither leaves the column empty.
int show_clients(dravo_conn_t conn)
{
    auto v = client_records(conn);
    printf("%-6s %-28s %-16s %-8s %s\n", "ID", "Process", "Node", "PID", "Registered as");
    for (const auto &c : v)
        printf("%-6u %-28s %-16s %-8u %s%s\n", c.second.ClientID, c.second.pname, c.second.nodename, c.second.pid,
               c.second.proto ? "protocol " : "", c.second.redist ? "redistribution" : "");
    free_clients(v);
    return 0;
}

// Finds clients by process name, not by id, and does not stop at the first: each client with that
// name gets its own block, told apart by id and node.
int show_client_stats(dravo_conn_t conn, const opts &o)
{
    auto v = client_records(conn);
    int found = 0;
    for (const auto &c : v) {
        if (strcmp(c.second.pname, o.client.c_str()) != 0)
            continue;
        // Set before the statistics are read, so a client that exists but has no statistics prints
        // its heading and does not end in "no client named".
        found = 1;
        printf("Client %s, id %u, node %s\n", c.second.pname, c.second.ClientID, c.second.nodename);
        uint32_t count = 0;
        dravo_list_t tables = nullptr;
        if (dravo_list(conn, ("client/" + c.first + "/stats/table/").c_str(), nullptr, &count, &tables, 0) != 0)
            continue;
        const char *name;
        int32_t type;
        uint32_t len;
        std::vector<std::string> tids;
        while (dravo_list_next(tables, &name, &type, &len) == 0)
            tids.emplace_back(name);
        dravo_list_free(tables);
        for (const auto &t : tids) {
            // The listed table names are used as they come, with their closing "/", which is why
            // "proto/" is appended without a separator.
            each_page(conn, "client/" + c.first + "/stats/table/" + t + "proto/",
                      [&](const std::string &, const std::string &data) {
                          coprin6_edm_client_proto_stats_summary_t s{};
                          const bag_desc_t *d = desc(&coprin6_edm_client_proto_stats_summary_bag,
                                                     &coprin4_edm_client_proto_stats_summary_bag);
                          if (bag_decode(data.data(), (uint32_t)data.size(), &s, d) != 0)
                              return;
                          printf(" Table %s Protocol %s/%s\n", t.c_str(), s.ProtocolName, s.Instance);
                          // The counters are an optional part of the record. Without them only the
                          // table and protocol line appears.
                          if (s.route_op_stats) {
                              const auto &r = *s.route_op_stats;
                              printf("  %u paths added, %u paths deleted, %u prefixes added, %u prefixes deleted\n",
                                     r.paths_add_op, r.paths_delete_op, r.prefix_added, r.prefix_deleted);
                              printf("  %u invalid pathid errors, %u path large attribute errors\n",
                                     r.invalid_pathid_change, r.path_attribute_too_large);
                          }
                          bag_free_indirections(&s, d);
                      });
        }
    }
    free_clients(v);
    if (!found) {
        fprintf(stderr, "no client named %s\n", o.client.c_str());
        return 1;
    }
    return 0;
}

// The address carries its own family in disc, so this does not depend on which program is running:
// the IPv4 program can print an IPv6 next hop. Any other disc leaves the text empty.
std::string af_addr_text(const coprin6_edm_n148_t &a)
{
    char out[64] = "";
    if (a.value.disc == 1)
        inet_ntop(AF_INET, &a.value.u.IPv4, out, sizeof out);
    else if (a.value.disc == 2)
        inet_ntop(AF_INET6, a.value.u.IPv6.value, out, sizeof out);
    return out;
}

// The hexadecimal key of an address of this family; false for another text.
bool hex_key(const std::string &text, std::string *out)
{
    uint8_t a[16] = {};
    if (inet_pton(k_af, text.c_str(), a) != 1)
        return false;
    ip_addr_text_t t{};
    t.family = k_afi == 1 ? 2 : 10;
    t.length = (uint8_t)k_alen;
    memcpy(t.addr, a, k_alen);
    char hex[40];
    ip_addr2hex_string(&t, hex, sizeof hex);
    *out = hex;
    return true;
}

// Dumps the table's shared paths. With -n it reads another directory, keyed by the next hop's
// hexadecimal address, so the store does the selection and the printing code is the same for both.
int show_psdb(dravo_conn_t conn, const opts &o)
{
    std::string path = table_path(o) + "psdb/";
    if (!o.nexthop.empty()) {
        std::string hex;
        if (!hex_key(o.nexthop, &hex)) {
            fprintf(stderr, "not an address of this family: %s\n", o.nexthop.c_str());
            return 2;
        }
        path = table_path(o) + "psdb-nexthop/" + hex + "/";
    }
    printf("Path Shared DB dump:\n");
    const bag_desc_t *d = desc(&coprin6_edm_shared_path_bag, &coprin4_edm_shared_path_bag);
    zumet rc = each_page(conn, path, [&](const std::string &name, const std::string &data) {
        coprin6_edm_shared_path_t p{};
        if (bag_decode(data.data(), (uint32_t)data.size(), &p, d) != 0)
            return;
        printf("Path: %s\n", name.c_str());
        printf("  Table id: 0x%x\n", p.TableID);
        printf("  Interface: %s\n", ifh_name_or_unknown(p.Interface).c_str());
        printf("  Nexthop: %s\n", af_addr_text(p.IPAddress).c_str());
        printf("  Path Metric: %u\n", p.Metric);
        printf("  Recursion length: %u\n", p.RecursionLength);
        printf("  Load metric: %u\n", p.LoadMetric);
        printf("  OSPF area id: %u\n", p.OSPFAreaID);
        printf("  Infosource: %s\n", af_addr_text(p.InfoSource).c_str());
        printf("  NHID: 0x%x\n", p.NextHopID);
        printf("    Number of pathlist references: %u\n", p.Refcount);
        bag_free_indirections(&p, d);
    });
    // A missing directory leaves just the heading and counts as success, so a next hop without
    // shared paths is not an error.
    return rc && rc != DRAVO_ERR_NOT_FOUND ? 1 : 0;
}

// Dumps the shared path lists, each with its paths numbered from 1. With -p the lists come from a
// directory keyed by address and length, both in hexadecimal: for a /24 the path ends in "/18/".
int show_plsdb(dravo_conn_t conn, const opts &o)
{
    std::string path = table_path(o) + "plsdb/";
    if (!o.prefix.empty()) {
        const size_t slash = o.prefix.find('/');
        std::string hex;
        uint32_t len = 0;
        if (slash == std::string::npos || !hex_key(o.prefix.substr(0, slash), &hex) ||
            !parse_num(o.prefix.c_str() + slash + 1, &len) || len > k_alen * 8) {
            fprintf(stderr, "not a prefix of this family: %s\n", o.prefix.c_str());
            return 2;
        }
        char lenhex[8];
        snprintf(lenhex, sizeof lenhex, "%x", len);
        path = table_path(o) + "plsdb-prefix/" + hex + "/" + lenhex + "/";
    }
    printf("Path List Shared DB dump:\n");
    const bag_desc_t *d = desc(&coprin6_edm_shared_pathlist_bag, &coprin4_edm_shared_pathlist_bag);
    zumet rc = each_page(conn, path, [&](const std::string &name, const std::string &data) {
        coprin6_edm_shared_pathlist_t l{};
        if (bag_decode(data.data(), (uint32_t)data.size(), &l, d) != 0)
            return;
        printf("Path List: %s\n", name.c_str());
        printf(" Number of proute references: %u\n", l.ProtocolRouteReferences);
        printf(" Number of paths: %d\n", (int)l.PathListSize);
        int i = 1;
        for (const coprin6_edm_path_t *p = l.Paths; p; p = p->next, i++) {
            // The addresses go through path_addr_text rather than addr_text, because a path in the
            // IPv4 RIB may have an IPv6 next hop or source.
            printf(" Path %d/%d: [%u] via %s, from %s, %s, Table Id: 0x%x", i, (int)l.PathListSize, p->Metric,
                   path_addr_text(p->Address, p->V6Nexthop).c_str(),
                   path_addr_text(p->InformationSource, p->V6InformationSource).c_str(),
                   ifh_name_or_unknown(p->InterfaceName).c_str(), p->NextHopTableID);
            // The two optional parts extend the same line, which is why the newline is printed
            // separately after them. A value of 0 means there is nothing to show; a minimum length
            // of 24 adds ", recursion-via-/24".
            if (p->MinimumRecurseLength)
                printf(", recursion-via-/%u", p->MinimumRecurseLength);
            if (p->LoadMetric)
                printf(", Wt is %u", p->LoadMetric);
            printf("\n");
            if (!o.detail)
                continue;
            printf("      Label: %s\n", label_text(p->RouteLabel).c_str());
            if (p->TunnelID)
                printf("      Tunnel ID: 0x%x\n", p->TunnelID);
            else
                printf("      Tunnel ID: None\n");
            // For the binding label 0 means none, while label_text knows just the no-label value.
            // Without this test a path with no binding label would read "0x0".
            printf("      Binding Label: %s\n", p->binding_label ? label_text(p->binding_label).c_str() : "None");
            printf("      Extended communities count: %u\n", p->NumberOfExtendedCommunities);
            if (p->NextHopID)
                printf("      NHID: 0x%x (Ref: %u)\n", p->NextHopID, p->NextHopIDRefcount);
            if (p->HasPathGroupingInfo)
                printf("      Path Grouping ID: %u\n", p->PathGroupingInfo.GroupingID);
            printf("      Path flags: 0x%llx ()\n", (unsigned long long)p->Flags64);
            printf("      Private flags: 0x%x ()\n", p->PrivateFlags);
        }
        bag_free_indirections(&l, d);
    });
    return rc && rc != DRAVO_ERR_NOT_FOUND ? 1 : 0;
}

// A prefix option as its key components; false (and a message) for a text
// that is no prefix of this family.
bool prefix_keys(const std::string &prefix, std::string *hex, std::string *lenhex)
{
    // Prints its own message on failure, so the caller just returns. Both results are valid only
    // after true: when the address is good but the length is not, hex has already been written.
    const size_t slash = prefix.find('/');
    uint32_t len = 0;
    if (slash == std::string::npos || !hex_key(prefix.substr(0, slash), hex) ||
        !parse_num(prefix.c_str() + slash + 1, &len) || len > k_alen * 8) {
        fprintf(stderr, "not a prefix of this family: %s\n", prefix.c_str());
        return false;
    }
    char l[8];
    snprintf(l, sizeof l, "%x", len);
    *lenhex = l;
    return true;
}

// The protocol routes of a prefix, the active one first; the others are
// its backups, each path with its binding label.
int show_backup(dravo_conn_t conn, const opts &o)
{
    // Reads the records kept under the prefix's backup directory and prints a line per path. They
    // appear in the order the store lists them; nothing here sorts them. The Active field of each
    // record decides between "Active" and "Backup".
    std::string hex, lenhex;
    if (o.prefix.empty()) {
        fprintf(stderr, "-b needs -p <prefix/len>\n");
        return 2;
    }
    if (!prefix_keys(o.prefix, &hex, &lenhex))
        return 2;
    const bag_desc_t *d = desc(&coprin6_edm_route_bag, &coprin4_edm_route_bag);
    int bad = 0, shown = 0;
    zumet rc = each_page(conn, table_path(o) + "destination/backup/" + hex + "/" + lenhex + "/",
                         [&](const std::string &, const std::string &data) {
                             coprin6_edm_route_t r{};
                             if (bag_decode(data.data(), (uint32_t)data.size(), &r, d) != 0) {
                                 // A record that does not decode sets the exit status but does not
                                 // stop the walk. It also holds back the "No backup routes" line
                                 // below, which would be untrue when a record is there but
                                 // unreadable.
                                 bad = 1;
                                 return;
                             }
                             const std::string pfx = addr_text(r.Prefix) + "/" + std::to_string(r.PrefixLength);
                             for (const coprin6_edm_path_t *p = r.RoutePath; p; p = p->next)
                                 printf("%s  %c    %s [%u/%u] via %s, %s, Binding Label: %u\n",
                                        r.Active ? "Active" : "Backup", proto_code(r.ProtocolName), pfx.c_str(),
                                        r.Distance, p->Metric, addr_text(p->Address).c_str(),
                                        ifh_text(p->InterfaceName).c_str(), p->binding_label);
                             if (!r.RoutePath)
                                 printf("%s  %c    %s [%u/%u] no paths\n", r.Active ? "Active" : "Backup",
                                        proto_code(r.ProtocolName), pfx.c_str(), r.Distance, r.Metric);
                             bag_free_indirections(&r, d);
                             shown++;
                         });
    if (rc && rc != DRAVO_ERR_NOT_FOUND) {
        fprintf(stderr, "%s: %s\n", o.prefix.c_str(), dravo_strerror(rc));
        return 1;
    }
    if (!shown && !bad)
        printf("No backup routes for %s\n", o.prefix.c_str());
    return bad;
}

// The table ids listed under "table/" (each "0x.../"); false with the
// reason on standard error.
bool table_ids(dravo_conn_t conn, std::vector<std::string> *ids)
{
    // The names are kept with their closing "/", which each_table relies on when it builds
    // "table/" + id + "info".
    uint32_t count = 0;
    dravo_list_t list = nullptr;
    if (zumet rc = dravo_list(conn, "table/", nullptr, &count, &list, 0); rc != 0) {
        fprintf(stderr, "tables: %s\n", dravo_strerror(rc));
        return false;
    }
    const char *name;
    int32_t type;
    uint32_t len;
    while (dravo_list_next(list, &name, &type, &len) == 0)
        ids->emplace_back(name);
    dravo_list_free(list);
    return true;
}

// fn(id, record) for each listed table whose info record reads and
// decodes, in listed order; the others are passed over.
template <typename F>
void each_table(dravo_conn_t conn, const std::vector<std::string> &ids, F fn)
{
    // The record is released as soon as fn returns, so fn has to copy whatever it wants to keep.
    // fn runs only for a record that decoded, and the raw buffer is freed in either case.
    for (const auto &id : ids) {
        void *buf = nullptr;
        uint32_t blen = 0;
        int32_t type = DRAVO_ITEM_DATATYPE_ANY;
        if (dravo_item_get(conn, ("table/" + id + "info").c_str(), &type, &buf, &blen, 0) != 0)
            continue;
        coprin6_edm_table_t t{};
        const bag_desc_t *d = desc(&coprin6_edm_table_bag, &coprin4_edm_table_bag);
        if (bag_decode(buf, blen, &t, d) == 0) {
            fn(id, t);
            bag_free_indirections(&t, d);
        }
        free(buf);
    }
}

// Whether the RIB knows the VRF the options name (the registry's VRFs,
// listed under "vrf/" even before they hold a table); when it does not,
// or the list cannot be read, the reason is on standard error. Every
// listing is of one VRF's RIB, so one it does not know is an error, not
// an empty answer.
bool vrf_known(dravo_conn_t conn, const char *prog, const opts &o)
{
    // VRFs are stored under an encoded directory name. The name asked for is therefore encoded
    // once and compared in that form; the listed names are decoded just for the message.
    char want[RIB_EDM_VRF_DIR_NAME_SIZE];
    uint32_t count = 0;
    dravo_list_t list = nullptr;
    if (rib_edm_encode_vrf_dir_name(o.vrf.c_str(), want, sizeof want) != 0) {
        fprintf(stderr, "%s: %s is not a VRF name\n", prog, o.vrf.c_str());
        return false;
    }
    if (zumet rc = dravo_list(conn, "vrf/", nullptr, &count, &list, 0); rc != 0) {
        fprintf(stderr, "%s: the VRFs of the %s RIB: %s\n", prog, k_afi == 1 ? "IPv4" : "IPv6", dravo_strerror(rc));
        return false;
    }
    bool found = false;
    std::string known;
    const char *name;
    int32_t type;
    uint32_t len, shown = 0;
    // Stops at the first match, so the collected names matter only when the VRF is missing. With
    // twelve VRFs the first eight are spelled out (shown 0 to 7), the ninth adds ", ..." and the
    // last three add nothing. A name that does not decode still counts towards the eight.
    while (!found && dravo_list_next(list, &name, &type, &len) == 0) {
        found = strcmp(name, want) == 0;
        char text[RIB_EDM_VRF_DIR_NAME_SIZE];
        // A few name the kind; a router's thousands would bury the line.
        if (shown < 8 && rib_edm_decode_vrf_name(name, text, sizeof text) == 0)
            known += (known.empty() ? "" : ", ") + std::string(text);
        else if (shown == 8)
            known += ", ...";
        shown++;
    }
    dravo_list_free(list);
    if (!found)
        fprintf(stderr, "%s: no VRF %s in the %s RIB (%s%s)\n", prog, o.vrf.c_str(), k_afi == 1 ? "IPv4" : "IPv6",
                known.empty() ? "it knows no VRF yet" : "its VRFs: ", known.c_str());
    return found;
}

// The id of the table the options name ("0x..."), or empty with the reason
// on standard error.
std::string table_id(dravo_conn_t conn, const opts &o)
{
    // Most paths use the VRF and table names, but the tracked next hops and the RPF lists are
    // filed under the table's id. This turns one into the other by reading the table records. An
    // empty result has already been explained to the user.
    std::vector<std::string> ids;
    if (!table_ids(conn, &ids))
        return "";
    // The table by its name: the one whose record carries it.
    std::string tid;
    each_table(conn, ids, [&](const std::string &id, const coprin6_edm_table_t &t) {
        // A table record without a name is the default table. It is given the same word that main
        // puts in place of "________", so the comparison below works for it too.
        const std::string vrf = t.vrf_name ? t.vrf_name : "", tn = t.table_name && *t.table_name ? t.table_name : "default";
        // The first listed match is kept. The id is cut at its "/", so "0x1/" becomes "0x1",
        // because the callers add their own separator.
        if (vrf == o.vrf && tn == o.table && tid.empty())
            tid = id.substr(0, id.find('/'));
    });
    if (tid.empty())
        fprintf(stderr, "no table %s in VRF %s\n", o.table.c_str(), o.vrf.c_str());
    return tid;
}

// The resolving route and destination paths of one tracked entry: its
// record with detail, found among its prefix's entries by its flag bits.
void print_tracked_detail(dravo_conn_t conn, const std::string &tid, const coprin6_edm_nh_addr_t &n)
{
    // Builds the directory of the entry's prefix in the same hexadecimal form as the route keys,
    // then looks there for the one entry whose name equals its flags.
    ip_addr_text_t t{};
    t.family = k_afi == 1 ? 2 : 10;
    t.length = (uint8_t)k_alen;
    memcpy(t.addr, n.Prefix, k_alen);
    char hex[40];
    ip_addr2hex_string(&t, hex, sizeof hex);
    char lenhex[8];
    snprintf(lenhex, sizeof lenhex, "%x", n.prefix_len);
    // The order is part of the key: the store names an entry by these eight flags joined with
    // commas. An entry with just exact_match and recurse set is "1,0,1,0,0,0,0,0". Moving an
    // element here would make the names stop matching.
    const uint32_t bits[8] = {n.exact_match, n.allow_default, n.recurse,      n.xtable,
                              n.pack_sfs,    n.pack_backup,   n.backup_route, n.best_metric};
    std::string want;
    for (int i = 0; i < 8; i++)
        want += std::string(i ? "," : "") + (bits[i] ? "1" : "0");
    const bag_desc_t *d = desc(&coprin6_edm_nh_addr_bag, &coprin4_edm_nh_addr_bag);
    bool done = false;
    each_page(conn, "table/" + tid + "/nexthop_prefix/NULL/" + hex + "/" + lenhex + "/",
              [&](const std::string &name, const std::string &data) {
                  // each_page offers no way to stop early, so once the entry has been printed the
                  // remaining ones are passed over here.
                  if (done || name != want)
                      return;
                  coprin6_edm_nh_addr_t r{};
                  if (bag_decode(data.data(), (uint32_t)data.size(), &r, d) != 0)
                      return;
                  done = true;
                  if (r.resolved_route.ProtocolName) {
                      // The instance is optional: with one the quotes hold "bgp 100", without one
                      // just "static". The space is tied to the instance so that none trails the
                      // protocol name.
                      const char *inst = r.resolved_route.Instance ? r.resolved_route.Instance : "";
                      printf("  %s route: %s/%u known via \"%s%s%s\"\n", r.unres_nh_tree ? "Un-Resolving" : "Resolving",
                             addr_text(r.resolved_route.Prefix).c_str(), r.resolved_route.PrefixLength,
                             r.resolved_route.ProtocolName, *inst ? " " : "", inst);
                  }
                  if (r.dest_paths.count) {
                      printf("  Destination paths:\n");
                      for (uint32_t i = 0; i < r.dest_paths.count; i++)
                          printf("    %s, %s\n", addr_text(r.dest_paths.data[i].Address).c_str(),
                                 ifh_text(r.dest_paths.data[i].interface).c_str());
                  }
                  bag_free_indirections(&r, d);
              });
}

// The tracked next hops registered for an address, in both trees.
int show_tracked(dravo_conn_t conn, const opts &o)
{
    uint8_t want[16] = {};
    if (inet_pton(k_af, o.tracked.c_str(), want) != 1) {
        fprintf(stderr, "not an address of this family: %s\n", o.tracked.c_str());
        return 2;
    }
    const bag_desc_t *d = desc(&coprin6_edm_nh_addr_bag, &coprin4_edm_nh_addr_bag);
    int shown = 0;
    // Without the table's id the entries are listed without their routes.
    const std::string tid = table_id(conn, o);
    // The walk covers all tracked next hops of the table and picks out the address here. Entries
    // are compared by address and not by prefix length, so one address can produce several blocks.
    zumet rc = each_page(conn, table_path(o) + "nexthops/NULL/all/0/", [&](const std::string &, const std::string &data) {
        coprin6_edm_nh_addr_t n{};
        if (bag_decode(data.data(), (uint32_t)data.size(), &n, d) != 0)
            return;
        // Compares k_alen bytes, the part that inet_pton filled in for this family.
        if (memcmp(n.Prefix, want, k_alen) == 0) {
            shown++;
            printf("%s/%u, %s%s%s%s\n", addr_text(n.Prefix).c_str(), n.prefix_len,
                   n.unres_nh_tree ? "unresolved" : "resolved", n.exact_match ? ", exact match" : "",
                   n.allow_default ? ", allow default" : "", n.damped ? ", damped" : "");
            // An unresolved entry has no destination to show, so its "via" line is left out; the
            // metric line below is printed for both kinds.
            if (!n.unres_nh_tree)
                printf("  via %s, %s, metric %u\n", addr_text(n.dest_addr).c_str(), ifh_text(n.dest_intf).c_str(),
                       n.dest_metric);
            printf("  Metric computed: %u\n", n.dest_metric);
            if (!tid.empty())
                print_tracked_detail(conn, tid, n);
            printf("  Clients:");
            for (const rib_edm_nh_client_t *c = n.clients; c; c = c->next)
                printf(" %u", c->id);
            printf("\n");
            // The packing a client asked for; re-registration is a request,
            // never kept, so it has no text here.
            for (const rib_edm_nh_client_t *c = n.clients; c; c = c->next) {
                const std::pair<uint32_t, const char *> packs[] = {
                    {c->pack_mvpn, "pack MVPN"},          {c->pack_path_rt, "pack path RT"},
                    {c->pack_vrf_import_rt, "pack VRF import RT"}, {c->pack_source_as_rt, "pack source AS RT"},
                    {c->pack_source_rd, "pack source RD"}, {c->pack_mldp_root, "pack MLDP root"},
                    {c->pack_seg_nh, "pack SEG NH"}};
                printf("  Client %u:", c->id);
                // The separator doubles as a marker. It starts as a single space and becomes ", "
                // after the first text, so a space at the end means nothing was printed. Two flags
                // give "Client 5: pack MVPN, pack SEG NH" and none gives "Client 5: no packing".
                const char *sep = " ";
                for (const auto &[on, text] : packs)
                    if (on) {
                        printf("%s%s", sep, text);
                        sep = ", ";
                    }
                printf("%s\n", *sep == ' ' ? " no packing" : "");
            }
        }
        bag_free_indirections(&n, d);
    });
    if (rc && rc != DRAVO_ERR_NOT_FOUND) {
        fprintf(stderr, "next hops: %s\n", dravo_strerror(rc));
        return 1;
    }
    if (!shown)
        printf("No tracked next hop for %s\n", o.tracked.c_str());
    return 0;
}

// The neighbours, comma separated. The IPv6 program shows an IPv4
// neighbour as the record holds it, in the last four bytes: "::5.5.5.5".
std::string rpf_nbrs(const coprin6_edm_rpflist_obj_t &r)
{
    std::string s;
    for (uint32_t i = 0; i < r.nbr.count; i++) {
        char out[64] = "";
        // Each neighbour has its own family. The IPv4 program prints one with afi 2 as IPv6 and
        // reads the others as four bytes from the start of the field; the IPv6 program prints the
        // full 16 bytes for either kind.
        const rib_edm_rpf_nbr_obj_t &b = r.nbr.data[i];
        if (k_afi == 2 || b.afi == 2)
            inet_ntop(AF_INET6, b.ip_address, out, sizeof out);
        else
            inet_ntop(AF_INET, b.ip_address, out, sizeof out);
        s += (i ? ", " : "") + std::string(out);
    }
    return s;
}

// A list's flags by name, each closed by a comma; "0" without any.
std::string rpf_flags(uint32_t flags)
{
    // Bits without a name are kept together as one hexadecimal number so that none is lost: 0x2
    // gives "has ipv6 nbrs,", 0x4 gives "0x4," and 0x6 gives "has ipv6 nbrs, 0x4,".
    if (!flags)
        return "0";
    std::string s;
    if (flags & 0x2)
        s += "has ipv6 nbrs,";
    if (const uint32_t rest = flags & ~0x2u) {
        char hex[16];
        snprintf(hex, sizeof hex, "0x%x,", rest);
        s += (s.empty() ? "" : " ") + std::string(hex);
    }
    return s;
}

// The summary form shows reference count and flags and leaves the entry's name out. The route form
// needs the name, which show_rpf has turned into a prefix, and prints "none" when the list has no
// label.
void print_rpf(const std::string &name, const coprin6_edm_rpflist_obj_t &r, bool summary)
{
    if (summary)
        printf("%-15u%s                  %s\n", r.ref_count, rpf_flags(r.flags).c_str(), rpf_nbrs(r).c_str());
    else if (r.label == 0x100001)
        printf("%s         %s     %s             %s\n", name.c_str(), "none", r.sent_to_fib ? "Y" : "N",
               rpf_nbrs(r).c_str());
    else
        printf("%s         %u     %s             %s\n", name.c_str(), r.label, r.sent_to_fib ? "Y" : "N",
               rpf_nbrs(r).c_str());
}

// Routes with label-RPF lists (by prefix), or the lists themselves.
int show_rpf(dravo_conn_t conn, const opts &o)
{
    // These lists are filed by table id, so without one there is nothing to read. table_id has
    // already printed the reason.
    const std::string tid = table_id(conn, o);
    if (tid.empty())
        return 1;
    const bag_desc_t *d = desc(&coprin6_edm_rpflist_obj_bag, &coprin4_edm_rpflist_obj_bag);
    if (o.rpf_summary)
        printf("Refcount       Flags                  Neighbours\n");
    else
        printf("Prefix           Label     Sent to FIB   Neighbours\n");
    zumet rc = each_page(conn, "rpflist/table/" + tid + (o.rpf_summary ? "/summary/" : "/route/"),
                   [&](const std::string &entry, const std::string &data) {
                       coprin6_edm_rpflist_obj_t r{};
                       if (bag_decode(data.data(), (uint32_t)data.size(), &r, d) != 0)
                           return;
                       std::string shown = entry;
                       const size_t comma = entry.find(',');
                       // A route entry is named by address and length, both hexadecimal, with a
                       // comma between: an entry ending in ",18" is a /24. If the address cannot
                       // be converted, the raw name is printed instead of dropping the line. The
                       // summary needs no conversion, since print_rpf does not print the name
                       // there.
                       if (!o.rpf_summary && comma != std::string::npos) {
                           ip_addr_text_t a{};
                           char text[64] = "";
                           if (hex_string2ip_addr(entry.substr(0, comma).c_str(), &a) == 0 &&
                               ip_addr_string(&a, text, sizeof text) == 0)
                               shown = std::string(text) + "/" +
                                       std::to_string(strtoul(entry.c_str() + comma + 1, nullptr, 16));
                       }
                       print_rpf(shown, r, o.rpf_summary);
                       bag_free_indirections(&r, d);
                   });
    if (rc && rc != DRAVO_ERR_NOT_FOUND) {
        fprintf(stderr, "label-RPF lists: %s\n", dravo_strerror(rc));
        return 1;
    }
    return 0;
}

// The attribute table: the shared segment-list ids.
int show_attrs(dravo_conn_t conn)
{
    printf("Type             Value           Ref count\n");
    printf("------------     ------------    ------------\n");
    // The path names neither VRF nor table, so the listing is the same whatever -Z and -V say.
    zumet rc = each_page(conn, "vpnattrs/sl-id-info/", [&](const std::string &, const std::string &data) {
        rib_edm_sl_id_info_attr_t a{};
        // This record type is shared by both families, so the same descriptor stands in both
        // places.
        const bag_desc_t *d = desc(&rib_edm_sl_id_info_attr_bag, &rib_edm_sl_id_info_attr_bag);
        if (bag_decode(data.data(), (uint32_t)data.size(), &a, d) != 0)
            return;
        char value[24];
        // Formatted into its own buffer first, so that "0x" and digits are padded as one column.
        snprintf(value, sizeof value, "0x%x", a.SL_ID);
        printf("%-16s %-15s %u\n", a.Type == 1 ? "SRv6" : a.Type == 2 ? "MPLS" : "Invalid", value, a.RefCount);
    });
    if (rc && rc != DRAVO_ERR_NOT_FOUND) {
        fprintf(stderr, "attributes: %s\n", dravo_strerror(rc));
        return 1;
    }
    return 0;
}

// Lists the tables of all VRFs; the VRF and table options do not narrow it. With the summary the
// same walk runs without printing rows and only the totals appear.
int show_tables(dravo_conn_t conn, bool summary)
{
    std::vector<std::string> ids;
    if (!table_ids(conn, &ids))
        return 1;
    if (!summary)
        printf("%-12s %-20s %-20s %s\n", "Table", "VRF", "Name", "Prefixes");
    // Indexed by the SAFI itself, 1 for unicast and 2 for multicast, which leaves element 0 at
    // zero. A SAFI other than 2 is counted as unicast, which also keeps the index within the
    // array.
    uint32_t tables[3] = {}, prefixes[3] = {};
    each_table(conn, ids, [&](const std::string &, const coprin6_edm_table_t &t) {
        const uint32_t safi = t.safi == 2 ? 2 : 1;
        tables[safi]++;
        prefixes[safi] += t.current_prefix_count;
        if (!summary)
            printf("0x%-10x %-20s %-20s %u\n", t.tableid, t.vrf_name, t.table_name, t.current_prefix_count);
    });
    if (summary) {
        printf("Summary of number of tables and cumulative prefix counts in %s RIB:\n", k_afi == 1 ? "IPv4" : "IPv6");
        printf("          Number of unicast tables: %u\n", tables[1]);
        printf("  Total number of unicast prefixes: %u\n", prefixes[1]);
        printf("        Number of multicast tables: %u\n", tables[2]);
        printf("Total number of multicast prefixes: %u\n", prefixes[2]);
    }
    return 0;
}
// The table's opaques of one type (or all), each with its key and data
// as the RIB decodes them.
int show_opaques(dravo_conn_t conn, const opts &o)
{
    const int want = o.opaque_type_id;
    uint32_t count = 0;
    dravo_list_t list = nullptr;
    const std::string dir = table_path(o) + "opaque/";
    zumet rc = dravo_list(conn, dir.c_str(), nullptr, &count, &list, 0);
    // A table that has no opaque directory has no opaques: nothing is printed and the result is
    // success.
    if (rc == DRAVO_ERR_NOT_FOUND)
        return 0;
    if (rc) {
        fprintf(stderr, "opaques: %s\n", dravo_strerror(rc));
        return 1;
    }
    // A name is "client,protocol,type,key size,data size,key[:data]": its
    // first five commas part the keys of the opaque's path.
    std::vector<std::string> paths;
    const char *name;
    int32_t type;
    uint32_t len;
    while (dravo_list_next(list, &name, &type, &len) == 0) {
        std::string n = name;
        size_t at = 0;
        std::vector<size_t> commas;
        // Stops after five commas because the key that follows may contain commas of its own. From
        // "7,3,2,4,8,a,b" the positions 1, 3, 5, 7 and 9 are taken and the path becomes
        // "7/3/2/4/8/a,b". The increment moves the search past the comma just found.
        while (commas.size() < 5 && (at = n.find(',', at)) != std::string::npos)
            commas.push_back(at++);
        if (commas.size() < 5)
            continue;
        for (size_t c : commas)
            n[c] = '/';
        uint32_t t = 0;
        // The type is the third field, between the second and third separators. In "7/3/2/4/8/a,b"
        // they are at 3 and 5, so one character from position 4 is read: "2". A name whose type is
        // not a number is still listed when all types are wanted.
        const bool typed = parse_num(n.substr(commas[1] + 1, commas[2] - commas[1] - 1).c_str(), &t);
        if (want < 0 || (typed && (int)t == want))
            paths.push_back(dir + n);
    }
    dravo_list_free(list);
    const bag_desc_t *d = desc(&coprin6_edm_opaque_obj_bag, &coprin4_edm_opaque_obj_bag);
    int bad = 0;
    // Reading starts after the list has been released. A record that cannot be read or decoded
    // sets the exit status, and the remaining ones are still printed.
    for (const auto &path : paths) {
        void *buf = nullptr;
        uint32_t blen = 0;
        type = DRAVO_ITEM_DATATYPE_ANY;
        if (zumet g = dravo_item_get(conn, path.c_str(), &type, &buf, &blen, 0); g != 0) {
            // Gone between the list and the read.
            if (g != DRAVO_ERR_NOT_FOUND) {
                fprintf(stderr, "opaque: %s\n", dravo_strerror(g));
                bad = 1;
            }
            continue;
        }
        coprin6_edm_opaque_obj_t r{};
        if (bag_decode(buf, blen, &r, d) != 0) {
            fprintf(stderr, "an opaque record does not decode\n");
            free(buf);
            bad = 1;
            continue;
        }
        free(buf);
        printf("Opaque %s, client %u, protocol %u, distance %u, flags 0x%x, num backups: %u\n",
               show_edm_get_opaque_type_str(r.Type), r.ClientID, r.ProtocolID, r.Distance, r.Flags, r.NumBackups);
        printf("  key: %s\n", r.DecodedKey ? r.DecodedKey : "");
        printf("  data: %s\n", r.DecodedData ? r.DecodedData : "");
        bag_free_indirections(&r, d);
    }
    return bad;
}

// One client's opaque history, newest first, under a five-line header; a
// client without one prints nothing.
int print_client_opaque_history(dravo_conn_t conn, const std::string &id, const char *pname)
{
    // Reads the one record that holds the client's whole history. Most clients may have none, so a
    // missing record returns 0 in silence; other errors name the client and return 1.
    void *buf = nullptr;
    uint32_t blen = 0;
    int32_t type = DRAVO_ITEM_DATATYPE_ANY;
    zumet rc = dravo_item_get(conn, ("client/" + id + "/redist/opaque").c_str(), &type, &buf, &blen, 0);
    if (rc == DRAVO_ERR_NOT_FOUND)
        return 0;
    if (rc) {
        fprintf(stderr, "client %s: %s\n", id.c_str(), dravo_strerror(rc));
        return 1;
    }
    const bag_desc_t *d = desc(&coprin6_edm_client_redist_opaque_bag, &coprin4_edm_client_redist_opaque_bag);
    coprin6_edm_client_redist_opaque_t h{};
    // The result is kept so that the buffer can be freed in one place for both outcomes.
    const bool ok = bag_decode(buf, blen, &h, d) == 0;
    free(buf);
    if (!ok) {
        fprintf(stderr, "an opaque history record does not decode\n");
        return 1;
    }
    printf("Opaque history of client %s (%s): %u entries, newest first\n", id.c_str(), pname, h.num_history_opaques);
    printf("Codes: D - deleted\n\n");
    printf("   %-20s %-12s %-6s %-20s %s\n", "Type", "Table", "Size", "Time", "Key");
    printf("   %-20s %-12s %-6s %-20s %s\n", "--------------------", "------------", "------", "--------------------",
           "------------");
    // Prints the entries in the order they are linked in the record; the order that the heading
    // promises comes from there. The time and key texts may be null and are printed as empty then.
    for (const coprin6_edm_client_history_opaque_t *e = h.opaques; e; e = e->Next) {
        char table[16];
        snprintf(table, sizeof table, "0x%x", e->TableId);
        printf("%c  %-20s %-12s %-6u %-20s %s\n", e->IsDeleted ? 'D' : ' ', show_edm_get_opaque_type_str(e->Type), table,
               e->DataSize, e->OpaqueModifyTime ? e->OpaqueModifyTime : "", e->DecodedKey ? e->DecodedKey : "");
    }
    bag_free_indirections(&h, d);
    return 0;
}

int show_opaque_history(dravo_conn_t conn, const opts &o)
{
    auto v = client_records(conn);
    int bad = 0, found = 0;
    for (const auto &c : v) {
        // Tests the option's text and not the number, because 0 is a valid client id: -O 0 selects
        // client 0, while no -O leaves history_id at 0 as well and must show all clients.
        if (!o.history_client.empty() && c.second.ClientID != o.history_id)
            continue;
        found = 1;
        bad |= print_client_opaque_history(conn, c.first, c.second.pname ? c.second.pname : "");
    }
    free_clients(v);
    // Having no clients at all is an error only when one was asked for by id.
    if (!o.history_client.empty() && !found) {
        fprintf(stderr, "no client %s\n", o.history_client.c_str());
        return 1;
    }
    return bad;
}
}  // namespace

// The node whose role file under the root says "active"; empty when the
// process manager elects no roles here.
std::string active_node()
{
    char dir[PLAT_PATH_MAX];
    // An empty result is not a failure: main then leaves the environment as it is and reads from
    // the node it runs on or was told to use.
    if (plat_path("/var/run/sysmgr/roles", dir, sizeof dir) != 0)
        return "";
    DIR *d = opendir(dir);
    if (!d)
        return "";
    std::string found;
    while (dirent *e = readdir(d)) {
        // Skips "." and "..", and hidden files with them.
        if (e->d_name[0] == '.')
            continue;
        char role[16];
        std::string path = std::string(dir) + "/" + e->d_name;
        // A role file that cannot be read is passed over like one with another role. The search
        // ends at the first active node.
        if (sysmgr_role_file_read(path.c_str(), role, sizeof role) == 0 && strcmp(role, "active") == 0) {
            // The file name is the node's, "/" written as "_".
            found = e->d_name;
            // Turns the file name back into the node's name: "0_1_2" becomes "0/1/2".
            for (char &ch : found)
                if (ch == '_')
                    ch = '/';
            break;
        }
    }
    closedir(d);
    return found;
}

// Checks the whole command line first, then resolves the interface, picks the node, binds the
// store and confirms the VRF, and only then runs a single listing, whose result is the exit
// status. Usage errors are thus reported without contacting any service.
int main(int argc, char **argv)
{
    const char *prog = argv[0];
    // Help is recognised only as the sole argument and goes to standard output with status 0. Next
    // to other options -h falls to the unknown option branch, which prints to standard error and
    // returns 2.
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf(k_usage, prog);
        printf("  -X 0x%x (this program's family), -Y 0x1 unicast or 0x2 multicast, -Z the VRF, -V the table "
               "(\"________\": the VRF's default)\n"
               "  (none), -r  the route table; -d each path's labels; -I with -d: NHIDs, segment-list ids, flags\n"
               "  -p <prefix/len>  one route      -C  the clients      -c <client>  a client's statistics\n"
               "  -t [-m]  the tables (-m: their summary)   -s [-n <next hop>]  the shared paths   -S [-p <prefix/len>] [-d]  the shared "
               "path lists\n"
               "  -b -p <prefix/len>  the prefix's routes, backups marked \"Backup\"   -9 <address>  tracked next "
               "hops\n"
               "  -R [-u]  routes with label-RPF lists, -u the lists   -A  the attribute table\n"
               "  -o <type>  the opaques of a type (\"attribute\" to \"policy\", \"\" all)   -H [-O <client id>]  the "
               "opaque history, of all clients or one\n"
               "  -w  wide   -P <protocol>  one protocol's routes   -i <interface>  routes through it   -q  quarantined "
               "routes\n"
               "  -N <node>  read as a reader on that node (a standby's node shows the standby's view); by default\n"
               "             the node the process manager made active\n",
               k_afi);
        return 0;
    }
    opts o;
    std::string node;
    bool have_x = false, have_y = false, have_z = false, have_v = false;
    int c;
    while ((c = getopt(argc, argv, "X:Y:Z:V:rdIp:Cc:tmsSn:b9:RuAwP:i:qo:HO:N:")) != -1) {
        switch (c) {
        // The flag records that the number was readable, not just that the option was there, so
        // "-X abc" ends in the message that -X is needed. An empty -Z or -V counts as missing in
        // the same way.
        case 'X': have_x = parse_num(optarg, &o.afi); break;
        case 'Y': have_y = parse_num(optarg, &o.safi); break;
        case 'Z': o.vrf = optarg, have_z = !o.vrf.empty(); break;
        case 'V': o.table = optarg, have_v = !o.table.empty(); break;
        // Accepted without effect, since the route table is what main shows when no other listing
        // is chosen.
        case 'r': break;
        case 'd': o.detail = true; break;
        case 'I': o.internal = true; break;
        case 'p': o.prefix = optarg; break;
        case 'C': o.clients = true; break;
        case 'c': o.client = optarg; break;
        case 't': o.tables = true; break;
        case 'm': o.summary = true; break;
        case 's': o.psdb = true; break;
        case 'S': o.plsdb = true; break;
        case 'n': o.nexthop = optarg; break;
        case 'b': o.backup = true; break;
        case '9': o.tracked = optarg; break;
        case 'R': o.rpf = true; break;
        case 'u': o.rpf_summary = true; break;
        case 'A': o.attrs = true; break;
        case 'w': o.wide = true; break;
        case 'P': o.proto = optarg; break;
        case 'i': o.intf = optarg; break;
        case 'q': o.quarantine = true; break;
        case 'o': o.opaques = true, o.opaque_type = optarg; break;
        case 'H': o.history = true; break;
        case 'O': o.history_client = optarg; break;
        case 'N': node = optarg; break;
        default: return usage(prog, "unknown option");
        }
    }
    if (optind != argc)
        return usage(prog, "unexpected argument");
    if (!o.history_client.empty() && !o.history)
        return usage(prog, "-O goes with -H");
    // The lookup is skipped for an empty type, which leaves the id at -1 and so selects all types.
    // Otherwise the assignment inside the condition stores the id, and a negative one means that
    // the name is unknown.
    if (o.opaques && !o.opaque_type.empty() &&
        (o.opaque_type_id = show_edm_opaque_type_from_str(o.opaque_type.c_str())) < 0)
        return usage(prog, "unknown opaque type (\"attribute\" to \"policy\")");
    if (!o.history_client.empty() && (!parse_num(o.history_client.c_str(), &o.history_id) || o.history_id > 0xffff))
        return usage(prog, "-O takes a client id from 0 to 65535");
    if (!have_x || !have_y || !have_z || !have_v)
        return usage(prog, "-X, -Y, -Z and -V are needed");
    if (o.afi != k_afi)
        return usage(prog, k_afi == 1 ? "this program shows the IPv4 RIB (-X 0x1)" : "this program shows the IPv6 RIB (-X 0x2)");
    if (o.safi != 1 && o.safi != 2)
        return usage(prog, "-Y is 0x1 (unicast) or 0x2 (multicast)");
    // Done before the names are used anywhere, since the store paths and table_id both go by
    // "default".
    if (o.table == "________")
        o.table = "default";
    // A "/" in the table name would split it into several components of the store path, so it is
    // refused here.
    if (o.vrf.size() > 32 || o.table.size() > 32 || o.table.find('/') != std::string::npos)
        return usage(prog, "VRF and table names are at most 32 characters without \"/\"");
    if (!resolve_intf(o))
        return 1;
    // The data store answers a reader from its own node first, and a
    // standby serves the active's root too: read where the active runs.
    if (node.empty())
        node = active_node();
    // Has to happen before dravo_bind, so that the bind sees the chosen node. A node given with -N
    // wins over the elected one, and when neither is known the variable is left untouched.
    if (!node.empty() && setenv("TESSA_NODE_NAME", node.c_str(), 1) != 0)
        return usage(prog, "cannot take the node name");
    dravo_conn_t conn = nullptr;
    if (zumet rc = dravo_bind(&conn, k_root, DRAVO_BIND_OPTION_OPER); rc != 0) {
        fprintf(stderr, "%s: cannot reach the data store: %s\n", prog, dravo_strerror(rc));
        return 1;
    }
    int rc;
    // The VRF check comes first, so it guards every listing below. After that the first match
    // wins, which makes the order matter: -p is tested last among the options because -S and -b
    // use it as well, and "-S -p" must reach the path lists and not the single route.
    if (!vrf_known(conn, prog, o))
        rc = 1;
    else if (o.clients)
        rc = show_clients(conn);
    else if (!o.client.empty())
        rc = show_client_stats(conn, o);
    else if (o.tables)
        rc = show_tables(conn, o.summary);
    else if (o.psdb)
        rc = show_psdb(conn, o);
    else if (o.plsdb)
        rc = show_plsdb(conn, o);
    else if (o.backup)
        rc = show_backup(conn, o);
    else if (!o.tracked.empty())
        rc = show_tracked(conn, o);
    else if (o.rpf)
        rc = show_rpf(conn, o);
    else if (o.attrs)
        rc = show_attrs(conn);
    else if (o.opaques)
        rc = show_opaques(conn, o);
    else if (o.history)
        rc = show_opaque_history(conn, o);
    else if (!o.prefix.empty())
        rc = show_prefix(conn, o);
    else
        rc = show_routes(conn, o);
    // The listings return instead of exiting, so the connection is released on success and failure
    // alike.
    dravo_unbind(conn);
    return rc;
}
