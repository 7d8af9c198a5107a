// Two nodes under one root, a supervisor of the RIB server on each: the
// standby node's server binds to the active one as a client and mirrors
// its routes, opaque data and IIDs; when the active node dies the standby
// takes over with every route, opaque and IID, and the node that comes
// back mirrors the new active.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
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
#include "rib_mirror_fixture.h"
#include "sysmgr.h"
#include "tessa_test.h"
#include "welk_c.h"

namespace {
using namespace rib_mirror;

class RibMirror : public MirrorNodes {
protected:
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
        EXPECT_EQ(coprin_batch_buffer_add_path(c, b, k_ifh, 0, h.b, coprin_client_get_afi(c), nullptr, 0, 0, 0), 1);
        EXPECT_GE(coprin_batch_buffer_send(c, b, o), 0);
        v4() ? coprin4_batch_args_out_free(o) : coprin6_batch_args_out_free(o);
        coprin_batch_buffer_free(c, b);
    }
    // Route i over next hop 0, its path with three next-next hops and an
    // interface index.
    void add_with_nnh(coprin_conn_p c, uint16_t proto, uint32_t i)
    {
        rib_batch_buffer *b = coprin_batch_buffer_allocate(c);
        rib_batch_args_out *o = v4() ? coprin4_batch_args_out_allocate() : coprin6_batch_args_out_allocate();
        coprin_batch_buffer_init(c, b, GetParam().table, proto);
        rib_scenario::addr p = prefix_of(GetParam().afi, i), h = nexthop(GetParam().afi, 0), zero{};
        const coprin_batch_nnh hops[3] = {{1, 0, 0x0a000001u}, {2, 0, 0x41}, {1, 0, 0x0a000002u}};
        EXPECT_EQ(coprin_batch_buffer_add_route(c, b, p.b, plen(), 0, 0), 1);
        EXPECT_EQ(coprin_batch_buffer_add_path_init(c, b, k_ifh, h.b, 0, 0, GetParam().afi, zero.b), 1);
        EXPECT_EQ(coprin_batch_buffer_path_set_nnh_set(c, b, 3, hops), 1);
        EXPECT_EQ(coprin_batch_buffer_path_set_intf_index(c, b, 0x77), 1);
        EXPECT_EQ(coprin_batch_buffer_add_path_done(c, b), 1);
        EXPECT_GE(coprin_batch_buffer_send(c, b, o), 0);
        v4() ? coprin4_batch_args_out_free(o) : coprin6_batch_args_out_free(o);
        coprin_batch_buffer_free(c, b);
    }
    // The next-next hops and interface index of route i's paths as text:
    // empty while the server has no such route.
    std::string nnh_of(coprin_conn_p c, uint32_t i)
    {
        coprin_route2 *r;
        std::string v;
        if (lookup(c, i, &r) == 1 && r) {
            coprin_redist_path_iter it;
            const coprin_path *p = nullptr;
            for (coprin_redist_route_get_first_path(r, &it, &p); p; coprin_redist_route_get_next_path(&it, &p)) {
                for (uint16_t k = 0; k < p->num_nnh; k++)
                    v += std::to_string(p->nnh[k].kind) + ":" + std::to_string(p->nnh[k].value) + " ";
                v += "if" + std::to_string(p->ifindex_attr) + ";";
            }
        }
        free(r);
        return v;
    }
    // The local label of route i: 0 while the server has no such route.
    uint32_t label_of(coprin_conn_p c, uint32_t i)
    {
        coprin_route2 *r;
        uint32_t l = lookup(c, i, &r) == 1 && r ? r->local_label : 0;
        free(r);
        return l;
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
    srv6_sid_alloc_res_t ua_sid(coprin_conn_p c, uint16_t pid)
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
        srv6_sid_alloc_res_t res{};
        res.result = 0xffffffffu;
        uint64_t caller = 0;
        if (uint8_t *r = coprin6_batch_args_out_first_route(o)) {
            EXPECT_EQ(coprin_batch_route_out_get_srv6_sid_alloc(&r, &res, &caller), 0u);
        }
        coprin6_batch_args_out_free(o);
        coprin6_batch_buffer_free(b);
        return res;
    }
    // An IID request (free or allocate) of a route with npaths paths, del
    // for the route's delete (a free deletes it too): its state, the IID
    // prefix it went under in pfx.
    int iid_route(coprin_conn_p c, uint16_t pid, const coprin_iid_req_t &req, bool free_it, int npaths, uint8_t *pfx,
                  bool del = false)
    {
        static const uint8_t any[16] = {};
        rib_batch_buffer *b = coprin6_batch_buffer_allocate(0);
        rib_batch_args_out *o = coprin6_batch_args_out_allocate();
        coprin6_batch_buffer_init(b, k_iid_table, pid);
        EXPECT_EQ(coprin6_batch_buffer_init_route(b, any, 0), 1);
        if (free_it || del) {
            EXPECT_EQ(coprin6_batch_buffer_route_set_fields(b, 1, 0, 0, 0, 1), 1);
        }
        EXPECT_EQ(free_it ? coprin6_batch_buffer_free_iid_req(b, &req, 1, 0x1234)
                          : coprin6_batch_buffer_add_iid_req(b, &req, 0x1234),
                  1);
        EXPECT_EQ(coprin6_batch_buffer_add_route3(b), 1);
        for (int i = 0; i < npaths; i++) {
            rib_scenario::addr nh = nexthop(2, (uint32_t)i);
            EXPECT_EQ(coprin6_batch_buffer_add_path(b, k_ifh, 0, nh.b, nullptr, 0, 0, 0), 1);
        }
        coprin6_batch_buffer_send(c, b, o);
        int state = -1;
        if (uint8_t *r = coprin6_batch_args_out_first_route(o)) {
            state = rib_batch_route_out_result(r);
            memcpy(pfx, r + 8, 16);
        }
        coprin6_batch_args_out_free(o);
        coprin6_batch_buffer_free(b);
        return state;
    }
    // Whether the server of c holds a route of the IID prefix.
    bool iid_held(coprin_conn_p c, const uint8_t *pfx)
    {
        int found = 0;
        coprin_route2 *r = nullptr;
        bool ok = coprin_route_lookup2(c, k_iid_table, pfx, 128, 0, &found, &r) == 0 && found == 1 && r &&
                  r->path_count > 0;
        free(r);
        return ok;
    }
    // Whether the server of c holds route i.
    bool mirrored_route(coprin_conn_p c, uint32_t i)
    {
        coprin_route2 *r = nullptr;
        bool held = lookup(c, i, &r) == 1;
        free(r);
        return held;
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
    // The operations the NHID history of node's server holds for each NHID
    // (read as a reader on that node: a standby serves the active root too).
    std::map<uint32_t, std::set<uint32_t>> nhid_opers(const std::string &node)
    {
        std::map<uint32_t, std::set<uint32_t>> out;
        char path[96];
        snprintf(path, sizeof path, "%snhids/table/0x%x/history/", active_root(), GetParam().table);
        const std::string o = root_.host("/history.out");
        int st = Proc({tessa_test::bin_path("dravo"), "datalist", path}, {{"TESSA_NODE_NAME", node}}, o).wait();
        if (st < 0 || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
            return out;
        // Each record: its name, then its fields "  [i] value"; 0 is the
        // NHID, 4 the operation.
        std::istringstream text(tessa_test::read_file(o));
        uint32_t nhid = 0;
        for (std::string line; std::getline(text, line);) {
            if (line.rfind("  [0] ", 0) == 0)
                nhid = (uint32_t)strtoul(line.c_str() + 6, nullptr, 0);
            else if (line.rfind("  [4] ", 0) == 0)
                out[nhid].insert((uint32_t)strtoul(line.c_str() + 6, nullptr, 0));
        }
        return out;
    }
};

TEST_P(RibMirror, StandbyMirrorsTheActiveAndTakesOverWithEveryRoute)
{
    const std::string node_a = "0/RP0/CPU0", node_b = "0/RP1/CPU0";
    Proc a = sup(node_a);
    ASSERT_TRUE(tessa_test::wait_for([&] { return server_pid(node_a) > 0 && served_by(prog(), server_pid(node_a)); }))
        << out();
    pid_t pid_a = server_pid(node_a);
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
        return server_pid(node_b) > 0 && served_by(prog() + "_standby", server_pid(node_b));
    })) << out();
    pid_t pid_b = server_pid(node_b);
    // Each node keeps its own record of its server.
    EXPECT_EQ(server_pid(node_a), pid_a);
    add_routes(prod.c, proto, routes_, 0, false);
    if (HasFatalFailure())
        return;

    bound on_a, on_b;
    ASSERT_GE(coprin_bind_active(GetParam().afi, &on_a.c), 0);
    ASSERT_GE(coprin_bind_standby(GetParam().afi, &on_b.c), 0) << out();
    ASSERT_EQ(routes_held(on_a.c), routes_);
    ASSERT_TRUE(mirrored(on_b.c)) << out();
    EXPECT_EQ(routes_held(on_b.c), routes_);
    const std::vector<std::string> before = sample(on_a.c);
    std::map<int, uint32_t> ids = nhids();
    ASSERT_EQ(ids.size(), 2 * k_next_hops);
    EXPECT_EQ(sample(on_b.c), before);

    // Local labels come with their routes, under the label's producer; a
    // label the active no longer has goes on the standby too.
    const uint16_t lproto = reg(prod.c, 7, 0x80);
    ASSERT_NE(lproto, 0xFFFF);
    add_labelled(prod.c, lproto, routes_, 24000);
    add_labelled(prod.c, lproto, routes_ + 1, 24001);
    add_labelled(prod.c, lproto, routes_ + 1, 0x100001u);
    add_labelled(prod.c, lproto, routes_ + 2, 24002);
    ASSERT_TRUE(tessa_test::wait_for([&] { return label_of(on_b.c, routes_ + 2) == 24002; })) << out();
    EXPECT_EQ(label_of(on_a.c, routes_), 24000u);
    EXPECT_EQ(label_of(on_b.c, routes_), 24000u);
    EXPECT_EQ(label_of(on_a.c, routes_ + 1), 0x100001u);
    EXPECT_EQ(label_of(on_b.c, routes_ + 1), 0x100001u);
    // A path's next-next hops and interface index come with it.
    add_with_nnh(prod.c, proto, routes_ + 3);
    // The active holds them as the batch sorted them.
    const std::string nnh_want = "2:65 1:" + std::to_string(0x0a000001u) + " 1:" + std::to_string(0x0a000002u) + " if119;";
    ASSERT_EQ(nnh_of(on_a.c, routes_ + 3), nnh_want);
    EXPECT_TRUE(tessa_test::wait_for([&] { return nnh_of(on_b.c, routes_ + 3) == nnh_want; }))
        << nnh_of(on_b.c, routes_ + 3) << out();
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
        const srv6_sid_alloc_res_t ua = ua_sid(prod.c, srv6);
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
    // IIDs given on the active: the standby's own IID manager lists each
    // under its view with the same IID, context, state and holders.
    std::vector<uint32_t> given;
    std::map<std::string, std::string> iids_a, named_a;
    if (!v4()) {
        given = ask_iids(prod.c);
        ASSERT_EQ(given.size(), k_iids);
        EXPECT_EQ(std::count(given.begin(), given.end(), 0u), 0);
        iids_a = iids();
        named_a = iids(k_iid_act, false);
        ASSERT_EQ(iids_a.size(), k_iids);
        EXPECT_TRUE(tessa_test::wait_for([&] { return iids(k_iid_stby) == iids_a; }))
            << text(iids(k_iid_stby)) << "not\n" << text(iids_a) << out();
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
    EXPECT_EQ(routes_held(on_new.c), routes_);
    EXPECT_EQ(sample(on_new.c), before);
    EXPECT_EQ(label_of(on_new.c, routes_), 24000u);
    EXPECT_EQ(nnh_of(on_new.c, routes_ + 3), nnh_want);
    EXPECT_EQ(opaque_on(coprin_bind_active, "tunnel-1", "second data"), "second data") << out();
    if (!v4()) {
        // The new active's SID manager holds the locator and its uN route,
        // and the SID the active gave.
        EXPECT_TRUE(tessa_test::wait_for([&] { return holds48(on_new.c, "fccc:cc00:1::"); })) << out();
        EXPECT_TRUE(tessa_test::wait_for([&] { return held(node_b); }))
            << sidmgr_on(node_b, "locator/usid") << sidmgr_on(node_b, "sid/fccc:cc00:e000::") << out();
    }
    // The new active keeps the IIDs the old one gave, for their holders
    // to claim again.
    if (!v4()) {
        EXPECT_TRUE(tessa_test::wait_for([&] { return iids(k_iid_act, false) == named_a; }))
            << text(iids()) << "not\n" << text(named_a) << out();
    }
    // The standby took the active's NHIDs from their checkpoint records.
    EXPECT_TRUE(tessa_test::wait_for([&] { return nhids().size() == ids.size(); })) << out();
    EXPECT_EQ(nhids(), ids);

    // The producer binds to the new active, registers again and re-sends
    // every route: they stay, and a consumer of the table sees none of them
    // deleted on the way. A last route marks the end of the re-send.
    table_consumer cons(GetParam().afi, prefix_of(GetParam().afi, routes_ + 10), plen());
    uint16_t cpid = 0;
    ASSERT_EQ(coprin_protocol_redist2(cons.conn, "", "", GetParam().table, COPRIN_REDIST_REGISTER,
                                      COPRIN_UPDATE_MODE_ROUTE2, &cpid),
              0u);
    bound again;
    ASSERT_GE(coprin_bind(GetParam().afi, &again.c), 0);
    const uint16_t proto_again = reg(again.c);
    ASSERT_NE(proto_again, 0xFFFF);
    add_routes(again.c, proto_again, routes_, 0, false);
    if (HasFatalFailure())
        return;
    add_labelled(again.c, proto_again, routes_ + 10, 0x100001u);
    if (!v4()) {
        // The SID asked again is the one the old active gave.
        const uint16_t srv6_again = reg(again.c, 24);
        ASSERT_NE(srv6_again, 0xFFFF);
        const srv6_sid_alloc_res_t ua = ua_sid(again.c, srv6_again);
        EXPECT_EQ(ua.result, (uint32_t)SIDMGR_ALLOC_OK);
        EXPECT_EQ(ua.function, 0xE000u);
        // Each IID asked again is the one the old active gave, held as it
        // was there.
        EXPECT_EQ(ask_iids(again.c), given);
        EXPECT_EQ(iids(), iids_a) << text(iids()) << "not\n" << text(iids_a);
    }
    ASSERT_TRUE(cons.read_until([&] { return cons.marker_seen; })) << out();
    {
        std::lock_guard<std::mutex> g(cons.mu);
        EXPECT_EQ(cons.deletes, 0u);
    }
    EXPECT_EQ(routes_held(on_new.c), routes_);
    EXPECT_EQ(sample(on_new.c), before);

    // The node that comes back is standby and mirrors the new active.
    a = sup(node_a);
    ASSERT_TRUE(tessa_test::wait_for(
        [&] { return server_pid(node_a) != pid_a && served_by(prog() + "_standby", server_pid(node_a)); }))
        << out();
    bound on_back;
    ASSERT_GE(coprin_bind_standby(GetParam().afi, &on_back.c), 0) << out();
    ASSERT_TRUE(mirrored(on_back.c)) << out();
    if (!v4()) {
        EXPECT_TRUE(tessa_test::wait_for([&] { return held(node_a); }))
            << sidmgr_on(node_a, "locator/usid") << sidmgr_on(node_a, "sid/fccc:cc00:e000::") << out();
        // Its own IID manager lists the IIDs the new active holds.
        EXPECT_TRUE(tessa_test::wait_for([&] { return iids(k_iid_stby) == iids_a; }))
            << text(iids(k_iid_stby)) << "not\n" << text(iids_a) << out();
    }
    EXPECT_EQ(routes_held(on_back.c), routes_);
    EXPECT_EQ(sample(on_back.c), before);
    coprin_unbind(&on_back.c);
    coprin_unbind(&on_new.c);

    // The active server alone dies: respawned, it takes its NHIDs back
    // from their checkpoint records.
    kill(pid_b, SIGKILL);
    ASSERT_TRUE(tessa_test::wait_for([&] {
        pid_t p = server_pid(node_b);
        return p != pid_b && p > 0 && served_by(prog() + "_active", p);
    })) << out();
    EXPECT_TRUE(tessa_test::wait_for([&] { return nhids().size() == ids.size(); })) << out();
    EXPECT_EQ(nhids(), ids);
    // Each came back through the walk of the active's restart (operation 9).
    const std::map<uint32_t, std::set<uint32_t>> opers = nhid_opers(node_b);
    for (const auto &[nh, id] : ids) {
        auto it = opers.find(id);
        EXPECT_TRUE(it != opers.end() && it->second.count(9) == 1)
            << "next hop " << nh << " NHID " << id << ": " << opers.size() << " NHIDs in the history"
            << (it == opers.end() ? std::string() : [&] {
                   std::string t;
                   for (uint32_t o : it->second)
                       t += " " + std::to_string(o);
                   return t;
               }());
    }
    a.stop();
    b.stop();
}

// A client of the standby is given only the IIDs the active sent: the same
// value for a context the active holds, state 14 (try again) for another.
TEST_P(RibMirror, StandbyGivesOnlyTheIidsTheActiveSent)
{
    if (v4())
        GTEST_SKIP() << "IIDs are the IPv6 server's";
    const std::string node_a = "0/RP0/CPU0", node_b = "0/RP1/CPU0";
    Proc a = sup(node_a);
    ASSERT_TRUE(tessa_test::wait_for([&] { return server_pid(node_a) > 0 && served_by(prog(), server_pid(node_a)); }))
        << out();
    Proc b = sup(node_b);
    ASSERT_TRUE(tessa_test::wait_for([&] {
        return server_pid(node_b) > 0 && served_by(prog() + "_standby", server_pid(node_b));
    })) << out();
    bound prod, on_b;
    ASSERT_GE(coprin_bind(GetParam().afi, &prod.c), 0);
    const std::vector<uint32_t> given = ask_iids(prod.c);
    ASSERT_EQ(given.size(), k_iids);
    ASSERT_TRUE(tessa_test::wait_for([&] { return iids(k_iid_stby).size() == k_iids; })) << out();
    ASSERT_GE(coprin_bind_standby(GetParam().afi, &on_b.c), 0) << out();
    const uint16_t pid = reg(on_b.c, k_local_iid, 0, k_iid_table, "s1", 0);
    ASSERT_NE(pid, 0xFFFF) << out();
    auto vpws = [](uint32_t evi) {
        coprin_iid_req_t r{};
        r.kind = COPRIN_IID_CTX_EVPN_VPWS;
        r.u.evpn_vpws.evi = evi;
        r.u.evpn_vpws.eth_tag = 7;
        r.u.evpn_vpws.type = 1;
        return r;
    };
    uint8_t pfx[16] = {};
    ASSERT_EQ(iid_route(on_b.c, pid, vpws(100), false, 0, pfx), 16) << out();
    const uint32_t got = (uint32_t)pfx[12] << 24 | pfx[13] << 16 | pfx[14] << 8 | pfx[15];
    EXPECT_EQ(got, given[0]);
    EXPECT_EQ(iid_route(on_b.c, pid, vpws(999), false, 0, pfx), 14) << out();
    EXPECT_TRUE(tessa_test::wait_for(
        [&] { return out().find("Reason: Standby not populated with IID. Try Again Later") != std::string::npos; }))
        << out();
    // The standby gave nothing of its own.
    EXPECT_EQ(iids(k_iid_stby).size(), k_iids);
    a.stop();
    b.stop();
}

// IID routes the active lets go of go on the standby too, however they go.
TEST_P(RibMirror, StandbyDropsTheIidRoutesTheActiveDeletes)
{
    if (v4())
        GTEST_SKIP() << "IIDs are the IPv6 server's";
    const std::string node_a = "0/RP0/CPU0", node_b = "0/RP1/CPU0";
    Proc a = sup(node_a);
    ASSERT_TRUE(tessa_test::wait_for([&] { return server_pid(node_a) > 0 && served_by(prog(), server_pid(node_a)); }))
        << out();
    Proc b = sup(node_b);
    ASSERT_TRUE(tessa_test::wait_for([&] {
        return server_pid(node_b) > 0 && served_by(prog() + "_standby", server_pid(node_b));
    })) << out();
    bound prod, on_a, on_b;
    ASSERT_GE(coprin_bind(GetParam().afi, &prod.c), 0);
    ASSERT_GE(coprin_bind_active(GetParam().afi, &on_a.c), 0);
    ASSERT_GE(coprin_bind_standby(GetParam().afi, &on_b.c), 0) << out();
    const uint16_t i2 = reg(prod.c, k_local_iid, 0, k_iid_table, "i2", 0),
                   i3 = reg(prod.c, k_local_iid, 0, k_iid_table, "i3", 0);
    ASSERT_NE(i2, 0xFFFF);
    ASSERT_NE(i3, 0xFFFF);
    enum how { freed, route_only, both_instances, producer_goes };
    const struct {
        const char *what;
        how h;
    } cases[] = {
        {"freed with its route", freed},
        {"route deleted, IID kept", route_only},
        {"held by two instances, freed by each", both_instances},
        {"its producer goes", producer_goes},
    };
    uint32_t evi = 300;
    for (const auto &k : cases) {
        coprin_iid_req_t req{};
        req.kind = COPRIN_IID_CTX_EVPN_VPWS;
        req.u.evpn_vpws.evi = evi++;
        req.u.evpn_vpws.eth_tag = 7;
        req.u.evpn_vpws.type = 1;
        uint8_t pfx[16] = {};
        ASSERT_EQ(iid_route(prod.c, i2, req, false, 1, pfx), 16) << k.what << out();
        if (k.h == both_instances) {
            ASSERT_EQ(iid_route(prod.c, i3, req, false, 2, pfx), 16) << k.what << out();
        }
        ASSERT_TRUE(tessa_test::wait_for([&] { return iid_held(on_b.c, pfx); })) << k.what << out();
        switch (k.h) {
        case freed:
            ASSERT_EQ(iid_route(prod.c, i2, req, true, 0, pfx), 16) << k.what;
            break;
        case route_only:
            ASSERT_EQ(iid_route(prod.c, i2, req, false, 0, pfx, true), 16) << k.what;
            break;
        case both_instances:
            ASSERT_EQ(iid_route(prod.c, i2, req, true, 0, pfx), 16) << k.what;
            ASSERT_EQ(iid_route(prod.c, i3, req, true, 0, pfx), 16) << k.what;
            break;
        case producer_goes:
            coprin_unbind(&prod.c);
            break;
        }
        ASSERT_TRUE(tessa_test::wait_for([&] { return !iid_held(on_a.c, pfx); })) << k.what << out();
        EXPECT_TRUE(tessa_test::wait_for([&] { return !iid_held(on_b.c, pfx); })) << k.what << out();
    }
    a.stop();
    b.stop();
}

// An IID freed with its route and given at once to the next context: the
// standby, held while the active does both, fetches the free, the new set
// and the new route together; the free's deferred clear, which runs
// between them, leaves the new route alone.
TEST_P(RibMirror, StandbyKeepsTheRouteOfAnIidGivenAgainAtOnce)
{
    if (v4())
        GTEST_SKIP() << "IIDs are the IPv6 server's";
    const std::string node_a = "0/RP0/CPU0", node_b = "0/RP1/CPU0";
    // The clear's line says the deferred clear has run.
    {
        dravo_conn_t dbg = nullptr;
        ASSERT_EQ(dravo_bind(&dbg, "/debug/ipv6/rib/", DRAVO_BIND_OPTION_DEFAULT), 0u);
        int32_t one = 1;
        ASSERT_EQ(dravo_item_set(dbg, "clear", DRAVO_ITEM_DATATYPE_INT32, &one, 4, 0), 0u);
        dravo_unbind(dbg);
    }
    Proc a = sup(node_a);
    ASSERT_TRUE(tessa_test::wait_for([&] { return server_pid(node_a) > 0 && served_by(prog(), server_pid(node_a)); }))
        << out();
    Proc b = sup(node_b);
    ASSERT_TRUE(tessa_test::wait_for([&] {
        return server_pid(node_b) > 0 && served_by(prog() + "_standby", server_pid(node_b));
    })) << out();
    bound prod, on_a, on_b;
    ASSERT_GE(coprin_bind(GetParam().afi, &prod.c), 0);
    ASSERT_GE(coprin_bind_active(GetParam().afi, &on_a.c), 0);
    ASSERT_GE(coprin_bind_standby(GetParam().afi, &on_b.c), 0) << out();
    const uint16_t i2 = reg(prod.c, k_local_iid, 0, k_iid_table, "i2", 0);
    ASSERT_NE(i2, 0xFFFF);
    auto vpws = [](uint32_t evi) {
        coprin_iid_req_t r{};
        r.kind = COPRIN_IID_CTX_EVPN_VPWS;
        r.u.evpn_vpws.evi = evi;
        r.u.evpn_vpws.eth_tag = 7;
        r.u.evpn_vpws.type = 1;
        return r;
    };
    uint8_t first[16] = {}, again[16] = {};
    ASSERT_EQ(iid_route(prod.c, i2, vpws(400), false, 1, first), 16) << out();
    ASSERT_TRUE(tessa_test::wait_for([&] { return iid_held(on_b.c, first); })) << out();
    const pid_t pid_b = server_pid(node_b);
    ASSERT_EQ(kill(pid_b, SIGSTOP), 0);
    const int freed = iid_route(prod.c, i2, vpws(400), true, 0, first);
    const int given = iid_route(prod.c, i2, vpws(401), false, 1, again);
    const bool active_holds = tessa_test::wait_for([&] { return iid_held(on_a.c, again); });
    kill(pid_b, SIGCONT);
    ASSERT_EQ(freed, 16) << out();
    ASSERT_EQ(given, 16) << out();
    ASSERT_TRUE(active_holds) << out();
    ASSERT_EQ(memcmp(first, again, 16), 0) << "the IID was not given again at once";
    const std::string who = node_b + " " + prog() + "[" + std::to_string(pid_b) + "]: ";
    EXPECT_TRUE(tessa_test::wait_for([&] {
        std::istringstream debug(tessa_test::read_file(root_.host("/var/log/debug")));
        for (std::string line; std::getline(debug, line);)
            if (line.find(who) != std::string::npos && line.find("clear any IID routes") != std::string::npos)
                return true;
        return false;
    })) << out();
    EXPECT_TRUE(tessa_test::wait_for([&] { return iid_held(on_b.c, again); })) << out();
    a.stop();
    b.stop();
}

// A table deleted and made again keeps its mirror: the routes of the new
// table reach the standby.
TEST_P(RibMirror, StandbyMirrorsATableMadeAgain)
{
    const std::string node_a = "0/RP0/CPU0", node_b = "0/RP1/CPU0";
    Proc a = sup(node_a);
    ASSERT_TRUE(tessa_test::wait_for([&] { return server_pid(node_a) > 0 && served_by(prog(), server_pid(node_a)); }))
        << out();
    Proc b = sup(node_b);
    ASSERT_TRUE(tessa_test::wait_for([&] {
        return server_pid(node_b) > 0 && served_by(prog() + "_standby", server_pid(node_b));
    })) << out();
    const std::string vrf = root_.host("/var/run/netns/red");
    std::filesystem::create_directories(root_.host("/var/run/netns"));
    std::ofstream{vrf};
    ASSERT_EQ(welk_c_lib_init(WELK_C_KIND_LOOKUP, "test", nullptr, nullptr, nullptr), 0u);
    uint32_t id = 0;
    ASSERT_EQ(welk_c_lookup_vrf_id("red", &id), 0u);
    const uint32_t table = (v4() ? welk_c_tbl_id_ipv4_ucast_dflt() : welk_c_tbl_id_ipv6_ucast_dflt()) +
                           (id - welk_c_vrf_id_dflt());
    bound on_a, on_b;
    ASSERT_GE(coprin_bind_active(GetParam().afi, &on_a.c), 0);
    ASSERT_GE(coprin_bind_standby(GetParam().afi, &on_b.c), 0) << out();
    auto holds = [&](coprin_conn_p c, uint32_t i) {
        rib_scenario::addr p = prefix_of(GetParam().afi, i);
        int found = 0;
        coprin_route2 *r = nullptr;
        bool ok = coprin_route_lookup2(c, table, p.b, plen(), 0, &found, &r) == 0 && found == 1;
        free(r);
        return ok;
    };
    // Route i in the table, sent again until the active holds it (the
    // table is made once the registry tells the server of it).
    bound prod;
    auto send = [&](uint32_t i) {
        if (!prod.c && coprin_bind(GetParam().afi, &prod.c) < 0)
            return false;
        return tessa_test::wait_for([&] {
            const uint16_t proto = reg(prod.c, 3, 0, table, "", 0);
            rib_batch_buffer *bb = coprin_batch_buffer_allocate(prod.c);
            rib_batch_args_out *o = v4() ? coprin4_batch_args_out_allocate() : coprin6_batch_args_out_allocate();
            coprin_batch_buffer_init(prod.c, bb, table, proto);
            rib_scenario::addr p = prefix_of(GetParam().afi, i), h = nexthop(GetParam().afi, 0);
            coprin_batch_buffer_add_route(prod.c, bb, p.b, plen(), 0, 0);
            coprin_batch_buffer_add_path(prod.c, bb, k_ifh, 0, h.b, coprin_client_get_afi(prod.c), nullptr, 0, 0, 0);
            coprin_batch_buffer_send(prod.c, bb, o);
            v4() ? coprin4_batch_args_out_free(o) : coprin6_batch_args_out_free(o);
            coprin_batch_buffer_free(prod.c, bb);
            usleep(100000);
            return holds(on_a.c, i);
        });
    };
    ASSERT_TRUE(send(1)) << out();
    ASSERT_TRUE(tessa_test::wait_for([&] { return holds(on_b.c, 1); })) << out();
    table_consumer cons(GetParam().afi, prefix_of(GetParam().afi, 2), plen());
    uint16_t cpid = 0;
    ASSERT_EQ(coprin_protocol_redist2(cons.conn, "", "", table, COPRIN_REDIST_REGISTER, COPRIN_UPDATE_MODE_ROUTE2, &cpid),
              0u);
    std::filesystem::remove(vrf);
    coprin_unbind(&prod.c);
    ASSERT_TRUE(tessa_test::wait_for([&] { return !holds(on_a.c, 1) && !holds(on_b.c, 1); })) << out();
    std::ofstream{vrf};
    ASSERT_TRUE(send(2)) << out();
    EXPECT_TRUE(tessa_test::wait_for([&] { return holds(on_b.c, 2); })) << out();
    EXPECT_TRUE(cons.read_until([&] { return cons.marker_seen; })) << "consumer" << out();
    a.stop();
    b.stop();
}

// A standby is in sync only with every table its registry names. While
// the registry is held up it binds, yet says it is not in sync; when the
// registry answers, it hands over 40 empty VRF tables before the default
// one, whose routes the active has: "in sync" comes with the last of them
// held.
TEST_P(RibMirror, StandbyIsNotInSyncBeforeEveryTableIsMirrored)
{
    const std::string node_a = "0/RP0/CPU0", node_b = "0/RP1/CPU0";
    std::filesystem::create_directories(root_.host("/var/run/netns"));
    for (int i = 0; i < 40; i++) {
        char name[8];
        snprintf(name, sizeof name, "a%02d", i);  // ahead of "default"
        std::ofstream{root_.host("/var/run/netns/") + name};
    }
    Proc a = sup(node_a);
    ASSERT_TRUE(tessa_test::wait_for([&] { return server_pid(node_a) > 0 && served_by(prog(), server_pid(node_a)); }))
        << out();
    bound prod, on_a;
    ASSERT_GE(coprin_bind(GetParam().afi, &prod.c), 0);
    const uint16_t proto = reg(prod.c);
    ASSERT_NE(proto, 0xFFFF);
    add_routes(prod.c, proto, routes_, 0, false);
    if (HasFatalFailure())
        return;
    ASSERT_GE(coprin_bind_active(GetParam().afi, &on_a.c), 0);
    ASSERT_EQ(routes_held(on_a.c), routes_);
    // The registry's ids file, held exclusively: the standby's registry
    // client waits on it before it hands over any table.
    ASSERT_EQ(welk_c_lib_init(WELK_C_KIND_LOOKUP, "test", nullptr, nullptr, nullptr), 0u);
    uint32_t id = 0;
    ASSERT_EQ(welk_c_lookup_vrf_id("a00", &id), 0u);
    int fd = open(root_.host("/var/run/welk/vrf_ids").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    Proc b = sup(node_b);
    // The standby's verdict once it bound; its default table, made from
    // the active's checkpointed next hops, is a forward reference until
    // the registry confirms it.
    const std::string claim = "standby in sync with the active", verdict = ": standby not in sync: ";
    const std::string debug = root_.host("/var/log/debug");
    const bool seen = tessa_test::wait_for(
        [&] {
            const std::string d = tessa_test::read_file(debug);
            return d.find(verdict) != std::string::npos || d.find(claim) != std::string::npos;
        },
        std::chrono::seconds(120));
    const std::string state = sync_state(stdby_root());
    flock(fd, LOCK_UN);
    close(fd);
    ASSERT_TRUE(seen) << out();
    EXPECT_EQ(tessa_test::read_file(debug).find(claim), std::string::npos) << out();
    EXPECT_NE(state, "in sync");
    // Looked at the moment it says so: the last route sent, then all.
    bound on_b;
    bool last = false;
    ASSERT_TRUE(tessa_test::wait_for(
        [&] {
            if (!on_b.c && coprin_bind_standby(GetParam().afi, &on_b.c) < 0)
                on_b.c = nullptr;
            if (!on_b.c || sync_state(stdby_root()) != "in sync")
                return false;
            coprin_route2 *r;
            last = lookup(on_b.c, routes_ - 1, &r) == 1;
            free(r);
            return true;
        },
        std::chrono::seconds(120)))
        << out();
    EXPECT_TRUE(last) << out();
    EXPECT_EQ(routes_held(on_b.c), routes_) << out();
    a.stop();
    b.stop();
}

// A pair started with no client, its servers' own start-up period (150 s)
// running: the standby says "in sync" within 5 s, whichever the family.
TEST_P(RibMirror, PairWithNoClientIsInSyncAtOnce)
{
    const std::string nodes[2] = {"0/RP0/CPU0", "0/RP1/CPU0"};
    auto node_sup = [&](const std::string &node) {
        return Proc({tessa_test::bin_path("sysmgr"), "-r", "-w", "/var/run/dravo/dravod.sock",
                     tessa_test::bin_path(GetParam().prog)},
                    {{"TESSA_NODE_NAME", node}}, root_.host("/sup-" + node.substr(2, 3) + ".out"));
    };
    Proc a = node_sup(nodes[0]);
    ASSERT_TRUE(tessa_test::wait_for([&] { return server_pid(nodes[0]) > 0 && served_by(prog(), server_pid(nodes[0])); }))
        << out();
    Proc b = node_sup(nodes[1]);
    ASSERT_TRUE(tessa_test::wait_for([&] {
        return server_pid(nodes[1]) > 0 && served_by(prog() + "_standby", server_pid(nodes[1]));
    })) << out();
    EXPECT_TRUE(tessa_test::wait_for([&] { return sync_state(stdby_root()) == "in sync"; }, std::chrono::seconds(5)))
        << sync_state(stdby_root()) << ": " << sync_reason() << "\n" << out();
    a.stop();
    b.stop();
}

// A producer of the standby's own holding a prefix leaves the mirror
// nothing to do there: the active's advertisements of its route are not
// set on the standby (none can stay behind after the active's delete),
// while a route the mirror holds takes them.
TEST_P(RibMirror, StandbysOwnRouteTakesNoneOfTheActivesAdvertisements)
{
    const std::string node_a = "0/RP0/CPU0", node_b = "0/RP1/CPU0";
    Proc a = sup(node_a);
    ASSERT_TRUE(tessa_test::wait_for([&] { return server_pid(node_a) > 0 && served_by(prog(), server_pid(node_a)); }))
        << out();
    Proc b = sup(node_b);
    ASSERT_TRUE(tessa_test::wait_for([&] {
        return server_pid(node_b) > 0 && served_by(prog() + "_standby", server_pid(node_b));
    })) << out();
    bound prod, adv, local, on_a, on_b;
    ASSERT_GE(coprin_bind(GetParam().afi, &prod.c), 0);
    ASSERT_GE(coprin_bind(GetParam().afi, &adv.c), 0);
    ASSERT_GE(coprin_bind_active(GetParam().afi, &on_a.c), 0);
    ASSERT_GE(coprin_bind_standby(GetParam().afi, &on_b.c), 0) << out();
    ASSERT_GE(coprin_bind_standby(GetParam().afi, &local.c), 0) << out();
    const uint16_t st = reg(prod.c), bgp = reg(adv.c, 4);
    ASSERT_NE(st, 0xFFFF);
    ASSERT_NE(bgp, 0xFFFF);
    // The protocol mirrored, the standby's own producer of it holds route 1.
    add_routes(prod.c, st, 1, 0, false);
    ASSERT_TRUE(tessa_test::wait_for([&] { return mirrored_route(on_b.c, 0); })) << out();
    const uint16_t here = reg(local.c);
    ASSERT_NE(here, 0xFFFF) << out();
    rib_batch_buffer *bb = coprin_batch_buffer_allocate(local.c);
    rib_batch_args_out *o = v4() ? coprin4_batch_args_out_allocate() : coprin6_batch_args_out_allocate();
    coprin_batch_buffer_init(local.c, bb, GetParam().table, here);
    rib_scenario::addr p1 = prefix_of(GetParam().afi, 1), h = nexthop(GetParam().afi, 3);
    EXPECT_EQ(coprin_batch_buffer_add_route(local.c, bb, p1.b, plen(), 0, 0), 1);
    EXPECT_EQ(coprin_batch_buffer_add_path(local.c, bb, k_ifh, 0, h.b, coprin_client_get_afi(local.c), nullptr, 0, 0, 0), 1);
    EXPECT_GE(coprin_batch_buffer_send(local.c, bb, o), 0);
    v4() ? coprin4_batch_args_out_free(o) : coprin6_batch_args_out_free(o);
    coprin_batch_buffer_free(local.c, bb);
    ASSERT_TRUE(tessa_test::wait_for([&] { return mirrored_route(on_b.c, 1); })) << out();
    // The active's route of prefix 1, advertised by another protocol; then
    // a route of its own the mirror does take, advertised the same way.
    add_routes(prod.c, st, 3, 0, false);
    auto set_adv = v4() ? coprin4_set_advertising_flag : coprin6_set_advertising_flag;
    for (uint32_t i : {1u, 2u})
        ASSERT_EQ(set_adv(adv.c, GetParam().table, prefix_of(GetParam().afi, i).b, plen(), bgp, 1), 0);
    auto advertised = [&](coprin_conn_p c, uint32_t i) {
        coprin_route2 *r = nullptr;
        uint32_t n = 0;
        if (lookup(c, i, &r) == 1 && r && r->advertisement)
            memcpy(&n, r->advertisement, 4);
        free(r);
        return n;
    };
    ASSERT_TRUE(tessa_test::wait_for([&] { return advertised(on_b.c, 2) == 1; })) << out();
    EXPECT_EQ(advertised(on_a.c, 1), 1u);
    EXPECT_EQ(advertised(on_b.c, 1), 0u) << out();
    a.stop();
    b.stop();
}

// A standby in sync sent a route of a protocol it cannot take (its own
// producers hold every protocol slot of the table there) says it is not in
// sync, and why; it asks the active for the table again three times in a
// row and no more, staying not in sync.
TEST_P(RibMirror, RouteTheStandbyCannotPlaceEndsInSyncAndIsAskedForThreeTimes)
{
    const std::string node_a = "0/RP0/CPU0", node_b = "0/RP1/CPU0";
    Proc a = sup(node_a);
    ASSERT_TRUE(tessa_test::wait_for([&] { return server_pid(node_a) > 0 && served_by(prog(), server_pid(node_a)); }))
        << out();
    Proc b = sup(node_b);
    ASSERT_TRUE(tessa_test::wait_for([&] {
        return server_pid(node_b) > 0 && served_by(prog() + "_standby", server_pid(node_b));
    })) << out();
    bound prod, local, on_b;
    ASSERT_GE(coprin_bind(GetParam().afi, &prod.c), 0);
    const uint16_t st = reg(prod.c);
    ASSERT_NE(st, 0xFFFF);
    add_routes(prod.c, st, 10, 0, false);
    ASSERT_GE(coprin_bind_standby(GetParam().afi, &on_b.c), 0) << out();
    ASSERT_GE(coprin_bind_standby(GetParam().afi, &local.c), 0) << out();
    int own = 0;
    for (; own < 200; own++) {
        char inst[16];
        snprintf(inst, sizeof inst, "own%d", own);
        if (reg(local.c, 3, 0, 0, inst) == 0xFFFF)
            break;
    }
    ASSERT_GT(own, 50) << out();
    ASSERT_LT(own, 200) << "the standby's table never filled";
    ASSERT_TRUE(tessa_test::wait_for([&] { return sync_state(stdby_root()) == "in sync"; }, std::chrono::seconds(120)))
        << sync_state(stdby_root()) << ": " << sync_reason() << "\n" << out();
    ASSERT_TRUE(mirrored_route(on_b.c, 9));

    const uint16_t late = reg(prod.c, 3, 0, 0, "late");
    ASSERT_NE(late, 0xFFFF);
    add_labelled(prod.c, late, 500, 0x100001);
    const std::string why = "its protocol is not known here";
    std::string state, reason;
    EXPECT_TRUE(tessa_test::wait_for([&] {
        state = sync_state(stdby_root());
        reason = sync_reason();
        return state == "not in sync" && reason.find(why) != std::string::npos;
    })) << state << ": " << reason << "\n" << out();

    // Asked for again: three times, then the table stays as it is. Two
    // more fetches, one after the other, come after any ask the walks
    // before them would give.
    const std::string debug = root_.host("/var/log/debug");
    auto asks = [&] {
        const std::string d = tessa_test::read_file(debug), what = "asked of the active again";
        size_t n = 0;
        for (size_t at = d.find(what); at != std::string::npos; at = d.find(what, at + 1))
            n++;
        return n;
    };
    ASSERT_TRUE(tessa_test::wait_for([&] { return asks() >= 3; }, std::chrono::seconds(60))) << asks() << "\n" << out();
    for (uint32_t i : {600u, 601u}) {
        add_labelled(prod.c, st, i, 0x100001);
        ASSERT_TRUE(tessa_test::wait_for([&] { return mirrored_route(on_b.c, i); })) << out();
    }
    EXPECT_EQ(asks(), 3u) << out();
    EXPECT_FALSE(mirrored_route(on_b.c, 500));
    EXPECT_EQ(sync_state(stdby_root()), "not in sync");
    EXPECT_NE(sync_reason().find(why), std::string::npos) << sync_reason();
    a.stop();
    b.stop();
}

INSTANTIATE_TEST_SUITE_P(Families, RibMirror,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &i) { return std::string(i.param.prog); });

}  // namespace
