// The GRID receiver against the real coprin6 and coprin4: a client that
// registered for GRID updates reads, through the client library, the sync
// list of a labelled path's encapsulation id, and a list without ids once
// the route goes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <vector>

#include "coprin_batch_generic.h"
#include "coprin_batch_path.h"
#include "coprin_fetch.h"
#include "coprin_srv6.h"
#include "rib_scenario_fixture.h"
#include "tarnel/rib_lib_api.h"

namespace {
using namespace rib_scenario;

struct seen_list {
    bool with_ids;
    uint32_t num_keys;
    fib_encap_id_t id;
    rib_encap_id_path_key_t key;
};

struct grid_reader {
    coprin_conn_p conn = nullptr;
    std::mutex mu;
    std::vector<seen_list> lists;

    static void on_grid(void *record, void *user, uint32_t item_type)
    {
        if (item_type != RIB_ITEM_GRID_LIST)
            return;
        auto *l = static_cast<grid_sync_list *>(record);
        auto *r = static_cast<grid_reader *>(user);
        seen_list s{l->with_ids != 0, l->num_keys, l->with_ids ? l->encap_id_list[0] : 0, l->encap_id_key_list[0]};
        std::lock_guard<std::mutex> g(r->mu);
        r->lists.push_back(s);
    }
    // Fetches until n lists were read.
    bool read_until(size_t n)
    {
        return tessa_test::wait_for([&] {
            EXPECT_EQ(coprin_fetch_update(conn, this, COPRIN_FETCH_GRID, (void *)on_grid, COPRIN_FETCH_END), 0u);
            std::lock_guard<std::mutex> g(mu);
            return lists.size() >= n;
        });
    }
};

class RibGrid : public RibScenario {
protected:
    // As the shared set-up, with the first encap-id interface (a path's id
    // follows its labels) in the platform facts the server reads at start.
    void SetUp() override
    {
        root_ = std::make_unique<TempRoot>();
        mkdir(root_->host("/etc").c_str(), 0755);
        std::ofstream(root_->host("/etc/platform.conf")) << "fib_encap_id_v2=0\n";
        broker_ = std::make_unique<dravo_test::Broker>();
        ASSERT_TRUE(broker_->ready());
        a_ = GetParam().afi == 1 ? API(coprin4) : API(coprin6);
        server_ = std::make_unique<Proc>(std::vector<std::string>{tessa_test::bin_path(GetParam().prog)},
                                         std::map<std::string, std::string>{{"RIB_STARTUP_PERIOD_SECS", "1"}},
                                         root_->host("/server.out"));
        const std::string svc = root_->host(std::string("/dev/ip/") + GetParam().prog);
        ASSERT_TRUE(tessa_test::wait_for([&] { return access(svc.c_str(), F_OK) == 0; }));
        out_ = a_.out_alloc();
        buf_ = a_.alloc(0);
    }
    // The route with one path carrying the label, or its removal.
    // sids: a SID list for the path too (count, headend at 4, 48-byte SID
    // records from 16).
    void route(coprin_conn_p c, uint16_t proto, const addr &p, uint8_t plen, const addr &gw, uint32_t label,
               bool del = false, const std::vector<uint8_t> *sids = nullptr)
    {
        a_.init(buf_, GetParam().table, proto);
        ASSERT_EQ(a_.add_route(buf_, p.b, plen, 0, del ? 1 : 0), 1);
        if (!del) {
            const bool v4 = GetParam().afi == 1;
            coprin_batch_path_params prm{};
            prm.ifh = 7;
            ASSERT_EQ((v4 ? coprin4_batch_buffer_add_path_init : coprin6_batch_buffer_add_path_init)(buf_, gw.b, &prm), 1);
            ASSERT_EQ((v4 ? coprin4_batch_buffer_path_set_remote_label_stack
                          : coprin6_batch_buffer_path_set_remote_label_stack)(buf_, 1, &label), 1);
            if (sids) {
                ASSERT_EQ((v4 ? coprin4_batch_buffer_path_set_srv6_sid_list
                              : coprin6_batch_buffer_path_set_srv6_sid_list)(buf_, sids->data()), 1);
            }
            ASSERT_EQ((v4 ? coprin4_batch_buffer_add_path_done : coprin6_batch_buffer_add_path_done)(buf_), 1);
        }
        ASSERT_GE(a_.send(c, buf_, out_), 0);
    }
};

TEST_P(RibGrid, ReceiverReadsALabelledPathsIdAndItsRelease)
{
    grid_reader g;
    g.conn = bind();
    ASSERT_EQ(coprin_redist_batch_init2(g.conn, 10, 0x1), 0u);
    uint32_t count = 0;
    ASSERT_EQ(coprin_redist_batch_finish(g.conn, &count), 0u);

    coprin_conn_p prod = bind();
    uint16_t proto = reg(prod, 3, "grid", 5);
    ASSERT_NE(proto, 0xFFFF);
    const bool v4 = GetParam().afi == 1;
    addr p{};
    p.b[0] = v4 ? 10 : 0x20;
    p.b[1] = v4 ? 9 : 0x01;
    const uint8_t plen = v4 ? 16 : 32;
    addr gw = nexthop(GetParam().afi, 1);

    // The path is updated in place by the second add and takes its id then.
    route(prod, proto, p, plen, gw, 16001);
    route(prod, proto, p, plen, gw, 16001);
    ASSERT_TRUE(g.read_until(1));
    seen_list add;
    {
        std::lock_guard<std::mutex> l(g.mu);
        add = g.lists.back();
    }
    EXPECT_TRUE(add.with_ids);
    EXPECT_EQ(add.num_keys, 1u);
    EXPECT_LT(add.id, 0xFFFFFFFFFFFFFFFDull);  // a real id, not a sentinel
    EXPECT_EQ(add.key.key_type, 1u);
    EXPECT_EQ(add.key.key_value_2, GetParam().table);
    EXPECT_EQ(add.key.path_prefix_len, plen);
    EXPECT_EQ(add.key.key_value_6, 7u);
    ASSERT_EQ(add.key.u.label.key_num_labels, 1u);
    EXPECT_EQ(add.key.u.label.key_labels[0], 16001u);
    EXPECT_EQ(add.key.key_value_15, RIB_NO_LABEL);

    route(prod, proto, p, plen, gw, 0, true);
    ASSERT_TRUE(g.read_until(2));
    std::lock_guard<std::mutex> l(g.mu);
    const seen_list &del = g.lists.back();
    EXPECT_FALSE(del.with_ids);
    EXPECT_EQ(del.num_keys, 1u);
    EXPECT_EQ(del.key.key_type, 1u);
    EXPECT_EQ(del.key.u.label.key_labels[0], 16001u);
}

// A path the producer gave a SID list is keyed as an SRv6 path: the
// receiver reads its carriers, each SID as the producer sent it.
TEST_P(RibGrid, ReceiverReadsAnSrv6PathsKeyWithItsCarriers)
{
    grid_reader g;
    g.conn = bind();
    ASSERT_EQ(coprin_redist_batch_init2(g.conn, 10, 0x1), 0u);
    uint32_t count = 0;
    ASSERT_EQ(coprin_redist_batch_finish(g.conn, &count), 0u);
    coprin_conn_p prod = bind();
    uint16_t proto = reg(prod, 3, "grid", 5);
    ASSERT_NE(proto, 0xFFFF);
    const bool v4 = GetParam().afi == 1;
    addr p{};
    p.b[0] = v4 ? 10 : 0x20;
    p.b[1] = 8;
    const uint8_t plen = v4 ? 16 : 32;
    addr gw = nexthop(GetParam().afi, 1);
    // Two micro-SIDs of one block, headend behaviour 5.
    std::vector<uint8_t> sids(16 + 48 * 2, 0);
    sids[0] = 2;
    const uint32_t headend = 5, format = 2;
    memcpy(&sids[4], &headend, 4);
    for (int i = 0; i < 2; i++) {
        uint8_t *r = &sids[16 + 48 * i];
        memcpy(r + 4, &format, 4);
        const uint8_t sid[16] = {0xfc, 0xbb, 0xbb, 0x00, 0x00, (uint8_t)(0x10 + i)};
        memcpy(r + 8, sid, 16);
        r[24] = 64;
        r[25] = 32;
        r[26] = 16;
    }
    route(prod, proto, p, plen, gw, 16003, false, &sids);
    route(prod, proto, p, plen, gw, 16003, false, &sids);
    ASSERT_TRUE(g.read_until(1));
    std::lock_guard<std::mutex> l(g.mu);
    const seen_list &add = g.lists.back();
    EXPECT_TRUE(add.with_ids);
    EXPECT_EQ(add.key.key_type, 2u);
    ASSERT_EQ(add.key.u.srv6.key_num_carriers, 2u);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(add.key.u.srv6.key_carriers[i].sid_fmt, 2u);
        EXPECT_EQ(add.key.u.srv6.key_carriers[i].num_slots, 2u);
        EXPECT_EQ(add.key.u.srv6.key_carriers[i].sid[0], 0xfc);
        EXPECT_EQ(add.key.u.srv6.key_carriers[i].sid[5], 0x10 + i);
    }
}

// The receiver is also the producer: the wake of its own batch's ids comes
// after the batch let go of the client, so the server keeps serving and the
// receiver reads both lists.
TEST_P(RibGrid, ReceiverThatProducesReadsItsOwnBatchesLists)
{
    grid_reader g;
    g.conn = bind();
    ASSERT_EQ(coprin_redist_batch_init2(g.conn, 10, 0x1), 0u);
    uint32_t count = 0;
    ASSERT_EQ(coprin_redist_batch_finish(g.conn, &count), 0u);
    uint16_t proto = reg(g.conn, 3, "grid", 5);
    ASSERT_NE(proto, 0xFFFF);
    addr p{};
    p.b[0] = GetParam().afi == 1 ? 10 : 0x20;
    p.b[1] = 7;
    const uint8_t plen = GetParam().afi == 1 ? 16 : 32;
    addr gw = nexthop(GetParam().afi, 1);

    route(g.conn, proto, p, plen, gw, 16002);
    route(g.conn, proto, p, plen, gw, 16002);
    ASSERT_TRUE(g.read_until(1));
    route(g.conn, proto, p, plen, gw, 0, true);
    ASSERT_TRUE(g.read_until(2));
    {
        std::lock_guard<std::mutex> l(g.mu);
        EXPECT_TRUE(g.lists[0].with_ids);
        EXPECT_EQ(g.lists[0].key.u.label.key_labels[0], 16002u);
        EXPECT_FALSE(g.lists.back().with_ids);
        EXPECT_EQ(g.lists.back().key.u.label.key_labels[0], 16002u);
    }
    // Still serving: a second client binds and registers.
    coprin_conn_p other = bind();
    EXPECT_NE(reg(other, 4, "after", 5), 0xFFFF);
}

INSTANTIATE_TEST_SUITE_P(Families, RibGrid,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });

}  // namespace
