// Redistribution registrations against the real coprin6 and coprin4:
// automatic registration of subscriber instances, inherited (child)
// registrations and their refusals.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "coprin_fetch.h"
#include "coprin_route_generic.h"
#include "coprin_registrations.h"
#include "coprin_requests.h"
#include "dravo.h"
#include "rib_scenario_fixture.h"
#include "tarnel/rib_lib_api.h"

namespace {
using rib_scenario::family;

// A consumer that fetches by polling: every route change it was sent, by
// prefix byte and protocol id.
struct poll_consumer {
    uint32_t afi;
    coprin_conn_p conn = nullptr;
    std::map<uint32_t, uint16_t> table;  // prefix key -> protocol id
    std::vector<uint32_t> log;

    static void on_route(uint32_t, coprin_route2 *r, void *user)
    {
        auto *c = static_cast<poll_consumer *>(user);
        uint32_t key = c->afi == 1 ? r->prefix[2] : r->prefix[5];
        c->log.push_back(key);
        if (r->path_count)
            c->table[key] = r->source;
        else
            c->table.erase(key);
    }
    // Clear notices: (table record type 8 or 9, prefix key, prefix
    // length), and from the second clear handler (table, prefix key,
    // prefix length, clear kind).
    struct clear_seen {
        int type;
        uint32_t key;
        uint32_t len;
    };
    struct clear2_seen {
        uint32_t table, key, len, kind;
    };
    std::vector<clear_seen> clears;
    std::vector<clear2_seen> clears2;
    static void on_clear(uint32_t, void *data, uint32_t len, void *user)
    {
        auto *c = static_cast<poll_consumer *>(user);
        const uint8_t *p = static_cast<const uint8_t *>(data);
        c->clears.push_back({p ? 9 : 8, p ? (c->afi == 1 ? p[2] : p[5]) : 0u, len});
    }
    static void on_clear2(const coprin_fetch_clear *rec, void *user)
    {
        auto *c = static_cast<poll_consumer *>(user);
        const uint8_t *p = static_cast<const uint8_t *>(rec->prefix);
        c->clears2.push_back({rec->table_id, p ? (c->afi == 1 ? p[2] : p[5]) : 0u, rec->prefix_len, rec->kind});
    }
    void fetch_all()
    {
        for (int i = 0; i < 20; i++)
            if (coprin_fetch_update(conn, this, COPRIN_FETCH_ROUTE2, (void *)on_route, COPRIN_FETCH_CLEAR,
                                    (void *)on_clear, COPRIN_FETCH_CLEAR2, (void *)on_clear2, COPRIN_FETCH_END) != 0)
                break;
    }
    template <class F>
    bool read_until(F done)
    {
        return tessa_test::wait_for([&] {
            fetch_all();
            return done();
        });
    }
};

class RibRedistReg : public rib_scenario::RibScenario {
protected:
    uint8_t plen() const { return GetParam().afi == 1 ? 24 : 48; }
    // One route per key (prefix byte), one path, for protocol proto.
    int send(coprin_conn_p c, uint16_t proto, std::vector<uint8_t> keys)
    {
        a_.init(buf_, GetParam().table, proto);
        for (uint8_t k : keys) {
            uint8_t p[16] = {}, nh[16] = {};
            if (GetParam().afi == 1) {
                p[0] = 10, p[2] = k;
                nh[0] = 192, nh[3] = 1;
            } else {
                p[0] = 0x20, p[1] = 0x01, p[5] = k;
                nh[0] = 0xfe, nh[1] = 0x80, nh[15] = 1;
            }
            EXPECT_EQ(a_.add_route(buf_, p, plen(), 0, 0), 1);
            EXPECT_EQ(a_.add_path(buf_, 0, 0, nh, nullptr, 0, 0, 0), 1);
        }
        return a_.send(c, buf_, out_);
    }
    poll_consumer consumer()
    {
        poll_consumer c;
        c.afi = GetParam().afi;
        c.conn = bind();
        return c;
    }
    // A whole-table registration of c, inheriting from the client of
    // parent when given.
    uint16_t child_redist(poll_consumer &c, coprin_conn_p parent, bool reg, zumet *status,
                          uint32_t mode = COPRIN_UPDATE_MODE_ROUTE2)
    {
        auto fn = GetParam().afi == 1 ? coprin4_child_protocol_redist : coprin6_child_protocol_redist;
        return fn(c.conn, "", "", GetParam().table, reg, mode, parent, 0, status);
    }
    zumet redist(poll_consumer &c, const char *proto, const char *inst, bool reg, uint16_t *pid)
    {
        return coprin_protocol_redist2(c.conn, proto, inst, GetParam().table, reg ? COPRIN_REDIST_REGISTER : 0,
                                       COPRIN_UPDATE_MODE_ROUTE2, pid);
    }
};

constexpr uint8_t k_subscriber = 10, k_bgp = 4;

// "subscriber" without an instance registers the consumer for every
// subscriber instance: those there before, those that come later; turning
// it off withdraws exactly those registrations.
TEST_P(RibRedistReg, SubscriberRegistrationFollowsEveryInstance)
{
    coprin_conn_p p1 = bind(), p2 = bind(), p3 = bind();
    uint16_t sub1 = reg(p1, k_subscriber, "sub1", 10);
    uint16_t bgp = reg(p3, k_bgp, "", 20);
    ASSERT_NE(sub1, 0xFFFF);
    ASSERT_EQ(send(p1, sub1, {1, 2}), BATCH_ALL_ACTIVE);
    ASSERT_EQ(send(p3, bgp, {9}), BATCH_ALL_ACTIVE);

    poll_consumer c = consumer();
    uint16_t pid = 0;
    ASSERT_EQ(redist(c, "subscriber", "", true, &pid), 0u);
    ASSERT_TRUE(c.read_until([&] { return c.table.size() == 2; }));
    // Routes of automatic registrations carry the id the consumer asked
    // for, not the instance's.
    ASSERT_NE(pid, sub1);
    EXPECT_EQ(c.table[1], pid);

    // A later instance is picked up at the consumer's next fetch.
    uint16_t sub2 = reg(p2, k_subscriber, "sub2", 10);
    ASSERT_NE(sub2, 0xFFFF);
    ASSERT_EQ(send(p2, sub2, {3}), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(c.read_until([&] { return c.table.size() == 3; }));
    EXPECT_EQ(c.table[3], pid);
    EXPECT_EQ(c.table.count(9), 0u);  // bgp was never asked for

    // Off: the automatic registrations go, so new routes stay unseen.
    ASSERT_EQ(redist(c, "subscriber", "", false, &pid), 0u);
    c.fetch_all();
    size_t seen = c.log.size();
    ASSERT_EQ(send(p1, sub1, {4}), BATCH_ALL_ACTIVE);
    ASSERT_EQ(send(p2, sub2, {5}), BATCH_ALL_ACTIVE);
    c.fetch_all();
    EXPECT_EQ(c.log.size(), seen);
    // Nothing of the table is registered any more.
    EXPECT_EQ(coprin_redist_reset(c.conn, GetParam().table), 0x42D28C00u);
}

// An instance registered by the consumer itself after the automatic one is
// no longer automatic: turning automatic registration off leaves it.
TEST_P(RibRedistReg, ExplicitInstanceSurvivesAutomaticOff)
{
    coprin_conn_p p1 = bind(), p2 = bind();
    uint16_t sub1 = reg(p1, k_subscriber, "sub1", 10);
    uint16_t sub2 = reg(p2, k_subscriber, "sub2", 10);
    poll_consumer c = consumer();
    uint16_t pid = 0;
    ASSERT_EQ(redist(c, "subscriber", "", true, &pid), 0u);
    ASSERT_EQ(redist(c, "subscriber", "sub2", true, &pid), 0u);
    EXPECT_EQ(pid, sub2);
    ASSERT_EQ(send(p1, sub1, {1}), BATCH_ALL_ACTIVE);
    ASSERT_EQ(send(p2, sub2, {2}), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(c.read_until([&] { return c.table.size() == 2; }));
    ASSERT_EQ(redist(c, "subscriber", "", false, &pid), 0u);
    ASSERT_EQ(send(p2, sub2, {6}), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(c.read_until([&] { return c.table.count(6) == 1; }));
    EXPECT_EQ(c.table[6], sub2);  // an explicit registration: the instance's id
    ASSERT_EQ(send(p1, sub1, {7}), BATCH_ALL_ACTIVE);
    ASSERT_EQ(send(p2, sub2, {8}), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(c.read_until([&] { return c.table.count(8) == 1; }));
    EXPECT_EQ(c.table.count(7), 0u);
}

// A subscriber instance whose producer goes takes its automatic
// registration with it; the instance coming back brings it back.
TEST_P(RibRedistReg, WithdrawnInstanceLeavesAndComesBack)
{
    coprin_conn_p p1 = bind();
    uint16_t sub1 = reg(p1, k_subscriber, "sub1", 10);
    ASSERT_NE(sub1, 0xFFFF);
    ASSERT_EQ(send(p1, sub1, {1}), BATCH_ALL_ACTIVE);
    poll_consumer c = consumer();
    uint16_t pid = 0;
    ASSERT_EQ(redist(c, "subscriber", "", true, &pid), 0u);
    ASSERT_TRUE(c.read_until([&] { return c.table.size() == 1; }));

    // The consumer's protocol registrations of the table, as the show data
    // lists them.
    dravo_conn_t show = nullptr;
    ASSERT_EQ(dravo_bind(&show, GetParam().afi == 1 ? "/oper/coprin-4/gl/" : "/oper/coprin-6/gl/",
                         DRAVO_BIND_OPTION_OPER),
              0u);
    char path[96];
    snprintf(path, sizeof path, "client/%u/stats/redist/table/0x%x/proto/", coprin_get_my_client_id(c.conn),
             GetParam().table);
    auto registered = [&] {
        std::set<uint32_t> ids;
        uint32_t count = 0;
        dravo_datalist_t list = nullptr;
        if (dravo_datalist(show, path, nullptr, &count, &list, 0) != 0)
            return ids;
        const char *name;
        int32_t type;
        const void *data;
        uint32_t len, word;
        while (dravo_datalist_next(list, &name, &type, &data, &len, &word) == 0)
            ids.insert((uint32_t)strtoul(name, nullptr, 10));
        dravo_datalist_free(list);
        return ids;
    };
    EXPECT_EQ(registered(), (std::set<uint32_t>{pid, sub1}));

    // The producer leaves: its routes go, and the registration with them.
    coprin_unbind(&conns_[0]);
    ASSERT_TRUE(c.read_until([&] { return c.table.empty() && registered() == std::set<uint32_t>{pid}; }));

    // A new producer of the instance: registered anew, its routes arrive.
    coprin_conn_p p2 = bind();
    uint16_t again = reg(p2, k_subscriber, "sub1", 10);
    ASSERT_NE(again, 0xFFFF);
    ASSERT_EQ(send(p2, again, {2}), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(c.read_until([&] { return c.table.count(2) == 1; }));
    EXPECT_EQ(c.table[2], pid);  // an automatic registration: the consumer's id
    EXPECT_EQ(registered(), (std::set<uint32_t>{pid, again}));
    dravo_unbind(show);
}

// A child registration reads the table only as far as its parent has read
// it; once the parent leaves, the child reads on by itself.
TEST_P(RibRedistReg, ChildFollowsItsParent)
{
    coprin_conn_p p = bind();
    uint16_t st = reg(p, 3, "", 1);
    ASSERT_EQ(send(p, st, {1, 2, 3}), BATCH_ALL_ACTIVE);
    poll_consumer parent = consumer(), child = consumer();
    zumet status = 0;
    EXPECT_EQ(child_redist(parent, nullptr, true, &status), 0xFFFEu);
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(child_redist(child, parent.conn, true, &status), 0xFFFEu);
    ASSERT_EQ(status, 0u);
    child.fetch_all();
    EXPECT_TRUE(child.log.empty());  // the parent has read nothing yet
    ASSERT_TRUE(parent.read_until([&] { return parent.table.size() == 3; }));
    ASSERT_TRUE(child.read_until([&] { return child.table.size() == 3; }));

    ASSERT_EQ(send(p, st, {4}), BATCH_ALL_ACTIVE);
    child.fetch_all();
    EXPECT_EQ(child.table.count(4), 0u);
    ASSERT_TRUE(parent.read_until([&] { return parent.table.count(4) == 1; }));
    ASSERT_TRUE(child.read_until([&] { return child.table.count(4) == 1; }));

    // The parent goes: its child is detached and no longer waits for it.
    EXPECT_EQ(child_redist(parent, nullptr, false, &status), 0xFFFEu);
    ASSERT_EQ(send(p, st, {5}), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(child.read_until([&] { return child.table.count(5) == 1; }));
    EXPECT_EQ(child.log.size(), 5u);  // each change once
}

TEST_P(RibRedistReg, ChildRegistrationsThatCannotInheritAreRefused)
{
    poll_consumer parent = consumer(), child = consumer(), grandchild = consumer(), gone = consumer();
    zumet status = 0;
    child_redist(parent, nullptr, true, &status);
    ASSERT_EQ(status, 0u);
    child_redist(child, parent.conn, true, &status);
    ASSERT_EQ(status, 0u);
    child_redist(gone, nullptr, true, &status);
    child_redist(gone, nullptr, false, &status);  // keeps its id, has no table
    ASSERT_EQ(status, 0u);
    struct {
        poll_consumer *c;
        coprin_conn_p parent;
        uint32_t mode;
        zumet want;
    } cases[] = {
        {&grandchild, child.conn, COPRIN_UPDATE_MODE_ROUTE2, 22},   // its parent has a parent
        {&child, child.conn, COPRIN_UPDATE_MODE_ROUTE2, 22},        // itself
        {&grandchild, gone.conn, COPRIN_UPDATE_MODE_ROUTE2, 0x42D2AC00u},  // parent without the table
        {&grandchild, parent.conn, 3, 0xA2D28A00u},                 // FIB consumers come with update groups
    };
    for (auto &k : cases) {
        uint16_t pid = child_redist(*k.c, k.parent, true, &status, k.mode);
        EXPECT_EQ(status, k.want) << std::hex << k.want;
        EXPECT_EQ(pid, 0xFFFFu);
    }
    // The refused registrations left nothing behind.
    EXPECT_EQ(coprin_redist_reset(grandchild.conn, GetParam().table), 0x42D28C00u);
}

// The operator's clear of a prefix and of a table: the producer of the
// routes reads a clear-table record and one clear-prefix record per
// prefix, in one update.
TEST_P(RibRedistReg, ClearedProducerReadsTableAndPrefixNotices)
{
    poll_consumer prod = consumer();
    uint16_t st = reg(prod.conn, 3, "", 1);
    ASSERT_EQ(send(prod.conn, st, {1, 2, 3}), BATCH_ALL_ACTIVE);
    dravo_conn_t act = nullptr;
    ASSERT_EQ(dravo_bind(&act, GetParam().afi == 1 ? "/action/rib/gl/ipv4/" : "/action/rib/gl/ipv6/",
                         DRAVO_BIND_OPTION_OPER),
              0u);
    auto clear = [&](int key) {
        uint8_t order[95] = {};
        uint32_t safi = 1, flags = 0x2 | 0x4 | (key < 0 ? 0x8 : 0);
        memcpy(order, &safi, 4);
        memcpy(order + 4, &flags, 4);
        order[74] = GetParam().afi == 1 ? AF_INET : AF_INET6;
        if (GetParam().afi == 1)
            order[78] = 10, order[80] = (uint8_t)key;
        else
            order[78] = 0x20, order[79] = 0x01, order[83] = (uint8_t)key;
        order[94] = plen();
        return dravo_item_set(act, "clear", DRAVO_ITEM_DATATYPE_RAW, order, sizeof order, 0);
    };
    ASSERT_EQ(clear(2), 0u);
    ASSERT_EQ(clear(3), 0u);
    ASSERT_EQ(clear(-1), 0u);  // the whole table
    ASSERT_TRUE(prod.read_until([&] { return prod.clears.size() == 3; }));
    EXPECT_EQ(prod.clears[0].type, 8);
    EXPECT_EQ(prod.clears[1].type, 9);
    EXPECT_EQ(prod.clears[1].key, 2u);
    EXPECT_EQ(prod.clears[1].len, plen());
    EXPECT_EQ(prod.clears[2].type, 9);
    EXPECT_EQ(prod.clears[2].key, 3u);
    // The second handler gets the same clears with their table and kind.
    ASSERT_EQ(prod.clears2.size(), 3u);
    EXPECT_EQ(prod.clears2[0].table, GetParam().table);
    EXPECT_EQ(prod.clears2[0].key, 0u);
    EXPECT_EQ(prod.clears2[1].key, 2u);
    EXPECT_EQ(prod.clears2[1].len, plen());
    EXPECT_EQ(prod.clears2[1].kind, 0u);
    EXPECT_EQ(prod.clears2[2].key, 3u);
    prod.fetch_all();
    EXPECT_EQ(prod.clears.size(), 3u);  // each once
    EXPECT_EQ(prod.clears2.size(), 3u);
    dravo_unbind(act);
}

// A redistribution batch whose INIT names the client the GRID receiver is
// served like any other, by one client and then by its successor.
TEST_P(RibRedistReg, GridReceiverBatchIsServed)
{
    bool v6 = GetParam().afi == 2;
    for (int round = 0; round < 2; round++) {
        poll_consumer c = consumer();
        uint32_t n = 0;
        ASSERT_EQ(v6 ? coprin6_redist_batch_init2(c.conn, 10, 1) : coprin4_redist_batch_init2(c.conn, 10, 1), 0u);
        ASSERT_EQ(v6 ? coprin6_redist_batch_register(c.conn, 1, GetParam().table, 10, 0, 0, &n)
                     : coprin4_redist_batch_register(c.conn, 1, GetParam().table, 10, 0, 0, &n),
                  0u);
        EXPECT_EQ(v6 ? coprin6_redist_batch_finish(c.conn, &n) : coprin4_redist_batch_finish(c.conn, &n), 0u);
        EXPECT_EQ(coprin_redist_reset(c.conn, GetParam().table), 0u);  // the table is registered
    }
}

INSTANTIATE_TEST_SUITE_P(Families, RibRedistReg,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });
}  // namespace
