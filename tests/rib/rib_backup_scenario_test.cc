// Backup protection through the real coprin6 and coprin4: a pure backup
// gets a server id and protects its primaries; when the last primary it
// protects goes, the idle backup goes too and a route left with nothing
// else disappears from lookups.
#include <gtest/gtest.h>
#include <string.h>

#include "coprin.h"
#include "coprin_batch.h"
#include "coprin_batch_path.h"
#include "coprin_route.h"
#include "rib_scenario_fixture.h"

namespace {
using namespace rib_scenario;


class RibBackup : public RibScenario {
protected:
    bool v4() const { return GetParam().afi == 1; }
    uint8_t plen() const { return v4() ? 24 : 48; }
    addr prefix() const
    {
        addr a{};
        if (v4()) {
            a.b[0] = 10;
            a.b[1] = 7;
        } else {
            a.b[0] = 0x20;
            a.b[1] = 0x01;
            a.b[2] = 0x0d;
            a.b[3] = 0xb8;
            a.b[5] = 7;
        }
        return a;
    }
    addr nh(uint8_t i) const
    {
        addr a{};
        if (v4()) {
            a.b[0] = 192;
            a.b[1] = 0;
            a.b[2] = 2;
            a.b[3] = i;
        } else {
            a.b[0] = 0xfe;
            a.b[1] = 0x80;
            a.b[15] = i;
        }
        return a;
    }
    // Opens the route in a fresh buffer.
    void open(uint16_t proto)
    {
        a_.init(buf_, GetParam().table, proto);
        addr p = prefix();
        ASSERT_EQ(a_.add_route(buf_, p.b, plen(), 20, 0), 1);
    }
    // A primary with a path id, or a pure backup protecting mask.
    void path(uint8_t i, uint16_t path_id, uint32_t metric, uint64_t protects)
    {
        addr n = nh(i);
        coprin_batch_path_params prm{};
        if (v4()) {
            ASSERT_EQ(coprin4_batch_buffer_add_path_init(buf_, n.b, &prm), 1);
            ASSERT_EQ(coprin4_batch_buffer_path_set_metrics(buf_, metric, 0, path_id), 1);
            if (protects) {
                ASSERT_EQ(coprin4_batch_buffer_backup_add_protected_bitmap(buf_, protects, 0, nullptr), 1);
                ASSERT_EQ(coprin4_batch_buffer_add_backup_path_done(buf_), 1);
            } else {
                ASSERT_EQ(coprin4_batch_buffer_add_path_done(buf_), 1);
            }
        } else {
            ASSERT_EQ(coprin6_batch_buffer_add_path_init(buf_, n.b, &prm), 1);
            ASSERT_EQ(coprin6_batch_buffer_path_set_metrics(buf_, metric, 0, path_id), 1);
            if (protects) {
                ASSERT_EQ(coprin6_batch_buffer_backup_add_protected_bitmap(buf_, protects, 0, nullptr), 1);
                ASSERT_EQ(coprin6_batch_buffer_add_backup_path_done(buf_), 1);
            } else {
                ASSERT_EQ(coprin6_batch_buffer_add_path_done(buf_), 1);
            }
        }
    }
    void del(uint8_t i)
    {
        addr n = nh(i);
        ASSERT_EQ(a_.delete_path(buf_, n.b, 0, 0), 1);
    }
    // Path ids and backup ids of the route's paths as a lookup shows them
    // (pure backups with a server id are left out); false when no route
    // answers.
    bool lookup(std::vector<std::pair<uint8_t, uint8_t>> *ids)
    {
        ids->clear();
        addr p = prefix();
        zumet st = 0;
        if (v4()) {
            auto r = std::make_unique<ipv4_routetype>();
            if (coprin4_route_lookup(conns_[0], GetParam().table, p.b, plen(), 0, r.get(), &st) != 1)
                return false;
            auto *b = reinterpret_cast<const uint8_t *>(r.get());
            for (uint8_t k = 0; k < b[3]; k++)
                ids->push_back({b[COPRIN4_ROUTE_FIXED_LEN + k * COPRIN4_PATH_SLOT_LEN + 48],
                                b[COPRIN4_ROUTE_FIXED_LEN + k * COPRIN4_PATH_SLOT_LEN + 49]});
        } else {
            auto r = std::make_unique<ipv6_routetype>();
            if (coprin6_route_lookup(conns_[0], GetParam().table, p.b, plen(), 0, r.get(), &st) != 1)
                return false;
            auto *b = reinterpret_cast<const uint8_t *>(r.get());
            for (uint8_t k = 0; k < b[3]; k++)
                ids->push_back({b[COPRIN6_ROUTE_FIXED_LEN + k * COPRIN6_PATH_SLOT_LEN + 76],
                                b[COPRIN6_ROUTE_FIXED_LEN + k * COPRIN6_PATH_SLOT_LEN + 77]});
        }
        return true;
    }
};

TEST_P(RibBackup, IdlePureBackupLeavesWithItsLastPrimary)
{
    coprin_conn_p c = bind();
    uint16_t proto = reg(c, 4, "", 20);
    ASSERT_NE(proto, 0xFFFF);
    open(proto);
    path(1, 1, 10, 0);
    path(2, 2, 10, 0);
    path(3, 0, 5, 0x3);  // protects primaries 1 and 2
    ASSERT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
    std::vector<std::pair<uint8_t, uint8_t>> ids;
    ASSERT_TRUE(lookup(&ids));
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], std::make_pair(uint8_t(1), uint8_t(65)));
    EXPECT_EQ(ids[1], std::make_pair(uint8_t(2), uint8_t(65)));

    // One primary goes: the backup still protects the other.
    open(proto);
    del(1);
    ASSERT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(lookup(&ids));
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0], std::make_pair(uint8_t(2), uint8_t(65)));

    // The last primary goes: the backup protects nothing and the route is
    // gone; the server goes on serving the producer.
    open(proto);
    del(2);
    ASSERT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
    EXPECT_FALSE(lookup(&ids));
    open(proto);
    path(4, 1, 10, 0);
    ASSERT_EQ(a_.send(c, buf_, out_), BATCH_ALL_ACTIVE);
    ASSERT_TRUE(lookup(&ids));
    EXPECT_EQ(ids.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Servers, RibBackup,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &i) { return std::string(i.param.prog); });
}  // namespace
