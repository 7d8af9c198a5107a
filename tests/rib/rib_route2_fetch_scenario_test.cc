// A route handler of the update stream gets the generic route its kind
// names: coprin6 and coprin4 under a private runtime root, a producer
// writing through libcoprin, consumers of the second and the first form
// reading the generic records' own fields.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "coprin.h"
#include "coprin_batch.h"
#include "coprin_batch_generic.h"
#include "coprin_batch_path.h"
#include "coprin_batch_route.h"
#include "coprin_fetch.h"
#include "coprin_route_generic.h"
#include "rib_scenario_events.h"
#include "rib_scenario_family.h"

namespace {
using namespace rib_scenario;

struct seen {
    uint8_t prefix_len = 0;
    uint16_t source = 0, label_proto = 0, paths = 0;
    uint32_t label = 0, flags = 0, table = 0;
    std::string nh;                  // first path's next hop
    std::vector<uint32_t> nh_labels;  // first path's label stack
    uint32_t load_metric = 0;
    uint16_t path_id = 0;
};

std::string text(uint32_t afi, const uint8_t *a)
{
    char t[INET6_ADDRSTRLEN] = "";
    inet_ntop(afi == 1 ? AF_INET : AF_INET6, a, t, sizeof t);
    return t;
}

template <class Route>
void record(std::map<std::string, seen> &out, uint32_t afi, const Route *r, const coprin_path *p)
{
    seen s;
    s.prefix_len = r->prefix_len;
    s.source = r->source;
    s.paths = r->path_count;
    s.flags = r->flags;
    s.table = r->table_id;
    if (p) {
        s.nh = text(afi, p->nh_address);
        s.nh_labels.assign(p->labels, p->labels + p->num_labels);
        s.load_metric = p->load_metric;
        s.path_id = p->path_id;
    }
    out[text(afi, r->prefix)] = s;
}

// Second form (kind 8).
struct consumer2 : route_consumer<consumer2> {
    using route_consumer::route_consumer;
    std::map<std::string, seen> routes;
    static void on_route(uint32_t, coprin_route2 *r, void *user)
    {
        auto *c = static_cast<consumer2 *>(user);
        const coprin_path *p = nullptr;
        coprin_redist_path_iter it;
        EXPECT_EQ(coprin_redist_route_get_first_path(r, &it, &p), 0u);
        std::lock_guard<std::mutex> g(c->mu);
        record(c->routes, c->afi, r, p);
        seen &s = c->routes[text(c->afi, r->prefix)];
        s.label = r->local_label;
        s.label_proto = r->local_label_protoid;
    }
};

// First form (kind 1) only.
struct consumer1 {
    uint32_t afi;
    std::map<std::string, seen> routes;
    static void on_route(uint32_t, coprin_route *r, void *user)
    {
        auto *c = static_cast<consumer1 *>(user);
        record(c->routes, c->afi, r, r->path_count ? &r->paths[0] : nullptr);
    }
};

class RibRoute2Fetch : public RibFamilyScenario {};

TEST_P(RibRoute2Fetch, HandlersGetTheGenericRouteOfTheirKind)
{
    const uint32_t table = GetParam().table;
    consumer2 c2(GetParam().afi);
    uint16_t pid = 0;
    ASSERT_EQ(coprin_protocol_redist2(c2.conn, "", "", table, COPRIN_REDIST_REGISTER, COPRIN_UPDATE_MODE_ROUTE2, &pid),
              0u);
    coprin_conn_p c1 = bind();
    ASSERT_EQ(coprin_protocol_redist2(c1, "", "", table, COPRIN_REDIST_REGISTER, COPRIN_UPDATE_MODE_ROUTE2, &pid), 0u);

    coprin_conn_p p = bind();
    uint16_t st = reg(p, 7, "", 20);
    ASSERT_NE(st, 0xFFFF);
    auto pfx = addr("10.9.0.0", "2001:db8:9::"), nh = addr("192.0.2.9", "2001:db8::9");
    const std::string key = v4() ? "10.9.0.0" : "2001:db8:9::", nh_text = v4() ? "192.0.2.9" : "2001:db8::9";
    a_.init(buf_, table, st);
    ASSERT_EQ(a_.add_route(buf_, pfx.data(), plen(), 0, 0), 1);
    coprin_batch_path_params prm{};
    const auto init = v4() ? coprin4_batch_buffer_add_path_init : coprin6_batch_buffer_add_path_init;
    const auto stack = v4() ? coprin4_batch_buffer_path_set_remote_label_stack
                            : coprin6_batch_buffer_path_set_remote_label_stack;
    const auto metrics = v4() ? coprin4_batch_buffer_path_set_metrics : coprin6_batch_buffer_path_set_metrics;
    const auto done = v4() ? coprin4_batch_buffer_add_path_done : coprin6_batch_buffer_add_path_done;
    ASSERT_EQ(init(buf_, nh.data(), &prm), 1);
    const uint32_t labels[3] = {16001, 16002, 16003};
    ASSERT_EQ(stack(buf_, 3, labels), 1);
    ASSERT_EQ(metrics(buf_, 5, 7, 3), 1);
    ASSERT_EQ(done(buf_), 1);
    EXPECT_EQ(a_.send(p, buf_, out_), BATCH_ALL_ACTIVE);

    seen r;
    ASSERT_TRUE(c2.read_until([&] {
        auto it = c2.routes.find(key);
        return it != c2.routes.end() && it->second.paths && (r = it->second, true);
    }));
    EXPECT_EQ(r.prefix_len, plen());
    EXPECT_EQ(r.source, st);
    EXPECT_EQ(r.table, table);
    EXPECT_EQ(r.label, 0x100001u);  // none
    EXPECT_EQ(r.paths, 1);
    EXPECT_EQ(r.nh, nh_text);
    EXPECT_EQ(r.nh_labels, (std::vector<uint32_t>{16001, 16002, 16003}));
    EXPECT_EQ(r.load_metric, 7u);
    EXPECT_EQ(r.path_id, 3);

    consumer1 f1{GetParam().afi, {}};
    ASSERT_TRUE(tessa_test::wait_for([&] {
        EXPECT_EQ(coprin_fetch_update(c1, &f1, COPRIN_FETCH_ROUTE, (void *)consumer1::on_route, COPRIN_FETCH_END), 0u);
        return f1.routes.count(key) != 0;
    }));
    const seen &r1 = f1.routes[key];
    EXPECT_EQ(r1.prefix_len, plen());
    EXPECT_EQ(r1.source, st);
    EXPECT_EQ(r1.table, table);
    EXPECT_EQ(r1.nh, nh_text);
    EXPECT_EQ(r1.nh_labels, (std::vector<uint32_t>{16001, 16002, 16003}));

    // The route's removal: the same prefix with no paths.
    a_.init(buf_, table, st);
    ASSERT_EQ(a_.add_route(buf_, pfx.data(), plen(), 0, 1), 1);
    EXPECT_EQ(a_.send(p, buf_, out_), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(c2.read_until([&] { return c2.routes.count(key) && c2.routes[key].paths == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Families, RibRoute2Fetch,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });
}  // namespace
