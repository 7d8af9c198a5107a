// Client batch items against the real coprin6 and coprin4: backup paths
// finished without touching their route's marks, protocol chains that
// fill up, a table item with nothing behind it, and a redistribution batch
// sent right after its init.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "coprin.h"
#include "coprin_batch.h"
#include "coprin_batch_generic.h"
#include "coprin_fetch.h"
#include "kelvo.h"
#include "rib_client_batch_buf.h"
#include "rib_errors.h"
#include "rib_scenario_family.h"

namespace {
using namespace rib_scenario;

class RibBatchClient : public RibFamilyScenario {
protected:
    // The route item at the start of the buffer.
    const uint8_t *route() const { return buf_->msg + kRibBatchHdr; }
    bool no_primary_marks() const { return (route()[10] & 0x80) && (route()[31] & 0x80); }
};

// The done calls of a path opened in steps: a primary (empty bitmap)
// clears the route's no-primary marks, a backup done never does; both
// routes are taken by the server.
TEST_P(RibBatchClient, BackupPathDoneLeavesTheRouteMarks)
{
    coprin_conn_p c = bind();
    uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    auto nh = addr("192.0.2.1", "fe80::1");
    using done_fn = int (*)(coprin_conn_p, rib_batch_buffer *);
    struct Case {
        const char *name;
        bool del;
        done_fn done;
        bool marks_kept;
    } cases[] = {
        {"add, path done", false, coprin_batch_buffer_add_path_done, false},
        {"add, backup path done", false, coprin_batch_buffer_add_backup_path_done, true},
        {"add, backup done", false, coprin_batch_buffer_add_backup_done, true},
        {"delete, path done", true, coprin_batch_buffer_del_path_done, false},
        {"delete, backup path done", true, coprin_batch_buffer_del_backup_path_done, true},
        {"delete, backup done", true, coprin_batch_buffer_delete_backup_done, true},
    };
    int i = 0;
    for (const Case &k : cases) {
        auto pfx = addr("10.20.0.0", "2001:db8:20::");
        pfx[GetParam().afi == 1 ? 2 : 5] = (uint8_t)i++;
        // The route first, so the deletes find a path.
        if (k.del) {
            coprin_batch_buffer_init(c, buf_, GetParam().table, st);
            ASSERT_EQ(coprin_batch_buffer_add_route(c, buf_, pfx.data(), plen(), 0, 0), 1);
            ASSERT_EQ(coprin_batch_buffer_add_path(c, buf_, 0, 0, nh.data(), GetParam().afi, nullptr, 0, 0, 0), 1);
            ASSERT_EQ(coprin_batch_buffer_send(c, buf_, out_), BATCH_ALL_ACTIVE) << k.name;
        }
        coprin_batch_buffer_init(c, buf_, GetParam().table, st);
        ASSERT_EQ(coprin_batch_buffer_add_route(c, buf_, pfx.data(), plen(), 0, 0), 1);
        ASSERT_TRUE(no_primary_marks()) << k.name;
        if (k.del)
            ASSERT_EQ(coprin_batch_buffer_del_path_init(c, buf_, 0, nh.data(), 0, 0), 1) << k.name;
        else
            ASSERT_EQ(coprin_batch_buffer_add_path_init(c, buf_, 0, nh.data(), 0, 0, GetParam().afi, nullptr), 1)
                << k.name;
        EXPECT_EQ(k.done(c, buf_), 1) << k.name;
        EXPECT_EQ(no_primary_marks(), k.marks_kept) << k.name;
        EXPECT_GT(coprin_batch_buffer_send(c, buf_, out_), 0) << k.name;
        EXPECT_EQ(k.done(nullptr, buf_), BATCH_BUFFER_BAD_AFI) << k.name;
    }
}

// A protocol chain takes as many items as it was made for; the next one
// is answered 2 and not sent, and after that nothing is written. Once the
// chain is sent and reset, the item goes in again.
TEST_P(RibBatchClient, FullProtocolChainAnswersTwo)
{
    coprin_conn_p c = bind();
    coprin_batch_proto_reg r{};
    r.name_id = 3;
    r.tableid = GetParam().table;
    r.distance = 1;
    std::function<int(rib_batch_proto_chain *, int)> adds[] = {
        [&](rib_batch_proto_chain *ch, int n) {
            snprintf(r.instance, sizeof r.instance, "i%d", n);
            return coprin_batch_buffer_add_proto(c, ch, &r);
        },
        [&](rib_batch_proto_chain *ch, int n) {
            return coprin_batch_buffer_del_proto(c, ch, GetParam().table, (uint16_t)(2000 + n));
        },
    };
    for (auto &add : adds) {
        rib_batch_proto_chain *ch = coprin_batch_proto_buffer_allocate(c, 2);
        ASSERT_NE(ch, nullptr);
        EXPECT_EQ(add(ch, 0), 1);
        EXPECT_EQ(add(ch, 1), 1);
        EXPECT_EQ(add(ch, 2), 2);
        EXPECT_EQ(add(ch, 3), -1);
        coprin_batch_proto_result res[4];
        uint32_t n = 0;
        EXPECT_GT(coprin_batch_proto_buffer_send(c, ch, res, 4, &n), 0);
        EXPECT_EQ(n, 2u);
        coprin_batch_proto_buffer_init(c, ch);
        EXPECT_EQ(add(ch, 2), 1);
        EXPECT_GT(coprin_batch_proto_buffer_send(c, ch, res, 4, &n), 0);
        EXPECT_EQ(n, 1u);
        coprin_batch_proto_buffer_free(c, ch);
    }
}

// A table item written into an empty buffer with nothing behind it is
// dropped when the next table item closes it, so the server answers one
// table; a lone table item leaves the buffer empty.
TEST_P(RibBatchClient, TableItemWithNothingBehindItIsDropped)
{
    coprin_conn_p c = bind();
    uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    auto pfx = addr("10.21.0.0", "2001:db8:21::"), nh = addr("192.0.2.1", "fe80::1");
    coprin_batch_buffer_init2(c, buf_);
    ASSERT_EQ(coprin_batch_table_init(c, buf_, 0x4321, st), 1);
    ASSERT_EQ(coprin_batch_table_init(c, buf_, GetParam().table, st), 1);
    EXPECT_EQ(buf_->data_len, 12u);
    ASSERT_EQ(coprin_batch_buffer_add_route(c, buf_, pfx.data(), plen(), 0, 0), 1);
    ASSERT_EQ(coprin_batch_buffer_add_path(c, buf_, 0, 0, nh.data(), GetParam().afi, nullptr, 0, 0, 0), 1);
    EXPECT_EQ(coprin_batch_buffer_send(c, buf_, out_), BATCH_ALL_ACTIVE);
    std::vector<uint16_t> tables;
    for (uint8_t *t = coprin_batch_args_out_next_table(out_, nullptr); t; t = coprin_batch_args_out_next_table(out_, t))
        tables.push_back(rib_batch_table_out_result(t));
    EXPECT_EQ(tables, std::vector<uint16_t>{BATCH_TABLE_SUCCESS});

    // A table item with nothing behind it but not at the buffer's start
    // stays.
    coprin_batch_buffer_init2(c, buf_);
    ASSERT_EQ(coprin_batch_buffer_add_route(c, buf_, pfx.data(), plen(), 0, 0), 1);
    const uint32_t route_len = buf_->data_len;
    ASSERT_EQ(coprin_batch_table_init(c, buf_, GetParam().table, st), 1);
    ASSERT_EQ(coprin_batch_table_init(c, buf_, GetParam().table, st), 1);
    EXPECT_EQ(buf_->data_len, route_len + 24);

    coprin_batch_buffer_init2(c, buf_);
    ASSERT_EQ(coprin_batch_table_init(c, buf_, GetParam().table, st), 1);
    EXPECT_EQ(coprin_batch_buffer_is_empty(c, buf_), 0);
    ASSERT_EQ(coprin_batch_table_init(c, buf_, GetParam().table, st), 1);
    coprin_batch_buffer_clear(c, buf_);
    EXPECT_EQ(coprin_batch_buffer_is_empty(c, buf_), 1);
}

// A redistribution batch finished right after its init is still sent and
// logged as a client error; a finish with no batch begun sends nothing.
TEST_P(RibBatchClient, RedistBatchSentRightAfterInitIsLogged)
{
    coprin_conn_p c = bind();
    const std::string text = "Client error - rib_lib_redist_batch_finish, redist register batch send just after init";
    auto logged = [&] {
        std::ifstream f(kelvo_syslog_path());
        std::stringstream ss;
        ss << f.rdbuf();
        std::string s = ss.str();
        size_t n = 0;
        for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1))
            n++;
        return n;
    };
    size_t before = logged();
    uint32_t count = 7;
    ASSERT_EQ(coprin_redist_batch_init(c, 10), 0u);
    EXPECT_EQ(coprin_redist_batch_finish(c, &count), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(logged(), before + 1);
    EXPECT_EQ(coprin_redist_batch_finish(c, &count), RIB_ERR_INVALID_ARG);
    // A batch with an item is not a client error.
    ASSERT_EQ(coprin_redist_batch_init(c, 10), 0u);
    ASSERT_EQ(coprin_redist_batch_register(c, 1, GetParam().table, 10, 0, &count), 0u);
    EXPECT_EQ(coprin_redist_batch_finish(c, &count), 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(logged(), before + 1);
}

INSTANTIATE_TEST_SUITE_P(Families, RibBatchClient,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });
}  // namespace
