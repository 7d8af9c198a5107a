// Two nodes under one root, a supervisor of the RIB server on each: the
// standby root of the show data is served by the standby node's server,
// with the routes it mirrors and the same table, protocol, route, owner
// and NHID records as the active's, and by no server once the standby
// became active; the active root stays served throughout.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bag.h"
#include "coprin.h"
#include "coprin4_edm_bag.h"
#include "coprin6_edm_bag.h"
#include "coprin_batch.h"
#include "dravo.h"
#include "dravo_testsupport.h"
#include "plat_root.h"
#include "rib_scenario_addr.h"
#include "sysmgr.h"
#include "sysmgr_procs.h"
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

constexpr uint32_t k_routes = 300, k_ifh = 0x100;

class RibStandbyShow : public ::testing::TestWithParam<family> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(broker_.ready());
        // The standby waits for the interface manager and the end of
        // configuration before it binds to the active.
        std::filesystem::create_directories(root_.host("/etc/imc"));
        std::ofstream(root_.host("/etc/imc/interfaces")) << "0x100 HundredGigE0/0/0/0\n";
        dravo_conn_t ipc = nullptr;
        ASSERT_EQ(dravo_bind(&ipc, "/ipc/gl/config/startup/", DRAVO_BIND_OPTION_OPER), 0u);
        int32_t one = 1;
        ASSERT_EQ(dravo_item_set(ipc, "done", DRAVO_ITEM_DATATYPE_INT32, &one, 4, 0), 0u);
        dravo_unbind(ipc);
    }
    bool v4() const { return GetParam().afi == 1; }
    std::string prog() const { return GetParam().prog; }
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
    bool served_by(const std::string &chan, pid_t pid)
    {
        std::error_code ec;
        std::string to = std::filesystem::read_symlink(root_.host("/dev/ip/" + chan), ec).string();
        const std::string tail = "_" + std::to_string(pid);
        return !ec && to.size() > tail.size() && to.compare(to.size() - tail.size(), std::string::npos, tail) == 0;
    }
    std::string out()
    {
        return tessa_test::read_file(root_.host("/sup-RP0.out")) + tessa_test::read_file(root_.host("/sup-RP1.out"));
    }
    void add_routes(coprin_conn_p c)
    {
        rib_batch_proto_chain *ch = v4() ? coprin4_batch_proto_buffer_allocate(1) : coprin6_batch_proto_buffer_allocate(1);
        coprin_batch_proto_reg r{};
        r.name_id = 3;
        r.tableid = GetParam().table;
        r.distance = 1;
        r.purge_time = 600;
        ASSERT_EQ(v4() ? coprin4_batch_buffer_add_proto(ch, &r) : coprin6_batch_buffer_add_proto(ch, &r), 1);
        coprin_batch_proto_result res[1];
        uint32_t n = 0;
        v4() ? coprin4_batch_proto_buffer_send(c, ch, res, 1, &n) : coprin6_batch_proto_buffer_send(c, ch, res, 1, &n);
        v4() ? coprin4_batch_proto_buffer_free(ch) : coprin6_batch_proto_buffer_free(ch);
        ASSERT_EQ(n, 1u);
        rib_batch_buffer *b = coprin_batch_buffer_allocate(c);
        rib_batch_args_out *o = v4() ? coprin4_batch_args_out_allocate() : coprin6_batch_args_out_allocate();
        coprin_batch_buffer_init(c, b, GetParam().table, res[0].protoid);
        for (uint32_t i = 0; i < k_routes; i++) {
            rib_scenario::addr p = prefix_of(GetParam().afi, i), h = nexthop(GetParam().afi, i % 4);
            ASSERT_EQ(coprin_batch_buffer_add_route(c, b, p.b, v4() ? 24 : 48, 0, 0), 1);
            ASSERT_EQ(coprin_batch_buffer_add_path(c, b, k_ifh, 0, h.b, coprin_client_get_afi(c), nullptr, 0, 0, 0), 1);
        }
        ASSERT_GE(coprin_batch_buffer_send(c, b, o), 0);
        v4() ? coprin4_batch_args_out_free(o) : coprin6_batch_args_out_free(o);
        coprin_batch_buffer_free(c, b);
    }
    // The prefixes the route datalist of the default table gives under a
    // root; rc the data store's code.
    std::set<std::string> routes(const char *root, zumet *rc)
    {
        std::set<std::string> got;
        dravo_conn_t show = nullptr;
        if ((*rc = dravo_bind(&show, root, DRAVO_BIND_OPTION_OPER)) != 0)
            return got;
        const std::string path = std::string("vrf/default/afi/") + (v4() ? "IPv4" : "IPv6") +
                                 "/safi/Unicast/table/default/route/";
        uint32_t count = 0;
        dravo_datalist_t list = nullptr;
        if ((*rc = dravo_datalist(show, path.c_str(), nullptr, &count, &list, 0)) == 0) {
            const bag_desc_t *d = v4() ? &coprin4_edm_route_bag : &coprin6_edm_route_bag;
            const char *name;
            int32_t type;
            const void *data;
            uint32_t len, word;
            while (dravo_datalist_next(list, &name, &type, &data, &len, &word) == 0) {
                coprin6_edm_route_t r{};
                if (bag_decode(data, len, &r, d) == 0 && r.PathsCount == 1)
                    got.insert(name);
                bag_free_indirections(&r, d);
            }
            dravo_datalist_free(list);
        }
        dravo_unbind(show);
        return got;
    }
    // The records under a root at a path, a get's one record (no name) or
    // each entry of a datalist (a path ending in "/") by name: decoded,
    // cleared of the node's own fields, and encoded again.
    std::vector<std::pair<std::string, std::string>> records(const char *root, const std::string &path, zumet *rc,
                                                             const bag_desc_t *desc,
                                                             const std::function<void(void *, bool)> &local,
                                                             bool standby)
    {
        std::vector<std::pair<std::string, std::string>> out;
        dravo_conn_t show = nullptr;
        if ((*rc = dravo_bind(&show, root, DRAVO_BIND_OPTION_OPER)) != 0)
            return out;
        auto normal = [&](const void *data, uint32_t len) {
            std::vector<uint8_t> rec(64 * 1024);
            std::string bytes = "(undecodable)";
            if (bag_decode(data, len, rec.data(), desc) == 0) {
                local(rec.data(), standby);
                void *buf = nullptr;
                uint32_t n = 0;
                if (bag_encode(&buf, &n, rec.data(), desc) == 0)
                    bytes.assign(static_cast<char *>(buf), n);
                free(buf);
                bag_free_indirections(rec.data(), desc);
            }
            return bytes;
        };
        if (path.back() == '/') {
            uint32_t count = 0;
            dravo_datalist_t list = nullptr;
            if ((*rc = dravo_datalist(show, path.c_str(), nullptr, &count, &list, 0)) == 0) {
                const char *name;
                int32_t type;
                const void *data;
                uint32_t len, word;
                while (dravo_datalist_next(list, &name, &type, &data, &len, &word) == 0)
                    out.emplace_back(name, normal(data, len));
                dravo_datalist_free(list);
            }
        } else {
            int32_t type = 0;
            void *buf = nullptr;
            uint32_t len = 0;
            if ((*rc = dravo_item_get(show, path.c_str(), &type, &buf, &len, 0)) == 0)
                out.emplace_back("", normal(buf, len));
            free(buf);
        }
        dravo_unbind(show);
        return out;
    }
    static std::string text_of(const std::vector<std::pair<std::string, std::string>> &recs)
    {
        std::string out;
        for (const auto &r : recs) {
            char *t = nullptr;
            out += "[" + r.first + "]\n" +
                   (bag_to_text(r.second.data(), (uint32_t)r.second.size(), &t) == 0 && t ? t : "?") + "\n";
            free(t);
        }
        return out;
    }
    const char *active_root() const { return v4() ? "/oper/coprin-4/gl/" : "/oper/coprin-6/gl/"; }
    const char *stdby_root() const { return v4() ? "/oper/coprin-4-stdby/gl/" : "/oper/coprin-6-stdby/gl/"; }

    tessa_test::TempRoot root_;
    dravo_test::Broker broker_;
};

TEST_P(RibStandbyShow, StandbyRootServedByTheStandbyUntilItGoesActive)
{
    const std::string node_a = "0/RP0/CPU0", node_b = "0/RP1/CPU0";
    Proc a = sup(node_a);
    ASSERT_TRUE(
        tessa_test::wait_for([&] { return server_pid(node_a) > 0 && served_by(prog() + "_active", server_pid(node_a)); }))
        << out();
    const pid_t pid_a = server_pid(node_a);
    coprin_conn_p prod = nullptr;
    ASSERT_GE(coprin_bind(GetParam().afi, &prod), 0);
    add_routes(prod);
    if (HasFatalFailure())
        return;
    zumet rc = 0;
    const std::set<std::string> all = routes(active_root(), &rc);
    ASSERT_EQ(rc, 0u);
    ASSERT_EQ(all.size(), k_routes);
    // The active withdrew its standby root on going active: no server
    // answers there.
    ASSERT_TRUE(tessa_test::wait_for([&] {
        routes(stdby_root(), &rc);
        return rc != 0;
    })) << out();

    Proc b = sup(node_b);
    ASSERT_TRUE(tessa_test::wait_for([&] {
        return server_pid(node_b) > 0 && served_by(prog() + "_standby", server_pid(node_b));
    })) << out();
    const pid_t pid_b = server_pid(node_b);
    // The standby's own show data, under the standby root, with every route
    // it mirrored; the active root is still the active's.
    std::set<std::string> on_b;
    ASSERT_TRUE(tessa_test::wait_for([&] {
        on_b = routes(stdby_root(), &rc);
        return rc == 0 && on_b.size() == k_routes;
    })) << rc << " " << on_b.size() << "\n" << out();
    EXPECT_EQ(on_b, all);
    EXPECT_EQ(routes(active_root(), &rc), all);
    EXPECT_EQ(rc, 0u);
    // The same records under both roots, kind by kind: the table, its
    // protocols, a route with its path, the client that owns the routes and
    // the NHIDs, each decoded and compared field for field (nested records
    // too, by encoding again), but for the fields that are each node's own:
    // the table's convergence, ages and times, the route head's address, the owner's process, node
    // and pid (the standby's mirror client stands for the producer), and the
    // encapsulation ids, which only the active takes. The standby's route is
    // marked mirrored.
    const std::string t = std::string("vrf/default/afi/") + (v4() ? "IPv4" : "IPv6") + "/safi/Unicast/table/default/";
    char tk[16];
    snprintf(tk, sizeof tk, "0x%x", GetParam().table);
    const std::string first = *all.begin();
    const std::string route = t + "route/" + first.substr(0, first.find(',')) + "/" + first.substr(first.find(',') + 1);
    auto d = [&](const bag_desc_t &six, const bag_desc_t &four) { return v4() ? &four : &six; };
    struct kind {
        std::string path;
        const bag_desc_t *desc;
        std::function<void(void *, bool standby)> local;  // clears a node's own fields
    };
    std::map<bool, uint32_t> owner;  // the routes' client on each root
    const kind kinds[] = {
        // Each node's table converges on its own: the active's at the end of
        // its start-up period, the standby's with the active's marker.
        {t + "info", d(coprin6_edm_table_bag, coprin4_edm_table_bag),
         [](void *v, bool) { static_cast<coprin6_edm_table_t *>(v)->initial_converge = 0; }},
        {t + "proto/", d(coprin6_edm_proto_bag, coprin4_edm_proto_bag), [](void *, bool) {}},
        {route, d(coprin6_edm_route_bag, coprin4_edm_route_bag),
         [&](void *v, bool standby) {
             auto *r = static_cast<coprin6_edm_route_t *>(v);
             EXPECT_EQ(r->Mirrored, standby ? 1u : 0u);
             owner[standby] = r->ClientID;
             r->Mirrored = 0;
             r->PrivateFlags2 &= ~0x20u;
             r->RouteAge = 0;
             r->RouteModifyTime = 0;
             r->RTHeadPtr = 0;
             for (coprin6_edm_path_t *p = r->RoutePath; p; p = p->next)
                 p->nhid_feid = p->mpls_feid = 0;
         }},
        {"nhids/table/" + std::string(tk) + "/summary/", d(coprin6_edm_nhid_obj_bag, coprin4_edm_nhid_obj_bag),
         [](void *v, bool) { static_cast<coprin6_edm_nhid_obj_t *>(v)->feid = 0; }},
        {"client/%u/info", d(coprin6_edm_client_bag, coprin4_edm_client_bag),
         [](void *v, bool) {
             auto *c = static_cast<coprin6_edm_client_t *>(v);
             free(c->pname);
             free(c->nodename);
             c->pname = c->nodename = nullptr;
             c->pid = 0;
         }},
    };
    ASSERT_EQ(v4() ? bag_register_all_coprin4_edm_bags() : bag_register_all_coprin6_edm_bags(), 0u);
    for (const kind &k : kinds) {
        SCOPED_TRACE(k.path);
        std::map<bool, std::vector<std::pair<std::string, std::string>>> seen;
        ASSERT_TRUE(tessa_test::wait_for([&] {
            for (bool standby : {false, true}) {
                std::string path = k.path;
                if (size_t at = path.find("%u"); at != std::string::npos)
                    path.replace(at, 2, std::to_string(owner[standby]));
                zumet r = 0;
                seen[standby] = records(standby ? stdby_root() : active_root(), path, &r, k.desc, k.local, standby);
                if (r != 0 || seen[standby].empty())
                    return false;
            }
            return seen[false] == seen[true];
        })) << text_of(seen[false]) << "--- standby:\n" << text_of(seen[true]);
    }

    // The active node goes: the standby takes over, withdraws its standby
    // root and answers under the active root with every route.
    coprin_unbind(&prod);
    a.stop(SIGKILL);
    kill(pid_a, SIGKILL);
    ASSERT_TRUE(tessa_test::wait_for([&] { return role_of(node_b) == "active\n"; })) << out();
    ASSERT_TRUE(tessa_test::wait_for([&] { return served_by(prog() + "_active", pid_b); })) << out();
    ASSERT_TRUE(tessa_test::wait_for([&] {
        routes(stdby_root(), &rc);
        return rc != 0;
    })) << out();
    std::set<std::string> on_new;
    EXPECT_TRUE(tessa_test::wait_for([&] {
        on_new = routes(active_root(), &rc);
        return rc == 0 && on_new == all;
    })) << rc << " " << on_new.size();
    b.stop();
}

INSTANTIATE_TEST_SUITE_P(Families, RibStandbyShow,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &i) { return std::string(i.param.prog); });

}  // namespace
