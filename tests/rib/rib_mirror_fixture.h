// Two nodes under one root, a supervisor of the RIB server on each: what
// the mirror scenarios share (the nodes, a producer's routes, look-ups and
// samples of a server's routes, its NHID entries).
#ifndef RIB_MIRROR_FIXTURE_H
#define RIB_MIRROR_FIXTURE_H
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bag.h"
#include "coprin.h"
#include "coprin4_edm_bag.h"
#include "coprin6_edm_bag.h"
#include "coprin_batch.h"
#include "coprin_batch_route.h"
#include "coprin_fetch.h"
#include "coprin_iid.h"
#include "coprin_route_generic.h"
#include "dravo.h"
#include "dravo_testsupport.h"
#include "iidmgr_edm_bag.h"
#include "plat_root.h"
#include "rib_scenario_addr.h"
#include "rib_scenario_events.h"
#include "sysmgr.h"
#include "sysmgr_procs.h"
#include "tessa_test.h"

namespace rib_mirror {
using rib_scenario::nexthop;
// Route i's prefix: the scenarios' own below 65536 (a /24 or a /48),
// with the count of 65536s beyond that in the first address byte that
// the shared form leaves fixed.
inline rib_scenario::addr prefix_of(uint32_t afi, uint32_t i)
{
    rib_scenario::addr a = rib_scenario::prefix_of(afi, i);
    a.b[afi == 1 ? 0 : 3] += (uint8_t)(i >> 16);
    return a;
}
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

constexpr uint32_t k_next_hops = 16, k_per_batch = 500, k_ifh = 0x100;
constexpr uint32_t k_iids = 16, k_iid_table = 0xE0803FFFu;
constexpr uint8_t k_local_iid = 25;
constexpr const char *k_iid_act = "/oper/coprin-6/gl/iidmgr/gl/act/", *k_iid_stby = "/oper/coprin-6/gl/iidmgr/gl/stby/";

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

class MirrorNodes : public ::testing::TestWithParam<family> {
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
        // And the IID manager's entry and failure lines.
        dravo_conn_t iid = nullptr;
        ASSERT_EQ(dravo_bind(&iid, "/debug/iidmgr_coprin6/", DRAVO_BIND_OPTION_DEFAULT), 0u);
        for (const char *flag : {"iid", "err"})
            ASSERT_EQ(dravo_item_set(iid, flag, DRAVO_ITEM_DATATYPE_INT32, &one, 4, 0), 0u);
        dravo_unbind(iid);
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
    // The pid of the server node's supervisor runs.
    pid_t server_pid(const std::string &node)
    {
        char path[PLAT_PATH_MAX];
        EXPECT_EQ(sysmgr_procs_file(node.c_str(), prog().c_str(), path, sizeof path), 0);
        return (pid_t)atoi(tessa_test::read_file(path).c_str());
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
    // A protocol of the producer, in the family's default table unless
    // named; its routes outlive the producer by the purge time.
    uint16_t reg(coprin_conn_p c, uint8_t name_id = 3, uint64_t flags = 0, uint32_t table = 0, const char *inst = "",
                 uint32_t purge = 600)
    {
        rib_batch_proto_chain *ch = v4() ? coprin4_batch_proto_buffer_allocate(1) : coprin6_batch_proto_buffer_allocate(1);
        coprin_batch_proto_reg r{};
        r.name_id = name_id;
        r.flags = flags;
        snprintf(r.instance, sizeof r.instance, "%s", inst);
        r.tableid = table ? table : GetParam().table;
        r.distance = 1;
        r.purge_time = purge;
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
                    ASSERT_EQ(coprin_batch_buffer_add_path(c, b, k_ifh, 0, h.b, coprin_client_get_afi(c), nullptr, 0, 0, 0), 1);
            }
            ASSERT_GE(coprin_batch_buffer_send(c, b, o), 0);
        }
        v4() ? coprin4_batch_args_out_free(o) : coprin6_batch_args_out_free(o);
        coprin_batch_buffer_free(c, b);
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
    // Which of routes 0..n-1 the server holds, each one checked: read from
    // the table's listing a page at a time, not one lookup per route.
    std::vector<bool> routes_listed(coprin_conn_p c, uint32_t n)
    {
        std::vector<bool> held(n);
        std::unique_ptr<coprin_route, decltype(&free)> r(static_cast<coprin_route *>(calloc(1, COPRIN_ROUTE_SIZE(8))),
                                                         &free);
        rib_scenario::addr start{};
        uint32_t start_len = 0;
        for (uint8_t more = 1; more && r;) {
            uint8_t *reply = nullptr;
            uint32_t count = UINT32_MAX;
            more = 0;  // the start is not listed again
            if (coprin_get_routes(c, GetParam().table, "", "", start.b, start_len, nullptr, 0, &more, &count, 0,
                                  &reply) != 0) {
                free(reply);
                break;
            }
            coprin_get_route_iter it{};
            int present = 0;
            uint32_t walked = 0;
            for (zumet z = coprin_get_route_get_first_route(c, reply, &it, &present, r.get(), COPRIN_ROUTE_SIZE(8));
                 z == 0 && present; z = coprin_get_route_get_next_route(c, &it, &present, r.get(), COPRIN_ROUTE_SIZE(8))) {
                walked++;
                memcpy(start.b, r->prefix, sizeof start.b);
                start_len = r->prefix_len;
                if (r->prefix_len != plen() || r->path_count == 0)
                    continue;
                // The index the prefix stands for, when that route's prefix
                // is this one.
                const uint8_t *b = r->prefix;
                const uint32_t i = v4() ? (uint32_t)(b[0] - 10) << 16 | b[1] << 8 | b[2]
                                        : (uint32_t)(b[3] - 0xb8) << 16 | b[4] << 8 | b[5];
                if (i < n && memcmp(prefix_of(GetParam().afi, i).b, b, v4() ? 4 : 16) == 0)
                    held[i] = true;
            }
            free(reply);
            if (walked == 0)
                break;
        }
        return held;
    }
    uint32_t routes_held(coprin_conn_p c)
    {
        const std::vector<bool> held = routes_listed(c, routes_);
        return (uint32_t)std::count(held.begin(), held.end(), true);
    }
    // Until the standby says it is in sync and holds the last route sent
    // (the rest came before it): the state itself is waited on, with a
    // deadline that allows for a loaded machine.
    bool mirrored(coprin_conn_p c)
    {
        return tessa_test::wait_for(
            [&] {
                if (sync_state(stdby_root()) != "in sync")
                    return false;
                coprin_route2 *r;
                int f = lookup(c, routes_ - 1, &r);
                free(r);
                return f == 1;
            },
            std::chrono::seconds(180));
    }
    // What a sample of routes is on one server, next hops and NHIDs included.
    std::vector<std::string> sample(coprin_conn_p c)
    {
        std::vector<std::string> s;
        for (uint32_t i = 0; i < routes_; i += routes_ / 1000) {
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

    // IPv6 only: IIDs of k_iids VPWS contexts asked by a "local-iid"
    // protocol; the IIDs given in order, 0 for a request refused.
    std::vector<uint32_t> ask_iids(coprin_conn_p c)
    {
        rib_batch_proto_chain *ch = coprin6_batch_proto_buffer_allocate(1);
        coprin_batch_proto_reg r{};
        r.name_id = k_local_iid;
        snprintf(r.instance, sizeof r.instance, "%s", "i1");
        r.tableid = k_iid_table;
        r.distance = 1;
        EXPECT_EQ(coprin6_batch_buffer_add_proto(ch, &r), 1);
        coprin_batch_proto_result res[1];
        uint32_t n = 0;
        coprin6_batch_proto_buffer_send(c, ch, res, 1, &n);
        coprin6_batch_proto_buffer_free(ch);
        std::vector<uint32_t> got;
        if (n != 1)
            return got;
        rib_batch_buffer *b = coprin6_batch_buffer_allocate(0);
        rib_batch_args_out *o = coprin6_batch_args_out_allocate();
        static const uint8_t any[16] = {};
        for (uint32_t i = 0; i < k_iids; i++) {
            coprin_iid_req_t req{};
            req.kind = COPRIN_IID_CTX_EVPN_VPWS;
            req.u.evpn_vpws.evi = 100 + i;
            req.u.evpn_vpws.eth_tag = 7;
            req.u.evpn_vpws.type = 1;
            coprin6_batch_buffer_init(b, k_iid_table, res[0].protoid);
            EXPECT_EQ(coprin6_batch_buffer_init_route(b, any, 0), 1);
            EXPECT_EQ(coprin6_batch_buffer_add_iid_req(b, &req, 0x1234), 1);
            EXPECT_EQ(coprin6_batch_buffer_add_route3(b), 1);
            coprin6_batch_buffer_send(c, b, o);
            uint32_t iid = 0;
            uint8_t *rt = coprin6_batch_args_out_first_route(o);
            uint8_t alloc[192];
            uint64_t caller = 0;
            if (rt && rib_batch_route_out_result(rt) == 16 &&
                coprin_batch_route_out_get_iid_alloc(c, &rt, alloc, &caller) == 0)
                memcpy(&iid, alloc + 152, 4);
            got.push_back(iid);
        }
        coprin6_batch_args_out_free(o);
        coprin6_batch_buffer_free(b);
        return got;
    }
    // The IID entries an IID manager shows under root (the active's view
    // unless named): IID prefix to IID, context, table, producer and, with
    // held, state, forwarding and reference count.
    std::map<std::string, std::string> iids(const char *root = k_iid_act, bool held = true)
    {
        std::map<std::string, std::string> out;
        dravo_conn_t show = nullptr;
        if (dravo_bind(&show, root, DRAVO_BIND_OPTION_OPER) != 0)
            return out;
        dravo_list_t list = nullptr;
        uint32_t count = 0;
        std::vector<std::string> names;
        if (dravo_list(show, "iid_all/", nullptr, &count, &list, 0) == 0) {
            const char *name;
            int32_t type;
            uint32_t len;
            while (dravo_list_next(list, &name, &type, &len) == 0)
                names.push_back(name);
            dravo_list_free(list);
        }
        for (const std::string &n : names) {
            int32_t type = 0;
            void *buf = nullptr;
            uint32_t len = 0;
            iidmgr_iid_info_t r{};
            if (dravo_item_get(show, ("iid_all/" + n).c_str(), &type, &buf, &len, 0) == 0 &&
                bag_decode(buf, len, &r, &iidmgr_iid_info_bag) == 0)
                out[n] = std::to_string(r.InternalID) + " k" + std::to_string(r.InternalIDContext.Key.value.disc) +
                         " evi" + std::to_string(r.InternalIDContext.Key.value.u.EVPN_VPWS.EVI) + " t" +
                         std::to_string(r.InternalIDTableID) + " p" + std::to_string(r.InternalIDProdID) +
                         (held ? " s" + std::to_string(r.State) + " f" + std::to_string(r.HasForwarding) + " r" +
                                     std::to_string(r.ReferenceCount)
                               : "");
            bag_free_indirections(&r, &iidmgr_iid_info_bag);
            free(buf);
        }
        dravo_unbind(show);
        return out;
    }
    static std::string text(const std::map<std::string, std::string> &m)
    {
        std::string s;
        for (const auto &[k, v] : m)
            s += k + ": " + v + "\n";
        return s;
    }

    const char *active_root() const { return v4() ? "/oper/coprin-4/gl/" : "/oper/coprin-6/gl/"; }
    const char *stdby_root() const { return v4() ? "/oper/coprin-4-stdby/gl/" : "/oper/coprin-6-stdby/gl/"; }
    // A server's NHID entries of the table (the active's, or those under
    // another show root): next hop (its last address byte) to NHID; empty
    // while none answers.
    std::map<int, uint32_t> nhids(const char *root = nullptr)
    {
        std::map<int, uint32_t> out;
        dravo_conn_t show = nullptr;
        if (dravo_bind(&show, root ? root : active_root(), DRAVO_BIND_OPTION_OPER) != 0)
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

    // The standby mirror's state a server shows under root: "in sync",
    // "not in sync" or "active"; empty while none answers.
    std::string sync_state(const char *root)
    {
        dravo_conn_t show = nullptr;
        if (dravo_bind(&show, root, DRAVO_BIND_OPTION_OPER) != 0)
            return "";
        int32_t type = 0;
        void *buf = nullptr;
        uint32_t len = 0;
        std::string text;
        if (dravo_item_get(show, "standby/sync", &type, &buf, &len, 0) == 0 && type == DRAVO_ITEM_DATATYPE_STRING && len)
            text.assign(static_cast<const char *>(buf), strnlen(static_cast<const char *>(buf), len));
        free(buf);
        dravo_unbind(show);
        return text;
    }

    // Why the standby says it is not in sync ("" when it is).
    std::string sync_reason()
    {
        dravo_conn_t show = nullptr;
        if (dravo_bind(&show, stdby_root(), DRAVO_BIND_OPTION_OPER) != 0)
            return "(no answer)";
        int32_t type = 0;
        void *buf = nullptr;
        uint32_t len = 0;
        std::string text = "(no answer)";
        if (dravo_item_get(show, "standby/reason", &type, &buf, &len, 0) == 0 && type == DRAVO_ITEM_DATATYPE_STRING)
            text.assign(static_cast<const char *>(buf), len ? strnlen(static_cast<const char *>(buf), len) : 0);
        free(buf);
        dravo_unbind(show);
        return text;
    }

    tessa_test::TempRoot root_;
    dravo_test::Broker broker_;
    // The routes the producer sends: 0..routes_-1.
    uint32_t routes_ = 10000;
};

}  // namespace rib_mirror
#endif
