// Two line cards against one RIB server: a fib_consumer per card (its own
// node, its own show socket) for the same tables. Routes and deletes reach
// both; a feedback cookie waits for both cards' acknowledgements and the
// answers keep their order; a card killed and restarted matches the RIB
// again while the other is left alone; notice clients see the second
// card's child group created, merged (also when it joins tables that hold
// no route, or while the first card's group starts its tables again) and,
// killed, pruned.
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "bag.h"
#include "coprin4_edm_bag.h"
#include "coprin6_edm_bag.h"
#include "coprin_batch_generic.h"
#include "coprin_fetch.h"
#include "coprin_generic_calls.h"
#include "dravo.h"
#include "nodeid_text.h"
#include "plat_root.h"
#include "rib_scenario_fixture.h"

namespace {
using namespace rib_scenario;

// Kinds of the update-group notices.
constexpr uint32_t k_ug_created = 0, k_ug_merged = 1, k_ug_prune = 3;

struct notices {
    std::mutex mu;
    std::vector<std::pair<uint32_t, uint32_t>> seen;  // kind, first node
    static void on_ug(uint32_t type, uint32_t, uint32_t, uint32_t count, uint32_t *nodes, void *user)
    {
        auto *n = static_cast<notices *>(user);
        std::lock_guard<std::mutex> g(n->mu);
        n->seen.emplace_back(type, count ? nodes[0] : 0xffffffffu);
    }
    size_t count(uint32_t kind, uint32_t node)
    {
        std::lock_guard<std::mutex> g(mu);
        return (size_t)std::count(seen.begin(), seen.end(), std::pair{kind, node});
    }
    std::string text()
    {
        std::lock_guard<std::mutex> g(mu);
        std::string t;
        for (auto &s : seen)
            t += std::to_string(s.first) + ":" + std::to_string(s.second) + " ";
        return t;
    }
};

struct cookies {
    std::mutex mu;
    std::vector<uint32_t> answered;
    static void on_cookie(uint32_t, uint16_t, uint32_t cookie, void *user)
    {
        auto *k = static_cast<cookies *>(user);
        std::lock_guard<std::mutex> g(k->mu);
        k->answered.push_back(cookie);
    }
    std::vector<uint32_t> fetch(coprin_conn_p c)
    {
        coprin_fetch_update(c, this, COPRIN_FETCH_FIB_FEEDBACK, (void *)on_cookie, COPRIN_FETCH_END);
        std::lock_guard<std::mutex> g(mu);
        return answered;
    }
};

// One line card's forwarding stand-in.
struct card {
    std::string name;
    uint32_t node = 0;
    std::string log;
    std::unique_ptr<Proc> proc;
    int hold = -1;  // read end of the full pipe a held card says hello into
};

class RibFibTwoCards : public RibScenario {
protected:
    bool v6() const { return GetParam().afi == 2; }
    uint8_t plen() const { return v6() ? 48 : 24; }
    std::string net(uint32_t i) const
    {
        char b[48];
        if (v6())
            snprintf(b, sizeof b, "2001:db8:%x::/48", i);
        else
            snprintf(b, sizeof b, "10.%u.%u.0/24", i >> 8, i & 0xff);
        return b;
    }
    // Next hop k as nexthop() makes it.
    std::string hop(uint32_t k) const
    {
        char b[48];
        if (v6())
            snprintf(b, sizeof b, "fe80::%x", k + 1);
        else
            snprintf(b, sizeof b, "192.0.2.%u", k + 1);
        return b;
    }

    // The platform lists the two line cards; their node ids are their
    // places in that list.
    void SetUp() override
    {
        RibScenario::SetUp();
        if (HasFatalFailure())
            return;
        std::ofstream(root_->host("/etc/platform.conf"), std::ios::app) << "nodes=0/RP0/CPU0,0/RP1/CPU0,0/0/CPU0,0/1/CPU0\n";
        plat_fact_reload();
        cards_[0].name = "0/0/CPU0";
        cards_[1].name = "0/1/CPU0";
        for (card &c : cards_) {
            ASSERT_EQ(nodeid_from_str_external(c.name.c_str(), &c.node), 0) << c.name;
            c.log = root_->host("/fib-" + std::to_string(c.node) + ".out");
        }
        ASSERT_NE(cards_[0].node, cards_[1].node);
    }
    void TearDown() override
    {
        for (card &c : cards_) {
            if (c.proc)
                release(c);
            c.proc.reset();
            if (c.hold >= 0)
                close(c.hold);
            c.hold = -1;
        }
        plat_fact_reload();
        RibScenario::TearDown();
    }
    void start(card &c, const std::string &supervisor_fd = "")
    {
        char id[16];
        snprintf(id, sizeof id, "0x%x", c.node);
        std::map<std::string, std::string> env{{"TESSA_NODE_ID", id}, {"TESSA_NODE_NAME", c.name}};
        if (!supervisor_fd.empty())
            env["TESSA_SYSMGR_FD"] = supervisor_fd;
        c.proc = std::make_unique<Proc>(
            std::vector<std::string>{tessa_test::bin_path("fib_consumer"), "-f", v6() ? "6" : "4"}, env, c.log);
    }
    // The first card, up with its group before the second comes.
    void start_first()
    {
        start(cards_[0]);
        ASSERT_TRUE(tessa_test::wait_for([&] {
            return tessa_test::read_file(cards_[0].log).find("table 0x") != std::string::npos;
        })) << logs();
    }
    // fib_show of the family against a card: its output, empty when it
    // does not show the prefix.
    std::string show(const card &c, uint32_t i)
    {
        char id[16];
        snprintf(id, sizeof id, "0x%x", c.node);
        std::string out;
        int st = tessa_test::run_capture({tessa_test::bin_path(v6() ? "fib_show6" : "fib_show4"), net(i)}, &out,
                                         {{"TESSA_NODE_ID", id}});
        return st == 0 ? out : std::string();
    }
    // What a card shows of route i once it is want, versions aside ("" for
    // absent); what it shows otherwise.
    std::string settled(const card &c, uint32_t i, const std::string &want)
    {
        std::string got;
        tessa_test::wait_for([&] { return (got = versionless(show(c, i))) == want; });
        return got;
    }
    using paths = std::vector<std::pair<uint32_t, uint32_t>>;  // next hop, weight
    // Route i with these paths, or without any deleted.
    int send(coprin_conn_p c, uint16_t proto, uint32_t i, const paths &ps, uint32_t cookie = 0)
    {
        a_.init(buf_, GetParam().table, proto);
        addr p = prefix_of(GetParam().afi, i), zero{};
        EXPECT_EQ(a_.add_route(buf_, p.b, plen(), 0, ps.empty() ? 1 : 0), 1);
        for (auto [k, w] : ps) {
            addr h = nexthop(GetParam().afi, k);
            EXPECT_EQ(coprin_batch_buffer_add_path2(c, buf_, 0, 0, h.b, 0, GetParam().afi, zero.b, 0, 0, w, 0x100001,
                                                    nullptr),
                      1);
        }
        if (cookie) {
            EXPECT_EQ(coprin_batch_buffer_feedback_cookie(c, buf_, cookie), 1);
        }
        return a_.send(c, buf_, out_);
    }
    // Routes first .. first + n - 1, each over next hop 0, many to a batch.
    void send_many(uint32_t first, uint32_t n)
    {
        constexpr uint32_t k_per_batch = 250;
        addr zero{}, h = nexthop(GetParam().afi, 0);
        for (uint32_t at = first; at < first + n; at += k_per_batch) {
            a_.init(buf_, GetParam().table, proto_);
            for (uint32_t i = at; i < std::min(at + k_per_batch, first + n); i++) {
                ASSERT_EQ(a_.add_route(buf_, prefix_of(GetParam().afi, i).b, plen(), 0, 0), 1);
                ASSERT_EQ(coprin_batch_buffer_add_path2(p_, buf_, 0, 0, h.b, 0, GetParam().afi, zero.b, 0, 0, 1,
                                                        0x100001, nullptr),
                          1);
            }
            ASSERT_EQ(a_.send(p_, buf_, out_), BATCH_ALL_ACTIVE);
        }
    }
    // The clients the server shows that are update groups' ("fundle_ugN").
    std::vector<std::string> group_clients()
    {
        std::vector<std::string> out;
        dravo_conn_t show = nullptr;
        if (dravo_bind(&show, v6() ? "/oper/coprin-6/gl/" : "/oper/coprin-4/gl/", DRAVO_BIND_OPTION_OPER) != 0)
            return out;
        uint32_t count = 0;
        dravo_list_t list = nullptr;
        std::vector<std::string> ids;
        if (dravo_list(show, "client/", nullptr, &count, &list, 0) == 0) {
            const char *name;
            int32_t type;
            uint32_t len;
            while (dravo_list_next(list, &name, &type, &len) == 0)
                ids.emplace_back(std::string(name).substr(0, std::string(name).find('/')));
            dravo_list_free(list);
        }
        for (const std::string &id : ids) {
            void *b = nullptr;
            uint32_t blen = 0;
            int32_t type = DRAVO_ITEM_DATATYPE_ANY;
            if (dravo_item_get(show, ("client/" + id + "/info").c_str(), &type, &b, &blen, 0) != 0)
                continue;
            coprin6_edm_client_t c{};
            const bag_desc_t *cd = v6() ? &coprin6_edm_client_bag : &coprin4_edm_client_bag;
            if (bag_decode(b, blen, &c, cd) == 0 && c.pname && strncmp(c.pname, "fundle_ug", 9) == 0)
                out.emplace_back(c.pname);
            free(b);
            bag_free_indirections(&c, cd);
        }
        dravo_unbind(show);
        return out;
    }
    // The update groups the server shows.
    std::vector<coprin6_edm_ug_t> groups()
    {
        std::vector<coprin6_edm_ug_t> out;
        dravo_conn_t show = nullptr;
        if (dravo_bind(&show, v6() ? "/oper/coprin-6/gl/" : "/oper/coprin-4/gl/", DRAVO_BIND_OPTION_OPER) != 0)
            return out;
        dravo_list_t list = nullptr;
        std::vector<std::string> ids;
        if (dravo_list_page(show, "updategroup/", nullptr, 0, &list, nullptr, 0) == 0) {
            const char *name;
            int32_t type;
            uint32_t len;
            while (dravo_list_next(list, &name, &type, &len) == 0)
                ids.emplace_back(name, len);
            dravo_list_free(list);
        }
        for (const std::string &id : ids) {
            int32_t type = 0;
            void *b = nullptr;
            uint32_t len = 0;
            if (dravo_item_get(show, ("updategroup/" + id + "info").c_str(), &type, &b, &len, 0) != 0)
                continue;
            coprin6_edm_ug_t r{};
            if (bag_decode(b, len, &r, v6() ? &coprin6_edm_ug_bag : &coprin4_edm_ug_bag) == 0)
                out.push_back(r);
            free(b);
        }
        dravo_unbind(show);
        return out;
    }
    // Starts the second card and holds it right after its hello, before
    // it acknowledges more than a buffer or two.
    // The card tells its supervisor it is ready right after it joined,
    // before it reads a buffer: told into a full pipe, that hello blocks
    // until release() empties the pipe, so no machine is too slow for the
    // hold. It is stopped there too, as a card that hangs is.
    void start_and_hold(card &c)
    {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        c.hold = fds[0];
        fcntl(fds[1], F_SETPIPE_SZ, 4096);
        const char fill[512] = {};
        while (write(fds[1], fill, sizeof fill) > 0) {
        }
        ASSERT_EQ(fcntl(fds[1], F_SETFL, 0), 0);  // the card's write blocks
        const int w = fcntl(fds[1], F_DUPFD, 3);  // inherited: no close-on-exec
        close(fds[1]);
        ASSERT_GE(w, 3);
        start(c, std::to_string(w));
        close(w);
        ASSERT_TRUE(tessa_test::wait_for([&] {
            return tessa_test::read_file(c.log).find("joined fundles_") != std::string::npos &&
                   tessa_test::read_file("/proc/" + std::to_string(c.proc->pid()) + "/syscall").rfind("1 ", 0) == 0;
        })) << "the held card's hello to its supervisor\n" << tessa_test::read_file(c.log);
        ASSERT_EQ(kill(c.proc->pid(), SIGSTOP), 0);
    }
    // A held card goes on: its hello is read.
    void release(card &c)
    {
        kill(c.proc->pid(), SIGCONT);
        char b[4096];
        while (c.hold >= 0 && read(c.hold, b, sizeof b) > 0) {
        }
    }
    std::string syslog() const { return tessa_test::read_file(root_->host("/var/log/syslog")); }
    // The show's text of route i with these next hops and weights.
    std::string expect(uint32_t i, const paths &ps) const
    {
        std::string t = net(i) + ", table " + (v6() ? "0xe0800000" : "0xe0000000") + ", version N, " +
                        std::to_string(ps.size()) + (ps.size() == 1 ? " path\n" : " paths\n");
        for (auto [h, w] : ps)
            t += "   via " + hop(h) + ", ifh 0x0, weight " + std::to_string(w) + "\n";
        return t;
    }
    static std::string versionless(const std::string &s)
    {
        return std::regex_replace(s, std::regex("version [0-9]+"), "version N");
    }
    size_t joins(const card &c) const
    {
        const std::string t = tessa_test::read_file(c.log);
        size_t n = 0;
        for (size_t at = 0; (at = t.find("joined fundles_", at)) != std::string::npos; at++)
            n++;
        return n;
    }
    std::string logs()
    {
        return "\n--- server\n" + tessa_test::read_file(root_->host("/server.out")) + "--- card 0\n" +
               tessa_test::read_file(cards_[0].log) + "--- card 1\n" + tessa_test::read_file(cards_[1].log);
    }
    void wait_producer()
    {
        std::string svc = root_->host(std::string("/dev/fundle/") + (v6() ? "fundles_coprin6" : "fundles_coprin4"));
        ASSERT_TRUE(tessa_test::wait_for([&] { return access(svc.c_str(), F_OK) == 0; }));
    }

    // Starts the update-group notices and a protocol.
    void begin()
    {
        wait_producer();
        p_ = bind();
        proto_ = reg(p_, 3, "", 1);
        ASSERT_NE(proto_, 0xFFFF);
        watcher_ = bind();
        ASSERT_EQ(coprin_notify_fib_ug_updates(watcher_), 0u);
    }
    size_t notice_count(uint32_t kind, uint32_t node)
    {
        coprin_fetch_update(watcher_, &n_, COPRIN_FETCH_FIB_UG, (void *)notices::on_ug, COPRIN_FETCH_END);
        return n_.count(kind, node);
    }
    // Both cards up, the second one's child merged: created and merged
    // notices for it `times` times in all.
    void both_joined(size_t times = 1)
    {
        ASSERT_TRUE(tessa_test::wait_for([&] {
            return notice_count(k_ug_created, cards_[1].node) == times &&
                   notice_count(k_ug_merged, cards_[1].node) == times;
        })) << "the second card's child is announced and merges: " << n_.text() << logs();
    }

    card cards_[2];
    coprin_conn_p p_ = nullptr, watcher_ = nullptr;
    uint16_t proto_ = 0xFFFF;
    notices n_;
};

TEST_P(RibFibTwoCards, BothCardsGetTheTablesAndAKilledCardCatchesUpAlone)
{
    ASSERT_NO_FATAL_FAILURE(begin());
    coprin_conn_p p = p_;
    const uint16_t proto = proto_;
    card &a = cards_[0], &b = cards_[1];

    const paths p1{{0, 1}, {1, 2}}, p2{{0, 3}}, p3{{0, 5}, {1, 6}};
    ASSERT_EQ(send(p, proto, 1, p1), BATCH_ALL_ACTIVE);
    ASSERT_EQ(send(p, proto, 2, p2), BATCH_ALL_ACTIVE);
    start(a);
    EXPECT_EQ(settled(a, 1, expect(1, p1)), expect(1, p1)) << logs();
    EXPECT_EQ(settled(a, 2, expect(2, p2)), expect(2, p2));

    // The second card catches up in a child group that merges.
    start(b);
    for (auto [i, ps] : {std::pair{1u, p1}, std::pair{2u, p2}}) {
        EXPECT_EQ(settled(b, i, expect(i, ps)), expect(i, ps)) << logs();
        EXPECT_EQ(show(b, i), show(a, i)) << "the same entry on both cards, byte for byte";
    }
    ASSERT_NO_FATAL_FAILURE(both_joined());
    EXPECT_EQ(notice_count(k_ug_created, a.node), 0u) << "the first card's ordinary group is not announced: " << n_.text();

    // A change and a delete reach both.
    ASSERT_EQ(send(p, proto, 3, p3), BATCH_ALL_ACTIVE);
    ASSERT_EQ(send(p, proto, 1, {}), BATCH_ALL_ACTIVE);
    for (card *c : {&a, &b}) {
        EXPECT_EQ(settled(*c, 3, expect(3, p3)), expect(3, p3)) << c->name << logs();
        EXPECT_EQ(settled(*c, 1, ""), "") << c->name << ": deleted";
    }
    EXPECT_EQ(show(a, 3), show(b, 3));

    // One card killed; a delete, an add and a re-pointed route while it is
    // down; restarted, it matches the RIB. The other never left.
    const size_t a_joins = joins(a);
    b.proc->stop(SIGKILL);
    b.proc.reset();
    ASSERT_TRUE(tessa_test::wait_for([&] { return notice_count(k_ug_prune, b.node) == 1; }))
        << "the dead card is pruned: " << n_.text();
    const paths p20{{0, 7}}, p3b{{3, 8}};
    ASSERT_EQ(send(p, proto, 2, {}), BATCH_ALL_ACTIVE);
    ASSERT_EQ(send(p, proto, 20, p20), BATCH_ALL_ACTIVE);
    ASSERT_EQ(send(p, proto, 3, p3b), BATCH_ALL_ACTIVE);
    a_.init(buf_, GetParam().table, proto);
    ASSERT_EQ(a_.add_route(buf_, prefix_of(GetParam().afi, 3).b, plen(), 0, 0), 1);
    for (auto [h, w] : p3)
        ASSERT_EQ(a_.delete_path(buf_, nexthop(GetParam().afi, h).b, 0, 0), 1);
    ASSERT_EQ(a_.send(p, buf_, out_), BATCH_ALL_ACTIVE);
    EXPECT_EQ(settled(a, 3, expect(3, p3b)), expect(3, p3b));
    start(b);
    EXPECT_EQ(settled(b, 20, expect(20, p20)), expect(20, p20)) << logs();
    EXPECT_EQ(settled(b, 3, expect(3, p3b)), expect(3, p3b));
    EXPECT_EQ(settled(b, 2, ""), "") << "deleted while the card was down";
    for (uint32_t i : {1u, 2u, 3u, 20u})
        EXPECT_EQ(show(b, i), show(a, i)) << net(i);
    ASSERT_NO_FATAL_FAILURE(both_joined(2));
    // Merged again, both cards follow the next change.
    const paths p21{{0, 9}};
    ASSERT_EQ(send(p, proto, 21, p21), BATCH_ALL_ACTIVE);
    for (card *c : {&a, &b})
        EXPECT_EQ(settled(*c, 21, expect(21, p21)), expect(21, p21)) << c->name << logs();
    EXPECT_EQ(joins(a), a_joins) << "the other card was not disturbed" << logs();
    EXPECT_EQ(notice_count(k_ug_prune, a.node), 0u) << n_.text();
    EXPECT_TRUE(a.proc->running());
    EXPECT_TRUE(server_->running());
}

// A card that stops taking buffers holds its group at the producer's
// window of unacknowledged buffers: the group waits frozen for a buffer
// rather than dropping or skipping any, and once the card goes on every
// route reaches it.
TEST_P(RibFibTwoCards, HeldCardFreezesItsGroupAndLosesNoRoute)
{
    ASSERT_NO_FATAL_FAILURE(begin());
    card &a = cards_[0];
    ASSERT_NO_FATAL_FAILURE(start_and_hold(a));
    paths many;
    for (uint32_t k = 0; k < 16; k++)
        many.push_back({k, 1});
    // Well past a window of buffers at 16 paths a route.
    constexpr uint32_t kRoutes = 400;
    for (uint32_t i = 1; i <= kRoutes; i++)
        ASSERT_EQ(send(p_, proto_, i, many), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(tessa_test::wait_for([&] {
        std::vector<coprin6_edm_ug_t> g = groups();
        return g.size() == 1 && g[0].freezecnt == 1;
    })) << "frozen, waiting for a buffer";
    release(a);
    // Every eighth route and the last, from every buffer the window held
    // and after it (a show a route is slow under the sanitizers).
    for (uint32_t i = 1; i <= kRoutes; i += (i + 8 > kRoutes && i != kRoutes ? kRoutes - i : 8))
        ASSERT_EQ(settled(a, i, expect(i, many)), expect(i, many)) << logs();
    EXPECT_TRUE(tessa_test::wait_for([&] {
        std::vector<coprin6_edm_ug_t> g = groups();
        return g.size() == 1 && g[0].freezecnt == 0;
    })) << "thawed";
    EXPECT_EQ(joins(a), 1u) << "never let go as too far behind" << logs();
}

// Both cards join while the tables hold no route: the second card's child
// has nothing to read, yet it is caught up and merges, and both cards get
// the routes added after.
TEST_P(RibFibTwoCards, ASecondCardJoiningEmptyTablesMergesAndGetsLaterRoutes)
{
    ASSERT_NO_FATAL_FAILURE(begin());
    card &a = cards_[0], &b = cards_[1];
    ASSERT_NO_FATAL_FAILURE(start_first());
    start(b);
    ASSERT_NO_FATAL_FAILURE(both_joined());
    EXPECT_EQ(n_.text(), "0:" + std::to_string(b.node) + " 1:" + std::to_string(b.node) + " ")
        << "created, then merged, for the second card alone";
    // The merged child's client goes with it: one group's client is left.
    std::vector<std::string> clients;
    EXPECT_TRUE(tessa_test::wait_for([&] { return (clients = group_clients()).size() == 1; }))
        << clients.size() << " update groups' clients, the first " << (clients.empty() ? "" : clients[0]);
    const paths one{{0, 1}}, two{{0, 2}, {1, 3}};
    ASSERT_EQ(send(p_, proto_, 1, one), BATCH_ALL_ACTIVE);
    ASSERT_EQ(send(p_, proto_, 2, two), BATCH_ALL_ACTIVE);
    for (card *c : {&a, &b}) {
        EXPECT_EQ(settled(*c, 1, expect(1, one)), expect(1, one)) << c->name << logs();
        EXPECT_EQ(settled(*c, 2, expect(2, two)), expect(2, two)) << c->name;
    }
    EXPECT_EQ(show(a, 2), show(b, 2)) << "the same entry on both cards, byte for byte";
    ASSERT_EQ(send(p_, proto_, 1, {}), BATCH_ALL_ACTIVE);
    for (card *c : {&a, &b})
        EXPECT_EQ(settled(*c, 1, ""), "") << c->name << ": deleted";
    EXPECT_TRUE(server_->running());
}

// The first card asks for its tables again while the second card's child
// group is still catching up: its group, announced again, starts the
// tables from the start behind the child. The child still merges, and both
// cards get the whole table and the routes added after.
TEST_P(RibFibTwoCards, ChildCatchingUpWhileItsParentStartsAgainMerges)
{
    ASSERT_NO_FATAL_FAILURE(begin());
    card &a = cards_[0], &b = cards_[1];
    // Tens of buffers: the child cannot read them all while its card is held.
    constexpr uint32_t k_first = 256, k_routes = 20000, k_last = k_first + k_routes - 1;
    ASSERT_NO_FATAL_FAILURE(send_many(k_first, k_routes));
    const paths one{{0, 1}};
    start(a);
    EXPECT_EQ(settled(a, k_last, expect(k_last, one)), expect(k_last, one)) << logs();
    // Held right after its hello: its group takes at most a few buffers it
    // does not acknowledge, and freezes there half way.
    ASSERT_NO_FATAL_FAILURE(start_and_hold(b));
    ASSERT_TRUE(tessa_test::wait_for([&] { return notice_count(k_ug_created, b.node) == 1; })) << n_.text() << logs();
    ASSERT_EQ(kill(a.proc->pid(), SIGHUP), 0);
    ASSERT_TRUE(tessa_test::wait_for([&] {
        return syslog().find("PARENT_REREGISTER : Parent fundle_ug") != std::string::npos;
    })) << "the first card's group is registered again while it has a child\n" << syslog() << logs();
    EXPECT_EQ(notice_count(k_ug_merged, b.node), 0u) << "held, the child has not merged";
    release(b);
    ASSERT_NO_FATAL_FAILURE(both_joined());
    for (uint32_t i : {k_first, k_first + k_routes / 2, k_last})
        for (card *c : {&a, &b})
            EXPECT_EQ(settled(*c, i, expect(i, one)), expect(i, one)) << c->name << logs();
    const paths two{{0, 2}, {1, 3}};
    ASSERT_EQ(send(p_, proto_, 1, two), BATCH_ALL_ACTIVE);
    ASSERT_EQ(send(p_, proto_, k_last, {}), BATCH_ALL_ACTIVE);
    for (card *c : {&a, &b}) {
        EXPECT_EQ(settled(*c, 1, expect(1, two)), expect(1, two)) << c->name << logs();
        EXPECT_EQ(settled(*c, k_last, ""), "") << c->name << ": deleted";
    }
    EXPECT_EQ(show(a, 1), show(b, 1)) << "the same entry on both cards, byte for byte";
    EXPECT_EQ(notice_count(k_ug_merged, b.node), 1u) << n_.text();
    EXPECT_TRUE(a.proc->running());
    EXPECT_TRUE(server_->running());
}

// The first card dies while the second card's child, caught up, waits for
// its card's acknowledgements to merge, both groups frozen: the parent goes
// first, then the frozen child, which has no parent left to release. The
// server goes on, the second card joins a group of its own and the first,
// restarted, catches up with it in a child that merges.
TEST_P(RibFibTwoCards, FrozenChildWhoseParentDiesFirstGoesAloneAndBothCardsJoinAgain)
{
    ASSERT_NO_FATAL_FAILURE(begin());
    card &a = cards_[0], &b = cards_[1];
    const paths one{{0, 1}};
    ASSERT_EQ(send(p_, proto_, 1, one), BATCH_ALL_ACTIVE);
    start(a);
    EXPECT_EQ(settled(a, 1, expect(1, one)), expect(1, one)) << logs();
    ASSERT_NO_FATAL_FAILURE(start_and_hold(b));
    // Caught up: the child and its parent are frozen together until the
    // held card acknowledges.
    ASSERT_TRUE(tessa_test::wait_for([&] {
        std::vector<coprin6_edm_ug_t> g = groups();
        return g.size() == 2 && g[0].freezecnt == 1 && g[1].freezecnt == 1;
    })) << groups().size() << logs();
    a.proc->stop(SIGKILL);
    a.proc.reset();
    ASSERT_TRUE(tessa_test::wait_for([&] { return groups().empty(); })) << groups().size() << logs();
    // Both cards left their groups (the second let go by the producer):
    // pruned; the child, emptied first, goes unannounced.
    ASSERT_TRUE(tessa_test::wait_for([&] {
        return notice_count(k_ug_prune, a.node) == 1 && notice_count(k_ug_prune, b.node) == 1;
    })) << n_.text();
    EXPECT_EQ(notice_count(k_ug_merged, b.node), 0u) << "the child went without merging: " << n_.text();
    EXPECT_TRUE(server_->running());

    release(b);
    EXPECT_EQ(settled(b, 1, expect(1, one)), expect(1, one)) << logs();
    start(a);
    ASSERT_TRUE(tessa_test::wait_for([&] {
        return notice_count(k_ug_created, a.node) == 1 && notice_count(k_ug_merged, a.node) == 1;
    })) << "the restarted first card catches up in a child that merges: " << n_.text() << logs();
    const paths two{{0, 2}, {1, 3}};
    ASSERT_EQ(send(p_, proto_, 2, two), BATCH_ALL_ACTIVE);
    for (card *c : {&a, &b}) {
        EXPECT_EQ(settled(*c, 1, expect(1, one)), expect(1, one)) << c->name << logs();
        EXPECT_EQ(settled(*c, 2, expect(2, two)), expect(2, two)) << c->name << logs();
    }
    EXPECT_TRUE(server_->running());
}

// A cookie waits for the card that does not acknowledge, whichever it is,
// and the answers keep the order of the cookies.
TEST_P(RibFibTwoCards, CookiesWaitForBothCardsAndKeepTheirOrder)
{
    ASSERT_NO_FATAL_FAILURE(begin());
    card &a = cards_[0], &b = cards_[1];
    const paths one{{0, 1}};
    ASSERT_EQ(send(p_, proto_, 1, one), BATCH_ALL_ACTIVE);
    ASSERT_NO_FATAL_FAILURE(start_first());
    start(b);
    ASSERT_NO_FATAL_FAILURE(both_joined());
    cookies k;
    std::vector<uint32_t> want;
    uint32_t route = 3, cookie = 100;
    for (card *held : {&b, &a}) {
        ASSERT_EQ(kill(held->proc->pid(), SIGSTOP), 0);
        for (int r = 0; r < 2; r++)
            ASSERT_EQ(send(p_, proto_, ++route, one, ++cookie), BATCH_ALL_ACTIVE);
        for (int t = 0; t < 20; t++) {
            EXPECT_EQ(k.fetch(p_), want) << held->name << " is stopped, yet a cookie was answered";
            usleep(20 * 1000);
        }
        ASSERT_EQ(kill(held->proc->pid(), SIGCONT), 0);
        want.push_back(cookie - 1);
        want.push_back(cookie);
        ASSERT_TRUE(tessa_test::wait_for([&] { return k.fetch(p_).size() >= want.size(); })) << logs();
        EXPECT_EQ(k.fetch(p_), want);
        for (card *c : {&a, &b})
            EXPECT_EQ(settled(*c, route, expect(route, one)), expect(route, one)) << c->name;
    }
    EXPECT_TRUE(server_->running());
}

INSTANTIATE_TEST_SUITE_P(Families, RibFibTwoCards,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });
}  // namespace
