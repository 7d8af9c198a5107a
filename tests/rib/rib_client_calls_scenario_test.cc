// The generic client calls against the real coprin6 and coprin4: second-form
// lookups, notification registrations and the SRv6 and IID requests.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "coprin_generic_calls.h"
#include "coprin_notify.h"
#include "coprin_route_generic.h"
#include "coprin_srv6.h"
#include "dravo.h"
#include "ovra.h"
#include "rib_errors.h"
#include "rib_scenario_fixture.h"
#include "rib_scenario_gc.h"
#include "tarnel/rib_native.h"

namespace {
using namespace rib_scenario;

// Notices as the callbacks saw them: "up name instance id" or "down ...".
struct notes {
    std::mutex mu;
    std::vector<std::string> seen;
    std::vector<void *> users;
    int released = 0;
    void add(const coprin_proto_notice *n, void *user)
    {
        std::lock_guard<std::mutex> g(mu);
        seen.push_back(std::string(n->up ? "up " : "down ") + n->proto_name + " " + n->instance + " " +
                       std::to_string(n->protoid));
        users.push_back(user);
    }
    bool has(const std::string &s)
    {
        std::lock_guard<std::mutex> g(mu);
        for (const std::string &x : seen)
            if (x == s)
                return true;
        return false;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(mu);
        return seen.size();
    }
};
void on_note(coprin_conn_p, const coprin_proto_notice *n, void *user) { static_cast<notes *>(user)->add(n, user); }
notes *g_app_notes[2];
void on_app(coprin_conn_p, const coprin_proto_notice *n, void *user, uint32_t flags)
{
    EXPECT_EQ(flags, 1u);
    // Departures at unregister carry the caller's argument instead.
    notes *to = std::string(n->instance).rfind("app1", 0) == 0 ? g_app_notes[0] : g_app_notes[1];
    to->add(n, user);
}
void on_release(void *user) { static_cast<notes *>(user)->released++; }

class RibClientCalls : public RibScenario {
protected:
    uint32_t alen() const { return GetParam().afi == 1 ? 4 : 16; }
    uint8_t plen() const { return GetParam().afi == 1 ? 24 : 48; }
    // One route of n paths (next hops 1..n) under the protocol.
    int add(coprin_conn_p c, uint16_t proto, uint8_t i, uint32_t n, uint32_t tag = 0)
    {
        a_.init(buf_, GetParam().table, proto);
        addr p = prefix_of(GetParam().afi, i);
        EXPECT_EQ(a_.add_route(buf_, p.b, plen(), 0, 0), 1);
        for (uint32_t k = 1; k <= n; k++) {
            addr h = nexthop(GetParam().afi, (uint8_t)k);
            EXPECT_EQ(a_.add_path(buf_, 0, 0, h.b, nullptr, 10 * k, tag, 0), 1);
        }
        return a_.send(c, buf_, out_);
    }
    // The protocol goes, and the collector runs at once.
    void drop_protocol(coprin_conn_p c, uint16_t protoid)
    {
        rib_batch_proto_chain *ch = a_.proto_alloc(1);
        EXPECT_EQ(a_.del_proto(ch, GetParam().table, protoid), 1);
        coprin_batch_proto_result res[1];
        uint32_t n = 0;
        a_.proto_send(c, ch, res, 1, &n);
        a_.proto_free(ch);
        dravo_conn_t act = nullptr;
        ASSERT_EQ(dravo_bind(&act, GetParam().afi == 1 ? "/action/rib/gl/ipv4/" : "/action/rib/gl/ipv6/",
                             DRAVO_BIND_OPTION_OPER),
                  0u);
        uint32_t v = 0;
        EXPECT_EQ(dravo_item_set(act, "test/gc/trigger", DRAVO_ITEM_DATATYPE_UINT32, &v, 4, 0), 0u);
        dravo_unbind(act);
    }
};
}  // namespace

// The second-form lookups hand back a route of their own (free()), its
// paths back to back after the header.
TEST_P(RibClientCalls, SecondFormLookupsReturnOwnedGenericRoutes)
{
    const uint32_t afi = GetParam().afi, table = GetParam().table;
    coprin_conn_p c = bind();
    uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    ASSERT_EQ(add(c, st, 2, 2), BATCH_ALL_ACTIVE);
    addr p = prefix_of(afi, 2), none = prefix_of(afi, 9), cover{};
    cover.b[0] = p.b[0];

    int found = -1;
    coprin_route2 *r = nullptr;
    ASSERT_EQ(coprin_route_lookup2(c, table, p.b, plen(), 0, &found, &r), 0u);
    ASSERT_EQ(found, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->afi, afi);
    EXPECT_EQ(r->prefix_len, plen());
    EXPECT_EQ(memcmp(r->prefix, p.b, alen()), 0);
    EXPECT_EQ(r->source, st);
    EXPECT_EQ(r->table_id, table);
    EXPECT_GT(r->table_version, 0u);  // the head's version in the table
    ASSERT_EQ(r->path_count, 2);
    auto *path = reinterpret_cast<const coprin_path *>(r->paths);
    for (uint8_t k = 1; k <= 2; k++) {
        addr h = nexthop(afi, k);
        EXPECT_EQ(memcmp(path->nh_address, h.b, alen()), 0) << (int)k;
        EXPECT_EQ(path->infosource_afi, afi);
        EXPECT_EQ(path->binding_label, RIB_NO_LABEL);
        path = reinterpret_cast<const coprin_path *>(reinterpret_cast<const uint8_t *>(path) + COPRIN_PATH2_SIZE(path));
    }
    free(r);

    // Longer routes of a covering prefix; a range that cannot hold.
    ASSERT_EQ(coprin_route_lookup_longer2(c, table, cover.b, 8, &found, &r), 0u);
    ASSERT_EQ(found, 1);
    EXPECT_EQ(r->prefix_len, plen());
    free(r);
    EXPECT_EQ(coprin_route_lookup_longer_range2(c, table, cover.b, afi == 1 ? 30 : 64, afi == 1 ? 20 : 48, &found, &r),
              0u);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(r, nullptr);
    // Not found is no result, not an error; bad arguments and no family are.
    EXPECT_EQ(coprin_route_lookup2(c, table, none.b, plen(), 0, &found, &r), 0u);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(coprin_route_lookup2(c, table, p.b, plen(), 0, nullptr, &r), RIB_ERR_INVALID_ARG);
    EXPECT_EQ(coprin_route_lookup2(nullptr, table, p.b, plen(), 0, &found, &r), RIB_ERR_BAD_AFI);
}

// The first-form longer lookups and the listing walk, in the generic form.
TEST_P(RibClientCalls, GenericListingAndLongerLookups)
{
    const uint32_t afi = GetParam().afi, table = GetParam().table;
    coprin_conn_p c = bind();
    uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    for (uint8_t i = 1; i <= 3; i++)
        ASSERT_EQ(add(c, st, i, i), BATCH_ALL_ACTIVE);
    std::vector<uint8_t> buf(COPRIN_ROUTE_SIZE(3));
    auto *g = reinterpret_cast<coprin_route *>(buf.data());
    addr cover{};
    cover.b[0] = prefix_of(afi, 1).b[0];
    int found = 0;
    ASSERT_EQ(coprin_route_lookup_longer(c, table, cover.b, 8, &found, g, buf.size()), 0u);
    ASSERT_EQ(found, 1);
    EXPECT_EQ(g->prefix_len, plen());
    EXPECT_EQ(coprin_route_lookup_longer_range(c, table, cover.b, afi == 1 ? 30 : 64, afi == 1 ? 20 : 48, &found, g,
                                               buf.size()),
              0u);
    EXPECT_EQ(found, 0);

    addr zero{};
    uint8_t flag = 1, *reply = nullptr;
    uint32_t count = 10;
    ASSERT_EQ(coprin_get_routes(c, table, "", "", zero.b, 0, nullptr, 0, &flag, &count, 0, &reply), 0u);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(count, 3u);
    coprin_get_route_iter it{};
    int present = 0;
    std::vector<int> paths;
    for (zumet z = coprin_get_route_get_first_route(c, reply, &it, &present, g, buf.size()); z == 0 && present;
         z = coprin_get_route_get_next_route(c, &it, &present, g, buf.size())) {
        EXPECT_EQ(g->afi, afi);
        paths.push_back(g->path_count);
    }
    EXPECT_EQ(paths, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(coprin_get_route_get_next_route(c, nullptr, &present, g, buf.size()), RIB_ERR_INVALID_ARG);
    free(reply);
    EXPECT_EQ(coprin_free_all_srv6_sid_req(nullptr, table, st, 0, 0), RIB_ERR_BAD_AFI);
    if (afi == 1) {
        EXPECT_EQ(coprin_free_all_srv6_sid_req(c, table, st, 0, 0), RIB_ERR_BAD_AFI);
    }
}

// Protocol instances appearing and going, through the server's data-store
// notices, to registrations with exclusion and inclusion lists.
TEST_P(RibClientCalls, ProtocolNotificationsFollowTheTablesInstances)
{
    const uint32_t table = GetParam().table;
    coprin_conn_p c = bind(), c2 = bind(), p = bind();
    notes ex, in;
    const char *bgp[] = {"bgp", nullptr}, *none[] = {nullptr};
    coprin_proto_notify_reg *r1 = nullptr, *r2 = nullptr, *r3 = nullptr;
    struct {
        const char *what;
        coprin_conn_p conn;
        const char *vrf;
        int include;
        const char *const *names;
        zumet want;
    } refused[] = {
        {"no connection", nullptr, "default", 0, bgp, RIB_ERR_INVALID_ARG},
        {"empty VRF name", c, "", 0, bgp, RIB_ERR_INVALID_ARG},
        {"empty inclusion list", c, "default", 1, none, RIB_ERR_INVALID_ARG},
    };
    for (const auto &k : refused)
        EXPECT_EQ(coprin_proto_notification_register(k.conn, k.vrf, table, nullptr, on_note, &ex, k.include, k.names,
                                                     &r3),
                  k.want)
            << k.what;
    uint64_t entries0 = 0, entries = 0, bytes = 0;
    ovra_named_usage("RIB Clnt Prot Notif", &entries0, &bytes);
    ASSERT_EQ(coprin_proto_notification_register(c, "default", table, nullptr, on_note, &ex, 0, bgp, &r1), 0u);
    EXPECT_EQ(coprin_proto_notification_register(c, "default", table, nullptr, on_note, &ex, 0, nullptr, &r3),
              RIB_ERR_NOMEM);  // one per connection and table
    ASSERT_EQ(coprin_proto_notification_register(c2, "default", table, nullptr, on_note, &in, 1, bgp, &r2), 0u);
    // Each connection's entry is accounted under the tree's allocation name.
    ovra_named_usage("RIB Clnt Prot Notif", &entries, &bytes);
    EXPECT_EQ(entries, entries0 + 2);

    uint16_t ospf = reg(p, 7, "", 110), bgp_id = reg(p, 4, "", 20), rip = reg(p, 5, "", 120);
    ASSERT_NE(ospf, 0xFFFF);
    ASSERT_NE(bgp_id, 0xFFFF);
    ASSERT_NE(rip, 0xFFFF);
    const std::string up_ospf = "up ospf  " + std::to_string(ospf), up_bgp = "up bgp  " + std::to_string(bgp_id);
    // Notices of one table arrive in order: rip's comes after bgp's.
    ASSERT_TRUE(tessa_test::wait_for([&] { return ex.has("up rip  " + std::to_string(rip)); }));
    EXPECT_TRUE(ex.has(up_ospf));
    EXPECT_FALSE(ex.has(up_bgp));
    ASSERT_TRUE(tessa_test::wait_for([&] { return in.has(up_bgp); }));
    EXPECT_EQ(in.count(), 1u);

    EXPECT_EQ(coprin_proto_notification_unregister(c2, nullptr), RIB_ERR_INVALID_ARG);
    EXPECT_EQ(coprin_proto_notification_unregister(c, r2), RIB_ERR_INVALID_ARG);  // not c's
    EXPECT_EQ(coprin_proto_notification_unregister(c2, r2), 0u);
    ovra_named_usage("RIB Clnt Prot Notif", &entries, &bytes);
    EXPECT_EQ(entries, entries0 + 1);
    drop_protocol(p, ospf);
    EXPECT_TRUE(tessa_test::wait_for([&] { return ex.has("down ospf  " + std::to_string(ospf)); },
                                     std::chrono::seconds(20)));
    EXPECT_EQ(in.count(), 1u);
    // c still holds its registration: the unbind removes it first.
    unbind(c);
}

// Applications of one process share the table's registration; each hears
// of its own instances of the protocol "application".
TEST_P(RibClientCalls, ApplicationNotificationsGoToTheirApplication)
{
    const uint32_t table = GetParam().table;
    coprin_conn_p c = bind(), c2 = bind(), p = bind();
    notes a1, a2, gone, plain;
    g_app_notes[0] = &a1;
    g_app_notes[1] = &a2;
    ASSERT_EQ(coprin_app_notification_register(c, "default", table, "app1", nullptr, on_app, on_release, &a1), 0u);
    ASSERT_EQ(coprin_app_notification_register(c, "default", table, "app2", nullptr, on_app, on_release, &a2), 0u);
    // A known name takes the new user data and releases the old one.
    ASSERT_EQ(coprin_app_notification_register(c, "default", table, "app1", nullptr, on_app, on_release, &a1), 0u);
    EXPECT_EQ(a1.released, 1);
    // A connection whose table registration is a plain one.
    coprin_proto_notify_reg *r = nullptr;
    ASSERT_EQ(coprin_proto_notification_register(c2, "default", table, nullptr, on_note, &plain, 0, nullptr, &r), 0u);
    EXPECT_EQ(coprin_app_notification_register(c2, "default", table, "app1", nullptr, on_app, on_release, &a1),
              RIB_ERR_LOCK);

    uint16_t x1 = reg(p, 20, "app1:x", 1), x2 = reg(p, 20, "app2:y", 1);
    ASSERT_NE(x1, 0xFFFF);
    ASSERT_NE(x2, 0xFFFF);
    const std::string up1 = "up application app1:x " + std::to_string(x1);
    ASSERT_TRUE(tessa_test::wait_for([&] { return a2.has("up application app2:y " + std::to_string(x2)); }));
    ASSERT_TRUE(tessa_test::wait_for([&] { return a1.has(up1); }));
    EXPECT_EQ(a1.count(), 1u);
    EXPECT_EQ(a2.count(), 1u);

    // Unregistering tells the application its instances are gone, with the
    // caller's argument; the last one takes the registration with it.
    EXPECT_EQ(coprin_app_notification_unregister(c, table, "app1", &gone), 0u);
    EXPECT_TRUE(a1.has("down application app1:x " + std::to_string(x1)));
    EXPECT_EQ(a1.users.back(), &gone);
    EXPECT_EQ(a1.released, 2);
    EXPECT_NE(coprin_client_get_notification(c, table), nullptr);
    EXPECT_EQ(coprin_app_notification_unregister(c, table, "app1", &gone), 0u);  // no such application
    EXPECT_EQ(coprin_app_notification_unregister(c, table, "app2", &gone), 0u);
    EXPECT_EQ(a2.released, 1);
    EXPECT_EQ(coprin_client_get_notification(c, table), nullptr);
    EXPECT_EQ(coprin_app_notification_unregister(c, table, "app2", &gone), RIB_ERR_INVALID_ARG);
    EXPECT_EQ(coprin_proto_notification_unregister(c2, r), 0u);
}

// Redistribution batches through the connection's family: an opaque
// consumer is taken; SRv6 update consumers (mode 20) are served by the
// IPv6 server's SID manager on the default table only, and IID update
// consumers (mode 21) by both servers.
TEST_P(RibClientCalls, GenericRedistributionBatchesRegisterConsumers)
{
    const uint32_t table = GetParam().table;
    coprin_conn_p c = bind();
    uint32_t count = 9;
    ASSERT_EQ(coprin_redist_batch_init(c, 18), 0u);
    EXPECT_EQ(coprin_batch_register_as_opaque_consumer(c, 1, table, 0x1, &count), 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(coprin_redist_batch_register_common(c, 1, table, 10, 0, 0, &count), RIB_ERR_INVALID_ARG);  // another mode
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(coprin_redist_batch_finish(c, &count), 0u);
    EXPECT_EQ(count, 1u);

    ASSERT_EQ(coprin_redist_batch_init(c, 20), 0u);
    EXPECT_EQ(coprin_batch_register_as_srv6_update_consumer(c, 1, table, 0), 0u);
    EXPECT_EQ(coprin_batch_register_as_iid_update_consumer(c, 1, 0), RIB_ERR_INVALID_ARG);  // mode 20 batch
    // The IPv4 server refuses the item; the batch ends with FINISH, whose
    // own status must not hide the refusal.
    EXPECT_EQ(coprin_redist_batch_finish(c, &count), GetParam().afi == 1 ? RIB_ERR_UNKNOWN_CMD : 0u);
    EXPECT_EQ(count, 1u);
    // Another table's SRv6 updates are not served, and the refusal is kept
    // through the FINISH item here too.
    ASSERT_EQ(coprin_redist_batch_init(c, 20), 0u);
    EXPECT_EQ(coprin_batch_register_as_srv6_update_consumer(c, 1, table + 1, 0), 0u);
    EXPECT_EQ(coprin_redist_batch_finish(c, &count), GetParam().afi == 1 ? RIB_ERR_UNKNOWN_CMD : RIB_ERR_INVALID_ARG);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(coprin_redist_batch_init(c, 20), 0u);
    EXPECT_EQ(coprin_batch_register_as_srv6_update_consumer(c, 0, table, 0), 0u);
    EXPECT_EQ(coprin_redist_batch_finish(c, &count), GetParam().afi == 1 ? RIB_ERR_UNKNOWN_CMD : 0u);
    // IID update registrations are served (the IPv4 server has nothing
    // to send and accepts them too).
    ASSERT_EQ(coprin_redist_batch_init(c, 21), 0u);
    EXPECT_EQ(coprin_batch_register_as_iid_update_consumer(c, 1, 0), 0u);
    EXPECT_EQ(coprin_redist_batch_finish(c, &count), 0u);
    EXPECT_EQ(count, 1u);
    coprin_redist_batch_free(c);
    EXPECT_EQ(coprin_redist_batch_init(nullptr, 18), RIB_ERR_BAD_AFI);
    EXPECT_EQ(coprin_redist_batch_finish(nullptr, &count), RIB_ERR_INVALID_ARG);
}

// The protocol and query calls through the connection's family: values
// come back through out arguments beside the status.
TEST_P(RibClientCalls, GenericProtocolAndQueryCalls)
{
    const uint32_t table = GetParam().table;
    coprin_conn_p c = bind();
    uint16_t pid = 0xFFFF, found = 0;
    ASSERT_EQ(coprin_register_protocol(c, "static", "", table, 1, 0xFFFFFFFFu, 0, &pid), 0u);
    ASSERT_NE(pid, 0xFFFF);
    EXPECT_EQ(coprin_register_protocol_2(c, nullptr), RIB_ERR_INVALID_ARG);
    EXPECT_EQ(coprin_findpdb(c, "static", "", table, &found), 0u);
    EXPECT_EQ(found, pid);
    EXPECT_EQ(coprin_findpdb(c, "ospf", "", table, &found), RIB_ERR_PROTO_NAME_UNKNOWN);
    EXPECT_EQ(found, 0xFFFF);
    EXPECT_EQ(coprin_modify_protocol(c, pid, table, 5, 0xFFFFFFFFu, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(coprin_modify_protocol(c, (uint16_t)(pid + 1), table, 5, 0xFFFFFFFFu, 0xFFFFFFFFu), 11u);

    ASSERT_EQ(add(c, pid, 3, 1), BATCH_ALL_ACTIVE);
    uint32_t pair[2] = {};
    ASSERT_EQ(coprin_get_table_status(c, table, pair), 0u);
    EXPECT_EQ(pair[1], 1u);
    addr gw = nexthop(GetParam().afi, 1);
    EXPECT_EQ(coprin_update_complete(c, pid, table), 0u);
    EXPECT_EQ(coprin_purge_protocol(c, pid, table, 0, 0), 0u);
    // The purged route's head goes at collection.
    ASSERT_EQ(rib_scenario_collect(GetParam().afi), 0u);
    ASSERT_EQ(coprin_get_table_status(c, table, pair), 0u);
    EXPECT_EQ(pair[1], 0u);
    EXPECT_EQ(coprin_purge_protocol(c, pid, 0x4242, 0, 0), RIB_ERR_TABLE_NOT_FOUND);
    EXPECT_EQ(coprin_protocol_unregister(c, pid, table), 0u);

    // No connection: no family.
    uint32_t v = 7;
    int yes = 7;
    struct {
        const char *call;
        zumet got;
    } none[] = {
        {"register", coprin_register_protocol(nullptr, "static", "", table, 1, 0, 0, &pid)},
        {"findpdb", coprin_findpdb(nullptr, "static", "", table, &found)},
        {"modify", coprin_modify_protocol(nullptr, 1, table, 1, 1, 1)},
        {"purge", coprin_purge_protocol(nullptr, 1, table, 0, 0)},
        {"is_connected", coprin_is_connected(nullptr, table, gw.b, &v)},
        {"conn_not_local", coprin_conn_not_local(nullptr, table, gw.b, &yes)},
        {"default_netsource", coprin_default_netsource(nullptr, table, &v)},
        {"nh_batch_init", coprin_nh_batch_init(nullptr, 1)},
        {"next_hop_unregister", coprin_next_hop_unregister(nullptr, table, gw.b, 0, 0, 0)},
    };
    for (const auto &k : none)
        EXPECT_EQ(k.got, RIB_ERR_BAD_AFI) << k.call;
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(yes, 0);
    EXPECT_EQ(coprin_notify_fib_ug_updates(nullptr), 0u);
}

INSTANTIATE_TEST_SUITE_P(Families, RibClientCalls,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });
