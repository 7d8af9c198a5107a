// Two clients of a running RIB server: a producer adds a few routes as the
// protocol "static", a consumer registered for the whole table (or for one
// protocol) fetches them and prints each one as its handler gets it; then
// the first route as a lookup answers it.
//   coprin_try [4|6] [routes] [protocol]
#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>

#include "coprin.h"
#include "coprin_batch.h"
#include "coprin_fetch.h"
#include "coprin_route_generic.h"
#include "zumet.h"
#include "plat_root.h"
#include "plat_usage.h"
#include "tarnel/rib_lib_api.h"

namespace {
const char kUsage[] =
    "usage: coprin_try [4|6] [ROUTES] [PROTOCOL] [HOLD]\n"
    "  two clients of a running RIB server of the family (default 6): a producer adds ROUTES routes\n"
    "  (default 3) as the protocol static; a consumer registered for the whole table, or for PROTOCOL\n"
    "  only, fetches and prints them; then the first route as a lookup answers it; the producer keeps its\n"
    "  routes for HOLD seconds (default 0, at most 3600) before it leaves; ROUTES is 1 to 255\n";

// A whole decimal number within [lo, hi].
bool number(const char *text, long lo, long hi, int *out)
{
    char *end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno || end == text || *end || v < lo || v > hi)
        return false;
    *out = static_cast<int>(v);
    return true;
}

// " (text)" of a failed status; nothing for success.
std::string why(zumet st) { return st ? std::string(" (") + zumet_strerror(st) + ")" : std::string(); }

struct seen {
    uint32_t afi;
    int routes = 0, converged = 0;
    std::map<uint16_t, std::string> *names = nullptr;
};

void on_route(uint32_t, coprin_route2 *r, void *user)
{
    auto *s = static_cast<seen *>(user);
    char pfx[INET6_ADDRSTRLEN], nh[INET6_ADDRSTRLEN] = "-";
    int af = s->afi == 1 ? AF_INET : AF_INET6;
    inet_ntop(af, r->prefix, pfx, sizeof pfx);
    if (r->path_count)
        inet_ntop(af, reinterpret_cast<const coprin_path *>(r->paths)->nh_address, nh, sizeof nh);
    printf("route %s/%u via %s protocol %u paths %u\n", pfx, r->prefix_len, nh, r->source, r->path_count);
    s->routes++;
}
void on_converge(uint32_t table, void *user)
{
    static_cast<seen *>(user)->converged++;
    printf("table 0x%x converged\n", table);
}
}  // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (plat_is_help_option(argv[i]))
            return plat_usage_help(kUsage);
        if (argv[i][0] == '-')
            return plat_usage_error("coprin_try", argv[i], kUsage);
    }
    if (argc > 1 && strcmp(argv[1], "4") != 0 && strcmp(argv[1], "6") != 0) {
        fprintf(stderr, "coprin_try: family %s is neither 4 nor 6\n", argv[1]);
        return plat_usage_error("coprin_try", nullptr, kUsage);
    }
    uint32_t afi = argc > 1 && atoi(argv[1]) == 4 ? 1 : 2;
    // Route N is 10.77.N.0/24 or 2001:db8:N::/48: at most 255 distinct ones.
    int n = 3, hold = 0;
    if (argc > 2 && !number(argv[2], 1, 255, &n)) {
        fprintf(stderr, "coprin_try: ROUTES %s is not a number from 1 to 255\n", argv[2]);
        return plat_usage_error("coprin_try", nullptr, kUsage);
    }
    const char *proto = argc > 3 ? argv[3] : "";
    if (argc > 4 && !number(argv[4], 0, 3600, &hold)) {
        fprintf(stderr, "coprin_try: HOLD %s is not a number of seconds from 0 to 3600\n", argv[4]);
        return plat_usage_error("coprin_try", nullptr, kUsage);
    }
    if (argc > 5) {
        fprintf(stderr, "coprin_try: too many arguments (%s ...)\n", argv[5]);
        return plat_usage_error("coprin_try", nullptr, kUsage);
    }
    uint32_t table = afi == 1 ? 0xE0000000u : 0xE0800000u;
    bool v4 = afi == 1;
    coprin_conn_p prod = nullptr, cons = nullptr;
    if (coprin_bind(afi, &prod) < 0 || coprin_bind(afi, &cons) < 0) {
        // Named as the user gave the family, with where it was looked for.
        const char *server = v4 ? "coprin4" : "coprin6";
        std::string chan = std::string("/dev/ip/") + server;
        char at[PLAT_PATH_MAX];
        if (plat_path(chan.c_str(), at, sizeof at) == 0)
            chan = at;
        fprintf(stderr, "coprin_try: no IPv%d RIB server answers at %s\n  is %s running under this TESSA_ROOT, %s?\n",
                v4 ? 4 : 6, chan.c_str(), server, plat_root());
        return 1;
    }
    // The producer's protocol and routes: sent at first and again after a
    // re-bind, when the server taking over asks for them.
    rib_batch_buffer *b = (v4 ? coprin4_batch_buffer_allocate : coprin6_batch_buffer_allocate)(0);
    rib_batch_args_out *out = (v4 ? coprin4_batch_args_out_allocate : coprin6_batch_args_out_allocate)();
    auto produce = [&] {
        rib_batch_proto_chain *ch = (v4 ? coprin4_batch_proto_buffer_allocate : coprin6_batch_proto_buffer_allocate)(1);
        coprin_batch_proto_reg reg{};
        reg.name_id = 3;  // static
        reg.tableid = table;
        reg.distance = 1;
        (v4 ? coprin4_batch_buffer_add_proto : coprin6_batch_buffer_add_proto)(ch, &reg);
        coprin_batch_proto_result pr[1] = {};
        uint32_t cnt = 0;
        (v4 ? coprin4_batch_proto_buffer_send : coprin6_batch_proto_buffer_send)(prod, ch, pr, 1, &cnt);
        (v4 ? coprin4_batch_proto_buffer_free : coprin6_batch_proto_buffer_free)(ch);
        (v4 ? coprin4_batch_buffer_init : coprin6_batch_buffer_init)(b, table, pr[0].protoid);
        for (int i = 1; i <= n; i++) {
            uint8_t p[16] = {}, nh[16] = {};
            if (v4) {
                p[0] = 10, p[1] = 77, p[2] = (uint8_t)i;
                nh[0] = 192, nh[2] = 2, nh[3] = 1;
            } else {
                p[0] = 0x20, p[1] = 0x01, p[2] = 0x0d, p[3] = 0xb8, p[5] = (uint8_t)i;
                nh[0] = 0xfe, nh[1] = 0x80, nh[15] = 1;
            }
            (v4 ? coprin4_batch_buffer_add_route : coprin6_batch_buffer_add_route)(b, p, v4 ? 24 : 48, 0, 0);
            (v4 ? coprin4_batch_buffer_add_path : coprin6_batch_buffer_add_path)(b, 0, 0, nh, nullptr, 0, 0, 0);
        }
        return (v4 ? coprin4_batch_buffer_send : coprin6_batch_buffer_send)(prod, b, out);
    };
    uint16_t pid = 0;
    zumet st = coprin_protocol_redist2(cons, proto, "", table, COPRIN_REDIST_REGISTER, COPRIN_UPDATE_MODE_ROUTE2, &pid);
    printf("consumer registered for table 0x%x: status 0x%x%s, protocol id 0x%x (%s%s)\n", table, st,
           why(st).c_str(), pid, proto[0] ? "protocol " : "whole table", proto);
    int br = produce();
    printf("producer sent %d routes: %s\n", n, rib_batch_result_to_string(br));
    seen s;
    s.afi = afi;
    // Fetches until end of data; a second round catches a last pass.
    for (int round = 0; round < 2 && (s.routes < n || !s.converged); round++)
        st = coprin_fetch_update(cons, &s, COPRIN_FETCH_ROUTE2, (void *)on_route, COPRIN_FETCH_CONVERGE,
                                 (void *)on_converge, COPRIN_FETCH_END);
    printf("end of data: %d routes read, fetch status 0x%x%s\n", s.routes, st, why(st).c_str());
    uint8_t first[16] = {};
    if (v4)
        first[0] = 10, first[1] = 77, first[2] = 1;
    else
        first[0] = 0x20, first[1] = 0x01, first[2] = 0x0d, first[3] = 0xb8, first[5] = 1;
    int found = 0;
    coprin_route2 *r = nullptr;
    zumet ls = coprin_route_lookup2(cons, table, first, v4 ? 24 : 48, 0, &found, &r);
    if (found && r) {
        char pfx[INET6_ADDRSTRLEN];
        inet_ntop(v4 ? AF_INET : AF_INET6, r->prefix, pfx, sizeof pfx);
        printf("lookup %s/%u: protocol %u, %u path(s), table version %llu, changed at %llu ns\n", pfx, r->prefix_len,
               r->source, r->path_count, (unsigned long long)r->table_version,
               (unsigned long long)r->modify_time_ns);
        free(r);
    } else {
        printf("lookup: no route, status 0x%x%s\n", ls, why(ls).c_str());
    }
    // A producer's routes go with its channel: holding it lets forwarding's
    // show be read meanwhile. A server that goes (its standby taking over)
    // is followed: the producer re-binds and sends its protocol and routes
    // again, which renews the routes the new active kept for it.
    if (hold > 0) {
        hold = hold > 3600 ? 3600 : hold;
        printf("holding the routes for %d s\n", hold);
        fflush(stdout);
        for (int tenths = 0; tenths < hold * 10; tenths++) {
            usleep(100000);
            uint32_t cid = coprin_get_my_client_id(prod);
            int f = 0;
            coprin_route2 *lr = nullptr;
            zumet alive = coprin_route_lookup2(prod, table, first, v4 ? 24 : 48, 0, &f, &lr);
            free(lr);
            if (alive == 0 && cid != 0xFFFFFFFFu)
                continue;
            if (coprin_rebind(prod) < 0)
                continue;
            br = produce();
            printf("re-bound to the RIB server as client %u: sent %d routes again: %s\n", coprin_get_my_client_id(prod),
                   n, rib_batch_result_to_string(br));
            fflush(stdout);
        }
    }
    (v4 ? coprin4_batch_args_out_free : coprin6_batch_args_out_free)(out);
    (v4 ? coprin4_batch_buffer_free : coprin6_batch_buffer_free)(b);
    coprin_unbind(&cons);
    coprin_unbind(&prod);
    if (s.routes >= n)
        return 0;
    // The RIB registers a consumer for any protocol name, one it does not
    // know included; only the producer's own protocol carries these routes.
    if (proto[0] && strcmp(proto, "static") != 0)
        fprintf(stderr, "coprin_try: %d of %d routes read: the consumer is registered for protocol %s, and the "
                "producer sends its routes as the protocol static\n", s.routes, n, proto);
    else
        fprintf(stderr, "coprin_try: %d of %d routes read\n", s.routes, n);
    return 1;
}
