// Route sweeps, the protocol and table collectors, protocol deletion and
// its data-store notices.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "kelvo.h"
#include "rib_adv.h"
#include "rib_client.h"
#include "rib_client_redist.h"
#include "rib_core_hooks.h"
#include "rib_db.h"
#include "rib_db_converge.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_gc.h"
#include "rib_local_label.h"
#include "rib_server_nh_reg.h"
#include "rib_proto.h"
#include "rib_queue.h"
#include "rib_role.h"
#include "rib_route_ops.h"
#include "rib_srv6_replica.h"
#include "rib_server_redist.h"
#include "rib_test_db.h"
#include "rib_test_trace.h"
#include "rib_timer.h"
#include "rib_timer_handlers.h"
#include "tessa_test.h"

namespace {
using rib_test::kTable;

std::vector<std::string> g_sent;
zumet record_send(const void *rec, uint32_t len, const char *path, uint32_t op)
{
    std::string s = std::string(op == 4 ? "DELETE " : "CREATE ") + path;
    if (op == 4 && len == sizeof(rib_proto_notify_record))
        s += std::string(" ") + static_cast<const rib_proto_notify_record *>(rec)->name;
    g_sent.push_back(s);
    return 0;
}

class RibGc : public rib_test::RibDbTest {
protected:
    void SetUp() override
    {
        g_sent.clear();
        rib_proto_notify_send_set(record_send);
        RibDbTest::SetUp();
    }
    void after_release() override { rib_table_proto_notify_free(kTable); }
    void TearDown() override
    {
        RibDbTest::TearDown();
        rib_proto_notify_send_set(nullptr);
    }
    rib_proto_t *proto(const char *name)
    {
        rib_protoid_td id = rib_proto_create(&db_->protos, name, "", kTable);
        rib_proto_t *p = nullptr;
        EXPECT_EQ(rib_proto_lookup(&db_->protos, id, &p), 0u);
        return p;
    }
    void add(rib_proto_t *p, uint16_t client, uint8_t last)
    {
        uint8_t prefix[16] = {0x20, 0x01, 0x0d, 0xb8};
        prefix[15] = last;
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, prefix, 128);
        a.route.present = true;
        a.route.distance = 110;
        inet_pton(AF_INET6, "fe80::1", a.path.path.nh);
        rib_client_proto_t cp{};
        cp.reg_flags = 0x100;
        rib_server_route_history h{};
        zumet err = 0;
        ASSERT_GE(rib_server_route_add(db_, p, client, &cp, &a, &h, nullptr, nullptr, &err), 0);
        ASSERT_EQ(err, 0u);
    }
    // Client ids of the live routes on the protocol's change queue, in
    // order; deleted ones wait there, without paths, for collection.
    static std::string queue(const rib_proto_t *p)
    {
        std::string s;
        for (rib_dtl_link_t *l = p->changeq.head; l; l = l->next)
            if (rib_dtl_kind(l) == RIB_DTL_PROUTE && rib_route_proto_has_paths(rib_proto_route_of_link(l))) {
                rib_route_proto_t *r = rib_proto_route_of_link(l);
                s += std::to_string(r->client_id) + ((r->priv_flags & RIB_PROUTE_PRIV_STALE) ? "s " : " ");
            }
        return s;
    }
    void run_notices()
    {
        rib_db_release(db_, "test");
        for (int i = 0; i < 5 && rib_table_proto_notify_pending(kTable); i++)
            rib_server_proto_notify_timer_expired(kTable);
        ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
    }
};
}  // namespace

// Routes are linked on their protocol's change queue while they live; a
// sweep takes one client's (or every client's, or only stale) routes.
TEST_F(RibGc, RouteSweeps)
{
    struct tc {
        const char *name;
        uint16_t client;
        int stale_only;
        uint32_t swept;
        const char *left;
        bool stale_flag_left;
    } cases[] = {
        {"one client", 1, 0, 2, "2 2s 3s ", true},
        {"stale of every client", RIB_GC_ALL_CLIENTS, 1, 2, "1 1 2 ", false},
        {"stale of one client", 3, 1, 1, "1 1 2 2s ", true},
        {"a client's live routes stay on stale only", 1, 1, 0, "1 1 2 2s 3s ", true},
        {"every client", RIB_GC_ALL_CLIENTS, 0, 5, "", false},
    };
    for (const tc &c : cases) {
        SCOPED_TRACE(c.name);
        rib_proto_t *p = proto("ospf");
        add(p, 1, 1);
        add(p, 1, 2);
        add(p, 2, 3);
        add(p, 2, 4);
        add(p, 3, 5);
        uint8_t five[16] = {0x20, 0x01, 0x0d, 0xb8};
        five[15] = 5;
        rib_route_proto_t *replica =
            rib_route_head_find_proto(rib_server_db_lookup_exact_route(db_, five, 128), p->protoid, 3);
        rib_srv6_local_only_refs_set(replica, 2);
        rib_proto_mark_routes_stale(p, 3);
        EXPECT_EQ(rib_srv6_local_only_refs(replica), 0u) << "references of a departed client";
        // Client 2 refreshed one of its routes after its restart.
        rib_proto_mark_routes_stale(p, 2);
        uint8_t prefix[16] = {0x20, 0x01, 0x0d, 0xb8};
        prefix[15] = 3;
        rib_route_head_find_proto(rib_server_db_lookup_exact_route(db_, prefix, 128), p->protoid, 2)->priv_flags &=
            (uint16_t)~RIB_PROUTE_PRIV_STALE;
        ASSERT_EQ(queue(p), "1 1 2 2s 3s ");
        EXPECT_TRUE(p->flags & RIB_PROTO_FLAG_STALE_ROUTES);
        rib_gc_sweep_stats st{};
        rib_test::trace_buffers();
        const size_t traced = rib_test::traced(RIB_TRACE_SYNC, RIB_TP(0x2c0)).size();
        EXPECT_EQ(rib_server_gc_sweep_client_routes(db_, p, c.client, c.stale_only, &st), c.swept);
        auto swept = rib_test::traced(RIB_TRACE_SYNC, RIB_TP(0x2c0));
        ASSERT_EQ(swept.size(), traced + (c.swept ? 1 : 0));
        if (c.swept) {
            EXPECT_EQ(swept.back(), (std::vector<uint64_t>{kTable, p->protoid, c.client, c.swept, c.swept}));
        }
        EXPECT_EQ(st.routes, c.swept);
        EXPECT_EQ(queue(p), c.left);
        EXPECT_EQ(p->num_deleted_routes, c.swept);
        // Deleted routes wait on the queue (the sweep's convergence check
        // may have put the table's first converge marker there too).
        uint32_t queued = 0;
        for (rib_dtl_link_t *l = p->changeq.head; l; l = l->next)
            queued += rib_dtl_kind(l) == RIB_DTL_PROUTE;
        EXPECT_EQ(p->num_routes, queued);
        EXPECT_EQ(db_->current_prefix_count, p->num_routes);
        EXPECT_EQ((p->flags & RIB_PROTO_FLAG_STALE_ROUTES) != 0, c.stale_flag_left);
        EXPECT_EQ((p->flags & RIB_PROTO_FLAG_GC_SCHEDULED) != 0, c.swept != 0);
        rib_server_gc_sweep_client_routes(db_, p, RIB_GC_ALL_CLIENTS, 0, nullptr);
        rib_timer_stop_if_running(p->gc_timer);
        p->flags &= ~RIB_PROTO_FLAG_GC_SCHEDULED;
        ASSERT_EQ(rib_gc_proto(db_, p), 1);  // nothing refers to it: gone
    }
    EXPECT_EQ(db_->protos.count, 0u);
}

// A swept advertisement announces its head's route again, and every sweep
// lets the next-hop side look at the table's convergence.
TEST_F(RibGc, AdvertisementSweepAnnouncesTheHead)
{
    static int checks;
    checks = 0;
    auto saved = rib_core_hooks.nh_check_convergence;
    rib_core_hooks.nh_check_convergence = [](rib_db_t *) { checks++; };
    rib_proto_t *ospf = proto("ospf");
    rib_proto_t *bgp = proto("bgp");
    add(ospf, 1, 1);
    uint8_t prefix[16] = {0x20, 0x01, 0x0d, 0xb8};
    prefix[15] = 1;
    rib_route_head_t *h = rib_server_db_lookup_exact_route(db_, prefix, 128);
    ASSERT_NE(h, nullptr);
    rib_client_t client{};
    client.client_id = 5;
    rib_client_proto_t cp{};
    cp.client = &client;
    cp.protoid = bgp->protoid;
    ASSERT_EQ(rib_route_head_set_advertisement(h, db_, bgp, &cp, 0, 1, nullptr), 0u);
    const uint64_t v = h->version;
    EXPECT_EQ(rib_server_gc_sweep_client_routes(db_, bgp, 5, 0, nullptr), 0u);
    EXPECT_EQ(h->adverts->deleted, 1u);
    EXPECT_GT(h->version, v);
    EXPECT_TRUE(bgp->flags & RIB_PROTO_FLAG_GC_SCHEDULED);
    EXPECT_EQ(checks, 1);
    rib_core_hooks.nh_check_convergence = saved;
    rib_server_gc_sweep_client_routes(db_, ospf, RIB_GC_ALL_CLIENTS, 0, nullptr);
    for (rib_proto_t *p : {bgp, ospf}) {
        rib_timer_stop_if_running(p->gc_timer);
        p->flags &= ~RIB_PROTO_FLAG_GC_SCHEDULED;
        ASSERT_EQ(rib_gc_proto(db_, p), 1);
    }
}

// A protocol lives while routes, its update-list link or a scheduled
// collection refer to it; its deletion goes to the data store once.
TEST_F(RibGc, ProtocolDeletionAndNotices)
{
    ASSERT_EQ(rib_server_set_ha_role(ROLE_ACTIVE), 0);
    rib_proto_t *p = proto("isis");
    rib_protoid_td id = p->protoid;
    rib_test::trace_buffers();
    const size_t traced = rib_test::traced(RIB_TRACE_IO, RIB_TP_PROTO_NOTIFY).size();
    ASSERT_EQ(rib_proto_notify_created(db_, p), 0u);
    ASSERT_EQ(rib_proto_notify_created(db_, p), 0u);  // once
    EXPECT_EQ(rib_table_proto_notify_pending(kTable), 1u);
    // The notified mark is traced with the table and the protocol.
    auto notified = rib_test::traced(RIB_TRACE_IO, RIB_TP_PROTO_NOTIFY);
    ASSERT_EQ(notified.size(), traced + 1);
    ASSERT_EQ(notified.back().size(), 3u);
    EXPECT_EQ(notified.back()[0], kTable);
    EXPECT_EQ(notified.back()[1], id);
    rib_redist_proto_added(db_, p);
    add(p, 1, 1);
    p->num_clients = 1;
    rib_proto_inject_converge_marker(p);  // collected with the rest

    // The producer went: the protocol is queued as deleted and collected.
    p->num_clients = 0;
    rib_server_gc_sweep_client_routes(db_, p, 1, 0, nullptr);
    rib_client_proto_deleted(db_, id);
    EXPECT_EQ((p->flags & RIB_PROTO_UPDATE_MASK) >> RIB_PROTO_UPDATE_SHIFT, RIB_PROTO_UPDATE_DELETE);
    EXPECT_TRUE(rib_timer_running(db_->gc_timer));
    EXPECT_TRUE(p->flags & RIB_PROTO_FLAG_GC_SCHEDULED);
    // Still linked on the update list: the protocol collector keeps it.
    rib_timer_stop_if_running(p->gc_timer);
    p->flags &= ~RIB_PROTO_FLAG_GC_SCHEDULED;
    EXPECT_EQ(rib_gc_proto(db_, p), 0);
    EXPECT_EQ(rib_gc_db(db_), 0);  // unlinks it and schedules its collection
    EXPECT_FALSE(rib_dtl_is_queued(&p->link));
    EXPECT_TRUE(p->flags & RIB_PROTO_FLAG_GC_SCHEDULED);
    rib_db_release(db_, "test");
    rib_test_trigger_proto_gc(kTable);
    ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
    rib_proto_t *gone = nullptr;
    EXPECT_NE(rib_proto_lookup(&db_->protos, id, &gone), 0u);
    // The deletion notice is traced as it is queued, as the creation was.
    notified = rib_test::traced(RIB_TRACE_IO, RIB_TP_PROTO_NOTIFY);
    ASSERT_EQ(notified.size(), traced + 2);
    EXPECT_EQ(notified.back()[0], kTable);
    EXPECT_EQ(notified.back()[1], id);
    run_notices();
    EXPECT_EQ(g_sent, (std::vector<std::string>{"CREATE table/3766484992/proto/0",
                                                "DELETE table/3766484992/proto/0 isis"}));
    rib_server_set_ha_role(ROLE_NOT_KNOWN);
}

// A protocol whose change queue holds only consumers' markers is announced
// as gone when one of them is label distribution's or the IPv6 RUMP's, yet
// the record stays until the marker goes.
TEST_F(RibGc, MarkerOfLabelClientsAnnouncesDeletionButKeepsTheProtocol)
{
    ASSERT_EQ(rib_server_set_ha_role(ROLE_ACTIVE), 0);
    struct {
        const char *client;
        bool announced_early;
    } rows[] = {{"mpls_ldp", true}, {"ipv6_rump1", true}, {"bgp", false}};
    db_->initial_converge = 1;  // no convergence pass to mark the queue
    for (auto &row : rows) {
        SCOPED_TRACE(row.client);
        g_sent.clear();
        rib_proto_t *p = proto("isis");
        rib_protoid_td id = p->protoid;
        ASSERT_EQ(rib_proto_notify_created(db_, p), 0u);
        rib_client_t *c = rib_client_create(0);
        c->proc_name = strdup(row.client);
        rib_client_redist_alloc(c, 0);
        rib_client_redist_table_proto_t m{};
        rib_dtl_set_kind(&m.marker, RIB_DTL_PROTO_MARKER);
        m.client = c;
        rib_proto_add_client(p, false, &m.marker);
        EXPECT_EQ(rib_server_check_and_delete_proto(db_, p), 0);
        EXPECT_EQ(rib_table_proto_notify_pending(kTable), row.announced_early ? 2u : 1u);
        EXPECT_EQ((p->flags & RIB_PROTO_FLAG_EDM_CREATED) == 0, row.announced_early);
        rib_proto_t *still = nullptr;
        EXPECT_EQ(rib_proto_lookup(&db_->protos, id, &still), 0u);
        rib_proto_remove_client(p, &m.marker);
        EXPECT_EQ(rib_server_check_and_delete_proto(db_, p), 1);
        if (rib_timer_running(c->wake_timer)) {
            rib_timer_stop_if_running(c->wake_timer);
            rib_client_count_dec(c, RIB_DBG_STR_NOTIFY_TIMER);
        }
        rib_client_redist_free(&c->redist);
        rib_client_delete(c);
        run_notices();
        // One deletion notice in every case, never a second one.
        EXPECT_EQ(g_sent, (std::vector<std::string>{"CREATE table/3766484992/proto/0",
                                                    "DELETE table/3766484992/proto/0 isis"}));
    }
    rib_server_set_ha_role(ROLE_NOT_KNOWN);
}

// The last route gone clears what the producers declared converged, though
// they still produce the protocol and something else keeps it.
TEST_F(RibGc, LastRouteGoneClearsConvergence)
{
    rib_proto_t *p = proto("ospf");
    add(p, 1, 1);
    rib_route_local_label_t label{};
    label.client_id = 1;
    rib_proto_add_local_label(p, &label);
    p->num_clients = 1;
    p->converge_version = 7;
    p->flags |= RIB_PROTO_FLAG_CONVERGED;
    EXPECT_EQ(rib_server_check_and_delete_proto(db_, p), 0);
    EXPECT_EQ(p->converge_version, 7u);  // a route is left
    rib_server_gc_sweep_client_routes(db_, p, 1, 0, nullptr);
    rib_timer_stop_if_running(p->gc_timer);
    p->flags &= ~RIB_PROTO_FLAG_GC_SCHEDULED;
    EXPECT_EQ(rib_gc_proto(db_, p), 0);
    EXPECT_EQ(p->num_routes, 0u);
    EXPECT_EQ(p->converge_version, 0u);
    EXPECT_FALSE(p->flags & RIB_PROTO_FLAG_CONVERGED);
    EXPECT_EQ(p->num_clients, 1);
    rib_proto_remove_local_label(p, &label);
}

// An explicitly deleted active route stays on its head through the
// protocol collector until the table collector clears its mark; the
// protocol collector that follows frees it, and the next table run the head.
TEST_F(RibGc, ExplicitlyDeletedRouteWaitsForTheTableCollector)
{
    rib_proto_t *p = proto("static");
    add(p, 1, 7);
    uint8_t prefix[16] = {0x20, 0x01, 0x0d, 0xb8};
    prefix[15] = 7;
    rib_server_route_mod_args a;
    rib_server_route_mod_args_init(&a, prefix, 128);
    rib_server_route_history hist{};
    uint32_t n = 0;
    zumet err = 0;
    const int state = rib_server_route_delete(db_, p, 1, &a, &hist, &n, &err);
    ASSERT_EQ(state, 2);
    rib_client_t client{};
    client.client_id = 1;
    rib_client_proto_t cp{};
    cp.client = &client;
    cp.protoid = p->protoid;
    rib_route_head_t *eh = nullptr;
    uint8_t version = 0;
    rib_server_route_history ehist{};
    rib_server_route_explicit_path_delete(db_, p, &client, &cp, &a, &ehist, &eh, &err, rib_get_timestamp(), &version,
                                          state);
    rib_route_head_t *h = rib_server_db_lookup_exact_head(db_, prefix, 128);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->routes, nullptr);
    ASSERT_TRUE(h->routes->priv_flags & RIB_PROUTE_PRIV_EXPLICIT_DELETE);
    auto run_proto_gc = [&] {
        rib_timer_stop_if_running(p->gc_timer);
        p->flags &= ~RIB_PROTO_FLAG_GC_SCHEDULED;
        return rib_gc_proto(db_, p);
    };
    EXPECT_EQ(run_proto_gc(), 0);
    EXPECT_EQ(rib_server_db_lookup_exact_head(db_, prefix, 128), h);
    EXPECT_EQ(p->num_routes, 1u);
    EXPECT_EQ(rib_gc_db(db_), 0);
    EXPECT_EQ(rib_server_db_lookup_exact_head(db_, prefix, 128), h);
    EXPECT_FALSE(h->routes->priv_flags & RIB_PROUTE_PRIV_EXPLICIT_DELETE);
    EXPECT_TRUE(p->flags & RIB_PROTO_FLAG_GC_SCHEDULED);
    EXPECT_EQ(run_proto_gc(), 1);  // the route went, and its protocol with it
    EXPECT_EQ(rib_gc_db(db_), 0);
    EXPECT_EQ(rib_server_db_lookup_exact_head(db_, prefix, 128), nullptr);
}

// Ten notices go three per expiry, in order; a failed send stays queued.
TEST_F(RibGc, NoticesThreePerExpiry)
{
    for (uint16_t i = 0; i < 10; i++) {
        void *rec = calloc(1, 4);
        ASSERT_EQ(rib_table_proto_notify_enqueue(db_, rec, 4, i, i % 2 ? 4 : 1), 1);
    }
    rib_db_release(db_, "test");
    rib_server_proto_notify_timer_expired(kTable);
    EXPECT_EQ(g_sent.size(), 3u);
    EXPECT_EQ(rib_table_proto_notify_pending(kTable), 7u);
    rib_proto_notify_send_set([](const void *, uint32_t, const char *, uint32_t) -> zumet { return 1; });
    rib_server_proto_notify_timer_expired(kTable);
    EXPECT_EQ(rib_table_proto_notify_pending(kTable), 7u);
    rib_proto_notify_send_set(record_send);
    for (int i = 0; i < 3; i++)
        rib_server_proto_notify_timer_expired(kTable);
    ASSERT_EQ(g_sent.size(), 10u);
    // Built by append: gcc 12 reads a temporary's operator+ as an overrun of
    // its inline buffer (-Warray-bounds), which it is not.
    for (size_t i = 0; i < 10; i++)
        EXPECT_EQ(g_sent[i],
                  std::string(i % 2 ? "DELETE" : "CREATE").append(" table/3766484992/proto/").append(std::to_string(i)));
    ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
}

// A converge marker behind a client's unread marker survives the table
// collector, which nudges that client; once it has read past, it goes. A
// deleted table is removed when nothing is left.
TEST_F(RibGc, TableCollectorWaitsForReaders)
{
    rib_client_t *c = rib_client_create(0);
    c->proc_name = strdup("bgp");
    rib_client_redist_t *r = rib_client_redist_alloc(c, 0);
    rib_client_redist_table_t *t = rib_client_redist_table_create(r, kTable, 0, 0, 0, 1);
    rib_db_add_client(db_, t);
    rib_client_redist_table_insync(t, 12);
    db_->initial_converge = 1;
    rib_db_inject_converge_marker(db_);
    ASSERT_EQ(db_->changeq[12].count, 2u);
    EXPECT_EQ(rib_gc_db(db_), 0);
    EXPECT_EQ(db_->changeq[12].count, 2u);
    EXPECT_TRUE(t->priority_outsync & (1u << 12));
    EXPECT_TRUE(rib_timer_running(db_->gc_timer));
    rib_db_remove_client(db_, t);
    rib_client_redist_remove_table(r, t);
    rib_client_redist_free(&c->redist);
    EXPECT_EQ(rib_gc_db(db_), 0);
    EXPECT_EQ(db_->changeq[12].count, 0u);

    rib_timer_stop_if_running(db_->gc_timer);
    rib_server_db_initiate_gc(db_);
    uint32_t left = rib_timer_remaining_secs(db_->gc_timer);
    EXPECT_GE(left, 29u);
    EXPECT_LE(left, 38u);
    rib_db_release(db_, "test");
    db_ = nullptr;
    rib_server_gc_db(kTable);
    EXPECT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), RIB_ERR_TABLE_NOT_FOUND);
    db_ = nullptr;
    // The nudge woke the client, whose wake timer holds a reference.
    rib_timer_stop_if_running(c->wake_timer);
    EXPECT_TRUE(c->notify_state & RIB_CLIENT_WAKE_PENDING);
    rib_client_count_dec(c, RIB_DBG_STR_NOTIFY_TIMER);
    rib_client_delete(c);
}

// Nor does a checker's table hold back a protocol queued for deletion
// behind it on the table's protocol update list; another reader's does.
TEST_F(RibGc, CheckerGroupTableNeverHoldsBackADeletedProtocol)
{
    // A group's client is woken through its group, which is not built here.
    auto saved_wake = rib_core_hooks.redist_ug_wake;
    rib_core_hooks.redist_ug_wake = [](rib_server_ug_t *) {};
    int group = 0;
    for (bool checker : {true, false}) {
        SCOPED_TRACE(checker ? "checker" : "other group");
        rib_client_t *c = rib_client_create(0);
        c->proc_name = strdup("fundle_ug2");
        c->ug = reinterpret_cast<rib_server_ug_t *>(&group);
        c->ug_rcc = checker;
        rib_client_redist_t *r = rib_client_redist_alloc(c, 0);
        rib_client_redist_table_t *t = rib_client_redist_table_create(r, kTable, 0, 0, 0, 1);
        rib_db_add_client(db_, t);
        // The table reads the protocol update list from its head on.
        rib_redist_proto_ids_marker_set(db_, t);
        rib_proto_t *p = proto("isis");
        rib_notify_clients_and_update_db_protoid_list(db_, p, RIB_PROTO_UPDATE_DELETE);
        ASSERT_TRUE(rib_dtl_is_queued(&p->link));
        EXPECT_EQ(rib_gc_db(db_), 0);
        EXPECT_EQ(rib_dtl_is_queued(&p->link), !checker);
        rib_db_remove_client(db_, t);
        rib_client_redist_remove_table(r, t);
        rib_client_redist_free(&c->redist);
        EXPECT_EQ(rib_gc_db(db_), 0);
        EXPECT_FALSE(rib_dtl_is_queued(&p->link));
        rib_timer_stop_if_running(p->gc_timer);
        p->flags &= ~RIB_PROTO_FLAG_GC_SCHEDULED;
        ASSERT_EQ(rib_gc_proto(db_, p), 1);
        if (rib_timer_stop_if_running(c->wake_timer))
            rib_client_count_dec(c, RIB_DBG_STR_NOTIFY_TIMER);
        c->ug = nullptr;
        rib_client_delete(c);
    }
    rib_core_hooks.redist_ug_wake = saved_wake;
}

// Only a consistency checker's group client lets the collector past its
// unread marker; a client of another group, or one that only takes the
// name, holds back what follows like any other reader.
TEST_F(RibGc, CheckerGroupClientNeverHoldsBackCollection)
{
    static std::string lines;
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *line) { lines += line; });
    rib_debug_set(RIB_DEBUG_GC, true);
    // A group's client is woken through its group, which is not built here.
    static int group_wakes;
    auto saved_wake = rib_core_hooks.redist_ug_wake;
    rib_core_hooks.redist_ug_wake = [](rib_server_ug_t *) { group_wakes++; };
    int group = 0;
    struct {
        const char *name;
        bool in_group, checker;
        uint32_t left;
        int group_wakes; /* the nudge of a blocking group client; -1 not checked */
    } cases[] = {
        {"bgp", false, false, 2, 0},
        // Its own marker stays; the converge marker behind it goes.
        {"fundle_ug2", true, true, 1, -1},
        {"fundle_ug9", true, false, 2, 1},
        // Only the name: woken as a bulk client, the server stays up.
        {"fundle_ug3", false, false, 2, 0},
    };
    db_->initial_converge = 1;
    for (const auto &cs : cases) {
        SCOPED_TRACE(cs.name);
        lines.clear();
        group_wakes = 0;
        rib_client_t *c = rib_client_create(0);
        c->proc_name = strdup(cs.name);
        c->ug = cs.in_group ? reinterpret_cast<rib_server_ug_t *>(&group) : nullptr;
        c->ug_rcc = cs.checker;
        rib_client_redist_t *r = rib_client_redist_alloc(c, 0);
        rib_client_redist_table_t *t = rib_client_redist_table_create(r, kTable, 0, 0, 0, 1);
        rib_db_add_client(db_, t);
        rib_client_redist_table_insync(t, 12);
        rib_db_inject_converge_marker(db_);
        ASSERT_EQ(db_->changeq[12].count, 2u);
        EXPECT_EQ(rib_gc_db(db_), 0);
        EXPECT_EQ(db_->changeq[12].count, cs.left);
        EXPECT_EQ(lines.find(std::string("Client ") + cs.name + "(") != std::string::npos &&
                      lines.find("is RCC, continue gc db") != std::string::npos,
                  cs.checker)
            << lines;
        if (cs.group_wakes >= 0)
            EXPECT_EQ(group_wakes, cs.group_wakes);
        // A name alone is the client's fault: said at error level (the
        // last case is the first such client here).
        EXPECT_EQ(tessa_test::read_file(kelvo_syslog_path()).find("err: RIB check failed: Invalid client for UG") !=
                      std::string::npos,
                  !cs.in_group && strncmp(cs.name, "fundle_ug", 9) == 0);
        rib_db_remove_client(db_, t);
        rib_client_redist_remove_table(r, t);
        rib_client_redist_free(&c->redist);
        EXPECT_EQ(rib_gc_db(db_), 0);
        EXPECT_EQ(db_->changeq[12].count, 0u);
        if (rib_timer_stop_if_running(c->wake_timer))
            rib_client_count_dec(c, RIB_DBG_STR_NOTIFY_TIMER);
        c->ug = nullptr;
        rib_client_delete(c);
    }
    rib_timer_stop_if_running(db_->gc_timer);
    rib_core_hooks.redist_ug_wake = saved_wake;
    rib_debug_set(RIB_DEBUG_GC, false);
    rib_debug_sink_set(nullptr);
}

TEST(RibGcPeriod, DeletedTablePeriod)
{
    struct {
        double r;
        uint32_t secs;
    } rows[] = {{0.0, 30}, {0.5, 34}, {0.999999, 38}, {1.0, 30}, {-1.0, 30}};
    for (auto &row : rows)
        EXPECT_EQ(rib_gc_deleted_table_period(row.r), row.secs) << row.r;
}

// Route-convergence markers go on the table's queue of their priority and
// on the protocol's queue when a reader asked for them; the collectors free
// both copies.
TEST_F(RibGc, RouteConvergenceMarkers)
{
    rib_proto_t *p = proto("bgp");
    rib_client_t *c = rib_client_create(0);
    c->proc_name = strdup("bgp");
    rib_client_redist_t *r = rib_client_redist_alloc(c, 0);
    rib_client_redist_table_t *t = rib_client_redist_table_create(r, kTable, 0, 0, 0, 1);
    rib_client_redist_table_proto_t &entry = *rib_client_redist_table_proto_create(t, p->protoid, 0, 12);
    rib_proto_add_client(p, false, &entry.marker);
    EXPECT_FALSE(rib_proto_rcmd_enabled(p));
    entry.flags = RIB_REDIST_OPT_RCMD;
    EXPECT_TRUE(rib_proto_rcmd_enabled(p));
    uint8_t packed[60] = {1, 2};
    ASSERT_EQ(rib_server_db_rcmd_marker_install(db_, p, 4, packed, 2), 0u);
    ASSERT_EQ(db_->changeq[7].count, 1u);
    auto *rec = reinterpret_cast<rib_rcmd_marker_rec *>(db_->changeq[7].head);
    EXPECT_EQ(rec->copy, 1);
    EXPECT_EQ(rec->client_id, 4);
    EXPECT_EQ(rec->marker[1], 2);
    ASSERT_EQ(p->changeq.count, 2u);
    EXPECT_EQ(rib_dtl_kind(p->changeq.tail), RIB_DTL_RCMD_MARKER);
    EXPECT_EQ(rib_gc_db(db_), 0);
    EXPECT_EQ(db_->changeq[7].count, 0u);
    rib_proto_remove_client(p, &entry.marker);  // the reader went
    EXPECT_EQ(rib_gc_proto(db_, p), 1);
    rib_client_redist_remove_table(r, t);
    rib_client_redist_free(&c->redist);
    rib_timer_stop_if_running(c->wake_timer);
    if (c->notify_state & RIB_CLIENT_WAKE_PENDING)
        rib_client_count_dec(c, RIB_DBG_STR_NOTIFY_TIMER);
    rib_client_delete(c);
}

namespace {
std::vector<std::string> g_gc_lines;
void gc_sink(int, const void *, uintptr_t, const char *line) { g_gc_lines.emplace_back(line); }
}  // namespace

// A deleted table stays while next-hop registrations name it, and the
// collector says how many resolve and how many do not.
TEST_F(RibGc, DeletedTableWaitsForNextHopRegistrations)
{
    uint8_t nh[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
    rib_db_release(db_, "test");
    ASSERT_EQ(rib_client_collection_init(nullptr), 0u);
    rib_client_t *c = rib_client_create(0);
    rib_client_id_t id = 0;
    ASSERT_EQ(rib_client_create_element(&id, c, 0), 0u);
    rib_client_count_inc(c, 0);
    rib_client_release(c, "test");
    rib_nh_reg_result res{};
    zumet err = 1;
    rib_route_next_hop_register(kTable, id, nh, 128, 0, 0, 0, &res, &err);
    ASSERT_EQ(err, 0u);
    ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
    db_->flags |= RIB_DB_FLAG_DELETED;
    g_gc_lines.clear();
    rib_debug_sink_set(gc_sink);
    rib_debug_set(RIB_DEBUG_GC, true);
    EXPECT_EQ(rib_gc_db(db_), 0);
    rib_debug_set(RIB_DEBUG_GC, false);
    rib_debug_sink_set(nullptr);
    bool seen = false;
    for (const std::string &l : g_gc_lines)
        seen = seen || l.find("res nh db 0x0, unres nh db 0x1, # protos 0, tinfo None") != std::string::npos;
    EXPECT_TRUE(seen);
    rib_timer_stop_if_running(db_->gc_timer);
    rib_db_release(db_, "test");
    rib_route_next_hop_unregister(kTable, nh, 128, 0, 0, id, &err);
    ASSERT_EQ(err, 0u);
    ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
    EXPECT_EQ(rib_gc_db(db_), 1);
    rib_client_collection_destroy();
}
