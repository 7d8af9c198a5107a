// Local labels of route heads, their protocol queues, stale marking and
// the sweeps, in process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "rib_client.h"
#include "rib_db.h"
#include "rib_errors.h"
#include "rib_feid_path_pair.h"
#include "rib_gc.h"
#include "rib_label_rpf.h"
#include "rib_local_label.h"
#include "rib_proto.h"
#include "rib_queue.h"
#include "rib_route.h"
#include "rib_route_ops.h"
#include "rib_test_db.h"
#include "rib_test_trace.h"
#include "rib_timer.h"

namespace {
using rib_test::kTable;

std::vector<uint8_t> rpf_wire(const std::vector<const char *> &nbrs)
{
    std::vector<uint8_t> b(8 + 24 * nbrs.size(), 0);
    b[1] = (uint8_t)nbrs.size();
    for (size_t i = 0; i < nbrs.size(); i++) {
        uint32_t afi = 1;  // host order, as the client writes it
        memcpy(b.data() + 8 + 24 * i, &afi, 4);
        inet_pton(AF_INET, nbrs[i], b.data() + 8 + 24 * i + 8);
    }
    return b;
}

class RibLocalLabel : public rib_test::RibDbTest {
protected:
    void SetUp() override
    {
        RibDbTest::SetUp();
        if (HasFatalFailure())
            return;
        for (int i = 0; i < 3; i++) {
            clients_[i].client_id = (uint16_t)(5 + i);
            cprotos_[i].reg_flags = 0x80;
            cprotos_[i].distance = 20;
        }
        ldp_ = proto("ldp");
        bgp_ = proto("bgp");
    }
    void TearDown() override
    {
        rib_timer_stop_if_running(db_->gc_timer);
        RibDbTest::TearDown();  // labels still on heads go with them
    }
    rib_proto_t *proto(const char *name)
    {
        rib_protoid_td id = rib_proto_create(&db_->protos, name, "", kTable);
        rib_proto_t *p = nullptr;
        EXPECT_EQ(rib_proto_lookup(&db_->protos, id, &p), 0u);
        return p;
    }
    static std::vector<uint8_t> prefix(int i)
    {
        std::vector<uint8_t> p(16, 0);
        inet_pton(AF_INET6, "2001:db8::", p.data());
        p[5] = (uint8_t)i;
        return p;
    }
    // Sets (label) or removes (RIB_LABEL_NONE) the label of client c.
    int label(rib_proto_t *p, int c, int pfx, uint32_t value, uint32_t distance = 0,
              const std::vector<uint8_t> *rpf = nullptr)
    {
        rib_local_label_args a{};
        a.label = value;
        a.distance = distance;
        zumet err = 0;
        rib_server_route_history hist{};
        auto pf = prefix(pfx);
        return rib_server_route_local_label_update(db_, p, &clients_[c], &cprotos_[c], pf.data(), 48, &a, false,
                                                   rpf ? RIB_ITEM_FLAG_RPF : 0, rpf ? rpf->data() : nullptr,
                                                   rpf ? rpf->size() : 0, nullptr, &err, &hist);
    }
    rib_route_head_t *head(int pfx)
    {
        auto pf = prefix(pfx);
        return rib_server_db_lookup_exact_head(db_, pf.data(), 48);
    }
    // "label/client" of the head's labels in list order.
    std::string labels(int pfx)
    {
        std::string s;
        rib_route_head_t *h = head(pfx);
        for (rib_route_local_label_t *l = h && h->rw_lists ? h->rw_lists->labels : nullptr; l; l = l->next)
            s += std::to_string(l->label) + "/" + std::to_string(l->client_id) + (l->stale ? "s " : " ");
        return s;
    }
    rib_client_t clients_[3]{};
    rib_client_proto_t cprotos_[3] = {};
    rib_proto_t *ldp_ = nullptr, *bgp_ = nullptr;
};

// The head keeps its labels by distance, then ids; a changed distance
// moves a label; the protocol's queue holds its labels.
TEST_F(RibLocalLabel, OrderAndQueues)
{
    struct {
        rib_proto_t **p;
        int client;
        uint32_t value, distance;
        const char *want;
    } steps[] = {
        {&ldp_, 0, 100, 0, "100/5 "},               // distance 0 takes the producer's 20
        {&bgp_, 1, 200, 200, "100/5 200/6 "},
        {&ldp_, 2, 300, 10, "300/7 100/5 200/6 "},
        {&bgp_, 1, 201, 5, "201/6 300/7 100/5 "},  // same producer: updated and moved
        {&ldp_, 0, 101, 0, "201/6 300/7 101/5 "},
    };
    // The head's rewrite lists are one element of the table's pool.
    const uint64_t pooled = chunk_inuse(db_->rib_rw_lists_chunk);
    for (auto &s : steps) {
        ASSERT_EQ(label(*s.p, s.client, 1, s.value, s.distance), 0);
        EXPECT_EQ(labels(1), s.want) << s.value;
    }
    EXPECT_EQ(chunk_inuse(db_->rib_rw_lists_chunk), pooled + 1);
    EXPECT_EQ(db_->rw_lists_count, 1u);
    EXPECT_EQ(ldp_->local_labelq.count, 2u);
    EXPECT_EQ(bgp_->local_labelq.count, 1u);
    // A head with labels and no routes stays through table collection.
    EXPECT_EQ(rib_gc_db(db_), 0);
    ASSERT_NE(head(1), nullptr);
    // Removal takes the producer's label only; the last one frees the
    // rewrite lists and the collector then takes the head.
    for (auto [p, c] : {std::pair{bgp_, 1}, std::pair{ldp_, 0}, std::pair{ldp_, 2}})
        EXPECT_EQ(label(p, c, 1, RIB_LABEL_NONE), 0);
    EXPECT_EQ(ldp_->local_labelq.count, 0u);
    EXPECT_EQ(head(1)->rw_lists, nullptr);
    EXPECT_EQ(chunk_inuse(db_->rib_rw_lists_chunk), pooled);
    EXPECT_EQ(db_->rw_lists_count, 0u);
    EXPECT_EQ(rib_gc_db(db_), 0);
    EXPECT_EQ(head(1), nullptr);
    // Removing what is not there changes nothing.
    EXPECT_EQ(label(ldp_, 0, 2, RIB_LABEL_NONE), 0);
    EXPECT_EQ(head(2), nullptr);
}

// A batch item flagged with both list flags sets the head's keep mark; the
// next item of the prefix without them clears it.
TEST_F(RibLocalLabel, BatchItemWithoutTheKeepFlagsClearsTheKeepMark)
{
    auto one = rpf_wire({"10.0.0.1"});
    uint8_t item[64] = {};
    auto put32 = [&](size_t off, uint32_t v) {
        v = htonl(v);
        memcpy(item + off, &v, 4);
    };
    put32(20, 24001);  // label
    put32(28, 0x80);   // extended flags absent
    auto pf = prefix(1);
    for (uint32_t flags : {RIB_ITEM_FLAG_RPF | RIB_ITEM_FLAG_RPF_KEEP, 0u}) {
        put32(8, flags);
        rib_server_route_history hist{};
        rib_batch_route_local_label(db_, ldp_, &clients_[0], &cprotos_[0], pf.data(), 48, item, nullptr, 0,
                                    one.data(), 2, &hist);
        ASSERT_NE(head(1), nullptr);
        EXPECT_EQ((head(1)->marks & RIB_HEAD_MARK_RPF_KEEP) != 0, flags != 0) << flags;
    }
}

// A closed producer's labels and RPF lists go stale; a stale-only sweep
// takes what nobody refreshed and leaves other producers' data.
TEST_F(RibLocalLabel, StaleMarkingAndSweeps)
{
    auto one = rpf_wire({"10.0.0.1"}), two = rpf_wire({"10.0.0.1", "10.0.0.2"});
    ASSERT_EQ(label(ldp_, 0, 1, 100, 0, &one), 0);
    ASSERT_EQ(label(ldp_, 0, 2, 101, 0, &two), 0);
    ASSERT_EQ(label(ldp_, 1, 3, 102, 0, &one), 0);
    EXPECT_EQ(ldp_->rpfq.count, 3u);
    EXPECT_EQ(rib_route_head_rpf_head_get(head(1)), rib_route_head_rpf_head_get(head(3)));

    EXPECT_EQ(rib_proto_mark_client_data_stale(db_, ldp_, 5, 0x480), 2u + 1u);  // two labels, list {two}
    EXPECT_TRUE(ldp_->flags & RIB_PROTO_FLAG_STALE_LABELS);
    EXPECT_TRUE(ldp_->flags & RIB_PROTO_FLAG_STALE_RPF);
    EXPECT_EQ(labels(1), "100/5s ");
    EXPECT_EQ(labels(3), "102/6 ");
    // The list {one} was last added by client 6: not client 5's any more.
    EXPECT_FALSE(label_rpf_head_flags_test(rib_route_head_rpf_head_get(head(1)), LABEL_RPF_FLAG_STALE));
    EXPECT_TRUE(label_rpf_head_flags_test(rib_route_head_rpf_head_get(head(2)), LABEL_RPF_FLAG_STALE));

    // The restarted producer refreshes prefix 1 only.
    ASSERT_EQ(label(ldp_, 0, 1, 100, 0, &one), 0);
    EXPECT_EQ(labels(1), "100/5 ");

    rib_server_gc_sweep_client_proto_data(db_, ldp_, RIB_GC_ALL_CLIENTS, 1);
    EXPECT_EQ(labels(1), "100/5 ");
    EXPECT_EQ(labels(2), "");
    EXPECT_EQ(labels(3), "102/6 ");
    EXPECT_EQ(rib_route_head_rpf_head_get(head(2)), nullptr);
    EXPECT_EQ(ldp_->local_labelq.count, 2u);
    EXPECT_EQ(ldp_->rpfq.count, 2u);
    EXPECT_FALSE(ldp_->flags & (RIB_PROTO_FLAG_STALE_LABELS | RIB_PROTO_FLAG_STALE_RPF));
    EXPECT_EQ(rib_gc_db(db_), 0);
    EXPECT_EQ(head(2), nullptr);

    // A full sweep of one client: its labels and the lists it owns, here
    // also the list of prefix 1 that it added last.
    rib_test::trace_buffers();
    const size_t traced = rib_test::traced(RIB_TRACE_SYNC, RIB_TP(0x2c1)).size();
    rib_server_gc_sweep_client_proto_data(db_, ldp_, 6, 0);
    auto swept = rib_test::traced(RIB_TRACE_SYNC, RIB_TP(0x2c1));
    ASSERT_EQ(swept.size(), traced + 1);
    EXPECT_EQ(swept.back(), (std::vector<uint64_t>{kTable, ldp_->protoid, 6, 1}));
    EXPECT_EQ(labels(3), "");
    EXPECT_EQ(labels(1), "100/5 ");
    EXPECT_EQ(rib_route_head_rpf_head_get(head(1)), nullptr);
    EXPECT_EQ(ldp_->rpfq.count, 0u);
    // The protocol cannot go while a label is queued on it.
    ldp_->flags &= ~RIB_PROTO_FLAG_GC_SCHEDULED;
    rib_timer_stop_if_running(ldp_->gc_timer);
    EXPECT_EQ(rib_server_check_and_delete_proto(db_, ldp_), 0);
    rib_server_gc_sweep_client_proto_data(db_, ldp_, RIB_GC_ALL_CLIENTS, 0);
    EXPECT_EQ(ldp_->local_labelq.count, 0u);
    EXPECT_EQ(rib_gc_proto(db_, ldp_), 1);  // the collector also takes the table's converge marker
}

// A label of another producer that went stale is taken over by the
// producer that sets one for the same protocol.
// A path delete that changes the route's metric gives the route's label
// the new metric.
TEST_F(RibLocalLabel, LabelTakesTheMetricAPathDeleteLeaves)
{
    auto pf = prefix(2);
    cprotos_[0].client = &clients_[0];
    auto mod = [&](const char *nh, uint32_t metric, bool del) {
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, pf.data(), 48);
        a.route.present = !del;
        inet_pton(AF_INET6, nh, a.path.path.nh);
        a.path.path.metric = metric;
        zumet err = 0;
        uint32_t n = 0;
        return del ? rib_server_route_delete(db_, ldp_, clients_[0].client_id, &a, nullptr, &n, &err)
                   : rib_server_route_add(db_, ldp_, clients_[0].client_id, &cprotos_[0], &a, nullptr, nullptr,
                                          nullptr, &err);
    };
    ASSERT_GT(mod("fe80::1", 10, false), 0);
    ASSERT_GT(mod("fe80::2", 20, false), 0);
    ASSERT_EQ(label(ldp_, 0, 2, 100), 0);
    ASSERT_EQ(head(2)->routes->metric, 10u);
    ASSERT_GE(mod("fe80::1", 0, true), 0);
    ASSERT_EQ(head(2)->routes->metric, 20u);
    ASSERT_NE(head(2)->rw_lists, nullptr);
    ASSERT_NE(head(2)->rw_lists->labels, nullptr);
    EXPECT_EQ(head(2)->rw_lists->labels->metric, 20u);
}

// A label change re-queues the producer's own route on the head, also
// when another protocol's route is the head's first.
TEST_F(RibLocalLabel, LabelChangeRequeuesTheProducersOwnRoute)
{
    auto add = [&](rib_proto_t *p, int c, int pfx, uint32_t distance) {
        cprotos_[c].client = &clients_[c];
        auto pf = prefix(pfx);
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, pf.data(), 48);
        a.route.present = 1;
        a.route.distance = distance;
        inet_pton(AF_INET6, c ? "fe80::2" : "fe80::1", a.path.path.nh);
        zumet err = 0;
        return rib_server_route_add(db_, p, clients_[c].client_id, &cprotos_[c], &a, nullptr, nullptr, nullptr, &err);
    };
    ASSERT_GT(add(ldp_, 0, 4, 200), 0);
    ASSERT_GT(add(bgp_, 1, 4, 20), 0);
    ASSERT_GT(add(ldp_, 0, 5, 200), 0);
    rib_route_proto_t *own = rib_route_head_find_proto(head(4), ldp_->protoid, clients_[0].client_id);
    rib_route_proto_t *other = head(5)->routes;
    ASSERT_NE(own, nullptr);
    ASSERT_NE(head(4)->routes, own);
    // Set, the same label again (no change), removed: each time the
    // producer's other route is the last on the queue before the item.
    const struct {
        uint32_t value;
        bool requeued;
    } steps[] = {{100u, true}, {100u, false}, {RIB_LABEL_NONE, true}};
    for (const auto &k : steps) {
        rib_proto_update_route(ldp_, other);
        ASSERT_EQ(ldp_->changeq.tail, &other->link);
        ASSERT_EQ(label(ldp_, 0, 4, k.value), 0);
        EXPECT_EQ(ldp_->changeq.tail == &own->link, k.requeued) << k.value;
    }
}

TEST_F(RibLocalLabel, StaleLabelTakenOver)
{
    ASSERT_EQ(label(ldp_, 0, 1, 100), 0);
    EXPECT_EQ(rib_proto_mark_local_label_stale(ldp_, 5), 1u);
    ASSERT_EQ(label(ldp_, 1, 1, 105), 0);
    EXPECT_EQ(labels(1), "105/6 ");
    EXPECT_EQ(rib_server_gc_sweep_client_local_labels(db_, ldp_, RIB_GC_ALL_CLIENTS, 1), 0u);
    EXPECT_EQ(labels(1), "105/6 ");
}
}  // namespace

namespace {
// Heads that only carried labels leave through the table collector: the
// prefix count drops, and passing 97 % of the limit on the way down starts
// the prefix-limit notification.
TEST_F(RibLocalLabel, LabelHeadsLeaveThroughTheCollector)
{
    db_->conf_prefix_limit = 100;
    for (int i = 0; i < 98; i++)
        ASSERT_EQ(label(ldp_, 0, i, 1000 + i), 0) << i;
    EXPECT_EQ(db_->current_prefix_count, 98u);
    EXPECT_FALSE(rib_timer_running(db_->prefix_limit_notify_timer));
    EXPECT_EQ(rib_server_gc_sweep_client_local_labels(db_, ldp_, 5, 0), 98u);
    EXPECT_EQ(db_->current_prefix_count, 98u);  // the heads wait for the collector
    EXPECT_EQ(rib_gc_db(db_), 0);
    EXPECT_EQ(db_->current_prefix_count, 0u);
    // The notification waits 20 ms: on a loaded machine it may have run.
    EXPECT_TRUE(rib_timer_running(db_->prefix_limit_notify_timer) ||
                rib_timer_expired(db_->prefix_limit_notify_timer));
    rib_timer_stop_if_running(db_->prefix_limit_notify_timer);
}
}  // namespace

namespace {
class RibFeidPathPair : public RibLocalLabel {
protected:
    // A route of ldp with one path on prefix pfx.
    void route(int pfx)
    {
        auto pf = prefix(pfx);
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, pf.data(), 48);
        a.route.present = true;
        a.route.distance = 20;
        inet_pton(AF_INET6, "fe80::1", a.path.path.nh);
        rib_client_proto_t cp{};
        cp.distance = 20;
        cp.reg_flags = 0x100;
        rib_server_route_history hist{};
        zumet err = 0;
        ASSERT_GT(rib_server_route_add(db_, ldp_, 5, &cp, &a, &hist, nullptr, nullptr, &err), 0);
        ASSERT_EQ(err, 0u);
    }
    int flagged_label(rib_proto_t *p, int pfx, uint32_t value, bool prefer_aib, bool withhold)
    {
        rib_local_label_args a{};
        a.label = value;
        a.flags_given = true;
        a.prefer_aib = prefer_aib;
        a.withhold = withhold;
        zumet err = 0;
        rib_server_route_history hist{};
        auto pf = prefix(pfx);
        return rib_server_route_local_label_update(db_, p, &clients_[0], &cprotos_[0], pf.data(), 48, &a, false, 0,
                                                   nullptr, 0, nullptr, &err, &hist);
    }
};

// The encapsulation-id view of a head: its active label and the label's
// marks; each field counts when two views are compared.
TEST_F(RibFeidPathPair, ViewOfTheHeadsLabel)
{
    struct Case {
        const char *what;
        int owner;  // 0 no label, 1 the route's protocol, 2 another
        bool prefer_aib, withhold;
        uint32_t want_label;
        bool want_has, want_backup, want_mismatch;
    };
    const Case cases[] = {
        {"no label", 0, false, false, RIB_LABEL_NONE, false, false, false},
        {"the first route's own label", 1, false, false, 24001, true, false, false},
        {"another protocol's label", 2, false, false, 24001, true, false, true},
        {"a label preferring its AIB entry", 1, true, false, 24001, true, true, false},
        {"a withheld label", 2, false, true, 24001, true, false, true},
    };
    int pfx = 1;
    for (const Case &c : cases) {
        route(pfx);
        if (c.owner) {
            ASSERT_EQ(flagged_label(c.owner == 1 ? ldp_ : bgp_, pfx, 24001, c.prefer_aib, c.withhold), 0) << c.what;
        }
        rib_feid_path_pair_t p;
        rib_feid_path_pair_init(&p, head(pfx));
        EXPECT_EQ(p.local_label, c.want_label) << c.what;
        EXPECT_EQ(p.ctx_local_label, RIB_LABEL_NONE) << c.what;
        EXPECT_EQ(p.has_local_label, c.want_has) << c.what;
        EXPECT_EQ(p.backup, c.want_backup) << c.what;
        EXPECT_EQ(p.proto_mismatch, c.want_mismatch) << c.what;
        EXPECT_FALSE(rib_feid_path_pair_differs(&p, &p)) << c.what;
        pfx++;
    }
    const rib_feid_path_pair_t base{24001, RIB_LABEL_NONE, false, false, true, false, nullptr};
    label_rpf_head_t rpf{};
    const struct {
        const char *what;
        void (*change)(rib_feid_path_pair_t &, label_rpf_head_t *);
    } fields[] = {
        {"local label", [](rib_feid_path_pair_t &p, label_rpf_head_t *) { p.local_label = 24002; }},
        {"context label", [](rib_feid_path_pair_t &p, label_rpf_head_t *) { p.ctx_local_label = 16; }},
        {"backup", [](rib_feid_path_pair_t &p, label_rpf_head_t *) { p.backup = true; }},
        {"mismatch", [](rib_feid_path_pair_t &p, label_rpf_head_t *) { p.proto_mismatch = true; }},
        {"has label", [](rib_feid_path_pair_t &p, label_rpf_head_t *) { p.has_local_label = false; }},
        {"neighbours sent", [](rib_feid_path_pair_t &p, label_rpf_head_t *) { p.rpf_sent = true; }},
        {"RPF list", [](rib_feid_path_pair_t &p, label_rpf_head_t *r) { p.rpf = r; }},
    };
    for (const auto &f : fields) {
        rib_feid_path_pair_t other = base;
        f.change(other, &rpf);
        EXPECT_TRUE(rib_feid_path_pair_differs(&base, &other)) << f.what;
    }
}

// A label change the route's label view does not see, but the head's
// encapsulation-id view does (an RPF list beside the same label),
// re-queues the head: forwarding's entry is built from that view. The
// same list again changes nothing.
TEST_F(RibFeidPathPair, ViewChangeOfTheHeadRequeuesIt)
{
    route(1);
    ASSERT_EQ(label(ldp_, 0, 1, 100), 0);
    rib_route_head_t *h = head(1);
    ASSERT_NE(h, nullptr);
    const uint64_t v = h->version;
    auto one = rpf_wire({"10.0.0.1"});
    ASSERT_EQ(label(ldp_, 0, 1, 100, 0, &one), 0);
    ASSERT_NE(h->rw_lists->rpf, nullptr);
    EXPECT_GT(h->version, v) << "an RPF list changes the view";
    const uint64_t v2 = h->version;
    ASSERT_EQ(label(ldp_, 0, 1, 100, 0, &one), 0);
    EXPECT_EQ(h->version, v2) << "the same list again";
}
}  // namespace
