// Two nodes under one root, a supervisor of the RIB server on each: the
// standby node's server binds to the active one as a client and mirrors
// its routes and opaque data; when the active node dies the standby takes
// over with every route and opaque, and the node that comes back mirrors
// the new active.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bag.h"
#include "coprin.h"
#include "coprin4_edm_bag.h"
#include "coprin6_edm_bag.h"
#include "coprin_batch.h"
#include "coprin_batch_aft.h"
#include "coprin_batch_generic.h"
#include "coprin_batch_route.h"
#include "coprin_fetch.h"
#include "coprin_route_generic.h"
#include "coprin_srv6.h"
#include "dravo.h"
#include "dravo_testsupport.h"
#include "plat_root.h"
#include "rib_scenario_addr.h"
#include "rib_scenario_events.h"
#include "sidmgr_edm_bag.h"
#include "sidmgr_types.h"
#include "sysmgr.h"
#include "tessa_test.h"

namespace {
using rib_scenario::nexthop;
using rib_scenario::prefix_of;
using tessa_test::Proc;

struct family {
    uint32_t afi;
    const char *prog;
    uint32_t table;
};

// A connection of the test, unbound however the test ends.
struct bound {
    coprin_conn_p c = nullptr;
    bound() = default;
    bound(const bound &) = delete;
    bound &operator=(const bound &) = delete;
    ~bound() { coprin_unbind(&c); }
};

constexpr uint32_t k_routes = 10000, k_next_hops = 16, k_per_batch = 500, k_ifh = 0x100;

// A consumer of the table's routes: the deletes it sees, and whether the
// route of one prefix came with paths.
struct table_consumer : rib_scenario::route_consumer<table_consumer> {
    table_consumer(uint32_t family, rib_scenario::addr m, uint8_t len)
        : route_consumer(family), marker(m), marker_len(len)
    {
    }
    rib_scenario::addr marker;
    uint8_t marker_len;
    uint32_t deletes = 0;
    bool marker_seen = false;
    static void on_route(uint32_t, coprin_route2 *r, void *user)
    {
        auto *c = static_cast<table_consumer *>(user);
        std::lock_guard<std::mutex> g(c->mu);
        if (r->path_count == 0)
            c->deletes++;
        else if (r->prefix_len == c->marker_len && memcmp(r->prefix, c->marker.b, c->afi == 1 ? 4 : 16) == 0)
            c->marker_seen = true;
    }
};

class RibMirror : public ::testing::TestWithParam<family> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(broker_.ready());
        // The interface manager is up (its file exists): the standby waits
        // for its interfaces before binding.
        std::filesystem::create_directories(root_.host("/etc/imc"));
        std::ofstream(root_.host("/etc/imc/interfaces")) << "0x100 HundredGigE0/0/0/0\n";
        // The standby binds to the active only after the end of configuration.
        dravo_conn_t ipc = nullptr;
        ASSERT_EQ(dravo_bind(&ipc, "/ipc/gl/config/startup/", DRAVO_BIND_OPTION_OPER), 0u);
        int32_t one = 1;
        ASSERT_EQ(dravo_item_set(ipc, "done", DRAVO_ITEM_DATATYPE_INT32, &one, 4, 0), 0u);
        dravo_unbind(ipc);
        // The servers' standby lines go to the debug log a failure prints.
        for (const char *root : {"/debug/ipv6/rib/", "/debug/ipv4/rib/"}) {
            dravo_conn_t dbg = nullptr;
            ASSERT_EQ(dravo_bind(&dbg, root, DRAVO_BIND_OPTION_DEFAULT), 0u);
            ASSERT_EQ(dravo_item_set(dbg, "slave", DRAVO_ITEM_DATATYPE_INT32, &one, 4, 0), 0u);
            dravo_unbind(dbg);
        }
    }
    bool v4() const { return GetParam().afi == 1; }
    uint8_t plen() const { return v4() ? 24 : 48; }
    Proc sup(const std::string &node)
    {
        return Proc({tessa_test::bin_path("sysmgr"), "-r", "-w", "/var/run/dravo/dravod.sock",
                     tessa_test::bin_path(GetParam().prog)},
                    {{"TESSA_NODE_NAME", node}, {"RIB_STARTUP_PERIOD_SECS", "1"}},
                    root_.host("/sup-" + node.substr(2, 3) + ".out"));
    }
    std::string role_of(const std::string &node)
    {
        char path[PLAT_PATH_MAX];
        EXPECT_EQ(sysmgr_role_file(node.c_str(), path, sizeof path), 0);
        return tessa_test::read_file(path);
    }
    pid_t server_pid()
    {
        return (pid_t)atoi(tessa_test::read_file(root_.host("/var/run/sysmgr/procs/" + prog())).c_str());
    }
    std::string prog() const { return GetParam().prog; }
    bool served_by(const std::string &chan, pid_t pid)
    {
        std::error_code ec;
        std::string to = std::filesystem::read_symlink(root_.host("/dev/ip/" + chan), ec).string();
        const std::string tail = "_" + std::to_string(pid);
        return !ec && to.size() > tail.size() && to.compare(to.size() - tail.size(), std::string::npos, tail) == 0;
    }
    // The supervisors' lines, the system log and the servers' standby
    // lines, each mirrored route's line only counted.
    std::string out()
    {
        std::string s = tessa_test::read_file(root_.host("/sup-RP0.out")) + tessa_test::read_file(root_.host("/sup-RP1.out")) +
                        "--- syslog\n" + tessa_test::read_file(root_.host("/var/log/syslog")) + "--- debug\n";
        std::istringstream debug(tessa_test::read_file(root_.host("/var/log/debug")));
        std::map<std::string, uint32_t> routes;
        for (std::string line; std::getline(debug, line);) {
            if (line.find(" received route ") == std::string::npos) {
                s += line + "\n";
                continue;
            }
            // "<time> <node> <program>[<pid>]: ...": counted per process.
            std::istringstream words(line);
            std::string when, node, who;
            words >> when >> node >> who;
            routes[node + " " + who]++;
        }
        for (const auto &[who, n] : routes)
            s += who + " " + std::to_string(n) + " mirrored route lines\n";
        return s;
    }
    uint16_t reg(coprin_conn_p c, uint8_t name_id = 3, uint64_t flags = 0)
    {
        rib_batch_proto_chain *ch = v4() ? coprin4_batch_proto_buffer_allocate(1) : coprin6_batch_proto_buffer_allocate(1);
        coprin_batch_proto_reg r{};
        r.name_id = name_id;
        r.flags = flags;
        r.tableid = GetParam().table;
        r.distance = 1;
        r.purge_time = 600;
        EXPECT_EQ(v4() ? coprin4_batch_buffer_add_proto(ch, &r) : coprin6_batch_buffer_add_proto(ch, &r), 1);
        coprin_batch_proto_result res[1];
        uint32_t n = 0;
        v4() ? coprin4_batch_proto_buffer_send(c, ch, res, 1, &n) : coprin6_batch_proto_buffer_send(c, ch, res, 1, &n);
        v4() ? coprin4_batch_proto_buffer_free(ch) : coprin6_batch_proto_buffer_free(ch);
        return n == 1 ? res[0].protoid : 0xFFFF;
    }
    // Routes 0..n-1, route i over next hop nh_base + i % 16; or their delete.
    void add_routes(coprin_conn_p c, uint16_t proto, uint32_t n, uint32_t nh_base, bool del)
    {
        rib_batch_buffer *b = coprin_batch_buffer_allocate(c);
        rib_batch_args_out *o = v4() ? coprin4_batch_args_out_allocate() : coprin6_batch_args_out_allocate();
        for (uint32_t first = 0; first < n; first += k_per_batch) {
            coprin_batch_buffer_init(c, b, GetParam().table, proto);
            for (uint32_t i = first; i < first + k_per_batch && i < n; i++) {
                rib_scenario::addr p = prefix_of(GetParam().afi, i),
                                   h = nexthop(GetParam().afi, nh_base + i % k_next_hops);
                ASSERT_EQ(coprin_batch_buffer_add_route(c, b, p.b, plen(), 0, 0), 1);
                if (del)
                    ASSERT_EQ(coprin_batch_buffer_delete_path(c, b, h.b, k_ifh, 0), 1);
                else
                    ASSERT_EQ(coprin_batch_buffer_add_path(c, b, k_ifh, 0, h.b, 0, nullptr, 0, 0, 0), 1);
            }
            ASSERT_GE(coprin_batch_buffer_send(c, b, o), 0);
        }
        v4() ? coprin4_batch_args_out_free(o) : coprin6_batch_args_out_free(o);
        coprin_batch_buffer_free(c, b);
    }
    // Route i over next hop 0 with a local label (0x100001: none).
    void add_labelled(coprin_conn_p c, uint16_t proto, uint32_t i, uint32_t label)
    {
        rib_batch_buffer *b = coprin_batch_buffer_allocate(c);
        rib_batch_args_out *o = v4() ? coprin4_batch_args_out_allocate() : coprin6_batch_args_out_allocate();
        coprin_batch_buffer_init(c, b, GetParam().table, proto);
        rib_scenario::addr p = prefix_of(GetParam().afi, i), h = nexthop(GetParam().afi, 0);
        EXPECT_EQ(coprin_batch_buffer_init_route(c, b, p.b, plen()), 1);
        EXPECT_EQ(coprin_batch_buffer_route_set_local_label(c, b, label), 1);
        EXPECT_EQ(coprin_batch_buffer_add_route3(c, b), 1);
        EXPECT_EQ(coprin_batch_buffer_add_path(c, b, k_ifh, 0, h.b, 0, nullptr, 0, 0, 0), 1);
        EXPECT_GE(coprin_batch_buffer_send(c, b, o), 0);
        v4() ? coprin4_batch_args_out_free(o) : coprin6_batch_args_out_free(o);
        coprin_batch_buffer_free(c, b);
    }
    // The local label of route i: 0 while the server has no such route.
    uint32_t label_of(coprin_conn_p c, uint32_t i)
    {
        coprin_route2 *r;
        uint32_t l = lookup(c, i, &r) == 1 && r ? r->local_label : 0;
        free(r);
        return l;
    }
    // The route of prefix i as the server holds it: 0 when it has none.
    int lookup(coprin_conn_p c, uint32_t i, coprin_route2 **r)
    {
        rib_scenario::addr p = prefix_of(GetParam().afi, i);
        int found = 0;
        *r = nullptr;
        if (coprin_route_lookup2(c, GetParam().table, p.b, plen(), 0, &found, r) != 0)
            return 0;
        return found;
    }
    uint32_t routes_held(coprin_conn_p c)
    {
        uint32_t n = 0;
        for (uint32_t i = 0; i < k_routes; i++) {
            coprin_route2 *r;
            if (lookup(c, i, &r) == 1)
                n++;
            free(r);
        }
        return n;
    }
    // Until the standby holds the last route sent (the rest came before
    // it): true once it does, false when it stops gaining routes first.
    bool mirrored(coprin_conn_p c)
    {
        auto last_found = [&] {
            coprin_route2 *r;
            int f = lookup(c, k_routes - 1, &r);
            free(r);
            return f == 1;
        };
        // A standby that is still binding has none of the routes yet: it
        // fails only after two waits in a row in which it gained none.
        for (uint32_t before = 0, stalls = 0;;) {
            if (tessa_test::wait_for(last_found))
                return true;
            uint32_t now = 0;
            for (uint32_t i = 0; i < k_routes; i += k_routes / 100) {
                coprin_route2 *r;
                now += lookup(c, i, &r) == 1;
                free(r);
            }
            stalls = now > before ? 0 : stalls + 1;
            if (stalls >= 2)
                return false;
            before = now;
        }
    }
    // What a sample of routes is on one server, next hops and NHIDs included.
    std::vector<std::string> sample(coprin_conn_p c)
    {
        std::vector<std::string> s;
        for (uint32_t i = 0; i < k_routes; i += k_routes / 1000) {
            coprin_route2 *r;
            std::string v = "none";
            if (lookup(c, i, &r) == 1 && r) {
                coprin_redist_path_iter it;
                const coprin_path *p = nullptr;
                v = std::to_string(r->prefix_len) + " d" + std::to_string(r->distance) + " n" +
                    std::to_string(r->path_count);
                for (coprin_redist_route_get_first_path(r, &it, &p); p; coprin_redist_route_get_next_path(&it, &p))
                    v += " nh" + std::to_string(p->nh_address[v4() ? 3 : 15]) + " if" + std::to_string(p->ifh) +
                         " id" + std::to_string(p->nhid);
            }
            free(r);
            s.push_back(v);
        }
        return s;
    }

    // An opaque of type 1 (the producer's protocol reads it) under key.
    void add_opaque(coprin_conn_p c, uint16_t proto, const std::string &key, const std::string &data)
    {
        rib_batch_buffer *b = coprin_batch_buffer_allocate(c);
        rib_batch_args_out *o = v4() ? coprin4_batch_args_out_allocate() : coprin6_batch_args_out_allocate();
        coprin_batch_buffer_init(c, b, GetParam().table, proto);
        EXPECT_EQ(coprin_batch_buffer_opaque_add_init(c, b, 1, (uint32_t)key.size(), (uint32_t)data.size()), 1);
        EXPECT_EQ(coprin_batch_buffer_opaque_set_key(b, (uint32_t)key.size(), key.data()), 1);
        EXPECT_EQ(coprin_batch_buffer_opaque_set_data(b, (uint32_t)data.size(), data.data()), 1);
        EXPECT_EQ(coprin_batch_buffer_opaque_set_done(b), 1);
        EXPECT_GE(coprin_batch_buffer_send(c, b, o), 0);
        v4() ? coprin4_batch_args_out_free(o) : coprin6_batch_args_out_free(o);
        coprin_batch_buffer_free(c, b);
    }
    // The data of the type-1 opaque under key as a consumer of one server
    // reads it (bound by bind_fn), once it is want or the wait ends: the
    // last data seen, empty while none comes.
    std::string opaque_on(int (*bind_fn)(uint32_t, coprin_conn_p *), const std::string &key, const std::string &want)
    {
        bound cons;
        if (bind_fn(GetParam().afi, &cons.c) < 0)
            return "";
        uint32_t count = 0;
        if (coprin_redist_batch_init2(cons.c, 18, 0) != 0 ||
            coprin_batch_register_as_opaque_consumer(cons.c, 1, GetParam().table, 1u << 1, &count) != 0 ||
            coprin_redist_batch_finish(cons.c, &count) != 0)
            return "";
        std::map<std::string, std::string> seen;
        tessa_test::wait_for([&] {
            coprin_fetch_update(cons.c, &seen, RIB_REDIST_OPAQUE_CALLBACK,
                                +[](uint32_t, uint32_t del, rib_opaque_update_t *r, void *u) {
                                    auto *m = static_cast<std::map<std::string, std::string> *>(u);
                                    std::string k((const char *)r->key, r->key_size);
                                    if (del)
                                        m->erase(k);
                                    else
                                        (*m)[k] = std::string((const char *)r->data, r->data_size);
                                },
                                RIB_REDIST_ARGS_END);
            // A mirror can still hold an older value when the key first shows.
            return seen.count(key) != 0 && seen[key] == want;
        });
        return seen.count(key) ? seen[key] : "";
    }

    // The active server's NHID entries of the table: next hop (its last
    // address byte) to NHID; empty while no active answers.
    std::map<int, uint32_t> nhids()
    {
        std::map<int, uint32_t> out;
        dravo_conn_t show = nullptr;
        if (dravo_bind(&show, v4() ? "/oper/coprin-4/gl/" : "/oper/coprin-6/gl/", DRAVO_BIND_OPTION_OPER) != 0)
            return out;
        char path[64];
        snprintf(path, sizeof path, "nhids/table/0x%x/summary/", GetParam().table);
        dravo_list_t list = nullptr;
        uint32_t more = 0;
        if (dravo_list_page(show, path, nullptr, 0, &list, &more, 1) == 0) {
            const char *name;
            int32_t type;
            const void *d;
            uint32_t len, word;
            const bag_desc_t *desc = v4() ? &coprin4_edm_nhid_obj_bag : &coprin6_edm_nhid_obj_bag;
            while (dravo_datalist_next(list, &name, &type, &d, &len, &word) == 0) {
                coprin6_edm_nhid_obj_t o{};
                if (bag_decode(d, len, &o, desc) == 0)
                    out[o.nh_addr[v4() ? 3 : 15]] = o.nhid;
                bag_free_indirections(&o, desc);
            }
            dravo_list_free(list);
        }
        dravo_unbind(show);
        return out;
    }

    // SRv6 (the IPv6 server only): a locator made through the SID
    // manager's action root of node's server; the tool's exit status.
    int locator(const std::string &node, const char *name, const char *prefix, const char *create)
    {
        const std::string o = root_.host("/action.out");
        int st = Proc({tessa_test::bin_path("sidmgr_action"), "-T", "0xc9", name, prefix, "0x30", create, "0x2", "0x0"},
                      {{"TESSA_NODE_NAME", node}}, o)
                     .wait();
        return st >= 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    // A record under the SID manager's operational root as node's reader
    // sees it (the data store answers from the reader's node first): the
    // tool's text, empty when the read fails.
    std::string sidmgr_on(const std::string &node, const std::string &item)
    {
        const std::string o = root_.host("/get.out");
        int st = Proc({tessa_test::bin_path("dravo"), "get", std::string(SIDMGR_OPER_ROOT) + item},
                      {{"TESSA_NODE_NAME", node}}, o)
                     .wait();
        std::string text = tessa_test::read_file(o);
        return st >= 0 && WIFEXITED(st) && WEXITSTATUS(st) == 0 ? text : "";
    }
    // A uA SID request of a local SRv6 protocol's route on locator 1 (the
    // first made) for one adjacency: the allocation result.
    sidmgr_sid_alloc_res ua_sid(coprin_conn_p c, uint16_t pid)
    {
        sidmgr_sid_req req{};
        req.locator_id = 1;
        req.behavior = SIDMGR_BEH_UA;
        req.opcode = 0xffff;
        snprintf(req.ifname, sizeof req.ifname, "HundredGigE0/0/0/0");
        inet_pton(AF_INET6, "fe80:1:1::2", req.adj_addr);
        // Over the routes' first next hop: no NHID of its own.
        static const uint8_t any[16] = {};
        const rib_scenario::addr nh = nexthop(GetParam().afi, 0);
        rib_batch_buffer *b = coprin6_batch_buffer_allocate(0);
        rib_batch_args_out *o = coprin6_batch_args_out_allocate();
        coprin6_batch_buffer_init(b, GetParam().table, pid);
        EXPECT_EQ(coprin6_batch_buffer_init_route(b, any, 128), 1);
        EXPECT_EQ(coprin6_batch_buffer_add_srv6_sid_req(b, &req, 0x77), 1);
        EXPECT_EQ(coprin6_batch_buffer_add_route3(b), 1);
        EXPECT_EQ(coprin6_batch_buffer_add_path(b, k_ifh, 0, nh.b, nullptr, 0, 0, 0), 1);
        coprin6_batch_buffer_send(c, b, o);
        sidmgr_sid_alloc_res res{};
        res.result = 0xffffffffu;
        uint64_t caller = 0;
        if (uint8_t *r = coprin6_batch_args_out_first_route(o))
            EXPECT_EQ(coprin_batch_route_out_get_srv6_sid_alloc(&r, &res, &caller), 0u);
        coprin6_batch_args_out_free(o);
        coprin6_batch_buffer_free(b);
        return res;
    }
    // Whether the server of c holds the /48 route of an SRv6 address.
    bool holds48(coprin_conn_p c, const char *text)
    {
        uint8_t p[16];
        inet_pton(AF_INET6, text, p);
        int found = 0;
        coprin_route2 *r = nullptr;
        bool ok = coprin_route_lookup2(c, GetParam().table, p, 48, 0, &found, &r) == 0 && found == 1;
        free(r);
        return ok;
    }

    tessa_test::TempRoot root_;
    dravo_test::Broker broker_;
};

TEST_P(RibMirror, StandbyMirrorsTheActiveAndTakesOverWithEveryRoute)
{
    const std::string node_a = "0/RP0/CPU0", node_b = "0/RP1/CPU0";
    Proc a = sup(node_a);
    ASSERT_TRUE(tessa_test::wait_for([&] { return server_pid() > 0 && served_by(prog(), server_pid()); })) << out();
    pid_t pid_a = server_pid();
    bound prod;
    ASSERT_GE(coprin_bind(GetParam().afi, &prod.c), 0);
    // The producer's protocol also stores opaque data of type 1.
    uint16_t proto = reg(prod.c, 3, 1u << 1);
    ASSERT_NE(proto, 0xFFFF);
    // Routes over 16 other next hops come and go before the standby is
    // there: their NHIDs stay held on the active, so the 16 next hops of
    // the routes below get NHIDs a standby would not give them by itself.
    add_routes(prod.c, proto, k_next_hops, k_next_hops, false);
    add_routes(prod.c, proto, k_next_hops, k_next_hops, true);

    Proc b = sup(node_b);
    ASSERT_TRUE(tessa_test::wait_for([&] {
        return server_pid() != pid_a && server_pid() > 0 && served_by(prog() + "_standby", server_pid());
    })) << out();
    pid_t pid_b = server_pid();
    add_routes(prod.c, proto, k_routes, 0, false);
    if (HasFatalFailure())
        return;

    bound on_a, on_b;
    ASSERT_GE(coprin_bind_active(GetParam().afi, &on_a.c), 0);
    ASSERT_GE(coprin_bind_standby(GetParam().afi, &on_b.c), 0) << out();
    ASSERT_EQ(routes_held(on_a.c), k_routes);
    ASSERT_TRUE(mirrored(on_b.c)) << out();
    EXPECT_EQ(routes_held(on_b.c), k_routes);
    const std::vector<std::string> before = sample(on_a.c);
    std::map<int, uint32_t> ids = nhids();
    ASSERT_EQ(ids.size(), 2 * k_next_hops);
    EXPECT_EQ(sample(on_b.c), before);

    // Local labels come with their routes, under the label's producer; a
    // label the active no longer has goes on the standby too.
    const uint16_t lproto = reg(prod.c, 7, 0x80);
    ASSERT_NE(lproto, 0xFFFF);
    add_labelled(prod.c, lproto, k_routes, 24000);
    add_labelled(prod.c, lproto, k_routes + 1, 24001);
    add_labelled(prod.c, lproto, k_routes + 1, 0x100001u);
    add_labelled(prod.c, lproto, k_routes + 2, 24002);
    ASSERT_TRUE(tessa_test::wait_for([&] { return label_of(on_b.c, k_routes + 2) == 24002; })) << out();
    EXPECT_EQ(label_of(on_a.c, k_routes), 24000u);
    EXPECT_EQ(label_of(on_b.c, k_routes), 24000u);
    EXPECT_EQ(label_of(on_a.c, k_routes + 1), 0x100001u);
    EXPECT_EQ(label_of(on_b.c, k_routes + 1), 0x100001u);
    // Opaque data comes with its protocol; replaced on the active, it is
    // replaced on the standby.
    add_opaque(prod.c, proto, "tunnel-1", "first");
    add_opaque(prod.c, proto, "tunnel-1", "second data");
    ASSERT_EQ(opaque_on(coprin_bind_active, "tunnel-1", "second data"), "second data");
    EXPECT_EQ(opaque_on(coprin_bind_standby, "tunnel-1", "second data"), "second data") << out();
    // SRv6: a locator and a uA SID made on the active reach the standby's
    // SID manager, beside their mirrored routes.
    // The locator (name, id, prefix, operational) and the SID (its
    // locator and function value) read on B as on A.
    auto held = [&](const std::string &node) {
        const std::string l = sidmgr_on(node, "locator/usid"), sid = sidmgr_on(node, "sid/fccc:cc00:e000::");
        return l.find("[0] \"usid\"\n  [1] 1\n  [2] \"fccc:cc00:1::/48\"\n  [3] 0\n  [4] true\n") != std::string::npos &&
               sid.find("[0] \"fccc:cc00:e000::\"\n") != std::string::npos &&
               sid.find("[7] \"usid\"\n  [8] (...)\n  [9] 57344\n") != std::string::npos;
    };
    uint16_t srv6 = 0xFFFF;
    if (!v4()) {
        ASSERT_EQ(locator(node_a, "usid", "fccc:cc00:1::", "0x1"), 0) << out();
        ASSERT_TRUE(tessa_test::wait_for([&] { return holds48(on_a.c, "fccc:cc00:1::"); })) << out();
        srv6 = reg(prod.c, 24);
        ASSERT_NE(srv6, 0xFFFF);
        const sidmgr_sid_alloc_res ua = ua_sid(prod.c, srv6);
        ASSERT_EQ(ua.result, (uint32_t)SIDMGR_ALLOC_OK);
        EXPECT_EQ(ua.function, 0xE000u);
        ASSERT_TRUE(held(node_a)) << sidmgr_on(node_a, "locator/usid") << sidmgr_on(node_a, "sid/fccc:cc00:e000::");
        ASSERT_TRUE(tessa_test::wait_for([&] { return held(node_b); }))
            << sidmgr_on(node_b, "locator/usid") << sidmgr_on(node_b, "sid/fccc:cc00:e000::") << out();
        EXPECT_TRUE(tessa_test::wait_for([&] { return holds48(on_b.c, "fccc:cc00:1::"); })) << out();
        EXPECT_TRUE(tessa_test::wait_for([&] { return holds48(on_b.c, "fccc:cc00:e000::"); })) << out();
        // The locator's route adds the NHID of its own path (address 0).
        ids = nhids();
        EXPECT_EQ(ids.size(), 2 * k_next_hops + 1);
        EXPECT_EQ(ids.count(0), 1u);
    }
    coprin_unbind(&on_a.c);
    coprin_unbind(&on_b.c);

    // The active node goes: its supervisor and server are killed.
    a.stop(SIGKILL);
    kill(pid_a, SIGKILL);
    ASSERT_TRUE(tessa_test::wait_for([&] { return role_of(node_b) == "active\n"; })) << out();
    ASSERT_TRUE(tessa_test::wait_for([&] { return served_by(prog(), pid_b) && served_by(prog() + "_active", pid_b); }))
        << out();
    coprin_unbind(&prod.c);
    bound on_new;
    ASSERT_GE(coprin_bind_active(GetParam().afi, &on_new.c), 0);
    EXPECT_EQ(routes_held(on_new.c), k_routes);
    EXPECT_EQ(sample(on_new.c), before);
    EXPECT_EQ(label_of(on_new.c, k_routes), 24000u);
    EXPECT_EQ(opaque_on(coprin_bind_active, "tunnel-1", "second data"), "second data") << out();
    if (!v4()) {
        // The new active's SID manager holds the locator and its uN route,
        // and the SID the active gave.
        EXPECT_TRUE(tessa_test::wait_for([&] { return holds48(on_new.c, "fccc:cc00:1::"); })) << out();
        EXPECT_TRUE(tessa_test::wait_for([&] { return held(node_b); }))
            << sidmgr_on(node_b, "locator/usid") << sidmgr_on(node_b, "sid/fccc:cc00:e000::") << out();
    }
    // The standby took the active's NHIDs from their checkpoint records.
    EXPECT_TRUE(tessa_test::wait_for([&] { return nhids().size() == ids.size(); })) << out();
    EXPECT_EQ(nhids(), ids);

    // The producer binds to the new active, registers again and re-sends
    // every route: they stay, and a consumer of the table sees none of them
    // deleted on the way. A last route marks the end of the re-send.
    table_consumer cons(GetParam().afi, prefix_of(GetParam().afi, k_routes + 10), plen());
    uint16_t cpid = 0;
    ASSERT_EQ(coprin_protocol_redist2(cons.conn, "", "", GetParam().table, COPRIN_REDIST_REGISTER,
                                      COPRIN_UPDATE_MODE_ROUTE2, &cpid),
              0u);
    bound again;
    ASSERT_GE(coprin_bind(GetParam().afi, &again.c), 0);
    const uint16_t proto_again = reg(again.c);
    ASSERT_NE(proto_again, 0xFFFF);
    add_routes(again.c, proto_again, k_routes, 0, false);
    if (HasFatalFailure())
        return;
    add_labelled(again.c, proto_again, k_routes + 10, 0x100001u);
    if (!v4()) {
        // The SID asked again is the one the old active gave.
        const uint16_t srv6_again = reg(again.c, 24);
        ASSERT_NE(srv6_again, 0xFFFF);
        const sidmgr_sid_alloc_res ua = ua_sid(again.c, srv6_again);
        EXPECT_EQ(ua.result, (uint32_t)SIDMGR_ALLOC_OK);
        EXPECT_EQ(ua.function, 0xE000u);
    }
    ASSERT_TRUE(cons.read_until([&] { return cons.marker_seen; })) << out();
    {
        std::lock_guard<std::mutex> g(cons.mu);
        EXPECT_EQ(cons.deletes, 0u);
    }
    EXPECT_EQ(routes_held(on_new.c), k_routes);
    EXPECT_EQ(sample(on_new.c), before);

    // The node that comes back is standby and mirrors the new active.
    a = sup(node_a);
    ASSERT_TRUE(tessa_test::wait_for([&] { return server_pid() != pid_b && served_by(prog() + "_standby", server_pid()); }))
        << out();
    bound on_back;
    ASSERT_GE(coprin_bind_standby(GetParam().afi, &on_back.c), 0) << out();
    ASSERT_TRUE(mirrored(on_back.c)) << out();
    if (!v4())
        EXPECT_TRUE(tessa_test::wait_for([&] { return held(node_a); }))
            << sidmgr_on(node_a, "locator/usid") << sidmgr_on(node_a, "sid/fccc:cc00:e000::") << out();
    EXPECT_EQ(routes_held(on_back.c), k_routes);
    EXPECT_EQ(sample(on_back.c), before);
    coprin_unbind(&on_back.c);
    coprin_unbind(&on_new.c);

    // The active server alone dies: respawned, it takes its NHIDs back
    // from their checkpoint records.
    pid_t pid_back = server_pid();
    kill(pid_b, SIGKILL);
    ASSERT_TRUE(tessa_test::wait_for([&] {
        pid_t p = server_pid();
        return p != pid_b && p != pid_back && p > 0 && served_by(prog() + "_active", p);
    })) << out();
    EXPECT_TRUE(tessa_test::wait_for([&] { return nhids().size() == ids.size(); })) << out();
    EXPECT_EQ(nhids(), ids);
    a.stop();
    b.stop();
}

INSTANTIATE_TEST_SUITE_P(Families, RibMirror,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &i) { return std::string(i.param.prog); });

}  // namespace
